/* Distribution-list object: record, create and delete with its members, read-only
   properties, the member chain with its cursor, and the members from the repository. */
#include <stddef.h>
#include <string.h>

#include "kldstint.h"
#include "klsgp.h"
#include "klsescb.h"
#include "klsrv.h"

/* Handle table of the lists. klDstKind carries its address to the shared object code, and
   klTzDstGetSessionHandle loads it directly for its lock traces. */
static klIdxTable* klDstTable;

/* A list without a one-list open is marked by -1, so a zeroed record would not do for this field. */
static void DstDefaults(void* rec) { ((klTzDistList*)rec)->hObj = -1; }

/* Lets the shared klObj functions work on the list record: the offsets lead them to its name,
   session and last error. The initializers go by position, so their order must follow the fields
   of klObjKind. */
const klObjKind klDstKind = {"DST",
                             "KLHDST",
                             KL_HTYPE_DISTLIST,
                             KL_COMP_DISTLIST,
                             KLDST_EYECATCHER,
                             KLDST_ALLOC_TAG,
                             KL_ERR_DISTLIST_HANDLE_ERR,
                             KL_ERR_DST_NAME_LEN_ERR,
                             &klDstTable,
                             sizeof(klTzDistList),
                             offsetof(klTzDistList, name),
                             offsetof(klTzDistList, hSes),
                             offsetof(klTzDistList, lastError),
                             "klTzDstClearErrorCodes",
                             NULL,
                             "Memory alloc failed",
                             NULL,
                             "Distribution List object created [0x%X]",
                             "Invalid handle pointer (%p).",
                             DstDefaults};

klTzDistList* klTzDstFromHandle(KLHDST hDst) {
    return (klTzDistList*)klObjResolve(&klDstKind, hDst, NULL);
}

/* A warning is merged into status but the handle found is still returned; only a failure gives 0.
   The last member's link is 0 too, so callers stop by count and don't ask beyond the last member. */
KLHSRV klDstNext(KLHSRV hSrv, KLERRCODE* status) {
    KLERRCODE priv;
    KLHSRV next = 0;
    if (!klTzSrvGetNextServiceHandle(hSrv, &next, &priv) || priv.code != KL_ERR_OK) {
        KLTR_TEXT("Get next service handle failed");
        klErrMerge(status, &priv);
        if (!klErrOk(&priv)) return 0;
    }
    return next;
}

void klDstMultipleReasons(const klTzDistList* dst, const unsigned char* missed,
                          const HVRR* responses, KLERRCODE* status) {
    if (!klErrOk(status)) return;
    /* The stored code must be saved before the replacement below overwrites it. With no code
       there, or the same one already, nothing has to move to the members. */
    KLERRCODE displaced = *status;
    klErrReplace(status, KL_ERR_MULTIPLE_REASONS, 0);
    if (displaced.code == KL_ERR_OK || displaced.code == KL_ERR_MULTIPLE_REASONS) return;
    KLTR_TEXT("Warning 0x%X goes to the members reached", (unsigned)displaced.code);
    KLERRCODE priv;
    /* klDstNext merges into this block, so it must hold a defined code before the walk. Its
       contents are dropped: trouble in the walk does not change the caller's status. */
    klErrReset(&priv, KL_COMP_DISTLIST);
    KLHSRV h = dst->hFirst;
    for (int i = 0; i < dst->count && h != 0; i++) {
        /* With three members and missed {0, 1, 0}, members 0 and 2 get the displaced warning and
           member 1 keeps its own failure. With missed NULL, responses needs an entry for each
           member. */
        if (missed != NULL ? !missed[i] : responses[i].CompCode != HVCC_FAILED)
            klTzSrvSetLastError(h, displaced);
        if (i + 1 < dst->count) h = klDstNext(h, &priv);
    }
}

/* ---- create, delete --------------------------------------------------------------------- */

