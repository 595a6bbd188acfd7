/* Tagged memory and the allocation-failure switch that tests use to fail one allocation. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "klalloc.h"
#include "klcommon.h"

/* The switch: while armed, every allocation is counted and the one numbered failAt fails. */
static long allocArmed;
static long allocCalls;
static long allocFailAt;
static const char* allocFailedTag;

void klAllocFailAt(long n) {
    __atomic_store_n(&allocArmed, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&allocCalls, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&allocFailedTag, NULL, __ATOMIC_SEQ_CST);
    __atomic_store_n(&allocFailAt, n > 0 ? n : 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&allocArmed, n > 0, __ATOMIC_SEQ_CST);
}

long klAllocCount(void) { return __atomic_load_n(&allocCalls, __ATOMIC_SEQ_CST); }

const char* klAllocFailedTag(void) { return __atomic_load_n(&allocFailedTag, __ATOMIC_SEQ_CST); }

/* 1 when this allocation is the one the switch fails. */
static int allocFails(const char* tag) {
    if (!__atomic_load_n(&allocArmed, __ATOMIC_RELAXED)) return 0;
    if (__atomic_add_fetch(&allocCalls, 1, __ATOMIC_SEQ_CST) !=
        __atomic_load_n(&allocFailAt, __ATOMIC_SEQ_CST))
        return 0;
    __atomic_store_n(&allocFailedTag, tag != NULL ? tag : "", __ATOMIC_SEQ_CST);
    return 1;
}

void* klMalloc(const char* tag, size_t size) { return allocFails(tag) ? NULL : malloc(size); }

void* klCalloc(const char* tag, size_t n, size_t size) {
    return allocFails(tag) ? NULL : calloc(n, size);
}

void* klRealloc(const char* tag, void* p, size_t size) {
    return allocFails(tag) ? NULL : realloc(p, size);
}

void klFree(const char* tag, void* p) {
    if (p == NULL) {
        KLTR_TEXT("[%s] tried to free NULL", tag ? tag : "");
        return;
    }
    free(p);
}
