// KlIStatus, KlStatus and the exceptions KlException, KlErrorException, KlWarningException.
#include <stdio.h>

#include "kltcframe.h"

using kltc::destructorTrace;
using kltc::Frame;

namespace {

// The six incoming traces of a status constructor.
void traceStatusArgs(Frame& f, const char* textName, const char* cls, const char* method,
                     const char* text, int cc, int rc, int rc2) {
    f.in("className", cls);
    f.in("methodName", method);
    // The trace name of the text is a parameter because the two callers treat the text
    // differently: KlIStatus only traces it, while KlStatus also keeps it.
    f.in(textName, text);
    f.in("completionCode", (long)cc);
    f.in("reasonCode", (long)rc);
    f.in("reasonCode2", (long)rc2);
}

} // namespace

// ---- KlIStatus ----

KlIStatus::KlIStatus() : reasonCode_(0), reasonCode2_(0), completionCode_(0) {}

// Keeps only the three codes. Class, method and text go to the trace and are then dropped, so a
// derived class that has to return them stores its own copies.
KlIStatus::KlIStatus(const char* cls, const char* method, const char* text, int cc, int rc, int rc2)
    : reasonCode_(rc), reasonCode2_(rc2), completionCode_(cc) {
    Frame f("KlIStatus::KlIStatus(char *,char *,char *,int,int,int)");
    // The exit value is set at the start, so it is in place however the constructor is left.
    f.exitWith(KL_ERR_OK);
    traceStatusArgs(f, "statusText (ONLY USED IN TRACE)", cls, method, text, cc, rc, rc2);
    f.constructed("KlIStatus", this);
}

KlIStatus::~KlIStatus() { destructorTrace("KlIStatus:: !!Destructor !!", "KlIStatus", this); }

// ---- KlStatus ----

KlStatus::KlStatus() {}

// The base constructor runs first and traces the same six values, so one status appears twice in
// the trace, the second time under its own label.
KlStatus::KlStatus(const char* cls, const char* method, const char* text, int cc, int rc, int rc2)
    : KlIStatus(cls, method, text, cc, rc, rc2) {
    Frame f("KlStatus::KlStatus(char *,char *,char *,int,int,int)");
    f.exitWith(KL_ERR_OK);
    traceStatusArgs(f, "statusText", cls, method, text, cc, rc, rc2);
    // Assignment from a char pointer goes through KlString::cpy, which copies the characters. The
    // status therefore does not depend on the caller's texts afterwards.
    className_ = cls;
    methodName_ = method;
    statusText_ = text;
    f.constructed("KlStatus", this);
}

// The base is built with neutral arguments and the real values are assigned in the body. A member
// added to the class must be added to that list as well, or copies will lack it.
KlStatus::KlStatus(const KlStatus& existing) : KlIStatus("", "", "", 0, 0, 0) {
    Frame f("KlStatus::KlStatus(KlStatus&)");
    f.exitWith(KL_ERR_OK);
    // These traces show the source object before anything is copied; its status text is not among
    // them.
    f.in("(existingStatus)className_", existing.className_.text());
    f.in("(existingStatus)methodName_", existing.methodName_.text());
    f.in("(existingStatus)reasonCode_", (long)existing.reasonCode_);
    f.in("(existingStatus)reasonCode2_", (long)existing.reasonCode2_);
    f.in("(existingStatus)completionCode_", (long)existing.completionCode_);
    className_ = existing.className_;
    methodName_ = existing.methodName_;
    statusText_ = existing.statusText_;
    reasonCode_ = existing.reasonCode_;
    reasonCode2_ = existing.reasonCode2_;
    completionCode_ = existing.completionCode_;
    f.constructed("KlStatus", this);
}

KlStatus::~KlStatus() { destructorTrace("KlStatus:: !!Destructor !!", "KlStatus", this); }

// Returned by value, so the caller's string stays usable after the status is gone.
KlString KlStatus::getStatusText() const { return statusText_; }
int KlStatus::getCompletionCode() const { return completionCode_; }
int KlStatus::getReasonCode() const { return reasonCode_; }
int KlStatus::getReasonCode2() const { return reasonCode2_; }

KlString KlStatus::toString() const {
    char buffer[512] = {};
    // The text is cut to 64 characters, which keeps the whole output well inside the 512 bytes;
    // the numbers and labels take up a small, bounded share.
    snprintf(buffer, sizeof buffer, "\nclass KlStatus\n%s %.64s %s %d %s %d %s %d\n",
             "\n  statusText_     :", statusText_.text(), "\n  completionCode_ :", completionCode_,
             "\n  reasonCode_   :", reasonCode_, "\n  reasonCode2_", reasonCode2_);
    return KlString(buffer);
}

