/* The frame of the object layer: handle check, enter and leave, create and delete, last
   error, session handle and the property-table rules shared by every object type. */
#include "klobj.h"

#include <string.h>

/* The whole value array is zeroed first, so a shorter value leaves no bytes of the previous one
   behind it. A length above KL_SLOT_MAX is cut to that size without an error, and a zero or
   negative length stores an empty slot. */
void klObjSlotSet(StringSlot* slot, const char* value, int32_t length, int32_t flag) {
    memset(slot->value, 0, sizeof slot->value);
    if (length > KL_SLOT_MAX) length = KL_SLOT_MAX;
    if (length > 0 && value != NULL) memcpy(slot->value, value, (size_t)length);
    slot->length = length > 0 ? length : 0;
    slot->flag = flag;
    slot->reserved = 0;
}

/* ---- handle check -------------------------------------------------------------------- */

/* The record of a handle, held; NULL with nothing held otherwise. The lines traced are those
   of the lookup under the table's lock that it replaces. */
static void* holdRecord(const klObjKind* kind, int32_t handle, enum klObjCheck* why) {
    /* Starts from the most general refusal, which stands for a handle below 1, a tag of another
       kind, a table not made yet and an index with no entry. */
    enum klObjCheck w = KLOBJ_BAD_HANDLE;
    void* rec = NULL;
    klIdxTable* table = klIdxTableLoad(kind->table);
    /* Bits 24 to 30 must equal the kind's tag and the low 24 bits are the index. With tag 3,
       handle 0x03000005 passes and looks up index 5, while 0x04000005 is refused before the table
       is touched. The test for at least 1 also keeps out handles with the sign bit set. */
    if (handle >= 1 && (handle & 0x7F000000) == (kind->tag << 24) && table != NULL) {
        klIdxTableTraceLock(table);
        void* entry = klIdxTableHold(table, handle & 0x00FFFFFF);
        /* The all-ones entry has to be ruled out before the memcmp below, which would otherwise
           read through it as an address. */
        if (entry == (void*)-1) {
            w = KLOBJ_ENTRY_ALL_ONES;
        } else if (entry != NULL && memcmp(entry, kind->eyeCatcher, KLOBJ_EYECATCHER_LEN) == 0) {
            w = KLOBJ_OK;
            rec = entry;
        } else if (entry != NULL) {
            w = KLOBJ_BAD_EYECATCHER;
        }
        /* An entry that was found but refused still carries the hold taken above. The caller gets
           NULL and so has nothing to release, which means the hold must be given back here. */
        if (entry != NULL && rec == NULL) klIdxTableRelease(table, handle & 0x00FFFFFF);
        klIdxTableTraceUnlock(table);
    }
    if (why != NULL) *why = w;
    return rec;
}

void* klObjHold(const klObjKind* kind, int32_t handle) { return holdRecord(kind, handle, NULL); }

/* Takes the handle, not the record, and strips the tag to get the index. It checks nothing itself,
   so call it once for each successful hold, with the same handle. */
void klObjRelease(const klObjKind* kind, int32_t handle) {
    klIdxTableRelease(*kind->table, handle & 0x00FFFFFF);
}

KLHSES klObjOwner(const klObjKind* kind, int32_t handle, int* held) {
    klIdxTable* table = klIdxTableLoad(kind->table);
    *held = 0;
    /* Same tag and range test as holdRecord, repeated here because this path must write no trace
       lines. */
    if (handle < 1 || (handle & 0x7F000000) != (kind->tag << 24)) return 0;
    void* rec = klIdxTableTryHold(table, handle & 0x00FFFFFF);
    if (rec == NULL) return 0;
    if (rec != (void*)-1 && memcmp(rec, kind->eyeCatcher, KLOBJ_EYECATCHER_LEN) == 0) {
        *held = 1;
        return *KLOBJ_FIELD(rec, kind->sessionOffset, KLHSES);
    }
    /* The entry is not a live record of this kind, so its hold is dropped at once and *held stays
       0. The caller releases only when *held is 1. */
    klObjRelease(kind, handle);
    return 0;
}

void* klObjResolve(const klObjKind* kind, int32_t handle, enum klObjCheck* why) {
    void* rec = holdRecord(kind, handle, why);
    /* The hold serves only to check the eye-catcher on a record that cannot go away meanwhile.
       After this release the pointer is only as good as the session lock the caller has. */
    if (rec != NULL) klObjRelease(kind, handle);
    return rec;
}

