/* Local queue manager shared by processes: a waiting get in another process, and a process
   killed in the middle of a unit of work. */
#include <signal.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "hvqm_fixture.h"

using namespace std::chrono;

TEST_F(HvqmTest, AnotherProcessWaitingOnTheQueueGetsThePut) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
    Child c({"wait", "60000"});
    ASSERT_EQ(0u, c.line().find("ready "));
    usleep(100 * 1000); /* the child is now inside its get */
    EXPECT_EQ(OK(), put(hc, out, "across"));
    int64_t putDone = hvqmMonoMs();
    std::string got = c.line();
    EXPECT_EQ(0u, got.find("got across ")) << got;
    /* far below the child's minute: it was woken (or found it at its own look once a second),
       not timed out */
    EXPECT_LT(atoll(got.c_str() + got.rfind(' ') + 1) - putDone, 10000) << "ms after the put";
    c.wait();
    disconnect(hc);
}

TEST_F(HvqmTest, KilledProcessKeepsCommittedWorkAndLosesTheRest) {
    defineQ("Q1");
    defineQ("Q2");
    defineQ("MODEL.T", [](HVQMQATTRS& a) { a.queueType = HVQT_MODEL; });
    {
        HCONN hc = connect();
        HOBJ out = openOk(hc, "Q2", HVOO_OUTPUT);
        HVMD md = HVMD_DEFAULT;
        md.Persistence = HVPER_PERSISTENT;
        EXPECT_EQ(OK(), put(hc, out, "seed", &md));
        disconnect(hc);
    }
    Child c({"work", "20", "5"});
    std::string ready = c.line();
    ASSERT_EQ(0u, ready.find("ready CHILD.")) << ready;
    std::string temp = ready.substr(6);
    while (!temp.empty() && temp.back() == ' ') temp.pop_back();
    EXPECT_EQ(0, hvqmCtlQueueDepth(nullptr, temp.c_str(), nullptr, nullptr));
    int32_t total = 0, avail = 0;
    hvqmCtlQueueDepth(nullptr, "Q1", &total, &avail);
    EXPECT_EQ(25, total);
    EXPECT_EQ(20, avail);
    kill(c.pid, SIGKILL);
    c.wait();
    /* the next connect backs out the dead process's unit of work */
    HCONN hc = connect();
    EXPECT_EQ(HVRC_UNKNOWN_OBJECT_NAME, hvqmCtlQueueDepth(nullptr, temp.c_str(), nullptr, nullptr));
    hvqmCtlQueueDepth(nullptr, "Q1", &total, &avail);
    EXPECT_EQ(20, total);
    EXPECT_EQ(20, avail);
    HOBJ in1 = openOk(hc, "Q1", HVOO_INPUT_SHARED);
    for (int i = 0; i < 20; i++) {
        std::string d;
        HVMD md = HVMD_DEFAULT;
        EXPECT_EQ(OK(), get(hc, in1, &d, &md));
        EXPECT_EQ("msg-" + std::to_string(i), d);
        EXPECT_EQ(HVPER_PERSISTENT, md.Persistence);
    }
    HOBJ in2 = openOk(hc, "Q2", HVOO_INPUT_SHARED);
    HVMD md = HVMD_DEFAULT;
    std::string d;
    EXPECT_EQ(OK(), get(hc, in2, &d, &md));
    EXPECT_EQ("seed", d);
    EXPECT_EQ(1, md.BackoutCount);
    disconnect(hc);
}

/* A unit of work recorded under this process's id by an earlier process with the same id
   (the id was reused) is backed out like that of any other dead process. */
