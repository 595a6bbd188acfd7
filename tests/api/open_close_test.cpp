// Opening and closing senders, receivers, publishers and lists through the queue-manager
// stand-in: its journal, the codes and last errors, policies, handlers at the open and close
// points, lists opened in part, the session's close.
#include <cstring>

#include "api_exports.h"

using namespace apitest;

namespace {

class ApiOpenClose : public ApiTest {
  protected:
    void SetUp() override {
        ApiTest::SetUp();
        session();
        openSession();
        hvqmCtlJournalClear();
    }
    static LastError last(KLHSRV h) {
        LastError l;
        l.rc = klSndGetLastError(h, 0, nullptr, nullptr, &l.secondary, &l.cc, &l.rr);
        return l;
    }
    static Codes open(KLHSRV h, KLHPOL pol = 0) {
        Codes c;
        int rc = klSndOpen(h, pol, &c.cc, &c.rr);
        EXPECT_EQ(c.cc == 2 ? 0 : 1, rc);
        return c;
    }
    // A list's member sender: members are in no name table, so the service handles are
    // searched for the name.
    static KLHSRV serviceNamed(const char* name) {
        for (int32_t i = 1; i < 512; i++) {
            char n[64] = {};
            KLLONG len = 0;
            if (klSndGetName(KL_HANDLE(KL_HTYPE_SERVICE, i), sizeof n, &len, n, nullptr, nullptr) &&
                std::string(n) == name)
                return KL_HANDLE(KL_HTYPE_SERVICE, i);
        }
        return 0;
    }
    static Codes close(KLHSRV h, KLHPOL pol = 0) {
        Codes c;
        int rc = klSndClose(h, pol, &c.cc, &c.rr);
        EXPECT_EQ(c.cc == 2 ? 0 : 1, rc);
        return c;
    }
};

TEST_F(ApiOpenClose, OpenCloseAndReopenUnderTheSameHandle) {
    KLHSRV h = sender("SND.Q1");
    for (KLHPOL pol : {0, KLH_DEFAULT_POLICY, KLH_SYNCPOINT_POLICY}) {
        EXPECT_EQ(C(0, 0), open(h, pol)) << pol;
        EXPECT_EQ(C(0, 0), close(h, pol)) << pol;
    }
    std::vector<std::string> opens = calls("HVOPEN"), closes = calls("HVCLOSE");
    ASSERT_EQ(3u, opens.size());
    EXPECT_EQ(0u, opens[0].find("Q.API.1 0/0 ")) << opens[0];
    EXPECT_EQ(3u, closes.size());
    // Twice in a row: the second fails, is the last error and changes nothing.
    EXPECT_EQ(C(0, 0), open(h));
    EXPECT_EQ(C(2, 33), open(h));
    EXPECT_EQ(C(2, 33), C(last(h).cc, last(h).rr));
    EXPECT_EQ(C(0, 0), close(h));
    EXPECT_EQ(C(2, 56), close(h));
    EXPECT_EQ(C(2, 56), C(last(h).cc, last(h).rr));
    EXPECT_EQ(4u, calls("HVOPEN").size());
}

TEST_F(ApiOpenClose, AnyServiceMemberOpensAndClosesAnyService) {
    KLHSRV snd = sender("SND.Q1"), rcv = receiver("RCV.DYN");
    Codes c;
    EXPECT_EQ(1, klRcvOpen(snd, 0, &c.cc, &c.rr)); // a sender, opened for output
    EXPECT_EQ(1, klPubClose(snd, 0, &c.cc, &c.rr));
    EXPECT_EQ(1, klPubOpen(rcv, 0, &c.cc, &c.rr)) << c; // a receiver, for input
    EXPECT_EQ(1, klSndClose(rcv, 0, &c.cc, &c.rr)) << c;
    std::vector<HVQMJOURNAL> j = journal();
    int32_t options[2] = {-1, -1};
    int n = 0;
    for (const HVQMJOURNAL& e : j)
        if (std::string(e.call) == "HVOPEN" && n < 2) options[n++] = e.options;
    ASSERT_EQ(2, n);
    EXPECT_NE(0, options[0] & HVOO_OUTPUT);
    EXPECT_EQ(0, options[1] & HVOO_OUTPUT);
    EXPECT_EQ(0, klDstOpen(snd, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 12), c);
    EXPECT_EQ(0, klSndOpen(distList("DL.TWO"), 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 12), c);
}

// A permanent dynamic receiver closed under a policy that deletes: the queue is gone.
TEST_F(ApiOpenClose, PermanentDynamicReceiverIsDeletedOnClose) {
    KLHSRV h = receiver("RCV.DYN");
    Codes c;
    ASSERT_EQ(1, klRcvOpen(h, 0, &c.cc, &c.rr)) << c;
    char queue[64] = {};
    KLLONG len = 0;
    ASSERT_EQ(1, klRcvGetName(h, sizeof queue, &len, queue, nullptr, nullptr));
    std::vector<std::string> opens = calls("HVOPEN");
    ASSERT_EQ(1u, opens.size());
    EXPECT_EQ(1, klRcvClose(h, policy("POL.DELETE"), &c.cc, &c.rr)) << c;
    bool deleted = false;
    for (const HVQMJOURNAL& e : journal())
        if (std::string(e.call) == "HVCLOSE") deleted = e.options == HVCO_DELETE;
    EXPECT_TRUE(deleted);
}

TEST_F(ApiOpenClose, PolicyThatIsNoPolicyIsTheObjectsLastError) {
    KLHSRV h = sender("SND.Q1");
    for (KLHPOL pol : {(KLHPOL)KLH_DEFAULT_RECEIVER, (KLHPOL)message("MSG.A")}) {
        EXPECT_EQ(C(2, 11), open(h, pol));
        EXPECT_EQ(C(2, 11), C(last(h).cc, last(h).rr));
        klSndClearErrorCodes(h, nullptr, nullptr);
    }
    EXPECT_TRUE(calls("HVOPEN").empty());
    EXPECT_EQ(C(0, 0), open(h));
    EXPECT_EQ(C(2, 11), close(h, KLH_DEFAULT_RECEIVER));
    EXPECT_EQ(C(2, 33), open(h)); // still open
}

TEST_F(ApiOpenClose, QueueManagerOutcomes) {
    KLHSRV h = sender("SND.Q1");
    hvqmCtlInjectNext("HVOPEN", 1, HVCC_FAILED, HVRC_NOT_AUTHORIZED);
    EXPECT_EQ(C(2, 109), open(h));
    EXPECT_EQ(C(0, 0), open(h));
    EXPECT_EQ(C(2, 109), C(last(h).cc, last(h).rr)); // a success leaves the failure stored
    klSndClearErrorCodes(h, nullptr, nullptr);
    hvqmCtlInjectAfterNext("HVCLOSE", 1, HVCC_WARNING, HVRC_HOBJ_ERROR);
    EXPECT_EQ(C(1, 50), close(h));
    LastError l = last(h);
    EXPECT_EQ(C(1, 50), C(l.cc, l.rr));
    EXPECT_EQ(HVRC_HOBJ_ERROR, l.secondary);
    EXPECT_EQ(C(0, 0), open(h)); // the warned close closed it
    KLHSRV missing = sender("SND.MISSING");
    EXPECT_EQ(C(2, 49), open(missing));
    l = last(missing);
    EXPECT_EQ(C(2, 49), C(l.cc, l.rr));
    EXPECT_EQ(2085, l.secondary);
}

TEST_F(ApiOpenClose, SessionNotOpen) {
    Codes c;
    ASSERT_EQ(1, klSesClose(ses, 0, &c.cc, &c.rr));
    KLHSRV h = sender("SND.Q1");
    EXPECT_EQ(C(2, 57), open(h));
    EXPECT_EQ(0, klDstOpen(distList("DL.TWO"), 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 57), c);
}

// Handlers of the policy at the open and close points: a suppress leaves the state as it was
// with success, a failing handler fails the call.
TEST_F(ApiOpenClose, HandlersSuppressOrFail) {
    KLHPOL pol = policy("POL.H");
    KLHSRV h = sender("SND.Q1");
    PhtPoint suppress = {};
    suppress.suppress = 1;
    suppress.result = 1;
    pht.point(KLIP_SENDER_OPEN, suppress);
    EXPECT_EQ(C(0, 0), open(h, pol));
    EXPECT_EQ(C(2, 56), close(h)); // never opened
    EXPECT_TRUE(calls("HVOPEN").empty());
    PhtPoint fail = {};
    fail.cc = 2;
    fail.reason = 4711;
    fail.result = 0;
    pht.point(KLIP_SENDER_OPEN, fail);
    Codes failed = open(h, pol);
    EXPECT_EQ(2, failed.cc);
    EXPECT_EQ(C(2, 56), close(h));
    PhtPoint plain = {};
    plain.result = 1;
    pht.point(KLIP_SENDER_OPEN, plain);
    EXPECT_EQ(C(0, 0), open(h, pol));
    pht.point(KLIP_SENDER_CLOSE, suppress);
    EXPECT_EQ(C(0, 0), close(h, pol));
    EXPECT_EQ(C(2, 33), open(h)); // still open
    pht.point(KLIP_SENDER_CLOSE, fail);
    EXPECT_EQ(2, close(h, pol).cc);
    EXPECT_EQ(C(2, 33), open(h));
    EXPECT_EQ(C(0, 0), close(h));
}

TEST_F(ApiOpenClose, ListsOpenWhollyInPartOrNotAtAll) {
    KLHDST two = distList("DL.TWO"), one = distList("DL.ONE");
    Codes c;
    EXPECT_EQ(1, klDstOpen(two, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(0, klDstOpen(two, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 33), c);
    EXPECT_EQ(1, klDstClose(two, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(0, klDstClose(two, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 56), c);
    // One member's queue gone: the list opens in part.
    ASSERT_EQ(0, hvqmCtlDeleteQueue(kQmgr, "Q.API.2"));
    klDstClearErrorCodes(two, nullptr, nullptr);
    EXPECT_EQ(1, klDstOpen(two, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(1, 119), c);
    KLLONG sec = -1;
    EXPECT_EQ(1, klDstGetLastError(two, 0, nullptr, nullptr, &sec, &c.cc, &c.rr));
    EXPECT_EQ(C(1, 119), c);
    // The member that failed keeps its own code.
    LastError failed = last(serviceNamed("SND.Q2"));
    EXPECT_EQ(C(2, 49), C(failed.cc, failed.rr));
    EXPECT_EQ(2085, failed.secondary);
    EXPECT_EQ(1, klDstClose(two, 0, &c.cc, &c.rr)) << c;
    // No member opens.
    EXPECT_EQ(0, klDstOpen(one, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 49), c);
    EXPECT_EQ(1, klDstGetLastError(one, 0, nullptr, nullptr, &sec, &c.cc, &c.rr));
    EXPECT_EQ(2085, sec);
}

TEST_F(ApiOpenClose, SessionCloseClosesEveryOpenObject) {
    KLHSRV snd = sender("SND.Q1"), rcv = receiver("RCV.DYN"), pub = publisher("PUB.P1");
    KLHDST dst = distList("DL.TWO");
    Codes c;
    ASSERT_EQ(C(0, 0), open(snd));
    ASSERT_EQ(1, klRcvOpen(rcv, 0, &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klPubOpen(pub, 0, &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klDstOpen(dst, 0, &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klSesClose(ses, 0, &c.cc, &c.rr)) << c;
    openSession();
    for (KLHSRV h : {snd, rcv, pub}) EXPECT_EQ(C(2, 56), close(h));
    EXPECT_EQ(0, klDstClose(dst, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 56), c);
}

// The queue manager fails the closes of a sender, a receiver and a list while their session
// closes: they are closed all the same, with the connection the session drops. Another
// session then takes a connection (the handle value of the dropped one may go to it) and the
// session opens again: each object opens anew and sends or receives through its own
// session's connection.
TEST_F(ApiOpenClose, SessionCloseClosesObjectsWhoseCloseFailed) {
    KLHSRV snd = sender("SND.Q1"), rcv = receiver("SND.Q2");
    KLHDST dst = distList("DL.TWO");
    Codes c;
    ASSERT_EQ(C(0, 0), open(snd));
    ASSERT_EQ(1, klRcvOpen(rcv, 0, &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klDstOpen(dst, 0, &c.cc, &c.rr)) << c;
    ASSERT_EQ(0, hvqmCtlInjectNext("HVCLOSE", 3, 2, 2195));
    ASSERT_EQ(1, klSesClose(ses, 0, &c.cc, &c.rr)) << c;
    hvqmCtlInjectClear();
    KLHSES third = newSession("THIRD");
    ASSERT_EQ(1, klSesOpen(third, 0, &c.cc, &c.rr)) << c;
    openSession();
    for (KLHSRV h : {snd, rcv}) EXPECT_EQ(C(2, 56), close(h));
    EXPECT_EQ(0, klDstClose(dst, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 56), c);
    EXPECT_EQ(1, klSndSend(snd, 0, 0, 0, 1, (const unsigned char*)"s", 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(1, klDstSend(dst, 0, 0, 1, (const unsigned char*)"d", 0, &c.cc, &c.rr)) << c;
    unsigned char buf[8];
    KLLONG len = 0;
    EXPECT_EQ(1, klRcvReceive(rcv, 0, 0, sizeof buf, &len, buf, 0, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ("d", std::string((const char*)buf, (size_t)len));
    klSesDelete(&third, nullptr, nullptr);
}

} // namespace
