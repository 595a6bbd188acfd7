/* The receive engine: one get (or browse) of a message from a service's queue into the
   caller's area or the receive message's own buffer, with the policy handlers of the receive
   point, implicit open and close, the fallback for queue managers that refuse group options,
   the reply-to of a response service, the backout check and simulated message groups.
   Callers hold the session lock. */
#include <string.h>

#include "klbind.h"
#include "klmsg.h"
#include "klnames.h"
#include "klphl.h"
#include "klpol.h"
#include "klsescb.h"
#include "klsgpbrw.h"
#include "klsrvrcv.h"

/* Where the data of the get goes. BUF_TEMP: a simulated-group message goes to an area of the
   engine's (the caller's length + the extension) and its data to the caller's area after. */
enum { BUF_MESSAGE = 1, BUF_CALLER, BUF_NONE, BUF_TEMP };

#define SIM_GROUP_BUFFER_TAG "Sim group buffer"

/* What a step asks of the driver: go on; end (the get was not completed, nothing more runs);
   stop at once. Both end and stop fold the outcome into the service's last error. */
enum { RCV_GO = 0, RCV_END, RCV_STOP };

typedef struct RcvCall {
    /* arguments */
    KLHSRV hSrv;
    int mode;
    KLHPOL hPol;
    int brw;
    KLHMSG hSel;
    int buffLen;
    int* pDataLen;
    void* data;
    KLHMSG hRcv;
    KLHSRV hResp;
    KLERRCODE* status;
    klSrvGetCheck check;
    void* checkArg;
    int checkTaken; /* the check reads the message the get is about to take */
    /* working values */
    klTzService* srv;
    klTzService* resp;  /* the response service, held from its check to the end of the call */
    klSrvResp* foreign; /* or the prepared copy of another session's */
    int implOpen, leaveOpen, opened;
    int simulated, simOptions;
    int bufMode;
    void* buffer;
    int32_t bufLen, dataLen, cc, reason;
    int lengthQuery;
    HCONN hConn;
    HVMD md;
    HVMDE mde;
    HVGMO gmo;
    klIpContext ctx;
    int suppress;
    int dftCcsid;
    int looking;         /* the get runs as a locking browse for the check of the message */
    int taking;          /* the get takes the message the look locked, under the cursor */
    int32_t lookSync;    /* the syncpoint option the get takes back after the look */
    int32_t lookOptions; /* the options of the get before the look */
    int delivered;       /* the message went into the receive message */
    int skipped;         /* a handler skipped the last get: the receive takes nothing */
    int skippedAfter;    /* ... at the point after a get that took nothing */
    int lookLocked;      /* ... after a look that locked the message */
    int grown;           /* the receive message's buffer grew for the message (its length) */
    /* simulated groups: the call works on a copy of the service's context (of its browse's
       for a browse by position), which handlers of the call may replace or free, and stores
       it back once the get took the message it asked for */
    SimGrpContext* sgCtx;   /* the copy, NULL for no group under way */
    int sgHas;              /* the service's context as the call copied it: there was one, */
    SimGrpContext sgBase;   /* ... and its value */
    klConUnit* unit;        /* the connection's unit of work */
    int sgJoins;            /* a get under syncpoint: it joins that unit */
    HVMD mdAsked;           /* the descriptor and match options before the call asked */
    int32_t matchAsked;     /* for the message it wants */
    int32_t getHobj;        /* the queue handle of the last get */
    char after[16];         /* the group a browse next goes on after */
    int remaining, expired; /* the whole-group wait */
    int truncRemembered;    /* accept-truncated taken out of the options for a caller area */
    int restLooked;         /* the rest of a group whose first message is gone was looked for */
    int shortened;          /* the get took without waiting (GetJoined) */
    int missedAfterWait;    /* gets that found nothing after a wait saw a message come */
    void* tempAlloc;        /* an allocated temporary area */
    char small[2 * KLSRV_MDE_LENGTH];
} RcvCall;

/* A private status block's code into the caller's block by the storing rule. */
static void Keep(RcvCall* c, const KLERRCODE* priv, int withSecondary) {
    klErrSet(c->status, priv->code, withSecondary ? priv->secondary : 0);
}

/* A first-failure report of the engine; the caller sees a warning and the receive goes on. */
static void Probe(RcvCall* c, int probe, int32_t code, const char* comment) {
    xhv_xcsPRBX("Receive", probe, code, 0, comment, "", "");
    klErrSet(c->status, KL_ERR_UNEXPECTED_RECEIVE_ERR, 0);
}

/* Bytes of the buffer that hold received data: the data length, never negative, never more
   than the buffer. */
static int32_t Held(const RcvCall* c) {
    if (c->dataLen < 0) return 0;
    return c->dataLen < c->bufLen ? c->dataLen : c->bufLen;
}

/* Raises a point of the receive with the caller's status block; 0 when the handlers failed. */
static int Point(RcvCall* c, int point, klIpParms* parms) {
    return klSrvRcvPoint(c->srv, c->hPol, point, KLIP_RECEIVER_RECEIVE, &c->ctx, parms,
                         &c->suppress, c->status);
}

/* ---- handles and arguments ------------------------------------------------------------ */

/* A synonym of the session; 0 when the remap failed (its code is stored). */
static int Remap(RcvCall* c, int* handle, int lo, int hi, const int* only) {
    int h = *handle;
    if (h < lo || h > hi || (only != NULL && h != only[0] && h != only[1] && h != only[2]))
        return 1;
    KLERRCODE priv;
    *handle = klTzSesRemapHandle(c->srv->hSes, h, &priv);
    Keep(c, &priv, 0);
    return klErrOk(&priv);
}

static int ResolveSynonyms(RcvCall* c) {
    static const int respSynonyms[3] = {KLH_DEFAULT_SENDER, KLH_DEFAULT_RESPONSE_SENDER,
                                        KLH_DEFAULT_RECEIVER};
    if (c->hPol == 0) c->hPol = KLH_DEFAULT_POLICY;
    if (c->hRcv == 0) c->hRcv = KLH_DEFAULT_RECEIVE_MESSAGE;
    return Remap(c, &c->hPol, KLH_SYNCPOINT_POLICY, KLH_DEFAULT_POLICY, NULL) &&
           Remap(c, &c->hRcv, KLH_DEFAULT_RECEIVE_MESSAGE, KLH_DEFAULT_SEND_MESSAGE, NULL) &&
           Remap(c, &c->hSel, KLH_DEFAULT_RECEIVE_MESSAGE, KLH_DEFAULT_SEND_MESSAGE, NULL) &&
           Remap(c, &c->hResp, KLH_DEFAULT_RECEIVER, KLH_DEFAULT_SENDER, respSynonyms);
}

/* The response service is marked as one, unless it is of another definition type. The
   engine belongs to the service layer and writes that service's record itself, here and in
   SetResponseService: the mark (made whether the service is open or not) and the context
   source are no properties a caller may set, and the property frame would refuse an open
   service and write trace lines of its own. */
static int CheckResponseService(RcvCall* c) {
    if (c->hResp == 0) return 1;
    /* Another session's service was checked and marked by the frame, under that session's
       lock; the delivery is handed back to it the same way. */
    c->foreign = klSrvRespOf(c->hResp);
    if (c->foreign != NULL && !c->foreign->live) {
        klErrSet(c->status, KL_ERR_RESP_SENDER_HANDLE_ERR, 0);
        return 0;
    }
    /* Held: a handler of this call may delete it before the delivery writes it. */
    klTzService* resp = c->foreign != NULL ? NULL : (klTzService*)klObjHold(&klSrvKind, c->hResp);
    c->resp = resp;
    if (c->foreign == NULL && (resp == NULL || resp->hSes != c->srv->hSes)) {
        /* one of another session that the frame did not prepare is not this call's */
        klErrSet(c->status, KL_ERR_RESP_SENDER_HANDLE_ERR, 0);
        return 0;
    }
    int32_t type = resp != NULL ? resp->defnType : c->foreign->defnType;
    if (type != KLSRV_DEFN_UNKNOWN && type != KLSRV_DEFN_RESPONSE) {
        klErrSet(c->status, KL_ERR_SENDER_USAGE_ERR, 0);
        return 0;
    }
    if (resp != NULL) resp->defnType = KLSRV_DEFN_RESPONSE;
    return 1;
}

