/* RFH header (version 1): the elements as one string of blank-separated name and value tokens
   behind a 32-byte fixed part. */
#include <string.h>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "klhdr.h"

/* Makes room for `bytes` more bytes, growing by whole multiples of 1024 bytes. The sum is
   taken in 64 bits: a token of a thousand million code units must not wrap it. */
static int32_t wbufReserve(klWBuf* buf, int64_t bytes) {
    if ((int64_t)buf->used + bytes <= buf->capacity) return KL_ERR_OK;
    int64_t missing = (int64_t)buf->used + bytes - buf->capacity;
    return klWBufMove(buf, buf->capacity + ((missing + 1023) / 1024) * 1024, buf->tag);
}

static int32_t encodeString(const UChar* token, int32_t length, klWBuf* buf);

int32_t EncodeString(const UChar* token, int32_t length, klWBuf* buf) {
    KLTR_ENTRY("EncodeString");
    int32_t rc = encodeString(token, length, buf);
    KLTR_EXIT("EncodeString", rc);
    return rc;
}

/* A token with a blank or a double quote is written between double quotes with each of its
   double quotes doubled, also one that begins with a double quote, so that every token reads
   back as it was written. */
static int32_t encodeString(const UChar* token, int32_t length, klWBuf* buf) {
    int32_t special = 0;
    for (int32_t i = 0; i < length; i++)
        if (token[i] == u'"' || token[i] == u' ') special++;
    /* worst case: two quotes, every quote doubled, the blank */
    if (wbufReserve(buf, (2 * (int64_t)length + 3) * 2) != KL_ERR_OK)
        return KL_ERR_INSUFFICIENT_MEMORY;
    if (length == 0) {
        /* an empty token is written as "" so that the pairs behind it keep their places */
        klWBufPut(buf, u'"');
        klWBufPut(buf, u'"');
    } else if (special == 0) {
        for (int32_t i = 0; i < length; i++) klWBufPut(buf, token[i]);
    } else {
        klWBufPut(buf, u'"');
        for (int32_t i = 0; i < length; i++) {
            if (token[i] == u'"') klWBufPut(buf, u'"');
            klWBufPut(buf, token[i]);
        }
        klWBufPut(buf, u'"');
    }
    klWBufPut(buf, u' ');
    return KL_ERR_OK;
}

/* One token from position *pos of the R code units at c. Returns KL_ERR_OK with *start and
   *len (len -1: no token before the end), or an error with *errAt set. */
static int32_t nextToken(const UChar* c, int32_t R, int32_t* pos, int32_t* start, int32_t* len,
                         int32_t* errAt) {
    int32_t p = *pos;
    while (p < R && c[p] == u' ') p++;
    *len = -1;
    if (p == R) {
        *pos = p;
        return KL_ERR_OK;
    }
    if (c[p] == 0) {
        *errAt = p;
        return KL_ERR_UNEXPECTED_ERR;
    }
    if (c[p] != u'"') {
        int32_t s = p;
        while (p < R && c[p] != u' ') {
            if (c[p] == u'"') {
                *errAt = p;
                return KL_ERR_PAIR_STRING_ERR;
            }
            p++;
        }
        *start = s;
        *len = p - s;
        *pos = p;
        return KL_ERR_OK;
    }
    int32_t s = p, j = p + 1, doubled = 0, close = -1;
    while (close < 0) {
        while (j < R && c[j] != u'"') j++;
        if (j >= R) {
            *errAt = s;
            return KL_ERR_PAIR_STRING_ERR;
        }
        if (j + 1 < R && c[j + 1] == u'"') {
            doubled = 1;
            j += 2;
            continue;
        }
        close = j;
    }
    int32_t after = close + 1;
    if (after < R) {
        if (c[after] == 0) {
            *errAt = after;
            return KL_ERR_UNEXPECTED_ERR;
        }
        if (c[after] != u' ') {
            *errAt = after;
            return KL_ERR_PAIR_STRING_ERR;
        }
    }
    if (doubled) {
        *start = s;
        *len = close + 1 - s;
    } else {
        *start = s + 1;
        *len = close - s - 1;
    }
    *pos = after;
    return KL_ERR_OK;
}

