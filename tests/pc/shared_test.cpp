// libklt.so: exports what the public header declares and hides the rest.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "klt.h"
#include "scratch.h"

// The names are looked up as strings at run time, so a hidden one shows as a null result and not
// as a link error. RTLD_DEFAULT searches the program and the libraries loaded with it.
TEST(SharedLibrary, ExportsTheCommonServicesAndHidesTheRest) {
    for (const char* name : {"InitCommonServices", "klExtTraceOpen", "klExtTraceEntry",
                             "klExtTraceExit", "klExtTraceText", "klExtTraceClose", "klExtPRBX",
                             "xhvtr_entry", "xhvtr_exit", "xhvtr_text", "klErrTranslate"})
        EXPECT_NE(nullptr, dlsym(RTLD_DEFAULT, name)) << name;
    for (const char* name : {"klLockAcquire", "klMalloc", "xhv_xcsPRBX", "xhvCB", "klPcLoadLibrary",
                             "xhv_xtrInitialize", "klErrCodeName"})
        EXPECT_EQ(nullptr, dlsym(RTLD_DEFAULT, name)) << name;
}

TEST(SharedLibrary, TracesThroughItsExports) {
    std::string dir = kltest::scratchDir();
    ASSERT_EQ(0, klExtTraceOpen("2", dir.c_str()));
    xhvtr_entry("klTzShared", 10);
    xhvtr_exit("klTzShared", 10, 0x01010000);
    char name[64];
    // The process id modulo 100000, padded to five digits, names the file: 1234 gives
    // "/KLT01234.TRC".
    std::snprintf(name, sizeof name, "/KLT%5.5d.TRC", (int)(getpid() % 100000));
    // The trace has not been closed at this point, so its lines must already have reached the
    // file.
    FILE* f = std::fopen((dir + name).c_str(), "r");
    ASSERT_NE(nullptr, f);
    char line[600];
    std::string all;
    while (std::fgets(line, sizeof line, f)) all += line;
    std::fclose(f);
    // The return code 0x01010000 passed to xhvtr_exit must appear by its name.
    EXPECT_NE(std::string::npos, all.find("   <--klTzShared (rc = KL_ERR_OK)\n"));
}
