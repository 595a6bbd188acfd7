/* The place a received file is written. A new or replaced file is written into an unnamed
   file in its target's directory (O_TMPFILE), which takes the final name only once the file's
   last chunk is written: the final name never holds part of a file, and a receive killed part
   way leaves nothing behind. On a file system that makes no unnamed files (a network one,
   some user-space ones) the work file is one this receive makes under a name of its own,
   ".<name>.XXXXXXXX.kltnew", private until it takes the final name in the same way; a receive
   killed part way leaves it behind under that name. An appended file is written in place at
   the end of the file at the name; a record on that file (an extended attribute) says which
   file it is, the length it started from and the length written up to, until the receive is
   done. A receive that fails cuts the file back to its start; one that was killed is cut back
   by the next append to the name that writes, and only when the file is still the one
   recorded and ends where the record says: a receive never cuts back what it did not write,
   and never removes, empties or renames over a file it did not make. One receive at a time
   writes a name: it holds a lock named
   after the directory and the name, an abstract local socket, which the end of its process
   lets go. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "klfileint.h"

#define TARGET_TAG "File target"
#define KEPT_SUFFIX ".kltpart" /* where a receive that failed keeps what it wrote */
#define SPARE_SUFFIX ".kltnew" /* a replaced file's own name just before it takes the final one */
#define APPEND_RECORD "user.klt.append" /* on a file being appended to: "dev:ino:start:end" */
#define SIBLING_EXTRA 40                /* room a sibling name needs beyond the target's path */
#define KEPT_PREFIX 200                 /* bytes of a long name its sibling names keep */

struct klFileTarget {
    int fd;          /* the unnamed work file, or the file appended to in place */
    int lock;        /* the name's lock, a bound socket */
    int disposition; /* KLPOL_INT_FILE_DISP: 0 new, 1 overwrite, 2 append */
    int inPlace;     /* an append onto the file that was at the name */
    int done;        /* the file took its name (an append: it is whole) */
    int named;       /* the work file has a name of its own, spare, that this receive made */
    off_t start;     /* in place: the file's length before the append */
    off_t leftAt;    /* in place: where a killed append left the file, to cut back; 0: none */
    int unrecorded;  /* in place: the file system keeps no record */
    char* path;      /* the final name */
    char* kept;      /* the name a receive that failed keeps its data under */
    char* spare;     /* the work file's own name: a replace's for the whole file, or the one
                        it is written under on a file system without unnamed files */
};

/* ---- checks ------------------------------------------------------------------------------ */

/* 0 when the file system of dir has a block left to write (one that counts no blocks is
   taken as having room), else ENOSPC. */
static int roomLeft(const char* dir) {
    struct statvfs vs;
    if (statvfs(dir, &vs) != 0 || vs.f_blocks == 0) return 0;
    return (geteuid() == 0 ? vs.f_bfree : vs.f_bavail) == 0 ? ENOSPC : 0;
}

/* Runs f on the directory that holds path (up to its last '/', else the current one). */
static int onDir(char* path, int (*f)(const char* dir, void* arg), void* arg) {
    char* slash = strrchr(path, '/');
    if (slash == NULL) return f(".", arg);
    char* cut = slash == path ? slash + 1 : slash;
    char kept = *cut;
    *cut = '\0';
    int rc = f(path, arg);
    *cut = kept;
    return rc;
}

/* 0 when dir is a directory that may be written and has room (its status in *arg); otherwise
   the error number. */
static int dirUsable(const char* dir, void* arg) {
    struct stat* st = (struct stat*)arg;
    if (stat(dir, st) != 0) return errno;
    if (!S_ISDIR(st->st_mode)) return ENOTDIR;
    if (access(dir, W_OK | X_OK) != 0) return errno;
    return roomLeft(dir);
}

/* 0 for a regular file; otherwise why a received file may not take its place: ELOOP for a
   symbolic link (never followed), EISDIR for a directory, else KLFILE_NOT_REGULAR. */
static int regularFile(mode_t mode) {
    if (S_ISLNK(mode)) return ELOOP;
    if (S_ISDIR(mode)) return EISDIR;
    return S_ISREG(mode) ? 0 : KLFILE_NOT_REGULAR;
}

/* 1 when the process may rename over a file of owner in a sticky directory of dirOwner: it
   owns one of them or has the capability to act as any file's owner. */
