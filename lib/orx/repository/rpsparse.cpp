/* The repository parser and its error handler, which also keeps the status of a tree. */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <xercesc/framework/XMLAttr.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/BinInputStream.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/RuntimeException.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>
#include <xercesc/util/XMLString.hpp>

#include "rpsread.h"

using namespace xercesc;

/* A repository of 16 MiB holds tens of thousands of objects, and its document takes about
   13 times its size; a host file names a few queue managers. Deep nesting costs the parser
   some 600 bytes per level: 100,000 levels fit either limit. */
const RpsLimits rpsRepositoryLimits = {16u << 20, 256u << 20};
const RpsLimits rpsHostFileLimits = {1u << 20, 128u << 20};

/* ---- status and parser reports --------------------------------------------------------- */

static void rpsReport(CRpsErrorHandler* h, const char* kind, const SAXParseException& e,
                      int32_t code) {
    RpsString text;
    if (e.getSystemId()) text += e.getSystemId();
    if (e.getMessage()) text += e.getMessage();
    char converted[256];
    rpsStrToUtf8(text, converted, (int)sizeof converted); /* a longer text is cut */
    KLTR_TEXT(" %s: line %u, column %u %s", kind, (unsigned)e.getLineNumber(),
              (unsigned)e.getColumnNumber(), converted);
    h->setStatus(code, 0);
}

void CRpsErrorHandler::warning(const SAXParseException& e) {
    rpsReport(this, "xml warning    ", e, KL_ERR_RPS_XML_WARNING);
}
void CRpsErrorHandler::error(const SAXParseException& e) {
    rpsReport(this, "xml error      ", e, KL_ERR_RPS_XML_ERROR);
}
void CRpsErrorHandler::fatalError(const SAXParseException& e) {
    rpsReport(this, "xml fatal error", e, KL_ERR_RPS_XML_FATAL_ERROR);
}

/* ---- limits ---------------------------------------------------------------------------- */

namespace {

/* Ends the parse with a fatal error where it stands (the parser reports the exception through
   the error handler); the trace says what went beyond which limit. */
[[noreturn]] void rpsRefuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
void rpsRefuse(const char* format, ...) {
    char what[200];
    va_list ap;
    va_start(ap, format);
    vsnprintf(what, sizeof what, format, ap);
    va_end(ap);
    KLTR_TEXT("document refused: %s", what);
    /* Its text reads "'<what>' is not conformant to <limits>". */
    ThrowXML2(RuntimeException, XMLExcepts::XMLNUM_URI_Component_Not_Conformant,
              "the reader's limits", what);
}

/* A local file, read through one descriptor: only a regular file of at most the limit. Made in
   the parser's memory, and its descriptor known to the parser, so that neither outlives the
   parser when the parser library drops the stream without deleting it. */
class RpsFileStream : public BinInputStream {
  public:
    RpsFileStream(RpsParserMemory* memory, int fd, XMLSize_t limit)
        : memory(memory), fd(fd), limit(limit), pos(0) {
        memory->fileOpened(fd);
    }
    ~RpsFileStream() override {
        memory->fileClosed(fd);
        close(fd);
    }
    XMLFilePos curPos() const override { return pos; }
    const XMLCh* getContentType() const override { return nullptr; }
    XMLSize_t readBytes(XMLByte* toFill, XMLSize_t maxToRead) override {
        ssize_t n;
        do n = read(fd, toFill, maxToRead);
        while (n < 0 && errno == EINTR);
        if (n < 0) ThrowXML(RuntimeException, XMLExcepts::File_CouldNotReadFromFile);
        pos += (XMLFilePos)n;
        if (pos > limit) rpsRefuse("a file that grew beyond %lu bytes", (unsigned long)limit);
        return (XMLSize_t)n;
    }

  private:
    RpsParserMemory* memory;
    int fd;
    XMLSize_t limit;
    XMLFilePos pos;
};

class RpsFileSource : public InputSource {
  public:
    RpsFileSource(const XMLCh* systemId, const std::string& path, XMLSize_t limit,
                  RpsParserMemory* memory)
        : InputSource(systemId, memory), path(path), limit(limit), memory(memory) {}
    /* NULL when the file cannot be opened: the parser then reports that it cannot open it (a
       process without a descriptor left is noted as such). A FIFO is opened without waiting
       for a writer and then refused like any other file that is not a regular one. */
    BinInputStream* makeStream() const override {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) memory->shortOf = EMFILE;
            return nullptr;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            rpsRefuse("%s is not a regular file", path.c_str());
        }
        if ((unsigned long long)st.st_size > limit) {
            close(fd);
            rpsRefuse("%s has %lld bytes, more than %lu", path.c_str(), (long long)st.st_size,
                      (unsigned long)limit);
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        try {
            return new (memory) RpsFileStream(memory, fd, limit);
        } catch (...) {
            close(fd);
            throw;
        }
    }

