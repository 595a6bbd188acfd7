// Files that meet a failure on the way: a receive that cannot write its file takes nothing,
// or leaves everything to a back-out; a chunk that starts no file is not lost; a send that
// fails part way leaves its sender ready for the next file; the default message stays usable.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <set>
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
        klFileNamedWorkFiles(0);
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
// New (or the one given), then a commit; the process kills itself at its nth write or sync of
// the queue manager's store (1 = its first). The child's wait status.
int receiveKilledAt(const std::string& dir, const std::string& name, int nth,
                    int disposition = kNew) {
    pid_t pid = fork();
    if (pid == 0) {
        Child k(dir, 1, 5000);
        KLLONG cc = -1, rr = -1;
        if (!klxPolSetIntProp(k.pol, KLPOL_INT_FILE_DISP, disposition, &cc, &rr)) _exit(2);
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

// The names in a directory, sorted, but for those given.
std::vector<std::string> namesIn(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The calling process without the capability to act as any file's owner, as a user other
// than a file's owner is; 0 when that fails.
bool dropFileOwnerCapability() {
    __user_cap_header_struct h = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct d[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &h, d) != 0) return false;
    d[0].effective &= ~(1u << CAP_FOWNER);
    return syscall(SYS_capset, &h, d) == 0;
}

const uid_t kNobody = 65534;

// A receive touches no file it did not make: files named as its work files once were
// (".x.kltpart", ".x.kltjoin"), whether received under that name, a user's own, or a second
// name of another file, come through receives of x byte for byte under every disposition, and
// through a receive on an empty queue; also where the file system makes no unnamed work files
// (and where it also cannot rename without replacing), and no work file is left.
TEST_F(FileFault, SiblingFilesSurviveEveryReceive) {
    enum Made { RECEIVED, OWN, LINKED };
    const char* madeName[] = {"received", "own", "a link"};
    std::string src = dir + "/src";
    ASSERT_EQ(0, mkdir(src.c_str(), 0777));
    make(src + "/x.bin", 9000);
    for (int kind : {0, 1, 2})
        for (const char* sibling : {".x.bin.kltpart", ".x.bin.kltjoin"})
            for (Made made : {RECEIVED, OWN, LINKED})
                for (int disp : {kNew, kReplace, kAppend})
                    for (bool emptyQueue : {false, true}) {
                        SCOPED_TRACE(std::string(sibling) + " " + madeName[made] + " disposition " +
                                     std::to_string(disp) + (emptyQueue ? " empty queue" : "") +
                                     " work file kind " + std::to_string(kind));
                        // a work file of a name of its own meets the kept name's sibling
                        if (kind != 0 && (made == LINKED || strstr(sibling, "join"))) continue;
                        klFileNamedWorkFiles(kind);
                        std::string kept;
                        if (made == RECEIVED) {
                            kept = pattern(5000).replace(0, 8, "received");
                            std::ofstream(src + "/" + sibling, std::ios::binary) << kept;
                            ASSERT_EQ(1, sendFile(snd, plain, src + "/" + sibling)) << c;
                            setPol(plain, KLPOL_INT_FILE_DISP, kNew);
                            ASSERT_EQ(1, receiveFile(rcv, plain, "")) << c;
                        } else {
                            kept = made == OWN ? "the user's own" : "another file";
                            std::ofstream(made == OWN ? sibling : "other.bin") << kept;
                            if (made == LINKED) {
                                ASSERT_EQ(0, link("other.bin", sibling));
                            }
                        }
                        if (disp != kNew) std::ofstream("x.bin") << "old";
                        if (!emptyQueue) {
                            ASSERT_EQ(1, sendFile(snd, plain, src + "/x.bin")) << c;
                        }
                        setPol(plain, KLPOL_INT_FILE_DISP, disp);
                        receiveFile(rcv, plain, "x.bin");
                        if (emptyQueue) {
                            EXPECT_EQ(C(2, 35), c);
                        } else {
                            EXPECT_EQ(C(0, 0), c);
                            EXPECT_TRUE(readFile("x.bin") ==
                                        (disp == kAppend ? "old" : "") + pattern(9000));
                        }
                        EXPECT_TRUE(readFile(sibling) == kept);
                        if (made == LINKED) {
                            struct stat a, b;
                            EXPECT_EQ("another file", readFile("other.bin"));
                            ASSERT_EQ(0, stat(sibling, &a));
                            ASSERT_EQ(0, stat("other.bin", &b));
                            EXPECT_EQ(a.st_ino, b.st_ino);
                        }
                        std::vector<std::string> left = {sibling};
                        if (made == LINKED) left.push_back("other.bin");
                        if (disp != kNew || !emptyQueue) left.push_back("x.bin");
                        std::sort(left.begin(), left.end());
                        EXPECT_EQ(left, namesIn(work)); // no work file left
                        unlink("x.bin"), unlink(sibling), unlink("other.bin");
                        EXPECT_EQ(0, depth("F.Q"));
                    }
}

// A replace whose final rename would fail, over another user's writable file in a sticky
// directory by a process that owns neither, takes nothing: the messages stay. An append
// there writes in place, which it may.
TEST_F(FileFault, ReplaceThatCouldNotRenameTakesNothing) {
    std::string sticky = dir + "/sticky", target = sticky + "/x.bin";
    ASSERT_EQ(0, mkdir(sticky.c_str(), 0777));
    ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
    make(dir + "/x.bin", 9000);
    for (int disp : {kReplace, kAppend}) {
        SCOPED_TRACE(disp);
        std::ofstream(target) << "theirs";
        ASSERT_EQ(0, chmod(target.c_str(), 0666));
        if (chown(sticky.c_str(), kNobody, kNobody) != 0 ||
            chown(target.c_str(), kNobody, kNobody) != 0)
            GTEST_SKIP() << "files cannot be given to another user here";
        ASSERT_EQ(1, sendFile(snd, plain, dir + "/x.bin")) << c;
        pid_t pid = fork();
        if (pid == 0) {
            if (!dropFileOwnerCapability()) _exit(77);
            Child k(dir, 1, 300);
            KLLONG cc = -1, rr = -1, sec = -1, ecc = -1, err = -1;
            if (!klxPolSetIntProp(k.pol, KLPOL_INT_FILE_DISP, disp, &cc, &rr)) _exit(2);
            klRcvReceiveFile(k.rcv, k.pol, 0, 0, 0, nullptr, -1, target.c_str(), 0, &cc, &rr);
            klSndGetLastError(k.rcv, 0, nullptr, nullptr, &sec, &ecc, &err);
            if (disp == kReplace) _exit(cc == 2 && rr == 134 && sec == EPERM ? 0 : 10);
            _exit(cc == 0 && klSesCommit(k.ses, k.pol, &cc, &rr) ? 0 : 11);
        }
        int ws = hvqmReap(pid, 60000);
        if (WIFEXITED(ws) && WEXITSTATUS(ws) == 77) GTEST_SKIP() << "capabilities fixed here";
        EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << hvqmEnded(ws, 60000);
        if (disp == kReplace) {
            EXPECT_EQ("theirs", readFile(target));
            EXPECT_EQ(3, depth("F.Q"));
            EXPECT_EQ(3u, drain().size());
        } else {
            EXPECT_TRUE(readFile(target) == "theirs" + pattern(9000));
            EXPECT_EQ(0, depth("F.Q"));
        }
        unlink(target.c_str());
    }
}

// Replace and append keep the file at the name as it was: a root receiver leaves another
// user's 0600 file that user's, with its mode; an append writes in place, so the inode and
// its other names stay, and it needs no room beyond the data it adds.
TEST_F(FileFault, ReplaceAndAppendKeepTheFilesOwnerAndLinks) {
    make(dir + "/in.bin", 9000);
    for (int disp : {kReplace, kAppend}) {
        SCOPED_TRACE(disp);
        std::ofstream("x.bin") << "old";
        ASSERT_EQ(0, chmod("x.bin", 0600));
        if (chown("x.bin", kNobody, kNobody) != 0)
            GTEST_SKIP() << "files cannot be given to another user here";
        ASSERT_EQ(0, link("x.bin", "alias.bin"));
        struct stat before, after;
        ASSERT_EQ(0, stat("x.bin", &before));
        ASSERT_EQ(1, sendFile(snd, plain, dir + "/in.bin")) << c;
        setPol(plain, KLPOL_INT_FILE_DISP, disp);
        ASSERT_EQ(1, receiveFile(rcv, plain, "x.bin")) << c;
        ASSERT_EQ(0, stat("x.bin", &after));
        EXPECT_EQ(kNobody, after.st_uid);
        EXPECT_EQ(kNobody, after.st_gid);
        EXPECT_EQ(0600u, after.st_mode & 07777);
        std::string whole = (disp == kAppend ? "old" : "") + pattern(9000);
        EXPECT_TRUE(readFile("x.bin") == whole);
        if (disp == kAppend) {
            EXPECT_EQ(before.st_ino, after.st_ino);
            EXPECT_TRUE(readFile("alias.bin") == whole);
        } else {
            EXPECT_EQ("old", readFile("alias.bin"));
        }
        EXPECT_EQ((std::vector<std::string>{"alias.bin", "x.bin"}), namesIn(work));
        unlink("x.bin"), unlink("alias.bin");
    }
    // 60 KB plus 20 KB on a file system of 100 KB: a copy of the file would not fit
    make(dir + "/in.bin", 20 * 1024);
    ASSERT_EQ(1, sendFile(snd, plain, dir + "/in.bin")) << c;
    std::string small = dir + "/small";
    ASSERT_EQ(0, mkdir(small.c_str(), 0777));
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=100k") != 0)
            _exit(77);
        std::string target = small + "/x.bin";
        make(target, 60 * 1024);
        Child k(dir, 0, 300);
        KLLONG cc = -1, rr = -1;
        if (!klxPolSetIntProp(k.pol, KLPOL_INT_FILE_DISP, kAppend, &cc, &rr)) _exit(2);
        klRcvReceiveFile(k.rcv, k.pol, 0, 0, 0, nullptr, -1, target.c_str(), 0, &cc, &rr);
        _exit(cc == 0 && readFile(target) == pattern(60 * 1024) + pattern(20 * 1024) ? 0 : 10);
    }
    int ws = hvqmReap(pid, 60000);
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 77) {
        drain();
        GTEST_SKIP() << "no file system of its own can be mounted here";
    }
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << hvqmEnded(ws, 60000);
    EXPECT_EQ(0, depth("F.Q"));
}

