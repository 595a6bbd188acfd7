// The one-call functions against the object calls and the stand-in's bare queue calls:
// 1 KiB sent and received by name (klSendMsg, klReceiveMsg), by handle (klSndSend,
// klRcvReceive) and with HVPUT and HVGET; a publication from klPublish to
// klReceivePublication through the broker, its latency with the subscriber waiting on another
// thread, and publications per second to 1 and to 10 subscribers against a put and get.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hvqi.h"
#include "hvqmctl.h"
#include "klt.h"

namespace {

constexpr int kSize = 1024;

// Built once, on the first call of world(), and shared by the benchmarks in this file. It has no
// destructor of its own, so the session, connection and directory are left as they are at exit.
struct World {
    std::string dir;
    KLHSES ses = 0;
    KLHSRV snd = 0, rcv = 0;
    KLHPOL pol = 0;
    KLHMSG out = 0, in = 0;
    HCONN hconn = 0;
    HOBJ putObj = 0, getObj = 0;
    unsigned char data[kSize];
    // Twice the message size, and shared: only the benchmark thread may use it. The subscriber
    // thread has a buffer of its own.
    unsigned char buf[kSize * 2];

    static void copy(const std::string& from, const std::string& to) {
        std::ifstream in(from);
        std::ofstream(to) << in.rdbuf();
    }
    static void queue(const char* name) {
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        hvqmCtlDefineQueue("QM.API", name, &a, 1);
    }
    World() {
        unsetenv("KLT_TRACE");
        // The process id keeps concurrent runs apart, and a leftover directory of the same name is
        // removed first.
        dir = "/tmp/klt_one_bench." + std::to_string(getpid());
        std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
        setenv("HVQM_DATA_PATH", dir.c_str(), 1);
        hvqmCtlDefineQmgr("QM.API", 819, 3);
        for (const char* q : {"Q.ONE.1", "Q.ONE.2", "Q.ONE.BROKER", "Q.ONE.SUB1"}) queue(q);
        // Q.ONE.B0 to Q.ONE.B9, as many as the largest subscriber count of Publication_Throughput;
        // a larger Arg needs more queues.
        for (int i = 0; i < 10; i++) queue(("Q.ONE.B" + std::to_string(i)).c_str());
        // Comes after the queue loop, which defines Q.ONE.BROKER.
        hvqmCtlBrokerQueue("QM.API", "Q.ONE.BROKER", 1);
        std::string fx = KLT_FIXTURES;
        copy(fx + "/api/one.xml", dir + "/one.xml");
        copy(fx + "/api/klthost.xml", dir + "/klthost.xml");
        copy(fx + "/repository/klt.dtd", dir + "/klt.dtd");
        // klInitialize below takes no paths, so these three variables must be set before it; the
        // subscriber thread's session relies on them too.
        setenv("KLT_DATA_PATH", dir.c_str(), 1);
        setenv("KLT_REPOSITORY", "one.xml", 1);
        setenv("KLT_HOST", "klthost.xml", 1);
        ses = klInitialize((char*)"BENCH", nullptr, nullptr, nullptr);
        snd = klSesCreateSender(ses, (char*)"SP.Q2", nullptr, nullptr);
        rcv = klSesCreateReceiver(ses, (char*)"SP.Q2", nullptr, nullptr);
        pol = klSesCreatePolicy(ses, (char*)"POL.WAIT", nullptr, nullptr);
        out = klSesCreateMessage(ses, (char*)"OUT", nullptr, nullptr);
        in = klSesCreateMessage(ses, (char*)"IN", nullptr, nullptr);
        std::memset(data, 'x', sizeof data);
        char qm[48] = "QM.API";
        int32_t cc, rr;
        HVCONN(qm, &hconn, &cc, &rr);
        HVOD od = HVOD_DEFAULT;
        // Copies the 7 characters of the name; the rest stays as the default descriptor has it.
        // Both opens below use this descriptor, so the put and get meet on one queue.
        std::memcpy(od.ObjectName, "Q.ONE.1", 7);
        HVOPEN(hconn, &od, HVOO_OUTPUT, &putObj, &cc, &rr);
        HVOPEN(hconn, &od, HVOO_INPUT_SHARED, &getObj, &cc, &rr);
    }
};

// Each benchmark calls this before its timed loop, so the set-up is not part of any result.
World& world() {
    static World w;
    return w;
}

void SendReceive_ByName(benchmark::State& st) {
    World& w = world();
    KLLONG len = 0;
    for (auto _ : st) {
        // Every object is given by name here, so the difference from SendReceive_ByHandle is the
        // cost of working from names.
        klSendMsg(w.ses, (char*)"SP.Q2", (char*)"POL.WAIT", kSize, w.data, (char*)"OUT", nullptr,
                  nullptr);
        klReceiveMsg(w.ses, (char*)"SP.Q2", (char*)"POL.WAIT", nullptr, sizeof w.buf, &len, w.buf,
                     (char*)"IN", nullptr, nullptr);
    }
    // Checked once after the loop: len is what the last receive reported, and its start value of 0
    // makes a run that received nothing fail.
    if (len != kSize) st.SkipWithError("nothing received");
}
BENCHMARK(SendReceive_ByName);

void SendReceive_ByHandle(benchmark::State& st) {
    World& w = world();
    KLLONG len = 0;
    for (auto _ : st) {
        klSndSend(w.snd, w.pol, 0, 0, kSize, w.data, w.out, nullptr, nullptr);
        klRcvReceive(w.rcv, w.pol, 0, sizeof w.buf, &len, w.buf, w.in, 0, nullptr, nullptr);
    }
    if (len != kSize) st.SkipWithError("nothing received");
}
BENCHMARK(SendReceive_ByHandle);

void SendReceive_PutGet(benchmark::State& st) {
    World& w = world();
    int32_t cc = 0, rr = 0, len = 0;
    for (auto _ : st) {
        // The descriptors are made anew in each iteration, so the get starts without the values
        // the put filled in.
        HVMD md = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = HVPMO_NO_SYNCPOINT;
        md.Persistence = HVPER_NOT_PERSISTENT;
        HVPUT(w.hconn, w.putObj, &md, &pmo, kSize, w.data, &cc, &rr);
        HVMD gmd = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Options = HVGMO_NO_SYNCPOINT | HVGMO_WAIT;
        gmo.WaitInterval = 1000;
        HVGET(w.hconn, w.getObj, &gmd, &gmo, sizeof w.buf, w.buf, &len, &cc, &rr);
    }
    if (len != kSize) st.SkipWithError("nothing received");
}
BENCHMARK(SendReceive_PutGet);

// Publish to receive through the broker, the subscriber waiting on another thread with a
// session (and connection) of its own: the time from the publish to the receive.
void Publication_Latency(benchmark::State& st) {
    World& w = world();
    // Subscribed before the thread starts and before the first publish, so the first publication
    // already has a subscriber.
    klSubscribe(w.ses, (char*)"SUB.ONE", nullptr, nullptr, -1, (char*)"bench/lat", 0, nullptr,
                nullptr, nullptr, nullptr);
    std::atomic<int> received{0};
    std::atomic<bool> stop{false}, ready{false};
    std::thread subscriber([&] {
        // Runs after world() has set the environment this call depends on.
        KLHSES s = klInitialize((char*)"SUBSCRIBER", nullptr, nullptr, nullptr);
        unsigned char buf[kSize * 2];
        KLLONG count = 0, tlen = 0, dlen = 0;
        char topic[64];
        // Set only once the session exists, so its creation stays out of the timed loop.
        ready = true;
        // A receive that returns false counts nothing and leads back to this test, so the thread
        // can end when publications stop.
        while (!stop.load()) {
            if (klReceivePublication(s, (char*)"SUB.ONE", (char*)"POL.WAIT", nullptr, sizeof topic,
                                     sizeof buf, &count, &tlen, topic, &dlen, buf, nullptr, nullptr,
                                     nullptr))
                received++;
        }
        klTerminate(&s, nullptr, nullptr, nullptr);
    });
    while (!ready.load()) std::this_thread::yield();
    for (auto _ : st) {
        // Read before the publish. If the subscriber counted the publication first, before would
        // already include it and the wait below would never end. With 5 received so far, the loop
        // waits for 6.
        int before = received.load();
        klPublish(w.ses, (char*)"PUB.ONE", nullptr, nullptr, -1, (char*)"bench/lat", kSize, w.data,
                  nullptr, nullptr, nullptr);
        while (received.load() == before) std::this_thread::yield();
    }
    stop = true;
    // The thread uses this function's locals by reference, so it must finish before they go; the
    // subscription is removed only when nobody is receiving on it.
    subscriber.join();
    klUnsubscribe(w.ses, (char*)"SUB.ONE", nullptr, nullptr, -1, (char*)"bench/lat", 0, nullptr,
                  nullptr, nullptr, nullptr);
}
BENCHMARK(Publication_Latency)->UseRealTime();

// Publications per second to 1 and to 10 subscribers (SUB.B0 ..), each publication received
// by every subscriber on the publishing thread.
void Publication_Throughput(benchmark::State& st) {
    World& w = world();
    int subs = (int)st.range(0);
    // The topic carries the count, bench/t1 or bench/t10, so the two runs do not publish to each
    // other's subscribers.
    std::string topic = "bench/t" + std::to_string(subs);
    std::vector<std::string> names;
    for (int i = 0; i < subs; i++) {
        names.push_back("SUB.B" + std::to_string(i));
        klSubscribe(w.ses, (char*)names.back().c_str(), nullptr, nullptr, -1, (char*)topic.c_str(),
                    0, nullptr, nullptr, nullptr, nullptr);
    }
    unsigned char buf[kSize * 2];
    KLLONG count = 0, tlen = 0, dlen = 0;
    char t[64];
    int missed = 0;
    for (auto _ : st) {
        klPublish(w.ses, (char*)"PUB.ONE", nullptr, nullptr, -1, (char*)topic.c_str(), kSize,
                  w.data, nullptr, nullptr, nullptr);
        // Takes the publication from every subscriber before the next publish, so none pile up.
        // With 10 subscribers an iteration is one publish and ten receives.
        for (const std::string& n : names)
            missed += !klReceivePublication(w.ses, (char*)n.c_str(), (char*)"POL.WAIT", nullptr,
                                            sizeof t, sizeof buf, &count, &tlen, t, &dlen, buf,
                                            nullptr, nullptr, nullptr);
    }
    // The framework may call this function several times to settle the iteration count, so each
    // call removes the subscriptions it made.
    for (const std::string& n : names)
        klUnsubscribe(w.ses, (char*)n.c_str(), nullptr, nullptr, -1, (char*)topic.c_str(), 0,
                      nullptr, nullptr, nullptr, nullptr);
    // Counts publications, not deliveries: 100 iterations with 10 subscribers are 100 items,
    // though 1000 receives were made.
    st.SetItemsProcessed(st.iterations());
    if (missed) st.SkipWithError("a publication did not arrive");
}
BENCHMARK(Publication_Throughput)->Arg(1)->Arg(10)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
