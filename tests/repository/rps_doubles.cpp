#include "rps_doubles.h"

#include <map>
#include <memory>
#include <mutex>

#include <string.h>

#include "klpol.h"
#include "klsrv.h"

namespace {

std::mutex fakeLock;
/* Every object a test made, by handle. Policies, libraries and services are the real
   objects; their FakeObject records what the repository applied to them through the real
   setters (seen through the link-time wrappers below). */
std::map<int32_t, std::unique_ptr<FakeObject>> fakes;

FakeObject* lookup(int32_t h, int type) {
    if (KL_HANDLE_TYPE(h) != type) return nullptr;
    auto it = fakes.find(h);
    return it != fakes.end() ? it->second.get() : nullptr;
}

} // namespace

int32_t fakeCreate(int type) {
    /* The real object is made outside the doubles' lock (the repository calls the wrapped
       setters under the global lock, which a create takes too); a delete drops its record
       before the object goes, so a handle given out again never meets a stale record. */
    KLERRCODE s;
    int32_t h = 0;
    if (type == KL_HTYPE_POLICY)
        h = klTzPolCreate(0, -1, (char*)"P", &s);
    else if (type == KL_HTYPE_LIBRARY)
        h = klTzLibCreate(0, -1, (char*)"H", &s);
    else if (type == KL_HTYPE_SERVICE)
        h = klTzSrvCreate(KLSRV_TYPE_SENDER, -1, "S", &s);
    std::lock_guard<std::mutex> g(fakeLock);
    fakes[h].reset(new FakeObject);
    fakes[h]->type = type;
    return h;
}

void fakeDelete(int32_t h) {
    {
        std::lock_guard<std::mutex> g(fakeLock);
        fakes.erase(h);
    }
    KLERRCODE s;
    if (KL_HANDLE_TYPE(h) == KL_HTYPE_POLICY) klTzPolDelete(&h, &s);
    if (KL_HANDLE_TYPE(h) == KL_HTYPE_SERVICE) klTzSrvDelete(&h, &s);
}

void fakeSetOpen(int32_t h) {
    klTzService* srv = klTzSrvFromHandle(h);
    if (srv != nullptr) srv->hObj = 1; /* what an open leaves: a queue object handle */
}

FakeObject* fakeGet(int32_t h) {
    std::lock_guard<std::mutex> g(fakeLock);
    auto it = fakes.find(h);
    return it != fakes.end() ? it->second.get() : nullptr;
}

FakeObject fakeSnapshot(int32_t h) {
    std::lock_guard<std::mutex> g(fakeLock);
    auto it = fakes.find(h);
    return it != fakes.end() ? *it->second : FakeObject{};
}

extern "C" {

int __real_klTzPolSetIntProps(KLHPOL, int, int[], int[], KLERRCODE*);
int __real_klTzPolSetStringProp(KLHPOL, int, int, char*, KLERRCODE*);
int __real_klTzLibSetStringProp(KLHLIB, int, int, char*, KLERRCODE*);
int __real_klTzSrvSetIntProps(KLHSRV, int, int[], int[], KLERRCODE*);
int __real_klTzSrvSetStringProp(KLHSRV, int, int, char*, KLERRCODE*);

/* The real setter, then the pairs it applied (read back, in order, up to the first that it
   did not take) recorded for the test. */
int __wrap_klTzPolSetIntProps(KLHPOL policy, int count, int ids[], int values[], KLERRCODE* s) {
    int rc = __real_klTzPolSetIntProps(policy, count, ids, values, s);
    std::lock_guard<std::mutex> g(fakeLock);
    FakeObject* o = lookup(policy, KL_HTYPE_POLICY);
    for (int i = 0; o && i < count; i++) {
        int v = 0;
        KLERRCODE r;
        if (!klTzPolGetIntProps(policy, 1, &ids[i], &v, &r) || v != values[i]) break;
        o->ints[ids[i]] = v;
    }
    if (o) klTzPolGetLastError(policy, &o->last);
    return rc;
}

int __wrap_klTzPolSetStringProp(KLHPOL policy, int id, int length, char* value, KLERRCODE* s) {
    int rc = __real_klTzPolSetStringProp(policy, id, length, value, s);
    std::lock_guard<std::mutex> g(fakeLock);
    FakeObject* o = lookup(policy, KL_HTYPE_POLICY);
    if (o && rc) o->strings[id] = std::string(value, (size_t)length);
    if (o) klTzPolGetLastError(policy, &o->last);
    return rc;
}

int __wrap_klTzLibSetStringProp(KLHLIB library, int id, int length, char* value, KLERRCODE* s) {
    int rc = __real_klTzLibSetStringProp(library, id, length, value, s);
    std::lock_guard<std::mutex> g(fakeLock);
    FakeObject* o = lookup(library, KL_HTYPE_LIBRARY);
    if (o && rc) o->strings[id] = std::string(value, (size_t)length);
    if (o) o->last = *s;
    return rc;
}

int __wrap_klTzSrvSetIntProps(KLHSRV service, int count, int ids[], int values[], KLERRCODE* s) {
    int rc = __real_klTzSrvSetIntProps(service, count, ids, values, s);
    std::lock_guard<std::mutex> g(fakeLock);
    FakeObject* o = lookup(service, KL_HTYPE_SERVICE);
    for (int i = 0; o && rc && i < count; i++) o->ints[ids[i]] = values[i];
    if (o) klTzSrvGetLastError(service, &o->last);
    return rc;
}

int __wrap_klTzSrvSetStringProp(KLHSRV service, int id, int length, char* value, KLERRCODE* s) {
    int rc = __real_klTzSrvSetStringProp(service, id, length, value, s);
    std::lock_guard<std::mutex> g(fakeLock);
    FakeObject* o = lookup(service, KL_HTYPE_SERVICE);
    if (o && rc) o->strings[id] = std::string(value, (size_t)(length < 0 ? strlen(value) : length));
    if (o) klTzSrvGetLastError(service, &o->last);
    return rc;
}

} // extern "C"
