/* The frame of the object layer: one set of routines that every object type built on integer
   handles (connections, policies, handler libraries, services, distribution lists) runs its
   operations through. A type describes itself once in a klObjKind (handle tag, status
   component, eye-catcher, allocation tag, handle error, name-length error, index table and
   where its name, session handle and last error sit in its record); the routines below do
   the rest.

   How an operation of a type uses it:

       int klTzXxxDoSomething(KLHXXX h, ..., KLERRCODE* status) {
           klObjFrame f;
           klTzXxx* rec = (klTzXxx*)klObjEnter(&f, &kXxxKind, "klTzXxxDoSomething", h, status);
           if (rec != NULL) {
               ... the work; conditions stored with klErrSet(status, code, secondary) ...
           }
           return klObjLeave(&f);
       }

   klObjEnter writes the entry trace, resets the status block (when given) to {1, KL_ERR_OK,
   0, component}, checks the handle (on failure: trace text, the kind's handle error, NULL)
   and traces the record's address. klObjLeave folds the status block into the record's last
   error (unless f.fold was set to 0 or the handle was refused), writes the exit trace with
   the code in the block and returns 1 while that code has not failed. Conditions are stored
   with klErrSet (the storing rule: the first failure stands, a warning only over ok).

   Create and delete, the string-slot and integer-property rules, last error, session handle
   and the clearing of error codes are generic routines below that take the kind and the
   operation's name; a type's own operations are thin wrappers over them.

   Callers hold the owning session's lock (or the global lock). The frame holds the record
   from klObjEnter to klObjLeave (see the holds of kltables.h): a delete on another thread
   waits until the frame has left, and a delete on the same thread, from inside the frame
   (a policy handler's call), is refused with the kind's handle error. The frame takes no
   lock but the global one when a type's index table is first made, and the table's own
   lock while a handle is added or removed. */
#ifndef KLT_KLOBJ_H
#define KLT_KLOBJ_H

#include <stddef.h>
#include <stdint.h>

#include "klcommon.h"
#include "kltables.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KLOBJ_EYECATCHER_LEN 20
#define KLOBJ_NAME_ID 1001 /* every object's read-only name */

/* Clears the slot and stores length bytes of value (length 0..512), flag as given. */
void klObjSlotSet(StringSlot* slot, const char* value, int32_t length, int32_t flag);

/* ---- object kinds ------------------------------------------------------------------- */
typedef struct klObjKind klObjKind;
struct klObjKind {
    const char* abbrev;     /* "CON": texts "KL_CREATE_CON_TABLE failed." */
    const char* handleName; /* "KLHCON": texts "KL_MAKE_KLHCON failed." */
    int32_t tag;            /* handle type, bits 24..30 */
    int32_t component;      /* status component */
    const char* eyeCatcher; /* 20 characters, no terminator */
    const char* allocTag;   /* klMalloc tag of the record */
    int32_t handleError;
    int32_t nameLenError;
    klIdxTable** table; /* the type's process-wide index table */
    size_t recordSize;
    size_t nameOffset;      /* StringSlot */
    size_t sessionOffset;   /* KLHSES */
    size_t lastErrorOffset; /* KLERRCODE */
    const char* clearName;  /* name of the type's ClearErrorCodes ("klTzConClearErrorCodes") */
    /* Optional texts: a refused name length ("%d" the length), a refused allocation, the
       index table made, the record filled. NULL: the frame's own wording or none. */
    const char* nameLenText;
    const char* allocText;
    const char* tableText;
    const char* createdText;
    const char* deletePtrText; /* "Invalid handle pointer (%p)..." with (pointer, 0) */
    /* Fills the type's defaults after the name slot is set (record zeroed before). May be
       NULL. */
    void (*defaults)(void* rec);
};

/* Address of a field of a record through the kind's offsets. */
#define KLOBJ_FIELD(rec, off, type) ((type*)((char*)(rec) + (off)))

/* ---- handle check --------------------------------------------------------------------- */
enum klObjCheck {
    KLOBJ_OK = 0,
    KLOBJ_BAD_HANDLE,     /* below 1, other type, index free or outside the table */
    KLOBJ_ENTRY_ALL_ONES, /* the entry holds -1 */
    KLOBJ_BAD_EYECATCHER  /* the record's first 20 bytes are not the kind's eye-catcher */
};
/* Resolves a handle: the record, or NULL with *why set (why may be NULL). The record is not
   held: callers use it under its session's lock, with no call in between that could run a
   policy handler. */
