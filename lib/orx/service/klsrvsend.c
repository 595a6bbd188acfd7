/* The send engine: every message the library puts for an application (sends, requests,
   replies, publications, subscriber registrations, file chunks) goes through sendCmd. */
#include <string.h>

#include "klsescb.h"
#include "klsgp.h"
#include "klsrv.h"

enum { HDR_NONE = 0, HDR_RFH = 1, HDR_RFH2 = 2 };

enum {
    POL_IMPL_OPEN,
    POL_LEAVE_OPEN,
    POL_RETRY_COUNT,
    POL_RETRY_INTERVAL,
    POL_SUPPRESS_REG,
    POL_COUNT
};

typedef struct {
    KLERRCODE* status;
    KLHSRV hSrv;
    klTzService* srv; /* held for the whole send */
    klTzMessage* msg; /* the message, held from the synonyms on; NULL when invalid */
    int pinned;       /* the bytes assembled in its buffer pinned (klTzMsgPinBytes) */
    int command;
    KLHPOL hPol; /* resolved */
    KLHSRV hResp;
    KLHMSG hReq, hMsg;
    int dataLen;
    void* data;
    int saved;      /* the message's elements were saved */
    int savedCount; /* how many there were */
    int pol[POL_COUNT];
    int msgDataLen;
    int dftCcsid;
    int openedHere;
    int rcvOpenedHere; /* a subscriber's receiver, opened with it */
    HVMD md;
    HVMDE mde;
    HVPMO pmo;
    int elements; /* the message's elements, broker sources included */
    int hdrKind;
    void* callerHdr;
    int32_t callerHdrLen;
    void* putData;
    int32_t putLen;
    void* area;      /* the extension and the caller's data, for a message left untouched */
    klIpContext ctx; /* "SNS     " */
    HCONN hconn;
    int32_t cc, rc;
    /* a simulated group's message under syncpoint: the connection's unit of work, which the
       put joins; where the group stood before the message was numbered, and the descriptor's
       priority before the numbering */
    klConUnit* unit;
    int joins;
    klSrvGroupMark base;
    int numbered; /* a simulated group's message was numbered from base */
    int32_t priority;
} Send;

/* Takes an inner call's code into the engine's block; returns the call's result. */
static int Inner(Send* s, int ok, const KLERRCODE* priv) {
    if (priv->code != KL_ERR_OK) klErrSet(s->status, priv->code, priv->secondary);
    return ok;
}

static void Report(Send* s, int probe, const char* comment) {
    KLTR_TEXT("%s", comment);
    xhv_xcsPRBX("sendCmd", probe, s->status->code, 0, comment, "", "");
}

static int Remap(Send* s, int handle, int* out) {
    KLERRCODE priv;
    *out = klTzSesRemapHandle(s->srv->hSes, handle, &priv);
    return Inner(s, klErrOk(&priv), &priv);
}

/* The service's session, and the handle synonyms resolved through it. */
static int Synonyms(Send* s, KLHPOL hPol) {
    if (s->srv->hSes == 0 || s->srv->hSes == -1) {
        KLTR_TEXT("Session handle is NULL");
        klErrSet(s->status, KL_ERR_SESSION_HANDLE_NULL, 0);
        return 0;
    }
    s->hPol = hPol == 0 ? KLH_DEFAULT_POLICY : hPol;
    if (s->hMsg == 0) s->hMsg = KLH_DEFAULT_SEND_MESSAGE;
    if ((s->hPol == KLH_DEFAULT_POLICY || s->hPol == KLH_SYNCPOINT_POLICY) &&
        !Remap(s, s->hPol, &s->hPol))
        return 0;
    if ((s->hMsg == KLH_DEFAULT_SEND_MESSAGE || s->hMsg == KLH_DEFAULT_RECEIVE_MESSAGE) &&
        !Remap(s, s->hMsg, &s->hMsg))
        return 0;
    if ((s->hResp == KLH_DEFAULT_SENDER || s->hResp == KLH_DEFAULT_RESPONSE_SENDER ||
         s->hResp == KLH_DEFAULT_RECEIVER) &&
        !Remap(s, s->hResp, &s->hResp))
        return 0;
    if ((s->hReq == KLH_DEFAULT_SEND_MESSAGE || s->hReq == KLH_DEFAULT_RECEIVE_MESSAGE) &&
        !Remap(s, s->hReq, &s->hReq))
        return 0;
    /* the put reads the message's buffer after handlers have run */
    s->msg = klTzMsgHold(s->hMsg);
    return 1;
}

