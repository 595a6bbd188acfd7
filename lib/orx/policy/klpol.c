/* The policy object: 48 integer properties from one data table, the application group and
   subscription point, the handler-invocation list, last error and session handle. */
#include <stddef.h>
#include <string.h>

#include "klpol.h"

/* Describes a policy to the shared object layer through constant tables and exposes the klTzPol
   operations as thin calls into it. The property tables tie each property id to a field offset,
   limits or a default, and error codes; klPolKind ties the record's layout to its handle type,
   handle table and default routine. Operations that work on the record here open a frame with
   klObjEnter, act only when it yields a record, and end in klObjLeave, whose result they return.
   The rest hand klPolKind and their own name to a klObj routine. Creation leaves the handler list
   empty; the repository update fills it later, and deletion frees it. */
klIdxTable* klPolTable = NULL;

/* Rows come from klpolprops.def, so both macros must be defined before the include and drop out
   after it. The stem is pasted into two error names: a stem X gives KL_ERR_X_ERR for the range and
   KL_ERR_X_PTR_ERR for the pointer. KLPOL_INT_ANY rows hold low 1 and high 0, a pair no real range
   can have, and 0 as the range error. */
static const klIntProp kPolInts[] = {
#define KLPOL_INT(id, field, dflt, low, high, stem)                   \
    {id,  #id,  offsetof(klTzPolicy, field), dflt,                    \
     low, high, KL_ERR_##stem##_ERR,         KL_ERR_##stem##_PTR_ERR, \
     0,   1},
#define KLPOL_INT_ANY(id, field, dflt, ptr) \
    {id, #id, offsetof(klTzPolicy, field), dflt, 1, 0, 0, ptr, 0, 1},
#include "klpolprops.def"
#undef KLPOL_INT
#undef KLPOL_INT_ANY
};

/* The row count is computed from the array, so a property added to the .def file is counted
   without an edit here. */
static const klIntPropTable kPolIntTable = {kPolInts,
                                            (int32_t)(sizeof kPolInts / sizeof kPolInts[0]),
                                            KL_ERR_POL_INT_PROP_ID_ERR,
                                            0,
                                            KL_ERR_NULL_POINTER,
                                            "get policy integer property error - ID[%x]",
                                            "set integer property error - ID[%x]",
                                            "klTzPolGetIntProps pointer error",
                                            1,
                                            0,
                                            NULL};

/* The name row has 0 for the two codes that the other rows fill with their value-pointer and
   length errors; its three buffer codes are set like theirs. */
static const klStrProp kPolStrs[] = {
    {KLOBJ_NAME_ID, "name", offsetof(klTzPolicy, name), 0, 0, KL_ERR_NAME_BUFFER_PTR_ERR,
     KL_ERR_NAME_LEN_PTR_ERR, KL_ERR_NAME_BUFFER_LEN_ERR},
    {KLPOL_STR_APPL_GROUP, "KLPOL_STR_APPL_GROUP", offsetof(klTzPolicy, applGroup),
     KL_ERR_APPL_GROUP_PTR_ERR, KL_ERR_APPL_GROUP_LEN_ERR, KL_ERR_APPL_GROUP_BUFF_PTR_ERR,
     KL_ERR_APPL_GROUP_LEN_PTR_ERR, KL_ERR_APPL_GROUP_BUFF_LEN_ERR},
    {KLPOL_STR_SUBS_POINT, "KLPOL_STR_SUBS_POINT", offsetof(klTzPolicy, subsPoint),
     KL_ERR_SUBS_POINT_PTR_ERR, KL_ERR_SUBS_POINT_LEN_ERR, KL_ERR_SUBS_POINT_BUFF_PTR_ERR,
     KL_ERR_SUBS_POINT_LEN_PTR_ERR, KL_ERR_SUBS_POINT_BUFF_LEN_ERR},
};

/* The 3 is a literal count of the rows of kPolStrs and must change together with them. */
static const klStrPropTable kPolStrTable = {kPolStrs,
                                            3,
                                            KL_ERR_POL_STR_PROP_ID_ERR,
                                            0,
                                            KL_ERR_NULL_POINTER,
                                            KL_ERR_NULL_POINTER,
                                            KL_ERR_LENGTH_ERR,
                                            1,
                                            "klTzPolSetStringProp buff ptr error (propId: 0x%x)",
                                            "set policy string property error - ID[%x]",
                                            "klTzPolGetStringProp buff ptr NULL (propid: 0x%x)",
                                            "klTzPolGetStringProp buff len <0 (propid: 0x%x)",
                                            "get policy string property error - ID[%x]"};

/* Reached through the last member of klPolKind. The record's name must already be stored, because
   the syncpoint choice below reads it. */
static void PolDefaults(void* rec) {
    klTzPolicy* p = (klTzPolicy*)rec;
    klObjSlotSet(&p->applGroup, NULL, 0, 1);
    klObjSlotSet(&p->subsPoint, NULL, 0, 1);
    /* Must run before the name test: the table's default for syncpoint would otherwise overwrite
       the 1 set there. */
    klObjIntDefaults(&kPolIntTable, p);
    /* klPolFreeInvList walks this pointer, and the repository update calls it before adding any
       entry, so it has to be NULL from the start. */
    p->invList = NULL;
    /* Loading a library's functions only turns flags on, so they need a zeroed start; a point
       whose flag is 0 runs no handlers in klPolRunPoint. */
    memset(p->usedFlags, 0, sizeof p->usedFlags);
    /* the two syncpoint policies, by the name as stored */
    static const char* const syncNames[] = {"KLT.SYSTEM.SYNCPOINT.POLICY",
                                            "SYSTEM.DEFAULT.SYNCPOINT.POLICY"};
    for (int i = 0; i < 2; i++) {
        /* Comparing lengths first keeps memcmp inside the literal and demands an exact match. The
           first name has 27 characters, so a 28-character name that begins with it is not taken.
           The two lengths differ (27 and 31), so at most one pass matches. */
        if (p->name.length == (int32_t)strlen(syncNames[i]) &&
            memcmp(p->name.value, syncNames[i], (size_t)p->name.length) == 0) {
            KLTR_TEXT("Setting syncpoint on in policy");
            p->syncpoint = 1;
        }
    }
    KLTR_TEXT("policy object initialized.");
}

/* The offsets let the shared code find the name, session and last error without knowing
   klTzPolicy. The table is given by address because klPolTable is still NULL when this constant is
   built. */
const klObjKind klPolKind = {"POL",
                             "KLHPOL",
                             KL_HTYPE_POLICY,
                             KL_COMP_POLICY,
                             KLPOL_EYECATCHER,
                             "Policy",
                             KL_ERR_POLICY_HANDLE_ERR,
                             KL_ERR_POL_NAME_LEN_ERR,
                             &klPolTable,
                             sizeof(klTzPolicy),
                             offsetof(klTzPolicy, name),
                             offsetof(klTzPolicy, session),
                             offsetof(klTzPolicy, lastError),
                             "klTzPolClearErrorCodes",
                             "policy name error - name length %d",
                             "memory alloc failed",
                             "policy object created.",
                             NULL,
                             "Invalid handle pointer (%p).",
                             PolDefaults};

/* Releases the invocation list entry by entry. */
void klPolFreeInvList(klTzPolicy* p) {
    KLLIBINV* e = p->invList;
    while (e != NULL) {
        /* The link is read before the entry is freed, since e must not be touched afterwards. The
           library behind e->hLib is left alone; only the entry goes. */
        KLLIBINV* next = e->next;
        klFree("KLLIBINV", e);
        e = next;
    }
    /* Makes a second call harmless: the repository update frees the list at its start and may free
       it again after a failed step. */
    p->invList = NULL;
}

/* The reserved argument is ignored. */
KLHPOL klTzPolCreate(int reserved, int nameLen, char* name, KLERRCODE* status) {
    return klObjCreate(&klPolKind, "klTzPolCreate", nameLen, name, status);
}

/* Callback for klObjDelete. The entries are separate allocations reachable only from the record,
   so they have to go while it still exists. Nothing here can fail, hence the constant 1. */
static int PolRelease(int32_t handle, void* rec, KLERRCODE* status) {
    klPolFreeInvList((klTzPolicy*)rec);
    return 1;
}

int klTzPolDelete(KLHPOL* pHandle, KLERRCODE* status) {
    return klObjDelete(&klPolKind, "klTzPolDelete", pHandle, status, PolRelease);
}

int klTzPolSetIntProps(KLHPOL hPol, int count, int ids[], int values[], KLERRCODE* status) {
    klObjFrame f;
    klTzPolicy* p = (klTzPolicy*)klObjEnter(&f, &klPolKind, "klTzPolSetIntProps", hPol, status);
    /* A refused handle leaves p NULL and skips both branches, so its own error stands. Null arrays
       are refused even when count is 0. With both null, the trace names aPropIds, which is tested
       first. */
    if (p != NULL && (ids == NULL || values == NULL)) {
        KLTR_TEXT("[%s] - [%s]: null pointer", "klTzPolSetIntProps",
                  ids == NULL ? "aPropIds" : "aProps");
        klErrSet(f.status, KL_ERR_NULL_POINTER, 0);
    } else if (p != NULL) {
        /* The first elements are read for the trace only when count is positive; zero or a
           negative count traces the pointers instead, and the count still goes on to klObjSetInts. */
        if (count > 0)
            KLTR_TEXT("propCount: %d, aPropIds[0]: %d, aProps[0]: %d", count, ids[0], values[0]);
        else
            KLTR_TEXT("propCount: %d, aPropIds: %p, aProps: %p", count, (void*)ids, (void*)values);
        klObjSetInts(&kPolIntTable, p, count, ids, values, 0, f.status);
    }
    return klObjLeave(&f);
}

int klTzPolGetIntProps(KLHPOL hPol, int count, int ids[], int values[], KLERRCODE* status) {
    klObjFrame f;
    klTzPolicy* p = (klTzPolicy*)klObjEnter(&f, &klPolKind, "klTzPolGetIntProps", hPol, status);
    /* Only ids is checked here. A null values array is passed on to klObjGetInts together with the
       table, whose rows carry a pointer error for each property. */
    if (p != NULL && ids == NULL) {
        KLTR_TEXT("[%s] - [%s]: null pointer", "klTzPolGetIntProps", "aPropIds");
        klErrSet(f.status, KL_ERR_NULL_POINTER, 0);
    } else if (p != NULL) {
        klObjGetInts(&kPolIntTable, p, count, ids, values, f.status);
    }
    return klObjLeave(&f);
}

int klTzPolSetStringProp(KLHPOL hPol, int id, int length, const char* value, KLERRCODE* status) {
    klObjFrame f;
    klTzPolicy* p = (klTzPolicy*)klObjEnter(&f, &klPolKind, "klTzPolSetStringProp", hPol, status);
    /* The id, length and value go on unchecked, with the table supplying the error codes for each;
       the same holds for the getter below. */
    if (p != NULL) klObjSetString(&kPolStrTable, p, id, length, value, f.status);
    return klObjLeave(&f);
}

int klTzPolGetStringProp(KLHPOL hPol, int id, int buffLen, int* pLength, char* buffer,
                         KLERRCODE* status) {
    klObjFrame f;
    klTzPolicy* p = (klTzPolicy*)klObjEnter(&f, &klPolKind, "klTzPolGetStringProp", hPol, status);
    if (p != NULL) klObjGetString(&kPolStrTable, p, id, buffLen, pLength, buffer, f.status);
    return klObjLeave(&f);
}

/* There is no separate status block: out is the only one the caller supplies. */
int klTzPolGetLastError(KLHPOL hPol, KLERRCODE* out) {
    return klObjGetLastError(&klPolKind, "klTzPolGetLastError", hPol, out);
}

int klTzPolSetLastError(KLHPOL hPol, KLERRCODE error) {
    return klObjSetLastError(&klPolKind, "klTzPolSetLastError", hPol, error);
}

int klTzPolClearErrorCodes(KLHPOL hPol, KLERRCODE* status) {
    return klObjClearErrorCodes(&klPolKind, "klTzPolClearErrorCodes", hPol, status);
}

/* Needed before klTzPolUpdateFromRepos on a policy with handler invocations, which looks up each
   handler library through the session stored in the record. */
int klTzPolSetSessionHandle(KLHPOL hPol, KLHSES session, KLERRCODE* status) {
    return klObjSetSessionHandle(&klPolKind, "klTzPolSetSessionHandle", hPol, session, status);
}

int klTzPolGetSessionHandle(KLHPOL hPol, KLHSES* pSession, KLERRCODE* status) {
    return klObjGetSessionHandle(&klPolKind, "klTzPolGetSessionHandle", hPol, pSession, status, 1,
                                 "[%s] - [phSession]: null pointer");
}
