// The send engine, read back from the queue: header choice, broker elements, the caller's
// elements, the descriptor and put options as a pre-put handler and the got message see them,
// ids copied back, requests and replies, and the context a handler cannot forge.
#include "klsgp.h"
#include "srv_fixture.h"

using namespace srvtest;

namespace {

class SrvSend : public SrvTest {
  public:
    KLHSRV snd = 0;
    void SetUp() override {
        SrvTest::SetUp();
        defineQ("SRV.Q");
        snd = service(KLSRV_TYPE_SENDER, "SRV.SENDER", "SRV.Q");
    }
    KLHPOL sendPol = 0; // the policy send() names; 0: the session's default policy
    // A fresh policy with the pre-put handler, closing what it opens, named by the sends that
    // follow; the message reset.
    void SetUpPolicyAndMessage() {
        KLERRCODE s;
        pol = sendPol = klTzPolCreate(0, -1, (char*)"SRV.POLICY", &s);
        klTzPolSetSessionHandle(pol, ses, &s);
        setPol(KLPOL_INT_RETRY_INTERVAL, 1);
        setPol(KLPOL_INT_SND_LEAVE_OPEN, 0);
        handle({36});
        klTzMsgReset(msg, 0, &s);
    }
    bool send(KLHSRV h, const std::string& data, KLHMSG m = 0, KLHSRV resp = 0, KLHMSG req = 0) {
        return klTzSrvSend(h, sendPol, resp, req, (int)data.size(),
                           data.empty() ? nullptr : (void*)data.data(), m ? m : msg, &st);
    }
};

struct HeaderCase {
    const char* name;
    int command;
    int sndType;
    bool element;       // the message carries an element of its own
    bool mcd;           // the service has a message-set domain
    const char* format; // of the got message; nullptr: the send fails with KL_ERR_UNEXPECTED_ERR
    std::vector<std::string> added; // elements the got message carries besides the caller's
};

const HeaderCase headerCases[] = {
    {"SendNativeBare", 0, 1, false, false, "HVSTR   ", {}},
    {"SendNativeElements", 0, 1, true, false, "HVHRF   ", {}},
    {"SendRfhElements", 0, 4, true, false, "HVHRF   ", {}},
    {"SendRfh2Elements", 0, 5, true, false, "HVHRF2  ", {}},
    {"SendRfh2Bare", 0, 5, false, false, "HVSTR   ", {}},
    {"SendV1Bare", 0, 2, false, false, "HVHRF   ", {"OPT_APP_GRP", "OPT_MSG_TYPE"}},
    {"SendV2Mcd", 0, 3, false, true, "HVHRF2  ", {"mcd.Msd"}},
    {"SendV2Bare", 0, 3, false, false, "HVSTR   ", {}},
    {"SendV2Elements", 0, 3, true, false, "HVHRF2  ", {}},
    {"PublishNative", 1, 1, false, false, "HVHRF   ", {"HVPSCommand"}},
    {"PublishRfh2", 1, 5, false, false, "HVHRF2  ", {"HVPSCommand"}},
    {"PublishV1", 1, 2, false, false, "HVHRF   ", {"HVPSCommand", "OPT_APP_GRP", "OPT_MSG_TYPE"}},
    {"SubscribeRfh", 2, 4, false, false, "HVHRF   ", {"HVPSCommand", "HVPSQName", "HVPSQMgrName"}},
    {"UnsubscribeV2",
     3,
     3,
     false,
     true,
     "HVHRF2  ",
     {"HVPSCommand", "HVPSQName", "HVPSQMgrName", "mcd.Msd"}},
    {"LogicalFileBare", 4, 5, false, false, "HVSTR   ", {}},
    {"LogicalFileElements", 4, 1, true, false, nullptr, {}},
    {"PhysicalFileElements", 5, 5, true, false, "HVHRF   ", {}},
    {"PhysicalFileBare", 5, 1, false, false, nullptr, {}},
};

TEST_F(SrvSend, HeaderFollowsCommandSendTypeAndElements) {
    setPol(KLPOL_INT_SUPPRESS_REG, 1);
    setPolStr(KLPOL_STR_APPL_GROUP, "GRP");
    KLHSRV rcv = service(KLSRV_TYPE_SUB_RECEIVER, "SRV.SUBRCV", "SRV.Q");
    for (const auto& c : headerCases) {
        /* a publication goes through a publisher only */
        KLHSRV h = service(c.command == 1 ? KLSRV_TYPE_PUBLISHER : KLSRV_TYPE_SENDER,
                           std::string("SRV.H.") + c.name, "SRV.Q");
        setInt(h, KLSRV_INT_SND_TYPE, c.sndType);
        klTzSrvSetSubReceiverHandle(h, rcv, &st);
        if (c.mcd) setStr(h, KLSRV_STR_MCD_DOMAIN, "xml");
        KLHMSG m = newMessage((std::string("SRV.M.") + c.name).c_str());
        if (c.element) addElement(m, "color", "red");
        if (c.command == 4 || c.command == 5) {
            KLERRCODE s;
            klTzMsgWriteBytes(m, 5, "chunk", &s);
        }
        bool ok = c.command == 0   ? klTzSrvSend(h, 0, 0, 0, 5, (void*)"hello", m, &st)
                  : c.command == 1 ? klTzSrvPublish(h, 0, 0, m, &st)
                  : c.command == 2 ? klTzSrvSubscribe(h, 0, 0, m, &st)
                  : c.command == 3 ? klTzSrvUnsubscribe(h, 0, 0, m, &st)
                                   : klTzSrvSendFile(h, 0, m, c.command == 4, &st);
        EXPECT_EQ(c.element ? 1 : 0, elementCount(m)) << c.name;
        if (c.format == nullptr) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, st.code) << c.name;
            EXPECT_EQ(0, depth("SRV.Q"));
            continue;
        }
        ASSERT_TRUE(ok) << c.name << " " << std::hex << st.code;
        Got g = receive("SRV.Q");
        ASSERT_EQ(OK(), g.r) << c.name;
        EXPECT_EQ(c.format, g.format()) << c.name;
        EXPECT_EQ(c.element ? 1 : 0, g.count("color")) << c.name;
        for (const auto& a : c.added) EXPECT_EQ(1, g.count(a)) << c.name << " " << a;
        size_t want = c.added.size() + (c.element ? 1 : 0);
        if (c.command == 0 || c.command >= 4) {
            EXPECT_EQ(want, g.elements.size()) << c.name;
        }
        EXPECT_EQ(c.command == 0 ? "hello" : c.command >= 4 ? "chunk" : "", g.data) << c.name;
        if (c.format[2] == 'H') {
            EXPECT_EQ(1208, g.md.CodedCharSetId) << c.name;
        }
    }
}

