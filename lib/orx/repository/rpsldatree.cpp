/* Directory repositories ("ldap:" names): the directory tree over the access library kltldap. */
#include "rpsldatree.h"

#include <new>
#include <string.h>

#include "klnames.h"

LdaEntryPoints rpsLdaEntry;

namespace {

time_t (*rpsClock)(void) = nullptr;
time_t rpsNow() { return rpsClock ? rpsClock() : time(nullptr); }

/* Item types of the directory side for the repository types. */
struct TypeMap {
    int rpsType, itemType;
    const char* trace;
} const kTypes[] = {
    {KLRPS_POLICY, LDA_TYPE_POLICY, "Object type: Policy"},
    {KLRPS_SERVICE, LDA_TYPE_SERVICE, "Object type: Service"},
    {KLRPS_POLICY_HANDLER, LDA_TYPE_POLICY_HANDLER, "Object type: PolicyHandler"},
    {KLRPS_SUBSCRIBER, LDA_TYPE_SUBSCRIBER, "Object type: Subscriber"},
    {KLRPS_PUBLISHER, LDA_TYPE_PUBLISHER, "Object type: Publisher"},
    {KLRPS_DISTLIST, LDA_TYPE_DISTLIST, "Object type: DistList"},
};

/* Item texts are UTF-8 as the directory handed them out. A byte that begins no well-formed
   character (a server that does not check its strings) reads as U+FFFD instead of stopping
   the conversion. */
RpsString fromUtf8(const char* text) {
    RpsString out;
    if (text == nullptr) return out;
    const unsigned char* p = (const unsigned char*)text;
    while (*p) {
        uint32_t c = *p;
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        if (extra > 0) c &= 0x3F >> extra;
        int i = 1;
        for (; extra > 0 && i <= extra && (p[i] & 0xC0) == 0x80; i++) c = (c << 6) | (p[i] & 0x3F);
        static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (extra < 0 || i <= extra || c < kMin[extra] || c > 0x10FFFF ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            out += (char16_t)0xFFFD;
            p += 1;
            continue;
        }
        if (c >= 0x10000) {
            out += (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            out += (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += (char16_t)c;
        }
        p += extra + 1;
    }
    return out;
}

/* A stretch of calls into the access library. libldap has locks of its own: a fork waits until
   no thread is inside (each wait bounded by the time limit), so that the child finds none of
   them held by a thread it does not have. */
class RpsOutside {
  public:
    RpsOutside() : entered(klForkOutsideEnter()) {}
    ~RpsOutside() { klForkOutsideLeave(entered); }
    RpsOutside(const RpsOutside&) = delete;
    RpsOutside& operator=(const RpsOutside&) = delete;

  private:
    int entered;
};

const char* const kEntryNames[] = {"LdaInit",          "LdaConnect",      "LdaSearch",
                                   "LdaGetSearchItem", "LdaFreeItemData", "LdaFreeSearchResults",
                                   "LdaDisc"};

} // namespace

void rpsLdaSetClock(time_t (*clock)(void)) { rpsClock = clock; }

CRpsTree* rpsCreateLdaTree(KLHSES hSes, const char* sesName, int sesNameLen, KLERRCODE* status) {
    CLdaTree* tree = new (std::nothrow) CLdaTree(sesName, sesNameLen);
    if (tree == nullptr) return nullptr;
    if (!CLdaTree::loadLDAPLibrary(hSes, status)) {
        delete tree; /* not connected: nothing of the library is called */
        return nullptr;
    }
    return tree;
}

CLdaTree::CLdaTree(const char* sesName, int sesNameLen)
    : CRpsTree(sesName, sesNameLen),
      lastRefreshTime(0),
      loaded(false),
      stateFilled(false),
      fetchDepth(0) {
    memset(&lda, 0, sizeof lda);
    klLockInit(&netLock, 1, KL_RANK_DIRECTORY, "a directory repository's lock");
    callLock = &netLock;
}

CLdaTree::~CLdaTree() {
    RpsOutside outside;
    if ((lda.ld != nullptr || stateFilled) && rpsLdaEntry.disc) rpsLdaEntry.disc(&lda);
}

int CLdaTree::loadLDAPLibrary(KLHSES hSes, KLERRCODE* status) {
    KLTR_ENTRY("CLdaTree::loadLDAPLibrary");
    static const char file[] = "kltldap.dll"; /* loaded as kltldap.so */
    char path[514];
    memset(path, 0, sizeof path);
    if (klGetInstalledPath(path) != 1 || strlen(path) + 5 + sizeof file > sizeof path) {
        klErrSet(status, KL_ERR_LDAP_LIBRARY_NOT_FOUND, 0);
        KLTR_TEXT("Unable to locate kltldap ");
        KLTR_EXIT("CLdaTree::loadLDAPLibrary", status->code);
        return 0;
    }
    strcat(path, "/bin/");
    KLTR_TEXT("klt library path is [%s]", path);
    strcat(path, file);
    KLTR_TEXT("klt ldap library is [%s]", path);
    KLFARPROC procs[7] = {};
    int rc = klSesLoadLibrary(hSes, 0, (int32_t)strlen(path), path, 7,
                              const_cast<char**>(kEntryNames), procs, status);
    /* Slots resolved before a failure stay filled. A slot is written once: the trees made
       before read it, under their own locks, while a new tree is made under the GLOBAL lock
       (the library is the same one, never unloaded, so its entries do not change). */
    void** table = reinterpret_cast<void**>(&rpsLdaEntry);
    for (int i = 0; i < 7; i++)
        if (procs[i] && !table[i]) table[i] = reinterpret_cast<void*>(procs[i]);
    klErrRename(status, KL_ERR_LOAD_FAILED, KL_ERR_LDAP_LIBRARY_NOT_FOUND);
    if (!rc) KLTR_TEXT("klSesLoadLibrary() failed.");
    KLTR_EXIT("CLdaTree::loadLDAPLibrary", status->code);
    return rc;
}

int CLdaTree::Initialize() {
    KLTR_ENTRY("CLdaTree::Initialize");
    if (!rpsXmlPlatformInit()) {
        KLTR_TEXT("XML Platform Utilities initialization error:");
        KLTR_EXIT("CLdaTree::Initialize", 0);
        return 0;
    }
    try {
        if (policies == nullptr) createVectors();
        if (errorHandler == nullptr) errorHandler = new CRpsErrorHandler;
    } catch (const std::bad_alloc&) {
        KLTR_TEXT("CLdaTree::Initialize out of memory");
        KLTR_EXIT("CLdaTree::Initialize", 0);
        return 0;
    }
    errorHandler->resetErrors();
    lda.ld = nullptr;
    initialized = 1;
    KLTR_EXIT("CLdaTree::Initialize", 1);
    return 1;
}

int CLdaTree::connect() {
    RpsOutside outside;
    if (lda.ld != nullptr || stateFilled) rpsLdaEntry.disc(&lda);
    int rc = rpsLdaEntry.init(&lda, reposName);
    stateFilled = true;
    if (rc == 0) rc = rpsLdaEntry.connect(&lda);
    /* A connection whose bind or root entry failed would be searched anonymously. */
    if (rc != 0 && lda.ld != nullptr) rpsLdaEntry.disc(&lda);
    if (rc != 0) KLTR_TEXT("directory connection failed: %d", rc);
    return rc;
}

int CLdaTree::refresh() {
    KLTR_ENTRY("CLdaTree::refresh");
    clearContent();
    int rc = connect();
    int result = 1;
    if (rc != 0) {
        errorHandler->setStatus(KL_ERR_LDAP_ERR, rc);
        result = 0;
    } else {
        /* the cache compares it under the GLOBAL lock */
        klLockGlobal();
        rpsFileTime(hostFileName, &hostFileTime);
        loaded = true;
        klUnlockGlobal("CLdaTree::refresh");
    }
    lastRefreshTime = rpsNow();
    KLTR_EXIT("CLdaTree::refresh", result ? 0 : KL_ERR_LDAP_ERR);
    return result;
}

int CLdaTree::useRpsCache(const char* repos, int reposLen, const char* host, int hostLen) {
    KLTR_ENTRY("CLdaTree::useRpsCache");
    int result = 0;
    if (repos != nullptr && host != nullptr) {
        if (reposLen == -1) reposLen = (int)strlen(repos);
        if (hostLen == -1) hostLen = (int)strlen(host);
        /* Whole names: a directory name that merely begins like the stored one is another
           directory. */
        bool same = reposLen >= 0 && reposLen <= KLRPS_MAX_NAME && hostLen >= 0 &&
                    hostLen <= KLRPS_MAX_NAME && (int)strlen(reposName) == reposLen &&
                    memcmp(reposName, repos, (size_t)reposLen) == 0 &&
                    (int)strlen(hostFileName) == hostLen &&
                    memcmp(hostFileName, host, (size_t)hostLen) == 0;
        RpsFileTime now;
        if (!same) {
            KLTR_TEXT("Cache Name mismatch");
        } else if (!loaded) {
            /* its first load is still to come (or failed): the open of a session that holds
               it loads it, once for all of them */
            result = 1;
        } else if (!rpsFileTime(hostFileName, &now)) {
            KLTR_TEXT("Can't open Host File (%s)", hostFileName);
        } else if (!(now == hostFileTime)) {
            KLTR_TEXT("Host file timestamp  mismatch");
        } else {
            result = 1;
            /* Refreshing waits on the network: the create owes it, made under the tree's lock
               outside the GLOBAL lock. */
            if (holders == 0 && rpsNow() - lastRefreshTime > RPS_LDA_REFRESH_SECONDS)
                refreshDue = true;
        }
    }
    KLTR_EXIT("CLdaTree::useRpsCache", result);
    return result;
}

/* A directory that fails is a failure of the lookup, not a missing object. */
int CLdaTree::failed(int rc) {
    KLTR_TEXT("directory search failed: %d", rc);
    errorHandler->resetErrors();
    errorHandler->setStatus(KL_ERR_LDAP_ERR, rc);
    return 0;
}

void CLdaTree::fetchServiceIfMissing(const char* name) {
    if (fetchDepth == 1 && name[0] != '\0' &&
        findRecord(services, name, (int)strlen(name)) == nullptr) {
        CRpsRecord* r;
        findObject(KLRPS_SERVICE, name, (int)strlen(name), &r);
    }
}

CRpsRecord* CLdaTree::build(int itemType, LdaItem* item) {
    const RpsString label = fromUtf8(item->name), id = fromUtf8(item->id);
    switch (itemType) {
        case LDA_TYPE_POLICY: {
            auto* it = reinterpret_cast<LdaPolicyItem*>(item);
            auto* p = new CRpsPolicy(label, id);
#define RPS_POL(field, element, kind, pid, words) \
    p->setting[RPS_POL_##field] = fromUtf8(it->element);
#include "rpsvocab.def"
#undef RPS_POL
            rpsAddOwned(policies, p);
            for (LdaInvocation* n = it->invocations; n != nullptr; n = n->next) {
                /* Only from a fetch that was asked for: a directory whose entries refer to each
               other in a circle cannot make the fetches nest without end. */
                if (fetchDepth == 1 && n->handlerName[0] != '\0' &&
                    findRecord(policyHandlers, n->handlerName, (int)strlen(n->handlerName)) ==
                        nullptr) {
                    CRpsRecord* r;
                    findObject(KLRPS_POLICY_HANDLER, n->handlerName, (int)strlen(n->handlerName),
                               &r);
                }
                auto* inv = new CRpsInvocation(RpsString(), RpsString());
                inv->handlerName = fromUtf8(n->handlerName);
                inv->parameters = fromUtf8(n->parameters);
                rpsAddOwned(p->invocations, inv);
            }
            return p;
        }
        case LDA_TYPE_SERVICE: {
            auto* it = reinterpret_cast<LdaServiceItem*>(item);
            auto* s = new CRpsService(label, id);
#define RPS_SRV(field, element, kind, pid, words) \
    s->setting[RPS_SRV_##field] = fromUtf8(it->element);
#include "rpsvocab.def"
#undef RPS_SRV
            rpsAddOwned(services, s);
            return s;
        }
        case LDA_TYPE_POLICY_HANDLER: {
            auto* it = reinterpret_cast<LdaPolicyHandlerItem*>(item);
            auto* l = new CRpsLibrary(label, id);
            l->library = fromUtf8(it->PolicyHandler_library);
            l->initParms = fromUtf8(it->PolicyHandler_initialParameters);
            rpsAddOwned(policyHandlers, l);
            return l;
        }
        case LDA_TYPE_SUBSCRIBER: {
            auto* it = reinterpret_cast<LdaSubscriberItem*>(item);
            auto* s = new CRpsSubscriber(label, id);
            s->receiverRef = fromUtf8(it->receiverName);
            s->senderRef = fromUtf8(it->senderName);
            rpsAddOwned(subscribers, s);
            fetchServiceIfMissing(it->receiverName);
            fetchServiceIfMissing(it->senderName);
            return s;
        }
        case LDA_TYPE_PUBLISHER: {
            auto* it = reinterpret_cast<LdaPublisherItem*>(item);
            auto* p = new CRpsPublisher(label, id);
            p->senderRef = fromUtf8(it->senderName);
            rpsAddOwned(publishers, p);
            fetchServiceIfMissing(it->senderName);
            return p;
        }
        case LDA_TYPE_DISTLIST: {
            auto* it = reinterpret_cast<LdaDistListItem*>(item);
            auto* d = new CRpsDistList(label, id);
            rpsAddOwned(distLists, d);
            for (LdaServicePointRef* n = it->servicePoints; n != nullptr; n = n->next) {
                fetchServiceIfMissing(n->title);
                rpsAddOwned(d->references, new RpsString(fromUtf8(n->title)));
            }
            return d;
        }
        default:
            KLTR_TEXT("Search returned unknown object type: %ld", (long)itemType);
            return nullptr;
    }
}

/* A failed search whose connection is gone (or was never made): worth connecting again. */
static bool connectionLost(const LdaState& lda) {
    return lda.lastRc == 81 /* server down */ || lda.lastRc == 91 /* connect error */;
}

int CLdaTree::fetch(int itemType, const char* key, CRpsRecord** out) {
    RpsOutside outside;
    LdaSearchList* list = nullptr;
    LdaItem* item = nullptr;
    lda.lastRc = 0;
    int rc = rpsLdaEntry.search(&lda, itemType, key, 1, &list);
    if (rc == 0 && list != nullptr) rc = rpsLdaEntry.getItem(&lda, list, &item);
    bool noMemory = false;
    if (rc == 0 && item != nullptr) {
        /* The kind the directory reports decides the record, whatever was asked. */
        try {
            CRpsRecord* r = build(list->type, item);
            if (out) *out = r;
        } catch (const std::bad_alloc&) {
            noMemory = true;
        }
    }
    if (item != nullptr) rpsLdaEntry.freeItem(list->type, item);
    if (list != nullptr) rpsLdaEntry.freeList(&lda, list);
    if (noMemory) throw std::bad_alloc();
    return rc;
}

int CLdaTree::findObject(int rpsType, const char* name, int nameLen, CRpsRecord** out) {
    KLTR_ENTRY("CLdaTree::findObject");
    char key[KLRPS_MAX_NAME + 2];
    rpsCopyName(key, name, nameLen);
    KLTR_TEXT("Object name: %s", key);
    const TypeMap* map = nullptr;
    for (const TypeMap& t : kTypes)
        if (t.rpsType == rpsType) map = &t;
    if (map == nullptr) {
        KLTR_TEXT("object type unknown - object type: %ld", (long)rpsType);
        errorHandler->setStatus(KL_ERR_RPS_UNKNOWN_NAME_TYPE, 0);
        KLTR_EXIT("CLdaTree::findObject", 0);
        return 0;
    }
    KLTR_TEXT("%s", map->trace);
    if (out) *out = nullptr;
    int result = 1;
    fetchDepth++;
    try {
        int rc = fetch(map->itemType, key, out);
        if (rc != 0 && connectionLost(lda)) {
            KLTR_TEXT("directory connection lost: connecting again");
            rc = connect();
            if (rc == 0) rc = fetch(map->itemType, key, out);
        }
        if (rc != 0) result = failed(rc);
    } catch (const std::bad_alloc&) {
        KLTR_TEXT("CLdaTree::findObject out of memory");
        errorHandler->resetErrors();
        errorHandler->setStatus(KL_ERR_INSUFFICIENT_MEMORY, 0);
        result = 0;
    }
    fetchDepth--;
    KLTR_EXIT("CLdaTree::findObject", result);
    return result;
}

/* ---- lookups that fetch on a miss ------------------------------------------------------- */

namespace {
/* Runs a lookup of the cached records; when it reports notFound, fetches the object from the
   directory and runs it once more. */
template <class F>
int fetchOnMiss(CLdaTree* tree, int notFound, int rpsType, const char* name, int nameLen,
                F lookup) {
    int r = lookup();
    CRpsRecord* rec;
    if (r == notFound && tree->findObject(rpsType, name, nameLen, &rec)) {
        tree->errorHandler->resetErrors();
        r = lookup();
    }
    return r;
}
} // namespace

int CLdaTree::getDistListSenderCount(const char* name, int nameLen, int32_t* count) {
    int r = CRpsTree::getDistListSenderCount(name, nameLen, count);
    CRpsRecord* rec;
    if (r == 0 && findObject(KLRPS_DISTLIST, name, nameLen, &rec)) {
        errorHandler->resetErrors();
        r = CRpsTree::getDistListSenderCount(name, nameLen, count);
    }
    if (r == 0) {
        char key[KLRPS_MAX_NAME + 2];
        rpsCopyName(key, name, nameLen);
        KLTR_TEXT("%s distlist not found", key);
        errorHandler->setStatus(KL_ERR_RPS_DISTLIST_NOT_FOUND, 0);
    }
    return r;
}

int CLdaTree::updatePolicy(const char* name, int nameLen, KLHPOL policy) {
    return fetchOnMiss(this, KL_ERR_RPS_POLICY_NOT_FOUND, KLRPS_POLICY, name, nameLen,
                       [&] { return CRpsTree::updatePolicy(name, nameLen, policy); });
}

int CLdaTree::updateService(const char* name, int nameLen, KLHSRV service) {
    return fetchOnMiss(this, KL_ERR_RPS_SERVICE_NOT_FOUND, KLRPS_SERVICE, name, nameLen,
                       [&] { return CRpsTree::updateService(name, nameLen, service); });
}

int CLdaTree::updateLibrary(const char* name, int nameLen, KLHLIB library) {
    return fetchOnMiss(this, KL_ERR_RPS_LIBRARY_NOT_FOUND, KLRPS_POLICY_HANDLER, name, nameLen,
                       [&] { return CRpsTree::updateLibrary(name, nameLen, library); });
}

int CLdaTree::getName(int objectType, const char* name, int nameLen, int nameType, int index,
                      char* buffer, int bufferLen, int32_t* length) {
    int r =
        CRpsTree::getName(objectType, name, nameLen, nameType, index, buffer, bufferLen, length);
    int32_t code = errorHandler->status.code;
    CRpsRecord* rec;
    if (r == 0 &&
        (code == KL_ERR_RPS_DISTLIST_NOT_FOUND || code == KL_ERR_RPS_PUBLISHER_NOT_FOUND ||
         code == KL_ERR_RPS_SUBS_NOT_FOUND || code == KL_ERR_RPS_POLICY_NOT_FOUND) &&
        findObject(objectType, name, nameLen, &rec)) {
        errorHandler->resetErrors();
        r = CRpsTree::getName(objectType, name, nameLen, nameType, index, buffer, bufferLen,
                              length);
    }
    return r;
}
