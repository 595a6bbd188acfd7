/* Sessions: handle check, the session lock and its pool of lock records, the frame of the
   exported session functions, the services other layers call, and the session's last
   error. */
#include <stdlib.h>
#include <string.h>

#include "klsesint.h"

klIdxTable* klSesTable = NULL;

/* ---- handle check ------------------------------------------------------------------------ */
enum { SES_FOUND, SES_REFUSED, SES_BAD_EYE };
/* How a failed check is traced: the frame (with dumps), the services of other layers (no
   dumps), the last-error functions (their own lines). */
enum { CHECK_FRAME, CHECK_SERVICE, CHECK_LASTERROR };

/* Resolves the handle and notes the lock record and its generation while the record is held;
   a deletion waits for the hold before it frees the record. The record's address is handed
   back for the trace texts and to callers that hold the session's lock; with keep, a session
   found stays held until sesLetGo, for callers that may hold no lock of it. */
static int sesLookup(KLHSES h, klTzSession** pRec, char actual[20], klSesHold* hold, int keep) {
    int rc = SES_REFUSED;
    *pRec = NULL;
    klIdxTable* table = klIdxTableLoad(&klSesTable);
    if (h <= 0 || KL_HANDLE_TYPE(h) != KL_HTYPE_SESSION || table == NULL) return rc;
    klIdxTableTraceLock(table);
    klTzSession* s = (klTzSession*)klIdxTableHold(table, KL_HANDLE_INDEX(h));
    if (s != NULL && s != (void*)-1) {
        *pRec = s;
        if (memcmp(s->strucId, KLSES_EYECATCHER, 20) != 0) {
            memcpy(actual, s->strucId, 20);
            rc = SES_BAD_EYE;
        } else if (s->forkGeneration != klForkGeneration) {
            /* a parent's session in a forked child: its lock may be held for ever */
        } else if (__atomic_load_n(&s->pLock->state, __ATOMIC_ACQUIRE) == 1) {
            hold->lock = s->pLock;
            hold->generation = __atomic_load_n(&s->pLock->generation, __ATOMIC_ACQUIRE);
            hold->record = s;
            hold->session = h;
            rc = SES_FOUND;
        }
    }
    if (s != NULL && !(keep && rc == SES_FOUND)) klIdxTableRelease(table, KL_HANDLE_INDEX(h));
    klIdxTableTraceUnlock(table);
    return rc;
}

static void sesLetGo(KLHSES h, const klTzSession* s) {
    if (s != NULL) klIdxTableRelease(klSesTable, KL_HANDLE_INDEX(h));
}

static klTzSession* sesCheck(KLHSES h, klSesHold* hold, int mode, int keep) {
    klTzSession* s;
    char actual[20];
    klSesHold local;
    hold = hold ? hold : &local;
    hold->lock = NULL;
    int rc = sesLookup(h, &s, actual, hold, keep);
    if (rc == SES_FOUND) {
        if (mode != CHECK_LASTERROR) KLTR_TEXT("Object pointer %p", (void*)s);
        return s;
    }
    if (mode == CHECK_LASTERROR) {
        if (s == NULL)
            KLTR_TEXT("Unexpected NULL handle");
        else
            KLTR_TEXT("Invalid version [%ld]", (long)(intptr_t)s);
        return NULL;
    }
    KLTR_TEXT("Invalid handle  0x%X (%p) or version. ", (unsigned)h, (void*)s);
    if (rc == SES_BAD_EYE && mode == CHECK_FRAME) {
        KLTR_DATA(KLSES_EYECATCHER, 20, "Expected");
        KLTR_DATA(actual, 20, "Actual");
    }
    return NULL;
}

klTzSession* klSesFind(KLHSES hSes) { return sesCheck(hSes, NULL, CHECK_SERVICE, 0); }

/* ---- the session lock -------------------------------------------------------------------- */
/* The thread now works for the held session: what it creates belongs to it. */
static void sesOwn(klSesHold* hold) {
    hold->outer = klIdxOwnerSession;
    hold->made = klIdxTableUnpublished();
    klIdxOwnerSession = hold->session;
    klLockOwnSession(hold->session);
}

