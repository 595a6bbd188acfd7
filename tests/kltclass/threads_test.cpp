// One C++ object shared by several threads whose calls fail or warn at the same moment: every
// call is answered with its own outcome, and the process neither crashes nor races (the
// sanitizer builds run these too).
#include <atomic>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../common/child_reap.h"
#include "cls_fixture.h"

using namespace clstest;

namespace {

class ClsThreads : public ClsTest {};

constexpr int kThreads = 4;
constexpr int kCalls = 300;

// What one call did: the exception it threw, or cc -1 when it returned (-2 and its text when
// it threw anything but a KlException).
Thrown outcome(const std::function<void()>& call) {
    try {
        call();
    } catch (const KlException& e) {
        return thrown(e);
    } catch (const std::exception& e) {
        Thrown t;
        t.text = e.what();
        t.cc = -2;
        return t;
    }
    return Thrown();
}

// Runs the calls on kThreads threads at once, each kCalls times (thread i makes calls[i %
// size]), and fails with every outcome that differs from what that call expects.
struct Call {
    std::function<void()> call;
    Thrown expect;
};
void runShared(const char* what, const std::vector<Call>& calls) {
    std::atomic<int> ready{0}, answered{0};
    std::mutex lock;
    std::vector<std::string> wrong;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        const Call& c = calls[(size_t)t % calls.size()];
        threads.emplace_back([&, t] {
            // All threads start together, so that their failures meet.
            ready++;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kCalls; i++) {
                Thrown got = outcome(c.call);
                answered++;
                if (got == c.expect) continue;
                std::lock_guard<std::mutex> g(lock);
                std::ostringstream o;
                o << "thread " << t << " call " << i << ": " << got;
                wrong.push_back(o.str());
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(kThreads * kCalls, answered.load()) << what;
    for (size_t i = 0; i < wrong.size() && i < 5; i++) ADD_FAILURE() << what << ": " << wrong[i];
    EXPECT_TRUE(wrong.empty()) << what << ": " << wrong.size() << " calls answered wrongly";
}

// A receiver polling an empty queue and a sender putting to a full one, each shared by all
// threads (the failures 2/35 and 2/114), and the other kinds of object that keep a failing
// call's method: a message whose calls warn (returned with warnings off, thrown with them
// on), a distribution list, and a factory whose failures meet reads of its last error.
TEST_F(ClsThreads, SharedObjectsAnswerEveryFailingCall) {
    HVQMQATTRS full;
    hvqmCtlDefaultAttrs(&full);
    full.maxDepth = 0;
    ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, "Q.CLS.2", &full, 1));
    KlPolicy* noWait = policy("POL.WAIT");
    noWait->setWaitTime(0);
    KlReceiver* rcv = receiver("SP.Q1");
    rcv->open();
    KlSender* snd = sender("SP.Q2");
    snd->open();
    KlMessage* in = message("IN");
    KlMessage* out = message("OUT", "for a full queue");
    KlMessage* notReport = message("NOT.REPORT");
    notReport->setType(8);
    KlMessage* warns = message("WARNS");
    warns->setType(8);
    warns->enableWarnings(1);
    KlDistributionList* dl = list("DL.THREE");
    KlMessage* file = message("FILE");

    const Thrown returned;
    const std::string fallback = "KlObject::getLastErrorStatus unable to redirect method";
    struct Row {
        const char* what;
        std::vector<Call> calls;
    } rows[] = {
        {"receiver",
         {{[&] { rcv->receive(*in, *noWait); },
           T("KlReceiver", "receive", "klRcvReceive failed", 2, 35)}}},
        {"sender",
         {{[&] { snd->send(*out, *noWait); }, T("KlSender", "send", "klSndSend failed", 2, 114)}}},
        {"message, warnings off", {{[&] { notReport->getReportCode(); }, returned}}},
        {"message, warnings on",
         {{[&] { warns->getReportCode(); },
           T("KlMessage", "getReportCode", "klMsgGetReportCode failed", 1, 141)}}},
        {"distribution list",
         {{[&] { dl->sendFile(*file, ""); },
           T("KlDistributionList", "sendFile", "klDstSendFile failed", 2, 136)}}},
        // A list index out of range is reported with its own codes, whatever the list's
        // other calls meanwhile leave as its last error.
        {"distribution list, index out of range",
         {{[&] { dl->getSender(99); },
           T("KlDistributionList", "getSender", "index out of bounds", 2, 58)},
          {[&] { dl->clearErrorCodes(); }, returned},
          {[&] { dl->sendFile(*file, ""); },
           T("KlDistributionList", "sendFile", "klDstSendFile failed", 2, 136)}}},
        {"factory",
         {{[&] { factory->setTraceLevel(10); },
           T("KlSessionFactory", "setTraceLevel", "Incorrect trace level", 2, 400)},
          {[&] {
               KlStatus s = factory->getLastErrorStatus();
               if (str(s.getStatusText()) != fallback)
                   throw std::runtime_error("not the fallback status");
           },
           returned}}},
    };
    for (const Row& r : rows) runShared(r.what, r.calls);

    int32_t available = -1;
    hvqmCtlQueueDepth(kQmgr, "Q.CLS.1", nullptr, &available);
    EXPECT_EQ(0, available);
    EXPECT_EQ(0, depth("Q.CLS.2"));
    EXPECT_EQ(0, depth("Q.CLS.3"));
    EXPECT_EQ(0, factory->getTraceLevel());
}

// A child forked while another thread of the parent keeps failing on the same object finds
// the object's locks free: its own failing call on it throws, and the child exits.
TEST_F(ClsThreads, ChildForkedWhileAThreadFailsCallsOnTheObject) {
    std::atomic<bool> stop{false};
    std::thread failing([&] {
        while (!stop.load()) {
            try {
                factory->setTraceLevel(10);
            } catch (const KlErrorException&) {}
        }
    });
    const int kWaitMs = 30000;
    std::vector<std::string> ended;
    for (int i = 0; i < 20; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            int code = 1;
            try {
                factory->setTraceLevel(-1);
            } catch (const KlErrorException& e) {
                code = e.getReasonCode() == 400 ? 0 : 2;
            }
            _exit(code);
        }
        ASSERT_GT(pid, 0);
        int status = hvqmReap(pid, kWaitMs);
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ended.push_back(hvqmEnded(status, kWaitMs));
    }
    stop = true;
    failing.join();
    EXPECT_TRUE(ended.empty()) << ended.size() << " children failed, the first: " << ended[0];
}

} // namespace
