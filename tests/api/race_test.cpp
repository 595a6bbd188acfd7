// Object calls racing the deletion of their sessions: every call ends either on the live
// object or with the kind's handle error, never in a crash, a hang or a lock left held. The
// test is also built under ThreadSanitizer and AddressSanitizer.
#include <atomic>
#include <thread>
#include <vector>

#include "api_fixture.h"

using namespace apitest;

#if defined(__SANITIZE_ADDRESS__)
// Reading a repository leaves Xerces blocks of its prolog scan unreleased (one set per session
// created); that is the repository reader's, not this race's, so leaks are not reported here.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif

namespace {

class ApiRace : public ApiTest {};

// Sessions are made first; then four threads call their objects while another deletes the
// sessions one by one (the objects of a session being deleted, and handles left over from
// deleted ones). A session created meanwhile would hand a freed index to an object that is
// published before its session is attached, which the global lock cannot serialise with the
// creator (see the notes of the object interface); creation is therefore not raced here.
TEST_F(ApiRace, CallsRacingSessionDelete) {
    constexpr int kSessions = 12;
    KLHSES sessions[kSessions];
    int32_t senders[kSessions], messages[kSessions];
    for (int i = 0; i < kSessions; i++) {
        sessions[i] = newSession(i % 2 ? "RACE.A" : "RACE.B");
        senders[i] = klSesCreateSender(sessions[i], (char*)"SND.Q1", nullptr, nullptr);
        messages[i] = klSesCreateMessage(sessions[i], (char*)"MSG.A", nullptr, nullptr);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> live{0}, gone{0}, odd{0};
    std::atomic<long> oddCodes{0}; // the first odd call: rc * 10^6 + cc * 10^4 + rr
    std::thread deleter([&] {
        // The callers get going first, however slowly threads start on a busy machine (a
        // minute at most).
        for (int w = 0; w < 60000 && live.load() < 50; w++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < kSessions; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            klSesDelete(&sessions[i], nullptr, nullptr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
    });
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; t++) {
        callers.emplace_back([&, t] {
            for (unsigned n = t; !stop; n++) {
                int32_t sender = senders[n % kSessions], msg = messages[n % kSessions];
                KLLONG cc = -1, rr = -1, len = 0;
                char name[16];
                int rc = 0;
                switch (t) {
                    case 0: rc = klSndClearErrorCodes(sender, &cc, &rr); break;
                    case 1: rc = klSndGetName(sender, sizeof name, &len, name, &cc, &rr); break;
                    case 2: rc = klMsgSetCCSID(msg, 1208, &cc, &rr); break;
                    default:
                        klSndSetLastError(sender, KL_ERR_HALVERN_WARNING);
                        rc = klSndGetLastError(sender, 0, nullptr, nullptr, nullptr, &cc, &rr);
                        cc = rc ? 0 : cc;
                        rr = rc ? 0 : rr;
                }
                if (rc == 1 && cc == 0 && rr == 0)
                    live++;
                else if (rc == 0 && cc == 2 && (rr == 12 || rr == 13))
                    gone++;
                else if (odd++ == 0)
                    oddCodes = rc * 1000000L + cc * 10000L + rr;
            }
        });
    }
    deleter.join();
    for (std::thread& c : callers) c.join();
    EXPECT_EQ(0, odd.load()) << "first odd call (rc, cc, rr): " << oddCodes.load();
    EXPECT_GT(live.load(), 0);
    EXPECT_GT(gone.load(), 0);
    // No lock is left held: calls of a new session and under the global lock go through.
    ses = newSession("AFTER");
    EXPECT_EQ(1, klSndClearErrorCodes(klSesCreateSender(ses, (char*)"SND.Q2", nullptr, nullptr),
                                      nullptr, nullptr));
    EXPECT_EQ(0, klSndClearErrorCodes(-1, nullptr, nullptr));
}

} // namespace
