// Publish/subscribe commands read back from the queue and decoded (no broker): the command
// and option elements in their order, in the RFH and the RFH2 form.
#include "srv_fixture.h"

using namespace srvtest;

namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// One row of the table: the policy settings and message state that go in, and the decoded elements
// that must come out.
struct CmdCase {
    const char* name;
    int command; // KLSRV_CMD_PUBLISH ... KLSRV_CMD_UNSUBSCRIBE
    int sndType;
    // Applied in order to a new policy, after the settings common to all rows.
    std::vector<std::pair<int, int>> policy;
    bool correl;   // the message carries a correlation id
    Elements want; // the elements in order, the queue name and manager excepted
};

// Rows differ in what must be left out as much as in what appears. NoReg replaces the registration
// options, and CorrelAsId needs a correlation id in the message besides the policy. Persistence
// shows in the RFH2 subscriptions only: 1 gives Pers, 0 NonPers, -1 PersAsQueue, -2 PersAsPub. The
// subscription point is set for every row but expected only in RFH2 subscribe and unsubscribe
// commands.
const CmdCase cmdCases[] = {
    {"PublishRfhRegistration",
     1,
     4,
     {{KLPOL_INT_PUB_ANON, 1},
      {KLPOL_INT_PUB_LOCAL, 1},
      {KLPOL_INT_ACCEPT_DIRECT, 1},
      {KLPOL_INT_PUB_USE_CORREL_ID, 1},
      {KLPOL_INT_RETAIN_PUBS, 1},
      {KLPOL_INT_PUB_OTHERS_ONLY, 1}},
     true,
     {{"HVPSCommand", "Publish"},
      {"HVPSRegOpts", "Anon"},
      {"HVPSRegOpts", "Local"},
      {"HVPSRegOpts", "DirectReq"},
      {"HVPSRegOpts", "CorrelAsId"},
      {"HVPSPubOpts", "RetainPub"},
      {"HVPSPubOpts", "OtherSubsOnly"},
      {"HVPSPubOpts", "CorrelAsId"}}},
    {"PublishRfhNoReg",
     1,
     1,
     {{KLPOL_INT_SUPPRESS_REG, 1},
      {KLPOL_INT_PUB_ANON, 1},
      {KLPOL_INT_PUB_LOCAL, 1},
      {KLPOL_INT_ACCEPT_DIRECT, 1},
      {KLPOL_INT_PUB_USE_CORREL_ID, 1}},
     true,
     {{"HVPSCommand", "Publish"}, {"HVPSPubOpts", "NoReg"}, {"HVPSPubOpts", "CorrelAsId"}}},
    {"PublishRfh2Local",
     1,
     5,
     {{KLPOL_INT_PUB_LOCAL, 1}, {KLPOL_INT_PUB_USE_CORREL_ID, 1}},
     false,
     {{"HVPSCommand", "Publish"}, {"HVPSPubOpts", "Local"}}},
    {"SubscribeRfh",
     2,
     4,
     {{KLPOL_INT_SUB_ANON, 1},
      {KLPOL_INT_SUB_LOCAL, 1},
      {KLPOL_INT_NEW_PUBS_ONLY, 1},
      {KLPOL_INT_PUB_ON_REQ, 1},
      {KLPOL_INT_SUB_USE_CORREL_ID, 1},
      {KLPOL_INT_INFORM_IF_RET, 1},
      {KLPOL_INT_DLY_PERSISTENCE, 1}},
     false,
     {{"HVPSCommand", "RegSub"},
      {"HVPSRegOpts", "Anon"},
      {"HVPSRegOpts", "Local"},
      {"HVPSRegOpts", "NewPubsOnly"},
      {"HVPSRegOpts", "PubOnReqOnly"},
      {"HVPSRegOpts", "InformIfRet"}}},
    {"SubscribeRfh2Persistence",
     2,
     5,
     {{KLPOL_INT_DLY_PERSISTENCE, -2},
      {KLPOL_INT_SUB_USE_CORREL_ID, 1},
      {KLPOL_INT_INFORM_IF_RET, 0}},
     true,
     {{"HVPSCommand", "RegSub"},
      {"HVPSRegOpts", "CorrelAsId"},
      {"HVPSRegOpts", "PersAsPub"},
      {"HVPSSubPoint", "/sports"}}},
    {"SubscribeRfh2Pers",
     2,
     3,
     {{KLPOL_INT_DLY_PERSISTENCE, 1}, {KLPOL_INT_INFORM_IF_RET, 0}},
     false,
     {{"HVPSCommand", "RegSub"}, {"HVPSRegOpts", "Pers"}, {"HVPSSubPoint", "/sports"}}},
    {"SubscribeRfh2NonPers",
     2,
     5,
     {{KLPOL_INT_DLY_PERSISTENCE, 0}, {KLPOL_INT_INFORM_IF_RET, 0}},
     false,
     {{"HVPSCommand", "RegSub"}, {"HVPSRegOpts", "NonPers"}, {"HVPSSubPoint", "/sports"}}},
    {"SubscribeRfh2AsQueue",
     2,
     5,
     {{KLPOL_INT_DLY_PERSISTENCE, -1}, {KLPOL_INT_INFORM_IF_RET, 0}},
     false,
     {{"HVPSCommand", "RegSub"}, {"HVPSRegOpts", "PersAsQueue"}, {"HVPSSubPoint", "/sports"}}},
    {"UnsubscribeRfh",
     3,
     2,
     {{KLPOL_INT_REMOVE_ALL_SUBS, 1}, {KLPOL_INT_SUB_USE_CORREL_ID, 1}},
     true,
     {{"HVPSCommand", "DeregSub"}, {"HVPSRegOpts", "DeregAll"}, {"HVPSRegOpts", "CorrelAsId"}}},
    {"UnsubscribeRfh2NoCorrel",
     3,
     5,
     {{KLPOL_INT_SUB_USE_CORREL_ID, 1}},
     false,
     {{"HVPSCommand", "DeregSub"}, {"HVPSSubPoint", "/sports"}}},
};

