// Session close, units of work, deletion of an open session and whole flows on the real
// layers: the object layer opens, sends and receives; the session opens, commits and closes.
#include "kldst.h"
#include "klpol.h"
#include "klsesint.h"
#include "klsrv.h"
#include "klsrvrcv.h"
#include "ses_conn_fixture.h"

using namespace sesconn;

namespace {

class SesClose : public SesConn {
  protected:
    KLERRCODE st;
    static void defineQueues(const char* qm, std::initializer_list<const char*> names) {
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        for (const char* n : names) ASSERT_EQ(0, hvqmCtlDefineQueue(qm, n, &a, 1)) << n;
    }
    // Uses an error record of its own so that st keeps the outcome of the test's last call. The
    // start value -99 tells a property that could not be read from -1, which is what a closed
    // object reports.
    static int hobj(KLHSRV h) {
        KLERRCODE s;
        int ids[1] = {KLSRV_INT_HVHOBJ}, v = -99;
        EXPECT_TRUE(klTzSrvGetIntProps(h, 1, ids, &v, &s));
        return v;
    }
    KLHSRV openService(KLHSRV h) {
        EXPECT_TRUE(klTzSrvOpen(h, 0, &st))
            << std::hex << st.code << std::dec << " " << st.secondary;
        return h;
    }
    // The object handles of the journalled HVCLOSE calls, in order.
    static std::vector<int> closedHandles() {
        std::vector<int> out;
        for (auto& j : journal())
            if (strcmp(j.call, "HVCLOSE") == 0) out.push_back(j.hobj);
        return out;
    }
};

TEST_F(SesClose, ClosesOpenObjectsInTableOrderThenTheConnection) {
    defineQueues("QM.DEFAULT",
                 {"Q.SND", "Q.SND2", "Q.RCV", "Q.PUB", "SUB", "SUB.RECEIVER", "Q.DL1", "Q.DL2"});
    KLHSES h = session();
    ASSERT_TRUE(is(open(h, 0), 0, 0));
    Codes c;
    KLHSRV snd = openService(klSesCreateSender(h, (char*)"Q.SND", &c.cc, &c.rr));
    // Created but not opened, so it shows that the close passes over objects that are not open.
    KLHSRV idle = klSesCreateSender(h, (char*)"Q.SND2", &c.cc, &c.rr);
    KLHSRV rcv = openService(klSesCreateReceiver(h, (char*)"Q.RCV", &c.cc, &c.rr));
    KLHSRV pub = openService(klSesCreatePublisher(h, (char*)"Q.PUB", &c.cc, &c.rr));
    KLHSRV sub = openService(klSesCreateSubscriber(h, (char*)"SUB", &c.cc, &c.rr));
    KLHSRV subRcv = 0;
    ASSERT_TRUE(klTzSrvGetSubReceiverHandle(sub, &subRcv, &st));
    openService(subRcv);
    KLHDST dst = klSesCreateDistList(h, (char*)"DL.OPEN", &c.cc, &c.rr);
    ASSERT_TRUE(klTzDstOpen(dst, 0, &st)) << std::hex << st.code;
    // Taken before the close, because afterwards the same property reads -1 and the journal could
    // no longer be matched to the objects.
    std::vector<int> objects = {hobj(snd), hobj(rcv), hobj(pub), hobj(sub), hobj(subRcv)};
    KLERRCODE before, last;
    ASSERT_TRUE(klTzSrvGetLastError(idle, &before));
    hvqmCtlJournalClear();
    EXPECT_TRUE(is(close(h, KLH_SYNCPOINT_POLICY), 0, 0));
    // Senders, receivers, the list (one close or one per member), publishers, subscribers
    // with their receivers, and last the queue-manager object; then the disconnect.
    std::vector<int> closed = closedHandles();
    ASSERT_GE(closed.size(), 7u);
    size_t n = closed.size();
    EXPECT_EQ((std::vector<int>{objects[0], objects[1]}),
              std::vector<int>(closed.begin(), closed.begin() + 2));
    // Counted from the end, because the number of closes for the list varies. With n = 7 this
    // takes indexes 3 to 5: index 2 is the list and index 6 the queue manager object, which
    // closed.end() - 1 leaves out.
    EXPECT_EQ((std::vector<int>{objects[2], objects[3], objects[4]}),
              std::vector<int>(closed.begin() + (long)n - 4, closed.end() - 1));
    EXPECT_EQ("HVDISC", calls().back());
    for (KLHSRV s : {snd, idle, rcv, pub, sub, subRcv}) EXPECT_EQ(-1, hobj(s));
    int ids[1] = {KLDST_INT_IS_OPEN}, isOpen = -1;
    ASSERT_TRUE(klTzDstGetIntProps(dst, 1, ids, &isOpen, &st));
    EXPECT_EQ(0, isOpen);
    // The idle sender was not touched: no close reported into its last error.
    ASSERT_TRUE(klTzSrvGetLastError(idle, &last));
    EXPECT_EQ(before.code, last.code);
    EXPECT_EQ(-1, klSesFind(h)->hSesConnection);
    EXPECT_TRUE(is(close(h), 2, 37));
    remove(&h);
}

TEST_F(SesClose, AFailingObjectCloseDoesNotStopTheClose) {
    defineQueues("QM.DEFAULT", {"Q.SND", "Q.RCV"});
    KLHSES h = session();
    ASSERT_TRUE(is(open(h, 0), 0, 0));
    Codes c;
    KLHSRV snd = openService(klSesCreateSender(h, (char*)"Q.SND", &c.cc, &c.rr));
    KLHSRV rcv = openService(klSesCreateReceiver(h, (char*)"Q.RCV", &c.cc, &c.rr));
    hvqmCtlJournalClear();
    // Senders are closed first, so the failing first HVCLOSE is the one of snd, and rcv is still
    // to come.
    ASSERT_EQ(0, hvqmCtlInjectNth("HVCLOSE", 1, 2, 2195));
    EXPECT_TRUE(is(close(h), 0, 0));
    KLERRCODE last;
    ASSERT_TRUE(klTzSrvGetLastError(snd, &last));
    EXPECT_EQ(KL_ERR_HALVERN_ERR, last.code);
    EXPECT_EQ(2195, last.secondary);
    EXPECT_EQ(-1, hobj(rcv));
    EXPECT_EQ(1, count(calls(), "HVDISC"));
    EXPECT_EQ(0, klSesFind(h)->isOpen);
    remove(&h);
}

// Units of work: the checks in their order, then the queue manager's answers.
TEST_F(SesClose, UnitsOfWorkChecksAndAnswers) {
    using Fn = int (*)(KLHSES, KLHPOL, KLLONG*, KLLONG*);
    // Reason 2012 is the one answer in the shared list whose translation differs by call, so its
    // expected reason sits beside the function.
    struct Member {
        Fn fn;
        const char* call;
        KLLONG invalid2012;
    } members[] = {
        {klSesBegin, "HVBEGIN", 54}, {klSesCommit, "HVCMIT", 126}, {klSesRollback, "HVBACK", 125}};
    KLHSES h = session();
    Codes c;
    KLHMSG msg = klSesCreateMessage(h, (char*)"M", &c.cc, &c.rr);
    for (const Member& m : members) {
        SCOPED_TRACE(m.call);
        // A default sender, -1 and a message handle give 2/11 although the session is still
        // closed, which shows that the policy is checked before the open state. Policy 0 below
        // passes that check and reaches 2/57.
        for (KLHPOL p : {KLH_DEFAULT_SENDER, -1, msg}) {
            EXPECT_FALSE(m.fn(h, p, &c.cc, &c.rr));
            EXPECT_TRUE(is(c, 2, 11)) << c;
        }
        EXPECT_FALSE(m.fn(h, 0, &c.cc, &c.rr));
        EXPECT_TRUE(is(c, 2, 57)) << c;
        EXPECT_EQ((std::vector<KLLONG>{2, 57, 0}), lastError(h));
    }
    ASSERT_TRUE(is(open(h, 0), 0, 0));
    struct Answer {
        int32_t cc, reason;
        KLLONG wantCc, wantRr, secondary;
    };
    for (const Member& m : members) {
        SCOPED_TRACE(m.call);
        // Reasons 2012 and 2162 turn into a reason of the library with secondary 0. For 2195 and
        // 2104 the result is general, 49 for the failure and 50 for the warning, and the original
        // reason moves to the secondary code.
        std::vector<Answer> answers = {{0, 0, 0, 0, 0},
                                       {2, 2012, 2, m.invalid2012, 0},
                                       {2, 2162, 2, 110, 0},
                                       {2, 2195, 2, 49, 2195},
                                       {1, 2104, 1, 50, 2104}};
        // Begin turns this warning into a failure, whereas commit keeps its 2003 as a warning,
        // 1/111.
        if (m.fn == klSesBegin) answers.push_back({1, 2121, 2, 54, 0});
        if (m.fn == klSesCommit) answers.push_back({1, 2003, 1, 111, 0});
        for (const Answer& a : answers) {
            SCOPED_TRACE(a.reason);
            KLLONG none = 0;
            klSesClearErrorCodes(h, &none, &none);
            if (a.cc) hvqmCtlInjectNext(m.call, 1, a.cc, a.reason);
            hvqmCtlJournalClear();
            int ok = m.fn(h, KLH_SYNCPOINT_POLICY, &c.cc, &c.rr);
            // A warning counts as success: the function returns 1 for completion 0 or 1, and 0 for
            // 2.
            EXPECT_EQ(a.wantCc != 2, ok);
            EXPECT_TRUE(is(c, a.wantCc, a.wantRr)) << c;
            EXPECT_EQ(1, count(calls(), m.call));
            if (a.wantCc) {
                EXPECT_EQ((std::vector<KLLONG>{a.wantCc, a.wantRr, a.secondary}), lastError(h));
            }
        }
    }
    EXPECT_EQ(1, klSesFind(h)->isOpen);
    remove(&h);
}

// The handler library lives on across the close (its delete entry runs once, when the session
// is deleted) and serves the reopened session.
TEST_F(SesClose, HandlersRunAtOpenUnitsOfWorkAndCloseAndAfterAReopen) {
    Pht pht;
    KLHSES h = session();
    KLHPOL p = policy(h, "OPEN.HANDLER");
    // Loads the library and proves that the lookup works, because reset() calls the pointer it
    // gets without a check.
    ASSERT_NE(nullptr, pht.fn<void (*)()>("phtCtlReset"));
    pht.reset();
    ASSERT_TRUE(is(open(h, p), 0, 0));
    Codes c;
    ASSERT_TRUE(klSesBegin(h, p, &c.cc, &c.rr));
    ASSERT_TRUE(klSesCommit(h, p, &c.cc, &c.rr));
    ASSERT_TRUE(klSesRollback(h, p, &c.cc, &c.rr));
    ASSERT_TRUE(is(close(h, p), 0, 0));
    EXPECT_EQ((std::vector<int>{KLIP_CONNECTION_OPEN, KLIP_BEGIN, KLIP_COMMIT, KLIP_ROLLBACK,
                                KLIP_CONNECTION_CLOSE}),
              pht.points());
    EXPECT_EQ(0, pht.deletes());
    pht.reset();
    hvqmCtlJournalClear();
    ASSERT_TRUE(is(open(h, p), 0, 0));
    EXPECT_EQ(1, count(calls(), "HVCONNX"));
    EXPECT_EQ((std::vector<int>{KLIP_CONNECTION_OPEN}), pht.points());
    EXPECT_NE(-1, klSesFind(h)->hSesConnection);
    remove(&h);
    // The journal can still be read after the session is gone because pht holds its own dlopen
    // reference, which keeps the library loaded.
    EXPECT_EQ(1, pht.deletes());
}

// A sender's put under syncpoint is seen by a second session's receiver only after commit,
// and never after a rollback.
TEST_F(SesClose, SyncpointPutsFollowTheUnitOfWork) {
    defineQueues("QM.DEFAULT", {"Q.UOW"});
    KLHSES a = session(true, "A"), b = session(false, "B");
    ASSERT_TRUE(is(open(a, 0), 0, 0));
    ASSERT_TRUE(is(open(b, 0), 0, 0));
    Codes c;
    KLHSRV snd = openService(klSesCreateSender(a, (char*)"Q.UOW", &c.cc, &c.rr));
    KLHSRV rcv = openService(klSesCreateReceiver(b, (char*)"Q.UOW", &c.cc, &c.rr));
    KLHMSG out = klSesCreateMessage(a, (char*)"OUT", &c.cc, &c.rr);
    KLHMSG in = klSesCreateMessage(b, (char*)"IN", &c.cc, &c.rr);
    KLHPOL quick = policy(b, "QUICK");
    int ids[1] = {KLPOL_INT_WAIT_INTERVAL}, zero[1] = {0};
    // With a wait interval of 0 a receive on an empty queue fails at once instead of holding up
    // the test.
    ASSERT_TRUE(klTzPolSetIntProps(quick, 1, ids, zero, &st));
    // Gives the message length, or -1 when the receive fails, so that one comparison covers both
    // cases: 5 is the length of hello.
    auto receive = [&]() {
        char buf[64];
        int len = 0;
        return klTzSrvReceive(rcv, quick, 0, sizeof buf, &len, buf, in, 0, &st) ? len : -1;
    };
    // The receive at the end of the commit round takes the message off the queue, so the rollback
    // round starts empty and a leftover cannot spoil its -1.
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        ASSERT_TRUE(klSesBegin(a, KLH_SYNCPOINT_POLICY, &c.cc, &c.rr)) << c;
        ASSERT_TRUE(klTzSrvSend(snd, KLH_SYNCPOINT_POLICY, 0, 0, 5, (void*)"hello", out, &st))
            << std::hex << st.code;
        EXPECT_EQ(-1, receive());
        if (commit)
            ASSERT_TRUE(klSesCommit(a, 0, &c.cc, &c.rr)) << c;
        else
            ASSERT_TRUE(klSesRollback(a, 0, &c.cc, &c.rr)) << c;
        EXPECT_EQ(commit ? 5 : -1, receive());
    }
    remove(&a);
    remove(&b);
}