static int32_t nextPair(const UChar** pCursor, int32_t* pRemaining, const UChar** pName,
                        int32_t* pNameLength, const UChar** pValue, int32_t* pValueLength);

int32_t NextNameValuePair(const UChar** pCursor, int32_t* pRemaining, const UChar** pName,
                          int32_t* pNameLength, const UChar** pValue, int32_t* pValueLength) {
    KLTR_ENTRY("NextNameValuePair");
    int32_t rc = nextPair(pCursor, pRemaining, pName, pNameLength, pValue, pValueLength);
    KLTR_EXIT("NextNameValuePair", rc);
    return rc;
}

static int32_t nextPair(const UChar** pCursor, int32_t* pRemaining, const UChar** pName,
                        int32_t* pNameLength, const UChar** pValue, int32_t* pValueLength) {
    const UChar* c = *pCursor;
    int32_t R = *pRemaining / 2;
    if (c == NULL || R <= 0) {
        *pRemaining = 0;
        return KL_ERR_NOT_FOUND;
    }
    int32_t pos = 0, ns = 0, nl = -1, vs = 0, vl = -1, errAt = 0;
    int32_t rc = nextToken(c, R, &pos, &ns, &nl, &errAt);
    if (rc != KL_ERR_OK) {
        *pCursor = c + errAt;
        *pRemaining = (R - errAt) * 2;
        return rc;
    }
    if (nl < 0) {
        *pCursor = NULL;
        *pRemaining = 0;
        return KL_ERR_NOT_FOUND;
    }
    rc = nextToken(c, R, &pos, &vs, &vl, &errAt);
    if (rc != KL_ERR_OK) {
        *pCursor = c + errAt;
        *pRemaining = (R - errAt) * 2;
        return rc;
    }
    if (vl < 0) {
        *pCursor = c + ns;
        *pRemaining = (R - ns) * 2;
        return KL_ERR_PAIR_STRING_ERR;
    }
    *pName = c + ns;
    *pNameLength = nl;
    *pValue = c + vs;
    *pValueLength = vl;
    if (pos >= R) {
        *pCursor = NULL;
        *pRemaining = 0;
    } else {
        *pCursor = c + pos;
        *pRemaining = (R - pos) * 2;
    }
    return KL_ERR_OK;
}

int32_t DecodeString(UChar* token, int32_t* pLength) {
    KLTR_ENTRY("DecodeString");
    int32_t n = *pLength;
    if (n < 1 || token[0] != u'"') {
        KLTR_EXIT("DecodeString", KL_ERR_OK);
        return KL_ERR_OK;
    }
    if (n < 2) {
        *pLength = 0;
        KLTR_EXIT("DecodeString", KL_ERR_OK);
        return KL_ERR_OK;
    }
    int32_t w = 0;
    for (int32_t r = 1; r < n - 1; r++) {
        token[w++] = token[r];
        if (token[r] == u'"' && r + 1 < n - 1 && token[r + 1] == u'"') r++;
    }
    *pLength = w;
    KLTR_EXIT("DecodeString", KL_ERR_OK);
    return KL_ERR_OK;
}

/* Whether the header can carry a token: the name/value string ends at its first NUL byte,
   and it is written in the application code page, so a NUL code unit, or a character that
   code page lacks (or a lone surrogate), would arrive cut short or replaced. */
static int tokenCarried(KLCONVRT* toAppl, const klUStr* token) {
    if (u_memchr(token->text, 0, token->length) != NULL) return 0;
    if (toAppl == NULL || token->length == 0) return 1;
    UConverter* cnv = (UConverter*)toAppl->converter;
    UConverterFromUCallback oldAction;
    const void* oldContext;
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, NULL, &oldAction, &oldContext, &err);
    if (U_FAILURE(err)) return 1; /* not checked: converted as before */
    ucnv_fromUChars(cnv, NULL, 0, token->text, token->length, &err);
    int ok =
        err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(err);
    UErrorCode restore = U_ZERO_ERROR;
    ucnv_setFromUCallBack(cnv, oldAction, oldContext, NULL, NULL, &restore);
    ucnv_reset(cnv);
    return ok;
}