static int mayRenameOver(uid_t owner, uid_t dirOwner) {
    uid_t me = geteuid();
    if (me == owner || me == dirOwner) return 1;
    struct __user_cap_header_struct h = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct d[_LINUX_CAPABILITY_U32S_3];
    return syscall(SYS_capget, &h, d) == 0 && (d[0].effective & (1u << CAP_FOWNER)) != 0;
}

/* 0 when the file path may be written under disposition (and, for an append, read); otherwise
   the error number, EEXIST for a name that a new file may not take, EPERM for a file that a
   replace could not rename over (another user's, in a sticky directory). */
static int targetUsable(char* path, int disposition) {
    struct stat dir, st;
    int rc = onDir(path, dirUsable, &dir);
    if (rc != 0) return rc;
    if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : errno;
    if (disposition == 0) return EEXIST;
    if ((rc = regularFile(st.st_mode)) != 0) return rc;
    if (access(path, disposition == 2 ? R_OK | W_OK : W_OK) != 0) return errno;
    if (disposition == 1 && (dir.st_mode & S_ISVTX) && !mayRenameOver(st.st_uid, dir.st_uid))
        return EPERM;
    return 0;
}

/* ---- names and locks --------------------------------------------------------------------- */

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

static int statDir(const char* dir, void* arg) {
    return stat(dir, (struct stat*)arg) == 0 ? 0 : errno;
}

/* The lock of the name path: an abstract socket named after its directory (device and inode)
   and two hashes of its last component. 0 with *pLock, EBUSY while another receive holds it,
   else the error number. */
static int lockName(char* path, int* pLock) {
    struct stat dir;
    int rc = onDir(path, statDir, &dir);
    if (rc != 0) return rc;
    const char* slash = strrchr(path, '/');
    const unsigned char* base = (const unsigned char*)(slash != NULL ? slash + 1 : path);
    uint64_t h1 = 14695981039346656037ull, h2 = 5381;
    for (const unsigned char* c = base; *c != '\0'; c++) {
        h1 = (h1 ^ *c) * 1099511628211ull;
        h2 = h2 * 33 + *c;
    }
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    int n = snprintf(a.sun_path + 1, sizeof a.sun_path - 1, "klt-file/%llx/%llx/%016llx%016llx",
                     (unsigned long long)dir.st_dev, (unsigned long long)dir.st_ino,
                     (unsigned long long)h1, (unsigned long long)h2);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    if (bind(fd, (struct sockaddr*)&a,
             (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n)) != 0) {
        rc = errno == EADDRINUSE ? EBUSY : errno;
        close(fd);
        return rc;
    }
    *pLock = fd;
    return 0;
}

/* ---- appends ----------------------------------------------------------------------------- */

/* The record of the append on t's file: the file (device and inode), the length it had
   before and the length it has now, which the receive has written up to. 0 or the error
   number; a file system without extended attributes takes the append unrecorded. */
static int writeRecord(klFileTarget* t) {
    struct stat st;
    char v[96];
    if (t->unrecorded) return 0;
    if (fstat(t->fd, &st) != 0) return errno;
    int n = snprintf(v, sizeof v, "%llu:%llu:%lld:%lld", (unsigned long long)st.st_dev,
                     (unsigned long long)st.st_ino, (long long)t->start, (long long)st.st_size);
    if (fsetxattr(t->fd, APPEND_RECORD, v, (size_t)n, 0) == 0) return 0;
    if (errno != ENOTSUP) return errno;
    KLTR_TEXT("The file system keeps no record of the append's start");
    t->unrecorded = 1;
    return 0;
}

static int removeRecord(klFileTarget* t) {
    if (t->unrecorded || fremovexattr(t->fd, APPEND_RECORD) == 0) return 0;
    return errno == ENODATA || errno == ENOTSUP ? 0 : errno;
}

/* The length to cut the file fd (status st) back to when a killed append's record is on it:
   the record is of this very file and the file ends where the append had written up to
   (anything appended since, a copy, or a record of another file leaves it as it is); else
   -1. */
static off_t killedAppendStart(int fd, const struct stat* st) {
    char v[96], extra;
    unsigned long long dev, ino;
    long long start, end;
    ssize_t n = fgetxattr(fd, APPEND_RECORD, v, sizeof v - 1);
    if (n <= 0) return -1;
    v[n] = '\0';
    if (sscanf(v, "%llu:%llu:%lld:%lld%c", &dev, &ino, &start, &end, &extra) != 4 ||
        dev != (unsigned long long)st->st_dev || ino != (unsigned long long)st->st_ino ||
        end != (long long)st->st_size || start < 0 || start >= end)
        return -1;
    return (off_t)start;
}

