/* Common services of the core library: start-up, recursive locks, tagged memory, trace,
   first-failure reports, internal codes and status blocks.
   Every area of the library includes this header; it is the one contract between them. */
#ifndef KLT_KLCOMMON_H
#define KLT_KLCOMMON_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "klt.h"  /* KLT_API, public types */
#include "klpc.h" /* platform layer: mutex, thread ids, time, loading */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- internal codes (generated from klerrcodes.def) ------------------------------- */
/* KL_ERR_* come with klt.h (klterrs.h); the common services' own codes: */
#include "klcscodes.h"
/* clang-format takes (code) for a cast and would write ((int32_t)(code)&0x00FF0000). */
/* clang-format off */
#define KL_ERR_LEVEL(code) ((int32_t)(code) & 0x00FF0000)
/* clang-format on */
#define KL_LEVEL_OK 0x00010000
#define KL_LEVEL_WARNING 0x00030000
#define KL_LEVEL_FAILED 0x00040000
#define KL_LEVEL_INTERNAL 0x00050000

/* KLERRCODE, KLERRI and klErrTranslate come with klt.h. */

/* Component numbers of status blocks. */
#define KL_COMP_CALL 0x000
#define KL_COMP_SESSION 0x002
#define KL_COMP_CONNECTION 0x020
#define KL_COMP_SERVICE 0x040
#define KL_COMP_MESSAGE 0x080
#define KL_COMP_POLICY 0x100
#define KL_COMP_DISTLIST 0x200
#define KL_COMP_REPOSITORY 0x400
#define KL_COMP_LIBRARY 0x800

/* ---- string slot ---------------------------------------------------------------------
   A name or string property of an object (session, message, policy, service, ...): up to 512
   bytes and two NULs, a length, a flag (1 for the slots that create fills) and a reserved word.
   A value is its bytes and length, not a C string (the slot's own zero bytes follow it,
   though). */
#define KL_SLOT_MAX 512
typedef struct StringSlot {
    char value[KL_SLOT_MAX + 2];
    int32_t length;
    int32_t flag;
    int32_t reserved;
} StringSlot;

/* ---- status blocks -------------------------------------------------------------------
   A code reaches a status block only through the routines below, each one rule: klErrReset
   starts a block, klErrSet stores by the storing rule, klErrMerge takes an inner call's block
   over, klErrFold keeps an object's last error, klErrRename tells a callee's code in the
   caller's terms and klErrReplace overrides deliberately. */

/* Reset: {1, KL_ERR_OK, 0, component}. */
static inline void klErrReset(KLERRCODE* s, int32_t component) {
    s->version = 1;
    s->code = KL_ERR_OK;
    s->secondary = 0;
    s->component = component;
}
/* Set: replaces the stored code only while the stored level is lower than the new one and
   lower than 4, so the first failure of a call is kept. */
static inline void klErrSet(KLERRCODE* s, int32_t code, int32_t secondary) {
    int32_t cur = KL_ERR_LEVEL(s->code), nw = KL_ERR_LEVEL(code);
    if (cur < nw && cur < KL_LEVEL_FAILED) {
        s->code = code;
        s->secondary = secondary;
    }
}
/* Fold a call's final code into an object's last error: a failure always replaces it, a
   warning only success or a warning, success leaves it alone. */
static inline void klErrFold(KLERRCODE* last, const KLERRCODE* call) {
    int32_t lvl = KL_ERR_LEVEL(call->code);
    if (lvl > KL_LEVEL_OK &&
        (lvl >= KL_LEVEL_FAILED || KL_ERR_LEVEL(last->code) < KL_LEVEL_FAILED)) {
        last->code = call->code;
        last->secondary = call->secondary;
    }
}
/* Merge: a private block's code into the caller's (an inner call made with a block of its
   own): a code other than ok, by the storing rule, with secondary 0. */
static inline void klErrMerge(KLERRCODE* s, const KLERRCODE* inner) {
    if (inner->code != KL_ERR_OK) klErrSet(s, inner->code, 0);
}
/* Rename: a code told in the caller's terms (a handle error of a response service, a load
   failure of a library that is not there): the block holding `from` holds `to` instead, with
   its secondary. */
static inline void klErrRename(KLERRCODE* s, int32_t from, int32_t to) {
    if (s->code == from) s->code = to;
}
/* Replace: the code and secondary whatever the block holds, where a call deliberately
   overrides what came before it (a value refused before the object is asked, an outcome that
   turns a warning into a failure, the block of a query's caller): no storing rule applies. */
static inline void klErrReplace(KLERRCODE* s, int32_t code, int32_t secondary) {
    s->code = code;
    s->secondary = secondary;
}
/* The code of a want of resources an errno value says (memory; descriptors, of the process or
   of the system), else KL_ERR_OK: a file that cannot be opened or read for that is not a
   missing or bad file. */
