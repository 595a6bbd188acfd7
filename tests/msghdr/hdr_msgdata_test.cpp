// The message's data region and its header hooks: write, read, growth, assembly with built
// and caller's headers, prepends, the receive buffer and the decoding after a get.
#include <gtest/gtest.h>

#include <functional>

#include "hdr_bad.h"
#include "msg_fixture.h"

namespace {

// Runs a message object through a put and a get: data is written into a region, assembled behind
// headers into one block of bytes, and decoded again after a receive. The fixture opens a session
// with CCSID 1208 and wraps the calls; st holds the last status and rec() gives the record, whose
// pointers and sizes the tests check directly. A receive has a fixed order: obtain the buffer,
// fill it, set format and CCSID, then call klTzMsgUpdated. Rows of a table may share one message,
// so some tests reset or recreate it first.
class MsgData : public MsgTest {
  public:
    void SetUp() override {
        MsgTest::SetUp();
        open(1208);
    }
    // Writes at the current data offset and moves it on, so two calls in a row append.
    bool write(const std::string& b) {
        return klTzMsgWriteBytes(msg, (int)b.size(), b.data(), &st);
    }
    std::string readAll() {
        // Writing leaves the offset behind the data, so it goes back to 0 first. The spare 16
        // bytes would show a read that runs past the data length; the result is empty both for no
        // data and for a failed read.
        setInt(KLMSG_INT_DATA_OFFSET, 0);
        std::string out(rec()->msgDataLen + 16, '\0');
        int n = 0;
        if (!klTzMsgReadBytes(msg, (int)out.size(), &n, &out[0], &st)) return "";
        return out.substr(0, n);
    }
    // Assembles and returns the whole message.
    std::string assemble(int options, const std::string& hdr = "") {
        void* p = nullptr;
        if (!klTzMsgGetBuffAddress(msg, options, 0, nullptr, (int)hdr.size(),
                                   hdr.empty() ? nullptr : hdr.data(), &p, &st))
            return "<failed>";
        // Copied by msgLen, so the string stays valid when a later call replaces the buffer.
        return std::string(static_cast<char*>(p), rec()->msgLen);
    }
    void addElement(const std::string& n, const std::string& v) {
        ASSERT_TRUE(klTzMsgAddElement(msg, (int)n.size(), n.data(), KLELEM_KIND_CCSID,
                                      (int)v.size(), v.data(), KLELEM_KIND_CCSID, 0, nullptr,
                                      KLELEM_KIND_CCSID, &st))
            << std::hex << st.code;
    }
    std::vector<std::pair<std::string, std::string>> elements() {
        std::vector<std::pair<std::string, std::string>> out;
        int count = 0;
        klTzMsgGetElementCount(msg, &count, &st);
        for (int i = 0; i < count; i++) {
            char n[4096], v[16384], t[256];
            int nl = 0, vl = 0, tl = 0;
            EXPECT_TRUE(klTzMsgGetElement(msg, i, sizeof n, sizeof v, sizeof t, &nl, n,
                                          KLELEM_KIND_CCSID, &vl, v, KLELEM_KIND_CCSID, &tl, t,
                                          KLELEM_KIND_CCSID, &st))
                << std::hex << st.code;
            out.emplace_back(std::string(n, nl), std::string(v, vl));
        }
        return out;
    }
    // Receives `bytes` as a get would: into the message buffer, with format and CCSID of the
    // descriptor, then decodes.
    bool receive(const std::string& bytes, const char* format, int ccsid = 1208) {
        void* buf = nullptr;
        int size = 0;
        EXPECT_TRUE(klTzMsgAllocateMem(msg, (int)bytes.size(), &size, &buf, &st));
        memcpy(buf, bytes.data(), bytes.size());
        // These say what the first bytes are: decoding starts with the header that the format
        // stands for, so both are set before klTzMsgUpdated.
        setStr(KLMSG_STR_FORMAT, std::string(format, 8));
        setInt(KLMSG_INT_CCSID, ccsid);
        return klTzMsgUpdated(msg, 0, nullptr, &st);
    }
};

// An engine pins the buffer it puts from or gets into; a handler that makes the message take
// another buffer meanwhile leaves every byte of the pinned one as the engine had it, and the
// last unpin frees it.
TEST_F(MsgData, PinnedBufferStaysWholeWhenReplaced) {
    struct Case {
        const char* name;
        std::function<unsigned char*()> engine; // what the engine holds, at offset 0
        std::function<void()> replace;          // what a handler does meanwhile
        std::string engineWrites;               // what the engine then writes there
        std::string expected;                   // what the engine's bytes hold in the end
    } cases[] = {
        {"put of headers assembled in a buffer of their own",
         [&] {
             // 2000 header bytes exceed the 1024 kept free ahead of the data, so the assembly
             // builds a separate buffer; the later write of 200000 bytes then makes the message
             // take another.
             static const std::string h(2000, 'H');
             EXPECT_TRUE(write(std::string(50, 'd')));
             void* p = nullptr;
             EXPECT_TRUE(
                 klTzMsgGetBuffAddress(msg, 0, 0, nullptr, (int)h.size(), h.data(), &p, &st));
             return static_cast<unsigned char*>(p);
         },
         [&] { EXPECT_TRUE(write(std::string(200000, 'g'))); }, "",
         std::string(2000, 'H') + std::string(50, 'd')},
        {"get into a large buffer the message lets go",
         [&] {
             void* buf = nullptr;
             int size = 0;
             EXPECT_TRUE(klTzMsgAllocateMem(msg, 20000, &size, &buf, &st));
             return static_cast<unsigned char*>(buf);
         },
         [&] { EXPECT_TRUE(klTzMsgReset(msg, 0, &st)); }, std::string(20000, 'r'),
         std::string(20000, 'r')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(klTzMsgReset(msg, 0, &st));
        unsigned char* held = c.engine();
        ASSERT_NE(nullptr, held);
        // Has to precede the replacement: the pin is what keeps `held` from being freed while the
        // message moves on.
        klTzMsgPinBuffer(rec());
        c.replace();
        EXPECT_NE(held, rec()->buffer);
        memcpy(held, c.engineWrites.data(), c.engineWrites.size());
        EXPECT_EQ(c.expected, std::string(reinterpret_cast<char*>(held), c.expected.size()));
        klTzMsgUnpinBuffer(rec()); // frees the kept buffer: ASan sees any fault
    }
}

TEST_F(MsgData, WriteThenRead) {
    ASSERT_TRUE(write("0123456789"));
    EXPECT_EQ(getInt(KLMSG_INT_DATA_OFFSET), 10);
    EXPECT_EQ(getInt(KLMSG_INT_MSG_DATA_LEN), 10);
    char b[8];
    int n = -1;
    // The offset is at 10, behind the last byte, so a read of 4 fails, yet a read of 0 is accepted
    // there.
    EXPECT_FALSE(klTzMsgReadBytes(msg, 4, &n, b, &st));
    EXPECT_EQ(st.code, KL_ERR_READ_OFFSET_ERR);
    EXPECT_TRUE(klTzMsgReadBytes(msg, 0, &n, b, &st));
    EXPECT_EQ(n, 0);
    setInt(KLMSG_INT_DATA_OFFSET, 0);
    for (int want : {4, 4, 2}) {
        EXPECT_TRUE(klTzMsgReadBytes(msg, 4, &n, b, &st));
        EXPECT_EQ(n, want);
    }
    EXPECT_FALSE(klTzMsgReadBytes(msg, 4, &n, b, &st));
    EXPECT_EQ(st.code, KL_ERR_READ_OFFSET_ERR);

    struct {
        int len;
        const void* p;
        int32_t rc;
    } bad[] = {{-1, "x", KL_ERR_DATA_LEN_ERR}, {5, nullptr, KL_ERR_DATA_PTR_ERR}};
    for (auto& c : bad) {
        EXPECT_FALSE(klTzMsgWriteBytes(msg, c.len, c.p, &st));
        EXPECT_EQ(st.code, c.rc);
    }
    // The offset is still at the end, so these two also show that length and pointer are checked
    // before the offset.
    EXPECT_FALSE(klTzMsgReadBytes(msg, -1, &n, b, &st));
    EXPECT_EQ(st.code, KL_ERR_DATA_BUFF_LEN_ERR);
    EXPECT_FALSE(klTzMsgReadBytes(msg, 4, &n, nullptr, &st));
    EXPECT_EQ(st.code, KL_ERR_DATA_BUFF_PTR_ERR);
}

// The data operations refuse every handle that is not a live message and touch neither the
// message nor what the caller passed.
TEST_F(MsgData, BadHandlesAreRefused) {
    ASSERT_TRUE(write("keep"));
    KLERRCODE s;
    KLHMSG stale = klTzMsgCreate(0, -1, "GONE", &s);
    ASSERT_NE(stale, 0);
    // The delete works on a copy, so `stale` keeps the value of a handle that was once valid.
    KLHMSG gone = stale;
    ASSERT_TRUE(klTzMsgDelete(&gone, &s));
    char buf[8] = "#######";
    int n = -7;
    void* p = buf;
    std::string h = rfh("a 1 ");
    const std::vector<std::pair<const char*, std::function<int(KLHMSG)>>> ops = {
        {"WriteBytes", [&](KLHMSG x) { return klTzMsgWriteBytes(x, 3, "abc", &s); }},
        {"ReadBytes", [&](KLHMSG x) { return klTzMsgReadBytes(x, 4, &n, buf, &s); }},
        {"GetBuffAddress",
         [&](KLHMSG x) { return klTzMsgGetBuffAddress(x, 0, 2, "zz", 0, nullptr, &p, &s); }},
        {"AllocateMem", [&](KLHMSG x) { return klTzMsgAllocateMem(x, 100, &n, &p, &s); }},
        {"Updated", [&](KLHMSG x) { return klTzMsgUpdated(x, (int)h.size(), &h[0], &s); }},
    };
    // Zero, a negative value, a session handle, a number that was not handed out, a deleted
    // message, and the live handle with a changed high bit.
    for (KLHMSG x : {0, -1, (int)ses, 0x03000000 | 300, stale, msg | 0x04000000}) {
        for (auto& [name, op] : ops) {
            // Preset to 9 so that a status left unwritten is noticed; n, p and buf hold marks to
            // show the opposite, that they stay untouched.
            s = KLERRCODE{9, 9, 9, 9};
            EXPECT_FALSE(op(x)) << name << " 0x" << std::hex << x;
            EXPECT_EQ(s.code, KL_ERR_MESSAGE_HANDLE_ERR) << name << " 0x" << std::hex << x;
            EXPECT_EQ(s.component, 0x80);
        }
    }
    EXPECT_EQ(n, -7);
    EXPECT_EQ(p, static_cast<void*>(buf));
    EXPECT_STREQ(buf, "#######");
    EXPECT_EQ(readAll(), "keep");
    EXPECT_EQ(rec()->lastError.code, KL_ERR_OK);
}

TEST_F(MsgData, GrowthSizes) {
    // The region starts with 4096 bytes. 4097 doubles it to 8192, while 10000 is more than double
    // and is taken as it is; the buffer adds 1024 in front for headers.
    struct {
        int write, capacity, buffer;
    } cases[] = {{4096, 4096, 5120}, {4097, 8192, 9216}, {10000, 10000, 11024}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.write);
        // A new message per row, since a region grown by one row would hide the growth of the
        // next.
        ASSERT_TRUE(klTzMsgDelete(&msg, &st));
        msg = klTzMsgCreate(0, -1, "GROW", &st);
        std::string d(c.write, 'd');
        d[0] = 'a';
        d.back() = 'z';
        ASSERT_TRUE(write(d));
        EXPECT_EQ(rec()->dataCapacity, c.capacity);
        EXPECT_EQ(rec()->bufferSize, c.buffer);
        EXPECT_EQ(rec()->data - rec()->buffer, 1024);
        EXPECT_EQ(readAll(), d);
    }
}

TEST_F(MsgData, GapBeforeAWriteIsZeroed) {
    for (int offset : {100, 7000}) { // inside the region, and past it (growth)
        SCOPED_TRACE(offset);
        ASSERT_TRUE(klTzMsgReset(msg, 0, &st));
        memset(rec()->data, 0xEE, rec()->dataCapacity); // what an earlier message left
        ASSERT_TRUE(write("abc"));
        // Moves the offset past the 3 bytes written. For 100 the zeros cover bytes 3 to 99 and the
        // message is 101 long; 7000 lies beyond the 4096 of the region, so growth has to clear the
        // gap too.
        setInt(KLMSG_INT_DATA_OFFSET, offset);
        ASSERT_TRUE(write("z"));
        std::string expect = "abc" + std::string(offset - 3, '\0') + "z";
        EXPECT_EQ(assemble(0), expect);
    }
}

TEST_F(MsgData, DataLengthBeyondTheRegion) {
    ASSERT_TRUE(write("abc"));
    ASSERT_TRUE(setInt(KLMSG_INT_MSG_DATA_LEN, 9000));
    char b[16];
    int n = 0;
    setInt(KLMSG_INT_DATA_OFFSET, 4090);
    EXPECT_TRUE(klTzMsgReadBytes(msg, 16, &n, b, &st));
    EXPECT_EQ(n, 6); // reads stop at the end of the region
    // The property asks for 9000 bytes and the region has 4096: unlike a read, the assembly
    // delivers the full length and fills the rest with zeros.
    std::string m = assemble(0);
    ASSERT_EQ(m.size(), 9000u);
    EXPECT_EQ(m.substr(4096), std::string(9000 - 4096, '\0'));
}

TEST_F(MsgData, AssemblyWithCallersHeader) {
    ASSERT_TRUE(write(std::string(50, 'd')));
    unsigned char* buffer = rec()->buffer;
    std::string h300(300, 'h');
    EXPECT_EQ(assemble(0, h300), h300 + std::string(50, 'd'));
    // 300 bytes fit into the 1024 ahead of the data, so they are placed directly before it and the
    // buffer stays.
    EXPECT_EQ(rec()->buffer, buffer);
    EXPECT_EQ(getInt(KLMSG_INT_MSG_LEN), 350);
    void* p = nullptr;
    klTzMsgGetBuffAddress(msg, 0, 0, nullptr, 300, h300.data(), &p, &st);
    EXPECT_EQ(static_cast<unsigned char*>(p), rec()->data - 300);

    std::string h2000(2000, 'H');
    EXPECT_EQ(assemble(0, h2000), h2000 + std::string(50, 'd'));
    // 2000 do not fit: a buffer of exactly 2000 + 50 bytes is built, and the data pointer moves
    // into it.
    EXPECT_EQ(rec()->bufferSize, 2050);
    EXPECT_EQ(rec()->buffer + 2000, rec()->data);

    // a later plain assembly drops the headers again
    EXPECT_EQ(assemble(0), std::string(50, 'd'));
    EXPECT_EQ(rec()->headerLen, 0);
}

TEST_F(MsgData, AssemblyOptionsAndElements) {
    ASSERT_TRUE(write("data"));
    EXPECT_EQ(assemble(1), "data"); // no elements: nothing built
    // Options 1 and 2 ask for an RFH and an RFH2 header; 3 would be both and is refused.
    EXPECT_EQ(assemble(3), "<failed>");
    EXPECT_EQ(st.code, KL_ERR_INVALID_OPTION);
    void* p = nullptr;
    EXPECT_FALSE(klTzMsgGetBuffAddress(msg, 0, 4, nullptr, 0, nullptr, &p, &st));
    EXPECT_EQ(st.code, KL_ERR_NULL_POINTER);
    EXPECT_FALSE(klTzMsgGetBuffAddress(msg, 0, 0, nullptr, 4, nullptr, &p, &st));
    EXPECT_EQ(st.code, KL_ERR_NULL_POINTER);

    addElement("a", "1");
    // Once the message has elements, a plain assembly is refused rather than delivering the data
    // without them.
    EXPECT_EQ(assemble(0), "<failed>");
    EXPECT_EQ(st.code, KL_ERR_INVALID_OPTION);
    ASSERT_TRUE(setStr(KLMSG_STR_FORMAT, "HVHRF   "));
    EXPECT_EQ(assemble(1), "<failed>");
    // The format says that the data already starts with an RFH, so a second one is refused; an
    // RFH2 in front of it is allowed.
    EXPECT_EQ(st.code, KL_ERR_RFH_ALREADY_EXISTS);
    std::string m = assemble(2);
    ASSERT_EQ(m.substr(0, 4), "RFH ");
    EXPECT_EQ(std::string(m.data() + 20, 8), "HVHRF   "); // format names the data
    EXPECT_EQ(getI32(m, 16), 1208);                       // CCSID 0: the session's
    EXPECT_EQ(m.substr(getI32(m, 8)), "data");
    EXPECT_EQ(getStr(KLMSG_STR_FORMAT), "HVHRF   ");
}

// The two byte examples, put together by the assembly from the message's own elements and
// properties (single-byte application code page), with the data behind them.
TEST_F(MsgData, ByteExamplesThroughAssembly) {
    open(819);
    addElement("HVPSTopic", "news/local");
    addElement("HVPSCommand", "Publish");
    addElement("color", "dark red");
    ASSERT_TRUE(write("data"));
    std::string nv = "HVPSCommand Publish HVPSTopic news/local color \"dark red\" ";
    EXPECT_EQ(assemble(1), rfh(nv + std::string(6, ' '), 0x222, 819) + "data");
    EXPECT_EQ(getInt(KLMSG_INT_MSG_LEN), 96 + 4);
    EXPECT_EQ(elements().size(), 2u); // the command element went into the header

    ASSERT_TRUE(klTzMsgReset(msg, 0, &st));
    addElement("HVPSCommand", "Publish");
    ASSERT_TRUE(write("data"));
    std::string m = assemble(2);
    EXPECT_EQ(m,
              rfh2({u"<psc><Command dt=\"string\">Publish</Command></psc> "}, 0x222, 819) + "data");
    EXPECT_EQ(getI32(m, 8), 140);
}

TEST_F(MsgData, AssemblyAppendsData) {
    void* p = nullptr;
    // 5 bytes are appended to the data and 3 are put in front as a header. The next call drops
    // that header but keeps hello, since appended bytes become part of the data.
    ASSERT_TRUE(klTzMsgGetBuffAddress(msg, 0, 5, "hello", 3, "HDR", &p, &st));
    EXPECT_EQ(std::string(static_cast<char*>(p), rec()->msgLen), "HDRhello");
    ASSERT_TRUE(klTzMsgGetBuffAddress(msg, 0, 6, " world", 0, nullptr, &p, &st));
    EXPECT_EQ(std::string(static_cast<char*>(p), rec()->msgLen), "hello world");
}

TEST_F(MsgData, Prepends) {
    ASSERT_TRUE(write("data"));
    assemble(0);
    // Option 4 puts the bytes ahead of the headers already there instead of replacing them, so the
    // latest comes first.
    EXPECT_EQ(assemble(4, std::string(100, '1')), std::string(100, '1') + "data");
    EXPECT_EQ(assemble(4, std::string(100, '2')),
              std::string(100, '2') + std::string(100, '1') + "data");
    EXPECT_EQ(getInt(KLMSG_INT_MSG_LEN), 204);
    // a prepend that does not fit builds a buffer of exactly headers and data
    std::string big(900, '3');
    // 200 of the 1024 bytes are taken, which leaves 824 for 900; the new buffer holds 900 + 200 +
    // 4 = 1104.
    EXPECT_EQ(assemble(4, big), big + std::string(100, '2') + std::string(100, '1') + "data");
    EXPECT_EQ(rec()->bufferSize, 1104);
}

TEST_F(MsgData, PrependAfterTheDataGrew) {
    struct {
        // 300 stays within the space ahead of the data and 2000 forces a separate buffer; in both
        // cases growth has to carry the headers along, or the prepend would lose them.
        int hdr;
    } cases[] = {{300}, {2000}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.hdr);
        ASSERT_TRUE(klTzMsgReset(msg, 0, &st));
        ASSERT_TRUE(write(std::string(50, 'd')));
        std::string h(c.hdr, 'h');
        ASSERT_EQ(assemble(0, h).size(), (size_t)c.hdr + 50);
        std::string more(20000, 'm');
        ASSERT_TRUE(write(more)); // grows the data region
        EXPECT_GT(rec()->dataCapacity, 20000);
        EXPECT_EQ(readAll(), std::string(50, 'd') + more);
        EXPECT_EQ(assemble(4, "PPPP"), "PPPP" + h + std::string(50, 'd') + more);
    }
}

