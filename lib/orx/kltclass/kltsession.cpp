// KlSession: open and close, units of work and the last error of one core session. The
// create and delete methods of each object class live with that class.
#include "kltcframe.h"

using kltc::Frame;

// Represents one core session and runs its open, close and unit of work calls, each as a single
// core function given to policyCall with an optional policy. Construction contacts no core
// function: it copies the trace settings from the factory and leaves both handles at 0, so a real
// handle has to be stored before open() is of use. The unnamed int parameter is not used.
KlSession::KlSession(KlSessionFactory& aSF, const char* name, int) {
    Frame f("KlSession::KlSession(KlSessionFactory&,char *,int)");
    f.exitWith(KL_ERR_OK);
    f.ref("&aSF", &aSF);
    f.in("name", name);
    traceLocation_ = aSF.getTraceLocation();
    traceLevel_ = aSF.getTraceLevel();
    name_ = name;
    className_ = "KlSession";
    session_ = 0;
    handle_ = 0;
    warnings_ = 0;
    f.constructed("KlSession", this);
}

KlSession::~KlSession() {
    Frame f("KlSession::~KlSession()");
    f.exitWith(KL_ERR_OK);
    // Only a trace line is written; the core session is not closed from here.
    kltc::traceLine(" !! DESTRUCTOR !! for %lx", (unsigned long)this);
}

void KlSession::open() {
    policyCall("KlSession::open()", nullptr, klSesOpen, "open", "klSesOpen failed");
}
void KlSession::open(KlPolicy& p) {
    policyCall("KlSession::open(KlPolicy&)", &p, klSesOpen, "open", "klSesOpen failed");
}
void KlSession::close() {
    policyCall("KlSession::close()", nullptr, klSesClose, "close", "klSesClose failed");
}
void KlSession::close(KlPolicy& p) {
    policyCall("KlSession::close(KlPolicy&)", &p, klSesClose, "close", "klSesClose failed");
}
void KlSession::begin() {
    // begin, commit and rollback share the form of open and close: null for no policy, otherwise
    // the address of the caller's policy.
    policyCall("KlSession::begin()", nullptr, klSesBegin, "begin", "klSesBegin failed");
}
void KlSession::begin(KlPolicy& p) {
    policyCall("KlSession::begin(KlPolicy&)", &p, klSesBegin, "begin", "klSesBegin failed");
}
void KlSession::commit() {
    policyCall("KlSession::commit()", nullptr, klSesCommit, "commit", "klSesCommit failed");
}
void KlSession::commit(KlPolicy& p) {
    policyCall("KlSession::commit(KlPolicy&)", &p, klSesCommit, "commit", "klSesCommit failed");
}
void KlSession::rollback() {
    policyCall("KlSession::rollback()", nullptr, klSesRollback, "rollback", "klSesRollback");
}
void KlSession::rollback(KlPolicy& p) {
    policyCall("KlSession::rollback(KlPolicy&)", &p, klSesRollback, "rollback", "klSesRollback");
}

void KlSession::clearErrorCodes() { clearFrame(); }
KlStatus KlSession::getLastErrorStatus() { return lastErrorFrame(); }
KlString KlSession::getTraceLocation() { return traceLocation_; }
// This is the value read from the factory at construction, so a later change in the factory does
// not show here.
int KlSession::getTraceLevel() { return traceLevel_; }
