// The directory repository tree through the repository interface, against a real slapd and
// the real kltldap.so loaded from <installed path>/bin.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "klrps.h"
#include "ldadata.h"
#include "ldatestutil.h"
#include "rps_doubles.h"
#include "rpsldatree.h"
#include "slapdfix.h"

namespace {

time_t fakeNow;
time_t fakeClock() { return fakeNow; }

// Counts the searches the tree asks of the access library.
int searches;
int (*realSearch)(LdaState*, int, const char*, int, LdaSearchList**);
int countingSearch(LdaState* s, int type, const char* name, int subtree, LdaSearchList** out) {
    searches++;
    return realSearch(s, type, name, subtree, out);
}

// The access library's connect, with a server that is down while serverDown is set;
// duringConnect, when set, runs once at the start of the next connect (the connecting tree's
// lock held).
bool serverDown;
std::function<void()> duringConnect;
int (*realConnect)(LdaState*);
int hookedConnect(LdaState* s) {
    std::function<void()> step;
    step.swap(duringConnect);
    if (step) step();
    return serverDown ? 16 /* server down */ : realConnect(s);
}
// The server down, for the life of the object (the access library loaded already).
struct ServerDown {
    ServerDown() : saved(rpsLdaEntry.connect) {
        realConnect = saved;
        rpsLdaEntry.connect = hookedConnect;
        serverDown = true;
    }
    ~ServerDown() {
        rpsLdaEntry.connect = saved;
        serverDown = false;
        duringConnect = nullptr;
    }
    int (*saved)(LdaState*);
};

class Tree : public ::testing::Test {
  protected:
    void SetUp() override {
        KLT_SKIP_WITHOUT_SLAPD();
        setenv("KLT_INSTALLED_PATH", KLT_BUILD_DIR, 1);
        InitCommonServices("KLT", nullptr, nullptr);
        ASSERT_TRUE(fx.start()) << fx.error();
        ASSERT_TRUE(populateRepository(fx));
        host = fx.dir() + "/klthost.xml";
        std::ofstream(host) << "<?xml version=\"1.0\"?><queueManagerNames/>\n";
        repos = ldaRepositoryName(fx);
        pwFile = fx.dir() + "/bind.pw";
        fakeNow = 1000000;
        rpsLdaSetClock(fakeClock);
    }
    void TearDown() override { rpsLdaSetClock(nullptr); }

    KLHRPS create(KLERRCODE* st) {
        return klRpsCreate(0x01000001, 0, 0, 3, "SES", (int32_t)repos.size(), repos.c_str(),
                           (int32_t)host.size(), host.c_str(), st);
    }
    int load(KLHRPS t, KLERRCODE* st) {
        return klRpsOpen(t, 0, 0, (int32_t)repos.size(), repos.c_str(), (int32_t)host.size(),
                         host.c_str(), st);
    }
    // Creates and opens the tree and counts its searches from here on.
    KLHRPS open() {
        KLERRCODE st;
        KLHRPS t = create(&st);
        EXPECT_NE(nullptr, t) << std::hex << st.code;
        if (!t) return nullptr;
        EXPECT_EQ(1, load(t, &st)) << std::hex << st.code << " " << std::dec << st.secondary;
        countSearches();
        return t;
    }
    void countSearches() {
        if (rpsLdaEntry.search != countingSearch) {
            realSearch = rpsLdaEntry.search;
            rpsLdaEntry.search = countingSearch;
        }
        searches = 0;
    }
    int32_t update(KLHRPS t, const char* name, int type, int32_t handle) {
        KLERRCODE st;
        klRpsUpdateObject(t, 0, -1, name, type, handle, &st);
        return st.code;
    }
    int32_t nameOf(KLHRPS t, const char* name, int type, int nameType, int index,
                   std::string* out) {
        KLERRCODE st;
        char buf[300] = {};
        int32_t len = 0;
        klRpsGetObjectName(t, 0, -1, name, type, nameType, index, sizeof buf, &len, buf, &st);
        *out = std::string(buf, len > 0 ? len : 0);
        return st.code;
    }
    int32_t count(KLHRPS t, const char* name, int type, int item, int32_t* n) {
        KLERRCODE st;
        *n = -1;
        klRpsGetCount(t, 0, -1, name, type, item, n, &st);
        return st.code;
    }
    void release(KLHRPS t) {
        KLERRCODE st;
        klRpsDelete(&t, 0, &st);
    }

