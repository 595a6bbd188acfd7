/* For tests: the calling thread's trace depth, to check that a call leaves it where it found
   it (every entry line has its exit line). Internal: not exported from libklt.so. */
#ifndef KLT_KLTRDEPTH_H
#define KLT_KLTRDEPTH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling thread's depth (entries without their exit yet), adding its record when it has
   none; -1 before the common services are started. */
int32_t klTraceDepth(void);

#ifdef __cplusplus
}
#endif
#endif
