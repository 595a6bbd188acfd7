// Search, classification, delete and the read side (entries back into item records) against
// a real slapd holding a small repository.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "ldadata.h"
#include "ldatestutil.h"

namespace {

// Gives each test its own server, loaded with the sample repository, and a state already connected
// to it. Tests may therefore delete entries or change the state's fields without affecting one
// another.
class Directory : public ::testing::Test {
  protected:
    void SetUp() override {
        KLT_SKIP_WITHOUT_SLAPD();
        ASSERT_TRUE(fx.start()) << fx.error();
        ASSERT_TRUE(populateRepository(fx));
        // TestState copies the host, port and bind data when it is constructed, so it is made only
        // once the server is up.
        st.reset(new TestState(fx));
        // No base is set, so the connect derives cn=KELInfo,<suffix> from the root entry, which is
        // exactly where the sample entries were loaded.
        ASSERT_EQ(0, LdaConnect(st->get()));
    }
    // The one entry of a type and name as an item; the caller frees it.
    LdaItem* fetch(int type, const char* name) {
        // The checks here are EXPECT, because ASSERT cannot be used in a function that returns a
        // value. After a failed check the function goes on, and a missing list is answered with
        // null, which the caller has to test.
        LdaSearchList* list = nullptr;
        EXPECT_EQ(0, LdaSearch(st->get(), type, name, 1, &list));
        if (!list) return nullptr;
        EXPECT_EQ(1, list->count) << name;
        EXPECT_EQ(type, list->type) << name;
        LdaItem* item = nullptr;
        EXPECT_EQ(0, LdaGetSearchItem(st->get(), list, &item));
        // The list is freed before the item is read, so the item must hold its own copies of the
        // texts and may not point into the search result.
        LdaFreeSearchResults(st->get(), list);
        return item;
    }
    SlapdFixture fx;
    // Declared after the server, so it is destroyed first and disconnects while slapd is still
    // running.
    std::unique_ptr<TestState> st;
};

// Runs one table row per object: fetch by type and name, compare the common name field, then let
// the row's check cast the item to its own record type. The type in a row and the cast in its
// check must agree, as nothing else ties them together.
TEST_F(Directory, EachKindReadsBackIntoItsRecord) {
    struct Case {
        int type;
        const char* name;
        // An ASSERT that fails inside a check leaves only that function, so the loop still frees
        // the item and goes on to the next row.
        std::function<void(LdaItem*)> check;
    } cases[] = {
        {LDA_TYPE_POLICY, "P1",
         [](LdaItem* i) {
             auto* p = (LdaPolicyItem*)i;
             // The eye catcher is a fixed field of 20 bytes padded with blanks: 15 characters of
             // text and 5 blanks here. It is compared by length, not as a terminated string.
             EXPECT_EQ(0, memcmp(i->eyeCatcher, "ORX POLICY V1.0     ", 20));
             EXPECT_STREQ("p1", i->id);
             EXPECT_STREQ("policy one", i->description);
             EXPECT_STREQ("CONN1", p->InitializationAttributes_connectionName);
             EXPECT_STREQ("Client", p->InitializationAttributes_connectionType);
             EXPECT_STREQ("CHAN1", p->InitializationAttributes_clientChannelName);
             EXPECT_STREQ("host1(1414)", p->InitializationAttributes_clientTCPServerAddress);
             EXPECT_STREQ("Normal", p->InitializationAttributes_trustedOption);
             EXPECT_STREQ("PassAll", p->GeneralAttributes_messageContext);
             // Settings of the four sub-entries, the shared attribute names kept apart.
             EXPECT_STREQ("Yes", p->SendAttributes_implicitOpen);
             EXPECT_STREQ("No", p->SendAttributes_leaveOpen);
             EXPECT_STREQ("7", p->SendAttributes_priority);
             EXPECT_STREQ("AsTransport", p->SendAttributes_bindOnOpen);
             EXPECT_STREQ("80", p->SendAttributes_fileRecordLength);
             EXPECT_STREQ("GRP", p->SendAttributes_applicationGroup);
             // The opposite of the Send values above. Both sub-entries use the same attribute
             // names, so only the entry they came from tells them apart.
             EXPECT_STREQ("No", p->ReceiveAttributes_implicitOpen);
             EXPECT_STREQ("Yes", p->ReceiveAttributes_leaveOpen);
             EXPECT_STREQ("2500", p->ReceiveAttributes_waitInterval);
             EXPECT_STREQ("Append", p->ReceiveAttributes_fileDisposition);
             EXPECT_STREQ("No", p->PublishAttributes_anonymousReg);
             EXPECT_STREQ("Yes", p->PublishAttributes_useCorrelIdAsId);
             EXPECT_STREQ("Yes", p->SubscribeAttributes_anonymousReg);
             EXPECT_STREQ("No", p->SubscribeAttributes_useCorrelIdAsId);
             EXPECT_STREQ("AsPublished", p->SubscribeAttributes_deliveryPersistence);
             EXPECT_STREQ("SUBPT", p->SubscribeAttributes_subscriptionPoint);
             // The sample policy has no such attribute: an absent value reads as an empty string,
             // not as a null pointer.
             EXPECT_STREQ("", p->SendAttributes_persistence);
             // Invocations in the directory's order (newest first), parameters after the
             // first ';' whole.
             ASSERT_EQ(2, p->invocationCount);
             LdaInvocation* a = p->invocations;
             ASSERT_NE(nullptr, a);
             EXPECT_STREQ("H2", a->handlerName);
             // The stored value is "H2;", so nothing follows the separator and the parameters are
             // empty.
             EXPECT_STREQ("", a->parameters);
             // References are stored in an attribute of their own, in the same order as the
             // invocations; h2 has to end up with H2 and h1 with H1.
             EXPECT_STREQ("h2", a->handlerRef);
             ASSERT_NE(nullptr, a->next);
             EXPECT_STREQ("H1", a->next->handlerName);
             EXPECT_STREQ("x=1;y=2", a->next->parameters);
             EXPECT_STREQ("h1", a->next->handlerRef);
             EXPECT_EQ(nullptr, a->next->next);
         }},
        {LDA_TYPE_SERVICE, "SP1",
         [](LdaItem* i) {
             auto* s = (LdaServiceItem*)i;
             EXPECT_EQ(0, memcmp(i->eyeCatcher, "ORX SERVICE V1.0    ", 20));
             EXPECT_STREQ("s1", i->id);
             EXPECT_STREQ("HVRFH2", s->ServicePoint_serviceType);
             EXPECT_STREQ("Predefined", s->ServicePoint_definitionType);
             EXPECT_STREQ("Q.ONE", s->ServicePoint_queueName);
             EXPECT_STREQ("QM1", s->ServicePoint_queueMgrName);
             EXPECT_STREQ("", s->ServicePoint_modelQueueName);
             EXPECT_STREQ("HVSTR", s->ServicePoint_defaultFormat);
             EXPECT_STREQ("1208", s->ServicePoint_CCSID);
             EXPECT_STREQ("Normal", s->ServicePoint_encoding);
             EXPECT_STREQ("No", s->ServicePoint_simulatedGroupSupport);
             EXPECT_STREQ("xml", s->ServicePoint_defaultMCDDomain);
             EXPECT_STREQ("a=b", s->ServicePoint_customParameters);
         }},
        {LDA_TYPE_SERVICE, "SP2",
         [](LdaItem* i) {
             auto* s = (LdaServiceItem*)i;
             EXPECT_STREQ("Dynamic", s->ServicePoint_definitionType);
             EXPECT_STREQ("MODEL.Q", s->ServicePoint_modelQueueName);
             EXPECT_STREQ("DYN.*", s->ServicePoint_dynamicQueuePrefix);
         }},
        {LDA_TYPE_POLICY_HANDLER, "H1",
         [](LdaItem* i) {
             auto* h = (LdaPolicyHandlerItem*)i;
             EXPECT_STREQ("h1", i->id);
             EXPECT_STREQ("first handler", i->description);
             EXPECT_STREQ("libhandler1", h->PolicyHandler_library);
             EXPECT_STREQ("mode=first", h->PolicyHandler_initialParameters);
         }},
        {LDA_TYPE_DISTLIST, "DL1",
         [](LdaItem* i) {
             auto* d = (LdaDistListItem*)i;
             ASSERT_EQ(2, d->servicePointCount);
             ASSERT_NE(nullptr, d->servicePoints);
             // Title and href come from two separate list attributes, names and IDs, which must be
             // joined pair by pair: SP2 with s2, then SP1 with s1.
             EXPECT_STREQ("SP2", d->servicePoints->title);
             EXPECT_STREQ("s2", d->servicePoints->href);
             ASSERT_NE(nullptr, d->servicePoints->next);
             EXPECT_STREQ("SP1", d->servicePoints->next->title);
             EXPECT_STREQ("s1", d->servicePoints->next->href);
             EXPECT_EQ(nullptr, d->servicePoints->next->next);
         }},
        {LDA_TYPE_PUBLISHER, "PUB1",
         [](LdaItem* i) {
             auto* p = (LdaPublisherItem*)i;
             EXPECT_STREQ("SP1", p->senderName);
             EXPECT_STREQ("s1", p->senderRef);
         }},
        {LDA_TYPE_SUBSCRIBER, "SUB1",
         [](LdaItem* i) {
             auto* s = (LdaSubscriberItem*)i;
             // Sender and receiver refer to different service points, so swapping the two pairs of
             // fields would be noticed.
             EXPECT_STREQ("SP3", s->senderName);
             EXPECT_STREQ("s3", s->senderRef);
             EXPECT_STREQ("SP2", s->receiverName);
             EXPECT_STREQ("s2", s->receiverRef);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LdaItem* item = fetch(c.type, c.name);
        ASSERT_NE(nullptr, item);
        EXPECT_STREQ(c.name, item->name);
        c.check(item);
        // The type is passed along because the item is handed over as a plain LdaItem pointer; it
        // must be the type the item was fetched with.
        LdaFreeItemData(c.type, item);
    }
}

// The name is searched as literal text. Characters with a meaning in a filter are escaped, so "P*"
// is sent as P\2a and matches only an object really called that. The name "x\2a" already looks
// like an escape; its backslash is escaped in turn, so it does not turn into a star.
TEST_F(Directory, NamesAreMatchedExactlyAndCannotChangeTheFilter) {
    struct {
        const char* name;
        int type;
        bool found;
    } cases[] = {
        {"P1", LDA_TYPE_POLICY, true},
        {"p1", LDA_TYPE_POLICY, true},  // the name attribute ignores case
        {"P*", LDA_TYPE_POLICY, false}, // no wild card
        {"*)(objectClass=*", LDA_TYPE_POLICY, false},
        {"*)(objectClass=*", LDA_TYPE_ANY, false},
        {"P1)(|(ostrel-KelName=*", LDA_TYPE_POLICY, false},
        {"SP1)(objectclass=ostrel-KelServicePoint", LDA_TYPE_POLICY, false},
        {"x\\2a", LDA_TYPE_ANY, false},
        {"SP1", LDA_TYPE_POLICY, false}, // a name of another kind
    };
    for (auto& c : cases) {
        LdaSearchList* list = nullptr;
        EXPECT_EQ(0, LdaSearch(st->get(), c.type, c.name, 1, &list)) << c.name;
        // Finding nothing is a success, reported either by no list or by a list with a count of
        // zero; both are accepted.
        int count = list ? list->count : 0;
        EXPECT_EQ(c.found ? 1 : 0, count) << c.name;
        LdaFreeSearchResults(st->get(), list);
    }
}

TEST_F(Directory, NameTooLongForTheFilterIsRefused) {
    // Escaping triples the length of "*": 400 of them cannot fit the filter.
    std::string name(400, '*');
    LdaSearchList* list = nullptr;
    // The failure has to be reported as such: cutting the name to fit would search for a different
    // object.
    EXPECT_EQ(99, LdaSearch(st->get(), LDA_TYPE_POLICY, name.c_str(), 1, &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(87, st->s.lastRc); // filter error
    // 300 stars become 900 characters, which still fit beside the rest of the filter, while the
    // 1200 characters above do not. The search then runs and simply finds no such name.
    std::string fits(300, '*');
    EXPECT_EQ(0, LdaSearch(st->get(), LDA_TYPE_POLICY, fits.c_str(), 1, &list));
    EXPECT_EQ(0, list ? list->count : 0);
    LdaFreeSearchResults(st->get(), list);
}

// Walks the whole tree with the list as a cursor: type and id describe the current entry, and
// LdaSetNextSearchItem moves on and refreshes both.
TEST_F(Directory, WalkClassifiesEveryEntry) {
    LdaSearchList* list = nullptr;
    TraceCapture trace;
    ASSERT_EQ(0, LdaSearch(st->get(), LDA_TYPE_ANY, nullptr, 1, &list));
    ASSERT_NE(nullptr, list);
    std::map<int, int> byType;
    std::map<std::string, int> typeOfId;
    int n = 0;
    for (; list->current; LdaSetNextSearchItem(st->get(), list), n++) {
        byType[list->type]++;
        // Entries that yield no ID are left out of the map, as they would all share the empty key.
        if (list->id[0]) typeOfId[list->id] = list->type;
    }
    // The walk must visit as many entries as the list announced. Past the end, current is null and
    // the type and ID are reset, so no values of the last entry linger.
    EXPECT_EQ(list->count, n);
    EXPECT_EQ(0, list->type);
    EXPECT_STREQ("", list->id);
    EXPECT_EQ(1, byType[LDA_TYPE_POLICY]);
    EXPECT_EQ(3, byType[LDA_TYPE_SERVICE]);
    EXPECT_EQ(2, byType[LDA_TYPE_POLICY_HANDLER]);
    EXPECT_EQ(1, byType[LDA_TYPE_SUBSCRIBER]);
    EXPECT_EQ(1, byType[LDA_TYPE_PUBLISHER]);
    EXPECT_EQ(1, byType[LDA_TYPE_DISTLIST]);
    EXPECT_EQ(5, byType[0]); // the container and the policy's four sub-entries
    EXPECT_EQ(LDA_TYPE_PUBLISHER, typeOfId["pb1"]);
    EXPECT_TRUE(trace.has("Type = 7, ID = d1"));
    LdaFreeSearchResults(st->get(), list);

    // One level only: the sub-entries of the policy stay out.
    ASSERT_EQ(0, LdaSearch(st->get(), LDA_TYPE_ID, nullptr, 0, &list));
    ASSERT_NE(nullptr, list);
    // The nine objects directly below the container: one policy, three service points, two
    // handlers, a subscriber, a publisher and a distribution list. The container itself is not
    // counted either.
    EXPECT_EQ(9, list->count);
    LdaFreeSearchResults(st->get(), list);
}

TEST_F(Directory, AbsentBaseFindsNothingWithoutFailure) {
    st->s.base = (char*)"cn=nothere,dc=example,dc=com";
    // Starts as a non-null value on purpose, so the check below proves that the search itself
    // writes null when it finds nothing.
    LdaSearchList* list = reinterpret_cast<LdaSearchList*>(1);
    // The server answers with "no such object" (32), which MapLdapError would turn into 12. The
    // search treats it as an empty result instead, so a repository not yet created is no error.
    EXPECT_EQ(0, LdaSearch(st->get(), LDA_TYPE_POLICY, "P1", 1, &list));
    EXPECT_EQ(nullptr, list);
}

TEST_F(Directory, FailedSearchIsAFailureNotAnEmptyResult) {
    st->s.base = (char*)"this is not a DN";
    LdaSearchList* list = nullptr;
    // Unlike an absent base, a malformed one is passed on: LDAP result 34 is mapped to 15, and
    // lastRc keeps the unmapped code.
    EXPECT_EQ(15, LdaSearch(st->get(), LDA_TYPE_POLICY, "P1", 1, &list)); // invalid DN syntax
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(34, st->s.lastRc);
}

// A directory deletes only entries without children, so the policy's settings have to go before
// the policy itself.
TEST_F(Directory, DeletingAPolicyTakesItsSubEntriesFirst) {
    LdaSearchList* list = nullptr;
    ASSERT_EQ(0, LdaSearch(st->get(), LDA_TYPE_POLICY, "P1", 1, &list));
    ASSERT_NE(nullptr, list);
    TraceCapture trace;
    // Deletes are counted from the server's side; the difference to this start value leaves out
    // whatever happened earlier.
    int before = fx.opCount("DEL");
    EXPECT_EQ(0, LdaDeleteSearchItem(st->get(), list));
    LdaFreeSearchResults(st->get(), list);
    // Four settings and the policy make five deletes, with no extra attempt.
    EXPECT_EQ(before + 5, fx.opCount("DEL"));
    // Guards the call to back() below. The last line naming the policy shows that it was deleted
    // after its settings.
    ASSERT_GE(trace.lines.size(), 2u);
    EXPECT_EQ("Deleting: ostrel-KelID=p1,cn=KELInfo," + fx.suffix(), trace.lines.back());
    EXPECT_FALSE(trace.anyContains("ldap returned error"));
    ASSERT_EQ(0, LdaSearch(st->get(), LDA_TYPE_ANY, "P1", 1, &list));
    EXPECT_EQ(0, list ? list->count : 0);
    LdaFreeSearchResults(st->get(), list);
}

TEST_F(Directory, OnActiveDirectorySubEntriesAreFoundByTheirName) {
    const std::string pol = "cn=p9,cn=KELInfo," + fx.suffix();
    auto sub = [&](const char* name, const char* cls) {
        // Here the entries are named by cn instead of settingID and ostrel-KelID, so the delete
        // has to find them by that attribute.
        return "dn: cn=" + std::string(name) + "," + pol + "\nobjectClass: " + cls +
               "\ncn: " + name + "\n\n";
    };
    ASSERT_TRUE(fx.addLdif("dn: " + pol +
                           "\nobjectClass: ostrel-KelPolicy\nostrel-KelName: P9\n"
                           "ostrel-KelID: p9\ncn: p9\n\n" +
                           sub("Publish attributes", "ostrel-KelPublishAttributes") +
                           sub("Send attributes", "ostrel-KelSendAttributes")));
    // Set by hand, because the test server's root entry does not identify it as Active Directory;
    // the flag selects the other way of finding sub-entries.
    st->s.activeDirectory = 1;
    LdaSearchList* list = nullptr;
    ASSERT_EQ(0, LdaSearch(st->get(), LDA_TYPE_POLICY, "P9", 1, &list));
    ASSERT_NE(nullptr, list);
    TraceCapture trace;
    int before = fx.opCount("DEL");
    EXPECT_EQ(0, LdaDeleteSearchItem(st->get(), list));
    LdaFreeSearchResults(st->get(), list);
    // Two settings and the policy itself.
    EXPECT_EQ(before + 3, fx.opCount("DEL"));
    // The filter finds names such as "Publish attributes" although it is written with a capital A,
    // since cn is compared without regard to case.
    EXPECT_TRUE(trace.anyContains("(cn=*Attributes)"));
    EXPECT_FALSE(trace.anyContains("ldap returned error"));
}

// kltldap.so as the core library loads it: the seven entry points by name, a state filled
// from a directory repository name, and items read through them.
TEST_F(Directory, SharedLibraryReadsItemsFromARepositoryName) {
    KltldapLib k;
    // The loader returns an error text, and an empty one means success, so a failure prints its
    // reason.
    ASSERT_EQ("", k.load(KLT_KLTLDAP_PATH));

    std::string name = ldaRepositoryName(fx, "LDAP"); // an upper-case scheme too
    std::string pwFile = fx.dir() + "/bind.pw";
    LdaState s;
    memset(&s, 0xA5, sizeof s); // the caller leaves everything but ld to the library
    s.ld = nullptr;
    ASSERT_EQ(0, k.init(&s, name.c_str()));
    ASSERT_EQ(0, k.connect(&s));
    EXPECT_NE(nullptr, s.ld);
    EXPECT_STREQ(("cn=KELInfo," + fx.suffix()).c_str(), s.base);
    LdaSearchList* list = nullptr;
    ASSERT_EQ(0, k.search(&s, LDA_TYPE_SUBSCRIBER, "SUB1", 1, &list));
    ASSERT_NE(nullptr, list);
    // The position of the type in the list structure is part of the interface: moving it would
    // break a caller that reads it by offset.
    EXPECT_EQ(LDA_TYPE_SUBSCRIBER, ((int32_t*)list)[1]); // the tree reads the second word
    LdaItem* item = nullptr;
    ASSERT_EQ(0, k.getItem(&s, list, &item));
    ASSERT_NE(nullptr, item);
    EXPECT_STREQ("SP2", ((LdaSubscriberItem*)item)->receiverName);
    k.freeItem(LDA_TYPE_SUBSCRIBER, item);
    // Freed before the disconnect, since releasing the list takes the connected state as an
    // argument.
    k.freeList(&s, list);
    EXPECT_EQ(0, k.disc(&s));
    EXPECT_EQ(nullptr, s.ld);

    // Again after a disconnect, as a refresh does; and with an ldaps name.
    std::string ldaps = "ldap://127.0.0.1:" + std::to_string(fx.ldapsPort()) + "/cn=KELInfo," +
                        fx.suffix() +
                        "????bindname=cn=admin%2cdc=example%2cdc=com,x-bindpwfile=" + pwFile +
                        ",x-ssl,x-cafile=" + fx.caFile();
    // The same state is filled again after its disconnect. In this name the commas of the bind DN
    // are written as %2c, because a bare comma separates extensions. The scheme stays ldap; it is
    // x-ssl that turns SSL on, which the next check confirms.
    ASSERT_EQ(0, k.init(&s, ldaps.c_str()));
    EXPECT_EQ(1, s.ssl);
    ASSERT_EQ(0, k.connect(&s));
    ASSERT_EQ(0, k.search(&s, LDA_TYPE_POLICY, "P1", 1, &list));
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(0, k.getItem(&s, list, &item));
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(2, ((LdaPolicyItem*)item)->invocationCount);
    k.freeItem(LDA_TYPE_POLICY, item);
    k.freeList(&s, list);
    EXPECT_EQ(0, k.disc(&s));
}

// Each row tells whether a name is accepted. The time limit takes 5 but not 0, 3601 or a number
// with a trailing letter, and an unknown extension is refused only when marked critical with "!".
// The escaped question marks in that row keep the compiler from reading a trigraph.
TEST(RepositoryName, RefusedNamesGiveNonZeroFromInit) {
    struct {
        const char* name;
        int ok;
    } cases[] = {
        {"ldap://localhost:389/", 1},
        {"LDAP://localhost/cn=KELInfo,o=acme", 1},
        {"ldap://h/??base?(x=y)?x-unknown=1", 1}, // unknown non-critical extension: ignored
        {"ldap://h/??\?\?!x-unknown=1", 0},       // unknown critical extension
        {"ldap://h/????x-bindpwfile=/nonexistent/pw", 0},
        {"ldap://h/????x-version=4", 0},
        {"ldap://h/????x-timeout=5", 1},
        {"ldap://h/????x-timeout=0", 0},
        {"ldap://h/????x-timeout=5s", 0},
        {"ldap://h/????x-timeout=3601", 0},
        {"ldap:h", 0},
        {"file.xml", 0},
        {"", 0},
    };
    for (auto& c : cases) {
        LdaState s;
        memset(&s, 0, sizeof s);
        int rc = LdaInit(&s, c.name);
        // Only zero or non-zero is compared; which code a refusal gives is left open.
        EXPECT_EQ(c.ok, rc == 0) << c.name;
        // Called after a refused name as well, so that texts already stored in the state can be
        // released.
        LdaDisc(&s);
    }
    // An unknown extension is ignored with a warning that names it, and never shows its value:
    // it may be a password written where none is read.
    {
        LdaState w;
        memset(&w, 0, sizeof w);
        TraceCapture trace;
        // The comma ends the first extension, so the rest of the value is taken as an extension of
        // its own. A warning that quoted its name would show part of the password, hence the line
        // that says the text is withheld.
        EXPECT_EQ(0, LdaInit(&w, "ldap://h/????x-bindpw=Secret-9,Secret%2010"));
        EXPECT_TRUE(trace.has("Unknown extension x-bindpw of the directory name ignored"));
        EXPECT_TRUE(trace.anyContains("(its text not shown)"));
        EXPECT_FALSE(trace.anyContains("Secret"));
        LdaDisc(&w);
    }
    LdaState s;
    memset(&s, 0, sizeof s);
    ASSERT_EQ(
        0, LdaInit(&s, "ldap://dir.example:1389/cn=KELInfo,o=acme????x-version=2,x-mech=EXTERNAL"));
    // Nothing connects here, so the host need not exist; the checks compare the parts of the name
    // with the fields of the state.
    EXPECT_STREQ("dir.example", s.host);
    EXPECT_EQ(1389, s.port);
    EXPECT_STREQ("cn=KELInfo,o=acme", s.base);
    EXPECT_EQ(2, s.version);
    EXPECT_STREQ("EXTERNAL", s.mechanism);
    LdaDisc(&s);
    // The disconnect also clears the texts taken from the name, even though no connection was ever
    // opened, so no stale pointer stays behind.
    EXPECT_EQ(nullptr, s.base);
}

} // namespace
