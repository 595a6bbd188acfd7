/* Sends "hello" to the service point SAMPLE.IN of the default repository and receives it. */
#include <stdio.h>
#include <string.h>

#include "klt.h"

#define CHECK(call) \
    if ((call), cc != KLCC_OK) { printf("%s: completion %d, reason %d\n", #call, cc, rr); return 1; }

int main(void) {
    KLLONG cc, rr, len = 0;
    KLHSES ses;
    KLHPOL pol;
    KLHSRV snd, rcv;
    unsigned char buf[64];
    CHECK(ses = klSesCreate("HELLO", &cc, &rr));   /* finds the repository and host file */
    CHECK(pol = klSesCreatePolicy(ses, "RR.POLICY", &cc, &rr));
    CHECK(klSesOpen(ses, pol, &cc, &rr));           /* connects to the queue manager */
    CHECK(snd = klSesCreateSender(ses, "SAMPLE.IN", &cc, &rr));
    CHECK(rcv = klSesCreateReceiver(ses, "SAMPLE.IN", &cc, &rr));
    CHECK(klSndSend(snd, pol, 0, 0, 5, (unsigned char*)"hello", 0, &cc, &rr));
    CHECK(klRcvReceive(rcv, pol, 0, sizeof buf, &len, buf, 0, 0, &cc, &rr));
    printf("received \"%.*s\"\n", (int)len, (char*)buf);
    klSesDelete(&ses, &cc, &rr);
    return len == 5 && memcmp(buf, "hello", 5) == 0 ? 0 : 1;
}
