// A policy handler that acts at a point of a send, a list send or a receive, or around the
// puts, gets and opens they make: the message put is the one the send assembled, a session
// closed under an open leaves nothing open, what the call answers and what each list member's
// last error says agree with what the queues hold, and a skipped get takes nothing.
#include <sys/stat.h>

#include <functional>
#include <map>
#include <vector>

#include "api_fixture.h"

namespace pointanswer {

using namespace apitest;

constexpr const char* kQ1 = "Q.API.1"; // SND.Q1's
constexpr const char* kQ2 = "Q.API.2"; // SND.Q2's

// What PH.PTS does at one point once armed: its answer at the nth call of the point (0: at
// every call), and then a call of the test's.
struct Plan {
    Pht* pht = nullptr;
    int index = 0;
    int nth = 0;
    int calls = 0;
    PhtPoint at{};
    std::function<void()> also;
};

void onPoint(void* arg) {
    auto* p = static_cast<Plan*>(arg);
    bool now = p->nth == 0 || ++p->calls == p->nth;
    PhtPoint none{};
    none.result = 1;
    p->pht->fn<decltype(&phtCtlPoint)>("phtCtlPoint")("PH.PTS", p->index, now ? &p->at : &none);
    if (now && p->also) p->also();
}

PhtPoint answer(int cc, int reason) {
    PhtPoint b{};
    b.result = 1;
    b.cc = cc;
    b.reason = reason;
    return b;
}
PhtPoint skip() {
    PhtPoint b = answer(0, 0);
    b.suppress = 1;
    return b;
}

// A session over points.xml on a queue manager with distribution lists (a list send is one
// put) or without (each member sends on its own), a sender of each queue, a receiver of
// Q.API.1, a list of both senders, and POL.PTS, whose handler PH.PTS serves the send, list
// send, receive and open points and those around their puts, gets and opens. Nothing waits.
class ApiPointAnswer : public ApiTest {
  protected:
    KLHSRV s1 = 0, s2 = 0, r1 = 0;
    KLHDST list = 0;
    KLHPOL pol = 0, plain = 0;
    Plan plan;

