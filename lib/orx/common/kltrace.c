/* Trace service: one trace file per process with entry, exit, text and dump lines, the
   function stack of every thread and the in-core ring of the last 50 entries and exits.
   Entries and exits take no lock unless they write a line: each thread reaches its own record
   through thread-local storage and keeps its stack and its part of the ring there; a report
   merges the rings by their stamps (see xhvtrNextStamp). The trace lock guards the file, its
   line buffer and the thread table. */
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kltrace_int.h"
#include "kltrdepth.h"

/* The steps of every entry and exit, inlined into them. */
#define XHV_HOT __attribute__((always_inline)) static inline

/* ---- thread records -------------------------------------------------------------------- */
/* The calling thread's record: the block whose table holds it, its stack, its number and its
   place in the table; the stamp of its latest entry or exit, and how many more it makes before
   it reads the clock again. Initial-exec, so that reaching it is one load. */
static __thread struct {
    xhvControlBlock* cb;
    xhvThreadStack* stack;
    int32_t number;
    int32_t slot;
    uint64_t stamp;
    int32_t toClock;
} xhvTls __attribute__((tls_model("initial-exec")));

/* A record free of a running thread with this number, else a new one; NULL when there is no
   table or no storage. Trace lock held. */
static xhvThreadStack* xhvtrLookup(xhvControlBlock* cb, int32_t number, int32_t* slot) {
    KL_ASSERT_HELD(&cb->traceLock, "xhvtrLookup");
    xhvThreadRecord* table = cb->threadTable;
    if (table == NULL) return NULL;
    for (int32_t i = 0; i < cb->threadRecordsUsed; i++) {
        if (table[i].threadNumber == number && !table[i].held && table[i].stack != NULL) {
            table[i].held = 1;
            *slot = i;
            return table[i].stack;
        }
    }
    xhvThreadStack* st = (xhvThreadStack*)calloc(1, sizeof *st);
    if (st == NULL) return NULL;
    if (cb->threadRecordsUsed >= cb->threadRecordsAllocated) {
        int32_t n = cb->threadRecordsAllocated + XHV_THREAD_GROWTH;
        xhvThreadRecord* grown = (xhvThreadRecord*)calloc((size_t)n, sizeof *grown);
        if (grown == NULL) {
            /* The table is lost: this and every later lookup find no record. */
            free(table);
            free(st);
            __atomic_store_n(&cb->threadTable, (xhvThreadRecord*)NULL, __ATOMIC_RELAXED);
            cb->threadRecordsUsed = cb->threadRecordsAllocated = 0;
            return NULL;
        }
        memcpy(grown, table, (size_t)cb->threadRecordsUsed * sizeof *grown);
        __atomic_store_n(&cb->threadTable, grown, __ATOMIC_RELAXED);
        free(table);
        table = grown;
        cb->threadRecordsAllocated = n;
    }
    *slot = cb->threadRecordsUsed++;
    table[*slot].threadNumber = number;
    table[*slot].held = 1;
    table[*slot].stack = st;
    return st;
}

/* Gives the calling thread's record back: its depth goes to 0, so that a later thread with
   the same number starts with an empty stack; its ring stays. */
static void xhvtrGiveBack(void) {
    xhvControlBlock* cb = xhvTls.cb;
    xhvThreadStack* st = xhvTls.stack;
    int32_t slot = xhvTls.slot;
    memset(&xhvTls, 0, sizeof xhvTls);
    if (cb == NULL || st == NULL) return;
    klLockAcquire(&cb->traceLock);
    __atomic_store_n(&st->depth, 0, __ATOMIC_RELAXED);
    xhvThreadRecord* table = cb->threadTable;
    if (table != NULL && slot < cb->threadRecordsUsed && table[slot].stack == st)
        table[slot].held = 0;
    klLockRelease(&cb->traceLock, "xhvtrThreadRecord");
}

void xhvtrForgetThread(void) { memset(&xhvTls, 0, sizeof xhvTls); }

static pthread_key_t xhvtrExitKey;
static int xhvtrExitKeyMade;
static pthread_once_t xhvtrExitOnce = PTHREAD_ONCE_INIT;

static void xhvtrThreadEnds(void* unused) { xhvtrGiveBack(); }

static void xhvtrMakeExitKey(void) {
    xhvtrExitKeyMade = pthread_key_create(&xhvtrExitKey, xhvtrThreadEnds) == 0;
}

__attribute__((noinline)) static xhvThreadStack* xhvtrTakeRecord(xhvControlBlock* cb) {
    if (xhvTls.cb != cb) xhvtrGiveBack(); /* the record of a block replaced since */
    int32_t number = klThreadNumber(), slot = 0;
    klLockAcquire(&cb->traceLock);
    xhvThreadStack* st = xhvtrLookup(cb, number, &slot);
    klLockRelease(&cb->traceLock, "xhvtrThreadRecord");
    xhvTls.cb = cb;
    xhvTls.stack = st;
    xhvTls.number = number;
    xhvTls.slot = slot;
    if (st != NULL) {
        /* The record goes back when the thread ends. */
        pthread_once(&xhvtrExitOnce, xhvtrMakeExitKey);
        if (xhvtrExitKeyMade) pthread_setspecific(xhvtrExitKey, &xhvTls);
    }
    return st;
}

