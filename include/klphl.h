/* klt policy handlers: the contract between the core library and a policy-handler library.

   A handler library exports three entry points, klPhlCreate, klPhlInitialize and
   klPhlDelete. The core library loads it when a policy first names the handler, calls
   klPhlCreate (the handler's context), then klPhlInitialize, during which the handler
   registers one function per invocation point with klLibRegisterFunction. At each point an
   operation reaches, the registered function is called with the point's value, the transport
   name, the service point's custom parameters, the handler's parameter string from the
   policy, a context record of the operation and, around queue calls, a record of pointers to
   the queue call's arguments. Through those pointers a handler reads and changes what the
   call receives and what it returned; through *pSuppress it skips the operation or the
   queue call. klPhlDelete runs once, when the session that loaded the library is deleted;
   closing the session leaves the library as it is, for the session's next open.

   Records are built by the operation on its own stack, zeroed and filled, and are valid only
   during the call. Their integer fields are 32 bits; pointers are native. */
#ifndef KLPHL_H
#define KLPHL_H

#include "klt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- invocation points, as a handler sees them --------------------------------------
   Points 16 to 41 come in pairs (before, after) around the thirteen queue calls; a handler
   sees them as 1001 to 1026. klLibRegisterFunction takes either form. */
#define KLIP_NONE 0
#define KLIP_CONNECTION_OPEN 1
#define KLIP_CONNECTION_CLOSE 2
#define KLIP_BEGIN 3
#define KLIP_ROLLBACK 4
#define KLIP_COMMIT 5
#define KLIP_SENDER_OPEN 6
#define KLIP_SENDER_CLOSE 7
#define KLIP_SENDER_SEND 8
#define KLIP_RECEIVER_OPEN 9
#define KLIP_RECEIVER_CLOSE 10
#define KLIP_RECEIVER_RECEIVE 11
#define KLIP_DIST_LIST_OPEN 12
#define KLIP_DIST_LIST_CLOSE 13
#define KLIP_DIST_LIST_SEND 14
#define KLIP_HANDLE_POISON_MSG 15
#define KLIP_PRE_HVBACK 1001
#define KLIP_POST_HVBACK 1002
#define KLIP_PRE_HVBEGIN 1003
#define KLIP_POST_HVBEGIN 1004
#define KLIP_PRE_HVCLOSE 1005
#define KLIP_POST_HVCLOSE 1006
#define KLIP_PRE_HVCMIT 1007
#define KLIP_POST_HVCMIT 1008
#define KLIP_PRE_HVCONN 1009  /* never raised */
#define KLIP_POST_HVCONN 1010 /* never raised */
#define KLIP_PRE_HVCONNX 1011
#define KLIP_POST_HVCONNX 1012
#define KLIP_PRE_HVDISC 1013
#define KLIP_POST_HVDISC 1014
#define KLIP_PRE_HVGET 1015
#define KLIP_POST_HVGET 1016
#define KLIP_PRE_HVINQ 1017
#define KLIP_POST_HVINQ 1018
#define KLIP_PRE_HVOPEN 1019
#define KLIP_POST_HVOPEN 1020
#define KLIP_PRE_HVPUT 1021
#define KLIP_POST_HVPUT 1022
#define KLIP_PRE_HVPUT1 1023
#define KLIP_POST_HVPUT1 1024
#define KLIP_PRE_HVSET 1025  /* never raised */
#define KLIP_POST_HVSET 1026 /* never raised */

/* The core library's own numbering: 0 to 41. */
#define KLIP_COUNT 42
/* clang-format takes (value) for a cast and would write (value)-985. */
/* clang-format off */
#define KLIP_INDEX(value)       ((value) > 999 ? (value) - 985 : (value))
/* clang-format on */
#define KLIP_VALUE(index) ((index) > 15 ? (index) + 985 : (index))

/* ---- context records: "XXX     " (8 characters, no terminator), version 1 ---------- */
typedef struct klIpHeader {
    char strucId[8];
    int32_t version;
} klIpHeader;

