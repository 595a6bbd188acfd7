/* Several threads of one process on the store at once, each with a connection of its own:
   on queues of their own or all on one, they keep priority and arrival order per queue and
   lose nothing; a process killed while its threads commit keeps exactly their whole units of
   work. */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hvqm_fixture.h"

namespace {

const int kThreads = 4;
const int kPerThread = 150;

/* The fixture's calls, for the threads' functions. */
class HvqmThreads : public HvqmTest {
  public:
    using HvqmTest::connect;
    using HvqmTest::disconnect;
    using HvqmTest::get;
    using HvqmTest::openOk;
    using HvqmTest::put;
};

/* A message's data: its putting thread and number, and the priority it was put with. */
std::string tag(int thread, int n) { return std::to_string(thread) + ":" + std::to_string(n); }
int32_t prioOf(int n) { return n % 3 * 4; }

struct Got {
    int thread, n;
    int32_t prio;
};

/* Puts kPerThread messages of varying priority, some in units of work of 5, some outside. */
std::string putAll(int thread, const std::string& queue) {
    HCONN hc = HvqmThreads::connect();
    HOBJ out = HvqmThreads::openOk(hc, queue, HVOO_OUTPUT);
    std::string err;
    for (int n = 0; n < kPerThread && err.empty(); n++) {
        HVMD md = HVMD_DEFAULT;
        md.Priority = prioOf(n);
        bool unit = n / 5 % 2 == 1;
        Rc r = HvqmThreads::put(hc, out, tag(thread, n), &md,
                                unit ? HVPMO_SYNCPOINT : HVPMO_NO_SYNCPOINT);
        if (!(r == OK())) err = "put " + tag(thread, n) + " rc " + std::to_string(r.rc);
        if (unit && n % 5 == 4) {
            HVCMIT(hc, &r.cc, &r.rc);
            if (!(r == OK())) err = "commit rc " + std::to_string(r.rc);
        }
    }
    HvqmThreads::disconnect(hc);
    return err;
}

/* Takes messages until the queue is empty, in the order got. */
std::vector<Got> getAll(const std::string& queue) {
    HCONN hc = HvqmThreads::connect();
    HOBJ in = HvqmThreads::openOk(hc, queue, HVOO_INPUT_SHARED);
    std::vector<Got> got;
    for (;;) {
        std::string data;
        HVMD md = HVMD_DEFAULT;
        if (!(HvqmThreads::get(hc, in, &data, &md) == OK())) break;
        Got g{-1, -1, md.Priority};
        sscanf(data.c_str(), "%d:%d", &g.thread, &g.n);
        got.push_back(g);
    }
    HvqmThreads::disconnect(hc);
    return got;
}

/* One getter's messages in priority order, and within a priority each putter's in the order
   they were put: "" or what is wrong. */
std::string ordered(const std::vector<Got>& got) {
    std::map<std::pair<int, int32_t>, int> last; /* (thread, prio) -> last n */
    for (size_t i = 0; i < got.size(); i++) {
        const Got& g = got[i];
        if (g.prio != prioOf(g.n))
            return "priority " + std::to_string(g.prio) + " of " + tag(g.thread, g.n);
        if (i > 0 && g.prio > got[i - 1].prio) return "priority rose at " + tag(g.thread, g.n);
        auto it = last.find({g.thread, g.prio});
        if (it != last.end() && it->second >= g.n)
            return tag(g.thread, g.n) + " after " + tag(g.thread, it->second);
        last[{g.thread, g.prio}] = g.n;
    }
    return "";
}

TEST_F(HvqmThreads, ThreadsOnTheirOwnQueuesOrOnOneKeepPriorityAndArrivalOrderAndLoseNothing) {
    for (bool oneQueue : {false, true}) {
        SCOPED_TRACE(oneQueue ? "one queue" : "a queue each");
        auto queueOf = [&](int t) {
            return oneQueue ? std::string("TQ") : "TQ" + std::to_string(t);
        };
        for (int t = 0; t < kThreads; t++) defineQ(queueOf(t));
        std::vector<std::string> errors(kThreads);
        std::vector<std::thread> putters;
        for (int t = 0; t < kThreads; t++)
            putters.emplace_back([&, t] { errors[t] = putAll(t, queueOf(t)); });
        for (auto& p : putters) p.join();
        for (const std::string& e : errors) EXPECT_EQ("", e);
        /* getters at once, on the same queues */
        std::vector<std::vector<Got>> got(kThreads);
        std::vector<std::thread> getters;
        for (int t = 0; t < kThreads; t++)
            getters.emplace_back([&, t] { got[t] = getAll(queueOf(t)); });
        for (auto& g : getters) g.join();
        std::set<std::pair<int, int>> all;
        for (const auto& mine : got) {
            EXPECT_EQ("", ordered(mine));
            for (const Got& g : mine) EXPECT_TRUE(all.insert({g.thread, g.n}).second) << "twice";
        }
        EXPECT_EQ((size_t)(kThreads * kPerThread), all.size());
    }
}

/* A child whose threads commit units of work of persistent messages, each to its queue,
   saying after each commit how many it has committed, is killed: every queue then holds the
   units its thread said it committed, perhaps the one it committed without saying so, no part
   of a unit and nothing out of order. */
TEST_F(HvqmThreads, ProcessKilledWhileItsThreadsCommitKeepsTheirWholeUnitsOnly) {
    const int kUnit = 5;
    for (int t = 0; t < kThreads; t++) defineQ("KQ" + std::to_string(t));
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([t, fd = fds[1]] {
                HCONN hc = connect();
                HOBJ out = openOk(hc, "KQ" + std::to_string(t), HVOO_OUTPUT);
                for (int n = 0;; n++) {
                    HVMD md = HVMD_DEFAULT;
                    md.Persistence = HVPER_PERSISTENT;
                    put(hc, out, tag(t, n), &md, HVPMO_SYNCPOINT);
                    if (n % kUnit != kUnit - 1) continue;
                    Rc r;
                    HVCMIT(hc, &r.cc, &r.rc);
                    char line[32];
                    int len = snprintf(line, sizeof line, "%d %d\n", t, n + 1);
                    if (r == OK() && write(fd, line, len) != len) _exit(3);
                }
            });
        }
        for (auto& th : threads) th.join();
        _exit(0);
    }
    ::close(fds[1]);
    LineReader rd;
    rd.fd = fds[0];
    std::vector<int> said(kThreads, 0);
    int lines = 0;
    std::string bad;
    auto take = [&](const std::string& l) {
        int t = -1, n = 0;
        if (sscanf(l.c_str(), "%d %d", &t, &n) != 2 || t < 0 || t >= kThreads)
            bad = l.empty() ? "no line within a minute" : "line: " + l;
        else
            said[t] = std::max(said[t], n);
        lines++;
    };
    /* each line within a minute at most: the child's start and first commits take a second or
       two under a sanitizer on a loaded machine */
    for (int64_t until = hvqmMonoMs() + 400; bad.empty() && (hvqmMonoMs() < until || lines < 8);)
        take(rd.line(60000));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    /* what the threads said between the last line read and the kill */
    for (std::string l; bad.empty() && !(l = rd.line(1000)).empty();) take(l);
    ::close(fds[0]);
    ASSERT_EQ("", bad);
    for (int t = 0; t < kThreads; t++) {
        SCOPED_TRACE("thread " + std::to_string(t));
        std::string q = "KQ" + std::to_string(t);
        std::vector<Got> got = getAll(q);
        EXPECT_EQ(0u, got.size() % kUnit);
        EXPECT_GE((int)got.size(), said[t]);
        EXPECT_LE((int)got.size(), said[t] + kUnit);
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(t, got[i].thread);
            EXPECT_EQ((int)i, got[i].n) << "out of order";
        }
    }
}