/* The message's elements saved, the policy and the message read, the request and response
   handles and the data checked. */
static int Arguments(Send* s) {
    KLERRCODE priv;
    int polIds[POL_COUNT] = {KLPOL_INT_SND_IMPL_OPEN, KLPOL_INT_SND_LEAVE_OPEN,
                             KLPOL_INT_RETRY_COUNT, KLPOL_INT_RETRY_INTERVAL,
                             KLPOL_INT_SUPPRESS_REG};
    int lenId[1] = {KLMSG_INT_MSG_DATA_LEN}, dummy[1];
    if (!klSrvOwnMessage(s->srv->hSes, s->hMsg, s->status) ||
        (s->hReq != 0 && !klSrvOwnMessage(s->srv->hSes, s->hReq, s->status)))
        return 0;
    if (!Inner(s, klTzMsgGetElementCount(s->hMsg, &s->savedCount, &priv), &priv) ||
        !Inner(s, klTzMsgSaveElements(s->hMsg, &priv), &priv))
        return 0;
    s->saved = 1;
    if (!Inner(s, klTzPolGetIntProps(s->hPol, POL_COUNT, polIds, s->pol, &priv), &priv) ||
        !Inner(s, klTzMsgGetIntProps(s->hMsg, 1, lenId, &s->msgDataLen, &priv), &priv) ||
        (s->hReq != 0 && !Inner(s, klTzMsgGetIntProps(s->hReq, 0, dummy, dummy, &priv), &priv)))
        return 0;
    if (s->hResp != 0 && !klSrvRespCheck(s->hResp, s->srv->hSes, &priv)) {
        klErrSet(s->status,
                 priv.code == KL_ERR_SERVICE_HANDLE_ERR ? KL_ERR_RESP_RCVR_HANDLE_ERR : priv.code,
                 priv.secondary);
        return 0;
    }
    int32_t code = s->dataLen < 0                        ? KL_ERR_INV_SND_DATA_LEN
                   : s->dataLen > 0 && s->data == NULL   ? KL_ERR_INV_SND_DATA_PTR
                   : s->dataLen > 0 && s->msgDataLen > 0 ? KL_ERR_DATA_SOURCE_NOT_UNIQUE
                                                         : KL_ERR_OK;
    klErrSet(s->status, code, 0);
    return code == KL_ERR_OK;
}

/* The handlers of the send point; 0 when they failed or suppressed the send. */
static int SendPoint(Send* s, KLHPOL hPolIn) {
    klIpSendContext* c = &s->ctx.send;
    memcpy(c->strucId, "SNS     ", 8);
    c->version = 1;
    c->hSrv = s->hSrv;
    c->hPol = hPolIn;
    c->hRespSrv = s->hResp;
    c->hReqMsg = s->hReq;
    c->dataLen = s->dataLen;
    c->pData = s->data;
    c->hMsg = s->hMsg;
    int suppress = 0;
    if (!klPolRunPoint(s->hPol, KLIP_SENDER_SEND, s->srv->custParms.length, s->srv->custParms.value,
                       KLIP_SENDER_SEND, &s->ctx, NULL, &suppress,
                       "klTzPolRunHandlers() in Sender Send Failed", s->status))
        return 0;
    if (suppress == 1) KLTR_TEXT("Suppressing KLIP_SENDER_SEND function ");
    return suppress != 1;
}

/* The session must be open, a request needs a service of known kind, and a closed queue is
   opened when the policy says. */
