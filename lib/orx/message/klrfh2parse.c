/* Parser of RFH2 folders: a small subset of XML (elements with an optional dt attribute, empty
   elements, nesting and the five predefined entities) turned back into elements. Siblings
   are walked in a loop and nesting is limited, so a folder from outside cannot exhaust the
   stack. */
#include <string.h>

#include "klhdr.h"

/* Turns the text of one folder into entries of a hash table. getFolder strips the outer tag pair
   and hands the inside to NTVparse, which takes one sibling per turn of its loop and calls itself
   for an element whose content starts with another tag. Leaf elements have their entities replaced
   and go through convertAndAddToHashTable, which settles type, name and value before
   klHdrAddElement. The outer folder's name travels unchanged down the recursion, since it decides
   the name prefix. Entries are added while parsing goes on, and an error further along takes none
   of them back. */
#define FMT_ERR KL_ERR_RFH2_FORMAT_ERR

/* Formats in two steps: snprintf fills in k and turns "%%s" into "%s", which klHdrTraceW then uses
   for the text. Returning the error code lets a caller trace and set rc in one statement. */
static int32_t invalid(int k, const UChar* text, int32_t length) {
    char fmt[40];
    snprintf(fmt, sizeof fmt, "Invalid XML(%d) - %%s", k);
    klHdrTraceW(fmt, text, length);
    return FMT_ERR;
}

/* "</" name ">" in a new buffer. */
static UChar* closingTag(const UChar* name, int32_t nameLength, int32_t* pLength) {
    /* Three extra units hold '<', '/' and '>', so "usr" gives 6. The result has no terminating
       NUL, so it must travel with *pLength, which is set only on success. The caller frees it. */
    UChar* t = (UChar*)klMalloc("klXMLwflcat", (size_t)(nameLength + 3) * sizeof(UChar));
    if (t == NULL) return NULL;
    t[0] = u'<';
    t[1] = u'/';
    if (nameLength > 0) memcpy(t + 2, name, (size_t)nameLength * sizeof(UChar));
    t[nameLength + 2] = u'>';
    *pLength = nameLength + 3;
    return t;
}

int32_t getFolder(klUHashTable* elements, const UChar* text, int32_t length) {
    KLTR_ENTRY("getFolder");
    int32_t rc = KL_ERR_OK;
    UChar *name = NULL, *close = NULL;
    int32_t gt = klXMLwfind(text, u">", length, 1);
    /* Besides a missing '>', this stops a '>' at index 0, which would make nameLength -1. */
    if (gt < 1) {
        klHdrTraceW("Invalid Folder XML(1) - %s", text, length);
        rc = FMT_ERR;
    }
    int32_t nameLength = gt - 1, closeLength = 0;
    if (rc == KL_ERR_OK && ((name = klWDup(text + 1, nameLength, "getFolder")) == NULL ||
                            (close = closingTag(name, nameLength, &closeLength)) == NULL)) {
        klHdrTraceW("Invalid Folder XML(2) - %s", text, length);
        rc = FMT_ERR;
    }
    if (rc == KL_ERR_OK) {
        /* end counts from start, not from text. In "<usr><a>1</a></usr>" gt is 4, start 5 and end
           8, so NTVparse gets exactly "<a>1</a>". Whatever follows the closing tag is not looked
           at. */
        int32_t start = gt + 1;
        int32_t end = klXMLwfind(text + start, close, length - start, closeLength);
        if (end < 0) {
            klHdrTraceW("Invalid Folder XML(1) - %s", text, length);
            rc = FMT_ERR;
        } else {
            rc = NTVparse(text + start, end, elements, name, nameLength, 0);
        }
    }
    if (name != NULL) klFree("getFolder", name);
    if (close != NULL) klFree("klXMLwflcat", close);
    KLTR_EXIT("getFolder", rc);
    return rc;
}

/* The ampersand has to come last. "&amp;lt;" then ends as the literal "&lt;"; replaced first, it
   would yield "&lt;" early and a later pass would turn that into '<'. */
