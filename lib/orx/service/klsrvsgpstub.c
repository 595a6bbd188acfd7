/* Stand-in for the send side of simulated message groups until that code is part of the
   library: a message in a simulated group cannot be prepared, so its send fails and nothing
   is put. The simulated-group code replaces this file. */
#include "klsrv.h"

int klDXRPrepGroupMsg(SimGrpContext** context, char* queueManagerName, HVMD* md, HVMDE* mde,
                      HVPMO* pmo, KLERRCODE* status) {
    KLTR_ENTRY("klDXRPrepGroupMsg");
    klErrReset(status, KL_COMP_SERVICE);
    KLTR_TEXT("Simulated message groups are not available");
    klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
    KLTR_EXIT("klDXRPrepGroupMsg", status->code);
    return 0;
}
