/* Name tables: 101 chains mapping object names to handles. Names may repeat; each chain
   keeps its elements in order of addition. No lock: the owning session serialises access.

   Beside the chains, which give the walking order of positions, every element stands in two
   indexes: buckets by name and buckets by handle, which grow with the table. Lookups by name,
   removals by handle and additions therefore touch a few elements, however many the table
   holds. */
#include <string.h>

#include "klalloc.h"
#include "kltables.h"

/* Elements built by klHashTableAddHandle point at this one static string, so removal frees an
   element's name but leaves its tag alone. */
static const char klHandleTag[] = "klHandle";

/* Traces the failure only: it neither returns nor sets lastError, as the table itself may be the
   NULL pointer. The caller has to return straight after it. */
#define HASH_NULL_EXIT(fn)                                \
    do {                                                  \
        KLTR_TEXT("klHashTable detected a NULL pointer"); \
        KLTR_EXIT(fn, KL_ERR_NULL_POINTER);               \
    } while (0)

/* h = h * 31 + each byte taken as signed, over the whole name. */
static uint32_t nameHash(const char* name) {
    uint32_t h = 0;
    /* The cast through signed char gives the same hash whether the platform's plain char is signed
       or not: a byte 0xE9 adds -23, that is 0xFFFFFFE9. The sum wraps modulo 2^32. For "ab" it is
       97 * 31 + 98 = 3105. */
    for (const char* p = name; *p != '\0'; p++) h = h * 31u + (uint32_t)(int32_t)(signed char)*p;
    return h;
}

/* Spreads a hash over the bits a bucket number takes. */
static uint32_t spread(uint32_t h) {
    /* A bucket number uses the low bits alone, so the high ones are folded down into them. Each
       step can be undone, so two different hashes stay different until the mask is applied. */
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    return h ^ (h >> 16);
}

/* Gives the address of the bucket's head, not the first element, so that callers can relink the
   head through it. Masking replaces a modulo, which requires the number of buckets to be a power
   of two. */
static klHashElement** nameBucket(klHashTable* t, uint32_t hash) {
    return &t->names[spread(hash) & (uint32_t)t->bucketMask];
}

static klHashElement** handleBucket(klHashTable* t, int32_t handle) {
    return &t->handles[spread((uint32_t)handle) & (uint32_t)t->bucketMask];
}

/* Chooses the chain, and so the place in walking order; the indexes use the full hash instead.
   "ab" hashes to 3105, and 3105 % 101 puts it in chain 75. A NULL argument also gives 0, which is
   a valid chain number, so callers check their pointers first. */
int klHashCode(const klHashTable* table, const char* name) {
    if (table == NULL || name == NULL) {
        KLTR_TEXT("klHashCode() detected a NULL pointer");
        return 0;
    }
    /* In list mode additions share chain 0, which makes the walking order plain order of addition. */
    if (table->listMode) return 0;
    return (int)(nameHash(name) % KL_HASH_SLOTS);
}

/* Prepares memory that holds no elements yet: whatever the table pointed to before is forgotten,
   not freed. Afterwards the table must stay at its address, because names and handles point into
   its own firstBuckets. */
