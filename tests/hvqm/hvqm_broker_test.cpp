/* Local queue manager: the publish/subscribe broker, fed with commands built by the message
   library's RFH and RFH2 builders. */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "hvqm_fixture.h"
#include "klhdr.h"
#include "klmsg.h"
#include "klpol.h"
#include "session_env.h"

namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;
// "HVQM" and 44 blanks make 48 characters, the width setName is given for queue names here. The
// first test expects the broker to report this name as plain "HVQM", with the padding gone.
const std::string kPad48 = "HVQM" + std::string(44, ' ');

/* The bytes of `text` as the header of that form carries them (RFH: UTF-8, RFH2: UTF-16). */
std::string asCarried(const std::string& text, int form) {
    if (form == 1) return text;
    std::string u;
    // Each character is followed by a zero byte, low byte first, so "ok" becomes 6F 00 6B 00. This
    // holds for ASCII text, which is what the tests pass.
    for (char c : text) u += std::string{c, '\0'};
    return u;
}

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

} // namespace

// Runs each test once per header form, 1 for RFH and 2 for RFH2. A command goes from an element
// list through header, which has the message library build the bytes, to send, which puts them on
// BROKER.IN. Tests then look at the results with take, expectReply and subscriptions. Commands and
// gets share the connection of the session, so the session has to be open before hc is fetched and
// has to outlive its use.
class HvqmBrokerTest : public HvqmTest, public ::testing::WithParamInterface<int> {
  protected:
    HCONN hc = 0;
    HOBJ cmdQ = 0;
    KLHSES ses = 0;
    int form() const { return GetParam(); }