KLHDST klTzDstCreate(int reserved, int nameLen, const char* name, KLERRCODE* status) {
    /* For -1 the scan stops one byte past the limit, which is enough to make an overlong name fail
       the test below without reading all of it. That test only traces: the length goes on
       unchanged to klObjCreate. */
    int32_t len =
        (name != NULL && nameLen == -1) ? (int32_t)strnlen(name, KL_SLOT_MAX + 1) : nameLen;
    if (name != NULL && (len < 0 || len > KL_SLOT_MAX)) {
        KLTR_TEXT("Distribution list name error - name length [%ld], name [%.512s]", (long)len,
                  name);
    }
    /* An empty name is allowed: the list is made under a one-blank name, then emptied. */
    KLHDST h =
        klObjCreate(&klDstKind, "klTzDstCreate", len == 0 ? 1 : len, len == 0 ? " " : name, status);
    /* Length 0 needs no name pointer, as the blank stands in for it. The slot is emptied only if
       the new handle resolves to a record. */
    klTzDistList* dst = h != 0 ? klTzDstFromHandle(h) : NULL;
    if (dst != NULL && len == 0) klObjSlotSet(&dst->name, "", 0, 1);
    return h;
}

/* The members' handles in chain order, in a new array; NULL with the code stored. */
static KLHSRV* CollectMembers(klTzDistList* dst, KLERRCODE* status) {
    /* Copied out first because a member's link to the next one goes with its record when it is
       deleted. The caller frees the array and calls this only with a count above 0. */
    KLHSRV* all = (KLHSRV*)klMalloc("Service handle array", sizeof(KLHSRV) * (size_t)dst->count);
    if (all == NULL) {
        KLTR_TEXT("Memory alloc failed");
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return NULL;
    }
    KLHSRV h = dst->hFirst;
    for (int i = 0; i < dst->count; i++) {
        all[i] = h;
        /* Asks for a next member only while one is due: three members take two steps. A failed
           step gives up the whole array, so callers never see a partial one. */
        if (i + 1 < dst->count && (h = klDstNext(h, status)) == 0) {
            klFree("Service handle array", all);
            return NULL;
        }
    }
    return all;
}

/* Deletes the first n of the members; 0 when one refused (those before it are gone). */
static int DeleteMembers(KLHSRV* all, int n, KLERRCODE* status) {
    for (int i = 0; i < n; i++) {
        KLERRCODE priv;
        int ok = klTzSrvDelete(&all[i], &priv);
        /* Merged on success as well, so a warning from one delete is not lost when the next one
           reuses priv. */
        klErrMerge(status, &priv);
        if (!ok) {
            KLTR_TEXT("Service delete failed");
            return 0;
        }
    }
    return 1;
}

/* Release work of the delete: an open list is closed with the session's open policy, then
   every member goes. */
static int DstRelease(int32_t handle, void* rec, KLERRCODE* status) {
    /* klObjDelete gets this function as its callback. The close runs first, while the members
       still exist; if the policy can't be read or the close fails, no member has been deleted yet. */
    klTzDistList* dst = (klTzDistList*)rec;
    KLERRCODE priv;
    if (dst->open) {
        KLHPOL pol = klTzSesGetOpenPolicyHandle(dst->hSes, &priv);
        if (pol == 0) {
            KLTR_TEXT("klTzSesGetOpenPolicy() failed");
            klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
            return 0;
        }
        int ok = klTzDstClose(handle, pol, &priv);
        klErrMerge(status, &priv);
        if (!ok) {
            KLTR_TEXT("Distribution list close failed");
            return 0;
        }
    }
    /* A list without members is done here, which also keeps CollectMembers from being asked for an
       empty array. */
    if (dst->count == 0) return 1;
    KLHSRV* all = CollectMembers(dst, status);
    if (all == NULL) return 0;
    int ok = DeleteMembers(all, dst->count, status);
    klFree("Service handle array", all);
    return ok;
}

int klTzDstDelete(KLHDST* pList, KLERRCODE* status) {
    return klObjDelete(&klDstKind, "klTzDstDelete", pList, status, DstRelease);
}

/* ---- properties ------------------------------------------------------------------------- */

