// Recursive locks: counting, ownership, the traced forms of the global lock and the report of
// a release from a thread that does not hold the lock.
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "testutil.h"

using namespace kltest;

TEST(Lock, RecursiveHoldsEnterTheMutexOnce) {
    klLock l;
    klLockInit(&l, 1, KL_RANK_GLOBAL, "a test lock");
    for (int i = 1; i <= 3; i++) {
        klLockAcquire(&l);
        EXPECT_EQ(i, l.count);
        EXPECT_EQ(klPcThreadId(), l.owner);
    }
    // The mutex is entered once: another thread cannot take it until the third release.
    std::atomic<bool> taken{false};
    std::thread other([&] {
        klLockAcquire(&l);
        taken = true;
        klLockRelease(&l, "other");
    });
    for (int i = 3; i >= 1; i--) {
        klPcSleep(20);
        EXPECT_FALSE(taken);
        klLockRelease(&l, "test");
        if (i > 1) {
            EXPECT_EQ(i - 1, l.count); // still held: only this thread writes it
        }
    }
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(0, l.count);
    EXPECT_EQ(0u, l.owner);
}

// Waits (the limit only ends a hang) until a thread is in line for the lock.
static bool someoneInLine(klLock& l) {
    for (int64_t end = klPcMonotonicMs() + 60000;
         !(__atomic_load_n(&l.bits, __ATOMIC_SEQ_CST) & KL_LOCK_LINE) && klPcMonotonicMs() < end;)
        klPcYield();
    return __atomic_load_n(&l.bits, __ATOMIC_SEQ_CST) & KL_LOCK_LINE;
}

// A session's lock goes to a thread that has been first in line for a while: a holder that lets
// it go and asks again, or only tries, comes after it. (A receive holds its session's lock
// through its wait; with a plain mutex, a receiving thread back for its next receive took the
// lock again and again before a waiting sender ran.)
TEST(Lock, SessionLockGoesToTheThreadThatWaited) {
    for (bool tryOnly : {false, true}) {
        SCOPED_TRACE(tryOnly ? "try again" : "ask again");
        klLock l;
        klLockInit(&l, 1, KL_RANK_SESSION, "a test lock");
        klLockAcquire(&l);
        std::atomic<int> order{0};
        int waiterWent = 0;
        std::thread waiter([&] {
            klLockAcquire(&l);
            waiterWent = ++order;
            klLockRelease(&l, "waiter");
        });
        ASSERT_TRUE(someoneInLine(l));
        klPcSleep(5); // first in line for longer than the lock lets it wait
        klLockRelease(&l, "test");
        if (tryOnly) {
            // taken only once the waiter has been and gone
            if (klLockTryAcquire(&l)) {
                EXPECT_EQ(1, order.load());
                klLockRelease(&l, "test");
            }
            waiter.join();
            EXPECT_EQ(1, waiterWent);
        } else {
            klLockAcquire(&l);
            int mine = ++order;
            klLockRelease(&l, "test");
            waiter.join();
            EXPECT_EQ(1, waiterWent);
            EXPECT_EQ(2, mine);
        }
        EXPECT_EQ(0, l.count);
        EXPECT_EQ(0u, l.bits);
    }
}

// The shape of a receive loop beside a sender on one session: one thread holds the lock for a
// long wait at a time and asks again at once; another takes it for short calls. Each short call
// gets the lock at the end of the hold it queued behind, however often the long holder asks
// again (the bound leaves one more for a call held up between its look at the count and its
// asking).
TEST(Lock, SessionLockHeldInLongWaitsLetsAShortCallInAfterEach) {
    klLock l;
    klLockInit(&l, 1, KL_RANK_SESSION, "a test lock");
    std::atomic<int> holds{0};
    std::atomic<bool> done{false};
    std::thread receiver([&] {
        while (!done) {
            klLockAcquire(&l);
            holds++;
            klPcSleep(20);
            klLockRelease(&l, "receiver");
        }
    });
    while (holds == 0) klPcYield();
    for (int call = 0; call < 8; call++) {
        int before = holds;
        klLockAcquire(&l);
        int during = holds;
        klLockRelease(&l, "sender");
        EXPECT_LE(during - before, 2) << "call " << call;
    }
    done = true;
    receiver.join();
    EXPECT_EQ(0u, l.bits);
}