/* "OPC     " open, "CLC     " close, "BGN     " begin, "RBK     " rollback, "CMT     " commit */
typedef struct klIpConContext {
    char strucId[8];
    int32_t version;
    KLHCON hCon;
    KLHPOL hPol;
} klIpConContext;

/* "OPS     " service open, "CLS     " service close */
typedef struct klIpSrvContext {
    char strucId[8];
    int32_t version;
    KLHSRV hSrv;
    KLHPOL hPol;
} klIpSrvContext;

/* "OPD     " list open, "CLD     " list close */
typedef struct klIpDstContext {
    char strucId[8];
    int32_t version;
    KLHDST hDst;
    KLHPOL hPol;
} klIpDstContext;

/* "SNS     " send */
typedef struct klIpSendContext {
    char strucId[8];
    int32_t version;
    KLHSRV hSrv;
    KLHPOL hPol;
    KLHSRV hRespSrv; /* receiver named as reply-to, 0 when none */
    KLHMSG hReqMsg;  /* request whose ids a response copies, 0 when none */
    int32_t dataLen;
    void* pData;
    KLHMSG hMsg;
} klIpSendContext;

/* "RCS     " receive, browse, file receive */
typedef struct klIpReceiveContext {
    char strucId[8];
    int32_t version;
    KLHSRV hSrv;
    KLHPOL hPol;
    int32_t rcvMode; /* 1 browse, 2 receive, 3 file receive */
    int32_t browseOptions;
    KLHMSG hSelMsg;
    int32_t bufferLen;
    int32_t* pDataLen;
    void* pBuffer;
    KLHMSG hRcvMsg;
    KLHSRV hRespSrv;
} klIpReceiveContext;

/* "SND     " list send */
typedef struct klIpDstSendContext {
    char strucId[8];
    int32_t version;
    KLHDST hDst;
    KLHPOL hPol;
    KLHSRV hRespSrv;
    int32_t dataLen;
    void* pData;
    KLHMSG hMsg;
} klIpDstSendContext;

/* "HPM     " poison-message requeue */
typedef struct klIpPoisonContext {
    char strucId[8];
    int32_t version;
    KLHSRV hSrv;
    KLHPOL hPol;
    void* pData;
    int32_t dataLen;
} klIpPoisonContext;

typedef union klIpContext {
    klIpHeader hdr;
    klIpConContext con;
    klIpSrvContext srv;
    klIpDstContext dst;
    klIpSendContext send;
    klIpReceiveContext rcv;
    klIpDstSendContext dstSend;
    klIpPoisonContext poison;
} klIpContext;

/* ---- queue-call records: "XXXX    ", version 1, then one pointer per argument --------
   By-value arguments are given by the address of the variable the call takes them from;
   by-address arguments by that address; the message buffer by the address of the variable
   that holds it. Queue-manager records are those of the queue interface header; they are
   passed as void* here so that a handler needs only this header. */
typedef struct klIpBackParms { /* "PHBK    " HVBACK */
    char strucId[8];
    int32_t version;
    int32_t* pHconn;
    int32_t* pCompletionCode;
    int32_t* pReason;
} klIpBackParms;

typedef struct klIpBeginParms { /* "PHBG    " HVBEGIN */
    char strucId[8];
    int32_t version;
    int32_t* pHconn;
    void* pBeginOptions; /* HVBO */
    int32_t* pCompletionCode;
    int32_t* pReason;
} klIpBeginParms;

typedef struct klIpCloseParms { /* "PHCL    " HVCLOSE */
    char strucId[8];
    int32_t version;
    int32_t* pHconn;
    int32_t* pHobj;
    int32_t* pOptions;
    int32_t* pCompletionCode;
    int32_t* pReason;
} klIpCloseParms;

typedef struct klIpCommitParms { /* "PHCM    " HVCMIT */
    char strucId[8];
    int32_t version;
    int32_t* pHconn;
    int32_t* pCompletionCode;
    int32_t* pReason;
} klIpCommitParms;

