// A policy handler that deletes its own session, or the object its caller is working on,
// while that call runs: the delete is refused with the handle error of what it names, the
// outer call ends as it would have without it, everything stays usable, and the session is
// deleted from outside afterwards. Built into the sanitizer suites like every API test.
#include <string>
#include <vector>

#include "api_fixture.h"

using namespace apitest;

namespace {

// What a handler deletes, and what it got back.
enum Victim { SESSION, SENDER, RECEIVER, MESSAGE, POLICY };

struct Nested {
    Victim victim;
    KLHSES ses;
    int32_t handle; // the object to delete (the session for SESSION)
    int calls = 0;  // times the handler ran the delete
    int rc = -1;
    Codes codes{};
    int32_t after = 0; // the handle variable after the delete
};

void deleteInHandler(void* arg) {
    auto* n = static_cast<Nested*>(arg);
    int32_t h = n->handle;
    KLLONG* cc = &n->codes.cc;
    KLLONG* rr = &n->codes.rr;
    switch (n->victim) {
        case SESSION: n->rc = klSesDelete(&h, cc, rr); break;
        case SENDER: n->rc = klSesDeleteSender(n->ses, &h, cc, rr); break;
        case RECEIVER: n->rc = klSesDeleteReceiver(n->ses, &h, cc, rr); break;
        case MESSAGE: n->rc = klSesDeleteMessage(n->ses, &h, cc, rr); break;
        case POLICY: n->rc = klSesDeletePolicy(n->ses, &h, cc, rr); break;
    }
    n->after = h;
    n->calls++;
}

class ApiNested : public ApiTest {
  protected:
    const char* kHandler = "PH.NEST";
    int point = 0;

