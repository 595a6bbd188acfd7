/* Sending to a distribution list: one HVPUT to the queue-manager list with one put-message
   record per member, or each member's own send. */
#include <stddef.h>
#include <string.h>

#include "klbind.h"
#include "kldstint.h"
#include "klpol.h"
#include "klsescb.h"
#include "klsgp.h"
#include "klsrv.h"

enum { MODE_SEND = 0, MODE_LOGICAL = 1, MODE_PHYSICAL = 2 };
enum { HDR_NONE = 0, HDR_RFH = 1, HDR_RFH2 = 2 };

typedef struct DstSend {
    klObjFrame f;
    klTzDistList* dst;
    KLHDST hDst;
    int mode;
    KLHPOL hPolIn, hPol;
    KLHSRV hResp;
    KLHMSG hMsg;
    klTzMessage* msg; /* held from its synonym on: puts read its buffer after handlers */
    int pinned;       /* the bytes assembled in its buffer pinned (klTzMsgPinBytes) */
    int dataLen;
    void* data;
    int msgDataLen, elements, hdrKind, simGrp, suppress;
    int32_t hconn, cc, rc, putLen;
    void* putData;
    void* area; /* the extension and the caller's data, for a message left untouched */
    HVMDE* callerHdr;
    HVMD md;
    HVMDE mde;
    HVPMO pmo;
    HVPMR* records;
    HVRR* responses; /* the put's own: a handler of the send may close the list */
    int nRecords;
    klIpContext ctx;
    /* a simulated group's message under syncpoint: the list connection's unit of work, which
       the put joins with the first member's group; where that group stood before the message
       was numbered, and the descriptor's priority before the numbering */
    klTzService* first;
    klConUnit* unit;
    int joins;
    klSrvGroupMark base;
    int32_t priority;
    unsigned char* missed; /* per member, 1 when the send did not reach it */
    int missedCount;
    unsigned char* own; /* missed, when the caller gave none */
    KLERRCODE* before;  /* the members' last errors before the send opened the list, or NULL */
} DstSend;

/* Whether the send reached member i. */
static void Reached(DstSend* s, int i, int reached) {
    if (s->missed != NULL && i < s->missedCount) s->missed[i] = reached ? 0 : 1;
}

/* A private block's code into the caller's by the merging rule; 1 while it did not fail. */
static int Merge(DstSend* s, const KLERRCODE* priv) {
    klErrMerge(s->f.status, priv);
    return klErrOk(priv);
}

static int Failed(DstSend* s) { return !klErrOk(s->f.status); }

static int PolInt(DstSend* s, int id) {
    int v = 0;
    KLERRCODE priv;
    klTzPolGetIntProps(s->hPol, 1, &id, &v, &priv);
    Merge(s, &priv);
    return v;
}

static int MsgInt(DstSend* s, int id) {
    int v = 0;
    KLERRCODE priv;
    klTzMsgGetIntProps(s->hMsg, 1, &id, &v, &priv);
    Merge(s, &priv);
    return v;
}

/* A string property into a fixed field, zero-filled; too long fails the read. */
static void MsgStr(DstSend* s, int id, int width, void* field) {
    char buf[64];
    int len = 0;
    KLERRCODE priv;
    if (klTzMsgGetStringProp(s->hMsg, id, width, &len, buf, &priv) && len <= width) {
        memset(field, 0, (size_t)width);
        memcpy(field, buf, (size_t)len);
    }
    Merge(s, &priv);
}

/* ---- handles, arguments, send point, readiness ------------------------------------------ */

static int Remap(DstSend* s, int32_t* h, int32_t dflt, int32_t a, int32_t b, int32_t c) {
    if (*h == 0) *h = dflt;
    if (*h != a && *h != b && *h != c) return 1;
    KLERRCODE priv;
    *h = klTzSesRemapHandle(s->dst->hSes, *h, &priv);
    return Merge(s, &priv);
}

/* Simulated groups when any member uses them. */
static int SimulatedGroups(DstSend* s) {
    KLHSRV h = s->dst->hFirst;
    for (int i = 0; i < s->dst->count && h != 0; i++) {
        int id = KLSRV_INT_SIMGRP, v = 0;
        KLERRCODE priv;
        if (!klTzSrvGetIntProps(h, 1, &id, &v, &priv)) return Merge(s, &priv);
        if (v == 1) s->simGrp = 1;
        if (i + 1 < s->dst->count && (h = klDstNext(h, s->f.status)) == 0) return 0;
    }
    return 1;
}

