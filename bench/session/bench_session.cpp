// Session creation and deletion (no repository, a cached and a first-loaded XML repository,
// the repository calls alone), lookup and deletion among many objects, and a policy-handler
// library handle cached against a first load.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "klsesint.h"

namespace {

std::string copyOf(const std::string& from) {
    std::ifstream f(from);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A data directory with the host file and its dtd, and with the repository when asked.
std::string dataDir(bool repository) {
    std::string dir =
        "/tmp/klt_bench_session." + std::to_string(getpid()) + (repository ? "r" : "n");
    mkdir(dir.c_str(), 0777);
    std::string fx = std::string(KLT_FIXTURES) + "/session/";
    put(dir + "/klthost.xml", copyOf(fx + "klthost.xml"));
    put(dir + "/klt.dtd", copyOf(fx + "klt.dtd"));
    if (repository) put(dir + "/klt.xml", copyOf(fx + "klt.xml"));
    return dir;
}

KLSESPATHS pathsOf(const std::string& dir) {
    return KLSESPATHS{const_cast<char*>(dir.c_str()), nullptr, nullptr, const_cast<char*>("/tmp")};
}

void BM_CreateDelete(benchmark::State& state, bool repository, bool keepOne) {
    static std::string dirs[2] = {dataDir(false), dataDir(true)};
    KLSESPATHS p = pathsOf(dirs[repository]);
    KLLONG cc, rr;
    // A session that stays keeps the repository tree in the cache.
    KLHSES keep = keepOne ? klSessCreateX(const_cast<char*>("KEEP"), &p, &cc, &rr) : 0;
    for (auto _ : state) {
        KLHSES h = klSessCreateX(const_cast<char*>("BENCH"), &p, &cc, &rr);
        if (h == 0) state.SkipWithError("creation failed");
        klSesDelete(&h, &cc, &rr);
    }
    if (keep) klSesDelete(&keep, &cc, &rr);
}
BENCHMARK_CAPTURE(BM_CreateDelete, no_repository, false, false);
BENCHMARK_CAPTURE(BM_CreateDelete, cached_repository, true, true);
BENCHMARK_CAPTURE(BM_CreateDelete, first_loaded_repository, true, false);

void BM_RepositoryAlone(benchmark::State& state) {
    std::string dir = dataDir(true);
    std::string rep = dir + "/klt.xml", host = dir + "/klthost.xml";
    InitCommonServices("KLT", nullptr, nullptr);
    for (auto _ : state) {
        KLERRCODE st;
        KLHRPS t = klRpsCreate(KL_HANDLE(1, 0), 0, 0, 5, "BENCH", (int32_t)rep.size(), rep.c_str(),
                               (int32_t)host.size(), host.c_str(), &st);
        int32_t open = 0;
        klRpsGetIsOpen(t, 0, &open, &st);
        if (!open)
            klRpsOpen(t, 0, 0, (int32_t)rep.size(), rep.c_str(), (int32_t)host.size(), host.c_str(),
                      &st);
        klRpsDelete(&t, 0, &st);
    }
}
BENCHMARK(BM_RepositoryAlone);

// Lookup of one name and the create+delete of one more object among n senders.
void BM_LookupAndDelete(benchmark::State& state) {
    static std::string dir = dataDir(false);
    KLSESPATHS p = pathsOf(dir);
    KLLONG cc, rr;
    KLHSES h = klSessCreateX(const_cast<char*>("MANY"), &p, &cc, &rr);
    for (int64_t i = 0; i < state.range(0); i++)
        klSesCreateSender(h, const_cast<char*>(("S." + std::to_string(i)).c_str()), &cc, &rr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(klSesGetSenderHandle(h, const_cast<char*>("S.0"), &cc, &rr));
        KLHSRV s = klSesCreateSender(h, const_cast<char*>("EXTRA"), &cc, &rr);
        klSesDeleteSender(h, &s, &cc, &rr);
    }
    klSesDelete(&h, &cc, &rr);
}
BENCHMARK(BM_LookupAndDelete)->Arg(10)->Arg(1000)->Arg(10000)->Arg(100000);

// A session on the handler repository of the session tests, its handlers in the build's
// handler directory.
KLHSES handlerSession() {
    static std::string dir = [] {
        std::string d = dataDir(false);
        put(d + "/klt.xml", copyOf(std::string(KLT_FIXTURES) + "/session/handlers.xml"));
        return d;
    }();
    KLSESPATHS p = {const_cast<char*>(dir.c_str()), nullptr, nullptr,
                    const_cast<char*>(KLT_HANDLERS)};
    KLLONG cc, rr;
    return klSessCreateX(const_cast<char*>("LIBS"), &p, &cc, &rr);
}

KLHLIB libraryHandle(KLHSES h, KLERRCODE* st) {
    return klSesGetLibraryHandle(h, const_cast<char*>("PH.OK"), st);
}

// The session's handler library once it is loaded and initialised: a name-table lookup.
void BM_LibraryHandleCached(benchmark::State& state) {
    KLHSES h = handlerSession();
    KLERRCODE st;
    if (libraryHandle(h, &st) == 0) state.SkipWithError("no library");
    for (auto _ : state) benchmark::DoNotOptimize(libraryHandle(h, &st));
    KLLONG cc, rr;
    klSesDelete(&h, &cc, &rr);
}
BENCHMARK(BM_LibraryHandleCached);

// A first request: library object made and filled from the repository, file loaded (the
// process keeps it mapped), entries resolved, handler created and initialised; then the
// object is deleted again (the handler's delete runs) so that the next request starts over.
void BM_LibraryHandleFirstLoad(benchmark::State& state) {
    KLHSES h = handlerSession();
    KLERRCODE st;
    KLLONG cc, rr;
    for (auto _ : state) {
        KLHLIB lib = libraryHandle(h, &st);
        if (lib == 0) state.SkipWithError("no library");
        klSesDeleteLibrary(h, &lib, &cc, &rr);
    }
    klSesDelete(&h, &cc, &rr);
}
BENCHMARK(BM_LibraryHandleFirstLoad);

} // namespace
