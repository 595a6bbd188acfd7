/* Test doubles of the service and distribution-list object calls that a session makes, for
   as long as those layers are not part of the library (policies and libraries are real). They keep what
   the session relies on: handles of the object's type over the lowest free index, a name
   length of 1 to 512, handle checks on every call, -1 after delete, the subscriber's link
   to its receiver, repository warnings for names the repository does not define. */
#include <string.h>

#include "obj_doubles.h"

#define OBJ_MAX 4096

typedef struct {
    int  live;
    int  type;          /* handle type */
    int  kind;          /* service type, 0 for others */
    char name[516];
    KLHSES session;
    int32_t subRcv;
    char queue[516];
} Obj;

static Obj objs[OBJ_MAX];
static klMutex objLock;
static int objLockReady;
static int failCreateAt = -1;   /* create number that fails, -1 none */
static int creates;

static void lockObjs(void) {
    if (!__atomic_exchange_n(&objLockReady, 1, __ATOMIC_ACQ_REL)) klPcMutexInit(&objLock);
    klPcMutexLock(&objLock);
}

void objDoubleFailCreate(int n) { failCreateAt = n; creates = 0; }

static int liveEntries(const klIdxTable* t) {
    int n = 0;
    for (int i = 0; t != NULL && i < t->capacity; i++) n += t->entries[i] != NULL;
    return n;
}

int objDoubleLive(int type) {
    if (type == KL_HTYPE_POLICY) return liveEntries(klPolTable);
    if (type == KL_HTYPE_LIBRARY) return liveEntries(klLibTable);
    if (type == KL_HTYPE_MESSAGE) return liveEntries(msgTable);
    int n = 0;
    lockObjs();
    for (int i = 0; i < OBJ_MAX; i++) n += objs[i].live && objs[i].type == type;
    klPcMutexUnlock(&objLock);
    return n;
}

static int32_t create(int type, int kind, int len, const char* name, int32_t lenErr,
                      KLERRCODE* st, int comp) {
    klErrReset(st, comp);
    if (len == -1 && name != NULL) len = (int)strlen(name);
    if (name == NULL || len < 1 || len > 512) {
        klErrSet(st, lenErr, 0);
        return 0;
    }
    lockObjs();
    int fail = failCreateAt >= 0 && creates++ == failCreateAt;
    int32_t h = 0;
    for (int i = 1; i < OBJ_MAX && !fail; i++) {
        if (objs[i].live) continue;
        memset(&objs[i], 0, sizeof objs[i]);
        objs[i].live = 1;
        objs[i].type = type;
        objs[i].kind = kind;
        memcpy(objs[i].name, name, (size_t)len);
        memcpy(objs[i].queue, name, (size_t)len);
        h = KL_HANDLE(type, i);
        break;
    }
    klPcMutexUnlock(&objLock);
    if (h == 0) klErrSet(st, KL_ERR_INSUFFICIENT_MEMORY, 0);
    return h;
}

static Obj* find(int32_t h, int type) {
    if (h <= 0 || KL_HANDLE_TYPE(h) != type) return NULL;
    int i = KL_HANDLE_INDEX(h);
    return i < OBJ_MAX && objs[i].live ? &objs[i] : NULL;
}

static Obj* check(int32_t h, int type, KLERRCODE* st, int comp, int32_t err) {
    klErrReset(st, comp);
    Obj* o = find(h, type);
    if (o == NULL) klErrSet(st, err, 0);
    return o;
}

static int destroy(int32_t* h, int type, KLERRCODE* st, int comp, int32_t err) {
    Obj* o = check(h ? *h : 0, type, st, comp, err);
    if (o == NULL) return 0;
    lockObjs();
    o->live = 0;
    klPcMutexUnlock(&objLock);
    *h = -1;
    return 1;
}

static int setSession(int32_t h, int type, KLHSES s, KLERRCODE* st, int comp, int32_t err) {
    Obj* o = check(h, type, st, comp, err);
    if (o != NULL) o->session = s;
    return o != NULL;
}

/* Repository: the double knows no definitions, so every name gets the type's warning. */
static int update(int32_t h, int type, KLERRCODE* st, int comp, int32_t err,
                  int32_t notDefined) {
    Obj* o = check(h, type, st, comp, err);
    if (o != NULL) klErrSet(st, notDefined, 0);
    return klErrOk(st);
}

KLHSES objDoubleSession(int32_t h) {
    Obj* o = find(h, KL_HANDLE_TYPE(h));
    return o ? o->session : 0;
}

const char* objDoubleName(int32_t h) {
    Obj* o = find(h, KL_HANDLE_TYPE(h));
    return o ? o->name : NULL;
}

const char* objDoubleQueue(int32_t h) {
    Obj* o = find(h, KL_HTYPE_SERVICE);
    return o ? o->queue : NULL;
}

int objDoubleServiceType(int32_t h) {
    Obj* o = find(h, KL_HTYPE_SERVICE);
    return o ? o->kind : 0;
}

