// Connection open and close, sharing of connection handles and units of work on the local
// queue manager (HVSRV.so), as its journal shows them.
#include <string.h>

#include <set>
#include <thread>

#include "con_fixture.h"
#include "hvqi.h"
#include "klbind.h"

using namespace poltest;

namespace {

class ConOpen : public ::testing::Test {
  protected:
    std::string dir;
    KLHPOL pol = 0;
    void SetUp() override {
        dir = kltest::scratchDir();
        setenv("HVQM_DATA_PATH", dir.c_str(), 1);
        setenv("KLT_TRACE", "ON", 1);
        setenv("KLT_TRACE_PATH", dir.c_str(), 1);
        ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
        ASSERT_EQ(0, hvqmCtlDefineQmgr("QM1", 1208, 3));
        KLERRCODE s;
        pol = klTzPolCreate(0, -1, (char*)"POL", &s);
        hvqmCtlJournalClear();
    }
    KLHCON con(const char* qm = "QM1", int trp = 2) {
        KLERRCODE s;
        KLHCON h = klTzConCreate(0, -1, (char*)qm, &s);
        int id = KLCON_INT_TRP_TYPE;
        // The transport type has to be stored before the open, because an open connection refuses
        // to change it.
        EXPECT_TRUE(klTzConSetIntProps(h, 1, &id, &trp, &s));
        return h;
    }
    int prop(KLHCON h, int id) {
        // The getter's result is not checked here, so a refusal shows up as -99, which differs
        // from the -1 that stands for no handle.
        int v = -99;
        KLERRCODE s;
        klTzConGetIntProps(h, 1, &id, &v, &s);
        return v;
    }
    std::string trace() {
        char name[64];
        // The process number is padded to five digits, so 42 gives /KLT00042.TRC. If that file is
        // not in this test's directory, readAll returns an empty string.
        snprintf(name, sizeof name, "/KLT%5.5d.TRC", klProcessNumber());
        return readAll(dir + name);
    }
};

TEST_F(ConOpen, OpenAndCloseMakeTheirCallsInOrder) {
    KLHCON h = con();
    KLERRCODE s;
    ASSERT_TRUE(klTzConOpen(h, pol, &s)) << std::hex << s.code;
    EXPECT_EQ(KL_ERR_OK, s.code);
    auto j = journal();
    // One connect, one open for inquiry and four inquiries. This must stop the test on a mismatch,
    // since the checks below index the journal up to entry 5.
    ASSERT_EQ(6u, j.size());
    EXPECT_STREQ("HVCONNX", j[0].call);
    EXPECT_STREQ("QM1", j[0].object);
    EXPECT_STREQ("HVOPEN", j[1].call);
    EXPECT_EQ(HVOO_INQUIRE, j[1].options);
    // The inquiries start at journal entry 2 and come in this order. EachInquiryFailure picks its
    // failures by the same positions, so a reordering here changes the meaning of its table.
    const char* sels[] = {"sel=2015", "sel=2006", "sel=2,32", "sel=34"};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ("HVINQ", j[2 + i].call);
        EXPECT_NE(nullptr, strstr(j[2 + i].detail, sels[i])) << j[2 + i].detail;
    }
    char real[600];
    int len = 0;
    EXPECT_TRUE(klTzConGetStringProp(h, KLCON_STR_REAL_MGR_NAME, sizeof real, &len, real, &s));
    // The real name comes back at its full width of 48 characters, not trimmed to three, so only
    // the start is compared with QM1.
    EXPECT_EQ(48, len);
    EXPECT_EQ(0, strncmp(real, "QM1", 3));
    EXPECT_EQ(1208, prop(h, KLCON_INT_CCSID));
    EXPECT_EQ(3, prop(h, KLCON_INT_PLATFORM));
    EXPECT_EQ(1, prop(h, KLCON_INT_DST_SUPPORT));
    EXPECT_NE(-1, prop(h, KLCON_INT_HVHOBJ));
    int hconn = klTzConGetHvhConn(h, 0, &s);
    EXPECT_EQ(j[0].hconn, hconn);
    hvqmCtlJournalClear();
    ASSERT_TRUE(klTzConClose(h, pol, &s));
    // The object is closed before the connection it was opened on is dropped. Both handles then
    // read -1, and that is why a second close answers that the connection is not open.
    EXPECT_EQ((std::vector<std::string>{"HVCLOSE", "HVDISC"}), calls());
    EXPECT_EQ(-1, klTzConGetHvhConn(h, 0, &s));
    EXPECT_EQ(-1, prop(h, KLCON_INT_HVHOBJ));
    EXPECT_FALSE(klTzConClose(h, pol, &s));
    EXPECT_EQ(KL_ERR_CONNECTION_NOT_OPEN, s.code);
}

