/* Shared helpers of the local queue manager tests: a private store per test and short forms
   of the queue calls. */
#ifndef HVQM_FIXTURE_H
#define HVQM_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "hvqi.h"
#include "child_reap.h"
#include "hvqmctl.h"
#include "scratch.h"

/* The stand-in's controls as a new process has them: no injection or store fault pending,
   every feature on, an empty journal. */
inline void hvqmResetControls() {
    hvqmCtlInjectClear();
    hvqmCtlStoreFault(0, 0, 0);
    for (int32_t f :
         {HVQM_FEATURE_DIST_LISTS, HVQM_FEATURE_GROUPS, HVQM_FEATURE_BROKER, HVQM_FEATURE_MD_V2})
        hvqmCtlSetFeature(f, 1);
    hvqmCtlJournalClear();
    hvqmCtlHoldQueueStates(0);
}

/* The test's scratch directory, for its store and files, with the stand-in's controls reset
   that an earlier test of the process may have left set. */
inline std::string hvqmTestDir() {
    hvqmResetControls();
    return kltest::scratchDir();
}

struct Rc {
    int32_t cc = -9, rc = -9;
};
inline bool operator==(const Rc& a, const Rc& b) { return a.cc == b.cc && a.rc == b.rc; }
inline std::ostream& operator<<(std::ostream& o, const Rc& r) {
    return o << "{cc " << r.cc << ", rc " << r.rc << "}";
}
inline Rc R(int32_t cc, int32_t rc) {
    Rc r;
    r.cc = cc;
    r.rc = rc;
    return r;
}
inline Rc OK() { return R(HVCC_OK, HVRC_NONE); }

inline void setName(char* field, int n, const std::string& s) {
    memset(field, 0, n);
    memcpy(field, s.data(), s.size() < (size_t)n ? s.size() : n);
}
inline std::string nameOf(const char* field, int n) {
    std::string s(field, strnlen(field, n));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class HvqmTest : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        dir = hvqmTestDir();
        setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
    }

    /* A queue manager of the store (blank: the default), as hvqmdef -m would make it. */
    static void defineQmgr(const char* qm = "") {
        ASSERT_EQ(0, hvqmCtlDefineQmgr(qm, 1208, HVPL_UNIX)) << qm;
    }

    static void defineQ(const std::string& name, void (*tweak)(HVQMQATTRS&) = nullptr) {
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        if (tweak) tweak(a);
        ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, name.c_str(), &a, 1));
    }

    static HCONN connect(const char* qm = "") {
        char name[48];
        setName(name, 48, qm);
        HCONN h = 0;
        Rc r;
        HVCONN(name, &h, &r.cc, &r.rc);
        EXPECT_EQ(OK(), r);
        return h;
    }
    static void disconnect(HCONN h) {
        Rc r;
        HVDISC(&h, &r.cc, &r.rc);
        EXPECT_EQ(OK(), r);
    }
    static Rc open(HCONN hc, const std::string& name, int32_t opts, HOBJ* ho, HVOD* odOut = nullptr,
                   const char* dyn = nullptr) {
        HVOD od = HVOD_DEFAULT;
        setName(od.ObjectName, 48, name);
        if (dyn) setName(od.DynamicQName, 48, dyn);
        Rc r;
        HVOPEN(hc, &od, opts, ho, &r.cc, &r.rc);
        if (odOut) *odOut = od;
        return r;
    }
    static HOBJ openOk(HCONN hc, const std::string& name, int32_t opts) {
        HOBJ ho = 0;
        EXPECT_EQ(OK(), open(hc, name, opts, &ho));
        return ho;
    }
    static Rc close(HCONN hc, HOBJ* ho, int32_t opts = HVCO_NONE) {
        Rc r;
        HVCLOSE(hc, ho, opts, &r.cc, &r.rc);
        return r;
    }
    static Rc put(HCONN hc, HOBJ ho, const std::string& data, HVMD* md = nullptr,
                  int32_t pmoOpts = HVPMO_NO_SYNCPOINT) {
        HVMD local = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = pmoOpts;
        Rc r;
        HVPUT(hc, ho, md ? md : &local, &pmo, (int32_t)data.size(), (void*)data.data(), &r.cc,
              &r.rc);
        return r;
    }
    /* A get into a 1 KiB buffer; data receives what was returned. */
    static Rc get(HCONN hc, HOBJ ho, std::string* data, HVMD* md = nullptr,
                  int32_t opts = HVGMO_NO_SYNCPOINT, int32_t wait = 0, int32_t bufLen = 1024,
                  int32_t* dataLen = nullptr) {
        HVMD local = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Version = HVGMO_VERSION_2;
        gmo.Options = opts | (wait ? HVGMO_WAIT : 0);
        gmo.WaitInterval = wait;
        char buf[1024];
        int32_t len = -1;
        Rc r;
        HVGET(hc, ho, md ? md : &local, &gmo, bufLen, buf, &len, &r.cc, &r.rc);
        if (data) data->assign(buf, len < 0 ? 0 : (len < bufLen ? len : bufLen));
        if (dataLen) *dataLen = len;
        return r;
    }
};

