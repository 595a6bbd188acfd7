/* A waiting get is woken by the change that releases it, made in its own process or another,
   and looks for itself only once a second; nothing is lost and no get sleeps past its interval
   when a process dies at any moment or the turn file that carries the wake-up is damaged, gone
   or not writable. Times come from the monotonic clock, which every process shares. A wake-up
   is timed from the end of the call that made the change: under a sanitizer on a loaded
   machine that call alone (a commit, a disconnect) can take most of a second, the wake-up after
   it tens of milliseconds, and a waiter left to its own look up to a second. Gets that are to
   be woken wait a minute, so that the interval never ends first however slowly the processes
   around them start. */
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hvqm_fixture.h"

namespace {

const int64_t kPromptMs = 800; /* a wake-up after the change's end */
const int kLongMs = 60000;     /* the wait of a get that is to be woken */
const std::string kLong = std::to_string(kLongMs);

/* A line "<what> <text> <t>" of the helper: "got <data> <t>", "rc <reason> <t>", "put <t>". */
struct Event {
    std::string what, text;
    int64_t t = -1;
};

/* The next event of a child; the notes it wrote on stderr before it are collected. */
Event nextEvent(Child& c, std::vector<std::string>* notes = nullptr) {
    for (;;) {
        std::string line = c.line();
        if (line.compare(0, 6, "hvqm: ") == 0) {
            if (notes) notes->push_back(line.substr(6));
            continue;
        }
        Event e;
        size_t sp = line.find(' '), last = line.rfind(' ');
        e.what = line.empty() ? "nothing" : line.substr(0, sp);
        if (sp == std::string::npos) return e;
        e.t = atoll(line.c_str() + last + 1);
        if (last > sp) e.text = line.substr(sp + 1, last - sp - 1);
        return e;
    }
}

/* A get waiting in a process of its own. */
struct Waiter {
    std::unique_ptr<Child> c;
    int64_t ready = -1;
    std::vector<std::string> notes;
    /* starts it and returns once it is asleep in its get */
    explicit Waiter(std::initializer_list<const char*> args) : Waiter(Child::helper(args)) {}
    explicit Waiter(const std::vector<std::string>& command) : c(new Child(command)) {
        Event e = nextEvent(*c, &notes);
        EXPECT_EQ("ready", e.what);
        ready = e.t;
        usleep(50 * 1000);
    }
    Event next() { return nextEvent(*c, &notes); }
};

/* The waiter got `data`: not before the change began, and promptly after it ended. */
void expectWokenWith(const Event& e, const std::string& data, int64_t began, int64_t ended) {
    EXPECT_EQ("got", e.what);
    EXPECT_EQ(data, e.text);
    EXPECT_GE(e.t, began);
    EXPECT_LT(e.t - ended, kPromptMs) << "ms after the change";
}

/* A put by the process p wakes the waiter; so does the next one. */
void putsWake(Child& p, Waiter& w, std::vector<std::string>& notes) {
    for (const char* data : {"x", "y"}) {
        int64_t t = hvqmMonoMs();
        p.send(std::string("put ") + data);
        Event put = nextEvent(p, &notes);
        EXPECT_EQ("put", put.what);
        expectWokenWith(w.next(), data, t, put.t);
    }
}

/* The messages of the changes below carry this correlation id, which a waiter may select. */
const char kCorrel[] = "WAKE";

HVMD correlated() {
    HVMD md = HVMD_DEFAULT;
    memcpy(md.CorrelId, kCorrel, strlen(kCorrel));
    return md;
}

/* What a case does in the test's process: before the waiter starts, and the change. */
struct Step {
    HCONN hc;
    HOBJ out, browse;
};

class HvqmWake : public HvqmTest {
  protected:
    /* The message "x", with the correlation id kCorrel. */
    static Rc putX(Step& s, int32_t opts = HVPMO_NO_SYNCPOINT) {
        HVMD md = correlated();
        return put(s.hc, s.out, "x", &md, opts);
    }
    HCONN hc = 0;
    HOBJ out = 0;
    void SetUp() override {
        HvqmTest::SetUp();
        defineQ("Q1");
    }
    void open() {
        hc = connect();
        out = openOk(hc, "Q1", HVOO_OUTPUT);
    }
    std::string turnFile() const { return dir + "/" + HVQM_STORE_FILE + ".turn"; }
};

HVMD grouped(int seq, bool last) {
    HVMD md = correlated();
    md.Version = HVMD_VERSION_2;
    memcpy(md.GroupId, "GROUP-OF-THE-WAKE-TEST.", 24);
    md.MsgSeqNumber = seq;
    md.MsgFlags = last ? HVMF_LAST_MSG_IN_GROUP : HVMF_MSG_IN_GROUP;
    return md;
}

Rc lockFirst(Step& s) {
    Rc r;
    HVMD md = HVMD_DEFAULT;
    HVGMO gmo = HVGMO_DEFAULT;
    gmo.Options = HVGMO_BROWSE_FIRST | HVGMO_LOCK;
    char buf[64];
    int32_t len;
    HVGET(s.hc, s.browse, &md, &gmo, sizeof buf, buf, &len, &r.cc, &r.rc);
    return r;
}

TEST_F(HvqmWake, AWaitInAnotherProcessEndsSoonAfterEachCommit) {
    open();
    Waiter w({"wait", kLong.c_str(), "times=10"});
    int64_t total = 0;
    for (int i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        std::string data = "m" + std::to_string(i);
        EXPECT_EQ(OK(), put(hc, out, data, nullptr, HVPMO_SYNCPOINT));
        usleep(30 * 1000);
        int64_t t = hvqmMonoMs();
        Rc r;
        HVCMIT(hc, &r.cc, &r.rc);
        EXPECT_EQ(OK(), r);
        int64_t committed = hvqmMonoMs();
        Event e = w.next();
        expectWokenWith(e, data, t, committed);
        total += std::max<int64_t>(0, e.t - committed);
    }
    /* each commit follows the get before it: ten looks once a second would take some nine
       seconds, ten wake-ups take well under one */
    EXPECT_LT(total, 3000) << "ms after the commits, all ten";
    disconnect(hc);
}

struct Change {
    const char* what;
    std::vector<const char*> how; /* the waiter's options */
    std::function<void(Step&)> before, change;
    const char* gets;
    int skip; /* what the waiter gets at once, before the change */
};

/* Each kind of change that makes a message available wakes a get waiting for it in another
   process: gets, browses, whole groups, logical order, selection by correlation id. */
TEST_F(HvqmWake, EachChangeThatReleasesAWaiterWakesIt) {
    auto putAndLock = [](Step& s) {
        EXPECT_EQ(OK(), putX(s));
        EXPECT_EQ(OK(), lockFirst(s));
    };
    const Change changes[] = {
        {"a put outside syncpoint", {}, nullptr, [](Step& s) { EXPECT_EQ(OK(), putX(s)); }, "x", 0},
        {"the commit of a put",
         {},
         [](Step& s) { EXPECT_EQ(OK(), putX(s, HVPMO_SYNCPOINT)); },
         [](Step& s) {
             Rc r;
             HVCMIT(s.hc, &r.cc, &r.rc);
             EXPECT_EQ(OK(), r);
         },
         "x",
         0},
        {"a put of one message",
         {},
         nullptr,
         [](Step& s) {
             HVOD od = HVOD_DEFAULT;
             setName(od.ObjectName, 48, "Q1");
             HVMD md = correlated();
             HVPMO pmo = HVPMO_DEFAULT;
             pmo.Options = HVPMO_NO_SYNCPOINT;
             Rc r;
             HVPUT1(s.hc, &od, &md, &pmo, 1, (void*)"x", &r.cc, &r.rc);
             EXPECT_EQ(OK(), r);
         },
         "x",
         0},
        {"the backout of a get",
         {},
         [](Step& s) {
             EXPECT_EQ(OK(), putX(s));
             EXPECT_EQ(OK(), get(s.hc, s.browse, nullptr, nullptr, HVGMO_SYNCPOINT));
         },
         [](Step& s) {
             Rc r;
             HVBACK(s.hc, &r.cc, &r.rc);
             EXPECT_EQ(OK(), r);
         },
         "x",
         0},
        {"an unlock",
         {},
         putAndLock,
         [](Step& s) {
             Rc r;
             HVMD md = HVMD_DEFAULT;
             HVGMO gmo = HVGMO_DEFAULT;
             gmo.Options = HVGMO_UNLOCK;
             int32_t len;
             HVGET(s.hc, s.browse, &md, &gmo, 0, nullptr, &len, &r.cc, &r.rc);
             EXPECT_EQ(OK(), r);
         },
         "x",
         0},
        {"the close of the handle holding a lock",
         {},
         putAndLock,
         [](Step& s) { EXPECT_EQ(OK(), close(s.hc, &s.browse)); },
         "x",
         0},
        {"a disconnect that commits",
         {},
         [](Step& s) { EXPECT_EQ(OK(), putX(s, HVPMO_SYNCPOINT)); },
         [](Step& s) {
             disconnect(s.hc);
             s.hc = 0;
         },
         "x",
         0},
        {"a put, for a browse",
         {"browse"},
         nullptr,
         [](Step& s) { EXPECT_EQ(OK(), putX(s)); },
         "x",
         0},
        {"the last message of a group, for a whole-group get",
         {"whole"},
         [](Step& s) {
             for (int seq : {1, 2}) {
                 HVMD md = grouped(seq, false);
                 EXPECT_EQ(OK(), put(s.hc, s.out, "g" + std::to_string(seq), &md));
             }
         },
         [](Step& s) {
             HVMD md = grouped(3, true);
             EXPECT_EQ(OK(), put(s.hc, s.out, "g3", &md));
         },
         "g1",
         0},
        {"the next message of a group, for a get in logical order",
         {"logical", "times=2"},
         [](Step& s) {
             HVMD md = grouped(1, false);
             EXPECT_EQ(OK(), put(s.hc, s.out, "g1", &md));
         },
         [](Step& s) {
             HVMD md = grouped(2, true);
             EXPECT_EQ(OK(), put(s.hc, s.out, "g2", &md));
         },
         "g2",
         1},
        {"a browse whose lock moves off the message to the next",
         {"correl=WAKE"},
         [](Step& s) {
             EXPECT_EQ(OK(), putX(s));
             EXPECT_EQ(OK(), put(s.hc, s.out, "other"));
             EXPECT_EQ(OK(), lockFirst(s));
         },
         [](Step& s) {
             Rc r;
             HVMD md = HVMD_DEFAULT;
             HVGMO gmo = HVGMO_DEFAULT;
             gmo.Options = HVGMO_BROWSE_NEXT | HVGMO_LOCK;
             char buf[64];
             int32_t len;
             HVGET(s.hc, s.browse, &md, &gmo, sizeof buf, buf, &len, &r.cc, &r.rc);
             EXPECT_EQ(OK(), r);
             EXPECT_EQ("other", std::string(buf, len));
         },
         "x",
         0},
        {"a get outside syncpoint of a group's first message, for the rest in logical order",
         {"logical"},
         [](Step& s) {
             for (int seq : {1, 2}) {
                 HVMD md = grouped(seq, seq == 2);
                 EXPECT_EQ(OK(), put(s.hc, s.out, "g" + std::to_string(seq), &md));
             }
             EXPECT_EQ(OK(), lockFirst(s));
         },
         [](Step& s) {
             EXPECT_EQ(OK(), get(s.hc, s.browse, nullptr, nullptr, HVGMO_NO_SYNCPOINT));
         },
         "g2",
         0},
        {"a message with the correlation id asked for",
         {"correl=WAKE"},
         [](Step& s) { EXPECT_EQ(OK(), put(s.hc, s.out, "other")); },
         [](Step& s) { EXPECT_EQ(OK(), putX(s)); },
         "x",
         0},
    };
    /* each change wakes a waiter that selects by the messages' correlation id as well: such
       waiters sleep apart from the others */
    for (const Change& c : changes)
        for (bool selecting : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (selecting ? ", selecting" : ""));
            ASSERT_EQ(0, hvqmCtlDeleteQueue(nullptr, "Q1"));
            defineQ("Q1");
            Step s{connect(), 0, 0};
            s.out = openOk(s.hc, "Q1", HVOO_OUTPUT);
            s.browse = openOk(s.hc, "Q1", HVOO_BROWSE | HVOO_INPUT_SHARED);
            if (c.before) c.before(s);
            std::vector<std::string> command = Child::helper({"wait", kLong.c_str()});
            command.insert(command.end(), c.how.begin(), c.how.end());
            if (selecting) command.push_back(std::string("correl=") + kCorrel);
            Waiter w(command);
            for (int i = 0; i < c.skip; i++) EXPECT_EQ("got", w.next().what);
            usleep(30 * 1000);
            int64_t t = hvqmMonoMs();
            c.change(s);
            int64_t changed = hvqmMonoMs();
            expectWokenWith(w.next(), c.gets, t, changed);
            if (s.hc) disconnect(s.hc);
        }
}

