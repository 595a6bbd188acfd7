/* The place a received file is written: a work file beside its target, which takes the final
   name only once the file's last chunk is written, so that the final name never holds part of
   a file. The work file is locked (flock) by the receive that owns it; a receive killed part
   way leaves it behind, unlocked, and the next receive of the name starts it anew. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "klfileint.h"

#define TARGET_TAG "File target"
#define WORK_SUFFIX ".kltpart"
#define JOIN_SUFFIX ".kltjoin" /* the file an append is joined in; as long as WORK_SUFFIX */
#define SIBLING_EXTRA 40       /* room a sibling name needs beyond the target's path */
#define KEPT_PREFIX 200        /* bytes of a long name its sibling names keep */

struct klFileTarget {
    int fd;          /* the work file, open and locked; -1 once a stream owns it */
    int disposition; /* KLPOL_INT_FILE_DISP: 0 new, 1 overwrite, 2 append */
    char* path;      /* the final name */
    char* work;      /* the work file's name */
    char* join;      /* the name an append is joined under */
};

/* ---- checks ------------------------------------------------------------------------------ */

/* 0 when the file system of dir has a block left to write (one that counts no blocks is
   taken as having room), else ENOSPC. */
static int roomLeft(const char* dir) {
    struct statvfs vs;
    if (statvfs(dir, &vs) != 0 || vs.f_blocks == 0) return 0;
    return (geteuid() == 0 ? vs.f_bfree : vs.f_bavail) == 0 ? ENOSPC : 0;
}

/* 0 when the directory that will hold path (up to its last '/', else the current one) is
   there, may be written and has room; otherwise the error number. */
static int dirWritable(char* path) {
    char* slash = strrchr(path, '/');
    const char* dir = ".";
    char kept = 0;
    if (slash != NULL) {
        kept = slash == path ? slash[1] : slash[0];
        *(slash == path ? slash + 1 : slash) = '\0';
        dir = path;
    }
    struct stat st;
    int rc = 0;
    if (stat(dir, &st) != 0)
        rc = errno;
    else if (!S_ISDIR(st.st_mode))
        rc = ENOTDIR;
    else if (access(dir, W_OK | X_OK) != 0)
        rc = errno;
    else
        rc = roomLeft(dir);
    if (slash != NULL) *(slash == path ? slash + 1 : slash) = kept;
    return rc;
}

/* 0 for a regular file; otherwise why a received file may not take its place: ELOOP for a
   symbolic link (never followed), EISDIR for a directory, else KLFILE_NOT_REGULAR. */
static int regularFile(mode_t mode) {
    if (S_ISLNK(mode)) return ELOOP;
    if (S_ISDIR(mode)) return EISDIR;
    return S_ISREG(mode) ? 0 : KLFILE_NOT_REGULAR;
}

/* 0 when the file path may be written under disposition (and, for an append, read, as the
   join reads it); otherwise the error number, EEXIST for a name that a new file may not
   take. */
static int targetUsable(char* path, int disposition) {
    int rc = dirWritable(path);
    struct stat st;
    if (rc != 0) return rc;
    if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : errno;
    if (disposition == 0) return EEXIST;
    if ((rc = regularFile(st.st_mode)) != 0) return rc;
    return access(path, disposition == 2 ? R_OK | W_OK : W_OK) == 0 ? 0 : errno;
}

/* ---- the work file ------------------------------------------------------------------------ */

/* "<dir>/.<name><suffix>" beside path; a name too long for that keeps its first bytes and a
   hash of the whole (FNV-1a) in their place. out has room for the path and SIBLING_EXTRA. */
static void siblingName(const char* path, const char* suffix, char* out) {
    const char* slash = strrchr(path, '/');
    const char* base = slash != NULL ? slash + 1 : path;
    size_t dirLen = (size_t)(base - path), baseLen = strlen(base);
    memcpy(out, path, dirLen);
    char* p = out + dirLen;
    *p++ = '.';
    if (1 + baseLen + strlen(suffix) <= NAME_MAX) {
        memcpy(p, base, baseLen);
        p += baseLen;
    } else {
        uint64_t h = 14695981039346656037ull;
        for (size_t i = 0; i < baseLen; i++) h = (h ^ (unsigned char)base[i]) * 1099511628211ull;
        memcpy(p, base, KEPT_PREFIX);
        p += KEPT_PREFIX;
        p += sprintf(p, "~%016llx", (unsigned long long)h);
    }
    strcpy(p, suffix);
}

