// Session creation and deletion: names, handles, system default objects, teardown of a
// creation that fails late, the pooled lock record.
#include "obj_doubles.h"
#include "ses_fixture.h"

using namespace sestest;

namespace {

struct NameCase {
    std::string name;
    bool isNull;
    KLLONG cc, rr;
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(SessionCreate, NameRules) {
    dataDir();
    const NameCase cases[] = {
        {"", true, 0, 0},
        {"", false, 0, 0},
        {"   ", false, 0, 0},
        {repeat('N', 526), false, 0, 0},
        {repeat('N', 527), false, 2, 9},
        {"SYSTEM.x", false, 2, 9},
        {"SYSTEM.", false, 2, 9},
        {"system.x", false, 0, 0},
        {"SYSTEM", false, 0, 0},
        {"A B", false, 2, 9},
        {" AB", false, 2, 9},
        {"AB   ", false, 0, 0},
        {"A*", false, 0, 0},
        {"A*B", false, 2, 9},
        {"A-B", false, 2, 9},
        {"a/b%c_d.e", false, 0, 0},
    };
    for (const auto& c : cases) {
        KLLONG cc = -1, rr = -1;
        KLHSES h = klSesCreate(c.isNull ? nullptr : const_cast<char*>(c.name.c_str()), &cc, &rr);
        EXPECT_EQ(c.cc, cc) << "[" << c.name << "]";
        EXPECT_EQ(c.rr, rr) << "[" << c.name << "]";
        EXPECT_EQ(c.cc == 2, h == 0) << "[" << c.name << "]";
        if (h != 0) {
            klTzSession* s = record(h);
            ASSERT_NE(nullptr, s);
            std::string expect = c.name.find_first_not_of(' ') == std::string::npos
                                     ? "DEFAULT.SESSION.NAME"
                                     : c.name.substr(0, 512);
            EXPECT_EQ(expect, std::string(s->name.value));
            EXPECT_EQ(0, klSesDelete(&h, &cc, &rr) ? cc : -1);
            EXPECT_EQ(-1, h);
        }
    }
}

TEST(SessionCreate, BlankNameIsTracedWithTheDefault) {
    std::string dir = dataDir();
    kltest::startTracing(dir);
    KLLONG cc, rr;
    KLHSES h = klSesCreate(nullptr, &cc, &rr);
    ASSERT_NE(0, h);
    std::string trace = kltest::readFile(kltest::traceFileName(dir));
    EXPECT_NE(std::string::npos,
              trace.find("Session name is empty; defaulting to [DEFAULT.SESSION.NAME]"));
    klSesDelete(&h, &cc, &rr);
}

TEST(SessionCreate, OneNameTwiceGivesTwoSessions) {
    dataDir();
    KLHSES a = newSession("TWIN"), b = newSession("TWIN");
    EXPECT_NE(a, b);
    KLLONG cc, rr;
    ASSERT_TRUE(klSesDelete(&a, &cc, &rr));
    EXPECT_NE(nullptr, record(b));   // the other one lives on
    ASSERT_TRUE(klSesDelete(&b, &cc, &rr));
}

TEST(SessionCreate, DeletedHandleValueComesBackAndOldCopiesReachTheNewSession) {
    dataDir();
    KLHSES a = newSession("FIRST");
    KLHSES old = a;
    KLLONG cc, rr;
    ASSERT_TRUE(klSesDelete(&a, &cc, &rr));
    EXPECT_EQ(-1, a);
    EXPECT_FALSE(klSesClearErrorCodes(old, &cc, &rr));
    EXPECT_EQ(14, rr);
    KLHSES b = newSession("SECOND");
    EXPECT_EQ(old, b);
    EXPECT_TRUE(klSesClearErrorCodes(old, &cc, &rr));
    klSesDelete(&b, &cc, &rr);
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
    EXPECT_STREQ("SYSTEM.DEFAULT.SUBSCRIBER.RECEIVER", objDoubleName(rcv));
    EXPECT_EQ(6, objDoubleServiceType(rcv));
    EXPECT_EQ(h, objDoubleSession(rcv));
    EXPECT_STREQ("SYSTEM.DEFAULT.RECEIVER", objDoubleQueue(s->hDefault[KLSES_DFT_RECEIVER]));
    EXPECT_EQ(0, s->isOpen);
    EXPECT_EQ(-1, s->hSesConnection);
    EXPECT_EQ(4, s->conTrpType);
    KLLONG cc, rr;
    ASSERT_TRUE(klSesDelete(&h, &cc, &rr));
    EXPECT_EQ(0, objDoubleLive(KL_HTYPE_SERVICE));
    EXPECT_EQ(0, objDoubleLive(KL_HTYPE_POLICY));
}

// Live messages of the process: the message layer's own index table.
int liveMessages() {
    int n = 0;
    for (int i = 0; msgTable != nullptr && i < msgTable->capacity; i++)
        n += msgTable->entries[i] != nullptr;
    return n;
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
        objDoubleFailCreate(failAt);
        KLHSES h = klSesCreate(const_cast<char*>("LATE"), &cc, &rr);
        objDoubleFailCreate(-1);
        EXPECT_EQ(0, h) << failAt;
        EXPECT_EQ(2, cc) << failAt;
        EXPECT_EQ(16, rr) << failAt;
        EXPECT_EQ(0, objDoubleLive(KL_HTYPE_SERVICE)) << failAt;
        EXPECT_EQ(0, objDoubleLive(KL_HTYPE_POLICY)) << failAt;
        EXPECT_EQ(0, liveMessages()) << failAt;
        EXPECT_EQ(0, lock->state) << failAt;
        EXPECT_EQ(gen + 2, lock->generation) << failAt;   // handed out, then given back
    }
    std::remove((dir + "/klthost.xml").c_str());
    int32_t gen = lock->generation;
    KLHSES h = klSesCreate(const_cast<char*>("NOHOST"), &cc, &rr);
    EXPECT_EQ(0, h);
    EXPECT_EQ(402, rr);
    EXPECT_EQ(0, objDoubleLive(KL_HTYPE_SERVICE));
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

TEST(SessionDelete, NullPointerAndBadHandles) {
    dataDir();
    KLLONG cc = -1, rr = -1;
    EXPECT_FALSE(klSesDelete(nullptr, &cc, &rr));
    EXPECT_EQ(2, cc);
    EXPECT_EQ(14, rr);
    KLHSES h = newSession();
    KLHSES bad[] = {0, -1, KL_HANDLE(KL_HTYPE_POLICY, KL_HANDLE_INDEX(h)), h + 1};
    for (KLHSES b : bad) {
        KLHSES copy = b;
        EXPECT_FALSE(klSesDelete(&copy, &cc, &rr));
        EXPECT_EQ(14, rr);
        EXPECT_EQ(b, copy);
    }
    ASSERT_TRUE(klSesDelete(&h, nullptr, nullptr));
    EXPECT_FALSE(klSesDelete(&h, &cc, &rr));   // -1 now
    EXPECT_EQ(14, rr);
    EXPECT_EQ(-1, h);
}

}  // namespace
