/* The records of a put: put options, message descriptor and, for simulated message groups,
   the descriptor extension, built from the policy, the service and the message. */
#include <string.h>

#include "klsgp.h"
#include "klsrv.h"

/* Takes an inner call's code into the builder's block; returns the call's result. */
static int Inner(KLERRCODE* status, int ok, const KLERRCODE* priv) {
    /* The code and the result travel apart: an inner call that succeeds with a code still stores
       it and lets the builder go on, and a call without a code leaves what an earlier step stored. */
    if (priv->code != KL_ERR_OK) klErrSet(status, priv->code, priv->secondary);
    return ok;
}

/* The getter reports into a block of its own, so a good read cannot wipe a code already in status.
   Inner reads that block through its pointer, after the getter has returned. */
static int PolInts(KLHPOL hPol, int count, int ids[], int values[], KLERRCODE* status) {
    KLERRCODE priv;
    return Inner(status, klTzPolGetIntProps(hPol, count, ids, values, &priv), &priv);
}

static int MsgInts(KLHMSG hMsg, int count, int ids[], int values[], KLERRCODE* status) {
    KLERRCODE priv;
    return Inner(status, klTzMsgGetIntProps(hMsg, count, ids, values, &priv), &priv);
}

/* A message string into a zero-filled field of the record; longer than the field fails. */
static int MsgField(KLHMSG hMsg, int id, int width, void* field, KLERRCODE* status) {
    KLERRCODE priv;
    int len = 0;
    return Inner(status, klTzMsgGetStringProp(hMsg, id, width, &len, (char*)field, &priv), &priv);
}

/* Runs before buildHVMDSend on the same pmo. It assigns Options afresh, while buildHVMDSend takes
   bits away again: the new correlation id for a reply, the logical order for a version 1
   descriptor. In the other order those bits would come back. */
int buildHVPMO(KLHSRV hSrv, klTzService* srv, int reserved, int command, KLHPOL hPol, HVPMO* pmo,
               KLERRCODE* status) {
    KLTR_ENTRY("buildHVPMO");
    klErrReset(status, KL_COMP_SERVICE);
    int ids[3] = {KLPOL_INT_SYNCPOINT, KLPOL_INT_CONTEXT, KLPOL_INT_NEW_CORREL_ID}, v[3];
    /* A failed read leaves pmo as it came, and v, which has no initial values, is then not looked
       at. */
    if (PolInts(hPol, 3, ids, v, status)) {
        pmo->Version = HVPMO_VERSION_1;
        pmo->Options = v[0] == 1 ? HVPMO_SYNCPOINT : HVPMO_NO_SYNCPOINT;
        if (v[2] == 1) pmo->Options |= HVPMO_NEW_CORREL_ID;
        /* With simulated groups the queue manager is not asked to keep the order; the group
           position then travels in the extension that buildHVMDE fills. */
        if (srv->simGrp == 0) pmo->Options |= HVPMO_LOGICAL_ORDER;
        /* The last arm is a catch-all: a context value other than the three named passes the whole
           context. */
        pmo->Options |= v[1] == KLPOL_CONTEXT_NONE      ? HVPMO_NO_CONTEXT
                        : v[1] == KLPOL_CONTEXT_AS_TRP  ? HVPMO_DEFAULT_CONTEXT
                        : v[1] == KLPOL_CONTEXT_PASS_ID ? HVPMO_PASS_IDENTITY_CONTEXT
                                                        : HVPMO_PASS_ALL_CONTEXT;
        pmo->Options |= HVPMO_FAIL_IF_QUIESCING;
        pmo->Context = srv->contextHObj;
    }
    KLTR_EXIT("buildHVPMO", status->code);
    return klErrOk(status);
}

/* Report options from the policy's report flags and report data. */
static int32_t ReportOptions(const int pol[]) {
    /* plain, with data, with full data; by exception, expiry, COA, COD */
    static const int32_t bits[4][3] = {
        {HVRO_EXCEPTION, HVRO_EXCEPTION_WITH_DATA, HVRO_EXCEPTION_WITH_FULL_DATA},
        {HVRO_EXPIRATION, HVRO_EXPIRATION_WITH_DATA, HVRO_EXPIRATION_WITH_FULL_DATA},
        {HVRO_COA, HVRO_COA_WITH_DATA, HVRO_COA_WITH_FULL_DATA},
        {HVRO_COD, HVRO_COD_WITH_DATA, HVRO_COD_WITH_FULL_DATA}};
    int32_t report = 0;
    int data = pol[0];
    /* The range test also guards the index data - 1. Report data 2 with the exception and COD
       flags set gives HVRO_EXCEPTION_WITH_DATA and HVRO_COD_WITH_DATA; report data 0 gives no
       report bit, whatever the flags say. */
    for (int i = 0; i < 4; i++)
        if (pol[1 + i] == 1 && data >= 1 && data <= 3) report |= bits[i][data - 1];
    /* Discarding is tied to a report, so the flag alone has no effect. */
    if (report != 0 && pol[5] == 1) report |= HVRO_DISCARD_MSG;
    /* Added even when no report was asked for; just the value 1 leaves it out. */
    if (pol[6] != 1) report |= HVRO_PASS_CORREL_ID;
    return report;
}