XHV_HOT xhvThreadStack* xhvtrOwnRecord(xhvControlBlock* cb) {
    if (__atomic_load_n(&cb->threadTable, __ATOMIC_RELAXED) == NULL) return NULL;
    if (__builtin_expect(xhvTls.cb == cb && xhvTls.stack != NULL, 1)) return xhvTls.stack;
    return xhvtrTakeRecord(cb);
}

xhvThreadStack* xhvtrThreadRecord(xhvControlBlock* cb) { return xhvtrOwnRecord(cb); }

/* ---- in-core ring ----------------------------------------------------------------------- */
/* Every thread writes its own 50 entries; a report merges them by stamp and shows the last
   50 of the process. Threads without a record share the in-core table of the control block. */
static inline uint64_t xhvtrClock(void) {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
#endif
}

/* A name cut to 39 characters and padded with NULs, as it is copied. */
typedef union {
    uint64_t w[XHV_NAME_SIZE / 8];
    char c[XHV_NAME_SIZE];
} xhvtrName;
typedef uint64_t __attribute__((may_alias)) xhvtrWord;

/* A function name as the stack and the ring hold it: a static name by its address and
   length, any other one copied. */
typedef struct {
    const char* at; /* the static name, or NULL: the name is in text */
    int32_t length; /* at most 39 */
    xhvtrName text;
} xhvtrNameRef;

/* Copies a word at a time. */
XHV_HOT void xhvtrNameCopy(xhvtrName* nm, const char* name, size_t len) {
    size_t full = len / 8, tail = len % 8;
    memset(nm, 0, sizeof *nm);
    for (size_t i = 0; i < full; i++) memcpy(&nm->w[i], name + 8 * i, 8);
    if (tail == 0) return;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (full > 0) { /* the last 8 bytes, shifted so that only the tail is left */
        uint64_t last;
        memcpy(&last, name + len - 8, 8);
        nm->w[full] = last >> (8 * (8 - tail));
        return;
    }
#endif
    for (size_t i = 8 * full; i < len; i++) nm->c[i] = name[i];
}

/* The name of length len (cut to 39, and to its terminator), kept by address when it is
   static, else copied. A static name's terminator is looked for only when it is read. */
XHV_HOT void xhvtrNameOf(xhvtrNameRef* nm, const char* name, size_t len, int isStatic) {
    if (len > XHV_NAME_SIZE - 1) len = XHV_NAME_SIZE - 1;
    nm->at = isStatic ? name : NULL;
    if (!isStatic) {
        len = strnlen(name, len);
        xhvtrNameCopy(&nm->text, name, len);
    }
    nm->length = (int32_t)len;
}

_Static_assert(XHV_NAME_SIZE == 5 * 8, "a copied name is five words");
/* Release stores, read by acquire loads (xhvtrLoadWords): see xhvtrFill. */
XHV_HOT void xhvtrStoreName(const char** at, int32_t* length, xhvtrWord* text,
                            const xhvtrNameRef* nm) {
    __atomic_store_n(at, nm->at, __ATOMIC_RELEASE);
    __atomic_store_n(length, nm->length, __ATOMIC_RELEASE);
    if (nm->at != NULL) return;
    __atomic_store_n(&text[0], nm->text.w[0], __ATOMIC_RELEASE);
    __atomic_store_n(&text[1], nm->text.w[1], __ATOMIC_RELEASE);
    __atomic_store_n(&text[2], nm->text.w[2], __ATOMIC_RELEASE);
    __atomic_store_n(&text[3], nm->text.w[3], __ATOMIC_RELEASE);
    __atomic_store_n(&text[4], nm->text.w[4], __ATOMIC_RELEASE);
}

/* Reads a name stored as above, terminated. The loads are the caller's, so that a reader of
   the ring makes them inside its check of the entry. */
static void xhvtrNameText(const char* at, int32_t length, const xhvtrName* text,
                          char out[XHV_NAME_SIZE]) {
    if (at != NULL) {
        size_t n = length < 0 ? 0 : length > XHV_NAME_SIZE - 1 ? XHV_NAME_SIZE - 1 : (size_t)length;
        n = strnlen(at, n);
        memcpy(out, at, n);
        out[n] = '\0';
        return;
    }
    memcpy(out, text->c, XHV_NAME_SIZE);
    out[XHV_NAME_SIZE - 1] = '\0';
}

static void xhvtrLoadWords(xhvtrName* to, const xhvtrWord* text) {
    for (int i = 0; i < XHV_NAME_SIZE / 8; i++)
        to->w[i] = __atomic_load_n(&text[i], __ATOMIC_ACQUIRE);
}

/* The stamp of the calling thread's next entry or exit. Reading the clock costs more than
   the rest of an entry, so a thread reads it at the entry and the exit of its outermost
   function (where it comes from and goes back to the application), at its first step after
   it waited in the library (xhvtrWaited), and else every XHV_CLOCK_EVERY steps; the steps in
   between take the thread's latest stamp plus one each. Stamps of one thread thus always
   grow, in the order of its steps (a step takes longer than a tick of the clock, so the
   steps in between stay below the next reading); among other threads' entries and exits, a
   step is placed no later than it was made and no earlier than its thread's clock reading
   at most XHV_CLOCK_EVERY - 1 steps before it. */
