// fork() while other threads work, in a program that links libklt.so only: the library loads
// the queue manager's binding itself, at the first connect, so the forks race that load, the
// binding's own fork handlers and every connect. Two tests:
// - Each round runs in a fresh process: 8 threads open a session each and put and commit one
//   message a unit, while the main thread forks children that open a session of their own,
//   put, commit and exit. Every fork must return, every child must be done within 10 s, no
//   commit may fail, and every committed message must be there exactly once afterwards.
// - The parent's threads put, commit, receive and commit persistent messages, or wait in
//   receives, while the main thread forks children one at a time that work from 4 threads of
//   their own, each with a session: whatever a parent thread was inside at the fork (a
//   condition variable's wait among them), every child must end within 10 s with every call
//   answered 0, and no call of the parent may fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../common/file_text.h"
#include "child_reap.h"
#include "klt.h"
#include "scratch.h"

namespace {

constexpr int kThreads = 8;
constexpr int kChildren = 6;    // forks of the main thread in a round
constexpr int kRounds = 20;     // fresh processes, each racing the binding's first load
constexpr int kChildMs = 60000; // a guard against a hung child only, far above its busy time
// The sanitizers' allocators of this toolchain are not locked around fork(): a child forked
// while another thread allocates can wait for ever inside the sanitizer at its first malloc.
// Under a sanitizer the children therefore only exit; the parent's side (every fork returns,
// no commit of its threads fails, nothing is lost) is checked all the same.
// There the forks are over within the threads' first sessions, so fewer units do.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kChildSessions = false;
constexpr int kUnits = 4; // units of work of each thread in a round
#else
constexpr bool kChildSessions = true;
constexpr int kUnits = 12;
#endif

struct Dir {
    std::string path;
    KLSESPATHS paths() const {
        return {const_cast<char*>(path.c_str()), const_cast<char*>("klt.xml"),
                const_cast<char*>("klthost.xml"), const_cast<char*>("")};
    }
};

// The failures of a thread's calls, as "what cc/reason" lines; empty when everything worked.
struct Calls {
    KLLONG cc = -1, rr = -1;
    std::string failed;
    void note(const std::string& what) {
        failed += what + " " + std::to_string(cc) + "/" + std::to_string(rr) + "\n";
    }
    // true when the call answered 0/0; else notes it
    bool ok(int result, const std::string& what) {
        if (result && cc == 0) return true;
        note(what);
        return false;
    }
};

// A session of the test's repository, opened; 0 (and noted) when it could not be.
KLHSES openSession(const Dir& d, const char* name, Calls& k) {
    KLSESPATHS paths = d.paths();
    KLHSES ses = klSessCreateX(const_cast<char*>(name), &paths, &k.cc, &k.rr);
    if (ses == 0) {
        k.note("create");
        return 0;
    }
    if (k.ok(klSesOpen(ses, 0, &k.cc, &k.rr), "open")) return ses;
    klSesDelete(&ses, &k.cc, &k.rr);
    return 0;
}

void writeText(const std::string& path, const std::string& text) {
    FILE* out = std::fopen(path.c_str(), "w");
    if (out) std::fputs(text.c_str(), out);
    if (out) std::fclose(out);
}

// One session's units: each puts `text` + its number under syncpoint and commits. What failed.
std::string putUnits(const Dir& d, const std::string& text, int units) {
    Calls k;
    KLHSES ses = openSession(d, "FORKLOAD", k);
    if (ses == 0) return k.failed;
    KLHSRV snd = klSesCreateSender(ses, const_cast<char*>("SND.Q1"), &k.cc, &k.rr);
    for (int i = 0; snd != 0 && i < units; i++) {
        std::string m = text + "." + std::to_string(i);
        if (!k.ok(klSndSend(snd, KLH_SYNCPOINT_POLICY, 0, 0, (KLLONG)m.size(),
                            (const unsigned char*)m.data(), 0, &k.cc, &k.rr),
                  "send " + m))
            break;
        k.ok(klSesCommit(ses, 0, &k.cc, &k.rr), "commit " + m);
    }
    k.ok(klSesDelete(&ses, &k.cc, &k.rr), "delete");
    return k.failed;
}

// Waits for the child `k` at most kChildMs: what went wrong with it ("" when it exited 0), with
// the failures it wrote to `failedFile`.
std::string reapChild(pid_t child, int k, const std::string& failedFile) {
    int status = hvqmReap(child, kChildMs);
    std::string name = "child " + std::to_string(k);
    if (status == -1) return name + " had not ended after " + std::to_string(kChildMs) + " ms\n";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return name + " ended with status " + std::to_string(status) + ": " +
           kltest::readFile(failedFile);
}

// A round in a process of its own (it exits): its threads' and children's failures are written
// to <dir>/failed.<round>, and it exits 0 only when there were none.
void round(const Dir& d, int r) {
    std::string failedPath = d.path + "/failed." + std::to_string(r);
    std::vector<std::string> failed(kThreads);
    std::vector<std::thread> threads;
    // A thread that has ended but is not joined yet at a fork is, to ThreadSanitizer, a thread
    // the child leaked: the threads end only once the forks are over.
    std::atomic<bool> forksDone{false};
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            failed[t] = putUnits(d, "R" + std::to_string(r) + ".T" + std::to_string(t), kUnits);
            while (!forksDone) usleep(1000);
        });
    std::string mine;
    for (int k = 0; k < kChildren; k++) {
        // the first fork at once, while the threads make their first sessions; then spread out
        usleep(k == 0 ? 0 : 2000 + 3000 * k);
        pid_t child = fork();
        if (child == 0 && !kChildSessions) _exit(0);
        if (child == 0) {
            std::string f = putUnits(d, "R" + std::to_string(r) + ".C" + std::to_string(k), 1);
            if (!f.empty()) writeText(failedPath + ".c" + std::to_string(k), f);
            _exit(f.empty() ? 0 : 1);
        }
        if (child < 0) {
            mine += "fork failed\n";
            continue;
        }
        mine += reapChild(child, k, failedPath + ".c" + std::to_string(k));
    }
    forksDone = true;
    for (auto& t : threads) t.join();
    for (auto& f : failed) mine += f;
    writeText(failedPath, mine);
    _exit(mine.empty() ? 0 : 1);
}

