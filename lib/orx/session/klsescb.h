/* What the session layer offers the layers below it (the layer map is docs/design.md). A
   session owns every object of its own, so an object asks its session for what is the
   session's:
   - the message, connection, service and list layers read the session's state (open, default
     CCSID, transport type), its connection and the policy it was opened with, and resolve
     handle synonyms into its system default objects;
   - a policy's repository update binds each handler invocation to the session's library of
     that handler, which the session creates, loads and keeps, one per name;
   - the repository's directory tree loads its access library with the loader that loads the
     handler libraries.
   None of these takes the session lock but klSesGetLibraryHandle: the object layers run under
   the lock their caller holds. The layers below include this header, never klses.h. */
#ifndef KLT_KLSESCB_H
#define KLT_KLSESCB_H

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

/* Loads a library and resolves entry points by name, one slot each; slots before a missing
   name stay filled. Status: KL_ERR_LOAD_FAILED or KL_ERR_PROC_NOT_FOUND. Takes no lock. */
typedef void (*KLFARPROC)(void);
int klSesLoadLibrary(KLHSES session, int32_t reserved, int32_t pathLen, char* path, int32_t count,
                     char** entryNames, KLFARPROC* procs, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