int klTzDstGetIntProps(KLHDST hDst, int count, int* ids, int* values, KLERRCODE* status) {
    /* The calls on a list share this pattern: klObjEnter resolves the handle and sets up the
       status block, errors go into f.status, and klObjLeave makes the result. klObjLeave must run
       even when the record is NULL. */
    klObjFrame f;
    klTzDistList* dst =
        (klTzDistList*)klObjEnter(&f, &klDstKind, "klTzDstGetIntProps", hDst, status);
    if (dst == NULL) {
    } else if (ids == NULL) {
        klErrSet(f.status, KL_ERR_DST_PROPID_NULL, 0);
    } else if (count != 0 && values == NULL) {
        KLTR_TEXT("klTzDstGetIntProps pointer error");
        /* ids[0] can be read here because a NULL ids was caught above and count is not 0. A count
           of 0 needs no values array and reads nothing. */
        klErrSet(f.status,
                 ids[0] == KLDST_INT_SDR_CNT ? KL_ERR_SDR_CNT_PTR_ERR : KL_ERR_NULL_POINTER, 0);
    } else {
        /* An unknown id is reported and the ones after it are still filled. */
        for (int i = 0; i < count; i++) {
            if (ids[i] == KLDST_INT_IS_OPEN || ids[i] == KLDST_INT_SDR_CNT) {
                int open = ids[i] == KLDST_INT_IS_OPEN;
                values[i] = open ? dst->open : dst->count;
                KLTR_TEXT("get [%s] as [0x%x]", open ? "KLDST_INT_IS_OPEN" : "KLDST_INT_SDR_CNT",
                          (unsigned)values[i]);
            } else {
                /* The entry in values for an unknown id is left as the caller had it; the id goes
                   into the secondary code. */
                KLTR_TEXT("Unknown property identifier ID[0x%x]", (unsigned)ids[i]);
                klErrSet(f.status, KL_ERR_PROPERTY_ID_ERR, ids[i]);
            }
        }
    }
    return klObjLeave(&f);
}

/* The code of a refused argument: the name's own for 1001, a general one otherwise. */
static int32_t ArgCode(int id, int32_t nameCode, int32_t otherCode) {
    return id == KLOBJ_NAME_ID ? nameCode : otherCode;
}

/* With buffLen 0 and a pLength the call only asks for the length. The argument checks come before
   the id check, so an unknown id with a bad buffer gets the buffer's error. */
int klTzDstGetStringProp(KLHDST hDst, int id, int buffLen, int* pLength, char* buffer,
                         KLERRCODE* status) {
    klObjFrame f;
    klTzDistList* dst =
        (klTzDistList*)klObjEnter(&f, &klDstKind, "klTzDstGetStringProp", hDst, status);
    if (dst == NULL) {
    } else if (buffLen == 0 && pLength == NULL) {
        KLTR_TEXT("klTzDstGetStringProp len pointer error (propId: 0x%x)", (unsigned)id);
        klErrSet(f.status, ArgCode(id, KL_ERR_NAME_LEN_PTR_ERR, KL_ERR_NULL_POINTER), 0);
    } else if (buffLen < 0) {
        KLTR_TEXT("klTzDstGetStringProp buff len <0 (propid: 0x%x)", (unsigned)id);
        klErrSet(f.status, ArgCode(id, KL_ERR_NAME_BUFFER_LEN_ERR, KL_ERR_LENGTH_ERR), 0);
    } else if (buffLen >= 1 && buffer == NULL) {
        KLTR_TEXT("klTzDstGetStringProp buff ptr NULL (propid: 0x%x)", (unsigned)id);
        klErrSet(f.status, ArgCode(id, KL_ERR_NAME_BUFFER_PTR_ERR, KL_ERR_NULL_POINTER), 0);
    } else if (id != KLOBJ_NAME_ID) {
        KLTR_TEXT("Unknown property identifier ID[0x%x]", (unsigned)id);
        klErrSet(f.status, KL_ERR_PROPERTY_ID_ERR, id);
    } else {
        /* Stored before the size test, so a caller whose buffer is too small still learns the
           length needed. A five-byte name with buffLen 4 fails but reports 5. */
        if (pLength != NULL) *pLength = dst->name.length;
        if (buffLen > 0 && dst->name.length > buffLen) {
            KLTR_TEXT("propId[0x%x] exceeds buffLen[%ld]", (unsigned)id, (long)buffLen);
            klErrSet(f.status, KL_ERR_NAME_BUFFER_LEN_ERR, 0);
        } else if (buffLen > 0) {
            /* as every string read: the first min(buffLen, 514) bytes cleared, then the name */
            memset(buffer, 0,
                   (size_t)(buffLen < (int)sizeof dst->name.value ? buffLen
                                                                  : (int)sizeof dst->name.value));
            /* A name that fills the buffer exactly gets no terminating zero: five bytes fit a
               buffLen of 5. With buffLen 10, the five cleared bytes behind the name stay zero. */
            memcpy(buffer, dst->name.value, (size_t)dst->name.length);
        }
    }
    return klObjLeave(&f);
}

