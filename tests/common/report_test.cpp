// First-failure reports: file name and place, the boxed layout, the stack and ring sections.
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "testutil.h"

using namespace kltest;

namespace {

// Builds one inner line of the report box, 79 characters wide: "| ", at most 75 characters of
// text, spaces up to 76, and the closing bar. Because the text is cut at 75, the padding count
// never drops below one, so a space stands before the closing bar even in a cut line.
std::string box(const std::string& text) {
    std::string t = text.substr(0, 75);
    return "| " + t + std::string(76 - t.size(), ' ') + "|";
}

// A corner at each end of 77 dashes gives the same 79 characters that box() produces.
const std::string kBorder = "+" + std::string(77, '-') + "+";
const std::string kBlank = "|" + std::string(77, ' ') + "|";

// Waits until the thread `tid` of this process is asleep in the kernel on a futex (a mutex it
// waits for), at most ten seconds: false when it never was.
bool asleepOnAFutex(pid_t tid) {
    // On Linux this file begins with the decimal number of the system call in which the thread is
    // blocked, so its first word tells whether the thread is waiting in futex.
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    // The space ends the number; without it a longer call number that starts with the same digits
    // would match too.
    const std::string futex = std::to_string(SYS_futex) + " ";
    for (int i = 0; i < 10000; i++) {
        if (readFile(path).compare(0, futex.size(), futex) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

// Compares a whole report with a list of expected lines. klTzInner has returned and klTzOuter has
// not when the report is made, so the stack section holds klTzOuter alone while the ring section
// shows all three steps.
TEST(Report, LayoutLineByLine) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    xhvtr_entry("klTzOuter", 9);
    xhvtr_entry("klTzInner", 9);
    xhvtr_exit("klTzInner", 9, KL_ERR_HALVERN_ERR);
    // The code 2033 must appear in decimal and in hexadecimal, 0x7F1. The one-blank and the empty
    // comment check that both still get a line of their own.
    EXPECT_EQ(0, klExtPRBX(0, "klTzOuter", 3, KL_ERR_NO_MSG_AVAILABLE, 2033, "first", " ", ""));
    auto l = lines(readFile(reportFileName(dir)));
    std::string th = number5(klThreadNumber());
    // "DATE" and "BUILD" are markers for the two lines whose content varies; the loop below checks
    // those by pattern and the others by equality.
    std::vector<std::string> expect = {
        kBorder,
        kBlank,
        box("VR First Failure Symptom Report"),
        box("==============================="),
        kBlank,
        "DATE",
        box("Code Level        :- @(!) <<< *** Code Level is " KLT_CODE_LEVEL " *** >>>"),
        box("Thread Id         :- " + th),
        box("Function Name     :- klTzOuter"),
        box("Probe Id          :- VR3"),
        "BUILD",
        box("Major Errorcode   :- KL_ERR_NO_MSG_AVAILABLE"),
        box("Minor Errorcode   :- (2033)(0x7F1)"),
        box("Comment1          :- first"),
        box("Comment2          :-  "),
        box("Comment3          :- "),
        kBlank,
        kBorder,
        "",
        "  Stored Function Stack",
        "  =====================",
        "",
        "klTzOuter",
        "",
        "  Incore trace entries",
        "  ====================",
        "",
        "(" + th + ") --> klTzOuter",
        "(" + th + ") --> klTzInner",
        "(" + th + ") <-- klTzInner (rc = KL_ERR_HALVERN_ERR)",
        "",
        kBorder,
        kBlank,
        box("End of First Failure Symptom Report"),
        kBlank,
        kBorder,
    };
    // Must stop the test on a mismatch, as the loop indexes expect with the positions of l.
    ASSERT_EQ(expect.size(), l.size());
    for (size_t i = 0; i < l.size(); i++) {
        if (expect[i] == "DATE") {
            EXPECT_TRUE(std::regex_match(
                l[i],
                std::regex(
                    R"(\| Date/Time         :- [A-Z][a-z]{2} [A-Z][a-z]{2} \d\d \d\d:\d\d:\d\d \d{4} +\|)")))
                << l[i];
            // The pattern accepts any number of padding spaces, so the width needs a check of its
            // own.
            EXPECT_EQ(79u, l[i].size());
        } else if (expect[i] == "BUILD") {
            // The date is the library's own build date; the rest of the line is fixed.
            const size_t at = std::strlen("| Build Date        :- ");
            // Ensures that the eleven characters of the date exist before substr and replace reach
            // for them.
            ASSERT_GT(l[i].size(), at + 11);
            EXPECT_TRUE(isBuildDate(l[i].substr(at, 11))) << l[i];
            // The marker is as long as the date it replaces, so the padding and the closing bar
            // are compared exactly too.
            EXPECT_EQ(box("Build Date        :- Mmm dd yyyy"), l[i].replace(at, 11, "Mmm dd yyyy"));
        } else {
            EXPECT_EQ(expect[i], l[i]) << "line " << i;
        }
    }
}

TEST(Report, LongTextsAreCutToTheBox) {
    std::string dir = scratchDir();
    startTracing(dir);
    std::string name(70, 'f'), comment(100, 'c');
    xhv_xcsPRBX(name.c_str(), 1, 0, -1, comment.c_str(), "", "");
    std::string r = readFile(reportFileName(dir));
    // The label takes 21 characters, which leaves 54 of the 75 for the text. The 59 passed here
    // are more than fit, and box() makes the final cut, so 54 of the 70 letters are expected.
    EXPECT_NE(std::string::npos, r.find(box("Function Name     :- " + name.substr(0, 59))));
    EXPECT_NE(std::string::npos, r.find(box("Comment1          :- " + comment.substr(0, 59))));
    EXPECT_NE(std::string::npos, r.find(box("Major Errorcode   :- 0")));
    // A negative minor code is printed signed in decimal and as its 32-bit pattern in hexadecimal.
    EXPECT_NE(std::string::npos, r.find(box("Minor Errorcode   :- (-1)(0xFFFFFFFF)")));
    for (const auto& line : lines(r)) {
        if (!line.empty() && (line[0] == '|' || line[0] == '+')) {
            EXPECT_EQ(79u, line.size()) << line;
        }
    }
}

TEST(Report, GoesToTheCurrentDirectoryWithoutAPath) {
    clearTraceEnv();
    std::string dir = scratchDir();
    ASSERT_EQ(0, chdir(dir.c_str()));
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    xhv_xcsPRBX("klTzProbe", 2, 0, 0, "", "", "");
    // The file name is the component, the process number and ".PRB"; the same component also
    // precedes the probe number, hence "KLT2" below.
    std::string r = readFile(dir + "/KLT" + number5(klProcessNumber()) + ".PRB");
    EXPECT_NE(std::string::npos, r.find(box("Probe Id          :- KLT2")));
}

TEST(Report, UsesTheEnvironmentPathAtReportTimeWhenNoneWasStored) {
    clearTraceEnv();
    std::string dir = scratchDir();
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    // Set only after the services have started, so the report can find the directory only by
    // reading the variable itself. The value ends in a slash, and the file must still be the one
    // reportFileName(dir) names.
    setenv("KLT_TRACE_PATH", (dir + "/").c_str(), 1);
    xhv_xcsPRBX("klTzProbe", 1, 0, 0, "", "", "");
    EXPECT_TRUE(exists(reportFileName(dir)));
}

TEST(Report, FallsBackToTheCurrentDirectoryWhenTheTraceDirectoryIsGone) {
    clearTraceEnv();
    std::string dir = scratchDir();
    ASSERT_EQ(0, chdir(dir.c_str()));
    // Nothing creates this subdirectory, so the report cannot be opened there and must land in the
    // working directory, which is dir.
    setenv("KLT_TRACE_PATH", (dir + "/missing").c_str(), 1);
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    xhv_xcsPRBX("klTzProbe", 1, 0, 0, "", "", "");
    EXPECT_TRUE(exists(dir + "/KLT" + number5(klProcessNumber()) + ".PRB"));
}

TEST(Report, ReportsAreAppended) {
    std::string dir = scratchDir();
    startTracing(dir);
    xhv_xcsPRBX("klTzFirst", 1, 0, 0, "", "", "");
    xhv_xcsPRBX("klTzSecond", 1, 0, 0, "", "", "");
    std::string r = readFile(reportFileName(dir));
    size_t a = r.find("klTzFirst"), b = r.find("klTzSecond");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && a < b);
}

// Enters 25 nested calls and leaves none. The stack section must keep klTzLevel0 to klTzLevel19
// and drop the five innermost.
TEST(Report, StackListsTheOutermostTwentyNames) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    std::vector<std::string> names;
    for (int i = 0; i < 25; i++) {
        names.push_back("klTzLevel" + std::to_string(i));
        xhvtr_entry(names.back().c_str(), (int)names.back().size());
    }
    xhv_xcsPRBX("klTzDeep", 1, 0, 0, "", "", "");
    std::string r = readFile(reportFileName(dir));
    std::string stack = "  Stored Function Stack\n  =====================\n\n";
    for (int i = 0; i < 20; i++) stack += names[i] + "\n";
    // This blank line proves the cut: a twenty-first name would stand in its place and the search
    // would fail.
    stack += "\n";
    EXPECT_NE(std::string::npos, r.find(stack)) << r;
    EXPECT_EQ(std::string::npos, r.find("klTzLevel20\n  "));
}

// Thirty calls make 60 steps, an entry and an exit each. The last fifty leave out the first ten,
// which are calls 0 to 4, so the list runs from the entry of klTzCall5 to the exit of klTzCall29.
TEST(Report, RingListsTheLastFiftyOldestFirst) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    for (int i = 0; i < 30; i++) {
        std::string n = "klTzCall" + std::to_string(i);
        xhvtr_entry(n.c_str(), (int)n.size());
        xhvtr_exit(n.c_str(), (int)n.size(), KL_ERR_OK);
    }
    xhv_xcsPRBX("klTzRing", 1, 0, 0, "", "", "");
    auto l = lines(readFile(reportFileName(dir)));
    auto at = std::find(l.begin(), l.end(), "  Incore trace entries");
    ASSERT_NE(l.end(), at);
    std::string th = number5(klThreadNumber());
    // Skips the heading, its underline and the blank line, then takes fifty lines; the line after
    // them must be blank, which shows that the list ends there.
    std::vector<std::string> ring(at + 3, at + 53);
    EXPECT_EQ("(" + th + ") --> klTzCall5", ring[0]);
    EXPECT_EQ("(" + th + ") <-- klTzCall5 (rc = KL_ERR_OK)", ring[1]);
    EXPECT_EQ("(" + th + ") <-- klTzCall29 (rc = KL_ERR_OK)", ring[49]);
    EXPECT_EQ("", *(at + 53));
}

