// Trace service: file contents, blocks, stacks, the ring, text and dump lines.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "testutil.h"

using namespace kltest;

TEST(Trace, BannerLevelLineAndNestedCalls) {
    std::string dir = scratchDir();
    startTracing(dir);
    xhvtr_entry("klOuter", 7);
    xhvtr_entry("klMiddle", 8);
    xhvtr_entry("klInner", 7);
    // With three calls already open and level 2, this depth lies beyond the limit, so neither this
    // entry nor its exit appears among the lines checked below. Calls are written while no more
    // than two others enclose them.
    xhvtr_entry("klTooDeep", 9);
    xhvtr_exit("klTooDeep", 9, 0);
    xhvtr_exit("klInner", 7, KL_ERR_OK);
    xhvtr_exit("klMiddle", 8, KL_ERR_HALVERN_ERR);
    // A code without a known name is written in decimal and in hexadecimal; -5 as 32 bits is
    // FFFFFFFB.
    xhvtr_exit("klOuter", 7, -5);
    auto l = lines(readFile(traceFileName(dir)));
    ASSERT_GE(l.size(), 14u);
    char program[300];
    ASSERT_GT(klPcModuleFileName(program, 100), 0);
    EXPECT_EQ(0u, l[0].find(std::string("Trace for program ") + program +
                            " <<< KLT trace >>> started at "));
    EXPECT_EQ("", l[1]);
    EXPECT_EQ("@(!) <<< *** Code Level is " KLT_CODE_LEVEL " *** >>>", l[2]);
    std::string p = "   !(" + number5(klThreadNumber()) + ") ";
    EXPECT_EQ(p + "BuildDate ", l[3].substr(0, p.size() + 10));
    EXPECT_TRUE(isBuildDate(l[3].substr(p.size() + 10))) << l[3];
    EXPECT_EQ(p + "Trace Level is 2", l[4]);
    // The code-page start-up's trace opens the first block: thread number, "@" and the time.
    ASSERT_EQ(20u, l[5].size());
    // The stamp has 8 characters up to "@" and 12 for the time, 20 in all, which puts the first
    // colon at index 10 and the point before the fraction at 16.
    EXPECT_EQ("(" + number5(klThreadNumber()) + ")@", l[5].substr(0, 8));
    EXPECT_EQ(':', l[5][10]);
    EXPECT_EQ('.', l[5][16]);
    // The number of lines from the code-page start-up isn't fixed here, so the test looks for the
    // first lock text and counts from there: four lock lines, then six for the three calls within
    // the level.
    size_t k = 6;
    while (k < l.size() && l[k].find(p + "klLOCK_CS_INIT (") != 0) k++;
    ASSERT_LT(k + 9, l.size());
    EXPECT_EQ(0u, l[k + 3].find(p + "klLOCK_OBJECT_INIT ("));
    EXPECT_EQ("   -->klOuter", l[k + 4]);
    EXPECT_EQ("   ---->klMiddle", l[k + 5]);
    EXPECT_EQ("   ------>klInner", l[k + 6]);
    EXPECT_EQ("   <------klInner (rc = KL_ERR_OK)", l[k + 7]);
    EXPECT_EQ("   <----klMiddle (rc = KL_ERR_HALVERN_ERR)", l[k + 8]);
    EXPECT_EQ("   <--klOuter (rc = (-5)(0xFFFFFFFB))", l[k + 9]);
    // Nothing may follow the last exit, which also proves that klTooDeep left no line after the
    // lock texts.
    EXPECT_EQ(k + 10, l.size());
}

// The in-core ring as a report collects it: under the trace lock, which it needs held.
static int collectRing(xhvIncoreCopy ring[XHV_INCORE_ENTRIES]) {
    // The array bound in the parameter isn't checked, as C++ passes just a pointer; the caller
    // must provide room for a full ring. Entries come back oldest first, so the newest is at n -
    // 1.
    klLockAcquire(&xhvCB->traceLock);
    int n = xhvtrCollectIncore(xhvCB, ring);
    klLockRelease(&xhvCB->traceLock, "collectRing");
    return n;
}

TEST(Trace, NothingWrittenWithTracingOffButStacksAndRingKept) {
    clearTraceEnv();
    std::string dir = scratchDir();
    // Moves into the empty directory so that a file written by mistake to the current directory is
    // found by the listing at the end.
    ASSERT_EQ(0, chdir(dir.c_str()));
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    xhvtr_entry("klOuter", 7);
    xhvtr_text("a text");
    EXPECT_EQ(1, xhvtrThreadRecord(xhvCB)->depth);
    EXPECT_STREQ("klOuter", xhvtrThreadRecord(xhvCB)->names[0]);
    xhvIncoreCopy ring[50];
    int n = collectRing(ring);
    ASSERT_GT(n, 0);
    // Only the newest entry is compared, because the KLT start-up may have left entries of its
    // own. That it is klOuter also shows that xhvtr_text puts nothing into the ring.
    EXPECT_STREQ("klOuter", ring[n - 1].name);
    // Kind 0 marks an entry and kind 1 an exit.
    EXPECT_EQ(0, ring[n - 1].kind);
    xhvtr_exit("klOuter", 7, 0);
    EXPECT_EQ(0, xhvtrThreadRecord(xhvCB)->depth);
    n = collectRing(ring);
    EXPECT_STREQ("klOuter", ring[n - 1].name);
    EXPECT_EQ(1, ring[n - 1].kind);
    // "ls -A" lists hidden files too. The command succeeds, and system returns 0, only when the
    // listing is empty.
    EXPECT_EQ(0, std::system(("test -z \"$(ls -A '" + dir + "')\"").c_str()));
}

