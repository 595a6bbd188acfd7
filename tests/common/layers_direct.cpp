// Part of the unit tests of the library's layers that drive the layers directly, outside any
// call of the interfaces and so without a session's lock: it tells the lock checks so before
// the tests start, and a thread that holds no session's lock then passes the assertion of the
// object's session lock (klLockLayersDrivenDirectly, klcommon.h). Programs over the exports
// leave it out, so that a frame that takes no lock is caught there.
#include "klcommon.h"

namespace {
const bool kltLayersDrivenDirectly = (klLockLayersDrivenDirectly(), true);
} // namespace
