/* The message object: create, reset, delete, last error, session handle, and the handle
   check and common frame that every message operation runs. */
#include <string.h>

#include "klhdr.h"
#include "klmsg.h"
#include "klmsgint.h"

klIdxTable* msgTable = NULL;

/* The table is created once, under the global lock, and never replaced: an acquire load sees
   it whole, without the lock. */
static klIdxTable* MsgTable() { return klIdxTableLoad(&msgTable); }

static const KLERRCODE kMsgOk = {1, KL_ERR_OK, 0, KL_COMP_MESSAGE};

/* The record of a handle, held (see the holds of kltables.h); NULL with nothing held. */
static klTzMessage* HoldMessage(KLHMSG hMsg) {
    klIdxTable* table = MsgTable();
    if (hMsg <= 0 || KL_HANDLE_TYPE(hMsg) != KL_HTYPE_MESSAGE || table == NULL) return NULL;
    void* entry = klIdxTableHold(table, KL_HANDLE_INDEX(hMsg));
    if (entry == NULL) return NULL;
    klTzMessage* msg = (klTzMessage*)entry;
    if (entry == (void*)-1 ||
        memcmp(msg->eyeCatcher, KLMSG_EYECATCHER, KLMSG_EYECATCHER_LEN) != 0) {
        klIdxTableRelease(table, KL_HANDLE_INDEX(hMsg));
        return NULL;
    }
    return msg;
}

klTzMessage* klTzMsgFromHandle(KLHMSG hMsg) {
    klTzMessage* msg = HoldMessage(hMsg);
    if (msg != NULL) klIdxTableRelease(MsgTable(), KL_HANDLE_INDEX(hMsg));
    return msg;
}

klTzMessage* klTzMsgHold(KLHMSG hMsg) { return HoldMessage(hMsg); }

KLHSES klTzMsgOwner(KLHMSG hMsg, int* held) {
    *held = 0;
    if (hMsg <= 0 || KL_HANDLE_TYPE(hMsg) != KL_HTYPE_MESSAGE) return 0;
    klTzMessage* msg = (klTzMessage*)klIdxTableTryHold(MsgTable(), KL_HANDLE_INDEX(hMsg));
    if (msg == NULL) return 0;
    if (msg != (void*)-1 && memcmp(msg->eyeCatcher, KLMSG_EYECATCHER, KLMSG_EYECATCHER_LEN) == 0) {
        *held = 1;
        return msg->session;
    }
    klIdxTableRelease(MsgTable(), KL_HANDLE_INDEX(hMsg));
    return 0;
}

void klTzMsgReleaseHandle(KLHMSG hMsg) { klIdxTableRelease(MsgTable(), KL_HANDLE_INDEX(hMsg)); }

void klTzMsgRelease(klTzMessage* msg) {
    if (msg != NULL) klIdxTableReleaseEntry(MsgTable(), msg);
}

/* ownLock 1: the caller holds the lock of the message's session (all but the lookup of that
   session itself, which the C interface's frame makes before it locks). */
static klTzMessage* FrameBegin(KLHMSG hMsg, KLERRCODE* status, int ownLock) {
    klErrReset(status, KL_COMP_MESSAGE);
    klTzMessage* msg = HoldMessage(hMsg);
    if (msg == NULL) {
        KLTR_TEXT("Invalid handle  0x%X (%p) or version. ", (unsigned)hMsg, (void*)msg);
        klErrSet(status, KL_ERR_MESSAGE_HANDLE_ERR, 0);
        return NULL;
    }
    KLTR_TEXT("Object pointer %p", (void*)msg);
    if (ownLock) KL_ASSERT_SESSION(msg->session, "klTzMsgFrameBegin");
    return msg;
}

klTzMessage* klTzMsgFrameBegin(KLHMSG hMsg, KLERRCODE* status) {
    return FrameBegin(hMsg, status, 1);
}

