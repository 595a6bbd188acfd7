// RFH and RFH2 codecs over element lists: the exact header bytes, build-decode round trips,
// malformed headers, the name/value tokenizer and the folder parser.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "hdr_bad.h"
#include "hdr_cases.h"

namespace {

// Checks the codecs at the level of bytes and element lists, without a message object. Builds run
// through buildRfh and buildRfh2, and exact results are compared with bytes from the rfh and rfh2
// helpers; decodes run through decode, which returns the code, the elements and the description of
// the following data in a Decoded. The folder parser and the token encoder are also called
// directly. Elements are read after failures too, because those decoded before a fault remain in
// the list.
struct Decoded {
    int32_t rc;
    std::vector<Elem> elems;
    klHdrNext next;
};

// The list lives just for this call: its elements are copied out before it is deleted, whether or
// not the decode succeeded. stringCcsid matters to RFH alone, since an RFH2 header names the code
// page of its folders itself.
Decoded decode(bool isRfh2, const std::string& bytes, int32_t stringCcsid = 819,
               int32_t available = -1) {
    klUHashTable* l = klUListCreate();
    Decoded d{};
    // A recognisable filler, so that a field the decoder leaves unset does not pass for a real
    // zero.
    memset(&d.next, 0x5A, sizeof d.next);
    int32_t avail = available < 0 ? (int32_t)bytes.size() : available;
    // a copy with nothing behind it, so that reading past `available` shows up under ASan
    std::vector<char> copy(bytes.begin(), bytes.begin() + std::min<size_t>(avail, bytes.size()));
    // An empty vector may give a null data pointer; the literal keeps the decoder's input non-null
    // in that case.
    const void* p = copy.empty() ? "" : copy.data();
    d.rc = isRfh2 ? klRfh2Decode(l, p, avail, &d.next)
                  : klRfhDecode(l, stringCcsid, p, avail, &d.next);
    d.elems = listOf(l);
    klUHashTableDelete(l);
    return d;
}

// ---- the byte examples -------------------------------------------------------------------

TEST(RfhBytes, PublishExampleIsExact) {
    klUHashTable* l = makeList(
        {E("HVPSTopic", "news/local"), E("HVPSCommand", "Publish"), E("color", "dark red")});
    Built b = buildRfh(l, 819);
    ASSERT_EQ(b.rc, KL_ERR_OK);
    // The command moves to the front although it was added second, and the value with a blank gets
    // quotes. The parts measure 20, 21 and 17 bytes, 58 together; six blanks bring the string to
    // 64, and the 32 fixed bytes make 96.
    std::string nv = "HVPSCommand Publish HVPSTopic news/local color \"dark red\" ";
    ASSERT_EQ(nv.size(), 58u);
    nv += std::string(6, ' ');
    EXPECT_EQ(b.bytes, rfh(nv, 0x222, 819));
    EXPECT_EQ(getI32(b.bytes, 8), 96);
    // the command element is gone from the list
    EXPECT_EQ(listOf(l), typed({E("HVPSTopic", "news/local"), E("color", "dark red")}));
    klUHashTableDelete(l);

    Decoded d = decode(false, b.bytes);
    ASSERT_EQ(d.rc, KL_ERR_OK);
    EXPECT_EQ(d.elems, typed({E("HVPSCommand", "Publish"), E("HVPSTopic", "news/local"),
                              E("color", "dark red")}));
    EXPECT_EQ(d.next.ccsid, 819);
    EXPECT_EQ(std::string(d.next.format, 8), "HVSTR   ");
    EXPECT_EQ(d.next.intEncoding, 1);
    EXPECT_EQ(d.next.decEncoding, 1);
    EXPECT_EQ(d.next.floatEncoding, 1);
}

// An empty list still produces a header, with an empty string. The command alone takes 20 bytes,
// padded to 32, for a header of 64, and leaves the list empty because the build removes it.
TEST(RfhBytes, EmptyListAndCommandOnly) {
    klUHashTable* l = makeList({});
    Built b = buildRfh(l, 819);
    EXPECT_EQ(b.bytes, rfh(""));
    klUHashTableDelete(l);

    l = makeList({E("HVPSCommand", "Publish")});
    b = buildRfh(l, 819);
    EXPECT_EQ(b.bytes, rfh("HVPSCommand Publish " + std::string(12, ' ')));
    EXPECT_EQ(getI32(b.bytes, 8), 64);
    EXPECT_EQ(l->elementCount, 0);
    klUHashTableDelete(l);
}

TEST(Rfh2Bytes, PublishExampleIsExact) {
    klUHashTable* l = makeList({E("HVPSCommand", "Publish")});
    Built b = buildRfh2(l);
    ASSERT_EQ(b.rc, KL_ERR_OK);
    // 49 units are an odd number, so one blank is added: 50 units or 100 bytes. With 36 fixed
    // bytes and the 4-byte length that makes 140.
    std::u16string folder = u"<psc><Command dt=\"string\">Publish</Command></psc>";
    ASSERT_EQ(folder.size(), 49u);
    EXPECT_EQ(b.bytes, rfh2({folder + u" "}));
    EXPECT_EQ(b.bytes.size(), 140u);
    EXPECT_EQ(getI32(b.bytes, 36), 100);
    klUHashTableDelete(l);

    Decoded d = decode(true, b.bytes);
    ASSERT_EQ(d.rc, KL_ERR_OK);
    EXPECT_EQ(d.elems, typed({E("HVPSCommand", "Publish")}));
    EXPECT_EQ(d.next.ccsid, 819);
    EXPECT_EQ(std::string(d.next.format, 8), "HVSTR   ");
}

TEST(Rfh2Bytes, ThreeFoldersInOrderWithRenamedOption) {
    klUHashTable* l =
        makeList({E("color", "dark & red"), E("mcd.Msd", "xml"), E("HVPSRegOpts", "Local")});
    Built b = buildRfh2(l);
    ASSERT_EQ(b.rc, KL_ERR_OK);
    std::vector<std::u16string> f = foldersOf(b.bytes);
    ASSERT_EQ(f.size(), 3u);
    // Folders come in the order psc, mcd, usr, whatever the list order. The 45 and 37 units of the
    // first two are odd and get a blank.
    EXPECT_EQ(f[0], u"<psc><RegOpt dt=\"string\">Local</RegOpt></psc> ");
    EXPECT_EQ(f[1], u"<mcd><Msd dt=\"string\">xml</Msd></mcd> ");
    EXPECT_EQ(f[2],
              u"<usr><color dt=\"string\">dark &amp; red</color></usr>"); // 52 units: no blank
    // The build renames the option in the caller's list as well; the decoder turns RegOpt back
    // into HVPSRegOpts.
    EXPECT_EQ(listOf(l)[2].name, u"HVPSRegOpt");
    klUHashTableDelete(l);

    Decoded d = decode(true, b.bytes);
    ASSERT_EQ(d.rc, KL_ERR_OK);
    EXPECT_EQ(d.elems,
              typed({E("HVPSRegOpts", "Local"), E("mcd.Msd", "xml"), E("color", "dark & red")}));
}

TEST(Rfh2Bytes, EmptyListAndRouting) {
    klUHashTable* l = makeList({});
    EXPECT_EQ(buildRfh2(l).bytes, rfh2({}));
    klUHashTableDelete(l);
    // The mcd folder needs the prefix with its dot, so mcdx falls into usr. The HVPS prefix is
    // enough for psc and is cut off, which leaves .x as the tag.
    l = makeList({E("mcdx", "1"), E("HVPS.x", "2")});
    std::vector<std::u16string> f = foldersOf(buildRfh2(l).bytes);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], u"<psc><.x dt=\"string\">2</.x></psc> ");
    EXPECT_EQ(f[1], u"<usr><mcdx dt=\"string\">1</mcdx></usr> ");
    klUHashTableDelete(l);
}

