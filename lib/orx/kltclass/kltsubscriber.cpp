// KlSubscriber: registers and deregisters topics with the broker and receives publications on
// its subscriber receiver, which the core reaches through the subscriber's handle.
#include "kltcsession.h"

using kltc::Frame;

// Manages subscriptions and fetches publications through the core subscriber handle in handle_.
// The subscribe and unsubscribe overloads meet in regCall, which is told which core function to
// run, while the receive overloads meet in receiveCall. Both trace the arguments that are present,
// pass null pointers to handleOf for the others, and give the codes from the Frame to checkCall.
// Attributes and the queue name go through the shared getter and setter helpers, and KlSession
// makes and deletes the objects.
KlSubscriber::KlSubscriber(KlSession& session, const char* subscriberName) {
    construct("KlSubscriber::KlSubscriber(KlSession&,char *)", "KlSubscriber", &session,
              "subscriberName", subscriberName);
}

KlSubscriber::~KlSubscriber() {
    kltc::destructorTrace("KlSubscriber:: !!Destructor !!", "KlSubscriber", this);
}

void KlSubscriber::open() {
    // No policy is passed as null; open(KlPolicy&) makes the same core call with the address of
    // the caller's policy.
    policyCall("KlSubscriber::open()", nullptr, klSubOpen, "open", "klSubOpen failed");
}
void KlSubscriber::open(KlPolicy& p) {
    policyCall("KlSubscriber::open(KlPolicy&)", &p, klSubOpen, "open", "klSubOpen failed");
}
void KlSubscriber::close() {
    policyCall("KlSubscriber::close()", nullptr, klSubClose, "close", "klSubClose failed");
}
void KlSubscriber::close(KlPolicy& p) {
    policyCall("KlSubscriber::close(KlPolicy&)", &p, klSubClose, "close", "klSubClose failed");
}

// The core takes the policy before the receiver, whatever the order of the parameters.
void KlSubscriber::regCall(const char* label, const char* method, const char* text, RegFn fn,
                           KlMessage& m, KlReceiver* r, KlPolicy* p) {
    // The core function comes in as fn, so method and text must name that same function. Nothing
    // checks that they agree, and a wrong pair would report an error under the wrong call.
    Frame f(label);
    f.ref("&message", &m);
    // Only the message is required; receiver and policy are traced when present.
    if (r) f.ref("&receiver", r);
    if (p) f.ref("&policy", p);
    // This subscriber and the receiver are both cast to KLHSRV, so their positions alone decide
    // which is which. The codes go into this call's Frame, ready for the check that follows.
    fn((KLHSRV)handle_, (KLHPOL)handleOf(p), (KLHSRV)handleOf(r), (KLHMSG)handleOf(&m), &f.cc,
       &f.rc);
    checkCall(label, method, text, f.cc, f.rc);
}

// The shortest form: the message is the only object handed over, and receiver and policy are both
// null.
void KlSubscriber::subscribe(KlMessage& m) {
    regCall("KlSubscriber::subscribe(KlMessage&)", "subscribe", "klSubSubscribe failed",
            klSubSubscribe, m, nullptr, nullptr);
}
void KlSubscriber::subscribe(KlMessage& m, KlPolicy& p) {
    regCall("KlSubscriber::subscribe(KlMessage&,KlPolicy&)", "subscribe", "klSubSubscribe failed",
            klSubSubscribe, m, nullptr, &p);
}
// A second argument of type KlReceiver selects this overload and one of type KlPolicy the one
// above, so the two options cannot be confused at the call.
void KlSubscriber::subscribe(KlMessage& m, KlReceiver& r) {
    regCall("KlSubscriber::subscribe(KlMessage&,KlReceiver&)", "subscribe", "klSubSubscribe failed",
            klSubSubscribe, m, &r, nullptr);
}
void KlSubscriber::subscribe(KlMessage& m, KlReceiver& r, KlPolicy& p) {
    regCall("KlSubscriber::subscribe(KlMessage&,KlReceiver&,KlPolicy&)", "subscribe",
            "klSubSubscribe failed", klSubSubscribe, m, &r, &p);
}
// The four unsubscribe overloads mirror those of subscribe. They differ in the label, the method
// name, the error text and the core function, and these have to be changed together.
void KlSubscriber::unsubscribe(KlMessage& m) {
    regCall("KlSubscriber::unsubscribe(KlMessage&)", "unsubscribe", "klSubUnsubscribe failed",
            klSubUnsubscribe, m, nullptr, nullptr);
}
void KlSubscriber::unsubscribe(KlMessage& m, KlPolicy& p) {
    regCall("KlSubscriber::unsubscribe(KlMessage&,KlPolicy&)", "unsubscribe",
            "klSubUnsubscribe failed", klSubUnsubscribe, m, nullptr, &p);
}
void KlSubscriber::unsubscribe(KlMessage& m, KlReceiver& r) {
    regCall("KlSubscriber::unsubscribe(KlMessage&,KlReceiver&)", "unsubscribe",
            "klSubUnsubscribe failed", klSubUnsubscribe, m, &r, nullptr);
}
void KlSubscriber::unsubscribe(KlMessage& m, KlReceiver& r, KlPolicy& p) {
    regCall("KlSubscriber::unsubscribe(KlMessage&,KlReceiver&,KlPolicy&)", "unsubscribe",
            "klSubUnsubscribe failed", klSubUnsubscribe, m, &r, &p);
}

