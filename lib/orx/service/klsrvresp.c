/* A response service of another session: the calling thread's prepared copy of it, its
   preparation under that session's lock, and what sends learn of a service of unknown kind
   (see klsrv.h). */
#include <string.h>

#include "klsrv.h"

static __thread klSrvResp* current __attribute__((tls_model("initial-exec")));

klSrvResp* klSrvRespSwap(klSrvResp* r) {
    klSrvResp* before = current;
    current = r;
    return before;
}

klSrvResp* klSrvRespOf(KLHSRV h) {
    klSrvResp* r = current;
    return r != NULL && h != 0 && r->h == h ? r : NULL;
}

int klSrvRespCheck(KLHSRV h, KLHSES own, KLERRCODE* status) {
    klSrvResp* r = klSrvRespOf(h);
    if (r != NULL) {
        klErrReset(status, KL_COMP_SERVICE);
        if (!r->live) klErrSet(status, KL_ERR_SERVICE_HANDLE_ERR, 0);
        return r->live;
    }
    /* held across the check, so that the service checked is the one whose session was read
       (a service made at the handle's index meanwhile is not looked at) */
    klTzService* resp = (klTzService*)klObjHold(&klSrvKind, h);
    if (resp == NULL || resp->hSes != own) {
        if (resp == NULL)
            KLTR_TEXT("Invalid handle  0x%X (%p) or version. ", (unsigned)h, (void*)NULL);
        else
            KLTR_TEXT("Response service 0x%X is another session's", (unsigned)h);
        if (resp != NULL) klObjRelease(&klSrvKind, h);
        klErrReset(status, KL_COMP_SERVICE);
        klErrSet(status, KL_ERR_SERVICE_HANDLE_ERR, 0);
        return 0;
    }
    int none[1] = {0}, unused[1];
    int ok = klTzSrvGetIntProps(h, 0, none, unused, status);
    klObjRelease(&klSrvKind, h);
    return ok;
}

int klSrvLearnKind(KLHSRV h, const klTzService* resp, KLHPOL hPolClose, KLERRCODE* status) {
    if (resp->defnType != KLSRV_DEFN_UNKNOWN) return 1;
    KLERRCODE priv;
    int ok = klTzSrvOpen(h, 0, &priv);
    if (priv.code != KL_ERR_OK) klErrSet(status, priv.code, priv.secondary);
    if (!ok || resp->defnType == KLSRV_DEFN_TEMP_DYNAMIC ||
        resp->defnType == KLSRV_DEFN_PERM_DYNAMIC)
        return ok;
    ok = klTzSrvClose(h, hPolClose, &priv);
    if (priv.code != KL_ERR_OK) klErrSet(status, priv.code, priv.secondary);
    return ok;
}

void klTzSrvRespPrepare(klSrvResp* r) {
    KL_ASSERT_SESSION(r->session, "klTzSrvRespPrepare");
    klErrReset(&r->prep, KL_COMP_SERVICE);
    r->deliver = 0;
    klTzService* resp = (klTzService*)klObjHold(&klSrvKind, r->h);
    r->live = resp != NULL && resp->hSes == r->session;
    if (!r->live) {
        KLTR_TEXT("Response service 0x%X is gone", (unsigned)r->h);
        if (resp != NULL) klObjRelease(&klSrvKind, r->h);
        return;
    }
    r->defnType = resp->defnType;
    if (r->mode == KLSRV_RESP_SEND) {
        /* closed under its own session's default policy: the call's policy is another
           session's */
        klSrvLearnKind(r->h, resp, 0, &r->prep);
    } else if (resp->defnType == KLSRV_DEFN_UNKNOWN || resp->defnType == KLSRV_DEFN_RESPONSE) {
        resp->defnType = KLSRV_DEFN_RESPONSE;
    }
    r->hObj = resp->hObj;
    r->qName = resp->qName;
    r->mgrName = resp->mgrName;
    klObjRelease(&klSrvKind, r->h);
}
