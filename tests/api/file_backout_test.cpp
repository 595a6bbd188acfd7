// Messages and files received again after a back-out, on queues that hvqmdef defines: the
// message is delivered with the warning of the poison-message handling, and a file is written
// whole.
#include <string>

#include "file_fixture.h"

using namespace apitest;

namespace {

class FileBackout : public FileTest {};

// Each case sends a file to a queue of its own, receives it under syncpoint and backs the
// receive out until the backout count passes the queue's threshold, then receives it again.
TEST_F(FileBackout, FileReceivedAgainIsWrittenWhole) {
    struct Case {
        const char* name;
        const char* options; // hvqmdef's backout options; none: no threshold, no backout queue
        size_t size;         // 20000 bytes on a queue of at most 8192: five chunks
        int backouts;
        bool againUnderSyncpoint;
        Codes warning;
        int32_t onBackoutQueue; // after the commit
    } cases[] = {
        {"one message", "", 1000, 1, true, C(1, 64), 0},
        {"one message outside syncpoint", "", 1000, 1, false, C(1, 64), 0},
        {"several", "", 20000, 1, true, C(1, 117), 0},
        {"several outside syncpoint", "", 20000, 1, false, C(1, 117), 0},
        {"one message, threshold 1", "-t 1 -q", 1000, 2, true, C(1, 65), 1},
        {"several, threshold 1", "-t 1 -q", 20000, 2, true, C(1, 117), 0},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string q = "F.AGAIN." + std::to_string(n), bq = "F.BACKOUT." + std::to_string(n);
        n++;
        if (*k.options != '\0')
            hvqmdef(std::string(k.options) + " " + bq + " " + q);
        else
            hvqmdef(q);
        maxLength(q.c_str(), 8192);
        std::string in = dir + "/in." + q, out = work + "/out." + q;
        make(in, k.size);
        KLHSRV snd = senderOn(q), rcv = receiverOn(q);
        ASSERT_EQ(1, sendFile(snd, plain, in)) << c;
        int32_t chunks = depth(q.c_str());
        ASSERT_EQ(k.size > 8192 ? 5 : 1, chunks);
        for (int i = 0; i < k.backouts; i++) {
            unlink(out.c_str());
            ASSERT_EQ(1, receiveFile(rcv, sync, out)) << c;
            EXPECT_EQ(C(0, 0), c);
            ASSERT_EQ(1, klSesRollback(ses, sync, &c.cc, &c.rr)) << c;
            EXPECT_EQ(chunks, depth(q.c_str()));
        }
        unlink(out.c_str());
        EXPECT_EQ(1, receiveFile(rcv, k.againUnderSyncpoint ? sync : plain, out));
        EXPECT_EQ(k.warning, c);
        EXPECT_TRUE(readFile(out) == pattern(k.size)) << readFile(out).size();
        if (k.againUnderSyncpoint) {
            ASSERT_EQ(1, klSesCommit(ses, sync, &c.cc, &c.rr)) << c;
        }
        EXPECT_EQ(0, depth(q.c_str()));
        EXPECT_EQ(*k.options != '\0' ? k.onBackoutQueue : -1, depth(bq.c_str()));
    }
    EXPECT_EQ(0, depth(HVQM_DEFAULT_DLQ));
}

// hvqmdef -t 2 -q BQ Q: the fourth receive of a message backed out three times warns with the
// data; a back-out puts it back on Q and takes the copy away, a commit moves it to BQ.
TEST_F(FileBackout, ThresholdAndBackoutQueueFromHvqmdef) {
    hvqmdef("-t 2 -q BQ Q");
    KLHSRV snd = senderOn("Q"), rcv = receiverOn("Q");
    ASSERT_EQ(1, send(snd, "poisoned")) << c;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ("poisoned", receive(rcv, sync));
        EXPECT_EQ(C(0, 0), c);
        ASSERT_EQ(1, klSesRollback(ses, sync, &c.cc, &c.rr)) << c;
    }
    EXPECT_EQ("poisoned", receive(rcv, sync));
    EXPECT_EQ(C(1, 65), c);
    ASSERT_EQ(1, klSesRollback(ses, sync, &c.cc, &c.rr)) << c;
    EXPECT_EQ(1, depth("Q"));
    EXPECT_EQ(0, depth("BQ"));
    EXPECT_EQ("poisoned", receive(rcv, sync));
    EXPECT_EQ(C(1, 65), c);
    ASSERT_EQ(1, klSesCommit(ses, sync, &c.cc, &c.rr)) << c;
    EXPECT_EQ(0, depth("Q"));
    EXPECT_EQ(1, depth("BQ"));
    EXPECT_EQ("poisoned", receive(receiverOn("BQ"), plain));
    EXPECT_EQ(C(0, 0), c);
}

// A queue defined (not by hvqmdef, which refuses it) as its own backout queue: a message
// received again after a back-out is delivered with 64, no copy put, and gone at the commit.
TEST_F(FileBackout, QueueThatIsItsOwnBackoutQueueGetsNoCopy) {
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    a.backoutThreshold = 0;
    snprintf(a.backoutRequeueQName, sizeof a.backoutRequeueQName, "%s", "LOOP");
    ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, "LOOP", &a, 0));
    KLHSRV snd = senderOn("LOOP"), rcv = receiverOn("LOOP");
    ASSERT_EQ(1, send(snd, "poisoned")) << c;
    EXPECT_EQ("poisoned", receive(rcv, sync));
    ASSERT_EQ(1, klSesRollback(ses, sync, &c.cc, &c.rr)) << c;
    EXPECT_EQ("poisoned", receive(rcv, sync));
    EXPECT_EQ(C(1, 64), c);
    ASSERT_EQ(1, klSesCommit(ses, sync, &c.cc, &c.rr)) << c;
    EXPECT_EQ(0, depth("LOOP"));
}

} // namespace