    void SetUp() override {
        HvqmTest::SetUp();
        ASSERT_EQ(0, InitCommonServices("KLT", "0", ""));
        kltest::sessionFiles(dir);
        ses = kltest::createSession(dir);
        ASSERT_TRUE(kltest::openSession(ses, 1208));
        for (const char* q : {"BROKER.IN", "SUB.Q", "SUB2.Q", "REPLY.Q"}) defineQ(q);
        // A model queue exists so that a test can name it as a subscriber's queue and see it
        // refused.
        HVQMQATTRS model;
        hvqmCtlDefaultAttrs(&model);
        model.queueType = HVQT_MODEL;
        ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, "MODEL.Q", &model, 1));
        // BROKER.IN has to be defined before it can be made the broker's queue. From here on a
        // command put to it is handled without the test starting a run.
        ASSERT_EQ(0, hvqmCtlBrokerQueue(nullptr, "BROKER.IN", 1));
        KLERRCODE st;
        hc = klTzConGetHvhConn(klTzSesGetConnectionHandle(ses, &st), ses, &st); // the session's
        cmdQ = openOk(hc, "BROKER.IN", HVOO_OUTPUT);
    }
    void TearDown() override { kltest::deleteSession(&ses); }

    /* A command header built by the message library from elements in list order. */
    std::string header(const Elements& elems) {
        KLERRCODE st{};
        KLHMSG msg = klTzMsgCreate(0, -1, "CMD", &st);
        EXPECT_NE(0, msg);
        EXPECT_TRUE(klTzMsgSetSessionHandle(msg, ses, &st));
        for (const auto& e : elems)
            EXPECT_TRUE(klTzMsgAddElement(msg, -1, e.first.c_str(), KLELEM_KIND_LITERAL, -1,
                                          e.second.c_str(), KLELEM_KIND_LITERAL, 0, nullptr, 0,
                                          &st))
                << e.first;
        void* h = nullptr;
        int32_t len = 0;
        klTzMessage* rec = klTzMsgFromHandle(msg);
        int32_t rc = form() == 1 ? BuildMsgRFH(rec, &h, &len) : BuildMsgRFH2(rec, &h, &len);
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
        // this method returns a string. A failed build yields an empty header and a recorded
        // failure.
        EXPECT_EQ(KL_ERR_OK, rc);
        // The bytes are copied with their length, since a header may hold zero bytes, and before
        // the builder's buffer is freed below.
        std::string out = rc == KL_ERR_OK ? std::string((const char*)h, len) : std::string();
        if (h) klFree("Converted Header", h);
        klTzMsgDelete(&msg, &st);
        return out;
    }
    /* Puts a command; a request names REPLY.Q. */
    void send(const Elements& elems, const std::string& payload = "", bool request = true,
              HVMD* mdIn = nullptr) {
        HVMD md = HVMD_DEFAULT;
        // A caller's descriptor supplies fields such as CorrelId, Report or Persistence. Format
        // and CCSID are overwritten in either case, and a request also overwrites MsgType and
        // ReplyToQ, so a test that sets its own reply queue must pass request as false.
        if (mdIn) md = *mdIn;
        memcpy(md.Format, form() == 1 ? HVFMT_RF_HEADER : HVFMT_RF_HEADER_2, 8);
        md.CodedCharSetId = 1208;
        if (request) {
            md.MsgType = HVMT_REQUEST;
            setName(md.ReplyToQ, 48, "REPLY.Q");
        }
        std::string data = header(elems) + payload;
        ASSERT_EQ(OK(), put(hc, cmdQ, data, &md));
        // Hands back the descriptor as the put left it, so that expectReply can compare the
        // reply's CorrelId with the request's MsgId.
        if (mdIn) *mdIn = md;
    }
    // Options come before the topic and queue in the list, and header keeps that order. The name
    // HVPSRegOpts is repeated once for each option.
    Elements regSub(const std::string& topic, const std::string& queue,
                    std::vector<std::string> opts = {}) {
        Elements e{{"HVPSCommand", "RegSub"}};
        for (auto& o : opts) e.push_back({"HVPSRegOpts", o});
        e.push_back({"HVPSTopic", topic});
        e.push_back({"HVPSQName", queue});
        e.push_back({"HVPSQMgrName", kPad48});
        return e;
    }
    /* Takes the next message of a queue: its data, or "none". */
    std::string take(const char* queue, HVMD* md = nullptr) {
        // The queue is opened and closed on each call, so no input handle stays open between
        // steps; tests delete and redefine queues in between.
        HOBJ in = openOk(hc, queue, HVOO_INPUT_SHARED);
        HVMD local = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        char buf[4096];
        int32_t len = 0;
        Rc r;
        HVGET(hc, in, md ? md : &local, &gmo, sizeof buf, buf, &len, &r.cc, &r.rc);
        close(hc, &in);
        // Any completion other than OK gives "none", not just an empty queue. A message without
        // data gives an empty string, so the two stay distinguishable.
        return r == OK() ? std::string(buf, len) : "none";
    }
    /* The reply's completion word ("0"/"ok" ...) check: ok or error with a reason. */
    void expectReply(int32_t reason, const HVMD* req = nullptr) {
        HVMD md = HVMD_DEFAULT;
        std::string r = take("REPLY.Q", &md);
        ASSERT_NE("none", r);
        EXPECT_EQ(HVMT_REPLY, md.MsgType);
        if (req) {
            EXPECT_EQ(0, memcmp(md.CorrelId, req->MsgId, 24));
        }
        // Reason 0 is completion 0, a failed delivery is a warning with 1, and any other reason is
        // an error with 2. An unknown command, for instance, must show "HVPSCompCode 2" in RFH and
        // "<Completion>error" in RFH2.
        int cc = reason == 0 ? 0 : reason == HVRCPS_DELIVERY_FAILED ? 1 : 2;
        static const char* kWords[] = {"ok", "warning", "error"};
        std::string word = form() == 1 ? "HVPSCompCode " + std::to_string(cc)
                                       : "<Completion>" + std::string(kWords[cc]);
        EXPECT_TRUE(contains(r, asCarried(word, form()))) << r;
        std::string rs = form() == 1 ? "HVPSReason " + std::to_string(reason)
                                     : "<Reason>" + std::to_string(reason) + "</Reason>";
        EXPECT_TRUE(contains(r, asCarried(rs, form())));
    }
    int32_t subscriptions() {
        // Starts at -1 so that a count the call did not write cannot pass for zero. The null
        // buffer of size 0 asks for the count alone.
        int32_t n = -1;
        EXPECT_EQ(0, hvqmCtlSubscriptions(nullptr, nullptr, 0, &n));
        return n;
    }
};

// The suffix makes the form readable in test names, as in
// Forms/HvqmBrokerTest.CommandsWaitForCommitAndForTheSwitch/RFH2.
INSTANTIATE_TEST_SUITE_P(Forms, HvqmBrokerTest, ::testing::Values(1, 2),
                         [](const auto& i) { return i.param == 1 ? "RFH" : "RFH2"; });

