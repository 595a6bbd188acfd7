// Sessions opened on one thread share the queue manager's connection, and so one unit of work,
// also when they are then used from other threads: a commit or back-out through one session
// never waits for a call of another, and a group that another session sends meanwhile is
// numbered in the unit that its put lands in, so that every group committed is whole. A session
// closed while another one still holds the connection keeps its groups in the unit that goes
// on: a back-out of it puts them back as it does the open session's.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "api_fixture.h"

using namespace apitest;

namespace sharedunit {

constexpr const char* kQueue = "Q.API.2"; // SND.Q2's
constexpr auto kHang = std::chrono::seconds(60);

enum { kSingle = 7, kFirst = 3, kMiddle = 1, kLast = 5 }; // group status of the members

// A second session opened on this thread, and so sharing its connection; objects of SND.Q2
// made in either with simulated groups, and policies under syncpoint.
class ApiSharedUnit : public ApiTest {
  protected:
    KLHSES other = 0;

    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, 1)); // platform 1: groups simulated
        session();
        openSession();
        other = newSession("OTHER");
        Codes c;
        ASSERT_EQ(1, klSesOpen(other, 0, &c.cc, &c.rr)) << c;
    }
    void TearDown() override {
        if (other != 0) klSesDelete(&other, nullptr, nullptr);
        ApiTest::TearDown();
    }

    struct Objects {
        KLHSRV snd, rcv;
        KLHPOL sync;
        KLHMSG msg;
    };
    static Objects objects(KLHSES s, int waitMs = 0, bool simulated = true) {
        Objects o;
        Codes c;
        o.snd = klSesCreateSender(s, (char*)"SND.Q2", &c.cc, &c.rr);
        o.rcv = klSesCreateReceiver(s, (char*)"SND.Q2", &c.cc, &c.rr);
        for (KLHSRV h : {o.snd, o.rcv})
            EXPECT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, simulated, &c.cc, &c.rr)) << c;
        o.sync = klSesCreatePolicy(s, (char*)"SYNC", &c.cc, &c.rr);
        EXPECT_EQ(1, klxPolSetIntProp(o.sync, KLPOL_INT_SYNCPOINT, 1, &c.cc, &c.rr)) << c;
        EXPECT_EQ(1, klPolSetWaitTime(o.sync, waitMs, &c.cc, &c.rr)) << c;
        o.msg = klSesCreateMessage(s, (char*)"MSG", &c.cc, &c.rr);
        return o;
    }
    static Codes send(const Objects& o, const std::string& text, int status) {
        Codes c;
        klMsgSetGroupStatus(o.msg, status, &c.cc, &c.rr);
        klSndSend(o.snd, o.sync, 0, 0, (KLLONG)text.size(), (const unsigned char*)text.data(),
                  o.msg, &c.cc, &c.rr);
        return c;
    }
    static void drop(KLHSES s, Objects& o) {
        klSesDeleteSender(s, &o.snd, nullptr, nullptr);
        klSesDeleteReceiver(s, &o.rcv, nullptr, nullptr);
        klSesDeletePolicy(s, &o.sync, nullptr, nullptr);
        klSesDeleteMessage(s, &o.msg, nullptr, nullptr);
    }
    // The next message as "<text>/<group status>" (and the codes of a warning), or the codes
    // of the receive that failed.
    static std::string receive(const Objects& o) {
        Codes c;
        unsigned char buf[64];
        KLLONG len = 0, status = -1;
        std::ostringstream s;
        if (!klRcvReceive(o.rcv, o.sync, 0, sizeof buf, &len, buf, o.msg, 0, &c.cc, &c.rr)) {
            s << c;
            return s.str();
        }
        klMsgGetGroupStatus(o.msg, &status, nullptr, nullptr);
        s << std::string((const char*)buf, (size_t)len) << "/" << status;
        if (c.cc != 0) s << c;
        return s.str();
    }
    static Codes end(int (*fn)(KLHSES, KLHPOL, KLLONG*, KLLONG*), KLHSES s) {
        Codes c;
        fn(s, 0, &c.cc, &c.rr);
        return c;
    }
    static int32_t depth() {
        int32_t total = -1, available = -1;
        hvqmCtlQueueDepth(kQmgr, kQueue, &total, &available);
        return total;
    }
};

// A worker sends groups of three through the other session while this thread commits and
// backs out through its own, many rounds. Every message the worker sent is in one unit or the
// other, numbered there. A back-out puts the worker's group back where it stood when the unit
// began, which may be the middle of a group whose first members an earlier commit took: the
// worker's next members go on with it. So once the rounds are over, one last member closes
// whatever group the last back-out left open; then what was committed is received as whole
// groups (a first member, the middle ones, a last; or a group of one), and nothing stays.
TEST_F(ApiSharedUnit, GroupsSentThroughOneSessionWhileTheOtherEndsUnitsComeWhole) {
    Objects worker = objects(other), mine = objects(ses);
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0}, sent{0};
    std::thread t([&] {
        while (!stop) {
            for (int status : {kFirst, kMiddle, kLast})
                failed += !(send(worker, "m", status) == C(0, 0));
            sent++;
        }
    });
    // rounds while the worker sends: 200 at least, and as long as it has sent 100 groups
    for (int round = 0; round < 200 || (sent < 100 && failed == 0); round++)
        EXPECT_EQ(C(0, 0), end(round % 3 == 2 ? klSesRollback : klSesCommit, ses));
    stop = true;
    t.join();
    EXPECT_EQ(C(0, 0), send(worker, "m", kLast));
    EXPECT_EQ(C(0, 0), end(klSesCommit, ses));
    EXPECT_EQ(0, failed.load());
    int groups = 0, expect = kFirst;
    std::string last;
    for (std::string got = receive(mine); got.rfind("m/", 0) == 0; got = receive(mine)) {
        int status = std::stoi(got.substr(2));
        if (expect == kFirst && status == kSingle) {
            groups++;
            continue;
        }
        ASSERT_EQ(expect == kFirst ? kFirst : kMiddle, status == kLast ? kMiddle : status)
            << "group " << groups << " out of order";
        expect = status == kLast ? kFirst : kMiddle;
        groups += status == kLast;
        last = got;
    }
    EXPECT_EQ(kFirst, expect) << "a group ended without its last member";
    EXPECT_EQ(C(0, 0), end(klSesCommit, ses));
    EXPECT_LT(0, groups);
    EXPECT_EQ(0, depth()) << "members stranded on the queue";
}

// The other session waits in a receive without a time limit, on a thread of its own; a commit
// and a back-out through this session return (the guard only ends a call that hangs), and a
// message sent then reaches the waiting receive.
TEST_F(ApiSharedUnit, EndingTheUnitWaitsForNoReceiveOfTheOtherSession) {
    Objects waiting = objects(other, -1, false), mine = objects(ses, 0, false);
    std::atomic<bool> done{false};
    std::string got;
    std::thread t([&] {
        got = receive(waiting);
        done = true;
    });
    if (!hvqmUntilAGetSleeps(dir, [&] { return done.load(); })) {
        t.join();
        FAIL() << "the receive did not wait: " << got;
    }
    for (auto fn : {klSesCommit, klSesRollback, klSesCommit}) {
        auto f = std::async(std::launch::async, [&] { return end(fn, ses); });
        if (f.wait_for(kHang) != std::future_status::ready) {
            ADD_FAILURE() << "the unit's end waits for the other session's receive";
            std::abort();
        }
        EXPECT_EQ(C(0, 0), f.get());
    }
    EXPECT_FALSE(done.load());
    Codes c;
    klMsgSetGroupStatus(mine.msg, 0, &c.cc, &c.rr);
    ASSERT_EQ(1,
              klSndSend(mine.snd, 0, 0, 0, 4, (const unsigned char*)"wake", mine.msg, &c.cc, &c.rr))
        << c;
    t.join();
    EXPECT_EQ("wake/0", got);
    EXPECT_EQ(C(0, 0), end(klSesCommit, other));
    EXPECT_EQ(0, depth());
}

