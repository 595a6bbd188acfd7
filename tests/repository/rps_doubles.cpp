#include "rps_doubles.h"

#include <map>
#include <memory>
#include <mutex>

#include "klpol.h"

namespace {

std::mutex fakeLock;
/* Every object a test made, by handle. Policies and libraries are the real objects; their
   FakeObject records what the repository applied to them through the real setters (seen
   through the link-time wrappers below). Services are still doubles. */
std::map<int32_t, std::unique_ptr<FakeObject>> fakes;
int32_t nextService = 1;

FakeObject* lookup(int32_t h, int type) {
    if (KL_HANDLE_TYPE(h) != type) return nullptr;
    auto it = fakes.find(h);
    return it != fakes.end() ? it->second.get() : nullptr;
}

bool serviceValueOk(int id, int v) {
    switch (id) {
    case 1: return v == 0 || v == 1;
    case 101: case 106: case 107: case 108: case 109: return true;
    case 102: return v >= 1 && v <= 5;
    case 103: return v == 3 || v == 4;
    case 104: return v >= 0 && v <= 4;
    case 105: return v >= 0;
    default: return false;
    }
}

int finish(FakeObject* o, KLERRCODE* s) {
    if (o) klErrFold(&o->last, s);
    return klErrOk(s);
}

}  // namespace

int32_t fakeCreate(int type) {
    /* The real object is made outside the doubles' lock (the repository calls the wrapped
       setters under the global lock, which a create takes too); a delete drops its record
       before the object goes, so a handle given out again never meets a stale record. */
    KLERRCODE s;
    int32_t h = 0;
    if (type == KL_HTYPE_POLICY) h = klTzPolCreate(0, -1, (char*)"P", &s);
    else if (type == KL_HTYPE_LIBRARY) h = klTzLibCreate(0, -1, (char*)"H", &s);
    std::lock_guard<std::mutex> g(fakeLock);
    if (type == KL_HTYPE_SERVICE) h = KL_HANDLE(type, nextService++);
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

int klTzSrvSetIntProps(KLHSRV service, int count, int ids[], int values[], KLERRCODE* s) {
    std::lock_guard<std::mutex> g(fakeLock);
    klErrReset(s, KL_COMP_SERVICE);
    FakeObject* o = lookup(service, KL_HTYPE_SERVICE);
    if (!o) { klErrSet(s, KL_ERR_SERVICE_HANDLE_ERR, 0); return finish(o, s); }
    for (int i = 0; i < count; i++) {
        if (!serviceValueOk(ids[i], values[i])) { klErrSet(s, KL_ERR_SRV_INT_PROP_ID_ERR, ids[i]); return finish(o, s); }
        if (o->open && ids[i] != 109) { klErrSet(s, KL_ERR_SET_PROP_SRV_OPEN, 0); return finish(o, s); }
    }
    for (int i = 0; i < count; i++) o->ints[ids[i]] = values[i];
    return finish(o, s);
}

int klTzSrvSetStringProp(KLHSRV service, int id, int length, char* value, KLERRCODE* s) {
    std::lock_guard<std::mutex> g(fakeLock);
    klErrReset(s, KL_COMP_SERVICE);
    FakeObject* o = lookup(service, KL_HTYPE_SERVICE);
    if (!o) klErrSet(s, KL_ERR_SERVICE_HANDLE_ERR, 0);
    else if (o->open) klErrSet(s, KL_ERR_SET_PROP_SRV_OPEN, 0);
    else if (id == 1001) klErrSet(s, KL_ERR_SET_NAME_INVALID, 0);
    else if (id < 1002 || id > 1011) klErrSet(s, KL_ERR_SRV_STR_PROP_ID_ERR, 0);
    else if (!value) klErrSet(s, KL_ERR_Q_NAME_PTR_ERR, 0);
    else if (length > 512) klErrSet(s, KL_ERR_Q_NAME_LEN_ERR, 0);
    else o->strings[id] = std::string(value, (size_t)length);
    return finish(o, s);
}

}  // extern "C"
