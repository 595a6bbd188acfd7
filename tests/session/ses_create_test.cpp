// Session creation, internals: the stored name, the system default objects, teardown of a
// creation that fails late, the pooled lock record.
#include "ses_fixture.h"

using namespace sestest;

// The n-th service creation from now on fails for lack of memory (-1: none). The session's
// calls of klTzSrvCreate reach this wrapper (linked with --wrap=klTzSrvCreate).
static int srvFailAt = -1;
extern "C" KLHSRV __real_klTzSrvCreate(int, int, const char*, KLERRCODE*);
extern "C" KLHSRV __wrap_klTzSrvCreate(int type, int len, const char* name, KLERRCODE* st) {
    if (srvFailAt >= 0 && srvFailAt-- == 0) {
        klErrReset(st, KL_COMP_SERVICE);
        klErrSet(st, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    return __real_klTzSrvCreate(type, len, name, st);
}

namespace {

// The name is kept as given, at most 512 characters of it; blanks give the default.
TEST(SessionCreate, StoredName) {
    dataDir();
    struct {
        std::string name, stored;
    } cases[] = {
        {"  ", "DEFAULT.SESSION.NAME"},
        {"AB   ", "AB   "},
        {std::string(526, 'N'), std::string(512, 'N')},
    };
    for (const auto& c : cases) {
        KLHSES h = newSession(c.name.c_str());
        ASSERT_NE(nullptr, record(h));
        EXPECT_EQ(c.stored, std::string(record(h)->name.value));
        KLLONG cc, rr;
        klSesDelete(&h, &cc, &rr);
    }
}

TEST(SessionCreate, DefaultObjectsAreRegisteredByName) {
    dataDir();
    KLHSES h = newSession();
    klTzSession* s = record(h);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(2, s->tables[KLSES_SENDER]->elementCount);
    EXPECT_EQ(1, s->tables[KLSES_RECEIVER]->elementCount);
    EXPECT_EQ(2, s->tables[KLSES_MESSAGE]->elementCount);
    EXPECT_EQ(2, s->tables[KLSES_POLICY]->elementCount);
    EXPECT_EQ(0, s->tables[KLSES_DISTLIST]->elementCount);
    EXPECT_EQ(0, s->tables[KLSES_LIBRARY]->elementCount);
    // The default subscriber's receiver is linked, in no table, with its own queue name.
    int32_t sub = s->hDefault[KLSES_DFT_SUBSCRIBER], rcv = 0;
    KLERRCODE st;
    ASSERT_TRUE(klTzSrvGetSubReceiverHandle(sub, &rcv, &st));
    EXPECT_EQ("SYSTEM.DEFAULT.SUBSCRIBER.RECEIVER", srvString(rcv, 1001));
    EXPECT_EQ(6, srvInt(rcv, KLSRV_INT_TYPE));
    KLHSES owner = 0;
    EXPECT_TRUE(klTzSrvGetSessionHandle(rcv, &owner, &st));
    EXPECT_EQ(h, owner);
    EXPECT_EQ("SYSTEM.DEFAULT.RECEIVER",
              srvString(s->hDefault[KLSES_DFT_RECEIVER], KLSRV_STR_Q_NAME));
    EXPECT_EQ(0, s->isOpen);
    EXPECT_EQ(-1, s->hSesConnection);
    EXPECT_EQ(4, s->conTrpType);
    KLLONG cc, rr;
    ASSERT_TRUE(klSesDelete(&h, &cc, &rr));
    EXPECT_EQ(0, liveServices());
    EXPECT_EQ(0, livePolicies());
}

// A creation that fails at any object, or on a missing host file, leaves nothing behind, and
// the next creation takes the same lock record with its generation one higher.
TEST(SessionCreate, LateFailureLeavesNothingAndRecyclesTheLock) {
    std::string dir = dataDir();
    KLHSES probe = newSession();
    klLock* lock = record(probe)->pLock;
    KLLONG cc, rr;
    klSesDelete(&probe, &cc, &rr);
    for (int failAt = 0; failAt <= 5; failAt++) {
        int32_t gen = lock->generation;
        srvFailAt = failAt;
        KLHSES h = klSesCreate(const_cast<char*>("LATE"), &cc, &rr);
        srvFailAt = -1;
        EXPECT_EQ(0, h) << failAt;
        EXPECT_EQ(2, cc) << failAt;
        EXPECT_EQ(16, rr) << failAt;
        EXPECT_EQ(0, liveServices()) << failAt;
        EXPECT_EQ(0, livePolicies()) << failAt;
        EXPECT_EQ(0, liveMessages()) << failAt;
        EXPECT_EQ(0, lock->state) << failAt;
        EXPECT_EQ(gen + 2, lock->generation) << failAt; // handed out, then given back
    }
    std::remove((dir + "/klthost.xml").c_str());
    int32_t gen = lock->generation;
    KLHSES h = klSesCreate(const_cast<char*>("NOHOST"), &cc, &rr);
    EXPECT_EQ(0, h);
    EXPECT_EQ(402, rr);
    EXPECT_EQ(0, liveServices());
    EXPECT_EQ(0, liveMessages());
    EXPECT_EQ(gen + 2, lock->generation);
    copyFile(fixture("klthost.xml"), dir + "/klthost.xml");
    h = newSession();
    EXPECT_EQ(lock, record(h)->pLock);
    EXPECT_EQ(gen + 3, lock->generation);
    EXPECT_EQ(KL_HANDLE(KL_HTYPE_SESSION, 0), h);
    klSesDelete(&h, &cc, &rr);
}

TEST(SessionCreate, CreateAndCreateXWithoutPathsAgree) {
    dataDir();
    KLSESPATHS none = {nullptr, nullptr, nullptr, nullptr};
    KLSESPATHS empty = {(char*)"", (char*)"", (char*)"", (char*)""};
    for (KLSESPATHS* p : {&none, &empty, (KLSESPATHS*)nullptr}) {
        KLLONG cc = -1, rr = -1;
        KLHSES h = klSessCreateX(const_cast<char*>("X"), p, &cc, &rr);
        EXPECT_EQ(0, cc);
        ASSERT_NE(0, h);
        klTzSession* s = record(h);
        EXPECT_EQ(std::string(getenv("KLT_DATA_PATH")) + "/klthost.xml", s->pLocalHostName);
        klSesDelete(&h, &cc, &rr);
    }
}

} // namespace
