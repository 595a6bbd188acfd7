/* Dynamic loading and the binding to the queue manager's library: the two general loading
   operations, the choice of the binding library, its load, the resolution of the 13 queue
   calls into the entry table, and one wrapper per queue call. */
#ifndef KLT_KLBIND_H
#define KLT_KLBIND_H

#include "klcommon.h"
#include "hvqi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Slots of the entry table: KL_SLOT_HVBACK ... KL_SLOT_HVSET, one per row of the table of the
   queue calls. */
enum klHvSlot {
#define KL_QCALL(call, before, after) KL_SLOT_##call,
#include "klqcalls.def"
#undef KL_QCALL
    KL_SLOT_COUNT
};

/* The binding control record of the process. */
typedef struct klLibControlRec {
    int32_t preferenceSet; /* 1 once a preference is recorded */
    char* libraryName;     /* "HVSRV.DLL", "HVCLI32.DLL", "" (automatic) or another name */
    int32_t loadResult;    /* 1 when the first queue call loaded a library */
    int32_t loadTried;     /* 1 once the first queue call has attempted the load */
    void** entryPoints;    /* the entry table once a known library's calls are resolved */
    void* module;          /* the loaded binding library */
} klLibControlRec;

extern klLibControlRec klLIBControl;
extern void* klHvEntryTable[KL_SLOT_COUNT];
extern const char* const klHvEntryNames[KL_SLOT_COUNT];

/* Loads a library by file name (".dll" names load as ".so"); the third argument has no
   effect. KL_ERR_OK or KL_ERR_LOAD_FAILED; the handle, NULL on failure, goes to *pModule. */
int32_t klLoadLibrary(const char* fileName, void** pModule, int unused);
/* Finds an exported entry. KL_ERR_OK, or KL_ERR_PROC_NOT_FOUND (also for a NULL pProc). */
int32_t klQueryProcAddr(void* module, const char* entryName, void** pProc);
/* Records the process's binding choice once: "HVSERVER", "HVCLIENT", "HVAUTO" or a library
   name. 1 when recorded or ignored because one was recorded before; 0 when a library name
   cannot be copied or the text is missing. */
int klSetTransportPreference(const char* preference);
/* 1 when the binding of the process carries a connection of the transport type (1 client,
   2 server, 3 auto): the library the first preference named, or for the automatic choice the
   one it loaded (the load is made here when no queue call made it). 0 for a client connection
   in a process bound to the server library, and the other way round. For a caller that holds
   none of the locks a fork takes, as klDynLoadBinding. */
int klTransportServes(int transportType);
/* Loads the chosen library; 1 when one is loaded and klLIBControl.module holds it. */
int klLoadTransportLibrary(void);
/* Resolves the 13 queue calls of a known library into the entry table; 0 when at least one
   is missing. */
int klGetTransportEPs(klLibControlRec* control);

/* The binding's first load, with the resolution of its calls, for a caller that holds none of
   the locks a fork takes (a connect, before it takes the connection-handle table's lock): it
   also waits until no fork that began before the binding handed its fork handling over still
   holds the binding's locks. The wrappers below load it themselves when nobody did. */
void klDynLoadBinding(void);

/* fork (klfork.c): the binding's fork handlers, handed over when it is loaded (under the
   global lock), run after the library's own locks at every fork; and the wait of
   klDynLoadBinding. */
void klForkAddBinding(const HVFORKHANDLERS* handlers);
void klForkBindingSettled(void);

/* The queue-call wrappers: the queue interface's arguments, completion code and reason last.
   A missing library or entry gives completion 2, reason 6000. */
void klDynHVBACK(HCONN hConn, int32_t* pCompCode, int32_t* pReason);
void klDynHVBEGIN(HCONN hConn, HVBO* pBeginOptions, int32_t* pCompCode, int32_t* pReason);
void klDynHVCLOSE(HCONN hConn, HOBJ* pHobj, int32_t options, int32_t* pCompCode, int32_t* pReason);
void klDynHVCMIT(HCONN hConn, int32_t* pCompCode, int32_t* pReason);
void klDynHVCONN(char* pQMgrName, HCONN* pHconn, int32_t* pCompCode, int32_t* pReason);
void klDynHVCONNX(char* pQMgrName, HVCNO* pConnectOpts, HCONN* pHconn, int32_t* pCompCode,
                  int32_t* pReason);
void klDynHVDISC(HCONN* pHconn, int32_t* pCompCode, int32_t* pReason);
void klDynHVGET(HCONN hConn, HOBJ hObj, HVMD* pMsgDesc, HVGMO* pGetMsgOpts, int32_t bufferLength,
                void* pBuffer, int32_t* pDataLength, int32_t* pCompCode, int32_t* pReason);
void klDynHVINQ(HCONN hConn, HOBJ hObj, int32_t selectorCount, int32_t* pSelectors,
                int32_t intAttrCount, int32_t* pIntAttrs, int32_t charAttrLength, char* pCharAttrs,
                int32_t* pCompCode, int32_t* pReason);
void klDynHVOPEN(HCONN hConn, HVOD* pObjDesc, int32_t options, HOBJ* pHobj, int32_t* pCompCode,
                 int32_t* pReason);
void klDynHVPUT(HCONN hConn, HOBJ hObj, HVMD* pMsgDesc, HVPMO* pPutMsgOpts, int32_t bufferLength,
                void* pBuffer, int32_t* pCompCode, int32_t* pReason);
void klDynHVPUT1(HCONN hConn, HVOD* pObjDesc, HVMD* pMsgDesc, HVPMO* pPutMsgOpts,
                 int32_t bufferLength, void* pBuffer, int32_t* pCompCode, int32_t* pReason);
void klDynHVSET(HCONN hConn, HOBJ hObj, int32_t selectorCount, int32_t* pSelectors,
                int32_t intAttrCount, int32_t* pIntAttrs, int32_t charAttrLength, char* pCharAttrs,
                int32_t* pCompCode, int32_t* pReason);

#ifdef __cplusplus
}
#endif
#endif