TEST_F(MsgData, ReceiveBuffer) {
    // Order matters, as each row starts from the buffer the row before left. A request for 0 gives
    // up the 20000-byte buffer for a new one of 5120, but a request for 100 keeps the 10240-byte
    // one.
    struct {
        int size, bufferSize;
        bool sameBuffer;
    } cases[] = {{0, 5120, true},     {20000, 20000, false}, {0, 5120, false},
                 {9000, 9000, false}, {10240, 10240, false}, {100, 10240, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.size);
        unsigned char* before = rec()->buffer;
        void* p = nullptr;
        int size = 0;
        ASSERT_TRUE(klTzMsgAllocateMem(msg, c.size, &size, &p, &st));
        EXPECT_EQ(size, c.bufferSize);
        if (c.sameBuffer) {
            EXPECT_EQ(p, before);
        }
        // The message length is the size asked for, even when the buffer is larger. The data
        // pointer is null until klTzMsgUpdated has run, which is why the write below fails.
        EXPECT_EQ(getInt(KLMSG_INT_MSG_LEN), c.size);
        EXPECT_EQ(rec()->data, nullptr);
        EXPECT_EQ(std::string(static_cast<char*>(p), size), std::string(size, '\0'));
        // Dirties the buffer, so that the next row's check for zeros means something when it is
        // reused.
        memset(p, 0x77, size);
    }
    EXPECT_FALSE(write("x"));
    EXPECT_EQ(st.code, KL_ERR_NULL_POINTER);
}

