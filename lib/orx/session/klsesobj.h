/* The object-layer calls the session makes: messages, policies, policy-handler libraries,
   services and distribution lists. Each layer's own header declares them; while a layer is
   not part of the tree yet, its calls are declared here as the session uses them. */
#ifndef KLT_KLSESOBJ_H
#define KLT_KLSESOBJ_H

#include "klmsg.h"
#include "klrps.h"

#if __has_include("klpol.h")
#include "klpol.h"
#else
#ifdef __cplusplus
extern "C" {
#endif
KLHPOL klTzPolCreate(int reserved, int nameLen, char* name, KLERRCODE* status);
int klTzPolSetSessionHandle(KLHPOL hPol, KLHSES hSes, KLERRCODE* status);
int klTzPolUpdateFromRepos(KLHPOL hPol, KLHRPS tree, KLERRCODE* status);
int klTzPolDelete(KLHPOL* pPol, KLERRCODE* status);
KLHLIB klTzLibCreate(int reserved, int nameLen, char* name, KLERRCODE* status);
int klTzLibSetSessionHandle(KLHLIB hLib, KLHSES hSes, KLERRCODE* status);
int klTzLibUpdateFromRepos(KLHLIB hLib, KLHRPS tree, KLERRCODE* status);
int klTzLibDelete(KLHLIB* pLib, KLERRCODE* status);
#ifdef __cplusplus
}
#endif
#endif

#if __has_include("klsrv.h")
#include "klsrv.h"
#else
#ifdef __cplusplus
extern "C" {
#endif
KLHSRV klTzSrvCreate(int serviceType, int nameLen, char* name, KLERRCODE* status);
int klTzSrvSetSessionHandle(KLHSRV hSrv, KLHSES hSes, KLERRCODE* status);
int klTzSrvSetSubReceiverHandle(KLHSRV hSub, KLHSRV hRcv, KLERRCODE* status);
int klTzSrvGetSubReceiverHandle(KLHSRV hSub, KLHSRV* pRcv, KLERRCODE* status);
int klTzSrvUpdateFromRepos(KLHSRV hSrv, KLHRPS tree, KLERRCODE* status);
int klTzSrvSetStringProp(KLHSRV hSrv, int propId, int len, char* value, KLERRCODE* status);
int klTzSrvGetIntProps(KLHSRV hSrv, int count, int* ids, int* values, KLERRCODE* status);
int klTzSrvDelete(KLHSRV* pSrv, KLERRCODE* status);
#ifdef __cplusplus
}
#endif
#endif

#if __has_include("kldst.h")
#include "kldst.h"
#else
#ifdef __cplusplus
extern "C" {
#endif
KLHDST klTzDstCreate(int reserved, int nameLen, char* name, KLERRCODE* status);
int klTzDstSetSessionHandle(KLHDST hDst, KLHSES hSes, KLERRCODE* status);
int klTzDstUpdateFromRepos(KLHDST hDst, KLHRPS tree, KLERRCODE* status);
int klTzDstDelete(KLHDST* pDst, KLERRCODE* status);
#ifdef __cplusplus
}
#endif
#endif

#endif
