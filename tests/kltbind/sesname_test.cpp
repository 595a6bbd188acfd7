// klSesGetName: the session's name by the buffer rules of the objects' name functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scratch.h"
#include "session_open.h"

namespace {

// Runs one table of buffer and length combinations against a single named session and checks
// return code, completion and reason codes, the reported length and the bytes written. An unknown
// handle is tried at the end, before the session is deleted.
struct NameCase {
    const char* what;
    KLLONG buffLen;
    bool withBuffer, withLength;
    int rc;
    KLLONG cc, rr;
    const char* buffer; // what the buffer then begins with (NULL: untouched)
    KLLONG length;      // what *pNameLength then holds (-1: untouched)
};

TEST(SesGetName, BufferRules) {
    std::string dir = kltest::scratchDir();
    ASSERT_TRUE(kltest::prepareSessionDir(dir));
    KLLONG cc = -1, rr = -1;
    KLHSES h = kltest::newSession(dir, false, "JAVA.NAMED", &cc, &rr);
    ASSERT_NE(0, h);
    const NameCase cases[] = {
        {"length alone", 0, false, true, 1, 0, 0, nullptr, 10},
        {"no length pointer", 0, false, false, 0, 2, 92, nullptr, -1},
        {"no buffer", 20, false, true, 0, 2, 91, nullptr, -1},
        {"buffer too short", 9, true, true, 0, 2, 93, nullptr, 10},
        {"negative length", -1, true, true, 0, 2, 93, nullptr, 10},
        {"buffer exactly long enough", 10, true, true, 1, 0, 0, "JAVA.NAMEDxxx", 10},
        {"longer buffer, NUL-terminated", 600, true, true, 1, 0, 0, "JAVA.NAMED\0\0\0", 10},
    };
    for (const NameCase& c : cases) {
        char buf[600];
        // The fill makes every byte the call writes visible; a refused call must leave it alone,
        // even when it reports the length 10.
        memset(buf, 'x', sizeof buf);
        KLLONG len = -1;
        cc = rr = -1;
        int rc = klSesGetName(h, c.buffLen, c.withLength ? &len : nullptr,
                              c.withBuffer ? buf : nullptr, &cc, &rr);
        EXPECT_EQ(c.rc, rc) << c.what;
        EXPECT_EQ(c.cc, cc) << c.what;
        EXPECT_EQ(c.rr, rr) << c.what;
        EXPECT_EQ(c.length, len) << c.what;
        // Thirteen bytes are the 10 of the name and three more: they stay x when the buffer length
        // is exactly 10 and are NUL when it is longer. The explicit count keeps the NULs in the
        // expected text.
        std::string expect = c.buffer ? std::string(c.buffer, 13) : std::string(13, 'x');
        EXPECT_EQ(expect, std::string(buf, 13)) << c.what;
        if (c.buffLen == 600) {
            EXPECT_EQ('\0', buf[513]) << "the first 514 bytes are cleared";
            EXPECT_EQ('x', buf[514]) << "nothing beyond them";
        }
    }
    char buf[16];
    // The length pointer may be NULL here because a buffer is given, so the handle alone causes
    // the failure.
    EXPECT_EQ(0, klSesGetName(0x01000999, sizeof buf, nullptr, buf, &cc, &rr));
    EXPECT_EQ(14, rr);
    klSesDelete(&h, &cc, &rr);
}

} // namespace
