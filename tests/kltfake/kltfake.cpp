// Recording fake of libklt.so: every faked function records its in-arguments as one text and
// answers from the scripts of kltfake.h.
#include "kltfake.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "klt.h"

namespace {

// Answers calls to the C interface from queued scripts and keeps a text of each call for the test
// to check. A test resets the state, queues scripts by function name, runs the code under test and
// then reads the recorded calls. Most functions go through answer, which records the call, takes
// the oldest script for that name and writes its codes; the function itself then copies out any
// value or text. InitCommonServices is the exception: it records but takes no script. Scripts and
// calls are shared by the whole process.
struct Script {
    // Completion code, reason code and the integer answer. A cc of 2 means failure; the zeros make
    // an unscripted call succeed.
    int32_t cc = 0, rc = 0, value = 0;
    // Tells an empty text from no text at all, which matters to klMsgReadBytes and readElement.
    // copyOut does not look at it.
    bool hasText = false;
    std::string text;
};

// Guards scripts and calls. It is not recursive, so take and record must not be called while it is
// held.
std::mutex lock;
std::map<std::string, std::deque<Script>> scripts;
std::vector<std::string> calls;
// Index of the next made-up handle. klFakeReset leaves it alone, so numbers keep rising from test
// to test; a test that needs a fixed handle scripts its value.
int32_t nextIndex = 1;

// The script of this call of fn (the default when none is left).
Script take(const char* fn) {
    // Held over both the search and the removal, so that two threads cannot take the same script.
    std::lock_guard<std::mutex> g(lock);
    auto it = scripts.find(fn);
    // A used-up queue stays in the map, so a missing and an empty one both have to be handled.
    if (it == scripts.end() || it->second.empty()) return Script();
    // Copied before the removal, because pop_front destroys the element that front refers to.
    Script s = it->second.front();
    it->second.pop_front();
    return s;
}

void record(const std::string& call) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(call);
}

// Argument texts.
std::string num(long v) { return std::to_string(v); }
// An address differs from run to run, so only null or not null is recorded.
std::string ptr(const void* p) { return p ? "ptr" : "NULL"; }
// A negative length means the text ends at its NUL; otherwise exactly that many bytes are read and
// must be readable. The bytes 0x41 0x00 with length 2 give "A\x00". Quotes and backslashes lie in
// the printable range and are not escaped.
std::string quoted(const void* p, long length) {
    if (p == nullptr) return "NULL";
    // Read as unsigned so that a byte such as 0xE9 prints as two hex digits and not as a
    // sign-extended number.
    const unsigned char* b = (const unsigned char*)p;
    if (length < 0) length = (long)strlen((const char*)p);
    std::string s = "\"";
    for (long i = 0; i < length; i++) {
        // An escape takes four characters and a NUL, so eight bytes are enough.
        char hex[8];
        if (b[i] >= 0x20 && b[i] <= 0x7E)
            s += (char)b[i];
        else
            snprintf(hex, sizeof hex, "\\x%02X", b[i]), s += hex;
    }
    return s + "\"";
}
// Joins the arguments with commas and no blanks; expected texts in tests must match this exactly.
std::string call(const char* fn, std::initializer_list<std::string> args) {
    std::string s = std::string(fn) + "(";
    bool first = true;
    for (const std::string& a : args) {
        if (!first) s += ",";
        s += a;
        first = false;
    }
    return s + ")";
}

// Records the call, takes its script and writes its codes; the BOOL result.
int answer(const char* fn, std::initializer_list<std::string> args, Script& s, KLLONG* pCc,
           KLLONG* pRc) {
    // The argument texts were built before answer was entered, so they show the values from before
    // any out-parameter is written.
    record(call(fn, args));
    // The script goes back to the caller through s, which needs its value and text after the codes
    // are written.
    s = take(fn);
    if (pCc) *pCc = s.cc;
    if (pRc) *pRc = s.rc;
    // Only completion code 2 gives 0. A script with code 1 still returns 1, with its reason code
    // written.
    return s.cc == 2 ? 0 : 1;
}

// Copies the script's text into a caller's buffer of buffLen bytes.
void copyOut(const Script& s, KLLONG buffLen, KLLONG* pLength, void* buffer) {
    // The full size is reported even when the buffer is too small or missing, so a caller can ask
    // for the length first.
    if (pLength) *pLength = (KLLONG)s.text.size();
    // A negative length must be turned away here, since the casts below would make it a huge size.
    if (buffer == nullptr || buffLen <= 0) return;
    // For "hello", a buffer of 6 takes the text and its NUL, one of 5 takes the text without a
    // NUL, and one of 3 takes "hel". The reported length is 5 each time.
    size_t n = s.text.size() < (size_t)buffLen ? s.text.size() + 1 : (size_t)buffLen;
    memcpy(buffer, s.text.c_str(), n);
}

} // namespace

