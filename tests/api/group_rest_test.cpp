// Several receivers of one process on a queue of simulated groups: what is left of a group
// whose first message went with a receiver that was closed is received, whatever another
// receiver of the process does meanwhile (waits in a receive, loops receives, sits in the
// middle of a group of its own), and a group a receiver is in is never split.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"

using namespace apitest;

namespace grouprest {

constexpr const char* kQueue = "Q.API.2"; // SND.Q2's
enum { kOutside = 0, kFirst = 3, kMiddle = 1, kLast = 5 };
using Strings = std::vector<std::string>;

// A receive as "<text>/<group status>", or its codes when it found nothing.
std::string receiveOn(KLHSRV rcv, KLHPOL pol, KLHMSG in) {
    Codes c;
    unsigned char buf[64];
    KLLONG len = 0;
    int ok = klRcvReceive(rcv, pol, 0, sizeof buf, &len, buf, in, 0, &c.cc, &c.rr);
    return receivedAs(in, ok, c, buf, len);
}

bool nothing(const std::string& got) {
    std::ostringstream none;
    none << C(2, 35);
    return got == none.str();
}

// A receiver with simulated groups in a session of its own, opened on a thread of its own (and
// so on a connection and unit of work of its own), that receives under a policy waiting
// `waitMs`: once, or until stop is set. What it receives goes to `got`.
struct Worker {
    KLHSES ses = 0;
    bool syncpoint = false;
    int waitMs = 0;
    const std::atomic<bool>* stop = nullptr; // nullptr: one receive
    Strings got;
    std::atomic<bool> waiting{false}; // in its receives
    std::thread thread;

    void run() {
        Codes c;
        EXPECT_EQ(1, klSesOpen(ses, 0, &c.cc, &c.rr)) << c;
        KLHSRV rcv = klSesCreateReceiver(ses, (char*)"SND.Q2", &c.cc, &c.rr);
        KLHPOL pol = klSesCreatePolicy(ses, (char*)"WAIT", &c.cc, &c.rr);
        KLHMSG in = klSesCreateMessage(ses, (char*)"IN", &c.cc, &c.rr);
        EXPECT_EQ(1, klxSrvSetIntProp(rcv, KLSRV_INT_SIMGRP, 1, &c.cc, &c.rr)) << c;
        EXPECT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_SYNCPOINT, syncpoint, &c.cc, &c.rr)) << c;
        EXPECT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_WAIT_WHOLE_GROUP, 0, &c.cc, &c.rr)) << c;
        EXPECT_EQ(1, klPolSetWaitTime(pol, waitMs, &c.cc, &c.rr)) << c;
        waiting = true;
        do {
            std::string g = receiveOn(rcv, pol, in);
            if (!nothing(g)) got.push_back(g);
            if (syncpoint) {
                EXPECT_EQ(1, klSesCommit(ses, 0, &c.cc, &c.rr)) << c;
            }
        } while (stop != nullptr && !*stop);
        EXPECT_EQ(1, klSesClose(ses, 0, &c.cc, &c.rr)) << c;
    }
};

class ApiGroupRest : public ApiTest {
  protected:
    KLHSRV snd = 0, r0 = 0, r1 = 0, r2 = 0;
    KLHPOL now = 0; // outside syncpoint, no wait, no whole groups
    KLHMSG out = 0, in = 0;

    void SetUp() override {
        prepare(false);
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, 1)); // platform 1: groups simulated
        ses = newSession("REST", "api/groups.xml");
        openSession();
        snd = simulated(sender("SND.Q2"));
        r0 = simulated(receiver("SND.Q2"));
        r1 = simulated(receiver("SND.Q2"));
        r2 = simulated(receiver("SND.Q2"));
        now = policy("NOW");
        Codes c;
        ASSERT_EQ(1, klxPolSetIntProp(now, KLPOL_INT_WAIT_WHOLE_GROUP, 0, &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, klxPolSetIntProp(now, KLPOL_INT_SYNCPOINT, 0, &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, klxPolSetIntProp(now, KLPOL_INT_RCV_LEAVE_OPEN, 1, &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, klPolSetWaitTime(now, 0, &c.cc, &c.rr)) << c;
        out = message("OUT");
        in = message("IN");
    }

    KLHSRV simulated(KLHSRV h) {
        Codes c;
        EXPECT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, 1, &c.cc, &c.rr)) << c;
        return h;
    }
    void send(const std::string& text, int status) {
        Codes c;
        EXPECT_EQ(1, klMsgSetGroupStatus(out, status, &c.cc, &c.rr)) << c;
        EXPECT_EQ(1, klSndSend(snd, now, 0, 0, (KLLONG)text.size(),
                               (const unsigned char*)text.data(), out, &c.cc, &c.rr))
            << c;
    }
    void sendGroup(const std::string& name) {
        send(name + "1", kFirst);
        send(name + "2", kMiddle);
        send(name + "3", kLast);
    }
    std::string receive(KLHSRV r) { return receiveOn(r, now, in); }
    static int32_t depth() {
        int32_t total = -1, available = -1;
        hvqmCtlQueueDepth(kQmgr, kQueue, &total, &available);
        return total;
    }
    void close(KLHSRV r) {
        Codes c;
        ASSERT_EQ(1, klRcvClose(r, 0, &c.cc, &c.rr)) << c;
    }
    void startWorker(Worker& w, bool syncpoint, int waitMs, const std::atomic<bool>* stop) {
        w.syncpoint = syncpoint;
        w.waitMs = waitMs;
        w.stop = stop;
        w.thread = std::thread([&w] { w.run(); });
    }
};

