// Exact argument passing, against the recording fake of libklt.so: each overload to its core
// call, the frames' handling of null objects, failed deletes, warnings, and allocation failures.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "kltclass.h"
#include "kltfake.h"

namespace {

// Nothrow allocations fail when armed: the n-th from now returns NULL.
int failNothrowNew = 0;
// Counts down to the failing allocation and disarms itself. Set to 1, the next nothrow allocation
// fails and the counter is back at 0; set to 3, two succeed and the third fails. At 0 the
// decrement is skipped, so unarmed allocations never move the counter.
bool failNow() { return failNothrowNew > 0 && --failNothrowNew == 0; }

} // namespace

// Replaces the global nothrow new for the whole test program, which is how a test reaches
// allocations made inside the class library. Plain new is left alone, so the strings and vectors
// of the tests themselves cannot use up an armed failure.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (failNow()) return nullptr;
    try {
        // Passing the request to plain new lets the ordinary operator delete free the block. Its
        // bad_alloc must not leave this noexcept function, so the handler turns it into the null
        // that nothrow callers test for.
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}
// The array form shares the countdown with the single-object form, so an armed failure hits
// whichever of the two is called first.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (failNow()) return nullptr;
    try {
        // The request goes to the array form of plain new, to keep the block paired with operator
        // delete[] for tools that check that pairing.
        return ::operator new[](n);
    } catch (...) {
        return nullptr;
    }
}

namespace {

// Gives a std::string, so that EXPECT_EQ compares contents and prints both texts when they differ.
std::string str(const KlString& s) { return s.text(); }

// A reference to no object, as an application may pass one.
template <class T>
__attribute__((no_sanitize("undefined"))) T& nullRef() {
    // The volatile pointer hides its value from the optimizer, which could otherwise work with a
    // known null here. The attribute above keeps the undefined behaviour sanitizer from reporting
    // the reference made in this function.
    T* volatile p = nullptr;
    return *p;
}

// The calls recorded since mark.
std::vector<std::string> callsSince(int mark) {
    // mark is a klFakeCallCount() taken earlier. The result holds the later calls in the order
    // they were made, and is empty when there were none, which is how tests show that the core was
    // not reached.
    std::vector<std::string> out;
    for (int i = mark; i < klFakeCallCount(); i++) out.push_back(klFakeCall(i));
    return out;
}

// Handles the fake hands out in this fixture.
constexpr KLLONG SES = 1001, POL = 2001, MSG = 3001, MSG2 = 3002, SND = 4001, RCV = 4002,
                 PUB = 4003, SUB = 4004, DST = 5001;

// Builds one object of each kind over the fake core before each test, with the fixed handles
// above, so that expected call texts can be written out literally. googletest makes a new fixture
// object per test, so the factory is new each time too.
class ClsFake : public ::testing::Test {
  protected:
    // This path is what CreationCalls finds as the second argument of klSessCreateX.
    KlSessionFactory factory{"data"};
    KlSession* ses = nullptr;
    KlPolicy* pol = nullptr;
    KlMessage *m = nullptr, *m2 = nullptr;
    KlSender* snd = nullptr;
    KlReceiver* rcv = nullptr;
    KlPublisher* pub = nullptr;
    KlSubscriber* sub = nullptr;
    KlDistributionList* dst = nullptr;

