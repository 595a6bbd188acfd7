// Publish and subscribe through the one-call functions and the stand-in's broker: what the
// publication carries, what the named messages keep, the read-out of a received publication.
#include <string>

#include "one_fixture.h"

using namespace apitest;

namespace {

class OnePubSub : public OneTest {
  protected:
    KLHSES publisherSession = 0;
    void SetUp() override {
        OneTest::SetUp();
        publisherSession = opened("PUBLISHER");
    }
    void TearDown() override {
        klSesDelete(&publisherSession, nullptr, nullptr);
        OneTest::TearDown();
    }

    int subscribe(const char* sub, const char* topic, const char* filter = nullptr,
                  const char* msg = nullptr) {
        return klSubscribe(ses, (char*)sub, nullptr, nullptr, topic ? -1 : 0, (char*)topic,
                           filter ? -1 : 0, (char*)filter, (char*)msg, &c.cc, &c.rr);
    }
    int publish(const char* topic, const std::string& data, const char* msg = nullptr) {
        return klPublish(publisherSession, (char*)"PUB.ONE", nullptr, nullptr, topic ? -1 : 0,
                         (char*)topic, (KLLONG)data.size(), (unsigned char*)data.data(), (char*)msg,
                         &c.cc, &c.rr);
    }

    // One publication received through a subscriber.
    struct Received {
        int rc = -1;
        KLLONG count = -5, topicLength = -5, dataLength = -5;
        std::string topic, data;
    };
    Received receive(const char* sub, KLLONG topicBuff = 64, KLLONG dataBuff = 64,
                     const char* pol = "POL.WAIT", const char* msg = "PUB.IN", KLHSES s = 0) {
        Received r;
        char topic[64] = {0};
        unsigned char data[64] = {0};
        r.rc = klReceivePublication(s ? s : ses, (char*)sub, (char*)pol, nullptr, topicBuff,
                                    dataBuff, &r.count, &r.topicLength, topic, &r.dataLength, data,
                                    (char*)msg, &c.cc, &c.rr);
        r.topic.assign(topic, r.topicLength > 0 ? r.topicLength : 0);
        r.data.assign((char*)data, r.dataLength > 0 ? r.dataLength : 0);
        return r;
    }
    KLLONG topics(KLHMSG m) {
        KLLONG n = -1;
        klMsgGetTopicCount(m, &n, nullptr, nullptr);
        return n;
    }
    KLLONG filters(KLHMSG m) {
        KLLONG n = -1;
        klMsgGetFilterCount(m, &n, nullptr, nullptr);
        return n;
    }
    KLLONG dataLength(KLHMSG m) {
        KLLONG n = -1;
        klMsgGetDataLength(m, &n, nullptr, nullptr);
        return n;
    }
};

// Subscribe, publish three topics from another session, receive: the publication once, with
// all its topics; the messages keep their own topics and filters and no data.
TEST_F(OnePubSub, PublicationsCarryAllTheirTopics) {
    KLHMSG subMsg = message("SUB.MSG");
    ASSERT_EQ(1, klMsgAddFilter(subMsg, -1, (char*)"own filter", nullptr, nullptr));
    ASSERT_EQ(1, subscribe("SUB.ONE", "t/a", "f", "SUB.MSG")) << c;
    ASSERT_EQ(1, subscribe("SUB.ONE", "t/c")) << c;
    EXPECT_EQ(0, topics(subMsg));
    EXPECT_EQ(1, filters(subMsg));
    KLHMSG pubMsg = klSesCreateMessage(publisherSession, (char*)"PUB.MSG", nullptr, nullptr);
    klMsgAddTopic(pubMsg, -1, (char*)"t/a", nullptr, nullptr);
    klMsgAddTopic(pubMsg, -1, (char*)"t/b", nullptr, nullptr);
    ASSERT_EQ(1, publish("t/c", "payload", "PUB.MSG")) << c;
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(2, topics(pubMsg));
    EXPECT_EQ(0, dataLength(pubMsg));
    Received r = receive("SUB.ONE");
    ASSERT_EQ(1, r.rc) << c;
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(3, r.count);
    EXPECT_EQ("t/a", r.topic);
    EXPECT_EQ("payload", r.data);
    // Subscribed to two of its topics, still only one copy.
    EXPECT_EQ(0, receive("SUB.ONE", 64, 64, "POL.NOWAIT").rc);
    // The message's own topics alone when the call gives none; its data when none is given.
    klMsgWriteBytes(pubMsg, 4, (unsigned char*)"mine", nullptr, nullptr);
    ASSERT_EQ(1, klPublish(publisherSession, (char*)"PUB.ONE", nullptr, nullptr, 0, nullptr, 0,
                           nullptr, (char*)"PUB.MSG", &c.cc, &c.rr))
        << c;
    EXPECT_EQ(4, dataLength(pubMsg));
    r = receive("SUB.ONE");
    EXPECT_EQ(2, r.count);
    EXPECT_EQ("mine", r.data);
    // Unsubscribed: nothing more arrives.
    ASSERT_EQ(1, klUnsubscribe(ses, (char*)"SUB.ONE", nullptr, nullptr, -1, (char*)"t/a", 0,
                               nullptr, nullptr, &c.cc, &c.rr))
        << c;
    ASSERT_EQ(1, klUnsubscribe(ses, (char*)"SUB.ONE", nullptr, nullptr, -1, (char*)"t/c", 0,
                               nullptr, nullptr, &c.cc, &c.rr))
        << c;
    ASSERT_EQ(1, publish("t/c", "late")) << c;
    r = receive("SUB.ONE", 64, 64, "POL.NOWAIT");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(2, c.cc);
}

// The register command as the broker would read it: both filters and the subscriber's queue.
TEST_F(OnePubSub, RegisterCommandHoldsFiltersAndQueue) {
    KLHMSG subMsg = message("SUB.MSG");
    ASSERT_EQ(1, klMsgAddFilter(subMsg, -1, (char*)"f1", nullptr, nullptr));
    ASSERT_EQ(1, subscribe("SUB.RAW", "t/raw", "f2", "SUB.MSG")) << c;
    EXPECT_EQ(1, filters(subMsg));
    EXPECT_EQ(1, depth("Q.ONE.CMD"));
    KLHMSG in = message("CMD.IN");
    ASSERT_EQ(1, klRcvReceive(receiver("SP.CMD"), policy("POL.WAIT"), 0, 0, nullptr, nullptr, in, 0,
                              &c.cc, &c.rr))
        << c;
    EXPECT_EQ(2, filters(in));
    EXPECT_EQ(1, topics(in));
    char value[64] = {0};
    char name[16] = {0};
    KLELEM e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.strucId, KLELEM_STRUC_ID, 8);
    e.version = KLELEM_VERSION_1;
    e.nameBuffLen = sizeof name;
    e.pName = name;
    e.valueBuffLen = sizeof value;
    e.pValue = value;
    ASSERT_EQ(1, klMsgGetNamedElement(in, 0, -1, (char*)"HVPSQName", &e, &c.cc, &c.rr)) << c;
    EXPECT_EQ("Q.ONE.SUB3", std::string(value, e.valueLength));
}