void KlSubscriber::receiveCall(const char* label, KlMessage& m, KlMessage* sel, KlPolicy* p) {
    // Unlike KlReceiver::receive, this path has no response sender, so there is no argument for
    // one.
    Frame f(label);
    f.ref("&message", &m);
    if (sel) f.ref("&selMessage", sel);
    if (p) f.ref("&policy", p);
    // The selection handle comes before the handle of the message to be filled. Both are KLHMSG,
    // so a swap would compile and select by the wrong message.
    klSubReceive((KLHSRV)handle_, (KLHPOL)handleOf(p), (KLHMSG)handleOf(sel), (KLHMSG)handleOf(&m),
                 &f.cc, &f.rc);
    checkCall(label, "receive", "klSubReceive failed", f.cc, f.rc);
}

void KlSubscriber::receive(KlMessage& m) {
    receiveCall("KlSubscriber::receive(KlMessage&)", m, nullptr, nullptr);
}
// The first message is the one to receive into, the second one the selection.
void KlSubscriber::receive(KlMessage& m, KlMessage& sel) {
    receiveCall("KlSubscriber::receive(KlMessage&,KlMessage&)", m, &sel, nullptr);
}
void KlSubscriber::receive(KlMessage& m, KlMessage& sel, KlPolicy& p) {
    receiveCall("KlSubscriber::receive(KlMessage&,KlMessage&,KlPolicy&)", m, &sel, &p);
}
// Without a selection message, null is passed in its place and only the policy is added.
void KlSubscriber::receive(KlMessage& m, KlPolicy& p) {
    receiveCall("KlSubscriber::receive(KlMessage&,KlPolicy&)", m, nullptr, &p);
}

int KlSubscriber::getCCSID() {
    return getIntCall("KlSubscriber::getCCSID()", "getCCSID", "klSubGetCCSID failed", "CCSID",
                      klSubGetCCSID);
}
int KlSubscriber::getEncoding() {
    return getIntCall("KlSubscriber::getEncoding()", "getEncoding", "klSubGetEncoding failed",
                      "encoding", klSubGetEncoding);
}
int KlSubscriber::getDefinitionType() {
    // "getDefinitionType" and the error text serve for reporting; the value comes from the core
    // function given last.
    return getIntCall("KlSubscriber::getDefinitionType()", "getDefinitionType",
                      "klSubGetDefnType failed", "defType", klSubGetDefnType);
}

KlString KlSubscriber::getQueueName() {
    // The result is a KlString by value, independent of the subscriber once returned.
    return getTextCall("KlSubscriber::getQueueName()", "getQueueName", "klSubGetQueueName failed",
                       "qname_buffer", klSubGetQueueName, 512);
}

void KlSubscriber::setQueueName(const char* qname) {
    setTextCall("KlSubscriber::setQueueName(char *)", "qname", qname, "setQueueName",
                "klSubSetQueueName failed", klSubSetQueueName);
}

void KlSubscriber::clearErrorCodes() { clearFrame(); }
KlStatus KlSubscriber::getLastErrorStatus() { return lastErrorFrame(); }

KlSubscriber* KlSession::createSubscriber(const char* subscriberName) {
    // The class in the template argument and klSesCreateSubscriber belong together. The last two
    // texts keep a failed core call apart from a failed allocation.
    return createObject<KlSubscriber>("KlSession::createSubscriber(char *)", "subscriberName",
                                      subscriberName, klSesCreateSubscriber, "createSubscriber",
                                      "klSesCreateSubscriber failed", "new KlSubscriber failed");
}

void KlSession::deleteSubscriber(KlSubscriber** subscriber) {
    // As the caller's pointer is passed by address, deleteObject can reach both the object and the
    // pointer to it.
    deleteObject("KlSession::deleteSubscriber(KlSubscriber **)", subscriber, klSesDeleteSubscriber,
                 "deleteSubscriber", "klSesDeleteSubscriber failed");
}
