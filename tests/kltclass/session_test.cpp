// End to end through libklt.so and the stand-in: sessions, send and receive, request and
// reply, units of work, browse.
#include <string>

#include "cls_fixture.h"

using namespace clstest;

namespace {

// Drives messages through the queues and checks both the data received and, through depth, what
// remains on the queue. Senders and receivers are made by name, and the name leads to the queue:
// SP.Q1 to Q.CLS.1, SP.Q2 to Q.CLS.2. Some tests also delete an object and check that the pointer
// to it was cleared.
class ClsSession : public ClsTest {};

TEST_F(ClsSession, SendAndReceiveKeepDataAndIds) {
    KlSender* snd = ses->createSender("SP.Q1");
    KlReceiver* rcv = receiver("SP.Q1");
    std::string kib(1024, '\0');
    // 13 is odd, so 256 bytes in a row take all 256 values. The first zero falls at index 59,
    // where 59 * 13 + 1 = 768 = 3 * 256, so data cut off at a zero byte would show.
    for (size_t i = 0; i < kib.size(); i++) kib[i] = (char)(i * 13 + 1);
    KlMessage* out = message("OUT", kib);
    // The length is given because the bytes contain zeros, one of them right at the start.
    KlBytes correl((const unsigned char*)"\0ab\0\0cd\0", 8);
    out->setCorrelationId(correl);
    out->setFormat("KLTEST");
    snd->send(*out);
    KlBytes sentId = out->getMessageId();
    EXPECT_EQ(24, sentId.length());
    EXPECT_EQ(1, depth("Q.CLS.1"));

    KlMessage* in = message("IN");
    rcv->receive(*in, *wait);
    EXPECT_EQ(kib, data(*in));
    EXPECT_EQ(1024, in->getDataLength());
    // Only the 8 bytes that were set are compared, as the id that comes back may be longer.
    EXPECT_EQ(str(correl), str(in->getCorrelationId()).substr(0, 8));
    EXPECT_EQ(1, in->getMessageId() == sentId);
    EXPECT_EQ("KLTEST", str(in->getFormat().strip()));
    EXPECT_EQ(0, depth("Q.CLS.1"));
    EXPECT_EQ("SP.Q1", str(rcv->getName()));
    EXPECT_EQ("Q.CLS.1", str(rcv->getQueueName()));
    EXPECT_EQ("IN", str(in->getName()));
    ses->deleteSender(&snd);
    EXPECT_EQ(nullptr, snd);
}

// The request names the reply queue; the server answers through the response sender that
// its receive pointed there.
TEST_F(ClsSession, RequestAnsweredThroughResponseSender) {
    KlReceiver* replies = receiver("SP.REPLY");
    KlMessage* request = message("REQ", "question");
    sender("SP.Q1")->send(*request, *replies);

    KlSession* server = openSession("SERVER");
    KlSender* responder = sender("RESPONDER", server);
    KlMessage* in = message("IN", "", server);
    receiver("SP.Q1", server)->receive(*in, *responder, *policy("POL.WAIT", server));
    EXPECT_EQ("question", data(*in));
    responder->send(*message("ANSWER", "answer", server), *in);
    release(server);
    factory->deleteSession(&server);
    EXPECT_EQ(nullptr, server);

    KlMessage* reply = message("REPLY");
    replies->receive(*reply, *wait);
    EXPECT_EQ("answer", data(*reply));
}

TEST_F(ClsSession, UnitsOfWork) {
    KlSender* snd = sender("SP.Q1");
    KlPolicy* sync = policy("POL.SYNC");
    KlMessage* m = message("M", "in a unit of work");
    ses->begin(*sync);
    snd->send(*m, *sync);
    ses->rollback(*sync);
    // The message rolled back must not stay on the queue, so the depth is 0 here and exactly 1
    // after the second unit commits.
    EXPECT_EQ(0, depth("Q.CLS.1"));
    ses->begin(*sync);
    snd->send(*m, *sync);
    ses->commit(*sync);
    EXPECT_EQ(1, depth("Q.CLS.1"));
}

TEST_F(ClsSession, BrowseFirstNextThenReceive) {
    KlSender* snd = sender("SP.Q2");
    KlReceiver* rcv = receiver("SP.Q2");
    for (const char* d : {"one", "two"}) snd->send(*message(d, d));
    KlMessage* m = message("B");
    rcv->browse(*m, KLBRW_FIRST, *wait);
    EXPECT_EQ("one", data(*m));
    rcv->browse(*m, KLBRW_NEXT, *wait);
    EXPECT_EQ("two", data(*m));
    EXPECT_EQ(2, depth("Q.CLS.2"));
    // Browsing removed nothing and had moved on to "two", yet the receive takes the first message,
    // "one".
    rcv->receive(*m, *wait);
    EXPECT_EQ("one", data(*m));
    EXPECT_EQ(1, depth("Q.CLS.2"));
    EXPECT_EQ(KLSRV_DEFN_PREDEFINED, rcv->getDefinitionType());
}

TEST_F(ClsSession, PolicyWaitTime) {
    // Without a name given, the policy must still end up with a non-empty one.
    KlPolicy* p = ses->createPolicy(nullptr);
    EXPECT_NE("", str(p->getName()));
    EXPECT_EQ(300, wait->getWaitTime());
    EXPECT_EQ("POL.WAIT", str(wait->getName()));
    ses->deletePolicy(&p);
    EXPECT_EQ(nullptr, p);
}

// The longest name a session gives an object (256 characters) comes back whole; one more is
// refused. (A name filling getName's 512 characters is shown against the fake.)
TEST_F(ClsSession, LongestMessageName) {
    std::string name(256, 'N');
    EXPECT_EQ(name, str(message(name.c_str())->getName()));
    // Now 257 characters. The refusal is expected as an error with completion code 2, not as a
    // shortened name.
    name += "N";
    try {
        ses->createMessage(name.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const KlErrorException& e) {
        EXPECT_EQ("createMessage", str(e.getMethodName()));
        EXPECT_EQ("klSesCreateMessage failed", str(e.getStatusText()));
        EXPECT_EQ(2, e.getCompletionCode());
    }
}

} // namespace
