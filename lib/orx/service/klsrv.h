/* The service object behind senders, receivers, publishers, subscribers and subscriber
   receivers: its record, its object-layer operations, open and close, the update from the
   repository, the send engine with its descriptor and put-option builders and the
   publish/subscribe command elements, the table of queue-manager reasons that the send and
   receive sides turn into internal codes, and the property access by object kind. Internal
   to the library. */
#ifndef KLT_KLSRV_H
#define KLT_KLSRV_H

#include <stdint.h>

#include "hvqi.h"
#include "klbind.h"
#include "klcommon.h"
#include "klmsg.h"   /* the message operations the engines call */
#include "klobj.h"   /* the object-layer frame, StringSlot */
#include "klpol.h"   /* policies, connections, handler points */
#include "klrps.h"   /* KLHRPS */
#include "klsgp.h"   /* SimGrpContext */
#include "klsrvcb.h" /* the service setters the repository applies through */
#include "klt.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KLSRV_EYECATCHER "ORX SERVICE V1.0    "
#define KLSRV_ALLOC_TAG "Service"
#define KLSRV_DEFAULT_FORMAT "HVSTR   "
#define KLSRV_DEFAULT_PREFIX "KLT.*"
#define KLSRV_DEFAULT_MAXLEN 0x3FF000
#define KLSRV_Q_NAME_MAX 48 /* queue, queue-manager, model queue names and prefix at open */

typedef struct klTzService {
    char eyeCatcher[20];
    StringSlot name;          /* 1001, read only */
    KLHCON hCon;              /* KLSRV_INT_HCON; from the session at open */
    int32_t hObj;             /* KLSRV_INT_HVHOBJ; -1 while closed */
    StringSlot qName;         /* KLSRV_STR_Q_NAME */
    StringSlot mgrName;       /* KLSRV_STR_MGR_NAME */
    StringSlot modelQName;    /* KLSRV_STR_MODEL_Q_NAME */
    StringSlot dftFormat;     /* KLSRV_STR_DFT_MSG_FORMAT */
    StringSlot dynPrefix;     /* KLSRV_STR_DYNAMIC_PREFIX */
    StringSlot mcdDomain;     /* KLSRV_STR_MCD_DOMAIN */
    StringSlot mcdSet;        /* KLSRV_STR_MCD_SET */
    StringSlot mcdType;       /* KLSRV_STR_MCD_TYPE */
    StringSlot mcdFormat;     /* KLSRV_STR_MCD_FORMAT */
    StringSlot backoutQName;  /* from the open's inquiry; read by poison handling */
    StringSlot custParms;     /* KLSRV_STR_CUST_PARMS; passed to every handler */
    int32_t type;             /* KLSRV_INT_TYPE */
    int32_t defnType;         /* KLSRV_INT_DEFN_TYPE */
    int32_t sndType;          /* KLSRV_INT_SND_TYPE */
    int32_t encoding;         /* KLSRV_INT_ENCODING */
    int32_t ccsid;            /* KLSRV_INT_CCSID */
    int32_t backoutThreshold; /* from the open's inquiry */
    KLHSES hSes;
    KLHDST hDst;         /* the distribution list of a member sender */
    KLHSRV hNext;        /* KLSRV_INT_NEXT_SND_HANDLE */
    KLHSRV hSubRcv;      /* KLSRV_INT_SUB_RCV_HANDLE */
    KLERRCODE lastError; /* component 0x40 */
    int32_t contextHObj; /* object handle whose message context a put passes */
    SimGrpContext* simGrpContext;
    /* simulated groups: the part in the unit of work that a call under syncpoint joined, with
       the context as that unit found it (klsrvuow.c), and the browse's own group with the
       group it went on from */
    klUowPart uowPart;
    SimGrpContext* uowStart;
    int32_t uowRestores; /* back-outs that put the context back to a unit's start */
    SimGrpContext* simGrpBrowse;
    char simGrpBrowseAfter[16]; /* all zero: no group browsed since the open */
    int32_t simGrpBrowseOff;    /* 1: the cursor left that group's first message for a member */
    int32_t browseLocked;       /* a browse with lock delivered a message since the last unlock */
    int32_t takingFirst;        /* a get of it may be taking a group's first message now */
    int32_t tookCounted;        /* the receive in progress took a message of the group */
    char tookGroup[16];         /* ... tookGroup: counted as the service's till its end */
    int32_t simGrp;             /* KLSRV_INT_SIMGRP */
    int32_t groupGmoUsable;     /* 1; cleared when the queue manager refuses group options */
    int32_t mdVersion1Only;     /* set when the queue manager refuses a version-2 descriptor */
    int32_t maxMsgLen;          /* KLSRV_INT_MAX_MSG_LEN */
    int32_t userContext;        /* KLSRV_INT_USER_CONTEXT */
    uint32_t putsMade;          /* puts made that the queue manager did not refuse */
} klTzService;

