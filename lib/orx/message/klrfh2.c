/* RFH2 header (version 2): a 36-byte fixed part followed by the folders psc, mcd and usr, each
   a length and UTF-16 XML text. */
#include <string.h>

#include "klhdr.h"

/* Turns a table of named elements into one header block and reads such a block back into a table.
   On the way out, each element is sorted by name prefix into one of three growing text buffers,
   and the buffers that received something are then closed, padded and copied behind the fixed
   part. All writing goes through AppendXmlChars, which makes room before each character, so buffer
   growth is settled in one place. On the way in, the folders are walked by their length fields,
   brought to aligned UTF-16 where needed and handed to getFolder one at a time. */
int32_t XmlEscapeSize(UChar c) {
    switch (c) {
        case u'&': return 6;
        case u'<':
        case u'>': return 5;
        case u'\'':
        case u'"': return 7;
        default: return 1;
    }
}

/* Ensures room for unitsToCome more code units. The buffer counts bytes, hence the factor of two,
   and the sum is taken in 64 bits so that it cannot wrap. Capacity doubles until the need fits:
   with 250 of 256 bytes used and 6 units to come, 262 bytes are needed and the buffer grows to
   512. */
int32_t klXmlMemCheck(klXmlBuf* buf, int32_t unitsToCome) {
    int64_t need = (int64_t)buf->used + 2 * (int64_t)unitsToCome;
    if (need <= buf->capacity) return KL_ERR_OK;
    KLTR_TEXT("XML buffer of %d bytes grows", buf->capacity);
    /* An empty buffer starts at 256, because doubling zero would never end the loop below. */
    int64_t cap = buf->capacity > 0 ? buf->capacity : 256;
    while (cap < need) cap *= 2;
    return klWBufMove(buf, cap, "XML");
}

/* Appends one character, replaced by its entity when XML reserves it. Room is checked once, for
   the size XmlEscapeSize gives, so that size must never be smaller than the length of the constant
   chosen here. */
int32_t klParseElemData(klXmlBuf* buf, UChar c) {
    if (klXmlMemCheck(buf, XmlEscapeSize(c)) != KL_ERR_OK) return KL_ERR_INSUFFICIENT_MEMORY;
    const klWConst* e = c == u'&'    ? &klwAmp
                        : c == u'<'  ? &klwLt
                        : c == u'>'  ? &klwGt
                        : c == u'\'' ? &klwApos
                        : c == u'"'  ? &klwQuot
                                     : NULL;
    if (e == NULL) {
        klWBufPut(buf, c);
        return KL_ERR_OK;
    }
    for (int32_t i = 0; i < e->length; i++) klWBufPut(buf, e->text[i]);
    return KL_ERR_OK;
}

/* Returns the buffer's current text, which may have moved while growing, so a pointer taken before
   the call must not be used afterwards. NULL means growth failed; the characters appended up to
   then stay in the buffer. */
UChar* AppendXmlChars(klXmlBuf* buf, const UChar* chars, int32_t count, int escape) {
    for (int32_t i = 0; i < count; i++) {
        if (escape) {
            if (klParseElemData(buf, chars[i]) != KL_ERR_OK) return NULL;
        } else {
            if (klXmlMemCheck(buf, 1) != KL_ERR_OK) return NULL;
            klWBufPut(buf, chars[i]);
        }
    }
    return buf->text;
}

/* One run of XML text: its characters, and whether they are escaped as element data. */
typedef struct XmlPiece {
    const UChar* chars;
    int32_t count;
    int escape;
} XmlPiece;

/* Appends the runs in order; KL_ERR_INSUFFICIENT_MEMORY at the first that does not fit. */
static int32_t putPieces(klXmlBuf* buf, const XmlPiece* pieces, int n) {
    for (int i = 0; i < n; i++)
        if (AppendXmlChars(buf, pieces[i].chars, pieces[i].count, pieces[i].escape) == NULL)
            return KL_ERR_INSUFFICIENT_MEMORY;
    return KL_ERR_OK;
}

/* The name goes out unescaped, so it has to be a valid XML name already; the build passes only its
   fixed folder names. A NULL name is refused before anything is written. */
static int32_t tag(klXmlBuf* buf, const UChar* open, int32_t openLength, const UChar* name,
                   int32_t nameLength) {
    if (name == NULL) return KL_ERR_NULL_POINTER;
    const XmlPiece pieces[] = {{open, openLength, 0}, {name, nameLength, 0}, {u">", 1, 0}};
    return putPieces(buf, pieces, 3);
}

