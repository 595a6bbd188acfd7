// KlPublisher: publishes a message on the topics it carries as elements.
#include "kltcsession.h"

using kltc::Frame;

// Sends publications through the core publisher handle kept in handle_. Open, close and the
// attribute getters each give one core function to a shared helper, while the four publish
// overloads meet in publishCall, where an argument the overload lacks travels as a null pointer.
// The completion and reason codes of a publish land in the Frame and go from there to checkCall.
// KlSession makes and deletes the objects.
KlPublisher::KlPublisher(KlSession& session, const char* publisherName) {
    construct("KlPublisher::KlPublisher(KlSession&,char *)", "KlPublisher", &session,
              "publisherName", publisherName);
}

KlPublisher::~KlPublisher() {
    kltc::destructorTrace("KlPublisher:: !!Destructor !!", "KlPublisher", this);
}

void KlPublisher::open() {
    // Without a policy the helper gets null; the overload below gives it the address of the
    // caller's policy and is otherwise the same call.
    policyCall("KlPublisher::open()", nullptr, klPubOpen, "open", "klPubOpen failed");
}
void KlPublisher::open(KlPolicy& p) {
    policyCall("KlPublisher::open(KlPolicy&)", &p, klPubOpen, "open", "klPubOpen failed");
}
void KlPublisher::close() {
    policyCall("KlPublisher::close()", nullptr, klPubClose, "close", "klPubClose failed");
}
void KlPublisher::close(KlPolicy& p) {
    policyCall("KlPublisher::close(KlPolicy&)", &p, klPubClose, "close", "klPubClose failed");
}

void KlPublisher::publishCall(const char* label, KlMessage& m, KlReceiver* r, KlPolicy* p) {
    Frame f(label);
    f.ref("&message", &m);
    // Receiver and policy are optional, so each is traced only if the caller gave one.
    if (r) f.ref("&receiver", r);
    if (p) f.ref("&policy", p);
    // The core wants policy, receiver, message, which is not the order of the parameters here.
    // This publisher and the receiver are both cast to KLHSRV, so the compiler would not notice
    // the two being swapped.
    klPubPublish((KLHSRV)handle_, (KLHPOL)handleOf(p), (KLHSRV)handleOf(r), (KLHMSG)handleOf(&m),
                 &f.cc, &f.rc);
    checkCall(label, "publish", "klPubPublish failed", f.cc, f.rc);
}

void KlPublisher::publish(KlMessage& m) {
    publishCall("KlPublisher::publish(KlMessage&)", m, nullptr, nullptr);
}
void KlPublisher::publish(KlMessage& m, KlPolicy& p) {
    publishCall("KlPublisher::publish(KlMessage&,KlPolicy&)", m, nullptr, &p);
}
void KlPublisher::publish(KlMessage& m, KlReceiver& r) {
    publishCall("KlPublisher::publish(KlMessage&,KlReceiver&)", m, &r, nullptr);
}
void KlPublisher::publish(KlMessage& m, KlReceiver& r, KlPolicy& p) {
    publishCall("KlPublisher::publish(KlMessage&,KlReceiver&,KlPolicy&)", m, &r, &p);
}

int KlPublisher::getCCSID() {
    return getIntCall("KlPublisher::getCCSID()", "getCCSID", "klPubGetCCSID failed", "CCSID",
                      klPubGetCCSID);
}
int KlPublisher::getEncoding() {
    return getIntCall("KlPublisher::getEncoding()", "getEncoding", "klPubGetEncoding failed",
                      "encoding", klPubGetEncoding);
}

void KlPublisher::clearErrorCodes() { clearFrame(); }
KlStatus KlPublisher::getLastErrorStatus() { return lastErrorFrame(); }

KlPublisher* KlSession::createPublisher(const char* publisherName) {
    return createObject<KlPublisher>("KlSession::createPublisher(char *)", "publisherName",
                                     publisherName, klSesCreatePublisher, "createPublisher",
                                     "klSesCreatePublisher failed", "new KlPublisher failed");
}

void KlSession::deletePublisher(KlPublisher** publisher) {
    // deleteObject gets the address of the caller's pointer, not just the object, so it is able to
    // change that pointer.
    deleteObject("KlSession::deletePublisher(KlPublisher **)", publisher, klSesDeletePublisher,
                 "deletePublisher", "klSesDeletePublisher failed");
}
