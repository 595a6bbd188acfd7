// Publish/subscribe through the stand-in's broker. Topics are elements of the command message,
// which no export adds: the message layer's own call puts them there.
#include <functional>
#include <string>

#include "api2_fixture.h"
#include "kldst.h"
#include "klmsg.h"
#include "klsrv.h"

using namespace apitest;

namespace {

// The fixture names the broker's queue and then takes one publisher, one subscriber, a plain
// receiver and a command message for the tests to share. The codes of nearly every call land in
// the inherited c, so a check of c must come before the next call that writes it.
class ApiPubSub : public Api2Test {
  protected:
    // subq is a separate receiver service that gets what is published to the subscriber, so a test
    // can look at deliveries without using sub's own receiver or changing its open state.
    KLHSRV pub2 = 0, sub = 0, subq = 0;
    KLHMSG cmd = 0;
    void SetUp() override {
        Api2Test::SetUp();
        // A fatal failure here ends SetUp and googletest skips the test body, so no test runs with
        // the handles still 0.
        ASSERT_EQ(0, hvqmCtlBrokerQueue(kQmgr, "Q.API.BROKER", 1));
        pub2 = publisher("PUB.RFH2");
        sub = subscriber("SUB.RFH2");
        subq = receiver("SP.SUBQ");
        cmd = message("CMD");
    }
    // The ASSERT returns from this helper only: the calling test goes on with a message that lacks
    // the element. Both strings go with -1 in place of a length.
    void element(KLHMSG m, const char* name, const char* value) {
        KLERRCODE st;
        ASSERT_EQ(1, klTzMsgAddElement(m, -1, name, KLELEM_KIND_CCSID, -1, value, KLELEM_KIND_CCSID,
                                       0, nullptr, KLELEM_KIND_CCSID, &st));
    }
    KLLONG elements(KLHMSG m) {
        // The odd start value keeps a call that wrote no count from passing as an empty message.
        KLLONG n = -77;
        klMsgGetElementCount(m, &n, nullptr, nullptr);
        return n;
    }
    int subscriptions() {
        int32_t n = -1;
        // There is room for one entry only, since the tests use the count in n and not the
        // entries; -1 would mean that no count was written.
        HVQMSUB s;
        hvqmCtlSubscriptions(kQmgr, &s, 1, &n);
        return n;
    }
    // A publication on the topic with the data.
    int publish(KLHSRV p, const char* topic, const std::string& data, KLHSRV resp = 0,
                KLHPOL pol = 0) {
        KLHMSG m = message("PUBMSG");
        // Tests publish more than once under the same message name, so whatever an earlier
        // publication may have left goes first; otherwise its topic and data could mix with the
        // new ones. The reset has to come before both the element and the data.
        klMsgReset(m, 0, nullptr, nullptr);
        element(m, "HVPSTopic", topic);
        klMsgWriteBytes(m, (KLLONG)data.size(), (unsigned char*)data.data(), nullptr, nullptr);
        return klPubPublish(p, pol, resp, m, &c.cc, &c.rr);
    }
    static bool isOpen(KLHSRV s) {
        KLERRCODE st;
        // Openness is read from the queue handle property, where -1 stands for no open queue. v
        // starts at -1 too, so a call that writes nothing also reads as closed.
        int id = KLSRV_INT_HVHOBJ, v = -1;
        klTzSrvGetIntProps(s, 1, &id, &v, &st);
        return v != -1;
    }
    // The subscriber's receiver is a service with an open state of its own, which is why the tests
    // check the two handles separately. The result is 0 when the call gives none.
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
    // The count is still 1 after the subscribe, so the caller's message keeps just its topic and
    // the same cmd can serve for the unsubscribe below.
    EXPECT_EQ(1, elements(cmd));
    EXPECT_EQ(1, subscriptions());
    ASSERT_EQ(1, publish(pub2, "api/news", "first")) << c;
    // This one must not arrive: the first receive below takes "first", and the second finds the
    // queue empty instead of "elsewhere".
    ASSERT_EQ(1, publish(pub2, "api/other", "elsewhere")) << c;
    KLHMSG in = message("IN");
    EXPECT_EQ(1, klRcvReceive(subq, wait, 0, 0, nullptr, nullptr, in, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ("first", msgData(in));
    EXPECT_EQ("", receive(subq));
    EXPECT_EQ(C(2, 35), c);
    ASSERT_EQ(1, klSubUnsubscribe(sub, 0, 0, cmd, &c.cc, &c.rr)) << c;
    EXPECT_EQ(0, subscriptions());
    // Publishing succeeds with no subscription left; only the empty receive after it shows that
    // the unsubscribe took effect.
    ASSERT_EQ(1, publish(pub2, "api/news", "second")) << c;
    EXPECT_EQ("", receive(subq));
    EXPECT_EQ(C(2, 35), c);
}

TEST_F(ApiPubSub, CommandRefusals) {
    // A command element supplied by the caller makes the subscribe fail, with both elements still
    // in the message and no subscription made.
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
    // The mark is taken after the close, so the count of puts covers the refused publish alone.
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
    // Negative handles do not all get the same answer: -5 is refused with 422, where -3 above
    // gives 12.
    EXPECT_EQ(0, publish(-5, "api/news", "x"));
    EXPECT_EQ(C(2, 422), c);
}

// klSubOpen and klSubClose over the four states of a subscriber and its receiver.
TEST_F(ApiPubSub, OpenCloseStates) {
    KLHSRV rcv = subReceiver(sub);
    ASSERT_NE(0, rcv);
    // Each row gives a start state, then the answer and resulting states of an open and of a
    // close, both made from that start state. In the third row the subscriber alone is open: the
    // open is refused with 33 and changes nothing, while the close answers 2/1 and still leaves
    // both closed.
    struct Row {
        bool subOpen, rcvOpen;
        Codes open;
        bool subAfterOpen, rcvAfterOpen;
        Codes close;
        bool subAfterClose, rcvAfterClose;
    } rows[] = {
        {false, false, C(0, 0), true, true, C(2, 56), false, false},
        {false, true, C(2, 33), false, true, C(0, 0), false, false},
        {true, false, C(2, 33), true, false, C(2, 1), false, false},
        {true, true, C(2, 33), true, true, C(0, 0), false, false},
    };
    // Both services are closed first, with the results ignored since either may be closed already.
    // klRcvOpen then opens just the one it is given, which is how the mixed states come about;
    // klSubOpen would open the pair.
    auto setState = [&](bool s, bool r) {
        klRcvClose(sub, 0, nullptr, nullptr);
        klRcvClose(rcv, 0, nullptr, nullptr);
        if (s) {
            EXPECT_EQ(1, klRcvOpen(sub, 0, nullptr, nullptr));
        }
        if (r) {
            EXPECT_EQ(1, klRcvOpen(rcv, 0, nullptr, nullptr));
        }
        // Confirms the start state, so that a wrong result later is not blamed on the call under
        // test.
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
        // The open may have changed the state: in the first row it leaves both open, and without
        // this the close would answer 0/0 instead of 2/56.
        setState(r.subOpen, r.rcvOpen);
        EXPECT_EQ(r.close.cc == 0, klSubClose(sub, 0, &c.cc, &c.rr));
        EXPECT_EQ(r.close, c);
        EXPECT_EQ(r.subAfterClose, isOpen(sub));
        EXPECT_EQ(r.rcvAfterClose, isOpen(rcv));
    }
    // The session's close form: policy 0, no out-parameters.
    setState(true, true);
    EXPECT_EQ(1, klSubClose(sub, 0, nullptr, nullptr));
    EXPECT_FALSE(isOpen(rcv));
}

// The calls that take a publisher or a subscriber, given every other kind of handle, closed
// and open: reason 12, and nothing opened, closed or put.
TEST_F(ApiPubSub, OtherKindsOfHandleChangeNothing) {
    KLHMSG m = message("KINDS");
    using Call = std::function<int(int32_t)>;
    // forPublisher tells which kind of handle the call accepts, and the loop below leaves that
    // pairing out.
    struct Named {
        const char* name;
        bool forPublisher;
        Call call;
    };
    const Named calls[] = {
        {"klPubPublish", true, [&](int32_t h) { return klPubPublish(h, 0, 0, m, &c.cc, &c.rr); }},
        {"klSubSubscribe", false,
         [&](int32_t h) { return klSubSubscribe(h, 0, 0, m, &c.cc, &c.rr); }},
        {"klSubUnsubscribe", false,
         [&](int32_t h) { return klSubUnsubscribe(h, 0, 0, m, &c.cc, &c.rr); }},
        {"klSubOpen", false, [&](int32_t h) { return klSubOpen(h, 0, &c.cc, &c.rr); }},
        {"klSubClose", false, [&](int32_t h) { return klSubClose(h, 0, &c.cc, &c.rr); }},
        {"klSubReceive", false, [&](int32_t h) { return klSubReceive(h, 0, 0, 0, &c.cc, &c.rr); }},
        {"klSubSetQueueName", false,
         [&](int32_t h) { return klSubSetQueueName(h, -1, "Q.OTHER", &c.cc, &c.rr); }},
    };
    struct Kind {
        const char* name;
        int32_t h;
        bool isPublisher, isSubscriber;
    };
    // The order matters to the last check of the test, which takes the receiver as kinds[3].
    const Kind kinds[] = {
        {"publisher", pub2, true, false},
        {"subscriber", sub, false, true},
        {"sender", sender("SP.Q1"), false, false},
        {"receiver", receiver("SP.Q3"), false, false},
        {"list", distList("DL.THREE"), false, false},
        {"message", m, false, false},
    };
    // Open (1) or closed (0): a subscriber and its receiver, a list, any other service.
    auto openState = [&](const Kind& k) {
        // The state is a string so that one comparison covers a subscriber and its receiver: "10"
        // is an open subscriber with a closed receiver. A message has no open state and gives a
        // constant.
        std::string name = k.name;
        if (name == "message") return std::string("-");
        if (name == "list") {
            KLERRCODE st;
            // A list is asked through its own property call, not through the queue handle that
            // isOpen reads.
            int id = KLDST_INT_IS_OPEN, v = -1;
            klTzDstGetIntProps(k.h, 1, &id, &v, &st);
            return std::to_string(v);
        }
        std::string state = std::to_string(isOpen(k.h));
        return k.isSubscriber ? state + std::to_string(isOpen(subReceiver(k.h))) : state;
    };
    for (bool open : {false, true}) {
        for (const Kind& k : kinds) {
            std::string name = k.name;
            if (name == "list") {
                if (open) {
                    EXPECT_EQ(1, klDstOpen(k.h, 0, &c.cc, &c.rr)) << c;
                } else {
                    klDstClose(k.h, 0, nullptr, nullptr);
                }
            } else if (name != "message") {
                // klSubClose closes a subscriber together with its receiver and is refused for the
                // other services, which klRcvClose then closes. Neither result matters here.
                klSubClose(k.h, 0, nullptr, nullptr);
                klRcvClose(k.h, 0, nullptr, nullptr);
                if (open) {
                    // A subscriber needs klSubOpen, because klRcvOpen would leave its receiver
                    // closed.
                    EXPECT_EQ(1, k.isSubscriber ? klSubOpen(k.h, 0, &c.cc, &c.rr)
                                                : klRcvOpen(k.h, 0, &c.cc, &c.rr))
                        << name << c;
                }
            }
            for (const Named& call : calls) {
                // The publisher thus goes to the six subscriber calls, the subscriber to
                // klPubPublish alone, and the sender to all seven.
                if (call.forPublisher ? k.isPublisher : k.isSubscriber) continue;
                SCOPED_TRACE(std::string(call.name) + " given an " + (open ? "open " : "closed ") +
                             name);
                // State and journal mark are taken after the setup above, whose own opens and
                // closes would otherwise count against the call.
                std::string before = openState(k);
                int32_t mark = journalEnd();
                EXPECT_EQ(0, call.call(k.h));
                EXPECT_EQ(C(2, 12), c);
                EXPECT_EQ(before, openState(k));
                for (const char* qcall : {"HVOPEN", "HVCLOSE", "HVPUT", "HVGET"})
                    EXPECT_EQ(0, journalled(qcall, mark)) << qcall;
            }
        }
    }
    char name[64] = {0};
    KLLONG len = 0;
    // klSubSetQueueName was tried on this receiver with "Q.OTHER", so its name must still be the
    // original one.
    ASSERT_EQ(1, klRcvGetQueueName(kinds[3].h, sizeof name, &len, name, &c.cc, &c.rr));
    EXPECT_STREQ("Q.API.3", name) << "no queue name set through another service";
}

// A subscriber whose first call is a receive (which opens its receiver and leaves it open):
// it can subscribe, with what comes between the receive and the subscription, and a close of
// it or of the session closes the receiver too.
TEST_F(ApiPubSub, SubscriberFirstUsedByAReceive) {
    KLHPOL nowait = policy("POL.NOWAIT");
    KLHSRV rcv = subReceiver(sub);
    KLHMSG in = message("IN");
    enum Between { NOTHING, SUB_CLOSE, SESSION_CLOSE };
    // Each pass ends with no subscription and both services closed, so the receive that starts the
    // next pass is again a first use.
    for (Between between : {NOTHING, SUB_CLOSE, SESSION_CLOSE}) {
        SCOPED_TRACE(between);
        EXPECT_EQ(0, klSubReceive(sub, nowait, 0, 0, &c.cc, &c.rr));
        EXPECT_EQ(C(2, 35), c);
        ASSERT_TRUE(isOpen(rcv));
        ASSERT_FALSE(isOpen(sub));
        // With only the receiver open, klSubOpen would be refused with 33, as OpenCloseStates
        // shows; the close clears that state, so the open after it succeeds.
        if (between == SUB_CLOSE) {
            EXPECT_EQ(1, klSubClose(sub, 0, &c.cc, &c.rr));
            EXPECT_EQ(C(0, 0), c);
            EXPECT_FALSE(isOpen(rcv));
            EXPECT_EQ(1, klSubOpen(sub, 0, &c.cc, &c.rr));
            EXPECT_EQ(C(0, 0), c);
        }
        if (between == SESSION_CLOSE) {
            EXPECT_EQ(1, klSesClose(ses, 0, &c.cc, &c.rr));
            EXPECT_EQ(C(0, 0), c);
            EXPECT_FALSE(isOpen(rcv));
            // The session has to be open again before the subscribe and publish below can work.
            EXPECT_EQ(1, klSesOpen(ses, 0, &c.cc, &c.rr));
        }
        // cmd is reused in every pass; without the reset a second topic element would join the
        // first.
        klMsgReset(cmd, 0, nullptr, nullptr);
        element(cmd, "HVPSTopic", "api/first");
        // In the NOTHING pass the receiver is open and the subscriber closed at this point, a
        // state in which an explicit klSubOpen fails, yet the subscribe must succeed.
        EXPECT_EQ(1, klSubSubscribe(sub, 0, 0, cmd, &c.cc, &c.rr));
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ(1, subscriptions());
        ASSERT_EQ(1, publish(pub2, "api/first", "hello")) << c;
        EXPECT_EQ(1, klSubReceive(sub, wait, 0, in, &c.cc, &c.rr));
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ("hello", msgData(in));
        EXPECT_EQ(1, klSubUnsubscribe(sub, 0, 0, cmd, &c.cc, &c.rr)) << c;
        EXPECT_EQ(0, subscriptions());
        EXPECT_EQ(1, klSubClose(sub, 0, &c.cc, &c.rr));
        EXPECT_EQ(C(0, 0), c);
        EXPECT_FALSE(isOpen(sub));
        EXPECT_FALSE(isOpen(rcv));
    }
}

// A subscriber whose receiver's queue was deleted can still unsubscribe: the command names
// the queue, it does not open it.
TEST_F(ApiPubSub, SubscriberWhoseQueueIsGoneCanUnsubscribe) {
    element(cmd, "HVPSTopic", "api/gone");
    ASSERT_EQ(1, klSubSubscribe(sub, 0, 0, cmd, &c.cc, &c.rr)) << c;
    EXPECT_EQ(1, subscriptions());
    ASSERT_EQ(0, hvqmCtlDeleteQueue(kQmgr, "Q.API.SUBQ"));
    // The publisher is told of success although the subscriber's queue no longer exists.
    EXPECT_EQ(1, publish(pub2, "api/gone", "lost")) << c;
    EXPECT_EQ(1, klSubUnsubscribe(sub, 0, 0, cmd, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(0, subscriptions());
}

} // namespace