TEST_P(HvqmBrokerTest, SubscriberGetsThePublicationAndRequestsAreAnswered) {
    HVMD req = HVMD_DEFAULT;
    // req comes back from send with the MsgId of the put, which the reply has to carry as its
    // CorrelId.
    send(regSub("news/local", "SUB.Q"), "", true, &req);
    expectReply(0, &req);
    HVQMSUB sub[2];
    int32_t n = 0;
    ASSERT_EQ(0, hvqmCtlSubscriptions(nullptr, sub, 2, &n));
    ASSERT_EQ(1, n);
    EXPECT_STREQ("news/local", sub[0].topic);
    EXPECT_STREQ("SUB.Q", sub[0].queue);
    EXPECT_STREQ("HVQM", sub[0].qmgr);
    // A registration without a persistence option is recorded as following the publication.
    EXPECT_EQ(HVQM_SUB_PERS_AS_PUB, sub[0].persistence);

    /* a request with report option 0x40 is answered under its correlation id */
    HVMD pub = HVMD_DEFAULT;
    pub.Report = HVRO_PASS_CORREL_ID;
    memset(pub.CorrelId, 'c', 24);
    send({{"HVPSCommand", "Publish"}, {"HVPSTopic", "news/local"}}, "hello", true, &pub);
    HVMD rmd = HVMD_DEFAULT;
    ASSERT_NE("none", take("REPLY.Q", &rmd));
    // Here the reply carries the request's own CorrelId, 24 times 'c', where the registration
    // above was answered under its MsgId.
    EXPECT_EQ(0, memcmp(rmd.CorrelId, pub.CorrelId, 24));
    HVMD got = HVMD_DEFAULT;
    std::string d = take("SUB.Q", &got);
    // Both header versions start with the same four characters, so this check needs no distinction
    // by form; the Format field below tells them apart.
    EXPECT_EQ("RFH ", d.substr(0, 4));
    EXPECT_EQ("hello", d.substr(d.size() - 5));
    EXPECT_TRUE(contains(d, asCarried("news/local", form())));
    EXPECT_EQ(0, memcmp(got.Format, form() == 1 ? HVFMT_RF_HEADER : HVFMT_RF_HEADER_2, 8));
    // SUB2.Q was not registered, and the broker must have taken both commands off its queue.
    EXPECT_EQ("none", take("SUB2.Q"));
    EXPECT_EQ("none", take("BROKER.IN"));
    /* another topic reaches nobody */
    send({{"HVPSCommand", "Publish"}, {"HVPSTopic", "news/other"}}, "x", false);
    EXPECT_EQ("none", take("SUB.Q"));
}

TEST_P(HvqmBrokerTest, RetainedPublicationsAndRegistrationOptions) {
    // Published before anyone subscribes, so whatever the cases below receive can come from the
    // retained copy alone.
    send({{"HVPSCommand", "Publish"}, {"HVPSPubOpts", "RetainPub"}, {"HVPSTopic", "t"}}, "kept",
         false);
    int32_t n = 0;
    HVQMRETAINED ret[1];
    ASSERT_EQ(0, hvqmCtlRetained(nullptr, ret, 1, &n));
    EXPECT_EQ(1, n);
    struct Case {
        const char* queue;
        std::vector<std::string> opts;
        bool delivered, marked;
    } cases[] = {
        {"SUB.Q", {}, true, false},
        {"SUB2.Q", {"InformIfRet"}, true, true},
        {"REPLY.Q", {"NewPubsOnly"}, false, false},
    };
    // Each case registers a different queue for the same topic. A plain registration gets "kept"
    // unmarked, InformIfRet gets it with the IsRetainedPub mark, and NewPubsOnly gets nothing.
    for (const Case& c : cases) {
        send(regSub("t", c.queue, c.opts), "", false);
        std::string d = take(c.queue);
        EXPECT_EQ(c.delivered, d != "none") << c.queue;
        EXPECT_EQ(c.marked, contains(d, asCarried("IsRetainedPub", form()))) << c.queue;
        if (c.delivered) {
            EXPECT_EQ("kept", d.substr(d.size() - 4));
        }
    }
    /* a later retained publication replaces the first */
    send({{"HVPSCommand", "Publish"}, {"HVPSPubOpts", "RetainPub"}, {"HVPSTopic", "t"}}, "new",
         false);
    ASSERT_EQ(0, hvqmCtlRetained(nullptr, ret, 1, &n));
    // Still one retained publication after two on topic "t", as the second takes the first one's
    // place.
    EXPECT_EQ(1, n);
    // SUB.Q is still registered from the first case, so it receives "new" as an ordinary
    // publication.
    std::string live = take("SUB.Q");
    EXPECT_EQ("new", live.substr(live.size() - 3));
    // Registering the same topic and queue again delivers the retained publication once more, and
    // it must now be the replacement.
    send(regSub("t", "SUB.Q"), "", false);
    std::string again = take("SUB.Q");
    EXPECT_EQ("new", again.substr(again.size() - 3));
}

