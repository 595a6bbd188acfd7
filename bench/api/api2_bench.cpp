// Send and receive, property calls, a message build and threads through the exported object
// functions, beside the stand-in's own put and get and the bare frame (a refused synonym).
// Run: HVQM_DATA_PATH unset -> ./api2-bench scratch directory. Tracing follows the
// environment and is off without KLT_TRACE; KLT_TRACE=U switches the entry and exit recording
// off too, and KLT_TRACE=1 KLT_TRACE_LEVEL=99 KLT_TRACE_PATH=<dir> writes every call's lines.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "hvqi.h"
#include "hvqmctl.h"
#include "klt.h"

namespace {

const char* kQm = "QM.API";
const char* kRepos = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE Repository SYSTEM "klt.dtd">
<Repository version="1">
  <Policy xmi.label="POL.OPEN" xmi.id="p1">
    <SendAttributes><SendAttributes_leaveOpen value="Yes"/></SendAttributes>
    <ReceiveAttributes><ReceiveAttributes_leaveOpen value="Yes"/>
      <ReceiveAttributes_waitInterval value="1000"/></ReceiveAttributes>
  </Policy>
  <Policy xmi.label="POL.IMPL" xmi.id="p2">
    <SendAttributes><SendAttributes_leaveOpen value="No"/></SendAttributes>
    <ReceiveAttributes><ReceiveAttributes_leaveOpen value="No"/>
      <ReceiveAttributes_waitInterval value="1000"/></ReceiveAttributes>
  </Policy>
  <ServicePoint xmi.label="SP.B" xmi.id="s1">
    <ServicePoint_definitionType value="Predefined"/>
    <ServicePoint_queueName value="Q.BENCH"/>
  </ServicePoint>
</Repository>
)";

// Set once by prepare() before a session or connection is made, and only read afterwards. Ses
// hands out a pointer into it, so it must not change later.
std::string gDir;
std::once_flag gOnce;

// Reads a whole file into a string; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every Ses and Raw constructor calls this first. call_once makes threads that arrive together
// wait until the store, queues and files are all in place, so none opens a half-made set-up.
void prepare() {
    std::call_once(gOnce, [] {
        const char* d = std::getenv(HVQM_DATA_PATH_ENV);
        gDir = d ? d : "./api2-bench";
        mkdir(gDir.c_str(), 0777);
        // Puts the chosen directory back into the environment, so the default is also visible
        // there before the first control call.
        setenv(HVQM_DATA_PATH_ENV, gDir.c_str(), 1);
        hvqmCtlEmptyStore();
        hvqmCtlDefineQmgr(kQm, 819, 3);
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        a.maxDepth = 1000000;
        // Makes Q.BENCH for i = 0 and Q.BENCH1 to Q.BENCH8 for the rest. The threaded runs use
        // thread_index() + 1, so 8 threads need exactly the numbers 1 to 8; more threads would
        // need more queues here.
        for (int i = 0; i < 9; i++)
            hvqmCtlDefineQueue(kQm, ("Q.BENCH" + (i ? std::to_string(i) : "")).c_str(), &a, 1);
        // Each output stream is a temporary that closes at the end of its statement, so the files
        // are complete before a session reads them.
        std::ofstream(gDir + "/klt.xml") << kRepos;
        std::ofstream(gDir + "/klthost.xml")
            << slurp(std::string(KLT_FIXTURES) + "/api/klthost.xml");
        std::ofstream(gDir + "/klt.dtd")
            << slurp(std::string(KLT_FIXTURES) + "/repository/klt.dtd");
    });
}

// A session with a sender and a receiver on one queue, a message and the two policies.
struct Ses {
    KLHSES ses = 0;
    KLHSRV snd = 0, rcv = 0;
    KLHMSG msg = 0, in = 0;
    KLHPOL open = 0, impl = 0;
    // Queue 0 keeps the name the repository gives SP.B, Q.BENCH. Any other number n moves the
    // sender and receiver to Q.BENCHn and names the session Bn. No codes are collected here, so a
    // failed step first shows in the calls that use the handles.
    explicit Ses(int queue = 0) {
        prepare();
        KLSESPATHS paths = {(char*)gDir.c_str(), (char*)"klt.xml", (char*)"klthost.xml",
                            (char*)"."};
        std::string name = "B" + std::to_string(queue);
        ses = klSessCreateX((char*)name.c_str(), &paths, nullptr, nullptr);
        klSesOpen(ses, 0, nullptr, nullptr);
        // Sender and receiver come from the same service point, so the receiver gets what the
        // sender has just put.
        snd = klSesCreateSender(ses, (char*)"SP.B", nullptr, nullptr);
        rcv = klSesCreateReceiver(ses, (char*)"SP.B", nullptr, nullptr);
        if (queue) {
            std::string q = "Q.BENCH" + std::to_string(queue);
            klRcvSetQueueName(snd, -1, (char*)q.c_str(), nullptr, nullptr);
            klRcvSetQueueName(rcv, -1, (char*)q.c_str(), nullptr, nullptr);
        }
        msg = klSesCreateMessage(ses, (char*)"M", nullptr, nullptr);
        in = klSesCreateMessage(ses, (char*)"IN", nullptr, nullptr);
        open = klSesCreatePolicy(ses, (char*)"POL.OPEN", nullptr, nullptr);
        impl = klSesCreatePolicy(ses, (char*)"POL.IMPL", nullptr, nullptr);
    }
    // Only the session is deleted here; the handles made from it get no delete calls of their own.
    ~Ses() { klSesDelete(&ses, nullptr, nullptr); }
};

