/* The recursive lock record: the record counts the holds of its owner, so the owner enters
   the mutex once. Owner and count are read without the mutex only to see whether the caller
   already holds the lock, which a thread finds true only while it does.

   With KL_LOCK_CHECKS every thread also keeps the locks it holds, to check the order of
   ranks at each first acquisition, and the sessions whose locks it holds, for the held
   assertions. */
#include <stdio.h>
#include <stdlib.h>

#include "klcommon.h"

/* ---- the order check ------------------------------------------------------------------- */
#ifdef KL_LOCK_CHECKS
enum { CHECK_LOCKS = 32, CHECK_SESSIONS = 32 };

/* The locks the thread holds, in the order taken; past CHECK_LOCKS the check goes blind for
   the locks beyond (overflow counts them) rather than report what it cannot see. */
static __thread const klLock* heldLocks[CHECK_LOCKS];
static __thread int heldLockCount, heldLockOverflow;
/* Policy handlers running on this thread. */
static __thread int userCode;
/* The sessions whose locks the thread holds, each with how often in a row. */
typedef struct {
    int32_t session, times;
} klOwnedSession;
static __thread klOwnedSession ownedSessions[CHECK_SESSIONS];
static __thread int ownedCount, ownedOverflow;

static void lockFault(const char* text) {
    fprintf(stderr, "klt: %s\n", text);
    fflush(stderr);
    abort();
}

void klLockNotHeld(const char* fn, const char* what) {
    char text[160];
    snprintf(text, sizeof text, "%s runs without holding %s", fn, what);
    lockFault(text);
}

/* A second lock of one rank: only a session's, only while a policy handler runs (it may
   call the library on another session's objects). */
static void checkOrder(const klLock* l) {
    for (int i = 0; i < heldLockCount; i++) {
        const klLock* h = heldLocks[i];
        int sameRankOk = h->rank == l->rank && l->rank == KL_RANK_SESSION && userCode > 0;
        if (h != l && (h->rank > l->rank || (h->rank == l->rank && !sameRankOk))) {
            char text[200];
            snprintf(text, sizeof text,
                     "lock order: taking %s (rank %d) while holding %s (rank %d)", l->name,
                     (int)l->rank, h->name, (int)h->rank);
            lockFault(text);
        }
    }
    if (heldLockCount < CHECK_LOCKS)
        heldLocks[heldLockCount++] = l;
    else
        heldLockOverflow++;
}

static void forget(const klLock* l) {
    for (int i = heldLockCount - 1; i >= 0; i--) {
        if (heldLocks[i] != l) continue;
        for (int k = i; k < heldLockCount - 1; k++) heldLocks[k] = heldLocks[k + 1];
        heldLockCount--;
        return;
    }
    if (heldLockOverflow > 0) heldLockOverflow--;
}

void klLockNoteTaken(const klLock* l, int many) {
    if (!many) {
        checkOrder(l);
        return;
    }
    for (int i = 0; i < heldLockCount; i++) {
        if (heldLocks[i]->rank <= l->rank) continue;
        char text[200];
        snprintf(text, sizeof text, "lock order: taking %s (rank %d) while holding %s (rank %d)",
                 l->name, (int)l->rank, heldLocks[i]->name, (int)heldLocks[i]->rank);
        lockFault(text);
    }
    if (heldLockCount < CHECK_LOCKS)
        heldLocks[heldLockCount++] = l;
    else
        heldLockOverflow++;
}

void klLockNoteGiven(const klLock* l) { forget(l); }

/* A handler may take any session's lock, so nothing ranked after one may be held while it
   runs: that would be taken before a session's lock by the handler's calls. */
void klLockEnterUserCode(void) {
    for (int i = 0; i < heldLockCount; i++) {
        if (heldLocks[i]->rank <= KL_RANK_SESSION) continue;
        char text[160];
        snprintf(text, sizeof text, "lock order: a policy handler runs while %s (rank %d) is held",
                 heldLocks[i]->name, (int)heldLocks[i]->rank);
        lockFault(text);
    }
    userCode++;
}
void klLockLeaveUserCode(void) { userCode--; }

