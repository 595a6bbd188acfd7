// fork() while other threads open sessions and commit units of work, in a program that links
// libklt.so only: the library loads the queue manager's binding itself, at the first connect,
// so the forks race that load, the binding's own fork handlers and every connect. Each round
// runs in a fresh process: 8 threads open a session each and put and commit one message a
// unit, while the main thread forks children that open a session of their own, put, commit and
// exit. Every fork must return, every child must be done within 10 s, no commit may fail, and
// every committed message must be there exactly once afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
constexpr int kChildMs = 10000; // a child's session must have done its work by then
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

// One session's units: each puts `text` + its number under syncpoint and commits. What failed,
// as "what cc/reason" lines; empty when everything worked.
std::string putUnits(const Dir& d, const std::string& text, int units) {
    KLLONG cc = -1, rr = -1;
    KLSESPATHS paths = d.paths();
    KLHSES ses = klSessCreateX(const_cast<char*>("FORKLOAD"), &paths, &cc, &rr);
    if (ses == 0) return "create " + std::to_string(cc) + "/" + std::to_string(rr) + "\n";
    std::string failed;
    auto check = [&](int ok, const std::string& what) {
        if (!ok || cc != 0)
            failed += what + " " + std::to_string(cc) + "/" + std::to_string(rr) + "\n";
        return ok != 0;
    };
    if (check(klSesOpen(ses, 0, &cc, &rr), "open")) {
        KLHSRV snd = klSesCreateSender(ses, const_cast<char*>("SND.Q1"), &cc, &rr);
        for (int i = 0; snd != 0 && i < units; i++) {
            std::string m = text + "." + std::to_string(i);
            if (!check(klSndSend(snd, KLH_SYNCPOINT_POLICY, 0, 0, (KLLONG)m.size(),
                                 (const unsigned char*)m.data(), 0, &cc, &rr),
                       "send " + m))
                break;
            check(klSesCommit(ses, 0, &cc, &rr), "commit " + m);
        }
    }
    check(klSesDelete(&ses, &cc, &rr), "delete");
    return failed;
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
            if (!f.empty()) {
                FILE* out = std::fopen((failedPath + ".c" + std::to_string(k)).c_str(), "w");
                if (out) std::fputs(f.c_str(), out);
                if (out) std::fclose(out);
            }
            _exit(f.empty() ? 0 : 1);
        }
        if (child < 0) {
            mine += "fork failed\n";
            continue;
        }
        int status = hvqmReap(child, kChildMs);
        if (status == -1)
            mine += "child " + std::to_string(k) + " had not ended after 10 s\n";
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            mine += "child " + std::to_string(k) + " ended with status " + std::to_string(status) +
                    ": " + kltest::readFile(failedPath + ".c" + std::to_string(k));
    }
    forksDone = true;
    for (auto& t : threads) t.join();
    for (auto& f : failed) mine += f;
    FILE* out = std::fopen(failedPath.c_str(), "w");
    if (out) std::fputs(mine.c_str(), out);
    if (out) std::fclose(out);
    _exit(mine.empty() ? 0 : 1);
}

// The messages on the queue, taken: how often each text came.
std::map<std::string, int> drain(const Dir& d) {
    std::map<std::string, int> got;
    KLLONG cc = -1, rr = -1;
    KLSESPATHS paths = d.paths();
    KLHSES ses = klSessCreateX(const_cast<char*>("DRAIN"), &paths, &cc, &rr);
    EXPECT_NE(0, ses);
    EXPECT_EQ(1, klSesOpen(ses, 0, &cc, &rr)) << cc << "/" << rr;
    KLHSRV rcv = klSesCreateReceiver(ses, const_cast<char*>("SND.Q1"), &cc, &rr);
    KLHPOL noWait = klSesCreatePolicy(ses, const_cast<char*>("NO.WAIT"), &cc, &rr);
    klPolSetWaitTime(noWait, 0, &cc, &rr);
    unsigned char buf[64];
    KLLONG len = 0;
    while (klRcvReceive(rcv, noWait, 0, sizeof buf, &len, buf, 0, 0, &cc, &rr) && cc == 0)
        got[std::string((const char*)buf, (size_t)len)]++;
    EXPECT_EQ(2, cc);
    EXPECT_EQ(35, rr) << "the receive that ended the drain (no message available)";
    klSesDelete(&ses, &cc, &rr);
    return got;
}

TEST(ForkLoad, ForksWhileThreadsOpenSessionsAndCommitLoseAndHangNothing) {
    Dir d{kltest::scratchDir()};
    std::string fx = KLT_FIXTURES;
    ASSERT_TRUE(kltest::copyFile(fx + "/api/klt.xml", d.path + "/klt.xml"));
    ASSERT_TRUE(kltest::copyFile(fx + "/api/klthost.xml", d.path + "/klthost.xml"));
    ASSERT_TRUE(kltest::copyFile(fx + "/repository/klt.dtd", d.path + "/klt.dtd"));
    setenv("HVQM_DATA_PATH", d.path.c_str(), 1);
    std::string define = std::string(HVQMDEF) + " -m QM.API Q.API.1 >/dev/null";
    ASSERT_EQ(0, std::system(define.c_str()));

    for (int r = 0; r < kRounds; r++) {
        pid_t runner = fork();
        if (runner == 0) round(d, r);
        ASSERT_GT(runner, 0);
        int status = hvqmReap(runner, 60000);
        ASSERT_NE(-1, status) << "round " << r << ": a fork or a thread of the parent hung";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "round " << r << " (status " << status << "):\n"
            << kltest::readFile(d.path + "/failed." + std::to_string(r));
    }

    std::map<std::string, int> got = drain(d);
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

} // namespace
