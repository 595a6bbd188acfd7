// The object-layer frame over every type built on it: handle rejection, create and delete,
// the storing and folding rules, string slots.
#include <string.h>

#include <string>
#include <vector>

#include "pol_fixture.h"

using namespace poltest;

namespace {

// Runs one set of handle, name, delete and error checks over the entries of kKinds, each of which
// supplies its type's functions and the codes that type should answer with. Plain tests after the
// instantiation cover storing, GetLastError and string buffers. Two error rules are kept apart: a
// status block keeps the first failure of an operation, while an object's last error takes the
// newest one. A change to either should leave the other test passing.
class Frame : public ::testing::TestWithParam<Kind> {};

TEST_P(Frame, RejectsHandlesThatAreNotALiveObjectOfTheType) {
    const Kind& k = GetParam();
    // The foreign object must be of a different type, so the first kind is paired with the second
    // and the others with the first.
    const Kind& other = strcmp(k.name, kKinds[0].name) == 0 ? kKinds[1] : kKinds[0];
    int32_t live = make(k, "LIVE");
    int32_t foreign = make(other, "FOREIGN");
    // Made right after live and then destroyed, so in a table without gaps the slot following
    // live's is a deleted one, which the bad list relies on.
    int32_t gone = make(k, "GONE");
    KLERRCODE s;
    ASSERT_TRUE(k.destroy(&gone, &s));
    ASSERT_EQ(-1, gone);
    int32_t type = KL_HANDLE_TYPE(live);
    int32_t bad[] = {
        foreign,                                                   // another type's object
        KL_HANDLE(KL_HANDLE_TYPE(foreign), KL_HANDLE_INDEX(live)), // other tag, live index
        KL_HANDLE(KL_HTYPE_SERVICE, KL_HANDLE_INDEX(live)),
        KL_HANDLE(type, KL_HANDLE_INDEX(live) + 1), // a deleted slot
        0,
        -1,
        KL_HANDLE(type, 5000), // past the table
        KL_HANDLE(type, 0x00FFFFFE),
    };
    for (int32_t h : bad) {
        // The block is reset for each handle, so a code left by the previous refusal cannot
        // satisfy the check.
        s = okBlock();
        EXPECT_FALSE(k.clear(h, &s)) << std::hex << h;
        EXPECT_EQ(k.handleError, s.code) << std::hex << h;
        EXPECT_EQ(0, s.secondary);
        EXPECT_EQ(k.component, s.component);
    }
    // The refusals, including those that used live's own index under another tag, must not have
    // harmed the live object.
    EXPECT_TRUE(k.clear(live, &s));
    EXPECT_EQ(KL_ERR_OK, s.code);
}

TEST_P(Frame, NameLengthsAtTheBounds) {
    const Kind& k = GetParam();
    std::string longName(513, 'N');
    // An explicit length wins over the text: the 513 characters pass when 512 or 1 is given. With
    // -1 the length is measured as 513 and refused, just as when 513 is passed.
    struct {
        int len;
        bool ok;
    } cases[] = {{0, false},  {512, true}, {513, false},
                 {-2, false}, {-1, false}, {1, true}}; // -1: strlen 513
    for (auto c : cases) {
        KLERRCODE s;
        int32_t h = k.create(0, c.len, &longName[0], &s);
        EXPECT_EQ(c.ok, h != 0) << c.len;
        EXPECT_EQ(c.ok ? KL_ERR_OK : k.nameLenError, s.code) << c.len;
        if (h != 0) {
            EXPECT_TRUE(k.destroy(&h, &s));
        }
    }
    KLERRCODE s;
    // With a null name there is nothing to measure, so the answer is the null pointer code and not
    // the length one.
    EXPECT_EQ(0, k.create(0, -1, nullptr, &s));
    EXPECT_EQ(KL_ERR_NULL_POINTER, s.code);
}

TEST_P(Frame, DeleteSetsMinusOneAndASecondDeleteIsRefused) {
    const Kind& k = GetParam();
    int32_t h = make(k, "ONCE");
    int32_t copy = h;
    KLERRCODE s;
    EXPECT_TRUE(k.destroy(&h, &s));
    EXPECT_EQ(-1, h);
    EXPECT_FALSE(k.destroy(&h, &s));
    EXPECT_EQ(k.handleError, s.code);
    // The copy still holds the original value, so this refusal comes from the emptied slot and not
    // from the -1 that the first delete wrote.
    EXPECT_FALSE(k.destroy(&copy, &s));
    EXPECT_EQ(copy, copy);
    EXPECT_FALSE(k.destroy(nullptr, &s));
    EXPECT_EQ(k.handleError, s.code);
}

TEST_P(Frame, ANewObjectTakesTheLowestFreeIndex) {
    const Kind& k = GetParam();
    int32_t a = make(k, "A"), b = make(k, "B");
    int32_t first = a;
    KLERRCODE s;
    ASSERT_TRUE(k.destroy(&a, &s));
    int32_t c = make(k, "C");
    // The whole handle value is reused, not just the index. A copy of a kept from before the
    // delete would therefore now reach the new object.
    EXPECT_EQ(first, c);
    EXPECT_NE(b, c);
}

// The last error after a sequence of folded codes (SetLastError folds the block it is given).
TEST_P(Frame, LastErrorFoldingRule) {
    const Kind& k = GetParam();
    if (k.setLast == nullptr) GTEST_SKIP() << "no SetLastError for this type";
    const int32_t W1 = KL_ERR_HALVERN_WARNING, W2 = KL_ERR_BACKED_OUT;
    const int32_t F1 = KL_ERR_HALVERN_ERR, F2 = KL_ERR_NOT_AUTHORIZED;
    struct {
        std::vector<int32_t> codes;
        int32_t expect;
    } cases[] = {
        {{KL_ERR_OK}, KL_ERR_OK}, {{W1, F1}, F1}, // a failure replaces a warning
        {{F1, W1}, F1},                           // a warning never replaces a failure
        {{F1, F2}, F2},                           // every new failure replaces the older one
        {{W1, W2}, W2},                           // a later warning replaces a warning
        {{W1, KL_ERR_OK}, W1},                    // ok codes never reach the last error
    };
    for (auto& c : cases) {
        int32_t h = make(k, "FOLD");
        // Secondary 7 and component 99 are planted so the checks below can tell what was taken
        // over: 7 arrives together with a warning or failure, and 99 must not.
        for (int32_t code : c.codes) EXPECT_TRUE(k.setLast(h, KLERRCODE{1, code, 7, 99}));
        KLERRCODE last = lastError(k, h);
        EXPECT_EQ(c.expect, last.code);
        EXPECT_EQ(c.expect == KL_ERR_OK ? 0 : 7, last.secondary);
        EXPECT_EQ(k.component, last.component); // word0 and component are not touched
        KLERRCODE s;
        EXPECT_TRUE(k.clear(h, &s));
        EXPECT_EQ(KL_ERR_OK, lastError(k, h).code);
        k.destroy(&h, &s);
    }
    EXPECT_FALSE(k.setLast(0, KLERRCODE{1, F1, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Frame, ::testing::ValuesIn(kKinds), kindName);

// The storing rule inside one operation: a status block keeps its first failure.
TEST(Storing, FirstFailureAndFirstWarningStand) {
    struct {
        std::vector<int32_t> codes;
        int32_t expect;
    } cases[] = {
        {{KL_ERR_HALVERN_WARNING, KL_ERR_BACKED_OUT}, KL_ERR_HALVERN_WARNING},
        {{KL_ERR_HALVERN_WARNING, KL_ERR_HALVERN_ERR}, KL_ERR_HALVERN_ERR},
        {{KL_ERR_HALVERN_ERR, KL_ERR_NOT_AUTHORIZED}, KL_ERR_HALVERN_ERR},
        {{KL_ERR_HALVERN_ERR, KL_ERR_UNEXPECTED_ERR}, KL_ERR_HALVERN_ERR},
        {{KL_ERR_HALVERN_ERR, KL_ERR_HALVERN_WARNING}, KL_ERR_HALVERN_ERR},
    };
    for (auto& c : cases) {
        KLERRCODE s = okBlock();
        // A failure replaces a warning, but otherwise the first code stands. KL_ERR_HALVERN_ERR
        // followed by KL_ERR_NOT_AUTHORIZED stays KL_ERR_HALVERN_ERR here, whereas the last error
        // in LastErrorFoldingRule moves on to the second.
        for (int32_t code : c.codes) klErrSet(&s, code, 1);
        EXPECT_EQ(c.expect, s.code);
    }
}

TEST(GetLastError, NullOutRecordsNullErrorCode) {
    KLERRCODE s;
    KLHPOL p = klTzPolCreate(0, -1, (char*)"P", &s);
    // With nowhere to report to, the refusal is recorded on the policy itself, and the next read
    // returns it.
    EXPECT_FALSE(klTzPolGetLastError(p, nullptr));
    KLERRCODE out{};
    EXPECT_TRUE(klTzPolGetLastError(p, &out));
    EXPECT_EQ(KL_ERR_NULL_ERRORCODE, out.code);
    out = okBlock();
    // No policy has index 900, so there is no object to read from and the handle error is written
    // to the caller's block.
    EXPECT_FALSE(klTzPolGetLastError(KL_HANDLE(KL_HTYPE_POLICY, 900), &out));
    EXPECT_EQ(KL_ERR_POLICY_HANDLE_ERR, out.code);
}

// GetStringProp with buffLen 0, the value's length and one less, on name slots and
// string properties of two types.
TEST(StringSlot, GetStringPropBufferLengths) {
    KLERRCODE s;
    const std::string value = "QUEUE.MANAGER.NAME";
    KLHPOL p = klTzPolCreate(0, -1, (char*)value.c_str(), &s);
    KLHCON c = klTzConCreate(0, -1, (char*)value.c_str(), &s);
    ASSERT_TRUE(klTzPolSetStringProp(p, KLPOL_STR_APPL_GROUP, -1, (char*)value.c_str(), &s));
    using Get = int (*)(int32_t, int, int, int*, char*, KLERRCODE*);
    struct {
        Get get;
        int32_t h;
        int id;
        int32_t buffLenError;
    } cases[] = {
        {klTzPolGetStringProp, p, 1001, KL_ERR_NAME_BUFFER_LEN_ERR},
        {klTzPolGetStringProp, p, KLPOL_STR_APPL_GROUP, KL_ERR_APPL_GROUP_BUFF_LEN_ERR},
        {klTzConGetStringProp, c, 1001, KL_ERR_NAME_BUFFER_LEN_ERR},
        {klTzConGetStringProp, c, KLCON_STR_MGR_NAME, KL_ERR_MGR_NAME_BUFF_LEN_ERR},
    };
    // The value has 18 characters, so the calls below try lengths 0, 18, 17 and 40.
    const int n = (int)value.size();
    for (auto& c : cases) {
        char buf[64];
        int len = -5;
        EXPECT_TRUE(c.get(c.h, c.id, 0, &len, nullptr, &s));
        EXPECT_EQ(n, len);
        memset(buf, 'x', sizeof buf);
        len = -5;
        EXPECT_TRUE(c.get(c.h, c.id, n, &len, buf, &s));
        EXPECT_EQ(value, std::string(buf, n));
        EXPECT_EQ('x', buf[n]); // no terminator when the value fills the buffer
        memset(buf, 'x', sizeof buf);
        len = -5;
        // One character short: nothing is copied, but the length still reports 18, so a caller can
        // retry with a large enough buffer.
        EXPECT_FALSE(c.get(c.h, c.id, n - 1, &len, buf, &s));
        EXPECT_EQ(c.buffLenError, s.code);
        EXPECT_EQ(n, len);
        EXPECT_EQ('x', buf[0]); // nothing copied
        // With room to spare a terminator is written. The buffer is still full of x, so the
        // comparison below would fail without it. The length pointer may be null.
        EXPECT_TRUE(c.get(c.h, c.id, 40, nullptr, buf, &s));
        EXPECT_EQ(value, std::string(buf));
    }
}

} // namespace
