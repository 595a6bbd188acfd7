/* File-transfer handle: the local file on the runtime's buffered streams, and its open and
   close. Reading into and writing from messages lives in klfilemsg.c. */
#include "klfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "klfileint.h"
#include "klmsg.h"

/* Opens, reads, writes and closes the local file behind a transfer handle, through one stdio
   stream per handle. An open zeroes a new record, settles mode, split and text or binary kind,
   then opens the stream: a file to send by its name, a received one through a target passed in or
   reserved on the spot. A successful read ends in a check that may set the complete flag, and
   closing without that flag reports truncation. Failed stream calls store errno as the secondary
   and clear the stream's flags, so the next call is judged on its own result. */
static void setFs(KLERRCODE* status, int32_t code, FILE* f) {
    klErrSet(status, code, errno);
    clearerr(f);
}

/* Leaves status alone on success, so callers reset it beforehand. The null test comes first and
   keeps memcmp from touching a null handle. */
int klFileValid(klFile* file, KLERRCODE* status) {
    if (file == NULL || memcmp(file->eyeCatcher, KLFILE_EYECATCHER, 4) != 0) {
        KLTR_TEXT("Invalid klFile pointer");
        klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        return 0;
    }
    return 1;
}

/* Calls inside this code report into a private record; this hands its code and secondary on to the
   record the caller sees. */
void klFileTake(KLERRCODE* status, const KLERRCODE* priv) {
    klErrSet(status, priv->code, priv->secondary);
}

/* ---- open ------------------------------------------------------------------------------ */

/* Mode, split and record length from the policy's values. */
static int32_t fileMode(klFile* f, int disp, int split, int rcdLen, int forReceive) {
    /* Indexed by the disposition, so the order matters: 0 creates, 1 replaces, 2 appends. The
       range check below guards the index. */
    static const int modes[3] = {KLFILE_MODE_NEW, KLFILE_MODE_REPLACE, KLFILE_MODE_APPEND};
    if (forReceive) {
        if (disp < 0 || disp > 2) {
            KLTR_TEXT("Unexpected file disp");
            return KL_ERR_UNEXPECTED_ERR;
        }
        f->mode = modes[disp];
        f->disposition = disp;
        return KL_ERR_OK;
    }
    /* Reached for sending only. No mode is set on this path, so the zero from newFile stands; a
       receiving handle in turn keeps split and recordLen at zero. */
    if (split != 0 && split != 1) {
        KLTR_TEXT("Unexpected file split");
        return KL_ERR_UNEXPECTED_ERR;
    }
    f->split = split;
    /* A record length counts only together with a split. With split 0 and rcdLen 80, recordLen
       stays 0 and readPiece goes by text or binary instead. */
    if (split == 1 && rcdLen > 0) f->recordLen = rcdLen;
    return KL_ERR_OK;
}

/* Text or binary from the template message's format. */
static int32_t fileKind(klFile* f, KLHMSG message, KLERRCODE* status) {
    /* Nine zeroed bytes keep an eight-character format terminated, which the '%s' in the trace
       below relies on. */
    char format[9] = {0};
    int len = 0;
    KLERRCODE priv;
    if (!klTzMsgGetStringProp(message, KLMSG_STR_FORMAT, 8, &len, format, &priv)) {
        klFileTake(status, &priv);
        return priv.code;
    }
    /* Formats are compared at their full width of eight, trailing blanks included. An unknown
       format is accepted as binary only when the file is split; as a receiving handle never has
       split set, it ends there in a format error. */
    if (len == 8 && memcmp(format, "HVSTR   ", 8) == 0)
        f->text = 1;
    else if (len == 8 && memcmp(format, "        ", 8) == 0)
        f->text = 0;
    else if (f->split == 1)
        f->text = 0;
    else {
        KLTR_TEXT("Bad format '%s'", format);
        return KL_ERR_FILE_MSG_FMT_ERR;
    }
    return KL_ERR_OK;
}

/* Zeroing gives the defaults the open steps build on: not open, not complete, no name, no target,
   no record length. Returns NULL when memory runs out. */