TEST(HdrEncoding, WordBothWays) {
    // Splitting and building are not exact inverses. 0x300 splits into 4, 4 and 2, while 2, 2, 2
    // builds 0x300, as 2 has a code for floats alone; 0x546, with digits the other rows lack,
    // reads as 1, 1, 1.
    struct {
        int32_t word, i, d, f;
    } cases[] = {
        {0x222, 1, 1, 1}, {0x111, 0, 0, 0}, {0, 4, 4, 4}, {0x300, 4, 4, 2}, {0x546, 1, 1, 1}};
    for (auto& c : cases) {
        int32_t i, d, f;
        klHdrSplitEncoding(c.word, &i, &d, &f);
        EXPECT_EQ(i, c.i) << std::hex << c.word;
        EXPECT_EQ(d, c.d) << std::hex << c.word;
        EXPECT_EQ(f, c.f) << std::hex << c.word;
    }
    EXPECT_EQ(klHdrBuildEncoding(1, 1, 1), 0x222);
    EXPECT_EQ(klHdrBuildEncoding(0, 0, 0), 0x111);
    EXPECT_EQ(klHdrBuildEncoding(2, 2, 2), 0x300);
    EXPECT_EQ(klHdrBuildEncoding(4, 3, 4), 0);
}

// ---- round trips --------------------------------------------------------------------------