void* klObjResolve(const klObjKind* kind, int32_t handle, enum klObjCheck* why);
/* Resolves a handle and holds the record until klObjRelease with the same handle; NULL (and
   nothing held) as klObjResolve. For an operation that keeps the record across calls that
   may run policy handlers, without a frame of its own. */
void* klObjHold(const klObjKind* kind, int32_t handle);
void klObjRelease(const klObjKind* kind, int32_t handle);
/* The session recorded in the live record of a handle, 0 when there is none; no trace. A
   live record is left held (*held 1) until klObjRelease. */
KLHSES klObjOwner(const klObjKind* kind, int32_t handle, int* held);

/* ---- the frame ---------------------------------------------------------------------- */
typedef struct klObjFrame {
    const klObjKind* kind;
    const char* fn; /* operation name for the entry and exit trace */
    int fnLength;
    KLERRCODE* status; /* the caller's block; may be NULL only where a type allows */
    void* rec;         /* the resolved record; NULL when refused or gone */
    int fold;          /* 1: klObjLeave folds into the record's last error */
    int32_t handle;    /* the handle resolved */
    int held;          /* 1: the record is held until klObjLeave */
    KLERRCODE own;     /* stands in when the caller passes no block */
} klObjFrame;

/* Enters the frame (see the top of this header): entry trace, status block reset, handle
   checked and its record held. handleError 0 means the kind's. */
void* klObjEnterEx(klObjFrame* f, const klObjKind* kind, const char* fn, int32_t handle,
                   KLERRCODE* status, int32_t handleError);
void* klObjEnter(klObjFrame* f, const klObjKind* kind, const char* fn, int32_t handle,
                 KLERRCODE* status);
/* klObjEnter for the read of an object's session, which its caller makes before it takes
   that session's lock (every other operation runs under it). */
void* klObjEnterLookup(klObjFrame* f, const klObjKind* kind, const char* fn, int32_t handle,
                       KLERRCODE* status);
/* Leaves the frame: fold into the last error, record let go, exit trace; 1 while the
   block's code has not failed. */
int klObjLeave(klObjFrame* f);
/* Level test of the frame's block. */
static inline int klObjFailed(const klObjFrame* f) { return !klErrOk(f->status); }
static inline KLERRCODE* klObjLastError(const klObjKind* k, void* rec) {
    return KLOBJ_FIELD(rec, k->lastErrorOffset, KLERRCODE);
}

/* ---- create and delete ---------------------------------------------------------------- */
/* The frame's create: name checks (NULL, -1 = NUL-terminated, 1..512), record allocated and
   zeroed, index table made under the global lock on first use, name slot (flag 1), the
   kind's defaults, eye-catcher last, handle made, last error cleared through the kind's
   ClearErrorCodes with a private block. The handle, or 0 with the code in status. */
int32_t klObjCreate(const klObjKind* kind, const char* fn, int32_t nameLen, const char* name,
                    KLERRCODE* status);

/* Release work of a type before its record goes: returns 1 to go on with the delete, 0 to
   keep the object (the handle stays valid, *pHandle unchanged). */
typedef int (*klObjReleaseFn)(int32_t handle, void* rec, KLERRCODE* status);
/* The frame's delete: pointer and handle checks, release work, index entry removed,
   eye-catcher cleared, record freed, *pHandle = -1. No fold. A record that an outer call on
   this thread is working on is not deleted: the kind's handle error, *pHandle unchanged. A
   delete waits for the holds of other threads (see the top of this header). */
int klObjDelete(const klObjKind* kind, const char* fn, int32_t* pHandle, KLERRCODE* status,
                klObjReleaseFn release);

/* ---- last error, error codes, session handle -------------------------------------- */
/* SetLastError: the block by value folded into the last error; 1 when the handle is good. */
int klObjSetLastError(const klObjKind* kind, const char* fn, int32_t handle, KLERRCODE error);
/* GetLastError: the last error copied out; a NULL out with a good handle records
   KL_ERR_NULL_ERRORCODE. */
int klObjGetLastError(const klObjKind* kind, const char* fn, int32_t handle, KLERRCODE* out);
/* ClearErrorCodes: the last error becomes {1, KL_ERR_OK, 0, component}. */
int klObjClearErrorCodes(const klObjKind* kind, const char* fn, int32_t handle, KLERRCODE* status);
int klObjSetSessionHandle(const klObjKind* kind, const char* fn, int32_t handle, KLHSES session,
                          KLERRCODE* status);
