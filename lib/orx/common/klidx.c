/* Index tables: the handle look-up of every object type. The lowest free index is always
   handed out first; the array grows by 1024 slots and never shrinks. */
#include <stdlib.h>
#include <string.h>

#include "klalloc.h"
#include "kltables.h"

/* The table lock in its traced form; the count is read before the lock is held, while its
   owner may be changing it. */
static void idxLock(klIdxTable* t) {
    KLTR_TEXT("klLOCK_OBJECT(%p) %d", (void*)&t->lock,
              __atomic_load_n(&t->lock.count, __ATOMIC_RELAXED));
    klLockAcquire(&t->lock);
}
static void idxUnlock(klIdxTable* t, const char* fn) {
    KLTR_TEXT("klUNLOCK_OBJECT(%p) %d", (void*)&t->lock, t->lock.count - 1);
    klLockRelease(&t->lock, fn);
}

klIdxTable* klIdxTableCreate(klIdxTable** pTable) {
    static const char fn[] = "klIdxTableCreate";
    int32_t rc = KL_ERR_OK;
    klIdxTable* t = NULL;
    KLTR_ENTRY(fn);
    if (pTable == NULL) {
        KLTR_TEXT("Pointer to index table pointer is NULL");
        KLTR_EXIT(fn, KL_ERR_UNEXPECTED_ERR);
        return NULL;
    }
    klLockGlobal();
    if (*pTable == NULL) {
        size_t arraySize = KL_IDX_GROWTH * sizeof(void*);
        KLTR_TEXT("allocating %d, %d", (int)sizeof(klIdxTable), (int)arraySize);
        t = (klIdxTable*)klMalloc(fn, sizeof(klIdxTable));
        if (t == NULL) {
            KLTR_TEXT("idxMalloc %d failed.", (int)sizeof(klIdxTable));
            rc = KL_ERR_INSUFFICIENT_MEMORY;
        } else {
            KLTR_TEXT("klIdxTableCreate allocated structure %p", (void*)t);
            memset(t, 0, sizeof(*t));
            t->entries = (void**)klCalloc(fn, KL_IDX_GROWTH, sizeof(void*));
            if (t->entries == NULL) {
                KLTR_TEXT("idxMalloc %d failed.", (int)arraySize);
                klFree(fn, t);
                t = NULL;
                rc = KL_ERR_INSUFFICIENT_MEMORY;
            } else {
                KLTR_TEXT("klIdxTableCreate allocated array %p", (void*)t->entries);
                t->capacity = KL_IDX_GROWTH;
                t->nextFree = 0;
                klLockInit(&t->lock, 1);
                /* readers outside the global lock load it with acquire */
                __atomic_store_n(pTable, t, __ATOMIC_RELEASE);
            }
        }
    }
    klUnlockGlobal(fn);
    KLTR_EXIT(fn, rc);
    return t;
}

/* Makes room for one more entry: 1024 more slots. 0 when memory ran out. */
static int idxGrow(klIdxTable* t) {
    size_t oldBytes = (size_t)t->capacity * sizeof(void*);
    size_t newBytes = oldBytes + KL_IDX_GROWTH * sizeof(void*);
    void** bigger;
    KLTR_TEXT("klIdxTableAddEntry allocating array size %d", (int)newBytes);
    bigger = (void**)klMalloc("klIdxTableAddEntry", newBytes);
    if (bigger == NULL) {
        KLTR_TEXT("idxMalloc %d failed.", (int)newBytes);
        return 0;
    }
    KLTR_TEXT("klIdxTableAddEntry allocated array %p", (void*)bigger);
    memset(bigger, 0, newBytes);
    memcpy(bigger, t->entries, oldBytes);
    KLTR_TEXT("klIdxTableAddEntry memcpy array to %p from %p size %d ", (void*)bigger,
              (void*)t->entries, (int)oldBytes);
    t->capacity += KL_IDX_GROWTH;
    KLTR_TEXT("klIdxTableAddEntry freeing old array %p", (void*)t->entries);
    klFree("klIdxTableAddEntry", t->entries);
    t->entries = bigger;
    return 1;
}

