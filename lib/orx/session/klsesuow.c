/* Units of work on the session's connection: begin, commit and roll back; the queue
   manager's answer becomes the last error. Where a unit ends, the session's services and the
   members of its distribution lists hear of it: a simulated message group goes back to where
   the unit began when it was backed out. The sessions of one thread share one queue-manager
   connection handle, and so one unit of work: the other sessions that share it hear of its
   end too. */
#include "kldst.h"
#include "klpol.h"
#include "klsesint.h"
#include "klsrv.h"

typedef int (*klSesUowFn)(KLHCON hCon, KLHPOL hPol, KLERRCODE* status);

void klSesEndUow(klTzSession* s, int backedOut) {
    static const int kinds[] = {KLSES_SENDER, KLSES_RECEIVER, KLSES_DISTLIST, KLSES_PUBLISHER,
                                KLSES_SUBSCRIBER};
    for (size_t k = 0; k < sizeof kinds / sizeof kinds[0]; k++) {
        klHashTable* t = s->tables[kinds[k]];
        for (int32_t i = 0; t != NULL && i < t->elementCount; i++) {
            klHashElement* e = NULL;
            if (!klHashTableGetElement(t, i, &e) || e == NULL) continue;
            /* a list's members are its own, in no table of the session */
            if (kinds[k] == KLSES_DISTLIST)
                klTzDstEndUow(e->value, backedOut);
            else
                klTzSrvEndUow(e->value, backedOut);
        }
    }
}

/* The end of the unit told to every other open session whose connection holds the handle
   hconn, each under its own lock. The caller holds no session's lock (but inside a policy
   handler, which may call on any session): the candidates are read without their locks, by
   the handle each recorded at its open, and checked again under the lock. */
static void EndSharedUow(KLHSES own, int32_t hconn, int backedOut) {
    klIdxTable* t = klIdxTableLoad(&klSesTable);
    for (int32_t i = 0; t != NULL && i < __atomic_load_n(&t->capacity, __ATOMIC_ACQUIRE); i++) {
        KLHSES h = KL_HANDLE(KL_HTYPE_SESSION, i);
        klTzSession* s = h != own ? (klTzSession*)klIdxTableTryHold(t, i) : NULL;
        if (s == NULL) continue;
        int shares = s != (void*)-1 && __atomic_load_n(&s->sharedHconn, __ATOMIC_ACQUIRE) == hconn;
        klIdxTableRelease(t, i);
        klSesHold hold;
        if (!shares || !klSesLockSession(h, &hold)) continue;
        s = (klTzSession*)hold.record;
        if (s->isOpen && s->sharedHconn == hconn) {
            KLTR_TEXT("Session 0x%X shares the connection: its unit of work ended", (unsigned)h);
            klSesEndUow(s, backedOut);
        }
        klSesUnlockSession(&hold, "klSesEndUow");
    }
}

static int uow(const char* fn, klSesUowFn op, const char* failed, KLHSES hSes, KLHPOL hPol,
               KLLONG* pCompCode, KLLONG* pReason) {
    klSesFrame f;
    int ended = 0, backedOut = 0, shared = 0;
    int32_t hconn = 0;
    klTzSession* s = klSesEnter(&f, fn, hSes);
    if (s != NULL && klSesResolvePolicy(&f, s, &hPol) && klSesCheckPolicy(&f, hPol)) {
        if (!s->isOpen) {
            klErrSet(&f.result, KL_ERR_SESSION_NOT_OPEN, 0);
        } else {
            int ok = op(s->hSesConnection, hPol, &f.work);
            klErrSet(&f.result, f.work.code, f.work.secondary);
            if (!ok) KLTR_TEXT("%s", failed);
            /* a unit that failed to end goes on */
            ended = ok && (op == klTzConRollback || op == klTzConCommit);
            backedOut = op == klTzConRollback || f.work.code == KL_ERR_BACKED_OUT;
        }
    }
    if (ended) {
        klSesEndUow(s, backedOut);
        hconn = s->sharedHconn;
        shared = hconn != 0 && klTzConHandleShared(hconn);
    }
    int result = klSesLeave(&f, 1, pCompCode, pReason);
    /* the other sessions' locks are taken once this one's is let go */
    if (shared) EndSharedUow(hSes, hconn, backedOut);
    return result;
}

int klSesBegin(KLHSES hSes, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason) {
    return uow("klSesBegin", klTzConBegin, "klTzConBegin failed.", hSes, hPol, pCompCode, pReason);
}

int klSesCommit(KLHSES hSes, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason) {
    return uow("klSesCommit", klTzConCommit, "klTzConCommit failed.", hSes, hPol, pCompCode,
               pReason);
}

int klSesRollback(KLHSES hSes, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason) {
    return uow("klSesRollback", klTzConRollback, "klTzConRollback failed.", hSes, hPol, pCompCode,
               pReason);
}
