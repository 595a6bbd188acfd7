/*
 * Tests two kinds of translation: converters between a code page and UTF-16, and the table-driven
 * translation of format names. The converter tests start the common services in SetUp, then open a
 * converter, run strings through it and close it, often reusing one to show that no state survives
 * from string to string. Some failures are also looked up in the reports written to the scratch
 * directory. The format-name tests use no fixture and start nothing.
 */
#include <string>
#include <vector>

#include "common2_fixture.h"
#include "klconv.h"

namespace {

class Converters : public CommonTest {
  protected:
    void SetUp() override {
        CommonTest::SetUp();
        Start();
    }
    // Converts a whole byte string through a converter; fails the test on error.
    std::string Run(KLCONVRT* c, const std::string& in, int32_t room = 1024) {
        std::string out(room, '\0');
        // Neither start value is a valid result here, so the checks below show that the call wrote
        // both outputs.
        int32_t zeroed = 9, outLen = -1;
        KLERRCODE st;
        EXPECT_EQ(
            1, klConvert(c, in.data(), (int32_t)in.size(), &zeroed, &out[0], room, &outLen, &st));
        EXPECT_EQ(KL_ERR_OK, st.code);
        EXPECT_EQ(0, zeroed);
        // If the call left -1 in place, the result is an empty string; passing -1 to resize would
        // ask for an enormous size.
        out.resize(outLen < 0 ? 0 : outLen);
        return out;
    }
    // The caller owns the converter and must close it. A failed open is recorded but null is still
    // returned, so callers assert before using it.
    KLCONVRT* Open(int32_t from, int32_t to) {
        KLERRCODE st;
        KLCONVRT* c = klOpenConverter(from, to, &st);
        EXPECT_NE(nullptr, c) << from << "->" << to;
        EXPECT_EQ(KL_ERR_OK, st.code);
        EXPECT_EQ(KL_COMP_LIBRARY, st.component);
        return c;
    }
    void Close(KLCONVRT* c) {
        KLERRCODE st;
        EXPECT_EQ(1, klCloseConverter(c, &st));
    }
};

// Copies the code units in this machine's byte order, two bytes each. The tests therefore expect
// native order from 1200, 13488 and 17584 alike.
std::string Bytes(const std::u16string& s) {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

TEST_F(Converters, DirectionFollowsTheUtf16Side) {
    // When both sides are UTF-16, as in 1200 to 1200, the source decides and the direction is
    // FROM_UTF16.
    struct Case {
        int32_t from, to, direction;
    } cases[] = {
        {1200, 1200, KLCONV_FROM_UTF16},  {1200, 819, KLCONV_FROM_UTF16},
        {13488, 1208, KLCONV_FROM_UTF16}, {17584, 500, KLCONV_FROM_UTF16},
        {819, 13488, KLCONV_TO_UTF16},    {1208, 1200, KLCONV_TO_UTF16},
        {930, 17584, KLCONV_TO_UTF16},
    };
    for (const Case& c : cases) {
        KLCONVRT* cv = Open(c.from, c.to);
        ASSERT_NE(nullptr, cv);
        EXPECT_EQ(c.direction, cv->direction) << c.from << "->" << c.to;
        Close(cv);
    }
}

TEST_F(Converters, Latin1ThereAndBack) {
    // The literal is split before the "e" because a hex escape takes every hex digit that follows:
    // "\xdfe" would be read as one oversized character.
    const std::string latin1 =
        "Gr\xfc\xdf"
        "e \xe0 la carte";
    const std::u16string utf16 = u"Grüße à la carte";
    KLCONVRT* in = Open(819, 1200);
    KLCONVRT* out = Open(1200, 819);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(Bytes(utf16), Run(in, latin1));
    EXPECT_EQ(latin1, Run(out, Bytes(utf16)));
    Close(in);
    Close(out);
}

TEST_F(Converters, Utf8WithNonAsciiText) {
    // The text needs UTF-8 sequences of one to four bytes, and its last character is a surrogate
    // pair in UTF-16, so one character spans two code units.
    const std::u16string utf16 = u"Grüße 日本 € \U0001F600";
    const std::string utf8 =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe6\x97\xa5\xe6\x9c\xac \xe2\x82\xac \xf0\x9f\x98\x80";
    KLCONVRT* in = Open(1208, 13488);
    KLCONVRT* out = Open(17584, 1208);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(Bytes(utf16), Run(in, utf8));
    EXPECT_EQ(utf8, Run(out, Bytes(utf16)));
    Close(in);
    Close(out);
}

// ICU opens 943 with an ambiguous-alias warning; the converter is still the Shift-JIS page
// that a Japanese locale (and the 932 rule) asks for.
TEST_F(Converters, ShiftJis943BothWays) {
    const std::u16string utf16 = u"ABC \u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8 \uff71";
    // Single-byte and double-byte characters are mixed: U+65E5 becomes 93 FA, while the half-width
    // U+FF71 at the end is the single byte B1.
    const std::string sjis = "ABC \x93\xfa\x96\x7b\x8c\xea\x83\x65\x83\x4c\x83\x58\x83\x67 \xb1";
    KLCONVRT* in = Open(943, 1200);
    KLCONVRT* out = Open(1200, 943);
    ASSERT_TRUE(in && out);
    EXPECT_EQ(Bytes(utf16), Run(in, sjis));
    EXPECT_EQ(sjis, Run(out, Bytes(utf16)));
    Close(in);
    Close(out);
}

TEST_F(Converters, StatefulEbcdicTwoStringsInARow) {
    // Double-byte text ends each string inside a shift-out; the next must start clean.
    const std::u16string first = u"日本", second = u"AB";
    // An unused converter supplies the reference result: "AB" is just C1 C2, with no shift bytes.
    // The reused converter must match it after double-byte text.
    KLCONVRT* fresh = Open(1200, 930);
    ASSERT_NE(nullptr, fresh);
    const std::string secondAlone = Run(fresh, Bytes(second));
    Close(fresh);
    EXPECT_EQ(std::string("\xc1\xc2"), secondAlone);

    KLCONVRT* to930 = Open(1200, 930);
    KLCONVRT* from930 = Open(930, 1200);
    ASSERT_TRUE(to930 && from930);
    // The order matters. Converting the double-byte string first is what could leave the converter
    // in shifted state for "AB".
    std::string e1 = Run(to930, Bytes(first));
    std::string e2 = Run(to930, Bytes(second));
    // front() and back() need a non-empty string, and two separate shift bytes need at least two
    // bytes.
    ASSERT_GE(e1.size(), 2u);
    EXPECT_EQ('\x0e', e1.front()); // shift out ...
    EXPECT_EQ('\x0f', e1.back());  // ... and back in before the string ends
    EXPECT_EQ(secondAlone, e2);
    EXPECT_EQ(Bytes(first), Run(from930, e1));
    EXPECT_EQ(Bytes(second), Run(from930, e2));
    // And again, the same converters, the same results.
    EXPECT_EQ(e1, Run(to930, Bytes(first)));
    EXPECT_EQ(e2, Run(to930, Bytes(second)));
    Close(to930);
    Close(from930);
}

TEST_F(Converters, TruncatedCharacterDoesNotLeakIntoTheNextString) {
    // The string ends inside a character: it is substituted there, not held for the next.
    KLCONVRT* c = Open(1208, 1200);
    ASSERT_NE(nullptr, c);
    // C3 opens a two-byte sequence that is cut off, giving U+FFFD. Had it been held over, the next
    // string would start with an extra U+FFFD before its U+00BF.
    EXPECT_EQ(Bytes(u"A\ufffd"), Run(c, "A\xc3"));
    EXPECT_EQ(Bytes(u"\u00bf"), Run(c, "\xc2\xbf"));
    EXPECT_EQ(Bytes(u"B"), Run(c, "B"));
    Close(c);
}

TEST_F(Converters, NoUtf16SideIsRefusedWithAReport) {
    KLERRCODE st;
    EXPECT_EQ(nullptr, klOpenConverter(819, 500, &st));
    EXPECT_EQ(KL_ERR_CODEPAGE_NOT_SUPPORTED, st.code);
    EXPECT_EQ(KL_COMP_LIBRARY, st.component);
    // The report carries the source page as major code and the target as minor code, each in
    // decimal and hex: 819 is 0x333 and 500 is 0x1F4.
    std::string reports = ReadReports(dir_);
    for (const char* line :
         {"| Function Name     :- klOpenConverter ", "| Probe Id          :- KLT1 ",
          "| Major Errorcode   :- (819)(0x333) ", "| Minor Errorcode   :- (500)(0x1F4) ",
          "| Comment1          :- ucnv_open() failed "})
        EXPECT_NE(std::string::npos, reports.find(line)) << line << "\n" << reports;
}

TEST_F(Converters, UnknownCodePageIsNotSupported) {
    KLERRCODE st;
    EXPECT_EQ(nullptr, klOpenConverter(1200, 99999, &st));
    EXPECT_EQ(KL_ERR_CODEPAGE_NOT_SUPPORTED, st.code);
    // Here the unsupported page is the source. 897 has no converter, although klDXRXlateFormat
    // accepts it for format names.
    EXPECT_EQ(nullptr, klOpenConverter(897, 1200, &st));
    EXPECT_EQ(KL_ERR_CODEPAGE_NOT_SUPPORTED, st.code);
}

TEST_F(Converters, TargetTooSmallFailsAndTheNextConversionIsClean) {
    KLCONVRT* c = Open(1200, 930);
    ASSERT_NE(nullptr, c);
    // Seven double-byte characters need 14 bytes plus two shift bytes, so four bytes of room run
    // out while the converter is shifted. The "AB" run afterwards must still give C1 C2 without a
    // stray shift-in.
    const std::string src = Bytes(u"日本語テキスト");
    char out[4];
    int32_t outLen = -1, zeroed = 3;
    KLERRCODE st;
    EXPECT_EQ(
        0, klConvert(c, src.data(), (int32_t)src.size(), &zeroed, out, sizeof(out), &outLen, &st));
    EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, st.code);
    EXPECT_EQ(KL_COMP_LIBRARY, st.component);
    EXPECT_EQ(0, zeroed);
    // Even on failure the reported length must stay within the buffer.
    EXPECT_GE(outLen, 0);
    EXPECT_LE(outLen, 4);
    EXPECT_EQ(std::string("\xc1\xc2"), Run(c, Bytes(u"AB")));
    EXPECT_NE(std::string::npos, ReadReports(dir_).find("ucnv_to/FromUnicode() failed"));
    Close(c);
}

TEST_F(Converters, BadArgumentsFail) {
    KLERRCODE st;
    char buf[8];
    int32_t outLen = -1, zeroed = 3;
    // Both outputs are set to 0 even though there is no converter to work with.
    EXPECT_EQ(0, klConvert(nullptr, "ab", 2, &zeroed, buf, 8, &outLen, &st));
    EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, st.code);
    EXPECT_EQ(0, zeroed);
    EXPECT_EQ(0, outLen);
    KLCONVRT* c = Open(1200, 819);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(0, klConvert(c, "abc", 3, nullptr, buf, 8, &outLen, &st)); // half a code unit
    EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, st.code);
    // -2 is even, so a check for half code units alone would let it through; the sign has to be
    // tested as well.
    EXPECT_EQ(0, klConvert(c, "ab", -2, nullptr, buf, 8, &outLen, &st));
    EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, st.code);
    // The refused calls must leave the converter usable: four bytes of UTF-16 give two bytes of
    // Latin-1.
    EXPECT_EQ(Bytes(u"ok").size() / 2, Run(c, Bytes(u"ok")).size());
    Close(c);
    EXPECT_EQ(0, klCloseConverter(nullptr, &st));
    EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, st.code);
}

