// Texts and code pages end to end on the stand-in: element values through RFH and RFH2
// headers arrive whole or are refused with their reason, headers that cannot be read leave
// their warning with the receive message, a conversion asked for and not made warns, and
// report options the stand-in does not carry out are refused.
#include <cstring>
#include <string>
#include <vector>

#include "api2_fixture.h"

using namespace apitest;

namespace {

class ApiTexts : public Api2Test {
  protected:
    // Reports would go beside the trace: the test shows there are none.
    bool traced() const override { return true; }

    static KLELEM block() {
        KLELEM e;
        memset(&e, 0, sizeof e);
        memcpy(e.strucId, KLELEM_STRUC_ID, 8);
        e.version = KLELEM_VERSION_1;
        return e;
    }
    // Adds name = value (lengths as given, type "string").
    int add(KLHMSG m, const std::string& name, const std::string& value) {
        KLELEM e = block();
        e.nameLength = (int32_t)name.size();
        e.pName = const_cast<char*>(name.data());
        e.valueLength = (int32_t)value.size();
        e.pValue = const_cast<char*>(value.data());
        return klMsgAddElement(m, &e, 0, &c.cc, &c.rr);
    }
    // The value of the first element of that name, "<none>" without one.
    std::string value(KLHMSG m, const std::string& name) {
        KLELEM e = block();
        char n[512], v[512], t[64];
        e.nameBuffLen = sizeof n;
        e.pName = n;
        e.valueBuffLen = sizeof v;
        e.pValue = v;
        e.typeBuffLen = sizeof t;
        e.pType = t;
        Codes k;
        if (!klMsgGetNamedElement(m, 0, (KLLONG)name.size(), name.data(), &e, &k.cc, &k.rr))
            return "<none>";
        return std::string(v, e.valueLength);
    }
    KLLONG count(KLHMSG m) {
        KLLONG n = -1;
        klMsgGetElementCount(m, &n, nullptr, nullptr);
        return n;
    }
    Codes lastError(KLHMSG m) {
        Codes k;
        KLLONG sec = -1;
        klMsgGetLastError(m, 0, nullptr, nullptr, &sec, &k.cc, &k.rr);
        return k;
    }
    // A receive into the message alone (no buffer).
    int receiveInto(KLHSRV rcv, KLHMSG in, KLHPOL pol = 0) {
        return klRcvReceive(rcv, pol ? pol : wait, 0, 0, nullptr, nullptr, in, 0, &c.cc, &c.rr);
    }
    bool reportWritten() {
        char name[32];
        snprintf(name, sizeof name, "/KLT%05d.PRB", (int)getpid());
        return access((dir + name).c_str(), F_OK) == 0;
    }
};

// Each value once through an RFH header and once through an RFH2 header, with an element
// behind it: sent and received whole, or the send refused before anything is put. Bytes that
// are not UTF-8 are taken as U+FFFD. A receive sets the element CCSID back to the session's
// default, the queue manager's 819.
TEST_F(ApiTexts, ElementValuesThroughRfhAndRfh2) {
    const Codes ok = C(0, 0);
    struct Case {
        const char* label;
        std::string name, value;
        Codes rfh, rfh2;
        std::string read = ""; // "": the value
    } cases[] = {
        {"leading NUL", "n", std::string("\0ab", 3), C(2, 46), ok},
        {"inner NUL", "n", std::string("a\0b", 3), C(2, 46), ok},
        {"NUL in the name", std::string("n\0m", 3), "v", C(2, 45), ok},
        {"a lone quote", "n", "\"", ok, ok},
        {"quoted already", "n", "\"a b\"", ok, ok},
        {"quotes and blanks", "n", "say \"hi\" \"", ok, ok},
        {"ampersand", "n", "&", ok, ok},
        {"entity text", "n", "&lt;&amp;", ok, ok},
        {"tags", "n", "<x>y</x>", ok, ok},
        {"blank name", "a b", "\"q\"", ok, ok},
        {"euro, which 819 lacks", "n", "\xe2\x82\xac 5", C(2, 46), ok},
        {"e acute", "n", "caf\xc3\xa9", ok, ok},
        {"not UTF-8 (U+FFFD, which 819 lacks)", "n", "a\xff", C(2, 46), ok, "a\xef\xbf\xbd"},
    };
    KLHSRV rfh = sender("SP.BRK1"), rfh2 = sender("SP.BRK2");
    KLHSRV rcv = receiver("SP.BRK1");
    KLHMSG out = message("OUT"), in = message("IN");
    for (const Case& k : cases) {
        for (int two = 0; two < 2; two++) {
            SCOPED_TRACE(std::string(k.label) + (two ? " RFH2" : " RFH"));
            ASSERT_EQ(1, klMsgReset(out, 0, &c.cc, &c.rr));
            // texts in UTF-8; the queue manager's code page, the RFH header's, is 819
            ASSERT_EQ(1, klMsgSetElementCCSID(out, 1208, &c.cc, &c.rr));
            ASSERT_EQ(1, add(out, k.name, k.value)) << c;
            ASSERT_EQ(1, add(out, "after", "tail")) << c;
            Codes want = two ? k.rfh2 : k.rfh;
            send(two ? rfh2 : rfh, "data", out);
            EXPECT_EQ(want, c);
            if (want.cc == 2) {
                EXPECT_EQ(0, depth("Q.API.BROKER"));
                continue;
            }
            ASSERT_EQ(1, receiveInto(rcv, in)) << c;
            EXPECT_EQ(ok, c);
            EXPECT_EQ(ok, lastError(in));
            KLLONG ccsid = -1;
            klMsgGetElementCCSID(in, &ccsid, nullptr, nullptr);
            EXPECT_EQ(819, ccsid);
            ASSERT_EQ(1, klMsgSetElementCCSID(in, 1208, &c.cc, &c.rr));
            EXPECT_EQ(2, count(in));
            EXPECT_EQ(k.read.empty() ? k.value : k.read, value(in, k.name));
            EXPECT_EQ("tail", value(in, "after"));
            EXPECT_EQ("data", msgData(in));
        }
    }
    EXPECT_FALSE(reportWritten());
}

// UTF-16 texts (element CCSID 1200, big-endian here) are whole code units: an odd length is
// refused on the add with the string's reason, without a report; even ones travel. An empty
// value is refused too.
TEST_F(ApiTexts, OddLengthUtf16IsRefusedOnTheAdd) {
    KLHMSG out = message("OUT"), in = message("IN");
    EXPECT_EQ(0, add(out, "n", ""));
    EXPECT_EQ(C(2, 46), c);
    ASSERT_EQ(1, klMsgSetElementCCSID(out, 1200, &c.cc, &c.rr)) << c;
    const std::string name("\0n", 2), even("\0a\0b", 4), odd("\0a\0", 3);
    EXPECT_EQ(0, add(out, name, odd));
    EXPECT_EQ(C(2, 46), c);
    EXPECT_EQ(0, add(out, odd, even));
    EXPECT_EQ(C(2, 45), c);
    EXPECT_EQ(0, count(out));
    KLHSRV rcv = receiver("SP.BRK2");
    for (const char* point : {"SP.BRK1", "SP.BRK2"}) {
        SCOPED_TRACE(point);
        ASSERT_EQ(1, klMsgReset(out, 0, &c.cc, &c.rr));
        ASSERT_EQ(1, klMsgSetElementCCSID(out, 1200, &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, add(out, name, even)) << c;
        ASSERT_EQ(1, send(sender(point), "x", out)) << c;
        ASSERT_EQ(1, receiveInto(rcv, in)) << c;
        ASSERT_EQ(1, klMsgSetElementCCSID(in, 1200, &c.cc, &c.rr));
        EXPECT_EQ(even, value(in, name));
    }
    EXPECT_FALSE(reportWritten());
}

// Headers the library cannot read: the receive answers 0/0 and takes the message, the
// warning is the receive message's last error, and its data are the bytes as they came.
TEST_F(ApiTexts, HeaderFaultsStayWithTheReceiveMessage) {
    // An RFH2 with one usr folder holding a = b, its name/value CCSID given.
    auto rfh2 = [](int32_t nameValueCcsid) {
        std::u16string folder = u"<usr><a>b</a></usr> ";
        std::string h(36 + 4 + folder.size() * 2, '\0');
        auto put = [&h](size_t at, int32_t v) { memcpy(&h[at], &v, 4); };
        memcpy(&h[0], "RFH ", 4);
        put(4, 2);
        put(8, (int32_t)h.size());
        put(12, 0x222);
        put(16, 1208);
        memcpy(&h[20], "HVSTR   ", 8);
        put(32, nameValueCcsid);
        put(36, (int32_t)folder.size() * 2);
        memcpy(&h[40], folder.data(), folder.size() * 2);
        return h;
    };
    struct Case {
        const char* label;
        int32_t nameValueCcsid;
        KLLONG encoding;
        Codes message;
        KLLONG elements;
    } cases[] = {
        {"readable", 1200, KLENC_REVERSED, C(0, 0), 1},
        {"name/value CCSID without a converter", 12345, KLENC_REVERSED, C(2, 139), 0},
        {"big-endian integers", 1200, KLENC_NORMAL, C(1, 62), 0},
    };
    KLHSRV snd = sender("SP.Q1"), rcv = receiver("SP.Q1");
    KLHMSG out = message("OUT"), in = message("IN");
    // no conversion asked: big-endian data would warn (115) as not converted
    KLHPOL pol = policy("POL.WAIT");
    ASSERT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_CONVERT, 0, &c.cc, &c.rr)) << c;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        std::string bytes = rfh2(k.nameValueCcsid) + "text";
        ASSERT_EQ(1, klMsgReset(out, 0, &c.cc, &c.rr));
        ASSERT_EQ(1, klMsgSetFormat(out, 8, "HVHRF2  ", &c.cc, &c.rr));
        ASSERT_EQ(1, klMsgSetEncoding(out, k.encoding, &c.cc, &c.rr));
        ASSERT_EQ(1, send(snd, bytes, out)) << c;
        ASSERT_EQ(1, receiveInto(rcv, in, pol)) << c;
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ(0, depth("Q.API.1"));
        EXPECT_EQ(k.message, lastError(in));
        EXPECT_EQ(k.elements, count(in));
        EXPECT_EQ(k.elements ? "text" : bytes, msgData(in));
    }
    EXPECT_FALSE(reportWritten());
}