/* Acquires the noted lock record; the session must still own it afterwards. A thread that
   waited while the session was deleted finds the record free or with a new generation and
   lets it go at once. */

static int sesAcquire(klSesHold* hold, void (*beforeWait)(void*), void* arg) {
    klLock* l = hold->lock;
    if (beforeWait == NULL || !klLockTryAcquire(l)) {
        if (beforeWait != NULL) beforeWait(arg);
        klLockAcquire(l);
    }
    int32_t state = __atomic_load_n(&l->state, __ATOMIC_ACQUIRE);
    int32_t gen = __atomic_load_n(&l->generation, __ATOMIC_ACQUIRE);
    if (state == 1 && gen == hold->generation) {
        sesOwn(hold);
        return 1;
    }
    KLTR_TEXT("Lock ownerId changed or (unowned) %d -> %d (%d) ", hold->generation, gen, state);
    klLockRelease(l, "klLOCK_SESSION");
    hold->lock = NULL;
    return 0;
}

int klSesLockSessionThen(KLHSES session, klSesHold* hold, void (*beforeWait)(void*), void* arg) {
    klTzSession* s;
    char actual[20];
    hold->lock = NULL;
    if (sesLookup(session, &s, actual, hold, 0) != SES_FOUND) return 0;
    return sesAcquire(hold, beforeWait, arg);
}

int klSesLockSession(KLHSES session, klSesHold* hold) {
    return klSesLockSessionThen(session, hold, NULL, NULL);
}

void klSesUnlockSession(klSesHold* hold, const char* fn) {
    if (hold->lock == NULL) return;
    /* A call that found no object behind its handle goes on under the global lock, not a
       session's: the objects made here appear between such calls, never during one. */
    xhvControlBlock* cb = klCB();
    klLock* global = klIdxTableUnpublished() > hold->made && cb != NULL ? &cb->globalLock : NULL;
    if (global != NULL) klLockAcquire(global);
    klIdxTablePublish(hold->made);
    if (global != NULL) klLockRelease(global, fn);
    klIdxOwnerSession = hold->outer;
    if (hold->session != 0) klLockDisownSession(hold->session);
    klLockRelease(hold->lock, fn);
    hold->lock = NULL;
}

int klSesHoldLive(const klSesHold* hold) {
    return hold->lock != NULL && __atomic_load_n(&hold->lock->state, __ATOMIC_ACQUIRE) == 1 &&
           __atomic_load_n(&hold->lock->generation, __ATOMIC_ACQUIRE) == hold->generation;
}

/* A lock record from the pool behind the control block's object lock, which itself is never
   handed out. A record is taken under the global lock and marked in use with a new
   generation; then it is acquired and kept (in hold) for the session being created: a thread
   that still holds it from a deleted session has let it go by then, and no other thread
   works on the new session before its creator has built it. */
klLock* klSesTakeLock(klSesHold* hold) {
    xhvControlBlock* cb = klCB();
    klLock* last = &cb->objectLock;
    klLock* l;
    KLTR_TEXT("Allocating Object lock");
    klLockGlobal();
    for (l = last->next; l != NULL && __atomic_load_n(&l->state, __ATOMIC_ACQUIRE) != 0;
         l = l->next)
        last = l;
    if (l == NULL) {
        /* room after the record, so that no other session's record shares its cache lines */
        l = (klLock*)klMalloc("klLock", sizeof(klLock) + 128);
        if (l != NULL) {
            KLTR_TEXT("klLOCK_OBJECT_INIT(%p)", (void*)l);
            klLockInit(l, 0, KL_RANK_SESSION, "a session's lock");
            last->next = l;
            KLTR_TEXT("Malloced new object lock");
        }
    }
    if (l != NULL) {
        hold->generation = __atomic_add_fetch(&l->generation, 1, __ATOMIC_ACQ_REL);
        __atomic_store_n(&l->state, 1, __ATOMIC_RELEASE);
        KLTR_TEXT("Allocated object lock %p", (void*)l);
    }
    klUnlockGlobal("klSessCreateX");
    if (l != NULL) {
        klLockAcquire(l);
        hold->lock = l;
        hold->record = NULL;
        hold->session = 0;
        hold->outer = klIdxOwnerSession;
        hold->made = klIdxTableUnpublished();
    }
    return l;
}

