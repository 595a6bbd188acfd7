// Simulated message groups meeting what the library does not see coming: a queue manager that
// keeps groups itself, a list whose members differ, two processes that begin groups at the
// same moment, messages removed under a browse, a group completed during a wait, a lock.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include <algorithm>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "file_fixture.h"

using namespace apitest;

namespace {

class SimGroups : public FileTest {
  protected:
    KLHSRV snd = 0, rcv = 0;
    KLHMSG out = 0, in = 0;
    KLHPOL now = 0; // no syncpoint, no wait

    void SetUp() override {
        FileTest::SetUp();
        hvqmdef("G.Q");
        snd = senderOn("G.Q");
        rcv = receiverOn("G.Q");
        out = message("OUT");
        in = message("IN");
        now = policyOf("GROUP.NOW", 0);
        ASSERT_EQ(1, klPolSetWaitTime(now, 0, &c.cc, &c.rr)) << c;
    }

    // The queue manager's platform (1: the library simulates groups for the services that ask
    // for them), the session opened again for its connection to learn it.
    void platform(int value) {
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, value));
        Codes k;
        ASSERT_EQ(1, klSesClose(ses, 0, &k.cc, &k.rr)) << k;
        ASSERT_EQ(1, klSesOpen(ses, 0, &k.cc, &k.rr)) << k;
    }
    void simulating(KLHSRV h, int on) {
        Codes k;
        ASSERT_EQ(1, klxSrvSetIntProp(h, KLSRV_INT_SIMGRP, on, &k.cc, &k.rr)) << k;
    }
    void sendAs(KLHSRV s, const std::string& text, int status) {
        Codes k;
        EXPECT_EQ(1, klMsgSetGroupStatus(out, status, &k.cc, &k.rr)) << k;
        EXPECT_EQ(1, klSndSend(s, now, 0, 0, (KLLONG)text.size(), (const unsigned char*)text.data(),
                               out, &k.cc, &k.rr))
            << k << " " << text;
    }
    // "<data>/<group status>" of the next message, or "" when none came.
    std::string next(KLHSRV r, KLHPOL p) {
        unsigned char buf[256];
        KLLONG len = 0, status = -1;
        if (!klRcvReceive(r, p, 0, sizeof buf, &len, buf, in, 0, &c.cc, &c.rr)) return "";
        klMsgGetGroupStatus(in, &status, nullptr, nullptr);
        return std::string((const char*)buf, (size_t)len) + "/" + std::to_string(status);
    }
    std::string all(KLHSRV r, KLHPOL p) {
        std::string got;
        for (std::string m = next(r, p); !m.empty(); m = next(r, p)) got += m + " ";
        return got;
    }
};

// A service point that asks for simulated groups on a queue manager of platform 3 (which keeps
// groups itself): the queue manager takes the descriptor extension in front of the data into
// the message's descriptor. Receivers get the data as sent, in their groups, whether their
// service point asks for simulated groups or not; a single through a simulating sender is a
// group of one (status 7). A file sent so arrives whole.
TEST_F(SimGroups, QueueManagerThatKeepsGroupsTakesTheExtension) {
    KLHSRV plainRcv = receiverOn("G.Q");
    maxLength("G.Q", 8192); // a file of 12000 bytes is three chunks
    simulating(snd, 1);
    simulating(rcv, 1);
    for (KLHSRV r : {rcv, plainRcv}) {
        sendAs(snd, "g1", 3);
        sendAs(snd, "g2", 1);
        sendAs(snd, "g3", 5);
        sendAs(snd, "single", 0);
        EXPECT_EQ("g1/3 g2/1 g3/5 single/7 ", all(r, now));
    }
    std::string file = dir + "/in.bin";
    make(file, 12000);
    ASSERT_EQ(1, sendFile(snd, plain, file)) << c;
    ASSERT_EQ(1, receiveFile(plainRcv, plain, "out.bin")) << c;
    EXPECT_TRUE(readFile("out.bin") == pattern(12000));
    EXPECT_EQ(0, depth("G.Q"));
}

