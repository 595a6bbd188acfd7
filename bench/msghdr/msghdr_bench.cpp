// Assembling and decoding messages with 0, 10 and 100 elements in RFH and RFH2 headers, in
// bytes of header per second, next to a plain copy of the same bytes; and writing 1, 10 and
// 100 MB of data in 4 KB pieces.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "klmsg.h"
#include "session_open.h"

namespace {

// Times header assembly and decoding on real message handles, with a plain memcpy and a hand-grown
// buffer as yardsticks. Message owns one handle from construction to destruction, and the first
// Message made opens a session that later ones share. Its assemble() supplies the header bytes:
// the assembling benchmark takes only their size, the decoding one feeds them back through
// klTzMsgUpdated, and the copying one duplicates them. The large decode builds its header by hand
// instead, and the two writing benchmarks append equal pieces, one through a message and one into
// a malloc buffer.
struct Message {
    KLHMSG h = 0;
    KLERRCODE st{};
    explicit Message(int elements) {
        InitCommonServices("KLT", "0", "");
        static KLHSES ses = 0;
        if (ses == 0) ses = kltest::benchSession();
        h = klTzMsgCreate(0, -1, "BENCH", &st);
        klTzMsgSetSessionHandle(h, ses, &st);
        for (int i = 0; i < elements; i++) {
            std::string n = "element" + std::to_string(i), v = "value number " + std::to_string(i);
            klTzMsgAddElement(h, (int)n.size(), n.data(), KLELEM_KIND_CCSID, (int)v.size(),
                              v.data(), KLELEM_KIND_CCSID, 0, nullptr, 0, &st);
        }
        if (elements == 0) { // an element list without elements: a header of the fixed part only
            klTzMsgAddElement(h, 1, "x", KLELEM_KIND_CCSID, 1, "y", KLELEM_KIND_CCSID, 0, nullptr,
                              0, &st);
            klTzMsgDeleteElement(h, 0, &st);
        }
        klTzMsgWriteBytes(h, 7, "payload", &st);
    }
    ~Message() { klTzMsgDelete(&h, &st); }
    // Assembles with options 1 (RFH) or 2 (RFH2); returns the header's bytes.
    std::string assemble(int options) {
        void* p = nullptr;
        klTzMsgGetBuffAddress(h, options, 0, nullptr, 0, nullptr, &p, &st);
        // The header length is read only after klTzMsgGetBuffAddress has run, because that call
        // does the assembling. The string then copies the bytes, so the result outlives the
        // Message.
        int32_t headerLen = klTzMsgFromHandle(h)->headerLen;
        return std::string(static_cast<char*>(p), headerLen);
    }
    void setFormat(int options) {
        // Format names are 8 characters padded with blanks, which is why the length is fixed at 8.
        // An options value other than 1 selects the RFH2 name.
        klTzMsgSetStringProp(h, KLMSG_STR_FORMAT, 8, options == 1 ? "HVHRF   " : "HVHRF2  ", &st);
    }
};

void BM_Assemble(benchmark::State& state) {
    int options = (int)state.range(0), n = (int)state.range(1);
    Message m(n);
    // One assembly before the loop gives the size for the byte rate. The elements do not change
    // afterwards, so each timed pass builds a header from the same content.
    size_t bytes = m.assemble(options).size();
    for (auto _ : state) {
        void* p = nullptr;
        klTzMsgGetBuffAddress(m.h, options, 0, nullptr, 0, nullptr, &p, &m.st);
        benchmark::DoNotOptimize(p);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
    state.counters["header_bytes"] = (double)bytes;
}

void BM_Decode(benchmark::State& state) {
    int options = (int)state.range(0), n = (int)state.range(1);
    Message src(n);
    // assemble() returns the header alone, so the 7 data bytes are put back to make a complete
    // message. They are taken off again when the rate is computed, which leaves header bytes per
    // second.
    std::string bytes = src.assemble(options) + "payload";
    Message m(1);
    int ids[2] = {KLMSG_INT_CCSID, KLMSG_INT_APPL_CCSID}, values[2] = {1208, 1208};
    klTzMsgSetIntProps(m.h, 2, ids, values, &m.st);
    for (auto _ : state) {
        // Set again on every pass, so that each decode starts from a message whose format names
        // the header type in the buffer.
        m.setFormat(options);
        klTzMsgUpdated(m.h, (int)bytes.size(), &bytes[0], &m.st);
        if (KL_ERR_LEVEL(m.st.code) >= KL_LEVEL_WARNING) state.SkipWithError("decode failed");
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * (bytes.size() - 7)));
}

void BM_PlainCopy(benchmark::State& state) {
    int options = (int)state.range(0), n = (int)state.range(1);
    Message src(n);
    std::string bytes = src.assemble(options);
    std::vector<char> out(bytes.size() + 1);
    for (auto _ : state) {
        memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes.size()));
}

