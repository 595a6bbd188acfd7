// Message properties: integer ranges as one table, all-or-nothing sets, string limits that
// follow the session's transport type, and the string get buffer rules.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "msg_fixture.h"

namespace {

// Checks reading and writing of message properties, the integer ones from one table and the string
// ones case by case. Each row here gives an inclusive range, the code for a value outside it, and
// the code when the property comes first in a get without a value array. Tests set a property
// through the fixture's helpers, read it back, and after a refusal check both the code in st and
// that the old value is still there. String sets also depend on the session recorded in the
// message, so some tests open, close or exchange it on the way.
struct IntCase {
    int id;
    int lo, hi;
    int32_t badCode, nullCode;
};

// A badCode of KL_ERR_OK marks a property without limits. The range test relies on it to skip the
// out-of-range half, so a row that spans all of int must use it.
const IntCase kIntCases[] = {
    {KLMSG_INT_HAS_CONTEXT, 0, 1, KL_ERR_PROPERTY_VALUE_INVALID, KL_ERR_NULL_POINTER},
    {KLMSG_INT_APPL_TYPE, -1, 999999999, KL_ERR_PROPERTY_VALUE_INVALID, KL_ERR_NULL_POINTER},
    {KLMSG_INT_BACKOUT_COUNT, 0, 999999999, KL_ERR_COUNT_ERR, KL_ERR_COUNT_PTR_ERR},
    {KLMSG_INT_CCSID, -2, 999999999, KL_ERR_CCSID_ERR, KL_ERR_CCSID_PTR_ERR},
    {KLMSG_INT_MSG_DATA_LEN, 0, 999999999, KL_ERR_MSG_LEN_ERR, KL_ERR_DATA_LEN_PTR_ERR},
    {KLMSG_INT_MSG_LEN, 0, 999999999, KL_ERR_MSG_LEN_ERR, KL_ERR_MSG_LEN_PTR_ERR},
    {KLMSG_INT_ORIGINAL_LEN, -1, 999999999, KL_ERR_MSG_LEN_ERR, KL_ERR_MSG_LEN_PTR_ERR},
    {KLMSG_INT_DATA_OFFSET, 0, 999999999, KL_ERR_DATA_OFFSET_ERR, KL_ERR_DATA_OFFSET_PTR_ERR},
    {KLMSG_INT_INT_ENCODING, 0, 4, KL_ERR_ENC_VALUE_INVALID, KL_ERR_ENCODING_PTR_ERR},
    {KLMSG_INT_DEC_ENCODING, 0, 4, KL_ERR_ENC_VALUE_INVALID, KL_ERR_ENCODING_PTR_ERR},
    {KLMSG_INT_FLOAT_ENCODING, 0, 4, KL_ERR_ENC_VALUE_INVALID, KL_ERR_ENCODING_PTR_ERR},
    {KLMSG_INT_EXPIRY, -1, 999999999, KL_ERR_EXPIRY_ERR, KL_ERR_EXPIRY_PTR_ERR},
    {KLMSG_INT_FB, 0, 999999999, KL_ERR_REPORT_CODE_ERR, KL_ERR_REPORT_CODE_PTR_ERR},
    {KLMSG_INT_MSG_TYPE, 0, 999999999, KL_ERR_MSG_TYPE_ERR, KL_ERR_MSG_TYPE_PTR_ERR},
    {KLMSG_INT_SEQ_NO, 1, 999999999, KL_ERR_SEQ_NO_ERR, KL_ERR_SEQ_NO_PTR_ERR},
    {KLMSG_INT_PERSISTENT, 0, 1, KL_ERR_PERSISTENCE_ERR, KL_ERR_PERSISTENCE_PTR_ERR},
    {KLMSG_INT_PRIORITY, 0, 999999999, KL_ERR_PRIORITY_ERR, KL_ERR_PRIORITY_PTR_ERR},
    {KLMSG_INT_RO_EXCEPTION, 0, 3, KL_ERR_REPORT_OPTION_ERR, KL_ERR_REPORT_OPTION_PTR_ERR},
    {KLMSG_INT_RO_EXPIRY, 0, 3, KL_ERR_REPORT_OPTION_ERR, KL_ERR_REPORT_OPTION_PTR_ERR},
    {KLMSG_INT_RO_COA, 0, 3, KL_ERR_REPORT_OPTION_ERR, KL_ERR_REPORT_OPTION_PTR_ERR},
    {KLMSG_INT_RO_COD, 0, 3, KL_ERR_REPORT_OPTION_ERR, KL_ERR_REPORT_OPTION_PTR_ERR},
    {KLMSG_INT_RO_COPY_MSG_ID, 0, 1, KL_ERR_REPORT_OPTION_ERR, KL_ERR_REPORT_OPTION_PTR_ERR},
    {KLMSG_INT_RO_DISCARD, 0, 1, KL_ERR_REPORT_OPTION_ERR, KL_ERR_REPORT_OPTION_PTR_ERR},
    {KLMSG_INT_RO_PAN, 0, 1, KL_ERR_REPORT_OPTION_ERR, KL_ERR_REPORT_OPTION_PTR_ERR},
    {KLMSG_INT_RO_NAN, 0, 1, KL_ERR_REPORT_OPTION_ERR, KL_ERR_REPORT_OPTION_PTR_ERR},
    {KLMSG_INT_RO_NEW_MSG_ID, 0, 1, KL_ERR_REPORT_OPTION_ERR, KL_ERR_REPORT_OPTION_PTR_ERR},
    {KLMSG_INT_SEGMENTS, 0, 1, KL_ERR_SEGMENT_ERR, KL_ERR_SEGMENT_PTR_ERR},
    {KLMSG_INT_IN_GROUP, 0, 7, KL_ERR_GROUP_STATUS_ERR, KL_ERR_GROUP_STATUS_PTR_ERR},
    {KLMSG_INT_APPL_CCSID, 0, 999999999, KL_ERR_CCSID_ERR, KL_ERR_CCSID_PTR_ERR},
    {KLMSG_INT_USER_CONTEXT, INT_MIN, INT_MAX, KL_ERR_OK, KL_ERR_HANDLE_PTR_ERR},
};

} // namespace