    void SetUp() override {
        prepare(false);
        setenv("KLT_TRACE_PATH", dir.c_str(), 1); // where a first-failure report would go
        plan.pht = &pht;
    }
    void TearDown() override {
        disarm();
        ApiTest::TearDown();
    }
    void start(bool lists = true, const char* listName = "DL.TWO") {
        ASSERT_EQ(0, hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, lists ? 1 : 0));
        ses = newSession("PTS", "api/points.xml");
        openSession();
        s1 = sender("SND.Q1");
        s2 = sender("SND.Q2");
        r1 = receiver("SND.Q1");
        list = distList(listName);
        pol = policy("POL.PTS");
        plain = policy("PLAIN");
        Codes c;
        for (KLHPOL p : {pol, plain}) ASSERT_EQ(1, klPolSetWaitTime(p, 0, &c.cc, &c.rr)) << c;
    }
    // A new store and session for the next case of a table, on a queue manager of that
    // platform (1: one without groups of its own, where a service may simulate them).
    void again(bool lists = true, const char* listName = "DL.TWO", int platform = 3) {
        disarm();
        if (ses != 0) klSesDelete(&ses, nullptr, nullptr);
        ASSERT_EQ(0, hvqmCtlEmptyStore());
        prepare(false);
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, platform));
        start(lists, listName);
    }
    void arm(int point, const PhtPoint& at, int nth = 0, std::function<void()> also = {}) {
        plan.index = KLIP_INDEX(point);
        plan.nth = nth;
        plan.calls = 0;
        plan.at = at;
        plan.also = std::move(also);
        pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.PTS", plan.index, onPoint, &plan);
    }
    void disarm() {
        if (plan.index == 0) return;
        pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.PTS", plan.index, nullptr, nullptr);
        PhtPoint none{};
        none.result = 1;
        pht.fn<decltype(&phtCtlPoint)>("phtCtlPoint")("PH.PTS", plan.index, &none);
        plan.index = 0;
    }

    static int32_t available(const char* queue) {
        int32_t total = -1, now = -1;
        hvqmCtlQueueDepth(kQmgr, queue, &total, &now);
        return now;
    }
    static void shape(const char* queue, int32_t maxDepth) {
        HVQMQATTRS a;
        ASSERT_EQ(0, hvqmCtlQueueAttrs(kQmgr, queue, &a));
        a.maxDepth = maxDepth;
        ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, queue, &a, 1));
    }
    // The queue handles the journal shows opened and not closed since it was cleared.
    static std::string handlesLeftOpen() {
        std::map<int32_t, std::string> open;
        for (const HVQMJOURNAL& j : journal()) {
            if (j.compCode == 2) continue;
            if (strcmp(j.call, "HVOPEN") == 0) open[j.hobj] = j.object;
            if (strcmp(j.call, "HVCLOSE") == 0) open.erase(j.hobj);
        }
        std::string left;
        for (const auto& o : open) left += o.second + " ";
        return left;
    }
    static KLLONG queueHandle(KLHSRV h) {
        KLLONG v = -5;
        Codes c;
        klxSrvGetIntProp(h, KLSRV_INT_HVHOBJ, &v, &c.cc, &c.rr);
        return v;
    }
    KLHSRV member(KLLONG i) {
        Codes c;
        return klDstGetSenderHandle(list, i, &c.cc, &c.rr);
    }
    static Codes lastError(KLHSRV h) {
        Codes e;
        KLLONG textLength = 0, secondary = 0;
        klSndGetLastError(h, 0, &textLength, nullptr, &secondary, &e.cc, &e.rr);
        return e;
    }
    bool reportWritten() const {
        char name[32];
        snprintf(name, sizeof name, "/KLT%05d.PRB", (int)getpid());
        return access((dir + name).c_str(), F_OK) == 0;
    }
    // A send of the text, or of the message's own data when the text is empty.
    Codes send(KLHSRV h, KLHPOL p, const std::string& text, KLHMSG m = 0) {
        Codes c;
        klSndSend(h, p, 0, 0, (KLLONG)text.size(), bytes(text), m, &c.cc, &c.rr);
        return c;
    }
    Codes sendList(KLHPOL p, const std::string& text, KLHMSG m = 0) {
        Codes c;
        klDstSend(list, p, 0, (KLLONG)text.size(), bytes(text), m, &c.cc, &c.rr);
        return c;
    }
    static const unsigned char* bytes(const std::string& text) {
        return text.empty() ? nullptr : (const unsigned char*)text.data();
    }
    // The next message of Q.API.1 taken whole, or "" when there is none.
    std::string take() {
        Codes c;
        std::string buf(32000, '\0');
        KLLONG len = 0;
        if (!klRcvReceive(r1, plain, 0, (KLLONG)buf.size(), &len, (unsigned char*)&buf[0], 0, 0,
                          &c.cc, &c.rr))
            return "";
        return buf.substr(0, (size_t)len);
    }
};

// The message assembled with a header of that length in front (options of klxMsgAssemble).
void assembleHeader(KLHMSG m, KLLONG options, KLLONG length) {
    std::string header((size_t)length, 'H');
    unsigned char* start = nullptr;
    klxMsgAssemble(m, options, 0, nullptr, length, (const unsigned char*)header.data(), &start,
                   nullptr, nullptr);
}

