// What a long queue costs the local queue manager's selected gets and browses, in one run:
//  - BM_SelectedGet/queued:<n>/by:<id>/library:<0|1>: one get selected by message id (by:0)
//    or correlation id (by:1) of a message put behind n others, each with its own ids; with
//    the plain options (library:0) or those every receive of the library passes (library:1:
//    logical order, whole groups, conversion, a wait). median_us is the median get.
//  - BM_Browse/messages:<n>/library:<0|1>: a browse of a whole queue from its first message to
//    its last; first_ms and last_ms are the times of its first and its last tenth.
//  - BM_SharedReply/requesters:<n>/processes:<0|1>/own_queue:<0|1>/busy:<0|1>: request and
//    reply between processes: one server process answers every request on the reply queue it
//    names, with the request's message id as correlation id; n requesters, processes of their
//    own (processes:1) or threads of this one, each with its own connection, share that reply
//    queue, each with one request outstanding, and each takes its own reply by a get selected
//    by correlation id with the library's options. With own_queue:1 (requester processes only)
//    each requester has a reply queue of its own instead: what processes cost apart from
//    sharing a queue. With busy:1 as many other processes as this one may use CPUs spin
//    meanwhile: a machine kept busy by other work.
//    rt_per_s counts the round trips of all requesters together, rt_us is one requester's round
//    trip, cpu_us_per_rt the CPU time of all the processes per round trip.
// After the run a table gives the ratios the figures are judged by: a selected get on a queue
// of 100,000 others against one on an empty queue, the last tenth of a browse against its
// first, 16 requesters' total rate against 4 requesters' (with a reply queue each, or on a busy
// machine, only for comparison: no goal).
// The queues are filled once and kept in the store (./hvqm-bench unless HVQM_DATA_PATH is
// set), so a second run starts at once:
//   LD_LIBRARY_PATH=build/hvqm/lib ./build/bench/hvqm/hvqm_select_bench
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"

using namespace hvqmbench;

