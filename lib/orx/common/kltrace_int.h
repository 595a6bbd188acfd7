/* Inside the common services: the trace's per-thread records and in-core ring, shared by
   the trace, the first-failure reports and the start-up. Not for other areas. */
#ifndef KLT_KLTRACE_INT_H
#define KLT_KLTRACE_INT_H

#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XHV_STACK_SLOTS    20
#define XHV_NAME_SIZE      40     /* names are cut to 39 characters */
#define XHV_INCORE_ENTRIES 50
#define XHV_THREAD_GROWTH  40
#define XHV_LINE_SIZE      500

/* The function stack of one thread. Kept apart from its table record so that a thread can
   hold on to it while the table grows; only its own thread changes it. */
typedef struct xhvThreadStack {
    int32_t depth;
    char    names[XHV_STACK_SLOTS][XHV_NAME_SIZE];
} xhvThreadStack;

struct xhvThreadRecord {
    int32_t threadNumber;
    xhvThreadStack* stack;
};

/* One in-core entry. The writer claims its slot by making seq odd and makes it even again
   when the entry is whole, so a reader can tell a settled entry from one being written. */
struct xhvIncoreEntry {
    uint32_t seq;
    int32_t  kind;            /* 0 entry, 1 exit */
    int32_t  threadNumber;
    int32_t  code;
    uint64_t name[XHV_NAME_SIZE / 8];
};

/* A settled copy of an in-core entry. */
typedef struct xhvIncoreCopy {
    int32_t kind;
    int32_t threadNumber;
    int32_t code;
    char    name[XHV_NAME_SIZE];
} xhvIncoreCopy;

/* The calling thread's stack, adding a record when it has none; NULL without a thread
   table. Takes the trace lock only the first time a thread asks. */
xhvThreadStack* xhvtrThreadRecord(xhvControlBlock* cb);
void xhvtrReadIncore(const xhvIncoreEntry* e, xhvIncoreCopy* out);
/* Level text to level and text mode (0 normal, 1 "+", 2 "-"). */
void xhvtrParseLevel(const char* text, int32_t* level, int32_t* mode);

/* The start-up lock, outside the control block. */
extern klLock xhvStartupLock;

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
