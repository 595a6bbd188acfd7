// The value classes KlString, KlBytes and KlElement, and the text forms of the status and the
// exceptions. No core call is made.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kltclass.h"

namespace {

// Runs the value classes through tables of inputs and compares the outcome with a fixed text,
// number or buffer address. The two helpers turn a value into a std::string first: this one reads
// up to the first NUL, while bytes goes by the stored length. The string and byte tests also cover
// null input, negative lengths and sources that lie inside the target's own buffer. The last two
// tests pin the exact layout of the toString texts, so a changed blank there fails them.
std::string str(const KlString& s) { return s.text(); }
// Built from pointer and length, so NUL bytes inside the data take part in the comparison.
std::string bytes(const KlBytes& b) {
    return std::string((const char*)b.dataPtr(), (size_t)b.length());
}

// Whether an operation on a string kept its buffer, and what text it left.
struct StringRow {
    const char* what;
    const char* start;
    std::function<void(KlString&)> op;
    const char* expect;
    // True when text() returns the same address after the operation as before it.
    bool inPlace;
};

// The rows pin 16 characters as the most that fits in place: 8 + 8 stays, 8 + 9 moves. A short
// result alone does not mean the buffer stays, since pad to 5 and truncate to 0 are expected to
// move.
TEST(KlStringValue, OperationsAndBuffers) {
    const StringRow rows[] = {
        {"16 characters copied in place", "", [](KlString& s) { s.cpy("0123456789abcdef"); },
         "0123456789abcdef", true},
        {"17 characters take a new buffer", "", [](KlString& s) { s.cpy("0123456789abcdefg"); },
         "0123456789abcdefg", false},
        {"null copies as empty", "abc", [](KlString& s) { s.cpy((const char*)nullptr); }, "", true},
        {"cat of 8 and 8 stays", "abcdefgh", [](KlString& s) { s.cat("ABCDEFGH"); },
         "abcdefghABCDEFGH", true},
        {"cat of 8 and 9 grows", "abcdefgh", [](KlString& s) { s.cat("ABCDEFGHI"); },
         "abcdefghABCDEFGHI", false},
        {"cat of null", "ab", [](KlString& s) { s.cat((const char*)nullptr); }, "ab", true},
        {"pad lengthens", "ab", [](KlString& s) { s.pad(5, '*'); }, "ab***", false},
        {"pad shorter changes nothing", "abc", [](KlString& s) { s.pad(2, '*'); }, "abc", true},
        {"pad with NUL keeps the text", "ab", [](KlString& s) { s.pad(30, '\0'); }, "ab", false},
        {"truncate to 0", "abc", [](KlString& s) { s.truncate(0); }, "", false},
        {"truncate to 3", "abc", [](KlString& s) { s.truncate(3); }, "abc", true},
        {"truncate to 10", "abc", [](KlString& s) { s.truncate(10); }, "abc", true},
        {"truncate negative", "abc", [](KlString& s) { s.truncate(-1); }, "abc", true},
        {"strip both ends", "  ab  ", [](KlString& s) { s.strip(); }, "ab", false},
        {"strip one blank each", " a ", [](KlString& s) { s.strip(); }, "a", false},
        {"strip trailing", "a  ", [](KlString& s) { s.strip(); }, "a", false},
        {"strip blanks only", "   ", [](KlString& s) { s.strip(); }, "   ", true},
        {"strip keeps tabs", "\ta\t", [](KlString& s) { s.strip(); }, "\ta\t", true},
        {"copy from own buffer, short", "abcdef", [](KlString& s) { s = s.text() + 2; }, "cdef",
         true},
        {"copy from own buffer, long", "0123456789abcdefghij",
         [](KlString& s) { s = s.text() + 1; }, "123456789abcdefghij", false},
        {"copy of itself", "0123456789abcdefghij", [](KlString& s) { s.cpy(s); },
         "0123456789abcdefghij", true},
        {"cat of itself, short", "abc", [](KlString& s) { s.cat(s); }, "abcabc", true},
        {"cat of itself, long", "abcdefghij", [](KlString& s) { s.cat(s); }, "abcdefghijabcdefghij",
         false},
        {"cat of its own tail", "abcdefghij", [](KlString& s) { s.cat(s.text() + 5); },
         "abcdefghijfghij", true},
    };
    for (const StringRow& r : rows) {
        KlString s(r.start);
        // Only the address is kept for comparison. The old buffer may be gone after the operation,
        // so it must not be read through this pointer.
        const char* before = s.text();
        r.op(s);
        // The comparison stops at the first NUL, which is why the row padded with NUL to 30 still
        // expects "ab".
        EXPECT_EQ(r.expect, str(s)) << r.what;
        EXPECT_EQ(r.inPlace, s.text() == before) << r.what;
    }
}

TEST(KlStringValue, ShortenedStringTakesSixteenInPlace) {
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and the braced list could not be deduced.
    for (auto shorten : {+[](KlString& s) { s.truncate(1); }, +[](KlString& s) { s.strip(); }}) {
        KlString s("  a  ");
        shorten(s);
        // Taken after the shortening, because truncate and strip may themselves have replaced the
        // buffer.
        const char* before = s.text();
        s.cpy("0123456789abcdef");
        EXPECT_EQ(before, s.text());
        EXPECT_EQ("0123456789abcdef", str(s));
    }
}

// The text is cut at the first separator, which ends up in neither part: "a.b.c" leaves "a" in the
// string and puts "b.c" in rest.
TEST(KlStringValue, Split) {
    struct Row {
        const char* text;
        unsigned char sep;
        const char* left;
        const char* rest;
    } rows[] = {
        {"a.b.c", '.', "a", "b.c"},
        {"abc.", '.', "abc", ""},
        {"abc", '.', "abc", ""},
        {".abc", '.', "", "abc"},
    };
    for (const Row& r : rows) {
        // rest starts with old content so that the rows expecting an empty rest prove that split
        // overwrites it.
        KlString s(r.text), rest("old");
        s.split(rest, r.sep);
        EXPECT_EQ(r.left, str(s)) << r.text;
        EXPECT_EQ(r.rest, str(rest)) << r.text;
    }
}

// The result is exactly -1, 0 or 1, and a prefix sorts first. The \xE9 row needs bytes compared as
// unsigned: 0xE9 is 233 and comes after 'z' (122), but as a signed char it would be -23 and come
// before it.
TEST(KlStringValue, CompareAndSearch) {
    struct Row {
        const char* a;
        const char* b;
        long cmp;
    } rows[] = {
        {"abc", "abd", -1}, {"abd", "abc", 1}, {"", "", 0},       {"", "a", -1},
        {"a", "", 1},       {"\xE9", "z", 1},  {"abc", "abc", 0}, {"ab", "abc", -1},
    };
    for (const Row& r : rows) {
        KlString a(r.a), b(r.b);
        EXPECT_EQ(r.cmp, a.cmp(b)) << r.a << " / " << r.b;
        // The overload for C strings must agree with the one for KlString.
        EXPECT_EQ(r.cmp, a.cmp(r.b)) << r.a << " / " << r.b;
        EXPECT_EQ(r.cmp == 0 ? 1 : 0, a == b);
        EXPECT_EQ(r.cmp == 0 ? 0 : 1, a != b);
    }
    // A null pointer compares as the empty text.
    EXPECT_EQ(0, KlString("").cmp((const char*)nullptr));
    KlString s("a.b");
    EXPECT_EQ(1, s.contains('.'));
    EXPECT_EQ(0, s.contains('x'));
    // The terminating NUL counts as found, as with strchr, although length() leaves it out.
    EXPECT_EQ(1, s.contains('\0'));
    EXPECT_EQ(3, s.length());
    KlString copy(s);
    // A copy has its own buffer, so changing one string cannot alter the other.
    EXPECT_NE(copy.text(), s.text());
    EXPECT_EQ("a.b", str(copy));
    EXPECT_EQ("", str(KlString((const char*)nullptr)));
}

TEST(KlBytesValue, Constructors) {
    // The NUL in front and the bytes above 0x7F show that the length decides what is copied, not a
    // terminator.
    const unsigned char raw[] = {0x00, 0x80, 0xFF, 'x'};
    struct Row {
        const char* what;
        KlBytes value;
        // Expected values containing NUL bytes are built with an explicit length, since the plain
        // constructor would stop at the first one. A long gives four bytes, lowest first, so
        // 0x1122334455667788 becomes 88 77 66 55.
        std::string expect;
    } rows[] = {
        {"empty", KlBytes(), std::string()},
        {"long 1", KlBytes(1L), std::string("\x01\x00\x00\x00", 4)},
        {"long keeps the low 32 bits", KlBytes(0x1122334455667788L),
         std::string("\x88\x77\x66\x55", 4)},
        {"long -2", KlBytes(-2L), std::string("\xFE\xFF\xFF\xFF", 4)},
        {"byte", KlBytes((unsigned char)0xAB), std::string("\xAB")},
        {"text", KlBytes("abc"), std::string("abc")},
        {"null text", KlBytes((const char*)nullptr), std::string()},
        {"bytes with NUL", KlBytes(raw, 4), std::string((const char*)raw, 4)},
        {"negative length", KlBytes(raw, -3), std::string()},
        {"string", KlBytes(KlString("hello")), std::string("hello")},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.expect, bytes(r.value)) << r.what;
        // One 0 byte always follows the data.
        EXPECT_EQ(0, r.value.dataPtr()[r.value.length()]) << r.what;
    }
    // The temporary lives until the comparison is done, so its pointer is still valid there.
    EXPECT_STREQ("abc", (const char*)KlBytes("abc").dataPtr());
}

