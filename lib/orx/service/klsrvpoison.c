/* After a get: the descriptor's fields become the receive message's properties, and a message
   backed out too often is put again to the queue's backout-requeue queue. */
#include <string.h>

#include "klbind.h"
#include "klmsg.h"
#include "klphl.h"
#include "klpol.h"
#include "klsrvrcv.h"

/* ---- received descriptor ---------------------------------------------------------------- */

/* Level of one report kind: 3 with full data, 2 with data, 1 plain, 0 none. */
static int ReportLevel(int32_t report, int32_t plain, int32_t withData, int32_t full) {
    /* The masks nest, each wider one holding the bits of the narrower, so the widest is tested
       first and by equality. With 0x100, 0x300 and 0x700, a report of 0x300 fails the 0x700 test,
       passes the 0x300 test and gives 2. */
    if ((report & full) == full) return 3;
    if ((report & withData) == withData) return 2;
    /* A data bit without the plain bit counts for nothing: with the same masks a report of 0x200
       gives 0. */
    return (report & plain) ? 1 : 0;
}

/* One digit of the encoding field: 2 reversed (1), 1 normal (0); a float digit of 3 gives 2;
   anything else is undefined (4). */
static int EncodingPart(int32_t digit, int isFloat) {
    /* A digit of 3 is accepted for floats alone; as an integer or decimal digit it gives 4, as
       does 0. */
    return digit == 2 ? 1 : digit == 1 ? 0 : (isFloat && digit == 3) ? 2 : 4;
}

/* Group status from the message flags and sequence number: 0 outside a group, 3 first, 7 only,
   1 middle, 5 last. */
static int GroupStatus(int32_t flags, int32_t seq) {
    /* Outside a group the last-message flag and the sequence number are ignored. */
    if (!(flags & HVMF_MSG_IN_GROUP)) return 0;
    int last = (flags & HVMF_LAST_MSG_IN_GROUP) != 0;
    if (seq == 1) return last ? 7 : 3;
    return last ? 5 : 1;
}

/* The integer properties of a descriptor, in the order the values are computed. */
#define KLSRV_RCV_INT_COUNT 25
/* klTzMsgSetIntProps pairs this array with the values by position, so the order here must match
   the assignments in IntValues one for one. A new property needs an entry at the same place in
   both and a higher KLSRV_RCV_INT_COUNT, which also sizes the values array. */
static int rcvIntIds[KLSRV_RCV_INT_COUNT] = {
    KLMSG_INT_BACKOUT_COUNT,  KLMSG_INT_CCSID,         KLMSG_INT_MSG_LEN,
    KLMSG_INT_ORIGINAL_LEN,   KLMSG_INT_INT_ENCODING,  KLMSG_INT_DEC_ENCODING,
    KLMSG_INT_FLOAT_ENCODING, KLMSG_INT_EXPIRY,        KLMSG_INT_FB,
    KLMSG_INT_MSG_TYPE,       KLMSG_INT_SEQ_NO,        KLMSG_INT_PERSISTENT,
    KLMSG_INT_PRIORITY,       KLMSG_INT_RO_EXCEPTION,  KLMSG_INT_RO_EXPIRY,
    KLMSG_INT_RO_COA,         KLMSG_INT_RO_COD,        KLMSG_INT_RO_PAN,
    KLMSG_INT_RO_NAN,         KLMSG_INT_RO_NEW_MSG_ID, KLMSG_INT_RO_COPY_MSG_ID,
    KLMSG_INT_RO_DISCARD,     KLMSG_INT_SEGMENTS,      KLMSG_INT_IN_GROUP,
    KLMSG_INT_APPL_TYPE};