// A handler that resets the message at the point before the put, writes over the start of
// its data or puts a header of its own in front of it changes the message, not the put: the
// receiver gets the bytes the send assembled, whatever their length, put from the message's
// own data or with the extension of a simulated group in front of the caller's.
TEST_F(ApiPointAnswer, ResetBeforeThePutSendsWhatTheSendAssembled) {
    struct Case {
        size_t length;
        bool simulated;
        bool throughList;
    } cases[] = {{5, false, false},   {5, true, false},      {8000, false, false},
                 {8000, true, false}, {20000, false, false}, {20000, true, false},
                 {5, false, true},    {8000, true, true}};
    struct Action {
        const char* name;
        void (*act)(KLHMSG);
    } actions[] = {{"reset", [](KLHMSG m) { klMsgReset(m, 0, nullptr, nullptr); }},
                   {"rewrite",
                    [](KLHMSG m) {
                        klMsgSetDataOffset(m, 0, nullptr, nullptr);
                        klMsgWriteBytes(m, 3, (const unsigned char*)"ZZZ", nullptr, nullptr);
                    }},
                   // a header of 512 bytes reaches over the extension in front of the data
                   {"header", [](KLHMSG m) { assembleHeader(m, 0, 512); }},
                   // with the headers in front forgotten first (none built, none given)
                   {"prepend", [](KLHMSG m) {
                        assembleHeader(m, 0, 0);
                        assembleHeader(m, 4, 512);
                    }}};
    for (const Case& k : cases) {
        for (const Action& a : actions) {
            SCOPED_TRACE(std::string(a.name) + " " + std::to_string(k.length) +
                         (k.simulated ? " simulated" : "") + (k.throughList ? " list" : ""));
            again(true, "DL.TWO", k.simulated ? 1 : 3);
            Codes c;
            for (KLHSRV h : {s1, r1, member(0)})
                ASSERT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, k.simulated, &c.cc, &c.rr)) << c;
            KLHMSG out = message("OUT");
            std::string text(k.length, 'x');
            for (size_t i = 0; i < text.size(); i++) text[i] = (char)('a' + i % 26);
            // sent from the message's own data, the extension of a simulated group in front
            ASSERT_EQ(1, klMsgWriteBytes(out, (KLLONG)text.size(), (const unsigned char*)&text[0],
                                         &c.cc, &c.rr))
                << c;
            arm(KLIP_PRE_HVPUT, answer(0, 0), 0, [out, &a] { a.act(out); });
            EXPECT_EQ(C(0, 0), k.throughList ? sendList(pol, "", out) : send(s1, pol, "", out));
            disarm();
            std::string got = take();
            EXPECT_EQ(text.size(), got.size());
            EXPECT_TRUE(text == got);
        }
    }
}

// A handler that closes the session at a point of the open that a receive, a send or a list
// send makes of its closed object: the call fails as on a closed session, and nothing stays
// open, also where another session of the thread keeps the connection: once the session is
// open again, the objects work.
TEST_F(ApiPointAnswer, SessionClosedAtAnImplicitOpenLeavesNothingOpen) {
    enum Op { kReceive, kSend, kList, kMembers };
    const char* const names[] = {"receive", "send", "list send", "member by member"};
    for (bool other : {false, true}) {
        for (int point : {KLIP_PRE_HVOPEN, KLIP_POST_HVOPEN}) {
            for (Op op : {kReceive, kSend, kList, kMembers}) {
                // member by member, the session closes at the second member's open
                int nth = op == kMembers ? 2 : 1;
                SCOPED_TRACE(std::string(names[op]) + " at " + std::to_string(point) +
                             (other ? ", another session open" : ""));
                again(op != kMembers);
                KLHSES keeper = 0;
                Codes c;
                if (other) {
                    keeper = newSession("KEEPER", "api/points.xml");
                    ASSERT_EQ(1, klSesOpen(keeper, 0, &c.cc, &c.rr)) << c;
                }
                KLHSES s = ses;
                hvqmCtlJournalClear();
                arm(point, answer(0, 0), nth, [s] { klSesClose(s, 0, nullptr, nullptr); });
                if (op == kReceive) {
                    unsigned char buf[16];
                    KLLONG len = 0;
                    klRcvReceive(r1, pol, 0, sizeof buf, &len, buf, 0, 0, &c.cc, &c.rr);
                } else {
                    c = op == kSend ? send(s1, pol, "m") : sendList(pol, "m");
                }
                disarm();
                EXPECT_EQ(C(2, 57), c);
                for (KLHSRV h : {r1, s1, member(0), member(1)}) EXPECT_EQ(-1, queueHandle(h));
                // where another session keeps the connection there is no disconnect: every
                // queue handle the call opened is closed again in the queue manager too
                if (other) {
                    EXPECT_EQ("", handlesLeftOpen());
                }
                EXPECT_EQ(0, available(kQ1));
                openSession();
                EXPECT_EQ(C(0, 0), op == kSend || op == kReceive ? send(s1, plain, "again")
                                                                 : sendList(plain, "again"));
                EXPECT_EQ("again", take());
                if (keeper != 0) klSesDelete(&keeper, nullptr, nullptr);
            }
        }
    }
}

