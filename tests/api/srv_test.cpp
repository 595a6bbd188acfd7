// Send, receive and browse through the C object interface, on the stand-in.
#include <fstream>
#include <functional>
#include <string>

#include "api2_fixture.h"

using namespace apitest;

namespace {

class ApiSrv : public Api2Test {
  protected:
    KLHSRV snd = 0, rcv = 0;
    void SetUp() override {
        Api2Test::SetUp();
        snd = sender("SP.Q1");
        rcv = receiver("SP.Q1");
    }
};

// Three requests from one session, answered by a server in another; the requester picks the
// second reply by its request.
TEST_F(ApiSrv, RequestAndReplyAcrossTwoSessions) {
    KLHSRV replyRcv = receiver("SP.REPLY");
    KLHMSG req[3];
    for (int i = 0; i < 3; i++) {
        req[i] = message(("REQ" + std::to_string(i)).c_str());
        ASSERT_EQ(1, send(snd, "request " + std::to_string(i), req[i], replyRcv)) << c;
    }
    KLHSES server = openSession("SERVER");
    Codes k;
    KLHSRV srvRcv = klSesCreateReceiver(server, (char*)"SP.Q1", &k.cc, &k.rr);
    KLHSRV resp = klSesCreateSender(server, (char*)"RESPONDER", &k.cc, &k.rr);
    KLHMSG in = klSesCreateMessage(server, (char*)"IN", &k.cc, &k.rr);
    KLHMSG out = klSesCreateMessage(server, (char*)"OUT", &k.cc, &k.rr);
    KLHPOL srvWait = klSesCreatePolicy(server, (char*)"POL.WAIT", &k.cc, &k.rr);
    KLLONG defn = -77;
    ASSERT_EQ(1, klRcvGetDefnType(resp, &defn, nullptr, nullptr));
    EXPECT_EQ(KLSRV_DEFN_UNKNOWN, defn);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(1, klRcvReceive(srvRcv, srvWait, 0, 0, nullptr, nullptr, in, resp, &c.cc, &c.rr))
            << c;
        EXPECT_EQ("request " + std::to_string(i), msgData(in));
        std::string answer = "reply " + std::to_string(i);
        ASSERT_EQ(1, klSndSend(resp, 0, 0, in, (KLLONG)answer.size(), (unsigned char*)answer.data(),
                               out, &c.cc, &c.rr))
            << c;
    }
    klRcvGetDefnType(resp, &defn, nullptr, nullptr);
    EXPECT_EQ(KLSRV_DEFN_RESPONSE, defn);
    EXPECT_EQ(3, depth("Q.API.REPLY"));
    EXPECT_EQ("reply 1", receive(replyRcv, 0, req[1]));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ("reply 2", receive(replyRcv, 0, req[2]));
    EXPECT_EQ("reply 0", receive(replyRcv));
    klSesDelete(&server, nullptr, nullptr);
}

TEST_F(ApiSrv, ReceiveIntoTheMessage) {
    std::string big(100 * 1024, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 7);
    ASSERT_EQ(1, send(snd, big)) << c;
    KLHMSG in = message("IN");
    ASSERT_EQ(1, klRcvReceive(rcv, wait, 0, 0, nullptr, nullptr, in, 0, &c.cc, &c.rr)) << c;
    EXPECT_TRUE(big == msgData(in));
}