static int32_t replaceEntities(UChar* s, int32_t* pLength) {
    const klWConst* order[5] = {&klwLt, &klwGt, &klwQuot, &klwApos, &klwAmp};
    for (int i = 0; i < 5; i++) {
        int32_t rc = cnvSpecialChars(s, pLength, order[i]->text, order[i]->length);
        if (rc != KL_ERR_OK) return rc;
    }
    return KL_ERR_OK;
}

int32_t NTVparse(const UChar* text, int32_t length, klUHashTable* elements, const UChar* folder,
                 int32_t folderLength, int depth) {
    KLTR_ENTRY("NTVparse");
    /* getFolder starts at depth 0 and the test is "greater than", so the limit itself is still an
       accepted depth. */
    if (depth > KLHDR_MAX_FOLDER_DEPTH) {
        KLTR_TEXT("Folder nesting deeper than %d levels", KLHDR_MAX_FOLDER_DEPTH);
        KLTR_EXIT("NTVparse", FMT_ERR);
        return FMT_ERR;
    }
    int32_t rc = KL_ERR_OK, pos = 0;
    /* Positions inside the loop count from t, the start of the current sibling, and m is what
       remains from there. A break skips the frees at the foot of the body, so each early exit must
       first release what it has already allocated. */
    do {
        const UChar* t = text + pos;
        int32_t m = length - pos;
        UChar *name = NULL, *type = NULL, *value = NULL, *close = NULL;
        int32_t nameLength = 0, typeLength = 0, valueLength = 0, closeLength = 0;
        int hasDt = 0, children = 0;
        int32_t gt = klXMLwfind(t, u">", m, 1);
        if (gt < 0) {
            rc = invalid(1, t, m);
            break;
        }
        int32_t E = gt + 1;
        /* The search covers only the units up to the first '>', and '<' must be the very first.
           Blanks or other text before or between siblings are therefore an error. */
        if (klXMLwfind(t, u"<", E, 1) != 0) {
            rc = invalid(2, t, m);
            break;
        }
        /* Limiting the search to E keeps a match in the value or in a later tag from being taken
           for this element's attribute. */
        int32_t dt = klXMLwfind(t, klwDt.text, E, klwDt.length);
        if (dt >= 1) {
            hasDt = 1;
            nameLength = dt - 1;
            name = klWDup(t + 1, nameLength, "NTVparse name");
            if (name == NULL) {
                rc = invalid(3, t, m);
                break;
            }
            int32_t q = dt + klwDt.length, after;
            /* The opening quote itself is the search pattern, so the type must end with the same
               kind of quote. For a quoted i4, cq is 2 and after is q + 4. The test q < gt sends an
               attribute with nothing after it to the unquoted branch, with length 0. */
            if (q < gt && (t[q] == u'"' || t[q] == u'\'')) {
                int32_t cq = klXMLwfind(t + q + 1, &t[q], gt - (q + 1), 1);
                if (cq < 0) {
                    rc = invalid(6, t, m);
                    klFree("NTVparse name", name);
                    break;
                }
                typeLength = cq;
                after = q + 1 + cq + 1;
                type = klWDup(t + q + 1, typeLength, "NTVparse type");
                if (type == NULL) {
                    rc = invalid(4, t, m);
                    klFree("NTVparse name", name);
                    break;
                }
            } else {
                typeLength = gt - q;
                after = gt;
                type = klWDup(t + q, typeLength, "NTVparse type");
                if (type == NULL) {
                    rc = FMT_ERR;
                    klFree("NTVparse name", name);
                    break;
                }
            }
            /* The closing quote must stand directly before '>'; anything between them, a slash
               included, is refused. */
            if (after != gt) {
                rc = invalid(6, t, m);
                klFree("NTVparse name", name);
                klFree("NTVparse type", type);
                break;
            }
        } else {
            nameLength = gt - 1;
            name = klWDup(t + 1, nameLength, "NTVparse name");
            if (name == NULL) {
                rc = invalid(5, t, m);
                break;
            }
        }
        int32_t next;
        /* For "<a/>" the copied name is "a/" with length 2; dropping the slash leaves 1. There is
           no closing tag to look for, so the next sibling starts at E. */
        if (nameLength > 0 && name[nameLength - 1] == u'/') {
            /* empty element: the value is one NUL code unit */
            static const UChar nul[1] = {0};
            nameLength--;
            rc = replaceEntities(name, &nameLength);
            if (rc == KL_ERR_OK && type != NULL) rc = replaceEntities(type, &typeLength);
            if (rc == KL_ERR_OK)
                rc = convertAndAddToHashTable(elements, 0, name, type, nul, nameLength, typeLength,
                                              1, folder, folderLength);
            next = E;
        } else {
            close = closingTag(name, nameLength, &closeLength);
            /* Without a closing tag the value provisionally runs to the end of the text; the
               checks further down then report it. */
            int32_t end = close == NULL ? -2 : klXMLwfind(t + E, close, m - E, closeLength);
            valueLength = end < 0 ? m - E : end;
            const UChar* v = t + E;
            /* An element with a dt attribute is always a leaf, even if its content looks like
               tags. The length test matters for "<a></a>", where v[0] is the '<' of the closing
               tag and would pass for a child. */
            children = !hasDt && valueLength > 0 && v[0] == u'<';
            if (close == NULL)
                rc = invalid(7, t, m);
            else if (children)
                rc = NTVparse(v, valueLength, elements, folder, folderLength, depth + 1);
            else if ((value = klWDup(v, valueLength, "NTVparse value")) == NULL)
                rc = invalid(7, t, m);
            /* In "<a>12</a>" E is 3 and valueLength 2, so p is 5 and next is 5 + 2 + 1 + 1 = 9,
               the unit after the closing tag. */
            int32_t p = E + valueLength;
            next = p + 2 + nameLength + 1; /* measured with the name as written */
            /* If the closing tag was not found, p equals m and the first check fails with 8. Each
               check also makes sure that enough units remain before it reads them. */
            if (rc == KL_ERR_OK) {
                if (m - p < 2 || t[p] != u'<' || t[p + 1] != u'/')
                    rc = invalid(8, t, m);
                else if (m - p - 2 < nameLength ||
                         memcmp(t + p + 2, name, (size_t)nameLength * sizeof(UChar)) != 0)
                    rc = invalid(9, t, m);
                else if (m - p - 2 - nameLength < 1 || t[p + 2 + nameLength] != u'>')
                    rc = invalid(10, t, m);
            }
            /* An element with children gets no entry of its own; only its leaves do. Entities are
               replaced only now because the closing tag had to be compared with the name as
               written, and the work is done on copies, so the input text stays unchanged. */
            if (rc == KL_ERR_OK && !children) {
                rc = replaceEntities(value, &valueLength);
                if (rc == KL_ERR_OK) rc = replaceEntities(name, &nameLength);
                if (rc == KL_ERR_OK && type != NULL) rc = replaceEntities(type, &typeLength);
                if (rc == KL_ERR_OK)
                    rc = convertAndAddToHashTable(elements, 0, name, type, value, nameLength,
                                                  typeLength, valueLength, folder, folderLength);
            }
        }
        if (name != NULL) klFree("NTVparse name", name);
        if (type != NULL) klFree("NTVparse type", type);
        if (value != NULL) klFree("NTVparse value", value);
        if (close != NULL) klFree("klXMLwflcat", close);
        pos += next;
    } while (rc == KL_ERR_OK && pos < length);
    KLTR_EXIT("NTVparse", rc);
    return rc;
}

