// The descriptor of a get into the receive message's properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "klsrvrcv.h"
#include "../message/msg_fixture.h"

namespace {

// One row of the table behind DescriptorFieldsBecomeProperties. set changes a default descriptor
// and extension, simulated is handed to RetrMsgPropFromHVMD as it stands, and expect holds the
// properties to read back. A property not listed is not checked, so a row names what its fields
// bear on. set is a plain function pointer, so its lambdas cannot capture.
struct DescCase {
    const char* what;
    void (*set)(HVMD&, HVMDE&);
    int simulated;
    std::vector<std::pair<int, int>> expect; // property id, value
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DescCase. A failing case then shows its text.
void PrintTo(const DescCase& c, std::ostream* os) { *os << c.what; }

// Report options come out as levels: for exceptions 0x1000000 gives 1, 0x3000000 gives 2 and
// 0x7000000 gives 3. The two id options work the other way round: they are 1 with no bits set and
// 0 once 0x80 and 0x40 are set. Each encoding is read from its own hex digit, so 0x311 changes
// only the float property, to 2.
const DescCase kDescCases[] = {
    {"no report",
     [](HVMD& m, HVMDE&) { m.Report = 0; },
     0,
     {{KLMSG_INT_RO_EXCEPTION, 0},
      {KLMSG_INT_RO_EXPIRY, 0},
      {KLMSG_INT_RO_COA, 0},
      {KLMSG_INT_RO_COD, 0},
      {KLMSG_INT_RO_NEW_MSG_ID, 1},
      {KLMSG_INT_RO_COPY_MSG_ID, 1}}},
    {"plain reports",
     [](HVMD& m, HVMDE&) { m.Report = 0x1000000 | 0x200000 | 0x100 | 0x800; },
     0,
     {{KLMSG_INT_RO_EXCEPTION, 1},
      {KLMSG_INT_RO_EXPIRY, 1},
      {KLMSG_INT_RO_COA, 1},
      {KLMSG_INT_RO_COD, 1}}},
    {"reports with data",
     [](HVMD& m, HVMDE&) { m.Report = 0x3000000 | 0x600000 | 0x300 | 0x1800; },
     0,
     {{KLMSG_INT_RO_EXCEPTION, 2},
      {KLMSG_INT_RO_EXPIRY, 2},
      {KLMSG_INT_RO_COA, 2},
      {KLMSG_INT_RO_COD, 2}}},
    {"reports with full data",
     [](HVMD& m, HVMDE&) { m.Report = 0x7000000 | 0xE00000 | 0x700 | 0x3800; },
     0,
     {{KLMSG_INT_RO_EXCEPTION, 3},
      {KLMSG_INT_RO_EXPIRY, 3},
      {KLMSG_INT_RO_COA, 3},
      {KLMSG_INT_RO_COD, 3}}},
    {"pan, nan, pass ids, discard",
     [](HVMD& m, HVMDE&) { m.Report = 0x1 | 0x2 | 0x80 | 0x40 | 0x8000000; },
     0,
     {{KLMSG_INT_RO_PAN, 1},
      {KLMSG_INT_RO_NAN, 1},
      {KLMSG_INT_RO_NEW_MSG_ID, 0},
      {KLMSG_INT_RO_COPY_MSG_ID, 0},
      {KLMSG_INT_RO_DISCARD, 1}}},
    {"encoding 0x222",
     [](HVMD& m, HVMDE&) { m.Encoding = 0x222; },
     0,
     {{KLMSG_INT_INT_ENCODING, 1}, {KLMSG_INT_DEC_ENCODING, 1}, {KLMSG_INT_FLOAT_ENCODING, 1}}},
    {"encoding 0x111",
     [](HVMD& m, HVMDE&) { m.Encoding = 0x111; },
     0,
     {{KLMSG_INT_INT_ENCODING, 0}, {KLMSG_INT_DEC_ENCODING, 0}, {KLMSG_INT_FLOAT_ENCODING, 0}}},
    {"encoding 0x311",
     [](HVMD& m, HVMDE&) { m.Encoding = 0x311; },
     0,
     {{KLMSG_INT_INT_ENCODING, 0}, {KLMSG_INT_DEC_ENCODING, 0}, {KLMSG_INT_FLOAT_ENCODING, 2}}},
    {"encoding 0x999",
     [](HVMD& m, HVMDE&) { m.Encoding = 0x999; },
     0,
     {{KLMSG_INT_INT_ENCODING, 4}, {KLMSG_INT_DEC_ENCODING, 4}, {KLMSG_INT_FLOAT_ENCODING, 4}}},
    {"persistence as queue",
     [](HVMD& m, HVMDE&) { m.Persistence = 2; },
     0,
     {{KLMSG_INT_PERSISTENT, 0}}},
    {"persistent", [](HVMD& m, HVMDE&) { m.Persistence = 1; }, 0, {{KLMSG_INT_PERSISTENT, 1}}},
    {"only message of a group",
     [](HVMD& m, HVMDE&) {
         // Flags 0x8 (in group) and 0x10 (last) with number 1 give 1 + 2 + 4 = 7: in group, first
         // and last at once.
         m.MsgFlags = 0x18;
         m.MsgSeqNumber = 1;
     },
     0,
     {{KLMSG_INT_IN_GROUP, 7}, {KLMSG_INT_SEQ_NO, 1}}},
    {"first of a group",
     [](HVMD& m, HVMDE&) {
         // No flag marks a first message; number 1 together with 0x8 does, giving 1 + 2 = 3.
         m.MsgFlags = 0x8;
         m.MsgSeqNumber = 1;
     },
     0,
     {{KLMSG_INT_IN_GROUP, 3}}},
    {"middle of a group",
     [](HVMD& m, HVMDE&) {
         // The same flag as for the first message, but number 3 leaves out the 2, so the status is
         // 1.
         m.MsgFlags = 0x8;
         m.MsgSeqNumber = 3;
     },
     0,
     {{KLMSG_INT_IN_GROUP, 1}, {KLMSG_INT_SEQ_NO, 3}}},
    {"last of a group",
     [](HVMD& m, HVMDE&) {
         // Number 5 is not the first, so 0x18 gives 1 + 4 = 5.
         m.MsgFlags = 0x18;
         m.MsgSeqNumber = 5;
     },
     0,
     {{KLMSG_INT_IN_GROUP, 5}}},
    {"last flag without group",
     [](HVMD& m, HVMDE&) {
         // Without 0x8 the last flag counts for nothing and the status is 0.
         m.MsgFlags = 0x10;
         m.MsgSeqNumber = 7;
     },
     0,
     {{KLMSG_INT_IN_GROUP, 0}}},
    {"segmentation allowed",
     [](HVMD& m, HVMDE&) { m.MsgFlags = 0x1; },
     0,
     {{KLMSG_INT_SEGMENTS, 1}, {KLMSG_INT_IN_GROUP, 0}}},
    {"simulated: group from the extension",
     [](HVMD& m, HVMDE& e) {
         // The descriptor's flags are cleared, so status 1 can come only from the extension, which
         // is read because simulated is 1.
         m.MsgFlags = 0;
         e.MsgFlags = 0x8;
         e.MsgSeqNumber = 3;
     },
     1,
     {{KLMSG_INT_IN_GROUP, 1}}},
    {"numbers",
     [](HVMD& m, HVMDE&) {
         // The values all differ, so a field copied into the wrong property shows up. The length
         // 123 is no descriptor field; it is the third argument of the call in the test.
         m.BackoutCount = 4;
         m.CodedCharSetId = 819;
         m.OriginalLength = 77;
         m.Expiry = 600;
         m.Feedback = 3;
         m.MsgType = 2;
         m.Priority = 7;
         m.PutApplType = 6;
     },
     0,
     {{KLMSG_INT_BACKOUT_COUNT, 4},
      {KLMSG_INT_CCSID, 819},
      {KLMSG_INT_ORIGINAL_LEN, 77},
      {KLMSG_INT_EXPIRY, 600},
      {KLMSG_INT_FB, 3},
      {KLMSG_INT_MSG_TYPE, 2},
      {KLMSG_INT_PRIORITY, 7},
      {KLMSG_INT_APPL_TYPE, 6},
      {KLMSG_INT_MSG_LEN, 123}}},
};

// Adds the case parameter to the message fixture, which supplies msg, st and getInt.
class RcvPropsTest : public MsgTest, public ::testing::WithParamInterface<DescCase> {};

TEST_P(RcvPropsTest, DescriptorFieldsBecomeProperties) {
    const DescCase& c = GetParam();
    HVMD md = HVMD_DEFAULT;
    HVMDE mde = HVMDE_DEFAULT;
    // The default priority of -1 would be refused, so 0 replaces it before the case runs. A case
    // can still choose its own, as "numbers" does with 7.
    md.Priority = 0;
    c.set(md, mde);
    EXPECT_TRUE(RetrMsgPropFromHVMD(md, mde, 123, msg, c.simulated, &st)) << std::hex << st.code;
    EXPECT_EQ(KL_ERR_OK, st.code);
    // The property id goes into the failure text because one case checks several properties in
    // this loop.
    for (const auto& e : c.expect) EXPECT_EQ(e.second, getInt(e.first)) << "property " << e.first;
}

// GoogleTest allows only letters, digits and underscores in these names, so "encoding 0x222"
// becomes encoding_0x222. Names must also be unique: two cases that differ only in punctuation
// would clash.
INSTANTIATE_TEST_SUITE_P(Cases, RcvPropsTest, ::testing::ValuesIn(kDescCases),
                         [](const auto& info) {
                             std::string n = info.param.what;
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

// Fields are filled to their last byte, leaving no room for a terminator. A property built by
// looking for a zero byte or cutting trailing blanks would come out with the wrong length.
TEST_F(MsgTest, RcvPropsStringsKeepTheirFullWidth) {
    HVMD md = HVMD_DEFAULT;
    md.Priority = 0;
    // The ids are binary. The group id is left unset on purpose and must still come back as 24
    // zero bytes, not as an empty string.
    memset(md.MsgId, 0xA1, 24);
    memset(md.CorrelId, 0xB2, 24);
    memcpy(md.Format, "HVSTR   ", 8);
    memcpy(md.UserIdentifier, "user12345678", 12);
    memset(md.AccountingToken, 0x07, 32);
    memcpy(md.ApplIdentityData, "identity-data-identity-data-1234", 32);
    // The text has 27 characters, so the 28 bytes copied include its terminator. That is why the
    // check below compares 27 characters and then the size of 28 separately.
    memcpy(md.PutApplName, "application-name-of-28-char", 28);
    memcpy(md.PutDate, "20261214", 8);
    memcpy(md.PutTime, "17180000", 8);
    memcpy(md.ApplOriginData, "orig", 4);
    HVMDE mde = HVMDE_DEFAULT;
    ASSERT_TRUE(RetrMsgPropFromHVMD(md, mde, 0, msg, 0, &st)) << std::hex << st.code;
    EXPECT_EQ(std::string(24, '\xA1'), getStr(KLMSG_STR_MSG_ID));
    EXPECT_EQ(std::string(24, '\xB2'), getStr(KLMSG_STR_CORREL_ID));
    EXPECT_EQ(std::string(24, '\0'), getStr(KLMSG_STR_GROUP_ID));
    EXPECT_EQ("HVSTR   ", getStr(KLMSG_STR_FORMAT));
    EXPECT_EQ("user12345678", getStr(KLMSG_STR_USER_ID));
    EXPECT_EQ(std::string(32, '\x07'), getStr(KLMSG_STR_ACCT_TOKEN));
    EXPECT_EQ("identity-data-identity-data-1234", getStr(KLMSG_STR_APPL_ID_DATA));
    EXPECT_EQ("application-name-of-28-char", getStr(KLMSG_STR_APPL_NAME).substr(0, 27));
    EXPECT_EQ(28u, getStr(KLMSG_STR_APPL_NAME).size());
    EXPECT_EQ("20261214", getStr(KLMSG_STR_SEND_DATE));
    EXPECT_EQ("17180000", getStr(KLMSG_STR_SEND_TIME));
    EXPECT_EQ("orig", getStr(KLMSG_STR_APPL_ORG_DATA));
}

// A value the message refuses stops the properties there; the result is FALSE.
TEST_F(MsgTest, RcvPropsRefusedValueFails) {
    HVMD md = HVMD_DEFAULT; // priority -1 is outside the message's range
    HVMDE mde = HVMDE_DEFAULT;
    EXPECT_FALSE(RetrMsgPropFromHVMD(md, mde, 0, msg, 0, &st));
    EXPECT_EQ(KL_ERR_PRIORITY_ERR, st.code);
    KLHMSG gone = -1;
    // With the priority now acceptable, the invalid message handle is the only thing left to
    // refuse, so the second code must be the handle's.
    md.Priority = 0;
    EXPECT_FALSE(RetrMsgPropFromHVMD(md, mde, 0, gone, 0, &st));
    EXPECT_EQ(KL_ERR_MESSAGE_HANDLE_ERR, st.code);
}

} // namespace