static int ImplicitOpen(Send* s) {
    klTzService* srv = s->srv;
    int ids[2] = {KLSES_INT_OPEN, KLSES_INT_DFT_CCSID}, v[2] = {0, 0};
    KLERRCODE priv;
    if (!Inner(s, klTzSesGetIntProps(srv->hSes, 0, 2, ids, v, &priv), &priv)) return 0;
    s->dftCcsid = v[1];
    int32_t code = !v[0]                                                 ? KL_ERR_SESSION_NOT_OPEN
                   : s->hReq != 0 && srv->defnType == KLSRV_DEFN_UNKNOWN ? KL_ERR_SENDER_USAGE_ERR
                                                                         : KL_ERR_OK;
    klErrSet(s->status, code, 0);
    if (code != KL_ERR_OK || srv->hObj != -1) return code == KL_ERR_OK;
    if (s->pol[POL_IMPL_OPEN] != 1) {
        klErrSet(s->status,
                 srv->type == KLSRV_TYPE_PUBLISHER    ? KL_ERR_PUBLISHER_NOT_OPEN
                 : srv->type == KLSRV_TYPE_SUBSCRIBER ? KL_ERR_SUBSCRIBER_NOT_OPEN
                                                      : KL_ERR_SENDER_NOT_OPEN,
                 0);
        return 0;
    }
    if (!Inner(s, klTzSrvOpen(s->hSrv, s->hPol, &priv), &priv)) return 0;
    s->openedHere = 1;
    /* A subscription names its receiver's queue (a dynamic one is made by the open): the
       receiver is opened with the subscriber, unless a receive opened it already. A
       deregistration only names the queue, which may be gone since. */
    int id = KLSRV_INT_HVHOBJ, hObj = -1;
    if (srv->type != KLSRV_TYPE_SUBSCRIBER || s->command != KLSRV_CMD_SUBSCRIBE ||
        (klTzSrvGetIntProps(srv->hSubRcv, 1, &id, &hObj, &priv) && hObj != -1))
        return 1;
    if (!Inner(s, klTzSrvOpen(srv->hSubRcv, s->hPol, &priv), &priv)) {
        klTzSrvClose(s->hSrv, s->hPol, &priv);
        return 0;
    }
    s->rcvOpenedHere = 1;
    return 1;
}

/* A response service of unknown kind is opened once to learn it; only a dynamic queue stays
   open. Another session's service was prepared so by the frame, under that session's lock;
   one the frame did not prepare is not this call's to open. */
static int ResponseQueue(Send* s) {
    if (s->hResp == 0) return 1;
    klSrvResp* r = klSrvRespOf(s->hResp);
    if (r != NULL) return Inner(s, klErrOk(&r->prep), &r->prep);
    /* held: a handler of this call may delete it */
    klTzService* resp = (klTzService*)klObjHold(&klSrvKind, s->hResp);
    if (resp == NULL) return 1;
    int ok = resp->hSes == s->srv->hSes;
    if (!ok) {
        KLTR_TEXT("Response service 0x%X is another session's", (unsigned)s->hResp);
        klErrSet(s->status, KL_ERR_RESP_RCVR_HANDLE_ERR, 0);
    } else {
        ok = klSrvLearnKind(s->hResp, resp, s->hPol, s->status);
    }
    klObjRelease(&klSrvKind, s->hResp);
    return ok;
}

/* Before a simulated group's message is numbered: the end of a unit of work that the service
   has not applied yet is applied, and where the group stands is kept for the put. */
static void GroupBase(Send* s) {
    klTzService* srv = s->srv;
    s->unit = klTzConUnit(srv->hCon);
    klSrvGroupMarkTake(srv, s->unit, &s->base);
    s->priority = s->md.Priority;
}

/* Put options, descriptor, publish/subscribe command elements and the simulated-group
   extension. */
