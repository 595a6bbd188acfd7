/* Units of work on the session's connection: begin, commit and roll back; the queue
   manager's answer becomes the last error. Where a unit ends, the session's services and the
   members of its distribution lists hear of it: a simulated message group goes back to where
   the unit began when it was backed out. */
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

static int uow(const char* fn, klSesUowFn op, const char* failed, KLHSES hSes, KLHPOL hPol,
               KLLONG* pCompCode, KLLONG* pReason) {
    klSesFrame f;
    klTzSession* s = klSesEnter(&f, fn, hSes);
    if (s != NULL && klSesResolvePolicy(&f, s, &hPol) && klSesCheckPolicy(&f, hPol)) {
        if (!s->isOpen) {
            klErrSet(&f.result, KL_ERR_SESSION_NOT_OPEN, 0);
        } else {
            int ok = op(s->hSesConnection, hPol, &f.work);
            klErrSet(&f.result, f.work.code, f.work.secondary);
            if (!ok) KLTR_TEXT("%s", failed);
            /* a unit that failed to end goes on */
            if (ok && op == klTzConRollback) klSesEndUow(s, 1);
            if (ok && op == klTzConCommit) klSesEndUow(s, f.work.code == KL_ERR_BACKED_OUT);
        }
    }
    return klSesLeave(&f, 1, pCompCode, pReason);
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
