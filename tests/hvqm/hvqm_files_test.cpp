/* The files the stand-in makes beside the store: links and foreign files planted at their
   names are never followed or used, what it makes is private whatever the umask, and a
   damaged turn file is rebuilt while other processes are connected. */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hvqm_fixture.h"

namespace {

const char* const kStoreNames[] = {HVQM_STORE_FILE, HVQM_STORE_FILE "-wal", HVQM_STORE_FILE "-shm",
                                   HVQM_STORE_FILE ".turn"};

void writeFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), mode);
}

/* What a name holds: kind, mode, owner and content, to tell whether anything was changed. */
std::string describe(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "absent";
    std::ostringstream d;
    d << std::oct << st.st_mode << std::dec << " uid " << st.st_uid << " links " << st.st_nlink
      << " size " << st.st_size;
    if (S_ISREG(st.st_mode)) d << " [" << std::hash<std::string>()(hvqmReadFile(path)) << "]";
    if (S_ISLNK(st.st_mode)) {
        char to[512] = {0};
        if (readlink(path.c_str(), to, sizeof to - 1) > 0) d << " -> " << to;
    }
    return d.str();
}

/* A connect in a process of its own under the umask, to the queue manager defined first: its
   "cc/rc". */
std::string connectIn(mode_t mask) {
    return hvqmInChild([mask] {
        umask(mask);
        hvqmCtlDefineQmgr(nullptr, 1208, HVPL_UNIX);
        char qm[48] = {0};
        HCONN hc = 0;
        int32_t cc = -1, rc = -1;
        HVCONN(qm, &hc, &cc, &rc);
        return std::to_string(cc) + "/" + std::to_string(rc);
    });
}

class HvqmFiles : public HvqmTest {
  protected:
    std::string outside; /* a directory beside the store's: what planted links point at */

