/* Loading and validating repositories of 10, 1,000 and 10,000 objects, against a bare parse
   of the same file; a cache hit against a load. */
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <xercesc/parsers/XercesDOMParser.hpp>

#include "rpstree.h"

namespace {

// Generates repository files of a given size and times several ways of reading them: a full load
// through CRpsTree, a bare Xerces parse with and without validation, and session handles that hit
// or miss the cache. dir() creates a fresh temporary directory on its first call, puts the DTD and
// a host file there and starts the services and the XML platform. repository() writes its file
// into that directory on first request and later returns the same path. The benchmarks fetch their
// paths before the timed loop, so generating the files is not measured.
std::string dir() {
    static std::string d;
    if (d.empty()) {
        // mkdtemp replaces the six X characters in place, so the template must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/klt_bench_rps_XXXXXX";
        d = mkdtemp(tmpl);
        // The generated files name klt.dtd by a relative system identifier, so the DTD has to lie
        // beside them.
        std::ifstream in(std::string(KLT_FIXTURES) + "/repository/klt.dtd");
        // The stream is a temporary that is flushed and closed at the end of the statement, so the
        // copy is complete before a parser reads it.
        std::ofstream(d + "/klt.dtd") << in.rdbuf();
        std::ofstream(d + "/klthost.xml") << "<h><queueManagerNames C=\"QM\"/></h>\n";
        InitCommonServices("KLT", nullptr, nullptr);
        rpsXmlPlatformInit();
    }
    return d;
}

/* A repository of n objects: a third policies with a dozen settings, a third service
   points, the rest distribution lists of three members. */
std::string repository(int n) {
    std::string path = dir() + "/r" + std::to_string(n) + ".xml";
    // The directory is new for each process, so a file found here was written earlier in the same
    // run and is reused.
    if (access(path.c_str(), R_OK) == 0) return path;
    std::ostringstream x;
    x << "<?xml version=\"1.0\"?>\n<!DOCTYPE Repository SYSTEM \"klt.dtd\">\n<Repository>\n";
    // Used as a modulus for the references below, so it must not be zero. It may be one less than
    // the service points written, never more: n = 10 writes sp0 to sp3 while services is 3, so
    // each reference finds its target.
    int services = n / 3 > 0 ? n / 3 : 1;
    for (int i = 0; i < n; i++) {
        if (i % 3 == 0) {
            // i / 3 numbers the service points without gaps: i = 0, 3, 6 become sp0, sp1, sp2. The
            // distribution lists rely on this numbering.
            x << "<ServicePoint xmi.label=\"SP." << i / 3 << "\" xmi.id=\"sp" << i / 3 << "\">"
              << "<ServicePoint_serviceType value=\"HVRFH2\"/><ServicePoint_queueName value=\"Q."
              << i << "\"/>"
              << "<ServicePoint_CCSID value=\"1208\"/><ServicePoint_encoding "
                 "value=\"Normal\"/></ServicePoint>\n";
        } else if (i % 3 == 1) {
            x << "<Policy xmi.label=\"POL." << i << "\" xmi.id=\"p" << i << "\"><SendAttributes>"
              << "<SendAttributes_priority value=\"5\"/><SendAttributes_persistence value=\"Yes\"/>"
              << "<SendAttributes_expiry value=\"Unlimited\"/><SendAttributes_retryCount "
                 "value=\"3\"/>"
              << "<SendAttributes_implicitOpen value=\"Yes\"/><SendAttributes_leaveOpen "
                 "value=\"No\"/></SendAttributes>"
              << "<ReceiveAttributes_waitInterval value=\"1000\"/><ReceiveAttributes_convert "
                 "value=\"Yes\"/>"
              << "<GeneralAttributes_syncpoint value=\"Yes\"/>"
              << "<InitializationAttributes_connectionName value=\"CONN\"/></Policy>\n";
        } else {
            // The three members are consecutive service points, wrapping at the end. With n = 1000
            // there are 333 to choose from, so the list for i = 998 refers to sp332, sp0 and sp1.
            // They differ from each other as long as n is at least 9.
            x << "<DistributionList xmi.label=\"DL." << i << "\" xmi.id=\"d" << i << "\">";
            for (int m = 0; m < 3; m++)
                x << "<ServicePointRef href=\"|sp" << (i + m) % services << "\"/>";
            x << "</DistributionList>\n";
        }
    }
    x << "</Repository>\n";
    std::ofstream(path) << x.str();
    return path;
}

void BM_LoadAndValidate(benchmark::State& state) {
    std::string path = repository((int)state.range(0));
    CRpsTree tree("BENCH", 5);
    // The tree is set up once and then only refreshed, so the loop times repeated loads of the
    // same file into one tree.
    tree.Initialize();
    tree.setReposName(path.c_str(), (int)path.size());
    tree.setHostFileName("", 0);
    for (auto _ : state) {
        if (!tree.refresh()) state.SkipWithError("load failed");
    }
    // Counts repository objects, not files, so the rates for the three sizes can be compared per
    // object.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadAndValidate)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void bareParse(benchmark::State& state, bool validate) {
    // Must come before the parser is built: on its first call repository() reaches dir(), which
    // initialises the XML platform, and Xerces needs that before any of its classes are used.
    std::string path = repository((int)state.range(0));
    xercesc::XercesDOMParser parser;
    parser.setValidationScheme(validate ? xercesc::XercesDOMParser::Val_Always
                                        : xercesc::XercesDOMParser::Val_Never);
    RpsString id = rpsSystemId(path.c_str());
    for (auto _ : state) {
        parser.parse(id.c_str());
        benchmark::DoNotOptimize(parser.getDocument());
        // The parser owns each document it has built until the pool is reset. Without this call
        // memory would grow with every pass. It also ends the document's life, so it has to follow
        // the last use.
        parser.resetDocumentPool();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_BareParse(benchmark::State& state) { bareParse(state, false); }
void BM_BareParseValidating(benchmark::State& state) { bareParse(state, true); }
BENCHMARK(BM_BareParse)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareParseValidating)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

/* A session's create and release when the cached tree is current, against the same with a
   load (create, open, release of a tree that is not cached). */
void BM_CacheHit(benchmark::State& state) {
    std::string path = repository(1000), host = dir() + "/klthost.xml";
    KLERRCODE st;
    KLHRPS held = klRpsCreate(0, 0, 0, -1, "S", -1, path.c_str(), -1, host.c_str(), &st);
    // The first handle is opened and held across the loop, so the tree is already loaded when the
    // timing starts.
    klRpsOpen(held, 0, 0, -1, path.c_str(), -1, host.c_str(), &st);
    for (auto _ : state) {
        KLHRPS t = klRpsCreate(0, 0, 0, -1, "S", -1, path.c_str(), -1, host.c_str(), &st);
        // A hit returns the very handle that is held, which makes this comparison the test for a
        // hit. The delete that follows gives back the use taken in this pass, and the one after
        // the loop gives back the first.
        if (t != held) state.SkipWithError("cache missed");
        klRpsDelete(&t, 0, &st);
    }
    klRpsDelete(&held, 0, &st);
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);

void BM_CacheMissLoad(benchmark::State& state) {
    std::string path = repository(1000), other = repository(10), host = dir() + "/klthost.xml";
    KLERRCODE st;
    // Holds a different repository, the one of 10 objects, so the larger one requested in the loop
    // is not the tree being held.
    KLHRPS held = klRpsCreate(0, 0, 0, -1, "S", -1, other.c_str(), -1, host.c_str(), &st);
    klRpsOpen(held, 0, 0, -1, other.c_str(), -1, host.c_str(), &st); /* keeps the cache busy */
    for (auto _ : state) {
        KLHRPS t = klRpsCreate(0, 0, 0, -1, "S", -1, path.c_str(), -1, host.c_str(), &st);
        // The open does the loading. Deleting the handle at the end of each pass lets the next
        // pass load the file again.
        if (!klRpsOpen(t, 0, 0, -1, path.c_str(), -1, host.c_str(), &st))
            state.SkipWithError("load failed");
        klRpsDelete(&t, 0, &st);
    }
    klRpsDelete(&held, 0, &st);
}
BENCHMARK(BM_CacheMissLoad)->Unit(benchmark::kMicrosecond);

} // namespace