static inline int32_t klErrShortage(int err) {
    if (err == ENOMEM) return KL_ERR_INSUFFICIENT_MEMORY;
    if (err == EMFILE || err == ENFILE) return KL_ERR_NO_FILE_DESCRIPTOR;
    return KL_ERR_OK;
}
/* 1 while the block's level is below 4 (the boolean result of every operation). */
static inline int klErrOk(const KLERRCODE* s) { return KL_ERR_LEVEL(s->code) < KL_LEVEL_FAILED; }

void klErrInitInfo(KLERRI* info); /* id, version 1, length, everything else 0 */
/* Name of a code from the code-name table, or NULL when it has none. */
const char* klErrCodeName(int32_t code);
/* Reason of a level-1, -3 or -4 code; -1 when the table has no row for it. */
int32_t klErrReasonOf(int32_t code);

/* ---- recursive lock ----------------------------------------------------------------
   Every lock record has a rank: a thread takes locks in the order of their ranks, lowest
   first, and never a lock of a lower rank while it holds one of a higher (docs/design.md,
   "Locks", says what each guards and why this order). Builds with KL_LOCK_CHECKS (Debug and
   the sanitizer builds) check it at every first acquisition, and abort naming both locks. */
enum klLockRank {
    KL_RANK_SESSION = 1, /* a session's lock, from the pool */
    KL_RANK_DIRECTORY,   /* a directory repository's, held across its waits on the network */
    KL_RANK_CONNECT,     /* the table of shared connection handles, held across a connect */
    KL_RANK_STARTUP,     /* the start-up of the common services */
    KL_RANK_GLOBAL,      /* the library's process-wide state */
    KL_RANK_TABLE,       /* an index table */
    KL_RANK_TRACE,       /* the trace file and thread table */
    KL_RANK_REPORT,      /* the first-failure report file */
    KL_RANK_BINDING      /* the binding library's own locks: a fork takes them last */
};

typedef struct klLock {
    int32_t state;       /* 1 in use; 0 free record of the session lock pool */
    int32_t count;       /* holds by the owner; 0 when free */
    int32_t generation;  /* times handed out again from the session lock pool */
    klThreadId owner;    /* holding thread; 0 when free */
    struct klLock* next; /* next record of the session lock pool */
    klMutex mutex;
    int32_t rank;     /* klLockRank */
    const char* name; /* for the order check's report */
    /* A session's lock is a plain lock that a release hands to the first thread in line once
       that thread has been first for longer than a millisecond, or when the hold it ends was
       long. bits: KL_LOCK_TAKEN while a thread holds it (or it is handed on), KL_LOCK_LINE
       while threads wait in line; the mutex above guards only the line. heldSince: when its
       holder took it (klPcCoarseMs), read and written by the holder alone. */
    uint32_t bits;
    struct klLockWaiter *first, *last;
    int64_t heldSince;
} klLock;
enum { KL_LOCK_TAKEN = 1, KL_LOCK_LINE = 2 };

/* By hand: clang-format takes a macro's brace initialiser for a block (versions differ). */
/* clang-format off */
#define KL_LOCK_INITIALIZER(rank, name) \
    {1, 0, 0, 0, NULL, PTHREAD_MUTEX_INITIALIZER, rank, name, 0, NULL, NULL, 0}
/* clang-format on */

void klLockInit(klLock* l, int32_t state, int32_t rank, const char* name);
void klLockAcquire(klLock* l);
/* The same without waiting: 0, nothing taken, when another thread holds the lock. */
int klLockTryAcquire(klLock* l);
/* Release; a release from a thread that does not hold the lock is traced and reported
   under the function name fn, and the lock stays held. */
void klLockRelease(klLock* l, const char* fn);
/* 1 while the calling thread holds the lock. */
int klLockHeld(const klLock* l);
/* Traced forms: "klLOCK_GLOBAL() %d" / "klUNLOCK_GLOBAL() %d". */
void klLockGlobal(void);
void klUnlockGlobal(const char* fn);
/* The same for a caller that keeps the record it took and releases exactly that one; the
   record is NULL (nothing taken) before the common services exist. */
klLock* klLockGlobalRecord(void);
void klUnlockGlobalRecord(klLock* l, const char* fn);

/* Notes for the lock checks, which only builds with KL_LOCK_CHECKS keep; elsewhere they are
   empty and cost nothing.
   A policy handler (code of the user's) runs between the first two: it may call the library
   on the objects of any session, so while it runs a thread may take a second session's lock.
   The next two note the sessions whose locks the calling thread holds, for the held
   assertions: the session layer notes each as it takes and lets go of its lock.
   klLockSessionHeld is 1 when the thread holds the lock of that session, or the global lock
   (the lock of a call whose object has no live session), and for no session (0 or -1). It
   catches a call of one session working on another's object, and a call whose frame took
   no session's lock at all.
   klLockLayersDrivenDirectly is for the layers' own unit tests, which drive them directly,
   outside any call of the interfaces: from then on a thread of the process that holds no
   session's lock passes (one that holds another session's still fails). */
