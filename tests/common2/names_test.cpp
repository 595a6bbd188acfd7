/*
 * Checks the name rules, the formatting of put dates and times, and the sleep call. Tables of
 * cases drive the name and date checks, and a walk over the days compares the date conversion with
 * gmtime_r. The formatted fields are eight characters each without a terminator, so the tests
 * build strings of explicit length from them. Tests that read the trace or call the xhv functions
 * use the common fixture and start the library first; the others call the helpers directly.
 */
#include <time.h>

#include <string>

#include "common2_fixture.h"
#include "klnames.h"

namespace {

struct NameCase {
    const char* name;
    int length; // -1: strlen(name)
    int blankAllowed;
    int wildAllowed;
    int valid;
};

// A wild-card may only be the last character before trailing blanks, and only when allowed: "AB* "
// passes, "AB*C" never does. blankAllowed matters for a name that is all blanks; trailing blanks
// pass without it. A length of 0 or less is valid whatever the text, and that row uses -5 because
// -1 selects strlen.
const NameCase kNameCases[] = {
    {"ABC.def/G_h%09", -1, 0, 0, 1},
    {"ABC*", -1, 0, 1, 1},
    {"ABC*", -1, 0, 0, 0},
    {"AB*C", -1, 1, 1, 0},
    {"AB*C", -1, 0, 0, 0},
    {"AB**", -1, 1, 1, 0},
    {"AB* ", -1, 0, 1, 1},
    {"AB* ", -1, 0, 0, 0},
    {"*", -1, 0, 1, 1},
    {"AB C", -1, 1, 1, 0},
    {"ABC   ", 6, 0, 0, 1},
    {"   ", 3, 1, 0, 1},
    {"   ", 3, 0, 0, 0},
    {" A", -1, 1, 1, 0},
    {"A-B", -1, 1, 1, 0},
    {"A:B", -1, 1, 1, 0},
    {"A\tB", -1, 1, 1, 0},
    {"A\xe9", -1, 1, 1, 0},
    {"anything-at-all", 0, 0, 0, 1},
    {"x", -5, 0, 0, 1},
    {"ABC-", 3, 0, 0, 1},  // only length characters are looked at
    {"AB\0C", 4, 1, 1, 0}, // an embedded NUL is an invalid character
};

TEST(NameCheck, TableOfNames) {
    for (const NameCase& c : kNameCases) {
        // The row with an embedded NUL gives its length of 4 itself, since strlen would stop at 2
        // and the NUL would go unchecked.
        int len = c.length == -1 ? (int)strlen(c.name) : c.length;
        EXPECT_EQ(c.valid, klCheckValidName(c.name, len, c.blankAllowed, c.wildAllowed))
            << "name [" << c.name << "] length " << len << " blank " << c.blankAllowed << " wild "
            << c.wildAllowed;
    }
}

// A length of 0 or less counts as all blanks, and characters past the length are ignored: "  x"
// passes with length 2 but not with 3.
TEST(NameCheck, AllBlanks) {
    EXPECT_EQ(1, klCheckAllBlanks("", 0));
    EXPECT_EQ(1, klCheckAllBlanks("x", 0));
    EXPECT_EQ(1, klCheckAllBlanks("x", -1));
    EXPECT_EQ(1, klCheckAllBlanks("   ", 3));
    EXPECT_EQ(0, klCheckAllBlanks("  x", 3));
    EXPECT_EQ(1, klCheckAllBlanks("  x", 2));
}

class NameCheckTrace : public CommonTest {};

// Each name breaks a different rule, so each leaves its own reason. Indexes in the message count
// from 0: the hyphen of "A-B" is 0x2d at index 1.
TEST_F(NameCheckTrace, ReasonsGoToTheTrace) {
    StartTraced();
    EXPECT_EQ(0, klCheckValidName("A-B", 3, 1, 1));
    EXPECT_EQ(0, klCheckValidName("AB*C", 4, 1, 1));
    EXPECT_EQ(0, klCheckValidName("   ", 3, 0, 0));
    EXPECT_EQ(0, klCheckValidName("ABC*", 4, 0, 0));
    std::string trace = ReadTraces(dir_);
    EXPECT_NE(std::string::npos, trace.find("Name has invalid character[0x2d] at index[1]"));
    EXPECT_NE(std::string::npos, trace.find("Name cannot have embedded blanks or wild-cards"));
    EXPECT_NE(std::string::npos, trace.find("Name can only have trailing blanks"));
    EXPECT_NE(std::string::npos, trace.find("Wild-cards not allowed for this name"));
}

// ---- put date and time ---------------------------------------------------------------
struct DateCase {
    int year, month, day, hour, minute, second, millisecond;
    const char* date;
    const char* time;
};

// The last two digits of the time are hundredths of a second, cut off and not rounded: 789 ms
// gives 78, 995 ms gives 99 and 5 ms gives 00. Rounding up would carry 23:59:59.995 into the next
// day.
const DateCase kDateCases[] = {
    {1970, 1, 1, 0, 0, 0, 0, "19700101", "00000000"},
    {1972, 2, 28, 23, 59, 59, 999, "19720228", "23595999"},
    {1972, 2, 29, 0, 0, 0, 0, "19720229", "00000000"},
    {1972, 3, 1, 0, 0, 0, 10, "19720301", "00000001"},
    {1999, 12, 31, 23, 59, 59, 995, "19991231", "23595999"},
    {2000, 1, 1, 0, 0, 0, 0, "20000101", "00000000"},
    {2000, 2, 29, 12, 34, 56, 789, "20000229", "12345678"},
    {2000, 3, 1, 0, 0, 0, 0, "20000301", "00000000"},
    {2023, 2, 28, 23, 59, 59, 0, "20230228", "23595900"},
    {2023, 3, 1, 0, 0, 0, 0, "20230301", "00000000"},
    {2023, 12, 31, 23, 59, 59, 990, "20231231", "23595999"},
    {2024, 1, 1, 0, 0, 0, 5, "20240101", "00000000"},
    {2024, 2, 29, 6, 7, 8, 90, "20240229", "06070809"},
    {2026, 12, 14, 13, 57, 53, 120, "20261214", "13575312"},
    {2100, 2, 28, 23, 59, 59, 0, "21000228", "23595900"},
};

// Uses timegm because the fields are UTC; mktime would shift them by the local time zone. The tm
// structure counts years from 1900 and months from 0.
int64_t Seconds(int y, int mo, int d, int h, int mi, int s) {
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return (int64_t)timegm(&t);
}

TEST(PutDateTime, TableOfDates) {
    for (const DateCase& c : kDateCases) {
        char date[8], time[8];
        klFormatPutDateTime(Seconds(c.year, c.month, c.day, c.hour, c.minute, c.second),
                            c.millisecond, date, time);
        EXPECT_EQ(c.date, std::string(date, 8)) << c.date;
        EXPECT_EQ(c.time, std::string(time, 8)) << c.date << " " << c.time;
    }
}

TEST(PutDateTime, EveryDayAgreesWithTheSystemCalendar) {
    // Every noon from 1970 up to the last day the four-year rule gets right.
    int64_t last = Seconds(2100, 2, 28, 12, 0, 0);
    // Starts at 43200, noon on 1 January 1970, and moves one day of 86400 seconds at a time, which
    // is exact because this time scale has no leap seconds.
    for (int64_t s = 12 * 3600; s <= last; s += 86400) {
        time_t tt = (time_t)s;
        struct tm t;
        gmtime_r(&tt, &t);
        char want[48];
        snprintf(want, sizeof(want), "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        char date[8], time[8];
        klFormatPutDateTime(s, 0, date, time);
        ASSERT_EQ(std::string(want), std::string(date, 8)) << "seconds " << s;
    }
}

class PutDateTimeNow : public CommonTest {};

TEST_F(PutDateTimeNow, WritesEightCharactersEachWithoutTerminators) {
    Start();
    // The date goes to bytes 1 to 8 and the time to 11 to 18. Bytes 0, 9, 10 and 19 are guards
    // that a terminator or an overrun would overwrite.
    char buf[20];
    memset(buf, '#', sizeof(buf));
    // Midnight UTC may pass during the call, so the date before it and the date after it are both
    // accepted.
    time_t before = time(nullptr);
    EXPECT_EQ(0, xhvQueryPutDateTime(buf + 1, buf + 11));
    time_t after = time(nullptr);
    EXPECT_EQ('#', buf[0]);
    EXPECT_EQ('#', buf[9]);
    EXPECT_EQ('#', buf[10]);
    EXPECT_EQ('#', buf[19]);
    struct tm t;
    gmtime_r(&before, &t);
    char d1[48], d2[48];
    snprintf(d1, sizeof(d1), "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    gmtime_r(&after, &t);
    snprintf(d2, sizeof(d2), "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::string got(buf + 1, 8);
    EXPECT_TRUE(got == d1 || got == d2) << got;
    for (int i = 11; i < 19; i++) EXPECT_TRUE(isdigit((unsigned char)buf[i]));
}

TEST_F(PutDateTimeNow, SleepWaitsAtLeastTheTime) {
    Start();
    struct timespec a, b;
    // The monotonic clock is unaffected by changes to the system time. The limit below is 29 ms,
    // one less than asked for, to leave a margin in the measurement.
    clock_gettime(CLOCK_MONOTONIC, &a);
    xhvSleep(30);
    clock_gettime(CLOCK_MONOTONIC, &b);
    double ms = (b.tv_sec - a.tv_sec) * 1000.0 + (b.tv_nsec - a.tv_nsec) / 1e6;
    EXPECT_GE(ms, 29.0);
}

} // namespace
