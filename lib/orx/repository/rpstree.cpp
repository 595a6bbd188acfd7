/* The XML repository tree: loads a repository file with a validating parser into records,
   resolves service-point references, and answers the repository interface. */
#include <errno.h>
#include <string.h>

#include <new>

#include <xercesc/util/OutOfMemoryException.hpp>

#include "rpstree.h"

using namespace xercesc;

/* ---- tree ------------------------------------------------------------------------------ */

namespace {
/* Entry and exit trace of a tree operation; the exit carries the tree's status code. */
class RpsTraced {
  public:
    // Keeps the pointers and copies nothing, so fn has to outlive the object, which a string
    // literal does. The handler's status is read in the destructor, so the exit trace shows the
    // code as it stands when the operation ends.
    RpsTraced(const char* fn, int len, const CRpsErrorHandler* handler)
        : fn(fn), len(len), handler(handler) {
        klTraceFrame(0, fn, len, 0);
    }
    // Runs on every way out of the scope, early returns and exceptions included. Without a handler
    // the code traced is 0.
    ~RpsTraced() { klTraceFrame(1, fn, len, handler ? handler->status.code : 0); }

  private:
    const char* fn;
    int len;
    const CRpsErrorHandler* handler;
};
} // namespace
// The name must be a string literal: sizeof counts its characters plus the terminating null, hence
// the minus 1, while a char pointer would yield the size of the pointer. errorHandler is picked up
// from the enclosing member function at entry.
#define RPS_TRACED(name) RpsTraced rpsTraced_(name, (int)sizeof(name) - 1, errorHandler)

// Allocates nothing itself: the parser, the error handler and the six vectors stay null until
// Initialize, and the destructor copes with a tree that never got that far.
CRpsTree::CRpsTree(const char* sesName, int sesNameLen)
    : isOpen(0),
      initialized(0),
      reposTime(),
      hostFileTime(),
      policies(nullptr),
      services(nullptr),
      distLists(nullptr),
      publishers(nullptr),
      subscribers(nullptr),
      policyHandlers(nullptr),
      parser(nullptr),
      errorHandler(nullptr),
      callLock(nullptr),
      refreshDue(false),
      refreshOwed(false),
      forkGeneration(klForkGeneration),
      holders(0),
      nextDirectory(nullptr) {
    // The text is exactly 20 characters, so it fills eyeCatcher and leaves no room for a
    // terminating null. The field is therefore handled with memcpy and memcmp by size, never as a
    // C string.
    memcpy(eyeCatcher, KLRPS_EYECATCHER, sizeof eyeCatcher);
    rpsCopyName(sessionName, sesName, sesNameLen);
    rpsCopyName(reposName, "", 0);
    rpsCopyName(hostFileName, "", 0);
}

// The order matters. clearContent needs the vectors to reach the records and traces through
// errorHandler, so it runs first. The parser holds a pointer to the error handler and goes before
// it.
CRpsTree::~CRpsTree() {
    clearContent();
    delete parser;
    delete errorHandler;
    delete policies;
    delete services;
    delete distLists;
    delete publishers;
    delete subscribers;
    delete policyHandlers;
    memset(eyeCatcher, 0, sizeof eyeCatcher);
}

bool CRpsTree::valid() const {
    return memcmp(eyeCatcher, KLRPS_EYECATCHER, sizeof eyeCatcher) == 0;
}

void CRpsTree::createVectors() {
    policies = new CRefVector(32, 0);
    services = new CRefVector(32, 0);
    distLists = new CRefVector(32, 0);
    publishers = new CRefVector(32, 0);
    subscribers = new CRefVector(32, 0);
    policyHandlers = new CRefVector(32, 0);
}

