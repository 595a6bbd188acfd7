// Run from a directory on the disk whose fsync rate matters: the store goes to ./hvqm-bench
// unless HVQM_DATA_PATH is set. LD_LIBRARY_PATH is not needed: the program links HVSRV.so,
// which the wrappers then find already loaded.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "hvqmctl.h"
#include "klbind.h"

namespace {

const int kMsgLen = 1024;

struct Setup {
    Setup() {
        if (!getenv(HVQM_DATA_PATH_ENV)) setenv(HVQM_DATA_PATH_ENV, "./hvqm-bench", 1);
        unsetenv("KLT_TRACE");
        InitCommonServices("KLT", nullptr, nullptr);
    }
} setup;

void defineQueue(const std::string& name) {
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    a.maxDepth = 999999999;
    hvqmCtlDefineQueue(nullptr, name.c_str(), &a, 1);
}

struct Conn {
    HCONN hc = 0;
    HOBJ out = 0, in = 0;
    explicit Conn(const std::string& queue) {
        defineQueue(queue);
        char qm[48] = {0};
        int32_t cc, rc;
        HVCONN(qm, &hc, &cc, &rc);
        HVOD od = HVOD_DEFAULT;
        strncpy(od.ObjectName, queue.c_str(), 48);
        HVOPEN(hc, &od, HVOO_OUTPUT, &out, &cc, &rc);
        HVOPEN(hc, &od, HVOO_INPUT_SHARED, &in, &cc, &rc);
    }
    ~Conn() {
        int32_t cc, rc;
        HVDISC(&hc, &cc, &rc);
    }
};

template <bool Wrapped>
void putGet(benchmark::State& state, Conn& c) {
    char data[kMsgLen], buf[kMsgLen];
    memset(data, 'x', sizeof data);
    for (auto _ : state) {
        HVMD md = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = HVPMO_NO_SYNCPOINT;
        int32_t cc, rc, len;
        if (Wrapped) klDynHVPUT(c.hc, c.out, &md, &pmo, kMsgLen, data, &cc, &rc);
        else HVPUT(c.hc, c.out, &md, &pmo, kMsgLen, data, &cc, &rc);
        HVMD gmd = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Options = HVGMO_NO_SYNCPOINT;
        if (Wrapped) klDynHVGET(c.hc, c.in, &gmd, &gmo, kMsgLen, buf, &len, &cc, &rc);
        else HVGET(c.hc, c.in, &gmd, &gmo, kMsgLen, buf, &len, &cc, &rc);
        if (cc != HVCC_OK) state.SkipWithError("get failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PutGetDirect(benchmark::State& state) {
    Conn c("BENCH.Q" + std::to_string(state.thread_index()));
    putGet<false>(state, c);
}
BENCHMARK(BM_PutGetDirect)->Threads(1)->Threads(4)->UseRealTime();

void BM_PutGetWrappers(benchmark::State& state) {
    Conn c("BENCH.W");
    putGet<true>(state, c);
}
BENCHMARK(BM_PutGetWrappers)->UseRealTime();

// The disk's own rate: 1 KiB appended and synced per iteration, next to the store.
void BM_FsyncRate(benchmark::State& state) {
    std::string path = std::string(getenv(HVQM_DATA_PATH_ENV)) + "/fsync.probe";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    char data[kMsgLen];
    memset(data, 'x', sizeof data);
    for (auto _ : state) {
        if (write(fd, data, sizeof data) != (ssize_t)sizeof data) state.SkipWithError("write");
        fdatasync(fd);
    }
    close(fd);
    unlink(path.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FsyncRate)->UseRealTime();

// Persistent puts outside syncpoint (one sync each), and in units of work of `batch`.
void BM_PersistentPut(benchmark::State& state) {
    int batch = (int)state.range(0);
    Conn c("BENCH.P");
    char data[kMsgLen];
    memset(data, 'p', sizeof data);
    for (auto _ : state) {
        int32_t cc, rc;
        for (int i = 0; i < batch; i++) {
            HVMD md = HVMD_DEFAULT;
            md.Persistence = HVPER_PERSISTENT;
            HVPMO pmo = HVPMO_DEFAULT;
            pmo.Options = batch > 1 ? HVPMO_SYNCPOINT : HVPMO_NO_SYNCPOINT;
            HVPUT(c.hc, c.out, &md, &pmo, kMsgLen, data, &cc, &rc);
        }
        if (batch > 1) HVCMIT(c.hc, &cc, &rc);
        if (cc != HVCC_OK) state.SkipWithError("put failed");
    }
    state.SetItemsProcessed(state.iterations() * batch);
    hvqmCtlDeleteQueue(nullptr, "BENCH.P");
}
BENCHMARK(BM_PersistentPut)->Arg(1)->Arg(100)->UseRealTime();

}  // namespace