// ---- format names ----------------------------------------------------------------------
std::string Xlate(const std::string& in, int32_t from, int32_t to) {
    std::string out(in.size(), '?');
    KLERRCODE st = klDXRXlateFormat(in.data(), &out[0], from, to, (int32_t)in.size());
    EXPECT_EQ(KL_ERR_OK, st.code);
    return out;
}

// What counts is whether each page is ASCII or EBCDIC, not its exact number: 819 to 500 and 1208
// to 37 give the same bytes. The trailing blank is translated too, 20 to 40.
TEST(FormatNames, DirectionChoosesTheTable) {
    const std::string ascii = "KLSTR 1 ";
    const std::string ebcdic = "\xd2\xd3\xe2\xe3\xd9\x40\xf1\x40";
    struct Case {
        int32_t from, to;
        std::string in, want;
    } cases[] = {
        {819, 500, ascii, ebcdic}, {1208, 37, ascii, ebcdic}, {500, 819, ebcdic, ascii},
        {37, 1208, ebcdic, ascii}, {819, 1208, ascii, ascii}, // both ASCII: unchanged
        {500, 37, ebcdic, ebcdic},                            // both EBCDIC: unchanged
        {819, 819, ascii, ascii},  {897, 290, ascii, ebcdic}, {290, 897, ebcdic, ascii},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.want, Xlate(c.in, c.from, c.to)) << c.from << "->" << c.to;
    }
}