// What another process appends to a file while a receive appends to it is all there: its
// lines come between the received chunks, which are whole and in order.
TEST_F(FileFault, AppendLosesNothingOthersAppend) {
    const int kLines = 1000;
    maxLength("F.Q", 1 << 16);
    std::string in = dir + "/in.bin", out = work + "/log.bin";
    make(in, 1 << 20);
    ASSERT_EQ(1, sendFile(snd, plain, in)) << c;
    std::ofstream(out) << "old";
    int go[2];
    ASSERT_EQ(0, pipe(go));
    pid_t pid = fork();
    if (pid == 0) {
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(3);
        int fd = open(out.c_str(), O_WRONLY | O_APPEND);
        for (int i = 0; i < kLines && fd >= 0; i++) {
            char line[32];
            int n = snprintf(line, sizeof line, "@@line %06d@@\n", i);
            if (write(fd, line, (size_t)n) != n) _exit(4);
            usleep(200);
        }
        _exit(fd >= 0 ? 0 : 5);
    }
    ASSERT_EQ(1, write(go[1], "g", 1));
    setPol(plain, KLPOL_INT_FILE_DISP, kAppend);
    EXPECT_EQ(1, receiveFile(rcv, plain, out)) << c;
    int ws = hvqmReap(pid, 60000);
    close(go[0]), close(go[1]);
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << hvqmEnded(ws, 60000);
    std::string all = readFile(out), rest;
    int lines = 0;
    for (size_t at = 0;;) {
        size_t line = all.find("@@line ", at);
        rest += all.substr(at, line == std::string::npos ? std::string::npos : line - at);
        if (line == std::string::npos) break;
        EXPECT_EQ(lines, atoi(all.c_str() + line + 7));
        lines++;
        at = line + 16;
    }
    EXPECT_EQ(kLines, lines);
    EXPECT_TRUE(rest == "old" + pattern(1 << 20)) << rest.size();
}

