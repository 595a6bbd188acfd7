/* The one-call functions: sessions started and ended, units of work, and the send, receive,
   browse, publish and subscribe operations that name their objects instead of holding their
   handles. */
#include "kltaapi.h"