  private:
    std::string path;
    XMLSize_t limit;
    RpsParserMemory* memory;
};

/* The local form of a system id. */
std::string rpsLocalPath(const XMLCh* systemId) {
    std::string out;
    char* local = XMLString::transcode(systemId);
    if (local != nullptr) out = local;
    XMLString::release(&local);
    return out;
}

} // namespace

/* ---- parser memory --------------------------------------------------------------------- */

namespace {
/* Blocks kept for reuse: of a reader's size (sizeof of the parser library's XMLReader, some
   160 KiB), at most a few; nested entities stack one reader on another. */
const XMLSize_t kSpareMin = 16u << 10;
const XMLSize_t kSpareMax = 1u << 20;
const int kSpares = 8;
} // namespace

RpsParserMemory::RpsParserMemory(XMLSize_t limit, bool switched)
    : shortOf(0), switched(switched), spares(nullptr), spareCount(0), inUse(0), limit(limit) {
    blocks.prev = blocks.next = &blocks;
    for (int& fd : files) fd = -1;
}

RpsParserMemory::~RpsParserMemory() {
    for (int fd : files)
        if (fd >= 0) close(fd);
    while (blocks.next != &blocks) deallocate(blocks.next + 1);
    while (spares != nullptr) {
        Block* b = spares;
        spares = b->next;
        freeBlock(b);
    }
}

void RpsParserMemory::fileOpened(int fd) {
    for (int& slot : files)
        if (slot < 0) {
            slot = fd;
            return;
        }
}

void RpsParserMemory::fileClosed(int fd) {
    for (int& slot : files)
        if (slot == fd) slot = -1;
}

MemoryManager* RpsParserMemory::getExceptionMemoryManager() {
    return XMLPlatformUtils::fgMemoryManager->getExceptionMemoryManager();
}

void* RpsParserMemory::allocate(XMLSize_t size) {
    if (size > 2 * limit - inUse) {
        KLTR_TEXT("document refused: the parser would hold more than %lu bytes",
                  (unsigned long)(2 * limit));
        throw OutOfMemoryException();
    }
    Block* b = nullptr;
    for (Block** at = &spares; *at != nullptr; at = &(*at)->next) {
        if ((*at)->size != size) continue;
        b = *at;
        *at = b->next;
        spareCount--;
        break;
    }
    if (b == nullptr) b = newBlock(size);
    b->size = size;
    b->prev = &blocks;
    b->next = blocks.next;
    blocks.next->prev = b;
    blocks.next = b;
    inUse += size;
    return b + 1;
}

void RpsParserMemory::deallocate(void* p) {
    if (p == nullptr) return;
    Block* b = static_cast<Block*>(p) - 1;
    b->prev->next = b->next;
    b->next->prev = b->prev;
    inUse -= b->size;
    if (b->size >= kSpareMin && b->size <= kSpareMax && spareCount < kSpares) {
        b->next = spares;
        spares = b;
        spareCount++;
        return;
    }
    freeBlock(b);
}

/* A block from the XML platform's memory manager, or from the library's allocator (switched);
   the platform's manager throws when it has none, so does this. */
RpsParserMemory::Block* RpsParserMemory::newBlock(XMLSize_t size) {
    Block* b = nullptr;
    try {
        if (switched)
            b = size < (XMLSize_t)-1 - sizeof(Block)
                    ? static_cast<Block*>(klMalloc("XML parser", sizeof(Block) + size))
                    : nullptr;
        else
            b = static_cast<Block*>(
                XMLPlatformUtils::fgMemoryManager->allocate(sizeof(Block) + size));
    } catch (...) {
        b = nullptr;
    }
    if (b == nullptr) {
        KLTR_TEXT("XML parser out of memory");
        shortOf = ENOMEM;
        throw OutOfMemoryException();
    }
    b->fromLibrary = switched;
    return b;
}

void RpsParserMemory::freeBlock(Block* b) {
    if (b->fromLibrary)
        klFree("XML parser", b);
    else
        XMLPlatformUtils::fgMemoryManager->deallocate(b);
}

/* ---- external entities ----------------------------------------------------------------- */

