/* Open and close of a service's queue: options mapped from the policy, the object descriptor
   from the definition type (a named queue, or a dynamic queue made from a model queue and a
   prefix), the inquiry of the opened queue, and the handler points around every call. */
#include <string.h>

#include "klsescb.h"
#include "klsgp.h"
#include "klsrv.h"
#include "klsrvop.h"

/* ---- shared by open and close ------------------------------------------------------- */

int klSrvOpBegin(SrvOp* op, const char* fn, KLHSRV hSrv, KLHPOL hPol, KLERRCODE* status,
                 const char* ctxId) {
    /* Must come before klObjEnter, which fills the frame inside op. The zeros matter later:
       namedQueue stays 0 unless Descriptor sets it, and a suppressed close reads cc as success. */
    memset(op, 0, sizeof *op);
    op->hSrv = hSrv;
    /* The caller runs klObjLeave on the frame even when this function returns 0, so the early
       returns here need no cleanup. */
    op->srv = (klTzService*)klObjEnter(&op->f, &klSrvKind, fn, hSrv, status);
    if (op->srv == NULL) return 0;
    klTzService* srv = op->srv;
    /* Both 0 and -1 stand for no session. */
    if (srv->hSes == 0 || srv->hSes == -1) {
        KLTR_TEXT("Session handle is NULL");
        klErrSet(op->f.status, KL_ERR_SESSION_HANDLE_NULL, 0);
        return 0;
    }
    /* No policy means the default one. The default and syncpoint handles are synonyms that the
       session turns into a handle of its own; other handles are used as they are. */
    op->hPol = hPol == 0 ? KLH_DEFAULT_POLICY : hPol;
    if (op->hPol == KLH_DEFAULT_POLICY || op->hPol == KLH_SYNCPOINT_POLICY) {
        KLERRCODE priv;
        op->hPol = klTzSesRemapHandle(srv->hSes, op->hPol, &priv);
        klErrSet(op->f.status, priv.code, priv.secondary);
        if (!klErrOk(&priv)) return 0;
    }
    op->input = klSrvIsReceiver(srv);
    memcpy(op->ctx.srv.strucId, ctxId, 8);
    op->ctx.srv.version = 1;
    op->ctx.srv.hSrv = hSrv;
    /* Handlers see the policy handle as the caller passed it, which may be 0 or a synonym, while
       the calls in these steps use the resolved op->hPol. */
    op->ctx.srv.hPol = hPol;
    return 1;
}

/* Hands over op->objPoint along with the point itself, so klTzSrvOpen and klTzSrvClose must set
   objPoint before the first point is raised. A failed handler's code goes to the frame's status. */
int klSrvOpPoint(SrvOp* op, int point, klIpParms* parms, int* suppress, const char* failText) {
    klTzService* srv = op->srv;
    return klPolRunPoint(op->hPol, point, srv->custParms.length, srv->custParms.value, op->objPoint,
                         &op->ctx, parms, suppress, failText, op->f.status);
}

/* Object-level point: 1 to go on; 0 when the handlers failed or suppressed the operation. */
static int ObjectPoint(SrvOp* op, const char* what) {
    int suppress = 0;
    char text[64];
    snprintf(text, sizeof text, "klTzPolRunHandlers() in %s %s Failed",
             op->input ? "Receiver" : "Sender", what);
    /* No parameter record at this level, since no single queue manager call is being described. */
    if (!klSrvOpPoint(op, op->objPoint, NULL, &suppress, text)) return 0;
    /* Returns 0 as a failure does but stores no code, so a suppressed open or close ends without
       an error from here. */
    if (suppress == 1) {
        KLTR_TEXT("Suppressing %s function ",
                  op->objPoint == KLIP_SENDER_OPEN     ? "KLIP_SENDER_OPEN"
                  : op->objPoint == KLIP_RECEIVER_OPEN ? "KLIP_RECEIVER_OPEN"
                  : op->objPoint == KLIP_SENDER_CLOSE  ? "KLIP_SENDER_CLOSE"
                                                       : "KLIP_RECEIVER_CLOSE");
        return 0;
    }
    return 1;
}