TEST_F(HvqmTest, DeadProcessWithThisProcesssIdIsBackedOut) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
    EXPECT_EQ(OK(), put(hc, out, "kept"));
    disconnect(hc);
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((dir + "/" + HVQM_STORE_FILE).c_str(), &db));
    sqlite3_busy_timeout(db, 5000);
    std::string sql = "INSERT INTO conn(pid, pstart, qmgr) VALUES(" + std::to_string(getpid()) +
                      ", 1, 'HVQM');"
                      "UPDATE msg SET get_uow = last_insert_rowid() WHERE depth IS NULL;"
                      "INSERT INTO msg(id, q, prio, persist, md, data, put_uow)"
                      " SELECT id + 1000, q, prio, persist, md, 'ghost', get_uow FROM msg"
                      " WHERE depth IS NULL;";
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr))
        << sqlite3_errmsg(db);
    sqlite3_close(db);
    hc = connect();
    HOBJ in = openOk(hc, "Q1", HVOO_INPUT_SHARED);
    std::string d;
    HVMD md = HVMD_DEFAULT;
    EXPECT_EQ(OK(), get(hc, in, &d, &md));
    EXPECT_EQ("kept", d);
    EXPECT_EQ(1, md.BackoutCount);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, in, nullptr));
    disconnect(hc);
}

/* State letter of a process, or 0 when it is gone. */
static char procState(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return 0;
    char buf[512] = {0};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = 0;
    const char* p = strrchr(buf, ')');
    return p && p[1] ? p[2] : 0;
}

/* A killed process that its parent has not reaped yet has ended all the same. */
TEST_F(HvqmTest, KilledProcessNotYetReapedIsBackedOut) {
    defineQ("Q1");
    defineQ("Q2");
    defineQ("MODEL.T", [](HVQMQATTRS& a) { a.queueType = HVQT_MODEL; });
    {
        HCONN hc = connect();
        HOBJ out = openOk(hc, "Q2", HVOO_OUTPUT);
        EXPECT_EQ(OK(), put(hc, out, "seed"));
        disconnect(hc);
    }
    Child c({"work", "2", "3"});
    ASSERT_EQ(0u, c.line().find("ready CHILD."));
    kill(c.pid, SIGKILL);
    for (int i = 0; i < 2000 && procState(c.pid) != 'Z'; i++) usleep(1000);
    ASSERT_EQ('Z', procState(c.pid));
    HCONN hc = connect();
    int32_t total = 0, avail = 0;
    hvqmCtlQueueDepth(nullptr, "Q1", &total, &avail);
    EXPECT_EQ(2, total);
    EXPECT_EQ(2, avail);
    hvqmCtlQueueDepth(nullptr, "Q2", &total, &avail);
    EXPECT_EQ(1, avail);
    disconnect(hc);
    c.wait();
}

/* Three processes loop units of work of persistent puts and gets on one store for 20 s: they
   take turns, so every call succeeds, none waits long and each gets about its share. */
TEST_F(HvqmTest, ThreeWritingProcessesTakeTurnsAndNoCallFails) {
    const char* queues[] = {"W0", "W1", "W2"};
    for (const char* q : queues) defineQ(q);
    std::vector<std::unique_ptr<Child>> kids;
    for (const char* q : queues) kids.emplace_back(new Child({"loop", "20000", q}));
    long most = 0, least = -1;
    for (auto& k : kids) {
        std::string line = k->line(60000);
        long units = -1, failed = -1, longest = -1;
        ASSERT_EQ(
            3, sscanf(line.c_str(), "units %ld failed %ld longest %ld", &units, &failed, &longest))
            << line;
        EXPECT_EQ(0, failed);
        EXPECT_LT(longest, 5000);
        most = std::max(most, units);
        least = least < 0 ? units : std::min(least, units);
        EXPECT_EQ(0, k->wait());
    }
    EXPECT_GT(least, 0);
    EXPECT_GE(least * 4, most) << "one process was starved";
}

/* A turn nobody will end is passed over: the next writer gets the store within a few seconds,
   not after the 10 s a writer waits at most for its turn. Its process died holding it, died
   before claiming its ticket, or lives on and gave the ticket up (after its own wait ran out,
   or when it drew again): such a slot has no process id and no key. */