    void SetUp() override {
        HvqmTest::SetUp();
        outside = dir + ".outside";
        std::string cmd = "rm -rf '" + outside + "' && mkdir -p '" + outside + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + outside + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << outside;
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    /* A store with a queue and a message, made and left by a process of its own. */
    void makeStore() {
        ASSERT_EQ("", hvqmInChild([] {
                      HVQMQATTRS a;
                      hvqmCtlDefaultAttrs(&a);
                      if (hvqmCtlDefineQueue(nullptr, "Q1", &a, 1) != 0)
                          return std::string("define");
                      HCONN hc = connect();
                      HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
                      Rc r = put(hc, out, "kept");
                      disconnect(hc);
                      return r == OK() ? std::string() : std::string("put");
                  }));
    }
};

struct Plant {
    const char* what;
    bool rootOnly;
    /* plants at `path`; `outside` holds the canary file "canary" */
    std::function<void(const std::string& path, const std::string& outside)> make;
};

const Plant kPlants[] = {
    {"link to a file", false,
     [](const std::string& p, const std::string& o) {
         symlink((o + "/canary").c_str(), p.c_str());
     }},
    {"link to nothing", false,
     [](const std::string& p, const std::string& o) { symlink((o + "/none").c_str(), p.c_str()); }},
    {"pipe", false, [](const std::string& p, const std::string&) { mkfifo(p.c_str(), 0600); }},
    {"directory", false, [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0700); }},
    {"second name of a file", false,
     [](const std::string& p, const std::string& o) { link((o + "/canary").c_str(), p.c_str()); }},
    {"file of another user", true,
     [](const std::string& p, const std::string&) {
         writeFile(p, "foreign", 0666);
         if (chown(p.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown " << p;
     }},
};

/* Something planted at any of the store's names, in a new store or beside an existing one,
   under umask 022 and 000: the connect is refused with 2059 within seconds, and neither the
   planted name nor what a link points at is changed or made. With it gone, the store works. */
TEST_F(HvqmFiles, SomethingPlantedAtAStoreNameRefusesTheStoreAndIsNotTouched) {
    for (const Plant& plant : kPlants) {
        if (plant.rootOnly && geteuid() != 0) {
            std::cerr << "[ SKIPPED  ] \"" << plant.what << "\": needs root to make one"
                      << std::endl;
            continue;
        }
        for (const char* name : kStoreNames) {
            for (bool existing : {false, true}) {
                if (existing && std::string(name) == HVQM_STORE_FILE) continue;
                for (mode_t mask : {022, 0}) {
                    SCOPED_TRACE(std::string(plant.what) + " at " + name +
                                 (existing ? ", existing store" : ", new store") +
                                 (mask ? ", umask 022" : ", umask 000"));
                    ASSERT_EQ(0, system(("rm -rf '" + dir + "'/* '" + outside + "'/*").c_str()));
                    writeFile(outside + "/canary", "canary");
                    if (existing) {
                        makeStore();
                        unlink(at(name).c_str());
                    }
                    plant.make(at(name), outside);
                    std::string before = describe(at(name));
                    std::string canary = describe(outside + "/canary");
                    int64_t t0 = hvqmMonoMs();
                    EXPECT_EQ("2/2059", connectIn(mask));
                    EXPECT_LT(hvqmMonoMs() - t0, 10000);
                    EXPECT_EQ(before, describe(at(name)));
                    /* the link's target: unchanged, and not made where there was none */
                    EXPECT_EQ(canary, describe(outside + "/canary"));
                    EXPECT_EQ("absent", describe(outside + "/none"));
                    if (existing) {
                        ASSERT_EQ(0, system(("rm -rf '" + at(name) + "'").c_str()));
                        EXPECT_EQ("0/0", connectIn(mask));
                    }
                }
            }
        }
    }
}

/* Every file the stand-in makes, SQLite's write-ahead log and shared memory included, is a
   regular file of this user's with mode 0600 whatever the umask; a store file that others
   could read (made by hand, or by an older version) is made private at the next connect. */
TEST_F(HvqmFiles, FilesOfTheStoreArePrivateWhateverTheUmask) {
    struct Case {
        const char* what;
        mode_t mask;
        mode_t existingMode; /* 0: a new store */
    };
    const Case cases[] = {
        {"umask 022", 022, 0},
        {"umask 000", 0, 0},
        {"umask 277", 0277, 0},
        {"existing store readable by others, umask 000", 0, 0666},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, system(("rm -rf '" + dir + "'/*").c_str()));
        if (c.existingMode) {
            makeStore();
            for (const char* name : kStoreNames) chmod(at(name).c_str(), c.existingMode);
        }
        std::string modes = hvqmInChild([&] {
            umask(c.mask);
            HVQMQATTRS a;
            hvqmCtlDefaultAttrs(&a);
            hvqmCtlDefineQueue(nullptr, "Q2", &a, 1);
            HCONN hc = connect();
            HOBJ q = openOk(hc, "Q2", HVOO_OUTPUT | HVOO_INPUT_SHARED);
            put(hc, q, "data");
            get(hc, q, nullptr);
            /* while connected: the log and the shared memory exist */
            std::string out;
            for (const char* name : kStoreNames) {
                struct stat st;
                std::string path = std::string(getenv(HVQM_DATA_PATH_ENV)) + "/" + name;
                if (lstat(path.c_str(), &st) != 0) {
                    out += std::string(name) + " absent; ";
                } else if (!S_ISREG(st.st_mode) || (st.st_mode & 0777) != 0600 ||
                           st.st_uid != geteuid()) {
                    char m[16];
                    snprintf(m, sizeof m, "%o", (unsigned)st.st_mode);
                    out += std::string(name) + " " + m + "; ";
                }
            }
            disconnect(hc);
            return out;
        });
        EXPECT_EQ("", modes);
    }
}

/* The ways a turn file is found damaged: garbage, counters out of range, a wrong size. */
struct Damage {
    const char* what;
    std::function<void(const std::string& path)> apply;
};

void patchWords(const std::string& path, const std::function<void(TurnWords&)>& f) {
    int fd = ::open(path.c_str(), O_RDWR);
    TurnWords w;
    ASSERT_EQ((ssize_t)sizeof w, pread(fd, &w, sizeof w, 0));
    f(w);
    ASSERT_EQ((ssize_t)sizeof w, pwrite(fd, &w, sizeof w, 0));
    ::close(fd);
}

const Damage kDamages[] = {
    {"8 bytes of garbage at its start",
     [](const std::string& p) {
         int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_EQ(8, pwrite(fd, "\xa5\x5a\xa5\x5a\xa5\x5a\xa5\x5a", 8, 0));
         ::close(fd);
     }},
    {"the next ticket far ahead of the one served",
     [](const std::string& p) {
         patchWords(p, [](TurnWords& w) { w.next = w.serving + 100000; });
     }},
    {"the ticket served ahead of the next one",
     [](const std::string& p) { patchWords(p, [](TurnWords& w) { w.serving = w.next + 7; }); }},
    {"another layout",
     [](const std::string& p) { patchWords(p, [](TurnWords& w) { w.layout += 1; }); }},
    {"a waiter count that is garbage",
     [](const std::string& p) { patchWords(p, [](TurnWords& w) { w.waiters = 0xfffffff0u; }); }},
    {"all zeros",
     [](const std::string& p) { writeFile(p, std::string(kTurnFileSize, '\0'), 0600); }},
    {"truncated to nothing", [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 0)); }},
    {"truncated to 100 bytes",
     [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 100)); }},
    {"64 KiB long", [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 65536)); }},
};