    void SetUp() override {
        prepare(false);
        ses = newSession("NEST", "api/nest.xml");
    }
    void TearDown() override {
        if (point != 0) callback(point, nullptr, nullptr);
        ApiTest::TearDown();
    }
    void callback(int index, PhtCallback fn, void* arg) {
        pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")(kHandler, index, fn, arg);
    }
};

struct Case {
    const char* name;
    int point; // where the handler deletes
    Victim victim;
    Codes refused; // what the delete gets
};

// The handler runs at `point` inside the outer call that the point belongs to.
TEST_F(ApiNested, DeleteFromAHandlerIsRefusedWhileItsCallerRuns) {
    const Case cases[] = {
        {"session at the connection open", KLIP_CONNECTION_OPEN, SESSION, C(2, 14)},
        {"session at the sender open", KLIP_SENDER_OPEN, SESSION, C(2, 14)},
        {"sender at its open", KLIP_SENDER_OPEN, SENDER, C(2, 12)},
        {"session at the receiver open", KLIP_RECEIVER_OPEN, SESSION, C(2, 14)},
        {"receiver at its open", KLIP_RECEIVER_OPEN, RECEIVER, C(2, 12)},
        {"session at the send", KLIP_SENDER_SEND, SESSION, C(2, 14)},
        {"sender at its send", KLIP_SENDER_SEND, SENDER, C(2, 12)},
        {"message being sent", KLIP_SENDER_SEND, MESSAGE, C(2, 13)},
        {"policy whose handlers run at the send", KLIP_SENDER_SEND, POLICY, C(2, 11)},
        {"session at the commit", KLIP_COMMIT, SESSION, C(2, 14)},
        {"policy whose handlers run at the commit", KLIP_COMMIT, POLICY, C(2, 11)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (ses == 0) ses = newSession("NEST", "api/nest.xml");
        KLHPOL pol = policy("POL.NEST");
        KLHSRV snd = sender("SND.Q1"), rcv = receiver("RCV.Q1");
        KLHMSG msg = message("MSG.NEST");
        Nested n{k.victim, ses, 0};
        n.handle = k.victim == SESSION    ? ses
                   : k.victim == SENDER   ? snd
                   : k.victim == RECEIVER ? rcv
                   : k.victim == MESSAGE  ? msg
                                          : pol;
        point = k.point;
        callback(point, deleteInHandler, &n);
        if (k.point != KLIP_CONNECTION_OPEN) openSession(0);
        Codes outer;
        int rc = 0;
        switch (k.point) {
            case KLIP_CONNECTION_OPEN: rc = klSesOpen(ses, pol, &outer.cc, &outer.rr); break;
            case KLIP_SENDER_OPEN: rc = klSndOpen(snd, pol, &outer.cc, &outer.rr); break;
            case KLIP_RECEIVER_OPEN: rc = klRcvOpen(rcv, pol, &outer.cc, &outer.rr); break;
            case KLIP_SENDER_SEND:
                rc =
                    klSndSend(snd, pol, 0, 0, 4, (unsigned char*)"NEST", msg, &outer.cc, &outer.rr);
                break;
            case KLIP_COMMIT: rc = klSesCommit(ses, pol, &outer.cc, &outer.rr); break;
        }
        callback(point, nullptr, nullptr);
        ASSERT_EQ(1, n.calls);
        EXPECT_EQ(0, n.rc);
        EXPECT_EQ(k.refused, n.codes);
        EXPECT_EQ(n.handle, n.after);
        // The outer call ends as without the handler's delete, and everything is still there.
        EXPECT_EQ(1, rc);
        EXPECT_EQ(C(0, 0), outer);
        Codes c;
        EXPECT_EQ(snd, klSesGetSenderHandle(ses, (char*)"SND.Q1", &c.cc, &c.rr));
        EXPECT_EQ(rcv, klSesGetReceiverHandle(ses, (char*)"RCV.Q1", &c.cc, &c.rr));
        EXPECT_EQ(msg, klSesGetMessageHandle(ses, (char*)"MSG.NEST", &c.cc, &c.rr));
        EXPECT_EQ(pol, klSesGetPolicyHandle(ses, (char*)"POL.NEST", &c.cc, &c.rr));
        KLLONG len = -1;
        EXPECT_EQ(1, klMsgGetDataLength(msg, &len, &c.cc, &c.rr));
        // Deleted from outside, the object goes; so does the session.
        if (k.victim != SESSION) {
            deleteInHandler(&n);
            EXPECT_EQ(1, n.rc);
            EXPECT_EQ(C(0, 0), n.codes);
            EXPECT_EQ(-1, n.after);
        }
        EXPECT_EQ(1, klSesDelete(&ses, &c.cc, &c.rr));
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ(-1, ses);
        ses = 0;
    }
}

// A chain of sends: the handler of each send sends through the next sender, each level with
// a sender and a message of its own, as deep as the chain is long.
struct Chain {
    KLHPOL pol = 0;
    std::vector<KLHSRV> senders;
    std::vector<KLHMSG> messages;
    std::vector<Codes> codes; // of each level's send
    int depth = 0, deepest = 0;
};

void sendThroughTheNext(void* arg) {
    auto* c = static_cast<Chain*>(arg);
    int level = ++c->depth;
    if (level > c->deepest) c->deepest = level;
    if (level < (int)c->senders.size()) {
        Codes& k = c->codes[level];
        klSndSend(c->senders[level], c->pol, 0, 0, 4, (const unsigned char*)"DEEP",
                  c->messages[level], &k.cc, &k.rr);
    }
    c->depth--;
}

// No nesting limit but the stack: 200 levels of sends, each inside the handler of the one
// before, all work, and the session is whole afterwards.
TEST_F(ApiNested, HandlersNestSendsTwoHundredDeep) {
    constexpr int kLevels = 200;
    Chain chain;
    chain.pol = policy("POL.NEST");
    for (int i = 0; i < kLevels; i++) {
        std::string n = "DEEP." + std::to_string(i);
        KLHSRV snd = sender(n.c_str());
        Codes c;
        ASSERT_EQ(1, klRcvSetQueueName(snd, -1, (char*)"Q.API.1", &c.cc, &c.rr)) << c;
        chain.senders.push_back(snd);
        chain.messages.push_back(message(n.c_str()));
    }
    chain.codes.resize(kLevels);
    openSession(0);
    point = KLIP_SENDER_SEND;
    callback(point, sendThroughTheNext, &chain);
    Codes& outer = chain.codes[0];
    EXPECT_EQ(1, klSndSend(chain.senders[0], chain.pol, 0, 0, 4, (const unsigned char*)"DEEP",
                           chain.messages[0], &outer.cc, &outer.rr));
    callback(point, nullptr, nullptr);
    point = 0;
    EXPECT_EQ(kLevels, chain.deepest);
    for (int i = 0; i < kLevels; i++) EXPECT_EQ(C(0, 0), chain.codes[i]) << "level " << i;
    KLHSRV rcv = receiver("RCV.Q1");
    KLHPOL noWait = policy("NO.WAIT");
    Codes c;
    ASSERT_EQ(1, klPolSetWaitTime(noWait, 0, &c.cc, &c.rr));
    int got = 0;
    while (klRcvReceive(rcv, noWait, 0, 0, nullptr, nullptr, 0, 0, &c.cc, &c.rr) == 1) got++;
    EXPECT_EQ(kLevels, got);
}

} // namespace
