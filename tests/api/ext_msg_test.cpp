// The message functions for handlers, called from the test's thread: assembly with and
// without headers, the room in front of the data, the receive buffer, decoding of what was
// received, NULL out-pointers, and an allocation that fails for want of memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ext_fixture.h"
#include "hvqi.h"

using namespace apitest;

namespace {

void putInt(std::string& s, size_t at, int32_t v) { std::memcpy(&s[at], &v, 4); }

// An RFH (version 1) header in native encoding: name/value pairs, then the next part's format.
std::string rfh(const std::string& pairs, const char* next = "HVSTR   ", int32_t strucLength = 0) {
    std::string h(32, '\0');
    std::string nv = pairs;
    while (nv.size() % 4 != 0) nv += ' ';
    std::memcpy(&h[0], "RFH ", 4);
    putInt(h, 4, 1);
    putInt(h, 8, strucLength ? strucLength : (int32_t)(32 + nv.size()));
    putInt(h, 12, HVENC_NATIVE);
    putInt(h, 16, 819);
    std::memcpy(&h[20], next, 8);
    return h + nv;
}

std::string text(const unsigned char* p, KLLONG n) { return std::string((const char*)p, n); }

class ExtMsg : public ExtTest {
  protected:
    KLHMSG m = 0;

    void SetUp() override {
        ExtTest::SetUp();
        ses = extSession();
        openSession();
        m = message("M1");
        ASSERT_EQ(1, klMsgSetCCSID(m, 819, nullptr, nullptr));
    }
    void setFormat(KLHMSG h, const char* f) {
        ASSERT_EQ(1, klxMsgSetStringProp(h, KLMSG_STR_FORMAT, -1, (char*)f, &c.cc, &c.rr)) << c;
    }
    KLLONG elements(KLHMSG h) {
        KLLONG n = -1;
        klMsgGetElementCount(h, &n, nullptr, nullptr);
        return n;
    }
    // Two elements taken from a caller's buffer holding an RFH header: the message's data
    // stays empty, its format becomes the header's next one.
    void giveElements(KLHMSG h) {
        setFormat(h, "HVHRF   ");
        std::string b = rfh("colour blue size 3") + "ignored";
        ASSERT_EQ(1, klxMsgUpdated(h, (KLLONG)b.size(), (unsigned char*)&b[0], &c.cc, &c.rr)) << c;
        ASSERT_EQ(2, elements(h));
    }
    void write(KLHMSG h, const std::string& d) {
        ASSERT_EQ(1, klMsgWriteBytes(h, (KLLONG)d.size(), (unsigned char*)d.data(), &c.cc, &c.rr))
            << c;
    }
    // The bytes placed in the message's own receive buffer, as a get would leave them.
    void receiveInto(const std::string& bytes) {
        unsigned char* buffer = nullptr;
        KLLONG size = 0;
        ASSERT_EQ(1, klxMsgAllocateMem(m, (KLLONG)bytes.size(), &size, &buffer, &c.cc, &c.rr)) << c;
        std::memcpy(buffer, bytes.data(), bytes.size());
    }
    // One assembly; the start address, or nullptr when it failed.
    unsigned char* assemble(KLHMSG h, KLLONG options, const std::string& header,
                            const std::string& data = "") {
        unsigned char* start = nullptr;
        int rc = klxMsgAssemble(h, options, (KLLONG)data.size(), (unsigned char*)data.data(),
                                (KLLONG)header.size(), (unsigned char*)header.data(), &start, &c.cc,
                                &c.rr);
        return rc ? start : nullptr;
    }
    std::string assembled(KLHMSG h, const unsigned char* start) {
        return text(start, msgInt(h, KLMSG_INT_MSG_LEN));
    }
};

TEST_F(ExtMsg, HandleScreenOfTheThree) {
    for (int32_t h : {-5, -6, -7, -8, -9, -10, 0, -1, -2, -3, -4, -11, 0x02000001}) {
        KLLONG want = h <= -5 && h >= -10 ? 422 : 13;
        unsigned char* start = (unsigned char*)&c;
        KLLONG size = -77;
        Codes a, b, u;
        EXPECT_EQ(0, klxMsgAssemble(h, 0, 0, nullptr, 0, nullptr, &start, &a.cc, &a.rr));
        EXPECT_EQ(0, klxMsgAllocateMem(h, 100, &size, &start, &b.cc, &b.rr));
        EXPECT_EQ(0, klxMsgUpdated(h, 0, nullptr, &u.cc, &u.rr));
        for (const Codes& k : {a, b, u}) EXPECT_EQ(C(2, want), k) << h;
        EXPECT_EQ((unsigned char*)&c, start) << h;
        EXPECT_EQ(-77, size) << h;
    }
}

TEST_F(ExtMsg, AssemblyByOption) {
    write(m, "DATA");
    unsigned char* plain = assemble(m, 0, "");
    ASSERT_NE(nullptr, plain) << c;
    EXPECT_EQ("DATA", assembled(m, plain));

    // options outside 0, 1, 2 and 4: nothing written, the message's last error holds it
    for (KLLONG bad : {3, 5, -1, 8}) {
        EXPECT_EQ(nullptr, assemble(m, bad, "", "MORE"));
        EXPECT_EQ(C(2, 1), c) << bad;
        EXPECT_EQ(4, msgInt(m, KLMSG_INT_MSG_DATA_LEN)) << bad;
    }
    Codes last;
    KLLONG textLen = 0, secondary = 0;
    klMsgGetLastError(m, 0, &textLen, nullptr, &secondary, &last.cc, &last.rr);
    EXPECT_EQ(C(2, 1), last);

    // no elements: options 1 and 2 build nothing either, the data starts the message
    for (KLLONG o : {1, 2}) {
        EXPECT_EQ(plain, assemble(m, o, "")) << o << c;
        EXPECT_EQ(4, msgInt(m, KLMSG_INT_MSG_LEN)) << o;
    }
}

TEST_F(ExtMsg, AssemblyWithElements) {
    giveElements(m);
    write(m, "DATA");
    EXPECT_EQ(nullptr, assemble(m, 0, "")); // elements where none may be
    EXPECT_EQ(C(2, 1), c);

    unsigned char* s = assemble(m, 1, "CALLERHD");
    ASSERT_NE(nullptr, s) << c;
    std::string all = assembled(m, s);
    EXPECT_EQ("CALLERHDRFH ", all.substr(0, 12)); // the caller's header before the RFH
    EXPECT_EQ("DATA", all.substr(all.size() - 4));
    EXPECT_NE(std::string::npos, all.find("colour blue"));

    s = assemble(m, 2, "");
    ASSERT_NE(nullptr, s) << c;
    all = assembled(m, s);
    int32_t version = 0;
    std::memcpy(&version, all.data() + 4, 4);
    EXPECT_EQ("RFH ", all.substr(0, 4));
    EXPECT_EQ(2, version);

    setFormat(m, "HVHRF   "); // an RFH is already there
    EXPECT_EQ(nullptr, assemble(m, 1, ""));
    EXPECT_EQ(C(2, 74), c);
}

TEST_F(ExtMsg, HeadersUpTo1024BytesStayInFrontOfTheData) {
    write(m, "DATA");
    unsigned char* data = assemble(m, 0, "");
    ASSERT_NE(nullptr, data);
    for (KLLONG n : {1, 1023, 1024}) {
        std::string hdr(n, 'h');
        EXPECT_EQ(data - n, assemble(m, 0, hdr)) << n << c; // the data did not move
        EXPECT_EQ(hdr + "DATA", assembled(m, data - n)) << n;
    }
    std::string big(1025, 'H');
    unsigned char* moved = assemble(m, 0, big);
    ASSERT_NE(nullptr, moved) << c;
    EXPECT_NE(data - 1025, moved);
    EXPECT_EQ(big + "DATA", assembled(m, moved));
    EXPECT_EQ(1029, msgInt(m, KLMSG_INT_MSG_LEN));
    EXPECT_EQ(4, msgInt(m, KLMSG_INT_MSG_DATA_LEN));
}

TEST_F(ExtMsg, PrependedHeadersStack) {
    write(m, "DATA");
    ASSERT_NE(nullptr, assemble(m, 0, ""));
    ASSERT_NE(nullptr, assemble(m, 4, "AAAA"));
    unsigned char* s = assemble(m, 4, "BBBBBB");
    ASSERT_NE(nullptr, s) << c;
    EXPECT_EQ("BBBBBBAAAADATA", assembled(m, s));
    EXPECT_EQ(14, msgInt(m, KLMSG_INT_MSG_LEN));
    // a header larger than the room left in front: a new buffer, the same bytes
    std::string big(2000, 'C');
    s = assemble(m, 4, big);
    ASSERT_NE(nullptr, s) << c;
    EXPECT_EQ(big + "BBBBBBAAAADATA", assembled(m, s));
}

TEST_F(ExtMsg, NullPointersChangeNothing) {
    unsigned char* buffer = nullptr;
    KLLONG size = 0;
    ASSERT_EQ(1, klxMsgAllocateMem(m, 100, &size, &buffer, &c.cc, &c.rr)) << c;
    std::memcpy(buffer, "kept", 4);
    ASSERT_EQ(1, klxMsgUpdated(m, 0, nullptr, &c.cc, &c.rr)) << c;
    struct Case {
        const char* what;
        int rc;
    };
    unsigned char* start = nullptr;
    KLLONG sz = -77;
    Codes k[5];
    const Case cases[] = {
        {"data pointer", klxMsgAssemble(m, 0, 10, nullptr, 0, nullptr, &start, &k[0].cc, &k[0].rr)},
        {"header pointer",
         klxMsgAssemble(m, 0, 4, (unsigned char*)"more", 8, nullptr, &start, &k[1].cc, &k[1].rr)},
        {"message start",
         klxMsgAssemble(m, 0, 4, (unsigned char*)"more", 0, nullptr, nullptr, &k[2].cc, &k[2].rr)},
        {"buffer size", klxMsgAllocateMem(m, 100, nullptr, &start, &k[3].cc, &k[3].rr)},
        {"buffer", klxMsgAllocateMem(m, 100, &sz, nullptr, &k[4].cc, &k[4].rr)},
    };
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(0, cases[i].rc) << cases[i].what;
        EXPECT_EQ(C(2, 1), k[i]) << cases[i].what;
    }
    EXPECT_EQ(nullptr, start);
    EXPECT_EQ(-77, sz);
    // the message is as it was: its 100 bytes of data, beginning "kept", in the same buffer
    EXPECT_EQ(100, msgInt(m, KLMSG_INT_MSG_DATA_LEN));
    EXPECT_EQ(100, msgInt(m, KLMSG_INT_MSG_LEN));
    unsigned char head[4] = {};
    KLLONG got = 0;
    ASSERT_EQ(1, klMsgReadBytes(m, 4, &got, head, &c.cc, &c.rr)) << c;
    EXPECT_EQ("kept", text(head, got));
}

