/* Open and close of a distribution list: one HVOPEN of all member queues through object and
   response records when the queue manager supports lists, otherwise each member sender on
   its own; the close undoes whichever open was made. */
#include <string.h>

#include "klbind.h"
#include "kldstint.h"
#include "klpol.h"
#include "klsescb.h"
#include "klsrv.h"

/* One open or close: the frame, the resolved policy and the records of the handler points. */
typedef struct DstOp {
    klObjFrame f;
    klTzDistList* dst;
    KLHDST hDst;
    KLHPOL hPol;  /* resolved */
    int objPoint; /* 12 open, 13 close */
    int suppress; /* one flag for the whole operation */
    int32_t hconn, cc, rc, options;
    KLHCON hCon; /* the session's connection the open began with */
    klIpContext ctx;
    HVOD od;
} DstOp;

static int OpBegin(DstOp* op, const char* fn, KLHDST hDst, KLHPOL hPol, KLERRCODE* status,
                   const char* ctxId, int objPoint) {
    memset(op, 0, sizeof *op);
    op->hDst = hDst;
    op->objPoint = objPoint;
    op->dst = (klTzDistList*)klObjEnter(&op->f, &klDstKind, fn, hDst, status);
    if (op->dst == NULL) return 0;
    if (op->dst->hSes == 0 || op->dst->hSes == -1) {
        klErrSet(op->f.status, KL_ERR_SESSION_HANDLE_NULL, 0);
        return 0;
    }
    op->hPol = hPol == 0 ? KLH_DEFAULT_POLICY : hPol;
    if (op->hPol == KLH_DEFAULT_POLICY || op->hPol == KLH_SYNCPOINT_POLICY) {
        KLERRCODE priv;
        op->hPol = klTzSesRemapHandle(op->dst->hSes, op->hPol, &priv);
        klErrMerge(op->f.status, &priv);
        if (!klErrOk(&priv)) return 0;
    }
    memcpy(op->ctx.dst.strucId, ctxId, 8);
    op->ctx.dst.version = 1;
    op->ctx.dst.hDst = hDst;
    op->ctx.dst.hPol = hPol;
    return 1;
}

static int Point(DstOp* op, int point, klIpParms* parms, const char* failText) {
    return klPolRunPoint(op->hPol, point, 0, NULL, op->objPoint, &op->ctx, parms, &op->suppress,
                         failText, op->f.status);
}

/* The policy handle is tested by reading none of its properties. */
static int PolicyUsable(DstOp* op) {
    KLERRCODE priv;
    int id = 0, v = 0;
    if (klTzPolGetIntProps(op->hPol, 0, &id, &v, &priv)) return 1;
    klErrMerge(op->f.status, &priv);
    KLTR_TEXT("klTzPolGetIntProps() failed.");
    return 0;
}

static int HconnOf(DstOp* op) {
    KLERRCODE priv;
    op->hconn = klTzConGetHvhConn(op->dst->hCon, op->dst->hSes, &priv);
    if (op->hconn == 0 || op->hconn == -1) {
        klErrSet(op->f.status, KL_ERR_HVHCONN_ERR, 0);
        return 0;
    }
    return 1;
}

static void FreeRecords(klTzDistList* dst) {
    if (dst->objects != NULL) klFree("Object Records", dst->objects);
    if (dst->responses != NULL) klFree("Response Records", dst->responses);
    dst->objects = NULL;
    dst->responses = NULL;
}

/* ---- open ------------------------------------------------------------------------------- */