TEST_F(HvqmTest, ATurnLeftByADeadProcessIsPassedOver) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    enum Left { DEAD_HOLDER, UNCLAIMED, GIVEN_UP };
    for (Left left : {DEAD_HOLDER, UNCLAIMED, GIVEN_UP}) {
        SCOPED_TRACE(left == DEAD_HOLDER ? "dead holder"
                     : left == UNCLAIMED ? "unclaimed ticket"
                                         : "ticket given up by a live process");
        int fd = ::open((dir + "/" + HVQM_STORE_FILE + ".turn").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        void* map = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(MAP_FAILED, map);
        TurnWords* w = (TurnWords*)map;
        uint32_t t = w->next;
        TurnSlot& slot = w->slots[t % 256];
        if (left == DEAD_HOLDER) {
            slot.pid = gone;
            slot.live = 0; /* a key no process holds */
            slot.ticket = t;
        } else if (left == GIVEN_UP) {
            /* this process's own key, which it holds while connected, as the last put left it */
            int64_t mine = w->slots[(t - 1) % 256].live;
            ASSERT_NE(0, mine);
            slot.pid = 0;
            slot.live = mine;
            slot.ticket = t;
        }
        w->next = t + 1;
        w->serving = t;
        munmap(map, 8192);
        auto t0 = steady_clock::now();
        EXPECT_EQ(OK(), put(hc, out, "after"));
        EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 6000);
    }
    disconnect(hc);
}

/* A writer waiting for its turn when the turn file is written over with random bytes gets the
   store once the file is rebuilt, within a few seconds: also when the bytes put the ticket
   served far past the next one to draw (half of all random bytes do), which no ticket it draws
   reaches soon. The turn it waits for is held by this process, alive, so it is not passed
   over. */
