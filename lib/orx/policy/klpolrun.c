/* Running a policy's handlers at an invocation point: whether any listed handler serves the
   point, and the call of each handler's function in list order. */
#include <string.h>

#include "klbind.h" /* the slots of the table of queue calls */
#include "klpol.h"
#include "klconint.h" /* klConParms: clears a queue-call record, sets its id */

/* klphl.h numbers the handler points around the queue calls in the order of the table of queue
   calls, two to a call: the point before a call is KLIP_PRE_HVBACK + 2 * its slot, the one
   after it next. */
#define KL_QCALL(call, before, after)                                                     \
    _Static_assert(before == KLIP_PRE_HVBACK + 2 * KL_SLOT_##call && after == before + 1, \
                   "points of " #call);
#include "klqcalls.def"
#undef KL_QCALL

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
                       int custParmsLen, char* custParms, int objectPoint, klIpContext* pContext,
                       klIpParms* pParms, int* pSuppress, KLERRCODE* status) {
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
        int ok = klTzLibRunFunction(e->hLib, transportNameLen, transportName, point, custParmsLen,
                                    custParms, objectPoint, pContext, pParms, e->parmsLen, e->parms,
                                    pSuppress, f.status);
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
    int index = KLIP_INDEX(point);
    if (!klTzPolInvPointUsed(hPol, index, &run)) return 1;
    static char name[] = KL_TRANSPORT_NAME;
    int ok = klTzPolRunHandlers(hPol, (int)sizeof name, name, index, custParmsLen, custParms,
                                objectPoint, ctx, parms, pSuppress, &run);
    if (run.code != KL_ERR_OK) klErrSet(status, run.code, run.secondary);
    if (!ok) KLTR_TEXT("%s", failText);
    return ok;
}

void klIpOpenRecord(klIpParms* p, int32_t* hconn, void* od, int32_t* options, int32_t* hobj,
                    int32_t* cc, int32_t* rc) {
    klConParms(p, "PHOP    ");
    p->open.pHconn = hconn;
    p->open.pObjectDescriptor = od;
    p->open.pOptions = options;
    p->open.pHobj = hobj;
    p->open.pCompletionCode = cc;
    p->open.pReason = rc;
}

void klIpCloseRecord(klIpParms* p, int32_t* hconn, int32_t* hobj, int32_t* options, int32_t* cc,
                     int32_t* rc) {
    klConParms(p, "PHCL    ");
    p->close.pHconn = hconn;
    p->close.pHobj = hobj;
    p->close.pOptions = options;
    p->close.pCompletionCode = cc;
    p->close.pReason = rc;
}

void klIpPutRecord(klIpParms* p, int32_t* hconn, int32_t* hobj, void* md, void* pmo,
                   int32_t* length, void** buffer, int32_t* cc, int32_t* rc) {
    klConParms(p, "PHPT    ");
    p->put.pHconn = hconn;
    p->put.pHobj = hobj;
    p->put.pDescriptor = md;
    p->put.pPutOptions = pmo;
    p->put.pBufferLength = length;
    p->put.ppBuffer = buffer;
    p->put.pCompletionCode = cc;
    p->put.pReason = rc;
}
