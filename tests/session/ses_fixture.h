// Helpers of the session tests: a data directory with the local host file and its dtd, and
// sessions made in it.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "../common/testutil.h"
#include "klsesint.h"
#include "klt.h"

namespace sestest {

inline void copyFile(const std::string& from, const std::string& to) {
    std::string text = kltest::readFile(from);
    FILE* f = std::fopen(to.c_str(), "w");
    ASSERT_NE(nullptr, f) << to;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

inline void writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

inline std::string fixture(const char* name) {
    return std::string(KLT_FIXTURES) + "/session/" + name;
}

// A fresh directory holding "klthost.xml" and "klt.dtd"; KLT_DATA_PATH points at it so that
// sessions created without paths find them.
inline std::string dataDir() {
    std::string dir = kltest::freshDir();
    copyFile(fixture("klthost.xml"), dir + "/klthost.xml");
    copyFile(fixture("klt.dtd"), dir + "/klt.dtd");
    setenv("KLT_DATA_PATH", dir.c_str(), 1);
    unsetenv("KLT_REPOSITORY");
    unsetenv("KLT_HOST");
    return dir;
}

struct Codes {
    KLLONG cc = -1, rr = -1;
};

// A session in the data directory; fails the test when creation does not succeed.
inline KLHSES newSession(const char* name = "SES") {
    Codes c;
    KLHSES h = klSesCreate(const_cast<char*>(name), &c.cc, &c.rr);
    EXPECT_EQ(0, c.cc) << c.rr;
    EXPECT_NE(0, h);
    return h;
}

inline klTzSession* record(KLHSES h) { return klSesFind(h); }

}  // namespace sestest
