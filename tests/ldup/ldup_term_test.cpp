// Shutdown of the tool's own common services: the trace file is closed and written no more,
// the control block is gone, and a second shutdown does nothing.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "klcommon.h"
#include "kltterm.h"
#include "scratch.h"

namespace {

// Checks shutdown by running start and stop in one process and reading back what is left: the
// global xhvCB and the .TRC files in a scratch directory. The tests share xhvCB and the
// environment, so each ends with the block gone and sets or clears the variables it depends on
// before InitCommonServices. The helper joins the text of the trace files it finds, and gives an
// empty string when the directory can't be opened.
std::string traceText(const std::string& dir) {
    std::string all;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".TRC") {
                std::ifstream in(dir + "/" + name);
                std::stringstream ss;
                ss << in.rdbuf();
                all += ss.str();
            }
        }
        closedir(d);
    }
    return all;
}

TEST(LdupTerm, NeverStartedDoesNothing) {
    ASSERT_EQ(nullptr, xhvCB);
    EXPECT_EQ(0, TermCommonServices("KLT"));
    EXPECT_EQ(nullptr, xhvCB);
}

TEST(LdupTerm, EndsTheTraceAndFreesTheControlBlockOnce) {
    std::string dir = kltest::scratchDir();
    setenv("KLT_TRACE", "yes", 1);
    setenv("KLT_TRACE_PATH", dir.c_str(), 1);
    ASSERT_EQ(0, InitCommonServices("KLT", "9+", nullptr));
    ASSERT_NE(nullptr, xhvCB);
    KLTR_TEXT("line before the end");
    EXPECT_EQ(0, TermCommonServices("KLT"));
    EXPECT_EQ(nullptr, xhvCB);
    KLTR_ENTRY("afterTheEnd");
    KLTR_TEXT("line after the end");
    std::string trace = traceText(dir);
    // These two matches prove that a trace was really written; without them the two absence checks
    // below would also pass on empty text.
    EXPECT_NE(std::string::npos, trace.find("line before the end")) << trace;
    EXPECT_NE(std::string::npos, trace.find("TermCommonServices")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("after the end")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("afterTheEnd")) << trace;
    EXPECT_EQ(0, TermCommonServices("KLT"));
}

TEST(LdupTerm, WithoutTraceStillFreesTheControlBlock) {
    unsetenv("KLT_TRACE");
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    ASSERT_NE(nullptr, xhvCB);
    EXPECT_EQ(0, TermCommonServices("KLT"));
    EXPECT_EQ(nullptr, xhvCB);
}

TEST(LdupTerm, FreesTheConversionTable) {
    std::string dir = kltest::scratchDir();
    // The temporary stream is destroyed at the end of this statement, so the table is flushed and
    // closed before InitCommonServices looks for it.
    std::ofstream(dir + "/KLTICCS.TBL")
        << "# test table\n850 1 2 3 4 5\n437 1 2 3 4 5\n1208 1 2 3 4 5\n";
    setenv("KLT_XLAT_PATH", dir.c_str(), 1);
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    ASSERT_NE(nullptr, xhvCB->conversionTree);
    // Frees the tree alone: xhvCB must stay valid for the next check, and the full shutdown then
    // has to cope with a tree already gone.
    EXPECT_EQ(0, xhv_xxxTerminate());
    EXPECT_EQ(nullptr, xhvCB->conversionTree);
    EXPECT_EQ(0, TermCommonServices("KLT"));
}

} // namespace
