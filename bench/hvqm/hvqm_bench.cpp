// Store figures of the local queue manager, each beside its baseline:
//  - non-persistent put+get (1 KiB) against a bare SQLite loop doing the least the job needs
//    (one table; an insert transaction, then a select-and-delete transaction; WAL,
//    synchronous=NORMAL, same directory);
//  - persistent puts in units of work of 100 against single persistent puts, and the disk's
//    own sync rate;
//  - one connection per thread, each on its own queue, 1 to 8 threads;
//  - three processes looping persistent puts and commits on one store: the longest wait of
//    a call and the calls that failed.
// Run from a directory on the disk that matters (see bench_util.h). Ratios come from one run.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "bench_util.h"
#include "klbind.h"

using namespace hvqmbench;

namespace {

struct Setup {
    Setup() {
        storeDir();
        unsetenv("KLT_TRACE");
        InitCommonServices("KLT", nullptr, nullptr);
    }
} setup;

double nowSec() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

template <bool Wrapped>
void putGet(benchmark::State& state, Conn& c) {
    char data[kMsgLen], buf[kMsgLen];
    memset(data, 'x', sizeof data);
    for (auto _ : state) {
        HVMD md = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = HVPMO_NO_SYNCPOINT;
        int32_t cc, rc, len;
        if (Wrapped)
            klDynHVPUT(c.hc, c.out, &md, &pmo, kMsgLen, data, &cc, &rc);
        else
            HVPUT(c.hc, c.out, &md, &pmo, kMsgLen, data, &cc, &rc);
        HVMD gmd = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Options = HVGMO_NO_SYNCPOINT;
        if (Wrapped)
            klDynHVGET(c.hc, c.in, &gmd, &gmo, kMsgLen, buf, &len, &cc, &rc);
        else
            HVGET(c.hc, c.in, &gmd, &gmo, kMsgLen, buf, &len, &cc, &rc);
        if (cc != HVCC_OK) state.SkipWithError("get failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// Each thread its own connection and queue.
void BM_PutGet(benchmark::State& state) {
    Conn c("BENCH.Q" + std::to_string(state.thread_index()));
    putGet<false>(state, c);
}
BENCHMARK(BM_PutGet)->ThreadRange(1, 8)->UseRealTime();

void BM_PutGetWrappers(benchmark::State& state) {
    Conn c("BENCH.W");
    putGet<true>(state, c);
}
BENCHMARK(BM_PutGetWrappers)->UseRealTime();

// The baseline: the least SQLite work the job needs, on a bare file in the same directory
// with SQLite's defaults otherwise: one table, WAL, synchronous=NORMAL; a put is one insert
// in its own transaction; a get selects the queue's first message by priority and arrival
// and deletes it, in one transaction; statements prepared once.
struct Bare {
    sqlite3* db = nullptr;
    sqlite3_stmt *begin, *commit, *ins, *first, *del;
    Bare() {
        std::string path = storeDir() + "/baseline.db";
        unlink(path.c_str());
        unlink((path + "-wal").c_str());
        unlink((path + "-shm").c_str());
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE m(id INTEGER PRIMARY KEY, q, prio, msgid, correlid, md,"
                     " data);",
                     nullptr, nullptr, nullptr);
        prep("BEGIN IMMEDIATE", &begin);
        prep("COMMIT", &commit);
        prep("INSERT INTO m(q, prio, msgid, correlid, md, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
             &ins);
        prep("SELECT id, md, data FROM m WHERE q = ?1 ORDER BY prio DESC, id LIMIT 1", &first);
        prep("DELETE FROM m WHERE id = ?1", &del);
    }
    void prep(const char* sql, sqlite3_stmt** s) { sqlite3_prepare_v2(db, sql, -1, s, nullptr); }
    static bool run(sqlite3_stmt* s) {
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    ~Bare() {
        for (sqlite3_stmt* s : {begin, commit, ins, first, del}) sqlite3_finalize(s);
        sqlite3_close(db);
    }
};

void BM_SqliteBaseline(benchmark::State& state) {
    Bare b;
    char data[kMsgLen], buf[kMsgLen];
    memset(data, 'x', sizeof data);
    HVMD md = HVMD_DEFAULT, got;
    for (auto _ : state) {
        Bare::run(b.begin);
        sqlite3_bind_int(b.ins, 1, 1);
        sqlite3_bind_int(b.ins, 2, 0);
        sqlite3_bind_blob(b.ins, 3, md.MsgId, sizeof md.MsgId, SQLITE_STATIC);
        sqlite3_bind_blob(b.ins, 4, md.CorrelId, sizeof md.CorrelId, SQLITE_STATIC);
        sqlite3_bind_blob(b.ins, 5, &md, sizeof md, SQLITE_STATIC);
        sqlite3_bind_blob(b.ins, 6, data, kMsgLen, SQLITE_STATIC);
        bool ok = Bare::run(b.ins) && Bare::run(b.commit);
        Bare::run(b.begin);
        sqlite3_bind_int(b.first, 1, 1);
        ok = ok && sqlite3_step(b.first) == SQLITE_ROW;
        if (ok) {
            memcpy(&got, sqlite3_column_blob(b.first, 1), sizeof got);
            memcpy(buf, sqlite3_column_blob(b.first, 2), kMsgLen);
            sqlite3_bind_int64(b.del, 1, sqlite3_column_int64(b.first, 0));
        }
        sqlite3_reset(b.first);
        ok = ok && Bare::run(b.del) && Bare::run(b.commit);
        if (!ok) state.SkipWithError("sqlite failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteBaseline)->UseRealTime();

// The disk's own rate.
void BM_FsyncRate(benchmark::State& state) { fsyncRate(state); }
BENCHMARK(BM_FsyncRate)->UseRealTime();

// Persistent puts outside syncpoint (one sync each), and in units of work of `batch`.
void BM_PersistentPut(benchmark::State& state) {
    int batch = (int)state.range(0);
    Conn c("BENCH.P");
    char data[kMsgLen];
    memset(data, 'p', sizeof data);
    for (auto _ : state) {
        int32_t cc = HVCC_OK, rc;
        for (int i = 0; i < batch; i++)
            cc |= put(c.hc, c.out, data, kMsgLen, batch > 1 ? HVPMO_SYNCPOINT : HVPMO_NO_SYNCPOINT,
                      HVPER_PERSISTENT);
        if (batch > 1) HVCMIT(c.hc, &cc, &rc);
        if (cc != HVCC_OK) state.SkipWithError("put failed");
    }
    state.SetItemsProcessed(state.iterations() * batch);
    hvqmCtlDeleteQueue(nullptr, "BENCH.P");
}
BENCHMARK(BM_PersistentPut)->Arg(1)->Arg(100)->UseRealTime();

// One process of the fairness run: units of work of 10 persistent puts for `secs`; writes
// {units, failed calls, longest call in microseconds} to `fd`.
void fairnessChild(int fd, int id, double secs) {
    Conn c("BENCH.F" + std::to_string(id));
    char data[kMsgLen];
    memset(data, 'f', sizeof data);
    int64_t res[3] = {0, 0, 0};
    double end = nowSec() + secs;
    auto timed = [&](auto call) {
        double t0 = nowSec();
        int32_t cc = call();
        res[2] = std::max(res[2], (int64_t)((nowSec() - t0) * 1e6));
        if (cc != HVCC_OK) res[1]++;
    };
    while (nowSec() < end) {
        for (int i = 0; i < 10; i++)
            timed(
                [&] { return put(c.hc, c.out, data, kMsgLen, HVPMO_SYNCPOINT, HVPER_PERSISTENT); });
        timed([&] {
            int32_t cc, rc;
            HVCMIT(c.hc, &cc, &rc);
            return cc;
        });
        res[0]++;
    }
    if (write(fd, res, sizeof res) != (ssize_t)sizeof res) _exit(1);
    _exit(0);
}

// Three processes, 5 s: each one's units of work, the longest wait of any call, failures.
void BM_ProcessFairness(benchmark::State& state) {
    const int kProcs = 3;
    for (auto _ : state) {
        int fds[kProcs][2];
        std::vector<pid_t> pids;
        for (int i = 0; i < kProcs; i++) {
            if (pipe(fds[i]) != 0) state.SkipWithError("pipe");
            pid_t p = fork();
            if (p == 0) fairnessChild(fds[i][1], i, 5.0);
            pids.push_back(p);
            close(fds[i][1]);
        }
        int64_t minUnits = -1, maxUnits = 0, failed = 0, longest = 0, total = 0;
        for (int i = 0; i < kProcs; i++) {
            int64_t r[3] = {0, 0, 0};
            if (read(fds[i][0], r, sizeof r) != (ssize_t)sizeof r) failed++;
            close(fds[i][0]);
            waitpid(pids[i], nullptr, 0);
            minUnits = minUnits < 0 ? r[0] : std::min(minUnits, r[0]);
            maxUnits = std::max(maxUnits, r[0]);
            failed += r[1];
            longest = std::max(longest, r[2]);
            total += r[0];
        }
        state.counters["units_min"] = (double)minUnits;
        state.counters["units_max"] = (double)maxUnits;
        state.counters["failed"] = (double)failed;
        state.counters["longest_wait_ms"] = longest / 1000.0;
        state.counters["puts_per_s"] = total * 10 / 5.0;
    }
}
BENCHMARK(BM_ProcessFairness)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
