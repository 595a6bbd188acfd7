/* Repository trees and their records: the records that hold one definition each, and the
   tree interface that both the XML tree and the directory tree implement. */
#ifndef KLT_RPSTREE_H
#define KLT_RPSTREE_H

#include <unordered_map>

#include "rpsread.h"

/* ---- records --------------------------------------------------------------------------- */

enum RpsPolicySetting {
#define RPS_POL(field, element, kind, id, words) RPS_POL_##field,
#include "rpsvocab.def"
#undef RPS_POL
    RPS_POL_COUNT
};
enum RpsServiceSetting {
#define RPS_SRV(field, element, kind, id, words) RPS_SRV_##field,
#include "rpsvocab.def"
#undef RPS_SRV
    RPS_SRV_COUNT
};

/* Base of every record: label ("xmi.label") and id ("xmi.id"). Deleted through its
   virtual destructor. */
class CRpsRecord {
  public:
    CRpsRecord(const RpsString& label, const RpsString& id) : label(label), id(id) {}
    virtual ~CRpsRecord() {}
    RpsString label;
    RpsString id;
};

class CRpsInvocation : public CRpsRecord {
  public:
    CRpsInvocation(const RpsString& label, const RpsString& id) : CRpsRecord(label, id) {}
    void readElement(const xercesc::DOMNode* element);
    int fillLibraryInv(KLLIBINV* inv);
    RpsString handlerName;
    RpsString parameters;
};

class CRpsPolicy : public CRpsRecord {
  public:
    CRpsPolicy(const RpsString& label, const RpsString& id);
    ~CRpsPolicy() override;
    void readElement(const xercesc::DOMNode* element);
    int applyToPolicy(KLHPOL policy);
    int fillConnectionDefn(int index, ConnDefn* defn);
    int getLibraryInvCount();
    int getLibraryInv(int index, KLLIBINV* inv);
    const RpsString& connectionName() const { return setting[RPS_POL_connName]; }
    RpsString setting[RPS_POL_COUNT]; /* in the order of rpsvocab.def */
    CRefVector* invocations;          /* CRpsInvocation*, owned */
};

class CRpsService : public CRpsRecord {
  public:
    CRpsService(const RpsString& label, const RpsString& id) : CRpsRecord(label, id) {}
    void readElement(const xercesc::DOMNode* element);
    int applyToService(KLHSRV service);
    RpsString setting[RPS_SRV_COUNT];
};

class CRpsDistList : public CRpsRecord {
  public:
    CRpsDistList(const RpsString& label, const RpsString& id);
    ~CRpsDistList() override;
    void readElement(const xercesc::DOMNode* element);
    CRefVector* references; /* RpsString*, owned */
};

class CRpsPublisher : public CRpsRecord {
  public:
    CRpsPublisher(const RpsString& label, const RpsString& id) : CRpsRecord(label, id) {}
    void readElement(const xercesc::DOMNode* element);
    RpsString senderRef;
};

class CRpsSubscriber : public CRpsRecord {
  public:
    CRpsSubscriber(const RpsString& label, const RpsString& id) : CRpsRecord(label, id) {}
    void readElement(const xercesc::DOMNode* element);
    RpsString senderRef;
    RpsString receiverRef;
};

class CRpsLibrary : public CRpsRecord {
  public:
    CRpsLibrary(const RpsString& label, const RpsString& id) : CRpsRecord(label, id) {}
    void readElement(const xercesc::DOMNode* element);
    int applyToLibrary(KLHLIB library);
    RpsString library;
    RpsString initParms;
};

/* Service-point labels by identifier; the first service in document order wins. */
typedef std::unordered_map<RpsString, const RpsString*> RpsIdIndex;

/* ---- repository tree ------------------------------------------------------------------- */

#define KLRPS_EYECATCHER "ORX REPOSITORY V1.0 "

/* The XML repository tree, and the interface of every repository tree: the nine virtual
   operations below, in this order, and the non-virtual lookups over the six vectors. */
class CRpsTree {
  public:
    CRpsTree(const char* sesName, int sesNameLen);
    virtual ~CRpsTree();
    virtual int Initialize();
    virtual int refresh();
    virtual int getDistListSenderCount(const char* name, int nameLen, int32_t* count);
    virtual int updatePolicy(const char* name, int nameLen, KLHPOL policy);
    virtual int updateService(const char* name, int nameLen, KLHSRV service);
    virtual int updateLibrary(const char* name, int nameLen, KLHLIB library);
    virtual int getName(int objectType, const char* name, int nameLen, int nameType, int index,
                        char* buffer, int bufferLen, int32_t* length);
    virtual int useRpsCache(const char* repos, int reposLen, const char* host, int hostLen);