// Returns 1 when the tree is ready and 0 otherwise. The error handler is made before the parser
// because makeParser hands it over. After a failure some members may still be null and initialized
// stays 0, so such a tree is fit only for deletion.
int CRpsTree::Initialize() {
    KLTR_ENTRY("CRpsTree::Initialize");
    if (!rpsXmlPlatformInit()) {
        KLTR_EXIT("CRpsTree::Initialize", 0);
        return 0;
    }
    try {
        errorHandler = new CRpsErrorHandler;
        makeParser();
        createVectors();
    } catch (...) { /* std::bad_alloc, or the parser's OutOfMemoryException */
        KLTR_TEXT("CRpsTree::Initialize out of memory");
        KLTR_EXIT("CRpsTree::Initialize", KL_ERR_INSUFFICIENT_MEMORY);
        return 0; /* the destructor frees what was made */
    }
    errorHandler->resetErrors();
    initialized = 1;
    KLTR_EXIT("CRpsTree::Initialize", 0);
    return 1;
}

// The parser refers to the tree's error handler without owning it, so one handler serves each
// parser made in turn. If the allocation throws, parser stays null, which parseDocument uses to
// tell where the shortage arose.
void CRpsTree::makeParser() {
    parser = new CRpsParser(true);
    parser->setErrorHandler(errorHandler);
}

// The null pointer is the signal to parseDocument to make a new parser at the next load.
void CRpsTree::dropParser() {
    delete parser;
    parser = nullptr;
}

// Deletes the records but keeps the vectors, so the tree can be loaded again. Record pointers and
// references into records obtained earlier are invalid afterwards. A new record vector must be
// added to this list as well, or its records would survive a reload.
void CRpsTree::clearContent() {
    RPS_TRACED("CRpsTree::clearContent");
    CRefVector* all[] = {policies, services, distLists, publishers, subscribers, policyHandlers};
    for (CRefVector* v : all) {
        // Initialize may have run out of memory partway: if the third vector could not be made,
        // the first two exist and the other four are null.
        if (v == nullptr) continue;
        for (unsigned int i = 0; i < v->size(); i++) delete v->at<CRpsRecord>(i);
        v->removeAllElements();
    }
}

// Reloads from the file reposName and returns what load returns. The stamps are replaced only on
// success, because useRpsCache takes them as the state of the files that the present records came
// from.
int CRpsTree::refresh() {
    KLTR_ENTRY("CRpsTree::refresh");
    KLTR_TEXT("repository file name: %s", reposName);
    /* Stamps taken before the parse: a file changed while it is read looks changed later. */
    RpsFileTime newReposTime, newHostTime;
    rpsFileTime(reposName, &newReposTime);
    rpsFileTime(hostFileName, &newHostTime);
    int ok = load(nullptr);
    if (ok) {
        reposTime = newReposTime;
        hostFileTime = newHostTime;
    }
    // A failure is traced with the general parse code. The precise cause, such as
    // KL_ERR_RPS_UNRESOLVED_SRV_REF, is in the error handler's status.
    KLTR_EXIT("CRpsTree::refresh", ok ? errorHandler->status.code : KL_ERR_RPS_FILE_PARSE_ERR);
    return ok;
}

// Works in a fixed order: drop the old records, parse, copy the document into records, free the
// document, then turn service identifiers into labels. The result is all or nothing, since each
// failing path leaves the vectors empty. The old content is gone even when the new load fails.
int CRpsTree::load(const InputSource* source) {
    clearContent();
    int shortOf = 0;
    bool parsed = parseDocument(source, &shortOf);
    // A parse can return normally and still have run short of something. Its document is not used
    // then, and the load fails with the shortage as the cause.
    if (shortOf != 0) {
        /* the memory or the descriptor that the parse could not get is the cause, whatever
           the parser reported about the file it could not read */
        if (parsed) releaseDocument();
        errorHandler->resetErrors();
        parsed = false;
    }
    if (!parsed) {
        errorHandler->setStatus(rpsShortOf(shortOf, "repository file", KL_ERR_RPS_FILE_PARSE_ERR),
                                0);
        return 0;
    }
    try {
        // Without a document no records are made, and the outcome rests on the errors the handler
        // has collected.
        if (parser->getDocument() != nullptr) recurse(parser->getDocument());
    } catch (...) { /* a record or a node list that could not be had */
        KLTR_TEXT("CRpsTree::refresh out of memory");
        errorHandler->setStatus(KL_ERR_INSUFFICIENT_MEMORY, 0);
    }
    releaseDocument(); /* the records hold copies of everything they need */
    // recurse returns nothing, so a bad element or a shortage reaches this test through the
    // handler's status. Clearing is needed because resolveRef rewrites references in place and
    // stops at the first bad one, which leaves labels and identifiers mixed.
    if (errorHandler->hasFailed() || resolveRef() != 0) {
        clearContent();
        return 0;
    }
    return 1;
}