TEST_F(SrvSend, BrokerElementsAreAddedOnceAndCountEvenWhenPresent) {
    setPolStr(KLPOL_STR_APPL_GROUP, " GRP"); // a leading blank: not sent
    setInt(snd, KLSRV_INT_SND_TYPE, KLSRV_SND_INTEGRATOR_V2);
    setStr(snd, KLSRV_STR_MCD_SET, "SET1");
    setStr(snd, KLSRV_STR_MCD_TYPE, " T");
    addElement(msg, "mcd.Set", "MINE");
    ASSERT_TRUE(send(snd, "x"));
    Got g = receive("SRV.Q");
    EXPECT_EQ("HVHRF2  ", g.format());
    ASSERT_EQ(1, g.count("mcd.Set"));
    for (const auto& e : g.elements)
        if (e.first == "mcd.Set") {
            EXPECT_EQ("MINE", e.second);
        }
    EXPECT_EQ(0, g.count("mcd.Type"));
    EXPECT_EQ(1, elementCount(msg));

    KLHSRV v1 = service(KLSRV_TYPE_SENDER, "SRV.V1", "SRV.Q");
    setInt(v1, KLSRV_INT_SND_TYPE, KLSRV_SND_INTEGRATOR_V1);
    KLHMSG bare = newMessage("SRV.BARE");
    ASSERT_TRUE(send(v1, "y", bare));
    g = receive("SRV.Q");
    EXPECT_EQ("HVHRF   ", g.format());
    EXPECT_EQ(0, g.count("OPT_APP_GRP"));
    EXPECT_EQ(1, g.count("OPT_MSG_TYPE"));
    EXPECT_EQ(0, elementCount(bare));
}