TEST_P(HvqmBrokerTest, OtherSubsOnlyCorrelAsIdAndPersistenceWords) {
    HVMD reg = HVMD_DEFAULT;
    memset(reg.CorrelId, 'k', 24);
    // The registration's own CorrelId, 24 times 'k', is what CorrelAsId ties to the subscription;
    // the end of this test looks for it on a delivered copy.
    send(regSub("p", "SUB.Q", {"CorrelAsId"}), "", false, &reg);
    // The Pers option is tried in the RFH2 form alone. In RFH the same queue registers without it,
    // which gives the two expectations on persistence below.
    if (form() == 2)
        send(regSub("q", "SUB2.Q", {"Pers"}), "", false);
    else
        send(regSub("q", "SUB2.Q"), "", false);
    /* the publisher names SUB.Q as its own queue: OtherSubsOnly skips it */
    HVMD pub = HVMD_DEFAULT;
    // Works because the publication is sent with request false; otherwise send would replace this
    // name with REPLY.Q.
    setName(pub.ReplyToQ, 48, "SUB.Q");
    pub.Persistence = HVPER_NOT_PERSISTENT;
    // One command publishes on both topics. SUB.Q is subscribed to "p" and is left out as the
    // publisher's queue, while SUB2.Q receives its copy through "q".
    send({{"HVPSCommand", "Publish"},
          {"HVPSPubOpts", "OtherSubsOnly"},
          {"HVPSTopic", "p"},
          {"HVPSTopic", "q"}},
         "o", false, &pub);
    EXPECT_EQ("none", take("SUB.Q"));
    HVMD got = HVMD_DEFAULT;
    ASSERT_NE("none", take("SUB2.Q", &got));
    // The publication is not persistent. With Pers the copy becomes persistent all the same, and
    // without it the copy follows the publication.
    EXPECT_EQ(form() == 2 ? HVPER_PERSISTENT : HVPER_NOT_PERSISTENT, got.Persistence);
    // This publication names no queue of its own, so SUB.Q receives it, with the CorrelId of the
    // registration rather than one from the publisher.
    send({{"HVPSCommand", "Publish"}, {"HVPSTopic", "p"}}, "c", false);
    got = HVMD_DEFAULT;
    ASSERT_NE("none", take("SUB.Q", &got));
    EXPECT_EQ(0, memcmp(got.CorrelId, reg.CorrelId, 24));
}

TEST_P(HvqmBrokerTest, DeregistrationOfNamedTopicsOfAllAndOfNone) {
    send(regSub("a", "SUB.Q"), "", false);
    send(regSub("b", "SUB.Q"), "", false);
    send(regSub("c", "SUB.Q"), "", false);
    send(regSub("a", "SUB2.Q"), "", false);
    // Three topics for SUB.Q and one for SUB2.Q. Topic "a" is held by both, which shows that
    // removal goes by topic and queue together.
    ASSERT_EQ(4, subscriptions());
    Elements dereg{{"HVPSCommand", "DeregSub"},
                   {"HVPSTopic", "a"},
                   {"HVPSQName", "SUB.Q"},
                   {"HVPSQMgrName", kPad48}};
    send(dereg);
    expectReply(0);
    EXPECT_EQ(3, subscriptions());
    send(dereg); /* no longer registered */
    expectReply(HVRCPS_NOT_REGISTERED);
    EXPECT_EQ(3, subscriptions());
    // No topic is named: DeregAll removes the remaining "b" and "c" of SUB.Q, and the count falls
    // from 3 to the one subscription of SUB2.Q.
    send({{"HVPSCommand", "DeregSub"},
          {"HVPSRegOpts", "DeregAll"},
          {"HVPSQName", "SUB.Q"},
          {"HVPSQMgrName", kPad48}});
    expectReply(0);
    EXPECT_EQ(1, subscriptions());
}