/* The words of the turn file "hvqm.db.turn" (8192 bytes), for tests that damage it or plant
   a stale turn: the tickets, the counters of changes waiting gets sleep on, per ticket slot
   (ticket % 256) its ticket, pid and process key (the byte of the store file the process holds
   locked); then the store and the machine's boot the queue states are of, the states
   (queue id, next number, numbers reserved, claim tag << 32 | depth bound), and the counters
   of changes the gets that select by an id sleep on. */
struct TurnSlot {
    uint32_t ticket;
    int32_t pid;
    int64_t live;
};
struct TurnQueue {
    int64_t qid, next, reserved;
    uint64_t depth;
};
struct TurnWords {
    uint32_t magic, layout, epoch, next, serving, waiters, spare[2];
    uint32_t change[64], sleepers[64];
    TurnSlot slots[256];
    uint64_t store, boot;
    uint32_t queuesChanged, spare2;
    TurnQueue queues[64];
    uint32_t idChange[128], idSleepers[128]; /* of the gets that select by an id */
};
static const size_t kTurnFileSize = 8192;

/* Waits until a get of any process sleeps in its wait on the store of `dir` (as the counts of
   sleepers in its turn file say), at most timeoutMs and only while over() is false: false
   when none did. */
inline bool hvqmUntilAGetSleeps(const std::string& dir, const std::function<bool()>& over = nullptr,
                                int timeoutMs = 60000) {
    std::string turn = dir + "/" + HVQM_STORE_FILE + ".turn";
    for (int64_t until = hvqmMonoMs() + timeoutMs; hvqmMonoMs() < until && !(over && over());
         usleep(2000)) {
        int fd = ::open(turn.c_str(), O_RDONLY);
        if (fd < 0) continue;
        void* map = mmap(nullptr, kTurnFileSize, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) continue;
        uint32_t sleeping = 0;
        for (uint32_t n : ((const TurnWords*)map)->sleepers) sleeping += n;
        for (uint32_t n : ((const TurnWords*)map)->idSleepers) sleeping += n;
        munmap(map, kTurnFileSize);
        if (sleeping > 0) return true;
    }
    return false;
}

/* The stand-in's journalled calls since the last clear, oldest first (at most max). */
inline std::vector<HVQMJOURNAL> hvqmJournal(int32_t max = 512) {
    std::vector<HVQMJOURNAL> out((size_t)max);
    out.resize((size_t)hvqmCtlJournalRead(0, out.data(), max));
    return out;
}

/* The names of those calls. */
inline std::vector<std::string> hvqmJournalCalls() {
    std::vector<std::string> out;
    for (const HVQMJOURNAL& j : hvqmJournal()) out.push_back(j.call);
    return out;
}

