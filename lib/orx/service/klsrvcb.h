/* What the service layer offers the layers below it (the layer map is docs/design.md): the
   setters through which the repository applies a service-point definition to a live sender,
   receiver, publisher or subscriber, as it does for policies (klpolcb.h). The repository
   includes this header, never klsrv.h. */
#ifndef KLT_KLSRVCB_H
#define KLT_KLSRVCB_H

#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

int klTzSrvSetStringProp(KLHSRV hSrv, int id, int length, const char* value, KLERRCODE* status);
int klTzSrvSetIntProps(KLHSRV hSrv, int count, int ids[], int values[], KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
