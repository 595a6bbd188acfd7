// KlMessage: one core message: data with its offset, properties, ids, elements, topics and
// filters. Texts come back through zeroed buffers one byte longer than the length the core is
// given, so a text that fills that length exactly still ends in a NUL.
#include <string.h>

#include <memory>
#include <new>

#include "kltcsession.h"

using kltc::Frame;

namespace {

// The length leaves out the closing NUL, as the core takes length and name apart: "price" gives 5,
// and a null name gives 0 with the null pointer passed along.
long textLength(const char* text) { return text ? (long)strlen(text) : 0; }

} // namespace

KlMessage::KlMessage(KlSession& session, const char* messageName) {
    construct("KlMessage::KlMessage(KlSession&,char *)", "KlMessage", &session, "messageName",
              messageName);
}

// Just traces: the core message is deleted through KlSession::deleteMessage().
KlMessage::~KlMessage() { kltc::destructorTrace("KlMessage:: !!Destructor !!", "KlMessage", this); }

// ---- elements ----

void KlMessage::deleteElement(int elementIndex) {
    // Works through the setter helper because the core function has a setter's shape: handle, one
    // integer, cc and rc.
    setIntCall("KlMessage::deleteElement(int)", "elementIndex", elementIndex, "deleteElement",
               "klMsgDeleteElement failed", klMsgDeleteElement);
}

void KlMessage::deleteNamedElement(const char* elementName, int elementIndex) {
    Frame f("KlMessage::deleteNamedElement(char *,int)");
    f.in("elementName", elementName);
    f.in("elementIndex", (long)elementIndex);
    // The core wants the index ahead of the name, and the length ahead of the text, unlike this
    // method's own parameters.
    klMsgDeleteNamedElement((KLHMSG)handle_, elementIndex, (KLLONG)textLength(elementName),
                            elementName, &f.cc, &f.rc);
    checkCall(f.label, "deleteNamedElement", "klMsgDeleteNamedElement failed", f.cc, f.rc);
}

int KlMessage::getElementCount() {
    return getIntCall("KlMessage::getElementCount()", "getElementCount",
                      "klMsgGetElementCount failed", "count", klMsgGetElementCount);
}

int KlMessage::getNamedElementCount(const char* elementName) {
    Frame f("KlMessage::getNamedElementCount(char *)");
    f.in("elementName", elementName);
    // Starts at 0, which is what the caller gets if the call ends in a suppressed warning and the
    // core leaves it alone.
    KLLONG count = 0;
    klMsgGetNamedElementCount((KLHMSG)handle_, (KLLONG)textLength(elementName), elementName, &count,
                              &f.cc, &f.rc);
    checkCall(f.label, "getNamedElementCount", "klMsgGetNamedElementCount failed", f.cc, f.rc);
    // Traced after the check, so a count appears in the trace when checkCall() let the call pass
    // and not after a throw.
    f.returned("elem_count", (long)count);
    return count;
}

// ---- properties ----

int KlMessage::getCCSID() {
    // The integer properties below differ just in the texts and the core function they hand to
    // getIntCall() and setIntCall(). The label should match the signature, since it identifies the
    // overload in the trace, and the method and failure texts end up in the exception.
    return getIntCall("KlMessage::getCCSID()", "getCCSID", "klMsgGetCCSID failed", "CCSID",
                      klMsgGetCCSID);
}
void KlMessage::setCCSID(int codedCharSetId) {
    setIntCall("KlMessage::setCCSID(int)", "codedCharSetId", codedCharSetId, "setCCSID",
               "klMsgSetCCSID failed", klMsgSetCCSID);
}
// The element CCSID has its own pair of core functions; setting it makes no call for the message's
// CCSID, nor the other way round.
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
// No range test here: whether the offset is good is left to the core, whose cc and rc decide
// between return and exception.
void KlMessage::setDataOffset(int offset) {
    setIntCall("KlMessage::setDataOffset(int)", "offset", offset, "setDataOffset",
               "klMsgSetDataOffset failed", klMsgSetDataOffset);
}

// 128 is the length the core is told; getTextCall() adds one zeroed byte, so a format of 128
// characters is still terminated.
KlString KlMessage::getFormat() {
    return getTextCall("KlMessage::getFormat()", "getFormat", "klMsgGetFormat failed", "format",
                       klMsgGetFormat, 128);
}

// A null format is passed as length 0 with a null pointer, not turned into an empty text.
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
    // An id is binary and may contain zero bytes, so the reported length decides how much is
    // taken, not a NUL. A length of 24 gives 24 bytes; a length outside the buffer, say 1500 after
    // a suppressed warning, gives an empty id and not the first 1024 bytes.
    return KlBytes(buffer, length < 0 || length > 1024 ? 0 : length);
}

void KlMessage::setCorrelationId(KlBytes& bytes) {
    Frame f("KlMessage::setCorrelationId(KlBytes&)");
    klMsgSetCorrelId((KLHMSG)handle_, (KLLONG)bytes.length(), bytes.dataPtr(), &f.cc, &f.rc);
    checkCall(f.label, "setCorrelationId", "klMsgSetCorrelId failed", f.cc, f.rc);
}

