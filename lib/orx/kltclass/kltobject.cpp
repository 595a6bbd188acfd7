// KlObject: the base of every object class. The operations that work on any object dispatch
// on the class-name text through one table of the core functions of each kind.
#include <string.h>

#include <vector>

#include "kltcframe.h"

using kltc::Frame;

namespace {

// The three function types fix the argument order for the table below. Its rows are filled without
// casts, so a core function of another shape fails to compile there.
typedef int (*NameFn)(KLLONG, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*);
typedef int (*LastErrorFn)(KLLONG, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*, KLLONG*);
typedef int (*ClearFn)(KLLONG, KLLONG*, KLLONG*);

// One row per class: the core functions for its name, last error and clearing, plus the texts for
// trace and exception.
struct Kind {
    const char* className;
    NameFn name; // NULL: the name is name_ (a session)
    LastErrorFn lastError;
    ClearFn clear;
    const char* clearLabel;
    const char* clearText;
    const char* lastErrorLabel;
};

// By hand: clang-format takes a macro's brace initialiser for a block (versions differ).
// clang-format off
#define KLTC_KIND(cls, name, prefix)                                                         \
    {                                                                                        \
        cls, name, prefix##GetLastError, prefix##ClearErrorCodes, cls "::clearErrorCodes()", \
            #prefix "ClearErrorCodes failed", cls "::getLastErrorStatus()"                   \
    }
// clang-format on

// In the order the class names are compared.
const Kind kKinds[] = {
    KLTC_KIND("KlSession", nullptr, klSes),
    KLTC_KIND("KlMessage", klMsgGetName, klMsg),
    KLTC_KIND("KlPolicy", klPolGetName, klPol),
    KLTC_KIND("KlSender", klSndGetName, klSnd),
    KLTC_KIND("KlReceiver", klRcvGetName, klRcv),
    KLTC_KIND("KlSubscriber", klSubGetName, klSub),
    KLTC_KIND("KlPublisher", klPubGetName, klPub),
    KLTC_KIND("KlDistributionList", klDstGetName, klDst),
};

// Compares the whole text, row by row. The result is null for a class without a row, such as
// KlSessionFactory, and each caller handles that case itself.
const Kind* kindOf(const KlString& className) {
    for (const Kind& k : kKinds)
        if (className.cmp(k.className) == 0) return &k;
    return nullptr;
}

// The queue manager's reason behind a call of the object that ended with cc and rc: the
// secondary reason of the object's last error when that error is the call's, else 0. The
// core's last-error call writes no trace of the class library's own.
int queueManagerReason(const KlString& className, long target, long cc, long rc) {
    const Kind* k = kindOf(className);
    if (k == nullptr) return 0;
    // The error text is thrown away here, so 8 bytes are enough and no room for a terminator is
    // needed.
    char text[8] = {};
    KLLONG length = 0, secondary = 0, lastCc = 0, lastRc = 0;
    k->lastError((KLLONG)target, sizeof text, &length, text, &secondary, &lastCc, &lastRc);
    // Another thread may have replaced the last error since the call, so both codes must match. A
    // call that ended with 2 and 400 takes the secondary reason of a last error 2 and 400; if the
    // last error reads 1 and 12, the result is 0.
    return lastCc == cc && lastRc == rc ? (int)secondary : 0;
}

} // namespace

KlObject::KlObject() {}

KlObject::~KlObject() { kltc::destructorTrace("KlObject:: !!Destructor !!", "KlObject", this); }

void KlObject::construct(const char* label, const char* cls, const void* session,
                         const char* argName, const char* name) {
    Frame f(label);
    f.exitWith(KL_ERR_OK);
    f.ref("&session", session);
    f.in(argName, name);
    name_ = name;
    // className_ drives the table lookup, callTarget() and the class name in exceptions, so cls
    // must be the exact text of a table row.
    className_ = cls;
    warnings_ = 0;
    f.constructed(cls, this);
}

// Threads sharing the object may switch its warnings while others call.
void KlObject::enableWarnings(long value) { __atomic_store_n(&warnings_, value, __ATOMIC_RELAXED); }

// noinline and noipa keep the null test alive where a caller passes the address of a reference,
// which the compiler may otherwise take as not null. The pointer must be the address of a KlObject
// base, as the cast from void adjusts nothing.
__attribute__((noinline, noipa)) long KlObject::handleOf(const void* object) {
    return object != nullptr ? static_cast<const KlObject*>(object)->handle_ : 0;
}

void KlObject::checkCall(const char* label, const char* cls, const char* method, const char* text,
                         long cc, long rc) {
    if (cc == 0) return;
    // Kept before the warning test, so a suppressed warning leaves its label too, while a cc of 0
    // leaves the former one in place. Warnings throw when warnings_ is exactly 1; another value
    // counts as off.
    kltc::keepMethod(methodName_, label);
    if (cc == 1 && __atomic_load_n(&warnings_, __ATOMIC_RELAXED) != 1) return;
    int qm = queueManagerReason(className_, callTarget(), cc, rc);
    if (cc != 1) throw KlErrorException(cls, method, text, (int)cc, (int)rc, qm, this);
    throw KlWarningException(cls, method, text, 1, (int)rc, qm, this);
}