TEST(KlBytesValue, CompareCopyAndPad) {
    const unsigned char hi[] = {0x80, 0xFF, 0x00, 0x81};
    KlBytes a(hi, 4), b(hi, 4), prefix(hi, 3);
    EXPECT_EQ(0, a.cmp(b));
    EXPECT_EQ(1, a == b);
    EXPECT_EQ(0, a != b);
    EXPECT_EQ(1, a.cmp(prefix));
    // Both directions give 1, so cmp on bytes tells equal from different and gives no order,
    // unlike cmp on KlString.
    EXPECT_EQ(1, prefix.cmp(a));
    EXPECT_EQ(0, KlBytes().cmp(KlBytes("")));
    KlBytes ab0((const unsigned char*)"ab\0", 3);
    // Without a length the argument ends at its NUL, so two bytes are compared with three and
    // differ. The next line passes 3 and matches.
    EXPECT_EQ(1, ab0.cmp("ab"));
    EXPECT_EQ(0, ab0.cmp("ab\0", 3));
    EXPECT_EQ(0, KlBytes("ab").cmp("ab"));

    KlBytes p((const unsigned char*)"\x01\x02", 2);
    p.pad(4, 0);
    EXPECT_EQ(std::string("\x01\x02\x00\x00", 4), bytes(p));
    // Padding to less than the current length leaves all four bytes.
    p.pad(3, 9);
    EXPECT_EQ(4, p.length());

    KlBytes self("abcdef");
    // Here source and target are the same object, so the content must survive the target being
    // refilled.
    self.cpy(self);
    EXPECT_EQ("abcdef", bytes(self));
    self = self;
    EXPECT_EQ("abcdef", bytes(self));
    // Takes bytes 2 to 4, "cde". Releasing the old buffer before copying would lose the source.
    self.cpy(self.dataPtr() + 2, 3); // from inside its own buffer
    EXPECT_EQ("cde", bytes(self));
    self.cpy();
    EXPECT_EQ(0, self.length());
    // Gives the same four bytes, lowest first, as the constructor from long.
    self.cpy(7L);
    EXPECT_EQ(std::string("\x07\x00\x00\x00", 4), bytes(self));
    KlBytes copy(self);
    EXPECT_NE(copy.dataPtr(), self.dataPtr());
    EXPECT_EQ(1, copy == self);
}

