// Files through a sender and a list of three, received by receivers, on the stand-in.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "file_fixture.h"

using namespace apitest;

namespace {

class ApiFile : public FileTest {
  protected:
    KLHSRV snd = 0, rcv = 0;
    void SetUp() override {
        FileTest::SetUp();
        snd = sender("SP.Q1");
        rcv = receiver("SP.Q1");
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    int sendFile(KLHSRV s, const std::string& name, KLLONG dirLen = 0, char* dirName = nullptr) {
        klMsgReset(fm, 0, nullptr, nullptr);
        return klSndSendFile(s, wait, 0, dirLen, dirName, -1, (char*)name.c_str(), fm, &c.cc,
                             &c.rr);
    }
    int receiveFile(KLHSRV r, const std::string& name) {
        return klRcvReceiveFile(r, wait, 0, 0, 0, nullptr, name.empty() ? 0 : -1,
                                name.empty() ? nullptr : (char*)name.c_str(), 0, &c.cc, &c.rr);
    }
};

TEST_F(ApiFile, EverySizeArrivesIdentical) {
    for (size_t size : {0, 1, 0x3FF000, 0x3FF001}) {
        SCOPED_TRACE(size);
        std::string in = dir + "/in" + std::to_string(size), out = in + ".out";
        make(in, size);
        ASSERT_EQ(1, sendFile(snd, in)) << c;
        EXPECT_EQ(C(0, 0), c);
        ASSERT_EQ(1, receiveFile(rcv, out)) << c;
        EXPECT_TRUE(readFile(in) == readFile(out));
        EXPECT_EQ(size, readFile(out).size());
    }
    EXPECT_EQ(0, depth("Q.API.1"));
}

TEST_F(ApiFile, TheDirectoryArgumentsAreNotUsed) {
    make(dir + "/a.bin", 10);
    ASSERT_EQ(1, sendFile(snd, dir + "/a.bin", 50, nullptr)) << c;
    ASSERT_EQ(1, sendFile(snd, "../a.bin", 7, (char*)"/nowhere")) << c;
    EXPECT_EQ(1,
              klRcvReceiveFile(rcv, wait, 0, 0, 50, nullptr, -1, (char*)"b.bin", 0, &c.cc, &c.rr))
        << c;
    EXPECT_EQ(1, klRcvReceiveFile(rcv, wait, 0, 0, 8, (char*)"/nowhere", -1, (char*)"c.bin", 0,
                                  &c.cc, &c.rr))
        << c;
    EXPECT_EQ(readFile(dir + "/a.bin"), readFile(work + "/b.bin"));
    EXPECT_EQ(readFile(dir + "/a.bin"), readFile(work + "/c.bin"));
}

// A named local file that cannot be written fails the receive before the get: the message
// stays for a receive under a name that can be written, which takes it whole.
TEST_F(ApiFile, ReceiveIntoAMissingDirectoryFailsAndLeavesTheMessage) {
    make(dir + "/a.bin", 10);
    ASSERT_EQ(1, sendFile(snd, dir + "/a.bin")) << c;
    EXPECT_EQ(0, receiveFile(rcv, dir + "/missing/a.bin"));
    EXPECT_EQ(C(2, 134), c);
    EXPECT_FALSE(exists(dir + "/missing"));
    LastError e;
    klRcvGetLastError(rcv, 0, nullptr, nullptr, &e.secondary, &e.cc, &e.rr);
    EXPECT_EQ(134, e.rr);
    EXPECT_EQ(1, depth("Q.API.1"));
    ASSERT_EQ(1, receiveFile(rcv, dir + "/b.bin")) << c;
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(readFile(dir + "/a.bin"), readFile(dir + "/b.bin"));
    EXPECT_EQ(0, depth("Q.API.1"));
}

// The name a message carries is confined to a base name in the current directory.
TEST_F(ApiFile, ReceivedNamesStayInTheCurrentDirectory) {
    mkdir((dir + "/abs").c_str(), 0777);
    struct Row {
        std::string source, sentAs, landsAs;
    } rows[] = {
        {dir + "/x", "../x", work + "/x"},
        {dir + "/abs/y", dir + "/abs/y", work + "/y"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.sentAs);
        make(r.source, 100);
        std::string content = readFile(r.source);
        ASSERT_EQ(1, sendFile(snd, r.sentAs)) << c;
        ASSERT_EQ(0, unlink(r.source.c_str()));
        ASSERT_EQ(1, receiveFile(rcv, "")) << c;
        EXPECT_FALSE(exists(r.source));
        EXPECT_EQ(content, readFile(r.landsAs));
    }
}

// Handle 0 (no lock) and -1 (under the global lock) touch no file.
TEST_F(ApiFile, RefusedHandlesTouchNoFile) {
    std::string out = dir + "/never.bin";
    make(dir + "/a.bin", 10);
    for (int32_t h : {0, -1}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(0, receiveFile(h, out));
        EXPECT_EQ(C(2, 12), c);
        EXPECT_EQ(0, sendFile(h, dir + "/a.bin"));
        EXPECT_EQ(C(2, 12), c);
        EXPECT_EQ(0, klDstSendFile(h, wait, 0, 0, nullptr, -1, (char*)"a.bin", 0, &c.cc, &c.rr));
        EXPECT_EQ(C(2, 12), c);
    }
    for (int32_t h : {-5, -10}) {
        EXPECT_EQ(0, receiveFile(h, out));
        EXPECT_EQ(C(2, 422), c);
    }
    // A list synonym with policy 0 cannot be resolved without a session.
    EXPECT_EQ(0, klDstSendFile(-2, 0, 0, 0, nullptr, -1, (char*)"a.bin", 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 14), c);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(0, depth("Q.API.1"));
}

// The list is used as one queue-manager list, or member by member when the connection has no
// list support (decided when the session opens). The policy does not segment: a file's chunks
// are cut to the smallest maximum message length of the members (less 4096, at least 1024;
// members not open, as in one put, are opened to learn it and closed again), so that each
// member receives the file whole.
TEST_F(ApiFile, ThroughAListOfThree) {
    struct Case {
        const char* what;
        size_t size;
        int32_t max1, max2; // of Q.API.1 and Q.API.2; 0: the default
        int puts;           // chunks of the file
    } cases[] = {
        {"the queues' default maxima", 0x3FF001, 0, 0, 2},
        {"members of different maxima", 25000, 10000, 8192, 7}, // chunks of 4096 bytes
    };
    for (const Case& t : cases) {
        if (t.max1 != 0) maxLength("Q.API.1", t.max1), maxLength("Q.API.2", t.max2);
        for (int dists : {1, 0}) {
            SCOPED_TRACE(std::string(t.what) + (dists ? ", one put" : ", member by member"));
            KLHSES s = 0;
            KLHDST dl = listSession(dists, &s);
            Codes k;
            KLHMSG m = klSesCreateMessage(s, (char*)"FM", &k.cc, &k.rr);
            std::string in = dir + "/list" + std::to_string(dists);
            make(in, t.size);
            int32_t mark = journalEnd();
            ASSERT_EQ(
                1, klDstSendFile(dl, 0, 7, 3, (char*)"/no", -1, (char*)in.c_str(), m, &c.cc, &c.rr))
                << c;
            EXPECT_EQ(C(0, 0), c);
            EXPECT_EQ(dists ? t.puts : 3 * t.puts, journalled("HVPUT", mark));
            for (const char* sp : {"SP.Q1", "SP.Q2", "SP.Q3"}) {
                KLHSRV r = klSesCreateReceiver(s, (char*)sp, &k.cc, &k.rr);
                std::string out = work + "/" + sp;
                unlink(out.c_str());
                ASSERT_EQ(1, receiveFile(r, out)) << sp << " " << c;
                EXPECT_TRUE(readFile(in) == readFile(out)) << sp;
            }
            klMsgReset(m, 0, nullptr, nullptr);
            EXPECT_EQ(0, klDstSendFile(dl, 0, 0, 0, nullptr, -1, nullptr, m, &c.cc, &c.rr));
            EXPECT_EQ(C(2, 137), c);
            EXPECT_EQ(0, klDstSendFile(dl, 0, 0, 0, nullptr, 0, (char*)"x", m, &c.cc, &c.rr));
            EXPECT_EQ(C(2, 136), c);
            klSesDelete(&s, nullptr, nullptr);
        }
    }
}

// Removes what is left on the queue with receives that wait for no whole group.
void drainQueue(KLHSRV rcv, KLHPOL p, KLHMSG into) {
    KLLONG cc = -1, rr = -1;
    klxPolSetIntProp(p, KLPOL_INT_WAIT_WHOLE_GROUP, 0, &cc, &rr);
    klPolSetWaitTime(p, 0, &cc, &rr);
    while (klRcvReceive(rcv, p, 0, 0, nullptr, nullptr, into, 0, &cc, &rr)) {}
}

// What the handler at a send or receive point does, at one of its calls or at each.
struct PointPlan {
    Pht* pht;
    int index;
    int nth; // 0: every call
    PhtPoint at;
    int calls;
};
void planned(void* arg) {
    PointPlan* p = (PointPlan*)arg;
    PhtPoint b = {};
    b.result = 1;
    if (p->nth == 0 || ++p->calls == p->nth) b = p->at;
    p->pht->fn<decltype(&phtCtlPoint)>("phtCtlPoint")("PH.FILE", p->index, &b);
}

// The handler points of a send and of a receive run for each chunk of a file. A handler that
// warns lets the transfer go on; one that skips a chunk's send or receive ends the transfer:
// skipping the first skips the file (nothing sent, or nothing taken), skipping a later one
// fails it (144), so that a file never arrives with a hole while both sides answer success.
TEST_F(ApiFile, HandlerPointsMeetEveryChunk) {
    enum { kSend = KLIP_SENDER_SEND, kRecv = KLIP_RECEIVER_RECEIVE };
    struct Case {
        const char* what;
        int index, nth;
        bool skip;
        Codes sent, received;
        int32_t depthAfter; // chunks on the queue after the receive
        bool whole;         // the file received whole
    } cases[] = {
        {"the send point warns at every chunk", kSend, 0, false, C(1, 153), C(0, 0), 0, true},
        {"the send point skips the first chunk", kSend, 1, true, C(0, 0), C(2, 35), 0, false},
        {"the send point skips the second chunk", kSend, 2, true, C(2, 144), C(2, 35), 1, false},
        {"the receive point skips the first chunk", kRecv, 1, true, C(0, 0), C(0, 0), 3, false},
        {"the receive point skips the second chunk", kRecv, 2, true, C(0, 0), C(2, 144), 2, false},
    };
    maxLength("Q.API.1", 8192); // chunks of 4096 bytes
    std::string file = dir + "/in.bin", whole = pattern(12000);
    make(file, 12000);
    KLHMSG got = message("GOT");
    KLHPOL handled = policy("POL.FILE.H");
    setPol(handled, KLPOL_INT_SYNCPOINT, 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        PointPlan plan = {&pht, k.index, k.nth, {}, 0};
        plan.at.result = 1;
        plan.at.suppress = k.skip;
        plan.at.cc = k.skip ? 0 : 1;
        plan.at.reason = k.skip ? 0 : 7;
        pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.FILE", k.index, planned, &plan);
        klMsgReset(fm, 0, nullptr, nullptr);
        klSndSendFile(snd, k.index == kSend ? handled : plain, 0, 0, nullptr, -1,
                      (char*)file.c_str(), fm, &c.cc, &c.rr);
        EXPECT_EQ(k.sent, c);
        unlink("out.bin");
        klRcvReceiveFile(rcv, k.index == kRecv ? handled : plain, 0, 0, 0, nullptr, -1,
                         (char*)"out.bin", got, &c.cc, &c.rr);
        EXPECT_EQ(k.received, c);
        pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.FILE", k.index, nullptr, nullptr);
        PhtPoint plainPoint = {};
        plainPoint.result = 1;
        pht.fn<decltype(&phtCtlPoint)>("phtCtlPoint")("PH.FILE", k.index, &plainPoint);
        EXPECT_EQ(k.depthAfter, depth("Q.API.1"));
        EXPECT_EQ(k.whole, readFile("out.bin") == whole);
        drainQueue(rcv, policyOf("FILE.DRAIN", 0), got);
        ASSERT_EQ(1, klRcvClose(rcv, 0, &c.cc, &c.rr)) << c;
    }
}

// A file whose size changes while it is sent (cut short or grown, here by the handler of the
// second chunk's send) fails the send with 144: what was read may not be the file. The
// chunks sent before stay, a group that a receive waiting for whole groups leaves alone.
struct Resize {
    std::string path;
    off_t to;
    int calls;
};
void resizeAtSecond(void* arg) {
    Resize* r = (Resize*)arg;
    if (++r->calls == 2) {
        EXPECT_EQ(0, truncate(r->path.c_str(), r->to));
    }
}

TEST_F(ApiFile, FileThatChangesSizeWhileSentFailsTheSend) {
    maxLength("Q.API.1", 8192); // chunks of 4096 bytes
    std::string file = dir + "/in.bin";
    KLHPOL handled = policy("POL.FILE.H");
    setPol(handled, KLPOL_INT_SYNCPOINT, 0);
    for (off_t to : {6000, 20000}) {
        SCOPED_TRACE(to);
        make(file, 12000);
        Resize r = {file, to, 0};
        pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.FILE", KLIP_SENDER_SEND,
                                                            resizeAtSecond, &r);
        klMsgReset(fm, 0, nullptr, nullptr);
        EXPECT_EQ(0, klSndSendFile(snd, handled, 0, 0, nullptr, -1, (char*)file.c_str(), fm, &c.cc,
                                   &c.rr));
        EXPECT_EQ(C(2, 144), c);
        pht.fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.FILE", KLIP_SENDER_SEND, nullptr,
                                                            nullptr);
        EXPECT_EQ(2, depth("Q.API.1"));
        EXPECT_EQ(0, receiveFile(rcv, "out.bin"));
        EXPECT_EQ(C(2, 35), c);
        drainQueue(rcv, policyOf("FILE.DRAIN", 0), 0);
        EXPECT_EQ(0, depth("Q.API.1"));
        ASSERT_EQ(1, klRcvClose(rcv, 0, &c.cc, &c.rr)) << c;
    }
}

