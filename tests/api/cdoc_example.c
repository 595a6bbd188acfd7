/* The length query of docs/c.md ("A message of unknown length") in a function that gives its
   block, as the page has it, the objects it names: ses, rcv, pol and rep. What the block
   left in need and the codes of its last call come back. */
#include <stdlib.h>

#include "klt.h"

void cdocLengthQuery(KLHSES ses, KLHSRV rcv, KLHPOL pol, KLHMSG rep, KLLONG* pNeed, KLLONG* pCc,
                     KLLONG* pRr) {
    KLLONG cc = -1, rr = -1;
#include "length_query.inc"
    *pNeed = need;
    *pCc = cc;
    *pRr = rr;
}
