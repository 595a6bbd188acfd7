/* The store's writers take turns: a ticket lock in a small file shared by every process that
   opens the store ("hvqm.db.turn", mapped). A writer draws a ticket and waits, on a futex,
   until the ticket is served; the holder serves the next one when its transaction ends. So
   writers get the store in the order they asked, never starved by a process that loops on
   commits, and SQLite's own write lock is rarely contended. A ticket whose process no longer
   has this store open (it died, or it is a process of another store whose file was copied
   here: see liveHeld) is skipped by the waiters; SQLite's lock still keeps the store
   consistent if a turn is ever skipped wrongly, and a writer that has waited kGiveUpMs goes on
   without its turn.

   The file is trusted only as far as it is checked: this user's own regular file (files.cpp)
   of its size, with its magic word and layout and its counters in range, checked again
   before every transaction and wait (a transaction's queue states only once it has begun). A
   damaged file (garbage, a wrong size) is rebuilt in place by the first process that finds it
   so, under an exclusive lock on the file and SQLite's write lock, so that no write
   transaction runs meanwhile; the rebuild starts a new epoch, and tickets drawn before it are
   drawn again. A
   file removed since it was opened is opened again by name; one cut short under the mapping
   (a touch of the pages beyond its end would end the process with SIGBUS) has its mapping
   replaced by pages of the process's own, which no check passes, and is mapped again. A file
   that cannot be used (not writable, not mappable) leaves writers without turns, said once on
   stderr; it is tried again once a second. A link, or a file of another kind or user, at its
   name refuses the store.

   The file also holds the counters that waiting gets sleep on: one for each group of queues
   (queue id modulo kWakeSlots), and for the gets that select by an id one for each group of
   queues and way of an id (see idSlot). A change that may release a get waiting on a queue
   bumps its counter (a message that such gets may select, only theirs) after the change is
   committed, and wakes the gets asleep on it if any are counted.
   A get reads the counter before it looks at the store and sleeps only while the counter still
   holds that value (the futex checks it), so no change is lost between its look and its sleep.
   A sleeper killed in its sleep leaves its count behind: that costs a wake-up call per change,
   nothing more. A rebuild, or a process letting go of a file, bumps every counter, so that the
   sleepers look again (and move to the new file). */
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "turns.h"