class SrvCmd : public SrvTest {
  public:
    // The receiver service whose queue, SRV.SUBQ, is named in subscribe and unsubscribe commands.
    KLHSRV rcv = 0;
    void SetUp() override {
        // Must come first: it creates the store, the session and the policy that the following
        // lines use.
        SrvTest::SetUp();
        defineQ("SRV.BROKER");
        defineQ("SRV.SUBQ");
        rcv = service(KLSRV_TYPE_SUB_RECEIVER, "SRV.SUB.RCV", "SRV.SUBQ");
        setPolStr(KLPOL_STR_SUBS_POINT, "/sports");
        setPol(KLPOL_INT_SND_LEAVE_OPEN, 0);
    }
    // The elements without the subscriber's queue and queue manager and the broker elements.
    static Elements commandElements(const Got& g) {
        Elements out;
        // Keeps the order of the elements, since the tests compare whole lists. rfind with
        // position 0 matches OPT_ only at the start of a name.
        for (const auto& e : g.elements)
            if (e.first.find("QName") == std::string::npos &&
                e.first.find("QMgrName") == std::string::npos && e.first.rfind("OPT_", 0) != 0)
                out.push_back(e);
        return out;
    }
};

TEST_F(SrvCmd, CommandElementsByPolicyAndForm) {
    defineQ("SRV.REPLY");
    KLHSRV resp = service(KLSRV_TYPE_RECEIVER, "SRV.RESP", "SRV.REPLY");
    // Gives each case's service its own name, SRV.CMD.0, SRV.CMD.1 and so on.
    int n = 0;
    for (const auto& c : cmdCases) {
        SCOPED_TRACE(c.name);
        // A new policy for each case keeps one row's settings out of the next. It replaces the
        // fixture's pol, so setPol and setPolStr below act on it.
        pol = klTzPolCreate(0, -1, (char*)"SRV.CMD.POLICY", &st);
        klTzPolSetSessionHandle(pol, ses, &st);
        // SetUp made these two settings on the session's default policy, so the new one needs them
        // again.
        setPolStr(KLPOL_STR_SUBS_POINT, "/sports");
        setPol(KLPOL_INT_SND_LEAVE_OPEN, 0);
        for (const auto& p : c.policy) setPol(p.first, p.second);
        // Unsubscribing also goes through a subscriber service.
        KLHSRV h = service(c.command == 1 ? KLSRV_TYPE_PUBLISHER : KLSRV_TYPE_SUBSCRIBER,
                           "SRV.CMD." + std::to_string(n++), "SRV.BROKER");
        setInt(h, KLSRV_INT_SND_TYPE, c.sndType);
        klTzSrvSetSubReceiverHandle(h, rcv, &st);
        KLHMSG m = newMessage("SRV.CMD.MSG");
        addElement(m, "HVPSTopic", "scores");
        if (c.correl) setMsgStr(m, KLMSG_STR_CORREL_ID, "CID");
        // the case's policy named in the call (the session's default policy is another)
        int ok = c.command == 1   ? klTzSrvPublish(h, pol, resp, m, &st)
                 : c.command == 2 ? klTzSrvSubscribe(h, pol, resp, m, &st)
                                  : klTzSrvUnsubscribe(h, pol, resp, m, &st);
        ASSERT_TRUE(ok) << std::hex << st.code;
        // The command and option elements go into the sent data only; the application's message
        // still holds just its topic.
        EXPECT_EQ(1, elementCount(m));
        // Takes the message off the queue, so the next case reads its own command.
        Got g = receive("SRV.BROKER");
        ASSERT_EQ(OK(), g.r);
        // With a response service in the call the message type is 1; a publish without one is sent
        // as type 8, as PublishThatRegistersNeedsAResponseService shows.
        EXPECT_EQ(1, g.md.MsgType);
        // the application's topic is kept; the header places the command first
        EXPECT_EQ(1, g.count("HVPSTopic"));
        // The topic was counted above and is dropped here, so the rest can be compared with the
        // row in exact order.
        Elements got;
        for (const auto& e : commandElements(g))
            if (e.first != "HVPSTopic") got.push_back(e);
        EXPECT_EQ(c.want, got);
        if (c.command != 1) {
            std::string qName = "HVPSQName";
            EXPECT_EQ(1, g.count(qName)) << qName;
            EXPECT_EQ(1, g.count("HVPSQMgrName"));
            // The queue must be the receiver's, not SRV.BROKER, on which the subscriber service
            // itself was created.
            for (const auto& e : g.elements) {
                if (e.first == qName) {
                    EXPECT_EQ("SRV.SUBQ", e.second);
                }
            }
        }
        klTzMsgDelete(&m, &st);
    }
}