enum Other { kNone, kWaiting, kWaitingSync, kLooping, kInGroup, kClosed };

// The group g1 g2 g3 is sent; r0 takes g1 and is closed. The other receivers are put in a
// state; then r2 receives, without waiting, until the queue holds only what the other
// receivers keep. r2 takes what is left of g's group in order, or (with loopers) one receiver
// does; the group h that r1 is in the middle of is left to r1 alone.
TEST_F(ApiGroupRest, RestOfAGroupWhoseReceiverClosedIsReceivedWhateverOthersDo) {
    struct Case {
        const char* what;
        Other other;
        Strings r2;                           // what r2 receives (loopers: some receiver)
        std::map<std::string, Strings> after; // what the others receive afterwards
    } cases[] = {
        {"no other receiver", kNone, {"g2/1", "g3/5"}, {}},
        {"another waits outside syncpoint", kWaiting, {"g2/1", "g3/5"}, {{"waiter", {"w/7"}}}},
        {"another waits under syncpoint", kWaitingSync, {"g2/1", "g3/5"}, {{"waiter", {"w/7"}}}},
        {"two others loop receives", kLooping, {"g2/1", "g3/5"}, {}},
        {"another in the middle of a group",
         kInGroup,
         {"g2/1", "g3/5"},
         {{"r1", {"h2/1", "h3/5"}}}},
        {"another closed in the middle of a group", kClosed, {"g2/1", "g3/5", "h2/1", "h3/5"}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        bool h = k.other == kInGroup || k.other == kClosed;
        sendGroup("g");
        if (h) sendGroup("h");
        ASSERT_EQ("g1/3", receive(r0));
        if (h) {
            ASSERT_EQ("h1/3", receive(r1));
        }
        if (k.other == kClosed) close(r1);
        close(r0);

        std::atomic<bool> stop{false};
        std::vector<std::unique_ptr<Worker>> workers;
        int count = k.other == kLooping ? 2 : k.other == kWaiting || k.other == kWaitingSync;
        for (int i = 0; i < count; i++) {
            workers.emplace_back(new Worker);
            workers.back()->ses = newSession(("W" + std::to_string(i)).c_str(), "api/groups.xml");
        }
        for (auto& w : workers) {
            if (k.other == kLooping)
                startWorker(*w, false, 300, &stop);
            else // a hang guard: the wait ends with the message sent to end it
                startWorker(*w, k.other == kWaitingSync, 60000, nullptr);
        }
        // the others into their waits (a receive that looks before they wait passes as well)
        for (auto& w : workers)
            while (!w->waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        Strings rest; // r2's
        int32_t kept = k.other == kInGroup ? 2 : 0;
        auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (depth() > kept && std::chrono::steady_clock::now() < guard) {
            std::string g = receive(r2);
            if (nothing(g))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            else
                rest.push_back(g);
        }
        EXPECT_EQ(kept, depth()) << "what is left of the group stays on the queue";

        std::map<std::string, Strings> after;
        if (k.other == kWaiting || k.other == kWaitingSync) send("w", kOutside);
        stop = true;
        for (size_t i = 0; i < workers.size(); i++) {
            workers[i]->thread.join();
            if (!workers[i]->got.empty())
                after[k.other == kLooping ? "looper" + std::to_string(i) : "waiter"] =
                    workers[i]->got;
            klSesDelete(&workers[i]->ses, nullptr, nullptr);
        }
        if (k.other == kInGroup) {
            for (std::string g = receive(r1); !nothing(g) && after["r1"].size() < 4;
                 g = receive(r1))
                after["r1"].push_back(g);
            close(r1);
        }
        if (k.other == kLooping && rest.empty() && after.size() == 1) {
            // a looper took the group's rest itself: whole, in order
            rest = after.begin()->second;
            after.clear();
        }
        EXPECT_EQ(k.r2, rest);
        EXPECT_EQ(k.after, after);
        EXPECT_EQ(0, depth());
    }
}

} // namespace grouprest