TEST_F(ApiSrv, BufferLengthsAndEmptyQueue) {
    ASSERT_EQ(1, send(snd, "0123456789")) << c;
    unsigned char buf[16];
    KLLONG len = -77;
    // Length query: the message stays.
    EXPECT_EQ(1, klRcvReceive(rcv, wait, 0, 0, &len, buf, 0, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(10, len);
    EXPECT_EQ(1, depth("Q.API.1"));
    len = -77;
    EXPECT_EQ(0, klRcvReceive(rcv, wait, 0, 4, &len, buf, 0, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 29), c);
    EXPECT_EQ(1, depth("Q.API.1"));
    EXPECT_EQ(0, klRcvReceive(rcv, wait, 0, -1, &len, buf, 0, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 147), c);
    EXPECT_EQ(0, klRcvReceive(rcv, wait, 0, 4, &len, nullptr, 0, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 28), c);
    len = -77;
    EXPECT_EQ(1, klRcvReceive(rcv, policy("POL.TRUNC"), 0, 4, &len, buf, 0, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(1, 71), c);
    EXPECT_EQ(10, len);
    EXPECT_EQ("0123", std::string((char*)buf, 4));
    EXPECT_EQ(0, depth("Q.API.1"));
    len = -77;
    EXPECT_EQ(0, klRcvReceive(rcv, wait, 0, 16, &len, buf, 0, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 35), c);
    EXPECT_EQ(-77, len);
}

// A buffer length of 0 does one of three things, by the pointers that go with it: without data
// and length pointers the message is taken into the receive message; with a length pointer it
// is the length query, which takes nothing but a message of 0 bytes, under either policy; with
// data alone it fails and takes nothing, under either policy, but for a message of 0 bytes,
// which fits and is taken.
TEST_F(ApiSrv, ReceiveWithBufferLengthZero) {
    unsigned char area[4];
    struct Row {
        const char* what;
        const char* policy;
        std::string body;
        bool lengthPointer, dataPointer;
        Codes codes;
        KLLONG length; // *pDataLength after the call (-77: not written)
        int left;      // messages on the queue after it
    } rows[] = {
        {"into the message only", "POL.WAIT", "0123456789", false, false, C(0, 0), -77, 0},
        {"length query", "POL.WAIT", "0123456789", true, true, C(0, 0), 10, 1},
        {"length query without data", "POL.WAIT", "0123456789", true, false, C(0, 0), 10, 1},
        {"length query, truncation accepted", "POL.TRUNC", "0123456789", true, true, C(0, 0), 10,
         1},
        {"length query of an empty message", "POL.WAIT", "", true, true, C(0, 0), 0, 0},
        {"data without length", "POL.WAIT", "0123456789", false, true, C(2, 29), -77, 1},
        {"data without length, truncation accepted", "POL.TRUNC", "0123456789", false, true,
         C(2, 29), -77, 1},
        {"data without length, an empty message", "POL.WAIT", "", false, true, C(0, 0), -77, 0},
        {"data without length, an empty message, truncation accepted", "POL.TRUNC", "", false, true,
         C(0, 0), -77, 0},
    };
    KLHMSG in = message("IN");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        while (depth("Q.API.1") > 0) receive(rcv);
        ASSERT_EQ(1, send(snd, r.body)) << c;
        klMsgReset(in, 0, nullptr, nullptr);
        KLLONG len = -77;
        klRcvReceive(rcv, policy(r.policy), 0, 0, r.lengthPointer ? &len : nullptr,
                     r.dataPointer ? area : nullptr, in, 0, &c.cc, &c.rr);
        EXPECT_EQ(r.codes, c);
        EXPECT_EQ(r.length, len);
        EXPECT_EQ(r.left, depth("Q.API.1"));
        if (!r.lengthPointer && !r.dataPointer) {
            EXPECT_EQ(r.body, msgData(in));
        }
    }
}

TEST_F(ApiSrv, SendArguments) {
    EXPECT_EQ(0, klSndSend(snd, 0, 0, 0, 5, nullptr, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 30), c);
    EXPECT_EQ(0, klSndSend(snd, 0, 0, 0, -1, (unsigned char*)"x", 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 31), c);
    for (int32_t h : {0, KLH_DEFAULT_SENDER}) {
        EXPECT_EQ(0, klSndSend(h, 0, 0, 0, 1, (unsigned char*)"x", 0, &c.cc, &c.rr));
        EXPECT_EQ(C(2, 12), c);
    }
    // The message's own data with length 0.
    KLHMSG m = message("OWN");
    klMsgWriteBytes(m, 3, (unsigned char*)"own", nullptr, nullptr);
    EXPECT_EQ(1, klSndSend(snd, 0, 0, 0, 0, nullptr, m, &c.cc, &c.rr)) << c;
    EXPECT_EQ(0, klSndSend(snd, 0, 0, 0, 1, (unsigned char*)"x", m, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 34), c);
    EXPECT_EQ("own", receive(rcv));
    KLHSRV closed = sender("SP.Q2");
    EXPECT_EQ(
        0, klSndSend(closed, policy("POL.NOIMPL"), 0, 0, 1, (unsigned char*)"x", 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 60), c);
    EXPECT_EQ(0, depth("Q.API.2"));
}

// Data given in the call that is longer than a message carries, with the simulated-group
// extension to go in front of it, from a sender and from a list opened as one: refused as when
// the message is assembled (2, 63), before any of the data is read.
TEST_F(ApiSrv, DataLongerThanAMessageCarriesIsRefused) {
    const KLLONG tooLong = 0x7FFFFFF0;
    unsigned char few[8] = {0};
    KLHSES lists = 0;
    KLHDST list = listSession(1, &lists);
    Codes k;
    ASSERT_EQ(1, klxSrvSetIntProp(snd, KLSRV_INT_SIMGRP, 1, &k.cc, &k.rr)) << k;
    for (KLLONG i = 0; i < 3; i++)
        ASSERT_EQ(1, klxSrvSetIntProp(klDstGetSenderHandle(list, i, nullptr, nullptr),
                                      KLSRV_INT_SIMGRP, 1, &k.cc, &k.rr))
            << k;
    EXPECT_EQ(0, klSndSend(snd, 0, 0, 0, tooLong, few, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 63), c);
    EXPECT_EQ(0, klDstSend(list, 0, 0, tooLong, few, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 63), c);
    for (const char* q : {"Q.API.1", "Q.API.2", "Q.API.3"}) EXPECT_EQ(0, depth(q)) << q;
    klSesDelete(&lists, nullptr, nullptr);
}

// The messages a call names are its own session's: another session's message as the receive
// message, the selection, the message sent or the request is refused with the message-handle
// error (2, 13), by receives, browses, sends, file transfers and list sends alike; nothing is
// taken from the queue or put on it, and the other session's message is untouched.
TEST_F(ApiSrv, MessagesOfAnotherSessionAreRefused) {
    KLHSES other = openSession("OTHER");
    Codes k;
    KLHMSG foreign = klSesCreateMessage(other, (char*)"FOREIGN", &k.cc, &k.rr);
    ASSERT_NE(0, foreign) << k;
    ASSERT_EQ(1, klMsgWriteBytes(foreign, 3, (unsigned char*)"its", &k.cc, &k.rr)) << k;
    KLHDST list = klSesCreateDistList(ses, (char*)"DL.THREE", &k.cc, &k.rr);
    ASSERT_EQ(1, send(snd, "stays")) << c;
    std::string file = dir + "/file.txt";
    unsigned char buf[16];
    KLLONG len = 0;
    struct Case {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"receive message",
         [&] { return klRcvReceive(rcv, 0, 0, sizeof buf, &len, buf, foreign, 0, &c.cc, &c.rr); }},
        {"selection",
         [&] { return klRcvReceive(rcv, 0, foreign, sizeof buf, &len, buf, 0, 0, &c.cc, &c.rr); }},
        {"browse message",
         [&] {
             return klRcvBrowse(rcv, 0, KLBRW_FIRST, sizeof buf, &len, buf, foreign, 0, &c.cc,
                                &c.rr);
         }},
        {"file receive message",
         [&] {
             return klRcvReceiveFile(rcv, 0, 0, 0, 0, nullptr, (KLLONG)file.size(), file.c_str(),
                                     foreign, &c.cc, &c.rr);
         }},
        {"message sent", [&] { return send(snd, "more", foreign); }},
        {"request", [&] { return send(snd, "more", 0, 0, foreign); }},
        {"file send message",
         [&] {
             return klSndSendFile(snd, 0, 0, 0, nullptr, (KLLONG)file.size(), file.c_str(), foreign,
                                  &c.cc, &c.rr);
         }},
        {"list send message",
         [&] { return klDstSend(list, 0, 0, 4, (unsigned char*)"more", foreign, &c.cc, &c.rr); }},
    };
    {
        std::ofstream f(file);
        f << "file";
    }
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(0, t.call());
        EXPECT_EQ(C(2, 13), c);
    }
    for (const char* q : {"Q.API.2", "Q.API.3"}) EXPECT_EQ(0, depth(q)) << q;
    EXPECT_EQ("stays", receive(rcv));
    EXPECT_EQ("its", msgData(foreign));
    klSesDelete(&other, nullptr, nullptr);
}

