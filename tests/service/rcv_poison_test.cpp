// Messages backed out too often: the requeue to the backout queue within the unit of work.
#include "rcv_fixture.h"

namespace {

class RcvPoisonTest : public RcvTest {
  protected:
    KLHPOL sync = 0;
    void SetUp() override {
        RcvTest::SetUp();
        sync = newPolicy("SYNC");
        setPol(sync, KLPOL_INT_SYNCPOINT, 1);
    }
    // Puts one message with a foreign identity and backs its get out until its backout count
    // is `count` (Q1's threshold is 2).
    void poisoned(const std::string& body, int count, HVMD* putMd) {
        *putMd = HVMD_DEFAULT;
        setName(putMd->UserIdentifier, 12, "mallory");
        putMsg("Q1", body, putMd, HVPMO_NO_SYNCPOINT | HVPMO_SET_ALL_CONTEXT);
        setPol(sync, KLPOL_INT_HANDLE_POISON_MSG, 0);
        for (int i = 0; i < count; i++) {
            ASSERT_TRUE(receive(sync)) << std::hex << st.code;
            ASSERT_TRUE(klTzConRollback(con, sync, &st)) << std::hex << st.code;
        }
        setPol(sync, KLPOL_INT_HANDLE_POISON_MSG, 1);
        hvqmCtlJournalClear();
    }
    static int32_t visible(const std::string& q) {
        int32_t total = -1, available = -1;
        EXPECT_EQ(0, hvqmCtlQueueDepth(nullptr, q.c_str(), &total, &available));
        return available;
    }
};

TEST_F(RcvPoisonTest, RequeuedWithinTheUnitOfWork) {
    HVMD put;
    poisoned("poison body", 3, &put);
    ASSERT_TRUE(receive(sync));
    EXPECT_EQ(KL_ERR_BACKOUT_LIM_ERR, st.code) << std::hex << st.code;
    EXPECT_EQ("poison body", data(msg));
    EXPECT_EQ(3, msgInt(msg, KLMSG_INT_BACKOUT_COUNT));
    auto put1 = journal("HVPUT1");
    ASSERT_EQ(1u, put1.size());
    EXPECT_EQ(HVPMO_SYNCPOINT, put1[0].options);
    EXPECT_STREQ("DEAD.Q", put1[0].object);
    EXPECT_EQ(0, visible("DEAD.Q"));
    ASSERT_TRUE(klTzConCommit(con, sync, &st));
    EXPECT_EQ(1, visible("DEAD.Q"));
    EXPECT_EQ(0, depth("Q1"));

    // the copy: same bytes and ids, the queue manager's own identity
    KLHSRV dead = freshReceiver("DEAD.Q");
    KLHMSG copy = newMessage("COPY");
    ASSERT_TRUE(klTzSrvReceive(dead, pol, 0, 0, nullptr, nullptr, copy, 0, &st));
    EXPECT_EQ("poison body", data(copy));
    EXPECT_EQ(std::string((char*)put.MsgId, 24), msgStr(copy, KLMSG_STR_MSG_ID));
    EXPECT_EQ(std::string((char*)put.CorrelId, 24), msgStr(copy, KLMSG_STR_CORREL_ID));
    EXPECT_NE("mallory", nameOf(msgStr(copy, KLMSG_STR_USER_ID).c_str(), 12));
    EXPECT_EQ("mallory", nameOf(msgStr(msg, KLMSG_STR_USER_ID).c_str(), 12));
}

TEST_F(RcvPoisonTest, RollbackTakesTheCopyAwayAndPutsTheOriginalBack) {
    HVMD put;
    poisoned("again", 3, &put);
    ASSERT_TRUE(receive(sync));
    EXPECT_EQ(KL_ERR_BACKOUT_LIM_ERR, st.code);
    ASSERT_TRUE(klTzConRollback(con, sync, &st));
    EXPECT_EQ(0, depth("DEAD.Q"));
    EXPECT_EQ(1, visible("Q1"));
}

TEST_F(RcvPoisonTest, SilentWithoutPoisonHandling) {
    HVMD put;
    poisoned("quiet", 3, &put);
    setPol(sync, KLPOL_INT_HANDLE_POISON_MSG, 0);
    ASSERT_TRUE(receive(sync));
    EXPECT_EQ(KL_ERR_OK, st.code);
    EXPECT_TRUE(journal("HVPUT1").empty());
}

TEST_F(RcvPoisonTest, AtTheThresholdNothingHappens) {
    HVMD put;
    poisoned("two", 2, &put);
    ASSERT_TRUE(receive(sync));
    EXPECT_EQ(KL_ERR_OK, st.code);
    EXPECT_TRUE(journal("HVPUT1").empty());
}

TEST_F(RcvPoisonTest, RefusedRequeueReachesTheCallerWithoutTheReason) {
    HVMD put;
    poisoned("refused", 3, &put);
    hvqmCtlInjectNext("HVPUT1", 1, HVCC_FAILED, HVRC_Q_FULL);
    ASSERT_TRUE(receive(sync));
    EXPECT_EQ(KL_ERR_BACKOUT_REQUEUE_ERR, st.code);
    EXPECT_EQ(0, st.secondary);
    EXPECT_EQ("refused", data(msg));
    KLERRCODE last{};
    klTzSrvGetLastError(rcv, &last);
    EXPECT_EQ(KL_ERR_BACKOUT_REQUEUE_ERR, last.code);
    EXPECT_EQ(0, last.secondary);
}

// Only a message the get took off the queue is requeued: a length query or a message too long
// for the caller's area is still on the queue, and a copy would duplicate it.
TEST_F(RcvPoisonTest, MessageLeftOnTheQueueIsNotRequeued) {
    HVMD put;
    poisoned(std::string(300, 'p'), 3, &put);
    char area[100];
    int n = -1;
    ASSERT_TRUE(klTzSrvReceive(rcv, sync, 0, 0, &n, area, msg, 0, &st)) << std::hex << st.code;
    EXPECT_EQ(KL_ERR_OK, st.code);
    EXPECT_EQ(300, n);
    EXPECT_FALSE(klTzSrvReceive(rcv, sync, 0, sizeof area, &n, area, msg, 0, &st));
    EXPECT_EQ(KL_ERR_INV_RCV_BUF_LEN, st.code);
    EXPECT_TRUE(journal("HVPUT1").empty());
    ASSERT_TRUE(klTzConCommit(con, sync, &st));
    EXPECT_EQ(0, depth("DEAD.Q"));
    EXPECT_EQ(1, visible("Q1"));
}

} // namespace
