/* Name tables, element lists, counted UTF-16 strings and index tables of the core library.
   Name tables and element lists take no lock: their owner (a session, a message) serialises
   access. Index tables carry their own recursive lock. */
#ifndef KLT_KLTABLES_H
#define KLT_KLTABLES_H

#include <unicode/utypes.h> /* UChar: one UTF-16 code unit */

#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KL_HASH_SLOTS 101

/* ---- name tables: object name -> handle, 101 chains ------------------------------- */
/* Lookups by name and removals by handle go through indexes of the table's own, so that they
   cost the same however many elements the table holds; the chains give the walking order of
   positions. */
#define KL_HASH_ELEMENT_HANDLE 1

typedef struct klHashElement {
    char* name;    /* the table's own copy */
    int32_t type;  /* KL_HASH_ELEMENT_HANDLE */
    int32_t value; /* the handle */
    int32_t reserved1;
    int32_t reserved2;
    char reserved3[2];
    const char* tag; /* "klHandle" */
    struct klHashElement* next;
    struct klHashElement* prev;
    /* the table's own: where the element stands in the chains and in the indexes */
    uint32_t hash;                    /* of the name, before the modulo of klHashCode */
    int32_t slot;                     /* its chain */
    uint32_t seq;                     /* order of addition */
    int32_t key;                      /* the value it was added with: its bucket by handle */
    struct klHashElement* nameNext;   /* bucket by name, newest first */
    struct klHashElement* handleNext; /* bucket by handle, newest first */
} klHashElement;

#define KL_HASH_FIRST_BUCKETS 16

typedef struct klHashTable {
    klHashElement* slots[KL_HASH_SLOTS];
    int32_t slotCount;
    int32_t usedSlots;
    int32_t elementCount;
    int32_t lastError;
    int32_t listMode; /* non-zero: every name lands in chain 0 */
    /* the table's own: the chains' last elements, and indexes by name and by handle whose
       buckets double when the elements outnumber them */
    klHashElement* tails[KL_HASH_SLOTS];
    uint32_t seq;       /* the next element's order of addition */
    int32_t bucketMask; /* buckets - 1 */
    klHashElement** names;
    klHashElement** handles;
    klHashElement* firstBuckets[2 * KL_HASH_FIRST_BUCKETS]; /* until the table outgrows them */
    klHashElement* cursor; /* the element klHashTableGetElement gave last; NULL after a change */
    int32_t cursorIndex;   /* its position */
} klHashTable;

klHashTable* klHashTableCreate(void);
int klHashTableInit(klHashTable* table);
int klHashTableAddHandle(klHashTable* table, const char* name, int32_t handle);
int klHashTableAddElement(klHashTable* table, klHashElement* element);
int klHashTableClearElementByHandle(klHashTable* table, int32_t handle);
/* 1 when a handle element holds the handle; no trace, the last error unchanged. */
int klHashTableHoldsHandle(klHashTable* table, int32_t handle);
int klHashTableNamedElementCount(klHashTable* table, const char* name, int32_t* pCount);
int klHashTableGetElement(klHashTable* table, int32_t index, klHashElement** pElement);
int klHashTableGetNamedElement(klHashTable* table, const char* name, int32_t occurrence,
                               klHashElement** pElement);
int klHashTableGetHandle(klHashTable* table, const char* name, int32_t occurrence,
                         int32_t* pHandle);
int klHashTableDelete(klHashTable* table);
int klHashCode(const klHashTable* table, const char* name);

/* ---- counted UTF-16 strings and element lists ------------------------------------
   An element list shares the record layout of the name tables (the interface defines both
   with 101 chains) and nothing else: its keys are counted UTF-16 strings, not C names; it owns
   up to three strings per element; it keeps every element in chain 0 in order of addition,
   because that order is what a message's elements are read in, and has no indexes. So the two
   are separate containers with separate code. */
typedef struct klUStr {
    UChar* text;    /* not NUL-terminated */
    int32_t length; /* code units */
} klUStr;

/* The shared type text "string" (6 code units) of elements added without a type. */
extern const UChar klUTypeString[6];
#define KL_UTYPE_STRING_LEN 6

typedef struct klUHashElement {
    klUStr name;
    int32_t stringCount; /* 2: name and value; 3: name, value and type */
    int32_t reserved;
    klUStr value;
    klUStr type; /* stringCount 2: points at klUTypeString, not owned */
    struct klUHashElement* next;
    struct klUHashElement* prev;
} klUHashElement;