/* Gives a held record back to the pool: the generation changes while the lock is held, so
   every thread waiting on it sees the session gone, then the hold is released. */
void klSesGiveLock(klSesHold* hold) {
    klLock* l = hold->lock;
    __atomic_add_fetch(&l->generation, 1, __ATOMIC_ACQ_REL);
    __atomic_store_n(&l->state, 0, __ATOMIC_RELEASE);
    klSesUnlockSession(hold, "klSesDelete");
}

/* ---- frame ------------------------------------------------------------------------------- */
static void frameStart(klSesFrame* f, const char* fn) {
    f->fn = fn;
    klErrReset(&f->result, KL_COMP_SESSION);
    klErrReset(&f->work, KL_COMP_SESSION);
    f->hold.lock = NULL;
    f->hold.record = NULL;
    f->handle = 0;
    klTraceFrame(0, fn, (int)strlen(fn), 0);
}

klTzSession* klSesEnter(klSesFrame* f, const char* fn, KLHSES hSes) {
    frameStart(f, fn);
    f->handle = hSes;
    klTzSession* s = sesCheck(hSes, &f->hold, CHECK_FRAME, 0);
    if (s != NULL && sesAcquire(&f->hold, NULL, NULL)) return s;
    klErrSet(&f->result, KL_ERR_SESSION_HANDLE_ERR, 0);
    return NULL;
}

/* Translation, out-parameters and exit trace; the reason code. */
static int32_t frameReport(const char* fn, const KLERRCODE* result, int32_t* pCompCode,
                           int32_t* pReason, int32_t* pCompletion) {
    KLERRI info;
    KLERRCODE st = {1, result->code, result->secondary, KL_COMP_SESSION};
    klErrInitInfo(&info);
    klErrTranslate(st, &info);
    if (pCompCode != NULL) *pCompCode = info.completion;
    if (pReason != NULL) *pReason = info.reason;
    *pCompletion = info.completion;
    return info.reason;
}

int klSesLeave(klSesFrame* f, int storeLastError, int32_t* pCompCode, int32_t* pReason) {
    int32_t completion;
    if (storeLastError && klSesHoldLive(&f->hold))
        klErrFold(&((klTzSession*)f->hold.record)->lastError, &f->result);
    int32_t reason = frameReport(f->fn, &f->result, pCompCode, pReason, &completion);
    klSesUnlockSession(&f->hold, f->fn);
    klTraceFrame(1, f->fn, (int)strlen(f->fn), reason);
    return completion != KLCC_FAILED;
}

/* Ends a call that had no session to lock (creation, a NULL handle pointer). */
int klSesLeaveUnlocked(klSesFrame* f, int32_t* pCompCode, int32_t* pReason) {
    f->hold.lock = NULL;
    return klSesLeave(f, 0, pCompCode, pReason);
}

void klSesFrameStart(klSesFrame* f, const char* fn) { frameStart(f, fn); }

/* ---- services for other layers ----------------------------------------------------------- */
/* The services may run without the session's lock (for an object named beside the call's
   own, or in a call that went on under the global lock): the record is held until serviceEnd,
   so that a deletion of the session on another thread cannot free it meanwhile. */
static klTzSession* serviceStart(const char* fn, KLHSES h, KLERRCODE* st) {
    klTraceFrame(0, fn, (int)strlen(fn), 0);
    klErrReset(st, KL_COMP_SESSION);
    klTzSession* s = sesCheck(h, NULL, CHECK_SERVICE, 1);
    if (s == NULL) klErrSet(st, KL_ERR_SESSION_HANDLE_ERR, 0);
    return s;
}

static int serviceEnd(const char* fn, KLHSES h, const klTzSession* s, const KLERRCODE* st,
                      int traceCode) {
    sesLetGo(h, s);
    klTraceFrame(1, fn, (int)strlen(fn), traceCode);
    return klErrOk(st);
}

static const char* const sesPropNames[] = {"KLSES_INT_OPEN", "KLSES_INT_DFT_CCSID",
                                           "KLSES_INT_CON_TRP_TYPE"};

