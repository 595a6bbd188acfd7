// Units of work through the one-call functions: what a second connection sees, a commit that
// fails, and many threads committing under names none of them holds yet.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "one_fixture.h"

using namespace apitest;

namespace {

// What another thread, with a session and connection of its own, receives from a queue.
std::string fromOtherConnection(const char* receiverName) {
    std::string got;
    std::thread other([&] {
        KLLONG cc, rr;
        KLHSES s = klInitialize((char*)"OTHER", nullptr, &cc, &rr);
        if (s == 0) {
            got = "<no session>";
            return;
        }
        std::string buf(256, '\0');
        KLLONG len = 0;
        got = klReceiveMsg(s, (char*)receiverName, (char*)"POL.NOWAIT", nullptr, 256, &len,
                           (unsigned char*)&buf[0], nullptr, &cc, &rr)
                  ? buf.substr(0, len)
                  : "<none>";
        klTerminate(&s, nullptr, nullptr, nullptr);
    });
    other.join();
    return got;
}

TEST_F(OneTest, SyncpointSeenFromAnotherConnection) {
    ASSERT_EQ(1, klBegin(ses, (char*)"POL.SYNC", &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, sendMsg("SP.Q1", "POL.SYNC", "in unit")) << c;
    EXPECT_EQ("<none>", fromOtherConnection("SP.Q1"));
    ASSERT_EQ(1, klCommit(ses, (char*)"POL.SYNC", &c.cc, &c.rr)) << c;
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ("in unit", fromOtherConnection("SP.Q1"));
    // Backed out: never seen.
    ASSERT_EQ(1, klBegin(ses, (char*)"POL.SYNC", &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, sendMsg("SP.Q1", "POL.SYNC", "backed out")) << c;
    ASSERT_EQ(1, klBackout(ses, (char*)"POL.SYNC", &c.cc, &c.rr)) << c;
    EXPECT_EQ("<none>", fromOtherConnection("SP.Q1"));
    // No policy name: the session's default policy, nothing created.
    ASSERT_EQ(1, klCommit(ses, nullptr, &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klBackout(ses, (char*)"", nullptr, nullptr));
}

// A commit that fails deletes the policy it created; one that succeeds keeps it.
TEST_F(OneTest, FailedCommitDeletesItsPolicy) {
    ASSERT_EQ(0, hvqmCtlInjectNext("HVCMIT", 1, 2, HVRC_CONNECTION_BROKEN));
    EXPECT_EQ(0, klCommit(ses, (char*)"POL.NEW", &c.cc, &c.rr));
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(20, missing(POL, "POL.NEW"));
    KLHPOL found = policy("POL.FOUND");
    ASSERT_EQ(0, hvqmCtlInjectNext("HVBACK", 1, 2, HVRC_CONNECTION_BROKEN));
    EXPECT_EQ(0, klBackout(ses, (char*)"POL.FOUND", &c.cc, &c.rr));
    EXPECT_EQ(found, lookup(POL, "POL.FOUND"));
    hvqmCtlInjectClear();
    EXPECT_EQ(1, klCommit(ses, (char*)"POL.NEW", &c.cc, &c.rr)) << c;
    EXPECT_NE(0, lookup(POL, "POL.NEW"));
}

// Eight threads commit on one session under the same fresh names, round after round: each
// name is created once, so no lookup ever finds it twice (reason 26).
TEST_F(OneTest, ThreadsCommitUnderFreshNames) {
    constexpr int kThreads = 8, kRounds = 200;
    std::atomic<int> failures{0}, twice{0}, arrived{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                std::string name = "POL.R" + std::to_string(i);
                // All threads start each round together, so they meet on the new name.
                arrived++;
                while (arrived.load() < (i + 1) * kThreads) std::this_thread::yield();
                KLLONG cc = -1, rr = -1;
                if (!klCommit(ses, (char*)name.c_str(), &cc, &rr)) failures++;
                if (rr == 26) twice++;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, twice.load());
    for (int i = 0; i < kRounds; i++) {
        Codes l;
        EXPECT_NE(0, lookup(POL, ("POL.R" + std::to_string(i)).c_str(), &l)) << i << " " << l;
    }
}

} // namespace
