// Files, lists and simulated groups against the plain queue calls of the same data, in one
// run. The store goes to ./hvqm-bench unless HVQM_DATA_PATH is set; the queue manager
// reports platform 1 so that services with simulated groups use them.
//   - a 64 MB file sent and received, against raw puts and gets of its 4 MB chunks and a plain
//     file copy;
//   - 100 KB received with disposition Append onto an empty file and onto one of 100 MB;
//   - a 1 KiB list send to 1, 10 and 100 members, one-list and member mode, against as many
//     raw puts;
//   - a 100-message simulated group sent and received with whole-group waiting, against 100
//     plain messages.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hvqmctl.h"
#include "klbind.h"
#include "kldst.h"
#include "klfile.h"
#include "klpol.h"
#include "klsrvrcv.h"
#include "session_open.h"

namespace {

// Compares sending and receiving through services, files and lists with raw queue calls on the
// same data. One World, built on first use by world(), holds the session, connection, policy and
// queue handle that the benchmarks share. Policy settings and the connection mode therefore carry
// over from one benchmark to the next unless changed back. Services and lists are prepared on the
// open connection before the timed loops, which then contain the transfers. Rates count each
// payload once even when a pass both sends and receives it, so the paired results can be compared
// directly.
const size_t kFileSize = 64u << 20;
// 4190208 bytes, which is 4 MB less 4096. The 64 MB file therefore splits into 16 full chunks and
// a last one of 65536 bytes, 17 in all.
const int kChunk = 0x3FF000;

struct World {
    KLHSES ses = 0;
    KLHCON con = 0;
    KLHPOL pol = 0;
    KLHMSG msg = 0;
    HCONN hc = 0;
    KLERRCODE st{};
    std::string dir;

    World() {
        // A directory given by the caller is kept. The variable has to be set before the services
        // start and the queue manager is defined further down.
        if (!getenv(HVQM_DATA_PATH_ENV)) setenv(HVQM_DATA_PATH_ENV, "./hvqm-bench", 1);
        dir = getenv(HVQM_DATA_PATH_ENV);
        unsetenv("KLT_TRACE");
        InitCommonServices("KLT", nullptr, nullptr);
        klSetTransportPreference("HVSERVER");
        hvqmCtlDefineQmgr(HVQM_DEFAULT_QMGR, 1208, 1);
        ses = kltest::benchSession();
        pol = klTzSesRemapHandle(ses, KLH_DEFAULT_POLICY, &st);
        // The two arrays run in parallel: each value belongs to the id at the same position, and
        // the count of 4 must match both.
        int ids[] = {KLPOL_INT_WAIT_INTERVAL, KLPOL_INT_CONVERT, KLPOL_INT_SEGMENT,
                     KLPOL_INT_FILE_DISP};
        int values[] = {0, 0, 1, 1}; // no wait, no conversion, whole chunks, replace
        klTzPolSetIntProps(pol, 4, ids, values, &st);
        con = klTzSesGetConnectionHandle(ses, &st);
        // Opens the connection for the first time and fills in hc, which the raw queue calls need.
        reconnect(true);
        msg = newMessage("M");
    }
    // The connection learns the queue manager's list support when it opens.
    void reconnect(bool lists) {
        klTzConClose(con, pol, &st);
        // Changed between the close and the open, because a change made while the connection is
        // open would go unnoticed.
        hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, lists ? 1 : 0);
        klTzConOpen(con, pol, &st);
        // The old queue handle ended with the close, so it is fetched again. Object handles opened
        // on the earlier one belong to the closed connection and must not be used after this.
        hc = klTzConGetHvhConn(con, ses, &st);
    }
    // The caller owns the returned message and deletes it with klTzMsgDelete; msg alone stays for
    // the life of the World.
    KLHMSG newMessage(const char* name) {
        KLHMSG m = klTzMsgCreate(0, -1, name, &st);
        klTzMsgSetSessionHandle(m, ses, &st);
        return m;
    }
    static void defineQ(const std::string& q) {
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        // Raised far above what the runs put, since the list and raw put benchmarks add messages
        // without taking any off during the loop.
        a.maxDepth = 999999999;
        hvqmCtlDefineQueue(nullptr, q.c_str(), &a, 1);
    }
    // Defines the queue, then creates and configures the service, and opens it last, so that the
    // queue name and the simulated group setting are in place when the open uses them.
    KLHSRV service(int type, const std::string& name, const std::string& q, int simulated = 0) {
        defineQ(q);
        KLHSRV h = klTzSrvCreate(type, -1, name.c_str(), &st);
        klTzSrvSetSessionHandle(h, ses, &st);
        klTzSrvSetStringProp(h, KLSRV_STR_Q_NAME, (int)q.size(), (char*)q.c_str(), &st);
        int id = KLSRV_INT_SIMGRP;
        klTzSrvSetIntProps(h, 1, &id, &simulated, &st);
        klTzSrvOpen(h, pol, &st);
        return h;
    }
    HOBJ openQ(const std::string& q, int32_t options) {
        HVOD od = HVOD_DEFAULT;
        // At most 47 characters of the name are copied into a descriptor that starts from its
        // defaults; a longer name would be cut.
        strncpy(od.ObjectName, q.c_str(), 47);
        HOBJ ho = 0;
        int32_t cc, rc;
        klDynHVOPEN(hc, &od, options, &ho, &cc, &rc);
        return ho;
    }
    void drain(const std::string& q) {
        HOBJ ho = openQ(q, HVOO_INPUT_SHARED);
        char buf[16];
        int32_t len, cc = 0, rc;
        while (cc == 0) {
            HVMD md = HVMD_DEFAULT;
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.Options = HVGMO_NO_SYNCPOINT | HVGMO_ACCEPT_TRUNCATED_MSG;
            klDynHVGET(hc, ho, &md, &gmo, sizeof buf, buf, &len, &cc, &rc);
        }
        klDynHVCLOSE(hc, &ho, 0, &cc, &rc);
    }
};