/* An append: the regular file at the name, if any, opened to write at its end and locked
   (flock, against a receive that appends to it through another name), its length the
   append's start and the append recorded on it. A record of an append that a killed receive
   left, which applies to the file, stays for now: this receive cuts it back when it writes
   (klFileTargetStream), so one that takes nothing leaves it as it is. 0 also when there is no
   such file or it cannot be opened for writing (the checks then say why); EBUSY while
   another receive appends to it. Nothing is opened for New or Overwrite: an open for writing
   is seen by those who watch the file. */
static int settleExisting(klFileTarget* t) {
    struct stat st;
    if (t->disposition != 2 || lstat(t->path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    int fd = open(t->path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    int rc = 0;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        rc = errno == EWOULDBLOCK ? EBUSY : errno;
    else if (fcntl(fd, F_SETFL, O_APPEND) != 0)
        rc = errno;
    if (rc != 0) {
        close(fd);
        return rc;
    }
    t->fd = fd;
    t->inPlace = 1;
    t->start = st.st_size;
    off_t killed = killedAppendStart(fd, &st);
    if (killed >= 0) {
        KLTR_TEXT("An append a receive left unfinished, from %lld bytes", (long long)killed);
        t->leftAt = st.st_size;
        t->start = killed;
    }
    return 0;
}

/* The first write is near: an append a killed receive left is cut back, when the file still
   ends where it left it (else it stays as it is, this append starting at the file's end);
   then this append's record. 0 or the error number. */
static int cutKilledAppend(klFileTarget* t) {
    struct stat st;
    if (fstat(t->fd, &st) != 0) return errno;
    if (st.st_size != t->leftAt) {
        t->start = st.st_size;
    } else {
        KLTR_TEXT("An append left unfinished: the file is cut back to %lld bytes",
                  (long long)t->start);
        if (ftruncate(t->fd, t->start) != 0) return errno;
    }
    t->leftAt = 0;
    return writeRecord(t);
}

int klFileTargetWritten(klFileTarget* t) {
    return t->inPlace && !t->done && t->leftAt == 0 ? writeRecord(t) : 0;
}

/* ---- the work file ------------------------------------------------------------------------ */

/* The test switch: 0 the file system as it is; 1 as one that makes no unnamed files; 2 as one
   that also cannot rename without replacing (a network file system). */
static int namedWorkFiles;

void klFileNamedWorkFiles(int kind) { __atomic_store_n(&namedWorkFiles, kind, __ATOMIC_SEQ_CST); }

static int openUnnamed(const char* dir, void* arg) {
    if (__atomic_load_n(&namedWorkFiles, __ATOMIC_SEQ_CST) != 0) return EOPNOTSUPP;
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    *(int*)arg = fd;
    return 0;
}

/* 1 while the work file's own name still names it. */
static int ownSpare(klFileTarget* t) {
    struct stat a, b;
    return t->named && fstat(t->fd, &a) == 0 && lstat(t->spare, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

/* The work file loses its own name (when that still names it). */
static void dropSpare(klFileTarget* t) {
    if (ownSpare(t) && unlink(t->spare) != 0)
        KLTR_TEXT("The work file '%s' stays, errno %d", t->spare, errno);
    t->named = 0;
}

/* A fresh own name for the work file in t->spare, ".<name>.XXXXXXXX.kltnew" beside the
   target, made by make: 0, EEXIST for a name taken (another is tried), else the error. */
static int spareName(klFileTarget* t, int (*make)(klFileTarget*)) {
    int rc = EEXIST;
    for (int tries = 0; tries < 16 && rc == EEXIST; tries++) {
        char suffix[32];
        snprintf(suffix, sizeof suffix, ".%08x%s", (unsigned)klPcRandom64(), SPARE_SUFFIX);
        siblingName(t->path, suffix, t->spare);
        rc = make(t);
    }
    if (rc == 0) t->named = 1;
    return rc == EEXIST ? EAGAIN : rc;
}

/* The work file made under its own name, for its owner only until it takes its final mode. */
static int createSpare(klFileTarget* t) {
    t->fd = open(t->spare, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return t->fd >= 0 ? 0 : errno;
}

/* The work file: an unnamed one, else one under a name of its own. 0 or the error number. */
static int openWork(klFileTarget* t) {
    int rc = onDir(t->path, openUnnamed, &t->fd);
    if (rc != EOPNOTSUPP && rc != EISDIR) return rc; /* EISDIR: a kernel without them */
    KLTR_TEXT("The file system makes no unnamed files, errno %d", rc);
    return spareName(t, createSpare);
}

/* The work file given the name: never over a file that has it (EEXIST). */
static int linkWork(klFileTarget* t, const char* name) {
    char proc[40];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", t->fd);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    int rc = errno;
    if (rc == ENOENT && access(proc, F_OK) != 0) { /* no /proc */
        if (t->named)
            rc = !ownSpare(t) ? ENOENT : link(t->spare, name) == 0 ? 0 : errno;
        else /* a process that may link so */
            rc = linkat(t->fd, "", AT_FDCWD, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
    }
    return rc;
}

static int linkSpare(klFileTarget* t) { return linkWork(t, t->spare); }

/* The work file takes the name, never over a file that has it (EEXIST), and one with a name
   of its own loses that: it is moved, or, where the file system cannot move it so, given
   the name as a second one. 0 or the error number. */
static int nameWork(klFileTarget* t, const char* name) {
    if (!t->named) return linkWork(t, name);
    if (!ownSpare(t)) return ENOENT;
    int rc = __atomic_load_n(&namedWorkFiles, __ATOMIC_SEQ_CST) == 2 ? EINVAL : 0;
    if (rc == 0 && renameat2(AT_FDCWD, t->spare, AT_FDCWD, name, RENAME_NOREPLACE) == 0) {
        t->named = 0;
        return 0;
    }
    if (rc == 0) rc = errno;
    if (rc == EINVAL || rc == ENOSYS) {
        rc = linkWork(t, name);
        if (rc == 0) dropSpare(t);
    }
    return rc;
}

/* The mode a new file is made with: 0666 less the umask, as the system gives it (setting
   the umask to learn it would change it for every thread meanwhile); 0600 when it does not. */
static mode_t newFileMode(void) {
    unsigned mask = 077;
    char line[128];
    FILE* f = fopen("/proc/self/status", "re");
    if (f != NULL) {
        while (fgets(line, sizeof line, f) != NULL)
            if (sscanf(line, "Umask: %o", &mask) == 1) break;
        fclose(f);
    }
    return (mode_t)(0666 & ~mask);
}

static klFileTarget* newTarget(int disposition, int nameLen, const char* name) {
    size_t room = (size_t)nameLen + SIBLING_EXTRA;
    klFileTarget* t =
        (klFileTarget*)klMalloc(TARGET_TAG, sizeof *t + (size_t)nameLen + 1 + 2 * room);
    if (t == NULL) return NULL;
    memset(t, 0, sizeof *t);
    t->fd = t->lock = -1;
    t->disposition = disposition;
    t->path = (char*)(t + 1);
    t->kept = t->path + nameLen + 1;
    t->spare = t->kept + room;
    memcpy(t->path, name, (size_t)nameLen);
    t->path[nameLen] = '\0';
    siblingName(t->path, KEPT_SUFFIX, t->kept);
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
    int rc = 0;
    *target = NULL;
    if (t == NULL) {
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        goto out;
    }
    if ((rc = lockName(t->path, &t->lock)) == EBUSY)
        KLTR_TEXT("Another receive is writing '%s'", t->path);
    if (rc == 0) rc = settleExisting(t);
    if (rc == EBUSY && disposition == 0) rc = EEXIST;
    if (rc == 0) rc = targetUsable(t->path, disposition);
    if (rc == 0 && t->inPlace && t->leftAt == 0) rc = writeRecord(t);
    if (rc == 0 && !t->inPlace) rc = openWork(t);
    if (rc != 0) {
        refusal(rc, t->path, status);
        klFileUnreserve(&t);
    }
    *target = t;
out:
    KLTR_EXIT("klFileReserve", status->code);
    return *target != NULL;
}

/* Releases the target. One whose file did not take its name: with discard (nothing was
   written) it is let go as it is; otherwise an append is cut back to the file's old length
   and a work file that holds data is kept under the kept name, when that name is free. A
   work file's own name goes. The record of an append goes, but for one a killed receive left
   that this one did not reach. */
static void release(klFileTarget** target, int discard) {
    klFileTarget* t = *target;
    if (t == NULL) return;
    if (t->fd >= 0 && !t->done) {
        struct stat st;
        if (t->inPlace) {
            if (t->leftAt > 0) {
                /* the record is the killed receive's: it stays */
            } else if (!discard && fstat(t->fd, &st) == 0 && st.st_size > t->start &&
                       ftruncate(t->fd, t->start) != 0) {
                KLTR_TEXT("The append cannot be cut back, errno %d", errno);
            } else if (removeRecord(t) != 0) {
                KLTR_TEXT("The append's record stays, errno %d", errno);
            }
        } else if (!discard && fstat(t->fd, &st) == 0 && st.st_size > 0) {
            int rc = nameWork(t, t->kept);
            if (rc == 0)
                KLTR_TEXT("What was written is kept as '%s'", t->kept);
            else
                KLTR_TEXT("What was written cannot be kept as '%s', errno %d", t->kept, rc);
        }
    }
    if (t->named) dropSpare(t);
    if (t->fd >= 0) close(t->fd);
    if (t->lock >= 0) close(t->lock);
    klFree(TARGET_TAG, t);
    *target = NULL;
}

void klFileUnreserve(klFileTarget** target) { release(target, 1); }

void klFileTargetClose(klFileTarget** target) { release(target, 0); }

FILE* klFileTargetStream(klFileTarget* t, const char* mode) {
    int rc = t->inPlace && t->leftAt > 0 ? cutKilledAppend(t) : 0;
    if (rc != 0) {
        errno = rc;
        return NULL;
    }
    int fd = fcntl(t->fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return NULL;
    FILE* f = fdopen(fd, mode);
    if (f == NULL) {
        int err = errno;
        close(fd);
        errno = err;
        return NULL;
    }
    /* unbuffered: every write reaches the file or fails, and says how much reached it */
    setvbuf(f, NULL, _IONBF, 0);
    return f;
}

klFile* klFileOpenTarget(klFileTarget** target, KLHMSG message, KLERRCODE* status) {
    klFileTarget* t = *target;
    return klFileOpenInto(t->disposition, message, t->path, target, status);
}

/* ---- the final name ---------------------------------------------------------------------- */

/* A replace: the work file takes the old file's owner, group and mode where the process may
   give them, a name of its own beside the target (unless it has one), and then the target's
   name. */
static int replace(klFileTarget* t, const struct stat* old) {
    if (fchown(t->fd, old->st_uid, old->st_gid) != 0) {
        KLTR_TEXT("The replaced file's owner is not kept, errno %d", errno);
        if (fchown(t->fd, (uid_t)-1, old->st_gid) != 0) KLTR_TEXT("Nor its group");
    }
    if (fchmod(t->fd, old->st_mode & 0777) != 0) return errno;
    int rc = t->named ? (ownSpare(t) ? 0 : ENOENT) : spareName(t, linkSpare);
    if (rc == 0 && rename(t->spare, t->path) != 0) return errno; /* its own name stays */
    if (rc == 0) t->named = 0;
    return rc;
}

int klFileTargetCommit(klFileTarget* t) {
    int rc = 0;
    struct stat st;
    KLTR_TEXT("Giving the file its name '%s'", t->path);
    if (t->inPlace) {
        /* the file written to must still be the one at the name: removed (ENOENT) or
           replaced (EEXIST) meanwhile, the receive fails and the data are not lost unseen */
        struct stat mine;
        if (fstat(t->fd, &mine) != 0 || lstat(t->path, &st) != 0)
            rc = errno;
        else if (st.st_dev != mine.st_dev || st.st_ino != mine.st_ino)
            rc = EEXIST;
        else
            rc = removeRecord(t);
    } else {
        /* a replace of the file at the name now, which must be a regular file; else the name
           taken as by a new file (a work file with a name of its own takes a new file's mode
           first; one that replaces a file takes that file's mode straight away) */
        int old = t->disposition == 1 && lstat(t->path, &st) == 0;
        if (!old) {
            rc = t->named && fchmod(t->fd, newFileMode()) != 0 ? errno : nameWork(t, t->path);
            if (rc == EEXIST && t->disposition == 1) { /* a file made there meanwhile */
                old = 1;
                rc = lstat(t->path, &st) == 0 ? 0 : errno;
            }
        }
        if (old && rc == 0 && (rc = regularFile(st.st_mode)) == 0) rc = replace(t, &st);
    }
    if (rc == 0) t->done = 1;
    if (rc != 0) KLTR_TEXT("The file cannot take its name, errno %d", rc);
    return rc;
}
