/* Queue states shared by every process that opens the store, kept in the turn file (turns.h):
   for each queue in use, the number its next put takes, how far the store has reserved its
   numbers, and a bound of its depth. A put then reads the store's row of the queue (its own
   row: the numbers reserved and the claim of the state) and writes no row but its message's
   (its queue's own row only once in kBlock puts, to reserve numbers), and a get only its
   message's.

   - Numbers: a put takes the next one; one above `reserved` first raises the queue's own row
     (last_id) by a block in the put's transaction, and `reserved` follows after the commit. So
     every number a committed message has is below what the store reserved, and a state made
     anew (a new or rebuilt file, a crash: the machine's boot is kept beside the states) starts
     above it: numbers ascend within a queue whatever happens.
   - Depth: the bound is raised before a transaction that adds messages commits and lowered
     after one that removes them has, so a process that dies in between leaves it too high,
     never too low. When a put would pass the queue's maximum by the bound, the messages are
     counted and the bound set to the count.
   - Trust: a state is used only as far as the store confirms it, checked by every put that
     uses it: each claim of a state has a random tag that the queue's own row records (qver),
     so only the newest claim the store committed holds, whatever file or copy of a file another
     process uses; its numbers reserved are the store's, and the number its put takes lies in
     the store's last block, above every message of the put's priority. A state that fails is
     dropped and made again from the store (its messages counted), and a process that puts
     from the store alone (no usable turn file, no entry free) moves the store's reservation
     on, which makes every state of the queue fail: each process then starts again from the
     store.
   - Attributes: every change of a queue's row bumps a counter, in its transaction and again
     after its commit (and a turn passed over because its holder died bumps it too); a process
     reads its queue rows again when the counter moved.
   A process without the file, or a queue without an entry (all taken), works from the store:
   the queue's own row gives the number, its messages are counted. Everything here runs under
   the store lock; the entries themselves are shared, hence atomics. */
#include <sys/random.h>

#include <unordered_map>

#include "turns.h"