    void setReposName(const char* name, int len) { rpsCopyName(reposName, name, len); }
    void setHostFileName(const char* name, int len) { rpsCopyName(hostFileName, name, len); }
    const char* getReposName() const { return reposName; }
    const char* getHostFileName() const { return hostFileName; }
    int getPolicyHandlerCount(int32_t* count);
    int getConnectionDefnCount(const char* name, int nameLen, int32_t* count);
    int getLibraryInvCount(const char* name, int nameLen, int32_t* count);
    int getConnectionDefn(const char* name, int nameLen, int index, ConnDefn* defn);
    int getLibraryInv(const char* name, int nameLen, int index, KLLIBINV* inv);
    void clearContent();
    /* Parses the repository from source (NULL: the file reposName) into fresh records; 0 when
       the document or its references fail, the code then in the tree's status. */
    int load(const xercesc::InputSource* source);
    bool valid() const; /* the eye-catcher is in place */

    char eyeCatcher[20];
    int32_t isOpen;
    int32_t initialized;
    char sessionName[KLRPS_MAX_NAME + 2];
    char reposName[KLRPS_MAX_NAME + 2];
    RpsFileTime reposTime;
    char hostFileName[KLRPS_MAX_NAME + 2];
    RpsFileTime hostFileTime;
    CRefVector* policies;       /* CRpsPolicy* */
    CRefVector* services;       /* CRpsService* */
    CRefVector* distLists;      /* CRpsDistList* */
    CRefVector* publishers;     /* CRpsPublisher* */
    CRefVector* subscribers;    /* CRpsSubscriber* */
    CRefVector* policyHandlers; /* CRpsLibrary* */
    CRpsParser* parser;
    CRpsErrorHandler* errorHandler;
    /* The lock the repository calls on this tree run under: NULL for the GLOBAL lock. A tree
       whose calls wait on the network has a lock of its own, so that those waits hold up no
       call on another tree or another session. */
    klLock* callLock;
    /* Set by useRpsCache when the tree is due for a refresh that waits on the network: the
       create that hands the tree out has it made outside the GLOBAL lock. */
    bool refreshDue;
    /* Set by that create, before another session holds the tree: the first call to take the
       tree's lock (the create's own, or one of a session handed the tree meanwhile) makes the
       refresh. Under the tree's lock from then on. */
    bool refreshOwed;
    /* klForkGeneration when the tree was made: a tree with a lock of its own is the parent's
       in a forked child, its lock and its connection with it, and is not used there. */
    int32_t forkGeneration;
    /* Directory trees, under the GLOBAL lock: the sessions that hold the tree, and the next
       tree of the process's list of directory trees (one per directory name and host file). */
    int32_t holders;
    CRpsTree* nextDirectory;

  protected:
    /* The six vectors, empty; used by Initialize of every kind of tree. */
    void createVectors();
    /* First record of vector v whose label equals the first len bytes of name. */
    template <class T>
    T* find(CRefVector* v, const char* name, int len) const {
        return static_cast<T*>(findRecord(v, name, len));
    }
    CRpsRecord* findRecord(CRefVector* v, const char* name, int len) const;
    /* The same, or NULL after tracing the name with format (one %s) and setting code. */
    template <class T>
    T* findOrReport(CRefVector* v, const char* name, int len, const char* format, int32_t code) {
        return static_cast<T*>(findRecordOrReport(v, name, len, format, code));
    }
    CRpsRecord* findRecordOrReport(CRefVector* v, const char* name, int len, const char* format,
                                   int32_t code);
    /* 1 when a record operation returned 0; otherwise 0 after tracing what and setting its code. */
    int recordDone(int rc, const char* what);

  private:
    /* The parser, made when the tree has none (after one ran out of memory it is dropped). */
    void makeParser();
    void dropParser();
    /* Parses the document into the parser; false when the parse threw. *shortOf becomes what
       the parse ran short of (CRpsParser::shortOf): 0, ENOMEM or EMFILE. */
    bool parseDocument(const xercesc::InputSource* source, int* shortOf);
    /* Frees the parsed document; a parser that cannot is dropped. */
    void releaseDocument();
    void recurse(const xercesc::DOMNode* node);
    int resolveRef();
    void rsvService(RpsString* ref, const RpsIdIndex& ids);
    CRpsTree(const CRpsTree&) = delete;
    CRpsTree& operator=(const CRpsTree&) = delete;
};

/* The queue-manager name that the host file read from source (NULL: the file fileName) gives
   for the connection name key, into buff; the internal code. */
int32_t rpsHostLookup(const xercesc::InputSource* source, const char* fileName, const char* key,
                      int32_t buffLen, int32_t* pLen, char* buff);

/* Holders of the process's cached tree; read under the GLOBAL lock. */
int rpsCacheUseCount();

/* Builds the directory tree for an "ldap:" repository name and loads its access library.
   NULL with the code in status when it cannot. */
CRpsTree* rpsCreateLdaTree(KLHSES hSes, const char* sesName, int sesNameLen, KLERRCODE* status);

#endif