// A simulating sender puts its group's id as every member's correlation id, in place of one
// the program set. A receiver finds it there on any queue manager; the message's group id holds
// it too on one that keeps groups (platform 3, which takes the extension into the descriptor),
// and is all zeros on platform 1, which keeps none.
TEST_F(SimGroups, MembersCarryTheirGroupsIdAsCorrelationId) {
    simulating(snd, 1);
    simulating(rcv, 1);
    for (int platformValue : {1, 3}) {
        SCOPED_TRACE("platform " + std::to_string(platformValue));
        platform(platformValue);
        ASSERT_EQ(1, klMsgSetCorrelId(out, 4, (const unsigned char*)"MINE", &c.cc, &c.rr)) << c;
        const int statuses[] = {3, 5, 3, 5};
        for (int i = 0; i < 4; i++) sendAs(snd, "m" + std::to_string(i), statuses[i]);
        std::string correl[4], group[4];
        for (int i = 0; i < 4; i++) {
            ASSERT_EQ("m" + std::to_string(i) + "/" + std::to_string(statuses[i]), next(rcv, now));
            char id[24];
            KLLONG len = 0;
            ASSERT_EQ(1, klMsgGetCorrelId(in, sizeof id, &len, (unsigned char*)id, &c.cc, &c.rr));
            correl[i].assign(id, (size_t)len);
            ASSERT_EQ(
                1, klxMsgGetStringProp(in, KLMSG_STR_GROUP_ID, sizeof id, &len, id, &c.cc, &c.rr));
            group[i].assign(id, (size_t)len);
        }
        EXPECT_EQ(correl[0], correl[1]);
        EXPECT_EQ(correl[2], correl[3]);
        EXPECT_NE(correl[0], correl[2]);
        EXPECT_NE(std::string(24, '\0'), correl[0]);
        EXPECT_EQ(std::string::npos, correl[0].find("MINE"));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(platformValue == 1 ? std::string(24, '\0') : correl[i], group[i]) << i;
    }
}