namespace hvqm {

namespace {

const int64_t kBlock = 1024;    /* numbers reserved in the store at a time */
const int64_t kNoRoomMs = 1000; /* all entries taken: do not look for one this long */

/* Where this process found a queue's entry: valid while the entry holds the queue with the
   tag of that claim, in the same opening of the file. */
struct Ref {
    int idx;
    uint32_t tag;
    uint64_t gen;
};

/* What the transaction's commit does to the states: a reservation of numbers to follow, or
   messages removed. */
struct Later {
    int64_t qid;
    Ref ref;
    int64_t value;
    bool reserve;
};

struct Local {
    std::unordered_map<int64_t, Ref> refs;
    std::vector<Later> later;
    bool touched = false; /* the transaction changed a queue's row */
    int64_t noRoomUntil = 0;
    bool holding = false;    /* a test's: committed changes wait in `held` */
    std::vector<Later> held; /* in the order committed */
};
Local& L = *new Local(); /* never destroyed, as the engine */

uint32_t tagOf(uint64_t depth) { return (uint32_t)(depth >> 32); }
uint64_t tagged(uint32_t tag, int64_t count) {
    return (uint64_t)tag << 32 |
           (uint32_t)std::max<int64_t>(0, std::min<int64_t>(count, UINT32_MAX));
}

void raise(std::atomic<int64_t>& v, int64_t to) {
    int64_t now = v.load();
    while (now < to && !v.compare_exchange_weak(now, to)) {}
}

/* The queue's own row: numbers up to its last_id are given or reserved. */
int64_t storedLast(const QueueRow& q) {
    Stmt s(E.db, "SELECT last_id FROM msg WHERE id = ?1");
    s.bind(1, q.base);
    return s.step() ? s.i64(0) : kMaxNumber;
}

void storeLast(const QueueRow& q, int64_t last) {
    Stmt(E.db, "UPDATE msg SET last_id = ?2 WHERE id = ?1").bind(1, q.base).bind(2, last).run();
}

/* What the store holds of a queue for a put of the priority: the numbers reserved, the tag of
   the state's claim it recorded, and the highest number of the priority's messages (0: none). */
struct Held {
    int64_t last = kMaxNumber, claim = 0, top = 0;
};
Held held(const QueueRow& q, int32_t prio) {
    int64_t band = q.base | ((int64_t)(10 - prio) << 39);
    Stmt s(E.db,
           "SELECT last_id, qver, (SELECT max(id) FROM msg WHERE id > ?2 AND id <= ?3)"
           " FROM msg WHERE id = ?1");
    s.bind(1, q.base).bind(2, band).bind(3, band | kMaxNumber);
    Held h;
    if (!s.step()) return h;
    h.last = s.i64(0);
    h.claim = s.i64(1);
    h.top = s.isNull(2) ? 0 : s.i64(2) & kMaxNumber;
    return h;
}

/* The queue's messages in the store, counted up to `cap`. */
int64_t countRows(const QueueRow& q, int64_t cap) {
    Stmt s(E.db, "SELECT count(*) FROM (SELECT 1 FROM msg WHERE id > ?1 AND id < ?2 LIMIT ?3)");
    s.bind(1, q.base).bind(2, q.base + kSlotSpan).bind(3, cap);
    return s.step() ? s.i64(0) : 0;
}

QueueState* valid(Turns* t, uint64_t gen, int64_t qid, const Ref& r) {
    QueueState& e = t->queues[r.idx];
    bool ok = r.gen == gen && e.qid.load() == qid && tagOf(e.depth.load()) == r.tag;
    return ok ? &e : nullptr;
}

/* The queue's entry, when it has one. */
QueueState* find(Turns* t, uint64_t gen, int64_t qid, Ref& r) {
    auto it = L.refs.find(qid);
    if (it != L.refs.end()) {
        r = it->second;
        if (QueueState* e = valid(t, gen, qid, r)) return e;
        L.refs.erase(it);
    }
    for (int i = 0; i < kQueueStates; i++) {
        QueueState& e = t->queues[i];
        uint32_t tag = tagOf(e.depth.load());
        if (e.qid.load() != qid || tag == 0) continue;
        r = Ref{i, tag, gen};
        L.refs[qid] = r;
        return &e;
    }
    return nullptr;
}

void release(QueueState& e) {
    e.depth.store(0);
    e.qid.store(0);
}

/* A free entry: one never taken, or one whose queue is gone. */
int freeEntry(Turns* t) {
    for (int i = 0; i < kQueueStates; i++) {
        if (t->queues[i].qid.load() == 0) return i;
    }
    for (int i = 0; i < kQueueStates; i++) {
        QueueState& e = t->queues[i];
        if (!Stmt(E.db, "SELECT 1 FROM queue WHERE id = ?1").bind(1, e.qid.load()).step()) {
            release(e);
            return i;
        }
    }
    return -1;
}

/* A tag for a claim: random, so that claims made in two files (or copies) never share one. */
uint32_t newTag() {
    uint32_t tag = 0;
    while (tag == 0) {
        if (getrandom(&tag, sizeof tag, 0) != (ssize_t)sizeof tag)
            tag = (uint32_t)(++E.idCounter * 2654435761u ^ (uint64_t)monoMs());
    }
    return tag;
}

/* Gives the queue an entry, from the store's view of it, and records the claim in the queue's
   own row; inside a write transaction. */
QueueState* claim(Turns* t, uint64_t gen, const QueueRow& q, Ref& r) {
    if (monoMs() < L.noRoomUntil) return nullptr;
    int idx = freeEntry(t);
    if (idx < 0) {
        L.noRoomUntil = monoMs() + kNoRoomMs;
        return nullptr;
    }
    QueueState& e = t->queues[idx];
    int64_t last = storedLast(q);
    uint32_t tag = newTag();
    Stmt(E.db, "UPDATE msg SET qver = ?2 WHERE id = ?1").bind(1, q.base).bind(2, tag).run();
    e.next.store(last + 1);
    e.reserved.store(last);
    e.depth.store(tagged(tag, countRows(q, INT64_MAX)));
    e.qid.store(q.id);
    r = Ref{idx, tag, gen};
    L.refs[q.id] = r;
    return &e;
}

/* The numbers the entry has reserved, as this transaction left them. */
int64_t reservedNow(QueueState& e, int64_t qid, const Ref& r) {
    for (auto l = L.later.rbegin(); l != L.later.rend(); ++l)
        if (l->reserve && l->qid == qid && l->ref.tag == r.tag) return l->value;
    return e.reserved.load();
}

/* The entry as the store confirms it for a put of the priority: the newest claim, the store's
   reservation, its next number in the last block reserved and above the priority's messages.
   The number the put takes, -1 when the entry fails; `last` the numbers reserved. */
int64_t checkedNext(QueueState& e, const Ref& r, const QueueRow& q, int32_t prio, int64_t* last) {
    Held h = held(q, prio);
    int64_t next = e.next.load();
    bool ok = h.claim == r.tag && reservedNow(e, q.id, r) == h.last && next > h.top &&
              next > h.last - kBlock && next >= 1 && next <= h.last + 1;
    *last = h.last;
    return ok ? next : -1;
}

/* The entry's claim made anew with `tag`, inside the transaction that counted its messages:
   the store records it, and this transaction's own changes still to come follow it, but for
   the lowerings of its gets, which the count has seen. */
void reclaim(const QueueRow& q, Ref& r, uint32_t tag) {
    Stmt(E.db, "UPDATE msg SET qver = ?2 WHERE id = ?1").bind(1, q.base).bind(2, tag).run();
    for (Later& l : L.later) {
        if (l.qid != q.id || l.ref.tag != r.tag) continue;
        l.ref.tag = tag;
        if (!l.reserve) l.value = 0;
    }
    r.tag = tag;
    L.refs[q.id] = r;
}

/* Room for one more message by the bound, else by a count: 1, 0 when full, -1 when the entry
   is no longer the queue's. */
int roomFor(QueueState& e, Ref& r, const QueueRow& q) {
    uint64_t d = e.depth.load();
    while (tagOf(d) == r.tag) {
        if ((int64_t)(uint32_t)d + 1 <= q.maxDepth) {
            if (e.depth.compare_exchange_weak(d, d + 1)) return 1;
            continue;
        }
        /* counted up to the maximum and one: below it the count is exact and becomes the
           bound; at it the queue is full and the bound stays as high as it is. The count
           becomes the bound under a claim of its own, so that the lowering a get committed
           before the count but makes only after it (its process between the two, or working
           without turns) passes it by rather than take it below the messages. */
        int64_t n = countRows(q, (int64_t)q.maxDepth + 1);
        if (n + 1 > q.maxDepth) return 0;
        uint32_t tag = newTag();
        if (e.depth.compare_exchange_strong(d, tagged(tag, n + 1))) {
            reclaim(q, r, tag);
            return 1;
        }
    }
    return -1;
}

/* Takes the number checked, reserving a block first when it is the first above the
   reservation; 0 when the numbers are used up, -1 when the entry changed meanwhile. */
int64_t takeNumber(QueueState& e, const Ref& r, const QueueRow& q, int64_t n, int64_t last) {
    int64_t expected = n;
    if (!e.next.compare_exchange_strong(expected, n + 1)) return -1;
    if (n <= last) return n;
    if (n > kMaxNumber) return 0;
    int64_t upTo = std::min(n + kBlock - 1, kMaxNumber);
    storeLast(q, upTo);
    L.later.push_back(Later{q.id, r, upTo, true});
    return n;
}

/* Without an entry: the store alone. */
int64_t admitFromStore(const QueueRow& q) {
    if (countRows(q, q.maxDepth) >= q.maxDepth) return 0;
    int64_t n = storedLast(q) + 1;
    if (n > kMaxNumber) return 0;
    storeLast(q, n);
    return n;
}

} // namespace

void sharedClear(Turns* t) {
    for (QueueState& e : t->queues) release(e);
    t->queuesChanged.fetch_add(1);
}

int64_t admitMessage(const QueueRow& q, int32_t prio) {
    uint64_t gen = 0;
    Turns* t = sharedTurns(&gen);
    if (!t) return admitFromStore(q);
    Ref r;
    int64_t last = 0;
    QueueState* e = find(t, gen, q.id, r);
    int64_t next = e ? checkedNext(*e, r, q, prio, &last) : -1;
    if (e && next < 0) {
        release(*e); /* not what the store holds: made again from it */
        L.refs.erase(q.id);
        e = nullptr;
    }
    if (!e && (e = claim(t, gen, q, r)) != nullptr) next = checkedNext(*e, r, q, prio, &last);
    int room = e && next > 0 ? roomFor(*e, r, q) : -1;
    if (room == 0) return 0;
    int64_t n = room > 0 ? takeNumber(*e, r, q, next, last) : -1;
    return n >= 0 ? n : admitFromStore(q);
}

void messagesRemoved(int64_t qid, int32_t n) {
    uint64_t gen = 0;
    Turns* t = sharedTurns(&gen);
    Ref r;
    if (t && n > 0 && find(t, gen, qid, r)) L.later.push_back(Later{qid, r, -(int64_t)n, false});
}

int32_t queueDepth(const QueueRow& q) {
    return (int32_t)std::min<int64_t>(countRows(q, INT32_MAX), INT32_MAX);
}

void queueDeleted(int64_t qid) {
    uint64_t gen = 0;
    Turns* t = sharedTurns(&gen);
    Ref r;
    if (QueueState* e = t ? find(t, gen, qid, r) : nullptr) release(*e);
    L.refs.erase(qid);
    queuesTouched();
}

void allQueuesDeleted() {
    uint64_t gen = 0;
    if (Turns* t = sharedTurns(&gen)) {
        for (QueueState& e : t->queues) release(e);
    }
    L.refs.clear();
    queuesTouched();
}

void queuesTouched() {
    uint64_t gen = 0;
    if (Turns* t = sharedTurns(&gen)) t->queuesChanged.fetch_add(1);
    L.touched = true;
    E.queues.clear();
}

bool queuesStamp(uint64_t* stamp) {
    uint64_t gen = 0;
    Turns* t = sharedTurns(&gen);
    if (t) *stamp = gen << 32 | t->queuesChanged.load();
    return t != nullptr;
}

size_t sharedMark() { return L.later.size(); }

void sharedUndo(size_t mark) {
    if (L.later.size() > mark) L.later.resize(mark);
}

namespace {

/* Makes committed changes of the states in the turn file `t` (of generation `gen`), where
   their claims still hold. */
void apply(Turns* t, uint64_t gen, const std::vector<Later>& changes) {
    for (const Later& l : changes) {
        QueueState* e = t ? valid(t, gen, l.qid, l.ref) : nullptr;
        if (!e) continue;
        if (l.reserve) {
            raise(e->reserved, l.value);
            continue;
        }
        uint64_t d = e->depth.load();
        while (tagOf(d) == l.ref.tag && !e->depth.compare_exchange_weak(
                                            d, tagged(l.ref.tag, (int64_t)(uint32_t)d + l.value))) {
        }
    }
}

} // namespace

void sharedCommitted() {
    uint64_t gen = 0;
    Turns* t = sharedTurns(&gen);
    if (L.holding)
        L.held.insert(L.held.end(), L.later.begin(), L.later.end());
    else
        apply(t, gen, L.later);
    if (t && L.touched) t->queuesChanged.fetch_add(1);
    sharedRolledBack();
}

void sharedHold(bool on) {
    L.holding = on;
    if (on) return;
    uint64_t gen = 0;
    apply(sharedTurns(&gen), gen, L.held);
    L.held.clear();
}

void sharedRolledBack() {
    L.later.clear();
    L.touched = false;
}

void sharedReset() {
    L.refs.clear();
    sharedRolledBack();
    L.noRoomUntil = 0;
}

} // namespace hvqm
