/* Which processes use the store: each process that opens it holds a lock on one byte of the
   store's file (far beyond its data and SQLite's own lock bytes) for as long as it has the
   store open, at an offset of its own, its key. The kernel drops the lock when the process
   ends, however it ends, so a key whose byte nobody holds belongs to a process that no longer
   uses this store: one that died, one of another store (a copied directory, another store's
   turn file) or one in another PID namespace that ended. Process ids cannot tell that across
   PID namespaces that share the directory; the lock can, since every process locks the same
   file. The locks are open file description locks: a second handle of the file in this
   process, or SQLite closing one of its own, does not drop them, and a child after fork lets go
   of its parent's handle so that the key ends with its owner. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "store.h"

namespace hvqm {

namespace {

const off_t kLiveBase = (off_t)3 << 29; /* 1.5 GiB: past SQLite's lock bytes at 1 GiB */
const int64_t kLiveKeys = (int64_t)1 << 28;

int gFd = -1;      /* the store's file, opened for the lock */
int64_t gKey = 0;  /* this process's key, 0 none */
std::string gPath; /* the store's file name */
dev_t gDev = 0;    /* and the file it named when opened */
ino_t gIno = 0;

bool lockAt(int cmd, short type, int64_t key, int64_t count, struct flock* out) {
    struct flock l = {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = kLiveBase + key;
    l.l_len = count;
    bool ok = fcntl(gFd, cmd, &l) == 0;
    if (out) *out = l;
    return ok;
}

/* Held by another process (by an open description other than this process's). */
bool heldByOther(int64_t key, int64_t count) {
    struct flock l;
    return lockAt(F_OFD_GETLK, F_WRLCK, key, count, &l) && l.l_type != F_UNLCK;
}

} // namespace

int32_t liveOpen(const std::string& path, bool* alone) {
    liveClose();
    if (openOwnFile(path.c_str(), false, &gFd) != OwnFile::Ok) return HVRC_Q_MGR_NOT_AVAILABLE;
    struct stat st;
    if (fstat(gFd, &st) != 0) return HVRC_Q_MGR_NOT_AVAILABLE;
    /* a relative name taken as at the open, as SQLite takes it: the program may change its
       working directory later */
    char cwd[4096];
    gPath = path[0] == '/' || !getcwd(cwd, sizeof cwd) ? path : std::string(cwd) + "/" + path;
    gDev = st.st_dev;
    gIno = st.st_ino;
    for (int attempt = 0; attempt < 64 && !gKey; attempt++) {
        uint32_t r = 0;
        if (getrandom(&r, sizeof r, 0) != (ssize_t)sizeof r) r = (uint32_t)(nowMs() * 2654435761u);
        int64_t key = 1 + (int64_t)(r % (uint32_t)(kLiveKeys - 1));
        if (lockAt(F_OFD_SETLK, F_WRLCK, key, 1, nullptr))
            gKey = key;
        else if (errno != EAGAIN && errno != EACCES)
            break;
    }
    if (!gKey) {
        /* the handle stays until the store is closed: closing it now would drop the locks
           SQLite holds on the file */
        noteOnce(path +
                 ": the store's file cannot be locked here, so whether the processes using it"
                 " live cannot be told; not used");
        return HVRC_Q_MGR_NOT_AVAILABLE;
    }
    *alone = !heldByOther(1, kLiveKeys - 1);
    return 0;
}

/* Only once SQLite has closed the file: closing a handle of it drops the process's own locks
   on it, SQLite's among them. */
void liveClose() {
    if (gFd >= 0) close(gFd);
    gFd = -1;
    gKey = 0;
}

int64_t liveKey() { return gKey; }

bool liveSameFile() {
    if (gFd < 0) return true;
    struct stat st;
    if (stat(gPath.c_str(), &st) != 0) return errno != ENOENT && errno != ENOTDIR;
    return st.st_dev == gDev && st.st_ino == gIno;
}

bool liveHeld(int64_t key) {
    if (key <= 0 || key >= kLiveKeys || gFd < 0) return false;
    return key == gKey || heldByOther(key, 1);
}

void liveForked() {
    /* the parent's description stays with the parent: this process's own comes with its open */
    if (gFd >= 0) close(gFd);
    gFd = -1;
    gKey = 0;
}

} // namespace hvqm
