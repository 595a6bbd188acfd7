// libFuzzer target: the broker's command reader of the local queue manager over any bytes.
// The first byte chooses the format (RFH or RFH2) and the descriptor's CCSID.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "hvqi.h"
#include "psparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    static const int32_t kCcsids[] = {0, 1208, 819, 1200, 37, 4242, 850, 13488};
    uint8_t sel = data[0];
    const char* format = (sel & 1) ? HVFMT_RF_HEADER_2 : HVFMT_RF_HEADER;
    // the bytes sit in a buffer of exactly their size, so that any read past them is caught
    std::vector<uint8_t> bytes(data + 1, data + size);
    hvqm::PsCommand c;
    hvqm::psDecode(format, kCcsids[(sel >> 1) & 7], bytes.data(), (int32_t)bytes.size(), c);
    std::string out;
    hvqm::psEncode(c.command, c.textCcsid, out);
    return 0;
}
