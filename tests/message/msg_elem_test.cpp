// Message elements: the three string kinds, buffer lengths, named lookup, deletion, save and
// restore, the element CCSID and the rule that converters need an open session.
#include <cstring>
#include <string>
#include <vector>

#include "kltables.h"
#include "msg_fixture.h"

namespace {

// Copies a NUL-terminated UTF-16 literal into a string, so comparisons look at the text and not at
// pointers, and size() gives the length in code units that kind 1 calls take.
std::u16string U(const char16_t* s) { return std::u16string(s); }

// The helpers below all work on the fixture's msg and leave their status in st. Each call may
// overwrite it, so a test reads st.code right after the call it is about, before calling another
// helper.
class MsgElemTest : public MsgTest {
  public:
    void SetUp() override {
        MsgTest::SetUp();
        open(1208); // UTF-8 as the session's default CCSID
    }
    // Name, value and type go in as bytes of the element CCSID with explicit lengths. A null type
    // is passed as length 0 with a null pointer, which means "no type given"; a type pointer with
    // length 0 is refused instead, as the bad-string cases show.
    bool add(const std::string& name, const std::string& value, const char* type = nullptr) {
        return klTzMsgAddElement(msg, (int)name.size(), name.data(), KLELEM_KIND_CCSID,
                                 (int)value.size(), value.data(), KLELEM_KIND_CCSID,
                                 type ? (int)strlen(type) : 0, type, KLELEM_KIND_CCSID, &st);
    }
    // n starts at -1, so a call that succeeds without writing the count cannot pass for an empty
    // list. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    int count() {
        int n = -1;
        EXPECT_TRUE(klTzMsgGetElementCount(msg, &n, &st));
        return n;
    }
    // Counts whole-name matches. A name that does not occur is a success with count 0, not an
    // error.
    int named(const std::string& name) {
        int n = -1;
        EXPECT_TRUE(klTzMsgGetNamedElementCount(msg, (int)name.size(), name.data(),
                                                KLELEM_KIND_CCSID, &n, &st));
        return n;
    }
    // name, value and type of the element at an index, in kind 2
    std::vector<std::string> at(int index) {
        // The buffers exceed the longest value used here, 2000 bytes, with terminator room to
        // spare. A failed read gives an empty vector, which differs from three empty strings, and
        // leaves its reason in st.
        char n[2100], v[2100], t[2100];
        int nl = -1, vl = -1, tl = -1;
        if (!klTzMsgGetElement(msg, index, sizeof n, sizeof v, sizeof t, &nl, n, 2, &vl, v, 2, &tl,
                               t, 2, &st))
            return {};
        return {std::string(n, nl), std::string(v, vl), std::string(t, tl)};
    }
    std::string namedValue(const std::string& name, int occurrence) {
        char v[2100], t[64];
        int vl = -1, tl = -1;
        if (!klTzMsgGetNamedElement(msg, occurrence, (int)name.size(), name.data(), 2, sizeof v,
                                    sizeof t, &vl, v, 2, &tl, t, 2, &st))
            return "<none>";
        return std::string(v, vl);
    }
};

