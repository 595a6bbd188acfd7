/* Working record of one open or close of a service, shared by the steps of both. */
#ifndef KLT_KLSRVOP_H
#define KLT_KLSRVOP_H

#include "klsrv.h"

typedef struct SrvOp {
    klObjFrame f;
    KLHSRV hSrv;
    klTzService* srv;
    KLHPOL hPol;     /* resolved */
    int input;       /* receiver or subscriber receiver */
    int objPoint;    /* 6, 7, 9 or 10 */
    klIpContext ctx; /* "OPS     " or "CLS     " */
    HCONN hconn;
    KLHCON hCon; /* the session's connection when the open began */
    HVOD od;
    int32_t options;
    char asked[KLSRV_Q_NAME_MAX]; /* the object name the open asked for */
    int namedQueue;               /* 1 when the open named the queue itself */
    int32_t cc, rc;
} SrvOp;

/* Frame start, session-handle check and policy synonyms; 0 ends the operation. */
int klSrvOpBegin(SrvOp* op, const char* fn, KLHSRV hSrv, KLHPOL hPol, KLERRCODE* status,
                 const char* ctxId);
/* Raises a handler point with the service's custom parameters; 0 when the handlers failed. */
int klSrvOpPoint(SrvOp* op, int point, klIpParms* parms, int* suppress, const char* failText);

#endif
