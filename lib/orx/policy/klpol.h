/* Connections, policies and policy-handler libraries: their records and the object-layer
   operations on them (klTzCon*, klTzPol*, klTzLib*) and the running of a policy's handlers at
   an invocation point. Internal to the library.

   Every operation runs the frame of klobj.h: the status block (last argument) is reset to
   {1, KL_ERR_OK, 0, component}, the handle is checked, conditions are stored by the storing
   rule and folded into the object's last error, and the result is 1 while the block's code
   has not failed. Callers hold the owning session's lock. Ids and value words are in klt.h,
   the handler records in klphl.h. */
#ifndef KLT_KLPOL_H
#define KLT_KLPOL_H

#include "klcommon.h"
#include "klobj.h"
#include "klphl.h"
#include "klpolcb.h" /* the policy and library setters the repository applies through */
#include "klrps.h"   /* KLHRPS, KLLIBINV */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- connection (handle type 8, component 0x20) ---------------------------------------- */
#define KLCON_EYECATCHER "ORX CONNECTION V1.0 "
#define KLCON_MGR_NAME_LEN 48 /* queue-manager name fields of the queue interface */

/* ---- the unit of work of a connection handle --------------------------------------------
   The connection objects that hold one queue-manager connection handle (the sessions opened
   on one thread) share one unit of work, and one record of it (klconunit.c). Its lock guards
   the unit's parts and its back-out mark. It is held around the queue call that ends the unit
   and around a queue call under syncpoint whose object joins the unit, never while handlers
   run, and never together with the connection-handle table's lock (whose rank it shares).

   A part is what an object keeps in a unit so that the unit's end reaches it (a simulated
   group's place at the start of the unit). The object joins the unit with it just before its
   queue call under syncpoint; the unit's end (a commit, a back-out, the disconnect of its last
   holder) marks every joined part ended, under the unit's lock, and each object applies that
   itself, under its own session's lock, when it is next used. So ending a unit visits only
   what joined it, and never waits for another session's call. */
typedef struct klConUnit klConUnit;
typedef struct klUowPart {
    klConUnit* unit;        /* the unit joined last, NULL for none: written by the owner */
    struct klUowPart* next; /* the unit's joined parts, under its lock */
    struct klUowPart* prev;
    int32_t ended;     /* the unit ended since the part joined it (under the unit's lock) */
    int32_t backedOut; /* ... by a back-out */
} klUowPart;

typedef struct klTzConnection {
    char eyeCatcher[20];
    int32_t transportType;        /* 101: 1 client, 2 server, 3 auto, 4 none */
    int32_t ccsid;                /* 102, from the open */
    int32_t platform;             /* 1, from the open */
    int32_t distListSupport;      /* 103, from the open */
    int32_t trusted;              /* 104 */
    int32_t sharedIndex;          /* entry in the process's connection-handle table, -1 none */
    int32_t hvhObj;               /* 105: not -1 while open */
    int32_t hvhConn;              /* 106: not -1 while connected */
    StringSlot name;              /* 1001 */
    StringSlot mgrName;           /* 1002 */
    StringSlot realMgrName;       /* 1003, from the open */
    StringSlot deadLetterQName;   /* from the open; no property */
    StringSlot clientChannelName; /* 1004 */
    StringSlot serverTcpAddr;     /* 1005 */
    KLHSES sessionHandle;
    int32_t userContext; /* 107 */
    KLERRCODE lastError;
    klConUnit* unit; /* the unit of work of its handle while it holds an entry of the table */
} klTzConnection;

extern klIdxTable* klConTable;   /* connection objects */
extern klIdxTable* klHconnTable; /* the process's shared connection-handle values */
extern const klObjKind klConKind;

KLHCON klTzConCreate(int reserved, int nameLen, char* name, KLERRCODE* status);
int klTzConDelete(KLHCON* pHandle, KLERRCODE* status);
int klTzConSetIntProps(KLHCON hCon, int count, int ids[], int values[], KLERRCODE* status);
int klTzConGetIntProps(KLHCON hCon, int count, int ids[], int values[], KLERRCODE* status);
int klTzConSetStringProp(KLHCON hCon, int id, int length, const char* value, KLERRCODE* status);
int klTzConGetStringProp(KLHCON hCon, int id, int buffLen, int* pLength, char* buffer,
                         KLERRCODE* status);
int klTzConSetLastError(KLHCON hCon, KLERRCODE error);
int klTzConClearErrorCodes(KLHCON hCon, KLERRCODE* status);
/* The connection handle (-1 when not connected), 0 for a refused handle and for a connection
   object that is not the session hSes's (an object that still names the connection its
   session dropped, whose handle value the connection of another session may have taken
   since); no fold. */