/* Children forked again and again while another thread of the process puts and gets all the
   time (inside the store's lock, a transaction, a batch, the journal, as it happens): each
   child connects and puts and gets on a queue of its own, and ends within its time. The
   sanitizers' allocators of this toolchain are not locked around fork(), so a child forked
   while the thread allocates can wait for ever at its first malloc: under a sanitizer the
   children only exit, and the parent's side (every fork returns, the thread goes on) is
   what is checked. */
TEST_F(HvqmThreads, ChildrenForkedWhileAThreadWorksUseTheStore) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    const bool childWorks = false;
    std::printf("Under a sanitizer the children only exit: this checks the parent's side\n");
    std::fflush(stdout);
#else
    const bool childWorks = true;
#endif
    defineQmgr();
    defineQ("Q.BUSY");
    defineQ("Q.CHILD");
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        HCONN hc = connect();
        HOBJ ho = openOk(hc, "Q.BUSY", HVOO_OUTPUT | HVOO_INPUT_SHARED);
        while (!stop) {
            put(hc, ho, "busy");
            get(hc, ho, nullptr);
        }
        disconnect(hc);
    });
    for (int round = 0; round < 20; round++) {
        pid_t child = fork();
        if (child == 0) {
            if (!childWorks) _exit(0);
            HCONN hc = 0;
            Rc r;
            char name[48] = {0};
            HVCONN(name, &hc, &r.cc, &r.rc);
            if (!(r == OK())) _exit(1);
            HOBJ ho = 0;
            if (!(open(hc, "Q.CHILD", HVOO_OUTPUT | HVOO_INPUT_SHARED, &ho) == OK())) _exit(2);
            std::string data;
            if (!(put(hc, ho, "child") == OK()) || !(get(hc, ho, &data) == OK()) || data != "child")
                _exit(3);
            HVDISC(&hc, &r.cc, &r.rc);
            _exit(r == OK() ? 0 : 4);
        }
        ASSERT_GT(child, 0);
        const int timeoutMs = 60000; /* a second or so on a loaded machine */
        EXPECT_EQ("exit 0", hvqmEnded(hvqmReap(child, timeoutMs), timeoutMs)) << "child " << round;
    }
    stop = true;
    busy.join();
}