// A plain send puts the caller's buffer without touching the message; a message that must be
// assembled keeps the caller's data behind its headers.
TEST_F(SrvSend, DataSources) {
    ASSERT_TRUE(send(snd, "caller data"));
    EXPECT_EQ(0, msgInt(msg, KLMSG_INT_MSG_DATA_LEN));
    EXPECT_EQ("caller data", receive("SRV.Q").data);
    KLERRCODE s;
    klTzMsgWriteBytes(msg, 8, "own data", &s);
    ASSERT_TRUE(send(snd, "")) << std::hex << st.code << std::dec << " " << st.secondary;
    EXPECT_EQ("own data", receive("SRV.Q").data);
    EXPECT_FALSE(send(snd, "more"));
    EXPECT_EQ(KL_ERR_DATA_SOURCE_NOT_UNIQUE, st.code);
    KLHMSG m = newMessage("SRV.ASSEMBLED");
    addElement(m, "k", "v");
    ASSERT_TRUE(send(snd, "tail", m));
    Got g = receive("SRV.Q");
    EXPECT_EQ("tail", g.data);
    EXPECT_EQ(4, msgInt(m, KLMSG_INT_MSG_DATA_LEN));
}

struct MdCase {
    const char* name;
    std::function<void(SrvSend*)> setup;
    std::function<void(const HVMD& md, const HVPMO& pmo)> check;
    int32_t refusedWith = 0; // the stand-in's reason when it refuses the put
};