int32_t klIdxTableAddEntry(klIdxTable** pTable, void* entry, int takeLock) {
    static const char fn[] = "klIdxTableAddEntry";
    int32_t rc = KL_ERR_OK, result = -1;
    klIdxTable* t;
    KLTR_ENTRY(fn);
    if (pTable == NULL) {
        KLTR_TEXT("Pointer to index table pointer is NULL");
        KLTR_EXIT(fn, KL_ERR_UNEXPECTED_ERR);
        return -1;
    }
    klLockGlobal();
    if (*pTable == NULL) {
        klIdxTableCreate(pTable);
        if (*pTable == NULL) {
            klUnlockGlobal(fn);
            KLTR_TEXT("klIdxTableCreate failed rc: %d", (int)KL_ERR_INSUFFICIENT_MEMORY);
            KLTR_EXIT(fn, KL_ERR_INSUFFICIENT_MEMORY);
            return -1;
        }
    }
    klUnlockGlobal(fn);
    /* A stored table is never freed or replaced, so it may be used outside the global lock. */
    t = *pTable;
    if (takeLock) idxLock(t);
    if (t->nextFree >= t->capacity && t->capacity > KL_IDX_MAX_INDEX) {
        /* Every index a handle can carry is taken. */
        KLTR_TEXT("Index table has no index left below %d", t->capacity);
        rc = KL_ERR_INSUFFICIENT_MEMORY;
    } else if (t->nextFree >= t->capacity && !idxGrow(t)) {
        rc = KL_ERR_INSUFFICIENT_MEMORY;
    } else {
        result = t->nextFree;
        t->entries[result] = entry;
        while (t->nextFree < t->capacity && t->entries[t->nextFree] != NULL) t->nextFree++;
    }
    if (takeLock) idxUnlock(t, fn);
    KLTR_TEXT("Added entry at index %d to %p", result, (void*)t);
    KLTR_EXIT(fn, rc);
    return result;
}

int32_t klIdxTableDeleteIndex(klIdxTable* table, int32_t index, int takeLock) {
    static const char fn[] = "klIdxTableDeleteIndex";
    int32_t result = index;
    KLTR_ENTRY(fn);
    if (table == NULL) {
        KLTR_TEXT("Index table pointer is NULL");
        KLTR_EXIT(fn, KL_ERR_UNEXPECTED_ERR);
        return index;
    }
    if (takeLock) idxLock(table);
    if (index >= 0 && index < table->capacity) {
        table->entries[index] = NULL;
        if (index < table->nextFree) table->nextFree = index;
        result = -1;
    } else {
        KLTR_TEXT("Index %d does not exist", index);
    }
    if (takeLock) idxUnlock(table, fn);
    KLTR_TEXT("Deleted index %d from %p", index, (void*)table);
    KLTR_EXIT(fn, KL_ERR_OK);
    return result;
}

void* klIdxTableGetEntry(klIdxTable* table, int32_t index) {
    static const char fn[] = "klIdxTableGetEntry";
    void* result = NULL;
    KLTR_ENTRY(fn);
    if (table == NULL) {
        KLTR_TEXT("Index table pointer is NULL");
        KLTR_EXIT(fn, KL_ERR_UNEXPECTED_ERR);
        return NULL;
    }
    idxLock(table);
    if (index >= 0 && index < table->capacity) {
        result = table->entries[index];
    } else {
        KLTR_TEXT("Index %d does not exist", index);
    }
    idxUnlock(table, fn);
    KLTR_TEXT("Returning entry at index %d from %p", index, (void*)table);
    KLTR_EXIT(fn, KL_ERR_OK);
    return result;
}

int32_t klIdxTableGetIndex(klIdxTable* table, const void* entry, int takeLock) {
    static const char fn[] = "klIdxTableGetIndex";
    int32_t result = -1, i;
    KLTR_ENTRY(fn);
    if (table == NULL) {
        KLTR_TEXT("Index table pointer is NULL");
        KLTR_EXIT(fn, KL_ERR_UNEXPECTED_ERR);
        return -1;
    }
    if (takeLock) idxLock(table);
    for (i = 0; i < table->capacity; i++) {
        if (table->entries[i] == entry) { result = i; break; }
    }
    if (result < 0) KLTR_TEXT("Specified entry not found");
    if (takeLock) idxUnlock(table, fn);
    KLTR_TEXT("Returning Index %d from %p", result, (void*)table);
    KLTR_EXIT(fn, KL_ERR_OK);
    return result;
}

void klIdxTableLock(klIdxTable* table) {
    if (table == NULL) {
        KLTR_TEXT("Index table pointer is NULL");
        return;
    }
    idxLock(table);
}

void klIdxTableUnlock(klIdxTable* table) {
    if (table == NULL) {   /* nothing was locked through it */
        KLTR_TEXT("Index table pointer is NULL");
        return;
    }
    idxUnlock(table, "klIdxTableUnlock");
}
