/* The extension functions that policy handlers call: properties of any object by id, and the
   message's bytes around a queue call. Each runs the object-call frame around one object-layer
   call. A handler runs inside an operation that holds its session's lock on the same thread;
   the lock is recursive, so these calls never wait for that operation, while another thread's
   call on the same session waits until the operation ends. */
#include "klmsg.h"
#include "klpol.h"
#include "klsrv.h"
#include "kltaapi2.h"

/* ---- the property functions of kltaapx.def, one definition per form --------------------- */
#define KLTA_XFORM_STRGET(name, kind, call)                                                   \
    KLT_API int name(int32_t h, KLLONG propId, KLLONG buffLen, KLLONG* pPropLen, char* pProp, \
                     KLLONG* pCompCode, KLLONG* pReason) {                                    \
        klApiFrame f;                                                                         \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h)                                        \
                     ? call(h, propId, buffLen, pPropLen, pProp, &f.st)                       \
                     : 0;                                                                     \
        return klApiLeave(&f, rc, pCompCode, pReason);                                        \
    }
#define KLTA_XFORM_STRSET(name, kind, call)                                                     \
    KLT_API int name(int32_t h, KLLONG propId, KLLONG propLen, const char* pProp,               \
                     KLLONG* pCompCode, KLLONG* pReason) {                                      \
        klApiFrame f;                                                                           \
        int rc =                                                                                \
            klApiEnter(&f, #name, KLTA_##kind, h) ? call(h, propId, propLen, pProp, &f.st) : 0; \
        return klApiLeave(&f, rc, pCompCode, pReason);                                          \
    }
#define KLTA_XFORM_INTGET(name, kind, call)                                                  \
    KLT_API int name(int32_t h, KLLONG propId, KLLONG* pValue, KLLONG* pCompCode,            \
                     KLLONG* pReason) {                                                      \
        int ids[1] = {propId};                                                               \
        klApiFrame f;                                                                        \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h) ? call(h, 1, ids, pValue, &f.st) : 0; \
        return klApiLeave(&f, rc, pCompCode, pReason);                                       \
    }
#define KLTA_XFORM_INTSET(name, kind, call)                                                        \
    KLT_API int name(int32_t h, KLLONG propId, KLLONG value, KLLONG* pCompCode, KLLONG* pReason) { \
        int ids[1] = {propId};                                                                     \
        klApiFrame f;                                                                              \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h) ? call(h, 1, ids, &value, &f.st) : 0;       \
        return klApiLeave(&f, rc, pCompCode, pReason);                                             \
    }

#define KLTA_XPROP(name, kind, form, call) KLTA_XFORM_##form(name, kind, call)
#include "kltaapx.def"
#undef KLTA_XPROP

/* ---- the message functions ---------------------------------------------------------------
   The object layer refuses a NULL out-pointer with KL_ERR_NULL_POINTER before it changes
   anything; the address it hands out goes through a variable of its own type and reaches the
   caller only on success. */

static int assemble(KLHMSG h, KLLONG options, KLLONG dataLen, const unsigned char* data,
                    KLLONG headerLen, const unsigned char* header, unsigned char** ppMsgStart,
                    KLERRCODE* st) {
    void* start = NULL;
    if (!klTzMsgGetBuffAddress(h, options, dataLen, data, headerLen, header,
                               ppMsgStart != NULL ? &start : NULL, st))
        return 0;
    *ppMsgStart = (unsigned char*)start;
    return 1;
}

KLT_API int klxMsgAssemble(KLHMSG h, KLLONG options, KLLONG dataLen, const unsigned char* data,
                           KLLONG headerLen, const unsigned char* header,
                           unsigned char** ppMsgStart, KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    int rc = klApiEnter(&f, "klxMsgAssemble", KLTA_MSG, h)
                 ? assemble(h, options, dataLen, data, headerLen, header, ppMsgStart, &f.st)
                 : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

static int allocate(KLHMSG h, KLLONG size, KLLONG* pBufferSize, unsigned char** ppBuffer,
                    KLERRCODE* st) {
    void* buffer = NULL;
    if (!klTzMsgAllocateMem(h, size, pBufferSize, ppBuffer != NULL ? &buffer : NULL, st)) return 0;
    *ppBuffer = (unsigned char*)buffer;
    return 1;
}

KLT_API int klxMsgAllocateMem(KLHMSG h, KLLONG size, KLLONG* pBufferSize, unsigned char** ppBuffer,
                              KLLONG* pCompCode, KLLONG* pReason) {
    klApiFrame f;
    int rc = klApiEnter(&f, "klxMsgAllocateMem", KLTA_MSG, h)
                 ? allocate(h, size, pBufferSize, ppBuffer, &f.st)
                 : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}

KLT_API int klxMsgUpdated(KLHMSG h, KLLONG length, const unsigned char* buffer, KLLONG* pCompCode,
                          KLLONG* pReason) {
    klApiFrame f;
    int rc =
        klApiEnter(&f, "klxMsgUpdated", KLTA_MSG, h) ? klTzMsgUpdated(h, length, buffer, &f.st) : 0;
    return klApiLeave(&f, rc, pCompCode, pReason);
}
