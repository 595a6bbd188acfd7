// The main flows with tracing on at the deepest level: after every call the calling thread's
// trace depth is what it was before it, so that every entry line has its exit line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "api2_fixture.h"
#include "matrix.h"

namespace {

// Runs whole messaging scenarios (session life cycle, send and receive, publish and subscribe,
// files, message assembly and decoding) and checks after nearly every library call that the trace
// depth is back where it was. Each scenario passes its calls through one wrapper, which hands the
// call's result on, so success or failure is checked beside the depth. The completion and reason
// codes of the latest call stay in two shared fields, and many checks print the reason when they
// fail. Calls within a scenario build on earlier ones, so their order matters.
class Flows : public apitest::Api2Test {
  protected:
    KLLONG cc = -1, rr = -1;
    bool traced() const override { return true; }
    void SetUp() override {
        // Set before the base setup, so that anything reading the environment there already finds
        // this level.
        setenv("KLT_TRACE_LEVEL", "99+", 1);
        Api2Test::SetUp();
        const std::string work = dir + "/work";
        mkdir(work.c_str(), 0777);
        // The file flow uses bare file names, which resolve here. The result of mkdir is not
        // checked, but a directory that could not be made fails this step.
        ASSERT_EQ(0, chdir(work.c_str()));
    }

