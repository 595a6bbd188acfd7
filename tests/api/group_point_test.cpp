// A policy handler that ends the unit of work, through its own session or through another
// session of the thread (which shares the connection and so the unit), or that closes the
// receiver, at a point in the middle of a simulated group's receive, browse, send or list
// send: the call answers its code, nothing it works on is freed under it (the sanitizer
// suites run these too), and what is committed afterwards is whole groups, in order.
#include <functional>

#include "api_fixture.h"

using namespace apitest;

namespace grouppoint {

constexpr const char* kQueue = "Q.API.2";     // SND.Q2's
constexpr const char* kListQueue = "Q.API.1"; // SND.Q1's, DL.TWO's other member

enum { kFirst = 3, kMiddle = 1, kLast = 5 }; // group status of the members

enum Action { kBackOut, kBackOutOther, kCloseReceiver, kRun };

// What the handler does, at the n-th time its point runs once armed.
struct Hook {
    Action action = kBackOut;
    int at = 1;
    int calls = 0;
    KLHSES ses = 0, other = 0;
    KLHSRV rcv = 0;
    Codes codes;
    std::function<void()> run; // kRun's
};

void onPoint(void* arg) {
    auto* h = static_cast<Hook*>(arg);
    if (++h->calls != h->at) return;
    switch (h->action) {
        case kBackOut: klSesRollback(h->ses, 0, &h->codes.cc, &h->codes.rr); break;
        case kBackOutOther: klSesRollback(h->other, 0, &h->codes.cc, &h->codes.rr); break;
        case kCloseReceiver: klRcvClose(h->rcv, 0, &h->codes.cc, &h->codes.rr); break;
        case kRun: h->run(); break;
    }
}

// A session on a queue manager whose groups the library simulates, another session of the
// thread, a sender and a receiver of SND.Q2 with simulated groups, POL.GROUPS (whose handler
// serves the send, list send and receive points and those around their queue calls) and a
// policy without handlers, both under syncpoint without waiting.
class ApiGroupPoints : public ApiTest {
  protected:
    KLHSES other = 0;
    KLHSRV snd = 0, rcv = 0;
    KLHPOL pol = 0, plain = 0;
    KLHMSG out = 0, in = 0;
    Hook hook;
    int armed = -1; // the point index the hook serves, -1 none

