// Internal codes: translation of every code of the table, the unknown-level and unknown-code
// paths with their reports, the code-name table, and the set and fold rules.
#include <set>

#include "testutil.h"

using namespace kltest;

namespace {

// Drives the code translation, code naming and set/fold functions with table rows and compares the
// results with fixed expectations. The rows come from klerrcodes.def and are checked once against
// themselves and once against a separately kept list. A test that looks at codes passes each one
// through translate(), which hands back completion, reason and secondary, and then reads the trace
// or report file where side effects matter. Those files lie in a scratch directory set before the
// common services start. The first start-up fixes these settings for the process, so such a test
// needs a process of its own.
struct CodeRow {
    const char* name;
    int32_t code;
    int32_t reason;
};
// Including klerrcodes.def with KLT_CODE defined as a row builder turns each table entry into one
// initialiser, so a new entry is tested without an edit here. The u is pasted onto the value,
// which must therefore be a plain literal. The cast is needed because braces reject a constant
// that does not fit int32_t.
const CodeRow kRows[] = {
#define KLT_CODE(name, value, reason) {#name, static_cast<int32_t>(value##u), reason},
#include "klerrcodes.def"
#undef KLT_CODE
};

// The initialisers follow the member order version, code, secondary, component; version is 1 and
// the component is left 0.
KLERRCODE block(int32_t code, int32_t secondary = 0) { return KLERRCODE{1, code, secondary, 0}; }

struct Translated {
    int32_t completion, reason, secondary;
};

// Uses a fresh record per call, so nothing carries over from one code to the next. With the text
// length at 0, the translation must leave the length 0 and the text pointer null. A failure of
// these checks is reported at this line, so callers that loop name the code with SCOPED_TRACE.
Translated translate(int32_t code, int32_t secondary) {
    KLERRI info;
    klErrInitInfo(&info);
    info.textLength = 0;
    klErrTranslate(block(code, secondary), &info);
    EXPECT_EQ(0, info.textLength);
    EXPECT_EQ(nullptr, info.text);
    return {info.completion, info.reason, info.secondary};
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

} // namespace

TEST(Codes, EveryCodeOfTheTableTranslates) {
    std::string dir = scratchDir();
    startTracing(dir);
    int unknownLevel = 0;
    for (const CodeRow& r : kRows) {
        SCOPED_TRACE(r.name);
        // The level is the second-highest byte: 0x01050207 masked gives 0x00050000, level 5.
        int32_t level = r.code & 0x00FF0000;
        Translated t = translate(r.code, 7);
        EXPECT_EQ(7, t.secondary);
        switch (level) {
            case 0x00010000:
                EXPECT_EQ(0, t.completion);
                EXPECT_EQ(r.reason, t.reason);
                break;
            case 0x00030000:
                EXPECT_EQ(1, t.completion);
                EXPECT_EQ(r.reason, t.reason);
                break;
            case 0x00040000:
                EXPECT_EQ(2, t.completion);
                EXPECT_EQ(r.reason, t.reason);
                break;
            // Level 5 and levels the translation does not know give the same result, 2 and 1, so
            // the row's own reason is not compared here.
            default:
                EXPECT_EQ(2, t.completion);
                EXPECT_EQ(1, t.reason);
                break;
        }
        // Level 5 is left out of the count because it translates to an internal failure without a
        // report. The count must therefore equal the number of reports checked below.
        if (level != 0x00010000 && level != 0x00030000 && level != 0x00040000 &&
            level != 0x00050000)
            unknownLevel++;
        // A reason of -1 marks a row whose reason is not taken from the table; levels 1, 3 and 4
        // must carry a real one, and 0 is allowed.
        if (level == 0x00010000 || level == 0x00030000 || level == 0x00040000)
            EXPECT_GE(r.reason, 0);
        else
            EXPECT_EQ(-1, r.reason);
        // The code-name table names every code as spelt in the table.
        EXPECT_STREQ(r.name, klErrCodeName(r.code));
    }
    EXPECT_EQ(24, unknownLevel); // the common-services codes
    // Only those made reports, all of them probe 1.
    std::string report = readFile(reportFileName(dir));
    // The space after KLT1 ends the probe number, so a probe such as KLT10 would not be counted.
    EXPECT_EQ(24, countOf(report, "| Probe Id          :- KLT1 "));
    EXPECT_EQ(0, countOf(report, "| Probe Id          :- KLT2 "));
    EXPECT_EQ(24,
              countOf(report, "| Comment1          :- Unexpected KLERRCODE level [MajorCode] "));
}

// The same translation checked against a reference list kept apart from klerrcodes.def, so
// that a value, a name or a reason edited by mistake there is caught.
TEST(Codes, EveryCodeMatchesTheReferenceList) {
    clearTraceEnv();
    std::string dir = scratchDir();
    // Must come before the start-up below, which reads the path; the reports made by codes of
    // unknown level then land in the scratch directory.
    setenv("KLT_TRACE_PATH", dir.c_str(), 1);
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    std::ifstream in(KLT_FIXTURES "/common/codes.txt");
    ASSERT_TRUE(in.good());
    std::set<std::string> listed;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name, value, reason;
        ASSERT_TRUE(static_cast<bool>(fields >> name >> value >> reason)) << line;
        SCOPED_TRACE(line);
        listed.insert(name);
        // Goes through an unsigned conversion because stoi would throw on a value above
        // 0x7FFFFFFF; the cast then gives the same negative int32_t as the table's.
        int32_t code = static_cast<int32_t>(std::stoul(value, nullptr, 16));
        EXPECT_STREQ(name.c_str(), klErrCodeName(code));
        Translated t = translate(code, 9);
        EXPECT_EQ(9, t.secondary);
        switch (code & 0x00FF0000) {
            case 0x00010000:
                EXPECT_EQ(0, t.completion);
                EXPECT_EQ(std::stoi(reason), t.reason);
                break;
            case 0x00030000:
                EXPECT_EQ(1, t.completion);
                EXPECT_EQ(std::stoi(reason), t.reason);
                break;
            case 0x00040000:
                EXPECT_EQ(2, t.completion);
                EXPECT_EQ(std::stoi(reason), t.reason);
                break;
            // The list writes "-" where a code has no reason of its own. The field stays a string
            // until here because stoi would throw on it.
            default:
                EXPECT_EQ("-", reason);
                EXPECT_EQ(2, t.completion);
                EXPECT_EQ(1, t.reason);
                break;
        }
    }
    // Nothing in the library's table that the list does not have.
    EXPECT_EQ(sizeof kRows / sizeof kRows[0], listed.size());
    // The set holds a repeated name once, so equal sizes together with every row being found mean
    // that both sides have the same names.
    for (const CodeRow& r : kRows) EXPECT_EQ(1u, listed.count(r.name)) << r.name;
}

