/* Simulated message groups, receive side: the wait for a whole group, called by the receive
   engine when whole-group waiting is asked for and the service holds no group context. */
#ifndef KLT_KLSGPBRW_H
#define KLT_KLSGPBRW_H

#include "klsgp.h"
#include "klsrvrcv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One HVOPEN of the service's queue for browsing, its points around it. */
int klDXROpenRcvrForBrowse(int32_t hconn, char* qmName, char* qName, int32_t* hobj, KLHPOL hPol,
                           klTzService* srv, klIpContext ctx, KLERRCODE* status);
/* Browses until a whole group is on the queue or the wait is over. On success the caller's
   descriptor's CorrelId and match options select that group's first message; otherwise
   KL_ERR_NO_MSG_AVAILABLE. *remaining is the wait left (milliseconds), *expired set when it
   is used up. For a browse that goes on, only the groups whose first messages stand after the
   first message of the group `after` (16 bytes; NULL: all) count. */
int klDXRCheckAllMsgsAvailAfter(int32_t hconn, char* qmName, char* qName, const char* after,
                                HVMD* md, HVGMO* gmo, int* expired, int* remaining, KLHPOL hPol,
                                klTzService* srv, klIpContext ctx, KLERRCODE* status);
/* Browses the queue, through a handle of its own, for the first message that carries what
   is left of a simulated group: a member (number 2 or more) whose group's first message is
   not there, taken by a receiver that is gone, or in the middle of its group. 1 when found:
   the caller's descriptor and options then select that message by its ids. */
int klDXRFindGroupRest(int32_t hconn, char* qmName, char* qName, HVMD* md, HVGMO* gmo, KLHPOL hPol,
                       klTzService* srv, klIpContext ctx, KLERRCODE* status);
/* Waits, through a handle of its own that browses, until a message that the descriptor's ids
   select (under matchOptions) is on the queue, at most *remaining milliseconds (-1: without
   limit; the time left is written back); takes nothing. 1 when one is there. A receive under
   syncpoint waits so, then takes the message without waiting under the lock of its unit of
   work, so that it lands in the unit it joined; so does a receive that may take a group's
   first message, which other receivers wait for only while it takes. */
int klDXRWaitForMessage(int32_t hconn, char* qmName, char* qName, const HVMD* md,
                        int32_t matchOptions, int* remaining, KLHPOL hPol, klTzService* srv,
                        klIpContext ctx, KLERRCODE* status);
/* Browses the first message of the group groupId (16 bytes) on the handle hobj, points 30
   and 31 around it, so that a browse next of that handle goes on after it. 1 when found. */
int klDXRBrowseGroupFirst(int32_t hconn, int32_t hobj, const char* groupId, KLHPOL hPol,
                          klTzService* srv, klIpContext ctx, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