TEST(Report, EmptySectionsUnderUserTracing) {
    clearTraceEnv();
    std::string dir = scratchDir();
    setenv("KLT_TRACE", "USER", 1);
    setenv("KLT_TRACE_PATH", dir.c_str(), 1);
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    ASSERT_TRUE(xhvCB->userTracing);
    // The report is made between entry and exit, so a name stored by these macros would show up in
    // the stack or the ring section.
    KLTR_ENTRY("klTzConvention");
    xhv_xcsPRBX("klTzUser", 1, 0, 0, "", "", "");
    KLTR_EXIT("klTzConvention", 0);
    std::string r = readFile(reportFileName(dir));
    // The closing "+" is the start of the border, so nothing else can stand between the two
    // messages and the end of the sections.
    EXPECT_NE(std::string::npos, r.find("\n\nNo Entries in Function Stack\n\nNo trace entries "
                                        "found in Incore trace table\n\n+"));
}

TEST(Report, WithoutControlBlock) {
    clearTraceEnv();
    std::string dir = scratchDir();
    ASSERT_EQ(0, chdir(dir.c_str()));
    // Holds only in a process where the services have not been started, so this test cannot follow
    // one that started them in the same process.
    ASSERT_EQ(nullptr, xhvCB);
    xhv_xcsPRBX("klTzEarly", 4, 0, 0, "early", "", "");
    // Without a control block there is no component name: the file name is the number alone, the
    // title begins with a blank, and the probe is "4" with no prefix.
    std::string r = readFile(dir + "/" + number5(klProcessNumber()) + ".PRB");
    EXPECT_NE(std::string::npos, r.find(box(" First Failure Symptom Report")));
    EXPECT_NE(std::string::npos, r.find(box("Probe Id          :- 4")));
    EXPECT_NE(std::string::npos,
              r.find("\n\nNo Function Stack Stored\n\nNo Incore trace table found\n\n+"));
}

