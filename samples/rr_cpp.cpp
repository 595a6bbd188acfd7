// Request/response with the C++ classes: a client session sends requests to RR.REQUEST,
// naming the receiver RR.REPLY for their replies; a server session answers each through a
// response sender; the client takes the replies last request first, each selected by its
// request (the reply whose correlation id is the request's message id), and checks the text.
// A failed call throws KlErrorException; a creation that warns (a name the repository does not
// define) is reported and the run goes on.
//   usage: rr_cpp [requests]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kltclass.h"
#define SAMPLE_QUEUES "SAMPLE.REQUEST SAMPLE.REPLY"
#include "sample.h"

static std::string text(const KlBytes& b) {
    return std::string(reinterpret_cast<const char*>(b.dataPtr()), static_cast<size_t>(b.length()));
}

static void writeText(KlMessage& m, const std::string& s) {
    KlBytes bytes(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()));
    m.reset();
    m.writeBytes(bytes);
}

// What a run makes. A session's deletion ends its core objects but not the C++ objects made
// through it: each is given back through the session that made it, whether the run ends well
// or at an exception.
struct Made {
    KlSessionFactory factory; // the default repository and host file
    KlSession* client = nullptr;
    KlSession* server = nullptr;
    KlPolicy* policy = nullptr;
    KlPolicy* serverPolicy = nullptr;
    KlSender* requests = nullptr;
    KlReceiver* replies = nullptr;
    KlReceiver* incoming = nullptr;
    KlSender* responder = nullptr;
    std::vector<KlMessage*> sent;
    KlMessage* in = nullptr;
    KlMessage* out = nullptr;
    KlMessage* reply = nullptr;
};

static void giveBack(Made& m) {
    if (m.client != nullptr) {
        for (KlMessage*& sent : m.sent) m.client->deleteMessage(&sent);
        if (m.reply != nullptr) m.client->deleteMessage(&m.reply);
        if (m.requests != nullptr) m.client->deleteSender(&m.requests);
        if (m.replies != nullptr) m.client->deleteReceiver(&m.replies);
        if (m.policy != nullptr) m.client->deletePolicy(&m.policy);
        m.factory.deleteSession(&m.client);
    }
    if (m.server != nullptr) {
        if (m.in != nullptr) m.server->deleteMessage(&m.in);
        if (m.out != nullptr) m.server->deleteMessage(&m.out);
        if (m.incoming != nullptr) m.server->deleteReceiver(&m.incoming);
        if (m.responder != nullptr) m.server->deleteSender(&m.responder);
        if (m.serverPolicy != nullptr) m.server->deletePolicy(&m.serverPolicy);
        m.factory.deleteSession(&m.server);
    }
}

// A call that warned throws nothing: the session's last error holds its completion and reason
// until it is cleared (a call that succeeds leaves it as it is).
static void reportWarning(KlSession& session, const char* call) {
    KlStatus last = session.getLastErrorStatus();
    if (last.getCompletionCode() != KLCC_WARNING) return;
    sampleReport(call, last.getCompletionCode(), last.getReasonCode(), last.getReasonCode2());
    session.clearErrorCodes();
}

// The requests and replies; the number of replies matched.
static int exchange(Made& m, int count) {
    m.client = m.factory.createSession("RR.CPP.CLIENT");
    m.server = m.factory.createSession("RR.CPP.SERVER");
    m.policy = m.client->createPolicy("RR.POLICY");
    reportWarning(*m.client, "KlSession::createPolicy");
    m.serverPolicy = m.server->createPolicy("RR.SERVER");
    reportWarning(*m.server, "KlSession::createPolicy");
    m.client->open(*m.policy);
    m.server->open(*m.serverPolicy);
    m.requests = m.client->createSender("RR.REQUEST");
    reportWarning(*m.client, "KlSession::createSender");
    m.replies = m.client->createReceiver("RR.REPLY");
    reportWarning(*m.client, "KlSession::createReceiver");
    m.incoming = m.server->createReceiver("RR.REQUEST");
    reportWarning(*m.server, "KlSession::createReceiver");
    m.responder = m.server->createSender("RR.RESPONDER"); // no service point: a response sender

    for (int i = 0; i < count; i++) {
        m.sent.push_back(m.client->createMessage(("REQUEST." + std::to_string(i)).c_str()));
        writeText(*m.sent[i], "request " + std::to_string(i));
        m.requests->send(*m.sent[i], *m.replies, *m.policy); // the reply-to queue: RR.REPLY's
    }

    m.in = m.server->createMessage("IN");
    m.out = m.server->createMessage("OUT");
    for (int i = 0; i < count; i++) {
        m.incoming->receive(*m.in, *m.responder, *m.serverPolicy); // responder -> reply-to
        writeText(*m.out, "reply to " + text(m.in->readBytes(m.in->getDataLength())));
        m.responder->send(*m.out, *m.in, *m.serverPolicy); // correlation id: request's id
    }

    int matched = 0;
    m.reply = m.client->createMessage("REPLY");
    for (int i = count - 1; i >= 0; i--) {
        m.replies->receive(*m.reply, *m.sent[i], *m.policy);
        std::string got = text(m.reply->readBytes(m.reply->getDataLength()));
        if (got == "reply to request " + std::to_string(i) &&
            m.reply->getCorrelationId() == m.sent[i]->getMessageId())
            matched++;
    }
    return matched;
}

int main(int argc, char** argv) {
    int count = argc == 2 ? std::atoi(argv[1]) : 20;
    if (argc > 2 || count < 1) {
        std::fprintf(stderr, "usage: rr_cpp [requests]\n");
        return 2;
    }
    Made made;
    int matched = -1;
    try {
        matched = exchange(made, count);
        std::printf("requests sent:   %d\nreplies matched: %d\n", count, matched);
    } catch (KlException& e) {
        // The queue manager's own reason is the secondary reason of the object's last error.
        KlObject* source = e.getSource();
        int qmReason = source != nullptr ? source->getLastErrorStatus().getReasonCode2() : 0;
        std::string call = std::string(e.getClassName().text()) + "::" + e.getMethodName().text();
        sampleReport(call.c_str(), e.getCompletionCode(), e.getReasonCode(), qmReason);
    }
    try {
        giveBack(made);
    } catch (KlException& e) {
        std::printf("%s::%s: completion %d, reason %d\n", e.getClassName().text(),
                    e.getMethodName().text(), e.getCompletionCode(), e.getReasonCode());
        return 1;
    }
    return matched == count ? 0 : 1;
}