static klFile* newFile(void) {
    klFile* f = (klFile*)klMalloc("klFile", sizeof(klFile));
    if (f != NULL) {
        memset(f, 0, sizeof(*f));
        memcpy(f->eyeCatcher, KLFILE_EYECATCHER, 4);
        f->version = 1;
    }
    return f;
}

/* Frees the name and the record only. The stream and the target must have been dealt with before,
   as klFileClose and the failure path of openWith do. */
void klFileRelease(klFile* f) {
    if (f->pName != NULL) {
        KLTR_TEXT("Free memory for File Name");
        klFree("klFile->pName", f->pName);
    }
    KLTR_TEXT("Free memory for File Handle");
    /* The mark is wiped before the block is freed, so the memory handed back no longer looks like
       a valid handle to klFileValid. */
    memset(f->eyeCatcher, 0, 4);
    klFree("klFile", f);
}

/* Copies the name, so the caller's buffer need not outlive the call and need not be terminated at
   nameLen. An earlier pName is not freed here; openSteps calls this on a fresh record. */
int klFileSetName(klFile* f, const char* name, int nameLen) {
    f->pName = (char*)klMalloc("klFile->pName", (size_t)nameLen + 2);
    if (f->pName == NULL) return 0;
    memcpy(f->pName, name, (size_t)nameLen);
    f->pName[nameLen] = '\0';
    f->nameLen = nameLen;
    return 1;
}

/* Receiving: the local file's metadata against the sender's. */
static void checkConverted(klFile* f, const int32_t sent[3], KLERRCODE* status) {
    /* klFileInquireMetaData always sets format 1 and lengths 0, so a sender's values of 1, 80, 0
       differ in the record length and are reported as converted, while 1, 0, 0 pass. */
    if (f->metaFormat != sent[0] || f->metaRecordLen != sent[1] || f->metaBlockSize != sent[2])
        klErrSet(status, KL_ERR_FILE_FORMAT_CONVERTED, 0);
}

/* Steps after the record exists; the handle is released by the caller on any failure. */
static void openSteps(klFile* f, int disp, int split, int rcdLen, KLHMSG message, int nameLen,
                      const char* name, int forReceive, KLERRCODE* status) {
    KLERRCODE priv;
    klErrSet(status, fileMode(f, disp, split, rcdLen, forReceive), 0);
    if (!klErrOk(status)) return;
    int32_t rc = fileKind(f, message, status);
    klErrSet(status, rc, 0);
    if (rc != KL_ERR_OK) return;
    /* A zero length leaves pName NULL, which klFileOpenX later refuses with an unexpected error. */
    if (nameLen != 0 && !klFileSetName(f, name, nameLen)) {
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return;
    }
    int32_t sent[3] = {0, 0, 0};
    if (forReceive) {
        int ok = klFileReadMetaData(f, message, &priv);
        klFileTake(status, &priv);
        /* Stops before klFileOpenX, so a message that does not carry a file leads to no local file
           being opened. */
        if (!ok || priv.code == KL_ERR_NOT_A_FILE) return;
        /* The sender's values must be saved now: klFileOpenX overwrites the same three fields with
           those of the local file. */
        sent[0] = f->metaFormat, sent[1] = f->metaRecordLen, sent[2] = f->metaBlockSize;
    }
    int ok = klFileOpenX(f, &priv);
    klFileTake(status, &priv);
    /* The converted code is not among those openWith lists as failures, so the handle survives it
       as long as klErrOk accepts the status. */
    if (ok && forReceive) checkConverted(f, sent, status);
}

/* The open of a handle; a receiving one takes over the target given (none: reserved when the
   file opens). */