/* ---- last error, session ------------------------------------------------------------------ */

int klTzDstGetLastError(KLHDST hDst, KLERRCODE* out) {
    /* This call and the three below it hold no list logic: klDstKind tells the shared code which
       table and record offsets to use. */
    return klObjGetLastError(&klDstKind, "klTzDstGetLastError", hDst, out);
}

int klTzDstSetLastError(KLHDST hDst, KLERRCODE error) {
    return klObjSetLastError(&klDstKind, "klTzDstSetLastError", hDst, error);
}

int klTzDstClearErrorCodes(KLHDST hDst, KLERRCODE* status) {
    return klObjClearErrorCodes(&klDstKind, "klTzDstClearErrorCodes", hDst, status);
}

int klTzDstSetSessionHandle(KLHDST hDst, KLHSES session, KLERRCODE* status) {
    return klObjSetSessionHandle(&klDstKind, "klTzDstSetSessionHandle", hDst, session, status);
}

/* Read with the record held, as klObjGetSessionHandle does. */
int klTzDstGetSessionHandle(KLHDST hDst, KLHSES* pSession, KLERRCODE* status) {
    klObjFrame f;
    /* The table is loaded once and kept, so the lock and unlock traces name the same table. A NULL
       table skips both traces, and the lookup still reports its own error. */
    klIdxTable* table = klIdxTableLoad(&klDstTable);
    if (table != NULL) klIdxTableTraceLock(table);
    klTzDistList* dst =
        (klTzDistList*)klObjEnterLookup(&f, &klDstKind, "klTzDstGetSessionHandle", hDst, status);
    f.fold = 0;
    if (dst == NULL) {
    } else if (pSession == NULL) {
        klErrSet(f.status, KL_ERR_NULL_POINTER, 0);
    } else if (dst->hSes == 0 || dst->hSes == -1) {
        klErrSet(f.status, KL_ERR_SESSION_HANDLE_NULL, 0);
    } else {
        *pSession = dst->hSes;
    }
    /* The frame is left before the unlock trace, the reverse of the order on entry, and its result
       is kept across that trace. */
    int rc = klObjLeave(&f);
    if (table != NULL) klIdxTableTraceUnlock(table);
    return rc;
}

/* ---- members ------------------------------------------------------------------------------ */

int klTzDstGetSenderCount(KLHDST hDst, int* pCount, KLERRCODE* status) {
    klObjFrame f;
    klTzDistList* dst =
        (klTzDistList*)klObjEnter(&f, &klDstKind, "klTzDstGetSenderCount", hDst, status);
    if (dst != NULL && pCount == NULL)
        klErrSet(f.status, KL_ERR_SDR_CNT_PTR_ERR, 0);
    else if (dst != NULL)
        *pCount = dst->count;
    return klObjLeave(&f);
}

