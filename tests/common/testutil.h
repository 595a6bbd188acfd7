// Helpers of the common-services tests: the scratch directory, file reading, tracing.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "kltrace_int.h"
#include "scratch.h"

namespace kltest {

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string l;
    while (std::getline(s, l)) out.push_back(l);
    return out;
}

// The compiler's date of the build, as the library writes it ("Dec 16 2026", "Dec  5 2026").
// Tests match its form, not their own __DATE__: a build that runs past midnight compiles the
// library and the test on different days.
inline bool isBuildDate(const std::string& s) {
    return std::regex_match(s, std::regex(R"([A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4})"));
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
inline void startTracing(const std::string& dir, const char* level = nullptr,
                         const char* comp = "KLT") {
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

} // namespace kltest
