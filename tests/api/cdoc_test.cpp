// The examples of docs/c.md at work as the page has them (compiled from the page by
// cdoc_example.c). The length query of "A message of unknown length" measures the next
// message, and its second receive takes that very message although a message sent at a higher
// priority has come before it since: a handler at the start of every receive sends it, on the
// second. The unit of work moves a message or leaves it; the groups arrive whole, and the
// closing member sent again after a back-out keeps the next group apart; the receiving threads
// of "A receive that waits" end when they are asked to.
#include <thread>

#include "api_fixture.h"

extern "C" {
void cdocLengthQuery(KLHSES ses, KLHSRV rcv, KLHPOL pol, KLHMSG rep, KLLONG* pNeed, KLLONG* pCc,
                     KLLONG* pRr);
void cdocUnitOfWork(KLHSES ses, KLHSRV rcv, KLHSRV snd, KLLONG* pCc, KLLONG* pRr);
void cdocGroupSend(KLHSRV snd, KLHDST dst, KLHPOL pol, KLHMSG out, KLLONG* pCc, KLLONG* pRr);
void cdocGroupReceive(KLHSRV rcv, KLHPOL pol, KLHMSG in, KLLONG* pGot, KLLONG* pCc, KLLONG* pRr);
void cdocGroupClose(KLHSES ses, KLHSRV snd, KLHPOL syncPol, KLHMSG out, KLLONG* pCc, KLLONG* pRr);
void cdocStopLoop(int on);
long cdocWaitLoop(KLHSRV rcv, KLHPOL pol, KLLONG* pCc, KLLONG* pRr);
long cdocWaitStop(KLHSRV rcv, KLHPOL pol, KLLONG* pCc, KLLONG* pRr);
}

using namespace apitest;

namespace {

struct Between {
    KLHSRV snd = 0;
    KLHPOL urgent = 0;
    int receives = 0;
    Codes sent;
};

// At the start of each receive: the second one finds a message ahead of the one measured.
void sendAhead(void* arg) {
    auto* b = static_cast<Between*>(arg);
    if (++b->receives != 2) return;
    klSndSend(b->snd, b->urgent, 0, 0, 5, (const unsigned char*)"ahead", 0, &b->sent.cc,
              &b->sent.rr);
}

class CPage : public ApiTest {
  protected:
    KLHPOL pol = 0; // waits 0