// The static local is built on the first call and shared afterwards. The benchmarks call this
// ahead of their loops, so the set-up is not timed.
World& world() {
    static World w;
    return w;
}

std::string inputFile() {
    static std::string path;
    if (path.empty()) {
        path = world().dir + "/bench-in.bin";
        std::vector<char> block(1 << 20);
        // Multiplying by 7 alone would repeat the bytes every 256 positions. Adding i / 251 shifts
        // the pattern: byte 0 is 0, while byte 256 is 1792 + 1 = 1793, which is 1 after the cast
        // to a byte.
        for (size_t i = 0; i < block.size(); i++) block[i] = (char)(i * 7 + i / 251);
        FILE* f = fopen(path.c_str(), "wb");
        // Writes the same 1 MB block 64 times. The file size is a multiple of the block size, so
        // the length comes out exact.
        for (size_t n = 0; n < kFileSize; n += block.size())
            fwrite(block.data(), 1, block.size(), f);
        fclose(f);
    }
    return path;
}

// ---- 64 MB file ------------------------------------------------------------------------

void BM_FileSendReceive64MB(benchmark::State& state) {
    World& w = world();
    // Static, so the services are opened once and reused if the function is called again. Sender
    // and receiver name the same queue, which is how the file sent comes back in the same pass.
    static KLHSRV snd = w.service(KLSRV_TYPE_SENDER, "FILE.SND", "FILE.BENCH");
    static KLHSRV rcv = w.service(KLSRV_TYPE_RECEIVER, "FILE.RCV", "FILE.BENCH");
    std::string in = inputFile(), out = w.dir + "/bench-out.bin";
    for (auto _ : state) {
        KLHMSG tmpl = w.newMessage("T"), got = w.newMessage("R");
        // The receive runs only if the send succeeded, since otherwise there would be no file on
        // the queue to take.
        if (!klFileSend(w.ses, snd, 0, w.pol, -1, (char*)in.c_str(), tmpl, 0, &w.st) ||
            !klFileReceive(w.ses, rcv, w.pol, 0, -1, (char*)out.c_str(), got, 0, &w.st)) {
            state.SkipWithError("file transfer failed");
            break;
        }
        klTzMsgDelete(&tmpl, &w.st);
        klTzMsgDelete(&got, &w.st);
    }
    // Counts 64 MB per pass although the data moves twice, the same way as the raw put and get
    // benchmark.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
}
BENCHMARK(BM_FileSendReceive64MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- an append ----------------------------------------------------------------------------

// 100 KB received with disposition Append onto a file of the size given in MB (0 or 100), cut
// back to that size between iterations: an append costs what it adds, not the file's size.
void BM_FileAppend100KB(benchmark::State& state) {
    World& w = world();
    static KLHSRV snd = w.service(KLSRV_TYPE_SENDER, "FILE.ASND", "FILE.APPEND");
    static KLHSRV rcv = w.service(KLSRV_TYPE_RECEIVER, "FILE.ARCV", "FILE.APPEND");
    std::string in = w.dir + "/bench-100k.bin", out = w.dir + "/bench-append.bin";
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); i++) block[i] = (char)(i * 13 + i / 509);
    FILE* f = fopen(in.c_str(), "wb");
    // Takes the first 102400 bytes of the block, the amount that each pass appends.
    fwrite(block.data(), 1, 100 * 1024, f);
    fclose(f);
    const off_t base = (off_t)state.range(0) << 20;
    f = fopen(out.c_str(), "wb");
    // With a base of 0 the loop writes nothing, and opening with "wb" has already left an empty
    // file.
    for (off_t n = 0; n < base; n += (off_t)block.size()) fwrite(block.data(), 1, block.size(), f);
    fclose(f);
    int id = KLPOL_INT_FILE_DISP, append = 2, replace = 1;
    // The policy is shared with the other benchmarks, so the replace disposition is put back after
    // the loop. Without that, later file receives would append as well.
    klTzPolSetIntProps(w.pol, 1, &id, &append, &w.st);
    for (auto _ : state) {
        state.PauseTiming();
        KLHMSG tmpl = w.newMessage("T"), got = w.newMessage("R");
        // Cutting the file back and sending happen while the timer is paused, so only the receive
        // is measured. The truncate comes first, and if it fails nothing is sent.
        bool sent = truncate(out.c_str(), base) == 0 &&
                    klFileSend(w.ses, snd, 0, w.pol, -1, (char*)in.c_str(), tmpl, 0, &w.st);
        state.ResumeTiming();
        if (!sent || !klFileReceive(w.ses, rcv, w.pol, 0, -1, (char*)out.c_str(), got, 0, &w.st)) {
            state.SkipWithError("file transfer failed");
            break;
        }
        state.PauseTiming();
        klTzMsgDelete(&tmpl, &w.st);
        klTzMsgDelete(&got, &w.st);
        state.ResumeTiming();
    }
    klTzPolSetIntProps(w.pol, 1, &id, &replace, &w.st);
    unlink(out.c_str());
    state.SetBytesProcessed((int64_t)state.iterations() * 100 * 1024);
}
BENCHMARK(BM_FileAppend100KB)->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_RawPutGet64MB(benchmark::State& state) {
    World& w = world();
    World::defineQ("RAW.BENCH");
    // Two handles on one queue, one for putting and one for getting, so each pass reads back what
    // it has just put.
    HOBJ out = w.openQ("RAW.BENCH", HVOO_OUTPUT), in = w.openQ("RAW.BENCH", HVOO_INPUT_SHARED);
    std::string inPath = inputFile();
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        // the file is read chunk by chunk and each chunk put, then all are got
        FILE* f = fopen(inPath.c_str(), "rb");
        size_t n;
        int32_t cc = 0, rc, len;
        // fread returns fewer bytes for the last chunk and 0 at the end of the file, so the put
        // uses n and not the buffer size.
        while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) {
            // Descriptor and options start from their defaults for each call, so nothing written
            // into them by one call affects the next.
            HVMD md = HVMD_DEFAULT;
            HVPMO pmo = HVPMO_DEFAULT;
            pmo.Options = HVPMO_NO_SYNCPOINT;
            klDynHVPUT(w.hc, out, &md, &pmo, (int32_t)n, buf.data(), &cc, &rc);
        }
        fclose(f);
        FILE* o = fopen((w.dir + "/bench-raw.bin").c_str(), "wb");
        // The number of messages is not counted: the loop ends at the first get that does not
        // complete cleanly, which is also what an empty queue gives. No wait is asked for, so that
        // last get does not hold up the timing.
        for (;;) {
            HVMD md = HVMD_DEFAULT;
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.Options = HVGMO_NO_SYNCPOINT;
            klDynHVGET(w.hc, in, &md, &gmo, (int32_t)buf.size(), buf.data(), &len, &cc, &rc);
            if (cc != 0) break;
            fwrite(buf.data(), 1, (size_t)len, o);
        }
        fclose(o);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
}
BENCHMARK(BM_RawPutGet64MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FileCopy64MB(benchmark::State& state) {
    std::string in = inputFile(), out = world().dir + "/bench-copy.bin";
    // Uses the same chunk size as the raw queue benchmark, so both read and write the file in the
    // same 17 steps and differ by the queue in between.
    std::vector<char> buf(kChunk);
    for (auto _ : state) {
        FILE* f = fopen(in.c_str(), "rb");
        FILE* o = fopen(out.c_str(), "wb");
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) fwrite(buf.data(), 1, n, o);
        fclose(f);
        fclose(o);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kFileSize);
}
BENCHMARK(BM_FileCopy64MB)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- list send ---------------------------------------------------------------------------

