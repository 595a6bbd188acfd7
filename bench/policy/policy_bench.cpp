// Costs of the policy area: handlers run through a policy against calling them directly,
// connection operations against the bare queue calls, property reads against an index lookup.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "hvqmctl.h"
#include "klbind.h"
#include "klpol.h"

namespace {

// Pairs each library operation with the cheaper call it is compared to: handlers run through a
// policy with direct calls, connection operations with the klDyn queue calls, and property reads
// with one index table lookup. The handler benchmarks use a do-nothing function that reports
// success. Those that need a queue manager go through store(), which sets up the data directory
// and the queue manager QMB once, on first use. Handles and policies are created before the timed
// loops, so the loops measure only the operations themselves.
extern "C" int Empty(void*, int, char*, int, int, char*, int, char*, int, klIpContext*, klIpParms*,
                     int*, int* cc, int* reason) {
    *cc = 0;
    *reason = 0;
    return 1;
}

// A policy whose list names n libraries, each with the empty function at point 8.
KLHPOL policyWith(int n) {
    KLERRCODE s;
    KLHPOL pol = klTzPolCreate(0, -1, (char*)"BENCH", &s);
    // The handle is resolved to its structure because the library list is built here by hand, node
    // by node.
    auto* p = (klTzPolicy*)klObjResolve(&klPolKind, pol, nullptr);
    // tail holds the address of the link to fill next: first the list head, then the next field of
    // the newest node. Nodes therefore keep the order of creation, and an empty list needs no
    // special case.
    KLLIBINV** tail = &p->invList;
    for (int i = 0; i < n; i++) {
        KLHLIB lib = klTzLibCreate(0, -1, (char*)"LIB", &s);
        klTzLibFromHandle(lib)->functions[8] = Empty;
        auto* e = (KLLIBINV*)klMalloc("KLLIBINV", sizeof(KLLIBINV));
        // Zeroing leaves next null, which ends the list at the newest node until another is linked
        // behind it.
        memset(e, 0, sizeof *e);
        e->hLib = lib;
        *tail = e;
        tail = &e->next;
        // Set only when a library is added, so with n = 0 this function leaves the flag as
        // klTzPolCreate set it.
        p->usedFlags[8] = 1;
    }
    return pol;
}

void BM_RunHandlers(benchmark::State& state) {
    KLHPOL pol = policyWith((int)state.range(0));
    klIpContext ctx;
    memset(&ctx, 0, sizeof ctx);
    KLERRCODE s;
    // Seven letters and the terminating null make 8 bytes, the length passed along with the name.
    char name[] = "Halvern";
    for (auto _ : state) {
        int suppress = 0;
        // The check is timed together with the run, so the case of 0 handlers shows the cost of
        // asking whether the point is used.
        if (klTzPolInvPointUsed(pol, 8, &s))
            klTzPolRunHandlers(pol, 8, name, 8, 0, nullptr, 8, &ctx, nullptr, &suppress, &s);
        benchmark::DoNotOptimize(suppress);
    }
    state.counters["handlers"] = (double)state.range(0);
}
BENCHMARK(BM_RunHandlers)->Arg(0)->Arg(1)->Arg(4);

void BM_DirectCalls(benchmark::State& state) {
    klIpContext ctx;
    int n = (int)state.range(0);
    char name[] = "Halvern";
    // The pointer itself is volatile, so it is loaded again for each call. Without that the
    // compiler could inline the empty function and remove the loop being measured.
    auto* volatile fn = Empty;
    for (auto _ : state) {
        int suppress = 0, cc, reason;
        for (int i = 0; i < n; i++)
            fn(nullptr, 8, name, 8, 0, nullptr, 0, nullptr, 8, &ctx, nullptr, &suppress, &cc,
               &reason);
        benchmark::DoNotOptimize(suppress);
    }
}
BENCHMARK(BM_DirectCalls)->Arg(1)->Arg(4);

struct Store {
    Store() {
        std::string dir = "/tmp/klt_policy_bench";
        // The directory is deleted and made anew, so nothing stored by an earlier run carries
        // over. If the command fails, the program aborts rather than measure on an unknown state.
        std::string cmd = "rm -rf " + dir + " && mkdir -p " + dir;
        if (system(cmd.c_str()) != 0) abort();
        // The environment is set before the services start and the queue manager is defined, so
        // that both find the new directory.
        setenv("HVQM_DATA_PATH", dir.c_str(), 1);
        unsetenv("KLT_TRACE");
        InitCommonServices("KLT", nullptr, nullptr);
        hvqmCtlDefineQmgr("QMB", 1208, 3);
    }
};
Store& store() {
    static Store s;
    return s;
}

// Returns a connection that is configured but not open; the caller opens it with a policy. The
// store must exist first, since QMB is defined there.
KLHCON connection() {
    store();
    KLERRCODE s;
    KLHCON h = klTzConCreate(0, -1, (char*)"QMB", &s);
    int id = KLCON_INT_TRP_TYPE, v = 2;
    klTzConSetIntProps(h, 1, &id, &v, &s);
    return h;
}

void BM_ConBeginCommit(benchmark::State& state) {
    KLHCON h = connection();
    KLERRCODE s;
    KLHPOL pol = klTzPolCreate(0, -1, (char*)"P", &s);
    klTzConOpen(h, pol, &s);
    for (auto _ : state) {
        klTzConBegin(h, pol, &s);
        klTzConCommit(h, pol, &s);
    }
    klTzConClose(h, pol, &s);
}
BENCHMARK(BM_ConBeginCommit);

void BM_WrapperBeginCommit(benchmark::State& state) {
    KLHCON h = connection();
    KLERRCODE s;
    KLHPOL pol = klTzPolCreate(0, -1, (char*)"P", &s);
    klTzConOpen(h, pol, &s);
    // The queue handle is fetched after the open, and the loop then uses it directly. Both begin
    // and commit benchmarks thus work on a connection opened in the same way and differ only in
    // the layer they call.
    HCONN hc = klTzConGetHvhConn(h, 0, &s);
    for (auto _ : state) {
        HVBO bo = HVBO_DEFAULT;
        int32_t cc, rc;
        klDynHVBEGIN(hc, &bo, &cc, &rc);
        klDynHVCMIT(hc, &cc, &rc);
    }
    klTzConClose(h, pol, &s);
}
BENCHMARK(BM_WrapperBeginCommit);

void BM_ConOpenClose(benchmark::State& state) {
    KLHCON h = connection();
    KLERRCODE s;
    KLHPOL pol = klTzPolCreate(0, -1, (char*)"P", &s);
    for (auto _ : state) {
        klTzConOpen(h, pol, &s);
        klTzConClose(h, pol, &s);
    }
}
BENCHMARK(BM_ConOpenClose);

// Spells out a connect, an open of the queue manager object, four inquiries, a close and a
// disconnect with bare queue calls, as the counterpart of one klTzConOpen and klTzConClose.
void BM_WrapperOpenClose(benchmark::State& state) {
    store();
    // The variables are declared inside the loop, so every pass starts with default structures and
    // the first selector, which the later inquiries overwrite.
    for (auto _ : state) {
        char qm[48] = "QMB";
        HVCNO cno = HVCNO_DEFAULT;
        HCONN hc;
        HOBJ ho;
        int32_t cc, rc, sel[2] = {2015, 0}, ints[2];
        char chars[48];
        klDynHVCONNX(qm, &cno, &hc, &cc, &rc);
        HVOD od = HVOD_DEFAULT;
        od.ObjectType = HVOT_Q_MGR;
        klDynHVOPEN(hc, &od, HVOO_INQUIRE, &ho, &cc, &rc);
        klDynHVINQ(hc, ho, 1, sel, 0, ints, 48, chars, &cc, &rc);
        sel[0] = 2006;
        klDynHVINQ(hc, ho, 1, sel, 0, ints, 48, chars, &cc, &rc);
        // This inquiry asks for two integers at once. The two before it each fetch one character
        // value into the 48-byte buffer, and the last one fetches a single integer.
        sel[0] = 2, sel[1] = 32;
        klDynHVINQ(hc, ho, 2, sel, 2, ints, 0, nullptr, &cc, &rc);
        sel[0] = 34;
        klDynHVINQ(hc, ho, 1, sel, 1, ints, 0, nullptr, &cc, &rc);
        klDynHVCLOSE(hc, &ho, 0, &cc, &rc);
        klDynHVDISC(&hc, &cc, &rc);
    }
}
BENCHMARK(BM_WrapperOpenClose);

void BM_PolGetIntProps(benchmark::State& state) {
    KLERRCODE s;
    KLHPOL pol = klTzPolCreate(0, -1, (char*)"P", &s);
    int n = (int)state.range(0), ids[48], values[48];
    // Fills in the 48 consecutive ids 101 to 148. A run reads the first n of them in one call, so
    // Arg(1) against Arg(48) separates the cost of the call from the cost per property.
    for (int i = 0; i < 48; i++) ids[i] = 101 + i;
    for (auto _ : state) {
        klTzPolGetIntProps(pol, n, ids, values, &s);
        benchmark::DoNotOptimize(values[0]);
    }
}
BENCHMARK(BM_PolGetIntProps)->Arg(1)->Arg(48);

void BM_IdxTableGetEntry(benchmark::State& state) {
    KLERRCODE s;
    KLHPOL pol = klTzPolCreate(0, -1, (char*)"P", &s);
    // The low 24 bits of the handle are the index into the table; the mask removes the bits above
    // them.
    for (auto _ : state) benchmark::DoNotOptimize(klIdxTableGetEntry(klPolTable, pol & 0xFFFFFF));
}
BENCHMARK(BM_IdxTableGetEntry);

} // namespace
