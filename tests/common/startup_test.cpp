// Start-up of the common services: identity of the control block, the code-page start-up,
// the trace switch, level and path settings, tagged memory.
#include <sys/wait.h>

#include "testutil.h"

using namespace kltest;

// A repeated start under the same name returns 0 but ignores its level and path: in a fresh block
// "3" with a path would switch tracing on, as the LevelArgumentSwitchesOn row below shows.
TEST(Startup, SecondCallWithSameComponentChangesNothing) {
    clearTraceEnv();
    std::string dir = scratchDir();
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    xhvControlBlock* cb = xhvCB;
    ASSERT_NE(nullptr, cb);
    EXPECT_FALSE(cb->traceActive);
    EXPECT_EQ(0, InitCommonServices("KLT", "3", dir.c_str()));
    EXPECT_EQ(cb, xhvCB);
    EXPECT_EQ(2, cb->traceLevel);
    EXPECT_FALSE(cb->traceActive);
    EXPECT_STREQ("", cb->tracePath);
    EXPECT_FALSE(exists(traceFileName(dir)));
}

// Each row's first call builds a block (its name differs from the one before); the second
// call either keeps it or builds another.
TEST(Startup, IdentityRules) {
    clearTraceEnv();
    struct Row {
        const char* first;
        const char* second;
        bool newBlock;
    };
    // A call keeps the block when its name begins the present one, so "" keeps "KLU" while "ABCD"
    // after "ABC" does not. The order of rows matters: each row must leave a name that the next
    // row's first name doesn't begin, or the ASSERT_NE on that call fails.
    const Row rows[] = {
        {"KLT", "KL", false},  {"KLTX", "KLT", false},
        {"ABC", "ABCD", true}, {"KLT", "KLTX", true},
        {"KLU", "", false},    {"KLT", "KLU", true},
        {"KLT", "KLT", false}, {"KLTLONGX", "KLTLONG", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.first) + " then " + r.second);
        xhvControlBlock* before = xhvCB;
        ASSERT_EQ(0, InitCommonServices(r.first, nullptr, nullptr));
        xhvControlBlock* first = xhvCB;
        ASSERT_NE(before, first);
        EXPECT_EQ(0, InitCommonServices(r.second, nullptr, nullptr));
        if (r.newBlock) {
            EXPECT_NE(first, xhvCB);
            // The stored component name holds at most 7 characters. The present rows with a new
            // block have names of at most 4, so the cut takes effect only for a longer row added
            // later.
            EXPECT_EQ(std::string(r.second).substr(0, 7), xhvCB->componentName);
        } else {
            EXPECT_EQ(first, xhvCB);
        }
    }
}

