/* The repository reader: the reference vector, the string and attribute routines, the
   parser with its error handler, the XML platform start-up and file stamps. Used by the
   repository trees and by the directory loader; it calls nothing but the common services
   and the XML parser. */
#ifndef KLT_RPSREAD_H
#define KLT_RPSREAD_H

#include <string>
#include <sys/types.h>
#include <time.h>

#include <xercesc/dom/DOMNode.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/validators/DTD/DTDEntityDecl.hpp>

#include "klrps.h"

/* The parser's UTF-16 text (XMLCh is char16_t). */
typedef std::basic_string<XMLCh> RpsString;

/* ---- reference vector ------------------------------------------------------------------ */

/* Growable array of untyped pointers. An adopting vector frees (klFree) the elements that
   leave it; a non-adopting one leaves them to their owner. Indexes out of range are traced,
   reported and otherwise ignored. When its array cannot be allocated or grown, the vector
   throws std::bad_alloc, as the records' own allocations do, and stays as it was. */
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
    template <class T>
    T* at(unsigned int index) const {
        return static_cast<T*>(elementAt(index));
    }

  private:
    int adopt;
    unsigned int count;
    unsigned int max;
    void** array;
    CRefVector(const CRefVector&) = delete;
    CRefVector& operator=(const CRefVector&) = delete;
};

/* Adds an element that the caller made with new and that the vector's owner deletes; when the
   vector cannot take it, the element is deleted before the exception goes on. */
template <class T>
void rpsAddOwned(CRefVector* v, T* element) {
    try {
        v->addElement(element);
    } catch (...) {
        delete element;
        throw;
    }
}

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

/* Walks the subtree of root depth-first in document order, root first, without recursion (a
   file may nest elements deeper than the stack would allow). visit(node) is called on every
   node and returns whether to look inside it. */
template <class F>
void rpsWalkNodes(const xercesc::DOMNode* root, F visit) {
    const xercesc::DOMNode* n = root;
    while (n != nullptr) {
        if (visit(n) && n->getFirstChild() != nullptr) {
            n = n->getFirstChild();
            continue;
        }
        while (n != root && n->getNextSibling() == nullptr) n = n->getParentNode();
        if (n == root) break;
        n = n->getNextSibling();
    }
}

/* The same over elements: visit(element) returns whether to look inside the element; a text
   node ends its branch and nodes of other kinds are looked inside. */