int32_t openFolder(klXmlBuf* buf, const UChar* name, int32_t nameLength) {
    KLTR_ENTRY("openFolder");
    int32_t rc = tag(buf, u"<", 1, name, nameLength);
    KLTR_EXIT("openFolder", rc);
    return rc;
}

int32_t closeFolder(klXmlBuf* buf, const UChar* name, int32_t nameLength) {
    KLTR_ENTRY("closeFolder");
    int32_t rc = tag(buf, u"</", 2, name, nameLength);
    KLTR_EXIT("closeFolder", rc);
    return rc;
}

static int32_t generateNTV(klXmlBuf* buf, const UChar* name, int32_t nameLength, const UChar* type,
                           int32_t typeLength, const UChar* value, int32_t valueLength);

/* Names and types are escaped like values, so that a folder always parses back. */
int32_t GenerateNTV(klXmlBuf* buf, const UChar* name, int32_t nameLength, const UChar* type,
                    int32_t typeLength, const UChar* value, int32_t valueLength) {
    KLTR_ENTRY("GenerateNTV");
    int32_t rc = generateNTV(buf, name, nameLength, type, typeLength, value, valueLength);
    KLTR_EXIT("GenerateNTV", rc);
    return rc;
}

/* Writes one element as a start tag, an optional dt attribute, the value and an end tag. A NULL
   type leaves the attribute out, while a non-NULL type of length 0 still gives dt="". For
   instance, name a, type NULL and value 12 become <a>12</a>. */
static int32_t generateNTV(klXmlBuf* buf, const UChar* name, int32_t nameLength, const UChar* type,
                           int32_t typeLength, const UChar* value, int32_t valueLength) {
    const XmlPiece open[] = {{u"<", 1, 0}, {name, nameLength, 1}};
    const XmlPiece typed[] = {{u" dt=\"", 5, 0}, {type, typeLength, 1}, {u"\"", 1, 0}};
    const XmlPiece rest[] = {
        {u">", 1, 0}, {value, valueLength, 1}, {u"</", 2, 0}, {name, nameLength, 1}, {u">", 1, 0}};
    int32_t rc = putPieces(buf, open, 2);
    if (rc == KL_ERR_OK && type != NULL) rc = putPieces(buf, typed, 3);
    return rc == KL_ERR_OK ? putPieces(buf, rest, 5) : rc;
}

/* The length is compared first, so memcmp never reads past the end of a shorter name. */
static int startsWith(const klUStr* s, const klWConst* prefix) {
    return s->length >= prefix->length &&
           memcmp(s->text, prefix->text, (size_t)prefix->length * sizeof(UChar)) == 0;
}

static int equals(const klUStr* s, const klWConst* w) {
    return s->length == w->length &&
           memcmp(s->text, w->text, (size_t)w->length * sizeof(UChar)) == 0;
}

/* Index shared by the tags, names, folders and used arrays of the build, and also the order in
   which the folders stand in the header. */
enum { F_PSC, F_MCD, F_USR, F_COUNT };

/* On success the caller receives a newly allocated header in *pHeader; on any error it stays NULL
   with length 0. A NULL or empty table gives just the fixed part. The table is not left untouched,
   since option names are shortened in it; a second build no longer matches those names and does
   not shorten them again. */
