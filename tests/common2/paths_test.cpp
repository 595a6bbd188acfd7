/*
 * Checks how the library finds its host file, repository, data, handler and installed paths. A
 * table pairs each function that reads its own variable with that variable, so the same checks for
 * accepted, overlong and null input run over all three. Buffers are filled with a guard character
 * and flags with odd values before a call, which shows what the call wrote. The fixture clears the
 * three variables and sets the installed path before starting the library. The trace tests use a
 * fixture of their own, because they set up the environment themselves and start with tracing on.
 */
#include <stdlib.h>

#include <string>

#include "common2_fixture.h"
#include "klnames.h"

namespace {

// Shared shape of the three functions: fill the caller's buffer, set the flag to 1 for a default
// or 0 for an environment value, and return 1, or 0 on refusal.
typedef int (*PathFn)(char*, int*);

// One function with what sets it apart. addsSeparator is 1 where the function ends the value with
// a separator if it has none.
struct EnvFunction {
    const char* label;
    PathFn fn;
    const char* variable;
    int addsSeparator;
    const char* reportName; // the function as its reports name it
};

const EnvFunction kEnvFunctions[] = {
    {"host file", klGetLocalHostFileName, "KLT_HOST", 0, "klGetLocalHostFileName"},
    {"repository", klGetRepositoryName, "KLT_REPOSITORY", 0, "klGetRepositoryName"},
    {"data path", klGetDataPath, "KLT_DATA_PATH", 1, "klGetDataPath"},
};

class Paths : public CommonTest {
  protected:
    void SetUp() override {
        CommonTest::SetUp();
        // Clears values inherited from the shell that runs the tests; they would otherwise replace
        // the defaults.
        for (const EnvFunction& f : kEnvFunctions) unsetenv(f.variable);
        install_ = dir_ + "/install";
        setenv("KLT_INSTALLED_PATH", install_.c_str(), 1);
        Start();
    }
    std::string install_;
};

// For the data path, a final slash or backslash is kept and otherwise a slash is added, even after
// a path written with backslashes: "E:\data" becomes "E:\data/". The other two values are taken
// unchanged.
TEST_F(Paths, EnvironmentValuesAreTaken) {
    struct Case {
        const char* variable;
        const char* value;
        const char* want;
    } cases[] = {
        {"KLT_HOST", "/etc/klt/hosts.xml", "/etc/klt/hosts.xml"},
        {"KLT_REPOSITORY", "rel/repo.xml", "rel/repo.xml"},
        {"KLT_DATA_PATH", "/data", "/data/"},
        {"KLT_DATA_PATH", "/data/", "/data/"},
        {"KLT_DATA_PATH", "E:\\data\\", "E:\\data\\"},
        {"KLT_DATA_PATH", "E:\\data", "E:\\data/"},
    };
    for (const Case& c : cases) {
        for (const EnvFunction& f : kEnvFunctions) {
            // Runs the case only against the function that reads this variable.
            if (std::string(f.variable) != c.variable) continue;
            setenv(c.variable, c.value, 1);
            char buf[KL_PATH_BUFFER_SIZE];
            // 7 is neither of the flag's real values, so a call that fails to set it is noticed.
            int isDefault = 7;
            EXPECT_EQ(1, f.fn(buf, &isDefault)) << f.label << " " << c.value;
            EXPECT_EQ(0, isDefault);
            EXPECT_STREQ(c.want, buf);
            unsetenv(c.variable);
        }
    }
}

TEST_F(Paths, ValuesOf256AreTakenAnd257Refused) {
    size_t reportsSeen = ReadReports(dir_).size();
    for (const EnvFunction& f : kEnvFunctions) {
        // One slash and 255 letters make 256 characters. With the added separator and the
        // terminator the data path needs 258 bytes, which still fits in 260.
        std::string v256 = "/" + std::string(255, 'a');
        setenv(f.variable, v256.c_str(), 1);
        // Guard bytes after the 260 the caller owns must stay untouched.
        char buf[KL_PATH_BUFFER_SIZE + 16];
        memset(buf, '#', sizeof(buf));
        int isDefault = 7;
        EXPECT_EQ(1, f.fn(buf, &isDefault)) << f.label;
        EXPECT_EQ(0, isDefault);
        EXPECT_EQ(f.addsSeparator ? v256 + "/" : v256, std::string(buf)) << f.label;
        for (size_t i = KL_PATH_BUFFER_SIZE; i < sizeof(buf); i++) ASSERT_EQ('#', buf[i]);

        std::string v257 = v256 + "b";
        setenv(f.variable, v257.c_str(), 1);
        memset(buf, '#', sizeof(buf));
        isDefault = 7;
        // One character more is refused outright: neither the buffer nor the flag may change, so a
        // caller keeps whatever it had there.
        EXPECT_EQ(0, f.fn(buf, &isDefault)) << f.label;
        EXPECT_EQ(7, isDefault) << f.label;
        for (size_t i = 0; i < sizeof(buf); i++) ASSERT_EQ('#', buf[i]) << f.label;
        unsetenv(f.variable);

        // One report of its own: probe 2, the length as major code, the variable's name.
        std::string all = ReadReports(dir_);
        // Looks only at the text added since the last round, so a report for another variable
        // cannot satisfy these checks. This relies on new reports coming at the end of what
        // ReadReports returns.
        std::string report = all.substr(reportsSeen);
        reportsSeen = all.size();
        // The label must have the report's exact padding. The space after the text stops a short
        // value from matching the start of a longer one, as KLT2 would match KLT20.
        auto has = [&](const std::string& label, const std::string& text) {
            return report.find("| " + label + ":- " + text + " ") != std::string::npos;
        };
        EXPECT_TRUE(has("Function Name     ", f.reportName)) << report;
        EXPECT_TRUE(has("Probe Id          ", "KLT2")) << report;
        EXPECT_TRUE(has("Major Errorcode   ", "(257)(0x101)")) << report;
        EXPECT_TRUE(has("Minor Errorcode   ", "0")) << report;
        EXPECT_TRUE(has("Comment1          ", f.variable)) << report;
        EXPECT_TRUE(has("Comment2          ", "Exceeds limits")) << report;
        EXPECT_TRUE(has("Comment3          ", "")) << report;
    }
}

TEST_F(Paths, DefaultsWithoutTheEnvironment) {
    char buf[KL_PATH_BUFFER_SIZE];
    // Set back to 0 before each call that takes the flag, so that a 1 must come from that call and
    // not from the one before.
    int isDefault = 0;
    ASSERT_EQ(1, klGetLocalHostFileName(buf, &isDefault));
    EXPECT_STREQ("klthost.xml", buf);
    EXPECT_EQ(1, isDefault);
    isDefault = 0;
    ASSERT_EQ(1, klGetRepositoryName(buf, &isDefault));
    EXPECT_STREQ("klt.xml", buf);
    EXPECT_EQ(1, isDefault);
    ASSERT_EQ(1, klGetInstalledPath(buf));
    EXPECT_EQ(install_, buf);
    isDefault = 0;
    ASSERT_EQ(1, klGetDataPath(buf, &isDefault));
    EXPECT_EQ(install_ + "/klt/", buf);
    EXPECT_EQ(1, isDefault);
    isDefault = 0;
    ASSERT_EQ(1, klGetPolHandlerPath(buf, &isDefault));
    EXPECT_EQ(install_ + "/klt/handlers/", buf);
    EXPECT_EQ(1, isDefault);
}

// If the empty value were taken, the added separator would turn it into "/", the root directory.
TEST_F(Paths, EmptyDataPathCountsAsUnset) {
    setenv("KLT_DATA_PATH", "", 1);
    char buf[KL_PATH_BUFFER_SIZE];
    int isDefault = 0;
    ASSERT_EQ(1, klGetDataPath(buf, &isDefault));
    EXPECT_EQ(install_ + "/klt/", buf);
    EXPECT_EQ(1, isDefault);
}

TEST_F(Paths, InstalledPathTooLongForTheBufferIsRefused) {
    // 250 characters: the data path still fits, the handler path does not.
    std::string longPath = "/" + std::string(249, 'i');
    setenv("KLT_INSTALLED_PATH", longPath.c_str(), 1);
    char buf[KL_PATH_BUFFER_SIZE + 16];
    memset(buf, '#', sizeof(buf));
    int isDefault = 0;
    EXPECT_EQ(1, klGetDataPath(buf, &isDefault));
    EXPECT_EQ(longPath + "/klt/", buf);
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(0, klGetPolHandlerPath(buf, &isDefault));
    EXPECT_EQ(1, isDefault);
    for (size_t i = KL_PATH_BUFFER_SIZE; i < sizeof(buf); i++) ASSERT_EQ('#', buf[i]);

    // 300 characters do not fit the buffer at all.
    std::string tooLong = "/" + std::string(299, 'j');
    setenv("KLT_INSTALLED_PATH", tooLong.c_str(), 1);
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(0, klGetInstalledPath(buf));
    EXPECT_EQ(0, klGetDataPath(buf, &isDefault));
    EXPECT_EQ(0, klGetPolHandlerPath(buf, &isDefault));
    // After the refusals only the guard bytes are checked; what the buffer itself holds then is
    // left open.
    for (size_t i = KL_PATH_BUFFER_SIZE; i < sizeof(buf); i++) ASSERT_EQ('#', buf[i]);
}

// Either pointer being null is enough for a refusal, and the flag must keep its 5 even when it is
// the valid one of the two.
TEST_F(Paths, NullArgumentsAreRefusedWithAReport) {
    char buf[KL_PATH_BUFFER_SIZE];
    int isDefault = 5;
    for (const EnvFunction& f : kEnvFunctions) {
        EXPECT_EQ(0, f.fn(nullptr, &isDefault)) << f.label;
        EXPECT_EQ(0, f.fn(buf, nullptr)) << f.label;
    }
    EXPECT_EQ(0, klGetPolHandlerPath(nullptr, &isDefault));
    EXPECT_EQ(0, klGetInstalledPath(nullptr));
    EXPECT_EQ(5, isDefault);
    EXPECT_NE(std::string::npos, ReadReports(dir_).find("NULL parameter"));
}

} // namespace