// A list of n members on queues of their own, opened in the mode the connection allows.
KLHDST listOf(int n, bool oneList) {
    World& w = world();
    // Comes before the list is created and opened, because the connection's support for lists
    // decides the mode used for sending.
    w.reconnect(oneList);
    // The name carries mode and size, so lists and their member services get different names in
    // every combination, such as L1.10 or LM.10. The queues are named by position alone and are
    // shared by all of them.
    std::string name = std::string(oneList ? "L1." : "LM.") + std::to_string(n);
    KLHDST dst = klTzDstCreate(0, -1, name.c_str(), &w.st);
    klTzDstSetSessionHandle(dst, w.ses, &w.st);
    for (int i = 0; i < n; i++) {
        std::string q = "DST.BENCH." + std::to_string(i);
        World::defineQ(q);
        KLHSRV h = klTzSrvCreate(KLSRV_TYPE_SENDER, -1, (name + "." + q).c_str(), &w.st);
        klTzSrvSetSessionHandle(h, w.ses, &w.st);
        klTzSrvSetStringProp(h, KLSRV_STR_Q_NAME, (int)q.size(), (char*)q.c_str(), &w.st);
        klTzDstAddSender(dst, h, &w.st);
    }
    // Opened only after every member has been added, so the open covers the whole list.
    klTzDstOpen(dst, w.pol, &w.st);
    return dst;
}

