/* fork(): the locks of the common services are taken before the process forks and given
   back on both sides, so that the child finds none held by a thread it does not have; the
   child then forgets the parent's control block and its thread's trace record, and starts
   the common services afresh at its first session (see klcommon.h). Locks that the forking
   thread holds itself (a fork from a policy handler) are left as they are. */
#include "kltables.h"
#include "kltrace_int.h"

int32_t klForkGeneration;

/* The parent's control block in a child: kept reachable, never used again. */
static xhvControlBlock* forkedFrom;

/* The locks taken for a fork, in the order taken. Threads forking at once take turns: the
   list is one forking thread's from before its fork until it has given the locks back. */
enum { FORK_LOCKS = 64 };
static pthread_mutex_t forking = PTHREAD_MUTEX_INITIALIZER;
static klLock* taken[FORK_LOCKS];
static int takenCount;

static void take(klLock* l) {
    if (l == NULL || takenCount == FORK_LOCKS || klLockHeld(l)) return;
    klPcMutexLock(&l->mutex);
    taken[takenCount++] = l;
}

static void takeTables(int32_t rank) {
    for (klIdxTable* t = __atomic_load_n(&klIdxTables, __ATOMIC_ACQUIRE); t != NULL;
         t = t->nextTable)
        if (t->lock.rank == rank) take(&t->lock);
}

/* In the order of the ranks: the connection handles, the start-up, the global lock (under
   which no table is added), the other tables, the trace, the report. */
static void beforeFork(void) {
    pthread_mutex_lock(&forking);
    takenCount = 0;
    takeTables(KL_RANK_CONNECT);
    take(&xhvStartupLock);
    xhvControlBlock* cb = klCB();
    if (cb != NULL) take(&cb->globalLock);
    takeTables(KL_RANK_TABLE);
    if (cb != NULL) take(&cb->traceLock);
    take(xhvPrbLock());
}

static void giveBack(void) {
    while (takenCount > 0) klPcMutexUnlock(&taken[--takenCount]->mutex);
    pthread_mutex_unlock(&forking);
}

static void inChild(void) {
    giveBack();
    klForkGeneration++;
    xhvControlBlock* cb = klCB();
    if (cb != NULL) forkedFrom = cb;
    __atomic_store_n(&xhvCB, (xhvControlBlock*)NULL, __ATOMIC_RELEASE);
    xhvtrForgetThread();
}

__attribute__((constructor)) static void klForkAttach(void) {
    pthread_atfork(beforeFork, giveBack, inChild);
}
