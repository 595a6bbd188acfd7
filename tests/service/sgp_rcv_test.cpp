// Simulated message groups through the send and receive engines on a queue manager of
// platform 1: the groups on the queue, whole-group waiting, the caller's areas, messages left
// on the queue and messages without the extension.
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "klsgp.h"
#include "rcv_fixture.h"

namespace {

const unsigned char kHvz[4] = {0xC8, 0xE5, 0xE9, 0x40};
const unsigned char kFirst[16] = {0xC6, 0xC9, 0xD9, 0xE2, 0xE3, 0x40, 0xC7, 0xD9,
                                  0xD7, 0xD4, 0xC5, 0xE2, 0xE2, 0xC1, 0xC7, 0xC5};

const int32_t kBigEndian = 0x111;

struct Raw {
    HVMD md;
    std::string data;
};

class SgpRcvTest : public RcvTest {
  public:
    KLHMSG out = 0;

    void SetUp() override {
        RcvTest::SetUp();
        usePlatform(1);
        ASSERT_TRUE(setInt(rcv, KLSRV_INT_SIMGRP, 1));
        setPol(KLPOL_INT_WAIT_WHOLE_GROUP, 1);
        out = newMessage("SGP.OUT");
    }

    // A sender of simulated groups on Q1; each keeps its own group under way.
    KLHSRV sender(const std::string& name) {
        KLHSRV h = service(KLSRV_TYPE_SENDER, name, "Q1");
        EXPECT_TRUE(setInt(h, KLSRV_INT_SIMGRP, 1));
        return h;
    }
    // Sends parts[from..to) of a group of parts.size() messages.
    void sendGroup(KLHSRV h, const std::vector<std::string>& parts, size_t from = 0,
                   size_t to = SIZE_MAX, int priority = 4) {
        size_t n = parts.size();
        for (size_t i = from; i < n && i < to; i++) {
            int group = n == 1 ? 7 : i == 0 ? 3 : i + 1 == n ? 5 : 1;
            KLHMSG m = newMessage("SGP.SEND");
            setMsgInt(m, KLMSG_INT_IN_GROUP, group);
            setPol(KLPOL_INT_PRIORITY, priority);
            ASSERT_TRUE(
                klTzSrvSend(h, pol, 0, 0, (int)parts[i].size(), (void*)parts[i].data(), m, &st))
                << i << " " << std::hex << st.code;
            klTzMsgDelete(&m, &st);
        }
    }
    // Every message of Q1, browsed.
    std::vector<Raw> browseAll() {
        std::vector<Raw> all;
        HOBJ ho = openOk(hconn, "Q1", HVOO_BROWSE);
        for (;;) {
            Raw r;
            r.md = HVMD_DEFAULT;
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.Options = HVGMO_BROWSE_NEXT;
            gmo.MatchOptions = HVMO_NONE;
            std::vector<char> buf(4096);
            int32_t len = 0;
            Rc rc;
            HVGET(hconn, ho, &r.md, &gmo, (int32_t)buf.size(), buf.data(), &len, &rc.cc, &rc.rc);
            if (rc.cc != HVCC_OK) break;
            r.data.assign(buf.data(), len);
            all.push_back(r);
        }
        close(hconn, &ho);
        return all;
    }
    // A receive into the receive message's own buffer: its group status, or -1.
    int receiveGroupMsg(std::string* got) {
        if (!klTzSrvReceive(rcv, pol, 0, 0, nullptr, nullptr, msg, 0, &st)) return -1;
        *got = data(msg);
        return msgInt(msg, KLMSG_INT_IN_GROUP);
    }
    SimGrpContext* context(KLHSRV h) {
        SimGrpContext* c = nullptr;
        EXPECT_TRUE(klTzSrvGetSimGrpContextHandle(h, &c, &st));
        return c;
    }
    // A message put by hand with the ids and extension of simulated groups; the extension's
    // integers in the byte order of the descriptor's encoding.
    void putMember(const char* groupId, int seq, int flags, const std::string& payload,
                   int32_t encoding = HVENC_NATIVE) {
        SimGrpContext g{};
        memcpy(g.groupId, groupId, 16);
        HVMD md = HVMD_DEFAULT;
        KLERRCODE s;
        ASSERT_TRUE(klDXRBuildMsgId(&md, &g, seq, &s));
        memcpy(md.CorrelId, groupId, 16);
        memcpy(md.Format, "HVHMDE  ", 8);
        md.Encoding = encoding;
        HVMDE mde = HVMDE_DEFAULT;
        auto order = [&](int32_t v) { return encoding == HVENC_NATIVE ? v : klSwap32(v); };
        memcpy(mde.GroupId, groupId, 16);
        mde.MsgSeqNumber = order(seq);
        mde.MsgFlags = order(flags);
        mde.Encoding = order(HVENC_NATIVE);
        mde.CodedCharSetId = order(1208);
        mde.StrucLength = order(mde.StrucLength);
        mde.Version = order(mde.Version);
        memcpy(mde.Format, "HVSTR   ", 8);
        std::string data((const char*)&mde, sizeof mde);
        putMsg("Q1", data + payload, &md);
    }
};

TEST_F(SgpRcvTest, GroupOfThreeOnTheQueueAndReceivedWhole) {
    KLHSRV snd = sender("SGP.SND");
    sendGroup(snd, {"one", "two", "three"}, 0, SIZE_MAX, 9);
    EXPECT_EQ(nullptr, context(snd));
    std::vector<Raw> q = browseAll();
    ASSERT_EQ(3u, q.size());
    const unsigned char* gid = q[0].md.CorrelId;
    EXPECT_EQ(0, memcmp(gid, "VKEL", 4));
    const int prio[3] = {9, 8, 8}, flags[3] = {8, 8, 0x18};
    const char* text[3] = {"one", "two", "three"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const HVMD& md = q[i].md;
        EXPECT_EQ(1, md.Version);
        EXPECT_EQ("HVHMDE  ", std::string(md.Format, 8));
        EXPECT_EQ(prio[i], md.Priority);
        EXPECT_EQ(0, memcmp(md.MsgId, kHvz, 4));
        EXPECT_EQ(0, memcmp(md.MsgId + 4, i == 0 ? kFirst : gid, 16));
        EXPECT_EQ(std::string("\0\0\0", 3) + (char)(i + 1), std::string((char*)md.MsgId + 20, 4));
        EXPECT_EQ(0, memcmp(md.CorrelId, gid, 16));
        EXPECT_EQ(std::string(8, '\0'), std::string((char*)md.CorrelId + 16, 8));
        ASSERT_EQ((size_t)HVMDE_LENGTH_2 + strlen(text[i]), q[i].data.size());
        HVMDE mde;
        memcpy(&mde, q[i].data.data(), sizeof mde);
        EXPECT_EQ(0, memcmp(mde.StrucId, "MDE ", 4));
        EXPECT_EQ(0, memcmp(mde.GroupId, md.CorrelId, 24));
        EXPECT_EQ(i + 1, mde.MsgSeqNumber);
        EXPECT_EQ(flags[i], mde.MsgFlags);
        EXPECT_EQ(text[i], q[i].data.substr(HVMDE_LENGTH_2));
    }
    const int status[3] = {3, 1, 5};
    for (int i = 0; i < 3; i++) {
        std::string got;
        EXPECT_EQ(status[i], receiveGroupMsg(&got)) << i << " " << std::hex << st.code;
        EXPECT_EQ(text[i], got);
        EXPECT_EQ(i < 2, context(rcv) != nullptr) << i;
    }
    EXPECT_EQ(0, depth("Q1"));
}

// The whole-group wait passes over groups not yet complete; with none complete and wait 0 it
// answers at once.
TEST_F(SgpRcvTest, WholeGroupWaitSkipsIncompleteGroups) {
    setPol(KLPOL_INT_WAIT_INTERVAL, 0);
    sendGroup(sender("SGP.A"), {"a1", "a2", "a3"}, 0, 2);
    sendGroup(sender("SGP.B"), {"b1", "b2"}, 0, 1);
    sendGroup(sender("SGP.C"), {"c1", "c2", "c3"});
    const int status[3] = {3, 1, 5};
    const char* text[3] = {"c1", "c2", "c3"};
    for (int i = 0; i < 3; i++) {
        std::string got;
        EXPECT_EQ(status[i], receiveGroupMsg(&got)) << i << " " << std::hex << st.code;
        EXPECT_EQ(text[i], got);
    }
    auto start = std::chrono::steady_clock::now();
    std::string got;
    EXPECT_EQ(-1, receiveGroupMsg(&got));
    EXPECT_EQ(KL_ERR_NO_MSG_AVAILABLE, st.code);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(3, depth("Q1"));
    // the browse handles are closed again (senders and receiver stay open)
    size_t browseOpens = 0;
    for (const auto& j : journal("HVOPEN")) browseOpens += j.options == HVOO_BROWSE;
    EXPECT_LT(0u, browseOpens);
    EXPECT_EQ(browseOpens, journal("HVCLOSE").size());
}

// Groups put by hand, numbered up to `size`, some numbers missing, the last one flagged or
// not: the whole-group wait looks members up by number (jumping ahead, then halving), so gaps
// and ends around those jumps must not pass a group that is not whole, nor miss one that is.
TEST_F(SgpRcvTest, WholeGroupWaitFindsGapsAndEndsAtAnyNumber) {
    struct Case {
        const char* what;
        int size;
        std::vector<int> missing;
        bool lastFlagged, whole;
    } cases[] = {
        {"two, whole", 2, {}, true, true},
        {"seventeen, whole", 17, {}, true, true},
        {"seventy, whole", 70, {}, true, true},
        {"no last message yet", 40, {}, false, false},
        {"second missing", 3, {2}, true, false},
        {"gap at the first jump", 20, {16}, true, false},
        {"gap between jumps", 70, {33}, true, false},
        {"gap just before the last", 70, {69}, true, false},
        {"last missing", 70, {70}, true, false},
    };
    setPol(KLPOL_INT_WAIT_INTERVAL, 0);
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        char id[17];
        snprintf(id, sizeof id, "GAPS%012d", n++);
        for (int seq = 1; seq <= k.size; seq++) {
            bool gone = false;
            for (int m : k.missing) gone = gone || m == seq;
            int flags = HVMF_MSG_IN_GROUP;
            if (seq == k.size && k.lastFlagged) flags |= HVMF_LAST_MSG_IN_GROUP;
            if (!gone) putMember(id, seq, flags, "m" + std::to_string(seq));
        }
        std::string got;
        if (!k.whole) {
            EXPECT_EQ(-1, receiveGroupMsg(&got)) << got;
            EXPECT_EQ(KL_ERR_NO_MSG_AVAILABLE, st.code);
            continue;
        }
        for (int seq = 1; seq <= k.size; seq++) {
            int status = seq == 1 ? 3 : seq == k.size ? 5 : 1;
            EXPECT_EQ(status, receiveGroupMsg(&got)) << seq << " " << std::hex << st.code;
            EXPECT_EQ("m" + std::to_string(seq), got);
        }
    }
}

// A group whose extension is written big-endian: sequence numbers and flags are reversed
// before use, in the whole-group browse and in the receive.
TEST_F(SgpRcvTest, BigEndianExtension) {
    const char* gid = "BIGE121420001234";
    putMember(gid, 1, 8, "first", kBigEndian);
    putMember(gid, 2, 0x18, "second", kBigEndian);
    std::string got;
    EXPECT_EQ(3, receiveGroupMsg(&got)) << std::hex << st.code;
    EXPECT_EQ("first", got);
    EXPECT_EQ(5, receiveGroupMsg(&got)) << std::hex << st.code;
    EXPECT_EQ("second", got);
    EXPECT_EQ(nullptr, context(rcv));
}

// Caller areas: the extension needs room in front of the data; a message too long for the
// area stays on the queue and is the next one asked for.
TEST_F(SgpRcvTest, CallerAreas) {
    struct Case {
        const char* name;
        int area;
        size_t size;
        int acceptTruncated;
        bool ok;
        int32_t code;
        int delivered;
        int32_t depthAfter;
    } cases[] = {
        {"fits", 100, 5, 0, true, KL_ERR_OK, 5, 0},
        {"area under the extension", 10, 5, 0, true, KL_ERR_OK, 5, 0},
        {"small area truncated", 10, 300, 1, true, KL_ERR_TRUNCATED_MSG_ACCEPTED, 10, 0},
        {"too long, kept", 100, 300, 0, false, KL_ERR_INV_RCV_BUF_LEN, 100, 1},
        {"too long, truncated", 100, 300, 1, true, KL_ERR_TRUNCATED_MSG_ACCEPTED, 100, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPol(KLPOL_INT_ACCEPT_TRUNCATED, c.acceptTruncated);
        std::string payload(c.size, 'x');
        for (size_t i = 0; i < c.size; i++) payload[i] = (char)('a' + i % 26);
        // a group of two, so that the case's message is asked for by its id
        sendGroup(sender("SGP.S" + std::to_string(n++)), {"head", payload});
        std::string got;
        ASSERT_EQ(3, receiveGroupMsg(&got)) << std::hex << st.code;
        std::vector<char> area(c.area, '#');
        int len = -1;
        EXPECT_EQ(c.ok, (bool)klTzSrvReceive(rcv, pol, 0, c.area, &len, area.data(), msg, 0, &st));
        EXPECT_EQ(c.code, st.code) << std::hex << st.code;
        EXPECT_EQ((int)c.size, len);
        EXPECT_EQ(payload.substr(0, c.delivered), std::string(area.data(), c.delivered));
        EXPECT_EQ(c.depthAfter, depth("Q1"));
        if (c.depthAfter == 0) {
            EXPECT_EQ(5, msgInt(msg, KLMSG_INT_IN_GROUP));
            continue;
        }
        EXPECT_EQ(5, receiveGroupMsg(&got)) << std::hex << st.code;
        EXPECT_EQ(payload, got);
        EXPECT_EQ(0, depth("Q1"));
    }
}

// A member asked for and not there, and a length query: the message stays the next one asked
// for.
TEST_F(SgpRcvTest, MessagesLeftOnTheQueueAreAskedForAgain) {
    setPol(KLPOL_INT_WAIT_WHOLE_GROUP, 0);
    KLHSRV snd = sender("SGP.SND");
    std::vector<std::string> parts = {"one", "second part", "three"};
    sendGroup(snd, parts, 0, 2);
    std::string got;
    EXPECT_EQ(3, receiveGroupMsg(&got)) << std::hex << st.code;
    int len = -1;
    ASSERT_TRUE(klTzSrvReceive(rcv, pol, 0, 0, &len, nullptr, msg, 0, &st)) << std::hex << st.code;
    EXPECT_EQ(11, len);
    EXPECT_EQ(1, depth("Q1"));
    EXPECT_EQ(1, receiveGroupMsg(&got)) << std::hex << st.code;
    EXPECT_EQ("second part", got);
    EXPECT_EQ(-1, receiveGroupMsg(&got));
    EXPECT_EQ(KL_ERR_NO_MSG_AVAILABLE, st.code);
    sendGroup(snd, parts, 2);
    EXPECT_EQ(5, receiveGroupMsg(&got)) << std::hex << st.code;
    EXPECT_EQ("three", got);
    EXPECT_EQ(nullptr, context(rcv));
}

// A message asked for as a group's first that carries no extension: delivered whole with the
// warning of the receive, its length untouched.
TEST_F(SgpRcvTest, MessageWithoutExtension) {
    setPol(KLPOL_INT_WAIT_WHOLE_GROUP, 0);
    struct Case {
        const char *name, *format;
        std::string data;
    } cases[] = {{"under 72 bytes", "HVHMDE  ", "short"},
                 {"plain format", "HVSTR   ", std::string(100, 'p')},
                 {"no MDE at the start", "HVHMDE  ", std::string(80, 'q')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HVMD md = HVMD_DEFAULT;
        KLERRCODE s;
        klDXRBuildMsgId(&md, nullptr, 1, &s);
        memcpy(md.Format, c.format, 8);
        putMsg("Q1", c.data, &md);
        int len = -1;
        std::vector<char> area(200);
        EXPECT_TRUE(klTzSrvReceive(rcv, pol, 0, (int)area.size(), &len, area.data(), msg, 0, &st));
        EXPECT_EQ(KL_ERR_UNEXPECTED_RECEIVE_ERR, st.code) << std::hex << st.code;
        EXPECT_EQ((int)c.data.size(), len);
        EXPECT_EQ(c.data, std::string(area.data(), c.data.size()));
        EXPECT_EQ(nullptr, context(rcv));
    }
}

// Runs fn on a thread of its own and gives back what it returns. A call that does not return
// within a minute (it spins, holding the session) fails the test and ends the process.
template <typename F>
auto withinHangGuard(F fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(fn);
    auto done = task.get_future();
    std::thread t(std::move(task));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer within a minute";
        fflush(stdout);
        std::_Exit(1);
    }
    t.join();
    return done.get();
}

// Browse first, then next until the browse fails: every message once, in the order of the
// groups, then 2/35; nothing is taken, and the receives that follow get the groups whole.
TEST_F(SgpRcvTest, BrowseNextGoesOnOverGroupsAndSingleMessages) {
    struct Case {
        const char* what;
        int whole;
        std::vector<std::vector<std::string>> groups; // one: a message outside groups (7)
        std::vector<std::string> incomplete;          // first messages of a group never ended
        std::vector<std::string> expected;            // "<data>/<group status>"
    } cases[] = {
        {"outside groups, whole groups", 1, {{"m1"}, {"m2"}}, {}, {"m1/7", "m2/7"}},
        {"outside groups", 0, {{"m1"}, {"m2"}}, {}, {"m1/7", "m2/7"}},
        {"after a group, whole groups",
         1,
         {{"g1", "g2", "g3"}, {"m4"}},
         {},
         {"g1/3", "g2/1", "g3/5", "m4/7"}},
        {"after a group", 0, {{"g1", "g2", "g3"}, {"m4"}}, {}, {"g1/3", "g2/1", "g3/5", "m4/7"}},
        {"groups of two and an incomplete one passed over",
         1,
         {{"a1", "a2"}, {"b1", "b2"}},
         {"x1"},
         {"a1/3", "a2/5", "b1/3", "b2/5"}},
    };
    setPol(KLPOL_INT_WAIT_INTERVAL, 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setPol(KLPOL_INT_WAIT_WHOLE_GROUP, c.whole);
        KLHSRV snd = sender("SGP.BRW" + std::to_string(n++));
        if (!c.incomplete.empty()) sendGroup(snd, {c.incomplete[0], "never"}, 0, 1);
        for (const auto& g : c.groups) {
            if (g.size() > 1) {
                sendGroup(sender("SGP.BRW" + std::to_string(n++)), g);
                continue;
            }
            KLHMSG m = newMessage("SGP.SINGLE");
            setMsgInt(m, KLMSG_INT_IN_GROUP, 0);
            ASSERT_TRUE(klTzSrvSend(snd, pol, 0, 0, (int)g[0].size(), (void*)g[0].data(), m, &st))
                << std::hex << st.code;
            klTzMsgDelete(&m, &st);
        }
        int32_t queued = depth("Q1");
        ASSERT_TRUE(klTzSrvOpen(rcv, pol, &st)) << std::hex << st.code;
        std::vector<std::string> browsed = withinHangGuard([&] {
            std::vector<std::string> got;
            for (size_t i = 0; i <= c.expected.size() + 1; i++) {
                char area[100];
                int len = -1;
                KLERRCODE s{};
                int brw = i == 0 ? KLBRW_FIRST : KLBRW_NEXT;
                if (!klTzSrvBrowse(rcv, pol, brw, 0, sizeof area, &len, area, msg, 0, &s)) {
                    got.push_back("code " + std::to_string(s.code & 0xFFFF));
                    break;
                }
                got.push_back(std::string(area, len) + "/" +
                              std::to_string(msgInt(msg, KLMSG_INT_IN_GROUP)));
            }
            return got;
        });
        std::vector<std::string> expected = c.expected;
        expected.push_back("code " + std::to_string(KL_ERR_NO_MSG_AVAILABLE & 0xFFFF));
        EXPECT_EQ(expected, browsed);
        EXPECT_EQ(queued, depth("Q1"));
        std::vector<std::string> received;
        for (size_t i = 0; i < c.expected.size(); i++) {
            std::string got;
            int status = receiveGroupMsg(&got);
            received.push_back(got + "/" + std::to_string(status));
        }
        EXPECT_EQ(c.expected, received);
        EXPECT_EQ(queued - (int32_t)c.expected.size(), depth("Q1"));
        ASSERT_TRUE(klTzSrvClose(rcv, pol, &st));
        std::string d;
        while (getFrom("Q1", &d, nullptr) == OK()) {}
    }
}

// The members of a group sent one by one through the same message, the data given in the
// call: each send as without simulated groups (0/0), the message left empty.
TEST_F(SgpRcvTest, MembersSentThroughOneMessage) {
    for (int simulated : {1, 0}) {
        SCOPED_TRACE(simulated ? "simulated groups" : "the queue manager's groups");
        usePlatform(simulated ? 1 : 3);
        KLHSRV snd = sender(simulated ? "SGP.ONE.SIM" : "SGP.ONE.QM");
        ASSERT_TRUE(setInt(snd, KLSRV_INT_SIMGRP, simulated));
        KLHMSG m = newMessage(simulated ? "SGP.ONE.SIM" : "SGP.ONE.QM");
        const std::string parts[3] = {"one", "two", "three"};
        const int status[3] = {3, 1, 5};
        for (int i = 0; i < 3; i++) {
            setMsgInt(m, KLMSG_INT_IN_GROUP, status[i]);
            EXPECT_TRUE(
                klTzSrvSend(snd, pol, 0, 0, (int)parts[i].size(), (void*)parts[i].data(), m, &st));
            EXPECT_EQ(KL_ERR_OK, st.code) << i << " " << std::hex << st.code;
            EXPECT_EQ(0, msgInt(m, KLMSG_INT_MSG_DATA_LEN)) << i;
        }
        for (int i = 0; i < 3; i++) {
            std::string got;
            EXPECT_EQ(status[i], receiveGroupMsg(&got)) << i << " " << std::hex << st.code;
            EXPECT_EQ(parts[i], got);
        }
        EXPECT_EQ(0, depth("Q1"));
        // the next connection's handles are new ones
        klTzSrvClose(snd, pol, &st);
        klTzSrvClose(rcv, pol, &st);
    }
}

// Without platform 1 the service's switch does not apply: plain receives.
TEST_F(SgpRcvTest, OtherPlatformsReceivePlainly) {
    usePlatform(3);
    putMsg("Q1", "plain");
    std::string got;
    EXPECT_EQ(0, receiveGroupMsg(&got)) << std::hex << st.code;
    EXPECT_EQ("plain", got);
}

// The whole group found is taken by another receiver before the get: the receive looks for
// the next whole group.
TEST_F(SgpRcvTest, GroupTakenBeforeTheGet) {
    setPol(KLPOL_INT_WAIT_INTERVAL, 1000); // the get waits it out; wait is left for a second look
    sendGroup(sender("SGP.A"), {"a1", "a2"});
    sendGroup(sender("SGP.B"), {"b1", "b2"});
    bool taken = false;
    handle({30}, [&](int, klIpContext*, klIpParms* p, int*, int*, int*) {
        HVGMO* gmo = (HVGMO*)p->get.pGetOptions;
        if (taken || (gmo->Options & (HVGMO_BROWSE_FIRST | HVGMO_BROWSE_NEXT))) return;
        taken = true; // the engine's first get: another receiver was quicker
        std::string d;
        EXPECT_EQ(OK(), getFrom("Q1", &d, nullptr));
    });
    std::string got;
    EXPECT_EQ(3, receiveGroupMsg(&got)) << std::hex << st.code;
    EXPECT_EQ("b1", got);
    EXPECT_TRUE(taken);
    EXPECT_EQ(5, receiveGroupMsg(&got)) << std::hex << st.code;
    EXPECT_EQ("b2", got);
}

} // namespace