#ifdef KL_LOCK_CHECKS
void klLockEnterUserCode(void);
void klLockLeaveUserCode(void);
void klLockOwnSession(int32_t session);
void klLockDisownSession(int32_t session);
int klLockSessionHeld(int32_t session);
void klLockLayersDrivenDirectly(void);
#else
static inline void klLockEnterUserCode(void) {}
static inline void klLockLeaveUserCode(void) {}
static inline void klLockOwnSession(int32_t session) { (void)session; }
static inline void klLockDisownSession(int32_t session) { (void)session; }
static inline int klLockSessionHeld(int32_t session) {
    (void)session;
    return 1;
}
static inline void klLockLayersDrivenDirectly(void) {}
#endif

/* A lock taken other than through klLockAcquire (a fork takes the raw mutexes), or a wait
   that must stand in the order as a lock would: checked against the order with KL_LOCK_CHECKS
   and counted as held until given. `many`: other locks of its rank may be held with it (a
   fork takes every index table's). */
#ifdef KL_LOCK_CHECKS
void klLockNoteTaken(const klLock* l, int many);
void klLockNoteGiven(const klLock* l);
#else
static inline void klLockNoteTaken(const klLock* l, int many) {
    (void)l;
    (void)many;
}
static inline void klLockNoteGiven(const klLock* l) { (void)l; }
#endif

/* Held assertions: a function that relies on a lock its caller holds says so at its top.
   With KL_LOCK_CHECKS a missing lock aborts, naming the function and the lock; otherwise
   they cost nothing. */
#ifdef KL_LOCK_CHECKS
void klLockNotHeld(const char* fn, const char* what);
#define KL_ASSERT_HELD(lock, fn) \
    ((lock) == NULL || klLockHeld(lock) ? (void)0 : klLockNotHeld(fn, (lock)->name))
#define KL_ASSERT_SESSION(session, fn) \
    (klLockSessionHeld(session) ? (void)0 : klLockNotHeld(fn, "the lock of the object's session"))
#else
#define KL_ASSERT_HELD(lock, fn) ((void)0)
#define KL_ASSERT_SESSION(session, fn) ((void)0)
#endif

/* ---- fork ----------------------------------------------------------------------------
   A forked child is another process: it starts the common services afresh (control block,
   trace file under its own number, locks) at its first session, and the sessions and objects
   it inherits are not its own (their locks may be held by threads that do not exist in it).
   The number of forks the process descends from, 0 where the library was loaded: a session
   is usable only in the process that made it. */
extern int32_t klForkGeneration;

/* Around work that enters another library with locks of its own (the XML parser reading a
   host file, ICU's converter cache): a fork waits until no thread is inside and lets none in
   until it is over, so that a child never inherits those locks held. Entered holding no lock
   ranked after a directory repository's but the global lock, under which there is nothing
   to wait for (a fork waits for that lock); 1 when entered, for the leave. */
int klForkOutsideEnter(void);
void klForkOutsideLeave(int entered);

/* ---- control block ----------------------------------------------------------------- */
typedef struct xhvThreadRecord xhvThreadRecord; /* per-thread trace record */
typedef struct xhvIncoreEntry xhvIncoreEntry;   /* entry of the in-core ring */

typedef struct xhvControlBlock {
    char identityName[8];
    int32_t processNumber;
    int32_t traceInitialised;
    int32_t traceActive;
    int32_t userTracing;
    int32_t traceLevel;
    int32_t textDepth;
    int32_t textMode;
    FILE* traceFile;
    int32_t unbuffered;
    int32_t blockLineCounter;
    int32_t lastThread;
    int32_t threadRecordsUsed;
    int32_t threadRecordsAllocated;
    xhvThreadRecord* threadTable;
    int32_t nextIncoreSlot;
    xhvIncoreEntry* incoreTable;
    int32_t lineBufferSize;
    int32_t lineLength;
    char* lineBuffer;
    int32_t systemCodePage;
    void* conversionTree; /* "KLTICCS.TBL" entries (code pages) */
    char componentName[8];
    char tracePath[255];
    klLock globalLock;
    klLock traceLock;
    klLock objectLock;
} xhvControlBlock;

/* The process's current control block; NULL until the first successful start-up. A block is
   published here only when it is complete; the thread building it sees it through
   xhvCBBuilding. Read it through klCB(). Thread-local data of the library is initial-exec, so
   that reaching it is one load: it is under a kilobyte in all (most of it the list of the
   objects a thread holds), which fits the static TLS block also when the library is loaded
   late. */
