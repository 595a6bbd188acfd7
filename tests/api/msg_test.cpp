// Message functions of the C object interface: integer properties, format and ids, data.
#include <cstring>
#include <string>
#include <vector>

#include "api_fixture.h"

using namespace apitest;

namespace {

// Drives the message calls of the C interface on one message, M1, that every test gets new from
// setup. The session is created there but stays closed until a test calls open(), because some
// rules depend on it: an id may be 512 bytes long before and 24 after, and counting elements by
// name is refused until then. Calls return 1 or 0 and give a code pair, checked as C(0, 0) for
// success, C(1, reason) for a warning and C(2, reason) for a failure. The pair c is shared, so it
// has to be checked before the next call overwrites it.
class ApiMsg : public ApiTest {
  protected:
    KLHMSG m = 0;
    Codes c;
    void SetUp() override {
        ApiTest::SetUp();
        session();
        m = message("M1");
    }
    void open() {
        Codes o;
        ASSERT_EQ(1, klSesOpen(ses, 0, &o.cc, &o.rr)) << o;
    }
    // The reason kept with the message itself, which outlasts the call that set it; the codes a
    // call hands back are separate. No text is asked for, hence length 0 and null pointers.
    KLLONG lastReason(KLHMSG h) {
        LastError e;
        e.rc = klMsgGetLastError(h, 0, nullptr, nullptr, &e.secondary, &e.cc, &e.rr);
        return e.rr;
    }
    // The whole data, wherever the cursor is. Reading starts at the cursor and moves it, so the
    // offset is saved, set to 0 and put back; a test can look at the data between two writes
    // without changing where the second one lands.
    std::string data() {
        KLLONG len = 0, off = 0;
        klMsgGetDataLength(m, &len, nullptr, nullptr);
        klMsgGetDataOffset(m, &off, nullptr, nullptr);
        std::string s(len, '\0');
        klMsgSetDataOffset(m, 0, nullptr, nullptr);
        KLLONG got = 0;
        if (len > 0) klMsgReadBytes(m, len, &got, (unsigned char*)&s[0], nullptr, nullptr);
        klMsgSetDataOffset(m, off, nullptr, nullptr);
        return s;
    }
    // Writes at the cursor, which then stands after the last byte written. A failed assertion
    // leaves only this helper, and the calling test goes on.
    void write(const std::string& s) {
        ASSERT_EQ(1, klMsgWriteBytes(m, (KLLONG)s.size(), (unsigned char*)s.data(), &c.cc, &c.rr))
            << c;
    }
};

using IntGet = int (*)(KLHMSG, KLLONG*, KLLONG*, KLLONG*);
using IntSet = int (*)(KLHMSG, KLLONG, KLLONG*, KLLONG*);

// The report code is not in the table, since reading it from a message that is not a report gives
// a warning instead of C(0, 0).
TEST_F(ApiMsg, NewMessageIntegerProperties) {
    struct Row {
        const char* name;
        IntGet get;
        KLLONG value;
    } rows[] = {
        {"length", klMsgGetDataLength, 0},
        {"offset", klMsgGetDataOffset, 0},
        {"type", klMsgGetType, 8},
        {"group", klMsgGetGroupStatus, 0},
    };
    for (const auto& r : rows) {
        // -77 is a marker used throughout these tests: no expected result equals it, so a variable
        // that still holds it was not written, which a start value of 0 could not show.
        KLLONG v = -77;
        EXPECT_EQ(1, r.get(m, &v, &c.cc, &c.rr)) << r.name;
        EXPECT_EQ(C(0, 0), c) << r.name;
        EXPECT_EQ(r.value, v) << r.name;
    }
}

// Each set: accepted values, refused ones (the earlier value stays) and the reason.
TEST_F(ApiMsg, IntegerSetRanges) {
    // One reason serves all the refused values of a row.
    struct Row {
        const char* name;
        IntSet set;
        IntGet get;
        std::vector<KLLONG> good, bad;
        KLLONG reason;
    } rows[] = {
        {"offset",
         klMsgSetDataOffset,
         klMsgGetDataOffset,
         {0, 17, 999999999},
         {1000000000, -1, INT32_MIN},
         127},
        {"type", klMsgSetType, klMsgGetType, {3, 4, 999999999, 0}, {1000000000, -1}, 272},
        {"group", klMsgSetGroupStatus, klMsgGetGroupStatus, {0, 1, 2, 3, 4, 5, 6, 7}, {8, -1}, 75},
    };
    for (const auto& r : rows) {
        for (KLLONG v : r.good) {
            EXPECT_EQ(1, r.set(m, v, &c.cc, &c.rr)) << r.name << " " << v;
            EXPECT_EQ(C(0, 0), c);
            KLLONG got = -77;
            r.get(m, &got, nullptr, nullptr);
            EXPECT_EQ(v, got) << r.name;
        }
        // The last good value is what must survive. For the offset that is 999999999: setting
        // 1000000000 fails with 127 and the get still returns 999999999.
        KLLONG before = -77;
        r.get(m, &before, nullptr, nullptr);
        for (KLLONG v : r.bad) {
            EXPECT_EQ(0, r.set(m, v, &c.cc, &c.rr)) << r.name << " " << v;
            EXPECT_EQ(C(2, r.reason), c) << r.name << " " << v;
            KLLONG got = -77;
            r.get(m, &got, nullptr, nullptr);
            EXPECT_EQ(before, got) << r.name;
        }
    }
    // The report code takes the whole range whatever the type; the offset may pass the data.
    for (KLLONG v : {0, 5, 999999999}) EXPECT_EQ(1, klMsgSetReportCode(m, v, &c.cc, &c.rr));
    EXPECT_EQ(0, klMsgSetReportCode(m, -1, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 154), c);
    // The loop left the offset at 999999999, and the length is still 0: moving the cursor alone
    // adds no data.
    KLLONG len = -77;
    klMsgGetDataLength(m, &len, nullptr, nullptr);
    EXPECT_EQ(0, len);
}

// Each get has its own reason for a null value pointer, and it must show up both in the returned
// codes and in the message's last error. For the report code the null pointer wins over the
// warning that the message is not a report.
TEST_F(ApiMsg, NullValuePointers) {
    struct Row {
        const char* name;
        IntGet get;
        KLLONG reason;
    } rows[] = {
        {"length", klMsgGetDataLength, 104}, {"offset", klMsgGetDataOffset, 106},
        {"type", klMsgGetType, 131},         {"report", klMsgGetReportCode, 130},
        {"group", klMsgGetGroupStatus, 105},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(0, r.get(m, nullptr, &c.cc, &c.rr)) << r.name;
        EXPECT_EQ(C(2, r.reason), c) << r.name;
        EXPECT_EQ(r.reason, lastReason(m)) << r.name;
        // Cleared so that the next row's last error can come only from its own call.
        klMsgClearErrorCodes(m, nullptr, nullptr);
    }
}

TEST_F(ApiMsg, ReportCodeWarnsUnlessTheMessageIsAReport) {
    ASSERT_EQ(1, klMsgSetReportCode(m, 33, nullptr, nullptr));
    KLLONG fb = -77;
    EXPECT_EQ(1, klMsgGetReportCode(m, &fb, &c.cc, &c.rr));
    EXPECT_EQ(C(1, 141), c);
    EXPECT_EQ(33, fb);
    EXPECT_EQ(141, lastReason(m));
    // Without this the 0 expected at the end could be confused with a leftover 141 from the first
    // read.
    klMsgClearErrorCodes(m, nullptr, nullptr);
    // Type 4 makes the message a report, so the same stored 33 now reads without a warning.
    ASSERT_EQ(1, klMsgSetType(m, 4, nullptr, nullptr));
    fb = -77;
    EXPECT_EQ(1, klMsgGetReportCode(m, &fb, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(33, fb);
    EXPECT_EQ(0, lastReason(m));
}

TEST_F(ApiMsg, DeadHandlesLeaveTheVariableAlone) {
    KLHMSG gone = message("GONE");
    ASSERT_EQ(1, klSesDeleteMessage(ses, &gone, nullptr, nullptr));
    // The table is filled after the delete, so its first row holds whatever the delete left in the
    // variable. Deleted, 0 and -1 handles share reason 13; the other negative ones, the default
    // send message's among them, give 422.
    struct Row {
        int32_t h;
        KLLONG reason;
    } rows[] = {{gone, 13}, {0, 13}, {-1, 13}, {-7, 422}, {KLH_DEFAULT_SEND_MESSAGE, 422}};
    for (const auto& r : rows) {
        KLLONG v = -77;
        EXPECT_EQ(0, klMsgGetDataLength(r.h, &v, &c.cc, &c.rr)) << r.h;
        EXPECT_EQ(C(2, r.reason), c) << r.h;
        EXPECT_EQ(-77, v);
        EXPECT_EQ(0, klMsgGetReportCode(r.h, &v, &c.cc, &c.rr));
        EXPECT_EQ(-77, v);
    }
}

// ---- format, correlation id, message id --------------------------------------------------

using StrGet = int (*)(KLHMSG, KLLONG, KLLONG*, unsigned char*, KLLONG*, KLLONG*);

// Only the format's get takes a char buffer; this wrapper gives it the signature of the two id
// gets, so that one table can hold all three.
int getFormat(KLHMSG h, KLLONG n, KLLONG* pl, unsigned char* b, KLLONG* cc, KLLONG* rr) {
    return klMsgGetFormat(h, n, pl, (char*)b, cc, rr);
}

// ptrErr is for a null buffer with a length above 0, lenPtrErr for a null length pointer when the
// buffer length is 0, buffLenErr for a negative length or one too short for the value. Tests pick
// entries by position (1 and 2 are the ids), so the order matters.
struct StrProp {
    const char* name;
    StrGet get;
    KLLONG ptrErr, lenPtrErr, buffLenErr;
} kGets[] = {
    {"format", getFormat, 88, 89, 90},
    {"correlid", klMsgGetCorrelId, 84, 85, 83},
    {"msgid", klMsgGetMsgId, 79, 80, 78},
};

TEST_F(ApiMsg, NewMessageStrings) {
    KLLONG len = -77;
    char buf[9];
    std::memset(buf, '#', sizeof buf);
    // Buffer length 0 with a null buffer is the way to ask for the length alone.
    EXPECT_EQ(1, klMsgGetFormat(m, 0, &len, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(8, len);
    // One byte more than the 8 stored, so the ninth must come back as a NUL; the name itself is
    // padded with blanks, not NULs.
    EXPECT_EQ(1, klMsgGetFormat(m, 9, &len, buf, &c.cc, &c.rr));
    EXPECT_EQ(0, std::memcmp("HVSTR   \0", buf, 9));
    // An unset id has length 0, yet the get succeeds and clears the buffer: all 24 marks must have
    // become NULs.
    for (StrGet get : {kGets[1].get, kGets[2].get}) {
        unsigned char id[24];
        std::memset(id, '#', sizeof id);
        EXPECT_EQ(1, get(m, 24, &len, id, &c.cc, &c.rr));
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ(0, len);
        EXPECT_EQ(std::string(24, '\0'), std::string((char*)id, 24));
    }
}

// The pointer and buffer-length rules, the same for the three gets.
TEST_F(ApiMsg, StringGetRules) {
    // The NULs inside show that an explicit length is honoured; measured as a C string the value
    // would end after the 'a'. The message id is not set here, so it stays empty and skips the
    // copying checks below.
    unsigned char five[5] = {'a', 0, 'b', 0, 'c'};
    ASSERT_EQ(1, klMsgSetFormat(m, 5, (char*)five, &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klMsgSetCorrelId(m, 5, five, &c.cc, &c.rr)) << c;
    for (const auto& p : kGets) {
        SCOPED_TRACE(p.name);
        KLLONG len = -77;
        unsigned char buf[1024];
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(0, p.get(m, 4, &len, nullptr, &c.cc, &c.rr));
        EXPECT_EQ(C(2, p.ptrErr), c);
        EXPECT_EQ(0, p.get(m, 0, nullptr, buf, &c.cc, &c.rr));
        EXPECT_EQ(C(2, p.lenPtrErr), c);
        EXPECT_EQ(-77, len);
        EXPECT_EQ(0, p.get(m, -1, &len, nullptr, &c.cc, &c.rr));
        EXPECT_EQ(C(2, p.buffLenErr), c);
        // The refused call with length -1 has still written the stored length, 5 for the format
        // and the correlation id and 0 for the message id.
        KLLONG stored = len;
        EXPECT_EQ(p.get == kGets[2].get ? 0 : 5, stored);
        if (stored > 0) {
            len = -77;
            // One byte too short, 4 for a value of 5: the call fails and copies nothing, but tells
            // the length needed.
            EXPECT_EQ(0, p.get(m, stored - 1, &len, buf, &c.cc, &c.rr));
            EXPECT_EQ(C(2, p.buffLenErr), c);
            EXPECT_EQ(stored, len);
            EXPECT_EQ('#', buf[0]);
            // Exactly as long: no terminator; longer: cleared up to 514 bytes only.
            EXPECT_EQ(1, p.get(m, stored, &len, buf, &c.cc, &c.rr));
            EXPECT_EQ(0, std::memcmp(five, buf, 5));
            EXPECT_EQ('#', buf[5]);
            // The length pointer may be null here because a buffer is given with a length above 0.
            EXPECT_EQ(1, p.get(m, 1024, nullptr, buf, &c.cc, &c.rr));
            EXPECT_EQ(0, buf[5]);
            EXPECT_EQ(0, buf[513]);
            EXPECT_EQ('#', buf[514]);
        }
    }
}

TEST_F(ApiMsg, StringSetLengths) {
    std::string long513(513, 'x');
    KLLONG len = -77;
    // Length -1 means a C string, measured up to its NUL.
    EXPECT_EQ(1, klMsgSetFormat(m, -1, (char*)"abc", &c.cc, &c.rr));
    klMsgGetFormat(m, 0, &len, nullptr, nullptr, nullptr);
    EXPECT_EQ(3, len);
    // Length 0 stores an empty value and needs no pointer, while -1 has to read the string and so
    // refuses a null one.
    EXPECT_EQ(1, klMsgSetFormat(m, 0, nullptr, &c.cc, &c.rr));
    klMsgGetFormat(m, 0, &len, nullptr, nullptr, nullptr);
    EXPECT_EQ(0, len);
    EXPECT_EQ(0, klMsgSetFormat(m, -1, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 87), c);
    EXPECT_EQ(0, klMsgSetCorrelId(m, 3, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 82), c);
    // Before the session is opened: up to 512 bytes.
    EXPECT_EQ(1, klMsgSetFormat(m, 512, (char*)long513.data(), &c.cc, &c.rr));
    EXPECT_EQ(1, klMsgSetCorrelId(m, 512, (unsigned char*)long513.data(), &c.cc, &c.rr));
    EXPECT_EQ(0, klMsgSetFormat(m, 513, (char*)long513.data(), &c.cc, &c.rr));
    EXPECT_EQ(C(2, 86), c);
    EXPECT_EQ(0, klMsgSetCorrelId(m, 513, (unsigned char*)long513.data(), &c.cc, &c.rr));
    EXPECT_EQ(C(2, 81), c);
    EXPECT_EQ(0, klMsgSetCorrelId(m, -2, (unsigned char*)long513.data(), &c.cc, &c.rr));
    EXPECT_EQ(C(2, 81), c);
    // Once opened: 8 and 24; the longer values stored before stay readable.
    open();
    EXPECT_EQ(1, klMsgGetFormat(m, 0, &len, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(512, len);
    // A second message, as the first still holds its 512-byte values from before the opening.
    KLHMSG m2 = message("M2");
    EXPECT_EQ(1, klMsgSetFormat(m2, 8, (char*)"ABCDEFGH", &c.cc, &c.rr));
    EXPECT_EQ(1, klMsgSetCorrelId(m2, 24, (unsigned char*)long513.data(), &c.cc, &c.rr));
    EXPECT_EQ(0, klMsgSetFormat(m2, 9, (char*)"ABCDEFGHI", &c.cc, &c.rr));
    EXPECT_EQ(C(2, 86), c);
    EXPECT_EQ(0, klMsgSetCorrelId(m2, 25, (unsigned char*)long513.data(), &c.cc, &c.rr));
    EXPECT_EQ(C(2, 81), c);
    // A measured length is held to the same limit: 30 is over 24 and fails just as an explicit 25
    // does.
    std::string thirty(30, 'k');
    EXPECT_EQ(0, klMsgSetCorrelId(m2, -1, (unsigned char*)thirty.c_str(), &c.cc, &c.rr));
    EXPECT_EQ(C(2, 81), c);
    // Exactly 8 bytes leave no room for a terminator, so the string is built with its length.
    char fmt[8];
    EXPECT_EQ(1, klMsgGetFormat(m2, 8, &len, fmt, &c.cc, &c.rr));
    EXPECT_EQ("ABCDEFGH", std::string(fmt, 8));
    // Still 24: neither the refused 25 nor the refused 30 replaced the stored id.
    klMsgGetCorrelId(m2, 0, &len, nullptr, nullptr, nullptr);
    EXPECT_EQ(24, len);
}

TEST_F(ApiMsg, CorrelIdWithNulBytes) {
    unsigned char id[24];
    // Every third byte is a NUL. With the first then set to 'z', the id begins z, b, c, NUL, which
    // keeps the C string at its start from being empty.
    for (int i = 0; i < 24; i++) id[i] = (unsigned char)(i % 3 == 0 ? 0 : 'a' + i);
    id[0] = 'z';
    ASSERT_EQ(1, klMsgSetCorrelId(m, 24, id, &c.cc, &c.rr));
    unsigned char back[24];
    KLLONG len = -77;
    ASSERT_EQ(1, klMsgGetCorrelId(m, 24, &len, back, &c.cc, &c.rr));
    EXPECT_EQ(24, len);
    EXPECT_EQ(0, std::memcmp(id, back, 24));
    // The same bytes measured as a C string stop at index 3, so only 3 of the 24 are stored.
    ASSERT_EQ(1, klMsgSetCorrelId(m, -1, id, &c.cc, &c.rr));
    klMsgGetCorrelId(m, 0, &len, nullptr, nullptr, nullptr);
    EXPECT_EQ(3, len);
}

// ---- data ----------------------------------------------------------------------------------

TEST_F(ApiMsg, WriteReadAndTheCursor) {
    // After the write the cursor is at 3, the end of the data, so the read that follows has
    // nothing left to take.
    write("abc");
    KLLONG len = -77, off = -77;
    klMsgGetDataLength(m, &len, nullptr, nullptr);
    klMsgGetDataOffset(m, &off, nullptr, nullptr);
    EXPECT_EQ(3, len);
    EXPECT_EQ(3, off);
    unsigned char buf[10];
    KLLONG got = -77;
    EXPECT_EQ(0, klMsgReadBytes(m, 1, &got, buf, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 73), c);
    EXPECT_EQ(-77, got);
    // At the end of the data a read of 0 bytes still succeeds and sets the count, whereas a read
    // of 1 byte fails and leaves it alone.
    EXPECT_EQ(1, klMsgReadBytes(m, 0, &got, buf, &c.cc, &c.rr));
    EXPECT_EQ(0, got);
    klMsgSetDataOffset(m, 0, nullptr, nullptr);
    // Asking for more than is left is no error: 10 are asked for, 3 arrive and the cursor moves by
    // 3.
    EXPECT_EQ(1, klMsgReadBytes(m, 10, &got, buf, &c.cc, &c.rr));
    EXPECT_EQ(3, got);
    EXPECT_EQ("abc", std::string((char*)buf, 3));
    klMsgGetDataOffset(m, &off, nullptr, nullptr);
    EXPECT_EQ(3, off);
    klMsgSetDataOffset(m, 1, nullptr, nullptr);
    EXPECT_EQ(1, klMsgReadBytes(m, 1, nullptr, buf, &c.cc, &c.rr));
    EXPECT_EQ('b', buf[0]);
}

TEST_F(ApiMsg, OverwriteAtTheOffset) {
    // A write replaces bytes in place and lengthens the data only where it runs past the end: at 0
    // "XY" leaves the c and the length 3, at 2 it covers the c and adds one byte, at 3 it only
    // appends.
    struct Row {
        KLLONG offset;
        const char* data;
        KLLONG length;
    } rows[] = {{1, "aXY", 3}, {2, "abXY", 4}, {0, "XYc", 3}, {3, "abcXY", 5}};
    for (const auto& r : rows) {
        // Empties the data and returns the cursor to 0, so each row starts with a plain "abc".
        klMsgReset(m, 1, nullptr, nullptr);
        write("abc");
        klMsgSetDataOffset(m, r.offset, nullptr, nullptr);
        write("XY");
        EXPECT_EQ(r.data, data()) << r.offset;
        KLLONG len = -77;
        klMsgGetDataLength(m, &len, nullptr, nullptr);
        EXPECT_EQ(r.length, len);
    }
}

TEST_F(ApiMsg, DataArgumentErrors) {
    unsigned char b[4] = {1, 2, 3, 4};
    KLLONG got = -77;
    // With 0 bytes to write the pointer is not needed; with 1 it is.
    EXPECT_EQ(1, klMsgWriteBytes(m, 0, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(0, klMsgWriteBytes(m, 1, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 121), c);
    EXPECT_EQ(0, klMsgWriteBytes(m, -1, b, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 63), c);
    EXPECT_EQ(0, klMsgReadBytes(m, -1, &got, b, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 122), c);
    EXPECT_EQ(0, klMsgReadBytes(m, 1, &got, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 123), c);
    EXPECT_EQ(-77, got);
    // The offset itself is allowed, but one byte written there would end at 1000000000, beyond the
    // largest offset. The write is refused with the reason of a bad length, and the data stays
    // empty.
    klMsgSetDataOffset(m, 999999999, nullptr, nullptr);
    EXPECT_EQ(0, klMsgWriteBytes(m, 1, b, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 63), c);
    KLLONG len = -77;
    klMsgGetDataLength(m, &len, nullptr, nullptr);
    EXPECT_EQ(0, len);
}

TEST_F(ApiMsg, ResetKeepsOrRestores) {
    write(std::string(20000, 'q'));
    klMsgSetFormat(m, 3, (char*)"ABC", nullptr, nullptr);
    klMsgSetType(m, 2, nullptr, nullptr);
    // Options 1 and -1 drop the data and the cursor but keep the type and the format; option 0,
    // further down, also puts those back to a new message's values and clears the last error.
    for (KLLONG options : {1, -1}) {
        EXPECT_EQ(1, klMsgReset(m, options, &c.cc, &c.rr));
        KLLONG len = -77, off = -77, type = -77, flen = -77;
        klMsgGetDataLength(m, &len, nullptr, nullptr);
        klMsgGetDataOffset(m, &off, nullptr, nullptr);
        klMsgGetType(m, &type, nullptr, nullptr);
        klMsgGetFormat(m, 0, &flen, nullptr, nullptr, nullptr);
        EXPECT_EQ(0, len);
        EXPECT_EQ(0, off);
        EXPECT_EQ(2, type);
        EXPECT_EQ(3, flen);
    }
    klMsgSetDataOffset(m, 7, nullptr, nullptr);
    klMsgGetReportCode(m, nullptr, nullptr, nullptr); // a failure in the last error
    EXPECT_EQ(1, klMsgReset(m, 0, &c.cc, &c.rr));
    KLLONG type = -77, flen = -77;
    char fmt[8];
    klMsgGetType(m, &type, nullptr, nullptr);
    klMsgGetFormat(m, 8, &flen, fmt, nullptr, nullptr);
    EXPECT_EQ(8, type);
    EXPECT_EQ("HVSTR   ", std::string(fmt, 8));
    EXPECT_EQ(0, lastReason(m));
    KLLONG count = -77;
    // Counting all elements works with the session still closed, unlike counting by name.
    EXPECT_EQ(1, klMsgGetElementCount(m, &count, &c.cc, &c.rr));
    EXPECT_EQ(0, count);
}

TEST_F(ApiMsg, ElementArgumentsBeforeTheSession) {
    // Set once for all rows: no call in the table may write it, not even one that is given its
    // address.
    KLLONG count = -77;
    struct Row {
        const char* what;
        int (*call)(KLHMSG, KLLONG*, KLLONG*, KLLONG*);
        KLLONG r;
    };
    // The order of the checks shows in the reasons: a bad argument is reported although the
    // session is closed too, and only calls with good arguments get as far as 57.
    Row rows[] = {
        {"count NULL, NULL name",
         [](KLHMSG h, KLLONG*, KLLONG* cc, KLLONG* rr) {
             // Both the name and the count pointer are null; 39, the reason also given for a null
             // count alone, shows that the count pointer is checked first.
             return klMsgGetNamedElementCount(h, 3, nullptr, nullptr, cc, rr);
         },
         39},
        {"empty name",
         [](KLHMSG h, KLLONG* n, KLLONG* cc, KLLONG* rr) {
             return klMsgGetNamedElementCount(h, -1, (char*)"", n, cc, rr);
         },
         45},
        {"length 0",
         [](KLHMSG h, KLLONG* n, KLLONG* cc, KLLONG* rr) {
             return klMsgGetNamedElementCount(h, 0, (char*)"a", n, cc, rr);
         },
         45},
        {"length -2",
         [](KLHMSG h, KLLONG* n, KLLONG* cc, KLLONG* rr) {
             return klMsgGetNamedElementCount(h, -2, (char*)"a", n, cc, rr);
         },
         45},
        {"delete -1, NULL name",
         [](KLHMSG h, KLLONG*, KLLONG* cc, KLLONG* rr) {
             // The position -1 and the null name are both wrong, and the position is reported: 42
             // is also what deleting at -1 without a name gives.
             return klMsgDeleteNamedElement(h, -1, 3, nullptr, cc, rr);
         },
         42},
        {"count, session closed",
         [](KLHMSG h, KLLONG* n, KLLONG* cc, KLLONG* rr) {
             return klMsgGetNamedElementCount(h, -1, (char*)"a", n, cc, rr);
         },
         57},
        {"delete, session closed",
         [](KLHMSG h, KLLONG*, KLLONG* cc, KLLONG* rr) {
             return klMsgDeleteNamedElement(h, 0, -1, (char*)"a", cc, rr);
         },
         57},
        {"delete at 0",
         [](KLHMSG h, KLLONG*, KLLONG* cc, KLLONG* rr) { return klMsgDeleteElement(h, 0, cc, rr); },
         38},
        {"delete at -1",
         [](KLHMSG h, KLLONG*, KLLONG* cc, KLLONG* rr) {
             return klMsgDeleteElement(h, -1, cc, rr);
         },
         42},
        {"count NULL",
         [](KLHMSG h, KLLONG*, KLLONG* cc, KLLONG* rr) {
             return klMsgGetElementCount(h, nullptr, cc, rr);
         },
         39},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(0, r.call(m, &count, &c.cc, &c.rr)) << r.what;
        EXPECT_EQ(C(2, r.r), c) << r.what;
        EXPECT_EQ(-77, count) << r.what;
    }
    // Opening the session is the only change: the count by name that gave 57 now succeeds with 0,
    // and the delete fails with 38 because the message has no such element.
    open();
    EXPECT_EQ(1, klMsgGetNamedElementCount(m, -1, (char*)"a", &count, &c.cc, &c.rr));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, klMsgDeleteNamedElement(m, 0, -1, (char*)"a", &c.cc, &c.rr));
    EXPECT_EQ(C(2, 38), c);
}

} // namespace
