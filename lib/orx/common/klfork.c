/* fork(): the locks of the common services are taken before the process forks and given
   back on both sides, so that the child finds none held by a thread it does not have; the
   child then forgets the parent's control block and its thread's trace record, and starts
   the common services afresh at its first session (see klcommon.h). Locks that the forking
   thread holds itself (a fork from a policy handler) are left as they are.

   The binding library that the process loaded has locks of its own, which a connect waits
   for while it holds the connection-handle table's lock: the binding's fork handlers run here,
   after the library's locks are taken, and not from their own registration, which would run
   them first (see hvqi.h). So one order holds for both: the library's locks by rank, then the
   binding's. */
#include <pthread.h>

#include "klbind.h"
#include "kltables.h"
#include "kltrace_int.h"

int32_t klForkGeneration;

/* The parent's control block in a child: kept reachable, never used again. */
static xhvControlBlock* forkedFrom;

/* The binding's fork handlers once it is loaded; set under the global lock. */
static const HVFORKHANDLERS* binding;

/* The locks taken for a fork, in the order taken. Threads forking at once take turns: the
   list is one forking thread's from before its fork until it has given the locks back. */
enum { FORK_LOCKS = 64 };
static pthread_mutex_t forking = PTHREAD_MUTEX_INITIALIZER;
static klLock* taken[FORK_LOCKS];
static int takenCount;

/* The threads inside another library's locked code. A fork closes the way in, waits until
   the last has left and keeps the mutex until it is over; a thread finding the way closed
   waits outside it, so that only the forking thread ever waits on the condition (a child
   inherits no waiter). A thread inside, or holding the global lock (a fork waits for that
   anyway), does not enter again; a fork from inside (none today) skips the wait. */
static pthread_mutex_t outsideMutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t outsideLeft = PTHREAD_COND_INITIALIZER;
static int outsideInside;        /* threads inside */
static int outsideClosed;        /* a fork waits or runs */
static __thread int outsideHere; /* the calling thread is inside */
static int outsideTaken;         /* by the fork in progress */
static klLock outsideLock = {.rank = KL_RANK_CONNECT, .name = "the work in other libraries"};

int klForkOutsideEnter(void) {
    xhvControlBlock* cb = klCB();
    if (outsideHere || (cb != NULL && klLockHeld(&cb->globalLock))) return 0;
    klLockNoteTaken(&outsideLock, 0);
    for (;;) {
        pthread_mutex_lock(&outsideMutex);
        int open = !outsideClosed;
        if (open) outsideInside++;
        pthread_mutex_unlock(&outsideMutex);
        if (open) break;
        klPcSleep(1);
    }
    outsideHere = 1;
    return 1;
}

void klForkOutsideLeave(int entered) {
    if (!entered) return;
    outsideHere = 0;
    pthread_mutex_lock(&outsideMutex);
    if (--outsideInside == 0 && outsideClosed) pthread_cond_signal(&outsideLeft);
    pthread_mutex_unlock(&outsideMutex);
    klLockNoteGiven(&outsideLock);
}

static void outsideClose(void) {
    outsideTaken = !outsideHere;
    if (!outsideTaken) return;
    klLockNoteTaken(&outsideLock, 1);
    pthread_mutex_lock(&outsideMutex);
    outsideClosed = 1;
    while (outsideInside > 0) pthread_cond_wait(&outsideLeft, &outsideMutex);
}

static void outsideOpen(void) {
    if (!outsideTaken) return;
    outsideClosed = 0;
    pthread_mutex_unlock(&outsideMutex);
    klLockNoteGiven(&outsideLock);
}

/* The binding's locks as the lock checks see them: after every lock of the library. */
static klLock bindingLocks = {.rank = KL_RANK_BINDING, .name = "the binding library's locks"};

static void take(klLock* l) {
    if (l == NULL || takenCount == FORK_LOCKS || klLockHeld(l)) return;
    klLockNoteTaken(l, 1);
    klPcMutexLock(&l->mutex);
    taken[takenCount++] = l;
}

