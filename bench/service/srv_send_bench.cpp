// Send engine against plain puts of the same bytes, in one run, on a real session. The store
// and the session's files go to ./hvqm-bench unless HVQM_DATA_PATH is set. Each pair puts to its own queue, which a get of
// everything empties between runs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hvqmctl.h"
#include "klsrv.h"
#include "klbind.h"
#include "session_open.h"

namespace {

// Times klTzSrvSend in several forms beside a plain klDynHVPUT to an open queue. world() builds
// the session, policies and message once; sendLoop() then makes a sender, sends one payload
// repeatedly, and cleans up. The benchmark library may call a function several times while it
// settles on an iteration count, so each call has to leave the shared message without elements,
// the sender deleted and the queue drained.
struct World {
    KLHSES ses = 0;
    KLHPOL pol = 0;  // leaves the queue open
    KLHPOL shut = 0; // implicit open and close on every send
    KLHCON con = 0;
    KLHMSG msg = 0;
    HCONN hc = 0;
    KLERRCODE st{};
    World() {
        if (!getenv(HVQM_DATA_PATH_ENV)) setenv(HVQM_DATA_PATH_ENV, "./hvqm-bench", 1);
        unsetenv("KLT_TRACE");
        InitCommonServices("KLT", nullptr, nullptr);
        klSetTransportPreference("HVSERVER");
        ses = kltest::benchSession();
        pol = klTzSesRemapHandle(ses, KLH_DEFAULT_POLICY, &st);
        shut = klTzPolCreate(0, -1, (char*)"P.SHUT", &st);
        int id = KLPOL_INT_SND_LEAVE_OPEN, no = 0;
        klTzPolSetIntProps(shut, 1, &id, &no, &st);
        con = klTzSesGetConnectionHandle(ses, &st);
        hc = klTzConGetHvhConn(con, ses, &st);
        msg = klTzMsgCreate(0, -1, "M", &st);
        klTzMsgSetSessionHandle(msg, ses, &st);
    }
    // Defines the queue and creates a sender of the same name, but does not open it. In sendLoop()
    // the first send therefore does the opening, inside the timed loop. The length limit is 4 <<
    // 20, or 4,194,304 bytes, well above the largest payload of 1,048,576.
    KLHSRV sender(const char* queue, int sndType) {
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        a.maxDepth = 999999999;
        a.maxMsgLength = 4 << 20;
        hvqmCtlDefineQueue(nullptr, queue, &a, 1);
        KLHSRV h = klTzSrvCreate(KLSRV_TYPE_SENDER, -1, queue, &st);
        klTzSrvSetSessionHandle(h, ses, &st);
        int id = KLSRV_INT_SND_TYPE;
        klTzSrvSetIntProps(h, 1, &id, &sndType, &st);
        return h;
    }
    void drain(const char* queue) {
        HVOD od = HVOD_DEFAULT;
        strncpy(od.ObjectName, queue, 47);
        HOBJ ho = 0;
        int32_t cc, rc, len;
        klDynHVOPEN(hc, &od, HVOO_INPUT_SHARED, &ho, &cc, &rc);
        // 5 MiB is more than the 4 MiB the queue accepts, so no message is truncated and cc stays
        // 0 until a get finds nothing. A smaller buffer could end the loop with messages still
        // queued.
        std::string buf(5 << 20, 0);
        do {
            HVMD md = HVMD_DEFAULT;
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.Options = HVGMO_NO_SYNCPOINT;
            klDynHVGET(hc, ho, &md, &gmo, (int32_t)buf.size(), &buf[0], &len, &cc, &rc);
        } while (cc == 0);
        klDynHVCLOSE(hc, &ho, 0, &cc, &rc);
    }
};

World& world() {
    static World w;
    return w;
}

// hPol decides whether the queue stays open between sends, sndType how the elements are carried,
// and elements how many name/value pairs are added to the shared message.
void sendLoop(benchmark::State& state, const char* queue, int sndType, int elements, KLHPOL hPol) {
    World& w = world();
    KLHSRV h = w.sender(queue, sndType);
    std::string data((size_t)state.range(0), 'x');
    KLERRCODE st;
    for (int i = 0; i < elements; i++) {
        std::string name = "name" + std::to_string(i);
        klTzMsgAddElement(w.msg, -1, name.c_str(), KLELEM_KIND_LITERAL, -1, "value",
                          KLELEM_KIND_LITERAL, 0, nullptr, KLELEM_KIND_LITERAL, &st);
    }
    for (auto _ : state) {
        // Runs with the clock going, so the element benchmarks include this reset in their time
        // per send; runs without elements skip it.
        if (elements > 0)
            klTzMsgReset(w.msg, 1, &st); // the message's data is emptied, elements kept
        if (!klTzSrvSend(h, hPol, 0, 0, (int)data.size(), &data[0], w.msg, &st)) {
            state.SkipWithError("send failed");
            break;
        }
    }
    // Counts payload only, not what the elements add: 1,000 sends of 1,024 bytes are reported as
    // 1,024,000 bytes.
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
    // Here 0 drops the elements too, where the 1 in the loop keeps them. w.msg is shared, so
    // leftovers would be sent by the next benchmark, and a repeated call would add name0 to name9
    // a second time.
    klTzMsgReset(w.msg, 0, &st);
    klTzSrvClose(h, w.pol, &st);
    klTzSrvDelete(&h, &st);
    w.drain(queue);
}

void BM_SendOpenSender(benchmark::State& s) { sendLoop(s, "B.SEND", KLSRV_SND_NATIVE, 0, 0); }
void BM_SendRfh10Elements(benchmark::State& s) { sendLoop(s, "B.RFH", KLSRV_SND_HVRFH, 10, 0); }
void BM_SendRfh2_10Elements(benchmark::State& s) { sendLoop(s, "B.RFH2", KLSRV_SND_HVRFH2, 10, 0); }
// Differs from BM_SendOpenSender only in queue and policy, so at 1,024 bytes the gap between them
// is the price of an open and close per send.
void BM_SendImplicitOpenClose(benchmark::State& s) {
    sendLoop(s, "B.IMPL", KLSRV_SND_NATIVE, 0, world().shut);
}

void BM_RawPut(benchmark::State& state) {
    World& w = world();
    // The sender is made only because sender() also defines the queue; the puts below go through
    // ho instead.
    KLHSRV h = w.sender("B.RAW", KLSRV_SND_NATIVE);
    HVOD od = HVOD_DEFAULT;
    strncpy(od.ObjectName, "B.RAW", 47);
    HOBJ ho = 0;
    int32_t cc, rc;
    klDynHVOPEN(w.hc, &od, HVOO_OUTPUT, &ho, &cc, &rc);
    std::string data((size_t)state.range(0), 'x');
    for (auto _ : state) {
        // Fresh structures for each put, since the call can write to them and those values would
        // otherwise carry over into the next message.
        HVMD md = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = HVPMO_NO_SYNCPOINT | HVPMO_FAIL_IF_QUIESCING;
        klDynHVPUT(w.hc, ho, &md, &pmo, (int32_t)data.size(), &data[0], &cc, &rc);
        if (cc != 0) {
            state.SkipWithError("put failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)data.size());
    klDynHVCLOSE(w.hc, &ho, 0, &cc, &rc);
    KLERRCODE st;
    klTzSrvDelete(&h, &st);
    w.drain("B.RAW");
}

BENCHMARK(BM_RawPut)->Arg(1024)->Arg(1 << 20);
// At 1 MiB copying the data weighs more, at 1 KiB the fixed cost per call; compare each size with
// the same size of BM_RawPut.
BENCHMARK(BM_SendOpenSender)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_SendRfh10Elements)->Arg(1024);
BENCHMARK(BM_SendRfh2_10Elements)->Arg(1024);
BENCHMARK(BM_SendImplicitOpenClose)->Arg(1024);

} // namespace