typedef struct klUHashTable {
    klUHashElement* slots[KL_HASH_SLOTS];
    int32_t slotCount;
    int32_t usedSlots;
    int32_t elementCount;
    int32_t lastError;
    int32_t listMode;
    klUHashElement* tail; /* last element of chain 0 (the only chain used), NULL when
                                  empty: appends cost the same however long the list is */
} klUHashTable;

klUHashTable* klUListCreate(void);
klUHashTable* klUHashTableCreate(void);
int klUHashTableInit(klUHashTable* table);
int klUHashTableAddString(klUHashTable* table, const UChar* name, int32_t nameLength,
                          const UChar* value, int32_t valueLength);
int klUHashTableAddTriplet(klUHashTable* table, const UChar* name, int32_t nameLength,
                           const UChar* value, int32_t valueLength, const UChar* type,
                           int32_t typeLength);
int klUHashTableAddElement(klUHashTable* table, klUHashElement* element);
int klUHashTableRemoveElement(klUHashTable* table, int32_t index);
int klUHashTableRemoveNamedElement(klUHashTable* table, const UChar* name, int32_t nameLength,
                                   int32_t occurrence);
int klUHashTableNamedElementCount(klUHashTable* table, const UChar* name, int32_t nameLength,
                                  int32_t* pCount);
int klUHashTableGetElement(klUHashTable* table, int32_t index, klUHashElement** pElement);
int klUHashTableGetNamedElement(klUHashTable* table, const UChar* name, int32_t nameLength,
                                int32_t occurrence, klUHashElement** pElement);
int klUHashTableCopy(klUHashTable* source, klUHashTable* target);
int klUHashTableDelete(klUHashTable* table);
int klUHashCode(const klUHashTable* table, const UChar* name, int32_t nameLength);

int klUStrCmp(const klUStr* a, const klUStr* b);
klUStr* klUStrCpy(klUStr* target, const klUStr* source);
UChar* klWStrCpy(UChar* target, const UChar* source, int32_t targetLength, int32_t sourceLength);
int klWStrCmp(const UChar* a, const UChar* b, int32_t lengthA, int32_t lengthB);
const UChar* klWStrChr(const UChar* text, int32_t length, UChar c);

/* ---- index tables: index -> entry, lowest free index first ------------------------ */
/* The tables' thread-local data, reached in one load like the rest of the library's. */
#define KL_IDX_TLS __attribute__((tls_model("initial-exec")))
#define KL_IDX_GROWTH 1024
#define KL_IDX_MAX_INDEX 0x00FFFFFF /* an index must stay below the handle's type bits */
#define KL_IDX_CHUNKS ((KL_IDX_MAX_INDEX + 1) / KL_IDX_GROWTH)

/* What a lookup without the table's lock sees of one index: the entry, the holds on it, and
   the thread that is deleting it. A slot fills a cache line of its own, so that threads
   holding entries next to each other do not slow each other down. */
typedef struct klIdxSlot {
    void* entry;   /* as entries[i]; NULL when free */
    int32_t holds; /* holds taken and not yet released */
    int32_t reserved;
    klThreadId closer;          /* the thread deleting the entry, or 0 */
    klThreadId maker;           /* the thread that added it, until it publishes it; or 0 */
    struct klIdxSlot* nextMade; /* the maker's slots not yet published */
    char pad[64 - 2 * sizeof(void*) - 2 * sizeof(int32_t) - 2 * sizeof(klThreadId)];
} klIdxSlot;

typedef struct klIdxTable {
    klLock lock;
    int32_t capacity;
    int32_t nextFree;             /* lowest free slot; capacity when full */
    void** entries;               /* NULL marks a free slot */
    klIdxSlot** chunks;           /* KL_IDX_CHUNKS pointers; one chunk of KL_IDX_GROWTH slots
                                  per KL_IDX_GROWTH of capacity. Chunks never move and are
                                  never freed, so a slot may be read without the lock. */
    struct klIdxTable* nextTable; /* the next of klIdxTables */
} klIdxTable;

/* Every table made, latest first: added under the global lock, published with a release
   store, never removed (the fork handlers take their locks). */
extern klIdxTable* klIdxTables;

/* Makes *pTable under the global lock when it is still NULL; returns the table it made (NULL
   when there was one already or memory ran out). */