/* HVCLOSE of the service's object handle between its points; 0 when a handler failed. */
static int CloseCall(SrvOp* op, int32_t options) {
    /* Serves the normal close and the deletion in WrongKind. The return value tells how the
       handlers fared, not the close: a failed HVCLOSE still returns nonzero, and the caller has to
       look at op->cc. */
    klIpParms p;
    klIpCloseRecord(&p, &op->hconn, &op->srv->hObj, &options, &op->cc, &op->rc);
    int suppress = 0;
    if (!klSrvOpPoint(op, KLIP_PRE_HVCLOSE, &p, &suppress,
                      "klTzPolRunHandlers() in Pre HV Close Failed"))
        return 0;
    /* In a plain close, cc is still zero from klSrvOpBegin when the call is suppressed. Unless a
       handler sets another code, CloseQueue takes that as success and forgets the queue. */
    if (suppress == 1)
        KLTR_TEXT("Suppressing HVCLOSE function ");
    else
        klDynHVCLOSE(op->hconn, &op->srv->hObj, options, &op->cc, &op->rc);
    /* Cleared so that the answer of the first point does not reach the handlers of the second,
       whose own answer is not looked at. */
    suppress = 0;
    return klSrvOpPoint(op, KLIP_POST_HVCLOSE, &p, &suppress,
                        "klTzPolRunHandlers() in Post HV Close Failed");
}

/* The queue manager's connection handle of the service's connection; 0 when there is none. */
static int ConnHandle(SrvOp* op) {
    /* The inner code is dropped; a handle of 0 is the sole sign of failure and is reported as
       KL_ERR_HVHCONN_ERR. */
    KLERRCODE priv;
    op->hconn = klTzConGetHvhConn(op->srv->hCon, op->srv->hSes, &priv);
    if (op->hconn == 0) {
        KLTR_TEXT("HVHCONN is invalid");
        klErrSet(op->f.status, KL_ERR_HVHCONN_ERR, 0);
    }
    return op->hconn != 0;
}

/* ---- open ----------------------------------------------------------------------------- */

typedef struct {
    /* Filters the row by direction before the policy value is compared. */
    int input; /* -1 all services, 0 output, 1 input */
    int id;    /* policy property */
    int value;
    int32_t bits;
    const char* name;
} OpenOption;

/* A row adds its bits when its policy property has the row's value. For a receiver both ways of
   passing context map to saving it, because a later put can pass on only what the get saved. The
   row with zero bits changes nothing but the trace. */
static const OpenOption openOptions[] = {
    {0, KLPOL_INT_CONTEXT, KLPOL_CONTEXT_PASS_ID, HVOO_PASS_IDENTITY_CONTEXT,
     "KLPOL_CONTEXT_PASS_ID"},
    {0, KLPOL_INT_CONTEXT, KLPOL_CONTEXT_PASS_ALL, HVOO_PASS_ALL_CONTEXT, "KLPOL_CONTEXT_PASS_ALL"},
    {1, KLPOL_INT_SHARED, KLPOL_NO, HVOO_INPUT_EXCLUSIVE, "KLPOL_NO"},
    {1, KLPOL_INT_SHARED, KLPOL_YES, HVOO_INPUT_SHARED, "KLPOL_YES"},
    {1, KLPOL_INT_CONTEXT, KLPOL_CONTEXT_PASS_ID, HVOO_SAVE_ALL_CONTEXT, "KLPOL_CONTEXT_PASS_ID"},
    {1, KLPOL_INT_CONTEXT, KLPOL_CONTEXT_PASS_ALL, HVOO_SAVE_ALL_CONTEXT, "KLPOL_CONTEXT_PASS_ALL"},
    {-1, KLPOL_INT_BIND_ON_OPEN, KLPOL_BIND_ON_OPEN_YES, HVOO_BIND_ON_OPEN,
     "KLPOL_BIND_ON_OPEN_YES"},
    {-1, KLPOL_INT_BIND_ON_OPEN, KLPOL_BIND_ON_OPEN_NO, HVOO_BIND_NOT_FIXED,
     "KLPOL_BIND_ON_OPEN_NO"},
    {-1, KLPOL_INT_BIND_ON_OPEN, KLPOL_BIND_ON_OPEN_AS_TRP, 0, "KLPOL_BIND_ON_OPEN_AS_TRP"},
};

