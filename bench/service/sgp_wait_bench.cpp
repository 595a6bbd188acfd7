// A receive that waits for whole simulated groups and finds none (2/35), on an empty queue and
// on a queue of 40,000 other messages, in one run: the look for whole groups must cost about
// the same whatever the queue's depth, and the wait end on time. The store goes to
// ./hvqm-bench unless HVQM_DATA_PATH is set; the queue manager reports platform 1 so that the
// receiver simulates groups.
//   BM_WholeGroupLook/<depth>/<wait ms>/<kind>: one receive per iteration; `over_ms` is how
//   long it took past its wait. The other messages are plain ones (kind 0), or the first
//   message and members of one group whose last message has not come (kind 1). The ratio
//   asked for is deep against empty at the same wait.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>

#include "hvqmctl.h"
#include "klbind.h"
#include "klpol.h"
#include "klsrvrcv.h"
#include "session_open.h"

namespace {

const char* const kQueue = "SGP.WAIT.BENCH";

struct World {
    KLHSES ses = 0;
    KLHPOL pol = 0;
    KLHSRV rcv = 0;
    KLHMSG msg = 0;
    HCONN hc = 0;
    HOBJ out = 0;
    KLHSRV snd = 0;
    KLHCON con = 0;
    int depth = 0, kind = 0;
    KLERRCODE st{};

    World() {
        if (!getenv(HVQM_DATA_PATH_ENV)) setenv(HVQM_DATA_PATH_ENV, "./hvqm-bench", 1);
        unsetenv("KLT_TRACE");
        InitCommonServices("KLT", nullptr, nullptr);
        klSetTransportPreference("HVSERVER");
        hvqmCtlDefineQmgr(HVQM_DEFAULT_QMGR, 1208, 1);
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        a.maxDepth = 999999999;
        hvqmCtlDefineQueue(nullptr, kQueue, &a, 1);
        ses = kltest::benchSession();
        // the connection learns the platform when it opens
        hvqmCtlDefineQmgr(HVQM_DEFAULT_QMGR, 1208, 1);
        con = klTzSesGetConnectionHandle(ses, &st);
        pol = klTzPolCreate(0, -1, (char*)"P", &st);
        klTzConClose(con, pol, &st);
        klTzConOpen(con, pol, &st);
        int ids[] = {KLPOL_INT_WAIT_WHOLE_GROUP, KLPOL_INT_CONVERT};
        int values[] = {1, 0};
        klTzPolSetIntProps(pol, 2, ids, values, &st);
        rcv = klTzSrvCreate(KLSRV_TYPE_RECEIVER, -1, "SGP.WAIT.R", &st);
        klTzSrvSetSessionHandle(rcv, ses, &st);
        klTzSrvSetStringProp(rcv, KLSRV_STR_Q_NAME, (int)strlen(kQueue), (char*)kQueue, &st);
        int id = KLSRV_INT_SIMGRP, on = 1;
        klTzSrvSetIntProps(rcv, 1, &id, &on, &st);
        klTzSrvOpen(rcv, pol, &st);
        snd = klTzSrvCreate(KLSRV_TYPE_SENDER, -1, "SGP.WAIT.S", &st);
        klTzSrvSetSessionHandle(snd, ses, &st);
        klTzSrvSetStringProp(snd, KLSRV_STR_Q_NAME, (int)strlen(kQueue), (char*)kQueue, &st);
        klTzSrvSetIntProps(snd, 1, &id, &on, &st);
        klTzSrvOpen(snd, pol, &st);
        msg = klTzMsgCreate(0, -1, "M", &st);
        klTzMsgSetSessionHandle(msg, ses, &st);
        hc = klTzConGetHvhConn(con, ses, &st);
        HVOD od = HVOD_DEFAULT;
        strncpy(od.ObjectName, kQueue, sizeof od.ObjectName - 1);
        int32_t cc, rc;
        klDynHVOPEN(hc, &od, HVOO_OUTPUT | HVOO_INPUT_SHARED, &out, &cc, &rc);
        empty();
    }
    void empty() {
        char buf[16];
        int32_t len, cc = 0, rc;
        while (cc != HVCC_FAILED) {
            HVMD md = HVMD_DEFAULT;
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.Options = HVGMO_NO_SYNCPOINT | HVGMO_ACCEPT_TRUNCATED_MSG;
            klDynHVGET(hc, out, &md, &gmo, sizeof buf, buf, &len, &cc, &rc);
        }
        depth = 0;
    }
    // Other messages of the kind, put under one unit of work, up to n on the queue.
    void fill(int n, int k) {
        if (n < depth || k != kind) empty();
        kind = k;
        std::string data(100, 'o');
        int32_t cc, rc;
        KLHPOL sync = klTzPolCreate(0, -1, (char*)"S", &st);
        int id = KLPOL_INT_SYNCPOINT, on = 1;
        klTzPolSetIntProps(sync, 1, &id, &on, &st);
        for (; depth < n; depth++) {
            if (depth % 5000 == 4999) klTzConCommit(con, sync, &st); // within the unit's limit
            if (kind == 1) {
                int gid = KLMSG_INT_IN_GROUP, status = depth == 0 ? 3 : 1; // first, middle
                klTzMsgSetIntProps(msg, 1, &gid, &status, &st);
                klTzSrvSend(snd, sync, 0, 0, (int)data.size(), (void*)data.data(), msg, &st);
                continue;
            }
            HVMD md = HVMD_DEFAULT;
            HVPMO pmo = HVPMO_DEFAULT;
            pmo.Options = HVPMO_SYNCPOINT;
            klDynHVPUT(hc, out, &md, &pmo, (int32_t)data.size(), (void*)data.data(), &cc, &rc);
        }
        klTzConCommit(con, sync, &st);
        klTzPolDelete(&sync, &st);
    }
};

World& world() {
    static World w;
    return w;
}

void BM_WholeGroupLook(benchmark::State& state) {
    World& w = world();
    int depth = (int)state.range(0), wait = (int)state.range(1);
    w.fill(depth, (int)state.range(2));
    int32_t total = -1, available = -1;
    hvqmCtlQueueDepth(nullptr, kQueue, &total, &available);
    if (available != depth) {
        state.SkipWithError("the queue does not hold the other messages");
        return;
    }
    int id = KLPOL_INT_WAIT_INTERVAL;
    klTzPolSetIntProps(w.pol, 1, &id, &wait, &w.st);
    char buf[256];
    int len;
    double over = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        klTzSrvReceive(w.rcv, w.pol, 0, sizeof buf, &len, buf, w.msg, 0, &w.st);
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        if (w.st.code != KL_ERR_NO_MSG_AVAILABLE) {
            state.SkipWithError("the receive did not answer 2/35");
            break;
        }
        over += took.count() - wait;
    }
    state.counters["over_ms"] = over / (double)(state.iterations() > 0 ? state.iterations() : 1);
}
BENCHMARK(BM_WholeGroupLook)
    ->Args({0, 0, 0})
    ->Args({40000, 0, 0})
    ->Args({0, 250, 0})
    ->Args({40000, 250, 0})
    ->Args({40000, 0, 1})
    ->Args({40000, 250, 1})
    ->Unit(benchmark::kMillisecond);

} // namespace
