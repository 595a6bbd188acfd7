/* The repository interface: the klRps* functions, their common frame, and the process-wide
   cache through which sessions that name the same repository and host file share one tree.
   Every function runs under the GLOBAL lock, the queries included: a cached tree, its records
   and its status are shared by the sessions of the process, whatever lock each holds. A tree
   with a lock of its own (a directory's, whose calls wait on the network) is checked under the
   GLOBAL lock and then worked on under its own lock alone, so that its waits hold up no call
   on another tree; the cache and the names it compares stay under the GLOBAL lock. */
#include <new>
#include <string.h>

#include "rpstree.h"

static CRpsTree* rpsCache; /* the cached tree; under the GLOBAL lock */
static int UseCount;       /* holders of rpsCache */

int rpsCacheUseCount() { return UseCount; }

namespace {

/* Holds the GLOBAL lock for the life of a call. */
class RpsGlobal {
  public:
    explicit RpsGlobal(const char* fn) : fn(fn) { klLockGlobal(); }
    ~RpsGlobal() { klUnlockGlobal(fn); }

  private:
    const char* fn;
};

/* The lock of a call on a tree: the GLOBAL lock, and for a tree with a lock of its own that
   lock instead once the tree is known (the tree stays while a session holds it). */
class RpsCall {
  public:
    explicit RpsCall(const char* fn) : fn(fn), own(nullptr) { klLockGlobal(); }
    ~RpsCall() {
        if (own != nullptr)
            klLockRelease(own, fn);
        else
            klUnlockGlobal(fn);
    }
    void moveTo(CRpsTree* tree) {
        if (tree->callLock == nullptr || own != nullptr) return;
        klUnlockGlobal(fn);
        own = tree->callLock;
        klLockAcquire(own);
    }