TEST_F(ExtMsg, ReceiveBufferIsKeptUpTo10240Bytes) { expectAllocations(allocateSequence(m)); }

TEST_F(ExtMsg, UpdatedDecodesTheMessagesOwnBuffer) {
    giveElements(m); // elements from before go in any case
    std::string in = rfh("k v") + "payload";
    receiveInto(in);
    setFormat(m, "HVHRF   ");
    ASSERT_EQ(1, klxMsgUpdated(m, 0, nullptr, &c.cc, &c.rr)) << c;
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(1, elements(m));
    EXPECT_EQ(7, msgInt(m, KLMSG_INT_MSG_DATA_LEN));
    unsigned char out[16];
    KLLONG got = 0;
    ASSERT_EQ(1, klMsgReadBytes(m, sizeof out, &got, out, &c.cc, &c.rr)) << c;
    EXPECT_EQ("payload", text(out, got));

    // a plain format: nothing decoded, the elements gone, the whole length data
    giveElements(m);
    receiveInto(std::string(64, 'p'));
    setFormat(m, "HVSTR   ");
    ASSERT_EQ(1, klxMsgUpdated(m, 0, nullptr, &c.cc, &c.rr)) << c;
    EXPECT_EQ(0, elements(m));
    EXPECT_EQ(64, msgInt(m, KLMSG_INT_MSG_DATA_LEN));
}

