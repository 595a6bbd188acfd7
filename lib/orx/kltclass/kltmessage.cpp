// KlMessage: one core message: data with its offset, properties, ids, elements, topics and
// filters. Texts come back through zeroed buffers one byte longer than the length the core is
// given, so a text that fills that length exactly still ends in a NUL.
#include <string.h>

#include <memory>
#include <new>

#include "kltcsession.h"

using kltc::Frame;

namespace {

long textLength(const char* text) { return text ? (long)strlen(text) : 0; }

}  // namespace

KlMessage::KlMessage(KlSession& session, const char* messageName) {
    construct("KlMessage::KlMessage(KlSession&,char *)", "KlMessage", &session, "messageName",
              messageName);
}

KlMessage::~KlMessage() { kltc::destructorTrace("KlMessage:: !!Destructor !!", "KlMessage", this); }

// ---- elements ----

void KlMessage::deleteElement(int elementIndex) {
    setIntCall("KlMessage::deleteElement(int)", "elementIndex", elementIndex, "deleteElement",
               "klMsgDeleteElement failed", klMsgDeleteElement);
}

void KlMessage::deleteNamedElement(const char* elementName, int elementIndex) {
    Frame f("KlMessage::deleteNamedElement(char *,int)");
    f.in("elementName", elementName);
    f.in("elementIndex", (long)elementIndex);
    klMsgDeleteNamedElement((KLHMSG)handle_, elementIndex, (KLLONG)textLength(elementName),
                            const_cast<char*>(elementName), &f.cc, &f.rc);
    checkCall(f.label, "deleteNamedElement", "klMsgDeleteNamedElement failed", f.cc, f.rc);
}

int KlMessage::getElementCount() {
    return getIntCall("KlMessage::getElementCount()", "getElementCount",
                      "klMsgGetElementCount failed", "count", klMsgGetElementCount);
}

int KlMessage::getNamedElementCount(const char* elementName) {
    Frame f("KlMessage::getNamedElementCount(char *)");
    f.in("elementName", elementName);
    KLLONG count = 0;
    klMsgGetNamedElementCount((KLHMSG)handle_, (KLLONG)textLength(elementName),
                              const_cast<char*>(elementName), &count, &f.cc, &f.rc);
    checkCall(f.label, "getNamedElementCount", "klMsgGetNamedElementCount failed", f.cc, f.rc);
    f.returned("elem_count", (long)count);
    return count;
}

// ---- properties ----

int KlMessage::getCCSID() {
    return getIntCall("KlMessage::getCCSID()", "getCCSID", "klMsgGetCCSID failed", "CCSID",
                      klMsgGetCCSID);
}
void KlMessage::setCCSID(int codedCharSetId) {
    setIntCall("KlMessage::setCCSID(int)", "codedCharSetId", codedCharSetId, "setCCSID",
               "klMsgSetCCSID failed", klMsgSetCCSID);
}
int KlMessage::getElementCCSID() {
    return getIntCall("KlMessage::getElementCCSID()", "getElementCCSID",
                      "klMsgGetElementCCSID failed", "CCSID", klMsgGetElementCCSID);
}
void KlMessage::setElementCCSID(int elementCCSID) {
    setIntCall("KlMessage::setElementCCSID(int)", "elementCCSID", elementCCSID, "setElementCCSID",
               "klMsgSetElementCCSID failed", klMsgSetElementCCSID);
}
int KlMessage::getType() {
    return getIntCall("KlMessage::getType()", "getType", "klMsgGetType failed", "type",
                      klMsgGetType);
}
void KlMessage::setType(int type) {
    setIntCall("KlMessage::setType(int)", "type", type, "setType", "klMsgSetType failed",
               klMsgSetType);
}
int KlMessage::getReportCode() {
    return getIntCall("KlMessage::getReportCode()", "getReportCode", "klMsgGetReportCode failed",
                      "reportCode", klMsgGetReportCode);
}
void KlMessage::setReportCode(int reportCode) {
    setIntCall("KlMessage::setReportCode(int)", "reportCode", reportCode, "setReportCode",
               "klMsgSetReportCode failed", klMsgSetReportCode);
}
int KlMessage::getGroupStatus() {
    return getIntCall("KlMessage::getGroupStatus()", "getGroupStatus", "klMsgGetGroupStatus failed",
                      "gs", klMsgGetGroupStatus);
}
void KlMessage::setGroupStatus(int groupStatus) {
    setIntCall("KlMessage::setGroupStatus(int)", "groupStatus", groupStatus, "setGroupStatus",
               "klMsgSetGroupStatus failed", klMsgSetGroupStatus);
}
int KlMessage::getDataLength() {
    return getIntCall("KlMessage::getDataLength()", "getDataLength", "klMsgGetDataLength failed",
                      "length", klMsgGetDataLength);
}
int KlMessage::getDataOffset() {
    return getIntCall("KlMessage::getDataOffset()", "getDataOffset", "klMsgGetDataOffset failed",
                      "offset", klMsgGetDataOffset);
}
void KlMessage::setDataOffset(int offset) {
    setIntCall("KlMessage::setDataOffset(int)", "offset", offset, "setDataOffset",
               "klMsgSetDataOffset failed", klMsgSetDataOffset);
}

