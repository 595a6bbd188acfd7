/* Pieces shared by the queue-manager benchmarks: the store directory, queues, a connection
   with an output and an input handle, plain puts and gets, and broker commands. */
#ifndef HVQM_BENCH_UTIL_H
#define HVQM_BENCH_UTIL_H

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

#include "../../tests/hvqm/hvqm_rfh.h" /* broker commands, as the tests build them */
#include "hvqmctl.h"

namespace hvqmbench {

const int kMsgLen = 1024;

/* The store goes to ./hvqm-bench unless HVQM_DATA_PATH is set: run from a directory on the
   disk whose write and sync rates matter. */
inline std::string storeDir() {
    if (!getenv(HVQM_DATA_PATH_ENV)) setenv(HVQM_DATA_PATH_ENV, "./hvqm-bench", 1);
    mkdir(getenv(HVQM_DATA_PATH_ENV), 0700);
    return getenv(HVQM_DATA_PATH_ENV);
}

inline void defineQueue(const std::string& name, int32_t maxDepth = 999999999,
                        int32_t inhibitPut = 0) {
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    a.maxDepth = maxDepth;
    a.inhibitPut = inhibitPut;
    hvqmCtlDefineQueue(nullptr, name.c_str(), &a, 1);
}

/* A blank-padded 48-character name field. */
inline void setName(char* field, const std::string& name) {
    memset(field, ' ', 48);
    memcpy(field, name.data(), name.size() < 48 ? name.size() : 48);
}

inline HOBJ openQueue(HCONN hc, const std::string& name, int32_t opts) {
    HVOD od = HVOD_DEFAULT;
    setName(od.ObjectName, name);
    HOBJ h = 0;
    int32_t cc, rc;
    HVOPEN(hc, &od, opts, &h, &cc, &rc);
    return h;
}

struct Conn {
    HCONN hc = 0;
    HOBJ out = 0, in = 0;
    /* both handles on a queue that is defined first */
    explicit Conn(const std::string& queue) {
        storeDir();
        defineQueue(queue);
        open(queue, queue);
    }
    /* input from one queue, output to another */
    Conn(const std::string& inQ, const std::string& outQ) { open(inQ, outQ); }
    ~Conn() {
        int32_t cc, rc;
        HVDISC(&hc, &cc, &rc);
    }

