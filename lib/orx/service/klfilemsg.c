/* File-transfer handle: chunks and records into messages, received chunks into the file, the
   transfer elements and the template message's state. */
#include <errno.h>
#include <string.h>

#include "klfileint.h"
#include "klmsg.h"

/* Turns file bytes into messages and messages back into file bytes, with the handle's offsets
   joining one chunk to the next. On a send, a physical chunk is read and appended first, then the
   offsets move, then the elements that carry them are added; a logical record travels without
   elements. On a receive, the elements are parsed and compared with the handle's end offset before
   a byte is written, so a repeated, skipped or resized chunk leaves the file as it was. The
   handle's offsets move on a receive after the whole chunk is written, and the last chunk then
   also gives the file its name. */
#define VALUE_LEN 11 /* "0X" and eight hexadecimal digits, or ten zeros, and room for one more */

/* ---- elements -------------------------------------------------------------------------- */

/* The first occurrence of a named element into value; the element function's code. */
static int32_t getElement(KLHMSG message, const char* name, int buffLen, char* value, int* pLen) {
    KLERRCODE priv;
    int typeLen = 0;
    *pLen = 0;
    /* The type is not wanted, so its buffer is NULL with size 0. The code goes back unfiltered
       because the callers treat "not found" and "buffer too small" differently: a number is then
       unreadable, while a name is tried again with more room. */
    klTzMsgGetNamedElement(message, 0, -1, name, KLELEM_KIND_CCSID, buffLen, 0, pLen, value,
                           KLELEM_KIND_CCSID, &typeLen, NULL, KLELEM_KIND_CCSID, &priv);
    return priv.code;
}

/* A value written as "%#010X": an optional 0x or 0X and hexadecimal digits only, at most a
   31-bit number. -1 when it is anything else. */
static int64_t parseHex(const char* value, int len) {
    int i = 0;
    /* The prefix is optional because "%#010X" leaves it out for zero: 1 is written "0X00000001"
       but 0 is written "0000000000". */
    if (len >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) i = 2;
    /* Refuses an empty value and a bare "0x", which would otherwise pass as zero. */
    if (i == len) return -1;
    int64_t v = 0;
    for (; i < len; i++) {
        char c = value[i];
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) return -1;
        v = v * 16 + d;
        /* Tested after each digit, so v cannot overflow however many digits follow. "0X003FF000"
           gives 4190208; "0X80000000" is one above the limit and gives -1, so a negative number
           printed as unsigned is refused too. */
        if (v > INT32_MAX) return -1;
    }
    return v;
}

/* A numeric transfer element: KL_ERR_OK with *out, KL_ERR_NOT_A_FILE when it is missing or
   unreadable, or the element function's failure. */
static int32_t getNumber(KLHMSG message, const char* name, int32_t* out) {
    char value[VALUE_LEN + 1] = {0};
    int len = 0;
    int32_t rc = getElement(message, name, VALUE_LEN, value, &len);
    if (rc == KL_ERR_ELEM_NOT_FOUND || rc == KL_ERR_ELEM_VAL_BUFF_SIZE_ERR)
        return KL_ERR_NOT_A_FILE;
    /* Codes below the failed level go on to the parser, which decides from the text itself. On any
       return other than KL_ERR_OK, *out keeps its old value. */
    if (KL_ERR_LEVEL(rc) >= KL_LEVEL_FAILED) return rc;
    /* The length is capped at what was asked for, so the parser stays inside value whatever length
       was reported. */
    int64_t v = parseHex(value, len < VALUE_LEN ? len : VALUE_LEN);
    if (v < 0) return KL_ERR_NOT_A_FILE;
    *out = (int32_t)v;
    return KL_ERR_OK;
}

/* The received name, reduced to its last component so that a sender cannot choose the
   directory a receiver writes into. 0 when nothing usable is left. */
