// The list, group and broker paths of the local queue manager, each beside as many plain
// calls: a list put to 1, 10, 100 destinations against as many single puts; a logical-order
// get through a 1,000-message group against plain gets (per message); a publication to 0,
// 10, 100 subscribers against as many raw puts; a RegSub request to its reply. Messages of
// 1 KiB, not persistent, outside syncpoint. Run from a directory on the disk that matters.
#include <vector>

#include "bench_util.h"

using namespace hvqmbench;

namespace {

std::string qname(const char* prefix, int i) { return prefix + std::to_string(i); }

// Connection with N destination queues D0..D(N-1) opened for output, and input handles to
// empty them between rounds.
struct Dests {
    Conn c{"BENCH.FEAT"};
    std::vector<HOBJ> out, in;
    explicit Dests(int n) {
        for (int i = 0; i < n; i++) {
            defineQueue(qname("D", i));
            out.push_back(openQueue(c.hc, qname("D", i), HVOO_OUTPUT));
            in.push_back(openQueue(c.hc, qname("D", i), HVOO_INPUT_SHARED));
        }
    }
    void empty() {
        for (HOBJ h : in) drain(c.hc, h);
    }
};

void BM_ListPut(benchmark::State& state) {
    int n = (int)state.range(0);
    Dests d(n);
    std::vector<HVOR> recs(n);
    std::vector<HVRR> resp(n);
    for (int i = 0; i < n; i++) {
        memset(&recs[i], 0, sizeof recs[i]);
        setName(recs[i].ObjectName, qname("D", i));
    }
    HVOD od = HVOD_DEFAULT;
    od.Version = HVOD_VERSION_2;
    od.RecsPresent = n;
    od.ObjectRecPtr = recs.data();
    od.ResponseRecPtr = resp.data();
    HOBJ list = 0;
    int32_t cc, rc;
    HVOPEN(d.c.hc, &od, HVOO_OUTPUT, &list, &cc, &rc);
    if (cc != HVCC_OK) state.SkipWithError("list open failed");
    char data[kMsgLen];
    memset(data, 'l', sizeof data);
    int round = 0;
    for (auto _ : state) {
        if (put(d.c.hc, list, data, kMsgLen, HVPMO_NO_SYNCPOINT) != HVCC_OK)
            state.SkipWithError("list put failed");
        if (++round % 100 == 0) {
            state.PauseTiming();
            d.empty();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ListPut)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

void BM_SinglePuts(benchmark::State& state) {
    int n = (int)state.range(0);
    Dests d(n);
    char data[kMsgLen];
    memset(data, 's', sizeof data);
    int round = 0;
    for (auto _ : state) {
        for (HOBJ h : d.out)
            if (put(d.c.hc, h, data, kMsgLen, HVPMO_NO_SYNCPOINT) != HVCC_OK)
                state.SkipWithError("put failed");
        if (++round % 100 == 0) {
            state.PauseTiming();
            d.empty();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SinglePuts)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

// 1,000 messages put (outside the timing), then got one by one: in logical order through one
// group, or plain ungrouped gets. Items are messages got.
void groupGets(benchmark::State& state, bool grouped) {
    const int kGroup = 1000;
    Conn c("BENCH.GRP");
    char data[kMsgLen], buf[kMsgLen];
    memset(data, 'g', sizeof data);
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kGroup; i++) {
            HVMD md = HVMD_DEFAULT;
            md.Version = HVMD_VERSION_2;
            if (grouped) md.MsgFlags = i + 1 < kGroup ? HVMF_MSG_IN_GROUP : HVMF_LAST_MSG_IN_GROUP;
            put(c.hc, c.out, data, kMsgLen,
                HVPMO_NO_SYNCPOINT | (grouped ? HVPMO_LOGICAL_ORDER : 0), HVPER_NOT_PERSISTENT,
                &md);
        }
        state.ResumeTiming();
        for (int i = 0; i < kGroup; i++) {
            HVMD md = HVMD_DEFAULT;
            md.Version = HVMD_VERSION_2;
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.Version = HVGMO_VERSION_2;
            gmo.Options = HVGMO_NO_SYNCPOINT;
            if (grouped) gmo.Options |= HVGMO_LOGICAL_ORDER | HVGMO_ALL_MSGS_AVAILABLE;
            gmo.MatchOptions = HVMO_NONE;
            int32_t cc, rc, len;
            HVGET(c.hc, c.in, &md, &gmo, kMsgLen, buf, &len, &cc, &rc);
            if (cc != HVCC_OK) state.SkipWithError("get failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kGroup);
}
void BM_GroupGet(benchmark::State& state) { groupGets(state, true); }
void BM_PlainGet(benchmark::State& state) { groupGets(state, false); }
BENCHMARK(BM_GroupGet)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainGet)->UseRealTime()->Iterations(5);

// A publication as a datagram to n subscriber queues (S0..), delivered by the broker.
void BM_Publish(benchmark::State& state) {
    int n = (int)state.range(0);
    Broker b;
    std::vector<HOBJ> subs;
    for (int i = 0; i < n; i++) {
        defineQueue(qname("S", i));
        subs.push_back(openQueue(b.c.hc, qname("S", i), HVOO_INPUT_SHARED));
        b.command("HVPSCommand RegSub HVPSTopic bench/topic HVPSQName " + qname("S", i), "", true);
        drain(b.c.hc, b.reply);
    }
    std::string payload(kMsgLen, 'p');
    int round = 0;
    for (auto _ : state) {
        if (b.command("HVPSCommand Publish HVPSTopic bench/topic", payload, false) != HVCC_OK)
            state.SkipWithError("publish failed");
        if (++round % 100 == 0) {
            state.PauseTiming();
            for (HOBJ h : subs) drain(b.c.hc, h);
            state.ResumeTiming();
        }
    }
    for (int i = 0; i < n; i++)
        b.command("HVPSCommand DeregSub HVPSTopic bench/topic HVPSQName " + qname("S", i), "",
                  false);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Publish)->Arg(0)->Arg(10)->Arg(100)->UseRealTime();

// The baseline of a publication: the command put plus one raw put per subscriber.
void BM_RawPuts(benchmark::State& state) {
    int n = (int)state.range(0);
    Dests d(n + 1);
    std::string data =
        hvqmRfh("HVPSCommand Publish HVPSTopic bench/topic") + std::string(kMsgLen, 'r');
    int round = 0;
    for (auto _ : state) {
        for (HOBJ h : d.out)
            if (put(d.c.hc, h, data.data(), (int32_t)data.size(), HVPMO_NO_SYNCPOINT) != HVCC_OK)
                state.SkipWithError("put failed");
        if (++round % 100 == 0) {
            state.PauseTiming();
            d.empty();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawPuts)->Arg(0)->Arg(10)->Arg(100)->UseRealTime();

// A RegSub request put, processed, and its reply got.
void BM_RegSubReply(benchmark::State& state) {
    Broker b;
    defineQueue("S.REG");
    char buf[4096];
    for (auto _ : state) {
        if (b.command("HVPSCommand RegSub HVPSTopic bench/reg HVPSQName S.REG", "", true) !=
                HVCC_OK ||
            get(b.c.hc, b.reply, buf, sizeof buf) != HVCC_OK)
            state.SkipWithError("no reply");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RegSubReply)->UseRealTime();

} // namespace
