// Connection, bind, root entry and repository container against a real slapd.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ldatestutil.h"

namespace {

struct ConnectCase {
    const char* label;
    int version;
    bool ssl;
    bool wrongPassword;
    int expected;
};

// The test list shows a case by its label: printed as bytes it would carry the label's
// address, and the test's name registered with ctest would change from build to build.
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.label; }

class Connect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(Connect, BindsAndFindsTheBase) {
    KLT_SKIP_WITHOUT_SLAPD();
    const ConnectCase& c = GetParam();
    SlapdFixture fx;
    ASSERT_TRUE(fx.start()) << fx.error();
    TestState st(fx, c.version);
    if (c.ssl) st.useSsl(fx);
    if (c.wrongPassword) st.password += "-wrong";
    st.s.password = &st.password[0];
    TraceCapture trace;
    EXPECT_EQ(c.expected, LdaConnect(st.get())) << c.label;
    if (c.expected == 0) {
        ASSERT_NE(nullptr, st->ld);
        ASSERT_NE(nullptr, st->base);
        EXPECT_STREQ(("cn=KELInfo," + fx.suffix()).c_str(), st->base);
        EXPECT_TRUE(trace.has("Using default base: cn=KELInfo," + fx.suffix()));
    } else {
        EXPECT_EQ(49, st->lastRc); // invalid credentials
        EXPECT_TRUE(trace.anyContains("ldap returned error: "));
    }
    EXPECT_FALSE(trace.anyContains(fx.password())) << "the bind password reached a text line";
    EXPECT_EQ(0, LdaDisc(st.get()));
    EXPECT_EQ(nullptr, st->ld);
}

INSTANTIATE_TEST_SUITE_P(
    Binds, Connect,
    ::testing::Values(ConnectCase{"simple bind, version 3", 3, false, false, 0},
                      ConnectCase{"simple bind, version 2", 2, false, false, 0},
                      ConnectCase{"ldaps with the test CA, version 3", 3, true, false, 0},
                      ConnectCase{"ldaps through SSL start, version 2", 2, true, false, 0},
                      ConnectCase{"wrong password, version 3", 3, false, true, 14},
                      ConnectCase{"wrong password, version 2", 2, false, true, 14},
                      ConnectCase{"wrong password over ldaps", 3, true, true, 14}),
    [](const ::testing::TestParamInfo<ConnectCase>& i) {
        std::string n = i.param.label;
        for (auto& ch : n)
            if (!isalnum((unsigned char)ch)) ch = '_';
        return n;
    });

// The unknown host is a name under the reserved ".invalid" domain. A resolver that does not
// know the domain asks its name servers, which may not answer on a machine without a network:
// every query is bounded to one try of one second (read when the resolver first starts, so set
// before main).
const int kBoundedResolver = setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);

TEST(ConnectFailure, ClosedPortAndUnknownHostGiveTheirCodes) {
    KLT_SKIP_WITHOUT_SLAPD();
    SlapdFixture fx;
    ASSERT_TRUE(fx.start()) << fx.error();
    int closed = fx.port();
    fx.stop(); // nobody listens on the port any more

    struct {
        const char* label;
        const char* host;
        int version;
        int expected;
    } cases[] = {
        // Version 3 connects lazily: the bind meets the closed port (server down -> 16).
        {"closed port, version 3", "127.0.0.1", 3, 16},
        // Version 2 opens the connection at once: "ldap_open failed".
        {"closed port, version 2", "127.0.0.1", 2, 18},
        {"unknown host, version 3", "no-such-host.invalid", 3, 16},
        {"unknown host, version 2", "no-such-host.invalid", 2, 18},
    };
    for (auto& c : cases) {
        LdaState s;
        LdaStateDefaults(&s);
        std::string host = c.host;
        s.host = &host[0];
        s.port = closed;
        s.version = c.version;
        EXPECT_EQ(c.expected, LdaConnect(&s)) << c.label;
        LdaDisc(&s);
    }
}

