// Request/response with the C++ classes: a client session sends requests to RR.REQUEST,
// naming the receiver RR.REPLY for their replies; a server session answers each through a
// response sender; the client takes the replies last request first, each selected by its
// request (the reply whose correlation id is the request's message id), and checks the text.
// A failed call throws KlErrorException.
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

int main(int argc, char** argv) {
    int count = argc == 2 ? std::atoi(argv[1]) : 20;
    if (argc > 2 || count < 1) {
        std::fprintf(stderr, "usage: rr_cpp [requests]\n");
        return 2;
    }
    try {
        KlSessionFactory factory;   // the default repository and host file
        KlSession* client = factory.createSession("RR.CPP.CLIENT");
        KlSession* server = factory.createSession("RR.CPP.SERVER");
        KlPolicy* policy = client->createPolicy("RR.POLICY");
        KlPolicy* serverPolicy = server->createPolicy("RR.SERVER");
        client->open(*policy);
        server->open(*serverPolicy);
        KlSender* requests = client->createSender("RR.REQUEST");
        KlReceiver* replies = client->createReceiver("RR.REPLY");
        KlReceiver* incoming = server->createReceiver("RR.REQUEST");
        KlSender* responder = server->createSender("RR.RESPONDER");

        std::vector<KlMessage*> sent;
        for (int i = 0; i < count; i++) {
            KlMessage* m = client->createMessage(("REQUEST." + std::to_string(i)).c_str());
            writeText(*m, "request " + std::to_string(i));
            requests->send(*m, *replies, *policy);   // the reply-to queue is RR.REPLY's
            sent.push_back(m);
        }

        KlMessage* in = server->createMessage("IN");
        KlMessage* out = server->createMessage("OUT");
        for (int i = 0; i < count; i++) {
            incoming->receive(*in, *responder, *serverPolicy);   // responder -> reply-to queue
            writeText(*out, "reply to " + text(in->readBytes(in->getDataLength())));
            responder->send(*out, *in, *serverPolicy);            // correlation id: request's id
        }

        int matched = 0;
        KlMessage* reply = client->createMessage("REPLY");
        for (int i = count - 1; i >= 0; i--) {
            replies->receive(*reply, *sent[i], *policy);
            std::string got = text(reply->readBytes(reply->getDataLength()));
            if (got == "reply to request " + std::to_string(i) &&
                reply->getCorrelationId() == sent[i]->getMessageId())
                matched++;
        }
        std::printf("requests sent:   %d\nreplies matched: %d\n", count, matched);

        // A session's deletion ends its core objects but not the C++ objects made through it:
        // each is given back through the session that made it.
        for (KlMessage* m : sent) client->deleteMessage(&m);
        client->deleteMessage(&reply);
        server->deleteMessage(&in);
        server->deleteMessage(&out);
        client->deleteSender(&requests);
        client->deleteReceiver(&replies);
        server->deleteReceiver(&incoming);
        server->deleteSender(&responder);
        client->deletePolicy(&policy);
        server->deletePolicy(&serverPolicy);
        factory.deleteSession(&server);
        factory.deleteSession(&client);
        return matched == count ? 0 : 1;
    } catch (KlException& e) {
        // The queue manager's own reason is the secondary reason of the object's last error.
        KlObject* source = e.getSource();
        int qmReason = source != nullptr ? source->getLastErrorStatus().getReasonCode2() : 0;
        std::printf("%s::%s: completion %d, reason %d (%s), queue manager reason %d\n",
                    e.getClassName().text(), e.getMethodName().text(), e.getCompletionCode(),
                    e.getReasonCode(), sampleReasonName(e.getCompletionCode(), e.getReasonCode()),
                    qmReason);
        const char* advice = sampleAdvice(e.getReasonCode(), qmReason);
        if (advice != nullptr) std::printf("  what to do: %s\n", advice);
        return 1;
    }
}
