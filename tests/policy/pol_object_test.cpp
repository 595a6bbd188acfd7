// The policy object: its 48 integer properties (defaults, accepted ranges and codes), the
// setter's partial-apply rule, string properties and the syncpoint policies.
#include <string.h>

#include <string>
#include <vector>

#include "pol_fixture.h"

using namespace poltest;

namespace {

// Drives the policy object's property calls through a table of integer properties and small case
// lists. The table gives each property's default, bounds and codes, and the first two tests walk
// it to compare a fresh policy and then the accepted and refused values. The other tests cover
// calls with several ids, where a failure may leave part of the work done, as well as names,
// strings and the session handle. Each test creates its own policies with newPolicy and reads
// integers back with get, so no test depends on values another one set.
const int MAX = 999999999;
// One integer property: its id, the value a fresh policy holds, the inclusive bounds, the code for
// a value outside them and the code for a null values pointer. The rows run from 101 to 147; 148
// has no row because it accepts the whole int range, so the tests handle it separately.
struct Row {
    int id, dflt, low, high;
    int32_t err, ptrErr;
};
// By hand: clang-format takes a macro's brace initialiser for a block (versions differ).
// clang-format off
#define R(id, d, lo, hi, stem) {id, d, lo, hi, KL_ERR_##stem##_ERR, KL_ERR_##stem##_PTR_ERR}
// clang-format on
const Row kRows[] = {
    R(101, 0, 0, 1, SYNCPOINT),      R(102, 2, 1, 4, CONTEXT),
    R(103, 1, 0, 1, IMPL_OPEN),      R(104, 1, 0, 1, LEAVE_OPEN),
    R(105, -1, -1, MAX, PRIORITY),   R(106, -1, -1, 1, PERSISTENCE),
    R(107, -1, -1, MAX, EXPIRY),     R(108, 0, 0, MAX, COUNT),
    R(109, 1000, 0, MAX, INTERVAL),  R(110, 1, 1, 3, REPORT_OPTION),
    R(111, 0, 0, 1, REPORT_OPTION),  R(112, 0, 0, 1, REPORT_OPTION),
    R(113, 0, 0, 1, REPORT_OPTION),  R(114, 0, 0, 1, REPORT_OPTION),
    R(115, 1, 0, 1, REPORT_OPTION),  R(116, 0, 0, 1, REPORT_OPTION),
    R(117, 0, 0, 1, NEW_CORREL_ID),  R(118, 0, 0, 1, SEGMENT),
    R(119, 0, 0, 1, SPLIT_LOGICAL),  R(120, 0, 0, MAX, FILE_RCD_LEN),
    R(121, -1, -1, 1, BIND_ON_OPEN), R(122, 1, 0, 1, IMPL_OPEN),
    R(123, 1, 0, 1, LEAVE_OPEN),     R(124, 0, 0, 2, CLOSE_DELETE),
    R(125, -1, -1, MAX, WAIT_TIME),  R(126, 0, 0, 1, READ_ONLY),
    R(127, 1, 0, 1, CONVERT),        R(128, 1, 0, 1, WAIT_WHOLE_GRP),
    R(129, 1, 0, 1, HANDLE_PSN_MSG), R(130, 0, 0, 1, ACCEPT_TRUNC),
    R(131, 1, 0, 1, SHARED),         R(132, 0, 0, 2, FILE_DISP),
    R(133, 0, 0, 1, RETAIN),         R(134, 0, 0, 1, PUB_OTHERS_ONLY),
    R(135, 0, 0, 1, SUPPRESS_REG),   R(136, 0, 0, 1, LOCAL),
    R(137, 0, 0, 1, ACCEPT_DIRECT),  R(138, 0, 0, 1, ANON),
    R(139, 0, 0, 1, USE_CORREL_ID),  R(140, 0, 0, 1, LOCAL),
    R(141, 0, 0, 1, NEW_PUBS_ONLY),  R(142, 0, 0, 1, PUB_ON_REQ),
    R(143, 1, 0, 1, INFORM_IF_RET),  R(144, 0, 0, 1, REMOVE_ALL),
    R(145, 0, 0, 1, ANON),           R(146, 0, 0, 1, USE_CORREL_ID),
    R(147, -2, -2, 1, DLY_PERSIST),
};
#undef R

// A failed create is only recorded by the expectation and does not stop the test, so the caller
// then goes on with handle 0.
KLHPOL newPolicy(const char* name = "POL") {
    KLERRCODE s;
    KLHPOL h = klTzPolCreate(0, -1, (char*)name, &s);
    EXPECT_NE(0, h);
    return h;
}

int get(KLHPOL h, int id) {
    // No test here expects 12345, so a getter that reports success without writing shows up as a
    // mismatch.
    int v = 12345;
    KLERRCODE s;
    EXPECT_TRUE(klTzPolGetIntProps(h, 1, &id, &v, &s)) << id;
    return v;
}

TEST(Policy, FreshPolicyHoldsEveryDefault) {
    KLHPOL h = newPolicy();
    // Prefilled with 777, which is no property's default, so an entry the getter skipped cannot
    // pass.
    std::vector<int> ids, values(48, 777);
    for (const Row& r : kRows) ids.push_back(r.id);
    ids.push_back(148);
    KLERRCODE s;
    ASSERT_TRUE(klTzPolGetIntProps(h, 48, ids.data(), values.data(), &s));
    // The 47 rows fill indexes 0 to 46 in the order the ids were pushed; the value of 148 lands at
    // index 47 and is checked after the loop.
    for (size_t i = 0; i < 47; i++) EXPECT_EQ(kRows[i].dflt, values[i]) << ids[i];
    EXPECT_EQ(0, values[47]);
    for (int id : {1002, 1003}) {
        int len = -1;
        // With buffer length 0 and no buffer the call reports only the length, which must replace
        // the -1 with 0.
        EXPECT_TRUE(klTzPolGetStringProp(h, id, 0, &len, nullptr, &s));
        EXPECT_EQ(0, len);
    }
}

TEST(Policy, RangeBoundsAndTheirCodes) {
    KLHPOL h = newPolicy();
    for (const Row& r : kRows) {
        // Both bounds are accepted values. For 102 that means 1 and 4 are stored, while the next
        // loop has 0 and 5 refused with KL_ERR_CONTEXT_ERR.
        for (int v : {r.low, r.high}) {
            int id = r.id;
            KLERRCODE s;
            EXPECT_TRUE(klTzPolSetIntProps(h, 1, &id, &v, &s)) << id << "=" << v;
            EXPECT_EQ(v, get(h, id));
        }
        for (int v : {r.low - 1, r.high + 1}) {
            int id = r.id;
            KLERRCODE s;
            EXPECT_FALSE(klTzPolSetIntProps(h, 1, &id, &v, &s)) << id << "=" << v;
            EXPECT_EQ(r.err, s.code) << id << "=" << v;
            EXPECT_EQ(0, s.secondary);
            // The loop above stored the high bound last, so a refused value must leave exactly
            // that one in place. Swapping the two bounds there would break this check.
            EXPECT_EQ(r.high, get(h, id)) << id;
        }
        int id = r.id;
        KLERRCODE s;
        // The id is valid and only the values pointer is null, so the code has to be the one
        // belonging to that property.
        EXPECT_FALSE(klTzPolGetIntProps(h, 1, &id, nullptr, &s));
        EXPECT_EQ(r.ptrErr, s.code) << id;
    }
    int id = 148;
    // The extremes of int are both stored, which shows that 148 has no range check.
    for (int v : {INT32_MIN, INT32_MAX}) {
        KLERRCODE s;
        EXPECT_TRUE(klTzPolSetIntProps(h, 1, &id, &v, &s));
        EXPECT_EQ(v, get(h, 148));
    }
    KLERRCODE s;
    EXPECT_FALSE(klTzPolGetIntProps(h, 1, &id, nullptr, &s));
    EXPECT_EQ(KL_ERR_HANDLE_PTR_ERR, s.code);
}

// A bad value stops the setter at its position: with 105=5 and 106=7, 105 becomes 5 and 106 keeps
// -1. An unknown id later in the call prevents even the valid ids before it from being stored:
// with 101=1 followed by 999, 101 stays 0. A repeated id ends with its last value, here 4.
TEST(Policy, SetterKeepsIdsBeforeABadValueButNoneBeforeAnUnknownId) {
    struct {
        std::vector<int> ids, values;
        int32_t code;
        std::vector<int> expect; // values of ids afterwards
    } cases[] = {
        {{105, 106}, {5, 7}, KL_ERR_PERSISTENCE_ERR, {5, -1}},
        {{101, 102}, {1, 9}, KL_ERR_CONTEXT_ERR, {1, 2}},
        {{101, 999}, {1, 0}, KL_ERR_POL_INT_PROP_ID_ERR, {0, 0}},
        {{105, 100}, {3, 0}, KL_ERR_POL_INT_PROP_ID_ERR, {-1, 0}},
        {{105, 105}, {3, 4}, KL_ERR_OK, {4, 4}},
    };
    for (auto& c : cases) {
        // A fresh policy per case, so that the expected leftovers are defaults and not values from
        // the case before.
        KLHPOL h = newPolicy();
        KLERRCODE s;
        EXPECT_EQ(c.code == KL_ERR_OK,
                  klTzPolSetIntProps(h, (int)c.ids.size(), c.ids.data(), c.values.data(), &s));
        EXPECT_EQ(c.code, s.code);
        EXPECT_EQ(0, s.secondary);
        for (size_t i = 0; i < c.ids.size(); i++) {
            // Ids such as 999 and 100 cannot be read back, so their entries in expect are only
            // placeholders.
            if (c.ids[i] >= 101 && c.ids[i] <= 148) {
                EXPECT_EQ(c.expect[i], get(h, c.ids[i]));
            }
        }
        KLERRCODE last;
        // The setter's result must also be the policy's last error. The successful reads through
        // get come in between and must not wipe it.
        klTzPolGetLastError(h, &last);
        EXPECT_EQ(c.code, last.code);
    }
    KLHPOL h = newPolicy();
    int ids[1] = {101}, values[1] = {1};
    KLERRCODE s;
    // A null id array is refused even with count 0, whereas count 0 with real arrays succeeds and
    // stores nothing, so 101 keeps its 0.
    EXPECT_FALSE(klTzPolSetIntProps(h, 0, nullptr, values, &s));
    EXPECT_EQ(KL_ERR_NULL_POINTER, s.code);
    EXPECT_TRUE(klTzPolSetIntProps(h, 0, ids, values, &s));
    EXPECT_EQ(0, get(h, 101));
    EXPECT_FALSE(klTzPolGetIntProps(h, 1, nullptr, values, &s));
    EXPECT_EQ(KL_ERR_NULL_POINTER, s.code);
}

// Unlike the setter with an unknown id, the getter works through the ids one by one: 105 is filled
// with -1, 999 ends the call, and the slot for 109 keeps its 7 instead of receiving 1000.
TEST(Policy, GetStopsAtAnUnknownIdAfterFillingTheOnesBefore) {
    KLHPOL h = newPolicy();
    int ids[3] = {105, 999, 109}, values[3] = {7, 7, 7};
    KLERRCODE s;
    EXPECT_FALSE(klTzPolGetIntProps(h, 3, ids, values, &s));
    EXPECT_EQ(KL_ERR_POL_INT_PROP_ID_ERR, s.code);
    EXPECT_EQ(0, s.secondary);
    EXPECT_EQ(-1, values[0]);
    EXPECT_EQ(7, values[2]);
}

TEST(Policy, SyncpointPoliciesByExactStoredName) {
    struct {
        const char* name;
        int len, syncpoint;
    } cases[] = {
        {"SYSTEM.DEFAULT.SYNCPOINT.POLICY", -1, 1}, {"KLT.SYSTEM.SYNCPOINT.POLICY", -1, 1},
        {"klt.system.syncpoint.policy", -1, 0},     {"SYSTEM.DEFAULT.SYNCPOINT.POLICYX", -1, 0},
        {"KLT.SYSTEM.SYNCPOINT.POLICYXYZ", 27, 1}, // cut by the length to the name
        {"SYSTEM.DEFAULT.POLICY", -1, 0},
    };
    for (auto& c : cases) {
        KLERRCODE s;
        // The name given at creation decides the starting value of 101. It must match in full and
        // in case, after the length is applied: 27 characters of the XYZ entry leave
        // KLT.SYSTEM.SYNCPOINT.POLICY, so 101 is 1.
        KLHPOL h = klTzPolCreate(0, c.len, (char*)c.name, &s);
        EXPECT_EQ(c.syncpoint, get(h, 101)) << c.name;
    }
}

TEST(Policy, StringPropertiesAndTheirCodes) {
    KLHPOL h = newPolicy();
    // 512 is the longest length accepted and 513 the first one refused.
    std::string v512(512, 'a'), v513(513, 'b');
    struct {
        int id, len;
        const char* value;
        int32_t code;
    } cases[] = {
        {1002, 512, v512.c_str(), KL_ERR_OK},
        {1002, 513, v513.c_str(), KL_ERR_APPL_GROUP_LEN_ERR},
        {1003, -1, v513.c_str(), KL_ERR_SUBS_POINT_LEN_ERR},
        {1003, -1, "POINT", KL_ERR_OK},
        {1002, 0, "", KL_ERR_OK},
        {1001, -1, "NEWNAME", KL_ERR_SET_NAME_INVALID},
        {1002, 3, nullptr, KL_ERR_APPL_GROUP_PTR_ERR},
        {1003, 3, nullptr, KL_ERR_SUBS_POINT_PTR_ERR},
        {1009, 3, nullptr, KL_ERR_NULL_POINTER},
        {1009, 3, "abc", KL_ERR_POL_STR_PROP_ID_ERR},
    };
    // The cases share one policy and their order matters: the reads below see the last successful
    // set of each id. A null value is reported before an unknown id, so 1009 gives
    // KL_ERR_NULL_POINTER without a value and the id code with one.
    for (auto& c : cases) {
        KLERRCODE s;
        EXPECT_EQ(c.code == KL_ERR_OK, klTzPolSetStringProp(h, c.id, c.len, (char*)c.value, &s));
        EXPECT_EQ(c.code, s.code) << c.id << " " << c.len;
        EXPECT_EQ(0, s.secondary);
    }
    char buf[600];
    int len = -1;
    KLERRCODE s;
    EXPECT_TRUE(klTzPolGetStringProp(h, 1002, sizeof buf, &len, buf, &s));
    EXPECT_EQ(0, len); // emptied by the length-0 set
    EXPECT_TRUE(klTzPolGetStringProp(h, 1003, sizeof buf, &len, buf, &s));
    EXPECT_EQ("POINT", std::string(buf, len));
    // A nonzero buffer length needs a buffer and length 0 needs a length pointer. Both checks come
    // before the id check, so 1009 gets its id code only when both pointers are given.
    struct {
        int id, buffLen;
        bool buf, lenPtr;
        int32_t code;
    } gets[] = {
        {1002, 10, false, true, KL_ERR_APPL_GROUP_BUFF_PTR_ERR},
        {1003, 0, true, false, KL_ERR_SUBS_POINT_LEN_PTR_ERR},
        {1001, 0, true, false, KL_ERR_NAME_LEN_PTR_ERR},
        {1009, 10, false, true, KL_ERR_NULL_POINTER},
        {1009, 0, true, false, KL_ERR_LENGTH_ERR},
        {1009, 10, true, true, KL_ERR_POL_STR_PROP_ID_ERR},
    };
    for (auto& g : gets) {
        EXPECT_FALSE(klTzPolGetStringProp(h, g.id, g.buffLen, g.lenPtr ? &len : nullptr,
                                          g.buf ? buf : nullptr, &s));
        EXPECT_EQ(g.code, s.code) << g.id;
    }
}

TEST(Policy, SessionHandle) {
    KLHPOL h = newPolicy();
    KLHSES ses = -5;
    KLERRCODE s;
    EXPECT_TRUE(klTzPolGetSessionHandle(h, &ses, &s));
    EXPECT_EQ(0, ses);
    // No session was created for this handle; the policy stores and returns the number as given.
    EXPECT_TRUE(klTzPolSetSessionHandle(h, 0x01000007, &s));
    EXPECT_TRUE(klTzPolGetSessionHandle(h, &ses, &s));
    EXPECT_EQ(0x01000007, ses);
    EXPECT_FALSE(klTzPolGetSessionHandle(h, nullptr, &s));
    EXPECT_EQ(KL_ERR_NULL_POINTER, s.code);
    KLERRCODE last;
    klTzPolGetLastError(h, &last);
    EXPECT_EQ(KL_ERR_NULL_POINTER, last.code); // the policy's getter folds
}

} // namespace