static klFile* openWith(int disposition, int splitLogical, int recordLength, KLHMSG message,
                        int nameLen, const char* name, int forReceive, int* pSplit,
                        klFileTarget** target, KLERRCODE* status) {
    KLTR_ENTRY("klFileOpen");
    klErrReset(status, KL_COMP_CALL);
    klFile* f = NULL;
    /* Also covers a null name with length -1, which would otherwise reach strlen below. */
    if (name == NULL && nameLen != 0) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
        goto out;
    }
    /* -1 means a terminated name whose length is measured here; other negative lengths are refused
       next. */
    if (nameLen == -1) nameLen = (int)strlen(name);
    if (nameLen < 0) {
        klErrSet(status, KL_ERR_INV_FILE_NAME_LEN, 0);
        goto out;
    }
    if ((f = newFile()) == NULL) {
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        goto out;
    }
    if (target != NULL) {
        /* Ownership moves to the record here. From this point the failure path releases the target
           through f, and the caller's pointer is NULL so it cannot be released twice. */
        f->target = *target;
        *target = NULL;
    }
    openSteps(f, disposition, splitLogical, recordLength, message, nameLen, name, forReceive,
              status);
    /* Reports the split the handle really took, read before the failure branch can free f. It is
       written even when the open fails. */
    if (!forReceive && pSplit != NULL) *pSplit = f->split;
    int32_t c = status->code;
    /* The three codes are named one by one so that the handle is dropped for them whatever klErrOk
       says about their severity. */
    if (c == KL_ERR_FILE_EXISTS || c == KL_ERR_NOT_A_FILE || c == KL_ERR_FILE_NOT_FOUND ||
        !klErrOk(status)) {
        if (f->isOpen) {
            /* The result of this close is thrown away so that the caller sees the reason the open
               failed. */
            KLERRCODE ignored;
            klFileCloseX(f, &ignored);
        }
        klFileUnreserve(&f->target);
        klFileRelease(f);
        f = NULL;
    }
out:
    /* Covers failures before the record took the target over, such as a bad name or no memory, so
       that the caller never has to release it. */
    if (f == NULL && target != NULL) klFileUnreserve(target);
    KLTR_EXIT("klFileOpen", status->code);
    return f;
}

/* Passes no target, so a file opened for receiving has one reserved in openToWrite from its
   disposition and name. */
klFile* klFileOpenWith(int disposition, int splitLogical, int recordLength, KLHMSG message,
                       int nameLen, const char* name, int forReceive, int* pSplit,
                       KLERRCODE* status) {
    return openWith(disposition, splitLogical, recordLength, message, nameLen, name, forReceive,
                    pSplit, NULL, status);
}

/* Always receives: the split arguments are 0 and the terminated name is measured by openWith. The
   target is given up by the caller whether or not the open succeeds. */
klFile* klFileOpenInto(int disposition, KLHMSG message, const char* name, klFileTarget** target,
                       KLERRCODE* status) {
    return openWith(disposition, 0, 0, message, -1, name, 1, NULL, target, status);
}

/* ---- streams ----------------------------------------------------------------------------- */

static const char* streamMode(const klFile* f) {
    switch (f->mode) {
        /* A text file with fixed records is read as binary, since the record length counts bytes.
           For sending, the string only feeds the traces and the check for a known mode; openToRead
           picks its own. */
        case KLFILE_MODE_READ: return (f->text && f->recordLen == 0) ? "rt" : "rb";
        /* a received file is written into its work file, or in place at the end of the file
           it is appended to; the disposition applies when the file takes its name */
        case KLFILE_MODE_REPLACE:
        case KLFILE_MODE_NEW:
        case KLFILE_MODE_APPEND: return f->text ? "wt" : "wb";
    }
    return NULL;
}

/* The stream of a regular file to send (errno set and NULL otherwise: errno 0 for a device, a
   pipe or a socket). The name is opened without blocking, so that a pipe without a writer
   cannot stop the call, and its kind is checked on what was opened. The size the file has
   now is kept. */