static int OpenOptions(SrvOp* op) {
    /* The order is fixed by the index chosen in the loop below: context 0, shared 1, bind 2. */
    int ids[3] = {KLPOL_INT_CONTEXT, KLPOL_INT_SHARED, KLPOL_INT_BIND_ON_OPEN};
    int values[3];
    KLERRCODE priv;
    klTzPolGetIntProps(op->hPol, 3, ids, values, &priv);
    klErrSet(op->f.status, priv.code, priv.secondary);
    if (!klErrOk(&priv)) return 0;
    /* Receivers start with browse; the right to remove messages comes from the shared or exclusive
       row. With shared YES, context PASS_ALL and bind AS_TRP, a receiver ends with these three
       bits plus HVOO_INPUT_SHARED and HVOO_SAVE_ALL_CONTEXT. */
    op->options = op->input ? HVOO_BROWSE | HVOO_INQUIRE | HVOO_FAIL_IF_QUIESCING
                            : HVOO_OUTPUT | HVOO_INQUIRE | HVOO_FAIL_IF_QUIESCING;
    for (size_t i = 0; i < sizeof openOptions / sizeof openOptions[0]; i++) {
        const OpenOption* o = &openOptions[i];
        if (o->input != -1 && o->input != op->input) continue;
        int v = values[o->id == KLPOL_INT_CONTEXT ? 0 : o->id == KLPOL_INT_SHARED ? 1 : 2];
        if (v == o->value) {
            KLTR_TEXT("Mapping [%s] with Halvern value[0x%x]", o->name, (unsigned)o->bits);
            op->options |= o->bits;
        } else {
            KLTR_TEXT("Not mapping option [%s]", o->name);
        }
    }
    return 1;
}

/* The text is a format that must take an int length and then a string, in that order. */
static int SetName(SrvOp* op, char* field, const StringSlot* s, int32_t code, const char* text) {
    /* Measures the text itself, not the slot's stored length, and never runs past the slot. A name
       that fills the field exactly is accepted and has no terminator, so later reads of the field
       must be bounded. */
    size_t len = strnlen(s->value, sizeof s->value);
    if (len > KLSRV_Q_NAME_MAX) {
        KLTR_TEXT(text, (int)len, s->value);
        klErrSet(op->f.status, code, 0);
        return 0;
    }
    memset(field, 0, KLSRV_Q_NAME_MAX);
    memcpy(field, s->value, len);
    return 1;
}

/* The model-queue row: model queue, no queue manager, the prefix adjusted by its last
   character (";" removed, "*" kept, 48 characters kept, else "*" appended). */
static int ModelQueue(SrvOp* op) {
    klTzService* srv = op->srv;
    const char* modelText = "Model queue name length error - length %d, name %s";
    if (!SetName(op, op->od.ObjectName, &srv->modelQName, KL_ERR_DYN_Q_NAME_LEN_ERR, modelText) ||
        !SetName(op, op->od.DynamicQName, &srv->dynPrefix, KL_ERR_DYN_Q_NAME_LEN_ERR,
                 "Dynamic queue name length error - length %d, name %s"))
        return 0;
    /* The model queue is looked up without a manager name, even if the service has one. */
    memset(op->od.ObjectQMgrName, 0, sizeof op->od.ObjectQMgrName);
    char* prefix = op->od.DynamicQName;
    size_t len = strnlen(prefix, KLSRV_Q_NAME_MAX);
    KLTR_TEXT("Input Dynamic queue name prefix - length %d, name %.48s", (int)len, prefix);
    /* "APP;" becomes "APP", an exact name; "APP.*" stays; "APP." becomes "APP.*"; an empty prefix
       becomes "*". The semicolon is tested first, so a full-length prefix that ends in one is
       shortened too. */
    if (len > 0 && prefix[len - 1] == ';') {
        prefix[--len] = 0;
    } else if ((len > 0 && prefix[len - 1] == '*') || len == KLSRV_Q_NAME_MAX) {
        /* used as it is */
    } else {
        /* There is room for the star, because a full field was caught by the branch before. */
        prefix[len++] = '*';
    }
    KLTR_TEXT("Using Dynamic queue name prefix - length %d, name %.48s", (int)len, prefix);
    return 1;
}

