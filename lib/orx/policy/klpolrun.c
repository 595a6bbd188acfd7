/* Running a policy's handlers at an invocation point: whether any listed handler serves the
   point, and the call of each handler's function in list order. */
#include <string.h>

#include "klpol.h"

int klTzPolInvPointUsed(KLHPOL hPol, int point, KLERRCODE* status) {
    static const char fn[] = "klTzPolInvPointUsed";
    klObjFrame f;
    if (hPol == 0) {
        KLTR_ENTRY(fn);
        if (status != NULL) klErrReset(status, KL_COMP_POLICY);
        KLTR_TEXT("NULL hPol on klPolInvPointUsed()");
        xhv_xcsPRBX(fn, 1, 0, 0, "NUll Policy Handle passed", "", "");
        KLTR_EXIT(fn, KL_ERR_OK);
        return 0;
    }
    int used = 0;
    klTzPolicy* p = (klTzPolicy*)klObjEnter(&f, &klPolKind, fn, hPol, status);
    if (p != NULL && point >= 0 && point < KLIP_COUNT) {
        used = p->usedFlags[point] != 0;
        if (used) KLTR_TEXT("Invocation point [%d] is supported", point);
    } else if (p != NULL) {
        KLTR_TEXT("Invalid invocation point [%d]", point);
        klErrSet(f.status, KL_ERR_INVOCATION_POINT_ERR, 0);
    }
    klObjLeave(&f);
    return used;
}

int klTzPolRunHandlers(KLHPOL hPol, int transportNameLen, char* transportName, int point,
                       int custParmsLen, char* custParms, int objectPoint,
                       klIpContext* pContext, klIpParms* pParms, int* pSuppress,
                       KLERRCODE* status) {
    static const char fn[] = "klTzPolRunHandlers";
    klObjFrame f;
    if (hPol == 0) {
        KLTR_ENTRY(fn);
        klErrReset(status, KL_COMP_POLICY);
        KLTR_TEXT("NULL hPol on klPolRunHandlers()");
        xhv_xcsPRBX(fn, 1, 0, 0, "NUll Policy Handle passed", "", "");
        KLTR_EXIT(fn, KL_ERR_OK);
        return 1;
    }
    klTzPolicy* p = (klTzPolicy*)klObjEnter(&f, &klPolKind, fn, hPol, status);
    for (KLLIBINV* e = p != NULL ? p->invList : NULL; e != NULL; e = e->next) {
        int ok = klTzLibRunFunction(e->hLib, transportNameLen, transportName, point,
                                    custParmsLen, custParms, objectPoint, pContext, pParms,
                                    e->parmsLen, e->parms, pSuppress, f.status);
        if (f.status->code != KL_ERR_OK) KLTR_TEXT("Policy Handler returned an error");
        if (!ok) {
            KLTR_TEXT("Call to klTzLibRunFunction() failed");
            break;
        }
        if (pSuppress != NULL && *pSuppress == 1) {
            KLTR_TEXT("Suppressing policy handlers");
            break;
        }
    }
    return klObjLeave(&f);
}

int klPolRunPoint(KLHPOL hPol, int point, int custParmsLen, char* custParms, int objectPoint,
                  klIpContext* ctx, klIpParms* parms, int* pSuppress, const char* failText,
                  KLERRCODE* status) {
    /* Both calls get a block of their own: the operation's block keeps what its earlier steps
       stored, and takes the handlers' outcome by the storing rule. */
    KLERRCODE run;
    if (!klTzPolInvPointUsed(hPol, point, &run)) return 1;
    static char name[] = KL_TRANSPORT_NAME;
    int ok = klTzPolRunHandlers(hPol, (int)sizeof name, name, point, custParmsLen, custParms, objectPoint, ctx,
                                parms, pSuppress, &run);
    if (run.code != KL_ERR_OK) klErrSet(status, run.code, run.secondary);
    if (!ok) KLTR_TEXT("%s", failText);
    return ok;
}
