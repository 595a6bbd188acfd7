/* Index tables: the handle look-up of every object type. The lowest free index is always
   handed out first; the array grows by 1024 slots and never shrinks.

   Beside the array, which the table's lock guards, every index has a slot in a chunk that
   never moves: the object layers look entries up there without the lock and count holds on
   them (see kltables.h). Each chunk also keeps a bitmap of its occupied indexes, so that
   the next free index is found without walking the occupied ones. */
#include <stdlib.h>
#include <string.h>

#include "klalloc.h"
#include "kltables.h"

__thread int32_t klIdxOwnerSession KL_IDX_TLS;
klIdxTable* klIdxTables;

/* What a chunk keeps after its slots: one bit per occupied index, and their number. */
typedef struct klIdxUse {
    uint64_t bits[KL_IDX_GROWTH / 64];
    int32_t used;
} klIdxUse;

#define CHUNK_BYTES (KL_IDX_GROWTH * sizeof(klIdxSlot) + sizeof(klIdxUse))

static klIdxSlot* slotOf(klIdxTable* t, int32_t index) {
    klIdxSlot* chunk = __atomic_load_n(&t->chunks[index / KL_IDX_GROWTH], __ATOMIC_ACQUIRE);
    return &chunk[index % KL_IDX_GROWTH];
}

static klIdxUse* useOf(klIdxTable* t, int32_t chunk) {
    return (klIdxUse*)(t->chunks[chunk] + KL_IDX_GROWTH);
}

/* Keeps the slot and the chunk's bitmap in step with entries[index] (under the lock). */
static void setEntry(klIdxTable* t, int32_t index, void* entry) {
    klIdxUse* use = useOf(t, index / KL_IDX_GROWTH);
    uint64_t bit = (uint64_t)1 << (index % 64);
    uint64_t* word = &use->bits[(index % KL_IDX_GROWTH) / 64];
    int was = (*word & bit) != 0, is = entry != NULL;
    t->entries[index] = entry;
    __atomic_store_n(&slotOf(t, index)->entry, entry, __ATOMIC_SEQ_CST);
    *word = is ? *word | bit : *word & ~bit;
    use->used += is - was;
}

/* The lowest free index at or above `from`, or the capacity when there is none. */
static int32_t nextFreeFrom(klIdxTable* t, int32_t from) {
    for (int32_t chunk = from / KL_IDX_GROWTH; chunk < t->capacity / KL_IDX_GROWTH; chunk++) {
        klIdxUse* use = useOf(t, chunk);
        int32_t first = chunk == from / KL_IDX_GROWTH ? from % KL_IDX_GROWTH : 0;
        if (use->used == KL_IDX_GROWTH) continue;
        for (int32_t w = first / 64; w < KL_IDX_GROWTH / 64; w++) {
            uint64_t freeBits = ~use->bits[w];
            if (w == first / 64) freeBits &= ~(uint64_t)0 << (first % 64);
            if (freeBits != 0) return chunk * KL_IDX_GROWTH + w * 64 + __builtin_ctzll(freeBits);
        }
    }
    return t->capacity;
}

static void awaitOtherHolds(klIdxSlot* s);

/* The slots this thread added and has not published yet, latest first. */
static __thread klIdxSlot* madeList KL_IDX_TLS;
static __thread int32_t madeCount KL_IDX_TLS;

static void hideFromOthers(klIdxSlot* s) {
    __atomic_store_n(&s->maker, klPcThreadId(), __ATOMIC_SEQ_CST);
    s->nextMade = madeList;
    madeList = s;
    madeCount++;
}

/* A slot freed by its maker before it was published leaves the maker's list. */
static void forgetMade(klIdxSlot* s) {
    if (__atomic_load_n(&s->maker, __ATOMIC_RELAXED) != klPcThreadId()) return;
    for (klIdxSlot** p = &madeList; *p != NULL; p = &(*p)->nextMade) {
        if (*p == s) {
            *p = s->nextMade;
            madeCount--;
            break;
        }
    }
    __atomic_store_n(&s->maker, (klThreadId)0, __ATOMIC_SEQ_CST);
}

int32_t klIdxTableUnpublished(void) { return madeCount; }

