/* What the C samples share: a call's completion and reason printed with the names of the
   library's codes behind them, and the time. */
#ifndef KLT_SAMPLE_H
#define KLT_SAMPLE_H

#include <stdio.h>
#include <time.h>

#include "klt.h"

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

/* Reports a call that did not complete cleanly; returns 1 when the call succeeded (completion
   0 or a warning), 0 when it failed. */
static inline int sampleCheck(const char* call, KLLONG cc, KLLONG rr) {
    if (cc != KLCC_OK)
        fprintf(stderr, "%s: completion %d, reason %d (%s)\n", call, (int)cc, (int)rr,
                sampleReasonName(cc, rr));
    return cc != KLCC_FAILED;
}

static inline double sampleSeconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

#endif
