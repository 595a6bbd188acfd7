// The C object interface's frame against the object-layer calls it wraps (trace off), an open
// and close against the bare queue calls of the stand-in, and calls from 1, 2, 4 and 8 threads:
// on 8 objects of 8 sessions (no lock shared: handles are looked up without the index tables'
// locks) and on 8 objects of one session (its lock serialises them). KLT_TRACE=U leaves out the
// entry and exit recording, to see the frame's own scaling.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "hvqi.h"
#include "hvqmctl.h"
#include "klmsg.h"
#include "klsrv.h"
#include "klt.h"

namespace {

constexpr int kThreads = 8;

struct World {
    std::string dir;
    KLHSES sessions[kThreads + 1] = {};
    KLHSRV senders[kThreads + 1] = {}; // one per session; the last in the shared session
    KLHSRV shared[kThreads] = {};      // 8 senders of the last session
    KLHMSG message = 0;
    HCONN hconn = 0;

    static void copy(const std::string& from, const std::string& to) {
        std::ifstream in(from);
        std::ofstream(to) << in.rdbuf();
    }
    World() {
        // Trace off, unless the caller asks for user tracing (KLT_TRACE=U...), which also
        // silences the entry and exit calls and with them the trace lock.
        const char* t = std::getenv("KLT_TRACE");
        if (t == nullptr || (t[0] != 'U' && t[0] != 'u')) unsetenv("KLT_TRACE");
        setenv("KLT_TRACE_PATH", "/tmp", 1);
        dir = "/tmp/klt_api_bench." + std::to_string(getpid());
        std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
        setenv("HVQM_DATA_PATH", dir.c_str(), 1);
        hvqmCtlDefineQmgr("QM.API", 819, 3);
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        hvqmCtlDefineQueue("QM.API", "Q.API.1", &a, 1);
        hvqmCtlDefineQueue("QM.API", "Q.API.2", &a, 1);
        std::string fx = KLT_FIXTURES;
        copy(fx + "/api/klt.xml", dir + "/klt.xml");
        copy(fx + "/api/klthost.xml", dir + "/klthost.xml");
        copy(fx + "/repository/klt.dtd", dir + "/klt.dtd");
        KLSESPATHS paths = {(char*)dir.c_str(), (char*)"klt.xml", (char*)"klthost.xml", nullptr};
        for (int i = 0; i <= kThreads; i++) {
            std::string name = "BENCH." + std::to_string(i);
            sessions[i] = klSessCreateX((char*)name.c_str(), &paths, nullptr, nullptr);
            klSesOpen(sessions[i], 0, nullptr, nullptr);
            senders[i] = klSesCreateSender(sessions[i], (char*)"SND.Q1", nullptr, nullptr);
        }
        for (int i = 0; i < kThreads; i++) {
            std::string name = "SND.SHARED." + std::to_string(i);
            shared[i] =
                klSesCreateSender(sessions[kThreads], (char*)name.c_str(), nullptr, nullptr);
        }
        message = klSesCreateMessage(sessions[0], (char*)"MSG.A", nullptr, nullptr);
        char qm[48];
        std::memset(qm, ' ', sizeof qm);
        std::memcpy(qm, "QM.API", 6);
        int32_t cc, rr;
        HVCONN(qm, &hconn, &cc, &rr);
    }
};

World& world() {
    static World w;
    return w;
}

void MsgGetCCSID_Export(benchmark::State& st) {
    KLHMSG h = world().message;
    KLLONG v, cc, rr;
    for (auto _ : st) benchmark::DoNotOptimize(klMsgGetCCSID(h, &v, &cc, &rr));
}
BENCHMARK(MsgGetCCSID_Export);

void MsgGetCCSID_ObjectLayer(benchmark::State& st) {
    KLHMSG h = world().message;
    int id = KLMSG_INT_CCSID, v;
    KLERRCODE s;
    for (auto _ : st) benchmark::DoNotOptimize(klTzMsgGetIntProps(h, 1, &id, &v, &s));
}
BENCHMARK(MsgGetCCSID_ObjectLayer);

void SndGetName_Export(benchmark::State& st) {
    KLHSRV h = world().senders[0];
    char name[64];
    KLLONG len, cc, rr;
    for (auto _ : st) benchmark::DoNotOptimize(klSndGetName(h, 64, &len, name, &cc, &rr));
}
BENCHMARK(SndGetName_Export);

void SndGetName_ObjectLayer(benchmark::State& st) {
    KLHSRV h = world().senders[0];
    char name[64];
    int len;
    KLERRCODE s;
    for (auto _ : st)
        benchmark::DoNotOptimize(klTzSrvGetStringProp(h, KLOBJ_STR_NAME, 64, &len, name, &s));
}
BENCHMARK(SndGetName_ObjectLayer);

void SndOpenClose_Export(benchmark::State& st) {
    KLHSRV h = world().senders[0];
    KLLONG cc, rr;
    for (auto _ : st) {
        klSndOpen(h, 0, &cc, &rr);
        klSndClose(h, 0, &cc, &rr);
    }
    if (cc != 0) st.SkipWithError("open or close failed");
}
BENCHMARK(SndOpenClose_Export);

void SndOpenClose_QueueCalls(benchmark::State& st) {
    HCONN hc = world().hconn;
    int32_t cc = 0, rr = 0;
    for (auto _ : st) {
        HVOD od = HVOD_DEFAULT;
        std::memset(od.ObjectName, ' ', sizeof od.ObjectName);
        std::memcpy(od.ObjectName, "Q.API.1", 7);
        HOBJ ho = 0;
        HVOPEN(hc, &od, HVOO_OUTPUT | HVOO_FAIL_IF_QUIESCING, &ho, &cc, &rr);
        HVCLOSE(hc, &ho, HVCO_NONE, &cc, &rr);
    }
    if (cc != 0) st.SkipWithError("queue calls failed");
}
BENCHMARK(SndOpenClose_QueueCalls);

// Each thread reads the CCSID of its own sender: in its own session, or all in one session.
void Threads_OwnSessions(benchmark::State& st) {
    KLHSRV h = world().senders[st.thread_index() % kThreads];
    KLLONG v, cc, rr;
    for (auto _ : st) benchmark::DoNotOptimize(klSndGetCCSID(h, &v, &cc, &rr));
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(Threads_OwnSessions)->ThreadRange(1, kThreads)->UseRealTime();

void Threads_OneSession(benchmark::State& st) {
    KLHSRV h = world().shared[st.thread_index() % kThreads];
    KLLONG v, cc, rr;
    for (auto _ : st) benchmark::DoNotOptimize(klSndGetCCSID(h, &v, &cc, &rr));
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(Threads_OneSession)->Threads(1)->Threads(kThreads)->UseRealTime();

} // namespace
