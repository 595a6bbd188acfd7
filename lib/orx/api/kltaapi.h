/* The C object interface, internal: the one frame that every exported object call runs.

   A member is its object-layer call adapted to the frame's shape plus a one-line export:

       static int sndClose(int32_t h, void* args, KLERRCODE* st) {
           return klTzSrvClose(h, *(KLHPOL*)args, st);
       }
       int klSndClose(KLHSRV h, KLHPOL p, KLLONG* cc, KLLONG* rr) {
           return klApiFrame("klSndClose", KLAPI_SERVICE, h, sndClose, &p, cc, rr);
       }

   The frame: entry trace; the synonyms -5 to -10 refused (KL_ERR_PRIMARY_HANDLE_ERR, no lock,
   no call); handle 0 called without a lock; otherwise the owning session's lock (the global
   lock when the object has no live session); the object call with the caller's handle
   unchanged; any code but KL_ERR_OK folded into the object's last error; the out-parameters
   (either may be NULL); release; exit trace with the reason; the object call's result. */
#ifndef KLT_KLTAAPI_H
#define KLT_KLTAAPI_H

#include "klcommon.h"
#include "klt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Object kinds of the interface, one row each in the frame's table. */
enum klApiKind { KLAPI_MESSAGE, KLAPI_SERVICE, KLAPI_POLICY, KLAPI_DISTLIST, KLAPI_KINDS };

/* A member's object call: the caller's handle, the member's arguments, the frame's block. */
typedef int (*klApiCall)(int32_t handle, void* args, KLERRCODE* status);

int klApiFrame(const char* fn, int kind, int32_t handle, klApiCall call, void* args,
               KLLONG* pCompCode, KLLONG* pReason);

#ifdef __cplusplus
}
#endif
#endif