TEST_F(SesClose, SessionsOfOneThreadShareTheConnectionUntilTheLastClose) {
    KLHSES a = session(true, "A"), b = session(false, "B");
    ASSERT_TRUE(is(open(a, 0), 0, 0));
    ASSERT_TRUE(is(open(b, 0), 0, 0));
    hvqmCtlJournalClear();
    EXPECT_TRUE(is(close(a), 0, 0));
    // B still uses the connection, so closing A must not disconnect; the single HVDISC comes with
    // the close of B.
    EXPECT_EQ(0, count(calls(), "HVDISC"));
    EXPECT_TRUE(is(close(b), 0, 0));
    EXPECT_EQ(1, count(calls(), "HVDISC"));
    remove(&a);
    remove(&b);
}

TEST_F(SesClose, DeletingAnOpenSessionClosesItFirst) {
    KLHSES h = session();
    ASSERT_TRUE(is(open(h, policy(h, "OPEN.LOGICAL")), 0, 0));
    hvqmCtlJournalClear();
    EXPECT_TRUE(is(remove(&h), 0, 0));
    EXPECT_EQ(-1, h);
    EXPECT_EQ(1, count(calls(), "HVDISC"));

    h = session();
    ASSERT_TRUE(is(open(h, 0), 0, 0));
    // Deletion goes through even when the disconnect fails: the call returns true, the failure is
    // lowered to the warning 1/72 and the handle becomes -1.
    hvqmCtlInjectNext("HVDISC", 1, 2, 2195);
    Codes c;
    EXPECT_TRUE(klSesDelete(&h, &c.cc, &c.rr));
    EXPECT_TRUE(is(c, 1, 72)) << c;
    EXPECT_EQ(-1, h);
}