// The two out-of-memory paths drop the parser, while other exceptions keep it and free just its
// document. Xerces does not derive OutOfMemoryException from its other exception classes, so it
// has a handler of its own.
bool CRpsTree::parseDocument(const InputSource* source, int* shortOf) {
    try {
        // Inside the try block, so that running out of memory while making the parser ends in the
        // same handlers as running out during the parse.
        if (parser == nullptr) makeParser();
        if (source != nullptr) {
            parser->parse(*source);
        } else {
            RpsString systemId = rpsSystemId(reposName);
            parser->parse(systemId.c_str());
        }
        *shortOf = parser->shortOf;
        return true;
    } catch (const OutOfMemoryException&) {
        // With a parser present its own record decides, so *shortOf can be 0 even here. A null
        // parser means that making it failed, which counts as ENOMEM. The value has to be read
        // before the parser is dropped.
        KLTR_TEXT("repository parser out of memory");
        /* the parser's limit is no shortage of the system's */
        *shortOf = parser != nullptr ? parser->shortOf : ENOMEM;
        dropParser(); /* of no further use; the next load makes another */
    } catch (const std::bad_alloc&) {
        *shortOf = ENOMEM;
        dropParser();
    } catch (...) {
        // The parser is null if making it threw. *shortOf then keeps the value the caller set,
        // which is 0 in load.
        if (parser != nullptr) *shortOf = parser->shortOf;
        releaseDocument();
    }
    return false;
}

// Nodes of the document are invalid after this call, so nothing may keep a DOMNode pointer beyond
// it. Deleting the parser in the handler frees the document too.
void CRpsTree::releaseDocument() {
    if (parser == nullptr) return;
    try {
        parser->resetDocumentPool();
    } catch (...) {
        dropParser();
    }
}

namespace {
// Gives each record type a function of one common signature, so that the table in recurse can hold
// them side by side. readElement is not virtual and must be called on the concrete type R, not on
// CRpsRecord.
template <class R>
CRpsRecord* makeRecord(const RpsString& label, const RpsString& id, const DOMNode* n) {
    R* r = new R(label, id);
    r->readElement(n);
    return r;
}
} // namespace

// Compares each visited node's name with the table and files a new record in the vector of the
// matching row. Problems are reported through the error handler alone, which load checks
// afterwards.
void CRpsTree::recurse(const DOMNode* root) {
    RPS_TRACED("CRpsTree::recurse");
    // The vector is given as a pointer to member rather than a pointer, so one static table serves
    // all trees; it is joined with this when a record is added.
    struct Kind {
        const char16_t* element;
        // The clang-format versions in use space a pointer to member (CRpsTree::*) differently.
        // clang-format off
        CRefVector* CRpsTree::*vector;
        // clang-format on
        CRpsRecord* (*make)(const RpsString&, const RpsString&, const DOMNode*);
        const char* what;
    };
    // One row per record type: a "Publisher" element, for example, becomes a CRpsPublisher in
    // publishers. Element names must match exactly, case included.
    static const Kind kinds[] = {
        {u"Policy", &CRpsTree::policies, makeRecord<CRpsPolicy>, "POLICY"},
        {u"ServicePoint", &CRpsTree::services, makeRecord<CRpsService>, "SERVICE"},
        {u"DistributionList", &CRpsTree::distLists, makeRecord<CRpsDistList>, "DISTLIST"},
        {u"Publisher", &CRpsTree::publishers, makeRecord<CRpsPublisher>, "PUBLISHER"},
        {u"Subscriber", &CRpsTree::subscribers, makeRecord<CRpsSubscriber>, "SUBSCRIBER"},
        {u"PolicyHandler", &CRpsTree::policyHandlers, makeRecord<CRpsLibrary>, "LIBRARY"},
    };
    // Shared by all elements of the walk and refilled for each one. It has to be empty before the
    // next element, or that element could pick up the label or identifier of the one before.
    CRefVector attrs(8, 0);
    rpsWalk(root, [&](const DOMNode* n) {
        const RpsString name = n->getNodeName();
        for (const Kind& k : kinds) {
            if (name != k.element) continue;
            RpsString label, id;
            rpsGetAttributes(n, &attrs);
            rpsFindAttribute(&attrs, "xmi.label", label);
            rpsFindAttribute(&attrs, "xmi.id", id);
            for (unsigned int i = 0; i < attrs.size(); i++) delete attrs.at<CRpsAttribute>(i);
            attrs.removeAllElements();
            // Both values are needed: findRecord searches by label, and resolveRef indexes
            // services by identifier. An element lacking either gives no record and sets a status
            // that makes the load fail.
            if (!label.empty() && !id.empty()) {
                rpsAddOwned(this->*k.vector, k.make(label, id, n));
            } else {
                KLTR_TEXT("CRpsTree::recurse label.length == %d, id.length = %d", (int)label.size(),
                          (int)id.size());
                KLTR_TEXT("CRpsTree::recurse ERROR: NOT A PROPER %s", k.what);
                errorHandler->setStatus(KL_ERR_RPS_XML_ERROR, 0);
            }
            return false;
        }
        return true;
    });
}

// Replaces the identifier in *ref by the label of the service that has it. One leading bar is
// skipped: "|S.5" is looked up as "S.5", and "||S.5" as "|S.5". Call it once per reference, since
// a label already put in place would be searched for as an identifier.
void CRpsTree::rsvService(RpsString* ref, const RpsIdIndex& ids) {
    RpsString value = (!ref->empty() && (*ref)[0] == u'|') ? ref->substr(1) : *ref;
    auto found = ids.find(value);
    if (found != ids.end()) {
        *ref = *found->second;
        return;
    }
    // The dump goes through all services, so it is made only when text tracing is on.
    if (KL_TRACE_TEXTS()) {
        KLTR_TEXT("Unresolved service reference");
        KLTR_TEXT("pVectService->size() = %d", (int)services->size());
        auto dump = [](const RpsString& s, const char* label) {
            // Lengths are in bytes and XMLCh takes two, so at most 512 code units are shown. A
            // string of 600 units is 1200 bytes and is cut to 1024.
            int bytes = (int)(s.size() * sizeof(XMLCh));
            KLTR_DATA(s.data(), bytes > 1024 ? 1024 : bytes, label);
        };
        dump(*ref, "*pSrvRef");
        dump(value, "e.substringData(1, e.length()-1 )");
        for (unsigned int i = 0; i < services->size(); i++)
            dump(services->at<CRpsService>(i)->id, "pVectService->elementAt(i)");
    }
    // An empty reference is how the caller learns that the lookup failed.
    ref->clear();
}

// Indexes the services once, then resolves the references of distribution lists, publishers and
// subscribers, stopping at the first that fails. Returns 0 or the code it also puts in the status.
// All records must have been read before, as a service may come later in the document than its
// users.
int CRpsTree::resolveRef() {
    RPS_TRACED("CRpsTree::resolveRef");
    const char* unresolved = nullptr;
    // Holds pointers to the labels inside the service records, so services must not change while
    // the index is in use.
    RpsIdIndex index;
    for (unsigned int i = 0; i < services->size(); i++) {
        const CRpsService* s = services->at<CRpsService>(i);
        // emplace leaves an existing entry alone. If services "A" and "B" both have the identifier
        // "S.1", references to "S.1" become "A"; assignment through the subscript operator would
        // give "B".
        index.emplace(s->id, &s->label);
    }
    for (unsigned int d = 0; d < distLists->size() && !unresolved; d++) {
        CRefVector* refs = distLists->at<CRpsDistList>(d)->references;
        for (unsigned int i = 0; i < refs->size() && !unresolved; i++) {
            RpsString* ref = refs->at<RpsString>(i);
            rsvService(ref, index);
            // An entry that was empty from the start fails too: recurse admits no service with an
            // empty identifier, so the lookup cannot succeed.
            if (ref->empty()) unresolved = "unresolved distribution list service reference";
        }
    }
    for (unsigned int i = 0; i < publishers->size() && !unresolved; i++) {
        CRpsPublisher* p = publishers->at<CRpsPublisher>(i);
        // Before the lookup, empty means that the publisher names no sender, which is allowed;
        // after it, empty means unresolved. The test must therefore come first. Subscribers get
        // the same treatment below.
        if (p->senderRef.empty()) continue;
        rsvService(&p->senderRef, index);
        if (p->senderRef.empty()) unresolved = "unresolved publisher sender service reference";
    }
    for (unsigned int i = 0; i < subscribers->size() && !unresolved; i++) {
        CRpsSubscriber* s = subscribers->at<CRpsSubscriber>(i);
        if (!s->senderRef.empty()) {
            rsvService(&s->senderRef, index);
            if (s->senderRef.empty()) {
                unresolved = "unresolved subscriber sender service reference";
                // Leaves before the receiver is looked up, so that the message about the sender is
                // not replaced.
                break;
            }
        }
        if (!s->receiverRef.empty()) {
            rsvService(&s->receiverRef, index);
            if (s->receiverRef.empty())
                unresolved = "unresolved subscriber receive service reference";
        }
    }
    if (!unresolved) return 0;
    KLTR_TEXT("%s", unresolved);
    errorHandler->setStatus(KL_ERR_RPS_UNRESOLVED_SRV_REF, 0);
    return KL_ERR_RPS_UNRESOLVED_SRV_REF;
}

/* ---- lookups --------------------------------------------------------------------------- */

CRpsRecord* CRpsTree::findRecord(CRefVector* v, const char* name, int len) const {
    // The vectors are null in a tree whose Initialize did not complete; nothing is found there.
    if (v == nullptr) return nullptr;
    char key[KLRPS_MAX_NAME + 2];
    rpsCopyName(key, name, len);
    // Labels are Unicode and the caller's name is in the local encoding, so the name is converted
    // once, ahead of the loop. The search is linear, the comparison is exact, and of several
    // records with the same label the first is returned.
    const RpsString wanted = rpsFromLocal(key);
    for (unsigned int i = 0; i < v->size(); i++) {
        CRpsRecord* r = v->at<CRpsRecord>(i);
        if (r->label == wanted) return r;
    }
    return nullptr;
}

CRpsRecord* CRpsTree::findRecordOrReport(CRefVector* v, const char* name, int len,
                                         const char* format, int32_t code) {
    CRpsRecord* r = findRecord(v, name, len);
    if (r == nullptr) {
        char key[KLRPS_MAX_NAME + 2];
        // Copied again for the trace because the caller's name comes with a length and need not
        // end in a null.
        rpsCopyName(key, name, len);
        KLTR_TEXT(format, key);
        errorHandler->setStatus(code, 0);
    }
    return r;
}

