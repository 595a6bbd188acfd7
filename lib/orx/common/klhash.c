/* Name tables: 101 chains mapping object names to handles. Names may repeat; each chain
   keeps its elements in order of addition. No lock: the owning session serialises access. */
#include <string.h>

#include "kltables.h"

static const char klHandleTag[] = "klHandle";

#define HASH_NULL_EXIT(fn) do { \
        KLTR_TEXT("klHashTable detected a NULL pointer"); \
        KLTR_EXIT(fn, KL_ERR_NULL_POINTER); \
    } while (0)

int klHashCode(const klHashTable* table, const char* name) {
    uint32_t h = 0;
    const char* p;
    if (table == NULL || name == NULL) {
        KLTR_TEXT("klHashCode() detected a NULL pointer");
        return 0;
    }
    if (table->listMode) return 0;
    for (p = name; *p != '\0'; p++) h = h * 31u + (uint32_t)(int32_t)(signed char)*p;
    return (int)(h % KL_HASH_SLOTS);
}

int klHashTableInit(klHashTable* table) {
    static const char fn[] = "klHashTableInit";
    KLTR_ENTRY(fn);
    if (table == NULL) {
        KLTR_EXIT(fn, KL_ERR_NULL_POINTER);
        return 0;
    }
    memset(table->slots, 0, sizeof(table->slots));
    table->slotCount = KL_HASH_SLOTS;
    table->usedSlots = 0;
    table->elementCount = 0;
    table->listMode = 0;
    table->lastError = KL_ERR_OK;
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

int klHashTableAddElement(klHashTable* table, klHashElement* element) {
    static const char fn[] = "klHashTableAddElement";
    int slot;
    klHashElement* tail;
    KLTR_ENTRY(fn);
    if (table == NULL || element == NULL || element->name == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    slot = klHashCode(table, element->name);
    KLTR_TEXT("Element [%s] slot [%d]", element->name, slot);
    element->next = NULL;
    element->prev = NULL;
    if (table->slots[slot] == NULL) {
        table->slots[slot] = element;
        table->usedSlots++;
    } else {
        for (tail = table->slots[slot]; tail->next != NULL; tail = tail->next) {}
        tail->next = element;
        element->prev = tail;
    }
    table->elementCount++;
    table->lastError = KL_ERR_OK;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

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

/* Unlinks an element from its chain and frees it with its name. */
static void hashUnlink(klHashTable* table, int slot, klHashElement* e, const char* tag) {
    if (e->prev != NULL) e->prev->next = e->next; else table->slots[slot] = e->next;
    if (e->next != NULL) e->next->prev = e->prev;
    if (table->slots[slot] == NULL) table->usedSlots--;
    table->elementCount--;
    klFree(tag, e->name);
    klFree(tag, e);
}

int klHashTableClearElementByHandle(klHashTable* table, int32_t handle) {
    static const char fn[] = "klHashTableClearElementByHandle";
    static const char tag[] = "klHashTableClearElementByHandle()";
    int slot, removed = 0;
    klHashElement *e, *next;
    KLTR_ENTRY(fn);
    if (table == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    for (slot = 0; slot < KL_HASH_SLOTS; slot++) {
        for (e = table->slots[slot]; e != NULL; e = next) {
            next = e->next;
            if (e->type == KL_HASH_ELEMENT_HANDLE && e->value == handle) {
                KLTR_TEXT("Removed element [%s] handle [%ld] slot [%ld]", e->name, (long)handle,
                          (long)slot);
                hashUnlink(table, slot, e, tag);
                removed++;
            }
        }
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

/* The occurrence-th element with that name in the chain, or NULL; *count receives the
   number of matches walked (all of them when there is no such occurrence). */
static klHashElement* hashNamed(klHashTable* table, int slot, const char* name,
                                int32_t occurrence, int32_t* count) {
    klHashElement* e;
    int32_t n = 0;
    for (e = table->slots[slot]; e != NULL; e = e->next) {
        if (strcmp(e->name, name) != 0) continue;
        if (n == occurrence) { *count = n + 1; return e; }
        n++;
    }
    *count = n;
    return NULL;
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
    hashNamed(table, slot, name, -1, &count);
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

int klHashTableGetElement(klHashTable* table, int32_t index, klHashElement** pElement) {
    static const char fn[] = "klHashTableGetElement";
    int slot;
    int32_t n = 0;
    klHashElement* e;
    KLTR_ENTRY(fn);
    if (table == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    *pElement = NULL;
    if (index >= 0 && index < table->elementCount) {
        for (slot = 0; slot < KL_HASH_SLOTS; slot++) {
            for (e = table->slots[slot]; e != NULL; e = e->next, n++) {
                if (n == index) {
                    KLTR_TEXT("Element [%s] found at index [%ld]", e->name, (long)index);
                    *pElement = e;
                    table->lastError = KL_ERR_OK;
                    KLTR_EXIT(fn, KL_ERR_OK);
                    return 1;
                }
            }
        }
    }
    KLTR_TEXT("No element found at index [%ld]", (long)index);
    table->lastError = KL_ERR_NOT_FOUND;
    KLTR_EXIT(fn, KL_ERR_NOT_FOUND);
    return 0;
}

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
    e = hashNamed(table, slot, name, occurrence, &n);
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

int klHashTableDelete(klHashTable* table) {
    static const char fn[] = "klHashTableDelete";
    static const char tag[] = "klHashTableDelete()";
    int slot;
    KLTR_ENTRY(fn);
    if (table == NULL) {
        HASH_NULL_EXIT(fn);
        return 0;
    }
    for (slot = 0; slot < KL_HASH_SLOTS; slot++) {
        while (table->slots[slot] != NULL) hashUnlink(table, slot, table->slots[slot], tag);
    }
    klFree(tag, table);
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}