void drainLists(int n) {
    for (int i = 0; i < n; i++) world().drain("DST.BENCH." + std::to_string(i));
}

void listSend(benchmark::State& state, bool oneList) {
    World& w = world();
    int n = (int)state.range(0);
    // Building and opening the list stays outside the loop, which leaves a single klTzDstSend per
    // pass however many members there are.
    KLHDST dst = listOf(n, oneList);
    std::string data(1024, 'd');
    for (auto _ : state) {
        if (!klTzDstSend(dst, w.pol, 0, (int)data.size(), (void*)data.data(), w.msg, &w.st)) {
            state.SkipWithError("list send failed");
            break;
        }
    }
    // Counts messages delivered and not calls: one send to 100 members is 100 items. This makes
    // the rate comparable with the raw puts.
    state.SetItemsProcessed(state.iterations() * n);
    // The list is closed before its handle is deleted.
    klTzDstClose(dst, w.pol, &w.st);
    klTzDstDelete(&dst, &w.st);
    drainLists(n);
}
void BM_ListSendOneList(benchmark::State& state) { listSend(state, true); }
void BM_ListSendMembers(benchmark::State& state) { listSend(state, false); }
// The number of passes is fixed because each one leaves a message on every member queue: 300
// passes over 100 members add 30000 messages of 1 KB.
BENCHMARK(BM_ListSendOneList)->Arg(1)->Arg(10)->Arg(100)->Iterations(300);
BENCHMARK(BM_ListSendMembers)->Arg(1)->Arg(10)->Arg(100)->Iterations(300);