TEST(KlElementValue, ConstructAssignAndText) {
    KlElement none;
    // A default element has an empty type, whereas one built from name and value has type
    // "string".
    EXPECT_EQ("", str(none.getType()));
    EXPECT_EQ(1, none.getVersion());
    KlElement e("colour", "blue");
    EXPECT_EQ("colour", str(e.getName()));
    EXPECT_EQ("blue", str(e.getValue()));
    EXPECT_EQ("string", str(e.getType()));
    KlElement nul(nullptr, nullptr);
    EXPECT_EQ("", str(nul.getName()));
    e.setVersion(-42);
    EXPECT_EQ(-42, e.getVersion());
    // Assignment carries the version along with the texts, so the target's 1 becomes -42.
    none = e;
    EXPECT_EQ("colour", str(none.getName()));
    EXPECT_EQ("blue", str(none.getValue()));
    EXPECT_EQ("string", str(none.getType()));
    EXPECT_EQ(-42, none.getVersion());
    KlElement copy(e);
    EXPECT_EQ(-42, copy.getVersion());
    KlElement typed("n", "v", "int");
    // Self-assignment must keep the type "int".
    typed = typed;
    EXPECT_EQ("int", str(typed.getType()));
    copy = typed;
    EXPECT_EQ("n", str(copy.getName()));
    EXPECT_EQ("v", str(copy.getValue()));
    // After assignment from an element of type "int" the target reports "string", and its version
    // has gone from -42 to 1.
    EXPECT_EQ("string", str(copy.getType()));
    EXPECT_EQ(1, copy.getVersion());

    // toString shows at most 64 characters of the value, so 100 are cut to 64.
    std::string longValue(100, 'v');
    KlElement big("n", longValue.c_str());
    EXPECT_EQ("\nclass KlElement\n\n  name_   : n \n  value_  : " + std::string(64, 'v') +
                  " \n  type_   : string \n  version_: 1\n",
              str(big.toString()));
}

