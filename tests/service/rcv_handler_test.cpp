// Policy handlers at the receive points: what they see, what they change, suppress and
// failure; outside lengths that a post-get handler reports.
#include "rcv_fixture.h"

namespace {

using srvtest::handlers;

// Adds a count over the handler calls recorded by the service fixture. The tests register handlers
// on a policy, run a receive and then compare those records with the queue manager's journal,
// which shows both what a handler saw and whether the call behind it took place.
class RcvHandlerTest : public RcvTest {
  protected:
    // Compares the full point value as recorded, so pass the named constant rather than a bare
    // index such as 30.
    int seen(int point) {
        int n = 0;
        for (auto& s : handlers().seen) n += s.point == point;
        return n;
    }
};

// One receive is followed through all its points: the receive point first, then a pre-get and
// post-get pair for the HVGET inside it.
TEST_F(RcvHandlerTest, ReceivePointsSeeTheCallAndItsRecords) {
    setStr(rcv, KLSRV_STR_CUST_PARMS, "custom=1");
    putMsg("Q1", "hello");
    // Zeroed so that an empty StrucId means "not captured yet"; later gets of the same receive
    // then leave the copy alone.
    HVGMO firstGmo{};
    handle({KLIP_RECEIVER_RECEIVE, 30, 31},
           [&](int point, klIpContext*, klIpParms* p, int*, int*, int*) {
               if (point == KLIP_PRE_HVGET && firstGmo.StrucId[0] == 0) {
                   // The copy has to precede the change, since the handler writes into the very
                   // structure the get will use.
                   firstGmo = *(HVGMO*)p->get.pGetOptions;
                   ((HVGMO*)p->get.pGetOptions)->WaitInterval = 50; // never wait without end
               }
           });
    setPol(KLPOL_INT_WAIT_INTERVAL, -1);
    char area[32];
    int n = 0;
    // Policy handle 0 is passed on purpose, so the context can show which policy it was resolved
    // to.
    ASSERT_TRUE(klTzSrvReceive(rcv, 0, 0, sizeof area, &n, area, msg, 0, &st))
        << std::hex << st.code;
    EXPECT_EQ(0x7E005, firstGmo.Options);
    EXPECT_EQ(-1, firstGmo.WaitInterval);
    // A lower bound, because a repeated get adds another pair of points. For the same reason the
    // post-get record is taken from the back and not by index.
    ASSERT_GE(handlers().seen.size(), 3u);
    const auto& rcs = handlers().seen[0];
    EXPECT_EQ(KLIP_RECEIVER_RECEIVE, rcs.point);
    EXPECT_EQ("RCS     ", rcs.ctxId);
    EXPECT_EQ("custom=1", rcs.custParms);
    EXPECT_EQ(rcv, rcs.ctx.rcv.hSrv);
    EXPECT_EQ(pol, rcs.ctx.rcv.hPol); // the synonym resolved
    EXPECT_EQ(KLSRV_RCV_RECEIVE, rcs.ctx.rcv.rcvMode);
    EXPECT_EQ(32, rcs.ctx.rcv.bufferLen);
    // The address is compared, not the value: the handler sees the caller's own length variable.
    EXPECT_EQ(&n, rcs.ctx.rcv.pDataLen);
    EXPECT_EQ(msg, rcs.ctx.rcv.hRcvMsg);
    const auto& pre = handlers().seen[1];
    EXPECT_EQ(KLIP_PRE_HVGET, pre.point);
    EXPECT_EQ("PHGT    ", pre.parmsId);
    // A get point also names the operation it belongs to, here the receive.
    EXPECT_EQ(KLIP_RECEIVER_RECEIVE, pre.objPoint);
    EXPECT_EQ(KLIP_POST_HVGET, handlers().seen.back().point);
    EXPECT_EQ("hello", std::string(area, n));
}

// Suppressing with completion code 1 gives a warning, so the call returns true although nothing
// was received. No HVOPEN appears either, because the point comes before the implicit open.
TEST_F(RcvHandlerTest, SuppressAtTheReceivePointGetsNothing) {
    putMsg("Q1", "stays");
    handle({KLIP_RECEIVER_RECEIVE},
           [](int, klIpContext*, klIpParms*, int* suppress, int* cc, int*) {
               *suppress = 1;
               *cc = 1;
           });
    EXPECT_TRUE(receive());
    EXPECT_EQ(KL_ERR_POLICY_HANDLER_WARNING, st.code);
    EXPECT_TRUE(journal("HVOPEN").empty());
    EXPECT_TRUE(journal("HVGET").empty());
    EXPECT_EQ(1, depth("Q1"));
}

TEST_F(RcvHandlerTest, FailingHandlersEndTheReceive) {
    struct {
        int point;
        // A failure at the receive point or before the get prevents the HVGET; after the get it
        // has already happened, so one is journaled.
        size_t gets;
    } cases[] = {{KLIP_RECEIVER_RECEIVE, 0}, {30, 0}, {31, 1}};
    for (auto& c : cases) {
        handlers() = srvtest::Handlers{};
        // A policy of its own for each case, so the handler of one case does not run in the next.
        KLHPOL p = newPolicy(("FAIL" + std::to_string(c.point)).c_str());
        // handle() takes no policy argument; the swap makes it register on the new one, and the
        // swap after it restores the fixture's policy.
        std::swap(p, pol);
        lib = 0;
        handle({c.point}, [&](int point, klIpContext*, klIpParms*, int*, int* cc, int* rc) {
            // The handler receives a full point value, while the table holds the plain numbers;
            // KLIP_INDEX brings the two together.
            if (KLIP_INDEX(point) == c.point) {
                *cc = 2;
                *rc = 77;
            }
        });
        std::swap(p, pol);
        putMsg("Q1", "m");
        hvqmCtlJournalClear();
        EXPECT_FALSE(receive(p));
        EXPECT_EQ(KL_ERR_POLICY_HANDLER_ERR, st.code);
        // The reason the handler set is passed on as the secondary code.
        EXPECT_EQ(77, st.secondary);
        EXPECT_EQ(c.gets, journal("HVGET").size()) << c.point;
    }
}

// Receive-point refusals come before the point; the others after it.
TEST_F(RcvHandlerTest, NegativeLengthRaisesNoPoint) {
    handle({KLIP_RECEIVER_RECEIVE});
    char area[4];
    int n;
    EXPECT_FALSE(klTzSrvReceive(rcv, pol, 0, -1, &n, area, msg, 0, &st));
    EXPECT_EQ(KL_ERR_NEGATIVE_RCV_BUFF_LEN, st.code);
    EXPECT_EQ(0, seen(KLIP_RECEIVER_RECEIVE));
    // A well-formed length with bad browse options gets as far as the receive point, so the count
    // rises from 0 to 1 before the refusal.
    EXPECT_FALSE(klTzSrvBrowse(rcv, pol, KLBRW_LOCK, 0, 4, &n, area, msg, 0, &st));
    EXPECT_EQ(KL_ERR_BROWSE_OPTIONS_INVALID, st.code);
    EXPECT_EQ(1, seen(KLIP_RECEIVER_RECEIVE));
}

// A suppressed get with the outcome a handler wrote: the engine goes on with it.
TEST_F(RcvHandlerTest, SuppressedGetTakesTheHandlersOutcome) {
    putMsg("Q1", "untouched");
    // The outcome is written through the get's own parameters, while the handler's cc and rc stay
    // untouched. Setting those would report a failing handler instead of a failed get.
    handle({30}, [](int, klIpContext*, klIpParms* p, int* suppress, int* cc, int* rc) {
        *suppress = 1;
        *p->get.pCompletionCode = 2;
        *p->get.pReason = 2033;
        (void)cc;
        (void)rc;
    });
    EXPECT_FALSE(receive());
    EXPECT_EQ(KL_ERR_NO_MSG_AVAILABLE, st.code);
    EXPECT_TRUE(journal("HVGET").empty());
    EXPECT_EQ(1, depth("Q1"));
}

// Lengths a post-get handler reports are outside input: nothing is read or copied past the
// buffer, and a wrong "too long" report cannot make the buffer loop spin.
TEST_F(RcvHandlerTest, ReportedLengthsNeverReachPastTheBuffer) {
    struct {
        int32_t len, reason;
        // The first two lengths lie about a successful get. The third claims 16 bytes were too
        // long for a 16-byte area, so growing to the reported size could never satisfy it.
        int32_t code;
    } cases[] = {{100000, 0, KL_ERR_OK}, {-5, 0, KL_ERR_OK}, {16, 2080, KL_ERR_INV_RCV_BUF_LEN}};
    // Captured by reference, so one registered handler serves all cases; a reason of 0 leaves the
    // real outcome in place.
    int32_t len = 0, reason = 0;
    handle({31}, [&](int, klIpContext*, klIpParms* p, int*, int*, int*) {
        *p->get.pDataLength = len;
        if (reason) {
            *p->get.pCompletionCode = 1;
            *p->get.pReason = reason;
        }
    });
    for (auto& c : cases) {
        len = c.len;
        reason = c.reason;
        // Two messages, one for the receive into the caller's area and one for the receive into
        // the message's own buffer.
        putMsg("Q1", "0123456789");
        putMsg("Q1", "0123456789");
        char area[16];
        int n = 0;
        klTzSrvReceive(rcv, pol, 0, sizeof area, &n, area, msg, 0, &st);
        EXPECT_EQ(c.code, st.code) << std::hex << st.code;
        // The reported length is passed on unchanged, even 100000 or -5; the limit applies to the
        // bytes handled.
        EXPECT_EQ(c.len, n);
        klTzSrvReceive(rcv, pol, 0, 0, nullptr, nullptr, msg, 0, &st); // the message's buffer
        EXPECT_EQ(c.code, st.code) << std::hex << st.code;
        // The data cannot exceed 10240 bytes, whatever length was claimed.
        EXPECT_LE(data(msg).size(), 10240u);
    }
}

// A post-get handler that marks the message as part of a group: the backout limit is reported,
// nothing is requeued.
TEST_F(RcvHandlerTest, PoisonMessageInAGroupIsNotRequeued) {
    KLHPOL sync = newPolicy("SYNC");
    setPol(sync, KLPOL_INT_SYNCPOINT, 1);
    putMsg("Q1", "grouped");
    // Q1 has a backout threshold of 2, and three receives rolled back take the message beyond it.
    // The handler is registered afterwards, so these rounds run without the group mark.
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(receive(sync));
        ASSERT_TRUE(klTzConRollback(con, sync, &st));
    }
    std::swap(sync, pol);
    handle({31}, [](int, klIpContext*, klIpParms* p, int*, int*, int*) {
        HVMD* md = (HVMD*)p->get.pDescriptor;
        // Changed in place after the get, so the engine judges the message by the altered
        // descriptor.
        md->MsgFlags = HVMF_MSG_IN_GROUP;
        md->MsgSeqNumber = 2;
    });
    std::swap(sync, pol);
    hvqmCtlJournalClear();
    ASSERT_TRUE(receive(sync));
    // The limit is reported although the receive returned true and the message was delivered.
    EXPECT_EQ(KL_ERR_GRP_BACKOUT_LIM_ERR, st.code);
    EXPECT_EQ(1, msgInt(msg, KLMSG_INT_IN_GROUP));
    EXPECT_TRUE(journal("HVPUT1").empty());
}

