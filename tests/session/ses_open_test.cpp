// Session open: the connection decisions over the fixture's policies (journal, session and
// connection properties) and the failures, each leaving the session open with its
// connection or closed without one.
#include "klpol.h"
#include "klsesint.h"
#include "ses_conn_fixture.h"

using namespace sesconn;

namespace {

// Opens sessions with different policies and checks how each policy is turned into a queue manager
// connection. An open checks the policy handle, settles the queue manager and connection names,
// and connects through HVCONNX; the tests compare the journal of those calls, the connection's
// properties and the session record. A refused first open must leave isOpen at 0 and
// hSesConnection at -1, whereas a refusal on an open session must leave its connection in place.
// The integer readers start from -99, so a property left unwritten shows.
class SesOpen : public SesConn {
  protected:
    static int sesInt(KLHSES h, int id) {
        KLERRCODE st;
        int ids[1] = {id}, v = -99;
        EXPECT_TRUE(klTzSesGetIntProps(h, 0, 1, ids, &v, &st));
        return v;
    }
    static KLHCON connection(KLHSES h) { return klSesFind(h)->hSesConnection; }
    static int conInt(KLHCON c, int id) {
        KLERRCODE st;
        int ids[1] = {id}, v = -99;
        EXPECT_TRUE(klTzConGetIntProps(c, 1, ids, &v, &st));
        return v;
    }
    // The length reported by the call, not a terminator, ends the text, which has to fit the 600
    // bytes.
    static std::string conText(KLHCON c, int id) {
        KLERRCODE st;
        char buf[600] = {0};
        int len = 0;
        EXPECT_TRUE(klTzConGetStringProp(c, id, sizeof buf, &len, buf, &st)) << id;
        return std::string(buf, (size_t)len);
    }
};

// Which policy an open names: a handle value, the session's default policy, or a name.
constexpr int kDefaultHandle = 1;

struct Decision {
    bool repository;
    int handle;       // 0, -7, -8 or kDefaultHandle when name is null
    const char* name; // a policy created by name
    const char* qm;   // queue-manager name connected to
    const char* conn; // name of the connection object
    int trp, trusted;
    const char* channel; // connection property, "" when none was set
    const char* address;
    int cnoVersion; // connect options version journalled: 2 with a channel definition
};

// Policies that name no connection fall back to QM.DEFAULT through defaultConnection, and so does
// a name the repository lacks. Handle -8 leads to QM.SYNC only with a repository. OPEN.SERVER and
// OPEN.AUTO both set a channel, but the first gives transport type 2 and options version 1, the
// second type 3 and version 2.
const Decision kDecisions[] = {
    {false, 0, nullptr, "QM.DEFAULT", "defaultConnection", 3, 0, "", "", 1},
    {false, -8, nullptr, "QM.DEFAULT", "defaultConnection", 3, 0, "", "", 1},
    {true, 0, nullptr, "QM.DEFAULT", "defaultConnection", 3, 0, "", "", 1},
    {true, -7, nullptr, "QM.DEFAULT", "defaultConnection", 3, 0, "", "", 1},
    {true, kDefaultHandle, nullptr, "QM.DEFAULT", "defaultConnection", 3, 0, "", "", 1},
    {true, -8, nullptr, "QM.SYNC", "CONN.SYNC", 3, 0, "", "", 1},
    {true, 0, "OPEN.REAL", "QM.REAL", "QM.REAL", 3, 0, "", "", 1},
    {true, 0, "OPEN.LOGICAL", "QM.LOGICAL", "CONN.LOGICAL", 3, 0, "", "", 1},
    {true, 0, "OPEN.EMPTY", "QM.DEFAULT", "defaultConnection", 3, 0, "", "", 1},
    {true, 0, "OPEN.SERVER", "QM.LOGICAL", "CONN.LOGICAL", 2, 0, "CHL.ONE", "", 1},
    {true, 0, "OPEN.AUTO", "QM.LOGICAL", "CONN.LOGICAL", 3, 0, "CHL.TWO", "", 2},
    {true, 0, "OPEN.TRUSTED", "QM.LOGICAL", "CONN.LOGICAL", 3, 1, "", "", 1},
    {true, 0, "OPEN.UNKNOWN", "QM.LOGICAL", "CONN.LOGICAL", 3, 0, "", "", 1},
    {true, 0, "OPEN.PLAIN", "QM.DEFAULT", "defaultConnection", 3, 0, "", "", 1},
    {true, 0, "NOT.IN.REPOSITORY", "QM.DEFAULT", "defaultConnection", 3, 0, "", "", 1},
};

TEST_F(SesOpen, DecisionsOverTheFixturePolicies) {
    // Character set 37 instead of 1208 lets the check below tell that the session took the value
    // from the queue manager it connected to.
    ASSERT_EQ(0, hvqmCtlDefineQmgr("QM.LOGICAL", 37, 3));
    for (const Decision& d : kDecisions) {
        SCOPED_TRACE(std::string(d.name ? d.name : "handle ") + std::to_string(d.handle) +
                     (d.repository ? " repository" : ""));
        KLHSES h = session(d.repository);
        KLHPOL p = d.name ? policy(h, d.name) : d.handle;
        // kDefaultHandle is a marker, not a handle: the real value belongs to this session and has
        // to be looked up.
        if (!d.name && d.handle == kDefaultHandle)
            p = klSesGetPolicyHandle(h, (char*)"SYSTEM.DEFAULT.POLICY", nullptr, nullptr);
        // Cleared after the setup, so that the first HVCONNX in the journal is the one made by
        // this open.
        hvqmCtlJournalClear();
        Codes c = open(h, p);
        ASSERT_TRUE(is(c, 0, 0)) << c;
        HVQMJOURNAL cx = first("HVCONNX");
        EXPECT_STREQ(d.qm, cx.object);
        EXPECT_NE(nullptr, strstr(cx.detail, ("version=" + std::to_string(d.cnoVersion)).c_str()))
            << cx.detail;
        EXPECT_EQ(d.trusted ? HVCNO_FASTPATH_BINDING : HVCNO_STANDARD_BINDING, cx.options);
        KLHCON con = connection(h);
        EXPECT_EQ(d.conn, conText(con, KLOBJ_NAME_ID));
        EXPECT_EQ(d.qm, conText(con, KLCON_STR_MGR_NAME));
        EXPECT_EQ(d.channel, conText(con, KLCON_STR_CLIENT_CHL_NAME));
        EXPECT_EQ(d.address, conText(con, KLCON_STR_SERVER_TCP_ADDR));
        EXPECT_EQ(d.trusted, conInt(con, KLCON_INT_TRUSTED));
        EXPECT_EQ(1, sesInt(h, KLSES_INT_OPEN));
        EXPECT_EQ(d.trp, sesInt(h, KLSES_INT_CON_TRP_TYPE));
        EXPECT_EQ(strcmp(d.qm, "QM.LOGICAL") == 0 ? 37 : 1208, sesInt(h, KLSES_INT_DFT_CCSID));
        EXPECT_TRUE(is(close(h), 0, 0));
        EXPECT_TRUE(is(remove(&h), 0, 0));
    }
}

// A session that refused an open is closed, holds no connection object, and a later open
// with a good policy works.
void expectClosed(KLHSES h, int connection) {
    klTzSession* s = klSesFind(h);
    EXPECT_EQ(0, s->isOpen);
    EXPECT_EQ(connection, s->hSesConnection);
}

TEST_F(SesOpen, RefusedOpensKeepTheOpenSessionsPolicy) {
    KLHSES h = session();
    KLHPOL first = policy(h, "OPEN.LOGICAL"), second = policy(h, "OPEN.REAL");
    ASSERT_TRUE(is(open(h, first), 0, 0));
    KLHCON con = connection(h);
    // The policy handle is checked before the open state, so a wrong one gives 11 even on an open
    // session, while a good one gives 36.
    EXPECT_TRUE(is(open(h, KLH_DEFAULT_SENDER), 2, 11));
    EXPECT_TRUE(is(open(h, second), 2, 36));
    EXPECT_EQ(first, klSesFind(h)->hSesOpenPolicy);
    EXPECT_EQ(con, connection(h));
    Codes c;
    KLHPOL kept = first;
    // Deleting the policy in use reports success but keeps it, so the handle is not set to -1 as
    // after a real deletion.
    EXPECT_TRUE(klSesDeletePolicy(h, &kept, &c.cc, &c.rr));
    EXPECT_EQ(first, kept);
    hvqmCtlJournalClear();
    EXPECT_TRUE(is(remove(&h), 0, 0));
    // Deleting a session that is still open has to disconnect it, exactly once.
    EXPECT_EQ(1, count(calls(), "HVDISC"));
}

TEST_F(SesOpen, PolicyHandlesAreCheckedBeforeTheOpenTest) {
    KLHSES h = session(), other = session(true, "OTHER");
    // The delete sets gone to -1, so the copy keeps the old handle value for the loop below.
    KLHPOL gone = policy(h, "GONE"), deleted = gone;
    Codes c;
    ASSERT_TRUE(klSesDeletePolicy(h, &gone, &c.cc, &c.rr));
    KLHMSG msg = klSesCreateMessage(h, (char*)"M", &c.cc, &c.rr);
    // Synonyms of other object types, a live message handle and a deleted policy all give 11, and
    // none is recorded as the open policy.
    for (KLHPOL bad : {-1, KLH_DEFAULT_RECEIVER, KLH_DEFAULT_SEND_MESSAGE, msg, deleted}) {
        EXPECT_TRUE(is(open(h, bad), 2, 11)) << bad;
        EXPECT_EQ(0, klSesFind(h)->hSesOpenPolicy) << bad;
    }
    // Another session's policy is taken; its name is looked up in this session's repository.
    ASSERT_TRUE(is(open(h, policy(other, "OPEN.REAL")), 0, 0));
    EXPECT_STREQ("QM.REAL", first("HVCONNX").object);
    remove(&h);
    remove(&other);
}

TEST_F(SesOpen, HostFileFailuresLeaveTheSessionClosed) {
    struct {
        const char* policy;
        int32_t code;
        KLLONG cc, rr;
    } cases[] = {
        {"OPEN.MISSING", KL_ERR_HST_CONN_NAME_NOT_FOUND, 2, 401},
        {"OPEN.TOOLONG", KL_ERR_HST_BUFF_LEN_TOO_SMALL, 2, 1},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.policy);
        KLHSES h = session();
        Codes c = open(h, policy(h, k.policy));
        EXPECT_TRUE(is(c, k.cc, k.rr)) << c;
        // The caller sees a mapped reason such as 401; the session record keeps the exact internal
        // code.
        EXPECT_EQ(k.code, klSesFind(h)->lastError.code);
        expectClosed(h, -1);
        // The host file fails the open before a connect is attempted.
        EXPECT_EQ(0, count(calls(), "HVCONNX"));
        EXPECT_TRUE(is(close(h), 2, 37));
        remove(&h);
    }
}