class MsgPropsTest : public MsgTest {};

TEST_F(MsgPropsTest, IntegerPropertiesAtTheirRangeEnds) {
    for (const IntCase& c : kIntCases) {
        for (int v : {c.lo, c.hi}) {
            EXPECT_TRUE(setInt(c.id, v)) << c.id << " = " << v;
            EXPECT_EQ(getInt(c.id), v) << c.id;
        }
        // Leaving here also keeps c.lo - 1 and c.hi + 1 from overflowing for the INT_MIN to
        // INT_MAX row.
        if (c.badCode == KL_ERR_OK) continue; // every 32-bit value is accepted
        // Tries both neighbours of the range: for 0 to 3 these are -1 and 4, and for the sequence
        // number, which starts at 1, the lower one is 0.
        for (int v : {c.lo - 1, c.hi + 1}) {
            // Starting again from the low end gives a known value that the refused set must leave
            // in place.
            ASSERT_TRUE(setInt(c.id, c.lo));
            EXPECT_FALSE(setInt(c.id, v)) << c.id << " = " << v;
            EXPECT_EQ(st.code, c.badCode) << c.id << " = " << v;
            EXPECT_EQ(st.secondary, 0);
            EXPECT_EQ(getInt(c.id), c.lo) << c.id; // unchanged
        }
    }
}

TEST_F(MsgPropsTest, GetIntoNullValuesGivesTheFirstIdsCode) {
    for (const IntCase& c : kIntCases) {
        // Priority comes second with a null code of its own, so the result shows that the first id
        // picks the code.
        int ids[2] = {c.id, KLMSG_INT_PRIORITY};
        EXPECT_FALSE(klTzMsgGetIntProps(msg, 2, ids, nullptr, &st));
        EXPECT_EQ(st.code, c.nullCode) << c.id;
    }
    int unknown[1] = {999};
    EXPECT_FALSE(klTzMsgGetIntProps(msg, 1, unknown, nullptr, &st));
    // An id that is not known has no code of its own and falls back to the general null pointer
    // error, as does a missing id array.
    EXPECT_EQ(st.code, KL_ERR_NULL_POINTER);
    int v = 0;
    EXPECT_FALSE(klTzMsgGetIntProps(msg, 1, nullptr, &v, &st));
    EXPECT_EQ(st.code, KL_ERR_NULL_POINTER);
    // With a count of 0 neither the null values nor the unknown id matters.
    EXPECT_TRUE(klTzMsgGetIntProps(msg, 0, unknown, nullptr, &st));
}