// Each case sets the policy or the message, sends once and checks what the pre-put handler saw;
// the got descriptor carries the same fields. The stand-in makes no reports: it refuses a put
// that asks for them.
TEST_F(SrvSend, DescriptorAndPutOptions) {
    const MdCase cases[] = {
        {"Plain", [](SrvSend*) {},
         [](const HVMD& md, const HVPMO& pmo) {
             EXPECT_EQ(1, md.Version);
             EXPECT_EQ(8, md.MsgType);
             EXPECT_EQ(0x222, md.Encoding);
             EXPECT_EQ("HVSTR   ", std::string(md.Format, 8));
             EXPECT_EQ(2, md.Persistence);
             EXPECT_EQ(-1, md.Priority);
             EXPECT_EQ(-1, md.Expiry);
             EXPECT_EQ(0, md.Report);
             EXPECT_EQ(0x2000 | 0x4 | 0x20, pmo.Options);
         }},
        {"Segmentation", [](SrvSend* t) { t->setPol(KLPOL_INT_SEGMENT, 1); },
         [](const HVMD& md, const HVPMO& pmo) {
             EXPECT_EQ(2, md.Version);
             EXPECT_EQ(1, md.MsgFlags);
             EXPECT_TRUE(pmo.Options & 0x8000);
         }},
        {"PolicyValues",
         [](SrvSend* t) {
             t->setPol(KLPOL_INT_SYNCPOINT, 1);
             t->setPol(KLPOL_INT_CONTEXT, 1);
             t->setPol(KLPOL_INT_PRIORITY, 7);
             t->setPol(KLPOL_INT_PERSISTENCE, 1);
             t->setPol(KLPOL_INT_EXPIRY, 600);
             t->setPol(KLPOL_INT_NEW_CORREL_ID, 1);
         },
         [](const HVMD& md, const HVPMO& pmo) {
             EXPECT_EQ(0x2000 | 0x2 | 0x4000 | 0x80, pmo.Options);
             EXPECT_EQ(7, md.Priority);
             EXPECT_EQ(1, md.Persistence);
             EXPECT_EQ(600, md.Expiry);
         }},
        {"Reports",
         [](SrvSend* t) {
             t->setPol(KLPOL_INT_RO_EXCEPTION, 1);
             t->setPol(KLPOL_INT_RO_COD, 1);
             t->setPol(KLPOL_INT_REPORT_DATA, 3);
             t->setPol(KLPOL_INT_RO_DISCARD, 1);
             t->setPol(KLPOL_INT_RO_COPY_MSG_ID, 0);
             t->setPol(KLPOL_INT_CONTEXT, 3);
         },
         [](const HVMD& md, const HVPMO& pmo) {
             EXPECT_EQ(0x7000000 | 0x3800 | 0x8000000 | 0x40, md.Report);
             EXPECT_TRUE(pmo.Options & 0x100);
         },
         HVRC_OPTIONS_ERROR},
        {"DiscardWithoutReports", [](SrvSend* t) { t->setPol(KLPOL_INT_RO_DISCARD, 1); },
         [](const HVMD& md, const HVPMO&) { EXPECT_EQ(0, md.Report); }},
        {"MessageValues",
         [](SrvSend* t) {
             t->setMsgInt(t->msg, KLMSG_INT_MSG_TYPE, 2);
             t->setMsgInt(t->msg, KLMSG_INT_FB, 77);
             t->setMsgInt(t->msg, KLMSG_INT_INT_ENCODING, 0);
             t->setMsgInt(t->msg, KLMSG_INT_FLOAT_ENCODING, 2);
             t->setMsgInt(t->msg, KLMSG_INT_CCSID, 819);
             t->setMsgStr(t->msg, KLMSG_STR_FORMAT, "MYFMT");
         },
         [](const HVMD& md, const HVPMO&) {
             EXPECT_EQ(2, md.MsgType);
             EXPECT_EQ(77, md.Feedback);
             EXPECT_EQ(0x1 | 0x20 | 0x300, md.Encoding);
             EXPECT_EQ(819, md.CodedCharSetId);
             EXPECT_EQ(std::string("MYFMT\0\0\0", 8), std::string(md.Format, 8));
         }},
        {"BlankFormatTakesTheServiceDefault",
         [](SrvSend* t) {
             t->setMsgStr(t->msg, KLMSG_STR_FORMAT, "        ");
             t->setStr(t->snd, KLSRV_STR_DFT_MSG_FORMAT, "SRVFMT");
         },
         [](const HVMD& md, const HVPMO&) {
             EXPECT_EQ(std::string("SRVFMT\0\0", 8), std::string(md.Format, 8));
         }},
        {"EmptyFormatIsKept", [](SrvSend* t) { t->setMsgStr(t->msg, KLMSG_STR_FORMAT, ""); },
         [](const HVMD& md, const HVPMO&) {
             EXPECT_EQ(std::string(8, '\0'), std::string(md.Format, 8));
         }},
        {"CorrelationIdOfTheMessage",
         [](SrvSend* t) { t->setMsgStr(t->msg, KLMSG_STR_CORREL_ID, "CORREL-1"); },
         [](const HVMD& md, const HVPMO&) { EXPECT_EQ("CORREL-1", field(md.CorrelId, 24)); }},
    };
    handle({36});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpPolicyAndMessage();
        c.setup(this);
        handlers().seen.clear();
        bool sent = send(snd, "d");
        if (c.refusedWith) {
            EXPECT_FALSE(sent);
            EXPECT_EQ(KL_ERR_HALVERN_ERR, st.code);
            EXPECT_EQ(c.refusedWith, st.secondary);
        } else {
            ASSERT_TRUE(sent) << std::hex << st.code << std::dec << " " << st.secondary;
        }
        ASSERT_EQ(1u, handlers().seen.size());
        const Seen& s = handlers().seen[0];
        EXPECT_EQ(1021, s.point);
        EXPECT_EQ(KLIP_SENDER_SEND, s.objPoint);
        c.check(s.md, s.pmo);
        if (c.refusedWith) {
            EXPECT_EQ(HVRC_NO_MSG_AVAILABLE, receive("SRV.Q").r.rc);
            continue;
        }
        Rc commit;
        HVCMIT(hconn, &commit.cc, &commit.rc); // a put under syncpoint
        Got g = receive("SRV.Q");
        ASSERT_EQ(OK(), g.r);
        HVMD put = s.md;
        EXPECT_EQ(put.MsgType, g.md.MsgType);
        EXPECT_EQ(put.Feedback, g.md.Feedback);
        EXPECT_EQ(put.Report, g.md.Report);
        EXPECT_EQ(std::string(put.Format, 8), std::string(g.md.Format, 8));
        EXPECT_EQ(put.Encoding, g.md.Encoding);
        if (!(s.pmo.Options & HVPMO_NEW_CORREL_ID)) {
            EXPECT_EQ(0, memcmp(put.CorrelId, g.md.CorrelId, 24));
        }
        // the ids copied back are those the message was put with
        EXPECT_EQ(std::string((char*)g.md.MsgId, 24), msgStr(msg, KLMSG_STR_MSG_ID));
        EXPECT_EQ(std::string((char*)g.md.CorrelId, 24), msgStr(msg, KLMSG_STR_CORREL_ID));
        if (put.Version > 1) {
            EXPECT_EQ(std::string((char*)g.md.GroupId, 24), msgStr(msg, KLMSG_STR_GROUP_ID));
        }
    }
}

// Group fields of a message in a group; the pre-put handler suppresses the put (the stand-in
// does not keep groups), and the ids as the handler left them are copied back.
TEST_F(SrvSend, GroupFieldsMakeAVersion2Descriptor) {
    handle({36}, [](int, klIpContext*, klIpParms* p, int* suppress, int* cc, int*) {
        *suppress = 1;
        *cc = 0;
        memcpy(((HVMD*)p->put.pDescriptor)->MsgId, "MADE-BY-HANDLER", 15);
    });
    setMsgInt(msg, KLMSG_INT_IN_GROUP, 5);
    setMsgInt(msg, KLMSG_INT_SEQ_NO, 4);
    setMsgStr(msg, KLMSG_STR_GROUP_ID, "GROUP-1");
    ASSERT_TRUE(send(snd, "d")) << std::hex << st.code;
    ASSERT_EQ(1u, handlers().seen.size());
    const HVMD& md = handlers().seen[0].md;
    EXPECT_EQ(2, md.Version);
    EXPECT_EQ(0x18, md.MsgFlags);
    EXPECT_EQ(4, md.MsgSeqNumber);
    EXPECT_EQ("GROUP-1", field(md.GroupId, 24));
    EXPECT_TRUE(handlers().seen[0].pmo.Options & 0x8000);
    EXPECT_TRUE(journal("HVPUT").empty());
    EXPECT_EQ("MADE-BY-HANDLER", field(msgStr(msg, KLMSG_STR_MSG_ID).c_str(), 24));
    EXPECT_EQ("GROUP-1", field(msgStr(msg, KLMSG_STR_GROUP_ID).c_str(), 24));
}

