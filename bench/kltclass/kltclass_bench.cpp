// The class library against the C interface it wraps, on the stand-in, trace off: 1 KiB
// non-persistent send + receive per iteration; a getter per call; a thrown and caught
// KlErrorException. Run: LD_LIBRARY_PATH=build/hvqm/lib build/bench/kltclass/kltclass_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "hvqmctl.h"
#include "kltclass.h"

namespace {

// Send plus receive and a length getter are timed once through the class library and once through
// the C interface, and a throw with its catch through the class library alone. ClassSide and CSide
// each hold one session with its objects, created on first use and kept for the process. Both
// start from benchDir(), which prepares the one store they share. They use different service
// points, SP.Q1 and SP.Q2.
const char* kQmgr = "QM.CLS";

// Only the source is relative to the fixtures; the target is a complete path. The text is read
// into memory before the target is opened and truncated.
void copyFixture(const std::string& from, const std::string& to) {
    std::ifstream in(std::string(KLT_FIXTURES) + "/" + from);
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream(to) << text.str();
}

// The store, queues and files in $HVQM_DATA_PATH (else ./kltclass-bench), once per process.
std::string benchDir() {
    // A filled dir doubles as the mark that setup is done: whichever side is built first does the
    // work, and the second gets the stored path.
    static std::string dir;
    if (!dir.empty()) return dir;
    // A value set by the caller wins. Otherwise the default is written to the environment, so that
    // the string read back below and the environment agree.
    if (!getenv(HVQM_DATA_PATH_ENV)) setenv(HVQM_DATA_PATH_ENV, "./kltclass-bench", 1);
    dir = getenv(HVQM_DATA_PATH_ENV);
    mkdir(dir.c_str(), 0777);
    hvqmCtlDefineQmgr(kQmgr, 1208, HVPL_UNIX);
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    hvqmCtlDefineQueue(kQmgr, "Q.CLS.1", &a, 1);
    hvqmCtlDefineQueue(kQmgr, "Q.CLS.2", &a, 1);
    copyFixture("kltclass/kltclass.xml", dir + "/kltclass.xml");
    copyFixture("kltclass/klthost.xml", dir + "/klthost.xml");
    copyFixture("repository/klt.dtd", dir + "/klt.dtd");
    return dir;
}

struct ClassSide {
    // This initializer runs before the constructor body, so the store and the copied files exist
    // by the time the factory is given their names.
    KlSessionFactory factory{benchDir().c_str()};
    KlSession* ses;
    KlSender* snd;
    KlReceiver* rcv;
    KlMessage *out, *in;
    KlPolicy* wait;
    ClassSide() {
        // Both file names are set before createSession, since the session is made from what the
        // factory holds at that moment.
        factory.setRepository("kltclass.xml");
        factory.setLocalHost("klthost.xml");
        ses = factory.createSession("BENCH.CLASS");
        ses->open();
        snd = ses->createSender("SP.Q1");
        rcv = ses->createReceiver("SP.Q1");
        out = ses->createMessage("OUT");
        in = ses->createMessage("IN");
        wait = ses->createPolicy("POL.WAIT");
        // No length is passed with the pointer, so the content must not contain a zero byte; 1,024
        // times 'k' meets that.
        KlBytes kib(std::string(1024, 'k').c_str());
        out->writeBytes(kib);
    }
};

struct CSide {
    KLHSES ses;
    KLHSRV snd, rcv;
    KLHMSG out, in;
    KLHPOL wait;
    // Same size as the message on the class side, so the two send figures are comparable. It is
    // not const because klMsgWriteBytes is given a writable pointer.
    std::string data = std::string(1024, 'c');
    CSide() {
        // KLSESPATHS stores bare pointers, so the path is kept in a local that outlives the
        // klSessCreateX call.
        std::string dir = benchDir();
        KLSESPATHS p = {const_cast<char*>(dir.c_str()), const_cast<char*>("kltclass.xml"),
                        const_cast<char*>("klthost.xml"), nullptr};
        KLLONG cc, rc;
        ses = klSessCreateX(const_cast<char*>("BENCH.C"), &p, &cc, &rc);
        klSesOpen(ses, 0, &cc, &rc);
        snd = klSesCreateSender(ses, const_cast<char*>("SP.Q2"), &cc, &rc);
        rcv = klSesCreateReceiver(ses, const_cast<char*>("SP.Q2"), &cc, &rc);
        out = klSesCreateMessage(ses, const_cast<char*>("OUT"), &cc, &rc);
        in = klSesCreateMessage(ses, const_cast<char*>("IN"), &cc, &rc);
        wait = klSesCreatePolicy(ses, const_cast<char*>("POL.WAIT"), &cc, &rc);
        klMsgWriteBytes(out, (KLLONG)data.size(), (unsigned char*)&data[0], &cc, &rc);
    }
};

// The static is built on the first call, so a run filtered to the C benchmarks opens no class
// session. The benchmarks call this before their loop, which keeps construction out of the timing.
ClassSide& classSide() {
    static ClassSide s;
    return s;
}
CSide& cSide() {
    static CSide s;
    return s;
}

void BM_ClassSendReceive1KiB(benchmark::State& state) {
    ClassSide& s = classSide();
    for (auto _ : state) {
        // The message was filled once in the constructor and is sent again each time, so the loop
        // times no writing. The C counterpart does the same.
        s.snd->send(*s.out);
        s.rcv->receive(*s.in, *s.wait);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClassSendReceive1KiB);

void BM_CSendReceive1KiB(benchmark::State& state) {
    CSide& s = cSide();
    KLLONG cc, rc;
    for (auto _ : state) {
        klSndSend(s.snd, 0, 0, 0, 0, nullptr, s.out, &cc, &rc);
        klRcvReceive(s.rcv, s.wait, 0, 0, nullptr, nullptr, s.in, 0, &cc, &rc);
        if (cc != 0) state.SkipWithError("receive failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CSendReceive1KiB);

void BM_ClassGetDataLength(benchmark::State& state) {
    ClassSide& s = classSide();
    for (auto _ : state) benchmark::DoNotOptimize(s.out->getDataLength());
}
BENCHMARK(BM_ClassGetDataLength);

void BM_CGetDataLength(benchmark::State& state) {
    CSide& s = cSide();
    KLLONG n, cc, rc;
    for (auto _ : state) {
        klMsgGetDataLength(s.out, &n, &cc, &rc);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_CGetDataLength);

void BM_ClassThrowAndCatch(benchmark::State& state) {
    ClassSide& s = classSide();
    for (auto _ : state) {
        try {
            // The negative length is there to provoke the exception; the figure is the cost of a
            // throw only as long as readBytes rejects -1.
            s.in->readBytes(-1);
        } catch (const KlErrorException& e) {
            benchmark::DoNotOptimize(e.getReasonCode());
        }
    }
}
BENCHMARK(BM_ClassThrowAndCatch);

} // namespace