TEST_F(MsgPropsTest, ASetWithOneBadPairChangesNothing) {
    ASSERT_TRUE(setInt(KLMSG_INT_BACKOUT_COUNT, 1));
    int ids1[] = {KLMSG_INT_BACKOUT_COUNT, KLMSG_INT_PERSISTENT};
    // The first pair is valid and the second is outside 0 to 1. Backout count staying at 1 proves
    // that all pairs are checked before any is stored.
    int vals1[] = {5, 2};
    EXPECT_FALSE(klTzMsgSetIntProps(msg, 2, ids1, vals1, &st));
    EXPECT_EQ(st.code, KL_ERR_PERSISTENCE_ERR);
    EXPECT_EQ(getInt(KLMSG_INT_BACKOUT_COUNT), 1);

    int ids2[] = {KLMSG_INT_MSG_TYPE, 999};
    int vals2[] = {3, 0};
    EXPECT_FALSE(klTzMsgSetIntProps(msg, 2, ids2, vals2, &st));
    EXPECT_EQ(st.code, KL_ERR_MSG_INT_PROP_ID_ERR);
    // A set leaves secondary at 0 for an unknown id, whereas a get puts the id there.
    EXPECT_EQ(st.secondary, 0);
    EXPECT_EQ(getInt(KLMSG_INT_MSG_TYPE), 8);

    // repeated ids: the last value wins
    int ids3[] = {KLMSG_INT_PRIORITY, KLMSG_INT_PRIORITY};
    int vals3[] = {3, 6};
    ASSERT_TRUE(klTzMsgSetIntProps(msg, 2, ids3, vals3, &st));
    EXPECT_EQ(getInt(KLMSG_INT_PRIORITY), 6);

    // null arrays refuse even an empty set; a count of 0 or less sets nothing
    EXPECT_FALSE(klTzMsgSetIntProps(msg, 0, nullptr, vals3, &st));
    EXPECT_EQ(st.code, KL_ERR_NULL_POINTER);
    EXPECT_FALSE(klTzMsgSetIntProps(msg, 1, ids3, nullptr, &st));
    EXPECT_EQ(st.code, KL_ERR_NULL_POINTER);
    // These arrays contain the unknown id 999, so success shows that a negative count keeps them
    // from being looked at.
    EXPECT_TRUE(klTzMsgSetIntProps(msg, -3, ids2, vals2, &st));
}

TEST_F(MsgPropsTest, GetStopsAtAnUnknownId) {
    int ids[] = {KLMSG_INT_MSG_TYPE, 999, KLMSG_INT_PRIORITY};
    // The -7 marks which entries the call wrote. Unlike a set, a get is not all or nothing: the
    // value before the unknown id is delivered, while that entry and the ones after it stay as
    // they were.
    int vals[] = {-7, -7, -7};
    EXPECT_FALSE(klTzMsgGetIntProps(msg, 3, ids, vals, &st));
    EXPECT_EQ(st.code, KL_ERR_MSG_INT_PROP_ID_ERR);
    EXPECT_EQ(st.secondary, 999);
    EXPECT_EQ(vals[0], 8);
    EXPECT_EQ(vals[1], -7);
    EXPECT_EQ(vals[2], -7);
}

