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
    EXPECT_EQ(0u, l[5].find(p + "klLOCK_CS_INIT ("));
    EXPECT_EQ(0u, l[8].find(p + "klLOCK_OBJECT_INIT ("));
    // The block opens with the thread number, "@" and the time.
    ASSERT_EQ(20u, l[9].size());
    EXPECT_EQ("(" + number5(klThreadNumber()) + ")@", l[9].substr(0, 8));
    EXPECT_EQ(':', l[9][10]);
    EXPECT_EQ('.', l[9][16]);
    EXPECT_EQ("   -->klOuter", l[10]);
    EXPECT_EQ("   ---->klMiddle", l[11]);
    EXPECT_EQ("   ------>klInner", l[12]);
    EXPECT_EQ("   <------klInner (rc = KL_ERR_OK)", l[13]);
    EXPECT_EQ("   <----klMiddle (rc = KL_ERR_HALVERN_ERR)", l[14]);
    EXPECT_EQ("   <--klOuter (rc = (-5)(0xFFFFFFFB))", l[15]);
    EXPECT_EQ(16u, l.size());
}

TEST(Trace, NothingWrittenWithTracingOffButStacksAndRingKept) {
    clearTraceEnv();
    std::string dir = freshDir();
    ASSERT_EQ(0, chdir(dir.c_str()));
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    xhvtr_entry("klOuter", 7);
    xhvtr_text("a text");
    EXPECT_EQ(1, xhvtrThreadRecord(xhvCB)->depth);
    EXPECT_STREQ("klOuter", xhvtrThreadRecord(xhvCB)->names[0]);
    EXPECT_EQ(1, xhvCB->nextIncoreSlot);
    xhvtr_exit("klOuter", 7, 0);
    EXPECT_EQ(0, xhvtrThreadRecord(xhvCB)->depth);
    EXPECT_EQ(2, xhvCB->nextIncoreSlot);
    EXPECT_EQ(0, std::system(("test -z \"$(ls -A '" + dir + "')\"").c_str()));
}