/* The turn file damaged while a process is connected: the next connect (or the connected
   process's next call) finds it, rebuilds it and says so once; every process goes on working,
   none hangs, and the file is sound again. */
TEST_F(HvqmFiles, DamagedTurnFileIsRebuiltWhileOthersAreConnected) {
    std::string turn = at(std::string(HVQM_STORE_FILE) + ".turn");
    for (const Damage& d : kDamages) {
        for (bool byNewConnect : {true, false}) {
            SCOPED_TRACE(std::string(d.what) + (byNewConnect ? ", found by a new connect"
                                                             : ", found by the connected process"));
            ASSERT_EQ(0, system(("rm -rf '" + dir + "'/*").c_str()));
            makeStore();
            Child held({"hold"});
            ASSERT_EQ("ready", held.line());
            d.apply(turn);
            std::string note = "hvqm: " + turn + ": damaged turn file rebuilt";
            if (byNewConnect) {
                Child fresh({"hold"});
                EXPECT_EQ(note, fresh.line());
                EXPECT_EQ("ready", fresh.line());
                fresh.send("putget new");
                EXPECT_EQ("got kept", fresh.line());
                EXPECT_EQ(0, fresh.wait());
                held.send("putget held");
                EXPECT_EQ("got new", held.line());
            } else {
                held.send("putget held");
                EXPECT_EQ(note, held.line());
                EXPECT_EQ("got kept", held.line());
            }
            held.send("putget again");
            EXPECT_EQ("got held", held.line());
            EXPECT_EQ(0, held.wait());
            struct stat st;
            ASSERT_EQ(0, stat(turn.c_str(), &st));
            EXPECT_EQ((off_t)kTurnFileSize, st.st_size);
            EXPECT_EQ(0600u, st.st_mode & 0777);
        }
    }
}

} // namespace

namespace {

int64_t sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (int64_t)st.st_size : -1;
}

/* A call on a connection whose store file is gone, and what it must answer. */
struct LostCall {
    const char* what;
    std::function<Rc(HCONN, HOBJ out, HOBJ in)> call;
};

/* The store file removed, or another file put at its name, under a process that has it open,
   in and out of a unit of work: every later call of its connection answers 2009 and writes
   nothing more into the lost store (its log does not grow), its disconnect lets the handle go,
   and a new process, and this one's next connect, work on a new store made at the name. */