static int baseName(klFile* f) {
    /* The test relies on the NUL that readName puts at nameLen. A NUL further forward would make
       the checked name shorter than the received one, so such a name is refused. */
    if ((int)strlen(f->pName) != f->nameLen) return 0; /* a NUL inside the name */
    const char* base = f->pName;
    /* Both separators count, whichever system the sender runs on: "a/b\c.txt" becomes "c.txt". A
       name that ends in a separator, such as "a/b/", leaves an empty component and is refused
       below. */
    for (const char* p = f->pName; *p != '\0'; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    if (*base == '\0' || strcmp(base, ".") == 0 || strcmp(base, "..") == 0) return 0;
    f->nameLen = (int)strlen(base);
    /* Source and destination overlap in the same block, hence memmove; the extra byte brings the
       NUL along. */
    memmove(f->pName, base, (size_t)f->nameLen + 1);
    return 1;
}

/* "KEL.META.NAME" into a new name block that grows 256 bytes a try up to KLFILE_NAME_MAX.
   KL_ERR_NOT_A_FILE when the message carries no usable name, *why then saying why as an
   error number: ENAMETOOLONG for a name too long, EINVAL for none or one that leaves nothing
   to write under. */
static int32_t readName(klFile* f, KLHMSG message, int* why) {
    int size = 257, len = 0;
    int32_t rc = KL_ERR_ELEM_VAL_BUFF_SIZE_ERR;
    *why = EINVAL;
    while (rc == KL_ERR_ELEM_VAL_BUFF_SIZE_ERR) {
        /* Sizes run 257, 513 and so on to 4097, which holds a name of 4096 bytes and its NUL. The
           next size, 4353, ends the search. */
        if (size > KLFILE_NAME_MAX + 1) {
            *why = ENAMETOOLONG;
            return KL_ERR_NOT_A_FILE;
        }
        /* The block of the previous try is let go before a larger one is made. The name must
           therefore be NULL or a klMalloc block on entry. After a failure the last block may still
           hang on the handle, and the caller has to free it. */
        if (f->pName != NULL) klFree("klFile->pName", f->pName);
        if ((f->pName = (char*)klMalloc("klFile->pName", (size_t)size)) == NULL)
            return KL_ERR_INSUFFICIENT_MEMORY;
        rc = getElement(message, KLFILE_ELEM_NAME, size - 1, f->pName, &len);
        if (rc == KL_ERR_ELEM_VAL_BUFF_SIZE_ERR) size += 256;
    }
    if (rc == KL_ERR_ELEM_NOT_FOUND) return KL_ERR_NOT_A_FILE;
    if (KL_ERR_LEVEL(rc) >= KL_LEVEL_FAILED) return rc;
    f->pName[len] = '\0';
    f->nameLen = len;
    return baseName(f) ? KL_ERR_OK : KL_ERR_NOT_A_FILE;
}

int klFileReserveReceived(int disposition, KLHMSG message, klFileTarget** target,
                          KLERRCODE* status) {
    KLTR_ENTRY("klFileReserveReceived");
    klErrReset(status, KL_COMP_CALL);
    /* A scratch handle that never becomes a live one: readName needs just its name fields, and
       these must start as NULL and 0. */
    klFile f;
    memset(&f, 0, sizeof f);
    int32_t version = 0, rc = KL_ERR_OK;
    int why = 0;
    KLERRCODE priv;
    *target = NULL;
    /* Any code but KL_ERR_OK counts as "no file chunk" here, also a failure of the element call.
       The status stays clean and the result is 1 with *target NULL. */
    if (getNumber(message, KLFILE_ELEM_TRANSFER, &version) != KL_ERR_OK) {
        KLTR_TEXT("No file chunk; left to the receive");
    } else if ((rc = readName(&f, message, &why)) == KL_ERR_NOT_A_FILE) {
        KLTR_TEXT("The file's name is unusable, errno %d", why);
        klErrSet(status, KL_ERR_FILE_NOT_FOUND, why);
    } else if (rc != KL_ERR_OK) {
        klErrSet(status, rc, 0);
    } else {
        klFileReserve(disposition, f.nameLen, f.pName, target, &priv);
        klFileTake(status, &priv);
    }
    /* Reached on every path, since readName can leave a block behind when it refuses the name. */
    if (f.pName != NULL) klFree("klFile->pName", f.pName);
    KLTR_EXIT("klFileReserveReceived", status->code);
    /* Stricter than klErrOk: a warning such as KL_ERR_FILE_EXISTS also gives 0, so 1 means that
       nothing stood in the way. */
    return status->code == KL_ERR_OK;
}

static int32_t readMeta(klFile* f, KLHMSG message) {
    int32_t rc = getNumber(message, KLFILE_ELEM_TRANSFER, &f->version);
    if (rc != KL_ERR_OK) return rc;
    /* The version decides whether the other elements can be understood, so it is checked before
       they are read. */
    if (f->version != 1) {
        KLTR_TEXT("Unexpected file transfer version");
        return KL_ERR_NOT_A_FILE;
    }
    if ((rc = getNumber(message, KLFILE_ELEM_FORMAT, &f->metaFormat)) != KL_ERR_OK ||
        (rc = getNumber(message, KLFILE_ELEM_RECORDLEN, &f->metaRecordLen)) != KL_ERR_OK ||
        (rc = getNumber(message, KLFILE_ELEM_BLOCKSIZE, &f->metaBlockSize)) != KL_ERR_OK)
        return rc;
    /* A name the handle already has wins, and the sender's name is then neither read nor checked. */
    if (f->nameLen == 0) {
        int why = 0;
        rc = readName(f, message, &why);
        /* An unusable name must not stay on the handle. With pName NULL and nameLen 0 again, the
           handle is as it was, and a later call would try the name anew. */
        if (rc != KL_ERR_OK && f->pName != NULL) {
            klFree("klFile->pName", f->pName);
            f->pName = NULL;
            f->nameLen = 0;
        }
    }
    return rc;
}

int klFileReadMetaData(klFile* f, KLHMSG message, KLERRCODE* status) {
    KLTR_ENTRY("klFileReadMetaData");
    klErrReset(status, KL_COMP_CALL);
    if (klFileValid(f, status)) klErrSet(status, readMeta(f, message), 0);
    KLTR_EXIT("klFileReadMetaData", status->code);
    return klErrOk(status);
}

int klFileWriteMetaData(klFile* f, KLHMSG message, KLERRCODE* status) {
    KLTR_ENTRY("klFileWriteMetaData");
    klErrReset(status, KL_COMP_CALL);
    if (!klFileValid(f, status)) goto out;
    const char* names[7] = {KLFILE_ELEM_TRANSFER, KLFILE_ELEM_START,  KLFILE_ELEM_END,
                            KLFILE_ELEM_EOF,      KLFILE_ELEM_FORMAT, KLFILE_ELEM_RECORDLEN,
                            KLFILE_ELEM_BLOCKSIZE};
    /* Runs parallel to names: the same index must mean the same element in both. The values are
       taken from the handle now, so its offsets and end-of-file flag must already describe this
       chunk. */
    int32_t values[7] = {f->version,    f->startOffset,   f->endOffset,    f->complete,
                         f->metaFormat, f->metaRecordLen, f->metaBlockSize};
    KLERRCODE priv;
    /* Seven numbers, then the name as the eighth element. The first failure ends the loop, and the
       elements added before it stay on the message. */
    for (int i = 0; i < 8; i++) {
        char text[16];
        const char* value = text;
        int valueLen = -1;
        if (i < 7) {
            /* Ten characters for any 32-bit value, which fits the VALUE_LEN bytes getNumber asks
               for on the other side. */
            snprintf(text, sizeof(text), "%#010X", (unsigned)values[i]);
        } else {
            value = f->pName != NULL ? f->pName : "";
            /* The name goes with its explicit length, while the numbers pass -1 and rely on their
               NUL. */
            valueLen = f->nameLen;
        }
        const char* name = i < 7 ? names[i] : KLFILE_ELEM_NAME;
        if (!klTzMsgAddElement(message, -1, name, KLELEM_KIND_CCSID, valueLen, value,
                               KLELEM_KIND_CCSID, 0, NULL, KLELEM_KIND_CCSID, &priv)) {
            klFileTake(status, &priv);
            break;
        }
    }
out:
    KLTR_EXIT("klFileWriteMetaData", status->code);
    return klErrOk(status);
}

/* ---- sending ----------------------------------------------------------------------------- */

static int32_t appendBytes(KLHMSG message, int n, const char* bytes, KLERRCODE* status) {
    KLERRCODE priv;
    /* Zero bytes are no failure but return 0 as well, so both callers test n > 0 before they take
       a 0 as an error. */
    if (n > 0 && !klTzMsgWriteBytes(message, n, bytes, &priv)) {
        klFileTake(status, &priv);
        return 0;
    }
    return n;
}

/* One record of a logical transfer, piece by piece, into the message. */
static int readLogical(klFile* f, KLHMSG message, int len, char* buf, KLERRCODE* status) {
    KLERRCODE priv;
    int total = 0, done = 0;
    while (!done) {
        int n = 0;
        int ok = klFileReadRecord(f, len, &n, buf, &done, &priv);
        /* A warning is stored but does not end the record; the test below stops the loop on a
           failure. */
        if (priv.code != KL_ERR_OK) klFileTake(status, &priv);
        if (!ok || !klErrOk(status)) break;
        if (n > 0 && appendBytes(message, n, buf, status) == 0) break;
        /* Counted after the append, so total is what the message holds, not what was read from the
           file. A last piece of 0 bytes is valid: done ends the loop. */
        total += n;
    }
    return total;
}

/* Up to bufferLen bytes of the file into the message. */
static int readPhysical(klFile* f, KLHMSG message, int bufferLen, int len, char* buf,
                        KLERRCODE* status) {
    KLERRCODE priv;
    int total = 0;
    while (total < bufferLen && !f->complete) {
        /* bufferLen limits the chunk and len the single read. With bufferLen 10 and a work buffer
           of 4 bytes the reads ask for 4, 4 and 2. */
        int want = bufferLen - total < len ? bufferLen - total : len, n = 0;
        int ok = klFileReadX(f, want, &n, buf, &priv);
        klFileTake(status, &priv);
        if (!ok) break;
        if (n < 0) {
            klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
            break;
        }
        if (n > 0 && appendBytes(message, n, buf, status) == 0) break;
        total += n;
        if (n == 0 && !f->complete) break; /* a read error reported as a warning: no progress */
    }
    return total;
}

/* The caller's buffer, or a record buffer when it cannot hold a record. */
static char* workBuffer(klFile* f, int* pLen, char* buffer, const char* tag) {
    /* Four bytes more than a record is the least size accepted, also for physical transfers, where
       recordLen is 0 and the minimum is 4. When a block is allocated, *pLen is changed to its
       size, and the caller must free the block. */
    if (*pLen >= f->recordLen + 4 && buffer != NULL) return buffer;
    *pLen = f->recordLen + 4;
    char* b = (char*)klMalloc(tag, (size_t)*pLen);
    if (b == NULL) KLTR_TEXT("Allocation failed");
    return b;
}

int klFileRead(klFile* f, KLHMSG message, int bufferLen, char* buffer, KLERRCODE* status) {
    KLTR_ENTRY("klFileRead");
    klErrReset(status, KL_COMP_CALL);
    KLERRCODE priv;
    if (!klFileValid(f, status)) goto out;
    const char* why = !f->isOpen                    ? "File is not open"
                      : f->mode != KLFILE_MODE_READ ? "File is opened for write"
                      : f->complete                 ? "File is already complete"
                                                    : NULL;
    if (why != NULL) {
        KLTR_TEXT("%s", why);
        klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        goto out;
    }
    /* len may be replaced by the work buffer's size, while bufferLen stays the chunk limit for
       readPhysical. */
    int len = bufferLen;
    char* buf = workBuffer(f, &len, buffer, "Record Buffer");
    if (buf == NULL) {
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        goto out;
    }
    int n = f->split ? readLogical(f, message, len, buf, status)
                     : readPhysical(f, message, bufferLen, len, buf, status);
    /* A pointer other than the caller's own marks the block as made by workBuffer. */
    if (buf != buffer) klFree("Record Buffer", buf);
    /* Offsets move by what reached the message, also after a failure. A 10-byte file read in
       chunks of 4 gives 0 to 4, 4 to 8 and 8 to 10. */
    f->startOffset = f->endOffset;
    f->endOffset += n;
    /* Must follow the offset update, because the elements carry the new start and end. */
    if (!f->split && klErrOk(status) && !klFileWriteMetaData(f, message, &priv))
        klFileTake(status, &priv);
out:
    KLTR_EXIT("klFileRead", status->code);
    return klErrOk(status);
}

/* ---- receiving --------------------------------------------------------------------------- */

/* The chunk's offsets and end-of-file flag; KL_ERR_NOT_A_FILE unless they continue the file. */
static int32_t chunkPlace(klFile* f, KLHMSG message, int32_t v[3], int32_t dataLen) {
    int32_t rc;
    if ((rc = getNumber(message, KLFILE_ELEM_START, &v[0])) != KL_ERR_OK ||
        (rc = getNumber(message, KLFILE_ELEM_END, &v[1])) != KL_ERR_OK ||
        (rc = getNumber(message, KLFILE_ELEM_EOF, &v[2])) != KL_ERR_OK)
        return rc;
    /* Both offsets come from getNumber and lie between 0 and INT32_MAX, so the difference cannot
       overflow. An end before the start gives a negative difference, which no data length matches. */
    if (v[2] > 1 || v[1] - v[0] != dataLen) return KL_ERR_NOT_A_FILE;
    /* With 8 bytes received so far, only a chunk that starts at 8 is taken; a repeat from 4 or a
       jump to 12 is refused. */
    if (v[0] != f->endOffset) {
        KLTR_TEXT("Bad file offsets");
        return KL_ERR_NOT_A_FILE;
    }
    return KL_ERR_OK;
}

/* Used when a chunk breaks off, to leave the message's data offset at the first byte not yet
   written. Its own block keeps the code that stopped the transfer from being overwritten, and a
   failure here is dropped. */
static void setDataOffset(KLHMSG message, int32_t offset) {
    int id = KLMSG_INT_DATA_OFFSET;
    KLERRCODE ignored;
    klTzMsgSetIntProps(message, 1, &id, &offset, &ignored);
}

/* The message's data from its data offset on into the file. */
static void writeData(klFile* f, KLHMSG message, int32_t dataLen, int32_t offset, int len,
                      char* buf, KLERRCODE* status) {
    KLERRCODE priv;
    while (offset < dataLen) {
        int n = 0, written = 0;
        int want = dataLen - offset < len ? dataLen - offset : len;
        /* A read that succeeds with no bytes is treated as an error too, since the loop would
           otherwise never advance. */
        if (!klTzMsgReadBytes(message, want, &n, buf, &priv) || n <= 0) {
            setDataOffset(message, offset);
            klErrSet(status, n <= 0 && klErrOk(&priv) ? KL_ERR_UNEXPECTED_ERR : priv.code,
                     priv.secondary);
            return;
        }
        int ok = klFileWriteX(f, n, &written, buf, &priv);
        /* A warning from the write ends the chunk just as a failure does. The bytes written before
           it still count towards the offset. */
        if (priv.code != KL_ERR_OK) {
            klFileTake(status, &priv);
            setDataOffset(message, offset + written);
        }
        if (!ok || priv.code != KL_ERR_OK) return;
        offset += n;
    }
}

/* The chunk is written, and the file's last chunk takes its final name. A record that cannot
   be kept, or a name the file cannot take, is a write that failed: 0. */
static int takeName(klFile* f, int last, KLERRCODE* status) {
    if (f->target == NULL) return 1;
    /* The record moves for the last chunk as well, before the commit. A handle without a target
       has neither step and succeeds at once. */
    int err = klFileTargetWritten(f->target);
    if (err == 0 && !last) return 1;
    if (err == 0) err = klFileTargetCommit(f->target);
    if (err == 0) return 1;
    /* KLFILE_NOT_REGULAR is a marker of this code and not an error number, so it is reported as
       secondary 0. */
    klErrSet(status, KL_ERR_FILE_TRUNCATED, err == KLFILE_NOT_REGULAR ? 0 : err);
    return 0;
}

int klFileWrite(klFile* f, KLHMSG message, int bufferLen, char* buffer, KLERRCODE* status) {
    KLTR_ENTRY("klFileWrite");
    klErrReset(status, KL_COMP_CALL);
    KLERRCODE priv;
    if (!klFileValid(f, status)) goto out;
    if (!f->isOpen) {
        KLTR_TEXT("The file is closed");
        klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        goto out;
    }
    int ids[2] = {KLMSG_INT_MSG_DATA_LEN, KLMSG_INT_DATA_OFFSET}, vals[2] = {0, 0};
    if (!klTzMsgGetIntProps(message, 2, ids, vals, &priv)) {
        klErrSet(status, priv.code, 0);
        goto out;
    }
    int32_t place[3];
    /* Compared with the full data length, not the part after the data offset, and before a buffer
       is made or anything is written. */
    klErrSet(status, chunkPlace(f, message, place, vals[0]), 0);
    if (status->code != KL_ERR_OK) goto out;
    int len = bufferLen;
    char* buf = workBuffer(f, &len, buffer, "Record buffer");
    if (buf == NULL) {
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        goto out;
    }
    writeData(f, message, vals[0], vals[1], len, buf, status);
    /* A warning is not enough here: the handle's offsets stay put unless the whole chunk was
       written without any code. */
    if (status->code == KL_ERR_OK) {
        f->startOffset = place[0];
        f->endOffset = place[1];
        /* takeName must stand first: with place[2] in front, chunks before the last would skip it
           and an append's record would fall behind. When the name cannot be taken, complete stays
           0 although the data are written. */
        f->complete = takeName(f, place[2], status) && place[2];
    }
    if (buf != buffer) klFree("Record buffer", buf);
out:
    KLTR_EXIT("klFileWrite", status->code);
    return klErrOk(status);
}

/* ---- the template message's state ------------------------------------------------------- */

int klFileSaveMsgState(KLHMSG message, klFileMsgState* s, KLERRCODE* status) {
    KLTR_ENTRY("klFileSaveMsgState");
    klErrReset(status, KL_COMP_CALL);
    KLERRCODE priv;
    if (s == NULL) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    } else {
        s->count = 2;
        s->ids[0] = KLMSG_INT_CCSID;
        s->ids[1] = KLMSG_INT_INT_ENCODING;
        /* The chain stops at the first failing call, so priv holds that call's code and the fields
           after it are not filled. The lengths are kept because 24 and 8 bytes fill the arrays
           without room for a NUL. */
        if (!klTzMsgGetIntProps(message, 2, s->ids, s->values, &priv) ||
            !klTzMsgGetStringProp(message, KLMSG_STR_CORREL_ID, 24, &s->correlIdLen, s->correlId,
                                  &priv) ||
            !klTzMsgGetStringProp(message, KLMSG_STR_FORMAT, 8, &s->formatLen, s->format, &priv))
            klErrSet(status, priv.code, 0);
    }
    KLTR_EXIT("klFileSaveMsgState", status->code);
    return klErrOk(status);
}

int klFileRestoreMsgState(KLHMSG message, klFileMsgState* s, KLERRCODE* status) {
    KLTR_ENTRY("klFileRestoreMsgState");
    klErrReset(status, KL_COMP_CALL);
    KLERRCODE priv;
    if (s == NULL) {
        /* Takes the count, ids and lengths from the state as they are, so klFileSaveMsgState must
           have filled it successfully before. A failure part way leaves the properties already set
           in place. */
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    } else if (!klTzMsgSetIntProps(message, s->count, s->ids, s->values, &priv) ||
               !klTzMsgSetStringProp(message, KLMSG_STR_CORREL_ID, s->correlIdLen, s->correlId,
                                     &priv) ||
               !klTzMsgSetStringProp(message, KLMSG_STR_FORMAT, s->formatLen, s->format, &priv)) {
        klErrSet(status, priv.code, 0);
    }
    KLTR_EXIT("klFileRestoreMsgState", status->code);
    return klErrOk(status);
}