// ---- KlException and its two thrown kinds ----

KlException::KlException(const char* cls, const char* method, const char* text, int cc, int rc,
                         int rc2, KlObject* source)
    : KlIStatus(cls, method, text, cc, rc, rc2), source_(source) {
    Frame f("KlException::KlException(char *,char *,char *,int,int,int,KlObject *)");
    f.exitWith(KL_ERR_OK);
    // The base has already traced the arguments, so they are only stored here, and the details
    // block below prints the stored texts. A null argument has become an empty string by then and
    // does not reach %s.
    className_ = cls;
    methodName_ = method;
    statusText_ = text;
    kltc::traceLine("<<< --- KLT C++ Exception details -------- >>>");
    kltc::traceLine("  >>> class :%s", className_.text());
    kltc::traceLine("  >>> method:%s", methodName_.text());
    kltc::traceLine("  >>> text  :%s", statusText_.text());
    kltc::traceLine("  >>> CC    :%d", cc);
    kltc::traceLine("  >>> RC    :%d", rc);
    kltc::traceLine("<<< -------------------------------------- >>>");
    // The second reason is mentioned only when it is not 0. The fixed words take 23 characters and
    // an int at most 11, so with the terminator 35 of the 40 bytes are enough.
    char qm[40] = "";
    if (rc2 != 0) snprintf(qm, sizeof qm, ", queue manager reason %d", rc2);
    // The message is built now so that what() has nothing left to do. With cc 2, rc 7 and rc2 0 it
    // ends in "(completion 2, reason 7)"; with rc2 9 it ends in "(completion 2, reason 7, queue
    // manager reason 9)". A longer text is cut to the size of what_.
    snprintf(what_, sizeof what_, "%s::%s: %s (completion %d, reason %d%s)", className_.text(),
             methodName_.text(), statusText_.text(), cc, rc, qm);
    f.constructed("KlException", this);
}

KlException::~KlException() {
    destructorTrace("KlException:: !!Destructor !!", "KlException", this);
}

KlString KlException::getClassName() const { return className_; }
KlString KlException::getMethodName() const { return methodName_; }
KlString KlException::getStatusText() const { return statusText_; }
// The pointer is handed back as it was given. The exception does not own the object, so the
// pointer is good only while that object lives.
KlObject* KlException::getSource() const { return source_; }
// Points into the exception itself, so the text must be copied if it is needed after the exception
// is destroyed. Nothing is allocated, which suits noexcept.
const char* KlException::what() const noexcept { return what_; }
int KlException::getCompletionCode() const { return completionCode_; }
int KlException::getReasonCode() const { return reasonCode_; }

KlString KlException::toString() const {
    char buffer[512] = {};
    // Each of the three texts is limited to 64 characters, so together with the labels they fit in
    // the buffer. The second reason code is not printed here; what() does include it.
    snprintf(buffer, sizeof buffer, "\nclass KlException\n%s %.64s %s %.64s %s %.64s %s %d %s %d\n",
             "\n  className_     : ", className_.text(),
             "\n  methodName_    : ", methodName_.text(),
             "\n  statusText_    : ", statusText_.text(), "\n  reasonCode_    : ", reasonCode_,
             "\n  completionCode_: ", completionCode_);
    return KlString(buffer);
}

// Adds no data of its own. The base constructor has already written the details block, so the line
// traced here follows it and marks the kind.
KlErrorException::KlErrorException(const char* cls, const char* method, const char* text, int cc,
                                   int rc, int rc2, KlObject* source)
    : KlException(cls, method, text, cc, rc, rc2, source) {
    Frame f("KlErrorException::KlErrorException-CONSTRUCTOR1");
    f.exitWith(KL_ERR_OK);
    kltc::traceLine("   <<< ERROR EXCEPTION >>>   ");
}

KlErrorException::~KlErrorException() {
    destructorTrace("KlErrorException:: !!Destructor !!", "KlErrorException", this);
}

// Built like KlErrorException; a handler tells the two apart by type, not by a stored flag.
KlWarningException::KlWarningException(const char* cls, const char* method, const char* text,
                                       int cc, int rc, int rc2, KlObject* source)
    : KlException(cls, method, text, cc, rc, rc2, source) {
    Frame f("KlWarningException::KlWarningException-CONSTRUCTOR1");
    f.exitWith(KL_ERR_OK);
    kltc::traceLine("   <<< WARNING EXCEPTION >>>   ");
}

KlWarningException::~KlWarningException() {
    destructorTrace("KlWarningException:: !!Destructor !!", "KlWarningException", this);
}
