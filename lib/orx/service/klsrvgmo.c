/* Get options and selection: the policy, the browse options and an optional selection message
   become the get options and the selection and conversion fields of the descriptor. */
#include <string.h>

#include "klmsg.h"
#include "klpol.h"
#include "klsrvrcv.h"

/* The policy values a get depends on, in the order they are read. */
enum { GMO_SYNCPOINT, GMO_ACCEPT_TRUNC, GMO_CONVERT, GMO_WHOLE_GROUP, GMO_WAIT, GMO_POL_COUNT };

/* Checks the browse options of a mode. 1: a browse; 0: a get (a receive, a file receive, or a
   browse that removes the message under the cursor); -1: refused, code stored. */
static int CheckBrowseOptions(int mode, int brw, KLERRCODE* status) {
    if (mode != KLSRV_RCV_BROWSE) {
        if (brw == 0) return 0;
        KLTR_TEXT("Non-zero browse options for a normal get");
        klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        return -1;
    }
    const int known = KLBRW_UNLOCK | KLBRW_LOCK | KLBRW_FIRST | KLBRW_NEXT | KLBRW_CURRENT |
                      KLBRW_RECEIVE_CURRENT;
    if (brw == KLBRW_RECEIVE_CURRENT) return 0;
    if (brw & KLBRW_RECEIVE_CURRENT) {
        KLTR_TEXT("Cannot specify other options with _RECEIVE_CURRENT");
    } else if (brw < 1) {
        KLTR_TEXT("Browse options cannot be less than [%ld]", 1L);
    } else if (brw & ~known) {
        /* a browse without a position bit would be a get, outside any unit of work */
        KLTR_TEXT("Unknown browse options [0x%x]", (unsigned)(brw & ~known));
    } else if ((brw & KLBRW_UNLOCK) && brw != KLBRW_UNLOCK) {
        KLTR_TEXT("Cannot specify other options with _UNLOCK");
    } else if ((brw & KLBRW_LOCK) && !(brw & (KLBRW_FIRST | KLBRW_NEXT | KLBRW_CURRENT))) {
        KLTR_TEXT("KLBRW_LOCK needs _FIRST, _NEXT or _CURRENT");
    } else if (((brw & KLBRW_FIRST) && (brw & (KLBRW_NEXT | KLBRW_CURRENT))) ||
               ((brw & KLBRW_NEXT) && (brw & KLBRW_CURRENT))) {
        KLTR_TEXT("_FIRST, _NEXT and _CURRENT are mutually exclusive");
    } else {
        return 1;
    }
    klErrSet(status, KL_ERR_BROWSE_OPTIONS_INVALID, 0);
    return -1;
}

/* The option bits of a get from the policy values, the browse options and the group switches;
   the simulated-group bits go to *simOptions. */
static int32_t GetOptions(const int pol[GMO_POL_COUNT], int mode, int brw, int browse,
                          int groupUsable, int simulated, int* simOptions) {
    int32_t o = HVGMO_WAIT | HVGMO_FAIL_IF_QUIESCING;
    if (brw == KLBRW_RECEIVE_CURRENT) {
        KLTR_TEXT("Setting Halvern option [HVGMO_MSG_UNDER_CURSOR]");
        o |= HVGMO_MSG_UNDER_CURSOR;
    }
    if (browse) {
        if (brw & KLBRW_FIRST)
            o |= HVGMO_BROWSE_FIRST;
        else if (brw & KLBRW_NEXT)
            o |= HVGMO_BROWSE_NEXT;
        else if (brw & KLBRW_CURRENT)
            o |= HVGMO_BROWSE_MSG_UNDER_CURSOR;
        if (brw & KLBRW_LOCK) o |= HVGMO_LOCK;
    } else {
        o |= pol[GMO_SYNCPOINT] == 1 ? HVGMO_SYNCPOINT : HVGMO_NO_SYNCPOINT;
    }
    if (pol[GMO_ACCEPT_TRUNC] == 1) o |= HVGMO_ACCEPT_TRUNCATED_MSG;
    if (mode == KLSRV_RCV_FILE || pol[GMO_CONVERT] == 1) o |= HVGMO_CONVERT;
    int whole = pol[GMO_WHOLE_GROUP] == 1;
    if (simulated) {
        *simOptions |= HVGMO_LOGICAL_ORDER | (whole ? HVGMO_ALL_MSGS_AVAILABLE : 0);
        KLTR_TEXT("sim group options 0x%x", (unsigned)*simOptions);
    } else if (groupUsable) {
        o |= HVGMO_LOGICAL_ORDER | HVGMO_COMPLETE_MSG | HVGMO_ALL_SEGMENTS_AVAILABLE |
             (whole ? HVGMO_ALL_MSGS_AVAILABLE : 0);
    }
    KLTR_TEXT("GMO options 0x%x", (unsigned)o);
    return o;
}