namespace hvqm {

namespace {

const uint32_t kMaxWaiters = 1u << 20; /* more is garbage */
const int64_t kDeadCheckMs = 100;      /* no progress this long: is the holder alive? */
const int64_t kUnclaimedMs = 1000;     /* a ticket drawn but never claimed: skipped */
const int64_t kGiveUpMs = 10000;       /* no turn this long: go on without one */
const int64_t kLockWaitMs = 2000;      /* another process checking or rebuilding the file */
const int64_t kRetryMs = 1000;         /* an unusable file is tried again after this */

/* The file as this process has it open. */
struct TurnFile {
    std::string path;
    int fd = -1;
    Turns* t = nullptr;  /* null: writers go without turns */
    uint64_t gen = 0;    /* counts the opens, to tell one mapping from another */
    int64_t retryAt = 0; /* then: when to try the file again */
};
TurnFile gF;

/* Mappings of files this process has let go of while one of its gets slept on them: unmapped
   when none sleeps any more. */
std::vector<Turns*> gRetired;
int gSleeping = 0; /* gets of this process asleep on a mapping */

/* The turn this process holds. */
int gDepth = 0; /* nested holds (a write transaction inside another) */
bool gHeld = false;
uint32_t gMine = 0, gMineEpoch = 0;
uint64_t gMineGen = 0;

/* `bits`: the waiter's bits for FUTEX_WAIT_BITSET, the bits to wake for FUTEX_WAKE_BITSET. */
long futex(std::atomic<uint32_t>* word, int op, uint32_t val, const struct timespec* ts,
           uint32_t bits = FUTEX_BITSET_MATCH_ANY) {
    return syscall(SYS_futex, (uint32_t*)word, op, val, ts, nullptr, bits);
}

/* Writers wait for their ticket on `serving` with a bit of their own of 32, so that a turn
   passed on wakes the writer whose ticket it now is (and those that share its bit), not every
   one waiting; and the writer whose ticket comes next, which watches `serving` for up to
   kWatchUs before it sleeps again, while the machine has a CPU to spare (cpuToSpare): under a
   queue of writers the turn then passes on without the wait for a wake-up, which takes longer
   than a transaction. */
const int64_t kWatchUs = 150;
uint32_t ticketBit(uint32_t ticket) { return 1u << (ticket % 32); }

/* Wakes the writers waiting for `served`, the ticket `serving` now holds, and the next. */
void wakeServed(Turns* t, uint32_t served) {
    if (t->waiters.load())
        futex(&t->serving, FUTEX_WAKE_BITSET, INT32_MAX, nullptr,
              ticketBit(served) | ticketBit(served + 1));
}

/* Counts one sleeper less, never below zero (a rebuild may have cleared the count). */
void down(std::atomic<uint32_t>& count) {
    uint32_t n = count.load();
    while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {}
}

/* A counter of changes (below kWakeSlots: of a group of queues; from it, kIdSlots more: of the
   gets that select by an id) and the gets asleep on it. */
std::atomic<uint32_t>& changeWord(Turns* t, int slot) {
    return slot < kWakeSlots ? t->change[slot] : t->idChange[slot - kWakeSlots];
}
std::atomic<uint32_t>& sleepersOf(Turns* t, int slot) {
    return slot < kWakeSlots ? t->sleepers[slot] : t->idSleepers[slot - kWakeSlots];
}

/* Counts a change and wakes the gets asleep on the counter (-1: on every counter). */
void bump(Turns* t, int slot) {
    for (int i = slot < 0 ? 0 : slot; i < (slot < 0 ? kWakeSlots + kIdSlots : slot + 1); i++) {
        changeWord(t, i).fetch_add(1);
        if (sleepersOf(t, i).load()) futex(&changeWord(t, i), FUTEX_WAKE, INT32_MAX, nullptr);
    }
}

/* The counter of a queue's gets (those that select by an id have their own), and of its gets
   that select by an id of a way. */
int queueSlot(int64_t qid) { return (int)(qid % kWakeSlots); }
int idSlot(int64_t qid, int way) {
    return kWakeSlots + (int)(qid % (kIdSlots / kIdWays)) * kIdWays + way;
}

/* The counter a get waiting for the changes of a wake key sleeps on. */
int slotOf(int64_t key) {
    if (key >= 0) return queueSlot(key);
    int64_t qid;
    int way;
    wakeKeyParts(key, &qid, &way);
    return way == kIdWays ? queueSlot(qid) : idSlot(qid, way);
}

/* The counters in range; `serving` read first, as `next` never falls behind it. */
bool sound(Turns* t) {
    uint32_t s = t->serving.load();
    bool ok = t->magic.load() == kTurnMagic && t->layout.load() == kTurnLayout &&
              t->next.load() - s <= (uint32_t)kSlots && t->waiters.load() <= kMaxWaiters;
    for (int i = 0; ok && i < kWakeSlots + kIdSlots; i++)
        ok = sleepersOf(t, i).load() <= kMaxWaiters;
    return ok;
}

/* Of its size: the mapping can be touched (beyond the end of the file it faults). */
bool whole(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_size == kTurnFileSize;
}

/* Every field written anew; waiters of the old epoch draw again, sleeping gets look again. */
void writeFresh(Turns* t) {
    uint32_t epoch = t->epoch.load() + 1;
    t->magic.store(0);
    t->layout.store(kTurnLayout);
    t->next.store(0);
    t->serving.store(0);
    t->waiters.store(0);
    for (int i = 0; i < kWakeSlots + kIdSlots; i++) sleepersOf(t, i).store(0);
    for (int i = 0; i < kSlots; i++) {
        t->slots[i].pid.store(0);
        t->slots[i].live.store(0);
        t->slots[i].ticket.store((uint32_t)(i - kSlots)); /* matches no ticket to come */
    }
    t->store.store(0);
    t->boot.store(0);
    sharedClear(t);
    t->epoch.store(epoch);
    t->magic.store(kTurnMagic);
    futex(&t->serving, FUTEX_WAKE, INT32_MAX, nullptr);
    for (int i = 0; i < kWakeSlots + kIdSlots; i++) {
        changeWord(t, i).fetch_add(1);
        futex(&changeWord(t, i), FUTEX_WAKE, INT32_MAX, nullptr);
    }
}

/* Runs `f` under SQLite's write lock: no write transaction runs meanwhile. */
template <class F>
bool underWriteLock(F f) {
    if (E.db && sqlite3_exec(E.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    f();
    if (E.db) sqlite3_exec(E.db, "ROLLBACK", nullptr, nullptr, nullptr);
    return true;
}

bool rebuild(Turns* t) {
    return underWriteLock([t] { writeFresh(t); });
}

uint64_t gStore = 0; /* the store this process opened (its id), 0 none yet */

/* This boot of the machine, as a number that is never 0. */
uint64_t bootId() {
    static const uint64_t id = [] {
        char b[64];
        readSmallFile("/proc/sys/kernel/random/boot_id", b, sizeof b);
        uint64_t h = 1469598103934665603ull;
        for (const char* p = b; *p; p++) h = (h ^ (unsigned char)*p) * 1099511628211ull;
        return h ? h : 1;
    }();
    return id;
}

/* Makes the queue states of the mapping this store's, in this boot: kept by another store or
   before a crash they are dropped (under SQLite's write lock). Under the file's lock. */
void bind(Turns* t) {
    uint64_t boot = bootId();
    if (!gStore || (t->store.load() == gStore && t->boot.load() == boot)) return;
    if (t->store.load() || t->boot.load()) {
        if (!underWriteLock([t] { sharedClear(t); })) return;
    }
    t->boot.store(boot);
    t->store.store(gStore);
}

bool lockFile(int fd) {
    int64_t until = monoMs() + kLockWaitMs;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || monoMs() >= until) return false;
        usleep(1000);
    }
    return true;
}

/* The mappings of turn files this process has, for the SIGBUS handler; `lost` when the file
   was cut short under one and its pages replaced. Plain words, read and written with the
   compiler's atomic built-ins, which the handler can use without a sanitizer seeing them. */
struct Mapped {
    char* at;
    bool lost;
};
Mapped gMapped[16];
struct sigaction gPrevBus;

/* A touch of a mapping's pages beyond the end of its file (cut short by hand): the pages
   become zeros of this process's own, which fail every check, and the access goes on; the
   file is mapped again at its next check. Any other SIGBUS goes where it went before.
   The touch may be made inside a sanitizer's runtime: ThreadSanitizer's atomic operations
   run there holding its own locks, and it calls this handler at once. So what the handler
   does for a mapping passes the runtime by: the function is not instrumented, it reads the
   table with relaxed built-ins and replaces the pages with a system call of its own (mmap
   itself is intercepted); an instrumented access or call would take those locks again and
   hang the process with the store's write lock held. */
__attribute__((no_sanitize("thread"))) void onBus(int sig, siginfo_t* si, void* uc) {
    /* one sent by kill, sigqueue or tgkill has no faulting address */
    bool sent = si->si_code <= 0;
    char* a = (char*)si->si_addr;
    for (Mapped& m : gMapped) {
        char* p = __atomic_load_n(&m.at, __ATOMIC_RELAXED);
        if (sent || p == nullptr || a < p || a >= p + kTurnFileSize) continue;
        int saved = errno;
        syscall(SYS_mmap, p, (size_t)kTurnFileSize, PROT_READ | PROT_WRITE,
                MAP_FIXED | MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        errno = saved;
        __atomic_store_n(&m.lost, true, __ATOMIC_RELAXED);
        return;
    }
    if ((gPrevBus.sa_flags & SA_SIGINFO) && gPrevBus.sa_sigaction) {
        gPrevBus.sa_sigaction(sig, si, uc);
    } else if (!(gPrevBus.sa_flags & SA_SIGINFO) && gPrevBus.sa_handler != SIG_DFL &&
               gPrevBus.sa_handler != SIG_IGN) {
        gPrevBus.sa_handler(sig);
    } else if (!(sent && gPrevBus.sa_handler == SIG_IGN)) {
        /* a fault comes again and ends the process; a sent one is raised again, delivered
           once this handler returns */
        signal(SIGBUS, SIG_DFL);
        if (sent) raise(SIGBUS);
    }
}

Turns* mapFile(int fd) {
    static std::once_flag handler;
    std::call_once(handler, [] {
        struct sigaction sa = {};
        sa.sa_sigaction = onBus;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &gPrevBus);
    });
    void* p = mmap(nullptr, kTurnFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return nullptr;
    for (Mapped& m : gMapped) {
        char* none = nullptr;
        if (__atomic_compare_exchange_n(&m.at, &none, (char*)p, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
            __atomic_store_n(&m.lost, false, __ATOMIC_SEQ_CST);
            return (Turns*)p;
        }
    }
    /* no room in the handler's table: a mapping it does not guard is not used */
    munmap(p, kTurnFileSize);
    return nullptr;
}

void unmap(Turns* t) {
    for (Mapped& m : gMapped) {
        char* p = (char*)t;
        if (__atomic_compare_exchange_n(&m.at, &p, nullptr, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            break;
    }
    munmap(t, kTurnFileSize);
}

/* The file was cut short under the mapping: its pages are this process's own now. */
bool lost(Turns* t) {
    for (Mapped& m : gMapped)
        if (__atomic_load_n(&m.at, __ATOMIC_SEQ_CST) == (char*)t)
            return __atomic_load_n(&m.lost, __ATOMIC_SEQ_CST);
    return false;
}

/* Brings the open file to its size, maps it (unless `t` is its mapping already) and rebuilds
   it when it is not sound; under the file's lock. The mapping, or null. */
Turns* prepare(int fd, Turns* t) {
    if (!lockFile(fd)) return nullptr;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    bool resized = ok && st.st_size != kTurnFileSize;
    if (resized) ok = ftruncate(fd, kTurnFileSize) == 0;
    if (ok && !t) t = mapFile(fd);
    bool damaged = t && (resized || !sound(t));
    if (damaged && !rebuild(t)) ok = false;
    if (ok && t) bind(t);
    flock(fd, LOCK_UN);
    if (ok && damaged) noteOnce(gF.path + ": damaged turn file rebuilt");
    return ok ? t : nullptr;
}

/* Makes the file: it appears under its name complete (made without a name, or where the file
   system cannot do that, under its name at once), so that a file found of another size or
   unsound is damaged, never new. False when it cannot be made. */
bool create() {
    std::string dir = gF.path.substr(0, gF.path.rfind('/') + 1);
    int fd = open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    bool named = fd < 0;
    if (named) fd = open(gF.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST;
    Turns* t = nullptr;
    bool ok = fchmod(fd, 0600) == 0 && ftruncate(fd, kTurnFileSize) == 0 && (t = mapFile(fd));
    if (t) {
        writeFresh(t);
        unmap(t);
    }
    if (ok && !named) {
        char self[48];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        ok = linkat(AT_FDCWD, self, AT_FDCWD, gF.path.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
             errno == EEXIST;
    }
    close(fd);
    return ok;
}

void abandon(Turns* t, uint32_t ticket);
Turns* gDrawnIn = nullptr; /* a ticket this process drew and waits with: there, and which */
uint32_t gDrawn = 0;

/* Lets go of the file; the gets asleep on it (of any process) look again. */
void detach() {
    /* a ticket still waited for in the file let go of is nobody's */
    if (gF.t && gDrawnIn == gF.t) abandon(gF.t, gDrawn);
    gDrawnIn = nullptr;
    if (gF.t && whole(gF.fd)) bump(gF.t, -1);
    if (gF.t && gSleeping)
        gRetired.push_back(gF.t);
    else if (gF.t)
        unmap(gF.t);
    if (gF.fd >= 0) close(gF.fd);
    gF.t = nullptr;
    gF.fd = -1;
}

void unusable(const char* why) {
    detach();
    gF.retryAt = monoMs() + kRetryMs;
    noteOnce(gF.path + ": turn file " + why +
             "; writers go without turns and waiting gets look"
             " for other processes' changes every " +
             std::to_string(kPollMs) + " ms");
}

/* Opens the file by name and makes it usable; when it cannot be, writers go without turns. */
OwnFile attach() {
    detach();
    int fd = -1;
    OwnFile r = OwnFile::Absent;
    for (int attempt = 0; attempt < 3 && r == OwnFile::Absent; attempt++) {
        r = openOwnFile(gF.path.c_str(), false, &fd);
        if (r == OwnFile::Absent && !create()) r = OwnFile::Failed;
    }
    if (r != OwnFile::Ok) {
        unusable(r == OwnFile::Foreign ? "not used" : "cannot be made or opened for writing");
        return r;
    }
    gF.fd = fd;
    gF.gen++;
    gF.t = prepare(fd, nullptr);
    if (!gF.t) unusable("cannot be mapped or rebuilt");
    return r;
}

int64_t gCheckedUs = 0; /* when usable() last found the file whole and sound */
const int64_t kRecheckUs = 1000;

int64_t nowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* The file, checked before use: opened again when it went away or was cut short under the
   mapping, repaired when damaged. */
Turns* usable() {
    if (gF.path.empty()) return nullptr;
    if (!gF.t) {
        if (monoMs() < gF.retryAt) return nullptr;
        attach();
        return gF.t;
    }
    struct stat st;
    if (fstat(gF.fd, &st) != 0 || st.st_nlink == 0) {
        noteOnce(gF.path + ": turn file removed while in use; made again");
        attach();
    } else if (lost(gF.t)) {
        attach();
    } else if (st.st_size != kTurnFileSize || !sound(gF.t)) {
        if (!prepare(gF.fd, gF.t)) unusable("cannot be rebuilt");
    }
    gCheckedUs = nowUs();
    return gF.t;
}

/* The file as usable() found it within the last kRecheckUs (the same transaction: the end of
   a turn and the wake-ups after its commit), else checked again. */
Turns* checkedRecently() {
    if (gF.t && nowUs() - gCheckedUs < kRecheckUs) return gF.t;
    return usable();
}

/* Passes a turn that nobody will end: its process died, gave the ticket up (its process id
   taken off by abandon), or never claimed it (then with the unclaimed tickets after it). A
   holder that died may have committed a change of a queue's attributes without saying so:
   every process reads the queues again. */
bool skipStale(Turns* t, uint32_t s, int64_t stuckMs) {
    Slot& sl = t->slots[s % kSlots];
    bool claimed = sl.ticket.load() == s;
    bool givenUp = claimed && sl.pid.load() == 0;
    bool dead = claimed && !givenUp && !liveHeld(sl.live.load());
    if (!dead && !givenUp && (claimed || stuckMs < kUnclaimedMs)) return false;
    if (dead) t->queuesChanged.fetch_add(1);
    uint32_t to = s + 1, next = t->next.load();
    if (!claimed) {
        while ((int32_t)(next - to) > 0 && t->slots[to % kSlots].ticket.load() != to) to++;
    }
    if (t->serving.compare_exchange_strong(s, to)) wakeServed(t, to);
    return true;
}

/* Gives up a ticket this process will not use: passed on when it is served, else marked as
   nobody's (no process id, no key) so that the waiters pass it over while this process lives
   on. Only while its slot still says it is this process's: a rebuild since the draw has made
   it nobody's. */
void abandon(Turns* t, uint32_t ticket) {
    Slot& sl = t->slots[ticket % kSlots];
    if (sl.ticket.load() != ticket || sl.pid.load() != E.pid || sl.live.load() != liveKey()) return;
    sl.pid.store(0);
    sl.live.store(0);
    if (t->serving.compare_exchange_strong(ticket, ticket + 1)) wakeServed(t, ticket + 1);
}

uint32_t draw(Turns* t) {
    uint32_t ticket = t->next.fetch_add(1);
    Slot& sl = t->slots[ticket % kSlots];
    sl.pid.store(E.pid);
    sl.live.store(liveKey());
    sl.ticket.store(ticket);
    return ticket;
}

} // namespace

static bool gTxnChecked = false; /* the file was found sound since the transaction began */

Turns* sharedTurns(uint64_t* gen) {
    Turns* t = gF.t;
    if (t && E.db && !sqlite3_get_autocommit(E.db)) {
        /* inside a transaction the file is only looked at (a rebuild needs SQLite's lock), once
           after the transaction began: what a put uses was checked since it began (a file cut
           short or grown meanwhile is safe to touch, see onBus, and is repaired after it) */
        if (!gTxnChecked) gTxnChecked = !lost(t) && sound(t);
        if (!gTxnChecked) t = nullptr;
    } else if (t && nowUs() - gCheckedUs >= kRecheckUs) {
        t = usable();
    }
    if (!t || !gStore || t->store.load() != gStore) return nullptr;
    *gen = gF.gen;
    return t;
}

void turnsTxnBegun() { gTxnChecked = false; }

void turnsBind(uint64_t store) {
    gStore = store;
    Turns* t = usable();
    if (!t || !lockFile(gF.fd)) return;
    bind(t);
    flock(gF.fd, LOCK_UN);
}

void turnsForget() {
    Turns* t = gF.t;
    if (!t || !whole(gF.fd) || lost(t) || !sound(t)) return;
    sharedClear(t);
    t->store.store(0);
    t->boot.store(0);
}

int32_t turnsOpen(const std::string& path) {
    turnsClose();
    gF.path = path;
    gF.retryAt = 0;
    return attach() == OwnFile::Foreign ? HVRC_Q_MGR_NOT_AVAILABLE : 0;
}

void turnsForked() {
    /* the gets asleep were the parent's threads: none of this process sleeps on a mapping */
    gSleeping = 0;
    for (Turns* r : gRetired) unmap(r);
    gRetired.clear();
}

void turnsClose() {
    detach();
    gStore = 0;
    gF.path.clear();
    gDepth = 0;
    gHeld = false;
}

/* Whether the turn `serving` holds passes on within kWatchUs: the next writer's watch, kept
   only while the machine has a CPU to spare for it. */
static bool passesSoon(Turns* t, uint32_t s) {
    if (!cpuToSpare()) return false;
    int64_t until = nowUs() + kWatchUs;
    for (int i = 0; t->serving.load() == s && nowUs() < until; i++) Spin::relax(i);
    return t->serving.load() != s;
}

/* Waits for this process's turn. */
void turnTake() {
    if (gDepth++ > 0) return;
    gHeld = false;
    Turns* t = usable();
    if (!t) return;
    uint64_t gen = gF.gen;
    uint32_t epoch = t->epoch.load();
    uint32_t mine = draw(t);
    gDrawnIn = t;
    int64_t start = monoMs(), since = start;
    uint32_t seen = t->serving.load();
    for (;;) {
        gDrawn = mine;
        uint32_t s = t->serving.load();
        if (s == mine && t->epoch.load() == epoch) break;
        if (t->epoch.load() != epoch || (int32_t)(mine - s) < 0 ||
            (int32_t)(t->next.load() - mine) <= 0) {
            /* the file was rebuilt or written over (its tickets no longer reach this one), or
               this ticket passed over as stale: draw again, from a file checked first when it
               is not sound (drawing up to a ticket served far past the next one would take
               billions of draws); one opened again leaves this transaction without a turn */
            if (!sound(t) && (usable() == nullptr || gF.gen != gen)) return;
            abandon(t, mine);
            epoch = t->epoch.load();
            mine = draw(t);
            continue;
        }
        int64_t now = monoMs();
        if (now - start >= kGiveUpMs) {
            abandon(t, mine);
            gDrawnIn = nullptr;
            return;
        }
        if (s != seen) {
            seen = s;
            since = now;
        } else if (now - since >= kDeadCheckMs) {
            /* the file went away (its ticket given up as it was let go of) */
            if (usable() == nullptr || gF.gen != gen) return;
            if (skipStale(t, s, now - since)) {
                since = now;
                continue;
            }
        }
        if (mine == s + 1 && passesSoon(t, s)) continue;
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_nsec += 20 * 1000 * 1000;
        if (ts.tv_nsec >= 1000000000) {
            ts.tv_sec++;
            ts.tv_nsec -= 1000000000;
        }
        t->waiters.fetch_add(1);
        if (t->serving.load() == s) futex(&t->serving, FUTEX_WAIT_BITSET, s, &ts, ticketBit(mine));
        down(t->waiters);
    }
    gDrawnIn = nullptr;
    gHeld = true;
    gMine = mine;
    gMineEpoch = epoch;
    gMineGen = gen;
}

void turnGive() {
    if (gDepth == 0 || --gDepth > 0 || !gHeld) return;
    gHeld = false;
    /* served in the mapping it was drawn in, unless the file was made again since (a file cut
       short under it costs this process no more than pages of its own: see onBus) */
    Turns* t = gF.t;
    if (!t || gF.gen != gMineGen || lost(t) || t->epoch.load() != gMineEpoch) return;
    uint32_t m = gMine;
    if (t->serving.compare_exchange_strong(m, m + 1)) wakeServed(t, m + 1);
}

ChangeMark changeMark(int64_t key) {
    Turns* t = usable();
    int slot = slotOf(key);
    return t ? ChangeMark{gF.gen, slot, changeWord(t, slot).load()} : ChangeMark{0, slot, 0};
}

/* A queue's id wakes all its gets: those of its counter and those that select by an id of any
   way. */
void changeBump(int64_t key) {
    if (!E.featWakeUp) return;
    Turns* t = checkedRecently();
    if (!t) return;
    if (key == 0) return bump(t, -1);
    bump(t, slotOf(key));
    for (int way = 0; key > 0 && way < kIdWays; way++) bump(t, idSlot(key, way));
}

bool changeWait(std::unique_lock<std::mutex>& lk, const ChangeMark& m,
                std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> st(E.smu);
    Turns* t = usable();
    if (!t) return false;
    uint64_t gen = gF.gen;
    std::atomic<uint32_t>& word = changeWord(t, m.slot);
    if (gen != m.gen || word.load() != m.value) return true;
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    struct timespec ts = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    gSleeping++;
    sleepersOf(t, m.slot).fetch_add(1);
    st.unlock();
    lk.unlock();
    futex(&word, FUTEX_WAIT, m.value, &ts);
    lk.lock();
    st.lock();
    /* the file may have been let go of, rebuilt or cut short meanwhile */
    if (gF.gen == gen && gF.t == t && whole(gF.fd)) down(sleepersOf(t, m.slot));
    if (--gSleeping == 0) {
        for (Turns* r : gRetired) unmap(r);
        gRetired.clear();
    }
    return true;
}

} // namespace hvqm
