// Files that meet a failure on the way: a receive that cannot write its file takes nothing,
// or leaves everything to a back-out; a chunk that starts no file is not lost; a send that
// fails part way leaves its sender ready for the next file; the default message stays usable.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "klfile.h"

using namespace apitest;

namespace {

enum { kNew = 0, kReplace = 1, kAppend = 2 }; // ReceiveAttributes_fileDisposition

class FileFault : public FileTest {
  protected:
    KLHSRV snd = 0, rcv = 0;
    KLHMSG got = 0; // what a receive delivered

    void SetUp() override {
        FileTest::SetUp();
        hvqmdef("F.Q");
        maxLength("F.Q", 8192); // chunks of 4096 bytes: a file of 12000 bytes is three
        snd = senderOn("F.Q");
        rcv = receiverOn("F.Q");
        got = message("GOT");
    }
    void TearDown() override {
        klFileReadFailAt(0, 0);
        klFileWriteFailAt(0, 0);
        hvqmCtlInjectClear();
        FileTest::TearDown();
    }

    // The queue manager simulates no groups (platform 1): the services that ask for simulated
    // groups use them. The session is opened again for the connection to learn it.
    void simulate() {
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, 1));
        Codes k;
        ASSERT_EQ(1, klSesClose(ses, 0, &k.cc, &k.rr)) << k;
        ASSERT_EQ(1, klSesOpen(ses, 0, &k.cc, &k.rr)) << k;
        for (KLHSRV h : {snd, rcv})
            ASSERT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, 1, &k.cc, &k.rr)) << k;
    }
    static int32_t available(const char* queue = "F.Q") {
        int32_t total = -1, avail = -1;
        hvqmCtlQueueDepth(kQmgr, queue, &total, &avail);
        return avail;
    }
    // One chunk of a file the way a file send makes it, under a name of the test's choice
    // (none at all when it is empty).
    void sendChunk(const std::string& travelling, const std::string& data) {
        KLHMSG m = message("CRAFTED");
        Codes k;
        klMsgReset(m, 0, nullptr, nullptr);
        const std::string len = hex((unsigned)data.size());
        const std::pair<const char*, std::string> elems[] = {
            {"KEL.FILE.TRANSFER", hex(1)},  {"KEL.META.STARTOFFSET", hex(0)},
            {"KEL.META.ENDOFFSET", len},    {"KEL.META.ENDOFFILE", hex(1)},
            {"KEL.META.FORMAT", hex(1)},    {"KEL.META.RECORDLEN", hex(0)},
            {"KEL.META.BLOCKSIZE", hex(0)}, {"KEL.META.NAME", travelling}};
        for (const auto& e : elems) {
            if (e.second.empty()) continue;
            KLELEM b = {};
            memcpy(b.strucId, KLELEM_STRUC_ID, 8);
            b.version = KLELEM_VERSION_1;
            b.nameLength = -1;
            b.pName = (char*)e.first;
            b.valueLength = (int32_t)e.second.size();
            b.pValue = (char*)e.second.data();
            ASSERT_EQ(1, klMsgAddElement(m, &b, 0, &k.cc, &k.rr)) << k;
        }
        ASSERT_EQ(1, klMsgSetGroupStatus(m, 7, &k.cc, &k.rr)) << k;
        ASSERT_EQ(1, klSndSend(snd, plain, 0, 0, (KLLONG)data.size(),
                               (const unsigned char*)data.data(), m, &k.cc, &k.rr))
            << k;
    }
    static std::string hex(unsigned v) {
        char b[16];
        snprintf(b, sizeof b, "%#010X", v);
        return b;
    }
    // Everything left on the queue, removed by receives that wait for no whole group (and
    // not at all: the messages are there).
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        KLHPOL p = policyOf("FILE.DRAIN", 0);
        setPol(p, KLPOL_INT_WAIT_WHOLE_GROUP, 0);
        EXPECT_EQ(1, klPolSetWaitTime(p, 0, &c.cc, &c.rr)) << c;
        while (klRcvReceive(rcv, p, 0, 0, nullptr, nullptr, got, 0, &c.cc, &c.rr))
            out.push_back(msgData(got));
        EXPECT_EQ(C(2, 35), c);
        return out;
    }
};