int klHashTableInit(klHashTable* table) {
    static const char fn[] = "klHashTableInit";
    KLTR_ENTRY(fn);
    if (table == NULL) {
        KLTR_EXIT(fn, KL_ERR_NULL_POINTER);
        return 0;
    }
    memset(table, 0, sizeof *table);
    table->slotCount = KL_HASH_SLOTS;
    table->lastError = KL_ERR_OK;
    table->bucketMask = KL_HASH_FIRST_BUCKETS - 1;
    table->names = table->firstBuckets;
    /* Both indexes share one array, names in the first half and handles in the second; growIndexes
       keeps this layout, so there is a single block to free. */
    table->handles = table->firstBuckets + KL_HASH_FIRST_BUCKETS;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

klHashTable* klHashTableCreate(void) {
    static const char fn[] = "klHashTableCreate";
    klHashTable* t;
    KLTR_ENTRY(fn);
    t = (klHashTable*)klMalloc("klHashTableCreate()", sizeof(klHashTable));
    if (t == NULL) {
        KLTR_EXIT(fn, KL_ERR_INSUFFICIENT_MEMORY);
        return NULL;
    }
    klHashTableInit(t);
    KLTR_EXIT(fn, KL_ERR_OK);
    return t;
}

/* ---- the indexes ------------------------------------------------------------------------ */

static void indexElement(klHashTable* t, klHashElement* e) {
    /* New elements go in at the head of both buckets. hashNamed relies on this newest-first order
       when it counts back to an occurrence. */
    klHashElement** b = nameBucket(t, e->hash);
    e->nameNext = *b;
    *b = e;
    b = handleBucket(t, e->value);
    e->handleNext = *b;
    *b = e;
}

/* Walks the links themselves, so that the head and a middle element are unlinked alike. The
   element must stand in both indexes: the loops stop only on finding it and have no test for the
   end of a bucket. */
static void unindexElement(klHashTable* t, klHashElement* e) {
    klHashElement** p;
    for (p = nameBucket(t, e->hash); *p != e; p = &(*p)->nameNext) {}
    *p = e->nameNext;
    for (p = handleBucket(t, e->key); *p != e; p = &(*p)->handleNext) {}
    *p = e->handleNext;
}

/* Twice the buckets once the elements outnumber them; without memory for them the table
   keeps the buckets it has (longer, never wrong). */
static void growIndexes(klHashTable* t) {
    /* With 64 buckets in use, the mask is 63 and count becomes 128: the block then holds 256
       pointers, 128 for each index, and the new mask is 127. */
    int32_t count = (t->bucketMask + 1) * 2;
    klHashElement** block =
        (klHashElement**)klCalloc("klHashTableAddHandle()", 2 * (size_t)count, sizeof *block);
    if (block == NULL) return;
    /* The first buckets are part of the table and must not be freed. The old block can go before
       the refill, since that follows the chains and never reads the old buckets. */
    if (t->names != t->firstBuckets) klFree("klHashTableAddHandle()", t->names);
    t->names = block;
    t->handles = block + count;
    t->bucketMask = count - 1;
    /* chain by chain, oldest first: each bucket keeps the newest first, as before */
    for (int slot = 0; slot < KL_HASH_SLOTS; slot++)
        for (klHashElement* e = t->slots[slot]; e != NULL; e = e->next) indexElement(t, e);
}

/* ---- adding ------------------------------------------------------------------------------- */

int klHashTableAddElement(klHashTable* table, klHashElement* element) {
    /* On success the table owns the element and its name, and later passes both to klFree. On a
       NULL argument nothing is linked and they remain the caller's. Duplicate names are accepted,
       and failing to grow the indexes is not an error. */
    static const char fn[] = "klHashTableAddElement";
    int slot;
    KLTR_ENTRY(fn);
    if (table == NULL || element == NULL || element->name == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    slot = klHashCode(table, element->name);
    KLTR_TEXT("Element [%s] slot [%d]", element->name, slot);
    /* Appending at the tail keeps the chain in order of addition; a chain with a head also has a
       tail, so the else branch can follow it. */
    element->next = NULL;
    element->prev = table->tails[slot];
    if (table->slots[slot] == NULL) {
        table->slots[slot] = element;
        table->usedSlots++;
    } else {
        table->tails[slot]->next = element;
    }
    table->tails[slot] = element;
    element->hash = nameHash(element->name);
    /* The chain number and sequence number are kept in the element so that firstHolding can
       compare walking positions without going through the chains. */
    element->slot = slot;
    element->seq = table->seq++;
    element->key = element->value;
    indexElement(table, element);
    table->elementCount++;
    /* An addition to an early chain shifts the positions of all later chains, so the remembered
       position no longer holds. */
    table->cursor = NULL;
    /* Comes after the element is linked into its chain, as the refill finds elements only there.
       With 64 buckets the 65th element triggers it. */
    if (table->elementCount > table->bucketMask + 1) growIndexes(table);
    table->lastError = KL_ERR_OK;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

/* Stores a private copy of the name, so the caller may reuse its buffer. Adding the same name or
   handle again makes another element instead of replacing the first. */
int klHashTableAddHandle(klHashTable* table, const char* name, int32_t handle) {
    static const char fn[] = "klHashTableAddHandle";
    static const char tag[] = "klHashTableAddHandle()";
    klHashElement* e;
    char* copy;
    size_t len;
    int rc;
    KLTR_ENTRY(fn);
    if (table == NULL || name == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    len = strlen(name);
    e = (klHashElement*)klMalloc(tag, sizeof(klHashElement));
    copy = (char*)klMalloc(tag, len + 1);
    /* Both allocations are tried before either is checked, so one may have succeeded and has to be
       given back. */
    if (e == NULL || copy == NULL) {
        if (e != NULL) klFree(tag, e);
        if (copy != NULL) klFree(tag, copy);
        table->lastError = KL_ERR_INSUFFICIENT_MEMORY;
        KLTR_EXIT(fn, KL_ERR_INSUFFICIENT_MEMORY);
        return 0;
    }
    memcpy(copy, name, len + 1);
    memset(e, 0, sizeof(*e));
    e->name = copy;
    e->type = KL_HASH_ELEMENT_HANDLE;
    e->value = handle;
    e->tag = klHandleTag;
    rc = klHashTableAddElement(table, e);
    if (rc != 1) {
        klFree(tag, copy);
        klFree(tag, e);
    }
    KLTR_EXIT(fn, table->lastError);
    return rc;
}

/* ---- removing ----------------------------------------------------------------------------- */

/* Unlinks an element from its chain and the indexes and frees it with its name. */
static void hashUnlink(klHashTable* table, klHashElement* e, const char* tag) {
    int slot = e->slot;
    if (e->prev != NULL)
        e->prev->next = e->next;
    else
        table->slots[slot] = e->next;
    if (e->next != NULL)
        e->next->prev = e->prev;
    else
        table->tails[slot] = e->prev;
    /* Tested after the relinking: the chain is empty now only if this was its last element. */
    if (table->slots[slot] == NULL) table->usedSlots--;
    /* Must come before the frees, as it reads the element's hash, key and links to find it in the
       buckets. */
    unindexElement(table, e);
    table->elementCount--;
    /* The cursor may point at the element about to be freed, and later positions have moved down
       by one. */
    table->cursor = NULL;
    klFree(tag, e->name);
    klFree(tag, e);
}

/* Of the handle elements holding the handle, the first in walking order (chain number, then
   order within the chain); NULL when there is none. */
static klHashElement* firstHolding(klHashTable* t, int32_t handle) {
    klHashElement* best = NULL;
    for (klHashElement* e = *handleBucket(t, handle); e != NULL; e = e->handleNext) {
        /* A bucket also holds elements whose handles merely share its number, and elements of
           other types. */
        if (e->type != KL_HASH_ELEMENT_HANDLE || e->value != handle) continue;
        /* The order within the bucket says nothing about the walking order. Of candidates in chain
           40 with seq 2, chain 12 with seq 9 and chain 12 with seq 5, the last is chosen. */
        if (best == NULL || e->slot < best->slot || (e->slot == best->slot && e->seq < best->seq))
            best = e;
    }
    return best;
}

/* Removes all handle elements with this handle, under whatever names, and returns 1 if there was
   at least one. Elements of other types with the same value stay. */
int klHashTableClearElementByHandle(klHashTable* table, int32_t handle) {
    static const char fn[] = "klHashTableClearElementByHandle";
    static const char tag[] = "klHashTableClearElementByHandle()";
    int removed = 0;
    klHashElement* e;
    KLTR_ENTRY(fn);
    if (table == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    /* Searches afresh after each removal, because the element just found has been freed; the
       removals are traced in walking order. */
    while ((e = firstHolding(table, handle)) != NULL) {
        KLTR_TEXT("Removed element [%s] handle [%ld] slot [%ld]", e->name, (long)handle,
                  (long)e->slot);
        hashUnlink(table, e, tag);
        removed++;
    }
    if (removed == 0) {
        KLTR_TEXT("No element found with handle [%ld]", (long)handle);
        table->lastError = KL_ERR_NOT_FOUND;
        KLTR_EXIT(fn, KL_ERR_NOT_FOUND);
        return 0;
    }
    table->lastError = KL_ERR_OK;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

/* A plain query: it writes no trace and leaves lastError as it was. A NULL table holds nothing. */
int klHashTableHoldsHandle(klHashTable* table, int32_t handle) {
    return table != NULL && firstHolding(table, handle) != NULL;
}

/* ---- lookups ------------------------------------------------------------------------------ */

/* The occurrence-th element with that name in order of addition, or NULL; *count receives
   the number of elements with the name. The bucket keeps the newest first. */
static klHashElement* hashNamed(klHashTable* table, const char* name, int32_t occurrence,
                                int32_t* count) {
    /* Comparing the full hashes first spares a strcmp for most other names in the bucket. */
    uint32_t hash = nameHash(name);
    klHashElement** bucket = nameBucket(table, hash);
    int32_t n = 0;
    for (klHashElement* e = *bucket; e != NULL; e = e->nameNext)
        n += e->hash == hash && strcmp(e->name, name) == 0;
    *count = n;
    /* The count has been stored by now, so a caller that wants nothing else passes -1. */
    if (occurrence < 0 || occurrence >= n) return NULL;
    /* Turns order of addition into steps from the newest. With three matches, occurrence 0 gives
       skip 2 and so the third match met, the oldest. The loop needs no end test, as the count has
       shown that the match exists. */
    int32_t skip = n - 1 - occurrence;
    for (klHashElement* e = *bucket;; e = e->nameNext)
        if (e->hash == hash && strcmp(e->name, name) == 0 && skip-- == 0) return e;
}

int klHashTableNamedElementCount(klHashTable* table, const char* name, int32_t* pCount) {
    static const char fn[] = "klHashTableNamedElementCount";
    int slot;
    int32_t count = 0;
    KLTR_ENTRY(fn);
    if (table == NULL || name == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    slot = klHashCode(table, name);
    /* The slot computed above serves the trace alone; the counting goes through the name index. */
    hashNamed(table, name, -1, &count);
    *pCount = count;
    if (count == 0) {
        KLTR_TEXT("Element [%s] not found", name);
        table->lastError = KL_ERR_NOT_FOUND;
        KLTR_EXIT(fn, KL_ERR_NOT_FOUND);
        return 0;
    }
    KLTR_TEXT("Element [%s] count [%ld] slot [%d]", name, (long)count, slot);
    table->lastError = KL_ERR_OK;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

/* The element at a position in walking order: from the one read last when the position is
   its successor (a walk position by position), else from the first chain. */
static klHashElement* elementAt(klHashTable* t, int32_t index) {
    klHashElement* e = NULL;
    int slot = 0;
    int32_t n = 0;
    /* After reading position 4, a request for 5 starts at the cursor's successor with n already 5,
       so the stepping loop below does nothing. Any other request, even for 4 again, counts from 0. */
    if (t->cursor != NULL && index == t->cursorIndex + 1) {
        e = t->cursor->next;
        slot = t->cursor->slot + 1;
        n = index;
    }
    /* Skips empty chains when there is no element yet. The slot ends one past the chain found,
       ready for the next move to another chain. */
    for (; e == NULL && slot < KL_HASH_SLOTS; slot++) e = t->slots[slot];
    for (; e != NULL && n < index; n++) {
        e = e->next;
        for (; e == NULL && slot < KL_HASH_SLOTS; slot++) e = t->slots[slot];
    }
    t->cursor = e;
    t->cursorIndex = index;
    return e;
}

/* Positions run from 0 to elementCount - 1. The element stays the table's property and is valid
   until it is removed. With a NULL table *pElement is not written. */
int klHashTableGetElement(klHashTable* table, int32_t index, klHashElement** pElement) {
    static const char fn[] = "klHashTableGetElement";
    klHashElement* e;
    KLTR_ENTRY(fn);
    if (table == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    *pElement = NULL;
    if (index >= 0 && index < table->elementCount && (e = elementAt(table, index)) != NULL) {
        KLTR_TEXT("Element [%s] found at index [%ld]", e->name, (long)index);
        *pElement = e;
        table->lastError = KL_ERR_OK;
        KLTR_EXIT(fn, KL_ERR_OK);
        return 1;
    }
    KLTR_TEXT("No element found at index [%ld]", (long)index);
    table->lastError = KL_ERR_NOT_FOUND;
    KLTR_EXIT(fn, KL_ERR_NOT_FOUND);
    return 0;
}

/* Occurrences count from 0 in order of addition and include elements of any type. With a NULL
   table or name *pElement is left unwritten. */
int klHashTableGetNamedElement(klHashTable* table, const char* name, int32_t occurrence,
                               klHashElement** pElement) {
    static const char fn[] = "klHashTableGetNamedElement";
    int slot;
    int32_t n = 0;
    klHashElement* e;
    KLTR_ENTRY(fn);
    if (table == NULL || name == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    slot = klHashCode(table, name);
    e = hashNamed(table, name, occurrence, &n);
    if (e != NULL) {
        KLTR_TEXT("Found [%ld] element [%s] slot [%d]", (long)occurrence, name, slot);
        *pElement = e;
        table->lastError = KL_ERR_OK;
        KLTR_EXIT(fn, KL_ERR_OK);
        return 1;
    }
    KLTR_TEXT("Element [%s] index [%ld] not found", name, (long)occurrence);
    *pElement = NULL;
    table->lastError = KL_ERR_NOT_FOUND;
    KLTR_EXIT(fn, KL_ERR_NOT_FOUND);
    return 0;
}

/* Since *pHandle is cleared before the checks, it must be a valid pointer even when they fail. A
   stored handle may itself be 0, so the return value is what tells success. */
int klHashTableGetHandle(klHashTable* table, const char* name, int32_t occurrence,
                         int32_t* pHandle) {
    static const char fn[] = "klHashTableGetHandle";
    klHashElement* e = NULL;
    KLTR_ENTRY(fn);
    *pHandle = 0;
    if (table == NULL || name == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    if (!klHashTableGetNamedElement(table, name, occurrence, &e)) {
        KLTR_EXIT(fn, table->lastError);
        return 0;
    }
    /* A wrong type ends the lookup: a later element of that name is not tried, even if it holds a
       handle. */
    if (e->type != KL_HASH_ELEMENT_HANDLE) {
        KLTR_TEXT("Element [%s] is WRONG type [%ld]", name, (long)e->type);
        table->lastError = KL_ERR_WRONG_TYPE;
        KLTR_EXIT(fn, KL_ERR_WRONG_TYPE);
        return 0;
    }
    KLTR_TEXT("Element [%s] handle [%ld]", name, (long)e->value);
    *pHandle = e->value;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

/* Frees the table's own memory too, so it suits tables from klHashTableCreate and not one set up
   inside other storage. No pointer to the table or its elements may be used afterwards. */
int klHashTableDelete(klHashTable* table) {
    static const char fn[] = "klHashTableDelete";
    static const char tag[] = "klHashTableDelete()";
    KLTR_ENTRY(fn);
    if (table == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    for (int slot = 0; slot < KL_HASH_SLOTS; slot++) {
        for (klHashElement *e = table->slots[slot], *next; e != NULL; e = next) {
            /* Read before the element that contains it is freed. The indexes need no unlinking,
               since they go with the table. */
            next = e->next;
            klFree(tag, e->name);
            klFree(tag, e);
        }
    }
    if (table->names != table->firstBuckets) klFree(tag, table->names);
    klFree(tag, table);
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}