// An append that fails part way leaves the file as it was; one killed part way, at each write
// or sync of the queue manager's store in turn, leaves the appended part to the next receive
// of the name, which cuts it back and appends the file once: the name then holds the old file
// with the whole file at its end, and no other file is made. A kill at the commit after the
// file was whole leaves it whole; its messages come back and are appended again (117).
TEST_F(FileFault, AppendKilledPartWayLeavesTheOldFileOrTheWhole) {
    std::string file = dir + "/in.bin", whole = pattern(12000), out = work + "/out.bin";
    make(file, 12000);
    std::ofstream(out) << "old";
    ASSERT_EQ(1, sendFile(snd, plain, file)) << c;
    setPol(sync, KLPOL_INT_FILE_DISP, kAppend);
    setPol(plain, KLPOL_INT_FILE_DISP, kAppend);
    klFileWriteFailAt(2, ENOSPC);
    EXPECT_EQ(0, receiveFile(rcv, sync, "out.bin"));
    EXPECT_EQ(C(2, 144), c);
    EXPECT_EQ("old", readFile(out));
    ASSERT_EQ(1, klSesRollback(ses, sync, &c.cc, &c.rr)) << c;
    ASSERT_EQ(3, depth("F.Q"));
    for (int nth = 1;; nth += 3) {
        SCOPED_TRACE(nth);
        ASSERT_LT(nth, 500) << "no receive got through";
        int ws = receiveKilledAt(dir, "out.bin", nth, kAppend);
        bool through = WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
        ASSERT_TRUE(through || (WIFSIGNALED(ws) && WTERMSIG(ws) == SIGKILL)) << ws;
        EXPECT_EQ(std::vector<std::string>{"out.bin"}, namesIn(work));
        if (through) {
            EXPECT_TRUE(readFile(out) == "old" + whole) << readFile(out).size();
            break;
        }
        bool wasWhole = readFile(out) == "old" + whole;
        ASSERT_EQ(1, klSesClose(ses, 0, &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, klSesOpen(ses, 0, &c.cc, &c.rr)) << c;
        ASSERT_EQ(3, depth("F.Q"));
        ASSERT_EQ(1, receiveFile(rcv, plain, "out.bin")) << c;
        EXPECT_TRUE(c == C(0, 0) || c == C(1, 117)) << c;
        std::string expect = "old" + whole + (wasWhole ? whole : "");
        EXPECT_TRUE(readFile(out) == expect) << readFile(out).size();
        EXPECT_EQ(std::vector<std::string>{"out.bin"}, namesIn(work));
        std::ofstream(out) << "old";
        ASSERT_EQ(1, sendFile(snd, plain, file)) << c;
    }
    EXPECT_EQ(0, depth("F.Q"));
}

// The record a killed append leaves on its file cuts the file back only when the next append
// that writes finds it on that very file, ending where the killed receive left it: lines
// appended since, or a record of another file (a copy's), leave the file as it is, the data
// appended after it. A New that is refused and an append that takes nothing cut nothing and
// leave the record.
TEST_F(FileFault, KilledAppendsRecordCutsBackOnlyWhatItWrote) {
    struct Case {
        const char* name;
        const char* since; // appended by another program after the kill
        bool otherFile;    // the record names another file
        int disp;
        bool sent;
        Codes code;
        const char* kept; // what the file holds before the data received
        bool recordStays;
    } cases[] = {
        {"killed append", "", false, kAppend, true, C(0, 0), "old", false},
        {"lines appended since", "+line\n", false, kAppend, true, C(0, 0), "oldpartial+line\n",
         false},
        {"record of another file", "", true, kAppend, true, C(0, 0), "oldpartial", false},
        {"new, refused", "", false, kNew, true, C(1, 129), "oldpartial", true},
        {"append on an empty queue", "", false, kAppend, false, C(2, 35), "oldpartial", true},
    };
    make(dir + "/in.bin", 9000);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::ofstream("x.bin") << "oldpartial";
        struct stat st;
        ASSERT_EQ(0, stat(k.otherFile ? dir.c_str() : "x.bin", &st));
        std::string rec = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":3:10";
        if (setxattr("x.bin", "user.klt.append", rec.data(), rec.size(), 0) != 0)
            GTEST_SKIP() << "no extended attributes here";
        std::ofstream("x.bin", std::ios::app) << k.since;
        if (k.sent) {
            ASSERT_EQ(1, sendFile(snd, plain, dir + "/in.bin")) << c;
        }
        setPol(plain, KLPOL_INT_FILE_DISP, k.disp);
        receiveFile(rcv, plain, "x.bin");
        EXPECT_EQ(k.code, c);
        EXPECT_TRUE(readFile("x.bin") ==
                    k.kept + (k.code == C(0, 0) ? pattern(9000) : std::string()))
            << readFile("x.bin").size();
        EXPECT_EQ(k.recordStays, getxattr("x.bin", "user.klt.append", nullptr, 0) > 0);
        if (k.code == C(1, 129)) drain();
        EXPECT_EQ(std::vector<std::string>{"x.bin"}, namesIn(work));
        unlink("x.bin");
    }
}