// Simulated groups: the extension travels in front of the data, the descriptor stays version 1
// (as a queue manager of platform 1 keeps it; the others take the extension into the
// descriptor).
TEST_F(SrvSend, SimulatedGroupMessageCarriesTheExtension) {
    usePlatform(1);
    KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.SIMGRP", "SRV.Q");
    setInt(h, KLSRV_INT_SIMGRP, 1);
    handle({36});
    ASSERT_TRUE(send(h, "only one")) << std::hex << st.code;
    ASSERT_EQ(1u, handlers().seen.size());
    EXPECT_EQ(0, handlers().seen[0].pmo.Options & HVPMO_LOGICAL_ORDER);
    Got g = receive("SRV.Q");
    ASSERT_EQ(OK(), g.r);
    EXPECT_EQ("HVHMDE  ", g.format());
    EXPECT_EQ(1, g.md.Version);
    ASSERT_GE(g.raw.size(), (size_t)HVMDE_LENGTH_2);
    HVMDE mde;
    memcpy(&mde, g.raw.data(), sizeof mde);
    EXPECT_EQ(0, memcmp(mde.StrucId, "MDE ", 4));
    EXPECT_EQ(HVMF_MSG_IN_GROUP | HVMF_LAST_MSG_IN_GROUP,
              mde.MsgFlags); // the only one of its group
    EXPECT_EQ(1, mde.MsgSeqNumber);
    EXPECT_EQ("only one", g.raw.substr(HVMDE_LENGTH_2));
    SimGrpContext* ctx = (SimGrpContext*)&g;
    EXPECT_TRUE(klTzSrvGetSimGrpContextHandle(h, &ctx, &st));
    EXPECT_EQ(nullptr, ctx); // the group is complete

    // a message outside any group while a group is under way
    SimGrpContext* open = (SimGrpContext*)klMalloc("SimGrp context", sizeof(SimGrpContext));
    memset(open, 0, sizeof *open);
    klTzSrvSetSimGrpContextHandle(h, open, &st);
    // the data of the call went behind the extension in an area of the send's own: the
    // message stays empty, for the next member
    EXPECT_EQ(0, msgInt(msg, KLMSG_INT_MSG_DATA_LEN));
    EXPECT_FALSE(send(h, "stray", newMessage("SRV.STRAY")));
    EXPECT_EQ(KL_ERR_INCOMPLETE_GROUP, st.code);
    EXPECT_EQ(0, depth("SRV.Q"));
}

// A handler before the put writes context fields; the queue manager fills them itself.
TEST_F(SrvSend, HandlerCannotForgeTheContext) {
    for (int context : {2, 4}) {
        setPol(KLPOL_INT_CONTEXT, context);
        handle({36}, [](int, klIpContext*, klIpParms* p, int*, int*, int*) {
            HVMD* md = (HVMD*)p->put.pDescriptor;
            setName(md->UserIdentifier, 12, "intruder");
            memcpy(md->PutDate, "19990101", 8);
        });
        KLHSRV h = service(KLSRV_TYPE_SENDER, "SRV.CTX." + std::to_string(context), "SRV.Q");
        setPol(KLPOL_INT_SND_LEAVE_OPEN, 0);
        ASSERT_TRUE(send(h, "x")) << std::hex << st.code << " " << std::dec << st.secondary;
        Got g = receive("SRV.Q");
        ASSERT_EQ(OK(), g.r);
        EXPECT_NE("intruder", field(g.md.UserIdentifier, 12));
        EXPECT_NE("19990101", std::string(g.md.PutDate, 8));
    }
}