extern "C" {

// Drops leftover scripts as well as calls, so that an unused script cannot answer a call in a
// later test.
void klFakeReset(void) {
    std::lock_guard<std::mutex> g(lock);
    scripts.clear();
    calls.clear();
}

void klFakeScript(const char* fn, int32_t cc, int32_t rc, int32_t value, const char* text,
                  int32_t textLen) {
    Script s;
    s.cc = cc;
    s.rc = rc;
    s.value = value;
    // A null text leaves hasText false, while "" sets it with size 0.
    if (text != nullptr) {
        s.hasText = true;
        // An explicit length lets the text contain NUL bytes.
        s.text.assign(text, textLen < 0 ? strlen(text) : (size_t)textLen);
    }
    std::lock_guard<std::mutex> g(lock);
    // The index operator creates the queue on the first script for a name. The name must match the
    // function's exactly, or the script is never taken.
    scripts[fn].push_back(s);
}

int32_t klFakeCallCount(void) {
    std::lock_guard<std::mutex> g(lock);
    return (int32_t)calls.size();
}

// The pointer refers to the stored text, so use or copy it before the next faked call or reset,
// either of which may invalidate it.
const char* klFakeCall(int32_t i) {
    std::lock_guard<std::mutex> g(lock);
    return i >= 0 && (size_t)i < calls.size() ? calls[(size_t)i].c_str() : "";
}

// #fn turns the function name into the text that is both recorded and looked up, so the two cannot
// drift apart. The FAKE_ macros below rely on this too.
#define FAKE_CLEAR(fn)                             \
    int fn(KLLONG h, KLLONG* pCc, KLLONG* pRc) {   \
        Script s;                                  \
        return answer(#fn, {num(h)}, s, pCc, pRc); \
    }
#define FAKE_POLICY(fn)                                      \
    int fn(KLLONG h, KLLONG pol, KLLONG* pCc, KLLONG* pRc) { \
        Script s;                                            \
        return answer(#fn, {num(h), num(pol)}, s, pCc, pRc); \
    }
// The value is stored even when the script reports failure; an unscripted call stores 0.
#define FAKE_GETINT(fn)                                          \
    int fn(KLLONG h, KLLONG* pValue, KLLONG* pCc, KLLONG* pRc) { \
        Script s;                                                \
        int r = answer(#fn, {num(h)}, s, pCc, pRc);              \
        if (pValue) *pValue = s.value;                           \
        return r;                                                \
    }
#define FAKE_SETINT(fn)                                    \
    int fn(KLLONG h, KLLONG v, KLLONG* pCc, KLLONG* pRc) { \
        Script s;                                          \
        return answer(#fn, {num(h), num(v)}, s, pCc, pRc); \
    }
// T lets one body serve character and byte buffers. The buffer length is recorded, but the buffer
// itself is not.
#define FAKE_GETTEXT_T(fn, T)                                                                \
    int fn(KLLONG h, KLLONG buffLen, KLLONG* pLength, T* buffer, KLLONG* pCc, KLLONG* pRc) { \
        Script s;                                                                            \
        int r = answer(#fn, {num(h), num(buffLen)}, s, pCc, pRc);                            \
        copyOut(s, buffLen, pLength, buffer);                                                \
        return r;                                                                            \
    }
// A length of -1 is recorded as -1, while the text is then read up to its NUL.
#define FAKE_SETTEXT_T(fn, T)                                                         \
    int fn(KLLONG h, KLLONG length, const T* text, KLLONG* pCc, KLLONG* pRc) {        \
        Script s;                                                                     \
        return answer(#fn, {num(h), num(length), quoted(text, length)}, s, pCc, pRc); \
    }
#define FAKE_GETTEXT(fn) FAKE_GETTEXT_T(fn, char)
#define FAKE_SETTEXT(fn) FAKE_SETTEXT_T(fn, char)
#define FAKE_GETBYTES(fn) FAKE_GETTEXT_T(fn, unsigned char)
#define FAKE_SETBYTES(fn) FAKE_SETTEXT_T(fn, unsigned char)
// The script's value becomes the secondary code, its text the error text, and its codes the
// outcome of this query itself.
#define FAKE_LASTERROR(fn)                                                                         \
    int fn(KLLONG h, KLLONG buffLen, KLLONG* pLength, char* text, KLLONG* pSecondary, KLLONG* pCc, \
           KLLONG* pRc) {                                                                          \
        Script s;                                                                                  \
        int r = answer(#fn, {num(h), num(buffLen)}, s, pCc, pRc);                                  \
        copyOut(s, buffLen, pLength, text);                                                        \
        if (pSecondary) *pSecondary = s.value;                                                     \
        return r;                                                                                  \
    }
// Failure returns handle 0. Otherwise a scripted value is returned as it is, and a value of 0 asks
// for a fresh handle of the given type, so 0 cannot be scripted as a successful result.
#define FAKE_CREATE(fn, type)                                           \
    KLLONG fn(KLLONG ses, const char* name, KLLONG* pCc, KLLONG* pRc) { \
        Script s;                                                       \
        answer(#fn, {num(ses), quoted(name, -1)}, s, pCc, pRc);         \
        if (s.cc == 2) return 0;                                        \
        return s.value != 0 ? s.value : KL_HANDLE(type, nextIndex++);   \
    }
// Success overwrites the caller's handle with -1 and failure leaves it. The recorded text shows
// the old handle, because it is built before the overwrite.
#define FAKE_DELETE(fn)                                                                 \
    int fn(KLLONG ses, KLLONG* pHandle, KLLONG* pCc, KLLONG* pRc) {                     \
        Script s;                                                                       \
        int r = answer(#fn, {num(ses), pHandle ? num(*pHandle) : "NULL"}, s, pCc, pRc); \
        if (r && pHandle) *pHandle = -1;                                                \
        return r;                                                                       \
    }
// This signature has no code pointers, so a script shows only through the result: 0 for completion
// code 2, otherwise 1.
#define FAKE_SETLAST(fn)                                       \
    int fn(KLLONG h, KLLONG code) {                            \
        Script s;                                              \
        answer(#fn, {num(h), num(code)}, s, nullptr, nullptr); \
        return s.cc == 2 ? 0 : 1;                              \
    }
#define FAKE_SERVICE4(fn)                                                            \
    int fn(KLLONG h, KLLONG pol, KLLONG obj, KLLONG msg, KLLONG* pCc, KLLONG* pRc) { \
        Script s;                                                                    \
        return answer(#fn, {num(h), num(pol), num(obj), num(msg)}, s, pCc, pRc);     \
    }
#include "kltfake.def"

// Returns 0 whatever is scripted for it.
int InitCommonServices(const char* component, const char* level, const char* path) {
    record(
        call("InitCommonServices", {quoted(component, -1), quoted(level, -1), quoted(path, -1)}));
    return 0;
}

// Without a path structure the four paths are each recorded as NULL, so the text has five
// arguments either way.
KLHSES klSessCreateX(const char* name, const KLSESPATHS* p, KLLONG* pCc, KLLONG* pRc) {
    Script s;
    answer("klSessCreateX",
           {quoted(name, -1), p ? quoted(p->dataPath, -1) : "NULL",
            p ? quoted(p->repositoryFile, -1) : "NULL", p ? quoted(p->localHostFile, -1) : "NULL",
            p ? quoted(p->polHandlerPath, -1) : "NULL"},
           s, pCc, pRc);
    if (s.cc == 2) return 0;
    return s.value != 0 ? s.value : KL_HANDLE(KL_HTYPE_SESSION, nextIndex++);
}

// Like FAKE_DELETE but with no session argument in front: the handle becomes -1 only on success.
int klSesDelete(KLHSES* pSession, KLLONG* pCc, KLLONG* pRc) {
    Script s;
    int r = answer("klSesDelete", {pSession ? num(*pSession) : "NULL"}, s, pCc, pRc);
    if (r && pSession) *pSession = -1;
    return r;
}

// The message data shows only as ptr or NULL next to its length, so a test cannot check its bytes
// here.
int klSndSend(KLHSRV h, KLHPOL pol, KLHSRV resp, KLHMSG req, KLLONG len, const unsigned char* data,
              KLHMSG m, KLLONG* pCc, KLLONG* pRc) {
    Script s;
    return answer("klSndSend", {num(h), num(pol), num(resp), num(req), num(len), ptr(data), num(m)},
                  s, pCc, pRc);
}

// The file name is recorded in full, but the directory only as ptr or NULL with its length.
int klSndSendFile(KLHSRV h, KLHPOL pol, KLLONG options, KLLONG dirLen, const char* dir,
                  KLLONG nameLen, const char* name, KLHMSG m, KLLONG* pCc, KLLONG* pRc) {
    Script s;
    return answer("klSndSendFile",
                  {num(h), num(pol), num(options), num(dirLen), ptr(dir), num(nameLen),
                   quoted(name, nameLen), num(m)},
                  s, pCc, pRc);
}

int klDstSend(KLHDST h, KLHPOL pol, KLHSRV resp, KLLONG len, const unsigned char* data, KLHMSG m,
              KLLONG* pCc, KLLONG* pRc) {
    Script s;
    return answer("klDstSend", {num(h), num(pol), num(resp), num(len), ptr(data), num(m)}, s, pCc,
                  pRc);
}

int klDstSendFile(KLHDST h, KLHPOL pol, KLLONG options, KLLONG dirLen, const char* dir,
                  KLLONG nameLen, const char* name, KLHMSG m, KLLONG* pCc, KLLONG* pRc) {
    Script s;
    return answer("klDstSendFile",
                  {num(h), num(pol), num(options), num(dirLen), ptr(dir), num(nameLen),
                   quoted(name, nameLen), num(m)},
                  s, pCc, pRc);
}

// An unscripted call derives the handle from the index, so index 2 gives service number 502 on
// each call. It does not use up a number from nextIndex.
KLHSRV klDstGetSenderHandle(KLHDST h, KLLONG index, KLLONG* pCc, KLLONG* pRc) {
    Script s;
    answer("klDstGetSenderHandle", {num(h), num(index)}, s, pCc, pRc);
    if (s.cc == 2) return 0;
    return s.value != 0 ? s.value : KL_HANDLE(KL_HTYPE_SERVICE, 500 + index);
}

// Only the codes are answered: the data buffer and the data length are left untouched, and a
// scripted text or value has no effect. The two browse functions below act the same way.
int klRcvReceive(KLHSRV h, KLHPOL pol, KLHMSG sel, KLLONG buffLen, KLLONG* pDataLength,
                 unsigned char* data, KLHMSG m, KLHSRV resp, KLLONG* pCc, KLLONG* pRc) {
    Script s;
    return answer(
        "klRcvReceive",
        {num(h), num(pol), num(sel), num(buffLen), ptr(pDataLength), ptr(data), num(m), num(resp)},
        s, pCc, pRc);
}

int klRcvBrowse(KLHSRV h, KLHPOL pol, KLLONG options, KLLONG buffLen, KLLONG* pDataLength,
                unsigned char* data, KLHMSG m, KLHSRV resp, KLLONG* pCc, KLLONG* pRc) {
    Script s;
    return answer("klRcvBrowse",
                  {num(h), num(pol), num(options), num(buffLen), ptr(pDataLength), ptr(data),
                   num(m), num(resp)},
                  s, pCc, pRc);
}

int klRcvBrowseSelect(KLHSRV h, KLHPOL pol, KLLONG options, KLHMSG sel, KLLONG buffLen,
                      KLLONG* pDataLength, unsigned char* data, KLHMSG m, KLHSRV resp, KLLONG* pCc,
                      KLLONG* pRc) {
    Script s;
    return answer("klRcvBrowseSelect",
                  {num(h), num(pol), num(options), num(sel), num(buffLen), ptr(pDataLength),
                   ptr(data), num(m), num(resp)},
                  s, pCc, pRc);
}

// A successful answer creates no file; the script decides only the codes and the result.
int klRcvReceiveFile(KLHSRV h, KLHPOL pol, KLLONG options, KLHMSG sel, KLLONG dirLen,
                     const char* dir, KLLONG nameLen, const char* name, KLHMSG m, KLLONG* pCc,
                     KLLONG* pRc) {
    Script s;
    return answer("klRcvReceiveFile",
                  {num(h), num(pol), num(options), num(sel), num(dirLen), ptr(dir), num(nameLen),
                   quoted(name, nameLen), num(m)},
                  s, pCc, pRc);
}

// Copies at most readLength bytes and adds no NUL. Unlike copyOut it reports the number copied:
// "hello" read with length 3 gives "hel" and 3.
int klMsgReadBytes(KLHMSG h, KLLONG readLength, KLLONG* pDataLength, unsigned char* data,
                   KLLONG* pCc, KLLONG* pRc) {
    Script s;
    int r = answer("klMsgReadBytes", {num(h), num(readLength), ptr(data)}, s, pCc, pRc);
    // Set first, so that a call without text or buffer reports 0 bytes.
    if (pDataLength) *pDataLength = 0;
    if (s.hasText && data != nullptr && readLength > 0) {
        size_t n = s.text.size() < (size_t)readLength ? s.text.size() : (size_t)readLength;
        memcpy(data, s.text.data(), n);
        if (pDataLength) *pDataLength = (KLLONG)n;
    }
    return r;
}

// The count comes from the script's value and is stored on failure too.
int klMsgGetNamedElementCount(KLHMSG h, KLLONG nameLength, const char* name, KLLONG* pCount,
                              KLLONG* pCc, KLLONG* pRc) {
    Script s;
    int r = answer("klMsgGetNamedElementCount", {num(h), num(nameLength), quoted(name, nameLength)},
                   s, pCc, pRc);
    if (pCount) *pCount = s.value;
    return r;
}

int klMsgDeleteNamedElement(KLHMSG h, KLLONG index, KLLONG nameLength, const char* name,
                            KLLONG* pCc, KLLONG* pRc) {
    Script s;
    return answer("klMsgDeleteNamedElement",
                  {num(h), num(index), num(nameLength), quoted(name, nameLength)}, s, pCc, pRc);
}

} // extern "C"

namespace {

// An element block as recorded: its id, version and the three {buffer length, text length,
// text} triples (texts of an add; pointers of a read as ptr/NULL).
std::string block(const KLELEM* b, bool texts) {
    // With texts set, the name, value and type are quoted by their lengths. For a read they are
    // buffers that may not be filled yet, so only ptr or NULL is recorded.
    if (b == nullptr) return "NULL";
    auto triple = [&](int32_t buffLen, int32_t len, const char* p) {
        return "{" + num(buffLen) + "," + num(len) + "," + (texts ? quoted(p, len) : ptr(p)) + "}";
    };
    // The id is read as exactly eight bytes, whether or not it contains a NUL.
    return "{" + quoted(b->strucId, 8) + "," + num(b->version) + "," +
           triple(b->nameBuffLen, b->nameLength, b->pName) + "," +
           triple(b->valueBuffLen, b->valueLength, b->pValue) + "," +
           triple(b->typeBuffLen, b->typeLength, b->pType) + "}";
}

// A read fills the value buffer with the script's text (the name and type stay as given).
int readElement(const char* fn, std::initializer_list<std::string> args, KLELEM* b, KLLONG* pCc,
                KLLONG* pRc) {
    Script s;
    int r = answer(fn, args, s, pCc, pRc);
    // Without a scripted text the caller's block stays unchanged, length included.
    if (b != nullptr && s.hasText) {
        // The full size is reported even if the value is cut below, following the same rule as
        // copyOut.
        b->valueLength = (int32_t)s.text.size();
        if (b->pValue != nullptr && b->valueBuffLen > 0) {
            // Room for the NUL is needed on top of the text: "blue" with a buffer of 5 gets its
            // NUL, with a buffer of 4 it does not.
            size_t n = s.text.size() < (size_t)b->valueBuffLen ? s.text.size() + 1
                                                               : (size_t)b->valueBuffLen;
            memcpy(b->pValue, s.text.c_str(), n);
        }
    }
    return r;
}

} // namespace

extern "C" {

int klMsgAddElement(KLHMSG h, const KLELEM* b, KLLONG options, KLLONG* pCc, KLLONG* pRc) {
    Script s;
    return answer("klMsgAddElement", {num(h), block(b, true), num(options)}, s, pCc, pRc);
}

// The block is turned into text before readElement fills it, so the record shows the lengths the
// caller passed in.
int klMsgGetElement(KLHMSG h, KLLONG index, KLELEM* b, KLLONG* pCc, KLLONG* pRc) {
    return readElement("klMsgGetElement", {num(h), num(index), block(b, false)}, b, pCc, pRc);
}

int klMsgGetNamedElement(KLHMSG h, KLLONG index, KLLONG nameLength, const char* name, KLELEM* b,
                         KLLONG* pCc, KLLONG* pRc) {
    return readElement(
        "klMsgGetNamedElement",
        {num(h), num(index), num(nameLength), quoted(name, nameLength), block(b, false)}, b, pCc,
        pRc);
}

// Differs from FAKE_GETTEXT_T only by the index, which is recorded but does not choose the answer;
// scripts are used up in call order.
#define FAKE_INDEXED_TEXT(fn)                                                                \
    int fn(KLHMSG h, KLLONG index, KLLONG buffLen, KLLONG* pLength, char* text, KLLONG* pCc, \
           KLLONG* pRc) {                                                                    \
        Script s;                                                                            \
        int r = answer(#fn, {num(h), num(index), num(buffLen)}, s, pCc, pRc);                \
        copyOut(s, buffLen, pLength, text);                                                  \
        return r;                                                                            \
    }
FAKE_INDEXED_TEXT(klMsgGetTopic)
FAKE_INDEXED_TEXT(klMsgGetFilter)

} // extern "C"