// A receive into the caller's buffer gives the message as it came, headers first, and leaves
// the receive message without data; one without a buffer gives the receive message the data
// alone. A buffer shorter than the header, truncation accepted, holds part of the header,
// which the receive message then cannot read (1/61 as its last error).
TEST_F(ApiTexts, CallersBufferTakesTheHeadersFirst) {
    KLHSRV snd = sender("SP.BRK2"), rcv = receiver("SP.BRK2");
    KLHMSG out = message("OUT"), in = message("IN");
    KLHPOL trunc = policy("POL.TRUNC");
    const struct {
        KLLONG buffLen; // 0: none
        Codes want;
        const char* starts;
        const char* data; // the receive message's
        Codes message;
        const char* element;
    } cases[] = {{4096, C(0, 0), "RFH ", "", C(0, 0), "v"},
                 {16, C(1, 71), "RFH ", "", C(1, 61), "<none>"},
                 {0, C(0, 0), "", "text", C(0, 0), "v"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.buffLen);
        ASSERT_EQ(1, klMsgReset(out, 0, &c.cc, &c.rr));
        ASSERT_EQ(1, add(out, "n", "v")) << c;
        ASSERT_EQ(1, send(snd, "text", out)) << c;
        std::string buf(k.buffLen, '\0');
        KLLONG len = -1;
        klRcvReceive(rcv, trunc, 0, k.buffLen, k.buffLen ? &len : nullptr,
                     k.buffLen ? (unsigned char*)&buf[0] : nullptr, in, 0, &c.cc, &c.rr);
        EXPECT_EQ(k.want, c);
        EXPECT_EQ(k.starts, buf.substr(0, strlen(k.starts)));
        if (k.buffLen) {
            EXPECT_GT(len, 40); // the header's length and the data's
            if (len <= k.buffLen) {
                EXPECT_EQ("text", buf.substr(len - 4, 4));
            }
        }
        EXPECT_EQ(k.data, msgData(in));
        EXPECT_EQ(k.message, lastError(in));
        EXPECT_EQ(k.element, value(in, "n"));
        EXPECT_EQ(0, depth("Q.API.BROKER"));
    }
}