int32_t klRfh2Build(klUHashTable* elements, const klHdrNext* next, void** pHeader,
                    int32_t* pLength) {
    KLTR_ENTRY("BuildMsgRFH2");
    static const char* const tags[F_COUNT] = {"Psc Folder", "Mcd Folder", "Usr Folder"};
    const klWConst* names[F_COUNT] = {&klwPsc, &klwMcd, &klwUsr};
    klXmlBuf folders[F_COUNT];
    /* Marks the folders that received an element. All three are opened in advance, and this flag
       keeps the ones holding nothing but a start tag out of the header. */
    int used[F_COUNT] = {0, 0, 0};
    int32_t rc = KL_ERR_OK;
    *pHeader = NULL;
    *pLength = 0;

    unsigned char* fixed = (unsigned char*)klMalloc("Message Header", 1024);
    if (fixed == NULL)
        rc = KL_ERR_INSUFFICIENT_MEMORY;
    else
        memset(fixed, 0, 1024);
    /* Runs through all three folders even after a failed allocation, so that every text pointer is
       either valid or NULL when the cleanup at the end looks at it. */
    for (int f = 0; f < F_COUNT; f++) {
        folders[f].tag = tags[f];
        folders[f].used = 0;
        folders[f].capacity = 256;
        folders[f].text = (UChar*)klMalloc(tags[f], 256);
        if (folders[f].text == NULL) rc = KL_ERR_INSUFFICIENT_MEMORY;
    }
    if (rc == KL_ERR_OK) {
        klHdrFillFixed(fixed, KLHDR_RFH2_VERSION, next);
        klHdrPutInt(fixed + KLHDR_OFF_NVCCSID, KL_CCSID_UTF16);
        for (int f = 0; f < F_COUNT && rc == KL_ERR_OK; f++)
            rc = openFolder(&folders[f], names[f]->text, names[f]->length);
    }
    for (int s = 0; rc == KL_ERR_OK && elements != NULL && s < KL_HASH_SLOTS; s++) {
        for (klUHashElement* e = elements->slots[s]; rc == KL_ERR_OK && e != NULL; e = e->next) {
            if (!klHdrElementOk(e)) {
                rc = KL_ERR_HASH_TABLE_ERR;
                break;
            }
            /* the option elements go out under their singular names, in the list itself */
            if (equals(&e->name, &klwRegOpts) || equals(&e->name, &klwDelOpts) ||
                equals(&e->name, &klwPubOpts))
                e->name.length--;
            /* Name and length are read only after the option name has been shortened, so the tag
               gets the singular form. A name of 12 units becomes 11, and 7 once a prefix of 4 is
               taken off. */
            int f = F_USR;
            const UChar* n = e->name.text;
            int32_t nl = e->name.length;
            /* The prefix only selects the folder and is not repeated in the tag. A name with
               neither prefix goes to usr whole. */
            if (startsWith(&e->name, &klwHVPS)) {
                f = F_PSC;
                n += 4;
                nl -= 4;
            } else if (startsWith(&e->name, &klwMcdDot)) {
                f = F_MCD;
                n += 4;
                nl -= 4;
            }
            rc = GenerateNTV(&folders[f], n, nl, e->type.text, e->type.length, e->value.text,
                             e->value.length);
            used[f] = 1;
        }
    }
    int32_t total = KLHDR_RFH2_FIXED_LEN;
    for (int f = 0; f < F_COUNT && rc == KL_ERR_OK; f++) {
        if (!used[f]) continue;
        rc = closeFolder(&folders[f], names[f]->text, names[f]->length);
        /* Folder text is made of 2-byte units, so a length that is not a multiple of 4 is off by
           exactly 2 and one blank is enough: 46 bytes become 48. The blank follows the end tag and
           counts in the folder's length field. */
        if (rc == KL_ERR_OK && folders[f].used % 4 != 0 &&
            AppendXmlChars(&folders[f], u" ", 1, 0) == NULL)
            rc = KL_ERR_INSUFFICIENT_MEMORY;
        if (rc == KL_ERR_OK) {
            /* Each folder adds its 4-byte length field and its text. One psc folder of 48 bytes
               gives 36 + 4 + 48 = 88. The sum is tested in 64 bits before it is stored in 32. */
            if ((int64_t)total + 4 + folders[f].used > INT32_MAX)
                rc = KL_ERR_INSUFFICIENT_MEMORY;
            else
                total += 4 + folders[f].used;
        }
    }
    if (rc == KL_ERR_OK) {
        unsigned char* hdr = (unsigned char*)klMalloc("RFH2Buffer", (size_t)total);
        if (hdr == NULL)
            rc = KL_ERR_INSUFFICIENT_MEMORY;
        else {
            memcpy(hdr, fixed, KLHDR_RFH2_FIXED_LEN);
            /* The total is known only after all folders are closed and padded, so it is written
               here over whatever the copied fixed part held. */
            klHdrPutInt(hdr + KLHDR_OFF_STRUCLENGTH, total);
            int32_t pos = KLHDR_RFH2_FIXED_LEN;
            for (int f = 0; f < F_COUNT; f++) {
                if (!used[f]) continue;
                klHdrPutInt(hdr + pos, folders[f].used);
                memcpy(hdr + pos + 4, folders[f].text, (size_t)folders[f].used);
                pos += 4 + folders[f].used;
            }
            *pHeader = hdr;
            *pLength = total;
        }
    }
    /* The working buffers are released on success and failure alike, as the header holds its own
       copy of their text. */
    for (int f = 0; f < F_COUNT; f++)
        if (folders[f].text != NULL) klFree(folders[f].tag, folders[f].text);
    if (fixed != NULL) klFree("Message Header", fixed);
    KLTR_EXIT("BuildMsgRFH2", rc);
    return rc;
}

