/* Request/response, the server: receives requests on the service point RR.REQUEST and
   answers each with "reply to " and the request's text, sent to the request's reply-to queue
   through a response sender; the reply's correlation id is the request's message id (the
   policy's responseCorrelId). Stops after the given number of requests, or when none comes
   within the policy's wait interval.

   usage: rr_server [-n requests] [-p policy] */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define SAMPLE_QUEUES "SAMPLE.REQUEST SAMPLE.REPLY"
#include "sample.h"

#define MAX_DATA 65536

static void usage(void) {
    fprintf(stderr, "usage: rr_server [-n requests] [-p policy]\n");
    exit(2);
}

int main(int argc, char** argv) {
    int count = 0, opt;
    char* policy = "RR.SERVER";
    while ((opt = getopt(argc, argv, "n:p:")) != -1) {
        switch (opt) {
            case 'n': count = atoi(optarg); break;
            case 'p': policy = optarg; break;
            default: usage();
        }
    }
    if (optind != argc || count < 0) usage();

    KLLONG cc, rr;
    KLHSES ses = klSesCreate("RR.SERVER", &cc, &rr);
    if (!sampleCheck("klSesCreate", cc, rr, NULL, 0)) return 1;
    KLHPOL pol = klSesCreatePolicy(ses, policy, &cc, &rr);
    if (!sampleCheck("klSesCreatePolicy", cc, rr, klSesGetLastError, ses)) return 1;
    klSesOpen(ses, pol, &cc, &rr);
    if (!sampleCheck("klSesOpen", cc, rr, klSesGetLastError, ses)) return 1;
    KLHSRV rcv = klSesCreateReceiver(ses, "RR.REQUEST", &cc, &rr);
    if (!sampleCheck("klSesCreateReceiver", cc, rr, klSesGetLastError, ses)) return 1;
    /* A sender that no service point defines: each receive points it at the reply-to queue. */
    KLHSRV responder = klSesCreateSender(ses, "RR.RESPONDER", &cc, &rr);
    KLHMSG in = klSesCreateMessage(ses, "REQUEST", &cc, &rr);
    KLHMSG out = klSesCreateMessage(ses, "REPLY", &cc, &rr);

    static unsigned char request[MAX_DATA], reply[9 + MAX_DATA];
    int answered = 0, ok = 1;
    while (count == 0 || answered < count) {
        KLLONG len = 0;
        klRcvReceive(rcv, pol, 0, MAX_DATA, &len, request, in, responder, &cc, &rr);
        if (cc == KLCC_FAILED && rr == 35 && count == 0) break; /* no more requests: done */
        ok = sampleCheck("klRcvReceive", cc, rr, klRcvGetLastError, rcv);
        if (!ok) break;
        memcpy(reply, "reply to ", 9);
        memcpy(reply + 9, request, (size_t)len);
        klSndSend(responder, pol, 0, in, 9 + len, reply, out, &cc, &rr);
        ok = sampleCheck("klSndSend", cc, rr, klSndGetLastError, responder);
        if (!ok) break;
        answered++;
    }
    printf("requests answered:   %d\n", answered);
    klSesClose(ses, pol, &cc, &rr);
    klSesDelete(&ses, &cc, &rr);
    return ok ? 0 : 1;
}