TEST(KlStatusValue, TextForms) {
    EXPECT_EQ(
        "\nclass KlStatus\n\n  statusText_     :  \n  completionCode_ : 0 \n  reasonCode_   "
        ": 0 \n  reasonCode2_ 0\n",
        str(KlStatus().toString()));
    // Six characters over the 64 that toString shows; getStatusText on the copy below still
    // returns all 70.
    std::string longText(70, 't');
    // The class and method names given here do not appear in the status text form, unlike that of
    // the exception.
    KlStatus s("KlSender", "send", longText.c_str(), 2, 2033, 7);
    EXPECT_EQ("\nclass KlStatus\n\n  statusText_     : " + std::string(64, 't') +
                  " \n  completionCode_ : 2 \n  reasonCode_   : 2033 \n  reasonCode2_ 7\n",
              str(s.toString()));
    KlStatus copy(s);
    EXPECT_EQ(2033, copy.getReasonCode());
    EXPECT_EQ(7, copy.getReasonCode2());
    EXPECT_EQ(longText, str(copy.getStatusText()));

    // The heading reads KlException although the object is a KlErrorException, and the reason code
    // comes before the completion code.
    KlErrorException e("KlSession", "begin", "klSesBegin failed", 2, 57, 0, nullptr);
    EXPECT_EQ(
        "\nclass KlException\n\n  className_     :  KlSession \n  methodName_    :  begin "
        "\n  statusText_    :  klSesBegin failed \n  reasonCode_    :  57 \n  "
        "completionCode_:  2\n",
        str(e.toString()));
    // Null names read back as empty texts, while a null source stays a null pointer.
    KlWarningException w(nullptr, nullptr, nullptr, 1, 141, 0, nullptr);
    EXPECT_EQ("", str(w.getClassName()));
    EXPECT_EQ(nullptr, w.getSource());
}

} // namespace