/* The messages (the call's session's) and the response service are checked by reading no
   property. */
static int CheckObjects(RcvCall* c) {
    KLERRCODE priv;
    int none[1] = {0}, unused[1];
    if ((c->hSel != 0 && !klSrvOwnMessage(c->srv->hSes, c->hSel, c->status)) ||
        !klSrvOwnMessage(c->srv->hSes, c->hRcv, c->status))
        return 0;
    if (c->hSel != 0 && !klTzMsgGetIntProps(c->hSel, 0, none, unused, &priv)) {
        KLTR_TEXT("klTzMsgGetIntProps() failed for sel message");
        Keep(c, &priv, 0);
        return 0;
    }
    if (!klTzMsgGetIntProps(c->hRcv, 0, none, unused, &priv)) {
        KLTR_TEXT("klTzMsgGetIntProps() failed.");
        Keep(c, &priv, 0);
        return 0;
    }
    if (c->hResp != 0 && !klSrvRespCheck(c->hResp, c->srv->hSes, &priv)) {
        KLTR_TEXT("klTzSrvGetIntProps() failed for resp service.");
        klErrRename(&priv, KL_ERR_SERVICE_HANDLE_ERR, KL_ERR_RESP_SENDER_HANDLE_ERR);
        Keep(c, &priv, 0);
        return 0;
    }
    return 1;
}

static int CheckArguments(RcvCall* c) {
    KLERRCODE priv;
    int ids[2] = {KLPOL_INT_RCV_IMPL_OPEN, KLPOL_INT_RCV_LEAVE_OPEN}, values[2] = {0, 0};
    if (!ResolveSynonyms(c) || !CheckResponseService(c)) return 0;
    if (!klTzPolGetIntProps(c->hPol, 2, ids, values, &priv)) {
        KLTR_TEXT("klTzPolGetIntProps() failed.");
        Keep(c, &priv, 0);
        return 0;
    }
    c->implOpen = values[0];
    c->leaveOpen = values[1];
    if (!CheckObjects(c)) return 0;
    if (c->buffLen < 0) {
        KLTR_TEXT("Buffer length is negative");
        klErrSet(c->status, KL_ERR_NEGATIVE_RCV_BUFF_LEN, 0);
        return 0;
    }
    if (c->buffLen > 0 && c->data == NULL) {
        KLTR_TEXT("Data pointer invalid (NULL)");
        klErrSet(c->status, KL_ERR_INV_RCV_DATA_PTR, 0);
        return 0;
    }
    return 1;
}

/* ---- receive point, open, options ---------------------------------------------------- */

static void FillContext(RcvCall* c) {
    klIpReceiveContext* r = &c->ctx.rcv;
    memset(&c->ctx, 0, sizeof c->ctx);
    memcpy(r->strucId, "RCS     ", 8);
    r->version = 1;
    r->hSrv = c->hSrv;
    r->hPol = c->hPol;
    r->rcvMode = c->mode;
    r->browseOptions = c->brw;
    r->hSelMsg = c->hSel;
    r->bufferLen = c->buffLen;
    r->pDataLen = c->pDataLen;
    r->pBuffer = c->data;
    r->hRcvMsg = c->hRcv;
    r->hRespSrv = c->hResp;
}

/* The session must be open; a closed queue is opened when the policy says. */
static int EnsureOpen(RcvCall* c) {
    KLERRCODE priv;
    int ids[2] = {KLSES_INT_OPEN, KLSES_INT_DFT_CCSID}, values[2] = {0, 0};
    if (!klTzSesGetIntProps(c->srv->hSes, 0, 2, ids, values, &priv)) {
        KLTR_TEXT("klTzSesGetIntProps() failed");
        Keep(c, &priv, 0);
        return 0;
    }
    if (values[0] != 1) {
        KLTR_TEXT("Session is not open");
        klErrSet(c->status, KL_ERR_SESSION_NOT_OPEN, 0);
        return 0;
    }
    c->dftCcsid = values[1];
    if (c->srv->hObj != -1) return 1;
    KLTR_TEXT("Service is closed");
    if (c->implOpen == 1) {
        klTzSrvOpen(c->hSrv, c->hPol, &priv);
        Keep(c, &priv, 1);
        c->opened = klErrOk(&priv);
    } else {
        klErrSet(c->status,
                 c->srv->type == KLSRV_TYPE_SUB_RECEIVER ? KL_ERR_SUBSCRIBER_NOT_OPEN
                                                         : KL_ERR_RECEIVER_NOT_OPEN,
                 0);
    }
    return klErrOk(c->status);
}

/* A service with simulated groups uses them on a queue manager of platform 1. */
static int CheckSimulatedGroups(RcvCall* c) {
    if (c->srv->simGrp == 0) return 1;
    KLERRCODE priv;
    int id = KLCON_INT_PLATFORM, platform = 0;
    if (!klTzConGetIntProps(c->srv->hCon, 1, &id, &platform, &priv)) {
        KLTR_TEXT("klTzConGetIntProps() failed");
        Keep(c, &priv, 0);
        return 0;
    }
    if (platform != 1) return 1;
    KLTR_TEXT("Using simulated groups");
    c->simulated = 1;
    return 1;
}

static int Prepare(RcvCall* c) {
    KLERRCODE priv;
    if (!CheckArguments(c)) return RCV_STOP;
    FillContext(c);
    if (!Point(c, KLIP_RECEIVER_RECEIVE, NULL)) {
        KLTR_TEXT("klTzPolRunHandlers() in Service Receive Failed");
        return RCV_STOP;
    }
    if (c->suppress == 1) {
        KLTR_TEXT("Suppressing KLIP_RECEIVER_RECEIVE function ");
        return RCV_STOP;
    }
    if (!EnsureOpen(c) || !CheckSimulatedGroups(c)) return RCV_STOP;
    if (!buildHVGMO(c->hSrv, c->srv, c->simulated, c->mode, c->brw, c->hPol, &c->gmo,
                    &c->simOptions, &priv)) {
        Keep(c, &priv, 0);
        return RCV_STOP;
    }
    buildHVMDReceive(c->srv, c->simulated, c->hSel, &c->gmo, &c->md, &priv);
    Keep(c, &priv, 0);
    return klErrOk(&priv) ? RCV_GO : RCV_STOP;
}

/* ---- buffer, message reset, connection ----------------------------------------------- */

static int ChooseBuffer(RcvCall* c) {
    KLERRCODE priv;
    if (c->pDataLen == NULL && c->data == NULL) {
        c->bufMode = BUF_MESSAGE;
        if (!klTzMsgAllocateMem(c->hRcv, 0, &c->bufLen, &c->buffer, &priv)) {
            KLTR_TEXT("klTzMsgAllocateMem error");
            Keep(c, &priv, 0);
            return RCV_STOP;
        }
        c->gmo.Options &= ~HVGMO_ACCEPT_TRUNCATED_MSG; /* the buffer grows instead */
    } else if (c->buffLen > 0) {
        c->bufMode = BUF_CALLER;
        c->buffer = c->data;
        c->bufLen = c->buffLen;
    } else {
        /* a length query leaves the message where it is: nothing is accepted cut to 0 bytes */
        c->bufMode = BUF_NONE;
        c->buffer = c->data;
        c->bufLen = 0;
        c->gmo.Options &= ~HVGMO_ACCEPT_TRUNCATED_MSG;
    }
    if (c->brw & KLBRW_UNLOCK) {
        c->bufMode = BUF_NONE;
        c->buffer = NULL;
        c->bufLen = 0;
    }
    if (c->simulated && c->bufMode == BUF_CALLER) {
        if (c->bufLen < KLSRV_MDE_LENGTH) {
            /* room for the extension in front of the caller's data */
            c->bufMode = BUF_TEMP;
            c->buffer = c->small;
            c->bufLen += KLSRV_MDE_LENGTH;
        } else if (c->gmo.Options & HVGMO_ACCEPT_TRUNCATED_MSG) {
            c->gmo.Options &= ~HVGMO_ACCEPT_TRUNCATED_MSG;
            c->truncRemembered = 1;
        }
    }
    return RCV_GO;
}