#define XHV_CLOCK_EVERY 16
XHV_HOT uint64_t xhvtrNextStamp(int outermost) {
    uint64_t stamp = xhvTls.stamp + 1;
    if (outermost || --xhvTls.toClock <= 0) {
        uint64_t now = xhvtrClock();
        if (now > stamp) stamp = now;
        xhvTls.toClock = XHV_CLOCK_EVERY;
    }
    xhvTls.stamp = stamp;
    return stamp;
}

void xhvtrWaited(void) { xhvTls.toClock = 0; }

/* Writes an entry's fields; its writer has made its seq odd (seq) and makes it even again
   (seq + 1) once the entry is whole, so that a reader can tell a settled entry. Each field is
   a release store and read by an acquire load, so that a reader that sees any field of this
   write sees the odd seq too when it reads seq again (fences would do the same, but the
   thread sanitizer does not follow them; on x86-64 both are plain moves). */
XHV_HOT void xhvtrFill(xhvIncoreEntry* e, uint32_t seq, int32_t kind, const xhvtrNameRef* nm,
                       int32_t code, uint64_t stamp) {
    __atomic_store_n(&e->kind, kind, __ATOMIC_RELEASE);
    __atomic_store_n(&e->code, code, __ATOMIC_RELEASE);
    __atomic_store_n(&e->stamp, stamp, __ATOMIC_RELEASE);
    xhvtrStoreName(&e->nameAt, &e->nameLength, e->name, nm);
    __atomic_store_n(&e->seq, seq + 1, __ATOMIC_RELEASE);
}

/* The next slot of a thread's own ring. */
XHV_HOT xhvIncoreEntry* xhvtrOwnSlot(xhvThreadStack* st) {
    int32_t slot = __atomic_load_n(&st->ringNext, __ATOMIC_RELAXED);
    int32_t next = slot >= XHV_INCORE_ENTRIES - 1 ? 0 : slot + 1;
    __atomic_store_n(&st->ringNext, next, __ATOMIC_RELAXED);
    return &st->ring[slot];
}

/* The next slot of the shared table, claimed: threads without a record write it together, and
   a slot is filled by one writer at a time. */
static xhvIncoreEntry* xhvtrSharedSlot(xhvControlBlock* cb) {
    int32_t slot = __atomic_load_n(&cb->nextIncoreSlot, __ATOMIC_RELAXED), next;
    do {
        next = slot >= XHV_INCORE_ENTRIES - 1 ? 0 : slot + 1;
    } while (!__atomic_compare_exchange_n(&cb->nextIncoreSlot, &slot, next, 1, __ATOMIC_RELAXED,
                                          __ATOMIC_RELAXED));
    return &cb->incoreTable[slot];
}