static FILE* openToRead(klFile* f) {
    /* O_CLOEXEC keeps the descriptor from leaking into a program started by exec while the file is
       being sent. */
    int fd = open(f->pName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return NULL;
    struct stat st;
    FILE* stream = NULL;
    int err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
    } else if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        KLTR_TEXT("Not a regular file");
    } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
               (stream = fdopen(fd, "r")) == NULL) {
        err = errno;
    } else {
        /* klFileCompleteX compares this size with the current one to notice a change during
           sending. The stream now owns the descriptor, so this path returns without the close
           below. */
        f->openSize = (int64_t)st.st_size;
        return stream;
    }
    close(fd);
    /* close may change errno, so the saved value is put back. A 0 here tells klFileOpenX that a
       second try is pointless. */
    errno = err;
    return NULL;
}

/* The stream of a received file: its target's, reserved before or now. */
static FILE* openToWrite(klFile* f, const char* mode, KLERRCODE* status) {
    KLERRCODE priv;
    if (f->target == NULL &&
        !klFileReserve(f->disposition, f->nameLen, f->pName, &f->target, &priv)) {
        klFileTake(status, &priv);
        return NULL;
    }
    /* If no stream results, the target stays on the handle and is let go by openWith's failure
       path. */
    FILE* stream = klFileTargetStream(f->target, mode);
    if (stream == NULL) klErrSet(status, KL_ERR_FILE_NOT_FOUND, errno);
    return stream;
}

/* Works on a record whose mode, kind and name are already set, and refuses one that is open. On
   failure no stream is left behind, but the record itself remains the caller's. */
int klFileOpenX(klFile* f, KLERRCODE* status) {
    KLTR_ENTRY("klFileOpenX");
    klErrReset(status, KL_COMP_CALL);
    const char* mode = NULL;
    if (!klFileValid(f, status)) goto out;
    if (f->isOpen) {
        KLTR_TEXT("File is already open");
        klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        goto out;
    }
    if ((mode = streamMode(f)) == NULL || f->pName == NULL) {
        KLTR_TEXT("Unexpected file mode");
        klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        goto out;
    }
    KLTR_TEXT("Opening file '%s'", f->pName);
    KLTR_TEXT("With options '%s'", mode);
    if (f->mode != KLFILE_MODE_READ) {
        /* openToWrite has already set the status, so this leaves directly rather than letting the
           general check below replace it with "not found". */
        if ((f->handle = openToWrite(f, mode, status)) == NULL) goto out;
    } else if ((f->handle = openToRead(f)) == NULL && errno != 0) {
        KLTR_TEXT("Retrying with '%s'", mode);
        f->handle = openToRead(f);
    }
    if (f->handle == NULL) {
        klErrSet(status, KL_ERR_FILE_NOT_FOUND, errno);
        goto out;
    }
    f->isOpen = 1;
    f->startOffset = f->endOffset = 0;
    KLERRCODE priv;
    /* The handle was marked open first because the inquiry refuses a closed one. If it fails,
       everything done so far is undone: stream, flag and target. */
    if (!klFileInquireMetaData(f, &priv)) {
        klFileTake(status, &priv);
        fclose(f->handle);
        f->handle = NULL;
        f->isOpen = 0;
        klFileUnreserve(&f->target);
    }
out:
    KLTR_EXIT("klFileOpenX", status->code);
    return klErrOk(status);
}

int klFileInquireMetaData(klFile* f, KLERRCODE* status) {
    KLTR_ENTRY("klFileInquireMetaData");
    klErrReset(status, KL_COMP_CALL);
    if (klFileValid(f, status)) {
        if (!f->isOpen) {
            KLTR_TEXT("File is not open");
            klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        } else {
            /* Fixed values that do not depend on the file: here a file is a plain run of bytes
               without records or blocks. */
            f->metaFormat = 1;
            f->metaRecordLen = 0;
            f->metaBlockSize = 0;
            KLTR_TEXT("File format     '%#010X'", (unsigned)f->metaFormat);
            KLTR_TEXT("File record len '%#010X'", (unsigned)f->metaRecordLen);
            KLTR_TEXT("File block size '%#010X'", (unsigned)f->metaBlockSize);
        }
    }
    KLTR_EXIT("klFileInquireMetaData", status->code);
    return klErrOk(status);
}

/* Closes the stream but keeps the record, which klFileClose frees. A second call is an error,
   since isOpen and handle are reset below. */
