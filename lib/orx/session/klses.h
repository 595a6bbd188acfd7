/* Session services that the object layer (messages, connections, policies, services,
   distribution lists) calls. The session layer implements them; the object layer never takes
   the session lock itself: its callers hold it for the whole call. */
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

#ifdef __cplusplus
}
#endif
#endif
