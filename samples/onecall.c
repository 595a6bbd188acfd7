/* The one-call functions: objects named in each call, made in the session on first use.
   Three messages sent to SAMPLE.IN and received in order, then one request answered through
   a response sender and its reply selected by the request.

   usage: onecall */
#include <stdio.h>
#include <string.h>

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
    if (!sampleCheck("klInitialize", cc, rr)) return 1;

    const char* texts[] = {"first", "second", "third"};
    for (int i = 0; i < 3; i++) {
        klSendMsg(ses, "SAMPLE.IN", "RR.POLICY", (KLLONG)strlen(texts[i]),
                  (unsigned char*)texts[i], "OUT", &cc, &rr);
        if (!sampleCheck("klSendMsg", cc, rr)) return 1;
    }
    int inOrder = 0;
    for (int i = 0; i < 3; i++) {
        klReceiveMsg(ses, "SAMPLE.IN", "RR.POLICY", NULL, sizeof buf, &len, buf, "IN", &cc, &rr);
        if (!sampleCheck("klReceiveMsg", cc, rr)) return 1;
        printf("received \"%.*s\"\n", (int)len, (char*)buf);
        inOrder += len == (KLLONG)strlen(texts[i]) && memcmp(buf, texts[i], (size_t)len) == 0;
    }

    /* Request, response, and the reply selected by its request (message "REQUEST"). */
    klSendRequest(ses, "RR.REQUEST", "RR.POLICY", "RR.REPLY", 8, (unsigned char*)"question",
                  "REQUEST", &cc, &rr);
    if (!sampleCheck("klSendRequest", cc, rr)) return 1;
    klReceiveRequest(ses, "RR.REQUEST", "RR.SERVER", sizeof buf, &len, buf, "ASKED",
                     "RESPONDER", &cc, &rr);
    if (!sampleCheck("klReceiveRequest", cc, rr)) return 1;
    klSendResponse(ses, "RESPONDER", "RR.SERVER", "ASKED", 6, (unsigned char*)"answer",
                   "ANSWER", &cc, &rr);
    if (!sampleCheck("klSendResponse", cc, rr)) return 1;
    klReceiveMsg(ses, "RR.REPLY", "RR.POLICY", "REQUEST", sizeof buf, &len, buf, "REPLY", &cc,
                 &rr);
    if (!sampleCheck("klReceiveMsg", cc, rr)) return 1;
    int answered = len == 6 && memcmp(buf, "answer", 6) == 0;
    printf("reply \"%.*s\"\n", (int)len, (char*)buf);

    klTerminate(&ses, NULL, &cc, &rr);
    printf("messages in order: %d of 3, request answered: %s\n", inOrder, answered ? "yes" : "no");
    return inOrder == 3 && answered ? 0 : 1;
}
