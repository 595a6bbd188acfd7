// Platform layer: loading with the ".dll" rule, registry stand-in, code pages, time, ids.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "klpc.h"

namespace {

// Cuts the path at its last '/' once per level, so "/a/b/prog" with 2 levels gives "/a". When
// nothing is left, as for "/prog" with 1 level, the result is "/".
std::string parentOf(std::string path, int levels) {
    for (int i = 0; i < levels; i++) path = path.substr(0, path.rfind('/'));
    return path.empty() ? "/" : path;
}

std::string exePath() {
    char b[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // gives an empty string.
    ssize_t n = readlink("/proc/self/exe", b, sizeof b - 1);
    return n > 0 ? std::string(b, (size_t)n) : std::string();
}

} // namespace

TEST(PcLoad, DllNamesLoadTheirSoFiles) {
    const std::string dir = KLT_PC_TESTLIB_DIR;
    struct Row {
        std::string name;
        bool loads;
    };
    // The ".dll" ending is accepted in any letter case and leads to the ".so" file, while a ".so"
    // name loads as it stands. A missing or different ending, a file that does not exist and an
    // empty name must all give a null handle.
    const Row rows[] = {
        {dir + "/kltpctest.dll", true}, {dir + "/kltpctest.DLL", true},
        {dir + "/kltpctest.Dll", true}, {dir + "/kltpctest.so", true},
        {dir + "/kltpctest", false},    {dir + "/kltpctest.dl", false},
        {dir + "/missing.dll", false},  {"", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        void* h = klPcLoadLibrary(r.name.c_str());
        EXPECT_EQ(r.loads, h != nullptr);
        if (h) {
            auto fn = reinterpret_cast<int (*)(void)>(klPcGetProcAddress(h, "kltpcAnswer"));
            // ASSERT leaves the test here, so a null pointer is never called on the next line.
            ASSERT_NE(nullptr, fn);
            EXPECT_EQ(42, fn());
            EXPECT_EQ(nullptr, klPcGetProcAddress(h, "kltpcMissing"));
        }
    }
    EXPECT_EQ(nullptr, klPcLoadLibrary(nullptr));
    EXPECT_EQ(nullptr, klPcGetProcAddress(nullptr, "kltpcAnswer"));
}

TEST(PcRegistry, InstalledPath) {
    char buf[PATH_MAX];
    // The variable takes precedence over the path worked out from the program's location, so it
    // has to be cleared before that path can be checked.
    unsetenv("KLT_INSTALLED_PATH");
    // Linked statically into this program: the directory above the program's.
    ASSERT_EQ(1, klPcRegistryRead("SOFTWARE\\Ostrel\\Halvern KEL", "FilePath", buf, sizeof buf));
    EXPECT_EQ(parentOf(exePath(), 2), buf);
    // Key and value names match whatever their letter case, and '/' works as well as '\' between
    // the key's parts.
    ASSERT_EQ(1, klPcRegistryRead("software/ostrel/halvern kel", "filepath", buf, sizeof buf));
    EXPECT_EQ(parentOf(exePath(), 2), buf);
    // A buffer that is too small makes the read return 0; success with a shortened path is not
    // accepted.
    EXPECT_EQ(0, klPcRegistryRead("SOFTWARE\\Ostrel\\Halvern KEL", "FilePath", buf, 3));
    EXPECT_EQ(0, klPcRegistryRead("SOFTWARE\\Other", "FilePath", buf, sizeof buf));
    EXPECT_EQ(0, klPcRegistryRead("SOFTWARE\\Ostrel\\Halvern KEL", "Other", buf, sizeof buf));
    setenv("KLT_INSTALLED_PATH", "/opt/klt", 1);
    ASSERT_EQ(1, klPcRegistryRead("SOFTWARE\\Ostrel\\Halvern KEL", "FilePath", buf, sizeof buf));
    EXPECT_STREQ("/opt/klt", buf);
    // "/opt/klt" has 8 characters and needs 9 bytes with its terminator, so a size of 8 must fail.
    EXPECT_EQ(0, klPcRegistryRead("SOFTWARE\\Ostrel\\Halvern KEL", "FilePath", buf, 8));
    unsetenv("KLT_INSTALLED_PATH");
}

// Loaded from libklt.so: the directory above the one that holds the library.
TEST(PcRegistry, InstalledPathAboveLoadedLibrary) {
    unsetenv("KLT_INSTALLED_PATH");
    std::string lib = std::string(KLT_PC_FAKEKLT_DIR) + "/lib/libklt.so";
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so the function is fetched
    // through this handle.
    void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, h) << dlerror();
    auto installedPath = reinterpret_cast<int (*)(char*, size_t)>(dlsym(h, "kltpcInstalledPath"));
    ASSERT_NE(nullptr, installedPath);
    char buf[PATH_MAX];
    ASSERT_EQ(1, installedPath(buf, sizeof buf));
    char want[PATH_MAX];
    // The library lies in "lib" below this directory, so going up two levels from its file gives
    // the expected path. realpath turns it into the absolute form with links resolved, which the
    // returned string must equal.
    ASSERT_NE(nullptr, realpath(KLT_PC_FAKEKLT_DIR, want));
    EXPECT_STREQ(want, buf);
    EXPECT_NE(parentOf(exePath(), 2), buf);
    EXPECT_EQ(0, installedPath(buf, std::strlen(want))); // no room for the terminator
}

// The code page comes back as decimal text: UTF-8 is CCSID 1208, which takes 5 bytes with the
// terminator, so a size of 4 fails. A locale with an unknown charset makes the read return 0 and
// yields no default.
TEST(PcRegistry, OemCodePageIsTheLocalesCcsid) {
    char buf[16];
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_EQ(1, klPcRegistryRead("SYSTEM\\CURRENTCONTROLSET\\CONTROL\\NLS\\CODEPAGE", "OEMCP", buf,
                                  sizeof buf));
    EXPECT_STREQ("1208", buf);
    EXPECT_EQ(
        0, klPcRegistryRead("SYSTEM\\CURRENTCONTROLSET\\CONTROL\\NLS\\CODEPAGE", "OEMCP", buf, 4));
    setenv("LC_ALL", "xx_XX.NOSUCHCHARSET", 1);
    EXPECT_EQ(0, klPcRegistryRead("SYSTEM\\CURRENTCONTROLSET\\CONTROL\\NLS\\CODEPAGE", "OEMCP", buf,
                                  sizeof buf));
    unsetenv("LC_ALL");
}

// Only the environment changes between rows, with no setlocale call, so the function has to look
// at LC_ALL afresh on each call. The charset after the dot decides, without a modifier such as
// "@euro"; "C" and "POSIX" count as 819, and an unknown charset gives 0.
TEST(PcCodePage, CharsetsOfLocales) {
    struct Row {
        const char* locale;
        int ccsid;
    };
    const Row rows[] = {
        {"C.UTF-8", 1208},
        {"C", 819},
        {"POSIX", 819},
        {"xx_XX.UTF-8", 1208},
        {"xx_XX.utf8", 1208},
        {"xx_XX.ISO-8859-1", 819},
        {"xx_XX.ISO-8859-15@euro", 923},
        {"xx_XX.NOSUCHCHARSET", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.locale);
        setenv("LC_ALL", r.locale, 1);
        EXPECT_EQ(r.ccsid, klPcConsoleCodePage());
    }
    unsetenv("LC_ALL");
}

TEST(PcProcess, ModuleFileName) {
    char buf[PATH_MAX];
    std::string exe = exePath();
    EXPECT_EQ((int)exe.size(), klPcModuleFileName(buf, sizeof buf));
    EXPECT_EQ(exe, buf);
    // Unlike the registry read, this call shortens: a size of 10 leaves room for 9 characters and
    // the terminator, and the returned count is that of the characters stored.
    EXPECT_EQ(9, klPcModuleFileName(buf, 10));
    EXPECT_EQ(exe.substr(0, 9), buf);
    EXPECT_EQ(0, klPcModuleFileName(nullptr, 10));
}

TEST(PcProcess, ThreadAndProcessIds) {
    EXPECT_EQ((int32_t)getpid(), klPcProcessId());
    klThreadId main = klPcThreadId();
    EXPECT_NE(0u, main);
    EXPECT_EQ(main, klPcThreadId());
    klThreadId other = 0;
    int32_t otherSys = 0;
    std::thread t([&] {
        other = klPcThreadId();
        otherSys = klPcThreadSysId();
    });
    // The thread writes both ids through references, so they may be read only after the join.
    t.join();
    EXPECT_NE(0u, other);
    EXPECT_NE(main, other);
    // The cast through uint32_t widens the system id without sign extension, which is the form
    // klPcThreadId returns.
    EXPECT_EQ((klThreadId)(uint32_t)otherSys, other);
    EXPECT_EQ((int32_t)getpid(), klPcThreadSysId()); // the main thread's id is the process's
}

TEST(PcTime, LocalTimeUtcAndSleep) {
    // Read again when a second boundary falls between the two readings (at midnight the
    // weekday, the month and the year change with it).
    klPcTime t;
    time_t now;
    struct tm tm;
    time_t before;
    do {
        before = time(nullptr);
        klPcLocalTime(&t);
        now = time(nullptr);
    } while (before != now);
    // The loop ended with both readings equal, so this breakdown belongs to the same second as t.
    localtime_r(&now, &tm);
    // struct tm counts years from 1900 and months from 0, whereas klPcTime holds the full year and
    // months from 1. Weekdays are numbered alike in both.
    EXPECT_EQ(tm.tm_year + 1900, t.year);
    EXPECT_EQ(tm.tm_mon + 1, t.month);
    EXPECT_EQ(tm.tm_wday, t.weekday);
    EXPECT_GE(t.millisecond, 0);
    EXPECT_LE(t.millisecond, 999);
    int64_t s = 0;
    int ms = -1;
    klPcUtcNow(&s, &ms);
    // now was read a little earlier, so a difference of up to 2 seconds is allowed.
    EXPECT_LE(std::llabs((long long)(s - (int64_t)now)), 2);
    EXPECT_GE(ms, 0);
    EXPECT_LE(ms, 999);
    // The steady clock is not moved by changes to the system time, so the wait is measured
    // reliably.
    auto a = std::chrono::steady_clock::now();
    klPcSleep(30);
    auto waited = std::chrono::steady_clock::now() - a;
    EXPECT_GE(waited, std::chrono::milliseconds(30));
    // Zero and negative times only have to return; no duration is checked.
    klPcSleep(0);
    klPcSleep(-5);
}

// The counter is a plain long, so only the mutex keeps the two threads' increments apart. A lost
// update would leave the total below 2 * 100000.
TEST(PcMutex, ExcludesOtherThreads) {
    klMutex m;
    klPcMutexInit(&m);
    long counter = 0;
    std::thread a([&] {
        for (int i = 0; i < 100000; i++) {
            klPcMutexLock(&m);
            counter++;
            klPcMutexUnlock(&m);
        }
    });
    std::thread b([&] {
        for (int i = 0; i < 100000; i++) {
            klPcMutexLock(&m);
            counter++;
            klPcMutexUnlock(&m);
        }
    });
    a.join();
    b.join();
    EXPECT_EQ(200000, counter);
}