/* The work file, empty and locked by this receive: 0 with *pFd, EBUSY while another receive
   holds it, else the error number. A work file a receive left behind is removed and made
   again: it is never emptied in place, so that no other name of it can lose data. */
static int lockWork(const char* work, int* pFd) {
    for (int tries = 0; tries < 16; tries++) {
        int fd = open(work, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        struct stat own, named;
        int err = 0;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
            err = errno == EWOULDBLOCK ? EBUSY : errno;
        else if (fstat(fd, &own) != 0)
            err = errno;
        else if (!S_ISREG(own.st_mode))
            err = KLFILE_NOT_REGULAR;
        if (err != 0) {
            close(fd);
            return err;
        }
        /* locked; still the file under the name (not one removed meanwhile), and fresh */
        int same =
            lstat(work, &named) == 0 && named.st_ino == own.st_ino && named.st_dev == own.st_dev;
        if (same && own.st_size == 0 && own.st_nlink == 1 &&
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
            *pFd = fd;
            return 0;
        }
        if (same) {
            KLTR_TEXT("Work file '%s' left by an earlier receive: made again", work);
            unlink(work);
        }
        close(fd);
    }
    return EBUSY;
}

static klFileTarget* newTarget(int disposition, int nameLen, const char* name) {
    size_t room = (size_t)nameLen + SIBLING_EXTRA;
    klFileTarget* t =
        (klFileTarget*)klMalloc(TARGET_TAG, sizeof *t + (size_t)nameLen + 1 + 2 * room);
    if (t == NULL) return NULL;
    t->fd = -1;
    t->disposition = disposition;
    t->path = (char*)(t + 1);
    t->work = t->path + nameLen + 1;
    t->join = t->work + room;
    memcpy(t->path, name, (size_t)nameLen);
    t->path[nameLen] = '\0';
    siblingName(t->path, WORK_SUFFIX, t->work);
    siblingName(t->path, JOIN_SUFFIX, t->join);
    return t;
}

/* The target's error number as the code a receive gives before it takes a message. */
static void refusal(int rc, const char* path, KLERRCODE* status) {
    if (rc == EEXIST) {
        KLTR_TEXT("file already exisits");
        klErrSet(status, KL_ERR_FILE_EXISTS, 0);
    } else if (rc == KLFILE_NOT_REGULAR) {
        KLTR_TEXT("Cannot write file '%s': not a regular file", path);
        klErrSet(status, KL_ERR_FILE_NOT_FOUND, 0);
    } else {
        KLTR_TEXT("Cannot write file '%s', errno %d", path, rc);
        klErrSet(status, KL_ERR_FILE_NOT_FOUND, rc);
    }
}

int klFileReserve(int disposition, int nameLen, const char* name, klFileTarget** target,
                  KLERRCODE* status) {
    KLTR_ENTRY("klFileReserve");
    klErrReset(status, KL_COMP_CALL);
    klFileTarget* t = newTarget(disposition, nameLen, name);
    int rc = 0, isNew = disposition == 0;
    struct stat st;
    *target = NULL;
    if (t == NULL) {
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        goto out;
    }
    if ((rc = targetUsable(t->path, disposition)) == 0 &&
        (rc = lockWork(t->work, &t->fd)) == EBUSY) {
        KLTR_TEXT("Another receive is writing '%s'", t->path);
        rc = isNew ? EEXIST : EBUSY;
    }
    /* a new file: one that another receive gave its name meanwhile counts too */
    if (rc == 0 && isNew && lstat(t->path, &st) == 0) rc = EEXIST;
    if (rc != 0) {
        refusal(rc, t->path, status);
        klFileUnreserve(&t);
    }
    *target = t;
out:
    KLTR_EXIT("klFileReserve", status->code);
    return *target != NULL;
}

/* Releases the target; with removeWork its work file goes too. */
static void release(klFileTarget** target, int removeWork) {
    klFileTarget* t = *target;
    if (t == NULL) return;
    if (removeWork && t->fd >= 0) unlink(t->work); /* still locked: the name is this one's */
    if (t->fd >= 0) close(t->fd);
    klFree(TARGET_TAG, t);
    *target = NULL;
}

void klFileUnreserve(klFileTarget** target) { release(target, 1); }

void klFileTargetClose(klFileTarget** target) { release(target, 0); }

FILE* klFileTargetStream(klFileTarget* t, const char* mode) {
    FILE* f = fdopen(t->fd, mode);
    if (f == NULL) return NULL;
    t->fd = -1;
    /* unbuffered: every write reaches the file or fails, and says how much reached it */
    setvbuf(f, NULL, _IONBF, 0);
    return f;
}

klFile* klFileOpenTarget(klFileTarget** target, KLHMSG message, KLERRCODE* status) {
    klFileTarget* t = *target;
    return klFileOpenInto(t->disposition, message, t->path, target, status);
}

/* ---- the final name ---------------------------------------------------------------------- */

/* The bytes of from (from its start) after those of to, through buf; 0 or the error number. */
static int copyAll(int from, int to, char* buf, int len) {
    off_t at = 0;
    for (;;) {
        ssize_t n = pread(from, buf, (size_t)len, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            done += w;
        }
        at += n;
    }
}

/* The existing file and the work file joined under the join name, then given the final name:
   the file as it is now with the received data at its end. 0 or the error number. */
static int joinAppend(klFileTarget* t, int work, int old, const struct stat* st, char* buf,
                      int len) {
    /* the join name, like the work file's, is only touched by the receive that holds the lock */
    int joined = open(t->join, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    int rc = joined < 0 ? errno : 0;
    if (rc == 0) rc = copyAll(old, joined, buf, len);
    if (rc == 0) rc = copyAll(work, joined, buf, len);
    if (rc == 0 && fchmod(joined, st->st_mode & 0777) != 0) rc = errno;
    if (joined >= 0 && close(joined) != 0 && rc == 0) rc = errno;
    if (rc == 0 && rename(t->join, t->path) != 0) rc = errno;
    if (rc != 0 && joined >= 0) unlink(t->join);
    if (rc == 0) unlink(t->work);
    return rc;
}

/* Replace and append: the file at the name now, if any, must be a regular file; the received
   file keeps its permissions. A replace needs only the old file's type and mode; an append
   reads it. */
static int replaceOrAppend(klFileTarget* t, int work, char* buf, int len) {
    int append = t->disposition == 2, old = -1, rc = 0;
    struct stat st;
    if (append) {
        old = open(t->path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (old < 0 || fstat(old, &st) != 0) rc = errno;
    } else if (lstat(t->path, &st) != 0) {
        rc = errno;
    }
    if (rc == ENOENT) { /* nothing at the name: the received file simply takes it */
        rc = rename(t->work, t->path) == 0 ? 0 : errno;
    } else if (rc == 0 && (rc = regularFile(st.st_mode)) == 0) {
        if (append)
            rc = joinAppend(t, work, old, &st, buf, len);
        else if (fchmod(work, st.st_mode & 0777) != 0 || rename(t->work, t->path) != 0)
            rc = errno;
    }
    if (old >= 0) close(old);
    return rc;
}

int klFileTargetCommit(klFileTarget* t, int work, char* buffer, int bufferLen) {
    int rc = 0;
    KLTR_TEXT("Giving '%s' its name '%s'", t->work, t->path);
    if (t->disposition != 0) {
        rc = replaceOrAppend(t, work, buffer, bufferLen);
    } else if (renameat2(AT_FDCWD, t->work, AT_FDCWD, t->path, RENAME_NOREPLACE) != 0) {
        rc = errno;
        /* a file system that cannot rename so: a second name, which fails where one exists */
        if (rc == EINVAL || rc == ENOSYS) {
            rc = link(t->work, t->path) == 0 ? 0 : errno;
            if (rc == 0) unlink(t->work);
        }
    }
    if (rc != 0) KLTR_TEXT("The file cannot take its name, errno %d", rc);
    return rc;
}
