// KlDistributionList: sends to every member of a list and owns one KlSender per member.
#include <new>

#include "kltcsession.h"

using kltc::Frame;

// The list starts with no members: senders_ is null and senderCount_ is 0, so the destructor has
// nothing to free and getSender() treats each index as out of range until populateList() has run.
// The session goes to construct(), which just traces it.
KlDistributionList::KlDistributionList(KlSession& session, const char* dlistName)
    : senders_(nullptr), senderCount_(0) {
    construct("KlDistributionList::KlDistributionList(KlSession&,char *)", "KlDistributionList",
              &session, "dlistName", dlistName);
}

// The member objects go with the list; the core members belong to the core list.
KlDistributionList::~KlDistributionList() {
    Frame f("KlDistributionList:: !!Destructor !!");
    f.exitWith(KL_ERR_OK); // written once the members are gone
    f.destroyed("KlDistributionList", this);
    for (int i = 0; i < senderCount_ && senders_ != nullptr; i++) delete senders_[i];
    delete[] senders_;
}

// After a failed member call: the completion check, under the session's create method.
void KlDistributionList::memberCheck(long cc, long rc, const char* text) {
    checkCall("KlDistributionList::populateList()", "createDistributionList", text, cc, rc);
}

// Asks the core for the member count, then wraps each member handle in a KlSender of the same
// name. Precondition: senders_ holds no array yet, because the pointer is simply overwritten. A
// failed core call leaves by an exception out of checkCall().
void KlDistributionList::populateList() {
    Frame f("KlDistributionList::populateList()");
    int count = getSenderCount();
    // The trailing () sets the slots to null, so after a failure halfway the destructor can delete
    // the whole range: with 3 members and an error at i = 1, slots 1 and 2 are null and delete
    // ignores them. A count of 0 still gets an array of one slot, which the loop does not touch.
    senders_ = new (std::nothrow) KlSender*[count > 0 ? count : 1]();
    if (senders_ == nullptr) {
        kltc::keepMethod(methodName_, f.label);
        f.exitWith(16);
        throw KlErrorException("KlDistributionList", "createDistributionList",
                               "new KlSender array failed", 2, 16, 0, this);
    }
    // Set before the loop, so that the destructor reaches the senders already built if a later
    // member fails.
    senderCount_ = count > 0 ? count : 0;
    for (int i = 0; i < senderCount_; i++) {
        kltc::TextBuffer<512> name;
        KLHSRV member = klDstGetSenderHandle((KLHDST)handle_, i, &f.cc, &f.rc);
        memberCheck(f.cc, f.rc, "klDstGetSenderHandle failed");
        KLLONG length = 0;
        klSndGetName(member, name.length, &length, name.text, &f.cc, &f.rc);
        memberCheck(f.cc, f.rc, "klSndGetName failed");
        senders_[i] = new (std::nothrow) KlSender(member, (KLLONG)session_, name.text);
    }
}

// Without a policy, policyCall() gets null and passes policy handle 0 to the core. The label names
// the exact overload, while the method name "open" is shared by both forms.
void KlDistributionList::open() {
    policyCall("KlDistributionList::open()", nullptr, klDstOpen, "open", "klDstOpen failed");
}
void KlDistributionList::open(KlPolicy& p) {
    policyCall("KlDistributionList::open(KlPolicy&)", &p, klDstOpen, "open", "klDstOpen failed");
}
void KlDistributionList::close() {
    policyCall("KlDistributionList::close()", nullptr, klDstClose, "close", "klDstClose failed");
}
void KlDistributionList::close(KlPolicy& p) {
    policyCall("KlDistributionList::close(KlPolicy&)", &p, klDstClose, "close",
               "klDstClose failed");
}

// The list sends the data already in the message: data length 0, no data pointer.
void KlDistributionList::sendCall(const char* label, KlMessage& m, KlReceiver* r, KlPolicy* p) {
    Frame f(label);
    // The core takes the policy before the receiver, the C++ overloads take them the other way
    // round, and the casts would hide a swap from the compiler. A receiver or policy that was not
    // given is null here and becomes handle 0.
    klDstSend((KLHDST)handle_, (KLHPOL)handleOf(p), (KLHSRV)handleOf(r), 0, nullptr,
              (KLHMSG)handleOf(&m), &f.cc, &f.rc);
    checkCall(label, "send", "klDstSend failed", f.cc, f.rc);
}

