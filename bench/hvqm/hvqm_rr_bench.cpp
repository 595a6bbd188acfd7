// Request and reply between two processes on the local queue manager, beside the machine's
// floor, in one run:
//  - BM_PipePingPong: one byte there and back through two pipes between two processes: what
//    a wake-up across processes costs on this machine.
//  - BM_Raw/<bytes>/<persistent>/<window>: the raw queue calls (a put outside syncpoint, a get
//    that waits up to 5 s); the server is this program again.
//  - BM_Sample/<bytes>/<persistent>/<window>: the main sample's exchange (samples/rr_client.c
//    and rr_server.c: klSndSend and klRcvReceive on RR.REQUEST and RR.REPLY under RR.POLICY or
//    RR.PERSISTENT, the server answering "reply to " and the request through a response
//    sender); the server is this program again, making the sample server's calls on the
//    client's policy (as bench/e2e does).
//    Both keep `window` requests outstanding. Items/s are round trips/s; p50_us and p99_us are
//    the times from the put of a request to the get of its reply; syncs_per_rt counts the
//    store's syncs of both processes, cpu_us_per_rt the CPU time of both (the store admits one
//    writer at a time: what they spend in its write transactions does not overlap).
//  - BM_FsyncRate: the disk's own sync rate, next to the store.
//  - BM_IdleWaitCpu: CPU time of a process blocked 10 s in a get with an unlimited wait on an
//    empty queue, until a message wakes it and it takes the message (its statements prepared
//    by a message taken before).
// After the run a table gives the ratios the figures are judged by.
// Run from the directory whose disk matters (the store is ./hvqm-bench unless HVQM_DATA_PATH
// is set), with LD_LIBRARY_PATH=build/hvqm/lib; the default repository (build/lib/klt) names
// the queues:  LD_LIBRARY_PATH=build/hvqm/lib ./build/bench/hvqm/hvqm_rr_bench
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "../e2e/e2e_sides.h"
#include "bench_util.h"
#include "klt.h"

using namespace hvqmbench;
using namespace e2e;