    void SetUp() override {
        // The reset has to come first: CreationCalls reads the log from index 0 and expects the
        // first call of the session creation there.
        klFakeReset();
        // The arguments after the function name are the completion code, the reason code, the
        // value handed back, and a text with its length. The value is the new handle here, and a
        // plain number for calls such as klSndGetCCSID.
        klFakeScript("klSessCreateX", 0, 0, SES, nullptr, 0);
        klFakeScript("klSesCreatePolicy", 0, 0, POL, nullptr, 0);
        // Answers scripted for the same function are used up in order: the first message created
        // gets 3001 and the second 3002. The creations below must keep that order, or m and m2
        // swap handles.
        klFakeScript("klSesCreateMessage", 0, 0, MSG, nullptr, 0);
        klFakeScript("klSesCreateMessage", 0, 0, MSG2, nullptr, 0);
        klFakeScript("klSesCreateSender", 0, 0, SND, nullptr, 0);
        klFakeScript("klSesCreateReceiver", 0, 0, RCV, nullptr, 0);
        klFakeScript("klSesCreatePublisher", 0, 0, PUB, nullptr, 0);
        klFakeScript("klSesCreateSubscriber", 0, 0, SUB, nullptr, 0);
        klFakeScript("klSesCreateDistList", 0, 0, DST, nullptr, 0);
        // Creating a distribution list also asks for its member count and for each member's handle
        // and name. Two members are announced, so two names are scripted; the member handles are
        // left to the fake's own numbering.
        klFakeScript("klDstGetSenderCount", 0, 0, 2, nullptr, 0);
        klFakeScript("klSndGetName", 0, 0, 0, "MEMBER.0", -1);
        klFakeScript("klSndGetName", 0, 0, 0, "MEMBER.1", -1);
        // The session comes first because the other objects are created through it.
        ses = factory.createSession("S");
        pol = ses->createPolicy("P");
        m = ses->createMessage("M");
        m2 = ses->createMessage("M2");
        snd = ses->createSender("SND");
        rcv = ses->createReceiver("RCV");
        pub = ses->createPublisher("PUB");
        sub = ses->createSubscriber("SUB");
        dst = ses->createDistributionList("DL");
    }
    // The fake answers every delete with success.
    void TearDown() override {
        // Null when the test has already deleted the session and its objects, as DeleteFrames
        // does; the calls below would then go through a null pointer.
        if (ses == nullptr) return;
        // The session's objects go before the session itself, in the reverse order of their
        // creation.
        ses->deleteDistributionList(&dst);
        ses->deleteSubscriber(&sub);
        ses->deletePublisher(&pub);
        ses->deleteReceiver(&rcv);
        ses->deleteSender(&snd);
        ses->deleteMessage(&m2);
        ses->deleteMessage(&m);
        ses->deletePolicy(&pol);
        factory.deleteSession(&ses);
    }
};

// Reads the log from its start, so it checks what SetUp caused. The list with its scripted count
// of 2 adds a handle call and a name call for indexes 0 and 1, and each name call uses the handle
// just obtained.
TEST_F(ClsFake, CreationCalls) {
    EXPECT_EQ((std::vector<std::string>{
                  "InitCommonServices(\"KLT\",\"0\",\"\")",
                  "klSessCreateX(\"S\",\"data\",\"\",\"\",\"\")",
                  "klSesCreatePolicy(1001,\"P\")",
                  "klSesCreateMessage(1001,\"M\")",
                  "klSesCreateMessage(1001,\"M2\")",
                  "klSesCreateSender(1001,\"SND\")",
                  "klSesCreateReceiver(1001,\"RCV\")",
                  "klSesCreatePublisher(1001,\"PUB\")",
                  "klSesCreateSubscriber(1001,\"SUB\")",
                  "klSesCreateDistList(1001,\"DL\")",
                  "klDstGetSenderCount(5001)",
                  "klDstGetSenderHandle(5001,0)",
                  "klSndGetName(67109364,512)",
                  "klDstGetSenderHandle(5001,1)",
                  "klSndGetName(67109365,512)",
              }),
              callsSince(0));
    // Paths and trace settings as the factory holds them; a null name stays null.
    KlSessionFactory other;
    // The setters must run before createSession, which passes their values on: the level 7 goes
    // out as the text "7", where the fixture's factory sends "0" and an empty location.
    other.setTraceLevel(7);
    other.setTraceLocation("/tmp/tr");
    other.setRepository("r.xml");
    other.setLocalHost("h.xml");
    other.setPolHandler("ph");
    int mark = klFakeCallCount();
    // The missing name goes to the core as NULL, while getName() afterwards gives an empty string.
    KlSession* s = other.createSession(nullptr);
    EXPECT_EQ((std::vector<std::string>{"InitCommonServices(\"KLT\",\"7\",\"/tmp/tr\")",
                                        "klSessCreateX(NULL,\"\",\"r.xml\",\"h.xml\",\"ph\")"}),
              callsSince(mark));
    EXPECT_EQ("", str(s->getName()));
    // This session belongs to the test and not to the fixture, so TearDown would not delete it.
    other.deleteSession(&s);
}

// Every overload to its core call, objects by handle, a missing or null object as 0.
TEST_F(ClsFake, OverloadsToCoreCalls) {
    // Typed references let each row pick its overload by argument type alone. The selector is m2
    // (3002) and the message is m (3001), so a mix-up of the two shows in the recorded handles.
    KlPolicy& p = *pol;
    KlMessage& sel = *m2;
    KlReceiver& r = *rcv;
    KlSender& s = *snd;
    struct Row {
        // Results of the calls are dropped; a row is judged only by the text the fake recorded.
        std::function<void()> call;
        const char* expect;
    } rows[] = {
        {[&] { ses->open(); }, "klSesOpen(1001,0)"},
        {[&] { ses->open(p); }, "klSesOpen(1001,2001)"},
        {[&] { ses->open(nullRef<KlPolicy>()); }, "klSesOpen(1001,0)"},
        {[&] { ses->close(p); }, "klSesClose(1001,2001)"},
        {[&] { ses->begin(); }, "klSesBegin(1001,0)"},
        {[&] { ses->commit(p); }, "klSesCommit(1001,2001)"},
        {[&] { ses->rollback(); }, "klSesRollback(1001,0)"},
        {[&] { ses->clearErrorCodes(); }, "klSesClearErrorCodes(1001)"},
        {[&] { ses->getLastErrorStatus(); }, "klSesGetLastError(1001,512)"},
        {[&] { pol->getWaitTime(); }, "klPolGetWaitTime(2001)"},
        {[&] { pol->getName(); }, "klPolGetName(2001,512)"},
        {[&] { snd->open(); }, "klSndOpen(4001,0)"},
        {[&] { snd->close(p); }, "klSndClose(4001,2001)"},
        {[&] { snd->send(*m); }, "klSndSend(4001,0,0,0,0,NULL,3001)"},
        {[&] { snd->send(*m, sel); }, "klSndSend(4001,0,0,3002,0,NULL,3001)"},
        {[&] { snd->send(*m, sel, p); }, "klSndSend(4001,2001,0,3002,0,NULL,3001)"},
        {[&] { snd->send(*m, p); }, "klSndSend(4001,2001,0,0,0,NULL,3001)"},
        {[&] { snd->send(*m, r); }, "klSndSend(4001,0,4002,0,0,NULL,3001)"},
        {[&] { snd->send(*m, r, p); }, "klSndSend(4001,2001,4002,0,0,NULL,3001)"},
        {[&] { snd->send(nullRef<KlMessage>(), nullRef<KlReceiver>(), nullRef<KlPolicy>()); },
         "klSndSend(4001,0,0,0,0,NULL,0)"},
        {[&] { snd->sendFile(*m, "f.txt"); }, "klSndSendFile(4001,0,0,0,NULL,-1,\"f.txt\",3001)"},
        {[&] { snd->sendFile(*m, "f.txt", p); },
         "klSndSendFile(4001,2001,0,0,NULL,-1,\"f.txt\",3001)"},
        {[&] { snd->sendFile(*m, nullptr); }, "klSndSendFile(4001,0,0,0,NULL,-1,NULL,3001)"},
        {[&] { snd->getCCSID(); }, "klSndGetCCSID(4001)"},
        {[&] { snd->getEncoding(); }, "klSndGetEncoding(4001)"},
        {[&] { snd->getName(); }, "klSndGetName(4001,512)"},
        {[&] { snd->clearErrorCodes(); }, "klSndClearErrorCodes(4001)"},
        {[&] { snd->getLastErrorStatus(); }, "klSndGetLastError(4001,512)"},
        {[&] { rcv->open(p); }, "klRcvOpen(4002,2001)"},
        {[&] { rcv->close(); }, "klRcvClose(4002,0)"},
        {[&] { rcv->receive(*m); }, "klRcvReceive(4002,0,0,0,NULL,NULL,3001,0)"},
        {[&] { rcv->receive(*m, sel); }, "klRcvReceive(4002,0,3002,0,NULL,NULL,3001,0)"},
        {[&] { rcv->receive(*m, sel, p); }, "klRcvReceive(4002,2001,3002,0,NULL,NULL,3001,0)"},
        {[&] { rcv->receive(*m, p); }, "klRcvReceive(4002,2001,0,0,NULL,NULL,3001,0)"},
        {[&] { rcv->receive(*m, s); }, "klRcvReceive(4002,0,0,0,NULL,NULL,3001,4001)"},
        {[&] { rcv->receive(*m, s, sel); }, "klRcvReceive(4002,0,3002,0,NULL,NULL,3001,4001)"},
        {[&] { rcv->receive(*m, s, sel, p); },
         "klRcvReceive(4002,2001,3002,0,NULL,NULL,3001,4001)"},
        {[&] { rcv->receive(*m, s, p); }, "klRcvReceive(4002,2001,0,0,NULL,NULL,3001,4001)"},
        {[&] { rcv->browse(*m, 4); }, "klRcvBrowse(4002,0,4,0,NULL,NULL,3001,0)"},
        {[&] { rcv->browse(*m, 8, p); }, "klRcvBrowse(4002,2001,8,0,NULL,NULL,3001,0)"},
        {[&] { rcv->browse(*m, 4, s); }, "klRcvBrowse(4002,0,4,0,NULL,NULL,3001,4001)"},
        {[&] { rcv->browse(*m, 4, s, p); }, "klRcvBrowse(4002,2001,4,0,NULL,NULL,3001,4001)"},
        {[&] { rcv->browse(*m, 4, s, sel, p); },
         "klRcvBrowseSelect(4002,2001,4,3002,0,NULL,NULL,3001,4001)"},
        {[&] { rcv->browse(*m, 4, sel, p); },
         "klRcvBrowseSelect(4002,2001,4,3002,0,NULL,NULL,3001,0)"},
        {[&] { rcv->browse(*m, 4, s, sel); },
         "klRcvBrowseSelect(4002,0,4,3002,0,NULL,NULL,3001,4001)"},
        {[&] { rcv->browse(*m, 0x20, sel); },
         "klRcvBrowseSelect(4002,0,32,3002,0,NULL,NULL,3001,0)"},
        {[&] { rcv->receiveFile(*m, "in.dat"); },
         "klRcvReceiveFile(4002,0,0,0,0,NULL,-1,\"in.dat\",3001)"},
        {[&] { rcv->receiveFile(*m, nullptr, sel); },
         "klRcvReceiveFile(4002,0,0,3002,0,NULL,-1,NULL,3001)"},
        {[&] { rcv->receiveFile(*m, "in.dat", p); },
         "klRcvReceiveFile(4002,2001,0,0,0,NULL,-1,\"in.dat\",3001)"},
        {[&] { rcv->receiveFile(*m, "in.dat", sel, p); },
         "klRcvReceiveFile(4002,2001,0,3002,0,NULL,-1,\"in.dat\",3001)"},
        {[&] { rcv->getDefinitionType(); }, "klRcvGetDefnType(4002)"},
        {[&] { rcv->getQueueName(); }, "klRcvGetQueueName(4002,512)"},
        {[&] { rcv->setQueueName("Q.X"); }, "klRcvSetQueueName(4002,3,\"Q.X\")"},
        {[&] { rcv->setQueueName(nullptr); }, "klRcvSetQueueName(4002,0,NULL)"},
        {[&] { pub->open(); }, "klPubOpen(4003,0)"},
        {[&] { pub->close(p); }, "klPubClose(4003,2001)"},
        {[&] { pub->publish(*m); }, "klPubPublish(4003,0,0,3001)"},
        {[&] { pub->publish(*m, p); }, "klPubPublish(4003,2001,0,3001)"},
        {[&] { pub->publish(*m, r); }, "klPubPublish(4003,0,4002,3001)"},
        {[&] { pub->publish(*m, r, p); }, "klPubPublish(4003,2001,4002,3001)"},
        {[&] { pub->getCCSID(); }, "klPubGetCCSID(4003)"},
        {[&] { sub->open(p); }, "klSubOpen(4004,2001)"},
        {[&] { sub->close(); }, "klSubClose(4004,0)"},
        {[&] { sub->subscribe(*m); }, "klSubSubscribe(4004,0,0,3001)"},
        {[&] { sub->subscribe(*m, p); }, "klSubSubscribe(4004,2001,0,3001)"},
        {[&] { sub->subscribe(*m, r); }, "klSubSubscribe(4004,0,4002,3001)"},
        {[&] { sub->subscribe(*m, r, p); }, "klSubSubscribe(4004,2001,4002,3001)"},
        {[&] { sub->unsubscribe(*m); }, "klSubUnsubscribe(4004,0,0,3001)"},
        {[&] { sub->unsubscribe(*m, p); }, "klSubUnsubscribe(4004,2001,0,3001)"},
        {[&] { sub->unsubscribe(*m, r); }, "klSubUnsubscribe(4004,0,4002,3001)"},
        {[&] { sub->unsubscribe(*m, r, p); }, "klSubUnsubscribe(4004,2001,4002,3001)"},
        {[&] { sub->receive(*m); }, "klSubReceive(4004,0,0,3001)"},
        {[&] { sub->receive(*m, sel); }, "klSubReceive(4004,0,3002,3001)"},
        {[&] { sub->receive(*m, sel, p); }, "klSubReceive(4004,2001,3002,3001)"},
        {[&] { sub->receive(*m, p); }, "klSubReceive(4004,2001,0,3001)"},
        {[&] { sub->getCCSID(); }, "klSubGetCCSID(4004)"},
        {[&] { sub->getEncoding(); }, "klSubGetEncoding(4004)"},
        {[&] { sub->getDefinitionType(); }, "klSubGetDefnType(4004)"},
        {[&] { sub->getQueueName(); }, "klSubGetQueueName(4004,512)"},
        {[&] { sub->setQueueName(nullptr); }, "klSubSetQueueName(4004,0,NULL)"},
        {[&] { sub->getName(); }, "klSubGetName(4004,512)"},
        {[&] { sub->clearErrorCodes(); }, "klSubClearErrorCodes(4004)"},
        {[&] { pol->setWaitTime(-1); }, "klPolSetWaitTime(2001,-1)"},
        {[&] {
             // The type defaults to "string" and the last argument to 0. The second number in each
             // braced group is the length of its text: 1 for "n", 6 for "string".
             KlElement e("n", "v");
             m->addElement(e);
         },
         "klMsgAddElement(3001,{\"ELEM    \",1,{0,1,\"n\"},{0,1,\"v\"},{0,6,\"string\"}},0)"},
        {[&] {
             // An empty value goes out as length 0 with an empty text, not as NULL, and the 7
             // given to addElement arrives as the last argument.
             KlElement e("name", "", "int");
             m->addElement(e, 7);
         },
         "klMsgAddElement(3001,{\"ELEM    \",1,{0,4,\"name\"},{0,0,\"\"},{0,3,\"int\"}},7)"},
        {[&] { m->getElement(2); },
         "klMsgGetElement(3001,2,{\"ELEM    \",1,{512,0,ptr},{512,0,ptr},{512,0,ptr}})"},
        {[&] { m->getNamedElement("nm", -1); },
         "klMsgGetNamedElement(3001,-1,2,\"nm\",{\"ELEM    \",1,{512,0,ptr},{512,0,ptr},"
         "{512,0,ptr}})"},
        {[&] { m->addTopic("a/b"); }, "klMsgAddTopic(3001,3,\"a/b\")"},
        {[&] { m->addFilter(nullptr); }, "klMsgAddFilter(3001,0,NULL)"},
        {[&] { m->getTopic(0); }, "klMsgGetTopic(3001,0,513)"},
        {[&] { m->getFilter(1); }, "klMsgGetFilter(3001,1,513)"},
        {[&] { m->deleteTopic(0); }, "klMsgDeleteTopic(3001,0)"},
        {[&] { m->deleteFilter(-2); }, "klMsgDeleteFilter(3001,-2)"},
        {[&] { m->getTopicCount(); }, "klMsgGetTopicCount(3001)"},
        {[&] { m->getFilterCount(); }, "klMsgGetFilterCount(3001)"},
        {[&] { m->setEncoding(3); }, "klMsgSetEncoding(3001,3)"},
        {[&] { m->getEncoding(); }, "klMsgGetEncoding(3001)"},
        {[&] { dst->open(); }, "klDstOpen(5001,0)"},
        {[&] { dst->close(p); }, "klDstClose(5001,2001)"},
        {[&] { dst->send(*m); }, "klDstSend(5001,0,0,0,NULL,3001)"},
        {[&] { dst->send(*m, p); }, "klDstSend(5001,2001,0,0,NULL,3001)"},
        {[&] { dst->send(*m, r); }, "klDstSend(5001,0,4002,0,NULL,3001)"},
        {[&] { dst->send(*m, r, p); }, "klDstSend(5001,2001,4002,0,NULL,3001)"},
        {[&] { dst->sendFile(*m, "f"); }, "klDstSendFile(5001,0,0,0,NULL,-1,\"f\",3001)"},
        {[&] { dst->sendFile(*m, nullptr, p); }, "klDstSendFile(5001,2001,0,0,NULL,-1,NULL,3001)"},
        {[&] { dst->getSenderCount(); }, "klDstGetSenderCount(5001)"},
        {[&] { dst->getName(); }, "klDstGetName(5001,512)"},
        {[&] { m->setCCSID(1208); }, "klMsgSetCCSID(3001,1208)"},
        {[&] { m->getElementCCSID(); }, "klMsgGetElementCCSID(3001)"},
        {[&] { m->setFormat("TEXT"); }, "klMsgSetFormat(3001,4,\"TEXT\")"},
        {[&] { m->setFormat(nullptr); }, "klMsgSetFormat(3001,0,NULL)"},
        {[&] { m->getFormat(); }, "klMsgGetFormat(3001,128)"},
        {[&] { m->getCorrelationId(); }, "klMsgGetCorrelId(3001,1024)"},
        {[&] { m->getMessageId(); }, "klMsgGetMsgId(3001,1024)"},
        {[&] {
             // The length is given because the bytes contain a zero: all 3 must arrive, where a
             // count up to the first zero would stop at 1.
             KlBytes id((const unsigned char*)"a\0b", 3);
             m->setCorrelationId(id);
         },
         "klMsgSetCorrelId(3001,3,\"a\\x00b\")"},
        {[&] {
             // Without a length the text is measured: "data" gives 4 bytes, the closing zero not
             // included.
             KlBytes d("data");
             m->writeBytes(d);
         },
         "klMsgWriteBytes(3001,4,\"data\")"},
        {[&] { m->readBytes(0); }, "klMsgReadBytes(3001,0,ptr)"},
        {[&] { m->readBytes(-5); }, "klMsgReadBytes(3001,-5,ptr)"},
        {[&] { m->reset(); }, "klMsgReset(3001,0)"},
        {[&] { m->reset(1); }, "klMsgReset(3001,1)"},
        {[&] { m->setDataOffset(-1); }, "klMsgSetDataOffset(3001,-1)"},
        {[&] { m->deleteElement(-1); }, "klMsgDeleteElement(3001,-1)"},
        {[&] { m->deleteNamedElement("nm", 2); }, "klMsgDeleteNamedElement(3001,2,2,\"nm\")"},
        {[&] { m->getNamedElementCount(nullptr); }, "klMsgGetNamedElementCount(3001,0,NULL)"},
        {[&] { m->getName(); }, "klMsgGetName(3001,512)"},
        {[&] { m->getLastErrorStatus(); }, "klMsgGetLastError(3001,512)"},
    };
    // The loop's r is a row and hides the receiver r declared above. The lambdas still use the
    // receiver, since they captured it where they were written.
    for (const Row& r : rows) {
        int mark = klFakeCallCount();
        r.call();
        // Comparing with a list of one element also fails a row whose overload makes an extra call
        // or none.
        EXPECT_EQ(std::vector<std::string>{r.expect}, callsSince(mark));
    }
}

// The session and the factory answer from their own fields: no core call.
TEST_F(ClsFake, CallsNothing) {
    int mark = klFakeCallCount();
    EXPECT_EQ("S", str(ses->getName()));
    EXPECT_EQ("", str(factory.getName()));
    factory.clearErrorCodes();
    // The factory has no core object to ask, so it answers with this fixed text and with codes
    // that add up to 0.
    KlStatus fallback = factory.getLastErrorStatus();
    EXPECT_EQ("KlObject::getLastErrorStatus unable to redirect method",
              str(fallback.getStatusText()));
    EXPECT_EQ(0,
              fallback.getCompletionCode() + fallback.getReasonCode() + fallback.getReasonCode2());
    factory.open();
    factory.close();
    // The list obtained its senders when it was created, so a lookup needs no core call. It gives
    // the same object for the same index and different objects for indexes 0 and 1.
    ASSERT_NE(nullptr, dst->getSender(1));
    EXPECT_EQ(dst->getSender(1), dst->getSender(1));
    EXPECT_NE(dst->getSender(0), dst->getSender(1));
    EXPECT_TRUE(callsSince(mark).empty());
}

// Covers a delete with nothing to delete, a delete the core refuses, and the repeated delete that
// succeeds, first for a sender and then for a session.
TEST_F(ClsFake, DeleteFrames) {
    int mark = klFakeCallCount();
    // Both levels may be null: the address of the pointer, or the pointer found at that address.
    // Neither case throws or reaches the core.
    KlSender** none = nullptr;
    ses->deleteSender(none);
    KlSender* null = nullptr;
    ses->deleteSender(&null);
    EXPECT_EQ(nullptr, null);
    factory.deleteSession(nullptr);
    KlSession* noSession = nullptr;
    factory.deleteSession(&noSession);
    EXPECT_TRUE(callsSince(mark).empty());

    // Completion code 2 marks an error. The script serves one call, so the second deleteSender
    // below gets the fake's normal success.
    klFakeScript("klSesDeleteSender", 2, 12, 0, nullptr, 0);
    // The delete works on a copy of the pointer, which leaves snd as the value to compare with
    // after the failure.
    KlSender* kept = snd;
    try {
        ses->deleteSender(&kept);
        ADD_FAILURE() << "no exception";
    } catch (const KlErrorException& e) {
        EXPECT_EQ("deleteSender", str(e.getMethodName()));
        EXPECT_EQ("klSesDeleteSender failed", str(e.getStatusText()));
        EXPECT_EQ(ses, e.getSource());
    }
    // The caller's pointer is cleared only once the core has deleted the object; after a failure
    // it must still lead to the live sender.
    EXPECT_EQ(snd, kept);
    mark = klFakeCallCount();
    kept->open(); // still usable, with its handle
    ses->deleteSender(&kept);
    EXPECT_EQ(nullptr, kept);
    // Only kept was cleared by the delete. snd still holds the old address, and TearDown would
    // pass it on for a second delete.
    snd = nullptr;
    EXPECT_EQ((std::vector<std::string>{"klSndOpen(4001,0)", "klSesDeleteSender(1001,4001)"}),
              callsSince(mark));

    klFakeScript("klSesDelete", 2, 17, 0, nullptr, 0);
    KlSession* s = ses;
    EXPECT_THROW(factory.deleteSession(&s), KlErrorException);
    // The refused delete leaves the session whole, which the calls below rely on when they delete
    // its remaining objects through it.
    EXPECT_EQ(ses, s);
    mark = klFakeCallCount();
    ses->deleteDistributionList(&dst);
    ses->deleteSubscriber(&sub);
    ses->deletePublisher(&pub);
    ses->deleteReceiver(&rcv);
    ses->deleteMessage(&m2);
    ses->deleteMessage(&m);
    ses->deletePolicy(&pol);
    mark = klFakeCallCount();
    // The repeated delete clears s, but ses is a separate copy and has to be cleared by hand, so
    // that TearDown returns at once.
    factory.deleteSession(&s);
    EXPECT_EQ(nullptr, s);
    ses = nullptr;
    EXPECT_EQ(std::vector<std::string>{"klSesDelete(1001)"}, callsSince(mark));
}

// A member handle the core cannot give reaches the caller of createDistributionList; the
// partly built list is reclaimed (LeakSanitizer checks that under KLT_SANITIZE).
TEST_F(ClsFake, FailingMemberHandle) {
    // SetUp has used up its own scripts, so these answers serve the second list, with handle 5002.
    klFakeScript("klSesCreateDistList", 0, 0, 5002, nullptr, 0);
    klFakeScript("klDstGetSenderCount", 0, 0, 3, nullptr, 0);
    // The first answer succeeds and the second fails with reason 58. Of the three members
    // announced, number 0 is built, number 1 fails, and number 2 is never asked for, as the call
    // list below shows.
    klFakeScript("klDstGetSenderHandle", 0, 0, 0, nullptr, 0);
    klFakeScript("klDstGetSenderHandle", 2, 58, 0, nullptr, 0);
    int mark = klFakeCallCount();
    try {
        ses->createDistributionList("DL2");
        ADD_FAILURE() << "no exception";
    } catch (const KlErrorException& e) {
        EXPECT_EQ("KlDistributionList", str(e.getClassName()));
        EXPECT_EQ("createDistributionList", str(e.getMethodName()));
        EXPECT_EQ("klDstGetSenderHandle failed", str(e.getStatusText()));
        EXPECT_EQ(2, e.getCompletionCode());
        EXPECT_EQ(58, e.getReasonCode());
        // The class name in the exception is that of the list, but the source is the session, the
        // object the caller used.
        EXPECT_EQ(ses, e.getSource());
    }
    // the list's last error is asked for the queue manager's reason of the failure
    EXPECT_EQ(
        (std::vector<std::string>{"klSesCreateDistList(1001,\"DL2\")", "klDstGetSenderCount(5002)",
                                  "klDstGetSenderHandle(5002,0)", "klSndGetName(67109364,512)",
                                  "klDstGetSenderHandle(5002,1)", "klDstGetLastError(5002,8)"}),
        callsSince(mark));
    // The same creation failing one step later: the only member's handle is obtained, and then
    // reading its name fails.
    klFakeScript("klSesCreateDistList", 0, 0, 5003, nullptr, 0);
    klFakeScript("klDstGetSenderCount", 0, 0, 1, nullptr, 0);
    klFakeScript("klSndGetName", 2, 93, 0, nullptr, 0);
    EXPECT_THROW(ses->createDistributionList("DL3"), KlErrorException);
}

// Texts that fill the length given to the core exactly come back whole; one character more
// is the core's failure.
TEST_F(ClsFake, ExactlyFilledBuffers) {
    // The sizes are the lengths the getters pass to the core, as the rows of OverloadsToCoreCalls
    // show: 512 for names and queue names, 128 for a format. A text of that full size must not
    // lose its last character.
    std::string name(512, 'n'), format(128, 'f'), queue(512, 'q');
    // The length -1 goes with texts that end in a zero character; data with zeros inside needs its
    // real length.
    klFakeScript("klSndGetName", 0, 0, 0, name.c_str(), -1);
    EXPECT_EQ(name, str(snd->getName()));
    klFakeScript("klMsgGetFormat", 0, 0, 0, format.c_str(), -1);
    EXPECT_EQ(format, str(m->getFormat()));
    klFakeScript("klRcvGetQueueName", 0, 0, 0, queue.c_str(), -1);
    EXPECT_EQ(queue, str(rcv->getQueueName()));
    klFakeScript("klSndGetName", 2, 93, 0, nullptr, 0);
    try {
        snd->getName();
        ADD_FAILURE() << "no exception";
    } catch (const KlErrorException& e) {
        // getName() reports the class KlObject although a sender was asked, and its status text
        // names the method instead of the core function.
        EXPECT_EQ("KlObject", str(e.getClassName()));
        EXPECT_EQ("getName", str(e.getMethodName()));
        EXPECT_EQ("getName failed", str(e.getStatusText()));
        EXPECT_EQ(93, e.getReasonCode());
    }
    // Element texts are read with a length of 512 but topics and filters with 513, hence the
    // longer second string.
    std::string value(512, 'v'), topic(513, 't');
    klFakeScript("klMsgGetElement", 0, 0, 0, value.c_str(), -1);
    EXPECT_EQ(value, str(m->getElement(0).getValue()));
    klFakeScript("klMsgGetNamedElement", 0, 0, 0, value.c_str(), -1);
    EXPECT_EQ(value, str(m->getNamedElement("n", 0).getValue()));
    klFakeScript("klMsgGetTopic", 0, 0, 0, topic.c_str(), -1);
    EXPECT_EQ(topic, str(m->getTopic(0)));
    klFakeScript("klMsgGetFilter", 0, 0, 0, topic.c_str(), -1);
    EXPECT_EQ(topic, str(m->getFilter(0)));
    // The count 4 is needed because the first byte is zero; without it the string would be empty.
    // The script and the comparison below give the length for the same reason.
    std::string id("\x00\x01\x00\x02", 4);
    klFakeScript("klMsgGetCorrelId", 0, 0, 0, id.data(), 4);
    KlBytes got = m->getCorrelationId();
    EXPECT_EQ(id, std::string((const char*)got.dataPtr(), 4));
    EXPECT_EQ(4, got.length());
}

// Completion code 1 is a warning: the call has done its work, and the enableWarnings setting of
// the object decides whether it also throws.
TEST_F(ClsFake, Warnings) {
    // Only the value 1 turns warnings on. With 0 and 2 the call returns the scripted 37; with 1 it
    // throws.
    for (long w : {0L, 2L, 1L}) {
        snd->enableWarnings(w);
        // Scripted anew in each round, because one call uses the answer up.
        klFakeScript("klSndGetCCSID", 1, 99, 37, nullptr, 0);
        try {
            // The inner handler would take the warning if KlWarningException were a kind of
            // KlErrorException. Its arrival in the outer handler shows that code catching errors
            // does not catch warnings.
            try {
                EXPECT_EQ(37, snd->getCCSID());
                // Reached only when nothing was thrown, so it fails the round in which warnings
                // are on.
                EXPECT_NE(1, w);
            } catch (const KlErrorException&) {
                ADD_FAILURE() << "a warning caught as an error";
            }
        } catch (const KlWarningException& e) {
            EXPECT_EQ(1, w);
            EXPECT_EQ(1, e.getCompletionCode());
            EXPECT_EQ(99, e.getReasonCode());
            EXPECT_EQ("klSndGetCCSID failed", str(e.getStatusText()));
        }
    }
    // A warned create makes the object unless warnings are on; a warned session creation
    // always makes the session.
    klFakeScript("klSesCreateSender", 1, 5, 4100, nullptr, 0);
    // The loop left warnings on for snd, yet this create does not throw: the setting belongs to
    // each object, and the session's is still off.
    KlSender* made = ses->createSender("W");
    ASSERT_NE(nullptr, made);
    ses->deleteSender(&made);
    ses->enableWarnings(1);
    klFakeScript("klSesCreateSender", 1, 5, 4101, nullptr, 0);
    EXPECT_THROW(ses->createSender("W2"), KlWarningException);
    // Even with warnings on in the factory, the warned session is returned to the caller, who has
    // to delete it; completion code 2 further down does throw.
    factory.enableWarnings(1);
    klFakeScript("klSessCreateX", 1, 5, 1100, nullptr, 0);
    KlSession* warned = factory.createSession("W");
    ASSERT_NE(nullptr, warned);
    factory.deleteSession(&warned);
    klFakeScript("klSessCreateX", 2, 8, 0, nullptr, 0);
    EXPECT_THROW(factory.createSession("F"), KlErrorException);
}

// A thrown exception is a std::exception whose what() names the call and its codes, with the
// secondary reason of the object's last error when that error is the call's.
TEST_F(ClsFake, QueueManagerReasonInTheText) {
    // The secondary reason joins the text only if the last error has both codes of the failed call
    // and the reason is not 0. Row one matches 2 and 49 and shows 2085; row two has reason 12
    // against 49, and row three has 0, so both leave it out.
    struct Row {
        int cc, rr;         // the failing or warning call's codes
        int lastCc, lastRr; // the object's last error
        int secondary;
        const char* what;
    } rows[] = {
        {2, 49, 2, 49, 2085,
         "KlSender::open: klSndOpen failed (completion 2, reason 49, "
         "queue manager reason 2085)"},
        {2, 49, 2, 12, 2085, "KlSender::open: klSndOpen failed (completion 2, reason 49)"},
        {2, 49, 2, 49, 0, "KlSender::open: klSndOpen failed (completion 2, reason 49)"},
        {1, 50, 1, 50, 2033,
         "KlSender::open: klSndOpen failed (completion 1, reason 50, "
         "queue manager reason 2033)"},
    };
    // Needed for the last row, whose completion code 1 would otherwise throw nothing; the rows
    // with code 2 throw either way.
    snd->enableWarnings(1);
    for (const Row& r : rows) {
        klFakeScript("klSndOpen", r.cc, r.rr, 0, nullptr, 0);
        // The value handed back by the last-error call is the secondary reason, and its two codes
        // are what gets compared with those of klSndOpen.
        klFakeScript("klSndGetLastError", r.lastCc, r.lastRr, r.secondary, nullptr, 0);
        int mark = klFakeCallCount();
        try {
            snd->open();
            ADD_FAILURE() << "no exception: " << r.what;
        } catch (const std::exception& e) {
            EXPECT_STREQ(r.what, e.what());
            EXPECT_NE(nullptr, dynamic_cast<const KlException*>(&e)) << r.what;
        }
        // The last error is asked for once in each row, also where the text then leaves it out.
        // The 8 tells this query from getLastErrorStatus(), which passes 512.
        EXPECT_EQ((std::vector<std::string>{"klSndOpen(4001,0)", "klSndGetLastError(4001,8)"}),
                  callsSince(mark));
    }
    // a warning that throws nothing asks for no last error
    snd->enableWarnings(0);
    klFakeScript("klSndOpen", 1, 50, 0, nullptr, 0);
    int mark = klFakeCallCount();
    snd->open();
    EXPECT_EQ(std::vector<std::string>{"klSndOpen(4001,0)"}, callsSince(mark));
}

// Each case arms the countdown with 1, so the first nothrow allocation inside the call fails. The
// failure disarms it, which is why every case sets it again.
TEST_F(ClsFake, NoMemory) {
    failNothrowNew = 1;
    try {
        factory.createSession("S2");
        ADD_FAILURE() << "no exception";
    } catch (const KlErrorException& e) {
        EXPECT_EQ("new KlSession failed", str(e.getStatusText()));
        // Nothing is scripted to fail here, so completion and reason come from the class library
        // itself, which reports a refused allocation as reason 16.
        EXPECT_EQ(16, e.getReasonCode());
        EXPECT_EQ(&factory, e.getSource());
    }
    failNothrowNew = 1;
    try {
        ses->createReceiver("R2");
        ADD_FAILURE() << "no exception";
    } catch (const KlErrorException& e) {
        EXPECT_EQ("new KlReceiver failed", str(e.getStatusText()));
        EXPECT_EQ("createReceiver", str(e.getMethodName()));
        EXPECT_EQ(16, e.getReasonCode());
    }
    int mark = klFakeCallCount();
    failNothrowNew = 1;
    try {
        // The largest 32-bit signed length. The armed failure refuses the buffer, so the outcome
        // does not depend on how much memory the machine has.
        m->readBytes(0x7fffffff);
        ADD_FAILURE() << "no exception";
    } catch (const KlErrorException& e) {
        EXPECT_EQ("readBytes", str(e.getMethodName()));
        EXPECT_EQ(2, e.getCompletionCode());
        EXPECT_EQ(16, e.getReasonCode());
    }
    // The buffer is obtained before the core is called, so a failed allocation leaves no
    // klMsgReadBytes in the log.
    EXPECT_TRUE(callsSince(mark).empty());
}

} // namespace