// Every check that can refuse the file's name or place is made before a message is taken:
// the receive fails (completion 2) and the message stays on the queue, unlocked, for the
// next receive. A travelling name leaves nothing to write under when it is empty or names a
// directory; a symbolic link at the name is not followed.
TEST_F(FileFault, ReceiveThatCannotWriteItsFileTakesNothing) {
    const std::string longName(300, 'n');
    std::string outside = dir + "/outside.bin";
    struct Case {
        const char* what;
        std::string given, travelling; // given "": the travelling name is used
        int disposition;
        int secondary;
    } cases[] = {
        {"a name given too long", longName, "f.bin", kReplace, ENAMETOOLONG},
        {"a travelling name too long", "", longName, kNew, ENAMETOOLONG},
        {"travelling ..", "", "..", kNew, EINVAL},
        {"travelling .", "", ".", kReplace, EINVAL},
        {"no travelling name", "", "", kNew, EINVAL},
        {"travelling /", "", "/", kAppend, EINVAL},
        {"travelling dir/", "", "dir/", kNew, EINVAL},
        {"a device given", "/dev/full", "f.bin", kReplace, 0},
        {"a link at the name given, overwrite", "link.bin", "f.bin", kReplace, ELOOP},
        {"a link at the travelling name, append", "", "link.bin", kAppend, ELOOP},
        {"a directory at the travelling name", "", "sub", kReplace, EISDIR},
    };
    std::ofstream(outside) << "outside";
    ASSERT_EQ(0, symlink(outside.c_str(), (work + "/link.bin").c_str()));
    ASSERT_EQ(0, mkdir((work + "/sub").c_str(), 0777));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        sendChunk(k.travelling, "data");
        setPol(plain, KLPOL_INT_FILE_DISP, k.disposition);
        EXPECT_EQ(0, receiveFile(rcv, plain, k.given, got));
        EXPECT_EQ(C(2, 134), c);
        EXPECT_EQ(k.secondary, lastError(rcv).secondary);
        EXPECT_EQ(1, depth("F.Q"));
        EXPECT_EQ(1, available());
        EXPECT_EQ(std::vector<std::string>{"data"}, drain());
    }
    EXPECT_EQ("outside", readFile(outside));
}

// A write that fails fails the receive with the system's error number (a full disk 28, a
// failing one 5). Under syncpoint a back-out leaves every message, and the file is received
// whole afterwards; outside syncpoint the chunk being written stays in the receive message
// and the rest of the file on the queue.
TEST_F(FileFault, WriteThatFailsFailsTheReceive) {
    struct Case {
        const char* what;
        int err, failingWrite;
        bool underSyncpoint;
    } cases[] = {
        {"full disk at the first chunk, syncpoint", ENOSPC, 1, true},
        {"failing disk at the second chunk, syncpoint", EIO, 2, true},
        {"full disk at the first chunk", ENOSPC, 1, false},
        {"failing disk at the second chunk", EIO, 2, false},
    };
    std::string file = dir + "/in.bin", whole = pattern(12000);
    make(file, 12000);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        KLHPOL p = k.underSyncpoint ? sync : plain;
        ASSERT_EQ(1, sendFile(snd, plain, file)) << c;
        unlink("out.bin");
        klFileWriteFailAt(k.failingWrite, k.err);
        EXPECT_EQ(0, receiveFile(rcv, p, "out.bin", got));
        klFileWriteFailAt(0, 0);
        EXPECT_EQ(C(2, 144), c);
        EXPECT_EQ(k.err, lastError(rcv).secondary);
        if (k.underSyncpoint) {
            ASSERT_EQ(1, klSesRollback(ses, sync, &c.cc, &c.rr)) << c;
            EXPECT_EQ(3, depth("F.Q"));
            ASSERT_EQ(1, receiveFile(rcv, plain, "again.bin")) << c;
            EXPECT_TRUE(readFile("again.bin") == whole);
            unlink("again.bin");
        } else {
            std::string held = msgData(got);
            EXPECT_TRUE(held == whole.substr((k.failingWrite - 1) * 4096, 4096)) << held.size();
            std::vector<std::string> rest = drain();
            EXPECT_EQ((size_t)(3 - k.failingWrite), rest.size());
        }
        EXPECT_EQ(0, depth("F.Q"));
    }
}

