// The Java bridge against the C object interface in one run: send and receive of 1 KiB
// non-persistent messages on one store, and the cost of one _klMsgGetDataLength against one
// klMsgGetDataLength. A JVM is started in the process (JNI invocation) with kltjava.jar and
// the Java half of the benchmark. Run: LD_LIBRARY_PATH=build/hvqm/lib ./kltj_bench
#include <benchmark/benchmark.h>
#include <jni.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "hvqmctl.h"
#include "klt.h"

namespace {

// Two pairs of benchmarks time the same work through the C interface and through Java static
// methods. Each benchmark calls prepare() first, which on its first call builds the store, opens
// the C session with its objects and starts the JVM. The results stay in the globals below for the
// rest of the process. The C benchmarks use the handles directly, while the Java ones obtain a
// JNIEnv from attach() and call into gBench.
std::string gDir;
JavaVM* gVm = nullptr;
jclass gBench = nullptr;
KLHSES gSes = 0;
KLHSRV gSnd = 0, gRcv = 0;
KLHPOL gWait = 0;
KLHMSG gOut = 0, gIn = 0;

// The source is relative to KLT_FIXTURES and the target to gDir, so gDir must be set and its
// directory must exist. An existing target is overwritten.
void copy(const std::string& from, const std::string& to) {
    std::ifstream in(std::string(KLT_FIXTURES) + "/" + from);
    std::ofstream(gDir + "/" + to) << in.rdbuf();
}

void prepare() {
    // The benchmark library may call a function several times while it looks for an iteration
    // count, so the setup is tied to a process-wide flag and stays outside the timed loops.
    static std::once_flag once;
    std::call_once(once, [] {
        const char* d = std::getenv(HVQM_DATA_PATH_ENV);
        gDir = d ? d : "./kltj-bench";
        mkdir(gDir.c_str(), 0777);
        // The chosen directory goes into the environment before the first hvqmCtl call, so the
        // default is visible there as well as in gDir.
        setenv(HVQM_DATA_PATH_ENV, gDir.c_str(), 1);
        unsetenv("KLT_TRACE");
        copy("kltbind/klt.xml", "klt.xml");
        copy("kltbind/klthost.xml", "klthost.xml");
        copy("repository/klt.dtd", "klt.dtd");
        // Emptying comes before the definitions below; the other way round it would act on a store
        // that already holds them.
        hvqmCtlEmptyStore();
        hvqmCtlDefineQmgr("QM.J", 1208, 3);
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        hvqmCtlDefineQueue("QM.J", "Q.J.1", &a, 1);
        KLLONG cc, rr;
        KLSESPATHS p = {const_cast<char*>(gDir.c_str()), const_cast<char*>("klt.xml"),
                        const_cast<char*>("klthost.xml"), nullptr};
        gSes = klSessCreateX(const_cast<char*>("C.BENCH"), &p, &cc, &rr);
        klSesOpen(gSes, 0, &cc, &rr);
        gSnd = klSesCreateSender(gSes, const_cast<char*>("SP.Q1"), &cc, &rr);
        gRcv = klSesCreateReceiver(gSes, const_cast<char*>("SP.Q1"), &cc, &rr);
        gWait = klSesCreatePolicy(gSes, const_cast<char*>("POL.WAIT"), &cc, &rr);
        gOut = klSesCreateMessage(gSes, const_cast<char*>("OUT"), &cc, &rr);
        gIn = klSesCreateMessage(gSes, const_cast<char*>("IN"), &cc, &rr);
        std::string cp = "-Djava.class.path=" KLTJ_JAR ":" KLTJ_BENCH_CLASSES;
        std::string lp = "-Djava.library.path=" KLTJ_LIB_DIR;
        // The options hold only pointers into cp and lp, so both strings must live until
        // JNI_CreateJavaVM has returned.
        JavaVMOption opts[2] = {{const_cast<char*>(cp.c_str()), nullptr},
                                {const_cast<char*>(lp.c_str()), nullptr}};
        // JNI_FALSE means unrecognized options are not ignored: a bad one makes the JVM creation
        // fail, and the process aborts.
        JavaVMInitArgs args = {JNI_VERSION_10, 2, opts, JNI_FALSE};
        JNIEnv* env = nullptr;
        if (JNI_CreateJavaVM(&gVm, reinterpret_cast<void**>(&env), &args) != JNI_OK) abort();
        // FindClass returns a local reference, which is bound to its thread. The global reference
        // keeps the class usable from other threads and later calls.
        gBench = static_cast<jclass>(env->NewGlobalRef(env->FindClass("KltjBench")));
        jmethodID setup = env->GetStaticMethodID(gBench, "setup", "(Ljava/lang/String;)I");
        if (gBench == nullptr || setup == nullptr) abort();
        if (env->CallStaticIntMethod(gBench, setup, env->NewStringUTF(gDir.c_str())) != 0) abort();
    });
}

// A JNIEnv belongs to one thread, so it is fetched per benchmark and not stored. On a thread that
// is already attached, such as the one that created the JVM, the call just returns the existing
// environment.
JNIEnv* attach() {
    JNIEnv* env = nullptr;
    gVm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
    return env;
}

void BM_C_SendReceive1K(benchmark::State& state) {
    prepare();
    unsigned char data[1024] = {0};
    KLLONG cc, rr, failed = 0;
    for (auto _ : state) {
        // Reset and write are inside the timed loop, so the figure covers filling the message as
        // well as moving it.
        klMsgReset(gOut, 1, &cc, &rr);
        klMsgWriteBytes(gOut, sizeof data, data, &cc, &rr);
        klSndSend(gSnd, 0, 0, 0, 0, nullptr, gOut, &cc, &rr);
        klRcvReceive(gRcv, gWait, 0, 0, nullptr, nullptr, gIn, 0, &cc, &rr);
        failed += cc != 0;
    }
    state.counters["failed"] = static_cast<double>(failed);
    // kIsRate divides the value by the measured time: 2,000 iterations in 0.5 s show as 4,000.
    state.counters["msgs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Java_SendReceive1K(benchmark::State& state) {
    prepare();
    JNIEnv* env = attach();
    // The ID is looked up once, outside the loop, so only the call itself is timed. "(I)I" takes
    // an int and returns an int.
    jmethodID m = env->GetStaticMethodID(gBench, "sendReceive", "(I)I");
    long failed = 0;
    for (auto _ : state) failed += env->CallStaticIntMethod(gBench, m, 1);
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["msgs/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_C_GetDataLength(benchmark::State& state) {
    prepare();
    KLLONG len, cc, rr;
    for (auto _ : state) {
        klMsgGetDataLength(gOut, &len, &cc, &rr);
        benchmark::DoNotOptimize(len);
    }
    state.SetItemsProcessed(state.iterations());
}

// 1000 native calls per iteration from a Java loop: the time per item is one call.
void BM_Java_GetDataLength(benchmark::State& state) {
    prepare();
    JNIEnv* env = attach();
    jmethodID m = env->GetStaticMethodID(gBench, "dataLength", "(I)I");
    // The one crossing from C++ into Java is spread over 1,000 inner calls. Compare the item
    // rates, not the iteration times: 50 iterations count as 50,000 items.
    for (auto _ : state) benchmark::DoNotOptimize(env->CallStaticIntMethod(gBench, m, 1000));
    state.SetItemsProcessed(state.iterations() * 1000);
}

BENCHMARK(BM_C_SendReceive1K);
BENCHMARK(BM_Java_SendReceive1K);
BENCHMARK(BM_C_GetDataLength);
BENCHMARK(BM_Java_GetDataLength);

} // namespace