/* Links the sender behind the last member; 0 with the code stored. */
static int Append(KLHDST hDst, klTzDistList* dst, KLHSRV hSrv, KLERRCODE* status) {
    /* The calls below enter the list again through its handle while klTzDstAddSender still holds
       its own frame, so the object frame has to allow nested entry. */
    KLERRCODE priv;
    int count = 0, ok;
    if (!klTzDstGetSenderCount(hDst, &count, &priv)) {
        KLTR_TEXT("Get distribution list count failed");
        klErrMerge(status, &priv);
        return 0;
    }
    if (count == 0) {
        dst->hFirst = hSrv;
        ok = 1;
    } else {
        /* This lookup also moves the cursor to the last member, so the next append needs one step
           only: adding the fourth sender asks for index 2 with the cursor at 1. */
        KLHSRV last = klTzDstGetSenderHandle(hDst, count - 1, &priv);
        klErrMerge(status, &priv);
        /* Stricter than elsewhere: even a warning from the lookup stops the append. */
        if (priv.code != KL_ERR_OK) {
            KLTR_TEXT("Get service handle failed");
            return 0;
        }
        ok = klTzSrvSetNextServiceHandle(last, hSrv, &priv);
        klErrMerge(status, &priv);
    }
    if (ok) {
        /* Ends the chain at the new sender, whatever it was linked to before. */
        ok = klTzSrvSetNextServiceHandle(hSrv, 0, &priv);
        klErrMerge(status, &priv);
    }
    if (!ok) {
        KLTR_TEXT("Set service object's next service handle failed");
        return 0;
    }
    return 1;
}

int klTzDstAddSender(KLHDST hDst, KLHSRV hSrv, KLERRCODE* status) {
    klObjFrame f;
    klTzDistList* dst = (klTzDistList*)klObjEnter(&f, &klDstKind, "klTzDstAddSender", hDst, status);
    KLERRCODE priv;
    if (dst == NULL) return klObjLeave(&f);
    int id = 0, value = 0;
    /* Asks for no property at all; the call serves to check the sender's handle before the chain
       is touched. */
    if (!klTzSrvGetIntProps(hSrv, 0, &id, &value, &priv)) {
        klErrMerge(f.status, &priv);
        KLTR_TEXT("klTzSrvGetIntProps() failed");
    } else if (Append(hDst, dst, hSrv, f.status)) {
        /* count goes up only after this succeeds. Until then the walks, which are bounded by
           count, don't reach the linked sender, and the next append writes over that link. */
        int ok = klTzSrvSetDistListHandle(hSrv, hDst, &priv);
        klErrMerge(f.status, &priv);
        if (!ok)
            KLTR_TEXT("Set service's distribution list handle failed");
        else
            dst->count++;
    }
    return klObjLeave(&f);
}

KLHSRV klTzDstGetSenderHandle(KLHDST hDst, int index, KLERRCODE* status) {
    klObjFrame f;
    klTzDistList* dst =
        (klTzDistList*)klObjEnter(&f, &klDstKind, "klTzDstGetSenderHandle", hDst, status);
    KLHSRV h = 0;
    if (dst == NULL) {
        klObjLeave(&f);
        return 0;
    }
    /* Valid indexes run from 0 to count - 1, so an empty list refuses every index. */
    if (index >= dst->count || index < 0) {
        if (index >= dst->count)
            KLTR_TEXT("Too large a service index given : %d", index);
        else
            KLTR_TEXT("Negative service index given");
        klErrSet(f.status, KL_ERR_DST_INVALID_INDEX, 0);
        klObjLeave(&f);
        return 0;
    }
    /* The cursor serves forward steps; anything else walks from the first member. */
    int at = 0;
    h = dst->hFirst;
    /* With the cursor at 3, index 5 takes two steps from it, while index 3 or 2 starts again at
       the first member, since the links only lead forward. */
    if (index > dst->cursorIndex && dst->cursor != 0) {
        at = dst->cursorIndex;
        h = dst->cursor;
    }
    for (; at < index && h != 0; at++) h = klDstNext(h, f.status);
    /* A walk that broke off keeps the old cursor, so index and handle always describe the same
       member. */
    if (h != 0) {
        dst->cursorIndex = index;
        dst->cursor = h;
    }
    int ok = klObjLeave(&f);
    /* A handle found is still withheld when the frame ends in a failure, so a result other than 0
       means the call succeeded. */
    return ok ? h : 0;
}

