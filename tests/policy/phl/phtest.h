/* Control of the test policy-handler library phtest.so (and its variants that lack one
   entry point). Each klPhlCreate name has a state: what create answers, which points
   initialize registers, what the handler does at each point. A test reaches these functions
   with dlsym on the loaded library. Every call of an entry point or handler is journalled. */
#ifndef PHTEST_H
#define PHTEST_H

#include "klphl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PHT_MAX_REG 16

/* What the handler does at one point (index 0..41). */
typedef struct PhtPoint {
    int suppress;   /* written to *pSuppress when not 0 */
    int cc, reason; /* the handler's own completion code and reason */
    int result;     /* the function's result; 1 unless set */
    int setCall;    /* 1: callCc/callReason written through the record's pointers */
    int callCc, callReason;
    int setHconn, hconn; /* 1: hconn written through the record's pHconn */
    int trace;           /* 1: klLibTraceText(traceType, traceLen, traceText, 0, &code) */
    int traceType, traceLen;
    char traceText[200];
} PhtPoint;

/* One journal entry. */
typedef struct PhtCall {
    char what[12];    /* "create", "init", "delete", "point" */
    char handler[40]; /* the create name of the state */
    int transportNameLen;
    char transportName[16];
    int point; /* the value the handler saw */
    int custParmsLen, custParmsNull;
    int parmsLen;
    char parms[80];
    int objectPoint;
    char ctxId[9];
    int ctxVersion, ctxH1, ctxH2;
    void* context;  /* handler context (create, point) or *pHandlerContext (delete) */
    void* pContext; /* the context record's address */
    int hasParms;
    char parmsId[9];
    int parmsVersion;
    void* p1;              /* first pointer of the queue-call record (pHconn, name) */
    int hconn, cc, reason; /* the values behind pHconn, pCompletionCode, pReason */
    int suppressIn;        /* *pSuppress on entry */
    char qmName[49];       /* HVCONNX: the 48-byte name */
    int cnoVersion, cnoOptions;
    char cdChannel[21]; /* HVCONNX with a channel definition */
    char cdConnName[265];
    int cdVersion;
    int initParmsLen, traceOn;
    KLHLIB hLib;
} PhtCall;

/* Empties the journal (the states stay: they are the handlers' contexts). */
void phtCtlReset(void);
/* Forgets every state, hook and journal entry, as in a new process: a test that leaves the
   library loaded does not leave its behaviours to the next test of the process. */
void phtCtlForget(void);
/* create of that name returns NULL (returnNull) and answers cc/reason. */
void phtCtlCreate(const char* name, int returnNull, int cc, int reason);
/* initialize registers these points (as given: index or handler value); nulls registers a
   NULL function at those; cc/reason its answer. */
void phtCtlRegister(const char* name, const int* points, int n, const int* nulls, int nNull);
void phtCtlInitResult(const char* name, int cc, int reason);
/* Results of the registrations of the last initialize, in order: completion, reason, BOOL. */
int phtCtlRegisterResults(const char* name, int* cc, int* reason, int* rc, int max);
void phtCtlPoint(const char* name, int index, const PhtPoint* behaviour);
/* delete: its answer, and whether it clears the context (sets *pHandlerContext to NULL). */
void phtCtlDelete(const char* name, int cc, int reason, int clears);
int phtCtlDeleteCount(const char* name);
int phtCtlJournalCount(void);
int phtCtlJournal(int i, PhtCall* out);

/* Hooks at one point of a state (index 0..41): the handler blocks there until the next
   phtCtlRelease (on 1), and calls fn(arg) before it does anything else, e.g. an export of
   the session that runs it. phtCtlWaiting counts the handlers blocked now. */
typedef void (*PhtCallback)(void* arg);
void phtCtlBlock(const char* name, int index, int on);
void phtCtlCallback(const char* name, int index, PhtCallback fn, void* arg);
int phtCtlWaiting(void);
void phtCtlRelease(void);

#ifdef __cplusplus
}
#endif
#endif
