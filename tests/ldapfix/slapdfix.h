// Test fixture: a private slapd on 127.0.0.1 with the klt directory schema.
//
// start() makes a directory in the running test's scratch directory, a test CA and a server
// certificate for 127.0.0.1 with openssl, a slapd.conf with an mdb database for suffix()
// and a random root password, picks two free ports, starts slapd in the foreground (plain and
// ldaps listeners) and adds the suffix entry. Another process may take a port between its
// choice and slapd's listen: slapd then stops with "Address already in use", and start() picks
// two other ports and starts it again, a bounded number of times (saying so on stderr when it
// gives up). stop() (also the destructor) ends slapd by its process id and removes that
// directory.
//
//   SlapdFixture fx;
//   KLT_SKIP_WITHOUT_SLAPD();          // inside a TEST body: skips loudly without slapd
//   ASSERT_TRUE(fx.start()) << fx.error();
//   ... fx.uri(), fx.bindDn(), fx.password(), fx.caFile() ...
#ifndef KLT_TESTS_SLAPDFIX_H
#define KLT_TESTS_SLAPDFIX_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct ldap; // libldap's session (LDAP)

class SlapdFixture {
  public:
    SlapdFixture() = default;
    ~SlapdFixture() { stop(); }
    SlapdFixture(const SlapdFixture&) = delete;
    SlapdFixture& operator=(const SlapdFixture&) = delete;

    // slapd, slappasswd-free set-up: only slapd and openssl are needed.
    static bool available();

    bool start();
    void stop();
    // Before start(): further attributes of the server's root entry ("name: value" lines),
    // among them "defaultNamingContext", "dsServiceName" and "OstrelDirectoryVersion".
    void setRootDse(const std::string& attributes) { rootDse_ = attributes; }
    // Before start(): slapd closes a connection idle for that many seconds.
    void setIdleTimeout(int seconds) { idleTimeout_ = seconds; }
    // Before start(): the most bytes the database may grow to (a multiple of the page size);
    // a write past it is refused with LDAP result 80, as by a server whose disk is full.
    void setMaxSize(long bytes) { maxSize_ = bytes; }
    // Stops slapd and starts it again on the same ports with the same data, as a restart of
    // the server does: its clients' connections are gone.
    bool restart();
    // Stops slapd's process (SIGSTOP) and lets it go on (SIGCONT): a server that accepts
    // connections (the system does it for it) and answers nothing in between.
    void pause();
    void resume();
    // A loopback port the system handed out for the asking, free a moment ago; 0 if none.
    static int freePort();
    // Before start(): where the ports come from, one call per port tried (0: none to be had).
    // By default, freePort().
    void setPortSource(std::function<int()> next) { portSource_ = std::move(next); }
    // Pairs of ports start() tries before it gives up.
    static constexpr int kStartAttempts = 10;
    bool running() const { return pid_ > 0; }

    std::string host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    int ldapsPort() const { return ldapsPort_; }
    std::string uri() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
    std::string ldapsUri() const { return "ldaps://127.0.0.1:" + std::to_string(ldapsPort_); }
    std::string suffix() const { return "dc=example,dc=com"; }
    std::string bindDn() const { return "cn=admin,dc=example,dc=com"; }
    std::string password() const { return password_; }
    std::string caFile() const { return dir_ + "/ca.crt"; }
    std::string dir() const { return dir_; }
    pid_t pid() const { return pid_; }
    std::string error() const { return error_; }

    // Waits (at most the seconds given) until slapd's log holds the text; false when it did
    // not come.
    bool awaitLog(const std::string& text, int seconds) const;

    // Operations of a kind that slapd has logged so far ("SRCH", "ADD", "BIND", ...):
    // the number of LDAP round trips of that kind since start().
    int opCount(const std::string& op) const;

    // Runs the LDIF text through an add as the root DN; true when every entry was added.
    bool addLdif(const std::string& ldif);

    // A version 3 session on the plain listener bound as the root DN (ldap_unbind_ext_s it);
    // null when it cannot be had.
    struct ldap* adminSession() const;

  private:
    bool fail(const std::string& what);
    bool makeCertificates();
    bool writeConfig();
    bool launch();
    bool addSuffix();

    std::function<int()> portSource_;
    std::string dir_, password_, error_, rootDse_;
    int port_ = 0, ldapsPort_ = 0, idleTimeout_ = 0;
    long maxSize_ = 10485760;
    bool paused_ = false;
    void terminate();
    pid_t pid_ = -1;
};

// A server that accepts connections on a loopback port and never answers: the system
// completes each connection, and nothing is ever read or written on it. closeAll() takes the
// connections made so far and closes them, as a server that goes away does.
class SilentServer {
  public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port() const { return port_; }
    bool listening() const { return fd_ >= 0; }
    // Waits (at most the seconds given) until a client has connected and sent a request; the
    // client then waits for an answer. False when none came.
    bool awaitRequest(int seconds);
    void closeAll();

  private:
    int fd_ = -1, port_ = 0;
    std::vector<int> accepted_;
};

#define KLT_SKIP_WITHOUT_SLAPD()                                                    \
    do {                                                                            \
        if (!SlapdFixture::available()) {                                           \
            fprintf(stderr,                                                         \
                    "*** SKIPPED: slapd or openssl is not installed; "              \
                    "run scripts/setup.sh to test against a real directory ***\n"); \
            GTEST_SKIP() << "slapd or openssl is not installed";                    \
        }                                                                           \
    } while (0)

#endif