// Format and correlation id take up to 512 bytes while the session reports transport type 4
// (as before it is opened), else 8 and 24.
TEST_F(MsgPropsTest, FormatAndCorrelIdLimitsFollowTheTransportType) {
    // The two flags say whether the length is accepted before and after the session is opened;
    // code is what a refusal gives in either state.
    struct Case {
        int id;
        int len;
        bool beforeOpen, afterOpen;
        int32_t code;
    };
    const Case cases[] = {
        {KLMSG_STR_FORMAT, 8, true, true, KL_ERR_FMT_LEN_ERR},
        {KLMSG_STR_FORMAT, 9, true, false, KL_ERR_FMT_LEN_ERR},
        {KLMSG_STR_FORMAT, 512, true, false, KL_ERR_FMT_LEN_ERR},
        {KLMSG_STR_FORMAT, 513, false, false, KL_ERR_FMT_LEN_ERR},
        {KLMSG_STR_CORREL_ID, 24, true, true, KL_ERR_COR_ID_LEN_ERR},
        {KLMSG_STR_CORREL_ID, 25, true, false, KL_ERR_COR_ID_LEN_ERR},
        {KLMSG_STR_CORREL_ID, 513, false, false, KL_ERR_COR_ID_LEN_ERR},
        {KLMSG_STR_MSG_ID, 512, true, true, KL_ERR_MSG_ID_LEN_ERR},
        {KLMSG_STR_MSG_ID, 513, false, false, KL_ERR_MSG_ID_LEN_ERR},
        {KLMSG_STR_GROUP_ID, 512, true, true, KL_ERR_GROUP_ID_LEN_ERR},
        {KLMSG_STR_GROUP_ID, 513, false, false, KL_ERR_GROUP_ID_LEN_ERR},
        {KLMSG_STR_GROUP_ID, -2, false, false, KL_ERR_GROUP_ID_LEN_ERR},
    };
    for (int open : {0, 1}) {
        // The loop variable hides the fixture's method of the same name, hence the qualified call.
        // The first pass runs with the session never opened, the second with it open.
        if (open) MsgTest::open(819);
        for (const Case& c : cases) {
            // Three bytes fit under every limit, so this set works in both passes and leaves a
            // value to recognise after a refusal.
            ASSERT_TRUE(setStr(c.id, "OLD"));
            std::string v(c.len > 0 ? c.len : 0, 'x');
            // The marker at the end exposes a value that was cut short by a byte.
            if (c.len > 0) v[c.len - 1] = 'E';
            // Called directly because setStr would pass the string's own size, and the -2 case
            // needs a length that no string has.
            bool ok = klTzMsgSetStringProp(msg, c.id, c.len, v.data(), &st);
            bool want = open ? c.afterOpen : c.beforeOpen;
            EXPECT_EQ(ok, want) << c.id << " len " << c.len << " open " << open;
            if (want) {
                EXPECT_EQ(getStr(c.id), v);
            } else {
                EXPECT_EQ(st.code, c.code) << c.id << " len " << c.len;
                EXPECT_EQ(getStr(c.id), "OLD");
            }
        }
    }
    // a short format stays short
    ASSERT_TRUE(setStr(KLMSG_STR_FORMAT, "AB"));
    // The default is blank-padded to 8 bytes, but a value set by the caller keeps its own length.
    EXPECT_EQ(rec()->format.length, 2);
    // the session is asked before every set: a close keeps the transport type of the open,
    // a session never opened has none
    close();
    EXPECT_FALSE(setStr(KLMSG_STR_FORMAT, std::string(9, 'f')));
    EXPECT_EQ(st.code, KL_ERR_FMT_LEN_ERR);
    // With a session that was never opened the larger limit is back, so the 9 bytes refused a
    // moment ago are now accepted.
    ASSERT_TRUE(klTzMsgSetSessionHandle(msg, kltest::createSession(dir, false, "NEW"), &st));
    EXPECT_TRUE(setStr(KLMSG_STR_FORMAT, std::string(9, 'f')));
}