/* ---- the frame ---------------------------------------------------------------------- */

/* The frame's entry; ownLock 1: the caller holds the lock of the object's session (all but
   the lookup of that session itself, which the C interface's frame makes before it locks). */
static void* enterFrame(klObjFrame* f, const klObjKind* kind, const char* fn, int32_t handle,
                        KLERRCODE* status, int32_t handleError, int ownLock) {
    f->kind = kind;
    f->fn = fn;
    f->fnLength = (int)strlen(fn);
    f->fold = 1;
    /* The private block is reset even when the caller supplies one. When the caller passes NULL,
       f->status points at it, so the rest of the frame can store and read codes without testing
       for NULL. */
    klErrReset(&f->own, kind->component);
    f->status = status != NULL ? status : &f->own;
    klTraceFrame(0, fn, f->fnLength, 0);
    klErrReset(f->status, kind->component);
    f->handle = handle;
    f->rec = holdRecord(kind, handle, NULL);
    /* A refused handle leaves both rec and held empty. klObjLeave then neither folds nor releases,
       and can be called on every path after an enter. */
    f->held = f->rec != NULL;
    if (f->rec == NULL) {
        KLTR_TEXT("Invalid handle  0x%X (%p) or version. ", (unsigned)handle, (void*)NULL);
        /* A handleError of 0 selects the kind's own code, so an operation cannot use this
           parameter to ask for a code of 0. */
        klErrSet(f->status, handleError != 0 ? handleError : kind->handleError, 0);
    } else {
        KLTR_TEXT("Object pointer %p", f->rec);
        /* Policies (a call may name another session's, which it only reads) and their handler
           libraries aside, an object is worked on under its own session's lock. */
        if (ownLock && kind->tag != KL_HTYPE_POLICY && kind->tag != KL_HTYPE_LIBRARY)
            KL_ASSERT_SESSION(*KLOBJ_FIELD(f->rec, kind->sessionOffset, KLHSES), fn);
    }
    return f->rec;
}

void* klObjEnterEx(klObjFrame* f, const klObjKind* kind, const char* fn, int32_t handle,
                   KLERRCODE* status, int32_t handleError) {
    return enterFrame(f, kind, fn, handle, status, handleError, 1);
}

void* klObjEnterLookup(klObjFrame* f, const klObjKind* kind, const char* fn, int32_t handle,
                       KLERRCODE* status) {
    return enterFrame(f, kind, fn, handle, status, 0, 0);
}

void* klObjEnter(klObjFrame* f, const klObjKind* kind, const char* fn, int32_t handle,
                 KLERRCODE* status) {
    return klObjEnterEx(f, kind, fn, handle, status, 0);
}

int klObjLeave(klObjFrame* f) {
    /* The fold writes into the record and therefore comes before the release: once the hold is
       gone, a delete waiting on another thread may free it. The exit trace below reads only the
       frame and the status block. */
    if (f->rec != NULL && f->fold) klErrFold(klObjLastError(f->kind, f->rec), f->status);
    if (f->held) klObjRelease(f->kind, f->handle);
    f->held = 0;
    klTraceFrame(1, f->fn, f->fnLength, f->status->code);
    return klErrOk(f->status);
}

/* A frame that checks no handle yet (create, delete): entry trace and reset only. */
static void EnterBare(klObjFrame* f, const klObjKind* kind, const char* fn, KLERRCODE* status) {
    f->kind = kind;
    f->fn = fn;
    f->fnLength = (int)strlen(fn);
    /* With fold 0, no record and no hold, klObjLeave only writes the exit trace and returns the
       outcome. Create and delete manage their record and its hold themselves. */
    f->fold = 0;
    f->rec = NULL;
    f->held = 0;
    klErrReset(&f->own, kind->component);
    f->status = status != NULL ? status : &f->own;
    klTraceFrame(0, fn, f->fnLength, 0);
    klErrReset(f->status, kind->component);
}

/* ---- create -------------------------------------------------------------------------- */

