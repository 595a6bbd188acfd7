#include "rps_doubles.h"

#include <memory>
#include <mutex>
#include <vector>

namespace {

std::mutex fakeLock;
std::vector<std::unique_ptr<FakeObject>> fakes;   /* index = handle index; NULL when deleted */

FakeObject* lookup(int32_t h, int type) {
    if (KL_HANDLE_TYPE(h) != type) return nullptr;
    size_t i = (size_t)KL_HANDLE_INDEX(h);
    return i < fakes.size() ? fakes[i].get() : nullptr;
}

/* Accepted ranges of the policy's integer properties 101 to 148. */
bool policyValueOk(int id, int v) {
    switch (id) {
    case 102: return v >= 1 && v <= 4;                       /* context */
    case 105: return v >= -1 && v <= 9;                      /* priority */
    case 106: case 121: return v >= -1 && v <= 1;            /* persistence, bind on open */
    case 107: case 125: return v >= -1;                      /* expiry, wait interval */
    case 108: case 109: case 120: return v >= 0;             /* retries, record length */
    case 110: return v >= 1 && v <= 3;                       /* report data */
    case 124: case 132: return v >= 0 && v <= 2;             /* close delete, file disposition */
    case 147: return v >= -2 && v <= 1;                      /* delivery persistence */
    case 148: return true;                                   /* user context */
    default: return v == 0 || v == 1;                        /* yes/no settings */
    }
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
    std::lock_guard<std::mutex> g(fakeLock);
    fakes.emplace_back(new FakeObject);
    fakes.back()->type = type;
    return KL_HANDLE(type, (int32_t)fakes.size() - 1);
}

void fakeDelete(int32_t h) {
    std::lock_guard<std::mutex> g(fakeLock);
    size_t i = (size_t)KL_HANDLE_INDEX(h);
    if (i < fakes.size()) fakes[i].reset();
}

FakeObject* fakeGet(int32_t h) {
    std::lock_guard<std::mutex> g(fakeLock);
    size_t i = (size_t)KL_HANDLE_INDEX(h);
    return i < fakes.size() ? fakes[i].get() : nullptr;
}

FakeObject fakeSnapshot(int32_t h) {
    std::lock_guard<std::mutex> g(fakeLock);
    size_t i = (size_t)KL_HANDLE_INDEX(h);
    return i < fakes.size() && fakes[i] ? *fakes[i] : FakeObject{};
}

extern "C" {

int klTzPolSetIntProps(KLHPOL policy, int count, int ids[], int values[], KLERRCODE* s) {
    std::lock_guard<std::mutex> g(fakeLock);
    klErrReset(s, KL_COMP_POLICY);
    FakeObject* o = lookup(policy, KL_HTYPE_POLICY);
    if (!o) { klErrSet(s, KL_ERR_POLICY_HANDLE_ERR, 0); return finish(o, s); }
    for (int i = 0; i < count; i++)
        if (ids[i] < 101 || ids[i] > 148) { klErrSet(s, KL_ERR_POL_INT_PROP_ID_ERR, 0); return finish(o, s); }
    for (int i = 0; i < count; i++) {
        if (!policyValueOk(ids[i], values[i])) { klErrSet(s, KL_ERR_LENGTH_ERR, ids[i]); break; }
        o->ints[ids[i]] = values[i];
    }
    return finish(o, s);
}

int klTzPolSetStringProp(KLHPOL policy, int id, int length, char* value, KLERRCODE* s) {
    std::lock_guard<std::mutex> g(fakeLock);
    klErrReset(s, KL_COMP_POLICY);
    FakeObject* o = lookup(policy, KL_HTYPE_POLICY);
    if (!o) klErrSet(s, KL_ERR_POLICY_HANDLE_ERR, 0);
    else if (id == 1001) klErrSet(s, KL_ERR_SET_NAME_INVALID, 0);
    else if (id != 1002 && id != 1003) klErrSet(s, KL_ERR_POL_STR_PROP_ID_ERR, 0);
    else if (!value) klErrSet(s, id == 1002 ? KL_ERR_APPL_GROUP_PTR_ERR : KL_ERR_SUBS_POINT_PTR_ERR, 0);
    else if (length > 512) klErrSet(s, id == 1002 ? KL_ERR_APPL_GROUP_LEN_ERR : KL_ERR_SUBS_POINT_LEN_ERR, 0);
    else o->strings[id] = std::string(value, (size_t)length);
    return finish(o, s);
}

int klTzLibSetStringProp(KLHLIB library, int id, int length, char* value, KLERRCODE* s) {
    std::lock_guard<std::mutex> g(fakeLock);
    klErrReset(s, KL_COMP_LIBRARY);
    FakeObject* o = lookup(library, KL_HTYPE_LIBRARY);
    if (!o) klErrSet(s, KL_ERR_LIBRARY_HANDLE_ERR, 0);
    else if ((id != 5002 && id != 5003) || !value || length < 0 || length > 512) klErrSet(s, KL_ERR_LENGTH_ERR, 0);
    else o->strings[id] = std::string(value, (size_t)length);
    return finish(o, s);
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