// A file sent through a list one record a message, with Q.API.2 taking fewer of them than
// the file has: the send stops at the record it refuses, and each member's last error says
// whether it holds part of the file (144), none of it (its own failure) or all of it; the
// records each queue received.
TEST_F(ApiFile, ListFileStoppedPartWayNamesTheMembersThatHoldPart) {
    struct Case {
        const char* what;
        int32_t room; // records Q.API.2 takes
        Codes answer;
        KLLONG secondary;
        Codes members[3];
        int32_t depths[3];
    } cases[] = {
        {"none", 0, C(2, 144), 119, {C(2, 144), C(2, 114), C(2, 144)}, {1, 0, 1}},
        {"the first", 1, C(2, 144), 119, {C(2, 144), C(2, 144), C(2, 144)}, {2, 1, 2}},
        {"all but the last", 2, C(1, 119), 0, {C(0, 0), C(2, 144), C(0, 0)}, {3, 2, 3}},
    };
    std::string in = dir + "/records.txt";
    std::ofstream(in) << "one\ntwo\nthree\n";
    const char* queues[3] = {"Q.API.1", "Q.API.2", "Q.API.3"};
    for (int dists : {1, 0}) {
        KLHSES s = 0;
        KLHDST dl = listSession(dists, &s);
        Codes k;
        KLHMSG m = klSesCreateMessage(s, (char*)"FM", &k.cc, &k.rr);
        KLHPOL pol = klSesCreatePolicy(s, (char*)"RECORDS", &k.cc, &k.rr);
        ASSERT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_SPLIT_LOGICAL, 1, &k.cc, &k.rr)) << k;
        for (const Case& t : cases) {
            SCOPED_TRACE(std::string(dists ? "one put, " : "member by member, ") + t.what);
            int32_t before[3];
            for (int i = 0; i < 3; i++) before[i] = depth(queues[i]);
            HVQMQATTRS a;
            ASSERT_EQ(0, hvqmCtlQueueAttrs(kQmgr, "Q.API.2", &a));
            a.maxDepth = before[1] + t.room;
            ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, "Q.API.2", &a, 1));
            klDstClearErrorCodes(dl, nullptr, nullptr);
            for (int i = 0; i < 3; i++)
                klSndClearErrorCodes(klDstGetSenderHandle(dl, i, nullptr, nullptr), nullptr,
                                     nullptr);
            klMsgReset(m, 0, nullptr, nullptr);
            ASSERT_EQ(1, klMsgSetFormat(m, 8, (char*)"HVSTR   ", &k.cc, &k.rr)) << k;
            EXPECT_EQ(t.answer.cc != 2, klDstSendFile(dl, pol, 0, 0, nullptr, -1, (char*)in.c_str(),
                                                      m, &c.cc, &c.rr));
            EXPECT_EQ(t.answer, c);
            LastError e;
            klDstGetLastError(dl, 0, nullptr, nullptr, &e.secondary, &e.cc, &e.rr);
            EXPECT_EQ(t.secondary, e.secondary);
            for (int i = 0; i < 3; i++) {
                LastError member = lastError(klDstGetSenderHandle(dl, i, nullptr, nullptr));
                EXPECT_EQ(t.members[i], C((int)member.cc, (int)member.rr)) << queues[i];
                EXPECT_EQ(t.depths[i], depth(queues[i]) - before[i]) << queues[i];
            }
        }
        klSesDelete(&s, nullptr, nullptr);
    }
}

} // namespace