namespace {

// The options of the library's receive (whole groups, as its default policy asks) and browse.
const int32_t kLibraryGroups = HVGMO_LOGICAL_ORDER | HVGMO_COMPLETE_MSG |
                               HVGMO_ALL_SEGMENTS_AVAILABLE | HVGMO_ALL_MSGS_AVAILABLE;
const int32_t kLibraryGet =
    HVGMO_WAIT | HVGMO_FAIL_IF_QUIESCING | HVGMO_NO_SYNCPOINT | HVGMO_CONVERT | kLibraryGroups;
const int32_t kLibraryBrowse =
    HVGMO_WAIT | HVGMO_FAIL_IF_QUIESCING | HVGMO_CONVERT | kLibraryGroups;
const char* const kRequestQ = "BENCH.RR.REQUEST";
const char* const kReplyQ = "BENCH.RR.REPLY";
const int kSmall = 100;

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int32_t depth(const std::string& queue) {
    int32_t total = -1;
    hvqmCtlQueueDepth(nullptr, queue.c_str(), &total, nullptr);
    return total;
}

// A queue of `n` messages of 100 bytes, each with a correlation id of its own: kept from an
// earlier run when it holds exactly that many, else emptied and filled.
void fillOnce(Conn& c, const std::string& queue, int n) {
    if (depth(queue) == n) return;
    drain(c.hc, c.in);
    char data[kSmall];
    memset(data, 'o', sizeof data);
    for (int i = 0; i < n; i++) {
        HVMD md = HVMD_DEFAULT;
        snprintf((char*)md.CorrelId, sizeof md.CorrelId, "other %d", i);
        put(c.hc, c.out, data, sizeof data, HVPMO_NO_SYNCPOINT, HVPER_NOT_PERSISTENT, &md);
    }
}

int32_t getWith(HCONN hc, HOBJ h, HVMD* md, int32_t opts, int32_t match, char* buf, int32_t len) {
    HVGMO gmo = HVGMO_DEFAULT;
    gmo.Version = HVGMO_VERSION_2;
    gmo.Options = opts;
    gmo.WaitInterval = 5000;
    gmo.MatchOptions = match;
    int32_t cc, rc, got;
    HVGET(hc, h, md, &gmo, len, buf, &got, &cc, &rc);
    return cc;
}

void setMedian(benchmark::State& state, std::vector<double>& t, const char* name) {
    if (t.empty()) return;
    std::sort(t.begin(), t.end());
    state.counters[name] = t[t.size() / 2] * 1e6;
}

// ---- a selected get behind n others ----------------------------------------------------------
void BM_SelectedGet(benchmark::State& state) {
    int n = (int)state.range(0);
    bool byCorrel = state.range(1) != 0;
    int32_t opts = state.range(2) ? kLibraryGet : HVGMO_NO_SYNCPOINT;
    std::string queue = "BENCH.SELECT." + std::to_string(n);
    Conn c(queue);
    fillOnce(c, queue, n);
    char data[kSmall], buf[kSmall];
    memset(data, 'w', sizeof data);
    std::vector<double> t;
    int i = 0;
    for (auto _ : state) {
        HVMD md = HVMD_DEFAULT;
        snprintf((char*)md.CorrelId, sizeof md.CorrelId, "wanted %d", i++);
        if (put(c.hc, c.out, data, sizeof data, HVPMO_NO_SYNCPOINT, HVPER_NOT_PERSISTENT, &md) !=
            HVCC_OK)
            state.SkipWithError("put failed");
        HVMD sel = HVMD_DEFAULT;
        sel.Version = HVMD_VERSION_2;
        if (byCorrel)
            memcpy(sel.CorrelId, md.CorrelId, sizeof sel.CorrelId);
        else
            memcpy(sel.MsgId, md.MsgId, sizeof sel.MsgId);
        double start = now();
        int32_t cc = getWith(c.hc, c.in, &sel, opts,
                             byCorrel ? HVMO_MATCH_CORREL_ID : HVMO_MATCH_MSG_ID, buf, sizeof buf);
        double took = now() - start;
        if (cc != HVCC_OK) state.SkipWithError("selected get failed");
        state.SetIterationTime(took);
        t.push_back(took);
    }
    setMedian(state, t, "median_us");
}
BENCHMARK(BM_SelectedGet)
    ->ArgNames({"queued", "by", "library"})
    ->ArgsProduct({{0, 1000, 10000, 100000}, {0, 1}, {0, 1}})
    ->Iterations(200)
    ->UseManualTime();

// ---- a browse of a whole queue ---------------------------------------------------------------
void BM_Browse(benchmark::State& state) {
    int n = (int)state.range(0);
    int32_t opts = state.range(1) ? kLibraryBrowse : 0;
    std::string queue = "BENCH.BROWSE." + std::to_string(n);
    Conn c(queue);
    fillOnce(c, queue, n);
    HOBJ browse = openQueue(c.hc, queue, HVOO_BROWSE);
    char buf[kSmall];
    for (auto _ : state) {
        std::vector<double> tenths;
        double start = now(), mark = start;
        for (int i = 0; i < n; i++) {
            HVMD md = HVMD_DEFAULT;
            md.Version = HVMD_VERSION_2;
            int32_t cc =
                getWith(c.hc, browse, &md, opts | (i ? HVGMO_BROWSE_NEXT : HVGMO_BROWSE_FIRST),
                        HVMO_NONE, buf, sizeof buf);
            if (cc != HVCC_OK) {
                state.SkipWithError("browse stopped early");
                break;
            }
            if ((i + 1) % (n / 10) == 0) {
                double t = now();
                tenths.push_back(t - mark);
                mark = t;
            }
        }
        state.SetIterationTime(now() - start);
        if (tenths.size() == 10) {
            state.counters["first_ms"] = tenths.front() * 1e3;
            state.counters["last_ms"] = tenths.back() * 1e3;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Browse)
    ->ArgNames({"messages", "library"})
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- request and reply, requesters sharing the reply queue -----------------------------------
const double kRunSeconds = 3;

// This program again, in one of the roles below; its standard output comes back through a pipe.
struct Child {
    pid_t pid = 0;
    FILE* out = nullptr;
    explicit Child(std::vector<std::string> args) { pid = spawnSelf(args, &out); }
    void wait() {
        if (out) fclose(out);
        out = nullptr;
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

// The server: answers each request until one reads "STOP".
int serve() {
    Conn c(kRequestQ, kReplyQ);
    std::map<std::string, HOBJ> outs; /* by the blank-padded name a request gives */
    std::vector<char> buf(4096);
    for (;;) {
        HVMD md = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Version = HVGMO_VERSION_2;
        gmo.Options = kLibraryGet;
        gmo.WaitInterval = 30000;
        int32_t cc, rc, len = 0;
        HVGET(c.hc, c.in, &md, &gmo, (int32_t)buf.size(), buf.data(), &len, &cc, &rc);
        if (cc != HVCC_OK || (len == 4 && memcmp(buf.data(), "STOP", 4) == 0)) return 0;
        HVMD reply = HVMD_DEFAULT;
        memcpy(reply.CorrelId, md.MsgId, sizeof reply.CorrelId);
        std::string to(md.ReplyToQ, sizeof md.ReplyToQ);
        HOBJ& out = outs[to];
        if (!out) out = openQueue(c.hc, to, HVOO_OUTPUT);
        if (put(c.hc, out, buf.data(), len, HVPMO_NO_SYNCPOINT, HVPER_NOT_PERSISTENT, &reply) !=
            HVCC_OK)
            return 1;
    }
}

// A requester's round trips from `start` (monotonic seconds) for kRunSeconds, taking its
// replies from `replyQ`: how many.
long roundTrips(double start, const std::string& replyQ) {
    Conn c(replyQ, kRequestQ);
    char data[kSmall], buf[kSmall];
    memset(data, 'r', sizeof data);
    struct timespec at = {(time_t)start, (long)((start - (time_t)start) * 1e9)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    long trips = 0;
    for (double end = start + kRunSeconds; now() < end; trips++) {
        HVMD md = HVMD_DEFAULT;
        md.MsgType = HVMT_REQUEST;
        setName(md.ReplyToQ, replyQ);
        if (put(c.hc, c.out, data, sizeof data, HVPMO_NO_SYNCPOINT, HVPER_NOT_PERSISTENT, &md) !=
            HVCC_OK)
            break;
        HVMD sel = HVMD_DEFAULT;
        sel.Version = HVMD_VERSION_2;
        memcpy(sel.CorrelId, md.MsgId, sizeof sel.CorrelId);
        if (getWith(c.hc, c.in, &sel, kLibraryGet, HVMO_MATCH_CORREL_ID, buf, sizeof buf) !=
            HVCC_OK)
            break;
    }
    return trips;
}

// Processes that keep every CPU this one may use busy, for as long as the object lives.
struct Busy {
    std::vector<pid_t> pids;
    explicit Busy(bool on) {
        cpu_set_t cpus;
        int n = on && sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
        for (int i = 0; i < n; i++) {
            pid_t pid = fork();
            if (pid == 0)
                for (volatile unsigned spin = 0;; spin++) {}
            if (pid > 0) pids.push_back(pid);
        }
    }
    ~Busy() {
        for (pid_t pid : pids) kill(pid, SIGKILL);
        for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
};

// The reply queue of requester `i`: the shared one, or one of its own.
std::string replyQueue(bool own, int i) {
    return own ? std::string(kReplyQ) + "." + std::to_string(i) : kReplyQ;
}

// Requesters in processes of their own (processes:1), or threads of this one, each with its
// own connection.
void BM_SharedReply(benchmark::State& state) {
    int n = (int)state.range(0);
    bool processes = state.range(1) != 0;
    bool own = state.range(2) != 0;
    Busy busy(state.range(3) != 0);
    std::vector<std::string> queues = {kRequestQ};
    for (int i = 0; i < (own ? n : 1); i++) queues.push_back(replyQueue(own, i));
    for (const std::string& q : queues) {
        defineQueue(q);
        Conn c(q, q);
        drain(c.hc, c.in);
    }
    for (auto _ : state) {
        double cpu0 = cpuSeconds(RUSAGE_CHILDREN) + cpuSeconds();
        Child server({"--serve"});
        // the requesters start together, once all of them are up
        double start = now() + 1.0 + 0.05 * n;
        std::vector<long> trips((size_t)n);
        if (processes) {
            char at[32];
            snprintf(at, sizeof at, "%.6f", start);
            std::vector<Child*> requesters;
            for (int i = 0; i < n; i++)
                requesters.push_back(new Child({"--request", at, replyQueue(own, i)}));
            for (int i = 0; i < n; i++) {
                Child* r = requesters[(size_t)i];
                if (!r->out || fscanf(r->out, "%ld", &trips[(size_t)i]) != 1)
                    state.SkipWithError("no requester");
                r->wait();
                delete r;
            }
        } else {
            std::vector<std::thread> requesters;
            for (int i = 0; i < n; i++)
                requesters.emplace_back([&trips, i, start, own] {
                    trips[(size_t)i] = roundTrips(start, replyQueue(own, i));
                });
            for (std::thread& t : requesters) t.join();
        }
        {
            Conn c(kRequestQ, kRequestQ);
            put(c.hc, c.out, "STOP", 4, HVPMO_NO_SYNCPOINT);
        }
        server.wait();
        long all = 0;
        for (long k : trips) all += k;
        state.SetIterationTime(kRunSeconds);
        state.counters["rt_per_s"] = all / kRunSeconds;
        state.counters["rt_us"] = all ? kRunSeconds * n / all * 1e6 : 0;
        state.counters["cpu_us_per_rt"] =
            all ? (cpuSeconds(RUSAGE_CHILDREN) + cpuSeconds() - cpu0) / all * 1e6 : 0;
    }
}
BENCHMARK(BM_SharedReply)
    ->ArgNames({"requesters", "processes", "own_queue", "busy"})
    ->ArgsProduct({{1, 4, 16}, {1, 0}, {0}, {0}})
    ->Args({4, 1, 1, 0})
    ->Args({16, 1, 1, 0})
    ->ArgsProduct({{1, 4, 16}, {1, 0}, {0}, {1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- the ratios ------------------------------------------------------------------------------
class RatioReporter : public FigureReporter {
  public:
    static double ratio(double a, double b) { return b > 0 ? a / b : 0; }
    void ratios() const {
        std::printf("\n%-44s %10s %10s %7s %6s\n", "figure", "value", "baseline", "ratio", "goal");
        for (int by : {0, 1})
            for (int lib : {0, 1}) {
                std::string tail = "/by:" + std::to_string(by) + "/library:" + std::to_string(lib);
                double full = of("BM_SelectedGet/queued:100000" + tail, "median_us");
                double empty = of("BM_SelectedGet/queued:0" + tail, "median_us");
                std::printf("%-44s %8.1fus %8.1fus %7.2f %6s\n",
                            (std::string("selected get, 100000 queued / 0") + tail).c_str(), full,
                            empty, ratio(full, empty), "<= 3");
            }
        for (int lib : {0, 1}) {
            std::string run = "BM_Browse/messages:100000/library:" + std::to_string(lib);
            double last = of(run, "last_ms"), first = of(run, "first_ms");
            std::printf(
                "%-44s %8.1fms %8.1fms %7.2f %6s\n",
                ("browse 100000, last / first tenth, library:" + std::to_string(lib)).c_str(), last,
                first, ratio(last, first), "<= 2");
        }
        struct Row {
            const char* label;
            const char* tail;
            const char* goal; /* the comparisons have none */
        };
        const Row kRows[] = {
            {"shared reply queue", "/processes:1/own_queue:0/busy:0", ">= 1"},
            {"shared reply queue", "/processes:0/own_queue:0/busy:0", ">= 1"},
            {"a reply queue each", "/processes:1/own_queue:1/busy:0", "-"},
            {"shared reply queue", "/processes:1/own_queue:0/busy:1", "-"},
            {"shared reply queue", "/processes:0/own_queue:0/busy:1", "-"},
        };
        for (const Row& row : kRows) {
            double r16 = of(std::string("BM_SharedReply/requesters:16") + row.tail, "rt_per_s");
            double r4 = of(std::string("BM_SharedReply/requesters:4") + row.tail, "rt_per_s");
            std::printf("%-44s %8.0f/s %8.0f/s %7.2f %6s\n",
                        (std::string(row.label) + ", 16 / 4" + row.tail).c_str(), r16, r4,
                        ratio(r16, r4), row.goal);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    storeDir();
    if (argc == 2 && strcmp(argv[1], "--serve") == 0) return serve();
    if (argc == 4 && strcmp(argv[1], "--request") == 0) {
        std::printf("%ld\n", roundTrips(atof(argv[2]), argv[3]));
        return 0;
    }
    return runWithRatios<RatioReporter>(argc, argv);
}
