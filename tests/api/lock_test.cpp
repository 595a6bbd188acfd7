// The frame's locks, seen from the outside: a handler blocked inside an open holds its
// session's lock, so calls of that session wait while refused synonyms, handle 0, dead handles
// and other sessions go on; a handler's nested call re-enters; a session deleted while a
// thread waits for its lock sends that thread on under the global lock.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "api_exports.h"

using namespace apitest;
using namespace std::chrono_literals;

namespace {

// How long a call that nothing holds up may take to end, on a thread of its own: a guard only
// (a call that waits wrongly waits for the handler's release, which comes after). On a loaded
// machine under a sanitizer a thread's start and one call take up to a second.
constexpr auto kEnds = 30s;

class ApiLocks : public ApiTest {
  protected:
    KLHPOL handlers = 0;
    void SetUp() override {
        prepare(true);
        session();
        handlers = policy("POL.H");
        openSession(handlers); // the connection's close runs its handlers too
    }
    // Waits until a handler is blocked (a minute at most).
    bool handlerWaiting() {
        for (int i = 0; i < 6000 && pht.waiting() == 0; i++) std::this_thread::sleep_for(10ms);
        return pht.waiting() > 0;
    }
    // Blocks a handler at the sender-open point inside klSndOpen on another thread.
    std::future<Codes> blockedOpen(KLHSRV h) {
        pht.block(KLIP_SENDER_OPEN, 1);
        auto f = std::async(std::launch::async, [h, this] {
            Codes c;
            klSndOpen(h, handlers, &c.cc, &c.rr);
            return c;
        });
        EXPECT_TRUE(handlerWaiting());
        return f;
    }
    void release() {
        pht.block(KLIP_SENDER_OPEN, 0);
        pht.release();
    }
};

template <typename F>
auto onThread(F fn) {
    return std::async(std::launch::async, fn);
}

TEST_F(ApiLocks, WhileASessionIsLockedItsCallsWaitAndOthersGoOn) {
    KLHSRV a = sender("SND.Q1"), b = sender("SND.Q2");
    KLHSES other = newSession("OTHER");
    KLHSRV c = klSesCreateSender(other, (char*)"SND.Q1", nullptr, nullptr);
    auto open = blockedOpen(a);
    // Synonyms, handle 0 and dead handles take no lock of this session: they return at once.
    for (const Export& e : kExports) {
        for (int32_t h : {-5, -10, 0, -1}) {
            auto done = onThread([&e, h] { return callExport(e, h); });
            ASSERT_EQ(std::future_status::ready, done.wait_for(kEnds)) << e.name << " " << h;
            EXPECT_EQ(0, done.get().rc);
        }
    }
    // Another session's object goes on; one of the locked session waits for the release.
    auto sameSession = onThread([b] { return klSndClearErrorCodes(b, nullptr, nullptr); });
    auto otherSession = onThread([c] { return klSndClearErrorCodes(c, nullptr, nullptr); });
    ASSERT_EQ(std::future_status::ready, otherSession.wait_for(kEnds));
    EXPECT_EQ(1, otherSession.get());
    EXPECT_EQ(std::future_status::timeout, sameSession.wait_for(300ms));
    release();
    ASSERT_EQ(std::future_status::ready, sameSession.wait_for(kEnds));
    EXPECT_EQ(1, sameSession.get());
    EXPECT_EQ(C(0, 0), open.get());
    klSesDelete(&other, nullptr, nullptr);
}

// A handler that calls an export of its own session runs it on the thread that holds the
// lock: the call goes through, and the lock is free again once the outer call is done.
TEST_F(ApiLocks, HandlersNestedCallReentersTheLock) {
    KLHSRV h = sender("SND.Q1");
    struct Nested {
        KLHSRV h = 0;
        std::atomic<int> named{-1}, cleared{-1};
        char name[16] = {};
    } nested;
    nested.h = h;
    pht.callback(
        KLIP_SENDER_OPEN,
        [](void* arg) {
            auto* n = static_cast<Nested*>(arg);
            KLLONG len = 0;
            n->named = klSndGetName(n->h, sizeof n->name, &len, n->name, nullptr, nullptr);
            n->cleared = klSndClearErrorCodes(n->h, nullptr, nullptr);
        },
        &nested);
    Codes c;
    auto open = onThread([&] { return klSndOpen(h, handlers, &c.cc, &c.rr); });
    ASSERT_EQ(std::future_status::ready, open.wait_for(kEnds));
    EXPECT_EQ(1, open.get());
    pht.callback(KLIP_SENDER_OPEN, nullptr, nullptr);
    EXPECT_EQ(1, nested.named);
    EXPECT_STREQ("SND.Q1", nested.name);
    EXPECT_EQ(1, nested.cleared);
    auto after = onThread([h] { return klSndClearErrorCodes(h, nullptr, nullptr); });
    ASSERT_EQ(std::future_status::ready, after.wait_for(kEnds));
    EXPECT_EQ(1, after.get());
}

// The session is deleted (its close blocked in a handler first) while another thread waits
// for its lock: that thread finds the lock record handed back, goes on under the global lock
// and gets the handle error of the deleted object; no lock stays held.
TEST_F(ApiLocks, SessionDeletedWhileAThreadWaitsForItsLock) {
    KLHSRV h = sender("SND.Q1");
    pht.block(KLIP_CONNECTION_CLOSE, 1);
    KLHSES doomed = ses;
    auto deletion = onThread([&doomed] { return klSesDelete(&doomed, nullptr, nullptr); });
    ASSERT_TRUE(handlerWaiting());
    Codes waited;
    auto waiter =
        onThread([h, &waited] { return klSndClearErrorCodes(h, &waited.cc, &waited.rr); });
    EXPECT_EQ(std::future_status::timeout, waiter.wait_for(300ms));
    pht.block(KLIP_CONNECTION_CLOSE, 0);
    pht.release();
    ASSERT_EQ(std::future_status::ready, deletion.wait_for(kEnds));
    EXPECT_EQ(1, deletion.get());
    ses = 0;
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(kEnds));
    EXPECT_EQ(0, waiter.get());
    EXPECT_EQ(C(2, 12), waited);
    std::string t = trace();
    if (!t.empty()) { // empty: the process's trace belongs to an earlier test
        EXPECT_NE(std::string::npos, t.find("Lock ownerId changed or (unowned) ")) << t.size();
    }
    // Both locks are free: a new session (which may take the same lock record) and a call
    // under the global lock, each from another thread, go through at once.
    ses = newSession("AFTER");
    KLHSRV again = sender("SND.Q2");
    auto onNew = onThread([again] { return klSndClearErrorCodes(again, nullptr, nullptr); });
    auto onGlobal = onThread([] { return klSndClearErrorCodes(-1, nullptr, nullptr); });
    ASSERT_EQ(std::future_status::ready, onNew.wait_for(kEnds));
    ASSERT_EQ(std::future_status::ready, onGlobal.wait_for(kEnds));
    EXPECT_EQ(1, onNew.get());
    EXPECT_EQ(0, onGlobal.get());
}

} // namespace