static int Arguments(DstSend* s) {
    KLERRCODE priv;
    int id = 0, v = 0;
    if (!Remap(s, &s->hPol, KLH_DEFAULT_POLICY, KLH_DEFAULT_POLICY, KLH_SYNCPOINT_POLICY, 0) ||
        !Remap(s, &s->hMsg, KLH_DEFAULT_SEND_MESSAGE, KLH_DEFAULT_SEND_MESSAGE,
               KLH_DEFAULT_RECEIVE_MESSAGE, 0) ||
        !Remap(s, &s->hResp, s->hResp, KLH_DEFAULT_SENDER, KLH_DEFAULT_RESPONSE_SENDER,
               KLH_DEFAULT_RECEIVER))
        return 0;
    if (!klSrvOwnMessage(s->dst->hSes, s->hMsg, s->f.status)) return 0;
    s->msg = klTzMsgHold(s->hMsg);
    if (!klTzMsgSaveElements(s->hMsg, &priv) || !klTzPolGetIntProps(s->hPol, 0, &id, &v, &priv))
        return Merge(s, &priv);
    if (s->hResp != 0 && !klSrvRespCheck(s->hResp, s->dst->hSes, &priv)) {
        klErrRename(&priv, KL_ERR_SERVICE_HANDLE_ERR, KL_ERR_RESP_RCVR_HANDLE_ERR);
        return Merge(s, &priv);
    }
    s->msgDataLen = MsgInt(s, KLMSG_INT_MSG_DATA_LEN);
    int32_t code = s->dataLen < 0                        ? KL_ERR_INV_SND_DATA_LEN
                   : s->dataLen > 0 && !s->data          ? KL_ERR_INV_SND_DATA_PTR
                   : s->dataLen > 0 && s->msgDataLen > 0 ? KL_ERR_DATA_SOURCE_NOT_UNIQUE
                                                         : KL_ERR_OK;
    klErrSet(s->f.status, code, 0);
    return !Failed(s);
}

static int SendPoint(DstSend* s) {
    klIpDstSendContext* c = &s->ctx.dstSend;
    memcpy(c->strucId, "SND     ", 8);
    c->version = 1;
    c->hDst = s->hDst;
    c->hPol = s->hPolIn;
    c->hRespSrv = s->hResp;
    c->dataLen = s->dataLen;
    c->pData = s->data;
    c->hMsg = s->hMsg;
    if (!klPolRunPoint(s->hPol, KLIP_DIST_LIST_SEND, 0, NULL, KLIP_DIST_LIST_SEND, &s->ctx, NULL,
                       &s->suppress, "klTzPolRunHandlers() in DistList Send Failed", s->f.status))
        return 0;
    if (s->suppress == 1) {
        KLTR_TEXT("Suppressing KLIP_DIST_LIST_SEND function ");
        return 0;
    }
    return 1;
}

