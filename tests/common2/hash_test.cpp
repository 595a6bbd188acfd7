/*
 * Tests a chained hash table that maps names to handles and allows several elements under one
 * name. Every test works on a new table made in SetUp, and TearDown requires that deleting it
 * succeeds. Besides return values, the tests read the table's own slots, counters and last error,
 * so they depend on its layout and on the exact hash.
 */
#include <string>

#include "common2_fixture.h"
#include "kltables.h"

namespace {

class NameTable : public CommonTest {
  protected:
    void SetUp() override {
        CommonTest::SetUp();
        Start();
        t_ = klHashTableCreate();
        ASSERT_NE(nullptr, t_);
    }
    void TearDown() override {
        // TearDown also runs when an assertion in SetUp has failed, and then t_ may be null.
        if (t_ != nullptr) {
            EXPECT_EQ(1, klHashTableDelete(t_));
        }
    }
    int32_t Handle(const char* name, int32_t occurrence) {
        // The return value is dropped, so -99 coming back means the call did not write the handle.
        // A miss is expected to write 0.
        int32_t h = -99;
        klHashTableGetHandle(t_, name, occurrence, &h);
        return h;
    }
    int32_t Count(const char* name) {
        int32_t n = -99;
        klHashTableNamedElementCount(t_, name, &n);
        return n;
    }
    klHashTable* t_ = nullptr;
};

TEST_F(NameTable, SlotsFollowTheHashFormula) {
    // The short names fit h = h * 31 + c modulo 101: "ab" is 97 * 31 + 98 = 3105, which leaves 75.
    // Byte E9 is -23, or 4294967273 as unsigned 32 bits, which leaves 45. Changing the formula
    // moves these slots.
    struct Case {
        const char* name;
        int slot;
    } cases[] = {
        {"", 0},
        {"A", 65},
        {"a", 97},
        {"ab", 75},
        {"Ba", 22},
        {"SYSTEM.DEFAULT.POLICY", 29},
        {"SYSTEM.DEFAULT.SENDER", 61},
        {"\xe9", 45}, // a high byte counts as negative
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.slot, klHashCode(t_, c.name)) << c.name;
        ASSERT_EQ(1, klHashTableAddHandle(t_, c.name, 7));
        ASSERT_NE(nullptr, t_->slots[c.slot]) << c.name;
        // New elements join the end of a chain, so the last one is the element just added.
        klHashElement* e = t_->slots[c.slot];
        while (e->next != nullptr) e = e->next;
        EXPECT_STREQ(c.name, e->name);
        EXPECT_EQ(KL_HASH_ELEMENT_HANDLE, e->type);
        EXPECT_STREQ("klHandle", e->tag);
    }
    EXPECT_EQ(0, klHashCode(t_, nullptr));
    EXPECT_EQ(0, klHashCode(nullptr, "A"));
    // With listMode set, "A" hashes to 0 instead of 65. The flag is put back before TearDown
    // deletes the table.
    t_->listMode = 1;
    EXPECT_EQ(0, klHashCode(t_, "A"));
    t_->listMode = 0;
}

TEST_F(NameTable, OperationsInOrder) {
    // Each step runs an operation and checks its result, its code and the counters after it.
    // "ab", "AP" and "HA" share one chain; "A" and "a" differ only in case.
    struct Step {
        const char* what;
        int result;
        int32_t lastError;
        int32_t elements;
        int32_t used;
    };
    // The operation is passed as an argument, so it has finished before the body reads the
    // counters.
    auto check = [&](const Step& s, int got) {
        EXPECT_EQ(s.result, got) << s.what;
        EXPECT_EQ(s.lastError, t_->lastError) << s.what;
        EXPECT_EQ(s.elements, t_->elementCount) << s.what;
        EXPECT_EQ(s.used, t_->usedSlots) << s.what;
    };
    // elementCount grows with every add, usedSlots only when an empty chain gets its first
    // element. Both A's share slot 65, and the names in slot 75 add one between them, so six
    // elements use three slots.
    check({"add A 1", 1, KL_ERR_OK, 1, 1}, klHashTableAddHandle(t_, "A", 1));
    check({"add A 2", 1, KL_ERR_OK, 2, 1}, klHashTableAddHandle(t_, "A", 2));
    check({"add a 3", 1, KL_ERR_OK, 3, 2}, klHashTableAddHandle(t_, "a", 3));
    check({"add ab 4", 1, KL_ERR_OK, 4, 3}, klHashTableAddHandle(t_, "ab", 4));
    check({"add AP 5", 1, KL_ERR_OK, 5, 3}, klHashTableAddHandle(t_, "AP", 5));
    check({"add HA 4", 1, KL_ERR_OK, 6, 3}, klHashTableAddHandle(t_, "HA", 4));

    EXPECT_EQ(2, Count("A"));
    EXPECT_EQ(1, Count("a"));
    EXPECT_EQ(0, Count("b"));
    EXPECT_EQ(KL_ERR_NOT_FOUND, t_->lastError);
    // Occurrences count from 0 in the order of adding. Past the end or below zero, the handle
    // comes back as 0.
    EXPECT_EQ(1, Handle("A", 0));
    EXPECT_EQ(2, Handle("A", 1));
    EXPECT_EQ(0, Handle("A", 2));
    EXPECT_EQ(KL_ERR_NOT_FOUND, t_->lastError);
    EXPECT_EQ(0, Handle("A", -1));
    EXPECT_EQ(3, Handle("a", 0));
    EXPECT_EQ(5, Handle("AP", 0));

    klHashElement* e = nullptr;
    // HA is third in its chain, so the lookup must compare names and not take the first element of
    // the slot.
    EXPECT_EQ(1, klHashTableGetNamedElement(t_, "HA", 0, &e));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(4, e->value);

    // Positions walk chain by chain: A(65) A(65) ab/AP/HA(75) a(97).
    const char* order[] = {"A", "A", "ab", "AP", "HA", "a"};
    for (int i = 0; i < 6; i++) {
        e = nullptr;
        ASSERT_EQ(1, klHashTableGetElement(t_, i, &e)) << i;
        EXPECT_STREQ(order[i], e->name) << i;
    }
    // The non-null marker is not dereferenced; it shows that a failed lookup writes null.
    e = reinterpret_cast<klHashElement*>(1);
    EXPECT_EQ(0, klHashTableGetElement(t_, -1, &e));
    EXPECT_EQ(nullptr, e);
    e = reinterpret_cast<klHashElement*>(1);
    EXPECT_EQ(0, klHashTableGetElement(t_, 6, &e));
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(KL_ERR_NOT_FOUND, t_->lastError);

    // Removing by handle takes every element holding it, in every chain.
    check({"clear 4", 1, KL_ERR_OK, 4, 3}, klHashTableClearElementByHandle(t_, 4));
    // ab and HA held handle 4 at the two ends of chain 75. AP between them must stay linked, which
    // is why two elements go but the used slots remain 3.
    EXPECT_EQ(0, Count("ab"));
    EXPECT_EQ(5, Handle("AP", 0));
    check({"clear 4 again", 0, KL_ERR_NOT_FOUND, 4, 3}, klHashTableClearElementByHandle(t_, 4));
    // The only element of its chain: the chain empties.
    check({"clear 3", 1, KL_ERR_OK, 3, 2}, klHashTableClearElementByHandle(t_, 3));
    // One of two in a chain: the chain stays.
    check({"clear 1", 1, KL_ERR_OK, 2, 2}, klHashTableClearElementByHandle(t_, 1));
    // With the first A gone, the second moves up to occurrence 0.
    EXPECT_EQ(2, Handle("A", 0));
    EXPECT_EQ(1, Count("A"));
    check({"clear 2", 1, KL_ERR_OK, 1, 1}, klHashTableClearElementByHandle(t_, 2));
    check({"clear 5", 1, KL_ERR_OK, 0, 0}, klHashTableClearElementByHandle(t_, 5));
    for (int s = 0; s < KL_HASH_SLOTS; s++) EXPECT_EQ(nullptr, t_->slots[s]);
}

