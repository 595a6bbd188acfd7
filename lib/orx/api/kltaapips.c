/* Exported publish/subscribe and distribution-list functions (the three commands are rows of
   kltaapi2.def). Each runs the frame of kltaapi.h around its object call;
   klDstGetSenderHandle, which returns a handle, screens no handle and stores no last error of
   its own. The list layer takes the caller's data as a plain pointer; it only reads it. */
#include "kldst.h"
#include "klfile.h"
#include "klsrv.h"
#include "kltaapi2.h"

/* The subscriber, then its receiver; a receiver that does not open closes the subscriber
   again, and the receiver's failure is what the caller sees. A service without a receiver
   is no subscriber: refused, nothing opened. */
static int subOpen(KLHSRV h, KLHPOL hPolicy, KLERRCODE* st) {
    KLHSRV hRcv = 0;
    if (!klApiSubReceiver(h, &hRcv, st) || !klTzSrvOpen(h, hPolicy, st)) return 0;
    if (klTzSrvOpen(hRcv, hPolicy, st)) return 1;
    KLERRCODE dropped;
    klTzSrvClose(h, hPolicy, &dropped);
    return 0;
}

KLT_API int klSubOpen(KLHSRV h, KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    int rc = klApiEnter(&f, "klSubOpen", KLTA_SRV, h) ? subOpen(h, hPolicy, &f.st) : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

KLT_API int klDstSend(KLHDST h, KLHPOL hPolicy, KLHSRV hResponseReceiver, KLLONG dataLength,
                      const unsigned char* data, KLHMSG hMessage, KLLONG* pCompCode,
                      KLLONG* pReason) {
    klApiFrame f;
    klSrvResp r;
    int rc =
        klApiEnterResp(&f, "klDstSend", KLTA_DST, h, hResponseReceiver, KLSRV_RESP_SEND, &r)
            ? klTzDstSend(h, hPolicy, hResponseReceiver, dataLength, (void*)data, hMessage, &f.st)
            : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

/* Handle 0 (no lock) and -1 (under the global lock) are refused before the file is named;
   the directory arguments are not used. */
KLT_API int klDstSendFile(KLHDST h, KLHPOL hPolicy, KLLONG options, KLLONG directoryLength,
                          const char* directory, KLLONG fileNameLength, const char* fileName,
                          KLHMSG hMessage, KLLONG* pCompCode, KLLONG* pReason) {
    (void)directoryLength;
    (void)directory;
    return klApiSendFile("klDstSendFile", KLTA_DST, h, hPolicy, options, fileNameLength, fileName,
                         hMessage, pCompCode, pReason);
}

/* Every handle, no screen, no last error of its own: the list layer records its outcome in a
   live list. Like every call on a list it runs under the list's session lock (the global lock
   when there is no live list), so that no delete or re-creation of the list in its session
   runs while the members are walked. The result is the member's handle, 0 on failure. */
KLT_API KLHSRV klDstGetSenderHandle(KLHDST h, KLLONG index, KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    KLHSRV member = klApiEnterAny(&f, "klDstGetSenderHandle", KLTA_DST, h)
                        ? klTzDstGetSenderHandle(h, index, &f.st)
                        : 0;
    klApiLeaveKept(&f, member != 0, pCompCode, pReason);
    return member;
}