/* A name or value the header cannot carry is refused rather than sent cut short or changed. */
static int32_t carried(KLCONVRT* toAppl, const klUStr* name, const klUStr* value) {
    if (!tokenCarried(toAppl, name)) {
        KLTR_TEXT("An element name holds a character that an RFH header cannot carry");
        return KL_ERR_ELEM_NAME_ERR;
    }
    if (!tokenCarried(toAppl, value)) {
        KLTR_TEXT("An element value holds a character that an RFH header cannot carry");
        return KL_ERR_ELEM_VALUE_ERR;
    }
    return KL_ERR_OK;
}

/* Appends one pair, once it is known that the header can carry it. */
static int32_t encodePair(KLCONVRT* toAppl, const klUStr* name, const klUStr* value, klWBuf* buf) {
    int32_t rc = carried(toAppl, name, value);
    if (rc == KL_ERR_OK) rc = EncodeString(name->text, name->length, buf);
    if (rc == KL_ERR_OK) rc = EncodeString(value->text, value->length, buf);
    return rc;
}

int32_t klRfhBuild(klUHashTable* elements, KLCONVRT* toAppl, const klHdrNext* next, void** pHeader,
                   int32_t* pLength) {
    KLTR_ENTRY("BuildMsgRFH");
    *pHeader = NULL;
    *pLength = 0;
    klWBuf buf = {NULL, 1024, 0, "Message Header"};
    buf.text = (UChar*)klMalloc(buf.tag, 1024);
    if (buf.text == NULL) {
        KLTR_EXIT("BuildMsgRFH", KL_ERR_INSUFFICIENT_MEMORY);
        return KL_ERR_INSUFFICIENT_MEMORY;
    }
    int32_t rc = KL_ERR_OK;
    klUHashElement* cmd = NULL;
    if (elements != NULL && elements->elementCount > 0 &&
        klUHashTableGetNamedElement(elements, klwHVPSCommand.text, klwHVPSCommand.length, 0,
                                    &cmd) &&
        cmd != NULL) {
        klUStr name = {(UChar*)klwHVPSCommand.text, klwHVPSCommand.length};
        rc = encodePair(toAppl, &name, &cmd->value, &buf);
        if (rc == KL_ERR_OK && !klUHashTableRemoveNamedElement(elements, klwHVPSCommand.text,
                                                               klwHVPSCommand.length, 0))
            rc = KL_ERR_HASH_TABLE_ERR;
    }
    for (int s = 0; rc == KL_ERR_OK && elements != NULL && s < KL_HASH_SLOTS; s++) {
        for (klUHashElement* e = elements->slots[s]; rc == KL_ERR_OK && e != NULL; e = e->next) {
            if (!klHdrElementOk(e)) {
                rc = KL_ERR_HASH_TABLE_ERR;
                break;
            }
            rc = encodePair(toAppl, &e->name, &e->value, &buf);
        }
    }
    /* pad with blanks to a multiple of 32 bytes */
    if (rc == KL_ERR_OK) {
        int32_t pad = (32 - buf.used % 32) % 32;
        rc = wbufReserve(&buf, pad);
        while (rc == KL_ERR_OK && buf.used % 32 != 0) klWBufPut(&buf, u' ');
    }
    unsigned char* hdr = NULL;
    if (rc == KL_ERR_OK && toAppl == NULL) rc = KL_ERR_UNEXPECTED_ERR;
    if (rc == KL_ERR_OK) {
        /* room for the converted text sized for the application code page: a multi-byte
           code page needs more than two bytes for some UTF-16 code units */
        int32_t units = buf.used / 2;
        int64_t room = (int64_t)UCNV_GET_MAX_BYTES_FOR_STRING(
            units, ucnv_getMaxCharSize((UConverter*)toAppl->converter));
        if (room < buf.used) room = buf.used;
        if (room + KLHDR_RFH_FIXED_LEN > INT32_MAX)
            rc = KL_ERR_INSUFFICIENT_MEMORY;
        else
            hdr =
                (unsigned char*)klMalloc("Converted Header", (size_t)(KLHDR_RFH_FIXED_LEN + room));
        if (rc == KL_ERR_OK && hdr == NULL) rc = KL_ERR_INSUFFICIENT_MEMORY;
        int32_t converted = 0;
        if (rc == KL_ERR_OK && buf.used > 0) {
            KLERRCODE st;
            if (!klConvert(toAppl, buf.text, buf.used, NULL, hdr + KLHDR_RFH_FIXED_LEN,
                           (int32_t)room, &converted, &st))
                rc = KL_ERR_UNEXPECTED_ERR;
        }
        if (rc == KL_ERR_OK) {
            KLTR_TEXT("converted header length - [%ld]", (long)converted);
            klHdrFillFixed(hdr, KLHDR_RFH_VERSION, next);
            klHdrPutInt(hdr + KLHDR_OFF_STRUCLENGTH, KLHDR_RFH_FIXED_LEN + converted);
            *pLength = KLHDR_RFH_FIXED_LEN + converted;
        }
        *pHeader = hdr;
    }
    klFree(buf.tag, buf.text);
    KLTR_EXIT("BuildMsgRFH", rc);
    return rc;
}

