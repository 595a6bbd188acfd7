// Trace service: file contents, blocks, stacks, the ring, text and dump lines.
#include <thread>

#include "testutil.h"

using namespace kltest;

TEST(Trace, BannerLevelLineAndNestedCalls) {
    std::string dir = freshDir();
    startTracing(dir);
    xhvtr_entry("klOuter", 7);
    xhvtr_entry("klMiddle", 8);
    xhvtr_entry("klInner", 7);
    xhvtr_entry("klTooDeep", 9);
    xhvtr_exit("klTooDeep", 9, 0);
    xhvtr_exit("klInner", 7, KL_ERR_OK);
    xhvtr_exit("klMiddle", 8, KL_ERR_HALVERN_ERR);
    xhvtr_exit("klOuter", 7, -5);
    auto l = lines(readFile(traceFileName(dir)));
    ASSERT_GE(l.size(), 14u);
    char program[300];
    ASSERT_GT(klPcModuleFileName(program, 100), 0);
    EXPECT_EQ(0u, l[0].find(std::string("Trace for program ") + program + " <<< KLT trace >>> started at "));
    EXPECT_EQ("", l[1]);
    EXPECT_EQ("@(!) <<< *** Code Level is " KLT_CODE_LEVEL " *** >>>", l[2]);
    std::string p = "   !(" + number5(klThreadNumber()) + ") ";
    EXPECT_EQ(p + "BuildDate " __DATE__, l[3]);
    EXPECT_EQ(p + "Trace Level is 2", l[4]);
    // The code-page start-up's trace opens the first block: thread number, "@" and the time.
    ASSERT_EQ(20u, l[5].size());
    EXPECT_EQ("(" + number5(klThreadNumber()) + ")@", l[5].substr(0, 8));
    EXPECT_EQ(':', l[5][10]);
    EXPECT_EQ('.', l[5][16]);
    size_t k = 6;
    while (k < l.size() && l[k].find(p + "klLOCK_CS_INIT (") != 0) k++;
    ASSERT_LT(k + 9, l.size());
    EXPECT_EQ(0u, l[k + 3].find(p + "klLOCK_OBJECT_INIT ("));
    EXPECT_EQ("   -->klOuter", l[k + 4]);
    EXPECT_EQ("   ---->klMiddle", l[k + 5]);
    EXPECT_EQ("   ------>klInner", l[k + 6]);
    EXPECT_EQ("   <------klInner (rc = KL_ERR_OK)", l[k + 7]);
    EXPECT_EQ("   <----klMiddle (rc = KL_ERR_HALVERN_ERR)", l[k + 8]);
    EXPECT_EQ("   <--klOuter (rc = (-5)(0xFFFFFFFB))", l[k + 9]);
    EXPECT_EQ(k + 10, l.size());
}

TEST(Trace, NothingWrittenWithTracingOffButStacksAndRingKept) {
    clearTraceEnv();
    std::string dir = freshDir();
    ASSERT_EQ(0, chdir(dir.c_str()));
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    int slot = xhvCB->nextIncoreSlot;   // after the code-page start-up's entries and exits
    xhvtr_entry("klOuter", 7);
    xhvtr_text("a text");
    EXPECT_EQ(1, xhvtrThreadRecord(xhvCB)->depth);
    EXPECT_STREQ("klOuter", xhvtrThreadRecord(xhvCB)->names[0]);
    EXPECT_EQ(slot + 1, xhvCB->nextIncoreSlot);
    xhvtr_exit("klOuter", 7, 0);
    EXPECT_EQ(0, xhvtrThreadRecord(xhvCB)->depth);
    EXPECT_EQ(slot + 2, xhvCB->nextIncoreSlot);
    EXPECT_EQ(0, std::system(("test -z \"$(ls -A '" + dir + "')\"").c_str()));
}