// The call's answer and each member's last error agree with what each queue holds: a failure
// where the message did not arrive, 119 exactly when some members got it and some did not,
// and where it arrived, at most a warning: a handler that fails after the put, or fails a
// member's open that its send then reopened, warns that the message went (68, the handler's
// reason as secondary). 119 takes the call's answer from a warning, which the members that
// got the message keep.
TEST_F(ApiPointAnswer, AnswersAgreeWithWhatTheQueuesHold) {
    const PhtPoint fails = answer(2, 7), warns = answer(1, 8);
    enum Target { kSender, kOneList, kMembers };
    enum Second { kTakes, kFull, kUndefined }; // the list's second member's queue
    struct Case {
        const char* what;
        Target target;
        int point;
        PhtPoint at;
        int nth;
        Second second;
        Codes call, m1, m2;
    } cases[] = {
        {"a send, failed after its put", kSender, KLIP_POST_HVPUT, fails, 1, kTakes, C(1, 68),
         Codes(), Codes()},
        {"a send, warned after its put", kSender, KLIP_POST_HVPUT, warns, 1, kTakes, C(1, 153),
         Codes(), Codes()},
        {"one put, failed after it", kOneList, KLIP_POST_HVPUT, fails, 1, kTakes, C(1, 68), C(0, 0),
         C(0, 0)},
        {"one put to a full member, failed after it", kOneList, KLIP_POST_HVPUT, fails, 1, kFull,
         C(1, 119), C(1, 68), C(2, 114)},
        {"one put to a full member, warned at the list send", kOneList, KLIP_DIST_LIST_SEND, warns,
         1, kFull, C(1, 119), C(1, 153), C(2, 114)},
        {"one put to a full member, warned at the open", kOneList, KLIP_PRE_HVOPEN, warns, 1, kFull,
         C(1, 119), C(1, 153), C(2, 114)},
        {"one put to a full member, warned after it", kOneList, KLIP_POST_HVPUT, warns, 1, kFull,
         C(1, 119), C(1, 153), C(2, 114)},
        {"members, the first failed after its put", kMembers, KLIP_POST_HVPUT, fails, 1, kTakes,
         C(0, 0), C(1, 68), C(0, 0)},
        {"members, the first's open failed before it", kMembers, KLIP_PRE_HVOPEN, fails, 1, kTakes,
         C(0, 0), C(1, 68), C(0, 0)},
        {"members, the first's open failed after it", kMembers, KLIP_POST_HVOPEN, fails, 1, kTakes,
         C(0, 0), C(1, 68), C(0, 0)},
        {"members, one full, warned at the list send", kMembers, KLIP_DIST_LIST_SEND, warns, 1,
         kFull, C(1, 119), C(1, 153), C(2, 114)},
        {"members, one full, warned after each put", kMembers, KLIP_POST_HVPUT, warns, 0, kFull,
         C(1, 119), C(1, 153), C(2, 114)},
        {"one put to an undefined member, warned after it", kOneList, KLIP_POST_HVPUT, warns, 1,
         kUndefined, C(1, 119), C(1, 153), C(2, 49)},
        {"members, one undefined, warned at the list send", kMembers, KLIP_DIST_LIST_SEND, warns, 1,
         kUndefined, C(1, 119), C(1, 153), C(2, 49)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        again(k.target != kMembers, k.second == kUndefined ? "DL.MISSING" : "DL.TWO");
        if (k.second == kFull) shape(kQ2, 0);
        arm(k.point, k.at, k.nth);
        Codes call = k.target == kSender ? send(s1, pol, "m") : sendList(pol, "m");
        disarm();
        EXPECT_EQ(k.call, call);
        std::vector<KLHSRV> members = {s1};
        std::vector<const char*> queues = {kQ1};
        if (k.target == kSender) {
            EXPECT_EQ(k.call, lastError(s1));
        } else {
            members = {member(0), member(1)};
            queues = {kQ1, k.second == kUndefined ? "Q.API.MISSING" : kQ2};
            EXPECT_EQ(k.m1, lastError(members[0]));
            EXPECT_EQ(k.m2, lastError(members[1]));
        }
        size_t holding = 0;
        for (size_t i = 0; i < members.size(); i++) {
            bool holds = available(queues[i]) == 1;
            holding += holds;
            EXPECT_EQ(holds, lastError(members[i]).cc < 2) << queues[i];
        }
        EXPECT_EQ(holding == 0, call.cc == 2);
        EXPECT_EQ(holding > 0 && holding < members.size(), call.rr == 119);
    }
}

// A handler that skips the get takes nothing, whatever the receive: completion 0, the message
// still on its queue for the next receive (which takes it whole), no first-failure report. So
// does a skip at the point after a get that took nothing (the look of a file receive without
// a name, a message longer than the receive message's buffer): the get that would follow it
// is not made, and the look's lock goes.
TEST_F(ApiPointAnswer, SkippedGetTakesNothing) {
    enum Receive { kIntoBuffer, kIntoMessage, kBrowse, kFileNamed, kFileUnnamed };
    struct Case {
        const char* what;
        Receive how;
        int point;
        size_t length;
        bool simulated;
    } cases[] = {
        {"a receive into a buffer", kIntoBuffer, KLIP_PRE_HVGET, 5, false},
        {"a receive into the message", kIntoMessage, KLIP_PRE_HVGET, 5, false},
        {"a receive of a simulated group", kIntoBuffer, KLIP_PRE_HVGET, 5, true},
        {"a browse", kBrowse, KLIP_PRE_HVGET, 5, false},
        {"a file receive", kFileNamed, KLIP_PRE_HVGET, 5, false},
        {"a file receive without a name", kFileUnnamed, KLIP_PRE_HVGET, 5, false},
        {"after the look of a file receive", kFileUnnamed, KLIP_POST_HVGET, 5, false},
        {"after a get that found the message too long", kIntoMessage, KLIP_POST_HVGET, 20000,
         false},
    };
    std::string work = dir + "/work";
    ASSERT_EQ(0, mkdir(work.c_str(), 0700));
    ASSERT_EQ(0, chdir(work.c_str()));
    std::string file = dir + "/in.txt";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        again(true, "DL.TWO", k.simulated ? 1 : 3);
        Codes c;
        for (KLHSRV h : {s1, r1})
            ASSERT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, k.simulated, &c.cc, &c.rr)) << c;
        // the skip at the receive's own get, not at a browse of the search for a whole group
        ASSERT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_WAIT_WHOLE_GROUP, 0, &c.cc, &c.rr)) << c;
        std::string text(k.length, 'y');
        bool files = k.how == kFileNamed || k.how == kFileUnnamed;
        if (files) {
            std::ofstream(file) << text;
            ASSERT_EQ(1, klSndSendFile(s1, plain, 0, 0, nullptr, -1, (char*)file.c_str(), 0, &c.cc,
                                       &c.rr))
                << c;
        } else {
            ASSERT_EQ(C(0, 0), send(s1, plain, text));
        }
        arm(k.point, skip(), 1);
        unsigned char buf[64];
        KLLONG len = -1;
        if (k.how == kIntoBuffer)
            klRcvReceive(r1, pol, 0, sizeof buf, &len, buf, 0, 0, &c.cc, &c.rr);
        else if (k.how == kIntoMessage)
            klRcvReceive(r1, pol, 0, 0, nullptr, nullptr, 0, 0, &c.cc, &c.rr);
        else if (k.how == kBrowse)
            klRcvBrowse(r1, pol, KLBRW_FIRST, sizeof buf, &len, buf, 0, 0, &c.cc, &c.rr);
        else
            klRcvReceiveFile(r1, pol, 0, 0, 0, nullptr, k.how == kFileNamed ? -1 : 0,
                             k.how == kFileNamed ? (char*)"out.txt" : nullptr, 0, &c.cc, &c.rr);
        disarm();
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ(1, available(kQ1));
        EXPECT_FALSE(reportWritten());
        if (files) {
            EXPECT_NE(0, access("out.txt", F_OK));
            EXPECT_NE(0, access("in.txt", F_OK));
            EXPECT_EQ(1, klRcvReceiveFile(r1, plain, 0, 0, 0, nullptr, 0, nullptr, 0, &c.cc, &c.rr))
                << c;
            EXPECT_EQ(text, readFile("in.txt"));
            unlink("in.txt");
        } else {
            EXPECT_EQ(text, take());
        }
    }
}