/* Adds the list's own puts to those of each member: 2 for the list and 1 and 3 for its members
   give 6. It reads the records directly and reports no error: a dead list gives 0, a dead member
   ends the sum there. */
uint32_t klTzDstPutsMade(KLHDST hDst) {
    klTzDistList* dst = klTzDstFromHandle(hDst);
    if (dst == NULL) return 0;
    uint32_t puts = dst->putsMade;
    KLHSRV h = dst->hFirst;
    for (int i = 0; i < dst->count && h != 0; i++) {
        klTzService* srv = klTzSrvFromHandle(h);
        if (srv == NULL) break;
        puts += srv->putsMade;
        h = srv->hNext;
    }
    return puts;
}

void klTzDstEndGroup(KLHDST hDst, KLHPOL hPol, int started) {
    klTzDistList* dst = klTzDstFromHandle(hDst);
    if (dst == NULL || dst->hFirst == 0) return;
    /* Without an open list handle there is no group on the list itself, so each member ends its
       own. */
    if (!dst->oneList || !dst->open) {
        KLHSRV h = dst->hFirst;
        for (int i = 0; i < dst->count && h != 0; i++) {
            klTzService* srv = klTzSrvFromHandle(h);
            /* Read before the call below, so the walk does not depend on the state that call
               leaves the sender in. */
            KLHSRV next = srv != NULL ? srv->hNext : 0;
            klTzSrvEndGroup(h, hPol, started);
            h = next;
        }
        return;
    }
    /* a list that simulates groups (any member asks for it) keeps its group in its first
       member */
    int simulated = 0;
    KLHSRV h = dst->hFirst;
    for (int i = 0; i < dst->count && h != 0; i++) {
        klTzService* srv = klTzSrvFromHandle(h);
        if (srv == NULL) break;
        /* One member with simGrp 1 is enough, though the context is kept in the first member,
           which need not be that one. */
        simulated |= srv->simGrp == 1;
        h = srv->hNext;
    }
    klTzService* first = klTzSrvFromHandle(dst->hFirst);
    if (simulated) {
        if (first != NULL && first->simGrpContext != NULL)
            KLTR_TEXT("Simulated group of a failed list send ended");
        /* Done whatever started says, since the simulated context is kept apart from a group on
           the list's handle. */
        if (first != NULL) klDXRFreeContext(&first->simGrpContext);
        return;
    }
    if (!started) return;
    KLERRCODE priv;
    KLTR_TEXT("Group of a failed list send ended: the list is opened again");
    /* The codes of the close and the open go only into priv, so the caller's failed send keeps its
       own error. A failed open leaves the list closed. */
    klTzDstClose(hDst, hPol, &priv);
    /* The handle is resolved again because the record held from before the close may be gone. The
       open runs only if the list still exists and the close really shut it. */
    if (klTzDstFromHandle(hDst) != NULL && !klTzDstFromHandle(hDst)->open)
        klTzDstOpen(hDst, hPol, &priv);
}

/* ---- members from the repository ---------------------------------------------------------- */

static int IsReserved(const char* name, int len) {
    /* The length is tested first so that memcmp stays inside the name. "SYSTEM.A" is reserved;
       "SYSTEM" without the dot and "system.a" are not. */
    return (len >= 7 && memcmp(name, "SYSTEM.", 7) == 0) ||
           (len >= 11 && memcmp(name, "KLT.SYSTEM.", 11) == 0);
}