void KlDistributionList::send(KlMessage& m) {
    sendCall("KlDistributionList::send(KlMessage&)", m, nullptr, nullptr);
}
void KlDistributionList::send(KlMessage& m, KlPolicy& p) {
    sendCall("KlDistributionList::send(KlMessage&,KlPolicy&)", m, nullptr, &p);
}
void KlDistributionList::send(KlMessage& m, KlReceiver& r) {
    sendCall("KlDistributionList::send(KlMessage&,KlReceiver&)", m, &r, nullptr);
}
void KlDistributionList::send(KlMessage& m, KlReceiver& r, KlPolicy& p) {
    sendCall("KlDistributionList::send(KlMessage&,KlReceiver&,KlPolicy&)", m, &r, &p);
}

void KlDistributionList::sendFileCall(const char* label, KlMessage& m, const char* file,
                                      KlPolicy* p) {
    Frame f(label);
    klDstSendFile((KLHDST)handle_, (KLHPOL)handleOf(p), 0, 0, nullptr, -1, file,
                  (KLHMSG)handleOf(&m), &f.cc, &f.rc);
    checkCall(label, "sendFile", "klDstSendFile failed", f.cc, f.rc);
}

void KlDistributionList::sendFile(KlMessage& m, const char* fileName) {
    sendFileCall("KlDistributionList::sendFile(KlMessage&,char *)", m, fileName, nullptr);
}
void KlDistributionList::sendFile(KlMessage& m, const char* fileName, KlPolicy& p) {
    sendFileCall("KlDistributionList::sendFile(KlMessage&,char *,KlPolicy&)", m, fileName, &p);
}

// Reads the count from the core on each call. getSender() checks against senderCount_ instead, the
// count populateList() saw.
int KlDistributionList::getSenderCount() {
    return getIntCall("KlDistributionList::getSenderCount()", "getSenderCount",
                      "klDstGetSenderCount failed", "count", klDstGetSenderCount);
}

KlSender* KlDistributionList::getSender(int index) {
    Frame f("KlDistributionList::getSender(int)");
    f.in("index", (long)index);
    // The sender stays owned by the list, whose destructor deletes it, so the caller must not.
    // With 3 members the indexes 0 to 2 end here; 3 and -1 go on to the error below.
    if (index >= 0 && index < senderCount_) return senders_[index];
    // Out of range: recorded as the list's last error and reported with this call's own code,
    // not read back from the list, which another thread's call may change meanwhile. A list
    // that cannot record it (its handle is gone) reports the last error it gives instead.
    int cc;
    if (klDstSetLastError((KLHDST)handle_, KL_ERR_DST_INVALID_INDEX)) {
        KLERRCODE code = {1, KL_ERR_DST_INVALID_INDEX, 0, 0};
        KLERRI info = {};
        klErrTranslate(code, &info);
        cc = info.completion;
        f.rc = info.reason;
    } else {
        KlStatus status = getLastErrorStatus();
        cc = status.getCompletionCode();
        f.rc = status.getReasonCode();
    }
    // A cc of 2 throws KlErrorException. A cc of 1 throws if warnings are switched on; otherwise
    // the check returns and the caller receives null, so callers must be ready for it.
    checkCall(f.label, "getSender", "index out of bounds", cc, f.rc);
    return nullptr;
}

void KlDistributionList::clearErrorCodes() { clearFrame(); }
// Goes straight to the base helper, without the catch and the fallback status of
// KlObject::getLastErrorStatus().
KlStatus KlDistributionList::getLastErrorStatus() { return lastErrorFrame(); }

KlDistributionList* KlSession::createDistributionList(const char* dListName) {
    return createObject<KlDistributionList>(
        "KlSession::createDistributionList(char *)", "dListName", dListName, klSesCreateDistList,
        "createDistributionList", "klSesCreateDistList failed", "new KlDistributionList failed");
}

void KlSession::deleteDistributionList(KlDistributionList** dList) {
    deleteObject("KlSession::deleteDistributionList(KlDistributionList **)", dList,
                 klSesDeleteDistList, "deleteDistributionList", "klSesDeleteDistList failed");
}