  private:
    const char* fn;
    klLock* own;
};

/* The start of every call on a tree: status block reset, tree checked, the call moved to the
   tree's lock (unless it stays under the GLOBAL lock for the cache), its status reset.
   The handle may point at anything: the eye-catcher is read before the memory is known to be
   a tree, so the dynamic-type check of the undefined-behaviour sanitizer is off here. */
__attribute__((no_sanitize("vptr"))) bool rpsFrame(KLHRPS tree, KLERRCODE* status, RpsCall& call,
                                                   bool move = true) {
    KL_ASSERT_HELD(klCB() != NULL ? &klCB()->globalLock : NULL, "rpsFrame");
    klErrReset(status, KL_COMP_REPOSITORY);
    if (tree == nullptr || !tree->valid() || tree->errorHandler == nullptr) {
        KLTR_TEXT("Invalid handle (%p) or version. ", (void*)tree);
        klErrSet(status, KL_ERR_RPS_HANDLE_ERR, 0);
        return false;
    }
    KLTR_TEXT("Object handle[%ld]", (long)(intptr_t)tree);
    if (move) call.moveTo(tree);
    /* a tree's status belongs to the lock its calls run under */
    if (move || tree->callLock == nullptr) tree->errorHandler->resetErrors();
    return true;
}

/* Length -1 becomes strlen; false when the name is missing or its length outside 0..256. */
bool rpsNameLen(const char* name, int32_t* len) {
    if (*len == -1) *len = name ? (int32_t)strlen(name) : -1;
    return *len >= 0 && *len <= KLRPS_MAX_NAME && (name != nullptr || *len == 0);
}

/* Name-length check and open test of the four queries that take a name, and update. */
bool rpsNameAndOpen(KLHRPS tree, const char* name, int32_t* nameLen) {
    int32_t given = *nameLen;
    if (!rpsNameLen(name, nameLen)) {
        KLTR_TEXT("object name error - name length %d", (int)given);
        tree->errorHandler->setStatus(KL_ERR_RPS_NAME_LENGTH_ERR, 0);
        return false;
    }
    if (!tree->isOpen) {
        tree->errorHandler->setStatus(KL_ERR_RPS_NOT_OPEN, 0);
        return false;
    }
    return true;
}

/* Runs the operation of a call on a valid tree. An exception (a record, a name or the parser
   that could not get memory) becomes the tree's status: none leaves the repository interface,
   which C code calls. */
template <class F>
void rpsGuarded(KLHRPS tree, F op) {
    try {
        op();
    } catch (...) {
        KLTR_TEXT("repository operation out of memory");
        tree->errorHandler->setStatus(KL_ERR_INSUFFICIENT_MEMORY, 0);
    }
}

/* As a call leaves: the status of the tree it ran on into the block, unless the block holds a
   code of the call's own already. */
void rpsTakeTreeStatus(KLHRPS tree, KLERRCODE* status) {
    if (tree != nullptr && status->code == KL_ERR_OK) tree->errorHandler->getStatus(status);
}

/* A call without a status block: its exit line, then FALSE. fn is a reference here, which the
   trace macros do not take (they check at compile time that a name is static), so the frames'
   call is made. */
template <size_t N>
int rpsNoStatus(const char (&fn)[N]) {
    klTraceFrame(1, fn, (int)N - 1, KL_ERR_NULL_POINTER);
    return 0;
}

/* A new tree of the name's kind, initialised and settled in the cache; NULL with the code in
   status when it cannot be made. Under the GLOBAL lock. */
CRpsTree* rpsNewTree(KLHSES hSes, const char* sesName, int32_t sesNameLen, int32_t reposLen,
                     const char* repos, KLERRCODE* status) {
    KLTR_TEXT(rpsCache ? "Creating New Repository" : "Creating Repository Cache");
    CRpsTree* tree = nullptr;
    if (reposLen != -1 && klRpsIsLdapName(reposLen, repos))
        tree = rpsCreateLdaTree(hSes, sesName, sesNameLen, status);
    else
        tree = new (std::nothrow) CRpsTree(sesName, sesNameLen);
    if (tree != nullptr && !tree->Initialize()) {
        delete tree;
        tree = nullptr;
        KLTR_TEXT("repository initialisation error");
        klErrSet(status, KL_ERR_RPS_INIT_ERR, 0);
    } else if (tree == nullptr && klErrOk(status)) {
        KLTR_TEXT("repository initialisation error");
        klErrSet(status, KL_ERR_RPS_INIT_ERR, 0);
    }
    if (tree == nullptr) return nullptr;
    if (rpsCache == nullptr) {
        rpsCache = tree;
        UseCount = 1;
    } else if (UseCount == 0) {
        KLTR_TEXT("Changing Repository Cache to new tree");
        KLTR_TEXT("Deleting Old Cache");
        delete rpsCache;
        rpsCache = tree;
        UseCount = 1;
    }
    return tree;
}

/* In a forked child the parent's cached tree with a lock of its own is let go, never used nor
   deleted: its lock may be held by a thread the child does not have, and its connection is
   the parent's. Under the GLOBAL lock. */
void rpsForgetForked() {
    if (rpsCache == nullptr || rpsCache->callLock == nullptr ||
        rpsCache->forkGeneration == klForkGeneration)
        return;
    KLTR_TEXT("Repository cache of the parent process let go");
    rpsCache = nullptr;
    UseCount = 0;
}

/* The refresh of a cached tree that useRpsCache found due, made under the tree's own lock
   without the GLOBAL lock; true when it succeeded. */
bool rpsRefreshOutside(CRpsTree* tree) {
    klLockAcquire(tree->callLock);
    bool ok = false;
    try {
        ok = tree->refresh() != 0;
    } catch (...) {
        KLTR_TEXT("repository operation out of memory");
    }
    klLockRelease(tree->callLock, "klRpsCreate");
    return ok;
}

} // namespace