namespace {

class PathsTrace : public CommonTest {};

TEST_F(PathsTrace, DecisionsGoToTheTrace) {
    unsetenv("KLT_HOST");
    unsetenv("KLT_REPOSITORY");
    std::string install = dir_ + "/inst";
    setenv("KLT_INSTALLED_PATH", install.c_str(), 1);
    // 257 characters, one over the limit, so that the data path is refused and its length is
    // traced.
    setenv("KLT_DATA_PATH", std::string(257, 'x').c_str(), 1);
    StartTraced();
    char buf[KL_PATH_BUFFER_SIZE];
    int isDefault = 0;
    EXPECT_EQ(0, klGetDataPath(buf, &isDefault));
    EXPECT_EQ(1, klGetRepositoryName(buf, &isDefault));
    // Succeeds although the data path was refused just above: the handler path is built from the
    // installed path, not from KLT_DATA_PATH.
    EXPECT_EQ(1, klGetPolHandlerPath(buf, &isDefault));
    // Set after the library has started and still expected to count, so the variable has to be
    // read at the call and not remembered from the start.
    setenv("KLT_HOST", "h.xml", 1);
    EXPECT_EQ(1, klGetLocalHostFileName(buf, &isDefault));
    std::string trace = ReadTraces(dir_);
    EXPECT_NE(std::string::npos, trace.find("Length of environment[257] extends limits"));
    EXPECT_NE(std::string::npos, trace.find("Using default[klt.xml]"));
    EXPECT_NE(std::string::npos, trace.find("Using installPath[" + install + "/klt/handlers/]"));
    EXPECT_NE(std::string::npos, trace.find("Using environment[h.xml]"));
    EXPECT_NE(std::string::npos, trace.find("-->klGetRepositoryName()"));
}

// A directory repository's name reaches the trace without its extensions' values, one of which
// may be a password (an extension the library does not know, say); other names stay whole.
TEST_F(PathsTrace, DirectoryNameIsTracedWithoutTheValuesOfItsExtensions) {
    // Extensions begin after the fourth question mark. Each value is cut from its first equals
    // sign to the next comma, so "bindname=cn=a%2cdc=b" becomes "bindname=..." and the encoded
    // comma ends nothing. An extension without a value, such as x-ssl, stays, as does the filter
    // "(a=b)" before the fourth mark. The scheme matches in either case, and a file name with a
    // question mark is left alone.
    struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"ldap://h:389/????bindname=cn=a%2cdc=b,x-bindpw=Secret-1",
         "ldap://h:389/????bindname=...,x-bindpw=..."},
        {"LDAP://h/cn=K,o=a?x?sub?(a=b)?x-ssl,!x-critical=Secret-2",
         "LDAP://h/cn=K,o=a?x?sub?(a=b)?x-ssl,!x-critical=..."},
        {"ldap://h/????Secret 3", "ldap://h/????..."}, // no extension name: left out whole
        {"ldap://h:389/cn=KELInfo,o=a", "ldap://h:389/cn=KELInfo,o=a"},
        {"/data/klt?.xml", "/data/klt?.xml"},
    };
    for (const auto& c : cases) {
        char buf[KL_PATH_BUFFER_SIZE + 16];
        EXPECT_STREQ(c.shown, klTraceName(c.name, buf, sizeof buf)) << c.name;
    }
    // The first case holds a value that must stay hidden, so it shows whether the function traces
    // the shortened name while returning the full one.
    setenv("KLT_REPOSITORY", cases[0].name, 1);
    StartTraced();
    char buf[KL_PATH_BUFFER_SIZE];
    int isDefault = 0;
    EXPECT_EQ(1, klGetRepositoryName(buf, &isDefault));
    EXPECT_STREQ(cases[0].name, buf); // the name itself is kept whole
    std::string trace = ReadTraces(dir_);
    EXPECT_NE(std::string::npos, trace.find(std::string("Using environment[") + cases[0].shown));
    // Searches the whole trace, so the value may not appear in a line from any other function
    // either.
    EXPECT_EQ(std::string::npos, trace.find("Secret-1"));
    unsetenv("KLT_REPOSITORY");
}

} // namespace
