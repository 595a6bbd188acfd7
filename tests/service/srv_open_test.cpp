// Open and close of a service's queue through the queue-manager stand-in: options mapped from
// the policy, dynamic queues from model queues, the inquiry, close options and outcomes.
#include "srv_fixture.h"

using namespace srvtest;

namespace {

class SrvOpen : public SrvTest {
  protected:
    // The options of the last HVOPEN in the journal.
    static int32_t lastOpenOptions() {
        auto opens = journal("HVOPEN");
        // An empty journal gives -1, which equals none of the expected option values, so a missing
        // HVOPEN fails the comparison instead of reading past the end.
        return opens.empty() ? -1 : opens.back().options;
    }
};

TEST_F(SrvOpen, OptionsFromThePolicy) {
    // The rows show how the options add up. Sending types start at 0x2030; context 3 adds 0x100
    // and context 4 adds 0x200. Receiving types start at 0x202A when shared and 0x202C when not,
    // and contexts 3 and 4 both add 0x80. Bind 1 adds 0x4000, bind 0 adds 0x8000 and -1 adds
    // nothing. A shared receiver with context 3 thus gives 0x202A + 0x80 = 0x20AA.
    const struct {
        int type, context, shared, bind;
        int32_t options;
    } cases[] = {{KLSRV_TYPE_SENDER, 4, 1, -1, 0x2230},
                 {KLSRV_TYPE_SENDER, 3, 1, 1, 0x2130 | 0x4000},
                 {KLSRV_TYPE_PUBLISHER, 2, 1, 0, 0x2030 | 0x8000},
                 {KLSRV_TYPE_SUBSCRIBER, 1, 0, -1, 0x2030},
                 {KLSRV_TYPE_RECEIVER, 3, 1, -1, 0x20AA},
                 {KLSRV_TYPE_RECEIVER, 4, 0, 1, 0x20AC | 0x4000},
                 {KLSRV_TYPE_SUB_RECEIVER, 2, 1, 0, 0x202A | 0x8000},
                 {KLSRV_TYPE_RECEIVER, 1, 0, -1, 0x202C}};
    defineQ("SRV.Q");
    int n = 0;
    for (const auto& c : cases) {
        setPol(KLPOL_INT_CONTEXT, c.context);
        setPol(KLPOL_INT_SHARED, c.shared);
        setPol(KLPOL_INT_BIND_ON_OPEN, c.bind);
        KLHSRV h = service(c.type, "SRV.OPT." + std::to_string(n++), "SRV.Q");
        // The open is given policy handle 0, and still the options must follow the values just set
        // with setPol.
        ASSERT_TRUE(klTzSrvOpen(h, 0, &st)) << std::hex << st.code;
        // n was already raised when the service was named, so the first row is reported as "case
        // 1".
        EXPECT_EQ(c.options, lastOpenOptions()) << "case " << n;
        EXPECT_EQ(con, getInt(h, KLSRV_INT_HCON));
        EXPECT_TRUE(klTzSrvClose(h, 0, &st));
        // A successful close resets the object handle to -1 but the connection handle to 0; the
        // two fields have different empty values.
        EXPECT_EQ(-1, getInt(h, KLSRV_INT_HVHOBJ));
        EXPECT_EQ(0, getInt(h, KLSRV_INT_HCON));
    }
}

// The prefix a model queue is opened with, as the open's pre-point handler sees it.
TEST_F(SrvOpen, DynamicPrefixIsAdjustedByItsLastCharacter) {
    // Despite its name this holds 47 characters, so adding "Q" makes 48, which just fits, and "QQ"
    // makes 49, which is refused.
    const std::string p48(47, 'P');
    // A trailing ";" is dropped, a trailing "." gets a "*" added, and a prefix ending in "*" or
    // another character is used unchanged. An empty prefix becomes "*".
    const struct {
        std::string prefix, used;
        int32_t code;
    } cases[] = {{"APP;", "APP", KL_ERR_OK},
                 {"APP.*", "APP.*", KL_ERR_OK},
                 {"APP.", "APP.*", KL_ERR_OK},
                 {p48 + "Q", p48 + "Q", KL_ERR_OK},
                 {p48 + "QQ", "", KL_ERR_DYN_Q_NAME_LEN_ERR},
                 {"", "*", KL_ERR_OK}};
    defineModel("SRV.MODEL");
    handle({34});
    int n = 0;
    for (const auto& c : cases) {
        // The blank queue name together with the temporary-dynamic kind set below makes the open
        // use the model queue name, and the prefix with it.
        KLHSRV h = service(KLSRV_TYPE_RECEIVER, "SRV.PFX." + std::to_string(n++), " ");
        setInt(h, KLSRV_INT_DEFN_TYPE, KLSRV_DEFN_TEMP_DYNAMIC);
        setStr(h, KLSRV_STR_MODEL_Q_NAME, "SRV.MODEL");
        setStr(h, KLSRV_STR_DYNAMIC_PREFIX, c.prefix);
        // Without clearing, seen[0] would still be the entry of an earlier case.
        handlers().seen.clear();
        klTzSrvOpen(h, 0, &st);
        EXPECT_EQ(c.code, st.code) << c.prefix;
        if (c.code != KL_ERR_OK) {
            // The length is checked before the queue call is prepared, so not even the pre-open
            // handler runs for the 49-character prefix.
            EXPECT_TRUE(handlers().seen.empty());
            continue;
        }
        ASSERT_EQ(1u, handlers().seen.size());
        EXPECT_EQ(c.used, field(handlers().seen[0].od.DynamicQName, 48));
        EXPECT_EQ("SRV.MODEL", field(handlers().seen[0].od.ObjectName, 48));
        EXPECT_EQ("", field(handlers().seen[0].od.ObjectQMgrName, 48));
        klTzSrvClose(h, 0, &st);
    }
}

TEST_F(SrvOpen, UnknownKindOnAModelQueueBecomesDynamicWithTheGeneratedName) {
    const struct {
        int32_t modelDefn;
        int defn;
    } cases[] = {{HVQDT_TEMPORARY_DYNAMIC, KLSRV_DEFN_TEMP_DYNAMIC},
                 {HVQDT_PERMANENT_DYNAMIC, KLSRV_DEFN_PERM_DYNAMIC}};
    for (const auto& c : cases) {
        defineModel("SRV.MODEL", c.modelDefn);
        // The kind is left at its default, so the open has to find out from the queue what it made
        // and write the kind and the name back to the service.
        KLHSRV h = service(KLSRV_TYPE_RECEIVER, "SRV.DYN." + std::to_string(c.defn), "SRV.MODEL");
        ASSERT_TRUE(klTzSrvOpen(h, 0, &st)) << std::hex << st.code;
        EXPECT_EQ(c.defn, getInt(h, KLSRV_INT_DEFN_TYPE));
        std::string name = getStr(h, KLSRV_STR_Q_NAME);
        // No prefix was set, so the name is generated from the default "KLT.*". It must also come
        // back without the blanks that pad a queue-manager name field.
        EXPECT_EQ(0u, name.rfind("KLT.", 0)) << name;
        EXPECT_EQ(std::string::npos, name.find(' ')) << name;
        EXPECT_EQ(0, depth(name));
        ASSERT_TRUE(klTzSrvClose(h, 0, &st));
        // a second open asks for the generated queue by its name
        klTzSrvOpen(h, 0, &st);
        // What matters is the name asked for, not whether this open succeeds: the generated name
        // has replaced "SRV.MODEL" in the service for good.
        EXPECT_EQ(name, journal("HVOPEN").back().object);
        klTzSrvClose(h, 0, &st);
    }
}

TEST_F(SrvOpen, NamedQueueOfTheWrongKindIsDeletedAndRefused) {
    defineModel("SRV.MODEL", HVQDT_PERMANENT_DYNAMIC);
    // The model makes permanent-dynamic queues, so none of these three kinds matches what the open
    // finds.
    const int defns[] = {KLSRV_DEFN_PREDEFINED, KLSRV_DEFN_RESPONSE, KLSRV_DEFN_TEMP_DYNAMIC};
    for (int defn : defns) {
        KLHSRV h = service(KLSRV_TYPE_RECEIVER, "SRV.WRONG." + std::to_string(defn), "SRV.MODEL");
        setInt(h, KLSRV_INT_DEFN_TYPE, defn);
        EXPECT_FALSE(klTzSrvOpen(h, 0, &st));
        EXPECT_EQ(KL_ERR_Q_DEFN_TYPE_ERR, st.code) << defn;
        EXPECT_EQ(-1, getInt(h, KLSRV_INT_HVHOBJ));
        auto closes = journal("HVCLOSE");
        ASSERT_FALSE(closes.empty());
        // The refusal comes after HVOPEN has already created a queue, so the close must carry the
        // delete option; a plain close would leave a permanent queue behind after each refused
        // open.
        EXPECT_EQ(HVCO_DELETE, closes.back().options);
        // the queue the open made is gone again
        std::string made = journal("HVOPEN").back().detail;
        int32_t total = 0, avail = 0;
        EXPECT_NE(0, hvqmCtlQueueDepth(nullptr, closes.back().object, &total, &avail)) << made;
    }
}

// A temporary-dynamic service with a blank queue name opens its model queue: the queue the
// open makes has another name by design and is kept.
TEST_F(SrvOpen, DynamicServiceWithoutQueueNameKeepsTheQueueMadeFromTheModel) {
    defineModel("SRV.MODEL");
    KLHSRV h = service(KLSRV_TYPE_RECEIVER, "SRV.TEMP", " ");
    setInt(h, KLSRV_INT_DEFN_TYPE, KLSRV_DEFN_TEMP_DYNAMIC);
    setStr(h, KLSRV_STR_MODEL_Q_NAME, "SRV.MODEL");
    setStr(h, KLSRV_STR_DYNAMIC_PREFIX, "TMP.*");
    ASSERT_TRUE(klTzSrvOpen(h, 0, &st)) << std::hex << st.code;
    // An HVCLOSE here would mean that the new queue was mistaken for one of the wrong kind, as in
    // the test above, just because its name differs from the requested one.
    EXPECT_TRUE(journal("HVCLOSE").empty());
    EXPECT_NE(-1, getInt(h, KLSRV_INT_HVHOBJ));
    EXPECT_EQ(KLSRV_DEFN_TEMP_DYNAMIC, getInt(h, KLSRV_INT_DEFN_TYPE));
    EXPECT_TRUE(klTzSrvClose(h, 0, &st));
}

TEST_F(SrvOpen, NamesLongerThanTheirFieldsOpenNothing) {
    // One character more than the 48 that the queue-manager name fields hold.
    const std::string n49(49, 'N');
    // Each row pairs the overlong name with a kind for which the open reports that name. The model
    // queue name shares its code with an overlong dynamic prefix.
    const struct {
        int id;
        int defn;
        int32_t code;
    } cases[] = {{KLSRV_STR_Q_NAME, KLSRV_DEFN_PREDEFINED, KL_ERR_Q_NAME_LEN_ERR},
                 {KLSRV_STR_MGR_NAME, KLSRV_DEFN_UNKNOWN, KL_ERR_Q_MGR_NAME_LEN_ERR},
                 {KLSRV_STR_MODEL_Q_NAME, KLSRV_DEFN_PERM_DYNAMIC, KL_ERR_DYN_Q_NAME_LEN_ERR}};
    defineQ("SRV.Q");
    for (const auto& c : cases) {
        KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.LONG." + std::to_string(c.id), "SRV.Q");
        setInt(h, KLSRV_INT_DEFN_TYPE, c.defn);
        // The queue name must be empty here so that the open turns to the model queue name.
        if (c.id == KLSRV_STR_MODEL_Q_NAME) setStr(h, KLSRV_STR_Q_NAME, "");
        // The setter accepts 49 characters, since its own limit is higher; the open is the place
        // where the field size is enforced. The stored value is afterwards still whole, not cut to
        // 48.
        setStr(h, c.id, n49);
        EXPECT_FALSE(klTzSrvOpen(h, 0, &st));
        EXPECT_EQ(c.code, st.code);
        EXPECT_EQ(n49, getStr(h, c.id));
    }
    EXPECT_TRUE(journal("HVOPEN").empty());
}

TEST_F(SrvOpen, InquireRefusedInquiryRefusedAndInquiryFailed) {
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    // Threshold 3 and length 1000 differ from the service's own 0 and 0x3FF000, so the checks can
    // tell whether the inquiry's values were taken over.
    a.backoutThreshold = 3;
    a.maxMsgLength = 1000;
    strcpy(a.backoutRequeueQName, "SRV.BACKOUT");
    ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, "SRV.Q", &a, 1));
    // Refusal and failure are treated differently. An HVOPEN refused with 2045 is repeated without
    // the inquire option, and an HVINQ refused with 2068 is ignored; both end in OK with secondary
    // 0. Other inquiry results, such as 2019 or a completion code of 1, turn into a warning
    // carrying the reason. In all these rows the queue stays open and the service keeps its
    // default limits.
    const struct {
        const char* call;
        int32_t cc, rc;
        int32_t code, secondary;
        int opens;
        int defn, threshold, maxLen;
    } cases[] = {
        {"HVOPEN", 2, 2045, KL_ERR_OK, 0, 2, KLSRV_DEFN_PREDEFINED, 0, 0x3FF000},
        {"HVINQ", 2, 2068, KL_ERR_OK, 0, 1, KLSRV_DEFN_PREDEFINED, 0, 0x3FF000},
        {"HVINQ", 2, 2019, KL_ERR_HALVERN_WARNING, 2019, 1, KLSRV_DEFN_PREDEFINED, 0, 0x3FF000},
        {"HVINQ", 1, 2008, KL_ERR_HALVERN_WARNING, 2008, 1, KLSRV_DEFN_PREDEFINED, 0, 0x3FF000},
        {nullptr, 0, 0, KL_ERR_OK, 0, 1, KLSRV_DEFN_PREDEFINED, 3, 1000}};
    int n = 0;
    for (const auto& c : cases) {
        KLHSRV h = service(KLSRV_TYPE_RECEIVER, "SRV.INQ." + std::to_string(n++), "SRV.Q");
        // The injection covers one call, so in the 2045 row the first HVOPEN fails and the
        // repeated one goes through.
        if (c.call) hvqmCtlInjectNext(c.call, 1, c.cc, c.rc);
        int32_t before = (int32_t)journal("HVOPEN").size();
        EXPECT_TRUE(klTzSrvOpen(h, 0, &st)) << c.rc;
        EXPECT_EQ(c.code, st.code) << c.rc;
        EXPECT_EQ(c.secondary, st.secondary);
        auto opens = journal("HVOPEN");
        EXPECT_EQ(before + c.opens, (int32_t)opens.size()) << c.rc;
        // The repeated open differs by 0x20: 0x202A becomes 0x200A, the same options without
        // inquire.
        EXPECT_EQ(c.opens == 2 ? 0x200A : 0x202A, opens.back().options);
        // The kind becomes predefined even in the rows where no attributes could be read.
        EXPECT_EQ(c.defn, getInt(h, KLSRV_INT_DEFN_TYPE)) << c.rc;
        EXPECT_EQ(c.threshold, rec(h)->backoutThreshold);
        EXPECT_EQ(c.maxLen, getInt(h, KLSRV_INT_MAX_MSG_LEN)) << c.rc;
        EXPECT_EQ(c.threshold ? "SRV.BACKOUT" : "", field(rec(h)->backoutQName.value, 48));
        EXPECT_NE(-1, getInt(h, KLSRV_INT_HVHOBJ));
        klTzSrvClose(h, 0, &st);
    }
}

