/* Queue-manager outcomes into internal codes, from the one reason table klsrvqm.def. */
#include "klsrv.h"

typedef struct {
    int32_t compCode;
    int32_t reason;
    int32_t code;
    /* A bit mask of the kinds of call the row is for, tested against the caller's use. */
    int32_t uses;
} QmReason;

static const QmReason qmReasons[] = {
#define KLQM_REASON(cc, reason, code, uses) {cc, reason, code, uses},
#include "klsrvqm.def"
#undef KLQM_REASON
};

/* The first row that matches in completion code, reason and use wins, so row order matters where
   rows overlap. A good completion leaves status untouched. */
int32_t klSrvQmOutcome(int use, int32_t compCode, int32_t reason, KLERRCODE* status) {
    if (compCode == HVCC_OK) return KL_ERR_OK;
    for (size_t i = 0; i < sizeof qmReasons / sizeof qmReasons[0]; i++) {
        const QmReason* r = &qmReasons[i];
        if (r->compCode == compCode && r->reason == reason && (r->uses & use)) {
            klErrSet(status, r->code, 0);
            return r->code;
        }
    }
    /* An outcome outside the table gets a general code, with the reason kept as secondary code; a
       table match stores 0 there. */
    int32_t code = compCode == HVCC_WARNING ? KL_ERR_HALVERN_WARNING : KL_ERR_HALVERN_ERR;
    klErrSet(status, code, reason);
    return code;
}

int klSrvAfterPut(KLHPOL hPol, int custParmsLen, char* custParms, int objectPoint, klIpContext* ctx,
                  klIpParms* parms, int* pSuppress, int placed, KLERRCODE* status) {
    KLERRCODE run;
    klErrReset(&run, status->component);
    int ok = klPolRunPoint(hPol, KLIP_POST_HVPUT, custParmsLen, custParms, objectPoint, ctx, parms,
                           pSuppress, "klTzPolRunHandlers() in Post HV PUT Failed", &run);
    /* Once the message is placed, a handler failure must not look like a failed put, so the result
       becomes 1 and a different code is stored. */
    if (ok || !placed) {
        klErrSet(status, run.code, run.secondary);
        return ok;
    }
    KLTR_TEXT("The message was put: the handlers' failure after the put is a warning");
    klErrSet(status, KL_ERR_UNEXPECTED_SEND_ERR, run.secondary);
    return 1;
}