TEST_F(MsgData, UpdatedPlainAndCallersBytes) {
    ASSERT_TRUE(receive("plain data", "HVSTR   "));
    EXPECT_EQ(readAll(), "plain data");
    EXPECT_EQ(rec()->headerLen, 0);

    std::string h = rfh2({u"<usr><a>1</a></usr> "}, 0x222, 1208) + "tail";
    setStr(KLMSG_STR_FORMAT, "HVHRF2  ");
    // With bytes from the caller, the elements are taken from them but none of the bytes become
    // message data: tail is not kept and the length is 0.
    ASSERT_TRUE(klTzMsgUpdated(msg, (int)h.size(), &h[0], &st));
    EXPECT_EQ(rec()->msgDataLen, 0);
    EXPECT_EQ(rec()->data, rec()->buffer);
    EXPECT_EQ(elements().size(), 1u);
}

TEST_F(MsgData, UpdatedDecodesAChain) {
    std::string folder = u8"<usr><k>v</k></usr>";
    std::u16string f = U(folder) + u" ";
    // RFH2 -> RFH -> data; pad the RFH2 to 200 bytes with a second folder
    std::string first = rfh2({f}, 0x222, 1208, "HVHRF   ");
    // The first form is 36 + 4 + 40 = 80 bytes. 116 remain after the new length field, which is 58
    // units, and 18 of them are tags, so 40 times x fills up to 200.
    std::u16string pad =
        u"<usr><p>" + std::u16string((200 - first.size() - 4) / 2 - 18, u'x') + u"</p></usr>";
    first = rfh2({f, pad}, 0x222, 1208, "HVHRF   ");
    ASSERT_EQ(first.size(), 200u);
    std::string second = rfh("c d ", 0x111, 819, "HVSTR   ");
    ASSERT_TRUE(receive(first + second + std::string(50, 'D'), "HVHRF2  "));
    EXPECT_EQ(rec()->headerLen, 236);
    EXPECT_EQ(rec()->msgDataLen, 50);
    EXPECT_EQ(rec()->data - rec()->buffer, 236);
    EXPECT_EQ(readAll(), std::string(50, 'D'));
    auto e = elements();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0], std::make_pair(std::string("k"), std::string("v")));
    EXPECT_EQ(e[2], std::make_pair(std::string("c"), std::string("d")));
    // the decoded list takes further additions and removals like any other
    addElement("z", "9");
    ASSERT_TRUE(klTzMsgDeleteElement(msg, 1, &st));
    e = elements();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1].first, "c");
    EXPECT_EQ(e[2], std::make_pair(std::string("z"), std::string("9")));
    // Format, CCSID and encoding now come from the last header in the chain, the one that
    // describes the data.
    EXPECT_EQ(getStr(KLMSG_STR_FORMAT), "HVSTR   ");
    EXPECT_EQ(getInt(KLMSG_INT_CCSID), 819);
    EXPECT_EQ(getInt(KLMSG_INT_INT_ENCODING), 0);
}