int klFileCloseX(klFile* f, KLERRCODE* status) {
    KLTR_ENTRY("klFileCloseX");
    klErrReset(status, KL_COMP_CALL);
    if (!klFileValid(f, status)) goto out;
    if (!f->isOpen || f->handle == NULL) {
        KLTR_TEXT(!f->isOpen ? "File is already closed" : "pFile->handle is null");
        klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        goto out;
    }
    /* A write error seen earlier has been reported; clear it so the close can flush. */
    clearerr(f->handle);
    if (fclose(f->handle) != 0) {
        KLTR_TEXT("Problem closing file");
        klErrSet(status, KL_ERR_FILESYSTEM_ERR, errno);
    }
    /* The stream is gone either way: fclose releases it also when it fails. A received file
       that is not whole is let go as a failed receive leaves it (an append cut back). */
    f->isOpen = 0;
    f->startOffset = f->endOffset = 0;
    f->handle = NULL;
    /* Comes after fclose, so the stream has been flushed and released before the target is
       settled. */
    klFileTargetClose(&f->target);
out:
    KLTR_EXIT("klFileCloseX", status->code);
    return klErrOk(status);
}

/* Ends the handle's life. Once the handle has been found valid it is freed and *pFile set to NULL
   even when the status reports a failure, so callers must not retry the close. */
int klFileClose(klFile** pFile, KLERRCODE* status) {
    KLTR_ENTRY("klFileClose");
    klErrReset(status, KL_COMP_CALL);
    KLERRCODE priv;
    if (pFile == NULL) {
        KLTR_TEXT("Invalid file handle pointer");
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
        goto out;
    }
    if (!klFileValid(*pFile, status)) goto out;
    klFile* f = *pFile;
    /* Only reported: an incomplete file is still closed and released below. */
    if (!f->complete) {
        KLTR_TEXT("File is incomplete");
        klErrSet(status, KL_ERR_FILE_TRUNCATED, 0);
    }
    if (f->isOpen) {
        klFileCloseX(f, &priv);
        klFileTake(status, &priv);
    }
    klFileRelease(f);
    *pFile = NULL;
out:
    KLTR_EXIT("klFileClose", status->code);
    return klErrOk(status);
}

/* Returns the flag as last set and does not look at the stream; klFileCompleteX is what updates
   it. An invalid handle gives 0 with an error in the status. */
int klFileComplete(klFile* f, KLERRCODE* status) {
    KLTR_ENTRY("klFileComplete");
    klErrReset(status, KL_COMP_CALL);
    int complete = klFileValid(f, status) ? f->complete : 0;
    KLTR_EXIT("klFileComplete", status->code);
    return complete;
}

/* Sets the complete flag when the stream stands at the end of the file. The return value tells
   whether the check worked, not whether the file is complete; a valid handle without a stream
   returns success and changes nothing. */
int klFileCompleteX(klFile* f, KLERRCODE* status) {
    KLTR_ENTRY("klFileCompleteX");
    klErrReset(status, KL_COMP_CALL);
    if (!klFileValid(f, status) || f->handle == NULL) goto out;
    FILE* h = f->handle;
    struct stat st;
    if (f->mode == KLFILE_MODE_READ &&
        (fstat(fileno(h), &st) != 0 || (int64_t)st.st_size != f->openSize)) {
        /* cut short or grown while it is sent: what was read may not be the file */
        KLTR_TEXT("The file changed size while it was read");
        klErrSet(status, KL_ERR_FILESYSTEM_ERR, 0);
        goto out;
    }
    /* A read that ran past the end has settled the question, so no seeking is needed. */
    if (feof(h)) {
        f->complete = 1;
        clearerr(h);
        goto out;
    }
    /* A read that took exactly the last byte does not raise feof, so the position is compared with
       the end. In a file of 100 bytes with 40 read, pos is 40 and end 100, and the stream goes
       back to 40; with 100 read both are 100 and the file is complete. An empty file is complete
       at once. */
    long pos = ftell(h), end;
    if (pos < 0) {
        KLTR_TEXT("ftell failed");
        setFs(status, KL_ERR_FILESYSTEM_ERR, h);
    } else if (fseek(h, 0, SEEK_END) != 0) {
        KLTR_TEXT("fseek failed");
        setFs(status, KL_ERR_FILESYSTEM_ERR, h);
    } else if ((end = ftell(h)) < 0) {
        KLTR_TEXT("second ftell failed");
        setFs(status, KL_ERR_FILESYSTEM_ERR, h);
    } else if (end == pos) {
        f->complete = 1;
        clearerr(h);
    } else if (fseek(h, pos, SEEK_SET) != 0) {
        KLTR_TEXT("second fseek failed");
        setFs(status, KL_ERR_FILESYSTEM_ERR, h);
    }
out:
    KLTR_EXIT("klFileCompleteX", status->code);
    return klErrOk(status);
}

