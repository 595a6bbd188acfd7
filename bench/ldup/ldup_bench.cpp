// kltldup with a repository of 1,000 objects against slapd on loopback: the first load into an
// empty base, a reload of the unchanged file, and -X. Counters: directory entries written or
// deleted per second, and LDAP round trips (every operation slapd logged) per object.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ldup_run.h"
#include "slapdfix.h"

namespace {

// Setup generates a repository file and runs the kltldup program against a slapd of its own, and
// BM_Ldup times one such run in three modes. Before each timed run the base is brought to the
// state the mode needs, with the clock stopped. Operation counts read before and after the run
// give the round trips. The two constants here must match what the loops in Setup write: 250 + 250
// + 4 * 125 = 1,000 objects.
const int kObjects = 1000;
// 250 policies (each with four setting sub-entries), 250 service points and 125 of each of the
// other four kinds: 2,000 entries.
const int kEntries = 250 * 5 + 250 + 4 * 125;

struct Setup {
    SlapdFixture fx;
    std::string file;
    bool ok = false;

    Setup() {
        // Each early return leaves ok false, which makes BM_Ldup skip with an error instead of
        // running the tool.
        if (!SlapdFixture::available() || !fx.start()) return;
        std::string dir = fx.dir() + "/repo";
        mkdir(dir.c_str(), 0700);
        // The DOCTYPE written below names klt.dtd without a path, so it is resolved relative to
        // big.xml and the copy must lie in the same directory.
        std::string cmd = "cp '" KLT_FIXTURES "/repository/klt.dtd' '" + dir + "/'";
        if (system(cmd.c_str()) != 0) return;
        file = dir + "/big.xml";
        std::ofstream out(file);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE Repository SYSTEM \"klt.dtd\">\n<Repository version=\"1\">\n";
        // Priorities cycle through 0 to 9: POL.27 gets 27 % 10 = 7.
        for (int i = 0; i < 250; ++i)
            out << "<Policy xmi.label=\"POL." << i << "\" xmi.id=\"pol" << i << "\">"
                << "<SendAttributes><SendAttributes_priority value=\"" << i % 10
                << "\"/></SendAttributes><ReceiveAttributes><ReceiveAttributes_waitInterval "
                   "value=\"1000\"/></ReceiveAttributes></Policy>\n";
        for (int i = 0; i < 250; ++i)
            out << "<ServicePoint xmi.label=\"SP." << i << "\" xmi.id=\"sp" << i << "\">"
                << "<ServicePoint_queueName value=\"Q." << i << "\"/></ServicePoint>\n";
        // The references point to sp0 up to sp124, all written by the loop above, so each href has
        // its target. Fewer service points than 125 would leave dangling references.
        for (int i = 0; i < 125; ++i) {
            out << "<DistributionList xmi.label=\"DL." << i << "\" xmi.id=\"dl" << i << "\">"
                << "<ServicePointRef title=\"SP." << i << "\" href=\"#sp" << i << "\"/>"
                << "</DistributionList>\n";
            out << "<Publisher xmi.label=\"PUB." << i << "\" xmi.id=\"pub" << i << "\">"
                << "<Publisher_SenderRef title=\"SP." << i << "\" href=\"#sp" << i << "\"/>"
                << "</Publisher>\n";
            out << "<Subscriber xmi.label=\"SUB." << i << "\" xmi.id=\"sub" << i << "\">"
                << "<Subscriber_SenderRef title=\"SP." << i << "\" href=\"#sp" << i << "\"/>"
                << "<Subscriber_ReceiverRef title=\"SP." << i << "\" href=\"#sp" << i << "\"/>"
                << "</Subscriber>\n";
            out << "<PolicyHandler xmi.label=\"PH." << i << "\" xmi.id=\"ph" << i << "\">"
                << "<PolicyHandler_library value=\"lib" << i << "\"/></PolicyHandler>\n";
        }
        out << "</Repository>\n";
        // A write that failed earlier leaves the stream in a bad state, so one test covers the
        // whole file. The stream closes when the constructor ends, before run() can be called.
        ok = out.good();
    }

    // Connection arguments are the same for both uses; then either -X deletes or -f loads the
    // generated file. The tool's exit code is returned, 0 meaning success to BM_Ldup.
    int run(bool remove) {
        std::vector<std::string> args = {"-h", fx.host(),   "-p", std::to_string(fx.port()),
                                         "-D", fx.bindDn(), "-w", fx.password()};
        if (remove)
            args.push_back("-X");
        else
            args.insert(args.end(), {"-f", file});
        return runTool(args, {}, KLTLDUP_PATH, 600).exitCode;
    }

    // Binds and unbinds are included, so the count covers the tool's connection overhead and not
    // only its reads and writes.
    int roundTrips() const {
        int n = 0;
        for (const char* op : {"BIND", "SRCH", "ADD", "MOD", "DEL", "UNBIND"}) n += fx.opCount(op);
        return n;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// mode 0: first load into an empty base; 1: reload of the unchanged file; 2: -X.
void BM_Ldup(benchmark::State& state) {
    Setup& s = setup();
    if (!s.ok) {
        state.SkipWithError("slapd could not be started");
        return;
    }
    int mode = (int)state.range(0);
    long trips = 0, runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every pass needs its own preparation, because the timed run changes the base: after a -X
        // pass there would be nothing left for the next one to delete.
        if (mode == 0) s.run(true);  // empty base
        if (mode != 0) s.run(false); // loaded base
        // Read after the preparation, so that the operations of the untimed run stay out of the
        // difference.
        int before = s.roundTrips();
        state.ResumeTiming();
        if (s.run(mode == 2) != 0) {
            state.SkipWithError("kltldup failed");
            return;
        }
        state.PauseTiming();
        trips += s.roundTrips() - before;
        ++runs;
        // PauseTiming expects a running timer, so it is restarted before the next pass stops it
        // again.
        state.ResumeTiming();
    }
    // Three runs handle 3 * 2,000 = 6,000 entries; in 12 s of measured time that shows as 500 per
    // second.
    state.counters["entries/s"] =
        benchmark::Counter((double)kEntries * (double)runs, benchmark::Counter::kIsRate);
    // Averaged over runs, then objects: 6,000 operations in 3 runs are 2 per object. Without a
    // completed run the result is 0, which avoids dividing by zero.
    state.counters["roundtrips/object"] = runs ? (double)trips / runs / kObjects : 0;
}
// Arg(0) is the mode read by state.range(0); the name is only a label. Real time is used because
// the work happens in other processes, whose CPU time this one does not see.
BENCHMARK(BM_Ldup)
    ->Arg(0)
    ->ArgName("first_load")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Ldup)
    ->Arg(1)
    ->ArgName("reload")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Ldup)
    ->Arg(2)
    ->ArgName("delete_all")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace
