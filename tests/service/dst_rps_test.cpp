// Distribution lists built from the repository, the answers of a one-list put per member, and
// simulated groups sent through a list; one-list mode and member mode where both apply.
#include <fstream>
#include <string>
#include <vector>

#include "kldst.h"
#include "klrps.h"
#include "rcv_fixture.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class DstListTest : public RcvTest {
  public:
    KLHDST dst = 0;
    std::vector<KLHSRV> members;

    void SetUp() override {
        RcvTest::SetUp();
        for (const char* q : {"Q2", "Q3"}) defineQ(q);
    }
    // A list of senders on Q1, Q2, Q3, opened.
    void makeList(int simulated = 0) {
        dst = klTzDstCreate(0, -1, "LIST", &st);
        ASSERT_NE(0, dst);
        ASSERT_TRUE(klTzDstSetSessionHandle(dst, ses, &st));
        for (const char* q : {"Q1", "Q2", "Q3"}) {
            KLHSRV h = service(KLSRV_TYPE_SENDER, std::string("M.") + q, q);
            ASSERT_TRUE(setInt(h, KLSRV_INT_SIMGRP, simulated));
            ASSERT_TRUE(klTzDstAddSender(dst, h, &st));
            members.push_back(h);
        }
        ASSERT_TRUE(klTzDstOpen(dst, pol, &st)) << std::hex << st.code;
    }
    bool send(const std::string& data, KLHMSG m) {
        return klTzDstSend(dst, pol, 0, (int)data.size(), (void*)data.data(), m, &st);
    }
    KLERRCODE lastError(KLHSRV h) {
        KLERRCODE e{};
        klTzSrvGetLastError(h, &e);
        return e;
    }
};

class DstModeTest : public DstListTest, public ::testing::WithParamInterface<bool> {
  public:
    // The connection learns the stand-in's list support when it opens.
    void SetUp() override {
        DstListTest::SetUp();
        closeSession();
        hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, GetParam() ? 1 : 0);
        openSession();
    }
};

// A put that some destinations refuse: each refusal in its member, the others hold the
// message.
TEST_P(DstModeTest, EachMemberKeepsItsOwnAnswer) {
    struct Case {
        const char* name;
        void (*q2)(HVQMQATTRS&);
        int32_t code, secondary;
    } cases[] = {
        {"put inhibited", [](HVQMQATTRS& a) { a.inhibitPut = 1; }, KL_ERR_SEND_DISABLED, 0},
        {"full", [](HVQMQATTRS& a) { a.maxDepth = 0; }, KL_ERR_SERVICE_FULL, 0},
        {"message too long", [](HVQMQATTRS& a) { a.maxMsgLength = 10; }, KL_ERR_HALVERN_ERR, 2030},
    };
    makeList();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        c.q2(a);
        ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, "Q2", &a, 1));
        std::string data = "answer " + std::to_string(n++) + std::string(20, '.');
        EXPECT_TRUE(send(data, msg));
        EXPECT_EQ(KL_ERR_MULTIPLE_REASONS, st.code) << std::hex << st.code;
        KLERRCODE e = lastError(members[1]);
        EXPECT_EQ(c.code, e.code) << std::hex << e.code;
        EXPECT_EQ(c.secondary, e.secondary);
        for (int i : {0, 2}) {
            EXPECT_EQ(KL_ERR_OK, lastError(members[i]).code) << i;
            std::string got;
            EXPECT_EQ(OK(), getFrom(i == 0 ? "Q1" : "Q3", &got, nullptr)) << i;
            EXPECT_EQ(data, got);
        }
        EXPECT_EQ(0, depth("Q2"));
        hvqmCtlDefaultAttrs(&a);
        ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, "Q2", &a, 1));
        for (KLHSRV h : members) klTzSrvClearErrorCodes(h, &st);
    }
}