static void IntValues(const HVMD* md, const HVMDE* mde, int length, int simulated, int* v) {
    int32_t r = md->Report;
    /* For a simulated group the flags and the number behind the group status come from the
       extension, otherwise from the descriptor. */
    int32_t flags = simulated ? mde->MsgFlags : md->MsgFlags;
    int32_t seq = simulated ? mde->MsgSeqNumber : md->MsgSeqNumber;
    int i = 0;
    v[i++] = md->BackoutCount;
    v[i++] = md->CodedCharSetId;
    v[i++] = length;
    v[i++] = md->OriginalLength;
    /* The encoding holds one hexadecimal digit for each number kind, integer lowest, then decimal,
       then float. 0x311 gives integer 0, decimal 0 and float 2. */
    v[i++] = EncodingPart(md->Encoding & 0xF, 0);
    v[i++] = EncodingPart((md->Encoding >> 4) & 0xF, 0);
    v[i++] = EncodingPart((md->Encoding >> 8) & 0xF, 1);
    v[i++] = md->Expiry;
    v[i++] = md->Feedback;
    v[i++] = md->MsgType;
    v[i++] = md->MsgSeqNumber;
    /* Only a persistence of exactly 1 counts as persistent; any other value, 2 for instance,
       becomes 0. */
    v[i++] = md->Persistence == 1 ? 1 : 0;
    v[i++] = md->Priority;
    v[i++] = ReportLevel(r, 0x1000000, 0x3000000, 0x7000000);
    v[i++] = ReportLevel(r, 0x200000, 0x600000, 0xE00000);
    v[i++] = ReportLevel(r, 0x100, 0x300, 0x700);
    v[i++] = ReportLevel(r, 0x800, 0x1800, 0x3800);
    v[i++] = r & 1;
    v[i++] = (r & 2) >> 1;
    /* This property and the next are inverted: a clear bit gives 1, so a report field of 0 sets
       both of them. */
    v[i++] = (r & 0x80) ? 0 : 1;
    v[i++] = (r & 0x40) ? 0 : 1;
    /* The mask after the shift keeps bit 27 alone, also when the signed report field is negative
       and the shift brings in sign bits. */
    v[i++] = (r >> 27) & 1;
    v[i++] = md->MsgFlags & 1;
    v[i++] = GroupStatus(flags, seq);
    v[i++] = md->PutApplType;
}

/* The string properties of a descriptor: id, field, width; the last seven are context. */
typedef struct {
    int id;
    /* The field is read straight from the descriptor at this byte offset, so one loop can serve
       all rows. */
    size_t offset;
    int width;
} RcvStrProp;
/* Counts the leading rows whose failure keeps its own code. Rows must not move across this border,
   or a failure would be reported under the wrong code. */
#define KLSRV_RCV_ID_PROPS 4
static const RcvStrProp rcvStrProps[] = {
    {KLMSG_STR_CORREL_ID, offsetof(HVMD, CorrelId), 24},
    {KLMSG_STR_MSG_ID, offsetof(HVMD, MsgId), 24},
    {KLMSG_STR_GROUP_ID, offsetof(HVMD, GroupId), 24},
    {KLMSG_STR_FORMAT, offsetof(HVMD, Format), 8},
    {KLMSG_STR_ACCT_TOKEN, offsetof(HVMD, AccountingToken), 32},
    {KLMSG_STR_USER_ID, offsetof(HVMD, UserIdentifier), 12},
    {KLMSG_STR_APPL_ORG_DATA, offsetof(HVMD, ApplOriginData), 4},
    {KLMSG_STR_APPL_ID_DATA, offsetof(HVMD, ApplIdentityData), 32},
    {KLMSG_STR_APPL_NAME, offsetof(HVMD, PutApplName), 28},
    {KLMSG_STR_SEND_DATE, offsetof(HVMD, PutDate), 8},
    {KLMSG_STR_SEND_TIME, offsetof(HVMD, PutTime), 8},
};

/* Sets the integer properties first and then the strings, stopping at the first failure, so a
   failed call can leave the message partly filled. The result is 1 only when the stored code is
   exactly KL_ERR_OK; Deliver reports a 0 and goes on with the receive. */
int RetrMsgPropFromHVMD(HVMD md, HVMDE mde, int length, KLHMSG hMsg, int simulated,
                        KLERRCODE* status) {
    KLTR_ENTRY("RetrMsgPropFromHVMD");
    klErrReset(status, KL_COMP_SERVICE);
    KLERRCODE priv;
    int values[KLSRV_RCV_INT_COUNT];
    IntValues(&md, &mde, length, simulated, values);
    KLTR_TEXT("Set Message Properties");
    /* Each step reports into priv, so that its own outcome can be tested apart from what status
       has gathered so far. */
    klTzMsgSetIntProps(hMsg, KLSRV_RCV_INT_COUNT, rcvIntIds, values, &priv);
    klErrSet(status, priv.code, 0);
    if (!klErrOk(&priv)) {
        KLTR_TEXT("klTzMsgSetIntProps() failed.");
    } else {
        for (size_t i = 0; i < sizeof rcvStrProps / sizeof rcvStrProps[0]; i++) {
            const RcvStrProp* p = &rcvStrProps[i];
            /* The full field width is passed as the length, because these fixed fields need not
               end in a NUL. */
            klTzMsgSetStringProp(hMsg, p->id, p->width, (const char*)&md + p->offset, &priv);
            /* A failed id or format keeps its own code, while a failure in any later row becomes
               the one code for context properties. */
            if (i < KLSRV_RCV_ID_PROPS)
                klErrSet(status, priv.code, 0);
            else if (priv.code != KL_ERR_OK)
                klErrSet(status, KL_ERR_SET_CONTEXT_PROP_ERR, 0);
            if (!klErrOk(&priv)) break;
        }
    }
    KLTR_EXIT("RetrMsgPropFromHVMD", status->code);
    return status->code == KL_ERR_OK;
}

