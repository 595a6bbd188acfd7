/* The store's SQLite VFS, through which it is always opened: it passes every call on to the
   default one, but first checks each file SQLite opens or makes beside the store (the store,
   its write-ahead log, rollback journal and shared memory) as one of this user's own (see
   openOwnFile), and, when a fault is armed for tests (hvqmCtlStoreFault), fails writes or
   syncs of those files as a failing or full disk would.

   Every kWriteOutBytes written to the write-ahead log, the kernel is asked to start writing
   the log to the disk, so that the sync of the next checkpoint (or of a synced commit) finds
   little left to wait for. That changes neither what reaches the file nor when. */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <string.h>

#include <atomic>

#include "store.h"

namespace hvqm {

namespace {

/* The armed fault: its kind, operations of the kind still to pass, operations to fail. */
std::atomic<int32_t> gFault{0};
std::atomic<int32_t> gSkip{0};
std::atomic<int32_t> gLeft{0};
std::atomic<int64_t> gSyncs{0};  /* syncs of the store's files made by this process */
std::atomic<int32_t> gKillAt{0}; /* writes and syncs until the process kills itself, 0 never */
std::atomic<int32_t> gKillSignal{SIGKILL}; /* the signal it ends with */

sqlite3_vfs gVfs;

struct FaultFile {
    sqlite3_file base;
    sqlite3_file* real;   /* the default VFS's file, right after this record */
    const char* name;     /* as SQLite named it; valid until the file is closed */
    bool shmChecked;      /* the shared-memory file beside it was checked */
    int outFd;            /* the log opened again, to start its write-out; -1: not the log */
    sqlite3_int64 unsent; /* bytes written to the log since its write-out was last started */
};

const sqlite3_int64 kWriteOutBytes = 256 * 1024;

sqlite3_file* real(sqlite3_file* f) { return ((FaultFile*)f)->real; }

/* A crash of the process before this write or sync, when one is armed for it: the signal with
   its default action, as a fault or an abort in this thread would end it. */
void crashPoint() {
    int32_t left = gKillAt.load();
    while (left > 0 && !gKillAt.compare_exchange_weak(left, left - 1)) {}
    if (left != 1) return;
    int sig = gKillSignal.load();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    kill(getpid(), SIGKILL);
}

/* True when this operation of the kind is to fail. */
bool fires(int32_t kind) {
    if (gFault.load() != kind) return false;
    if (gSkip.load() > 0 && gSkip.fetch_sub(1) > 0) return false;
    int32_t left = gLeft.load();
    while (left != 0) { /* -1: every operation until cleared */
        if (left < 0 || gLeft.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
    crashPoint();
    if (fires(HVQM_FAULT_WRITE)) return SQLITE_IOERR_WRITE;
    if (gFault.load() == HVQM_FAULT_FULL) {
        sqlite3_int64 size = 0;
        if (real(f)->pMethods->xFileSize(real(f), &size) == SQLITE_OK && off + n > size &&
            fires(HVQM_FAULT_FULL))
            return SQLITE_FULL;
    }
    int rc = real(f)->pMethods->xWrite(real(f), p, n, off);
    FaultFile* ff = (FaultFile*)f;
    if (rc == SQLITE_OK && ff->outFd >= 0 && (ff->unsent += n) >= kWriteOutBytes) {
        sync_file_range(ff->outFd, 0, 0, SYNC_FILE_RANGE_WRITE);
        ff->unsent = 0;
    }
    return rc;
}

int xSync(sqlite3_file* f, int flags) {
    crashPoint();
    if (fires(HVQM_FAULT_SYNC)) return SQLITE_IOERR_FSYNC;
    gSyncs.fetch_add(1);
    return real(f)->pMethods->xSync(real(f), flags);
}

int xClose(sqlite3_file* f) {
    FaultFile* ff = (FaultFile*)f;
    if (ff->outFd >= 0) close(ff->outFd);
    return real(f)->pMethods->xClose(real(f));
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
    return real(f)->pMethods->xRead(real(f), p, n, off);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return real(f)->pMethods->xTruncate(real(f), size);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int xLock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int xUnlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xSectorSize(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int xDeviceCharacteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    FaultFile* ff = (FaultFile*)f;
    if (!ff->shmChecked && ff->name) {
        if (checkOwnFile(std::string(ff->name) + "-shm", true) != 0) return SQLITE_CANTOPEN;
        ff->shmChecked = true;
    }
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
    return real(f)->pMethods->xFetch(real(f), off, n, out);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), off, p);
}

const sqlite3_io_methods kMethods = {3,
                                     xClose,
                                     xRead,
                                     xWrite,
                                     xTruncate,
                                     xSync,
                                     xFileSize,
                                     xLock,
                                     xUnlock,
                                     xCheckReservedLock,
                                     xFileControl,
                                     xSectorSize,
                                     xDeviceCharacteristics,
                                     xShmMap,
                                     xShmLock,
                                     xShmBarrier,
                                     xShmUnmap,
                                     xFetch,
                                     xUnfetch};

int xOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    sqlite3_vfs* under = (sqlite3_vfs*)vfs->pAppData;
    FaultFile* ff = (FaultFile*)f;
    ff->real = (sqlite3_file*)(ff + 1);
    ff->name = name;
    ff->shmChecked = false;
    ff->outFd = -1;
    ff->unsent = 0;
    f->pMethods = nullptr;
    if (name && checkOwnFile(name, (flags & SQLITE_OPEN_CREATE) != 0) != 0) return SQLITE_CANTOPEN;
    int rc = under->xOpen(under, name, ff->real, flags, outFlags);
    /* the default VFS's files have every method of version 3 */
    f->pMethods = ff->real->pMethods != nullptr ? &kMethods : nullptr;
    /* SQLite takes no lock on the log itself, so a second handle of it drops none */
    if (rc == SQLITE_OK && name && (flags & SQLITE_OPEN_WAL) &&
        openOwnFile(name, false, &ff->outFd) != OwnFile::Ok)
        ff->outFd = -1;
    return rc;
}

/* A name that holds something else than this user's own file is not deleted either: SQLite
   removes a log it finds beside a new store. */
int xDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    sqlite3_vfs* under = (sqlite3_vfs*)vfs->pAppData;
    if (checkOwnFile(name, false) != 0) return SQLITE_IOERR_DELETE;
    return under->xDelete(under, name, syncDir);
}

/* Each binding library registers its own, so that its faults and counters are the ones its
   store handles meet when both are loaded in one process. */
#ifdef HVQM_CLIENT
const char kVfsName[] = "hvqm-fault-client";
#else
const char kVfsName[] = "hvqm-fault-server";
#endif

} // namespace

