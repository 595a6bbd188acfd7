/* The distribution-list record and the helpers its sources share. */
#ifndef KLT_KLDSTINT_H
#define KLT_KLDSTINT_H

#include "hvqi.h"
#include "kldst.h"
#include "klobj.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KLDST_EYECATCHER "ORX DISTLIST V1.0   "
#define KLDST_ALLOC_TAG "Distribution List"

typedef struct klTzDistList {
    char eyeCatcher[20];
    StringSlot name; /* 1001, read only */
    KLHCON hCon;     /* from the session at open; 0 again after a failed open */
    KLHSES hSes;
    KLHSRV hFirst;   /* first member sender; 0 without members */
    int32_t hObj;    /* object handle of a one-list open; -1 otherwise */
    int32_t open;    /* KLDST_INT_IS_OPEN */
    int32_t oneList; /* 1: opened as one queue-manager list; 0: member by member */
    int32_t count;   /* KLDST_INT_SDR_CNT */
    int32_t cursorIndex;
    KLHSRV cursor; /* member last returned by index; 0: none */
    KLERRCODE lastError;
    HVRR* responses; /* one per member while open as one list */
    HVOR* objects;
    uint32_t putsMade; /* puts of a one-list open that the queue manager did not refuse */
} klTzDistList;

/* The live record of a list handle, or NULL. */
klTzDistList* klTzDstFromHandle(KLHDST hDst);

/* The next member after hSrv; 0 on failure with the code merged and the text traced. */
KLHSRV klDstNext(KLHSRV hSrv, KLERRCODE* status);

/* KL_ERR_MULTIPLE_REASONS into the block of a list's send or open whose members fared
   differently, unless the block holds a failure: member i was not reached when missed[i] is 1,
   or, with missed NULL, when its response record says failed. It takes the place of a warning
   stored before (a handler's, a queue manager's), which goes into the last error of each
   member reached instead: both reach the program, and the members that hold a failure are
   still those the call did not reach. */
void klDstMultipleReasons(const klTzDistList* dst, const unsigned char* missed,
                          const HVRR* responses, KLERRCODE* status);

/* The list's send behind klTzDstSend (mode 0) and klTzDstSendFile (1 a logical record, 2 a
   physical chunk); missed as klTzDstSendFile's. */
int sendDst(KLHDST hDst, int mode, KLHPOL hPol, KLHSRV hResp, int dataLen, void* data, KLHMSG hMsg,
            unsigned char* missed, int missedCount, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
