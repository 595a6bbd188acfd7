/* A service's part in the unit of work of its connection: a service that moves a simulated
   message group under syncpoint joins the unit with its group context as the unit found it.
   When the unit ends, the part is marked (under the unit's lock, by whichever session's call
   ended it); the service applies that itself, under its own session's lock, when it is next
   used: after a back-out its group goes on from where the unit began, after a commit from
   where it stands. */
#include <string.h>

#include "klnames.h"
#include "klsgp.h"
#include "klsrv.h"

/* ---- the groups receivers of this process are in ------------------------------------- */

/* One queue's group that receivers are in the middle of, and how many; the group id of all
   zeros (no group has it) counts the gets that may be taking a group's first message now. */
typedef struct {
    char queue[KLSRV_Q_NAME_MAX + 1];
    char group[KLSGP_GROUP_ID_LEN];
    int32_t count;
} HeldGroup;

/* Under the global lock. A forked child starts afresh: the receivers it inherits are not its
   own. */
static HeldGroup* held;
static int32_t heldCount, heldRoom, heldGeneration;

static HeldGroup* FindHeld(const char* queue, const char* group) {
    if (heldGeneration != klForkGeneration) {
        heldCount = 0;
        heldGeneration = klForkGeneration;
    }
    for (int32_t i = 0; i < heldCount; i++)
        if (memcmp(held[i].group, group, KLSGP_GROUP_ID_LEN) == 0 &&
            strncmp(held[i].queue, queue, KLSRV_Q_NAME_MAX) == 0)
            return &held[i];
    return NULL;
}

/* Counts the receiver into a group (by 1) or out of it (by -1). Without memory for a new entry
   the group goes uncounted: its rest may then be taken by another receiver, as from a
   receiver of another process. */
static void CountHeld(const klTzService* srv, const SimGrpContext* ctx, int by) {
    if (ctx == NULL) return;
    HeldGroup* h = FindHeld(srv->qName.value, ctx->groupId);
    if (h == NULL && by > 0) {
        if (heldCount == heldRoom) {
            int32_t room = heldRoom > 0 ? heldRoom * 2 : 16;
            HeldGroup* more = (HeldGroup*)klMalloc("Held groups", sizeof *more * (size_t)room);
            if (more == NULL) return;
            if (heldCount > 0) memcpy(more, held, sizeof *more * (size_t)heldCount);
            if (held != NULL) klFree("Held groups", held);
            held = more;
            heldRoom = room;
        }
        h = &held[heldCount++];
        memset(h, 0, sizeof *h);
        memcpy(h->queue, srv->qName.value, strnlen(srv->qName.value, KLSRV_Q_NAME_MAX));
        memcpy(h->group, ctx->groupId, KLSGP_GROUP_ID_LEN);
    }
    if (h == NULL) return;
    h->count += by;
    if (h->count <= 0) *h = held[--heldCount];
}

/* The group a get counted the service into (klSrvTookFirst), counted out. Under the global
   lock. */
static void Uncount(klTzService* srv) {
    if (!srv->tookCounted) return;
    SimGrpContext g;
    memcpy(g.groupId, srv->tookGroup, KLSGP_GROUP_ID_LEN);
    CountHeld(srv, &g, -1);
    srv->tookCounted = 0;
}

/* The group the receive took counts as srv's no longer once the receiver's own group is set
   (stored by the receive, or put back or forgotten by a back-out or a close, before the queue
   may be renamed). */
void klSrvSetGroup(klTzService* srv, SimGrpContext* ctx) {
    SimGrpContext* old = srv->simGrpContext;
    int moved = old != ctx && (old == NULL || ctx == NULL ||
                               memcmp(old->groupId, ctx->groupId, KLSGP_GROUP_ID_LEN) != 0);
    if ((moved || srv->tookCounted) && klSrvIsReceiver(srv)) {
        klLockGlobal();
        if (moved) {
            CountHeld(srv, old, -1);
            CountHeld(srv, ctx, 1);
        }
        Uncount(srv);
        klUnlockGlobal("klSrvSetGroup");
    }
    if (old == ctx) return;
    klDXRFreeContext(&srv->simGrpContext);
    srv->simGrpContext = ctx;
}

static const SimGrpContext takingFirst; /* the all-zero group id */

/* How long a search for a group's rest waits for the gets of other receivers that may be
   taking a group's first message (they take without waiting) before it leaves the group alone,
   in milliseconds. */
#define TAKING_WAIT_MAX 2000

int klSrvGroupHeld(const klTzService* srv, const char* groupId) {
    int64_t giveUp = klPcMonotonicMs() + TAKING_WAIT_MAX;
    for (;;) {
        klLockGlobal();
        const HeldGroup* h = FindHeld(srv->qName.value, groupId);
        const HeldGroup* t = FindHeld(srv->qName.value, takingFirst.groupId);
        int mine = srv->tookCounted && memcmp(srv->tookGroup, groupId, KLSGP_GROUP_ID_LEN) == 0;
        int in = h != NULL && h->count > mine;
        int taking = t != NULL && t->count > (srv->takingFirst ? 1 : 0);
        klUnlockGlobal("klSrvGroupHeld");
        if (in || !taking) return in;
        /* the group may be the one such a get takes: its answer, the group counted, decides */
        if (klPcMonotonicMs() >= giveUp) {
            KLTR_TEXT("Another receiver is still taking a first message: group left alone");
            return 1;
        }
        xhvSleep(1);
    }
}