// A call that comes in line just before a long hold ends (a send asked just before a receive's
// wait runs out) is handed the lock at that release, though it has been in line only a moment:
// the holder, asking again at once, comes after it and does not hold the lock through another
// long wait first.
TEST(Lock, SessionLockAfterALongHoldGoesToAThreadJustInLine) {
    klLock l;
    klLockInit(&l, 1, KL_RANK_SESSION, "a test lock");
    std::atomic<int> order{0};
    int waiterWent = 0, secondHoldEnded = 0;
    klLockAcquire(&l);
    klPcSleep(150); // a long hold, then a thread asks just before it ends
    std::thread waiter([&] {
        klLockAcquire(&l);
        waiterWent = ++order;
        klLockRelease(&l, "waiter");
    });
    ASSERT_TRUE(someoneInLine(l));
    klLockRelease(&l, "test");
    klLockAcquire(&l);
    klPcSleep(150);
    secondHoldEnded = ++order;
    klLockRelease(&l, "test");
    waiter.join();
    EXPECT_EQ(1, waiterWent);
    EXPECT_EQ(2, secondHoldEnded);
    EXPECT_EQ(0u, l.bits);
}

// Threads that take the lock, nested or only trying, all at once: the holds never overlap, and
// every thread in line is let in.
TEST(Lock, SessionLockKeepsItsHoldersApartUnderLoad) {
    klLock l;
    klLockInit(&l, 1, KL_RANK_SESSION, "a test lock");
    const int threads = 6, rounds = 20000;
    long total = 0;
    int inside = 0;
    std::atomic<int> overlaps{0};
    std::vector<std::thread> all;
    for (int t = 0; t < threads; t++)
        all.emplace_back([&, t] {
            for (int i = 0; i < rounds; i++) {
                bool tried = (i + t) % 7 == 0;
                if (tried) {
                    if (!klLockTryAcquire(&l)) {
                        i--;
                        continue;
                    }
                } else {
                    klLockAcquire(&l);
                }
                if (i % 5 == 0) klLockAcquire(&l); // nested
                if (++inside != 1) overlaps++;
                total++;
                inside--;
                if (i % 5 == 0) klLockRelease(&l, "nested");
                klLockRelease(&l, "worker");
            }
        });
    for (auto& th : all) th.join();
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ((long)threads * rounds, total);
    EXPECT_EQ(0, l.count);
    EXPECT_EQ(0u, l.bits);
    EXPECT_EQ(nullptr, l.first);
}

TEST(Lock, InitialisedRecordIsFree) {
    klLock l;
    std::memset(&l, 0x5A, sizeof l);
    klLockInit(&l, 0, KL_RANK_SESSION, "a test lock");
    EXPECT_EQ(0, l.state);
    EXPECT_EQ(0, l.count);
    EXPECT_EQ(0, l.generation);
    EXPECT_EQ(0u, l.owner);
    EXPECT_EQ(nullptr, l.next);
    EXPECT_EQ(0u, l.bits);
    EXPECT_EQ(nullptr, l.first);
    EXPECT_EQ(nullptr, l.last);
}

TEST(Lock, GlobalLockIsTracedWithItsCount) {
    std::string dir = scratchDir();
    startTracing(dir);
    klLockGlobal();
    klLockGlobal();
    klUnlockGlobal("test");
    klUnlockGlobal("test");
    EXPECT_EQ(0, xhvCB->globalLock.count);
    std::string t = readFile(traceFileName(dir));
    std::string p = "   !(" + number5(klThreadNumber()) + ") ";
    size_t a = t.find(p + "klLOCK_GLOBAL() 0\n");
    size_t b = t.find(p + "klLOCK_GLOBAL() 1\n");
    size_t c = t.find(p + "klUNLOCK_GLOBAL() 1\n");
    size_t d = t.find(p + "klUNLOCK_GLOBAL() 0\n");
    ASSERT_NE(std::string::npos, a);
    EXPECT_TRUE(a < b && b < c && c < d && d != std::string::npos) << t;
}

TEST(Lock, GlobalLockWithoutControlBlockDoesNothing) {
    ASSERT_EQ(nullptr, xhvCB);
    klLockGlobal();
    klUnlockGlobal("test");
}

