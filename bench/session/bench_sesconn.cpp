// Session connection: klSesOpen + klSesClose against the raw connect, queue-manager open,
// inquiries, close and disconnect; klSesBegin + klSesCommit around 0 and 100 persistent
// puts against the same puts and a raw HVCMIT; the commit of an empty unit by a session with
// 10,000 senders that use no simulated groups against one by a session with none, as a ratio.
// Run with the stand-in on the library path:
//   LD_LIBRARY_PATH=build/hvqm/lib ./build/bench/session/bench_sesconn
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "hvqi.h"
#include "hvqmctl.h"
#include "klpol.h"
#include "klsesint.h"
#include "klsrv.h"

namespace {

const char* kDir = "/tmp/klt-bench-sesconn";

void copy(const std::string& name) {
    std::ifstream in(std::string(KLT_FIXTURES) + "/session/" + name, std::ios::binary);
    std::ofstream(std::string(kDir) + "/" + name, std::ios::binary)
        << std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh store and data directory; the bench queue holds every message the runs put.
void setUp() {
    std::string cmd = std::string("rm -rf ") + kDir + " && mkdir -p " + kDir;
    if (system(cmd.c_str()) != 0) abort();
    setenv("HVQM_DATA_PATH", kDir, 1);
    unsetenv("KLT_TRACE");
    for (const char* f : {"openhost.xml", "klt.dtd"}) copy(f);
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    a.maxDepth = 100000000;
    hvqmCtlDefineQueue("QM.DEFAULT", "Q.BENCH", &a, 1);
}

KLHSES session() {
    KLSESPATHS p = {const_cast<char*>(kDir), nullptr, const_cast<char*>("openhost.xml"), nullptr};
    KLLONG cc, rr;
    return klSessCreateX(const_cast<char*>("BENCH"), &p, &cc, &rr);
}

void BM_SesOpenClose(benchmark::State& state) {
    setUp();
    KLHSES h = session();
    KLLONG cc, rr;
    for (auto _ : state) {
        klSesOpen(h, 0, &cc, &rr);
        klSesClose(h, 0, &cc, &rr);
    }
    if (cc != 0) state.SkipWithError("open or close failed");
    klSesDelete(&h, &cc, &rr);
}
BENCHMARK(BM_SesOpenClose);

void BM_RawOpenClose(benchmark::State& state) {
    setUp();
    for (auto _ : state) {
        char qm[48] = "QM.DEFAULT";
        HVCNO cno = HVCNO_DEFAULT;
        HCONN hc;
        HOBJ ho;
        int32_t cc, rc, sel[2] = {HVCA_Q_MGR_NAME, 0}, ints[2];
        char chars[48];
        HVCONNX(qm, &cno, &hc, &cc, &rc);
        HVOD od = HVOD_DEFAULT;
        od.ObjectType = HVOT_Q_MGR;
        HVOPEN(hc, &od, HVOO_INQUIRE, &ho, &cc, &rc);
        HVINQ(hc, ho, 1, sel, 0, ints, 48, chars, &cc, &rc);
        sel[0] = 2006;
        HVINQ(hc, ho, 1, sel, 0, ints, 48, chars, &cc, &rc);
        sel[0] = HVIA_CODED_CHAR_SET_ID, sel[1] = HVIA_PLATFORM;
        HVINQ(hc, ho, 2, sel, 2, ints, 0, nullptr, &cc, &rc);
        sel[0] = HVIA_DIST_LISTS;
        HVINQ(hc, ho, 1, sel, 1, ints, 0, nullptr, &cc, &rc);
        HVCLOSE(hc, &ho, 0, &cc, &rc);
        HVDISC(&hc, &cc, &rc);
    }
}
BENCHMARK(BM_RawOpenClose);

// Begin, state.range(0) persistent puts under syncpoint by an open sender, commit.
void BM_SesUnitOfWork(benchmark::State& state) {
    setUp();
    KLHSES h = session();
    KLLONG cc, rr;
    KLERRCODE st;
    klSesOpen(h, 0, &cc, &rr);
    KLHSRV snd = klSesCreateSender(h, const_cast<char*>("Q.BENCH"), &cc, &rr);
    KLHMSG msg = klSesCreateMessage(h, const_cast<char*>("M"), &cc, &rr);
    KLHPOL pol = klSesCreatePolicy(h, const_cast<char*>("PERSISTENT"), &cc, &rr);
    int ids[2] = {KLPOL_INT_SYNCPOINT, KLPOL_INT_PERSISTENCE}, values[2] = {1, 1};
    klTzPolSetIntProps(pol, 2, ids, values, &st);
    klTzSrvOpen(snd, 0, &st);
    char data[100];
    memset(data, 'x', sizeof data);
    for (auto _ : state) {
        klSesBegin(h, pol, &cc, &rr);
        for (int i = 0; i < state.range(0); i++)
            klTzSrvSend(snd, pol, 0, 0, sizeof data, data, msg, &st);
        klSesCommit(h, pol, &cc, &rr);
    }
    if (cc != 0 || !klErrOk(&st)) state.SkipWithError("unit of work failed");
    klSesDelete(&h, &cc, &rr);
}
BENCHMARK(BM_SesUnitOfWork)->Arg(0)->Arg(100);

void BM_RawUnitOfWork(benchmark::State& state) {
    setUp();
    char qm[48] = "QM.DEFAULT";
    HCONN hc;
    HOBJ ho;
    int32_t cc, rc;
    HVCONN(qm, &hc, &cc, &rc);
    HVOD od = HVOD_DEFAULT;
    strncpy(od.ObjectName, "Q.BENCH", sizeof od.ObjectName);
    HVOPEN(hc, &od, HVOO_OUTPUT, &ho, &cc, &rc);
    char data[100];
    memset(data, 'x', sizeof data);
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); i++) {
            HVMD md = HVMD_DEFAULT;
            HVPMO pmo = HVPMO_DEFAULT;
            md.Persistence = HVPER_PERSISTENT;
            pmo.Options = HVPMO_SYNCPOINT;
            HVPUT(hc, ho, &md, &pmo, sizeof data, data, &cc, &rc);
        }
        HVCMIT(hc, &cc, &rc);
    }
    if (cc != 0) state.SkipWithError("unit of work failed");
    HVCLOSE(hc, &ho, 0, &cc, &rc);
    HVDISC(&hc, &cc, &rc);
}
BENCHMARK(BM_RawUnitOfWork)->Arg(0)->Arg(100);