KlBytes KlMessage::getMessageId() {
    Frame f("KlMessage::getMessageId()");
    unsigned char buffer[1024] = {};
    KLLONG length = 0;
    klMsgGetMsgId((KLHMSG)handle_, sizeof buffer, &length, buffer, &f.cc, &f.rc);
    checkCall(f.label, "getMessageId", "klMsgGetMessageId failed", f.cc, f.rc);
    // The same rule as in getCorrelationId(): with a length outside 0 to 1024 the id is empty.
    return KlBytes(buffer, length < 0 || length > 1024 ? 0 : length);
}

// ---- data ----

KlBytes KlMessage::readBytes(int length) {
    Frame f("KlMessage::readBytes(int)");
    f.in("length", (long)length);
    // A zero or negative length still gets one byte, so the core receives a valid pointer; the
    // length itself goes to the core as the caller gave it.
    size_t size = length > 0 ? (size_t)length : 1;
    // Owned by a unique_ptr so that an exception from checkCall() frees it. The bytes are not
    // zeroed, so nothing past dataLength may be used.
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer) {
        // A length the heap cannot give is reported like any failed call, never as
        // std::bad_alloc.
        kltc::keepMethod(methodName_, f.label);
        f.exitWith(16);
        throw KlErrorException("KlMessage", "readBytes", "new readBytes buffer failed", 2, 16, 0,
                               this);
    }
    KLLONG dataLength = 0;
    klMsgReadBytes((KLHMSG)handle_, length, &dataLength, buffer.get(), &f.cc, &f.rc);
    checkCall(f.label, "readBytes", "klMsgReadBytes failed", f.cc, f.rc);
    // A count larger than the buffer cannot describe its contents, so the result is then empty: of
    // 100 bytes asked for, 40 reported gives 40 bytes and 250 reported gives 0. This matters after
    // a suppressed warning; with warnings on, a cc of 1 has already thrown above.
    if (dataLength < 0 || (size_t)dataLength > size) dataLength = 0;
    return KlBytes(buffer.get(), dataLength);
}

void KlMessage::writeBytes(KlBytes& bytes) {
    Frame f("KlMessage::writeBytes(KlBytes&)");
    klMsgWriteBytes((KLHMSG)handle_, (KLLONG)bytes.length(), bytes.dataPtr(), &f.cc, &f.rc);
    checkCall(f.label, "writeBytes", "klMsgWriteBytes failed", f.cc, f.rc);
}