TEST_F(MsgData, BigEndianIntegersLeaveTheHeaders) {
    std::string m = rfh("a 1 ") + "data";
    // With 0 the header's integers are read as big-endian and make no sense. The call still
    // returns true, since the level of the code is below failed, and the bytes stay as data.
    setInt(KLMSG_INT_INT_ENCODING, 0);
    EXPECT_TRUE(receive(m, "HVHRF   "));
    EXPECT_EQ(st.code, KL_ERR_HEADER_INVALID);
    EXPECT_EQ(readAll(), m);
    EXPECT_EQ(elements().size(), 0u);
}

TEST_F(MsgData, MalformedHeadersStayData) {
    for (const Bad& c : badHeaders()) {
        SCOPED_TRACE(c.label);
        std::string m = c.available < 0 ? c.bytes : c.bytes.substr(0, c.available);
        bool ok = receive(m, c.rfh2 ? "HVHRF2  " : "HVHRF   ", 819);
        EXPECT_EQ(st.code, c.rc);
        EXPECT_EQ(ok, KL_ERR_LEVEL(c.rc) < KL_LEVEL_FAILED);
        EXPECT_EQ(rec()->headerLen, 0);
        EXPECT_EQ(rec()->data, rec()->buffer);
        EXPECT_EQ(readAll(), m);
        // The rows share one message, so this also shows that a receive starts with an empty list.
        EXPECT_EQ(elements().size(), c.keptElements);
        EXPECT_EQ(getStr(KLMSG_STR_FORMAT), c.rfh2 ? "HVHRF2  " : "HVHRF   ");
    }
    // a good header whose follower is bad: its elements stay, all bytes are data
    std::string m = rfh2({u"<usr><a>1</a></usr> "}, 0x222, 819, "HVHRF   ") + rfh("a 1 b");
    receive(m, "HVHRF2  ", 819);
    EXPECT_EQ(st.code, KL_ERR_PAIR_STRING_ERR);
    EXPECT_EQ(readAll(), m);
    // One from the RFH2 and one from the pair ahead of the lone b.
    EXPECT_EQ(elements().size(), 2u);
}

