// The table of malformed headers shared by the codec and the message tests.
#pragma once

#include "hdr_util.h"

// Supplies RFH and RFH2 headers that a decoder must refuse or stop in, each with the return code
// to expect. badHeaders starts from well-formed bytes and spoils them through withInt, a shortened
// `available` or faulty text. keptElements counts the elements decoded before the fault, since
// those stay in the list; the tests compare that count after a decode or a receive.
struct Bad {
    const char* label;
    bool rfh2;
    std::string bytes;
    int32_t available; // -1: all bytes
    int32_t rc;
    size_t keptElements;
};

// Takes the header by value, so the caller's good copy stays intact for the next row. The offsets
// used below include 4 for the version, 8 for StrucLength and 36 for the first folder length.
inline std::string withInt(std::string b, size_t off, int32_t v) {
    putI32(b, off, v);
    return b;
}

inline std::vector<Bad> badHeaders() {
    const std::string r = rfh("a 1 b 2 ");
    const std::u16string f1 = u"<usr><a>1</a></usr>"; // 19 units: one blank makes 40 bytes
    // 36 fixed bytes, then a 4-byte length and 40 bytes of text for each folder: 124 in all, with
    // the second length at offset 80.
    const std::string r2 = rfh2({f1 + u" ", u"<usr><b>2</b></usr> "});
    const int32_t n2 = (int32_t)r2.size();
    // 100000 nested tags with distinct names, closed in reverse order, so that depth alone is what
    // makes this folder unacceptable.
    std::u16string deep, sib;
    for (int i = 0; i < 100000; i++) deep += u"<a" + U(std::to_string(i)) + u">";
    deep += u"1";
    for (int i = 99999; i >= 0; i--) deep += u"</a" + U(std::to_string(i)) + u">";
    // A StrucLength below the fixed part is invalid, one above the bytes at hand is truncated. The
    // second folder length of 44 is refused because 40 bytes follow it, after the first folder has
    // already given one element. With StrucLength 38, two bytes remain behind the fixed part, too
    // few for a length field.
    return {
        {"rfh 31 bytes", false, r, 31, KL_ERR_HEADER_TRUNCATED, 0},
        {"rfh StrucLength 0", false, withInt(r, 8, 0), -1, KL_ERR_HEADER_INVALID, 0},
        {"rfh StrucLength negative", false, withInt(r, 8, -8), -1, KL_ERR_HEADER_INVALID, 0},
        {"rfh StrucLength inside fixed part", false, withInt(r, 8, 5), -1, KL_ERR_HEADER_INVALID,
         0},
        {"rfh StrucLength past the data", false, withInt(r, 8, (int32_t)r.size() + 1), -1,
         KL_ERR_HEADER_TRUNCATED, 0},
        {"rfh StrucLength huge", false, withInt(r, 8, INT32_MAX), -1, KL_ERR_HEADER_TRUNCATED, 0},
        {"rfh cut short", false, r, (int32_t)r.size() - 1, KL_ERR_HEADER_TRUNCATED, 0},
        {"rfh version 2", false, withInt(r, 4, 2), -1, KL_ERR_HEADER_INVALID, 0},
        {"rfh wrong StrucId", false, "XFH " + r.substr(4), -1, KL_ERR_HEADER_INVALID, 0},
        {"rfh name without value", false, rfh("a 1 b"), -1, KL_ERR_PAIR_STRING_ERR, 1},
        {"rfh unclosed quote", false, rfh("a 1 b \"x y"), -1, KL_ERR_PAIR_STRING_ERR, 1},
        {"rfh quote inside token", false, rfh("a 1 b x\"y"), -1, KL_ERR_PAIR_STRING_ERR, 1},
        {"rfh text after closing quote", false, rfh("a 1 b \"x\"y"), -1, KL_ERR_PAIR_STRING_ERR, 1},
        {"rfh2 35 bytes", true, r2, 35, KL_ERR_HEADER_TRUNCATED, 0},
        {"rfh2 StrucLength 0", true, withInt(r2, 8, 0), -1, KL_ERR_HEADER_INVALID, 0},
        {"rfh2 StrucLength negative", true, withInt(r2, 8, -1), -1, KL_ERR_HEADER_INVALID, 0},
        {"rfh2 StrucLength inside fixed part", true, withInt(r2, 8, 20), -1, KL_ERR_HEADER_INVALID,
         0},
        {"rfh2 StrucLength past the data", true, withInt(r2, 8, n2 + 4), -1,
         KL_ERR_HEADER_TRUNCATED, 0},
        {"rfh2 version 1", true, withInt(r2, 4, 1), -1, KL_ERR_HEADER_INVALID, 0},
        {"rfh2 folder length negative", true, withInt(r2, 36, -2), -1, KL_ERR_HEADER_INVALID, 0},
        {"rfh2 folder length past StrucLength", true, withInt(r2, 36, 1000), -1,
         KL_ERR_HEADER_INVALID, 0},
        {"rfh2 second folder length past StrucLength", true, withInt(r2, 80, 44), -1,
         KL_ERR_HEADER_INVALID, 1},
        {"rfh2 length field cut", true, withInt(r2, 8, 38), 38, KL_ERR_HEADER_INVALID, 0},
        {"rfh2 folder too short for its text", true, withInt(r2, 36, 20), -1,
         KL_ERR_RFH2_FORMAT_ERR, 0},
        {"rfh2 bad second folder", true, rfh2({f1 + u" ", u"<usr><b>2</c></usr>"}), -1,
         KL_ERR_RFH2_FORMAT_ERR, 1},
        {"rfh2 empty folder", true, rfh2({u"<usr></usr> "}), -1, KL_ERR_RFH2_FORMAT_ERR, 0},
        {"rfh2 zero-length folder", true, rfh2({u""}), -1, KL_ERR_RFH2_FORMAT_ERR, 0},
        {"rfh2 no closing folder tag", true, rfh2({u"<usr><a>1</a>"}), -1, KL_ERR_RFH2_FORMAT_ERR,
         0},
        {"rfh2 deep nesting", true, rfh2({u"<usr>" + deep + u"</usr>"}), -1, KL_ERR_RFH2_FORMAT_ERR,
         0},
        {"rfh2 unknown name/value CCSID", true, rfh2({f1 + u" "}, 0x222, 819, "HVSTR   ", 99999),
         -1, KL_ERR_CODEPAGE_NOT_SUPPORTED, 0},
    };
}