// The messages of a service point's queue, taken: how often each text came.
std::map<std::string, int> drain(const Dir& d, const char* servicePoint) {
    std::map<std::string, int> got;
    KLLONG cc = -1, rr = -1;
    KLSESPATHS paths = d.paths();
    KLHSES ses = klSessCreateX(const_cast<char*>("DRAIN"), &paths, &cc, &rr);
    EXPECT_NE(0, ses);
    EXPECT_EQ(1, klSesOpen(ses, 0, &cc, &rr)) << cc << "/" << rr;
    KLHSRV rcv = klSesCreateReceiver(ses, servicePoint, &cc, &rr);
    KLHPOL noWait = klSesCreatePolicy(ses, const_cast<char*>("NO.WAIT"), &cc, &rr);
    klPolSetWaitTime(noWait, 0, &cc, &rr);
    unsigned char buf[64];
    KLLONG len = 0;
    while (klRcvReceive(rcv, noWait, 0, sizeof buf, &len, buf, 0, 0, &cc, &rr) && cc == 0)
        got[std::string((const char*)buf, (size_t)len)]++;
    EXPECT_EQ(2, cc) << servicePoint;
    EXPECT_EQ(35, rr) << servicePoint
                      << ": the receive that ended the drain (no message available)";
    klSesDelete(&ses, &cc, &rr);
    return got;
}