    void start() {
        ses = newSession("CDOC", "api/cdoc.xml");
        openSession();
        pol = policy("CDOC.POLICY");
    }
    static int32_t depth(const char* queue) {
        int32_t total = -1;
        hvqmCtlQueueDepth(kQmgr, queue, &total, nullptr);
        return total;
    }
    // Sends a text through snd under pol, with a group status when one is given.
    void send(KLHSRV snd, KLHPOL p, KLHMSG m, const std::string& text, int status = -1) {
        Codes c;
        if (status >= 0) {
            ASSERT_EQ(1, klMsgSetGroupStatus(m, status, &c.cc, &c.rr)) << c;
        }
        ASSERT_EQ(1, klSndSend(snd, p, 0, 0, (KLLONG)text.size(), (const unsigned char*)text.data(),
                               m, &c.cc, &c.rr))
            << c << " " << text;
    }
    // What a receiver takes until none is left, as "text/group status" words.
    std::string drain(KLHSRV rcv) {
        std::string all;
        KLHMSG in = message("DRAINED");
        unsigned char buf[64];
        KLLONG len = 0, status = -1;
        Codes c;
        while (klRcvReceive(rcv, pol, 0, sizeof buf, &len, buf, in, 0, &c.cc, &c.rr)) {
            klMsgGetGroupStatus(in, &status, nullptr, nullptr);
            all += (all.empty() ? "" : " ") + std::string((const char*)buf, (size_t)len) + "/" +
                   std::to_string(status);
        }
        EXPECT_EQ(C(2, 35), c);
        return all;
    }
};

TEST_F(CPage, LengthQueryReceivesTheMessageItMeasured) {
    ses = newSession("CDOC", "api/cdoc.xml");
    openSession();
    Codes c;
    KLHSRV snd = klSesCreateSender(ses, (char*)"CDOC.Q", &c.cc, &c.rr);
    KLHSRV rcv = klSesCreateReceiver(ses, (char*)"CDOC.Q", &c.cc, &c.rr);
    KLHPOL pol = klSesCreatePolicy(ses, (char*)"CDOC.POLICY", &c.cc, &c.rr);
    KLHPOL urgent = klSesCreatePolicy(ses, (char*)"CDOC.URGENT", &c.cc, &c.rr);
    KLHMSG rep = klSesCreateMessage(ses, (char*)"REPLY", &c.cc, &c.rr);
    KLHMSG sent = klSesCreateMessage(ses, (char*)"SENT", &c.cc, &c.rr);
    const std::string measured = "the measured message";
    ASSERT_EQ(1, klSndSend(snd, 0, 0, 0, (KLLONG)measured.size(),
                           (const unsigned char*)measured.data(), sent, &c.cc, &c.rr))
        << c;
    Between between;
    between.snd = snd;
    between.urgent = urgent;
    auto callback = pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback");
    ASSERT_NE(nullptr, callback);
    callback("PH.CDOC", KLIP_RECEIVER_RECEIVE, sendAhead, &between);

    KLLONG need = -1;
    cdocLengthQuery(ses, rcv, pol, rep, &need, &c.cc, &c.rr);
    callback("PH.CDOC", KLIP_RECEIVER_RECEIVE, nullptr, nullptr);

    EXPECT_EQ(2, between.receives);
    EXPECT_EQ(C(0, 0), between.sent);
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ((KLLONG)measured.size(), need);
    // the message received is the one measured
    unsigned char id[2][24];
    KLLONG len = 0;
    ASSERT_EQ(1, klMsgGetMsgId(sent, 24, &len, id[0], &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klMsgGetMsgId(rep, 24, &len, id[1], &c.cc, &c.rr)) << c;
    EXPECT_EQ(0, memcmp(id[0], id[1], 24));
    // the message sent ahead is still there, and nothing else
    unsigned char buf[64];
    EXPECT_EQ(1, klRcvReceive(rcv, pol, 0, sizeof buf, &len, buf, 0, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ("ahead", std::string((const char*)buf, (size_t)len));
    int32_t total = -1;
    hvqmCtlQueueDepth(kQmgr, "Q.API.2", &total, nullptr);
    EXPECT_EQ(0, total);
}

// The message moved from one queue to the other, or, when its send fails, back where it was.
TEST_F(CPage, UnitOfWorkMovesAMessageOrLeavesIt) {
    start();
    KLHSRV from = receiver("CDOC.Q1"), to = sender("CDOC.Q");
    KLHMSG m = message("M");
    for (bool sendFails : {false, true}) {
        SCOPED_TRACE(sendFails ? "send fails" : "send goes");
        send(sender("CDOC.Q1"), pol, m, "moved");
        if (sendFails) {
            ASSERT_EQ(0, hvqmCtlInjectNext("HVPUT", 1, 2, 2053));
        }
        Codes c;
        cdocUnitOfWork(ses, from, to, &c.cc, &c.rr);
        EXPECT_EQ(C(0, 0), c); // the commit's, or the back-out's
        EXPECT_EQ(sendFails ? 1 : 0, depth("Q.API.1"));
        EXPECT_EQ(sendFails ? 0 : 1, depth("Q.API.2"));
        EXPECT_EQ("moved/0", drain(receiver(sendFails ? "CDOC.Q1" : "CDOC.Q")));
    }
}

// A group through the sender and one through the list: each queue gets whole groups, members
// in order; the page's receive takes one group up to its last member.
TEST_F(CPage, GroupsGoThroughASenderAndAListWhole) {
    start();
    KLHSRV snd = sender("CDOC.Q");
    KLHDST dst = distList("CDOC.BOTH");
    KLHMSG out = message("OUT"), in = message("IN");
    Codes c;
    cdocGroupSend(snd, dst, pol, out, &c.cc, &c.rr);
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ("part 1/3 part 2/1 part 3/5", drain(receiver("CDOC.Q1")));
    KLHSRV rcv = receiver("CDOC.Q");
    for (int group = 0; group < 2; group++) {
        KLLONG got = -1;
        cdocGroupReceive(rcv, pol, in, &got, &c.cc, &c.rr);
        EXPECT_EQ(C(0, 0), c) << group;
        EXPECT_EQ(5, got) << group;
        EXPECT_EQ(3 - 3 * group, depth("Q.API.2")) << group;
    }
}

// The first two members of a group committed, its last backed out: the page's closing member
// keeps the next group apart; without it the next group joins the old one.
TEST_F(CPage, ClosingMemberAfterABackOutKeepsTheNextGroupApart) {
    start();
    KLHSRV snd = sender("CDOC.Q");
    KLHPOL syncPol = policy("CDOC.SYNC");
    KLHMSG out = message("OUT");
    Codes c;
    ASSERT_EQ(1, klxPolSetIntProp(syncPol, KLPOL_INT_SYNCPOINT, 1, &c.cc, &c.rr)) << c;
    for (bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closing member sent" : "only backed out");
        send(snd, syncPol, out, "g1-1", 3);
        send(snd, syncPol, out, "g1-2", 1);
        ASSERT_EQ(1, klSesCommit(ses, syncPol, &c.cc, &c.rr)) << c;
        send(snd, syncPol, out, "g1-3", 5);
        if (closed) {
            cdocGroupClose(ses, snd, syncPol, out, &c.cc, &c.rr);
            EXPECT_EQ(C(0, 0), c);
        } else {
            ASSERT_EQ(1, klSesRollback(ses, syncPol, &c.cc, &c.rr)) << c;
        }
        send(snd, syncPol, out, "g2-1", 3);
        send(snd, syncPol, out, "g2-2", 5);
        ASSERT_EQ(1, klSesCommit(ses, syncPol, &c.cc, &c.rr)) << c;
        EXPECT_EQ(closed ? "g1-1/3 g1-2/1 g1-3/5 g2-1/3 g2-2/5" : "g1-1/3 g1-2/1 g2-1/1 g2-2/5",
                  drain(receiver("CDOC.Q")));
    }
}

// Each way of ending a receiving thread: the thread's own session receives what is sent to
// its queue and ends when it is asked to (the loop once cdocStopLoop is called, the wait
// without limit at the message "stop").
TEST_F(CPage, ReceivingThreadEndsWhenAsked) {
    start();
    KLHSRV snd = sender("CDOC.Q");
    for (bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "finite waits in a loop" : "a wait without limit");
        cdocStopLoop(0);
        long handled = -1;
        Codes c;
        std::thread receiving([&] {
            KLHSES own = newSession("CDOC.RECEIVER", "api/cdoc.xml");
            KLLONG cc, rr;
            klSesOpen(own, 0, &cc, &rr);
            KLHPOL p = klSesCreatePolicy(own, (char*)"CDOC.WAITS", &cc, &rr);
            KLHSRV rcv = klSesCreateReceiver(own, (char*)"CDOC.Q", &cc, &rr);
            handled =
                loop ? cdocWaitLoop(rcv, p, &c.cc, &c.rr) : cdocWaitStop(rcv, p, &c.cc, &c.rr);
            klSesDelete(&own, &cc, &rr);
        });
        send(snd, pol, 0, "one");
        send(snd, pol, 0, "two");
        if (loop) {
            // asked to stop once both are taken (a guard against a hang, far from the usual)
            for (int i = 0; i < 3000 && depth("Q.API.2") != 0; i++) usleep(10000);
            cdocStopLoop(1);
        } else {
            send(snd, pol, 0, "stop");
        }
        receiving.join();
        EXPECT_EQ(2, handled);
        EXPECT_EQ(0, depth("Q.API.2"));
        EXPECT_TRUE(c == C(0, 0) || c == C(2, 35)) << c;
    }
}

} // namespace
