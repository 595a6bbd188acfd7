/* Internal to the connection files: the state of one connection operation and the steps
   that raise its invocation points and map the queue manager's answers. */
#ifndef KLT_KLCONINT_H
#define KLT_KLCONINT_H

#include "klpol.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One open, close, begin, commit or rollback, on the operation's stack. */
typedef struct klConOp {
    klTzConnection* c;
    KLHCON hCon;
    KLHPOL hPol;
    KLERRCODE* status; /* the caller's block */
    KLERRCODE priv;    /* outcome of the closes made on failure paths */
    KLERRCODE probe;   /* outcome of invocation-point tests */
    int objectPoint;   /* the operation's own point, passed with every point */
    klIpContext ctx;
    int suppress;
    int32_t cc, reason; /* the queue call's completion and reason, 0 at the start */
} klConOp;

/* Removes the connection's entry from the process-wide table of shared queue-manager
   connections, under the table's lock; nothing when it has none. A unit of work that lost its
   last holder so ends as committed, unless its back-out failed and its handle is still
   connected: then the unit keeps the entry until klTzConReleaseKept backs it out, or a connect
   given the handle takes it over when that back-out failed again. */
void klConDropShared(klTzConnection* c);

/* ---- unit records (klconunit.c) ----
   Under the connection-handle table's lock: a record for a handle, from the pool or new (NULL
   without memory); a record whose unit ended back to the pool; 1 when the record is the unit
   of that handle in this process. */
klConUnit* klConUnitTake(int32_t hconn);
void klConUnitGive(klConUnit* u);
int klConUnitHolds(const klConUnit* u, int32_t hconn);
/* Under the unit's lock: the end (every joined part marked ended, the back-out mark cleared);
   the mark of a back-out that failed, and whether it is set. */
void klConUnitEnd(klConUnit* u, int backedOut);
void klConUnitMarkBackOut(klConUnit* u);
int klConUnitMustBackOut(const klConUnit* u);
/* The mark read without the unit's lock, by a holder that knows no other holder can change
   it (the last holder, under the connection-handle table's lock). */
int klConUnitMarked(const klConUnit* u);
/* Under the connection-handle table's lock: the entry of the table that a marked unit keeps
   while no connection object holds its handle (the handle still connected), and that entry
   taken over by a connect given the handle (-1 when the unit keeps none). */
void klConUnitKeep(klConUnit* u, int32_t index);
int32_t klConUnitTakeKept(klConUnit* u);
/* Under the connection-handle table's lock: 1 when u, a unit of this process, keeps the entry
   at index (klConUnitKeep), its handle then in *hconn. */
int klConUnitKeeps(const klConUnit* u, int32_t index, int32_t* hconn);
/* A unit whose back-out failed is backed out now (the queue call only, no handler points),
   its parts told; 1 when it was, or needed none. 0 when the back-out failed again: its code
   is mapped into op's block as a back-out's, and the unit stays marked. */
int klConBackOutMarked(klConOp* op);

/* Starts an operation on a resolved connection: context record "id" {hCon, hPol}. */
void klConOpStart(klConOp* op, klTzConnection* c, KLHCON hCon, KLHPOL hPol, KLERRCODE* status,
                  int objectPoint, const char* contextId);
/* A zeroed queue-call record with its id and version 1. */
void klConParms(klIpParms* p, const char* id);
/* Raises a point (a KLIP_ value) with the operation's context: 1 to go on, 0 when the
   handlers failed (failText traced, their code in the operation's block). */
int klConPoint(klConOp* op, int point, klIpParms* parms, const char* failText);
/* 1 when a handler asked to suppress: the text is traced and the flag set back to 0. */
int klConSuppressed(klConOp* op, const char* text);
/* The object-level point of an operation: 1 to go on; 0 when the handlers failed or
   suppressed the operation (the suppress text traced). */
int klConObjectPoint(klConOp* op, const char* failText, const char* suppressText);

/* One row of a queue-manager answer mapping: completion, reason (-1 any), the code stored
   (KL_ERR_OK: nothing). The first row that matches decides; HALVERN_ERR and HALVERN_WARNING
   carry the reason as secondary. A table ends with a row of completion 0. */
typedef struct klReasonRow {
    int32_t cc;
    int32_t reason;
    int32_t code;
} klReasonRow;
/* Stores the mapped code; 0 when the answer is a failure (the operation stops). Completion
   0 stores nothing; a completion other than 0 and 1 is taken as 2. */
int klConMapResult(const klReasonRow* rows, int32_t cc, int32_t reason, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
