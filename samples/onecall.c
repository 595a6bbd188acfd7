/* The one-call functions: objects named in each call, made in the session on first use.
   Three messages sent to SAMPLE.IN and received in order, one request answered through a
   response sender and its reply selected by the request, and a subscription through the
   broker (service points PS.BROKER and PS.SUBS) that receives one of two publications.

   usage: onecall */
#include <stdio.h>
#include <string.h>

#define SAMPLE_QUEUES "SAMPLE.IN SAMPLE.REQUEST SAMPLE.REPLY SAMPLE.SUBS -b SAMPLE.BROKER"
#include "sample.h"

int main(int argc, char** argv) {
    if (argc != 1) {
        fprintf(stderr, "usage: onecall\n");
        return 2;
    }
    KLLONG cc, rr, len = 0;
    unsigned char buf[128];
    /* A session opened under the policy, over the default repository and host file. */
    KLHSES ses = klInitialize("ONECALL", "RR.POLICY", &cc, &rr);
    if (!sampleCheck("klInitialize", cc, rr, klSesGetLastError, ses)) return 1;

    const char* texts[] = {"first", "second", "third"};
    for (int i = 0; i < 3; i++) {
        klSendMsg(ses, "SAMPLE.IN", "RR.POLICY", (KLLONG)strlen(texts[i]), (unsigned char*)texts[i],
                  "OUT", &cc, &rr);
        if (!sampleCheck("klSendMsg", cc, rr, klSesGetLastError, ses)) return 1;
    }
    int inOrder = 0;
    for (int i = 0; i < 3; i++) {
        klReceiveMsg(ses, "SAMPLE.IN", "RR.POLICY", NULL, sizeof buf, &len, buf, "IN", &cc, &rr);
        if (!sampleCheck("klReceiveMsg", cc, rr, klSesGetLastError, ses)) return 1;
        printf("received \"%.*s\"\n", (int)len, (char*)buf);
        inOrder += len == (KLLONG)strlen(texts[i]) && memcmp(buf, texts[i], (size_t)len) == 0;
    }

    /* Request, response, and the reply selected by its request (message "REQUEST"). */
    klSendRequest(ses, "RR.REQUEST", "RR.POLICY", "RR.REPLY", 8, (unsigned char*)"question",
                  "REQUEST", &cc, &rr);
    if (!sampleCheck("klSendRequest", cc, rr, klSesGetLastError, ses)) return 1;
    klReceiveRequest(ses, "RR.REQUEST", "RR.SERVER", sizeof buf, &len, buf, "ASKED", "RESPONDER",
                     &cc, &rr);
    if (!sampleCheck("klReceiveRequest", cc, rr, klSesGetLastError, ses)) return 1;
    klSendResponse(ses, "RESPONDER", "RR.SERVER", "ASKED", 6, (unsigned char*)"answer", "ANSWER",
                   &cc, &rr);
    if (!sampleCheck("klSendResponse", cc, rr, klSesGetLastError, ses)) return 1;
    klReceiveMsg(ses, "RR.REPLY", "RR.POLICY", "REQUEST", sizeof buf, &len, buf, "REPLY", &cc, &rr);
    if (!sampleCheck("klReceiveMsg", cc, rr, klSesGetLastError, ses)) return 1;
    int answered = len == 6 && memcmp(buf, "answer", 6) == 0;
    printf("reply \"%.*s\"\n", (int)len, (char*)buf);

    /* Publish/subscribe: only the publication on the subscribed topic arrives, with it. */
    char topic[64];
    KLLONG topics = 0, topicLen = 0;
    klSubscribe(ses, "PS.SUBSCRIBER", "PS.POLICY", NULL, -1, "sample/news", 0, NULL, "SUBSCRIPTION",
                &cc, &rr);
    if (!sampleCheck("klSubscribe", cc, rr, klSesGetLastError, ses)) return 1;
    klPublish(ses, "PS.PUBLISHER", "PS.POLICY", NULL, -1, "sample/sport", 3, (unsigned char*)"2:1",
              "PUBLICATION", &cc, &rr);
    if (!sampleCheck("klPublish", cc, rr, klSesGetLastError, ses)) return 1;
    klPublish(ses, "PS.PUBLISHER", "PS.POLICY", NULL, -1, "sample/news", 8,
              (unsigned char*)"headline", "PUBLICATION", &cc, &rr);
    if (!sampleCheck("klPublish", cc, rr, klSesGetLastError, ses)) return 1;
    klReceivePublication(ses, "PS.SUBSCRIBER", "PS.POLICY", NULL, sizeof topic, sizeof buf, &topics,
                         &topicLen, topic, &len, buf, "RECEIVED", &cc, &rr);
    if (!sampleCheck("klReceivePublication", cc, rr, klSesGetLastError, ses)) return 1;
    printf("publication \"%.*s\" on %.*s\n", (int)len, (char*)buf, (int)topicLen, topic);
    int published = topics == 1 && topicLen == 11 && memcmp(topic, "sample/news", 11) == 0 &&
                    len == 8 && memcmp(buf, "headline", 8) == 0;
    /* Nothing else: the receive waits the policy's second and finds no message (reason 35). */
    klReceivePublication(ses, "PS.SUBSCRIBER", "PS.POLICY", NULL, sizeof topic, sizeof buf, &topics,
                         &topicLen, topic, &len, buf, "RECEIVED", &cc, &rr);
    published = published && cc == KLCC_FAILED && rr == 35;
    klUnsubscribe(ses, "PS.SUBSCRIBER", "PS.POLICY", NULL, -1, "sample/news", 0, NULL,
                  "SUBSCRIPTION", &cc, &rr);
    sampleCheck("klUnsubscribe", cc, rr, klSesGetLastError, ses);

    klTerminate(&ses, NULL, &cc, &rr);
    printf("messages in order: %d of 3, request answered: %s, publication received: %s\n", inOrder,
           answered ? "yes" : "no", published ? "yes" : "no");
    return inOrder == 3 && answered && published ? 0 : 1;
}
