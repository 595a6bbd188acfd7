/*
 * Tests a name/value list and the counted UTF-16 string helpers through their C interface. The
 * list is a klUHashTable in list mode: its elements hang in slots[0], doubly linked in order of
 * addition, and tail marks where the next one goes. That is why the klUHashTable calls serve for
 * adding, finding, removing and copying here. Each list test gets a fresh list from the fixture
 * and compares either name=value text by position or the raw links. The later tests cover the
 * traces of the add calls, then comparing, copying and searching strings, with null input
 * included.
 */
#include <string>
#include <vector>

#include "common2_fixture.h"
#include "kltables.h"

namespace {

// The pointer is into the caller's string, so that string must outlive the use of the pointer.
const UChar* U(const std::u16string& s) { return reinterpret_cast<const UChar*>(s.data()); }
int32_t L(const std::u16string& s) { return (int32_t)s.size(); }
std::u16string S(const klUStr& s) {
    // Takes exactly length units, so the text needs no terminator.
    return std::u16string(reinterpret_cast<const char16_t*>(s.text), s.length);
}

class ElementList : public CommonTest {
  protected:
    void SetUp() override {
        CommonTest::SetUp();
        Start();
        l_ = klUListCreate();
        // A fatal failure in SetUp keeps the test body from running, so tests may use l_ without
        // checking it. TearDown still runs then, which is why it tests for null.
        ASSERT_NE(nullptr, l_);
        EXPECT_EQ(1, l_->listMode);
    }
    void TearDown() override {
        if (l_ != nullptr) {
            EXPECT_EQ(1, klUHashTableDelete(l_));
        }
    }
    void Add(const std::u16string& n, const std::u16string& v) {
        // ASSERT_EQ leaves only this helper when it fails; the calling test goes on.
        ASSERT_EQ(1, klUHashTableAddString(l_, U(n), L(n), U(v), L(v)));
    }
    void Add(const std::u16string& n, const std::u16string& v, const std::u16string& t) {
        ASSERT_EQ(1, klUHashTableAddTriplet(l_, U(n), L(n), U(v), L(v), U(t), L(t)));
    }
    // name=value per position.
    std::vector<std::u16string> Contents(klUHashTable* t) {
        std::vector<std::u16string> out;
        klUHashElement* e;
        // Positions count from 0, and the failing call one past the last element ends the loop.
        for (int i = 0; klUHashTableGetElement(t, i, &e); i++) {
            out.push_back(S(e->name) + u"=" + S(e->value));
        }
        return out;
    }
    klUHashTable* l_ = nullptr;
};

TEST_F(ElementList, KeepsOrderOfAdditionWhateverTheNames) {
    Add(u"zeta", u"1");
    Add(u"alpha", u"2");
    Add(u"zeta", u"3", u"int");
    Add(u"", u"4");
    Add(u"mid", u"");
    EXPECT_EQ(5, l_->elementCount);
    // Five elements still count as one used slot, since the names don't spread them over slots as
    // hashing would.
    EXPECT_EQ(1, l_->usedSlots);
    EXPECT_EQ((std::vector<std::u16string>{u"zeta=1", u"alpha=2", u"zeta=3", u"=4", u"mid="}),
              Contents(l_));
    // Positions close up after a removal: taking out alpha at 1 moves the second zeta from 2 to 1.
    // Four elements then stand at 0 to 3, so 4 is the first position that fails.
    EXPECT_EQ(1, klUHashTableRemoveElement(l_, 1));
    EXPECT_EQ((std::vector<std::u16string>{u"zeta=1", u"zeta=3", u"=4", u"mid="}), Contents(l_));
    EXPECT_EQ(0, klUHashTableRemoveElement(l_, 4));
    EXPECT_EQ(KL_ERR_NOT_FOUND, l_->lastError);
    // Starts as a non-null junk pointer, so that the null check below proves the failing call
    // cleared it.
    klUHashElement* e = reinterpret_cast<klUHashElement*>(1);
    EXPECT_EQ(0, klUHashTableGetElement(l_, -1, &e));
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(KL_ERR_NOT_FOUND, l_->lastError);
}

TEST_F(ElementList, ElementsWithAndWithoutType) {
    Add(u"n", u"v");
    Add(u"m", u"w", u"i4");
    klUHashElement* e = nullptr;
    ASSERT_EQ(1, klUHashTableGetElement(l_, 0, &e));
    // stringCount covers the strings the element holds itself: name and value make 2, and a type
    // given by the caller makes 3.
    EXPECT_EQ(2, e->stringCount);
    EXPECT_EQ(u"string", S(e->type));
    EXPECT_EQ(klUTypeString, e->type.text); // shared, not owned
    ASSERT_EQ(1, klUHashTableGetElement(l_, 1, &e));
    EXPECT_EQ(3, e->stringCount);
    EXPECT_EQ(u"i4", S(e->type));
}

// Names match by exact length and case: "Nam" doesn't find "Name", "NAME" finds nothing, and the
// empty name is a name like the others.
TEST_F(ElementList, NamesAndOccurrences) {
    Add(u"Name", u"first");
    Add(u"name", u"lower");
    Add(u"Name", u"second");
    Add(u"Nam", u"short");
    Add(u"", u"empty");
    struct Case {
        std::u16string name;
        int32_t count;
    } cases[] = {
        {u"Name", 2}, {u"name", 1}, {u"Nam", 1}, {u"Names", 0}, {u"", 1}, {u"NAME", 0},
    };
    for (const Case& c : cases) {
        // Starts at -1, so a count of 0 must have been written by the call, even though it returns
        // 0 for a name that isn't there.
        int32_t n = -1;
        EXPECT_EQ(c.count > 0 ? 1 : 0, klUHashTableNamedElementCount(l_, U(c.name), L(c.name), &n));
        EXPECT_EQ(c.count, n);
    }
    klUHashElement* e = nullptr;
    std::u16string name = u"Name";
    // The index counts occurrences of this name from 0, not list positions: occurrence 1 of "Name"
    // is the element at position 2.
    ASSERT_EQ(1, klUHashTableGetNamedElement(l_, U(name), L(name), 1, &e));
    EXPECT_EQ(u"second", S(e->value));
    EXPECT_EQ(0, klUHashTableGetNamedElement(l_, U(name), L(name), 2, &e));
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(KL_ERR_NOT_FOUND, l_->lastError);

    ASSERT_EQ(1, klUHashTableRemoveNamedElement(l_, U(name), L(name), 0));
    EXPECT_EQ((std::vector<std::u16string>{u"name=lower", u"Name=second", u"Nam=short", u"=empty"}),
              Contents(l_));
    // With the first "Name" gone, "second" has become occurrence 0. Occurrence 1 no longer exists,
    // so the call must fail and leave all four elements.
    EXPECT_EQ(0, klUHashTableRemoveNamedElement(l_, U(name), L(name), 1));
    EXPECT_EQ(KL_ERR_NOT_FOUND, l_->lastError);
    EXPECT_EQ(4, l_->elementCount);
}

TEST_F(ElementList, CopyAppendsTripletsInOrder) {
    Add(u"a", u"1");
    Add(u"b", u"2", u"i4");
    klUHashTable* target = klUListCreate();
    ASSERT_NE(nullptr, target);
    std::u16string x = u"x";
    ASSERT_EQ(1, klUHashTableAddString(target, U(x), 1, U(x), 1));
    // The source comes first, the target second. The target keeps what it had, so x stays at
    // position 0 and a lands at 1.
    EXPECT_EQ(1, klUHashTableCopy(l_, target));
    EXPECT_EQ((std::vector<std::u16string>{u"x=x", u"a=1", u"b=2"}), Contents(target));
    klUHashElement* e = nullptr;
    ASSERT_EQ(1, klUHashTableGetElement(target, 1, &e));
    // The source element held 2 strings and shared its type text; the copy holds 3, because
    // copying writes the type out as well.
    EXPECT_EQ(3, e->stringCount);
    EXPECT_EQ(u"string", S(e->type));
    EXPECT_NE(klUTypeString, e->type.text); // its own copy
    ASSERT_EQ(1, klUHashTableGetElement(target, 2, &e));
    EXPECT_EQ(u"i4", S(e->type));
    EXPECT_EQ(2, l_->elementCount); // the source is unchanged

    klUHashTable* empty = klUListCreate();
    // An empty source is no error; it adds nothing.
    EXPECT_EQ(1, klUHashTableCopy(empty, target));
    EXPECT_EQ(3, target->elementCount);
    EXPECT_EQ(1, klUHashTableDelete(empty));
    EXPECT_EQ(1, klUHashTableDelete(target));
}

// Checks the links of a list both ways and that the tail is its last element.
void ExpectLinked(klUHashTable* t, const std::vector<std::u16string>& names, const char* step) {
    SCOPED_TRACE(step);
    ASSERT_EQ((int32_t)names.size(), t->elementCount);
    // The slot count falls back to 0 when the last element goes.
    EXPECT_EQ(names.empty() ? 0 : 1, t->usedSlots);
    std::vector<std::u16string> forward, backward;
    klUHashElement* last = nullptr;
    for (klUHashElement* e = t->slots[0]; e != nullptr; e = e->next) {
        // last is null on the first pass, so this also checks that the head has no predecessor.
        // After the loop it is the final element, or null for an empty list, and the tail must be
        // the same.
        EXPECT_EQ(last, e->prev);
        forward.push_back(S(e->name));
        last = e;
    }
    EXPECT_EQ(last, t->tail);
    for (klUHashElement* e = t->tail; e != nullptr; e = e->prev)
        backward.insert(backward.begin(), S(e->name));
    EXPECT_EQ(names, forward);
    EXPECT_EQ(names, backward);
}

// Appends, removals and copies keep the order of addition and the tail that appends use.
TEST_F(ElementList, TailFollowsEveryChange) {
    enum Op { ADD, REMOVE_AT, REMOVE_NAMED, COPY_SELF, COPY_OUT };
    struct Step {
        Op op;
        std::u16string name;
        // The position for REMOVE_AT, the occurrence for REMOVE_NAMED; the other operations ignore
        // it.
        int32_t n;
        std::vector<std::u16string> after;
    };
    const Step steps[] = {
        {ADD, u"a", 0, {u"a"}},
        {REMOVE_AT, u"", 0, {}}, // the only element
        {ADD, u"a", 0, {u"a"}},
        {ADD, u"b", 0, {u"a", u"b"}},
        {ADD, u"c", 0, {u"a", u"b", u"c"}},
        {REMOVE_AT, u"", 2, {u"a", u"b"}}, // the tail
        {ADD, u"d", 0, {u"a", u"b", u"d"}},
        {REMOVE_AT, u"", 0, {u"b", u"d"}}, // the head
        {ADD, u"b", 0, {u"b", u"d", u"b"}},
        {REMOVE_NAMED, u"b", 1, {u"b", u"d"}}, // a named tail
        {REMOVE_NAMED, u"d", 0, {u"b"}},
        {ADD, u"e", 0, {u"b", u"e"}},
        {COPY_SELF, u"", 0, {u"b", u"e", u"b", u"e"}}, // stops after its own
        {REMOVE_AT, u"", 1, {u"b", u"b", u"e"}},       // the middle
        {COPY_OUT, u"", 0, {u"b", u"b", u"e"}},
        {REMOVE_NAMED, u"e", 0, {u"b", u"b"}},
        {REMOVE_NAMED, u"b", 0, {u"b"}},
        {REMOVE_NAMED, u"b", 0, {}},
        {ADD, u"f", 0, {u"f"}},
    };
    // The steps build on each other's list, so a failed ASSERT in the switch ends the test rather
    // than checking later steps against a wrong state.
    for (const Step& s : steps) {
        switch (s.op) {
            case ADD: Add(s.name, u"v"); break;
            case REMOVE_AT: ASSERT_EQ(1, klUHashTableRemoveElement(l_, s.n)); break;
            case REMOVE_NAMED:
                ASSERT_EQ(1, klUHashTableRemoveNamedElement(l_, U(s.name), L(s.name), s.n));
                break;
            // Source and target are one list, which grows while it is read. The copy has to end
            // with the elements present at the start: b, e becomes b, e, b, e.
            case COPY_SELF: ASSERT_EQ(1, klUHashTableCopy(l_, l_)); break;
            case COPY_OUT: {
                // a copy has its own tail: appending to it leaves the source alone
                klUHashTable* copy = klUListCreate();
                ASSERT_NE(nullptr, copy);
                ASSERT_EQ(1, klUHashTableCopy(l_, copy));
                std::u16string z = u"z";
                ASSERT_EQ(1, klUHashTableAddString(copy, U(z), 1, U(z), 1));
                std::vector<std::u16string> expect = s.after;
                expect.push_back(u"z");
                ExpectLinked(copy, expect, "copy");
                EXPECT_EQ(1, klUHashTableDelete(copy));
                break;
            }
        }
        // Runs after COPY_OUT too, where it shows that the z added to the copy didn't reach l_.
        ExpectLinked(l_, s.after, "list");
    }
}

TEST_F(ElementList, CopiesAreOwned) {
    std::u16string n = u"name", v = u"value";
    ASSERT_EQ(1, klUHashTableAddString(l_, U(n), L(n), U(v), L(v)));
    // Changes the caller's strings after the add; the element must still show the old text.
    n[0] = u'X';
    v[0] = u'X';
    klUHashElement* e = nullptr;
    ASSERT_EQ(1, klUHashTableGetElement(l_, 0, &e));
    EXPECT_EQ(u"name", S(e->name));
    EXPECT_EQ(u"value", S(e->value));
}

TEST_F(ElementList, NullArgumentsChangeNothing) {
    Add(u"a", u"1");
    std::u16string a = u"a";
    klUHashElement* e = nullptr;
    int32_t n = 4;
    EXPECT_EQ(0, klUHashTableAddString(l_, nullptr, 1, U(a), 1));
    EXPECT_EQ(0, klUHashTableAddString(l_, U(a), 1, nullptr, 1));
    EXPECT_EQ(0, klUHashTableAddTriplet(l_, U(a), 1, U(a), 1, nullptr, 1));
    EXPECT_EQ(0, klUHashTableAddString(nullptr, U(a), 1, U(a), 1));
    EXPECT_EQ(0, klUHashTableNamedElementCount(l_, nullptr, 1, &n));
    // A null name leaves the count as it was, unlike an unknown name, for which 0 is written.
    EXPECT_EQ(4, n);
    EXPECT_EQ(0, klUHashTableGetNamedElement(l_, nullptr, 1, 0, &e));
    EXPECT_EQ(0, klUHashTableRemoveNamedElement(l_, nullptr, 1, 0));
    EXPECT_EQ(0, klUHashTableCopy(l_, nullptr));
    EXPECT_EQ(0, klUHashTableCopy(nullptr, l_));
    EXPECT_EQ(0, klUHashTableInit(nullptr));
    EXPECT_EQ(0, klUHashTableDelete(nullptr));
    EXPECT_EQ(1, l_->elementCount);
    // Failures from null arguments aren't recorded in lastError, while a failed lookup sets
    // KL_ERR_NOT_FOUND there.
    EXPECT_EQ(KL_ERR_OK, l_->lastError);
    // In list mode the hash code is 0, the one slot in which the elements hang.
    EXPECT_EQ(0, klUHashCode(l_, U(a), 1));
}

// The add functions share one body, which traces under the caller's whole name.
class ElementListTrace : public CommonTest {};

TEST_F(ElementListTrace, AddsTraceUnderTheirWholeNames) {
    // Tracing is chosen at the start, so this test can't use ElementList, whose SetUp has already
    // called Start.
    StartTraced();
    klUHashTable* l = klUListCreate();
    ASSERT_NE(nullptr, l);
    std::u16string a = u"a";
    EXPECT_EQ(1, klUHashTableAddString(l, U(a), 1, U(a), 1));
    EXPECT_EQ(0, klUHashTableAddTriplet(l, U(a), 1, U(a), 1, nullptr, 1));
    EXPECT_EQ(1, klUHashTableDelete(l));
    std::string t = ReadTraces(dir_);
    // The line end is part of the text searched for, so a shortened name wouldn't match. Lines
    // with ">" mark the entry, those with "-" the exit with its return code.
    EXPECT_NE(std::string::npos, t.find(">klUHashTableAddString\n"));
    EXPECT_NE(std::string::npos, t.find("-klUHashTableAddString (rc = KL_ERR_OK)\n"));
    EXPECT_NE(std::string::npos, t.find(">klUHashTableAddTriplet\n"));
    EXPECT_NE(std::string::npos, t.find("-klUHashTableAddTriplet (rc = KL_ERR_NULL_POINTER)\n"));
}

// ---- string helpers ------------------------------------------------------------------
class UStrings : public CommonTest {
  protected:
    void SetUp() override {
        CommonTest::SetUp();
        Start();
    }
};

TEST_F(UStrings, CountedCompare) {
    std::u16string ab = u"ab", abc = u"abc", abd = u"abd", aB = u"aB";
    klUStr s2{const_cast<UChar*>(U(ab)), 2}, s3{const_cast<UChar*>(U(abc)), 3};
    klUStr s3b{const_cast<UChar*>(U(abd)), 3}, s2c{const_cast<UChar*>(U(aB)), 2};
    klUStr empty1{const_cast<UChar*>(U(ab)), 0}, empty2{const_cast<UChar*>(U(abc)), 0};
    klUStr nullLen3{nullptr, 3};
    EXPECT_EQ(-1, klUStrCmp(&s2, &s3));
    EXPECT_EQ(1, klUStrCmp(&s3, &s2));
    EXPECT_EQ(-1, klUStrCmp(&s2, &nullLen3)); // lengths decide before pointers are looked at
    EXPECT_EQ(0, klUStrCmp(&s3, &s3));
    EXPECT_EQ(0, klUStrCmp(&empty1, &empty2));
    // With equal lengths the first differing unit decides, here c against d. In the last check b
    // (0x62) is above B (0x42), which gives 1.
    EXPECT_EQ(-1, klUStrCmp(&s3, &s3b));
    EXPECT_EQ(1, klUStrCmp(&s3b, &s3));
    EXPECT_EQ(1, klUStrCmp(&s2, &s2c));
}

TEST_F(UStrings, FixedLengthHelpers) {
    std::u16string a = u"hello", b = u"heLlo", c = u"hell";
    EXPECT_EQ(0, klWStrCmp(U(a), U(a), 5, 5));
    // The result for equal lengths is the position of the first difference, counted from 1: l and
    // L at index 2 give 3. Unequal lengths give -1, and 0 means equal.
    EXPECT_EQ(3, klWStrCmp(U(a), U(b), 5, 5));
    EXPECT_EQ(-1, klWStrCmp(U(c), U(a), 4, 5));
    EXPECT_EQ(0, klWStrCmp(U(a), U(b), 0, 0));

    char16_t target[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
    UChar* t = reinterpret_cast<UChar*>(target);
    // The room in the target comes before the source length. Five units don't fit in 4, so nothing
    // is written, not even the part that would fit.
    EXPECT_EQ(nullptr, klWStrCpy(t, U(a), 4, 5));
    EXPECT_EQ(u'x', target[0]);
    EXPECT_EQ(t, klWStrCpy(t, U(a), 5, 5));
    EXPECT_EQ(u"hellox", std::u16string(target, 6)); // no terminator written
    // A source length of 0 also returns null, although there is room.
    EXPECT_EQ(nullptr, klWStrCpy(t, U(a), 5, 0));

    std::u16string s = u"abcabc";
    EXPECT_EQ(U(s) + 2, klWStrChr(U(s), 6, u'c'));
    EXPECT_EQ(nullptr, klWStrChr(U(s), 2, u'c')); // only beyond length
    EXPECT_EQ(nullptr, klWStrChr(U(s), 0, u'a'));
}

TEST_F(UStrings, NullStringsAreReported) {
    std::u16string a = u"ab";
    klUStr nulls{nullptr, 2}, real{const_cast<UChar*>(U(a)), 2};
    // The lengths are equal in these three calls, so the pointers get compared: null equals null
    // and sorts before real text.
    EXPECT_EQ(0, klUStrCmp(&nulls, &nulls));
    EXPECT_EQ(-1, klUStrCmp(&nulls, &real));
    EXPECT_EQ(1, klUStrCmp(&real, &nulls));
    EXPECT_EQ(0, klWStrCmp(nullptr, nullptr, 1, 1));
    EXPECT_EQ(-1, klWStrCmp(nullptr, U(a), 1, 1));
    // Null gives -1 on either side, so the sign of klWStrCmp says nothing about order.
    EXPECT_EQ(-1, klWStrCmp(U(a), nullptr, 1, 1));
    EXPECT_EQ(nullptr, klWStrChr(nullptr, 1, u'a'));
    EXPECT_EQ(nullptr, klWStrCpy(nullptr, U(a), 2, 2));
    klUStr target{nullptr, 5};
    EXPECT_EQ(&target, klUStrCpy(&target, &real));
    // With no text to copy into, the target's length drops from 5 to 0, yet the call still returns
    // the target.
    EXPECT_EQ(0, target.length);
    std::string reports = ReadReports(dir_);
    EXPECT_NE(std::string::npos, reports.find("klUStrCmp()"));
    EXPECT_NE(std::string::npos, reports.find("klWStrCmp()"));
    EXPECT_NE(std::string::npos, reports.find("klWStrChr()"));
    EXPECT_NE(std::string::npos, reports.find("klWStrCpy()"));
    EXPECT_NE(std::string::npos, reports.find("klUStrCpy()"));
    EXPECT_NE(std::string::npos, reports.find("Unexpected NULL"));
}

} // namespace