/* ---- simulated groups ------------------------------------------------------------------ */

/* A browse by position (first, next) in simulated groups: it keeps a group of its own. */
static int PositionBrowse(const RcvCall* c) {
    return c->mode == KLSRV_RCV_BROWSE && (c->brw & (KLBRW_FIRST | KLBRW_NEXT)) != 0;
}

/* The group a browse next goes on after, or NULL: a copy of the call's, as a handler of the
   call may close the receiver, which forgets it. */
static const char* BrowseAfter(RcvCall* c) {
    static const char none[sizeof c->srv->simGrpBrowseAfter] = {0};
    if (!PositionBrowse(c) || (c->brw & KLBRW_FIRST)) return NULL;
    memcpy(c->after, c->srv->simGrpBrowseAfter, sizeof c->after);
    return memcmp(c->after, none, sizeof none) != 0 ? c->after : NULL;
}

/* The call's copy of a context of the service's (NULL for none), and what it copied. 0 with
   the code stored when there is no memory for it. */
static int CopyContext(RcvCall* c, const SimGrpContext* from) {
    c->sgCtx = NULL;
    c->sgHas = from != NULL;
    if (from == NULL) return 1;
    c->sgBase = *from;
    c->sgCtx = (SimGrpContext*)klMalloc(KLSGP_CONTEXT_TAG, sizeof *c->sgCtx);
    if (c->sgCtx == NULL) {
        klErrSet(c->status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    *c->sgCtx = *from;
    return 1;
}

/* 1 while the service's context is what the call copied. */
static int SameContext(const RcvCall* c, const SimGrpContext* now) {
    if (now == NULL || !c->sgHas) return now == NULL && !c->sgHas;
    return memcmp(now, &c->sgBase, sizeof *now) == 0;
}

/* The names of the service's queue manager and queue, for the searches that open handles of
   their own; 0 with the code in priv when they cannot be read. */
typedef struct {
    char qm[258], q[258];
} QueueNames;

static int NamesOf(RcvCall* c, QueueNames* n, KLERRCODE* priv) {
    int len = 0;
    memset(n, 0, sizeof *n);
    return klTzSrvGetStringProp(c->hSrv, KLSRV_STR_MGR_NAME, sizeof n->qm - 1, &len, n->qm, priv) &&
           klTzSrvGetStringProp(c->hSrv, KLSRV_STR_Q_NAME, sizeof n->q - 1, &len, n->q, priv);
}

/* Browses until a whole group is on the queue; the descriptor then selects its first
   message. A warning goes on. */
static int WaitWholeGroup(RcvCall* c) {
    KLERRCODE priv;
    QueueNames n;
    if (!NamesOf(c, &n, &priv)) {
        Keep(c, &priv, 0);
        return RCV_END;
    }
    klDXRCheckAllMsgsAvailAfter(c->hConn, n.qm, n.q, BrowseAfter(c), &c->md, &c->gmo, &c->expired,
                                &c->remaining, c->hPol, c->srv, c->ctx, &priv);
    Keep(c, &priv, 0);
    return klErrOk(&priv) ? RCV_GO : RCV_END;
}

/* The browse looks for the message its ids select from the start of the queue, whether
   first or next was asked: a group's member, or the first message of a group found whole,
   may stand before the cursor. */
static void BrowseById(RcvCall* c) {
    c->gmo.Options = (c->gmo.Options & ~HVGMO_BROWSE_NEXT) | HVGMO_BROWSE_FIRST;
}

/* A browse by position keeps the group it is in apart from the receives': first starts
   afresh, next asks for the group's next member wherever it stands (a group's first message
   goes ahead of its members on the queue), else for the first message of the next group, or
   of the next whole group, after the one browsed last. */
static int AskForBrowse(RcvCall* c) {
    KLERRCODE priv;
    klTzService* srv = c->srv;
    if (c->brw & KLBRW_FIRST) klSrvForgetBrowse(srv);
    if (!CopyContext(c, srv->simGrpBrowse)) return RCV_END;
    if (!klDXRReceiveGroupMsgId(c->sgCtx, &c->md, &c->mde, &priv)) {
        Keep(c, &priv, 0);
        return RCV_END;
    }
    if (c->sgCtx != NULL) {
        BrowseById(c);
        return RCV_GO;
    }
    if (c->simOptions & HVGMO_ALL_MSGS_AVAILABLE) {
        BrowseById(c);
        return WaitWholeGroup(c);
    }
    const char* after = BrowseAfter(c);
    if (after != NULL && srv->simGrpBrowseOff) {
        /* back to the first message of the group browsed last: the next group's stands
           after it. Gone (received, by this receiver or another), the groups before it went
           before it: the next group is the queue's first */
        if (!klDXRBrowseGroupFirst(c->hConn, srv->hObj, after, c->hPol, srv, c->ctx, &priv))
            BrowseById(c);
        srv->simGrpBrowseOff = 0;
        Keep(c, &priv, 0);
        if (!klErrOk(c->status)) return RCV_END;
    }
    return RCV_GO;
}

/* The descriptor asks for the next message of the service's group, or for the first message
   of a group (a whole one when the policy waits for whole groups). The end of a unit of work
   that the service has not applied yet is applied first; a get under syncpoint joins the unit
   (JoinForGet). */
static int AskForGroupMessage(RcvCall* c) {
    KLERRCODE priv;
    SimGrpContext* ctx = NULL;
    c->remaining = c->gmo.WaitInterval;
    if (c->mode == KLSRV_RCV_BROWSE && c->brw != KLBRW_RECEIVE_CURRENT)
        return PositionBrowse(c) ? AskForBrowse(c) : RCV_GO; /* current, unlock: no ids */
    c->unit = klTzConUnit(c->srv->hCon);
    klSrvUowSync(c->srv, c->unit);
    c->sgJoins = c->unit != NULL && (c->gmo.Options & HVGMO_SYNCPOINT);
    if (!klTzSrvGetSimGrpContextHandle(c->hSrv, &ctx, &priv) || priv.code != KL_ERR_OK) {
        klErrSet(c->status, KL_ERR_NO_SIM_GROUP_CONTEXT, 0);
        if (!klErrOk(c->status)) return RCV_END;
    }
    c->mdAsked = c->md;
    c->matchAsked = c->gmo.MatchOptions;
    if (!CopyContext(c, ctx)) return RCV_END;
    if (!klDXRReceiveGroupMsgId(c->sgCtx, &c->md, &c->mde, &priv)) {
        Keep(c, &priv, 0);
        return RCV_END;
    }
    if (c->sgCtx != NULL) return RCV_GO;
    KLTR_TEXT("No Group Context Yet");
    return (c->simOptions & HVGMO_ALL_MSGS_AVAILABLE) ? WaitWholeGroup(c) : RCV_GO;
}

/* The service's group moved after the call asked for its next message (a handler backed the
   unit out and put the group back, or received that message itself): the call asks again
   from where the group stands. A member is asked for by its id alone; a first message keeps
   the whole group the wait chose. */
static int AskAgain(RcvCall* c, HVMD* saved) {
    KLERRCODE priv;
    KLTR_TEXT("Group moved since its message was asked for: asking again");
    klDXRFreeContext(&c->sgCtx);
    if (!CopyContext(c, c->srv->simGrpContext)) return 0;
    if (c->sgCtx != NULL) {
        c->md = c->mdAsked;
        c->gmo.MatchOptions = c->matchAsked;
    }
    if (!klDXRReceiveGroupMsgId(c->sgCtx, &c->md, &c->mde, &priv)) {
        Keep(c, &priv, 0);
        return 0;
    }
    *saved = c->md;
    return 1;
}

/* Just before a get under syncpoint, under the lock of the unit of work: an end of the unit
   is applied, the call asks again when the group moved, and the service joins the unit with
   its group as the unit found it. 0 when the get is not made. */
static int JoinForGet(RcvCall* c, HVMD* saved) {
    klSrvUowApply(c->srv, c->unit);
    if (!SameContext(c, c->srv->simGrpContext) && !AskAgain(c, saved)) return 0;
    if (!klSrvUowJoin(c->srv, c->unit, c->srv->simGrpContext)) {
        klErrSet(c->status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    return 1;
}

/* The call's context becomes the service's (the one it replaces is freed), unless a handler
   of the call closed the queue the get took the message from: the receiver forgot its group
   with the handle, as the queue manager forgets its own groups. */
static void StoreContext(RcvCall* c) {
    if (c->srv->hObj != c->getHobj) {
        KLTR_TEXT("Queue closed since the get: its group is forgotten");
        return;
    }
    klSrvSetGroup(c->srv, c->sgCtx);
    c->sgCtx = NULL;
}

/* A browse by position keeps its group, and the group it browsed last, while the queue it
   browsed stays open: a handler of the call that closed the receiver made it forget them. */
static void StoreBrowse(RcvCall* c, int taken) {
    klTzService* srv = c->srv;
    if (srv->hObj != c->getHobj) {
        KLTR_TEXT("Queue closed since the browse: its group is forgotten");
        return;
    }
    klDXRFreeContext(&srv->simGrpBrowse);
    srv->simGrpBrowse = c->sgCtx;
    c->sgCtx = NULL;
    if (taken) {
        memcpy(srv->simGrpBrowseAfter, c->mde.GroupId, sizeof srv->simGrpBrowseAfter);
        srv->simGrpBrowseOff = c->mde.MsgSeqNumber != 1;
    }
}

/* No group's first message came: a receive that waits for no whole group takes what is left
   of a group whose first message is gone, from its lowest number on. 1: the descriptor now
   selects such a message. */
static int LookForGroupRest(RcvCall* c) {
    KLERRCODE priv;
    QueueNames n;
    c->restLooked = 1;
    if (c->mode == KLSRV_RCV_BROWSE || (c->simOptions & HVGMO_ALL_MSGS_AVAILABLE)) return 0;
    if (!NamesOf(c, &n, &priv)) return 0;
    return klDXRFindGroupRest(c->hConn, n.qm, n.q, &c->md, &c->gmo, c->hPol, c->srv, c->ctx, &priv);
}

/* A get that took without waiting (GetJoined) found nothing: the wait left is spent
   browsing, through a handle of its own, until a message the get asks for is there; the
   get then tries again. A receiver that keeps missing what the wait saw (other receivers
   take it first) pauses between looks. */
static int WaitForMessage(RcvCall* c) {
    KLERRCODE priv;
    QueueNames n;
    if (c->missedAfterWait > 2) {
        int pause = c->remaining >= 0 && c->remaining < 50 ? c->remaining : 50;
        xhvSleep(pause);
        if (c->remaining > 0) c->remaining -= pause;
    }
    if (!NamesOf(c, &n, &priv)) {
        Keep(c, &priv, 0);
        return RCV_END;
    }
    int came = klDXRWaitForMessage(c->hConn, n.qm, n.q, &c->md, c->gmo.MatchOptions, &c->remaining,
                                   c->hPol, c->srv, c->ctx, &priv);
    Keep(c, &priv, 0);
    if (!klErrOk(&priv)) return RCV_END;
    c->missedAfterWait = came ? c->missedAfterWait + 1 : 0;
    return RCV_GO;
}

/* A simulated-group message too long for the caller's area: again into an area that also
   holds the extension. */
static int UseTempBuffer(RcvCall* c) {
    KLTR_TEXT("Sim group msg truncated");
    c->bufMode = BUF_TEMP;
    if (c->buffLen > INT32_MAX - KLSRV_MDE_LENGTH ||
        (c->tempAlloc = klMalloc(SIM_GROUP_BUFFER_TAG, (size_t)c->buffLen + KLSRV_MDE_LENGTH)) ==
            NULL) {
        klErrSet(c->status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return RCV_END;
    }
    c->buffer = c->tempAlloc;
    c->bufLen = c->buffLen + KLSRV_MDE_LENGTH;
    if (c->truncRemembered) c->gmo.Options |= HVGMO_ACCEPT_TRUNCATED_MSG;
    return RCV_GO;
}

static void ReleaseTemp(RcvCall* c) {
    if (c->bufMode == BUF_TEMP) KLTR_TEXT("Cleaning up sim group buffer");
    if (c->tempAlloc != NULL) klFree(SIM_GROUP_BUFFER_TAG, c->tempAlloc);
    c->tempAlloc = NULL;
}

/* The extension is taken out of the received data and the group context stored back. A
   message the get left on the queue (length query, too long for the caller's area) leaves
   the context as it was: the next call asks for it again; a message without an extension
   keeps its data length. */
static void TakeExtension(RcvCall* c) {
    KLERRCODE priv;
    int stays = c->lengthQuery || c->reason == HVRC_TRUNCATED_MSG_FAILED;
    /* a browse of the message under the cursor again, or to unlock, moves no group */
    int again =
        c->mode == KLSRV_RCV_BROWSE && c->brw != KLBRW_RECEIVE_CURRENT && !PositionBrowse(c);
    SimGrpContext* scratch = NULL;
    int taken = c->lengthQuery;
    if (!c->lengthQuery) {
        taken = klDXRGetHvmdeFromMsg(stays || again ? &scratch : &c->sgCtx, &c->md, &c->mde,
                                     c->buffer, Held(c), c->dftCcsid, &priv);
        if (!taken) {
            KLTR_TEXT("Error setting retrieved msg properties: %d", priv.code);
            Probe(c, 1, priv.code, "Error setting retrieved msg properties");
        }
    }
    if (taken && c->dataLen >= KLSRV_MDE_LENGTH) c->dataLen -= KLSRV_MDE_LENGTH;
    klDXRFreeContext(&scratch);
    if (stays) {
        KLTR_TEXT("Message left on the queue: the group stays where it was");
    } else if (PositionBrowse(c)) {
        StoreBrowse(c, taken);
    } else if (!again) {
        StoreContext(c);
    }
    if (c->bufMode != BUF_TEMP) return;
    int32_t n = c->dataLen < c->buffLen ? c->dataLen : c->buffLen;
    if (n > 0) memcpy(c->data, c->buffer, (size_t)n);
    c->buffer = c->data;
    c->bufLen = c->buffLen;
    c->bufMode = BUF_CALLER;
    ReleaseTemp(c);
}

/* The caller's check before the get (one that reads the message runs in the get loop). */
static int CheckBeforeGet(RcvCall* c) {
    KLERRCODE priv;
    klErrReset(&priv, KL_COMP_SERVICE);
    if (c->check == NULL || c->checkTaken || c->check(c->checkArg, &priv)) return RCV_GO;
    KLTR_TEXT("Check before the get failed");
    Keep(c, &priv, 1);
    return RCV_STOP;
}

static int PrepareGet(RcvCall* c) {
    KLERRCODE priv;
    int r = ChooseBuffer(c);
    if (r != RCV_GO) return r;
    klTzMsgReset(c->hRcv, 0, &priv);
    Keep(c, &priv, 0);
    if (!klErrOk(&priv)) {
        KLTR_TEXT("Message reset error");
        return RCV_END;
    }
    c->hConn = klTzConGetHvhConn(c->srv->hCon, c->srv->hSes, &priv);
    if (c->hConn == 0) {
        klErrSet(c->status, KL_ERR_HVHCONN_ERR, 0);
        return RCV_END;
    }
    return c->simulated ? AskForGroupMessage(c) : RCV_GO;
}

/* ---- the get loop ----------------------------------------------------------------------- */

/* A get that may take (or lock, for a look) a simulated group's first message: the receiver is
   in no group, and the get is no browse (KLBRW_RECEIVE_CURRENT takes) nor an unlock. */
static int MayTakeFirst(const RcvCall* c) {
    return c->simulated && c->sgCtx == NULL && !(c->gmo.Options & HVGMO_UNLOCK) &&
           (c->mode != KLSRV_RCV_BROWSE || c->brw == KLBRW_RECEIVE_CURRENT);
}

/* The group of the message such a get took or locked, NULL when it took none. */
static const char* TakenGroup(RcvCall* c, char* groupId) {
    if (c->cc == HVCC_FAILED || c->reason == HVRC_TRUNCATED_MSG_FAILED) return NULL;
    return klDXRGroupIdOf(&c->md, c->buffer, Held(c), groupId) ? groupId : NULL;
}

/* The get. One under syncpoint that moves a simulated group joins the unit of work first,
   under its lock, and holds on to it through the get: a commit or back-out through any
   session sharing the unit comes wholly before the get or wholly after it, and the message
   taken lands in the unit the service joined. Such a get takes without waiting; the wait is
   made without taking and without the lock (WaitForMessage), so that ending the unit never
   waits for it. So does a get that may take a group's first message: it says so for just the
   get, so that other receivers of the process leave alone the rest of the group it takes
   (klSrvTakingFirst), not for a wait. 0 when the get is not made. */
static int GetJoined(RcvCall* c, HVMD* saved) {
    /* a handler that closed the session gave its unit back: the get joins none */
    int held =
        c->sgJoins && (c->gmo.Options & HVGMO_SYNCPOINT) && klTzConUnit(c->srv->hCon) == c->unit;
    int joinedNow = 0;
    int32_t wait = c->gmo.WaitInterval;
    c->shortened = 0;
    if (held) {
        klConUnitLock(c->unit);
        /* joined by this get: not joined yet, or joined to a unit that has since ended */
        const klUowPart* p = &c->srv->uowPart;
        joinedNow = p->unit == NULL || (p->unit == c->unit && p->ended);
        if (!JoinForGet(c, saved)) {
            klConUnitUnlock(c->unit);
            return 0;
        }
    }
    int first = MayTakeFirst(c);
    if ((held || first) && (c->gmo.Options & HVGMO_WAIT) && wait != 0) {
        c->gmo.Options &= ~HVGMO_WAIT;
        c->gmo.WaitInterval = 0;
        c->shortened = 1;
    }
    c->getHobj = c->srv->hObj;
    if (first) klSrvTakingFirst(c->srv);
    klDynHVGET(c->hConn, c->srv->hObj, &c->md, &c->gmo, c->bufLen, c->buffer, &c->dataLen, &c->cc,
               &c->reason);
    if (first) {
        char groupId[KLSGP_GROUP_ID_LEN];
        klSrvTookFirst(c->srv, TakenGroup(c, groupId));
    }
    if (held) klConUnitUnlock(c->unit);
    if (c->shortened) {
        c->gmo.Options |= HVGMO_WAIT;
        c->gmo.WaitInterval = wait;
    }
    /* A get that took nothing leaves the unit it joined for it: a later back-out must not
       take the group back over what the receiver took outside syncpoint meanwhile. */
    if (joinedNow && (c->cc == HVCC_FAILED || c->reason == HVRC_TRUNCATED_MSG_FAILED)) {
        KLTR_TEXT("Nothing taken: the unit of work left again");
        klSrvUowLeave(c->srv);
    }
    return 1;
}

/* A get that failed, found the message too long for the buffer, or only looked at it, took
   nothing off the queue. */
static int TookNothing(const RcvCall* c, int32_t cc, int32_t reason) {
    return cc == HVCC_FAILED || reason == HVRC_TRUNCATED_MSG_FAILED || c->looking;
}

/* A message too long for the caller's own area is the caller's answer (reason
   KL_ERR_INV_RCV_BUF_LEN); for any other buffer the engine would grow it and get again. A
   simulated-group get into the caller's area would get again with room for the extension:
   its answer is the caller's when the message is too long even so, and not accepted cut. */
static int CallersArea(const RcvCall* c) {
    if (c->bufMode == BUF_TEMP || (c->bufMode == BUF_CALLER && !c->simulated)) return 1;
    return c->bufMode == BUF_CALLER && !c->truncRemembered &&
           c->dataLen > c->buffLen + KLSRV_MDE_LENGTH;
}

/* A handler skipped after a get that took nothing: the receive ends there, with no further
   get (a larger buffer, the message the look locked, the rest of a group, a wait), and
   delivers nothing whatever the handler answered through the record. Its answer stands as
   the queue manager's, but a get that failed (no message) stays failed unless the answer is
   a failure of its own, and a message too long for a buffer of the engine's is no answer. */
static void SkipAfterGet(RcvCall* c, int32_t gotCc, int32_t gotReason) {
    KLTR_TEXT("Skipped after a get that took nothing: no further get");
    c->skipped = c->skippedAfter = 1;
    c->suppress = 0;
    c->lookLocked = c->looking && gotCc != HVCC_FAILED && gotReason != HVRC_TRUNCATED_MSG_FAILED;
    if (gotCc == HVCC_FAILED && c->cc != HVCC_FAILED) c->cc = gotCc, c->reason = gotReason;
    if (c->cc == HVCC_WARNING && c->reason == HVRC_TRUNCATED_MSG_FAILED && !CallersArea(c))
        c->cc = c->reason = 0;
}

/* One get between its points; saved is the descriptor the loop starts each get from. RCV_END
   when handlers failed or the get could not join the unit of work. */
static int GetOnce(RcvCall* c, HVMD* saved) {
    klIpParms parms;
    klIpGetParms* g = &parms.get;
    memset(&parms, 0, sizeof parms);
    memcpy(g->strucId, "PHGT    ", 8);
    g->version = 1;
    g->pHconn = &c->hConn;
    g->pHobj = &c->srv->hObj;
    g->pDescriptor = &c->md;
    g->pGetOptions = &c->gmo;
    g->pBufferLength = &c->bufLen;
    g->ppBuffer = &c->buffer;
    g->pDataLength = &c->dataLen;
    g->pCompletionCode = &c->cc;
    g->pReason = &c->reason;
    c->cc = c->reason = c->dataLen = 0;
    c->skipped = c->suppress = 0;
    if (!Point(c, KLIP_PRE_HVGET, &parms)) {
        KLTR_TEXT("klTzPolRunHandlers() in Pre HV Get Failed");
        return RCV_END;
    }
    if (c->suppress == 1) {
        KLTR_TEXT("Suppressing HVGET function ");
        c->suppress = 0;
        c->skipped = 1;
    } else if (!GetJoined(c, saved)) {
        return RCV_END;
    }
    int made = !c->skipped;
    int32_t gotCc = c->cc, gotReason = c->reason; /* the queue manager's, before the handlers */
    if (!Point(c, KLIP_POST_HVGET, &parms)) {
        KLTR_TEXT("klTzPolRunHandlers() in Post HV Get Failed");
        return RCV_END;
    }
    if (made && c->suppress == 1 && TookNothing(c, gotCc, gotReason))
        SkipAfterGet(c, gotCc, gotReason);
    return RCV_GO;
}

/* A queue manager that refuses a version-2 descriptor or group options. The
   service falls back once and keeps the fallback for its later receives. 1: retry. */
static int FallBack(RcvCall* c, HVMD* saved) {
    int retry = 0;
    KLTR_TEXT("Unsupported MD version or bad GMO options");
    if (saved->Version == HVMD_VERSION_2) {
        c->srv->mdVersion1Only = 1;
        saved->Version = HVMD_VERSION_1;
        retry = 1;
    }
    if (c->gmo.Options & HVGMO_LOGICAL_ORDER) {
        c->gmo.Options &= ~HVGMO_LOGICAL_ORDER;
        c->srv->groupGmoUsable = 0;
        retry = 1;
    }
    c->gmo.Options &=
        ~(HVGMO_COMPLETE_MSG | HVGMO_ALL_SEGMENTS_AVAILABLE | HVGMO_ALL_MSGS_AVAILABLE);
    return retry;
}

/* The message's buffer grows to the length the queue manager reported. A length
   that would not make the buffer larger is not retried, so a wrong report cannot loop. */
static int Regrow(RcvCall* c) {
    KLERRCODE priv;
    KLTR_TEXT("Reallocating buffer to %d", c->dataLen);
    c->grown = 1;
    if (!klTzMsgAllocateMem(c->hRcv, c->dataLen, &c->bufLen, &c->buffer, &priv)) {
        Keep(c, &priv, 0);
        return RCV_STOP;
    }
    return RCV_GO;
}

/* A check of the message about to be taken: the get runs first as a browse that locks the
   message it finds against other receivers (and the whole-group searches of simulated groups,
   which browse through handles of their own); the check reads it from the receive message;
   then the get takes that very message, under the cursor, or nothing. */
static void StartLook(RcvCall* c) {
    c->lookOptions = c->gmo.Options;
    c->lookSync = c->gmo.Options & (HVGMO_SYNCPOINT | HVGMO_NO_SYNCPOINT);
    c->gmo.Options = (c->gmo.Options & ~c->lookSync) | HVGMO_BROWSE_FIRST | HVGMO_LOCK;
    c->looking = 1;
    c->taking = 0;
}

/* Lets the look's lock go, the outcome of the call kept. */
static void Unlock(RcvCall* c) {
    int32_t cc = c->cc, reason = c->reason, dataLen = c->dataLen, bufLen = c->bufLen;
    int skipped = c->skipped;
    HVMD unused = c->md;
    c->gmo.Options = HVGMO_UNLOCK;
    c->bufLen = 0;
    c->suppress = 0; /* a skip of the receive does not keep its lock */
    GetOnce(c, &unused);
    c->cc = cc, c->reason = reason, c->dataLen = dataLen, c->bufLen = bufLen;
    c->skipped = skipped;
}

/* The take of the message the look locked, answered. Gone from under the cursor (it expired
   since the look): look again. Failed otherwise: the lock is let go, so that the message is
   there for every receiver again, and the failure stands. */
static int AfterTake(RcvCall* c) {
    c->taking = 0;
    if (c->cc != HVCC_FAILED) return RCV_GO;
    if (c->reason == HVRC_NO_MSG_UNDER_CURSOR) {
        KLTR_TEXT("The message looked at is gone; looking again");
        c->gmo.Options = c->lookOptions;
        StartLook(c);
        return -1;
    }
    KLTR_TEXT("The take after the look failed; its lock let go");
    Unlock(c);
    return RCV_GO;
}

/* The browsed message into the receive message's properties and data, as a get delivers
   it, the extension of a simulated group taken out. */
static void ShowLooked(RcvCall* c) {
    KLERRCODE priv;
    HVMD md = c->md;
    HVMDE mde = c->mde;
    int32_t length = Held(c);
    if (c->simulated) {
        SimGrpContext* scratch = NULL;
        if (klDXRGetHvmdeFromMsg(&scratch, &md, &mde, c->buffer, length, c->dftCcsid, &priv) &&
            length >= KLSRV_MDE_LENGTH)
            length -= KLSRV_MDE_LENGTH;
        klDXRFreeContext(&scratch);
    }
    RetrMsgPropFromHVMD(md, mde, length, c->hRcv, c->simulated, &priv);
    klTzMsgUpdated(c->hRcv, 0, NULL, &priv);
}

/* The check of the message the look found. Passed, the get takes it; refused, the lock is
   let go, the receive message emptied and the check's code ends the receive. The look moved
   the handle's browse cursor: a browse next of simulated groups finds the first message of
   the group it browsed last again. */
static int CheckLooked(RcvCall* c) {
    KLERRCODE priv;
    c->looking = 0;
    if (c->simulated) c->srv->simGrpBrowseOff = 1;
    ShowLooked(c);
    klErrReset(&priv, KL_COMP_SERVICE);
    if (c->check(c->checkArg, &priv)) {
        c->gmo.Options = (c->gmo.Options & ~(HVGMO_BROWSE_FIRST | HVGMO_LOCK)) | c->lookSync |
                         HVGMO_MSG_UNDER_CURSOR;
        c->taking = 1;
        return RCV_GO;
    }
    KLTR_TEXT("Check of the message failed; nothing taken");
    KLERRCODE unlock;
    Unlock(c);
    klTzMsgReset(c->hRcv, 0, &unlock);
    Keep(c, &priv, 1);
    return RCV_STOP;
}

static int GetLoop(RcvCall* c) {
    if (c->check != NULL && c->checkTaken) StartLook(c);
    for (;;) {
        HVMD saved = c->md;
        int r = GetOnce(c, &saved);
        if (r != RCV_GO || c->skipped) return r;
        if (c->bufMode == BUF_NONE && c->pDataLen != NULL &&
            c->reason == HVRC_TRUNCATED_MSG_FAILED) {
            KLTR_TEXT("Masking truncated msg failed");
            c->cc = c->reason = 0;
            c->lengthQuery = 1;
            return RCV_GO;
        }
        if (c->reason == HVRC_WRONG_MD_VERSION || c->reason == HVRC_MD_ERROR ||
            (c->reason == HVRC_OPTIONS_ERROR && (c->gmo.Options & HVGMO_LOGICAL_ORDER))) {
            if (!FallBack(c, &saved)) return RCV_GO;
        } else if (c->simulated && c->reason == HVRC_TRUNCATED_MSG_FAILED &&
                   c->bufMode == BUF_CALLER) {
            if ((r = UseTempBuffer(c)) != RCV_GO) return r;
        } else if (c->simulated && c->sgCtx == NULL && c->reason == HVRC_NO_MSG_AVAILABLE &&
                   (c->simOptions & HVGMO_ALL_MSGS_AVAILABLE)) {
            /* the group found was taken by another receiver: look for the next whole one */
            KLTR_TEXT("Missed first sim group msg");
            c->md = saved;
            memset(c->md.CorrelId, 0, sizeof c->md.CorrelId);
            if ((r = WaitWholeGroup(c)) != RCV_GO) return r;
            continue;
        } else if (c->shortened && c->reason == HVRC_NO_MSG_AVAILABLE && c->remaining != 0) {
            if ((r = WaitForMessage(c)) != RCV_GO) return r;
        } else if (c->simulated && c->sgCtx == NULL && c->reason == HVRC_NO_MSG_AVAILABLE &&
                   !c->restLooked) {
            HVMD failed = c->md;
            c->md = saved;
            if (!LookForGroupRest(c)) {
                c->md = failed;
                return RCV_GO;
            }
            continue;
        } else if (c->reason == HVRC_TRUNCATED_MSG_FAILED && c->bufMode == BUF_MESSAGE &&
                   c->dataLen > c->bufLen) {
            if ((r = Regrow(c)) != RCV_GO) return r;
        } else if (c->looking && c->cc != HVCC_FAILED) {
            if ((r = CheckLooked(c)) != RCV_GO) return r;
        } else if (c->taking) {
            if ((r = AfterTake(c)) != -1) return r;
        } else {
            return RCV_GO;
        }
        c->md = saved;
    }
}

/* ---- outcome ----------------------------------------------------------------------------- */

/* A handler skipped the get: nothing is taken or delivered, and a message the look locked is
   let go. The call answers what the handlers left (0 unless one warned), or what a handler
   answered for the get through its record, as the queue manager's answer (SkipAfterGet). */
static int Skipped(RcvCall* c) {
    KLTR_TEXT("Get skipped by a handler: nothing taken");
    KLERRCODE priv;
    /* the look showed the message there, a get wrote part of it into the buffer, or the
       buffer grew to its length: nothing delivered leaves the receive message empty */
    int shown = c->taking || (c->bufMode == BUF_MESSAGE && (c->skippedAfter || c->grown));
    int locked = c->taking || c->lookLocked;
    c->looking = c->taking = 0;
    if (locked) Unlock(c);
    if (shown) klTzMsgReset(c->hRcv, 0, &priv);
    c->dataLen = 0;
    if (c->cc == HVCC_WARNING && c->reason == HVRC_TRUNCATED_MSG_FAILED)
        klErrSet(c->status, KL_ERR_INV_RCV_BUF_LEN, 0);
    else if (c->cc != HVCC_OK)
        klSrvQmOutcome(KLQM_GET, c->cc, c->reason, c->status);
    return RCV_END;
}

static int Outcome(RcvCall* c) {
    if (c->brw & KLBRW_UNLOCK) {
        KLTR_TEXT("[KLBRW_UNLOCK] set; ignoring dataLength");
        c->dataLen = 0;
    }
    if (c->cc == HVCC_OK) return RCV_GO;
    if (c->cc == HVCC_WARNING && c->reason == HVRC_TRUNCATED_MSG_FAILED) {
        klErrSet(c->status, KL_ERR_INV_RCV_BUF_LEN, 0);
        return RCV_GO;
    }
    klSrvQmOutcome(KLQM_GET, c->cc, c->reason, c->status);
    if (c->cc == HVCC_WARNING) return RCV_GO;
    return RCV_END;
}

/* ---- delivery ------------------------------------------------------------------------- */

/* The reply-to queue of a 48-character field counts as missing when it starts with NUL or two
   blanks. */
static int ReplyToMissing(const char* q) { return q[0] == 0 || (q[0] == ' ' && q[1] == ' '); }

/* Two 48-character names compared up to their first NUL. */
static int SameName(const char* slot, const char* field) {
    size_t a = strnlen(slot, 48), b = strnlen(field, 48);
    return a == b && memcmp(slot, field, a) == 0;
}

/* A response service takes a message's reply-to queue and queue manager as its names: when
   they differ from its own, an open service is closed (under hPol) and a closed one renamed.
   The close's codes are stored in status; its failure is reported and stored as a warning. */
static void TakeReplyTo(KLHSRV hResp, const klTzService* resp, const char* q, const char* qMgr,
                        KLHPOL hPol, KLERRCODE* status) {
    KLERRCODE priv;
    if (SameName(resp->qName.value, q) && SameName(resp->mgrName.value, qMgr)) return;
    if (resp->hObj != -1) {
        if (!klTzSrvClose(hResp, hPol, &priv)) {
            KLTR_TEXT("Close Response Service failed");
            xhv_xcsPRBX("Receive", 5, priv.code, 0, "Close Response Service failed", "", "");
            klErrSet(status, KL_ERR_UNEXPECTED_RECEIVE_ERR, 0);
        } else {
            klErrSet(status, priv.code, priv.secondary);
        }
    }
    if (resp->hObj == -1) {
        klTzSrvSetStringProp(hResp, KLSRV_STR_Q_NAME, (int)strnlen(q, 48), q, &priv);
        klTzSrvSetStringProp(hResp, KLSRV_STR_MGR_NAME, (int)strnlen(qMgr, 48), qMgr, &priv);
    }
}

/* The response service takes the receiver as context source and the reply-to names; another
   session's gets them once the call has let its own lock go (klTzSrvRespDeliver). */
static void SetResponseService(RcvCall* c) {
    klSrvResp* r = c->foreign;
    if (r == NULL) klTzSrvFromHandle(c->hResp); /* the lookup's trace lines; the record is held */
    KLTR_TEXT("Setting Response Sender ReplyTo Info");
    if (ReplyToMissing(c->md.ReplyToQ)) {
        KLTR_TEXT("No ReplyTo info in received msg");
        klErrSet(c->status, KL_ERR_NO_REPLY_TO_INFO, 0);
    }
    if (r != NULL) {
        r->deliver = 1;
        r->contextHObj = c->srv->hObj;
        memcpy(r->replyToQ, c->md.ReplyToQ, sizeof r->replyToQ);
        memcpy(r->replyToQMgr, c->md.ReplyToQMgr, sizeof r->replyToQMgr);
        return;
    }
    c->resp->contextHObj = c->srv->hObj;
    TakeReplyTo(c->hResp, c->resp, c->md.ReplyToQ, c->md.ReplyToQMgr, c->hPol, c->status);
}

void klTzSrvRespDeliver(klSrvResp* r, KLERRCODE* status) {
    if (!r->deliver) return;
    KL_ASSERT_SESSION(r->session, "klTzSrvRespDeliver");
    klTzService* resp = (klTzService*)klObjHold(&klSrvKind, r->h);
    if (resp == NULL || resp->hSes != r->session) {
        KLTR_TEXT("Response service 0x%X is gone", (unsigned)r->h);
    } else {
        resp->contextHObj = r->contextHObj;
        /* closed under its own session's default policy: the call's is another session's */
        TakeReplyTo(r->h, resp, r->replyToQ, r->replyToQMgr, 0, status);
    }
    if (resp != NULL) klObjRelease(&klSrvKind, r->h);
}

/* A message backed out too often is handed to the poison-message handling. Only a
   message the get took off the queue is checked: a length query or a message too long for
   the caller's area is still on the queue, and a copy of it would duplicate it. */
static void CheckBackout(RcvCall* c) {
    if (c->mode == KLSRV_RCV_BROWSE && c->brw != KLBRW_RECEIVE_CURRENT) return;
    if (c->lengthQuery || c->reason == HVRC_TRUNCATED_MSG_FAILED) return;
    KLTR_TEXT("Checking Backout Count");
    if (c->md.BackoutCount <= c->srv->backoutThreshold) return;
    KLERRCODE priv;
    int id = KLMSG_INT_IN_GROUP, inGroup = 3;
    if (!klTzMsgGetIntProps(c->hRcv, 1, &id, &inGroup, &priv)) {
        KLTR_TEXT("Get message group status failed");
        Probe(c, 6, priv.code, "Get message group status failed");
        inGroup = 3;
    }
    if (inGroup != 0 && inGroup != 7) {
        KLTR_TEXT("Detected Poison Message in Group");
        klErrSet(c->status, KL_ERR_GRP_BACKOUT_LIM_ERR, 0);
        return;
    }
    int32_t length = Held(c);
    if (!PoisonMsgHandler(c->hSrv, c->srv, c->hPol, c->hConn, c->md, c->buffer, &length, &priv)) {
        KLTR_TEXT("PoisonMsgHandler failed");
        Probe(c, 7, priv.code, "Poison Message Handler failed");
    } else {
        Keep(c, &priv, 0);
    }
}

static void Deliver(RcvCall* c) {
    KLERRCODE priv;
    if (c->pDataLen != NULL) *c->pDataLen = c->dataLen;
    if (c->brw & KLBRW_UNLOCK) return;
    int32_t propLen = c->bufMode == BUF_MESSAGE ? Held(c) : 0;
    if (!RetrMsgPropFromHVMD(c->md, c->mde, propLen, c->hRcv, c->simulated, &priv)) {
        KLTR_TEXT("Error setting retrieved msg properties: %d", priv.code);
        Probe(c, 3, priv.code, "Error setting retrieved msg properties");
    }
    if (c->hResp != 0) SetResponseService(c);
    CheckBackout(c);
    if (c->bufMode == BUF_MESSAGE)
        klTzMsgUpdated(c->hRcv, 0, NULL, &priv);
    else
        klTzMsgUpdated(c->hRcv, Held(c), c->buffer, &priv);
    if (priv.code == KL_ERR_CODEPAGE_NOT_SUPPORTED) {
        /* a header whose texts are in a code page without a converter is left in the data,
           as a malformed one is; the receive message's last error says why */
        KLTR_TEXT("Header in a code page that cannot be converted: not decoded");
    } else if (!klErrOk(&priv)) {
        KLTR_TEXT("klTzMsgUpdated failed");
        Probe(c, 8, priv.code, "klTzMsgUpdated failed");
    }
}

/* A queue the engine opened is closed again unless the policy leaves it open. */
static void ImplicitClose(RcvCall* c) {
    KLERRCODE priv;
    if (!c->opened || c->leaveOpen != 0) return;
    if (!klTzSrvClose(c->hSrv, c->hPol, &priv)) {
        KLTR_TEXT("Cannot close Service");
        Probe(c, 9, priv.code, "Cannot close Service");
    } else {
        Keep(c, &priv, 1);
    }
}

/* ---- the engine and its entries ----------------------------------------------------------- */

static void StartCall(RcvCall* c) {
    static const HVMD mdDefault = HVMD_DEFAULT;
    static const HVMDE mdeDefault = HVMDE_DEFAULT;
    static const HVGMO gmoDefault = HVGMO_DEFAULT;
    c->md = mdDefault;
    c->mde = mdeDefault;
    c->gmo = gmoDefault;
    klErrReset(c->status, KL_COMP_SERVICE);
}

/* The receive on a service that passed the handle check. */
static void Run(RcvCall* c) {
    int r = RCV_GO;
    if (c->srv->hSes == 0 || c->srv->hSes == -1) {
        klErrSet(c->status, KL_ERR_SESSION_HANDLE_ERR, 0);
        r = RCV_STOP;
    }
    if (r == RCV_GO) r = Prepare(c);
    /* the get writes into the message's buffer after handlers have run */
    klTzMessage* held = r == RCV_GO ? klTzMsgHold(c->hRcv) : NULL;
    klTzMsgPinBuffer(held); /* a handler may write to the message while the get uses it */
    if (r == RCV_GO) r = CheckBeforeGet(c);
    if (r == RCV_GO) r = PrepareGet(c);
    if (r == RCV_GO) r = GetLoop(c);
    if (r == RCV_GO && c->skipped) r = Skipped(c);
    if (r == RCV_GO) r = Outcome(c);
    if (r == RCV_GO) {
        if (c->simulated && !(c->brw & KLBRW_UNLOCK)) TakeExtension(c);
        Deliver(c);
        c->delivered = 1;
        /* a lock hides the message from the receiver's other handles (klsgpbrw.c) */
        if (c->mode == KLSRV_RCV_BROWSE && (c->brw & (KLBRW_LOCK | KLBRW_UNLOCK)))
            c->srv->browseLocked = (c->brw & KLBRW_LOCK) != 0;
        ImplicitClose(c);
    }
    ReleaseTemp(c);
    klSrvTakeDone(c->srv); /* its group, if it is in one, is counted now */
    klDXRFreeContext(&c->sgCtx);
    klTzMsgUnpinBuffer(held);
    klTzMsgRelease(held);
    if (c->resp != NULL) klObjRelease(&klSrvKind, c->hResp);
}

/* The engine with the caller's check before the get (none when NULL). */
static int ReceiveChecked(KLHSRV hSrv, int mode, KLHPOL hPol, int browseOptions, KLHMSG hSelMsg,
                          int buffLen, int* pDataLen, void* data, KLHMSG hRcvMsg, KLHSRV hRespSrv,
                          klSrvGetCheck check, int checkTaken, void* checkArg, int* delivered,
                          KLERRCODE* status) {
    KLTR_ENTRY("Receive");
    RcvCall c = {.hSrv = hSrv,
                 .mode = mode,
                 .hPol = hPol,
                 .brw = browseOptions,
                 .hSel = hSelMsg,
                 .buffLen = buffLen,
                 .pDataLen = pDataLen,
                 .data = data,
                 .hRcv = hRcvMsg,
                 .hResp = hRespSrv,
                 .status = status,
                 .check = check,
                 .checkArg = checkArg,
                 .checkTaken = checkTaken};
    StartCall(&c);
    c.srv = (klTzService*)klObjHold(&klSrvKind, hSrv);
    if (c.srv != NULL) KL_ASSERT_SESSION(c.srv->hSes, "Receive");
    if (c.srv == NULL) {
        KLTR_TEXT("Invalid handle  0x%X (%p) or version. ", (unsigned)hSrv, (void*)NULL);
        klErrSet(status, KL_ERR_SERVICE_HANDLE_ERR, 0);
    } else {
        Run(&c);
        if (delivered != NULL) *delivered = c.delivered;
        klErrFold(&c.srv->lastError, status);
        klObjRelease(&klSrvKind, hSrv);
    }
    KLTR_EXIT("Receive", status->code);
    return klErrOk(status);
}

int Receive(KLHSRV hSrv, int mode, KLHPOL hPol, int browseOptions, KLHMSG hSelMsg, int buffLen,
            int* pDataLen, void* data, KLHMSG hRcvMsg, KLHSRV hRespSrv, KLERRCODE* status) {
    return ReceiveChecked(hSrv, mode, hPol, browseOptions, hSelMsg, buffLen, pDataLen, data,
                          hRcvMsg, hRespSrv, NULL, 0, NULL, NULL, status);
}

int klTzSrvReceive(KLHSRV hSrv, KLHPOL hPol, KLHMSG hSelMsg, int buffLen, int* pDataLen, void* data,
                   KLHMSG hRcvMsg, KLHSRV hRespSrv, KLERRCODE* status) {
    KLTR_ENTRY("klTzSrvReceive");
    Receive(hSrv, KLSRV_RCV_RECEIVE, hPol, 0, hSelMsg, buffLen, pDataLen, data, hRcvMsg, hRespSrv,
            status);
    KLTR_EXIT("klTzSrvReceive", status->code);
    return klErrOk(status);
}

int klTzSrvBrowse(KLHSRV hSrv, KLHPOL hPol, int browseOptions, KLHMSG hSelMsg, int buffLen,
                  int* pDataLen, void* data, KLHMSG hRcvMsg, KLHSRV hRespSrv, KLERRCODE* status) {
    KLTR_ENTRY("klTzSrvBrowse");
    Receive(hSrv, KLSRV_RCV_BROWSE, hPol, browseOptions, hSelMsg, buffLen, pDataLen, data, hRcvMsg,
            hRespSrv, status);
    KLTR_EXIT("klTzSrvBrowse", status->code);
    return klErrOk(status);
}

int klTzSrvReceiveFile(KLHSRV hSrv, KLHPOL hPol, KLHMSG hSelMsg, KLHMSG hRcvMsg, int reserved,
                       KLERRCODE* status) {
    (void)reserved;
    return klTzSrvReceiveFileChecked(hSrv, hPol, hSelMsg, hRcvMsg, NULL, 0, NULL, NULL, status);
}

int klTzSrvReceiveFileChecked(KLHSRV hSrv, KLHPOL hPol, KLHMSG hSelMsg, KLHMSG hRcvMsg,
                              klSrvGetCheck check, int checkTaken, void* checkArg, int* delivered,
                              KLERRCODE* status) {
    KLTR_ENTRY("klTzSrvReceiveFile");
    ReceiveChecked(hSrv, KLSRV_RCV_FILE, hPol, 0, hSelMsg, 0, NULL, NULL, hRcvMsg, 0, check,
                   checkTaken, checkArg, delivered, status);
    KLTR_EXIT("klTzSrvReceiveFile", status->code);
    return klErrOk(status);
}
