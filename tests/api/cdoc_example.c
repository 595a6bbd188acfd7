/* The examples of docs/c.md, each block as the page has it in a function that gives it the
   objects it names. What a block left and the codes of its last call come back. */
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>

#include "klt.h"

/* "A message of unknown length": ses, rcv, pol and rep; what it left in need. */
void cdocLengthQuery(KLHSES ses, KLHSRV rcv, KLHPOL pol, KLHMSG rep, KLLONG* pNeed, KLLONG* pCc,
                     KLLONG* pRr) {
    KLLONG cc = -1, rr = -1;
#include "length_query.inc"
    *pNeed = need;
    *pCc = cc;
    *pRr = rr;
}

/* "Units of work": a message moved from rcv's queue to snd's under a syncpoint policy of its
   own making. */
void cdocUnitOfWork(KLHSES ses, KLHSRV rcv, KLHSRV snd, KLLONG* pCc, KLLONG* pRr) {
    KLLONG cc = -1, rr = -1;
#include "unit_of_work.inc"
    *pCc = cc;
    *pRr = rr;
}

/* "Message groups": one group through snd, one through dst. */
void cdocGroupSend(KLHSRV snd, KLHDST dst, KLHPOL pol, KLHMSG out, KLLONG* pCc, KLLONG* pRr) {
    KLLONG cc = -1, rr = -1;
#include "group_send.inc"
    *pCc = cc;
    *pRr = rr;
}

/* "Message groups": one group received; the group status of the last message taken. */
void cdocGroupReceive(KLHSRV rcv, KLHPOL pol, KLHMSG in, KLLONG* pGot, KLLONG* pCc, KLLONG* pRr) {
    KLLONG cc = -1, rr = -1;
#include "group_receive.inc"
    *pGot = got;
    *pCc = cc;
    *pRr = rr;
}

/* "Message groups": the group's last member backed out, and sent again. */
void cdocGroupClose(KLHSES ses, KLHSRV snd, KLHPOL syncPol, KLHMSG out, KLLONG* pCc, KLLONG* pRr) {
    KLLONG cc = -1, rr = -1;
#include "group_close.inc"
    *pCc = cc;
    *pRr = rr;
}

static atomic_int stopLoop;

/* Asks the loop of cdocWaitLoop to stop. */
void cdocStopLoop(int on) { atomic_store(&stopLoop, on); }

/* "A receive that waits, and ending one": the finite waits in a loop, until cdocStopLoop; the
   messages handled. */
long cdocWaitLoop(KLHSRV rcv, KLHPOL pol, KLLONG* pCc, KLLONG* pRr) {
    KLLONG cc = -1, rr = -1;
    long handled = 0;
    atomic_int* stop = &stopLoop;
#include "wait_loop.inc"
    *pCc = cc;
    *pRr = rr;
    return handled;
}

/* "A receive that waits, and ending one": the wait without limit, until the message "stop";
   the messages handled before it. */
long cdocWaitStop(KLHSRV rcv, KLHPOL pol, KLLONG* pCc, KLLONG* pRr) {
    KLLONG cc = -1, rr = -1;
    long handled = 0;
#include "wait_stop.inc"
    *pCc = cc;
    *pRr = rr;
    return handled;
}
