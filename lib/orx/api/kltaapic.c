/* The C object interface: the frame of every exported object call and its members. */
#include <string.h>

#include "kldst.h"
#include "klmsg.h"
#include "klpol.h"
#include "klses.h"
#include "klsrv.h"
#include "kltaapi.h"

/* How the frame reaches an object's session and last error. */
static const struct {
    /* apiLock ignores the result and decides by the session value alone. The status block is the
       one the member call gets next. */
    int (*getSession)(int32_t handle, KLHSES* pSession, KLERRCODE* status);
    int (*setLastError)(int32_t handle, KLERRCODE error);
} apiKinds[KLAPI_KINDS] = {
    [KLAPI_MESSAGE] = {klTzMsgGetSessionHandle, klTzMsgSetLastError},
    [KLAPI_SERVICE] = {klTzSrvGetSessionHandle, klTzSrvSetLastError},
    [KLAPI_POLICY] = {klTzPolGetSessionHandle, klTzPolSetLastError},
    [KLAPI_DISTLIST] = {klTzDstGetSessionHandle, klTzDstSetLastError},
};

/* HELD_NONE stays for handle 0 and for a refused synonym, so the frame then releases nothing. */
enum { HELD_NONE, HELD_SESSION, HELD_GLOBAL };

/* The owning session's lock, else the global lock; which one is held. */
static int apiLock(int kind, int32_t handle, KLERRCODE* st, klSesHold* hold) {
    /* Starting at 0 sends a lookup that names no session to the global lock. */
    KLHSES hSes = 0;
    apiKinds[kind].getSession(handle, &hSes, st);
    /* A session lock that cannot be taken also falls through to the global lock, so the function
       never returns without one. */
    if (hSes > 0 && klSesLockSession(hSes, hold)) return HELD_SESSION;
    KLTR_TEXT("klLOCK_SESSION getting gobal lock");
    klLockGlobal();
    return HELD_GLOBAL;
}

/* Translation into the out-parameters; the reason code. */
static int32_t apiReport(const KLERRCODE* st, KLLONG* pCompCode, KLLONG* pReason) {
    /* Either out-parameter may be NULL; the reason is returned all the same, because the exit
       trace needs it. */
    KLERRI info;
    klErrInitInfo(&info);
    klErrTranslate(*st, &info);
    if (pCompCode != NULL) *pCompCode = info.completion;
    if (pReason != NULL) *pReason = info.reason;
    return info.reason;
}

/* The result is separate from the codes: a member that returns nonzero and leaves a warning in st
   gives 1 together with that warning. */
int klApiFrame(const char* fn, int kind, int32_t handle, klApiCall call, void* args,
               KLLONG* pCompCode, KLLONG* pReason) {
    KLERRCODE st = {1, KL_ERR_OK, 0, 0};
    klSesHold hold = {NULL, 0, NULL};
    int held = HELD_NONE, result = 0;
    if (KL_TRACE_CALLS()) xhvtr_entry(fn, (int)strlen(fn));
    /* The bounds are inclusive and read downwards: the receive-message constant is the lowest
       handle refused, the response-sender constant the highest. */
    if (handle <= KLH_DEFAULT_RESPONSE_SENDER && handle >= KLH_DEFAULT_RECEIVE_MESSAGE) {
        KLTR_TEXT("Handle synonym [%ld] is invalid", (long)handle);
        st.code = KL_ERR_PRIMARY_HANDLE_ERR;
    } else {
        /* Handle 0 still reaches the member, but without a lock. */
        if (handle == 0) KLTR_TEXT("Detected a NULL handle");
        else held = apiLock(kind, handle, &st, &hold);
        result = call(handle, args, &st) ? 1 : 0;
        /* The fold must come before the unlock, while the object is still protected. It tests the
           code and not the result, so warnings are stored too. */
        if (st.code != KL_ERR_OK) apiKinds[kind].setLastError(handle, st);
    }
    int32_t reason = apiReport(&st, pCompCode, pReason);
    if (held == HELD_SESSION) klSesUnlockSession(&hold, fn);
    if (held == HELD_GLOBAL) klUnlockGlobal(fn);
    if (KL_TRACE_CALLS()) xhvtr_exit(fn, (int)strlen(fn), reason);
    return result;
}

/* ---- members ------------------------------------------------------------------------------ */
static int srvClose(int32_t h, void* a, KLERRCODE* st) { return klTzSrvClose(h, *(KLHPOL*)a, st); }
static int dstClose(int32_t h, void* a, KLERRCODE* st) { return klTzDstClose(h, *(KLHPOL*)a, st); }

/* The subscriber's own queue first; its receiver only when that closed. */
static int subClose(int32_t h, void* a, KLERRCODE* st) {
    /* The argument points at the export's own parameter, which outlives the call because the frame
       runs the member before it returns. */
    KLHPOL hPol = *(KLHPOL*)a;
    KLHSRV hRcv = 0;
    /* The receiver's handle is fetched while the subscriber is still open. If either step fails,
       its code stands and the receiver is left alone. */
    if (!klTzSrvGetSubReceiverHandle(h, &hRcv, st) || !klTzSrvClose(h, hPol, st)) return 0;
    if (klTzSrvClose(hRcv, hPol, st)) return 1;
    /* Only the code is replaced; the other status fields keep what the receiver's close left. The
       subscriber is already closed here, and the frame stores this error under its handle, not the
       receiver's. */
    st->code = KL_ERR_UNEXPECTED_ERR;
    return 0;
}

int klSndClose(KLHSRV h, KLHPOL p, KLLONG* cc, KLLONG* rr) {
    return klApiFrame("klSndClose", KLAPI_SERVICE, h, srvClose, &p, cc, rr);
}
int klRcvClose(KLHSRV h, KLHPOL p, KLLONG* cc, KLLONG* rr) {
    return klApiFrame("klRcvClose", KLAPI_SERVICE, h, srvClose, &p, cc, rr);
}
int klPubClose(KLHSRV h, KLHPOL p, KLLONG* cc, KLLONG* rr) {
    return klApiFrame("klPubClose", KLAPI_SERVICE, h, srvClose, &p, cc, rr);
}
int klDstClose(KLHDST h, KLHPOL p, KLLONG* cc, KLLONG* rr) {
    /* The kind must match the member, since it selects the functions that find the lock and store
       the last error. */
    return klApiFrame("klDstClose", KLAPI_DISTLIST, h, dstClose, &p, cc, rr);
}
int klSubClose(KLHSRV h, KLHPOL p, KLLONG* cc, KLLONG* rr) {
    return klApiFrame("klSubClose", KLAPI_SERVICE, h, subClose, &p, cc, rr);
}