TEST(Codes, TableFacts) {
    // Adding or removing a code means changing this number and the reference list, and also the
    // count of 24 above if its level is unknown.
    EXPECT_EQ(429u, sizeof kRows / sizeof kRows[0]);
    EXPECT_EQ(0x01010000, KL_ERR_OK);
    EXPECT_EQ(static_cast<int32_t>(0x20006037), xecS_E_NONE);
    EXPECT_EQ(0x01050207, KL_ERR_UNEXPECTED_LEVEL);
    EXPECT_EQ(0x01050FFF, KL_ERR_UNEXPECTED_ERR);
    // Codes are unique, so a lookup's first match is the only one.
    for (size_t i = 0; i < sizeof kRows / sizeof kRows[0]; i++)
        for (size_t j = i + 1; j < sizeof kRows / sizeof kRows[0]; j++)
            ASSERT_NE(kRows[i].code, kRows[j].code) << kRows[i].name << " " << kRows[j].name;
    KLERRI info;
    klErrInitInfo(&info);
    // Compares all eight bytes, so the two zero bytes that pad the six letters are checked as
    // well.
    EXPECT_EQ(0, std::memcmp(info.id, "KLERRI\0\0", 8));
    EXPECT_EQ(1, info.version);
    EXPECT_EQ(static_cast<int32_t>(sizeof(KLERRI)), info.length);
}

