/* Publish/subscribe through the queue manager's broker: a subscription to "sample/news",
   three publications (two on that topic, one on "sample/sport"), and the publications that
   arrive on the subscriber's queue SAMPLE.SUBS, checked by their text. The commands travel
   to the broker's queue SAMPLE.BROKER with an RFH2 header (service point PS.BROKER).

   usage: pubsub */
#include <stdio.h>
#include <string.h>

#define SAMPLE_QUEUES "SAMPLE.SUBS -b SAMPLE.BROKER"
#include "sample.h"

int main(int argc, char** argv) {
    if (argc != 1) {
        fprintf(stderr, "usage: pubsub\n");
        return 2;
    }
    KLLONG cc, rr;
    KLHSES ses = klSesCreate("PUBSUB", &cc, &rr);
    if (!sampleCheck("klSesCreate", cc, rr, NULL, 0)) return 1;
    KLHPOL pol = klSesCreatePolicy(ses, "PS.POLICY", &cc, &rr);
    if (!sampleCheck("klSesCreatePolicy", cc, rr, klSesGetLastError, ses)) return 1;
    klSesOpen(ses, pol, &cc, &rr);
    if (!sampleCheck("klSesOpen", cc, rr, klSesGetLastError, ses)) return 1;
    KLHSRV sub = klSesCreateSubscriber(ses, "PS.SUBSCRIBER", &cc, &rr);
    if (!sampleCheck("klSesCreateSubscriber", cc, rr, klSesGetLastError, ses)) return 1;
    KLHSRV pub = klSesCreatePublisher(ses, "PS.PUBLISHER", &cc, &rr);
    if (!sampleCheck("klSesCreatePublisher", cc, rr, klSesGetLastError, ses)) return 1;
    KLHSRV subs = klSesCreateReceiver(ses, "PS.SUBS", &cc, &rr);
    if (!sampleCheck("klSesCreateReceiver", cc, rr, klSesGetLastError, ses)) return 1;
    KLHMSG cmd = klSesCreateMessage(ses, "SUBSCRIPTION", &cc, &rr);
    KLHMSG msg = klSesCreateMessage(ses, "PUBLICATION", &cc, &rr);

    /* The topics of a subscription or publication are elements of its message. */
    klMsgAddTopic(cmd, -1, "sample/news", &cc, &rr);
    klSubSubscribe(sub, pol, 0, cmd, &cc, &rr);
    if (!sampleCheck("klSubSubscribe", cc, rr, klSubGetLastError, sub)) return 1;

    const char* topics[] = {"sample/news", "sample/sport", "sample/news"};
    const char* texts[] = {"headline 1", "score 2:1", "headline 2"};
    for (int i = 0; i < 3; i++) {
        klMsgReset(msg, 0, &cc, &rr);
        klMsgAddTopic(msg, -1, (char*)topics[i], &cc, &rr);
        klMsgWriteBytes(msg, (KLLONG)strlen(texts[i]), (unsigned char*)texts[i], &cc, &rr);
        klPubPublish(pub, pol, 0, msg, &cc, &rr);
        if (!sampleCheck("klPubPublish", cc, rr, klPubGetLastError, pub)) return 1;
    }

    /* Both news items arrive, in order; the sport result has no subscriber. Each is received
       into a message, which decodes the broker's header and keeps the data after it. */
    KLHMSG in = klSesCreateMessage(ses, "RECEIVED", &cc, &rr);
    int received = 0, expected[] = {0, 2};
    unsigned char buf[256];
    KLLONG len = 0;
    while (klRcvReceive(subs, pol, 0, 0, NULL, NULL, in, 0, &cc, &rr) &&
           klMsgReadBytes(in, sizeof buf, &len, buf, &cc, &rr)) {
        printf("received \"%.*s\"\n", (int)len, (char*)buf);
        const char* want = received < 2 ? texts[expected[received]] : "";
        if (len != (KLLONG)strlen(want) || memcmp(buf, want, (size_t)len) != 0) break;
        received++;
    }
    int drained = cc == KLCC_FAILED && rr == 35; /* no more messages */
    klSubUnsubscribe(sub, pol, 0, cmd, &cc, &rr);
    sampleCheck("klSubUnsubscribe", cc, rr, klSubGetLastError, sub);
    klSesDelete(&ses, &cc, &rr);
    printf("publications received: %d of 2, nothing else: %s\n", received, drained ? "yes" : "no");
    return received == 2 && drained ? 0 : 1;
}
