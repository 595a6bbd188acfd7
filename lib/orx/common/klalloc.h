/* Siblings of klMalloc and the allocation-failure switch. All of them, klMalloc included,
   share one switch, so that a test can fail any one allocation of the library. */
#ifndef KLT_KLALLOC_H
#define KLT_KLALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Zeroed memory for n records of size bytes; NULL when none is left or n * size overflows. */
void* klCalloc(const char* tag, size_t n, size_t size);
/* p grown or shrunk to size bytes; NULL when none is left, p then untouched. */
void* klRealloc(const char* tag, void* p, size_t size);

/* Allocation-failure switch for tests: from now on, the nth allocation (1 = the next one) of
   klMalloc, klCalloc or klRealloc in the process fails, once; 0 switches it off. Reached by
   tests that link the static area libraries. */
void klAllocFailAt(long n);
/* Allocations counted since the switch was last armed (only counted while it is armed). */
long klAllocCount(void);
/* The tag of the allocation that the switch failed, NULL while it has not fired. */
const char* klAllocFailedTag(void);

#ifdef __cplusplus
}
#endif
#endif