int klTzMsgFrameEnd(klTzMessage* msg, KLERRCODE* status) {
    if (msg != NULL) klErrFold(&msg->lastError, status);
    klTzMsgRelease(msg);
    return klErrOk(status);
}

static void SetSlot(StringSlot* slot, const char* value, int length) {
    memset(slot->value, 0, sizeof slot->value);
    if (length > 0) memcpy(slot->value, value, (size_t)length);
    slot->length = length;
    slot->flag = 1;
    slot->reserved = 0;
}

void klMsgCloseConverter(KLCONVRT** slot) {
    if (*slot != NULL) {
        KLERRCODE priv;
        klCloseConverter(*slot, &priv);
        *slot = NULL;
    }
}

/* Closes whichever of the five converters are open; their results are ignored. */
void klMsgCloseConverters(klTzMessage* msg) {
    KLCONVRT** cnvs[] = {&msg->cnvToAppl, &msg->cnvElemToU, &msg->cnvLitToU, &msg->cnvUToElem,
                         &msg->cnvUToLit};
    for (KLCONVRT** c : cnvs) klMsgCloseConverter(c);
}

/* The default image of every field from applOrgData through cnvUToLit. The converters must
   have been closed by the caller. */
static void SetDefaults(klTzMessage* m) {
    StringSlot* slots[] = {&m->applOrgData, &m->applIdData, &m->format,   &m->applName,
                           &m->userId,      &m->sendDate,   &m->sendTime, &m->acctToken,
                           &m->correlId,    &m->msgId,      &m->groupId};
    for (StringSlot* s : slots) SetSlot(s, NULL, 0);
    SetSlot(&m->format, KLMSG_DEFAULT_FORMAT, 8);
    m->backoutCount = 0;
    m->ccsid = 0;
    m->msgDataLen = 0;
    m->msgLen = 0;
    m->originalLen = -1;
    m->dataOffset = 0;
    m->headerLen = 0;
    m->intEncoding = 1;
    m->decEncoding = 1;
    m->floatEncoding = 1;
    m->expiry = -1;
    m->feedback = 0;
    m->msgType = 8;
    m->seqNo = 1;
    m->persistent = 0;
    m->priority = 0;
    m->roException = 0;
    m->roExpiry = 0;
    m->roCoa = 0;
    m->roCod = 0;
    m->roPan = 0;
    m->roNan = 0;
    m->roNewMsgId = 1;
    m->roCopyMsgId = 1;
    m->roDiscard = 0;
    m->segments = 0;
    m->inGroup = 0;
    m->hasContext = 0;
    m->applType = -1;
    m->applCodePage = 0;
    m->elementCcsid = 0;
    m->literalCcsid = KLMSG_LITERAL_CCSID;
    m->cnvToAppl = m->cnvElemToU = m->cnvLitToU = m->cnvUToElem = m->cnvUToLit = NULL;
}

static void FreeScratch(klTzMessage* m) {
    if (m->nameScratch) {
        klFree("Name String", m->nameScratch);
        m->nameScratch = NULL;
    }
    if (m->valueScratch) {
        klFree("Value String", m->valueScratch);
        m->valueScratch = NULL;
    }
    if (m->typeScratch) {
        klFree("Type String", m->typeScratch);
        m->typeScratch = NULL;
    }
}

/* A new zeroed buffer of the default size: a data length set by property beyond the written
   bytes must never send what the heap left in it. NULL when memory runs out. */
static unsigned char* NewBuffer() {
    unsigned char* b = (unsigned char*)klMalloc("Message Buffer", KLMSG_BUFFER_SIZE);
    if (b != NULL) memset(b, 0, KLMSG_BUFFER_SIZE);
    return b;
}

