/* The store's writers take turns: a ticket lock in a small file shared by every process that
   opens the store ("hvqm.db.turn", mapped). A writer draws a ticket and waits, on a futex,
   until the ticket is served; the holder serves the next one when its transaction ends. So
   writers get the store in the order they asked, never starved by a process that loops on
   commits, and SQLite's own write lock is rarely contended. A ticket whose process died is
   skipped by the waiters; SQLite's lock still keeps the store consistent if a turn is ever
   skipped wrongly. */
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "store.h"

namespace hvqm {

namespace {

const uint32_t kMagic = 0x48565154;     /* "HVQT" */
const int kSlots = 256;                  /* processes waiting at once (one ticket each) */
const int64_t kDeadCheckMs = 100;        /* no progress this long: is the holder alive? */
const int64_t kUnclaimedMs = 1000;       /* a ticket drawn but never claimed: skipped */

struct Slot {
    std::atomic<uint32_t> ticket;
    std::atomic<int32_t> pid;
    std::atomic<int64_t> start;
};

struct Turns {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> next;          /* next ticket to draw */
    std::atomic<uint32_t> serving;       /* the ticket that holds the store (futex word) */
    std::atomic<uint32_t> waiters;
    Slot slots[kSlots];
};
static_assert(sizeof(Turns) <= 8192, "turn file size");

Turns* gTurns = nullptr;
uint32_t gMine = 0;                      /* the ticket this process holds */
int gDepth = 0;                          /* nested holds (a write transaction inside another) */

long futex(std::atomic<uint32_t>* word, int op, uint32_t val, const struct timespec* ts) {
    return syscall(SYS_futex, (uint32_t*)word, op, val, ts, nullptr, 0);
}

void wakeAll() {
    if (gTurns->waiters.load()) futex(&gTurns->serving, FUTEX_WAKE, INT32_MAX, nullptr);
}

/* Passes a turn that nobody will end: its process died, or it never claimed its ticket. */
bool skipStale(uint32_t s, int64_t stuckMs) {
    Slot& sl = gTurns->slots[s % kSlots];
    bool claimed = sl.ticket.load() == s;
    bool dead = claimed && !processAlive(sl.pid.load(), sl.start.load());
    if (!dead && (claimed || stuckMs < kUnclaimedMs)) return false;
    if (gTurns->serving.compare_exchange_strong(s, s + 1)) wakeAll();
    return true;
}

uint32_t draw() {
    uint32_t t = gTurns->next.fetch_add(1);
    Slot& sl = gTurns->slots[t % kSlots];
    sl.pid.store(E.pid);
    sl.start.store(E.pstart);
    sl.ticket.store(t);
    return t;
}

}  // namespace

int32_t turnsOpen(const std::string& path) {
    turnsClose();
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    void* p = MAP_FAILED;
    if (ftruncate(fd, 8192) == 0)
        p = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return -1;
    gTurns = (Turns*)p;
    /* a new file is all zeros: ticket 0 is served first */
    uint32_t zero = 0;
    gTurns->magic.compare_exchange_strong(zero, kMagic);
    gDepth = 0;
    return 0;
}

void turnsClose() {
    if (gTurns) munmap(gTurns, 8192);
    gTurns = nullptr;
    gDepth = 0;
}

/* Waits for this process's turn. */
void turnTake() {
    if (!gTurns || gDepth++ > 0) return;
    uint32_t t = draw();
    int64_t since = monoMs();
    uint32_t seen = gTurns->serving.load();
    for (;;) {
        uint32_t s = gTurns->serving.load();
        if (s == t) break;
        if ((int32_t)(t - s) < 0) {
            /* passed over as stale: draw again */
            t = draw();
            continue;
        }
        int64_t now = monoMs();
        if (s != seen) {
            seen = s;
            since = now;
        } else if (now - since >= kDeadCheckMs && skipStale(s, now - since)) {
            since = now;
            continue;
        }
        struct timespec ts = {0, 20 * 1000 * 1000};
        gTurns->waiters.fetch_add(1);
        if (gTurns->serving.load() == s) futex(&gTurns->serving, FUTEX_WAIT, s, &ts);
        gTurns->waiters.fetch_sub(1);
    }
    gMine = t;
}

void turnGive() {
    if (!gTurns || gDepth == 0 || --gDepth > 0) return;
    uint32_t t = gMine;
    if (gTurns->serving.compare_exchange_strong(t, t + 1)) wakeAll();
}

}  // namespace hvqm
