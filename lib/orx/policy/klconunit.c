/* The unit of work of a queue-manager connection handle: one record shared by the connection
   objects that hold the handle, with the parts that joined the unit and its back-out mark.
   Records are kept in a pool and never freed, so that a part may still name the record of a
   unit that has ended: the part's owner takes that record's lock to read what the end left
   it. */
#include <string.h>

#include "klconint.h"

#define UNIT_TAG "Unit of work"

struct klConUnit {
    klLock lock;        /* guards the parts and backOut */
    int32_t hconn;      /* the handle; written under the connection-handle table's lock */
    int32_t generation; /* klForkGeneration of the process that handed the record out */
    int32_t backOut;    /* a back-out failed: the unit is never committed (written under lock,
                           read also without it) */
    int32_t kept;       /* the table's entry the unit keeps while no object holds its handle,
                           -1 none; under the connection-handle table's lock */
    klUowPart* parts;   /* the joined parts that have not heard of an end */
    struct klConUnit* nextFree;
};

/* The records not in use, under the connection-handle table's lock. A child of fork starts a
   pool of its own: a record of the parent's may have been locked by one of its threads. */
static klConUnit* pool;
static int32_t poolGeneration;

klConUnit* klConUnitTake(int32_t hconn) {
    if (poolGeneration != klForkGeneration) {
        pool = NULL;
        poolGeneration = klForkGeneration;
    }
    klConUnit* u = pool;
    if (u != NULL) {
        pool = u->nextFree;
    } else if ((u = (klConUnit*)klMalloc(UNIT_TAG, sizeof *u)) != NULL) {
        memset(u, 0, sizeof *u);
        klLockInit(&u->lock, 1, KL_RANK_CONNECT, "a unit of work's lock");
    } else {
        return NULL;
    }
    u->hconn = hconn;
    u->generation = klForkGeneration;
    u->backOut = 0;
    u->kept = -1;
    u->parts = NULL;
    u->nextFree = NULL;
    return u;
}

void klConUnitGive(klConUnit* u) {
    if (u->generation != poolGeneration) return; /* the parent's: left alone */
    u->hconn = 0;
    u->nextFree = pool;
    pool = u;
}

int klConUnitHolds(const klConUnit* u, int32_t hconn) {
    return u != NULL && u->hconn == hconn && u->generation == klForkGeneration;
}

void klConUnitLock(klConUnit* u) { klLockAcquire(&u->lock); }

void klConUnitUnlock(klConUnit* u) { klLockRelease(&u->lock, "klConUnitUnlock"); }

void klConUnitJoin(klConUnit* u, klUowPart* p) {
    KL_ASSERT_HELD(&u->lock, "klConUnitJoin");
    p->unit = u;
    p->ended = p->backedOut = 0;
    p->prev = NULL;
    p->next = u->parts;
    if (u->parts != NULL) u->parts->prev = p;
    u->parts = p;
}

void klConUnitLeave(klUowPart* p) {
    klConUnit* u = p->unit;
    if (u == NULL) return;
    KL_ASSERT_HELD(&u->lock, "klConUnitLeave");
    if (!p->ended) {
        if (p->prev != NULL)
            p->prev->next = p->next;
        else
            u->parts = p->next;
        if (p->next != NULL) p->next->prev = p->prev;
    }
    p->unit = NULL;
    p->next = p->prev = NULL;
    p->ended = p->backedOut = 0;
}

void klConUnitEnd(klConUnit* u, int backedOut) {
    KL_ASSERT_HELD(&u->lock, "klConUnitEnd");
    int n = 0;
    for (klUowPart* p = u->parts; p != NULL;) {
        klUowPart* next = p->next;
        p->ended = 1;
        p->backedOut = backedOut;
        p->next = p->prev = NULL;
        p = next;
        n++;
    }
    u->parts = NULL;
    __atomic_store_n(&u->backOut, 0, __ATOMIC_RELEASE);
    KLTR_TEXT("Unit of work %s; %d part(s) told", backedOut ? "backed out" : "committed", n);
}

void klConUnitMarkBackOut(klConUnit* u) {
    KL_ASSERT_HELD(&u->lock, "klConUnitMarkBackOut");
    KLTR_TEXT("Back-out failed: the unit of work is never committed");
    __atomic_store_n(&u->backOut, 1, __ATOMIC_RELEASE);
}

int klConUnitMustBackOut(const klConUnit* u) {
    KL_ASSERT_HELD(&u->lock, "klConUnitMustBackOut");
    return u->backOut;
}

int klConUnitMarked(const klConUnit* u) { return __atomic_load_n(&u->backOut, __ATOMIC_ACQUIRE); }

void klConUnitKeep(klConUnit* u, int32_t index) { u->kept = index; }

int32_t klConUnitTakeKept(klConUnit* u) {
    int32_t index = u->kept;
    u->kept = -1;
    return index;
}

int klConUnitKeeps(const klConUnit* u, int32_t index, int32_t* hconn) {
    if (u == NULL || u->kept != index || u->generation != klForkGeneration) return 0;
    *hconn = u->hconn;
    return 1;
}

klConUnit* klTzConUnit(KLHCON hCon) {
    klTzConnection* c = (klTzConnection*)klObjHold(&klConKind, hCon);
    if (c == NULL) return NULL;
    klConUnit* u = c->unit;
    klObjRelease(&klConKind, hCon);
    return u;
}
