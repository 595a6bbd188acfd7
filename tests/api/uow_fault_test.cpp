// Sessions and units of work when the disk under the store is full (the stand-in's fault
// control fails every write that would make a file of the store longer): a session's open
// fails, as the queue manager records every connection in the store; a back-out that fails
// leaves its unit to be backed out, so that no later call commits it; a commit that fails
// leaves its unit open and everything committed before it in place.
#include "api_fixture.h"

using namespace apitest;

namespace {

class ApiFullDisk : public ApiTest {
  protected:
    void SetUp() override {
        ApiTest::SetUp();
        session();
    }
    void TearDown() override {
        hvqmCtlStoreFault(0, 0, 0);
        ApiTest::TearDown();
    }
    // The session's last error as {completion, reason} and its secondary reason.
    std::pair<Codes, KLLONG> lastError() {
        Codes c;
        KLLONG secondary = -1, textLength = 0;
        klSesGetLastError(ses, 0, &textLength, nullptr, &secondary, &c.cc, &c.rr);
        return {c, secondary};
    }
};

// The open fails with the queue manager's reason for a full disk; once there is room, the
// session opens.
TEST_F(ApiFullDisk, SessionOpenFailsUntilThereIsRoom) {
    Codes c;
    ASSERT_EQ(0, hvqmCtlStoreFault(HVQM_FAULT_FULL, 1, -1));
    EXPECT_EQ(0, klSesOpen(ses, 0, &c.cc, &c.rr));
    ASSERT_EQ(0, hvqmCtlStoreFault(0, 0, 0));
    EXPECT_EQ(C(2, 49), c);
    EXPECT_EQ(2192, lastError().second);
    EXPECT_EQ(1, klSesOpen(ses, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(C(0, 0), c);
}

class ApiUowFault : public ApiFullDisk {
  protected:
    KLHSRV snd = 0, rcv = 0;
    KLHPOL noWait = 0;

    void SetUp() override {
        ApiFullDisk::SetUp();
        openSession();
        snd = sender("SND.Q1");
        rcv = receiver("SND.Q1");
        noWait = policy("NO.WAIT");
        Codes c;
        ASSERT_EQ(1, klPolSetWaitTime(noWait, 0, &c.cc, &c.rr)) << c;
    }

    void put(const std::string& text) {
        Codes c;
        ASSERT_EQ(1, klSndSend(snd, KLH_SYNCPOINT_POLICY, 0, 0, (KLLONG)text.size(),
                               (const unsigned char*)text.data(), 0, &c.cc, &c.rr))
            << c;
    }
    // What a consumer on another session gets now: every message, in order.
    std::vector<std::string> consumed() {
        KLHSES other = newSession("CONSUMER");
        Codes c;
        EXPECT_EQ(1, klSesOpen(other, 0, &c.cc, &c.rr)) << c;
        KLHSRV r = klSesCreateReceiver(other, (char*)"SND.Q1", &c.cc, &c.rr);
        KLHPOL p = klSesCreatePolicy(other, (char*)"NO.WAIT", &c.cc, &c.rr);
        klPolSetWaitTime(p, 0, &c.cc, &c.rr);
        std::vector<std::string> got;
        unsigned char buf[64];
        KLLONG len = 0;
        while (klRcvReceive(r, p, 0, sizeof buf, &len, buf, 0, 0, &c.cc, &c.rr) && c.cc == 0)
            got.emplace_back((const char*)buf, (size_t)len);
        EXPECT_EQ(C(2, 35), c) << "the receive that found the queue empty";
        klSesDelete(&other, &c.cc, &c.rr);
        return got;
    }
    // A unit with a committed one before it, ended by `end` while the disk is full: the call
    // fails with the queue manager's reason for a full disk, and a consumer gets only what
    // was committed before.
    void endOnAFullDisk(int (*end)(KLHSES, KLHPOL, KLLONG*, KLLONG*)) {
        put("committed");
        Codes c;
        ASSERT_EQ(1, klSesCommit(ses, 0, &c.cc, &c.rr)) << c;
        put("in the unit");
        ASSERT_EQ(0, hvqmCtlStoreFault(HVQM_FAULT_FULL, 1, -1));
        EXPECT_EQ(0, end(ses, 0, &c.cc, &c.rr));
        ASSERT_EQ(0, hvqmCtlStoreFault(0, 0, 0));
        EXPECT_EQ(C(2, 49), c);
        EXPECT_EQ(2192, lastError().second);
        EXPECT_EQ(std::vector<std::string>{"committed"}, consumed());
        klSesClearErrorCodes(ses, &c.cc, &c.rr);
    }
};

// The back-out fails; once there is room, the next commit backs the unit out and says so
// (completion 1, reason 111), and its message never reaches a consumer.
TEST_F(ApiUowFault, UnitWhoseBackOutFailedIsBackedOutByTheNextCommit) {
    ASSERT_NO_FATAL_FAILURE(endOnAFullDisk(klSesRollback));
    Codes c;
    EXPECT_EQ(1, klSesCommit(ses, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(C(1, 111), c);
    EXPECT_EQ(std::vector<std::string>{}, consumed());
    // the next unit starts afresh
    put("next");
    EXPECT_EQ(1, klSesCommit(ses, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(std::vector<std::string>{"next"}, consumed());
}

// The commit fails, loses nothing committed before it and leaves its unit open: committed
// again once there is room, the unit is delivered.
TEST_F(ApiUowFault, FailedCommitLosesNothingAndLeavesItsUnitOpen) {
    ASSERT_NO_FATAL_FAILURE(endOnAFullDisk(klSesCommit));
    Codes c;
    EXPECT_EQ(1, klSesCommit(ses, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(std::vector<std::string>{"in the unit"}, consumed());
}

} // namespace