// Points 15, 38 and 39 of the requeue; a point-15 suppress stays silent.
TEST_F(RcvHandlerTest, RequeuePoints) {
    struct {
        int suppress;
        int32_t code;
        size_t puts;
    } cases[] = {{0, KL_ERR_BACKOUT_LIM_ERR, 1}, {1, KL_ERR_OK, 0}};
    KLHPOL sync = newPolicy("SYNC");
    setPol(sync, KLPOL_INT_SYNCPOINT, 1);
    // Captured by reference and switched per case, as the handler is registered once for both.
    int suppress = 0;
    std::swap(sync, pol);
    handle({KLIP_HANDLE_POISON_MSG, 38, 39},
           [&](int point, klIpContext*, klIpParms*, int* sup, int*, int*) {
               if (point == KLIP_HANDLE_POISON_MSG) *sup = suppress;
           });
    std::swap(sync, pol);
    for (auto& c : cases) {
        putMsg("Q1", "poison");
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(receive(sync));
            ASSERT_TRUE(klTzConRollback(con, sync, &st));
        }
        // The rounds above may raise points of their own, so the record is emptied just before the
        // receive under test.
        handlers().seen.clear();
        suppress = c.suppress;
        hvqmCtlJournalClear();
        ASSERT_TRUE(receive(sync));
        EXPECT_EQ(c.code, st.code) << std::hex << st.code;
        EXPECT_EQ(c.puts, journal("HVPUT1").size());
        // Ends the unit of work, so the message is gone from Q1 before the next case puts its own.
        ASSERT_TRUE(klTzConCommit(con, sync, &st));
        if (c.suppress) {
            // The suppressed point itself is the one record: with no requeue put there are no put
            // points.
            EXPECT_EQ(1u, handlers().seen.size());
            continue;
        }
        ASSERT_EQ(3u, handlers().seen.size());
        EXPECT_EQ("HPM     ", handlers().seen[0].ctxId);
        EXPECT_EQ(rcv, handlers().seen[0].ctx.poison.hSrv);
        // The length of "poison".
        EXPECT_EQ(6, handlers().seen[0].ctx.poison.dataLen);
        EXPECT_EQ(KLIP_PRE_HVPUT1, handlers().seen[1].point);
        EXPECT_EQ("PHP1    ", handlers().seen[1].parmsId);
        // The put points name the poison handling as their origin, not the receive that led to it.
        EXPECT_EQ(KLIP_HANDLE_POISON_MSG, handlers().seen[1].objPoint);
        EXPECT_EQ(KLIP_POST_HVPUT1, handlers().seen[2].point);
    }
}

} // namespace