    void SetUp() override {
        prepare(false);
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, 1)); // platform 1: groups simulated
        start();
    }
    void start() {
        ses = newSession("GROUPS", "api/groups.xml");
        openSession();
        other = newSession("OTHER", "api/groups.xml");
        Codes c;
        ASSERT_EQ(1, klSesOpen(other, 0, &c.cc, &c.rr)) << c;
        snd = simulated(sender("SND.Q2"));
        rcv = simulated(receiver("SND.Q2"));
        pol = policy("POL.GROUPS");
        plain = policy("PLAIN");
        // without waiting for whole groups, what is left of a group whose first member went
        // with a receiver that was closed can be taken
        ASSERT_EQ(1, klxPolSetIntProp(plain, KLPOL_INT_WAIT_WHOLE_GROUP, 0, &c.cc, &c.rr)) << c;
        for (KLHPOL p : {pol, plain}) {
            ASSERT_EQ(1, klxPolSetIntProp(p, KLPOL_INT_SYNCPOINT, 1, &c.cc, &c.rr)) << c;
            ASSERT_EQ(1, klxPolSetIntProp(p, KLPOL_INT_RCV_LEAVE_OPEN, 1, &c.cc, &c.rr)) << c;
            ASSERT_EQ(1, klPolSetWaitTime(p, 0, &c.cc, &c.rr)) << c;
        }
        out = message("GROUP.OUT");
        in = message("GROUP.IN");
        hook.ses = ses;
        hook.other = other;
        hook.rcv = rcv;
    }
    void TearDown() override {
        disarm();
        if (other != 0) klSesDelete(&other, nullptr, nullptr);
        ApiTest::TearDown();
    }

    KLHSRV simulated(KLHSRV h) {
        Codes c;
        EXPECT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, 1, &c.cc, &c.rr)) << c;
        return h;
    }
    void whole(bool on) {
        Codes c;
        ASSERT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_WAIT_WHOLE_GROUP, on, &c.cc, &c.rr)) << c;
    }
    void arm(int index, Action action, int at) {
        hook.action = action;
        hook.at = at;
        hook.calls = 0;
        armed = index;
        pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.GROUPS", index, onPoint, &hook);
    }
    void disarm() {
        if (armed < 0) return;
        pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.GROUPS", armed, nullptr, nullptr);
        armed = -1;
    }

    Codes send(const std::string& text, int status, KLHPOL p, KLHDST list = 0) {
        Codes c;
        EXPECT_EQ(1, klMsgSetGroupStatus(out, status, &c.cc, &c.rr)) << c;
        if (list != 0)
            klDstSend(list, p, 0, (KLLONG)text.size(), (const unsigned char*)text.data(), out,
                      &c.cc, &c.rr);
        else
            klSndSend(snd, p, 0, 0, (KLLONG)text.size(), (const unsigned char*)text.data(), out,
                      &c.cc, &c.rr);
        return c;
    }
    // The group g1 g2 g3 on SND.Q2, committed.
    void sendGroup() {
        EXPECT_EQ(C(0, 0), send("g1", kFirst, plain));
        EXPECT_EQ(C(0, 0), send("g2", kMiddle, plain));
        EXPECT_EQ(C(0, 0), send("g3", kLast, plain));
        commit();
    }
    std::string receive(KLHPOL p, KLHSRV r = 0) {
        Codes c;
        unsigned char buf[64];
        KLLONG len = 0;
        int ok = klRcvReceive(r != 0 ? r : rcv, p, 0, sizeof buf, &len, buf, in, 0, &c.cc, &c.rr);
        return receivedAs(in, ok, c, buf, len);
    }
    std::string browseNext(KLHPOL p) {
        Codes c;
        unsigned char buf[64];
        KLLONG len = 0;
        int ok = klRcvBrowse(rcv, p, KLBRW_NEXT, sizeof buf, &len, buf, in, 0, &c.cc, &c.rr);
        return receivedAs(in, ok, c, buf, len);
    }
    // Everything receivable from the receiver, then a commit.
    std::vector<std::string> drain(KLHSRV r = 0) {
        std::vector<std::string> all;
        std::ostringstream none;
        none << C(2, 35);
        for (std::string m = receive(plain, r); m != none.str(); m = receive(plain, r)) {
            all.push_back(m);
            if (all.size() > 8) break;
        }
        commit();
        return all;
    }
    void commit() {
        Codes c;
        EXPECT_EQ(1, klSesCommit(ses, 0, &c.cc, &c.rr)) << c;
    }
    static int32_t depth(const char* queue) {
        int32_t total = -1, available = -1;
        hvqmCtlQueueDepth(kQmgr, queue, &total, &available);
        return total;
    }
};

using Strings = std::vector<std::string>;

// The first member received again after a back-out, with the warning that says so.
constexpr const char* kAgain = "g1/3{1, 117}";