void klLockOwnSession(int32_t session) {
    if (ownedCount > 0 && ownedSessions[ownedCount - 1].session == session) {
        ownedSessions[ownedCount - 1].times++;
    } else if (ownedCount < CHECK_SESSIONS) {
        ownedSessions[ownedCount].session = session;
        ownedSessions[ownedCount++].times = 1;
    } else {
        ownedOverflow++;
    }
}

void klLockDisownSession(int32_t session) {
    for (int i = ownedCount - 1; i >= 0; i--) {
        if (ownedSessions[i].session != session) continue;
        if (--ownedSessions[i].times > 0) return;
        for (int k = i; k < ownedCount - 1; k++) ownedSessions[k] = ownedSessions[k + 1];
        ownedCount--;
        return;
    }
    if (ownedOverflow > 0) ownedOverflow--;
}

/* Set once by a unit test of the layers, before its threads start. */
static int layersDirect;

void klLockLayersDrivenDirectly(void) { __atomic_store_n(&layersDirect, 1, __ATOMIC_RELAXED); }

int klLockSessionHeld(int32_t session) {
    if (session == 0 || session == -1 || ownedOverflow > 0) return 1;
    if (ownedCount == 0 && __atomic_load_n(&layersDirect, __ATOMIC_RELAXED)) return 1;
    for (int i = 0; i < ownedCount; i++)
        if (ownedSessions[i].session == session) return 1;
    xhvControlBlock* cb = klCB();
    return cb != NULL && klLockHeld(&cb->globalLock);
}
#else
static void checkOrder(const klLock* l) { (void)l; }
static void forget(const klLock* l) { (void)l; }
#endif

/* ---- the lock record ------------------------------------------------------------------- */

void klLockInit(klLock* l, int32_t state, int32_t rank, const char* name) {
    l->state = state;
    l->count = 0;
    l->generation = 0;
    __atomic_store_n(&l->owner, (klThreadId)0, __ATOMIC_RELAXED);
    l->next = NULL;
    klPcMutexInit(&l->mutex);
    l->rank = rank;
    l->name = name;
    l->bits = 0;
    l->first = l->last = NULL;
    l->heldSince = 0;
}

/* A session's lock is taken by whichever thread asks while it is free; a release hands it to
   the first thread in line when that thread has been first for longer than a millisecond or
   the hold it ends lasted a few milliseconds or more. A receive holds its session's lock
   through its wait; with a plain mutex, the receiving thread, back for its next receive before
   a thread woken for the lock had run, took it again and again, and a sender on the same
   session waited for minutes; counting only a thread's time in line, a sender that came just
   before a wait ended waited through the next wait too. Handing it on at every release
   instead cost threads sharing a session a context switch per call. */
static int fair(const klLock* l) { return l->rank == KL_RANK_SESSION; }

enum { FIRST_IN_LINE_US = 1000, LONG_HOLD_TICKS = 2 };

/* A thread in line for a session's lock, on its own stack; under the lock's mutex. */
typedef struct klLockWaiter {
    struct klLockWaiter* next;
    klCond wake;
    int64_t since; /* first in line since (microseconds) */
    int handed;    /* the lock is its own: a release handed it on */
    int woken;     /* signalled to try for the free lock, and not back to sleep yet */
} klLockWaiter;