// The response sender of a receive and the response receiver of a send, as the codes page
// tells them apart: a service that cannot take the reply-to destination (70), or no live
// service (107 for a receive, 108 for a send). Nothing is taken or put then.
TEST_F(ApiSrv, ResponseServicesThatCannotServe) {
    KLHSRV used = receiver("SP.Q3");
    ASSERT_EQ("", receive(used, policy("POL.NOWAIT"))); // opened: its kind is known
    KLHSRV definedSender = sender("SP.Q2"), definedReceiver = receiver("SP.Q2");
    KLHMSG notService = message("NOT.A.SERVICE");
    KLHSRV fresh = klSesCreateSender(ses, (char*)"FRESH", nullptr, nullptr);
    // deleted last: a handle deleted is not made again while no service is created after it
    KLHSRV gone = klSesCreateSender(ses, (char*)"GONE", nullptr, nullptr), h = gone;
    ASSERT_EQ(1, klSesDeleteSender(ses, &h, nullptr, nullptr));
    struct Case {
        const char* name;
        KLHSRV resp;
        Codes codes;
    } cases[] = {
        {"a sender the repository defines", definedSender, C(2, 70)},
        {"a receiver the repository defines", definedReceiver, C(2, 70)},
        {"a receiver opened before", used, C(2, 70)},
        {"a deleted sender", gone, C(2, 107)},
        {"a message", notService, C(2, 107)},
    };
    ASSERT_EQ(1, send(snd, "request")) << c;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ("", receive(rcv, 0, 0, k.resp));
        EXPECT_EQ(k.codes, c);
        EXPECT_EQ(1, depth("Q.API.1"));
    }
    EXPECT_EQ(0, send(snd, "request", 0, gone));
    EXPECT_EQ(C(2, 108), c);
    // a response through a sender that no receive pointed at a reply-to destination
    KLHMSG req = message("REQ");
    ASSERT_EQ("request", receive(rcv, 0, 0, 0, req));
    EXPECT_EQ(0, send(fresh, "answer", 0, 0, req));
    EXPECT_EQ(C(2, 70), c);
    EXPECT_EQ(0, depth("Q.API.1"));
}

