/* Helpers shared by the RFH and RFH2 code: fixed-part fields, the encoding word, the UTF-16
   constants and the small UTF-16 search and copy helpers of the folder code. */
#include <string.h>

#include "klhdr.h"

/* The length leaves out the terminating zero that the literal adds: u"ok" fills 3 code units and
   gets length 2. The array stays private to this file, while the klWConst pointing at it is the
   external symbol that klhdr.h declares. */
#define W(name, lit)                     \
    static const UChar name##_t[] = lit; \
    klWConst name = {name##_t, (int32_t)(sizeof(name##_t) / sizeof(UChar)) - 1}

W(klwHVPSCommand, u"HVPSCommand");
W(klwHVPS, u"HVPS");
W(klwMcdDot, u"mcd.");
W(klwPsc, u"psc");
W(klwMcd, u"mcd");
W(klwUsr, u"usr");
W(klwString, u"string");
W(klwDt, u" dt=");
W(klwRegOpts, u"HVPSRegOpts");
W(klwDelOpts, u"HVPSDelOpts");
W(klwPubOpts, u"HVPSPubOpts");
W(klwRegOpt, u"HVPSRegOpt");
W(klwDelOpt, u"HVPSDelOpt");
W(klwPubOpt, u"HVPSPubOpt");
W(klwCompletion, u"HVPSCompletion");
W(klwCompCode, u"HVPSCompCode");
W(klwOk, u"ok");
W(klwWarning, u"warning");
W(klwError, u"error");
W(klwZero, u"0");
W(klwOne, u"1");
W(klwTwo, u"2");
W(klwLt, u"&lt;");
W(klwGt, u"&gt;");
W(klwQuot, u"&quot;");
W(klwApos, u"&apos;");
W(klwAmp, u"&amp;");
W(klwEndTagOpen, u"</");

/* The constants are static data; the call stays so that message creation can run it. */
void InitWideConstants(void) {
    KLTR_ENTRY("InitWideConstants");
    KLTR_EXIT("InitWideConstants", 0);
}

/* Goes through memcpy because a header field may start at an address where a direct int32_t load
   is not allowed. */
int32_t klHdrGetInt(const void* at) {
    int32_t v;
    memcpy(&v, at, sizeof v);
    return v;
}

void klHdrPutInt(void* at, int32_t value) { memcpy(at, &value, sizeof value); }

int klHdrStrucIdOk(const void* at) {
    static const unsigned char ascii[4] = {'R', 'F', 'H', ' '};
    static const unsigned char ebcdic[4] = {0xD9, 0xC6, 0xC8, 0x40};
    return memcmp(at, ascii, 4) == 0 || memcmp(at, ebcdic, 4) == 0;
}

/* Each property value sets its own hex digit: integer lowest, decimal next, float third. Values 1,
   1, 2 give 0x2 + 0x20 + 0x300 = 0x322. A value not listed adds 0, which klHdrSplitEncoding reads
   back as 4 (undefined); 2 is known for float only. */
int32_t klHdrBuildEncoding(int32_t intEnc, int32_t decEnc, int32_t floatEnc) {
    int32_t e = 0;
    e += intEnc == 0 ? 0x1 : intEnc == 1 ? 0x2 : 0;
    e += decEnc == 0 ? 0x10 : decEnc == 1 ? 0x20 : 0;
    e += floatEnc == 0 ? 0x100 : floatEnc == 1 ? 0x200 : floatEnc == 2 ? 0x300 : 0;
    return e;
}

/* Only an empty digit becomes 4; a digit that is neither empty nor a listed value falls to 1
   (reversed). 0x322 gives 1, 1, 2. Bits above the third digit are ignored. */
void klHdrSplitEncoding(int32_t encoding, int32_t* intEnc, int32_t* decEnc, int32_t* floatEnc) {
    int32_t i = encoding & 0xF, d = encoding & 0xF0, f = encoding & 0xF00;
    *intEnc = i == 0 ? 4 : i == 1 ? 0 : 1;
    *decEnc = d == 0 ? 4 : d == 0x10 ? 0 : 1;
    *floatEnc = f == 0 ? 4 : f == 0x100 ? 0 : f == 0x300 ? 2 : 1;
}

int32_t klHdrCheckFixed(const unsigned char* h, int32_t available, int32_t fixedLength,
                        int32_t version, int32_t* pStrucLength) {
    /* No field may be read before the whole fixed part is known to be there. This is the one
       return that leaves *pStrucLength unset; the later failures still store the length they
       found. */
    if (h == NULL || available < fixedLength) return KL_ERR_HEADER_TRUNCATED;
    int32_t strucLength = klHdrGetInt(h + KLHDR_OFF_STRUCLENGTH);
    int32_t found = klHdrGetInt(h + KLHDR_OFF_VERSION);
    int32_t rc = KL_ERR_OK;
    if (!klHdrStrucIdOk(h) || strucLength <= 0) {
        if (version == KLHDR_RFH_VERSION) {
            KLTR_DATA("RFH ", 4, "RFH(ASC)StrucId");
            KLTR_DATA("\xD9\xC6\xC8\x40", 4, "RFH(EBC)StrucId");
        }
        KLTR_DATA(h, 4, "StrucId");
        KLTR_TEXT("StrucLength %d", strucLength);
        rc = KL_ERR_HEADER_INVALID;
    } else if (found != version) {
        KLTR_TEXT("Version %d", found);
        rc = KL_ERR_HEADER_INVALID;
    } else if (strucLength > available) {
        /* Identifier and version have matched by now, so a length beyond the received bytes means
           a header cut short: StrucLength 120 with 100 bytes available ends here, while
           StrucLength 20 goes on to the test against the fixed part. */
        rc = KL_ERR_HEADER_TRUNCATED;
    } else if (strucLength < fixedLength) {
        /* shorter than its own fixed part: nothing sensible can be read from it */
        KLTR_TEXT("StrucLength %d", strucLength);
        rc = KL_ERR_HEADER_INVALID;
    }
    *pStrucLength = strucLength;
    return rc;
}

/* Writes the first 32 bytes only, so the RFH2 field at KLHDR_OFF_NVCCSID keeps whatever it held.
   The total length is not known yet, hence the 0 in StrucLength. */
void klHdrFillFixed(unsigned char* hdr, int32_t version, const klHdrNext* next) {
    memcpy(hdr + KLHDR_OFF_STRUCID, "RFH ", 4);
    klHdrPutInt(hdr + KLHDR_OFF_VERSION, version);
    klHdrPutInt(hdr + KLHDR_OFF_STRUCLENGTH, 0);
    klHdrPutInt(hdr + KLHDR_OFF_ENCODING,
                klHdrBuildEncoding(next->intEncoding, next->decEncoding, next->floatEncoding));
    klHdrPutInt(hdr + KLHDR_OFF_CCSID, next->ccsid);
    memcpy(hdr + KLHDR_OFF_FORMAT, next->format, KLHDR_FORMAT_LEN);
    klHdrPutInt(hdr + KLHDR_OFF_FLAGS, 0);
}

void klHdrReadNext(const unsigned char* hdr, klHdrNext* next) {
    klHdrSplitEncoding(klHdrGetInt(hdr + KLHDR_OFF_ENCODING), &next->intEncoding,
                       &next->decEncoding, &next->floatEncoding);
    next->ccsid = klHdrGetInt(hdr + KLHDR_OFF_CCSID);
    /* Exactly 8 characters with no terminating zero; format must not be used as a C string. */
    memcpy(next->format, hdr + KLHDR_OFF_FORMAT, KLHDR_FORMAT_LEN);
}

/* Returns the index of the first match in code units, or -2 both for no match and for unusable
   arguments. An empty pattern matches at 0, but an empty text gives -2 whatever the pattern. */
int32_t klXMLwfind(const UChar* text, const UChar* pattern, int32_t textLength,
                   int32_t patternLength) {
    if (text == NULL || pattern == NULL || textLength < 1 || patternLength < 0) return -2;
    if (patternLength == 0) return 0;
    for (int32_t i = 0; i + patternLength <= textLength; i++) {
        if (text[i] == pattern[0] &&
            memcmp(text + i, pattern, (size_t)patternLength * sizeof(UChar)) == 0)
            return i;
    }
    return -2;
}

/* All or nothing: when count exceeds room, or either is below 1, nothing is copied and -2 comes
   back. Counts are code units, and the two areas must not overlap. */
int32_t klXMLwfcpy(const UChar* source, UChar* target, int32_t count, int32_t room) {
    if (count < 1 || room < 1 || room < count) return -2;
    memcpy(target, source, (size_t)count * sizeof(UChar));
    return 0;
}

UChar* klWDup(const UChar* text, int32_t count, const char* tag) {
    /* An empty text still gets a one-unit block, so it cannot be mistaken for a failed allocation.
       That unit is not written, and no terminating zero is added. */
    UChar* copy = (UChar*)klMalloc(tag, (size_t)(count > 0 ? count : 1) * sizeof(UChar));
    if (copy != NULL && count > 0) memcpy(copy, text, (size_t)count * sizeof(UChar));
    return copy;
}

/* The result has one spare unit that is not set, so the caller must carry lengthA + lengthB
   itself. It owns the new block. */
UChar* klXMLwflcat(const UChar* a, const UChar* b, int32_t lengthA, int32_t lengthB) {
    if (lengthA < 0 || lengthB < 0) return NULL;
    UChar* r = (UChar*)klMalloc("klXMLwflcat", (size_t)(lengthA + lengthB + 1) * sizeof(UChar));
    if (r == NULL) return NULL;
    if (lengthA > 0) memcpy(r, a, (size_t)lengthA * sizeof(UChar));
    if (lengthB > 0) memcpy(r + lengthA, b, (size_t)lengthB * sizeof(UChar));
    return r;
}

/* Copies the part of text in front of pattern, or the whole text when pattern is absent: "." in
   "mcd.x" yields "mcd" and 3. The return value does not tell the two cases apart; -2 means only
   that the copy failed. The caller owns *pCopy. */
int32_t RecChr(const UChar* pattern, const UChar* text, UChar** pCopy, int32_t patternLength,
               int32_t textLength, int32_t* pLength) {
    int32_t n = klXMLwfind(text, pattern, textLength, patternLength);
    if (n < 0) n = textLength > 0 ? textLength : 0;
    *pCopy = klWDup(text, n, "RecChr");
    if (*pCopy == NULL) return -2;
    if (pLength != NULL) *pLength = n;
    return n;
}

void klHdrTraceW(const char* fmt, const UChar* text, int32_t length) {
    if (!KL_TRACE_TEXTS()) return;
    /* 256 characters plus the closing zero; units outside printable ASCII are shown as '?'. */
    char s[257];
    int32_t n = length < 0 ? 0 : length > 256 ? 256 : length;
    for (int32_t i = 0; i < n; i++)
        s[i] = (text[i] >= 0x20 && text[i] < 0x7F) ? (char)text[i] : '?';
    s[n] = 0;
    klTraceText(fmt, s);
}

int32_t klHdrAddElement(klUHashTable* list, const UChar* name, int32_t nameLength,
                        const UChar* value, int32_t valueLength, const UChar* type,
                        int32_t typeLength) {
    /* An empty value still needs a non-NULL pointer, since NULL is refused whatever the length. */
    if (list == NULL || name == NULL || value == NULL) return KL_ERR_HASH_TABLE_ERR;
    int ok = type != NULL ? klUHashTableAddTriplet(list, name, nameLength, value, valueLength, type,
                                                   typeLength)
                          : klUHashTableAddString(list, name, nameLength, value, valueLength);
    if (ok) return KL_ERR_OK;
    /* lastError is consulted only after a failed add, and any cause other than memory is reported
       as KL_ERR_HASH_TABLE_ERR. */
    return list->lastError == KL_ERR_INSUFFICIENT_MEMORY ? KL_ERR_INSUFFICIENT_MEMORY
                                                         : KL_ERR_HASH_TABLE_ERR;
}

/* The capacity must be at least buf->used, because all used bytes are copied without a check. No
   field changes until the new block exists. */
int32_t klWBufMove(klWBuf* buf, int64_t capacity, const char* tag) {
    /* The 64-bit parameter lets a caller's size sum pass the int32_t range and be refused here
       before it is narrowed. */
    if (capacity > INT32_MAX) return KL_ERR_INSUFFICIENT_MEMORY;
    UChar* n = (UChar*)klMalloc(tag, (size_t)capacity);
    if (n == NULL) return KL_ERR_INSUFFICIENT_MEMORY;
    if (buf->used > 0) memcpy(n, buf->text, (size_t)buf->used);
    /* The old block is released under the tag it was allocated with, so this has to come before
       buf->tag is replaced. */
    klFree(buf->tag, buf->text);
    buf->text = n;
    buf->capacity = (int32_t)capacity;
    buf->tag = tag;
    return KL_ERR_OK;
}

/* A NULL text with length 0 passes as empty. The element's type is not looked at. */
int klHdrElementOk(const klUHashElement* e) {
    return !(e->name.length > 0 && e->name.text == NULL) &&
           !(e->value.length > 0 && e->value.text == NULL);
}
