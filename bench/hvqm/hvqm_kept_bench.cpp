// A publication beside a backlog of copies the broker keeps for want of room: a subscriber
// K.FULL whose queue (maximum depth 1) is full, with no dead-letter queue that takes its
// copies, has 0 or 20,000 copies kept; a publication goes to another subscriber (K.LIVE), or
// to both (then each adds one to the backlog). Each iteration is one publication put outside
// syncpoint, which the broker delivers before the put returns; 1 KiB, not persistent. Each
// case has a store of its own, made afresh, and 200 publications before the timing, so that
// only the backlog differs. After the run a table gives the time per publication with the
// backlog beside the time without one: the goal is at most 1.5. Run from a directory on the
// disk that matters (see bench_util.h).
#include <cstdio>
#include <cstdlib>

#include "bench_util.h"

using namespace hvqmbench;

namespace {

const int kBacklog = 20000;
const char* const kDlq = "SYSTEM.DEAD.LETTER.QUEUE";

// The two subscribers; the full one's queue filled and `backlog` copies kept for it.
struct Kept : Broker {
    HOBJ live = 0;
    explicit Kept(int backlog) {
        defineQueue("K.LIVE");
        defineQueue("K.FULL", 1);
        defineQueue(kDlq, 999999999, 1); /* refuses what K.FULL refuses */
        live = openQueue(c.hc, "K.LIVE", HVOO_INPUT_SHARED);
        command("HVPSCommand RegSub HVPSTopic bench/live HVPSTopic bench/both HVPSQName K.LIVE", "",
                false);
        command("HVPSCommand RegSub HVPSTopic bench/full HVPSTopic bench/both HVPSQName K.FULL", "",
                false);
        for (int i = 0; i <= backlog; i++)
            command("HVPSCommand Publish HVPSTopic bench/full", "", false);
    }
};

void publish(benchmark::State& state, const char* topic, const char* name) {
    std::string base = storeDir();
    std::string dir = base + "/" + name + std::to_string(state.range(0));
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) state.SkipWithError("rm");
    mkdir(dir.c_str(), 0700);
    setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
    Kept k((int)state.range(0));
    std::string payload(kMsgLen, 'p');
    std::string cmd = std::string("HVPSCommand Publish HVPSTopic ") + topic;
    for (int i = 0; i < 200; i++) k.command(cmd, payload, false);
    drain(k.c.hc, k.live);
    int round = 0;
    for (auto _ : state) {
        if (k.command(cmd, payload, false) != HVCC_OK) state.SkipWithError("publish failed");
        if (++round % 100 == 0) {
            state.PauseTiming();
            drain(k.c.hc, k.live);
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    setenv(HVQM_DATA_PATH_ENV, base.c_str(), 1);
}

// Only to K.LIVE: the backlog is another subscriber's.
void BM_PublishBesideKept(benchmark::State& state) { publish(state, "bench/live", "beside"); }
BENCHMARK(BM_PublishBesideKept)
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(kBacklog)
    ->Iterations(3000)
    ->UseRealTime();

// To both: K.FULL's copy is kept behind its backlog.
void BM_PublishAlsoKept(benchmark::State& state) { publish(state, "bench/both", "also"); }
BENCHMARK(BM_PublishAlsoKept)
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(kBacklog)
    ->Iterations(3000)
    ->UseRealTime();

class RatioReporter : public FigureReporter {
  public:
    void ratios() const {
        std::printf("\n%-22s %12s %12s %8s\n", "publication", "us, none", "us, 20000", "ratio");
        for (const char* name : {"BM_PublishBesideKept", "BM_PublishAlsoKept"}) {
            auto at = [&](int kept) {
                return of(std::string(name) + "/kept:" + std::to_string(kept), "real_us");
            };
            double none = at(0), many = at(kBacklog);
            std::printf("%-22s %12.1f %12.1f %8.2f\n", name + 3, none, many,
                        none > 0 ? many / none : 0);
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    storeDir();
    return runWithRatios<RatioReporter>(argc, argv);
}