/* Two processes wait for one message: one gets it, the other sleeps on and gets 2033 when its
   interval has passed, neither earlier nor much later. */
TEST_F(HvqmWake, AWaiterWhoseMessageAnotherTookSleepsOnToTheEndOfItsInterval) {
    open();
    Waiter a({"wait", "1500"}), b({"wait", "1500"});
    int64_t t = hvqmMonoMs();
    EXPECT_EQ(OK(), put(hc, out, "only"));
    int64_t putDone = hvqmMonoMs();
    Event ea = a.next(), eb = b.next();
    Waiter& loser = ea.what == "got" ? b : a;
    const Event& won = ea.what == "got" ? ea : eb;
    const Event& lost = ea.what == "got" ? eb : ea;
    expectWokenWith(won, "only", t, putDone);
    EXPECT_EQ("rc", lost.what);
    EXPECT_EQ(std::to_string(HVRC_NO_MSG_AVAILABLE), lost.text);
    EXPECT_GE(lost.t - loser.ready, 1500);
    EXPECT_LT(lost.t - loser.ready, 1500 + 1500);
    disconnect(hc);
}

/* Gets waiting on other threads of this process are woken by its own commit. */
TEST_F(HvqmWake, AWaitOnAnotherThreadEndsSoonAfterTheCommit) {
    open();
    int64_t got = -1;
    std::string data;
    std::thread waiter([&] {
        HCONN own = connect();
        HOBJ in = openOk(own, "Q1", HVOO_INPUT_SHARED);
        EXPECT_EQ(OK(), get(own, in, &data, nullptr, HVGMO_NO_SYNCPOINT, kLongMs));
        got = hvqmMonoMs();
        disconnect(own);
    });
    usleep(100 * 1000);
    EXPECT_EQ(OK(), put(hc, out, "here", nullptr, HVPMO_SYNCPOINT));
    int64_t t = hvqmMonoMs();
    Rc r;
    HVCMIT(hc, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    int64_t committed = hvqmMonoMs();
    waiter.join();
    EXPECT_EQ("here", data);
    EXPECT_GE(got, t);
    EXPECT_LT(got - committed, kPromptMs) << "ms after the commit";
    disconnect(hc);
}

/* A sender that dies between its commit and the wake-up (here: its wake-up switched off, then
   killed) strands nothing: a get waiting without limit finds the message at its own look. */
TEST_F(HvqmWake, SenderKilledBetweenCommitAndWakeUpStrandsNoWaiter) {
    Waiter w({"wait", "-1"});
    Child s({"hold"});
    ASSERT_EQ("ready", nextEvent(s).what);
    s.send("nowake");
    s.send("put stranded");
    Event done = nextEvent(s);
    EXPECT_EQ("put", done.what);
    kill(s.pid, SIGKILL);
    s.wait();
    Event e = w.next();
    EXPECT_EQ("got", e.what);
    EXPECT_EQ("stranded", e.text);
    EXPECT_LT(e.t - done.t, 2500) << "ms after the put";
    /* and the others go on */
    open();
    Waiter later({"wait", kLong.c_str()});
    int64_t t = hvqmMonoMs();
    EXPECT_EQ(OK(), put(hc, out, "after"));
    int64_t putDone = hvqmMonoMs();
    expectWokenWith(later.next(), "after", t, putDone);
    disconnect(hc);
}

/* A waiter killed in its sleep leaves nobody asleep past an interval: the next waiter is woken
   at once, an idle one returns when its interval has passed. */
TEST_F(HvqmWake, WaiterKilledAsleepLeavesTheOthersWorking) {
    {
        Waiter dead({"wait", "-1"});
        kill(dead.c->pid, SIGKILL);
        dead.c->wait();
    }
    open();
    Waiter w({"wait", kLong.c_str()});
    int64_t t = hvqmMonoMs();
    EXPECT_EQ(OK(), put(hc, out, "x"));
    int64_t putDone = hvqmMonoMs();
    expectWokenWith(w.next(), "x", t, putDone);
    Waiter idle({"wait", "300"});
    Event e = idle.next();
    EXPECT_EQ("rc", e.what);
    EXPECT_GE(e.t - idle.ready, 300);
    EXPECT_LT(e.t - idle.ready, 300 + 1500);
    disconnect(hc);
}

/* A process killed holding the writers' turn: the next put passes its turn over, and the get
   waiting for that put is woken by it. */
TEST_F(HvqmWake, TurnHolderKilledLeavesNoWaiterAsleep) {
    open();
    Waiter w({"wait", kLong.c_str()});
    pid_t gone = fork();
    if (gone == 0) {
        pause();
        _exit(0);
    }
    kill(gone, SIGKILL);
    waitpid(gone, nullptr, 0);
    int fd = ::open(turnFile().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* map = mmap(nullptr, kTurnFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(MAP_FAILED, map);
    TurnWords* words = (TurnWords*)map;
    uint32_t ticket = words->next;
    words->slots[ticket % 256].pid = gone;
    words->slots[ticket % 256].live = 0; /* a key no process holds */
    words->slots[ticket % 256].ticket = ticket;
    words->next = ticket + 1;
    words->serving = ticket;
    munmap(map, kTurnFileSize);
    int64_t t = hvqmMonoMs();
    EXPECT_EQ(OK(), put(hc, out, "past the dead"));
    int64_t putDone = hvqmMonoMs();
    expectWokenWith(w.next(), "past the dead", t, putDone);
    disconnect(hc);
}

/* What a child says until it ends, once its input is closed: its notes on stderr are
   collected, any other line fails the test. */
void drain(Child& c, std::vector<std::string>& notes) {
    if (c.in >= 0) ::close(c.in);
    c.in = -1;
    for (std::string line; !(line = c.line()).empty();) {
        if (line.compare(0, 6, "hvqm: ") == 0)
            notes.push_back(line.substr(6));
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    EXPECT_EQ(0, c.wait());
}

/* The turn file removed or damaged while a get waits: the waiter is woken by the put all the
   same, and nothing is lost. A damaged file is rebuilt by the first process that finds it,
   which says so once: the putter, or the waiter at its own look once a second, when the put
   comes later than that. A removed file is made again, and every process that had it open
   says so once, as each moves over to the new one. */
TEST_F(HvqmWake, TurnFileGoneOrDamagedUnderAWaiterLosesNothing) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> damage;
        const char* note;
        bool eachSays; /* each of the two processes says it, else one of them */
    };
    const Case cases[] = {
        {"removed", [](const std::string& p) { ASSERT_EQ(0, unlink(p.c_str())); },
         ": turn file removed while in use; made again", true},
        {"truncated to nothing", [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 0)); },
         ": damaged turn file rebuilt", false},
        {"64 KiB long", [](const std::string& p) { ASSERT_EQ(0, truncate(p.c_str(), 65536)); },
         ": damaged turn file rebuilt", false},
    };
    struct Pause {
        const char* what;
        int ms;
    };
    const Pause pauses[] = {{"put at once", 0}, {"put after the waiter's own look", 1100}};
    for (const Case& c : cases) {
        for (const Pause& pause : pauses) {
            SCOPED_TRACE(std::string(c.what) + ", " + pause.what);
            Child p({"hold"});
            std::vector<std::string> notes;
            ASSERT_EQ("ready", nextEvent(p, &notes).what);
            Waiter w({"wait", kLong.c_str(), "times=2"});
            c.damage(turnFile());
            usleep(pause.ms * 1000);
            putsWake(p, w, notes);
            drain(p, notes);
            drain(*w.c, w.notes);
            std::string note = turnFile() + c.note;
            for (const std::string& n : notes) EXPECT_EQ(note, n) << "said by the putter";
            for (const std::string& n : w.notes) EXPECT_EQ(note, n) << "said by the waiter";
            if (c.eachSays) {
                EXPECT_EQ(1u, notes.size()) << "times the putter said it";
                EXPECT_EQ(1u, w.notes.size()) << "times the waiter said it";
            } else {
                EXPECT_EQ(1u, notes.size() + w.notes.size()) << "times it was said";
            }
        }
    }
}