// A receive without a name looks at its message (a locking browse) before it takes it. A take
// that then fails (the unit of work at its limit, any failure of the get) lets the lock go:
// the message is there for every receiver again. A message gone from under the cursor since
// the look is looked for again.
TEST_F(FileFault, TakeAfterTheLookThatFailsLeavesTheMessage) {
    struct Case {
        const char* what;
        int reason;
        Codes codes;
    } cases[] = {
        {"the unit of work at its limit", 2024, C(2, 49)},
        {"a failing get", 2195, C(2, 49)},
        {"the message gone from under the cursor", 2034, C(0, 0)},
    };
    std::string file = dir + "/in.bin";
    make(file, 3000);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(1, sendFile(snd, plain, file)) << c;
        hvqmCtlInjectNth("HVGET", 2, 2, k.reason); // the look is the first get, the take next
        receiveFile(rcv, sync, "", got);
        hvqmCtlInjectClear();
        EXPECT_EQ(k.codes, c);
        ASSERT_EQ(1, klSesCommit(ses, sync, &c.cc, &c.rr)) << c;
        if (k.codes == C(0, 0)) {
            EXPECT_TRUE(readFile(work + "/in.bin") == pattern(3000));
            EXPECT_EQ(0, depth("F.Q"));
            unlink((work + "/in.bin").c_str());
            continue;
        }
        EXPECT_EQ(k.reason, lastError(rcv).secondary);
        EXPECT_NE(0, access((work + "/in.bin").c_str(), F_OK));
        EXPECT_EQ(1, available());
        EXPECT_EQ(std::vector<std::string>{pattern(3000)}, drain());
    }
}

