/* Receiving from a service: the receive engine behind receive, browse and file receive, the
   get options and selection it builds, the received descriptor's properties and the requeue
   of messages backed out too often. Callers hold the owning session's lock. */
#ifndef KLT_KLSRVRCV_H
#define KLT_KLSRVRCV_H

#include "klcommon.h"
#include "hvqi.h"
#include "klphl.h"
#include "klsrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Modes of the receive engine. */
#define KLSRV_RCV_BROWSE 1
#define KLSRV_RCV_RECEIVE 2
#define KLSRV_RCV_FILE 3

/* Length of the descriptor extension that simulated groups carry in front of the data. */
#define KLSRV_MDE_LENGTH 72

/* A destructive get of one message into the caller's area (buffLen > 0), the message's own
   buffer (pDataLen and data both NULL) or nowhere (buffLen 0: the length query). */
int klTzSrvReceive(KLHSRV hSrv, KLHPOL hPol, KLHMSG hSelMsg, int buffLen, int* pDataLen, void* data,
                   KLHMSG hRcvMsg, KLHSRV hRespSrv, KLERRCODE* status);
/* A browse with KLBRW_* options; KLBRW_RECEIVE_CURRENT removes the message under the cursor. */
int klTzSrvBrowse(KLHSRV hSrv, KLHPOL hPol, int browseOptions, KLHMSG hSelMsg, int buffLen,
                  int* pDataLen, void* data, KLHMSG hRcvMsg, KLHSRV hRespSrv, KLERRCODE* status);
/* The get of one file-transfer message into the receive message's own buffer. */
int klTzSrvReceiveFile(KLHSRV hSrv, KLHPOL hPol, KLHMSG hSelMsg, KLHMSG hRcvMsg, int reserved,
                       KLERRCODE* status);
/* A check that a receive runs once its queue is ready, just before the get, with a reset
   status block: 0 (its code in the block) ends the receive with no message taken. */
typedef int (*klSrvGetCheck)(void* arg, KLERRCODE* status);
/* klTzSrvReceiveFile with such a check (none when NULL). With checkTaken the check reads the
   receive message, which then holds the message the get is about to take: browsed and locked
   through the receiver's handle (whose browse cursor moves to it), then taken under the
   cursor when the check passes, else unlocked, with the receive message emptied. A take that
   fails lets the lock go too; a message gone from under the cursor (expired) is looked for
   again. *delivered (when given) is 1 when a message was delivered into the receive message,
   0 when none was (a failure, or a handler that skipped the receive or its get). */
int klTzSrvReceiveFileChecked(KLHSRV hSrv, KLHPOL hPol, KLHMSG hSelMsg, KLHMSG hRcvMsg,
                              klSrvGetCheck check, int checkTaken, void* checkArg, int* delivered,
                              KLERRCODE* status);
/* The engine behind the entries above. */
int Receive(KLHSRV hSrv, int mode, KLHPOL hPol, int browseOptions, KLHMSG hSelMsg, int buffLen,
            int* pDataLen, void* data, KLHMSG hRcvMsg, KLHSRV hRespSrv, KLERRCODE* status);

/* Version, options and wait interval of get options set to the default image; adds the
   simulated-group options to *simOptions. */
int buildHVGMO(KLHSRV hSrv, klTzService* srv, int simulated, int mode, int browseOptions,
               KLHPOL hPol, HVGMO* gmo, int* simOptions, KLERRCODE* status);
/* Version and, with a selection message, ids, encoding and CCSID of a default descriptor. */
int buildHVMDReceive(klTzService* srv, int simulated, KLHMSG hSelMsg, HVGMO* gmo, HVMD* md,
                     KLERRCODE* status);

/* The descriptor of a get (and the extension of a simulated-group message) into the
   message's properties; TRUE only when nothing warned or failed. */
int RetrMsgPropFromHVMD(HVMD md, HVMDE mde, int length, KLHMSG hMsg, int simulated,
                        KLERRCODE* status);
/* Point 15 and, when the policy handles poison messages, a put-one of the length bytes at
   buffer to the service's backout-requeue queue within the unit of work. */
int PoisonMsgHandler(KLHSRV hSrv, klTzService* srv, KLHPOL hPol, HCONN hConn, HVMD md, void* buffer,
                     int* length, KLERRCODE* status);

/* Raises a point of a receive (point given as 0..41 or as the handler's value) with the
   service's custom parameters: 1 to go on, 0 when the handlers failed. Their code is taken
   into status by the storing rule, as a send's points do, so that a handler's warning stands
   as the receive's. A suppress is left in *suppress. */
int klSrvRcvPoint(klTzService* srv, KLHPOL hPol, int point, int objectPoint, klIpContext* ctx,
                  klIpParms* parms, int* suppress, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
