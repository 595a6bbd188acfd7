// The service object: defaults by type, the all-or-nothing integer setter, the open-state
// rule, name-length codes, property codes, links and delete of an open service.
#include "srv_fixture.h"

using namespace srvtest;

namespace {

// Each test builds its services through the fixture's service helper, drives them with the klTzSrv
// calls and compares both the return value and the code left in the shared st. Properties are read
// back through the public getters, and rec looks straight into the stored record where a test
// wants the field itself. Most of the checks concern refusals, so a test usually reads the state
// again after the failing call to show what it did or did not change.
class SrvObject : public SrvTest {};

TEST_F(SrvObject, DefaultsFollowTheType) {
    // Types 4, 5 and 6 start with send type 4, the others listed, 9 included, with 1.
    const struct {
        int type;
        int sndType;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 4}, {6, 4}, {9, 1}};
    for (const auto& c : cases) {
        KLHSRV h = service(c.type, "SRV.DEFAULTS." + std::to_string(c.type));
        EXPECT_EQ(c.type, getInt(h, KLSRV_INT_TYPE));
        EXPECT_EQ(c.sndType, getInt(h, KLSRV_INT_SND_TYPE)) << c.type;
        int ids[] = {KLSRV_INT_DEFN_TYPE,     KLSRV_INT_ENCODING,     KLSRV_INT_CCSID,
                     KLSRV_INT_SIMGRP,        KLSRV_INT_MAX_MSG_LEN,  KLSRV_INT_HVHOBJ,
                     KLSRV_INT_HCON,          KLSRV_INT_USER_CONTEXT, KLSRV_INT_NEXT_SND_HANDLE,
                     KLSRV_INT_SUB_RCV_HANDLE};
        // The wanted values run parallel to ids: encoding 4, maximum message length 0x3FF000,
        // queue object handle -1, and 0 for the rest. The -1 is what a service without an open
        // queue reports, so 0 must not be taken for "closed" here.
        int want[] = {0, 4, 0, 0, 0x3FF000, -1, 0, 0, 0, 0}, got[10];
        // This has to be an ASSERT: got is not initialised, so after a failed call the loop below
        // would compare indeterminate values.
        ASSERT_TRUE(klTzSrvGetIntProps(h, 10, ids, got, &st));
        for (int i = 0; i < 10; i++) EXPECT_EQ(want[i], got[i]) << ids[i];
        EXPECT_EQ("SRV.DEFAULTS." + std::to_string(c.type), getStr(h, KLSRV_STR_Q_NAME));
        // The default format is padded with blanks to eight characters, unlike the other strings
        // checked here.
        EXPECT_EQ("HVSTR   ", getStr(h, KLSRV_STR_DFT_MSG_FORMAT));
        EXPECT_EQ("KLT.*", getStr(h, KLSRV_STR_DYNAMIC_PREFIX));
        for (int id : {KLSRV_STR_MGR_NAME, KLSRV_STR_MODEL_Q_NAME, KLSRV_STR_MCD_DOMAIN,
                       KLSRV_STR_CUST_PARMS})
            EXPECT_EQ("", getStr(h, id)) << id;
        EXPECT_EQ(1, rec(h)->qName.flag);
    }
}

TEST_F(SrvObject, NameLengthCodeFollowsTheType) {
    const struct {
        int type;
        int32_t code;
    } cases[] = {{1, KL_ERR_RCV_NAME_LEN_ERR},        {2, KL_ERR_SDR_NAME_LEN_ERR},
                 {3, KL_ERR_DSTLST_SND_NAME_LEN_ERR}, {4, KL_ERR_PUB_SDR_NAME_LEN_ERR},
                 {5, KL_ERR_SUB_SDR_NAME_LEN_ERR},    {6, KL_ERR_SUB_RCV_NAME_LEN_ERR}};
    std::string longName(513, 'N');
    for (const auto& c : cases) {
        // The accepted lengths end at 512, so 513 is the first one too long; 0 and -2 cover the
        // low side. Each is refused with the code of the service's own type.
        for (int len : {0, 513, -2}) {
            EXPECT_EQ(0, klTzSrvCreate(c.type, len, longName.c_str(), &st));
            EXPECT_EQ(c.code, st.code) << c.type << " " << len;
        }
        // The text holds 513 characters and 512 are passed, so the stored name must be cut by the
        // length argument and not by the terminator.
        KLHSRV h = klTzSrvCreate(c.type, 512, longName.c_str(), &st);
        EXPECT_NE(0, h);
        EXPECT_EQ(512, (int)getStr(h, KLOBJ_NAME_ID).size());
    }
    // With length -1 and no text the null pointer is reported, not the sender's name-length code
    // that -2 gives above.
    EXPECT_EQ(0, klTzSrvCreate(2, -1, nullptr, &st));
    EXPECT_EQ(KL_ERR_NULL_POINTER, st.code);
}

