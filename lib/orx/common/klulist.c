/* Element lists: ordered lists of UTF-16 name/value(/type) entries, and the helpers that
   compare, copy and search counted or fixed-length UTF-16 strings. No lock: a list belongs to
   one message, whose user serialises access.

   A list keeps the record of the name tables (101 chains), but its hash code is 0 for every
   name: all elements stand in chain 0, in order of addition, and the other chains stay empty.
   Lookups walk that chain; lists are short, and their order is what callers see. */
#include <string.h>

#include "kltables.h"

/* Six code units with no terminator, so readers must go by the stored length. Elements added
   without a type point straight at this array, so it must never be handed to klFree. */
const UChar klUTypeString[6] = {'s', 't', 'r', 'i', 'n', 'g'};

/* Only traces the message and the exit line; the caller must still return 0 itself. It leaves
   lastError alone, because the NULL pointer may be the table. */
#define UHASH_NULL_EXIT(fn)                                \
    do {                                                   \
        KLTR_TEXT("klUHashTable detected a NULL pointer"); \
        KLTR_EXIT(fn, KL_ERR_NULL_POINTER);                \
    } while (0)

/* Dump of an element name, at most 1024 bytes. */
static void uDumpName(const klUStr* name, const char* label) {
    /* Two bytes for each UTF-16 unit, so the 1024-byte cap shows the first 512 units: a name of
       600 units has 1200 bytes and is cut. */
    int bytes = name->length * 2;
    if (bytes > 1024) bytes = 1024;
    KLTR_DATA(name->text, bytes, label);
}

/* The add, unlink and walk code below names slots[0] directly and does not call this function, so
   returning another value here would not move an element to another chain. */
int klUHashCode(const klUHashTable* table, const UChar* name, int32_t nameLength) { return 0; }