KlString KlMessage::getFormat() {
    return getTextCall("KlMessage::getFormat()", "getFormat", "klMsgGetFormat failed", "format",
                       klMsgGetFormat, 128);
}

void KlMessage::setFormat(const char* format) {
    setTextCall("KlMessage::setFormat(char *)", "format", format, "setFormat",
                "klMsgSetFormat failed", klMsgSetFormat);
}

// ---- ids ----

KlBytes KlMessage::getCorrelationId() {
    Frame f("KlMessage::getCorrelationId()");
    unsigned char buffer[1024] = {};
    KLLONG length = 0;
    klMsgGetCorrelId((KLHMSG)handle_, sizeof buffer, &length, buffer, &f.cc, &f.rc);
    checkCall(f.label, "getCorrelationId", "klMsgGetCorrelId failed", f.cc, f.rc);
    return KlBytes(buffer, length < 0 || length > 1024 ? 0 : length);
}

void KlMessage::setCorrelationId(KlBytes& bytes) {
    Frame f("KlMessage::setCorrelationId(KlBytes&)");
    klMsgSetCorrelId((KLHMSG)handle_, (KLLONG)bytes.length(),
                     const_cast<unsigned char*>(bytes.dataPtr()), &f.cc, &f.rc);
    checkCall(f.label, "setCorrelationId", "klMsgSetCorrelId failed", f.cc, f.rc);
}

KlBytes KlMessage::getMessageId() {
    Frame f("KlMessage::getMessageId()");
    unsigned char buffer[1024] = {};
    KLLONG length = 0;
    klMsgGetMsgId((KLHMSG)handle_, sizeof buffer, &length, buffer, &f.cc, &f.rc);
    checkCall(f.label, "getMessageId", "klMsgGetMessageId failed", f.cc, f.rc);
    return KlBytes(buffer, length < 0 || length > 1024 ? 0 : length);
}

// ---- data ----

KlBytes KlMessage::readBytes(int length) {
    Frame f("KlMessage::readBytes(int)");
    f.in("length", (long)length);
    size_t size = length > 0 ? (size_t)length : 1;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer) {
        // A length the heap cannot give is reported like any failed call, never as
        // std::bad_alloc.
        methodName_ = f.label;
        f.exitWith(16);
        throw KlErrorException("KlMessage", "readBytes", "new readBytes buffer failed", 2, 16, 0,
                               this);
    }
    KLLONG dataLength = 0;
    klMsgReadBytes((KLHMSG)handle_, length, &dataLength, buffer.get(), &f.cc, &f.rc);
    checkCall(f.label, "readBytes", "klMsgReadBytes failed", f.cc, f.rc);
    if (dataLength < 0 || (size_t)dataLength > size) dataLength = 0;
    return KlBytes(buffer.get(), dataLength);
}

void KlMessage::writeBytes(KlBytes& bytes) {
    Frame f("KlMessage::writeBytes(KlBytes&)");
    klMsgWriteBytes((KLHMSG)handle_, (KLLONG)bytes.length(),
                    const_cast<unsigned char*>(bytes.dataPtr()), &f.cc, &f.rc);
    checkCall(f.label, "writeBytes", "klMsgWriteBytes failed", f.cc, f.rc);
}

void KlMessage::reset() {
    Frame f("KlMessage::reset()");
    klMsgReset((KLHMSG)handle_, 0, &f.cc, &f.rc);
    checkCall(f.label, "reset", "klMsgReset failed", f.cc, f.rc);
}

void KlMessage::reset(int options) {
    setIntCall("KlMessage::reset(int)", "options", options, "reset", "klMsgReset failed",
               klMsgReset);
}

void KlMessage::clearErrorCodes() { clearFrame(); }
KlStatus KlMessage::getLastErrorStatus() { return lastErrorFrame(); }

KlMessage* KlSession::createMessage(const char* messageName) {
    return createObject<KlMessage>("KlSession::createMessage(char *)", "messageName", messageName,
                                   klSesCreateMessage, "createMessage", "klSesCreateMessage failed",
                                   "new KlMessage failed");
}

void KlSession::deleteMessage(KlMessage** message) {
    deleteObject("KlSession::deleteMessage(KlMessage **)", message, klSesDeleteMessage,
                 "deleteMessage", "klSesDeleteMessage failed");
}