static int MakeTable(const klObjKind* kind, const char* fn) {
    /* Tests without the lock first, so the global lock is taken only while the table does not
       exist yet. The second test under the lock keeps two threads that both saw NULL from each
       creating a table. */
    if (klIdxTableLoad(kind->table) == NULL) {
        klLockGlobal();
        if (klIdxTableLoad(kind->table) == NULL) klIdxTableCreate(kind->table);
        klUnlockGlobal(fn);
    }
    /* The result of the creation is judged by loading the pointer again, which covers both a
       failed creation and a table made by another thread. */
    if (klIdxTableLoad(kind->table) == NULL) {
        KLTR_TEXT("KL_CREATE_%s_TABLE failed.", kind->abbrev);
        return 0;
    }
    if (kind->tableText != NULL) KLTR_TEXT("%s", kind->tableText);
    return 1;
}

/* Adds the record to the table; the handle, or 0 when the table refuses it. */
static int32_t AddHandle(const klObjKind* kind, void* rec) {
    int32_t index = klIdxTableAddUnpublished(kind->table, rec);
    /* An index above the limit is taken out again and turned into the same -1 as a refusal by the
       table, so both end in one failure path. */
    if (index > KL_IDX_MAX_INDEX) {
        klIdxTableDeleteIndex(*kind->table, index, 1);
        index = -1;
    }
    if (index < 0) {
        KLTR_TEXT("KL_MAKE_%s failed.", kind->handleName);
        return 0;
    }
    /* Joins tag and index into the handle that holdRecord takes apart again: index 5 with tag 3
       becomes 0x03000005. */
    return index | (kind->tag << 24);
}

/* Name checks of create: the name's length, or -1 with the code stored. */
static int32_t CheckName(const klObjKind* kind, int32_t nameLen, const char* name,
                         KLERRCODE* status) {
    if (name == NULL) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
        return -1;
    }
    /* Reading stops one byte past the limit. With a limit of 512, an overlong name counts as 513
       and fails the range test below, however long it really is. */
    if (nameLen == -1) nameLen = (int32_t)strnlen(name, KL_SLOT_MAX + 1);
    /* The unsigned comparison refuses negative lengths too: -5 turns into 4294967291, far above
       the limit. An empty name is refused as well. */
    if ((uint32_t)nameLen < 1 || (uint32_t)nameLen > KL_SLOT_MAX) {
        if (kind->nameLenText != NULL) KLTR_TEXT(kind->nameLenText, (int)nameLen);
        klErrSet(status, kind->nameLenError, 0);
        return -1;
    }
    return nameLen;
}

