/* A service's part in the unit of work of its connection: a service that moves a simulated
   message group under syncpoint joins the unit with its group context as the unit found it.
   When the unit ends, the part is marked (under the unit's lock, by whichever session's call
   ended it); the service applies that itself, under its own session's lock, when it is next
   used: after a back-out its group goes on from where the unit began, after a commit from
   where it stands. */
#include "klsgp.h"
#include "klsrv.h"

/* The end of the unit the service joined, whose lock the caller holds, applied. */
static void ApplyEnd(klTzService* srv) {
    int backedOut = srv->uowPart.backedOut;
    klConUnitLeave(&srv->uowPart);
    if (backedOut) {
        KLTR_TEXT("Group context back to the start of the unit of work");
        klDXRFreeContext(&srv->simGrpContext);
        srv->simGrpContext = srv->uowStart;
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
    klDXRFreeContext(&srv->simGrpContext);
    if (!m->has) return;
    srv->simGrpContext = (SimGrpContext*)klMalloc(KLSGP_CONTEXT_TAG, sizeof(SimGrpContext));
    if (srv->simGrpContext != NULL) *srv->simGrpContext = m->ctx;
}
