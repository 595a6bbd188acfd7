// Publish and subscribe through the class library, the stand-in's broker and libklt.so.
#include <functional>
#include <string>

#include "cls_fixture.h"

using namespace clstest;

namespace {

// Publishes through one object, receives through another of the same session, and asks the broker
// directly, through hvqmCtlSubscriptions, how many subscriptions it holds. SetUp makes both
// objects once the fixture has its session. It neither subscribes nor opens the subscriber, so a
// test has to subscribe before it publishes what it means to receive.
class ClsPubSub : public ClsTest {
  protected:
    KlSubscriber* sub = nullptr;
    KlPublisher* pub = nullptr;
    void SetUp() override {
        ClsTest::SetUp();
        sub = ses->createSubscriber("SUB.CLS");
        pub = publisher("PUB.CLS");
    }
    void TearDown() override {
        // The session must still exist for this, so it precedes the fixture's TearDown. A test
        // that deleted sub itself left it null.
        if (sub != nullptr) ses->deleteSubscriber(&sub);
        ClsTest::TearDown();
    }
    void publish(const char* topic, const std::string& text) {
        KlMessage* m = ses->createMessage("PUB");
        KlBytes b(text.c_str());
        m->writeBytes(b);
        m->addTopic(topic);
        pub->publish(*m);
        ses->deleteMessage(&m);
    }
    static int subscriptions(std::string* filter = nullptr) {
        // Stays -1 if the query sets nothing, so a failure cannot pass for no subscriptions.
        int32_t n = -1;
        HVQMSUB s[2];
        hvqmCtlSubscriptions(kQmgr, s, 2, &n);
        if (filter && n > 0) *filter = s[0].filter;
        return n;
    }
};

TEST_F(ClsPubSub, SubscribeReceiveUnsubscribe) {
    KlMessage* cmd = message("CMD");
    cmd->addTopic("cls/news");
    cmd->addFilter("priority > 1");
    EXPECT_EQ(1, cmd->getTopicCount());
    EXPECT_EQ(1, cmd->getFilterCount());
    // The topic and the filter count as elements too: 1 + 1 = 2.
    EXPECT_EQ(2, cmd->getElementCount());
    sub->subscribe(*cmd);
    std::string filter;
    EXPECT_EQ(1, subscriptions(&filter));
    EXPECT_EQ("priority > 1", filter);

    publish("cls/news", "first news");
    publish("cls/sport", "no sport");
    KlMessage* in = message("IN");
    sub->receive(*in, *wait);
    EXPECT_EQ("first news", data(*in));
    ASSERT_GE(in->getTopicCount(), 1);
    EXPECT_EQ("cls/news", str(in->getTopic(0)));
    Thrown none = failure([&] { sub->receive(*in, *wait); });
    EXPECT_EQ("klSubReceive failed", none.text) << "a second publication arrived";

    sub->unsubscribe(*cmd);
    EXPECT_EQ(0, subscriptions());
    publish("cls/news", "second news");
    EXPECT_THROW(sub->receive(*in, *wait), KlErrorException);
    EXPECT_EQ(0, depth("Q.CLS.SUBQ"));
    EXPECT_EQ("Q.CLS.SUBQ", str(sub->getQueueName()));
    EXPECT_EQ("SUB.CLS", str(sub->getName()));
    ses->deleteSubscriber(&sub);
    EXPECT_EQ(nullptr, sub);
}

TEST_F(ClsPubSub, SubscriberFailures) {
    // sub has not been opened, and with this policy the receive fails with 60; the test above
    // receives unopened with wait.
    KlPolicy* noImplicit = policy("POL.NOIMPL");
    KlMessage* in = message("IN");
    EXPECT_EQ(T("KlSubscriber", "receive", "klSubReceive failed", 2, 60),
              failure([&] { sub->receive(*in, *noImplicit); }));
    EXPECT_EQ(T("KlSubscriber", "setQueueName", "klSubSetQueueName failed", 2, 95),
              failure([&] { sub->setQueueName(nullptr); }));
    EXPECT_EQ(2, sub->getLastErrorStatus().getCompletionCode());
    sub->open();
    // Refused while open; after close() even an empty name is accepted and read back.
    EXPECT_THROW(sub->setQueueName("Q.OTHER"), KlErrorException);
    sub->close();
    sub->setQueueName("");
    EXPECT_EQ("", str(sub->getQueueName()));
}

} // namespace
