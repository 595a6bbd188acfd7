/* A responder in a process of its own: it names no object, so the request comes from the
   session's default receiver and the answer goes through its default response sender to the
   request's reply-to queue. The session's files come from KLT_DATA_PATH, KLT_REPOSITORY and
   KLT_HOST. Exit 0 when one request was answered. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "klt.h"

int main(void) {
    KLLONG cc = 0, rr = 0, len = 0;
    unsigned char buf[256], answer[300];
    KLHSES s = klInitialize("RESPONDER", NULL, &cc, &rr);
    if (s == 0) {
        fprintf(stderr, "klInitialize %d/%d\n", (int)cc, (int)rr);
        return 1;
    }
    int got = 0;
    for (int i = 0; i < 100 && !got; i++) {
        got = klReceiveRequest(s, NULL, NULL, sizeof buf, &len, buf, NULL, NULL, &cc, &rr);
        if (!got) usleep(50000);
    }
    if (!got) {
        fprintf(stderr, "klReceiveRequest %d/%d\n", (int)cc, (int)rr);
        return 2;
    }
    memcpy(answer, "re:", 3);
    memcpy(answer + 3, buf, (size_t)len);
    if (!klSendResponse(s, NULL, NULL, NULL, len + 3, answer, NULL, &cc, &rr)) {
        fprintf(stderr, "klSendResponse %d/%d\n", (int)cc, (int)rr);
        return 3;
    }
    return klTerminate(&s, NULL, &cc, &rr) ? 0 : 4;
}