int32_t klRfhDecode(klUHashTable* elements, int32_t stringCcsid, const void* header,
                    int32_t available, klHdrNext* next) {
    KLTR_ENTRY("DecodeMsgRFH");
    const unsigned char* h = (const unsigned char*)header;
    int32_t strucLength = 0;
    int32_t rc =
        klHdrCheckFixed(h, available, KLHDR_RFH_FIXED_LEN, KLHDR_RFH_VERSION, &strucLength);
    if (rc != KL_ERR_OK) {
        KLTR_EXIT("DecodeMsgRFH", rc);
        return rc;
    }

    const char* str = (const char*)h + KLHDR_RFH_FIXED_LEN;
    int32_t n = strucLength - KLHDR_RFH_FIXED_LEN;
    const char* nul = (const char*)memchr(str, 0, (size_t)n);
    if (nul != NULL) n = (int32_t)(nul - str);

    UChar* ubuf = NULL;
    KLCONVRT* cnv = NULL;
    KLERRCODE st;
    if (n > INT32_MAX / 2) rc = KL_ERR_INSUFFICIENT_MEMORY;
    if (n > 0 && rc == KL_ERR_OK) {
        ubuf = (UChar*)klMalloc("Unicode PairString", (size_t)n * 2);
        if (ubuf == NULL) rc = KL_ERR_INSUFFICIENT_MEMORY;
        if (rc == KL_ERR_OK) {
            cnv = klOpenConverter(stringCcsid, KL_CCSID_UTF16, &st);
            if (cnv == NULL) rc = st.code != KL_ERR_OK ? st.code : KL_ERR_CODEPAGE_NOT_SUPPORTED;
        }
        int32_t outLen = 0;
        if (rc == KL_ERR_OK && !klConvert(cnv, str, n, NULL, ubuf, n * 2, &outLen, &st))
            rc = KL_ERR_UNEXPECTED_ERR;
        const UChar* cursor = ubuf;
        int32_t remaining = outLen;
        while (rc == KL_ERR_OK) {
            const UChar *name = NULL, *value = NULL;
            int32_t nl = 0, vl = 0;
            int32_t r = NextNameValuePair(&cursor, &remaining, &name, &nl, &value, &vl);
            if (r == KL_ERR_NOT_FOUND) break;
            if (r != KL_ERR_OK) {
                rc = r;
                break;
            }
            DecodeString((UChar*)name, &nl);
            DecodeString((UChar*)value, &vl);
            rc = klHdrAddElement(elements, name, nl, value, vl, NULL, 0);
        }
    }
    if (rc == KL_ERR_OK) klHdrReadNext(h, next);
    if (cnv != NULL) klCloseConverter(cnv, &st);
    if (ubuf != NULL) klFree("Unicode PairString", ubuf);
    KLTR_EXIT("DecodeMsgRFH", rc);
    return rc;
}
