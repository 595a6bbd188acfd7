// The main sample's request/response exchange, for the benchmarks that run it across two
// processes (e2e_bench, hvqm_rr_bench): its queues, the server's stop request, and one side
// on the C object functions (a session on the default repository's policy, a sender, a
// receiver and two messages).
#ifndef KLT_E2E_SIDES_H
#define KLT_E2E_SIDES_H

#include <string.h>
#include <time.h>

#include "klt.h"

namespace e2e {

// The sample's queues, as the repository's service points RR.REQUEST and RR.REPLY name them.
const char* const kRequestQ = "SAMPLE.REQUEST";
const char* const kReplyQ = "SAMPLE.REPLY";

inline double now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// A server answers until a request reads "STOP".
inline bool isStop(const void* data, long len) { return len == 4 && memcmp(data, "STOP", 4) == 0; }

// The repository's names: requests go to RR.REQUEST, replies come back on RR.REPLY; a server
// answers through a response sender of its own.
inline char* name(const char* s) { return const_cast<char*>(s); }
inline const char* policyName(bool persistent) {
    return persistent ? "RR.PERSISTENT" : "RR.POLICY";
}

struct ObjSide {
    KLHSES ses = 0;
    KLHPOL pol = 0;
    KLHSRV snd = 0, rcv = 0;
    KLHMSG out = 0, in = 0;
    KLLONG cc = 0, rr = 0;
    ObjSide(const char* session, bool persistent, const char* sender, const char* receiver) {
        ses = klSesCreate(name(session), &cc, &rr);
        pol = klSesCreatePolicy(ses, name(policyName(persistent)), &cc, &rr);
        klSesOpen(ses, pol, &cc, &rr);
        snd = klSesCreateSender(ses, name(sender), &cc, &rr);
        rcv = klSesCreateReceiver(ses, name(receiver), &cc, &rr);
        out = klSesCreateMessage(ses, name("OUT"), &cc, &rr);
        in = klSesCreateMessage(ses, name("IN"), &cc, &rr);
    }
    ~ObjSide() { klSesDelete(&ses, nullptr, nullptr); }
};

} // namespace e2e

#endif