// The group is committed; the first member is received, in the unit; the second receive runs
// the handler. Ended before the get, the receive asks again from where the back-out put the
// group; ended after it, the message it got goes back with the first. Closed under it, the
// get finds no queue, or has taken its message; the receiver forgets its group with the queue,
// and what is left of the group is received in order.
TEST_F(ApiGroupPoints, ReceiveOfAGroupEndedOrClosedByAHandler) {
    struct Case {
        const char* what;
        int point;
        Action action;
        bool wholeGroups;
        const char* second;
        Strings rest;
    } cases[] = {
        {"back-out at the receive",
         KLIP_RECEIVER_RECEIVE,
         kBackOut,
         false,
         kAgain,
         {"g2/1", "g3/5"}},
        {"back-out before the get",
         KLIP_INDEX(KLIP_PRE_HVGET),
         kBackOut,
         false,
         kAgain,
         {"g2/1", "g3/5"}},
        {"back-out after the get",
         KLIP_INDEX(KLIP_POST_HVGET),
         kBackOut,
         false,
         "g2/1",
         {kAgain, "g2/1{1, 117}", "g3/5"}},
        {"other session's back-out before the get",
         KLIP_INDEX(KLIP_PRE_HVGET),
         kBackOutOther,
         false,
         kAgain,
         {"g2/1", "g3/5"}},
        {"other session's back-out after the get",
         KLIP_INDEX(KLIP_POST_HVGET),
         kBackOutOther,
         false,
         "g2/1",
         {kAgain, "g2/1{1, 117}", "g3/5"}},
        {"whole groups, back-out before the get",
         KLIP_INDEX(KLIP_PRE_HVGET),
         kBackOut,
         true,
         kAgain,
         {"g2/1", "g3/5"}},
        {"whole groups, other session's back-out after the get",
         KLIP_INDEX(KLIP_POST_HVGET),
         kBackOutOther,
         true,
         "g2/1",
         {kAgain, "g2/1{1, 117}", "g3/5"}},
        {"close at the receive", KLIP_RECEIVER_RECEIVE, kCloseReceiver, false, "g2/1", {"g3/5"}},
        {"close before the get",
         KLIP_INDEX(KLIP_PRE_HVGET),
         kCloseReceiver,
         false,
         "{2, 49}",
         {"g2/1", "g3/5"}},
        {"close after the get",
         KLIP_INDEX(KLIP_POST_HVGET),
         kCloseReceiver,
         false,
         "g2/1",
         {"g3/5"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        whole(k.wholeGroups);
        sendGroup();
        ASSERT_EQ("g1/3", receive(plain));
        arm(k.point, k.action, 1);
        EXPECT_EQ(k.second, receive(pol));
        disarm();
        EXPECT_EQ(1, hook.calls);
        EXPECT_EQ(C(0, 0), hook.codes);
        EXPECT_EQ(k.rest, drain());
        EXPECT_EQ(0, depth(kQueue));
    }
}

// A receive that waits for no whole group finds no group's first message and looks for what
// is left of a group whose first message is gone. A group that another session sends whole
// while it looks (the handler at the open of the search's handle sends it) is taken from its
// first message, and the rest follows in order.
TEST_F(ApiGroupPoints, GroupThatComesWhileTheRestIsLookedForIsTakenFromItsFirst) {
    Codes c;
    KLHSRV theirs = simulated(klSesCreateSender(other, (char*)"SND.Q2", &c.cc, &c.rr));
    KLHPOL now = klSesCreatePolicy(other, (char*)"NOW", &c.cc, &c.rr);
    ASSERT_EQ(1, klxPolSetIntProp(now, KLPOL_INT_SYNCPOINT, 0, &c.cc, &c.rr)) << c;
    KLHMSG msg = klSesCreateMessage(other, (char*)"THEIRS", &c.cc, &c.rr);
    hook.run = [&] {
        const std::pair<const char*, int> members[] = {
            {"g1", kFirst}, {"g2", kMiddle}, {"g3", kLast}};
        for (auto m : members) {
            klMsgSetGroupStatus(msg, m.second, &hook.codes.cc, &hook.codes.rr);
            klSndSend(theirs, now, 0, 0, 2, (const unsigned char*)m.first, msg, &hook.codes.cc,
                      &hook.codes.rr);
        }
    };
    whole(false);
    ASSERT_EQ(1, klRcvOpen(rcv, plain, &c.cc, &c.rr)) << c;
    arm(KLIP_INDEX(KLIP_PRE_HVOPEN), kRun, 1);
    EXPECT_EQ("g1/3", receive(pol));
    disarm();
    EXPECT_EQ(C(0, 0), hook.codes);
    EXPECT_EQ((Strings{"g2/1", "g3/5"}), drain());
    EXPECT_EQ(0, depth(kQueue));
}

// The first receive waits for a whole group and runs the handler at the points of that
// search, which opens and browses handles of its own, and of its get.
TEST_F(ApiGroupPoints, WholeGroupSearchEndedOrClosedByAHandler) {
    struct Case {
        const char* what;
        int point, at;
        Action action;
        const char* first;
        Strings rest;
    } cases[] = {
        {"back-out at the search's open",
         KLIP_INDEX(KLIP_PRE_HVOPEN),
         1,
         kBackOut,
         "g1/3",
         {"g2/1", "g3/5"}},
        {"close at the search's open",
         KLIP_INDEX(KLIP_PRE_HVOPEN),
         1,
         kCloseReceiver,
         "{2, 49}",
         {"g1/3", "g2/1", "g3/5"}},
        {"close after the search's browse",
         KLIP_INDEX(KLIP_POST_HVGET),
         1,
         kCloseReceiver,
         "{2, 49}",
         {"g1/3", "g2/1", "g3/5"}},
        {"close at the search's close",
         KLIP_INDEX(KLIP_POST_HVCLOSE),
         1,
         kCloseReceiver,
         "{2, 49}",
         {"g1/3", "g2/1", "g3/5"}},
        {"other session's back-out after the search's browse",
         KLIP_INDEX(KLIP_POST_HVGET),
         1,
         kBackOutOther,
         "g1/3",
         {"g2/1", "g3/5"}},
    };
    whole(true);
    Codes c;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sendGroup();
        ASSERT_EQ(1, klRcvOpen(rcv, plain, &c.cc, &c.rr)) << c;
        arm(k.point, k.action, k.at);
        EXPECT_EQ(k.first, receive(pol));
        disarm();
        EXPECT_EQ(C(0, 0), hook.codes);
        EXPECT_EQ(k.rest, drain());
        EXPECT_EQ(0, depth(kQueue));
        klRcvClose(rcv, 0, &c.cc, &c.rr);
    }
}

// Browsing the group by position, the handler of the second browse ends the unit, or closes
// the receiver after its get: the browse answers what it browsed; a closed receiver forgets
// where its browse stood, and browses from the start once open again. The group stays on
// the queue, whole.
TEST_F(ApiGroupPoints, BrowseOfAGroupEndedOrClosedByAHandler) {
    struct Case {
        const char* what;
        int point;
        Action action;
        Strings then;
    } cases[] = {
        {"back-out after the browse", KLIP_INDEX(KLIP_POST_HVGET), kBackOut, {"g3/5", "{2, 35}"}},
        {"other session's back-out before the browse",
         KLIP_INDEX(KLIP_PRE_HVGET),
         kBackOutOther,
         {"g3/5", "{2, 35}"}},
        {"close after the browse",
         KLIP_INDEX(KLIP_POST_HVGET),
         kCloseReceiver,
         {"g1/3", "g2/1", "g3/5", "{2, 35}"}},
    };
    Codes c;
    for (bool wholeGroups : {false, true}) {
        whole(wholeGroups);
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (wholeGroups ? ", whole groups" : ""));
            sendGroup();
            ASSERT_EQ(1, klRcvOpen(rcv, plain, &c.cc, &c.rr)) << c;
            ASSERT_EQ("g1/3", browseNext(pol));
            arm(k.point, k.action, 1);
            EXPECT_EQ("g2/1", browseNext(pol));
            disarm();
            EXPECT_EQ(C(0, 0), hook.codes);
            Strings then;
            for (size_t i = 0; i < k.then.size(); i++) then.push_back(browseNext(pol));
            EXPECT_EQ(k.then, then);
            EXPECT_EQ((Strings{"g1/3", "g2/1", "g3/5"}), drain());
            ASSERT_EQ(1, klRcvClose(rcv, 0, &c.cc, &c.rr)) << c;
        }
    }
}