void BM_RawPuts(benchmark::State& state) {
    World& w = world();
    int n = (int)state.range(0);
    std::vector<HOBJ> handles;
    // Opens one handle per queue before timing, on the same queues the lists use, so the loop
    // contains only puts.
    for (int i = 0; i < n; i++) {
        std::string q = "DST.BENCH." + std::to_string(i);
        World::defineQ(q);
        handles.push_back(w.openQ(q, HVOO_OUTPUT));
    }
    std::string data(1024, 'd');
    for (auto _ : state) {
        for (HOBJ h : handles) {
            HVMD md = HVMD_DEFAULT;
            HVPMO pmo = HVPMO_DEFAULT;
            pmo.Options = HVPMO_NO_SYNCPOINT;
            int32_t cc, rc;
            klDynHVPUT(w.hc, h, &md, &pmo, (int32_t)data.size(), (void*)data.data(), &cc, &rc);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    for (HOBJ h : handles) {
        int32_t cc, rc;
        klDynHVCLOSE(w.hc, &h, 0, &cc, &rc);
    }
    drainLists(n);
}
BENCHMARK(BM_RawPuts)->Arg(1)->Arg(10)->Arg(100)->Iterations(300);

// ---- simulated group of 100 ---------------------------------------------------------------

void groupRound(benchmark::State& state, int simulated) {
    World& w = world();
    // The services below are opened on this new connection. The mode has to be set here, since a
    // list benchmark may have left the connection without list support.
    w.reconnect(true);
    // Each mode has a queue of its own, so grouped and plain messages never mix.
    std::string q = simulated ? "SGP.BENCH" : "PLAIN.BENCH";
    KLHSRV snd = w.service(KLSRV_TYPE_SENDER, q + ".S", q, simulated);
    KLHSRV rcv = w.service(KLSRV_TYPE_RECEIVER, q + ".R", q, simulated);
    int ids[] = {KLPOL_INT_WAIT_WHOLE_GROUP};
    int whole[] = {1};
    // Set for the plain run too, so both runs use the same policy and differ in the services'
    // setting and the group flags. It is not reset afterwards.
    klTzPolSetIntProps(w.pol, 1, ids, whole, &w.st);
    std::string data(1024, 'g');
    // Twice the size of a message, so each 1024-byte payload fits whole.
    char buf[2048];
    int len;
    for (auto _ : state) {
        for (int i = 0; i < 100; i++) {
            KLHMSG m = w.newMessage("G");
            // The value 1 is common to all messages of the group. The first adds 2 and the last
            // adds 4, giving 3 for i = 0, 5 for i = 99 and 1 for the 98 in between.
            int id = KLMSG_INT_IN_GROUP, g = i == 0 ? 3 : i == 99 ? 5 : 1;
            if (simulated) klTzMsgSetIntProps(m, 1, &id, &g, &w.st);
            klTzSrvSend(snd, w.pol, 0, 0, (int)data.size(), (void*)data.data(), m, &w.st);
            klTzMsgDelete(&m, &w.st);
        }
        // Starts only after all 100 messages are sent. The policy has no wait interval and asks
        // for whole groups, so the last message must be on the queue before the first receive.
        for (int i = 0; i < 100; i++) {
            if (!klTzSrvReceive(rcv, w.pol, 0, sizeof buf, &len, buf, w.msg, 0, &w.st)) {
                state.SkipWithError("receive failed");
                return;
            }
        }
    }
    // Each message counts once for its send and receive together, 100 per pass in both modes.
    state.SetItemsProcessed(state.iterations() * 100);
}
void BM_SimulatedGroup100(benchmark::State& state) { groupRound(state, 1); }
void BM_Plain100(benchmark::State& state) { groupRound(state, 0); }
BENCHMARK(BM_SimulatedGroup100)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Plain100)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
