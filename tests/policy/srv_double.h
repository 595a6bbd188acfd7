/* Test double of the service property operations (see srv_double.c). */
#ifndef KLT_TEST_SRV_DOUBLE_H
#define KLT_TEST_SRV_DOUBLE_H

#include "klt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new closed service of that name; 0 when the double is full. */
KLHSRV srvDoubleCreate(const char* name);
/* Marks it open (sets then fail with KL_ERR_SET_PROP_SRV_OPEN) or closed. */
void srvDoubleSetOpen(KLHSRV service, int open);

#ifdef __cplusplus
}
#endif
#endif