TEST_F(HvqmFiles, AStoreFileRemovedOrReplacedUnderAProcessBreaksItsConnections) {
    const Rc broken = R(HVCC_FAILED, HVRC_CONNECTION_BROKEN);
    auto putWith = [](int32_t opts) {
        return [opts](HCONN c, HOBJ out, HOBJ) { return put(c, out, "late", nullptr, opts); };
    };
    auto getWith = [](int32_t opts) {
        return [opts](HCONN c, HOBJ, HOBJ in) { return get(c, in, nullptr, nullptr, opts); };
    };
    const LostCall calls[] = {
        {"put outside syncpoint", putWith(HVPMO_NO_SYNCPOINT)},
        {"put in the unit of work", putWith(HVPMO_SYNCPOINT)},
        {"get outside syncpoint", getWith(HVGMO_NO_SYNCPOINT)},
        {"get in the unit of work", getWith(HVGMO_SYNCPOINT)},
        {"browse", getWith(HVGMO_BROWSE_FIRST)},
        {"waiting get", getWith(HVGMO_WAIT | HVGMO_NO_SYNCPOINT)},
        {"commit",
         [](HCONN c, HOBJ, HOBJ) {
             Rc r;
             HVCMIT(c, &r.cc, &r.rc);
             return r;
         }},
    };
    for (bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        std::string store = dir + (replaced ? "/replaced" : "/removed");
        ASSERT_EQ(0, mkdir(store.c_str(), 0700));
        setenv(HVQM_DATA_PATH_ENV, store.c_str(), 1);
        defineQ("Q1");
        HCONN hc = connect();
        HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
        HOBJ in = openOk(hc, "Q1", HVOO_INPUT_SHARED | HVOO_BROWSE);
        EXPECT_EQ(OK(), put(hc, out, "old"));
        EXPECT_EQ(OK(), put(hc, out, "uncommitted", nullptr, HVPMO_SYNCPOINT));
        /* the lost store's log, kept reachable to see that nothing more is written to it */
        std::string file = store + "/" + HVQM_STORE_FILE, log = outside + "/lost-log";
        unlink(log.c_str());
        ASSERT_EQ(0, link((file + "-wal").c_str(), log.c_str()));
        /* a receiver asleep in a get without syncpoint on a connection of its own */
        std::atomic<bool> asleep{false};
        Rc waited;
        std::thread receiver([&] {
            HCONN rc = connect();
            HOBJ q = openOk(rc, "Q1", HVOO_INPUT_SHARED);
            EXPECT_EQ(OK(), get(rc, q, nullptr)); /* "old" */
            asleep = true;
            waited = get(rc, q, nullptr, nullptr, HVGMO_NO_SYNCPOINT, 60000);
            Rc d;
            HVDISC(&rc, &d.cc, &d.rc);
            EXPECT_EQ(broken, d);
        });
        while (!asleep) usleep(1000);
        usleep(50 * 1000);
        int64_t logSize = sizeOf(log);
        std::string err = hvqmStderrOf([&] {
            if (replaced) {
                writeFile(store + "/other", "not a store", 0600);
                EXPECT_EQ(0, rename((store + "/other").c_str(), file.c_str()));
            } else {
                EXPECT_EQ(0, unlink(file.c_str()));
            }
            /* the first call notices: a commit, or a put outside the unit of work (or the
               receiver at its look once a second) */
            std::vector<LostCall> order(std::begin(calls), std::end(calls));
            if (!replaced) std::reverse(order.begin(), order.end());
            for (const LostCall& c : order) EXPECT_EQ(broken, c.call(hc, out, in)) << c.what;
            receiver.join();
        });
        EXPECT_EQ(broken, waited) << "the receiver asleep";
        EXPECT_NE(std::string::npos, err.find("removed or replaced")) << err;
        EXPECT_EQ(logSize, sizeOf(log)) << "written into the lost store";
        Rc r;
        HVDISC(&hc, &r.cc, &r.rc);
        EXPECT_EQ(broken, r);
        EXPECT_EQ(HVHC_UNUSABLE_HCONN, hc);
        unlink(log.c_str());
        /* the operator mends the name; a new process makes a new store there */
        if (replaced) {
            ASSERT_EQ(0, unlink(file.c_str()));
        }
        EXPECT_EQ("", hvqmInChild([] {
                      HVQMQATTRS a;
                      hvqmCtlDefaultAttrs(&a);
                      if (hvqmCtlDefineQueue(nullptr, "Q1", &a, 1) != 0)
                          return std::string("define");
                      HCONN c = connect();
                      Rc p = put(c, openOk(c, "Q1", HVOO_OUTPUT), "new");
                      disconnect(c);
                      return p == OK() ? std::string() : std::string("put");
                  }));
        /* and this process's next connect works on it */
        hc = connect();
        in = openOk(hc, "Q1", HVOO_INPUT_SHARED);
        std::string got;
        EXPECT_EQ(OK(), get(hc, in, &got));
        EXPECT_EQ("new", got);
        EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, in, nullptr));
        disconnect(hc);
    }
}

/* A store named by a relative directory is the file it was at the open, as SQLite takes it: a
   program that changes its working directory afterwards keeps its store. */
TEST_F(HvqmFiles, AStoreNamedRelativelyIsKeptWhenTheProgramChangesDirectory) {
    ASSERT_EQ(0, chdir(dir.c_str()));
    setenv(HVQM_DATA_PATH_ENV, "relative", 1);
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
    ASSERT_EQ(0, chdir(outside.c_str()));
    EXPECT_EQ(OK(), put(hc, out, "x"));
    int32_t total = -1;
    EXPECT_EQ(0, hvqmCtlQueueDepth(nullptr, "Q1", &total, nullptr));
    EXPECT_EQ(1, total);
    disconnect(hc);
}

} // namespace

