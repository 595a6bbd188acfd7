/* Units of work on the session's connection: begin, commit and roll back; the queue manager's
   answer becomes the last error. The end of a unit reaches the services that moved a
   simulated group in it through the connection's unit of work (klpol.h), of this session and
   of every other session of its thread that shares the connection, without taking their
   locks. */
#include "klpol.h"
#include "klsesint.h"

typedef int (*klSesUowFn)(KLHCON hCon, KLHPOL hPol, KLERRCODE* status);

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
