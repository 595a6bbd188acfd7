/* A policy-handler library for the extension-function tests. It registers one handler at the
   connection open (1), the sender's send (8), before each put (36), before the queue
   manager's connect (1011) and before its disconnect (1013), which runs the callback that
   the test installed through klxhSetCallback, on the operation's thread. */
#include <pthread.h>
#include <stddef.h>

#include "klxhandler.h"

/* Keeps these functions in the dynamic symbol table even when the build hides symbols by default,
   so dlsym can find them; handler stays static because it is reached through a pointer. */
#define KLXH_EXPORT __attribute__((visibility("default")))

/* Guards callback and callbackArg as a pair, so no thread sees a new function with an old
   argument. */
static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static KlxhCallback callback;
static void* callbackArg;
/* Only its address matters: it gives klPhlCreate a non-null result, and handler ignores it. */
static int context;

/* A handler that has already copied the old pair may still call it after this returns, so the old
   arg must outlive such calls. */
KLXH_EXPORT void klxhSetCallback(KlxhCallback fn, void* arg) {
    pthread_mutex_lock(&mutex);
    callback = fn;
    callbackArg = arg;
    pthread_mutex_unlock(&mutex);
}

static int handler(void* handlerContext, int transportNameLen, char* transportName,
                   int invocationPoint, int custParmsLen, char* custParms, int parmsLen,
                   char* parms, int objectPoint, klIpContext* pContext, klIpParms* pParms,
                   int* pSuppress, int* pCompletionCode, int* pReason) {
    (void)handlerContext, (void)transportNameLen, (void)transportName, (void)custParmsLen;
    (void)custParms, (void)parmsLen, (void)parms, (void)objectPoint;
    /* The pair is copied and the lock dropped before the call, since a callback that led back here
       or to klxhSetCallback would otherwise deadlock on this non-recursive mutex. */
    pthread_mutex_lock(&mutex);
    KlxhCallback fn = callback;
    void* arg = callbackArg;
    pthread_mutex_unlock(&mutex);
    *pCompletionCode = 0;
    *pReason = 0;
    if (fn == NULL) return 1;
    return fn(arg, invocationPoint, pContext, pParms, pSuppress, pCompletionCode, pReason);
}

KLXH_EXPORT void* klPhlCreate(int reserved, int nameLen, char* name, int* pCompletionCode,
                              int* pReason) {
    (void)reserved, (void)nameLen, (void)name;
    *pCompletionCode = 0;
    *pReason = 0;
    return &context;
}

KLXH_EXPORT int klPhlInitialize(void* handlerContext, KLHLIB hLib, int initParmsLen,
                                char* initParms, int traceOn, int* pCompletionCode, int* pReason) {
    static const int points[] = {KLIP_CONNECTION_OPEN, KLIP_SENDER_SEND, KLIP_PRE_HVPUT,
                                 KLIP_PRE_HVCONNX, KLIP_PRE_HVDISC};
    (void)handlerContext, (void)initParmsLen, (void)initParms, (void)traceOn;
    /* Stops at the first refusal and returns 0 with the codes that registration set; points
       registered before it are not undone here. */
    for (size_t i = 0; i < sizeof points / sizeof points[0]; i++)
        if (!klLibRegisterFunction(hLib, points[i], handler, pCompletionCode, pReason)) return 0;
    return 1;
}

KLXH_EXPORT int klPhlDelete(void** pHandlerContext, int* pCompletionCode, int* pReason) {
    (void)pHandlerContext;
    *pCompletionCode = 0;
    *pReason = 0;
    /* Nothing to free, as the context is static. */
    return 1;
}