// A refused pair anywhere in the array leaves every property as it was.
TEST_F(SrvObject, RefusedArrayChangesNothing) {
    // The last three rows share one code: the maximum message length and the connection handle can
    // be read but not set, so the setter answers for them as it does for the unknown id 999.
    const struct {
        int id, value;
        int32_t code;
    } bad[] = {{KLSRV_INT_TYPE, 7, KL_ERR_SRV_TYPE_ERR},
               {KLSRV_INT_SND_TYPE, 0, KL_ERR_SND_TYPE_ERR},
               {KLSRV_INT_DEFN_TYPE, 5, KL_ERR_DEFN_TYPE_ERR},
               {KLSRV_INT_ENCODING, 5, KL_ERR_ENC_VALUE_INVALID},
               {KLSRV_INT_CCSID, 1000000000, KL_ERR_CCSID_ERR},
               {KLSRV_INT_SIMGRP, 2, KL_ERR_PROPERTY_VALUE_INVALID},
               {KLSRV_INT_MAX_MSG_LEN, 5, KL_ERR_SRV_INT_PROP_ID_ERR},
               {KLSRV_INT_HCON, 5, KL_ERR_SRV_INT_PROP_ID_ERR},
               {999, 0, KL_ERR_SRV_INT_PROP_ID_ERR}};
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.ARRAY");
    const int goodIds[] = {KLSRV_INT_TYPE, KLSRV_INT_CCSID, KLSRV_INT_USER_CONTEXT};
    // These values differ from what the new service holds (type 2, CCSID 0, user context 0), so a
    // pair that was applied too early would show in the checks below.
    const int goodValues[] = {3, 500, 9};
    for (const auto& b : bad) {
        // The bad pair is put before each good pair in turn and finally after the last one. With
        // at = 3 the setter meets type 3, CCSID 500 and context 9 first and must still store none
        // of them, which means it has to check the whole array before writing.
        for (int at = 0; at <= 3; at++) {
            std::vector<int> ids(goodIds, goodIds + 3), values(goodValues, goodValues + 3);
            ids.insert(ids.begin() + at, b.id);
            values.insert(values.begin() + at, b.value);
            EXPECT_FALSE(klTzSrvSetIntProps(h, 4, ids.data(), values.data(), &st));
            EXPECT_EQ(b.code, st.code) << b.id << " at " << at;
            EXPECT_EQ(0, st.secondary);
            EXPECT_EQ(2, getInt(h, KLSRV_INT_TYPE));
            EXPECT_EQ(0, getInt(h, KLSRV_INT_CCSID));
            EXPECT_EQ(0, getInt(h, KLSRV_INT_USER_CONTEXT));
        }
    }
    // The same three pairs pass without the bad one, so the refusals above were caused by the bad
    // pair alone.
    EXPECT_TRUE(klTzSrvSetIntProps(h, 3, (int*)goodIds, (int*)goodValues, &st));
    EXPECT_EQ(3, getInt(h, KLSRV_INT_TYPE));
    EXPECT_FALSE(klTzSrvSetIntProps(h, 1, nullptr, (int*)goodValues, &st));
    EXPECT_EQ(KL_ERR_NULL_POINTER, st.code);
}

