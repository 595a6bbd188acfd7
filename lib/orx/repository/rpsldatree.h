/* The directory repository tree: a repository held in an LDAP directory, read through the
   directory access library kltldap, which is loaded at run time from the installation's "bin"
   directory. Objects are fetched one search at a time, the first time a lookup misses them,
   together with the objects they refer to. A search that finds the connection gone (the
   server restarted, or closed it while it was idle) connects again and searches once more.
   The calls on the tree run under the tree's own lock (callLock), not the GLOBAL lock: they
   wait on the network, each wait bounded by the directory name's time limit. */
#ifndef KLT_RPSLDATREE_H
#define KLT_RPSLDATREE_H

#include <time.h>

#include "../../ldap/lda.h" /* the access library's state and item records */
#include "klsescb.h"        /* klSesLoadLibrary: the access library is loaded by the session */
#include "rpstree.h"

/* The seven entry points of kltldap, in the order they are resolved. */
struct LdaEntryPoints {
    int (*init)(LdaState*, const char*);
    int (*connect)(LdaState*);
    int (*search)(LdaState*, int, const char*, int, LdaSearchList**);
    int (*getItem)(LdaState*, LdaSearchList*, LdaItem**);
    int (*freeItem)(int, LdaItem*);
    int (*freeList)(LdaState*, LdaSearchList*);
    int (*disc)(LdaState*);
};
/* Shared by every directory tree of the process; each slot written once, by the first
   loadLDAPLibrary that resolves it. */
extern LdaEntryPoints rpsLdaEntry;

/* Seconds after its last refresh at which a cached directory tree that nobody holds is
   refreshed when a session reuses it. */
#define RPS_LDA_REFRESH_SECONDS 3600

/* The clock of the refresh rule (time() unless a test moves it); NULL restores time(). */
void rpsLdaSetClock(time_t (*clock)(void));

class CLdaTree : public CRpsTree {
  public:
    CLdaTree(const char* sesName, int sesNameLen);
    ~CLdaTree() override;
    int Initialize() override;
    int refresh() override;
    int getDistListSenderCount(const char* name, int nameLen, int32_t* count) override;
    int updatePolicy(const char* name, int nameLen, KLHPOL policy) override;
    int updateService(const char* name, int nameLen, KLHSRV service) override;
    int updateLibrary(const char* name, int nameLen, KLHLIB library) override;
    int getName(int objectType, const char* name, int nameLen, int nameType, int index,
                char* buffer, int bufferLen, int32_t* length) override;
    int useRpsCache(const char* repos, int reposLen, const char* host, int hostLen) override;

    /* Fetches one object of a repository type and the objects it refers to into the tree.
       1 when the directory answered (found or not), 0 when it failed (status set). */
    int findObject(int rpsType, const char* name, int nameLen, CRpsRecord** out);
    static int loadLDAPLibrary(KLHSES hSes, KLERRCODE* status);

    time_t lastRefreshTime;
    bool loaded; /* a refresh connected once; under the GLOBAL lock */
    LdaState lda;
    klLock netLock; /* callLock of the tree */

  private:
    /* Connects (again) to the directory the stored name gives: 0, or the access library's
       code. A connection that failed is not kept. */
    int connect();
    /* One search for the object and the building of its record: 0, or the code. */
    int fetch(int itemType, const char* key, CRpsRecord** out);
    CRpsRecord* build(int itemType, LdaItem* item);
    void fetchServiceIfMissing(const char* name);
    int failed(int rc);
    bool stateFilled; /* LdaInit has run: the state owns what it parsed */
    int fetchDepth;   /* nesting of findObject: referred objects are fetched one level deep */
};

#endif
