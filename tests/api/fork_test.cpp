// fork(): a child forked while the parent has sessions, and while another of the parent's
// threads waits inside the library holding its session's lock. In the child the parent's
// sessions and objects answer their handle errors at once (their locks may be held by threads
// the child does not have), a session of its own works end to end, and its trace lines go to
// a file of its own under its own process and thread numbers.
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "api_fixture.h"

using namespace apitest;

namespace {

class ApiFork : public ApiTest {
  protected:
    void SetUp() override { prepare(true); }
};

// What the child found, one bit each; 0 when all was as the README says.
enum {
    PARENT_SESSION = 1,
    PARENT_SENDER = 2,
    PARENT_DELETE = 4,
    OWN_CREATE = 8,
    OWN_OPEN = 16,
    OWN_ROUND_TRIP = 32,
    OWN_DELETE = 64,
};

int childBody(const std::string& dir, KLHSES parent, KLHSRV parentSender) {
    int found = 0;
    KLLONG cc = -1, rr = -1, len = 0;
    char name[32];
    klSesGetName(parent, sizeof name, &len, name, &cc, &rr);
    if (!(cc == 2 && rr == 14)) found |= PARENT_SESSION;
    klSndSend(parentSender, 0, 0, 0, 4, (const unsigned char*)"NOPE", 0, &cc, &rr);
    if (!(cc == 2 && rr == 12)) found |= PARENT_SENDER;
    KLHSES p = parent;
    klSesDelete(&p, &cc, &rr);
    if (!(cc == 2 && rr == 14) || p != parent) found |= PARENT_DELETE;

    KLSESPATHS paths = {dir.c_str(), "klt.xml", "klthost.xml", PHT_DIR};
    KLHSES mine = klSessCreateX("CHILD", &paths, &cc, &rr);
    if (mine == 0) return found | OWN_CREATE;
    if (!klSesOpen(mine, 0, &cc, &rr)) found |= OWN_OPEN;
    KLHSRV snd = klSesCreateSender(mine, "SND.Q1", &cc, &rr);
    KLHSRV rcv = klSesCreateReceiver(mine, "SND.Q1", &cc, &rr);
    KLHPOL noWait = klSesCreatePolicy(mine, "NO.WAIT", &cc, &rr);
    klPolSetWaitTime(noWait, 0, &cc, &rr);
    unsigned char buf[16];
    KLLONG got = 0;
    if (!klSndSend(snd, noWait, 0, 0, 5, (const unsigned char*)"CHILD", 0, &cc, &rr) ||
        !klRcvReceive(rcv, noWait, 0, sizeof buf, &got, buf, 0, 0, &cc, &rr) || got != 5 ||
        memcmp(buf, "CHILD", 5) != 0)
        found |= OWN_ROUND_TRIP;
    if (!klSesDelete(&mine, &cc, &rr)) found |= OWN_DELETE;
    return found;
}

TEST_F(ApiFork, AChildWorksWithSessionsOfItsOwnOnly) {
    session();
    openSession();
    KLHSRV snd = sender("SND.Q1");
    KLHSRV waiting = receiver("SND.Q2");
    KLHPOL wait = policy("WAIT.2S");
    Codes c;
    ASSERT_EQ(1, klPolSetWaitTime(wait, 2000, &c.cc, &c.rr)) << c;
    // Another thread of the parent waits in a receive, holding the session's lock, through the
    // fork: the fork follows once the receive sleeps in its wait (on a machine so slow that the
    // wait is over by then, the child finds the lock free, which it must handle too).
    std::atomic<bool> received{false};
    std::thread receiving([&] {
        klRcvReceive(waiting, wait, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
        received = true;
    });
    hvqmUntilAGetSleeps(dir, [&] { return received.load(); });
    pid_t child = fork();
    if (child == 0) _exit(childBody(dir, ses, snd));
    ASSERT_GT(child, 0);
    int status = hvqmReap(child, 20000);
    EXPECT_NE(-1, status) << "the child hung";
    receiving.join();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status)) << "what the child found (bits of the enum above)";

    // The child's lines are in a file under its own number, with its own thread's number (its
    // one thread's id is its process id); the parent's file has none of them.
    char own[32];
    std::snprintf(own, sizeof own, "/KLT%5.5d.TRC", (int)(child % 100000));
    std::string childTrace = readFile(dir + own);
    char number[16];
    std::snprintf(number, sizeof number, "(%5.5d)", (int)(child % 100000));
    EXPECT_NE(std::string::npos, childTrace.find("klSessCreateX")) << childTrace.substr(0, 2000);
    EXPECT_NE(std::string::npos, childTrace.find(number));
    EXPECT_EQ(std::string::npos, trace().find(number));
    // The parent's session goes on.
    char name[32];
    KLLONG len = 0;
    EXPECT_EQ(1, klSesGetName(ses, sizeof name, &len, name, &c.cc, &c.rr)) << c;
}

// Two threads that fork at once, over and over, with a session open: each fork gives back the
// locks it took, so neither thread nor the session is left waiting on a lock that nobody will
// give back. Run in a process of its own, which is killed if it hangs.
TEST_F(ApiFork, TwoThreadsForkingAtOnceBothGoOn) {
    session(); // writes the repository the runner's session reads
    pid_t runner = fork();
    if (runner == 0) {
        KLLONG cc = -1, rr = -1, len = 0;
        KLSESPATHS paths = {dir.c_str(), "klt.xml", "klthost.xml", PHT_DIR};
        KLHSES mine = klSessCreateX("FORKS", &paths, &cc, &rr);
        if (mine == 0) _exit(2);
        auto forks = [] {
            for (int i = 0; i < 100; i++) {
                pid_t p = fork();
                if (p == 0) _exit(0);
                if (p > 0) waitpid(p, nullptr, 0);
            }
        };
        std::thread a(forks), b(forks);
        a.join();
        b.join();
        char name[32];
        if (!klSesGetName(mine, sizeof name, &len, name, &cc, &rr)) _exit(3);
        _exit(klSesDelete(&mine, &cc, &rr) ? 0 : 4);
    }
    ASSERT_GT(runner, 0);
    // 200 forks take a second or two as built, up to a minute under a sanitizer on a busy
    // machine: the bound only ends a runner that hangs.
    int status = hvqmReap(runner, 240000);
    ASSERT_NE(-1, status) << "the forking threads hung (killed after 240 s)";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace
