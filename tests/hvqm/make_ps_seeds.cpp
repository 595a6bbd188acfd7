// Seeds of the broker's command reader fuzz target: a few well-formed RFH and RFH2 commands,
// each behind the selector byte the target reads first.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "hvqi.h"

// Builds five seeds in memory and writes them as seed0 to seed4 into the directory given as first
// argument. The header builders share one fixed part, whose length field at offset 8 stays zero
// until the variable part has been appended and the total is known.
static std::string fixed(int version, int32_t nvCcsid) {
    std::string h(version == 1 ? 32 : 36, '\0');
    memcpy(&h[0], "RFH ", 4);
    int32_t v = version, enc = HVENC_NATIVE, ccsid = 1208;
    memcpy(&h[4], &v, 4);
    memcpy(&h[12], &enc, 4);
    memcpy(&h[16], &ccsid, 4);
    memcpy(&h[20], HVFMT_NONE, 8);
    if (version == 2) memcpy(&h[32], &nvCcsid, 4);
    return h;
}

static std::string rfh(const std::string& text) {
    std::string h = fixed(1, 0) + text;
    int32_t n = (int32_t)h.size();
    memcpy(&h[8], &n, 4);
    return h;
}

static std::string rfh2(const std::string& xml) {
    std::string folder;
    // A zero byte after each character makes a UTF-16 unit, low byte first, which is right for
    // ASCII text only. Blanks then fill up to a multiple of four: 5 characters give 10 bytes, and
    // one blank makes 12.
    for (char c : xml) folder += std::string{c, '\0'};
    while (folder.size() % 4) folder += std::string(" \0", 2);
    int32_t n = (int32_t)folder.size();
    std::string h = fixed(2, 1200) + std::string((const char*)&n, 4) + folder;
    // The total also covers the fixed part and the folder's length field: 36 + 4 + 12 = 52 for a
    // folder of 12 bytes.
    n = (int32_t)h.size();
    memcpy(&h[8], &n, 4);
    return h;
}

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    // The data of the second seed is appended after its header's length was set, so that length
    // does not count it.
    const std::string seeds[] = {
        std::string(1, '\x02') + rfh("HVPSCommand RegSub HVPSRegOpts CorrelAsId HVPSTopic "
                                     "\"a b\" HVPSQName SUB.Q HVPSQMgrName \"HVQM   \" "),
        std::string(1, '\x02') + rfh("HVPSCommand Publish HVPSPubOpts RetainPub HVPSTopic t ") +
            "data",
        std::string(1, '\x03') + rfh2("<psc><Command dt=\"string\">Publish</Command>"
                                      "<Topic>x&amp;y</Topic><PubOpt>OtherSubsOnly</PubOpt></psc>"),
        std::string(1, '\x03') + rfh2("<psc><Command>DeregSub</Command><RegOpt>DeregAll</RegOpt>"
                                      "<QName>SUB.Q</QName><SubPoint>sp</SubPoint></psc>"),
        std::string(1, '\x03') + rfh2("<usr><color>dark red</color></usr>"),
    };
    int i = 0;
    for (const std::string& s : seeds) {
        std::string path = std::string(argv[1]) + "/seed" + std::to_string(i++);
        FILE* f = fopen(path.c_str(), "wb");
        if (!f) return 1;
        fwrite(s.data(), 1, s.size(), f);
        fclose(f);
    }
    return 0;
}
