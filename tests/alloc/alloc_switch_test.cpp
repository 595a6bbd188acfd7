// The allocation-failure switch of the common services: which allocation fails, that it
// fails once, and what it reports.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "klalloc.h"
#include "klcommon.h"

namespace {

TEST(AllocSwitch, FailsTheNthAllocationOnceAndNamesIt) {
    struct Case {
        long armed;  // 0: off
        int failing; // which of the five allocations fails, 0: none
    };
    // The last case arms the sixth allocation while only five are made, so nothing fails, yet the
    // count must still reach 5.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{5, 5}, Case{6, 0}}) {
        SCOPED_TRACE(c.armed);
        static const char* const tags[] = {"one", "two", "three", "four", "five"};
        // Arming starts the count afresh, so each case expects 5 rather than a running total.
        klAllocFailAt(c.armed);
        void* got[5];
        got[0] = klMalloc(tags[0], 8);
        got[1] = klCalloc(tags[1], 2, 8);
        got[2] = klMalloc(tags[2], 8);
        got[3] = klRealloc(tags[3], nullptr, 8);
        got[4] = klMalloc(tags[4], 8);
        for (int i = 0; i < 5; i++) EXPECT_EQ(i + 1 == c.failing, got[i] == nullptr) << i;
        EXPECT_EQ(c.armed ? 5 : 0, klAllocCount());
        const char* tag = klAllocFailedTag();
        EXPECT_EQ(c.failing ? tags[c.failing - 1] : "", std::string(tag ? tag : ""));
        // The failed slot holds null, which free ignores.
        for (void* p : got) free(p);
    }
    // After the last case the sixth allocation is still armed, and the next klMalloc in this
    // process would fail.
    klAllocFailAt(0);
}

TEST(AllocSwitch, AFailedReallocationKeepsTheBlock) {
    char* p = static_cast<char*>(klMalloc("keep", 4));
    ASSERT_NE(nullptr, p);
    memcpy(p, "abc", 4);
    // Armed only once p exists, so number 1 is the reallocation.
    klAllocFailAt(1);
    EXPECT_EQ(nullptr, klRealloc("keep", p, 1 << 20));
    klAllocFailAt(0);
    // A null result leaves the old block valid and still owned here, hence the klFree.
    EXPECT_STREQ("abc", p);
    klFree("keep", p);
}

} // namespace
