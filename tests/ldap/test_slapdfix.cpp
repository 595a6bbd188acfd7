// The slapd fixture itself: both listeners answer, the schema is loaded, the root password
// binds, a wrong one does not, and stop() ends the server; a port taken by another process
// before slapd listens on it makes the fixture start slapd on other ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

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

// A loopback port held by this process: a socket bound with SO_REUSEADDR, as slapd binds its
// own, and listening when asked.
struct HeldPort {
    int fd = -1, port = 0;
    explicit HeldPort(bool listening) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(0, bind(fd, (sockaddr*)&a, sizeof a));
        EXPECT_EQ(0, getsockname(fd, (sockaddr*)&a, &len));
        port = ntohs(a.sin_port);
        if (listening) {
            EXPECT_EQ(0, listen(fd, 8));
        }
    }
    ~HeldPort() { close(fd); }
};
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

// Another process holds a port the fixture chose: it answers there itself, or it bound the port
// as slapd does and listens about 200 ms later, while slapd starts. The last case passes
// whichever of the two listens first. When the other process does, slapd stops with "Address
// already in use" (its own listen, or its bind, failed) and the fixture starts it again on a
// new pair of ports: the retry that a port taken between the choice and slapd's listen needs,
// and the case checks that a second pair was chosen. When slapd does, the other process's
// listen fails and slapd serves on the ports chosen first: nothing is retried, and the case
// checks only that the fixture serves. Every case serves on both listeners.
TEST(SlapdFixture, StartsOnOtherPortsWhenAChosenPortIsTaken) {
    KLT_SKIP_WITHOUT_SLAPD();
    struct Case {
        const char* name;
        int heldCall; // the port source's call that hands out the held port: 0 plain, 1 ldaps
        bool listensLater;
    } cases[] = {
        {"plain port answered by another process", 0, false},
        {"ldaps port answered by another process", 1, false},
        {"ldaps port bound by another process that listens while slapd starts", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldPort held(!c.listensLater);
        std::atomic<bool> heldListens{!c.listensLater};
        std::thread later;
        int calls = 0;
        SlapdFixture fx;
        fx.setPortSource([&] {
            if (calls++ != c.heldCall) return SlapdFixture::freePort();
            if (c.listensLater)
                later = std::thread([&] {
                    // on an idle machine, after slapd bound its ports and before it listens;
                    // on a busy one before or after either, which the case allows
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    heldListens = listen(held.fd, 8) == 0;
                });
            return held.port;
        });
        bool started = fx.start();
        if (later.joinable()) later.join();
        ASSERT_TRUE(started) << fx.error();
        if (heldListens) {
            EXPECT_GE(calls, 4); // a second pair was chosen
            // the held port is not the server's: binding there would wait for ever
            ASSERT_NE(held.port, fx.port());
            ASSERT_NE(held.port, fx.ldapsPort());
        }
        EXPECT_EQ(LDAP_SUCCESS, simpleBind(fx.uri(), fx.bindDn(), fx.password()));
        EXPECT_EQ(LDAP_SUCCESS, simpleBind(fx.ldapsUri(), fx.bindDn(), fx.password(), fx.caFile()));
    }
}

// Every port the fixture is handed is taken: it gives up after a bounded number of pairs, says
// so on stderr, and its error holds slapd's reason.
TEST(SlapdFixture, GivesUpWhenEveryChosenPortIsTaken) {
    KLT_SKIP_WITHOUT_SLAPD();
    HeldPort a(true), b(true);
    int calls = 0;
    SlapdFixture fx;
    fx.setPortSource([&] { return calls++ % 2 ? b.port : a.port; });
    testing::internal::CaptureStderr();
    bool started = fx.start();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(started);
    EXPECT_FALSE(fx.running());
    EXPECT_EQ(2 * SlapdFixture::kStartAttempts, calls);
    std::string said = "slapd fixture: giving up after " +
                       std::to_string(SlapdFixture::kStartAttempts) + " pairs of ports";
    EXPECT_NE(std::string::npos, err.find(said)) << err;
    EXPECT_NE(std::string::npos, fx.error().find("Address already in use")) << fx.error();
}
