// The examples of docs/c.md at work as the page has them. The length query of "A message of
// unknown length" (compiled from the page by cdoc_example.c) measures the next message, and
// its second receive takes that very message although a message sent at a higher priority
// has come before it since: a handler at the start of every receive sends it, on the second.
#include "api_fixture.h"

extern "C" void cdocLengthQuery(KLHSES ses, KLHSRV rcv, KLHPOL pol, KLHMSG rep, KLLONG* pNeed,
                                KLLONG* pCc, KLLONG* pRr);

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

class CPage : public ApiTest {};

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

} // namespace