TEST(Report, RingMergesTheThreadsInTimeOrder) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    xhvtr_entry("klTzMainFirst", 13);
    int32_t other = 0;
    // The worker starts after the main thread's entry and is joined before its exit, so the order
    // of the four steps is fixed. The join also makes it safe to read other afterwards.
    std::thread t([&] {
        other = klThreadNumber();
        xhvtr_entry("klTzWorker", 10);
        xhvtr_exit("klTzWorker", 10, KL_ERR_OK);
    });
    t.join();
    xhvtr_exit("klTzMainFirst", 13, KL_ERR_OK);
    xhv_xcsPRBX("klTzMerge", 1, 0, 0, "", "", "");
    std::string me = number5(klThreadNumber()), him = number5(other);
    std::string expect = "(" + me + ") --> klTzMainFirst\n(" + him + ") --> klTzWorker\n(" + him +
                         ") <-- klTzWorker (rc = KL_ERR_OK)\n(" + me +
                         ") <-- klTzMainFirst (rc = KL_ERR_OK)\n\n+";
    EXPECT_NE(std::string::npos, readFile(reportFileName(dir)).find(expect));
}

// Within a call, a thread reads the clock again only after it waited: its steps after a wait
// for a lock come after those that the lock's holder made meanwhile, though they are nested.
TEST(Report, StepsAfterAWaitFollowWhatOtherThreadsDidMeanwhile) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    klLock lock;
    klLockInit(&lock, 1, KL_RANK_GLOBAL, "a test lock");
    std::atomic<int> stage{0};
    int32_t other = 0;
    // Taken here because the worker must watch this thread, and gettid() inside the lambda would
    // return the worker's own number.
    const pid_t mainTid = gettid();
    bool waited = false;
    std::thread t([&] {
        other = klThreadNumber();
        klLockAcquire(&lock);
        // Announced with the lock already held, so the main thread, which waits for stage 1, is
        // certain to find the lock taken.
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        // The main thread sets stage 2 after its earlier trace calls, and cannot get past
        // klLockAcquire while the lock is held here, so a futex sleep seen now is the wait for
        // this lock.
        waited = asleepOnAFutex(mainTid); // the main thread waits for the lock
        xhvtr_entry("klTzHolder", 10);
        xhvtr_exit("klTzHolder", 10, KL_ERR_OK);
        klLockRelease(&lock, "test");
    });
    // Stays open until after the report, so klTzAfter is a nested step within a call, the case in
    // which an old clock reading would put it before klTzHolder.
    xhvtr_entry("klTzOuter", 9);
    xhvtr_entry("klTzBefore", 10);
    xhvtr_exit("klTzBefore", 10, KL_ERR_OK);
    while (stage != 1) std::this_thread::yield();
    stage = 2;
    klLockAcquire(&lock);
    xhvtr_entry("klTzAfter", 9);
    xhvtr_exit("klTzAfter", 9, KL_ERR_OK);
    klLockRelease(&lock, "test");
    t.join();
    // Without a real wait the expected order would not be put to the test, so the run stops here
    // instead of judging it.
    ASSERT_TRUE(waited) << "the main thread never waited for the lock";
    xhv_xcsPRBX("klTzWaited", 1, 0, 0, "", "", "");
    xhvtr_exit("klTzOuter", 9, KL_ERR_OK);
    std::string me = "(" + number5(klThreadNumber()) + ")", him = "(" + number5(other) + ")";
    std::string expect = me + " --> klTzOuter\n" + me + " --> klTzBefore\n" + me +
                         " <-- klTzBefore (rc = KL_ERR_OK)\n" + him + " --> klTzHolder\n" + him +
                         " <-- klTzHolder (rc = KL_ERR_OK)\n" + me + " --> klTzAfter\n" + me +
                         " <-- klTzAfter (rc = KL_ERR_OK)\n\n+";
    EXPECT_NE(std::string::npos, readFile(reportFileName(dir)).find(expect));
}