TEST_F(MsgElemTest, EachStringKindRoundTrips) {
    // The bytes are UTF-8: C3 BC and C3 9F are two letters of two bytes each, E2 82 AC is the euro
    // sign in three. The space after 9F also ends the hex escape, which would otherwise take in
    // the "d" of the next word.
    const char* utf8 = "gr\xC3\xBC\xC3\x9F dich \xE2\x82\xAC"; // non-ASCII in the element CCSID
    ASSERT_TRUE(add("greeting", utf8, "text")) << std::hex << st.code;
    EXPECT_EQ(at(0), (std::vector<std::string>{"greeting", utf8, "text"}));

    // kind 1: UTF-16 in, UTF-16 back (lengths in code units)
    std::u16string n16 = U(u"K\u00e9y"), v16 = U(u"V\u20acl");
    // No type is given, so the element reads back below with the type "string".
    ASSERT_TRUE(klTzMsgAddElement(msg, (int)n16.size(), n16.data(), KLELEM_KIND_UNICODE,
                                  (int)v16.size(), v16.data(), KLELEM_KIND_UNICODE, 0, nullptr, 0,
                                  &st));
    // The capacities passed below are 8 code units, not the 16 bytes that sizeof would give. The
    // longest text, "string", takes 6 units and leaves 2 for the terminator.
    char16_t n[8], v[8], t[8];
    int nl = 0, vl = 0, tl = 0;
    ASSERT_TRUE(klTzMsgGetElement(msg, 1, 8, 8, 8, &nl, n, 1, &vl, v, 1, &tl, t, 1, &st));
    EXPECT_EQ(std::u16string(n, nl), n16);
    EXPECT_EQ(std::u16string(v, vl), v16);
    EXPECT_EQ(std::u16string(t, tl), U(u"string"));
    EXPECT_EQ(n[nl], 0);
    // the same element read in the element CCSID
    EXPECT_EQ(at(1), (std::vector<std::string>{"K\xC3\xA9y", "V\xE2\x82\xACl", "string"}));

    // kind 3: library literals in CCSID 850 (0x82 is e-acute there)
    ASSERT_TRUE(klTzMsgAddElement(msg, -1, "HVPSCommand", KLELEM_KIND_LITERAL, -1, "Caf\x82",
                                  KLELEM_KIND_LITERAL, -1, "string", KLELEM_KIND_LITERAL, &st));
    char lv[16];
    int lvl = 0;
    // A type length of 0 with null pointers for both the type and its length leaves the type out
    // of the request, and the call still succeeds. The name is given by its 11 characters here,
    // though it was added with length -1.
    ASSERT_TRUE(klTzMsgGetNamedElement(msg, 0, 11, "HVPSCommand", 3, sizeof lv, 0, &lvl, lv, 3,
                                       nullptr, nullptr, 3, &st));
    EXPECT_EQ(std::string(lv, lvl), "Caf\x82");
    EXPECT_EQ(at(2)[1], "Caf\xC3\xA9"); // the same text in UTF-8
    EXPECT_EQ(count(), 3);
}

// The value has 5 bytes, so the cases run as follows: 0 asks for the length, 4 is refused, 5 fits
// with no terminator, 6 to 9 add one to four zero bytes, and 14 still adds four. Callers that need
// a NUL must therefore offer more than the exact length.
TEST_F(MsgElemTest, BufferLengthZeroExactAndWithTerminatorRoom) {
    const std::string value = "caf\xC3\xA9"; // 5 bytes in the element CCSID
    ASSERT_TRUE(add("n", value));
    const int len = (int)value.size();
    struct Case {
        int buffLen;
        bool ok;
        int zeros; // zero bytes written after the value
    };
    for (Case c : {Case{0, true, 0}, Case{len - 1, false, 0}, Case{len, true, 0},
                   Case{len + 1, true, 1}, Case{len + 2, true, 2}, Case{len + 3, true, 3},
                   Case{len + 4, true, 4}, Case{len + 9, true, 4}}) {
        char buf[32];
        // The '#' fill tells an untouched byte from a zero the call wrote, and -7 does the same
        // for the length.
        std::memset(buf, '#', sizeof buf);
        int vl = -7;
        bool ok = klTzMsgGetNamedElement(msg, 0, 1, "n", 2, c.buffLen, 0, &vl, buf, 2, nullptr,
                                         nullptr, 2, &st);
        EXPECT_EQ(ok, c.ok) << c.buffLen;
        if (!c.ok) {
            EXPECT_EQ(st.code, KL_ERR_ELEM_VAL_BUFF_SIZE_ERR);
            EXPECT_EQ(vl, -7); // no length handed back
            EXPECT_EQ(buf[0], '#');
            continue;
        }
        EXPECT_EQ(vl, len) << c.buffLen;
        // A real buffer is passed even for the length query, to show that length 0 keeps the call
        // from writing to it.
        if (c.buffLen == 0) {
            EXPECT_EQ(buf[0], '#');
            continue;
        }
        EXPECT_EQ(std::string(buf, len), value);
        for (int i = 0; i < c.zeros; i++) EXPECT_EQ(buf[len + i], 0) << c.buffLen << " +" << i;
        // For the exact fit this is the byte right after the value, buf[5]; for the largest case
        // it is buf[9], although the call was told it had 14 bytes.
        EXPECT_EQ(buf[len + c.zeros], '#') << c.buffLen; // nothing past the terminator room
    }
    // the name's and the type's buffers have codes of their own
    char b[4];
    int l;
    // Each call spoils one of the three buffers and gives the other two length 0, which makes them
    // plain length queries. The type case fails because the default type "string" needs 6 bytes
    // and 3 are offered.
    EXPECT_FALSE(klTzMsgGetElement(msg, 0, 1, 0, 0, &l, nullptr, 2, &l, b, 2, &l, b, 2, &st));
    EXPECT_EQ(st.code, KL_ERR_ELEM_NAME_BUFF_PTR_ERR);
    EXPECT_FALSE(klTzMsgGetElement(msg, 0, 0, 0, 3, &l, b, 2, &l, b, 2, &l, b, 2, &st));
    EXPECT_EQ(st.code, KL_ERR_ELEM_TYPE_BUFF_SIZE_ERR);
    EXPECT_FALSE(klTzMsgGetElement(msg, 0, 0, 9, 0, &l, b, 2, &l, nullptr, 2, &l, b, 2, &st));
    EXPECT_EQ(st.code, KL_ERR_ELEM_VAL_BUFF_PTR_ERR);
}

