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

static CRpsTree* rpsCache; /* the cached tree of a repository file; under the GLOBAL lock */
static int UseCount;       /* holders of rpsCache */
/* The directory trees, one per directory name and host file, each kept for the process from the
   session that first names it on, whatever the timing of the sessions that follow: a tree
   replaced (its host file changed, or its refresh failed) goes with its last holder. Under the
   GLOBAL lock, chained through nextDirectory. */
static CRpsTree* rpsDirectories;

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

/* The refresh owed by a cached tree that a create found due (refreshOwed), made by the first
   call to take the tree's lock, whichever session's it is: no call sees the tree as it was
   before. A failed refresh leaves the tree empty and unconnected, no longer open: a session's
   open loads it again. Under the tree's lock. */
void rpsOwedRefresh(CRpsTree* tree) {
    if (!tree->refreshOwed) return;
    tree->refreshOwed = false;
    bool ok = false;
    try {
        ok = tree->refresh() != 0;
    } catch (...) {
        KLTR_TEXT("repository operation out of memory");
    }
    if (!ok) tree->isOpen = 0;
}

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
        rpsOwedRefresh(tree);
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

bool rpsIsDirectory(int32_t reposLen, const char* repos) {
    return reposLen != -1 && klRpsIsLdapName(reposLen, repos);
}

/* A new initialised tree of the name's kind; NULL with the code in status when it cannot be
   made. Under the GLOBAL lock. */
CRpsTree* rpsMakeTree(KLHSES hSes, const char* sesName, int32_t sesNameLen, int32_t reposLen,
                      const char* repos, KLERRCODE* status) {
    CRpsTree* tree = nullptr;
    if (rpsIsDirectory(reposLen, repos))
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
    return tree;
}

/* ---- directory trees -------------------------------------------------------------------- */

/* The tree's stored names are these, whole. */
bool rpsNamedAs(const CRpsTree* t, const char* repos, int32_t reposLen, const char* host,
                int32_t hostLen) {
    return reposLen >= 0 && hostLen >= 0 && (int32_t)strlen(t->reposName) == reposLen &&
           memcmp(t->reposName, repos ? repos : "", (size_t)reposLen) == 0 &&
           (int32_t)strlen(t->hostFileName) == hostLen &&
           memcmp(t->hostFileName, host ? host : "", (size_t)hostLen) == 0;
}

/* The directory tree kept for these names, whether or not its host file still matches; NULL
   when there is none. Under the GLOBAL lock. */
CRpsTree* rpsDirectoryOf(const char* repos, int32_t reposLen, const char* host, int32_t hostLen) {
    for (CRpsTree* t = rpsDirectories; t != nullptr; t = t->nextDirectory)
        if (rpsNamedAs(t, repos, reposLen, host, hostLen)) return t;
    return nullptr;
}

/* Takes the tree out of the list; it stays while sessions hold it. Under the GLOBAL lock. */
void rpsDirectoryDrop(CRpsTree* tree) {
    for (CRpsTree** p = &rpsDirectories; *p != nullptr; p = &(*p)->nextDirectory) {
        if (*p != tree) continue;
        *p = tree->nextDirectory;
        tree->nextDirectory = nullptr;
        if (tree->holders == 0) {
            KLTR_TEXT("Deleting Repository");
            delete tree;
        }
        return;
    }
}

bool rpsDirectoryListed(const CRpsTree* tree) {
    for (const CRpsTree* t = rpsDirectories; t != nullptr; t = t->nextDirectory)
        if (t == tree) return true;
    return false;
}

/* One holder lets a directory tree go: a tree no longer listed goes with its last holder (a
   tree of the parent, in a forked child, is let go). Under the GLOBAL lock. */
static void rpsDirectoryRelease(CRpsTree* tree) {
    if (tree->holders > 0) tree->holders--;
    if (tree->holders == 0 && !rpsDirectoryListed(tree) &&
        tree->forkGeneration == klForkGeneration) {
        KLTR_TEXT("Deleting Repository");
        delete tree;
    }
}

/* The directory tree for a session: the one kept for its names (loaded or still to be loaded by
   the session that made it), else a new one that takes the place of a tree whose host file
   changed or of the tree refused (one that could not reconnect). The names are stored at once,
   so that a session created before the first one has loaded the tree finds it. Under the
   GLOBAL lock. */
CRpsTree* rpsDirectoryFor(KLHSES hSes, const char* sesName, int32_t sesNameLen, int32_t reposLen,
                          const char* repos, int32_t hostLen, const char* host, KLERRCODE* status,
                          const CRpsTree* refused = nullptr) {
    CRpsTree* kept = rpsDirectoryOf(repos, reposLen, host, hostLen);
    if (kept != nullptr && kept != refused && kept->useRpsCache(repos, reposLen, host, hostLen)) {
        KLTR_TEXT("Using Repository Cache");
        kept->holders++;
        KLTR_TEXT("Cache UseCount = %d", (int)kept->holders);
        return kept;
    }
    KLTR_TEXT(kept ? "Creating New Repository" : "Creating Repository Cache");
    CRpsTree* tree = rpsMakeTree(hSes, sesName, sesNameLen, reposLen, repos, status);
    if (tree == nullptr) return nullptr;
    if (kept != nullptr) {
        KLTR_TEXT("Changing Repository Cache to new tree");
        rpsDirectoryDrop(kept);
    }
    tree->setReposName(repos, reposLen);
    tree->setHostFileName(host, hostLen);
    tree->holders = 1;
    tree->nextDirectory = rpsDirectories;
    rpsDirectories = tree;
    return tree;
}

