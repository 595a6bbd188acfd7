// File sends that cannot read the file to its end, the first send through a sender not yet
// open, and receives that must take nothing, or say what they took.
#include <cerrno>
#include <string>

#include "file_fixture.h"
#include "klfile.h"

using namespace apitest;

namespace {

class FileEdge : public FileTest {
  protected:
    KLHSRV snd = 0, rcv = 0;
    void SetUp() override {
        FileTest::SetUp();
        hvqmdef("F.Q");
        maxLength("F.Q", 8192); // chunks of 4096 bytes: a file of 20000 bytes is five
        snd = senderOn("F.Q");
        rcv = receiverOn("F.Q");
    }
    void TearDown() override {
        klFileReadFailAt(0, 0);
        FileTest::TearDown();
    }
};

// A read that fails fails the send with the error number: nothing is sent when it is the
// file's first read; otherwise the chunks sent before it stay outside a unit of work, and a
// back-out takes them away under syncpoint.
TEST_F(FileEdge, FileThatCannotBeReadFailsTheSend) {
    struct Case {
        const char* name;
        bool directory;
        int failingRead; // 0: none injected
        bool underSyncpoint;
        Codes codes;
        int secondary;
        int32_t left; // chunks on the queue after the send (and the back-out)
    } cases[] = {
        {"second read", false, 2, false, C(2, 144), EIO, 1},
        {"second read under syncpoint", false, 2, true, C(2, 144), EIO, 0},
        {"first read", false, 1, false, C(2, 134), EIO, 0},
        {"a directory", true, 0, false, C(2, 134), EISDIR, 0},
    };
    std::string file = dir + "/in.bin";
    make(file, 20000);
    KLHMSG chunk = message("CHUNK");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        klFileReadFailAt(k.failingRead, EIO);
        EXPECT_EQ(0, sendFile(snd, k.underSyncpoint ? sync : plain, k.directory ? work : file));
        klFileReadFailAt(0, 0);
        EXPECT_EQ(k.codes, c);
        LastError e = lastError(snd);
        EXPECT_EQ(k.secondary, e.secondary);
        if (k.underSyncpoint) {
            ASSERT_EQ(1, klSesRollback(ses, sync, &c.cc, &c.rr)) << c;
        }
        EXPECT_EQ(k.left, depth("F.Q"));
        // what a send left is the first message of a group: a receive that waits for whole
        // groups does not see it, one that does not takes it
        if (k.left > 0) {
            EXPECT_EQ("", receive(rcv, plain));
            EXPECT_EQ(C(2, 35), c);
        }
        setPol(plain, KLPOL_INT_WAIT_WHOLE_GROUP, 0);
        for (int32_t i = 0; i < k.left; i++) {
            EXPECT_EQ(1, klRcvReceive(rcv, plain, 0, 0, nullptr, nullptr, chunk, 0, &c.cc, &c.rr));
            EXPECT_EQ(C(0, 0), c);
            EXPECT_TRUE(msgData(chunk) == pattern(4096)) << msgData(chunk).size();
        }
        setPol(plain, KLPOL_INT_WAIT_WHOLE_GROUP, 1);
        EXPECT_EQ(0, depth("F.Q"));
    }
}

// The first send through a sender that is not open cuts its chunks from the queue's maximum,
// as every later one does; a policy that does not leave senders open closes it again.
TEST_F(FileEdge, FirstSendThroughASenderNotYetOpen) {
    std::string file = dir + "/in.bin";
    make(file, 20000);
    for (int leaveOpen : {1, 0}) {
        SCOPED_TRACE(leaveOpen);
        KLHSRV fresh = senderOn("F.Q");
        setPol(plain, KLPOL_INT_SND_LEAVE_OPEN, leaveOpen);
        ASSERT_EQ(1, sendFile(fresh, plain, file)) << c;
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ(5, depth("F.Q"));
        KLLONG hobj = 0;
        Codes k;
        ASSERT_EQ(1, klxSrvGetIntProp(fresh, KLSRV_INT_HVHOBJ, &hobj, &k.cc, &k.rr)) << k;
        EXPECT_EQ(leaveOpen == 1, hobj != -1);
        std::string out = work + "/out" + std::to_string(leaveOpen);
        ASSERT_EQ(1, receiveFile(rcv, plain, out)) << c;
        EXPECT_TRUE(readFile(out) == pattern(20000));
    }
}

// A receive without a name under disposition New onto a file that exists takes nothing, as
// one under that name does: every message stays, for any receiver, and a receive that may
// replace the file takes the file whole.
TEST_F(FileEdge, UnnamedReceiveOntoAnExistingFileTakesNothing) {
    KLHPOL replace = policyOf("FILE.REPLACE", 0);
    setPol(replace, KLPOL_INT_FILE_DISP, 1);
    for (size_t size : {(size_t)1000, (size_t)20000}) {
        SCOPED_TRACE(size);
        std::string file = dir + "/name.bin";
        make(file, size);
        ASSERT_EQ(1, sendFile(snd, plain, file)) << c;
        int32_t sent = depth("F.Q");
        std::ofstream(work + "/name.bin") << "kept";
        EXPECT_EQ(1, receiveFile(rcv, plain, ""));
        EXPECT_EQ(C(1, 129), c);
        EXPECT_EQ("kept", readFile(work + "/name.bin"));
        EXPECT_EQ(sent, depth("F.Q"));
        // not locked against another receiver of the queue
        KLHSRV other = receiverOn("F.Q");
        ASSERT_EQ(1, receiveFile(other, replace, "")) << c;
        EXPECT_EQ(C(0, 0), c);
        EXPECT_TRUE(readFile(work + "/name.bin") == pattern(size));
        EXPECT_EQ(0, depth("F.Q"));
    }
}

// A message whose format a file receive cannot take fails it, and is taken: its data are in
// the receive message.
TEST_F(FileEdge, MessageOfAnotherFormatIsTakenAndKept) {
    KLHMSG m = message("OTHER"), got = message("GOT");
    Codes k;
    ASSERT_EQ(1, klMsgSetFormat(m, 8, "HVXYZ   ", &k.cc, &k.rr)) << k;
    ASSERT_EQ(1, send(snd, "not a file", m)) << c;
    EXPECT_EQ(0, receiveFile(rcv, plain, work + "/never.bin", got));
    EXPECT_EQ(C(2, 140), c);
    EXPECT_EQ("not a file", msgData(got));
    EXPECT_EQ(0, depth("F.Q"));
    EXPECT_EQ("", readFile(work + "/never.bin"));
}

} // namespace
