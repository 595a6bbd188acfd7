/* The exported object functions of kltaapi.def but the closes (which kltaapic.c holds with
   the frame): each row's shape from kltaapi.h around its object-layer call. */
#include "kldst.h"
#include "klmsg.h"
#include "klpol.h"
#include "klsrv.h"
#include "kltaapi.h"

#define KLTA_EXPORT(name, kind, shape, call, id) KLTA_SHAPE_##shape(name, kind, call, id)
#define KLTA_CLOSE(name, kind, call)
#include "kltaapi.def"
#undef KLTA_CLOSE
#undef KLTA_EXPORT
