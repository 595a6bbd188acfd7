// The slapd fixture itself: both listeners answer, the schema is loaded, the root password
// binds, a wrong one does not, and stop() ends the server.
#include <gtest/gtest.h>
#include <signal.h>

#include "slapdfix.h"

#define LDAP_DEPRECATED 1
#include <ldap.h>

namespace {
int simpleBind(const std::string& uri, const std::string& dn, const std::string& pw,
               const std::string& ca = "") {
    LDAP* ld = nullptr;
    if (ldap_initialize(&ld, uri.c_str()) != LDAP_SUCCESS) return -1;
    int v3 = LDAP_VERSION3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v3);
    if (!ca.empty()) {
        ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ca.c_str());
        int demand = LDAP_OPT_X_TLS_DEMAND, zero = 0;
        ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &zero);
    }
    berval cred{(ber_len_t)pw.size(), const_cast<char*>(pw.c_str())};
    int rc = ldap_sasl_bind_s(ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    return rc;
}
} // namespace

TEST(SlapdFixture, ServesPlainAndLdapsWithSchemaAndStopsByPid) {
    KLT_SKIP_WITHOUT_SLAPD();
    SlapdFixture fx;
    ASSERT_TRUE(fx.start()) << fx.error();
    EXPECT_EQ(LDAP_SUCCESS, simpleBind(fx.uri(), fx.bindDn(), fx.password()));
    EXPECT_EQ(LDAP_INVALID_CREDENTIALS, simpleBind(fx.uri(), fx.bindDn(), fx.password() + "x"));
    EXPECT_EQ(LDAP_SUCCESS, simpleBind(fx.ldapsUri(), fx.bindDn(), fx.password(), fx.caFile()));
    // The klt classes are known to the server.
    EXPECT_TRUE(fx.addLdif("dn: cn=KELInfo," + fx.suffix() +
                           "\nobjectClass: container\ncn: KELInfo\n\n"
                           "dn: ostrel-KelID=s1,cn=KELInfo," +
                           fx.suffix() +
                           "\nobjectClass: ostrel-KelServicePoint\nobjectClass: top\n"
                           "objectClass: cimManagedElement\nobjectClass: cimManagedSystemElement\n"
                           "objectClass: cimLogicalElement\nobjectClass: eSAP\n"
                           "ostrel-KelName: SP1\nostrel-KelID: s1\nostrel-KelQName: Q1\n"));
    EXPECT_GE(fx.opCount("ADD"), 3);
    pid_t pid = fx.pid();
    fx.stop();
    EXPECT_FALSE(fx.running());
    EXPECT_NE(0, kill(pid, 0));
}