extern klIdxTable* klSrvTable;
extern const klObjKind klSrvKind;

/* The live record of a service handle (tag 4, index-table entry, eye-catcher), or NULL. */
klTzService* klTzSrvFromHandle(KLHSRV hSrv);

/* ---- service object ------------------------------------------------------------------ */
KLHSRV klTzSrvCreate(int serviceType, int nameLen, const char* name, KLERRCODE* status);
int klTzSrvDelete(KLHSRV* pSrv, KLERRCODE* status);
/* klTzSrvSetIntProps and klTzSrvSetStringProp: klsrvcb.h */
int klTzSrvGetIntProps(KLHSRV hSrv, int count, int ids[], int values[], KLERRCODE* status);
int klTzSrvGetStringProp(KLHSRV hSrv, int id, int buffLen, int* pLength, char* buffer,
                         KLERRCODE* status);
int klTzSrvSetSessionHandle(KLHSRV hSrv, KLHSES hSes, KLERRCODE* status);
int klTzSrvGetSessionHandle(KLHSRV hSrv, KLHSES* pSes, KLERRCODE* status);
int klTzSrvGetLastError(KLHSRV hSrv, KLERRCODE* out);
int klTzSrvSetLastError(KLHSRV hSrv, KLERRCODE error);
int klTzSrvClearErrorCodes(KLHSRV hSrv, KLERRCODE* status);
/* The queue object handle; 0 when the handle check fails. */
int32_t klTzSrvGetHvhObj(KLHSRV hSrv, KLERRCODE* status);
int klTzSrvSetDistListHandle(KLHSRV hSrv, KLHDST hDst, KLERRCODE* status);
int klTzSrvSetNextServiceHandle(KLHSRV hSrv, KLHSRV hNext, KLERRCODE* status);
int klTzSrvGetNextServiceHandle(KLHSRV hSrv, KLHSRV* pNext, KLERRCODE* status);
int klTzSrvSetSimGrpContextHandle(KLHSRV hSrv, SimGrpContext* context, KLERRCODE* status);
int klTzSrvGetSimGrpContextHandle(KLHSRV hSrv, SimGrpContext** pContext, KLERRCODE* status);
/* The puts the service has made that the queue manager did not refuse (a put a handler
   skipped is none): a file send tells by it whether a chunk went. */
uint32_t klTzSrvPutsMade(KLHSRV hSrv);
/* Ends, as far as the service is concerned, a group that a file send failing part way left
   open: a simulated group's context is dropped; the queue manager's own group, when a put of
   it went (started), ends with the handle, which is closed and opened again under hPol. The
   next group the service sends is a group of its own. */
void klTzSrvEndGroup(KLHSRV hSrv, KLHPOL hPol, int started);
/* ---- units of work (klsrvuow.c) --------------------------------------------------------
   A service that moves a simulated group under syncpoint joins the unit of work of its
   connection (klpol.h) with its group context as the unit found it; the unit's end marks the
   part, and the service applies the mark when next used: a back-out puts the context back to
   the unit's start, a commit drops the start. The service's session lock is held for all. */
/* Applies an end of the unit the service joined; a part still joined to a unit other than
   `current` (not NULL) that goes on, one of a connection its session has since closed, leaves
   it as committed. */
void klSrvUowSync(klTzService* srv, klConUnit* current);
/* Under u's lock, just before a queue call under syncpoint that moves the group: an end of u
   not yet applied is applied (uowRestores counts the ones that put the context back); the
   service then joins u unless it has, start (NULL: no group under way) being the context as
   the unit found it. 0 when there is no memory for the copy. */
