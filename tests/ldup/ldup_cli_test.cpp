// kltldup's command line, run as a user runs it from a shell: usage, exit codes and the checks
// made before any directory is reached.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ldup_run.h"
#include "scratch.h"

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a tool started on the next line sees the whole text.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A repository without objects that names klt.dtd as its document type. Whether a run gets past
// its file checks then depends only on whether klt.dtd lies in the same directory.
const char kRepo[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE Repository SYSTEM \"klt.dtd\">\n<Repository/>\n";

// Plain substring search, case-sensitive. An empty part is found in any string, so an expected
// text must not be empty if its check is to mean anything.
bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// Nothing listens on port 1: a run that got as far as connecting would end with a
// connection code, not with the code the case expects.
const std::vector<std::string> kNoServer = {"-h", "127.0.0.1", "-p", "1"};

// One command line that ends with the usage text. The message is matched as a substring, so the
// newlines in it pin where a line starts and ends.
struct UsageCase {
    const char* what;
    std::vector<std::string> args;
    int exitCode;
    const char* message; // printed on standard output before the usage text
};

TEST(LdupCli, UsageErrorsAndHelpEndWithTheirCodes) {
    // The letter named in a message is the offending one, not the first on the line: "-v -q" names
    // q, and "-v -h host -b" names b. A version that is no number is reported as 0, so "-Vtwo"
    // fails the same check as "-V 4".
    const UsageCase cases[] = {
        {"help", {"-?"}, 0, "\nCreates representation of a KEL repository at an LDAP server.\n"},
        {"illegal letter", {"-f", "r.xml", "-x"}, 99, "\nIllegal option: x\n"},
        {"colon is no option", {"-:"}, 99, "\nIllegal option: :\n"},
        {"illegal letter, verbose", {"-v", "-q"}, 99, "\nIllegal option: q\n"},
        {"missing value", {"-f"}, 99, "\nOption requires an argument: f\n"},
        {"missing value after others",
         {"-v", "-h", "host", "-b"},
         99,
         "\nOption requires an argument: b\n"},
        {"no file", {}, 99, "\nRepository file must be given.\n"},
        {"empty file name", {"-f", ""}, 99, "\nRepository file must be given.\n"},
        {"delete with file", {"-X", "-f", "r.xml"}, 99, "\n -X and -f not allowed together \n"},
        {"version 4", {"-V", "4", "-f", "r.xml"}, 99, "Unsupported version level supplied: 4.\n"},
        {"version not a number",
         {"-Vtwo", "-f", "r.xml"},
         99,
         "Unsupported version level supplied: 0.\n"},
        {"argument left over", {"-f", "r.xml", "extra"}, 99, "\nUnexpected option found.\n"},
        {"lone hyphen", {"-f", "r.xml", "-", "-v"}, 99, "\nUnexpected option found.\n"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun r = runTool(c.args);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_TRUE(contains(r.out, c.message)) << r.out;
        EXPECT_TRUE(contains(r.out, "usage:\n    kltldup [options] -f file\n")) << r.out;
        EXPECT_TRUE(contains(r.out, "    kltldup [options] -X \n")) << r.out;
        // Help and usage errors alike go to standard output. Failures met later, such as a file
        // that cannot be read, are the ones reported on standard error.
        EXPECT_EQ("", r.err);
    }
}

TEST(LdupCli, ValuesTakeTheRestOfTheArgumentOrTheNextOne) {
    std::string dir = kltest::scratchDir();
    // A value that begins with a hyphen is still the value; "--" ends the options.
    ToolRun r = runTool({"-v", "-b", "-weird", "-hhostA", "-p389", "-D", "cn=x", "-w", "pw", "-f",
                         dir + "/absent.xml", "--"});
    // The repository file does not exist, so the run ends with 101. By then -v has printed the
    // summary of the options, which lets the checks below see how each value was parsed without
    // any server.
    EXPECT_EQ(101, r.exitCode);
    EXPECT_TRUE(contains(r.out, "base: -weird \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "ldaphost: hostA \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "binddn : cn=x \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "ldapport: 389 \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "repository file: " + dir + "/absent.xml \n")) << r.out;

    // Grouped flags, and the defaults of host, port and version.
    r = runTool({"-vF", "-h", "", "-f", dir + "/absent.xml"});
    EXPECT_EQ(101, r.exitCode);
    // The empty value of -h counts as no host given, so the default takes its place.
    EXPECT_TRUE(contains(r.out, "ldaphost: localhost \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "ldapport: 389 \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "ldapversion: 3 \n")) << r.out;
    EXPECT_TRUE(contains(r.out, "ssl: 0 \n")) << r.out;
}

TEST(LdupCli, SslChoosesPort636UnlessAPortIsGiven) {
    std::string dir = kltest::scratchDir();
    std::string file = dir + "/absent.xml";
    // The port follows from whether TLS is on and whether -p was given, not from the value of -p:
    // "-Z -p 389" stays at 389 although that is also the plain default. A key ring turns TLS on
    // without -Z, and an empty one leaves it off. The test never creates keys.pem, and the run
    // still ends with 101 for the repository file, so the key ring is not examined before that.
    struct {
        std::vector<std::string> args;
        const char* port;
        const char* ssl;
    } cases[] = {
        {{"-Z"}, "ldapport: 636 \n", "ssl: 1 \n"},
        {{"-Z", "-p", "389"}, "ldapport: 389 \n", "ssl: 1 \n"},
        {{"-K", dir + "/keys.pem"}, "ldapport: 636 \n", "ssl: 1 \n"},
        {{"-K", ""}, "ldapport: 389 \n", "ssl: 0 \n"},
    };
    for (auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Without -v the summary that holds the port and ssl lines is not printed, and both checks
        // below would fail.
        args.insert(args.end(), {"-v", "-f", file});
        ToolRun r = runTool(args);
        EXPECT_EQ(101, r.exitCode);
        EXPECT_TRUE(contains(r.out, c.port)) << r.out;
        EXPECT_TRUE(contains(r.out, c.ssl)) << r.out;
    }
}

TEST(LdupCli, ProgramIsNamedAfterItsLastPathComponentInLowerCase) {
    // Both kinds of slash separate path components, and the extension is dropped whatever its
    // case. In "my.exe.tool" everything from the first dot on goes, not just the last extension,
    // which leaves "my".
    struct {
        const char* argv0;
        const char* shown;
    } cases[] = {
        {"C:\\Program Files\\KEL\\KLTLDUP.EXE", "    kltldup [options] -f file\n"},
        {"/opt/kel/bin/LoadDir", "    loaddir [options] -f file\n"},
        {"my.exe.tool", "    my [options] -f file\n"},
    };
    for (auto& c : cases) {
        // The usage text is where the name shows, and -? prints it with exit code 0, needing no
        // file or server.
        ToolRun r = runTool({"-?"}, {}, c.argv0);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_TRUE(contains(r.out, c.shown)) << r.out;
    }
}

// A file that cannot be read is said in one line on standard error, with -v or without.
TEST(LdupCli, MissingFilesEndWith101BeforeAnyConnection) {
    std::string dir = kltest::scratchDir();
    mkdir((dir + "/nodtd").c_str(), 0700);
    writeFile(dir + "/nodtd/repo.xml", kRepo);
    // Compared as the whole of standard error, so a second line or a changed word fails the test.
    const std::string absent =
        "kltldup: cannot read the repository file " + dir + "/absent.xml: exit 101\n";

    std::vector<std::string> args = kNoServer;
    args.insert(args.end(), {"-f", dir + "/absent.xml"});
    ToolRun quiet = runTool(args);
    EXPECT_EQ(101, quiet.exitCode);
    EXPECT_EQ("", quiet.out);
    EXPECT_EQ(absent, quiet.err);

    // The same command line with -v added: standard output gains the details, while standard error
    // must stay byte for byte the same.
    args.push_back("-v");
    ToolRun r = runTool(args);
    EXPECT_EQ(101, r.exitCode);
    EXPECT_TRUE(contains(r.out, "Error opening repository file: " + dir + "/absent.xml\n"));
    EXPECT_FALSE(contains(r.out, "Connecting to directory")) << r.out;
    EXPECT_EQ(absent, r.err);

    // The document type definition is looked for beside the file.
    args = kNoServer;
    args.insert(args.end(), {"-v", "-f", dir + "/nodtd/repo.xml"});
    r = runTool(args);
    EXPECT_EQ(101, r.exitCode);
    EXPECT_TRUE(contains(r.out, "Error opening dtd file: " + dir + "/nodtd/klt.dtd\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Connecting to directory")) << r.out;
    // The line names the path where klt.dtd was expected, not the path of the repository file that
    // was found.
    EXPECT_EQ("kltldup: cannot read klt.dtd beside the repository file: " + dir +
                  "/nodtd/klt.dtd: exit 101\n",
              r.err);
}

TEST(LdupCli, BackslashesSeparateDirectoriesToo) {
    std::string dir = kltest::scratchDir();
    mkdir((dir + "/nodtd").c_str(), 0700);
    mkdir((dir + "/withdtd").c_str(), 0700);
    writeFile(dir + "/nodtd/repo.xml", kRepo);
    writeFile(dir + "/withdtd/repo.xml", kRepo);
    std::string cmd = "cp '" KLT_FIXTURES "/repository/klt.dtd' '" + dir + "/withdtd/'";
    // Without this copy the second run below would stop at the missing klt.dtd with 101 and never
    // try to connect.
    ASSERT_EQ(0, system(cmd.c_str()));

    std::vector<std::string> args = kNoServer;
    // The path mixes both separators, since only the part after the scratch directory uses
    // backslashes. The error message below shows it with forward slashes throughout.
    args.insert(args.end(), {"-v", "-f", dir + "\\nodtd\\repo.xml"});
    ToolRun r = runTool(args);
    EXPECT_EQ(101, r.exitCode);
    EXPECT_TRUE(contains(r.out, "Error opening dtd file: " + dir + "/nodtd/klt.dtd\n")) << r.out;

    // File and document type found: the run gets as far as the (absent) server.
    args = kNoServer;
    args.insert(args.end(), {"-v", "-f", dir + "\\withdtd\\repo.xml"});
    r = runTool(args);
    // 16 is the code for a server that cannot be reached, here because of port 1. It can only come
    // up after the repository file and klt.dtd were both found through the backslash path.
    EXPECT_EQ(16, r.exitCode) << r.out;
    EXPECT_TRUE(contains(r.out, "Connecting to directory")) << r.out;
}

// A file larger than a repository may be is said to be so, with the limit, before it is read.
TEST(LdupCli, FileLargerThanARepositoryMayBeIsRefusedAsSuch) {
    std::string dir = kltest::scratchDir();
    std::string cmd = "cp '" KLT_FIXTURES "/repository/klt.dtd' '" + dir + "/'";
    ASSERT_EQ(0, system(cmd.c_str()));
    {
        std::ofstream big(dir + "/big.xml");
        big << "<?xml version=\"1.0\"?>\n<!DOCTYPE Repository SYSTEM \"klt.dtd\">\n<Repository>";
        // One MiB of blanks, written 17 times: 17 * 1,048,576 = 17,825,792 bytes, over the limit
        // of 16 * 1,048,576 = 16,777,216. The document is well formed and has its klt.dtd beside
        // it, so its size is the only thing left to refuse it for.
        std::string pad(1 << 20, ' ');
        for (int i = 0; i < 17; i++) big << pad;
        big << "</Repository>\n";
    }
    std::vector<std::string> args = kNoServer;
    args.insert(args.end(), {"-f", dir + "/big.xml"});
    ToolRun r = runTool(args);
    EXPECT_EQ(101, r.exitCode);
    EXPECT_EQ("kltldup: the repository file " + dir +
                  "/big.xml is larger than 16 MiB, the most a repository may hold: exit 101\n",
              r.err);
}

TEST(LdupCli, CommonServicesThatDoNotStartEndWith110) {
    std::string dir = kltest::scratchDir(); // holds no conversion table
    ToolRun r = runTool({"-f", dir + "/absent.xml"}, {{"KLT_XLAT_PATH", dir}});
    // The repository file is missing too, which alone would give 101. Getting 110 shows that the
    // common services are started before the file is looked for.
    EXPECT_EQ(110, r.exitCode);
    EXPECT_TRUE(contains(r.out, "Failed to initialise common services: ")) << r.out;
    EXPECT_EQ("", r.err);
}

TEST(LdupCli, ManageDsaItUnderVersion2IsDroppedWithAWarning) {
    std::string dir = kltest::scratchDir();
    ToolRun r = runTool({"-V", "2", "-M", "-f", dir + "/absent.xml"});
    // The 101 comes from the absent file, so the clash of -M with version 2 did not end the run.
    // The warning appears although -v was not given.
    EXPECT_EQ(101, r.exitCode);
    EXPECT_TRUE(contains(r.out, "\n-M option requires version 3. -M ignored.\n")) << r.out;
}

TEST(LdupCli, PasswordsNeverReachOutputOrTrace) {
    std::string dir = kltest::scratchDir();
    std::vector<std::string> args = kNoServer;
    // Two distinct values, one for the bind and one for the key file, so that a leak of either can
    // be told apart. They are unusual enough not to turn up in the output by chance.
    args.insert(args.end(), {"-v", "-w", "Sesame-7731", "-P", "KeyPw-5519", "-D", "cn=admin", "-f",
                             dir + "/absent.xml"});
    ToolRun r = runTool(args, {{"KLT_TRACE", "yes"},
                               {"KLT_TRACE_LEVEL", "9+"},
                               {"KLT_TRACE_PATH", dir},
                               {"LDAP_DEBUG", "-1"}});
    EXPECT_EQ(101, r.exitCode);
    EXPECT_FALSE(contains(r.out + r.err, "Sesame-7731"));
    EXPECT_FALSE(contains(r.out + r.err, "KeyPw-5519"));
    std::string traces = dir + "/traces.txt";
    // The pattern stands outside the quotes so that the shell expands it. With no trace file cat
    // fails and so does the assertion below. The collected file ends in .txt, so it is not among
    // its own inputs.
    std::string cmd = "cat '" + dir + "'/*.TRC > '" + traces + "' 2>/dev/null";
    ASSERT_EQ(0, system(cmd.c_str())) << "no trace file was written";
    std::ifstream in(traces);
    std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The masked lines must be there: an empty trace would pass the two checks for absence that
    // follow.
    EXPECT_TRUE(contains(trace, "password = ****")) << trace;
    EXPECT_TRUE(contains(trace, "keyfile password = ****")) << trace;
    EXPECT_FALSE(contains(trace, "Sesame-7731"));
    EXPECT_FALSE(contains(trace, "KeyPw-5519"));
}

// Every entry line of a run has its exit line, whichever way the run ends: the trace depth
// is back at 0 when the tool exits.
TEST(LdupCli, EveryWayOutWritesTheExitLineOfEachEntry) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {"help", {"-?"}, 0},
        {"usage error", {"-f", "r.xml", "-x"}, 99},
        {"missing file", {"-f", "absent.xml"}, 101},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All trace files in the directory are joined below, so a directory shared between cases
        // would mix the lines of earlier runs into the count.
        std::string dir = kltest::scratchDir("run"); // the traces of this case alone
        std::vector<std::string> args = kNoServer;
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun r = runTool(
            args, {{"KLT_TRACE", "yes"}, {"KLT_TRACE_LEVEL", "30"}, {"KLT_TRACE_PATH", dir}});
        EXPECT_EQ(c.exitCode, r.exitCode);
        std::string cmd = "cat '" + dir + "'/*.TRC > '" + dir + "/traces.txt' 2>/dev/null";
        ASSERT_EQ(0, system(cmd.c_str())) << "no trace file was written";
        std::ifstream in(dir + "/traces.txt");
        // An optional five-digit number in parentheses, three blanks, then an arrow: "-->" for an
        // entry and "<--" for an exit. Both are anchored to the start of the line, so arrows
        // inside traced text do not count.
        const std::regex entry("^(\\(\\d{5}\\) )?   -+>"), leave("^(\\(\\d{5}\\) )?   <-+");
        int depth = 0, entries = 0;
        for (std::string line; std::getline(in, line);) {
            if (std::regex_search(line, leave))
                depth--;
            else if (std::regex_search(line, entry))
                depth++, entries++;
            // Checked after each line, because the final sum alone would miss an exit written
            // before its entry: that goes -1, 0 and still ends at 0. A proper nesting of two goes
            // 1, 2, 1, 0.
            EXPECT_GE(depth, 0) << line;
        }
        // A trace without any entry line would also end at depth 0, so at least one is required.
        EXPECT_GT(entries, 0);
        EXPECT_EQ(0, depth);
    }
}

} // namespace

namespace {

// A key ring that is a device is refused before anything is read from it or sent.
TEST(LdupCli, KeyRingThatIsNoFileEndsAtOnce) {
    std::string dir = kltest::scratchDir();
    // Reading /dev/zero never reaches an end, so a tool that tried to load it as a key ring would
    // not come back. The scratch directory is the other kind of path that is no regular file.
    for (const std::string& ring : {std::string("/dev/zero"), dir}) {
        SCOPED_TRACE(ring);
        std::vector<std::string> args = kNoServer;
        // Delete mode takes no repository file, so no file check can end the run before the key
        // ring is looked at.
        args.insert(args.end(), {"-Z", "-K", ring, "-X"});
        ToolRun r = runTool(args);
        // Had the run tried to connect, port 1 would have given 16, so 3 shows that the key ring
        // stopped it first.
        EXPECT_EQ(3, r.exitCode) << r.out;
        // Position 0 means that standard error starts with this text. What follows it on the line
        // is left open.
        EXPECT_EQ(0u, r.err.find("kltldup: cannot connect to the directory at 127.0.0.1:1: exit 3"))
            << r.err;
    }
}

} // namespace