TEST_F(SesOpen, UnreadableHostFileIsItsParseError) {
    KLHSES h = session();
    // The file is cut off in mid-tag after the session exists, so the parse error 404 comes from
    // the open and not from the creation.
    FILE* f = fopen((dir + "/openhost.xml").c_str(), "w");
    fputs("<hosts><queueManagerNames", f);
    fclose(f);
    EXPECT_TRUE(is(open(h, 0), 2, 404));
    expectClosed(h, -1);
    remove(&h);
}

TEST_F(SesOpen, RefusedQueueManagerNameNeverConnects) {
    KLHSES h = session();
    Codes c = open(h, policy(h, "OPEN.LONG"));
    EXPECT_EQ(2, c.cc) << c;
    expectClosed(h, -1);
    EXPECT_EQ(0, count(calls(), "HVCONNX"));
    // The same session can try again. One HVCONNX in total shows that the refused open sent none.
    EXPECT_TRUE(is(open(h, policy(h, "OPEN.LOGICAL")), 0, 0));
    EXPECT_EQ(1, count(calls(), "HVCONNX"));
    remove(&h);
}

// A connect failure with 2195 becomes reason 49 and keeps 2195 as secondary code. 2059 has a
// reason of its own, 110, with secondary 0. The warning 2104 becomes 1 and 50 and leaves the
// session open.
TEST_F(SesOpen, QueueManagerAnswersToTheConnect) {
    struct {
        int32_t cc, reason;
        KLLONG wantCc, wantRr, secondary;
        int open;
    } cases[] = {
        {2, 2195, 2, 49, 2195, 0},
        {2, 2059, 2, 110, 0, 0},
        {1, 2104, 1, 50, 2104, 1},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.reason);
        KLHSES h = session();
        // The warning case needs a connect that worked, since the session must end up open; the
        // failing cases must not get a connection.
        if (k.cc == 2)
            hvqmCtlInjectNext("HVCONNX", 1, k.cc, k.reason);
        else
            hvqmCtlInjectAfterNext("HVCONNX", 1, k.cc, k.reason);
        Codes c;
        int ok = klSesOpen(h, 0, &c.cc, &c.rr);
        EXPECT_EQ(k.open, ok);
        EXPECT_TRUE(is(c, k.wantCc, k.wantRr)) << c;
        EXPECT_EQ((std::vector<KLLONG>{k.wantCc, k.wantRr, k.secondary}), lastError(h));
        EXPECT_EQ(k.open, klSesFind(h)->isOpen);
        if (!k.open) expectClosed(h, -1);
        remove(&h);
        // An injection left over would disturb the connect of the next case.
        hvqmCtlInjectClear();
    }
}