static int Descriptor(SrvOp* op) {
    static const HVOD odDefault = HVOD_DEFAULT;
    klTzService* srv = op->srv;
    /* Starts from the defaults at each open, so nothing that an earlier open wrote is carried
       over. */
    op->od = odDefault;
    int dynamic =
        srv->defnType == KLSRV_DEFN_TEMP_DYNAMIC || srv->defnType == KLSRV_DEFN_PERM_DYNAMIC;
    /* A name slot that begins with a blank or a zero counts as no name. */
    int named = srv->qName.value[0] != ' ' && srv->qName.value[0] != 0;
    /* The model queue is used just for a dynamic service without a queue name. TakeGeneratedName
       stores the name of the queue that was made, so a later open asks for that queue instead of
       making another. */
    if (dynamic && !named) {
        if (!ModelQueue(op)) return 0;
    } else {
        if (!SetName(op, op->od.ObjectName, &srv->qName, KL_ERR_Q_NAME_LEN_ERR,
                     "Queue name length error - length: %d, name %s") ||
            !SetName(op, op->od.ObjectQMgrName, &srv->mgrName, KL_ERR_Q_MGR_NAME_LEN_ERR,
                     "Manager name length error - length %d, name %s"))
            return 0;
        /* The prefix matters if the named queue turns out to be a model queue, from which the
           queue manager then makes a dynamic one. */
        const char* dyn = srv->defnType == KLSRV_DEFN_UNKNOWN ? KLSRV_DEFAULT_PREFIX
                          : dynamic                           ? "HVX.*"
                                                              : "*";
        memset(op->od.DynamicQName, 0, sizeof op->od.DynamicQName);
        memcpy(op->od.DynamicQName, dyn, strlen(dyn));
        /* The check for a queue of the wrong kind applies only where the open named the queue
           itself; a model queue always opens as a queue of another name. */
        op->namedQueue = srv->defnType == KLSRV_DEFN_RESPONSE ||
                         srv->defnType == KLSRV_DEFN_PREDEFINED ||
                         srv->defnType == KLSRV_DEFN_TEMP_DYNAMIC;
    }
    /* Kept aside before the open, because the queue manager writes the name of the queue it really
       opened into the descriptor. WrongKind compares the two. */
    memcpy(op->asked, op->od.ObjectName, KLSRV_Q_NAME_MAX);
    return 1;
}

/* 1 when the service's session no longer has the connection the open began with: a handler of
   the open closed the session. The open then fails as on a closed session, and leaves the
   service closed. */
static int SessionGone(SrvOp* op) {
    KLERRCODE priv;
    /* Compares with the handle read at the start of this open, so a session that was closed and
       opened again on another connection also counts as gone. */
    if (klTzSesGetConnectionHandle(op->srv->hSes, &priv) == op->hCon) return 0;
    /* the session's close closed what the open opened (klTzSrvForgetOpen) */
    op->srv->hCon = 0; /* the session's next connection serves the next open */
    klErrSet(op->f.status, KL_ERR_SESSION_NOT_OPEN, 0);
    return 1;
}

/* HVOPEN between its points; 0 when a handler failed, or closed the session. */
static int OpenCall(SrvOp* op) {
    klIpParms p;
    klIpOpenRecord(&p, &op->hconn, &op->od, &op->options, &op->srv->hObj, &op->cc, &op->rc);
    int suppress = 0;
    /* The record is used again when OpenQueue tries a second time, so the codes of the first try
       must not remain. */
    op->cc = op->rc = 0;
    /* The session is checked before the call, because a handler that closed it has made op->hconn
       stale; the check is repeated after the second point for the same reason. */
    if (!klSrvOpPoint(op, KLIP_PRE_HVOPEN, &p, &suppress,
                      "klTzPolRunHandlers() in Pre HV OPEN Failed") ||
        SessionGone(op))
        return 0;
    KLTR_TEXT("Queue Name = %.48s", op->od.ObjectName);
    if (suppress == 1)
        KLTR_TEXT("Suppressing HVOPEN function ");
    else
        klDynHVOPEN(op->hconn, &op->od, op->options, &op->srv->hObj, &op->cc, &op->rc);
    suppress = 0;
    if (!klSrvOpPoint(op, KLIP_POST_HVOPEN, &p, &suppress,
                      "klTzPolRunHandlers() in Post HV OPEN Failed") ||
        SessionGone(op))
        return 0;
    /* Marks the service as closed again; OpenChecks and CloseQueue both take -1 as not open. */
    if (op->cc == HVCC_FAILED) op->srv->hObj = -1;
    return 1;
}

/* A queue that is not the one asked for (a model queue named as a predefined queue): the new
   dynamic queue is deleted again and the open fails. */