static int Records(Send* s) {
    static const HVMD mdInit = HVMD_DEFAULT;
    static const HVMDE mdeInit = HVMDE_DEFAULT;
    static const HVPMO pmoInit = HVPMO_DEFAULT;
    klTzService* srv = s->srv;
    KLERRCODE priv;
    s->md = mdInit, s->mde = mdeInit, s->pmo = pmoInit;
    if (!Inner(s, buildHVPMO(s->hSrv, srv, 0, s->command, s->hPol, &s->pmo, &priv), &priv) ||
        !Inner(s,
               buildHVMDSend(s->hSrv, srv, 0, s->command, s->hPol, s->hMsg, s->hReq, s->hResp,
                             &s->pmo, &s->md, &priv),
               &priv))
        return 0;
    int ok = 1;
    if (s->command == KLSRV_CMD_PUBLISH) {
        if ((srv->sndType == KLSRV_SND_HVRFH || srv->sndType == KLSRV_SND_INTEGRATOR_V1) &&
            s->pol[POL_SUPPRESS_REG] == 0 && s->hResp == 0) {
            KLTR_TEXT("No response service is specified on reg to publisher");
            klErrSet(s->status, KL_ERR_NO_RESP_HANDLE, 0);
            return 0;
        }
        ok = Inner(s, addPublish(srv, s->hPol, s->hMsg, &s->md, &priv), &priv);
    } else if (s->command == KLSRV_CMD_SUBSCRIBE) {
        ok = Inner(s, addSubscribe(srv, s->hPol, s->hMsg, &s->md, &priv), &priv);
    } else if (s->command == KLSRV_CMD_UNSUBSCRIBE) {
        ok = Inner(s, addUnsubscribe(srv, s->hPol, s->hMsg, &s->md, &priv), &priv);
    }
    if (ok && srv->simGrp == 1) {
        GroupBase(s);
        s->numbered = 1;
        ok = Inner(
            s, buildHVMDE(s->hSrv, srv, 0, s->command, s->hMsg, &s->mde, &s->md, &s->pmo, &priv),
            &priv);
        s->callerHdr = &s->mde;
        s->callerHdrLen = HVMDE_LENGTH_2;
        s->joins = ok && s->unit != NULL && (s->pmo.Options & HVPMO_SYNCPOINT) &&
                   (s->mde.MsgFlags & HVMF_MSG_IN_GROUP);
    }
    return ok;
}

/* One broker element from a source value: counted when the source is set, added when the
   message has none of that name yet; 0 when an element call failed. */
static int Broker(Send* s, const char* name, const char* value, int len) {
    if (len <= 0 || value[0] == ' ') return 1;
    s->elements++;
    KLERRCODE priv;
    int count = 0;
    if (!Inner(s,
               klTzMsgGetNamedElementCount(s->hMsg, -1, name, KLELEM_KIND_LITERAL, &count, &priv),
               &priv))
        return 0;
    return count > 0 ||
           Inner(s,
                 klTzMsgAddElement(s->hMsg, -1, name, KLELEM_KIND_LITERAL, len, value,
                                   KLELEM_KIND_LITERAL, 0, NULL, KLELEM_KIND_LITERAL, &priv),
                 &priv);
}

static int BrokerElements(Send* s) {
    klTzService* srv = s->srv;
    if (srv->sndType == KLSRV_SND_INTEGRATOR_V1) {
        char group[514];
        int len = 0;
        KLERRCODE priv;
        if (!Inner(s,
                   klTzPolGetStringProp(s->hPol, KLPOL_STR_APPL_GROUP, sizeof group, &len, group,
                                        &priv),
                   &priv))
            return 0;
        return Broker(s, "OPT_APP_GRP", group, len) &&
               Broker(s, "OPT_MSG_TYPE", srv->dftFormat.value, srv->dftFormat.length);
    }
    return Broker(s, "mcd.Msd", srv->mcdDomain.value, srv->mcdDomain.length) &&
           Broker(s, "mcd.Set", srv->mcdSet.value, srv->mcdSet.length) &&
           Broker(s, "mcd.Type", srv->mcdType.value, srv->mcdType.length) &&
           Broker(s, "mcd.Fmt", srv->mcdFormat.value, srv->mcdFormat.length);
}

/* The header kind from the command, the send type and the elements. */
static int HeaderKind(Send* s) {
    KLERRCODE priv;
    if (!Inner(s, klTzMsgGetElementCount(s->hMsg, &s->elements, &priv), &priv)) return 0;
    int snd = s->srv->sndType;
    if (s->command <= KLSRV_CMD_UNSUBSCRIBE &&
        (snd == KLSRV_SND_INTEGRATOR_V1 || snd == KLSRV_SND_INTEGRATOR_V2)) {
        if (!BrokerElements(s)) return 0;
        s->hdrKind = snd == KLSRV_SND_INTEGRATOR_V1 ? HDR_RFH
                     : s->elements > 0              ? HDR_RFH2
                                                    : HDR_NONE;
    } else if (s->command == KLSRV_CMD_LOGICAL_FILE || s->command == KLSRV_CMD_PHYSICAL_FILE) {
        int logical = s->command == KLSRV_CMD_LOGICAL_FILE;
        if (logical == (s->elements > 0)) {
            klErrSet(s->status, KL_ERR_UNEXPECTED_ERR, 0);
            Report(s, 0,
                   logical ? "Logical file message has elements"
                           : "Physical file message has no elements");
            return 0;
        }
        s->hdrKind = logical ? HDR_NONE : HDR_RFH;
    } else if (s->command != KLSRV_CMD_SEND || s->elements > 0) {
        s->hdrKind = snd == KLSRV_SND_HVRFH2 ? HDR_RFH2 : HDR_RFH;
    }
    return 1;
}

