// End-to-end figures of the main job on the local queue manager, in one run:
//  - request/response round trips across two processes, 1 KiB, non-persistent (argument 0)
//    and persistent (1), written with the raw queue calls and with each layer of the library
//    that is built: the C one-call functions, the C object functions, the C++ classes and the
//    Java classes (on a JVM started in this process). The server is this program again
//    (`e2e_bench --serve <layer> <persistent>`), on the same layer as the client; it answers
//    until a request reads "STOP". p50 and p99 of the round trip are counters of each run;
//    after the run a table gives each layer's round trips per second over the raw calls'.
//  - 1 KiB send+receive with 1, 2, 4 and 8 sessions, each on its own thread and queue, against
//    one queue manager: the scaling ratio is items/s of n threads over that of one.
// Run from the directory whose disk matters: the store is ./hvqm-e2e unless HVQM_DATA_PATH is
// set. The default repository (build/lib/klt) names the queues; LD_LIBRARY_PATH=build/hvqm/lib.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../hvqm/bench_util.h"
#include "e2e_sides.h"
#include "klt.h"
#ifdef KLT_E2E_CPP
#include "kltclass.h"
#endif
#ifdef KLT_E2E_JAVA
#include <jni.h>
#endif

extern char** environ;

using namespace hvqmbench;
using namespace e2e;