// Translates between two conventions: record operations return 0 for success, tree operations 1.
// The record's own code goes into the status unchanged.
int CRpsTree::recordDone(int rc, const char* what) {
    if (rc == 0) return 1;
    KLTR_TEXT("%s", what);
    errorHandler->setStatus(rc, 0);
    return 0;
}

// On success the count is also the limit for getName with KLRPS_DISTLIST and KLRPS_SENDER: a count
// of 3 allows the indexes 0 to 2. On failure *count is left as it was.
int CRpsTree::getDistListSenderCount(const char* name, int nameLen, int32_t* count) {
    RPS_TRACED("CRpsTree::getDistListSenderCount");
    CRpsDistList* dl = findOrReport<CRpsDistList>(distLists, name, nameLen, "%s distlist not found",
                                                  KL_ERR_RPS_DISTLIST_NOT_FOUND);
    if (dl == nullptr) return 0;
    *count = (int32_t)dl->references->size();
    return 1;
}

int CRpsTree::updatePolicy(const char* name, int nameLen, KLHPOL policy) {
    RPS_TRACED("CRpsTree::updatePolicy");
    CRpsPolicy* p = findOrReport<CRpsPolicy>(policies, name, nameLen, "%s - policy name not found",
                                             KL_ERR_RPS_POLICY_NOT_FOUND);
    if (p == nullptr) return KL_ERR_RPS_POLICY_NOT_FOUND;
    return recordDone(p->applyToPolicy(policy), "error in updating policy");
}

int CRpsTree::updateService(const char* name, int nameLen, KLHSRV service) {
    RPS_TRACED("CRpsTree::updateService");
    CRpsService* s = findOrReport<CRpsService>(services, name, nameLen, "service name not found",
                                               KL_ERR_RPS_SERVICE_NOT_FOUND);
    if (s == nullptr) return KL_ERR_RPS_SERVICE_NOT_FOUND;
    return recordDone(s->applyToService(service), "error in updating service");
}

int CRpsTree::updateLibrary(const char* name, int nameLen, KLHLIB library) {
    RPS_TRACED("CRpsTree::updateLibrary");
    // The libraries are the records made from "PolicyHandler" elements, hence the vector's
    // different name.
    CRpsLibrary* l = findOrReport<CRpsLibrary>(
        policyHandlers, name, nameLen, "%s - library name not found", KL_ERR_RPS_LIBRARY_NOT_FOUND);
    if (l == nullptr) return KL_ERR_RPS_LIBRARY_NOT_FOUND;
    return recordDone(l->applyToLibrary(library), "error in updating library");
}