// Bytes received with a conversion asked for: the stand-in converts nothing, and says so
// (1/115) when the message's CCSID or encoding is not the one asked for; the data come as
// they are. The queue manager's CCSID is 819.
TEST_F(ApiTexts, ConversionAskedForAndNotMadeWarns) {
    const std::string bytes("caf\xe9", 4);
    struct Case {
        const char* label;
        KLLONG ccsid, encoding;
        KLLONG selectionCcsid; // -1: no selection message
        KLLONG convert;
        Codes want;
    } cases[] = {
        {"the queue manager's CCSID", 819, KLENC_REVERSED, -1, 1, C(0, 0)},
        {"CCSID 0", 0, KLENC_REVERSED, -1, 1, C(0, 0)},
        {"another CCSID", 1208, KLENC_REVERSED, -1, 1, C(1, 115)},
        {"another encoding", 819, KLENC_NORMAL, -1, 1, C(1, 115)},
        {"selection asks for its own", 1208, KLENC_REVERSED, 1208, 1, C(0, 0)},
        {"selection asks for 12345", 819, KLENC_REVERSED, 12345, 1, C(1, 115)},
        {"no conversion asked", 1208, KLENC_NORMAL, -1, 0, C(0, 0)},
    };
    KLHSRV snd = sender("SP.Q1"), rcv = receiver("SP.Q1");
    KLHMSG out = message("OUT"), sel = message("SEL"), in = message("IN");
    KLHPOL pol = policy("POL.WAIT");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ASSERT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_CONVERT, k.convert, &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, klMsgReset(out, 0, &c.cc, &c.rr));
        ASSERT_EQ(1, klMsgSetCCSID(out, k.ccsid, &c.cc, &c.rr));
        ASSERT_EQ(1, klMsgSetEncoding(out, k.encoding, &c.cc, &c.rr));
        ASSERT_EQ(1, send(snd, bytes, out)) << c;
        if (k.selectionCcsid >= 0) {
            ASSERT_EQ(1, klMsgSetCCSID(sel, k.selectionCcsid, &c.cc, &c.rr));
        }
        EXPECT_EQ(bytes, receive(rcv, pol, k.selectionCcsid >= 0 ? sel : 0, 0, in));
        EXPECT_EQ(k.want, c);
        EXPECT_EQ(0, depth("Q.API.1"));
        KLLONG ccsid = -1;
        klMsgGetCCSID(in, &ccsid, nullptr, nullptr);
        EXPECT_EQ(k.ccsid, ccsid);
    }
}

