/* Session services that the C interfaces above the session layer call: the session lock and
   the session's last error; and, through klsescb.h, what the session offers the layers below
   it. The object layers never take the session lock themselves: their callers hold it for the
   whole call. */
#ifndef KLT_KLSES_H
#define KLT_KLSES_H

#include "klt.h"
#include "klcommon.h"
#include "klsescb.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores a status block's code and secondary reason as the session's last error when the
   last-error rule lets it (a warning never replaces a failure). The caller holds the
   session lock. 0 for a bad session handle. */
int klTzSesSetLastError(KLHSES session, KLERRCODE error);

/* ---- the session lock ------------------------------------------------------------------ */
/* A hold on a session's lock. The lock record is pooled and outlives the session; its
   generation changes whenever the session that had it is deleted or the record is handed
   out again, so a thread that waited on a deleted session's lock can tell. */
typedef struct klSesHold {
    klLock* lock;       /* NULL: nothing held */
    int32_t generation; /* of the lock record when the session was found */
    void* record;       /* the session record */
    KLHSES session;     /* its handle */
    int32_t outer;      /* the thread's klIdxOwnerSession before the hold, back on release */
    int32_t made;       /* the thread's unpublished objects before the hold: those made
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
int klSesLockSessionThen(KLHSES session, klSesHold* hold, void (*beforeWait)(void*), void* arg);
/* Releases a hold taken by klSesLockSession; fn names the caller in a misuse report. */
void klSesUnlockSession(klSesHold* hold, const char* fn);
/* 1 while the held session is still alive (not torn down by a nested call). */
int klSesHoldLive(const klSesHold* hold);

#ifdef __cplusplus
}
#endif
#endif
