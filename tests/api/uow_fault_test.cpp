// Sessions and units of work when the disk under the store is full (the stand-in's fault
// control fails every write that would make a file of the store longer): a session's open
// fails, as the queue manager records every connection in the store; a back-out that fails
// leaves its unit to be backed out, so that no later call commits it; a commit that fails
// leaves its unit open and everything committed before it in place. A back-out that a policy
// handler fails is no different: whichever part failed it, no later commit, close or delete
// commits its unit, whatever the handlers of the disconnect do.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "api_fixture.h"

using namespace apitest;

namespace {

// A sender on SND.Q1 that puts under syncpoint, and what a consumer on another session gets.
class ApiUnitTest : public ApiTest {
  protected:
    KLHSRV snd = 0;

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
};

class ApiFullDisk : public ApiUnitTest {
  protected:
    void SetUp() override {
        ApiUnitTest::SetUp();
        session();
    }
    void TearDown() override {
        hvqmCtlStoreFault(0, 0, 0);
        ApiUnitTest::TearDown();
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
    KLHSRV rcv = 0;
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

// POL.UOW runs PH.UOW at the back-out, the commit and around their queue calls. A message is
// put in the unit; the handler answers at one back-out point; then the unit ends by a commit,
// the session's close or its delete.
class ApiUowHandler : public ApiUnitTest {
  protected:
    KLHPOL uow = 0;

    void SetUp() override {
        prepare(false);
        start();
    }
    void start() {
        ses = newSession("UOW", "api/groups.xml");
        openSession();
        snd = sender("SND.Q1");
        uow = policy("POL.UOW");
    }
    void answer(int index, const PhtPoint& b) {
        pht.fn<decltype(&phtCtlPoint)>("phtCtlPoint")("PH.UOW", index, &b);
    }
};

// A warning stands as the back-out's (1, 153), and a failure after the queue call fails the
// call once the unit was backed out. A failure before it, or a skipped queue call that the
// handler answers with a failure, leaves the unit to be backed out: a commit then backs it
// out and says so (1, 111), and a close or delete backs it out too. A skip keeps the unit
// open with its work, for a later commit, close or delete to commit.
TEST_F(ApiUowHandler, BackOutThatAHandlerFailsIsNeverCommitted) {
    enum Outcome { kBackedOut, kMarked, kOpen };
    PhtPoint warn{}, fail{}, skip{}, skipFailed{};
    warn.cc = 1, warn.reason = 7;
    fail.cc = 2, fail.reason = 7;
    skip.suppress = 1;
    skipFailed.suppress = 1, skipFailed.setCall = 1;
    skipFailed.callCc = 2, skipFailed.callReason = 2195;
    const int pre = KLIP_INDEX(KLIP_PRE_HVBACK), post = KLIP_INDEX(KLIP_POST_HVBACK);
    struct Case {
        const char* what;
        int index;
        PhtPoint b;
        Codes rollback;
        Outcome outcome;
    } cases[] = {
        {"warning at the back-out", KLIP_ROLLBACK, warn, C(1, 153), kBackedOut},
        {"failure at the back-out", KLIP_ROLLBACK, fail, C(2, 1), kMarked},
        {"back-out skipped", KLIP_ROLLBACK, skip, C(0, 0), kOpen},
        {"warning before the queue call", pre, warn, C(1, 153), kBackedOut},
        {"failure before the queue call", pre, fail, C(2, 1), kMarked},
        {"queue call skipped", pre, skip, C(0, 0), kOpen},
        {"queue call skipped, answered 2/2195", pre, skipFailed, C(2, 49), kMarked},
        {"failure after the queue call", post, fail, C(2, 1), kBackedOut},
    };
    const char* const enders[] = {"commit", "close", "delete"};
    for (const Case& k : cases) {
        for (int e = 0; e < 3; e++) {
            SCOPED_TRACE(std::string(k.what) + ", then " + enders[e]);
            put("in the unit");
            answer(k.index, k.b);
            Codes c;
            klSesRollback(ses, uow, &c.cc, &c.rr);
            answer(k.index, PhtPoint{});
            EXPECT_EQ(k.rollback, c);
            if (e == 0) {
                klSesCommit(ses, 0, &c.cc, &c.rr);
                EXPECT_EQ(k.outcome == kMarked ? C(1, 111) : C(0, 0), c);
            } else {
                EXPECT_EQ(
                    1, e == 1 ? klSesClose(ses, 0, &c.cc, &c.rr) : klSesDelete(&ses, &c.cc, &c.rr))
                    << c;
            }
            std::vector<std::string> expected;
            if (k.outcome == kOpen) expected = {"in the unit"};
            EXPECT_EQ(expected, consumed());
            if (e == 1) openSession();
            if (e == 2) start();
            // the next unit starts afresh
            put("next");
            EXPECT_EQ(1, klSesCommit(ses, 0, &c.cc, &c.rr));
            EXPECT_EQ(C(0, 0), c);
            EXPECT_EQ(std::vector<std::string>{"next"}, consumed());
        }
    }
}

// A session opened under POL.PTS, whose handler PH.PTS serves the point before the disconnect
// (among others). The unit of work holds a message; its back-out fails (the queue manager
// answers 2/2009); then the session is closed or deleted under POL.PTS.
class ApiUowDisconnect : public ApiUnitTest {
  protected:
    KLHPOL pts = 0;
    KLHSES other = 0;
    std::function<void()> atDisconnect;

    void SetUp() override { prepare(false); }
    void TearDown() override {
        if (other != 0) klSesDelete(&other, nullptr, nullptr);
        ApiUnitTest::TearDown();
    }
    void start() {
        ses = newSession("DISC", "api/points.xml");
        pts = policy("POL.PTS");
        openSession(pts);
        snd = sender("SND.Q1");
    }
    void openOther() {
        other = newSession("OTHER", "api/points.xml");
        Codes c;
        ASSERT_EQ(1, klSesOpen(other, 0, &c.cc, &c.rr)) << c;
    }
    // What PH.PTS answers before the disconnect, and what it does then (atDisconnect).
    void beforeDisconnect(const PhtPoint& b) {
        const int index = KLIP_INDEX(KLIP_PRE_HVDISC);
        pht.fn<decltype(&phtCtlPoint)>("phtCtlPoint")("PH.PTS", index, &b);
        pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.PTS", index,
                                                            atDisconnect ? run : nullptr, this);
    }
    static void run(void* self) {
        auto f = static_cast<ApiUowDisconnect*>(self)->atDisconnect;
        if (f) f();
    }
    static int32_t onQueue(bool all) {
        int32_t total = -1, available = -1;
        hvqmCtlQueueDepth(kQmgr, "Q.API.1", &total, &available);
        return all ? total : available;
    }
};

// The back-out the close makes before its disconnect fails too: the close fails with its code
// (2/49; a delete warns, 1/72) and the unit stays marked, with the connection, for the next
// try: the next connect backs it out before its own, so the same session opened again finds
// nothing of it to commit (0/0). Otherwise the unit is backed out before the
// disconnect's handlers run, whatever they do: fail it (2/1), skip it, or open another session
// of the thread, which takes the connection over with an empty unit. With that session open
// before, the close leaves the unit to it, marked: its commit backs it out (1/111).
TEST_F(ApiUowDisconnect, UnitWhoseBackOutFailedIsNeverCommitted) {
    enum Then { kBackOutFailsAgain, kHandlerFails, kHandlerSkips, kHandlerOpens, kOpenBefore };
    struct Case {
        const char* what;
        Then then;
        Codes closed, deleted, otherCommits;
    } cases[] = {
        {"the close's back-out fails again", kBackOutFailsAgain, C(2, 49), C(1, 72), {}},
        {"a handler fails the disconnect", kHandlerFails, C(2, 1), C(1, 72), {}},
        {"a handler skips the disconnect", kHandlerSkips, C(0, 0), C(0, 0), {}},
        {"a handler opens another session", kHandlerOpens, C(0, 0), C(0, 0), C(0, 0)},
        {"another session open before", kOpenBefore, C(0, 0), C(0, 0), C(1, 111)},
    };
    PhtPoint fail{}, skip{}, none{};
    fail.result = skip.result = none.result = 1;
    fail.cc = 2, fail.reason = 7;
    skip.suppress = 1;
    for (const Case& k : cases) {
        for (bool del : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (del ? ", delete" : ", close"));
            if (ses != 0) klSesDelete(&ses, nullptr, nullptr);
            ASSERT_EQ(0, hvqmCtlEmptyStore());
            prepare(false);
            start();
            put("m1");
            Codes c;
            ASSERT_EQ(0, hvqmCtlInjectNext("HVBACK", 1, 2, 2009));
            EXPECT_EQ(0, klSesRollback(ses, 0, &c.cc, &c.rr));
            EXPECT_EQ(C(2, 49), c);
            if (k.then == kOpenBefore) openOther();
            if (k.then == kBackOutFailsAgain) {
                ASSERT_EQ(0, hvqmCtlInjectNext("HVBACK", 100, 2, 2009));
            }
            atDisconnect = nullptr;
            if (k.then == kHandlerOpens) atDisconnect = [this] { openOther(); };
            beforeDisconnect(k.then == kHandlerFails   ? fail
                             : k.then == kHandlerSkips ? skip
                                                       : none);
            if (del)
                klSesDelete(&ses, &c.cc, &c.rr);
            else
                klSesClose(ses, pts, &c.cc, &c.rr);
            EXPECT_EQ(del ? k.deleted : k.closed, c);
            atDisconnect = nullptr;
            beforeDisconnect(none);
            ASSERT_EQ(0, hvqmCtlInjectClear());
            EXPECT_EQ(0, onQueue(false));
            if (other != 0) {
                klSesCommit(other, 0, &c.cc, &c.rr);
                EXPECT_EQ(k.otherCommits, c);
                klSesDelete(&other, nullptr, nullptr);
            }
            if (k.then == kBackOutFailsAgain && !del) {
                openSession(pts);
                klSesCommit(ses, 0, &c.cc, &c.rr);
                EXPECT_EQ(C(0, 0), c);
            }
            // a consumer's connect backs out a unit still left marked: nothing of the unit was
            // ever committed
            EXPECT_EQ(std::vector<std::string>{}, consumed());
            EXPECT_EQ(0, onQueue(true));
        }
    }
}

// A thread that runs the calls it is given one at a time, each to its end, until it stops.
class Worker {
  public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() { stop(); }
    void run(std::function<void()> f) {
        std::packaged_task<void()> task(std::move(f));
        std::future<void> done = task.get_future();
        {
            std::lock_guard<std::mutex> lk(mu_);
            tasks_.push_back(std::move(task));
        }
        cv_.notify_one();
        done.get();
    }
    // Returns once the thread has ended, its thread-end work done.
    void stop() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            stopping_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