/* Replaces every occurrence of one entity by its character, in place, left to right. */
int32_t cnvSpecialChars(UChar* value, int32_t* pValueLength, const UChar* entity,
                        int32_t entityLength) {
    UChar c;
    if (entityLength == klwLt.length && memcmp(entity, klwLt.text, 8) == 0)
        c = u'<';
    else if (entityLength == klwGt.length && memcmp(entity, klwGt.text, 8) == 0)
        c = u'>';
    else if (entityLength == klwQuot.length && memcmp(entity, klwQuot.text, 12) == 0)
        c = u'"';
    else if (entityLength == klwApos.length && memcmp(entity, klwApos.text, 12) == 0)
        c = u'\'';
    else if (entityLength == klwAmp.length && memcmp(entity, klwAmp.text, 10) == 0)
        c = u'&';
    else
        return KL_ERR_UNEXPECTED_ERR;
    /* An entity shrinks to one unit, so w never passes r and no unread unit is overwritten.
       "a&lt;b" goes from length 6 to 3. The character written is not scanned again, so "&amp;amp;"
       becomes "&amp;" in one pass. */
    int32_t n = *pValueLength, w = 0;
    for (int32_t r = 0; r < n;) {
        if (value[r] == u'&' && n - r >= entityLength &&
            memcmp(value + r, entity, (size_t)entityLength * sizeof(UChar)) == 0) {
            KLTR_TEXT("Special Char [%c] found in XML", (char)c);
            value[w++] = c;
            r += entityLength;
        } else {
            value[w++] = value[r++];
        }
    }
    *pValueLength = w;
    return KL_ERR_OK;
}