// A put that every destination refuses fails as a put to one of the queues would when they
// refuse alike, else with 2136, the same way in both modes. Each member holds its own code,
// except after one put refused alike, which the queue manager answers for all at once.
TEST_P(DstModeTest, EveryMemberRefusing) {
    struct Refusal {
        void (*tweak)(HVQMQATTRS&);
        int32_t code, secondary;
    };
    const Refusal full{[](HVQMQATTRS& a) { a.maxDepth = 0; }, KL_ERR_SERVICE_FULL, 0};
    const Refusal inhibited{[](HVQMQATTRS& a) { a.inhibitPut = 1; }, KL_ERR_SEND_DISABLED, 0};
    const Refusal tooLong{[](HVQMQATTRS& a) { a.maxMsgLength = 10; }, KL_ERR_HALVERN_ERR, 2030};
    struct Case {
        const char* name;
        Refusal q[3];
        int32_t code, secondary;
    } cases[] = {
        {"all full", {full, full, full}, KL_ERR_SERVICE_FULL, 0},
        {"all too long", {tooLong, tooLong, tooLong}, KL_ERR_HALVERN_ERR, 2030},
        {"each its own", {full, inhibited, tooLong}, KL_ERR_HALVERN_ERR, 2136},
    };
    makeList();
    const char* queues[] = {"Q1", "Q2", "Q3"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool alike = c.secondary != 2136;
        for (int i = 0; i < 3; i++) {
            HVQMQATTRS a;
            hvqmCtlDefaultAttrs(&a);
            c.q[i].tweak(a);
            ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, queues[i], &a, 1));
            klTzSrvClearErrorCodes(members[i], &st);
        }
        EXPECT_FALSE(send("refused by every queue", msg));
        EXPECT_EQ(c.code, st.code) << std::hex << st.code;
        EXPECT_EQ(c.secondary, st.secondary);
        for (int i = 0; i < 3; i++) {
            KLERRCODE e = lastError(members[i]);
            bool none = alike && GetParam();
            EXPECT_EQ(none ? KL_ERR_OK : c.q[i].code, e.code) << i << " " << std::hex << e.code;
            EXPECT_EQ(none ? 0 : c.q[i].secondary, e.secondary) << i;
            EXPECT_EQ(0, depth(queues[i])) << i;
        }
    }
}

// A group sent through a list with simulated groups: every destination holds a group (one
// list put: the same group) and a simulated receiver takes it back in order.
TEST_P(DstModeTest, SimulatedGroupThroughTheList) {
    usePlatform(1);
    makeList(1);
    const char* parts[2] = {"first", "last"};
    for (int i = 0; i < 2; i++) {
        KLHMSG m = newMessage("DST.GROUP");
        setMsgInt(m, KLMSG_INT_IN_GROUP, i == 0 ? 3 : 5);
        ASSERT_TRUE(send(parts[i], m)) << std::hex << st.code;
        EXPECT_EQ(KL_ERR_OK, st.code) << std::hex << st.code;
        klTzMsgDelete(&m, &st);
    }
    std::string groupId;
    for (const char* q : {"Q1", "Q2", "Q3"}) {
        SCOPED_TRACE(q);
        if (!GetParam()) groupId.clear(); // each member sends a group of its own
        KLHSRV r =
            q == std::string("Q1") ? rcv : service(KLSRV_TYPE_RECEIVER, "R." + std::string(q), q);
        ASSERT_TRUE(setInt(r, KLSRV_INT_SIMGRP, 1));
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(klTzSrvReceive(r, pol, 0, 0, nullptr, nullptr, msg, 0, &st))
                << i << " " << std::hex << st.code;
            EXPECT_EQ(parts[i], data(msg));
            EXPECT_EQ(i == 0 ? 3 : 5, msgInt(msg, KLMSG_INT_IN_GROUP));
            std::string correl = msgStr(msg, KLMSG_STR_CORREL_ID).substr(0, 16);
            if (groupId.empty()) groupId = correl;
            EXPECT_EQ(groupId, correl); // one list put: one group id on every queue
        }
    }
    EXPECT_EQ("VKEL", groupId.substr(0, 4));
}

