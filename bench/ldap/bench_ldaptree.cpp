// First and cached lookup of repository objects through the directory tree, against a
// private slapd on loopback. Counters: LDAP round trips (operations slapd logged) and
// access-library searches per lookup.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <fstream>

#include "klrps.h"
#include "ldadata.h"
#include "ldatestutil.h"
#include "rps_doubles.h"
#include "rpsldatree.h"
#include "slapdfix.h"

namespace {

// Lookups of a policy and a service are timed, each with the tree emptied before every pass and
// with the object already held. Directory starts and fills a slapd, opens the tree on it and puts
// countingSearch in place of the library's search entry. lookup() is the body shared by the four
// benchmarks; it turns the slapd log count and the searches counter into averages per lookup.
int searches;
int (*realSearch)(LdaState*, int, const char*, int, LdaSearchList**);
int countingSearch(LdaState* s, int type, const char* name, int subtree, LdaSearchList** out) {
    searches++;
    return realSearch(s, type, name, subtree, out);
}

struct Directory {
    SlapdFixture fx;
    KLHRPS tree = nullptr;
    bool ok = false;
    // When slapd cannot be started or filled, the constructor leaves early with ok false and tree
    // null; lookup() tests ok before it touches the tree.
    Directory() {
        setenv("KLT_INSTALLED_PATH", KLT_BUILD_DIR, 1);
        InitCommonServices("KLT", nullptr, nullptr);
        if (!fx.start() || !populateRepository(fx)) {
            fprintf(stderr, "slapd could not be started: %s\n", fx.error().c_str());
            return;
        }
        std::string host = fx.dir() + "/klthost.xml";
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before its path goes to klRpsCreate.
        std::ofstream(host) << "<?xml version=\"1.0\"?><queueManagerNames/>\n";
        std::string repos = ldaRepositoryName(fx);
        KLERRCODE st;
        tree = klRpsCreate(0x01000001, 0, 0, 3, "SES", (int32_t)repos.size(), repos.c_str(),
                           (int32_t)host.size(), host.c_str(), &st);
        ok = tree && klRpsOpen(tree, 0, 0, (int32_t)repos.size(), repos.c_str(),
                               (int32_t)host.size(), host.c_str(), &st);
        // The original pointer must be saved before the slot is overwritten, as countingSearch
        // forwards through it. The swap follows the open, so searches made while opening are not
        // counted here.
        realSearch = rpsLdaEntry.search;
        rpsLdaEntry.search = countingSearch;
    }
    int roundTrips() { return fx.opCount("SRCH"); }
};

Directory& dir() {
    static Directory d;
    return d;
}

void lookup(benchmark::State& state, const char* name, int type, bool cached) {
    Directory& d = dir();
    if (!d.ok) {
        state.SkipWithError("no directory");
        return;
    }
    // The handle type has to fit the object type: a policy handle for KLRPS_POLICY, a service
    // handle otherwise.
    int32_t handle = fakeCreate(type == KLRPS_POLICY ? KL_HTYPE_POLICY : KL_HTYPE_SERVICE);
    KLERRCODE st;
    // One untimed lookup loads the object first. The counters are read and zeroed only after it,
    // so its round trips do not appear in the cached result.
    if (cached) klRpsUpdateObject(d.tree, 0, -1, name, type, handle, &st);
    int trips0 = d.roundTrips();
    searches = 0;
    for (auto _ : state) {
        if (!cached) {
            state.PauseTiming();
            d.tree->clearContent(); // as after a refresh: nothing held
            state.ResumeTiming();
        }
        if (!klRpsUpdateObject(d.tree, 0, -1, name, type, handle, &st)) {
            state.SkipWithError("lookup failed");
            break;
        }
    }
    // Totals become averages: 20 logged searches over 10 iterations give 2.0, and a lookup served
    // wholly from the tree adds nothing.
    double n = (double)state.iterations();
    state.counters["ldap_round_trips"] = (d.roundTrips() - trips0) / n;
    state.counters["searches"] = searches / n;
}

void BM_PolicyFirstLookup(benchmark::State& s) { lookup(s, "P1", KLRPS_POLICY, false); }
void BM_PolicyCachedLookup(benchmark::State& s) { lookup(s, "P1", KLRPS_POLICY, true); }
void BM_ServiceFirstLookup(benchmark::State& s) { lookup(s, "SP1", KLRPS_SERVICE, false); }
void BM_ServiceCachedLookup(benchmark::State& s) { lookup(s, "SP1", KLRPS_SERVICE, true); }

} // namespace

BENCHMARK(BM_PolicyFirstLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PolicyCachedLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceFirstLookup)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceCachedLookup)->Unit(benchmark::kMicrosecond);
