// libFuzzer target: a received message of any bytes, announced as carrying an RFH or RFH2
// chain, decoded by klTzMsgUpdated, then read back and assembled again.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_msg_common.h"
#include "klmsg.h"
#include "fuzz_session.h"

// One message serves all inputs and is set up on the first. A failed setup aborts, so the target
// can't run on without testing anything.
static KLHMSG fuzzMessage() {
    static KLHMSG msg = 0;
    if (msg == 0) {
        KLERRCODE st;
        if (InitCommonServices("KLT", "0", "") != 0) abort();
        KLHSES ses = fuzzSession();
        msg = klTzMsgCreate(0, -1, "FUZZ", &st);
        if (msg == 0 || !klTzMsgSetSessionHandle(msg, ses, &st)) abort();
    }
    return msg;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 20) return 0;
    KLHMSG msg = fuzzMessage();
    KLERRCODE st;
    uint8_t sel = data[0];
    data++;
    size--;
    klTzMsgReset(msg, 0, &st);
    int ids[3] = {KLMSG_INT_CCSID, KLMSG_INT_INT_ENCODING, KLMSG_INT_DATA_OFFSET};
    // For example, selector 0x09 has 2 in bits 2-3, which picks CCSID 930, and bit 0 set, which
    // picks "HVHRF2  ".
    int values[3] = {kFuzzCcsids[(sel >> kFuzzCcsidShift) & 3], 1, 0};
    klTzMsgSetIntProps(msg, 2, ids, values, &st);
    klTzMsgSetStringProp(msg, KLMSG_STR_FORMAT, 8, (sel & kFuzzRfh2) ? "HVHRF2  " : "HVHRF   ",
                         &st);
    // Index 0 skips the call, so 819 is never set here as the CCSID for elements.
    if (int e = (sel >> kFuzzElemShift) & 3) klTzMsgSetElementCCSID(msg, kFuzzCcsids[e], &st);

    // the bytes sit in a buffer of exactly their size, so that any read past them is caught
    std::vector<uint8_t> bytes(data, data + size);
    // An empty input passes 0 and null, the same arguments as in the other branch.
    if (sel & kFuzzCallerBytes) {
        klTzMsgUpdated(msg, (int)size, bytes.empty() ? nullptr : bytes.data(), &st);
    } else {
        void* buf = nullptr;
        int bufSize = 0;
        if (!klTzMsgAllocateMem(msg, (int)size, &bufSize, &buf, &st)) return 0;
        if (size > 0) memcpy(buf, bytes.data(), size);
        klTzMsgUpdated(msg, 0, nullptr, &st);
    }

    // One byte more than the input, so the buffer isn't empty even when the input is.
    std::vector<char> out(size + 1);
    int n = 0;
    klTzMsgReadBytes(msg, (int)out.size(), &n, out.data(), &st);

    int count = 0;
    klTzMsgGetElementCount(msg, &count, &st);
    for (int i = 0; i < count && i < 64; i++) {
        // Static, because the three buffers take 132 KiB together. The limit of 64 elements bounds
        // the time spent on one input.
        static char name[1 << 16], value[1 << 16], type[1 << 12];
        int nl, vl, tl;
        klTzMsgGetElement(msg, i, sizeof name, sizeof value, sizeof type, &nl, name,
                          KLELEM_KIND_CCSID, &vl, value, KLELEM_KIND_CCSID, &tl, type,
                          KLELEM_KIND_CCSID, &st);
    }
    if (sel & (kFuzzRebuild | kFuzzRebuildRfh)) {
        // When both rebuild bits are set, the RFH2 wins.
        void* p = nullptr;
        klTzMsgGetBuffAddress(msg, (sel & kFuzzRebuild) ? 2 : 1, 3, "end", 0, nullptr, &p, &st);
    }
    return 0;
}
