// The element block and the three element functions over libklt.so: the block's own checks
// beside the frame's handle checks, the buffer rule of every string, named reads.
#include <initializer_list>
#include <string>

#include "sub_fixture.h"

using namespace apitest;

namespace {

// Gives each test an empty message, which it fills through add and reads back through the exported
// functions. Two habits run through the tests: lengths preset to -77 show whether a call wrote
// them, and buffers filled with '#' show exactly which bytes it touched.
class ApiElemBlock : public SubApiTest {
  protected:
    KLHMSG m = 0;
    void SetUp() override {
        SubApiTest::SetUp();
        m = message("ELEMS");
    }
    // Adds through the export under test, so a failure here already points at klMsgAddElement.
    // Without a type the element reads back with the type "string".
    void add(const char* name, const char* value, const char* type = nullptr) {
        KLELEM e = addBlock(name, value, type);
        ASSERT_EQ(1, klMsgAddElement(m, &e, 0, &c.cc, &c.rr)) << c;
    }
    KLLONG count() {
        KLLONG n = -77;
        klMsgGetElementCount(m, &n, nullptr, nullptr);
        return n;
    }
};

// The values index kFnNames, so both lists must keep the same order.
enum Fn { ADD, GET, NAMED };
const char* const kFnNames[] = {"klMsgAddElement", "klMsgGetElement", "klMsgGetNamedElement"};

// Makes the same handle and block go through any of the three functions. The reads ask for index 0
// and for the first "N", which the calling test has added, so a failure comes from the handle or
// the block and not from a missing element.
int callFn(Fn fn, KLHMSG h, KLELEM* e, Codes& c) {
    switch (fn) {
        case ADD: return klMsgAddElement(h, e, 0, &c.cc, &c.rr);
        case GET: return klMsgGetElement(h, 0, e, &c.cc, &c.rr);
        default: return klMsgGetNamedElement(h, 0, -1, (char*)"N", e, &c.cc, &c.rr);
    }
}

// The block is checked after the frame's lookup of the message: a handle the frame could not
// find keeps its own failure, handle 0 (no lookup) reports the block first.
TEST_F(ApiElemBlock, BlockChecksBesideHandles) {
    add("N", "v");
    KLHMSG gone = deletedMessage();
    // The rows below write the deleted handle as a literal -1, and this check ties the two
    // together.
    ASSERT_EQ(-1, gone);
    enum Block { GOOD, NONE, STRUCID, NUL_STRUCID, VERSION2, VERSION0 };
    struct Row {
        int32_t h;
        Block block;
        KLLONG reason;
    };
    // Reason 43 is a missing block and 44 a wrong structure id or version. On handle 0 these come
    // first, and 13 appears only with a good block. On -1 the reason is 13 whatever the block, and
    // a handle of another kind gives 422 even when the block is missing.
    const Row rows[] = {
        {m, NONE, 43},
        {m, STRUCID, 44},
        {m, NUL_STRUCID, 44},
        {m, VERSION2, 44},
        {m, VERSION0, 44},
        {0, NONE, 43},
        {0, GOOD, 13},
        {0, VERSION2, 44},
        {-1, NONE, 13},
        {-1, STRUCID, 13},
        {-1, GOOD, 13},
        {KLH_DEFAULT_POLICY, NONE, 422},
        {KLH_DEFAULT_RECEIVE_MESSAGE, GOOD, 422},
    };
    for (Fn fn : {ADD, GET, NAMED}) {
        for (const Row& r : rows) {
            char buf[8];
            KLELEM e = addBlock("N", "w");
            e.nameBuffLen = e.valueBuffLen = e.typeBuffLen = 0;
            e.pType = buf;
            // All eight bytes of the structure id count: this one has a wrong last byte, and the
            // next is padded with NUL bytes in place of blanks. Both are refused.
            if (r.block == STRUCID) std::memcpy(e.strucId, "ELEM   X", 8);
            if (r.block == NUL_STRUCID) std::memcpy(e.strucId, "ELEM\0\0\0\0", 8);
            if (r.block == VERSION2) e.version = 2;
            if (r.block == VERSION0) e.version = 0;
            Codes got;
            EXPECT_EQ(0, callFn(fn, r.h, r.block == NONE ? nullptr : &e, got));
            EXPECT_EQ(C(2, r.reason), got) << kFnNames[fn] << " " << r.h << " " << r.block;
            // The length is still the -1 that the block was built with, so a refused call wrote
            // nothing back.
            EXPECT_EQ(-1, e.nameLength) << kFnNames[fn];
        }
    }
    EXPECT_EQ(1, count()) << "nothing added";
    // The last failure on m itself was the version 0 row; the later rows used other handles. The
    // successful count above did not clear it.
    EXPECT_EQ(C(2, 44), lastOf(klMsgGetLastError, m));
}

TEST_F(ApiElemBlock, AddRefusals) {
    struct Row {
        const char *name, *value, *type;
        KLLONG nameLength, valueLength, typeLength;
        KLLONG reason;
    };
    // Reasons are 45 for the name, 46 for the value and 142 for the type. A length of 0, one below
    // -1, and -1 with an empty text are all refused, as is a null name or value. In the last row
    // all three strings are bad and 45 is reported, so the name is checked first.
    const Row rows[] = {
        {"n", "v", nullptr, 0, 1, 0, 45},
        {"n", "v", nullptr, -2, 1, 0, 45},
        {"", "v", nullptr, -1, 1, 0, 45},
        {nullptr, "v", nullptr, 1, 1, 0, 45},
        {"n", "v", nullptr, 1, 0, 0, 46},
        {"n", "", nullptr, 1, -1, 0, 46},
        {"n", nullptr, nullptr, 1, 1, 0, 46},
        {"n", "v", "t", 1, 1, 0, 142},
        {"n", "v", "", 1, 1, -1, 142},
        {"n", "v", "t", 1, 1, -5, 142},
        {"", "", "", 0, 0, 0, 45},
    };
    for (const Row& r : rows) {
        KLELEM e = elemBlock();
        e.pName = const_cast<char*>(r.name);
        e.pValue = const_cast<char*>(r.value);
        e.pType = const_cast<char*>(r.type);
        e.nameLength = r.nameLength;
        e.valueLength = r.valueLength;
        e.typeLength = r.typeLength;
        Codes got;
        EXPECT_EQ(0, klMsgAddElement(m, &e, 0, &got.cc, &got.rr));
        EXPECT_EQ(C(2, r.reason), got)
            << r.nameLength << "/" << r.valueLength << "/" << r.typeLength;
    }
    EXPECT_EQ(0, count());
    // A NULL type is "string" whatever its length says; lengths count bytes of the text.
    KLELEM e = elemBlock();
    // Only the first four bytes are stored, so the name reads back as "NAME". The type length of 0
    // is accepted here because the type is null; with the text "t" the same length was refused
    // above.
    e.pName = (char*)"NAMEXYZ";
    e.nameLength = 4;
    e.pValue = (char*)"val";
    e.valueLength = -1;
    e.typeLength = 0;
    // The options value 12345 has no effect on the result.
    EXPECT_EQ(1, klMsgAddElement(m, &e, 12345, &c.cc, &c.rr)) << c;
    char name[16] = {0}, value[16] = {0}, type[16] = {0};
    KLELEM g = elemBlock();
    g.nameBuffLen = g.valueBuffLen = g.typeBuffLen = 16;
    g.pName = name;
    g.pValue = value;
    g.pType = type;
    ASSERT_EQ(1, klMsgGetElement(m, 0, &g, &c.cc, &c.rr)) << c;
    EXPECT_EQ("NAME", std::string(name, g.nameLength));
    EXPECT_EQ("val", std::string(value, g.valueLength));
    EXPECT_EQ(6, g.typeLength);
    // Compared as a terminated string: the 16-byte buffer has room for the zero bytes after the
    // text.
    EXPECT_EQ(std::string("string"), type);
}

// The buffer rule for each string of klMsgGetElement: buffer lengths 0, L-1, L, L+1 .. L+3,
// L+4 and L+10 against a buffer of sentinels.
TEST_F(ApiElemBlock, BufferRule) {
    const std::string text[3] = {"ElemName", "value-of-it", "typeword"};
    add(text[0].c_str(), text[1].c_str(), text[2].c_str());
    // Indexed like text: name, value, type. The index s picks the string under test, its buffer
    // and its reason.
    const KLLONG reasons[3] = {47, 48, 143};
    for (int s = 0; s < 3; s++) {
        const KLLONG L = (KLLONG)text[s].size();
        // A delta of -L makes the buffer length 0, the size query. The element type is spelled out
        // because -L is a KLLONG and the other values are ints, from which no common type would be
        // deduced.
        for (KLLONG delta : std::initializer_list<KLLONG>{-L, -1, 0, 1, 2, 3, 4, 10}) {
            const KLLONG buffLen = L + delta;
            std::string bufs[3] = {std::string(40, '#'), std::string(40, '#'),
                                   std::string(40, '#')};
            KLELEM e = elemBlock();
            e.nameLength = e.valueLength = e.typeLength = -77;
            e.pName = &bufs[0][0];
            e.pValue = &bufs[1][0];
            e.pType = &bufs[2][0];
            // Only the string under test gets a buffer length. The other two stay at 0 and are
            // plain size queries, so a failure can only come from string s.
            e.nameBuffLen = s == 0 ? buffLen : 0;
            e.valueBuffLen = s == 1 ? buffLen : 0;
            e.typeBuffLen = s == 2 ? buffLen : 0;
            Codes got;
            int rc = klMsgGetElement(m, 0, &e, &got.cc, &got.rr);
            const KLLONG lengths[3] = {e.nameLength, e.valueLength, e.typeLength};
            std::string want(40, '#');
            // One byte short is an error and not a truncation: "ElemName" needs 8, and a buffer of
            // 7 gives reason 47 with neither the buffer nor the length written.
            if (delta == -1) {
                EXPECT_EQ(0, rc);
                EXPECT_EQ(C(2, reasons[s]), got) << s;
                EXPECT_EQ(-77, lengths[s]) << s;
            } else {
                EXPECT_EQ(1, rc) << s << " " << delta << " " << got;
                EXPECT_EQ(L, lengths[s]) << s << " " << delta;
                // With room to spare, the text is followed by at most four zero bytes. For
                // "ElemName", a buffer length of 8 gives no terminator, 9 gives one zero, and 18
                // gives zeros at offsets 8 to 11 with the rest still '#'. A buffer length of 0
                // leaves the whole buffer as it was.
                if (buffLen > 0) {
                    want.replace(0, L, text[s]);
                    KLLONG zeros = delta < 4 ? delta : 4;
                    want.replace(L, zeros, std::string(zeros, '\0'));
                }
            }
            EXPECT_EQ(want, bufs[s]) << s << " " << delta;
            // The strings before the one read here are delivered as size queries, those after
            // it not at all when it fails.
            for (int o = s + 1; o < 3 && delta == -1; o++) {
                EXPECT_EQ(-77, lengths[o]) << s << " " << o;
            }
        }
    }
}

// All buffer lengths 0: the three lengths, no buffer touched. A value buffer one byte short:
// the name delivered, the value's length kept, the type not delivered.
TEST_F(ApiElemBlock, PartialDelivery) {
    add("alpha", "beta-gamma", "delta");
    std::string name(16, '#'), value(16, '#'), type(16, '#');
    KLELEM e = elemBlock();
    e.nameLength = e.valueLength = e.typeLength = -77;
    e.pName = &name[0];
    e.pValue = &value[0];
    e.pType = &type[0];
    EXPECT_EQ(1, klMsgGetElement(m, 0, &e, &c.cc, &c.rr)) << c;
    EXPECT_EQ(5, e.nameLength);
    EXPECT_EQ(10, e.valueLength);
    EXPECT_EQ(5, e.typeLength);
    EXPECT_EQ(std::string(16, '#'), name);
    EXPECT_EQ(std::string(16, '#'), value);
    EXPECT_EQ(std::string(16, '#'), type);

    // Put back to the sentinel, since the lengths 5, 10 and 5 from the first read would otherwise
    // hide whether the second one wrote them.
    e.nameLength = e.valueLength = e.typeLength = -77;
    e.nameBuffLen = 16;
    // The value "beta-gamma" needs 10 bytes. The strings are delivered in the order name, value,
    // type, so the name has already arrived when this fails, and the type is never reached.
    e.valueBuffLen = 9;
    e.typeBuffLen = 16;
    EXPECT_EQ(0, klMsgGetElement(m, 0, &e, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 48), c);
    EXPECT_EQ("alpha", name.substr(0, 5));
    EXPECT_EQ(5, e.nameLength);
    EXPECT_EQ(-77, e.valueLength);
    EXPECT_EQ(-77, e.typeLength);
    EXPECT_EQ(std::string(16, '#'), type);
    // No element there, or a negative index.
    EXPECT_EQ(0, klMsgGetElement(m, 1, &e, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 38), c);
    EXPECT_EQ(0, klMsgGetElement(m, -1, &e, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 42), c);
}

// Occurrences of one name in the order of addition; names differ in letter case.
TEST_F(ApiElemBlock, NamedOccurrences) {
    add("Colour", "red");
    add("colour", "green");
    add("Other", "x");
    add("Colour", "blue");
    struct Row {
        KLLONG index;
        const char* name;
        Codes want;
        std::string value;
    };
    // The index counts exact matches of the name only: "Colour" 1 is "blue", although that element
    // is the fourth in the message. An index past the last match gives 38, a negative one 42, and
    // an empty name 45.
    const Row rows[] = {{0, "Colour", C(0, 0), "red"},   {1, "Colour", C(0, 0), "blue"},
                        {2, "Colour", C(2, 38), ""},     {-1, "Colour", C(2, 42), ""},
                        {0, "colour", C(0, 0), "green"}, {1, "colour", C(2, 38), ""},
                        {0, "COLOUR", C(2, 38), ""},     {0, "", C(2, 45), ""}};
    for (const Row& r : rows) {
        char value[16] = {0};
        KLELEM e = elemBlock();
        e.valueBuffLen = sizeof value;
        e.pValue = value;
        Codes got;
        klMsgGetNamedElement(m, r.index, -1, (char*)r.name, &e, &got.cc, &got.rr);
        EXPECT_EQ(r.want, got) << r.name << " " << r.index;
        // On the failing rows the value buffer must still be the empty string it started as.
        EXPECT_EQ(r.value, value) << r.name << " " << r.index;
    }
    KLELEM e = elemBlock();
    EXPECT_EQ(0, klMsgGetNamedElement(m, 0, 0, (char*)"Colour", &e, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 45), c);
    EXPECT_EQ(0, klMsgGetNamedElement(m, 0, -1, nullptr, &e, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 45), c);
}

// The name buffer of a named read receives the caller's name as given, after value and type;
// a nameBuffLen of 0 is too small, not a size query.
TEST_F(ApiElemBlock, NamedReadName) {
    add("Colour", "red");
    struct Row {
        bool buffer;
        KLLONG nameBuffLen, nameLength; // nameLength: the argument (-1 or a count)
        Codes want;
        KLLONG lengthAfter;
        std::string bytes;
    };
    const std::string hashes(12, '#');
    // Without a name buffer the name is skipped, whatever nameBuffLen says, and the length keeps
    // its -77. With one, 5 bytes are too few for "Colour", 6 fit exactly without a terminator, and
    // 9 leave room for three zero bytes.
    const Row rows[] = {
        {false, 0, -1, C(0, 0), -77, hashes},
        {false, 20, -1, C(0, 0), -77, hashes},
        {true, 0, -1, C(2, 47), -77, hashes},
        {true, 5, -1, C(2, 47), -77, hashes},
        {true, 6, -1, C(0, 0), 6, "Colour######"},
        {true, 9, -1, C(0, 0), 6, std::string("Colour\0\0\0###", 12)},
        {true, 9, 6, C(0, 0), 6, std::string("Colour\0\0\0###", 12)},
    };
    for (const Row& r : rows) {
        std::string name = hashes;
        char value[8] = {0}, type[8] = {0};
        KLELEM e = elemBlock();
        e.nameLength = -77;
        e.nameBuffLen = r.nameBuffLen;
        e.pName = r.buffer ? &name[0] : nullptr;
        e.valueBuffLen = e.typeBuffLen = sizeof value;
        e.pValue = value;
        e.pType = type;
        Codes got;
        // When a count is passed, the argument is longer than the name. Only its first 6 bytes may
        // take part in the search and be copied back, so the text after them must not show up in
        // the buffer.
        std::string arg = r.nameLength == -1 ? "Colour" : "Colour and more";
        int rc = klMsgGetNamedElement(m, 0, r.nameLength, &arg[0], &e, &got.cc, &got.rr);
        EXPECT_EQ(r.want.cc == 0, rc == 1);
        EXPECT_EQ(r.want, got) << r.nameBuffLen;
        EXPECT_EQ(r.lengthAfter, e.nameLength) << r.nameBuffLen;
        EXPECT_EQ(r.bytes, name) << r.nameBuffLen;
        // Checked on the failing rows too: value and type have already been delivered when the
        // name buffer turns out too small.
        EXPECT_EQ(std::string("red"), value) << "the value comes first";
        EXPECT_EQ(std::string("string"), type);
    }
    // The last three rows succeeded, yet the failure before them is still the recorded one: a
    // successful read does not clear the last error.
    EXPECT_EQ(C(2, 47), lastOf(klMsgGetLastError, m));
}

} // namespace