/* A turn file that cannot be opened for writing: processes work without it, waiting gets look
   for changes every few milliseconds, and each process says so once. As root, the processes
   run as another user, in a store under /tmp that this user can reach, so that the file's mode
   binds them. */
TEST_F(HvqmWake, TurnFileNotWritableLeavesWaitersLookingOften) {
    std::string store = dir;
    bool root = geteuid() == 0;
    if (root) {
        char name[] = "/tmp/hvqm-wake-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        store = name;
        ASSERT_EQ(0, chmod(name, 0755));
        setenv(HVQM_DATA_PATH_ENV, name, 1);
    }
    ASSERT_EQ(
        "", hvqmInChild([] {
            HVQMQATTRS a;
            hvqmCtlDefaultAttrs(&a);
            return std::string(hvqmCtlDefineQueue(nullptr, "Q1", &a, 1) == 0 ? "" : "no queue");
        }));
    std::string turn = store + "/" + HVQM_STORE_FILE + ".turn";
    ASSERT_EQ(0, chmod(turn.c_str(), 0400));
    if (root) {
        ASSERT_EQ(0, system(("chown -R 65534:65534 '" + store + "'").c_str()));
        setenv("HVQM_CHILD_UID", "65534", 1);
    }
    {
        Child p({"hold"});
        std::vector<std::string> notes;
        ASSERT_EQ("ready", nextEvent(p, &notes).what);
        Waiter w({"wait", kLong.c_str(), "times=2"});
        putsWake(p, w, notes);
        std::string note = turn +
                           ": turn file cannot be made or opened for writing; writers go"
                           " without turns and waiting gets look for other processes'"
                           " changes every 10 ms";
        EXPECT_EQ(std::vector<std::string>{note}, notes);
        EXPECT_EQ(std::vector<std::string>{note}, w.notes);
    }
    unsetenv("HVQM_CHILD_UID");
    if (root) {
        EXPECT_EQ(0, system(("rm -rf '" + store + "'").c_str()));
    }
}

} // namespace
