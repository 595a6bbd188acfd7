/* Policy-handler library of the session tests. One source, built as several libraries whose
   entry points behave as the variant's definitions say; each counts its calls, which the
   tests read through sesphCounts. */
#include <pthread.h>
#include <stddef.h>

#define EXPORT __attribute__((visibility("default")))

#ifndef CREATE_CC
#define CREATE_CC 0
#endif
#ifndef CREATE_NULL
#define CREATE_NULL 0
#endif
#ifndef INIT_CC
#define INIT_CC 0
#endif
#ifndef INIT_RESULT
#define INIT_RESULT 1
#endif

static int creates, inits, deletes, lastTraceOn = -1, deleteSawNull;
static int context __attribute__((unused)) = 42;
static pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gateCond = PTHREAD_COND_INITIALIZER;
static int released, waiting;

EXPORT void sesphCounts(int* c, int* i, int* d, int* traceOn, int* nullDeletes) {
    *c = creates;
    *i = inits;
    *d = deletes;
    *traceOn = lastTraceOn;
    *nullDeletes = deleteSawNull;
}

/* The waiting variant's initialise blocks until the test releases it. */
EXPORT int sesphWaiting(void) { return __atomic_load_n(&waiting, __ATOMIC_ACQUIRE); }
EXPORT void sesphRelease(void) {
    pthread_mutex_lock(&gate);
    released = 1;
    pthread_cond_broadcast(&gateCond);
    pthread_mutex_unlock(&gate);
}

#ifndef NO_CREATE
EXPORT void* klPhlCreate(int reserved, int nameLen, char* name, int* cc, int* rr) {
    creates++;
    *cc = CREATE_CC;
    *rr = CREATE_CC ? 77 : 0;
    return CREATE_NULL ? NULL : &context;
}
#endif

#ifndef NO_INIT
EXPORT int klPhlInitialize(void* ctx, int hLib, int parmsLen, char* parms, int traceOn, int* cc,
                           int* rr) {
    inits++;
    lastTraceOn = traceOn;
#ifdef WAIT_INIT
    pthread_mutex_lock(&gate);
    __atomic_store_n(&waiting, 1, __ATOMIC_RELEASE);
    while (!released) pthread_cond_wait(&gateCond, &gate);
    pthread_mutex_unlock(&gate);
#endif
    *cc = INIT_CC;
    *rr = INIT_CC ? 88 : 0;
    return INIT_RESULT;
}
#endif

EXPORT int klPhlDelete(void** pCtx, int* cc, int* rr) {
    deletes++;
    if (*pCtx == NULL) deleteSawNull++;
    *cc = 0;
    *rr = 0;
    return 1;
}