/* The failure switches of reads and writes: while armed, the call numbered `at` fails with
   `err`, once. */
typedef struct FailSwitch {
    long at, calls;
    int err;
} FailSwitch;
/* One pair for the whole process: calls on different handles and threads count towards the same
   number, hence the atomic accesses. */
static FailSwitch readSwitch, writeSwitch;

static void armSwitch(FailSwitch* s, long n, int err) {
    /* Switched off first and on last, so a call running meanwhile does not meet the new number
       with an old count or error. An n of 0 or less leaves the switch off. */
    __atomic_store_n(&s->at, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&s->calls, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&s->err, err, __ATOMIC_SEQ_CST);
    __atomic_store_n(&s->at, n > 0 ? n : 0, __ATOMIC_SEQ_CST);
}

void klFileReadFailAt(long n, int err) { armSwitch(&readSwitch, n, err); }
void klFileWriteFailAt(long n, int err) { armSwitch(&writeSwitch, n, err); }

/* 1 (errno set) when this call is the one the switch fails; the switch is then off. */
static int switchFails(FailSwitch* s) {
    long at = __atomic_load_n(&s->at, __ATOMIC_SEQ_CST);
    /* Calls are counted only while armed. With at 3, the first two calls make the count 1 and 2
       and pass; the third makes it 3 and fails. */
    if (at == 0 || __atomic_add_fetch(&s->calls, 1, __ATOMIC_SEQ_CST) != at) return 0;
    __atomic_store_n(&s->at, 0, __ATOMIC_SEQ_CST);
    errno = __atomic_load_n(&s->err, __ATOMIC_SEQ_CST);
    return 1;
}

/* Reads up to length bytes whatever the record length or kind, and then updates the complete flag.
   Fewer bytes than asked for is no error in itself. */
int klFileReadX(klFile* f, int length, int* pRead, char* buffer, KLERRCODE* status) {
    KLTR_ENTRY("klFileReadX");
    klErrReset(status, KL_COMP_CALL);
    if (!klFileValid(f, status)) goto out;
    if (buffer == NULL || pRead == NULL) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
        goto out;
    }
    if (!f->isOpen || f->mode != KLFILE_MODE_READ || length < 0) {
        klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        goto out;
    }
    int failed = switchFails(&readSwitch);
    /* An injected failure skips fread, so the file position does not move and errno is still the
       switch's when setFs stores it. */
    size_t n = failed ? 0 : fread(buffer, 1, (size_t)length, f->handle);
    if (failed || ferror(f->handle)) setFs(status, KL_ERR_FILESYSTEM_ERR, f->handle);
    *pRead = (int)n;
    KLTR_TEXT("Read ~%d bytes", *pRead);
    KLERRCODE priv;
    klFileCompleteX(f, &priv);
    if (priv.code != KL_ERR_OK) klFileTake(status, &priv); /* a warning too */
out:
    KLTR_EXIT("klFileReadX", status->code);
    return klErrOk(status);
}

