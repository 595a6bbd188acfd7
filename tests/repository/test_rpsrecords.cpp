/* Repository records: how settings are read from the file and applied to live objects. */
#include "rps_test.h"

namespace {

/* A policy element with the given settings, applied to a fresh policy double. */
struct Applied {
    // What the update returned. The snapshot beside it is taken whether or not the update
    // succeeded, so a test can see what a refused apply left behind.
    int32_t code;
    FakeObject policy;
};
Applied applyPolicy(const std::string& settings) {
    // The settings go inside one policy with label P and id p. Lookups in these tests go by the
    // label, so applyPolicy asks for "P".
    std::string path =
        writeRepo("p.xml", "<Policy xmi.label=\"P\" xmi.id=\"p\">" + settings + "</Policy>");
    KLHRPS tree = openTree(path);
    int32_t h = fakeCreate(KL_HTYPE_POLICY);
    // The order matters: a braced list is evaluated from left to right, so the update runs before
    // the snapshot is taken. Swapped members would record the policy as it was before the settings
    // reached it.
    Applied a{updateObject(tree, "P", KLRPS_POLICY, h), fakeSnapshot(h)};
    releaseTree(tree);
    return a;
}

// The value is put into the XML as it stands, without escaping, so a caller must not pass a double
// quote, an ampersand or a less-than sign. An empty value still gives an element, with value="",
// which is not the same input as no element at all.
std::string setting(const std::string& element, const std::string& value) {
    return "<" + element + " value=\"" + value + "\"/>";
}

// A setting can end in three ways: its word gives a fixed number, other text is read as a leading
// number, or nothing is set. "AsTransport" gives -1, "Fast" is no word of that setting and has no
// digits, so it gives 0, and "  7x" gives 7. A yes/no setting has no number form: "yes" sets
// nothing.
TEST(PolicyRecord, WordAndNumberForms) {
    const struct {
        const char* element;
        const char* value;
        // The key under which the policy double records the integer.
        int id;
        // False means that the key must be absent from the double, which differs from being
        // present with the value 0, as "Fast" and "abc" leave it.
        bool set;
        int want;
    } cases[] = {
        {"SendAttributes_priority", "AsTransport", 105, true, -1},
        {"SendAttributes_priority", "Fast", 105, true, 0}, /* not its word: a number */
        {"SendAttributes_priority", "  7x", 105, true, 7},
        {"SendAttributes_priority", "", 105, false, 0},
        {"GeneralAttributes_syncpoint", "yes", 101, false, 0},  /* words are case-sensitive */
        {"GeneralAttributes_syncpoint", " Yes", 101, false, 0}, /* and not trimmed */
        {"SubscribeAttributes_deliveryPersistence", "AsPublished", 147, true, -2},
        {"ReceiveAttributes_waitInterval", "Unlimited", 125, true, -1},
        {"SendAttributes_retryCount", "abc", 108, true, 0},
    };
    for (const auto& c : cases) {
        Applied a = applyPolicy(setting(c.element, c.value));
        EXPECT_EQ(KL_ERR_OK, a.code) << c.element << "=" << c.value;
        // Presence is checked with count() first, because operator[] on a map adds a missing key
        // with the value 0 and would make an unset integer look like a 0 that was applied.
        EXPECT_EQ(c.set ? 1u : 0u, a.policy.ints.count(c.id)) << c.element << "=" << c.value;
        if (c.set) {
            EXPECT_EQ(c.want, a.policy.ints[c.id]) << c.element << "=" << c.value;
        }
    }
}

// The later setting counts in document order, whatever its depth: 10 stands directly in the policy
// and 20 inside a SendAttributes element, and 20 is applied. An empty later value takes the
// earlier 10 away again instead of leaving it.
TEST(PolicyRecord, LastSettingWinsAnEmptyOneIncluded) {
    Applied later = applyPolicy(setting("SendAttributes_expiry", "10") + "<SendAttributes>" +
                                setting("SendAttributes_expiry", "20") + "</SendAttributes>");
    EXPECT_EQ(20, later.policy.ints[107]);
    Applied cleared =
        applyPolicy(setting("SendAttributes_expiry", "10") + setting("SendAttributes_expiry", ""));
    EXPECT_EQ(0u, cleared.policy.ints.count(107));
}

// A policy without a single integer setting must not end the apply early: the two strings still
// have to arrive, and no integer may be set by default.
TEST(PolicyRecord, StringsAloneStillApply) {
    Applied a = applyPolicy(setting("SendAttributes_applicationGroup", "GROUP") +
                            setting("SubscribeAttributes_subscriptionPoint", "POINT"));
    EXPECT_EQ(KL_ERR_OK, a.code);
    EXPECT_TRUE(a.policy.ints.empty());
    EXPECT_EQ("GROUP", a.policy.strings[1002]);
    EXPECT_EQ("POINT", a.policy.strings[1003]);
}

TEST(PolicyRecord, RefusedValueStopsTheApply) {
    /* The policy refuses priority -2: syncpoint before it stays set, expiry after it and
       both strings are not applied. */
    Applied a = applyPolicy(
        setting("GeneralAttributes_syncpoint", "Yes") + setting("SendAttributes_priority", "-2") +
        setting("SendAttributes_expiry", "5") + setting("SendAttributes_applicationGroup", "G"));
    // The caller gets the repository's general update code for a refused integer. A string that is
    // too long is reported differently, with the policy's own code, as the next test shows.
    EXPECT_EQ(KL_ERR_RPS_PROP_UPDATE_ERROR, a.code);
    EXPECT_EQ(1, a.policy.ints[101]);
    EXPECT_EQ(0u, a.policy.ints.count(105));
    EXPECT_EQ(0u, a.policy.ints.count(107));
    EXPECT_TRUE(a.policy.strings.empty());
    /* The policy's own reason stays with the policy. */
    EXPECT_EQ(KL_ERR_PRIORITY_ERR, a.policy.last.code);
}

TEST(PolicyRecord, TextLongerThanThePolicyTakesGivesThePolicysReason) {
    /* The policy takes 512 bytes; a longer text, however long, is refused with its reason. */
    const struct {
        // Bytes of the value, all of them the one-byte letter g, so characters and bytes are the
        // same number here.
        size_t length;
        int32_t code;
    } cases[] = {{512, KL_ERR_OK},
                 {513, KL_ERR_APPL_GROUP_LEN_ERR},
                 {1023, KL_ERR_APPL_GROUP_LEN_ERR},
                 {1024, KL_ERR_APPL_GROUP_LEN_ERR},
                 {100000, KL_ERR_APPL_GROUP_LEN_ERR}};
    for (const auto& c : cases) {
        Applied a =
            applyPolicy(setting("SendAttributes_applicationGroup", std::string(c.length, 'g')));
        EXPECT_EQ(c.code, a.code) << c.length;
    }
}

// A name of 258 bytes is copied and one of 259 is refused. The policy holds one definition, so
// index 1 is out of range, while index -1 is accepted and answers with that same definition.
TEST(PolicyRecord, ConnectionDefinitionLimitsAndIndex) {
    const struct {
        size_t nameLen;
        int index;
        int32_t code;
    } cases[] = {
        {258, 0, KL_ERR_OK},
        {259, 0, KL_ERR_BUFFER_LEN_TOO_SMALL},
        {10, 1, KL_ERR_RPS_INVALID_INDEX},
        {10, -1, KL_ERR_OK},
    };
    for (const auto& c : cases) {
        std::string name(c.nameLen, 'c');
        std::string path =
            writeRepo("c.xml", "<Policy xmi.label=\"P\" xmi.id=\"p\">" +
                                   setting("InitializationAttributes_connectionName", name) +
                                   setting("InitializationAttributes_connectionType", "Client") +
                                   "</Policy>");
        KLHRPS tree = openTree(path);
        ConnDefn d;
        // Cleared for each case, so that nothing from the case before can pass for an answer.
        memset(&d, 0, sizeof d);
        KLERRCODE st;
        klRpsGetConnectionDefn(tree, 0, -1, "P", 0, c.index, &d, &st);
        EXPECT_EQ(c.code, st.code) << c.nameLen << " " << c.index;
        if (c.code == KL_ERR_OK) {
            // This comparison reads d.name up to its terminator, so it also checks that the
            // longest name, 258 bytes, is still terminated. The length field does not count the
            // terminator.
            EXPECT_EQ(name, d.name);
            EXPECT_EQ((int32_t)c.nameLen, d.nameLen);
            // The word "Client" in the file is delivered as the number 2.
            EXPECT_EQ(2, d.connType);
        }
        releaseTree(tree);
    }
}

// Three definitions are read by index in document order. The first has parameters of 514 bytes,
// the longest accepted, the second has 515, and the third has a handler name of 259 bytes, one
// more than the 258 that the connection test finds accepted for a name.
TEST(PolicyRecord, InvocationsKeepOrderAndLimits) {
    std::string path =
        writeRepo("i.xml",
                  "<Policy xmi.label=\"P\" xmi.id=\"p\">"
                  "<InvocationDefinition><InvocationDefinition_parameters value=\"" +
                      std::string(514, 'p') +
                      "\"/></InvocationDefinition>"
                      "<InvocationDefinition><InvocationDefinition_HandlerRef title=\"H2\"/>"
                      "<InvocationDefinition_parameters value=\"" +
                      std::string(515, 'p') +
                      "\"/></InvocationDefinition>"
                      "<InvocationDefinition><InvocationDefinition_HandlerRef title=\"" +
                      std::string(259, 'h') +
                      "\"/></InvocationDefinition>"
                      "</Policy>");
    KLHRPS tree = openTree(path);
    int32_t count = 0;
    // The count includes the two definitions that cannot be copied out: a text that is too long
    // fails the call that fetches it, not the load or the count.
    EXPECT_EQ(KL_ERR_OK, countOf(tree, "P", KLRPS_POLICY, KLRPS_INVOCATION, &count));
    EXPECT_EQ(3, count);
    const int32_t codes[] = {KL_ERR_OK, KL_ERR_BUFFER_LEN_TOO_SMALL, KL_ERR_BUFFER_LEN_TOO_SMALL};
    for (int i = 0; i < 3; i++) {
        KLLIBINV inv;
        memset(&inv, 0, sizeof inv);
        // Both lengths start at -1, so the 0 expected for the missing handler name must have been
        // written by the call.
        inv.handlerNameLen = inv.parmsLen = -1;
        KLERRCODE st;
        klRpsGetLibraryInv(tree, 0, -1, "P", i, &inv, &st);
        EXPECT_EQ(codes[i], st.code) << i;
        if (i == 0) {
            EXPECT_EQ(0, inv.handlerNameLen); /* no handler reference: an empty name */
            EXPECT_EQ(514, inv.parmsLen);
        }
        if (i == 1) {
            EXPECT_STREQ("H2",
                         inv.handlerName); /* the name was filled before the parameters failed */
        }
    }
    releaseTree(tree);
}

// S1 names no CCSID and still gets integer 105 set to 0. In S2 the CCSID -5 is refused, and
// neither an integer nor the queue name is applied. This differs from a policy, where the integers
// set before the refused one stay.
TEST(ServiceRecord, CcsidAlwaysAppliedAndIntegersAllOrNothing) {
    std::string path = writeRepo(
        "s.xml", "<ServicePoint xmi.label=\"S1\" xmi.id=\"s1\">" +
                     setting("ServicePoint_queueName", "Q1") +
                     "</ServicePoint>"
                     "<ServicePoint xmi.label=\"S2\" xmi.id=\"s2\">" +
                     setting("ServicePoint_serviceType", "HVRFH2") +
                     setting("ServicePoint_CCSID", "-5") + setting("ServicePoint_queueName", "Q2") +
                     "</ServicePoint>"
                     "<ServicePoint xmi.label=\"S3\" xmi.id=\"s3\">" +
                     setting("ServicePoint_encoding", "reversed") +
                     setting("ServicePoint_simulatedGroupSupport", "No") + "</ServicePoint>");
    KLHRPS tree = openTree(path);
    int32_t s1 = fakeCreate(KL_HTYPE_SERVICE), s2 = fakeCreate(KL_HTYPE_SERVICE),
            s3 = fakeCreate(KL_HTYPE_SERVICE);
    EXPECT_EQ(KL_ERR_OK, updateObject(tree, "S1", KLRPS_SERVICE, s1));
    FakeObject o1 = fakeSnapshot(s1);
    // The whole map is compared, so any further integer set on the service would fail the test
    // too.
    EXPECT_EQ((std::map<int, int>{{105, 0}}), o1.ints);
    EXPECT_EQ("Q1", o1.strings[1002]);
    EXPECT_EQ(KL_ERR_RPS_PROP_UPDATE_ERROR, updateObject(tree, "S2", KLRPS_SERVICE, s2));
    FakeObject o2 = fakeSnapshot(s2);
    EXPECT_TRUE(o2.ints.empty());
    EXPECT_TRUE(o2.strings.empty());
    EXPECT_EQ(KL_ERR_OK, updateObject(tree, "S3", KLRPS_SERVICE, s3));
    // Of the two settings in S3 just one leaves an entry, key 1 with the value 0; the other key is
    // the CCSID that is set without being asked for.
    EXPECT_EQ((std::map<int, int>{{105, 0}, {1, 0}}), fakeSnapshot(s3).ints);
    /* An open service refuses every set. */
    fakeSetOpen(s1);
    // The same update succeeded above, so the open state alone makes the difference. S1 has no
    // integer setting of its own, but the CCSID is set for it as well.
    EXPECT_EQ(KL_ERR_RPS_PROP_UPDATE_ERROR, updateObject(tree, "S1", KLRPS_SERVICE, s1));
    releaseTree(tree);
}

// Only the direct children of the list are its members. The inner reference points to an id that
// no service has; were it read, the count would be 3 or the reference would stay unresolved. The
// second member is written "|b" and still resolves to the id b.
TEST(DistListRecord, NestedReferencesAreNotRead) {
    std::string path = writeRepo(
        "d.xml",
        "<ServicePoint xmi.label=\"A\" xmi.id=\"a\"/><ServicePoint xmi.label=\"B\" xmi.id=\"b\"/>"
        "<DistributionList xmi.label=\"D\" xmi.id=\"d\">"
        "<ServicePointRef href=\"a\"><ServicePointRef href=\"nowhere\"/></ServicePointRef>"
        "<ServicePointRef href=\"|b\"/></DistributionList>");
    KLHRPS tree = openTree(path);
    int32_t count = 0;
    EXPECT_EQ(KL_ERR_OK, countOf(tree, "D", KLRPS_DISTLIST, KLRPS_SENDER, &count));
    EXPECT_EQ(2, count);
    std::string name;
    // Index 1 is the second direct reference. The answer is the label of the service, B, not the
    // id b that the reference holds.
    EXPECT_EQ(KL_ERR_OK, objectName(tree, "D", KLRPS_DISTLIST, KLRPS_SENDER, 1, &name));
    EXPECT_EQ("B", name);
    releaseTree(tree);
}

TEST(LibraryRecord, RefusedLibraryValue) {
    std::string path = writeRepo(
        "l.xml", "<PolicyHandler xmi.label=\"H\" xmi.id=\"h\">" +
                     setting("PolicyHandler_library", std::string(600, 'l')) + "</PolicyHandler>");
    KLHRPS tree = openTree(path);
    EXPECT_EQ(KL_ERR_RPS_PROP_UPDATE_ERROR,
              updateObject(tree, "H", KLRPS_POLICY_HANDLER, fakeCreate(KL_HTYPE_LIBRARY)));
    // The same file is asked for "h", which is the id of the handler and not its label "H", so
    // nothing is found. Lookups compare labels, and case counts.
    EXPECT_EQ(KL_ERR_RPS_LIBRARY_NOT_FOUND,
              updateObject(tree, "h", KLRPS_POLICY_HANDLER, fakeCreate(KL_HTYPE_LIBRARY)));
    releaseTree(tree);
}

} // namespace