TEST_F(MsgElemTest, LongStringsConvertOutsideTheScratchAreas) {
    // The lengths lie just below and exactly at 256 and 512, with one far beyond. The different
    // last character shows up a value whose tail was lost or overwritten even when its length is
    // right.
    for (int len : {255, 256, 511, 512, 2000}) {
        std::string value(len, 'v');
        value[len - 1] = 'Z';
        std::string name = "long" + std::to_string(len);
        ASSERT_TRUE(add(name, value)) << len;
        // Comparing inside EXPECT_TRUE keeps a failure message to the length and the code instead
        // of two strings of up to 2000 characters.
        EXPECT_TRUE(namedValue(name, 0) == value) << len << " 0x" << std::hex << st.code;
    }
}

TEST_F(MsgElemTest, BadStringsAreRefusedAndLeaveTheList) {
    ASSERT_TRUE(add("keep", "1"));
    std::u16string u = U(u"x");
    struct Case {
        const char* what;
        const void* name;
        int nameLen, nameKind;
        const void* value;
        int valueLen, valueKind;
        const void* type;
        int typeLen;
        int32_t code;
    };
    // Each row has one bad part, and the code names that part. Length -1 means "up to the NUL" in
    // kind 2, so an empty string with -1 is as bad as length 0, while -2 is never a length. Kind 1
    // values take no -1. An unknown kind is reported as a code page error, not as a name error.
    const Case cases[] = {
        {"null name", nullptr, 1, 2, "v", 1, 2, nullptr, 0, KL_ERR_ELEM_NAME_ERR},
        {"empty name", "n", 0, 2, "v", 1, 2, nullptr, 0, KL_ERR_ELEM_NAME_ERR},
        {"empty -1 name", "", -1, 2, "v", 1, 2, nullptr, 0, KL_ERR_ELEM_NAME_ERR},
        {"negative name", "n", -2, 2, "v", 1, 2, nullptr, 0, KL_ERR_ELEM_NAME_ERR},
        {"null value", "n", 1, 2, nullptr, 1, 2, nullptr, 0, KL_ERR_ELEM_VALUE_ERR},
        {"-1 value in kind 1", "n", 1, 2, u.data(), -1, 1, nullptr, 0, KL_ERR_ELEM_VALUE_ERR},
        {"empty type", "n", 1, 2, "v", 1, 2, "t", 0, KL_ERR_ELEM_TYPE_ERR},
        {"unknown kind", "n", 1, 7, "v", 1, 2, nullptr, 0, KL_ERR_CODEPAGE_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(klTzMsgAddElement(msg, c.nameLen, c.name, c.nameKind, c.valueLen, c.value,
                                       c.valueKind, c.typeLen, c.type, 2, &st))
            << c.what;
        EXPECT_EQ(st.code, c.code) << c.what;
    }
    // Just "keep" is left: no refused call added a partial element.
    EXPECT_EQ(count(), 1);
    // a value of length -1 in kind 2 runs to its NUL
    ASSERT_TRUE(klTzMsgAddElement(msg, 1, "n", 2, -1, "to-nul", 2, 0, nullptr, 0, &st));
    EXPECT_EQ(namedValue("n", 0), "to-nul");
}

// The list is color=red, Color=GREEN, color=blue, colors=all. Occurrence 1 of "color" is thus the
// third element, and "colors" does not count because the whole name must match.
TEST_F(MsgElemTest, NamedLookupIsCaseSensitiveAndCountsOccurrences) {
    ASSERT_TRUE(add("color", "red"));
    ASSERT_TRUE(add("Color", "GREEN"));
    ASSERT_TRUE(add("color", "blue"));
    ASSERT_TRUE(add("colors", "all"));
    EXPECT_EQ(named("color"), 2);
    EXPECT_EQ(named("Color"), 1);
    EXPECT_EQ(named("COLOR"), 0);
    EXPECT_EQ(namedValue("color", 0), "red");
    EXPECT_EQ(namedValue("color", 1), "blue");
    EXPECT_EQ(namedValue("color", 2), "<none>");
    EXPECT_EQ(st.code, KL_ERR_ELEM_NOT_FOUND);
    EXPECT_EQ(namedValue("color", -1), "<none>");
    EXPECT_EQ(st.code, KL_ERR_ELEM_INDEX_ERR);

    // Deleting occurrence 0 moves the later ones down: blue becomes occurrence 0, and occurrence 1
    // no longer exists for the next delete.
    ASSERT_TRUE(klTzMsgDeleteNamedElement(msg, 0, 5, "color", 2, &st));
    EXPECT_EQ(namedValue("color", 0), "blue");
    EXPECT_EQ(named("color"), 1);
    EXPECT_FALSE(klTzMsgDeleteNamedElement(msg, 1, 5, "color", 2, &st));
    EXPECT_EQ(st.code, KL_ERR_ELEM_NOT_FOUND);
    // A negative occurrence is an index error whatever the list holds; one past the last match is
    // "not found".
    EXPECT_FALSE(klTzMsgDeleteNamedElement(msg, -1, 5, "color", 2, &st));
    EXPECT_EQ(st.code, KL_ERR_ELEM_INDEX_ERR);
    EXPECT_FALSE(klTzMsgDeleteNamedElement(msg, 0, 0, "color", 2, &st));
    EXPECT_EQ(st.code, KL_ERR_ELEM_NAME_ERR);
    int n;
    EXPECT_FALSE(klTzMsgGetNamedElementCount(msg, 5, "color", 2, nullptr, &st));
    EXPECT_EQ(st.code, KL_ERR_ELEM_COUNT_PTR_ERR);
    (void)n;
}

TEST_F(MsgElemTest, DeleteByIndexRenumbers) {
    for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(add(n, n));
    // Removing "b" closes the gap, so "c" moves from index 2 to 1 and index 2 is now one past the
    // end. Code that deletes while walking the list by index has to allow for this.
    ASSERT_TRUE(klTzMsgDeleteElement(msg, 1, &st));
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(at(1)[0], "c");
    EXPECT_FALSE(klTzMsgDeleteElement(msg, 2, &st));
    EXPECT_EQ(st.code, KL_ERR_ELEM_NOT_FOUND);
    EXPECT_FALSE(klTzMsgDeleteElement(msg, -1, &st));
    EXPECT_EQ(st.code, KL_ERR_ELEM_INDEX_ERR);
    EXPECT_TRUE(at(2).empty());
    EXPECT_EQ(st.code, KL_ERR_ELEM_NOT_FOUND);
    EXPECT_TRUE(at(-1).empty());
    EXPECT_EQ(st.code, KL_ERR_ELEM_INDEX_ERR);
}

// Counting an empty list succeeds with 0, while reading or deleting index 0 gives the same "not
// found" as an index past the end of a filled list.
TEST_F(MsgElemTest, MessageWithoutElements) {
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(named("x"), 0);
    EXPECT_TRUE(at(0).empty());
    EXPECT_EQ(st.code, KL_ERR_ELEM_NOT_FOUND);
    EXPECT_FALSE(klTzMsgDeleteElement(msg, 0, &st));
    EXPECT_EQ(st.code, KL_ERR_ELEM_NOT_FOUND);
    EXPECT_FALSE(klTzMsgGetElementCount(msg, nullptr, &st));
    EXPECT_EQ(st.code, KL_ERR_ELEM_COUNT_PTR_ERR);
}

TEST_F(MsgElemTest, SaveThenRestoreGivesTheSameList) {
    ASSERT_TRUE(add("a", "1", "int"));
    ASSERT_TRUE(add("b", "2"));
    // Reads the whole list as name, value and type in order, so the comparison after the restore
    // also covers the order and the types.
    auto snapshot = [&] {
        std::vector<std::vector<std::string>> all;
        for (int i = 0; i < count(); i++) all.push_back(at(i));
        return all;
    };
    auto before = snapshot();
    ASSERT_TRUE(klTzMsgSaveElements(msg, &st));
    // These changes turn the saved a, b into b, c, d. The restore must both drop the new elements
    // and bring back the deleted one.
    ASSERT_TRUE(add("c", "3"));
    ASSERT_TRUE(add("d", "4"));
    ASSERT_TRUE(klTzMsgDeleteElement(msg, 0, &st));
    ASSERT_TRUE(klTzMsgRestoreElements(msg, &st));
    EXPECT_EQ(snapshot(), before);
    ASSERT_TRUE(add("e", "5"));
    ASSERT_TRUE(klTzMsgRestoreElements(msg, &st)); // nothing kept: no change
    // The first restore used up the saved copy, so the list stays a, b, e. Had the copy survived,
    // the second restore would have removed "e" and left 2.
    EXPECT_EQ(count(), 3);
}

TEST_F(MsgElemTest, SaveWithoutElementsKeepsTheOlderCopy) {
    ASSERT_TRUE(add("a", "1"));
    ASSERT_TRUE(klTzMsgSaveElements(msg, &st));
    ASSERT_TRUE(klTzMsgReset(msg, 0, &st)); // drops both lists
    ASSERT_TRUE(klTzMsgSaveElements(msg, &st));
    // Saving a message that has no elements succeeds without creating a copy.
    EXPECT_EQ(rec()->savedElements, nullptr);
    klTzMessage* m = rec();
    open(1208);
    ASSERT_TRUE(add("x", "1"));
    ASSERT_TRUE(klTzMsgSaveElements(msg, &st));
    // The list is removed directly in the record because a reset would drop the saved copy too,
    // and this case needs a copy without a current list. The pointer must be cleared, or the next
    // save would use the freed table.
    klUHashTableDelete(m->elements);
    m->elements = nullptr;
    ASSERT_TRUE(klTzMsgSaveElements(msg, &st)); // no list: the saved copy stays
    ASSERT_NE(m->savedElements, nullptr);
    ASSERT_TRUE(klTzMsgRestoreElements(msg, &st));
    EXPECT_EQ(at(0)[0], "x");
}

TEST_F(MsgElemTest, ElementCcsidCanBeChanged) {
    int ccsid = 0;
    ASSERT_TRUE(klTzMsgGetElementCCSID(msg, &ccsid, &st));
    EXPECT_EQ(ccsid, 1208);
    EXPECT_EQ(rec()->applCodePage, 1208);
    // Zero and negative values are refused with the same code as the unknown page 4242, and none
    // of the failed calls disturbs the CCSID in force, which is read again below.
    for (int bad : {0, -5}) {
        EXPECT_FALSE(klTzMsgSetElementCCSID(msg, bad, &st));
        EXPECT_EQ(st.code, KL_ERR_CODEPAGE_NOT_SUPPORTED);
    }
    EXPECT_FALSE(klTzMsgSetElementCCSID(msg, 4242, &st)); // no such code page
    EXPECT_EQ(st.code, KL_ERR_CODEPAGE_NOT_SUPPORTED);
    ASSERT_TRUE(klTzMsgGetElementCCSID(msg, &ccsid, &st));
    EXPECT_EQ(ccsid, 1208);

    ASSERT_TRUE(klTzMsgSetElementCCSID(msg, 819, &st));
    EXPECT_EQ(rec()->applCodePage, 1208);   // unchanged
    ASSERT_TRUE(add("latin", "\xE9t\xE9")); // e-acute in ISO 8859-1
    // The value was added under 819 and is read under 1208, so each single byte E9 comes back as
    // C3 A9. A change of CCSID thus applies to elements already in the list.
    ASSERT_TRUE(klTzMsgSetElementCCSID(msg, 1208, &st));
    EXPECT_EQ(namedValue("latin", 0), "\xC3\xA9t\xC3\xA9");
    EXPECT_FALSE(klTzMsgGetElementCCSID(msg, nullptr, &st));
    EXPECT_EQ(st.code, KL_ERR_CCSID_PTR_ERR);
}

// Without an element CCSID the converters come from the session, which must be open; an
// element CCSID set as property 127 lets the element operations work without a session.
TEST_F(MsgElemTest, ConvertersNeedAnOpenSessionOrAnElementCcsid) {
    // With the session closed, kinds 2 and 3 are both refused, as are setting and reading the
    // element CCSID, since each of these needs a converter.
    close();
    int ccsid = 0;
    EXPECT_FALSE(add("a", "1"));
    EXPECT_EQ(st.code, KL_ERR_SESSION_NOT_OPEN);
    EXPECT_FALSE(klTzMsgAddElement(msg, 1, "a", 3, 1, "1", 3, 0, nullptr, 0, &st));
    EXPECT_EQ(st.code, KL_ERR_SESSION_NOT_OPEN);
    EXPECT_FALSE(klTzMsgSetElementCCSID(msg, 819, &st));
    EXPECT_EQ(st.code, KL_ERR_SESSION_NOT_OPEN);
    EXPECT_FALSE(klTzMsgGetElementCCSID(msg, &ccsid, &st));
    EXPECT_EQ(st.code, KL_ERR_SESSION_NOT_OPEN);
    int n = -1;
    EXPECT_FALSE(klTzMsgGetNamedElementCount(msg, 1, "a", 2, &n, &st));
    EXPECT_EQ(st.code, KL_ERR_SESSION_NOT_OPEN);
    // The failed calls have not left a half-made setting behind: 0 still means that no element
    // CCSID is chosen.
    EXPECT_EQ(rec()->elementCcsid, 0);

    // counting, deleting by index, saving and restoring need no converters
    std::u16string u = U(u"k");
    // Kind 1 needs no converter, so it is the way to get an element into the list while the
    // session is closed.
    ASSERT_TRUE(klTzMsgAddElement(msg, 1, u.data(), 1, 1, u.data(), 1, 0, nullptr, 0, &st));
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(klTzMsgSaveElements(msg, &st));
    EXPECT_TRUE(klTzMsgDeleteElement(msg, 0, &st));
    EXPECT_TRUE(klTzMsgRestoreElements(msg, &st));
    EXPECT_EQ(count(), 1);

    // a message of no session: the session query itself fails
    ASSERT_TRUE(klTzMsgSetSessionHandle(msg, 0, &st));
    // With no session handle at all the code differs from that of a closed session, so callers can
    // tell the two apart.
    EXPECT_FALSE(add("a", "1"));
    EXPECT_EQ(st.code, KL_ERR_UNEXPECTED_ERR);

    // with the element CCSID set, everything works without a session
    ASSERT_TRUE(setInt(KLMSG_INT_APPL_CCSID, 1208));
    ASSERT_TRUE(add("gr\xC3\xBC\xC3\x9F", "\xE2\x82\xAC")) << std::hex << st.code;
    EXPECT_EQ(namedValue("gr\xC3\xBC\xC3\x9F", 0), "\xE2\x82\xAC");
    ASSERT_TRUE(klTzMsgGetElementCCSID(msg, &ccsid, &st));
    EXPECT_EQ(ccsid, 1208);
    EXPECT_NE(rec()->cnvToAppl, nullptr); // the RFH builder has its converter
    EXPECT_EQ(rec()->applCodePage, 1208);
    // The same call failed earlier with "session not open"; it now succeeds because an element
    // CCSID is already set. The two elements counted next are the restored one and the one just
    // added.
    ASSERT_TRUE(klTzMsgSetElementCCSID(msg, 819, &st));
    EXPECT_EQ(count(), 2);
}

TEST_F(MsgElemTest, ElementCcsidZeroedThroughThePropertyReopensFromTheSession) {
    ASSERT_TRUE(add("a", "1"));
    // Zero takes back the choice made at the first add, so the next operation takes the CCSID of
    // the session as it is then open, 819.
    ASSERT_TRUE(setInt(KLMSG_INT_APPL_CCSID, 0));
    open(819);
    ASSERT_TRUE(add("b", "\xE9"));
    EXPECT_EQ(rec()->elementCcsid, 819);
    // Written and read under 819, the byte comes back unchanged; under 1208 it would have been C3
    // A9.
    EXPECT_EQ(namedValue("b", 0), "\xE9");
}

// Each kind read back with a length query, a buffer of exactly the value's length (no
// terminator) and one with the terminator's room (four zero bytes).
TEST_F(MsgElemTest, EachKindWithLengthQueryExactAndTerminatorRoom) {
    static const char16_t u16[] = u"V\u20acl";
    struct Case {
        int kind;
        const void* value;
        int len;  // in the kind's units
        int unit; // bytes per unit
    };
    const Case cases[] = {
        {KLELEM_KIND_UNICODE, u16, 3, 2},
        {KLELEM_KIND_CCSID, "caf\xC3\xA9", 5, 1},
        {KLELEM_KIND_LITERAL, "Caf\x82", 4, 1},
    };
    for (const Case& c : cases) {
        // All the kinds share one message, so each element gets its own name and occurrence 0
        // stays unambiguous.
        std::string name = "kind" + std::to_string(c.kind);
        ASSERT_TRUE(klTzMsgAddElement(msg, (int)name.size(), name.data(), 2, c.len, c.value, c.kind,
                                      0, nullptr, 0, &st))
            << c.kind;
        // Buffer lengths count the kind's units, but the terminator room is four bytes. Kind 1
        // therefore asks for 3 + 2 = 5 units, or 10 bytes, kind 2 for 5 + 4 = 9 and kind 3 for 4 +
        // 4 = 8.
        for (int buffLen : {0, c.len, c.len + 4 / c.unit}) {
            unsigned char buf[32];
            std::memset(buf, '#', sizeof buf);
            int got = -1;
            ASSERT_TRUE(klTzMsgGetNamedElement(msg, 0, (int)name.size(), name.data(), 2, buffLen, 0,
                                               &got, buf, c.kind, nullptr, nullptr, 2, &st))
                << c.kind << " " << buffLen;
            EXPECT_EQ(got, c.len) << c.kind << " " << buffLen;
            // The raw buffer is checked in bytes: the 3 units of the kind 1 value fill bytes 0 to
            // 5, the zeros bytes 6 to 9, and byte 10 must still hold '#'.
            const int bytes = c.len * c.unit;
            if (buffLen == 0) {
                EXPECT_EQ(buf[0], '#');
                continue;
            }
            EXPECT_EQ(std::memcmp(buf, c.value, bytes), 0) << c.kind;
            const int zeros = buffLen == c.len ? 0 : 4;
            for (int i = 0; i < zeros; i++) EXPECT_EQ(buf[bytes + i], 0) << c.kind;
            EXPECT_EQ(buf[bytes + zeros], '#') << c.kind << " " << buffLen;
        }
        int got = -1;
        unsigned char small[8];
        // One unit short is refused in every kind, and the length is not handed back. A caller
        // that needs the size must ask with length 0, not try a small buffer.
        EXPECT_FALSE(klTzMsgGetNamedElement(msg, 0, (int)name.size(), name.data(), 2, c.len - 1, 0,
                                            &got, small, c.kind, nullptr, nullptr, 2, &st));
        EXPECT_EQ(st.code, KL_ERR_ELEM_VAL_BUFF_SIZE_ERR);
        EXPECT_EQ(got, -1);
    }
}

} // namespace