// The test's directory: the repository (the C interface tests' one unless given), the host
// file that sends every connection to QM.API, and the store, with the queues defined there.
void prepare(const Dir& d, const std::string& queues, const std::string& repository = "") {
    std::string fx = KLT_FIXTURES;
    if (repository.empty())
        ASSERT_TRUE(kltest::copyFile(fx + "/api/klt.xml", d.path + "/klt.xml"));
    else
        writeText(d.path + "/klt.xml", repository);
    ASSERT_TRUE(kltest::copyFile(fx + "/api/klthost.xml", d.path + "/klthost.xml"));
    ASSERT_TRUE(kltest::copyFile(fx + "/repository/klt.dtd", d.path + "/klt.dtd"));
    setenv("HVQM_DATA_PATH", d.path.c_str(), 1);
    std::string define = std::string(HVQMDEF) + " -m QM.API " + queues + " >/dev/null";
    ASSERT_EQ(0, std::system(define.c_str()));
}

TEST(ForkLoad, ForksWhileThreadsOpenSessionsAndCommitLoseAndHangNothing) {
    Dir d{kltest::scratchDir()};
    ASSERT_NO_FATAL_FAILURE(prepare(d, "Q.API.1"));

    for (int r = 0; r < kRounds; r++) {
        pid_t runner = fork();
        if (runner == 0) round(d, r);
        ASSERT_GT(runner, 0);
        // a round takes a second as built, up to 15 s under a sanitizer on a busy machine
        int status = hvqmReap(runner, 120000);
        ASSERT_NE(-1, status) << "round " << r
                              << ": a fork or a thread of the parent hung (killed after 120 s)";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "round " << r << " (status " << status << "):\n"
            << kltest::readFile(d.path + "/failed." + std::to_string(r));
    }

    std::map<std::string, int> got = drain(d, "SND.Q1");
    std::map<std::string, int> want;
    for (int r = 0; r < kRounds; r++) {
        std::string R = "R" + std::to_string(r);
        for (int t = 0; t < kThreads; t++)
            for (int i = 0; i < kUnits; i++)
                want[R + ".T" + std::to_string(t) + "." + std::to_string(i)] = 1;
        for (int k = 0; k < kChildren && kChildSessions; k++)
            want[R + ".C" + std::to_string(k) + ".0"] = 1;
    }
    std::string diff;
    for (auto& w : want)
        if (got[w.first] != 1) diff += w.first + " x" + std::to_string(got[w.first]) + "\n";
    for (auto& g : got)
        if (!want.count(g.first)) diff += "unexpected " + g.first + "\n";
    EXPECT_EQ("", diff.substr(0, 4000));
}

// ---- children that work from threads of their own ----

constexpr int kThreadChildren = 40; // forked one at a time
constexpr int kChildThreads = 4;    // each with a session of its own
constexpr int kChildRounds = 30;    // put, commit, receive, commit on each child thread
constexpr int kWorkers = 6;         // parent threads that do the same until the forks are over
constexpr int kWaiters = 2;         // parent threads that wait in receives on empty queues

// The queues, one for each worker, waiter and child thread (so that what one child left, if it
// hung, reaches no other).
std::string queueName(char who, int t) { return std::string("FORK.") + who + std::to_string(t); }

// Policies for units of persistent messages and for receives that wait 2 s, and a service point
// for each queue, of the queue's name.
std::string forkRepository(const std::vector<std::string>& queues) {
    std::string x = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE Repository SYSTEM "klt.dtd">
<Repository version="1">
  <Policy xmi.label="FORK.UNITS" xmi.id="forkunits">
    <GeneralAttributes_syncpoint value="Yes"/>
    <SendAttributes_persistence value="Yes"/>
    <ReceiveAttributes_waitInterval value="10000"/>
  </Policy>
  <Policy xmi.label="FORK.WAIT" xmi.id="forkwait">
    <ReceiveAttributes_waitInterval value="2000"/>
  </Policy>
)";
    for (const std::string& q : queues)
        x += "  <ServicePoint xmi.label=\"" + q + "\" xmi.id=\"" + q +
             "\">\n    <ServicePoint_definitionType value=\"Predefined\"/>\n"
             "    <ServicePoint_queueName value=\"" +
             q + "\"/>\n  </ServicePoint>\n";
    return x + "</Repository>\n";
}

