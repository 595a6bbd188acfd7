/* Test doubles of the service and distribution-list calls of a session,
   with a few controls and views for the tests. */
#ifndef KLT_TESTS_OBJ_DOUBLES_H
#define KLT_TESTS_OBJ_DOUBLES_H

#include "klsesobj.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The n-th create from now on (0 = the next) fails for lack of memory; -1: none fails. */
void objDoubleFailCreate(int n);
/* Live objects of a handle type (policies, libraries and messages: the real tables). */
int objDoubleLive(int type);
/* Owner, name, queue name and service type of a live object (0 / NULL when not live). */
KLHSES objDoubleSession(int32_t h);
const char* objDoubleName(int32_t h);
const char* objDoubleQueue(int32_t h);
int objDoubleServiceType(int32_t h);

#ifdef __cplusplus
}
#endif
#endif
