// Eight threads on one session and on eight sessions, sends and receives mixed with property
// calls: every message arrives once and no lock stays held.
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "api2_fixture.h"

using namespace apitest;

namespace {

// Runs eight workers that each send 25 distinct texts through one service point and try one
// receive after every send, then empties the queue and counts. Texts taken by the workers and by
// the final drain go through note() into one map, so it does not matter who got them. The drain
// must follow the joins, because it treats the first failed receive as the end. The two tests
// differ in whether the workers' objects share a session or have one each.
constexpr int kThreads = 8, kPerThread = 25;

class ApiThreads : public Api2Test {
  protected:
    // Guards arrived, which the workers fill at the same time through note().
    std::mutex mu;
    std::map<std::string, int> arrived;

    void note(const std::string& s) {
        std::lock_guard<std::mutex> g(mu);
        arrived[s]++;
    }
    // One worker's objects, in the given session.
    struct Objects {
        KLHSRV snd, rcv;
        KLHMSG msg, in;
        KLHPOL noWait;
    };
    static Objects make(KLHSES s, int i) {
        std::string n = std::to_string(i);
        return {klSesCreateSender(s, (char*)"SP.Q1", nullptr, nullptr),
                klSesCreateReceiver(s, (char*)"SP.Q1", nullptr, nullptr),
                klSesCreateMessage(s, (char*)("OUT" + n).c_str(), nullptr, nullptr),
                klSesCreateMessage(s, (char*)("IN" + n).c_str(), nullptr, nullptr),
                klSesCreatePolicy(s, (char*)"POL.NOWAIT", nullptr, nullptr)};
    }
    // Runs on a worker thread, so it keeps its codes in a local c1 and leaves the fixture's shared
    // c alone. Worker 3 in round 17 sends "t3-17", which makes every text unique.
    void work(const Objects& o, int i) {
        for (int k = 0; k < kPerThread; k++) {
            std::string d = "t" + std::to_string(i) + "-" + std::to_string(k);
            klMsgReset(o.msg, 0, nullptr, nullptr);
            klMsgSetCorrelId(o.msg, 3, (unsigned char*)"abc", nullptr, nullptr);
            Codes c1;
            EXPECT_EQ(1, klSndSend(o.snd, 0, 0, 0, (KLLONG)d.size(), (unsigned char*)d.data(),
                                   o.msg, &c1.cc, &c1.rr))
                << c1;
            KLLONG len = 0;
            char q[64];
            klMsgGetDataLength(o.msg, &len, nullptr, nullptr);
            klRcvGetQueueName(o.rcv, sizeof q, &len, q, nullptr, nullptr);
            // A miss is no failure: another worker may have taken the message, and whatever stays
            // queued is left to drainAndCheck().
            if (klRcvReceive(o.rcv, o.noWait, 0, 0, nullptr, nullptr, o.in, 0, nullptr, nullptr))
                note(msgData(o.in));
        }
    }
    void drainAndCheck(KLHSRV rcv, KLHMSG in) {
        while (klRcvReceive(rcv, wait, 0, 0, nullptr, nullptr, in, 0, &c.cc, &c.rr))
            note(msgData(in));
        // The loop must have ended with this reason; another one would mean that the receive
        // failed for a different cause.
        EXPECT_EQ(C(2, 35), c);
        // 8 * 25 = 200 different texts show that none was lost, and a count of 1 for each that
        // none came twice.
        EXPECT_EQ((size_t)(kThreads * kPerThread), arrived.size());
        for (const auto& a : arrived) EXPECT_EQ(1, a.second) << a.first;
    }
    // A call from a fresh thread on the session's objects still gets through.
    static void expectFree(KLHMSG m) {
        auto f = std::async(std::launch::async, [m] {
            KLLONG len = 0;
            return klMsgGetDataLength(m, &len, nullptr, nullptr);
        });
        ASSERT_EQ(std::future_status::ready, f.wait_for(std::chrono::seconds(10)));
        EXPECT_EQ(1, f.get());
    }
};

TEST_F(ApiThreads, EightThreadsOneSession) {
    std::vector<Objects> objs;
    // All objects exist before the first thread starts, since the workers hold references into the
    // vector and a later push_back could move its elements.
    for (int i = 0; i < kThreads; i++) objs.push_back(make(ses, i));
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; i++) ts.emplace_back([&, i] { work(objs[i], i); });
    for (auto& t : ts) t.join();
    expectFree(objs[0].msg);
    drainAndCheck(objs[0].rcv, objs[0].in);
}

TEST_F(ApiThreads, EightThreadsEightSessions) {
    std::vector<KLHSES> sessions;
    std::vector<Objects> objs;
    for (int i = 0; i < kThreads; i++) {
        sessions.push_back(openSession(("T" + std::to_string(i)).c_str()));
        objs.push_back(make(sessions.back(), i));
    }
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; i++) ts.emplace_back([&, i] { work(objs[i], i); });
    for (auto& t : ts) t.join();
    for (const auto& o : objs) expectFree(o.msg);
    drainAndCheck(receiver("SP.Q1"), message("DRAIN"));
    for (auto& s : sessions) klSesDelete(&s, nullptr, nullptr);
}

} // namespace