/* Read while the record is held, so that callers that hold no session lock yet (the object
   frame of the C interface) get a session handle from a record that is still allocated.
   fold 0: the result is not folded into the last error. nullText: text for a NULL out
   pointer ("%s" the operation's name), NULL for none. */
int klObjGetSessionHandle(const klObjKind* kind, const char* fn, int32_t handle, KLHSES* pSession,
                          KLERRCODE* status, int fold, const char* nullText);

/* ---- integer property tables ------------------------------------------------------------
   One row per property, from the type's data table. low > high marks "any value". */
typedef struct klIntProp {
    int32_t id;
    const char* name; /* trace name */
    size_t offset;    /* int32_t field of the record */
    int32_t dflt;
    int32_t low, high;
    int32_t setError;     /* value outside low..high */
    int32_t ptrError;     /* get with values NULL and this id first */
    int32_t readOnly;     /* 1: an unknown id for set */
    int32_t setWhileOpen; /* 1: may be set while the object is open */
} klIntProp;

typedef struct klIntPropTable {
    const klIntProp* rows;
    int32_t count;
    int32_t idError;            /* unknown id */
    int32_t idSecondary;        /* 1: the unknown id is the secondary value, 0: secondary 0 */
    int32_t nullIdsError;       /* get with ids NULL */
    const char* getIdText;      /* unknown id on get ("%x" the id) */
    const char* setIdText;      /* unknown id on set */
    const char* nullValuesText; /* get with values NULL */
    int32_t keepBeforeBadValue; /* 1: a refused value keeps the ids before it (policy);
                                       0: a refused array changes nothing (all or nothing) */
    int32_t openError;          /* set while open of a row without setWhileOpen */
    const char* openText;       /* "%d" the id */
} klIntPropTable;

const klIntProp* klObjFindIntProp(const klIntPropTable* t, int32_t id);
/* Fills every field of the table with its default. */
void klObjIntDefaults(const klIntPropTable* t, void* rec);
/* GetIntProps: values[i] = property ids[i] in order, stopping at the first unknown id. */
void klObjGetInts(const klIntPropTable* t, const void* rec, int32_t count, const int ids[],
                  int values[], KLERRCODE* status);
/* SetIntProps: checked and applied by the table's rule; isOpen 1 refuses rows without
   setWhileOpen. */
void klObjSetInts(const klIntPropTable* t, void* rec, int32_t count, const int ids[],
                  const int values[], int isOpen, KLERRCODE* status);

/* ---- string property tables --------------------------------------------------------- */
typedef struct klStrProp {
    int32_t id;
    const char* name;
    size_t offset; /* StringSlot of the record */
    int32_t nullValueError;
    int32_t lengthError;
    int32_t buffPtrError;
    int32_t lenPtrError;
    int32_t buffLenError;
} klStrProp;

typedef struct klStrPropTable {
    const klStrProp* rows; /* may include 1001, the name (read only) */
    int32_t count;
    int32_t idError;
    int32_t idSecondary;     /* 1: the unknown id as secondary */
    int32_t otherNullValue;  /* unknown id with a NULL value on set */
    int32_t otherBuffPtr;    /* unknown id with a NULL buffer on get */
    int32_t otherLenPtr;     /* unknown id with buffLen 0 and no length pointer */
    int32_t nameReadOnly;    /* 1: set of 1001 gives KL_ERR_SET_NAME_INVALID */
    const char* setNullText; /* "%x" the id */
    const char* setIdText;
    const char* getBuffText;
    const char* getLenText;
    const char* getIdText;
} klStrPropTable;

const klStrProp* klObjFindStrProp(const klStrPropTable* t, int32_t id);
/* SetStringProp after the handle check (and any open check of the type): 1001, NULL value,
   length -1 = strlen, unknown id, length 0..512; the slot's flag is kept. */
void klObjSetString(const klStrPropTable* t, void* rec, int32_t id, int32_t length,
                    const char* value, KLERRCODE* status);
/* GetStringProp: the frame's checks in order; *pLength set whenever given. */
void klObjGetString(const klStrPropTable* t, const void* rec, int32_t id, int32_t buffLen,
                    int32_t* pLength, char* buffer, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