void klSrvUowApply(klTzService* srv, klConUnit* u);
int klSrvUowJoin(klTzService* srv, klConUnit* u, const SimGrpContext* start);
/* The service leaves the unit it joined (its delete, or a get under syncpoint that took
   nothing). */
void klSrvUowLeave(klTzService* srv);
/* Where a service's simulated group stood before an engine numbered a message of it, kept by
   the engine for the put: the start it joins the unit of work with, and where the group goes
   back to when the message is not put. restores: the service's uowRestores at the numbering. */
typedef struct {
    int has; /* 0: no group was under way */
    SimGrpContext ctx;
    int32_t restores;
} klSrvGroupMark;
/* Before a message is numbered: an end of a unit not yet applied is applied (klSrvUowSync
   with `current`), and where the group stands is marked. */
void klSrvGroupMarkTake(klTzService* srv, klConUnit* current, klSrvGroupMark* m);
/* Under u's lock, just before the put: applies an end of u and joins it with the group as
   marked; *stale is set when a back-out put the group back since the numbering (the service
   joins with the group as it now stands, which becomes the mark, and the message must be
   numbered again). 0 when there is no memory. */
int klSrvGroupJoin(klTzService* srv, klConUnit* u, klSrvGroupMark* m, int* stale);
/* A message numbered and not put: the group goes back to the mark, unless a back-out put it
   back since the numbering. */
void klSrvGroupUnnumber(klTzService* srv, const klSrvGroupMark* m);
/* A receiver of either kind (the services that take messages). */
static inline int klSrvIsReceiver(const klTzService* srv) {
    return srv->type == KLSRV_TYPE_RECEIVER || srv->type == KLSRV_TYPE_SUB_RECEIVER;
}
/* The service's simulated group context becomes ctx (NULL: none), the one it replaces freed.
   For a receiver, the process counts the groups receivers are in the middle of, by queue
   name: klSrvGroupHeld answers 1 when another receiver of srv's queue in this process is in
   the group groupId (16 bytes), whose rest is then not for srv to take. */
void klSrvSetGroup(klTzService* srv, SimGrpContext* ctx);
int klSrvGroupHeld(const klTzService* srv, const char* groupId);
/* A get of srv that may take (or lock) a group's first message, made without waiting (a
   receive waits without taking): klSrvTakingFirst just before it, klSrvTookFirst with the
   group id of the message it took (NULL: none) just after. Meanwhile klSrvGroupHeld of another
   receiver of the queue waits for its answer, as the group may be the one it takes; the group
   it took counts as srv's (held) until klSrvTakeDone at the end of the receive, by which time
   the receive stored its group, if it is in one. */
void klSrvTakingFirst(klTzService* srv);
void klSrvTookFirst(klTzService* srv, const char* groupId);
void klSrvTakeDone(klTzService* srv);
/* Forgets where the service's browse stands in simulated groups (its queue was closed). */
void klSrvForgetBrowse(klTzService* srv);
int klTzSrvSetSubReceiverHandle(KLHSRV hSrv, KLHSRV hRcv, KLERRCODE* status);
int klTzSrvGetSubReceiverHandle(KLHSRV hSrv, KLHSRV* pRcv, KLERRCODE* status);

/* The messages a call names are its own session's: 0, with KL_ERR_MESSAGE_HANDLE_ERR stored,
   when h names a message of another session (its lock is not the call's); 1 otherwise, for a
   message of the session or a handle that names none, which the call's own check answers. */
int klSrvOwnMessage(KLHSES ses, KLHMSG h, KLERRCODE* status);

/* ---- open, close, repository --------------------------------------------------------- */
/* The policy may be 0, KLH_DEFAULT_POLICY or KLH_SYNCPOINT_POLICY (resolved through the
   session) or a policy handle. */
int klTzSrvOpen(KLHSRV hSrv, KLHPOL hPol, KLERRCODE* status);
int klTzSrvClose(KLHSRV hSrv, KLHPOL hPol, KLERRCODE* status);
/* A service its close left open (a handler failed the close), or that an open in progress
   opened, when its session drops the connection hCon (queue-manager handle hconn): its queue
   is closed without handler points and the service left closed, so that nothing uses a
   connection its session no longer has and no handle stays open under a connection another
   session of the thread keeps. A subscriber's receiver too. */