TEST(Report, LostThreadTableAndMissingRing) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    xhvThreadRecord* table = xhvCB->threadTable;
    xhvIncoreEntry* ring = xhvCB->incoreTable;
    // With the table gone the thread has no record: the ring shows it as (00000) and the report
    // has no stack to list.
    xhvCB->threadTable = nullptr; // as after a failed growth
    xhvtr_entry("klTzLost", 8);
    xhv_xcsPRBX("klTzLost", 1, 0, 0, "", "", "");
    // The thread table is still missing here, so the second report must carry both the stack
    // message and the ring message.
    xhvCB->incoreTable = nullptr; // as after a failed start-up allocation
    xhv_xcsPRBX("klTzNoRing", 1, 0, 0, "", "", "");
    // Both tables go back before the checks, so the process continues with the ones it started
    // with.
    xhvCB->threadTable = table;
    xhvCB->incoreTable = ring;
    std::string r = readFile(reportFileName(dir));
    EXPECT_NE(std::string::npos, r.find("\n\nNo Function Stack Stored\n\n  Incore trace entries\n  "
                                        "====================\n\n(00000) --> klTzLost\n"));
    EXPECT_NE(std::string::npos,
              r.find("\n\nNo Function Stack Stored\n\nNo Incore trace table found\n"));
    // The trace line of a thread without record carries no thread number.
    EXPECT_NE(std::string::npos, readFile(traceFileName(dir)).find("\n   -->klTzLost\n"));
}