static void giveBack(void) {
    while (takenCount > 0) {
        klLock* l = taken[--takenCount];
        klPcMutexUnlock(&l->mutex);
        klLockNoteGiven(l);
    }
}

static void takeTables(int32_t rank) {
    for (klIdxTable* t = __atomic_load_n(&klIdxTables, __ATOMIC_ACQUIRE); t != NULL;
         t = t->nextTable)
        if (t->lock.rank == rank) take(&t->lock);
}

/* 1 when a table of the rank is neither taken nor the forking thread's own. */
static int tableMissed(int32_t rank) {
    for (klIdxTable* t = __atomic_load_n(&klIdxTables, __ATOMIC_ACQUIRE); t != NULL;
         t = t->nextTable) {
        if (t->lock.rank != rank || klLockHeld(&t->lock)) continue;
        int found = 0;
        for (int i = 0; i < takenCount && !found; i++) found = taken[i] == &t->lock;
        if (!found) return 1;
    }
    return 0;
}

static const HVFORKHANDLERS* forkBinding; /* the binding whose locks this fork took */

/* First the way into other libraries; then in the order of the ranks: the connection handles,
   the start-up, the global lock, the other tables, the trace, the report; then the binding's.
   The connection-handle table is made lazily under the global lock: one made after the first
   look, before the global lock was taken, sends the fork round again, now that no table can
   be made meanwhile. */

static void beforeFork(void) {
    pthread_mutex_lock(&forking);
    outsideClose();
    takenCount = 0;
    xhvControlBlock* cb;
    for (;;) {
        takeTables(KL_RANK_CONNECT);
        take(&xhvStartupLock);
        cb = klCB();
        if (cb != NULL) take(&cb->globalLock);
        if (!tableMissed(KL_RANK_CONNECT)) break;
        giveBack();
    }
    takeTables(KL_RANK_TABLE);
    if (cb != NULL) take(&cb->traceLock);
    take(xhvPrbLock());
    forkBinding = __atomic_load_n(&binding, __ATOMIC_ACQUIRE);
    if (forkBinding != NULL) {
        klLockNoteTaken(&bindingLocks, 0);
        forkBinding->prepare();
    }
}

static void bindingGiveBack(int child) {
    if (forkBinding == NULL) return;
    if (child)
        forkBinding->child();
    else
        forkBinding->parent();
    klLockNoteGiven(&bindingLocks);
}

static void inParent(void) {
    bindingGiveBack(0);
    giveBack();
    outsideOpen();
    pthread_mutex_unlock(&forking);
}

static void inChild(void) {
    bindingGiveBack(1);
    klIdxTablesForkChild();
    giveBack();
    outsideOpen();
    pthread_mutex_unlock(&forking);
    klForkGeneration++;
    xhvControlBlock* cb = klCB();
    if (cb != NULL) forkedFrom = cb;
    __atomic_store_n(&xhvCB, (xhvControlBlock*)NULL, __ATOMIC_RELEASE);
    xhvtrForgetThread();
}

void klForkAddBinding(const HVFORKHANDLERS* handlers) {
    KL_ASSERT_HELD(klCB() != NULL ? &klCB()->globalLock : NULL, "klForkAddBinding");
    if (__atomic_load_n(&binding, __ATOMIC_ACQUIRE) == NULL)
        __atomic_store_n(&binding, handlers, __ATOMIC_RELEASE);
}

void klForkBindingSettled(void) {
    /* waits as a lock taken before the connection handles would: with none of the locks a
       fork takes held, as those forks may be waiting for them */
    static klLock settling = {.rank = KL_RANK_CONNECT, .name = "the binding's fork hand-over"};
    const HVFORKHANDLERS* h = __atomic_load_n(&binding, __ATOMIC_ACQUIRE);
    if (h == NULL) return;
    klLockNoteTaken(&settling, 0);
    while (h->busy()) klPcSleep(1);
    klLockNoteGiven(&settling);
}

__attribute__((constructor)) static void klForkAttach(void) {
    pthread_atfork(beforeFork, inParent, inChild);
}