void klTzSrvForgetOpen(KLHSRV hSrv, KLHCON hCon, HCONN hconn);
int klTzSrvUpdateFromRepos(KLHSRV hSrv, KLHRPS tree, KLERRCODE* status);

/* ---- a response service of another session --------------------------------------------
   A send or a receive may name as its response service a service of another session. The
   engines never touch such a service under their own session's lock: the C interface's
   frame prepares it under its own session's lock before the call takes its own (klSrvResp),
   the engines work on that copy, and a receive's delivery is handed back to it under that
   lock again once the call has let its own go. So every write to the service happens under
   its own session's lock, and a thread never waits for one session's lock while it holds
   another's. */
#define KLSRV_RESP_SEND 1
#define KLSRV_RESP_RECEIVE 2

typedef struct klSrvResp {
    KLHSRV h;                  /* the response service */
    KLHSES session;            /* its session */
    int32_t generation;        /* of that session's lock record when the service was prepared */
    int32_t mode;              /* KLSRV_RESP_SEND or KLSRV_RESP_RECEIVE */
    int32_t live;              /* 1: found under its session's lock */
    int32_t defnType;          /* its definition type as the call found it */
    int32_t hObj;              /* its queue handle after the preparation */
    StringSlot qName, mgrName; /* its names after the preparation */
    KLERRCODE prep;            /* a send: the open (and close) that made an unknown kind known */
    /* a receive: what the delivery gives the service (deliver 1) */
    int32_t deliver;
    int32_t contextHObj;
    char replyToQ[KLSRV_Q_NAME_MAX], replyToQMgr[KLSRV_Q_NAME_MAX];
} klSrvResp;

/* Makes r the calling thread's prepared response service and returns the one before (NULL
   for none); the frame gives the one before back when the call ends. */
klSrvResp* klSrvRespSwap(klSrvResp* r);
/* The thread's prepared copy of the response service h, or NULL when h is not one. */
klSrvResp* klSrvRespOf(KLHSRV h);
/* Fills r (h, session and mode set) from the service, under that service's session lock: for
   a send, a service of unknown kind is opened once to learn it (klSrvLearnKind) before its
   names are copied; for a receive, a service of definition type unknown or response is
   marked as a response service. */
void klTzSrvRespPrepare(klSrvResp* r);
/* The response service's handle check for a call of session `own`, by reading no property:
   the prepared copy answers for another session's; one of another session that the frame
   did not prepare is refused as gone (its session's lock is not held), and so is one that
   is gone. 0 with KL_ERR_SERVICE_HANDLE_ERR (or the check's own code) in status. */
int klSrvRespCheck(KLHSRV h, KLHSES own, KLERRCODE* status);
/* A receive's delivery given to r's service, under that service's session lock: the
   receiver as its context source and the reply-to names (closed first when open and named
   otherwise). A failed close is reported and stored in status as a warning. */
void klTzSrvRespDeliver(klSrvResp* r, KLERRCODE* status);
/* A response service of unknown kind opened once to learn it: only a dynamic queue stays
   open (closed again under hPolClose). 0 when the open or the close failed; their codes,
   secondaries included, are stored in status. */
int klSrvLearnKind(KLHSRV h, const klTzService* resp, KLHPOL hPolClose, KLERRCODE* status);

/* ---- send engine ---------------------------------------------------------------------- */
#define KLSRV_CMD_SEND 0
#define KLSRV_CMD_PUBLISH 1
#define KLSRV_CMD_SUBSCRIBE 2
#define KLSRV_CMD_UNSUBSCRIBE 3
#define KLSRV_CMD_LOGICAL_FILE 4
#define KLSRV_CMD_PHYSICAL_FILE 5

int klTzSrvSend(KLHSRV hSrv, KLHPOL hPol, KLHSRV hRespSrv, KLHMSG hReqMsg, int dataLen, void* data,
                KLHMSG hMsg, KLERRCODE* status);