TEST(ConnectFailure, SslWithoutAUsableKeyRingStopsBeforeConnecting) {
    KLT_SKIP_WITHOUT_SLAPD();
    SlapdFixture fx;
    ASSERT_TRUE(fx.start()) << fx.error();
    TestState st(fx);
    st.useSsl(fx);
    st.keyRing = fx.dir() + "/missing.pem";
    st.s.keyRing = &st.keyRing[0];
    EXPECT_EQ(3, LdaConnect(st.get())); // key ring not found: reason 4 -> 3
    EXPECT_EQ(nullptr, st->ld);

    // Key rings that are no certificate file: a device that never ends, a directory, a file
    // without a certificate. Each is refused at once, under either version, and nothing binds.
    std::string notPem = fx.dir() + "/not.pem";
    FILE* f = fopen(notPem.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs("no certificate here\n", f);
    fclose(f);
    const struct {
        std::string ring;
        int v3, v2; // client start under version 3 (reason mapped); SSL start under version 2
    } rings[] = {
        {"/dev/zero", 3, 6}, {fx.dir(), 3, 6}, {notPem, 1, 6}, // reason 5 -> 1
    };
    for (const auto& r : rings) {
        SCOPED_TRACE(r.ring);
        for (int version : {3, 2}) {
            TestState bad(fx, version);
            bad.useSsl(fx);
            if (version == 2) bad->port = fx.ldapsPort();
            bad.keyRing = r.ring;
            bad.s.keyRing = &bad.keyRing[0];
            EXPECT_EQ(version == 3 ? r.v3 : r.v2, LdaConnect(bad.get()));
        }
    }

    // A key ring that does not hold the server's CA (the CA of another server): the
    // handshake fails, nothing binds, and it says so under either version (SSL handshake
    // failed, 116 -> 10), not as a server that is down or an unknown result.
    SlapdFixture stranger;
    ASSERT_TRUE(stranger.start()) << stranger.error();
    for (int version : {3, 2}) {
        SCOPED_TRACE(version);
        TestState other(fx, version);
        other.useSsl(fx);
        other.keyRing = stranger.caFile();
        other.s.keyRing = &other.keyRing[0];
        EXPECT_EQ(10, LdaConnect(other.get()));
        EXPECT_EQ(116, other->lastRc);
    }
}

// A server that accepts connections and never answers: connecting ends after the time limit
// the directory name sets (here 1 s), under each way of connecting, as a time-out (LDAP
// result 85 -> 27), not as a wait without end. The guard is far above the limit, and below
// the 30 s a connection waits without a limit of its own.
TEST(ConnectFailure, ServerThatNeverAnswersTimesOutWithinTheLimit) {
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    const std::string url =
        "ldap://127.0.0.1:" + std::to_string(silent.port()) + "/????x-timeout=1";
    for (const char* ext : {"", ",x-version=2", ",x-ssl"}) {
        SCOPED_TRACE(ext);
        LdaState s;
        memset(&s, 0, sizeof s);
        ASSERT_EQ(0, LdaInit(&s, (url + ext).c_str()));
        auto started = std::chrono::steady_clock::now();
        int rc = LdaConnect(&s);
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(27, rc);
        EXPECT_EQ(85, s.lastRc);
        EXPECT_LT(took, std::chrono::seconds(20));
        LdaDisc(&s);
        silent.closeAll();
    }
}

TEST(ConnectFailure, OnlyUtf8IsAcceptedAsLocalCharset) {
    KLT_SKIP_WITHOUT_SLAPD();
    SlapdFixture fx;
    ASSERT_TRUE(fx.start()) << fx.error();
    TestState ok(fx);
    std::string utf8 = "UTF-8";
    ok.s.charset = &utf8[0];
    EXPECT_EQ(0, LdaConnect(ok.get()));

    TestState refused(fx);
    std::string latin = "ISO-8859-1";
    refused.s.charset = &latin[0];
    TraceCapture trace;
    EXPECT_EQ(8, LdaConnect(refused.get()));
    EXPECT_TRUE(trace.has("unsupported charset ISO-8859-1"));
}

// The password never appears: not in the text lines, not on standard output with -v, not in
// libldap's debug output even with every debug bit asked for.
TEST(Secrets, PasswordNeverShownInLinesOutputOrLibraryDebug) {
    KLT_SKIP_WITHOUT_SLAPD();
    SlapdFixture fx;
    ASSERT_TRUE(fx.start()) << fx.error();
    for (int version : {3, 2}) {
        TestState st(fx, version);
        st.s.verbose = 1;
        st.s.debug = -1;
        std::string kp = "keyring-secret-" + fx.password();
        st.s.keyRingPassword = &kp[0];
        TraceCapture trace;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int rc = LdaConnect(st.get());
        LdaDisc(st.get());
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(0, rc);
        EXPECT_NE(std::string::npos, out.find("****")) << "the bind line shows a placeholder";
        EXPECT_EQ(std::string::npos, out.find(fx.password()));
        EXPECT_EQ(std::string::npos, err.find(fx.password()))
            << "libldap debug showed the password";
        EXPECT_FALSE(trace.anyContains(fx.password()));
        EXPECT_FALSE(err.empty()) << "debug output was expected (level without dump bits)";
    }
}

TEST(Container, CreatedOnceUnderTheNamingContext) {
    KLT_SKIP_WITHOUT_SLAPD();
    SlapdFixture fx;
    ASSERT_TRUE(fx.start()) << fx.error();
    TestState st(fx);
    ASSERT_EQ(0, LdaConnect(st.get()));
    TraceCapture trace;
    EXPECT_EQ(0, LdaCreateRepos(st.get()));
    EXPECT_TRUE(trace.has("Creating repository container"));
    int adds = fx.opCount("ADD");
    EXPECT_EQ(0, LdaCreateRepos(st.get())); // present now: no second add
    EXPECT_EQ(adds, fx.opCount("ADD"));

    LdaSearchList* list = nullptr;
    st->base = (char*)"dc=example,dc=com";
    ASSERT_EQ(0, LdaSearch(st.get(), 0, nullptr, 0, &list));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(1, list->count);
    LdaFreeSearchResults(st.get(), list);
}

TEST(Container, BaseGivenIsUsedUnchangedAndABaseWithoutCommaIsRefused) {
    KLT_SKIP_WITHOUT_SLAPD();
    SlapdFixture fx;
    ASSERT_TRUE(fx.start()) << fx.error();
    TestState st(fx);
    st.setBase("ou=repo," + fx.suffix());
    TraceCapture trace;
    ASSERT_EQ(0, LdaConnect(st.get()));
    EXPECT_STREQ(("ou=repo," + fx.suffix()).c_str(), st->base);
    EXPECT_FALSE(trace.anyContains("Using default base"));

    TestState bad(fx);
    bad.setBase("cn=KELInfo"); // a valid name, absent, but without a parent
    ASSERT_EQ(0, LdaConnect(bad.get()));
    trace.lines.clear();
    EXPECT_EQ(22, LdaCreateRepos(bad.get()));
    EXPECT_TRUE(trace.has("Invalid base "));
}

TEST(Mapping, LdapAndSslResultsToExitCodes) {
    struct {
        int rc, exit;
    } ldap[] = {{0, 0},    {112, 0},  {1, 12},  {21, 12},  {32, 12}, {70, 12}, {7, 26},  {50, 26},
                {34, 15},  {48, 14},  {49, 14}, {51, 16},  {81, 16}, {90, 1},  {99, 1},  {96, 11},
                {97, 24},  {98, 25},  {113, 6}, {116, 10}, {118, 9}, {119, 2}, {120, 3}, {160, 20},
                {177, 20}, {196, 20}, {208, 7}, {85, 27},  {80, 99}, {-1, 99}, {91, 99}};
    for (auto& c : ldap) EXPECT_EQ(c.exit, MapLdapError(c.rc)) << "ldap " << c.rc;
    struct {
        int reason, exit;
    } ssl[] = {{0, 0}, {1, 2}, {8, 2},  {16, 2},  {119, 2}, {4, 3}, {120, 3},
               {5, 1}, {9, 4}, {15, 4}, {105, 5}, {17, 6},  {-3, 6}};
    for (auto& c : ssl) EXPECT_EQ(c.exit, MapSSLError(c.reason)) << "ssl " << c.reason;
}

} // namespace

