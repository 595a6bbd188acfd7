/* Name tables, element lists, counted UTF-16 strings and index tables of the core library.
   Name tables and element lists take no lock: their owner (a session, a message) serialises
   access. Index tables carry their own recursive lock. */
#ifndef KLT_KLTABLES_H
#define KLT_KLTABLES_H

#include <unicode/utypes.h>   /* UChar: one UTF-16 code unit */

#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KL_HASH_SLOTS 101

/* ---- name tables: object name -> handle, 101 chains ------------------------------- */
#define KL_HASH_ELEMENT_HANDLE 1

typedef struct klHashElement {
    char*       name;          /* the table's own copy */
    int32_t     type;          /* KL_HASH_ELEMENT_HANDLE */
    int32_t     value;         /* the handle */
    int32_t     reserved1;
    int32_t     reserved2;
    char        reserved3[2];
    const char* tag;           /* "klHandle" */
    struct klHashElement* next;
    struct klHashElement* prev;
} klHashElement;

typedef struct klHashTable {
    klHashElement* slots[KL_HASH_SLOTS];
    int32_t slotCount;
    int32_t usedSlots;
    int32_t elementCount;
    int32_t lastError;
    int32_t listMode;          /* non-zero: every name lands in chain 0 */
} klHashTable;

klHashTable* klHashTableCreate(void);
int klHashTableInit(klHashTable* table);
int klHashTableAddHandle(klHashTable* table, const char* name, int32_t handle);
int klHashTableAddElement(klHashTable* table, klHashElement* element);
int klHashTableClearElementByHandle(klHashTable* table, int32_t handle);
int klHashTableNamedElementCount(klHashTable* table, const char* name, int32_t* pCount);
int klHashTableGetElement(klHashTable* table, int32_t index, klHashElement** pElement);
int klHashTableGetNamedElement(klHashTable* table, const char* name, int32_t occurrence,
                               klHashElement** pElement);
int klHashTableGetHandle(klHashTable* table, const char* name, int32_t occurrence,
                         int32_t* pHandle);
int klHashTableDelete(klHashTable* table);
int klHashCode(const klHashTable* table, const char* name);

/* ---- counted UTF-16 strings and element lists ------------------------------------ */
typedef struct klUStr {
    UChar*  text;              /* not NUL-terminated */
    int32_t length;            /* code units */
} klUStr;

/* The shared type text "string" (6 code units) of elements added without a type. */
extern const UChar klUTypeString[6];
#define KL_UTYPE_STRING_LEN 6

typedef struct klUHashElement {
    klUStr  name;
    int32_t stringCount;       /* 2: name and value; 3: name, value and type */
    int32_t reserved;
    klUStr  value;
    klUStr  type;              /* stringCount 2: points at klUTypeString, not owned */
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
    klUHashElement* tail;      /* last element of chain 0 (the only chain used), NULL when
                                  empty: appends cost the same however long the list is */
} klUHashTable;

klUHashTable* klUListCreate(void);
klUHashTable* klUHashTableCreate(void);
int klUHashTableInit(klUHashTable* table);
int klUHashTableAddString(klUHashTable* table, const UChar* name, int32_t nameLength,
                          const UChar* value, int32_t valueLength);
int klUHashTableAddTriplet(klUHashTable* table, const UChar* name, int32_t nameLength,
                           const UChar* value, int32_t valueLength,
                           const UChar* type, int32_t typeLength);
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

int     klUStrCmp(const klUStr* a, const klUStr* b);
klUStr* klUStrCpy(klUStr* target, const klUStr* source);
UChar*  klWStrCpy(UChar* target, const UChar* source, int32_t targetLength, int32_t sourceLength);
int     klWStrCmp(const UChar* a, const UChar* b, int32_t lengthA, int32_t lengthB);
const UChar* klWStrChr(const UChar* text, int32_t length, UChar c);

/* ---- index tables: index -> entry, lowest free index first ------------------------ */
#define KL_IDX_GROWTH    1024
#define KL_IDX_MAX_INDEX 0x00FFFFFF   /* an index must stay below the handle's type bits */

typedef struct klIdxTable {
    klLock  lock;
    int32_t capacity;
    int32_t nextFree;          /* lowest free slot; capacity when full */
    void**  entries;           /* NULL marks a free slot */
} klIdxTable;

/* Makes *pTable under the global lock when it is still NULL; returns the table it made (NULL
   when there was one already or memory ran out). */
klIdxTable* klIdxTableCreate(klIdxTable** pTable);
/* Reads a table pointer that another thread may be setting through klIdxTableCreate. */
static inline klIdxTable* klIdxTableLoad(klIdxTable* const* pTable) {
    return __atomic_load_n(pTable, __ATOMIC_ACQUIRE);
}
int32_t klIdxTableAddEntry(klIdxTable** pTable, void* entry, int takeLock);
int32_t klIdxTableDeleteIndex(klIdxTable* table, int32_t index, int takeLock);
void*   klIdxTableGetEntry(klIdxTable* table, int32_t index);
int32_t klIdxTableGetIndex(klIdxTable* table, const void* entry, int takeLock);
void    klIdxTableLock(klIdxTable* table);
void    klIdxTableUnlock(klIdxTable* table);

#ifdef __cplusplus
}
#endif
#endif