namespace {

const int kMaxBytes = 65536;

int64_t syncs() {
    int64_t n = 0;
    hvqmCtlStoreSyncs(&n);
    return n;
}

// p50 and p99 of the round trips, in microseconds.
void percentiles(benchmark::State& state, std::vector<double>& t) {
    if (t.empty()) return;
    std::sort(t.begin(), t.end());
    state.counters["p50_us"] = t[t.size() / 2] * 1e6;
    state.counters["p99_us"] = t[t.size() * 99 / 100] * 1e6;
}

// ---- the floor: a pipe ping-pong -------------------------------------------------------------
void BM_PipePingPong(benchmark::State& state) {
    int there[2], back[2];
    if (pipe(there) != 0 || pipe(back) != 0) return state.SkipWithError("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        close(there[1]);
        close(back[0]);
        char b;
        while (read(there[0], &b, 1) == 1 && write(back[1], &b, 1) == 1) {}
        _exit(0);
    }
    close(there[0]);
    close(back[1]);
    std::vector<double> t;
    char b = 'x';
    for (auto _ : state) {
        double start = now();
        if (write(there[1], &b, 1) != 1 || read(back[0], &b, 1) != 1) state.SkipWithError("pipe");
        t.push_back(now() - start);
    }
    close(there[1]);
    close(back[0]);
    waitpid(pid, nullptr, 0);
    percentiles(state, t);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipePingPong)->UseRealTime();

// ---- the raw queue calls ---------------------------------------------------------------------
struct RawSide : Conn {
    int32_t persistence;
    std::vector<char> buf = std::vector<char>(kMaxBytes + 64);
    RawSide(const char* inQ, const char* outQ, bool persistent)
        : Conn(inQ, outQ), persistence(persistent ? HVPER_PERSISTENT : HVPER_NOT_PERSISTENT) {}
    bool send(const void* data, int32_t len, const HVMD* request = nullptr) {
        HVMD md = HVMD_DEFAULT;
        md.Persistence = persistence;
        if (request) {
            memcpy(md.CorrelId, request->MsgId, 24);
        } else {
            md.MsgType = HVMT_REQUEST;
            setName(md.ReplyToQ, kReplyQ);
        }
        return put(hc, out, data, len, HVPMO_NO_SYNCPOINT, persistence, &md) == HVCC_OK;
    }
    // The next message, waiting up to 5 s: its length, or -1.
    int32_t receive(HVMD* md) {
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Options = HVGMO_WAIT | HVGMO_NO_SYNCPOINT;
        gmo.WaitInterval = 5000;
        int32_t cc, rc, len = 0;
        HVGET(hc, in, md, &gmo, (int32_t)buf.size(), buf.data(), &len, &cc, &rc);
        return cc == HVCC_OK ? len : -1;
    }
};

struct RawClient {
    RawSide s;
    std::vector<char> data;
    RawClient(int bytes, bool persistent)
        : s(kReplyQ, kRequestQ, persistent), data((size_t)bytes, 'd') {}
    bool send() { return s.send(data.data(), (int32_t)data.size()); }
    bool receive() {
        HVMD md = HVMD_DEFAULT;
        return s.receive(&md) >= 0;
    }
    static void serve(bool persistent) {
        RawSide s(kRequestQ, kReplyQ, persistent);
        for (;;) {
            HVMD md = HVMD_DEFAULT;
            int32_t len = s.receive(&md);
            if (len < 0 || isStop(s.buf.data(), len) || !s.send(s.buf.data(), len, &md)) return;
        }
    }
};

// ---- the main sample's calls -----------------------------------------------------------------
struct SampleClient {
    ObjSide c;
    std::vector<unsigned char> data, buf;
    SampleClient(int bytes, bool persistent)
        : c("RR.BENCH.CLIENT", persistent, "RR.REQUEST", "RR.REPLY"),
          data((size_t)bytes, 'd'),
          buf((size_t)bytes + 64) {}
    bool send() {
        return klSndSend(c.snd, c.pol, c.rcv, 0, (KLLONG)data.size(), data.data(), c.out, &c.cc,
                         &c.rr);
    }
    bool receive() {
        KLLONG len = 0;
        return klRcvReceive(c.rcv, c.pol, 0, (KLLONG)buf.size(), &len, buf.data(), c.in, 0, &c.cc,
                            &c.rr);
    }
    // rr_server's loop: a receive naming the responder, and "reply to " and the request back.
    static void serve(bool persistent) {
        ObjSide s("RR.BENCH.SERVER", persistent, "RR.RESPONDER", "RR.REQUEST");
        std::vector<unsigned char> request(kMaxBytes), reply(9 + kMaxBytes);
        for (;;) {
            KLLONG len = 0;
            if (!klRcvReceive(s.rcv, s.pol, 0, kMaxBytes, &len, request.data(), s.in, s.snd, &s.cc,
                              &s.rr) ||
                isStop(request.data(), len))
                return;
            memcpy(reply.data(), "reply to ", 9);
            memcpy(reply.data() + 9, request.data(), (size_t)len);
            if (!klSndSend(s.snd, s.pol, 0, s.in, 9 + len, reply.data(), s.out, &s.cc, &s.rr))
                return;
        }
    }
};

// ---- one run: the server process, the client's window ------------------------------------------
// The server for one run, this program again; it answers until a "STOP" request and then
// prints the syncs it made and its CPU time.
struct Server {
    pid_t pid = 0;
    FILE* out = nullptr;
    Server(const char* path, bool persistent) {
        pid = spawnSelf({"--serve", path, persistent ? "1" : "0"}, &out);
    }
    // Stops it: the syncs it made and its CPU seconds.
    std::pair<int64_t, double> stop() {
        RawSide s(kReplyQ, kRequestQ, false);
        s.send("STOP", 4);
        long long n = 0;
        double cpu = 0;
        if (!out || fscanf(out, "syncs %lld cpu %lf", &n, &cpu) != 2) n = 0;
        if (out) fclose(out);
        if (pid > 0) waitpid(pid, nullptr, 0);
        return {n, cpu};
    }
};

void drainQueues() {
    RawSide s(kReplyQ, kRequestQ, false);
    drain(s.hc, s.in);
    drain(s.hc, openQueue(s.hc, kRequestQ, HVOO_INPUT_SHARED));
}

template <class Client>
void roundTrips(benchmark::State& state, const char* path) {
    int bytes = (int)state.range(0);
    bool persistent = state.range(1) != 0;
    int window = (int)state.range(2);
    drainQueues();
    int64_t syncs0 = syncs();
    double cpu0 = cpuSeconds();
    Server server(path, persistent);
    int64_t served = 0;
    {
        Client client(bytes, persistent);
        // One exchange before the clock runs: the server is up and every object is made.
        if (!client.send() || !client.receive()) {
            state.SkipWithError("no reply");
            server.stop();
            return;
        }
        served = 1;
        std::deque<double> sent;
        std::vector<double> t;
        for (auto _ : state) {
            while ((int)sent.size() < window) {
                if (!client.send()) state.SkipWithError("send failed");
                sent.push_back(now());
            }
            if (!client.receive()) {
                state.SkipWithError("no reply");
                break;
            }
            t.push_back(now() - sent.front());
            sent.pop_front();
        }
        served += (int64_t)t.size() + (int64_t)sent.size();
        for (; !sent.empty(); sent.pop_front()) client.receive();
        percentiles(state, t);
    }
    double cpu = cpuSeconds() - cpu0;
    std::pair<int64_t, double> theirs = server.stop();
    state.counters["syncs_per_rt"] = (double)(syncs() - syncs0 + theirs.first) / (double)served;
    state.counters["cpu_us_per_rt"] = (cpu + theirs.second) * 1e6 / (double)served;
    state.SetItemsProcessed(state.iterations());
}

void BM_Raw(benchmark::State& state) { roundTrips<RawClient>(state, "raw"); }
void BM_Sample(benchmark::State& state) { roundTrips<SampleClient>(state, "sample"); }

void matrix(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bytes", "persistent", "window"});
    for (int bytes : {1024, 65536})
        for (int persistent : {0, 1})
            for (int window : {1, 10, 100}) b->Args({bytes, persistent, window});
}
BENCHMARK(BM_Raw)->Apply(matrix)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Sample)->Apply(matrix)->UseRealTime()->MinTime(1.0);

