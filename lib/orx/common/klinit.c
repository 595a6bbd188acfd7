/* Start-up of the common services: the control block, its locks, the trace and the code
   page; tagged memory; thread and process numbers. */
#include <stdlib.h>
#include <string.h>

#include "klalloc.h"
#include "klconv.h"
#include "kltrace_int.h"

xhvControlBlock* xhvCB = NULL;
__thread xhvControlBlock* xhvCBBuilding = NULL;

/* Ready before any constructor runs; the load hook below prepares it again on attach. */
klLock xhvStartupLock = KL_LOCK_INITIALIZER(KL_RANK_STARTUP, "the start-up lock");

__attribute__((constructor)) static void xhvLibraryAttach(void) {
    klLockInit(&xhvStartupLock, 1, KL_RANK_STARTUP, "the start-up lock");
}

static int32_t klNumberOf(int32_t id) {
    int64_t n = id < 0 ? -(int64_t)id : (int64_t)id;
    if (n > 99999) n %= 100000;
    return (int32_t)n;
}

int32_t klThreadNumber(void) { return klNumberOf(klPcThreadSysId()); }
int32_t klProcessNumber(void) { return klNumberOf(klPcProcessId()); }

/* Blocks replaced by a start-up under another name stay allocated, their trace files open;
   they are kept on this list so that they remain reachable. */
typedef struct xhvRetired {
    xhvControlBlock* cb;
    struct xhvRetired* next;
} xhvRetired;
static xhvRetired* xhvRetiredBlocks;

static void xhvRetire(xhvControlBlock* cb) {
    xhvRetired* r = (xhvRetired*)klMalloc("xhvRetire", sizeof *r);
    if (r == NULL) return;
    r->cb = cb;
    r->next = xhvRetiredBlocks;
    xhvRetiredBlocks = r;
}

/* Component names are kept to 7 characters. */
static void klCopyComponent(char dst[8], const char* src) {
    size_t n = strnlen(src, 7);
    memcpy(dst, src, n);
    dst[n] = '\0';
}

int InitCommonServices(const char* component, const char* traceLevelText,
                       const char* tracePathText) {
    int rc = 0;
    if (component == NULL) component = "";
    klLockAcquire(&xhvStartupLock);
    int32_t process = klProcessNumber();
    xhvControlBlock* cb = klCB();
    size_t n = strnlen(component, 7);
    if (cb != NULL && strncmp(cb->identityName, component, n) == 0 && cb->processNumber == process)
        goto done;

    if (cb != NULL) xhvRetire(cb);
    cb = (xhvControlBlock*)klCalloc("InitCommonServices", 1, sizeof *cb);
    if (cb == NULL) {
        __atomic_store_n(&xhvCB, cb, __ATOMIC_RELEASE);
        rc = xecS_E_NONE;
        goto done;
    }
    /* Other threads trace through the published block without this lock: the new block is
       theirs only once it is complete. Until then this thread alone sees it. */
    xhvCBBuilding = cb;
    klCopyComponent(cb->identityName, component);
    klCopyComponent(cb->componentName, component);
    klLockInit(&cb->globalLock, 1, KL_RANK_GLOBAL, "the global lock");
    klLockInit(&cb->traceLock, 1, KL_RANK_TRACE, "the trace lock");
    klLockInit(&cb->objectLock, 0, KL_RANK_SESSION, "the head of the session lock pool");

    rc = xhv_xtrInitialize(traceLevelText, tracePathText);

    if (strncmp("VRNE", component, n) != 0) rc = xhv_xxxInitialize();
    KLTR_TEXT("klLOCK_CS_INIT (%p) completed above)", (void*)&xhvStartupLock);
    KLTR_TEXT("klLOCK_GLOBAL_INIT (%p) completed above)", (void*)&cb->globalLock);
    KLTR_TEXT("klLOCK_TRACE_INIT (%p) completed above)", (void*)&cb->traceLock);
    KLTR_TEXT("klLOCK_OBJECT_INIT (%p) completed above)", (void*)&cb->objectLock);
    __atomic_store_n(&xhvCB, cb, __ATOMIC_RELEASE);
    xhvCBBuilding = NULL;
done:
    klLockRelease(&xhvStartupLock, "InitCommonServices");
    return rc;
}
