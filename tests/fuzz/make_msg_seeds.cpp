// Writes the seed corpus of the klTzMsgUpdated fuzz target: the headers of the round-trip
// table and the malformed headers of the header tests, each followed by a little data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_msg_common.h"
#include "hdr_bad.h"
#include "hdr_cases.h"

// Writes each seed as a selector byte followed by message bytes. main takes these from three
// sources in turn: headers built from the round-trip table, one chained pair, and the malformed
// headers, with one running number naming the files. A failed open or build ends the program with
// status 1.
static void put(const std::string& dir, int n, uint8_t sel, const std::string& bytes) {
    std::string path = dir + "/seed" + std::to_string(n);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    fputc(sel, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    int n = 0;
    for (const RoundTrip& c : roundTrips()) {
        klUHashTable* l = makeList(c.in);
        klHdrNext next = kNext;
        next.ccsid = c.rfh2 ? 1208 : c.applCcsid;
        Built b = c.rfh2 ? buildRfh2(l, next) : buildRfh(l, c.applCcsid, next);
        klUHashTableDelete(l);
        if (b.rc != KL_ERR_OK) {
            fprintf(stderr, "%s: build failed\n", c.label);
            return 1;
        }
        // Index 1 stays in place when the case's CCSID is not in the table; the shift then puts
        // the index into the selector's CCSID bits.
        uint8_t ccsidIndex = 1;
        for (uint8_t i = 0; i < 4; i++)
            if (kFuzzCcsids[i] == c.applCcsid) ccsidIndex = i;
        uint8_t sel = (c.rfh2 ? kFuzzRfh2 : 0) | (uint8_t)(ccsidIndex << kFuzzCcsidShift);
        put(dir, n++, sel, b.bytes + "payload");
        put(dir, n++, sel | kFuzzCallerBytes | kFuzzRebuild, b.bytes + "payload");
        put(dir, n++, sel | kFuzzRebuildRfh, b.bytes);
    }
    // a chain: RFH2 announcing an RFH
    klHdrNext toRfh = kNext;
    // Exactly eight characters are copied, blanks included and without the terminating zero.
    memcpy(toRfh.format, "HVHRF   ", 8);
    klUHashTable* l = makeList({E("HVPSCommand", "Publish"), E("color", "red")});
    std::string chain = buildRfh2(l, toRfh).bytes;
    klUHashTableDelete(l);
    l = makeList({E("a", "1"), E("b", "two words")});
    chain += buildRfh(l, 819).bytes + "data";
    klUHashTableDelete(l);
    put(dir, n++, kFuzzRfh2, chain);
    for (const Bad& c : badHeaders()) {
        if (c.bytes.size() > 4096) continue;
        // A negative available means all bytes; otherwise the header is cut to that many, so
        // "data" follows directly on the cut.
        std::string m = c.available < 0 ? c.bytes : c.bytes.substr(0, c.available);
        put(dir, n++, c.rfh2 ? kFuzzRfh2 : 0, m + "data");
    }
    printf("%d seeds in %s\n", n, dir.c_str());
    return 0;
}
