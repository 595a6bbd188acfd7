// Helpers of the common-services tests: a fresh scratch directory per test and file reading.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "kltrace_int.h"

namespace kltest {

// An empty directory of its own for the running test.
inline std::string freshDir() {
    const char* base = std::getenv("KLT_TEST_TMP");
    std::string root = base && *base ? base : "/tmp/klt_test_tmp";
    mkdir(root.c_str(), 0777);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string(info->test_suite_name()) + "." + info->name() + "." +
                       std::to_string(getpid());
    for (char& c : leaf)
        if (c == '/') c = '_';
    std::string dir = root + "/" + leaf;
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) {}
    mkdir(dir.c_str(), 0777);
    return dir;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string l;
    while (std::getline(s, l)) out.push_back(l);
    return out;
}

inline bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline std::string number5(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%5.5d", n);
    return b;
}

// The component the test started; "VR" skips the code-page start-up, so that nothing but the
// test's own calls follows the start-up lines in the trace, the stacks and the ring.
inline std::string& component() {
    static std::string c = "KLT";
    return c;
}

inline std::string traceFileName(const std::string& dir) {
    return dir + "/" + component() + number5(klProcessNumber()) + ".TRC";
}

inline std::string reportFileName(const std::string& dir) {
    return dir + "/" + component() + number5(klProcessNumber()) + ".PRB";
}

// Starts the common services with tracing into dir (level text optional).
inline void startTracing(const std::string& dir, const char* level = nullptr, const char* comp = "KLT") {
    component() = comp;
    std::string s = comp;
    setenv((s + "_TRACE").c_str(), "ON", 1);
    setenv((s + "_TRACE_PATH").c_str(), dir.c_str(), 1);
    if (level) setenv((s + "_TRACE_LEVEL").c_str(), level, 1);
    ASSERT_EQ(0, InitCommonServices(comp, nullptr, nullptr));
    ASSERT_NE(nullptr, xhvCB);
    ASSERT_TRUE(xhvCB->traceActive);
}

inline void clearTraceEnv() {
    unsetenv("KLT_TRACE");
    unsetenv("KLT_TRACE_PATH");
    unsetenv("KLT_TRACE_LEVEL");
}

}  // namespace kltest