// The first member is sent in the unit; the handler of the second send backs the unit out.
// Before the put, the second member starts the group afresh (numbered again when it was
// numbered already); after it, the last member makes a group of its own. A put that then
// fails leaves the group where the back-out put it, and the second member sent again starts
// it. The committed group is whole, on every queue the sends go to.
TEST_F(ApiGroupPoints, SendOfAGroupEndedByAHandler) {
    struct Case {
        const char* what;
        int point;
        Action action;
        bool toList, oneList;
        Strings committed;
        bool putFails = false;
    } cases[] = {
        {"back-out before a put that fails",
         KLIP_INDEX(KLIP_PRE_HVPUT),
         kBackOut,
         false,
         false,
         {"g2/3", "g3/5"},
         true},
        {"other session's back-out before a put that fails",
         KLIP_INDEX(KLIP_PRE_HVPUT),
         kBackOutOther,
         false,
         false,
         {"g2/3", "g3/5"},
         true},
        {"list, back-out before its put that fails",
         KLIP_INDEX(KLIP_PRE_HVPUT),
         kBackOut,
         true,
         true,
         {"g2/3", "g3/5"},
         true},
        {"back-out at the send", KLIP_SENDER_SEND, kBackOut, false, false, {"g2/3", "g3/5"}},
        {"back-out before the put",
         KLIP_INDEX(KLIP_PRE_HVPUT),
         kBackOut,
         false,
         false,
         {"g2/3", "g3/5"}},
        {"other session's back-out before the put",
         KLIP_INDEX(KLIP_PRE_HVPUT),
         kBackOutOther,
         false,
         false,
         {"g2/3", "g3/5"}},
        {"back-out after the put", KLIP_INDEX(KLIP_POST_HVPUT), kBackOut, false, false, {"g3/7"}},
        {"list, back-out at the list send",
         KLIP_DIST_LIST_SEND,
         kBackOut,
         true,
         true,
         {"g2/3", "g3/5"}},
        {"list, back-out before its put",
         KLIP_INDEX(KLIP_PRE_HVPUT),
         kBackOut,
         true,
         true,
         {"g2/3", "g3/5"}},
        {"list, other session's back-out before its put",
         KLIP_INDEX(KLIP_PRE_HVPUT),
         kBackOutOther,
         true,
         true,
         {"g2/3", "g3/5"}},
        {"list, back-out after its put",
         KLIP_INDEX(KLIP_POST_HVPUT),
         kBackOut,
         true,
         true,
         {"g3/7"}},
        {"members, back-out before the first member's put",
         KLIP_INDEX(KLIP_PRE_HVPUT),
         kBackOut,
         true,
         false,
         {"g2/3", "g3/5"}},
    };
    Codes c;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        klSesDelete(&ses, nullptr, nullptr);
        klSesDelete(&other, nullptr, nullptr);
        // the connection learns at the session's open whether the queue manager has lists
        ASSERT_EQ(0, hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, k.oneList));
        start();
        KLHDST list = 0;
        KLHSRV rcv1 = 0;
        if (k.toList) {
            list = distList("DL.TWO");
            for (KLLONG i = 0; i < 2; i++) simulated(klDstGetSenderHandle(list, i, &c.cc, &c.rr));
            ASSERT_EQ(1, klDstOpen(list, 0, &c.cc, &c.rr)) << c;
            rcv1 = simulated(receiver("SND.Q1"));
        }
        EXPECT_EQ(C(0, 0), send("g1", kFirst, pol, list));
        arm(k.point, k.action, 1);
        if (k.putFails) {
            ASSERT_EQ(0, hvqmCtlInjectNext("HVPUT", 1, 2, 2030));
        }
        EXPECT_EQ(k.putFails ? C(2, 49) : C(0, 0), send("g2", kMiddle, pol, list));
        disarm();
        EXPECT_EQ(C(0, 0), hook.codes);
        if (k.putFails) {
            EXPECT_EQ(C(0, 0), send("g2", kMiddle, pol, list));
        }
        EXPECT_EQ(C(0, 0), send("g3", kLast, pol, list));
        commit();
        EXPECT_EQ(k.committed, drain());
        EXPECT_EQ(0, depth(kQueue));
        if (rcv1 != 0) {
            EXPECT_EQ(k.committed, drain(rcv1));
            EXPECT_EQ(0, depth(kListQueue));
        }
    }
    hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, 1);
}