TEST(Codes, SharedReasonsAndCompletions) {
    struct Row {
        int32_t code;
        int32_t completion;
        int32_t reason;
    };
    // A reason alone does not identify a code: 18 stands for two different codes, and 44 comes
    // with completion 1 or 2 depending on the level.
    const Row rows[] = {
        {KL_ERR_OK, 0, 0},
        {KL_ERR_NO_REPLY_TO_INFO, 1, 55},
        {KL_ERR_HALVERN_ERR, 2, 49},
        {KL_ERR_SENDER_NOT_FOUND, 2, 18},
        {KL_ERR_SUBSCRIBER_NOT_FOUND, 2, 18},
        {KL_ERR_RPS_XML_FATAL_ERROR, 2, 416},
        {KL_ERR_PAIR_STRING_ERR, 1, 44},
        {KL_ERR_ELEM_STRUCID_ERR, 2, 44},
        {KL_ERR_CONNECTION_HANDLE_ERR, 2, 337},
        {KL_ERR_UNEXPECTED_ERR, 2, 1},
        {KL_ERR_SRV_TYPE_ERR, 2, 1},
        {KL_ERR_SND_TYPE_ERR, 2, 1},
        {0x01060001, 2, 1}, // level 6 counts as internal failure, no report
        {0x01050FFE, 2, 1}, // any level-5 code
    };
    clearTraceEnv();
    std::string dir = scratchDir();
    setenv("KLT_TRACE_PATH", dir.c_str(), 1);
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        Translated t = translate(r.code, 0);
        EXPECT_EQ(r.completion, t.completion);
        EXPECT_EQ(r.reason, t.reason);
    }
    // Checked after the loop, so it covers every row: neither a level 5 nor a level 6 code may
    // write a report.
    EXPECT_FALSE(exists(reportFileName(dir)));
}

