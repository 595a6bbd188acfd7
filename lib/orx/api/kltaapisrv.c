/* Exported send and receive functions: messages and files through senders and receivers,
   browsing. Each runs the frame of kltaapi.h around its object call. The service and file
   layers take the caller's data and file names as plain pointers; they only read them. */
#include "klfile.h"
#include "klsrv.h"
#include "klsrvrcv.h"
#include "kltaapi2.h"

/* The reply service takes part in the call as well as h, so the frame is entered through
   klApiEnterResp with both handles. KLSRV_RESP_SEND tells it which way the reply service is used;
   the receive functions pass KLSRV_RESP_RECEIVE instead. */
KLT_API int klSndSend(KLHSRV h, KLHPOL hPolicy, KLHSRV hResponseReceiver, KLHMSG hReceivedMessage,
                      KLLONG dataLength, const unsigned char* data, KLHMSG hSendMessage,
                      KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    klSrvResp r;
    int rc = klApiEnterResp(&f, "klSndSend", KLTA_SRV, h, hResponseReceiver, KLSRV_RESP_SEND, &r)
                 ? klTzSrvSend(h, hPolicy, hResponseReceiver, hReceivedMessage, dataLength,
                               (void*)data, hSendMessage, &f.st)
                 : 0;
    /* This runs on both paths: when the entry refuses the call, the service layer is skipped, rc
       is 0 and klApiLeave still reports through the caller's two code pointers. An early return
       before it would skip the frame's exit. */
    return klApiLeave(&f, rc, pCompCode, pReason);
}

/* buffLen, pDataLength and data go down unchanged, so what a short buffer or a NULL length pointer
   leads to is settled in klTzSrvReceive, not here. */
KLT_API int klRcvReceive(KLHSRV h, KLHPOL hPolicy, KLHMSG hSelectionMessage, KLLONG buffLen,
                         KLLONG* pDataLength, unsigned char* data, KLHMSG hReceiveMessage,
                         KLHSRV hResponseSender, KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    klSrvResp r;
    int rc =
        klApiEnterResp(&f, "klRcvReceive", KLTA_SRV, h, hResponseSender, KLSRV_RESP_RECEIVE, &r)
            ? klTzSrvReceive(h, hPolicy, hSelectionMessage, buffLen, pDataLength, data,
                             hReceiveMessage, hResponseSender, &f.st)
            : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

/* hSelectionMessage may be 0, which is how klRcvBrowse calls this function to browse without a
   selection. options is passed through uninterpreted. */
KLT_API int klRcvBrowseSelect(KLHSRV h, KLHPOL hPolicy, KLLONG options, KLHMSG hSelectionMessage,
                              KLLONG buffLen, KLLONG* pDataLength, unsigned char* data,
                              KLHMSG hReceiveMessage, KLHSRV hResponseSender, KLLONG* pCompCode,
                              KLLONG* pReason) {
    klApiFrame f;
    klSrvResp r;
    int rc = klApiEnterResp(&f, "klRcvBrowseSelect", KLTA_SRV, h, hResponseSender,
                            KLSRV_RESP_RECEIVE, &r)
                 ? klTzSrvBrowse(h, hPolicy, options, hSelectionMessage, buffLen, pDataLength, data,
                                 hReceiveMessage, hResponseSender, &f.st)
                 : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

/* No frame of its own: klRcvBrowseSelect without a selection message, between its own entry
   and exit trace. */
KLT_API int klRcvBrowse(KLHSRV h, KLHPOL hPolicy, KLLONG options, KLLONG buffLen,
                        KLLONG* pDataLength, unsigned char* data, KLHMSG hReceiveMessage,
                        KLHSRV hResponseSender, KLLONG* pCompCode, KLLONG* pReason) {
    /* Local codes let the exit trace report the reason even when the caller passes NULL for
       pReason. */
    KLLONG cc = 2, rr = 0;
    KLTR_ENTRY("klRcvBrowse");
    int rc = klRcvBrowseSelect(h, hPolicy, options, 0, buffLen, pDataLength, data, hReceiveMessage,
                               hResponseSender, &cc, &rr);
    /* Each pointer is tested on its own, so a caller may ask for just one of the codes. If both
       point at the same variable, the completion code is what remains. */
    if (pReason != NULL) *pReason = rr;
    if (pCompCode != NULL) *pCompCode = cc;
    KLTR_EXIT("klRcvBrowse", rr);
    return rc;
}

/* The file functions refuse handle 0 (no lock) and -1 (under the lock the frame took) without
   touching a file; otherwise the file layer gets the session the frame found, or 0. */
static int fileHandleOk(klApiFrame* f) {
    /* The test comes after klApiEnter because that call lets both values through, and it fills the
       f->kind used for the error below. */
    if (f->handle != 0 && f->handle != -1) return 1;
    /* The error comes from the kind's own table entry, so a list handle and a service handle fail
       with their own codes. The secondary code already in the status is carried over. */
    klErrReplace(&f->st, f->kind->handleError, f->st.secondary);
    return 0;
}

int klApiSendFile(const char* fn, int kind, int32_t h, KLHPOL hPolicy, KLLONG options,
                  KLLONG fileNameLength, const char* fileName, KLHMSG hMessage, KLLONG* pCompCode,
                  KLLONG* pReason) {
    /* One handle slot is filled and the other stays 0, which tells klFileSend what to send
       through: h = 7 with KLTA_DST gives hSrv = 0 and hDst = 7. */
    KLHSRV hSrv = kind == KLTA_SRV ? h : 0;
    KLHDST hDst = kind == KLTA_DST ? h : 0;
    klApiFrame f;
    /* The && chain keeps klFileSend from running on a refused handle and reduces its result to 0
       or 1. f.session may be read here because klApiEnter has already succeeded. */
    int rc = klApiEnter(&f, fn, kind, h)
                 ? fileHandleOk(&f) && klFileSend(f.session, hSrv, hDst, hPolicy, fileNameLength,
                                                  (char*)fileName, hMessage, options, &f.st)
                 : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

/* The directory arguments are ignored; the file layer is given fileName and its length alone. */
KLT_API int klSndSendFile(KLHSRV h, KLHPOL hPolicy, KLLONG options, KLLONG directoryLength,
                          const char* directory, KLLONG fileNameLength, const char* fileName,
                          KLHMSG hMessage, KLLONG* pCompCode, KLLONG* pReason) {
    (void)directoryLength;
    (void)directory;
    return klApiSendFile("klSndSendFile", KLTA_SRV, h, hPolicy, options, fileNameLength, fileName,
                         hMessage, pCompCode, pReason);
}

KLT_API int klRcvReceiveFile(KLHSRV h, KLHPOL hPolicy, KLLONG options, KLHMSG hSelectionMessage,
                             KLLONG directoryLength, const char* directory, KLLONG fileNameLength,
                             const char* fileName, KLHMSG hReceiveMessage, KLLONG* pCompCode,
                             KLLONG* pReason) {
    (void)directoryLength;
    (void)directory;
    klApiFrame f;
    /* Same order as in klApiSendFile: enter, screen the handle, then touch the file. There is no
       list variant, so h goes straight to klFileReceive. */
    int rc = klApiEnter(&f, "klRcvReceiveFile", KLTA_SRV, h)
                 ? fileHandleOk(&f) &&
                       klFileReceive(f.session, h, hPolicy, hSelectionMessage, fileNameLength,
                                     (char*)fileName, hReceiveMessage, options, &f.st)
                 : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}
