// Distribution lists through the queue-manager stand-in: the same cases in one-list mode (the
// stand-in's list support on) and member mode (off); the object's own properties and chain.
#include <string>
#include <vector>

#include "kldstint.h"
#include "srv_fixture.h"

namespace {

using namespace srvtest;

class DstTest : public SrvTest {
  public:
    KLHDST dst = 0;
    std::vector<KLHSRV> members;

    // Three members on queues Q1, Q2, Q3; those named in `defined` exist.
    void makeList(const std::vector<std::string>& defined, int n = 3) {
        dst = klTzDstCreate(0, -1, "LIST", &st);
        ASSERT_NE(0, dst);
        ASSERT_TRUE(klTzDstSetSessionHandle(dst, ses, &st));
        for (const auto& q : defined) defineQ(q);
        for (int i = 1; i <= n; i++) {
            KLHSRV h = service(KLSRV_TYPE_SENDER, "M" + std::to_string(i), "Q" + std::to_string(i));
            ASSERT_TRUE(klTzDstAddSender(dst, h, &st)) << std::hex << st.code;
            members.push_back(h);
        }
        hvqmCtlJournalClear();
    }
    int isOpen() {
        int id = KLDST_INT_IS_OPEN, v = -1;
        EXPECT_TRUE(klTzDstGetIntProps(dst, 1, &id, &v, &st));
        return v;
    }
    KLERRCODE lastError(KLHSRV h) {
        KLERRCODE e{};
        klTzSrvGetLastError(h, &e);
        return e;
    }
    bool send(const std::string& data) {
        setMsgStr(msg, KLMSG_STR_CORREL_ID, "CORR");
        return klTzDstSend(dst, pol, 0, (int)data.size(), (void*)data.data(), msg, &st);
    }
};

// One-list mode when the stand-in supports lists, member mode when it does not.
class DstModeTest : public DstTest, public ::testing::WithParamInterface<bool> {
  public:
    // The connection learns the stand-in's list support when it opens.
    void SetUp() override {
        DstTest::SetUp();
        closeSession();
        hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, GetParam() ? 1 : 0);
        openSession();
    }
    bool oneList() const { return GetParam(); }
};

TEST_P(DstModeTest, OpenSendCloseThreeMembers) {
    makeList({"Q1", "Q2", "Q3"});
    ASSERT_TRUE(klTzDstOpen(dst, pol, &st)) << std::hex << st.code;
    EXPECT_EQ(KL_ERR_OK, st.code);
    EXPECT_EQ(1, isOpen());
    EXPECT_EQ(oneList() ? 1 : 0, klTzDstFromHandle(dst)->oneList);
    ASSERT_TRUE(send("hello")) << std::hex << st.code;
    if (oneList()) {
        auto opens = journal("HVOPEN");
        ASSERT_EQ(1u, opens.size());
        EXPECT_EQ(0x2010, opens[0].options);
        auto puts = journal("HVPUT");
        ASSERT_EQ(1u, puts.size());
        EXPECT_EQ(0x2064, puts[0].options);
    }
    for (const char* q : {"Q1", "Q2", "Q3"}) {
        std::string data;
        HVMD md = HVMD_DEFAULT;
        ASSERT_EQ(OK(), getFrom(q, &data, &md)) << q;
        EXPECT_EQ("hello", data);
        EXPECT_EQ("CORR", field(md.CorrelId, 24));
    }
    ASSERT_TRUE(klTzDstClose(dst, pol, &st)) << std::hex << st.code;
    EXPECT_EQ(0, isOpen());
    EXPECT_FALSE(klTzDstClose(dst, pol, &st));
    EXPECT_EQ(KL_ERR_ALREADY_CLOSED, st.code);
    ASSERT_TRUE(klTzDstDelete(&dst, &st));
    EXPECT_EQ(-1, dst);
    for (KLHSRV h : members) EXPECT_EQ(nullptr, klTzSrvFromHandle(h));
}