// A handler that answers a warning at the receive point, or before or after the get: the
// receive, the browse, the file receive and the one-call receive answer it (1, 153) as a send
// does, with the message (the file's written whole), and the receiver's last error keeps it.
TEST_F(ApiGroupPoints, HandlersWarningIsTheReceivesAnswer) {
    PhtPoint warn{};
    warn.cc = 1, warn.reason = 7;
    auto setPoint = [&](int index, const PhtPoint& b) {
        pht.fn<decltype(&phtCtlPoint)>("phtCtlPoint")("PH.GROUPS", index, &b);
    };
    KLHSRV snd1 = sender("SND.Q1"), rcv1 = receiver("SND.Q1");
    KLHMSG data = message("DATA");
    int files = 0;
    std::string file = dir + "/sent.txt", back = dir + "/back.txt";
    {
        std::ofstream f(file);
        f << "file";
    }
    enum Call { kReceive, kBrowse, kReceiveFile, kReceiveMsg };
    const char* const names[] = {"receive", "browse", "file receive", "one-call receive"};
    Codes c;
    for (int index :
         {KLIP_RECEIVER_RECEIVE, KLIP_INDEX(KLIP_PRE_HVGET), KLIP_INDEX(KLIP_POST_HVGET)}) {
        for (Call call : {kReceive, kBrowse, kReceiveFile, kReceiveMsg}) {
            SCOPED_TRACE(std::string(names[call]) + " at point " + std::to_string(index));
            std::remove(back.c_str());
            KLHMSG chunks =
                call == kReceiveFile ? message(("CHUNKS." + std::to_string(files++)).c_str()) : 0;
            if (call == kReceiveFile)
                ASSERT_EQ(1, klSndSendFile(snd1, plain, 0, 0, nullptr, (KLLONG)file.size(),
                                           file.c_str(), chunks, &c.cc, &c.rr))
                    << c;
            else
                ASSERT_EQ(1, klSndSend(snd1, plain, 0, 0, 4, (const unsigned char*)"data", data,
                                       &c.cc, &c.rr))
                    << c;
            commit();
            klRcvClearErrorCodes(rcv1, nullptr, nullptr);
            setPoint(index, warn);
            unsigned char buf[16];
            KLLONG len = 0;
            Codes got;
            switch (call) {
                case kReceive:
                    klRcvReceive(rcv1, pol, 0, sizeof buf, &len, buf, in, 0, &got.cc, &got.rr);
                    break;
                case kBrowse:
                    klRcvBrowse(rcv1, pol, KLBRW_FIRST, sizeof buf, &len, buf, in, 0, &got.cc,
                                &got.rr);
                    break;
                case kReceiveFile:
                    klRcvReceiveFile(rcv1, pol, 0, 0, 0, nullptr, (KLLONG)back.size(), back.c_str(),
                                     in, &got.cc, &got.rr);
                    break;
                case kReceiveMsg:
                    klReceiveMsg(ses, "SND.Q1", "POL.GROUPS", nullptr, sizeof buf, &len, buf,
                                 nullptr, &got.cc, &got.rr);
                    break;
            }
            setPoint(index, PhtPoint{});
            EXPECT_EQ(C(1, 153), got);
            if (call == kReceiveFile)
                EXPECT_EQ("file", readFile(back));
            else
                EXPECT_EQ("data", std::string((const char*)buf, (size_t)len));
            if (call != kReceiveMsg) {
                LastError e;
                Codes last;
                e.rc =
                    klRcvGetLastError(rcv1, 0, nullptr, nullptr, &e.secondary, &last.cc, &last.rr);
                EXPECT_EQ(C(1, 153), last);
                EXPECT_EQ(7, e.secondary);
            }
            if (call == kBrowse) drain(rcv1);
            commit();
            EXPECT_EQ(0, depth(kListQueue));
        }
    }
}