typedef struct klIpConnxParms { /* "PHCX    " HVCONNX */
    char strucId[8];
    int32_t version;
    char* pQueueManagerName; /* 48 characters */
    void* pConnectOptions;   /* HVCNO */
    int32_t* pHconn;
    int32_t* pCompletionCode;
    int32_t* pReason;
} klIpConnxParms;

typedef struct klIpDiscParms { /* "PHDS    " HVDISC */
    char strucId[8];
    int32_t version;
    int32_t* pHconn;
    int32_t* pCompletionCode;
    int32_t* pReason;
} klIpDiscParms;

typedef struct klIpGetParms { /* "PHGT    " HVGET */
    char strucId[8];
    int32_t version;
    int32_t* pHconn;
    int32_t* pHobj;
    void* pDescriptor; /* HVMD */
    void* pGetOptions; /* HVGMO */
    int32_t* pBufferLength;
    void** ppBuffer;
    int32_t* pDataLength;
    int32_t* pCompletionCode;
    int32_t* pReason;
} klIpGetParms;

typedef struct klIpInqParms { /* "PHIN    " HVINQ */
    char strucId[8];
    int32_t version;
    int32_t* pHconn;
    int32_t* pHobj;
    int32_t* pSelectorCount;
    int32_t* pSelectors;
    int32_t* pIntAttrCount;
    int32_t* pIntAttrs;
    int32_t* pCharAttrLength;
    char* pCharAttrs;
    int32_t* pCompletionCode;
    int32_t* pReason;
} klIpInqParms;

typedef struct klIpOpenParms { /* "PHOP    " HVOPEN */
    char strucId[8];
    int32_t version;
    int32_t* pHconn;
    void* pObjectDescriptor; /* HVOD */
    int32_t* pOptions;
    int32_t* pHobj;
    int32_t* pCompletionCode;
    int32_t* pReason;
} klIpOpenParms;

typedef struct klIpPutParms { /* "PHPT    " HVPUT */
    char strucId[8];
    int32_t version;
    int32_t* pHconn;
    int32_t* pHobj;
    void* pDescriptor; /* HVMD */
    void* pPutOptions; /* HVPMO */
    int32_t* pBufferLength;
    void** ppBuffer;
    int32_t* pCompletionCode;
    int32_t* pReason;
} klIpPutParms;

typedef struct klIpPut1Parms { /* "PHP1    " HVPUT1 */
    char strucId[8];
    int32_t version;
    int32_t* pHconn;
    void* pObjectDescriptor; /* HVOD */
    void* pDescriptor;       /* HVMD */
    void* pPutOptions;       /* HVPMO */
    int32_t* pBufferLength;
    void** ppBuffer;
    int32_t* pCompletionCode;
    int32_t* pReason;
} klIpPut1Parms;

typedef union klIpParms {
    klIpHeader hdr;
    klIpBackParms back;
    klIpBeginParms begin;
    klIpCloseParms close;
    klIpCommitParms commit;
    klIpConnxParms connx;
    klIpDiscParms disc;
    klIpGetParms get;
    klIpInqParms inq;
    klIpOpenParms open;
    klIpPutParms put;
    klIpPut1Parms put1;
} klIpParms;