/* One member from the repository's service of that index; 0 with the code merged. */
static int MemberFromRepos(KLHDST hDst, klTzDistList* dst, KLHRPS tree, int i, KLERRCODE* status) {
    KLERRCODE priv;
    char name[258];
    int32_t len = 0;
    /* The length offered is 257, one less than the array, which leaves a byte spare behind the
       longest name. */
    if (!klRpsGetObjectName(tree, 0, -1, dst->name.value, KLRPS_DISTLIST, KLRPS_SENDER, i,
                            sizeof name - 1, &len, name, &priv)) {
        KLTR_TEXT("klRpsGetObjectName failed.");
        klErrSet(status, priv.code, priv.secondary); /* with a directory's own result */
        return 0;
    }
    if (IsReserved(name, len)) {
        KLTR_TEXT("Reserved name %.*s found in repos.", (int)len, name);
        klErrSet(status, KL_ERR_RESERVED_NAME_IN_REPOS, 0);
        return 0;
    }
    KLHSRV hSrv = klTzSrvCreate(KLSRV_TYPE_SENDER, len, name, &priv);
    klErrMerge(status, &priv);
    if (hSrv == 0) {
        KLTR_TEXT("klTzSrvCreate failed.");
        return 0;
    }
    if (!klTzSrvSetSessionHandle(hSrv, dst->hSes, &priv))
        KLTR_TEXT("Set object session Handle failed.");
    /* Until this succeeds the new sender belongs to this function, which must delete it on
       failure. The merge comes before the delete because the delete reuses priv. */
    if (!klTzDstAddSender(hDst, hSrv, &priv)) {
        KLTR_TEXT("klTzDstAddSender failed.");
        klErrMerge(status, &priv);
        klTzSrvDelete(&hSrv, &priv);
        return 0;
    }
    klErrMerge(status, &priv);
    /* The sender is in the list by now, so a failure here does not delete it;
       klTzDstUpdateFromRepos does that through DropMembers. */
    if (!klRpsUpdateObject(tree, 0, len, name, KLRPS_SERVICE, hSrv, &priv)) {
        KLTR_TEXT("klRpsUpdateObject failed.");
        /* a member that names no service point of the repository: the list cannot be made */
        if (priv.code == KL_ERR_RPS_SERVICE_NOT_FOUND)
            klErrReplace(&priv, KL_ERR_RPS_DISTLIST_NOT_FOUND, 0);
        klErrSet(status, priv.code, priv.secondary); /* with a directory's own result */
        return 0;
    }
    klErrMerge(status, &priv);
    return 1;
}

/* After a failed update: every member made goes and the list is left empty. */
static void DropMembers(klTzDistList* dst) {
    /* A block of its own, so that trouble while cleaning up does not cover the failure that led
       here. */
    KLERRCODE priv;
    klErrReset(&priv, KL_COMP_DISTLIST);
    KLHSRV* all = dst->count > 0 ? CollectMembers(dst, &priv) : NULL;
    if (all != NULL) {
        DeleteMembers(all, dst->count, &priv);
        klFree("Service handle array", all);
    }
    /* Cleared after the deletes, which still need count. The cursor must go as well: otherwise a
       later lookup by index could start from a deleted sender. */
    dst->hFirst = 0;
    dst->count = 0;
    dst->cursor = 0;
    dst->cursorIndex = 0;
}

/* Builds all members or none: the first one that fails empties the whole list, including senders
   added before this call. Members are appended in repository order, so in a list that started
   empty both indexes agree. */
int klTzDstUpdateFromRepos(KLHDST hDst, KLHRPS tree, KLERRCODE* status) {
    klObjFrame f;
    klTzDistList* dst =
        (klTzDistList*)klObjEnter(&f, &klDstKind, "klTzDstUpdateFromRepos", hDst, status);
    KLERRCODE priv;
    int32_t count = 0;
    if (dst == NULL) return klObjLeave(&f);
    if (!klRpsGetCount(tree, 0, -1, dst->name.value, KLRPS_DISTLIST, KLRPS_SENDER, &count, &priv)) {
        KLTR_TEXT("klRpsGetCount failed.");
        klErrSet(f.status, priv.code, priv.secondary); /* with a directory's own result */
    } else if (count == 0) {
        /* A list without members counts as an error here, not as an empty result. */
        KLTR_TEXT("klRpsGetCount returned a count of zero.");
        klErrSet(f.status, KL_ERR_UNEXPECTED_ERR, 0);
    } else {
        for (int i = 0; i < count; i++) {
            if (!MemberFromRepos(hDst, dst, tree, i, f.status)) {
                DropMembers(dst);
                break;
            }
        }
    }
    return klObjLeave(&f);
}