TEST_F(MsgPropsTest, ContextStringsAndTheName) {
    // All seven context strings share the 512-byte limit and the general length and null pointer
    // codes.
    for (int id = 50; id <= 56; id++) {
        std::string v = "ctx" + std::to_string(id);
        ASSERT_TRUE(setStr(id, v)) << id;
        EXPECT_EQ(getStr(id), v);
        EXPECT_TRUE(setStr(id, std::string(512, 'c')));
        EXPECT_FALSE(setStr(id, std::string(513, 'c')));
        EXPECT_EQ(st.code, KL_ERR_LENGTH_ERR) << id;
        EXPECT_FALSE(klTzMsgSetStringProp(msg, id, 3, nullptr, &st));
        EXPECT_EQ(st.code, KL_ERR_NULL_POINTER);
        // A null pointer is fine when there is nothing to copy. The set still takes effect: it
        // replaces the 512 bytes stored above.
        EXPECT_TRUE(klTzMsgSetStringProp(msg, id, 0, nullptr, &st)); // empty string
        EXPECT_EQ(getStr(id), "");
    }
    // Length -1 measures the terminated string, as it does for the name at creation.
    ASSERT_TRUE(klTzMsgSetStringProp(msg, KLMSG_STR_APPL_NAME, -1, "nul-terminated", &st));
    EXPECT_EQ(getStr(KLMSG_STR_APPL_NAME), "nul-terminated");
    // The name can be read as a property but is fixed once the message has been created.
    EXPECT_FALSE(setStr(KLOBJ_STR_NAME, "NEW"));
    EXPECT_EQ(st.code, KL_ERR_SET_NAME_INVALID);
    EXPECT_EQ(getStr(KLOBJ_STR_NAME), "MSG1");
    EXPECT_FALSE(setStr(4711, "x"));
    EXPECT_EQ(st.code, KL_ERR_MSG_STR_PROP_ID_ERR);
    char buf[8];
    int len = 0;
    EXPECT_FALSE(klTzMsgGetStringProp(msg, 4711, sizeof buf, &len, buf, &st));
    EXPECT_EQ(st.code, KL_ERR_MSG_STR_PROP_ID_ERR);
}

TEST_F(MsgPropsTest, NullPointerCodesOfTheStringOperations) {
    // Expected codes for a set without a value, a get without a length pointer, and a get without
    // a buffer. The last row stands for a property that has only the general code.
    struct Case {
        int id;
        int32_t setNull, lenPtr, bufPtr;
    };
    const Case cases[] = {
        {KLOBJ_STR_NAME, KL_ERR_SET_NAME_INVALID, KL_ERR_NAME_LEN_PTR_ERR,
         KL_ERR_NAME_BUFFER_PTR_ERR},
        {KLMSG_STR_FORMAT, KL_ERR_FMT_PTR_ERR, KL_ERR_FMT_LEN_PTR_ERR, KL_ERR_FMT_BUFF_PTR_ERR},
        {KLMSG_STR_CORREL_ID, KL_ERR_COR_ID_PTR_ERR, KL_ERR_COR_ID_LEN_PTR_ERR,
         KL_ERR_COR_ID_BUFF_PTR_ERR},
        {KLMSG_STR_MSG_ID, KL_ERR_MSG_ID_PTR_ERR, KL_ERR_MSG_ID_LEN_PTR_ERR,
         KL_ERR_MSG_ID_BUFF_PTR_ERR},
        {KLMSG_STR_GROUP_ID, KL_ERR_GROUP_ID_PTR_ERR, KL_ERR_GROUP_ID_LEN_PTR_ERR,
         KL_ERR_GROUP_ID_BUFF_PTR_ERR},
        {KLMSG_STR_APPL_NAME, KL_ERR_NULL_POINTER, KL_ERR_NULL_POINTER, KL_ERR_NULL_POINTER},
    };
    for (const Case& c : cases) {
        // Length 4 is within every limit, so the missing value is the only thing wrong. The name
        // is the exception: it refuses any set.
        EXPECT_FALSE(klTzMsgSetStringProp(msg, c.id, 4, nullptr, &st));
        EXPECT_EQ(st.code, c.setNull) << c.id;
        // Buffer length 0 asks for the length only, so with no pointer to put it in the call has
        // nothing to deliver.
        EXPECT_FALSE(klTzMsgGetStringProp(msg, c.id, 0, nullptr, nullptr, &st));
        EXPECT_EQ(st.code, c.lenPtr) << c.id;
        int len = 0;
        // Here the length pointer is good, which leaves the missing buffer as the only error.
        EXPECT_FALSE(klTzMsgGetStringProp(msg, c.id, 10, &len, nullptr, &st));
        EXPECT_EQ(st.code, c.bufPtr) << c.id;
    }
}

