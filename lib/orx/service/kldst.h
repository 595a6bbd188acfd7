/* Distribution lists: a named object that sends one message to many queues through its member
   senders, which it builds from the repository, owns and deletes with itself. A list opens
   either as one queue-manager list (one object handle for all members) or member by member. */
#ifndef KLT_KLDST_H
#define KLT_KLDST_H

#include "hvqi.h"
#include "klcommon.h"
#include "klobj.h"
#include "klrps.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The kind of distribution lists in the object frame. */
extern const klObjKind klDstKind;

KLHDST klTzDstCreate(int reserved, int nameLen, const char* name, KLERRCODE* status);
int klTzDstDelete(KLHDST* pList, KLERRCODE* status);
int klTzDstGetIntProps(KLHDST list, int count, int* ids, int* values, KLERRCODE* status);
int klTzDstGetStringProp(KLHDST list, int id, int buffLen, int* pLength, char* buffer,
                         KLERRCODE* status);
int klTzDstGetLastError(KLHDST list, KLERRCODE* out);
int klTzDstSetLastError(KLHDST list, KLERRCODE error);
int klTzDstClearErrorCodes(KLHDST list, KLERRCODE* status);
int klTzDstSetSessionHandle(KLHDST list, KLHSES session, KLERRCODE* status);
int klTzDstGetSessionHandle(KLHDST list, KLHSES* pSession, KLERRCODE* status);
int klTzDstAddSender(KLHDST list, KLHSRV sender, KLERRCODE* status);
int klTzDstGetSenderCount(KLHDST list, int* pCount, KLERRCODE* status);
KLHSRV klTzDstGetSenderHandle(KLHDST list, int index, KLERRCODE* status);
int klTzDstUpdateFromRepos(KLHDST list, KLHRPS tree, KLERRCODE* status);

/* The puts made for the list, in one put or by its members (klTzSrvPutsMade). */
uint32_t klTzDstPutsMade(KLHDST list);
/* Ends the group a file send failing part way left open on the list (klTzSrvEndGroup): a
   simulated group's context in its first member, the list's own handle when it was opened as
   one list (closed and opened again), each member's otherwise. */
void klTzDstEndGroup(KLHDST list, KLHPOL policy, int started);

/* Open and close: policy 0 is the session's default policy. */
int klTzDstOpen(KLHDST list, KLHPOL policy, KLERRCODE* status);
int klTzDstClose(KLHDST list, KLHPOL policy, KLERRCODE* status);
/* A list its close left open, or that an open in progress opened, when its session drops the
   connection hCon (queue-manager handle hconn): closed without handler points, with its
   members (klTzSrvForgetOpen); the records of an open in progress stay for that open. */
void klTzDstForgetOpen(KLHDST list, KLHCON hCon, HCONN hconn);

/* Sending: a message (with optional caller data and response service), or one record
   (logical not 0) or chunk of a file. A file's send fills missed (count entries, or NULL):
   1 for each member, by index, that the chunk did not reach. */
int klTzDstSend(KLHDST list, KLHPOL policy, KLHSRV response, int dataLen, void* data,
                KLHMSG message, KLERRCODE* status);
int klTzDstSendFile(KLHDST list, KLHPOL policy, KLHMSG message, int logical, unsigned char* missed,
                    int count, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
