// Helpers of the binding tests: a scratch directory with tracing on and a private queue store.
#pragma once
#include <dlfcn.h>

#include <algorithm>
#include <string>

#include "../common/session_open.h"
#include "../common/testutil.h"
#include "klbind.h"

namespace bindtest {

// Tracing into a fresh directory; the queue store lives there too.
inline std::string start(bool trace = true) {
    std::string dir = kltest::scratchDir();
    setenv("HVQM_DATA_PATH", dir.c_str(), 1);
    if (trace) {
        kltest::startTracing(dir);
    } else {
        kltest::clearTraceEnv();
        EXPECT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    }
    return dir;
}

inline std::string trace(const std::string& dir) {
    return kltest::readFile(kltest::traceFileName(dir));
}

inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

inline void name48(char* f, const char* s) {
    memset(f, 0, 48);
    memcpy(f, s, std::min<size_t>(strlen(s), 48));
}

struct Rc {
    int32_t cc = -9, rc = -9;
};

} // namespace bindtest