// A list whose first member simulates groups and whose others do not, on a queue manager that
// takes the list in one put: each member is sent as its own service point asks, the others
// with their data as it is.
TEST_F(SimGroups, ListSendsEachMemberAsItsServicePointAsks) {
    KLHSES lists = 0;
    KLHDST list = listSession(1, &lists);
    ASSERT_NE(0, list);
    ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, 1));
    ASSERT_EQ(1, klSesClose(lists, 0, &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, klSesOpen(lists, 0, &c.cc, &c.rr)) << c;
    KLHSRV first = klDstGetSenderHandle(list, 0, &c.cc, &c.rr);
    simulating(first, 1);
    ASSERT_EQ(1, klDstSend(list, 0, 0, 5, (const unsigned char*)"hello", 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(C(0, 0), c);
    const char* queues[3] = {"SP.Q1", "SP.Q2", "SP.Q3"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(queues[i]);
        KLHSRV r = klSesCreateReceiver(lists, (char*)queues[i], &c.cc, &c.rr);
        simulating(r, i == 0);
        KLHPOL p = klSesCreatePolicy(lists, (char*)"LIST.NOW", &c.cc, &c.rr);
        klPolSetWaitTime(p, 0, &c.cc, &c.rr);
        unsigned char buf[256];
        KLLONG len = 0;
        ASSERT_EQ(1, klRcvReceive(r, p, 0, sizeof buf, &len, buf, 0, 0, &c.cc, &c.rr)) << c;
        EXPECT_EQ("hello", std::string((const char*)buf, (size_t)len));
    }
    klSesDelete(&lists, nullptr, nullptr);
}

// A sender of G.Q that simulates groups, in a session of a forked child's own, and a policy
// outside syncpoint; _exit(2) when any of it cannot be made.
struct ChildSender {
    KLHSRV snd = 0;
    KLHMSG msg = 0;
    KLHPOL pol = 0;
    explicit ChildSender(const std::string& dir) {
        KLLONG cc = -1, rr = -1;
        KLSESPATHS paths = {dir.c_str(), "klt2.xml", "klthost.xml", PHT_DIR};
        KLHSES s = klSessCreateX("CHILD", &paths, &cc, &rr);
        snd =
            s != 0 && klSesOpen(s, 0, &cc, &rr) ? klSesCreateSender(s, (char*)"G.Q", &cc, &rr) : 0;
        msg = snd != 0 ? klSesCreateMessage(s, (char*)"OUT", &cc, &rr) : 0;
        pol = msg != 0 ? klSesCreatePolicy(s, (char*)"CHILD.NOW", &cc, &rr) : 0;
        if (pol == 0 || !klxSrvSetIntProp(snd, KLSRV_INT_SIMGRP, 1, &cc, &rr) ||
            !klxPolSetIntProp(pol, KLPOL_INT_SYNCPOINT, 0, &cc, &rr))
            _exit(2);
    }
    // One message with its group status; _exit(3) when it does not go.
    void send(const std::string& text, int status) {
        KLLONG cc = -1, rr = -1;
        if (!klMsgSetGroupStatus(msg, status, &cc, &rr) ||
            !klSndSend(snd, pol, 0, 0, (KLLONG)text.size(), (const unsigned char*)text.data(), msg,
                       &cc, &rr))
            _exit(3);
    }
};

// Two processes that begin simulated groups at the same moment make groups of their own: put
// A1 B1 B2 B3 A2 A3, the groups come whole, each in order.
TEST_F(SimGroups, TwoProcessesAtTheSameMomentKeepTheirGroupsApart) {
    platform(1);
    simulating(snd, 1);
    simulating(rcv, 1);
    int go[2];
    ASSERT_EQ(0, pipe(go));
    pid_t pid = fork(); // before any group: the child starts from what the parent knew then
    if (pid == 0) {
        char byte;
        if (read(go[0], &byte, 1) != 1) _exit(1);
        ChildSender k(dir);
        k.send("B1", 3), k.send("B2", 1), k.send("B3", 5);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    sendAs(snd, "A1", 3);
    ASSERT_EQ(1, write(go[1], "g", 1));
    int ws = hvqmReap(pid, 60000);
    close(go[0]), close(go[1]);
    ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    sendAs(snd, "A2", 1);
    sendAs(snd, "A3", 5);
    EXPECT_EQ("A1/3 A2/1 A3/5 B1/3 B2/1 B3/5 ", all(rcv, plain));
}

// A /dev/shm of the process's own: a mount namespace with a new tmpfs there. 0 when the
// process may not make one.
bool ownShm() {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("klt-test", "/dev/shm", "tmpfs", 0, "mode=1777") == 0;
}

// In a process of its own: `groups` groups of two simulated messages, "<tag><n>a" and
// "<tag><n>b", through a sender of G.Q; after the first `pauseAt` it says so on `told` and
// waits for a byte on `resume` (pauseAt -1: no pause). Exit 0 when every send went.
[[noreturn]] void sendGroups(const std::string& dir, char tag, int groups, int pauseAt = -1,
                             int told = -1, int resume = -1) {
    ChildSender k(dir);
    for (int n = 0; n < groups; n++) {
        char byte = 0;
        if (n == pauseAt && (write(told, "h", 1) != 1 || read(resume, &byte, 1) != 1)) _exit(4);
        k.send(tag + std::to_string(n) + "a", 3);
        k.send(tag + std::to_string(n) + "b", 5);
    }
    _exit(0);
}

// What becomes of a stamp file that the user's processes could share in /dev/shm.
enum Stamp { kOwnEach, kRemoved, kCutShort };

// In a process of its own, with a /dev/shm of its own: sender A sends its first groups; the
// stamp file is then removed or cut short, or left (each sender then has a /dev/shm of its
// own); A sends the rest while B sends all of its groups. Exit 0 when both senders did, 77
// when no /dev/shm of its own can be made.
[[noreturn]] void twoSenders(const std::string& dir, Stamp stamp, int groups) {
    if (!ownShm()) _exit(77);
    std::string file = "/dev/shm/klt.unique." + std::to_string(getuid());
    std::ofstream(file) << std::string(8, '\0');
    int half[2], resume[2];
    if (pipe(half) != 0 || pipe(resume) != 0) _exit(4);
    pid_t a = fork();
    if (a == 0) {
        if (stamp == kOwnEach && !ownShm()) _exit(5);
        sendGroups(dir, 'A', groups, groups / 2, half[1], resume[0]);
    }
    char byte = 0;
    if (read(half[0], &byte, 1) != 1) _exit(7);
    if (stamp == kRemoved) unlink(file.c_str());
    if (stamp == kCutShort && truncate(file.c_str(), 0) != 0) _exit(8);
    pid_t b = fork();
    if (b == 0) {
        if (stamp == kOwnEach && !ownShm()) _exit(5);
        sendGroups(dir, 'B', groups);
    }
    if (write(resume[1], "r", 1) != 1) _exit(9);
    int wa = hvqmReap(a, 60000), wb = hvqmReap(b, 60000);
    if (wa != 0 || wb != 0)
        fprintf(stderr, "sender A: %s, B: %s\n", hvqmEnded(wa, 60000).c_str(),
                hvqmEnded(wb, 60000).c_str());
    _exit(wa == 0 && wb == 0 ? 0 : 1);
}

// Group ids of two processes that send simulated groups at once are their own, whatever
// becomes of a stamp file in /dev/shm: one for each process (none shared), one removed or one
// cut short while they send. Every group comes whole to a receive that waits for whole
// groups, no process ends by a signal, and no id serves two groups.
TEST_F(SimGroups, GroupIdsOfTwoProcessesNeedNoSharedFile) {
    platform(1);
    simulating(rcv, 1);
    const int kGroups = 20;
    for (Stamp stamp : {kOwnEach, kRemoved, kCutShort}) {
        SCOPED_TRACE(stamp);
        pid_t pid = fork();
        if (pid == 0) twoSenders(dir, stamp, kGroups);
        int ws = hvqmReap(pid, 120000);
        if (WIFEXITED(ws) && WEXITSTATUS(ws) == 77)
            GTEST_SKIP() << "no mount namespace of its own may be made here";
        ASSERT_EQ(0, ws) << hvqmEnded(ws, 120000);
        std::map<std::string, std::string> groups; // id: "<data>/<group status> ..."
        unsigned char buf[64], id[24];
        KLLONG len = 0, status = -1, idLen = 0;
        while (klRcvReceive(rcv, now, 0, sizeof buf, &len, buf, in, 0, &c.cc, &c.rr)) {
            klMsgGetGroupStatus(in, &status, nullptr, nullptr);
            ASSERT_EQ(1, klMsgGetCorrelId(in, sizeof id, &idLen, id, &c.cc, &c.rr)) << c;
            groups[std::string((const char*)id, 16)] +=
                std::string((const char*)buf, (size_t)len) + "/" + std::to_string(status) + " ";
        }
        EXPECT_EQ(C(2, 35), c);
        EXPECT_EQ(0, depth("G.Q"));
        std::vector<std::string> got, want;
        for (const auto& g : groups) got.push_back(g.second);
        for (char tag : {'A', 'B'})
            for (int n = 0; n < kGroups; n++) {
                std::string t = tag + std::to_string(n);
                want.push_back(t + "a/3 " + t + "b/5 ");
            }
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, got);
    }
}

// A group's message whose put fails (a full queue) is not counted: sent again, it takes its
// number again, and the group comes whole; through a sender and through a list in one put,
// with simulated groups and with the queue manager's own.
TEST_F(SimGroups, MessageWhosePutFailsIsNumberedAgain) {
    for (bool simulated : {true, false}) {
        SCOPED_TRACE(simulated ? "simulated groups" : "the queue manager's groups");
        KLHSES lists = 0;
        KLHDST list = listSession(1, &lists);
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, simulated ? 1 : 3));
        ASSERT_EQ(1, klSesClose(lists, 0, &c.cc, &c.rr)) << c;
        ASSERT_EQ(1, klSesOpen(lists, 0, &c.cc, &c.rr)) << c;
        KLHSRV sender = klSesCreateSender(lists, (char*)"SP.Q1", &c.cc, &c.rr);
        KLHSRV r = klSesCreateReceiver(lists, (char*)"SP.Q1", &c.cc, &c.rr);
        for (int i = 0; i < 3; i++)
            simulating(klDstGetSenderHandle(list, i, &c.cc, &c.rr), simulated);
        simulating(sender, simulated);
        simulating(r, simulated);
        KLHPOL p = klSesCreatePolicy(lists, (char*)"PUT.FAILS", &c.cc, &c.rr);
        klxPolSetIntProp(p, KLPOL_INT_SYNCPOINT, 0, &c.cc, &c.rr);
        klxPolSetIntProp(p, KLPOL_INT_RETRY_COUNT, 0, &c.cc, &c.rr);
        klPolSetWaitTime(p, 0, &c.cc, &c.rr);
        KLHMSG m = klSesCreateMessage(lists, (char*)"PUT.FAILS", &c.cc, &c.rr);
        auto put = [&](bool viaList, const char* t, int status) {
            klMsgSetGroupStatus(m, status, &c.cc, &c.rr);
            return viaList
                       ? klDstSend(list, p, 0, 2, (const unsigned char*)t, m, &c.cc, &c.rr)
                       : klSndSend(sender, p, 0, 0, 2, (const unsigned char*)t, m, &c.cc, &c.rr);
        };
        for (bool viaList : {false, true}) {
            SCOPED_TRACE(viaList ? "a list" : "a sender");
            ASSERT_EQ(1, put(viaList, "g1", 3)) << c;
            hvqmCtlInjectNext("HVPUT", 1, 2, 2053);
            EXPECT_EQ(0, put(viaList, "g2", 1));
            hvqmCtlInjectClear();
            ASSERT_EQ(1, put(viaList, "g2", 1)) << c;
            ASSERT_EQ(1, put(viaList, "g3", 5)) << c;
            std::string got;
            unsigned char buf[64];
            KLLONG len = 0;
            while (klRcvReceive(r, p, 0, sizeof buf, &len, buf, 0, 0, &c.cc, &c.rr))
                got += std::string((const char*)buf, (size_t)len) + " ";
            EXPECT_EQ("g1 g2 g3 ", got);
        }
        klSesDelete(&lists, nullptr, nullptr);
    }
}

