// klMsgGetEncoding over every combination of the three encoding parts 0 to 4, each part set
// by itself through the extension property function, over libklt.so.
#include <string>

#include "sub_fixture.h"

using namespace apitest;

namespace {

class ApiEncParts : public SubApiTest {
  protected:
    void parts(KLHMSG m, int i, int d, int f) {
        const int ids[3] = {KLMSG_INT_INT_ENCODING, KLMSG_INT_DEC_ENCODING,
                            KLMSG_INT_FLOAT_ENCODING};
        const int values[3] = {i, d, f};
        for (int k = 0; k < 3; k++) {
            Codes s;
            ASSERT_EQ(1, klxMsgSetIntProp(m, ids[k], values[k], &s.cc, &s.rr)) << s;
        }
    }
};

// The combinations that have a value of their own (integer, decimal, float -> value, reason);
// every other one gives 4 with the warning 52.
struct Known {
    int i, d, f;
    KLLONG value, reason;
};
const Known kKnown[] = {
    {0, 0, 0, 0, 0},  {0, 0, 4, 0, 0},  {0, 4, 0, 0, 0},  {0, 4, 4, 0, 0},  {4, 0, 0, 0, 0},
    {4, 0, 4, 0, 0},  {4, 4, 0, 0, 0},  {1, 1, 1, 1, 0},  {0, 0, 2, 2, 0},  {1, 1, 2, 3, 0},
    {4, 4, 4, 4, 0},  {1, 1, 4, 1, 51}, {1, 4, 1, 1, 51}, {1, 4, 4, 1, 51}, {4, 1, 1, 1, 51},
    {4, 1, 4, 1, 51}, {4, 4, 1, 1, 51}, {0, 4, 2, 2, 51}, {4, 0, 2, 2, 51}, {4, 4, 2, 2, 51},
    {1, 4, 2, 3, 51}, {4, 1, 2, 3, 51},
};

TEST_F(ApiEncParts, EveryCombination) {
    KLHMSG m = message("ENC");
    int known = 0;
    for (int i = 0; i <= 4; i++) {
        for (int d = 0; d <= 4; d++) {
            for (int f = 0; f <= 4; f++) {
                KLLONG value = KLENC_UNSPECIFIED, reason = 52;
                for (const Known& k : kKnown)
                    if (k.i == i && k.d == d && k.f == f) {
                        value = k.value;
                        reason = k.reason;
                        known++;
                    }
                parts(m, i, d, f);
                KLLONG got = -77;
                Codes cc;
                EXPECT_EQ(1, klMsgGetEncoding(m, &got, &cc.cc, &cc.rr));
                EXPECT_EQ(C(reason ? 1 : 0, reason), cc) << i << d << f;
                EXPECT_EQ(value, got) << i << d << f;
            }
        }
    }
    EXPECT_EQ((int)(sizeof kKnown / sizeof kKnown[0]), known);
}

// A warning becomes the message's last error unless a failure is stored there.
TEST_F(ApiEncParts, WarningsInLastError) {
    KLHMSG m = message("ENC");
    KLLONG value = -77;
    parts(m, 4, 4, 1);
    EXPECT_EQ(1, klMsgGetEncoding(m, &value, &c.cc, &c.rr));
    EXPECT_EQ(C(1, 51), lastOf(klMsgGetLastError, m));
    parts(m, 2, 2, 2);
    EXPECT_EQ(1, klMsgGetEncoding(m, &value, &c.cc, &c.rr));
    EXPECT_EQ(C(1, 52), lastOf(klMsgGetLastError, m));
    EXPECT_EQ(0, klMsgSetEncoding(m, 9, &c.cc, &c.rr));
    parts(m, 4, 4, 2);
    EXPECT_EQ(1, klMsgGetEncoding(m, &value, &c.cc, &c.rr));
    EXPECT_EQ(C(1, 51), c);
    EXPECT_EQ(2, value);
    EXPECT_EQ(C(2, 53), lastOf(klMsgGetLastError, m));
}

} // namespace