static int32_t* sesIntField(klTzSession* s, int id) {
    switch (id) {
        case KLSES_INT_OPEN: return &s->isOpen;
        case KLSES_INT_DFT_CCSID: return &s->dftCCSID;
        case KLSES_INT_CON_TRP_TYPE: return &s->conTrpType;
        default: return NULL;
    }
}

int klTzSesGetIntProps(KLHSES session, int reserved, int count, int ids[], int values[],
                       KLERRCODE* status) {
    static const char fn[] = "klTzSesGetIntProps";
    klTzSession* s = serviceStart(fn, session, status);
    if (s == NULL) return serviceEnd(fn, session, s, status, status->code);
    if (ids == NULL) {
        KLTR_TEXT("[%s] - [%s]: null pointer", fn, "aPropIds");
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    } else if (count != 0 && values == NULL) {
        KLTR_TEXT("klTzSesGetIntProps pointer error");
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    } else {
        for (int i = 0; i < count; i++) {
            int32_t* field = sesIntField(s, ids[i]);
            if (field == NULL) {
                KLTR_TEXT("get session integer property error - ID[%x]", ids[i]);
                klErrSet(status, KL_ERR_PROPERTY_ID_ERR, ids[i]);
                break;
            }
            values[i] = *field;
            KLTR_TEXT("get [%s] as [0x%x]", sesPropNames[ids[i] - 1], values[i]);
        }
    }
    klErrFold(&s->lastError, status);
    return serviceEnd(fn, session, s, status, status->code);
}

KLHCON klTzSesGetConnectionHandle(KLHSES session, KLERRCODE* status) {
    static const char fn[] = "klTzSesGetConnectionHandle";
    klTzSession* s = serviceStart(fn, session, status);
    KLHCON h = s != NULL ? s->hSesConnection : 0;
    return serviceEnd(fn, session, s, status, status->code) ? h : 0;
}

KLHPOL klTzSesGetOpenPolicyHandle(KLHSES session, KLERRCODE* status) {
    static const char fn[] = "klTzSesGetOpenPolicyHandle";
    klTzSession* s = serviceStart(fn, session, status);
    KLHPOL h = s != NULL ? s->hSesOpenPolicy : 0;
    return serviceEnd(fn, session, s, status, status->code) ? h : 0;
}

/* Synonym -2 .. -10 -> default field. */
static const int8_t sesSynonyms[] = {
    KLSES_DFT_SENDER,          KLSES_DFT_PUBLISHER,    KLSES_DFT_SUBSCRIBER,
    KLSES_DFT_RESPONSE_SENDER, KLSES_DFT_RECEIVER,     KLSES_DFT_POLICY,
    KLSES_SYNCPOINT_POLICY,    KLSES_DFT_SEND_MESSAGE, KLSES_DFT_RECEIVE_MESSAGE};

int klTzSesRemapHandle(KLHSES session, int handle, KLERRCODE* status) {
    static const char fn[] = "klTzSesRemapHandle";
    KLERRCODE local;
    status = status ? status : &local;
    klTzSession* s = serviceStart(fn, session, status);
    int result = 0;
    if (s != NULL) {
        result = handle;
        if (handle <= KLH_DEFAULT_SENDER && handle >= KLH_DEFAULT_RECEIVE_MESSAGE)
            result = s->hDefault[sesSynonyms[KLH_DEFAULT_SENDER - handle]];
    }
    serviceEnd(fn, session, s, status, 0);
    return result;
}

/* ---- last error --------------------------------------------------------------------------- */
int klSesClearErrorCodes(KLHSES hSes, KLLONG* pCompCode, KLLONG* pReason) {
    klSesFrame f;
    klTzSession* s = klSesEnter(&f, "klSesClearErrorCodes", hSes);
    if (s != NULL) klErrReset(&s->lastError, KL_COMP_SESSION);
    return klSesLeave(&f, 1, pCompCode, pReason);
}

int klSesGetLastError(KLHSES hSes, KLLONG bufferLength, KLLONG* pTextLength, char* buffer,
                      KLLONG* pSecondary, KLLONG* pCompCode, KLLONG* pReason) {
    static const char fn[] = "klSesGetLastError";
    klSesHold hold;
    KLERRCODE copy = {1, KL_ERR_SESSION_HANDLE_ERR, 0, KL_COMP_SESSION};
    int32_t own = KL_ERR_SESSION_HANDLE_ERR, completion;
    klTraceFrame(0, fn, (int)strlen(fn), 0);
    if (sesCheck(hSes, &hold, CHECK_LASTERROR, 0) != NULL && sesAcquire(&hold, NULL, NULL)) {
        copy = ((klTzSession*)hold.record)->lastError;
        own = KL_ERR_OK;
        klSesUnlockSession(&hold, fn);
    }
    frameReport(fn, &copy, pCompCode, pReason, &completion);
    if (pSecondary != NULL) *pSecondary = copy.secondary;
    if (pTextLength != NULL) *pTextLength = 0;
    klTraceFrame(1, fn, (int)strlen(fn), own);
    return own == KL_ERR_OK;
}

int klSesSetLastError(KLHSES hSes, KLLONG code) {
    static const char fn[] = "klSesSetLastError";
    klSesHold hold;
    int32_t own = KL_ERR_SESSION_HANDLE_ERR;
    klTraceFrame(0, fn, (int)strlen(fn), 0);
    if (sesCheck(hSes, &hold, CHECK_LASTERROR, 0) != NULL && sesAcquire(&hold, NULL, NULL)) {
        /* A stored code gets secondary reason 0: the old one belonged to another failure. */
        KLERRCODE block = {1, code, 0, KL_COMP_SESSION};
        klErrFold(&((klTzSession*)hold.record)->lastError, &block);
        own = KL_ERR_OK;
        klSesUnlockSession(&hold, fn);
    }
    klTraceFrame(1, fn, (int)strlen(fn), own);
    return own == KL_ERR_OK;
}

/* ---- name ---------------------------------------------------------------------------------- */
/* The session's name, by the buffer rules of the objects' name functions: buffLen 0 gives the
   length alone, a buffer shorter than the name is left untouched (reason 93), otherwise the
   first min(buffLen, 514) bytes are cleared and the name copied. */
int klSesGetName(KLHSES hSes, KLLONG buffLen, KLLONG* pNameLength, char* name, KLLONG* pCompCode,
                 KLLONG* pReason) {
    klSesFrame f;
    klTzSession* s = klSesEnter(&f, "klSesGetName", hSes);
    if (s == NULL) {
    } else if (buffLen == 0 && pNameLength == NULL) {
        klErrSet(&f.result, KL_ERR_NAME_LEN_PTR_ERR, 0);
    } else if (buffLen > 0 && name == NULL) {
        klErrSet(&f.result, KL_ERR_NAME_BUFFER_PTR_ERR, 0);
    } else {
        int32_t len = s->name.length;
        if (buffLen != 0 && buffLen < len) {
            KLTR_TEXT("name length [%ld] exceeds buffLen[%ld]", (long)len, (long)buffLen);
            klErrSet(&f.result, KL_ERR_NAME_BUFFER_LEN_ERR, 0);
        } else if (buffLen > 0) {
            memset(name, 0,
                   (size_t)(buffLen < (KLLONG)sizeof s->name.value ? buffLen
                                                                   : (KLLONG)sizeof s->name.value));
            memcpy(name, s->name.value, (size_t)len);
        }
        if (pNameLength != NULL) *pNameLength = len;
    }
    return klSesLeave(&f, 1, pCompCode, pReason);
}

int klTzSesSetLastError(KLHSES session, KLERRCODE error) {
    static const char fn[] = "klTzSesSetLastError";
    klTraceFrame(0, fn, (int)strlen(fn), 0);
    klTzSession* s = sesCheck(session, NULL, CHECK_LASTERROR, 1);
    if (s != NULL) klErrFold(&s->lastError, &error);
    sesLetGo(session, s);
    klTraceFrame(1, fn, (int)strlen(fn), s ? KL_ERR_OK : KL_ERR_SESSION_HANDLE_ERR);
    return s != NULL;
}
