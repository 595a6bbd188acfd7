// Helpers of the header tests: element lists from and to plain vectors, UTF-8 <-> UTF-16,
// native-order integers in byte strings, and hand-made RFH and RFH2 headers.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include "klhdr.h"

struct Elem {
    std::u16string name, value, type; // type empty: added without one ("string")
    bool operator==(const Elem& o) const {
        return name == o.name && value == o.value && type == o.type;
    }
};

inline std::u16string U(const std::string& utf8) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(utf8);
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), s.length());
}

inline std::string U8(const std::u16string& u) {
    std::string out;
    icu::UnicodeString(u.data(), (int32_t)u.size()).toUTF8String(out);
    return out;
}

inline std::ostream& operator<<(std::ostream& os, const Elem& e) {
    return os << "{" << U8(e.name) << "=" << U8(e.value) << " (" << U8(e.type) << ")}";
}

inline Elem E(const std::string& n, const std::string& v, const std::string& t = "") {
    return Elem{U(n), U(v), U(t)};
}

inline klUHashTable* makeList(const std::vector<Elem>& elems) {
    klUHashTable* l = klUListCreate();
    for (const Elem& e : elems) {
        if (e.type.empty())
            klUHashTableAddString(l, e.name.data(), (int32_t)e.name.size(), e.value.data(),
                                  (int32_t)e.value.size());
        else
            klUHashTableAddTriplet(l, e.name.data(), (int32_t)e.name.size(), e.value.data(),
                                   (int32_t)e.value.size(), e.type.data(), (int32_t)e.type.size());
    }
    return l;
}

// Every element with its type spelt out ("string" for those added without one).
inline std::vector<Elem> listOf(klUHashTable* l) {
    std::vector<Elem> out;
    for (int s = 0; l != nullptr && s < KL_HASH_SLOTS; s++)
        for (klUHashElement* e = l->slots[s]; e != nullptr; e = e->next)
            out.push_back(Elem{std::u16string(e->name.text, e->name.text + e->name.length),
                               std::u16string(e->value.text, e->value.text + e->value.length),
                               std::u16string(e->type.text, e->type.text + e->type.length)});
    return out;
}

// The same elements with an empty type replaced by "string".
inline std::vector<Elem> typed(std::vector<Elem> v) {
    for (Elem& e : v)
        if (e.type.empty()) e.type = u"string";
    return v;
}

inline std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

inline int32_t getI32(const std::string& b, size_t off) {
    int32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}

inline void putI32(std::string& b, size_t off, int32_t v) { memcpy(&b[off], &v, 4); }

inline std::string bytesOf(const std::u16string& u) {
    return std::string(reinterpret_cast<const char*>(u.data()), u.size() * 2);
}

// An RFH around a name/value string given in bytes.
inline std::string rfh(const std::string& nv, int32_t encoding = 0x222, int32_t ccsid = 819,
                       const char* format = "HVSTR   ") {
    return std::string("RFH ") + I32(1) + I32(32 + (int32_t)nv.size()) + I32(encoding) +
           I32(ccsid) + std::string(format, 8) + I32(0) + nv;
}

// An RFH2 around UTF-16 folder texts (each padded to a multiple of 4 bytes by the caller).
inline std::string rfh2(const std::vector<std::u16string>& folders, int32_t encoding = 0x222,
                        int32_t ccsid = 819, const char* format = "HVSTR   ",
                        int32_t nvCcsid = 1200) {
    std::string f;
    for (const auto& t : folders) f += I32((int32_t)t.size() * 2) + bytesOf(t);
    return std::string("RFH ") + I32(2) + I32(36 + (int32_t)f.size()) + I32(encoding) + I32(ccsid) +
           std::string(format, 8) + I32(0) + I32(nvCcsid) + f;
}

// The folder texts of an RFH2, in order.
inline std::vector<std::u16string> foldersOf(const std::string& h) {
    std::vector<std::u16string> out;
    size_t pos = 36, end = (size_t)getI32(h, 8);
    while (pos + 4 <= end) {
        int32_t l = getI32(h, pos);
        std::u16string t(l / 2, u'\0');
        memcpy(&t[0], h.data() + pos + 4, l);
        out.push_back(t);
        pos += 4 + l;
    }
    return out;
}
