/* Sends "hello" to the service point SAMPLE.IN of the default repository and receives it.
   The queue SAMPLE.IN must be defined first: hvqmdef SAMPLE.IN */
#include <stdio.h>
#include <string.h>

#include "klt.h"

/* A call that did not complete: its completion and reason, and the queue manager's own reason
   (the secondary reason of the last error of the object the call ran on). */
#define CHECK(call, lastError, object)                                                   \
    if ((call), cc != KLCC_OK) {                                                         \
        KLLONG qmReason = 0;                                                             \
        lastError(object, 0, NULL, NULL, &qmReason, NULL, NULL);                         \
        printf("%s: completion %d, reason %d, queue manager reason %d\n", #call, cc, rr, \
               qmReason);                                                                \
        return 1;                                                                        \
    }

int main(void) {
    KLLONG cc, rr, len = 0;
    KLHSES ses = -1;
    KLHPOL pol;
    KLHSRV snd, rcv;
    unsigned char buf[64];
    CHECK(ses = klSesCreate("HELLO", &cc, &rr), klSesGetLastError, ses); /* repository, host file */
    CHECK(pol = klSesCreatePolicy(ses, "RR.POLICY", &cc, &rr), klSesGetLastError, ses);
    CHECK(klSesOpen(ses, pol, &cc, &rr), klSesGetLastError, ses); /* the queue manager */
    CHECK(snd = klSesCreateSender(ses, "SAMPLE.IN", &cc, &rr), klSesGetLastError, ses);
    CHECK(rcv = klSesCreateReceiver(ses, "SAMPLE.IN", &cc, &rr), klSesGetLastError, ses);
    CHECK(klSndSend(snd, pol, 0, 0, 5, (unsigned char*)"hello", 0, &cc, &rr), klSndGetLastError,
          snd);
    CHECK(klRcvReceive(rcv, pol, 0, sizeof buf, &len, buf, 0, 0, &cc, &rr), klRcvGetLastError, rcv);
    printf("received \"%.*s\"\n", (int)len, (char*)buf);
    klSesDelete(&ses, &cc, &rr);
    return len == 5 && memcmp(buf, "hello", 5) == 0 ? 0 : 1;
}