// Message body for the library and the raw calls alike, and its first 24 bytes double as a
// correlation id. Nothing here writes to it, so threads share it without a lock.
unsigned char gData[1024];

// Sends one message and takes it back on the same thread, so the queue does not grow from one
// iteration to the next. The policy decides whether the queue stays open between calls.
void sendReceive(benchmark::State& state, Ses& s, KLHPOL pol) {
    unsigned char buf[2048];
    KLLONG len = 0, cc = 0, rr = 0;
    for (auto _ : state) {
        klSndSend(s.snd, pol, 0, 0, sizeof gData, gData, s.msg, &cc, &rr);
        klRcvReceive(s.rcv, pol, 0, sizeof buf, &len, buf, s.in, 0, &cc, &rr);
        // cc holds the receive's result here, as the receive writes it after the send.
        if (cc != 0) state.SkipWithError("receive failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SendReceive1K(benchmark::State& state) {
    Ses s;
    sendReceive(state, s, s.open);
}
BENCHMARK(BM_SendReceive1K);

void BM_SendReceive1KImplicitOpenClose(benchmark::State& state) {
    Ses s;
    // POL.IMPL sets leaveOpen to No where POL.OPEN has Yes; that is the only difference from
    // BM_SendReceive1K.
    sendReceive(state, s, s.impl);
}
BENCHMARK(BM_SendReceive1KImplicitOpenClose);

// The stand-in's own calls, one connection and one open handle each way.
struct Raw {
    HCONN hc = 0;
    HOBJ out = 0, in = 0;
    explicit Raw(int queue = 0) {
        prepare();
        int32_t cc, rc;
        HVCONN((char*)kQm, &hc, &cc, &rc);
        // One descriptor names the queue for both opens, so the output and input handles lead to
        // the same queue.
        HVOD od = HVOD_DEFAULT;
        std::string q = "Q.BENCH" + (queue ? std::to_string(queue) : "");
        std::memcpy(od.ObjectName, q.c_str(), q.size()); // the rest stays NUL
        HVOPEN(hc, &od, HVOO_OUTPUT, &out, &cc, &rc);
        HVOPEN(hc, &od, HVOO_INPUT_SHARED, &in, &cc, &rc);
    }
    // The handles are closed while the connection they were opened on still exists; disconnecting
    // comes last.
    ~Raw() {
        int32_t cc, rc;
        HVCLOSE(hc, &out, 0, &cc, &rc);
        HVCLOSE(hc, &in, 0, &cc, &rc);
        HVDISC(&hc, &cc, &rc);
    }
    // One non-persistent put and the get that takes it back; the result is the completion code of
    // the get.
    bool putGet() {
        int32_t cc, rc, len = 0;
        unsigned char buf[2048];
        HVMD md = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = HVPMO_NO_SYNCPOINT;
        md.Persistence = HVPER_NOT_PERSISTENT;
        HVPUT(hc, out, &md, &pmo, sizeof gData, gData, &cc, &rc);
        // A fresh descriptor for the get, so nothing the put filled into md, such as a message id,
        // carries over into it.
        HVMD md2 = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Options = HVGMO_NO_SYNCPOINT | HVGMO_WAIT;
        // The same figure as waitInterval in the repository's policies, which keeps the two ways
        // comparable.
        gmo.WaitInterval = 1000;
        HVGET(hc, in, &md2, &gmo, sizeof buf, buf, &len, &cc, &rc);
        return cc == 0;
    }
};

void BM_RawPutGet1K(benchmark::State& state) {
    Raw r;
    for (auto _ : state)
        if (!r.putGet()) state.SkipWithError("get failed");
}
BENCHMARK(BM_RawPutGet1K);

// ---- property calls against the bare frame (a refused synonym) --------------------------
void BM_MsgGetDataLength(benchmark::State& state) {
    Ses s;
    KLLONG v, cc, rr;
    for (auto _ : state) benchmark::DoNotOptimize(klMsgGetDataLength(s.msg, &v, &cc, &rr));
}
BENCHMARK(BM_MsgGetDataLength);

void BM_MsgGetCCSID(benchmark::State& state) {
    Ses s;
    KLLONG v, cc, rr;
    for (auto _ : state) benchmark::DoNotOptimize(klMsgGetCCSID(s.msg, &v, &cc, &rr));
}
BENCHMARK(BM_MsgGetCCSID);

void BM_MsgSetDataOffset(benchmark::State& state) {
    Ses s;
    KLLONG cc, rr;
    for (auto _ : state) benchmark::DoNotOptimize(klMsgSetDataOffset(s.msg, 0, &cc, &rr));
}
BENCHMARK(BM_MsgSetDataOffset);

void BM_MsgGetCorrelId(benchmark::State& state) {
    Ses s;
    unsigned char id[24];
    KLLONG len, cc, rr;
    // Set before the loop, so each timed call has a 24-byte id to return; id[] is exactly that
    // long.
    klMsgSetCorrelId(s.msg, 24, gData, nullptr, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(klMsgGetCorrelId(s.msg, 24, &len, id, &cc, &rr));
}
BENCHMARK(BM_MsgGetCorrelId);

void BM_RcvGetQueueName(benchmark::State& state) {
    Ses s;
    char q[64];
    KLLONG len, cc, rr;
    for (auto _ : state)
        benchmark::DoNotOptimize(klRcvGetQueueName(s.rcv, sizeof q, &len, q, &cc, &rr));
}
BENCHMARK(BM_RcvGetQueueName);

// Five calls: reset, format, correlation id, 1 KiB of data and one element.
void BM_MsgBuild(benchmark::State& state) {
    Ses s;
    KLLONG cc = 0, rr = 0;
    // Zeroed first, so fields not set below stay 0. The lengths are given by hand and must follow
    // the text: Colour is 6, Blue is 4.
    KLELEM e = {};
    std::memcpy(e.strucId, KLELEM_STRUC_ID, sizeof e.strucId);
    e.version = 1;
    e.pName = (char*)"Colour";
    e.nameLength = 6;
    e.pValue = (char*)"Blue";
    e.valueLength = 4;
    for (auto _ : state) {
        // The reset starts every iteration from the same state; without it the data and elements
        // of earlier iterations would still be in the message.
        klMsgReset(s.msg, 0, &cc, &rr);
        // The format is passed as 8 characters: 5 letters and 3 blanks.
        klMsgSetFormat(s.msg, 8, (char*)"KLSTR   ", &cc, &rr);
        klMsgSetCorrelId(s.msg, 24, gData, &cc, &rr);
        klMsgWriteBytes(s.msg, sizeof gData, gData, &cc, &rr);
        klMsgAddElement(s.msg, &e, 0, &cc, &rr);
        if (cc != 0) state.SkipWithError("message build failed");
    }
}
BENCHMARK(BM_MsgBuild);

void BM_RefusedSynonym(benchmark::State& state) {
    Ses s;
    KLLONG v, cc, rr;
    // The same function as in BM_MsgGetDataLength, but with a handle no create call returned; the
    // gap between the two results is the work done once a handle is accepted.
    for (auto _ : state) benchmark::DoNotOptimize(klMsgGetDataLength(-7, &v, &cc, &rr));
}
BENCHMARK(BM_RefusedSynonym);

// ---- threads: each makes its own session or connection before the timed loop ---------------
// In-library calls only: a getter and a setter per iteration.
void propCalls(benchmark::State& state, Ses& s) {
    KLLONG v, cc, rr;
    for (auto _ : state) {
        klMsgGetDataLength(s.msg, &v, &cc, &rr);
        klMsgSetDataOffset(s.msg, 0, &cc, &rr);
    }
    // One item is one iteration, that is two calls, so calls per second are twice the reported
    // rate.
    state.SetItemsProcessed(state.iterations());
}

// 1, 2, 4 and 8 threads, each in a session of its own: items_per_second against one thread's.
void BM_PropsOwnSessions(benchmark::State& state) {
    // Thread 0 gets session B1 and queue Q.BENCH1, thread 7 gets B8 and Q.BENCH8.
    Ses s(state.thread_index() + 1);
    propCalls(state, s);
}
BENCHMARK(BM_PropsOwnSessions)->ThreadRange(1, 8)->UseRealTime();

void BM_PropsOneSession(benchmark::State& state) {
    // The first thread to arrive builds the session while the others wait on the static's
    // initialisation. It is never deleted, so later runs reuse it and no thread can lose it while
    // another is still calling.
    static Ses* shared = new Ses();
    propCalls(state, *shared);
}
BENCHMARK(BM_PropsOneSession)->Threads(1)->Threads(8)->UseRealTime();

void BM_SendReceiveOwnSessions(benchmark::State& state) {
    // With a queue of its own, each thread receives the message it sent itself and not another
    // thread's.
    Ses s(state.thread_index() + 1);
    sendReceive(state, s, s.open);
}
BENCHMARK(BM_SendReceiveOwnSessions)->ThreadRange(1, 8)->UseRealTime();

void BM_RawPutGetOwnConnections(benchmark::State& state) {
    Raw r(state.thread_index() + 1);
    for (auto _ : state)
        if (!r.putGet()) state.SkipWithError("get failed");
}
BENCHMARK(BM_RawPutGetOwnConnections)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