static int eqW(const UChar* s, int32_t n, const klWConst* w) {
    return n == w->length && memcmp(s, w->text, (size_t)n * sizeof(UChar)) == 0;
}

/* Despite its name it does not convert the value to the given type: the text goes on together with
   the type name. A missing or empty type counts as klwString, and elementCcsid is ignored. */
int32_t convertAndAddToHashTable(klUHashTable* elements, int32_t elementCcsid, const UChar* name,
                                 const UChar* type, const UChar* value, int32_t nameLength,
                                 int32_t typeLength, int32_t valueLength, const UChar* folder,
                                 int32_t folderLength) {
    (void)elementCcsid;
    KLTR_ENTRY("convertAndAddToHashTable");
    int32_t rc = KL_ERR_OK;
    if (type == NULL || typeLength == 0) {
        type = klwString.text;
        typeLength = klwString.length;
    }
    const klWConst* prefix = NULL;
    /* Only the first three units (6 bytes) are compared, so a longer folder name with the same
       start gets the prefix too. Names from other folders stay as they are. */
    if (folderLength >= 3 && memcmp(folder, klwPsc.text, 6) == 0)
        prefix = &klwHVPS;
    else if (folderLength >= 3 && memcmp(folder, klwMcd.text, 6) == 0)
        prefix = &klwMcdDot;
    UChar* full = NULL;
    const UChar* n = name;
    int32_t nl = nameLength;
    if (prefix != NULL) {
        /* n may be pointed at a constant below, so full keeps hold of the joined name for the free
           at the end. */
        full = klXMLwflcat(prefix->text, name, prefix->length, nameLength);
        if (full == NULL) rc = KL_ERR_INSUFFICIENT_MEMORY;
        n = full;
        nl = prefix->length + nameLength;
    }
    if (rc == KL_ERR_OK) {
        /* The comparison uses the name with its prefix already in front, is exact and minds case.
           It therefore has to come after the join. */
        if (eqW(n, nl, &klwRegOpt)) {
            n = klwRegOpts.text;
            nl = klwRegOpts.length;
        } else if (eqW(n, nl, &klwDelOpt)) {
            n = klwDelOpts.text;
            nl = klwDelOpts.length;
        } else if (eqW(n, nl, &klwPubOpt)) {
            n = klwPubOpts.text;
            nl = klwPubOpts.length;
        } else if (eqW(n, nl, &klwCompletion)) {
            n = klwCompCode.text;
            nl = klwCompCode.length;
            /* Three status words become klwZero, klwOne and klwTwo; any other value is passed on
               as it came, under the new name. */
            const klWConst* v = eqW(value, valueLength, &klwOk)        ? &klwZero
                                : eqW(value, valueLength, &klwWarning) ? &klwOne
                                : eqW(value, valueLength, &klwError)   ? &klwTwo
                                                                       : NULL;
            if (v != NULL) {
                value = v->text;
                valueLength = v->length;
            }
        }
        /* NTVparse frees name, type and value soon after this returns, and full is freed just
           below, so these pointers are good only for the length of the call. */
        rc = klHdrAddElement(elements, n, nl, value, valueLength, type, typeLength);
    }
    if (full != NULL) klFree("klXMLwflcat", full);
    KLTR_EXIT("convertAndAddToHashTable", rc);
    return rc;
}