// A list opened as one list, one of whose queues takes no message, and a handler after the
// list's put that closes the list: the send answers for the members as the put did (the one
// whose queue refused the message keeps why), although the list's records went with its close.
TEST_F(ApiGroupPoints, ListClosedByTheHandlerAfterItsPut) {
    klSesDelete(&ses, nullptr, nullptr);
    klSesDelete(&other, nullptr, nullptr);
    ASSERT_EQ(0, hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, 1));
    start();
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    a.inhibitPut = 1;
    ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, kListQueue, &a, 1));
    Codes c;
    KLHDST list = distList("DL.TWO");
    ASSERT_EQ(1, klDstOpen(list, 0, &c.cc, &c.rr)) << c;
    pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")(
        "PH.GROUPS", KLIP_INDEX(KLIP_POST_HVPUT),
        [](void* arg) {
            Codes k;
            klDstClose(*static_cast<KLHDST*>(arg), 0, &k.cc, &k.rr);
        },
        &list);
    armed = KLIP_INDEX(KLIP_POST_HVPUT);
    Codes sent;
    klDstSend(list, pol, 0, 4, (const unsigned char*)"data", 0, &sent.cc, &sent.rr);
    disarm();
    EXPECT_EQ(C(1, 119), sent);
    KLHSRV refused = klDstGetSenderHandle(list, 0, &c.cc, &c.rr);
    KLLONG secondary = -1;
    Codes last;
    klSndGetLastError(refused, 0, nullptr, nullptr, &secondary, &last.cc, &last.rr);
    EXPECT_EQ(C(2, 113), last);
    EXPECT_EQ(0, klDstClose(list, 0, &c.cc, &c.rr)) << "the handler closed it";
    commit();
    EXPECT_EQ(0, depth(kListQueue));
    EXPECT_EQ(1, depth(kQueue));
    hvqmCtlDefaultAttrs(&a);
    ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, kListQueue, &a, 1));
}