TEST_F(MsgPropsTest, StringGetBufferLengths) {
    char buf[16];
    int len = -1;
    // The # filler shows exactly which bytes a call wrote.
    std::memset(buf, '#', sizeof buf);
    ASSERT_TRUE(klTzMsgGetStringProp(msg, KLMSG_STR_FORMAT, 0, &len, buf, &st));
    EXPECT_EQ(len, 8);
    EXPECT_EQ(buf[0], '#'); // length query copies nothing

    len = -1;
    ASSERT_TRUE(klTzMsgGetStringProp(msg, KLMSG_STR_FORMAT, 8, &len, buf, &st));
    EXPECT_EQ(len, 8);
    EXPECT_EQ(std::memcmp(buf, "HVSTR   #", 9), 0); // exactly 8 bytes, no NUL

    std::memset(buf, '#', sizeof buf);
    len = -1;
    // One byte too few copies nothing at all, not a shortened value, yet len still reports the 8
    // bytes needed so that a caller can retry.
    EXPECT_FALSE(klTzMsgGetStringProp(msg, KLMSG_STR_FORMAT, 7, &len, buf, &st));
    EXPECT_EQ(st.code, KL_ERR_FMT_BUFF_LEN_ERR);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(buf[0], '#');
    EXPECT_FALSE(klTzMsgGetStringProp(msg, KLMSG_STR_FORMAT, -1, &len, buf, &st));
    EXPECT_EQ(st.code, KL_ERR_FMT_BUFF_LEN_ERR);

    ASSERT_TRUE(setStr(KLMSG_STR_MSG_ID, "abc"));
    std::memset(buf, '#', sizeof buf);
    // The length pointer may be null as long as there is a buffer to fill.
    ASSERT_TRUE(klTzMsgGetStringProp(msg, KLMSG_STR_MSG_ID, 10, nullptr, buf, &st));
    // The 11 bytes are 3 of value, 7 of zero fill up to the given length of 10, and one # that
    // must be untouched although buf has 16.
    EXPECT_EQ(std::memcmp(buf, "abc\0\0\0\0\0\0\0#", 11), 0); // cleared up to buffLen only

    EXPECT_FALSE(klTzMsgGetStringProp(msg, KLMSG_STR_APPL_NAME, 10, &len, nullptr, &st));
    EXPECT_EQ(st.code, KL_ERR_NULL_POINTER);
}

TEST_F(MsgPropsTest, StringSetNeedsTheOwningSession) {
    struct Case {
        KLHSES session;
        int32_t code;
    };
    // Deletion works on the copy, so gone keeps the number of a session that no longer exists.
    KLHSES gone = kltest::createSession(dir, false, "GONE"), copy = gone;
    kltest::deleteSession(&copy);
    for (Case c : {Case{0, KL_ERR_SESSION_HANDLE_ERR}, Case{gone, KL_ERR_SESSION_HANDLE_ERR},
                   Case{0x02000000, KL_ERR_SESSION_HANDLE_ERR}}) {
        // Recording a bad session succeeds because it is not checked, so the error first appears
        // in the string set below.
        ASSERT_TRUE(klTzMsgSetSessionHandle(msg, c.session, &st));
        EXPECT_FALSE(setStr(KLMSG_STR_MSG_ID, "x"));
        EXPECT_EQ(st.code, c.code);
        EXPECT_EQ(st.component, 0x80);
        // The refusal comes before anything is stored, so the message id is still empty after each
        // case.
        EXPECT_EQ(rec()->msgId.length, 0);
    }
    // integer properties and string gets need no session
    EXPECT_TRUE(setInt(KLMSG_INT_PRIORITY, 2));
    // The last bad session is still recorded at this point, which shows that reading does not
    // consult it.
    EXPECT_EQ(getStr(KLMSG_STR_FORMAT), "HVSTR   ");
}
