/* The layout of the turn file "hvqm.db.turn", mapped by every process that opens the store
   (wlock.cpp keeps the file: its turns and wake-up counters; shared.cpp the queues' states).
   Every field is read and written with atomics: other processes use it at the same time. */
#ifndef HVQM_TURNS_H
#define HVQM_TURNS_H

#include <sys/types.h>

#include <atomic>

#include "store.h"

namespace hvqm {

const uint32_t kTurnMagic = 0x48565154; /* "HVQT" */
const uint32_t kTurnLayout = 5;         /* changes with the layout of Turns */
const int kWakeSlots = 64;              /* counters of changes, each for the queues q with
                                            q % kWakeSlots its index */
const int kIdSlots = 128;               /* and of the gets that select by an id (kIdWays for
                                            each group of queues) */
const off_t kTurnFileSize = 8192;
const int kSlots = 256;      /* writers waiting at once (one ticket each) */
const int kQueueStates = 64; /* queues whose state is shared at once */

/* A ticket drawn: by which process (its id, and its key: see liveKey). */
struct Slot {
    std::atomic<uint32_t> ticket;
    std::atomic<int32_t> pid;
    std::atomic<int64_t> live;
};

/* A queue's state: the number its next put takes, the numbers the store has reserved for it
   (its own row's last_id: no put takes a number above it before that is committed) and, in
   `depth`, the tag of this claim of the entry (high 32 bits, random; the queue's own row
   records the claim the store holds to) over a bound of its messages that is never below their
   count (raised before a transaction that adds messages commits, lowered after one that
   removes them has). */
struct QueueState {
    std::atomic<int64_t> qid; /* 0: a free entry */
    std::atomic<int64_t> next;
    std::atomic<int64_t> reserved;
    std::atomic<uint64_t> depth;
};

struct Turns {
    std::atomic<uint32_t> magic;
    std::atomic<uint32_t> layout;
    std::atomic<uint32_t> epoch;   /* a new one with every rebuild */
    std::atomic<uint32_t> next;    /* next ticket to draw */
    std::atomic<uint32_t> serving; /* the ticket that holds the store (futex word) */
    std::atomic<uint32_t> waiters; /* writers asleep on `serving` */
    uint32_t spare[2];
    /* bumped by every change that may release a get waiting on one of the counter's queues
       (futex words), and the gets asleep on each */
    std::atomic<uint32_t> change[kWakeSlots];
    std::atomic<uint32_t> sleepers[kWakeSlots];
    Slot slots[kSlots];
    /* The store whose queues the states below are of, and the boot of the machine they were
       kept in (0: none yet): after a crash or with another store they are dropped. */
    std::atomic<uint64_t> store;
    std::atomic<uint64_t> boot;
    std::atomic<uint32_t> queuesChanged; /* bumped by every change of a queue's attributes */
    uint32_t spare2;
    QueueState queues[kQueueStates];
    /* The counters of the gets that select by an id, and the gets asleep on each: the queues q
       with the same q % (kIdSlots / kIdWays) share kIdWays of them, one for each way of an id
       (see wakeKey). Past the fields above, which a queue manager that knows nothing of them
       leaves alone: its puts wake such gets at their look once a second. */
    std::atomic<uint32_t> idChange[kIdSlots];
    std::atomic<uint32_t> idSleepers[kIdSlots];
};
static_assert(sizeof(Turns) <= (size_t)kTurnFileSize, "turn file size");
static_assert(kIdSlots % kIdWays == 0, "ways of the ids of each group of queues");

/* The file as checked within the last millisecond when it keeps the states of this store's
   queues, else null; `gen` tells one opening of it from another. Under the store lock. */
Turns* sharedTurns(uint64_t* gen);
/* Empties the queue states of a mapping (a new or rebuilt file, another store, another
   boot). Only while no write transaction runs (SQLite's write lock held). */
void sharedClear(Turns* t);

} // namespace hvqm

#endif