TEST_F(SrvCmd, CommandAlreadyInTheMessageAddsNothing) {
    // Both settings would add publish options to a generated command, so an element count still at
    // 1 shows that the refusal left no part of them behind.
    setPol(KLPOL_INT_SUPPRESS_REG, 1);
    setPol(KLPOL_INT_RETAIN_PUBS, 1);
    KLHSRV pub = service(KLSRV_TYPE_PUBLISHER, "SRV.PUB", "SRV.BROKER");
    addElement(msg, "HVPSCommand", "Publish");
    EXPECT_FALSE(klTzSrvPublish(pub, 0, 0, msg, &st));
    EXPECT_EQ(KL_ERR_COMMAND_ALREADY_EXISTS, st.code);
    EXPECT_EQ(1, elementCount(msg));
    // The refusal comes before the put: nothing reaches the broker's queue.
    EXPECT_EQ(0, depth("SRV.BROKER"));
}

// Registration is not suppressed here, and in the two RFH forms a publish then fails if the
// response handle is 0. The RFH2 form is sent without one.
TEST_F(SrvCmd, PublishThatRegistersNeedsAResponseService) {
    for (int snd : {KLSRV_SND_HVRFH, KLSRV_SND_INTEGRATOR_V1}) {
        KLHSRV pub = service(KLSRV_TYPE_PUBLISHER, "SRV.PUB." + std::to_string(snd), "SRV.BROKER");
        setInt(pub, KLSRV_INT_SND_TYPE, snd);
        EXPECT_FALSE(klTzSrvPublish(pub, 0, 0, msg, &st));
        EXPECT_EQ(KL_ERR_NO_RESP_HANDLE, st.code);
        // The object handle would be -1 for a service that is not open, so the missing response
        // service is noticed only after the open.
        EXPECT_NE(-1, getInt(pub, KLSRV_INT_HVHOBJ)); // opened, and left open
    }
    KLHSRV pub2 = service(KLSRV_TYPE_PUBLISHER, "SRV.PUB.RFH2", "SRV.BROKER");
    setInt(pub2, KLSRV_INT_SND_TYPE, KLSRV_SND_HVRFH2);
    EXPECT_TRUE(klTzSrvPublish(pub2, 0, 0, msg, &st));
    EXPECT_EQ(8, receive("SRV.BROKER").md.MsgType);
}

TEST_F(SrvCmd, SubscriberWithoutItsReceiverIsAnInternalError) {
    // No klTzSrvSetSubReceiverHandle call follows, so the command has no receiver to take a queue
    // name from.
    KLHSRV sub = service(KLSRV_TYPE_SUBSCRIBER, "SRV.LONELY", "SRV.BROKER");
    // Opening beforehand shows that the service itself works, so the failure below belongs to the
    // subscribe call.
    ASSERT_TRUE(klTzSrvOpen(sub, 0, &st));
    EXPECT_FALSE(klTzSrvSubscribe(sub, 0, 0, msg, &st));
    EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, st.code);
    // Neither the message nor the queue may show traces of the failed command.
    EXPECT_EQ(0, elementCount(msg));
    EXPECT_EQ(0, depth("SRV.BROKER"));
}

} // namespace
