/* Reference vector and the string conversions of the repository code. */
#include "rps_test.h"
#include "rpstree.h"

// Nine elements leave a capacity of 10 alone. The tenth would fill it, so the vector grows first,
// by 32 to 42, and the add returns 10, the number of elements now held. The order must survive the
// move to the larger space.
TEST(RefVector, GrowsWhenTheNextAddWouldFillIt) {
    CRefVector v(10, 0);
    int items[12];
    for (int i = 0; i < 9; i++) v.addElement(&items[i]);
    EXPECT_EQ(10u, v.capacity());
    EXPECT_EQ(10u, v.addElement(&items[9]));
    EXPECT_EQ(42u, v.capacity());
    for (unsigned int i = 0; i < 10; i++) EXPECT_EQ(&items[i], v.elementAt(i));
}

// The vector starts with room for 2, so the adds make it grow on the way. Inserting d at 3 and
// then e at 0 turns a, b, c into e, a, b, c, d; removing index 1 takes out a and moves b into its
// place.
TEST(RefVector, InsertRemoveAndOutOfRange) {
    CRefVector v(2, 0);
    int a, b, c, d, e;
    v.addElement(&a);
    v.addElement(&b);
    v.addElement(&c);
    v.insertElementAt(&d, 3); /* at count: appends */
    v.insertElementAt(&e, 0); /* at 0: moves every element up */
    ASSERT_EQ(5u, v.size());
    const void* want[] = {&e, &a, &b, &c, &d};
    for (unsigned int i = 0; i < 5; i++) EXPECT_EQ(want[i], v.elementAt(i));
    v.removeElementAt(1);
    EXPECT_EQ(&b, v.elementAt(1));
    EXPECT_EQ(4u, v.size());
    /* Out of range: reported, nothing touched. */
    EXPECT_EQ(nullptr, v.elementAt(4));
    v.removeElementAt(4);
    v.insertElementAt(&a, 6);
    EXPECT_EQ(4u, v.size());
    v.removeAllElements();
    EXPECT_EQ(0u, v.size());
    EXPECT_EQ(nullptr, v.elementAt(0));
}

// Spaces, tabs and line feeds before the number are skipped, but a carriage return is not, so
// "\r5" gives 0. A sign must stand directly before the digits: "- 3" gives 0. Reading stops at the
// first character that is no digit.
TEST(RpsStrToInt, ReadsLeadingNumber) {
    const struct {
        const char16_t* text;
        int32_t want;
    } cases[] = {
        {u" \t-42abc", -42}, {u"abc", 0},   {u"-", 0}, {u"+12", 12}, {u"5\r", 5},
        {u"\r5", 0},         {u"\n\n7", 7}, {u"", 0},  {u"  7x", 7}, {u"2147483647", 2147483647},
        {u"- 3", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, rpsStrToInt(c.text)) << (const char*)nullptr;
}

TEST(RpsStrToUtf8, EncodesAndBoundsItsBuffer) {
    const struct {
        const char16_t* text;
        // The size of the buffer, terminator included: "abc" needs 4. The pair after "x" would
        // need 1 + 4 + 1 = 6 bytes, so with 5 only "x" is written and the result is 0.
        int length;
        int ok;
        const char* want;
    } cases[] = {
        {u"abc", 4, 1, "abc"},
        {u"abcd", 4, 0, "abc"},
        {u"\u00e9", 8, 1, "\xc3\xa9"},
        {u"\u20ac", 8, 1, "\xe2\x82\xac"},
        {u"\U0001F600", 8, 1, "\xf0\x9f\x98\x80"}, /* a surrogate pair is one character */
        {u"x\U0001F600", 5, 0, "x"},               /* all four bytes or none */
        {u"\xd800z", 8, 1, "\xef\xbf\xbdz"},       /* a lone half becomes U+FFFD */
        {u"", 1, 1, ""},
    };
    for (const auto& c : cases) {
        char buf[16];
        // Filled with a letter, so that a missing terminator shows up in the comparison.
        memset(buf, 'Q', sizeof buf);
        EXPECT_EQ(c.ok, rpsStrToUtf8(c.text, buf, c.length));
        EXPECT_STREQ(c.want, buf);
    }
    RpsString withNul(u"a");
    withNul.push_back(0);
    withNul.push_back(u'b');
    char buf[8];
    // A zero character inside the text is left out and does not end it, so the b after it still
    // arrives.
    EXPECT_EQ(1, rpsStrToUtf8(withNul, buf, sizeof buf));
    EXPECT_STREQ("ab", buf);
}

// A value that is merely the beginning of the other does not match, in either direction.
TEST(RpsStrEquals, ExactWholeValue) {
    ASSERT_EQ(1, rpsXmlPlatformInit());
    EXPECT_FALSE(rpsStrEquals(u"Yes", "yes"));
    EXPECT_TRUE(rpsStrEquals(u"Yes", "Yes"));
    EXPECT_TRUE(rpsStrEquals(u"", ""));
    EXPECT_FALSE(rpsStrEquals(u"Yes", "Ye"));
    EXPECT_FALSE(rpsStrEquals(u"Ye", "Yes"));
}