/* Policy ids read by the descriptor builder, in the order of its array. */
static int mdPolIds[] = {KLPOL_INT_REPORT_DATA,    KLPOL_INT_RO_EXCEPTION, KLPOL_INT_RO_EXPIRY,
                         KLPOL_INT_RO_COA,         KLPOL_INT_RO_COD,       KLPOL_INT_RO_DISCARD,
                         KLPOL_INT_RO_COPY_MSG_ID, KLPOL_INT_EXPIRY,       KLPOL_INT_PRIORITY,
                         KLPOL_INT_PERSISTENCE,    KLPOL_INT_SEGMENT};
/* Starts at 7 because ReportOptions reads entries 0 to 6 by bare number: data, four flags,
   discard, copy. A new id in mdPolIds must keep these positions. */
enum { P_EXPIRY = 7, P_PRIORITY, P_PERSISTENCE, P_SEGMENT, P_COUNT };
static int mdMsgIds[] = {
    KLMSG_INT_MSG_TYPE,       KLMSG_INT_FB,          KLMSG_INT_INT_ENCODING, KLMSG_INT_DEC_ENCODING,
    KLMSG_INT_FLOAT_ENCODING, KLMSG_INT_CCSID,       KLMSG_INT_APPL_TYPE,    KLMSG_INT_SEQ_NO,
    KLMSG_INT_IN_GROUP,       KLMSG_INT_ORIGINAL_LEN};
/* Positions in mdMsgIds; the two lists must change together, since the values come back in the
   order of the ids. */
enum { M_TYPE, M_FB, M_INT, M_DEC, M_FLOAT, M_CCSID, M_APPL, M_SEQ, M_GROUP, M_ORIG, M_COUNT };
static int mdReqIds[] = {KLMSG_INT_EXPIRY, KLMSG_INT_PRIORITY, KLMSG_INT_PERSISTENT,
                         KLMSG_INT_RO_NEW_MSG_ID, KLMSG_INT_RO_COPY_MSG_ID};
enum { R_EXPIRY, R_PRIORITY, R_PERSISTENT, R_NEW_MSG_ID, R_COPY_MSG_ID, R_COUNT };

/* Zeroed by buildHVMDSend. Without a request message req stays zero, which looks like a real
   answer, so readers test for the request first. */
typedef struct {
    int pol[P_COUNT], msg[M_COUNT], req[R_COUNT];
} MdValues;

static void MdNumbers(HVMD* md, int command, const MdValues* v, int hasReq, int hasResp) {
    md->Report = ReportOptions(v->pol);
    /* For the publish and subscribe commands the message's own type is ignored: a response service
       makes it a request, otherwise the type already in md stays. */
    if (command >= KLSRV_CMD_PUBLISH && command <= KLSRV_CMD_UNSUBSCRIBE) {
        if (hasResp) md->MsgType = HVMT_REQUEST;
    } else if (v->msg[M_TYPE] != HVMT_DATAGRAM) {
        /* A type other than datagram is taken as given. A datagram is refined below: with a
           response service it becomes a request, even when it also answers one; with just a
           request message it becomes a reply. */
        md->MsgType = v->msg[M_TYPE];
    } else if (hasResp || hasReq) {
        md->MsgType = hasResp ? HVMT_REQUEST : HVMT_REPLY;
    }
    /* An answer takes expiry, priority and persistence from the message it answers, not from the
       policy. */
    md->Expiry = hasReq ? v->req[R_EXPIRY] : v->pol[P_EXPIRY];
    md->Feedback = v->msg[M_FB];
    /* One digit for each kind of number: integer 0, decimal 0 and float 1 give 1 + 0x10 + 0x200 =
       0x211. Unlike EncodingOf on the receive side, an unlisted value does not leave its digit
       zero but takes the last choice. */
    md->Encoding = (v->msg[M_INT] == 0 ? 1 : 2) + (v->msg[M_DEC] == 0 ? 0x10 : 0x20) +
                   (v->msg[M_FLOAT] == 0   ? 0x100
                    : v->msg[M_FLOAT] == 1 ? 0x200
                                           : 0x300);
    md->CodedCharSetId = v->msg[M_CCSID];
    md->Priority = hasReq ? v->req[R_PRIORITY] : v->pol[P_PRIORITY];
    int pers = hasReq ? v->req[R_PERSISTENT] : v->pol[P_PERSISTENCE];
    md->Persistence = pers == 0 || pers == 1 ? pers : HVPER_PERSISTENCE_AS_Q_DEF;
}