int klTzConGetHvhConn(KLHCON hCon, KLHSES hSes, KLERRCODE* status);
int klTzConSetSessionHandle(KLHCON hCon, KLHSES session, KLERRCODE* status);
int klTzConGetSessionHandle(KLHCON hCon, KLHSES* pSession, KLERRCODE* status);
/* Connect, open the queue manager for inquiry and learn its name, CCSID, platform and
   distribution-list support; close and disconnect (the last holder of a shared connection
   handle disconnects). Handlers of hPol run at their points. */
int klTzConOpen(KLHCON hCon, KLHPOL hPol, KLERRCODE* status);
int klTzConClose(KLHCON hCon, KLHPOL hPol, KLERRCODE* status);
/* The units of work whose back-out failed and that no connection object holds any more (a
   close whose back-out failed again left them, their handles connected) are backed out now,
   by the queue call alone, and their handles disconnected; one whose back-out fails again
   stays for the next try. Every connect does it before its own, a session's delete after its
   close, and a thread that connected at its end. */
void klTzConReleaseKept(void);
/* The unit of work of a connected connection; NULL for a handle refused or not connected. */
klConUnit* klTzConUnit(KLHCON hCon);
void klConUnitLock(klConUnit* u);
void klConUnitUnlock(klConUnit* u);
/* Under the unit's lock: a part that joined no unit (or left) joins u; a part leaves the unit
   it joined (nothing for none), ended or not, and forgets it. */
void klConUnitJoin(klConUnit* u, klUowPart* p);
void klConUnitLeave(klUowPart* p);
/* Units of work on an open connection. */
int klTzConBegin(KLHCON hCon, KLHPOL hPol, KLERRCODE* status);
int klTzConCommit(KLHCON hCon, KLHPOL hPol, KLERRCODE* status);
int klTzConRollback(KLHCON hCon, KLHPOL hPol, KLERRCODE* status);

/* ---- policy (handle type 2, component 0x100) ------------------------------------------ */
#define KLPOL_EYECATCHER "ORX POLICY V1.0     "
#define KLPOL_INT_COUNT 48

typedef struct klTzPolicy {
    char eyeCatcher[20];
    StringSlot name; /* 1001 */
    /* general and send group */
    int32_t syncpoint, context, sndImplOpen, sndLeaveOpen, priority, persistence, expiry,
        retryCount, retryInterval, newCorrelId, roCopyMsgId, roDiscard, reportData, roException,
        roCoa, roCod, roExpiry, segment, splitLogical, fileRcdLen, bindOnOpen;
    StringSlot applGroup; /* 1002 */
    /* receive group */
    int32_t rcvImplOpen, rcvLeaveOpen, closeDelete, waitInterval, waitIntervalRo, convert,
        waitWholeGroup, handlePoisonMsg, acceptTruncated, shared, fileDisp;
    /* publish group */
    int32_t retainPubs, pubOthersOnly, suppressReg, pubLocal, acceptDirect, pubAnon, pubUseCorrelId;
    /* subscribe group */
    int32_t subLocal, newPubsOnly, pubOnReq, informIfRet, removeAllSubs, subAnon, subUseCorrelId,
        dlyPersistence;
    StringSlot subsPoint; /* 1003 */
    KLHSES session;
    KLLIBINV* invList;             /* handler invocations, in repository order */
    int32_t usedFlags[KLIP_COUNT]; /* 1 where a listed library has a function */
    KLERRCODE lastError;
    int32_t userContext; /* 148 */
} klTzPolicy;

extern klIdxTable* klPolTable;
extern const klObjKind klPolKind;

KLHPOL klTzPolCreate(int reserved, int nameLen, char* name, KLERRCODE* status);
int klTzPolDelete(KLHPOL* pHandle, KLERRCODE* status);
/* klTzPolSetIntProps and klTzPolSetStringProp: klpolcb.h */
int klTzPolGetIntProps(KLHPOL hPol, int count, int ids[], int values[], KLERRCODE* status);
int klTzPolGetStringProp(KLHPOL hPol, int id, int buffLen, int* pLength, char* buffer,
                         KLERRCODE* status);
int klTzPolGetLastError(KLHPOL hPol, KLERRCODE* out);
int klTzPolSetLastError(KLHPOL hPol, KLERRCODE error);
int klTzPolClearErrorCodes(KLHPOL hPol, KLERRCODE* status);
int klTzPolSetSessionHandle(KLHPOL hPol, KLHSES session, KLERRCODE* status);
int klTzPolGetSessionHandle(KLHPOL hPol, KLHSES* pSession, KLERRCODE* status);
/* Releases the policy's invocation list entry by entry; the list becomes NULL. */
void klPolFreeInvList(klTzPolicy* p);
/* Values and handler invocations of the repository's definition of the policy's name; a
   name the repository does not define gives the warning KL_ERR_POLICY_NOT_IN_REPOS. */
