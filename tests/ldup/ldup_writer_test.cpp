// Entry writers called directly: the names they build, and the Active Directory form of
// entries and settings (named by "cn", "cn" written last on an add only, no CIM classes).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "kltldapadd.h"
#include "lda.h"
#include "ldatestutil.h"
#include "ldup_dir.h"

namespace {

// Checks the writers at two levels: first the DN string built from an id, with no server, then
// whole entries added to a slapd started for each test. The server tests switch the state to the
// Active Directory form, run a writer with standard output captured, and compare the printed DN
// and attribute lines; the policy test also reads the entries back from the server. A space is
// escaped only at either end of an id, so "mid dle=x" passes unchanged, while a tab becomes a
// backslash and its two hex digits, 09.
TEST(LdupWriter, IdsAreEscapedInTheEntryName) {
    LdaState s;
    LdaStateDefaults(&s);
    char base[] = "cn=KELInfo,o=acme";
    s.base = base;
    struct {
        const char* id;
        const char* dn;
    } cases[] = {
        {"plain.id-1_x", "ostrel-KelID=plain.id-1_x,cn=KELInfo,o=acme"},
        {"a,b+c", "ostrel-KelID=a\\,b\\+c,cn=KELInfo,o=acme"},
        {"q\"<>;\\", "ostrel-KelID=q\\\"\\<\\>\\;\\\\,cn=KELInfo,o=acme"},
        {" lead", "ostrel-KelID=\\ lead,cn=KELInfo,o=acme"},
        {"#hash", "ostrel-KelID=\\#hash,cn=KELInfo,o=acme"},
        {"trail ", "ostrel-KelID=trail\\ ,cn=KELInfo,o=acme"},
        {"mid dle=x", "ostrel-KelID=mid dle=x,cn=KELInfo,o=acme"},
        {"tab\tx", "ostrel-KelID=tab\\09x,cn=KELInfo,o=acme"},
    };
    for (auto& c : cases) {
        // The returned name is heap memory that the caller must free, here once for each case.
        char* dn = LdaEntryDn(&s, c.id);
        EXPECT_STREQ(c.dn, dn) << c.id;
        free(dn);
    }
    // Only the naming attribute changes, from ostrel-KelID to cn; the comma in the id is escaped
    // as before.
    s.activeDirectory = 1;
    char* dn = LdaEntryDn(&s, "a,b");
    EXPECT_STREQ("cn=a\\,b,cn=KELInfo,o=acme", dn);
    free(dn);
}

class LdupWriterDir : public ::testing::Test {
  protected:
    // The order matters: the connection and the repository are made while the state still has its
    // ordinary settings, and only then are the Active Directory values forced, since slapd is the
    // server here. A failed ASSERT leaves SetUp early, and gtest then skips the test body.
    void SetUp() override {
        KLT_SKIP_WITHOUT_SLAPD();
        ASSERT_TRUE(fx.start()) << fx.error();
        st.emplace(fx);
        st->setBase(base);
        s = st->get();
        ASSERT_EQ(0, LdaConnect(s));
        ASSERT_EQ(0, LdaCreateRepos(s));
        // What the root entry of Active Directory would have made of the state.
        s->activeDirectory = 1;
        s->cimSchema = 0;
        s->verbose = 1;
    }

    // Runs a writer and returns what it printed.
    template <class F>
    std::string printed(F write, int* rc) {
        // The result code goes out through rc because the return value is the captured text; the
        // capture ends before any check prints its own message.
        testing::internal::CaptureStdout();
        *rc = write();
        return testing::internal::GetCapturedStdout();
    }

    SlapdFixture fx;
    std::optional<TestState> st; // disconnects before the server stops
    // Borrowed from st, which owns the state, so it is never freed here.
    LdaState* s = nullptr;
    std::string base = "cn=KELInfo,dc=example,dc=com";
};

TEST_F(LdupWriterDir, ActiveDirectoryEntryIsNamedByCnAndCarriesItOnAddOnly) {
    LdaItem* item = LdaNewItem(LDA_TYPE_SERVICE);
    strcpy(item->name, "SP.9");
    strcpy(item->id, "sp9");
    // The cast is valid only because the item was made with LDA_TYPE_SERVICE; the same type must
    // be given again when it is freed.
    strcpy(reinterpret_cast<LdaServiceItem*>(item)->ServicePoint_queueName, "Q.9");
    int rc = -1;
    std::string out = printed([&] { return LdaAddServicePoint(s, item); }, &rc);
    EXPECT_EQ(0, rc) << out;
    EXPECT_EQ(
        "Adding service point: SP.9\n"
        "DN: cn=sp9,cn=KELInfo,dc=example,dc=com\n"
        "op: 0. objectClass - ostrel-KelServicePoint\n"
        "op: 0. ostrel-KelName - SP.9\n"
        "op: 0. ostrel-KelID - sp9\n"
        "op: 0. ostrel-KelQName - Q.9\n"
        "op: 0. cn - sp9\n",
        out);
    // The entry now exists, so the same call updates it: the three value attributes come out as op
    // 2 instead of op 0, and objectClass and cn are left out.
    out = printed([&] { return LdaAddServicePoint(s, item); }, &rc);
    EXPECT_EQ(0, rc) << out;
    EXPECT_EQ(
        "Adding service point: SP.9\n"
        "DN: cn=sp9,cn=KELInfo,dc=example,dc=com\n"
        "op: 2. ostrel-KelName - SP.9\n"
        "op: 2. ostrel-KelID - sp9\n"
        "op: 2. ostrel-KelQName - Q.9\n",
        out);
    LdaFreeItemData(LDA_TYPE_SERVICE, item);
}

TEST_F(LdupWriterDir, ActiveDirectorySettingsStandUnderThePolicyByCn) {
    LdaItem* item = LdaNewItem(LDA_TYPE_POLICY);
    strcpy(item->name, "POL.A");
    strcpy(item->id, "polA");
    strcpy(reinterpret_cast<LdaPolicyItem*>(item)->SendAttributes_priority, "7");
    int rc = -1;
    std::string out = printed([&] { return LdaAddPolicy(s, item); }, &rc);
    EXPECT_EQ(0, rc) << out;
    // Searched for instead of compared whole, because the policy writer prints other entries too.
    // The settings entry sits one level below cn=polA, and its description holds the policy's
    // name, POL.A, not its id.
    EXPECT_NE(std::string::npos,
              out.find("Adding send attributes for policy: POL.A\n"
                       "DN: cn=Send attributes,cn=polA,cn=KELInfo,dc=example,dc=com\n"
                       "op: 0. objectClass - ostrel-KelSendAttributes\n"
                       "op: 0. ostrel-KelPriority - 7\n"
                       "op: 0. description - POL.A\n"
                       "op: 0. cn - Send attributes\n"))
        << out;
    EXPECT_EQ(std::string::npos, out.find("settingID")) << out;
    EXPECT_EQ(0, LdaDeferredRc());
    auto entries = ldupEntries(fx, "cn=polA," + base);
    // Stops the test on a wrong count, so that entries[0] is never read from an empty list.
    ASSERT_EQ(5u, entries.size());
    EXPECT_EQ("cn=Publish attributes,cn=polA," + base, entries[0].first);
    LdaFreeItemData(LDA_TYPE_POLICY, item);
}

} // namespace
