// Object names: every name member over one table of buffer lengths, with guard bytes; the
// failures become the object's last error; the longest name a session gives an object.
#include <cstring>
#include <string>

#include "api_exports.h"

using namespace apitest;

namespace {

typedef int (*NameFn)(int32_t, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*);

class ApiNames : public ApiTest {
  protected:
    void SetUp() override {
        ApiTest::SetUp();
        session();
    }
    // An object of the member's kind whose name has six characters, and that name.
    int32_t sixOf(const std::string& member, std::string& name) {
        std::string p = member.substr(0, 5);
        name = p == "klSnd"   ? "SND.Q1"
               : p == "klRcv" ? "RCV.Q1"
               : p == "klDst" ? "DL.TWO"
               : p == "klPub" ? "PUB.P1"
               : p == "klSub" ? "SUB.S1"
               : p == "klMsg" ? "MSG.M1"
                              : "POL.P1";
        if (p == "klSnd") return sender(name.c_str());
        if (p == "klRcv") return receiver(name.c_str());
        if (p == "klDst") return distList(name.c_str());
        if (p == "klPub") return publisher(name.c_str());
        if (p == "klSub") return subscriber(name.c_str());
        if (p == "klMsg") return message(name.c_str());
        return policy(name.c_str());
    }
};

constexpr int kGuard = 1100;

TEST_F(ApiNames, EveryMemberOverTheBufferLengths) {
    struct Case {
        KLLONG buffLen;
        bool nullBuffer, nullLength;
        int rc;
        KLLONG reason;
        bool lengthWritten; // *pNameLength receives 6
        int written;        // bytes of the buffer written (name and NULs), 0 for none
    } cases[] = {
        {0, true, false, 1, 0, true, 0},       {0, false, true, 0, 92, false, 0},
        {5, false, false, 0, 93, true, 0},     {6, false, false, 1, 0, true, 6},
        {7, false, false, 1, 0, true, 7},      {20, false, false, 1, 0, true, 20},
        {1000, false, false, 1, 0, true, 514}, {-1, false, false, 0, 93, true, 0},
        {7, true, false, 0, 91, false, 0},
    };
    for (const Export& e : kExports) {
        if (e.shape != NAME) continue;
        std::string name;
        int32_t h = sixOf(e.name, name);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(e.name) + " buffLen " + std::to_string(c.buffLen));
            char buffer[kGuard];
            std::memset(buffer, '#', sizeof buffer);
            KLLONG length = -77;
            Codes codes;
            ASSERT_EQ(1, callExport(exportNamed(std::string(e.name, 5) + "ClearErrorCodes"), h).rc);
            int rc = reinterpret_cast<NameFn>(e.fn)(h, c.buffLen, c.nullLength ? nullptr : &length,
                                                    c.nullBuffer ? nullptr : buffer, &codes.cc,
                                                    &codes.rr);
            EXPECT_EQ(c.rc, rc);
            EXPECT_EQ(C(c.rc ? 0 : 2, c.reason), codes);
            // A negative length leaves the list's *pNameLength alone; the others write it.
            bool lengthWritten = c.lengthWritten && !(e.kind == DST && c.buffLen < 0);
            EXPECT_EQ(lengthWritten ? 6 : -77, length);
            if (c.written > 0) {
                EXPECT_EQ(name, std::string(buffer, 6));
            }
            for (int i = 6; i < kGuard; i++) {
                EXPECT_EQ(i < c.written ? '\0' : '#', buffer[i]) << "byte " << i;
            }
            if (c.written == 0) {
                EXPECT_EQ('#', buffer[0]);
            }
            // A failure is the object's last error; success leaves it cleared.
            Outcome last = callExport(exportNamed(std::string(e.name, 5) + "GetLastError"), h);
            EXPECT_EQ(C(c.rc ? 0 : 2, c.reason), last.codes);
        }
    }
}

TEST_F(ApiNames, NamesAreTheCreatedOnesAndAnyServiceServes) {
    char buffer[16];
    KLLONG length = 0;
    Codes c;
    KLHSRV snd = sender("SND.Q1");
    EXPECT_EQ(1, klRcvGetName(snd, sizeof buffer, &length, buffer, &c.cc, &c.rr));
    EXPECT_STREQ("SND.Q1", buffer);
    EXPECT_EQ(1,
              klPolGetName(policy("POL.DELETE"), sizeof buffer, &length, buffer, nullptr, nullptr));
    EXPECT_STREQ("POL.DELETE", buffer);
    EXPECT_EQ(10, length);
    EXPECT_EQ(1, klDstGetName(distList("DL.ONE"), sizeof buffer, &length, buffer, &c.cc, &c.rr));
    EXPECT_STREQ("DL.ONE", buffer);
}

// The longest name a session gives an object fills a buffer of its length exactly, and one
// more byte terminates it.
TEST_F(ApiNames, LongestNameWithAndWithoutItsTerminator) {
    std::string longName(256, 'N');
    KLHMSG h = message(longName.c_str());
    for (KLLONG buffLen : {256, 257}) {
        char buffer[600];
        std::memset(buffer, '#', sizeof buffer);
        KLLONG length = -1;
        Codes c;
        EXPECT_EQ(1, klMsgGetName(h, buffLen, &length, buffer, &c.cc, &c.rr));
        EXPECT_EQ(256, length);
        EXPECT_EQ(longName, std::string(buffer, 256));
        EXPECT_EQ(buffLen == 256 ? '#' : '\0', buffer[256]);
        EXPECT_EQ('#', buffer[buffLen]);
    }
}

} // namespace