namespace {

std::string textPrefix() { return "   !(" + number5(klThreadNumber()) + ") "; }

// Lines written after the start-up lines (banner, level line and the four lock texts).
std::vector<std::string> linesAfterStartup(const std::string& dir) {
    auto l = lines(readFile(traceFileName(dir)));
    size_t at = 0;
    while (at < l.size() && l[at].find("klLOCK_OBJECT_INIT") == std::string::npos) at++;
    // When the last start-up text isn't found, at equals the size and at + 1 would pass the end;
    // the minimum then gives an empty result instead of an invalid iterator.
    return std::vector<std::string>(l.begin() + (long)std::min(at + 1, l.size()), l.end());
}

// Tests the form only: "(", five characters, ")@" and a total of 20. The time itself can't be
// predicted.
bool isStampLine(const std::string& s) {
    return s.size() == 20 && s[0] == '(' && s[6] == ')' && s[7] == '@';
}

} // namespace

TEST(Trace, BlocksOfFortyOneLines) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    for (int i = 0; i < 42; i++) {
        xhvtr_entry("klTzCall", 8);
        xhvtr_exit("klTzCall", 8, 0);
    }
    auto l = linesAfterStartup(dir);
    // 84 trace lines in blocks of 41: stamps before lines 1, 42 and 83.
    ASSERT_EQ(84u + 3u, l.size());
    EXPECT_TRUE(isStampLine(l[0]));
    EXPECT_TRUE(isStampLine(l[42]));
    EXPECT_TRUE(isStampLine(l[84]));
    int stamps = 0;
    for (const auto& s : l) stamps += isStampLine(s);
    EXPECT_EQ(3, stamps);
    EXPECT_EQ("   -->klTzCall", l[1]);
    EXPECT_EQ("   -->klTzCall", l[41]);
    EXPECT_EQ("   <--klTzCall (rc = 0)", l[43]);
}

TEST(Trace, TextLinesDoNotCountInBlocks) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    for (int i = 0; i < 41; i++) {
        xhvtr_entry("klTzCall", 8);
        xhvtr_text("between");
        xhvtr_exit("klTzCall", 8, 0);
    }
    auto l = linesAfterStartup(dir);
    int stamps = 0, texts = 0;
    for (const auto& s : l) {
        stamps += isStampLine(s);
        texts += s == textPrefix() + "between";
    }
    // 41 pairs make 82 counted lines, exactly two blocks. If the texts counted as well, there
    // would be 123 lines and a third stamp.
    EXPECT_EQ(2, stamps);
    EXPECT_EQ(41, texts);
}

TEST(Trace, AnotherThreadsLineCarriesItsNumber) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    xhvtr_entry("klTzMain", 8);
    int32_t other = 0;
    std::thread t([&] {
        other = klThreadNumber();
        xhvtr_entry("klTzWorker", 10);
        xhvtr_exit("klTzWorker", 10, 0);
    });
    // Joining before the exit fixes the order of the lines and makes it sound to read the worker's
    // number afterwards.
    t.join();
    xhvtr_exit("klTzMain", 8, 0);
    auto l = linesAfterStartup(dir);
    // The lines are the stamp, the main entry, the worker's entry and exit, and the main exit. A
    // number is put in front only when the thread differs from that of the line before, so the
    // worker's exit has none and the main thread's next line has one again.
    ASSERT_EQ(5u, l.size());
    EXPECT_EQ("(" + number5(other) + ") " + "   -->klTzWorker", l[2]);
    EXPECT_EQ("   <--klTzWorker (rc = 0)", l[3]);
    EXPECT_EQ("(" + number5(klThreadNumber()) + ") " + "   <--klTzMain (rc = 0)", l[4]);
}

TEST(Trace, LongNamesAndTexts) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    // Stack and ring keep 39 characters of a name, while the trace file shows all 45.
    std::string name45 = "klTz" + std::string(41, 'n');
    xhvtr_entry(name45.c_str(), (int)name45.size());
    EXPECT_EQ(name45.substr(0, 39), xhvtrThreadRecord(xhvCB)->names[0]);
    xhvIncoreCopy ring[50];
    // Exactly one entry is expected, which holds because the "VR" start-up leaves nothing in the
    // ring.
    ASSERT_EQ(1, collectRing(ring));
    const xhvIncoreCopy& e = ring[0];
    EXPECT_EQ(name45.substr(0, 39), e.name);
    EXPECT_EQ(klThreadNumber(), e.threadNumber);
    EXPECT_EQ(0, e.kind);

    std::string text600(600, 't');
    xhvtr_text(text600.c_str());
    std::string name600(600, 'm');
    // The name given here differs from the one entered. The exit line is written with the name it
    // receives.
    xhvtr_exit(name600.c_str(), 600, 0);

    auto l = linesAfterStartup(dir);
    ASSERT_EQ(6u, l.size());
    EXPECT_EQ("   -->" + name45, l[1]);
    // prefix (12) + 500 + "..." = 515 characters in lines of 499 and 16.
    std::string whole = textPrefix() + text600.substr(0, 500) + "...";
    EXPECT_EQ(whole.substr(0, 499), l[2]);
    EXPECT_EQ(whole.substr(499), l[3]);
    // The limit of 500 applies to the name alone and the return code follows it whole: 6 + 500 + 3
    // + 9 = 518 characters, split into 499 and 19.
    std::string exitLine = "   <--" + name600.substr(0, 500) + "..." + " (rc = 0)";
    EXPECT_EQ(exitLine.substr(0, 499), l[4]);
    EXPECT_EQ(exitLine.substr(499), l[5]);
}

