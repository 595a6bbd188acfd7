// Name-table look-up by name and index-table look-up by index (the path of every API call).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kltables.h"

namespace {

// The static's initialiser runs once however often this is called, so each benchmark can call it
// first.
void StartOnce() {
    static bool started = InitCommonServices("KLT", nullptr, nullptr) == 0;
    (void)started;
}

void BM_NameTableGetHandle(benchmark::State& state) {
    StartOnce();
    const int n = (int)state.range(0);
    klHashTable* t = klHashTableCreate();
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) {
        names.push_back("APPLICATION.SENDER." + std::to_string(i));
        // Ors the position into the low bits, so every name has its own handle: position 5 gives
        // 0x04000005.
        klHashTableAddHandle(t, names.back().c_str(), 0x04000000 | i);
    }
    int i = 0;
    for (auto _ : state) {
        int32_t h = 0;
        klHashTableGetHandle(t, names[i].c_str(), 0, &h);
        benchmark::DoNotOptimize(h);
        // Walks through all names in turn, so large tables are not measured on one entry.
        if (++i == n) i = 0;
    }
    klHashTableDelete(t);
}
BENCHMARK(BM_NameTableGetHandle)->Arg(10)->Arg(1000)->Arg(10000);

klIdxTable* g_table = nullptr;

void BM_IndexTableGetEntry(benchmark::State& state) {
    // Only thread 0 fills the table; the others first read it inside the loop, which the framework
    // starts for all threads together.
    if (state.thread_index() == 0) {
        StartOnce();
        if (g_table == nullptr) {
            for (intptr_t i = 0; i < 100; i++) {
                // i + 1 keeps every stored pointer non-null; they are never dereferenced here.
                klIdxTableAddEntry(&g_table, reinterpret_cast<void*>(i + 1), 1);
            }
        }
    }
    int32_t i = state.thread_index();
    for (auto _ : state) {
        benchmark::DoNotOptimize(klIdxTableGetEntry(g_table, i));
        if (++i == 100) i = 0;
    }
}
BENCHMARK(BM_IndexTableGetEntry)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