klIdxTable* klIdxTableCreate(klIdxTable** pTable);
/* The same for a table whose lock is held across more than its own entries (the connection
   handles, held across a connect): its lock takes that rank and name in place of
   KL_RANK_TABLE's. */
klIdxTable* klIdxTableCreateRanked(klIdxTable** pTable, int32_t rank, const char* name);
/* Reads a table pointer that another thread may be setting through klIdxTableCreate. */
static inline klIdxTable* klIdxTableLoad(klIdxTable* const* pTable) {
    return __atomic_load_n(pTable, __ATOMIC_ACQUIRE);
}
int32_t klIdxTableAddEntry(klIdxTable** pTable, void* entry, int takeLock);
int32_t klIdxTableDeleteIndex(klIdxTable* table, int32_t index, int takeLock);
void* klIdxTableGetEntry(klIdxTable* table, int32_t index);
int32_t klIdxTableGetIndex(klIdxTable* table, const void* entry, int takeLock);
void klIdxTableLock(klIdxTable* table);
void klIdxTableUnlock(klIdxTable* table);

/* ---- holds: an entry kept alive while it is used ----------------------------------------
   klIdxTableHold is the lookup of the object layers: the entry at the index, found without
   the table's lock, with a hold counted on its slot for the calling thread. Its trace lines
   are those of klIdxTableGetEntry. The entry stays in its slot (so its record stays
   allocated) until every hold is released with klIdxTableRelease; holds nest and may be
   released in any order. NULL, with no hold, for a NULL table, an index out of range, a free
   slot, an entry that another thread is deleting, or no memory for a thread's list of held
   entries once it holds more than the KL_IDX_HOLDS that fit in its own storage.

   Deleting an entry whose record is to be freed: hold it, klIdxTableClose, then either
   klIdxTableDeleteIndex (and free the record once the hold is released) or klIdxTableReopen
   (the entry stays). */
#define KL_IDX_HOLDS 64
void* klIdxTableHold(klIdxTable* table, int32_t index);
/* The same without trace lines. */
void* klIdxTableTryHold(klIdxTable* table, int32_t index);
void klIdxTableRelease(klIdxTable* table, int32_t index);
/* The same for the caller's latest hold whose slot holds that entry. */
void klIdxTableReleaseEntry(klIdxTable* table, const void* entry);
/* Readies an entry for deletion by the calling thread, which holds it `own` times itself.
   0, nothing changed, when this thread holds it more often (an outer call on this thread is
   still using it) or another thread is deleting it. Otherwise other threads' new holds are
   refused from now on, their holds are waited for, and 1. */
int klIdxTableClose(klIdxTable* table, int32_t index, int own);
void klIdxTableReopen(klIdxTable* table, int32_t index);
/* The trace lines of the table lock's acquire and release, for the lookups that once took it
   around klIdxTableGetEntry and keep writing the lines they wrote then. */
void klIdxTableTraceLock(klIdxTable* table);
void klIdxTableTraceUnlock(klIdxTable* table);

/* An addition seen only by the calling thread until it publishes it: objects are added so
   while their session builds them (under its lock), and published when that lock is let go,
   so that a thread holding an old copy of the handle finds either no object or a whole one.
   The session layer publishes under the global lock: a call that found no object and goes on
   under that lock meets none until it lets the lock go.
   As klIdxTableAddEntry with takeLock 1; published at once when the thread holds no
   session's lock (klIdxOwnerSession 0). */
int32_t klIdxTableAddUnpublished(klIdxTable** pTable, void* entry);
/* How many of the thread's additions are not published yet; klIdxTablePublish publishes the
   latest ones until only `mark` are left (additions deleted meanwhile count no more). */
int32_t klIdxTableUnpublished(void);
void klIdxTablePublish(int32_t mark);

/* In a forked child, with every table's lock held by the forking thread: a free slot keeps
   only that thread's holds. Holds of the parent's other threads (one between freeing an entry
   and letting it go, or a look-up between its count and its check) are never released in the
   child, and an entry the child added there could never be deleted. */
void klIdxTablesForkChild(void);

/* The session whose lock the calling thread took last, 0 for none (kept by the session
   layer). Object layers write it into a record before they make its handle: a thread that
   reaches the new object through an old copy of that handle then finds the object's session
   and waits for its lock, instead of working on a record that is still being filled. */
extern __thread int32_t klIdxOwnerSession KL_IDX_TLS;

#ifdef __cplusplus
}
#endif
#endif
