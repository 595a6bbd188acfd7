/* Property access by object kind: one integer or string property of a policy, a message or
   a service, without knowing which layer owns it. It stands with the services, the highest of
   the three layers it calls. */
#include <string.h>

#include "klsrv.h"

typedef int (*GetIntsFn)(int32_t, int, int[], int[], KLERRCODE*);
typedef int (*GetStrFn)(int32_t, int, int, int*, char*, KLERRCODE*);
typedef int (*SetStrFn)(int32_t, int, int, const char*, KLERRCODE*);

/* The layer operations of each kind, one row each. */
typedef struct ObjKindOps {
    int kind;
    GetIntsFn getInts;
    GetStrFn getStr;
    SetStrFn setStr;
} ObjKindOps;

static int MsgSetStr(KLHMSG hMsg, int id, int length, const char* value, KLERRCODE* status) {
    return klTzMsgSetStringProp(hMsg, id, length, value, status);
}

static const ObjKindOps kOps[] = {
    {KLOBJ_POLICY, klTzPolGetIntProps, klTzPolGetStringProp, klTzPolSetStringProp},
    {KLOBJ_MESSAGE, klTzMsgGetIntProps, klTzMsgGetStringProp, MsgSetStr},
    {KLOBJ_SERVICE, klTzSrvGetIntProps, klTzSrvGetStringProp, klTzSrvSetStringProp},
};

/* The row of a kind; NULL (with a first-failure report) for any other kind. */
static const ObjKindOps* Ops(int kind, const char* fn) {
    for (size_t i = 0; i < sizeof kOps / sizeof kOps[0]; i++)
        if (kOps[i].kind == kind) return &kOps[i];
    xhv_xcsPRBX(fn, 1, kind, 0, "Unknown Object type [MajorCode]", "", "");
    return NULL;
}

int GetObjIntProp(int objectType, int handle, int reserved, int id, int* pValue,
                  KLERRCODE* status) {
    const ObjKindOps* ops = Ops(objectType, "GetObjIntProp");
    int value = 0;
    if (ops == NULL || !ops->getInts(handle, 1, &id, &value, status)) return 0;
    *pValue = value;
    return 1;
}

int GetObjStrProp(int objectType, int handle, int reserved, int id, int buffLen, int* pLength,
                  char* buffer, KLERRCODE* status) {
    const ObjKindOps* ops = Ops(objectType, "GetObjStrProp");
    return ops != NULL && ops->getStr(handle, id, buffLen, pLength, buffer, status);
}

int SetObjStrProp(int objectType, int handle, int reserved, int id, char* value,
                  KLERRCODE* status) {
    const ObjKindOps* ops = Ops(objectType, "SetObjStrProp");
    return ops != NULL && ops->setStr(handle, id, (int)strlen(value), value, status);
}
