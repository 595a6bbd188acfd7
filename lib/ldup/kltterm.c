/* Shutdown of the loader tool's own copy of the common services: the code-page tree, the
   trace with its file and tables, and the control block. The core library has no process-level
   shutdown; only the tool ends its services, so that its trace file is closed before it exits. */
#include <stdlib.h>

#include "klconv.h"
#include "kltrace_int.h"
#include "kltterm.h"

static void freeConvTree(klConvTableEntry* node) {
    if (node == NULL) return;
    freeConvTree(node->right);
    node->right = NULL;
    freeConvTree(node->left);
    node->left = NULL;
    klFree("xhv_xxxTerminate", node);
}

int xhv_xxxTerminate(void) {
    static const char fn[] = "xhv_xxxTerminate";
    KLTR_ENTRY(fn);
    xhvControlBlock* cb = klCB();
    if (cb != NULL && cb->conversionTree != NULL) {
        freeConvTree((klConvTableEntry*)cb->conversionTree);
        cb->conversionTree = NULL;
    }
    KLTR_EXIT(fn, 0);
    return 0;
}

int xhv_xtrTerminate(void) {
    static const char fn[] = "xhv_xtrTerminate";
    KLTR_ENTRY(fn);
    xhvControlBlock* cb = klCB();
    if (cb == NULL) return 0;
    klLockAcquire(&cb->traceLock);
    /* Tracing goes off first, so that nothing writes into what is released below. */
    __atomic_store_n(&cb->traceActive, 0, __ATOMIC_RELAXED);
    cb->traceInitialised = 0;
    if (cb->threadTable != NULL) {
        for (int32_t i = 0; i < cb->threadRecordsUsed; i++) free(cb->threadTable[i].stack);
        free(cb->threadTable);
        cb->threadTable = NULL;
    }
    cb->threadRecordsUsed = cb->threadRecordsAllocated = 0;
    free(cb->incoreTable);
    cb->incoreTable = NULL;
    if (cb->traceFile != NULL) {
        fclose(cb->traceFile);
        cb->traceFile = NULL;
    }
    free(cb->lineBuffer);
    cb->lineBuffer = NULL;
    cb->lineLength = 0;
    klLockRelease(&cb->traceLock, fn);
    return 0;
}

int TermCommonServices(const char* component) {
    (void)component;
    xhvControlBlock* cb = klCB();
    if (cb == NULL) return 0;
    KLTR_ENTRY("TermCommonServices");
    xhv_xxxTerminate();
    int rc = xhv_xtrTerminate();
    __atomic_store_n(&xhvCB, (xhvControlBlock*)NULL, __ATOMIC_RELEASE);
    free(cb);
    return rc;
}
