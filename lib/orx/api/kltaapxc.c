/* The extension functions that policy handlers call: properties of any object by id, and the
   message's bytes around a queue call. */
#include "kltaapi.h"