// The commit of an empty unit through a session that holds state.range(0) senders (created,
// not opened, no simulated groups), against the same commit through a session with none, in
// the same iterations. Each session is opened on a thread of its own, so that they share no
// connection. Counters: the microseconds of each commit, and their ratio (goal: 2 or less).
void BM_CommitBesideServices(benchmark::State& state) {
    setUp();
    KLLONG cc = 0, rr = 0;
    KLHSES none = 0, many = 0;
    std::thread([&] {
        none = session();
        klSesOpen(none, 0, &cc, &rr);
    }).join();
    std::thread([&] {
        KLSESPATHS p = {const_cast<char*>(kDir), nullptr, const_cast<char*>("openhost.xml"),
                        nullptr};
        many = klSessCreateX(const_cast<char*>("BENCH.MANY"), &p, &cc, &rr);
        klSesOpen(many, 0, &cc, &rr);
        for (int i = 0; i < state.range(0); i++) {
            std::string name = "Q.BENCH." + std::to_string(i);
            klSesCreateSender(many, const_cast<char*>(name.c_str()), &cc, &rr);
        }
    }).join();
    if (cc != 0) state.SkipWithError("sessions or senders not made");
    using Clock = std::chrono::steady_clock;
    double ns[2] = {0, 0}; /* none, many */
    KLHSES sessions[2] = {none, many};
    int first = 0;
    for (auto _ : state) {
        /* each goes first in every other iteration */
        for (int k = 0; k < 2; k++) {
            int i = (first + k) % 2;
            Clock::time_point t0 = Clock::now();
            klSesCommit(sessions[i], 0, &cc, &rr);
            ns[i] += std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        }
        first ^= 1;
    }
    double noneNs = ns[0], manyNs = ns[1];
    if (cc != 0) state.SkipWithError("commit failed");
    double n = (double)state.iterations();
    state.counters["none_us"] = noneNs / n / 1000;
    state.counters["services_us"] = manyNs / n / 1000;
    state.counters["ratio"] = noneNs > 0 ? manyNs / noneNs : 0;
    klSesDelete(&many, &cc, &rr);
    klSesDelete(&none, &cc, &rr);
}
BENCHMARK(BM_CommitBesideServices)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