template <class F>
void rpsWalk(const xercesc::DOMNode* root, F visit) {
    rpsWalkNodes(root, [&](const xercesc::DOMNode* n) {
        if (n->getNodeType() == xercesc::DOMNode::ELEMENT_NODE) return (bool)visit(n);
        return n->getNodeType() != xercesc::DOMNode::TEXT_NODE;
    });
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

/* ---- parser and status ----------------------------------------------------------------- */

/* The tree's status, a status block of its own written by the storing rule: the tree is
   shared by the sessions of the process and the XML parser reports into it as its error
   handler, so a call collects its outcome here and copies it into the caller's block as it
   leaves (getStatus). */
class CRpsErrorHandler : public xercesc::ErrorHandler {
  public:
    CRpsErrorHandler() { klErrReset(&status, KL_COMP_REPOSITORY); }
    ~CRpsErrorHandler() override {}
    void warning(const xercesc::SAXParseException& e) override;
    void error(const xercesc::SAXParseException& e) override;
    void fatalError(const xercesc::SAXParseException& e) override;
    void resetErrors() override { klErrReset(&status, KL_COMP_REPOSITORY); }
    void setStatus(int32_t code, int32_t secondary) { klErrSet(&status, code, secondary); }
    int hasFailed() const { return !klErrOk(&status); }
    void getStatus(KLERRCODE* out) const { klErrReplace(out, status.code, status.secondary); }
    KLERRCODE status;
};

/* Limits of what the reader accepts from a document: enough for any real repository or host
   file, small enough that a hostile one costs a bounded time and memory. */
struct RpsLimits {
    XMLSize_t documentBytes; /* size of a file the parser reads (the document, klt.dtd) */
    XMLSize_t memoryBytes;   /* memory the parser holds at once: its document, grammar, buffers */
};
extern const RpsLimits rpsRepositoryLimits; /* the repository (and the loader's input) */
extern const RpsLimits rpsHostFileLimits;
#define RPS_ENTITY_EXPANSIONS 10000 /* entity references expanded in one document */
#define RPS_ENTITY_VALUE_CHARS 4096 /* characters of one internal entity's value */
#define RPS_ELEMENT_ATTRIBUTES 1024 /* attributes of one element */

/* The memory of one parser: every block the parser asks for is counted and kept on a list.
   The parser refuses a document that holds more than its limit as it goes (CRpsParser); a
   request that would take it to twice the limit fails at once with the parser's out-of-memory
   exception. The blocks the parser leaves behind after such a failure are freed with this
   object. Blocks come from the XML platform's own memory manager. A few blocks given back
   of a reader's size are kept for the next request of the same size: the parser makes a
   reader of its own, some 160 KiB, for every entity reference it expands, so that a document
   of nested entities makes thousands of them before the expansion limit stops it, each a trip
   through the system's allocator (a sanitizer's allocator maps and unmaps every block
   that large). */
class RpsParserMemory : public xercesc::MemoryManager {
  public:
    RpsParserMemory(XMLSize_t limit, bool switched);
    ~RpsParserMemory() override;
    xercesc::MemoryManager* getExceptionMemoryManager() override;
    void* allocate(XMLSize_t size) override;
    void deallocate(void* p) override;
    XMLSize_t used() const { return inUse; }
    /* The descriptor of a file the parser reads (the document, klt.dtd) while it is open. One
       still open when the parser goes is closed then: after running out of memory the parser
       library may drop a file's reader without closing the file. */
    void fileOpened(int fd);
    void fileClosed(int fd);
    /* What the parse ran short of, if anything: 0, ENOMEM (the system's memory, not the
       parser's limit) or EMFILE (no file descriptor left). Set by allocate and by the opening
       of a file; the caller clears it before a parse. */
    int shortOf;
    /* Whether the allocations go through the library's allocator, whose failure switch the
       tests use: for the host file's parser, not while a parser is destroyed (the parser
       library allocates in its destructors, where it cannot take a failure), and not for the
       validating parser (its content models cannot be torn down after a failure part way). */
    bool switched;

  private:
    struct Block {
        Block* prev;
        Block* next;
        XMLSize_t size;
        XMLSize_t fromLibrary; /* made by klMalloc; also keeps what follows aligned */
    };
    Block* newBlock(XMLSize_t size);
    void freeBlock(Block* b);
    Block blocks;   /* list head */
    Block* spares;  /* blocks kept for reuse, linked by `next` */
    int spareCount; /* at most kSpares */
    XMLSize_t inUse;
    XMLSize_t limit;
    int files[4]; /* descriptors open, -1 for a free slot: the document and its DTD at most */
    RpsParserMemory(const RpsParserMemory&) = delete;
    RpsParserMemory& operator=(const RpsParserMemory&) = delete;
};

/* Lets the parser open nothing but the document and, for a validating parser, "klt.dtd" in the
   document's directory: any other external entity or document type is refused, and the parse
   then fails with a fatal error. Nothing is ever fetched over the network. */
class RpsEntityResolver : public xercesc::XMLEntityResolver {
  public:
    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier* resource) override;
    std::string dtdPath; /* the allowed DTD; empty: none */
    XMLSize_t documentBytes = 0;
    RpsParserMemory* memory = nullptr; /* the parser's, which the DTD's file is read into */
};

/* The repository parser: validating for the repository, not validating for the host file.
   It reads local files only, within the limits above (the repository's or the host file's),
   and refuses everything outside the document but the repository's own DTD. After it threw
   the parser library's OutOfMemoryException it is of no further use: delete it.
   The parse calls below stand in for the parser library's own. The memory base comes first so
   that it is built before, and destroyed after, the parser that uses it. */
class CRpsParser : private RpsParserMemory, public xercesc::XercesDOMParser {
  public:
    explicit CRpsParser(bool validate);
    ~CRpsParser() override;
    /* A local file: systemId as rpsSystemId makes it. */
    void parse(const XMLCh* systemId);
    /* A document from elsewhere (memory); its system id still places klt.dtd. */
    void parse(const xercesc::InputSource& source);
    using RpsParserMemory::shortOf;

    /* Refuse what is beyond the limits while the parse builds the document: a refusal is a
       fatal error of the parse, the parser's own clean way out. */
    void entityDecl(const xercesc::DTDEntityDecl& decl, bool isPEDecl, bool isIgnored) override;
    void startElement(const xercesc::XMLElementDecl& decl, unsigned int urlId, const XMLCh* prefix,
                      const xercesc::RefVectorOf<xercesc::XMLAttr>& attrs, XMLSize_t attrCount,
                      bool isEmpty, bool isRoot) override;
    void docCharacters(const XMLCh* chars, XMLSize_t length, bool cdataSection) override;
    void ignorableWhitespace(const XMLCh* chars, XMLSize_t length, bool cdataSection) override;
    void docComment(const XMLCh* comment) override;

  private:
    void checkMemory();
    const RpsLimits limits;
    xercesc::SecurityManager security;
    RpsEntityResolver resolver;
};

/* The code of a parse that failed: the memory or descriptor code when it ran short of one
   (shortOf as CRpsParser gives it), else otherwise; the trace names what was read. */
int32_t rpsShortOf(int shortOf, const char* what, int32_t otherwise);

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
    int valid; /* 0: the file could not be opened or read */
};
int rpsFileTime(const char* name, RpsFileTime* out);
inline bool operator==(const RpsFileTime& a, const RpsFileTime& b) {
    return a.valid && b.valid && a.seconds == b.seconds && a.nanoseconds == b.nanoseconds &&
           a.size == b.size;
}

#endif