TEST(FormatNames, Latin1AndEbcdic500AreThePublishedMappingBothWays) {
    std::string all(256, '\0');
    for (int i = 0; i < 256; i++) all[i] = (char)i;
    std::string e = Xlate(all, 819, 500);
    // Getting all 256 bytes back proves that no two of them share an EBCDIC value, since a shared
    // one could return only one of the pair.
    EXPECT_EQ(all, Xlate(e, 500, 819));
    // Spot checks from the published mapping, high half included.
    EXPECT_EQ('\x4a', e[0x5b]); // [
    EXPECT_EQ('\x5a', e[0x5d]); // ]
    EXPECT_EQ('\x9f', e[0xa4]); // currency sign
    EXPECT_EQ('\xdf', e[0xff]); // y diaeresis
    EXPECT_EQ('\x41', e[0xa0]); // no-break space
}

TEST(FormatNames, KatakanaTablesHighHalf) {
    // The two tables are checked separately in their upper halves. B1 and 80 map to each other, so
    // that pair is tested in both directions.
    EXPECT_EQ(std::string("\x5e\x80\x7f"), Xlate("\xb0\xb1\xff", 290, 897));
    EXPECT_EQ(std::string("\xa0\x4a\xb1\x3f"), Xlate("\xff\xa0\x80\x81", 897, 290));
}

TEST(FormatNames, NothingForEmptyLengths) {
    char out[4] = {'x', 'x', 'x', 'x'};
    klDXRXlateFormat("AB", out, 819, 500, 0);
    // A negative length must behave like zero; taken as unsigned it would run far past both
    // buffers.
    klDXRXlateFormat("AB", out, 819, 500, -3);
    EXPECT_EQ(std::string("xxxx"), std::string(out, 4));
}

} // namespace