// The usual loop of browse next and receive current (KLBRW_RECEIVE_CURRENT) over simulated
// groups processes every group, though the first message of the group browsed last is gone.
TEST_F(SimGroups, BrowseNextWithReceiveCurrentTakesEveryGroup) {
    platform(1);
    simulating(snd, 1);
    simulating(rcv, 1);
    for (int whole : {0, 1}) {
        SCOPED_TRACE(whole ? "waiting for whole groups" : "not waiting for whole groups");
        setPol(now, KLPOL_INT_WAIT_WHOLE_GROUP, whole);
        for (const char* g : {"a", "b", "c"}) {
            sendAs(snd, std::string(g) + "1", 3);
            sendAs(snd, std::string(g) + "2", 5);
        }
        sendAs(snd, "single", 0);
        std::string got;
        unsigned char buf[256];
        KLLONG len = 0;
        while (klRcvBrowse(rcv, now, KLBRW_NEXT, sizeof buf, &len, buf, in, 0, &c.cc, &c.rr)) {
            got += std::string((const char*)buf, (size_t)len) + " ";
            ASSERT_EQ(1, klRcvBrowse(rcv, now, KLBRW_RECEIVE_CURRENT, sizeof buf, &len, buf, in, 0,
                                     &c.cc, &c.rr))
                << c;
        }
        EXPECT_EQ(C(2, 35), c);
        EXPECT_EQ("a1 a2 b1 b2 c1 c2 single ", got);
        EXPECT_EQ(0, depth("G.Q"));
    }
}

