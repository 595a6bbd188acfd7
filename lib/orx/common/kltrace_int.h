/* Inside the common services: the trace's per-thread records and in-core ring, shared by
   the trace, the first-failure reports and the start-up. Not for other areas. */
#ifndef KLT_KLTRACE_INT_H
#define KLT_KLTRACE_INT_H

#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XHV_STACK_SLOTS 20
#define XHV_NAME_SIZE 40 /* names are cut to 39 characters */
#define XHV_INCORE_ENTRIES 50
#define XHV_THREAD_GROWTH 40
#define XHV_LINE_SIZE 500

/* One in-core entry. Its writer makes seq odd while it fills the entry and even again when
   the entry is whole, so a reader can tell a settled entry from one being written. The stamp
   orders the entries of all threads. The library's own functions are named by their static
   names, which are not copied: nameAt points at the name, of nameLength (at most 39)
   characters; other callers' names are copied into name, and nameAt is NULL. The thread
   number is the one of the record whose ring holds the entry (0 in the shared table). */
struct xhvIncoreEntry {
    uint32_t seq;
    int32_t kind; /* 0 entry, 1 exit */
    int32_t code;
    uint64_t stamp;
    const char* nameAt;
    int32_t nameLength;
    uint64_t name[XHV_NAME_SIZE / 8];
};

/* The trace state of one thread: its function stack and its share of the in-core ring (the
   last 50 entries and exits it made). Kept apart from its table record so that the thread can
   hold on to it while the table grows. Only the thread holding the record writes it, with
   plain atomic loads and stores. Each slot's name is held as in the in-core entries: a
   static name by nameAt and nameLength, another one copied into names a word at a time. */
typedef struct xhvThreadStack {
    int32_t depth;
    char names[XHV_STACK_SLOTS][XHV_NAME_SIZE] __attribute__((aligned(8)));
    const char* nameAt[XHV_STACK_SLOTS];
    int32_t nameLength[XHV_STACK_SLOTS];
    int32_t ringNext;
    struct xhvIncoreEntry ring[XHV_INCORE_ENTRIES];
} xhvThreadStack;

/* A record of the thread table. A thread takes a record when it first traces: one that an
   ended thread with the same number left, else a new one; it gives it back when it ends, its
   depth back at 0. Its ring stays in the table, part of the process's last 50 entries. */
struct xhvThreadRecord {
    int32_t threadNumber;
    int32_t held; /* 1 while a running thread uses the record */
    xhvThreadStack* stack;
};

/* A settled copy of an in-core entry. */
typedef struct xhvIncoreCopy {
    int32_t kind;
    int32_t threadNumber;
    int32_t code;
    uint64_t stamp;
    char name[XHV_NAME_SIZE];
} xhvIncoreCopy;

/* The calling thread's stack, taking a record when it has none; NULL without a thread table.
   Takes the trace lock only the first time a thread asks. */
xhvThreadStack* xhvtrThreadRecord(xhvControlBlock* cb);
/* A stack's depth and the name in one of its slots. */
int32_t xhvtrStackDepth(const xhvThreadStack* st);
void xhvtrStackName(const xhvThreadStack* st, int slot, char out[XHV_NAME_SIZE]);
void xhvtrReadIncore(const xhvIncoreEntry* e, int32_t threadNumber, xhvIncoreCopy* out);
/* The in-core ring as the report shows it: the last (at most 50) entries and exits of the
   process, oldest first; returns their number, or -1 when there is no in-core table. Called
   with the trace lock held. */
int xhvtrCollectIncore(xhvControlBlock* cb, xhvIncoreCopy out[XHV_INCORE_ENTRIES]);
/* Level text to level and text mode (0 normal, 1 "+", 2 "-"). */
void xhvtrParseLevel(const char* text, int32_t* level, int32_t* mode);

/* The start-up lock, outside the control block. */
extern klLock xhvStartupLock;
/* The report file's lock. */
klLock* xhvPrbLock(void);
/* Forgets the calling thread's trace record (of its control block), without giving it back:
   a forked child's thread takes one of its own. */
void xhvtrForgetThread(void);

/* Build settings shown in trace banners and reports. */
#define XHV_BUILD_DATE __DATE__
#ifndef KLT_CODE_LEVEL
#define KLT_CODE_LEVEL "1.2.3"
#endif
#define XHV_CODE_LEVEL_TEXT "@(!) <<< *** Code Level is " KLT_CODE_LEVEL " *** >>>"

#ifdef __cplusplus
}
#endif
#endif
