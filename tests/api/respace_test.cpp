// A response service of one session named by the sends and receives of another: the calls of
// the other session prepare it and hand a receive's delivery back under its own session's
// lock, never under theirs, so the owner's own calls on it are not disturbed, a delete of it
// waits for no call of the other session, and no thread waits for one session's lock while it
// holds another's. Run in the sanitizer suites too.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "api_fixture.h"

using namespace apitest;

namespace {

using Clock = std::chrono::steady_clock;

class ApiForeignResponse : public ApiTest {
  protected:
    KLHSES owner = 0;
    KLHPOL noWait = 0; // the other session's, for receives that wait for nothing

    void SetUp() override {
        ApiTest::SetUp();
        session();
        openSession();
        owner = newSession("OWNER");
        Codes c;
        ASSERT_EQ(1, klSesOpen(owner, 0, &c.cc, &c.rr)) << c;
        noWait = policy("NO.WAIT");
        ASSERT_EQ(1, klPolSetWaitTime(noWait, 0, &c.cc, &c.rr)) << c;
    }
    void TearDown() override {
        if (owner != 0) {
            EXPECT_EQ(1, klSesDelete(&owner, nullptr, nullptr));
        }
        ApiTest::TearDown();
    }
    KLHSRV ownersSender(const char* name) {
        Codes c;
        KLHSRV h = klSesCreateSender(owner, (char*)name, &c.cc, &c.rr);
        EXPECT_NE(0, h) << c;
        return h;
    }
};

// The owner opens, sends through and closes its response sender, and opens, drains, closes,
// deletes and makes again its reply receiver, while the other session's threads name the
// receiver in the requests they send and the sender in the receives of those requests. The
// owner's calls fail no more than they do alone (never), and the other session's give their
// own answers.
TEST_F(ApiForeignResponse, OwnersCallsAreUndisturbed) {
    // Named by the sends: its queue is their reply-to.
    Codes c;
    std::atomic<int32_t> replies{klSesCreateReceiver(owner, (char*)"SND.Q2", &c.cc, &c.rr)};
    // Named by the receives: a response sender, which the first receive names after the
    // requests' reply-to; the later ones find it so named, and neither close nor rename it.
    KLHSRV resp = ownersSender("RESP.R");
    KLHSRV requests = sender("SND.Q1"), incoming = receiver("SND.Q1");
    ASSERT_EQ(1,
              klSndSend(requests, 0, replies, 0, 4, (const unsigned char*)"REQ.", 0, &c.cc, &c.rr))
        << c;
    ASSERT_EQ(1, klRcvReceive(incoming, noWait, 0, 0, nullptr, nullptr, 0, resp, &c.cc, &c.rr))
        << c;
    KLHPOL ownerNoWait = klSesCreatePolicy(owner, (char*)"NO.WAIT", nullptr, nullptr);
    ASSERT_EQ(1, klPolSetWaitTime(ownerNoWait, 0, nullptr, nullptr));
    // Rounds of the owner; every 25th deletes the reply receiver and makes it again. The
    // failed calls.
    auto ownerRounds = [&](int rounds) {
        int failed = 0;
        for (int i = 0; i < rounds; i++) {
            Codes o;
            failed += klSndOpen(resp, 0, &o.cc, &o.rr) != 1;
            failed +=
                klSndSend(resp, 0, 0, 0, 4, (const unsigned char*)"MINE", 0, &o.cc, &o.rr) != 1;
            failed += klSndClose(resp, 0, &o.cc, &o.rr) != 1;
            int32_t r = replies;
            failed += klRcvOpen(r, 0, &o.cc, &o.rr) != 1;
            while (klRcvReceive(r, ownerNoWait, 0, 0, nullptr, nullptr, 0, 0, &o.cc, &o.rr) == 1) {}
            failed += !(o == C(2, 35));
            failed += klRcvClose(r, 0, &o.cc, &o.rr) != 1;
            if (i % 25 == 24) {
                failed += klSesDeleteReceiver(owner, &r, &o.cc, &o.rr) != 1;
                replies = r = klSesCreateReceiver(owner, (char*)"SND.Q2", &o.cc, &o.rr);
                failed += r == 0;
            }
        }
        return failed;
    };
    EXPECT_EQ(0, ownerRounds(100)) << "alone";

    std::atomic<bool> stop{false};
    std::atomic<int> odd{0}, received{0}, sent{0};
    std::atomic<long> oddAnswer{0};
    auto note = [&](int call, const Codes& a, bool allowed) {
        if (!allowed && odd++ == 0) oddAnswer = call * 100000L + a.cc * 10000L + a.rr;
    };
    std::vector<std::thread> others;
    // Requests whose reply-to is the reply receiver's queue; its handle may be gone (2/108).
    others.emplace_back([&] {
        while (!stop) {
            Codes a;
            int rc = klSndSend(requests, 0, replies, 0, 4, (const unsigned char*)"REQ.", 0, &a.cc,
                               &a.rr);
            sent += rc == 1;
            note(1, a, a == C(0, 0) || a == C(2, 108));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Their receives: a message, or none (35).
    others.emplace_back([&] {
        while (!stop) {
            Codes a;
            int rc = klRcvReceive(incoming, noWait, 0, 0, nullptr, nullptr, 0, resp, &a.cc, &a.rr);
            received += rc == 1;
            note(2, a, a == C(0, 0) || a == C(2, 35));
        }
    });
    // As long as the other race tests: short in the suite, longer by KLT_RACE_SECONDS.
    const char* seconds = std::getenv("KLT_RACE_SECONDS");
    auto length = std::chrono::milliseconds(seconds != nullptr ? std::atoi(seconds) * 1000 : 1500);
    int failed = 0;
    for (auto start = Clock::now(); Clock::now() - start < length;) failed += ownerRounds(25);
    stop = true;
    for (std::thread& t : others) t.join();
    EXPECT_EQ(0, failed) << "beside the other session";
    EXPECT_EQ(0, odd.load()) << "first odd call (call, cc, rr): " << oddAnswer.load();
    EXPECT_GT(sent.load(), 0);
    EXPECT_GT(received.load(), 0);
}

// The other session waits in a receive that names the owner's response service; the owner
// deletes the service, and another of its threads then sends the message awaited. The delete
// does not wait for the receive (which holds the owner's lock at no time): the receive still
// waits when the delete and the owner's next call are done, and ends with the message.
TEST_F(ApiForeignResponse, DeleteWaitsForNoCallOfTheOtherSession) {
    KLHSRV resp = ownersSender("RESP.Q2");
    KLHSRV toQ1 = ownersSender("SND.Q1");
    KLHSRV incoming = receiver("SND.Q1");
    KLHPOL wait = policy("WAIT.MINUTE");
    ASSERT_EQ(1, klPolSetWaitTime(wait, 60000, nullptr, nullptr));
    Codes got;
    std::atomic<bool> received{false};
    std::thread receiving([&] {
        klRcvReceive(incoming, wait, 0, 0, nullptr, nullptr, 0, resp, &got.cc, &got.rr);
        received = true;
    });
    if (!hvqmUntilAGetSleeps(dir, [&] { return received.load(); })) {
        receiving.join();
        FAIL() << "the receive ended without waiting: " << got;
    }
    Codes c;
    EXPECT_EQ(1, klSesDeleteSender(owner, &resp, &c.cc, &c.rr)) << c;
    EXPECT_EQ(-1, resp);
    char name[32];
    KLLONG len = 0;
    EXPECT_EQ(1, klSesGetName(owner, sizeof name, &len, name, &c.cc, &c.rr)) << c;
    EXPECT_FALSE(received.load()) << "the delete waited for the receive to end";
    std::thread sending([&] {
        Codes s;
        EXPECT_EQ(1, klSndSend(toQ1, 0, 0, 0, 4, (const unsigned char*)"WAIT", 0, &s.cc, &s.rr))
            << s;
    });
    sending.join();
    receiving.join();
    EXPECT_EQ(C(1, 55), got); // the message, which names no reply-to queue, not the wait's end
}

// What a receive gives another session's response service reaches it: the mark and the
// reply-to names; the owner answers through it; once the owner deleted it, the other
// session's calls refuse its handle.
TEST_F(ApiForeignResponse, DeliveryReachesTheServiceAndAGoneOneIsRefused) {
    KLHSRV resp = ownersSender("RESP.OTHER"); // no repository entry: a response sender
    KLHSRV replies = klSesCreateReceiver(owner, (char*)"SND.Q2", nullptr, nullptr);
    KLHSRV requests = sender("SND.Q1"), incoming = receiver("SND.Q1");
    Codes c;
    // A request whose reply-to is the owner's receiver's queue, received with the owner's
    // sender as the response service: that one is marked as a response sender and renamed.
    ASSERT_EQ(1,
              klSndSend(requests, 0, replies, 0, 3, (const unsigned char*)"REQ", 0, &c.cc, &c.rr))
        << c;
    ASSERT_EQ(1, klRcvReceive(incoming, noWait, 0, 0, nullptr, nullptr, 0, resp, &c.cc, &c.rr))
        << c;
    KLLONG type = -1;
    EXPECT_EQ(1, klRcvGetDefnType(resp, &type, &c.cc, &c.rr)) << c;
    EXPECT_EQ(KLSRV_DEFN_RESPONSE, type);
    char q[64] = {};
    KLLONG len = 0;
    EXPECT_EQ(1, klRcvGetQueueName(resp, sizeof q, &len, q, &c.cc, &c.rr)) << c;
    EXPECT_STREQ("Q.API.2", q);
    // The owner answers through it, and the answer arrives.
    EXPECT_EQ(1, klSndSend(resp, 0, 0, 0, 3, (const unsigned char*)"ANS", 0, &c.cc, &c.rr)) << c;
    unsigned char buf[8];
    KLLONG got = 0;
    KLHPOL ownerNoWait = klSesCreatePolicy(owner, (char*)"NO.WAIT", nullptr, nullptr);
    ASSERT_EQ(1, klPolSetWaitTime(ownerNoWait, 0, nullptr, nullptr));
    EXPECT_EQ(1, klRcvReceive(replies, ownerNoWait, 0, sizeof buf, &got, buf, 0, 0, &c.cc, &c.rr))
        << c;
    EXPECT_EQ(3, got);
    // Gone: the other session's calls refuse their handles.
    KLHSRV goneSender = resp, goneReceiver = replies;
    ASSERT_EQ(1, klSesDeleteSender(owner, &resp, nullptr, nullptr));
    ASSERT_EQ(1, klSesDeleteReceiver(owner, &replies, nullptr, nullptr));
    EXPECT_EQ(0, klSndSend(requests, 0, goneReceiver, 0, 3, (const unsigned char*)"REQ", 0, &c.cc,
                           &c.rr));
    EXPECT_EQ(C(2, 108), c);
    EXPECT_EQ(0,
              klRcvReceive(incoming, noWait, 0, 0, nullptr, nullptr, 0, goneSender, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 107), c);
}

} // namespace