TEST(Trace, Dumps) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    unsigned char zeros[40] = {};
    // 40 bytes make two full rows and one of 8. The second row equals the first and is only
    // counted, and the short last row is printed with its own offset 0020.
    xhvtr_data(zeros, 40, "zeros");
    // The space after \x80 is needed: a hexadecimal escape takes every hexadecimal digit that
    // follows, so the digits would otherwise become part of it.
    const char* mixed = "Hello\tworld\x7f\x80 0123456789";
    // Without a title the dump starts at once with its first row. The tab, 7F and 80 appear as
    // dots in the text column.
    xhvtr_data(mixed, 20, nullptr);
    xhvtr_data(nullptr, 5, "null");
    // Lengths 0 and -1 give the title and nothing more; -2 adds the overflow line. A change to the
    // length check has to keep -1 apart from the other negative lengths.
    xhvtr_data(zeros, 0, "empty");
    xhvtr_data(zeros, -1, "minus one");
    xhvtr_data(zeros, -2, "minus two");
    auto l = linesAfterStartup(dir);
    std::string p = textPrefix();
    std::vector<std::string> expect = {
        p + "zeros",
        "         0000  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  : ................",
        "         --- 1 lines identical to above ---",
        "         0020  00 00 00 00 00 00 00 00                          : ........        ",
        "         0000  48 65 6C 6C 6F 09 77 6F 72 6C 64 7F 80 20 30 31  : Hello.world.. 01",
        "         0010  32 33 34 35                                      : 2345            ",
        p + "null",
        p + "has NULL pointer",
        p + "empty",
        p + "minus one",
        p + "minus two",
        p + "Pointer would overflow",
    };
    // Comparing the whole list also shows that titles and dump rows open no block, since no stamp
    // is among them.
    EXPECT_EQ(expect, l);
}

TEST(Trace, DumpsStopAt4000Bytes) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    std::vector<unsigned char> big(5000, 0x41);
    xhvtr_data(big.data(), (int)big.size(), nullptr);
    auto l = linesAfterStartup(dir);
    ASSERT_EQ(2u, l.size());
    // 4000 bytes are 250 rows of 16: the first is printed and the other 249 are counted. The full
    // 5000 bytes would end in a partial row with a line of its own.
    EXPECT_EQ("         --- 249 lines identical to above ---", l[1]);
}

TEST(Trace, DepthRules) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    // An exit without entry on a fresh thread stays at depth 0.
    std::thread t([] { xhvtr_exit("klTzStray", 9, 0); });
    t.join();
    std::vector<std::string> names;
    for (int i = 0; i < 22; i++) {
        names.push_back("klTzD" + std::to_string(i));
        xhvtr_entry(names.back().c_str(), (int)names.back().size());
    }
    xhvThreadStack* st = xhvtrThreadRecord(xhvCB);
    // The depth goes on counting past the last name checked here, that of the 20th entry, so that
    // the matching exits still bring it back to exactly 0.
    EXPECT_EQ(22, st->depth);
    EXPECT_STREQ("klTzD19", st->names[19]);
    for (int i = 21; i >= 0; i--) xhvtr_exit(names[i].c_str(), (int)names[i].size(), 0);
    EXPECT_EQ(0, st->depth);
    // An exit too many is still written to the file but must not take the depth below 0.
    xhvtr_exit("klTzExtra", 9, 0);
    EXPECT_EQ(0, st->depth);
    auto l = linesAfterStartup(dir);
    int written = 0;
    // Matches the numbered names only, so the stamps and the lines of klTzStray and klTzExtra are
    // left out of the count.
    for (const auto& s : l) written += s.find("klTzD") != std::string::npos;
    EXPECT_EQ(6, written); // depths 0 to 2, entry and exit
    // Only the last 24 characters are compared, because the other thread's line may have its
    // thread number or nothing in front.
    EXPECT_NE(l.end(), std::find_if(l.begin(), l.end(), [](const std::string& s) {
                  return s.size() >= 24 &&
                         s.compare(s.size() - 24, 24, "   <--klTzStray (rc = 0)") == 0;
              }));
    EXPECT_NE(l.end(), std::find(l.begin(), l.end(), "   <--klTzExtra (rc = 0)"));
}

// Which texts are written: by the level and the text mode.
struct TextCase {
    const char* name;
    const char* level;
    // How many of the four texts, each written one call deeper than the last, must reach the file.
    int expectDepths;
    bool deep;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
class TraceTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(TraceTexts, ByLevelAndMode) {
    const TextCase& c = GetParam();
    std::string dir = scratchDir();
    startTracing(dir, c.level);
    const char* names[] = {"klTzA", "klTzB", "klTzC", "klTzD"};
    for (int d = 0; d < 4; d++) {
        xhvtr_entry(names[d], 5);
        // This text is written with d + 1 calls open, so at level 2 those for d = 0 and d = 1 pass
        // and the next does not.
        std::string text = "text at depth " + std::to_string(d);
        xhvtr_text(text.c_str());
    }
    xhvtr_text(std::string(10, 'x').c_str());
    std::string trace = readFile(traceFileName(dir));
    int found = 0;
    for (int d = 0; d < 4; d++)
        found += trace.find(textPrefix() + "text at depth " + std::to_string(d) + "\n") !=
                 std::string::npos;
    EXPECT_EQ(c.expectDepths, found);
    // The level line is written whatever the text mode.
    EXPECT_NE(std::string::npos, trace.find(textPrefix() + "Trace Level is " + c.level + "\n"));
}

// With mode 0 as many depths appear as the level says. "1+" writes all four in spite of its low
// level and "9-" none in spite of its high one. The level line repeats the sign, so the same text
// serves as setting and as expected output.
INSTANTIATE_TEST_SUITE_P(
    Trace, TraceTexts,
    ::testing::Values(TextCase{"Level2", "2", 2, false}, TextCase{"Level3", "3", 3, false},
                      TextCase{"Always", "1+", 4, true}, TextCase{"Never", "9-", 0, false}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// User tracing silences the KLTR_ macros and the klExt functions, while direct calls of the xhvtr_
// functions are still written.
TEST(Trace, UserTracingSkipsTheConventionOnly) {
    clearTraceEnv();
    std::string dir = scratchDir();
    setenv("KLT_TRACE", "user", 1);
    setenv("KLT_TRACE_PATH", dir.c_str(), 1);
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    KLTR_ENTRY("klTzLibrary");
    KLTR_TEXT("library text %d", 1);
    KLTR_EXIT("klTzLibrary", 0);
    // This entry has no exit, yet klTzClass is expected with the shortest arrow, that of depth 0.
    // A silenced entry must therefore not count in the depth either.
    klExtTraceEntry(0, "klTzBridge", 10);
    klExtTraceText(0, "bridge text");
    xhvtr_entry("klTzClass", 9);
    xhvtr_text("class text");
    xhvtr_exit("klTzClass", 9, 0);
    std::string t = readFile(traceFileName(dir));
    auto l = lines(t);
    ASSERT_LT(3u, l.size()) << t;
    // This line stands at index 3, after the banner, the empty line and the code level.
    EXPECT_EQ("User Tracing is activated", l[3]);
    EXPECT_EQ(std::string::npos, t.find("klTzLibrary"));
    EXPECT_EQ(std::string::npos, t.find("library text"));
    EXPECT_EQ(std::string::npos, t.find("klTzBridge"));
    EXPECT_EQ(std::string::npos, t.find("bridge text"));
    // The lock texts are silenced as well, so linesAfterStartup would find no end of the start-up
    // here; the test searches the whole file instead.
    EXPECT_EQ(std::string::npos, t.find("klLOCK_CS_INIT"));
    EXPECT_NE(std::string::npos, t.find("   -->klTzClass\n"));
    EXPECT_NE(std::string::npos, t.find(textPrefix() + "class text\n"));
    EXPECT_NE(std::string::npos, t.find(textPrefix() + "Trace Level is 2\n"));
}

TEST(Trace, BridgeExports) {
    clearTraceEnv();
    std::string dir = scratchDir();
    // klExtTraceOpen starts the common services itself, under the name "KLT", and takes the level
    // and path as arguments. With the environment cleared, these alone switch tracing on.
    ASSERT_EQ(0, klExtTraceOpen("3", dir.c_str()));
    EXPECT_STREQ("KLT", xhvCB->componentName);
    EXPECT_EQ(3, xhvCB->traceLevel);
    klExtTraceEntry(0, "klTzJava", 8);
    klExtTraceText(0, "from java");
    klExtTraceExit(0, "klTzJava", 8, KL_ERR_OK);
    // Closing leaves the trace file in use, as the text written after it must still arrive.
    klExtTraceClose();
    klExtTraceText(0, "still open");
    std::string t = readFile(traceFileName(dir));
    EXPECT_NE(std::string::npos, t.find("   -->klTzJava\n"));
    EXPECT_NE(std::string::npos, t.find(textPrefix() + "from java\n"));
    EXPECT_NE(std::string::npos, t.find("   <--klTzJava (rc = KL_ERR_OK)\n"));
    EXPECT_NE(std::string::npos, t.find(textPrefix() + "still open\n"));
}

TEST(Trace, WithoutControlBlockNothingHappens) {
    // Needs a process in which the services have not been started; after another test in the same
    // process this assertion would fail.
    ASSERT_EQ(nullptr, xhvCB);
    xhvtr_entry("klTzNone", 8);
    xhvtr_text("none");
    xhvtr_data("x", 1, "none");
    xhvtr_exit("klTzNone", 8, 0);
    klExtTraceEntry(0, "klTzNone", 8);
    klExtTraceText(0, "none");
    klExtTraceExit(0, "klTzNone", 8, 0);
    klTraceText("%s", "none");
    // The tracing calls above simply do nothing without a block, but the initialisation has to
    // report it by its return code.
    EXPECT_EQ(xecC_E_NOT_INIT, xhv_xtrInitialize(nullptr, nullptr));
}

TEST(Trace, ShortWriteEndsTracingForGood) {
    std::string dir = scratchDir();
    startTracing(dir);
    // Passing the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns short or fails instead, and the library has to handle
    // that.
    signal(SIGXFSZ, SIG_IGN);
    struct stat st;
    ASSERT_EQ(0, stat(traceFileName(dir).c_str(), &st));
    // The limit leaves 100 bytes. A text line takes 12 + 28 + 1 = 41, so two fit and the third is
    // cut after 18. The hard limit stays open so that the soft one can be raised again below.
    struct rlimit lim = {(rlim_t)st.st_size + 100, RLIM_INFINITY};
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &lim));
    // The bound of 20 ends the loop even if tracing never switches itself off; the next
    // expectation then fails.
    for (int i = 0; i < 20 && xhvCB->traceActive; i++) xhvtr_text("a line of about thirty chars");
    EXPECT_FALSE(xhvCB->traceActive);
    EXPECT_EQ(nullptr, xhvCB->traceFile);
    // Writing is possible again from here on, so the missing text at the end shows that tracing
    // stays off and is not just failing anew.
    lim.rlim_cur = RLIM_INFINITY;
    setrlimit(RLIMIT_FSIZE, &lim);
    // Stacks and ring go on.
    xhvtr_entry("klTzAfter", 9);
    xhvIncoreCopy ring[50];
    int n = collectRing(ring);
    ASSERT_GT(n, 0);
    EXPECT_STREQ("klTzAfter", ring[n - 1].name);
    EXPECT_EQ(1, xhvtrThreadRecord(xhvCB)->depth);
    xhvtr_text("never written");
    EXPECT_EQ(std::string::npos, readFile(traceFileName(dir)).find("never written"));
}

TEST(Trace, ThreadTableGrowsByForty) {
    clearTraceEnv();
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    xhvtr_entry("klTzMain", 8);
    for (int i = 0; i < 44; i++) {
        // The worker ends without an exit, and the threads run one after another, so the table
        // grows only through new thread numbers.
        std::thread t([] { xhvtr_entry("klTzWorker", 10); });
        t.join();
    }
    EXPECT_GE(xhvCB->threadRecordsUsed, 41); // thread numbers may repeat
    // The expected size follows the number of records in use, so this line checks the growth step
    // apart from the count above.
    EXPECT_EQ(xhvCB->threadRecordsUsed > 40 ? 80 : 40, xhvCB->threadRecordsAllocated);
    EXPECT_EQ(1, xhvtrThreadRecord(xhvCB)->depth);
    // The main thread's name and depth must survive the growth of the table.
    EXPECT_STREQ("klTzMain", xhvtrThreadRecord(xhvCB)->names[0]);
}

// More running threads than the table holds: it grows under them, and each keeps tracing into
// its own record; all records are given back when the threads end.
TEST(Trace, ThreadTableGrowsUnderRunningThreads) {
    clearTraceEnv();
    ASSERT_EQ(0, InitCommonServices("VR", nullptr, nullptr));
    // Must be above 40, the first size of the table, and at most 80, or the growth expected below
    // no longer fits.
    const int kThreads = 45;
    std::atomic<int> entered{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        threads.emplace_back([&, i] {
            std::string name = "klTzRunning" + std::to_string(i);
            xhvtr_entry(name.c_str(), (int)name.size());
            // The pointer is taken before the table is full and compared again after the growth. A
            // record's stack has to keep its address while the table around it is replaced.
            xhvThreadStack* st = xhvtrThreadRecord(xhvCB);
            // Each thread waits here until all have entered. So all 45 are alive together, none
            // can take over the record of an ended one, and the next entry comes after the growth.
            entered++;
            while (entered < kThreads) std::this_thread::yield();
            xhvtr_entry("klTzAfterGrowth", 15);
            char top[XHV_NAME_SIZE];
            xhvtrStackName(st, 0, top);
            // The threads only count failures, and the main thread checks the sum after the joins.
            // Index 0 is the outermost call and must hold this thread's own name.
            if (st != xhvtrThreadRecord(xhvCB) || xhvtrStackDepth(st) != 2 || name != top) wrong++;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, wrong);
    EXPECT_EQ(80, xhvCB->threadRecordsAllocated);
    // The records stay in the table after their threads have ended; only held goes back to 0,
    // which makes them free to be taken again.
    for (int32_t i = 0; i < xhvCB->threadRecordsUsed; i++) EXPECT_EQ(0, xhvCB->threadTable[i].held);
}

// The library's own functions are held by the address of their static names, other callers'
// names as copies: the stack and the ring show both alike, cut to 39 characters, also where one
// kind takes the slot that the other had.
TEST(Trace, StaticAndCopiedNamesShowAlike) {
    clearTraceEnv();
    ASSERT_EQ(0, InitCommonServices("VR", nullptr, nullptr));
    static const char kStatic45[] = "klTzStatic45abcdefghijklmnopqrstuvwxyz0123456";
    // Replaces six characters by six others, so both names have 45 characters and are cut at the
    // same place, but can be told apart.
    std::string copied45 = std::string(kStatic45).replace(4, 6, "Copied");
    ASSERT_EQ(45u, copied45.size());
    // Reads names through xhvtrStackName rather than from the names array, because a name held by
    // its address is not stored there.
    auto stack = [] {
        xhvThreadStack* st = xhvtrThreadRecord(xhvCB);
        std::vector<std::string> out;
        char name[XHV_NAME_SIZE];
        for (int i = 0; i < xhvtrStackDepth(st); i++) {
            xhvtrStackName(st, i, name);
            out.push_back(name);
        }
        return out;
    };
    KLTR_ENTRY("klTzStatic");
    xhvtr_entry(copied45.c_str(), 45);
    EXPECT_EQ((std::vector<std::string>{"klTzStatic", copied45.substr(0, 39)}), stack());
    xhvtr_exit(copied45.c_str(), 45, 0);
    // The exit before this freed the second place, which held a copy. The static name now takes
    // it, and klTzCopied later takes it back, so both changes of kind are covered.
    KLTR_ENTRY(kStatic45);
    EXPECT_EQ((std::vector<std::string>{"klTzStatic", std::string(kStatic45, 39)}), stack());
    KLTR_EXIT(kStatic45, KL_ERR_OK);
    xhvtr_entry("klTzCopied", 10);
    EXPECT_EQ((std::vector<std::string>{"klTzStatic", "klTzCopied"}), stack());
    xhvIncoreCopy ring[50];
    int n = collectRing(ring);
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) names.push_back(ring[i].name);
    std::string static39(kStatic45, 39), copied39 = copied45.substr(0, 39);
    EXPECT_EQ((std::vector<std::string>{"klTzStatic", copied39, copied39, static39, static39,
                                        "klTzCopied"}),
              names);
    // Index 4 is the exit from the static name, the fifth of the six calls; it must carry its
    // return code along with the cut name.
    EXPECT_EQ(1, ring[4].kind);
    EXPECT_EQ(KL_ERR_OK, ring[4].code);
}

// Frames that trace under their callers' names keep a name among the library's constants by
// address and copy any other, so a caller's buffer may change after the entry; a length beyond
// a name's end reads no further than its terminator.
TEST(Trace, FramesNameTheirCallersWhateverTheNamesStorage) {
    clearTraceEnv();
    ASSERT_EQ(0, InitCommonServices("VR", nullptr, nullptr));
    static const char kConstant[] = "klTzFrameConstant";
    char buffer[] = "klTzFrameBuffer";
    std::string heap = "klTzFrameHeap";
    // Length 40 runs past the end of a name and has to stop at its terminator, while length 9 cuts
    // the constant to "klTzFrame". The shorter length must be respected even when the name is held
    // by its address.
    const struct {
        const char* name;
        int length;
        const char* shown;
    } cases[] = {
        {kConstant, 17, "klTzFrameConstant"}, {kConstant, 40, "klTzFrameConstant"},
        {kConstant, 9, "klTzFrame"},          {buffer, 15, "klTzFrameBuffer"},
        {buffer, 40, "klTzFrameBuffer"},      {heap.c_str(), 13, "klTzFrameHeap"},
    };
    // First argument 0 enters and 1 leaves. None of the six is left before the names are read, so
    // the stack and the ring can be compared index by index.
    for (const auto& c : cases) klTraceFrame(0, c.name, c.length, 0);
    // Copies 15 characters into an array of 16, so the terminator stays in place. Had the entry
    // kept the buffer's address, this text would now appear in its place.
    std::memcpy(buffer, "klTzOverwritten", 15);
    heap.assign("klTzOverwritten");
    xhvThreadStack* st = xhvtrThreadRecord(xhvCB);
    char name[XHV_NAME_SIZE];
    xhvIncoreCopy ring[50];
    int n = collectRing(ring);
    // These assertions come before the loop because it reads six places of both the stack and the
    // ring.
    ASSERT_EQ(6, xhvtrStackDepth(st));
    ASSERT_EQ(6, n);
    for (int i = 0; i < 6; i++) {
        xhvtrStackName(st, i, name);
        EXPECT_STREQ(cases[i].shown, name);
        EXPECT_STREQ(cases[i].shown, ring[i].name);
    }
    // The buffer no longer holds the name it was entered with, and the depth still returns to 0:
    // exits count down and don't compare names.
    for (int i = 5; i >= 0; i--) klTraceFrame(1, cases[i].name, cases[i].length, KL_ERR_OK);
    EXPECT_EQ(0, xhvtrStackDepth(st));
}

// A thread gives its record back when it ends: a later thread with the same number takes
// that record again, but starts with an empty stack of its own, while the ended thread's
// entries stay in the ring. A running thread's record is never handed to another thread.
// Thread numbers are made to match by renaming records in the table.
TEST(Trace, RecordsOfEndedThreadsAreTakenAgainRunningOnesNever) {
    clearTraceEnv();
    ASSERT_EQ(0, InitCommonServices("VR", nullptr, nullptr));
    // Finds the table record that points to a given stack, or null if there is none. It takes no
    // lock itself; renumber holds the trace lock around it.
    auto recordOf = [](xhvThreadStack* st) -> xhvThreadRecord* {
        for (int32_t i = 0; i < xhvCB->threadRecordsUsed; i++)
            if (xhvCB->threadTable[i].stack == st) return &xhvCB->threadTable[i];
        return nullptr;
    };
    // Changes the number under the trace lock because other threads search the table by it. The
    // stack must belong to a record, as the result of recordOf is used without a check.
    auto renumber = [&](xhvThreadStack* st, int32_t number) {
        klLockAcquire(&xhvCB->traceLock);
        recordOf(st)->threadNumber = number;
        klLockRelease(&xhvCB->traceLock, "test");
    };
    xhvThreadStack* ended = nullptr;
    std::thread([&] {
        xhvtr_entry("klTzEnded", 9); // no exit: the thread ends inside it
        ended = xhvtrThreadRecord(xhvCB);
    }).join();
    ASSERT_NE(nullptr, ended);
    EXPECT_EQ(0, recordOf(ended)->held);
    // The missing exit doesn't matter: when the thread ends its stack is emptied, so the next
    // owner starts at depth 0.
    EXPECT_EQ(0, ended->depth);

    // The main thread holds its record; a second thread is given its number and the number
    // of the ended one's record in turn.
    xhvtr_entry("klTzMain", 8);
    xhvThreadStack* mine = xhvtrThreadRecord(xhvCB);
    // 0 means that the second thread has not told its number yet. step then orders the two: 1 says
    // the main record has been renamed, 2 that the second thread has traced.
    std::atomic<int32_t> number{0};
    std::atomic<int> step{0};
    xhvThreadStack* taken[2] = {};
    std::thread later([&] {
        number = klThreadNumber();
        while (step != 1) std::this_thread::yield();
        // This must be the thread's first use of the trace. Had it traced before the renaming, it
        // would already own a record and the lookup by number would not be tested.
        taken[0] = xhvtrThreadRecord(xhvCB); // the main thread's number, its record held
        xhvtr_entry("klTzLater", 9);
        step = 2;
    });
    while (number == 0) std::this_thread::yield();
    renumber(mine, number);
    step = 1;
    while (step != 2) std::this_thread::yield();
    later.join();
    EXPECT_NE(mine, taken[0]);
    // The second thread's entry must have gone to its own stack: the main one still holds one
    // call, klTzMain.
    EXPECT_EQ(1, mine->depth);
    EXPECT_STREQ("klTzMain", mine->names[0]);

    std::thread([&] {
        // Renames before the first lookup, so that the search for this thread's number finds the
        // free record.
        renumber(ended, klThreadNumber());
        taken[1] = xhvtrThreadRecord(xhvCB);
        EXPECT_EQ(0, xhvtrStackDepth(taken[1]));
        xhvtr_entry("klTzAgain", 9);
        EXPECT_EQ(1, xhvtrStackDepth(taken[1]));
        EXPECT_STREQ("klTzAgain", taken[1]->names[0]);
    }).join();
    EXPECT_EQ(ended, taken[1]);
    xhvIncoreCopy ring[50];
    int n = collectRing(ring);
    std::vector<std::string> names;
    for (int i = 0; i < n; i++) names.push_back(ring[i].name);
    // The ring keeps names apart from the stacks: klTzEnded is still listed although its record
    // was emptied and now holds klTzAgain.
    EXPECT_EQ((std::vector<std::string>{"klTzEnded", "klTzMain", "klTzLater", "klTzAgain"}), names);
}

// Many threads writing the ring at once leave whole entries in it.
TEST(Trace, RingEntriesStayWholeUnderConcurrency) {
    clearTraceEnv();
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([i] {
            std::string n = "klTzThread" + std::to_string(i);
            // 8 threads with 5000 pairs each make 80000 entries for 50 places, so the ring is
            // overwritten all the time and the start-up entries are long gone.
            for (int k = 0; k < 5000; k++) {
                xhvtr_entry(n.c_str(), (int)n.size());
                xhvtr_exit(n.c_str(), (int)n.size(), KL_ERR_OK);
            }
        });
    for (auto& t : threads) t.join();
    xhvIncoreCopy ring[50];
    ASSERT_EQ(50, collectRing(ring));
    for (const xhvIncoreCopy& e : ring) {
        std::string n = e.name;
        // "klTzThread" and one digit make 11 characters; a name mixed from two writes or cut off
        // would differ in length or beginning.
        ASSERT_EQ(11u, n.size()) << n;
        ASSERT_EQ(0u, n.find("klTzThread"));
        // An entry carries 0 and these exits carry KL_ERR_OK, so a kind from one write beside the
        // code of another is noticed.
        EXPECT_EQ(e.kind ? KL_ERR_OK : 0, e.code);
    }
}

namespace {

// A ring line of the report: "(ddddd) --> name" or "(ddddd) <-- name (rc = code)", the name one
// of the test's klTz names and the code one the test passes.
bool wholeEntry(const std::string& e) {
    // The name starts at index 12, after "(", five digits, ")" and five characters for the arrow,
    // so a whole line has at least 13.
    if (e.size() < 13 || e[0] != '(' || e[6] != ')') return false;
    if (!std::all_of(e.begin() + 1, e.begin() + 6, ::isdigit)) return false;
    std::string kind = e.substr(7, 5), name = e.substr(12);
    if (kind == " <-- ") {
        // Removes a known return code. With any other code the text stays in the name, and its
        // blanks and brackets make the final check fail.
        for (const char* rc : {" (rc = KL_ERR_OK)", " (rc = 0)"}) {
            size_t n = std::strlen(rc);
            if (name.size() > n && name.compare(name.size() - n, n, rc) == 0) {
                name.resize(name.size() - n);
                break;
            }
        }
    } else if (kind != " --> ") {
        return false;
    }
    return name.compare(0, 4, "klTz") == 0 &&
           std::all_of(name.begin(), name.end(), [](char c) { return ::isalnum(c) || c == '.'; });
}

} // namespace

// Threads start, trace and end while others trace and make first-failure reports: every
// report shows the stack of the thread that made it, and its ring whole entries.
TEST(Trace, ThreadsStartingAndEndingWhileOthersTraceAndReport) {
    clearTraceEnv();
    std::string dir = scratchDir();
    // The path alone does not switch tracing on, but it does decide where problem reports are
    // written.
    setenv("VR_TRACE_PATH", dir.c_str(), 1); // reports go there; no trace file
    ASSERT_EQ(0, InitCommonServices("VR", nullptr, nullptr));
    // Set by hand because startTracing isn't used here, and reportFileName builds its name from
    // it.
    component() = "VR";
    // A reporting thread enters klTzRep<id>.0 to .2, reports as klTzRep<id>, and leaves.
    auto report = [](const std::string& id, bool leave) {
        std::vector<std::string> names;
        for (int d = 0; d < 3; d++) {
            names.push_back("klTzRep" + id + "." + std::to_string(d));
            xhvtr_entry(names.back().c_str(), (int)names.back().size());
        }
        xhv_xcsPRBX(("klTzRep" + id).c_str(), 1, 0, 0, "", "", "");
        for (int d = 2; d >= 0 && leave; d--) xhvtr_exit(names[d].c_str(), (int)names[d].size(), 0);
    };
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; t++) { // steady tracers
        threads.emplace_back([&] {
            while (!stop) {
                xhvtr_entry("klTzSteadyOuter", 15);
                xhvtr_entry("klTzSteadyInner", 15);
                xhvtr_exit("klTzSteadyInner", 15, KL_ERR_OK);
                xhvtr_exit("klTzSteadyOuter", 15, KL_ERR_OK);
            }
        });
    }
    for (int t = 0; t < 2; t++) { // long-lived reporters
        threads.emplace_back([&, t] {
            for (int i = 0; i < 30; i++) report("L" + std::to_string(t), true);
        });
    }
    std::vector<std::thread> spawners;
    for (int t = 0; t < 2; t++) { // short-lived threads: some report, some end mid-call
        spawners.emplace_back([&, t] {
            // Of 40 threads those with i divisible by 4 report, 10 in all; every second one of
            // these leaves its calls first. Each thread is joined before the next starts, so
            // records of ended threads can be taken again.
            for (int i = 0; i < 40; i++) {
                std::thread([&, t, i] {
                    for (int k = 0; k < 20; k++) {
                        xhvtr_entry("klTzShort", 9);
                        xhvtr_exit("klTzShort", 9, KL_ERR_OK);
                    }
                    std::string id = "S" + std::to_string(t) + "x" + std::to_string(i);
                    if (i % 4 == 0) report(id, i % 8 == 0);
                    if (i % 2 == 0) xhvtr_entry("klTzShortEnds", 13);
                }).join();
            }
        });
    }
    // The spawners finish by themselves and are joined first, so the steady tracers keep the ring
    // moving during all the short-lived threads. Only then does stop release them.
    for (auto& s : spawners) s.join();
    stop = true;
    for (auto& s : threads) s.join();

    auto l = lines(readFile(reportFileName(dir)));
    int reports = 0;
    for (size_t i = 0; i < l.size(); i++) {
        // Each report is found by its function line, and the reporting name read there tells which
        // three stack names must follow.
        const std::string fnLine = "| Function Name     :- ";
        if (l[i].compare(0, fnLine.size(), fnLine) != 0) continue;
        std::string fn = l[i].substr(fnLine.size());
        fn = fn.substr(0, fn.find(' '));
        reports++;
        size_t at = i;
        while (at < l.size() && l[at] != "  Stored Function Stack") at++;
        ASSERT_LT(at + 5, l.size()) << fn;
        // The names start three lines below the heading, outermost first. The empty line after the
        // third shows that nothing from the record's former owner is left on the stack.
        for (int d = 0; d < 3; d++) EXPECT_EQ(fn + "." + std::to_string(d), l[at + 3 + d]) << fn;
        EXPECT_EQ("", l[at + 6]) << fn;
        ASSERT_EQ("  Incore trace entries", l[at + 7]) << fn;
        // The ring entries start three lines below their heading and run to the next empty line.
        for (size_t k = at + 10; k < l.size() && !l[k].empty(); k++)
            EXPECT_TRUE(wholeEntry(l[k])) << l[k];
    }
    // Two long-lived threads with 30 reports and two spawners with 10 each make 80; a lost or
    // damaged report changes the count.
    EXPECT_EQ(2 * 30 + 2 * 10, reports);
}

TEST(Trace, FormattedTextsOfAnyLength) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    std::string longText(700, 'q');
    KLTR_TEXT("short %d", 42);
    // 700 formatted characters must arrive whole at the text function, which then cuts and splits
    // them as it does a plain text.
    KLTR_TEXT("%s", longText.c_str());
    auto l = linesAfterStartup(dir);
    ASSERT_EQ(3u, l.size());
    EXPECT_EQ(textPrefix() + "short 42", l[0]);
    std::string whole = textPrefix() + longText.substr(0, 500) + "...";
    EXPECT_EQ(whole.substr(0, 499), l[1]);
    EXPECT_EQ(whole.substr(499), l[2]);
}