// Report options ask for reports that the stand-in never makes: every send that asks for one
// is refused with its "not supported" reason and puts nothing, in a unit of work or not. The
// exception action alone asks for no report, and a send that allows segmentation puts its
// message whole.
TEST_F(ApiTexts, ReportOptionsAreRefused) {
    const KLLONG types[] = {KLPOL_INT_RO_EXCEPTION, KLPOL_INT_RO_EXPIRY, KLPOL_INT_RO_COA,
                            KLPOL_INT_RO_COD};
    KLHSRV snd = sender("SP.Q1"), rcv = receiver("SP.Q1");
    KLHPOL pol = policy("POL.WAIT");
    for (KLLONG type : types) {
        for (KLLONG data : {1, 2, 3}) {
            for (KLLONG syncpoint : {0, 1}) {
                SCOPED_TRACE(std::to_string(type) + " data " + std::to_string(data) +
                             " syncpoint " + std::to_string(syncpoint));
                for (KLLONG t : types) klxPolSetIntProp(pol, t, t == type, nullptr, nullptr);
                klxPolSetIntProp(pol, KLPOL_INT_REPORT_DATA, data, nullptr, nullptr);
                klxPolSetIntProp(pol, KLPOL_INT_SYNCPOINT, syncpoint, nullptr, nullptr);
                EXPECT_EQ(0, klSndSend(snd, pol, 0, 0, 2, (unsigned char*)"hi", 0, &c.cc, &c.rr));
                EXPECT_EQ(C(2, 49), c);
                KLLONG sec = -1;
                klSndGetLastError(snd, 0, nullptr, nullptr, &sec, nullptr, nullptr);
                EXPECT_EQ(2046, sec);
                EXPECT_EQ(0, depth("Q.API.1"));
            }
        }
    }
    for (KLLONG t : types) klxPolSetIntProp(pol, t, 0, nullptr, nullptr);
    klxPolSetIntProp(pol, KLPOL_INT_SYNCPOINT, 0, nullptr, nullptr);
    ASSERT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_RO_DISCARD, 1, &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klSndSend(snd, pol, 0, 0, 2, (unsigned char*)"hi", 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ("hi", receive(rcv));
    ASSERT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_SEGMENT, 1, &c.cc, &c.rr)) << c;
    EXPECT_EQ(1, klSndSend(snd, pol, 0, 0, 10, (unsigned char*)"ten bytes!", 0, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ("ten bytes!", receive(rcv));
}

} // namespace