/* ---- poison messages -------------------------------------------------------------------- */

int klSrvRcvPoint(klTzService* srv, KLHPOL hPol, int point, int objectPoint, klIpContext* ctx,
                  klIpParms* parms, int* suppress, KLERRCODE* status) {
    KLERRCODE run;
    int index = KLIP_INDEX(point);
    /* A point that no handler uses counts as passed: the result is 1 and status is left untouched,
       so callers need no test of their own. */
    if (!klTzPolInvPointUsed(hPol, index, &run)) return 1;
    int ok = klTzPolRunHandlers(hPol, (int)sizeof KL_TRANSPORT_NAME, (char*)KL_TRANSPORT_NAME,
                                index, srv->custParms.length, srv->custParms.value, objectPoint,
                                ctx, parms, suppress, &run);
    /* The handlers' code is stored whatever the run returned, so a code left by a successful run
       reaches the caller too. */
    if (run.code != KL_ERR_OK) klErrSet(status, run.code, run.secondary);
    return ok;
}

/* A name slot's length up to its first NUL. */
static int NameLength(const char* value) { return (int)strnlen(value, KL_SLOT_MAX); }

/* Two queue names alike but for trailing blanks (an inquired name comes padded). */
static int SameQueue(const char* a, const char* b) {
    int la = NameLength(a), lb = NameLength(b);
    while (la > 0 && a[la - 1] == ' ') la--;
    while (lb > 0 && b[lb - 1] == ' ') lb--;
    /* Blank or empty names never match, so a service without a backout queue name is not taken for
       its own backout queue. "Q1" and "Q1" padded with blanks both trim to length 2 and match. */
    return la > 0 && la == lb && memcmp(a, b, (size_t)la) == 0;
}

/* The requeue's names must fit the object descriptor. */
static int CheckRequeueNames(klTzService* srv, KLERRCODE* status) {
    int qLen = NameLength(srv->backoutQName.value);
    int mLen = NameLength(srv->mgrName.value);
    /* A name of exactly 48 characters passes, as the descriptor field needs no closing NUL; 49 is
       refused, since the bounded copy in RequeuePut would cut it to a different name. */
    if (qLen > 48) {
        KLTR_TEXT("Queue name length error - length: %d, name %s", qLen, srv->backoutQName.value);
        klErrSet(status, KL_ERR_Q_NAME_LEN_ERR, 0);
        return 0;
    }
    if (mLen > 48) {
        KLTR_TEXT("Manager name length error - length %d, name %s", mLen, srv->mgrName.value);
        klErrSet(status, KL_ERR_Q_MGR_NAME_LEN_ERR, 0);
        return 0;
    }
    return 1;
}