int klTzSrvSendFile(KLHSRV hSrv, KLHPOL hPol, KLHMSG hMsg, int logical, KLERRCODE* status);
int klTzSrvPublish(KLHSRV hSrv, KLHPOL hPol, KLHSRV hRespSrv, KLHMSG hMsg, KLERRCODE* status);
int klTzSrvSubscribe(KLHSRV hSrv, KLHPOL hPol, KLHSRV hRespSrv, KLHMSG hMsg, KLERRCODE* status);
int klTzSrvUnsubscribe(KLHSRV hSrv, KLHPOL hPol, KLHSRV hRespSrv, KLHMSG hMsg, KLERRCODE* status);
/* The one routine behind the five entry points above. */
int sendCmd(KLHSRV hSrv, int command, KLHPOL hPol, KLHSRV hRespSrv, KLHMSG hReqMsg, int dataLen,
            void* data, KLHMSG hMsg, KLERRCODE* status);

/* ---- descriptor, put options, extension ------------------------------------------------ */
/* Each resets the status block to {1, KL_ERR_OK, 0, 0x40}, writes only into the records it
   is given and returns 1 unless the block holds a failure. */
int buildHVPMO(KLHSRV hSrv, klTzService* srv, int reserved, int command, KLHPOL hPol, HVPMO* pmo,
               KLERRCODE* status);
int buildHVMDSend(KLHSRV hSrv, klTzService* srv, int reserved, int command, KLHPOL hPol,
                  KLHMSG hMsg, KLHMSG hReqMsg, KLHSRV hRespSrv, HVPMO* pmo, HVMD* md,
                  KLERRCODE* status);
int buildHVMDE(KLHSRV hSrv, klTzService* srv, int reserved, int command, KLHMSG hMsg, HVMDE* mde,
               HVMD* md, HVPMO* pmo, KLERRCODE* status);

/* ---- publish/subscribe command elements ------------------------------------------------ */
int addPublish(klTzService* srv, KLHPOL hPol, KLHMSG hMsg, const HVMD* md, KLERRCODE* status);
int addSubscribe(klTzService* srv, KLHPOL hPol, KLHMSG hMsg, const HVMD* md, KLERRCODE* status);
int addUnsubscribe(klTzService* srv, KLHPOL hPol, KLHMSG hMsg, const HVMD* md, KLERRCODE* status);

/* ---- queue-manager reasons ------------------------------------------------------------- */
/* Which calls a row of the reason table (klsrvqm.def) applies to. */
#define KLQM_OPEN 0x1 /* HVOPEN of a service or list */
#define KLQM_PUT 0x2  /* HVPUT, HVPUT1 */
#define KLQM_GET 0x4  /* HVGET */

/* Stores the internal code of a queue call's outcome into the status block by the storing
   rule: completion 0 stores nothing; a reason the table tells apart for this use gets its
   code with secondary 0; any other warning KL_ERR_HALVERN_WARNING and any other failure
   KL_ERR_HALVERN_ERR, each with the reason as secondary. Returns the code stored (or
   KL_ERR_OK for completion 0). */
int32_t klSrvQmOutcome(int use, int32_t compCode, int32_t reason, KLERRCODE* status);

/* The handlers of the point after a put (KLIP_POST_HVPUT), their outcome stored into the
   status block. Once the put has placed its message (placed: made, and not failed), a run that
   fails does not fail the call, whose message is on its queue: the call warns that a step
   after the put did not complete (KL_ERR_UNEXPECTED_SEND_ERR, the handler's reason as
   secondary) and goes on. 0 when the call ends (the run failed, nothing placed). */
int klSrvAfterPut(KLHPOL hPol, int custParmsLen, char* custParms, int objectPoint, klIpContext* ctx,
                  klIpParms* parms, int* pSuppress, int placed, KLERRCODE* status);

/* ---- property access by object kind ---------------------------------------------------- */
#define KLOBJ_POLICY 102
#define KLOBJ_MESSAGE 103
#define KLOBJ_SERVICE 104

int GetObjIntProp(int objectType, int handle, int reserved, int id, int* pValue, KLERRCODE* status);
int GetObjStrProp(int objectType, int handle, int reserved, int id, int buffLen, int* pLength,
                  char* buffer, KLERRCODE* status);
int SetObjStrProp(int objectType, int handle, int reserved, int id, char* value, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