void klIdxTablePublish(int32_t mark) {
    while (madeCount > mark && madeList != NULL) {
        klIdxSlot* s = madeList;
        madeList = s->nextMade;
        madeCount--;
        __atomic_store_n(&s->maker, (klThreadId)0, __ATOMIC_SEQ_CST);
    }
}

/* The table lock in its traced form; the count is read before the lock is held, while its
   owner may be changing it. */
static void idxLock(klIdxTable* t) {
    klIdxTableTraceLock(t);
    klLockAcquire(&t->lock);
}
static void idxUnlock(klIdxTable* t, const char* fn) {
    KLTR_TEXT("klUNLOCK_OBJECT(%p) %d", (void*)&t->lock, t->lock.count - 1);
    klLockRelease(&t->lock, fn);
}

void klIdxTableTraceLock(klIdxTable* t) {
    KLTR_TEXT("klLOCK_OBJECT(%p) %d", (void*)&t->lock,
              __atomic_load_n(&t->lock.count, __ATOMIC_RELAXED));
}

void klIdxTableTraceUnlock(klIdxTable* t) {
    KLTR_TEXT("klUNLOCK_OBJECT(%p) %d", (void*)&t->lock,
              __atomic_load_n(&t->lock.count, __ATOMIC_RELAXED));
}

/* A chunk of free slots, each on a cache line of its own; NULL when memory ran out. Chunks
   are never freed, so the block is kept only through the aligned address. */
static klIdxSlot* newChunk(const char* fn) {
    uintptr_t block = (uintptr_t)klCalloc(fn, 1, CHUNK_BYTES + sizeof(klIdxSlot) - 1);
    if (block == 0) return NULL;
    return (klIdxSlot*)((block + sizeof(klIdxSlot) - 1) & ~(uintptr_t)(sizeof(klIdxSlot) - 1));
}

klIdxTable* klIdxTableCreate(klIdxTable** pTable) {
    return klIdxTableCreateRanked(pTable, KL_RANK_TABLE, "an index table's lock");
}

