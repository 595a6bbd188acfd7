// Receive engine against plain gets of the same messages, in one run, on a real session. The
// store and the session's files go to ./hvqm-bench unless HVQM_DATA_PATH is set. Each iteration puts one message (not timed) and
// receives it (timed); the browse pair walks 1,000 messages.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hvqmctl.h"
#include "klbind.h"
#include "klpol.h"
#include "klsrvrcv.h"
#include "session_open.h"

namespace {

// Times klTzSrvReceive and klTzSrvBrowse beside direct klDynHVGET calls on one queue, RCV.BENCH.
// The first benchmark to run builds a single World through world(), and the later ones reuse its
// session, policy, receiver and connection. The receive benchmarks put a message with the clock
// stopped, then take it with the clock running; the browse benchmarks load their messages once,
// before the loop, and walk them in every iteration. Both sides read through the same open handle
// and the benchmarks share one queue, so they have to run one after another.
struct World {
    KLHSES ses = 0;
    KLHCON con = 0;
    KLHPOL pol = 0;
    KLHSRV rcv = 0;
    KLHMSG msg = 0;
    HCONN hc = 0;
    // Copied from the receiver once it has been opened, so raw gets use the engine's own open
    // queue and browse cursor. It is of use only while the receiver stays open.
    HOBJ in = 0;
    KLERRCODE st{};
    World() {
        // Done before services start and before the queue is defined, because the store's place
        // has to be settled first. A value already set by the caller is kept.
        if (!getenv(HVQM_DATA_PATH_ENV)) setenv(HVQM_DATA_PATH_ENV, "./hvqm-bench", 1);
        unsetenv("KLT_TRACE");
        InitCommonServices("KLT", nullptr, nullptr);
        klSetTransportPreference("HVSERVER");
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        a.maxDepth = 999999999;
        hvqmCtlDefineQueue(nullptr, "RCV.BENCH", &a, 1);
        ses = kltest::benchSession();
        pol = klTzPolCreate(0, -1, (char*)"P", &st);
        // ids and values are parallel arrays: wait interval 0 and conversion 0. With no wait, a
        // receive that finds nothing fails at once and ends the benchmark instead of hanging it.
        // The raw gets ask for no conversion either, so the two sides do the same work.
        int ids[] = {KLPOL_INT_WAIT_INTERVAL, KLPOL_INT_CONVERT};
        int values[] = {0, 0};
        klTzPolSetIntProps(pol, 2, ids, values, &st);
        con = klTzSesGetConnectionHandle(ses, &st);
        // No queue name property is set, so the service name serves as the queue name. It must
        // match the name defined above and the one used in put().
        rcv = klTzSrvCreate(KLSRV_TYPE_RECEIVER, -1, "RCV.BENCH", &st);
        klTzSrvSetSessionHandle(rcv, ses, &st);
        klTzSrvOpen(rcv, pol, &st);
        msg = klTzMsgCreate(0, -1, "M", &st);
        klTzMsgSetSessionHandle(msg, ses, &st);
        hc = klTzConGetHvhConn(con, ses, &st);
        in = klTzSrvFromHandle(rcv)->hObj;
    }
    void put(int len) {
        std::string data(len, 'x');
        HVOD od = HVOD_DEFAULT;
        strncpy(od.ObjectName, "RCV.BENCH", 48);
        HVMD md = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        // Outside a unit of work the message can be taken at once, with no commit between the put
        // and the timed get.
        pmo.Options = HVPMO_NO_SYNCPOINT;
        int32_t cc, rc;
        klDynHVPUT1(hc, &od, &md, &pmo, len, (void*)data.data(), &cc, &rc);
    }
    void drain() {
        char buf[64];
        int32_t len, cc = 0, rc;
        while (cc == 0) {
            HVMD md = HVMD_DEFAULT;
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.Options = HVGMO_NO_SYNCPOINT | HVGMO_ACCEPT_TRUNCATED_MSG;
            klDynHVGET(hc, in, &md, &gmo, sizeof buf, buf, &len, &cc, &rc);
        }
    }
};

// The function-local static delays the setup until a benchmark first asks for it, outside that
// benchmark's timed loop.
World& world() {
    static World w;
    return w;
}

void BM_RawGet1K(benchmark::State& state) {
    World& w = world();
    // Exactly the length of the message put, so the data fits without truncation.
    char buf[1024];
    for (auto _ : state) {
        state.PauseTiming();
        w.put(1024);
        state.ResumeTiming();
        // The get writes to both structures, so each iteration starts from the defaults; otherwise
        // values returned by one get would be input to the next.
        HVMD md = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Version = HVGMO_VERSION_2;
        gmo.Options = HVGMO_WAIT | HVGMO_NO_SYNCPOINT | HVGMO_FAIL_IF_QUIESCING;
        int32_t len, cc, rc;
        klDynHVGET(w.hc, w.in, &md, &gmo, sizeof buf, buf, &len, &cc, &rc);
        if (cc != 0) {
            state.SkipWithError("get failed");
            break;
        }
    }
}
BENCHMARK(BM_RawGet1K);

// The data goes straight to the caller's 1,024-byte array, and n receives its length. Set against
// BM_Receive1KMessageBuffer, this shows what the choice of destination costs.
void BM_Receive1KCallerArea(benchmark::State& state) {
    World& w = world();
    char buf[1024];
    int n;
    for (auto _ : state) {
        state.PauseTiming();
        w.put(1024);
        state.ResumeTiming();
        if (!klTzSrvReceive(w.rcv, w.pol, 0, sizeof buf, &n, buf, w.msg, 0, &w.st)) {
            state.SkipWithError("receive failed");
            break;
        }
    }
}
BENCHMARK(BM_Receive1KCallerArea);

void BM_Receive1KMessageBuffer(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        w.put(1024);
        state.ResumeTiming();
        // A zero length with null pointers for area and length leaves the data in the buffer of
        // w.msg.
        if (!klTzSrvReceive(w.rcv, w.pol, 0, 0, nullptr, nullptr, w.msg, 0, &w.st)) {
            state.SkipWithError("receive failed");
            break;
        }
    }
}
BENCHMARK(BM_Receive1KMessageBuffer);