TEST_F(ExtMsg, UpdatedWarnsAndFails) {
    // integer encoding not native: a warning, the header counted as data
    std::string in = rfh("k v") + "payload";
    receiveInto(in);
    setFormat(m, "HVHRF2  ");
    ASSERT_EQ(1, klxMsgSetIntProp(m, KLMSG_INT_INT_ENCODING, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(1, klxMsgUpdated(m, 0, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(1, 62), c);
    EXPECT_EQ((KLLONG)in.size(), msgInt(m, KLMSG_INT_MSG_DATA_LEN));

    // a session that is not open has no converters for the header's strings
    KLHSES closed = extSession("CLOSED");
    KLHMSG cm = klSesCreateMessage(closed, (char*)"CM", &c.cc, &c.rr);
    ASSERT_EQ(1, klxMsgSetStringProp(cm, KLMSG_STR_FORMAT, -1, (char*)"HVHRF   ", &c.cc, &c.rr));
    EXPECT_EQ(0, klxMsgUpdated(cm, (KLLONG)in.size(), (unsigned char*)&in[0], &c.cc, &c.rr));
    EXPECT_EQ(C(2, 57), c);
    klSesDelete(&closed, nullptr, nullptr);
}

// A message length or a header length past the buffer: the decoder and the reads stop at the
// buffer's end (the sanitizer builds catch a read past it).
TEST_F(ExtMsg, MessageLengthPastTheBufferIsNeverReadPast) {
    unsigned char* buffer = nullptr;
    KLLONG size = 0;
    ASSERT_EQ(1, klxMsgAllocateMem(m, 100, &size, &buffer, &c.cc, &c.rr)) << c;
    std::string claim = rfh("k v", "HVSTR   ", size + 4000);
    std::memcpy(buffer, claim.data(), claim.size());
    ASSERT_EQ(1, klxMsgSetIntProp(m, KLMSG_INT_MSG_LEN, 999999, &c.cc, &c.rr)) << c;
    setFormat(m, "HVHRF   ");
    EXPECT_EQ(1, klxMsgUpdated(m, 0, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(1, c.cc); // a warning: the header is cut short
    EXPECT_EQ(0, elements(m));
    std::string out(1000000, '\0');
    KLLONG got = 0;
    ASSERT_EQ(1,
              klMsgReadBytes(m, (KLLONG)out.size(), &got, (unsigned char*)&out[0], &c.cc, &c.rr));
    EXPECT_LE(got, size);
    EXPECT_EQ("RFH ", out.substr(0, 4));
}

// A handler may pass any length: a bad one fails, and nothing is read from a buffer past the
// length it was given or written past the message's own.
TEST_F(ExtMsg, AnyLengthFromAHandler) {
    write(m, "DATA");
    unsigned char one = 'b', *start = nullptr;
    KLLONG size = -77;
    struct Case {
        const char* what;
        KLLONG options, dataLen, headerLen;
    };
    const Case cases[] = {
        {"negative data length", 0, -1, 0},
        {"most negative data length", 0, INT32_MIN, 0},
        {"data length past the largest message", 0, 1000000000, 0},
        {"negative header length", 0, 0, -1},
        {"negative prepended header length", 4, 0, -5},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(0, klxMsgAssemble(m, k.options, k.dataLen, &one, k.headerLen, &one, &start, &c.cc,
                                    &c.rr))
            << k.what;
        EXPECT_EQ(2, c.cc) << k.what;
        EXPECT_EQ(nullptr, start) << k.what;
    }
    EXPECT_EQ(0, klxMsgAllocateMem(m, -1, &size, &start, &c.cc, &c.rr));
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(-77, size);
    EXPECT_EQ(4, msgInt(m, KLMSG_INT_MSG_DATA_LEN)); // the message as it was

    // a caller's buffer of a negative length is an empty one: the header is cut short
    setFormat(m, "HVHRF   ");
    EXPECT_EQ(1, klxMsgUpdated(m, -1, &one, &c.cc, &c.rr));
    EXPECT_EQ(1, c.cc);
    EXPECT_EQ(0, elements(m));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// In a child process whose address space is capped: a buffer that cannot be had fails with
// 2/16, and the message keeps its buffer and its data. The child works on a session of its
// own (the parent's are not a child's).
TEST_F(ExtMsg, FailedAllocationKeepsTheBuffer) {
    if (kSanitized) GTEST_SKIP() << "a capped address space and a sanitizer's shadow clash";
    pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        KLHSES own = extSession("CHILD");
        KLHMSG m = own != 0 ? klSesCreateMessage(own, "M1", nullptr, nullptr) : 0;
        unsigned char* buffer = nullptr;
        KLLONG size = 0;
        if (klxMsgAllocateMem(m, 100, &size, &buffer, nullptr, nullptr) != 1) _exit(9);
        std::memcpy(buffer, "hello", 5);
        long pages = 0;
        FILE* f = std::fopen("/proc/self/statm", "r");
        if (f == nullptr || std::fscanf(f, "%ld", &pages) != 1) _exit(10);
        std::fclose(f);
        rlim_t cap = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (64u << 20);
        struct rlimit lim = {cap, cap};
        if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(11);
        unsigned char* big = nullptr;
        KLLONG bigSize = -77;
        Codes k;
        if (klxMsgAllocateMem(m, 900000000, &bigSize, &big, &k.cc, &k.rr) != 0) _exit(12);
        if (!(k == C(2, 16)) || big != nullptr || bigSize != -77) _exit(13);
        if (klxMsgUpdated(m, 0, nullptr, nullptr, nullptr) != 1) _exit(14);
        unsigned char head[5] = {};
        KLLONG got = 0;
        if (klMsgReadBytes(m, 5, &got, head, nullptr, nullptr) != 1) _exit(15);
        if (text(head, got) != "hello" || msgInt(m, KLMSG_INT_MSG_DATA_LEN) != 100) _exit(16);
        unsigned char* again = nullptr;
        if (klxMsgAllocateMem(m, 100, &bigSize, &again, nullptr, nullptr) != 1) _exit(17);
        _exit(again == buffer ? 0 : 18);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
