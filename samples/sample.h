/* What the C and C++ samples share: a call that failed or warned reported with its completion
   and reason, the name of the library's code behind them, the queue manager's own reason and,
   for the failures a first run meets and the warnings that change what a sample does, a line
   saying what to do; and the time.

   A sample defines SAMPLE_QUEUES, the hvqmdef arguments that define the queues it uses,
   before it includes this header. The codes' table klerrcodes.def is installed beside klt.h. */
#ifndef KLT_SAMPLE_H
#define KLT_SAMPLE_H

#include <stdio.h>
#include <time.h>

#include "klt.h"

#ifndef SAMPLE_QUEUES
#define SAMPLE_QUEUES "<the queues the sample names>"
#endif

/* The library's codes: name, internal code 0x01LLRRRR and the reason that callers see. */
static const struct {
    const char* name;
    int32_t code;
    int32_t reason;
} sampleCodes[] = {
#define KLT_CODE(name, value, reason) {#name, (int32_t)value##u, reason},
#include "klerrcodes.def"
#undef KLT_CODE
};

/* The name of the code behind a completion and reason (completion 1: a warning, level 3;
   2: a failure, level 4), or "?" when none has it. */
static inline const char* sampleReasonName(KLLONG cc, KLLONG rr) {
    int32_t level = cc == 1 ? 0x00030000 : 0x00040000;
    for (size_t i = 0; i < sizeof sampleCodes / sizeof sampleCodes[0]; i++)
        if ((sampleCodes[i].code & (int32_t)0xFFFF0000) == (0x01000000 | level) &&
            sampleCodes[i].reason == rr)
            return sampleCodes[i].name;
    return "?";
}

/* The queue manager's reasons and the library's that a first run meets. */
#define SAMPLE_QM_UNKNOWN_OBJECT 2085  /* no queue of that name */
#define SAMPLE_QM_UNKNOWN_QMGR 2058    /* no queue manager of that name in the store */
#define SAMPLE_QM_LIBRARY_LOAD 6000    /* the binding library or an entry of it is missing */
#define SAMPLE_TRANSPORT_NOT_AVAIL 110 /* reason: the queue manager is not available */
#define SAMPLE_POLICY_NOT_DEFINED 405  /* warning: the repository has no such policy */
#define SAMPLE_SENDER_NOT_DEFINED 406  /* warning: ... no such service point, for a sender */
#define SAMPLE_RECEIVER_NOT_DEFINED 407

/* What to do about a failure a first run meets or a warning that changes what the sample
   does, or NULL. */
static inline const char* sampleAdvice(KLLONG cc, KLLONG rr, KLLONG secondary) {
    if (cc == KLCC_WARNING) {
        if (rr == SAMPLE_POLICY_NOT_DEFINED)
            return "the repository has no policy of that name (check its spelling): the sample "
                   "goes on with every default, among them a receive that waits without limit";
        if (rr == SAMPLE_SENDER_NOT_DEFINED || rr == SAMPLE_RECEIVER_NOT_DEFINED)
            return "the repository has no service point of that name (check its spelling): the "
                   "sample goes on with the queue of that name";
        return NULL;
    }
    if (secondary == SAMPLE_QM_UNKNOWN_OBJECT)
        return "the queue is not defined: define the sample's queues first: hvqmdef " SAMPLE_QUEUES;
    if (secondary == SAMPLE_QM_UNKNOWN_QMGR)
        return "the queue manager is not in the store: define it with the sample's queues: "
               "hvqmdef " SAMPLE_QUEUES " (hvqmdef -m NAME ... for another one than HVQM)";
    if (secondary == SAMPLE_QM_LIBRARY_LOAD)
        return "the queue manager's library HVSRV.so was not found: it is loaded from "
               "libklt.so's directory, else through LD_LIBRARY_PATH";
    if (rr == SAMPLE_TRANSPORT_NOT_AVAIL)
        return "the queue manager cannot open its store (HVQM_DATA_PATH, else <prefix>/klt/hvqm), "
               "which must be yours to write: export HVQM_DATA_PATH=$HOME/hvqm and define the "
               "queues there with hvqmdef";
    return NULL;
}

/* Reads an object's last error: klSesGetLastError, klSndGetLastError, klRcvGetLastError, ... */
typedef int (*sampleLastError)(int32_t handle, KLLONG bufferLength, KLLONG* pTextLength, char* text,
                               KLLONG* pSecondary, KLLONG* pCompCode, KLLONG* pReason);

/* Prints a call that failed or warned: its completion and reason, the name of the code behind
   them, the queue manager's own reason (secondary) and what to do, where the sample knows. */
static inline void sampleReport(const char* call, KLLONG cc, KLLONG rr, KLLONG secondary) {
    fprintf(stderr, "%s: completion %d, reason %d (%s), queue manager reason %d\n", call, (int)cc,
            (int)rr, sampleReasonName(cc, rr), (int)secondary);
    const char* advice = sampleAdvice(cc, rr, secondary);
    if (advice != NULL) fprintf(stderr, "  what to do: %s\n", advice);
}

/* Reports a call that did not complete cleanly, with the queue manager's own reason: the
   secondary reason of the last error that lastError reads for the object the call ran on
   (lastError NULL: the call has no object yet). Returns 1 when the call succeeded (completion
   0 or a warning), 0 when it failed. */
static inline int sampleCheck(const char* call, KLLONG cc, KLLONG rr, sampleLastError lastError,
                              int32_t handle) {
    if (cc == KLCC_OK) return 1;
    KLLONG secondary = 0;
    if (lastError != NULL) lastError(handle, 0, NULL, NULL, &secondary, NULL, NULL);
    sampleReport(call, cc, rr, secondary);
    return cc != KLCC_FAILED;
}

static inline double sampleSeconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

#endif