namespace {

/* A process forked before this one opens the store (it must not fork while it opens it), that
   takes each of its steps when told to and answers it with a line. */
struct Stepper {
    pid_t pid = -1;
    int go = -1;
    LineReader out;
    explicit Stepper(std::vector<std::function<std::string()>> steps) {
        int g[2], o[2];
        if (pipe(g) != 0 || pipe(o) != 0) return;
        pid = fork();
        if (pid == 0) {
            ::close(g[1]);
            ::close(o[0]);
            for (auto& s : steps) {
                char c;
                if (read(g[0], &c, 1) != 1) _exit(2);
                std::string r = s() + "\n";
                if (write(o[1], r.data(), r.size()) < 0) _exit(2);
            }
            _exit(0);
        }
        ::close(g[0]);
        ::close(o[1]);
        go = g[1];
        out.fd = o[0];
    }
    ~Stepper() {
        ::close(go);
        if (pid > 0) hvqmReap(pid);
        ::close(out.fd);
    }
    /* Its next step taken: the answer, or "" when none came within waitMs. */
    std::string step(int waitMs = 20000) {
        if (write(go, "g", 1) != 1) return "gone";
        return out.line(waitMs);
    }
};

std::function<void(int32_t)> gOpening; /* what this process does at a point of its open */
void atOpening(int32_t point) { gOpening(point); }

/* The store's file changed by another process while this one opens the store, at the point
   where it is most harmful: a process that opens the file this one has just made (its log
   would be removed as one a removed file left, were it made before the clean-up: the other
   process waits for it), and a file removed and a new store made at the name after SQLite
   opened the old one (the process opens the new one). Both processes' work is kept. */
TEST_F(HvqmFiles, AStoreFileChangedByAnotherProcessWhileOneOpensItIsNeverLost) {
    /* Q1 defined (or there already), a connection, and a put of data to Q1: "put", or what
       failed; the connection kept in keep when one is given. */
    auto defineAndPut = [this](const std::string& data, HCONN* keep) {
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        int32_t d = hvqmCtlDefineQueue(nullptr, "Q1", &a, 0);
        if (d != 0 && d != HVRC_OBJECT_ALREADY_EXISTS) return "define " + std::to_string(d);
        HCONN c = connect();
        Rc p = put(c, openOk(c, "Q1", HVOO_OUTPUT), data);
        if (keep)
            *keep = c;
        else
            disconnect(c);
        return p == OK() ? std::string("put") : "put " + std::to_string(p.rc);
    };
    /* what gets of Q1 return until it is empty, sorted */
    auto drain = [this] {
        HCONN c = connect();
        HOBJ in = openOk(c, "Q1", HVOO_INPUT_SHARED);
        std::vector<std::string> got;
        for (std::string d; get(c, in, &d) == OK();) got.push_back(d);
        disconnect(c);
        std::sort(got.begin(), got.end());
        std::string all;
        for (const std::string& d : got) all += (all.empty() ? "" : " ") + d;
        return all;
    };
    struct Case {
        const char* what;
        int32_t point;
        bool old;   /* a store with "old" on Q1 is there first */
        int waitMs; /* for the other process's step within the open */
        std::function<std::string()> other;
        const char* expect; /* on Q1 then */
    };
    HCONN kept = 0; /* the other process's connection, kept while this one opens */
    const Case cases[] = {
        {"the file just made opened by another", HVQM_OPEN_MADE, false, 300,
         [&] { return defineAndPut("other", &kept); }, "mine other"},
        {"the file removed and made again after the open", HVQM_OPEN_OPENED, true, 20000,
         [&] {
             unlink(HVQM_STORE_FILE);
             return defineAndPut("new", nullptr);
         },
         "mine new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string store = dir + "/" + std::to_string(c.point);
        ASSERT_EQ(0, mkdir(store.c_str(), 0700));
        setenv(HVQM_DATA_PATH_ENV, store.c_str(), 1);
        if (c.old) {
            ASSERT_EQ("put", hvqmInChild([&] { return defineAndPut("old", nullptr); }));
        }
        Stepper other({[&] {
                           if (chdir(getenv(HVQM_DATA_PATH_ENV)) != 0) return std::string("cd");
                           return c.other();
                       },
                       [&] {
                           if (kept) disconnect(kept);
                           return std::string("done");
                       }});
        std::string answer;
        bool stepped = false;
        gOpening = [&](int32_t point) {
            if (point != c.point || stepped) return;
            stepped = true;
            answer = other.step(c.waitMs);
        };
        hvqmCtlStoreOpenHook(atOpening);
        std::string mine = defineAndPut("mine", nullptr);
        hvqmCtlStoreOpenHook(nullptr);
        EXPECT_TRUE(stepped);
        EXPECT_EQ("put", mine);
        if (answer.empty()) answer = other.out.line(); /* it waited for this process's open */
        EXPECT_NE(std::string::npos, answer.find("put")) << answer;
        EXPECT_EQ("done", other.step());
        EXPECT_EQ(c.expect, drain());
    }
}

} // namespace
