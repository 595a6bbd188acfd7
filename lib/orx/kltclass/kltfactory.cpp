// KlSessionFactory: starts the common services with its trace settings and creates and
// deletes sessions with its paths.
#include <stdio.h>

#include <new>

#include "kltcframe.h"

using kltc::Frame;

KlSessionFactory::KlSessionFactory() : KlSessionFactory(nullptr) {}

KlSessionFactory::KlSessionFactory(const char* factoryName)
    : factoryName_(factoryName), traceLevel_(0) {
    // The base fields are set here and not through construct(), so name_ keeps its default and no
    // constructor trace is written. The kinds table of KlObject has no row for this class name, so
    // getName() gives an empty text and checkCall() reports 0 as the queue manager's reason.
    className_ = "KlSessionFactory";
    session_ = 0;
    handle_ = 0;
    warnings_ = 0;
}

KlSessionFactory::~KlSessionFactory() {
    Frame f("KlSessionFactory:: !!Destructor !!");
    f.exitWith(KL_ERR_OK);
    f.destroyed("KlSessionFactory", this);
}

KlSession* KlSessionFactory::createSession(const char* sessionName) {
    const char* label = "KlSessionFactory::createSession(char * )";
    char level[16];
    snprintf(level, sizeof level, "%d", traceLevel_);
    // Trace level and location are read here, at the creation of a session, so their setters must
    // be called before it. The services start ahead of Frame so that its trace lines find these
    // settings.
    InitCommonServices("KLT", level, traceLocation_.text());
    Frame f(label);
    f.in("sessionName", sessionName);
    // paths points into the factory's own strings, which must stay unchanged until klSessCreateX()
    // returns.
    KLSESPATHS paths = {factoryName_.text(), repository_.text(), localHost_.text(),
                        polHandler_.text()};
    KLLONG handle = klSessCreateX(sessionName, &paths, &f.cc, &f.rc);
    // A warning of session creation never throws, whatever warnings_ holds.
    if (f.cc == 2) checkCall(label, "createSession", "klSesCreate failed", f.cc, f.rc);
    KlSession* session = new (std::nothrow) KlSession(*this, sessionName, 0);
    if (session == nullptr) {
        kltc::keepMethod(methodName_, label);
        f.exitWith(16);
        throw KlErrorException("KlSessionFactory", "createSession", "new KlSession failed", 2, 16,
                               0, this);
    }
    // A session keeps its core handle in session_, where callTarget() looks for it; the other
    // classes use handle_.
    session->session_ = handle;
    return session;
}

void KlSessionFactory::deleteSession(KlSession** session) {
    Frame f("KlSessionFactory::deleteSession(KlSession **)");
    f.ref("session", session);
    f.ref("*session", session ? *session : nullptr);
    if (session == nullptr) return;
    if (*session == nullptr) return;
    KLLONG handle = (KLLONG)(*session)->session_;
    // The core gets the address of a local copy and may change it. The value is written back
    // before the check, so the object holds what the core left even when checkCall() throws; in
    // that case the session object and the caller's pointer both remain.
    klSesDelete(&handle, &f.cc, &f.rc);
    (*session)->session_ = handle;
    checkCall(f.label, "deleteSession", "klSesDelete failed", f.cc, f.rc);
    delete *session;
    *session = nullptr;
}

void KlSessionFactory::setTraceLevel(int level) {
    Frame f("KlSessionFactory::setTraceLevel(int)");
    // Levels 0 to 9 are accepted. For 10 or -1 the exception carries reason 400 and traceLevel_
    // keeps its old value.
    if (level < 0 || level > 9) {
        kltc::keepMethod(methodName_, f.label);
        f.exitWith(400);
        throw KlErrorException("KlSessionFactory", "setTraceLevel", "Incorrect trace level", 2, 400,
                               0, this);
    }
    traceLevel_ = level;
}

int KlSessionFactory::getTraceLevel() { return traceLevel_; }
KlString KlSessionFactory::getTraceLocation() { return traceLocation_; }
void KlSessionFactory::setTraceLocation(const char* location) { traceLocation_ = location; }
KlString KlSessionFactory::getLocalHost() { return localHost_; }
void KlSessionFactory::setLocalHost(const char* localHost) { localHost_ = localHost; }
KlString KlSessionFactory::getRepository() { return repository_; }
void KlSessionFactory::setRepository(const char* repository) { repository_ = repository; }
KlString KlSessionFactory::getPolHandler() { return polHandler_; }
void KlSessionFactory::setPolHandler(const char* polHandler) { polHandler_ = polHandler; }
KlString KlSessionFactory::getFactoryName() { return factoryName_; }
void KlSessionFactory::open() {}
void KlSessionFactory::close() {}
