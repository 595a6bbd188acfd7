// Layout of the inputs of the klTzMsgUpdated fuzz target: one selector byte, then the bytes
// of a received message.
#pragma once

#include <cstdint>

enum : uint8_t {
    kFuzzRfh2 = 0x01,        // format "HVHRF2  " (else "HVHRF   ")
    kFuzzCallerBytes = 0x02, // decode the caller's bytes (else the message's own buffer)
    kFuzzCcsidShift = 2,     // bits 2-3: index into kFuzzCcsids
    kFuzzRebuild = 0x10,     // assemble the decoded elements again with an RFH2
    kFuzzRebuildRfh = 0x20,  // ... or with an RFH
    kFuzzElemShift = 6,      // bits 6-7: 0 the session's CCSID for elements, else kFuzzCcsids[n]
};

static const int32_t kFuzzCcsids[4] = {819, 1208, 930, 932};