void BM_FsyncRate(benchmark::State& state) { fsyncRate(state); }
BENCHMARK(BM_FsyncRate)->UseRealTime();

// ---- an idle waiting get ---------------------------------------------------------------------

void BM_IdleWaitCpu(benchmark::State& state) {
    defineQueue("BENCH.IDLE");
    for (auto _ : state) {
        int fd[2];
        if (pipe(fd) != 0) return state.SkipWithError("pipe");
        pid_t pid = fork();
        if (pid == 0) {
            RawSide s("BENCH.IDLE", "BENCH.IDLE", false);
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.Options = HVGMO_WAIT | HVGMO_NO_SYNCPOINT;
            gmo.WaitInterval = HVWI_UNLIMITED;
            HVMD md = HVMD_DEFAULT;
            int32_t cc, rc, len;
            // a message taken first: the get's statements are prepared before the count
            HVMD warm = HVMD_DEFAULT;
            if (!s.send("warm", 4) || s.receive(&warm) != 4) _exit(1);
            if (write(fd[1], "r", 1) != 1) _exit(1);
            double cpu = cpuSeconds();
            HVGET(s.hc, s.in, &md, &gmo, (int32_t)s.buf.size(), s.buf.data(), &len, &cc, &rc);
            cpu = cpuSeconds() - cpu;
            if (write(fd[1], &cpu, sizeof cpu) != (ssize_t)sizeof cpu) _exit(1);
            _exit(cc == HVCC_OK ? 0 : 1);
        }
        char r;
        double cpu = -1;
        if (read(fd[0], &r, 1) != 1) state.SkipWithError("no child");
        sleep(10);
        RawSide s("BENCH.IDLE", "BENCH.IDLE", false);
        s.send("wake", 4);
        if (read(fd[0], &cpu, sizeof cpu) != (ssize_t)sizeof cpu) state.SkipWithError("no figure");
        waitpid(pid, nullptr, 0);
        close(fd[0]);
        close(fd[1]);
        state.counters["cpu_ms"] = cpu * 1e3;
    }
}
BENCHMARK(BM_IdleWaitCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the ratios ------------------------------------------------------------------------------
class RatioReporter : public FigureReporter {
  public:
    static std::string run(const char* path, int bytes, int persistent, int window) {
        return std::string("BM_") + path + "/bytes:" + std::to_string(bytes) +
               "/persistent:" + std::to_string(persistent) + "/window:" + std::to_string(window) +
               "/min_time:1.000/real_time";
    }
    void ratios() const {
        double pipe = of("BM_PipePingPong/real_time", "p50_us");
        double fsyncs = of("BM_FsyncRate/real_time", "items_per_second");
        std::printf(
            "\npipe ping-pong p50 %.1f us; disk %.0f syncs/s; idle unlimited wait %.2f ms "
            "CPU in 10 s\n",
            pipe, fsyncs, of("BM_IdleWaitCpu", "cpu_ms"));
        std::printf("%-7s %6s %5s | %8s %8s %8s | %8s %9s %7s %8s | %6s %12s\n", "calls", "bytes",
                    "pers", "w1 p50us", "w1 p99us", "p50/pipe", "cpu us", "w1 rt/s", "w10/w1",
                    "w100/w10", "syncs", "syncs/s/disk");
        for (const char* path : {"Raw", "Sample"})
            for (int bytes : {1024, 65536})
                for (int persistent : {0, 1}) {
                    std::string w1 = run(path, bytes, persistent, 1);
                    double r1 = of(w1, "items_per_second");
                    double r10 = of(run(path, bytes, persistent, 10), "items_per_second");
                    double r100 = of(run(path, bytes, persistent, 100), "items_per_second");
                    double p50 = of(w1, "p50_us"), spr = of(w1, "syncs_per_rt");
                    std::printf(
                        "%-7s %6d %5d | %8.1f %8.1f %8.1f | %8.1f %9.0f %7.2f %8.2f |"
                        " %6.2f %12.2f\n",
                        path, bytes, persistent, p50, of(w1, "p99_us"), pipe > 0 ? p50 / pipe : 0,
                        of(w1, "cpu_us_per_rt"), r1, r1 > 0 ? r10 / r1 : 0,
                        r10 > 0 ? r100 / r10 : 0, spr, fsyncs > 0 ? r1 * spr / fsyncs : 0);
                }
    }
};

} // namespace

int main(int argc, char** argv) {
    unsetenv("KLT_TRACE");
    storeDir();
    if (argc == 4 && strcmp(argv[1], "--serve") == 0) {
        bool persistent = strcmp(argv[3], "1") == 0;
        if (strcmp(argv[2], "raw") == 0)
            RawClient::serve(persistent);
        else
            SampleClient::serve(persistent);
        std::printf("syncs %lld cpu %f\n", (long long)syncs(), cpuSeconds());
        return 0;
    }
    for (const char* q : {kRequestQ, kReplyQ}) defineQueue(q);
    return runWithRatios<RatioReporter>(argc, argv);
}