TEST_F(MsgData, ReceivedLengthBeyondTheBuffer) {
    std::string h = rfh2({u"<usr><a>1</a></usr> "}, 0x222, 819);
    ASSERT_TRUE(receive(h + "xy", "HVHRF2  "));
    ASSERT_TRUE(receive(h, "HVHRF2  "));
    ASSERT_TRUE(setInt(KLMSG_INT_MSG_LEN, 999999));
    // The previous decode changed the format to that of the data, so it is set again to have the
    // header decoded.
    setStr(KLMSG_STR_FORMAT, "HVHRF2  ");
    EXPECT_TRUE(klTzMsgUpdated(msg, 0, nullptr, &st));
    EXPECT_EQ(elements().size(), 1u);
    // The claimed 999999 is cut to the buffer: with 5120 bytes and a header of 80, 5040 are data.
    EXPECT_EQ(readAll().size(), (size_t)(rec()->bufferSize - h.size()));
}

struct PutGet {
    const char* label;
    // 1 for RFH, 2 for RFH2; an empty `out` means the elements return exactly as in `in`.
    int options;
    std::vector<std::pair<std::string, std::string>> in, out;
};

TEST_F(MsgData, PutThenGetRoundTrip) {
    const std::vector<PutGet> cases = {
        {"rfh",
         1,
         {{"HVPSTopic", "a/b"}, {"HVPSCommand", "Publish"}, {"color", "dark red"}},
         {{"HVPSCommand", "Publish"}, {"HVPSTopic", "a/b"}, {"color", "dark red"}}},
        {"rfh non-ascii",
         1,
         {{"stadt", "Zürich"}, {"jp", "日本語 テキスト"}, {"q", "say \"hi\""}},
         {}},
        {"rfh2",
         2,
         {{"color", "dark & red"}, {"mcd.Msd", "xml"}, {"HVPSRegOpts", "Local"}},
         {{"HVPSRegOpts", "Local"}, {"mcd.Msd", "xml"}, {"color", "dark & red"}}},
        {"rfh2 non-ascii and escapes", 2, {{"größe<1>", "日本 & <x>"}, {"e", "'\"'"}}, {}},
    };
    for (const PutGet& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(klTzMsgReset(msg, 0, &st));
        for (auto& e : c.in) addElement(e.first, e.second);
        ASSERT_TRUE(write("payload"));
        std::string sent = assemble(c.options);
        ASSERT_NE(sent, "<failed>") << std::hex << st.code;
        // Clears elements and data, so what is found afterwards can come from the sent bytes
        // alone.
        ASSERT_TRUE(klTzMsgReset(msg, 0, &st));
        ASSERT_TRUE(receive(sent, c.options == 1 ? "HVHRF   " : "HVHRF2  "));
        EXPECT_EQ(readAll(), "payload");
        EXPECT_EQ(elements(), c.out.empty() ? c.in : c.out);
        // The format travelled inside the header and is restored from there, replacing the one set
        // for the receive.
        EXPECT_EQ(getStr(KLMSG_STR_FORMAT), "HVSTR   ");
    }
}

} // namespace
