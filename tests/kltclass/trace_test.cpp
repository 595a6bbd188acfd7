// The trace that the class library writes, switched on by the factory's trace settings.
#include <string>

#include "cls_fixture.h"

using namespace clstest;

namespace {

class ClsTrace : public ClsTest {
protected:
    void SetUp() override {
        prepare(9);
        ses = openSession("TRACED");
        wait = policy("POL.WAIT");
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
    rcv->setQueueName(longName.c_str());
    rcv->setQueueName("Q.CLS.1");
    rcv->open();
    KlMessage* m = message("M");
    EXPECT_THROW(rcv->browse(*m, 0), KlErrorException);
    KlSender* snd = ses->createSender("SP.Q2");
    const void* sndAddress = snd;
    ses->deleteSender(&snd);
    KlDistributionList* list = ses->createDistributionList("DL.THREE");
    const void* members[3] = {list->getSender(0), list->getSender(1), list->getSender(2)};
    ses->deleteDistributionList(&list);

    std::string t = trace();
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

}  // namespace
