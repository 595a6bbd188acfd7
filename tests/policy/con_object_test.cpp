// The connection object without a queue manager: properties, the all-or-nothing setter and
// the rules while open, the connection handle accessor, delete.
#include <string.h>

#include <string>
#include <vector>

#include "pol_fixture.h"
#include "scratch.h"
#include "session_open.h"

using namespace poltest;

namespace {

// Exercises a connection object without opening it, through its property calls, session handle and
// delete. Tests start from a fresh object made by newCon, write integers through set and read them
// back through get, which fails the test if the getter refuses. The arrays given to set are
// parallel, so one call can mix good and bad entries. The open and connected states are faked by
// storing values in the HVHOBJ and HVHCON properties, which read -1 on a new object.
KLHCON newCon(const char* name = "QM.ONE") {
    KLERRCODE s;
    KLHCON h = klTzConCreate(0, -1, (char*)name, &s);
    EXPECT_NE(0, h);
    return h;
}

int get(KLHCON h, int id) {
    // A getter that reports success without writing leaves 12345, a value none of the tests
    // expects.
    int v = 12345;
    KLERRCODE s;
    EXPECT_TRUE(klTzConGetIntProps(h, 1, &id, &v, &s)) << id;
    return v;
}

// The count comes from ids alone, so values must hold at least as many entries.
bool set(KLHCON h, std::vector<int> ids, std::vector<int> values, KLERRCODE* s) {
    return klTzConSetIntProps(h, (int)ids.size(), ids.data(), values.data(), s);
}

TEST(Connection, CreateFillsNameAndQueueManagerName) {
    const std::string name = "QM.NAME.TWENTY.CHARS";
    KLHCON h = newCon(name.c_str());
    char buf[64];
    int len = 0;
    KLERRCODE s;
    // Both ids give back the one name passed to create. The returned length bounds the comparison,
    // not a terminator.
    for (int id : {1001, KLCON_STR_MGR_NAME}) {
        ASSERT_TRUE(klTzConGetStringProp(h, id, sizeof buf, &len, buf, &s));
        EXPECT_EQ(name, std::string(buf, len));
    }
    // A zero length with a null buffer asks for the length only. The real name is still empty
    // because nothing has been opened.
    EXPECT_TRUE(klTzConGetStringProp(h, KLCON_STR_REAL_MGR_NAME, 0, &len, nullptr, &s));
    EXPECT_EQ(0, len);
    EXPECT_EQ(-1, get(h, KLCON_INT_HVHOBJ));
    EXPECT_EQ(-1, get(h, KLCON_INT_HVHCON));
    EXPECT_EQ(0, get(h, KLCON_INT_TRP_TYPE));
    EXPECT_EQ(-1, klTzConGetHvhConn(h, 0, &s));
}

TEST(Connection, SetterIsAllOrNothing) {
    struct {
        std::vector<int> ids, values;
        int32_t code, secondary;
    } cases[] = {
        {{101, 102}, {2, -1}, KL_ERR_CCSID_ERR, 0},
        {{101, 103}, {1, 2}, KL_ERR_DST_SUPPORT_ERR, 0},
        {{101, 104}, {1, 2}, KL_ERR_TRUSTED_ERR, 0},
        {{101}, {0}, KL_ERR_TRP_TYPE_ERR, 0},
        {{101}, {5}, KL_ERR_TRP_TYPE_ERR, 0},
        {{101, 1}, {2, 0}, KL_ERR_CON_INT_PROP_ID_ERR, 1}, // platform is read only
        {{101, 108}, {2, 0}, KL_ERR_CON_INT_PROP_ID_ERR, 108},
    };
    for (auto& c : cases) {
        KLHCON h = newCon();
        KLERRCODE s;
        // The object starts at 3, and the two-entry cases lead with a valid 101. A setter that
        // stored entries while checking them would leave 2 or 1 behind instead of 3.
        ASSERT_TRUE(set(h, {101}, {3}, &s));
        EXPECT_FALSE(set(h, c.ids, c.values, &s));
        EXPECT_EQ(c.code, s.code);
        EXPECT_EQ(c.secondary, s.secondary);
        EXPECT_EQ(3, get(h, 101)); // nothing of the array applied
    }
    KLHCON h = newCon();
    KLERRCODE s;
    EXPECT_TRUE(set(h, {101, 102, 103, 104, 107}, {4, 999999999, 1, 1, -9}, &s));
    EXPECT_EQ(4, get(h, 101));
    EXPECT_EQ(999999999, get(h, 102));
    EXPECT_EQ(-9, get(h, 107));
    EXPECT_EQ(0, get(h, KLCON_INT_PLATFORM));
    int ids[2] = {102, 999}, values[2] = {5, 5};
    // Unlike the setter, the getter writes as it goes: values[0] already holds 999999999 instead
    // of its initial 5 when id 999 is refused, and the secondary code names that id.
    EXPECT_FALSE(klTzConGetIntProps(h, 2, ids, values, &s));
    EXPECT_EQ(KL_ERR_CON_INT_PROP_ID_ERR, s.code);
    EXPECT_EQ(999, s.secondary);
    EXPECT_EQ(999999999, values[0]);
    EXPECT_FALSE(klTzConGetIntProps(h, 1, nullptr, values, &s));
    EXPECT_EQ(KL_ERR_CON_PROPID_NULL, s.code);
    EXPECT_FALSE(klTzConGetIntProps(h, 1, ids, nullptr, &s));
    EXPECT_EQ(KL_ERR_CCSID_PTR_ERR, s.code);
}

TEST(Connection, WhileOpenOnlyTheUserContextChanges) {
    KLHCON h = newCon();
    KLERRCODE s;
    ASSERT_TRUE(set(h, {KLCON_INT_HVHOBJ, KLCON_INT_USER_CONTEXT}, {5, 1}, &s)); // "open"
    EXPECT_TRUE(set(h, {107}, {42}, &s));
    // 107 comes first and may change while open, but 101 may not, so the whole array is refused
    // and 42 stays.
    EXPECT_FALSE(set(h, {107, 101}, {43, 1}, &s));
    EXPECT_EQ(KL_ERR_SET_PROP_CON_OPEN, s.code);
    EXPECT_EQ(42, get(h, 107));
    EXPECT_FALSE(klTzConSetStringProp(h, KLCON_STR_CLIENT_CHL_NAME, -1, (char*)"CHL", &s));
    EXPECT_EQ(KL_ERR_SET_PROP_CON_OPEN, s.code);
    // The name is refused with a code of its own, not with the one for an open connection.
    EXPECT_FALSE(klTzConSetStringProp(h, 1001, -1, (char*)"N", &s));
    EXPECT_EQ(KL_ERR_SET_NAME_INVALID, s.code);
}

TEST(Connection, StringPropertiesAndTheirCodes) {
    KLHCON h = newCon();
    std::string v513(513, 'x');
    struct {
        int id, len;
        const char* value;
        int32_t code, secondary;
    } cases[] = {
        {KLCON_STR_REAL_MGR_NAME, -1, "REAL", KL_ERR_OK, 0},
        {KLCON_STR_MGR_NAME, 513, v513.c_str(), KL_ERR_Q_MGR_NAME_LEN_ERR, 0},
        {KLCON_STR_CLIENT_CHL_NAME, 513, v513.c_str(), KL_ERR_CHL_NAME_LEN_ERR, 0},
        {KLCON_STR_SERVER_TCP_ADDR, -2, "x", KL_ERR_TCP_ADDR_LEN_ERR, 0},
        {KLCON_STR_MGR_NAME, 1, nullptr, KL_ERR_MGR_NAME_PTR_ERR, 0},
        {KLCON_STR_SERVER_TCP_ADDR, 1, nullptr, KL_ERR_TCP_ADDR_PTR_ERR, 0},
        {1006, 1, nullptr, KL_ERR_NULL_POINTER, 0},
        {1006, 1, "x", KL_ERR_CON_STR_PROP_ID_ERR, 1006},
    };
    // A null value is noticed before an unknown id: 1006 with null gives KL_ERR_NULL_POINTER,
    // while 1006 with "x" gives the id error and carries 1006 as secondary.
    for (auto& c : cases) {
        KLERRCODE s;
        EXPECT_EQ(c.code == KL_ERR_OK, klTzConSetStringProp(h, c.id, c.len, (char*)c.value, &s));
        EXPECT_EQ(c.code, s.code) << c.id;
        EXPECT_EQ(c.secondary, s.secondary) << c.id;
    }
}

TEST(Connection, SessionHandleAndHandleAccessors) {
    KLHCON h = newCon();
    KLERRCODE s;
    KLHSES ses = 0;
    EXPECT_TRUE(klTzConSetSessionHandle(h, 0x01000003, &s));
    EXPECT_TRUE(klTzConGetSessionHandle(h, &ses, &s));
    EXPECT_EQ(0x01000003, ses);
    EXPECT_FALSE(klTzConGetSessionHandle(h, nullptr, &s));
    EXPECT_EQ(KL_ERR_NULL_POINTER, s.code);
    EXPECT_EQ(KL_ERR_OK, lastError(kKinds[2], h).code); // the getter does not fold
    // Delete overwrites the handle it is given, so it gets a copy and h keeps the stale value.
    // That stale handle then answers 0, not the -1 of a live object that is not connected.
    KLHCON gone = h;
    EXPECT_TRUE(klTzConDelete(&gone, &s));
    EXPECT_EQ(0, klTzConGetHvhConn(h, 0, &s));
    EXPECT_EQ(KL_ERR_CONNECTION_HANDLE_ERR, s.code);
}

TEST(Connection, DeleteOfAConnectedConnectionNeedsTheSessionsOpenPolicy) {
    std::string dir = kltest::scratchDir();
    ASSERT_TRUE(kltest::prepareSessionDir(dir));
    KLLONG cc = -1, rr = -1;
    KLHSES ses = kltest::newSession(dir, false, "NEVER.OPENED", &cc, &rr); // no open policy
    ASSERT_NE(0, ses) << cc << "/" << rr;
    KLHCON h = newCon();
    KLERRCODE s;
    ASSERT_TRUE(klTzConSetSessionHandle(h, ses, &s));
    ASSERT_TRUE(set(h, {KLCON_INT_HVHCON}, {77}, &s)); // connected, as far as it knows
    KLHCON keep = h;
    // The delete has to close the connection first and finds no open policy in the session to do
    // it with. It fails, leaves the caller's handle alone and keeps the object, whose 77 can still
    // be read.
    EXPECT_FALSE(klTzConDelete(&keep, &s));
    EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, s.code);
    EXPECT_EQ(h, keep);
    EXPECT_EQ(77, klTzConGetHvhConn(h, ses, &s));
}

} // namespace