/* A child forked while a thread of the process sleeps in a waiting get has no such sleeper of
   its own: it lets go of every turn file it leaves (here by opening the stores of two
   directories in turn, more times than a process has room for mappings of turn files), so
   its writers keep their turns and its gets their wake-ups, and it never says otherwise. */
TEST_F(HvqmThreads, ChildForkedWhileAGetSleepsKeepsItsTurnFiles) {
    defineQmgr();
    defineQ("Q.WAIT");
    std::string dirs[2] = {dir + "/a", dir + "/b"};
    for (const std::string& d : dirs) {
        ASSERT_EQ(0, mkdir(d.c_str(), 0700));
        setenv(HVQM_DATA_PATH_ENV, d.c_str(), 1);
        defineQmgr();
        defineQ("Q1");
    }
    setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
    HCONN hc = connect();
    HOBJ ho = openOk(hc, "Q.WAIT", HVOO_INPUT_SHARED | HVOO_OUTPUT);
    std::atomic<bool> woken{false};
    std::thread sleeper([&] {
        EXPECT_EQ(OK(), get(hc, ho, nullptr, nullptr, 0, 60000));
        woken = true;
    });
    /* the fork follows once the get sleeps: a thread that is still setting up its get may
       hold an allocator's lock, which under a sanitizer a child can wait on for ever */
    EXPECT_TRUE(hvqmUntilAGetSleeps(dir, [&] { return woken.load(); })) << "the get never slept";
    std::string errors = dir + "/child.err";
    pid_t child = fork();
    if (child == 0) {
        int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(1);
        for (int round = 0; round < 40; round++) {
            setenv(HVQM_DATA_PATH_ENV, dirs[round % 2].c_str(), 1);
            HCONN c = connect();
            HOBJ q = 0;
            if (!(open(c, "Q1", HVOO_OUTPUT | HVOO_INPUT_SHARED, &q) == OK())) _exit(2);
            std::string data;
            if (!(put(c, q, "child") == OK()) || !(get(c, q, &data) == OK())) _exit(3);
            Rc r;
            HVDISC(&c, &r.cc, &r.rc);
            if (!(r == OK())) _exit(4);
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    /* 40 rounds take a second as built, several under a sanitizer on a busy machine */
    EXPECT_EQ("exit 0", hvqmEnded(hvqmReap(child, 60000), 60000));
    EXPECT_EQ("", hvqmReadFile(errors));
    EXPECT_EQ(OK(), put(hc, ho, "wake"));
    sleeper.join();
    disconnect(hc);
}

} // namespace
