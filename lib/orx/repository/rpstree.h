/* Repository trees and their records: the reference vector, the string conversions, the
   records that hold one definition each, and the tree interface that both the XML tree and
   the directory tree implement. */
#ifndef KLT_RPSTREE_H
#define KLT_RPSTREE_H

#include <string>
#include <unordered_map>
#include <sys/types.h>
#include <time.h>

#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include "klrps.h"

/* The parser's UTF-16 text (XMLCh is char16_t). */
typedef std::basic_string<XMLCh> RpsString;

/* ---- reference vector ------------------------------------------------------------------ */

/* Growable array of untyped pointers. An adopting vector frees (free()) the elements that
   leave it; a non-adopting one leaves them to their owner. Indexes out of range are traced,
   reported and otherwise ignored. */
class CRefVector {
public:
    CRefVector(unsigned int initialMax, int adopt);
    ~CRefVector();
    unsigned int addElement(void* element);
    void insertElementAt(void* element, unsigned int index);
    void removeElementAt(unsigned int index);
    void removeAllElements();
    void* elementAt(unsigned int index) const;
    unsigned int size() const { return count; }
    void ensureCapacity(unsigned int n);
    unsigned int capacity() const { return max; }
    template <class T> T* at(unsigned int index) const { return static_cast<T*>(elementAt(index)); }

private:
    int adopt;
    unsigned int count;
    unsigned int max;
    void** array;
    CRefVector(const CRefVector&) = delete;
    CRefVector& operator=(const CRefVector&) = delete;
};

/* ---- string conversions ---------------------------------------------------------------- */

/* 1 when bytes, converted from the local code page, equals s unit for unit. */
int rpsStrEquals(const RpsString& s, const char* bytes);
/* Decimal number after leading blanks, tabs and line feeds and an optional sign; 0 without digits. */
int32_t rpsStrToInt(const RpsString& s);
/* UTF-8 form of s, NUL-terminated, in buffer; 0 when it and the terminator do not fit
   (the buffer then holds what was converted). */
int rpsStrToUtf8(const RpsString& s, char* buffer, int length);
/* The byte string converted from the local code page (empty when it cannot be). */
RpsString rpsFromLocal(const char* bytes);
/* The first len bytes of name, NUL-terminated, in out (KLRPS_MAX_NAME + 2 bytes). */
void rpsCopyName(char* out, const char* name, int len);

/* Walks the subtree of root depth-first in document order, root first, without recursion.
   visit(element) returns whether to look inside the element; a text node ends its branch
   and nodes of other kinds are looked inside. */
template <class F> void rpsWalk(const xercesc::DOMNode* root, F visit) {
    const xercesc::DOMNode* n = root;
    while (n != nullptr) {
        bool descend = n->getNodeType() != xercesc::DOMNode::TEXT_NODE;
        if (n->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) descend = visit(n);
        if (descend && n->getFirstChild() != nullptr) { n = n->getFirstChild(); continue; }
        while (n != root && n->getNextSibling() == nullptr) n = n->getParentNode();
        if (n == root) break;
        n = n->getNextSibling();
    }
}

/* Attribute functions shared by the readers. */
struct CRpsAttribute {
    RpsString name;
    RpsString value;
};
void rpsGetAttributeValue(const xercesc::DOMNode* element, const char* name, RpsString& out);
void rpsGetAttributeValue(const xercesc::DOMNode* element, const XMLCh* name, RpsString& out);
void rpsGetAttributes(const xercesc::DOMNode* element, CRefVector* list);
void rpsFindAttribute(const CRefVector* list, const char* name, RpsString& out);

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
    RpsString setting[RPS_POL_COUNT];   /* in the order of rpsvocab.def */
    CRefVector* invocations;            /* CRpsInvocation*, owned */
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
    CRefVector* references;             /* RpsString*, owned */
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

/* ---- parser and status ----------------------------------------------------------------- */

/* The tree's status (internal code and secondary value); also the parser's error handler. */
class CRpsErrorHandler : public xercesc::ErrorHandler {
public:
    CRpsErrorHandler() : code(KL_ERR_OK), secondary(0) {}
    ~CRpsErrorHandler() override {}
    void warning(const xercesc::SAXParseException& e) override;
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;
    void resetErrors() override { code = KL_ERR_OK; secondary = 0; }
    void setStatus(int32_t code, int32_t secondary);
    int hasFailed() const { return KL_ERR_LEVEL(code) >= KL_LEVEL_FAILED; }
    void getStatus(KLERRCODE* status) const { status->code = code; status->secondary = secondary; }
    int32_t code;
    int32_t secondary;
};

/* The repository parser: validating for the repository, not validating for the host file.
   It loads local files only and limits entity expansion. */
class CRpsParser : public xercesc::XercesDOMParser {
public:
    explicit CRpsParser(bool validate);
    ~CRpsParser() override;
private:
    xercesc::SecurityManager security;
};

/* Starts the XML platform once per process; 1 when it is running. */
int rpsXmlPlatformInit();
/* The parser's system id for a file name: converted from the local code page, with the
   yen and won signs and '\' read as '/'. */
RpsString rpsSystemId(const char* name);

/* Modification stamp of a file, read by opening it read-only. */
struct RpsFileTime {
    time_t seconds;
    long nanoseconds;
    off_t size;
    int valid;               /* 0: the file could not be opened or read */
};
int rpsFileTime(const char* name, RpsFileTime* out);
inline bool operator==(const RpsFileTime& a, const RpsFileTime& b) {
    return a.valid && b.valid && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds && a.size == b.size;
}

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
    bool valid() const;      /* the eye-catcher is in place */

    char eyeCatcher[20];
    int32_t isOpen;
    int32_t initialized;
    char sessionName[KLRPS_MAX_NAME + 2];
    char reposName[KLRPS_MAX_NAME + 2];
    RpsFileTime reposTime;
    char hostFileName[KLRPS_MAX_NAME + 2];
    RpsFileTime hostFileTime;
    CRefVector* policies;          /* CRpsPolicy* */
    CRefVector* services;          /* CRpsService* */
    CRefVector* distLists;         /* CRpsDistList* */
    CRefVector* publishers;        /* CRpsPublisher* */
    CRefVector* subscribers;       /* CRpsSubscriber* */
    CRefVector* policyHandlers;    /* CRpsLibrary* */
    CRpsParser* parser;
    CRpsErrorHandler* errorHandler;

protected:
    /* The six vectors, empty; used by Initialize of every kind of tree. */
    void createVectors();
    /* First record of vector v whose label equals the first len bytes of name. */
    template <class T> T* find(CRefVector* v, const char* name, int len) const {
        return static_cast<T*>(findRecord(v, name, len));
    }
    CRpsRecord* findRecord(CRefVector* v, const char* name, int len) const;

private:
    void recurse(const xercesc::DOMNode* node);
    int resolveRef();
    void rsvService(RpsString* ref, const RpsIdIndex& ids);
    CRpsTree(const CRpsTree&) = delete;
    CRpsTree& operator=(const CRpsTree&) = delete;
};

/* Holders of the process's cached tree; read under the GLOBAL lock. */
int rpsCacheUseCount();

/* Builds the directory tree for an "ldap:" repository name and loads its access library.
   NULL with the code in status when it cannot. */
CRpsTree* rpsCreateLdaTree(KLHSES hSes, const char* sesName, int sesNameLen, KLERRCODE* status);

#endif
