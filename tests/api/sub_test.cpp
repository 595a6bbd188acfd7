// A subscriber's receiver reached through the subscriber's handle: its queue name, definition
// type and receive, over libklt.so, the repository sub.xml and the stand-in's broker.
#include <functional>
#include <string>

#include "sub_fixture.h"

using namespace apitest;

namespace {

class ApiSub : public SubApiTest {
  protected:
    KLHSRV sub = 0;
    void SetUp() override {
        SubApiTest::SetUp();
        sub = subscriber("SUB.ONE");
    }
    std::string queueName(KLHSRV h) {
        char buf[600] = {0};
        KLLONG len = -77;
        klSubGetQueueName(h, sizeof buf, &len, buf, &c.cc, &c.rr);
        return len >= 0 ? std::string(buf, len) : "";
    }
};

// The subscriber's functions called with one handle each: the codes and the result.
struct SubCall {
    const char* name;
    std::function<int(KLHSRV, Codes&)> call;
};

const SubCall kSubCalls[] = {
    {"klSubGetQueueName",
     [](KLHSRV h, Codes& c) {
         char buf[64];
         KLLONG len = 0;
         return klSubGetQueueName(h, sizeof buf, &len, buf, &c.cc, &c.rr);
     }},
    {"klSubSetQueueName",
     [](KLHSRV h, Codes& c) { return klSubSetQueueName(h, -1, (char*)"Q.X", &c.cc, &c.rr); }},
    {"klSubGetDefnType",
     [](KLHSRV h, Codes& c) {
         KLLONG t = 0;
         return klSubGetDefnType(h, &t, &c.cc, &c.rr);
     }},
    {"klSubReceive", [](KLHSRV h, Codes& c) { return klSubReceive(h, 0, 0, 0, &c.cc, &c.rr); }},
    {"klSubSubscribe", [](KLHSRV h, Codes& c) { return klSubSubscribe(h, 0, 0, 0, &c.cc, &c.rr); }},
    {"klSubUnsubscribe",
     [](KLHSRV h, Codes& c) { return klSubUnsubscribe(h, 0, 0, 0, &c.cc, &c.rr); }},
};

// The subscriber synonym reaches the receiver lookup (12), the receiver synonym is refused by
// the frame (422); services without a receiver fail on it and keep the failure.
TEST_F(ApiSub, HandlesThatAreNoSubscriber) {
    KLHSRV snd = sender("SP.SUB.Q1"), rcv = receiver("SP.SUB.IN"), pub = publisher("SUB.PUB");
    struct Row {
        int32_t h;
        Codes want;
    };
    const Row rows[] = {{KLH_DEFAULT_SUBSCRIBER, C(2, 12)},
                        {KLH_DEFAULT_RECEIVER, C(2, 422)},
                        {KLH_DEFAULT_RESPONSE_SENDER, C(2, 422)},
                        {KLH_DEFAULT_RECEIVE_MESSAGE, C(2, 422)},
                        {0, C(2, 12)},
                        {-1, C(2, 12)},
                        {KLH_DEFAULT_SENDER, C(2, 12)},
                        {snd, C(2, 12)},
                        {rcv, C(2, 12)},
                        {pub, C(2, 12)}};
    for (const SubCall& s : kSubCalls) {
        for (const Row& r : rows) {
            Codes got;
            EXPECT_EQ(0, s.call(r.h, got)) << s.name << " " << r.h;
            EXPECT_EQ(r.want, got) << s.name << " " << r.h;
        }
    }
    EXPECT_EQ(C(2, 12), lastOf(klSndGetLastError, snd));
    EXPECT_EQ(C(2, 12), lastOf(klRcvGetLastError, rcv));
    EXPECT_EQ(C(2, 12), lastOf(klPubGetLastError, pub));
    EXPECT_EQ("Q.API.SUBQ", queueName(sub)) << "nothing set through another service";
    EXPECT_EQ(C(0, 0), lastOf(klSubGetLastError, sub));
}

TEST_F(ApiSub, QueueNameBuffers) {
    const std::string name = "Q.API.SUBQ";
    const KLLONG n = (KLLONG)name.size();
    struct Row {
        KLLONG buffLen;
        bool lengthPointer, buffer;
        Codes want;
        KLLONG length;     // what the length pointer holds after (-77: untouched)
        std::string bytes; // the first buffLen + 2 bytes of the buffer after
    };
    const std::string hashes(40, '#');
    const Row rows[] = {
        {0, true, true, C(0, 0), n, "#"},
        {0, false, true, C(2, 97), -77, "#"},
        {n - 1, true, true, C(2, 98), n, hashes.substr(0, n + 1)},
        {-1, true, true, C(2, 98), n, "#"},
        {n, true, true, C(0, 0), n, name + "##"},
        {n, false, true, C(0, 0), -77, name + "##"},
        {n + 1, true, true, C(0, 0), n, name + std::string(1, '\0') + "##"},
        {n + 5, true, true, C(0, 0), n, name + std::string(5, '\0') + "##"},
        {n, true, false, C(2, 96), -77, ""},
    };
    for (const Row& r : rows) {
        std::string buf = hashes;
        KLLONG len = -77;
        Codes got;
        int rc = klSubGetQueueName(sub, r.buffLen, r.lengthPointer ? &len : nullptr,
                                   r.buffer ? &buf[0] : nullptr, &got.cc, &got.rr);
        EXPECT_EQ(got.cc == 0, rc == 1) << r.buffLen;
        EXPECT_EQ(r.want, got) << r.buffLen;
        EXPECT_EQ(r.length, len) << r.buffLen;
        if (r.buffer) {
            EXPECT_EQ(r.bytes, buf.substr(0, r.bytes.size())) << r.buffLen;
        }
    }
    EXPECT_EQ(C(2, 96), lastOf(klSubGetLastError, sub)) << "the latest failure";
}

TEST_F(ApiSub, SetQueueName) {
    std::string longest(512, 'Q'), tooLong(513, 'Q');
    EXPECT_EQ(1, klSubSetQueueName(sub, -1, (char*)"Q.API.OTHER", &c.cc, &c.rr)) << c;
    EXPECT_EQ("Q.API.OTHER", queueName(sub));
    EXPECT_EQ(1, klSubSetQueueName(sub, 4, (char*)"Q.AB.CD", &c.cc, &c.rr)) << c;
    EXPECT_EQ("Q.AB", queueName(sub));
    EXPECT_EQ(1, klSubSetQueueName(sub, 512, &longest[0], &c.cc, &c.rr)) << c;
    EXPECT_EQ(longest, queueName(sub));
    EXPECT_EQ(0, klSubSetQueueName(sub, 513, &tooLong[0], &c.cc, &c.rr));
    EXPECT_EQ(C(2, 94), c);
    EXPECT_EQ(0, klSubSetQueueName(sub, -2, (char*)"Q", &c.cc, &c.rr));
    EXPECT_EQ(C(2, 94), c);
    EXPECT_EQ(0, klSubSetQueueName(sub, 3, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 95), c);
    EXPECT_EQ(longest, queueName(sub));
    EXPECT_EQ(1, klSubSetQueueName(sub, 0, (char*)"", &c.cc, &c.rr)) << c;
    EXPECT_EQ("", queueName(sub));
    EXPECT_EQ(1, klSubSetQueueName(sub, -1, (char*)"Q.API.SUBQ", &c.cc, &c.rr)) << c;
    // Open: refused before the arguments are looked at, the name kept.
    ASSERT_EQ(1, klSubOpen(sub, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(0, klSubSetQueueName(sub, -1, (char*)"Q.API.OTHER", &c.cc, &c.rr));
    EXPECT_EQ(C(2, 32), c);
    EXPECT_EQ(0, klSubSetQueueName(sub, 3, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 32), c);
    EXPECT_EQ("Q.API.SUBQ", queueName(sub));
    EXPECT_EQ(C(2, 32), lastOf(klSubGetLastError, sub));
}

// A dynamic receiver reports the queue its open made and the type it recorded.
TEST_F(ApiSub, DefinitionTypeAndDynamicQueue) {
    KLLONG type = -77;
    EXPECT_EQ(1, klSubGetDefnType(sub, &type, &c.cc, &c.rr)) << c;
    EXPECT_EQ(KLSRV_DEFN_PREDEFINED, type);
    EXPECT_EQ(0, klSubGetDefnType(sub, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 102), c);
    KLHSRV dyn = subscriber("SUB.DYN");
    ASSERT_EQ(1, klSubOpen(dyn, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(1, klSubGetDefnType(dyn, &type, &c.cc, &c.rr)) << c;
    EXPECT_EQ(KLSRV_DEFN_TEMP_DYNAMIC, type);
    EXPECT_EQ(0u, queueName(dyn).rfind("SUB.TMP.", 0)) << queueName(dyn);
}

// Subscribe, publish, receive through the subscriber: into the session's default receive
// message under the default policy (a publication is waiting, so it does not wait), and into
// a message of the test's.
TEST_F(ApiSub, ReceivesPublications) {
    ASSERT_EQ(0, hvqmCtlBrokerQueue(kQmgr, "Q.API.BROKER", 1));
    KLHSRV pub = publisher("SUB.PUB");
    KLHMSG cmd = message("CMD"), out = message("OUT"), in = message("IN");
    ASSERT_EQ(1, klMsgAddTopic(cmd, -1, (char*)"sub/news", &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klSubSubscribe(sub, 0, 0, cmd, &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klMsgAddTopic(out, -1, (char*)"sub/news", &c.cc, &c.rr)) << c;
    for (const char* data : {"first", "second"}) {
        klMsgReset(out, 1, nullptr, nullptr);
        klMsgWriteBytes(out, (KLLONG)strlen(data), (unsigned char*)data, nullptr, nullptr);
        ASSERT_EQ(1, klPubPublish(pub, 0, 0, out, &c.cc, &c.rr)) << c;
    }
    ASSERT_EQ(2, depth("Q.API.SUBQ"));
    EXPECT_EQ(1, klSubReceive(sub, 0, 0, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(C(0, 0), c);
    Codes k;
    KLHMSG dft = klSesGetMessageHandle(ses, (char*)"SYSTEM.DEFAULT.RECEIVE.MESSAGE", &k.cc, &k.rr);
    ASSERT_NE(0, dft) << k;
    EXPECT_EQ("first", msgData(dft));
    EXPECT_EQ(1, klSubReceive(sub, wait, 0, in, &c.cc, &c.rr)) << c;
    EXPECT_EQ("second", msgData(in));
    EXPECT_EQ(0, klSubReceive(sub, wait, 0, in, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 35), c);
    EXPECT_EQ(C(2, 35), lastOf(klSubGetLastError, sub));
    // A selection message that is no message fails before the queue is read.
    int32_t mark = journalEnd();
    EXPECT_EQ(0, klSubReceive(sub, wait, -1, in, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 13), c);
    EXPECT_EQ(0, journalled("HVGET", mark));
}

// A closed receiver under a policy that does not open it: 60, kept by the subscriber; a later
// success leaves the failure there until it is cleared.
TEST_F(ApiSub, ClosedReceiverWithoutImplicitOpen) {
    KLHPOL noImpl = policy("POL.SUB.NOIMPL");
    KLHMSG in = message("IN");
    int32_t mark = journalEnd();
    EXPECT_EQ(0, klSubReceive(sub, noImpl, 0, in, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 60), c);
    EXPECT_EQ(0, journalled("HVGET", mark));
    EXPECT_EQ(C(2, 60), lastOf(klSubGetLastError, sub));
    KLHSRV snd = sender("SP.SUB.Q1");
    ASSERT_EQ(1, klSubSetQueueName(sub, -1, (char*)"Q.API.1", &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, send(snd, "abc")) << c;
    EXPECT_EQ(1, klSubReceive(sub, wait, 0, in, &c.cc, &c.rr)) << c;
    EXPECT_EQ("abc", msgData(in));
    EXPECT_EQ(C(2, 60), lastOf(klSubGetLastError, sub));
    EXPECT_EQ(1, klSubClearErrorCodes(sub, nullptr, nullptr));
    EXPECT_EQ(C(0, 0), lastOf(klSubGetLastError, sub));
}

// A session that is not open: its subscriber cannot receive.
TEST_F(ApiSub, SessionNotOpen) {
    KLHSES closed = subSession("CLOSED", false);
    Codes k;
    KLHSRV s = klSesCreateSubscriber(closed, (char*)"SUB.ONE", &k.cc, &k.rr);
    ASSERT_NE(0, s) << k;
    EXPECT_EQ(0, klSubReceive(s, 0, 0, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 57), c);
    klSesDelete(&closed, nullptr, nullptr);
}

} // namespace