INSTANTIATE_TEST_SUITE_P(Modes, DstModeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OneList" : "Members"; });

// ---- lists from the repository ------------------------------------------------------------

class DstReposTest : public DstListTest {
  public:
    KLHRPS tree = nullptr;
    std::string traceDir;

    void SetUp() override {
        traceDir = kltest::scratchDir("trace");
        setenv("KLT_TRACE", "ON", 1);
        setenv("KLT_TRACE_PATH", traceDir.c_str(), 1);
        DstListTest::SetUp();
        std::string fixtures = std::string(KLT_FIXTURES) + "/repository/";
        for (const char* f : {"lists.xml", "klt.dtd", "klthost.xml"}) {
            std::ifstream in(fixtures + f);
            std::ofstream(dir + "/" + f) << in.rdbuf();
        }
        std::string repos = dir + "/lists.xml", host = dir + "/klthost.xml";
        tree = klRpsCreate(ses, 0, 0, -1, "DST.SESSION", -1, repos.c_str(), -1, host.c_str(), &st);
        ASSERT_NE(nullptr, tree) << std::hex << st.code;
        int32_t isOpen = 0;
        klRpsGetIsOpen(tree, 0, &isOpen, &st);
        if (!isOpen) {
            ASSERT_TRUE(klRpsOpen(tree, 0, 0, -1, repos.c_str(), -1, host.c_str(), &st))
                << std::hex << st.code;
        }
    }
    void TearDown() override {
        klRpsDelete(&tree, 0, &st);
        unsetenv("KLT_TRACE");
        unsetenv("KLT_TRACE_PATH");
        RcvTest::TearDown();
    }
    std::string trace() {
        char name[32];
        snprintf(name, sizeof name, "/KLT%5.5d.TRC", (int)klProcessNumber());
        return readAll(traceDir + name);
    }
    int count(KLHDST h) {
        int n = -1;
        EXPECT_TRUE(klTzDstGetSenderCount(h, &n, &st));
        return n;
    }
};

TEST_F(DstReposTest, ListsFromTheRepository) {
    struct Case {
        const char* list;
        bool ok;
        int32_t code;
        int members;
        const char* text;
    } cases[] = {
        {"DL.THREE", true, KL_ERR_OK, 3, nullptr},
        {"DL.EMPTY", false, KL_ERR_UNEXPECTED_ERR, 0, "klRpsGetCount returned a count of zero."},
        {"DL.RESERVED", false, KL_ERR_RESERVED_NAME_IN_REPOS, 0,
         "Reserved name SYSTEM.DEFAULT.SENDER found in repos."},
        {"DL.NONE", false, KL_ERR_RPS_DISTLIST_NOT_FOUND, 0, "klRpsGetCount failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        KLHDST h = klTzDstCreate(0, -1, c.list, &st);
        ASSERT_NE(0, h);
        ASSERT_TRUE(klTzDstSetSessionHandle(h, ses, &st));
        EXPECT_EQ(c.ok, (bool)klTzDstUpdateFromRepos(h, tree, &st));
        EXPECT_EQ(c.code, st.code) << std::hex << st.code;
        EXPECT_EQ(c.members, count(h));
        if (c.text != nullptr) {
            EXPECT_NE(std::string::npos, trace().find(c.text)) << c.text;
        }
        EXPECT_TRUE(klTzDstDelete(&h, &st));
    }
}

// Members keep the repository's order and their service points' properties; the list sends
// and deletes them with itself.
TEST_F(DstReposTest, MembersSendAndGoWithTheList) {
    dst = klTzDstCreate(0, -1, "DL.THREE", &st);
    ASSERT_TRUE(klTzDstSetSessionHandle(dst, ses, &st));
    ASSERT_TRUE(klTzDstUpdateFromRepos(dst, tree, &st)) << std::hex << st.code;
    const char* queues[3] = {"Q1", "Q2", "Q3"};
    for (int i = 0; i < 3; i++) {
        KLHSRV h = klTzDstGetSenderHandle(dst, i, &st);
        ASSERT_NE(0, h) << i;
        members.push_back(h);
        EXPECT_EQ(std::string("SP.") + queues[i], getStr(h, 1001)) << i;
        EXPECT_EQ(queues[i], getStr(h, KLSRV_STR_Q_NAME)) << i;
        EXPECT_EQ(i == 2, getInt(h, KLSRV_INT_SIMGRP) == 1) << i;
    }
    ASSERT_TRUE(klTzDstOpen(dst, pol, &st)) << std::hex << st.code;
    ASSERT_TRUE(send("from the repository", msg)) << std::hex << st.code;
    for (const char* q : queues) EXPECT_EQ(1, depth(q)) << q;
    ASSERT_TRUE(klTzDstClose(dst, pol, &st));
    ASSERT_TRUE(klTzDstDelete(&dst, &st));
    for (KLHSRV h : members) EXPECT_EQ(nullptr, klTzSrvFromHandle(h));
}

// A member whose queue name is too long: the update takes it, the open refuses the list before
// any queue call.
TEST_F(DstReposTest, LongQueueNameRefusedAtOpen) {
    dst = klTzDstCreate(0, -1, "DL.LONGQ", &st);
    ASSERT_TRUE(klTzDstSetSessionHandle(dst, ses, &st));
    ASSERT_TRUE(klTzDstUpdateFromRepos(dst, tree, &st)) << std::hex << st.code;
    EXPECT_EQ(2, count(dst));
    hvqmCtlJournalClear();
    EXPECT_FALSE(klTzDstOpen(dst, pol, &st));
    EXPECT_EQ(KL_ERR_Q_NAME_LEN_ERR, st.code) << std::hex << st.code;
    EXPECT_TRUE(journal("HVOPEN").empty());
}

} // namespace
