// Publish/subscribe through the stand-in's broker. Topics are elements of the command message,
// which no export adds: the message layer's own call puts them there.
#include <string>

#include "api2_fixture.h"
#include "klmsg.h"
#include "klsrv.h"

using namespace apitest;

namespace {

class ApiPubSub : public Api2Test {
  protected:
    KLHSRV pub2 = 0, sub = 0, subq = 0;
    KLHMSG cmd = 0;
    void SetUp() override {
        Api2Test::SetUp();
        ASSERT_EQ(0, hvqmCtlBrokerQueue(kQmgr, "Q.API.BROKER", 1));
        pub2 = publisher("PUB.RFH2");
        sub = subscriber("SUB.RFH2");
        subq = receiver("SP.SUBQ");
        cmd = message("CMD");
    }
    void element(KLHMSG m, const char* name, const char* value) {
        KLERRCODE st;
        ASSERT_EQ(1, klTzMsgAddElement(m, -1, name, KLELEM_KIND_CCSID, -1, value, KLELEM_KIND_CCSID,
                                       0, nullptr, KLELEM_KIND_CCSID, &st));
    }
    KLLONG elements(KLHMSG m) {
        KLLONG n = -77;
        klMsgGetElementCount(m, &n, nullptr, nullptr);
        return n;
    }
    int subscriptions() {
        int32_t n = -1;
        HVQMSUB s;
        hvqmCtlSubscriptions(kQmgr, &s, 1, &n);
        return n;
    }
    // A publication on the topic with the data.
    int publish(KLHSRV p, const char* topic, const std::string& data, KLHSRV resp = 0,
                KLHPOL pol = 0) {
        KLHMSG m = message("PUBMSG");
        klMsgReset(m, 0, nullptr, nullptr);
        element(m, "HVPSTopic", topic);
        klMsgWriteBytes(m, (KLLONG)data.size(), (unsigned char*)data.data(), nullptr, nullptr);
        return klPubPublish(p, pol, resp, m, &c.cc, &c.rr);
    }
    static bool isOpen(KLHSRV s) {
        KLERRCODE st;
        int id = KLSRV_INT_HVHOBJ, v = -1;
        klTzSrvGetIntProps(s, 1, &id, &v, &st);
        return v != -1;
    }
    KLHSRV subReceiver(KLHSRV s) {
        KLERRCODE st;
        KLHSRV r = 0;
        klTzSrvGetSubReceiverHandle(s, &r, &st);
        return r;
    }
};

TEST_F(ApiPubSub, SubscribePublishReceiveUnsubscribe) {
    element(cmd, "HVPSTopic", "api/news");
    ASSERT_EQ(1, klSubSubscribe(sub, 0, 0, cmd, &c.cc, &c.rr)) << c;
    EXPECT_EQ(1, elements(cmd));
    EXPECT_EQ(1, subscriptions());
    ASSERT_EQ(1, publish(pub2, "api/news", "first")) << c;
    ASSERT_EQ(1, publish(pub2, "api/other", "elsewhere")) << c;
    KLHMSG in = message("IN");
    EXPECT_EQ(1, klRcvReceive(subq, wait, 0, 0, nullptr, nullptr, in, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ("first", msgData(in));
    EXPECT_EQ("", receive(subq));
    EXPECT_EQ(C(2, 35), c);
    ASSERT_EQ(1, klSubUnsubscribe(sub, 0, 0, cmd, &c.cc, &c.rr)) << c;
    EXPECT_EQ(0, subscriptions());
    ASSERT_EQ(1, publish(pub2, "api/news", "second")) << c;
    EXPECT_EQ("", receive(subq));
    EXPECT_EQ(C(2, 35), c);
}

TEST_F(ApiPubSub, CommandRefusals) {
    element(cmd, "HVPSCommand", "RegSub");
    element(cmd, "HVPSTopic", "api/news");
    EXPECT_EQ(0, klSubSubscribe(sub, 0, 0, cmd, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 66), c);
    EXPECT_EQ(2, elements(cmd));
    EXPECT_EQ(0, subscriptions());
    // An RFH publisher needs a response receiver unless registration is suppressed; RFH2 not.
    KLHSRV pub1 = publisher("PUB.RFH");
    EXPECT_EQ(0, publish(pub1, "api/news", "x"));
    EXPECT_EQ(C(2, 120), c);
    EXPECT_EQ(1, publish(pub1, "api/news", "x", subq)) << c;
    EXPECT_EQ(1, publish(pub2, "api/news", "x")) << c;
    // No implicit open: nothing put.
    klPubClose(pub2, 0, nullptr, nullptr);
    int32_t mark = journalEnd();
    EXPECT_EQ(0, publish(pub2, "api/news", "x", 0, policy("POL.NOIMPL")));
    EXPECT_EQ(C(2, 60), c);
    EXPECT_EQ(0, journalled("HVPUT", mark));
    for (int32_t h : {-3, KLH_DEFAULT_SUBSCRIBER, 0}) {
        EXPECT_EQ(0, publish(h, "api/news", "x"));
        EXPECT_EQ(C(2, 12), c);
        EXPECT_EQ(0, klSubOpen(h, 0, &c.cc, &c.rr));
        EXPECT_EQ(C(2, 12), c);
    }
    EXPECT_EQ(0, publish(-5, "api/news", "x"));
    EXPECT_EQ(C(2, 422), c);
}

// klSubOpen and klSubClose over the four states of a subscriber and its receiver.
TEST_F(ApiPubSub, OpenCloseStates) {
    KLHSRV rcv = subReceiver(sub);
    ASSERT_NE(0, rcv);
    struct Row {
        bool subOpen, rcvOpen;
        Codes open;
        bool subAfterOpen, rcvAfterOpen;
        Codes close;
        bool subAfterClose, rcvAfterClose;
    } rows[] = {
        {false, false, C(0, 0), true, true, C(2, 56), false, false},
        {false, true, C(2, 33), false, true, C(2, 56), false, true},
        {true, false, C(2, 33), true, false, C(2, 1), false, false},
        {true, true, C(2, 33), true, true, C(0, 0), false, false},
    };
    auto setState = [&](bool s, bool r) {
        klRcvClose(sub, 0, nullptr, nullptr);
        klRcvClose(rcv, 0, nullptr, nullptr);
        if (s) {
            EXPECT_EQ(1, klRcvOpen(sub, 0, nullptr, nullptr));
        }
        if (r) {
            EXPECT_EQ(1, klRcvOpen(rcv, 0, nullptr, nullptr));
        }
        ASSERT_EQ(s, isOpen(sub));
        ASSERT_EQ(r, isOpen(rcv));
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.subOpen) + std::to_string(r.rcvOpen));
        setState(r.subOpen, r.rcvOpen);
        EXPECT_EQ(r.open.cc == 0, klSubOpen(sub, 0, &c.cc, &c.rr));
        EXPECT_EQ(r.open, c);
        EXPECT_EQ(r.subAfterOpen, isOpen(sub));
        EXPECT_EQ(r.rcvAfterOpen, isOpen(rcv));
        setState(r.subOpen, r.rcvOpen);
        EXPECT_EQ(r.close.cc == 0, klSubClose(sub, 0, &c.cc, &c.rr));
        EXPECT_EQ(r.close, c);
        EXPECT_EQ(r.subAfterClose, isOpen(sub));
        EXPECT_EQ(r.rcvAfterClose, isOpen(rcv));
    }
    // A publisher has no receiver: opened, refused on receiver 0, closed again.
    EXPECT_EQ(0, klSubOpen(pub2, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 12), c);
    EXPECT_FALSE(isOpen(pub2));
    klPubOpen(pub2, 0, nullptr, nullptr);
    EXPECT_EQ(0, klSubClose(pub2, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 1), c);
    EXPECT_FALSE(isOpen(pub2));
    // The session's close form: policy 0, no out-parameters.
    setState(true, true);
    EXPECT_EQ(1, klSubClose(sub, 0, nullptr, nullptr));
    EXPECT_FALSE(isOpen(rcv));
}

} // namespace