/* ---- the handler function ------------------------------------------------------------
   Returns non-zero for success (the result is traced, nothing else); the completion code
   decides: 0 ok, 1 warning, anything else failure, the reason becoming the secondary code.
   *pSuppress is 0 on entry; 1 asks to skip the operation (points 1 to 15) or the queue
   call (points before a call). A skipped commit or back-out (KLIP_COMMIT, KLIP_ROLLBACK, or
   their queue calls) answers 0/0 unless the handler answers otherwise through the record:
   the unit of work stays open, with every message put or taken in it, until a later commit or
   back-out ends it. A handler's failure at a back-out point, or a skipped back-out that it
   answers with a failure, leaves the unit to be backed out: it is never committed, and a
   close backs it out before its disconnect's points run. A skipped get takes nothing: the
   receive answers 0/0 unless the handler answers otherwise through the record; a skip at
   KLIP_POST_HVGET after a get that took nothing (one that found no message, the look of a
   file receive, a message longer than the buffer) ends the receive there, with no further
   get or wait, and delivers nothing whatever the handler answers. No message is never
   success: after a get that failed the receive fails as the get did (no message: reason
   35) unless the handler answers a failure of its own; unanswered, a message longer than
   the caller's area fails it with reason 29. The browses with which a receive of simulated
   groups searches the queue (for a whole group, for the rest of a group) run the get points
   too: a skip there ends no receive, and a browse that found nothing stays one whatever the
   handler answers. A failure at KLIP_POST_HVPUT after a put that placed its message is a
   warning that the message went
   (KL_ERR_UNEXPECTED_SEND_ERR). Writing to or resetting the message before a put changes
   the message, not the put: the put sends what the record's buffer pointer points at, the
   bytes the send assembled unless the handler points it at others. A handler that closes the
   session of an open it runs in fails the open as on a closed session. pParms is NULL at
   points 1 to 15. custParms is NULL and custParmsLen 0 at connection and
   distribution-list points. */
typedef int (*klPhlFunction)(void* handlerContext, int transportNameLen, char* transportName,
                             int invocationPoint, int custParmsLen, char* custParms, int parmsLen,
                             char* parms, int objectPoint, klIpContext* pContext, klIpParms* pParms,
                             int* pSuppress, int* pCompletionCode, int* pReason);

/* ---- entry points a handler library exports ------------------------------------------ */
/* "klPhlCreate": the handler's context; NULL means no handler (no initialize follows). */
typedef void* (*klPhlCreateFn)(int reserved, int nameLen, char* name, int* pCompletionCode,
                               int* pReason);
/* "klPhlInitialize": registers the handler's functions with klLibRegisterFunction(hLib, ...).
   traceOn is 1 while the core library traces. */
typedef int (*klPhlInitializeFn)(void* handlerContext, KLHLIB hLib, int initParmsLen,
                                 char* initParms, int traceOn, int* pCompletionCode, int* pReason);
/* "klPhlDelete": given the address of the library object's context field; a handler that
   releases its context may set it to NULL, and sees NULL at the next call. */
typedef int (*klPhlDeleteFn)(void** pHandlerContext, int* pCompletionCode, int* pReason);

#define KLPHL_CREATE_ENTRY "klPhlCreate"
#define KLPHL_INITIALIZE_ENTRY "klPhlInitialize"
#define KLPHL_DELETE_ENTRY "klPhlDelete"

/* ---- services of the core library for handlers ---------------------------------------- */
/* klLibRegisterFunction: fn for a point given as 0..41 or 1000..1026. Completion 0/0 on
   success; 2 with reason 149 (fn NULL), 150 (no such point) or 151 (the point already has
   a function, which stays). TRUE unless the completion code is 2.
   Codes: KL_ERR_FUNCTION_PTR_NULL, KL_ERR_INVOCATION_POINT_ERR, KL_ERR_DUPLICATE_FUNCTION_ERR,
   KL_ERR_LIBRARY_HANDLE_ERR. */
KLT_API int klLibRegisterFunction(KLHLIB hLib, int invocationPoint, klPhlFunction fn,
                                  int* pCompletionCode, int* pReason);
/* klLibTraceText: writes "### PHL ### " and at most 115 characters of text (length -1 or
   more than the text: up to its terminator) to the trace: type 1 as an entry line, type 2
   as an exit line with *pCode, any other type as a text line. Always TRUE.
   Codes: none. */
#define KLPHL_TRACE_ENTRY 1
#define KLPHL_TRACE_EXIT 2
#define KLPHL_TRACE_TEXT 3
KLT_API int klLibTraceText(int type, int length, const char* text, int reserved, const int* pCode);

/* ---- extension functions: properties by id and a message's bytes ----------------------
   The klx* functions, declared in klt.h (included above) with their rules. A handler may
   call them at any point on the thread that called it: they do not wait for the operation
   that is running the handler. */

#ifdef __cplusplus
}
#endif
#endif
