// A policy from the repository: values, handler invocations in order with their parameters,
// libraries shared between policies, the used flags as a union, and the failure paths.
#include <string.h>

#include "pol_ses_fixture.h"

using namespace poltest;

namespace {

// Checks how policies are filled from a repository on a real session, both when their handlers
// load and when they do not. SetUp starts the session on a file with four handlers and five
// policies; it has to run first because h.policy needs the session and tree that start sets. Each
// test then obtains handles from h.policy, which also checks the update's code, and uses rec to
// reach the record behind a handle and read its invocation list and used flags directly.
class PolRepos : public ::testing::Test {
  protected:
    Handlers h;
    void SetUp() override {
        std::string dir = kltest::scratchDir();
        h.start(dir, handlerXml("A", "phtest", "reg=1,8,1021") +
                         handlerXml("B", "phtest", "reg=8,11") +
                         handlerXml("NOFILE", "nosuchlib", "") +
                         handlerXml("NOINIT", "phtest_noinit", "") +
                         policyXml("P.AB", {{"A", "parm-a"}, {"B", ""}},
                                   "<SendAttributes><SendAttributes_priority value=\"4\"/>"
                                   "</SendAttributes>") +
                         policyXml("P.A", {{"A", "other"}}) + policyXml("P.NONE", {}) +
                         policyXml("P.BAD", {{"A", ""}, {"NOFILE", ""}}) +
                         policyXml("P.NOINIT", {{"NOINIT", ""}}));
    }
    static klTzPolicy* rec(KLHPOL p) { return (klTzPolicy*)klObjResolve(&klPolKind, p, nullptr); }
};

TEST_F(PolRepos, InvocationsInOrderBoundToSharedLibraries) {
    KLHPOL ab = h.policy("P.AB"), a = h.policy("P.A");
    int id = KLPOL_INT_PRIORITY, v = 0;
    KLERRCODE s;
    klTzPolGetIntProps(ab, 1, &id, &v, &s);
    EXPECT_EQ(4, v);
    KLLIBINV* e = rec(ab)->invList;
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("A", e->handlerName);
    EXPECT_STREQ("parm-a", e->parms);
    EXPECT_EQ(6, e->parmsLen);
    ASSERT_NE(nullptr, e->next);
    EXPECT_STREQ("B", e->next->handlerName);
    EXPECT_EQ(nullptr, e->next->next);
    EXPECT_NE(0, e->hLib);
    EXPECT_NE(e->hLib, e->next->hLib);
    EXPECT_EQ(e->hLib, rec(a)->invList->hLib); // one library object per handler name
    for (int p = 0; p < KLIP_COUNT; p++) {
        // The flags are the union of what both handlers register: A gives 1, 8 and 1021, B gives 8
        // and 11. The shared 8 still reads 1, and 1021 has to be mapped by KLIP_INDEX to its array
        // position.
        bool used = p == 1 || p == 8 || p == 11 || p == KLIP_INDEX(1021);
        EXPECT_EQ(used ? 1 : 0, rec(ab)->usedFlags[p]) << p;
    }
    // Delete overwrites the handle it is given with -1, so it works on a copy.
    KLHPOL copy = ab;
    EXPECT_TRUE(klTzPolDelete(&copy, &s)); // releases its two entries, not the libraries
    EXPECT_EQ(-1, copy);
    // Reads the handle through P.A, since the entries e pointed to went with the deleted policy.
    EXPECT_NE(nullptr, klTzLibFromHandle(rec(a)->invList->hLib));
}

TEST_F(PolRepos, FailuresAndTheAbsentName) {
    KLHPOL none = h.policy("NOT.THERE", KL_ERR_POLICY_NOT_IN_REPOS);
    EXPECT_EQ(nullptr, rec(none)->invList);
    KLERRCODE last;
    klTzPolGetLastError(none, &last);
    EXPECT_EQ(KL_ERR_POLICY_NOT_IN_REPOS, last.code);
    KLHPOL empty = h.policy("P.NONE");
    EXPECT_EQ(nullptr, rec(empty)->invList);
    // A comes before NOFILE and has a loadable library, yet the list must be empty: one failing
    // handler discards the whole list.
    KLHPOL bad = h.policy("P.BAD", KL_ERR_LIBRARY_NOT_FOUND);
    EXPECT_EQ(nullptr, rec(bad)->invList);
    KLHPOL noinit = h.policy("P.NOINIT", KL_ERR_PROC_NOT_FOUND); // no "klPhlInitialize"
    EXPECT_EQ(nullptr, rec(noinit)->invList);
    // A second update starts from an empty list.
    KLHPOL again = h.policy("P.A");
    KLERRCODE s;
    // h.policy has already run one update. P.A has a single invocation, so a second entry would
    // mean the new list was appended to the old.
    EXPECT_TRUE(klTzPolUpdateFromRepos(again, h.tree, &s));
    ASSERT_NE(nullptr, rec(again)->invList);
    EXPECT_EQ(nullptr, rec(again)->invList->next);
    // The handle has the policy type, but no policy was created at index 999.
    EXPECT_FALSE(klTzPolUpdateFromRepos(KL_HANDLE(KL_HTYPE_POLICY, 999), h.tree, &s));
    EXPECT_EQ(KL_ERR_POLICY_HANDLE_ERR, s.code);
}

} // namespace