  private:
    void open(const std::string& inQ, const std::string& outQ) {
        char qm[48] = {0};
        int32_t cc, rc;
        HVCONN(qm, &hc, &cc, &rc);
        out = openQueue(hc, outQ, HVOO_OUTPUT);
        in = openQueue(hc, inQ, HVOO_INPUT_SHARED);
    }
};

/* A put of `len` bytes; its completion code. */
inline int32_t put(HCONN hc, HOBJ h, const void* data, int32_t len, int32_t opts,
                   int32_t persistence = HVPER_NOT_PERSISTENT, HVMD* mdOut = nullptr) {
    HVMD md = HVMD_DEFAULT;
    md.Persistence = persistence;
    HVPMO pmo = HVPMO_DEFAULT;
    pmo.Options = opts;
    int32_t cc, rc;
    HVPUT(hc, h, mdOut ? mdOut : &md, &pmo, len, (void*)data, &cc, &rc);
    return cc;
}

/* A get outside syncpoint into `buf`; its completion code. */
inline int32_t get(HCONN hc, HOBJ h, void* buf, int32_t len, int32_t opts = HVGMO_NO_SYNCPOINT) {
    HVMD md = HVMD_DEFAULT;
    HVGMO gmo = HVGMO_DEFAULT;
    gmo.Options = opts;
    int32_t cc, rc, got;
    HVGET(hc, h, &md, &gmo, len, buf, &got, &cc, &rc);
    return cc;
}

/* Takes every message off a queue. */
inline void drain(HCONN hc, HOBJ h) {
    char buf[4096];
    while (get(hc, h, buf, sizeof buf, HVGMO_NO_SYNCPOINT | HVGMO_ACCEPT_TRUNCATED_MSG) ==
           HVCC_OK) {}
}

/* A connection that puts broker commands to BENCH.CMD, a broker queue, and reads the replies
   to its requests from BENCH.REPLY. */
struct Broker {
    Conn c{"BENCH.CMD"};
    HOBJ reply = 0;
    Broker() {
        hvqmCtlBrokerQueue(nullptr, "BENCH.CMD", 1);
        defineQueue("BENCH.REPLY");
        reply = openQueue(c.hc, "BENCH.REPLY", HVOO_INPUT_SHARED);
    }
    ~Broker() { hvqmCtlBrokerQueue(nullptr, "BENCH.CMD", 0); }
    int32_t command(const std::string& nameValues, const std::string& payload, bool request) {
        HVMD md = HVMD_DEFAULT;
        memcpy(md.Format, HVFMT_RF_HEADER, 8);
        md.CodedCharSetId = 1208;
        if (request) {
            md.MsgType = HVMT_REQUEST;
            setName(md.ReplyToQ, "BENCH.REPLY");
        }
        std::string data = hvqmRfh(nameValues) + payload;
        return put(c.hc, c.out, data.data(), (int32_t)data.size(), HVPMO_NO_SYNCPOINT,
                   HVPER_NOT_PERSISTENT, &md);
    }
};

/* Runs the benchmarks with a console reporter that prints its table of ratios (`ratios()`)
   after them. */
template <class Reporter>
int runWithRatios(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratios();
    benchmark::Shutdown();
    return 0;
}

/* This program again with the arguments after its name; its standard output comes back
   through `out`. Its process id (0: it could not be started). */
inline pid_t spawnSelf(std::vector<std::string> args, FILE** out) {
    static char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    pid_t pid = 0;
    int fd[2];
    *out = nullptr;
    if (pipe(fd) != 0) return 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
    posix_spawn_file_actions_addclose(&fa, fd[0]);
    std::vector<char*> argv{self};
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid, self, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fd[1]);
    if (rc != 0) {
        close(fd[0]);
        return 0;
    }
    *out = fdopen(fd[0], "r");
    return pid;
}

/* CPU seconds of this process (RUSAGE_SELF), or of the children it waited for. */
inline double cpuSeconds(int who = RUSAGE_SELF) {
    struct rusage u;
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

/* The disk's own rate: 1 KiB appended and synced per iteration, next to the store. */
inline void fsyncRate(benchmark::State& state) {
    std::string path = storeDir() + "/fsync.probe";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    char data[kMsgLen];
    memset(data, 'x', sizeof data);
    for (auto _ : state) {
        if (write(fd, data, sizeof data) != (ssize_t)sizeof data) state.SkipWithError("write");
        fdatasync(fd);
    }
    close(fd);
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations());
}

// Whether a run ended in an error: the benchmark library's run record calls it error_occurred
// up to 1.7 and skipped (an error or a skip) from 1.8 on. Call as runFailed(run, 0).
template <class R>
auto runFailed(const R& r, int) -> decltype(bool(r.error_occurred)) {
    return r.error_occurred;
}
template <class R>
bool runFailed(const R& r, long) {
    return static_cast<int>(r.skipped) != 0;
}

/* A console reporter that keeps the counters of every run that did not fail, and its timed
   real microseconds per iteration as "real_us", by the run's name up to "/iterations:", for a
   table of ratios after the run. */
class FigureReporter : public benchmark::ConsoleReporter {
  public:
    FigureReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    std::map<std::string, std::map<std::string, double>> figures; // run -> counter -> value
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (runFailed(r, 0)) continue;
            std::string name = r.benchmark_name();
            name = name.substr(0, name.find("/iterations:"));
            for (const auto& [k, v] : r.counters) figures[name][k] = v;
            if (r.iterations > 0)
                figures[name]["real_us"] = r.real_accumulated_time * 1e6 / (double)r.iterations;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double of(const std::string& run, const char* counter) const {
        auto it = figures.find(run);
        if (it == figures.end()) return 0;
        auto c = it->second.find(counter);
        return c == it->second.end() ? 0 : c->second;
    }
};

} // namespace hvqmbench

#endif