namespace {

// The base from the server's root entry, for the kinds of server the root entry identifies.
TEST(RootEntry, BaseAndServerKindFromTheRootEntry) {
    KLT_SKIP_WITHOUT_SLAPD();
    struct {
        const char* label;
        const char* rootDse;
        const char* givenBase;
        int rc;
        const char* base;
        int activeDirectory, cimSchema;
        const char* line;
    } cases[] = {
        {"default naming context, first value counts",
         "defaultNamingContext: o=acme\ndefaultNamingContext: o=other", nullptr, 0,
         "cn=KELInfo,o=acme", 0, 1, "Using default base: cn=KELInfo,o=acme"},
        {"naming contexts alone", "", nullptr, 0, "cn=KELInfo,dc=example,dc=com", 0, 1,
         "Using default base: cn=KELInfo,dc=example,dc=com"},
        {"Active Directory without a default naming context", "dsServiceName: cn=dsa", nullptr, 22,
         nullptr, 1, 0, "Identified MS Active Directory"},
        {"Active Directory with a default naming context",
         "dsServiceName: cn=dsa\ndefaultNamingContext: dc=ad,dc=example", nullptr, 0,
         "cn=KELInfo,dc=ad,dc=example", 1, 0, "Identified MS Active Directory"},
        {"both kinds named: the later attribute decides",
         "dsServiceName: cn=dsa\nOstrelDirectoryVersion: 5", nullptr, 0,
         "cn=KELInfo,dc=example,dc=com", 1, 1, "Identified Ostrel server"},
        {"base given: root entry not used for the base", "defaultNamingContext: o=acme",
         "ou=mine,dc=example,dc=com", 0, "ou=mine,dc=example,dc=com", 0, 1, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        SlapdFixture fx;
        if (c.rootDse[0]) fx.setRootDse(c.rootDse);
        ASSERT_TRUE(fx.start()) << fx.error();
        TestState st(fx);
        if (c.givenBase) st.setBase(c.givenBase);
        TraceCapture trace;
        EXPECT_EQ(c.rc, LdaConnect(st.get()));
        if (c.base) {
            EXPECT_STREQ(c.base, st->base);
        } else {
            EXPECT_EQ(nullptr, st->base);
        }
        EXPECT_EQ(c.activeDirectory, st->activeDirectory);
        EXPECT_EQ(c.cimSchema, st->cimSchema);
        if (c.line) {
            EXPECT_TRUE(trace.has(c.line));
        }
        if (c.givenBase) {
            EXPECT_FALSE(trace.anyContains("Using default base"));
        }
    }
}

} // namespace

namespace {

// A SASL bind with a mechanism the server does not offer: the server's refusal is mapped
// (authentication method not supported -> 26), the password stays out of every line.
TEST(Sasl, UnofferedMechanismIsRefusedAndMapped) {
    KLT_SKIP_WITHOUT_SLAPD();
    SlapdFixture fx;
    ASSERT_TRUE(fx.start()) << fx.error();
    for (const char* mech : {"X-NOT-OFFERED", "EXTERNAL"}) {
        TestState st(fx);
        std::string m = mech;
        st.s.mechanism = &m[0];
        TraceCapture trace;
        EXPECT_EQ(26, LdaConnect(st.get())) << mech;
        EXPECT_EQ(7, st->lastRc) << mech; // authentication method not supported
        EXPECT_TRUE(trace.has(std::string("ldap_sasl_bind_s. mech = ") + mech));
        EXPECT_FALSE(trace.anyContains(fx.password()));
    }
}

} // namespace

#include "ldapx.h"

namespace {

TEST(ClientLayer, StartTlsUnderVersion3AndTheCaIsDemanded) {
    KLT_SKIP_WITHOUT_SLAPD();
    SlapdFixture fx, stranger;
    ASSERT_TRUE(fx.start()) << fx.error();
    ASSERT_TRUE(stranger.start()) << stranger.error();
    struct {
        std::string ca;
        int rc;
    } cases[] = {{fx.caFile(), 0},
                 {stranger.caFile(), 116 /* handshake failed: the certificate is not trusted */}};
    for (auto& c : cases) {
        LDAP* ld = ldap_init("127.0.0.1", fx.port());
        ASSERT_NE(nullptr, ld);
        ASSERT_EQ(0, ldapx_set_option(ld, LDAPX_OPT_PROTOCOL_VERSION, 3));
        EXPECT_EQ(c.rc, ldap_ssl_start(ld, c.ca.c_str(), nullptr, nullptr)) << c.ca;
        if (c.rc == 0) {
            EXPECT_EQ(0, ldap_simple_bind_s(ld, fx.bindDn().c_str(), fx.password().c_str()));
            void* ssl = nullptr;
            EXPECT_EQ(0, ldap_get_option(ld, LDAP_OPT_X_TLS_SSL_CTX, &ssl));
            EXPECT_NE(nullptr, ssl);
        }
        ldap_unbind_ext(ld, nullptr, nullptr);
    }
}

TEST(ClientLayer, CodesOptionsCharsetsAndFilterEscapes) {
    struct {
        int in, out;
    } codes[] = {{0, 0}, {49, 49}, {-1, 81}, {-7, 87}, {-11, 91}, {-17, 97}, {-18, 91}, {-30, -30}};
    for (auto& c : codes) EXPECT_EQ(c.out, ldapx_result(c.in)) << c.in;
    EXPECT_STRNE("", ldapx_err2string(81));
    EXPECT_STREQ(ldap_err2string(LDAP_SERVER_DOWN), ldapx_err2string(81));

    EXPECT_EQ(0x1 | 0x4 | 0x8, ldapx_safe_debug_level(0x1 | 0x2 | 0x4 | 0x8 | 0x10));
    EXPECT_EQ(0, ldapx_safe_debug_level(-1) & (0x2 | 0x10));
    EXPECT_EQ(-1, ldapx_set_option(nullptr, 99, 0)); // not a classic option number

    for (const char* ok : {"UTF-8", "utf8", "Utf-8"})
        EXPECT_EQ(0, ldap_set_iconv_local_charset(ok));
    for (const char* no : {"ISO-8859-1", "", "UTF-16"})
        EXPECT_NE(0, ldap_set_iconv_local_charset(no));

    struct {
        const char* value;
        const char* escaped;
    } esc[] = {{"plain.name", "plain.name"},
               {"*)(objectClass=*", "\\2a\\29\\28objectClass=\\2a"},
               {"a\\b", "a\\5cb"},
               {"Grüße", "Grüße"}};
    for (auto& e : esc) {
        char buf[100] = "";
        EXPECT_EQ(0, LdaFilterEscape(buf, sizeof buf, e.value));
        EXPECT_STREQ(e.escaped, buf);
    }
    char small[8] = "(x=";
    EXPECT_EQ(-1, LdaFilterEscape(small, sizeof small, "**"));
    EXPECT_STREQ("(x=", small); // left as it was
}

} // namespace