TEST_F(SesClose, AListWhoseCloseFailsStaysUntilItCanBeDeleted) {
    defineQueues("QM.DEFAULT", {"Q.DL1", "Q.DL2"});
    KLHSES h = session();
    ASSERT_TRUE(is(open(h, 0), 0, 0));
    Codes c;
    KLHDST dst = klSesCreateDistList(h, (char*)"DL.OPEN", &c.cc, &c.rr);
    ASSERT_TRUE(klTzDstOpen(dst, 0, &st)) << std::hex << st.code;
    // Four failures cover a list that is closed by one call as well as one closed per member
    // queue.
    hvqmCtlInjectNext("HVCLOSE", 4, 2, 2195);
    KLHDST doomed = dst;
    EXPECT_FALSE(klSesDeleteDistList(h, &doomed, &c.cc, &c.rr));
    EXPECT_EQ(dst, doomed);
    // The failed deletion leaves the list registered, so it can still be found by name and deleted
    // again.
    EXPECT_EQ(dst, klSesGetDistListHandle(h, (char*)"DL.OPEN", &c.cc, &c.rr));
    // Drops injected failures that were not used up, or the retry would meet them.
    hvqmCtlInjectClear();
    EXPECT_TRUE(klSesDeleteDistList(h, &doomed, &c.cc, &c.rr)) << c;
    EXPECT_EQ(-1, doomed);
    EXPECT_EQ(0, klSesGetDistListHandle(h, (char*)"DL.OPEN", &c.cc, &c.rr));

    // Inside the session's deletion the list's failure reaches the result.
    dst = klSesCreateDistList(h, (char*)"DL.OPEN", &c.cc, &c.rr);
    ASSERT_TRUE(klTzDstOpen(dst, 0, &st)) << std::hex << st.code;
    hvqmCtlInjectNext("HVCLOSE", 4, 2, 2195);
    klSesDelete(&h, &c.cc, &c.rr);
    EXPECT_NE(0, c.cc) << c;
    EXPECT_EQ(-1, h);
}

} // namespace