static int WrongKind(SrvOp* op) {
    /* The bound is needed because a full-length name has no terminator. For example, a predefined
       service naming a model queue gets back a generated name, which differs from the one in
       asked. */
    if (!op->namedQueue || strncmp(op->asked, op->od.ObjectName, KLSRV_Q_NAME_MAX) == 0) return 0;
    KLTR_TEXT("Queue %.48s is not of the service's definition type", op->asked);
    /* When a handler fails here, its code stands instead of the definition error. The open ends
       either way, as the function returns 1. */
    if (CloseCall(op, HVCO_DELETE)) {
        op->srv->hObj = -1;
        op->srv->hCon = 0;
        klErrSet(op->f.status, KL_ERR_Q_DEFN_TYPE_ERR, 0);
    }
    return 1;
}

/* The name the queue manager gave the queue, cut before its first blank. */
static void TakeGeneratedName(klTzService* srv, const char* name) {
    /* The name comes padded: "HVX.A1" followed by blanks is stored with length 6. Without the cut,
       the blanks would become part of the queue name in the service. */
    size_t n = 0;
    while (n < KLSRV_Q_NAME_MAX && name[n] != ' ' && name[n] != 0) n++;
    klObjSlotSet(&srv->qName, name, (int32_t)n, srv->qName.flag);
}

static void DefinitionFromInquiry(SrvOp* op, int32_t queueDefn) {
    klTzService* srv = op->srv;
    /* A failed inquiry and a definition that is neither kind of dynamic queue both end as
       predefined, so the service does not stay unknown. */
    if (op->cc != HVCC_OK ||
        (queueDefn != HVQDT_TEMPORARY_DYNAMIC && queueDefn != HVQDT_PERMANENT_DYNAMIC)) {
        KLTR_TEXT("Setting service definition type to predefined");
        srv->defnType = KLSRV_DEFN_PREDEFINED;
        return;
    }
    KLTR_TEXT(queueDefn == HVQDT_TEMPORARY_DYNAMIC
                  ? "Setting service definition type to temporary dynamic"
                  : "Setting service definition type to (permanent) dynamic");
    srv->defnType =
        queueDefn == HVQDT_TEMPORARY_DYNAMIC ? KLSRV_DEFN_TEMP_DYNAMIC : KLSRV_DEFN_PERM_DYNAMIC;
    /* The generated name replaces the model queue's name in the service, which is what lets the
       next open reach the same queue. */
    TakeGeneratedName(srv, op->od.ObjectName);
}

/* HVINQ between its points; 0 when a handler failed. */
static int InquireCall(SrvOp* op, int32_t selectors[4], int32_t* count, int32_t ints[3],
                       int32_t* intCount, char chars[48]) {
    /* The record holds addresses, so a handler at the first point can change the counts, the
       selectors or the length that the call then uses, and one at the second point can change the
       results that Inquire reads. */
    int32_t charLen = 48;
    klIpParms p;
    memset(&p, 0, sizeof p);
    memcpy(p.inq.strucId, "PHIN    ", 8);
    p.inq.version = 1;
    p.inq.pHconn = &op->hconn;
    p.inq.pHobj = &op->srv->hObj;
    p.inq.pSelectorCount = count;
    p.inq.pSelectors = selectors;
    p.inq.pIntAttrCount = intCount;
    p.inq.pIntAttrs = ints;
    p.inq.pCharAttrLength = &charLen;
    p.inq.pCharAttrs = chars;
    p.inq.pCompletionCode = &op->cc;
    p.inq.pReason = &op->rc;
    int suppress = 0;
    op->cc = op->rc = 0;
    if (!klSrvOpPoint(op, KLIP_PRE_HVINQ, &p, &suppress,
                      "klTzPolRunHandlers() in Pre HV INQ Failed"))
        return 0;
    /* When suppressed, the integers and the text stay as Inquire zeroed them, unless a handler
       fills them in. */
    if (suppress == 1)
        KLTR_TEXT("Suppressing HVINQ function ");
    else
        klDynHVINQ(op->hconn, op->srv->hObj, *count, selectors, *intCount, ints, charLen, chars,
                   &op->cc, &op->rc);
    suppress = 0;
    return klSrvOpPoint(op, KLIP_POST_HVINQ, &p, &suppress,
                        "klTzPolRunHandlers() in Post HV INQ Failed");
}