TEST_P(HvqmBrokerTest, BadCommandsAreAnsweredOrDeadLetteredAndChangeNothing) {
    // One valid subscription stands throughout, so the count of 1 after each case shows that a bad
    // command neither added nor removed any.
    send(regSub("kept", "SUB.Q"), "", false);
    struct Case {
        const char* what;
        Elements elems;
        int32_t reason;
    } cases[] = {
        {"no command", {{"HVPSTopic", "t"}}, HVRCPS_NO_COMMAND},
        {"unknown command",
         {{"HVPSCommand", "Frobnicate"}, {"HVPSTopic", "t"}},
         HVRCPS_UNKNOWN_COMMAND},
        {"unknown option", regSub("t", "SUB.Q", {"Sometimes"}), HVRCPS_UNKNOWN_OPTION},
        {"no topic", {{"HVPSCommand", "RegSub"}, {"HVPSQName", "SUB.Q"}}, HVRCPS_NO_TOPIC},
        {"oversized topic", regSub(std::string(HVQM_MAX_TOPIC_LENGTH + 1, 't'), "SUB.Q"),
         HVRCPS_TOO_LONG},
        {"unknown queue", regSub("t", "NO.SUCH.Q"), HVRCPS_BAD_QUEUE},
        {"model queue", regSub("t", "MODEL.Q"), HVRCPS_BAD_QUEUE},
        {"bad queue name", regSub("t", "BAD NAME"), HVRCPS_BAD_QUEUE},
        {"remote queue",
         {{"HVPSCommand", "RegSub"},
          {"HVPSTopic", "t"},
          {"HVPSQName", "SUB.Q"},
          {"HVPSQMgrName", "FARAWAY"}},
         HVRCPS_REMOTE_Q_MGR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each command is sent twice. As a request it is answered on REPLY.Q with the reason;
        // without a reply wanted it lands on the dead-letter queue, where the reason is in the
        // descriptor's Feedback.
        send(c.elems);
        expectReply(c.reason);
        send(c.elems, "", false);
        HVMD dl = HVMD_DEFAULT;
        // Taking the message also empties the dead-letter queue for the next case.
        ASSERT_NE("none", take(HVQM_DEFAULT_DLQ, &dl));
        EXPECT_EQ(c.reason, dl.Feedback);
        EXPECT_EQ(1, subscriptions());
        EXPECT_EQ("none", take("BROKER.IN"));
    }
}

/* The depth of a queue, -1 when it is not defined. */
static int32_t depthOf(const std::string& q) {
    // Stays -1 when the call writes no depth; its return code is not looked at.
    int32_t total = -1;
    hvqmCtlQueueDepth(nullptr, q.c_str(), &total, nullptr);
    return total;
}

/* Copies that find room neither on their subscriber's queue (full) nor on the dead-letter
   queue (none) are kept for that queue alone: the other subscribers, on the same topic and on
   another, receive every publication at once, the broker queue empties, and the full queue
   receives its copies in order, each once, as gets make room, with no other command put. */
TEST_P(HvqmBrokerTest, KeptCopiesHoldUpNobodyAndReachTheirQueueOnceItHasRoom) {
    /* names of their own in each form: what stderr says once stays unsaid when the other form
       ran before in the same process */
    const std::string full = form() == 1 ? "FULL.RFH" : "FULL.RFH2";
    defineQ(full);
    hvqmCtlDeleteQueue(nullptr, HVQM_DEFAULT_DLQ);
    send(regSub("t1", full), "", false);
    send(regSub("t1", "SUB2.Q"), "", false);
    send(regSub("t2", "SUB.Q"), "", false);
    // The limit of one message is set after the registrations, and the filler below then uses up
    // the only place. With the dead-letter queue deleted, copies for this queue have nowhere to
    // go.
    defineQ(full, [](HVQMQATTRS& a) { a.maxDepth = 1; });
    HOBJ fq = openOk(hc, full, HVOO_OUTPUT);
    ASSERT_EQ(OK(), put(hc, fq, "filler"));
    close(hc, &fq);

    HVMD req = HVMD_DEFAULT;
    // Publications alternate between the blocked topic t1 and the free topic t2, so p2, p3 and p4
    // each show that an earlier kept copy did not stop them.
    std::string said = hvqmStderrOf([&] {
        send({{"HVPSCommand", "Publish"}, {"HVPSTopic", "t1"}}, "p1", true, &req);
        send({{"HVPSCommand", "Publish"}, {"HVPSTopic", "t2"}}, "p2", false);
        send({{"HVPSCommand", "Publish"}, {"HVPSTopic", "t1"}}, "p3", false);
        send({{"HVPSCommand", "Publish"}, {"HVPSTopic", "t2"}}, "p4", false);
    });
    // The comparison is with the whole output: two copies, p1 and p3, are kept for the queue, but
    // the message may appear once.
    EXPECT_EQ("hvqm: broker: messages for " + full + " are kept for a later run: " + full +
                  " is full, and the dead-letter queue " HVQM_DEFAULT_DLQ " is not defined\n",
              said);
    // Only p1 was sent as a request, so there is a single reply to check. It warns although SUB2.Q
    // did get its copy.
    expectReply(HVRCPS_DELIVERY_FAILED, &req);
    EXPECT_EQ(0, depthOf("BROKER.IN"));
    auto tail = [](const std::string& d) { return d.size() > 2 ? d.substr(d.size() - 2) : d; };
    for (const auto& got : {std::make_pair("SUB2.Q", "p1"), std::make_pair("SUB2.Q", "p3"),
                            std::make_pair("SUB.Q", "p2"), std::make_pair("SUB.Q", "p4")})
        EXPECT_EQ(got.second, tail(take(got.first))) << got.first;
    EXPECT_EQ(1, depthOf(full));

    /* each get makes room for the next kept copy, in order, each once */
    for (const char* d : {"er", "p1", "p3"}) EXPECT_EQ(d, tail(take(full.c_str())));
    EXPECT_EQ("none", take(full.c_str()));
    int32_t n = -1;
    // An explicit run reports 0, so nothing was left over for the broker to handle.
    ASSERT_EQ(0, hvqmCtlBrokerRun(nullptr, &n));
    EXPECT_EQ(0, n);
    for (const char* q : {full.c_str(), "SUB.Q", "SUB2.Q", "BROKER.IN"})
        EXPECT_EQ(0, depthOf(q)) << q;
}

/* A subscriber's queue deleted, with no dead-letter queue: the other subscriber receives
   every publication, and the subscriber can unsubscribe, which drops what was kept for it;
   without that, the copies reach the queue when it is defined again, and when it has room for
   one only, the next as a get makes room. */
TEST_P(HvqmBrokerTest, ADeletedSubscriberQueueHoldsUpNobodyAndCanBeUnsubscribed) {
    const Elements dereg{{"HVPSCommand", "DeregSub"},
                         {"HVPSRegOpts", "DeregAll"},
                         {"HVPSQName", "GONE.Q"},
                         {"HVPSQMgrName", kPad48}};
    // The modes share queue names, so each one ends by removing both subscriptions and the queue.
    // Mode 0 unsubscribes while the queue is gone, mode 1 defines it again without a limit of one,
    // and mode 2 defines it with room for a single message.
    for (int mode : {0, 1, 2}) {
        const bool unsubscribe = mode == 0;
        SCOPED_TRACE(mode == 0 ? "unsubscribed" : mode == 1 ? "defined again" : "room for one");
        defineQ("GONE.Q");
        send(regSub("t", "GONE.Q"), "", false);
        send(regSub("t", "SUB2.Q"), "", false);
        // The deletion has to follow the registration, because a registration that names an
        // undefined queue is refused.
        ASSERT_EQ(0, hvqmCtlDeleteQueue(nullptr, "GONE.Q"));
        hvqmCtlDeleteQueue(nullptr, HVQM_DEFAULT_DLQ);
        // The capture keeps the broker's messages about the undeliverable copies out of the test
        // output; their text is not checked here.
        hvqmStderrOf([&] {
            for (const char* d : {"p1", "p2"})
                send({{"HVPSCommand", "Publish"}, {"HVPSTopic", "t"}}, d, false);
        });
        EXPECT_EQ(0, depthOf("BROKER.IN"));
        EXPECT_EQ(2, depthOf("SUB2.Q"));
        // Drains the two copies of this mode, so that the depth of 2 holds again in the next one.
        while (take("SUB2.Q") != "none") {}
        if (unsubscribe) {
            send(dereg);
            expectReply(0);
            // The subscription of SUB2.Q is the one that remains.
            EXPECT_EQ(1, subscriptions());
        }
        if (mode == 2) {
            auto tail = [](const std::string& d) { return d.substr(d.size() - 2); };
            // Defining the queue is itself what places p1; no command is put in between.
            hvqmStderrOf([&] { defineQ("GONE.Q", [](HVQMQATTRS& a) { a.maxDepth = 1; }); });
            EXPECT_EQ("p1", tail(take("GONE.Q")));
            EXPECT_EQ("p2", tail(take("GONE.Q"))); // placed by the get before
            EXPECT_EQ("none", take("GONE.Q"));
        } else {
            defineQ("GONE.Q");
            // Unsubscribing dropped both kept copies, so the new queue stays empty. Otherwise p1
            // and p2 are both there as soon as it is defined.
            EXPECT_EQ(unsubscribe ? 0 : 2, depthOf("GONE.Q"));
        }
        // Clears the subscription in modes 1 and 2; in mode 0 it is already gone. The delete that
        // follows must succeed even with the two messages that mode 1 leaves on the queue.
        send(dereg, "", false);
        ASSERT_EQ(0, hvqmCtlDeleteQueue(nullptr, "GONE.Q"));
        send({{"HVPSCommand", "DeregSub"},
              {"HVPSRegOpts", "DeregAll"},
              {"HVPSQName", "SUB2.Q"},
              {"HVPSQMgrName", kPad48}},
             "", false);
        EXPECT_EQ(0, subscriptions());
    }
}

/* A copy that its queue refuses goes to the dead-letter queue with that queue's reason; the
   publisher's reply warns with 3013, the other subscriber has its copy. */
TEST_P(HvqmBrokerTest, DeadLetteredCopiesCarryTheirQueuesReasonAndTheReplyWarns) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*refuse)();
        int32_t feedback;
    } cases[] = {
        {"full", [] { defineQ("BAD.Q", [](HVQMQATTRS& a) { a.maxDepth = 0; }); }, HVRC_Q_FULL},
        {"put inhibited", [] { defineQ("BAD.Q", [](HVQMQATTRS& a) { a.inhibitPut = 1; }); },
         HVRC_PUT_INHIBITED},
        {"deleted", [] { hvqmCtlDeleteQueue(nullptr, "BAD.Q"); }, HVRC_UNKNOWN_OBJECT_NAME},
    };
    defineQ(HVQM_DEFAULT_DLQ);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        defineQ("BAD.Q");
        send(regSub("t", "BAD.Q"), "", false);
        send(regSub("t", "SUB2.Q"), "", false);
        // The queue has to turn bad after the registration, since the broker would refuse to
        // register a deleted one. The definition at the top of the loop gives the next case a
        // usable queue again.
        c.refuse();
        HVMD req = HVMD_DEFAULT;
        send({{"HVPSCommand", "Publish"}, {"HVPSTopic", "t"}}, "pub", true, &req);
        expectReply(HVRCPS_DELIVERY_FAILED, &req);
        HVMD dl = HVMD_DEFAULT;
        std::string d = take(HVQM_DEFAULT_DLQ, &dl);
        EXPECT_EQ("pub", d.substr(d.size() > 3 ? d.size() - 3 : 0));
        // The reason is the one the subscriber's queue gave, such as HVRC_Q_FULL, while the
        // publisher's reply carries the broker's general delivery reason.
        EXPECT_EQ(c.feedback, dl.Feedback);
        EXPECT_NE("none", take("SUB2.Q"));
        /* with room again the reply says nothing of it */
        defineQ("BAD.Q");
        // The subscription has outlived the refusal, even when the queue was deleted, so no new
        // registration is needed for the copy to arrive.
        send({{"HVPSCommand", "Publish"}, {"HVPSTopic", "t"}}, "pub", true, &req);
        expectReply(0, &req);
        EXPECT_NE("none", take("BAD.Q"));
        EXPECT_NE("none", take("SUB2.Q"));
    }
}

