// The trace that the class library writes, switched on by the factory's trace settings.
#include <string>

#include "../common/first_start.h"
#include "cls_fixture.h"

using namespace clstest;

namespace {

// Checks the trace after the fact: a test makes calls, reads the text through trace() and searches
// it for expected lines. SetUp does not call the fixture's own, because prepare(9) has to come
// before the session is opened for createSession to be traced. It therefore sets ses and wait
// itself, and skips the test when nothing was traced. Objects are matched by address, which hex
// prints in the trace's form, lower case without 0x.
class ClsTrace : public ClsTest {
  protected:
    void SetUp() override {
        prepare(9);
        ses = openSession("TRACED");
        wait = policy("POL.WAIT");
        if (trace().empty()) GTEST_SKIP() << kltest::kTraceOfAnEarlierTest;
    }
    static std::string hex(const void* p) {
        char b[32];
        snprintf(b, sizeof b, "%lx", (unsigned long)p);
        return b;
    }
};

TEST_F(ClsTrace, LabelsIncomingTextsExceptionsAndDestructors) {
    KlReceiver* rcv = receiver("SP.Q1");
    std::string longName(70, 'Q');
    // Traced cut to 64 characters: the text searched for below has a newline after the 64th Q, so
    // the full 70 would not match.
    rcv->setQueueName(longName.c_str());
    rcv->setQueueName("Q.CLS.1");
    rcv->open();
    KlMessage* m = message("M");
    EXPECT_THROW(rcv->browse(*m, 0), KlErrorException);
    KlSender* snd = ses->createSender("SP.Q2");
    // The address has to be saved first, since deleteSender clears snd.
    const void* sndAddress = snd;
    ses->deleteSender(&snd);
    KlDistributionList* list = ses->createDistributionList("DL.THREE");
    // The list's senders are destroyed with it; their addresses, taken beforehand, let the trace
    // show this for all three.
    const void* members[3] = {list->getSender(0), list->getSender(1), list->getSender(2)};
    ses->deleteDistributionList(&list);

    std::string t = trace();
    // Each text is looked for on its own, so the order of the lines is not checked.
    for (const std::string& s : {
             std::string("KlSessionFactory::createSession(char * )"),
             std::string(">>>incoming>>>sessionName: TRACED"),
             std::string("KlSession::createReceiver(char *)"),
             std::string(">>>incoming>>>serviceName: SP.Q1"),
             std::string("<<< Dump of KlObject >>>"),
             std::string("KlReceiver::setQueueName(char *)"),
             ">>>incoming>>>qname: " + std::string(64, 'Q') + "\n",
             std::string("KlReceiver::browse(KlMessage&,int)"),
             std::string(">>>incoming>>>options: 0"),
             std::string("<<< --- KLT C++ Exception details -------- >>>"),
             std::string("  >>> class :KlReceiver"),
             std::string("  >>> method:browse"),
             std::string("  >>> text  :klRcvBrowse failed"),
             std::string("  >>> CC    :2"),
             std::string("  >>> RC    :15"),
             std::string("<<< -------------------------------------- >>>"),
             std::string("   <<< ERROR EXCEPTION >>>   "),
             std::string("KlSender:: !!Destructor !!"),
             "  >>>KlSender::destructor>>> for " + hex(sndAddress),
             "  >>>KlObject::destructor>>> for " + hex(sndAddress),
             "  >>>KlSender::destructor>>> for " + hex(members[0]),
             "  >>>KlSender::destructor>>> for " + hex(members[1]),
             "  >>>KlSender::destructor>>> for " + hex(members[2]),
             std::string("KlDistributionList:: !!Destructor !!"),
         })
        EXPECT_NE(std::string::npos, t.find(s)) << s;
}

// The exit line of a method comes after everything it does, and a method that only hands over
// to another writes none when that one throws.
TEST_F(ClsTrace, ExitLinesFollowTheWorkAndNoneWhenTheInnerCallThrows) {
    KlMessage* m = message("M");
    // The empty name makes the second addElement fail.
    KlElement good("A", "1"), unnamed("", "2");
    m->addElement(good);
    EXPECT_THROW(m->addElement(unnamed), KlErrorException);
    KlDistributionList* list = ses->createDistributionList("DL.THREE");
    const void* last = list->getSender(2);
    ses->deleteDistributionList(&list);

    std::string t = trace();
    auto count = [&t](const std::string& s) {
        size_t n = 0;
        for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1)) n++;
        return n;
    };
    // Two calls give two entry lines, but the one-argument form writes its exit line once, since
    // the second call threw. The inner form with the int writes an exit line both times, also for
    // the failure.
    EXPECT_EQ(2u, count("->KlMessage::addElement(KlElement&)\n"));
    EXPECT_EQ(1u, count("KlMessage::addElement(KlElement&) (rc = KL_ERR_OK)"));
    EXPECT_EQ(2u, count("KlMessage::addElement(KlElement&,int) (rc = "));
    size_t member = t.find("  >>>KlSender::destructor>>> for " + hex(last));
    size_t exit = t.find("KlDistributionList:: !!Destructor !! (rc = KL_ERR_OK)");
    ASSERT_NE(std::string::npos, member);
    ASSERT_NE(std::string::npos, exit);
    EXPECT_LT(member, exit);
}

} // namespace
