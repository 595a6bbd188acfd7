// A session deleted while other threads call into it: every call ends with success or the
// session handle error, none hangs, and the lock record serves the next session.
#include <atomic>
#include <thread>
#include <vector>

#include "ses_fixture.h"

using namespace sestest;

namespace {

TEST(SesThreads, DeleteWhileEightThreadsCall) {
    dataDir();
    for (int round = 0; round < 5; round++) {
        KLHSES h = newSession("BUSY");
        klLock* lock = record(h)->pLock;
        int32_t gen = lock->generation;
        std::atomic<bool> stop{false};
        std::atomic<int> bad{0}, calls{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; t++) {
            threads.emplace_back([&, t] {
                while (!stop.load()) {
                    KLLONG cc = -1, rr = -1;
                    switch ((t + calls.fetch_add(1)) % 4) {
                        case 0:
                            klSesGetSenderHandle(h, (char*)"SYSTEM.DEFAULT.SENDER", &cc, &rr);
                            break;
                        case 1: klSesClearErrorCodes(h, &cc, &rr); break;
                        case 2: {
                            KLHMSG m = klSesCreateMessage(h, (char*)"M", &cc, &rr);
                            if (m != 0) klSesDeleteMessage(h, &m, &cc, &rr);
                            break;
                        }
                        default: // reports the stored error, or the handle error
                            if (klSesGetLastError(h, 0, nullptr, nullptr, nullptr, &cc, &rr))
                                cc = rr = 0;
                    }
                    bool fine = (cc == 0 && rr == 0) || (cc == 2 && rr == 14);
                    if (!fine) bad.fetch_add(1);
                }
            });
        }
        while (calls.load() < 2000) std::this_thread::yield();
        KLLONG cc, rr;
        KLHSES doomed = h;
        ASSERT_TRUE(klSesDelete(&doomed, &cc, &rr));
        int after = calls.load();
        while (calls.load() < after + 2000) std::this_thread::yield();
        stop = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(0, bad.load()) << round;
        EXPECT_EQ(0, lock->state);
        EXPECT_EQ(0, lock->count);
        // The next session takes the recycled record with a new generation.
        KLHSES next = newSession("NEXT");
        EXPECT_EQ(lock, record(next)->pLock);
        EXPECT_EQ(gen + 2, lock->generation);
        EXPECT_TRUE(klSesClearErrorCodes(next, &cc, &rr));
        klSesDelete(&next, &cc, &rr);
    }
}

// Two sessions on two threads do not wait for each other, and a thread that holds its
// session's lock re-enters it.
TEST(SesThreads, SessionsRunInParallelAndTheLockIsRecursive) {
    dataDir();
    KLHSES a = newSession("A"), b = newSession("B");
    klSesHold hold;
    ASSERT_TRUE(klSesLockSession(a, &hold));
    KLLONG cc = -1, rr = -1;
    EXPECT_TRUE(klSesClearErrorCodes(a, &cc, &rr)); // same thread: no wait
    EXPECT_EQ(1, record(a)->pLock->count);
    std::thread other([&] {
        KLLONG c2, r2;
        EXPECT_TRUE(klSesClearErrorCodes(b, &c2, &r2)); // another session: no wait
    });
    other.join();
    klSesUnlockSession(&hold, "test");
    EXPECT_EQ(0, record(a)->pLock->count);
    klSesDelete(&a, &cc, &rr);
    klSesDelete(&b, &cc, &rr);
}

} // namespace