/* Steps before either kind of open; *support receives the connection's list support. */
static int OpenChecks(DstOp* op, int* support) {
    klTzDistList* dst = op->dst;
    KLERRCODE priv;
    int id = KLSES_INT_OPEN, open = 0;
    if (!Point(op, KLIP_DIST_LIST_OPEN, NULL, "klTzPolRunHandlers() in DistList Open Failed"))
        return 0;
    int ok = klTzSesGetIntProps(dst->hSes, 0, 1, &id, &open, &priv);
    klErrMerge(op->f.status, &priv);
    if (!ok) {
        KLTR_TEXT("klTzSesGetIntProps() failed");
        return 0;
    }
    if (!open) {
        KLTR_TEXT("Session is not open");
        klErrSet(op->f.status, KL_ERR_SESSION_NOT_OPEN, 0);
        return 0;
    }
    if (dst->hCon == 0 && (dst->hCon = klTzSesGetConnectionHandle(dst->hSes, &priv)) == 0) {
        KLTR_TEXT("no connection handle");
        klErrSet(op->f.status, KL_ERR_NO_CONNECTION_HANDLE, 0);
        return 0;
    }
    op->hCon = dst->hCon;
    if (!PolicyUsable(op)) return 0;
    if (dst->open) {
        KLTR_TEXT("Distribution list already open");
        klErrSet(op->f.status, KL_ERR_DST_ALREADY_OPEN, 0);
        return 0;
    }
    id = KLCON_INT_DST_SUPPORT;
    KLERRCODE con;
    if (!klTzConGetIntProps(dst->hCon, 1, &id, support, &con)) {
        KLTR_TEXT("Could not enquire distribution list availablity");
        klErrMerge(op->f.status, &con);
        return 0;
    }
    return 1;
}

/* A name property of a member into a 48-byte record field. */
static int NameInto(DstOp* op, KLHSRV h, int id, char field[48], int32_t lenError,
                    const char* text) {
    KLERRCODE priv;
    char buf[50];
    int len = 0;
    if (!klTzSrvGetStringProp(h, id, sizeof buf, &len, buf, &priv)) {
        klErrMerge(op->f.status, &priv);
        return 0;
    }
    if (len > 48) {
        KLTR_TEXT(text, len, buf);
        klErrSet(op->f.status, lenError, 0);
        return 0;
    }
    memset(field, 0, 48);
    memcpy(field, buf, (size_t)len);
    return 1;
}