int klUHashTableInit(klUHashTable* table) {
    static const char fn[] = "klUHashTableInit";
    KLTR_ENTRY(fn);
    if (table == NULL) {
        KLTR_EXIT(fn, KL_ERR_NULL_POINTER);
        return 0;
    }
    /* Clears the chain heads without freeing anything, so elements still linked in a table that is
       initialised again would be lost. This is for new tables; klUHashTableDelete is what frees
       elements. */
    memset(table->slots, 0, sizeof(table->slots));
    table->slotCount = KL_HASH_SLOTS;
    table->usedSlots = 0;
    table->elementCount = 0;
    table->listMode = 0;
    table->lastError = KL_ERR_OK;
    table->tail = NULL;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

klUHashTable* klUHashTableCreate(void) {
    static const char fn[] = "klUHashTableCreate";
    klUHashTable* t;
    KLTR_ENTRY(fn);
    t = (klUHashTable*)klMalloc("klUHashTableCreate()", sizeof(klUHashTable));
    if (t == NULL) {
        KLTR_EXIT(fn, KL_ERR_INSUFFICIENT_MEMORY);
        return NULL;
    }
    /* The fresh block holds no usable values until this call. Its result needs no check, since it
       returns 0 only for a NULL table. */
    klUHashTableInit(t);
    KLTR_EXIT(fn, KL_ERR_OK);
    return t;
}

klUHashTable* klUListCreate(void) {
    static const char fn[] = "klUListCreate";
    klUHashTable* t;
    KLTR_ENTRY(fn);
    t = klUHashTableCreate();
    if (t == NULL) {
        KLTR_EXIT(fn, KL_ERR_INSUFFICIENT_MEMORY);
        return NULL;
    }
    /* Must follow the creation, because klUHashTableInit sets listMode to 0. This flag is the only
       difference from a table made by klUHashTableCreate. */
    t->listMode = 1;
    KLTR_EXIT(fn, KL_ERR_OK);
    return t;
}

/* Appends the caller's element itself, not a copy. After a return of 1 the list owns the element
   and frees it on removal or deletion; after 0 it still belongs to the caller. */
int klUHashTableAddElement(klUHashTable* table, klUHashElement* element) {
    static const char fn[] = "klUHashTableAddElement";
    KLTR_ENTRY(fn);
    if (table == NULL || element == NULL || element->name.text == NULL) {
        UHASH_NULL_EXIT(fn);
        return 0;
    }
    KLTR_TEXT("Element in slot [%d]", 0);
    uDumpName(&element->name, "Element content ...");
    /* Any old link must go, since the walks stop at a NULL next. */
    element->next = NULL;
    element->prev = table->tail; /* NULL while the list is empty */
    /* The head and the tail are NULL together or set together, so the else branch can use tail
       without a check. usedSlots goes from 0 to 1 with the first element and stays 1 for later
       ones. */
    if (table->slots[0] == NULL) {
        table->slots[0] = element;
        table->usedSlots++;
    } else {
        table->tail->next = element;
    }
    table->tail = element;
    table->elementCount++;
    table->lastError = KL_ERR_OK;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

/* Frees an element and the strings it owns. */
static void uFreeElement(klUHashElement* e, const char* tag) {
    klFree(tag, e->name.text);
    klFree(tag, e->value.text);
    /* Only a triplet (stringCount 3) owns its type text. A pair's type is the shared
       klUTypeString, which must not be freed. */
    if (e->stringCount == 3) klFree(tag, e->type.text);
    /* The element goes last, as its text pointers are read from it. */
    klFree(tag, e);
}

/* A fresh buffer of length code units (an empty one for 0). */
static UChar* uAlloc(const char* tag, int32_t length) {
    /* An empty string still gets one byte, so NULL means only that memory ran out and an empty
       name passes the NULL checks of klUHashTableAddElement and klUStrCpy. A length of 6 takes 12
       bytes. */
    return (UChar*)klMalloc(tag, length > 0 ? (size_t)length * sizeof(UChar) : 1);
}

/* Builds an element with owned copies and appends it; type NULL means the shared "string". */
static int uAdd(const char* fn, const char* tag, klUHashTable* table, const UChar* name,
                int32_t nameLength, const UChar* value, int32_t valueLength, const UChar* type,
                int32_t typeLength, int triplet) {
    klUHashElement* e;
    UChar *n, *v, *ty = NULL;
    klUStr src;
    int rc;
    int fnLength = (int)strlen(fn); /* fn names the caller, so its length is counted */
    klTraceFrame(0, fn, fnLength, 0);
    /* A missing type is refused for a triplet only; a pair passes NULL here on purpose. Empty
       strings need a non-NULL pointer with length 0. */
    if (table == NULL || name == NULL || value == NULL || (triplet && type == NULL)) {
        KLTR_TEXT("klUHashTable detected a NULL pointer");
        klTraceFrame(1, fn, fnLength, KL_ERR_NULL_POINTER);
        return 0;
    }
    /* A negative length counts as empty; it does not ask for the text to be measured up to a
       terminator. */
    if (nameLength < 0) nameLength = 0;
    if (valueLength < 0) valueLength = 0;
    if (typeLength < 0) typeLength = 0;
    /* All blocks are requested before any is checked, so one branch can release whatever was
       obtained. The list is still untouched at that point, apart from lastError. */
    e = (klUHashElement*)klMalloc(tag, sizeof(klUHashElement));
    n = uAlloc(tag, nameLength);
    v = uAlloc(tag, valueLength);
    if (triplet) ty = uAlloc(tag, typeLength);
    if (e == NULL || n == NULL || v == NULL || (triplet && ty == NULL)) {
        if (e != NULL) klFree(tag, e);
        if (n != NULL) klFree(tag, n);
        if (v != NULL) klFree(tag, v);
        if (ty != NULL) klFree(tag, ty);
        table->lastError = KL_ERR_INSUFFICIENT_MEMORY;
        klTraceFrame(1, fn, fnLength, KL_ERR_INSUFFICIENT_MEMORY);
        return 0;
    }
    memset(e, 0, sizeof(*e));
    /* The buffer must be in place before klUStrCpy, which copies into the text the target already
       has and sets its length. The casts only drop const: src is read, not written. */
    e->name.text = n;
    src.text = (UChar*)name;
    src.length = nameLength;
    klUStrCpy(&e->name, &src);
    e->value.text = v;
    src.text = (UChar*)value;
    src.length = valueLength;
    klUStrCpy(&e->value, &src);
    if (triplet) {
        /* Records that the type text is an owned copy, which uFreeElement relies on. */
        e->stringCount = 3;
        e->type.text = ty;
        src.text = (UChar*)type;
        src.length = typeLength;
        klUStrCpy(&e->type, &src);
    } else {
        e->stringCount = 2;
        e->type.text = (UChar*)klUTypeString;
        e->type.length = KL_UTYPE_STRING_LEN;
    }
    rc = klUHashTableAddElement(table, e);
    /* A refused element was not linked, so it is still owned here and has to be freed. */
    if (rc != 1) uFreeElement(e, tag);
    /* Reports the code that klUHashTableAddElement has just left in the table. */
    klTraceFrame(1, fn, fnLength, table->lastError);
    return rc;
}

int klUHashTableAddString(klUHashTable* table, const UChar* name, int32_t nameLength,
                          const UChar* value, int32_t valueLength) {
    return uAdd("klUHashTableAddString", "klUHashTableAddString()", table, name, nameLength, value,
                valueLength, NULL, 0, 0);
}

int klUHashTableAddTriplet(klUHashTable* table, const UChar* name, int32_t nameLength,
                           const UChar* value, int32_t valueLength, const UChar* type,
                           int32_t typeLength) {
    return uAdd("klUHashTableAddTriplet", "klUHashTableAddTriplet()", table, name, nameLength,
                value, valueLength, type, typeLength, 1);
}

/* Unlinks an element from the list. */
static void uUnlink(klUHashTable* table, klUHashElement* e) {
    /* With A, B, C in the list, removing B sets A's next to C and C's prev to A, while head and
       tail stay. Removing A moves the head to B, and removing C moves the tail back to B. The
       element is not freed here; the callers do that afterwards. */
    if (e->prev != NULL)
        e->prev->next = e->next;
    else
        table->slots[0] = e->next;
    if (e->next != NULL)
        e->next->prev = e->prev;
    else
        table->tail = e->prev;
    /* The chain is empty only after its last element has gone, so usedSlots falls back from 1 to 0
       just then. */
    if (table->slots[0] == NULL) table->usedSlots--;
    table->elementCount--;
}

/* The element at a 0-based position, or NULL. */
static klUHashElement* uAt(klUHashTable* table, int32_t index) {
    /* elementCount is the bound, so it has to match the number of linked elements. Index 2 in a
       list of three takes two steps from the head. */
    if (index < 0 || index >= table->elementCount) return NULL;
    klUHashElement* e = table->slots[0];
    for (int32_t n = 0; e != NULL && n < index; n++) e = e->next;
    return e;
}

/* The occurrence-th element with that name, or NULL; count receives the number of matches
   walked. */
static klUHashElement* uNamed(klUHashTable* table, const klUStr* name, int32_t occurrence,
                              int32_t* count) {
    klUHashElement* e;
    int32_t n = 0;
    for (e = table->slots[0]; e != NULL; e = e->next) {
        /* Names match only when length and every code unit are equal, so case matters. */
        if (klUStrCmp(&e->name, name) != 0) continue;
        /* Occurrences count from 0. In the list a, b, a, occurrence 1 of "a" passes the first with
           n at 1 and returns the third element, with count 2. A negative occurrence never equals
           n, so the whole list is walked and count becomes the total. */
        if (n == occurrence) {
            *count = n + 1;
            return e;
        }
        n++;
    }
    *count = n;
    return NULL;
}

/* Later elements move down by one: after index 0 is removed, the former index 1 is the new 0. A
   loop that removes by index must allow for this. */
int klUHashTableRemoveElement(klUHashTable* table, int32_t index) {
    static const char fn[] = "klUHashTableRemoveElement";
    klUHashElement* e;
    KLTR_ENTRY(fn);
    if (table == NULL) {
        UHASH_NULL_EXIT(fn);
        return 0;
    }
    e = uAt(table, index);
    if (e == NULL) {
        KLTR_TEXT("No element found at index [%ld]", (long)index);
        table->lastError = KL_ERR_NOT_FOUND;
        KLTR_EXIT(fn, KL_ERR_NOT_FOUND);
        return 0;
    }
    KLTR_TEXT("Element found at index [%ld] slot [%ld]", (long)index, 0L);
    uDumpName(&e->name, "Element content is");
    uUnlink(table, e);
    KLTR_TEXT("Removed element in slot [%d]", 0);
    /* The element is out of the list but still whole, so its name can be traced; uFreeElement has
       to come after this. */
    uDumpName(&e->name, "Element content is");
    uFreeElement(e, "klUHashTableRemoveElement()");
    table->lastError = KL_ERR_OK;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

int klUHashTableRemoveNamedElement(klUHashTable* table, const UChar* name, int32_t nameLength,
                                   int32_t occurrence) {
    static const char fn[] = "klUHashTableRemoveNamedElement";
    klUStr key;
    klUHashElement* e;
    int32_t count;
    KLTR_ENTRY(fn);
    if (table == NULL || name == NULL) {
        UHASH_NULL_EXIT(fn);
        return 0;
    }
    /* The key borrows the caller's text without copying it, for the length of this call. */
    key.text = (UChar*)name;
    key.length = nameLength;
    e = uNamed(table, &key, occurrence, &count);
    if (e == NULL) {
        KLTR_TEXT("Element with index [%ld] not found", (long)occurrence);
        uDumpName(&key, "Element content ... ");
        table->lastError = KL_ERR_NOT_FOUND;
        KLTR_EXIT(fn, KL_ERR_NOT_FOUND);
        return 0;
    }
    uUnlink(table, e);
    KLTR_TEXT("Removed element with index [%ld] slot [%ld]", (long)occurrence, 0L);
    /* Traced before the element is freed, since the caller's name may be the text of that very
       element. */
    uDumpName(&key, "Element content ... ");
    uFreeElement(e, "klUHashTableRemoveNamedElement()");
    table->lastError = KL_ERR_OK;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

int klUHashTableNamedElementCount(klUHashTable* table, const UChar* name, int32_t nameLength,
                                  int32_t* pCount) {
    static const char fn[] = "klUHashTableNamedElementCount";
    klUStr key;
    int32_t count;
    KLTR_ENTRY(fn);
    if (table == NULL || name == NULL) {
        UHASH_NULL_EXIT(fn);
        return 0;
    }
    key.text = (UChar*)name;
    key.length = nameLength;
    /* Occurrence -1 matches no element, so this only counts. */
    uNamed(table, &key, -1, &count);
    *pCount = count;
    /* No match counts as a failure: the result is 0 with KL_ERR_NOT_FOUND, although the count of 0
       has already been stored. */
    if (count == 0) {
        uDumpName(&key, "Element not found");
        table->lastError = KL_ERR_NOT_FOUND;
        KLTR_EXIT(fn, KL_ERR_NOT_FOUND);
        return 0;
    }
    KLTR_TEXT("Element count [%ld] slot [%d]", (long)count, 0);
    uDumpName(&key, "Element content ... ");
    table->lastError = KL_ERR_OK;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

/* Hands out the list's own element, not a copy. The pointer is good only until that element is
   removed or the list is deleted, and the caller must not free it. */
int klUHashTableGetElement(klUHashTable* table, int32_t index, klUHashElement** pElement) {
    static const char fn[] = "klUHashTableGetElement";
    klUHashElement* e;
    KLTR_ENTRY(fn);
    if (table == NULL || pElement == NULL) {
        UHASH_NULL_EXIT(fn);
        return 0;
    }
    *pElement = NULL;
    e = uAt(table, index);
    if (e == NULL) {
        KLTR_TEXT("No element found at index [%ld]", (long)index);
        table->lastError = KL_ERR_NOT_FOUND;
        KLTR_EXIT(fn, KL_ERR_NOT_FOUND);
        return 0;
    }
    KLTR_TEXT("Element found at index [%ld]", (long)index);
    uDumpName(&e->name, "Element content ... ");
    *pElement = e;
    table->lastError = KL_ERR_OK;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

int klUHashTableGetNamedElement(klUHashTable* table, const UChar* name, int32_t nameLength,
                                int32_t occurrence, klUHashElement** pElement) {
    static const char fn[] = "klUHashTableGetNamedElement";
    klUStr key;
    klUHashElement* e;
    int32_t count;
    KLTR_ENTRY(fn);
    if (table == NULL || name == NULL || pElement == NULL) {
        UHASH_NULL_EXIT(fn);
        return 0;
    }
    key.text = (UChar*)name;
    key.length = nameLength;
    /* Without a match e is NULL, and the caller's pointer is set to NULL as well, so no earlier
       result is left in it. */
    e = uNamed(table, &key, occurrence, &count);
    *pElement = e;
    if (e == NULL) {
        KLTR_TEXT("Element at index [%ld] not found", (long)occurrence);
        uDumpName(&key, "Element content ... ");
        table->lastError = KL_ERR_NOT_FOUND;
        KLTR_EXIT(fn, KL_ERR_NOT_FOUND);
        return 0;
    }
    KLTR_TEXT("Found element at index [%ld], slot [%d]", (long)occurrence, 0);
    uDumpName(&key, "Element content ... ");
    table->lastError = KL_ERR_OK;
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

/* Appends to whatever the target already holds. If an add fails the loop stops, and the elements
   copied so far remain in the target. */
int klUHashTableCopy(klUHashTable* source, klUHashTable* target) {
    static const char fn[] = "klUHashTableCopy";
    int rc = 1;
    int32_t left;
    klUHashElement* e;
    KLTR_ENTRY(fn);
    if (source == NULL || target == NULL) {
        UHASH_NULL_EXIT(fn);
        return 0;
    }
    /* counted, so that a list copied onto itself stops after its own elements */
    left = source->elementCount;
    /* Copying a list of two onto itself gives four elements: left runs out after the two
       originals, before the walk reaches the copies. */
    for (e = source->slots[0]; e != NULL && rc == 1 && left-- > 0; e = e->next) {
        /* Every copy is added as a triplet, so a pair's shared "string" type becomes an owned text
           in the target. */
        rc = klUHashTableAddTriplet(target, e->name.text, e->name.length, e->value.text,
                                    e->value.length, e->type.text, e->type.length);
    }
    KLTR_EXIT(fn, target->lastError);
    return rc;
}

int klUHashTableDelete(klUHashTable* table) {
    static const char fn[] = "klUHashTableDelete";
    static const char tag[] = "klUHashTableDelete()";
    klUHashElement* e;
    KLTR_ENTRY(fn);
    if (table == NULL) {
        UHASH_NULL_EXIT(fn);
        return 0;
    }
    /* Takes the head each time; uUnlink moves the head to the next element, so the freed one is
       not read again. */
    while ((e = table->slots[0]) != NULL) {
        uUnlink(table, e);
        uFreeElement(e, tag);
    }
    /* The table block is freed too, so it must have come from klMalloc, as in klUHashTableCreate,
       and the caller's pointer is dead afterwards. */
    klFree(tag, table);
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}

/* ---- string helpers ---------------------------------------------------------------- */
int klUStrCmp(const klUStr* a, const klUStr* b) {
    int c;
    /* Length decides first, so this is not dictionary order: "z" sorts before "aa". */
    if (a->length != b->length) return a->length < b->length ? -1 : 1;
    /* Reached only for equal lengths; a NULL text with a different length is decided above without
       a report. The probe tells which side was NULL: 1 both, 2 the first, 3 the second. */
    if (a->text == NULL || b->text == NULL) {
        int probe = (a->text == NULL && b->text == NULL) ? 1 : (a->text == NULL ? 2 : 3);
        xhv_xcsPRBX("klUStrCmp()", probe, 0, 0, "Unexpected NULL", "", "");
        return probe == 1 ? 0 : (probe == 2 ? -1 : 1);
    }
    /* Keeps a negative length from turning into a huge size_t in memcmp. */
    if (a->length <= 0) return 0;
    /* Compares bytes, not code units, so the sign depends on the machine's byte order. On a
       little-endian one 0x0100 (bytes 00 01) comes before 0x0001 (bytes 01 00). Equality is not
       affected. */
    c = memcmp(a->text, b->text, (size_t)a->length * sizeof(UChar));
    return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

klUStr* klUStrCpy(klUStr* target, const klUStr* source) {
    if (target->text == NULL || source->text == NULL) {
        xhv_xcsPRBX("klUStrCpy()", 1, 0, 0, "Unexpected NULL", "", "");
        target->text = NULL;
        target->length = 0;
        return target;
    }
    /* There is no capacity to check against: the target's buffer must already hold this many code
       units. No terminator is added. */
    target->length = source->length;
    if (source->length > 0) {
        memmove(target->text, source->text, (size_t)source->length * sizeof(UChar));
    }
    return target;
}

UChar* klWStrCpy(UChar* target, const UChar* source, int32_t targetLength, int32_t sourceLength) {
    if (target == NULL || source == NULL) {
        xhv_xcsPRBX("klWStrCpy()", 1, 0, 0, "Unexpected NULL", "", "");
        return NULL;
    }
    /* The source must have at least one unit and fit whole: 5 units into a target of 4 are
       refused, not cut. */
    if (targetLength < sourceLength || targetLength <= 0 || sourceLength <= 0) {
        xhv_xcsPRBX("klWStrCpy()", 1, targetLength, sourceLength, "Invalid fixed lengths", "", "");
        return NULL;
    }
    /* Only sourceLength units are written; the rest of a longer target keeps its old content.
       memmove allows the two to overlap. */
    memmove(target, source, (size_t)sourceLength * sizeof(UChar));
    return target;
}

int klWStrCmp(const UChar* a, const UChar* b, int32_t lengthA, int32_t lengthB) {
    int32_t i;
    if (a == NULL || b == NULL) {
        int probe = (a == NULL && b == NULL) ? 1 : (a == NULL ? 2 : 3);
        xhv_xcsPRBX("klWStrCmp()", probe, 0, 0, "Unexpected NULL", "", "");
        return probe == 1 ? 0 : -1;
    }
    /* Different lengths give the same -1 whichever is longer, so the result tells equal from
       unequal and cannot be used for sorting. */
    if (lengthA != lengthB) return -1;
    for (i = 0; i < lengthA; i++) {
        /* The 1-based position of the first difference, as 0 already means equal: "abc" against
           "abd" gives 3. */
        if (a[i] != b[i]) return i + 1;
    }
    return 0;
}

const UChar* klWStrChr(const UChar* text, int32_t length, UChar c) {
    int32_t i;
    if (text == NULL) {
        xhv_xcsPRBX("klWStrChr()", 1, 0, 0, "Unexpected NULL", "", "");
        return NULL;
    }
    /* Only the length ends the search, so a zero unit is an ordinary character and can itself be
       looked for. A length of 0 or less finds nothing and makes no report. */
    for (i = 0; i < length; i++) {
        if (text[i] == c) return text + i;
    }
    return NULL;
}