// Codes that cannot be translated: completion 2, reason 1, a trace line, a report and the
// exit code of the translation.
TEST(Codes, UnknownLevelAndUnknownCodePaths) {
    struct Row {
        int32_t code;
        int probe;
        int32_t major;
        const char* traceText;
        const char* exitName;
    };
    // Probe 1 means the level itself is unknown, and major is then only the level bits: code 1
    // masks to 0. Probe 2 means the level is accepted but the code is not in the table, and major
    // is the whole code: 0x010400E5 has level 4 and is reported unmasked.
    const Row rows[] = {
        {0, 1, 0, "Unexpected KLERRCODE level [0x0]", "KL_ERR_UNEXPECTED_LEVEL"},
        {1, 1, 0, "Unexpected KLERRCODE level [0x0]", "KL_ERR_UNEXPECTED_LEVEL"},
        {xecS_E_NONE, 1, 0, "Unexpected KLERRCODE level [0x0]", "KL_ERR_UNEXPECTED_LEVEL"},
        {xecC_E_NOT_INIT, 1, 0x800000, "Unexpected KLERRCODE level [0x800000]",
         "KL_ERR_UNEXPECTED_LEVEL"},
        {0x01070000, 1, 0x70000, "Unexpected KLERRCODE level [0x70000]", "KL_ERR_UNEXPECTED_LEVEL"},
        {0x01020000, 2, 0x01020000, "Unexpected KLERRCODE errorCode [0x1020000]",
         "KL_ERR_UNEXPECTED_CODE"},
        {0x02030001, 2, 0x02030001, "Unexpected KLERRCODE errorCode [0x2030001]",
         "KL_ERR_UNEXPECTED_CODE"},
        {0x010400E5, 2, 0x010400E5, "Unexpected KLERRCODE errorCode [0x10400e5]",
         "KL_ERR_UNEXPECTED_CODE"},
        {0x01010001, 2, 0x01010001, "Unexpected KLERRCODE errorCode [0x1010001]",
         "KL_ERR_UNEXPECTED_CODE"},
        {0x0103FFFF, 2, 0x0103FFFF, "Unexpected KLERRCODE errorCode [0x103ffff]",
         "KL_ERR_UNEXPECTED_CODE"},
    };
    std::string dir = scratchDir();
    startTracing(dir);
    std::string trace, report;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.traceText);
        Translated t = translate(r.code, 3);
        EXPECT_EQ(2, t.completion);
        EXPECT_EQ(1, t.reason);
        EXPECT_EQ(3, t.secondary);
        // Both files only grow, so cutting off what earlier rows wrote leaves this row's output.
        // Without that, the second row would pass on the first row's text, which is identical.
        std::string trNow = readFile(traceFileName(dir)).substr(trace.size());
        std::string rpNow = readFile(reportFileName(dir)).substr(report.size());
        trace += trNow;
        report += rpNow;
        EXPECT_NE(std::string::npos, trNow.find("   -->klErrTranslate\n"));
        EXPECT_NE(std::string::npos, trNow.find(std::string(") ") + r.traceText + "\n"));
        EXPECT_NE(std::string::npos,
                  trNow.find(std::string("   <--klErrTranslate (rc = ") + r.exitName + ")\n"));
        EXPECT_NE(std::string::npos, rpNow.find("| Function Name     :- klErrTranslate "));
        EXPECT_NE(std::string::npos,
                  rpNow.find("| Probe Id          :- KLT" + std::to_string(r.probe) + " "));
        char major[64];
        int n = 0;
        // The report prints codes in this function's form, so the expected text is built with it:
        // 0x010400E5 becomes (17039589)(0x10400E5), while the trace line has the hex digits in
        // lower case.
        xhvFormatRc(major, &n, r.major);
        EXPECT_NE(std::string::npos,
                  rpNow.find(std::string("| Major Errorcode   :- ") + major + " "));
        EXPECT_NE(std::string::npos, rpNow.find("| Minor Errorcode   :- 0 "));
        EXPECT_NE(std::string::npos,
                  rpNow.find(r.probe == 1
                                 ? "| Comment1          :- Unexpected KLERRCODE level [MajorCode] "
                                 : "| Comment1          :- Unexpected KLERRCODE [MajorCode] "));
    }
    // A translated code exits with 0.
    translate(KL_ERR_OK, 0);
    EXPECT_NE(std::string::npos,
              readFile(traceFileName(dir)).find("   <--klErrTranslate (rc = 0)\n"));
}

TEST(Codes, FormatRc) {
    struct Row {
        int32_t code;
        const char* text;
    };
    // There are three forms: 0 and 1 as bare digits, a table code as its name, and any other value
    // as signed decimal followed by its 32 bits in hex, so -5 gives 0xFFFFFFFB.
    const Row rows[] = {
        {0, "0"},
        {1, "1"},
        {KL_ERR_OK, "KL_ERR_OK"},
        {-1, "(-1)(0xFFFFFFFF)"},
        {-5, "(-5)(0xFFFFFFFB)"},
        {2, "(2)(0x2)"},
        {xecX_S_REQUEST_FAILED, "xecX_S_REQUEST_FAILED"},
        {KL_ERR_UNEXPECTED_ERR, "KL_ERR_UNEXPECTED_ERR"},
        {0x010400E5, "(17039589)(0x10400E5)"},
        {INT32_MIN, "(-2147483648)(0x80000000)"},
    };
    for (const Row& r : rows) {
        char buf[80];
        // Starts at a value no length can have, so a call that fails to store the length is
        // noticed. The length excludes the terminating zero.
        int n = -1;
        xhvFormatRc(buf, &n, r.code);
        EXPECT_STREQ(r.text, buf);
        EXPECT_EQ(static_cast<int>(std::strlen(r.text)), n);
    }
    EXPECT_EQ(nullptr, klErrCodeName(-1)); // the end row stops the lookup, it is no name
}

