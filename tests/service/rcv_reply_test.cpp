// Request and reply through the send engine, and a receive woken by a send on another thread.
#include <chrono>
#include <thread>

#include "rcv_fixture.h"

namespace {

// Fixture for both ends of a request. requester sends to Q1 and names the queue of replies as the
// reply-to; resp starts without a useful queue and gets one from the message that a receive is
// given it with. request and reply are the messages sent, while the base fixture's msg holds the
// request received.
class RcvReplyTest : public RcvTest {
  protected:
    KLHSRV requester = 0, replies = 0, resp = 0;
    KLHMSG request = 0, reply = 0;
    void SetUp() override {
        // The base fixture goes first, because the services and messages below are made with its
        // helpers.
        RcvTest::SetUp();
        requester = service(KLSRV_TYPE_SENDER, "Q1");
        replies = service(KLSRV_TYPE_RECEIVER, "REPLY.Q");
        resp = service(KLSRV_TYPE_SENDER, "UNSET");
        request = newMessage("REQ");
        reply = newMessage("REPLY");
    }
    // Passing replies as the response service puts REPLY.Q into the request's reply-to. A failed
    // ASSERT_TRUE leaves only this helper, not the test that called it.
    void sendRequest(KLHPOL p, const std::string& body) {
        ASSERT_TRUE(klTzSrvSend(requester, p, replies, 0, (int)body.size(), (void*)body.data(),
                                request, &st))
            << std::hex << st.code;
    }
};

TEST_F(RcvReplyTest, ResponseServiceAnswersTheRequest) {
    sendRequest(pol, "question");
    ASSERT_TRUE(receive(0, 0, resp)) << std::hex << st.code;
    EXPECT_EQ(KL_ERR_OK, st.code);
    EXPECT_EQ("question", data(msg));
    klTzService* r = rec(resp);
    // The receive has rewritten resp: it is now a response definition, aimed at the reply-to queue
    // and holding the object handle through which the request was got.
    EXPECT_EQ(KLSRV_DEFN_RESPONSE, r->defnType);
    EXPECT_EQ(rec(rcv)->hObj, r->contextHObj);
    // The name is kept with a length, so the string is built from both.
    EXPECT_EQ("REPLY.Q", std::string(r->qName.value, r->qName.length));

    // msg is passed as the message being answered; from it the reply takes its correlation id,
    // which the last check compares with the request's message id.
    ASSERT_TRUE(klTzSrvSend(resp, pol, 0, msg, 6, (void*)"answer", reply, &st))
        << std::hex << st.code;
    KLHMSG got = newMessage("GOT");
    ASSERT_TRUE(klTzSrvReceive(replies, pol, 0, 0, nullptr, nullptr, got, 0, &st));
    EXPECT_EQ("answer", data(got));
    EXPECT_EQ(msgStr(msg, KLMSG_STR_MSG_ID), msgStr(got, KLMSG_STR_CORREL_ID));
}

// An open response service is closed first when the reply-to names change.
TEST_F(RcvReplyTest, ChangedReplyToClosesTheResponseService) {
    sendRequest(pol, "one");
    ASSERT_TRUE(receive(0, 0, resp));
    // Opened by hand, so that the next receive finds a live handle that it has to close.
    ASSERT_TRUE(klTzSrvOpen(resp, pol, &st));
    HVMD md = HVMD_DEFAULT;
    setName(md.ReplyToQ, 48, "DEAD.Q");
    putMsg("Q1", "two", &md);
    // Cleared after the put, so that the one HVCLOSE counted belongs to the receive.
    hvqmCtlJournalClear();
    ASSERT_TRUE(receive(0, 0, resp)) << std::hex << st.code;
    EXPECT_EQ(1u, journal("HVCLOSE").size());
    EXPECT_EQ(-1, rec(resp)->hObj);
    EXPECT_EQ("DEAD.Q", std::string(rec(resp)->qName.value, rec(resp)->qName.length));
    // the same names again: nothing is closed or changed
    setName(md.ReplyToQ, 48, "DEAD.Q");
    putMsg("Q1", "three", &md);
    // Opens resp again, now on DEAD.Q. Without an open handle the missing HVCLOSE below would
    // prove nothing.
    ASSERT_TRUE(klTzSrvOpen(resp, pol, &st));
    hvqmCtlJournalClear();
    ASSERT_TRUE(receive(0, 0, resp));
    EXPECT_TRUE(journal("HVCLOSE").empty());
}

// A reply-to of blanks and one of zero bytes both count as none. The receive still succeeds and
// only the code tells the caller.
TEST_F(RcvReplyTest, BlankReplyToWarnsAndDelivers) {
    struct {
        char fill;
    } cases[] = {{' '}, {'\0'}};
    for (auto& c : cases) {
        HVMD md = HVMD_DEFAULT;
        memset(md.ReplyToQ, c.fill, 48);
        putMsg("Q1", "no reply", &md);
        ASSERT_TRUE(receive(0, 0, resp));
        EXPECT_EQ(KL_ERR_NO_REPLY_TO_INFO, st.code);
        EXPECT_EQ("no reply", data(msg));
    }
}

// Under pass-all context the reply carries the identity of the request.
TEST_F(RcvReplyTest, PassAllContextCarriesTheRequestsIdentity) {
    KLHPOL passAll = newPolicy("PASSALL");
    setPol(passAll, KLPOL_INT_CONTEXT, KLPOL_CONTEXT_PASS_ALL);
    HVMD md = HVMD_DEFAULT;
    setName(md.UserIdentifier, 12, "alice");
    setName(md.ApplIdentityData, 32, "alice's data");
    setName(md.ReplyToQ, 48, "REPLY.Q");
    // Set-all context keeps the user and identity data given here; otherwise the queue manager
    // would fill in its own.
    putMsg("Q1", "request", &md, HVPMO_NO_SYNCPOINT | HVPMO_SET_ALL_CONTEXT);
    // The same policy serves the get of the request and the put of the reply, since the context
    // passed on is the one that came with this get.
    ASSERT_TRUE(receive(passAll, 0, resp)) << std::hex << st.code;
    ASSERT_TRUE(klTzSrvSend(resp, passAll, 0, msg, 5, (void*)"reply", reply, &st))
        << std::hex << st.code;
    KLHMSG got = newMessage("GOT");
    ASSERT_TRUE(klTzSrvReceive(replies, pol, 0, 0, nullptr, nullptr, got, 0, &st));
    EXPECT_EQ("alice", nameOf(msgStr(got, KLMSG_STR_USER_ID).c_str(), 12));
    EXPECT_EQ("alice's data", nameOf(msgStr(got, KLMSG_STR_APPL_ID_DATA).c_str(), 32));
}

// A receive with a finite wait is woken by a send from another thread and session: it ends with
// the message long before its wait is over, though the other thread makes its session first.
TEST_F(RcvTest, WaitingReceiveWokenBySendFromAnotherThread) {
    // The wait is 60 seconds and the limit checked below is 30, so a receive that merely ran out
    // its wait fails, while a slow machine has ample room.
    setPol(pol, KLPOL_INT_WAIT_INTERVAL, 60000);
    ASSERT_TRUE(klTzSrvOpen(rcv, pol, &st));
    // The thread has its own session, policy, service, message and error code, because st and the
    // fixture's handles are in use by the waiting receive.
    std::thread sender([this] {
        // Gives the receive time to start waiting before the message arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        KLERRCODE s{};
        KLHSES ses2 = kltest::createSession(dir, false, "SES2");
        ASSERT_TRUE(kltest::openSession(ses2, 1208));
        KLHPOL p2 = klTzSesRemapHandle(ses2, KLH_DEFAULT_POLICY, &s);
        KLHSRV snd = klTzSrvCreate(KLSRV_TYPE_SENDER, -1, "Q1", &s);
        klTzSrvSetSessionHandle(snd, ses2, &s);
        KLHMSG m = klTzMsgCreate(0, -1, "OUT", &s);
        klTzMsgSetSessionHandle(m, ses2, &s);
        EXPECT_TRUE(klTzSrvSend(snd, p2, 0, 0, 4, (void*)"wake", m, &s)) << std::hex << s.code;
        // The service and the message go before the session they were attached to.
        klTzSrvDelete(&snd, &s);
        klTzMsgDelete(&m, &s);
        kltest::deleteSession(&ses2); // and with it this thread's connection
    });
    auto start = std::chrono::steady_clock::now();
    // EXPECT rather than ASSERT: returning here would destroy a thread not yet joined, which ends
    // the process.
    EXPECT_TRUE(receive()) << std::hex << st.code;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    sender.join();
    EXPECT_EQ("wake", data(msg));
    EXPECT_LT(ms, 30000);
}

} // namespace
