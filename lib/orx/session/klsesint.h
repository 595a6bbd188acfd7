/* Session layer, internal: the session record, its kinds of owned objects, the frame of the
   exported session functions and the steps the session's parts share. */
#ifndef KLT_KLSESINT_H
#define KLT_KLSESINT_H

#include "klses.h"
#include "kltables.h"
#include "klrps.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KLSES_EYECATCHER "ORX SESSION V1.0    "
#define KLSES_MAX_NAME 526     /* longest session name */
#define KLSES_OBJ_NAME_MAX 256 /* longest object name */

/* Kinds of objects a session owns by name, in the order of its name tables. */
enum klSesKind {
    KLSES_POLICY,
    KLSES_MESSAGE,
    KLSES_SENDER,
    KLSES_RECEIVER,
    KLSES_DISTLIST,
    KLSES_PUBLISHER,
    KLSES_SUBSCRIBER,
    KLSES_LIBRARY,
    KLSES_KINDS
};

/* System default objects with a synonym, in the order of their fields. */
enum klSesDefault {
    KLSES_DFT_SENDER,
    KLSES_DFT_RESPONSE_SENDER,
    KLSES_DFT_RECEIVER,
    KLSES_DFT_PUBLISHER,
    KLSES_DFT_SUBSCRIBER,
    KLSES_DFT_POLICY,
    KLSES_SYNCPOINT_POLICY,
    KLSES_DFT_SEND_MESSAGE,
    KLSES_DFT_RECEIVE_MESSAGE,
    KLSES_DEFAULTS
};

typedef struct klTzSession {
    char strucId[20];
    StringSlot name;
    int32_t isOpen;
    KLHCON hSesConnection;
    int32_t hDefault[KLSES_DEFAULTS]; /* indexed by klSesDefault; -1 once deleted */
    KLHPOL hSesOpenPolicy;
    klHashTable* tables[KLSES_KINDS]; /* indexed by klSesKind */
    KLERRCODE lastError;
    klLock* pLock;
    int32_t forkGeneration; /* of the process that made it (klForkGeneration) */
    char* pRepositoryName;
    int32_t repositoryActive;
    char* pLocalHostName;
    int32_t localHostActive;
    char* pPolHandlerPath; /* ends in a separator */
    KLHRPS pRpsTree;
    int32_t dftCCSID;
    int32_t conTrpType;
} klTzSession;

/* The process-wide session index table. */
extern klIdxTable* klSesTable;

/* ---- frame of the exported session functions ------------------------------------------ */
typedef struct klSesFrame {
    const char* fn;
    KLHSES handle;    /* the session's handle */
    KLERRCODE result; /* the call code */
    KLERRCODE work;   /* handed to the object layer */
    klSesHold hold;
} klSesFrame;

/* Entry trace and handle check (with the eye-catcher dumps), then the session lock. Returns
   the locked record, or NULL with the handle error in f->result (nothing locked). */
klTzSession* klSesEnter(klSesFrame* f, const char* fn, KLHSES hSes);
/* Stores the call code as the session's last error when asked and the session still lives,
   translates it into the out-parameters, releases the lock, writes the exit trace. Returns
   1 unless the completion code is 2. */
int klSesLeave(klSesFrame* f, int storeLastError, int32_t* pCompCode, int32_t* pReason);

/* Folding a callee's code into the call code is klErrSet(result, code, 0); storing a code
   as the session's last error is klErrFold(&s->lastError, block). */

/* Start and end of a call that locks no session (creation, a NULL handle pointer). */
void klSesFrameStart(klSesFrame* f, const char* fn);
int klSesLeaveUnlocked(klSesFrame* f, int32_t* pCompCode, int32_t* pReason);

/* A lock record from the pool for a new session, held through hold; NULL when none can be
   had. */
klLock* klSesTakeLock(klSesHold* hold);
/* Gives the held lock record of a session being deleted back to the pool. */
void klSesGiveLock(klSesHold* hold);

/* Unlocked look-up for the services other layers call: the live record or NULL. */
klTzSession* klSesFind(KLHSES hSes);

/* ---- objects of a session --------------------------------------------------------------- */
/* One kind of owned object: the object layer's calls and the session's codes and names. */
typedef struct klSesKindInfo {
    const char* label;       /* "POLICY", ... for first-failure reports */
    const char* defaultName; /* NULL: no default */
    int32_t createArg;       /* first argument of the creator */
    int32_t invalidName;
    int32_t notFound;
    int32_t notUnique;
    int32_t (*create)(int32_t arg, int32_t len, const char* name, KLERRCODE* st);
    int (*setSession)(int32_t h, KLHSES s, KLERRCODE* st);
    int (*update)(int32_t h, KLHRPS tree, KLERRCODE* st); /* NULL: never from the repository */
    int (*destroy)(int32_t* h, KLERRCODE* st);
} klSesKindInfo;

extern const klSesKindInfo klSesKinds[KLSES_KINDS];

/* Creation steps of the named-object families: name rules, object, owner, repository, name
   table, clean-up. The handle, or 0 with the call code in f->result. */
int32_t klSesCreateObject(klSesFrame* f, klTzSession* s, int kind, const char* name);
/* Deletion steps: name table, then the object layer. */
void klSesDeleteObject(klSesFrame* f, klTzSession* s, int kind, int32_t* pHandle);
/* A default whose real handle was deleted no longer has a synonym target. */
void klSesForgetDefault(klTzSession* s, int32_t handle);

/* The library members of the families: create (no default name) and delete. */
KLHLIB klSesCreateLibrary(KLHSES hSes, char* name, KLLONG* pCompCode, KLLONG* pReason);
int klSesDeleteLibrary(KLHSES hSes, KLHLIB* pHandle, KLLONG* pCompCode, KLLONG* pReason);

/* Creates the ten system default objects; 0 with the code in f->result on failure. */
int klSesCreateDefaults(klSesFrame* f, klTzSession* s, KLHSES hSes);
/* Deletes every object of the name tables and frees the tables; each deletion's code is
   folded into result (the first failure stays). */
void klSesDeleteTables(klTzSession* s, KLERRCODE* result, KLERRCODE* work);

/* Locates the session's files; 0 with the code in *pCode on failure. */
int klActivateFiles(klTzSession* s, const KLSESPATHS* pPaths, int32_t* pCode);

/* ---- open, close, units of work --------------------------------------------------------- */
/* The policy of an open, close or unit of work: 0 stands for the session's
   SYSTEM.DEFAULT.POLICY, the synonyms -7 and -8 are remapped, any other value is kept. 0
   when the remapping failed (its code folded into f->result). */
int klSesResolvePolicy(klSesFrame* f, klTzSession* s, KLHPOL* pPol);
/* Validates a policy handle without reading a property; 0 with its code folded. */
int klSesCheckPolicy(klSesFrame* f, KLHPOL hPol);
/* Closes (when connected) and deletes the session's connection under the policy, folding
   each code; the session is closed afterwards. */
void klSesDropConnection(klSesFrame* f, klTzSession* s, KLHPOL hPol);

/* Teardown of a session that is not open; the caller holds its lock through hold. */
void klSesTeardown(klTzSession* s, klSesHold* hold, KLERRCODE* result, KLERRCODE* work,
                   KLHSES* pSession);

#ifdef __cplusplus
}
#endif
#endif