/* Headers the library would never build: bytes made by hand. */
TEST_P(HvqmBrokerTest, MalformedHeadersAreDeadLettered) {
    std::string good =
        header({{"HVPSCommand", "RegSub"}, {"HVPSTopic", "t"}, {"HVPSQName", "SUB.Q"}});
    // Overwrites one integer of an otherwise valid header, so each case has a single cause. The
    // cases use offset 4 for the version, 8 for the total length and 32 for the CCSID inside an
    // RFH2 header.
    auto withInt = [&](size_t at, int32_t v) {
        std::string h = good;
        memcpy(&h[at], &v, 4);
        return h;
    };
    /* the fixed part of the good header followed by a broken text */
    auto withText = [&](const std::string& text) {
        // The fixed part is 32 bytes in RFH and 36 in RFH2, where a four-byte length comes before
        // the text.
        std::string h = good.substr(0, form() == 1 ? 32 : 36);
        if (form() == 2) {
            int32_t n = (int32_t)text.size();
            h += std::string((const char*)&n, 4);
        }
        h += text;
        int32_t total = (int32_t)h.size();
        // The total length is set to match the new text, so the header gets past the length checks
        // and fails on its text. The RFH text has 30 characters, giving 62; the RFH2 text is 16
        // characters or 32 bytes, giving 36 + 4 + 32 = 72.
        memcpy(&h[8], &total, 4);
        return h;
    };
    // The RFH text opens a quote that it does not close, and the RFH2 text stops inside an
    // element.
    std::string badText = withText(form() == 1 ? std::string("HVPSCommand \"RegSub HVPSTopic ")
                                               : asCarried("<psc><Command>Re", 2));
    struct Case {
        const char* what;
        std::string data;
        int32_t ccsid;
        int32_t reason;
    } cases[] = {
        {"negative length", withInt(8, -5), 1208, HVRCPS_BAD_HEADER},
        {"length past the data", withInt(8, (int32_t)good.size() + 1), 1208, HVRCPS_BAD_HEADER},
        {"short", good.substr(0, 20), 1208, HVRCPS_BAD_HEADER},
        {"wrong version", withInt(4, 3), 1208, HVRCPS_BAD_HEADER},
        {"malformed text", badText, 1208, HVRCPS_BAD_NAME_VALUE},
        {"unknown CCSID", form() == 1 ? good : withInt(32, 4242), form() == 1 ? 4242 : 1208,
         HVRCPS_BAD_CCSID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HVMD md = HVMD_DEFAULT;
        memcpy(md.Format, form() == 1 ? HVFMT_RF_HEADER : HVFMT_RF_HEADER_2, 8);
        md.CodedCharSetId = c.ccsid;
        // The put itself must succeed in each case: the header is judged by the broker, not by the
        // call that puts it. No reply is asked for, so the outcome shows on the dead-letter queue.
        ASSERT_EQ(OK(), put(hc, cmdQ, c.data, &md));
        HVMD dl = HVMD_DEFAULT;
        ASSERT_NE("none", take(HVQM_DEFAULT_DLQ, &dl));
        EXPECT_EQ(c.reason, dl.Feedback);
        EXPECT_EQ(0, subscriptions());
    }
}

TEST_P(HvqmBrokerTest, CommandsWaitForCommitAndForTheSwitch) {
    HVMD md = HVMD_DEFAULT;
    memcpy(md.Format, form() == 1 ? HVFMT_RF_HEADER : HVFMT_RF_HEADER_2, 8);
    md.CodedCharSetId = 1208;
    // Under syncpoint the command is not visible to the broker, so the count stays 0 until the
    // commit below, which must set off the handling itself.
    ASSERT_EQ(OK(), put(hc, cmdQ, header(regSub("t", "SUB.Q")), &md, HVPMO_SYNCPOINT));
    EXPECT_EQ(0, subscriptions());
    Rc r;
    HVCMIT(hc, &r.cc, &r.rc);
    EXPECT_EQ(1, subscriptions());
    ASSERT_EQ(0, hvqmCtlSetFeature(HVQM_FEATURE_BROKER, 0));
    // With the feature off the command just waits on the queue. The explicit run then handles it
    // and reports one command, even though the switch is still off.
    send(regSub("u", "SUB.Q"), "", false);
    EXPECT_EQ(1, subscriptions());
    int32_t n = 0;
    ASSERT_EQ(0, hvqmCtlBrokerRun(nullptr, &n));
    EXPECT_EQ(1, n);
    EXPECT_EQ(2, subscriptions());
}

TEST_P(HvqmBrokerTest, SubscriberGetsWhatAnotherProcessPublished) {
    send(regSub("x", "SUB.Q"), "", false);
    // The header is built before the fork, in the process that owns the session; the child needs
    // just the finished bytes.
    std::string cmd = header({{"HVPSCommand", "Publish"}, {"HVPSTopic", "x"}}) + "from child";
    int f = form();
    pid_t pid = fork();
    if (pid == 0) {
        // The child opens a connection of its own instead of using the parent's hc.
        HCONN c = connect();
        HOBJ q = openOk(c, "BROKER.IN", HVOO_OUTPUT);
        HVMD md = HVMD_DEFAULT;
        memcpy(md.Format, f == 1 ? HVFMT_RF_HEADER : HVFMT_RF_HEADER_2, 8);
        md.CodedCharSetId = 1208;
        // _exit leaves without running the parent's inherited exit handlers or GoogleTest's
        // teardown in the child. The status tells the parent whether the put succeeded.
        _exit(put(c, q, cmd, &md) == OK() ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string d = take("SUB.Q");
    EXPECT_EQ("from child", d.substr(d.size() > 10 ? d.size() - 10 : 0));
}

/* A get waiting on a subscriber's queue is woken by each publication another process makes:
   never before the publication, and soon after the put that made it. The other process makes
   the next publication only once the get has returned, so gets left to their own look once a
   second would take most of a second after each (some three seconds for the five); woken ones
   take milliseconds, also on a loaded machine. */
TEST_P(HvqmBrokerTest, SubscriberWaitingIsWokenByEachPublicationOfAnotherProcess) {
    send(regSub("x", "SUB.Q"), "", false);
    std::string cmd = header({{"HVPSCommand", "Publish"}, {"HVPSTopic", "x"}}) + "woken";
    int f = form();
    // Through go the parent asks for one publication per byte, and through times the child answers
    // with the clock readings around its put.
    int go[2], times[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(times));
    pid_t pid = fork();
    if (pid == 0) {
        ::close(go[1]);
        ::close(times[0]);
        HCONN c = connect();
        HOBJ q = openOk(c, "BROKER.IN", HVOO_OUTPUT);
        // Ends when read returns 0, which needs every write end of go closed. That is why the
        // child closes its own copy first and the parent closes its end after the loop.
        for (char g; read(go[0], &g, 1) == 1;) {
            HVMD md = HVMD_DEFAULT;
            memcpy(md.Format, f == 1 ? HVFMT_RF_HEADER : HVFMT_RF_HEADER_2, 8);
            md.CodedCharSetId = 1208;
            int64_t t[2] = {hvqmMonoMs(), 0}; /* before and after the put */
            bool ok = put(c, q, cmd, &md) == OK();
            t[1] = hvqmMonoMs();
            // Both readings go out in one write of 16 bytes, which a pipe takes whole, so the
            // parent's single read gets the pair together.
            if (!ok || write(times[1], t, sizeof t) != sizeof t) _exit(1);
        }
        _exit(0);
    }
    ::close(go[0]);
    ::close(times[1]);
    // Opened once and kept for all five rounds, unlike take, so that the time of an open does not
    // count as waiting time.
    HOBJ in = openOk(hc, "SUB.Q", HVOO_INPUT_SHARED);
    int64_t total = 0;
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE("publication " + std::to_string(i));
        EXPECT_EQ(1, write(go[1], "p", 1));
        std::string d;
        EXPECT_EQ(OK(), get(hc, in, &d, nullptr, HVGMO_NO_SYNCPOINT, 60000));
        int64_t got = hvqmMonoMs(), t[2] = {-1, -1};
        // Blocks until the child has reported. If the child has exited instead, the read returns
        // 0, because the parent closed its own write end, and the loop stops rather than hangs.
        if (read(times[0], t, sizeof t) != (ssize_t)sizeof t) {
            ADD_FAILURE() << "the publishing process failed";
            break;
        }
        EXPECT_EQ("woken", d.substr(d.size() > 5 ? d.size() - 5 : 0));
        // Compared with the time before the put, since the get may rightly return while the put is
        // still finishing. Both processes read the same monotonic clock.
        EXPECT_GE(got, t[0]);
        // A get that returns before the put has ended counts as 0: with got 105 and t[1] 107 the
        // difference of -2 must not offset a slow round.
        total += std::max<int64_t>(0, got - t[1]);
    }
    ::close(go[1]);
    ::close(times[0]);
    EXPECT_LT(total, 2000) << "ms from the end of each put to the get's return, all five";
    // The child can be waited for now that go is closed and its loop has ended. Its exit status is
    // 0 if each put and report succeeded.
    EXPECT_EQ(0, hvqmReap(pid));
}