int buildHVGMO(KLHSRV hSrv, klTzService* srv, int simulated, int mode, int browseOptions,
               KLHPOL hPol, HVGMO* gmo, int* simOptions, KLERRCODE* status) {
    KLTR_ENTRY("buildHVGMO");
    klErrReset(status, KL_COMP_SERVICE);
    KLERRCODE priv;
    int polIds[GMO_POL_COUNT] = {KLPOL_INT_SYNCPOINT, KLPOL_INT_ACCEPT_TRUNCATED, KLPOL_INT_CONVERT,
                                 KLPOL_INT_WAIT_WHOLE_GROUP, KLPOL_INT_WAIT_INTERVAL};
    int pol[GMO_POL_COUNT] = {0};
    int srvId = KLSRV_INT_SIMGRP, srvSimGrp = 0;
    int browse = CheckBrowseOptions(mode, browseOptions, status);
    if (browse < 0) goto out;
    klTzPolGetIntProps(hPol, GMO_POL_COUNT, polIds, pol, &priv);
    klErrSet(status, priv.code, 0);
    if (!klErrOk(status)) goto out;
    klTzSrvGetIntProps(hSrv, 1, &srvId, &srvSimGrp, &priv);
    klErrSet(status, priv.code, 0);
    if (!klErrOk(status)) goto out;

    gmo->Version = HVGMO_VERSION_2;
    KLTR_TEXT("GMO version %d", gmo->Version);
    gmo->Options =
        GetOptions(pol, mode, browseOptions, browse, srv->groupGmoUsable, simulated, simOptions);
    gmo->WaitInterval = pol[GMO_WAIT];
    KLTR_TEXT("GMO wait interval %d", gmo->WaitInterval);
    if (browse && browseOptions == KLBRW_UNLOCK) gmo->Options = HVGMO_UNLOCK;
out:
    KLTR_EXIT("buildHVGMO", status->code);
    return klErrOk(status);
}

/* The descriptor's encoding field for the encodings a selection message asks for. */
static int32_t EncodingOf(int intEnc, int decEnc, int floatEnc) {
    int32_t e = intEnc == 0 ? 1 : intEnc == 1 ? 2 : 0;
    if (decEnc == 0)
        e |= 0x10;
    else if (decEnc == 1)
        e |= 0x20;
    if (floatEnc == 0)
        e |= 0x100;
    else if (floatEnc == 1)
        e |= 0x200;
    else if (floatEnc == 2)
        e |= 0x300;
    return e;
}

/* Copies a 24-byte id of the selection message into a descriptor field; an id that does not
   fit fails with the message's own code and leaves the field alone. */
static int SelectionId(KLHMSG hSel, int propId, unsigned char* field, const char* label,
                       KLERRCODE* status) {
    KLERRCODE priv;
    int len = 0;
    klTzMsgGetStringProp(hSel, propId, 24, &len, (char*)field, &priv);
    klErrSet(status, priv.code, 0);
    if (klErrOk(&priv)) KLTR_DATA(field, 24, label);
    return klErrOk(&priv);
}

int buildHVMDReceive(klTzService* srv, int simulated, KLHMSG hSelMsg, HVGMO* gmo, HVMD* md,
                     KLERRCODE* status) {
    KLTR_ENTRY("buildHVMDReceive");
    klErrReset(status, KL_COMP_SERVICE);
    enum { NEW_ID, COPY_ID, CCSID, INT_ENC, DEC_ENC, FLOAT_ENC, SEL_COUNT };
    int ids[SEL_COUNT] = {KLMSG_INT_RO_NEW_MSG_ID, KLMSG_INT_RO_COPY_MSG_ID,
                          KLMSG_INT_CCSID,         KLMSG_INT_INT_ENCODING,
                          KLMSG_INT_DEC_ENCODING,  KLMSG_INT_FLOAT_ENCODING};
    int sel[SEL_COUNT] = {0};
    if (hSelMsg != 0) {
        KLERRCODE priv;
        klTzMsgGetIntProps(hSelMsg, SEL_COUNT, ids, sel, &priv);
        klErrSet(status, priv.code, 0);
        if (!klErrOk(status)) goto out;
    }
    if (!simulated) {
        md->Version = srv->mdVersion1Only ? HVMD_VERSION_1 : HVMD_VERSION_2;
        KLTR_TEXT("MD version %d", md->Version);
    }
    if (hSelMsg == 0) goto out;
    if (gmo->Options & HVGMO_CONVERT) {
        md->Encoding = EncodingOf(sel[INT_ENC], sel[DEC_ENC], sel[FLOAT_ENC]);
        KLTR_TEXT("MD encoding 0x%x", (unsigned)md->Encoding);
        md->CodedCharSetId = sel[CCSID];
        KLTR_TEXT("MD ccsid %d", md->CodedCharSetId);
    }
    if (sel[NEW_ID] == 0 &&
        !SelectionId(hSelMsg, KLMSG_STR_MSG_ID, md->MsgId, "pMD->MsgId", status))
        goto out;
    if (sel[COPY_ID] == 1)
        SelectionId(hSelMsg, KLMSG_STR_CORREL_ID, md->CorrelId, "pMD->CorrelId", status);
out:
    KLTR_EXIT("buildHVMDReceive", status->code);
    return klErrOk(status);
}