TEST_F(HvqmTest, WriterWaitingWhenTheTurnFileIsWrittenOverGetsTheStore) {
    struct Overwrite {
        const char* what;
        uint32_t ahead; /* the ticket served minus the next one to draw */
    };
    const Overwrite kOverwrites[] = {
        {"served just behind the next", 0xFFFFFFFFu},
        {"served a quarter of the tickets past the next", 0x40000000u},
        {"served nearly half of the tickets past the next", 0x7FFFFF00u},
    };
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
    std::string turn = dir + "/" + HVQM_STORE_FILE + ".turn";
    for (const Overwrite& o : kOverwrites) {
        SCOPED_TRACE(o.what);
        ASSERT_EQ(OK(), put(hc, out, "before")); /* a slot with this process's key */
        Child c({"hold"});
        ASSERT_EQ("ready", c.line());
        int fd = ::open(turn.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        void* map = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(MAP_FAILED, map);
        TurnWords* w = (TurnWords*)map;
        int64_t mine = 0;
        for (const TurnSlot& s : w->slots)
            if (s.pid == getpid()) mine = s.live;
        ASSERT_NE(0, mine);
        uint32_t t = w->next;
        w->slots[t % 256] = TurnSlot{t, getpid(), mine};
        w->next = t + 1;
        w->serving = t;
        munmap(map, 8192);
        c.send("put waiting");
        usleep(300 * 1000); /* the child waits for its turn */
        std::string b(8192, '\0');
        ASSERT_EQ((ssize_t)b.size(), getrandom(&b[0], b.size(), 0));
        TurnWords* g = (TurnWords*)&b[0];
        g->serving = g->next + o.ahead;
        ASSERT_EQ((ssize_t)b.size(), pwrite(fd, b.data(), b.size(), 0));
        ::close(fd);
        int64_t t0 = hvqmMonoMs();
        std::string l = c.line(30000);
        while (l.rfind("hvqm: ", 0) == 0) l = c.line(30000);
        EXPECT_EQ(0u, l.rfind("put ", 0)) << l;
        EXPECT_LT(hvqmMonoMs() - t0, 6000);
        EXPECT_EQ(0, c.wait());
    }
    disconnect(hc);
}

/* A SIGBUS sent to a process of the store (by kill) is not taken for a touch of a turn file
   cut short: it ends the process as it would without the store (by the signal, or under a
   sanitizer by the sanitizer's handler, which was there before, with its report). */
TEST_F(HvqmTest, SigbusSentByKillEndsTheProcess) {
    defineQ("Q1");
    Child c({"hold"});
    ASSERT_EQ("ready", c.line());
    kill(c.pid, SIGBUS);
    int status = c.wait();
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the signal was swallowed";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << status;
#endif
}

/* The turn file cut short under a process's mapping, and the process's next touch of it an
   atomic read-modify-write past the end of the file, as its turns and wake-up counters take
   (under ThreadSanitizer the touch faults inside the sanitizer's runtime, which holds its own
   locks meanwhile): the process goes on, and its next call rebuilds the file and works. */
TEST_F(HvqmTest, TurnFileCutShortUnderAnAtomicTouchCostsOnlyTheMapping) {
    defineQ("Q1");
    Child c({"hold"});
    ASSERT_EQ("ready", c.line());
    c.send("cut");
    EXPECT_EQ("cut", c.line());
    c.send("putget after");
    std::string turn = dir + "/" + HVQM_STORE_FILE + ".turn";
    EXPECT_EQ("hvqm: " + turn + ": damaged turn file rebuilt", c.line());
    EXPECT_EQ("got after", c.line());
    EXPECT_EQ(0, c.wait());
    struct stat st;
    ASSERT_EQ(0, stat(turn.c_str(), &st));
    EXPECT_EQ((off_t)kTurnFileSize, st.st_size);
}

/* The unit of work of a killed process reaches gets that do not wait within about a second: in
   a process that connected before the kill, and neither connects nor waits after it. (The
   bound allows for the gets' own time on a loaded machine; never is what it catches.) */
TEST_F(HvqmTest, KilledProcessesUnitOfWorkReachesGetsThatDoNotWait) {
    defineQ("Q1");
    defineQ("Q2");
    defineQ("MODEL.T", [](HVQMQATTRS& a) { a.queueType = HVQT_MODEL; });
    HCONN hc = connect();
    HOBJ q2 = openOk(hc, "Q2", HVOO_INPUT_SHARED | HVOO_OUTPUT);
    ASSERT_EQ(OK(), put(hc, q2, "seed"));
    Child c({"work", "0", "0"});
    ASSERT_EQ(0u, c.line().find("ready CHILD."));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, q2, nullptr));
    kill(c.pid, SIGKILL);
    c.wait();
    int64_t t0 = hvqmMonoMs();
    std::string d;
    Rc r;
    while (!((r = get(hc, q2, &d)) == OK()) && hvqmMonoMs() - t0 < 20000) usleep(10 * 1000);
    EXPECT_EQ(OK(), r);
    EXPECT_EQ("seed", d);
    EXPECT_LT(hvqmMonoMs() - t0, 3000);
    disconnect(hc);
}

/* A process in a PID namespace of its own (a container that shares the store's directory),
   whose process id names another process here or none, keeps its unit of work while it lives:
   other processes connect and look past the second in which dead processes' work is backed
   out, and its message stays taken; its commit then stands. */
TEST_F(HvqmTest, HolderInAnotherPidNamespaceKeepsItsUnitOfWork) {
    int tried = system("unshare -p -f --mount-proc true >/dev/null 2>&1");
    ASSERT_NE(127, WEXITSTATUS(tried)) << "no unshare (util-linux) on PATH";
    if (tried != 0) {
        GTEST_SKIP() << "the kernel refuses a PID namespace here (unshare -p -f --mount-proc)";
    }
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ q = openOk(hc, "Q1", HVOO_INPUT_SHARED | HVOO_OUTPUT);
    ASSERT_EQ(OK(), put(hc, q, "m1"));
    ASSERT_EQ(OK(), put(hc, q, "m2"));
    Child c(
        std::vector<std::string>{"unshare", "-p", "-f", "--mount-proc", HVQM_CHILD_PATH, "hold"});
    ASSERT_EQ("ready", c.line());
    c.send("take");
    ASSERT_EQ("took m1", c.line());
    usleep(1200 * 1000);
    EXPECT_EQ("", hvqmInChild([] {
                  disconnect(connect());
                  return std::string();
              }));
    std::string d;
    EXPECT_EQ(OK(), get(hc, q, &d));
    EXPECT_EQ("m2", d);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, q, nullptr));
    c.send("commit");
    EXPECT_EQ("commit 0/0", c.line());
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, q, nullptr));
    disconnect(hc);
    c.wait();
}