// A handler that writes to the message a put or a get is using, so much that the message
// needs a larger buffer: the put sends what it assembled, the get delivers into a buffer that
// stays allocated, and the group goes on whole.
TEST_F(ApiGroupPoints, HandlerThatWritesToTheMessageInUse) {
    struct Grow {
        KLHMSG msg;
        int written;
    };
    auto grow = [](void* arg) {
        static const std::string big(200000, 'h');
        auto* g = static_cast<Grow*>(arg);
        g->written += klMsgWriteBytes(g->msg, (KLLONG)big.size(), (const unsigned char*)big.data(),
                                      nullptr, nullptr);
    };
    Grow g{out, 0};
    Codes c;
    // the members' data written into the message: the put sends the message's buffer
    const char* members[] = {"g1", "g2", "g3"};
    const int statuses[] = {kFirst, kMiddle, kLast};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(1, klMsgSetGroupStatus(out, statuses[i], &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, klMsgWriteBytes(out, 2, (const unsigned char*)members[i], &c.cc, &c.rr));
        if (i == 1) {
            pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")(
                "PH.GROUPS", KLIP_INDEX(KLIP_PRE_HVPUT), grow, &g);
            armed = KLIP_INDEX(KLIP_PRE_HVPUT);
        }
        EXPECT_EQ(1, klSndSend(snd, pol, 0, 0, 0, nullptr, out, &c.cc, &c.rr)) << c;
        EXPECT_EQ(C(0, 0), c);
        disarm();
        klMsgReset(out, 0, nullptr, nullptr);
    }
    commit();
    EXPECT_EQ(1, g.written);
    // the second receive's handler writes to the message the data came into
    g.msg = in;
    std::vector<std::string> got;
    for (int i = 0; i < 3; i++) {
        if (i == 1) {
            pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")(
                "PH.GROUPS", KLIP_INDEX(KLIP_POST_HVGET), grow, &g);
            armed = KLIP_INDEX(KLIP_POST_HVGET);
        }
        Codes r;
        KLLONG status = -1, length = -1;
        EXPECT_EQ(1, klRcvReceive(rcv, pol, 0, 0, nullptr, nullptr, in, 0, &r.cc, &r.rr)) << r;
        disarm();
        klMsgGetGroupStatus(in, &status, nullptr, nullptr);
        klMsgGetDataLength(in, &length, nullptr, nullptr);
        // the second message is what the handler made of it
        got.push_back(i == 1 ? "-" : std::to_string(status) + "/" + std::to_string(length));
    }
    commit();
    EXPECT_EQ((Strings{"3/2", "-", "5/2"}), got);
    EXPECT_EQ(2, g.written);
    EXPECT_EQ(0, depth(kQueue));
}

} // namespace grouppoint
