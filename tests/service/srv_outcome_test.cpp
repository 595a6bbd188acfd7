// Send outcomes: retries and the mapping of the put's answer, the implicit open and close,
// and refused arguments before anything runs.
#include <chrono>

#include "srv_fixture.h"

using namespace srvtest;

namespace {

// The explicit open in SetUp, followed by clearing the journal, gives each test an already open
// snd and a journal without its HVOPEN. Counts of HVOPEN in the tests therefore show implicit
// opens of other services.
class SrvOutcome : public SrvTest {
  public:
    KLHSRV snd = 0;
    void SetUp() override {
        SrvTest::SetUp();
        defineQ("SRV.Q");
        snd = service(KLSRV_TYPE_SENDER, "SRV.SENDER", "SRV.Q");
        ASSERT_TRUE(klTzSrvOpen(snd, 0, &st));
        hvqmCtlJournalClear();
    }
    // Sends four bytes under policy 0 and leaves the outcome in st. A zero m is replaced by the
    // fixture's msg, so a send without a message has to call klTzSrvSend directly.
    bool send(KLHSRV h, KLHMSG m = 0) {
        return klTzSrvSend(h, 0, 0, 0, 4, (void*)"data", m ? m : msg, &st);
    }
};

// Completion code and reason that the injected put answers with: cc 2 is a failed put, cc 1 a
// warning.
struct Injected {
    int32_t cc, rc;
};

// puts is the number of HVPUT calls expected in the journal, code and secondary are what st must
// hold, and depth is the number of messages left on SRV.Q.
struct RetryCase {
    const char* name;
    int retryCount;
    std::vector<Injected> answers; // of the puts in turn; the rest are performed
    int puts;
    int32_t code, secondary;
    int depth;
};

// The retry count is a total of attempts, not of extra ones: 0 and 1 both give one put, and 3
// gives three puts even with a fourth answer waiting. Reasons 2053, 2051 and 2042 are tried again
// and draw on the same limit, while 2035 and 2030 end the send at once. In these rows the
// secondary code holds the reason only where the code is one of the two general ones,
// KL_ERR_HALVERN_ERR or KL_ERR_HALVERN_WARNING.
TEST_F(SrvOutcome, RetriesAndOutcomes) {
    const RetryCase cases[] = {
        {"FullCount0", 0, {{2, 2053}}, 1, KL_ERR_SERVICE_FULL, 0, 0},
        {"FullCount1", 1, {{2, 2053}, {2, 2053}}, 1, KL_ERR_SERVICE_FULL, 0, 0},
        {"FullCount3",
         3,
         {{2, 2053}, {2, 2053}, {2, 2053}, {2, 2053}},
         3,
         KL_ERR_SERVICE_FULL,
         0,
         0},
        {"FullThenInhibitedShareOneLimit",
         3,
         {{2, 2053}, {2, 2051}, {2, 2053}},
         3,
         KL_ERR_SERVICE_FULL,
         0,
         0},
        {"InUseThenPut", 3, {{2, 2042}}, 2, KL_ERR_OK, 0, 1},
        {"FullThenNotAuthorized", 3, {{2, 2053}, {2, 2035}}, 2, KL_ERR_NOT_AUTHORIZED, 0, 0},
        {"Inhibited", 0, {{2, 2051}}, 1, KL_ERR_SEND_DISABLED, 0, 0},
        {"NoSpace", 0, {{2, 2056}}, 1, KL_ERR_SERVICE_FULL, 0, 0},
        {"StorageFull", 0, {{2, 2192}}, 1, KL_ERR_SERVICE_FULL, 0, 0},
        {"NotAuthorized2217", 0, {{2, 2217}}, 1, KL_ERR_NOT_AUTHORIZED, 0, 0},
        {"Unavailable2059", 0, {{2, 2059}}, 1, KL_ERR_TRANSPORT_NOT_AVAIL, 0, 0},
        {"Quiescing2161", 0, {{2, 2161}}, 1, KL_ERR_TRANSPORT_NOT_AVAIL, 0, 0},
        {"Stopping2162", 0, {{2, 2162}}, 1, KL_ERR_TRANSPORT_NOT_AVAIL, 0, 0},
        {"ConnQuiescing2202", 0, {{2, 2202}}, 1, KL_ERR_TRANSPORT_NOT_AVAIL, 0, 0},
        {"ConnStopping2203", 0, {{2, 2203}}, 1, KL_ERR_TRANSPORT_NOT_AVAIL, 0, 0},
        {"OtherFailure", 3, {{2, 2030}}, 1, KL_ERR_HALVERN_ERR, 2030, 0},
        {"GroupIncomplete", 0, {{1, 2241}}, 1, KL_ERR_INCOMPLETE_GROUP, 0, 0},
        {"OtherWarning", 0, {{1, 2100}}, 1, KL_ERR_HALVERN_WARNING, 2100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPol(KLPOL_INT_RETRY_COUNT, c.retryCount);
        // Drops answers the previous row did not use up. FullCount1, for example, queues two and
        // consumes one, and the other must not reach the next row.
        hvqmCtlInjectClear();
        for (size_t i = 0; i < c.answers.size(); i++)
            hvqmCtlInjectNth("HVPUT", (int32_t)i + 1, c.answers[i].cc, c.answers[i].rc);
        // Remembers the sequence number of the last journal entry, or 0 for an empty journal, so
        // that the put count below covers this row alone.
        int32_t mark = 0;
        {
            std::vector<HVQMJOURNAL> all(512);
            int32_t n = hvqmCtlJournalRead(0, all.data(), 512);
            mark = n > 0 ? all[n - 1].seq : 0;
        }
        // msg is shared by all rows, so the marker is written again each time; finding it intact
        // after the send means no id was copied back.
        setMsgStr(msg, KLMSG_STR_MSG_ID, "UNCHANGED");
        bool ok = send(snd);
        EXPECT_EQ(c.code, st.code);
        EXPECT_EQ(c.secondary, st.secondary);
        // The level of the resulting code decides the return value, not the put's completion code,
        // so a send that ends in a warning still returns true.
        EXPECT_EQ(KL_ERR_LEVEL(c.code) < KL_LEVEL_FAILED, ok);
        EXPECT_EQ(c.puts, (int)journal("HVPUT", mark).size());
        EXPECT_EQ(c.depth, depth("SRV.Q"));
        // ids come back after a warning or success, not after a failed put
        bool copied = msgStr(msg, KLMSG_STR_MSG_ID) != "UNCHANGED";
        // InUseThenPut shows why depth is part of the condition: its last injected answer has cc
        // 2, but the second put is performed, depth is 1 and the ids are copied. GroupIncomplete
        // has cc 1 and depth 0, and its ids are copied as well.
        EXPECT_EQ(c.answers.back().cc != 2 || c.depth > 0, copied);
        std::string drain;
        // Empties the queue so that the next row's depth starts from zero; the loop ends at the
        // first get that does not succeed.
        while (getFrom("SRV.Q", &drain, nullptr) == OK()) {}
    }
    hvqmCtlInjectClear();
}

TEST_F(SrvOutcome, WarningPutStillCopiesTheIdsItWasPutWith) {
    // Unlike the injections above, this one lets the put happen and then changes its answer to
    // warning 2100, so there is a real message to compare ids with.
    hvqmCtlInjectAfterNext("HVPUT", 1, 1, 2100);
    EXPECT_TRUE(send(snd));
    EXPECT_EQ(KL_ERR_HALVERN_WARNING, st.code);
    Got g = receive("SRV.Q");
    ASSERT_EQ(OK(), g.r);
    // Compares all 24 bytes, including any zero bytes, which a comparison of C strings would stop
    // at.
    EXPECT_EQ(std::string((char*)g.md.MsgId, 24), msgStr(msg, KLMSG_STR_MSG_ID));
}

TEST_F(SrvOutcome, RetriesSleepTheIntervalBetweenAttempts) {
    setPol(KLPOL_INT_RETRY_COUNT, 3);
    setPol(KLPOL_INT_RETRY_INTERVAL, 40);
    // All three attempts must fail for both pauses to occur. Three attempts have two gaps of 40
    // ms, which gives the lower bound of 80 ms below.
    hvqmCtlInjectNext("HVPUT", 3, 2, 2053);
    // steady_clock does not jump when the system time is adjusted, so the measured span cannot
    // shrink or grow that way.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(send(snd));
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_GE(ms, 80);
    EXPECT_LT(ms, 10000); // two intervals, not two seconds
}

// Implicit open and close: leave-open 0 closes after a good and a failed put, a subscriber
// together with its receiver.
TEST_F(SrvOutcome, ImplicitOpenIsClosedAgainUnlessLeftOpen) {
    setPol(KLPOL_INT_SND_LEAVE_OPEN, 0);
    setPol(KLPOL_INT_SUPPRESS_REG, 1);
    KLHSRV sub = service(KLSRV_TYPE_SUBSCRIBER, "SRV.SUB", "SRV.Q");
    KLHSRV rcv = service(KLSRV_TYPE_SUB_RECEIVER, "SRV.SUB.RCV", "SRV.Q");
    // Ties the receiver to the subscriber; through this link the subscribe call opens and closes
    // both of them.
    klTzSrvSetSubReceiverHandle(sub, rcv, &st);
    KLHSRV plain = service(KLSRV_TYPE_SENDER, "SRV.PLAIN", "SRV.Q");
    for (bool fail : {false, true}) {
        // One failure for the subscribe and one for the plain send. Reason 2030 is not retried, so
        // each call consumes exactly one.
        if (fail) hvqmCtlInjectNext("HVPUT", 2, 2, 2030);
        EXPECT_EQ(!fail, (bool)klTzSrvSubscribe(sub, 0, 0, msg, &st)) << std::hex << st.code;
        // An object handle of -1 means the service is not open.
        EXPECT_EQ(-1, getInt(sub, KLSRV_INT_HVHOBJ));
        EXPECT_EQ(-1, getInt(rcv, KLSRV_INT_HVHOBJ));
        EXPECT_EQ(!fail, (bool)send(plain));
        EXPECT_EQ(-1, getInt(plain, KLSRV_INT_HVHOBJ));
    }
    // Each pass opens sub, rcv and plain once, and two passes make six opens and six closes,
    // whether the puts worked or not.
    EXPECT_EQ(6u, journal("HVOPEN").size());
    EXPECT_EQ(6u, journal("HVCLOSE").size());
    // left open: the next send finds it open
    setPol(KLPOL_INT_SND_LEAVE_OPEN, 1);
    ASSERT_TRUE(send(plain));
    EXPECT_NE(-1, getInt(plain, KLSRV_INT_HVHOBJ));
    ASSERT_TRUE(send(plain));
    // The first of the two sends made the seventh open; the second reused it and added none.
    EXPECT_EQ(7u, journal("HVOPEN").size());
}

// The same send() is used for all four types, and the code follows the type of the service, not
// the call. A receiver has no code of its own here and reports the sender's.
TEST_F(SrvOutcome, WithoutImplicitOpenTheTypeSaysWhatIsNotOpen) {
    setPol(KLPOL_INT_SND_IMPL_OPEN, 0);
    const struct {
        int type;
        int32_t code;
    } cases[] = {{KLSRV_TYPE_SENDER, KL_ERR_SENDER_NOT_OPEN},
                 {KLSRV_TYPE_PUBLISHER, KL_ERR_PUBLISHER_NOT_OPEN},
                 {KLSRV_TYPE_SUBSCRIBER, KL_ERR_SUBSCRIBER_NOT_OPEN},
                 {KLSRV_TYPE_RECEIVER, KL_ERR_SENDER_NOT_OPEN}};
    for (const auto& c : cases) {
        KLHSRV h = service(c.type, "SRV.NOTOPEN." + std::to_string(c.type), "SRV.Q");
        EXPECT_FALSE(send(h));
        EXPECT_EQ(c.code, st.code);
        // The error is also kept on the service itself, so it can be read back without the st of
        // the failed call.
        KLERRCODE last{};
        klTzSrvGetLastError(h, &last);
        EXPECT_EQ(c.code, last.code);
    }
    EXPECT_TRUE(journal("HVOPEN").empty());
    EXPECT_TRUE(send(snd)); // an open service needs no implicit open
}

// The publish has no response handle and fails between the open and the put.
// KLPOL_INT_SND_LEAVE_OPEN 0 does not close the queue on this path, in contrast to a failed put,
// after which it is closed.
TEST_F(SrvOutcome, FailureAfterTheImplicitOpenLeavesItOpen) {
    setPol(KLPOL_INT_SND_LEAVE_OPEN, 0);
    KLHSRV pub = service(KLSRV_TYPE_PUBLISHER, "SRV.PUB", "SRV.Q");
    EXPECT_FALSE(klTzSrvPublish(pub, 0, 0, msg, &st));
    EXPECT_EQ(KL_ERR_NO_RESP_HANDLE, st.code);
    EXPECT_NE(-1, getInt(pub, KLSRV_INT_HVHOBJ));
    // The failed publish leaves no elements of its own behind in the caller's message.
    EXPECT_EQ(0, elementCount(msg));
    EXPECT_TRUE(journal("HVPUT").empty());
}

TEST_F(SrvOutcome, SuppressedSendOpensAndPutsNothing) {
    // Captured by reference, so changing it between the two sends changes the handler's answer: 0
    // yields KL_ERR_OK, 1 yields a warning, and the send returns true both times.
    int cc = 0;
    handle({KLIP_SENDER_SEND},
           [&cc](int, klIpContext* ctx, klIpParms* p, int* suppress, int* pcc, int*) {
               EXPECT_EQ(nullptr, p);
               EXPECT_EQ(std::string("SNS     "), std::string(ctx->hdr.strucId, 8));
               *suppress = 1;
               *pcc = cc;
           });
    // A new service is needed because snd is already open and could not show that the implicit
    // open was skipped.
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.QUIET", "SRV.Q");
    addElement(msg, "keep", "me");
    EXPECT_TRUE(send(h));
    EXPECT_EQ(KL_ERR_OK, st.code);
    cc = 1;
    EXPECT_TRUE(send(h));
    EXPECT_EQ(KL_ERR_POLICY_HANDLER_WARNING, st.code);
    EXPECT_EQ(-1, getInt(h, KLSRV_INT_HVHOBJ));
    EXPECT_TRUE(journal("HVOPEN").empty());
    EXPECT_TRUE(journal("HVPUT").empty());
    EXPECT_EQ(1, elementCount(msg));
    ASSERT_EQ(2u, handlers().seen.size());
    // The context carries the arguments as the caller gave them: hPol is 0 although the session's
    // default policy applies, and dataLen is the 4 from send().
    const klIpSendContext& c = handlers().seen[0].ctx.send;
    EXPECT_EQ(h, c.hSrv);
    EXPECT_EQ(0, c.hPol);
    EXPECT_EQ(msg, c.hMsg);
    EXPECT_EQ(4, c.dataLen);
}

// Refused arguments: the codes in their order, before any handler runs or anything opens.
TEST_F(SrvOutcome, RefusedArgumentsRunNothing) {
    handle({KLIP_SENDER_SEND});
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.ARGS", "SRV.Q");
    KLHMSG full = newMessage("SRV.FULL");
    KLERRCODE s;
    // Gives the message data of its own, so that the TwoDataSources row, which also passes a
    // buffer, offers two sources at once.
    klTzMsgWriteBytes(full, 3, "own", &s);
    const struct {
        const char* name;
        KLHSRV srv;
        KLHSRV resp;
        KLHMSG req;
        int len;
        const void* data;
        KLHMSG m;
        int32_t code;
    } cases[] = {
        {"BadService", KL_HANDLE(KL_HTYPE_SERVICE, 77), 0, 0, 1, "x", 0, KL_ERR_SERVICE_HANDLE_ERR},
        {"BadMessage", h, 0, 0, 1, "x", KL_HANDLE(KL_HTYPE_MESSAGE, 99), KL_ERR_MESSAGE_HANDLE_ERR},
        {"BadRequest", h, 0, KL_HANDLE(KL_HTYPE_MESSAGE, 99), 1, "x", 0, KL_ERR_MESSAGE_HANDLE_ERR},
        {"BadResponse", h, KL_HANDLE(KL_HTYPE_SERVICE, 77), 0, 1, "x", 0,
         KL_ERR_RESP_RCVR_HANDLE_ERR},
        {"NegativeLength", h, 0, 0, -1, "x", 0, KL_ERR_INV_SND_DATA_LEN},
        {"NullData", h, 0, 0, 5, nullptr, 0, KL_ERR_INV_SND_DATA_PTR},
        {"TwoDataSources", h, 0, 0, 5, "hello", full, KL_ERR_DATA_SOURCE_NOT_UNIQUE},
    };
    for (const auto& c : cases) {
        // Called directly rather than through send(), since a zero message handle in the table
        // must arrive as zero.
        EXPECT_FALSE(klTzSrvSend(c.srv, 0, c.resp, c.req, c.len, (void*)c.data, c.m, &st))
            << c.name;
        EXPECT_EQ(c.code, st.code) << c.name;
    }
    // A missing session and a closed one are told apart: the first is refused before the handler,
    // the second after it has been called.
    klTzSrvSetSessionHandle(h, 0, &st);
    EXPECT_FALSE(send(h));
    EXPECT_EQ(KL_ERR_SESSION_HANDLE_NULL, st.code);
    klTzSrvSetSessionHandle(h, ses, &st);
    closeSession();
    EXPECT_FALSE(send(h));
    EXPECT_EQ(KL_ERR_SESSION_NOT_OPEN, st.code);
    openSession();
    EXPECT_EQ(1u, handlers().seen.size()); // only the send refused for the closed session
    EXPECT_TRUE(journal("HVOPEN").empty());
    EXPECT_TRUE(journal("HVPUT").empty());
}

// Values longer than their descriptor field fail the send; nothing is put or cut.
TEST_F(SrvOutcome, ValuesLongerThanTheirFieldsPutNothing) {
    // the message takes longer ids only in a session never opened (transport type 4)
    KLHMSG m = newMessage("SRV.LONGIDS");
    ASSERT_TRUE(klTzMsgSetSessionHandle(m, kltest::createSession(dir, false, "UNOPENED"), &st));
    setMsgStr(m, KLMSG_STR_CORREL_ID, std::string(30, 'C'));
    // Moving the message to the real session keeps the 30 character id, which is longer than the
    // 24 bytes of the descriptor's field, so the refusal falls to the send.
    ASSERT_TRUE(klTzMsgSetSessionHandle(m, ses, &st));
    EXPECT_FALSE(send(snd, m));
    EXPECT_EQ(KL_ERR_COR_ID_BUFF_LEN_ERR, st.code);
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.LONGFMT", "SRV.Q");
    setStr(h, KLSRV_STR_DFT_MSG_FORMAT, "NINECHARS");
    // A blank format makes the send take the service's default, here nine characters for a field
    // of eight.
    setMsgStr(msg, KLMSG_STR_FORMAT, "        ");
    EXPECT_FALSE(send(h));
    EXPECT_EQ(KL_ERR_FMT_BUFF_LEN_ERR, st.code);
    EXPECT_TRUE(journal("HVPUT").empty());
    EXPECT_EQ(std::string(30, 'C'), msgStr(m, KLMSG_STR_CORREL_ID));
}

// A handler that fails before the put ends the send: nothing is put, and the queue opened for
// it stays open. One that fails after the put cannot undo it: the send completes (its queue
// closed again) and warns that the message went, the handler's reason as secondary.
TEST_F(SrvOutcome, HandlerFailureBeforeThePutEndsTheSendAfterItWarns) {
    setPol(KLPOL_INT_SND_LEAVE_OPEN, 0);
    int at = 0;
    // Registered for 36 and 37, the handler is called with points 1021 before the put and 1022
    // after it; at selects which of the two calls fails.
    handle({36, 37}, [&at](int point, klIpContext*, klIpParms*, int*, int* cc, int* rc) {
        if (point == at) *cc = 2, *rc = 42;
    });
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.HFAIL", "SRV.Q");
    // The failure after the put has to be tested first. It ends with h closed, so the second send
    // opens the queue again and can show that it stays open.
    at = 1022;
    EXPECT_TRUE(send(h));
    EXPECT_EQ(KL_ERR_UNEXPECTED_SEND_ERR, st.code);
    EXPECT_EQ(42, st.secondary);
    EXPECT_EQ(-1, getInt(h, KLSRV_INT_HVHOBJ));
    at = 1021;
    EXPECT_FALSE(send(h));
    EXPECT_EQ(KL_ERR_POLICY_HANDLER_ERR, st.code);
    EXPECT_EQ(42, st.secondary);
    EXPECT_NE(-1, getInt(h, KLSRV_INT_HVHOBJ)); // not closed after a failed handler
    // Two sends but one put: the one whose handler failed afterwards.
    EXPECT_EQ(1u, journal("HVPUT").size());
}

} // namespace
