// Objects deleted and created again, in two sessions at once, while other threads call them
// through a handle value of the first session (which the index tables hand to the next object
// of that kind, in either session): every call ends on a live object or with the kind's handle
// error, never on a freed or half-built record. And sessions that create, look up and delete
// at once. Run in the sanitizer suites too.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "api_fixture.h"

using namespace apitest;

namespace {

struct Answer {
    int rc;
    KLLONG cc, rr;
};
bool operator==(const Answer& a, const Answer& b) {
    return a.rc == b.rc && a.cc == b.cc && a.rr == b.rr;
}

// One call on the racing object: its answer, and the answers it may give.
struct Call {
    std::function<Answer(int32_t h, unsigned n)> run;
    std::function<bool(const Answer&, unsigned n)> allowed;
};

// A kind of object: made and deleted through its session, and the calls raced against that.
struct Kind {
    const char* name;
    std::function<int32_t(KLHSES)> create;
    std::function<int(KLHSES, int32_t*)> drop;
    Answer live, gone; // the answers of the plain calls
    std::vector<Call> calls;
};

// A call whose answer is the kind's live one or its handle error.
Call plain(const Kind* k, std::function<int(int32_t, KLLONG*, KLLONG*)> fn) {
    return {[fn](int32_t h, unsigned) {
                Answer a{0, -1, -1};
                a.rc = fn(h, &a.cc, &a.rr);
                return a;
            },
            [k](const Answer& a, unsigned) { return a == k->live || a == k->gone; }};
}

// Objects of a third session that the response services' calls use.
struct Other {
    KLHSRV browsed; // a receiver whose queue holds a message with a reply-to
    KLHSRV put;     // a sender to another queue, which drain receives from
    KLHSRV drain;
    KLHPOL noWait; // a policy whose receives wait for nothing
};

std::vector<Kind> kinds(const Other& o) {
    std::vector<Kind> out(4);
    Kind& dl = out[0];
    dl = {"distribution list",
          [](KLHSES s) { return klSesCreateDistList(s, (char*)"DL.TWO", nullptr, nullptr); },
          [](KLHSES s, int32_t* h) { return klSesDeleteDistList(s, h, nullptr, nullptr); },
          {1, 0, 0},
          {0, 2, 12},
          {}};
    // The member at 0, 1 or 2 of a two-member list: a member, the index error or the handle
    // error.
    dl.calls.push_back({[](int32_t h, unsigned n) {
                            Answer a{0, -1, -1};
                            a.rc = klDstGetSenderHandle(h, n % 3, &a.cc, &a.rr) != 0;
                            return a;
                        },
                        [](const Answer& a, unsigned n) {
                            Answer member = n % 3 < 2 ? Answer{1, 0, 0} : Answer{0, 2, 58};
                            return a == member || a == Answer{0, 2, 12};
                        }});
    // The count of a two-member list, or the handle error.
    auto countCall = [](int32_t h, unsigned) {
        Answer a{0, -1, -1};
        KLLONG count = -1;
        a.rc = klDstGetSenderCount(h, &count, &a.cc, &a.rr);
        if (a.rc == 1 && count != 2) a.rc = 100 + (int)count;
        return a;
    };
    auto countAnswer = [](const Answer& a, unsigned) {
        return a == Answer{1, 0, 0} || a == Answer{0, 2, 12};
    };
    dl.calls.push_back({countCall, countAnswer});
    dl.calls.push_back(plain(&dl, klDstClearErrorCodes));
    Kind& snd = out[1];
    snd = {"sender",
           [](KLHSES s) { return klSesCreateSender(s, (char*)"SND.Q1", nullptr, nullptr); },
           [](KLHSES s, int32_t* h) { return klSesDeleteSender(s, h, nullptr, nullptr); },
           {1, 0, 0},
           {0, 2, 12},
           {}};
    snd.calls.push_back(plain(&snd, [](int32_t h, KLLONG* cc, KLLONG* rr) {
        char name[16];
        KLLONG len = 0;
        return klSndGetName(h, sizeof name, &len, name, cc, rr);
    }));
    snd.calls.push_back(plain(
        &snd, [](int32_t h, KLLONG* cc, KLLONG* rr) { return klSndClearErrorCodes(h, cc, rr); }));
    Kind& msg = out[2];
    msg = {"message",
           [](KLHSES s) { return klSesCreateMessage(s, (char*)"MSG.R", nullptr, nullptr); },
           [](KLHSES s, int32_t* h) { return klSesDeleteMessage(s, h, nullptr, nullptr); },
           {1, 0, 0},
           {0, 2, 13},
           {}};
    msg.calls.push_back(plain(&msg, [](int32_t h, KLLONG* cc, KLLONG* rr) {
        KLLONG len = -1;
        return klMsgGetDataLength(h, &len, cc, rr);
    }));
    msg.calls.push_back(plain(&msg, [](int32_t h, KLLONG* cc, KLLONG* rr) {
        return klMsgWriteBytes(h, 4, (unsigned char*)"RACE", cc, rr);
    }));
    // A sender that no repository entry fills, named as the response service of calls on the
    // third session's objects: a browse marks it as one and gives it the message's reply-to, a
    // send takes its queue as the reply-to (one that finds it not marked yet opens it, which
    // fails in a session not open); or they refuse its handle.
    Kind& resp = out[3];
    resp = {"response sender",
            [](KLHSES s) { return klSesCreateSender(s, (char*)"RESP.R", nullptr, nullptr); },
            [](KLHSES s, int32_t* h) { return klSesDeleteSender(s, h, nullptr, nullptr); },
            {1, 0, 0},
            {0, 2, 107},
            {}};
    resp.calls.push_back(plain(&resp, [o](int32_t h, KLLONG* cc, KLLONG* rr) {
        unsigned char buf[8];
        KLLONG len = 0;
        return klRcvBrowse(o.browsed, o.noWait, KLBRW_FIRST, sizeof buf, &len, buf, 0, h, cc, rr);
    }));
    resp.calls.push_back(
        {[o](int32_t h, unsigned) {
             Answer a{0, -1, -1};
             a.rc = klSndSend(o.put, 0, h, 0, 4, (unsigned char*)"RACE", 0, &a.cc, &a.rr);
             klRcvReceive(o.drain, o.noWait, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
             return a;
         },
         [](const Answer& a, unsigned) {
             // sent; not marked yet (57); handle refused before the send or
             // gone during it
             return a == Answer{1, 0, 0} || a == Answer{0, 2, 57} || a == Answer{0, 2, 108} ||
                    a == Answer{0, 2, 12};
         }});
    return out;
}

class ApiObjectRace : public ApiTest {};

TEST_F(ApiObjectRace, DeleteAndCreateAgainWhileOthersCall) {
    using Clock = std::chrono::steady_clock;
    KLHSES sessions[2] = {newSession("RACE.A"), newSession("RACE.B")};
    // The third session: one message on the browsed queue, with a reply-to.
    KLHSES third = newSession("RACE.C");
    Codes c;
    ASSERT_EQ(1, klSesOpen(third, 0, &c.cc, &c.rr)) << c;
    Other o{klSesCreateReceiver(third, (char*)"SND.Q2", &c.cc, &c.rr),
            klSesCreateSender(third, (char*)"SND.Q1", &c.cc, &c.rr),
            klSesCreateReceiver(third, (char*)"SND.Q1", &c.cc, &c.rr),
            klSesCreatePolicy(third, (char*)"NO.WAIT", &c.cc, &c.rr)};
    ASSERT_EQ(1, klPolSetWaitTime(o.noWait, 0, &c.cc, &c.rr)) << c;
    KLHSRV toQ2 = klSesCreateSender(third, (char*)"SND.Q2", &c.cc, &c.rr);
    ASSERT_EQ(1, klSndSend(toQ2, 0, o.drain, 0, 4, (unsigned char*)"RACE", 0, &c.cc, &c.rr)) << c;
    for (const Kind& k : kinds(o)) {
        SCOPED_TRACE(k.name);
        std::atomic<int32_t> current{k.create(sessions[0])};
        ASSERT_NE(0, current.load());
        std::atomic<bool> stop{false};
        std::atomic<int> live{0}, gone{0}, odd{0}, cycles{0};
        std::atomic<long> oddAnswer{0}; // the first odd one: call, rc, cc, rr
        std::vector<std::thread> threads;
        // One thread per session deletes its object and makes it again; the first session's
        // publishes the handle it got.
        for (int s = 0; s < 2; s++) {
            threads.emplace_back([&, s] {
                int32_t h = s == 0 ? current.load() : k.create(sessions[1]);
                while (!stop) {
                    k.drop(sessions[s], &h);
                    h = k.create(sessions[s]);
                    if (s == 0 && h != 0) current = h;
                    cycles++;
                }
                if (h != 0) k.drop(sessions[s], &h);
            });
        }
        for (int t = 0; t < 2; t++) {
            threads.emplace_back([&, t] {
                for (unsigned n = t; !stop; n++) {
                    size_t which = n % k.calls.size();
                    Answer a = k.calls[which].run(current.load(), n);
                    if (!k.calls[which].allowed(a, n)) {
                        if (odd++ == 0)
                            oddAnswer =
                                (long)which * 100000000L + a.rc * 1000000L + a.cc * 10000L + a.rr;
                    } else if (a.cc == 0) {
                        live++;
                    } else {
                        gone++;
                    }
                }
            });
        }
        // A short race: long enough for both outcomes and a few hundred re-creations (under a
        // sanitizer a second or two for some kinds, ten times that on a loaded machine).
        auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(60) &&
               (Clock::now() - start < std::chrono::milliseconds(300) || live < 50 || gone < 5 ||
                cycles < 50))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(0, odd.load()) << "first odd call (call, rc, cc, rr): " << oddAnswer.load();
        EXPECT_GT(live.load(), 0);
        EXPECT_GT(gone.load(), 0);
    }
    // Nothing is left locked or held: both sessions go, and a new one works.
    for (KLHSES& s : sessions) EXPECT_EQ(1, klSesDelete(&s, nullptr, nullptr));
    EXPECT_EQ(1, klSesDelete(&third, nullptr, nullptr));
    ses = newSession("AFTER");
    KLHDST dl = klSesCreateDistList(ses, (char*)"DL.TWO", nullptr, nullptr);
    EXPECT_NE(0, klDstGetSenderHandle(dl, 1, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(1, klSesDeleteDistList(ses, &dl, nullptr, nullptr));
}

// How long a race runs: short in the suite, longer by KLT_RACE_SECONDS.
std::chrono::milliseconds raceTime(int suiteMs) {
    const char* s = std::getenv("KLT_RACE_SECONDS");
    return std::chrono::milliseconds(s != nullptr ? std::atoi(s) * 1000 : suiteMs);
}

// Sessions made and deleted in a loop, so that new sessions take the indexes of deleted ones
// and their objects the indexes of the old objects, while other threads call on the objects
// of the current sessions through handles that go stale under them: message writes, opens and
// closes of a receiver, sends and receives. A call whose session went away while it waited
// for the session's lock must not run on the object that took its object's index (it belongs
// to a session whose lock the call does not hold): every call ends with one of its own
// answers or the handle error, and the sanitizer suites see no freed record and no race.
TEST_F(ApiObjectRace, SessionsDeletedAndMadeAgainWhileOthersCallTheirObjects) {
    struct Current {
        std::atomic<int32_t> msg{0}, rcv{0}, snd{0};
    } current[2];
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0}, cycles{0}, live{0}, gone{0};
    std::atomic<long> oddAnswer{0};
    std::string big(40 * 1024, 'x');
    std::vector<std::thread> threads;
    ses = newSession(); // the repository copied into place once
    // The callers' receives wait for nothing, whatever policy a stale handle would name.
    KLHPOL noWait = policy("NO.WAIT");
    ASSERT_EQ(1, klPolSetWaitTime(noWait, 0, nullptr, nullptr));
    KLSESPATHS paths = {const_cast<char*>(dir.c_str()), const_cast<char*>("klt.xml"),
                        const_cast<char*>("klthost.xml"), const_cast<char*>(PHT_DIR)};
    // Two sessions at a time, each on a queue of its own, made, used and deleted again.
    for (int k = 0; k < 2; k++) {
        threads.emplace_back([&, k] {
            const char* point = k == 0 ? "SND.Q1" : "SND.Q2";
            while (!stop) {
                Codes c;
                KLHSES s =
                    klSessCreateX((char*)(k == 0 ? "CHURN.A" : "CHURN.B"), &paths, &c.cc, &c.rr);
                klSesOpen(s, noWait, &c.cc, &c.rr);
                KLHSRV snd = klSesCreateSender(s, (char*)point, &c.cc, &c.rr);
                KLHSRV rcv = klSesCreateReceiver(s, (char*)point, &c.cc, &c.rr);
                KLHMSG msg = klSesCreateMessage(s, (char*)"MSG.BIG", &c.cc, &c.rr);
                current[k].snd = snd, current[k].rcv = rcv, current[k].msg = msg;
                for (int i = 0; i < 3; i++) {
                    klSndSend(snd, noWait, 0, 0, (KLLONG)big.size(), (unsigned char*)big.data(), 0,
                              &c.cc, &c.rr);
                    klRcvReceive(rcv, noWait, 0, 0, nullptr, nullptr, msg, 0, &c.cc, &c.rr);
                }
                klSesDelete(&s, &c.cc, &c.rr);
                cycles++;
            }
        });
    }
    auto note = [&](int call, int rc, const Codes& c, bool allowed) {
        if (!allowed) {
            if (odd++ == 0) oddAnswer = call * 100000000L + rc * 1000000L + c.cc * 10000L + c.rr;
        } else if (c.cc == 2 && (c.rr == 12 || c.rr == 13)) {
            gone++;
        } else {
            live++;
        }
    };
    // The answers a call may give on a live object besides success: the session not open
    // (57) before its open or after its close, no message (35), a queue manager's failure
    // (49), a receiver opened again (33) or closed again (56), a send whose message holds
    // data already (34: a stale message handle may name another session's send message),
    // warnings.
    auto usual = [](const Codes& c, KLLONG handleError) {
        return c.cc == 0 || c.cc == 1 ||
               (c.cc == 2 && (c.rr == handleError || c.rr == 57 || c.rr == 49 || c.rr == 35 ||
                              c.rr == 33 || c.rr == 56 || c.rr == 34));
    };
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (unsigned n = 0; !stop; n++) {
                Current& cur = current[n % 2];
                Codes c;
                int rc;
                switch (t) {
                    case 0:
                    case 1:
                        rc = klMsgWriteBytes(cur.msg, 4, (unsigned char*)"RACE", &c.cc, &c.rr);
                        note(0, rc, c, c == C(0, 0) || c == C(2, 13));
                        break;
                    case 2:
                        rc = n % 4 < 2 ? klRcvOpen(cur.rcv, 0, &c.cc, &c.rr)
                                       : klRcvClose(cur.rcv, 0, &c.cc, &c.rr);
                        note(1, rc, c, usual(c, 12));
                        break;
                    default:
                        rc = n % 2 ? klSndSend(cur.snd, 0, 0, 0, 4, (unsigned char*)"RACE", 0,
                                               &c.cc, &c.rr)
                                   : klRcvReceive(cur.rcv, noWait, 0, 0, nullptr, nullptr, 0, 0,
                                                  &c.cc, &c.rr);
                        note(2, rc, c, usual(c, 12));
                        break;
                }
            }
        });
    }
    auto start = std::chrono::steady_clock::now();
    auto length = raceTime(2000);
    while (std::chrono::steady_clock::now() - start < length || cycles < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0, odd.load()) << "first odd call (call, rc, cc, rr): " << oddAnswer.load();
    EXPECT_GT(live.load(), 0);
    EXPECT_GT(gone.load(), 0);
}