int32_t klObjCreate(const klObjKind* kind, const char* fn, int32_t nameLen, const char* name,
                    KLERRCODE* status) {
    klObjFrame f;
    EnterBare(&f, kind, fn, status);
    int32_t handle = 0;
    int32_t length = CheckName(kind, nameLen, name, f.status);
    /* A refused name skips the allocation. The code is already stored by CheckName, so the steps
       below only have to test rec and handle. */
    void* rec = length < 0 ? NULL : klMalloc(kind->allocTag, kind->recordSize);
    if (length >= 0 && rec == NULL) {
        KLTR_TEXT("%s", kind->allocText != NULL ? kind->allocText : "memory alloc failed");
        klErrSet(f.status, KL_ERR_INSUFFICIENT_MEMORY, 0);
    }
    if (rec != NULL) {
        memset(rec, 0, kind->recordSize);
        if (!MakeTable(kind, fn)) {
            klErrSet(f.status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        } else {
            klObjSlotSet(KLOBJ_FIELD(rec, kind->nameOffset, StringSlot), name, length, 1);
            klErrReset(klObjLastError(kind, rec), kind->component);
            if (kind->defaults != NULL) kind->defaults(rec);
            *KLOBJ_FIELD(rec, kind->sessionOffset, KLHSES) = klIdxOwnerSession;
            /* The eye-catcher goes in after the other fields and before the record enters the
               table, because holdRecord accepts an entry only when these bytes match. */
            memcpy(rec, kind->eyeCatcher, KLOBJ_EYECATCHER_LEN);
            handle = AddHandle(kind, rec);
            if (handle == 0) klErrSet(f.status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        }
        /* Shared cleanup for a missing table and a refused index. The eye-catcher is wiped before
           the memory goes back, so that its leftover bytes do not look like a live record. */
        if (handle == 0) {
            memset(rec, 0, KLOBJ_EYECATCHER_LEN);
            klFree(kind->allocTag, rec);
        } else {
            /* Clearing runs as an operation of its own, with its own frame and trace under
               clearName. The private block keeps its reset and its result out of the caller's
               status. */
            KLERRCODE priv;
            klErrReset(&priv, kind->component);
            klObjClearErrorCodes(kind, kind->clearName, handle, &priv);
            if (kind->createdText != NULL) KLTR_TEXT(kind->createdText, (long)handle);
        }
    }
    klObjLeave(&f);
    return klErrOk(f.status) ? handle : 0;
}

/* ---- delete -------------------------------------------------------------------------- */

int klObjDelete(const klObjKind* kind, const char* fn, int32_t* pHandle, KLERRCODE* status,
                klObjReleaseFn release) {
    klObjFrame f;
    EnterBare(&f, kind, fn, status);
    if (pHandle == NULL) {
        KLTR_TEXT(kind->deletePtrText != NULL ? kind->deletePtrText
                                              : "Invalid handle pointer (%p).Hex:(0X%X)",
                  (void*)pHandle, 0u);
        klErrSet(f.status, kind->handleError, 0);
        return klObjLeave(&f);
    }
    int32_t handle = *pHandle, index = handle & 0x00FFFFFF;
    /* Takes the delete's own hold. EnterBare left f.held at 0, so klObjLeave will not give it
       back, and each exit from here on releases it explicitly. */
    void* rec = holdRecord(kind, handle, NULL);
    if (rec == NULL) {
        KLTR_TEXT("Invalid handle  0x%X (%p) or version. ", (unsigned)handle, (void*)NULL);
        klErrSet(f.status, kind->handleError, 0);
        return klObjLeave(&f);
    }
    KLTR_TEXT("Object pointer %p", rec);
    klIdxTable* table = *kind->table;
    /* Closing comes before the type's release work, so that work starts only once the table has
       agreed that the record may go. A refusal leaves the object as it was. */
    if (!klIdxTableClose(table, index, 1)) {
        /* a call on this thread (a policy handler's caller) is still working on it */
        KLTR_TEXT("Object %p is in use", rec);
        klErrSet(f.status, kind->handleError, 0);
        klObjRelease(kind, handle);
        return klObjLeave(&f);
    }
    if (release != NULL && !release(handle, rec, f.status)) {
        /* the type keeps the object: its last error takes the outcome */
        klIdxTableReopen(table, index);
        /* Switches on the fold that EnterBare had turned off, so the code stored by the release
           function reaches the kept object's last error. The hold is released only after
           klObjLeave, since the fold writes into the record. */
        f.rec = rec;
        f.fold = 1;
        int rc = klObjLeave(&f);
        klObjRelease(kind, handle);
        return rc;
    }
    /* The entry goes first, under the table's lock; no other thread holds the record now. */
    klIdxTableLock(table);
    int32_t removed = klIdxTableDeleteIndex(table, index, 0);
    memset(rec, 0, KLOBJ_EYECATCHER_LEN);
    klIdxTableUnlock(table);
    klObjRelease(kind, handle);
    klFree(kind->allocTag, rec);
    /* Only reports: the record has been freed by now whatever the table answered. That is why
       *pHandle becomes -1 on this path too, even though a code is stored. */
    if (removed != -1) {
        char comment[64];
        snprintf(comment, sizeof comment, "KL_DELETE_%s failed", kind->handleName);
        KLTR_TEXT("%s.", comment);
        xhv_xcsPRBX(fn, 1, 0, 0, comment, "", "");
        klErrSet(f.status, KL_ERR_UNEXPECTED_ERR, 0);
    }
    *pHandle = -1;
    return klObjLeave(&f);
}

/* ---- last error, error codes, session handle -------------------------------------- */

/* Handle check of the last-error accessors, with their own texts: the record, held. */
static void* CheckLastErrorHandle(const klObjKind* kind, int32_t handle) {
    enum klObjCheck why;
    void* rec = holdRecord(kind, handle, &why);
    /* This text covers every KLOBJ_BAD_HANDLE case, including a handle of another type or one
       whose index is free, not just a handle of 0. */
    if (why == KLOBJ_BAD_HANDLE) KLTR_TEXT("Unexpected NULL handle");
    if (why == KLOBJ_ENTRY_ALL_ONES) KLTR_TEXT("Invalid handle 0x%X", (unsigned)handle);
    if (why == KLOBJ_BAD_EYECATCHER) KLTR_TEXT("Invalid version [%ld]", (long)handle);
    return rec;
}

int klObjSetLastError(const klObjKind* kind, const char* fn, int32_t handle, KLERRCODE error) {
    klTraceFrame(0, fn, (int)strlen(fn), 0);
    void* rec = CheckLastErrorHandle(kind, handle);
    if (rec != NULL) {
        /* The block arrived by value, so the fold works from a local copy and the caller's own
           block stays as it was. */
        klErrFold(klObjLastError(kind, rec), &error);
        klObjRelease(kind, handle);
    }
    klTraceFrame(1, fn, (int)strlen(fn), rec ? KL_ERR_OK : kind->handleError);
    return rec != NULL;
}

int klObjGetLastError(const klObjKind* kind, const char* fn, int32_t handle, KLERRCODE* out) {
    klTraceFrame(0, fn, (int)strlen(fn), 0);
    int rc = 0;
    int32_t code = KL_ERR_OK;
    void* rec = CheckLastErrorHandle(kind, handle);
    if (rec == NULL) {
        code = kind->handleError;
        /* On a bad handle the caller's block gets the handle error but keeps its secondary value.
           That value is read from the block, so it should be initialized before the call. */
        if (out != NULL) klErrReplace(out, code, out->secondary);
    } else if (out == NULL) {
        code = KL_ERR_NULL_ERRORCODE;
        /* With nowhere to copy to, the condition replaces the object's last error instead of being
           folded into it, so the code recorded before is lost. */
        klErrReplace(klObjLastError(kind, rec), code, 0);
    } else {
        *out = *klObjLastError(kind, rec);
        rc = 1;
    }
    if (rec != NULL) klObjRelease(kind, handle);
    klTraceFrame(1, fn, (int)strlen(fn), code);
    return rc;
}

int klObjClearErrorCodes(const klObjKind* kind, const char* fn, int32_t handle, KLERRCODE* status) {
    klObjFrame f;
    void* rec = klObjEnter(&f, kind, fn, handle, status);
    /* The status block was reset on entry and nothing is stored in it here, so klObjLeave has only
       an ok outcome to fold into the freshly cleared last error. */
    if (rec != NULL) klErrReset(klObjLastError(kind, rec), kind->component);
    return klObjLeave(&f);
}

int klObjSetSessionHandle(const klObjKind* kind, const char* fn, int32_t handle, KLHSES session,
                          KLERRCODE* status) {
    klObjFrame f;
    /* The lock check on entry uses the session still recorded in the object. When an object moves
       to another session, the caller must therefore hold the lock of the old one. */
    void* rec = klObjEnter(&f, kind, fn, handle, status);
    if (rec != NULL) {
        KLTR_TEXT("session handle 0x%X", (unsigned)session);
        *KLOBJ_FIELD(rec, kind->sessionOffset, KLHSES) = session;
    }
    return klObjLeave(&f);
}

int klObjGetSessionHandle(const klObjKind* kind, const char* fn, int32_t handle, KLHSES* pSession,
                          KLERRCODE* status, int fold, const char* nullText) {
    klObjFrame f;
    /* the lines of the table lock that this read once took around the frame */
    klIdxTable* table = klIdxTableLoad(kind->table);
    /* The pointer is loaded once and used for both trace lines, so they stay paired even if
       another thread makes the table in between. */
    if (table != NULL) klIdxTableTraceLock(table);
    void* rec = klObjEnterLookup(&f, kind, fn, handle, status);
    /* Must follow the enter call, which sets fold to 1. */
    f.fold = fold;
    if (rec != NULL && pSession == NULL) {
        if (nullText != NULL) KLTR_TEXT(nullText, fn);
        klErrSet(f.status, KL_ERR_NULL_POINTER, 0);
    } else if (rec != NULL) {
        *pSession = *KLOBJ_FIELD(rec, kind->sessionOffset, KLHSES);
    }
    int rc = klObjLeave(&f);
    if (table != NULL) klIdxTableTraceUnlock(table);
    return rc;
}

/* ---- integer properties -------------------------------------------------------------- */

const klIntProp* klObjFindIntProp(const klIntPropTable* t, int32_t id) {
    /* Linear search in which the first matching row wins, so a duplicate id further down the table
       would have no effect. */
    for (int32_t i = 0; i < t->count; i++)
        if (t->rows[i].id == id) return &t->rows[i];
    return NULL;
}

void klObjIntDefaults(const klIntPropTable* t, void* rec) {
    for (int32_t i = 0; i < t->count; i++)
        *KLOBJ_FIELD(rec, t->rows[i].offset, int32_t) = t->rows[i].dflt;
}

void klObjGetInts(const klIntPropTable* t, const void* rec, int32_t count, const int ids[],
                  int values[], KLERRCODE* status) {
    /* A NULL id array is refused even when count is 0, unlike NULL values, which are accepted for
       a count of 0. */
    if (ids == NULL) {
        klErrSet(status, t->nullIdsError, 0);
        return;
    }
    if (count != 0 && values == NULL) {
        /* The error depends on the first id asked for. That id is read only when count is
           positive; a negative count or an unknown first id gives KL_ERR_NULL_POINTER. */
        const klIntProp* first = count > 0 ? klObjFindIntProp(t, ids[0]) : NULL;
        if (t->nullValuesText != NULL) KLTR_TEXT("%s", t->nullValuesText);
        klErrSet(status, first != NULL ? first->ptrError : KL_ERR_NULL_POINTER, 0);
        return;
    }
    for (int32_t i = 0; i < count; i++) {
        const klIntProp* p = klObjFindIntProp(t, ids[i]);
        /* Values already copied stay in the caller's array. For a known, an unknown and another
           known id, values[0] is filled while values[1] and values[2] remain untouched. */
        if (p == NULL) {
            KLTR_TEXT(t->getIdText, (unsigned)ids[i]);
            klErrSet(status, t->idError, t->idSecondary ? ids[i] : 0);
            return;
        }
        values[i] = *KLOBJ_FIELD(rec, p->offset, const int32_t);
        KLTR_TEXT("get [%s] as [0x%x]", p->name, (unsigned)values[i]);
    }
}

/* Checks one pair: 0 when it may be applied, 1 for a value out of range, 2 for any other
   refusal; the code is stored. */
static int CheckIntPair(const klIntPropTable* t, const klIntProp* p, int id, int value, int isOpen,
                        KLERRCODE* status) {
    /* The open check comes first, so an unknown id on an open object gets the open error rather
       than the id error. A table with openError 0 skips this rule altogether. */
    if (isOpen && (p == NULL || !p->setWhileOpen) && t->openError != 0) {
        KLTR_TEXT(t->openText, id);
        klErrSet(status, t->openError, 0);
        return 2;
    }
    if (p == NULL || p->readOnly) {
        KLTR_TEXT(t->setIdText, (unsigned)id);
        klErrSet(status, t->idError, t->idSecondary ? id : 0);
        return 2;
    }
    /* A row with low above high takes any value. With low 0 and high 10, the value 11 is refused;
       with low 1 and high 0, the same value passes. */
    if (p->low <= p->high && (value < p->low || value > p->high)) {
        KLTR_TEXT("[%s] value [%d] out of range", p->name, value);
        klErrSet(status, p->setError, 0);
        return 1;
    }
    return 0;
}

void klObjSetInts(const klIntPropTable* t, void* rec, int32_t count, const int ids[],
                  const int values[], int isOpen, KLERRCODE* status) {
    if (count > 0 && (ids == NULL || values == NULL)) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
        return;
    }
    /* Every pair is checked before any is applied; `apply` is how many of them go in. */
    int32_t apply = count > 0 ? count : 0;
    for (int32_t i = 0; i < apply; i++) {
        int refused =
            CheckIntPair(t, klObjFindIntProp(t, ids[i]), ids[i], values[i], isOpen, status);
        if (refused != 0) {
            /* If the third of four pairs has a value out of range, i is 2: a table with
               keepBeforeBadValue applies the first two pairs, another table none. An unknown,
               read-only or open refusal applies none in either case. */
            apply = t->keepBeforeBadValue && refused == 1 ? i : 0;
            break;
        }
    }
    /* Each pair reached here passed CheckIntPair, so the row lookup cannot return NULL. If an id
       occurs twice, the later value remains. */
    for (int32_t i = 0; i < apply; i++) {
        const klIntProp* p = klObjFindIntProp(t, ids[i]);
        *KLOBJ_FIELD(rec, p->offset, int32_t) = values[i];
        KLTR_TEXT("[%s] set to [0x%x]", p->name, (unsigned)values[i]);
    }
}

/* ---- string properties -------------------------------------------------------------- */

const klStrProp* klObjFindStrProp(const klStrPropTable* t, int32_t id) {
    for (int32_t i = 0; i < t->count; i++)
        if (t->rows[i].id == id) return &t->rows[i];
    return NULL;
}

void klObjSetString(const klStrPropTable* t, void* rec, int32_t id, int32_t length,
                    const char* value, KLERRCODE* status) {
    const klStrProp* p = klObjFindStrProp(t, id);
    /* Tested before the value and length, so any attempt to set a read-only name gets the same
       code, even with a NULL value. */
    if (id == KLOBJ_NAME_ID && t->nameReadOnly) {
        KLTR_TEXT("Name property is read only");
        klErrSet(status, KL_ERR_SET_NAME_INVALID, 0);
        return;
    }
    if (value == NULL) {
        if (t->setNullText != NULL) KLTR_TEXT(t->setNullText, (unsigned)id);
        klErrSet(status, p != NULL ? p->nullValueError : t->otherNullValue, 0);
        return;
    }
    /* Counts at most one byte past the limit, enough for the length test below to refuse an
       overlong string. */
    if (length == -1) length = (int32_t)strnlen(value, KL_SLOT_MAX + 1);
    if (p == NULL) {
        KLTR_TEXT(t->setIdText, (unsigned)id);
        klErrSet(status, t->idError, t->idSecondary ? id : 0);
        return;
    }
    /* An overlong value is refused and the old one kept, whereas klObjSlotSet cuts it. Length 0 is
       allowed and empties the property. */
    if (length < 0 || length > KL_SLOT_MAX) {
        KLTR_TEXT("[%s] length [%d] invalid", p->name, (int)length);
        klErrSet(status, p->lengthError, 0);
        return;
    }
    StringSlot* slot = KLOBJ_FIELD(rec, p->offset, StringSlot);
    memset(slot->value, 0, sizeof slot->value);
    memcpy(slot->value, value, (size_t)length);
    slot->length = length;
    KLTR_TEXT("[%s] set to [%s]", p->name, slot->value);
}

void klObjGetString(const klStrPropTable* t, const void* rec, int32_t id, int32_t buffLen,
                    int32_t* pLength, char* buffer, KLERRCODE* status) {
    const klStrProp* p = klObjFindStrProp(t, id);
    if (buffLen >= 1 && buffer == NULL) {
        if (t->getBuffText != NULL) KLTR_TEXT(t->getBuffText, (unsigned)id);
        klErrSet(status, p != NULL ? p->buffPtrError : t->otherBuffPtr, 0);
        return;
    }
    /* A buffLen of 0 asks for the length alone, which makes no sense without a place to store it. */
    if (buffLen == 0 && pLength == NULL) {
        if (t->getLenText != NULL) KLTR_TEXT(t->getLenText, (unsigned)id);
        klErrSet(status, p != NULL ? p->lenPtrError : t->otherLenPtr, 0);
        return;
    }
    if (p == NULL) {
        KLTR_TEXT(t->getIdText, (unsigned)id);
        klErrSet(status, t->idError, t->idSecondary ? id : 0);
        return;
    }
    const StringSlot* slot = KLOBJ_FIELD(rec, p->offset, const StringSlot);
    /* A negative buffLen also ends here, being below any stored length. The value is never cut to
       fit. */
    if (buffLen != 0 && buffLen < slot->length) {
        KLTR_TEXT("propId[0x%x] exceeds buffLen[%ld]", (unsigned)id, (long)buffLen);
        klErrSet(status, p->buffLenError, 0);
    } else if (buffLen != 0) {
        /* Zeroes the buffer up to the slot's size, then copies. A 5-byte value in an 8-byte buffer
           is followed by three zeros; in a 5-byte buffer it has no terminator, so the caller must
           go by the length. */
        memset(buffer, 0,
               (size_t)(buffLen < (int32_t)sizeof slot->value ? buffLen
                                                              : (int32_t)sizeof slot->value));
        memcpy(buffer, slot->value, (size_t)slot->length);
    }
    /* Also reached after a buffer that was too small, so the caller learns the size to retry with.
       The earlier returns leave *pLength unwritten. */
    if (pLength != NULL) *pLength = slot->length;
}