struct Ending {
    const char* op;
    /* what Q1 may hold after the process ended in the operation: before it, or after */
    std::vector<std::string> outcomes;
};

/* A process ended by SIGABRT or SIGSEGV (an abort or a segmentation fault, not a kill) before
   each write of the store in a put, a get and a commit in turn: the next process connects, finds
   the queue as it was before the operation or after it (nothing committed lost, nothing half
   done) and works. */
TEST_F(HvqmTest, ProcessEndedBySignalInAStoreWriteLeavesTheStoreUsable) {
    const Ending kEndings[] = {
        {"put", {"c1 c2 | probe", "c1 c2 p | probe"}},
        {"get", {"c1 c2 | probe", "c2 | probe"}},
        {"commit", {"c1 c2 | probe", "c2 u | probe"}},
    };
    /* Q1's messages, taken in order by a process of its own, then a put and a get there:
       "c1 c2 | probe" when all is well */
    auto takeAllAndProbe = [] {
        return hvqmInChild([] {
            HCONN hc = 0;
            Rc r;
            HVCONN((char*)"", &hc, &r.cc, &r.rc);
            if (!(r == OK())) return "connect " + std::to_string(r.rc);
            HOBJ q = 0;
            if (!(open(hc, "Q1", HVOO_INPUT_SHARED | HVOO_OUTPUT, &q) == OK()))
                return std::string("open");
            std::string all, d;
            while (get(hc, q, &d) == OK()) all += (all.empty() ? "" : " ") + d;
            all += " |";
            if (put(hc, q, "probe") == OK() && get(hc, q, &d) == OK()) all += " " + d;
            HVDISC(&hc, &r.cc, &r.rc);
            return all;
        });
    };
    for (int sig : {SIGABRT, SIGSEGV}) {
        for (const Ending& e : kEndings) {
            bool completed = false;
            for (int nth = 1; nth <= 40 && !completed; nth++) {
                SCOPED_TRACE(std::string(strsignal(sig)) + " in a " + e.op + " at write " +
                             std::to_string(nth));
                hvqmCtlDeleteQueue(nullptr, "Q1");
                defineQ("Q1");
                HCONN hc = connect();
                HOBJ q = openOk(hc, "Q1", HVOO_OUTPUT);
                ASSERT_EQ(OK(), put(hc, q, "c1"));
                ASSERT_EQ(OK(), put(hc, q, "c2"));
                disconnect(hc);
                pid_t pid = fork();
                if (pid == 0) {
                    HCONN h = 0;
                    Rc r;
                    HVCONN((char*)"", &h, &r.cc, &r.rc);
                    HOBJ o = 0;
                    open(h, "Q1", HVOO_INPUT_SHARED | HVOO_OUTPUT, &o);
                    std::string op = e.op;
                    if (op == "commit") {
                        put(h, o, "u", nullptr, HVPMO_SYNCPOINT);
                        get(h, o, nullptr, nullptr, HVGMO_SYNCPOINT);
                    }
                    hvqmCtlStoreSignalAt(nth, sig);
                    if (op == "put") r = put(h, o, "p");
                    if (op == "get") r = get(h, o, nullptr);
                    if (op == "commit") HVCMIT(h, &r.cc, &r.rc);
                    _exit(r == OK() ? 0 : 1);
                }
                int status = hvqmReap(pid);
                completed = WIFEXITED(status);
                if (completed)
                    EXPECT_EQ(0, WEXITSTATUS(status));
                else
                    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
                std::string found = takeAllAndProbe();
                EXPECT_NE(e.outcomes.end(), std::find(e.outcomes.begin(), e.outcomes.end(), found))
                    << found;
            }
            EXPECT_TRUE(completed) << e.op << " never completed";
        }
    }
}
