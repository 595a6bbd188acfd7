// End-to-end figures of the main job on the local queue manager:
//  - request/response round trips across two processes, 1 KiB, non-persistent and
//    persistent, written with the raw queue calls and with each layer of the library that is
//    built; p50 and p99 of the round trip are counters of each run. The server is this
//    program again (`e2e_bench --serve <layer> <persistent>`), on the same layer as the client
//    for the raw calls and the C object interface; it answers until a request reads "STOP".
//  - 1 KiB send+receive with 1, 2, 4 and 8 sessions, each on its own thread and queue, against
//    one queue manager: the scaling ratio is items/s of n threads over that of one.
// Run from the directory whose disk matters: the store is ./hvqm-e2e unless HVQM_DATA_PATH is
// set. The default repository (build/lib/klt) names the queues; LD_LIBRARY_PATH=build/hvqm/lib.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../hvqm/bench_util.h"
#include "klt.h"

extern char** environ;

using namespace hvqmbench;

namespace {

const char* kRequestQ = "SAMPLE.REQUEST";
const char* kReplyQ = "SAMPLE.REPLY";

double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

bool isStop(const void* data, long len) { return len == 4 && memcmp(data, "STOP", 4) == 0; }

// ---- raw queue calls --------------------------------------------------------------------
struct RawSide {
    HCONN hc = 0;
    HOBJ in = 0, out = 0;
    RawSide(const char* inQ, const char* outQ) {
        char qm[48] = {0};
        int32_t cc, rc;
        HVCONN(qm, &hc, &cc, &rc);
        in = openQueue(hc, inQ, HVOO_INPUT_SHARED);
        out = openQueue(hc, outQ, HVOO_OUTPUT);
    }
    ~RawSide() {
        int32_t cc, rc;
        HVDISC(&hc, &cc, &rc);
    }
    // A get that waits up to 5 s, selecting by correlation id when one is given.
    int32_t get(HVMD* md, void* buf, int32_t len, int32_t* got, const unsigned char* correl) {
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Version = HVGMO_VERSION_2;
        gmo.Options = HVGMO_WAIT | HVGMO_NO_SYNCPOINT;
        gmo.WaitInterval = 5000;
        gmo.MatchOptions = correl ? HVMO_MATCH_CORREL_ID : 0;
        if (correl) memcpy(md->CorrelId, correl, 24);
        int32_t cc, rc;
        HVGET(hc, in, md, &gmo, len, buf, got, &cc, &rc);
        return cc;
    }
};

int rawServer(bool persistent) {
    RawSide s(kRequestQ, kReplyQ);
    char buf[4096];
    for (;;) {
        HVMD md = HVMD_DEFAULT;
        int32_t got = 0;
        if (s.get(&md, buf, sizeof buf, &got, nullptr) != HVCC_OK) return 1;
        if (isStop(buf, got)) return 0;
        HVMD reply = HVMD_DEFAULT;
        memcpy(reply.CorrelId, md.MsgId, 24);
        reply.Persistence = persistent ? HVPER_PERSISTENT : HVPER_NOT_PERSISTENT;
        put(s.hc, s.out, buf, got, HVPMO_NO_SYNCPOINT, reply.Persistence, &reply);
    }
}

// ---- the C object interface ---------------------------------------------------------------
struct ObjSide {
    KLHSES ses = 0;
    KLHPOL pol = 0;
    KLHSRV snd = 0, rcv = 0;
    KLHMSG out = 0, in = 0;
    KLLONG cc = 0, rr = 0;
    ObjSide(const char* name, bool persistent, const char* sender, const char* receiver) {
        ses = klSesCreate((char*)name, &cc, &rr);
        pol = klSesCreatePolicy(ses, (char*)(persistent ? "RR.PERSISTENT" : "RR.POLICY"), &cc,
                                &rr);
        klSesOpen(ses, pol, &cc, &rr);
        snd = klSesCreateSender(ses, (char*)sender, &cc, &rr);
        rcv = klSesCreateReceiver(ses, (char*)receiver, &cc, &rr);
        out = klSesCreateMessage(ses, (char*)"OUT", &cc, &rr);
        in = klSesCreateMessage(ses, (char*)"IN", &cc, &rr);
    }
    ~ObjSide() { klSesDelete(&ses, nullptr, nullptr); }
};

int objServer(bool persistent) {
    ObjSide s("E2E.SERVER", persistent, "E2E.RESPONDER", "RR.REQUEST");
    unsigned char buf[4096];
    for (;;) {
        KLLONG len = 0;
        if (!klRcvReceive(s.rcv, s.pol, 0, sizeof buf, &len, buf, s.in, s.snd, &s.cc, &s.rr))
            return 1;
        if (isStop(buf, len)) return 0;
        klSndSend(s.snd, s.pol, 0, s.in, len, buf, s.out, &s.cc, &s.rr);
    }
}

// ---- the benchmark's side ---------------------------------------------------------------
// The server process for one run; stopped by a "STOP" request on the request queue.
struct Server {
    pid_t pid = 0;
    Server(const char* layer, bool persistent) {
        static char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        char* argv[] = {self, (char*)"--serve", (char*)layer, (char*)(persistent ? "1" : "0"),
                        nullptr};
        posix_spawn(&pid, self, nullptr, nullptr, argv, environ);
    }
    ~Server() {
        RawSide s(kReplyQ, kRequestQ);
        put(s.hc, s.out, "STOP", 4, HVPMO_NO_SYNCPOINT);
        int status;
        waitpid(pid, &status, 0);
    }
};

void latencies(benchmark::State& state, std::vector<double>& t) {
    if (t.empty()) return;
    std::sort(t.begin(), t.end());
    state.counters["p50_us"] = t[t.size() / 2] * 1e6;
    state.counters["p99_us"] = t[t.size() * 99 / 100] * 1e6;
    state.SetItemsProcessed(state.iterations());
}

void BM_RoundTripRaw(benchmark::State& state) {
    bool persistent = state.range(0);
    Server server("raw", persistent);
    RawSide c(kReplyQ, kRequestQ);
    char data[kMsgLen], buf[4096];
    memset(data, 'r', sizeof data);
    std::vector<double> t;
    for (auto _ : state) {
        double start = now();
        HVMD md = HVMD_DEFAULT;
        md.MsgType = HVMT_REQUEST;
        setName(md.ReplyToQ, kReplyQ);
        put(c.hc, c.out, data, kMsgLen, HVPMO_NO_SYNCPOINT,
            persistent ? HVPER_PERSISTENT : HVPER_NOT_PERSISTENT, &md);
        HVMD reply = HVMD_DEFAULT;
        int32_t got = 0;
        if (c.get(&reply, buf, sizeof buf, &got, md.MsgId) != HVCC_OK || got != kMsgLen) {
            state.SkipWithError("no reply");
            break;
        }
        t.push_back(now() - start);
    }
    latencies(state, t);
}
BENCHMARK(BM_RoundTripRaw)->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

void BM_RoundTripCObject(benchmark::State& state) {
    bool persistent = state.range(0);
    Server server("object", persistent);
    ObjSide c("E2E.CLIENT", persistent, "RR.REQUEST", "RR.REPLY");
    unsigned char data[kMsgLen], buf[4096];
    memset(data, 'o', sizeof data);
    std::vector<double> t;
    for (auto _ : state) {
        double start = now();
        KLLONG len = 0;
        klSndSend(c.snd, c.pol, c.rcv, 0, kMsgLen, data, c.out, &c.cc, &c.rr);
        // The request message selects its reply by correlation id.
        if (!klRcvReceive(c.rcv, c.pol, c.out, sizeof buf, &len, buf, c.in, 0, &c.cc, &c.rr) ||
            len != kMsgLen) {
            state.SkipWithError("no reply");
            break;
        }
        t.push_back(now() - start);
    }
    latencies(state, t);
}
BENCHMARK(BM_RoundTripCObject)->Arg(0)->Arg(1)->UseRealTime()->MinTime(2.0);

// 1 KiB send+receive, each thread on its own session and queue (SAMPLE.FILE.1 .. 3 and
// SAMPLE.IN hold nothing else while this runs; threads above four share them pairwise).
void BM_SendReceiveSessions(benchmark::State& state) {
    static const char* points[] = {"SAMPLE.IN", "FILE.1", "FILE.2", "FILE.3"};
    const char* sp = points[state.thread_index() % 4];
    ObjSide s(("E2E.T" + std::to_string(state.thread_index())).c_str(), false, sp, sp);
    unsigned char data[kMsgLen], buf[4096];
    memset(data, 't', sizeof data);
    for (auto _ : state) {
        KLLONG len = 0;
        klSndSend(s.snd, s.pol, 0, 0, kMsgLen, data, s.out, &s.cc, &s.rr);
        if (!klRcvReceive(s.rcv, s.pol, 0, sizeof buf, &len, buf, s.in, 0, &s.cc, &s.rr)) {
            state.SkipWithError("receive failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendReceiveSessions)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!getenv(HVQM_DATA_PATH_ENV)) setenv(HVQM_DATA_PATH_ENV, "./hvqm-e2e", 1);
    storeDir();
    if (argc == 4 && strcmp(argv[1], "--serve") == 0) {
        bool persistent = strcmp(argv[3], "1") == 0;
        return strcmp(argv[2], "raw") == 0 ? rawServer(persistent) : objServer(persistent);
    }
    for (const char* q : {kRequestQ, kReplyQ, "SAMPLE.IN", "SAMPLE.FILE.1", "SAMPLE.FILE.2",
                          "SAMPLE.FILE.3"})
        defineQueue(q);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
