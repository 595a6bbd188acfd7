// Back-outs inside message groups, with the queue manager's groups and with the library's
// simulated ones, waiting for whole groups or not: after a back-out the sender (a service, or
// a distribution list opened as one list or member by member) goes on from where its unit of
// work began, and so does the receiver. The program's next group, or the same group again, is
// received whole and in order on every queue it went to, and nothing stays on the queues.
#include <tuple>

#include "api_fixture.h"

using namespace apitest;

namespace {

constexpr const char* kQueue = "Q.API.2";     // the service point SND.Q2's
constexpr const char* kListQueue = "Q.API.1"; // SND.Q1's, DL.TWO's other member

enum { kFirst = 3, kMiddle = 1, kLast = 5 }; // group status of the members

// Who backs out: the receiver, the sender SND.Q2, or the list DL.TWO (SND.Q1 and SND.Q2)
// opened as one queue-manager list or member by member.
enum Side { kReceiver, kSender, kList, kMembers };
const char* const kSideNames[] = {"Receiver", "Sender", "List", "Members"};

using UowCase = std::tuple<bool, bool, int, bool>;

// A session on a queue manager whose groups are simulated by the library (platform 1) or
// its own, a sender and a receiver of SND.Q2, a policy under syncpoint that waits 0.
class ApiGroups : public ApiTest {
  protected:
    KLHSRV snd = 0, rcv = 0;
    KLHPOL pol = 0;
    KLHMSG out = 0, in = 0;

    void start(bool simulated, bool whole) {
        // platform 1 makes the library simulate groups for services that ask for it
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, simulated ? 1 : 3));
        session();
        openSession();
        snd = sender("SND.Q2");
        rcv = receiver("SND.Q2");
        Codes c;
        for (KLHSRV h : {snd, rcv})
            ASSERT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, simulated ? 1 : 0, &c.cc, &c.rr))
                << c;
        pol = policy("GROUP.UOW");
        ASSERT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_SYNCPOINT, 1, &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_WAIT_WHOLE_GROUP, whole, &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, klPolSetWaitTime(pol, 0, &c.cc, &c.rr)) << c;
        out = message("GROUP.OUT"); // every member goes through this one message
        in = message("GROUP.IN");
    }

    Codes sendThrough(KLHMSG m, const std::string& text, int status) {
        Codes c;
        EXPECT_EQ(1, klMsgSetGroupStatus(m, status, &c.cc, &c.rr)) << c;
        if (list != 0)
            klDstSend(list, pol, 0, (KLLONG)text.size(), (const unsigned char*)text.data(), m,
                      &c.cc, &c.rr);
        else
            klSndSend(snd, pol, 0, 0, (KLLONG)text.size(), (const unsigned char*)text.data(), m,
                      &c.cc, &c.rr);
        return c;
    }
    void send(const std::string& text, int status) {
        EXPECT_EQ(C(0, 0), sendThrough(out, text, status)) << text;
    }
    // The next message as "<text>/<group status>", or the codes of the receive that failed.
    std::string receive() { return receiveFrom(rcv); }
    std::string receiveFrom(KLHSRV r) {
        Codes c;
        unsigned char buf[64];
        KLLONG len = 0, status = -1;
        if (!klRcvReceive(r, pol, 0, sizeof buf, &len, buf, in, 0, &c.cc, &c.rr)) {
            std::ostringstream s;
            s << c;
            return s.str();
        }
        klMsgGetGroupStatus(in, &status, nullptr, nullptr);
        return std::string((const char*)buf, (size_t)len) + "/" + std::to_string(status);
    }
    void commit() {
        Codes c;
        ASSERT_EQ(1, klSesCommit(ses, 0, &c.cc, &c.rr)) << c;
        EXPECT_EQ(C(0, 0), c);
    }
    void backOut() {
        Codes c;
        ASSERT_EQ(1, klSesRollback(ses, 0, &c.cc, &c.rr)) << c;
        EXPECT_EQ(C(0, 0), c);
    }
    static int32_t depth(const char* queue = kQueue) {
        int32_t total = -1, available = -1;
        hvqmCtlQueueDepth(kQmgr, queue, &total, &available);
        return total;
    }

    KLHDST list = 0; // sends go to the list when it is there
};

// A message outside any group sent while a group is open: refused by the library when it
// simulates the groups; with the queue manager's groups refused by the queue manager when the
// message object still names the group, and sent outside the group through another one.
TEST_F(ApiGroups, MessageOutsideAnOpenGroup) {
    struct Case {
        const char* what;
        bool simulated, otherMessage;
        Codes codes;
        KLLONG secondary;
    } cases[] = {
        {"simulated groups", true, false, C(2, 112), 0},
        {"simulated groups, another message", true, true, C(2, 112), 0},
        {"the queue manager's groups", false, false, C(2, 49), 2241},
        {"the queue manager's groups, another message", false, true, C(0, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (ses != 0) klSesDelete(&ses, nullptr, nullptr);
        start(c.simulated, false);
        send("g1", kFirst);
        KLHMSG loose = c.otherMessage ? message("LOOSE") : out;
        EXPECT_EQ(c.codes, sendThrough(loose, "loose", 0));
        KLLONG secondary = -1, textLength = 0;
        Codes last;
        klSndGetLastError(snd, 0, &textLength, nullptr, &secondary, &last.cc, &last.rr);
        EXPECT_EQ(c.secondary, secondary);
        commit();
        EXPECT_EQ(c.codes == C(0, 0) ? 2 : 1, depth());
        send("g2", kLast);
        commit();
        std::string got;
        for (std::string r = receive(); r.find('/') != std::string::npos; r = receive())
            got += r + " ";
        commit();
        EXPECT_EQ(c.codes == C(0, 0) ? "g1/3 g2/5 loose/0 " : "g1/3 g2/5 ", got);
        EXPECT_EQ(0, depth());
    }
}

// The sessions of one thread share the queue manager's connection, and so one unit of work: a
// back-out through one session takes the other session's sender, or receiver, back to where
// the unit began, with simulated groups as with the queue manager's. The group is then
// received whole and in order, and nothing stays on the queue.
TEST_F(ApiGroups, BackOutThroughAnotherSessionOfTheThread) {
    struct Case {
        const char* what;
        bool simulated, senderSide;
    } cases[] = {
        {"simulated groups, the other session's sender", true, true},
        {"simulated groups, the other session's receiver", true, false},
        {"the queue manager's groups, the other session's sender", false, true},
        {"the queue manager's groups, the other session's receiver", false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (ses != 0) klSesDelete(&ses, nullptr, nullptr);
        start(k.simulated, true);
        KLHSES other = newSession("OTHER");
        Codes c;
        ASSERT_EQ(1, klSesOpen(other, 0, &c.cc, &c.rr)) << c;
        KLHSRV srv = k.senderSide ? klSesCreateSender(other, (char*)"SND.Q2", &c.cc, &c.rr)
                                  : klSesCreateReceiver(other, (char*)"SND.Q2", &c.cc, &c.rr);
        ASSERT_NE(0, srv) << c;
        ASSERT_EQ(1, klxSrvSetIntProp(srv, KLSRV_INT_SIMGRP, k.simulated, &c.cc, &c.rr)) << c;
        KLHPOL otherPol = klSesCreatePolicy(other, (char*)"GROUP.UOW", &c.cc, &c.rr);
        ASSERT_EQ(1, klxPolSetIntProp(otherPol, KLPOL_INT_SYNCPOINT, 1, &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, klPolSetWaitTime(otherPol, 0, &c.cc, &c.rr)) << c;
        KLHMSG otherMsg = klSesCreateMessage(other, (char*)"GROUP.OTHER", &c.cc, &c.rr);
        auto sendOther = [&](const std::string& text, int status) {
            Codes s;
            EXPECT_EQ(1, klMsgSetGroupStatus(otherMsg, status, &s.cc, &s.rr)) << s;
            klSndSend(srv, otherPol, 0, 0, (KLLONG)text.size(), (const unsigned char*)text.data(),
                      otherMsg, &s.cc, &s.rr);
            EXPECT_EQ(C(0, 0), s) << text;
        };
        auto receiveOther = [&]() {
            unsigned char buf[64];
            KLLONG len = 0, status = -1;
            Codes r;
            if (!klRcvReceive(srv, otherPol, 0, sizeof buf, &len, buf, otherMsg, 0, &r.cc, &r.rr)) {
                std::ostringstream o;
                o << r;
                return o.str();
            }
            klMsgGetGroupStatus(otherMsg, &status, nullptr, nullptr);
            return std::string((const char*)buf, (size_t)len) + "/" + std::to_string(status);
        };
        std::vector<std::string> expected, got;
        if (k.senderSide) {
            sendOther("a1", kFirst);
            sendOther("a2", kMiddle);
            backOut(); // through this thread's first session
            sendOther("b1", kFirst);
            sendOther("b2", kMiddle);
            sendOther("b3", kLast);
            commit();
            expected = {"b1/3", "b2/1", "b3/5"};
            for (size_t i = 0; i < expected.size(); i++) got.push_back(receive());
        } else {
            send("g1", kFirst);
            send("g2", kMiddle);
            send("g3", kLast);
            commit();
            ASSERT_EQ("g1/3", receiveOther());
            backOut();
            expected = {"g1/3", "g2/1", "g3/5"};
            for (size_t i = 0; i < expected.size(); i++) got.push_back(receiveOther());
        }
        commit();
        EXPECT_EQ(expected, got);
        EXPECT_EQ(0, depth());
        klSesDelete(&other, nullptr, nullptr);
    }
}

// simulated groups, whole group awaited, who backs out (Side), one message committed in the
// group before the unit that is backed out
class ApiGroupUow : public ApiGroups, public ::testing::WithParamInterface<UowCase> {
  protected:
    bool simulated = false, whole = false, senderSide = false, committedFirst = false;
    int side = kReceiver;
    std::vector<KLHSRV> receivers; // one per queue the sends go to

    void SetUp() override {
        ApiGroups::SetUp();
        std::tie(simulated, whole, side, committedFirst) = GetParam();
        senderSide = side != kReceiver;
        // the connection learns at the session's open whether the queue manager has lists
        if (side == kList || side == kMembers) {
            ASSERT_EQ(0, hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, side == kList));
        }
        start(simulated, whole);
        receivers = {rcv};
        if (side == kList || side == kMembers) listSetUp();
    }
    void TearDown() override {
        ApiGroups::TearDown();
        // the switch is the process's: later tests of a run in one process find it on again
        hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, 1);
    }

    // DL.TWO opened, its members and a receiver of SND.Q1 with the groups of the others.
    void listSetUp() {
        Codes c;
        list = distList("DL.TWO");
        for (KLLONG i = 0; i < 2; i++) {
            KLHSRV member = klDstGetSenderHandle(list, i, &c.cc, &c.rr);
            ASSERT_NE(0, member) << c;
            ASSERT_EQ(1,
                      klxSrvSetIntProp(member, KLSRV_INT_SIMGRP, simulated ? 1 : 0, &c.cc, &c.rr))
                << c;
        }
        ASSERT_EQ(1, klDstOpen(list, 0, &c.cc, &c.rr)) << c;
        KLHSRV rcv1 = receiver("SND.Q1");
        ASSERT_EQ(1, klxSrvSetIntProp(rcv1, KLSRV_INT_SIMGRP, simulated ? 1 : 0, &c.cc, &c.rr))
            << c;
        receivers.push_back(rcv1);
    }
};

TEST_P(ApiGroupUow, NothingIsLostAndTheGroupComesWhole) {
    std::vector<std::string> expected;
    if (senderSide && !committedFirst) {
        // a group begun in the unit backed out: the next group starts afresh
        send("a1", kFirst);
        send("a2", kMiddle);
        backOut();
        send("b1", kFirst);
        send("b2", kMiddle);
        send("b3", kLast);
        commit();
        expected = {"b1/3", "b2/1", "b3/5"};
    } else if (senderSide) {
        // a1 committed, a2 backed out: the group goes on with a2 again
        send("a1", kFirst);
        commit();
        send("a2", kMiddle);
        backOut();
        send("a2", kMiddle);
        send("a3", kLast);
        commit();
        expected = {"a1/3", "a2/1", "a3/5"};
    } else {
        send("g1", kFirst);
        send("g2", kMiddle);
        send("g3", kLast);
        commit();
        if (committedFirst) {
            ASSERT_EQ("g1/3", receive());
            commit();
            ASSERT_EQ("g2/1", receive());
            backOut();
            expected = {"g2/1", "g3/5"};
        } else {
            ASSERT_EQ("g1/3", receive());
            backOut();
            expected = {"g1/3", "g2/1", "g3/5"};
        }
    }
    std::ostringstream none;
    none << C(2, 35);
    for (KLHSRV r : receivers) {
        SCOPED_TRACE(r == rcv ? kQueue : kListQueue);
        std::vector<std::string> got;
        for (size_t i = 0; i < expected.size(); i++) got.push_back(receiveFrom(r));
        commit();
        EXPECT_EQ(expected, got);
        EXPECT_EQ(none.str(), receiveFrom(r));
    }
    EXPECT_EQ(0, depth());
    EXPECT_EQ(0, depth(kListQueue));
}

INSTANTIATE_TEST_SUITE_P(Cases, ApiGroupUow,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(),
                                            ::testing::Values(kReceiver, kSender, kList, kMembers),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<UowCase>& info) {
                             std::string n = std::get<0>(info.param) ? "Simulated" : "Real";
                             n += std::get<1>(info.param) ? "Whole" : "Any";
                             n += kSideNames[std::get<2>(info.param)];
                             n += std::get<3>(info.param) ? "AfterCommit" : "InUnit";
                             return n;
                         });

} // namespace
