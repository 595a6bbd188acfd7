/* Host file: maps a connection name to the queue-manager name that the first
   "queueManagerNames" element of the host file gives for it. Read afresh on every call, within
   the host file's limits (rpsHostFileLimits). */
#include <errno.h>
#include <memory>
#include <string.h>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/sax/ErrorHandler.hpp>

#include "rpstree.h"

using namespace xercesc;

namespace {

/* Notes that the file is not well-formed XML (or cannot be read); every other report is
   ignored and the document the parser built is searched. */
class RpsHostErrors : public ErrorHandler {
  public:
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException&) override {}
    void fatalError(const SAXParseException&) override { failed = true; }
    void resetErrors() override { failed = false; }
    bool failed = false;
};

/* The host-file lookup after the status block is set; returns the code. */
int32_t rpsMapHostName(int32_t hostFileLen, const char* hostFile, int32_t nameLen,
                       const char* connName, int32_t buffLen, int32_t* pLen, char* buff) {
    int32_t given = hostFileLen;
    if (hostFileLen == -1) hostFileLen = hostFile ? (int32_t)strlen(hostFile) : -1;
    if (hostFileLen < 0 || hostFileLen > KLRPS_MAX_NAME ||
        (hostFile == nullptr && hostFileLen > 0)) {
        KLTR_TEXT("host file name error - name length %d", (int)given);
        return KL_ERR_HST_FILENAME_LENGTH_ERR;
    }
    given = nameLen;
    if (nameLen == -1) nameLen = connName ? (int32_t)strlen(connName) : -1;
    if (nameLen < 0 || nameLen > KLRPS_MAX_NAME || (connName == nullptr && nameLen > 0)) {
        KLTR_TEXT("host name error - name length %d", (int)given);
        return KL_ERR_HST_NAME_LENGTH_ERR;
    }
    if (pLen == nullptr || buff == nullptr) return KL_ERR_NULL_POINTER;
    if (!rpsXmlPlatformInit()) return KL_ERR_PARSER_INIT_ERR;

    char fileName[KLRPS_MAX_NAME + 2], key[KLRPS_MAX_NAME + 2];
    rpsCopyName(fileName, hostFile, hostFileLen);
    rpsCopyName(key, connName, nameLen);
    /* the parser's locks (its transcoder's among them) are not the library's: a fork waits */
    int entered = klForkOutsideEnter();
    int32_t rc = rpsHostLookup(nullptr, fileName, key, buffLen, pLen, buff);
    klForkOutsideLeave(entered);
    return rc;
}

/* The lookup in a parsed host file; the internal code. */
int32_t rpsHostFind(DOMDocument* doc, const char* key, int32_t buffLen, int32_t* pLen, char* buff) {
    DOMNodeList* found = doc->getElementsByTagName(u"queueManagerNames");
    if (found == nullptr || found->getLength() == 0) {
        KLTR_TEXT("host name not found");
        return KL_ERR_HST_CONN_NAME_NOT_FOUND;
    }
    if (buffLen > 0) memset(buff, 0, (size_t)buffLen);
    *pLen = 0;
    const RpsString wanted = rpsFromLocal(key);
    const DOMNamedNodeMap* attrs = found->item(0)->getAttributes();
    for (XMLSize_t i = 0; attrs != nullptr && i < attrs->getLength(); i++) {
        const DOMNode* a = attrs->item(i);
        const RpsString name = a->getNodeName() ? a->getNodeName() : u"";
        KLTR_TEXT("length of Name[%d]: %d", (int)i, (int)name.size());
        int bytes = (int)(name.size() * sizeof(XMLCh));
        KLTR_DATA(name.data(), bytes > 1024 ? 1024 : bytes, "Name in host file:");
        if (name != wanted) continue;
        char value[1024];
        if (!rpsStrToUtf8(a->getNodeValue() ? a->getNodeValue() : u"", value, (int)sizeof value)) {
            KLTR_TEXT("conversion error");
            return KL_ERR_HST_CONVERSION_ERR;
        }
        int32_t n = (int32_t)strlen(value);
        if (n >= buffLen) { /* the value and its terminator must fit */
            KLTR_TEXT("buffer length too small for translation");
            return KL_ERR_HST_BUFF_LEN_TOO_SMALL;
        }
        memcpy(buff, value, (size_t)n + 1);
        *pLen = n;
        return KL_ERR_OK;
    }
    KLTR_TEXT("Host name (len %d): (%s)", (int)strlen(key), key);
    KLTR_TEXT("hostname not found");
    return KL_ERR_HST_CONN_NAME_NOT_FOUND;
}

} // namespace

int32_t rpsHostLookup(const InputSource* source, const char* fileName, const char* key,
                      int32_t buffLen, int32_t* pLen, char* buff) {
    /* Everything the parser made, the document and the file it read included, goes with it;
       nothing the parser or the lookup throws (out of memory) leaves here. */
    int shortOf = 0;
    try {
        std::unique_ptr<CRpsParser> parser(new CRpsParser(false));
        RpsHostErrors errors;
        parser->setErrorHandler(&errors);
        try {
            if (source != nullptr) {
                parser->parse(*source);
            } else {
                RpsString systemId = rpsSystemId(fileName);
                parser->parse(systemId.c_str());
            }
        } catch (...) {
            errors.failed = true;
        }
        shortOf = parser->shortOf;
        DOMDocument* doc = errors.failed ? nullptr : parser->getDocument();
        if (doc != nullptr) return rpsHostFind(doc, key, buffLen, pLen, buff);
    } catch (...) {
        shortOf = ENOMEM; /* the parser or the lookup could not get memory */
    }
    return rpsShortOf(shortOf, "host file", KL_ERR_HST_FILE_PARSE_ERR);
}

extern "C" int klRpsMapHostName(KLHRPS, int32_t, int32_t, int32_t hostFileLen, const char* hostFile,
                                int32_t nameLen, const char* connName, int32_t buffLen,
                                int32_t* pLen, char* buff, KLERRCODE* status) {
    if (status == nullptr) return 0;
    /* No lock: the parser and the document are the call's own, so other threads go on while
       a host file is read. */
    KLTR_ENTRY("klRpsMapHostName");
    klErrReset(status, KL_COMP_REPOSITORY);
    if (KL_TRACE_TEXTS()) {
        char shown[KLRPS_MAX_NAME + 2];
        int32_t len = nameLen == -1 && connName ? (int32_t)strlen(connName) : nameLen;
        rpsCopyName(shown, connName, len > KLRPS_MAX_NAME ? KLRPS_MAX_NAME : len);
        KLTR_TEXT("Host name (len %d): (%s)", (int)nameLen, shown);
    }
    klErrSet(status, rpsMapHostName(hostFileLen, hostFile, nameLen, connName, buffLen, pLen, buff),
             0);
    KLTR_EXIT("klRpsMapHostName", status->code);
    return klErrOk(status);
}