TEST_F(SrvOpen, OpenFailuresByReason) {
    // Reasons that have a code of their own report secondary 0. One without, such as 2085, gives
    // the general error with the reason as secondary, so callers must look there just in that
    // case.
    const struct {
        int32_t rc;
        int32_t code, secondary;
    } cases[] = {{2035, KL_ERR_NOT_AUTHORIZED, 0},
                 {2217, KL_ERR_NOT_AUTHORIZED, 0},
                 {2059, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
                 {2202, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
                 {2085, KL_ERR_HALVERN_ERR, 2085}};
    defineQ("SRV.Q");
    // One service serves all rows, which works because a failed open leaves it closed; otherwise
    // the next row would get the already-open code.
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.FAIL", "SRV.Q");
    for (const auto& c : cases) {
        hvqmCtlInjectNext("HVOPEN", 1, 2, c.rc);
        EXPECT_FALSE(klTzSrvOpen(h, 0, &st));
        EXPECT_EQ(c.code, st.code) << c.rc;
        EXPECT_EQ(c.secondary, st.secondary);
        EXPECT_EQ(-1, getInt(h, KLSRV_INT_HVHOBJ));
        KLERRCODE last{};
        klTzSrvGetLastError(h, &last);
        EXPECT_EQ(c.code, last.code);
    }
    // Completion code 1 counts as success: the call returns true, and the warning shows solely in
    // st.
    hvqmCtlInjectNext("HVOPEN", 1, 1, 2100);
    EXPECT_TRUE(klTzSrvOpen(h, 0, &st));
    EXPECT_EQ(KL_ERR_HALVERN_WARNING, st.code);
    EXPECT_EQ(2100, st.secondary);
}

TEST_F(SrvOpen, CloseOptionsAndOutcomes) {
    defineModel("SRV.PERM", HVQDT_PERMANENT_DYNAMIC);
    // The policy value counts for the receiving types: 2 deletes and purges, 1 deletes, 0 just
    // closes. A sender closes without deleting even with the value 2.
    const struct {
        int type;
        int closeDelete;
        int32_t options;
    } cases[] = {{KLSRV_TYPE_RECEIVER, 2, HVCO_DELETE_PURGE},
                 {KLSRV_TYPE_SUB_RECEIVER, 1, HVCO_DELETE},
                 {KLSRV_TYPE_RECEIVER, 0, HVCO_NONE},
                 {KLSRV_TYPE_SENDER, 2, HVCO_NONE}};
    for (const auto& c : cases) {
        setPol(KLPOL_INT_CLOSE_DELETE, c.closeDelete);
        KLHSRV h =
            service(c.type, "SRV.CLOSE." + std::to_string(c.type) + std::to_string(c.closeDelete),
                    "SRV.PERM");
        ASSERT_TRUE(klTzSrvOpen(h, 0, &st)) << std::hex << st.code;
        ASSERT_EQ(KLSRV_DEFN_PERM_DYNAMIC, getInt(h, KLSRV_INT_DEFN_TYPE));
        std::string name = getStr(h, KLSRV_STR_Q_NAME);
        ASSERT_TRUE(klTzSrvClose(h, 0, &st));
        EXPECT_EQ(c.options, journal("HVCLOSE").back().options) << c.type << " " << c.closeDelete;
        // The service keeps the generated name and kind after the close, even in the rows where
        // the close asked for the queue to be deleted.
        EXPECT_EQ(name, getStr(h, KLSRV_STR_Q_NAME));
        EXPECT_EQ(KLSRV_DEFN_PERM_DYNAMIC, getInt(h, KLSRV_INT_DEFN_TYPE));
    }
    defineQ("SRV.Q");
    // For 2009 and 2019 the call fails but the service still counts as closed, because the handles
    // are of no further use. After 2100 with completion code 2 it stays open and keeps both
    // handles; with completion code 1 the same reason is a warning and the service is closed.
    const struct {
        int32_t cc, rc;
        int32_t code;
        bool closed;
    } outcomes[] = {{2, 2009, KL_ERR_HALVERN_ERR, true},
                    {2, 2019, KL_ERR_HALVERN_ERR, true},
                    {2, 2100, KL_ERR_HALVERN_ERR, false},
                    {1, 2100, KL_ERR_HALVERN_WARNING, true}};
    for (const auto& o : outcomes) {
        // The completion code is part of the name because two rows share reason 2100.
        KLHSRV h = service(KLSRV_TYPE_SENDER,
                           "SRV.CLOSEOUT." + std::to_string(o.rc) + std::to_string(o.cc), "SRV.Q");
        ASSERT_TRUE(klTzSrvOpen(h, 0, &st));
        hvqmCtlInjectNext("HVCLOSE", 1, o.cc, o.rc);
        EXPECT_EQ(o.cc != 2, (bool)klTzSrvClose(h, 0, &st));
        EXPECT_EQ(o.code, st.code);
        EXPECT_EQ(o.rc, st.secondary);
        EXPECT_EQ(o.closed, getInt(h, KLSRV_INT_HVHOBJ) == -1) << o.rc;
        EXPECT_EQ(o.closed ? 0 : con, getInt(h, KLSRV_INT_HCON));
    }
}

TEST_F(SrvOpen, AlreadyOpenAndAlreadyClosedRunTheHandlersButNoQueueCall) {
    defineQ("SRV.Q");
    handle({KLIP_SENDER_OPEN, KLIP_SENDER_CLOSE});
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.TWICE", "SRV.Q");
    setStr(h, KLSRV_STR_CUST_PARMS, "cust=1");
    // Closing a service that was never opened fails with the already-closed code, yet the close
    // handler runs first, which makes it the first entry in seen.
    EXPECT_FALSE(klTzSrvClose(h, 0, &st));
    EXPECT_EQ(KL_ERR_ALREADY_CLOSED, st.code);
    ASSERT_TRUE(klTzSrvOpen(h, 0, &st));
    EXPECT_FALSE(klTzSrvOpen(h, 0, &st));
    EXPECT_EQ(KL_ERR_ALREADY_OPEN, st.code);
    EXPECT_EQ(1u, journal("HVOPEN").size());
    EXPECT_TRUE(journal("HVCLOSE").empty());
    // Three entries for one HVOPEN and no HVCLOSE: the refused close, the good open and the
    // refused second open each reached their handler.
    ASSERT_EQ(3u, handlers().seen.size());
    const int points[] = {KLIP_SENDER_CLOSE, KLIP_SENDER_OPEN, KLIP_SENDER_OPEN};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(points[i], handlers().seen[i].point);
        EXPECT_EQ(points[i] == KLIP_SENDER_OPEN ? "OPS     " : "CLS     ",
                  handlers().seen[i].ctxId);
        EXPECT_EQ(h, handlers().seen[i].ctx.srv.hSrv);
        EXPECT_EQ(0, handlers().seen[i].ctx.srv.hPol); // as the caller passed it
        EXPECT_EQ("cust=1", handlers().seen[i].custParms);
    }
}

TEST_F(SrvOpen, HandlersAroundTheQueueCallsSeeAndChangeThem) {
    defineQ("SRV.Q");
    defineQ("SRV.OTHER");
    // the pre-open handler redirects the open; the object-level receiver points suppress
    handle({34, 35, 32, 33, 20, 21}, [](int point, klIpContext*, klIpParms* p, int*, int*, int*) {
        // Changing the descriptor at the pre-open point has to affect the real call, so the
        // handler must be given the descriptor that HVOPEN then uses and not a copy.
        if (point == KLIP_PRE_HVOPEN)
            setName(((HVOD*)p->open.pObjectDescriptor)->ObjectName, 48, "SRV.OTHER");
    });
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.AROUND", "SRV.Q");
    ASSERT_TRUE(klTzSrvOpen(h, 0, &st));
    ASSERT_TRUE(klTzSrvClose(h, 0, &st));
    EXPECT_EQ("SRV.OTHER", std::string(journal("HVOPEN").back().object));
    std::vector<int> points;
    for (const auto& s : handlers().seen) points.push_back(s.point);
    // Points are registered here as numbers 985 lower than they are reported: 34 arrives as 1019
    // and 20 as 1005. The open yields 1019, 1020, 1017 and 1018 in that order, and the close 1005
    // and 1006.
    EXPECT_EQ((std::vector<int>{1019, 1020, 1017, 1018, 1005, 1006}), points);
    // Each queue-call point also carries the object-level point it ran under, so 1017 and above
    // belong to the sender's open and the lower ones to its close.
    for (const auto& s : handlers().seen)
        EXPECT_EQ(s.point >= 1017 ? KLIP_SENDER_OPEN : KLIP_SENDER_CLOSE, s.objPoint);
}

TEST_F(SrvOpen, SuppressedOrFailedObjectPoint) {
    defineQ("SRV.Q");
    // The handler captures this by reference, so assigning it between the calls changes what the
    // handler does on the next open.
    int mode = 0; // 1 suppress with a warning, 2 fail
    handle({KLIP_RECEIVER_OPEN, KLIP_PRE_HVOPEN - 985},
           [&mode](int point, klIpContext*, klIpParms*, int* suppress, int* cc, int* rc) {
               if (point == KLIP_RECEIVER_OPEN && mode == 1) *suppress = 1, *cc = 1, *rc = 7;
               if (point == KLIP_RECEIVER_OPEN && mode == 2) *cc = 2, *rc = 8;
               if (point == KLIP_PRE_HVOPEN && mode == 3) *suppress = 1, *cc = 0;
           });
    KLHSRV h = service(KLSRV_TYPE_RECEIVER, "SRV.SUPPRESS", "SRV.Q");
    mode = 1;
    // Suppression with a warning returns true although no queue was opened, so a caller cannot
    // take the return value as proof of a usable handle; the object handle is still -1.
    EXPECT_TRUE(klTzSrvOpen(h, 0, &st));
    EXPECT_EQ(KL_ERR_POLICY_HANDLER_WARNING, st.code);
    EXPECT_EQ(-1, getInt(h, KLSRV_INT_HVHOBJ));
    mode = 2;
    // Completion code 2 from the handler makes the open fail, and the handler's reason 8 is passed
    // on as secondary.
    EXPECT_FALSE(klTzSrvOpen(h, 0, &st));
    EXPECT_EQ(KL_ERR_POLICY_HANDLER_ERR, st.code);
    EXPECT_EQ(8, st.secondary);
    EXPECT_TRUE(journal("HVOPEN").empty());
}

TEST_F(SrvOpen, RefusedBeforeAnyQueueCall) {
    // "SRV.Q" is never defined in this test, which does not matter because the opens are refused
    // before a queue is looked for.
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.REFUSED", "SRV.Q");
    klTzSrvSetSessionHandle(h, 0, &st);
    EXPECT_FALSE(klTzSrvOpen(h, 0, &st));
    EXPECT_EQ(KL_ERR_SESSION_HANDLE_NULL, st.code);
    klTzSrvSetSessionHandle(h, ses, &st);
    closeSession();
    EXPECT_FALSE(klTzSrvOpen(h, 0, &st));
    EXPECT_EQ(KL_ERR_SESSION_NOT_OPEN, st.code);
    openSession();
    // The type is written straight into the record to get past the setter's check. Open and close
    // then each refuse it with a code of their own.
    rec(h)->type = 9;
    EXPECT_FALSE(klTzSrvOpen(h, 0, &st));
    EXPECT_EQ(KL_ERR_UNEXPECTED_SRV_TYPE_ERR, st.code);
    EXPECT_FALSE(klTzSrvClose(h, 0, &st));
    EXPECT_EQ(KL_ERR_SERVICE_TYPE_ERR, st.code);
    EXPECT_FALSE(klTzSrvOpen(h, KL_HANDLE(KL_HTYPE_POLICY, 999), &st));
    EXPECT_FALSE(klTzSrvOpen(-1, 0, &st));
    EXPECT_EQ(KL_ERR_SERVICE_HANDLE_ERR, st.code);
}

} // namespace
