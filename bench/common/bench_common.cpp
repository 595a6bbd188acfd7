// Cost of a traced function's entry and exit with tracing off (1 and 8 threads), and of the
// translation of internal codes.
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
BENCHMARK(BM_EntryExitTracingOff)->Threads(1)->Threads(8)->UseRealTime();

void BM_ErrTranslate(benchmark::State& state) {
    startQuiet();
    const int32_t codes[] = {KL_ERR_OK, KL_ERR_NO_REPLY_TO_INFO, KL_ERR_HALVERN_ERR,
                             KL_ERR_CONNECTION_HANDLE_ERR, KL_ERR_UNEXPECTED_ERR, KL_ERR_FILE_NOT_WRITTEN};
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

}  // namespace