// The other session took a group's first member in the unit and waits, under syncpoint, for
// its second on a thread of its own; this session ends the unit while the receive waits, and
// the second member comes. The receive takes it in the unit that goes on: after a commit the
// second member, after a back-out the first again (the back-out gave it back). This session
// then ends that unit: a back-out gives back what the receive took in it, which comes next.
// The rest follows in order and nothing stays.
TEST_F(ApiSharedUnit, UnitEndedWhileAReceiveWaitsUnderSyncpoint) {
    struct Case {
        const char* what;
        int (*during)(KLHSES, KLHPOL, KLLONG*, KLLONG*);
        const char* waited;
        int (*after)(KLHSES, KLHPOL, KLLONG*, KLLONG*);
        std::vector<std::string> rest;
    } cases[] = {
        {"commit while it waits, back-out after",
         klSesCommit,
         "g2/1",
         klSesRollback,
         {"g2/1{1, 117}", "g3/5"}},
        {"back-out while it waits, commit after",
         klSesRollback,
         "g1/3{1, 117}",
         klSesCommit,
         {"g2/1", "g3/5"}},
    };
    Codes c;
    KLHPOL now = klSesCreatePolicy(ses, (char*)"NOW", &c.cc, &c.rr);
    ASSERT_EQ(1, klxPolSetIntProp(now, KLPOL_INT_SYNCPOINT, 0, &c.cc, &c.rr)) << c;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Objects waiting = objects(other, 60000), mine = objects(ses), out = mine;
        out.sync = now;
        ASSERT_EQ(1, klxPolSetIntProp(waiting.sync, KLPOL_INT_WAIT_WHOLE_GROUP, 0, &c.cc, &c.rr));
        EXPECT_EQ(C(0, 0), send(out, "g1", kFirst));
        EXPECT_EQ("g1/3", receive(waiting));
        std::atomic<bool> done{false};
        std::string waited;
        std::thread t([&] {
            waited = receive(waiting);
            done = true;
        });
        bool slept = hvqmUntilAGetSleeps(dir, [&] { return done.load(); });
        EXPECT_EQ(C(0, 0), end(k.during, ses));
        EXPECT_EQ(C(0, 0), send(out, "g2", kMiddle));
        t.join();
        ASSERT_TRUE(slept) << "the receive did not wait: " << waited;
        EXPECT_EQ(k.waited, waited);
        EXPECT_EQ(C(0, 0), end(k.after, ses));
        EXPECT_EQ(C(0, 0), send(out, "g3", kLast));
        std::vector<std::string> rest;
        for (size_t i = 0; i < k.rest.size(); i++) rest.push_back(receive(waiting));
        EXPECT_EQ(k.rest, rest);
        EXPECT_EQ(C(0, 0), end(klSesCommit, ses));
        EXPECT_EQ(0, depth());
        drop(other, waiting);
        drop(ses, mine);
    }
}