TEST_P(DstModeTest, UnknownQueueFullQueueAndAllFailing) {
    struct Case {
        const char* name;
        std::vector<std::string> defined;
        bool fullQ2;
        bool openOk;
        int32_t openCode;
        bool sendOk;
        int32_t sendCode;
        int32_t q2Code, q2Secondary;
    } cases[] = {
        {"unknown",
         {"Q1", "Q3"},
         false,
         true,
         KL_ERR_MULTIPLE_REASONS,
         true,
         KL_ERR_MULTIPLE_REASONS,
         KL_ERR_HALVERN_ERR,
         2085},
        {"full",
         {"Q1", "Q2", "Q3"},
         true,
         true,
         KL_ERR_OK,
         true,
         KL_ERR_MULTIPLE_REASONS,
         KL_ERR_SERVICE_FULL,
         0},
        {"all failing", {}, false, false, KL_ERR_HALVERN_ERR, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* q : {"Q1", "Q2", "Q3"}) hvqmCtlDeleteQueue(nullptr, q);
        members.clear();
        makeList(c.defined);
        if (c.fullQ2) {
            HVQMQATTRS a;
            hvqmCtlQueueAttrs(nullptr, "Q2", &a);
            a.maxDepth = 0;
            ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, "Q2", &a, 1));
        }
        EXPECT_EQ(c.openOk, (bool)klTzDstOpen(dst, pol, &st));
        EXPECT_EQ(c.openCode, st.code) << std::hex << st.code;
        if (!c.openOk) {
            EXPECT_EQ(2085, st.secondary);
            EXPECT_EQ(0, isOpen());
            klTzDstDelete(&dst, &st);
            continue;
        }
        if (c.openCode == KL_ERR_MULTIPLE_REASONS) {
            EXPECT_EQ(c.q2Code, lastError(members[1]).code);
            EXPECT_EQ(c.q2Secondary, lastError(members[1]).secondary);
            EXPECT_EQ(KL_ERR_OK, lastError(members[0]).code);
        }
        EXPECT_EQ(c.sendOk, (bool)send("data"));
        EXPECT_EQ(c.sendCode, st.code) << std::hex << st.code;
        EXPECT_EQ(c.q2Code, lastError(members[1]).code) << std::hex << lastError(members[1]).code;
        for (const char* q : {"Q1", "Q3"}) {
            std::string data;
            EXPECT_EQ(OK(), getFrom(q, &data, nullptr)) << q;
            EXPECT_EQ("data", data);
        }
        // A close after a partial open closes the list, and it opens again.
        ASSERT_TRUE(klTzDstClose(dst, pol, &st)) << std::hex << st.code;
        EXPECT_EQ(0, isOpen());
        EXPECT_TRUE(klTzDstOpen(dst, pol, &st));
        EXPECT_EQ(1, isOpen());
        EXPECT_TRUE(klTzDstDelete(&dst, &st)) << std::hex << st.code;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DstModeTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OneList" : "Members"; });

TEST_F(DstTest, OneListOpenOptionsFollowTheContext) {
    makeList({"Q1", "Q2", "Q3"});
    for (auto c : {std::pair<int, int>{1, 0x2010}, {2, 0x2010}, {3, 0x2110}, {4, 0x2210}}) {
        setPol(KLPOL_INT_CONTEXT, c.first);
        hvqmCtlJournalClear();
        ASSERT_TRUE(klTzDstOpen(dst, pol, &st)) << c.first;
        auto opens = journal("HVOPEN");
        ASSERT_EQ(1u, opens.size());
        EXPECT_EQ(c.second, opens[0].options) << c.first;
        ASSERT_TRUE(klTzDstClose(dst, pol, &st));
    }
}

TEST_F(DstTest, SegmentedMessageKeepsLogicalOrder) {
    makeList({"Q1", "Q2", "Q3"});
    ASSERT_TRUE(klTzDstOpen(dst, pol, &st));
    setMsgInt(msg, KLMSG_INT_SEGMENTS, 1);
    ASSERT_TRUE(send("seg")) << std::hex << st.code;
    auto puts = journal("HVPUT");
    ASSERT_EQ(1u, puts.size());
    EXPECT_EQ(0xA064, puts[0].options);
}

TEST_F(DstTest, LongQueueNameFailsBeforeAnyOpen) {
    makeList({"Q1", "Q2", "Q3"});
    ASSERT_TRUE(setStr(members[1], KLSRV_STR_Q_NAME, std::string(49, 'Q')));
    EXPECT_FALSE(klTzDstOpen(dst, pol, &st));
    EXPECT_EQ(KL_ERR_Q_NAME_LEN_ERR, st.code);
    EXPECT_EQ(0, isOpen());
    EXPECT_EQ(nullptr, klTzDstFromHandle(dst)->objects);
    EXPECT_TRUE(journal("HVOPEN").empty());
}