// Children forked after their parent made a simulated group id, each with the same process id
// (the first of a new PID namespace, as a reused id would be), make ids of their own: every
// group is received whole and nothing stays on the queue.
TEST_F(FileFault, SiblingsWithOnePidMakeGroupsOfTheirOwn) {
    simulate();
    std::string file = dir + "/in.bin";
    make(file, 12000);
    ASSERT_EQ(1, sendFile(snd, plain, file)) << c; // the parent's first group id
    std::vector<pid_t> kids;
    for (int k = 0; k < 2; k++) {
        pid_t pid = fork();
        if (pid == 0) {
            if (unshare(CLONE_NEWPID) != 0) _exit(77);
            pid_t inner = fork();
            if (inner == 0) {
                if (getpid() != 1) _exit(6);
                KLLONG cc = -1, rr = -1;
                KLSESPATHS paths = {dir.c_str(), "klt2.xml", "klthost.xml", PHT_DIR};
                KLHSES s = klSessCreateX("CHILD", &paths, &cc, &rr);
                if (s == 0 || !klSesOpen(s, 0, &cc, &rr)) _exit(2);
                KLHSRV h = klSesCreateSender(s, (char*)"F.Q", &cc, &rr);
                KLHPOL p = klSesCreatePolicy(s, (char*)"CHILD.POLICY", &cc, &rr);
                KLHMSG m = klSesCreateMessage(s, (char*)"CHILD.MSG", &cc, &rr);
                if (h == 0 || m == 0 || !klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, 1, &cc, &rr) ||
                    !klxPolSetIntProp(p, KLPOL_INT_SYNCPOINT, 0, &cc, &rr))
                    _exit(2);
                _exit(klSndSendFile(h, p, 0, 0, nullptr, -1, (char*)file.c_str(), m, &cc, &rr) &&
                              cc == 0
                          ? 0
                          : 3);
            }
            int ws = 0;
            if (inner < 0 || waitpid(inner, &ws, 0) != inner) _exit(5);
            _exit(WIFEXITED(ws) ? WEXITSTATUS(ws) : 4);
        }
        int ws = hvqmReap(pid, 60000);
        if (WIFEXITED(ws) && WEXITSTATUS(ws) == 77) {
            drain();
            GTEST_SKIP() << "a new PID namespace is not permitted here";
        }
        ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << hvqmEnded(ws, 60000);
    }
    EXPECT_EQ(9, depth("F.Q"));
    setPol(plain, KLPOL_INT_FILE_DISP, kReplace);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(1, receiveFile(rcv, plain, "out.bin")) << c;
        EXPECT_EQ(C(0, 0), c);
        EXPECT_TRUE(readFile("out.bin") == pattern(12000));
    }
    EXPECT_EQ(0, depth("F.Q"));
}

} // namespace