KLHMSG klTzMsgCreate(int reserved, int nameLen, const char* name, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgCreate");
    klErrReset(status, KL_COMP_MESSAGE);
    KLHMSG handle = 0;
    klTzMessage* msg = NULL;
    int length = nameLen;
    if (length == -1) length = name != NULL ? (int)strnlen(name, KLMSG_MAX_NAME_LEN + 1) : 0;
    if (length < 1 || length > KLMSG_MAX_NAME_LEN) {
        KLTR_TEXT("Message name length [%d] invalid", length);
        klErrSet(status, KL_ERR_MSG_NAME_LEN_ERR, 0);
    } else if (name == NULL) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    } else if ((msg = (klTzMessage*)klMalloc("Message", sizeof(klTzMessage))) == NULL) {
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
    } else {
        if (MsgTable() == NULL) {
            klLockGlobal();
            if (MsgTable() == NULL) klIdxTableCreate(&msgTable);
            klUnlockGlobal("klTzMsgCreate");
        }
        if (MsgTable() == NULL) {
            KLTR_TEXT("KL_CREATE_MSG_TABLE failed.");
            klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
            klFree("Message", msg);
            msg = NULL;
        }
    }
    if (msg != NULL) {
        memset(msg, 0, sizeof *msg);
        SetDefaults(msg);
        /* a name longer than a slot is cut to its first 512 bytes */
        SetSlot(&msg->name, name, length < KL_SLOT_MAX ? length : KL_SLOT_MAX);
        /* the session creating it, before any other thread can reach it by its handle */
        msg->session = klIdxOwnerSession;
        msg->userContext = 0;
        msg->lastError = kMsgOk;
        msg->buffer = NewBuffer();
        int ok = msg->buffer != NULL;
        if (ok) {
            KLTR_TEXT("message object created -[%ld]", (long)(intptr_t)msg);
            InitWideConstants();
            msg->nameScratch = klMalloc("Name String", KLMSG_SCRATCH_SIZE);
            msg->valueScratch = klMalloc("Value String", KLMSG_SCRATCH_SIZE);
            msg->typeScratch = klMalloc("Type String", KLMSG_SCRATCH_SIZE);
            ok = msg->nameScratch && msg->valueScratch && msg->typeScratch;
        }
        if (ok) {
            msg->bufferSize = KLMSG_BUFFER_SIZE;
            msg->data = msg->buffer + KLMSG_HEADER_ROOM;
            msg->dataCapacity = KLMSG_BUFFER_SIZE - KLMSG_HEADER_ROOM;
            memcpy(msg->eyeCatcher, KLMSG_EYECATCHER, KLMSG_EYECATCHER_LEN);
            int index = klIdxTableAddUnpublished(&msgTable, msg);
            if (index > KL_HANDLE_INDEX(-1)) {
                /* an index that would run into the type bits is never handed out */
                klIdxTableDeleteIndex(MsgTable(), index, 1);
                index = -1;
            }
            handle = index | KLMSG_HANDLE_TAG;
            if (handle == -1) {
                KLTR_TEXT("KL_MAKE_KLHMSG failed.");
                ok = 0;
            }
        }
        if (!ok) {
            klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
            FreeScratch(msg);
            if (msg->buffer) klFree("Message Buffer", msg->buffer);
            memset(msg->eyeCatcher, 0, KLMSG_EYECATCHER_LEN);
            klFree("Message", msg);
            msg = NULL;
            handle = 0;
        } else {
            KLERRCODE priv;
            klTzMsgClearErrorCodes(handle, &priv);
        }
    }
    KLTR_EXIT("klTzMsgCreate", status->code);
    return klErrOk(status) ? handle : 0;
}

/* Empties the data: keeps a buffer of 1024 to 10240 bytes (cleared), otherwise makes a new
   one of 5120 bytes, as it does while an engine reads the buffer's bytes (klTzMsgPinBytes).
   Returns 0 when no buffer could be had. */