/* The message assembled when it must be, and the descriptor's header fields.
   Caller data without elements or extension is put from the caller's buffer. */
static int Assemble(Send* s) {
    s->putData = s->data;
    s->putLen = s->dataLen;
    if (s->callerHdr != NULL && s->data != NULL && s->elements == 0 && s->hdrKind == HDR_NONE) {
        /* the simulated-group extension in front of the caller's data, which a message could
           carry (as when it is assembled in the message) */
        if (s->dataLen > KLMSG_MAX_LEN) {
            KLTR_TEXT("Data length %d longer than a message carries", s->dataLen);
            klErrSet(s->status, KL_ERR_DATA_LEN_ERR, 0);
            return 0;
        }
        s->area = klDXRSendArea(s->callerHdr, s->callerHdrLen, s->data, s->dataLen);
        if (s->area == NULL) {
            klErrSet(s->status, KL_ERR_INSUFFICIENT_MEMORY, 0);
            return 0;
        }
        s->putData = s->area;
        s->putLen = s->callerHdrLen + s->dataLen;
    } else if (s->data == NULL || s->elements > 0 || s->callerHdr != NULL) {
        KLERRCODE priv;
        int lenId[1] = {KLMSG_INT_MSG_LEN};
        if (!klTzMsgGetBuffAddress(s->hMsg, s->hdrKind, s->dataLen, s->data, s->callerHdrLen,
                                   s->callerHdr, &s->putData, &priv)) {
            KLTR_TEXT("Get Message Buffer error");
            return Inner(s, 0, &priv);
        }
        /* a handler may write to the message, or reset it, while the put reads these bytes */
        klTzMsgPinBytes(s->msg);
        s->pinned = 1;
        if (!Inner(s, klTzMsgGetIntProps(s->hMsg, 1, lenId, &s->putLen, &priv), &priv)) return 0;
    }
    const char* format = s->hdrKind == HDR_RFH ? HVFMT_RF_HEADER : HVFMT_RF_HEADER_2;
    if (s->callerHdr != NULL) {
        memcpy(s->md.Format, HVFMT_MD_EXTENSION, HV_FORMAT_LENGTH);
        s->md.CodedCharSetId = s->dftCcsid;
        s->md.Encoding = HVENC_NATIVE;
        if (s->hdrKind != HDR_NONE) {
            HVMDE* copy = (HVMDE*)s->putData;
            memcpy(copy->Format, format, HV_FORMAT_LENGTH);
            copy->CodedCharSetId = s->dftCcsid;
        }
    } else if (s->hdrKind != HDR_NONE) {
        memcpy(s->md.Format, format, HV_FORMAT_LENGTH);
        s->md.CodedCharSetId = s->dftCcsid;
        s->md.Encoding = HVENC_NATIVE;
    }
    return 1;
}

/* A back-out put the group back after the message was numbered (a handler before the put
   backed out, or another session sharing the unit did): the message is numbered again from
   where the group stands, in the descriptor and in the extension in front of its data. */
static int Renumber(Send* s) {
    klTzService* srv = s->srv;
    KLERRCODE priv;
    char mgr[KL_SLOT_MAX + 2];
    KLTR_TEXT("Group put back since the message was numbered: numbered again");
    memcpy(mgr, srv->mgrName.value, sizeof mgr);
    s->md.Priority = s->priority;
    if (!Inner(s, klDXRPrepGroupMsg(&srv->simGrpContext, mgr, &s->md, &s->mde, &s->pmo, &priv),
               &priv))
        return 0;
    klDXRStampExtension(s->putData, s->putLen, &s->mde);
    return 1;
}

