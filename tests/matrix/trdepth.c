/* The calling thread's trace depth, exported from the test copy of libklt.so. */
#include "kltrdepth.h"

__attribute__((visibility("default"))) int32_t klMatrixTraceDepth(void) { return klTraceDepth(); }