TEST(HdrRoundTrip, BuildThenDecode) {
    for (const RoundTrip& c : roundTrips()) {
        SCOPED_TRACE(c.label);
        klUHashTable* l = makeList(c.in);
        // A build may remove or rename elements, so the result is compared with the row and not
        // with this list.
        Built b = c.rfh2 ? buildRfh2(l) : buildRfh(l, c.applCcsid);
        klUHashTableDelete(l);
        ASSERT_EQ(b.rc, KL_ERR_OK);
        Decoded d = decode(c.rfh2, b.bytes, c.applCcsid);
        ASSERT_EQ(d.rc, KL_ERR_OK);
        EXPECT_EQ(d.elems, typed(c.out.empty() ? c.in : c.out));
        EXPECT_EQ(getI32(b.bytes, 8), (int32_t)b.bytes.size());
        if (c.rfh2) {
            // An even number of units keeps the following length field on a 4-byte boundary.
            for (const auto& f : foldersOf(b.bytes)) EXPECT_EQ(f.size() % 2, 0u);
        }
    }
}

// Every token with a quote or a blank is written between quotes with its quotes doubled, also
// one that begins with a quote, so that quotes of any number arrive as they were.
TEST(RfhBuild, QuotesOfEveryKindArriveWhole) {
    klUHashTable* l = makeList({E("a", "say \"hi\""), E("b", "\"a b\""), E("n\"", "\""),
                                E("c", "a\"b\"c\""), E("d", "\"\"")});
    Built b = buildRfh(l, 819);
    klUHashTableDelete(l);
    ASSERT_EQ(b.rc, KL_ERR_OK);
    // Skips the 32 fixed bytes. The value gets outer quotes and each inner quote is doubled, so "a
    // b" with its own quotes starts and ends with three.
    EXPECT_EQ(b.bytes.substr(32, 27), "a \"say \"\"hi\"\"\" b \"\"\"a b\"\"\" ");
    Decoded d = decode(false, b.bytes);
    ASSERT_EQ(d.rc, KL_ERR_OK);
    EXPECT_EQ(d.elems, typed({E("a", "say \"hi\""), E("b", "\"a b\""), E("n\"", "\""),
                              E("c", "a\"b\"c\""), E("d", "\"\"")}));
}