/* A new tree of a repository file, initialised and settled in the cache; NULL with the code in
   status when it cannot be made. Under the GLOBAL lock. */
CRpsTree* rpsNewTree(KLHSES hSes, const char* sesName, int32_t sesNameLen, int32_t reposLen,
                     const char* repos, KLERRCODE* status) {
    KLTR_TEXT(rpsCache ? "Creating New Repository" : "Creating Repository Cache");
    CRpsTree* tree = rpsMakeTree(hSes, sesName, sesNameLen, reposLen, repos, status);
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

/* In a forked child the parent's directory trees are let go, never used nor deleted: their
   locks may be held by threads the child does not have, and their connections are the
   parent's. Under the GLOBAL lock. */
void rpsForgetForked() {
    if (rpsDirectories == nullptr || rpsDirectories->forkGeneration == klForkGeneration) return;
    KLTR_TEXT("Repository cache of the parent process let go");
    rpsDirectories = nullptr;
}

/* The refresh of a cached tree that useRpsCache found due, made under the tree's own lock
   without the GLOBAL lock (or made already by a session handed the tree meanwhile, whose call
   took the lock first); true when the tree is open after it. */
bool rpsRefreshOutside(CRpsTree* tree) {
    klLockAcquire(tree->callLock);
    rpsOwedRefresh(tree);
    bool ok = tree->isOpen != 0;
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
        bool directory = rpsIsDirectory(reposLen, repos);
        if (!rpsNameLen(sesName, &sesNameLen)) {
            KLTR_TEXT("session name error - name length %d", (int)given);
            klErrSet(status, KL_ERR_SES_NAME_LEN_ERR, 0);
        } else if (directory && !rpsNameLen(repos, &reposLen)) {
            klErrSet(status, KL_ERR_RPS_FILENAME_LENGTH_ERR, 0);
        } else if (directory && !rpsNameLen(host, &hostLen)) {
            /* a tree is listed only under names it stores whole (their lengths known) */
            klErrSet(status, KL_ERR_HST_FILENAME_LENGTH_ERR, 0);
        } else if (directory) {
            rpsForgetForked();
            result =
                rpsDirectoryFor(hSes, sesName, sesNameLen, reposLen, repos, hostLen, host, status);
            if (result != nullptr && result->refreshDue) {
                due = result; /* nobody else holds it yet */
                due->refreshOwed = true;
            }
            if (result != nullptr) result->refreshDue = false;
        } else if (rpsCache != nullptr && rpsCache->useRpsCache(repos, reposLen, host, hostLen)) {
            KLTR_TEXT("Using Repository Cache");
            UseCount++;
            KLTR_TEXT("Cache UseCount = %d", UseCount);
            result = rpsCache;
        } else {
            result = rpsNewTree(hSes, sesName, sesNameLen, reposLen, repos, status);
        }
    }
    if (due != nullptr && !rpsRefreshOutside(due)) {
        /* A tree that could not reconnect is not handed out: it stays, not open, for its other
           holders, whose open connects it again, and a new tree takes its place for this
           session and the ones after it, which the session's open connects. */
        KLTR_TEXT("Refresh of the cached directory tree failed");
        RpsGlobal lock("klRpsCreate");
        result =
            rpsDirectoryFor(hSes, sesName, sesNameLen, reposLen, repos, hostLen, host, status, due);
        rpsDirectoryRelease(due);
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
            if (hostOk && tree->callLock != nullptr && tree->isOpen &&
                rpsNamedAs(tree, repos, reposLen, host, hostLen)) {
                /* A directory tree that another session of the process loaded in the meantime
                   is not loaded again: what that session read stays for all. */
                KLTR_TEXT("Repository already open");
                rpsTakeTreeStatus(tree, status);
                KLTR_EXIT("klRpsOpen", status->code);
                return klErrOk(status);
            }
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
        KLTR_TEXT("rpsCache UseCount = %d", tree->callLock ? (int)tree->holders : UseCount);
        if (tree == rpsCache) {
            KLTR_TEXT("Decrementing rpsCache UseCount");
            if (UseCount > 0) UseCount--; /* an extra release must not free a held tree */
        } else if (tree->callLock != nullptr) {
            /* a directory tree: kept while listed; one replaced goes with its last holder (in a
               forked child a tree of the parent is let go) */
            rpsDirectoryRelease(tree);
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