// A list sends a group of the queue manager's own through this session, its first member
// committed; the other session backs out the second, which leaves the group open on the list
// as it was when that unit began. A single message sent through the list then, with a message
// that names a group (as one that carried a member does), goes outside the group (0/0), and
// the group's last member closes it: each queue holds the whole group and the single.
TEST_F(ApiSharedUnit, ListSingleSentWhileABackOutLeftItsGroupOpen) {
    Codes c;
    Objects q2 = objects(ses, 0, false), q1 = q2;
    q1.snd = klSesCreateSender(ses, (char*)"SND.Q1", &c.cc, &c.rr);
    q1.rcv = klSesCreateReceiver(ses, (char*)"SND.Q1", &c.cc, &c.rr);
    KLHDST list = klSesCreateDistList(ses, (char*)"DL.TWO", &c.cc, &c.rr);
    ASSERT_NE(0, list) << c;
    for (KLLONG i = 0; i < 2; i++) {
        KLHSRV member = klDstGetSenderHandle(list, i, &c.cc, &c.rr);
        ASSERT_EQ(1, klxSrvSetIntProp(member, KLSRV_INT_SIMGRP, 0, &c.cc, &c.rr)) << c;
    }
    for (KLHSRV h : {q1.snd, q1.rcv})
        ASSERT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, 0, &c.cc, &c.rr)) << c;
    auto toList = [&](const char* text, int status) {
        Codes k;
        klMsgSetGroupStatus(q2.msg, status, &k.cc, &k.rr);
        klDstSend(list, q2.sync, 0, (KLLONG)strlen(text), (const unsigned char*)text, q2.msg, &k.cc,
                  &k.rr);
        return k;
    };
    EXPECT_EQ(C(0, 0), send(q1, "x", kSingle)); // the message now names x's group
    EXPECT_EQ(C(0, 0), toList("g1", kFirst));
    EXPECT_EQ(C(0, 0), end(klSesCommit, other));
    EXPECT_EQ(C(0, 0), toList("g2", kMiddle));
    EXPECT_EQ(C(0, 0), end(klSesRollback, other));
    EXPECT_EQ(C(0, 0), toList("s", 0));
    EXPECT_EQ(C(0, 0), toList("g3", kLast));
    EXPECT_EQ(C(0, 0), end(klSesCommit, other));
    std::vector<std::string> got1, got2;
    for (int i = 0; i < 4; i++) got1.push_back(receive(q1));
    for (int i = 0; i < 3; i++) got2.push_back(receive(q2));
    EXPECT_EQ(C(0, 0), end(klSesCommit, other));
    EXPECT_EQ((std::vector<std::string>{"x/7", "g1/3", "g3/5", "s/0"}), got1);
    EXPECT_EQ((std::vector<std::string>{"g1/3", "g3/5", "s/0"}), got2);
    EXPECT_EQ(0, depth());
}

// This session sends two members of a group, or receives them, in the unit it shares with the
// other session, and is closed: the unit goes on in the other session, which backs it out.
// Opened again, this session sends a new group, or receives the group from its start; the
// other session commits. Every group then comes whole and in order, and nothing stays.
TEST_F(ApiSharedUnit, ClosedSessionsGroupFollowsTheUnitItLeft) {
    Codes c;
    for (bool senderSide : {true, false}) {
        SCOPED_TRACE(senderSide ? "sender" : "receiver");
        Objects mine = objects(ses), theirs = objects(other);
        std::vector<std::string> got, expected;
        if (senderSide) {
            EXPECT_EQ(C(0, 0), send(mine, "a1", kFirst));
            EXPECT_EQ(C(0, 0), send(mine, "a2", kMiddle));
        } else {
            for (auto m : {std::make_pair("g1", kFirst), {"g2", kMiddle}, {"g3", kLast}})
                EXPECT_EQ(C(0, 0), send(theirs, m.first, m.second));
            EXPECT_EQ(C(0, 0), end(klSesCommit, other));
            EXPECT_EQ("g1/3", receive(mine));
            EXPECT_EQ("g2/1", receive(mine));
        }
        ASSERT_EQ(1, klSesClose(ses, 0, &c.cc, &c.rr)) << c;
        EXPECT_EQ(C(0, 0), end(klSesRollback, other));
        openSession();
        if (senderSide) {
            EXPECT_EQ(C(0, 0), send(mine, "b1", kFirst));
            EXPECT_EQ(C(0, 0), send(mine, "b2", kMiddle));
            EXPECT_EQ(C(0, 0), send(mine, "b3", kLast));
            EXPECT_EQ(C(0, 0), end(klSesCommit, other));
            expected = {"b1/3", "b2/1", "b3/5"};
            for (size_t i = 0; i < 3; i++) got.push_back(receive(theirs));
        } else {
            // the first two received again after the back-out, which they say
            expected = {"g1/3{1, 117}", "g2/1{1, 117}", "g3/5"};
            for (size_t i = 0; i < 3; i++) got.push_back(receive(mine));
        }
        EXPECT_EQ(C(0, 0), end(klSesCommit, other));
        EXPECT_EQ(expected, got);
        EXPECT_EQ(0, depth());
        drop(ses, mine);
        drop(other, theirs);
    }
}

} // namespace sharedunit