int klTzPolUpdateFromRepos(KLHPOL hPol, KLHRPS tree, KLERRCODE* status);

/* The used flag of a point (0..41); 0 on any failure. A 0 policy is an internal error
   (first-failure report) that answers 0 with an ok status. */
int klTzPolInvPointUsed(KLHPOL hPol, int point, KLERRCODE* status);
/* Calls every listed handler's function for the point in turn; stops at a failure or a
   suppress. Points are internal indexes (0..41). A 0 policy runs nothing and succeeds. */
int klTzPolRunHandlers(KLHPOL hPol, int transportNameLen, char* transportName, int point,
                       int custParmsLen, char* custParms, int objectPoint, klIpContext* pContext,
                       klIpParms* pParms, int* pSuppress, KLERRCODE* status);

/* Raises a point (a KLIP_ value of klphl.h; its internal index is what the handlers are
   asked and run with) for an operation, with the "Halvern" transport name: asks
   klTzPolInvPointUsed and only then runs the handlers (both with a block of their own, so
   the operation's block keeps its earlier codes and takes the handlers' outcome by the
   storing rule). 1 to go on; 0 when the handlers failed (failText traced). A suppress is left
   in *pSuppress for the caller. custParms NULL and 0 outside services. */
int klPolRunPoint(KLHPOL hPol, int point, int custParmsLen, char* custParms, int objectPoint,
                  klIpContext* ctx, klIpParms* parms, int* pSuppress, const char* failText,
                  KLERRCODE* status);
#define KL_TRANSPORT_NAME "Halvern"

/* Queue-call records that the handlers at the points around HVOPEN, HVCLOSE and HVPUT see:
   the record cleared, its id and version 1 set, and the call's arguments by pointer. */
void klIpOpenRecord(klIpParms* p, int32_t* hconn, void* od, int32_t* options, int32_t* hobj,
                    int32_t* cc, int32_t* rc);
void klIpCloseRecord(klIpParms* p, int32_t* hconn, int32_t* hobj, int32_t* options, int32_t* cc,
                     int32_t* rc);
void klIpPutRecord(klIpParms* p, int32_t* hconn, int32_t* hobj, void* md, void* pmo,
                   int32_t* length, void** buffer, int32_t* cc, int32_t* rc);

/* ---- policy-handler library (handle type 7, component 0x800) -------------------------- */
#define KLLIB_EYECATCHER "ORX LIBRARY V1.0    "

typedef struct klTzLibrary {
    char eyeCatcher[20];
    StringSlot name;
    StringSlot fileName;  /* 5002 */
    StringSlot initParms; /* 5003 */
    KLHSES sessionHandle;
    void* handlerContext; /* what klPhlCreate returned */
    klPhlCreateFn createEntry;
    klPhlDeleteFn deleteEntry;
    klPhlInitializeFn initializeEntry;
    klPhlFunction functions[KLIP_COUNT];
    KLERRCODE lastError;
    void* module; /* the loaded library; never unloaded */
} klTzLibrary;

extern klIdxTable* klLibTable;
extern const klObjKind klLibKind;

KLHLIB klTzLibCreate(int reserved, int nameLen, char* name, KLERRCODE* status);
int klTzLibDelete(KLHLIB* pHandle, KLERRCODE* status);
int klTzLibSetSessionHandle(KLHLIB hLib, KLHSES session, KLERRCODE* status);
/* klTzLibSetStringProp: klpolcb.h */
int klTzLibClearErrorCodes(KLHLIB hLib, KLERRCODE* status);
int klTzLibUpdateFromRepos(KLHLIB hLib, KLHRPS tree, KLERRCODE* status);
/* Calls the handler's klPhlDelete (when bound); the library stays loaded and bound. */
int klTzLibClose(KLHLIB hLib, int reserved, KLERRCODE* status);
int klTzLibRunFunction(KLHLIB hLib, int transportNameLen, char* transportName, int point,
                       int custParmsLen, char* custParms, int objectPoint, klIpContext* pContext,
                       klIpParms* pParms, int parmsLen, char* parms, int* pSuppress,
                       KLERRCODE* status);
/* usedFlags[i] becomes 1 where the library has a function for point i; none is cleared. */
int klTzLibGetSupportedFunctions(KLHLIB hLib, int usedFlags[KLIP_COUNT], KLERRCODE* status);
/* The record of a library handle (type 7 only), or NULL; for the session layer's binding. */
klTzLibrary* klTzLibFromHandle(KLHLIB hLib);

#ifdef __cplusplus
}
#endif
#endif