extern xhvControlBlock* xhvCB;
extern __thread xhvControlBlock* xhvCBBuilding __attribute__((tls_model("initial-exec")));
static inline xhvControlBlock* klCB(void) {
    xhvControlBlock* cb = xhvCBBuilding;
    return cb != NULL ? cb : __atomic_load_n(&xhvCB, __ATOMIC_ACQUIRE);
}

/* InitCommonServices, the xhvtr_ and klExt trace calls and klExtPRBX are exports: klt.h
   declares them. */

void* klMalloc(const char* tag, size_t size);
void klFree(const char* tag, void* p);

/* Thread number: the thread id made positive and reduced modulo 100000. */
int32_t klThreadNumber(void);
int32_t klProcessNumber(void);

/* ---- trace ------------------------------------------------------------------------- */
int xhv_xtrInitialize(const char* traceLevelText, const char* tracePathText);
int xhv_xtrOpenTraceFile(const char* fileName);
void xhvtr_data(const void* data, int length, const char* label);
/* The code's name from the code-name table, else "(%d)(0x%X)"; buffer of 64 bytes or more. */
void xhvFormatRc(char* buffer, int* length, int code);

/* Tests of the tracing convention. */
static inline int klTraceCalls(void) {
    xhvControlBlock* cb = klCB();
    return cb != NULL && !cb->userTracing;
}
static inline int klTraceTexts(void) {
    xhvControlBlock* cb = klCB();
    return cb != NULL && cb->traceActive && !cb->userTracing;
}
#define KL_TRACE_CALLS() klTraceCalls()
#define KL_TRACE_TEXTS() klTraceTexts()

/* Formats a text line and hands it to xhvtr_text when texts are being written. */
void klTraceText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* Entry (exitStep 0) or exit (1, with its code) of a library function for the macros below:
   xhvtr_entry or xhvtr_exit on a block the caller has; the name is static and nameLen its
   exact length, so the stack and the ring keep a pointer to it instead of a copy. */
void xhvtrCall(xhvControlBlock* cb, int exitStep, const char* name, int nameLen, int rc);
/* Entry (exitStep 0) or exit (1, with its code) of a library frame that traces under its
   caller's name, following the convention: as xhvtr_entry and xhvtr_exit, but a name among
   the library's constants is kept by address instead of copied. */
void klTraceFrame(int exitStep, const char* name, int nameLen, int rc);
/* The calling thread waited (for a lock, a queue call): the order in which the in-core ring
   shows its next entry or exit among other threads' is read from the clock. */
void xhvtrWaited(void);

/* Entry and exit of a traced function, following the convention. name is a char array of
   static storage (a literal or a static array): its length is known here, and it lives as long
   as the library; anything else does not compile. */
#define KLTR_CALL(exitStep, name, rc)                                           \
    do {                                                                        \
        KLTR_STATIC_NAME(klTrName_, name);                                      \
        xhvControlBlock* klTrCb_ = klCB();                                      \
        if (klTrCb_ != NULL && !klTrCb_->userTracing)                           \
            xhvtrCall(klTrCb_, (exitStep), klTrName_, KLTR_LENGTH(name), (rc)); \
    } while (0)
#define KLTR_ENTRY(name) KLTR_CALL(0, name, 0)
#define KLTR_EXIT(name, rc) KLTR_CALL(1, name, rc)
#ifdef __cplusplus
#define KLTR_STATIC_NAME(var, name) static constexpr const char* var = (name)
#define KLTR_LENGTH(name) ((int)sizeof(name) - 1 + 0 * (int)sizeof(klTrArrayOnly(name)))
#else
#define KLTR_STATIC_NAME(var, name) static const char* const var = (name)
#define KLTR_LENGTH(name)                                                        \
    ((int)sizeof(name) - 1 +                                                     \
     0 * (int)sizeof(char[1 - 2 * __builtin_types_compatible_p(__typeof__(name), \
                                                               __typeof__(&(name)[0]))]))
#endif
#define KLTR_TEXT(...)                                  \
    do {                                                \
        if (KL_TRACE_TEXTS()) klTraceText(__VA_ARGS__); \
    } while (0)
#define KLTR_DATA(data, len, label)                               \
    do {                                                          \
        if (KL_TRACE_TEXTS()) xhvtr_data((data), (len), (label)); \
    } while (0)

/* ---- first-failure reports --------------------------------------------------------- */
int xhv_xcsPRBX(const char* functionName, int probeId, int majorCode, int minorCode,
                const char* comment1, const char* comment2, const char* comment3);

#ifdef __cplusplus
}
template <size_t N>
char klTrArrayOnly(const char (&)[N]);
#endif
#endif
