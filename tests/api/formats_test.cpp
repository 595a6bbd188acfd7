// The examples of docs/reference/formats.md at work: its repository fragments and its host file
// as the page shows them, the queues they name defined on the queue managers the host file
// maps. Every service point of the page carries a message to the queue the page gives it: a
// plain one sends and receives, the list sends to both its members, the dynamic one takes the
// reply to a request, the publisher and the subscriber meet through the broker's queue. Every
// policy of the page opens a session. That the page's examples load is tests/repository's
// FormatsPage.
#include <map>
#include <regex>
#include <set>

#include "../common/page_blocks.h"
#include "api_fixture.h"

using namespace apitest;

namespace {

const char kOrdersQm[] = "ORDERS.QM"; // the host file's connection "orders"
const char kDefaultQm[] = "HVQM";     // its defaultConnection
// The policies of the page.
const char* const kPolicies[] = {"ORDERS.POLICY", "AUDITED.POLICY", "STOCK.POLICY"};

class FormatsPageInUse : public ApiTest {
  protected:
    Codes c;
    std::map<std::string, std::string> queueOf; // service point -> the queue it names
    KLHPOL pol = 0;                             // the policy the session was opened under

    void SetUp() override {
        prepare(false);
        // The objects of the whole repository file and of the fragments, in one repository.
        std::string objects, hosts;
        std::regex inside(R"re(<Repository[^>]*>\n([\s\S]*)</Repository>)re");
        std::smatch whole;
        for (const std::string& b : kltest::pageBlocks(KLT_FORMATS_PAGE, "xml")) {
            if (b.find("<hosts>") != std::string::npos)
                hosts = b;
            else if (std::regex_search(b, whole, inside))
                objects += whole[1];
            else
                objects += b;
        }
        ASSERT_FALSE(hosts.empty());
        std::ofstream(dir + "/formats.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                               "<!DOCTYPE Repository SYSTEM \"klt.dtd\">\n"
                                               "<Repository version=\"1\">\n"
                                            << objects << "</Repository>\n";
        std::ofstream(dir + "/hosts.xml") << hosts;
        std::regex servicePoint(
            R"re(<ServicePoint xmi\.label="([^"]*)"[^>]*>([\s\S]*?)</ServicePoint>)re");
        std::regex queueName(R"re(<ServicePoint_queueName value="([^"]*)")re");
        for (std::sregex_iterator m(objects.begin(), objects.end(), servicePoint), end; m != end;
             ++m) {
            std::smatch q;
            std::string body = (*m)[2];
            if (std::regex_search(body, q, queueName)) queueOf[(*m)[1]] = q[1];
        }
        // The queues of the orders on the connection "orders", the others on the default one.
        const std::pair<const char*, const char*> queues[] = {
            {"ORDERS.IN", kOrdersQm}, {"ORDERS.REQUEST", kOrdersQm}, {"ORDERS.AUDIT", kOrdersQm},
            {"STOCK.IN", kDefaultQm}, {"NEWS.BROKER", kDefaultQm},   {"NEWS.INBOX", kDefaultQm}};
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        for (const auto& q : queues) {
            ASSERT_EQ(1u, queueOf.count(q.first)) << q.first << " names no queue on the page";
            ASSERT_EQ(0, hvqmCtlDefineQueue(q.second, queueOf[q.first].c_str(), &a, 1));
        }
        ASSERT_EQ(0, hvqmCtlBrokerQueue(kDefaultQm, queueOf["NEWS.BROKER"].c_str(), 1));
        // The page's handler library is the reader's own: the test handler library stands in
        // for it, under the page's name, in the handler directory the sessions are given.
        ASSERT_TRUE(kltest::copyFile(PHT_DIR "/phtest.so", dir + "/kltaudit.so"));
    }

    // A session over the page's repository and host file, with the handler directory given.
    KLHSES pageSession(const char* name, const char* handlers) {
        KLSESPATHS paths = {dir.c_str(), "formats.xml", "hosts.xml", handlers};
        KLHSES h = klSessCreateX(name, &paths, &c.cc, &c.rr);
        EXPECT_EQ(C(0, 0), c);
        return h;
    }
    // The session (ses) opened under the policy: a thread connects to one queue manager at a
    // time, so a session of the other policy goes.
    void openUnder(const char* policyName) {
        if (ses != 0) klSesDelete(&ses, nullptr, nullptr);
        ses = pageSession(policyName, dir.c_str());
        ASSERT_EQ(C(0, 0), c);
        pol = klSesCreatePolicy(ses, policyName, &c.cc, &c.rr);
        ASSERT_EQ(C(0, 0), c) << policyName;
        ASSERT_EQ(1, klSesOpen(ses, pol, &c.cc, &c.rr)) << c;
        // The page's STOCK.POLICY waits without limit; a test waits a while only.
        if (std::string(policyName) == "STOCK.POLICY") {
            ASSERT_EQ(1, klPolSetWaitTime(pol, 5000, &c.cc, &c.rr)) << c;
        }
    }
    // The queue manager's reason behind an object's last error.
    template <typename LastError>
    static KLLONG qmReason(LastError lastError, KLHSRV h) {
        KLLONG secondary = -1;
        lastError(h, 0, nullptr, nullptr, &secondary, nullptr, nullptr);
        return secondary;
    }
    static int32_t depth(const char* qmgr, const std::string& queue) {
        int32_t total = -1;
        hvqmCtlQueueDepth(qmgr, queue.c_str(), &total, nullptr);
        return total;
    }
    // The receive's data, "" when it failed.
    std::string receive(KLHSRV rcv, KLHMSG selection = 0, KLHSRV responder = 0, KLHMSG into = 0) {
        unsigned char buf[256];
        KLLONG len = 0;
        if (!klRcvReceive(rcv, pol, selection, sizeof buf, &len, buf, into, responder, &c.cc,
                          &c.rr))
            return "";
        return std::string((char*)buf, (size_t)len);
    }
    void commit() { EXPECT_EQ(1, klSesCommit(ses, pol, &c.cc, &c.rr)) << c; }
};

// A plain service point: what is sent to it stands on its queue and is received from it.
TEST_F(FormatsPageInUse, SendAndReceiveOnEachQueue) {
    struct Row {
        const char* servicePoint;
        const char* policy; // whose connection reaches the queue manager below
        const char* qmgr;
    } rows[] = {{"ORDERS.IN", "ORDERS.POLICY", kOrdersQm},
                {"ORDERS.REQUEST", "ORDERS.POLICY", kOrdersQm},
                {"ORDERS.AUDIT", "ORDERS.POLICY", kOrdersQm},
                {"STOCK.IN", "STOCK.POLICY", kDefaultQm}};
    const char* opened = "";
    for (const Row& r : rows) {
        const char* servicePoint = r.servicePoint;
        SCOPED_TRACE(servicePoint);
        if (std::string(opened) != r.policy) {
            ASSERT_NO_FATAL_FAILURE(openUnder(opened = r.policy));
        }
        std::string text = std::string("to ") + servicePoint;
        KLHSRV snd = klSesCreateSender(ses, servicePoint, &c.cc, &c.rr);
        KLHSRV rcv = klSesCreateReceiver(ses, servicePoint, &c.cc, &c.rr);
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ(1, klSndSend(snd, pol, 0, 0, (KLLONG)text.size(), (unsigned char*)text.data(), 0,
                               &c.cc, &c.rr))
            << c << ", queue manager reason " << qmReason(klSndGetLastError, snd);
        commit();
        EXPECT_EQ(1, depth(r.qmgr, queueOf[servicePoint]));
        EXPECT_EQ(text, receive(rcv))
            << c << ", queue manager reason " << qmReason(klRcvGetLastError, rcv);
        commit();
        EXPECT_EQ(0, depth(r.qmgr, queueOf[servicePoint]));
    }
}

// The list sends one message to each member, in the order the page gives them.
TEST_F(FormatsPageInUse, ListSendsToEveryMember) {
    ASSERT_NO_FATAL_FAILURE(openUnder("ORDERS.POLICY"));
    KLHDST list = klSesCreateDistList(ses, "ORDERS.ALL", &c.cc, &c.rr);
    ASSERT_EQ(C(0, 0), c);
    KLLONG count = 0;
    klDstGetSenderCount(list, &count, &c.cc, &c.rr);
    ASSERT_EQ(2, count);
    ASSERT_EQ(1, klDstSend(list, pol, 0, 5, (unsigned char*)"order", 0, &c.cc, &c.rr)) << c;
    commit();
    const char* members[] = {"ORDERS.REQUEST", "ORDERS.AUDIT"};
    for (KLLONG i = 0; i < count; i++) {
        SCOPED_TRACE(members[i]);
        KLHSRV member = klDstGetSenderHandle(list, i, &c.cc, &c.rr);
        char name[64];
        KLLONG len = 0;
        klSndGetName(member, sizeof name, &len, name, &c.cc, &c.rr);
        EXPECT_EQ(members[i], std::string(name, (size_t)len));
        KLHSRV rcv = klSesCreateReceiver(ses, members[i], &c.cc, &c.rr);
        EXPECT_EQ("order", receive(rcv)) << c;
    }
    commit();
    EXPECT_EQ(0, depth(kOrdersQm, queueOf["ORDERS.REQUEST"]));
    EXPECT_EQ(0, depth(kOrdersQm, queueOf["ORDERS.AUDIT"]));
}

// ORDERS.REPLY opens a queue of its own made from the model queue, named after its prefix; a
// request that names it carries that queue as its reply-to queue, and the reply lands there. A
// queue made from SYSTEM.DEFAULT.MODEL.QUEUE is temporary and takes no persistent message, and
// a reply is as persistent as its request: the request goes under STOCK.POLICY, which sends
// none. The receiver that made the queue receives the reply.
TEST_F(FormatsPageInUse, DynamicServicePointTakesTheReply) {
    ASSERT_NO_FATAL_FAILURE(openUnder("ORDERS.POLICY"));
    KLHSRV replies = klSesCreateReceiver(ses, "ORDERS.REPLY", &c.cc, &c.rr);
    ASSERT_EQ(1, klRcvOpen(replies, pol, &c.cc, &c.rr)) << c;
    char name[64];
    KLLONG len = 0;
    klRcvGetQueueName(replies, sizeof name, &len, name, &c.cc, &c.rr);
    std::string made(name, (size_t)len);
    EXPECT_EQ(0u, made.find("ORDERS.REPLY.")) << made;

    KLHPOL nonPersistent = klSesCreatePolicy(ses, "STOCK.POLICY", &c.cc, &c.rr);
    KLHSRV requests = klSesCreateSender(ses, "ORDERS.REQUEST", &c.cc, &c.rr);
    ASSERT_EQ(1, klSndSend(requests, nonPersistent, replies, 0, 8, (unsigned char*)"question", 0,
                           &c.cc, &c.rr))
        << c << ", queue manager reason " << qmReason(klSndGetLastError, requests);
    commit();
    KLHSRV incoming = klSesCreateReceiver(ses, "ORDERS.REQUEST", &c.cc, &c.rr);
    KLHSRV responder = klSesCreateSender(ses, "ORDERS.RESPONDER", &c.cc, &c.rr);
    KLHMSG asked = klSesCreateMessage(ses, "ASKED", &c.cc, &c.rr);
    EXPECT_EQ("question", receive(incoming, 0, responder, asked)) << c;
    ASSERT_EQ(1, klSndSend(responder, pol, 0, asked, 6, (unsigned char*)"answer", 0, &c.cc, &c.rr))
        << c << ", queue manager reason " << qmReason(klSndGetLastError, responder);
    commit();
    EXPECT_EQ(1, depth(kOrdersQm, made));
    EXPECT_EQ("answer", receive(replies)) << c;
    commit();
    EXPECT_EQ(0, depth(kOrdersQm, made));
}

// A publication on a topic the subscriber registered reaches the subscriber's queue.
TEST_F(FormatsPageInUse, PublisherAndSubscriberMeetThroughTheBroker) {
    ASSERT_NO_FATAL_FAILURE(openUnder("STOCK.POLICY"));
    KLHSRV sub = klSesCreateSubscriber(ses, "NEWS.SUBSCRIBER", &c.cc, &c.rr);
    KLHSRV pub = klSesCreatePublisher(ses, "NEWS.PUBLISHER", &c.cc, &c.rr);
    EXPECT_EQ(C(0, 0), c);
    KLHMSG registration = klSesCreateMessage(ses, "REGISTRATION", &c.cc, &c.rr);
    KLHMSG publication = klSesCreateMessage(ses, "PUBLICATION", &c.cc, &c.rr);
    KLHMSG in = klSesCreateMessage(ses, "IN", &c.cc, &c.rr);
    klMsgAddTopic(registration, -1, "news/orders", &c.cc, &c.rr);
    klMsgAddTopic(publication, -1, "news/orders", &c.cc, &c.rr);
    klMsgWriteBytes(publication, 8, (unsigned char*)"headline", &c.cc, &c.rr);
    ASSERT_EQ(1, klSubSubscribe(sub, pol, 0, registration, &c.cc, &c.rr))
        << c << ", queue manager reason " << qmReason(klSubGetLastError, sub);
    ASSERT_EQ(1, klPubPublish(pub, pol, 0, publication, &c.cc, &c.rr))
        << c << ", queue manager reason " << qmReason(klPubGetLastError, pub);
    EXPECT_EQ(1, depth(kDefaultQm, queueOf["NEWS.INBOX"]));
    ASSERT_EQ(1, klSubReceive(sub, pol, 0, in, &c.cc, &c.rr)) << c;
    KLLONG len = 0;
    unsigned char data[16];
    klMsgSetDataOffset(in, 0, nullptr, nullptr);
    klMsgReadBytes(in, sizeof data, &len, data, nullptr, nullptr);
    EXPECT_EQ("headline", std::string((char*)data, (size_t)len));
}

// Every policy of the page opens a session; the audited one loads its handler library.
TEST_F(FormatsPageInUse, SessionOpensUnderEachPolicy) {
    for (const char* policyName : kPolicies) {
        SCOPED_TRACE(policyName);
        ASSERT_NO_FATAL_FAILURE(openUnder(policyName));
    }
}

// Without a handler library of the name the page gives, the audited policy is not created, as
// the page says: reason 148.
TEST_F(FormatsPageInUse, AuditedPolicyWithoutItsHandlerLibraryFails) {
    ses = pageSession("AUDITED", PHT_DIR);
    klSesCreatePolicy(ses, "AUDITED.POLICY", &c.cc, &c.rr);
    EXPECT_EQ(C(2, 148), c);
}

// The objects of one kind on the page, by name.
std::set<std::string> onPage(const char* kind) {
    std::set<std::string> names;
    std::regex label("<" + std::string(kind) + R"re( xmi\.label="([^"]*)")re");
    std::string page = kltest::readFile(KLT_FORMATS_PAGE);
    for (std::sregex_iterator m(page.begin(), page.end(), label), end; m != end; ++m)
        names.insert((*m)[1]);
    return names;
}

// The tests above carry messages through every service point the page shows.
TEST_F(FormatsPageInUse, EveryServicePointOfThePageIsUsedAbove) {
    EXPECT_EQ((std::set<std::string>{"ORDERS.REQUEST", "ORDERS.AUDIT", "ORDERS.REPLY", "STOCK.IN",
                                     "NEWS.BROKER", "NEWS.INBOX", "ORDERS.IN"}),
              onPage("ServicePoint"));
}

// A session opens above under every policy the page shows.
TEST_F(FormatsPageInUse, EveryPolicyOfThePageIsUsedAbove) {
    EXPECT_EQ(std::set<std::string>(std::begin(kPolicies), std::end(kPolicies)), onPage("Policy"));
}

} // namespace