// Each branch only points text at a string inside a record; the checks, the conversion and the
// copy are shared below. index matters just for distribution lists and the handler list. On
// failure the code is in the status, and neither buffer nor *length has been written.
int CRpsTree::getName(int objectType, const char* name, int nameLen, int nameType, int index,
                      char* buffer, int bufferLen, int32_t* length) {
    RPS_TRACED("CRpsTree::getName");
    const RpsString* text = nullptr;
    // Each branch that searches by name sets this before searching, so a text still null further
    // down can be reported with the code for that object type.
    int32_t notFound = 0;
    bool badIndex = false;
    if (objectType == KLRPS_DISTLIST && nameType == KLRPS_SENDER) {
        notFound = KL_ERR_RPS_DISTLIST_NOT_FOUND;
        if (CRpsDistList* dl = find<CRpsDistList>(distLists, name, nameLen)) {
            // A negative index must be caught before the cast to unsigned, which would turn -1
            // into a huge number.
            if (index < 0 || index >= (int)dl->references->size())
                badIndex = true;
            else
                text = dl->references->at<RpsString>((unsigned int)index);
        }
    } else if (objectType == KLRPS_PUBLISHER && nameType == KLRPS_SENDER) {
        notFound = KL_ERR_RPS_PUBLISHER_NOT_FOUND;
        // After a successful load senderRef holds the service's label, not its identifier. If the
        // publisher names no sender, text points to an empty string and the result is a name of
        // length 0, not an error.
        if (CRpsPublisher* p = find<CRpsPublisher>(publishers, name, nameLen)) text = &p->senderRef;
    } else if (objectType == KLRPS_SUBSCRIBER &&
               (nameType == KLRPS_SENDER || nameType == KLRPS_RECEIVER)) {
        notFound = KL_ERR_RPS_SUBS_NOT_FOUND;
        if (CRpsSubscriber* s = find<CRpsSubscriber>(subscribers, name, nameLen))
            text = nameType == KLRPS_SENDER ? &s->senderRef : &s->receiverRef;
    } else if (objectType == KLRPS_POLICY && nameType == KLRPS_CONNECTION) {
        notFound = KL_ERR_RPS_POLICY_NOT_FOUND;
        if (CRpsPolicy* p = find<CRpsPolicy>(policies, name, nameLen)) text = &p->connectionName();
    } else if (objectType == KLRPS_HANDLER_LIST && nameType == KLRPS_POLICY_HANDLER) {
        // The name is not used here, as the list belongs to the whole tree. Either text or
        // badIndex is set, so the not-found report below is never reached with notFound still 0.
        if (index < 0 || index >= (int)policyHandlers->size())
            badIndex = true;
        else
            text = &policyHandlers->at<CRpsLibrary>((unsigned int)index)->label;
    } else {
        KLTR_TEXT("object type unknown - object type: %d, name type %d", objectType, nameType);
        errorHandler->setStatus(KL_ERR_RPS_UNKNOWN_NAME_TYPE, 0);
        return 0;
    }
    if (badIndex) {
        errorHandler->setStatus(KL_ERR_RPS_INVALID_INDEX, 0);
        return 0;
    }
    if (text == nullptr) {
        char key[KLRPS_MAX_NAME + 2];
        rpsCopyName(key, name, nameLen);
        KLTR_TEXT("object not found - object type: %d, name %s", objectType, key);
        errorHandler->setStatus(notFound, 0);
        return 0;
    }
    // Converted into a local buffer first, so that the caller's buffer stays untouched until the
    // text is known to be convertible and its length has been checked.
    char converted[1024];
    if (!rpsStrToUtf8(*text, converted, (int)sizeof converted)) {
        KLTR_TEXT("error in Unicode translation");
        errorHandler->setStatus(KL_ERR_RPS_CONVERSION_ERR, 0);
        return 0;
    }
    // Counts UTF-8 bytes, not characters: an accented letter such as é takes two.
    int n = (int)strlen(converted);
    if (n > bufferLen) {
        KLTR_TEXT("buffer too small in Unicode translation");
        errorHandler->setStatus(KL_ERR_RPS_BUFF_LEN_TOO_SMALL, 0);
        return 0;
    }
    memcpy(buffer, converted, (size_t)n + 1);
    *length = n;
    return 1;
}

