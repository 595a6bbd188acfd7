// KlReceiver: receives, browses and receives files into a KlMessage; the data stay in the
// message (no buffer of its own is passed to the core).
#include "kltcsession.h"

using kltc::Frame;

// Fetches messages through the core receiver handle in handle_, either taking them, browsing them
// or writing them to a file. Each public overload only names itself for the trace and fills in
// null for the arguments it lacks; receiveCall, browseCall and fileCall then do the work. These
// three follow one pattern: trace the arguments that are present, turn objects into handles, make
// the core call, and let checkCall judge the codes left in the Frame. The queue name and
// definition type go through the shared getter and setter helpers instead.
KlReceiver::KlReceiver(KlSession& session, const char* receiverName) {
    construct("KlReceiver::KlReceiver(KlSession&,char *)", "KlReceiver", &session, "receiverName",
              receiverName);
}

KlReceiver::~KlReceiver() {
    kltc::destructorTrace("KlReceiver:: !!Destructor !!", "KlReceiver", this);
}

void KlReceiver::open() {
    // Null stands for no policy here and in close(), so both overloads of a pair reach the same
    // core function.
    policyCall("KlReceiver::open()", nullptr, klRcvOpen, "open", "klRcvOpen failed");
}
void KlReceiver::open(KlPolicy& p) {
    policyCall("KlReceiver::open(KlPolicy&)", &p, klRcvOpen, "open", "klRcvOpen failed");
}
void KlReceiver::close() {
    policyCall("KlReceiver::close()", nullptr, klRcvClose, "close", "klRcvClose failed");
}
void KlReceiver::close(KlPolicy& p) {
    policyCall("KlReceiver::close(KlPolicy&)", &p, klRcvClose, "close", "klRcvClose failed");
}

// ---- receive ----

void KlReceiver::receiveCall(const char* label, KlMessage& m, KlSender* s, KlMessage* sel,
                             KlPolicy* p) {
    // All eight receive overloads end here. The label is the full signature of the overload that
    // was called, so the trace and checkCall can tell apart calls that share this body.
    Frame f(label);
    f.ref("&receiveMessage", &m);
    if (s) f.ref("&responseService", s);
    if (sel) f.ref("&selectionMessage", sel);
    if (p) f.ref("&policy", p);
    // The core takes the selection message well before the message to be filled, and both are cast
    // to KLHMSG, so swapping them would compile. handleOf is called for absent objects too, with a
    // null pointer.
    klRcvReceive((KLHSRV)handle_, (KLHPOL)handleOf(p), (KLHMSG)handleOf(sel), 0, nullptr, nullptr,
                 (KLHMSG)handleOf(&m), (KLHSRV)handleOf(s), &f.cc, &f.rc);
    // The core reports failure only through cc and rc, so this check must follow the call directly
    // and use the codes of this same Frame.
    checkCall(label, "receive", "klRcvReceive failed", f.cc, f.rc);
}

void KlReceiver::receive(KlMessage& m) {
    receiveCall("KlReceiver::receive(KlMessage&)", m, nullptr, nullptr, nullptr);
}
// The overloads are told apart by type alone: a second KlMessage is the selection, a KlSender is
// the response sender, and a KlPolicy governs just this call.
void KlReceiver::receive(KlMessage& m, KlMessage& sel) {
    receiveCall("KlReceiver::receive(KlMessage&,KlMessage&)", m, nullptr, &sel, nullptr);
}
void KlReceiver::receive(KlMessage& m, KlMessage& sel, KlPolicy& p) {
    receiveCall("KlReceiver::receive(KlMessage&,KlMessage&,KlPolicy&)", m, nullptr, &sel, &p);
}
void KlReceiver::receive(KlMessage& m, KlPolicy& p) {
    receiveCall("KlReceiver::receive(KlMessage&,KlPolicy&)", m, nullptr, nullptr, &p);
}
void KlReceiver::receive(KlMessage& m, KlSender& s) {
    receiveCall("KlReceiver::receive(KlMessage&,KlSender&)", m, &s, nullptr, nullptr);
}
void KlReceiver::receive(KlMessage& m, KlSender& s, KlMessage& sel) {
    receiveCall("KlReceiver::receive(KlMessage&,KlSender&,KlMessage&)", m, &s, &sel, nullptr);
}
void KlReceiver::receive(KlMessage& m, KlSender& s, KlMessage& sel, KlPolicy& p) {
    // The parameters arrive as message, sender, selection, policy, which is also the order
    // receiveCall expects; the reordering for the core happens there.
    receiveCall("KlReceiver::receive(KlMessage&,KlSender&,KlMessage&,KlPolicy&)", m, &s, &sel, &p);
}
void KlReceiver::receive(KlMessage& m, KlSender& s, KlPolicy& p) {
    receiveCall("KlReceiver::receive(KlMessage&,KlSender&,KlPolicy&)", m, &s, nullptr, &p);
}

