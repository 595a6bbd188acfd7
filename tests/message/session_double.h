/* Test double of the session layer's klTzSesGetIntProps and klTzSesGetOpenPolicyHandle for
   the object-layer tests: a few sessions that a test creates, opens and closes by hand. */
#ifndef KLT_TEST_SESSION_DOUBLE_H
#define KLT_TEST_SESSION_DOUBLE_H

#include "klt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new closed session: default CCSID 0, transport type 4. 0 when the double is full. */
KLHSES sesDoubleCreate(void);
/* Opens it: the default CCSID becomes dftCcsid and the transport type `transport`. */
void sesDoubleOpen(KLHSES session, int dftCcsid, int transport);
/* Closes it: open flag 0, default CCSID kept, transport type 4 again. */
void sesDoubleClose(KLHSES session);
/* Removes it, so its handle no longer designates a session. */
void sesDoubleDelete(KLHSES session);
/* Number of klTzSesGetIntProps calls so far. */
int sesDoubleCalls(void);

/* Services: the handle a synonym (-2 .. -10) stands for, and the session's connection
   object (a real connection the test opened). klTzSesRemapHandle and
   klTzSesGetConnectionHandle answer from these. */
void sesDoubleSetSynonym(KLHSES session, int synonym, int handle);
void sesDoubleSetConnection(KLHSES session, KLHCON hCon);

/* The policy klTzSesGetOpenPolicyHandle answers (0 at first). */
void sesDoubleSetOpenPolicy(KLHSES session, KLHPOL policy);

#ifdef __cplusplus
}
#endif
#endif