/* The reply-to from the prepared copy of another session's response service, as the
   property reads below would give it. */
static int ReplyToName(char field[48], const StringSlot* name, int32_t tooLong, KLERRCODE* status) {
    /* A name of exactly 48 characters fits and fills the field with no terminator. */
    if (name->length > 48) {
        klErrSet(status, tooLong, 0);
        return 0;
    }
    memset(field, 0, 48);
    memcpy(field, name->value, (size_t)name->length);
    return 1;
}

static int ReplyToCopy(HVMD* md, const klSrvResp* r, KLERRCODE* status) {
    return ReplyToName(md->ReplyToQ, &r->qName, KL_ERR_Q_NAME_BUFFER_LEN_ERR, status) &&
           ReplyToName(md->ReplyToQMgr, &r->mgrName, KL_ERR_MGR_NAME_BUFF_LEN_ERR, status);
}

/* Format, ids and reply-to; 0 when a read failed. */
static int MdStrings(HVMD* md, HVPMO* pmo, const klTzService* srv, int command, KLHMSG hMsg,
                     KLHMSG hReq, KLHSRV hResp, const MdValues* v, KLERRCODE* status) {
    if (!MsgField(hMsg, KLMSG_STR_FORMAT, HV_FORMAT_LENGTH, md->Format, status)) return 0;
    /* The service's default format replaces eight blanks exactly; a field left as zeros does not
       match. Commands above KLSRV_CMD_UNSUBSCRIBE keep the blanks. */
    if (command <= KLSRV_CMD_UNSUBSCRIBE && memcmp(md->Format, "        ", 8) == 0) {
        if (srv->dftFormat.length > HV_FORMAT_LENGTH) {
            klErrSet(status, KL_ERR_FMT_BUFF_LEN_ERR, 0);
            return 0;
        }
        /* Clears the blanks first, so that a default shorter than the field is followed by zeros. */
        memset(md->Format, 0, HV_FORMAT_LENGTH);
        memcpy(md->Format, srv->dftFormat.value, (size_t)srv->dftFormat.length);
    }
    if (hReq != 0 && v->req[R_NEW_MSG_ID] == 0 &&
        !MsgField(hReq, KLMSG_STR_MSG_ID, HV_MSG_ID_LENGTH, md->MsgId, status))
        return 0;
    if (hReq != 0) {
        /* What the sender of the request will match on: the request's message id when it asked for
           that copy, else its correlation id. */
        int id = v->req[R_COPY_MSG_ID] == 1 ? KLMSG_STR_MSG_ID : KLMSG_STR_CORREL_ID;
        if (!MsgField(hReq, id, HV_CORREL_ID_LENGTH, md->CorrelId, status)) return 0;
        /* The answer must keep the copied correlation id, so the option for a new one, which
           buildHVPMO may have set, comes off. */
        pmo->Options &= ~HVPMO_NEW_CORREL_ID;
    } else if (!MsgField(hMsg, KLMSG_STR_CORREL_ID, HV_CORREL_ID_LENGTH, md->CorrelId, status)) {
        return 0;
    }
    if (hResp == 0) return 1;
    /* A prepared copy is used instead of reading the service's properties; NULL means the service
       is read directly below. */
    klSrvResp* r = klSrvRespOf(hResp);
    if (r != NULL) return ReplyToCopy(md, r, status);
    KLERRCODE priv;
    int len;
    return Inner(status,
                 klTzSrvGetStringProp(hResp, KLSRV_STR_Q_NAME, 48, &len, md->ReplyToQ, &priv),
                 &priv) &&
           Inner(status,
                 klTzSrvGetStringProp(hResp, KLSRV_STR_MGR_NAME, 48, &len, md->ReplyToQMgr, &priv),
                 &priv);
}