/* A simulated group's message under syncpoint joins the connection's unit of work, under its
   lock, which the put holds on to: a commit or back-out through any session that shares the
   unit comes wholly before the message or wholly after it. 0 when the put is not made. */
static int Join(Send* s) {
    int stale;
    if (!klSrvGroupJoin(s->srv, s->unit, &s->base, &stale)) {
        klErrSet(s->status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    return !stale || Renumber(s);
}

static int PutJoined(Send* s) {
    int ok = 1;
    /* a handler that closed the session gave its unit back: the put joins none */
    if (s->joins && klTzConUnit(s->srv->hCon) != s->unit) s->joins = 0;
    if (s->joins) klConUnitLock(s->unit);
    if (!s->joins || (ok = Join(s)))
        klDynHVPUT(s->hconn, s->srv->hObj, &s->md, &s->pmo, s->putLen, s->putData, &s->cc, &s->rc);
    if (s->joins) klConUnitUnlock(s->unit);
    return ok;
}

/* One put with the handler points before and after it; 0 when a handler failed or the put
   could not join the unit of work. */
static int PutOnce(Send* s, klIpParms* p) {
    int suppress = 0;
    klTzService* srv = s->srv;
    if (!klPolRunPoint(s->hPol, KLIP_PRE_HVPUT, srv->custParms.length, srv->custParms.value,
                       KLIP_SENDER_SEND, &s->ctx, p, &suppress,
                       "klTzPolRunHandlers() in Pre HV PUT Failed", s->status))
        return 0;
    if (suppress == 1)
        KLTR_TEXT("Suppressing HVPUT function ");
    else if (!PutJoined(s))
        return 0;
    int placed = suppress != 1 && s->cc != HVCC_FAILED;
    if (placed) srv->putsMade++;
    suppress = 0;
    return klSrvAfterPut(s->hPol, srv->custParms.length, srv->custParms.value, KLIP_SENDER_SEND,
                         &s->ctx, p, &suppress, placed, s->status);
}

/* The put, retried on a full, busy or inhibited queue; the count is the
   total number of attempts. */
static int Put(Send* s) {
    KLERRCODE priv;
    s->hconn = klTzConGetHvhConn(s->srv->hCon, s->srv->hSes, &priv);
    if (s->hconn == -1 || s->hconn == 0) {
        KLTR_TEXT("HVHCONN is invalid");
        klErrSet(s->status, KL_ERR_HVHCONN_ERR, 0);
        return 0;
    }
    klIpParms p;
    klIpPutRecord(&p, &s->hconn, &s->srv->hObj, &s->md, &s->pmo, &s->putLen, &s->putData, &s->cc,
                  &s->rc);
    int limit = 0;
    for (int attempt = 0; attempt == 0 || attempt < limit; attempt++) {
        if (attempt > 0) {
            KLTR_TEXT("Sleeping for (%d) ms.", s->pol[POL_RETRY_INTERVAL]);
            klPcSleep(s->pol[POL_RETRY_INTERVAL]);
        }
        s->cc = s->rc = 0;
        if (!PutOnce(s, &p)) return 0;
        int retry = s->cc == HVCC_FAILED && (s->rc == HVRC_Q_FULL || s->rc == HVRC_OBJECT_IN_USE ||
                                             s->rc == HVRC_PUT_INHIBITED);
        if (retry && limit == 0)
            KLTR_TEXT("Starting retry (limit = %d) because Halvern reason = %d",
                      s->pol[POL_RETRY_COUNT], (int)s->rc);
        limit = retry ? s->pol[POL_RETRY_COUNT] : 0;
    }
    klSrvQmOutcome(KLQM_PUT, s->cc, s->rc, s->status);
    return 1;
}

/* A queue opened by this send is closed again unless the policy leaves it open. */
static void ImplicitClose(Send* s) {
    if (!s->openedHere || s->pol[POL_LEAVE_OPEN] != 0) return;
    KLERRCODE priv;
    if (!klTzSrvClose(s->hSrv, s->hPol, &priv)) {
        klErrSet(s->status, KL_ERR_UNEXPECTED_SEND_ERR, 0);
        Report(s, 4, "Cannot close Service");
    } else if (s->rcvOpenedHere && !klTzSrvClose(s->srv->hSubRcv, s->hPol, &priv)) {
        klErrSet(s->status, KL_ERR_UNEXPECTED_SEND_ERR, 0);
        Report(s, 5, "Cannot close sub receiver");
    }
}

static void SetId(Send* s, int id, const void* value, int probe, const char* comment) {
    KLERRCODE priv;
    if (!klTzMsgSetStringProp(s->hMsg, id, 24, (const char*)value, &priv)) {
        klErrSet(s->status, KL_ERR_UNEXPECTED_SEND_ERR, 0);
        Report(s, probe, comment);
    }
}

/* The ids as they were put go back into the message. */
static void CopyBack(Send* s) {
    if (s->hResp != 0 && !(s->md.Report & HVRO_PASS_CORREL_ID)) {
        KLTR_TEXT("Copying MsgId to CorrelId");
        memcpy(s->md.CorrelId, s->md.MsgId, HV_CORREL_ID_LENGTH);
    }
    SetId(s, KLMSG_STR_CORREL_ID, s->md.CorrelId, 6, "Cannot set Correl Id");
    SetId(s, KLMSG_STR_MSG_ID, s->md.MsgId, 6, "Cannot set Msg Id");
    if (s->md.Version > HVMD_VERSION_1)
        SetId(s, KLMSG_STR_GROUP_ID, s->md.GroupId, 7, "Cannot set Group Id");
}

/* The caller's element list back. The message keeps no copy of an empty list, so
   the elements added to a message that had none are deleted here. */
static int RestoreElements(Send* s) {
    KLERRCODE priv;
    if (s->savedCount > 0) return klTzMsgRestoreElements(s->hMsg, &priv);
    int count = 0;
    if (!klTzMsgGetElementCount(s->hMsg, &count, &priv)) return 0;
    while (count-- > 0)
        if (!klTzMsgDeleteElement(s->hMsg, count, &priv)) return 0;
    return 1;
}

/* A simulated group's message numbered but not put (the put failed, a handler skipped it, a
   step before it failed) leaves the group where it stood, as the queue manager's own groups
   stay where they were: sent again, the message takes the same number. A back-out since the
   numbering has put the group where it belongs already. */
static void Unnumber(Send* s, uint32_t putsBefore) {
    if (s->numbered && s->srv->putsMade == putsBefore) klSrvGroupUnnumber(s->srv, &s->base);
}

static void Run(Send* s, KLHPOL hPolIn) {
    uint32_t puts = s->srv->putsMade;
    if (!Synonyms(s, hPolIn) || !Arguments(s) || !SendPoint(s, hPolIn) || !ImplicitOpen(s) ||
        !ResponseQueue(s) || !Records(s) || !HeaderKind(s) || !Assemble(s) || !Put(s)) {
        Unnumber(s, puts);
        return;
    }
    Unnumber(s, puts);
    ImplicitClose(s);
    if (s->cc != HVCC_FAILED) CopyBack(s);
}

int sendCmd(KLHSRV hSrv, int command, KLHPOL hPol, KLHSRV hRespSrv, KLHMSG hReqMsg, int dataLen,
            void* data, KLHMSG hMsg, KLERRCODE* status) {
    KLTR_ENTRY("sendCmd");
    klErrReset(status, KL_COMP_SERVICE);
    Send s;
    memset(&s, 0, sizeof s);
    s.status = status, s.hSrv = hSrv, s.command = command, s.hResp = hRespSrv, s.hReq = hReqMsg;
    s.hMsg = hMsg, s.dataLen = dataLen, s.data = data;
    s.srv = (klTzService*)klObjHold(&klSrvKind, hSrv);
    if (s.srv != NULL) KL_ASSERT_SESSION(s.srv->hSes, "sendCmd");
    if (s.srv == NULL) {
        KLTR_TEXT("Invalid handle  0x%X (%p) or version. ", (unsigned)hSrv, (void*)NULL);
        klErrSet(status, KL_ERR_SERVICE_HANDLE_ERR, 0);
        KLTR_EXIT("sendCmd", status->code);
        return 0;
    }
    /* A broker command goes only to a broker's queue: a publication through a publisher; a
       subscriber command, which names the queue of the subscriber's receiver, through a
       service given one (klTzSrvSetSubReceiverHandle links any service). Any other is refused
       as every publisher or subscriber call given another service: nothing opened, nothing
       put. */
    int sub = command == KLSRV_CMD_SUBSCRIBE || command == KLSRV_CMD_UNSUBSCRIBE;
    if ((sub && s.srv->type != KLSRV_TYPE_SUBSCRIBER && s.srv->hSubRcv <= 0) ||
        (command == KLSRV_CMD_PUBLISH && s.srv->type != KLSRV_TYPE_PUBLISHER)) {
        KLTR_TEXT("Service 0x%X is not a %s", (unsigned)hSrv, sub ? "subscriber" : "publisher");
        klErrSet(status, KL_ERR_SERVICE_HANDLE_ERR, 0);
    } else {
        Run(&s, hPol);
    }
    if (s.saved && !RestoreElements(&s)) {
        klErrSet(status, KL_ERR_UNEXPECTED_SEND_ERR, 0);
        Report(&s, 8, "Failed to Restore Elements");
    }
    if (s.area != NULL) klFree(KLSGP_SEND_AREA_TAG, s.area);
    klErrFold(&s.srv->lastError, status);
    if (s.pinned) klTzMsgUnpinBytes(s.msg);
    klTzMsgRelease(s.msg);
    klObjRelease(&klSrvKind, hSrv);
    KLTR_EXIT("sendCmd", status->code);
    return klErrOk(status);
}

/* ---- entry points --------------------------------------------------------------------- */

int klTzSrvSend(KLHSRV hSrv, KLHPOL hPol, KLHSRV hRespSrv, KLHMSG hReqMsg, int dataLen, void* data,
                KLHMSG hMsg, KLERRCODE* status) {
    KLTR_ENTRY("klTzSrvSend");
    int ok = sendCmd(hSrv, KLSRV_CMD_SEND, hPol, hRespSrv, hReqMsg, dataLen, data, hMsg, status);
    KLTR_EXIT("klTzSrvSend", status->code);
    return ok;
}

int klTzSrvSendFile(KLHSRV hSrv, KLHPOL hPol, KLHMSG hMsg, int logical, KLERRCODE* status) {
    KLTR_ENTRY("klTzSrvSendFile");
    int command = logical ? KLSRV_CMD_LOGICAL_FILE : KLSRV_CMD_PHYSICAL_FILE;
    int ok = sendCmd(hSrv, command, hPol, 0, 0, 0, NULL, hMsg, status);
    KLTR_EXIT("klTzSrvSendFile", status->code);
    return ok;
}

int klTzSrvPublish(KLHSRV hSrv, KLHPOL hPol, KLHSRV hRespSrv, KLHMSG hMsg, KLERRCODE* status) {
    KLTR_ENTRY("klTzSrvPublish");
    int ok = sendCmd(hSrv, KLSRV_CMD_PUBLISH, hPol, hRespSrv, 0, 0, NULL, hMsg, status);
    KLTR_EXIT("klTzSrvPublish", status->code);
    return ok;
}

int klTzSrvSubscribe(KLHSRV hSrv, KLHPOL hPol, KLHSRV hRespSrv, KLHMSG hMsg, KLERRCODE* status) {
    KLTR_ENTRY("klTzSrvSubscribe");
    int ok = sendCmd(hSrv, KLSRV_CMD_SUBSCRIBE, hPol, hRespSrv, 0, 0, NULL, hMsg, status);
    KLTR_EXIT("klTzSrvSubscribe", status->code);
    return ok;
}

int klTzSrvUnsubscribe(KLHSRV hSrv, KLHPOL hPol, KLHSRV hRespSrv, KLHMSG hMsg, KLERRCODE* status) {
    KLTR_ENTRY("klTzSrvUnsubscribe");
    int ok = sendCmd(hSrv, KLSRV_CMD_UNSUBSCRIBE, hPol, hRespSrv, 0, 0, NULL, hMsg, status);
    KLTR_EXIT("klTzSrvUnsubscribe", status->code);
    return ok;
}