  private:
    void loop() {
        for (;;) {
            std::packaged_task<void()> task;
            {
                std::unique_lock<std::mutex> lk(mu_);
                cv_.wait(lk, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// Session A on a worker thread takes M1 under syncpoint; its back-out fails, and so does the
// one its close makes (2/49): the unit stays marked, with a connection that no session holds
// any more. Whoever comes next releases it, on any thread: M1 is available again at once,
// never committed, and a consumer receives it once, as a message backed out (1/64).
class ApiKeptUnit : public ApiUowDisconnect {
  protected:
    static Codes open(KLHSES s) {
        Codes c;
        klSesOpen(s, 0, &c.cc, &c.rr);
        return c;
    }
    // Every message on SND.Q1 now, each as "<text> <cc>/<reason>", taken by a receive on the
    // session under the policy until one fails (its codes ending the list when not 2/35).
    static std::vector<std::string> receive(KLHSES s, KLHPOL pol, size_t most) {
        Codes c;
        KLHSRV r = klSesCreateReceiver(s, (char*)"SND.Q1", &c.cc, &c.rr);
        std::vector<std::string> got;
        unsigned char buf[64];
        KLLONG len = 0;
        while (got.size() < most) {
            if (!klRcvReceive(r, pol, 0, sizeof buf, &len, buf, 0, 0, &c.cc, &c.rr)) {
                if (!(c == C(2, 35)))
                    got.push_back("failed " + std::to_string(c.cc) + "/" + std::to_string(c.rr));
                break;
            }
            got.push_back(std::string((const char*)buf, (size_t)len) + " " + std::to_string(c.cc) +
                          "/" + std::to_string(c.rr));
        }
        klSesDeleteReceiver(s, &r, nullptr, nullptr);
        return got;
    }
    // What a consumer of its own on this thread receives, outside syncpoint, without waiting.
    std::vector<std::string> consume() {
        KLHSES s = newSession("CONSUMER");
        Codes c;
        KLHPOL noWait = klSesCreatePolicy(s, (char*)"NO.WAIT", &c.cc, &c.rr);
        klPolSetWaitTime(noWait, 0, &c.cc, &c.rr);
        EXPECT_EQ(C(0, 0), open(s));
        std::vector<std::string> got = receive(s, noWait, 10);
        klSesDelete(&s, nullptr, nullptr);
        return got;
    }
};

TEST_F(ApiKeptUnit, UnitWhoseCloseFailedIsReleasedByWhoeverComesNext) {
    enum Next { kSameSession, kSameThread, kOtherThread, kThreadEnds, kDeleted };
    const struct Case {
        const char* what;
        Next next;
    } cases[] = {
        {"the same session opened again on its thread", kSameSession},
        {"another session opened on its thread", kSameThread},
        {"the same session opened, committed and closed on another thread", kOtherThread},
        {"its thread ends", kThreadEnds},
        {"the session deleted on another thread", kDeleted},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(0, hvqmCtlEmptyStore());
        prepare(false);
        {
            KLHSES feeder = newSession("FEEDER");
            Codes c;
            EXPECT_EQ(C(0, 0), open(feeder));
            KLHSRV snd = klSesCreateSender(feeder, (char*)"SND.Q1", &c.cc, &c.rr);
            EXPECT_EQ(1, klSndSend(snd, 0, 0, 0, 2, (const unsigned char*)"M1", 0, &c.cc, &c.rr))
                << c;
            klSesDelete(&feeder, nullptr, nullptr);
        }
        ASSERT_EQ(1, onQueue(false));
        auto worker = std::make_unique<Worker>();
        KLHSES a = 0, b = 0;
        worker->run([&] {
            a = newSession("A");
            ASSERT_EQ(C(0, 0), open(a));
            EXPECT_EQ(std::vector<std::string>{"M1 0/0"}, receive(a, KLH_SYNCPOINT_POLICY, 1));
            ASSERT_EQ(0, hvqmCtlInjectNext("HVBACK", 100, 2, 2009));
            Codes c;
            EXPECT_EQ(0, klSesRollback(a, 0, &c.cc, &c.rr));
            EXPECT_EQ(C(2, 49), c);
            EXPECT_EQ(0, klSesClose(a, 0, &c.cc, &c.rr));
            EXPECT_EQ(C(2, 49), c);
            ASSERT_EQ(0, hvqmCtlInjectClear());
        });
        EXPECT_EQ(1, onQueue(true));
        EXPECT_EQ(0, onQueue(false)) << "held by the marked unit";
        Codes c;
        switch (k.next) {
            case kSameSession: worker->run([&] { EXPECT_EQ(C(0, 0), open(a)); }); break;
            case kSameThread:
                worker->run([&] {
                    b = newSession("B");
                    EXPECT_EQ(C(0, 0), open(b));
                });
                break;
            case kOtherThread:
                EXPECT_EQ(C(0, 0), open(a));
                EXPECT_EQ(1, klSesCommit(a, 0, &c.cc, &c.rr)) << c;
                EXPECT_EQ(1, klSesClose(a, 0, &c.cc, &c.rr)) << c;
                break;
            case kThreadEnds: worker->stop(); break;
            case kDeleted: EXPECT_EQ(1, klSesDelete(&a, &c.cc, &c.rr)) << c; break;
        }
        // available again at once, and never committed: received once, as backed out
        EXPECT_EQ(1, onQueue(false));
        if (a != 0 && k.next == kSameSession) {
            worker->run([&] {
                Codes d;
                EXPECT_EQ(1, klSesCommit(a, 0, &d.cc, &d.rr)) << d;
                EXPECT_EQ(C(0, 0), d) << "nothing of the unit left to back out";
            });
        }
        EXPECT_EQ(std::vector<std::string>{"M1 1/64"}, consume());
        EXPECT_EQ(0, onQueue(true));
        if (b != 0) worker->run([&] { klSesDelete(&b, nullptr, nullptr); });
        if (a != 0) klSesDelete(&a, nullptr, nullptr);
        worker.reset();
        EXPECT_EQ(0, onQueue(true));
    }
}

} // namespace