// The read-out: a short topic buffer (1/67, the publication kept), a short data buffer
// (1/71, TRUE, cut), nothing waiting (FALSE, lengths 0, created objects gone).
TEST_F(OnePubSub, ReadingOutPublications) {
    ASSERT_EQ(1, subscribe("SUB.ONE", "t/long/topic")) << c;
    for (int i = 0; i < 3; i++) ASSERT_EQ(1, publish("t/long/topic", "0123456789")) << c;
    // The receive message this call created keeps the publication; the session's last error
    // keeps the failure its lookup recorded.
    Received r = receive("SUB.ONE", 4, 64, "POL.WAIT", "NEW.IN");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(C(1, 67), c);
    EXPECT_EQ(C(2, 19), sessionLastError());
    KLLONG in = lookup(MSG, "NEW.IN");
    ASSERT_NE(0, in);
    EXPECT_EQ(1, topics(in));
    EXPECT_EQ(10, dataLength(in));
    // Over a cleared last error the warning is stored.
    klSesClearErrorCodes(ses, nullptr, nullptr);
    r = receive("SUB.ONE", 4, 64, "POL.WAIT", "NEW.IN");
    EXPECT_EQ(C(1, 67), c);
    EXPECT_EQ(C(1, 67), sessionLastError());
    r = receive("SUB.ONE", 64, 4);
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ(C(1, 71), c);
    EXPECT_EQ("0123", r.data);
    EXPECT_EQ("t/long/topic", r.topic);
    // Nothing waiting, under names the session does not hold.
    r = receive("SUB.TWO", 64, 64, "POL.NOWAIT", "NOTHING.IN");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(0, r.count);
    EXPECT_EQ(0, r.topicLength);
    EXPECT_EQ(0, r.dataLength);
    EXPECT_EQ(18, missing(SUB, "SUB.TWO"));
    EXPECT_EQ(20, missing(POL, "POL.NOWAIT"));
    EXPECT_EQ(19, missing(MSG, "NOTHING.IN"));
    // A bad session leaves the caller's lengths alone.
    r = receive("SUB.ONE", 64, 64, "POL.NOWAIT", "PUB.IN", KL_HANDLE(KL_HTYPE_SESSION, 0x7FFF));
    EXPECT_EQ(C(2, 14), c);
    EXPECT_EQ(-5, r.count);
    EXPECT_EQ(-5, r.dataLength);
}

// A message call failing before the command: nothing sent, the topic already added removed.
TEST_F(OnePubSub, FailedPreparationsLeaveTheMessageAsItWas) {
    KLHMSG subMsg = message("SUB.MSG");
    clearJournal();
    EXPECT_EQ(0, klSubscribe(ses, (char*)"SUB.ONE", nullptr, nullptr, -1, (char*)"t/a", -2,
                             (char*)"f", (char*)"SUB.MSG", &c.cc, &c.rr));
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(0, topics(subMsg));
    EXPECT_EQ(0, filters(subMsg));
    EXPECT_EQ(0, calls("HVPUT"));
    EXPECT_EQ(0, klPublish(ses, (char*)"PUB.NEW", nullptr, nullptr, -2, (char*)"t", 4,
                           (unsigned char*)"data", (char*)"SUB.MSG", &c.cc, &c.rr));
    EXPECT_EQ(C(2, 46), c);
    EXPECT_EQ(0, dataLength(subMsg));
    EXPECT_EQ(18, missing(PUB, "PUB.NEW"));
    // A response receiver that cannot be resolved: nothing published.
    EXPECT_EQ(0, klPublish(ses, (char*)"PUB.ONE", nullptr, (char*)"BAD NAME", -1, (char*)"t", 4,
                           (unsigned char*)"data", nullptr, &c.cc, &c.rr));
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(0, calls("HVPUT"));
}

} // namespace
