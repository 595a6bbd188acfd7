/* The repository parser and its error handler, which also keeps the status of a tree. */
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
#include <xercesc/util/XMLResourceIdentifier.hpp>

#include "rpsread.h"

using namespace xercesc;

/* ---- status and parser reports --------------------------------------------------------- */

void CRpsErrorHandler::setStatus(int32_t newCode, int32_t newSecondary) {
    int32_t cur = KL_ERR_LEVEL(code);
    if (KL_ERR_LEVEL(newCode) > cur && cur < KL_LEVEL_FAILED) {
        code = newCode;
        secondary = newSecondary;
    }
}

static void rpsReport(CRpsErrorHandler* h, const char* kind, const SAXParseException& e, int32_t code) {
    RpsString text;
    if (e.getSystemId()) text += e.getSystemId();
    if (e.getMessage()) text += e.getMessage();
    char converted[256];
    rpsStrToUtf8(text, converted, (int)sizeof converted);   /* a longer text is cut */
    KLTR_TEXT(" %s: line %u, column %u %s", kind, (unsigned)e.getLineNumber(), (unsigned)e.getColumnNumber(), converted);
    h->setStatus(code, 0);
}

void CRpsErrorHandler::warning(const SAXParseException& e) { rpsReport(this, "xml warning    ", e, KL_ERR_RPS_XML_WARNING); }
void CRpsErrorHandler::error(const SAXParseException& e) { rpsReport(this, "xml error      ", e, KL_ERR_RPS_XML_ERROR); }
void CRpsErrorHandler::fatalError(const SAXParseException& e) { rpsReport(this, "xml fatal error", e, KL_ERR_RPS_XML_FATAL_ERROR); }

namespace {
/* Refuses external entities and document types that name anything but a local file, so a
   repository or host file cannot make the library reach out over the network. */
class RpsLocalEntities : public XMLEntityResolver {
public:
    InputSource* resolveEntity(XMLResourceIdentifier* r) override {
        const XMLCh* sys = r->getSystemId();
        if (sys == nullptr) return nullptr;
        for (const XMLCh* p = sys; *p && *p != u'/'; p++) {
            if (*p != u':') continue;
            if (p - sys == 4 && (sys[0] | 0x20) == u'f' && (sys[1] | 0x20) == u'i' && (sys[2] | 0x20) == u'l' && (sys[3] | 0x20) == u'e')
                return nullptr;
            static const XMLByte empty[1] = {0};
            return new MemBufInputSource(empty, 0, sys, false);
        }
        return nullptr;
    }
};
RpsLocalEntities rpsLocalEntities;
}  // namespace

CRpsParser::CRpsParser(bool validate) {
    setValidationScheme(validate ? XercesDOMParser::Val_Always : XercesDOMParser::Val_Never);
    setDoNamespaces(false);
    setLoadExternalDTD(validate);
    setXMLEntityResolver(&rpsLocalEntities);
    security.setEntityExpansionLimit(10000);
    setSecurityManager(&security);
}

CRpsParser::~CRpsParser() {}
