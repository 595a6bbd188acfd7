// KlPolicy: one core policy of a session; of its properties only the wait time.
#include "kltcsession.h"

using kltc::Frame;

// Wraps a core policy handle in an object whose wait time can be read and set, each access being
// one core function given to a shared helper. KlSession::createPolicy makes the object and
// deletePolicy ends it, so a session has to exist first. The other classes borrow a KlPolicy& for
// a single call and pass its handle on to the core.
KlPolicy::KlPolicy(KlSession& session, const char* policyName) {
    construct("KlPolicy::KlPolicy(KlSession&,char *)", "KlPolicy", &session, "policyName",
              policyName);
}

KlPolicy::~KlPolicy() { kltc::destructorTrace("KlPolicy:: !!Destructor !!", "KlPolicy", this); }

void KlPolicy::clearErrorCodes() { clearFrame(); }

int KlPolicy::getWaitTime() {
    return getIntCall("KlPolicy::getWaitTime()", "getWaitTime", "klPolGetWaitTime failed",
                      "waitTime", klPolGetWaitTime);
}

void KlPolicy::setWaitTime(int waitTime) {
    setIntCall("KlPolicy::setWaitTime(int)", "waitTime", waitTime, "setWaitTime",
               "klPolSetWaitTime failed", klPolSetWaitTime);
}

KlStatus KlPolicy::getLastErrorStatus() { return lastErrorFrame(); }

KlPolicy* KlSession::createPolicy(const char* policyName) {
    // Two failure texts are handed over, one for the core call and one for the C++ allocation.
    return createObject<KlPolicy>("KlSession::createPolicy(char *)", "policyName", policyName,
                                  klSesCreatePolicy, "createPolicy", "klSesCreatePolicy failed",
                                  "new KlPolicy failed");
}

void KlSession::deletePolicy(KlPolicy** policy) {
    deleteObject("KlSession::deletePolicy(KlPolicy **)", policy, klSesDeletePolicy, "deletePolicy",
                 "klSesDeletePolicy failed");
}
