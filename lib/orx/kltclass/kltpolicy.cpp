// KlPolicy: one core policy of a session; of its properties only the wait time.
#include "kltcsession.h"

using kltc::Frame;

KlPolicy::KlPolicy(KlSession& session, const char* policyName) {
    Frame f("KlPolicy::KlPolicy(KlSession&,char *)");
    f.exitWith(KL_ERR_OK);
    f.ref("&session", &session);
    f.in("policyName", policyName);
    name_ = policyName;
    className_ = "KlPolicy";
    warnings_ = 0;
    f.constructed("KlPolicy", this);
}

KlPolicy::~KlPolicy() {
    Frame f("KlPolicy:: !!Destructor !!");
    f.exitWith(KL_ERR_OK);
    f.destroyed("KlPolicy", this);
}

void KlPolicy::clearErrorCodes() { clearFrame(); }

int KlPolicy::getWaitTime() {
    return getIntCall("KlPolicy::getWaitTime()", "getWaitTime", "klPolGetWaitTime failed",
                      "waitTime", klPolGetWaitTime);
}

KlStatus KlPolicy::getLastErrorStatus() { return lastErrorFrame(); }

KlPolicy* KlSession::createPolicy(const char* policyName) {
    return createObject<KlPolicy>("KlSession::createPolicy(char *)", "policyName", policyName,
                                  klSesCreatePolicy, "createPolicy", "klSesCreatePolicy failed",
                                  "new KlPolicy failed");
}

void KlSession::deletePolicy(KlPolicy** policy) {
    deleteObject("KlSession::deletePolicy(KlPolicy **)", policy, klSesDeletePolicy,
                 "deletePolicy", "klSesDeletePolicy failed");
}