__attribute__((noinline)) static void xhvtrSharedFill(xhvControlBlock* cb, int32_t kind,
                                                      const xhvtrNameRef* nm, int32_t code) {
    xhvIncoreEntry* e = xhvtrSharedSlot(cb);
    uint32_t seq = __atomic_load_n(&e->seq, __ATOMIC_RELAXED);
    for (;;) { /* another writer on the same slot is possible only after a full lap */
        if ((seq & 1u) == 0 && __atomic_compare_exchange_n(&e->seq, &seq, seq + 1, 1,
                                                           __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            break;
        seq = __atomic_load_n(&e->seq, __ATOMIC_RELAXED);
    }
    xhvtrFill(e, seq + 1, kind, nm, code, xhvtrClock());
}

/* An entry or exit into the calling thread's ring, or into the shared table without a record. */
XHV_HOT void xhvtrRing(xhvControlBlock* cb, xhvThreadStack* st, int32_t kind,
                       const xhvtrNameRef* nm, int32_t code, int outermost) {
    if (cb->incoreTable == NULL) return;
    if (st == NULL) {
        xhvtrSharedFill(cb, kind, nm, code);
        return;
    }
    xhvIncoreEntry* e = xhvtrOwnSlot(st);
    uint32_t seq = __atomic_load_n(&e->seq, __ATOMIC_RELAXED) | 1u;
    __atomic_store_n(&e->seq, seq, __ATOMIC_RELAXED);
    xhvtrFill(e, seq, kind, nm, code, xhvtrNextStamp(outermost));
}

void xhvtrReadIncore(const xhvIncoreEntry* e, int32_t threadNumber, xhvIncoreCopy* out) {
    const char* at = NULL;
    int32_t length = 0;
    xhvtrName text;
    for (int tries = 0; tries < 1000; tries++) {
        uint32_t s1 = __atomic_load_n(&e->seq, __ATOMIC_ACQUIRE);
        out->kind = __atomic_load_n(&e->kind, __ATOMIC_ACQUIRE);
        out->code = __atomic_load_n(&e->code, __ATOMIC_ACQUIRE);
        out->stamp = __atomic_load_n(&e->stamp, __ATOMIC_ACQUIRE);
        at = __atomic_load_n(&e->nameAt, __ATOMIC_ACQUIRE);
        length = __atomic_load_n(&e->nameLength, __ATOMIC_ACQUIRE);
        xhvtrLoadWords(&text, e->name);
        if ((s1 & 1u) == 0 && __atomic_load_n(&e->seq, __ATOMIC_RELAXED) == s1) break;
    }
    xhvtrNameText(at, length, &text, out->name);
    out->threadNumber = threadNumber;
}

typedef struct {
    xhvIncoreCopy e;
    size_t order;
} xhvtrSortItem;

static int xhvtrByStamp(const void* a, const void* b) {
    const xhvtrSortItem* x = (const xhvtrSortItem*)a;
    const xhvtrSortItem* y = (const xhvtrSortItem*)b;
    if (x->e.stamp != y->e.stamp) return x->e.stamp < y->e.stamp ? -1 : 1;
    return x->order < y->order ? -1 : x->order > y->order;
}

/* The newest 50 of the entries seen so far, kept in a buffer of room for two rings: each
   ring's entries go after the kept ones, and a buffer holding more than 50 is sorted and cut
   back to its newest 50. A ring whose newest entry is older than all 50 kept is passed over. */
typedef struct {
    xhvtrSortItem items[2 * XHV_INCORE_ENTRIES];
    size_t n, order;
    int full;
} xhvtrNewest;

static void xhvtrKeepNewest(xhvtrNewest* k, const xhvIncoreEntry* ring, int32_t first,
                            int32_t threadNumber) {
    if (k->full) {
        xhvIncoreCopy last;
        xhvtrReadIncore(&ring[(first + XHV_INCORE_ENTRIES - 1) % XHV_INCORE_ENTRIES], threadNumber,
                        &last);
        if (last.stamp < k->items[0].e.stamp) return;
    }
    for (int i = 0; i < XHV_INCORE_ENTRIES; i++) {
        xhvtrSortItem* it = &k->items[k->n];
        xhvtrReadIncore(&ring[(first + i) % XHV_INCORE_ENTRIES], threadNumber, &it->e);
        if (it->e.name[0] == '\0') continue;
        it->order = k->order++;
        k->n++;
    }
    if (k->n > XHV_INCORE_ENTRIES) {
        qsort(k->items, k->n, sizeof k->items[0], xhvtrByStamp);
        memmove(k->items, k->items + (k->n - XHV_INCORE_ENTRIES),
                XHV_INCORE_ENTRIES * sizeof k->items[0]);
        k->n = XHV_INCORE_ENTRIES;
        k->full = 1;
    }
}

/* Called with the trace lock held, so that the thread table stands still. */
int xhvtrCollectIncore(xhvControlBlock* cb, xhvIncoreCopy out[XHV_INCORE_ENTRIES]) {
    if (cb == NULL || cb->incoreTable == NULL) return -1;
    KL_ASSERT_HELD(&cb->traceLock, "xhvtrCollectIncore");
    xhvtrNewest* k = (xhvtrNewest*)calloc(1, sizeof *k);
    if (k == NULL) return 0;
    xhvtrKeepNewest(k, cb->incoreTable, __atomic_load_n(&cb->nextIncoreSlot, __ATOMIC_RELAXED), 0);
    xhvThreadRecord* table = cb->threadTable;
    for (int32_t t = 0; table != NULL && t < cb->threadRecordsUsed; t++) {
        xhvThreadStack* st = table[t].stack;
        if (st != NULL)
            xhvtrKeepNewest(k, st->ring, __atomic_load_n(&st->ringNext, __ATOMIC_RELAXED),
                            table[t].threadNumber);
    }
    qsort(k->items, k->n, sizeof k->items[0], xhvtrByStamp);
    for (size_t i = 0; i < k->n; i++) out[i] = k->items[i].e;
    int n = (int)k->n;
    free(k);
    return n;
}

/* ---- line output (trace lock held) ------------------------------------------------------- */
static int xhvtrCanWrite(const xhvControlBlock* cb) {
    return cb->traceActive && cb->traceFile != NULL && cb->lineBuffer != NULL;
}

static void xhvtrFlush(xhvControlBlock* cb) {
    if (cb->traceFile == NULL || cb->lineBuffer == NULL) {
        cb->lineLength = 0;
        return;
    }
    cb->lineBuffer[cb->lineLength++] = '\n';
    size_t n = (size_t)cb->lineLength;
    cb->lineLength = 0;
    if (fwrite(cb->lineBuffer, 1, n, cb->traceFile) != n) {
        clearerr(cb->traceFile);
        fclose(cb->traceFile);
        cb->traceFile = NULL;
        cb->traceActive = 0;
    }
}

/* Appends text; a buffer that fills up (499 characters) becomes a line of its own. */
static void xhvtrAppend(xhvControlBlock* cb, const char* s, size_t n) {
    int32_t limit = cb->lineBufferSize - 1;
    while (n > 0 && cb->lineBuffer != NULL) {
        if (cb->lineLength >= limit) {
            xhvtrFlush(cb);
            if (cb->traceFile == NULL) return;
        }
        size_t room = (size_t)(limit - cb->lineLength);
        size_t k = n < room ? n : room;
        memcpy(cb->lineBuffer + cb->lineLength, s, k);
        cb->lineLength += (int32_t)k;
        s += k;
        n -= k;
    }
}

static void xhvtrAppendZ(xhvControlBlock* cb, const char* s) { xhvtrAppend(cb, s, strlen(s)); }

/* A name or text cut to 500 characters with "..." after it. */
static void xhvtrAppendCut(xhvControlBlock* cb, const char* s, size_t n) {
    if (n > 500) {
        xhvtrAppend(cb, s, 500);
        xhvtrAppend(cb, "...", 3);
    } else {
        xhvtrAppend(cb, s, n);
    }
}

static void xhvtrWriteLine(xhvControlBlock* cb, int exitLine, const char* name, size_t len,
                           int32_t depth, int32_t rc, int32_t number) {
    char buf[64];
    KL_ASSERT_HELD(&cb->traceLock, "xhvtrWriteLine");
    if (!xhvtrCanWrite(cb)) return;
    len = strnlen(name, len);
    if (number != 0) {
        if (cb->blockLineCounter == 0) {
            snprintf(buf, sizeof buf, "(%5.5d)@", number);
            xhvtrAppendZ(cb, buf);
        } else if (number != cb->lastThread) {
            snprintf(buf, sizeof buf, "(%5.5d) ", number);
            xhvtrAppendZ(cb, buf);
        }
    }
    cb->lastThread = number;
    if (cb->blockLineCounter == 0) {
        klPcTime t;
        klPcLocalTime(&t);
        snprintf(buf, sizeof buf, "%2.2d:%2.2d:%2.2d.%3.3d", t.hour, t.minute, t.second,
                 t.millisecond);
        xhvtrAppendZ(cb, buf);
        xhvtrFlush(cb);
        if (!xhvtrCanWrite(cb)) return;
    }
    cb->blockLineCounter = cb->blockLineCounter >= 40 ? 0 : cb->blockLineCounter + 1;
    /* Dash runs are defined up to depth 29 (60 dashes); deeper lines keep 60. */
    int dashes = depth > 29 ? 60 : 2 * depth + 2;
    char indent[3 + 1 + 60];
    memcpy(indent, "   ", 3);
    if (exitLine) {
        indent[3] = '<';
        memset(indent + 4, '-', (size_t)dashes);
    } else {
        memset(indent + 3, '-', (size_t)dashes);
        indent[3 + dashes] = '>';
    }
    xhvtrAppend(cb, indent, (size_t)(4 + dashes));
    xhvtrAppendCut(cb, name, len);
    if (exitLine) {
        char rcText[80];
        int n = 0;
        xhvFormatRc(rcText, &n, rc);
        xhvtrAppendZ(cb, " (rc = ");
        xhvtrAppend(cb, rcText, (size_t)n);
        xhvtrAppendZ(cb, ")");
    }
    xhvtrFlush(cb);
}

/* The same under the trace lock, which fn names in a report of its misuse. Out of line:
   entries and exits seldom write, and should not carry its frame. */
__attribute__((noinline)) static void xhvtrLockedLine(xhvControlBlock* cb, int exitLine,
                                                      const char* name, size_t len, int32_t depth,
                                                      int32_t rc, int32_t number, const char* fn) {
    klLockAcquire(&cb->traceLock);
    xhvtrWriteLine(cb, exitLine, name, len, depth, rc, number);
    klLockRelease(&cb->traceLock, fn);
}

static void xhvtrWriteText(xhvControlBlock* cb, const char* text, size_t len, int32_t number) {
    char buf[32];
    KL_ASSERT_HELD(&cb->traceLock, "xhvtrWriteText");
    if (!xhvtrCanWrite(cb)) return;
    snprintf(buf, sizeof buf, "   !(%5.5d) ", number);
    xhvtrAppendZ(cb, buf);
    xhvtrAppendCut(cb, text, len);
    xhvtrFlush(cb);
}

/* ---- function stack -------------------------------------------------------------------- */
/* Only the thread holding a record changes it, so the depth is read and written back rather
   than stepped with a locked instruction; it never goes below 0, and each entry stores its name
   in the slot of the depth it read. */
/* Entry: the depth before it, which its line shows. */
XHV_HOT int32_t xhvtrPush(xhvThreadStack* st, const xhvtrNameRef* nm) {
    int32_t depth = __atomic_load_n(&st->depth, __ATOMIC_RELAXED);
    __atomic_store_n(&st->depth, depth + 1, __ATOMIC_RELAXED);
    if (depth >= 0 && depth < XHV_STACK_SLOTS)
        xhvtrStoreName(&st->nameAt[depth], &st->nameLength[depth], (xhvtrWord*)st->names[depth],
                       nm);
    return depth;
}

/* Exit: the depth after it, never below 0. */
XHV_HOT int32_t xhvtrPop(xhvThreadStack* st) {
    int32_t depth = __atomic_load_n(&st->depth, __ATOMIC_RELAXED);
    if (depth <= 0) return 0;
    __atomic_store_n(&st->depth, depth - 1, __ATOMIC_RELAXED);
    return depth - 1;
}

int32_t xhvtrStackDepth(const xhvThreadStack* st) {
    return __atomic_load_n(&st->depth, __ATOMIC_RELAXED);
}

void xhvtrStackName(const xhvThreadStack* st, int slot, char out[XHV_NAME_SIZE]) {
    xhvtrName text;
    xhvtrLoadWords(&text, (const xhvtrWord*)st->names[slot]);
    xhvtrNameText(__atomic_load_n(&st->nameAt[slot], __ATOMIC_RELAXED),
                  __atomic_load_n(&st->nameLength[slot], __ATOMIC_RELAXED), &text, out);
}

int32_t klTraceDepth(void) {
    xhvControlBlock* cb = klCB();
    xhvThreadStack* st = cb != NULL ? xhvtrThreadRecord(cb) : NULL;
    return st != NULL ? xhvtrStackDepth(st) : -1;
}

/* ---- entry, exit, text, data ---------------------------------------------------------- */
/* One entry or exit; len is the name's length for a written line, which stops at its
   terminator. */
XHV_HOT void xhvtrStep(xhvControlBlock* cb, int exitStep, const char* name, size_t len,
                       int isStatic, int rc, const char* fn) {
    xhvtrNameRef nm;
    xhvtrNameOf(&nm, name, len, isStatic);
    xhvThreadStack* st = xhvtrOwnRecord(cb);
    int32_t depth = 0, number = 0;
    if (st != NULL) {
        number = xhvTls.number;
        depth = exitStep ? xhvtrPop(st) : xhvtrPush(st, &nm);
    }
    xhvtrRing(cb, st, exitStep, &nm, exitStep ? rc : 0, depth == 0);
    if (depth <= cb->traceLevel && __atomic_load_n(&cb->traceActive, __ATOMIC_RELAXED))
        xhvtrLockedLine(cb, exitStep, name, len, depth, rc, number, fn);
}

void xhvtrCall(xhvControlBlock* cb, int exitStep, const char* name, int nameLen, int rc) {
    if (exitStep)
        xhvtrStep(cb, 1, name, (size_t)nameLen, 1, rc, "xhvtr_exit");
    else
        xhvtrStep(cb, 0, name, (size_t)nameLen, 1, 0, "xhvtr_entry");
}

/* Callers outside the library may pass names that do not outlive the call: they are copied. */
void xhvtr_entry(const char* functionName, int nameLen) {
    xhvControlBlock* cb = klCB();
    if (cb == NULL) return;
    if (functionName == NULL) functionName = "";
    xhvtrStep(cb, 0, functionName, nameLen > 0 ? (size_t)nameLen : 0, 0, 0, "xhvtr_entry");
}

void xhvtr_exit(const char* functionName, int nameLen, int rc) {
    xhvControlBlock* cb = klCB();
    if (cb == NULL) return;
    if (functionName == NULL) functionName = "";
    xhvtrStep(cb, 1, functionName, nameLen > 0 ? (size_t)nameLen : 0, 0, rc, "xhvtr_exit");
}

/* The library's frames pass their callers' names on: names among the library's constants
   are kept by address, any other is copied. */
void klTraceFrame(int exitStep, const char* name, int nameLen, int rc) {
    xhvControlBlock* cb = klCB();
    if (cb == NULL || cb->userTracing) return;
    if (name == NULL) name = "";
    xhvtrStep(cb, exitStep, name, nameLen > 0 ? (size_t)nameLen : 0, klPcLasting(name),
              exitStep ? rc : 0, exitStep ? "xhvtr_exit" : "xhvtr_entry");
}

/* Sets the text depth under the trace lock (held) and says whether a text is written. */
static int xhvtrTextWanted(xhvControlBlock* cb, int32_t* number) {
    KL_ASSERT_HELD(&cb->traceLock, "xhvtrTextWanted");
    xhvThreadStack* st = xhvtrThreadRecord(cb);
    cb->textDepth = st ? xhvtrStackDepth(st) : 0;
    *number = st ? xhvTls.number : 0;
    return cb->traceActive &&
           (cb->textMode == 1 || (cb->textMode == 0 && cb->textDepth <= cb->traceLevel));
}

void xhvtr_text(const char* text) {
    xhvControlBlock* cb = klCB();
    if (cb == NULL) return;
    if (text == NULL) text = "";
    int32_t number;
    xhvtrThreadRecord(cb); /* taken first: giving back an old block's takes that trace lock */
    klLockAcquire(&cb->traceLock);
    if (xhvtrTextWanted(cb, &number)) xhvtrWriteText(cb, text, strlen(text), number);
    klLockRelease(&cb->traceLock, "xhvtr_text");
}

static void xhvtrDump(xhvControlBlock* cb, const unsigned char* p, int length) {
    char line[128], last[64] = "";
    int identical = 0, haveLast = 0;
    char more[80];
    for (int off = 0; off < length; off += 16) {
        int n = length - off < 16 ? length - off : 16;
        char hex[64];
        int h = 0;
        for (int i = 0; i < 16; i++) {
            if (i < n)
                h += snprintf(hex + h, sizeof hex - (size_t)h, "%02X ", p[off + i]);
            else {
                memcpy(hex + h, "   ", 4);
                h += 3;
            }
        }
        if (haveLast && strcmp(hex, last) == 0) {
            identical++;
            continue;
        }
        if (identical > 0) {
            snprintf(more, sizeof more, "         --- %d lines identical to above ---", identical);
            xhvtrAppendZ(cb, more);
            xhvtrFlush(cb);
            identical = 0;
        }
        char chars[17];
        for (int i = 0; i < 16; i++)
            chars[i] =
                i < n ? (p[off + i] >= 0x20 && p[off + i] <= 0x7E ? (char)p[off + i] : '.') : ' ';
        chars[16] = '\0';
        snprintf(line, sizeof line, "         %04X  %s : %s", (unsigned)off, hex, chars);
        xhvtrAppendZ(cb, line);
        xhvtrFlush(cb);
        memcpy(last, hex, sizeof hex < sizeof last ? sizeof hex : sizeof last);
        haveLast = 1;
        if (!xhvtrCanWrite(cb)) return;
    }
    if (identical > 0) {
        snprintf(more, sizeof more, "         --- %d lines identical to above ---", identical);
        xhvtrAppendZ(cb, more);
        xhvtrFlush(cb);
    }
}

void xhvtr_data(const void* data, int length, const char* label) {
    xhvControlBlock* cb = klCB();
    if (cb == NULL) return;
    int32_t number;
    xhvtrThreadRecord(cb); /* taken first: giving back an old block's takes that trace lock */
    klLockAcquire(&cb->traceLock);
    if (xhvtrTextWanted(cb, &number)) {
        if (label != NULL) xhvtrWriteText(cb, label, strlen(label), number);
        uintptr_t a = (uintptr_t)data;
        if (data == NULL) {
            xhvtrWriteText(cb, "has NULL pointer", 16, number);
        } else if (a + (uintptr_t)(intptr_t)length + 1u < a) {
            xhvtrWriteText(cb, "Pointer would overflow", 22, number);
        } else if (xhvtrCanWrite(cb)) {
            xhvtrDump(cb, (const unsigned char*)data, length > 4000 ? 4000 : length);
        }
    }
    klLockRelease(&cb->traceLock, "xhvtr_data");
}

void klTraceText(const char* fmt, ...) {
    if (!KL_TRACE_TEXTS()) return;
    char local[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(local, sizeof local, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if ((size_t)n < sizeof local) {
        xhvtr_text(local);
        return;
    }
    char* big = (char*)malloc((size_t)n + 1);
    if (big == NULL) return; /* no buffer: the line is skipped */
    va_start(ap, fmt);
    vsnprintf(big, (size_t)n + 1, fmt, ap);
    va_end(ap);
    xhvtr_text(big);
    free(big);
}

/* ---- start-up ----------------------------------------------------------------------- */
static void xhvtrDate(char* buf, size_t size) {
    time_t now = time(NULL);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(buf, size, "%a %b %d %H:%M:%S %Y", &tm);
}

/* Called with the trace lock held. */
int xhv_xtrOpenTraceFile(const char* fileName) {
    xhvControlBlock* cb = klCB();
    if (cb == NULL) return xecC_E_NOT_INIT;
    KL_ASSERT_HELD(&cb->traceLock, "xhv_xtrOpenTraceFile");
    cb->lineBufferSize = XHV_LINE_SIZE;
    FILE* f = fileName && *fileName ? klPcOpenPrivateFile(fileName, 1) : NULL;
    if (f == NULL) {
        int err = fileName && *fileName ? errno : ENOENT;
        klLockRelease(&cb->traceLock, "xhv_xtrOpenTraceFile");
        xhv_xcsPRBX("xhv_xtrOpenTraceFile", 1, 0, err, "Unable to open trace file",
                    fileName ? fileName : "", " ");
        klLockAcquire(&cb->traceLock);
        return xecC_E_NOT_INIT;
    }
    if (cb->unbuffered) setvbuf(f, NULL, _IONBF, 0);
    char* buffer = (char*)malloc(XHV_LINE_SIZE);
    if (buffer == NULL) {
        klLockRelease(&cb->traceLock, "xhv_xtrOpenTraceFile");
        xhv_xcsPRBX("xtrOpenTraceFile", 1, 0, 0, "Unable to obtain storage for buffer", " ", " ");
        klLockAcquire(&cb->traceLock);
        fclose(f);
        return xecC_E_NOT_INIT;
    }
    cb->traceFile = f;
    cb->lineBuffer = buffer;
    cb->lineLength = 0;
    __atomic_store_n(&cb->traceActive, 1, __ATOMIC_RELAXED);

    char date[64], program[100];
    xhvtrDate(date, sizeof date);
    char s[5];
    snprintf(s, sizeof s, "%.4s", cb->componentName);
    if (klPcModuleFileName(program, sizeof program) > 0) {
        xhvtrAppendZ(cb, "Trace for program ");
        xhvtrAppendZ(cb, program);
        xhvtrAppendZ(cb, " <<< ");
        xhvtrAppendZ(cb, s);
        xhvtrAppendZ(cb, " trace >>> ");
    } else {
        xhvtrAppendZ(cb, "Trace for program ");
        xhvtrAppendZ(cb, "---- <<< ");
        xhvtrAppendZ(cb, s);
        xhvtrAppendZ(cb, " trace >>> ---- ");
    }
    xhvtrAppendZ(cb, "started at ");
    xhvtrAppendZ(cb, date);
    xhvtrFlush(cb);
    xhvtrFlush(cb);
    xhvtrAppendZ(cb, XHV_CODE_LEVEL_TEXT);
    xhvtrFlush(cb);
    if (cb->userTracing) {
        xhvtrAppendZ(cb, "User Tracing is activated");
        xhvtrFlush(cb);
    }
    return 0;
}

static const char* xhvtrEnv(const char* s, const char* suffix) {
    char name[32];
    snprintf(name, sizeof name, "%s%s", s, suffix);
    return getenv(name);
}

/* Level text: its first four characters; "+" (text lines always) or "-" (never) ends the
   number; a number below 1 means 2. */
void xhvtrParseLevel(const char* text, int32_t* level, int32_t* mode) {
    char t[5];
    snprintf(t, sizeof t, "%.4s", text);
    *mode = 0;
    char* c = strchr(t, '+');
    if (c != NULL) {
        *mode = 1;
        *c = '\0';
    }
    c = strchr(t, '-');
    if (c != NULL) {
        *mode = 2;
        *c = '\0';
    }
    int32_t v = (int32_t)strtol(t, NULL, 10);
    *level = v < 1 ? 2 : v;
}

/* Reports storage that trace set-up could not get; the report is made outside the trace
   lock, which is held again afterwards. */
static void xtrNoStorage(xhvControlBlock* cb, const char* what) {
    klLockRelease(&cb->traceLock, "xhv_xtrInitialize");
    xhv_xcsPRBX("xtrInitialize", 1, 0, 0, what, " ", " ");
    klLockAcquire(&cb->traceLock);
}

int xhv_xtrInitialize(const char* traceLevelText, const char* tracePathText) {
    xhvControlBlock* cb = klCB();
    if (cb == NULL) return xecC_E_NOT_INIT;
    klLockAcquire(&cb->traceLock);
    if (cb->traceInitialised) {
        klLockRelease(&cb->traceLock, "xhv_xtrInitialize");
        return 0;
    }
    char s[5];
    snprintf(s, sizeof s, "%.4s", cb->componentName);
    cb->processNumber = klProcessNumber();
    cb->traceInitialised = 1;
    cb->unbuffered = 1;

    xhvIncoreEntry* ring = (xhvIncoreEntry*)calloc(XHV_INCORE_ENTRIES, sizeof *ring);
    if (ring == NULL) xtrNoStorage(cb, "Unable to obtain storage for incore trace file");
    cb->incoreTable = ring;
    cb->nextIncoreSlot = 0;
    xhvThreadRecord* threads = (xhvThreadRecord*)calloc(XHV_THREAD_GROWTH, sizeof *threads);
    if (threads == NULL) xtrNoStorage(cb, "Unable to obtain storage for threads");
    cb->threadRecordsUsed = 0;
    cb->threadRecordsAllocated = threads ? XHV_THREAD_GROWTH : 0;
    __atomic_store_n(&cb->threadTable, threads, __ATOMIC_RELAXED);

    const char* traceSwitch = xhvtrEnv(s, "_TRACE");
    if (traceLevelText != NULL && strcmp(traceLevelText, "0") != 0) traceSwitch = "yes";
    if (traceSwitch != NULL && (traceSwitch[0] == 'U' || traceSwitch[0] == 'u'))
        cb->userTracing = 1;

    cb->traceLevel = 2;
    cb->textMode = 0;
    const char* levelText = xhvtrEnv(s, "_TRACE_LEVEL");
    if (levelText == NULL) levelText = traceLevelText;
    if (levelText != NULL) xhvtrParseLevel(levelText, &cb->traceLevel, &cb->textMode);

    const char* path = xhvtrEnv(s, "_TRACE_PATH");
    if (path == NULL) path = tracePathText;
    char fileName[300] = "";
    cb->tracePath[0] = '\0';
    if (path != NULL) {
        size_t n = strlen(path);
        if (n < 254) {
            memcpy(cb->tracePath, path, n + 1);
            const char* sep = (n == 0 || path[n - 1] == '/' || path[n - 1] == '\\') ? "" : "/";
            if (strlen(cb->componentName) < 4)
                snprintf(fileName, sizeof fileName, "%s%s%.4s%5.5d.TRC", path, sep, s,
                         cb->processNumber);
            else
                snprintf(fileName, sizeof fileName, "%s%s%.4s%4.4d.TRC", path, sep, s,
                         cb->processNumber % 10000);
        }
        if (traceSwitch != NULL) xhv_xtrOpenTraceFile(fileName);
    }
    klLockRelease(&cb->traceLock, "xhv_xtrInitialize");

    if (cb->traceActive) {
        int32_t mode = cb->textMode;
        char line[64];
        cb->textMode = 0;
        snprintf(line, sizeof line, "BuildDate %s", XHV_BUILD_DATE);
        xhvtr_text(line);
        snprintf(line, sizeof line, "Trace Level is %d%s", cb->traceLevel,
                 mode == 1   ? "+"
                 : mode == 2 ? "-"
                             : "");
        xhvtr_text(line);
        cb->textMode = mode;
    }
    return 0;
}

/* ---- code texts ---------------------------------------------------------------------- */
void xhvFormatRc(char* buffer, int* length, int code) {
    const char* name = klErrCodeName(code);
    int n;
    if (name != NULL) {
        n = (int)strlen(name);
        memcpy(buffer, name, (size_t)n + 1);
    } else {
        n = sprintf(buffer, "(%d)(0x%X)", code, (unsigned)code);
    }
    if (length != NULL) *length = n;
}

/* ---- exports for the bridges --------------------------------------------------------- */
int klExtTraceOpen(const char* traceLevelText, const char* tracePathText) {
    return InitCommonServices("KLT", traceLevelText, tracePathText);
}

void klExtTraceEntry(int mask, const char* functionName, int nameLen) {
    if (KL_TRACE_CALLS()) xhvtr_entry(functionName, nameLen);
}

void klExtTraceExit(int mask, const char* functionName, int nameLen, int rc) {
    if (KL_TRACE_CALLS()) xhvtr_exit(functionName, nameLen, rc);
}

void klExtTraceText(int mask, const char* text) {
    if (KL_TRACE_TEXTS()) xhvtr_text(text);
}

void klExtTraceClose(void) {}
