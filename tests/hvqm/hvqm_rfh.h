/* A broker command as the stand-in's tests and benchmarks put it: an RFH header (version 1,
   UTF-8) with its name/value string, padded to 4 bytes. */
#ifndef HVQM_RFH_H
#define HVQM_RFH_H

#include <string.h>

#include <string>

#include "hvqi.h"

inline std::string hvqmRfh(const std::string& nameValues) {
    std::string s = nameValues;
    while (s.size() % 4) s += ' ';
    int32_t fixed[8] = {0, 1, (int32_t)(32 + s.size()), HVENC_NATIVE, 1208, 0, 0, 0};
    std::string h((const char*)fixed, sizeof fixed);
    memcpy(&h[0], "RFH ", 4);
    memcpy(&h[20], HVFMT_NONE, 8);
    return h + s;
}

#endif
