/* Simulated message groups: ids, the descriptor extension and the accounting of the wait for
   a whole group. The whole-group browse that uses the queue calls lives with the receive
   engine's steps; everything here works on records only. */
#include "klsgp.h"

#include <pthread.h>
#include <string.h>

#include "klconv.h"
#include "klnames.h"

const unsigned char klSgpEbcdicPrefix[4] = {0xC8, 0xE5, 0xE9, 0x40};
const unsigned char klSgpEbcdicFirst[16] = {0xC6, 0xC9, 0xD9, 0xE2, 0xE3, 0x40, 0xC7, 0xD9,
                                            0xD7, 0xD4, 0xC5, 0xE2, 0xE2, 0xC1, 0xC7, 0xC5};
const unsigned char klSgpEbcdicMde[4] = {0xD4, 0xC4, 0xC5, 0x40};

/* Offsets of the extension's fields in message data. */
#define MDE_ENCODING 12
#define MDE_CCSID 16
#define MDE_FORMAT 20
#define MDE_GROUP_ID 32
#define MDE_SEQUENCE 56
#define MDE_MSG_FLAGS 64

int32_t klSwap32(int32_t value) {
    uint32_t v = (uint32_t)value;
    return (int32_t)((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
}

static int32_t readInt(const unsigned char* p, int native) {
    int32_t v;
    memcpy(&v, p, 4);
    return native ? v : klSwap32(v);
}

static int encodingIsNative(int32_t encoding) { return (encoding & 0xF) == (HVENC_NATIVE & 0xF); }

static SimGrpContext* newContext(void) {
    SimGrpContext* c = (SimGrpContext*)klMalloc(KLSGP_CONTEXT_TAG, sizeof(SimGrpContext));
    if (c != NULL) {
        memset(c, 0, sizeof(*c));
        c->sequence = 1;
    }
    return c;
}

void klDXRFreeContext(SimGrpContext** context) {
    if (context != NULL && *context != NULL) {
        klFree(KLSGP_CONTEXT_TAG, *context);
        *context = NULL;
    }
}

void* klDXRSendArea(const void* extension, int32_t extLen, const void* data, int32_t dataLen) {
    char* area = (char*)klMalloc(KLSGP_SEND_AREA_TAG, (size_t)extLen + (size_t)dataLen);
    if (area == NULL) return NULL;
    memcpy(area, extension, (size_t)extLen);
    memcpy(area + extLen, data, (size_t)dataLen);
    return area;
}

void klDXRStampExtension(void* data, int32_t len, const HVMDE* extension) {
    unsigned char* b = (unsigned char*)data;
    if (b == NULL || len < HVMDE_LENGTH_2 || memcmp(b, HVMDE_STRUC_ID, 4) != 0) return;
    memcpy(b + MDE_GROUP_ID, extension->GroupId, sizeof extension->GroupId);
    memcpy(b + MDE_SEQUENCE, &extension->MsgSeqNumber, sizeof extension->MsgSeqNumber);
}

/* ---- time stamps ------------------------------------------------------------------------ */

static void stampOf(int64_t seconds, int milliseconds, char* stamp) {
    char date[8], time[8];
    klFormatPutDateTime(seconds, milliseconds, date, time);
    memcpy(stamp, date + 4, 4);
    memcpy(stamp + 4, time, 8);
}

int klDXRGetPelcorTime(char* stamp) {
    KLTR_ENTRY("klDXRGetPelcorTime");
    int64_t seconds;
    int ms;
    klPcUtcNow(&seconds, &ms);
    stampOf(seconds, ms, stamp);
    KLTR_TEXT("pelcorTimebuf [%.12s]", stamp);
    KLTR_TEXT("timebuffer [%.12s]", stamp);
    KLTR_EXIT("klDXRGetPelcorTime", 0);
    return 0;
}

/* The 12 characters of a new group id behind its queue-manager name, unique on the machine
   without anything the processes share, 6 bits to a character: 4 characters of the process
   id (below 2^22 on Linux), then 8 of a number the process counts up from a random start,
   drawn when it makes its first id (48 bits). Two processes alive at once never make the same
   id; a process that has the id of an earlier one (reused, or in another PID namespace) meets
   the earlier one's numbers only by a chance of the ids made in 2^48. A child after fork
   draws a start of its own: counting on from its parent's, two children that come to have
   one process id (reused, or each in a new PID namespace) would make the same ids. */
static const char idDigits[65] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
static uint64_t idStart, idCount;

static void uniqueTail(char* out) {
    uint64_t start = __atomic_load_n(&idStart, __ATOMIC_SEQ_CST);
    if (start == 0) {
        uint64_t none = 0, drawn = klPcRandom64() | 1;
        __atomic_compare_exchange_n(&idStart, &none, drawn, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        start = __atomic_load_n(&idStart, __ATOMIC_SEQ_CST);
    }
    uint32_t pid = (uint32_t)klPcProcessId();
    uint64_t n = start + __atomic_fetch_add(&idCount, 1, __ATOMIC_SEQ_CST);
    for (int i = 0; i < 4; i++) out[i] = idDigits[(pid >> (6 * (3 - i))) & 63];
    for (int i = 0; i < 8; i++) out[4 + i] = idDigits[(n >> (6 * (7 - i))) & 63];
}

/* In a child, which has the forking thread alone: its first id draws a start again. */
static void idsAfterFork(void) {
    idStart = 0;
    idCount = 0;
}

__attribute__((constructor)) static void klSgpForkAttach(void) {
    pthread_atfork(NULL, NULL, idsAfterFork);
}

/* Time of day of a stamp in milliseconds, from its HHMMSSTH part. */
static int stampMillis(const char* stamp) {
    int d[8];
    for (int i = 0; i < 8; i++) {
        char c = stamp[4 + i];
        d[i] = (c >= '0' && c <= '9') ? c - '0' : 0;
    }
    return (d[0] * 10 + d[1]) * 3600000 + (d[2] * 10 + d[3]) * 60000 + (d[4] * 10 + d[5]) * 1000 +
           (d[6] * 10 + d[7]) * 10;
}

static int stampHour(const char* stamp) { return stampMillis(stamp) / 3600000; }

int klDXRCheckExpired(char* start, char* end, int* remainingWait) {
    KLTR_ENTRY("klDXRCheckExpired");
    int s = stampMillis(start), e = stampMillis(end);
    KLTR_TEXT("Start Millisecs :%d\n", s);
    KLTR_TEXT("End Millisecs :%d\n", e);
    int elapsed = e + 400 - s;
    if (stampHour(end) < stampHour(start)) elapsed += 86400000;
    int expired = 1;
    if (elapsed < *remainingWait) {
        *remainingWait -= elapsed;
        expired = 0;
    }
    KLTR_TEXT("Remaining Interval :%d\n", *remainingWait);
    KLTR_EXIT("klDXRCheckExpired", expired);
    return expired;
}

/* Accounts the time from the reference to now and makes now the reference. */
static int accountSince(char* start, int* remainingWait) {
    char end[KLSGP_STAMP_AREA] = {0};
    klDXRGetPelcorTime(end);
    int expired = klDXRCheckExpired(start, end, remainingWait);
    memcpy(start, end, KLSGP_STAMP_LEN);
    return expired;
}

int klDXRCheckTimeRemainingAndSleep(char* start, int* remainingWait, HVGMO* options) {
    KLTR_ENTRY("klDXRCheckTimeRemainingAndSleep");
    KLTR_TEXT("Getting End Time");
    int expired = accountSince(start, remainingWait);
    if (!expired) {
        long poll = options->WaitInterval / 10;
        if (poll < 1000) poll = 1000;
        KLTR_TEXT("Sleep Time %ld", poll);
        if (poll < *remainingWait) {
            xhvSleep((int)poll);
            expired = accountSince(start, remainingWait);
        }
    }
    KLTR_EXIT("klDXRCheckTimeRemainingAndSleep", expired);
    return expired;
}

/* ---- send side ---------------------------------------------------------------------------- */

int klDXRGenerateUnique(SimGrpContext* context, char* queueManagerName, KLERRCODE* status) {
    KLTR_ENTRY("klDXRGenerateUnique");
    klErrReset(status, KL_COMP_SERVICE);
    KLTR_TEXT("Building Reference");
    if (context == NULL || queueManagerName == NULL) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    } else {
        /* A short name is padded with blanks: its NUL would otherwise end the id. */
        const char* name = queueManagerName[0] != '\0' ? queueManagerName : "VKEL";
        size_t n = strnlen(name, 4);
        memset(context->groupId, ' ', 4);
        memcpy(context->groupId, name, n);
        uniqueTail(context->groupId + 4);
    }
    KLTR_EXIT("klDXRGenerateUnique", status->code);
    return klErrOk(status);
}

int klDXRBuildMsgId(HVMD* descriptor, SimGrpContext* context, int sequence, KLERRCODE* status) {
    KLTR_ENTRY("klDXRBuildMsgId");
    klErrReset(status, KL_COMP_SERVICE);
    if (descriptor == NULL || (context == NULL && sequence != 1)) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    } else {
        unsigned char* id = descriptor->MsgId;
        memset(id, 0, sizeof(descriptor->MsgId));
        memcpy(id, klSgpEbcdicPrefix, 4);
        if (sequence == 1)
            memcpy(id + 4, klSgpEbcdicFirst, 16);
        else
            memcpy(id + 4, context->groupId, strnlen(context->groupId, KLSGP_GROUP_ID_LEN));
        uint32_t be = (uint32_t)sequence;
        id[20] = (unsigned char)(be >> 24);
        id[21] = (unsigned char)(be >> 16);
        id[22] = (unsigned char)(be >> 8);
        id[23] = (unsigned char)be;
        KLTR_TEXT("Seq nbr = %ld", (long)sequence);
        if (context != NULL) KLTR_TEXT("Group Id = %.16s", context->groupId);
    }
    KLTR_EXIT("klDXRBuildMsgId", status->code);
    return klErrOk(status);
}

/* The first message makes the context and its group id; later ones must keep its persistence
   and priority. */
static int32_t startOrContinue(SimGrpContext** context, char* qmName, HVMD* md) {
    KLERRCODE priv;
    if (*context == NULL) {
        SimGrpContext* c = newContext();
        if (c == NULL) return KL_ERR_INSUFFICIENT_MEMORY;
        c->persistence = md->Persistence;
        c->priority = md->Priority;
        if (!klDXRGenerateUnique(c, qmName, &priv)) {
            klDXRFreeContext(&c);
            return priv.code;
        }
        *context = c;
        return priv.code;
    }
    if (md->Persistence != (*context)->persistence || md->Priority != (*context)->priority)
        return KL_ERR_PROPERTY_ID_ERR;
    (*context)->sequence++;
    return KL_ERR_OK;
}

int klDXRPrepGroupMsg(SimGrpContext** context, char* queueManagerName, HVMD* descriptor,
                      HVMDE* extension, HVPMO* putOptions, KLERRCODE* status) {
    KLTR_ENTRY("klDXRPrepGroupMsg");
    klErrReset(status, KL_COMP_SERVICE);
    KLERRCODE priv;
    if (context == NULL || queueManagerName == NULL || descriptor == NULL || extension == NULL) {
        KLTR_TEXT("Unexpected null");
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
        goto out;
    }
    int32_t rc = startOrContinue(context, queueManagerName, descriptor);
    klErrSet(status, rc, 0);
    if (!klErrOk(status)) goto out;
    SimGrpContext* c = *context;
    KLTR_TEXT("Building the MDE");
    memset(extension->GroupId, 0, sizeof(extension->GroupId));
    memcpy(extension->GroupId, c->groupId, KLSGP_GROUP_ID_LEN);
    extension->MsgSeqNumber = c->sequence;
    if (!klDXRBuildMsgId(descriptor, c, c->sequence, &priv)) {
        klErrSet(status, priv.code, 0);
        goto out;
    }
    memcpy(descriptor->CorrelId, extension->GroupId, sizeof(descriptor->CorrelId));
    if (c->sequence == 1)
        descriptor->Priority = 9;
    else if (descriptor->Priority == 9)
        descriptor->Priority = 8;
    if (extension->MsgFlags & HVMF_LAST_MSG_IN_GROUP) klDXRFreeContext(context);
out:
    KLTR_EXIT("klDXRPrepGroupMsg", status->code);
    return klErrOk(status);
}

/* ---- receive side ------------------------------------------------------------------------- */

int klDXRReceiveGroupMsgId(SimGrpContext* context, HVMD* descriptor, HVMDE* extension,
                           KLERRCODE* status) {
    KLTR_ENTRY("klDXRReceiveGroupMsgId");
    klErrReset(status, KL_COMP_SERVICE);
    KLERRCODE priv;
    int sequence = 1;
    if (context == NULL) {
        KLTR_TEXT("First Message in Group");
    } else {
        KLTR_TEXT("Group Context Found");
        sequence = ++context->sequence;
    }
    if (!klDXRBuildMsgId(descriptor, context, sequence, &priv)) klErrSet(status, priv.code, 0);
    KLTR_EXIT("klDXRReceiveGroupMsgId", status->code);
    return klErrOk(status);
}

int klDXRCheckLastInGroup(HVMD* descriptor, HVMD browsed, void* buffer, HVGMO* options) {
    KLTR_ENTRY("klDXRCheckLastInGroup");
    /* The browsed message's own encoding says how its extension is written. */
    int native = encodingIsNative(browsed.Encoding);
    if (native)
        KLTR_TEXT("Data Encoding same as Platform");
    else
        KLTR_TEXT("Data Encoding different from Platform  ");
    int last = 0;
    if (readInt((const unsigned char*)buffer + MDE_MSG_FLAGS, native) & HVMF_LAST_MSG_IN_GROUP) {
        KLTR_TEXT("Found Last Message in Group \n");
        memcpy(descriptor->CorrelId, browsed.CorrelId, sizeof(descriptor->CorrelId));
        options->MatchOptions |= HVMO_MATCH_CORREL_ID;
        last = 1;
    }
    KLTR_EXIT("klDXRCheckLastInGroup", last);
    return last;
}

/* 1 when the data starts with a whole extension: format "HVHMDE  ", at least 72 bytes and
   "MDE " in ASCII or EBCDIC. */
static int hasExtension(const HVMD* md, const unsigned char* buffer, int length) {
    if (buffer == NULL || length < HVMDE_LENGTH_2) return 0;
    if (memcmp(md->Format, HVFMT_MD_EXTENSION, 8) != 0) return 0;
    return memcmp(buffer, HVMDE_STRUC_ID, 4) == 0 || memcmp(buffer, klSgpEbcdicMde, 4) == 0;
}

/* The extension's fields into the caller's records: the descriptor afterwards describes the
   data behind the extension. */
static void takeExtension(HVMD* md, HVMDE* mde, const unsigned char* b, int defaultCcsid) {
    memcpy(mde->GroupId, b + MDE_GROUP_ID, sizeof(mde->GroupId));
    if (md->CodedCharSetId == defaultCcsid)
        memcpy(md->Format, b + MDE_FORMAT, 8);
    else
        klDXRXlateFormat((const char*)b + MDE_FORMAT, md->Format, md->CodedCharSetId, defaultCcsid,
                         8);
    int native = encodingIsNative(md->Encoding);
    mde->MsgSeqNumber = readInt(b + MDE_SEQUENCE, native);
    mde->MsgFlags = readInt(b + MDE_MSG_FLAGS, native);
    md->Encoding = readInt(b + MDE_ENCODING, native);
    md->CodedCharSetId = readInt(b + MDE_CCSID, native);
}

int klDXRGroupIdOf(const HVMD* descriptor, const void* buffer, int length, char* groupId) {
    const unsigned char* b = (const unsigned char*)buffer;
    if (!hasExtension(descriptor, b, length)) return 0;
    memcpy(groupId, b + MDE_GROUP_ID, KLSGP_GROUP_ID_LEN);
    return 1;
}

int klDXRGetHvmdeFromMsg(SimGrpContext** context, HVMD* descriptor, HVMDE* extension, void* buffer,
                         int length, int defaultCcsid, KLERRCODE* status) {
    KLTR_ENTRY("klDXRGetHvmdeFromMsg");
    klErrReset(status, KL_COMP_SERVICE);
    unsigned char* b = (unsigned char*)buffer;
    if (context == NULL || descriptor == NULL || extension == NULL) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
        goto out;
    }
    if (!hasExtension(descriptor, b, length)) {
        klErrSet(status, KL_ERR_NO_SIM_GROUP_MDE_DATA, 0);
        goto out;
    }
    takeExtension(descriptor, extension, b, defaultCcsid);
    memmove(b, b + HVMDE_LENGTH_2, (size_t)(length - HVMDE_LENGTH_2));
    memset(b + length - HVMDE_LENGTH_2, 0, HVMDE_LENGTH_2);
    if (extension->MsgFlags & HVMF_LAST_MSG_IN_GROUP) {
        klDXRFreeContext(context);
        goto out;
    }
    if (*context == NULL) {
        *context = newContext();
        if (*context == NULL) {
            klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
            goto out;
        }
        memcpy((*context)->groupId, extension->GroupId, KLSGP_GROUP_ID_LEN);
    }
    (*context)->sequence = extension->MsgSeqNumber;
out:
    KLTR_EXIT("klDXRGetHvmdeFromMsg", status->code);
    return klErrOk(status);
}