static int EmptyData(klTzMessage* m) {
    if (m->buffer != NULL && (m->bytePins > 0 || m->bufferSize > KLMSG_KEEP_BUFFER_MAX ||
                              m->bufferSize < KLMSG_HEADER_ROOM)) {
        if (!klMsgFreeBuffer(m, m->buffer)) return 0; /* the message stays as it was */
        m->buffer = NULL;
    } else if (m->buffer != NULL) {
        memset(m->buffer, 0, (size_t)m->bufferSize);
    }
    if (m->buffer == NULL) {
        m->buffer = NewBuffer();
        m->bufferSize = m->buffer ? KLMSG_BUFFER_SIZE : 0;
    }
    m->dataOffset = m->msgDataLen = m->headerLen = m->msgLen = 0;
    if (m->buffer == NULL) {
        m->data = NULL;
        m->dataCapacity = 0;
        return 0;
    }
    m->data = m->buffer + KLMSG_HEADER_ROOM;
    m->dataCapacity = m->bufferSize - KLMSG_HEADER_ROOM;
    return 1;
}

/* Deletes the message's element lists, the current one and the one saved beside it. */
static void DropElements(klTzMessage* msg) {
    if (msg->elements) {
        klUHashTableDelete(msg->elements);
        msg->elements = NULL;
    }
    if (msg->savedElements) {
        klUHashTableDelete(msg->savedElements);
        msg->savedElements = NULL;
    }
}

int klTzMsgReset(KLHMSG hMsg, int options, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgReset");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        KLTR_TEXT("options: %d", options);
        if (options == 0) {
            klMsgCloseConverters(msg);
            SetDefaults(msg);
            DropElements(msg);
            msg->lastError = kMsgOk;
        }
        if (!EmptyData(msg)) klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgReset", status->code);
    return rc;
}

void FreeMsgMemory(klTzMessage* msg) {
    KLTR_ENTRY("FreeMsgMemory");
    if (msg->buffer) klFree("Message Buffer", msg->buffer);
    klMsgFreeRetired(msg); /* none: a pinned message is held, and never deleted */
    msg->buffer = msg->data = NULL;
    msg->bufferSize = msg->dataCapacity = 0;
    DropElements(msg);
    FreeScratch(msg);
    KLTR_EXIT("FreeMsgMemory", 0);
}

int klTzMsgDelete(KLHMSG* pHandle, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgDelete");
    klTzMessage* msg = NULL;
    if (pHandle == NULL) {
        klErrReset(status, KL_COMP_MESSAGE);
        KLTR_TEXT("Invalid handle pointer (%p).", (void*)pHandle);
        klErrSet(status, KL_ERR_MESSAGE_HANDLE_ERR, 0);
    } else {
        msg = klTzMsgFrameBegin(*pHandle, status);
    }
    if (msg != NULL && !klIdxTableClose(MsgTable(), KL_HANDLE_INDEX(*pHandle), 1)) {
        /* a call on this thread (a policy handler's caller) is still working on it */
        KLTR_TEXT("Object %p is in use", (void*)msg);
        klErrSet(status, KL_ERR_MESSAGE_HANDLE_ERR, 0);
        klTzMsgRelease(msg);
        msg = NULL;
    }
    if (msg != NULL) {
        memset(msg->eyeCatcher, 0, KLMSG_EYECATCHER_LEN);
        klMsgCloseConverters(msg);
        FreeMsgMemory(msg);
        int result =
            klIdxTableDeleteIndex(MsgTable(), KL_HANDLE_INDEX(*pHandle), 1) | KLMSG_HANDLE_TAG;
        klIdxTableRelease(MsgTable(), KL_HANDLE_INDEX(*pHandle));
        klFree("Message", msg);
        if (result != -1) {
            KLTR_TEXT("KL_DELETE_KLHMSG failed.");
            xhv_xcsPRBX("klTzMsgDelete", 1, 0, 0, "KL_DELETE_KLHMSG failed", "", "");
            klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        }
        *pHandle = -1;
    }
    KLTR_EXIT("klTzMsgDelete", status->code);
    return klErrOk(status);
}

