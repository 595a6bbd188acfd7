/* Publish/subscribe broker of the local queue manager. */
#include "calls.h"

namespace hvqm {

void brokerPump(const std::string&) {}

}  // namespace hvqm