// A skip at the point after a get that took nothing (it found no message, only looked at the
// message, or found it too long for the buffer) ends the receive there, whatever the handler
// answers through the get's record: nothing is delivered, no further get or wait is made, a
// get that found no message never turns into success (the handler's own failure stands), and
// the message stays on its queue for the next receive, which takes it whole, once. So does a
// skip before the get that follows the receive message's buffer growing to the message.
// Simulated groups answer as the queue manager's own: where the receive waits for whole
// groups, its first gets are the search's browses, which a skip does not end.
TEST_F(ApiPointAnswer, SkipAfterAGetThatTookNothingDeliversNothing) {
    enum Receive { kIntoBuffer, kIntoMessage, kFileUnnamed, kNoMatch, kEmpty };
    struct Case {
        const char* what;
        Receive how;
        size_t length;    // of the message
        size_t area;      // of the caller's, for a receive into a buffer
        bool simulated;   // with the whole-group wait off unless
        bool wholeGroups; // the receive waits for whole groups
        bool syncpoint;   // and a wait that a skip must not spend
        Codes unanswered; // the call's answer when the handler answers nothing
        int nth = 1;      // the skip at that get's point
        int point = KLIP_POST_HVGET;
    } cases[] = {
        {"too long for the receive message", kIntoMessage, 20000, 0, false, false, false, C(0, 0)},
        {"too long for the receive message, simulated", kIntoMessage, 20000, 0, true, false, false,
         C(0, 0)},
        {"too long for the receive message, simulated, whole groups", kIntoMessage, 20000, 0, true,
         true, false, C(0, 0), 2},
        {"too long for the caller's area", kIntoBuffer, 100, 64, false, false, false, C(2, 29)},
        {"too long for the caller's area, simulated", kIntoBuffer, 100, 64, true, false, false,
         C(2, 29)},
        {"too long for a caller's area of 1000, simulated", kIntoBuffer, 20000, 1000, true, false,
         false, C(2, 29)},
        {"the look of a file receive", kFileUnnamed, 5, 0, false, false, false, C(0, 0)},
        {"no message", kNoMatch, 5, 64, false, false, false, C(2, 35)},
        {"no message, simulated", kEmpty, 5, 64, true, false, false, C(2, 35)},
        {"no message, simulated, under syncpoint with a wait", kEmpty, 5, 64, true, false, true,
         C(2, 35)},
        // the receive's own get is never made: the search for a whole group finds none
        {"no message, simulated, whole groups, every get", kEmpty, 5, 64, true, true, false,
         C(2, 35), 0},
        {"skipped before the get after the buffer grew", kIntoMessage, 20000, 0, false, false,
         false, C(0, 0), 2, KLIP_PRE_HVGET},
    };
    struct Answer {
        const char* what;
        bool through; // written through the get's record
        int cc, reason;
    } answers[] = {{"no answer", false, 0, 0},
                   {"answered 0/0", true, 0, 0},
                   {"answered a failure", true, 2, 2016}};
    std::string work = dir + "/work";
    ASSERT_EQ(0, mkdir(work.c_str(), 0700));
    ASSERT_EQ(0, chdir(work.c_str()));
    std::string file = dir + "/in.txt";
    for (const Case& k : cases) {
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(k.what) + ", " + a.what);
            again(true, "DL.TWO", k.simulated ? 1 : 3);
            Codes c;
            for (KLHSRV h : {s1, r1})
                ASSERT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, k.simulated, &c.cc, &c.rr)) << c;
            ASSERT_EQ(
                1, klxPolSetIntProp(pol, KLPOL_INT_WAIT_WHOLE_GROUP, k.wholeGroups, &c.cc, &c.rr))
                << c;
            if (k.syncpoint) {
                ASSERT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_SYNCPOINT, 1, &c.cc, &c.rr)) << c;
                ASSERT_EQ(1, klPolSetWaitTime(pol, 800, &c.cc, &c.rr)) << c;
            }
            std::string text(k.length, 'y');
            for (size_t i = 0; i < text.size(); i++) text[i] = (char)('a' + i % 26);
            if (k.how == kFileUnnamed) {
                std::ofstream(file) << text;
                ASSERT_EQ(1, klSndSendFile(s1, plain, 0, 0, nullptr, -1, (char*)file.c_str(), 0,
                                           &c.cc, &c.rr))
                    << c;
            } else if (k.how != kEmpty) {
                ASSERT_EQ(C(0, 0), send(s1, plain, text));
            }
            // a selection that the message on the queue does not match
            KLHMSG sel = message("SEL"), in = message("IN");
            ASSERT_EQ(1, klxMsgSetIntProp(sel, KLMSG_INT_RO_COPY_MSG_ID, 1, &c.cc, &c.rr)) << c;
            ASSERT_EQ(1, klMsgSetCorrelId(sel, 6, (const unsigned char*)"NOSUCH", &c.cc, &c.rr))
                << c;
            PhtPoint at = skip();
            at.setCall = a.through;
            at.callCc = a.cc;
            at.callReason = a.reason;
            arm(k.point, at, k.nth);
            std::vector<unsigned char> buf(k.area);
            KLLONG len = -1;
            if (k.how == kIntoBuffer || k.how == kEmpty)
                klRcvReceive(r1, pol, 0, (KLLONG)buf.size(), &len, buf.data(), in, 0, &c.cc, &c.rr);
            else if (k.how == kIntoMessage)
                klRcvReceive(r1, pol, 0, 0, nullptr, nullptr, in, 0, &c.cc, &c.rr);
            else if (k.how == kNoMatch)
                klRcvReceive(r1, pol, sel, (KLLONG)buf.size(), &len, buf.data(), in, 0, &c.cc,
                             &c.rr);
            else
                klRcvReceiveFile(r1, pol, 0, in, 0, nullptr, 0, nullptr, 0, &c.cc, &c.rr);
            disarm();
            // a get that found no message stays failed whatever the handler answers but a
            // failure of its own
            bool noMessage = k.how == kNoMatch || k.how == kEmpty;
            bool searchOnly = k.wholeGroups && k.how == kEmpty;
            Codes expected = searchOnly  ? C(2, 35)
                             : a.cc == 2 ? C(2, 116)
                             : noMessage ? C(2, 35)
                             : a.through ? C(a.cc, a.reason)
                                         : k.unanswered;
            EXPECT_EQ(expected, c);
            EXPECT_EQ(-1, len);
            KLLONG held = -1;
            EXPECT_EQ(1, klxMsgGetIntProp(in, KLMSG_INT_MSG_LEN, &held, nullptr, nullptr));
            EXPECT_EQ(0, held);
            EXPECT_EQ(k.how == kEmpty ? 0 : 1, available(kQ1));
            EXPECT_FALSE(reportWritten());
            if (k.syncpoint) {
                ASSERT_EQ(1, klSesRollback(ses, plain, &c.cc, &c.rr)) << c;
            }
            if (k.how == kFileUnnamed) {
                EXPECT_NE(0, access("in.txt", F_OK));
                EXPECT_EQ(
                    1, klRcvReceiveFile(r1, plain, 0, 0, 0, nullptr, 0, nullptr, 0, &c.cc, &c.rr))
                    << c;
                EXPECT_EQ(text, readFile("in.txt"));
                unlink("in.txt");
            } else {
                if (k.how == kEmpty) {
                    ASSERT_EQ(C(0, 0), send(s1, plain, text));
                }
                EXPECT_EQ(text, take());
            }
            EXPECT_EQ(0, available(kQ1));
            EXPECT_EQ("", take());
        }
    }
}

} // namespace pointanswer