/* Handle check of the last-error operations, with their own trace texts: the record, held. */
static klTzMessage* CheckLastErrorHandle(KLHMSG hMsg) {
    void* entry = NULL;
    klIdxTable* table = MsgTable();
    if (hMsg > 0 && KL_HANDLE_TYPE(hMsg) == KL_HTYPE_MESSAGE && table != NULL)
        entry = klIdxTableHold(table, KL_HANDLE_INDEX(hMsg));
    if (entry == NULL) {
        KLTR_TEXT("Unexpected NULL handle");
        return NULL;
    }
    klTzMessage* msg = (klTzMessage*)entry;
    if (entry == (void*)-1) {
        KLTR_TEXT("Invalid handle 0x%X", (unsigned)hMsg);
        msg = NULL;
    } else if (memcmp(msg->eyeCatcher, KLMSG_EYECATCHER, KLMSG_EYECATCHER_LEN) != 0) {
        KLTR_TEXT("Invalid version [%ld]", (long)hMsg);
        msg = NULL;
    }
    if (msg == NULL) klIdxTableRelease(table, KL_HANDLE_INDEX(hMsg));
    return msg;
}

int klTzMsgGetLastError(KLHMSG hMsg, KLERRCODE* out) {
    KLTR_ENTRY("klTzMsgGetLastError");
    int rc = 0;
    klTzMessage* msg = CheckLastErrorHandle(hMsg);
    if (msg == NULL) {
        if (out != NULL) klErrReplace(out, KL_ERR_MESSAGE_HANDLE_ERR, out->secondary);
    } else if (out == NULL) {
        klErrReplace(&msg->lastError, KL_ERR_NULL_ERRORCODE, 0);
    } else {
        *out = msg->lastError;
        rc = 1;
    }
    klTzMsgRelease(msg);
    KLTR_EXIT("klTzMsgGetLastError", rc ? KL_ERR_OK : KL_ERR_MESSAGE_HANDLE_ERR);
    return rc;
}

int klTzMsgSetLastError(KLHMSG hMsg, KLERRCODE error) {
    KLTR_ENTRY("klTzMsgSetLastError");
    klTzMessage* msg = CheckLastErrorHandle(hMsg);
    if (msg != NULL) klErrFold(&msg->lastError, &error);
    klTzMsgRelease(msg);
    KLTR_EXIT("klTzMsgSetLastError", msg ? KL_ERR_OK : KL_ERR_MESSAGE_HANDLE_ERR);
    return msg != NULL;
}

int klTzMsgClearErrorCodes(KLHMSG hMsg, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgClearErrorCodes");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) msg->lastError = kMsgOk;
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgClearErrorCodes", status->code);
    return rc;
}

int klTzMsgSetSessionHandle(KLHMSG hMsg, KLHSES session, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgSetSessionHandle");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        KLTR_TEXT("session handle 0x%X", (unsigned)session);
        msg->session = session;
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgSetSessionHandle", status->code);
    return rc;
}

/* The frame holds the record: a delete frees it only once the hold is released, so a caller
   without a session lock reads a live record. The lines of the table lock this read once
   took stay in the trace. */
int klTzMsgGetSessionHandle(KLHMSG hMsg, KLHSES* pSession, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgGetSessionHandle");
    klIdxTable* table = MsgTable();
    if (table != NULL) klIdxTableTraceLock(table);
    klTzMessage* msg = FrameBegin(hMsg, status, 0);
    if (msg != NULL) {
        if (pSession == NULL)
            klErrSet(status, KL_ERR_NULL_POINTER, 0);
        else
            *pSession = msg->session;
    }
    int rc = klTzMsgFrameEnd(msg, status);
    if (table != NULL) klIdxTableTraceUnlock(table);
    KLTR_EXIT("klTzMsgGetSessionHandle", status->code);
    return rc;
}