static int fairTry(klLock* l) {
    uint32_t b = __atomic_load_n(&l->bits, __ATOMIC_RELAXED);
    while (!(b & KL_LOCK_TAKEN))
        if (__atomic_compare_exchange_n(&l->bits, &b, b | KL_LOCK_TAKEN, 1, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            return 1;
    return 0;
}

/* The first in line takes the free lock and leaves the line; the next thread is first from
   now. Under the mutex. */
static int firstTakes(klLock* l, klLockWaiter* w) {
    uint32_t b = __atomic_load_n(&l->bits, __ATOMIC_RELAXED);
    do {
        if (b & KL_LOCK_TAKEN) return 0;
    } while (!__atomic_compare_exchange_n(&l->bits, &b,
                                          KL_LOCK_TAKEN | (w->next ? KL_LOCK_LINE : 0), 1,
                                          __ATOMIC_ACQUIRE, __ATOMIC_RELAXED));
    l->first = w->next;
    if (l->first == NULL)
        l->last = NULL;
    else
        l->first->since = klPcMonotonicUs();
    return 1;
}

/* 1 when the thread had to wait in line. */
static int fairTake(klLock* l) {
    if (fairTry(l)) return 0;
    int64_t asked = klPcMonotonicUs();
    klPcMutexLock(&l->mutex);
    uint32_t b = __atomic_load_n(&l->bits, __ATOMIC_RELAXED);
    for (;;) { /* in line, unless the lock came free meanwhile */
        if (!(b & KL_LOCK_TAKEN)) {
            if (__atomic_compare_exchange_n(&l->bits, &b, b | KL_LOCK_TAKEN, 1, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED)) {
                klPcMutexUnlock(&l->mutex);
                return 0;
            }
        } else if ((b & KL_LOCK_LINE) ||
                   __atomic_compare_exchange_n(&l->bits, &b, b | KL_LOCK_LINE, 1, __ATOMIC_RELAXED,
                                               __ATOMIC_RELAXED)) {
            break;
        }
    }
    klLockWaiter me = {.since = asked};
    klPcCondInit(&me.wake);
    if (l->last)
        l->last->next = &me;
    else
        l->first = &me;
    l->last = &me;
    while (!me.handed) {
        me.woken = 0;
        klPcCondWait(&me.wake, &l->mutex);
        if (!me.handed && l->first == &me && firstTakes(l, &me)) break;
    }
    klPcMutexUnlock(&l->mutex);
    klPcCondDestroy(&me.wake);
    return 1;
}

/* With threads in line: the first is handed the lock when it has been first long enough, or
   the hold ending now was long (begun at least two ticks of the coarse clock ago, which a
   short call's never is); otherwise the lock is let go and the first woken, unless it is
   awake, to try for it. */
static void fairGive(klLock* l) {
    uint32_t b = KL_LOCK_TAKEN;
    if (__atomic_compare_exchange_n(&l->bits, &b, 0, 0, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) return;
    int64_t heldSince = l->heldSince;
    klPcMutexLock(&l->mutex);
    klLockWaiter* w = l->first;
    int64_t now = w ? klPcMonotonicUs() : 0;
    if (w && (now - w->since >= FIRST_IN_LINE_US ||
              klPcCoarseMs() - heldSince >= LONG_HOLD_TICKS * (int64_t)klPcCoarseTickMs())) {
        l->first = w->next;
        if (l->first == NULL) {
            l->last = NULL;
            __atomic_fetch_and(&l->bits, ~(uint32_t)KL_LOCK_LINE, __ATOMIC_RELAXED);
        } else {
            l->first->since = now;
        }
        w->handed = 1;
        klPcCondSignal(&w->wake);
    } else {
        __atomic_fetch_and(&l->bits, ~(uint32_t)KL_LOCK_TAKEN, __ATOMIC_RELEASE);
        if (w && !w->woken) {
            w->woken = 1;
            klPcCondSignal(&w->wake);
        }
    }
    klPcMutexUnlock(&l->mutex);
}

int klLockHeld(const klLock* l) {
    return __atomic_load_n(&l->owner, __ATOMIC_RELAXED) == klPcThreadId() && l->count >= 1;
}

void klLockAcquire(klLock* l) {
    klThreadId me = klPcThreadId();
    if (__atomic_load_n(&l->owner, __ATOMIC_RELAXED) == me && l->count >= 1) {
        __atomic_store_n(&l->count, l->count + 1, __ATOMIC_RELAXED);
        return;
    }
    checkOrder(l);
    if (fair(l)) {
        if (fairTake(l)) xhvtrWaited();
        l->heldSince = klPcCoarseMs();
    } else if (!klPcMutexTryLock(&l->mutex)) {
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
    if (fair(l) ? !fairTry(l) : !klPcMutexTryLock(&l->mutex)) return 0;
    if (fair(l)) l->heldSince = klPcCoarseMs();
    checkOrder(l);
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
            forget(l);
            if (fair(l))
                fairGive(l);
            else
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
