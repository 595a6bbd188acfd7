/* Control of the test handler library klxhandler.so: the test finds klxhSetCallback with
   dlopen and dlsym on the same file that the session loaded from its handler directory. */
#ifndef KLXHANDLER_H
#define KLXHANDLER_H

#include "klphl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called at the points the library registers (1, 8, 1011, 1013 and 36, which a handler sees
   as 1021)
   with the point's value, its context record, the queue call's record (NULL at points 1 and
   8), and the handler's out-parameters; its result is the handler's. */
typedef int (*KlxhCallback)(void* arg, int point, klIpContext* context, klIpParms* parms,
                            int* pSuppress, int* pCompletionCode, int* pReason);

/* Installs fn (NULL: the handler does nothing) and its argument for every point. */
typedef void (*KlxhSetCallbackFn)(KlxhCallback fn, void* arg);
#define KLXH_SET_CALLBACK "klxhSetCallback"

#ifdef __cplusplus
}
#endif
#endif
