/* The element natives' part of the frame: the element block between a Java element object
   and klMsgAddElement, klMsgGetElement and klMsgGetNamedElement. */
#include <string.h>

#include "kltjframe.h"

void kjElementTexts(kjFrame* f, jobject element) {
    if (element == NULL) return;
    kjText(f, 0, element, "name_");
    kjText(f, 1, element, "value_");
    kjText(f, 2, element, "type_");
}

static KLELEM* block(kjFrame* f) {
    KLELEM* e = (KLELEM*)f->block;
    memset(e, 0, sizeof *e);
    memcpy(e->strucId, KLELEM_STRUC_ID, 8);
    e->version = KLELEM_VERSION_1;
    return e;
}

/* For an add: each text NUL-terminated (-1), its length in the unread buffer-length word. */
void* kjElementIn(kjFrame* f) {
    KLELEM* e = block(f);
    int32_t* buffLen[3] = {&e->nameBuffLen, &e->valueBuffLen, &e->typeBuffLen};
    int32_t* length[3] = {&e->nameLength, &e->valueLength, &e->typeLength};
    char** text[3] = {&e->pName, &e->pValue, &e->pType};
    for (int i = 0; i < 3; i++) {
        if (f->t[i].p == NULL) continue;
        *buffLen[i] = (int32_t)f->t[i].length;
        *length[i] = -1;
        *text[i] = f->t[i].p;
    }
    return e;
}

/* For a get: three 512-byte buffers, each with a NUL after its end. */
void* kjElementOut(kjFrame* f) {
    KLELEM* e = block(f);
    for (int i = 0; i < 3; i++) f->elem[i][KJ_NAME_BUFFER] = 0;
    e->nameBuffLen = e->valueBuffLen = e->typeBuffLen = KJ_NAME_BUFFER;
    e->pName = f->elem[0];
    e->pValue = f->elem[1];
    e->pType = f->elem[2];
    return e;
}

void kjElementBack(kjFrame* f, jobject element) {
    static const char* const fields[3] = {"name_", "value_", "type_"};
    if (element == NULL) return;
    for (int i = 0; i < 3; i++) kjTextOut(f, element, fields[i], f->elem[i], KJ_NAME_BUFFER);
}

/* The name to look up, cut to the 512 bytes a name can have. */
void kjElementName(kjFrame* f, jobject name) {
    kjText(f, 0, name, "value_");
    if (f->t[0].p == NULL) return;
    size_t n = strlen(f->t[0].p);
    if (n > KJ_NAME_BUFFER) {
        n = KJ_NAME_BUFFER;
        klExtTraceText(KJ_MASK, "elementName is too long; truncating");
    }
    memcpy(f->elemName, f->t[0].p, n);
    f->elemName[n] = 0;
}

KLLONG kjElementNameLength(kjFrame* f) {
    return f->t[0].p != NULL ? (KLLONG)strlen(f->elemName) : 0;
}