// Threads, each in a session of its own, create objects, look them up by name, use and delete
// them, all at once, while they also look names up in a neighbour's session: every answer is
// that of the session's own objects, whatever the other sessions do to the shared index tables.
TEST_F(ApiObjectRace, SessionsCreateLookUpAndDeleteAtOnce) {
    constexpr int kThreads = 4, kObjects = 30, kRounds = 8;
    KLHSES sessions[kThreads];
    for (int t = 0; t < kThreads; t++)
        sessions[t] = newSession(("RACE." + std::to_string(t)).c_str());
    std::atomic<int> wrong{0}, done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            KLHSES s = sessions[t], next = sessions[(t + 1) % kThreads];
            for (int round = 0; round < kRounds; round++) {
                KLHSRV made[kObjects];
                KLHMSG msgs[kObjects];
                for (int i = 0; i < kObjects; i++) {
                    std::string n = "S." + std::to_string(i);
                    made[i] = klSesCreateSender(s, (char*)n.c_str(), nullptr, nullptr);
                    msgs[i] = klSesCreateMessage(s, (char*)n.c_str(), nullptr, nullptr);
                }
                for (int i = 0; i < kObjects; i++) {
                    std::string n = "S." + std::to_string(i);
                    Codes c;
                    char name[16] = {};
                    KLLONG len = 0;
                    wrong += klSesGetSenderHandle(s, (char*)n.c_str(), &c.cc, &c.rr) != made[i];
                    wrong += klSesGetMessageHandle(s, (char*)n.c_str(), &c.cc, &c.rr) != msgs[i];
                    wrong += klSndGetName(made[i], sizeof name, &len, name, &c.cc, &c.rr) != 1 ||
                             n != name;
                    KLHSRV theirs = klSesGetSenderHandle(next, (char*)n.c_str(), &c.cc, &c.rr);
                    wrong += theirs == 0 ? !(c == C(2, 18)) : !(c == C(0, 0));
                }
                for (int i = 0; i < kObjects; i++) {
                    std::string n = "S." + std::to_string(i);
                    Codes c;
                    wrong += klSesDeleteSender(s, &made[i], nullptr, nullptr) != 1;
                    wrong += klSesDeleteMessage(s, &msgs[i], nullptr, nullptr) != 1;
                    wrong += klSesGetSenderHandle(s, (char*)n.c_str(), &c.cc, &c.rr) != 0 ||
                             !(c == C(2, 18));
                }
            }
            done++;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(kThreads, done.load());
    EXPECT_EQ(0, wrong.load());
    for (KLHSES& s : sessions) EXPECT_EQ(1, klSesDelete(&s, nullptr, nullptr));
}

} // namespace