// ---- browse: with a selection message through klRcvBrowseSelect ----

void KlReceiver::browseCall(const char* label, KlMessage& m, int options, KlSender* s,
                            KlMessage* sel, KlPolicy* p, bool select, bool okExit) {
    // Serves two core functions. The flag select picks the function and okExit changes what the
    // exit trace carries; neither is traced itself.
    Frame f(label);
    f.ref("&message", &m);
    f.in("options", (long)options);
    if (s) f.ref("&sender", s);
    if (sel) f.ref("&selectionMessage", sel);
    if (p) f.ref("&policy", p);
    // The handles are worked out once because both branches below need the same four.
    KLHSRV h = (KLHSRV)handle_, resp = (KLHSRV)handleOf(s);
    KLHPOL pol = (KLHPOL)handleOf(p);
    KLHMSG msg = (KLHMSG)handleOf(&m);
    // The choice rests on select and not on sel being set. An overload that passes a selection
    // message must therefore also pass true, since klRcvBrowse has no argument for it and the
    // selection would be traced but not applied.
    if (select) {
        klRcvBrowseSelect(h, pol, options, (KLHMSG)handleOf(sel), 0, nullptr, nullptr, msg, resp,
                          &f.cc, &f.rc);
        // Each branch checks its own call, so the error text names the core function that really
        // ran.
        checkCall(label, "browse", "klRcvBrowseSelect failed", f.cc, f.rc);
    } else {
        klRcvBrowse(h, pol, options, 0, nullptr, nullptr, msg, resp, &f.cc, &f.rc);
        checkCall(label, "browse", "klRcvBrowse failed", f.cc, f.rc);
    }
    // Placed after checkCall, so it is reached only when checkCall returns normally and an
    // exception leaves the exit value alone.
    if (okExit) f.exitWith(KL_ERR_OK);
}

// The one browse whose clean exit trace carries KL_ERR_OK rather than the reason code.
void KlReceiver::browse(KlMessage& m, int options) {
    browseCall("KlReceiver::browse(KlMessage&,int)", m, options, nullptr, nullptr, nullptr, false,
               true);
}
void KlReceiver::browse(KlMessage& m, int options, KlPolicy& p) {
    // okExit is left to its default here and in the six overloads that follow; false is the value
    // for select.
    browseCall("KlReceiver::browse(KlMessage&,int,KlPolicy&)", m, options, nullptr, nullptr, &p,
               false);
}
void KlReceiver::browse(KlMessage& m, int options, KlSender& s) {
    browseCall("KlReceiver::browse(KlMessage&,int,KlSender&)", m, options, &s, nullptr, nullptr,
               false);
}
void KlReceiver::browse(KlMessage& m, int options, KlSender& s, KlPolicy& p) {
    browseCall("KlReceiver::browse(KlMessage&,int,KlSender&,KlPolicy&)", m, options, &s, nullptr,
               &p, false);
}
void KlReceiver::browse(KlMessage& m, int options, KlSender& s, KlMessage& sel, KlPolicy& p) {
    // True goes together with the selection message, as in the other three overloads that take
    // one.
    browseCall("KlReceiver::browse(KlMessage&,int,KlSender&,KlMessage&,KlPolicy&)", m, options, &s,
               &sel, &p, true);
}
void KlReceiver::browse(KlMessage& m, int options, KlMessage& sel, KlPolicy& p) {
    browseCall("KlReceiver::browse(KlMessage&,int,KlMessage&,KlPolicy&)", m, options, nullptr, &sel,
               &p, true);
}
void KlReceiver::browse(KlMessage& m, int options, KlSender& s, KlMessage& sel) {
    browseCall("KlReceiver::browse(KlMessage&,int,KlSender&,KlMessage&)", m, options, &s, &sel,
               nullptr, true);
}
void KlReceiver::browse(KlMessage& m, int options, KlMessage& sel) {
    browseCall("KlReceiver::browse(KlMessage&,int,KlMessage&)", m, options, nullptr, &sel, nullptr,
               true);
}