/* The content of a file ("" when it cannot be read). */
inline std::string hvqmReadFile(const std::string& path) {
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    char b[65536];
    for (size_t n; f && (n = fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
    if (f) fclose(f);
    return s;
}

/* Reads lines from a pipe, each within a bound: a process that hangs fails the test instead. */
struct LineReader {
    int fd = -1;
    std::string buf;
    /* The next line, or "" at the end of the output or after timeoutMs without one. */
    std::string line(int timeoutMs = 20000) {
        int64_t until = hvqmMonoMs() + timeoutMs;
        for (;;) {
            size_t nl = buf.find('\n');
            if (nl != std::string::npos) {
                std::string s = buf.substr(0, nl);
                buf.erase(0, nl + 1);
                return s;
            }
            struct pollfd p = {fd, POLLIN, 0};
            int64_t left = until - hvqmMonoMs();
            if (fd < 0 || left <= 0 || poll(&p, 1, (int)left) <= 0) return "";
            char b[512];
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) return "";
            buf.append(b, (size_t)n);
        }
    }
};

#ifdef HVQM_CHILD_PATH
/* The helper process (hvqm_child) with its input on a pipe and its output and its error output
   on another; or another command (found on PATH) that runs it. */
struct Child {
    pid_t pid = -1;
    int in = -1;
    LineReader out;
    Child(std::initializer_list<const char*> args) : Child(helper(args)) {}
    explicit Child(const std::vector<std::string>& command) {
        /* a line sent to a helper that ended fails that send (see send), rather than end the
           test process with SIGPIPE before it can say which helper failed and how */
        static const bool kNoSigpipe = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
        (void)kNoSigpipe;
        int o[2], i[2];
        if (pipe(o) != 0 || pipe(i) != 0) return;
        pid = fork();
        if (pid == 0) {
            signal(SIGPIPE, SIG_DFL); /* the helper as any program starts */
            dup2(i[0], 0);
            dup2(o[1], 1);
            dup2(o[1], 2);
            for (int fd : {o[0], o[1], i[0], i[1]}) ::close(fd);
            std::vector<char*> argv;
            for (const std::string& a : command) argv.push_back((char*)a.c_str());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        ::close(o[1]);
        ::close(i[0]);
        out.fd = o[0];
        in = i[1];
    }
    ~Child() {
        if (pid > 0) wait();
    }
    /* The helper's command line with these arguments. */
    static std::vector<std::string> helper(std::initializer_list<const char*> args) {
        std::vector<std::string> argv{HVQM_CHILD_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::string line(int timeoutMs = 20000) { return out.line(timeoutMs); }
    void send(const std::string& line) {
        std::string s = line + "\n";
        if (write(in, s.data(), s.size()) != (ssize_t)s.size())
            ADD_FAILURE() << "cannot send \"" << line << "\" to helper " << pid << ": "
                          << strerror(errno);
    }
    /* Ends its input and waits for it (killed after 20 s): its wait status. */
    int wait() {
        if (in >= 0) ::close(in);
        in = -1;
        int status = hvqmReap(pid);
        pid = -1;
        if (out.fd >= 0) ::close(out.fd);
        out.fd = -1;
        return status;
    }
};
#endif

/* Runs f in a forked process and returns the text it returned ("" for success, by the
   convention of the tests), or "no answer" when it did not end within 20 s. */
template <class F>
std::string hvqmInChild(F f) {
    int p[2];
    if (pipe(p) != 0) return "no pipe";
    pid_t pid = fork();
    if (pid == 0) {
        ::close(p[0]);
        std::string r = f() + "\n";
        if (write(p[1], r.data(), r.size()) < 0) _exit(2);
        _exit(0);
    }
    ::close(p[1]);
    LineReader rd;
    rd.fd = p[0];
    std::string r = rd.line();
    ::close(p[0]);
    return hvqmReap(pid) == 0 ? r : "no answer";
}

/* Runs f(i) for i below n in n forked processes that start it at the same moment; the text
   each returned ("" for success), or "no answer" for one that did not end within 20 s. */
template <class F>
std::vector<std::string> hvqmTogether(int n, F f) {
    int gate[2];
    if (pipe(gate) != 0) return {"no pipe"};
    std::vector<pid_t> pids;
    std::vector<int> outs;
    for (int i = 0; i < n; i++) {
        int p[2];
        if (pipe(p) != 0) break;
        pid_t pid = fork();
        if (pid == 0) {
            ::close(gate[1]);
            ::close(p[0]);
            char c;
            if (read(gate[0], &c, 1) < 0) _exit(2); /* until the gate closes */
            std::string r = f(i) + "\n";
            if (write(p[1], r.data(), r.size()) < 0) _exit(2);
            _exit(0);
        }
        ::close(p[1]);
        pids.push_back(pid);
        outs.push_back(p[0]);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::vector<std::string> results;
    for (size_t i = 0; i < pids.size(); i++) {
        LineReader rd;
        rd.fd = outs[i];
        std::string r = rd.line();
        ::close(outs[i]);
        results.push_back(hvqmReap(pids[i]) == 0 ? r : "no answer");
    }
    return results;
}

/* What f wrote on this process's error output. */
template <class F>
std::string hvqmStderrOf(F f) {
    fflush(stderr);
    int saved = dup(2);
    FILE* tmp = tmpfile();
    dup2(fileno(tmp), 2);
    f();
    fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    std::string text;
    rewind(tmp);
    char b[512];
    for (size_t n; (n = fread(b, 1, sizeof b, tmp)) > 0;) text.append(b, n);
    fclose(tmp);
    return text;
}

#endif
