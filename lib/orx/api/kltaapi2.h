/* The members of kltaapi2.def: the shapes that kltaapi.h lacks, each a whole export around its
   object-layer call. The members written out by hand spell the frame of kltaapi.h. */
#ifndef KLT_KLTAAPI2_H
#define KLT_KLTAAPI2_H

#include "kltaapi.h"

#define KLTA_SHAPE2_SET(name, kind, call, id, T)                                                   \
    KLT_API int name(int32_t h, KLLONG length, T* value, KLLONG* pCompCode, KLLONG* pReason) {     \
        klApiFrame f;                                                                              \
        int rc =                                                                                   \
            klApiEnter(&f, #name, KLTA_##kind, h) ? call(h, id, length, (char*)value, &f.st) : 0;  \
        return klApiLeave(&f, rc, pCompCode, pReason);                                             \
    }
#define KLTA_SHAPE2_GET(name, kind, call, id, T)                                                   \
    KLT_API int name(int32_t h, KLLONG buffLen, KLLONG* pLength, T* buffer, KLLONG* pCompCode,     \
                     KLLONG* pReason) {                                                            \
        klApiFrame f;                                                                              \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h)                                             \
                     ? call(h, id, buffLen, pLength, (char*)buffer, &f.st)                         \
                     : 0;                                                                          \
        return klApiLeave(&f, rc, pCompCode, pReason);                                             \
    }

/* The file functions' screen: handle 0 (no lock taken) and -1 (under the lock the frame took)
   get the kind's handle error with no file touched; 1 for any other handle. */
int klApiFileHandleOk(klApiFrame* f);

#define KLTA_SHAPE2_INTGET KLTA_SHAPE_INTGET
#define KLTA_SHAPE2_INTSET KLTA_SHAPE_INTSET
#define KLTA_SHAPE2_STRSET(name, kind, call, id) KLTA_SHAPE2_SET(name, kind, call, id, char)
#define KLTA_SHAPE2_STRGET(name, kind, call, id) KLTA_SHAPE2_GET(name, kind, call, id, char)
#define KLTA_SHAPE2_BYTESET(name, kind, call, id)                                            \
    KLTA_SHAPE2_SET(name, kind, call, id, unsigned char)
#define KLTA_SHAPE2_BYTEGET(name, kind, call, id)                                            \
    KLTA_SHAPE2_GET(name, kind, call, id, unsigned char)

#endif