const char* faultVfsName() {
    static const bool registered = [] {
        sqlite3_vfs* under = sqlite3_vfs_find(nullptr);
        if (under == nullptr || under->iVersion < 3) return false;
        gVfs = *under; /* everything but opening and deleting files goes straight on */
        gVfs.zName = kVfsName;
        gVfs.pAppData = under;
        gVfs.szOsFile = (int)sizeof(FaultFile) + under->szOsFile;
        gVfs.xOpen = xOpen;
        gVfs.xDelete = xDelete;
        gVfs.pNext = nullptr;
        return sqlite3_vfs_register(&gVfs, 0) == SQLITE_OK;
    }();
    return registered ? kVfsName : nullptr;
}

} // namespace hvqm

using namespace hvqm;

HVQM_EXPORT int32_t hvqmCtlStoreFault(int32_t fault, int32_t nth, int32_t count) {
    if (fault < 0 || fault > HVQM_FAULT_FULL) return HVRC_OPTIONS_ERROR;
    if (fault != 0 && (nth < 1 || count == 0 || count < -1)) return HVRC_OPTIONS_ERROR;
    gFault.store(0);
    gSkip.store(nth - 1);
    gLeft.store(count);
    gFault.store(fault);
    return 0;
}

HVQM_EXPORT int32_t hvqmCtlStoreSignalAt(int32_t nth, int32_t signal) {
    if (nth < 0 || signal <= 0 || signal >= NSIG || signal == SIGSTOP) return HVRC_OPTIONS_ERROR;
    gKillSignal.store(signal);
    gKillAt.store(nth);
    return 0;
}

HVQM_EXPORT int32_t hvqmCtlStoreKillAt(int32_t nth) { return hvqmCtlStoreSignalAt(nth, SIGKILL); }

HVQM_EXPORT int32_t hvqmCtlHoldQueueStates(int32_t on) {
    std::lock_guard<std::mutex> lk(E.smu);
    sharedHold(on != 0);
    return 0;
}

HVQM_EXPORT int32_t hvqmCtlStoreSyncs(int64_t* syncs) {
    if (!syncs) return HVRC_OPTIONS_ERROR;
    *syncs = gSyncs.load();
    return 0;
}