TEST_F(SrvObject, WhileOpenOnlyTheUserContextIsSettable) {
    defineQ("SRV.Q");
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.OPEN", "SRV.Q");
    ASSERT_TRUE(klTzSrvOpen(h, 0, &st)) << std::hex << st.code;
    EXPECT_TRUE(setInt(h, KLSRV_INT_USER_CONTEXT, 7));
    // The first pair would be allowed alone, but the encoding is not settable while open, so the
    // whole array is refused and the context stays 7 instead of becoming 8.
    int ids[] = {KLSRV_INT_USER_CONTEXT, KLSRV_INT_ENCODING}, values[] = {8, 1};
    EXPECT_FALSE(klTzSrvSetIntProps(h, 2, ids, values, &st));
    EXPECT_EQ(KL_ERR_SET_PROP_SRV_OPEN, st.code);
    EXPECT_EQ(7, getInt(h, KLSRV_INT_USER_CONTEXT));
    // Walking the id values as a range relies on the string ids being consecutive; each value
    // between the two ends must give the open-state code.
    for (int id = KLSRV_STR_Q_NAME; id <= KLSRV_STR_CUST_PARMS; id++) {
        EXPECT_FALSE(setStr(h, id, "X"));
        EXPECT_EQ(KL_ERR_SET_PROP_SRV_OPEN, st.code) << id;
    }
    // The name has its own code, which comes back both while the service is open and after the
    // close below, so the open-state check must not hide it.
    EXPECT_FALSE(setStr(h, KLOBJ_NAME_ID, "X"));
    EXPECT_EQ(KL_ERR_SET_NAME_INVALID, st.code);
    ASSERT_TRUE(klTzSrvClose(h, 0, &st));
    // Closing lifts the rule. The setter takes 20 characters although the default format is eight
    // long.
    EXPECT_TRUE(setStr(h, KLSRV_STR_DFT_MSG_FORMAT, std::string(20, 'F')));
    EXPECT_FALSE(setStr(h, KLOBJ_NAME_ID, "X"));
    EXPECT_EQ(KL_ERR_SET_NAME_INVALID, st.code);
}

