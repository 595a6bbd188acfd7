// Helpers of the session tests that reach the session's internals (they link the static
// areas): the session record, live objects of the object layers.
#pragma once
#include "klsesint.h"
#include "klsesobj.h"
#include "klsrv.h"
#include "kldstint.h"
#include "ses_api.h"

namespace sestest {

inline klTzSession* record(KLHSES h) { return klSesFind(h); }

inline int liveEntries(const klIdxTable* t) {
    int n = 0;
    for (int i = 0; t != nullptr && i < t->capacity; i++) n += t->entries[i] != nullptr;
    return n;
}

// Live objects of the process, by object layer.
inline int liveServices() { return liveEntries(klSrvTable); }
inline int liveLists() { return liveEntries(*klDstKind.table); }
inline int livePolicies() { return liveEntries(klPolTable); }
inline int liveMessages() { return liveEntries(msgTable); }

// A service's integer and string properties ("" / -1 when the call fails).
inline int srvInt(KLHSRV h, int id) {
    int v = -1;
    KLERRCODE st;
    return klTzSrvGetIntProps(h, 1, &id, &v, &st) ? v : -1;
}
inline std::string srvString(KLHSRV h, int id) {
    char buf[600] = {0};
    int len = 0;
    KLERRCODE st;
    if (!klTzSrvGetStringProp(h, id, sizeof buf - 1, &len, buf, &st)) return "";
    return std::string(buf, (size_t)len);
}

} // namespace sestest