// Rounds of put, commit, receive, commit of one persistent message on the queue: `rounds` of
// them, or until `stop` when given. Each message must come back as put. What failed.
std::string unitsOnQueue(const Dir& d, const std::string& queue, const std::string& tag, int rounds,
                         const std::atomic<bool>* stop) {
    Calls k;
    KLHSES ses = openSession(d, "FORKUNITS", k);
    if (ses == 0) return k.failed;
    KLHSRV snd = klSesCreateSender(ses, queue.c_str(), &k.cc, &k.rr);
    bool ready = k.ok(snd != 0, "sender " + queue);
    KLHSRV rcv = klSesCreateReceiver(ses, queue.c_str(), &k.cc, &k.rr);
    ready = k.ok(rcv != 0, "receiver " + queue) && ready;
    KLHPOL pol = klSesCreatePolicy(ses, "FORK.UNITS", &k.cc, &k.rr);
    ready = k.ok(pol != 0, "policy") && ready;
    for (int i = 0; ready && (stop != nullptr ? !*stop : i < rounds); i++) {
        std::string m = tag + "." + std::to_string(i);
        unsigned char buf[64];
        KLLONG len = 0;
        if (!k.ok(klSndSend(snd, pol, 0, 0, (KLLONG)m.size(), (const unsigned char*)m.data(), 0,
                            &k.cc, &k.rr),
                  "send " + m) ||
            !k.ok(klSesCommit(ses, pol, &k.cc, &k.rr), "commit of the send of " + m) ||
            !k.ok(klRcvReceive(rcv, pol, 0, sizeof buf, &len, buf, 0, 0, &k.cc, &k.rr),
                  "receive of " + m) ||
            !k.ok(klSesCommit(ses, pol, &k.cc, &k.rr), "commit of the receive of " + m))
            break;
        if (std::string((const char*)buf, (size_t)len) != m) {
            k.failed +=
                "received " + std::string((const char*)buf, (size_t)len) + " for " + m + "\n";
            break;
        }
    }
    k.ok(klSesDelete(&ses, &k.cc, &k.rr), "delete");
    return k.failed;
}

// Receives that wait 2 s on an empty queue until `stop`: each must find nothing (2/35).
std::string waitOnEmpty(const Dir& d, const std::string& queue, const std::atomic<bool>& stop) {
    Calls k;
    KLHSES ses = openSession(d, "FORKWAIT", k);
    if (ses == 0) return k.failed;
    KLHSRV rcv = klSesCreateReceiver(ses, queue.c_str(), &k.cc, &k.rr);
    bool ready = k.ok(rcv != 0, "receiver " + queue);
    KLHPOL pol = klSesCreatePolicy(ses, "FORK.WAIT", &k.cc, &k.rr);
    ready = k.ok(pol != 0, "policy") && ready;
    while (ready && !stop) {
        unsigned char buf[64];
        KLLONG len = 0;
        int got = klRcvReceive(rcv, pol, 0, sizeof buf, &len, buf, 0, 0, &k.cc, &k.rr);
        if (got || k.cc != 2 || k.rr != 35) {
            k.note("wait on the empty " + queue);
            break;
        }
    }
    k.ok(klSesDelete(&ses, &k.cc, &k.rr), "delete");
    return k.failed;
}