// Closing drops the connection and the open flag but not the transport type and character set,
// which keep 3 and 1208 from the last open.
TEST_F(SesOpen, PropertiesAfterCloseKeepTheLastOpen) {
    KLHSES h = session();
    ASSERT_TRUE(is(open(h, 0), 0, 0));
    ASSERT_TRUE(is(close(h), 0, 0));
    EXPECT_EQ(-1, connection(h));
    EXPECT_EQ(0, sesInt(h, KLSES_INT_OPEN));
    EXPECT_EQ(3, sesInt(h, KLSES_INT_CON_TRP_TYPE));
    EXPECT_EQ(1208, sesInt(h, KLSES_INT_DFT_CCSID));
    EXPECT_TRUE(is(close(h), 2, 37));
    // The handle check comes first here too, so a wrong handle on a closed session gives 11 and
    // not 37.
    EXPECT_TRUE(is(close(h, KLH_DEFAULT_SENDER), 2, 11));
    remove(&h);
}

TEST_F(SesOpen, BadSessionHandles) {
    for (KLHSES h : {0, -1, 0x01000fff, 0x02000001}) {
        EXPECT_TRUE(is(open(h, 0), 2, 14));
        EXPECT_TRUE(is(close(h, 0), 2, 14));
        Codes c;
        EXPECT_FALSE(klSesBegin(h, 0, &c.cc, &c.rr));
        EXPECT_TRUE(is(c, 2, 14));
    }
    KLHSES h = session();
    EXPECT_TRUE(klSesOpen(h, 0, nullptr, nullptr));
    EXPECT_TRUE(klSesClose(h, 0, nullptr, nullptr));
    remove(&h);
}

} // namespace