TEST(Report, ForkedChildWritesItsOwnFile) {
    std::string dir = scratchDir();
    startTracing(dir);
    // Reporting before the fork lets the child inherit whatever the first report set up; the child
    // must still write to a file under its own number.
    xhv_xcsPRBX("klTzParent", 1, 0, 0, "", "", "");
    pid_t pid = fork();
    if (pid == 0) {
        xhv_xcsPRBX("klTzChild", 1, 0, 0, "", "", "");
        // Leaves without exit handlers and without flushing output buffers copied from the parent,
        // and keeps the child from running on into the checks.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    std::string mine = readFile(reportFileName(dir));
    EXPECT_NE(std::string::npos, mine.find("klTzParent"));
    EXPECT_EQ(std::string::npos, mine.find("klTzChild"));
    // File names carry the last five digits of the process number: process 1234567 would write
    // KLT34567.PRB.
    std::string child = readFile(dir + "/KLT" + number5(pid % 100000) + ".PRB");
    EXPECT_NE(std::string::npos, child.find("klTzChild"));
}

// A report made before the common services started (so under no trace lock) and one made
// after them share the report file: each is written whole, never mixed with the other. The
// control block is taken away and put back while two threads report, as at start-up.
TEST(Report, ReportsBeforeAndAfterStartUpFollowOneAnother) {
    std::string dir = scratchDir();
    startTracing(dir, nullptr, "VR");
    xhvControlBlock* cb = xhvCB;
    xhv_xcsPRBX("klTzFirst", 1, 0, 0, "", "", ""); // opens the file in dir
    const int kEach = 200;
    std::atomic<int> running{2};
    // Each reporter counts itself out when done, which ends the switching loop below once both
    // have finished.
    auto reporter = [&](const char* fn) {
        for (int i = 0; i < kEach; i++) xhv_xcsPRBX(fn, 1, 0, 0, "", "", "");
        running--;
    };
    std::thread a(reporter, "klTzReporterA"), b(reporter, "klTzReporterB");
    while (running > 0) {
        // The reporters read this pointer at the same time, so it is switched with atomic stores.
        __atomic_store_n(&xhvCB, (xhvControlBlock*)nullptr, __ATOMIC_RELEASE);
        std::this_thread::yield();
        __atomic_store_n(&xhvCB, cb, __ATOMIC_RELEASE);
        std::this_thread::yield();
    }
    a.join();
    b.join();
    __atomic_store_n(&xhvCB, cb, __ATOMIC_RELEASE);
    auto l = lines(readFile(reportFileName(dir)));
    int reports = 0, names = 0;
    for (const std::string& s : l) {
        // Two lines run together would exceed the box width of 79.
        ASSERT_LE(s.size(), 79u) << s;
        if (s.find("| Function Name     :- ") == 0) names++;
        if (s == box("End of First Failure Symptom Report")) {
            // Each end line must have been preceded by exactly one function name since the last
            // one; a second report begun inside the first would make it two.
            ASSERT_EQ(1, names) << "report " << reports;
            names = 0;
            reports++;
        }
    }
    // The opening report and 200 from each of the two threads make 401, so a report that was lost
    // or went to another file is noticed.
    EXPECT_EQ(1 + 2 * kEach, reports);
}