TEST_F(SrvObject, PointerAndIdCodesOfThePropertyAccessors) {
    KLHSRV h = service(KLSRV_TYPE_RECEIVER, "SRV.CODES");
    const struct {
        int first;
        int32_t code;
    } ptr[] = {{101, KL_ERR_SRV_TYPE_PTR_ERR},  {102, KL_ERR_SND_TYPE_PTR_ERR},
               {103, KL_ERR_DEFN_TYPE_PTR_ERR}, {104, KL_ERR_ENCODING_PTR_ERR},
               {105, KL_ERR_CCSID_PTR_ERR},     {106, KL_ERR_HANDLE_PTR_ERR},
               {109, KL_ERR_HANDLE_PTR_ERR},    {110, KL_ERR_NULL_POINTER},
               {1, KL_ERR_NULL_POINTER}};
    for (const auto& p : ptr) {
        // The second id is always 101, whose own code is the service-type one. Getting the code of
        // p.first shows that with no value array the first id decides the error.
        int ids[] = {p.first, 101};
        EXPECT_FALSE(klTzSrvGetIntProps(h, 2, ids, nullptr, &st));
        EXPECT_EQ(p.code, st.code) << p.first;
    }
    EXPECT_FALSE(klTzSrvGetIntProps(h, 1, nullptr, nullptr, &st));
    EXPECT_EQ(KL_ERR_SRV_PROPID_NULL, st.code);
    // Unlike the setter, the getter works through the array as it goes: the type in front of the
    // unknown id 555 is already written (1, a receiver) when the call fails.
    int ids[] = {101, 555}, values[2] = {0, 0};
    EXPECT_FALSE(klTzSrvGetIntProps(h, 2, ids, values, &st));
    EXPECT_EQ(KL_ERR_SRV_INT_PROP_ID_ERR, st.code);
    EXPECT_EQ(0, st.secondary);
    EXPECT_EQ(1, values[0]);

    // set: NULL value, length; get: length pointer, buffer pointer, buffer too short
    const struct {
        // For the name, id 1001, both setter columns hold the same code because it cannot be set
        // at all. For the unknown id 2000 the null checks come before the id check, so the id
        // error appears just in the two length columns.
        int id;
        int32_t nul, len, lenPtr, bufPtr, bufLen;
    } str[] = {
        {1002, KL_ERR_Q_NAME_PTR_ERR, KL_ERR_Q_NAME_LEN_ERR, KL_ERR_Q_NAME_LEN_PTR_ERR,
         KL_ERR_Q_NAME_BUFFER_PTR_ERR, KL_ERR_Q_NAME_BUFFER_LEN_ERR},
        {1003, KL_ERR_MGR_NAME_PTR_ERR, KL_ERR_Q_MGR_NAME_LEN_ERR, KL_ERR_MGR_NAME_LEN_PTR_ERR,
         KL_ERR_MGR_NAME_BUFF_PTR_ERR, KL_ERR_MGR_NAME_BUFF_LEN_ERR},
        {1005, KL_ERR_FMT_PTR_ERR, KL_ERR_FMT_LEN_ERR, KL_ERR_FMT_LEN_PTR_ERR,
         KL_ERR_FMT_BUFF_PTR_ERR, KL_ERR_FMT_BUFF_LEN_ERR},
        {1006, KL_ERR_Q_NAME_PTR_ERR, KL_ERR_Q_NAME_LEN_ERR, KL_ERR_Q_NAME_LEN_PTR_ERR,
         KL_ERR_Q_NAME_BUFFER_PTR_ERR, KL_ERR_Q_NAME_BUFFER_LEN_ERR},
        {1009, KL_ERR_MCD_PARM_PTR_ERR, KL_ERR_MCD_PARM_LEN_ERR, KL_ERR_MCD_PARM_LEN_PTR_ERR,
         KL_ERR_MCD_PARM_BUFF_PTR_ERR, KL_ERR_MCD_PARM_BUFF_LEN_ERR},
        {1011, KL_ERR_CUST_PARM_PTR_ERR, KL_ERR_CUST_PARM_LEN_ERR, KL_ERR_CUST_PARM_LEN_PTR_ERR,
         KL_ERR_CUST_PARM_BUFF_PTR_ERR, KL_ERR_CUST_PARM_BUFF_LEN_ERR},
        {1001, KL_ERR_SET_NAME_INVALID, KL_ERR_SET_NAME_INVALID, KL_ERR_NAME_LEN_PTR_ERR,
         KL_ERR_NAME_BUFFER_PTR_ERR, KL_ERR_NAME_BUFFER_LEN_ERR},
        {2000, KL_ERR_NULL_POINTER, KL_ERR_SRV_STR_PROP_ID_ERR, KL_ERR_NULL_POINTER,
         KL_ERR_NULL_POINTER, KL_ERR_SRV_STR_PROP_ID_ERR}};
    char buf[4];
    int len = -1;
    for (const auto& s : str) {
        // Five characters are stored so that the four-byte buffer below is too short. The name
        // cannot be set, but "SRV.CODES" is already longer than four, and 2000 has nothing to
        // store.
        if (s.id != 1001 && s.id != 2000) {
            ASSERT_TRUE(klTzSrvSetStringProp(h, s.id, 5, (char*)"ABCDE", &st)) << s.id;
        }
        EXPECT_FALSE(klTzSrvSetStringProp(h, s.id, 5, nullptr, &st));
        EXPECT_EQ(s.nul, st.code) << s.id;
        // The literal is far shorter than the 513 claimed, so the length has to be refused before
        // any text is copied.
        EXPECT_FALSE(klTzSrvSetStringProp(h, s.id, 513, (char*)"X", &st));
        EXPECT_EQ(s.len, st.code) << s.id;
        // The buffer length is 0 here as well, yet the missing length pointer must be the error
        // reported.
        EXPECT_FALSE(klTzSrvGetStringProp(h, s.id, 0, nullptr, buf, &st));
        EXPECT_EQ(s.lenPtr, st.code) << s.id;
        EXPECT_FALSE(klTzSrvGetStringProp(h, s.id, 4, &len, nullptr, &st));
        EXPECT_EQ(s.bufPtr, st.code) << s.id;
        EXPECT_FALSE(klTzSrvGetStringProp(h, s.id, 4, &len, buf, &st));
        EXPECT_EQ(s.bufLen, st.code) << s.id;
        EXPECT_EQ(0, st.secondary);
    }
    // The refused sets with a null value and with length 513 left the earlier value in place.
    EXPECT_EQ("ABCDE", getStr(h, KLSRV_STR_CUST_PARMS));
}

