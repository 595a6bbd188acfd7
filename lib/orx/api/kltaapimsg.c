/* Exported object functions: the generated rows of kltaapi2.def (message properties, the
   receiver's definition type and queue name, a policy's wait time, a list's member count, the
   publish/subscribe commands) and the message's data and element functions. */
#include "kldst.h"
#include "klmsg.h"
#include "klpol.h"
#include "klsrv.h"
#include "kltaapi2.h"

/* Drops the shape column and pastes it into the macro name: a row with shape COMMAND expands
   through KLTA_SHAPE2_COMMAND. A new shape therefore needs a macro of that name in kltaapi2.h. */
#define KLTA_EXPORT2(name, kind, shape, call, id) KLTA_SHAPE2_##shape(name, kind, call, id)
#include "kltaapi2.def"
#undef KLTA_EXPORT2

enum { MSG_TYPE_REPORT = 4 }; /* the message type of a report */

/* The type first, into a variable of its own: a message that is no report warns. */
static int getReportCode(KLHMSG h, KLLONG* pFeedback, KLERRCODE* st) {
    /* The property call takes an array of ids with a count, so each id needs a variable whose
       address can be passed as an array of one. */
    int typeId = KLMSG_INT_MSG_TYPE, fbId = KLMSG_INT_FB, type = 0;
    /* A failure here returns before the caller's feedback variable is passed to anything. */
    if (!klTzMsgGetIntProps(h, 1, &typeId, &type, st)) return 0;
    if (!klTzMsgGetIntProps(h, 1, &fbId, pFeedback, st)) return 0;
    /* The feedback has been read by now and the result stays 1. With type 1 the caller gets the
       value, result 1 and the not-a-report code; with type 4 the status is left as the reads set
       it. */
    if (type != MSG_TYPE_REPORT) klErrSet(st, KL_ERR_MSG_TYPE_NOT_REPORT, 0);
    return 1;
}

KLT_API int klMsgGetReportCode(KLHMSG h, KLLONG* pFeedback, KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    int rc =
        klApiEnter(&f, "klMsgGetReportCode", KLTA_MSG, h) ? getReportCode(h, pFeedback, &f.st) : 0;
    /* The leave call is needed also when klApiEnter returned 0: it fills the codes, releases what
       the frame took and writes the exit trace. */
    return klApiLeave(&f, rc, pCompCode, pReason);
}

KLT_API int klMsgReset(KLHMSG h, KLLONG options, KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    int rc = klApiEnter(&f, "klMsgReset", KLTA_MSG, h) ? klTzMsgReset(h, options, &f.st) : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

KLT_API int klMsgWriteBytes(KLHMSG h, KLLONG length, const unsigned char* data, KLLONG* pCompCode,
                            KLLONG* pReason) {
    klApiFrame f;
    int rc = klApiEnter(&f, "klMsgWriteBytes", KLTA_MSG, h)
                 ? klTzMsgWriteBytes(h, length, data, &f.st)
                 : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

KLT_API int klMsgReadBytes(KLHMSG h, KLLONG readLength, KLLONG* pDataLength, unsigned char* data,
                           KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    /* When the frame makes no object call, the data buffer and the length keep their old contents,
       since klApiLeave writes only the two codes. Callers must check the result before using them. */
    int rc = klApiEnter(&f, "klMsgReadBytes", KLTA_MSG, h)
                 ? klTzMsgReadBytes(h, readLength, pDataLength, data, &f.st)
                 : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

KLT_API int klMsgGetElementCount(KLHMSG h, KLLONG* pCount, KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    int rc = klApiEnter(&f, "klMsgGetElementCount", KLTA_MSG, h)
                 ? klTzMsgGetElementCount(h, pCount, &f.st)
                 : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

KLT_API int klMsgDeleteElement(KLHMSG h, KLLONG index, KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    /* The index goes on unchecked; judging its range is left to the object layer. */
    int rc = klApiEnter(&f, "klMsgDeleteElement", KLTA_MSG, h)
                 ? klTzMsgDeleteElement(h, index, &f.st)
                 : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

KLT_API int klMsgGetNamedElementCount(KLHMSG h, KLLONG nameLength, const char* name, KLLONG* pCount,
                                      KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    int rc =
        klApiEnter(&f, "klMsgGetNamedElementCount", KLTA_MSG, h)
            ? klTzMsgGetNamedElementCount(h, nameLength, name, KLELEM_KIND_CCSID, pCount, &f.st)
            : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

KLT_API int klMsgDeleteNamedElement(KLHMSG h, KLLONG index, KLLONG nameLength, const char* name,
                                    KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    /* Name and length are handed over as given, with no NULL or length test in this layer. */
    int rc = klApiEnter(&f, "klMsgDeleteNamedElement", KLTA_MSG, h)
                 ? klTzMsgDeleteNamedElement(h, index, nameLength, name, KLELEM_KIND_CCSID, &f.st)
                 : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}