// ---- files ----

void KlReceiver::fileCall(const char* label, KlMessage& m, const char* file, KlMessage* sel,
                          KlPolicy* p) {
    // The four receiveFile overloads meet here. There is no sender parameter, unlike receiveCall,
    // so a file receive cannot name a response sender through this path.
    Frame f(label);
    f.ref("&receiveMessage", &m);
    f.ref("&filename", file);
    if (sel) f.ref("&selectionMessage", sel);
    if (p) f.ref("&policy", p);
    // The file name goes to the core as the caller's own pointer and must stay valid until the
    // call returns. The message handle comes last, after the selection handle of the same type.
    klRcvReceiveFile((KLHSRV)handle_, (KLHPOL)handleOf(p), 0, (KLHMSG)handleOf(sel), 0, nullptr, -1,
                     file, (KLHMSG)handleOf(&m), &f.cc, &f.rc);
    checkCall(label, "receiveFile", "klRcvReceiveFile failed", f.cc, f.rc);
}

void KlReceiver::receiveFile(KlMessage& m, const char* file) {
    fileCall("KlReceiver::receiveFile(KlMessage&,char *)", m, file, nullptr, nullptr);
}
// The last message is the selection; the first is the one handed to the core to be received into.
void KlReceiver::receiveFile(KlMessage& m, const char* file, KlMessage& sel) {
    fileCall("KlReceiver::receiveFile(KlMessage&,char *,KlMessage&)", m, file, &sel, nullptr);
}
void KlReceiver::receiveFile(KlMessage& m, const char* file, KlPolicy& p) {
    fileCall("KlReceiver::receiveFile(KlMessage&,char *,KlPolicy&)", m, file, nullptr, &p);
}
void KlReceiver::receiveFile(KlMessage& m, const char* file, KlMessage& sel, KlPolicy& p) {
    fileCall("KlReceiver::receiveFile(KlMessage&,char *,KlMessage&,KlPolicy&)", m, file, &sel, &p);
}

// ---- queue ----

int KlReceiver::getDefinitionType() {
    return getIntCall("KlReceiver::getDefinitionType()", "getDefinitionType",
                      "klRcvGetDefnType failed", "defType", klRcvGetDefnType);
}

KlString KlReceiver::getQueueName() {
    // The name comes back as a KlString by value, so the caller owns its copy and need not free
    // anything.
    return getTextCall("KlReceiver::getQueueName()", "getQueueName", "klRcvGetQueueName failed",
                       "qname_buffer", klRcvGetQueueName, 512);
}

void KlReceiver::setQueueName(const char* qname) {
    // "qname" is the name under which the value is traced, while "setQueueName" is the method name
    // used for reporting.
    setTextCall("KlReceiver::setQueueName(char *)", "qname", qname, "setQueueName",
                "klRcvSetQueueName failed", klRcvSetQueueName);
}

void KlReceiver::clearErrorCodes() { clearFrame(); }
KlStatus KlReceiver::getLastErrorStatus() { return lastErrorFrame(); }

KlReceiver* KlSession::createReceiver(const char* serviceName) {
    // The template argument fixes the class to be made, and klSesCreateReceiver is the core
    // function that has to match it.
    return createObject<KlReceiver>("KlSession::createReceiver(char *)", "serviceName", serviceName,
                                    klSesCreateReceiver, "createReceiver",
                                    "klSesCreateReceiver failed", "new KlReceiver failed");
}

void KlSession::deleteReceiver(KlReceiver** receiver) {
    // The core delete function must be the one for receivers, the counterpart of
    // klSesCreateReceiver above.
    deleteObject("KlSession::deleteReceiver(KlReceiver **)", receiver, klSesDeleteReceiver,
                 "deleteReceiver", "klSesDeleteReceiver failed");
}