    // Runs one call and checks the depth around it.
    template <class F>
    auto balanced(const char* what, F f) {
        const int32_t before = klMatrixTraceDepth();
        // A negative depth means tracing is off; without this check, two equal negative values
        // would pass as balanced.
        EXPECT_LE(0, before) << "the trace is not on";
        auto result = f();
        EXPECT_EQ(before, klMatrixTraceDepth()) << what;
        return result;
    }
};

// The lambda captures by reference, so handles, lengths and codes land in the test's own
// variables. Arguments are evaluated inside it too, after the first depth reading, so a nested
// call such as policy("POL.NOWAIT") must also balance.
#define BALANCED(call) balanced(#call, [&] { return call; })

// Drops const from a literal, so the result may only go to calls that read it.
unsigned char* bytes(const char* s) {
    return reinterpret_cast<unsigned char*>(const_cast<char*>(s));
}

TEST_F(Flows, SessionCreateOpenCloseDeleteWithItsRepository) {
    KLHSES h = BALANCED(newSession("FLOW", "api/klt2.xml"));
    ASSERT_NE(0, h);
    EXPECT_EQ(1, BALANCED(klSesOpen(h, 0, &cc, &rr)));
    EXPECT_EQ(1, BALANCED(klSesBegin(h, KLH_SYNCPOINT_POLICY, &cc, &rr)));
    EXPECT_EQ(1, BALANCED(klSesRollback(h, KLH_SYNCPOINT_POLICY, &cc, &rr)));
    EXPECT_EQ(1, BALANCED(klSesClose(h, 0, &cc, &rr)));
    EXPECT_EQ(1, BALANCED(klSesDelete(&h, &cc, &rr)));
    // Deleting through the same variable again must return 0, and this failing path has to balance
    // as well.
    EXPECT_EQ(0, BALANCED(klSesDelete(&h, &cc, &rr)));
}

TEST_F(Flows, SendReceiveBrowseAndRequestReply) {
    KLHSRV snd = sender("SP.Q1"), rcv = receiver("SP.Q1"), replyRcv = receiver("SP.REPLY");
    KLHSRV resp = sender("RESPONDER");
    KLHMSG req = message("REQ"), in = message("IN"), out = message("OUT");
    unsigned char buf[64];
    KLLONG len = 0;
    EXPECT_EQ(1, BALANCED(klSndSend(snd, 0, 0, 0, 5, bytes("plain"), 0, &cc, &rr))) << rr;
    // Browsing leaves the message on the queue; the receive after the unlock takes it off.
    EXPECT_EQ(1, BALANCED(klRcvBrowse(rcv, wait, KLBRW_LOCK | KLBRW_FIRST, sizeof buf, &len, buf, 0,
                                      0, &cc, &rr)))
        << rr;
    EXPECT_EQ(1,
              BALANCED(klRcvBrowse(rcv, wait, KLBRW_UNLOCK, sizeof buf, &len, buf, 0, 0, &cc, &rr)))
        << rr;
    EXPECT_EQ(1, BALANCED(klRcvReceive(rcv, wait, 0, sizeof buf, &len, buf, 0, 0, &cc, &rr))) << rr;
    EXPECT_EQ(1, BALANCED(klSndSend(snd, 0, replyRcv, 0, 7, bytes("request"), req, &cc, &rr)))
        << rr;
    // Takes no data into a buffer: the message goes to in, and resp is passed to be set up for the
    // reply sent next.
    EXPECT_EQ(1, BALANCED(klRcvReceive(rcv, wait, 0, 0, nullptr, nullptr, in, resp, &cc, &rr)))
        << rr;
    EXPECT_EQ(1, BALANCED(klSndSend(resp, 0, 0, in, 5, bytes("reply"), out, &cc, &rr))) << rr;
    // Passing req selects the reply that belongs to that request.
    EXPECT_EQ(1, BALANCED(klRcvReceive(replyRcv, wait, req, sizeof buf, &len, buf, 0, 0, &cc, &rr)))
        << rr;
    // Both messages sent to this queue have been received, so a receive without waiting must fail.
    EXPECT_EQ(0, BALANCED(klRcvReceive(rcv, policy("POL.NOWAIT"), 0, sizeof buf, &len, buf, 0, 0,
                                       &cc, &rr)));
    EXPECT_EQ(1,
              BALANCED(klSendMsg(ses, (char*)"SP.Q1", nullptr, 3, bytes("one"), nullptr, &cc, &rr)))
        << rr;
    EXPECT_EQ(1, BALANCED(klReceiveMsg(ses, (char*)"SP.Q1", (char*)"POL.WAIT", nullptr, sizeof buf,
                                       &len, buf, nullptr, &cc, &rr)))
        << rr;
}

TEST_F(Flows, PublishAndSubscribe) {
    ASSERT_EQ(0, hvqmCtlBrokerQueue(apitest::kQmgr, "Q.API.BROKER", 1));
    KLHSRV pub = publisher("PUB.RFH2"), sub = subscriber("SUB.RFH2");
    KLHMSG cmd = message("CMD"), msg = message("PUBLICATION");
    // The same topic goes into the command and the publication, so that the subscription matches
    // what is published.
    EXPECT_EQ(1, BALANCED(klMsgAddTopic(cmd, -1, (char*)"flows/news", &cc, &rr)));
    EXPECT_EQ(1, BALANCED(klMsgAddTopic(msg, -1, (char*)"flows/news", &cc, &rr)));
    EXPECT_EQ(1, BALANCED(klSubOpen(sub, 0, &cc, &rr))) << rr;
    EXPECT_EQ(1, BALANCED(klSubSubscribe(sub, 0, 0, cmd, &cc, &rr))) << rr;
    EXPECT_EQ(1, BALANCED(klMsgWriteBytes(msg, 4, bytes("news"), &cc, &rr)));
    EXPECT_EQ(1, BALANCED(klPubPublish(pub, 0, 0, msg, &cc, &rr))) << rr;
    EXPECT_EQ(1, BALANCED(klSubReceive(sub, wait, 0, 0, &cc, &rr))) << rr;
    EXPECT_EQ(1, BALANCED(klSubUnsubscribe(sub, 0, 0, cmd, &cc, &rr))) << rr;
    EXPECT_EQ(1, BALANCED(klSubClose(sub, 0, &cc, &rr))) << rr;
}

TEST_F(Flows, FileSendAndReceive) {
    // The temporary stream closes at the end of this statement, so all 10000 bytes are written
    // before the send reads the file.
    std::ofstream("in.bin", std::ios::binary) << std::string(10000, 'f');
    KLHSRV snd = sender("SP.Q1"), rcv = receiver("SP.Q1");
    KLHMSG fm = message("FILE");
    EXPECT_EQ(1,
              BALANCED(klSndSendFile(snd, wait, 0, 0, nullptr, -1, (char*)"in.bin", fm, &cc, &rr)))
        << rr;
    EXPECT_EQ(1, BALANCED(klRcvReceiveFile(rcv, wait, 0, 0, 0, nullptr, -1, (char*)"out.bin", 0,
                                           &cc, &rr)))
        << rr;
    EXPECT_EQ(0, BALANCED(klSndSendFile(snd, wait, 0, 0, nullptr, -1, (char*)"absent.bin", fm, &cc,
                                        &rr)));
}

TEST_F(Flows, Rfh2BuildAndDecode) {
    KLHMSG m = message("BUILD"), d = message("DECODE");
    EXPECT_EQ(1, BALANCED(klMsgAddTopic(m, -1, (char*)"flows/rfh2", &cc, &rr)));
    unsigned char* start = nullptr;
    EXPECT_EQ(1, BALANCED(klxMsgAssemble(m, 2, 4, bytes("DATA"), 0, nullptr, &start, &cc, &rr)))
        << rr;
    ASSERT_NE(nullptr, start);
    KLLONG len = 0, count = 0;
    EXPECT_EQ(1, BALANCED(klxMsgGetIntProp(m, KLMSG_INT_MSG_LEN, &len, &cc, &rr)));
    // Copies the assembled message by its full length, not the 4 data bytes, so that decoding
    // works on separate memory.
    std::string wire(reinterpret_cast<char*>(start), len);
    EXPECT_EQ(1,
              BALANCED(klxMsgSetStringProp(d, KLMSG_STR_FORMAT, -1, (char*)"HVHRF2  ", &cc, &rr)));
    EXPECT_EQ(1, BALANCED(klxMsgUpdated(d, len, bytes(wire.c_str()), &cc, &rr))) << rr;
    EXPECT_EQ(1, BALANCED(klMsgGetTopicCount(d, &count, &cc, &rr)));
    // The one topic added to m must come back out of d, which knows it only from the copied bytes.
    EXPECT_EQ(1, count);
}

} // namespace