static void Inquire(SrvOp* op) {
    klTzService* srv = op->srv;
    /* The queue's definition is asked for where the open could not settle it. These are also the
       two definition types for which Descriptor leaves namedQueue at 0 when a queue is named. */
    int askDefn = srv->defnType == KLSRV_DEFN_UNKNOWN || srv->defnType == KLSRV_DEFN_PERM_DYNAMIC;
    int32_t selectors[4] = {HVIA_BACKOUT_THRESHOLD, HVIA_MAX_MSG_LENGTH, HVIA_DEFINITION_TYPE,
                            HVCA_BACKOUT_REQ_Q_NAME};
    /* Without the definition the backout queue name moves up to the third place and the counts
       drop to three selectors and two integers; the fourth selector is then beyond the count. */
    if (!askDefn) selectors[2] = HVCA_BACKOUT_REQ_Q_NAME;
    /* Integers come back in the order of their selectors: threshold, maximum length, then the
       definition if asked for. The name goes to chars. */
    int32_t count = askDefn ? 4 : 3, intCount = askDefn ? 3 : 2, ints[3] = {0, 0, 0};
    char chars[48];
    memset(chars, 0, sizeof chars);
    if (!InquireCall(op, selectors, &count, ints, &intCount, chars)) return;
    /* Some queue types do not have these attributes. That is treated as a successful inquiry with
       default values, so such a queue opens as predefined without a warning. */
    if (askDefn && op->cc != HVCC_OK && op->rc == HVRC_SELECTOR_NOT_FOR_TYPE) {
        op->cc = op->rc = 0;
        ints[0] = 0, ints[1] = KLSRV_DEFAULT_MAXLEN, ints[2] = HVQDT_PREDEFINED;
        memset(chars, 0, sizeof chars);
    }
    /* Comes before the test of cc because it handles a failed inquiry as well. */
    if (askDefn) DefinitionFromInquiry(op, ints[2]);
    if (op->cc == HVCC_OK) {
        srv->backoutThreshold = ints[0];
        srv->maxMsgLen = ints[1];
        /* The length is bounded because a name of 48 characters leaves no terminator in chars. */
        klObjSlotSet(&srv->backoutQName, chars, (int32_t)strnlen(chars, 48), 1);
        return;
    }
    /* The queue is open although its attributes are unknown: the service gets defaults and keeps
       its handle, and the caller gets a warning, except for a queue type without these attributes. */
    srv->backoutThreshold = 0;
    srv->maxMsgLen = KLSRV_DEFAULT_MAXLEN;
    klObjSlotSet(&srv->backoutQName, "", 0, 1);
    KLTR_TEXT("HVINQ returned cc = %d, rc = %d ", (int)op->cc, (int)op->rc);
    if (op->rc == HVRC_SELECTOR_NOT_FOR_TYPE)
        srv->defnType = KLSRV_DEFN_PREDEFINED;
    else
        klErrSet(op->f.status, KL_ERR_HALVERN_WARNING, op->rc);
}

/* Steps of the open from the session checks to the descriptor; 0 ends the open. */
static int OpenChecks(SrvOp* op) {
    klTzService* srv = op->srv;
    int ids[1] = {KLSES_INT_OPEN}, open = 0, dummy[1];
    KLERRCODE priv;
    int ok = klTzSesGetIntProps(srv->hSes, 0, 1, ids, &open, &priv);
    klErrSet(op->f.status, priv.code, priv.secondary);
    if (!ok) KLTR_TEXT("klTzSesGetIntProps() failed");
    if (ok && !open) {
        KLTR_TEXT("Session is not open");
        klErrSet(op->f.status, KL_ERR_SESSION_NOT_OPEN, 0);
    }
    if (!ok || !open) return 0;
    /* A connection handle that the service already holds is kept; otherwise it takes the session's
       current one. */
    if (srv->hCon == 0) srv->hCon = klTzSesGetConnectionHandle(srv->hSes, &priv);
    if (srv->hCon == 0) {
        KLTR_TEXT("klTzSesGetIntProps() failed");
        klErrSet(op->f.status, KL_ERR_NO_CONNECTION_HANDLE, 0);
        return 0;
    }
    /* Read from the session itself, not from the service, as the reference for SessionGone. */
    op->hCon = klTzSesGetConnectionHandle(srv->hSes, &priv);
    /* Asks for zero properties: the call only proves that the policy can be read, and the dummy
       array stands in for both lists. */
    if (!klTzPolGetIntProps(op->hPol, 0, dummy, dummy, &priv)) {
        KLTR_TEXT("klTzPolGetIntProps() failed.");
        klErrSet(op->f.status, priv.code, priv.secondary);
        return 0;
    }
    if (srv->hObj != -1) {
        KLTR_TEXT("Service already open");
        klErrSet(op->f.status, KL_ERR_ALREADY_OPEN, 0);
        return 0;
    }
    /* The order matters little for the result, but each step stores its own code and the first
       failure ends the chain before the queue manager is called. */
    return OpenOptions(op) && Descriptor(op) && ConnHandle(op);
}

