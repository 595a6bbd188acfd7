/* Steps shared by the connection operations: the context record, invocation points and the
   mapping of the queue manager's answers. */
#include <string.h>

#include "klconint.h"

/* Carries one connection operation through its handler points: klConOpStart fills a klConOp, each
   point then runs with that context and may set its suppress flag, and klConMapResult turns the
   queue manager's answer into a stored code and a go-on or stop result. */
void klConOpStart(klConOp* op, klTzConnection* c, KLHCON hCon, KLHPOL hPol, KLERRCODE* status,
                  int objectPoint, const char* contextId) {
    op->c = c;
    op->hCon = hCon;
    op->hPol = hPol;
    op->status = status;
    /* A separate block, so that a close made after a failure does not overwrite the error the
       caller is to see. */
    klErrReset(&op->priv, KL_COMP_CONNECTION);
    klErrReset(&op->probe, KL_COMP_POLICY);
    op->objectPoint = objectPoint;
    memset(&op->ctx, 0, sizeof op->ctx);
    memcpy(op->ctx.con.strucId, contextId, 8);
    op->ctx.con.version = 1;
    op->ctx.con.hCon = hCon;
    op->ctx.con.hPol = hPol;
    op->suppress = 0;
    op->cc = 0;
    op->reason = 0;
}

void klConParms(klIpParms* p, const char* id) {
    memset(p, 0, sizeof *p);
    memcpy(p->hdr.strucId, id, 8);
    p->hdr.version = 1;
}

int klConPoint(klConOp* op, int point, klIpParms* parms, const char* failText) {
    return klPolRunPoint(op->hPol, point, 0, NULL, op->objectPoint, &op->ctx, parms, &op->suppress,
                         failText, op->status);
}

int klConSuppressed(klConOp* op, const char* text) {
    if (op->suppress != 1) return 0;
    KLTR_TEXT("%s", text);
    /* Cleared so that the request skips one queue call and not the next as well. */
    op->suppress = 0;
    return 1;
}

int klConObjectPoint(klConOp* op, const char* failText, const char* suppressText) {
    if (!klConPoint(op, op->objectPoint, NULL, failText)) return 0;
    if (op->suppress == 1) {
        KLTR_TEXT("%s", suppressText);
        return 0;
    }
    return 1;
}

int klConMapResult(const klReasonRow* rows, int32_t cc, int32_t reason, KLERRCODE* status) {
    if (cc == 0) return 1;
    /* An unexpected completion such as -1 is treated as a failure. */
    if (cc != 1) cc = 2;
    for (const klReasonRow* r = rows; r->cc != 0; r++) {
        if (r->cc != cc || (r->reason != -1 && r->reason != reason)) continue;
        int carries = r->code == KL_ERR_HALVERN_ERR || r->code == KL_ERR_HALVERN_WARNING;
        if (r->code != KL_ERR_OK) klErrSet(status, r->code, carries ? reason : 0);
        return KL_ERR_LEVEL(r->code) < KL_LEVEL_FAILED;
    }
    /* No row matched, so nothing is stored: a warning goes on, a failure stops. */
    return cc == 1;
}