// A receive that waits for whole simulated groups waits the policy's wait, here less than a
// second, and delivers a group as soon as it is whole: one that another thread's session
// sends while the receive waits (an incomplete group stands before it).
TEST_F(SimGroups, WholeGroupReceiveWaitsForAGroupToComplete) {
    platform(1);
    simulating(snd, 1);
    simulating(rcv, 1);
    sendAs(snd, "g1", 3);
    sendAs(snd, "g2", 1);
    KLHPOL p = policyOf("GROUP.WAIT", 0);
    ASSERT_EQ(1, klPolSetWaitTime(p, 900, &c.cc, &c.rr)) << c;
    std::promise<void> ready, go;
    std::shared_future<void> started = go.get_future().share();
    std::thread other([this, &ready, started] {
        // a session of this thread's own, and so a connection of its own, made before the
        // receive starts: only the sends fall within its wait
        KLHSES s = openSession("OTHER");
        KLLONG cc = -1, rr = -1;
        KLHSRV os = klSesCreateSender(s, (char*)"G.Q", &cc, &rr);
        KLHPOL op = klSesCreatePolicy(s, (char*)"OTHER.NOW", &cc, &rr);
        KLHMSG m = klSesCreateMessage(s, (char*)"OTHER", &cc, &rr);
        klxPolSetIntProp(op, KLPOL_INT_SYNCPOINT, 0, &cc, &rr);
        klxSrvSetIntProp(os, KLSRV_INT_SIMGRP, 1, &cc, &rr);
        klSndOpen(os, op, &cc, &rr);
        ready.set_value();
        started.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const char* t : {"x1", "x2"}) {
            klMsgSetGroupStatus(m, t[1] == '1' ? 3 : 5, &cc, &rr);
            klSndSend(os, op, 0, 0, 2, (const unsigned char*)t, m, &cc, &rr);
        }
        klSesDelete(&s, nullptr, nullptr);
    });
    ready.get_future().wait();
    go.set_value();
    EXPECT_EQ("x1/3", next(rcv, p)) << c;
    EXPECT_EQ("x2/5", next(rcv, p)) << c;
    other.join();
}

