// The library's internal codes (lib/orx/common/klerrcodes.def) for the page generators, and
// the completion and reason that a caller sees for each, by the rule of klErrTranslate:
// levels 1 to 4 of the library's layout give their own (completion 0, 0, 1 and 2 in turn);
// any other code, and one whose row leaves the reason to its level, gives completion 2 and
// reason 1.
#ifndef KLT_GENCODES_H
#define KLT_GENCODES_H

#include <cstdint>
#include <utility>

struct GenCode {
    const char* name;
    uint32_t value;
    int reason;
};

const GenCode kGenCodes[] = {
#define KLT_CODE(name, value, reason) {#name, value##u, reason},
#include "klerrcodes.def"
#undef KLT_CODE
};

inline std::pair<int, int> genSeen(const GenCode& c) {
    unsigned level = (c.value >> 16) & 0xFF;
    bool layout = (c.value & 0xFF000000u) == 0x01000000u;
    if (layout && level >= 1 && level <= 4 && c.reason >= 0)
        return {level == 3 ? 1 : level == 4 ? 2 : 0, c.reason};
    return {2, 1};
}

#endif
