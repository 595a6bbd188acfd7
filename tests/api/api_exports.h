// The exported object functions as one table (from the library's own kltaapi.def), and one
// way to call any of them with a handle, so that a test runs the same case over all of them.
#pragma once
#include <cstring>
#include <string>

#include "api_fixture.h"

namespace apitest {

enum Kind { SRV, DST, MSG, POL };
enum Shape { CLEAR, GETLAST, SETLAST, POLICY, NAME, INTGET, INTSET, VALGET, VALSET };

struct Export {
    const char* name;
    Kind kind;
    Shape shape;
    void (*fn)(void);
};

inline const Export kExports[] = {
#define KLTA_EXPORT(name, kind, shape, call, id) \
    {#name, kind, shape, reinterpret_cast<void (*)(void)>(&name)},
#define KLTA_CLOSE(name, kind, call) KLTA_EXPORT(name, kind, POLICY, call, 0)
#include "kltaapi.def"
#undef KLTA_CLOSE
#undef KLTA_EXPORT
};

inline const Export& exportNamed(const std::string& name) {
    for (const Export& e : kExports)
        if (name == e.name) return e;
    ADD_FAILURE() << "no export " << name;
    return kExports[0];
}

// The reason of a kind's handle error.
inline KLLONG handleReason(Kind k) { return k == MSG ? 13 : k == POL ? 11 : 12; }

// What one call gave back; the pointers' targets start as sentinels so that a write shows.
struct Outcome {
    int rc = -1;
    Codes codes;
    KLLONG secondary = -77, length = -77, value = -77;
    char buffer[8];
    Outcome() { std::memset(buffer, '#', sizeof buffer); }
    bool bufferUntouched() const {
        for (char c : buffer)
            if (c != '#') return false;
        return true;
    }
};

// Calls an export with the handle; SETLAST stores `code`, the setters pass `value`, the
// opens and closes policy 0.
inline Outcome callExport(const Export& e, int32_t h, KLLONG code = KL_ERR_HALVERN_WARNING,
                          KLLONG value = 1208) {
    Outcome o;
    KLLONG* cc = &o.codes.cc;
    KLLONG* rr = &o.codes.rr;
    switch (e.shape) {
        case CLEAR:
            o.rc = reinterpret_cast<int (*)(int32_t, KLLONG*, KLLONG*)>(e.fn)(h, cc, rr);
            break;
        case GETLAST:
            o.rc = reinterpret_cast<int (*)(int32_t, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*,
                                            KLLONG*)>(e.fn)(h, sizeof o.buffer, &o.length, o.buffer,
                                                            &o.secondary, cc, rr);
            break;
        case SETLAST: o.rc = reinterpret_cast<int (*)(int32_t, KLLONG)>(e.fn)(h, code); break;
        case POLICY:
            o.rc = reinterpret_cast<int (*)(int32_t, KLHPOL, KLLONG*, KLLONG*)>(e.fn)(h, 0, cc, rr);
            break;
        case NAME:
            o.rc = reinterpret_cast<int (*)(int32_t, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*)>(
                e.fn)(h, sizeof o.buffer, &o.length, o.buffer, cc, rr);
            break;
        case INTGET:
        case VALGET:
            o.rc = reinterpret_cast<int (*)(int32_t, KLLONG*, KLLONG*, KLLONG*)>(e.fn)(h, &o.value,
                                                                                       cc, rr);
            break;
        case INTSET:
        case VALSET:
            o.rc = reinterpret_cast<int (*)(int32_t, KLLONG, KLLONG*, KLLONG*)>(e.fn)(h, value, cc,
                                                                                      rr);
            break;
    }
    return o;
}

} // namespace apitest
