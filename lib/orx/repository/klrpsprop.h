/* Property operations of the policy, policy-handler library and service objects that the
   repository records apply their definitions through. They belong to the policy and service
   layers; each returns 1 while the status block's level is below failed. */
#ifndef KLT_KLRPSPROP_H
#define KLT_KLRPSPROP_H

#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

int klTzPolSetIntProps(KLHPOL policy, int count, int ids[], int values[], KLERRCODE* status);
int klTzPolSetStringProp(KLHPOL policy, int id, int length, char* value, KLERRCODE* status);
int klTzLibSetStringProp(KLHLIB library, int id, int length, char* value, KLERRCODE* status);
int klTzSrvSetIntProps(KLHSRV service, int count, int ids[], int values[], KLERRCODE* status);
int klTzSrvSetStringProp(KLHSRV service, int id, int length, char* value, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