/* The members' last errors before the send opens the list; 0 without memory for them. */
static int Before(DstSend* s) {
    int n = s->dst->count;
    if (n == 0) return 1;
    if ((s->before = (KLERRCODE*)klMalloc("Members' errors", sizeof(KLERRCODE) * (size_t)n)) ==
        NULL) {
        klErrSet(s->f.status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    KLHSRV h = s->dst->hFirst;
    for (int i = 0; i < n; i++) {
        klErrReset(&s->before[i], KL_COMP_SERVICE);
        if (h != 0) klTzSrvGetLastError(h, &s->before[i]);
        if (h != 0 && i + 1 < n) h = klDstNext(h, s->f.status);
    }
    return !Failed(s);
}

/* The session open, the list open (implicitly when the policy allows). */
static int Ready(DstSend* s) {
    KLERRCODE priv;
    int id = KLSES_INT_OPEN, open = 0;
    if (!klTzSesGetIntProps(s->dst->hSes, 0, 1, &id, &open, &priv)) return Merge(s, &priv);
    if (!open) {
        klErrSet(s->f.status, KL_ERR_SESSION_NOT_OPEN, 0);
        return 0;
    }
    if (s->dst->open) return 1;
    if (PolInt(s, KLPOL_INT_SND_IMPL_OPEN) == 1) {
        if (!Before(s)) return 0;
        klTzDstOpen(s->hDst, s->hPol, &priv);
        /* members that failed to open: the send tells which it reached (Summary) */
        if (priv.code != KL_ERR_MULTIPLE_REASONS) klErrSet(s->f.status, priv.code, priv.secondary);
    } else {
        klErrSet(s->f.status, KL_ERR_SENDER_NOT_OPEN, 0);
    }
    return !Failed(s);
}

/* ---- one-list put: options, descriptor, extension, header ------------------------------- */

static void PutOptions(DstSend* s) {
    static const int32_t ctxBits[5] = {0, HVPMO_NO_CONTEXT, HVPMO_DEFAULT_CONTEXT,
                                       HVPMO_PASS_IDENTITY_CONTEXT, HVPMO_PASS_ALL_CONTEXT};
    int sync = PolInt(s, KLPOL_INT_SYNCPOINT);
    s->pmo.Options |= sync == 1 ? HVPMO_SYNCPOINT : sync == 0 ? HVPMO_NO_SYNCPOINT : 0;
    if (PolInt(s, KLPOL_INT_NEW_CORREL_ID) == 1) s->pmo.Options |= HVPMO_NEW_CORREL_ID;
    s->pmo.Options |= HVPMO_LOGICAL_ORDER | HVPMO_FAIL_IF_QUIESCING | HVPMO_NEW_MSG_ID;
    int c = PolInt(s, KLPOL_INT_CONTEXT);
    if (c >= 1 && c <= 4) s->pmo.Options |= ctxBits[c];
    klSrvResp* r = klSrvRespOf(s->hResp);
    if (r != NULL) {
        s->pmo.Context = r->hObj;
    } else if (s->hResp != 0) {
        KLERRCODE priv;
        s->pmo.Context = klTzSrvGetHvhObj(s->hResp, &priv);
        Merge(s, &priv);
    }
}

static int32_t ReportOptions(DstSend* s) {
    static const int ids[4] = {KLPOL_INT_RO_EXCEPTION, KLPOL_INT_RO_EXPIRY, KLPOL_INT_RO_COA,
                               KLPOL_INT_RO_COD};
    static const int32_t bits[4][3] = {
        {HVRO_EXCEPTION, HVRO_EXCEPTION_WITH_DATA, HVRO_EXCEPTION_WITH_FULL_DATA},
        {HVRO_EXPIRATION, HVRO_EXPIRATION_WITH_DATA, HVRO_EXPIRATION_WITH_FULL_DATA},
        {HVRO_COA, HVRO_COA_WITH_DATA, HVRO_COA_WITH_FULL_DATA},
        {HVRO_COD, HVRO_COD_WITH_DATA, HVRO_COD_WITH_FULL_DATA}};
    int data = PolInt(s, KLPOL_INT_REPORT_DATA);
    int32_t report = 0;
    for (int i = 0; i < 4; i++)
        if (PolInt(s, ids[i]) == 1 && data >= 1 && data <= 3) report |= bits[i][data - 1];
    if (report != 0 && PolInt(s, KLPOL_INT_RO_DISCARD) == 1) report |= HVRO_DISCARD_MSG;
    if (PolInt(s, KLPOL_INT_RO_COPY_MSG_ID) == 0) report |= HVRO_PASS_CORREL_ID;
    return report;
}

static void Descriptor(DstSend* s) {
    HVMD* md = &s->md;
    md->Report = ReportOptions(s);
    int per = PolInt(s, KLPOL_INT_PERSISTENCE);
    md->Persistence = per == 1 ? 1 : per == KLPOL_PERSISTENCE_AS_TRP ? 2 : 0;
    md->Priority = PolInt(s, KLPOL_INT_PRIORITY);
    md->Expiry = PolInt(s, KLPOL_INT_EXPIRY);
    md->MsgType = MsgInt(s, KLMSG_INT_MSG_TYPE);
    md->Feedback = MsgInt(s, KLMSG_INT_FB);
    int ie = MsgInt(s, KLMSG_INT_INT_ENCODING), de = MsgInt(s, KLMSG_INT_DEC_ENCODING);
    int fe = MsgInt(s, KLMSG_INT_FLOAT_ENCODING);
    md->Encoding = (ie == 0   ? 1
                    : ie == 1 ? 2
                              : 0) +
                   (de == 0   ? 0x10
                    : de == 1 ? 0x20
                              : 0) +
                   (fe >= 0 && fe <= 2 ? 0x100 * (fe + 1) : 0);
    md->CodedCharSetId = MsgInt(s, KLMSG_INT_CCSID);
    MsgStr(s, KLMSG_STR_FORMAT, 8, md->Format);
    MsgStr(s, KLMSG_STR_USER_ID, 12, md->UserIdentifier);
    MsgStr(s, KLMSG_STR_ACCT_TOKEN, 32, md->AccountingToken);
    MsgStr(s, KLMSG_STR_APPL_ID_DATA, 32, md->ApplIdentityData);
    md->PutApplType = MsgInt(s, KLMSG_INT_APPL_TYPE);
    MsgStr(s, KLMSG_STR_APPL_NAME, 28, md->PutApplName);
    MsgStr(s, KLMSG_STR_SEND_DATE, 8, md->PutDate);
    MsgStr(s, KLMSG_STR_SEND_TIME, 8, md->PutTime);
    MsgStr(s, KLMSG_STR_APPL_ORG_DATA, 4, md->ApplOriginData);
    MsgStr(s, KLMSG_STR_GROUP_ID, 24, md->GroupId);
    md->MsgSeqNumber = MsgInt(s, KLMSG_INT_SEQ_NO);
    /* The message's data offset is where its cursor stands, not a segment's place: a
       message is never put as a segment, so the offset stays 0. */
    md->Offset = 0;
    int g = MsgInt(s, KLMSG_INT_IN_GROUP);
    md->MsgFlags = (MsgInt(s, KLMSG_INT_SEGMENTS) == 1 ? HVMF_SEGMENTATION_ALLOWED : 0) |
                   (g == 1 || g == 3 ? HVMF_MSG_IN_GROUP : 0) |
                   (g == 5 || g == 7 ? HVMF_MSG_IN_GROUP | HVMF_LAST_MSG_IN_GROUP : 0);
    md->OriginalLength = MsgInt(s, KLMSG_INT_ORIGINAL_LEN);
}

/* The first member's group before the message is numbered: an end of a unit of work it has
   not applied yet is applied, and where the group stands is kept for the put. */
static void GroupBase(DstSend* s, klTzService* srv) {
    s->first = srv;
    s->unit = klTzConUnit(s->dst->hCon);
    klSrvGroupMarkTake(srv, s->unit, &s->base);
    s->priority = s->md.Priority;
}

/* The simulated-group extension, with the first member's context. A put under syncpoint
   joins the list connection's unit of work with it (Join). */
static int Extension(DstSend* s) {
    KLERRCODE priv;
    SimGrpContext* ctx = NULL;
    KLHSRV first = s->dst->hFirst;
    int g = MsgInt(s, KLMSG_INT_IN_GROUP);
    klTzService* member = klTzSrvFromHandle(first);
    if (member != NULL) GroupBase(s, member);
    if (!klTzSrvGetSimGrpContextHandle(first, &ctx, &priv)) {
        KLTR_TEXT("Get Simulated group Context handle failed");
        return Merge(s, &priv);
    }
    if (g == 0 && ctx != NULL) {
        KLTR_TEXT("Non Group Message in Group error");
        klErrSet(s->f.status, KL_ERR_INCOMPLETE_GROUP, 0);
        return 0;
    }
    s->mde.MsgFlags = g == 0 || g == 5 || g == 7 ? 0x18 : g == 1 || g == 3 ? 8 : 0;
    if (!(s->mde.MsgFlags & HVMF_MSG_IN_GROUP)) return 1;
    klTzService* srv = member;
    if (s->md.CodedCharSetId == 0) {
        int id = KLCON_INT_CCSID;
        if (srv == NULL) {
            xhv_xcsPRBX("sendDst", 1, 0, 0, "KL_GET_PSRV failed", "", "");
            klErrSet(s->f.status, KL_ERR_UNEXPECTED_ERR, 0);
            return 0;
        }
        /* a member of a one-list open has no connection of its own: the list's serves */
        KLHCON hCon = srv->hCon != 0 ? srv->hCon : s->dst->hCon;
        if (!klTzConGetIntProps(hCon, 1, &id, &s->md.CodedCharSetId, &priv)) {
            KLTR_TEXT("klTzConGetIntProps error");
            return Merge(s, &priv);
        }
    }
    s->mde.Encoding = s->md.Encoding;
    s->mde.CodedCharSetId = s->md.CodedCharSetId;
    memcpy(s->mde.Format, s->md.Format, 8);
    char mgr[260] = {0};
    int len = 0;
    klTzSrvGetStringProp(first, KLSRV_STR_MGR_NAME, 258, &len, mgr, &priv);
    Merge(s, &priv);
    if (!klDXRPrepGroupMsg(&ctx, mgr, &s->md, &s->mde, &s->pmo, &priv)) return Merge(s, &priv);
    if (!klTzSrvSetSimGrpContextHandle(first, ctx, &priv)) {
        klErrSet(s->f.status, KL_ERR_NO_SIM_GROUP_CONTEXT, 0);
        return 0;
    }
    s->callerHdr = &s->mde;
    s->joins = s->first != NULL && s->unit != NULL && (s->pmo.Options & HVPMO_SYNCPOINT);
    return 1;
}

/* A back-out put the first member's group back after the message was numbered: the message
   is numbered again from where the group stands, in the descriptor, the put-message records
   and the extension in front of its data. */
static int Renumber(DstSend* s) {
    KLERRCODE priv;
    char mgr[KL_SLOT_MAX + 2];
    KLTR_TEXT("Group put back since the message was numbered: numbered again");
    memcpy(mgr, s->first->mgrName.value, sizeof mgr);
    s->md.Priority = s->priority;
    if (!klDXRPrepGroupMsg(&s->first->simGrpContext, mgr, &s->md, &s->mde, &s->pmo, &priv))
        return Merge(s, &priv);
    for (int i = 0; i < s->nRecords; i++) {
        memcpy(s->records[i].MsgId, s->md.MsgId, 24);
        memcpy(s->records[i].CorrelId, s->md.CorrelId, 24);
    }
    klDXRStampExtension(s->putData, s->putLen, &s->mde);
    return 1;
}

/* The put joins the unit of work under its lock, which it holds on to (as a service's put
   does): a commit or back-out through any session sharing the unit comes wholly before the
   message or wholly after it. 0 when the put is not made. */
static int Join(DstSend* s) {
    int stale;
    if (!klSrvGroupJoin(s->first, s->unit, &s->base, &stale)) {
        klErrSet(s->f.status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    return !stale || Renumber(s);
}

/* The response service's queue names as the reply-to, and the request type. */
static int ReplyToNames(DstSend* s, const StringSlot* qName, const StringSlot* mgrName) {
    memcpy(s->md.ReplyToQ, qName->value, 48);
    memcpy(s->md.ReplyToQMgr, mgrName->value, 48);
    KLTR_TEXT("Setting ReplyToQ[%.48s]", s->md.ReplyToQ);
    KLTR_TEXT("Setting ReplyToQMgr[%.48s]", s->md.ReplyToQMgr);
    if (s->md.MsgType == HVMT_DATAGRAM) {
        KLTR_TEXT("Setting MsgType to HVMT_REQUEST");
        s->md.MsgType = HVMT_REQUEST;
    }
    return !Failed(s);
}

/* The response service's kind learnt (opened once when unknown) and its names as the
   reply-to. Another session's service was prepared so by the frame, under that session's
   lock; one the frame did not prepare is not this call's to open. */
static int ReplyToService(DstSend* s) {
    klSrvResp* r = klSrvRespOf(s->hResp);
    if (r != NULL) {
        KLTR_TEXT("Setting ReplyTo Response Service");
        klErrSet(s->f.status, r->prep.code, r->prep.secondary);
        return klErrOk(&r->prep) && ReplyToNames(s, &r->qName, &r->mgrName);
    }
    /* held: a handler of this call may delete it */
    klTzService* resp = (klTzService*)klObjHold(&klSrvKind, s->hResp);
    if (resp == NULL) {
        KLTR_TEXT("KL_GET_PSRV failed.");
        xhv_xcsPRBX("sendDst", 2, 0, 0, "KL_GET_PSRV failed", "", "");
        klErrSet(s->f.status, KL_ERR_UNEXPECTED_ERR, 0);
        return 0;
    }
    int ok = resp->hSes == s->dst->hSes;
    if (!ok) {
        KLTR_TEXT("Response service 0x%X is another session's", (unsigned)s->hResp);
        klErrSet(s->f.status, KL_ERR_RESP_RCVR_HANDLE_ERR, 0);
    } else {
        KLTR_TEXT("Setting ReplyTo Response Service");
        ok = klSrvLearnKind(s->hResp, resp, s->hPol, s->f.status) &&
             ReplyToNames(s, &resp->qName, &resp->mgrName);
    }
    klObjRelease(&klSrvKind, s->hResp);
    return ok;
}

/* The default format, the reply-to and the request type. */
static int ReplyTo(DstSend* s) {
    KLERRCODE priv;
    if (s->mode == MODE_SEND && memcmp(s->md.Format, "        ", 8) == 0) {
        int len = 0;
        char f[16];
        if (!klTzSrvGetStringProp(s->dst->hFirst, KLSRV_STR_DFT_MSG_FORMAT, 8, &len, f, &priv))
            return Merge(s, &priv);
        memcpy(s->md.Format, f, 8);
    }
    return s->hResp == 0 || ReplyToService(s);
}

static int HeaderKind(DstSend* s) {
    KLERRCODE priv;
    int id = KLSRV_INT_SND_TYPE, snd = 0;
    if (!klTzMsgGetElementCount(s->hMsg, &s->elements, &priv) ||
        !klTzSrvGetIntProps(s->dst->hFirst, 1, &id, &snd, &priv))
        return Merge(s, &priv);
    s->hdrKind = HDR_NONE;
    if (s->elements == 0) {
        KLTR_TEXT("No message elements: normal send");
    } else if (s->mode == MODE_LOGICAL) {
        xhv_xcsPRBX("sendDst", 0, s->elements, 0, "Logical file message has elements", "", "");
        klErrSet(s->f.status, KL_ERR_UNEXPECTED_ERR, 0);
        return 0;
    } else if (s->mode == MODE_SEND && snd == KLSRV_SND_HVRFH2) {
        KLTR_TEXT("Elements exist, RFH2 sender: build HVRFH2");
        s->hdrKind = HDR_RFH2;
    } else {
        KLTR_TEXT(s->mode == MODE_PHYSICAL ? "Physical file: build HVRFH"
                                           : "Elements exist: build HVRFH");
        s->hdrKind = HDR_RFH;
    }
    return 1;
}

static int Assemble(DstSend* s) {
    KLERRCODE priv;
    s->putData = s->data;
    s->putLen = s->dataLen;
    if (s->data != NULL && s->elements == 0 && s->callerHdr == NULL) return 1;
    if (s->data != NULL && s->elements == 0) {
        /* the simulated-group extension in front of the caller's data, which a message could
           carry (as when it is assembled in the message) */
        if (s->dataLen > KLMSG_MAX_LEN) {
            KLTR_TEXT("Data length %d longer than a message carries", s->dataLen);
            klErrSet(s->f.status, KL_ERR_DATA_LEN_ERR, 0);
            return 0;
        }
        if ((s->area = klDXRSendArea(s->callerHdr, HVMDE_LENGTH_2, s->data, s->dataLen)) == NULL) {
            klErrSet(s->f.status, KL_ERR_INSUFFICIENT_MEMORY, 0);
            return 0;
        }
        s->putData = s->area;
        s->putLen = HVMDE_LENGTH_2 + s->dataLen;
    } else if (!klTzMsgGetBuffAddress(s->hMsg, s->hdrKind, s->dataLen, s->data,
                                      s->callerHdr ? HVMDE_LENGTH_2 : 0, s->callerHdr, &s->putData,
                                      &priv)) {
        KLTR_TEXT("Get Message Buffer error");
        return Merge(s, &priv);
    } else {
        /* a handler may write to the message, or reset it, while the put reads these bytes */
        klTzMsgPinBytes(s->msg);
        s->pinned = 1;
    }
    int ccsid = s->hdrKind != HDR_NONE ? MsgInt(s, KLMSG_INT_APPL_CCSID) : 0;
    const char* format = s->hdrKind == HDR_RFH ? HVFMT_RF_HEADER : HVFMT_RF_HEADER_2;
    HVMD* md = &s->md;
    if (s->callerHdr != NULL) {
        memcpy(md->Format, HVFMT_MD_EXTENSION, 8);
        md->CodedCharSetId = 0;
        md->Encoding = HVENC_NATIVE;
        if (s->hdrKind != HDR_NONE) {
            HVMDE* copy = (HVMDE*)s->putData;
            memcpy(copy->Format, format, 8);
            copy->CodedCharSetId = ccsid;
            copy->Encoding = HVENC_NATIVE;
        }
    } else if (s->hdrKind != HDR_NONE) {
        memcpy(md->Format, format, 8);
        md->CodedCharSetId = ccsid;
        md->Encoding = HVENC_NATIVE;
    }
    if (s->area == NULL) s->putLen = MsgInt(s, KLMSG_INT_MSG_LEN);
    return !Failed(s);
}

/* A version-1 descriptor unless group fields are in use. Logical order only for a message
   of a group or one that may be segmented: any other goes outside the group the list's handle
   has open, which stays open (a message object that names a group, or a back-out that put the
   list back in the middle of one, does not make the queue manager refuse it). */
static void Version(DstSend* s) {
    HVMD dflt = HVMD_DEFAULT;
    size_t from = offsetof(HVMD, GroupId), n = sizeof(HVMD) - from;
    int plain = memcmp((char*)&s->md + from, (char*)&dflt + from, n) == 0;
    if (s->simGrp || plain) {
        s->md.Version = HVMD_VERSION_1;
        s->pmo.Options &= ~HVPMO_LOGICAL_ORDER;
    } else {
        s->md.Version = HVMD_VERSION_2;
        if (!(s->md.MsgFlags & (HVMF_MSG_IN_GROUP | HVMF_SEGMENTATION_ALLOWED)))
            s->pmo.Options &= ~HVPMO_LOGICAL_ORDER;
    }
}

/* One record per member: no message id, the correlation id. With simulated groups
   the records carry the descriptor's ids, so that the group's members can be found. The
   response records are the send's own, as the put-message records are: the list's go with
   its close, which a handler of the put may make. */
static int Records(DstSend* s) {
    int n = s->dst->count;
    s->records = (HVPMR*)klMalloc("Put Message Record", sizeof(HVPMR) * (size_t)n);
    s->responses = (HVRR*)klMalloc("Response Records", sizeof(HVRR) * (size_t)n);
    if (s->records == NULL || s->responses == NULL) {
        KLTR_TEXT("Memory alloc failed");
        klErrSet(s->f.status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    s->nRecords = n;
    memset(s->responses, 0, sizeof(HVRR) * (size_t)n);
    unsigned char correl[24] = {0}, msgId[24] = {0};
    if (s->simGrp) {
        memcpy(correl, s->md.CorrelId, 24);
        memcpy(msgId, s->md.MsgId, 24);
        s->pmo.Options &= ~HVPMO_NEW_MSG_ID;
    } else {
        MsgStr(s, KLMSG_STR_CORREL_ID, 24, correl);
    }
    for (int i = 0; i < n; i++) {
        KLTR_TEXT("Copying CorrelId from this msg object to destination : %d", i + 1);
        memcpy(s->records[i].MsgId, msgId, 24);
        memcpy(s->records[i].CorrelId, correl, 24);
    }
    s->pmo.Version = HVPMO_VERSION_2;
    s->pmo.RecsPresent = n;
    s->pmo.PutMsgRecFields = HVPMRF_MSG_ID | HVPMRF_CORREL_ID;
    s->pmo.PutMsgRecPtr = s->records;
    s->pmo.ResponseRecPtr = s->responses;
    return 1;
}

static int Put(DstSend* s) {
    klIpParms p;
    klIpPutRecord(&p, &s->hconn, &s->dst->hObj, &s->md, &s->pmo, &s->putLen, &s->putData, &s->cc,
                  &s->rc);
    if (!klPolRunPoint(s->hPol, KLIP_PRE_HVPUT, 0, NULL, KLIP_DIST_LIST_SEND, &s->ctx, &p,
                       &s->suppress, "klTzPolRunHandlers() in Pre HV PUT Failed", s->f.status))
        return 0;
    int placed = 0;
    if (s->suppress == 1) {
        KLTR_TEXT("Suppressing HVPUT function ");
        s->suppress = 0;
    } else {
        int ok = 1;
        /* a handler that closed the session gave its unit back: the put joins none */
        if (s->joins && klTzConUnit(s->dst->hCon) != s->unit) s->joins = 0;
        if (s->joins) klConUnitLock(s->unit);
        if (!s->joins || (ok = Join(s)))
            klDynHVPUT(s->hconn, s->dst->hObj, &s->md, &s->pmo, s->putLen, s->putData, &s->cc,
                       &s->rc);
        if (s->joins) klConUnitUnlock(s->unit);
        if (!ok) return 0;
        placed = s->cc != HVCC_FAILED;
        if (placed) s->dst->putsMade++;
    }
    return klSrvAfterPut(s->hPol, 0, NULL, KLIP_DIST_LIST_SEND, &s->ctx, &p, &s->suppress, placed,
                         s->f.status);
}

/* The put's answer, and with 2136 each destination's in its member. */
static void Outcome(DstSend* s) {
    if (s->cc != HVCC_WARNING || s->rc != 2136)
        klSrvQmOutcome(KLQM_PUT, s->cc, s->rc, s->f.status);
    else
        klErrSet(s->f.status, KL_ERR_MULTIPLE_REASONS, 0);
    for (int i = 0; i < s->nRecords; i++)
        Reached(s, i,
                s->cc != HVCC_FAILED && (s->rc != 2136 || s->responses[i].CompCode != HVCC_FAILED));
    if (s->rc != 2136) return;
    KLTR_TEXT("The message was not sent to all the dist list destinations.");
    KLHSRV h = s->dst->hFirst;
    for (int i = 0; i < s->nRecords && h != 0; i++) {
        HVRR* r = &s->responses[i];
        if (r->Reason != 0) {
            KLERRCODE e;
            klErrReset(&e, KL_COMP_DISTLIST);
            klSrvQmOutcome(KLQM_PUT, r->CompCode, r->Reason, &e);
            klTzSrvSetLastError(h, e);
        }
        if (i + 1 < s->nRecords) h = klDstNext(h, s->f.status);
    }
}

/* A simulated group's message numbered but not put leaves the first member's group where it
   stood (as klsrvsend.c does for a sender), unless a back-out put it back meanwhile. */
static void Unnumber(DstSend* s, uint32_t putsBefore) {
    if (s->first != NULL && s->simGrp && s->dst->putsMade == putsBefore)
        klSrvGroupUnnumber(s->first, &s->base);
}

static void OneListPut(DstSend* s) {
    KLERRCODE priv;
    HVMD md = HVMD_DEFAULT;
    HVMDE mde = HVMDE_DEFAULT;
    HVPMO pmo = HVPMO_DEFAULT;
    s->md = md, s->mde = mde, s->pmo = pmo;
    PutOptions(s);
    if (Failed(s)) return;
    Descriptor(s);
    s->hconn = klTzConGetHvhConn(s->dst->hCon, s->dst->hSes, &priv);
    if (s->hconn == 0 || s->hconn == -1) {
        klErrSet(s->f.status, KL_ERR_HVHCONN_ERR, 0);
        return;
    }
    if ((s->simGrp && !Extension(s)) || Failed(s)) return;
    if (!ReplyTo(s) || !HeaderKind(s) || !Assemble(s)) return;
    Version(s);
    if (Records(s) && Put(s)) Outcome(s);
}

static void OneListSend(DstSend* s) {
    uint32_t puts = s->dst->putsMade;
    OneListPut(s);
    Unnumber(s, puts);
}

/* ---- member mode --------------------------------------------------------------------------- */

/* A member that the send's open of the list failed (a handler at its open points, the queue
   manager), and that its own send then reached: its last error no longer says the open
   failed, but that the message went with a step that did not complete (KL_ERR_UNEXPECTED_SEND_
   ERR, the open's secondary), over what it held before the send, and what its send said. */
static void OpenedAndReached(KLHSRV h, const KLERRCODE* before, const KLERRCODE* opened,
                             const KLERRCODE* sent) {
    if (klErrOk(opened) || (opened->code == before->code && opened->secondary == before->secondary))
        return; /* the open left the member's last error as it was */
    KLERRCODE priv, step = *opened;
    KLTR_TEXT("Member 0x%X reached after its open failed", (unsigned)h);
    step.code = KL_ERR_UNEXPECTED_SEND_ERR;
    klTzSrvClearErrorCodes(h, &priv);
    klTzSrvSetLastError(h, *before);
    klTzSrvSetLastError(h, step);
    klTzSrvSetLastError(h, *sent);
}

static void MemberSend(DstSend* s) {
    if (s->dst->count == 0) {
        klErrSet(s->f.status, KL_ERR_UNEXPECTED_ERR, 0);
        return;
    }
    int sent = 0, failed = 0, alike = 1;
    KLERRCODE first; /* the first member's failure */
    klErrReset(&first, KL_COMP_DISTLIST);
    int held = MsgInt(s, KLMSG_INT_MSG_DATA_LEN);
    KLHSRV h = s->dst->hFirst;
    for (int i = 0; i < s->dst->count && h != 0; i++) {
        KLERRCODE priv;
        /* A send that built the message from the caller's data (a header or extension in
           front) leaves that data in the message: the following members send it from there,
           where the caller's data again would be a second source. */
        int inMessage = s->dataLen > 0 && held == 0 && MsgInt(s, KLMSG_INT_MSG_DATA_LEN) > 0;
        KLERRCODE opened; /* the member's last error once the send opened the list */
        if (s->before != NULL) klTzSrvGetLastError(h, &opened);
        if (klTzSrvSend(h, s->hPol, s->hResp, 0, inMessage ? 0 : s->dataLen,
                        inMessage ? NULL : s->data, s->hMsg, &priv)) {
            sent = 1;
            Reached(s, i, 1);
            if (s->before != NULL) OpenedAndReached(h, &s->before[i], &opened, &priv);
        } else {
            KLTR_TEXT("Service send failed");
            if (!failed)
                first = priv;
            else if (priv.code != first.code || priv.secondary != first.secondary)
                alike = 0;
            failed = 1;
        }
        if (i + 1 < s->dst->count && (h = klDstNext(h, s->f.status)) == 0) return;
    }
    if (!sent) {
        /* as the queue manager answers a list put: the members' common failure, else 2136 */
        KLTR_TEXT("The message was sent to no dist list destinations.");
        if (alike)
            klErrSet(s->f.status, first.code, first.secondary);
        else
            klErrSet(s->f.status, KL_ERR_HALVERN_ERR, HVRC_MULTIPLE_REASONS);
    }
}

/* Room to note the members the send reaches, when the caller gave none. */
static int Missed(DstSend* s) {
    if (s->missed != NULL || s->dst->count == 0) return 1;
    if ((s->own = (unsigned char*)klMalloc("Members reached", (size_t)s->dst->count)) == NULL) {
        klErrSet(s->f.status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    memset(s->own, 1, (size_t)s->dst->count);
    s->missed = s->own;
    s->missedCount = s->dst->count;
    return 1;
}

/* A send that reached some members and not others warns so (119), whatever warning it held:
   that goes to the members reached (klDstMultipleReasons). */
static void Summary(DstSend* s) {
    int reached = 0, missed = 0;
    for (int i = 0; i < s->missedCount; i++) {
        if (s->missed[i])
            missed++;
        else
            reached++;
    }
    if (reached == 0 || missed == 0) return;
    KLTR_TEXT("The message was not sent to all the dist list destinations.");
    klDstMultipleReasons(s->dst, s->missed, NULL, s->f.status);
}

int sendDst(KLHDST hDst, int mode, KLHPOL hPol, KLHSRV hResp, int dataLen, void* data, KLHMSG hMsg,
            unsigned char* missed, int missedCount, KLERRCODE* status) {
    DstSend s;
    memset(&s, 0, sizeof s);
    s.missed = missed, s.missedCount = missedCount;
    if (missed != NULL) memset(missed, 1, (size_t)missedCount);
    s.dst = (klTzDistList*)klObjEnter(&s.f, &klDstKind, "sendDst", hDst, status);
    s.hDst = hDst, s.mode = mode, s.hPolIn = s.hPol = hPol, s.hResp = hResp;
    s.dataLen = dataLen, s.data = data, s.hMsg = hMsg;
    if (s.dst == NULL) return klObjLeave(&s.f);
    if (s.dst->hSes == 0 || s.dst->hSes == -1)
        klErrSet(s.f.status, KL_ERR_SESSION_HANDLE_NULL, 0);
    else if (Missed(&s) && SimulatedGroups(&s) && Arguments(&s) && SendPoint(&s) && Ready(&s)) {
        if (s.dst->oneList)
            OneListSend(&s);
        else
            MemberSend(&s);
        Summary(&s);
    }
    if (s.own != NULL) klFree("Members reached", s.own);
    if (s.before != NULL) klFree("Members' errors", s.before);
    if (s.records != NULL) klFree("Put Message Record", s.records);
    if (s.responses != NULL) klFree("Response Records", s.responses);
    if (s.area != NULL) klFree(KLSGP_SEND_AREA_TAG, s.area);
    if (s.pinned) klTzMsgUnpinBytes(s.msg);
    klTzMsgRelease(s.msg);
    return klObjLeave(&s.f);
}

int klTzDstSend(KLHDST hDst, KLHPOL hPol, KLHSRV hResp, int dataLen, void* data, KLHMSG hMsg,
                KLERRCODE* status) {
    KLTR_ENTRY("klTzDstSend");
    int ok = sendDst(hDst, MODE_SEND, hPol, hResp, dataLen, data, hMsg, NULL, 0, status);
    KLTR_EXIT("klTzDstSend", status->code);
    return ok;
}

int klTzDstSendFile(KLHDST hDst, KLHPOL hPol, KLHMSG hMsg, int logical, unsigned char* missed,
                    int count, KLERRCODE* status) {
    KLTR_ENTRY("klTzDstSendFile");
    int ok = sendDst(hDst, logical ? MODE_LOGICAL : MODE_PHYSICAL, hPol, 0, 0, NULL, hMsg, missed,
                     count, status);
    KLTR_EXIT("klTzDstSendFile", status->code);
    return ok;
}