void klSrvTakingFirst(klTzService* srv) {
    if (srv->takingFirst || !klSrvIsReceiver(srv)) return;
    klLockGlobal();
    CountHeld(srv, &takingFirst, 1);
    klUnlockGlobal("klSrvTakingFirst");
    srv->takingFirst = 1;
}

void klSrvTookFirst(klTzService* srv, const char* groupId) {
    if (!srv->takingFirst) return;
    klLockGlobal();
    if (groupId != NULL &&
        !(srv->tookCounted && memcmp(srv->tookGroup, groupId, KLSGP_GROUP_ID_LEN) == 0)) {
        SimGrpContext g;
        Uncount(srv);
        memcpy(g.groupId, groupId, KLSGP_GROUP_ID_LEN);
        CountHeld(srv, &g, 1);
        memcpy(srv->tookGroup, groupId, KLSGP_GROUP_ID_LEN);
        srv->tookCounted = 1;
    }
    CountHeld(srv, &takingFirst, -1);
    klUnlockGlobal("klSrvTookFirst");
    srv->takingFirst = 0;
}

void klSrvTakeDone(klTzService* srv) {
    if (!srv->tookCounted) return;
    klLockGlobal();
    Uncount(srv);
    klUnlockGlobal("klSrvTakeDone");
}

/* ---- units of work ---------------------------------------------------------------------- */

/* The end of the unit the service joined, whose lock the caller holds, applied. */
static void ApplyEnd(klTzService* srv) {
    int backedOut = srv->uowPart.backedOut;
    klConUnitLeave(&srv->uowPart);
    if (backedOut) {
        KLTR_TEXT("Group context back to the start of the unit of work");
        klSrvSetGroup(srv, srv->uowStart);
        srv->uowRestores++;
    } else {
        klDXRFreeContext(&srv->uowStart);
    }
    srv->uowStart = NULL;
}

void klSrvUowSync(klTzService* srv, klConUnit* current) {
    klConUnit* u = srv->uowPart.unit;
    if (u == NULL) return;
    klConUnitLock(u);
    if (srv->uowPart.ended) {
        ApplyEnd(srv);
    } else if (current != NULL && u != current) {
        /* joined through a connection its session has since closed, whose unit goes on in
           other sessions of that thread: its part there counts as committed */
        KLTR_TEXT("Service left a unit of work of another connection");
        klConUnitLeave(&srv->uowPart);
        klDXRFreeContext(&srv->uowStart);
    }
    klConUnitUnlock(u);
}

void klSrvUowApply(klTzService* srv, klConUnit* u) {
    if (srv->uowPart.unit == u && srv->uowPart.ended) ApplyEnd(srv);
}

int klSrvUowJoin(klTzService* srv, klConUnit* u, const SimGrpContext* start) {
    if (srv->uowPart.unit != NULL) return 1;
    SimGrpContext* copy = NULL;
    if (start != NULL) {
        copy = (SimGrpContext*)klMalloc(KLSGP_CONTEXT_TAG, sizeof *copy);
        if (copy == NULL) return 0;
        *copy = *start;
    }
    srv->uowStart = copy;
    klConUnitJoin(u, &srv->uowPart);
    return 1;
}

void klSrvUowLeave(klTzService* srv) {
    klConUnit* u = srv->uowPart.unit;
    if (u != NULL) {
        klConUnitLock(u);
        klConUnitLeave(&srv->uowPart);
        klConUnitUnlock(u);
    }
    klDXRFreeContext(&srv->uowStart);
}

/* Where the service's group stands now. */
static void Mark(klTzService* srv, klSrvGroupMark* m) {
    m->has = srv->simGrpContext != NULL;
    if (m->has) m->ctx = *srv->simGrpContext;
    m->restores = srv->uowRestores;
}

void klSrvGroupMarkTake(klTzService* srv, klConUnit* current, klSrvGroupMark* m) {
    klSrvUowSync(srv, current);
    Mark(srv, m);
}

int klSrvGroupJoin(klTzService* srv, klConUnit* u, klSrvGroupMark* m, int* stale) {
    klSrvUowApply(srv, u);
    *stale = srv->uowRestores != m->restores;
    /* numbered again from where the back-out put the group: a put that then fails leaves
       it there, not where it stood before the back-out */
    if (*stale) Mark(srv, m);
    return klSrvUowJoin(srv, u, m->has ? &m->ctx : NULL);
}

void klSrvGroupUnnumber(klTzService* srv, const klSrvGroupMark* m) {
    if (srv->uowRestores != m->restores) return;
    KLTR_TEXT("Message not put: its group stays where it stood");
    SimGrpContext* ctx = NULL;
    if (m->has && (ctx = (SimGrpContext*)klMalloc(KLSGP_CONTEXT_TAG, sizeof *ctx)) != NULL)
        *ctx = m->ctx;
    klSrvSetGroup(srv, ctx);
}