TEST(Lock, ReleaseFromWrongThreadLeavesLockHeldAndReports) {
    std::string dir = scratchDir();
    startTracing(dir);
    xhvtr_entry("klTzOuter", 9);
    xhvtr_entry("klTzInner", 9);
    klLockGlobal();
    int32_t owner = klThreadNumber();
    int32_t other = 0;
    std::thread t([&] {
        other = klThreadNumber();
        xhvtr_entry("klTzIntruder", 12);
        klUnlockGlobal("klTzIntruder");
    });
    t.join();
    // Still held by this thread, once.
    EXPECT_EQ(1, xhvCB->globalLock.count);
    EXPECT_EQ(klPcThreadId(), xhvCB->globalLock.owner);
    klUnlockGlobal("test");
    EXPECT_EQ(0, xhvCB->globalLock.count);

    std::string trace = readFile(traceFileName(dir));
    char expect[160];
    std::snprintf(expect, sizeof expect, "   !(%5.5d) klUNLOCK(%p) 1 tid(%d) from wrong tid(%d)\n",
                  other, (void*)&xhvCB->globalLock, owner, other);
    EXPECT_NE(std::string::npos, trace.find(expect)) << expect << "\n" << trace;

    std::string report = readFile(reportFileName(dir));
    auto has = [&](const std::string& s) { return report.find(s) != std::string::npos; };
    EXPECT_TRUE(has("| Function Name     :- klTzIntruder "));
    EXPECT_TRUE(has("| Probe Id          :- KLT1 "));
    EXPECT_TRUE(has("| Major Errorcode   :- (" + std::to_string(owner) + ")"));
    EXPECT_TRUE(has("| Minor Errorcode   :- (" + std::to_string(other) + ")"));
    EXPECT_TRUE(has("| Comment1          :- klUNLOCK used from wrong thread "));
    EXPECT_TRUE(has("| Thread Id         :- " + number5(other) + " "));
    // The reporting thread's own stack, and the ring with every thread's entries.
    EXPECT_TRUE(has("  Stored Function Stack\n  =====================\n\nklTzIntruder\n\n"));
    EXPECT_TRUE(has("(" + number5(owner) + ") --> klTzOuter\n"));
    EXPECT_TRUE(has("(" + number5(owner) + ") --> klTzInner\n"));
    EXPECT_TRUE(has("(" + number5(other) + ") --> klTzIntruder\n"));
}

TEST(Lock, ReleaseOfAFreeLockIsReportedAndChangesNothing) {
    std::string dir = scratchDir();
    startTracing(dir);
    klLock l;
    klLockInit(&l, 1, KL_RANK_GLOBAL, "a test lock");
    klLockRelease(&l, "klTzFreeRelease");
    EXPECT_EQ(0, l.count);
    EXPECT_EQ(0u, l.owner);
    std::string report = readFile(reportFileName(dir));
    EXPECT_NE(std::string::npos, report.find("| Function Name     :- klTzFreeRelease "));
    EXPECT_NE(std::string::npos, report.find("| Major Errorcode   :- 0 "));
    // The lock still works.
    klLockAcquire(&l);
    klLockRelease(&l, "test");
    EXPECT_EQ(0, l.count);
}