// A format or correlation id longer than a descriptor holds, stored before the session was
// opened, stops the send before its put.
TEST_F(ApiSrv, OverlongIdsStopTheSendBeforeThePut) {
    KLHSES early = newSession("EARLY", "api/klt2.xml");
    Codes k;
    KLHMSG m1 = klSesCreateMessage(early, (char*)"M1", &k.cc, &k.rr);
    KLHMSG m2 = klSesCreateMessage(early, (char*)"M2", &k.cc, &k.rr);
    ASSERT_EQ(1, klMsgSetFormat(m1, 9, (char*)"ABCDEFGHI", &c.cc, &c.rr));
    ASSERT_EQ(1,
              klMsgSetCorrelId(m2, 25, (unsigned char*)"0123456789012345678901234", &c.cc, &c.rr));
    ASSERT_EQ(1, klSesOpen(early, 0, &k.cc, &k.rr)) << k;
    KLHSRV s = klSesCreateSender(early, (char*)"SP.Q1", &k.cc, &k.rr);
    klSndOpen(s, 0, nullptr, nullptr);
    struct Row {
        KLHMSG m;
        KLLONG reason;
    } rows[] = {{m1, 90}, {m2, 83}};
    for (const auto& r : rows) {
        int32_t mark = journalEnd();
        EXPECT_EQ(0, klSndSend(s, 0, 0, 0, 1, (unsigned char*)"x", r.m, &c.cc, &c.rr));
        EXPECT_EQ(C(2, r.reason), c);
        EXPECT_EQ(0, journalled("HVPUT", mark));
    }
    EXPECT_EQ(0, depth("Q.API.1"));
    klSesDelete(&early, nullptr, nullptr);
}