/* Adds the elements of every folder to the table and fills next only when the whole header was
   read. If a later folder fails, nothing here takes back what earlier folders added. */
int32_t klRfh2Decode(klUHashTable* elements, const void* header, int32_t available,
                     klHdrNext* next) {
    KLTR_ENTRY("DecodeMsgRFH2");
    const unsigned char* h = (const unsigned char*)header;
    int32_t strucLength = 0;
    int32_t rc =
        klHdrCheckFixed(h, available, KLHDR_RFH2_FIXED_LEN, KLHDR_RFH2_VERSION, &strucLength);
    if (rc != KL_ERR_OK) {
        KLTR_EXIT("DecodeMsgRFH2", rc);
        return rc;
    }

    int32_t nvCcsid = klHdrGetInt(h + KLHDR_OFF_NVCCSID);
    int utf16 = KL_CCSID_IS_UTF16(nvCcsid);
    KLCONVRT* cnv = NULL;
    KLERRCODE st;
    /* A converter is opened only when the folder text is not UTF-16 already; otherwise cnv stays
       NULL and the cleanup skips it. */
    if (!utf16) {
        cnv = klOpenConverter(nvCcsid, KL_CCSID_UTF16, &st);
        if (cnv == NULL) rc = st.code != KL_ERR_OK ? st.code : KL_ERR_CODEPAGE_NOT_SUPPORTED;
    }
    int32_t pos = KLHDR_RFH2_FIXED_LEN;
    while (rc == KL_ERR_OK && pos < strucLength) {
        /* a folder must lie wholly inside the header: its length field and its text */
        if (strucLength - pos < 4) {
            KLTR_TEXT("Folder length field cut at offset %d", pos);
            rc = KL_ERR_HEADER_INVALID;
            break;
        }
        int32_t L = klHdrGetInt(h + pos);
        /* The bound is found by subtraction because pos + 4 + L could overflow with a huge L. With
           StrucLength 88 and pos 36, L may be at most 48. */
        if (L < 0 || L > strucLength - pos - 4) {
            KLTR_TEXT("Folder length %d at offset %d runs past StrucLength %d", L, pos,
                      strucLength);
            rc = KL_ERR_HEADER_INVALID;
            break;
        }
        const unsigned char* at = h + pos + 4;
        UChar* copy = NULL;
        const UChar* text;
        int32_t units;
        if (utf16) {
            /* An odd last byte is not part of any code unit and is left out of the text, though
               pos still moves past it. */
            units = L / 2;
            if (((uintptr_t)at % sizeof(UChar)) == 0) {
                text = (const UChar*)(const void*)at;
            } else {
                /* not on a code-unit boundary: parse an aligned copy */
                copy = (UChar*)klMalloc("XMLString", (size_t)(L > 0 ? L : 2));
                if (copy == NULL) {
                    rc = KL_ERR_INSUFFICIENT_MEMORY;
                    break;
                }
                memcpy(copy, at, (size_t)units * 2);
                text = copy;
            }
        } else {
            /* The output buffer gets two bytes, one code unit, for each input byte, and 2 * L has
               to fit in 32 bits for the conversion call. */
            if (L > INT32_MAX / 2) {
                rc = KL_ERR_INSUFFICIENT_MEMORY;
                break;
            }
            copy = (UChar*)klMalloc("XMLString", (size_t)(L > 0 ? 2 * (size_t)L : 2));
            if (copy == NULL) {
                rc = KL_ERR_INSUFFICIENT_MEMORY;
                break;
            }
            int32_t out = 0;
            /* After a failed conversion the error in rc keeps getFolder from being called, and the
               copy is still freed below. */
            if (L > 0 && !klConvert(cnv, at, L, NULL, copy, 2 * L, &out, &st)) rc = st.code;
            units = out / 2;
            text = copy;
        }
        if (rc == KL_ERR_OK) rc = getFolder(elements, text, units);
        if (copy != NULL) klFree("XMLString", copy);
        /* L was checked against the bytes left, so pos never passes strucLength, and a folder of
           length 0 still moves it on by 4. */
        pos += 4 + L;
    }
    if (rc == KL_ERR_OK) klHdrReadNext(h, next);
    if (cnv != NULL) klCloseConverter(cnv, &st);
    KLTR_EXIT("DecodeMsgRFH2", rc);
    return rc;
}
