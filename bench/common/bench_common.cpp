// Cost of a traced function's entry and exit with tracing off, on 1 to 8 threads: through the
// library's macros (static names), outermost and nested, and through the exported calls with a
// name that is copied; of a session's lock taken and let go; and of the translation of internal
// codes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "klcommon.h"

namespace {

void startQuiet() {
    static bool started = [] {
        unsetenv("KLT_TRACE");
        unsetenv("KLT_TRACE_PATH");
        return InitCommonServices("KLT", nullptr, nullptr) == 0;
    }();
    (void)started;
}

void BM_EntryExitTracingOff(benchmark::State& state) {
    startQuiet();
    for (auto _ : state) {
        KLTR_ENTRY("klTzBenchFunction");
        KLTR_EXIT("klTzBenchFunction", KL_ERR_OK);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntryExitTracingOff)->ThreadRange(1, 8)->UseRealTime();

// Inside an outermost function, as most of the library's entries and exits are.
void BM_NestedEntryExitTracingOff(benchmark::State& state) {
    startQuiet();
    KLTR_ENTRY("klTzBenchOuter");
    for (auto _ : state) {
        KLTR_ENTRY("klTzBenchFunction");
        KLTR_EXIT("klTzBenchFunction", KL_ERR_OK);
    }
    KLTR_EXIT("klTzBenchOuter", KL_ERR_OK);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NestedEntryExitTracingOff)->ThreadRange(1, 8)->UseRealTime();

// A name of another module's (here: a copy on the stack), which the recording copies.
void BM_EntryExitCopiedNameTracingOff(benchmark::State& state) {
    startQuiet();
    char name[] = "klTzBenchFunction";
    for (auto _ : state) {
        xhvtr_entry(name, 17);
        xhvtr_exit(name, 17, KL_ERR_OK);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntryExitCopiedNameTracingOff)->ThreadRange(1, 8)->UseRealTime();

// A session's lock taken and let go: alone, as every call on a session of one thread takes it,
// and by threads that share it, as the calls of threads that share a session do.
void BM_SessionLockTakeGive(benchmark::State& state) {
    startQuiet();
    static klLock lock;
    static bool made = (klLockInit(&lock, 1, KL_RANK_SESSION, "the bench lock"), true);
    (void)made;
    for (auto _ : state) {
        klLockAcquire(&lock);
        klLockRelease(&lock, "BM_SessionLockTakeGive");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionLockTakeGive)->Threads(1)->Threads(8)->UseRealTime();

void BM_ErrTranslate(benchmark::State& state) {
    startQuiet();
    const int32_t codes[] = {KL_ERR_OK,
                             KL_ERR_NO_REPLY_TO_INFO,
                             KL_ERR_HALVERN_ERR,
                             KL_ERR_CONNECTION_HANDLE_ERR,
                             KL_ERR_UNEXPECTED_ERR,
                             KL_ERR_FILE_NOT_WRITTEN};
    size_t i = 0;
    KLERRI info;
    klErrInitInfo(&info);
    for (auto _ : state) {
        KLERRCODE s = {1, codes[i++ % 6], 0, 0};
        klErrTranslate(s, &info);
        benchmark::DoNotOptimize(info.reason);
    }
}
BENCHMARK(BM_ErrTranslate);

// The lookup alone, for the first, a middle and the last code of the table: the same cost.
void BM_ReasonLookup(benchmark::State& state) {
    const int32_t codes[] = {xecC_E_NOT_INIT, KL_ERR_OK, KL_ERR_ELEM_STRUCID_ERR,
                             KL_ERR_CONNECTION_HANDLE_ERR, KL_ERR_UNEXPECTED_ERR};
    int32_t code = codes[state.range(0)];
    for (auto _ : state) {
        benchmark::DoNotOptimize(code);
        benchmark::DoNotOptimize(klErrReasonOf(code));
        benchmark::DoNotOptimize(klErrCodeName(code));
    }
}
BENCHMARK(BM_ReasonLookup)->DenseRange(0, 4);

} // namespace