namespace {

// The 1 KiB every request carries.
std::vector<unsigned char> gData(kMsgLen, 'd');

// Each layer below is a client (`roundTrip`: one 1 KiB request and its reply, true when the
// reply came back whole) and a server (`serve`: answers each request with its data until
// "STOP"; its exit code).

// ---- raw queue calls --------------------------------------------------------------------
struct RawSide : Conn {
    RawSide(const char* inQ, const char* outQ) : Conn(inQ, outQ) {}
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

struct RawLayer {
    static constexpr const char* kName = "raw";
    RawSide s{kReplyQ, kRequestQ};
    int32_t persistence;
    char buf[4096];
    explicit RawLayer(bool persistent)
        : persistence(persistent ? HVPER_PERSISTENT : HVPER_NOT_PERSISTENT) {}
    bool roundTrip() {
        HVMD md = HVMD_DEFAULT;
        md.MsgType = HVMT_REQUEST;
        setName(md.ReplyToQ, kReplyQ);
        put(s.hc, s.out, gData.data(), kMsgLen, HVPMO_NO_SYNCPOINT, persistence, &md);
        HVMD reply = HVMD_DEFAULT;
        int32_t got = 0;
        return s.get(&reply, buf, sizeof buf, &got, md.MsgId) == HVCC_OK && got == kMsgLen;
    }
    static int serve(bool persistent) {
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
};

// ---- the C one-call functions -------------------------------------------------------------
struct OneCallLayer {
    static constexpr const char* kName = "onecall";
    KLHSES ses = 0;
    char* pol;
    KLLONG cc = 0, rr = 0;
    unsigned char buf[4096];
    explicit OneCallLayer(bool persistent) : pol(name(policyName(persistent))) {
        ses = klInitialize(name("E2E.ONECALL"), pol, &cc, &rr);
    }
    ~OneCallLayer() { klTerminate(&ses, nullptr, &cc, &rr); }
    bool roundTrip() {
        KLLONG len = 0;
        klSendRequest(ses, name("RR.REQUEST"), pol, name("RR.REPLY"), kMsgLen, gData.data(),
                      name("REQUEST"), &cc, &rr);
        // The message "REQUEST" selects its reply by correlation id.
        return klReceiveMsg(ses, name("RR.REPLY"), pol, name("REQUEST"), sizeof buf, &len, buf,
                            name("REPLY"), &cc, &rr) &&
               len == kMsgLen;
    }
    static int serve(bool persistent) {
        KLLONG cc, rr, len = 0;
        char* pol = name(policyName(persistent));
        KLHSES ses = klInitialize(name("E2E.ONECALL.SERVER"), pol, &cc, &rr);
        unsigned char buf[4096];
        int rc = 1;
        while (klReceiveRequest(ses, name("RR.REQUEST"), pol, sizeof buf, &len, buf, name("IN"),
                                name("E2E.RESPONDER"), &cc, &rr)) {
            if (isStop(buf, len)) {
                rc = 0;
                break;
            }
            klSendResponse(ses, name("E2E.RESPONDER"), pol, name("IN"), len, buf, name("OUT"), &cc,
                           &rr);
        }
        klTerminate(&ses, nullptr, &cc, &rr);
        return rc;
    }
};

// ---- the C object functions (ObjSide: e2e_sides.h) ----------------------------------------

struct ObjectLayer {
    static constexpr const char* kName = "object";
    ObjSide c;
    unsigned char buf[4096];
    explicit ObjectLayer(bool persistent) : c("E2E.CLIENT", persistent, "RR.REQUEST", "RR.REPLY") {}
    bool roundTrip() {
        KLLONG len = 0;
        klSndSend(c.snd, c.pol, c.rcv, 0, kMsgLen, gData.data(), c.out, &c.cc, &c.rr);
        // The request message selects its reply by correlation id.
        return klRcvReceive(c.rcv, c.pol, c.out, sizeof buf, &len, buf, c.in, 0, &c.cc, &c.rr) &&
               len == kMsgLen;
    }
    static int serve(bool persistent) {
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
};

#ifdef KLT_E2E_CPP
// ---- the C++ classes ----------------------------------------------------------------------
// A session of the factory with a sender, a receiver and two messages; a failed call throws.
struct CppSide {
    KlSessionFactory factory;
    KlSession* ses;
    KlPolicy* pol;
    KlSender* snd;
    KlReceiver* rcv;
    KlMessage *out, *in;
    CppSide(const char* session, bool persistent, const char* sender, const char* receiver)
        : ses(factory.createSession(session)), pol(ses->createPolicy(policyName(persistent))) {
        ses->open(*pol);
        snd = ses->createSender(sender);
        rcv = ses->createReceiver(receiver);
        out = ses->createMessage("OUT");
        in = ses->createMessage("IN");
    }
    ~CppSide() { factory.deleteSession(&ses); }
};

struct CppLayer {
    static constexpr const char* kName = "cpp";
    CppSide c;
    KlBytes data{gData.data(), kMsgLen};
    explicit CppLayer(bool persistent)
        : c("E2E.CPP.CLIENT", persistent, "RR.REQUEST", "RR.REPLY") {}
    bool roundTrip() try {
        c.out->reset();
        c.out->writeBytes(data);
        c.snd->send(*c.out, *c.rcv, *c.pol);
        c.rcv->receive(*c.in, *c.out, *c.pol); // the request selects its reply
        return c.in->getDataLength() == kMsgLen;
    } catch (KlException&) {
        return false;
    }
    static int serve(bool persistent) try {
        CppSide s("E2E.CPP.SERVER", persistent, "E2E.RESPONDER", "RR.REQUEST");
        for (;;) {
            s.rcv->receive(*s.in, *s.snd, *s.pol);
            KlBytes b = s.in->readBytes(s.in->getDataLength());
            if (isStop(b.dataPtr(), b.length())) return 0;
            s.out->reset();
            s.out->writeBytes(b);
            s.snd->send(*s.out, *s.in, *s.pol); // correlation id: the request's
        }
    } catch (KlException&) {
        return 1;
    }
};
#endif

#ifdef KLT_E2E_JAVA
// ---- the Java classes, on a JVM started in this process (class E2eJava) ------------------
JNIEnv* javaEnv(jclass* cls) {
    static JavaVM* vm = nullptr;
    static jclass e2e = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string cp = "-Djava.class.path=" KLTJ_JAR ":" E2E_JAVA_CLASSES;
        std::string lp = "-Djava.library.path=" KLTJ_LIB_DIR;
        JavaVMOption opts[2] = {{name(cp.c_str()), nullptr}, {name(lp.c_str()), nullptr}};
        JavaVMInitArgs args = {JNI_VERSION_10, 2, opts, JNI_FALSE};
        JNIEnv* env = nullptr;
        if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) abort();
        jclass c = env->FindClass("E2eJava");
        if (c == nullptr) abort();
        e2e = static_cast<jclass>(env->NewGlobalRef(c));
    });
    JNIEnv* env = nullptr;
    vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    *cls = e2e;
    return env;
}

// E2eJava.open(session, policy, sender, receiver): 0 when the session is ready.
bool javaOpen(JNIEnv* env, jclass c, const char* session, bool persistent, const char* sender,
              const char* receiver) {
    jmethodID open = env->GetStaticMethodID(
        c, "open", "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)I");
    return env->CallStaticIntMethod(c, open, env->NewStringUTF(session),
                                    env->NewStringUTF(policyName(persistent)),
                                    env->NewStringUTF(sender), env->NewStringUTF(receiver)) == 0;
}

int javaCall(JNIEnv* env, jclass c, const char* method) {
    return env->CallStaticIntMethod(c, env->GetStaticMethodID(c, method, "()I"));
}

struct JavaLayer {
    static constexpr const char* kName = "java";
    jclass c = nullptr;
    JNIEnv* env = javaEnv(&c);
    jmethodID rt = env->GetStaticMethodID(c, "roundTrip", "()I");
    bool ready;
    explicit JavaLayer(bool persistent)
        : ready(javaOpen(env, c, "E2E.JAVA.CLIENT", persistent, "RR.REQUEST", "RR.REPLY")) {}
    ~JavaLayer() { javaCall(env, c, "close"); }
    bool roundTrip() { return ready && env->CallStaticIntMethod(c, rt) == kMsgLen; }
    static int serve(bool persistent) {
        jclass c = nullptr;
        JNIEnv* env = javaEnv(&c);
        if (!javaOpen(env, c, "E2E.JAVA.SERVER", persistent, "E2E.RESPONDER", "RR.REQUEST"))
            return 1;
        return javaCall(env, c, "serve");
    }
};
#endif

// ---- the benchmark's side ---------------------------------------------------------------
// The server process for one run; stopped by a "STOP" request on the request queue.
struct Server {
    pid_t pid = 0;
    Server(const char* layer, bool persistent) {
        static char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        char* argv[] = {self, name("--serve"), name(layer), name(persistent ? "1" : "0"), nullptr};
        posix_spawn(&pid, self, nullptr, nullptr, argv, environ);
    }
    ~Server() {
        RawSide s(kReplyQ, kRequestQ);
        put(s.hc, s.out, "STOP", 4, HVPMO_NO_SYNCPOINT);
        int status;
        waitpid(pid, &status, 0);
    }
};

template <class Layer>
void roundTrips(benchmark::State& state) {
    bool persistent = state.range(0);
    Server server(Layer::kName, persistent);
    Layer client(persistent);
    // One exchange before the clock runs: the server is up and every object is made.
    if (!client.roundTrip()) {
        state.SkipWithError("no reply");
        return;
    }
    std::vector<double> t;
    for (auto _ : state) {
        double start = now();
        if (!client.roundTrip()) {
            state.SkipWithError("no reply");
            break;
        }
        t.push_back(now() - start);
    }
    if (t.empty()) return;
    std::sort(t.begin(), t.end());
    state.counters["p50_us"] = t[t.size() / 2] * 1e6;
    state.counters["p99_us"] = t[t.size() * 99 / 100] * 1e6;
    state.SetItemsProcessed(state.iterations());
}

struct LayerRow {
    const char* name;
    void (*bench)(benchmark::State&);
    int (*serve)(bool);
};
template <class Layer>
LayerRow row() {
    return {Layer::kName, roundTrips<Layer>, Layer::serve};
}
const LayerRow kLayers[] = {
    row<RawLayer>(),  row<OneCallLayer>(), row<ObjectLayer>(),
#ifdef KLT_E2E_CPP
    row<CppLayer>(),
#endif
#ifdef KLT_E2E_JAVA
    row<JavaLayer>(),
#endif
};

// 1 KiB send+receive, each thread on its own session and queue (SAMPLE.FILE.1 .. 3 and
// SAMPLE.IN hold nothing else while this runs; threads above four share them pairwise).
void BM_SendReceiveSessions(benchmark::State& state) {
    static const char* points[] = {"SAMPLE.IN", "FILE.1", "FILE.2", "FILE.3"};
    const char* sp = points[state.thread_index() % 4];
    ObjSide s(("E2E.T" + std::to_string(state.thread_index())).c_str(), false, sp, sp);
    unsigned char buf[4096];
    for (auto _ : state) {
        KLLONG len = 0;
        klSndSend(s.snd, s.pol, 0, 0, kMsgLen, gData.data(), s.out, &s.cc, &s.rr);
        if (!klRcvReceive(s.rcv, s.pol, 0, sizeof buf, &len, buf, s.in, 0, &s.cc, &s.rr)) {
            state.SkipWithError("receive failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendReceiveSessions)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// The console report, keeping items/s of each run for the ratios printed after it.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (!runFailed(r, 0) && it != r.counters.end()) rate[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double of(const std::string& prefix) const {
        for (const auto& [k, v] : rate)
            if (k.compare(0, prefix.size(), prefix) == 0) return v;
        return 0;
    }
    // r over base to two places, or "-" when either did not run.
    static void ratio(double r, double base) {
        if (r > 0 && base > 0)
            std::printf("  %6.2f", r / base);
        else
            std::printf("  %6s", "-");
    }
    void ratios() const {
        std::printf("\nround trips/s over the raw queue calls'  (non-persistent, persistent)\n");
        for (const LayerRow& l : kLayers) {
            std::printf("  %-8s", l.name);
            for (const char* arg : {"/0/", "/1/"}) {
                double raw = of(std::string("BM_RoundTrip/raw") + arg);
                double r = of(std::string("BM_RoundTrip/") + l.name + arg);
                ratio(r, raw);
            }
            std::printf("\n");
        }
        std::printf("send+receive, n sessions on n threads over one:");
        double one = of("BM_SendReceiveSessions/real_time/threads:1");
        for (int n : {2, 4, 8}) {
            double r = of("BM_SendReceiveSessions/real_time/threads:" + std::to_string(n));
            std::printf("  %d:", n);
            ratio(r, one);
        }
        std::printf("\n");
    }
};

} // namespace

int main(int argc, char** argv) {
    if (!getenv(HVQM_DATA_PATH_ENV)) setenv(HVQM_DATA_PATH_ENV, "./hvqm-e2e", 1);
    storeDir();
    if (argc == 4 && strcmp(argv[1], "--serve") == 0) {
        for (const LayerRow& l : kLayers)
            if (strcmp(argv[2], l.name) == 0) return l.serve(strcmp(argv[3], "1") == 0);
        return 2;
    }
    for (const char* q :
         {kRequestQ, kReplyQ, "SAMPLE.IN", "SAMPLE.FILE.1", "SAMPLE.FILE.2", "SAMPLE.FILE.3"})
        defineQueue(q);
    for (const LayerRow& l : kLayers)
        benchmark::RegisterBenchmark((std::string("BM_RoundTrip/") + l.name).c_str(), l.bench)
            ->Arg(0)
            ->Arg(1)
            ->UseRealTime()
            ->MinTime(2.0);
    return runWithRatios<RatioReporter>(argc, argv);
}