TEST_F(NameTable, WrongTypeIsRefusedByGetHandle) {
    ASSERT_EQ(1, klHashTableAddHandle(t_, "X", 9));
    // Adding a handle sets the handle type, so the mismatch is made by hand.
    t_->slots[klHashCode(t_, "X")]->type = 2;
    int32_t h = 77;
    EXPECT_EQ(0, klHashTableGetHandle(t_, "X", 0, &h));
    EXPECT_EQ(0, h);
    EXPECT_EQ(KL_ERR_WRONG_TYPE, t_->lastError);
    int32_t n = 0;
    EXPECT_EQ(1, klHashTableNamedElementCount(t_, "X", &n)); // any type counts
    EXPECT_EQ(1, n);
}

TEST_F(NameTable, NullArgumentsChangeNothing) {
    ASSERT_EQ(1, klHashTableAddHandle(t_, "A", 1));
    EXPECT_EQ(0, Handle("B", 0)); // leaves KL_ERR_NOT_FOUND as the last error
    // A known error is left in place first, so a null-argument call that resets or replaces it
    // shows up in the comparison at the end.
    int32_t before = t_->lastError;
    int32_t n = 5, h = 5;
    klHashElement* e = nullptr;
    EXPECT_EQ(0, klHashTableAddHandle(t_, nullptr, 1));
    EXPECT_EQ(0, klHashTableAddHandle(nullptr, "A", 1));
    EXPECT_EQ(0, klHashTableAddElement(t_, nullptr));
    EXPECT_EQ(0, klHashTableNamedElementCount(t_, nullptr, &n));
    // The outputs differ on a null name: the count keeps its old value, while the handle is set to
    // 0.
    EXPECT_EQ(5, n);
    EXPECT_EQ(0, klHashTableGetNamedElement(t_, nullptr, 0, &e));
    EXPECT_EQ(0, klHashTableGetHandle(t_, nullptr, 0, &h));
    EXPECT_EQ(0, h);
    EXPECT_EQ(0, klHashTableClearElementByHandle(nullptr, 1));
    EXPECT_EQ(0, klHashTableGetElement(nullptr, 0, &e));
    EXPECT_EQ(0, klHashTableInit(nullptr));
    EXPECT_EQ(0, klHashTableDelete(nullptr));
    EXPECT_EQ(before, t_->lastError);
    EXPECT_EQ(1, t_->elementCount);
}

TEST_F(NameTable, ManyNamesAllFoundAndDeleteFreesThem) {
    // Far more names than slots give long chains, and every slot must end up used. The handle
    // equals the number in the name, so a lookup that picks the wrong chain member is noticed.
    for (int i = 0; i < 3000; i++) {
        ASSERT_EQ(1, klHashTableAddHandle(t_, ("NAME." + std::to_string(i)).c_str(), i));
    }
    EXPECT_EQ(3000, t_->elementCount);
    EXPECT_EQ(KL_HASH_SLOTS, t_->usedSlots);
    for (int i = 0; i < 3000; i += 7)
        EXPECT_EQ(i, Handle(("NAME." + std::to_string(i)).c_str(), 0));
    // Delete runs in TearDown; under the address sanitizer a leak shows there.
}

} // namespace
