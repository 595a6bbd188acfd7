// A message's encoding as one value and a policy's wait time, over libklt.so.
#include <string>

#include "sub_fixture.h"

using namespace apitest;

namespace {

// Checks two get/set pairs through the C functions: a message's encoding as one value, and a
// policy's wait time. Tables of calls name the handle, the value and the codes wanted, and a loop
// runs them in order on the same objects, so a later row sees what earlier rows stored. Reads
// after a refusal show that the stored value stayed, and the last-error checks show which codes
// the object itself kept.
class ApiEnc : public SubApiTest {};

TEST_F(ApiEnc, SetAndGetEveryEncoding) {
    KLHMSG m = message("ENC");
    for (KLLONG v : {KLENC_NORMAL, KLENC_REVERSED, KLENC_NORMAL_DEXTRA_FLOAT,
                     KLENC_REVERSED_DEXTRA_FLOAT, KLENC_UNSPECIFIED}) {
        // The same message takes the values in turn, so a set that stored nothing would leave the
        // previous value and fail the comparison below.
        EXPECT_EQ(1, klMsgSetEncoding(m, v, &c.cc, &c.rr)) << c;
        KLLONG got = -77;
        EXPECT_EQ(1, klMsgGetEncoding(m, &got, &c.cc, &c.rr));
        // These are the codes of the get, which overwrote those of the set: even KLENC_UNSPECIFIED
        // reads back without a warning.
        EXPECT_EQ(C(0, 0), c) << v;
        EXPECT_EQ(v, got);
    }
}

// The value is examined before the message, the pointer before the message is read.
TEST_F(ApiEnc, Refusals) {
    KLHMSG m = message("ENC");
    ASSERT_EQ(1, klMsgSetEncoding(m, KLENC_REVERSED_DEXTRA_FLOAT, &c.cc, &c.rr)) << c;
    KLHMSG gone = deletedMessage();
    struct SetRow {
        int32_t h;
        KLLONG value;
        Codes want;
    };
    // The rows fix the order of the checks. Value 5 with handle 0 gives 53, not 13, so the value
    // comes before the message; KLH_DEFAULT_POLICY with 5 gives 422, so default handles are
    // refused before the value is looked at.
    const SetRow sets[] = {{m, 5, C(2, 53)},
                           {m, -1, C(2, 53)},
                           {m, 0x7FFFFFFF, C(2, 53)},
                           {0, 5, C(2, 53)},
                           {gone, 5, C(2, 53)},
                           {0, KLENC_NORMAL, C(2, 13)},
                           {gone, KLENC_NORMAL, C(2, 13)},
                           {KLH_DEFAULT_SEND_MESSAGE, KLENC_NORMAL, C(2, 422)},
                           {KLH_DEFAULT_POLICY, 5, C(2, 422)}};
    for (const SetRow& r : sets) {
        Codes got;
        EXPECT_EQ(0, klMsgSetEncoding(r.h, r.value, &got.cc, &got.rr));
        EXPECT_EQ(r.want, got) << r.h << " " << r.value;
    }
    // Read before the get below. Rows on other handles came after those on m and left its 53 in
    // place.
    EXPECT_EQ(C(2, 53), lastOf(klMsgGetLastError, m));
    KLLONG value = -77;
    EXPECT_EQ(1, klMsgGetEncoding(m, &value, &c.cc, &c.rr));
    EXPECT_EQ(KLENC_REVERSED_DEXTRA_FLOAT, value) << "the parts kept";

    struct GetRow {
        int32_t h;
        bool pointer;
        Codes want;
    };
    const GetRow gets[] = {
        {m, false, C(2, 101)},    {0, false, C(2, 101)},
        {gone, false, C(2, 101)}, {0, true, C(2, 13)},
        {gone, true, C(2, 13)},   {KLH_DEFAULT_RECEIVE_MESSAGE, false, C(2, 422)}};
    for (const GetRow& r : gets) {
        Codes got;
        value = -77;
        EXPECT_EQ(0, klMsgGetEncoding(r.h, r.pointer ? &value : nullptr, &got.cc, &got.rr));
        EXPECT_EQ(r.want, got) << r.h << " " << r.pointer;
        // A refused get leaves the caller's variable alone, so the preset -77 must survive.
        EXPECT_EQ(-77, value);
    }
}

// Waits in range are set and read back; out of range they are refused and the interval kept;
// a read-only interval refuses any value, in range or not.
TEST_F(ApiEnc, WaitTime) {
    KLHPOL pol = policy("POL.SUB.WAIT"), ro = policy("POL.SUB.RO");
    struct Row {
        KLHPOL h;
        KLLONG ms;
        Codes want;
        KLLONG after;
    };
    // Row order matters, since the last column is the interval after the row: -2 and 1000000000
    // still show the 999999999 set before them. For ro the answer is 17 even for -2, so read-only
    // is tested before the range.
    const Row rows[] = {
        {pol, -1, C(0, 0), -1},
        {pol, 0, C(0, 0), 0},
        {pol, 999999999, C(0, 0), 999999999},
        {pol, -2, C(2, 59), 999999999},
        {pol, 1000000000, C(2, 59), 999999999},
        {pol, 250, C(0, 0), 250},
        {ro, 250, C(2, 17), 700},
        {ro, -1, C(2, 17), 700},
        {ro, -2, C(2, 17), 700},
        {ro, 1000000000, C(2, 17), 700},
        {ro, 700, C(2, 17), 700},
    };
    for (const Row& r : rows) {
        Codes got;
        // The function must return 1 exactly when the wanted completion code is 0.
        EXPECT_EQ(r.want.cc == 0, klPolSetWaitTime(r.h, r.ms, &got.cc, &got.rr) == 1);
        EXPECT_EQ(r.want, got) << r.ms;
        KLLONG now = -77;
        EXPECT_EQ(1, klPolGetWaitTime(r.h, &now, nullptr, nullptr));
        EXPECT_EQ(r.after, now) << r.ms;
    }
    EXPECT_EQ(C(2, 17), lastOf(klPolGetLastError, ro));
    // The last refusal on pol was 1000000000; the successful set of 250 after it did not clear the
    // 59.
    EXPECT_EQ(C(2, 59), lastOf(klPolGetLastError, pol));
    KLHPOL gone = policy("GONE");
    Codes k;
    ASSERT_EQ(1, klSesDeletePolicy(ses, &gone, &k.cc, &k.rr)) << k;
    // A default handle of another kind, here the subscriber's, counts as no policy and gives 11,
    // whereas the policy defaults below give 422.
    for (int32_t h : {0, gone, KLH_DEFAULT_SUBSCRIBER}) {
        EXPECT_EQ(0, klPolSetWaitTime(h, 10, &c.cc, &c.rr));
        EXPECT_EQ(C(2, 11), c) << h;
    }
    for (int32_t h : {KLH_DEFAULT_POLICY, KLH_SYNCPOINT_POLICY}) {
        EXPECT_EQ(0, klPolSetWaitTime(h, 10, &c.cc, &c.rr));
        EXPECT_EQ(C(2, 422), c) << h;
    }
}

} // namespace
