/* Session services that the object layer (messages, connections, policies, services,
   distribution lists), the repository and the C object interface call. The object layer
   never takes the session lock itself: its callers hold it for the whole call. */
#ifndef KLT_KLSES_H
#define KLT_KLSES_H

#include "klt.h"
#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A handle synonym becomes the handle of the session's system default object of that kind;
   any other value comes back unchanged. A bad session handle gives the handle error and 0.
   The status block may be NULL. */
int klTzSesRemapHandle(KLHSES session, int handle, KLERRCODE* status);

/* Integer properties KLSES_INT_OPEN, KLSES_INT_DFT_CCSID, KLSES_INT_CON_TRP_TYPE. */
int klTzSesGetIntProps(KLHSES session, int reserved, int count, int ids[], int values[],
                       KLERRCODE* status);

/* The connection object the session's open created; 0 when none or on a bad handle. */
KLHCON klTzSesGetConnectionHandle(KLHSES session, KLERRCODE* status);

/* The policy the session was opened with; 0 with an ok status when none is recorded. */
KLHPOL klTzSesGetOpenPolicyHandle(KLHSES session, KLERRCODE* status);

/* The session's policy-handler library object for a handler name, created, loaded and
   initialised on first request; 0 on failure. Takes the session lock itself. */
KLHLIB klSesGetLibraryHandle(KLHSES session, char* handlerName, KLERRCODE* status);

/* Stores a status block's code and secondary reason as the session's last error when the
   last-error rule lets it (a warning never replaces a failure). The caller holds the
   session lock. 0 for a bad session handle. */
int klTzSesSetLastError(KLHSES session, KLERRCODE error);

/* Loads a library and resolves entry points by name, one slot each; slots before a missing
   name stay filled. Status: KL_ERR_LOAD_FAILED or KL_ERR_PROC_NOT_FOUND. Takes no lock. */
typedef void (*KLFARPROC)(void);
int klSesLoadLibrary(KLHSES session, int32_t reserved, int32_t pathLen, char* path,
                     int32_t count, char** entryNames, KLFARPROC* procs, KLERRCODE* status);

/* ---- the session lock ------------------------------------------------------------------ */
/* A hold on a session's lock. The lock record is pooled and outlives the session; its
   generation changes whenever the session that had it is deleted or the record is handed
   out again, so a thread that waited on a deleted session's lock can tell. */
typedef struct klSesHold {
    klLock* lock;         /* NULL: nothing held */
    int32_t generation;   /* of the lock record when the session was found */
    void*   record;       /* the session record */
    KLHSES  session;      /* its handle */
    int32_t outer;        /* the thread's klIdxOwnerSession before the hold, back on release */
    int32_t made;         /* the thread's unpublished objects before the hold: those made
                             under it are published on release */
} klSesHold;

/* Finds a live session and takes its lock (recursive per thread); while it is held, objects
   the thread creates belong to that session (klIdxOwnerSession), and other threads see them
   once the hold is released. 1 with the hold filled;
   0 when the handle denotes no live session, or the session was deleted while the thread
   waited: nothing is then held, and the caller reports KL_ERR_SESSION_HANDLE_ERR. */
int klSesLockSession(KLHSES session, klSesHold* hold);
/* The same for a caller that keeps something another thread may wait for while it holds the
   lock (an object of the session, held): when the lock is not free at once, beforeWait(arg)
   lets go of it first. */
int klSesLockSessionThen(KLHSES session, klSesHold* hold, void (*beforeWait)(void*),
                         void* arg);
/* Releases a hold taken by klSesLockSession; fn names the caller in a misuse report. */
void klSesUnlockSession(klSesHold* hold, const char* fn);
/* 1 while the held session is still alive (not torn down by a nested call). */
int klSesHoldLive(const klSesHold* hold);

#ifdef __cplusplus
}
#endif
#endif
