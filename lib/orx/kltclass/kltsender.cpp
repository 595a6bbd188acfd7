// KlSender: sends the data already written into a message, as a datagram, a request (with a
// response receiver) or a reply (with the received request), and sends files.
#include "kltcsession.h"

using kltc::Frame;

// Sends messages and files through the core sender handle in handle_. The kind of send follows
// from which arguments an overload supplies: a receiver, a received message, or neither, with a
// policy as a further option. All send overloads meet in sendCall and both sendFile overloads in
// sendFileCall, which trace, convert objects to handles, call the core and pass the codes to
// checkCall. An object comes either from KlSession::createSender or from handles that already
// exist.
KlSender::KlSender(KlSession& session, const char* senderName) {
    construct("KlSender::KlSender(KlSession&,char *)", "KlSender", &session, "senderName",
              senderName);
}

// Builds a sender around a core handle that the caller already has. No core call is made and no
// KlSession object is needed: the fields are set here by hand instead of through construct, so a
// field added to the common base needs a value here too. The handle is stored unchecked, and later
// calls pass it to the core as it is.
KlSender::KlSender(KLLONG sdrHandle, KLLONG sessionHandle, const char* senderName) {
    Frame f("KlSender::KlSender(KLLONG,KLLONG,char *)");
    f.exitWith(KL_ERR_OK);
    f.in("sdrHandle", (long)sdrHandle);
    f.in("senderName", senderName);
    name_ = senderName;
    className_ = "KlSender";
    handle_ = sdrHandle;
    session_ = sessionHandle;
    warnings_ = 0;
    f.constructed("KlSender", this);
}

KlSender::~KlSender() { kltc::destructorTrace("KlSender:: !!Destructor !!", "KlSender", this); }

void KlSender::open() {
    policyCall("KlSender::open()", nullptr, klSndOpen, "open", "klSndOpen failed");
}
void KlSender::open(KlPolicy& p) {
    policyCall("KlSender::open(KlPolicy&)", &p, klSndOpen, "open", "klSndOpen failed");
}
void KlSender::close() {
    // As with open(), null means that no policy is given for this call.
    policyCall("KlSender::close()", nullptr, klSndClose, "close", "klSndClose failed");
}
void KlSender::close(KlPolicy& p) {
    policyCall("KlSender::close(KlPolicy&)", &p, klSndClose, "close", "klSndClose failed");
}

// A sender always sends the data already in the message: data length 0, no data pointer.
void KlSender::sendCall(const char* label, KlMessage& m, KlReceiver* r, KlMessage* req,
                        KlPolicy* p) {
    Frame f(label);
    f.ref("&sendMessage", &m);
    // The received message and the response receiver are both optional, and no overload supplies
    // the two together.
    if (req) f.ref("&receivedMessage", req);
    if (r) f.ref("&responseService", r);
    if (p) f.ref("&policy", p);
    // The core order is policy, receiver, request, message. The request and the outgoing message
    // are both cast to KLHMSG, so only their position tells them apart.
    klSndSend((KLHSRV)handle_, (KLHPOL)handleOf(p), (KLHSRV)handleOf(r), (KLHMSG)handleOf(req), 0,
              nullptr, (KLHMSG)handleOf(&m), &f.cc, &f.rc);
    checkCall(label, "send", "klSndSend failed", f.cc, f.rc);
}

void KlSender::send(KlMessage& m) {
    sendCall("KlSender::send(KlMessage&)", m, nullptr, nullptr, nullptr);
}
// The second message is the request being answered, and the first is the reply that goes out.
void KlSender::send(KlMessage& m, KlMessage& received) {
    sendCall("KlSender::send(KlMessage&,KlMessage&)", m, nullptr, &received, nullptr);
}
void KlSender::send(KlMessage& m, KlMessage& received, KlPolicy& p) {
    sendCall("KlSender::send(KlMessage&,KlMessage&,KlPolicy&)", m, nullptr, &received, &p);
}
void KlSender::send(KlMessage& m, KlPolicy& p) {
    sendCall("KlSender::send(KlMessage&,KlPolicy&)", m, nullptr, nullptr, &p);
}
void KlSender::send(KlMessage& m, KlReceiver& r) {
    sendCall("KlSender::send(KlMessage&,KlReceiver&)", m, &r, nullptr, nullptr);
}
void KlSender::send(KlMessage& m, KlReceiver& r, KlPolicy& p) {
    sendCall("KlSender::send(KlMessage&,KlReceiver&,KlPolicy&)", m, &r, nullptr, &p);
}

// Shared by both sendFile overloads. It takes neither receiver nor request, so a file cannot be
// sent as a request or a reply through this path.
void KlSender::sendFileCall(const char* label, KlMessage& m, const char* file, KlPolicy* p) {
    Frame f(label);
    f.ref("&sendMessage", &m);
    f.ref("&filename", file);
    if (p) f.ref("&policy", p);
    klSndSendFile((KLHSRV)handle_, (KLHPOL)handleOf(p), 0, 0, nullptr, -1, file,
                  (KLHMSG)handleOf(&m), &f.cc, &f.rc);
    // Codes from the file call are judged under the method name sendFile, apart from those of
    // send.
    checkCall(label, "sendFile", "klSndSendFile failed", f.cc, f.rc);
}

void KlSender::sendFile(KlMessage& m, const char* filename) {
    sendFileCall("KlSender::sendFile(KlMessage&,char *)", m, filename, nullptr);
}
void KlSender::sendFile(KlMessage& m, const char* filename, KlPolicy& p) {
    sendFileCall("KlSender::sendFile(KlMessage&,char *,KlPolicy&)", m, filename, &p);
}

int KlSender::getCCSID() {
    return getIntCall("KlSender::getCCSID()", "getCCSID", "klSndGetCCSID failed", "CCSID",
                      klSndGetCCSID);
}
int KlSender::getEncoding() {
    return getIntCall("KlSender::getEncoding()", "getEncoding", "klSndGetEncoding failed",
                      "encoding", klSndGetEncoding);
}

void KlSender::clearErrorCodes() { clearFrame(); }
KlStatus KlSender::getLastErrorStatus() { return lastErrorFrame(); }

KlSender* KlSession::createSender(const char* serviceName) {
    // The sender made here holds a handle from klSesCreateSender, unlike one built from raw
    // handles above.
    return createObject<KlSender>("KlSession::createSender(char *)", "serviceName", serviceName,
                                  klSesCreateSender, "createSender", "klSesCreateSender failed",
                                  "new KlSender failed");
}

void KlSession::deleteSender(KlSender** sender) {
    deleteObject("KlSession::deleteSender(KlSender **)", sender, klSesDeleteSender, "deleteSender",
                 "klSesDeleteSender failed");
}