/* Group fields; a descriptor whose group fields keep their defaults goes as version 1. */
static int MdGroup(HVMD* md, HVPMO* pmo, KLHMSG hMsg, const MdValues* v, KLERRCODE* status) {
    static const HVMD defaults = HVMD_DEFAULT;
    if (!MsgField(hMsg, KLMSG_STR_GROUP_ID, HV_GROUP_ID_LENGTH, md->GroupId, status)) return 0;
    md->MsgSeqNumber = v->msg[M_SEQ];
    /* Bits 1 and 4 of the group value count: 1 is a member, 5 the last member, 0 a message outside
       a group. */
    md->MsgFlags = (v->pol[P_SEGMENT] == 1 ? HVMF_SEGMENTATION_ALLOWED : 0) |
                   (v->msg[M_GROUP] & 1 ? HVMF_MSG_IN_GROUP : 0) |
                   (v->msg[M_GROUP] & 4 ? HVMF_LAST_MSG_IN_GROUP : 0);
    md->OriginalLength = v->msg[M_ORIG];
    /* Compares raw bytes from GroupId to the end of the record, so the group fields must stay last
       in HVMD. One difference is enough: segmentation allowed by the policy makes even an
       ungrouped message version 2. */
    size_t groupFields = sizeof(HVMD) - offsetof(HVMD, GroupId);
    if (memcmp(&md->GroupId, &defaults.GroupId, groupFields) == 0) {
        md->Version = HVMD_VERSION_1;
        pmo->Options &= ~HVPMO_LOGICAL_ORDER;
    } else {
        md->Version = HVMD_VERSION_2;
    }
    return 1;
}

/* Comes between buildHVPMO, whose options it trims, and buildHVMDE, which copies the encoding,
   character set and format set here. */
int buildHVMDSend(KLHSRV hSrv, klTzService* srv, int reserved, int command, KLHPOL hPol,
                  KLHMSG hMsg, KLHMSG hReq, KLHSRV hResp, HVPMO* pmo, HVMD* md, KLERRCODE* status) {
    KLTR_ENTRY("buildHVMDSend");
    klErrReset(status, KL_COMP_SERVICE);
    MdValues v;
    memset(&v, 0, sizeof v);
    /* The chain stops at the first failed read, so nothing is built from half-read values. */
    int ok = PolInts(hPol, P_COUNT, mdPolIds, v.pol, status) &&
             MsgInts(hMsg, M_COUNT, mdMsgIds, v.msg, status) &&
             (hReq == 0 || MsgInts(hReq, R_COUNT, mdReqIds, v.req, status));
    if (ok) {
        if (srv->simGrp != 0) md->Version = HVMD_VERSION_1;
        MdNumbers(md, command, &v, hReq != 0, hResp != 0);
        ok = MdStrings(md, pmo, srv, command, hMsg, hReq, hResp, &v, status);
    }
    /* The context fields stay zero: the queue manager fills or passes the context by the
       put options' context option. */
    if (ok && srv->simGrp == 0) MdGroup(md, pmo, hMsg, &v, status);
    /* MdGroup's result is not kept, because a failed read there has already stored its code in
       status. */
    KLTR_EXIT("buildHVMDSend", status->code);
    return klErrOk(status);
}

int buildHVMDE(KLHSRV hSrv, klTzService* srv, int reserved, int command, KLHMSG hMsg, HVMDE* mde,
               HVMD* md, HVPMO* pmo, KLERRCODE* status) {
    KLTR_ENTRY("buildHVMDE");
    klErrReset(status, KL_COMP_SERVICE);
    int ids[1] = {KLMSG_INT_IN_GROUP}, group = 0;
    if (MsgInts(hMsg, 1, ids, &group, status)) {
        /* A context means that a simulated group is under way, and a message outside it would
           break the sequence. */
        if (group == 0 && srv->simGrpContext != NULL) {
            KLTR_TEXT("Message outside a group in the middle of a group");
            klErrSet(status, KL_ERR_INCOMPLETE_GROUP, 0);
        } else {
            /* With no group open the message becomes a group of its own: 7 holds bits 1 and 4, so
               it is both a member and the last one. */
            if (group == 0) group = 7;
            mde->MsgFlags =
                (group & 1 ? HVMF_MSG_IN_GROUP : 0) | (group & 4 ? HVMF_LAST_MSG_IN_GROUP : 0);
        }
    }
    if (klErrOk(status) && (mde->MsgFlags & HVMF_MSG_IN_GROUP)) {
        mde->Encoding = md->Encoding;
        /* Zero in the descriptor becomes the explicit value for inheriting the character set. */
        mde->CodedCharSetId = md->CodedCharSetId != 0 ? md->CodedCharSetId : HVCCSI_INHERIT;
        memcpy(mde->Format, md->Format, HV_FORMAT_LENGTH);
        char mgr[KL_SLOT_MAX + 2];
        /* Copies the full size of mgr whatever the name's length, so the slot must hold at least
           KL_SLOT_MAX + 2 bytes. */
        memcpy(mgr, srv->mgrName.value, sizeof mgr);
        KLERRCODE priv;
        /* The context goes by address, so the call can change what the check above will see at the
           next put. */
        Inner(status, klDXRPrepGroupMsg(&srv->simGrpContext, mgr, md, mde, pmo, &priv), &priv);
    }
    KLTR_EXIT("buildHVMDE", status->code);
    return klErrOk(status);
}
