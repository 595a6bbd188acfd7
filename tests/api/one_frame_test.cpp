// The one-call frame: session checks, objects found or created by name and deleted again
// when the call fails, the codes of the whole call, senders that are lists, sessions started
// and ended.
#include <functional>
#include <string>

#include "one_fixture.h"

using namespace apitest;

namespace {

using Call = std::function<int(KLHSES, Codes&)>;
struct Named {
    const char* name;
    Call call;
};

// Every operation on a session handle, each naming objects the session does not hold.
std::vector<Named> operations() {
    static unsigned char data[4] = {'d', 'a', 't', 'a'};
    static KLLONG len = 0;
    char* n = const_cast<char*>("NEW.NAME");
    return {
        {"klBegin", [=](KLHSES s, Codes& c) { return klBegin(s, n, &c.cc, &c.rr); }},
        {"klCommit", [=](KLHSES s, Codes& c) { return klCommit(s, n, &c.cc, &c.rr); }},
        {"klBackout", [=](KLHSES s, Codes& c) { return klBackout(s, n, &c.cc, &c.rr); }},
        {"klSendMsg",
         [=](KLHSES s, Codes& c) { return klSendMsg(s, n, n, 4, data, n, &c.cc, &c.rr); }},
        {"klSendRequest",
         [=](KLHSES s, Codes& c) { return klSendRequest(s, n, n, n, 4, data, n, &c.cc, &c.rr); }},
        {"klSendResponse",
         [=](KLHSES s, Codes& c) { return klSendResponse(s, n, n, n, 4, data, n, &c.cc, &c.rr); }},
        {"klSendFile",
         [=](KLHSES s, Codes& c) {
             return klSendFile(s, n, n, 0, 0, nullptr, -1, (char*)"f", n, &c.cc, &c.rr);
         }},
        {"klReceiveMsg",
         [=](KLHSES s, Codes& c) {
             return klReceiveMsg(s, n, n, n, 4, &len, data, n, &c.cc, &c.rr);
         }},
        {"klReceiveRequest",
         [=](KLHSES s, Codes& c) {
             return klReceiveRequest(s, n, n, 4, &len, data, n, n, &c.cc, &c.rr);
         }},
        {"klBrowseMsg",
         [=](KLHSES s, Codes& c) {
             return klBrowseMsg(s, n, n, KLBRW_LOCK | KLBRW_FIRST, 4, &len, data, n, n, &c.cc,
                                &c.rr);
         }},
        {"klReceiveFile",
         [=](KLHSES s, Codes& c) {
             return klReceiveFile(s, n, n, 0, n, 0, nullptr, -1, (char*)"f", n, &c.cc, &c.rr);
         }},
        {"klPublish",
         [=](KLHSES s, Codes& c) {
             return klPublish(s, n, n, n, -1, (char*)"t", 4, data, n, &c.cc, &c.rr);
         }},
        {"klSubscribe",
         [=](KLHSES s, Codes& c) {
             return klSubscribe(s, n, n, n, -1, (char*)"t", -1, (char*)"f", n, &c.cc, &c.rr);
         }},
        {"klUnsubscribe",
         [=](KLHSES s, Codes& c) {
             return klUnsubscribe(s, n, n, n, -1, (char*)"t", -1, (char*)"f", n, &c.cc, &c.rr);
         }},
        {"klReceivePublication",
         [=](KLHSES s, Codes& c) {
             return klReceivePublication(s, n, n, n, 4, 4, &len, &len, (char*)data, &len, data, n,
                                         &c.cc, &c.rr);
         }},
    };
}

// Bad session handles: 2/14, no queue call, nothing created, the session's last error as it
// was.
TEST_F(OneTest, BadSessionHandles) {
    KLHSES gone = opened("GONE");
    klSesDelete(&gone, nullptr, nullptr);
    gone = KL_HANDLE(KL_HTYPE_SESSION, KL_HANDLE_INDEX(ses) + 1);
    KLHPOL pol = policy("POL.WAIT");
    klSesClearErrorCodes(ses, nullptr, nullptr);
    for (const Named& op : operations()) {
        for (KLHSES h : {0, -1, KLH_DEFAULT_POLICY, (KLHSES)pol, gone,
                         (KLHSES)KL_HANDLE(KL_HTYPE_SESSION, 0x7FFF)}) {
            SCOPED_TRACE(std::string(op.name) + " " + std::to_string(h));
            clearJournal();
            Codes k;
            EXPECT_EQ(0, op.call(h, k));
            EXPECT_EQ(C(2, 14), k);
            EXPECT_EQ(0, calls());
        }
        EXPECT_EQ(C(0, 0), sessionLastError());
        for (Kind kind : {SND, RCV, DST, POL, MSG, PUB, SUB})
            EXPECT_NE(0, missing(kind, "NEW.NAME"));
        klSesClearErrorCodes(ses, nullptr, nullptr);
    }
    // NULL code pointers are accepted.
    EXPECT_EQ(0, klSendMsg(0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
}

// A name the session does not hold is created, used and kept; the next call finds it.
TEST_F(OneTest, NewNamesCreatedThenFound) {
    ASSERT_EQ(1, sendMsg("SP.Q1", "POL.WAIT", "one", "MSG.A")) << c;
    EXPECT_EQ(C(0, 0), c);
    KLLONG snd = lookup(SND, "SP.Q1"), pol = lookup(POL, "POL.WAIT"), msg = lookup(MSG, "MSG.A");
    EXPECT_NE(0, snd);
    EXPECT_NE(0, pol);
    EXPECT_NE(0, msg);
    // The lookups recorded their not-found code; no one-call function clears it.
    EXPECT_EQ(2, sessionLastError().cc);
    ASSERT_EQ(1, sendMsg("SP.Q1", "POL.WAIT", "two", "MSG.A")) << c;
    EXPECT_EQ(snd, lookup(SND, "SP.Q1"));
    EXPECT_EQ(pol, lookup(POL, "POL.WAIT"));
    EXPECT_EQ(msg, lookup(MSG, "MSG.A"));
    EXPECT_EQ("one", receiveMsg("SP.Q1"));
    EXPECT_EQ("two", receiveMsg("SP.Q1"));
    // No names: the session's defaults, nothing created.
    ASSERT_EQ(1, sendMsg("SP.DFTRCV", nullptr, "three")) << c;
    EXPECT_EQ("three", receiveMsg("", "", ""));
    EXPECT_EQ(C(0, 0), c);
}

// A failed call deletes what it created and keeps what it found.
TEST_F(OneTest, FailedCallsDeleteWhatTheyCreated) {
    KLHSRV found = receiver("SP.Q1");
    EXPECT_EQ("<none>", receiveMsg("SP.Q2", "POL.NOWAIT", "MSG.R", "MSG.SEL"));
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(18, missing(RCV, "SP.Q2"));
    EXPECT_EQ(20, missing(POL, "POL.NOWAIT"));
    EXPECT_EQ(19, missing(MSG, "MSG.SEL"));
    EXPECT_EQ(19, missing(MSG, "MSG.R"));
    // The lookups recorded their not-found failure first; with every object found, the
    // receiver's failure becomes the session's last error.
    EXPECT_EQ(C(2, 19), sessionLastError());
    policy("POL.NOWAIT");
    message("MSG.R");
    klSesClearErrorCodes(ses, nullptr, nullptr);
    EXPECT_EQ("<none>", receiveMsg("SP.Q1", "POL.NOWAIT", "MSG.R"));
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(c, sessionLastError());
    // Found objects stay; one message as receive and selection is deleted once.
    EXPECT_EQ("<none>", receiveMsg("SP.Q1", "POL.NOWAIT", "MSG.BOTH", "MSG.BOTH"));
    EXPECT_EQ(found, lookup(RCV, "SP.Q1"));
    EXPECT_EQ(19, missing(MSG, "MSG.BOTH"));
    // A second call with the same names creates them again.
    ASSERT_EQ(1, sendMsg("SP.Q2", nullptr, "x")) << c;
    EXPECT_EQ("x", receiveMsg("SP.Q2", "POL.NOWAIT", "MSG.R", "MSG.SEL"));
    EXPECT_NE(0, lookup(MSG, "MSG.SEL"));
    // A send that fails: sender, policy and message created for it are gone.
    EXPECT_EQ(0, sendMsg("SP.Q1", "POL.NOIMPL", "never", "MSG.S"));
    EXPECT_EQ(C(2, 60), c);
    EXPECT_EQ(20, missing(POL, "POL.NOIMPL"));
    EXPECT_EQ(19, missing(MSG, "MSG.S"));
}

// The highest completion wins with the reason of the first call that reached it.
TEST_F(OneTest, WorstCodes) {
    // A receiver made from defaults (407), then a receive that fails.
    EXPECT_EQ("<none>", receiveMsg("Q.ONE.MISSING"));
    EXPECT_EQ(2, c.cc);
    EXPECT_NE(407, c.rr);
    // 407 then a truncation warning: the first warning stands.
    ASSERT_EQ(1, sendMsg("SP.Q2", nullptr, "longer than four")) << c;
    KLLONG len = 0;
    unsigned char buf[4];
    EXPECT_EQ(1, klReceiveMsg(ses, (char*)"Q.ONE.2", (char*)"POL.TRUNC", nullptr, 4, &len, buf,
                              nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(1, 407), c);
    // A creation that fails ends the call with its codes.
    Codes made;
    EXPECT_EQ(0, klSesCreateSender(ses, (char*)"BAD NAME", &made.cc, &made.rr));
    EXPECT_EQ(0, sendMsg("BAD NAME", nullptr, "x"));
    EXPECT_EQ(made, c);
}

// Names the session's creation rejects: its reason, nothing created, nothing put.
TEST_F(OneTest, RejectedNames) {
    std::string longName(300, 'N');
    for (const char* name : {"HAS BLANK", "WILD*", "SYSTEM.MINE", longName.c_str()}) {
        SCOPED_TRACE(name);
        Codes l, p;
        EXPECT_EQ(0, klSesCreateSender(ses, (char*)name, &l.cc, &l.rr));
        ASSERT_EQ(2, l.cc);
        clearJournal();
        EXPECT_EQ(0, sendMsg(name, nullptr, "x"));
        EXPECT_EQ(l, c);
        EXPECT_EQ(0, calls("HVPUT"));
        EXPECT_EQ(18, missing(SND, name));
        EXPECT_EQ(0, klSesCreatePolicy(ses, (char*)name, &p.cc, &p.rr));
        EXPECT_EQ(0, klCommit(ses, (char*)name, &c.cc, &c.rr));
        EXPECT_EQ(p, c);
        EXPECT_EQ(20, missing(POL, name));
        EXPECT_EQ("<none>", receiveMsg("SP.Q1", "POL.NOWAIT", name));
        EXPECT_EQ(2, c.cc);
        EXPECT_NE(0, missing(RCV, "SP.Q1"));
    }
}

// Senders that are lists: a name defined only as a list, one the repository does not know,
// one the session holds both as a sender and as a list.
TEST_F(OneTest, SenderOrList) {
    ASSERT_EQ(1, sendMsg("DL.ONLY", nullptr, "to both")) << c;
    EXPECT_NE(0, lookup(DST, "DL.ONLY"));
    EXPECT_EQ(18, missing(SND, "DL.ONLY"));
    EXPECT_EQ(1, depth("Q.ONE.1"));
    EXPECT_EQ(1, depth("Q.ONE.2"));
    // Unknown to the repository: a sender made from defaults, to the queue of its name.
    ASSERT_EQ(1, sendMsg("Q.ONE.2", nullptr, "direct")) << c;
    EXPECT_EQ(C(1, 406), c);
    EXPECT_EQ(2, depth("Q.ONE.2"));
    EXPECT_EQ(18, missing(DST, "Q.ONE.2"));
    // Held as both: the sender (Q.ONE.1), not the list (Q.ONE.2).
    sender("DUAL");
    distList("DUAL");
    ASSERT_EQ(1, sendMsg("DUAL", nullptr, "dual")) << c;
    EXPECT_EQ(2, depth("Q.ONE.1"));
    EXPECT_EQ(2, depth("Q.ONE.2"));
    // A list the session holds by a name no sender has.
    KLLONG dl = lookup(DST, "DL.ONLY");
    ASSERT_EQ(1, sendMsg("DL.ONLY", nullptr, "again")) << c;
    EXPECT_EQ(dl, lookup(DST, "DL.ONLY"));
    EXPECT_EQ(3, depth("Q.ONE.1"));
    // The list made for a send that fails is deleted again, and no sender stays either.
    KLHDST h = (KLHDST)dl;
    ASSERT_EQ(1, klSesDeleteDistList(ses, &h, nullptr, nullptr));
    EXPECT_EQ(0, sendMsg("DL.ONLY", "POL.NOIMPL", "x"));
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(18, missing(DST, "DL.ONLY"));
    EXPECT_EQ(18, missing(SND, "DL.ONLY"));
}

// klInitialize opens a session under a named policy; a failure leaves neither session nor
// policy behind. klTerminate ends the session.
TEST_F(OneTest, InitializeAndTerminate) {
    Codes k;
    KLHSES s = klInitialize((char*)"INIT", (char*)"POL.WAIT", &k.cc, &k.rr);
    ASSERT_NE(0, s) << k;
    EXPECT_EQ(C(0, 0), k);
    EXPECT_NE(0, lookup(POL, "POL.WAIT", nullptr, s));
    ASSERT_EQ(1, sendMsg("SP.Q1", nullptr, "from init", nullptr, s)) << c;
    EXPECT_EQ("from init", receiveMsg("SP.Q1", "POL.WAIT", nullptr, nullptr, s));
    KLHSES kept = s;
    EXPECT_EQ(1, klTerminate(&s, nullptr, &k.cc, &k.rr));
    EXPECT_EQ(C(0, 0), k);
    EXPECT_EQ(-1, s);
    EXPECT_EQ(0, klTerminate(&s, nullptr, &k.cc, &k.rr));
    EXPECT_EQ(C(2, 14), k);
    EXPECT_EQ(0, sendMsg("SP.Q1", nullptr, "x", nullptr, kept));
    EXPECT_EQ(C(2, 14), c);

    // The slots a session and a policy would take, then a failing start.
    KLHSES probe = klSesCreate((char*)"PROBE", nullptr, nullptr);
    KLHPOL probePol = klSesCreatePolicy(probe, (char*)"P", nullptr, nullptr);
    KLHSES probeHandle = probe;
    klSesDelete(&probe, nullptr, nullptr);
    EXPECT_EQ(0, klInitialize((char*)"BAD", (char*)"POL.BADCONN", &k.cc, &k.rr));
    EXPECT_EQ(2, k.cc);
    KLHSES after = klSesCreate((char*)"AFTER", nullptr, nullptr);
    EXPECT_EQ(probeHandle, after);
    EXPECT_EQ(probePol, klSesCreatePolicy(after, (char*)"P", nullptr, nullptr));
    klSesDelete(&after, nullptr, nullptr);
    // No policy name: SYSTEM.DEFAULT.POLICY; NULL code pointers.
    s = klInitialize(nullptr, (char*)"", nullptr, nullptr);
    ASSERT_NE(0, s);
    EXPECT_EQ(1, klTerminate(&s, nullptr, nullptr, nullptr));
}

} // namespace
