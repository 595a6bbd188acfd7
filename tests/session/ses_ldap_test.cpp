// Whole flow with the repository in a directory: the open tests' repository loaded into a
// private slapd with kltldup, read by the session through kltldap.so.
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "klsesint.h"
#include "klsrv.h"
#include "klsrvrcv.h"
#include "ses_conn_fixture.h"
#include "slapdfix.h"

using namespace sesconn;

namespace {

// Loads open.xml into a private slapd, then runs one unit of work with policies that the session
// reads from that directory. SetUp must start the server and load it before ldapSession can use
// the repository name it builds. In the test, one session sends to Q.UOW under syncpoint and a
// second session receives from it, so the message shows up only after the first commits. The
// handler calls recorded along the way are counted at the end.
class SesLdap : public SesConn {
  protected:
    SlapdFixture fx;
    std::string repos;
    void SetUp() override {
        SesConn::SetUp();
        KLT_SKIP_WITHOUT_SLAPD();
        ASSERT_TRUE(fx.start()) << fx.error();
        std::string cmd = std::string(KLTLDUP_PATH) + " -h " + fx.host() + " -p " +
                          std::to_string(fx.port()) + " -D " + fx.bindDn() + " -w " +
                          fx.password() + " -f " + dir + "/open.xml > " + dir + "/ldup.log 2>&1";
        ASSERT_EQ(0, system(cmd.c_str())) << cmd;
        std::string pwFile = fx.dir() + "/bind.pw";
        std::ofstream(pwFile) << fx.password() << "\n";
        // The four question marks leave the URL's attributes, scope and filter empty, so what
        // follows is its extensions. Commas separate extensions, hence the %2c inside the bind
        // name.
        repos = "ldap://127.0.0.1:" + std::to_string(fx.port()) +
                "/????bindname=cn=admin%2cdc=example%2cdc=com,x-bindpwfile=" + pwFile;
        setenv("KLT_INSTALLED_PATH", KLT_BUILD_DIR, 1);
    }
    KLHSES ldapSession() {
        KLSESPATHS p = {const_cast<char*>(dir.c_str()), const_cast<char*>(repos.c_str()),
                        const_cast<char*>("openhost.xml"), const_cast<char*>(PHT_DIR)};
        Codes c;
        KLHSES h = klSessCreateX(const_cast<char*>("LDAP"), &p, &c.cc, &c.rr);
        EXPECT_NE(0, h) << c;
        return h;
    }
};

TEST_F(SesLdap, PoliciesFromTheDirectoryOpenRunHandlersAndCommit) {
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    ASSERT_EQ(0, hvqmCtlDefineQueue("QM.LOGICAL", "Q.UOW", &a, 1));
    Pht pht;
    KLHSES h = ldapSession();
    ASSERT_NE(0, h);
    KLHPOL p = policy(h, "OPEN.HANDLER");
    // Forget earlier calls, so that the HVCONNX checked below comes from this open.
    pht.reset();
    ASSERT_TRUE(is(open(h, p), 0, 0));
    EXPECT_STREQ("QM.LOGICAL", first("HVCONNX").object);
    KLHSES other = session(true, "OTHER");
    KLHPOL real = policy(h, "OPEN.LOGICAL");
    ASSERT_TRUE(is(open(other, real), 0, 0)); // a policy of another session is accepted

    Codes c;
    KLERRCODE st;
    KLHSRV snd = klSesCreateSender(h, (char*)"Q.UOW", &c.cc, &c.rr);
    KLHSRV rcv = klSesCreateReceiver(other, (char*)"Q.UOW", &c.cc, &c.rr);
    ASSERT_TRUE(klTzSrvOpen(snd, 0, &st));
    ASSERT_TRUE(klTzSrvOpen(rcv, 0, &st));
    KLHMSG out = klSesCreateMessage(h, (char*)"OUT", &c.cc, &c.rr);
    KLHMSG in = klSesCreateMessage(other, (char*)"IN", &c.cc, &c.rr);
    ASSERT_TRUE(klSesBegin(h, p, &c.cc, &c.rr)) << c;
    ASSERT_TRUE(klTzSrvSend(snd, KLH_SYNCPOINT_POLICY, 0, 0, 2, (void*)"hi", out, &st));
    // With the default wait replaced by 0, the receive that finds nothing returns at once.
    KLHPOL quick = policy(other, "QUICK"); // receives wait 0 ms
    int ids[1] = {KLPOL_INT_WAIT_INTERVAL}, zero[1] = {0};
    ASSERT_TRUE(klTzPolSetIntProps(quick, 1, ids, zero, &st));
    char buf[16];
    int len = 0;
    // The message is sent but not committed, so the other session must not get it yet.
    EXPECT_FALSE(klTzSrvReceive(rcv, quick, 0, sizeof buf, &len, buf, in, 0, &st));
    ASSERT_TRUE(klSesCommit(h, p, &c.cc, &c.rr)) << c;
    EXPECT_TRUE(klTzSrvReceive(rcv, quick, 0, sizeof buf, &len, buf, in, 0, &st));
    EXPECT_EQ(2, len);
    ASSERT_TRUE(is(close(h, p), 0, 0));
    // Read after the close, so that its point is included. The other session's open also came
    // after the reset, so a count of one shows that it added no connection-open point.
    std::vector<int> points = pht.points();
    for (int point : {KLIP_CONNECTION_OPEN, KLIP_BEGIN, KLIP_COMMIT, KLIP_CONNECTION_CLOSE})
        EXPECT_EQ(1, std::count(points.begin(), points.end(), point)) << point;
    remove(&other);
    remove(&h);
}

} // namespace
