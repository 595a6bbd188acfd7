// Adding, counting and reading N named elements of one message (element CCSID UTF-8).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "klmsg.h"

namespace {

// Adding, counting and reading elements are timed on one message at sizes 10, 100 and 1,000.
// Message owns the handle from constructor to destructor and keeps the list of names, so building
// the strings is never part of a timing. The adding benchmark fills and empties the message on
// each pass; the other three call addAll() once before their loop and then only read. One
// iteration handles all N elements, so divide by N for the cost of one.
struct Message {
    KLHMSG h = 0;
    KLERRCODE st{};
    std::vector<std::string> names;
    explicit Message(int n) {
        InitCommonServices("KLT", "0", "");
        h = klTzMsgCreate(0, -1, "BENCH", &st);
        // The CCSID is set before any element is added, since names and values are passed with
        // KLELEM_KIND_CCSID.
        int id = KLMSG_INT_APPL_CCSID, ccsid = 1208;
        klTzMsgSetIntProps(h, 1, &id, &ccsid, &st);
        for (int i = 0; i < n; i++) names.push_back("element" + std::to_string(i));
    }
    ~Message() { klTzMsgDelete(&h, &st); }
    void addAll() {
        for (const std::string& n : names)
            klTzMsgAddElement(h, (int)n.size(), n.data(), KLELEM_KIND_CCSID, 5, "value",
                              KLELEM_KIND_CCSID, 0, nullptr, 0, &st);
    }
    // Deletes at index 0 as often as there were elements: with 3 elements, three calls. Index 0
    // stays valid while anything is left, so no index has to be adjusted.
    void clear() {
        int count = 0;
        klTzMsgGetElementCount(h, &count, &st);
        while (count-- > 0) klTzMsgDeleteElement(h, 0, &st);
    }
};

void BM_AddElements(benchmark::State& state) {
    Message m((int)state.range(0));
    for (auto _ : state) {
        m.addAll();
        state.PauseTiming();
        // Without the untimed clear, each pass would add to a message already holding the earlier
        // ones, and N would no longer describe its size.
        m.clear();
        state.ResumeTiming();
    }
    // N feeds the fit requested by Complexity(). As an iteration covers N elements, a linear
    // result means constant cost per element.
    state.SetComplexityN(state.range(0));
}

void BM_CountNamedElements(benchmark::State& state) {
    Message m((int)state.range(0));
    m.addAll();
    for (auto _ : state) {
        for (const std::string& n : m.names) {
            // Names are distinct and added once each, so this loop makes N lookups with a single
            // match apiece.
            int count = 0;
            klTzMsgGetNamedElementCount(m.h, (int)n.size(), n.data(), KLELEM_KIND_CCSID, &count,
                                        &m.st);
            benchmark::DoNotOptimize(count);
        }
    }
    state.SetComplexityN(state.range(0));
}

void BM_ReadNamedElements(benchmark::State& state) {
    Message m((int)state.range(0));
    m.addAll();
    // The longest value is 5 bytes, so 32 leaves ample room.
    char value[32];
    for (auto _ : state) {
        for (const std::string& n : m.names) {
            int len = 0;
            klTzMsgGetNamedElement(m.h, 0, (int)n.size(), n.data(), KLELEM_KIND_CCSID, sizeof value,
                                   0, &len, value, KLELEM_KIND_CCSID, nullptr, nullptr,
                                   KLELEM_KIND_CCSID, &m.st);
            benchmark::DoNotOptimize(len);
        }
    }
    state.SetComplexityN(state.range(0));
}

void BM_ReadElementsByIndex(benchmark::State& state) {
    Message m((int)state.range(0));
    m.addAll();
    // At N = 1,000 the longest name is "element999", 10 bytes, so both buffers suffice.
    char name[32], value[32];
    for (auto _ : state) {
        for (int i = 0; i < (int)state.range(0); i++) {
            int nl = 0, vl = 0;
            klTzMsgGetElement(m.h, i, sizeof name, sizeof value, 0, &nl, name, 2, &vl, value, 2,
                              nullptr, nullptr, 2, &m.st);
            benchmark::DoNotOptimize(vl);
        }
    }
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_AddElements)->Arg(10)->Arg(100)->Arg(1000)->Complexity();
BENCHMARK(BM_CountNamedElements)->Arg(10)->Arg(100)->Arg(1000)->Complexity();
BENCHMARK(BM_ReadNamedElements)->Arg(10)->Arg(100)->Arg(1000)->Complexity();
BENCHMARK(BM_ReadElementsByIndex)->Arg(10)->Arg(100)->Arg(1000)->Complexity();