void KlMessage::reset() {
    Frame f("KlMessage::reset()");
    // The same core function as in reset(int), with options 0 fixed. Calling it here and not
    // through setIntCall() keeps the trace free of an options argument the caller did not give.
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

// ---- element blocks, topics and filters ----

namespace {

// An element block: "ELEM    ", version 1, spare integers 0, and each text as {buffer length,
// text length, pointer}.
KLELEM elementBlock(int32_t buffLen, KlString* name, KlString* value, KlString* type, char* nameBuf,
                    char* valueBuf, char* typeBuf) {
    // Serves two directions. For sending, the three KlStrings are given: "price" yields text
    // length 5, a pointer to its text and buffer length 0. For reading they are null: buffer
    // length 512, text length 0 and a pointer to the receiving buffer. Zeroing first sets the
    // fields not named below to 0.
    KLELEM block = {};
    memcpy(block.strucId, KLELEM_STRUC_ID, sizeof block.strucId);
    block.version = KLELEM_VERSION_1;
    block.nameBuffLen = block.valueBuffLen = block.typeBuffLen = buffLen;
    block.nameLength = name ? (int32_t)name->length() : 0;
    // The block borrows these pointers, so the strings or buffers must outlive the core call that
    // uses it.
    block.pName = name ? name->text() : nameBuf;
    block.valueLength = value ? (int32_t)value->length() : 0;
    block.pValue = value ? value->text() : valueBuf;
    block.typeLength = type ? (int32_t)type->length() : 0;
    block.pType = type ? type->text() : typeBuf;
    return block;
}

} // namespace

void KlMessage::addElement(KlElement& element) {
    Frame f("KlMessage::addElement(KlElement&)");
    f.exitWith(KL_ERR_OK);
    f.ref("&element", &element);
    try {
        addElement(element, 0);
    } catch (...) {
        f.noExitLine(); // the inner method's frame has traced the failure
        throw;
    }
}

void KlMessage::addElement(KlElement& element, int options) {
    Frame f("KlMessage::addElement(KlElement&,int)");
    f.ref("&element", &element);
    f.in("options", (long)options);
    // Named locals and not temporaries: the block points into their texts, which must live until
    // klMsgAddElement() has returned.
    KlString name(element.getName()), value(element.getValue()), type(element.getType());
    KLELEM block = elementBlock(0, &name, &value, &type, nullptr, nullptr, nullptr);
    klMsgAddElement((KLHMSG)handle_, &block, options, &f.cc, &f.rc);
    checkCall(f.label, "addElement", "klMsgAddElement failed", f.cc, f.rc);
}

// One element read into three zeroed buffers of 512 bytes and a terminator each: by index,
// or (named) the index-th element of that name.
KlElement KlMessage::elementCall(const char* label, const char* name, bool named, int index) {
    Frame f(label);
    // The name is traced just for a named read. A caller may pass a null name there too, so the
    // flag, and not the pointer, tells the two reads apart.
    if (named) f.in("elementName", name);
    f.in("elementIndex", (long)index);
    kltc::TextBuffer<512> n, v, t;
    KLELEM block = elementBlock(n.length, nullptr, nullptr, nullptr, n.text, v.text, t.text);
    if (named) {
        klMsgGetNamedElement((KLHMSG)handle_, index, (KLLONG)textLength(name), name, &block, &f.cc,
                             &f.rc);
        // Each branch checks its own call, so that the exception names the method the caller used.
        checkCall(label, "getNamedElement", "klMsgGetNamedElement failed", f.cc, f.rc);
    } else {
        klMsgGetElement((KLHMSG)handle_, index, &block, &f.cc, &f.rc);
        checkCall(label, "getElement", "klMsgGetElement failed", f.cc, f.rc);
    }
    // Each text is taken up to its first NUL; the lengths in the block are not looked at. The
    // element gets version 1 from its constructor.
    return KlElement(n.text, v.text, t.text);
}

KlElement KlMessage::getElement(int elementIndex) {
    return elementCall("KlMessage::getElement(int)", nullptr, false, elementIndex);
}

KlElement KlMessage::getNamedElement(const char* elementName, int elementIndex) {
    return elementCall("KlMessage::getNamedElement(char *,int)", elementName, true, elementIndex);
}

// A topic or filter by index, in a zeroed buffer of 513 bytes and a terminator.
KlString KlMessage::indexedText(const char* label, const char* argName, const char* method,
                                const char* text, IndexedTextFn fn, int index) {
    Frame f(label);
    f.in(argName, (long)index);
    kltc::TextBuffer<513> b;
    KLLONG length = 0;
    fn((KLHMSG)handle_, index, b.length, &length, b.text, &f.cc, &f.rc);
    checkCall(label, method, text, f.cc, f.rc);
    // The length from the core is not needed: the zeroed buffer ends the text, even one of the
    // full 513 bytes.
    return KlString(b.text);
}

void KlMessage::addTopic(const char* topicName) {
    setTextCall("KlMessage::addTopic(char *)", "topicName", topicName, "addTopic",
                "klMsgAddTopic failed", klMsgAddTopic);
}
void KlMessage::addFilter(const char* filterName) {
    setTextCall("KlMessage::addFilter(char *)", "filterName", filterName, "addFilter",
                "klMsgAddFilter failed", klMsgAddFilter);
}
void KlMessage::deleteTopic(int topicIndex) {
    setIntCall("KlMessage::deleteTopic(int)", "topicIndex", topicIndex, "deleteTopic",
               "klMsgDeleteTopic failed", klMsgDeleteTopic);
}
void KlMessage::deleteFilter(int filterIndex) {
    setIntCall("KlMessage::deleteFilter(int)", "filterIndex", filterIndex, "deleteFilter",
               "klMsgDeleteFilter failed", klMsgDeleteFilter);
}
// Topics and filters share one reader; the core function passed in decides which is read, and
// argName is the name the index has in the trace.
KlString KlMessage::getTopic(int topicIndex) {
    return indexedText("KlMessage::getTopic(int)", "topicIndex", "getTopic", "klMsgGetTopic failed",
                       klMsgGetTopic, topicIndex);
}
KlString KlMessage::getFilter(int filterIndex) {
    return indexedText("KlMessage::getFilter(int)", "filterIndex", "getFilter",
                       "klMsgGetFilter failed", klMsgGetFilter, filterIndex);
}
int KlMessage::getTopicCount() {
    return getIntCall("KlMessage::getTopicCount()", "getTopicCount", "klMsgGetTopicCount failed",
                      "topic_count", klMsgGetTopicCount);
}
int KlMessage::getFilterCount() {
    return getIntCall("KlMessage::getFilterCount()", "getFilterCount", "klMsgGetFilterCount failed",
                      "filter_count", klMsgGetFilterCount);
}

// The encoding is asked from the core on each call; no copy is kept in the object by the getter or
// the setter.
int KlMessage::getEncoding() {
    return getIntCall("KlMessage::getEncoding()", "getEncoding", "klMsgGetEncoding failed",
                      "encoding", klMsgGetEncoding);
}
void KlMessage::setEncoding(int encoding) {
    setIntCall("KlMessage::setEncoding(int)", "encoding", encoding, "setEncoding",
               "klMsgSetEncoding failed", klMsgSetEncoding);
}