void KlObject::checkCall(const char* label, const char* method, const char* text, long cc,
                         long rc) {
    checkCall(label, className_.text(), method, text, cc, rc);
}

KlString KlObject::getName() {
    Frame f("KlObject::getName()");
    const Kind* k = kindOf(className_);
    if (k == nullptr) return KlString("");
    // A session's row has no core name function, so the name stored in the object is returned.
    if (k->name == nullptr) return name_;
    kltc::TextBuffer<512> b;
    KLLONG length = 0;
    k->name((KLLONG)handle_, b.length, &length, b.text, &f.cc, &f.rc);
    checkCall(f.label, "KlObject", "getName", "getName failed", f.cc, f.rc);
    return KlString(b.text);
}

KlStatus KlObject::lastErrorFrame() {
    const Kind* k = kindOf(className_);
    Frame f(k ? k->lastErrorLabel : "KlObject::getLastErrorStatus()");
    f.exitWith(KL_ERR_OK);
    kltc::TextBuffer<512> b;
    // The last error goes into locals and not into f.cc and f.rc, so this frame ends with its own
    // result and not with the older error it reports.
    KLLONG length = 0, rc2 = 0, cc = 0, rc = 0;
    if (k != nullptr) k->lastError((KLLONG)callTarget(), b.length, &length, b.text, &rc2, &cc, &rc);
    return KlStatus(className_.text(), "getLastErrorStatus", b.text, cc, rc, rc2);
}

KlStatus KlObject::getLastErrorStatus() {
    // An exception from the lookup is swallowed and leads to the status below, which carries the
    // kept method name and zero codes; a class without a row ends there as well.
    try {
        if (kindOf(className_) != nullptr) return KlStatus(lastErrorFrame());
    } catch (...) {}
    KlString method = kltc::keptMethod(methodName_);
    return KlStatus(className_.text(), method.text(),
                    "KlObject::getLastErrorStatus unable to redirect method", 0, 0, 0);
}

void KlObject::clearFrame() {
    const Kind* k = kindOf(className_);
    if (k == nullptr) return;
    Frame f(k->clearLabel);
    k->clear((KLLONG)callTarget(), &f.cc, &f.rc);
    checkCall(f.label, "clearErrorCodes", k->clearText, f.cc, f.rc);
}

void KlObject::clearErrorCodes() { clearFrame(); }

// The class name is compared on each call, so it must be set before a helper that addresses the
// core is used.
long KlObject::callTarget() const { return className_.cmp("KlSession") == 0 ? session_ : handle_; }

void KlObject::policyCall(const char* label, KlPolicy* policy, PolicyFn fn, const char* method,
                          const char* text) {
    Frame f(label);
    // A missing policy writes no trace line and reaches the core as handle 0.
    if (policy != nullptr) f.ref("&policy", policy);
    fn((KLLONG)callTarget(), (KLLONG)handleOf(policy), &f.cc, &f.rc);
    checkCall(label, method, text, f.cc, f.rc);
}

int KlObject::getIntCall(const char* label, const char* method, const char* text,
                         const char* retName, GetIntFn fn) {
    Frame f(label);
    KLLONG value = 0;
    fn((KLLONG)callTarget(), &value, &f.cc, &f.rc);
    checkCall(label, method, text, f.cc, f.rc);
    f.returned(retName, (long)value);
    return value;
}

void KlObject::setIntCall(const char* label, const char* argName, int value, const char* method,
                          const char* text, SetIntFn fn) {
    Frame f(label);
    f.in(argName, (long)value);
    fn((KLLONG)callTarget(), value, &f.cc, &f.rc);
    checkCall(label, method, text, f.cc, f.rc);
}

KlString KlObject::getTextCall(const char* label, const char* method, const char* text,
                               const char* retName, GetTextFn fn, int length) {
    Frame f(label);
    // One byte more than the core is told: for length 128 the vector has 129 zeroed bytes, and the
    // last one stays as terminator.
    std::vector<char> buffer((size_t)length + 1, '\0');
    KLLONG got = 0;
    fn((KLLONG)callTarget(), length, &got, buffer.data(), &f.cc, &f.rc);
    checkCall(label, method, text, f.cc, f.rc);
    f.returned(retName, buffer.data());
    return KlString(buffer.data());
}

void KlObject::setTextCall(const char* label, const char* argName, const char* value,
                           const char* method, const char* text, SetTextFn fn) {
    Frame f(label);
    f.in(argName, value);
    // A null value is sent as length 0 and a null pointer; strlen() must not see it.
    fn((KLLONG)callTarget(), value ? (KLLONG)strlen(value) : 0, value, &f.cc, &f.rc);
    checkCall(label, method, text, f.cc, f.rc);
}