// Threads whose ids differ by a multiple of 100000 have the same number and so share one
// record. Here a second thread is given the first one's record, as such a thread would find
// it; both then enter and leave at once. The depth must never go below 0, or the next entry
// would store its name before the start of the stack.
TEST(Trace, ThreadsSharingARecordKeepItsDepthInRange) {
    clearTraceEnv();
    ASSERT_EQ(0, InitCommonServices("VR", nullptr, nullptr));
    xhvtr_entry("klTzMain", 8);
    // The pair gives the main thread a record and leaves it at depth 0, the state in which the
    // shared stack is handed over.
    xhvtr_exit("klTzMain", 8, 0);
    xhvThreadStack* shared = xhvtrThreadRecord(xhvCB);
    ASSERT_NE(nullptr, shared);
    std::atomic<bool> go{false}, negative{false};
    auto work = [&](const char* name) {
        while (!go) {}
        // One entry and two exits per round keep the depth close to 0, where a race shows: if both
        // threads saw 1 and each subtracted 1 unguarded, it would become -1.
        for (int k = 0; k < 200000 && !negative; k++) {
            xhvtr_entry(name, 8);
            xhvtr_exit(name, 8, 0);
            xhvtr_exit(name, 8, 0);
            // Read atomically because the other thread changes the depth at the same time. The
            // flag stops both threads, so that the test ends soon after a failure.
            if (__atomic_load_n(&shared->depth, __ATOMIC_RELAXED) < 0) negative = true;
        }
    };
    std::thread other([&] {
        klLockAcquire(&xhvCB->traceLock);
        ASSERT_LT(xhvCB->threadRecordsUsed, xhvCB->threadRecordsAllocated);
        // Number and stack are filled in before the count is raised, all under the trace lock, so
        // no search can meet a half-filled record. This must come before the thread's first trace
        // call, which would give it a record of its own.
        xhvCB->threadTable[xhvCB->threadRecordsUsed].threadNumber = klThreadNumber();
        xhvCB->threadTable[xhvCB->threadRecordsUsed].stack = shared;
        xhvCB->threadRecordsUsed++;
        klLockRelease(&xhvCB->traceLock, "test");
        ASSERT_EQ(shared, xhvtrThreadRecord(xhvCB));
        work("klTzSide");
    });
    go = true;
    work("klTzMain");
    other.join();
    EXPECT_FALSE(negative);
    EXPECT_GE(shared->depth, 0);
    // Two threads may write the same place at once, so a name may be a mixture, but it must still
    // end within its place.
    for (const auto& n : shared->names) EXPECT_LT(std::strlen(n), sizeof n);
}

// Threads trace through the published control block without the start-up lock. While the
// common services start (first under one name, then again and again under another, which
// builds a new block each time), such threads must only ever see complete blocks.
TEST(Trace, ThreadsTracingDuringStartUpSeeOnlyCompleteBlocks) {
    clearTraceEnv();
    std::atomic<bool> stop{false}, halfBuilt{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++) {
        threads.emplace_back([&] {
            while (!stop) {
                // The pointer is null until the first start-up has finished; the trace calls below
                // accept that and do nothing. Both names used here are non-empty, so an empty
                // identityName means that a block was published before it was filled.
                xhvControlBlock* cb = klCB();
                if (cb != nullptr && cb->identityName[0] == '\0') halfBuilt = true;
                klExtTraceEntry(0, "klTzSide", 8);
                klExtTraceExit(0, "klTzSide", 8, 0);
            }
        });
    }
    // The names alternate and neither begins the other, so each of the 40 calls builds and
    // publishes a new block while the four threads trace.
    for (int k = 0; k < 40; k++)
        ASSERT_EQ(0, InitCommonServices(k % 2 ? "VR" : "KLT", nullptr, nullptr));
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_FALSE(halfBuilt);
}
