// The allocation-failure switch reached through libklt.so alone: the environment variable
// fails the first allocation of a process, so its first session creation reports 2/16 and
// the next one succeeds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "hvqm_fixture.h"
#include "klt.h"

namespace {

TEST(AllocShared, TheFirstSessionOfAProcessFailsWhenItsFirstAllocationFails) {
    std::string dir = hvqmTestDir();
    setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
    for (const char* f : {"api/klthost.xml", "repository/klt.dtd", "api/klt.xml"}) {
        std::ifstream in(std::string(KLT_FIXTURES) + "/" + f);
        std::ofstream(dir + "/" + std::string(f).substr(std::string(f).find('/') + 1)) << in.rdbuf();
    }
    setenv("KLT_ALLOC_FAIL", "1", 1);
    KLSESPATHS p = {const_cast<char*>(dir.c_str()), const_cast<char*>("klt.xml"),
                    const_cast<char*>("klthost.xml"), nullptr};
    KLLONG cc = -1, rr = -1;
    EXPECT_EQ(0, klSessCreateX(const_cast<char*>("FIRST"), &p, &cc, &rr));
    EXPECT_EQ(2, cc);
    EXPECT_EQ(16, rr);
    KLHSES h = klSessCreateX(const_cast<char*>("SECOND"), &p, &cc, &rr);
    EXPECT_NE(0, h);
    EXPECT_EQ(0, cc) << rr;
    EXPECT_EQ(1, klSesDelete(&h, &cc, &rr));
}

}  // namespace