extern "C" {

int klRpsIsLdapName(int32_t length, const char* name) {
    return name != nullptr && length >= 5 &&
           (memcmp(name, "ldap:", 5) == 0 || memcmp(name, "LDAP:", 5) == 0);
}

KLHRPS klRpsCreate(KLHSES hSes, int32_t, int32_t, int32_t sesNameLen, const char* sesName,
                   int32_t reposLen, const char* repos, int32_t hostLen, const char* host,
                   KLERRCODE* status) {
    KLTR_ENTRY("klRpsCreate");
    if (status == nullptr) {
        KLTR_EXIT("klRpsCreate", KL_ERR_NULL_POINTER);
        return nullptr;
    }
    klErrReset(status, KL_COMP_REPOSITORY);
    CRpsTree* result = nullptr;
    CRpsTree* due = nullptr; /* the cached tree handed out, to be refreshed first */
    {
        RpsGlobal lock("klRpsCreate");
        int32_t given = sesNameLen;
        if (!rpsNameLen(sesName, &sesNameLen)) {
            KLTR_TEXT("session name error - name length %d", (int)given);
            klErrSet(status, KL_ERR_SES_NAME_LEN_ERR, 0);
        } else {
            rpsForgetForked();
            if (rpsCache != nullptr && rpsCache->useRpsCache(repos, reposLen, host, hostLen)) {
                KLTR_TEXT("Using Repository Cache");
                UseCount++;
                KLTR_TEXT("Cache UseCount = %d", UseCount);
                result = rpsCache;
                if (rpsCache->refreshDue) due = rpsCache;
                rpsCache->refreshDue = false;
            } else {
                result = rpsNewTree(hSes, sesName, sesNameLen, reposLen, repos, status);
            }
        }
    }
    if (due != nullptr && !rpsRefreshOutside(due)) {
        /* A tree that could not reconnect is not handed out: it stays cached for its other
           holders, and this session gets a new tree of its own, which its open connects. */
        KLTR_TEXT("Refresh of the cached directory tree failed");
        RpsGlobal lock("klRpsCreate");
        UseCount--;
        result = rpsNewTree(hSes, sesName, sesNameLen, reposLen, repos, status);
    }
    if (!klErrOk(status)) result = nullptr;
    KLTR_EXIT("klRpsCreate", status->code);
    return result;
}

int klRpsOpen(KLHRPS tree, int32_t, int32_t, int32_t reposLen, const char* repos, int32_t hostLen,
              const char* host, KLERRCODE* status) {
    KLTR_ENTRY("klRpsOpen");
    if (status == nullptr) return rpsNoStatus("klRpsOpen");
    RpsCall call("klRpsOpen");
    if (rpsFrame(tree, status, call)) {
        int32_t given = reposLen;
        if (!rpsNameLen(repos, &reposLen)) {
            KLTR_TEXT("repository file name error - name length %d", (int)given);
            tree->errorHandler->setStatus(KL_ERR_RPS_FILENAME_LENGTH_ERR, 0);
        } else {
            given = hostLen;
            bool hostOk = rpsNameLen(host, &hostLen);
            {
                RpsGlobal names("klRpsOpen"); /* the cache compares them under it */
                tree->setReposName(repos, reposLen);
                if (hostOk) tree->setHostFileName(host, hostLen);
            }
            if (!hostOk) {
                KLTR_TEXT("host file name error - name length %d", (int)given);
                tree->errorHandler->setStatus(KL_ERR_HST_FILENAME_LENGTH_ERR, 0);
            } else {
                rpsGuarded(tree, [&] {
                    if (tree->refresh()) tree->isOpen = 1;
                });
            }
        }
    } else {
        tree = nullptr;
    }
    rpsTakeTreeStatus(tree, status);
    KLTR_EXIT("klRpsOpen", status->code);
    return klErrOk(status);
}

int klRpsDelete(KLHRPS* pTree, int32_t, KLERRCODE* status) {
    KLTR_ENTRY("klRpsDelete");
    if (status == nullptr) return rpsNoStatus("klRpsDelete");
    RpsCall call("klRpsDelete"); /* the cache's: stays under the GLOBAL lock */
    CRpsTree* tree = pTree ? *pTree : nullptr;
    if (rpsFrame(tree, status, call, false)) {
        KLTR_TEXT("rpsCache UseCount = %d", UseCount);
        if (tree == rpsCache) {
            KLTR_TEXT("Decrementing rpsCache UseCount");
            if (UseCount > 0) UseCount--; /* an extra release must not free a held tree */
        } else {
            KLTR_TEXT("Deleting Repository");
            delete tree;
        }
    }
    KLTR_EXIT("klRpsDelete", status->code);
    return klErrOk(status);
}

int klRpsGetCount(KLHRPS tree, int32_t, int32_t nameLen, const char* name, int32_t objectType,
                  int32_t itemType, int32_t* pCount, KLERRCODE* status) {
    KLTR_ENTRY("klRpsGetCount");
    if (status == nullptr) return rpsNoStatus("klRpsGetCount");
    RpsCall call("klRpsGetCount");
    if (!rpsFrame(tree, status, call))
        tree = nullptr;
    else if (pCount == nullptr)
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    else if (rpsNameAndOpen(tree, name, &nameLen)) {
        rpsGuarded(tree, [&] {
            if (objectType == KLRPS_DISTLIST && itemType == KLRPS_SENDER)
                tree->getDistListSenderCount(name, nameLen, pCount);
            else if (objectType == KLRPS_POLICY && itemType == KLRPS_CONNECTION)
                tree->getConnectionDefnCount(name, nameLen, pCount);
            else if (objectType == KLRPS_POLICY && itemType == KLRPS_INVOCATION)
                tree->getLibraryInvCount(name, nameLen, pCount);
            else if (objectType == KLRPS_HANDLER_LIST && itemType == KLRPS_POLICY_HANDLER)
                tree->getPolicyHandlerCount(pCount);
            else
                tree->errorHandler->setStatus(KL_ERR_RPS_UNKNOWN_COUNT_TYPE, 0);
        });
    }
    rpsTakeTreeStatus(tree, status);
    KLTR_EXIT("klRpsGetCount", status->code);
    return klErrOk(status);
}

int klRpsGetObjectName(KLHRPS tree, int32_t, int32_t nameLen, const char* name, int32_t objectType,
                       int32_t nameType, int32_t index, int32_t buffLen, int32_t* pLen, char* buff,
                       KLERRCODE* status) {
    KLTR_ENTRY("klRpsGetObjectName");
    if (status == nullptr) return rpsNoStatus("klRpsGetObjectName");
    RpsCall call("klRpsGetObjectName");
    if (!rpsFrame(tree, status, call))
        tree = nullptr;
    else if (pLen == nullptr || buff == nullptr)
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    else if (rpsNameAndOpen(tree, name, &nameLen))
        rpsGuarded(tree, [&] {
            tree->getName(objectType, name, nameLen, nameType, index, buff, buffLen, pLen);
        });
    rpsTakeTreeStatus(tree, status);
    KLTR_EXIT("klRpsGetObjectName", status->code);
    return klErrOk(status);
}

int klRpsGetConnectionDefn(KLHRPS tree, int32_t, int32_t nameLen, const char* policyName, int32_t,
                           int32_t index, ConnDefn* defn, KLERRCODE* status) {
    KLTR_ENTRY("klRpsGetConnectionDefn");
    if (status == nullptr) return rpsNoStatus("klRpsGetConnectionDefn");
    RpsCall call("klRpsGetConnectionDefn");
    if (!rpsFrame(tree, status, call))
        tree = nullptr;
    else if (defn == nullptr)
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    else if (rpsNameAndOpen(tree, policyName, &nameLen))
        rpsGuarded(tree, [&] { tree->getConnectionDefn(policyName, nameLen, index, defn); });
    rpsTakeTreeStatus(tree, status);
    KLTR_EXIT("klRpsGetConnectionDefn", status->code);
    return klErrOk(status);
}

int klRpsGetLibraryInv(KLHRPS tree, int32_t, int32_t nameLen, const char* policyName, int32_t index,
                       KLLIBINV* inv, KLERRCODE* status) {
    KLTR_ENTRY("klRpsGetLibraryInv");
    if (status == nullptr) return rpsNoStatus("klRpsGetLibraryInv");
    RpsCall call("klRpsGetLibraryInv");
    if (!rpsFrame(tree, status, call))
        tree = nullptr;
    else if (inv == nullptr)
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    else if (rpsNameAndOpen(tree, policyName, &nameLen))
        rpsGuarded(tree, [&] { tree->getLibraryInv(policyName, nameLen, index, inv); });
    rpsTakeTreeStatus(tree, status);
    KLTR_EXIT("klRpsGetLibraryInv", status->code);
    return klErrOk(status);
}

int klRpsGetIsOpen(KLHRPS tree, int32_t, int32_t* pIsOpen, KLERRCODE* status) {
    KLTR_ENTRY("klRpsGetIsOpen");
    if (status == nullptr) return rpsNoStatus("klRpsGetIsOpen");
    RpsCall call("klRpsGetIsOpen");
    if (!rpsFrame(tree, status, call))
        tree = nullptr;
    else if (pIsOpen == nullptr)
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    else
        *pIsOpen = tree->isOpen;
    rpsTakeTreeStatus(tree, status);
    KLTR_EXIT("klRpsGetIsOpen", status->code);
    return klErrOk(status);
}

int klRpsUpdateObject(KLHRPS tree, int32_t, int32_t nameLen, const char* name, int32_t objectType,
                      int32_t hObject, KLERRCODE* status) {
    KLTR_ENTRY("klRpsUpdateObject");
    if (status == nullptr) return rpsNoStatus("klRpsUpdateObject");
    RpsCall call("klRpsUpdateObject");
    if (!rpsFrame(tree, status, call))
        tree = nullptr;
    else if (rpsNameAndOpen(tree, name, &nameLen)) {
        rpsGuarded(tree, [&] {
            if (objectType == KLRPS_POLICY)
                tree->updatePolicy(name, nameLen, hObject);
            else if (objectType == KLRPS_SERVICE)
                tree->updateService(name, nameLen, hObject);
            else if (objectType == KLRPS_POLICY_HANDLER)
                tree->updateLibrary(name, nameLen, hObject);
            else
                tree->errorHandler->setStatus(KL_ERR_RPS_UNKNOWN_OBJECT_TYPE, 0);
        });
    }
    rpsTakeTreeStatus(tree, status);
    KLTR_EXIT("klRpsUpdateObject", status->code);
    return klErrOk(status);
}

} // extern "C"
