// Every class's methods on objects whose core object is gone and on objects of a closed session,
// through libklt.so: each failing call throws its class's KlErrorException with the core's reason
// and the object as source, each reporting call returns; none crashes.
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cls_fixture.h"

using namespace clstest;

namespace {

// The core handles an object keeps (protected), read through pointers to members of KlObject.
struct Handles : KlObject {
    // Naming the member through Handles satisfies the protected access rule, while the pointer
    // formed belongs to the base class that declares it, so it applies to any KlObject and no
    // Handles is ever made. The result refers to the object's own handle, so copy it before a core
    // call that may write to it.
    static long& object(KlObject& o) { return o.*(&Handles::handle_); }
    static long& session(KlObject& o) { return o.*(&Handles::session_); }
};

// Objects whose core objects were deleted behind their backs: no session can delete them any more
// (their delete fails and keeps them), so they stay reachable here, for the leak checker (a plain
// array: a container would be destroyed before the check at exit).
const void* kept[10];

// Both tests work from a table: of binds an object and its class name, a row pairs a call with its
// expected outcome, and check makes the calls in turn. The rows share their objects, so a row must
// leave them usable for the next; this is why the delete rows work on copies of the pointers.
class ClsMisuse : public ClsTest {
  protected:
    struct Row {
        // Compared by address with getSource(). It is the object whose method was called, even
        // when a dead argument causes the failure, and goes unused in a row that expects a return.
        KlObject* source;
        // Runs only inside check. The lambdas written in the tables capture the test's locals by
        // reference, so the rows must be checked before those locals go out of scope.
        std::function<void()> call;
        Thrown expect; // completion code -1: the call returns
    };
    // Rows of one object whose failing calls throw "<core function> failed" with completion
    // code 2 and the reason given.
    static std::function<Row(const char*, const char*, int, std::function<void()>)> of(
        KlObject* source, const char* cls) {
        // Captures source and cls by value, because the function returned is called after of has
        // ended; cls stays a bare pointer, so its text must last, as a literal does. For example,
        // M("addTopic", "klMsgAddTopic", 13, ...) expects class KlMessage, method addTopic, text
        // "klMsgAddTopic failed" and codes 2 and 13.
        return [=](const char* method, const char* fn, int rc, std::function<void()> call) {
            return Row{source, call, T(cls, method, (std::string(fn) + " failed").c_str(), 2, rc)};
        };
    }
    // A delete through the owner's method on a copy of the pointer, which a failure keeps.
    template <class Owner, class T>
    static std::function<void()> drop(Owner* owner, void (Owner::*del)(T**), T* object) {
        // Owner, method and object are captured by value, and a run starts from a new copy, so the
        // test's own pointer is never handed to the delete and stays usable in later rows.
        return [=] {
            T* copy = object;
            try {
                (owner->*del)(&copy);
            } catch (const KlException&) {
                EXPECT_EQ(object, copy);
                // Rethrows the same exception, so check still sees its real class, codes and
                // source. A delete that unexpectedly succeeds throws nothing, and check then
                // reports the row because the default Thrown differs from the failure expected.
                throw;
            }
        };
    }
    // Uses EXPECT macros, so a wrong row is reported and the rest still run. An exception other
    // than the two caught here leaves the loop and ends the test.
    static void check(const std::vector<Row>& rows) {
        for (const Row& r : rows) {
            Thrown got;
            try {
                r.call();
            } catch (const KlErrorException& e) {
                got = thrown(e);
                EXPECT_EQ(r.source, e.getSource()) << r.expect;
            } catch (const KlWarningException& e) {
                // A warning has to fail here by itself: got is left at its default, so a row that
                // expects a plain return would otherwise pass at the comparison below.
                ADD_FAILURE() << "warning " << thrown(e) << " for " << r.expect;
            }
            EXPECT_EQ(r.expect, got);
        }
    }
};

// Objects of a live session whose core objects were deleted through the C interface, and a session
// whose core session was deleted so, with the objects made in it.
TEST_F(ClsMisuse, DeletedObjects) {
    // m and live keep their core objects throughout, so in a row that mixes them with a deleted
    // object the failure can only come from the deleted one.
    KlMessage* m = message("M");
    KlSender* live = sender("SP.Q2");
    KlPolicy* p = ses->createPolicy("POL.WAIT");
    KlSender* snd = ses->createSender("SP.Q1");
    KlReceiver* rcv = ses->createReceiver("SP.Q1");
    KlPublisher* pub = ses->createPublisher("PUB.CLS");
    KlSubscriber* sub = ses->createSubscriber("SUB.CLS");
    KlDistributionList* dl = ses->createDistributionList("DL.THREE");
    // Borrowed from the list and not deleted by itself: klSesDeleteDistList takes its core sender
    // away too, which the row built with D expects as reason 12.
    KlSender* member = dl->getSender(1);
    KlMessage* dm = ses->createMessage("DEAD");
    // These seven pointers fill kept[0] to kept[6], and the dead session with its two objects
    // takes kept[7] to kept[9]. All ten slots are then used, so one more object needs a larger
    // array.
    const void* held[] = {p, snd, rcv, pub, sub, dl, dm};
    std::copy(std::begin(held), std::end(held), kept);
    typedef int (*Del)(KLHSES, KLLONG*, KLLONG*, KLLONG*);
    struct {
        KlObject* object;
        Del del;
    } gone[] = {{dm, klSesDeleteMessage},    {p, klSesDeletePolicy},
                {snd, klSesDeleteSender},    {rcv, klSesDeleteReceiver},
                {pub, klSesDeletePublisher}, {sub, klSesDeleteSubscriber},
                {dl, klSesDeleteDistList}};
    for (auto& g : gone) {
        // h is a copy, so whatever the core writes to it, the C++ object keeps its old handle and
        // goes on using it, which is the state under test. The codes start at -1, so a call that
        // sets nothing cannot pass for success.
        KLLONG h = Handles::object(*g.object), cc = -1, rc = -1;
        g.del(Handles::session(*ses), &h, &cc, &rc);
        ASSERT_EQ(0, cc) << str(g.object->getName());
    }
    // The message and the sender must be made while the session still exists in the core. Only the
    // session is deleted below, yet their calls are then expected to fail with 13 and 12, like
    // those of objects deleted one by one.
    KlSession* dead = openSession("DEAD");
    KlMessage* dsm = dead->createMessage("DSM");
    KlSender* dss = dead->createSender("SP.Q2");
    kept[7] = dead;
    kept[8] = dsm;
    kept[9] = dss;
    KLHSES dh = Handles::session(*dead);
    KLLONG cc = -1, rc = -1;
    klSesDelete(&dh, &cc, &rc);
    ASSERT_EQ(0, cc);

    KlElement e("n", "v");
    KlBytes b("id");
    const char* file = "misuse.txt";
    // Message rows expect reason 13. getName is written out by hand because it is reported under
    // class KlObject with the text "getName failed", which names the method and not a core
    // function.
    auto M = of(dm, "KlMessage");
    auto P = of(p, "KlPolicy");
    auto S = of(snd, "KlSender");
    // This sender still exists in the core, so the reason tells which argument was dead: 13 with
    // the message dm, 11 with the policy p. The source expected is still live.
    auto L = of(live, "KlSender");
    auto D = of(member, "KlSender");
    auto R = of(rcv, "KlReceiver");
    auto B = of(pub, "KlPublisher");
    auto U = of(sub, "KlSubscriber");
    // getSender(3) has a row written out: its text is "index out of bounds", but the reason
    // expected is 12, from the list's dead handle. On a living list an index out of range gives
    // 58, as threads_test.cpp expects.
    auto DL = of(dl, "KlDistributionList");
    // rollback is written out because its text is the bare "klSesRollback", without " failed" at
    // the end. The other failing calls on this session follow the pattern with reason 14.
    auto X = of(dead, "KlSession");
    auto XM = of(dsm, "KlMessage");
    // Both sides of dss->send(*dsm) are dead, and 12 is expected, the sender's reason and not the
    // message's 13.
    auto XS = of(dss, "KlSender");
    auto F = of(factory.get(), "KlSessionFactory");
    // Deletes through the live session report the session as the source, not the object. Their
    // reasons differ from those of the objects' own calls: 19 for the message instead of 13, 20
    // for the policy instead of 11, and 18 for the kinds that otherwise give 12.
    auto SE = of(ses, "KlSession");
    std::vector<Row> rows = {
        // message
        M("addElement", "klMsgAddElement", 13, [&] { dm->addElement(e); }),
        M("addTopic", "klMsgAddTopic", 13, [&] { dm->addTopic("t"); }),
        M("addFilter", "klMsgAddFilter", 13, [&] { dm->addFilter("f"); }),
        M("deleteElement", "klMsgDeleteElement", 13, [&] { dm->deleteElement(0); }),
        M("deleteNamedElement", "klMsgDeleteNamedElement", 13,
          [&] { dm->deleteNamedElement("n", 0); }),
        M("deleteTopic", "klMsgDeleteTopic", 13, [&] { dm->deleteTopic(0); }),
        M("deleteFilter", "klMsgDeleteFilter", 13, [&] { dm->deleteFilter(0); }),
        M("getElement", "klMsgGetElement", 13, [&] { dm->getElement(0); }),
        M("getElementCount", "klMsgGetElementCount", 13, [&] { dm->getElementCount(); }),
        M("getNamedElement", "klMsgGetNamedElement", 13, [&] { dm->getNamedElement("n", 0); }),
        M("getNamedElementCount", "klMsgGetNamedElementCount", 13,
          [&] { dm->getNamedElementCount("n"); }),
        M("getTopic", "klMsgGetTopic", 13, [&] { dm->getTopic(0); }),
        M("getTopicCount", "klMsgGetTopicCount", 13, [&] { dm->getTopicCount(); }),
        M("getFilter", "klMsgGetFilter", 13, [&] { dm->getFilter(0); }),
        M("getFilterCount", "klMsgGetFilterCount", 13, [&] { dm->getFilterCount(); }),
        M("getCCSID", "klMsgGetCCSID", 13, [&] { dm->getCCSID(); }),
        M("setCCSID", "klMsgSetCCSID", 13, [&] { dm->setCCSID(1208); }),
        M("getElementCCSID", "klMsgGetElementCCSID", 13, [&] { dm->getElementCCSID(); }),
        M("setElementCCSID", "klMsgSetElementCCSID", 13, [&] { dm->setElementCCSID(1208); }),
        M("getEncoding", "klMsgGetEncoding", 13, [&] { dm->getEncoding(); }),
        M("setEncoding", "klMsgSetEncoding", 13, [&] { dm->setEncoding(1); }),
        M("getFormat", "klMsgGetFormat", 13, [&] { dm->getFormat(); }),
        M("setFormat", "klMsgSetFormat", 13, [&] { dm->setFormat("F"); }),
        M("getType", "klMsgGetType", 13, [&] { dm->getType(); }),
        M("setType", "klMsgSetType", 13, [&] { dm->setType(8); }),
        M("getReportCode", "klMsgGetReportCode", 13, [&] { dm->getReportCode(); }),
        M("setReportCode", "klMsgSetReportCode", 13, [&] { dm->setReportCode(1); }),
        M("getGroupStatus", "klMsgGetGroupStatus", 13, [&] { dm->getGroupStatus(); }),
        M("setGroupStatus", "klMsgSetGroupStatus", 13, [&] { dm->setGroupStatus(1); }),
        M("getCorrelationId", "klMsgGetCorrelId", 13, [&] { dm->getCorrelationId(); }),
        M("setCorrelationId", "klMsgSetCorrelId", 13, [&] { dm->setCorrelationId(b); }),
        M("getMessageId", "klMsgGetMessageId", 13, [&] { dm->getMessageId(); }),
        M("getDataLength", "klMsgGetDataLength", 13, [&] { dm->getDataLength(); }),
        M("getDataOffset", "klMsgGetDataOffset", 13, [&] { dm->getDataOffset(); }),
        M("setDataOffset", "klMsgSetDataOffset", 13, [&] { dm->setDataOffset(0); }),
        M("readBytes", "klMsgReadBytes", 13, [&] { dm->readBytes(1); }),
        M("writeBytes", "klMsgWriteBytes", 13, [&] { dm->writeBytes(b); }),
        M("reset", "klMsgReset", 13, [&] { dm->reset(); }),
        M("clearErrorCodes", "klMsgClearErrorCodes", 13, [&] { dm->clearErrorCodes(); }),
        {dm, [&] { dm->getName(); }, T("KlObject", "getName", "getName failed", 2, 13)},
        {dm, [&] { dm->getLastErrorStatus(); }, Thrown()},
        // policy
        P("getWaitTime", "klPolGetWaitTime", 11, [&] { p->getWaitTime(); }),
        P("setWaitTime", "klPolSetWaitTime", 11, [&] { p->setWaitTime(5); }),
        P("clearErrorCodes", "klPolClearErrorCodes", 11, [&] { p->clearErrorCodes(); }),
        {p, [&] { p->getLastErrorStatus(); }, Thrown()},
        // sender; a live one given a dead message or policy; a member, gone with its list
        S("open", "klSndOpen", 12, [&] { snd->open(); }),
        S("close", "klSndClose", 12, [&] { snd->close(); }),
        S("send", "klSndSend", 12, [&] { snd->send(*m); }),
        S("sendFile", "klSndSendFile", 14, [&] { snd->sendFile(*m, file); }),
        S("getCCSID", "klSndGetCCSID", 12, [&] { snd->getCCSID(); }),
        S("getEncoding", "klSndGetEncoding", 12, [&] { snd->getEncoding(); }),
        S("clearErrorCodes", "klSndClearErrorCodes", 12, [&] { snd->clearErrorCodes(); }),
        {snd, [&] { snd->getLastErrorStatus(); }, Thrown()},
        L("send", "klSndSend", 13, [&] { live->send(*dm); }),
        L("send", "klSndSend", 11, [&] { live->send(*m, *p); }),
        D("send", "klSndSend", 12, [&] { member->send(*m); }),
        // receiver
        R("open", "klRcvOpen", 12, [&] { rcv->open(); }),
        R("close", "klRcvClose", 12, [&] { rcv->close(); }),
        R("receive", "klRcvReceive", 12, [&] { rcv->receive(*m, *wait); }),
        R("browse", "klRcvBrowse", 12, [&] { rcv->browse(*m, KLBRW_FIRST, *wait); }),
        R("receiveFile", "klRcvReceiveFile", 12, [&] { rcv->receiveFile(*m, file, *wait); }),
        R("getDefinitionType", "klRcvGetDefnType", 12, [&] { rcv->getDefinitionType(); }),
        R("getQueueName", "klRcvGetQueueName", 12, [&] { rcv->getQueueName(); }),
        R("setQueueName", "klRcvSetQueueName", 12, [&] { rcv->setQueueName("Q.CLS.2"); }),
        R("clearErrorCodes", "klRcvClearErrorCodes", 12, [&] { rcv->clearErrorCodes(); }),
        {rcv, [&] { rcv->getLastErrorStatus(); }, Thrown()},
        // publisher
        B("open", "klPubOpen", 12, [&] { pub->open(); }),
        B("close", "klPubClose", 12, [&] { pub->close(); }),
        B("publish", "klPubPublish", 12, [&] { pub->publish(*m); }),
        B("getCCSID", "klPubGetCCSID", 12, [&] { pub->getCCSID(); }),
        B("getEncoding", "klPubGetEncoding", 12, [&] { pub->getEncoding(); }),
        B("clearErrorCodes", "klPubClearErrorCodes", 12, [&] { pub->clearErrorCodes(); }),
        {pub, [&] { pub->getLastErrorStatus(); }, Thrown()},
        // subscriber
        U("open", "klSubOpen", 12, [&] { sub->open(); }),
        U("close", "klSubClose", 12, [&] { sub->close(); }),
        U("subscribe", "klSubSubscribe", 12, [&] { sub->subscribe(*m); }),
        U("unsubscribe", "klSubUnsubscribe", 12, [&] { sub->unsubscribe(*m); }),
        U("receive", "klSubReceive", 12, [&] { sub->receive(*m, *wait); }),
        U("getCCSID", "klSubGetCCSID", 12, [&] { sub->getCCSID(); }),
        U("getEncoding", "klSubGetEncoding", 12, [&] { sub->getEncoding(); }),
        U("getDefinitionType", "klSubGetDefnType", 12, [&] { sub->getDefinitionType(); }),
        U("getQueueName", "klSubGetQueueName", 12, [&] { sub->getQueueName(); }),
        U("setQueueName", "klSubSetQueueName", 12, [&] { sub->setQueueName("Q.CLS.2"); }),
        U("clearErrorCodes", "klSubClearErrorCodes", 12, [&] { sub->clearErrorCodes(); }),
        {sub, [&] { sub->getLastErrorStatus(); }, Thrown()},
        // distribution list
        DL("open", "klDstOpen", 12, [&] { dl->open(); }),
        DL("close", "klDstClose", 12, [&] { dl->close(); }),
        DL("send", "klDstSend", 12, [&] { dl->send(*m); }),
        DL("sendFile", "klDstSendFile", 14, [&] { dl->sendFile(*m, file); }),
        DL("getSenderCount", "klDstGetSenderCount", 12, [&] { dl->getSenderCount(); }),
        // the last error read back after the index is the dead handle's
        {dl, [&] { dl->getSender(3); },
         T("KlDistributionList", "getSender", "index out of bounds", 2, 12)},
        DL("clearErrorCodes", "klDstClearErrorCodes", 12, [&] { dl->clearErrorCodes(); }),
        {dl, [&] { dl->getLastErrorStatus(); }, Thrown()},
        // the session deleted in the core, and what it made
        X("open", "klSesOpen", 14, [&] { dead->open(); }),
        X("close", "klSesClose", 14, [&] { dead->close(); }),
        X("begin", "klSesBegin", 14, [&] { dead->begin(); }),
        X("commit", "klSesCommit", 14, [&] { dead->commit(); }),
        {dead, [&] { dead->rollback(); }, T("KlSession", "rollback", "klSesRollback", 2, 14)},
        X("clearErrorCodes", "klSesClearErrorCodes", 14, [&] { dead->clearErrorCodes(); }),
        {dead, [&] { dead->getLastErrorStatus(); }, Thrown()},
        X("createMessage", "klSesCreateMessage", 14, [&] { dead->createMessage("X"); }),
        X("createPolicy", "klSesCreatePolicy", 14, [&] { dead->createPolicy("POL.WAIT"); }),
        X("createSender", "klSesCreateSender", 14, [&] { dead->createSender("SP.Q1"); }),
        X("createReceiver", "klSesCreateReceiver", 14, [&] { dead->createReceiver("SP.Q1"); }),
        X("createPublisher", "klSesCreatePublisher", 14, [&] { dead->createPublisher("PUB.CLS"); }),
        X("createSubscriber", "klSesCreateSubscriber", 14,
          [&] { dead->createSubscriber("SUB.CLS"); }),
        X("createDistributionList", "klSesCreateDistList", 14,
          [&] { dead->createDistributionList("DL.THREE"); }),
        X("deleteMessage", "klSesDeleteMessage", 14, drop(dead, &KlSession::deleteMessage, dsm)),
        XM("getDataLength", "klMsgGetDataLength", 13, [&] { dsm->getDataLength(); }),
        XS("send", "klSndSend", 12, [&] { dss->send(*dsm); }),
        F("deleteSession", "klSesDelete", 14,
          drop(factory.get(), &KlSessionFactory::deleteSession, dead)),
        // objects of the live session whose core objects are gone cannot be deleted
        SE("deleteMessage", "klSesDeleteMessage", 19, drop(ses, &KlSession::deleteMessage, dm)),
        SE("deletePolicy", "klSesDeletePolicy", 20, drop(ses, &KlSession::deletePolicy, p)),
        SE("deleteSender", "klSesDeleteSender", 18, drop(ses, &KlSession::deleteSender, snd)),
        SE("deleteReceiver", "klSesDeleteReceiver", 18, drop(ses, &KlSession::deleteReceiver, rcv)),
        SE("deletePublisher", "klSesDeletePublisher", 18,
           drop(ses, &KlSession::deletePublisher, pub)),
        SE("deleteSubscriber", "klSesDeleteSubscriber", 18,
           drop(ses, &KlSession::deleteSubscriber, sub)),
        SE("deleteDistributionList", "klSesDeleteDistList", 18,
           drop(ses, &KlSession::deleteDistributionList, dl)),
    };
    check(rows);
    // A member is still lent out without a core call; the live objects are unharmed.
    EXPECT_EQ(member, dl->getSender(1));
    // live has failed twice by now, once over dm and once over p. It must still send, and a depth
    // of exactly 1 shows that neither failed send put a message on the queue.
    live->send(*m);
    EXPECT_EQ(1, depth("Q.CLS.2"));
}

// A session closed with its objects open: what needs the connection fails, the rest works.
TEST_F(ClsMisuse, ClosedSession) {
    KlSession* shut = openSession("SHUT");
    KlMessage* m = message("M", "data", shut);
    KlPolicy* p = policy("POL.WAIT", shut);
    KlSender* snd = sender("SP.Q1", shut);
    KlReceiver* rcv = receiver("SP.Q1", shut);
    KlPublisher* pub = publisher("PUB.CLS", shut);
    KlSubscriber* sub = subscriber("SUB.CLS", shut);
    KlDistributionList* dl = list("DL.THREE", shut);
    // Only these three are opened beforehand. The publisher and the subscriber have not been
    // opened when the session closes, and their calls are expected to fail with the same 57.
    snd->open();
    rcv->open();
    dl->open();
    KlSender* member = dl->getSender(0);
    // Unlike a deletion, closing leaves the core objects in place. The calls below that need the
    // connection therefore give 57, not the 11 to 14 of the test above.
    shut->close();
    auto C = of(shut, "KlSession");
    auto S = of(snd, "KlSender");
    auto R = of(rcv, "KlReceiver");
    auto B = of(pub, "KlPublisher");
    auto U = of(sub, "KlSubscriber");
    auto DL = of(dl, "KlDistributionList");
    auto D = of(member, "KlSender");
    // A second close has a reason of its own, 37. The last three rows expect a return, since the
    // wait time, the data length and the number of senders are read without the connection.
    std::vector<Row> rows = {
        C("close", "klSesClose", 37, [&] { shut->close(); }),
        C("begin", "klSesBegin", 57, [&] { shut->begin(); }),
        C("commit", "klSesCommit", 57, [&] { shut->commit(); }),
        {shut, [&] { shut->rollback(); }, T("KlSession", "rollback", "klSesRollback", 2, 57)},
        S("send", "klSndSend", 57, [&] { snd->send(*m); }),
        S("open", "klSndOpen", 57, [&] { snd->open(); }),
        R("receive", "klRcvReceive", 57, [&] { rcv->receive(*m, *p); }),
        R("browse", "klRcvBrowse", 57, [&] { rcv->browse(*m, KLBRW_FIRST, *p); }),
        B("publish", "klPubPublish", 57, [&] { pub->publish(*m); }),
        U("subscribe", "klSubSubscribe", 57, [&] { sub->subscribe(*m); }),
        U("receive", "klSubReceive", 57, [&] { sub->receive(*m, *p); }),
        DL("send", "klDstSend", 57, [&] { dl->send(*m); }),
        D("send", "klSndSend", 57, [&] { member->send(*m); }),
        {p, [&] { p->getWaitTime(); }, Thrown()},
        {m, [&] { m->getDataLength(); }, Thrown()},
        {dl, [&] { dl->getSenderCount(); }, Thrown()},
    };
    check(rows);
    // Opened again, the same objects work.
    shut->open();
    // snd was open when the session closed and is used again here without another open(); the same
    // goes for rcv.
    snd->send(*m);
    KlMessage* in = message("IN", "", shut);
    rcv->receive(*in, *p);
    EXPECT_EQ("data", data(*in));
    release(shut);
    factory->deleteSession(&shut);
}

} // namespace