// What the name/value string cannot carry is refused, never cut or replaced: a NUL (the string
// ends at the first), a character the code page of the string lacks, a lone surrogate.
TEST(RfhBuild, WhatTheStringCannotCarryIsRefused) {
    // The explicit lengths keep the NUL inside the std::string. It is refused in 1208 as well as
    // in 819, whereas the euro fails in 819 and passes in 1208.
    const struct {
        const char* label;
        Elem e;
        int32_t applCcsid, rc;
    } cases[] = {
        {"NUL first in a value", E("n", std::string("\0ab", 3)), 819, KL_ERR_ELEM_VALUE_ERR},
        {"NUL inside a value", E("n", std::string("a\0b", 3)), 1208, KL_ERR_ELEM_VALUE_ERR},
        {"NUL in a name", E(std::string("n\0m", 3), "v"), 819, KL_ERR_ELEM_NAME_ERR},
        {"euro in 819", E("n", "5 €"), 819, KL_ERR_ELEM_VALUE_ERR},
        {"euro in a name", E("€", "5"), 819, KL_ERR_ELEM_NAME_ERR},
        {"euro in 1208", E("n", "5 €"), 1208, KL_ERR_OK},
        {"e acute in 819", E("n", "café"), 819, KL_ERR_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        klUHashTable* l = makeList({E("first", "1"), c.e});
        EXPECT_EQ(buildRfh(l, c.applCcsid).rc, c.rc);
        klUHashTableDelete(l);
    }
    // a lone surrogate, which no code page holds
    klUHashTable* l = klUListCreate();
    const UChar name[] = {u'n'}, lone[] = {0xD800, u'x'};
    // Adding the raw units succeeds; the lone surrogate is refused later, by the build.
    ASSERT_TRUE(klHdrAddElement(l, name, 1, lone, 2, nullptr, 0) == KL_ERR_OK);
    EXPECT_EQ(buildRfh(l, 1208).rc, KL_ERR_ELEM_VALUE_ERR);
    klUHashTableDelete(l);
}

TEST(RfhBuild, TokenTooLongForAHeaderIsRefused) {
    // 2^29 - 1 code units: the worst-case room for the token (two quotes, every unit doubled,
    // the blank) is just past 2^31 bytes. The text is zero pages mapped for reading only, so
    // the test needs no real memory.
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's shadow of the 1 GiB read is over 5 GB of real memory";
#endif
    // The room needed is 2 * 536870911 + 3 = 1073741825 units, or 2147483650 bytes, which is 2
    // more than 2^31 and does not fit an int32_t.
    const int32_t units = (1 << 29) - 1;
    const size_t bytes = (size_t)units * sizeof(UChar);
    void* text =
        mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(text, MAP_FAILED);
    klWBuf buf = {static_cast<UChar*>(klMalloc("Message Header", 1024)), 1024, 0, "Message Header"};
    ASSERT_NE(buf.text, nullptr);
    EXPECT_EQ(EncodeString(static_cast<const UChar*>(text), units, &buf),
              KL_ERR_INSUFFICIENT_MEMORY);
    // A refused token leaves the buffer's fill and size as they were.
    EXPECT_EQ(buf.used, 0);
    EXPECT_EQ(buf.capacity, 1024);
    klFree(buf.tag, buf.text);
    munmap(text, bytes);
}

// ---- malformed headers -----------------------------------------------------------------

TEST(HdrMalformed, RefusedWithoutReadingOutside) {
    for (const Bad& c : badHeaders()) {
        SCOPED_TRACE(c.label);
        Decoded d = decode(c.rfh2, c.bytes, 819, c.available);
        EXPECT_EQ(d.rc, c.rc);
        EXPECT_EQ(d.elems.size(), c.keptElements);
    }
}

TEST(HdrMalformed, UnalignedAndConvertedFolders) {
    // a folder of odd byte length puts the next one off a code-unit boundary
    std::u16string a = u"<usr><a>1</a></usr>", b = u"<usr><b>2</b></usr>";
    // The first folder is 38 bytes of text plus a single blank byte, 39 in all, so the second
    // length field starts at offset 79 and its text at 83. Both have to be read without assuming
    // alignment.
    std::string f = I32(39) + bytesOf(a) + "\x20" + I32(38) + bytesOf(b);
    std::string h = std::string("RFH ") + I32(2) + I32(36 + (int32_t)f.size()) + I32(0x222) +
                    I32(819) + "HVSTR   " + I32(0) + I32(1200) + f;
    Decoded d = decode(true, h);
    EXPECT_EQ(d.rc, KL_ERR_OK);
    EXPECT_EQ(d.elems, typed({E("a", "1"), E("b", "2")}));

    for (int32_t ccsid : {13488, 17584}) {
        d = decode(true, rfh2({a + u" "}, 0x222, 819, "HVSTR   ", ccsid));
        EXPECT_EQ(d.rc, KL_ERR_OK);
        EXPECT_EQ(d.elems, typed({E("a", "1")}));
    }
    // A folder in a single-byte code page: 0xE9 is e acute in 819. The length field counts these
    // bytes, and 40 is the fixed part plus that field.
    std::string latin = "<usr><z>\xE9t\xE9</z></usr>";
    h = std::string("RFH ") + I32(2) + I32(40 + (int32_t)latin.size()) + I32(0x222) + I32(819) +
        "HVSTR   " + I32(0) + I32(819) + I32((int32_t)latin.size()) + latin;
    d = decode(true, h);
    EXPECT_EQ(d.rc, KL_ERR_OK);
    EXPECT_EQ(d.elems, typed({E("z", "été")}));
}

TEST(Rfh2Parse, ManySiblingsNeedNoStack) {
    std::u16string f = u"<usr>";
    // Siblings must not cost stack depth, and equal names are not merged: 20000 tags give 20000
    // elements.
    for (int i = 0; i < 20000; i++) f += u"<a>" + U(std::to_string(i)) + u"</a>";
    f += u"</usr>";
    klUHashTable* l = klUListCreate();
    EXPECT_EQ(getFolder(l, f.data(), (int32_t)f.size()), KL_ERR_OK);
    EXPECT_EQ(l->elementCount, 20000);
    klUHashTableDelete(l);
}

TEST(Rfh2Parse, NestingUpToTheLimit) {
    // Wraps a leaf b in `depth` enclosing tags whose numbered names force the closing tags to
    // match in reverse order. The enclosing tags carry no dt, so they give no elements and b alone
    // is left.
    auto nest = [](int depth) {
        std::u16string f = u"<usr>";
        for (int i = 0; i < depth; i++) f += u"<a" + U(std::to_string(i)) + u">";
        f += u"<b>1</b>";
        for (int i = depth - 1; i >= 0; i--) f += u"</a" + U(std::to_string(i)) + u">";
        return f + u"</usr>";
    };
    klUHashTable* l = klUListCreate();
    std::u16string ok = nest(KLHDR_MAX_FOLDER_DEPTH), tooDeep = nest(KLHDR_MAX_FOLDER_DEPTH + 1);
    EXPECT_EQ(getFolder(l, ok.data(), (int32_t)ok.size()), KL_ERR_OK);
    EXPECT_EQ(listOf(l), typed({E("b", "1")}));
    EXPECT_EQ(getFolder(l, tooDeep.data(), (int32_t)tooDeep.size()), KL_ERR_RFH2_FORMAT_ERR);
    klUHashTableDelete(l);
}

// ---- folder parser ----------------------------------------------------------------------

struct FolderCase {
    const char* folder;
    int32_t rc;
    std::vector<Elem> elems;
};

TEST(Rfh2Parse, Folders) {
    // A self-closing tag yields a value of one NUL unit and not an empty value.
    const std::string nul(1, '\0');
    // Elements ahead of a fault stay in the list, so failing rows can still expect some. A tag
    // with a dt attribute keeps its content whole, nested tags included, while one without is
    // entered and its leaves are taken. Blanks are accepted behind the folder but not between its
    // elements. Entities are resolved once, so an escaped ampersand followed by lt; does not turn
    // into a bracket. The Completion words ok, warning and error become 0, 1 and 2; done passes
    // unchanged.
    const std::vector<FolderCase> cases = {
        {"<usr><a>1</a><b dt='i4'>2</b></usr>",
         KL_ERR_OK,
         {E("a", "1", "string"), E("b", "2", "i4")}},
        {"<psc><Command>Publish</Command><RegOpt>Local</RegOpt></psc>",
         KL_ERR_OK,
         {E("HVPSCommand", "Publish", "string"), E("HVPSRegOpts", "Local", "string")}},
        {"<psc><Completion>warning</Completion></psc>",
         KL_ERR_OK,
         {E("HVPSCompCode", "1", "string")}},
        {"<psc><Completion>ok</Completion><Completion>error</Completion></psc>",
         KL_ERR_OK,
         {E("HVPSCompCode", "0", "string"), E("HVPSCompCode", "2", "string")}},
        {"<psc><Completion>done</Completion></psc>",
         KL_ERR_OK,
         {E("HVPSCompCode", "done", "string")}},
        {"<mcd><Msd>text</Msd></mcd>", KL_ERR_OK, {E("mcd.Msd", "text", "string")}},
        {"<abc><Msd>text</Msd></abc>", KL_ERR_OK, {E("Msd", "text", "string")}},
        {"<usr><RegOpt>x</RegOpt></usr>", KL_ERR_OK, {E("RegOpt", "x", "string")}},
        {"<usr><HVPSRegOpt>x</HVPSRegOpt></usr>", KL_ERR_OK, {E("HVPSRegOpts", "x", "string")}},
        {"<usr><a><b>1</b><c>2</c></a></usr>",
         KL_ERR_OK,
         {E("b", "1", "string"), E("c", "2", "string")}},
        {"<usr><a dt=\"x\"><b>1</b></a></usr>", KL_ERR_OK, {E("a", "<b>1</b>", "x")}},
        {"<usr><a/></usr>", KL_ERR_OK, {Elem{u"a", U(nul), u"string"}}},
        {"<usr><a>x&lt;y</a></usr>", KL_ERR_OK, {E("a", "x<y", "string")}},
        {"<usr><a>&amp;lt;&quot;&apos;&gt;</a></usr>", KL_ERR_OK, {E("a", "&lt;\"'>", "string")}},
        {"<usr><a dt=i4>5</a></usr>", KL_ERR_OK, {E("a", "5", "i4")}},
        {"<usr><a dt=\"\">5</a></usr>", KL_ERR_OK, {E("a", "5", "string")}},
        {"<usr><a>1</a></usr>   ", KL_ERR_OK, {E("a", "1", "string")}},
        {"<usr></usr>", KL_ERR_RFH2_FORMAT_ERR, {}},
        {"<usr><a>1</a> <b>2</b></usr>", KL_ERR_RFH2_FORMAT_ERR, {E("a", "1", "string")}},
        {"<usr><a>1</a>\n<b>2</b></usr>", KL_ERR_RFH2_FORMAT_ERR, {E("a", "1", "string")}},
        {"<usr><a x=\"1\">2</a></usr>", KL_ERR_RFH2_FORMAT_ERR, {}},
        {"<usr><a dt=\"x\"/></usr>", KL_ERR_RFH2_FORMAT_ERR, {}},
        {"<usr><a dt=\"x>1</a></usr>", KL_ERR_RFH2_FORMAT_ERR, {}},
        {"<usr><a>1</b></usr>", KL_ERR_RFH2_FORMAT_ERR, {}},
        {"<usr><a>1</a", KL_ERR_RFH2_FORMAT_ERR, {}},
        {"<usr>x<a>1</a></usr>", KL_ERR_RFH2_FORMAT_ERR, {}},
        {"<usr><a><b>1</b></usr>", KL_ERR_RFH2_FORMAT_ERR, {E("b", "1", "string")}},
        {"usr", KL_ERR_RFH2_FORMAT_ERR, {}},
        {">", KL_ERR_RFH2_FORMAT_ERR, {}},
        {"", KL_ERR_RFH2_FORMAT_ERR, {}},
    };
    for (const FolderCase& c : cases) {
        SCOPED_TRACE(c.folder);
        std::u16string t = U(c.folder);
        klUHashTable* l = klUListCreate();
        EXPECT_EQ(getFolder(l, t.data(), (int32_t)t.size()), c.rc);
        // Compared without typed(), because the parser itself has to supply the type string when
        // dt is absent or empty.
        EXPECT_EQ(listOf(l), c.elems);
        klUHashTableDelete(l);
    }
}

// ---- name/value tokenizer -----------------------------------------------------------------

struct PairCase {
    const char* text;
    int32_t rc;
    std::vector<Elem> elems;
};

TEST(RfhDecode, NameValueStrings) {
    // Blanks separate tokens and a run of them counts as one. A quoted token may be empty, a
    // doubled quote inside it stands for one quote, and a closing quote has to be followed by a
    // blank or the end. In a "1"" the doubled quote is text, so the token is left unclosed.
    const std::vector<PairCase> cases = {
        {"a 1 b 2", KL_ERR_OK, {E("a", "1"), E("b", "2")}},
        {"   a    1   ", KL_ERR_OK, {E("a", "1")}},
        {"       ", KL_ERR_OK, {}},
        {"", KL_ERR_OK, {}},
        {"color \"dark red\" ", KL_ERR_OK, {E("color", "dark red")}},
        {"q \"say \"\"hi\"\"\"", KL_ERR_OK, {E("q", "say \"hi\"")}},
        {"e \"\" f 1", KL_ERR_OK, {E("e", ""), E("f", "1")}},
        {"a 1 b", KL_ERR_PAIR_STRING_ERR, {E("a", "1")}},
        {"a \"1", KL_ERR_PAIR_STRING_ERR, {}},
        {"a \"1\"\"", KL_ERR_PAIR_STRING_ERR, {}},
        {"a 1\"", KL_ERR_PAIR_STRING_ERR, {}},
        {"a \"1\"x", KL_ERR_PAIR_STRING_ERR, {}},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.text);
        Decoded d = decode(false, rfh(c.text));
        EXPECT_EQ(d.rc, c.rc);
        EXPECT_EQ(d.elems, typed(c.elems));
    }
    // NUL bytes end the string before it is converted
    Decoded d = decode(false, rfh(std::string("a 1 ") + std::string(4, '\0') + "b 2"));
    EXPECT_EQ(d.rc, KL_ERR_OK);
    EXPECT_EQ(d.elems, typed({E("a", "1")}));
}

TEST(RfhDecode, EbcdicStrucIdAndFixedFields) {
    // Just the four identifier bytes change to EBCDIC; the integers stay as rfh wrote them. CCSID
    // 500 and encoding 0x111 describe the data that follows, not this header.
    std::string h = rfh("a 1 ", 0x111, 500, "HVHRF2  ");
    h.replace(0, 4, "\xD9\xC6\xC8\x40");
    Decoded d = decode(false, h);
    ASSERT_EQ(d.rc, KL_ERR_OK);
    EXPECT_EQ(d.next.ccsid, 500);
    EXPECT_EQ(std::string(d.next.format, 8), "HVHRF2  ");
    EXPECT_EQ(d.next.intEncoding, 0);
    EXPECT_EQ(d.next.decEncoding, 0);
    EXPECT_EQ(d.next.floatEncoding, 0);
}

} // namespace
