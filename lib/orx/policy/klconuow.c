/* Units of work on a connection: begin, commit and roll back, each with its object-level
   point and the points around its queue call, the answer mapped by the operation's table. */
#include <string.h>

#include "klbind.h"
#include "klconint.h"

static const klReasonRow kBeginRows[] = {{1, HVRC_NO_EXTERNAL_PARTICIPANTS, KL_ERR_BEGIN_INVALID},
                                         {1, -1, KL_ERR_HALVERN_WARNING},
                                         {2, HVRC_Q_MGR_STOPPING, KL_ERR_TRANSPORT_NOT_AVAIL},
                                         {2, HVRC_ENVIRONMENT_ERROR, KL_ERR_BEGIN_INVALID},
                                         {2, -1, KL_ERR_HALVERN_ERR},
                                         {0, 0, 0}};

static const klReasonRow kCommitRows[] = {{1, HVRC_BACKED_OUT, KL_ERR_BACKED_OUT},
                                          {1, -1, KL_ERR_HALVERN_WARNING},
                                          {2, HVRC_Q_MGR_STOPPING, KL_ERR_TRANSPORT_NOT_AVAIL},
                                          {2, HVRC_ENVIRONMENT_ERROR, KL_ERR_COMMIT_INVALID},
                                          {2, -1, KL_ERR_HALVERN_ERR},
                                          {0, 0, 0}};

static const klReasonRow kRollbackRows[] = {{1, -1, KL_ERR_HALVERN_WARNING},
                                            {2, HVRC_Q_MGR_STOPPING, KL_ERR_TRANSPORT_NOT_AVAIL},
                                            {2, HVRC_ENVIRONMENT_ERROR, KL_ERR_BACKOUT_INVALID},
                                            {2, -1, KL_ERR_HALVERN_ERR},
                                            {0, 0, 0}};

enum UowKind { UOW_BEGIN, UOW_COMMIT, UOW_ROLLBACK };

/* What tells the three operations apart: one row each. */
static const struct UowDef {
    const char* fn;
    const char* context;
    int point, pre, post;
    const char* parmsId;
    const char* failText;
    const char* suppressText;
    const char* preFailText;
    const char* callSuppressText;
    const char* postFailText;
    const klReasonRow* rows;
} kUow[] = {
    {"klTzConBegin", "BGN     ", KLIP_BEGIN, KLIP_PRE_HVBEGIN, KLIP_POST_HVBEGIN, "PHBG    ",
     "klTzPolRunHandlers() in Begin Failed", "Suppressing KLIP_BEGIN function ",
     "klTzPolRunHandlers() in Pre HV Begin Failed", "Suppressing HVBEGIN function ",
     "klTzPolRunHandlers() in Post HV Begin Failed", kBeginRows},
    {"klTzConCommit", "CMT     ", KLIP_COMMIT, KLIP_PRE_HVCMIT, KLIP_POST_HVCMIT, "PHCM    ",
     "klTzPolRunHandlers() in Commit Failed", "Suppressing KLIP_COMMIT function ",
     "klTzPolRunHandlers() in Pre HV Commit Failed", "Suppressing HVCMIT function ",
     "klTzPolRunHandlers() in Post HV Commit Failed", kCommitRows},
    {"klTzConRollback", "RBK     ", KLIP_ROLLBACK, KLIP_PRE_HVBACK, KLIP_POST_HVBACK, "PHBK    ",
     "klTzPolRunHandlers() in Rollback Failed", "Suppressing KLIP_ROLLBACK function ",
     "klTzPolRunHandlers() in Pre HV Back Failed", "Suppressing HVBACK function ",
     "klTzPolRunHandlers() in Post HV Back Failed", kRollbackRows},
};

/* The queue call of the unit-of-work operation; 1 when it ended the unit. A commit or back-out
   runs under the lock of the connection's unit of work, and the unit's parts hear of its end
   under it: a queue call under syncpoint that joins the unit through another session sharing
   the handle sees the end and the news to the parts as one step. A commit of a unit whose
   back-out failed backs it out instead, and answers as a queue manager that backed the unit
   out (1, 2003). */