TEST_F(ConOpen, ConnectAndDisconnectAnswersAreMapped) {
    // Reasons with a code of their own leave the secondary at 0, while the rest fall back to a
    // general code and carry the reason there: 2059 gives KL_ERR_TRANSPORT_NOT_AVAIL with 0, and
    // 2018 gives KL_ERR_HALVERN_ERR with 2018.
    struct {
        bool after; // performed, then answered (warnings), or refused unperformed
        int cc, reason;
        int32_t code, secondary;
    } cases[] = {
        {true, 1, 2002, KL_ERR_OK, 0},
        {true, 1, 2003, KL_ERR_BACKED_OUT, 0},
        {true, 1, 2100, KL_ERR_HALVERN_WARNING, 2100},
        {false, 2, 2035, KL_ERR_NOT_AUTHORIZED, 0},
        {false, 2, 2217, KL_ERR_HALVERN_ERR, 2217},
        {false, 2, 2059, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
        {false, 2, 2161, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
        {false, 2, 2162, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
        {false, 2, 2202, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
        {false, 2, 2203, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
        {false, 2, 2018, KL_ERR_HALVERN_ERR, 2018},
    };
    for (auto& c : cases) {
        for (const char* call : {"HVCONNX", "HVDISC"}) {
            KLHCON h = con();
            KLERRCODE s;
            bool connect = strcmp(call, "HVCONNX") == 0;
            // Testing the disconnect needs a real connection first, made before the answer is
            // injected.
            if (!connect) {
                ASSERT_TRUE(klTzConOpen(h, pol, &s));
            }
            if (c.after) {
                hvqmCtlInjectAfterNext(call, 1, c.cc, c.reason);
            } else {
                hvqmCtlInjectNext(call, 1, c.cc, c.reason);
            }
            int rc = connect ? klTzConOpen(h, pol, &s) : klTzConClose(h, pol, &s);
            // A warning still counts as success: completion code 1 must return nonzero and 2 must
            // return 0, for connect and disconnect alike.
            EXPECT_EQ(c.cc == 1, rc != 0) << call << " " << c.reason;
            EXPECT_EQ(c.code, s.code) << call << " " << c.reason;
            EXPECT_EQ(c.secondary, s.secondary) << call << " " << c.reason;
            if (connect && c.cc == 2) {
                EXPECT_EQ(-1, klTzConGetHvhConn(h, 0, &s));
            }
            // An open that ended in a warning, for one, is still connected at this point. It has
            // to go before the next case, which connects on this same thread and would otherwise
            // share the handle.
            if (klTzConGetHvhConn(h, 0, &s) != -1) klTzConClose(h, pol, &s);
            hvqmCtlInjectClear();
            if (!connect && c.cc == 2) klTzConClose(h, pol, &s); // now it goes
            EXPECT_EQ(-1, klTzConGetHvhConn(h, 0, &s));
        }
    }
}

TEST_F(ConOpen, EachInquiryFailure) {
    // A failed inquiry normally undoes the connect, but the second leaves the connection usable
    // although the open reports failure. On the fourth, reason 2067 is taken as an answer: the
    // open succeeds and DST support becomes 0 instead of 1. Reason 2068 in the same place is an
    // ordinary failure.
    struct {
        int nth, reason;
        int32_t code;
        bool connected; // left connected and open
        int dst;
    } cases[] = {
        {1, 2100, KL_ERR_HALVERN_ERR, false, -1},
        {2, 2100, KL_ERR_HALVERN_ERR, true, -1}, // the dead-letter inquiry closes nothing
        {3, 2100, KL_ERR_HALVERN_ERR, false, -1},
        {4, 2100, KL_ERR_HALVERN_ERR, false, -1},
        {4, 2067, KL_ERR_OK, true, 0},
        {4, 2068, KL_ERR_HALVERN_ERR, false, -1},
    };
    for (auto& c : cases) {
        KLHCON h = con();
        KLERRCODE s;
        hvqmCtlInjectNth("HVINQ", c.nth, 2, c.reason);
        EXPECT_EQ(c.code == KL_ERR_OK, klTzConOpen(h, pol, &s) != 0) << c.nth;
        EXPECT_EQ(c.code, s.code) << c.nth;
        EXPECT_EQ(c.code == KL_ERR_OK ? 0 : c.reason, s.secondary);
        EXPECT_EQ(c.connected, klTzConGetHvhConn(h, 0, &s) != -1) << c.nth;
        // A dst of -1 marks the rows where DST support is not compared.
        if (c.dst >= 0) {
            EXPECT_EQ(c.dst, prop(h, KLCON_INT_DST_SUPPORT));
        }
        hvqmCtlInjectClear();
        // This includes row 2, whose open returned failure: it still needs a close, and that close
        // must succeed.
        if (c.connected) {
            EXPECT_TRUE(klTzConClose(h, pol, &s));
        }
    }
}

TEST_F(ConOpen, RefusalsBeforeAnyCall) {
    KLERRCODE s;
    std::string name49(49, 'Q');
    // The object accepts 49 characters when it is created, so the limit for a queue manager name
    // shows only at the open, before anything is called.
    KLHCON longName = con(name49.c_str());
    EXPECT_FALSE(klTzConOpen(longName, pol, &s));
    EXPECT_EQ(KL_ERR_Q_MGR_NAME_LEN_ERR, s.code);
    EXPECT_TRUE(calls().empty());
    KLHCON h = con();
    ASSERT_TRUE(klTzConOpen(h, pol, &s));
    hvqmCtlJournalClear();
    EXPECT_FALSE(klTzConOpen(h, pol, &s)); // a second open would leak the first connect
    EXPECT_EQ(KL_ERR_ALREADY_OPEN, s.code);
    EXPECT_TRUE(calls().empty());
    // The refused second open left the first one intact, so a single close still makes both calls.
    EXPECT_TRUE(klTzConClose(h, pol, &s));
    EXPECT_EQ((std::vector<std::string>{"HVCLOSE", "HVDISC"}), calls());
}

TEST_F(ConOpen, TwoObjectsShareOneHandleAndTheLastDisconnects) {
    KLHCON a = con(), b = con();
    KLERRCODE s;
    ASSERT_TRUE(klTzConOpen(a, pol, &s));
    ASSERT_TRUE(klTzConOpen(b, pol, &s));
    EXPECT_EQ(KL_ERR_OK, s.code); // 2002 is no warning
    EXPECT_EQ(klTzConGetHvhConn(a, 0, &s), klTzConGetHvhConn(b, 0, &s));
    hvqmCtlJournalClear();
    ASSERT_TRUE(klTzConClose(a, pol, &s));
    // Each object opened its own queue manager object, so a closes that one, but the disconnect is
    // held back while b uses the shared handle.
    EXPECT_EQ((std::vector<std::string>{"HVCLOSE"}), calls());
    std::string t = trace();
    if (!t.empty()) { // empty: the process's trace belongs to an earlier test
        EXPECT_NE(std::string::npos, t.find("HVHCONN found suppressing HVDISC"));
    }
    ASSERT_TRUE(klTzConClose(b, pol, &s));
    // The journal was not cleared between the two closes, so the first HVCLOSE here is still the
    // one made by a.
    EXPECT_EQ((std::vector<std::string>{"HVCLOSE", "HVCLOSE", "HVDISC"}), calls());
}

TEST_F(ConOpen, EightThreadsSharingDisconnectEachHandleOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&] {
            KLHCON a = con(), b = con();
            KLERRCODE s;
            // Within a thread the two objects share a handle, so the eight threads exercise the
            // sharing table at the same time with one shared handle each.
            if (!klTzConOpen(a, pol, &s) || !klTzConOpen(b, pol, &s)) failures++;
            if (!klTzConClose(a, pol, &s) || !klTzConClose(b, pol, &s)) failures++;
        });
    }
    // The threads use locals of this test by reference and write to the journal, so they must have
    // ended before either is read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(0, failures.load());
    // Multisets keep duplicates, so a handle disconnected twice makes the two collections differ.
    // Plain sets would hide it.
    std::multiset<int> connects, discs;
    for (auto& j : journal()) {
        // The second connect of a thread returns the same handle with reason 2002. Leaving it out
        // gives one entry per thread, hence eight.
        if (strcmp(j.call, "HVCONNX") == 0 && j.reason == 0) connects.insert(j.hconn);
        if (strcmp(j.call, "HVDISC") == 0) discs.insert(j.hconn);
    }
    EXPECT_EQ(8u, connects.size());
    EXPECT_EQ(connects, discs);
}

// A close repeated after a failed disconnect must not take another object's table entry.
TEST_F(ConOpen, RepeatedCloseAfterAFailedDisconnectLeavesTheSharerConnected) {
    KLHCON a = con(), b = con();
    KLERRCODE s;
    ASSERT_TRUE(klTzConOpen(a, pol, &s));
    // The HVCLOSE of this close goes through and only the disconnect is refused, so a has given up
    // its queue manager object but the connection stays up.
    hvqmCtlInjectNext("HVDISC", 1, 2, 2100);
    EXPECT_FALSE(klTzConClose(a, pol, &s));
    ASSERT_TRUE(klTzConOpen(b, pol, &s)); // same thread: the same handle, a new entry
    hvqmCtlJournalClear();
    klTzConClose(a, pol, &s);
    // Had the repeated close removed the entry of b, an HVDISC would appear here and cut the
    // connection under b.
    EXPECT_EQ((std::vector<std::string>{}), calls()); // b still holds the handle
    ASSERT_TRUE(klTzConClose(b, pol, &s));
    EXPECT_EQ((std::vector<std::string>{"HVCLOSE", "HVDISC"}), calls());
}

// A delete whose close stopped early still lets the sharer disconnect.
TEST_F(ConOpen, DeleteAfterAFailedCloseLetsTheSharerDisconnect) {
    // A session opened and closed again: its open policy stays recorded, and the delete of a
    // connection of that session closes under it. All connections of the thread share one
    // queue-manager connection, the session's own included.
    ASSERT_TRUE(kltest::prepareSessionDir(dir));
    KLHSES ses = kltest::openedSession(dir, "OPENED");
    ASSERT_NE(0, ses);
    KLERRCODE s;
    KLHCON a = con(HVQM_DEFAULT_QMGR), b = con(HVQM_DEFAULT_QMGR);
    // Only a is tied to the session, since its delete must find an open policy there. The
    // connection b is closed with a policy passed directly.
    klTzConSetSessionHandle(a, ses, &s);
    ASSERT_TRUE(klTzConOpen(a, pol, &s)) << std::hex << s.code;
    ASSERT_TRUE(klTzConOpen(b, pol, &s));
    KLLONG cc = -1, rr = -1;
    // The session shares the thread's connection, so it has to let go before the failure is
    // injected. Otherwise its own HVCLOSE could use up the injected answer, and it would remain a
    // holder of the handle.
    ASSERT_TRUE(klSesClose(ses, 0, &cc, &rr)) << cc << "/" << rr;
    // Without a recorded policy the delete would fail earlier and for another reason, keeping the
    // object.
    ASSERT_NE(0, klTzSesGetOpenPolicyHandle(ses, &s));
    hvqmCtlInjectNext("HVCLOSE", 1, 2, 2100);
    EXPECT_FALSE(klTzConDelete(&a, &s));
    EXPECT_EQ(KL_ERR_HALVERN_ERR, s.code);
    // The delete reports the failed close, yet the object is gone and the handle is reset.
    EXPECT_EQ(-1, a);
    hvqmCtlJournalClear();
    ASSERT_TRUE(klTzConClose(b, pol, &s));
    // The failed HVCLOSE stopped the close of a before its disconnect. If the entry of a had
    // outlived the object, b would not count as the last holder and HVDISC would be missing.
    EXPECT_EQ((std::vector<std::string>{"HVCLOSE", "HVDISC"}), calls());
}

TEST_F(ConOpen, ConnectOptionsAndChannelDefinition) {
    // Both are longer than the fields of the channel definition: 25 characters are cut to 20, and
    // 300 to 264.
    std::string chl25(25, 'C'), addr300(300, 'A');
    // Version 2 is expected where the transport type is 3 and a channel name or an address is set,
    // and options follow trusted. So {3, "CHL", "", 1} gives version 2 and options 1, while {3,
    // "", "", 0} gives 1 and 0.
    struct {
        int trp;
        const char* chl;
        const char* addr;
        int trusted, version, options;
    } cases[] = {
        // the process uses the server binding (the first connection's): the connections that
        // send a definition through it are automatic ones (a client one is refused there)
        {2, "CHL", "", 0, 1, 0}, // a server connection never sends a definition
        {2, "", "", 1, 1, 1},    {3, "", "host(1414)", 0, 2, 0},
        {3, "CHL", "", 1, 2, 1}, {3, chl25.c_str(), addr300.c_str(), 0, 2, 0},
        {3, "", "", 0, 1, 0},
    };
    for (auto& c : cases) {
        KLHCON h = con("QM1", c.trp);
        KLERRCODE s;
        int id = KLCON_INT_TRUSTED;
        klTzConSetIntProps(h, 1, &id, (int*)&c.trusted, &s);
        klTzConSetStringProp(h, KLCON_STR_CLIENT_CHL_NAME, -1, (char*)c.chl, &s);
        klTzConSetStringProp(h, KLCON_STR_SERVER_TCP_ADDR, -1, (char*)c.addr, &s);
        hvqmCtlJournalClear();
        HVCD none;
        memset(&none, 0x55, sizeof none);
        ASSERT_TRUE(klTzConOpen(h, pol, &s)) << std::hex << s.code;
        auto j = journal();
        char version[32];
        snprintf(version, sizeof version, "version=%d", c.version);
        EXPECT_NE(nullptr, strstr(j[0].detail, version)) << j[0].detail;
        EXPECT_EQ(c.options, j[0].options);
        HVCD cd;
        if (c.version == 2) {
            ASSERT_EQ(0, hvqmCtlLastClientConn(&cd));
            // A value that fills the field leaves no room for a terminator, so strnlen limits the
            // read to the field's size.
            EXPECT_EQ(std::string(c.chl).substr(0, 20),
                      std::string(cd.ChannelName, strnlen(cd.ChannelName, 20)));
            EXPECT_EQ(std::string(c.addr).substr(0, 264),
                      std::string(cd.ConnectionName, strnlen(cd.ConnectionName, 264)));
            EXPECT_EQ(6, cd.Version);
            EXPECT_EQ(6, cd.ChannelType);
            EXPECT_EQ(1648, cd.StrucLength);
            EXPECT_EQ(4194304, cd.MaxMsgLength);
        }
        klTzConClose(h, pol, &s);
    }
}

TEST_F(ConOpen, UnitsOfWorkDelimitSyncpointPuts) {
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    ASSERT_EQ(0, hvqmCtlDefineQueue("QM1", "Q.UOW", &a, 1));
    KLHCON h = con();
    KLERRCODE s;
    ASSERT_TRUE(klTzConOpen(h, pol, &s));
    // The puts below go straight to the queue calls on this raw handle, so the units of work begun
    // and ended through h cover them.
    HCONN hc = klTzConGetHvhConn(h, 0, &s);
    HVOD od = HVOD_DEFAULT;
    memcpy(od.ObjectName, "Q.UOW", 5);
    HOBJ ho = 0;
    int32_t cc, rc;
    klDynHVOPEN(hc, &od, HVOO_OUTPUT, &ho, &cc, &rc);
    ASSERT_EQ(0, cc);
    // The ASSERT inside leaves only the lambda. The test itself goes on to the depth checks after
    // a failed put.
    auto put = [&] {
        HVMD md = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = HVPMO_SYNCPOINT;
        klDynHVPUT(hc, ho, &md, &pmo, 4, (void*)"data", &cc, &rc);
        ASSERT_EQ(0, cc);
    };
    // The first number counts the messages on the queue, the second those that can be read now.
    auto depth = [&] {
        int32_t total = 0, available = 0;
        hvqmCtlQueueDepth("QM1", "Q.UOW", &total, &available);
        return std::make_pair(total, available);
    };
    ASSERT_TRUE(klTzConBegin(h, pol, &s)) << std::hex << s.code;
    put();
    EXPECT_EQ(0, depth().second); // not seen by other connections yet
    ASSERT_TRUE(klTzConCommit(h, pol, &s));
    EXPECT_EQ(std::make_pair(1, 1), depth());
    ASSERT_TRUE(klTzConBegin(h, pol, &s));
    put();
    ASSERT_TRUE(klTzConRollback(h, pol, &s));
    // The rolled back message is gone from the total as well. Only the one committed earlier is
    // left.
    EXPECT_EQ(std::make_pair(1, 1), depth());
    EXPECT_TRUE(klTzConBegin(h, pol, &s));
    klTzConBegin(h, pol, &s); // a second begin: the queue manager's answer, mapped
    EXPECT_EQ(2128, s.secondary);
    klDynHVCLOSE(hc, &ho, 0, &cc, &rc);
    klTzConClose(h, pol, &s);
}

TEST_F(ConOpen, UnitOfWorkAnswersAreMapped) {
    using Op = int (*)(KLHCON, KLHPOL, KLERRCODE*);
    // The same reason can map differently by operation. 2012 has its own code for begin, commit
    // and rollback, while 2003 means backed out after a commit but is only a general warning with
    // secondary 2003 after a rollback.
    struct {
        Op op;
        const char* call;
        bool after;
        int cc, reason;
        int32_t code, secondary;
    } cases[] = {
        {klTzConBegin, "HVBEGIN", true, 1, 2121, KL_ERR_BEGIN_INVALID, 0},
        {klTzConBegin, "HVBEGIN", true, 1, 2100, KL_ERR_HALVERN_WARNING, 2100},
        {klTzConBegin, "HVBEGIN", false, 2, 2162, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
        {klTzConBegin, "HVBEGIN", false, 2, 2012, KL_ERR_BEGIN_INVALID, 0},
        {klTzConBegin, "HVBEGIN", false, 2, 2100, KL_ERR_HALVERN_ERR, 2100},
        {klTzConCommit, "HVCMIT", true, 1, 2003, KL_ERR_BACKED_OUT, 0},
        {klTzConCommit, "HVCMIT", true, 1, 2100, KL_ERR_HALVERN_WARNING, 2100},
        {klTzConCommit, "HVCMIT", false, 2, 2162, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
        {klTzConCommit, "HVCMIT", false, 2, 2012, KL_ERR_COMMIT_INVALID, 0},
        {klTzConCommit, "HVCMIT", false, 2, 2100, KL_ERR_HALVERN_ERR, 2100},
        {klTzConRollback, "HVBACK", true, 1, 2003, KL_ERR_HALVERN_WARNING, 2003},
        {klTzConRollback, "HVBACK", false, 2, 2162, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
        {klTzConRollback, "HVBACK", false, 2, 2012, KL_ERR_BACKOUT_INVALID, 0},
        {klTzConRollback, "HVBACK", false, 2, 2100, KL_ERR_HALVERN_ERR, 2100},
    };
    KLHCON h = con();
    KLERRCODE s;
    ASSERT_TRUE(klTzConOpen(h, pol, &s));
    for (auto& c : cases) {
        if (c.after) {
            hvqmCtlInjectAfterNext(c.call, 1, c.cc, c.reason);
        } else {
            hvqmCtlInjectNext(c.call, 1, c.cc, c.reason);
        }
        // Success follows the level of the mapped code, not the completion code. Begin's 2121
        // arrives with 1 and its 2012 with 2, but both map to KL_ERR_BEGIN_INVALID and so must
        // return alike.
        EXPECT_EQ(KL_ERR_LEVEL(c.code) < KL_LEVEL_FAILED, c.op(h, pol, &s) != 0) << c.call;
        EXPECT_EQ(c.code, s.code) << c.call << " " << c.reason;
        EXPECT_EQ(c.secondary, s.secondary) << c.call << " " << c.reason;
        hvqmCtlInjectClear();
        // A begin that was performed before its answer was replaced leaves a unit of work open,
        // and the next begin would then be answered 2128. The injection is cleared first so that
        // this rollback gets through.
        klTzConRollback(h, pol, &s);
    }
    KLHCON closed = con();
    for (Op op : {klTzConBegin, klTzConCommit, klTzConRollback}) {
        EXPECT_FALSE(op(closed, pol, &s));
        EXPECT_EQ(KL_ERR_CONNECTION_NOT_OPEN, s.code);
    }
}

} // namespace
