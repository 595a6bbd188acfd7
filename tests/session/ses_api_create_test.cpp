// Session creation and deletion through the library's exported calls: the name rules, the
// default name and its trace line, one name twice, handle values, bad handles, the
// repository's own name limit.
#include "../common/first_start.h"
#include "ses_api.h"

using namespace sestest;

namespace {

// One name with the codes klSesCreate must give for it. isNull is separate because a std::string
// cannot hold a null pointer, so null and "" stay distinct cases.
struct NameCase {
    std::string name;
    bool isNull;
    KLLONG cc, rr;
};

TEST(SesApiCreate, NameRules) {
    dataDir();
    // The pairs mark the edges of each rule: 526 characters pass and 527 fail; "SYSTEM." is
    // refused as a prefix, but only in capitals and with the dot; trailing blanks pass while
    // leading or inner ones fail; an asterisk passes at the end but not in the middle.
    const NameCase cases[] = {
        {"", true, 0, 0},
        {"", false, 0, 0},
        {"   ", false, 0, 0},
        {std::string(526, 'N'), false, 0, 0},
        {std::string(527, 'N'), false, 2, 9},
        {"SYSTEM.x", false, 2, 9},
        {"SYSTEM.", false, 2, 9},
        {"system.x", false, 0, 0},
        {"SYSTEM", false, 0, 0},
        {"A B", false, 2, 9},
        {" AB", false, 2, 9},
        {"AB   ", false, 0, 0},
        {"A*", false, 0, 0},
        {"A*B", false, 2, 9},
        {"A-B", false, 2, 9},
        {"a/b%c_d.e", false, 0, 0},
    };
    for (const auto& c : cases) {
        KLLONG cc = -1, rr = -1;
        KLHSES h = klSesCreate(c.isNull ? nullptr : str(c.name), &cc, &rr);
        EXPECT_EQ(c.cc, cc) << "[" << c.name << "]";
        EXPECT_EQ(c.rr, rr) << "[" << c.name << "]";
        EXPECT_EQ(c.cc == 2, h == 0) << "[" << c.name << "]";
        if (h != 0) {
            // A delete that returns 0 yields -1 here, so it fails the check even if cc were left
            // at 0.
            EXPECT_EQ(0, klSesDelete(&h, &cc, &rr) ? cc : -1);
            EXPECT_EQ(-1, h);
        }
    }
}

// NULL, "" and blanks each write the trace line of the default name.
TEST(SesApiCreate, BlankNamesAreTracedWithTheDefault) {
    std::string dir = dataDir();
    setenv("KLT_TRACE", "ON", 1);
    setenv("KLT_TRACE_PATH", dir.c_str(), 1);
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    // With no trace text in this directory after initialisation there is nothing to count, so the
    // test is skipped instead of failing.
    if (traceText(dir).empty()) GTEST_SKIP() << kltest::kTraceOfAnEarlierTest;
    const std::string line = "Session name is empty; defaulting to [DEFAULT.SESSION.NAME]";
    size_t seen = 0;
    for (const char* name : {(const char*)nullptr, "", "  ", "NAMED"}) {
        KLLONG cc, rr;
        KLHSES h = klSesCreate(const_cast<char*>(name), &cc, &rr);
        ASSERT_NE(0, h);
        klSesDelete(&h, &cc, &rr);
        // The whole trace is read again each round, so n is a running total: 1, 2, 3 for the blank
        // names, then still 3 after "NAMED".
        std::string trace = traceText(dir);
        size_t n = 0;
        for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1))
            n++;
        // The null check must come first, since building a std::string from a null pointer is
        // undefined.
        EXPECT_EQ(seen + (name == nullptr ||
                          std::string(name).find_first_not_of(' ') == std::string::npos),
                  n)
            << (name ? name : "NULL");
        seen = n;
    }
    EXPECT_EQ(3u, seen);
}

TEST(SesApiCreate, OneNameTwiceGivesTwoSessions) {
    dataDir();
    KLHSES a = newSession("TWIN"), b = newSession("TWIN");
    EXPECT_NE(a, b);
    KLLONG cc, rr;
    ASSERT_TRUE(klSesDelete(&a, &cc, &rr));
    EXPECT_TRUE(klSesClearErrorCodes(b, &cc, &rr)); // the other one lives on
    ASSERT_TRUE(klSesDelete(&b, &cc, &rr));
}

TEST(SesApiCreate, DeletedHandleValueComesBackAndOldCopiesReachTheNewSession) {
    dataDir();
    KLHSES a = newSession("FIRST");
    // Deleting sets a to -1, so the old value has to be saved beforehand.
    KLHSES old = a;
    KLLONG cc, rr;
    ASSERT_TRUE(klSesDelete(&a, &cc, &rr));
    EXPECT_EQ(-1, a);
    EXPECT_FALSE(klSesClearErrorCodes(old, &cc, &rr));
    EXPECT_EQ(14, rr);
    KLHSES b = newSession("SECOND");
    // This holds only while no other session is created between the delete and this create.
    EXPECT_EQ(old, b);
    EXPECT_TRUE(klSesClearErrorCodes(old, &cc, &rr));
    klSesDelete(&b, &cc, &rr);
}

TEST(SesApiDelete, NullPointerAndBadHandles) {
    dataDir();
    KLLONG cc = -1, rr = -1;
    EXPECT_FALSE(klSesDelete(nullptr, &cc, &rr));
    EXPECT_EQ(2, cc);
    EXPECT_EQ(14, rr);
    KLHSES h = newSession();
    // Zero, the deleted marker, the right index under the policy type, and a value this test was
    // never given.
    KLHSES bad[] = {0, -1, KL_HANDLE(KL_HTYPE_POLICY, KL_HANDLE_INDEX(h)), h + 1};
    for (KLHSES b : bad) {
        KLHSES copy = b;
        EXPECT_FALSE(klSesDelete(&copy, &cc, &rr));
        EXPECT_EQ(14, rr);
        // A refused delete must leave the caller's variable unchanged; only success writes -1.
        EXPECT_EQ(b, copy);
    }
    ASSERT_TRUE(klSesDelete(&h, nullptr, nullptr));
    EXPECT_FALSE(klSesDelete(&h, &cc, &rr)); // -1 now
    EXPECT_EQ(14, rr);
    EXPECT_EQ(-1, h);
}

// With a repository the session name is the repository's too, and it takes 256 at most.
TEST(SesApiCreate, RepositoryRefusesNamesOver256) {
    std::string dir = dataDir();
    copyFile(fixture("klt.xml"), dir + "/klt.xml");
    KLLONG cc, rr;
    // The temporary string lives until the full call ends, so the pointer from str stays valid.
    EXPECT_EQ(0, klSesCreate(str(std::string(257, 'N')), &cc, &rr));
    EXPECT_EQ(2, cc);
    EXPECT_EQ(9, rr);
    KLHSES h = klSesCreate(str(std::string(256, 'N')), &cc, &rr);
    EXPECT_NE(0, h);
    EXPECT_EQ(0, cc);
    klSesDelete(&h, &cc, &rr);
}

} // namespace