/* The points around the put-one; 0 when handlers failed. */
static int RequeuePut(klTzService* srv, KLHPOL hPol, HCONN hConn, HVMD* md, void* buffer,
                      int* length, klIpContext* ctx, int* suppress, KLERRCODE* status) {
    HVOD od = HVOD_DEFAULT;
    HVPMO pmo = HVPMO_DEFAULT;
    /* Fixed fields, zeroed by the default; the names were checked to fit them. */
    memcpy(od.ObjectName, srv->backoutQName.value,
           strnlen(srv->backoutQName.value, sizeof od.ObjectName));
    memcpy(od.ObjectQMgrName, srv->mgrName.value,
           strnlen(srv->mgrName.value, sizeof od.ObjectQMgrName));
    /* The copy is put within the unit of work, so it stands or falls with that unit's commit or
       back-out. */
    pmo.Options = HVPMO_SYNCPOINT;
    /* When a handler suppresses the put, these hold whatever the handlers left in them, starting
       from 0. */
    int32_t cc = 0, reason = 0;
    klIpParms parms;
    memset(&parms, 0, sizeof parms);
    memcpy(parms.put1.strucId, "PHP1    ", 8);
    parms.put1.version = 1;
    /* The handlers get the addresses of the very variables the put reads, so a pre-point handler
       can replace the connection, buffer or length. Most of them are locals of this call, so a
       handler must not keep the pointers after it returns. */
    parms.put1.pHconn = &hConn;
    parms.put1.pObjectDescriptor = &od;
    parms.put1.pDescriptor = md;
    parms.put1.pPutOptions = &pmo;
    parms.put1.pBufferLength = length;
    parms.put1.ppBuffer = &buffer;
    parms.put1.pCompletionCode = &cc;
    parms.put1.pReason = &reason;
    /* A failure here ends the call before anything is put. */
    if (!klSrvRcvPoint(srv, hPol, KLIP_PRE_HVPUT1, KLIP_HANDLE_POISON_MSG, ctx, &parms, suppress,
                       status)) {
        KLTR_TEXT("klTzPolRunHandlers() in Pre HVPUT1 Failed");
        return 0;
    }
    /* The flag is cleared so that the point after the put starts fresh; that point runs for a
       suppressed put as well. */
    if (*suppress == 1) {
        KLTR_TEXT("Suppressing HVPUT1 function ");
        *suppress = 0;
    } else {
        klDynHVPUT1(hConn, &od, md, &pmo, *length, buffer, &cc, &reason);
    }
    if (!klSrvRcvPoint(srv, hPol, KLIP_POST_HVPUT1, KLIP_HANDLE_POISON_MSG, ctx, &parms, suppress,
                       status)) {
        KLTR_TEXT("klTzPolRunHandlers() in Post HV PUT1 Failed");
        return 0;
    }
    /* A successful requeue is reported too, with KL_ERR_BACKOUT_LIM_ERR, so the caller learns what
       became of the message. A completion code of warning takes the other branch, with the reason
       as secondary code. */
    if (cc == HVCC_OK) {
        KLTR_TEXT("Requeued Poison Message");
        klErrSet(status, KL_ERR_BACKOUT_LIM_ERR, 0);
    } else {
        KLTR_TEXT("Requeue Poison Message Failed with reason %d", reason);
        klErrSet(status, KL_ERR_BACKOUT_REQUEUE_ERR, reason);
    }
    /* The result speaks for the handlers only; a failed put shows in status. */
    return 1;
}

/* Lets the handlers of the poison point act first, then requeues a copy if the policy asks for it,
   the backout queue is a different queue and the names fit. The descriptor comes by value, so
   changes made to it by handlers around the put do not reach the caller's. The answer is read from
   status, which gathers the codes of all steps. */
int PoisonMsgHandler(KLHSRV hSrv, klTzService* srv, KLHPOL hPol, HCONN hConn, HVMD md, void* buffer,
                     int* length, KLERRCODE* status) {
    KLTR_ENTRY("PoisonMsgHandler");
    klErrReset(status, KL_COMP_SERVICE);
    int suppress = 0;
    klIpContext ctx;
    memset(&ctx, 0, sizeof ctx);
    memcpy(ctx.poison.strucId, "HPM     ", 8);
    ctx.poison.version = 1;
    ctx.poison.hSrv = hSrv;
    ctx.poison.hPol = hPol;
    ctx.poison.pData = buffer;
    ctx.poison.dataLen = *length;
    /* There are no call parameters to show at this point, hence the NULL; the handlers work from
       the context alone. */
    if (!klSrvRcvPoint(srv, hPol, KLIP_HANDLE_POISON_MSG, KLIP_HANDLE_POISON_MSG, &ctx, NULL,
                       &suppress, status)) {
        KLTR_TEXT("klTzPolRunHandlers() in Poison Message Handler Failed");
    } else if (suppress == 1) {
        KLTR_TEXT("Suppressing KLIP_HANDLE_POISON_MSG function ");
    } else {
        KLERRCODE priv;
        int id = KLPOL_INT_HANDLE_POISON_MSG, handle = 0;
        klTzPolGetIntProps(hPol, 1, &id, &handle, &priv);
        klErrSet(status, priv.code, priv.secondary);
        /* If the policy cannot be read, nothing is requeued and the read's code stands. */
        if (klErrOk(&priv) && handle == 1) {
            KLTR_TEXT("Requeue Poison Message");
            if (SameQueue(srv->backoutQName.value, srv->qName.value)) {
                /* a copy there would be delivered again: none is put */
                KLTR_TEXT("The queue is its own backout queue");
                klErrSet(status, KL_ERR_BACKOUT_REQUEUE_ERR, 0);
            } else if (CheckRequeueNames(srv, status)) {
                RequeuePut(srv, hPol, hConn, &md, buffer, length, &ctx, &suppress, status);
            }
        }
    }
    /* Reached on every path, so the service's last error also covers suppressed and failed
       handling. */
    klErrFold(&srv->lastError, status);
    KLTR_EXIT("PoisonMsgHandler", status->code);
    return klErrOk(status);
}