void headerArgs(benchmark::internal::Benchmark* b) {
    // Gives six runs, from options 1 with 0 elements to options 2 with 100. The three benchmarks
    // below share them, so their results can be compared pair by pair.
    for (int options : {1, 2})
        for (int n : {0, 10, 100}) b->Args({options, n});
    b->ArgNames({"rfh", "elements"});
}

BENCHMARK(BM_Assemble)->Apply(headerArgs);
BENCHMARK(BM_Decode)->Apply(headerArgs);
BENCHMARK(BM_PlainCopy)->Apply(headerArgs);

// A received RFH2 whose usr folder holds n small elements: how decoding grows with n.
void BM_DecodeManyElements(benchmark::State& state) {
    int n = (int)state.range(0);
    std::u16string folder = u"<usr>";
    for (int i = 0; i < n; i++) folder += u"<e>1</e>";
    folder += u"</usr>";
    // Pads to an even number of 2-byte units, so the folder's byte length is a multiple of 4. The
    // tags take 5 + 6 units and each element 8: for n = 1000 that is 8011, padded to 8012, so fl =
    // 16024.
    if (folder.size() % 2) folder += u" ";
    // The fixed part is 36 bytes: 4 for the tag, 16 for four integers, 8 for the format and 8 for
    // two more integers. The folder's own length field adds 4, so n = 1000 gives total = 36 + 4 +
    // 16024 = 16064. The appends below must keep this layout, or total no longer matches the
    // buffer.
    int32_t fl = (int32_t)folder.size() * 2, total = 36 + 4 + fl, enc = 0x222, ccsid = 1208,
            zero = 0, nv = 1200, version = 2;
    std::string bytes = "RFH ";
    for (int32_t v : {version, total, enc, ccsid}) bytes.append(reinterpret_cast<char*>(&v), 4);
    bytes += "HVSTR   ";
    for (int32_t v : {zero, nv, fl}) bytes.append(reinterpret_cast<char*>(&v), 4);
    bytes.append(reinterpret_cast<const char*>(folder.data()), fl);
    Message m(1);
    int ids[2] = {KLMSG_INT_CCSID, KLMSG_INT_APPL_CCSID}, values[2] = {1208, 1208};
    klTzMsgSetIntProps(m.h, 2, ids, values, &m.st);
    for (auto _ : state) {
        m.setFormat(2);
        klTzMsgUpdated(m.h, (int)bytes.size(), &bytes[0], &m.st);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeManyElements)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

constexpr int kPiece = 4096;

// Writes `mb` megabytes in 4 KB pieces into a new message.
void BM_WriteData(benchmark::State& state) {
    // The shift turns megabytes into bytes. Each megabyte is an exact 256 pieces, so the loop
    // writes precisely total bytes.
    int64_t total = state.range(0) << 20;
    std::vector<char> piece(kPiece, 'x');
    for (auto _ : state) {
        // Created inside the loop, so that each pass starts with a new message; its creation and
        // deletion are part of the measured time.
        Message m(0);
        klTzMsgReset(m.h, 1, &m.st);
        for (int64_t done = 0; done < total; done += kPiece)
            klTzMsgWriteBytes(m.h, kPiece, piece.data(), &m.st);
        benchmark::DoNotOptimize(klTzMsgFromHandle(m.h)->msgDataLen);
    }
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_WriteData)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same writes with the region grown by allocating a new buffer and copying the old region
// into it each time (4096 bytes more per write): how the copying grows with the data.
void BM_WriteDataCopyingGrowth(benchmark::State& state) {
    int64_t total = state.range(0) << 20;
    std::vector<char> piece(kPiece, 'x');
    for (auto _ : state) {
        // The buffer keeps 1024 bytes in front of the data that are neither filled nor copied;
        // capacity and used count only what follows them.
        int64_t capacity = 4096, used = 0;
        char* buf = static_cast<char*>(malloc(capacity + 1024));
        for (int64_t done = 0; done < total; done += kPiece) {
            // The first piece fits exactly, and each later one finds the buffer full and grows it
            // by one piece. For 1 MB that is 255 growths copying 4096 * (1 + ... + 255) bytes,
            // about 127 MB. Ten times the data means about a hundred times the copying.
            if (used + kPiece > capacity) {
                char* nb = static_cast<char*>(malloc(capacity + 4096 + 1024));
                memcpy(nb + 1024, buf + 1024, capacity);
                free(buf);
                buf = nb;
                capacity += 4096;
            }
            memcpy(buf + 1024 + used, piece.data(), kPiece);
            used += kPiece;
        }
        benchmark::DoNotOptimize(buf);
        free(buf);
    }
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(BM_WriteDataCopyingGrowth)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