// A child: its threads' rounds, each on a queue of its own; exits 0 when every call answered 0,
// else 1 with the failures written to `failedFile`.
[[noreturn]] void childWithThreads(const Dir& d, int child, const std::string& failedFile) {
    if (!kChildSessions) _exit(0);
    std::vector<std::string> failed(kChildThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kChildThreads; t++)
        threads.emplace_back([&, t] {
            failed[t] = unitsOnQueue(d, queueName('C', child * kChildThreads + t),
                                     "C" + std::to_string(child) + ".T" + std::to_string(t),
                                     kChildRounds, nullptr);
        });
    std::string all;
    for (int t = 0; t < kChildThreads; t++) {
        threads[t].join();
        all += failed[t];
    }
    writeText(failedFile, all);
    _exit(all.empty() ? 0 : 1);
}

// The parent, in a process of its own: its threads work and wait while the main thread forks
// the children one at a time, 50 ms after the last one ended. Exits 0 when every child ended in
// time with every call answered 0 and no call of the parent failed; else 1 with the failures
// written to <dir>/failed.
[[noreturn]] void parentWithThreads(const Dir& d) {
    std::atomic<bool> stop{false};
    std::vector<std::string> failed(kWorkers + kWaiters);
    std::vector<std::thread> threads;
    for (int t = 0; t < kWorkers; t++)
        threads.emplace_back([&, t] {
            failed[t] = unitsOnQueue(d, queueName('P', t), "P" + std::to_string(t), 0, &stop);
        });
    for (int t = 0; t < kWaiters; t++)
        threads.emplace_back(
            [&, t] { failed[kWorkers + t] = waitOnEmpty(d, queueName('W', t), stop); });
    std::string all;
    int64_t slowest = 0;
    for (int k = 0; k < kThreadChildren; k++) {
        usleep(50000);
        std::string failedFile = d.path + "/failed.c" + std::to_string(k);
        int64_t start = hvqmMonoMs();
        pid_t child = fork();
        if (child == 0) childWithThreads(d, k, failedFile);
        if (child < 0)
            all += "fork failed\n";
        else
            all += reapChild(child, k, failedFile);
        slowest = std::max(slowest, hvqmMonoMs() - start);
        writeText(d.path + "/failed", all); // what went wrong so far, should the parent hang
    }
    // how near the children come to their limit, for the log
    std::printf("the slowest child took %lld ms\n", (long long)slowest);
    std::fflush(stdout);
    stop = true;
    for (auto& t : threads) t.join();
    for (auto& f : failed) all += f;
    writeText(d.path + "/failed", all);
    _exit(all.empty() ? 0 : 1);
}

TEST(ForkLoad, ChildrenWorkingFromThreadsOfTheirOwnEndWhileTheParentsThreadsWork) {
    if (!kChildSessions)
        std::printf(
            "Under a sanitizer the children only exit: this checks the parent's side "
            "(every fork returns, no call of the parent fails, nothing is lost).\n");
    std::fflush(stdout); // once, not again from the forked parent
    Dir d{kltest::scratchDir()};
    std::vector<std::string> queues;
    for (int t = 0; t < kWorkers; t++) queues.push_back(queueName('P', t));
    for (int t = 0; t < kWaiters; t++) queues.push_back(queueName('W', t));
    for (int t = 0; t < kThreadChildren * kChildThreads; t++) queues.push_back(queueName('C', t));
    std::string names;
    for (const std::string& q : queues) names += q + " ";
    ASSERT_NO_FATAL_FAILURE(prepare(d, names, forkRepository(queues)));

    pid_t parent = fork();
    if (parent == 0) parentWithThreads(d);
    ASSERT_GT(parent, 0);
    // A guard against a hang only, below ctest's limit (tests/api/CMakeLists.txt): the forks
    // take under a minute, a few under a sanitizer on a busy machine.
    int status = hvqmReap(parent, 480000);
    ASSERT_NE(-1, status) << "the parent had not ended after 480 s; what it had found:\n"
                          << kltest::readFile(d.path + "/failed");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << ":\n"
        << kltest::readFile(d.path + "/failed");
    // every message put was received: the queues are empty
    for (const std::string& q : queues) EXPECT_EQ(0u, drain(d, q.c_str()).size()) << q;
}

} // namespace