TEST_F(ApiSrv, Browse) {
    for (const char* d : {"one", "two", "three"}) ASSERT_EQ(1, send(snd, d)) << c;
    unsigned char buf[16];
    KLLONG len = -77;
    auto browse = [&](KLLONG options) -> std::string {
        len = -77;
        if (!klRcvBrowse(rcv, wait, options, sizeof buf, &len, buf, 0, 0, &c.cc, &c.rr)) return "";
        return std::string((char*)buf, len);
    };
    int32_t mark = journalEnd();
    for (KLLONG bad : {0, KLBRW_FIRST | KLBRW_NEXT, KLBRW_LOCK, KLBRW_UNLOCK | KLBRW_FIRST,
                       KLBRW_RECEIVE_CURRENT | KLBRW_NEXT, KLBRW_LOCK | KLBRW_UNLOCK}) {
        EXPECT_EQ("", browse(bad)) << bad;
        EXPECT_EQ(C(2, 15), c) << bad;
    }
    EXPECT_EQ(0, journalled("HVGET", mark));
    EXPECT_EQ("one", browse(KLBRW_FIRST));
    EXPECT_EQ("two", browse(KLBRW_NEXT));
    EXPECT_EQ("two", browse(KLBRW_CURRENT));
    EXPECT_EQ("two", browse(KLBRW_LOCK | KLBRW_CURRENT));
    EXPECT_EQ(1, klRcvBrowse(rcv, wait, KLBRW_UNLOCK, 0, nullptr, nullptr, 0, 0, &c.cc, &c.rr))
        << c;
    EXPECT_EQ("two", browse(KLBRW_RECEIVE_CURRENT));
    EXPECT_EQ(2, depth("Q.API.1"));
    EXPECT_EQ("three", browse(KLBRW_NEXT));
    EXPECT_EQ("", browse(KLBRW_NEXT));
    EXPECT_EQ(C(2, 35), c);
    EXPECT_EQ(-77, len);
    // klRcvBrowse is klRcvBrowseSelect without a selection message, NULL codes included.
    EXPECT_EQ(1,
              klRcvBrowse(rcv, wait, KLBRW_FIRST, sizeof buf, &len, buf, 0, 0, nullptr, nullptr));
    Codes a, b;
    EXPECT_EQ(klRcvBrowseSelect(-6, wait, KLBRW_FIRST, 0, 4, &len, buf, 0, 0, &a.cc, &a.rr),
              klRcvBrowse(-6, wait, KLBRW_FIRST, 4, &len, buf, 0, 0, &b.cc, &b.rr));
    EXPECT_EQ(C(2, 422), a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(klRcvBrowseSelect(-2, wait, KLBRW_FIRST, 0, 4, &len, buf, 0, 0, &a.cc, &a.rr),
              klRcvBrowse(-2, wait, KLBRW_FIRST, 4, &len, buf, 0, 0, &b.cc, &b.rr));
    EXPECT_EQ(C(2, 12), a);
    EXPECT_EQ(a, b);
}

// Queue-manager reasons of a put or a get as the caller sees them, and the secondary reason of
// the object's last error: the queue manager's reason behind 49, 0 behind the reasons that
// stand for some of its own (114 for a full queue, no space and a full disk alike).
TEST_F(ApiSrv, QueueManagerReasons) {
    KLHPOL retry = policy("POL.RETRY");
    klSndOpen(snd, retry, nullptr, nullptr);
    klRcvOpen(rcv, retry, nullptr, nullptr);
    struct Row {
        const char* call;
        int32_t reason;
        int count;
        Codes expected;
    } rows[] = {
        {"HVPUT", HVRC_Q_FULL, 3, C(2, 114)},
        {"HVPUT", HVRC_Q_SPACE_NOT_AVAILABLE, 1, C(2, 114)},
        {"HVPUT", HVRC_STORAGE_MEDIUM_FULL, 1, C(2, 114)},
        {"HVPUT", HVRC_PUT_INHIBITED, 3, C(2, 113)},
        {"HVPUT", HVRC_NOT_AUTHORIZED, 1, C(2, 109)},
        {"HVPUT", HVRC_Q_MGR_NOT_AVAILABLE, 1, C(2, 110)},
        {"HVPUT", HVRC_UNEXPECTED_ERROR, 1, C(2, 49)},
        {"HVGET", HVRC_GET_INHIBITED, 1, C(2, 116)},
        {"HVGET", HVRC_NOT_AUTHORIZED, 1, C(2, 109)},
        {"HVGET", HVRC_UNEXPECTED_ERROR, 1, C(2, 49)},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.call) + " " + std::to_string(r.reason));
        ASSERT_EQ(0, hvqmCtlInjectNext(r.call, r.count, 2, r.reason));
        int32_t mark = journalEnd();
        if (std::string(r.call) == "HVPUT") {
            EXPECT_EQ(0, klSndSend(snd, retry, 0, 0, 1, (unsigned char*)"x", 0, &c.cc, &c.rr));
        } else {
            if (depth("Q.API.1") == 0) {
                ASSERT_EQ(1, send(snd, "x"));
            }
            EXPECT_EQ(0, klRcvReceive(rcv, retry, 0, 0, nullptr, nullptr, 0, 0, &c.cc, &c.rr));
        }
        EXPECT_EQ(r.expected, c);
        // Queue full and put inhibited are tried again; the others are not.
        if (r.count > 1) {
            EXPECT_LE(2, journalled(r.call, mark));
        } else {
            EXPECT_EQ(1, journalled(r.call, mark));
        }
        LastError e;
        if (std::string(r.call) == "HVPUT")
            klSndGetLastError(snd, 0, nullptr, nullptr, &e.secondary, &e.cc, &e.rr);
        else
            klRcvGetLastError(rcv, 0, nullptr, nullptr, &e.secondary, &e.cc, &e.rr);
        EXPECT_EQ(r.expected, C(e.cc, e.rr));
        EXPECT_EQ(r.expected.rr == 49 ? r.reason : 0, e.secondary);
        hvqmCtlInjectClear();
    }
}

} // namespace