/* One piece of a record: fixed length, one line of a text file, or a buffer of binary data. */
static int readPiece(klFile* f, int maxLen, char* buffer, int* pDone) {
    /* A fixed record counts as done after one read, even when the file ends early and fewer bytes
       come back. */
    if (f->recordLen > 0) {
        *pDone = 1;
        return (int)fread(buffer, 1, (size_t)(f->recordLen < maxLen ? f->recordLen : maxLen),
                          f->handle);
    }
    if (f->text) {
        *pDone = 0;
        /* fgets keeps one byte for the terminator, so it needs room for two. With maxLen 10, a
           line of 12 characters comes as 9 bytes not done, then 3 bytes done. */
        if (maxLen < 2 || fgets(buffer, maxLen, f->handle) == NULL) return 0;
        int n = (int)strlen(buffer);
        if (n > 0 && buffer[n - 1] == '\n') {
            KLTR_TEXT("Read a complete line");
            *pDone = 1;
            /* The newline is left out of the length but stays in the buffer, so callers must go by
               the count. */
            n--;
        }
        return n;
    }
    *pDone = 0;
    return (int)fread(buffer, 1, (size_t)maxLen, f->handle);
}

/* Returns one piece and whether it ends a record; a long line or binary data takes repeated calls
   until it does. On an error pRead and pRecordDone are not written. These reads do not count
   towards the read failure switch. */
int klFileReadRecord(klFile* f, int maxLen, int* pRead, char* buffer, int* pRecordDone,
                     KLERRCODE* status) {
    KLTR_ENTRY("klFileReadRecord");
    klErrReset(status, KL_COMP_CALL);
    KLERRCODE priv;
    if (!klFileValid(f, status)) goto out;
    if (buffer == NULL || pRead == NULL || pRecordDone == NULL) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
        goto out;
    }
    if (!f->isOpen || f->mode != KLFILE_MODE_READ || maxLen < 1) {
        klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        goto out;
    }
    int done = 0;
    int n = readPiece(f, maxLen, buffer, &done);
    if (ferror(f->handle)) {
        setFs(status, KL_ERR_FILESYSTEM_ERR, f->handle);
        goto out;
    }
    klFileCompleteX(f, &priv);
    if (priv.code != KL_ERR_OK) {
        klFileTake(status, &priv); /* a warning too */
        goto out;
    }
    /* The end of the file ends the record too: a last line without a newline, or the final piece
       of binary data. */
    if (f->complete) done = 1;
    *pRead = n;
    *pRecordDone = done;
    KLTR_TEXT("Read ~%d bytes", n);
out:
    KLTR_EXIT("klFileReadRecord", status->code);
    return klErrOk(status);
}

/* Writes in place at the stream's position. A length of 0 or less writes nothing and succeeds
   unless the failure switch strikes. pWritten is set after a failed write too, so the caller can
   tell how much went out. */
int klFileWriteX(klFile* f, int length, int* pWritten, char* buffer, KLERRCODE* status) {
    KLTR_ENTRY("klFileWriteX");
    klErrReset(status, KL_COMP_CALL);
    if (!klFileValid(f, status)) goto out;
    if (!f->isOpen || f->mode == KLFILE_MODE_READ) {
        KLTR_TEXT(!f->isOpen ? "File is not open" : "File is opened for read");
        klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        goto out;
    }
    if (buffer == NULL || pWritten == NULL) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
        goto out;
    }
    int failed = switchFails(&writeSwitch);
    /* The stream is unbuffered: a full disk or a size limit fails the write itself, and n is
       what reached the file. */
    size_t n = length > 0 && !failed ? fwrite(buffer, 1, (size_t)length, f->handle) : 0;
    if (failed || ferror(f->handle) || n < (size_t)(length > 0 ? length : 0)) {
        /* Kept across the trace call, which may change errno before setFs stores it as the
           secondary. */
        int err = errno;
        KLTR_TEXT("fwrite returned errno %d", err);
        errno = err;
        setFs(status, KL_ERR_FILE_TRUNCATED, f->handle);
    }
    *pWritten = (int)n;
    KLTR_TEXT("Wrote ~%d bytes", *pWritten);
out:
    KLTR_EXIT("klFileWriteX", status->code);
    return klErrOk(status);
}