klIdxTable* klIdxTableCreateRanked(klIdxTable** pTable, int32_t rank, const char* name) {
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
            t->chunks = t->entries ? (klIdxSlot**)klCalloc(fn, KL_IDX_CHUNKS, sizeof(void*)) : NULL;
            if (t->chunks != NULL) t->chunks[0] = newChunk(fn);
            if (t->chunks == NULL || t->chunks[0] == NULL) {
                KLTR_TEXT("idxMalloc %d failed.", (int)arraySize);
                if (t->chunks != NULL) klFree(fn, t->chunks);
                if (t->entries != NULL) klFree(fn, t->entries);
                klFree(fn, t);
                t = NULL;
                rc = KL_ERR_INSUFFICIENT_MEMORY;
            } else {
                KLTR_TEXT("klIdxTableCreate allocated array %p", (void*)t->entries);
                t->capacity = KL_IDX_GROWTH;
                t->nextFree = 0;
                klLockInit(&t->lock, 1, rank, name);
                t->nextTable = klIdxTables;
                __atomic_store_n(&klIdxTables, t, __ATOMIC_RELEASE);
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
    klIdxSlot* chunk = bigger != NULL ? newChunk("klIdxTableAddEntry") : NULL;
    if (chunk == NULL) {
        if (bigger != NULL) klFree("klIdxTableAddEntry", bigger);
        KLTR_TEXT("idxMalloc %d failed.", (int)newBytes);
        return 0;
    }
    KLTR_TEXT("klIdxTableAddEntry allocated array %p", (void*)bigger);
    memset(bigger, 0, newBytes);
    memcpy(bigger, t->entries, oldBytes);
    KLTR_TEXT("klIdxTableAddEntry memcpy array to %p from %p size %d ", (void*)bigger,
              (void*)t->entries, (int)oldBytes);
    /* the chunk is in place before a lookup can see the capacity that reaches it */
    __atomic_store_n(&t->chunks[t->capacity / KL_IDX_GROWTH], chunk, __ATOMIC_RELEASE);
    __atomic_store_n(&t->capacity, t->capacity + KL_IDX_GROWTH, __ATOMIC_RELEASE);
    KLTR_TEXT("klIdxTableAddEntry freeing old array %p", (void*)t->entries);
    klFree("klIdxTableAddEntry", t->entries);
    t->entries = bigger;
    return 1;
}

static int32_t addEntry(klIdxTable** pTable, void* entry, int takeLock, int hidden) {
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
    KL_ASSERT_HELD(&t->lock, fn);
    if (t->nextFree >= t->capacity && t->capacity > KL_IDX_MAX_INDEX) {
        /* Every index a handle can carry is taken. */
        KLTR_TEXT("Index table has no index left below %d", t->capacity);
        rc = KL_ERR_INSUFFICIENT_MEMORY;
    } else if (t->nextFree >= t->capacity && !idxGrow(t)) {
        rc = KL_ERR_INSUFFICIENT_MEMORY;
    } else {
        result = t->nextFree;
        if (hidden) hideFromOthers(slotOf(t, result));
        setEntry(t, result, entry);
        if (entry != NULL) t->nextFree = nextFreeFrom(t, result + 1);
    }
    if (takeLock) idxUnlock(t, fn);
    KLTR_TEXT("Added entry at index %d to %p", result, (void*)t);
    KLTR_EXIT(fn, rc);
    return result;
}

int32_t klIdxTableAddEntry(klIdxTable** pTable, void* entry, int takeLock) {
    return addEntry(pTable, entry, takeLock, 0);
}

int32_t klIdxTableAddUnpublished(klIdxTable** pTable, void* entry) {
    /* only a session's lock, when let go, publishes */
    return addEntry(pTable, entry, 1, klIdxOwnerSession != 0);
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
    KL_ASSERT_HELD(&table->lock, fn);
    if (index >= 0 && index < table->capacity) {
        klIdxSlot* s = slotOf(table, index);
        klThreadId me = klPcThreadId();
        int marked = __atomic_load_n(&s->closer, __ATOMIC_RELAXED) == me ||
                     __atomic_load_n(&s->maker, __ATOMIC_RELAXED) == me;
        setEntry(table, index, NULL);
        /* A lookup may have read the entry just before it went: the slot's mark stays until
           such lookups have let go, so that they find it and refuse the entry (were the mark
           gone first, they would take the entry, which the caller is about to free). */
        if (marked) awaitOtherHolds(s);
        forgetMade(s);
        __atomic_store_n(&s->closer, (klThreadId)0, __ATOMIC_SEQ_CST);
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

/* The lookup by index: under the table's lock, or (hold) without it, with a hold taken on the
   entry found; the trace lines are the same. */
static void* lookUp(klIdxTable* table, int32_t index, int hold) {
    static const char fn[] = "klIdxTableGetEntry";
    void* result = NULL;
    KLTR_ENTRY(fn);
    if (table == NULL) {
        KLTR_TEXT("Index table pointer is NULL");
        KLTR_EXIT(fn, KL_ERR_UNEXPECTED_ERR);
        return NULL;
    }
    if (hold)
        klIdxTableTraceLock(table);
    else
        idxLock(table);
    if (index >= 0 && index < __atomic_load_n(&table->capacity, __ATOMIC_ACQUIRE)) {
        result = hold ? klIdxTableTryHold(table, index) : table->entries[index];
    } else {
        KLTR_TEXT("Index %d does not exist", index);
    }
    if (hold)
        klIdxTableTraceUnlock(table);
    else
        idxUnlock(table, fn);
    KLTR_TEXT("Returning entry at index %d from %p", index, (void*)table);
    KLTR_EXIT(fn, KL_ERR_OK);
    return result;
}

void* klIdxTableGetEntry(klIdxTable* table, int32_t index) { return lookUp(table, index, 0); }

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
    KL_ASSERT_HELD(&table->lock, fn);
    for (i = 0; i < table->capacity; i++) {
        if (table->entries[i] == entry) {
            result = i;
            break;
        }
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
    if (table == NULL) { /* nothing was locked through it */
        KLTR_TEXT("Index table pointer is NULL");
        return;
    }
    idxUnlock(table, "klIdxTableUnlock");
}

/* ---- holds ------------------------------------------------------------------------------ */

/* The slots this thread holds, in the order first taken, and how often it holds each: a
   slot's own count has one hold of every thread that holds it, so that holds nested in this
   thread's outer ones cost no locked instruction. The first KL_IDX_HOLDS fit in the thread's
   own storage; deeper nesting (policy handlers that call the library from inside a call,
   each level with objects of its own) moves the list to an allocated one that grows as
   needed and goes again once the thread holds nothing. */
static __thread klIdxSlot* heldSlotsHere[KL_IDX_HOLDS] KL_IDX_TLS;
static __thread int32_t heldTimesHere[KL_IDX_HOLDS] KL_IDX_TLS;
static __thread klIdxSlot** heldSlots KL_IDX_TLS; /* NULL: the thread's own arrays */
static __thread int32_t* heldTimes KL_IDX_TLS;
static __thread int heldCount KL_IDX_TLS;
static __thread int heldRoom KL_IDX_TLS; /* of the allocated list */

#define HELD_SLOTS (heldSlots != NULL ? heldSlots : heldSlotsHere)
#define HELD_TIMES (heldSlots != NULL ? heldTimes : heldTimesHere)

/* Room for one more held slot: 0 when memory ran out. */
__attribute__((noinline)) static int heldGrow(void) {
    int room = heldSlots != NULL ? heldRoom * 2 : KL_IDX_HOLDS * 4;
    char* block = (char*)klMalloc("Held objects", (size_t)room * (sizeof(void*) + sizeof(int32_t)));
    if (block == NULL) return 0;
    klIdxSlot** slots = (klIdxSlot**)block;
    int32_t* times = (int32_t*)(block + (size_t)room * sizeof(void*));
    memcpy(slots, HELD_SLOTS, (size_t)heldCount * sizeof *slots);
    memcpy(times, HELD_TIMES, (size_t)heldCount * sizeof *times);
    if (heldSlots != NULL) klFree("Held objects", heldSlots);
    heldSlots = slots;
    heldTimes = times;
    heldRoom = room;
    return 1;
}

/* The allocated list goes once the thread holds nothing. */
static void heldShrink(void) {
    if (heldCount > 0 || heldSlots == NULL) return;
    klFree("Held objects", heldSlots);
    heldSlots = NULL;
    heldTimes = NULL;
    heldRoom = 0;
}

static int heldAt(const klIdxSlot* s) {
    klIdxSlot** slots = HELD_SLOTS;
    for (int i = heldCount - 1; i >= 0; i--)
        if (slots[i] == s) return i;
    return -1;
}

static int heldHere(const klIdxSlot* s) {
    int i = heldAt(s);
    return i < 0 ? 0 : HELD_TIMES[i];
}

/* Whether a slot that a thread deletes (closer) or has added without publishing it yet (maker)
   is closed to the calling thread. */
__attribute__((noinline)) static int forOthers(klThreadId closer, klThreadId maker) {
    klThreadId me = klPcThreadId();
    return (closer != 0 && closer != me) || (maker != 0 && maker != me);
}

/* The slot's entry with a hold counted, or NULL with none (no entry, or one that another
   thread deletes or has not published yet). A thread's first hold on a slot is counted on the
   slot before the entry and the deleting thread are read, and a delete marks the slot before
   it counts the holds and unmarks it only once the entry is gone and the holds counted
   meanwhile are released (all sequentially consistent), so either the delete waits for this
   hold or this lookup sees the delete; a further hold finds the slot counted already. */
static void* holdSlot(klIdxSlot* s) {
    int at = heldAt(s);
    if (at < 0 && heldCount == (heldSlots != NULL ? heldRoom : KL_IDX_HOLDS) && !heldGrow())
        return NULL;
    if (at < 0) __atomic_fetch_add(&s->holds, 1, __ATOMIC_SEQ_CST);
    void* entry = __atomic_load_n(&s->entry, __ATOMIC_SEQ_CST);
    klThreadId closer = __atomic_load_n(&s->closer, __ATOMIC_SEQ_CST);
    klThreadId maker = __atomic_load_n(&s->maker, __ATOMIC_SEQ_CST);
    if (entry == NULL || ((closer | maker) != 0 && forOthers(closer, maker))) {
        if (at < 0) __atomic_fetch_sub(&s->holds, 1, __ATOMIC_RELEASE);
        return NULL;
    }
    if (at >= 0) {
        HELD_TIMES[at]++;
    } else {
        HELD_SLOTS[heldCount] = s;
        HELD_TIMES[heldCount++] = 1;
    }
    return entry;
}

void* klIdxTableTryHold(klIdxTable* table, int32_t index) {
    if (table == NULL || index < 0 || index >= __atomic_load_n(&table->capacity, __ATOMIC_ACQUIRE))
        return NULL;
    return holdSlot(slotOf(table, index));
}

void* klIdxTableHold(klIdxTable* table, int32_t index) { return lookUp(table, index, 1); }

/* A slot released out of order leaves the list. */
__attribute__((noinline)) static void closeGap(int i) {
    klIdxSlot** slots = HELD_SLOTS;
    int32_t* times = HELD_TIMES;
    for (int k = i; k < heldCount - 1; k++) {
        slots[k] = slots[k + 1];
        times[k] = times[k + 1];
    }
}

/* Drops one hold of the latest held slot that matches; the slot's own count goes down with
   the thread's last hold on it. */
static void releaseWhere(const klIdxSlot* slot, const void* entry) {
    klIdxSlot** slots = HELD_SLOTS;
    int32_t* times = HELD_TIMES;
    for (int i = heldCount - 1; i >= 0; i--) {
        klIdxSlot* s = slots[i];
        if (slot != NULL ? s != slot : __atomic_load_n(&s->entry, __ATOMIC_RELAXED) != entry)
            continue;
        if (--times[i] > 0) return;
        if (i < heldCount - 1) closeGap(i);
        heldCount--;
        __atomic_fetch_sub(&s->holds, 1, __ATOMIC_RELEASE);
        heldShrink();
        return;
    }
}

void klIdxTablesForkChild(void) {
    for (klIdxTable* t = klIdxTables; t != NULL; t = t->nextTable)
        for (int32_t i = 0; i < t->capacity; i++) {
            klIdxSlot* s = slotOf(t, i);
            if (__atomic_load_n(&s->entry, __ATOMIC_RELAXED) != NULL) continue;
            /* written only where it differs: the child's copy of an untouched page stays shared */
            int32_t mine = heldHere(s);
            if (__atomic_load_n(&s->holds, __ATOMIC_RELAXED) != mine)
                __atomic_store_n(&s->holds, mine, __ATOMIC_RELAXED);
            klThreadId closer = __atomic_load_n(&s->closer, __ATOMIC_RELAXED);
            if (closer != 0 && closer != klPcThreadId())
                __atomic_store_n(&s->closer, (klThreadId)0, __ATOMIC_RELAXED);
        }
}

void klIdxTableRelease(klIdxTable* table, int32_t index) {
    releaseWhere(slotOf(table, index), NULL);
}

void klIdxTableReleaseEntry(klIdxTable* table, const void* entry) {
    (void)table;
    releaseWhere(NULL, entry);
}

/* Waits until no other thread holds the slot. Other threads' holds are short (none of them
   waits for a lock this thread may hold while it keeps a hold): give them the processor until
   they are gone. */
static void awaitOtherHolds(klIdxSlot* s) {
    int mine = heldHere(s), spins = 0;
    for (; __atomic_load_n(&s->holds, __ATOMIC_SEQ_CST) > (mine > 0); spins++) {
        if (spins < 100)
            klPcYield();
        else
            klPcSleep(1);
    }
    if (spins > 0) xhvtrWaited();
}

int klIdxTableClose(klIdxTable* table, int32_t index, int own) {
    klIdxSlot* s = slotOf(table, index);
    klThreadId none = 0, me = klPcThreadId();
    int mine = heldHere(s);
    if (mine > own) return 0;
    if (!__atomic_compare_exchange_n(&s->closer, &none, me, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return 0;
    awaitOtherHolds(s);
    return 1;
}

void klIdxTableReopen(klIdxTable* table, int32_t index) {
    __atomic_store_n(&slotOf(table, index)->closer, (klThreadId)0, __ATOMIC_SEQ_CST);
}