// Set: the first failure of a call is kept, a warning replaces only success.
// Fold: a failure always replaces the last error, a warning only success or a warning.
TEST(Codes, SetAndFoldRules) {
    const int32_t OK = KL_ERR_OK, W1 = KL_ERR_NO_REPLY_TO_INFO, W2 = KL_ERR_HALVERN_WARNING,
                  F1 = KL_ERR_HALVERN_ERR, F2 = KL_ERR_SENDER_NOT_FOUND, I1 = KL_ERR_UNEXPECTED_ERR;
    struct Row {
        int32_t held;
        int32_t incoming;
        int32_t afterSet;
        int32_t afterFold;
    };
    // The pairs where the two rules part are W1 with W2, F1 with F2, F1 with I1 and I1 with F1:
    // set keeps the held code, fold takes the incoming one. Fold does not rank failures, so F1
    // replaces I1 although its level is lower.
    const Row rows[] = {
        {OK, OK, OK, OK}, {OK, W1, W1, W1}, {OK, F1, F1, F1}, {OK, I1, I1, I1}, {W1, OK, W1, W1},
        {W1, W2, W1, W2}, {W1, F1, F1, F1}, {W1, I1, I1, I1}, {F1, OK, F1, F1}, {F1, W1, F1, F1},
        {F1, F2, F1, F2}, {F1, I1, F1, I1}, {I1, F1, I1, F1}, {I1, W1, I1, I1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.held) + " <- " + std::to_string(r.incoming));
        KLERRCODE s;
        klErrReset(&s, KL_COMP_SERVICE);
        EXPECT_EQ(1, s.version);
        EXPECT_EQ(OK, s.code);
        EXPECT_EQ(0, s.secondary);
        EXPECT_EQ(KL_COMP_SERVICE, s.component);
        s.code = r.held;
        s.secondary = 11;
        klErrSet(&s, r.incoming, 22);
        EXPECT_EQ(r.afterSet, s.code);
        // The secondary value travels with its code: 22 arrives only when the incoming code was
        // taken, otherwise the held 11 stays.
        EXPECT_EQ(r.afterSet == r.held ? 11 : 22, s.secondary);
        EXPECT_EQ(KL_COMP_SERVICE, s.component);
        // A held warning still counts as ok; only the failed level and those above it do not.
        EXPECT_EQ(KL_ERR_LEVEL(s.code) < KL_LEVEL_FAILED, klErrOk(&s) != 0);

        KLERRCODE last{1, r.held, 11, KL_COMP_POLICY};
        KLERRCODE call{1, r.incoming, 22, 0};
        klErrFold(&last, &call);
        EXPECT_EQ(r.afterFold, last.code);
        // The level test matters for OK folded onto OK: the codes are equal, yet nothing is copied
        // and the secondary stays 11.
        bool copied = KL_ERR_LEVEL(r.incoming) > KL_LEVEL_OK && r.afterFold == r.incoming;
        EXPECT_EQ(copied ? 22 : 11, last.secondary);
        EXPECT_EQ(1, last.version);
        // The incoming block has component 0, so this shows that fold leaves the receiver's
        // component alone even when it copies the code.
        EXPECT_EQ(KL_COMP_POLICY, last.component);
    }
}

// Has no expectation of its own: it passes when the call returns without touching the null record.
TEST(Codes, TranslateWithoutRecordDoesNothing) {
    klErrTranslate(block(KL_ERR_HALVERN_ERR, 5), nullptr);
}