// The child inherits the parent's memory, xhvCB included, so an equal name alone must not be
// enough to keep the block: the process number has changed.
TEST(Startup, ForkedChildBuildsItsOwnBlock) {
    clearTraceEnv();
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    xhvControlBlock* parent = xhvCB;
    pid_t pid = fork();
    if (pid == 0) {
        int rc = InitCommonServices("KLT", nullptr, nullptr);
        bool ok = rc == 0 && xhvCB != parent && xhvCB->processNumber == klProcessNumber();
        // The child reports through its exit status, since a failed expectation there would not
        // reach the parent. _exit also keeps it from running the parent's exit handlers and
        // flushing its copied output buffers.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // After the fork the two processes have separate memory, so the child's new block must leave
    // the parent's pointer as it was.
    EXPECT_EQ(parent, xhvCB);
}

// "VRNE" and the names that begin it skip the code-page start-up.
TEST(Startup, CodePageStartUpSkippedForVrneNames) {
    clearTraceEnv();
    struct Row {
        const char* component;
        bool codePage;
    };
    // Each name must build its own block for the check to mean anything. "KLT" therefore stands
    // between "VRNE" and "VR": directly after "VRNE", "VR" would only keep the block already
    // there.
    const Row rows[] = {
        {"", false}, {"VRNE", false}, {"KLT", true}, {"VR", false}, {"VRNEX", true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.component);
        ASSERT_EQ(0, InitCommonServices(r.component, nullptr, nullptr));
        if (r.codePage)
            EXPECT_NE(0, xhvCB->systemCodePage);
        else
            EXPECT_EQ(0, xhvCB->systemCodePage);
    }
}

TEST(Startup, LocksAndNamesOfAFreshBlock) {
    clearTraceEnv();
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    xhvControlBlock* cb = xhvCB;
    EXPECT_STREQ("KLT", cb->identityName);
    EXPECT_STREQ("KLT", cb->componentName);
    EXPECT_EQ(1, cb->globalLock.state);
    EXPECT_EQ(1, cb->traceLock.state);
    EXPECT_EQ(0, cb->objectLock.state);
    EXPECT_EQ(0, cb->globalLock.count);
    EXPECT_EQ(1, xhvStartupLock.state);
    EXPECT_EQ(0, xhvStartupLock.count);
    EXPECT_EQ(klProcessNumber(), cb->processNumber);
    // This flag is set although no tracing was asked for. It is separate from traceActive, which
    // stays 0 after a start without settings.
    EXPECT_TRUE(cb->traceInitialised);
    EXPECT_TRUE(cb->unbuffered);
    EXPECT_NE(nullptr, cb->incoreTable);
    EXPECT_NE(nullptr, cb->threadTable);
    // 40 is the size the thread table starts with; the table tests in trace_test.cpp rely on it
    // when they expect 80 after one growth.
    EXPECT_EQ(40, cb->threadRecordsAllocated);
}

TEST(Startup, LevelTexts) {
    struct Row {
        const char* text;
        int level;
        int mode;
    };
    // At most four characters count: "12345" gives 1234, and in "9999+" the sign comes too late to
    // set a mode. A sign in front ends the number before it starts, so "-3" keeps the default
    // level 2 with mode 2, and "0" gives the default as well. Mode 0 lets the level decide about
    // texts, 1 writes them at every depth and 2 writes none.
    const Row rows[] = {
        {"3", 3, 0}, {"3+", 3, 1},       {"3-", 3, 2},       {"-3", 2, 2},
        {"+", 2, 1}, {"12345", 1234, 0}, {"abc", 2, 0},      {"0", 2, 0},
        {"", 2, 0},  {"1", 1, 0},        {"9999+", 9999, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Neither -1 is an expected result, so an output that the parser leaves unset fails the
        // row.
        int32_t level = -1, mode = -1;
        xhvtrParseLevel(r.text, &level, &mode);
        EXPECT_EQ(r.level, level);
        EXPECT_EQ(r.mode, mode);
    }
}

// Trace settings from environment and arguments, each case in a fresh process.
struct SettingsCase {
    // Also the suffix of the generated test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    const char* envTrace; // nullptr: unset
    const char* envLevel;
    bool envPath; // KLT_TRACE_PATH = the test's directory
    const char* argLevel;
    bool argPath; // tracePathText = the test's directory
    // Expected both for traceActive and for the presence of the trace file, which have to agree.
    bool active;
    int level;
    int mode;
    bool user;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SettingsCase. Without it a failing case is printed as raw bytes.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class TraceSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(TraceSettings, SwitchLevelAndPath) {
    const SettingsCase& c = GetParam();
    clearTraceEnv();
    std::string dir = scratchDir();
    // A null pointer leaves the variable unset, while "" sets it to an empty text. The difference
    // matters, because an empty switch still turns tracing on.
    if (c.envTrace) setenv("KLT_TRACE", c.envTrace, 1);
    if (c.envLevel) setenv("KLT_TRACE_LEVEL", c.envLevel, 1);
    if (c.envPath) setenv("KLT_TRACE_PATH", dir.c_str(), 1);
    ASSERT_EQ(0, InitCommonServices("KLT", c.argLevel, c.argPath ? dir.c_str() : nullptr));
    EXPECT_EQ(c.active, xhvCB->traceActive != 0);
    EXPECT_EQ(c.active, exists(traceFileName(dir)));
    EXPECT_EQ(c.level, xhvCB->traceLevel);
    EXPECT_EQ(c.mode, xhvCB->textMode);
    EXPECT_EQ(c.user, xhvCB->userTracing != 0);
    if (c.envPath || c.argPath)
        EXPECT_EQ(dir, xhvCB->tracePath);
    else
        EXPECT_STREQ("", xhvCB->tracePath);
}

// Tracing needs both a path and a switch, which is either the variable, whatever its text, or a
// level argument other than "0". An environment level wins over the argument: "5+" against "3"
// gives level 5 and mode 1. A level argument also cancels user tracing, and a path is stored even
// when tracing stays off.
INSTANTIATE_TEST_SUITE_P(
    Startup, TraceSettings,
    ::testing::Values(
        SettingsCase{"Nothing", nullptr, nullptr, false, nullptr, false, false, 2, 0, false},
        SettingsCase{"LevelZeroArgument", nullptr, nullptr, false, "0", true, false, 2, 0, false},
        SettingsCase{"LevelArgumentSwitchesOn", nullptr, nullptr, false, "3", true, true, 3, 0,
                     false},
        SettingsCase{"SwitchWithoutPath", "ON", nullptr, false, nullptr, false, false, 2, 0, false},
        SettingsCase{"SwitchZeroCounts", "0", nullptr, true, nullptr, false, true, 2, 0, false},
        SettingsCase{"SwitchEmptyCounts", "", nullptr, true, nullptr, false, true, 2, 0, false},
        SettingsCase{"UserTracing", "User", "4-", true, nullptr, false, true, 4, 2, true},
        SettingsCase{"UserTracingLower", "u", nullptr, true, nullptr, false, true, 2, 0, true},
        SettingsCase{"LevelArgumentOverridesUser", "U", nullptr, true, "3", false, true, 3, 0,
                     false},
        SettingsCase{"EnvironmentLevelFirst", "ON", "5+", true, "3", true, true, 5, 1, false},
        SettingsCase{"PathArgument", "ON", nullptr, false, nullptr, true, true, 2, 0, false}),
    [](const ::testing::TestParamInfo<SettingsCase>& i) { return std::string(i.param.name); });

// The number loses a digit when the name has four characters, so the name and number together stay
// at eight: process number 12345 gives KLTX2345.TRC, where KLT gives KLT12345.TRC.
TEST(Startup, FourCharacterComponentNamesFileWithFourDigits) {
    clearTraceEnv();
    std::string dir = scratchDir();
    setenv("KLTX_TRACE", "ON", 1);
    setenv("KLTX_TRACE_PATH", (dir + "/").c_str(), 1);
    ASSERT_EQ(0, InitCommonServices("KLTX", nullptr, nullptr));
    char name[32];
    std::snprintf(name, sizeof name, "/KLTX%4.4d.TRC", klProcessNumber() % 10000);
    EXPECT_TRUE(exists(dir + name)) << dir + name;
    // The path is stored with its trailing slash. A doubled slash in the opened name would do no
    // harm, as the system treats it as one.
    EXPECT_EQ(dir + "/", xhvCB->tracePath);
}

TEST(Startup, PathOf253CharactersIsUsed) {
    clearTraceEnv();
    std::string dir = scratchDir();
    std::string path = dir + "/";
    // Pads with one long directory name: a scratch path of 20 characters becomes 21 with the slash
    // and then gets 232 times 'p'.
    path += std::string(253 - path.size(), 'p');
    ASSERT_EQ(253u, path.size());
    ASSERT_EQ(0, mkdir(path.c_str(), 0777));
    ASSERT_EQ(0, InitCommonServices("KLT", "2", path.c_str()));
    EXPECT_EQ(path, xhvCB->tracePath);
    EXPECT_TRUE(xhvCB->traceActive);
}

TEST(Startup, PathOf254CharactersIsNotUsed) {
    clearTraceEnv();
    std::string dir = scratchDir();
    // With the path refused, the problem report goes to the current directory, so that is moved
    // into the scratch directory where the test can read it.
    ASSERT_EQ(0, chdir(dir.c_str()));
    std::string path = dir + "/";
    path += std::string(254 - path.size(), 'p');
    // The directory exists, so the length is the only reason left for not using it.
    ASSERT_EQ(0, mkdir(path.c_str(), 0777));
    // A trace file that can't be opened doesn't fail the start-up: the call still returns 0.
    ASSERT_EQ(0, InitCommonServices("KLT", "2", path.c_str()));
    EXPECT_STREQ("", xhvCB->tracePath);
    EXPECT_FALSE(xhvCB->traceActive);
    // The failed open is reported in the current directory.
    std::string report = readFile(dir + "/KLT" + number5(klProcessNumber()) + ".PRB");
    EXPECT_NE(std::string::npos, report.find("Unable to open trace file"));
    EXPECT_NE(std::string::npos, report.find("xhv_xtrOpenTraceFile"));
}

TEST(Startup, FreeOfNullIsTracedWithItsTag) {
    std::string dir = scratchDir();
    startTracing(dir);
    void* p = klMalloc("test", 16);
    ASSERT_NE(nullptr, p);
    klFree("test", p);
    klFree("sampleTag", nullptr);
    // The trace is read while the library still has it open, so each line must have reached the
    // file by the time its call returns.
    std::string trace = readFile(traceFileName(dir));
    EXPECT_NE(std::string::npos, trace.find("   !(" + number5(klThreadNumber()) +
                                            ") [sampleTag] tried to free NULL\n"));
    // An ordinary allocation and its release leave no line with their tag; only the null case is
    // reported.
    EXPECT_EQ(std::string::npos, trace.find("[test]"));
}

// The numbers are the last five digits of the system ids, so 1234567 becomes 34567 and two ids can
// share one number. klPcThreadId instead keeps the low 32 bits.
TEST(Startup, ThreadAndProcessNumbersFitFiveDigits) {
    EXPECT_EQ(klPcProcessId() % 100000, klProcessNumber());
    EXPECT_EQ(klPcThreadSysId() % 100000, klThreadNumber());
    EXPECT_EQ((klThreadId)(uint32_t)klPcThreadSysId(), klPcThreadId());
}