/* Object records from the members' queue and queue-manager names. */
static int ObjectRecords(DstOp* op) {
    klTzDistList* dst = op->dst;
    size_t n = (size_t)dst->count;
    dst->responses = (HVRR*)klMalloc("Response record", n * sizeof(HVRR));
    dst->objects = (HVOR*)klMalloc("Object record", n * sizeof(HVOR));
    if (dst->responses == NULL || dst->objects == NULL) {
        KLTR_TEXT("Memory alloc failed");
        klErrSet(op->f.status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    memset(dst->responses, 0, n * sizeof(HVRR));
    KLHSRV h = dst->hFirst;
    for (int i = 0; i < dst->count; i++) {
        if (!NameInto(op, h, KLSRV_STR_Q_NAME, dst->objects[i].ObjectName, KL_ERR_Q_NAME_LEN_ERR,
                      "Queue name length error - length: %d, name %s") ||
            !NameInto(op, h, KLSRV_STR_MGR_NAME, dst->objects[i].ObjectQMgrName,
                      KL_ERR_Q_MGR_NAME_LEN_ERR, "Manager name length error - length %d, name %s"))
            return 0;
        if (i + 1 < dst->count && (h = klDstNext(h, op->f.status)) == 0) return 0;
    }
    return 1;
}

/* Open options: output and fail-if-quiescing, plus the context the policy passes. */
static int ListOptions(DstOp* op) {
    KLERRCODE priv;
    op->options = HVOO_OUTPUT | HVOO_FAIL_IF_QUIESCING;
    static const struct {
        int value;
        int32_t option;
        const char* name;
    } map[2] = {{KLPOL_CONTEXT_PASS_ID, HVOO_PASS_IDENTITY_CONTEXT, "KLPOL_CONTEXT_PASS_ID"},
                {KLPOL_CONTEXT_PASS_ALL, HVOO_PASS_ALL_CONTEXT, "KLPOL_CONTEXT_PASS_ALL"}};
    for (int i = 0; i < 2; i++) {
        int id = KLPOL_INT_CONTEXT, v = 0;
        klTzPolGetIntProps(op->hPol, 1, &id, &v, &priv);
        klErrMerge(op->f.status, &priv);
        if (!klErrOk(op->f.status)) return 0;
        if (v == map[i].value) {
            op->options |= map[i].option;
            KLTR_TEXT("Mapping [%s] with Halvern value[0x%x]", map[i].name,
                      (unsigned)map[i].option);
        } else {
            KLTR_TEXT("Not mapping option [%s]", map[i].name);
        }
    }
    return 1;
}

/* 1 when the list's session no longer has the connection the open began with: a handler of
   the open closed the session. The open then fails as on a closed session. */
static int SessionGone(DstOp* op) {
    KLERRCODE priv;
    if (klTzSesGetConnectionHandle(op->dst->hSes, &priv) == op->hCon) return 0;
    KLTR_TEXT("Session closed during the open");
    klErrSet(op->f.status, KL_ERR_SESSION_NOT_OPEN, 0);
    return 1;
}

/* The HVOPEN of the list between its points; 0 when a handler failed, or closed the session
   (whose close closed what the call opened: klTzDstForgetOpen). */
static int OpenCall(DstOp* op) {
    klTzDistList* dst = op->dst;
    HVOD od = HVOD_DEFAULT;
    od.Version = HVOD_VERSION_2;
    od.RecsPresent = dst->count;
    od.ObjectRecPtr = dst->objects;
    od.ResponseRecPtr = dst->responses;
    op->od = od;
    klIpParms p;
    klIpOpenRecord(&p, &op->hconn, &op->od, &op->options, &dst->hObj, &op->cc, &op->rc);
    if (!Point(op, KLIP_PRE_HVOPEN, &p, "klTzPolRunHandlers() in Pre HV OPEN Failed") ||
        SessionGone(op))
        return 0;
    if (op->suppress == 1) {
        KLTR_TEXT("Suppressing HVOPEN function ");
        op->suppress = 0;
    } else {
        klDynHVOPEN(op->hconn, &op->od, op->options, &dst->hObj, &op->cc, &op->rc);
    }
    return Point(op, KLIP_POST_HVOPEN, &p, "klTzPolRunHandlers() in Post HV OPEN Failed") &&
           !SessionGone(op);
}

/* The queue manager's answer for one destination into that member's last error. */
static void MemberReasons(DstOp* op) {
    klTzDistList* dst = op->dst;
    KLHSRV h = dst->hFirst;
    KLTR_TEXT("The distribution list destinations did not all open cleanly.");
    for (int i = 0; i < dst->count && h != 0; i++) {
        HVRR* r = &dst->responses[i];
        if (r->Reason != 0) {
            KLERRCODE e;
            klErrReset(&e, KL_COMP_SERVICE);
            klSrvQmOutcome(KLQM_OPEN, r->CompCode == 1 ? 1 : 2, r->Reason, &e);
            klTzSrvSetLastError(h, e);
        }
        if (i + 1 < dst->count) h = klDstNext(h, op->f.status);
    }
}

static void OneListOpen(DstOp* op) {
    klTzDistList* dst = op->dst;
    dst->oneList = 1;
    if (!ObjectRecords(op) || !ListOptions(op) || !HconnOf(op) || !OpenCall(op)) return;
    if (op->cc == HVCC_WARNING && op->rc == 2136) {
        /* each member's reason in its response record */
        klDstMultipleReasons(dst, NULL, dst->responses, op->f.status);
    } else if (op->cc == HVCC_WARNING) {
        klErrSet(op->f.status, KL_ERR_HALVERN_WARNING, op->rc);
    } else if (op->cc != HVCC_OK) {
        klSrvQmOutcome(KLQM_OPEN, op->cc, op->rc, op->f.status);
        return;
    }
    dst->open = 1;
    if (op->rc == 2136) MemberReasons(op);
}

static void MemberOpen(DstOp* op, KLHPOL asGiven) {
    klTzDistList* dst = op->dst;
    dst->oneList = 0;
    if (dst->count == 0) {
        klErrSet(op->f.status, KL_ERR_UNEXPECTED_ERR, 0);
        return;
    }
    unsigned char* missed = (unsigned char*)klMalloc("Members opened", (size_t)dst->count);
    if (missed == NULL) {
        klErrSet(op->f.status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return;
    }
    memset(missed, 1, (size_t)dst->count);
    KLERRCODE priv;
    int opened = 0, gone = 0;
    KLHSRV h = dst->hFirst;
    for (int i = 0; i < dst->count && h != 0 && !gone; i++) {
        if (klTzSrvOpen(h, asGiven, &priv)) {
            opened++;
            missed[i] = 0;
        } else {
            KLTR_TEXT("Service open failed");
        }
        gone = SessionGone(op); /* the session's close closed the members opened */
        if (!gone && i + 1 < dst->count && (h = klDstNext(h, op->f.status)) == 0) {
            klFree("Members opened", missed);
            return;
        }
    }
    if (gone) {
        /* nothing stays open */
    } else if (opened == dst->count) {
        dst->open = 1;
    } else if (opened > 0) {
        KLTR_TEXT("The distribution list destinations did not all open cleanly.");
        klDstMultipleReasons(dst, missed, NULL, op->f.status);
        dst->open = 1;
    } else {
        KLTR_TEXT("No distribution list destinations opened cleanly.");
        KLERRCODE first;
        if (!klTzSrvGetLastError(dst->hFirst, &first)) {
            KLTR_TEXT("Service get last error failed");
            klErrMerge(op->f.status, &first);
        } else {
            klErrSet(op->f.status, KL_ERR_HALVERN_ERR, first.secondary);
        }
    }
    klFree("Members opened", missed);
}

/* 1 when some members ask for simulated groups and some do not: one put carries one
   message, and each member is sent as its own service point asks. */
static int MixedGroups(const klTzDistList* dst) {
    int simulated = 0, own = 0;
    KLHSRV h = dst->hFirst;
    for (int i = 0; i < dst->count && h != 0; i++) {
        klTzService* srv = klTzSrvFromHandle(h);
        if (srv == NULL) break;
        if (srv->simGrp == 1)
            simulated = 1;
        else
            own = 1;
        h = srv->hNext;
    }
    return simulated && own;
}

int klTzDstOpen(KLHDST hDst, KLHPOL hPol, KLERRCODE* status) {
    DstOp op;
    int support = 0;
    if (OpBegin(&op, "klTzDstOpen", hDst, hPol, status, "OPD     ", KLIP_DIST_LIST_OPEN) &&
        OpenChecks(&op, &support)) {
        if (support == 1 && MixedGroups(op.dst)) {
            KLTR_TEXT("Members differ in simulated groups: opened member by member");
            support = 0;
        }
        if (support == 1)
            OneListOpen(&op);
        else
            MemberOpen(&op, hPol);
    }
    klTzDistList* dst = op.dst;
    if (dst != NULL && !dst->open) FreeRecords(dst);
    int ok = klObjLeave(&op.f);
    if (dst != NULL && !ok && op.f.status->code != KL_ERR_DST_ALREADY_OPEN) dst->hCon = 0;
    return ok;
}

/* ---- close ------------------------------------------------------------------------------ */

static void Closed(klTzDistList* dst) {
    dst->hObj = -1;
    dst->open = 0;
    dst->hCon = 0;
    FreeRecords(dst);
}

/* One-list close; 0 when the close ends without folding (no connection handle). */
static int OneListClose(DstOp* op) {
    klTzDistList* dst = op->dst;
    if (!HconnOf(op)) return 0;
    klIpParms p;
    klIpCloseRecord(&p, &op->hconn, &dst->hObj, &op->options, &op->cc, &op->rc);
    if (!Point(op, KLIP_PRE_HVCLOSE, &p, "klTzPolRunHandlers() in Pre HV Close Failed")) return 1;
    if (op->suppress == 1) {
        KLTR_TEXT("Suppressing HVCLOSE function ");
        op->suppress = 0;
    } else {
        klDynHVCLOSE(op->hconn, &dst->hObj, op->options, &op->cc, &op->rc);
    }
    if (!Point(op, KLIP_POST_HVCLOSE, &p, "klTzPolRunHandlers() in Post HV Close Failed")) return 1;
    /* A handle the queue manager no longer knows (2019, or 2009: the connection is gone)
       is closed all the same, so that the list can be opened or deleted again. */
    if (op->cc == HVCC_OK || op->cc == HVCC_WARNING || op->rc == 2019 || op->rc == 2009)
        Closed(dst);
    if (op->cc == HVCC_WARNING)
        klErrSet(op->f.status, KL_ERR_HALVERN_WARNING, op->rc);
    else if (op->cc != HVCC_OK)
        klErrSet(op->f.status, KL_ERR_HALVERN_ERR, op->rc);
    return 1;
}

/* Member close: a member that is already closed counts as closed, so a list left partly
   open by its open can still be closed. */
static void MemberClose(DstOp* op) {
    klTzDistList* dst = op->dst;
    int failed = 0;
    KLHSRV h = dst->hFirst;
    for (int i = 0; i < dst->count && h != 0; i++) {
        KLERRCODE priv;
        if (!klTzSrvClose(h, op->hPol, &priv) && priv.code != KL_ERR_ALREADY_CLOSED) {
            KLTR_TEXT("Service close failed");
            failed = 1;
        }
        if (priv.code != KL_ERR_ALREADY_CLOSED) klErrMerge(op->f.status, &priv);
        if (i + 1 < dst->count && (h = klDstNext(h, op->f.status)) == 0) return;
    }
    if (failed)
        KLTR_TEXT("Some queues failed to close, leaving list open");
    else
        dst->open = 0;
}

int klTzDstClose(KLHDST hDst, KLHPOL hPol, KLERRCODE* status) {
    DstOp op;
    if (!OpBegin(&op, "klTzDstClose", hDst, hPol, status, "CLD     ", KLIP_DIST_LIST_CLOSE))
        return klObjLeave(&op.f);
    if (!Point(&op, KLIP_DIST_LIST_CLOSE, NULL,
               "klTzPolRunHandlers() in Distribution List Close Failed"))
        return klObjLeave(&op.f);
    if (op.suppress == 1) {
        KLTR_TEXT("Suppressing KLIP_DIST_LIST_CLOSE function ");
        return klObjLeave(&op.f);
    }
    if (!PolicyUsable(&op)) return klObjLeave(&op.f);
    if (!op.dst->open) {
        KLTR_TEXT("Distribution list already closed");
        klErrSet(op.f.status, KL_ERR_ALREADY_CLOSED, 0);
    } else if (op.dst->oneList) {
        if (!OneListClose(&op)) op.f.fold = 0;
    } else {
        MemberClose(&op);
    }
    return klObjLeave(&op.f);
}

void klTzDstForgetOpen(KLHDST hDst, KLHCON hCon, HCONN hconn) {
    klTzDistList* dst = (klTzDistList*)klObjHold(&klDstKind, hDst);
    if (dst == NULL) return;
    KL_ASSERT_SESSION(dst->hSes, "klTzDstForgetOpen");
    if (dst->open || dst->hCon != 0 || dst->hObj != -1) {
        KLTR_TEXT("List 0x%X left open: closed with its session's connection", (unsigned)hDst);
        if (dst->hObj != -1 && dst->hCon == hCon && hconn != 0) {
            int32_t cc = 0, rc = 0;
            klDynHVCLOSE(hconn, &dst->hObj, HVCO_NONE, &cc, &rc);
        }
        if (dst->open) {
            Closed(dst);
        } else { /* an open in progress frees the records when it ends */
            dst->hObj = -1;
            dst->hCon = 0;
        }
    }
    KLHSRV h = dst->hFirst;
    for (int i = 0; i < dst->count && h != 0; i++) {
        klTzSrvForgetOpen(h, hCon, hconn);
        klTzService* member = klTzSrvFromHandle(h);
        h = member != NULL ? member->hNext : 0;
    }
    klObjRelease(&klDstKind, hDst);
}