InputSource* RpsEntityResolver::resolveEntity(XMLResourceIdentifier* resource) {
    const XMLCh* sys = resource->getSystemId();
    if (!dtdPath.empty() && sys != nullptr &&
        (XMLString::equals(sys, u"klt.dtd") || XMLString::equals(sys, u"./klt.dtd")))
        return new (memory) RpsFileSource(sys, dtdPath, documentBytes, memory);
    if (KL_TRACE_TEXTS()) {
        char shown[256];
        rpsStrToUtf8(sys ? sys : u"", shown, (int)sizeof shown);
        KLTR_TEXT("external entity refused: %s", shown);
    }
    return nullptr; /* the parser resolves nothing itself: the parse fails */
}

/* ---- parser ---------------------------------------------------------------------------- */

int32_t rpsShortOf(int shortOf, const char* what, int32_t otherwise) {
    int32_t code = klErrShortage(shortOf);
    if (code == KL_ERR_INSUFFICIENT_MEMORY) KLTR_TEXT("%s: out of memory", what);
    if (code == KL_ERR_NO_FILE_DESCRIPTOR) KLTR_TEXT("%s: no file descriptor left", what);
    if (code != KL_ERR_OK) return code;
    KLTR_TEXT("Error parsing %s:", what);
    return otherwise;
}

CRpsParser::CRpsParser(bool validate)
    : RpsParserMemory((validate ? rpsRepositoryLimits : rpsHostFileLimits).memoryBytes, !validate),
      XercesDOMParser(nullptr, static_cast<RpsParserMemory*>(this)),
      limits(validate ? rpsRepositoryLimits : rpsHostFileLimits) {
    resolver.memory = this;
    setValidationScheme(validate ? XercesDOMParser::Val_Always : XercesDOMParser::Val_Never);
    setDoNamespaces(false);
    setDoSchema(false);
    setLoadSchema(false);
    setLoadExternalDTD(validate);
    resolver.documentBytes = limits.documentBytes;
    setXMLEntityResolver(&resolver);
    setDisableDefaultEntityResolution(true);
    security.setEntityExpansionLimit(RPS_ENTITY_EXPANSIONS);
    setSecurityManager(&security);
}

CRpsParser::~CRpsParser() { switched = false; }

void CRpsParser::parse(const XMLCh* systemId) {
    RpsFileSource source(systemId, rpsLocalPath(systemId), limits.documentBytes, this);
    parse(static_cast<const InputSource&>(source));
}

void CRpsParser::parse(const InputSource& source) {
    shortOf = 0;
    resolver.dtdPath.clear();
    if (getValidationScheme() != Val_Never && source.getSystemId() != nullptr) {
        std::string dir = rpsLocalPath(source.getSystemId());
        dir.erase(dir.find_last_of('/') + 1); /* no '/': npos + 1, the whole name */
        resolver.dtdPath = dir + "klt.dtd";
    }
    XercesDOMParser::parse(source);
}

void CRpsParser::checkMemory() {
    if (used() > limits.memoryBytes)
        rpsRefuse("a document that takes more than %lu bytes", (unsigned long)limits.memoryBytes);
}

void CRpsParser::docCharacters(const XMLCh* chars, XMLSize_t length, bool cdataSection) {
    checkMemory();
    XercesDOMParser::docCharacters(chars, length, cdataSection);
}

void CRpsParser::ignorableWhitespace(const XMLCh* chars, XMLSize_t length, bool cdataSection) {
    checkMemory();
    XercesDOMParser::ignorableWhitespace(chars, length, cdataSection);
}

void CRpsParser::docComment(const XMLCh* comment) {
    checkMemory();
    XercesDOMParser::docComment(comment);
}

void CRpsParser::entityDecl(const DTDEntityDecl& decl, bool isPEDecl, bool isIgnored) {
    checkMemory();
    if (decl.getValueLen() > RPS_ENTITY_VALUE_CHARS)
        rpsRefuse("an entity value of %lu characters, more than %d",
                  (unsigned long)decl.getValueLen(), RPS_ENTITY_VALUE_CHARS);
    XercesDOMParser::entityDecl(decl, isPEDecl, isIgnored);
}

void CRpsParser::startElement(const XMLElementDecl& decl, unsigned int urlId, const XMLCh* prefix,
                              const RefVectorOf<XMLAttr>& attrs, XMLSize_t attrCount, bool isEmpty,
                              bool isRoot) {
    checkMemory();
    if (attrCount > RPS_ELEMENT_ATTRIBUTES)
        rpsRefuse("an element with %lu attributes, more than %d", (unsigned long)attrCount,
                  RPS_ELEMENT_ATTRIBUTES);
    XercesDOMParser::startElement(decl, urlId, prefix, attrs, attrCount, isEmpty, isRoot);
}