    SlapdFixture fx;
    std::string host, pwFile, repos;
};

TEST_F(Tree, PolicyIsFetchedWithItsHandlersOnceAndApplied) {
    KLHRPS t = open();
    ASSERT_NE(nullptr, t);
    int32_t n;
    EXPECT_EQ(KL_ERR_OK, count(t, "", KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER, &n));
    EXPECT_EQ(0, n); // nothing is loaded up front
    EXPECT_EQ(KL_ERR_RPS_POLICY_NOT_FOUND, count(t, "P1", KLRPS_POLICY, KLRPS_CONNECTION, &n));
    EXPECT_EQ(0, searches);

    int32_t pol = fakeCreate(KL_HTYPE_POLICY);
    EXPECT_EQ(KL_ERR_OK, update(t, "P1", KLRPS_POLICY, pol));
    EXPECT_EQ(3, searches); // the policy and its two handlers
    FakeObject p = fakeSnapshot(pol);
    EXPECT_EQ(7, p.ints[105]);  // priority from the send sub-entry
    EXPECT_EQ(1, p.ints[101]);  // syncpoint Yes
    EXPECT_EQ(4, p.ints[102]);  // PassAll
    EXPECT_EQ(1, p.ints[123]);  // receive leave open Yes
    EXPECT_EQ(-2, p.ints[147]); // AsPublished
    EXPECT_EQ("GRP", p.strings[1002]);
    EXPECT_EQ("SUBPT", p.strings[1003]);

    EXPECT_EQ(KL_ERR_OK, count(t, "", KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER, &n));
    EXPECT_EQ(2, n);
    EXPECT_EQ(KL_ERR_OK, count(t, "P1", KLRPS_POLICY, KLRPS_INVOCATION, &n));
    EXPECT_EQ(2, n);
    KLLIBINV inv;
    memset(&inv, 0, sizeof inv);
    inv.handlerNameLen = inv.parmsLen = -1;
    KLERRCODE st;
    ASSERT_EQ(1, klRpsGetLibraryInv(t, 0, -1, "P1", 1, &inv, &st));
    EXPECT_STREQ("H1", inv.handlerName);
    EXPECT_STREQ("x=1;y=2", inv.parms);
    ConnDefn cd;
    memset(&cd, 0, sizeof cd);
    ASSERT_EQ(1, klRpsGetConnectionDefn(t, 0, -1, "P1", 0, 0, &cd, &st));
    EXPECT_STREQ("CONN1", cd.name);
    EXPECT_EQ(2, cd.connType); // Client

    int32_t lib = fakeCreate(KL_HTYPE_LIBRARY);
    EXPECT_EQ(KL_ERR_OK, update(t, "H1", KLRPS_POLICY_HANDLER, lib));
    EXPECT_EQ("libhandler1", fakeSnapshot(lib).strings[5002]);

    // Held now: no further search for the policy or its handlers.
    int32_t pol2 = fakeCreate(KL_HTYPE_POLICY);
    EXPECT_EQ(KL_ERR_OK, update(t, "P1", KLRPS_POLICY, pol2));
    EXPECT_EQ(3, searches);
    release(t);
}

TEST_F(Tree, SubscriberBringsBothServicePointsAndListsTheirNames) {
    KLHRPS t = open();
    ASSERT_NE(nullptr, t);
    std::string s;
    EXPECT_EQ(KL_ERR_OK, nameOf(t, "SUB1", KLRPS_SUBSCRIBER, KLRPS_RECEIVER, 0, &s));
    EXPECT_EQ("SP2", s);
    EXPECT_EQ(3, searches); // the subscriber, its receiver's and its sender's service point
    EXPECT_EQ(KL_ERR_OK, nameOf(t, "SUB1", KLRPS_SUBSCRIBER, KLRPS_SENDER, 0, &s));
    EXPECT_EQ("SP3", s);
    int32_t srv = fakeCreate(KL_HTYPE_SERVICE);
    EXPECT_EQ(KL_ERR_OK, update(t, "SP2", KLRPS_SERVICE, srv));
    FakeObject f = fakeSnapshot(srv);
    EXPECT_EQ(3, f.ints[103]); // Dynamic
    EXPECT_EQ("Q.TWO", f.strings[1002]);
    EXPECT_EQ("MODEL.Q", f.strings[1004]);
    EXPECT_EQ(KL_ERR_OK, update(t, "SP3", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    EXPECT_EQ(3, searches);

    // A distribution list whose members the tree holds partly: only SP1 is fetched.
    int32_t n;
    EXPECT_EQ(KL_ERR_OK, count(t, "DL1", KLRPS_DISTLIST, KLRPS_SENDER, &n));
    EXPECT_EQ(2, n);
    EXPECT_EQ(5, searches);
    EXPECT_EQ(KL_ERR_OK, nameOf(t, "DL1", KLRPS_DISTLIST, KLRPS_SENDER, 0, &s));
    EXPECT_EQ("SP2", s);
    EXPECT_EQ(KL_ERR_OK, nameOf(t, "DL1", KLRPS_DISTLIST, KLRPS_SENDER, 1, &s));
    EXPECT_EQ("SP1", s);
    EXPECT_EQ(KL_ERR_OK, nameOf(t, "PUB1", KLRPS_PUBLISHER, KLRPS_SENDER, 0, &s));
    EXPECT_EQ("SP1", s);
    EXPECT_EQ(6, searches); // the publisher alone: its service point is held
    release(t);
}

TEST_F(Tree, AbsentObjectsAndForgedNamesAreNotFound) {
    KLHRPS t = open();
    ASSERT_NE(nullptr, t);
    struct {
        const char* name;
        int type;
        int32_t code;
    } cases[] = {
        {"NOPE", KLRPS_POLICY, KL_ERR_RPS_POLICY_NOT_FOUND},
        {"*)(objectClass=*", KLRPS_POLICY, KL_ERR_RPS_POLICY_NOT_FOUND},
        {"*", KLRPS_SERVICE, KL_ERR_RPS_SERVICE_NOT_FOUND},
        {"SP1", KLRPS_POLICY, KL_ERR_RPS_POLICY_NOT_FOUND}, // a name of another kind
        {"*)(|(ostrel-KelName=*", KLRPS_POLICY_HANDLER, KL_ERR_RPS_LIBRARY_NOT_FOUND},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.code, update(t, c.name, c.type,
                                 fakeCreate(c.type == KLRPS_POLICY    ? KL_HTYPE_POLICY
                                            : c.type == KLRPS_SERVICE ? KL_HTYPE_SERVICE
                                                                      : KL_HTYPE_LIBRARY)))
            << c.name;
    }
    int32_t n;
    EXPECT_EQ(KL_ERR_OK, count(t, "", KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER, &n));
    EXPECT_EQ(0, n);
    EXPECT_EQ(KL_ERR_RPS_DISTLIST_NOT_FOUND, count(t, "NODL", KLRPS_DISTLIST, KLRPS_SENDER, &n));
    release(t);
}

TEST_F(Tree, DirectoryFailureIsReportedAsSuchNotAsNotFound) {
    KLHRPS t = open();
    ASSERT_NE(nullptr, t);
    fx.stop();
    EXPECT_EQ(KL_ERR_LDAP_ERR, update(t, "P1", KLRPS_POLICY, fakeCreate(KL_HTYPE_POLICY)));
    std::string s;
    EXPECT_EQ(KL_ERR_LDAP_ERR, nameOf(t, "SUB1", KLRPS_SUBSCRIBER, KLRPS_RECEIVER, 0, &s));
    int32_t n;
    EXPECT_EQ(KL_ERR_LDAP_ERR, count(t, "DL1", KLRPS_DISTLIST, KLRPS_SENDER, &n));
    release(t);
}

TEST_F(Tree, FailedConnectFailsTheOpen) {
    std::ofstream(pwFile) << "wrong-password\n";
    KLERRCODE st;
    KLHRPS t = create(&st);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0, load(t, &st));
    EXPECT_EQ(KL_ERR_LDAP_ERR, st.code);
    EXPECT_EQ(14, st.secondary); // invalid credentials
    int32_t open = 1;
    klRpsGetIsOpen(t, 0, &open, &st);
    EXPECT_EQ(0, open);
    release(t);
}

TEST_F(Tree, CachedTreeIsRefreshedOnlyUnheldAndAfterAnHour) {
    KLHRPS t = open();
    ASSERT_NE(nullptr, t);
    auto* tree = dynamic_cast<CLdaTree*>(t);
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(fakeNow, tree->lastRefreshTime);
    const time_t opened = fakeNow;
    ASSERT_EQ(KL_ERR_OK, update(t, "SP1", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    int binds = fx.opCount("BIND");

    // Held by its session: never refreshed, however old.
    fakeNow = opened + 10 * 3600;
    KLERRCODE st;
    KLHRPS again = create(&st);
    EXPECT_EQ(t, again);
    EXPECT_EQ(opened, tree->lastRefreshTime);
    release(again);
    release(t); // nobody holds it now

    fakeNow = opened + 3600;
    again = create(&st);
    EXPECT_EQ(t, again);
    EXPECT_EQ(opened, tree->lastRefreshTime) << "refreshed at exactly one hour";
    EXPECT_EQ(binds, fx.opCount("BIND"));
    release(again);

    fakeNow = opened + 3601;
    again = create(&st);
    EXPECT_EQ(t, again);
    EXPECT_EQ(opened + 3601, tree->lastRefreshTime);
    EXPECT_EQ(binds + 1, fx.opCount("BIND")); // reconnected
    int32_t n;
    countSearches();
    EXPECT_EQ(KL_ERR_OK, count(t, "", KLRPS_HANDLER_LIST, KLRPS_POLICY_HANDLER, &n));
    EXPECT_EQ(KL_ERR_OK, update(t, "SP1", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    EXPECT_EQ(1, searches); // emptied by the refresh: fetched again
    release(again);
}

// A cached tree whose refresh fails is not handed out. A session that took it while the refresh
// ran finds it not open: its open connects again, and fails while the server is down.
TEST_F(Tree, FailedRefreshDoesNotHandOutTheCachedTree) {
    KLHRPS t = open();
    ASSERT_NE(nullptr, t);
    release(t);
    ServerDown down;
    KLHRPS during = nullptr;
    duringConnect = [&] {
        KLERRCODE s;
        during = create(&s);
    };
    fakeNow += 3601;
    KLERRCODE st;
    KLHRPS again = create(&st);
    ASSERT_NE(nullptr, again);
    EXPECT_NE(t, again) << "a tree that could not reconnect was handed out";
    EXPECT_EQ(0, load(again, &st));
    EXPECT_EQ(KL_ERR_LDAP_ERR, st.code);

    ASSERT_EQ(t, during); // still the listed tree while its refresh ran
    int32_t isOpen = 1;
    klRpsGetIsOpen(during, 0, &isOpen, &st);
    EXPECT_EQ(0, isOpen);
    EXPECT_EQ(0, load(during, &st)) << "an emptied, unconnected tree was taken for open";
    EXPECT_EQ(KL_ERR_LDAP_ERR, st.code);
    serverDown = false;
    const int binds = fx.opCount("BIND");
    EXPECT_EQ(1, load(during, &st));
    EXPECT_EQ(binds + 1, fx.opCount("BIND"));
    release(during);
    release(again);
}

// A session handed the cached tree before the create that found it due has refreshed it sees
// the tree only as that refresh leaves it: here the session's call takes the tree's lock first
// (the test holds it, so the create waits), and the create then refuses the tree the failed
// refresh left.
TEST_F(Tree, CachedTreeIsSeenOnlyAfterItsDueRefresh) {
    KLHRPS t = open();
    ASSERT_NE(nullptr, t);
    release(t);
    ServerDown down;
    fakeNow += 3601;
    klLockAcquire(t->callLock);
    KLHRPS made = nullptr;
    std::thread creator([&] {
        KLERRCODE s;
        made = create(&s);
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120); // hang guard
    for (bool held = false; !held && std::chrono::steady_clock::now() < until;) {
        klLockGlobal();
        held = t->holders == 1;
        klUnlockGlobal("test");
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    KLERRCODE st;
    KLHRPS shared = create(&st);
    EXPECT_EQ(t, shared);
    int32_t isOpen = 1;
    klRpsGetIsOpen(shared, 0, &isOpen, &st);
    EXPECT_EQ(0, isOpen) << "the tree was seen before its refresh";
    klLockRelease(t->callLock, "test");
    creator.join();
    EXPECT_NE(t, made);
    release(made);
    release(shared);
}

TEST_F(Tree, OtherDirectoryNameGetsANewTree) {
    KLHRPS t = open();
    ASSERT_NE(nullptr, t);
    KLERRCODE st;
    // A name that only begins like the cached one names another directory.
    std::string longer = repos + ",x-debug=0";
    KLHRPS other = klRpsCreate(0x01000001, 0, 0, 3, "SES", (int32_t)longer.size(), longer.c_str(),
                               (int32_t)host.size(), host.c_str(), &st);
    EXPECT_NE(nullptr, other);
    EXPECT_NE(t, other);
    // Each directory name keeps its own tree while the other is held.
    KLHRPS otherAgain = klRpsCreate(0x01000001, 0, 0, 3, "SES", (int32_t)longer.size(),
                                    longer.c_str(), (int32_t)host.size(), host.c_str(), &st);
    EXPECT_EQ(other, otherAgain);
    release(otherAgain);
    release(other);
    release(t);
}

// A session made while the first one of the process has not loaded the directory's tree yet gets
// that tree; whichever opens it second finds it open and loads nothing again, so what was read
// in between stays.
TEST_F(Tree, TreeIsSharedBeforeItsFirstLoadAndLoadedOnce) {
    KLERRCODE st;
    KLHRPS first = create(&st), second = create(&st);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    const int binds = fx.opCount("BIND");
    ASSERT_EQ(1, load(first, &st));
    countSearches();
    ASSERT_EQ(KL_ERR_OK, update(first, "SP1", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    EXPECT_EQ(1, load(second, &st));
    EXPECT_EQ(KL_ERR_OK, update(second, "SP1", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    EXPECT_EQ(1, searches);
    EXPECT_EQ(binds + 1, fx.opCount("BIND"));
    release(second);
    release(first);
}

// A directory whose entries refer to each other in a circle (an entry found for a handler's
// name that is a policy invoking that same handler) cannot make fetches nest without end.
std::string lastName;
int loopSearch(LdaState*, int, const char* name, int, LdaSearchList** out) {
    searches++;
    lastName = name;
    *out = static_cast<LdaSearchList*>(calloc(1, sizeof(LdaSearchList)));
    (*out)->count = 1;
    (*out)->type = LDA_TYPE_POLICY; // whatever was asked
    return 0;
}
int loopItem(LdaState*, LdaSearchList*, LdaItem** out) {
    auto* p = reinterpret_cast<LdaPolicyItem*>(LdaNewItem(LDA_TYPE_POLICY));
    snprintf(p->head.name, sizeof p->head.name, "%s", lastName.c_str());
    p->invocations = static_cast<LdaInvocation*>(calloc(1, sizeof(LdaInvocation)));
    snprintf(p->invocations->handlerName, 514, "%s", lastName.c_str());
    p->invocationCount = 1;
    *out = &p->head;
    return 0;
}
int loopFreeList(LdaState*, LdaSearchList* l) {
    free(l);
    return 0;
}

TEST_F(Tree, CircularReferencesAreFetchedOneLevelDeep) {
    KLHRPS t = open();
    ASSERT_NE(nullptr, t);
    LdaEntryPoints saved = rpsLdaEntry;
    rpsLdaEntry.search = loopSearch;
    rpsLdaEntry.getItem = loopItem;
    rpsLdaEntry.freeItem = LdaFreeItemData;
    rpsLdaEntry.freeList = loopFreeList;
    searches = 0;
    EXPECT_EQ(KL_ERR_RPS_LIBRARY_NOT_FOUND,
              update(t, "LOOP", KLRPS_POLICY_HANDLER, fakeCreate(KL_HTYPE_LIBRARY)));
    EXPECT_EQ(2, searches); // the asked-for name, and the handler its answer refers to
    rpsLdaEntry = saved;
    release(t);
}

TEST_F(Tree, MissingAccessLibraryFailsTheCreate) {
    setenv("KLT_INSTALLED_PATH", fx.dir().c_str(), 1); // no bin/kltldap.so below it
    KLERRCODE st;
    EXPECT_EQ(nullptr, create(&st));
    EXPECT_EQ(KL_ERR_LDAP_LIBRARY_NOT_FOUND, st.code);
}

} // namespace

namespace {

// A directory that hands out text which is not UTF-8 (a server whose schema does not check
// it) must not bring the process down: the bytes that are no UTF-8 read as U+FFFD.
int (*realGetItem)(LdaState*, LdaSearchList*, LdaItem**);
int corruptingGetItem(LdaState* s, LdaSearchList* list, LdaItem** out) {
    int rc = realGetItem(s, list, out);
    if (rc == 0 && *out != nullptr && list->type == LDA_TYPE_SERVICE) {
        LdaServiceItem* sp = reinterpret_cast<LdaServiceItem*>(*out);
        strcpy(sp->ServicePoint_queueName, "Q.\xff\xfe.\xc3"); // stray and cut sequences
        strcpy(sp->ServicePoint_queueMgrName,
               "QM.\xc3\xa9\xf0\x9f\x98\x80"); // valid: two and four bytes
    }
    return rc;
}

TEST_F(Tree, TextThatIsNotUtf8DoesNotStopTheProcess) {
    KLHRPS t = open();
    ASSERT_NE(nullptr, t);
    realGetItem = rpsLdaEntry.getItem;
    rpsLdaEntry.getItem = corruptingGetItem;
    int32_t srv = fakeCreate(KL_HTYPE_SERVICE);
    EXPECT_EQ(KL_ERR_OK, update(t, "SP1", KLRPS_SERVICE, srv));
    rpsLdaEntry.getItem = realGetItem;
    FakeObject f = fakeSnapshot(srv);
    EXPECT_EQ("Q.\xef\xbf\xbd\xef\xbf\xbd.\xef\xbf\xbd", f.strings[1002]);
    EXPECT_EQ("QM.\xc3\xa9\xf0\x9f\x98\x80", f.strings[1003]);
    release(t);
}

} // namespace
