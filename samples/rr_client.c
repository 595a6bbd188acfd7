/* Request/response, the client: sends N requests to the service point RR.REQUEST under a
   named policy, each naming RR.REPLY as the queue for its reply, and matches every reply by
   its correlation id (the request's message id) and its text. At most a window of requests
   is outstanding at a time. Exits 0 only when every reply was matched.

   usage: rr_client [-n requests] [-s size] [-w window] [-p policy] */
#define _POSIX_C_SOURCE 200809L
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define SAMPLE_QUEUES "SAMPLE.REQUEST SAMPLE.REPLY"
#include "sample.h"

#define ID_LEN 24

static void usage(void) {
    fprintf(stderr, "usage: rr_client [-n requests] [-s size] [-w window] [-p policy]\n");
    exit(2);
}

/* The text of request i, padded with dots to size bytes (at least its number). */
static int requestText(int i, int size, char* out) {
    int n = snprintf(out, (size_t)size + 1, "request %d", i);
    if (n > size) n = size;
    memset(out + n, '.', (size_t)(size - n));
    return size;
}

/* A reply is "reply to " followed by the request. */
static int replyMatches(int i, int size, const unsigned char* data, KLLONG len, char* scratch) {
    requestText(i, size, scratch);
    return len == 9 + size && memcmp(data, "reply to ", 9) == 0 &&
           memcmp(data + 9, scratch, (size_t)size) == 0;
}

int main(int argc, char** argv) {
    int count = 1000, size = 32, window = 50, opt;
    char* policy = "RR.POLICY";
    while ((opt = getopt(argc, argv, "n:s:w:p:")) != -1) {
        switch (opt) {
            case 'n': count = atoi(optarg); break;
            case 's': size = atoi(optarg); break;
            case 'w': window = atoi(optarg); break;
            case 'p': policy = optarg; break;
            default: usage();
        }
    }
    if (optind != argc || count < 1 || size < 16 || size > 65536 || window < 1) usage();

    KLLONG cc, rr;
    KLHSES ses = klSesCreate("RR.CLIENT", &cc, &rr);
    if (!sampleCheck("klSesCreate", cc, rr, NULL, 0)) return 1;
    KLHPOL pol = klSesCreatePolicy(ses, policy, &cc, &rr);
    if (!sampleCheck("klSesCreatePolicy", cc, rr, klSesGetLastError, ses)) return 1;
    klSesOpen(ses, pol, &cc, &rr);
    if (!sampleCheck("klSesOpen", cc, rr, klSesGetLastError, ses)) return 1;
    KLHSRV snd = klSesCreateSender(ses, "RR.REQUEST", &cc, &rr);
    if (!sampleCheck("klSesCreateSender", cc, rr, klSesGetLastError, ses)) return 1;
    KLHSRV rcv = klSesCreateReceiver(ses, "RR.REPLY", &cc, &rr);
    if (!sampleCheck("klSesCreateReceiver", cc, rr, klSesGetLastError, ses)) return 1;
    KLHMSG req = klSesCreateMessage(ses, "REQUEST", &cc, &rr);
    KLHMSG rep = klSesCreateMessage(ses, "REPLY", &cc, &rr);

    unsigned char(*ids)[ID_LEN] = calloc((size_t)count, ID_LEN);
    char* matched = calloc((size_t)count, 1);
    char* text = malloc((size_t)size + 1);
    unsigned char* buf = malloc((size_t)size + 64);
    int sent = 0, replies = 0, strays = 0, ok = 1;
    double start = sampleSeconds();
    while (ok && replies < count) {
        /* Keep the window full: the reply-to queue is the receiver's, RR.REPLY. */
        while (ok && sent < count && sent - replies < window) {
            int len = requestText(sent, size, text);
            klSndSend(snd, pol, rcv, 0, len, (unsigned char*)text, req, &cc, &rr);
            ok = sampleCheck("klSndSend", cc, rr, klSndGetLastError, snd);
            KLLONG idLen = 0;
            klMsgGetMsgId(req, ID_LEN, &idLen, ids[sent], NULL, NULL);
            if (ok) sent++;
        }
        if (!ok) break;
        KLLONG len = 0, idLen = 0;
        unsigned char correl[ID_LEN];
        klRcvReceive(rcv, pol, 0, size + 64, &len, buf, rep, 0, &cc, &rr);
        ok = sampleCheck("klRcvReceive", cc, rr, klRcvGetLastError, rcv);
        if (!ok) break;
        klMsgGetCorrelId(rep, ID_LEN, &idLen, correl, NULL, NULL);
        int i = 0;
        while (i < sent && (matched[i] || memcmp(ids[i], correl, ID_LEN) != 0)) i++;
        if (i < sent && replyMatches(i, size, buf, len, text)) {
            matched[i] = 1;
            replies++;
        } else {
            strays++; /* a reply to no request of this run, or with the wrong text */
            if (strays > count) break;
        }
    }
    double elapsed = sampleSeconds() - start;

    printf("requests sent:       %d\n", sent);
    printf("replies matched:     %d\n", replies);
    if (strays > 0) printf("replies not matched: %d\n", strays);
    printf("elapsed:             %.3f s\n", elapsed);
    printf("messages per second: %.0f (requests and replies)\n",
           elapsed > 0 ? (sent + replies) / elapsed : 0.0);

    klSesClose(ses, pol, &cc, &rr);
    klSesDelete(&ses, &cc, &rr);
    free(ids);
    free(matched);
    free(text);
    free(buf);
    return replies == count && strays == 0 ? 0 : 1;
}