static int Call(enum UowKind kind, klConOp* op, HVBO* bo) {
    HCONN h = op->c->hvhConn;
    if (kind == UOW_BEGIN) {
        klDynHVBEGIN(h, bo, &op->cc, &op->reason);
        return 0;
    }
    klConUnit* u = op->c->unit;
    if (u != NULL) klConUnitLock(u);
    int backedOut = kind == UOW_ROLLBACK;
    if (kind == UOW_COMMIT && u != NULL && klConUnitMustBackOut(u)) {
        KLTR_TEXT("The unit's back-out failed before: backed out in place of the commit");
        klDynHVBACK(h, &op->cc, &op->reason);
        if (op->cc == HVCC_OK) {
            op->cc = HVCC_WARNING;
            op->reason = HVRC_BACKED_OUT;
        }
    } else if (kind == UOW_COMMIT) {
        klDynHVCMIT(h, &op->cc, &op->reason);
    } else {
        klDynHVBACK(h, &op->cc, &op->reason);
    }
    if (kind == UOW_COMMIT && op->cc == HVCC_WARNING && op->reason == HVRC_BACKED_OUT)
        backedOut = 1;
    int ended = op->cc == HVCC_OK || op->cc == HVCC_WARNING;
    if (u != NULL) {
        if (ended) klConUnitEnd(u, backedOut);
        klConUnitUnlock(u);
    }
    return ended;
}

/* A back-out that failed, whichever part failed it (a handler, or the queue manager), leaves
   the unit marked: no later commit, nor the disconnect, commits it. */
static void MarkBackOut(klTzConnection* c) {
    if (c->unit == NULL) return;
    klConUnitLock(c->unit);
    klConUnitMarkBackOut(c->unit);
    klConUnitUnlock(c->unit);
}

int klConBackOutMarked(klConOp* op) {
    klConUnit* u = op->c->unit;
    if (u == NULL) return 1;
    int32_t cc = HVCC_OK, reason = 0;
    klConUnitLock(u);
    if (klConUnitMustBackOut(u)) {
        KLTR_TEXT("Backing out the unit of work whose back-out failed before HVDISC");
        klDynHVBACK(op->c->hvhConn, &cc, &reason);
        if (cc == HVCC_OK || cc == HVCC_WARNING) klConUnitEnd(u, 1);
    }
    klConUnitUnlock(u);
    if (cc == HVCC_OK || cc == HVCC_WARNING) return 1;
    KLTR_TEXT("HVBACK failed, reason %d: not disconnecting", (int)reason);
    return klConMapResult(kRollbackRows, cc, reason, op->status);
}

/* The queue-call record: the same three pointers for all, the begin options for begin. */
static void FillParms(enum UowKind kind, klConOp* op, klIpParms* p, HVBO* bo) {
    klConParms(p, kUow[kind].parmsId);
    if (kind == UOW_BEGIN) {
        p->begin.pHconn = &op->c->hvhConn;
        p->begin.pBeginOptions = bo;
        p->begin.pCompletionCode = &op->cc;
        p->begin.pReason = &op->reason;
    } else {
        p->commit.pHconn = &op->c->hvhConn; /* commit and back share the layout */
        p->commit.pCompletionCode = &op->cc;
        p->commit.pReason = &op->reason;
    }
}

static int RunUow(enum UowKind kind, KLHCON hCon, KLHPOL hPol, KLERRCODE* status) {
    const struct UowDef* d = &kUow[kind];
    klObjFrame f;
    klTzConnection* c = (klTzConnection*)klObjEnter(&f, &klConKind, d->fn, hCon, status);
    if (c == NULL) return klObjLeave(&f);
    if (c->hvhConn == -1 || (kind == UOW_BEGIN && c->hvhObj == -1)) {
        KLTR_TEXT("Connection not open");
        klErrSet(f.status, KL_ERR_CONNECTION_NOT_OPEN, 0);
        return klObjLeave(&f);
    }
    klConOp op;
    klConOpStart(&op, c, hCon, hPol, f.status, d->point, d->context);
    HVBO bo = HVBO_DEFAULT;
    klIpParms p;
    FillParms(kind, &op, &p, &bo);
    int ended = 0;
    if (klConObjectPoint(&op, d->failText, d->suppressText) &&
        klConPoint(&op, d->pre, &p, d->preFailText)) {
        if (!klConSuppressed(&op, d->callSuppressText)) ended = Call(kind, &op, &bo);
        if (klConPoint(&op, d->post, &p, d->postFailText))
            klConMapResult(d->rows, op.cc, op.reason, f.status);
    }
    if (kind == UOW_ROLLBACK && !ended && !klErrOk(f.status)) MarkBackOut(c);
    return klObjLeave(&f);
}

int klTzConBegin(KLHCON hCon, KLHPOL hPol, KLERRCODE* status) {
    return RunUow(UOW_BEGIN, hCon, hPol, status);
}

int klTzConCommit(KLHCON hCon, KLHPOL hPol, KLERRCODE* status) {
    return RunUow(UOW_COMMIT, hCon, hPol, status);
}

int klTzConRollback(KLHCON hCon, KLHPOL hPol, KLERRCODE* status) {
    return RunUow(UOW_ROLLBACK, hCon, hPol, status);
}
