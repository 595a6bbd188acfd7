/* The recursive lock record: the record counts the holds of its owner, so the owner enters
   the mutex once. Owner and count are read without the mutex only to see whether the caller
   already holds the lock, which a thread finds true only while it does. */
#include "klcommon.h"

void klLockInit(klLock* l, int32_t state) {
    l->state = state;
    l->count = 0;
    l->generation = 0;
    __atomic_store_n(&l->owner, (klThreadId)0, __ATOMIC_RELAXED);
    l->next = NULL;
    klPcMutexInit(&l->mutex);
}

void klLockAcquire(klLock* l) {
    klThreadId me = klPcThreadId();
    if (__atomic_load_n(&l->owner, __ATOMIC_RELAXED) == me && l->count >= 1) {
        __atomic_store_n(&l->count, l->count + 1, __ATOMIC_RELAXED);
        return;
    }
    if (!klPcMutexTryLock(&l->mutex)) {
        klPcMutexLock(&l->mutex);
        xhvtrWaited();
    }
    __atomic_store_n(&l->owner, me, __ATOMIC_RELAXED);
    __atomic_store_n(&l->count, 1, __ATOMIC_RELAXED);
}

int klLockTryAcquire(klLock* l) {
    klThreadId me = klPcThreadId();
    if (__atomic_load_n(&l->owner, __ATOMIC_RELAXED) == me && l->count >= 1) {
        __atomic_store_n(&l->count, l->count + 1, __ATOMIC_RELAXED);
        return 1;
    }
    if (!klPcMutexTryLock(&l->mutex)) return 0;
    __atomic_store_n(&l->owner, me, __ATOMIC_RELAXED);
    __atomic_store_n(&l->count, 1, __ATOMIC_RELAXED);
    return 1;
}

/* A release from a thread that does not hold the lock changes nothing: the lock stays with
   its owner, and the misuse is traced and reported. */
void klLockRelease(klLock* l, const char* fn) {
    klThreadId me = klPcThreadId();
    klThreadId owner = __atomic_load_n(&l->owner, __ATOMIC_RELAXED);
    if (owner == me) {
        int32_t count = l->count - 1;
        __atomic_store_n(&l->count, count <= 0 ? 0 : count, __ATOMIC_RELAXED);
        if (count <= 0) {
            __atomic_store_n(&l->owner, (klThreadId)0, __ATOMIC_RELAXED);
            klPcMutexUnlock(&l->mutex);
        }
        return;
    }
    int32_t ownerNumber = (int32_t)(owner % 100000u);
    int32_t myNumber = klThreadNumber();
    int32_t count = __atomic_load_n(&l->count, __ATOMIC_RELAXED);
    KLTR_TEXT("klUNLOCK(%p) %d tid(%d) from wrong tid(%d)", (void*)l, count, ownerNumber, myNumber);
    xhv_xcsPRBX(fn ? fn : "", 1, ownerNumber, myNumber, "klUNLOCK used from wrong thread", "", "");
}

klLock* klLockGlobalRecord(void) {
    xhvControlBlock* cb = klCB();
    if (cb == NULL) return NULL;
    KLTR_TEXT("klLOCK_GLOBAL() %d", __atomic_load_n(&cb->globalLock.count, __ATOMIC_RELAXED));
    klLockAcquire(&cb->globalLock);
    return &cb->globalLock;
}

void klUnlockGlobalRecord(klLock* l, const char* fn) {
    if (l == NULL) return;
    KLTR_TEXT("klUNLOCK_GLOBAL() %d", __atomic_load_n(&l->count, __ATOMIC_RELAXED) - 1);
    klLockRelease(l, fn);
}

void klLockGlobal(void) { klLockGlobalRecord(); }

void klUnlockGlobal(const char* fn) {
    xhvControlBlock* cb = klCB();
    klUnlockGlobalRecord(cb != NULL ? &cb->globalLock : NULL, fn);
}