// A file send that stops part way (a full queue, a file that cannot be read to its end, a put
// that warns) ends its group as far as the sender is concerned: the next file through the
// same sender is a group of its own and arrives whole, with the queue manager's groups and
// with simulated ones. The chunks the failed send left are removed by receives that wait for
// no whole group, and the receiver then closed.
TEST_F(FileFault, SendThatFailsPartWayLeavesTheNextFileWhole) {
    enum Cause { kFull, kRead, kWarn };
    struct Case {
        const char* what;
        Cause cause;
        bool simulated;
        Codes codes;
        size_t left; // chunks of the first file on the queue
    } cases[] = {
        {"a full queue", kFull, false, C(2, 114), 2},
        {"a read error", kRead, false, C(2, 144), 2},
        {"a put that warns", kWarn, false, C(2, 144), 3},
        {"a full queue, simulated groups", kFull, true, C(2, 114), 2},
        {"a read error, simulated groups", kRead, true, C(2, 144), 2},
        {"a put that warns, simulated groups", kWarn, true, C(2, 144), 3},
    };
    std::string first = dir + "/first.bin", second = dir + "/second.bin";
    make(first, 20000); // five chunks
    std::ofstream(second, std::ios::binary) << std::string(9000, 'S');
    HVQMQATTRS a;
    ASSERT_EQ(0, hvqmCtlQueueAttrs(kQmgr, "F.Q", &a));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.simulated && ses != 0) simulate();
        if (k.cause == kFull) {
            a.maxDepth = 2;
            ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, "F.Q", &a, 1));
        }
        if (k.cause == kRead) klFileReadFailAt(3, EIO);
        if (k.cause == kWarn) hvqmCtlInjectAfterNth("HVPUT", 3, 1, 2104);
        EXPECT_EQ(0, sendFile(snd, plain, first));
        EXPECT_EQ(k.codes, c);
        klFileReadFailAt(0, 0);
        hvqmCtlInjectClear();
        a.maxDepth = 5000;
        ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, "F.Q", &a, 1));
        EXPECT_EQ(1, sendFile(snd, plain, second));
        EXPECT_EQ(C(0, 0), c);
        unlink("out.bin");
        EXPECT_EQ(1, receiveFile(rcv, plain, "out.bin"));
        EXPECT_EQ(C(0, 0), c);
        EXPECT_TRUE(std::string(9000, 'S') == readFile("out.bin"));
        std::vector<std::string> rest = drain();
        ASSERT_EQ(k.left, rest.size());
        for (size_t i = 0; i < rest.size(); i++)
            EXPECT_TRUE(rest[i] == pattern(20000).substr(i * 4096, 4096)) << i;
        EXPECT_EQ(0, depth("F.Q"));
        // the receiver waits for the group's next message, which never comes: closed, it
        // leaves the group
        ASSERT_EQ(1, klRcvClose(rcv, 0, &c.cc, &c.rr)) << c;
    }
}

// A file receive that meets a chunk that does not start a file (the first was taken by a
// plain receive) writes nothing and fails with 140: the chunk is in the receive message. The
// next receives deliver the following chunks the same way, in order, until the group ends;
// with the queue manager's groups and with simulated ones.
TEST_F(FileFault, ChunkThatStartsNoFileIsNotLost) {
    for (bool simulated : {false, true}) {
        SCOPED_TRACE(simulated ? "simulated groups" : "the queue manager's groups");
        if (simulated) simulate();
        std::string file = dir + "/in.bin", whole = pattern(12000);
        make(file, 12000);
        ASSERT_EQ(1, sendFile(snd, plain, file)) << c;
        setPol(plain, KLPOL_INT_WAIT_WHOLE_GROUP, 0);
        ASSERT_EQ(1, klRcvReceive(rcv, plain, 0, 0, nullptr, nullptr, got, 0, &c.cc, &c.rr)) << c;
        std::string all = msgData(got);
        for (int chunk = 2; chunk <= 3; chunk++) {
            EXPECT_EQ(0, receiveFile(rcv, plain, "out.bin", got));
            EXPECT_EQ(C(2, 140), c);
            all += msgData(got);
        }
        setPol(plain, KLPOL_INT_WAIT_WHOLE_GROUP, 1);
        EXPECT_TRUE(all == whole) << all.size();
        EXPECT_NE(0, access((work + "/out.bin").c_str(), F_OK));
        EXPECT_EQ(0, depth("F.Q"));
    }
}