// A receiver's browse with lock of a group's first message does not hide that group from the
// receiver's own receive that waits for whole groups: the group comes first, then the single
// behind it.
TEST_F(SimGroups, BrowseLockDoesNotHideTheGroup) {
    platform(1);
    simulating(snd, 1);
    simulating(rcv, 1);
    sendAs(snd, "g1", 3);
    sendAs(snd, "g2", 5);
    sendAs(snd, "single", 0);
    unsigned char buf[256];
    KLLONG len = 0;
    ASSERT_EQ(1, klRcvBrowse(rcv, now, KLBRW_FIRST | KLBRW_LOCK, sizeof buf, &len, buf, in, 0,
                             &c.cc, &c.rr))
        << c;
    EXPECT_EQ("g1", std::string((const char*)buf, (size_t)len));
    EXPECT_EQ("g1/3 g2/5 single/7 ", all(rcv, now));
    EXPECT_EQ(0, depth("G.Q"));
}

// A member of a group that expires before it is received, for receives that wait for whole
// groups and for those that do not. The queue manager's groups lose nothing else: the rest
// comes in order, also to a receiver in the middle of the group when the member expired, and
// a group whose last member expired ends with the member before it (status middle). A
// simulated group cannot tell an expired member from one not sent or not committed yet: a
// receiver in the middle of it waits for that member and a receive that waits for whole
// groups never takes it; a receive that does not takes its first members, and once that
// receiver is closed, what is left of the group. Nothing stays on the queue.
TEST_F(SimGroups, MemberThatExpiresLeavesNothingNoReceiverTakes) {
    struct Case {
        int whole, wait;
        int gone;            // the member of five that expires
        int before;          // members received before it is sent
        const char* got[2];  // received (queue manager's groups, simulated ones), then
        const char* rest[2]; // received without waiting for whole groups, "|" where the
                             // receiver is closed
    } cases[] = {
        {0, 0, 3, 0, {"g1/3 g2/1 g4/1 g5/5 ", "g1/3 g2/1 "}, {"|", "|g4/1 g5/5 "}},
        {0, 300, 3, 2, {"g1/3 g2/1 g4/1 g5/5 ", "g1/3 g2/1 "}, {"|", "|g4/1 g5/5 "}},
        {1, 0, 3, 0, {"g1/3 g2/1 g4/1 g5/5 ", ""}, {"|", "g1/3 g2/1 |g4/1 g5/5 "}},
        {1, 300, 3, 0, {"g1/3 g2/1 g4/1 g5/5 ", ""}, {"|", "g1/3 g2/1 |g4/1 g5/5 "}},
        {0, 0, 5, 0, {"g1/3 g2/1 g3/1 g4/1 ", "g1/3 g2/1 g3/1 g4/1 "}, {"|", "|"}},
    };
    KLHPOL shortLived = policyOf("GROUP.SHORT", 0);
    setPol(shortLived, KLPOL_INT_EXPIRY, 1); // a tenth of a second
    KLHPOL p = policyOf("GROUP.EXP", 0);
    auto send = [&](int seq, int gone) {
        Codes k;
        std::string text = "g" + std::to_string(seq);
        EXPECT_EQ(1, klMsgSetGroupStatus(out, seq == 1 ? 3 : seq == 5 ? 5 : 1, &k.cc, &k.rr));
        EXPECT_EQ(1, klSndSend(snd, seq == gone ? shortLived : now, 0, 0, (KLLONG)text.size(),
                               (const unsigned char*)text.data(), out, &k.cc, &k.rr))
            << k << " " << text;
    };
    setPol(now, KLPOL_INT_WAIT_WHOLE_GROUP, 0);
    for (int sim : {0, 1}) {
        if (sim) {
            platform(1);
            simulating(snd, 1);
            simulating(rcv, 1);
        }
        for (const Case& t : cases) {
            SCOPED_TRACE(std::string(sim ? "simulated" : "queue manager's") + " groups, whole " +
                         std::to_string(t.whole) + ", wait " + std::to_string(t.wait) +
                         ", member " + std::to_string(t.gone) + " gone, " +
                         std::to_string(t.before) + " received before");
            setPol(p, KLPOL_INT_WAIT_WHOLE_GROUP, t.whole);
            ASSERT_EQ(1, klPolSetWaitTime(p, t.wait, &c.cc, &c.rr)) << c;
            std::string got;
            for (int seq = 1; seq <= 5; seq++) {
                send(seq, t.gone);
                if (seq == t.before)
                    for (int i = 0; i < t.before; i++) got += next(rcv, p) + " ";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(t.got[sim], got + all(rcv, p));
            EXPECT_EQ(C(2, 35), c);
            std::string rest = all(rcv, now) + "|";
            ASSERT_EQ(1, klRcvClose(rcv, now, &c.cc, &c.rr)) << c;
            EXPECT_EQ(t.rest[sim], rest + all(rcv, now));
            sendAs(snd, "x1", 3);
            sendAs(snd, "x2", 5);
            EXPECT_EQ("x1/3 x2/5 ", all(rcv, p));
            // the expired member leaves with a later receive's sweep of the queue
            for (int i = 0; i < 100 && depth("G.Q") != 0; i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                next(rcv, now);
            }
            EXPECT_EQ(0, depth("G.Q"));
        }
    }
}

} // namespace
