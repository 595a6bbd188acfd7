/* The members of kltaapi2.def: their shapes by the names of that table, made of those of
   kltaapi.h. The members written out by hand spell the frame of kltaapi.h. */
#ifndef KLT_KLTAAPI2_H
#define KLT_KLTAAPI2_H

#include "kltaapi.h"

/* The file send of a sender (kind KLTA_SRV) or a list (KLTA_DST) under the export's name fn:
   the frame around the file layer's send. Handle 0 (no lock taken) and -1 (under the lock the
   frame took) get the kind's handle error with no file touched. */
int klApiSendFile(const char* fn, int kind, int32_t h, KLHPOL hPolicy, KLLONG options,
                  KLLONG fileNameLength, const char* fileName, KLHMSG hMessage, KLLONG* pCompCode,
                  KLLONG* pReason);

/* The receiver of a subscriber, into *pRcv: 0 and the service handle error for a service
   without one (no subscriber), which a subscriber call then leaves as it found it. */
int klApiSubReceiver(KLHSRV h, KLHSRV* pRcv, KLERRCODE* st);

/* A publish/subscribe command through a publisher or subscriber. */
#define KLTA_SHAPE2_COMMAND(name, kind, call, id)                                                  \
    KLT_API int name(int32_t h, KLHPOL hPolicy, KLHSRV hResponseReceiver, KLHMSG hMessage,         \
                     KLLONG* pCompCode, KLLONG* pReason) {                                         \
        klApiFrame f;                                                                              \
        klSrvResp r;                                                                               \
        int rc = klApiEnterResp(&f, #name, KLTA_##kind, h, hResponseReceiver, KLSRV_RESP_SEND, &r) \
                     ? call(h, hPolicy, hResponseReceiver, hMessage, &f.st)                        \
                     : 0;                                                                          \
        return klApiLeave(&f, rc, pCompCode, pReason);                                             \
    }
#define KLTA_SHAPE2_INTGET KLTA_SHAPE_INTGET
#define KLTA_SHAPE2_INTSET KLTA_SHAPE_INTSET
#define KLTA_SHAPE2_STRSET(name, kind, call, id) KLTA_SHAPE_TEXTSET(name, kind, call, id, char)
#define KLTA_SHAPE2_STRGET(name, kind, call, id) KLTA_SHAPE_TEXTGET(name, kind, call, id, char)
#define KLTA_SHAPE2_BYTESET(name, kind, call, id) \
    KLTA_SHAPE_TEXTSET(name, kind, call, id, unsigned char)
#define KLTA_SHAPE2_BYTEGET(name, kind, call, id) \
    KLTA_SHAPE_TEXTGET(name, kind, call, id, unsigned char)

#endif
