// Property access by object kind: policies, messages and services as one table, and a kind
// that is none of them.
#include <string.h>

#include "klmsg.h"
#include "klsrv.h"
#include "pol_fixture.h"

using namespace poltest;

namespace {

// Holds GetObjIntProp, GetObjStrProp and SetObjStrProp to the same rules whichever kind of object
// they are given. Each table row names a property that exists, with its value in a new object, one
// that does not, and the error code that kind answers with. The loop reads, fails, writes and
// clears through each row. Then the service is marked open and must refuse a write, and last come
// kinds the functions do not know.
TEST(ObjProp, KindsAsOneTable) {
    KLERRCODE s;
    int32_t pol = klTzPolCreate(0, -1, (char*)"POL", &s);
    int32_t msg = klTzMsgCreate(0, -1, "MSG", &s);
    KLSESPATHS paths = {(char*)KLT_FIXTURES "/session", nullptr, nullptr, nullptr};
    KLLONG cc, rr;
    KLHSES ses = klSessCreateX((char*)"SES", &paths, &cc, &rr);
    ASSERT_NE(0, ses) << rr;
    klTzMsgSetSessionHandle(msg, ses, &s); // string sets ask the session
    int32_t srv = klTzSrvCreate(KLSRV_TYPE_SENDER, -1, "SRV", &s);
    struct {
        int kind;
        int32_t handle;
        int intId, intValue, badIntId;
        int32_t badIntCode;
        int strId;
    } cases[] = {
        {KLOBJ_POLICY, pol, KLPOL_INT_RETRY_INTERVAL, 1000, 99, KL_ERR_POL_INT_PROP_ID_ERR,
         KLPOL_STR_APPL_GROUP},
        {KLOBJ_MESSAGE, msg, KLMSG_INT_MSG_TYPE, 8, 99, KL_ERR_MSG_INT_PROP_ID_ERR,
         KLMSG_STR_APPL_NAME},
        {KLOBJ_SERVICE, srv, 105, 0, 99, KL_ERR_SRV_INT_PROP_ID_ERR, 1002},
    };
    for (auto& c : cases) {
        // No row expects -7, so a read that answers TRUE without storing shows up, even for the
        // service, whose value is 0.
        int v = -7;
        EXPECT_TRUE(GetObjIntProp(c.kind, c.handle, 55, c.intId, &v, &s)) << c.kind;
        EXPECT_EQ(c.intValue, v);
        v = -7;
        EXPECT_FALSE(GetObjIntProp(c.kind, c.handle, 0, c.badIntId, &v, &s));
        EXPECT_EQ(c.badIntCode, s.code) << c.kind;
        EXPECT_EQ(-7, v); // untouched on failure
        EXPECT_TRUE(SetObjStrProp(c.kind, c.handle, 0, c.strId, (char*)"ABC", &s)) << c.kind;
        char buf[16];
        int len = 0;
        EXPECT_TRUE(GetObjStrProp(c.kind, c.handle, 0, c.strId, sizeof buf, &len, buf, &s));
        EXPECT_EQ("ABC", std::string(buf, len));
        EXPECT_TRUE(SetObjStrProp(c.kind, c.handle, 0, c.strId, (char*)"", &s));
        // len still holds 3 from reading ABC, so the 0 below must have been written by this call.
        EXPECT_TRUE(GetObjStrProp(c.kind, c.handle, 0, c.strId, 0, &len, nullptr, &s));
        EXPECT_EQ(0, len); // an empty value passes a length of 0
        EXPECT_FALSE(GetObjIntProp(c.kind, 0, 0, c.intId, &v, &s));
    }
    // Has to follow the loop, whose service row sets the same property 1002 and expects success.
    klTzSrvFromHandle(srv)->hObj = 1; // as an open leaves it
    EXPECT_FALSE(SetObjStrProp(KLOBJ_SERVICE, srv, 0, 1002, (char*)"Q", &s));
    EXPECT_EQ(KL_ERR_SET_PROP_SRV_OPEN, s.code);
    // Any other kind: a report, no code, result 0.
    for (int kind : {105, 101, 0}) {
        // Filled in beforehand, so that a call that reset or replaced the code would be noticed.
        KLERRCODE kept{1, KL_ERR_HALVERN_WARNING, 3, 9};
        int v = -7;
        char buf[8];
        int len = 0;
        EXPECT_FALSE(GetObjIntProp(kind, pol, 0, KLPOL_INT_PRIORITY, &v, &kept));
        EXPECT_FALSE(GetObjStrProp(kind, pol, 0, 1002, sizeof buf, &len, buf, &kept));
        EXPECT_FALSE(SetObjStrProp(kind, pol, 0, 1002, (char*)"x", &kept));
        EXPECT_EQ(KL_ERR_HALVERN_WARNING, kept.code);
        EXPECT_EQ(-7, v);
    }
}

} // namespace