// In a process of its own, a receiver of F.Q that waits for no whole group takes one message
// (the first of a group) and the process ends without closing anything. 0 when it did.
int takeOneInAChild(const std::string& dir, bool simulated) {
    pid_t pid = fork();
    if (pid == 0) {
        KLLONG cc = -1, rr = -1;
        KLSESPATHS paths = {dir.c_str(), "klt2.xml", "klthost.xml", PHT_DIR};
        KLHSES s = klSessCreateX("CHILD", &paths, &cc, &rr);
        if (s == 0 || !klSesOpen(s, 0, &cc, &rr)) _exit(2);
        KLHSRV r = klSesCreateReceiver(s, (char*)"F.Q", &cc, &rr);
        KLHPOL p = klSesCreatePolicy(s, (char*)"CHILD.POLICY", &cc, &rr);
        if (!klxSrvSetIntProp(r, KLSRV_INT_SIMGRP, simulated, &cc, &rr) ||
            !klxPolSetIntProp(p, KLPOL_INT_WAIT_WHOLE_GROUP, 0, &cc, &rr) ||
            !klPolSetWaitTime(p, 5000, &cc, &rr))
            _exit(3);
        _exit(klRcvReceive(r, p, 0, 0, nullptr, nullptr, 0, 0, &cc, &rr) ? 0 : 4);
    }
    int status = hvqmReap(pid, 60000);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Once the first message of a group is gone with its receiver (closed, or its process ended),
// what is left of the group is received, in order, by a receive that waits for no whole
// group; with the queue manager's groups and with simulated ones. A receiver still in the
// middle of the group keeps the rest: another receiver of the queue manager's groups does not
// take it meanwhile.
TEST_F(FileFault, RestOfAHalfTakenGroupIsReceivedInOrder) {
    struct Case {
        const char* what;
        bool simulated, inChild;
    } cases[] = {
        {"the receiver closed", false, false},
        {"the receiver's process ended", false, true},
        {"the receiver closed, simulated groups", true, false},
        {"the receiver's process ended, simulated groups", true, true},
    };
    std::string file = dir + "/in.bin", whole = pattern(12000);
    make(file, 12000);
    KLHSRV other = receiverOn("F.Q");
    KLHPOL p = policyOf("FILE.REST", 0);
    setPol(p, KLPOL_INT_WAIT_WHOLE_GROUP, 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // the stand-in finds a process that ended within a second or so; simulated groups
        // need no wait: what is left is there
        ASSERT_EQ(1, klPolSetWaitTime(p, k.simulated ? 0 : 5000, &c.cc, &c.rr)) << c;
        if (k.simulated && ses != 0) {
            simulate();
            ASSERT_EQ(1, klxSrvSetIntProp(other, KLSRV_INT_SIMGRP, 1, &c.cc, &c.rr)) << c;
        }
        ASSERT_EQ(1, sendFile(snd, plain, file)) << c;
        if (k.inChild) {
            ASSERT_EQ(0, takeOneInAChild(dir, k.simulated));
        } else {
            ASSERT_EQ(1, klRcvReceive(rcv, p, 0, 0, nullptr, nullptr, got, 0, &c.cc, &c.rr)) << c;
            if (!k.simulated) {
                KLHPOL quick = policyOf("FILE.QUICK", 0);
                setPol(quick, KLPOL_INT_WAIT_WHOLE_GROUP, 0);
                EXPECT_EQ(0,
                          klRcvReceive(other, quick, 0, 0, nullptr, nullptr, got, 0, &c.cc, &c.rr));
                EXPECT_EQ(C(2, 35), c);
            }
            ASSERT_EQ(1, klRcvClose(rcv, 0, &c.cc, &c.rr)) << c;
        }
        for (int chunk = 2; chunk <= 3; chunk++) {
            ASSERT_EQ(1, klRcvReceive(other, p, 0, 0, nullptr, nullptr, got, 0, &c.cc, &c.rr))
                << c << " chunk " << chunk;
            KLLONG status = -1;
            klMsgGetGroupStatus(got, &status, nullptr, nullptr);
            EXPECT_EQ(chunk == 3 ? 5 : 1, status);
            EXPECT_TRUE(msgData(got) == whole.substr((chunk - 1) * 4096, 4096)) << chunk;
        }
        EXPECT_EQ(0, depth("F.Q"));
    }
}

// A session of its own in a forked child, over the test's repository, with a receiver of F.Q
// and a policy of the given syncpoint and wait; _exit(2) when any of it fails.
struct Child {
    KLHSES ses = 0;
    KLHSRV rcv = 0;
    KLHPOL pol = 0;
    KLHMSG msg = 0;
    Child(const std::string& dir, int syncpoint, int waitMs) {
        KLLONG cc = -1, rr = -1;
        KLSESPATHS paths = {dir.c_str(), "klt2.xml", "klthost.xml", PHT_DIR};
        ses = klSessCreateX("CHILD", &paths, &cc, &rr);
        if (ses == 0 || !klSesOpen(ses, 0, &cc, &rr)) _exit(2);
        rcv = klSesCreateReceiver(ses, (char*)"F.Q", &cc, &rr);
        pol = klSesCreatePolicy(ses, (char*)"CHILD.POLICY", &cc, &rr);
        msg = klSesCreateMessage(ses, (char*)"CHILD.MSG", &cc, &rr);
        if (rcv == 0 || msg == 0 ||
            !klxPolSetIntProp(pol, KLPOL_INT_SYNCPOINT, syncpoint, &cc, &rr) ||
            !klPolSetWaitTime(pol, waitMs, &cc, &rr))
            _exit(2);
    }
};

// In a process of its own, a file receive of F.Q into `name` under syncpoint, disposition
// New, then a commit; the process kills itself at its nth write or sync of the queue
// manager's store (1 = its first). The child's wait status.
int receiveKilledAt(const std::string& dir, const std::string& name, int nth) {
    pid_t pid = fork();
    if (pid == 0) {
        Child k(dir, 1, 5000);
        KLLONG cc = -1, rr = -1;
        hvqmCtlStoreKillAt(nth);
        _exit(klRcvReceiveFile(k.rcv, k.pol, 0, 0, 0, nullptr, -1, name.c_str(), 0, &cc, &rr) &&
                      klSesCommit(k.ses, k.pol, &cc, &rr)
                  ? 0
                  : 4);
    }
    return hvqmReap(pid, 60000);
}

// A receiver killed part way through a file under syncpoint, at each write or sync of the
// queue manager's store in turn until a receive gets through: nothing is under the file's
// name (the whole file, when the kill came at the commit after it), the messages are back on
// the queue, and the next receive, disposition New, writes the file whole.
TEST_F(FileFault, ReceiverKilledPartWayLeavesNoHalfFile) {
    std::string file = dir + "/in.bin", whole = pattern(12000), out = work + "/out.bin";
    make(file, 12000);
    for (int nth = 1;; nth += 4) { // every fourth point: each chunk's get meets a few
        SCOPED_TRACE(nth);
        ASSERT_LT(nth, 500) << "no receive got through";
        ASSERT_EQ(1, sendFile(snd, plain, file)) << c;
        int ws = receiveKilledAt(dir, out, nth);
        bool through = WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
        ASSERT_TRUE(through || (WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL)) << ws;
        if (access(out.c_str(), F_OK) == 0) {
            EXPECT_TRUE(readFile(out) == whole) << readFile(out).size();
            unlink(out.c_str());
        }
        if (through) break;
        // a connection made backs out the units of work of processes that died
        ASSERT_EQ(1, klSesClose(ses, 0, &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, klSesOpen(ses, 0, &c.cc, &c.rr)) << c;
        ASSERT_EQ(3, depth("F.Q"));
        // received again after a back-out: 117, and written whole
        ASSERT_EQ(1, receiveFile(rcv, plain, "out.bin")) << c;
        EXPECT_TRUE(c == C(0, 0) || c == C(1, 117)) << c;
        EXPECT_TRUE(readFile(out) == whole) << readFile(out).size();
        unlink(out.c_str());
    }
    EXPECT_EQ(0, depth("F.Q"));
}

// In a process of its own: file receives of F.Q without a name, disposition New, outside
// syncpoint, until the queue is empty, each file received renamed "<tag>-<n>.bin". Exit 0
// when every receive that did not take a file took nothing: its receive message is empty.
[[noreturn]] void receiveEveryFile(const std::string& dir, const std::string& tag, int go) {
    Child k(dir, 0, 100);
    char byte;
    if (read(go, &byte, 1) != 1) _exit(3);
    KLLONG cc = -1, rr = -1, len = -1;
    for (int n = 0, tries = 0; tries < 20000; tries++) {
        if (klRcvReceiveFile(k.rcv, k.pol, 0, 0, 0, nullptr, 0, nullptr, k.msg, &cc, &rr) &&
            cc == 0) {
            std::string name = tag + "-" + std::to_string(n++) + ".bin";
            if (rename("same.bin", name.c_str()) != 0) _exit(4);
            continue;
        }
        if (!klMsgGetDataLength(k.msg, &len, nullptr, nullptr) || len != 0) _exit(5);
        int32_t total = -1;
        if (rr == 35 && hvqmCtlQueueDepth(kQmgr, "F.Q", &total, nullptr) == 0 && total == 0)
            _exit(0);
        if (rr != 35 && rr != 129) _exit(6);
        usleep(1000);
    }
    _exit(7);
}

// Two receivers at once, in processes of their own, take files that all travel as
// "same.bin": each file is received whole by one of them, no receive takes a chunk and then
// refuses, and nothing is left on the queue; several rounds.
TEST_F(FileFault, TwoReceiversOfOneTravellingName) {
    const int kFiles = 8;
    mkdir((dir + "/src").c_str(), 0777);
    std::string src = dir + "/src/same.bin";
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::vector<std::string> sent;
        for (int i = 0; i < kFiles; i++) {
            sent.push_back(
                pattern(12000).replace(0, 8, std::to_string(10000000 + round * 100 + i)));
            std::ofstream(src, std::ios::binary) << sent.back();
            ASSERT_EQ(1, sendFile(snd, plain, src)) << c;
        }
        int go[2];
        ASSERT_EQ(0, pipe(go));
        pid_t kids[2];
        for (int k = 0; k < 2; k++) {
            kids[k] = fork();
            if (kids[k] == 0) receiveEveryFile(dir, k == 0 ? "A" : "B", go[0]);
        }
        ASSERT_EQ(2, write(go[1], "gg", 2));
        int ws[2] = {hvqmReap(kids[0], 60000), hvqmReap(kids[1], 60000)};
        close(go[0]), close(go[1]);
        for (int w : ws) ASSERT_TRUE(WIFEXITED(w) && WEXITSTATUS(w) == 0) << hvqmEnded(w, 60000);
        std::vector<std::string> got;
        for (const char* tag : {"A", "B"})
            for (int n = 0;; n++) {
                std::string name = work + "/" + tag + "-" + std::to_string(n) + ".bin";
                if (access(name.c_str(), F_OK) != 0) break;
                got.push_back(readFile(name));
                unlink(name.c_str());
            }
        std::sort(sent.begin(), sent.end());
        std::sort(got.begin(), got.end());
        EXPECT_TRUE(got == sent) << got.size();
        EXPECT_EQ(0, depth("F.Q"));
    }
}

// The session's default send message after a file send is as the send found it: a send and
// a file send through it go on working.
TEST_F(FileFault, DefaultMessageStaysUsable) {
    std::string file = dir + "/in.bin";
    make(file, 12000);
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(
            1, klSndSendFile(snd, plain, 0, 0, nullptr, -1, (char*)file.c_str(), 0, &c.cc, &c.rr));
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ(1, send(snd, "after the file"));
        EXPECT_EQ(C(0, 0), c);
    }
    EXPECT_EQ(8, depth("F.Q"));
}

// A file to send must be a regular file: a pipe without a writer, or a device, is refused at
// once and nothing is sent.
TEST_F(FileFault, OnlyRegularFilesAreSent) {
    std::string fifo = dir + "/pipe";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    for (const std::string& name : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(0, sendFile(snd, plain, name));
        EXPECT_EQ(C(2, 134), c);
        EXPECT_EQ(0, depth("F.Q"));
    }
}

} // namespace