TEST_F(DstTest, OneListCloseAnsweredByAStaleHandleCloses) {
    makeList({"Q1", "Q2", "Q3"});
    for (int reason : {2019, 2009}) {
        ASSERT_TRUE(klTzDstOpen(dst, pol, &st)) << reason;
        hvqmCtlInjectNext("HVCLOSE", 1, HVCC_FAILED, reason);
        EXPECT_FALSE(klTzDstClose(dst, pol, &st));
        EXPECT_EQ(KL_ERR_HALVERN_ERR, st.code);
        EXPECT_EQ(reason, st.secondary);
        EXPECT_EQ(0, isOpen()) << reason;
    }
    EXPECT_TRUE(klTzDstDelete(&dst, &st));
}

TEST_F(DstTest, PropertiesAndMemberIndexes) {
    makeList({}, 3);
    struct IntCase {
        std::vector<int> ids;
        bool valuesNull;
        int32_t code, secondary;
        std::vector<int> values;
    } ints[] = {{{1003, 1002}, false, KL_ERR_OK, 0, {3, 0}},
                {{5, 1003}, false, KL_ERR_PROPERTY_ID_ERR, 5, {-1, 3}},
                {{1003}, true, KL_ERR_SDR_CNT_PTR_ERR, 0, {}},
                {{1002}, true, KL_ERR_NULL_POINTER, 0, {}}};
    for (auto& c : ints) {
        std::vector<int> v(c.ids.size(), -1);
        klTzDstGetIntProps(dst, (int)c.ids.size(), c.ids.data(), c.valuesNull ? nullptr : v.data(),
                           &st);
        EXPECT_EQ(c.code, st.code) << c.ids[0];
        EXPECT_EQ(c.secondary, st.secondary) << c.ids[0];
        if (!c.valuesNull) {
            EXPECT_EQ(c.values, v);
        }
    }
    struct StrCase {
        int id, buffLen;
        bool lenPtr, buffer;
        int32_t code;
    } strs[] = {{1001, 64, true, true, KL_ERR_OK},
                {1001, 2, true, true, KL_ERR_NAME_BUFFER_LEN_ERR},
                {1001, -1, true, true, KL_ERR_NAME_BUFFER_LEN_ERR},
                {1002, -1, true, true, KL_ERR_LENGTH_ERR},
                {1001, 0, false, true, KL_ERR_NAME_LEN_PTR_ERR},
                {1001, 8, true, false, KL_ERR_NAME_BUFFER_PTR_ERR},
                {1002, 8, true, true, KL_ERR_PROPERTY_ID_ERR}};
    for (auto& c : strs) {
        char buf[64];
        int len = -1;
        klTzDstGetStringProp(dst, c.id, c.buffLen, c.lenPtr ? &len : nullptr,
                             c.buffer ? buf : nullptr, &st);
        EXPECT_EQ(c.code, st.code) << c.id << " " << c.buffLen;
        if (c.code == KL_ERR_OK) {
            EXPECT_EQ("LIST", std::string(buf, len));
        }
    }
    for (int i : {3, -1, 4}) {
        EXPECT_EQ(0, klTzDstGetSenderHandle(dst, i, &st));
        EXPECT_EQ(KL_ERR_DST_INVALID_INDEX, st.code);
    }
    for (int i : {2, 2, 0, 1, 2}) EXPECT_EQ(members[i], klTzDstGetSenderHandle(dst, i, &st)) << i;
    KLHDST empty = klTzDstCreate(0, 0, "", &st);
    ASSERT_NE(0, empty);
    EXPECT_EQ(0, klTzDstGetSenderHandle(empty, 0, &st));
    EXPECT_EQ(KL_ERR_DST_INVALID_INDEX, st.code);
    EXPECT_EQ(0, klTzDstCreate(0, 513, std::string(513, 'x').c_str(), &st));
    EXPECT_EQ(KL_ERR_DST_NAME_LEN_ERR, st.code);
    KLHSES s = 0;
    EXPECT_FALSE(klTzDstGetSessionHandle(empty, &s, &st));
    EXPECT_EQ(KL_ERR_SESSION_HANDLE_NULL, st.code);
    EXPECT_TRUE(klTzDstDelete(&empty, &st));
}

} // namespace