// Returns 1 only if both names equal the tree's and both files still have the stamps taken at the
// last successful refresh. A 0 is no error and sets no status; it only says that this tree does
// not fit the request.
int CRpsTree::useRpsCache(const char* repos, int reposLen, const char* host, int hostLen) {
    RPS_TRACED("CRpsTree::useRpsCache");
    if (repos == nullptr || host == nullptr) return 0;
    // A length of -1 marks a null-terminated name. Other negative lengths are refused in the loop.
    if (reposLen == -1) reposLen = (int)strlen(repos);
    if (hostLen == -1) hostLen = (int)strlen(host);
    /* Whole names: "klt.xml" must not be handed the tree of "klt.xml.old". */
    struct {
        const char* stored;
        const char* given;
        int len;
        const RpsFileTime* time;
        const char* mismatch;
        const char* cantOpen;
        const char* stale;
    } files[] = {
        {reposName, repos, reposLen, &reposTime, "XML File Name mismatch (%d), (%s)",
         "Can't open XML File (%s)", "XML file timestamp  mismatch"},
        {hostFileName, host, hostLen, &hostFileTime, "Host File Name mismatch (%d), (%s)",
         "Can't open Host File (%s)", "Host file timestamp  mismatch"},
    };
    for (const auto& f : files) {
        char given[KLRPS_MAX_NAME + 2];
        if (f.len < 0 || f.len > KLRPS_MAX_NAME) return 0;
        rpsCopyName(given, f.given, f.len);
        // The lengths are compared first, which keeps memcmp within both names and rules out a
        // match on a mere prefix.
        if ((int)strlen(f.stored) != f.len || memcmp(f.stored, f.given, (size_t)f.len) != 0) {
            KLTR_TEXT("Cache File Name %s", f.stored);
            KLTR_TEXT(f.mismatch, f.len, given);
            return 0;
        }
        RpsFileTime now;
        if (!rpsFileTime(given, &now)) {
            KLTR_TEXT(f.cantOpen, given);
            return 0;
        }
        // Tests for equality, not for a newer time, so a file replaced by an older copy counts as
        // changed too.
        if (!(now == *f.time)) {
            KLTR_TEXT("%s", f.stale);
            return 0;
        }
    }
    return 1;
}

// Reports success even without a vector, with a count of 0. The count is the limit for the index
// that getName takes with KLRPS_HANDLER_LIST.
int CRpsTree::getPolicyHandlerCount(int32_t* count) {
    *count = policyHandlers ? (int32_t)policyHandlers->size() : 0;
    return 1;
}

// A policy record has a single set of connection settings, so each policy that is found counts as
// one. The lookup serves only to report an unknown name.
int CRpsTree::getConnectionDefnCount(const char* name, int nameLen, int32_t* count) {
    RPS_TRACED("CRpsTree::getConnectionDefnCount");
    if (findOrReport<CRpsPolicy>(policies, name, nameLen, " %s - policy not found",
                                 KL_ERR_RPS_POLICY_NOT_FOUND) == nullptr)
        return 0;
    *count = 1;
    return 1;
}

int CRpsTree::getLibraryInvCount(const char* name, int nameLen, int32_t* count) {
    RPS_TRACED("CRpsTree::getLibraryInvCount");
    CRpsPolicy* p = findOrReport<CRpsPolicy>(policies, name, nameLen, "%s - policy not found",
                                             KL_ERR_RPS_POLICY_NOT_FOUND);
    if (p == nullptr) return 0;
    *count = p->getLibraryInvCount();
    return 1;
}

// The index is not checked here but passed to the policy record; a nonzero return from it becomes
// the tree's status and a result of 0.
int CRpsTree::getConnectionDefn(const char* name, int nameLen, int index, ConnDefn* defn) {
    RPS_TRACED("CRpsTree::getConnectionDefn");
    CRpsPolicy* p = findOrReport<CRpsPolicy>(policies, name, nameLen, "policy not found - name: %s",
                                             KL_ERR_RPS_POLICY_NOT_FOUND);
    if (p == nullptr) return 0;
    return recordDone(p->fillConnectionDefn(index, defn), "get connection definition error");
}

// Follows the same pattern as getConnectionDefn, with the invocations that the policy record owns.
int CRpsTree::getLibraryInv(const char* name, int nameLen, int index, KLLIBINV* inv) {
    RPS_TRACED("CRpsTree::getLibraryInv");
    CRpsPolicy* p = findOrReport<CRpsPolicy>(policies, name, nameLen, "policy not found - name: %s",
                                             KL_ERR_RPS_POLICY_NOT_FOUND);
    if (p == nullptr) return 0;
    return recordDone(p->getLibraryInv(index, inv), "get library invocation error");
}