TEST_F(SrvSend, RequestCarriesReplyToAndItsNewIdAsCorrelationId) {
    defineQ("SRV.REPLY");
    KLHSRV resp = service(KLSRV_TYPE_RECEIVER, "SRV.RESP", "SRV.REPLY");
    ASSERT_TRUE(send(snd, "request", msg, resp)) << std::hex << st.code;
    // the response service was opened to learn its kind and, being predefined, closed again
    EXPECT_EQ(KLSRV_DEFN_PREDEFINED, getInt(resp, KLSRV_INT_DEFN_TYPE));
    EXPECT_EQ(-1, getInt(resp, KLSRV_INT_HVHOBJ));
    Got g = receive("SRV.Q");
    EXPECT_EQ(1, g.md.MsgType);
    EXPECT_EQ("SRV.REPLY", field(g.md.ReplyToQ, 48));
    EXPECT_EQ(std::string(24, '\0'), std::string((char*)g.md.CorrelId, 24));
    EXPECT_EQ(std::string((char*)g.md.MsgId, 24), msgStr(msg, KLMSG_STR_MSG_ID));
    EXPECT_EQ(msgStr(msg, KLMSG_STR_MSG_ID), msgStr(msg, KLMSG_STR_CORREL_ID));
    // with the correlation id passed, the message keeps the one it was put with
    setPol(KLPOL_INT_RO_COPY_MSG_ID, 0);
    KLHMSG m = newMessage("SRV.REQ2");
    setMsgStr(m, KLMSG_STR_CORREL_ID, "MINE");
    ASSERT_TRUE(send(snd, "request", m, resp));
    g = receive("SRV.Q");
    EXPECT_EQ("MINE", field(g.md.CorrelId, 24));
    EXPECT_EQ("MINE", field(msgStr(m, KLMSG_STR_CORREL_ID).c_str(), 24));
}

// A reply takes the request's ids as the request's report flags say, and its expiry, priority
// and persistence in place of the policy's.
TEST_F(SrvSend, ReplyTakesTheRequestsIdsAsItsReportFlagsSay) {
    setPol(KLPOL_INT_NEW_CORREL_ID, 1);
    handle({36});
    const struct {
        int newMsgId, copyMsgId;
        const char* msgId;
        const char* correlId;
    } cases[] = {{0, 1, "REQ-MSG", "REQ-MSG"},
                 {0, 0, "REQ-MSG", "REQ-CORREL"},
                 {1, 0, nullptr, "REQ-CORREL"}};
    ASSERT_TRUE(klTzSrvOpen(snd, 0, &st));
    for (const auto& c : cases) {
        KLHMSG req = newMessage("SRV.REQUEST");
        setMsgStr(req, KLMSG_STR_MSG_ID, "REQ-MSG");
        setMsgStr(req, KLMSG_STR_CORREL_ID, "REQ-CORREL");
        setMsgInt(req, KLMSG_INT_RO_NEW_MSG_ID, c.newMsgId);
        setMsgInt(req, KLMSG_INT_RO_COPY_MSG_ID, c.copyMsgId);
        setMsgInt(req, KLMSG_INT_PRIORITY, 3);
        setMsgInt(req, KLMSG_INT_EXPIRY, 600); // the policy's is unlimited
        setMsgInt(req, KLMSG_INT_PERSISTENT, 1);
        handlers().seen.clear();
        ASSERT_TRUE(send(snd, "reply", msg, 0, req)) << std::hex << st.code;
        ASSERT_EQ(1u, handlers().seen.size());
        EXPECT_EQ(0, handlers().seen[0].pmo.Options & 0x80);
        EXPECT_EQ(3, handlers().seen[0].md.Priority);
        EXPECT_EQ(600, handlers().seen[0].md.Expiry);
        EXPECT_EQ(1, handlers().seen[0].md.Persistence);
        EXPECT_EQ(-1, msgInt(msg, KLMSG_INT_EXPIRY)); // the send message's own stays
        Got g = receive("SRV.Q");
        EXPECT_EQ(2, g.md.MsgType);
        if (c.msgId) {
            EXPECT_EQ(c.msgId, field(g.md.MsgId, 24));
        } else {
            EXPECT_NE("REQ-MSG", field(g.md.MsgId, 24));
        }
        EXPECT_EQ(c.correlId, field(g.md.CorrelId, 24));
        klTzMsgDelete(&req, &st);
    }
    // a reply through a service of unknown kind is refused
    KLHSRV fresh = service(KLSRV_TYPE_SENDER, "SRV.FRESH", "SRV.Q");
    EXPECT_FALSE(send(fresh, "reply", msg, 0, msg));
    EXPECT_EQ(KL_ERR_SENDER_USAGE_ERR, st.code);
}

} // namespace