// The order check of the builds with lock checks (Debug and the sanitizer builds): a lock of
// a lower rank taken while one of a higher rank is held aborts, naming both; so does a second
// lock of one rank, but for a session's while a policy handler runs, and a handler run while
// a lock ranked after a session's is held; and a function that relies on a lock its caller
// holds aborts without it. A fork's locks are noted rather than acquired: it takes every
// index table's at once, in the order of the ranks, and the binding library's locks last; a
// connect's wait for the binding's fork hand-over counts as a lock of the connection-handle
// table's rank.
TEST(LockOrder, WrongOrdersAbortNamingBothLocks) {
#ifndef KL_LOCK_CHECKS
    GTEST_SKIP() << "this build has no lock checks";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    enum How { Acquire, Note, NoteMany }; // how the second is taken
    struct Case {
        const char* name;
        int32_t first, second; // ranks taken in this order
        bool handler;          // the second taken while a policy handler runs
        const char* abort;     // what the check says, or nullptr: no abort
        How how = Acquire;
    };
    const Case cases[] = {
        {"session then global", KL_RANK_SESSION, KL_RANK_GLOBAL, false, nullptr},
        {"a directory's lock then global", KL_RANK_DIRECTORY, KL_RANK_GLOBAL, false, nullptr},
        {"global then a directory's lock", KL_RANK_GLOBAL, KL_RANK_DIRECTORY, false,
         "taking B \\(rank 2\\) while holding A \\(rank 5\\)"},
        {"table then trace", KL_RANK_TABLE, KL_RANK_TRACE, false, nullptr},
        {"global then session", KL_RANK_GLOBAL, KL_RANK_SESSION, false,
         "taking B \\(rank 1\\) while holding A \\(rank 5\\)"},
        {"trace then table", KL_RANK_TRACE, KL_RANK_TABLE, false,
         "taking B \\(rank 6\\) while holding A \\(rank 7\\)"},
        {"two sessions", KL_RANK_SESSION, KL_RANK_SESSION, false, "taking B \\(rank 1\\)"},
        {"two sessions in a handler", KL_RANK_SESSION, KL_RANK_SESSION, true, nullptr},
        {"a handler under the connection table's", KL_RANK_CONNECT, KL_RANK_SESSION, true,
         "a policy handler runs while A \\(rank 3\\) is held"},
        {"two tables", KL_RANK_TABLE, KL_RANK_TABLE, false, "taking B \\(rank 6\\)"},
        {"a fork's tables", KL_RANK_TABLE, KL_RANK_TABLE, false, nullptr, NoteMany},
        {"a fork's binding after the report", KL_RANK_REPORT, KL_RANK_BINDING, false, nullptr,
         Note},
        {"a fork's table after the trace", KL_RANK_TRACE, KL_RANK_TABLE, false,
         "taking B \\(rank 6\\) while holding A \\(rank 7\\)", NoteMany},
        {"the library's locks after the binding's", KL_RANK_BINDING, KL_RANK_CONNECT, false,
         "taking B \\(rank 3\\) while holding A \\(rank 9\\)", NoteMany},
        {"the hand-over wait under the connection table's lock", KL_RANK_CONNECT, KL_RANK_CONNECT,
         false, "taking B \\(rank 3\\) while holding A \\(rank 3\\)", Note},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        klLock a, b;
        klLockInit(&a, 1, k.first, "A");
        klLockInit(&b, 1, k.second, "B");
        auto takeBoth = [&] {
            klLockAcquire(&a);
            if (k.handler) klLockEnterUserCode();
            if (k.how == Acquire) klLockAcquire(&b);
            if (k.how != Acquire) klLockNoteTaken(&b, k.how == NoteMany);
            if (k.how == Acquire) klLockRelease(&b, "test");
            if (k.how != Acquire) klLockNoteGiven(&b);
            if (k.handler) klLockLeaveUserCode();
            klLockRelease(&a, "test");
        };
        if (k.abort == nullptr) {
            takeBoth();
            EXPECT_EQ(0, a.count);
            EXPECT_EQ(0, b.count);
        } else {
            EXPECT_DEATH(takeBoth(), std::string("klt: lock order: ") + k.abort);
        }
    }
    // Taken again by its holder, a lock is not checked once more.
    klLock g;
    klLockInit(&g, 1, KL_RANK_GLOBAL, "G");
    klLock t;
    klLockInit(&t, 1, KL_RANK_TRACE, "T");
    klLockAcquire(&g);
    klLockAcquire(&t);
    klLockAcquire(&g);
    klLockRelease(&g, "test");
    klLockRelease(&t, "test");
    klLockRelease(&g, "test");
    // A held assertion.
    EXPECT_DEATH(KL_ASSERT_HELD(&g, "klTzNeedsG"), "klt: klTzNeedsG runs without holding G");
    klLockAcquire(&g);
    KL_ASSERT_HELD(&g, "klTzNeedsG");
    klLockRelease(&g, "test");
    // The way into other libraries, which a fork closes before it takes any lock, is not
    // taken holding one that the fork takes.
    klLock c;
    klLockInit(&c, 1, KL_RANK_CONNECT, "C");
    klLockAcquire(&c);
    EXPECT_DEATH(klForkOutsideEnter(),
                 "klt: lock order: taking the work in other libraries "
                 "\\(rank 3\\) while holding C \\(rank 3\\)");
    klLockRelease(&c, "test");
    klForkOutsideLeave(klForkOutsideEnter());
#endif
}