// 20,000 bytes into the message's buffer: a fresh message (two gets) against one whose buffer
// the previous receive grew (kept only up to 10240 bytes, so also two gets).
void BM_Receive20KFreshMessage(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        w.put(20000);
        // The message object is made while the clock is stopped, so the result covers the receive
        // into a new object but not the object's creation.
        KLERRCODE s;
        KLHMSG m = klTzMsgCreate(0, -1, "FRESH", &s);
        klTzMsgSetSessionHandle(m, w.ses, &s);
        state.ResumeTiming();
        if (!klTzSrvReceive(w.rcv, w.pol, 0, 0, nullptr, nullptr, m, 0, &w.st)) {
            state.SkipWithError("receive failed");
            break;
        }
        // Deletion is kept out of the timing as well, and the clock is running again before the
        // loop ends the iteration.
        state.PauseTiming();
        klTzMsgDelete(&m, &s);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Receive20KFreshMessage);

// Uses the long-lived w.msg, so every receive meets the buffer as the receive before it left it.
void BM_Receive20KReusedMessage(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        w.put(20000);
        state.ResumeTiming();
        if (!klTzSrvReceive(w.rcv, w.pol, 0, 0, nullptr, nullptr, w.msg, 0, &w.st)) {
            state.SkipWithError("receive failed");
            break;
        }
    }
}
BENCHMARK(BM_Receive20KReusedMessage);

// Browse-next over 1,000 messages: the engine against raw browse gets.
const int kBrowseCount = 1000;

void BM_RawBrowse1000(benchmark::State& state) {
    World& w = world();
    w.drain();
    // Browsing removes nothing, so one load made before the loop serves every iteration.
    for (int i = 0; i < kBrowseCount; i++) w.put(100);
    char buf[128];
    for (auto _ : state) {
        int32_t cc = 0, rc, len;
        for (int i = 0; i < kBrowseCount && cc == 0; i++) {
            HVMD md = HVMD_DEFAULT;
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.Version = HVGMO_VERSION_2;
            // BROWSE_FIRST at i = 0 returns the cursor to the start of the queue, and i = 1 to 999
            // step on from there. Without it, a second iteration would carry on from where the
            // first one stopped.
            gmo.Options = (i == 0 ? HVGMO_BROWSE_FIRST : HVGMO_BROWSE_NEXT) | HVGMO_WAIT;
            klDynHVGET(w.hc, w.in, &md, &gmo, sizeof buf, buf, &len, &cc, &rc);
        }
        if (cc != 0) {
            state.SkipWithError("browse failed");
            break;
        }
    }
    w.drain();
}
// One iteration is a whole walk of 1,000 messages, so a result of 1 ms means 1 microsecond per
// message.
BENCHMARK(BM_RawBrowse1000)->Unit(benchmark::kMillisecond);

// Same load, buffer size and first/next pattern as BM_RawBrowse1000, so the difference between the
// two is the engine's cost over 1,000 calls.
void BM_EngineBrowse1000(benchmark::State& state) {
    World& w = world();
    w.drain();
    for (int i = 0; i < kBrowseCount; i++) w.put(100);
    char buf[128];
    int n;
    for (auto _ : state) {
        int ok = 1;
        for (int i = 0; i < kBrowseCount && ok; i++)
            ok = klTzSrvBrowse(w.rcv, w.pol, i == 0 ? KLBRW_FIRST : KLBRW_NEXT, 0, sizeof buf, &n,
                               buf, w.msg, 0, &w.st);
        if (!ok) {
            state.SkipWithError("browse failed");
            break;
        }
    }
    w.drain();
}
BENCHMARK(BM_EngineBrowse1000)->Unit(benchmark::kMillisecond);

} // namespace