/* ---- services ---- */
#define SRV KL_HTYPE_SERVICE, st, KL_COMP_SERVICE, KL_ERR_SERVICE_HANDLE_ERR
KLHSRV klTzSrvCreate(int type, int nameLen, const char* name, KLERRCODE* st) {
    return create(KL_HTYPE_SERVICE, type, nameLen, name, KL_ERR_SDR_NAME_LEN_ERR, st, KL_COMP_SERVICE);
}
int klTzSrvSetSessionHandle(KLHSRV h, KLHSES s, KLERRCODE* st) { return setSession(h, KL_HTYPE_SERVICE, s, st, KL_COMP_SERVICE, KL_ERR_SERVICE_HANDLE_ERR); }
int klTzSrvSetSubReceiverHandle(KLHSRV h, KLHSRV r, KLERRCODE* st) {
    Obj* o = check(h, SRV);
    if (o) o->subRcv = r;
    return o != NULL;
}
int klTzSrvGetSubReceiverHandle(KLHSRV h, KLHSRV* r, KLERRCODE* st) {
    Obj* o = check(h, SRV);
    if (o) *r = o->subRcv;
    return o != NULL;
}
int klTzSrvUpdateFromRepos(KLHSRV h, KLHRPS t, KLERRCODE* st) {
    Obj* o = find(h, KL_HTYPE_SERVICE);
    int32_t warn = !o ? 0 : o->kind == 1 ? KL_ERR_RECEIVER_NOT_IN_REPOS
                 : o->kind == 2 ? KL_ERR_SENDER_NOT_IN_REPOS
                 : o->kind == 4 ? KL_ERR_RPS_PUBLISHER_NOT_FOUND : KL_ERR_RPS_SUBS_NOT_FOUND;
    return update(h, SRV, warn);
}
int klTzSrvSetStringProp(KLHSRV h, int id, int len, char* value, KLERRCODE* st) {
    Obj* o = check(h, SRV);
    if (o && id == 1002 && len >= 0 && len <= 512) {
        memcpy(o->queue, value, (size_t)len);
        o->queue[len] = '\0';
    }
    return o != NULL;
}
int klTzSrvGetIntProps(KLHSRV h, int count, int* ids, int* values, KLERRCODE* st) {
    Obj* o = check(h, SRV);
    for (int i = 0; o && i < count; i++) values[i] = ids[i] == 107 ? o->subRcv : 0;
    return o != NULL;
}
int klTzSrvDelete(KLHSRV* h, KLERRCODE* st) { return destroy(h, SRV); }

/* ---- distribution lists: a list the repository does not define fails ---- */
#define DST KL_HTYPE_DISTLIST, st, KL_COMP_DISTLIST, KL_ERR_DISTLIST_HANDLE_ERR
KLHDST klTzDstCreate(int reserved, int nameLen, const char* name, KLERRCODE* st) {
    return create(KL_HTYPE_DISTLIST, 0, nameLen, name, KL_ERR_DST_NAME_LEN_ERR, st, KL_COMP_DISTLIST);
}
int klTzDstSetSessionHandle(KLHDST h, KLHSES s, KLERRCODE* st) { return setSession(h, KL_HTYPE_DISTLIST, s, st, KL_COMP_DISTLIST, KL_ERR_DISTLIST_HANDLE_ERR); }
int klTzDstUpdateFromRepos(KLHDST h, KLHRPS t, KLERRCODE* st) {
    return update(h, DST, KL_ERR_RPS_DISTLIST_NOT_FOUND);
}
int klTzDstDelete(KLHDST* h, KLERRCODE* st) { return destroy(h, DST); }

/* ---- the setter the repository applies service definitions through: checked, not kept ---- */
int klTzSrvSetIntProps(KLHSRV h, int count, int ids[], int values[], KLERRCODE* st) {
    return check(h, SRV) != NULL;
}

/* The policy's repository update, until the policy area has it: defaults kept, with the
   warning for a name the repository does not define. Weak, so the real one wins. */
__attribute__((weak)) int klTzPolUpdateFromRepos(KLHPOL h, KLHRPS t, KLERRCODE* st) {
    int ids[] = {KLPOL_INT_PRIORITY}, values[1];
    klErrReset(st, KL_COMP_POLICY);
    if (!klTzPolGetIntProps(h, 1, ids, values, st)) return 0;
    klErrSet(st, KL_ERR_POLICY_NOT_IN_REPOS, 0);
    return 1;
}

/* ---- what the object closes of the session close reach: never open ---- */
int klTzSrvClose(KLHSRV h, KLHPOL p, KLERRCODE* st) {
    if (check(h, SRV) != NULL) klErrSet(st, KL_ERR_ALREADY_CLOSED, 0);
    return 0;
}
int klTzSrvGetSessionHandle(KLHSRV h, KLHSES* s, KLERRCODE* st) {
    Obj* o = check(h, SRV);
    if (o) *s = o->session;
    return o != NULL;
}
int klTzSrvSetLastError(KLHSRV h, KLERRCODE e) { return find(h, KL_HTYPE_SERVICE) != NULL; }
int klTzDstClose(KLHDST h, KLHPOL p, KLERRCODE* st) {
    if (check(h, DST) != NULL) klErrSet(st, KL_ERR_ALREADY_CLOSED, 0);
    return 0;
}
int klTzDstGetIntProps(KLHDST h, int count, int* ids, int* values, KLERRCODE* st) {
    Obj* o = check(h, DST);
    for (int i = 0; o && i < count; i++) values[i] = 0;
    return o != NULL;
}
int klTzDstGetSessionHandle(KLHDST h, KLHSES* s, KLERRCODE* st) {
    Obj* o = check(h, DST);
    if (o) *s = o->session;
    return o != NULL;
}
int klTzDstSetLastError(KLHDST h, KLERRCODE e) { return find(h, KL_HTYPE_DISTLIST) != NULL; }
