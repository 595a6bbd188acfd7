// The lock checks against frames that forget their lock. Each row is the object call of an
// export, made as a frame would make it that took no lock, or the lock of another session:
// with lock checks (Debug and the sanitizer builds) each aborts, naming the object layer's
// function; made under the lock of the object's own session, as the export's frame makes it,
// it runs through. The program links the library's areas, whose object calls no export offers.
#include <string>

#include "api_fixture.h"
#include "kldst.h"
#include "klmsg.h"
#include "klses.h"
#include "klsrv.h"
#include "klsrvrcv.h"

using namespace apitest;

namespace {

struct Objects {
    KLHSRV snd, rcv;
    KLHDST dst;
    KLHMSG msg;
};

struct Mutation {
    const char* exportName; // whose object call runs without the export's frame
    const char* fn;         // the function the check names
    void (*call)(const Objects&);
};

const Mutation kMutations[] = {
    {"klSndClearErrorCodes", "klTzSrvClearErrorCodes",
     [](const Objects& o) {
         KLERRCODE st;
         klTzSrvClearErrorCodes(o.snd, &st);
     }},
    {"klSndOpen", "klTzSrvOpen",
     [](const Objects& o) {
         KLERRCODE st;
         klTzSrvOpen(o.snd, 0, &st);
     }},
    {"klSndSend", "sendCmd",
     [](const Objects& o) {
         KLERRCODE st;
         char data[] = "x";
         klTzSrvSend(o.snd, 0, 0, 0, 1, data, o.msg, &st);
     }},
    {"klRcvReceive", "Receive",
     [](const Objects& o) {
         KLERRCODE st;
         char data[8];
         int length = 0;
         klTzSrvReceive(o.rcv, 0, 0, sizeof data, &length, data, o.msg, 0, &st);
     }},
    {"klDstOpen", "klTzDstOpen",
     [](const Objects& o) {
         KLERRCODE st;
         klTzDstOpen(o.dst, 0, &st);
     }},
    {"klMsgGetCCSID", "klTzMsgFrameBegin",
     [](const Objects& o) {
         KLERRCODE st;
         int id = KLMSG_INT_CCSID, ccsid = 0;
         klTzMsgGetIntProps(o.msg, 1, &id, &ccsid, &st);
     }},
    {"klMsgWriteBytes", "klTzMsgFrameBegin",
     [](const Objects& o) {
         KLERRCODE st;
         klTzMsgWriteBytes(o.msg, 1, "x", &st);
     }},
};

class LockMutations : public ApiTest {
  protected:
    Objects o{};
    KLHSES other = 0;
    void SetUp() override {
        ApiTest::SetUp();
        session();
        o = {sender("SND.Q1"), receiver("SND.Q2"), distList("DL.ONE"), message("MSG.A")};
        other = newSession("OTHER");
    }
    void TearDown() override {
        if (other != 0) klSesDelete(&other, nullptr, nullptr);
        ApiTest::TearDown();
    }
    // The call made holding the lock of one session, as a frame holds it.
    void underLock(KLHSES session, const Mutation& m) {
        klSesHold hold;
        ASSERT_EQ(1, klSesLockSession(session, &hold));
        m.call(o);
        klSesUnlockSession(&hold, "test");
    }
};

TEST_F(LockMutations, ObjectCallsWithoutTheirSessionsLockAbort) {
#ifndef KL_LOCK_CHECKS
    GTEST_SKIP() << "this build has no lock checks";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Mutation& m : kMutations) {
        SCOPED_TRACE(m.exportName);
        std::string says =
            std::string("klt: ") + m.fn + " runs without holding the lock of the object's session";
        underLock(ses, m);
        EXPECT_DEATH(m.call(o), says) << "no lock";
        EXPECT_DEATH(underLock(other, m), says) << "another session's lock";
    }
#endif
}

} // namespace