static void OpenQueue(SrvOp* op) {
    if (!OpenCall(op)) return;
    /* The type of queue does not allow inquiry, so the open is tried once more without it.
       Handlers see both tries, as OpenCall raises its points again. */
    if (op->cc == HVCC_FAILED && op->rc == HVRC_OPTION_NOT_VALID_FOR_TYPE) {
        op->options &= ~HVOO_INQUIRE;
        if (!OpenCall(op)) return;
    }
    /* Reported after the second try, so a first failure that the retry cured does not reach the
       caller. */
    klSrvQmOutcome(KLQM_OPEN, op->cc, op->rc, op->f.status);
    if (op->cc == HVCC_FAILED || WrongKind(op)) return;
    klTzService* srv = op->srv;
    /* The bit also records which try succeeded: if it was taken off, no inquiry is made, and an
       unknown service is put down as predefined. */
    if (op->options & HVOO_INQUIRE) {
        Inquire(op);
    } else {
        if (srv->defnType == KLSRV_DEFN_UNKNOWN) srv->defnType = KLSRV_DEFN_PREDEFINED;
        klObjSlotSet(&srv->backoutQName, "", 0, 1);
        srv->backoutThreshold = 0;
    }
}

int klTzSrvOpen(KLHSRV hSrv, KLHPOL hPol, KLERRCODE* status) {
    SrvOp op;
    if (klSrvOpBegin(&op, "klTzSrvOpen", hSrv, hPol, status, "OPS     ")) {
        /* The range test relies on the receiver being the lowest type number and the subscriber's
           receiver the highest. */
        int type = op.srv->type;
        if (type < KLSRV_TYPE_RECEIVER || type > KLSRV_TYPE_SUB_RECEIVER) {
            KLTR_TEXT("Service type error [%d]", type);
            klErrSet(op.f.status, KL_ERR_UNEXPECTED_SRV_TYPE_ERR, 0);
        } else {
            op.objPoint = op.input ? KLIP_RECEIVER_OPEN : KLIP_SENDER_OPEN;
            /* The handlers come before the checks, so even an open that ends with
               KL_ERR_ALREADY_OPEN has raised the open point. */
            if (ObjectPoint(&op, "Open") && OpenChecks(&op)) OpenQueue(&op);
        }
    }
    /* Reached on each path, also when klSrvOpBegin returned 0, and its result is the result of the
       open. */
    return klObjLeave(&op.f);
}

/* ---- close ---------------------------------------------------------------------------- */

static int32_t CloseOptions(SrvOp* op) {
    klTzService* srv = op->srv;
    /* Only a receiver on a permanent dynamic queue may delete on close; for the rest the policy is
       not even read. */
    if (!op->input || srv->defnType != KLSRV_DEFN_PERM_DYNAMIC) return HVCO_NONE;
    int ids[1] = {KLPOL_INT_CLOSE_DELETE}, v = 0;
    KLERRCODE priv;
    /* If the policy value cannot be read, the close goes on without deleting, and the inner code
       is dropped. */
    if (!klTzPolGetIntProps(op->hPol, 1, ids, &v, &priv)) return HVCO_NONE;
    if (v == KLPOL_CLOSE_DELETE_YES) {
        KLTR_TEXT("Mapping [%s] with Halvern value[0x%x]", "KLPOL_CLOSE_DELETE_YES", HVCO_DELETE);
        return HVCO_DELETE;
    }
    if (v == KLPOL_CLOSE_DELETE_PURGE) {
        KLTR_TEXT("Mapping [%s] with Halvern value[0x%x]", "KLPOL_CLOSE_DELETE_PURGE",
                  HVCO_DELETE_PURGE);
        return HVCO_DELETE_PURGE;
    }
    KLTR_TEXT("Not mapping option [%s]", "KLPOL_INT_CLOSE_DELETE");
    return HVCO_NONE;
}

/* The service closed: its handle, the browse cursor that went with it, and the group a
   receiver is in (the queue manager's own groups are held by the handle too: the rest of it
   is for any receive). */
static void Forget(klTzService* srv) {
    srv->hObj = -1;
    /* Makes the next open take the session's connection of that time instead of this one. */
    srv->hCon = 0;
    klSrvForgetBrowse(srv);
    /* A sender keeps its group, since the condition covers receivers alone. */
    if (klSrvIsReceiver(srv)) klSrvSetGroup(srv, NULL);
    srv->browseLocked = 0;
}

static void CloseQueue(SrvOp* op) {
    klTzService* srv = op->srv;
    int dummy[1];
    KLERRCODE priv;
    /* The same empty read as in OpenChecks, to test the policy before anything is closed. */
    if (!klTzPolGetIntProps(op->hPol, 0, dummy, dummy, &priv)) {
        KLTR_TEXT("klTzPolGetIntProps() failed");
        klErrSet(op->f.status, priv.code, priv.secondary);
        return;
    }
    if (srv->hObj == -1) {
        KLTR_TEXT("Service already closed");
        klErrSet(op->f.status, KL_ERR_ALREADY_CLOSED, 0);
        return;
    }
    /* Chosen while the service still has its definition type and handle, since Forget runs after
       the call. */
    int32_t options = CloseOptions(op);
    if (!ConnHandle(op) || !CloseCall(op, options)) return;
    /* A bad object handle or a broken connection leaves nothing to close, so the service is
       forgotten then too. After another failure it keeps its handle and the close can be tried
       again. The error is reported in both cases. */
    if (op->cc != HVCC_FAILED || op->rc == HVRC_HOBJ_ERROR || op->rc == HVRC_CONNECTION_BROKEN)
        Forget(srv);
    if (op->cc == HVCC_WARNING) klErrSet(op->f.status, KL_ERR_HALVERN_WARNING, op->rc);
    if (op->cc == HVCC_FAILED) klErrSet(op->f.status, KL_ERR_HALVERN_ERR, op->rc);
}

int klTzSrvClose(KLHSRV hSrv, KLHPOL hPol, KLERRCODE* status) {
    SrvOp op;
    if (klSrvOpBegin(&op, "klTzSrvClose", hSrv, hPol, status, "CLS     ")) {
        int type = op.srv->type;
        if (type < KLSRV_TYPE_RECEIVER || type > KLSRV_TYPE_SUB_RECEIVER) {
            KLTR_TEXT("Service type error [%d]", type);
            klErrSet(op.f.status, KL_ERR_SERVICE_TYPE_ERR, 0);
        } else {
            /* Unlike the open, no step here asks whether the session is open; a missing connection
               shows up in ConnHandle. */
            op.objPoint = op.input ? KLIP_RECEIVER_CLOSE : KLIP_SENDER_CLOSE;
            if (ObjectPoint(&op, "Close")) CloseQueue(&op);
        }
    }
    return klObjLeave(&op.f);
}

/* The way out when the connection itself goes: no handler points are raised, no policy is read,
   and the result of the close is dropped, since the service is forgotten whatever it says. */
void klTzSrvForgetOpen(KLHSRV hSrv, KLHCON hCon, HCONN hconn) {
    /* The hold keeps the record in place until the release at the end. The return for NULL skips
       the release because nothing was held. */
    klTzService* srv = (klTzService*)klObjHold(&klSrvKind, hSrv);
    if (srv == NULL) return;
    KL_ASSERT_SESSION(srv->hSes, "klTzSrvForgetOpen");
    if (srv->hObj != -1 || srv->hCon != 0) {
        KLTR_TEXT("Service 0x%X left open: closed with its session's connection", (unsigned)hSrv);
        /* The queue is closed just when it was opened on the connection that is going and there is
           a handle to close it with. In other cases only the service's own record is reset. */
        if (srv->hObj != -1 && srv->hCon == hCon && hconn != 0) {
            int32_t cc = 0, rc = 0;
            klDynHVCLOSE(hconn, &srv->hObj, HVCO_NONE, &cc, &rc);
        }
        Forget(srv);
    }
    /* A subscriber's receiver is treated the same way, even when the subscriber itself was already
       closed. The subscriber stays held during the nested call. */
    if (srv->hSubRcv > 0) klTzSrvForgetOpen(srv->hSubRcv, hCon, hconn);
    klObjRelease(&klSrvKind, hSrv);
}