TEST_F(SrvObject, LinksAreStoredAndReadUnderTheFrame) {
    KLHSRV sub = service(KLSRV_TYPE_SUBSCRIBER, "SRV.SUB");
    KLHSRV rcv = service(KLSRV_TYPE_SUB_RECEIVER, "SRV.SUB.RCV");
    KLHSRV got = 0;
    EXPECT_TRUE(klTzSrvSetSubReceiverHandle(sub, rcv, &st));
    EXPECT_TRUE(klTzSrvGetSubReceiverHandle(sub, &got, &st));
    EXPECT_EQ(rcv, got);
    // The link set through its own call is also visible as an integer property, so both must use
    // the same field.
    EXPECT_EQ(rcv, getInt(sub, KLSRV_INT_SUB_RCV_HANDLE));
    EXPECT_TRUE(klTzSrvSetNextServiceHandle(sub, rcv, &st));
    EXPECT_TRUE(klTzSrvGetNextServiceHandle(sub, &got, &st));
    EXPECT_EQ(rcv, got);
    // Any address will do, as the test just compares the pointer it gets back and never looks
    // behind it.
    SimGrpContext* ctx = (SimGrpContext*)&got;
    SimGrpContext* ctxOut = nullptr;
    EXPECT_TRUE(klTzSrvSetSimGrpContextHandle(sub, ctx, &st));
    EXPECT_TRUE(klTzSrvGetSimGrpContextHandle(sub, &ctxOut, &st));
    EXPECT_EQ(ctx, ctxOut);
    klTzSrvSetSimGrpContextHandle(sub, nullptr, &st); // not a context to free
    // This test creates no distribution list, so the setter must store the handle without looking
    // it up.
    EXPECT_TRUE(klTzSrvSetDistListHandle(sub, KL_HANDLE(KL_HTYPE_DISTLIST, 3), &st));
    EXPECT_EQ(KL_HANDLE(KL_HTYPE_DISTLIST, 3), rec(sub)->hDst);
    EXPECT_FALSE(klTzSrvGetSubReceiverHandle(sub, nullptr, &st));
    EXPECT_EQ(KL_ERR_NULL_POINTER, st.code);
    KLERRCODE last{};
    // A failure on a valid service is also kept as that service's last error, apart from the
    // caller's st.
    EXPECT_TRUE(klTzSrvGetLastError(sub, &last));
    EXPECT_EQ(KL_ERR_NULL_POINTER, last.code);
    // The bad handles are zero, -1, a handle of another type (the policy) and a service handle
    // whose index 4000 is not in use.
    for (KLHSRV bad : {0, -1, (int)pol, (int)KL_HANDLE(KL_HTYPE_SERVICE, 4000)}) {
        EXPECT_FALSE(klTzSrvGetNextServiceHandle(bad, &got, &st));
        EXPECT_EQ(KL_ERR_SERVICE_HANDLE_ERR, st.code);
        // A bad handle yields 0, while a valid service with no open queue reports -1; callers have
        // to tell the two apart.
        EXPECT_EQ(0, klTzSrvGetHvhObj(bad, &st));
    }
}

TEST_F(SrvObject, DeleteClosesWithTheOpenPolicyAndWithoutOneKeepsTheService) {
    defineQ("SRV.Q");
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.DEL", "SRV.Q");
    ASSERT_TRUE(klTzSrvOpen(h, 0, &st)) << std::hex << st.code << std::dec << " " << st.secondary;
    // a session never opened has no open policy
    ASSERT_TRUE(klTzSrvSetSessionHandle(h, kltest::createSession(dir, false, "UNOPENED"), &st));
    // Delete takes the address of the handle and sets it to -1 on success, so a copy is needed to
    // show that a failed delete leaves it untouched.
    KLHSRV keep = h;
    EXPECT_FALSE(klTzSrvDelete(&h, &st));
    EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, st.code);
    EXPECT_EQ(keep, h);
    // The queue object is still open too: the failed delete must neither close it halfway nor drop
    // the service.
    EXPECT_NE(-1, klTzSrvGetHvhObj(h, &st));
    ASSERT_TRUE(klTzSrvSetSessionHandle(h, ses, &st));
    EXPECT_TRUE(klTzSrvClose(h, 0, &st));
    ASSERT_TRUE(klTzSrvOpen(h, 0, &st)) << std::hex << st.code << std::dec << " " << st.secondary;
    // The explicit close above is already in the journal, so the delete is measured against this
    // count and must add exactly one HVCLOSE.
    int32_t closes = (int32_t)journal("HVCLOSE").size();
    EXPECT_TRUE(klTzSrvDelete(&h, &st));
    EXPECT_EQ(-1, h);
    EXPECT_EQ(closes + 1, (int32_t)journal("HVCLOSE").size());
    // h is now -1, so a second delete through the same variable is refused. A null address gives
    // the same code.
    EXPECT_FALSE(klTzSrvDelete(&h, &st));
    EXPECT_EQ(KL_ERR_SERVICE_HANDLE_ERR, st.code);
    EXPECT_FALSE(klTzSrvDelete(nullptr, &st));
    EXPECT_EQ(KL_ERR_SERVICE_HANDLE_ERR, st.code);
}

} // namespace
