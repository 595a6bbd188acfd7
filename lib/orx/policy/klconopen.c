/* Connection open and close: connect, open the queue manager for inquiry and learn its name,
   dead-letter queue, CCSID, platform and distribution-list support; close and disconnect.
   Connection handles are shared per thread by the queue manager, so the process keeps a
   table with an entry per connection object that holds a handle, and only the last holder
   disconnects. An entry is the handle's unit of work (klconunit.c), which the holders of one
   handle share. */
#include <pthread.h>
#include <string.h>

#include "klbind.h"
#include "klconint.h"

klIdxTable* klHconnTable = NULL;

/* ---- the shared connection-handle table --------------------------------------------- */

/* Locks the table, making it first when absent; NULL when it cannot be made. Its lock is
   held around the queue manager's connect and disconnect and the table's changes (a queue
   call that finds the binding not loaded yet loads it under the global lock, so it ranks
   before that), never while handlers run: they may call the library on any session, whose
   lock ranks before it. The connect loads the binding before it takes this lock (see
   klDynLoadBinding). */
static klIdxTable* LockShared(void) {
    if (klIdxTableLoad(&klHconnTable) == NULL) {
        klLockGlobal();
        if (klIdxTableLoad(&klHconnTable) == NULL)
            klIdxTableCreateRanked(&klHconnTable, KL_RANK_CONNECT,
                                   "the connection-handle table's lock");
        klUnlockGlobal("klTzConOpen");
    }
    klIdxTable* table = klIdxTableLoad(&klHconnTable);
    if (table != NULL) klIdxTableLock(table);
    return table;
}

static void UnlockShared(void) { klIdxTableUnlock(klHconnTable); }

/* The entries that marked units keep (LetGo), counted so that a connect, a session's delete and
   a thread's end look for them only while there are some. */
static int32_t keptCount;

/* The unit that the table's entries, whose lock the caller holds, give the handle in this
   process; NULL when no entry holds the handle. */
static klConUnit* UnitOfHandle(HCONN hconn) {
    KL_ASSERT_HELD(&klHconnTable->lock, "UnitOfHandle");
    for (int32_t i = 0; i < klHconnTable->capacity; i++) {
        klConUnit* u = (klConUnit*)klHconnTable->entries[i];
        if (klConUnitHolds(u, hconn)) return u;
    }
    return NULL;
}

/* 1 when an entry of the table, whose lock the caller holds, holds the unit. */
static int UnitHeld(const klConUnit* u) { return klIdxTableGetIndex(klHconnTable, u, 0) != -1; }

/* 1 when an entry of the table other than the one at index holds the unit; the caller holds
   the table's lock. */
static int HeldElsewhere(const klConUnit* u, int32_t index) {
    KL_ASSERT_HELD(&klHconnTable->lock, "HeldElsewhere");
    for (int32_t i = 0; i < klHconnTable->capacity; i++)
        if (i != index && klHconnTable->entries[i] == u) return 1;
    return 0;
}

/* Lets the entry at index, which holds u, go (the caller holds the table's lock), and returns
   u when no other entry holds it any more, for the caller to retire; else NULL. A unit marked
   to be backed out (its back-out failed) whose handle stays connected keeps the entry as its
   own instead, until klTzConReleaseKept backs it out and disconnects the handle; should that
   back-out fail again, a connect given the handle takes it over, mark and all (AddHandle), so
   that no later commit or disconnect of the handle commits the unit. */
static klConUnit* LetGo(int32_t index, klConUnit* u, int connected) {
    KL_ASSERT_HELD(&klHconnTable->lock, "LetGo");
    if (connected && u != NULL && klConUnitMarked(u) && !HeldElsewhere(u, index)) {
        KLTR_TEXT("HVHCONN left connected: its unit, to be backed out, keeps entry %d", index);
        klConUnitKeep(u, index);
        __atomic_add_fetch(&keptCount, 1, __ATOMIC_RELAXED);
        return NULL;
    }
    if (klIdxTableDeleteIndex(klHconnTable, index, 0) == -1) {
        KLTR_TEXT("KL_DELETE_HVHCONN was successful");
    } else {
        KLTR_TEXT("KL_DELETE_HVHCONN failed");
        xhv_xcsPRBX("klTzConClose", 2, 0, 0, "KL_DELETE_NQHCONN failed", "", "");
    }
    return u != NULL && !UnitHeld(u) ? u : NULL;
}

/* Lets the object's entry go (the caller holds the lock; LetGo), connected telling whether
   its handle stays connected. The index is forgotten at once, so that a repeated close can
   never remove an entry that another object has since been given. */
static klConUnit* RemoveEntry(klTzConnection* c, int connected) {
    KL_ASSERT_HELD(&klHconnTable->lock, "RemoveEntry");
    klConUnit* u = c->unit;
    c->unit = NULL;
    if (c->sharedIndex == -1) return NULL;
    u = LetGo(c->sharedIndex, u, connected);
    c->sharedIndex = -1;
    return u;
}

/* A unit that lost its last holder ends (its parts hear of it) and its record goes back to
   the pool. The caller holds neither the table's lock nor the unit's. */
static void Retire(klConUnit* u, int backedOut) {
    klConUnitLock(u);
    klConUnitEnd(u, backedOut);
    klConUnitUnlock(u);
    if (LockShared() == NULL) return;
    klConUnitGive(u);
    UnlockShared();
}

/* The object's entry let go (RemoveEntry) and a unit no entry holds any more retired. */
static void DropEntry(klTzConnection* c, int connected) {
    if (c->sharedIndex == -1 || LockShared() == NULL) return;
    klConUnit* last = RemoveEntry(c, connected);
    UnlockShared();
    if (last != NULL) Retire(last, 0);
}

void klConDropShared(klTzConnection* c) { DropEntry(c, c->hvhConn != -1); }

/* The unit that keeps the entry at index, if one does, backed out by the queue call alone and
   its handle disconnected; the caller holds the table's lock. The handle is no object's, so
   nothing else calls through it meanwhile, and a connect given it waits for the lock. The
   unit is returned with its entry gone, for the caller to retire; NULL when no unit keeps the
   entry, or when its back-out failed again: it keeps the entry for the next try. */
static klConUnit* ReleaseKeptAt(int32_t index) {
    KL_ASSERT_HELD(&klHconnTable->lock, "ReleaseKeptAt");
    klConUnit* u = (klConUnit*)klHconnTable->entries[index];
    HCONN hconn = -1;
    if (!klConUnitKeeps(u, index, &hconn)) return NULL;
    int32_t cc = HVCC_OK, reason = 0;
    klDynHVBACK(hconn, &cc, &reason);
    if (cc == HVCC_FAILED) {
        KLTR_TEXT("HVBACK of the unit kept at entry %d failed, reason %d: kept", index,
                  (int)reason);
        return NULL;
    }
    KLTR_TEXT("Unit kept at entry %d backed out: disconnecting its HVHCONN", index);
    klDynHVDISC(&hconn, &cc, &reason);
    if (cc == HVCC_FAILED) KLTR_TEXT("HVDISC failed, reason %d", (int)reason);
    klConUnitTakeKept(u);
    __atomic_sub_fetch(&keptCount, 1, __ATOMIC_RELAXED);
    return LetGo(index, u, 0);
}

void klTzConReleaseKept(void) {
    if (__atomic_load_n(&keptCount, __ATOMIC_RELAXED) == 0 || klIdxTableLoad(&klHconnTable) == NULL)
        return;
    /* an entry at a time: a unit backed out is retired without the table's lock */
    for (int32_t i = 0;; i++) {
        if (LockShared() == NULL) return;
        klConUnit* done = i < klHconnTable->capacity ? ReleaseKeptAt(i) : NULL;
        int more = i < klHconnTable->capacity;
        UnlockShared();
        if (done != NULL) Retire(done, 1);
        if (!more) return;
    }
}

/* A thread that connected releases the kept units at its end: among them may be one its own
   connection left, which no connect of another thread is given. */
static pthread_key_t endKey;
static int endKeyMade;
static pthread_once_t endKeyOnce = PTHREAD_ONCE_INIT;

static void ThreadEnds(void* unused) {
    (void)unused;
    klTzConReleaseKept();
}

static void MakeEndKey(void) { endKeyMade = pthread_key_create(&endKey, ThreadEnds) == 0; }

static void WatchThreadEnd(void) {
    pthread_once(&endKeyOnce, MakeEndKey);
    if (endKeyMade && pthread_getspecific(endKey) == NULL) pthread_setspecific(endKey, &endKey);
}

/* ---- records -------------------------------------------------------------------------- */

static void Copy(char* field, size_t width, const StringSlot* slot) {
    memset(field, 0, width);
    memcpy(field, slot->value, strnlen(slot->value, width));
}

static void FillChannel(const klTzConnection* c, HVCD* cd) {
    memset(cd, 0, sizeof *cd);
    Copy(cd->ChannelName, sizeof cd->ChannelName, &c->clientChannelName);
    cd->Version = HVCD_VERSION_6;
    cd->ChannelType = HVCHT_CLNTCONN;
    cd->TransportType = HVXPT_TCP;
    cd->BatchSize = 50;
    cd->DiscInterval = 6000;
    cd->ShortRetryCount = 10;
    cd->ShortRetryInterval = 60;
    cd->LongRetryCount = 999999999;
    cd->LongRetryInterval = 1200;
    cd->SeqNumberWrap = 999999999;
    cd->MaxMsgLength = 4194304;
    cd->PutAuthority = 1;
    cd->MCAType = 1;
    Copy(cd->ConnectionName, sizeof cd->ConnectionName, &c->serverTcpAddr);
    cd->MsgRetryCount = 10;
    cd->MsgRetryInterval = 1000;
    cd->HeartbeatInterval = 1;
    cd->NonPersistentMsgSpeed = 2;
    cd->StrucLength = HVCD_LENGTH_6;
    cd->ExitNameLength = 128;
    cd->ExitDataLength = 32;
}

/* The binding preference of the transport type; 0 when it cannot be set. */
static int SetPreference(klConOp* op) {
    static const char* const prefs[] = {NULL, "HVCLIENT", "HVSERVER", "HVAUTO"};
    int t = op->c->transportType;
    int rc = t >= 1 && t <= 3 ? klSetTransportPreference(prefs[t])
                              : klTzPolInvPointUsed(op->hPol, KLIP_CONNECTION_OPEN, &op->probe);
    if (rc != 1) {
        KLTR_TEXT("Failed to set con preference");
        klErrSet(op->status, KL_ERR_UNEXPECTED_ERR, 0);
        return 0;
    }
    /* one binding per process: a connection of the other one's type is refused */
    if (!klTransportServes(t)) {
        klErrSet(op->status, KL_ERR_BINDING_IN_USE, 0);
        return 0;
    }
    return 1;
}

/* ---- connect ------------------------------------------------------------------------ */

static const klReasonRow kConnRows[] = {{1, HVRC_ALREADY_CONNECTED, KL_ERR_OK},
                                        {1, HVRC_BACKED_OUT, KL_ERR_BACKED_OUT},
                                        {1, -1, KL_ERR_HALVERN_WARNING},
                                        {2, HVRC_NOT_AUTHORIZED, KL_ERR_NOT_AUTHORIZED},
                                        {2, HVRC_Q_MGR_NOT_AVAILABLE, KL_ERR_TRANSPORT_NOT_AVAIL},
                                        {2, HVRC_Q_MGR_QUIESCING, KL_ERR_TRANSPORT_NOT_AVAIL},
                                        {2, HVRC_Q_MGR_STOPPING, KL_ERR_TRANSPORT_NOT_AVAIL},
                                        {2, HVRC_CONNECTION_STOPPING, KL_ERR_TRANSPORT_NOT_AVAIL},
                                        {2, HVRC_CONNECTION_QUIESCING, KL_ERR_TRANSPORT_NOT_AVAIL},
                                        {2, -1, KL_ERR_HALVERN_ERR},
                                        {0, 0, 0}};

/* Adds an entry for a connection handle to the shared table, whose lock the caller holds: the
   entry is the handle's unit of work, the one of the objects that hold the handle already or a
   new one; a unit that kept its entry while no object held the handle (LetGo) gives that
   entry. Its index, or -1 when the table cannot take it. */
static int32_t AddHandle(HCONN hconn) {
    KL_ASSERT_HELD(&klHconnTable->lock, "AddHandle");
    klConUnit* u = UnitOfHandle(hconn);
    int32_t kept = u != NULL ? klConUnitTakeKept(u) : -1;
    if (kept >= 0) {
        KLTR_TEXT("HVHCONN taken over with its unit, to be backed out, at entry %d", kept);
        __atomic_sub_fetch(&keptCount, 1, __ATOMIC_RELAXED);
        return kept;
    }
    int fresh = u == NULL;
    if (fresh && (u = klConUnitTake(hconn)) == NULL) return -1;
    int32_t index = klIdxTableAddEntry(&klHconnTable, u, 0);
    if (index < 0 && fresh) klConUnitGive(u);
    return index;
}

/* The connect between its handler points, and the handle recorded. The connect and the
   handle's entry are made under the shared table's lock in one go, so that another holder of
   the same handle cannot disconnect it in between; the entry is taken back when a handler
   after the connect fails it, and made again when one gives another handle. 1 to go on. */
static int Connect(klConOp* op) {
    klTzConnection* c = op->c;
    HVCD cd;
    HVCNO cno = HVCNO_DEFAULT;
    cno.Options = c->trusted == 1 ? HVCNO_FASTPATH_BINDING : HVCNO_STANDARD_BINDING;
    if (c->transportType != 2 && (c->clientChannelName.length > 0 || c->serverTcpAddr.length > 0)) {
        FillChannel(c, &cd);
        cno.ClientConnPtr = &cd;
        cno.Version = HVCNO_VERSION_2;
    }
    char qmName[KLCON_MGR_NAME_LEN];
    Copy(qmName, sizeof qmName, &c->mgrName);
    HCONN hconn = -1;
    klIpParms p;
    klConParms(&p, "PHCX    ");
    p.connx.pQueueManagerName = qmName;
    p.connx.pConnectOptions = &cno;
    p.connx.pHconn = &hconn;
    p.connx.pCompletionCode = &op->cc;
    p.connx.pReason = &op->reason;
    int ok = klConPoint(op, KLIP_PRE_HVCONNX, &p, "klTzPolRunHandlers() in Pre HV CONNX Failed");
    int32_t index = -1;
    int refused = 0;  /* the table could not take the handle the connect gave: */
    HCONN given = -1; /* that handle */
    if (ok && !klConSuppressed(op, "Suppressing HVCONNX function ")) {
        /* the binding loaded before the table's lock: a fork in between may need that lock */
        klDynLoadBinding();
        /* units that closes left marked are backed out first: one of this thread's handle so
           never passes to this connection */
        klTzConReleaseKept();
        WatchThreadEnd();
        if (LockShared() == NULL) {
            klErrSet(op->status, KL_ERR_INSUFFICIENT_MEMORY, 0);
            return 0;
        }
        klDynHVCONNX(qmName, &cno, &hconn, &op->cc, &op->reason);
        if (op->cc != HVCC_FAILED && (index = AddHandle(hconn)) < 0) {
            refused = 1;
            given = hconn;
        }
        UnlockShared();
    }
    ok =
        ok && klConPoint(op, KLIP_POST_HVCONNX, &p, "klTzPolRunHandlers() in Post HV CONNX Failed");
    ok = ok && klConMapResult(kConnRows, op->cc, op->reason, op->status);
    if (!ok && index < 0) return 0;
    if (LockShared() == NULL) {
        klErrSet(op->status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    klConUnit *unit = NULL, *dropped = NULL;
    if (index >= 0) unit = (klConUnit*)klIdxTableGetEntry(klHconnTable, index);
    if (index >= 0 && (!ok || !klConUnitHolds(unit, hconn))) {
        dropped = LetGo(index, unit, 1); /* the handle the connect gave stays connected */
        index = -1;
        unit = NULL;
    }
    /* a handler after the connect may give another handle: its entry is made now */
    if (ok && index < 0 && !(refused && hconn == given) && (index = AddHandle(hconn)) >= 0)
        unit = (klConUnit*)klIdxTableGetEntry(klHconnTable, index);
    UnlockShared();
    if (dropped != NULL) Retire(dropped, 0);
    if (!ok) return 0;
    c->hvhConn = hconn;
    if (index < 0) {
        klErrSet(op->status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        KLTR_TEXT("KL_ADD_HVHCONN failed");
        klTzConClose(op->hCon, op->hPol, &op->priv);
        return 0;
    }
    c->sharedIndex = index;
    c->unit = unit;
    KLTR_TEXT("HVHCONN added with index %d", index);
    return 1;
}

/* ---- queue-manager object and inquiries --------------------------------------------- */

/* Opens the queue-manager object for inquiry, between its handler points. 1 to go on. */
static int OpenQmgr(klConOp* op) {
    klTzConnection* c = op->c;
    HVOD od = HVOD_DEFAULT;
    od.ObjectType = HVOT_Q_MGR;
    int32_t options = HVOO_INQUIRE;
    HOBJ hobj = -1;
    klIpParms p;
    klConParms(&p, "PHOP    ");
    p.open.pHconn = &c->hvhConn;
    p.open.pObjectDescriptor = &od;
    p.open.pOptions = &options;
    p.open.pHobj = &hobj;
    p.open.pCompletionCode = &op->cc;
    p.open.pReason = &op->reason;
    op->cc = op->reason = 0;
    if (!klConPoint(op, KLIP_PRE_HVOPEN, &p, "klTzPolRunHandlers() in Pre HV OPEN Failed"))
        return 0;
    if (!klConSuppressed(op, "Suppressing HVOPEN function "))
        klDynHVOPEN(c->hvhConn, &od, options, &hobj, &op->cc, &op->reason);
    if (op->cc != 0 && op->cc != 1) {
        klErrSet(op->status, KL_ERR_HALVERN_ERR, op->reason);
        klTzConClose(op->hCon, op->hPol, &op->priv);
        return 0;
    }
    if (op->cc == 1) klErrSet(op->status, KL_ERR_HALVERN_WARNING, op->reason);
    if (!klConPoint(op, KLIP_POST_HVOPEN, &p, "klTzPolRunHandlers() in Post HV OPEN Failed"))
        return 0;
    c->hvhObj = hobj;
    return 1;
}

/* Variables of the four inquiries: set anew per inquiry except completion, reason and the
   buffers, which keep what the previous one left. */
typedef struct Inquiry {
    int32_t selCount, selectors[2], intCount, ints[2], charLen;
    char chars[KLCON_MGR_NAME_LEN];
    klIpParms p;
} Inquiry;

/* One inquiry with its points; the completion code, or -1 when a handler run failed. */
static int32_t Inquire(klConOp* op, Inquiry* q, int32_t sel0, int32_t sel1, int32_t intCount,
                       int32_t charLen) {
    klTzConnection* c = op->c;
    q->selCount = sel1 != 0 ? 2 : 1;
    q->selectors[0] = sel0;
    q->selectors[1] = sel1;
    q->intCount = intCount;
    q->charLen = charLen;
    if (!klConPoint(op, KLIP_PRE_HVINQ, &q->p, "klTzPolRunHandlers() in Pre HV INQ Failed"))
        return -1;
    if (!klConSuppressed(op, "Suppressing HVINQ function "))
        klDynHVINQ(c->hvhConn, c->hvhObj, q->selCount, q->selectors, q->intCount, q->ints,
                   q->charLen, charLen > 0 ? q->chars : NULL, &op->cc, &op->reason);
    if (!klConPoint(op, KLIP_POST_HVINQ, &q->p, "klTzPolRunHandlers() in Post HV INQ Failed"))
        return -1;
    if (op->cc == 1) klErrSet(op->status, KL_ERR_HALVERN_WARNING, op->reason);
    return op->cc;
}

/* A failed inquiry: the reason stored, the connection closed unless told otherwise. */
static int InquiryFailed(klConOp* op, int close) {
    klErrSet(op->status, KL_ERR_HALVERN_ERR, op->reason);
    if (close) klTzConClose(op->hCon, op->hPol, &op->priv);
    return 0;
}

/* Inquires the queue manager's name, dead-letter queue, CCSID and platform, and
   distribution-list support. */
static int InquireQmgr(klConOp* op) {
    klTzConnection* c = op->c;
    Inquiry q;
    memset(&q, 0, sizeof q);
    klConParms(&q.p, "PHIN    ");
    q.p.inq.pHconn = &c->hvhConn;
    q.p.inq.pHobj = &c->hvhObj;
    q.p.inq.pSelectorCount = &q.selCount;
    q.p.inq.pSelectors = q.selectors;
    q.p.inq.pIntAttrCount = &q.intCount;
    q.p.inq.pIntAttrs = q.ints;
    q.p.inq.pCharAttrLength = &q.charLen;
    q.p.inq.pCharAttrs = q.chars;
    q.p.inq.pCompletionCode = &op->cc;
    q.p.inq.pReason = &op->reason;
    int32_t cc = Inquire(op, &q, HVCA_Q_MGR_NAME, 0, 0, KLCON_MGR_NAME_LEN);
    if (cc < 0) return 0;
    if (cc >= 2) return InquiryFailed(op, 1);
    klObjSlotSet(&c->realMgrName, q.chars, KLCON_MGR_NAME_LEN, 1);
    if ((cc = Inquire(op, &q, HVCA_DEAD_LETTER_Q_NAME, 0, 0, KLCON_MGR_NAME_LEN)) < 0) return 0;
    if (cc >= 2) return InquiryFailed(op, 0);
    klObjSlotSet(&c->deadLetterQName, q.chars, KLCON_MGR_NAME_LEN, 1);
    if ((cc = Inquire(op, &q, HVIA_CODED_CHAR_SET_ID, HVIA_PLATFORM, 2, 0)) < 0) return 0;
    if (cc >= 2) return InquiryFailed(op, 1);
    c->ccsid = q.ints[0];
    c->platform = q.ints[1];
    if ((cc = Inquire(op, &q, HVIA_DIST_LISTS, 0, 1, 0)) < 0) return 0;
    if (cc >= 2 && op->reason != HVRC_SELECTOR_ERROR) return InquiryFailed(op, 1);
    c->distListSupport = cc < 2 && q.ints[0] == 1;
    return 1;
}

/* Refusals made before any point runs or any call is made. */
static int OpenAllowed(klConOp* op) {
    klTzConnection* c = op->c;
    if (c->hvhConn != -1) {
        /* a second connect would leak the first handle and its table entry */
        KLTR_TEXT("Connection already open");
        klErrSet(op->status, KL_ERR_ALREADY_OPEN, 0);
        return 0;
    }
    if (c->mgrName.length > KLCON_MGR_NAME_LEN) {
        /* the queue manager reads 48 bytes: a longer name would connect to its cut form */
        KLTR_TEXT("Queue manager name length [%d] invalid", (int)c->mgrName.length);
        klErrSet(op->status, KL_ERR_Q_MGR_NAME_LEN_ERR, 0);
        return 0;
    }
    return 1;
}

int klTzConOpen(KLHCON hCon, KLHPOL hPol, KLERRCODE* status) {
    klObjFrame f;
    klTzConnection* c = (klTzConnection*)klObjEnter(&f, &klConKind, "klTzConOpen", hCon, status);
    klConOp op;
    if (c != NULL) {
        klConOpStart(&op, c, hCon, hPol, f.status, KLIP_CONNECTION_OPEN, "OPC     ");
        if (OpenAllowed(&op) &&
            klConObjectPoint(&op, "klTzPolRunHandlers() in Open Connection Failed",
                             "Suppressing KLIP_CONNECTION_OPEN function ") &&
            SetPreference(&op) && Connect(&op) && OpenQmgr(&op))
            InquireQmgr(&op);
    }
    return klObjLeave(&f);
}

/* ---- close ---------------------------------------------------------------------------- */

/* Closes the queue-manager object the open inquired through, when it is open. 1 to go on. */
static int CloseQmgr(klConOp* op) {
    klTzConnection* c = op->c;
    if (c->hvhObj == -1) return 1;
    int32_t options = 0;
    klIpParms p;
    klConParms(&p, "PHCL    ");
    p.close.pHconn = &c->hvhConn;
    p.close.pHobj = &c->hvhObj;
    p.close.pOptions = &options;
    p.close.pCompletionCode = &op->cc;
    p.close.pReason = &op->reason;
    if (!klConPoint(op, KLIP_PRE_HVCLOSE, &p, "klTzPolRunHandlers() in Pre HV Close Failed"))
        return 0;
    if (!klConSuppressed(op, "Suppressing HVCLOSE function "))
        klDynHVCLOSE(c->hvhConn, &c->hvhObj, options, &op->cc, &op->reason);
    if (!klConPoint(op, KLIP_POST_HVCLOSE, &p, "klTzPolRunHandlers() in Post HV Close Failed"))
        return 0;
    if (op->cc == 1) klErrSet(op->status, KL_ERR_HALVERN_WARNING, op->reason);
    if (op->cc != 0 && op->cc != 1) {
        klErrSet(op->status, KL_ERR_HALVERN_ERR, op->reason);
        return 0;
    }
    c->hvhObj = -1;
    return 1;
}

/* 1 when an entry of the shared table other than the connection's own holds its handle, 0
   when none does; the caller holds the table's lock. */
static int OthersHold(const klTzConnection* c) {
    KL_ASSERT_HELD(&klHconnTable->lock, "OthersHold");
    for (int32_t i = 0; i < klHconnTable->capacity; i++) {
        if (i != c->sharedIndex &&
            klConUnitHolds((klConUnit*)klHconnTable->entries[i], c->hvhConn)) {
            KLTR_TEXT("HVHCONN found suppressing HVDISC");
            return 1;
        }
    }
    return 0;
}

/* The last holder of the handle (no other holds it): its unit of work, when its back-out
   failed, is backed out now. 1 to go on to the disconnect, 0 when it does not go on (another
   holder keeps the handle: *held set; or the back-out failed again, its code in the block). */
static int LastHolder(klConOp* op, int* held) {
    if (LockShared() == NULL) {
        klErrSet(op->status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    *held = OthersHold(op->c);
    UnlockShared();
    return !*held && klConBackOutMarked(op);
}

/* The disconnect between its handler points, unless another object holds the same handle.
   The handlers run without the shared table's lock, the connection's entry still in the
   table: another holder recorded while they ran (a connect of another session on this thread)
   takes the unit of work over from it and keeps the handle. The last holder's disconnect
   commits the unit; one whose back-out failed is backed out before the handlers run (they may
   skip or fail the disconnect) and again before the disconnect (they may have failed a
   back-out), and a back-out that fails there ends the close: it fails with the back-out's code
   and the connection stays connected, its unit marked, for the next try (a close again, the
   connection's delete). The entry goes with the handle: at the disconnect, before the handlers
   after it; else kept by another holder or left connected by a handler's skip (RemoveEntry);
   the connection keeps it while the close fails. 1 when the handle was let go. */
static int Disconnect(klConOp* op) {
    klTzConnection* c = op->c;
    int held = 0, made = 0, ok = 1;
    if (!LastHolder(op, &held) && !held) return 0;
    if (!held) {
        KLTR_TEXT("HVHCONN not found performing HVDISC");
        klIpParms p;
        klConParms(&p, "PHDS    ");
        p.disc.pHconn = &c->hvhConn;
        p.disc.pCompletionCode = &op->cc;
        p.disc.pReason = &op->reason;
        op->cc = op->reason = 0;
        if (!klConPoint(op, KLIP_PRE_HVDISC, &p, "klTzPolRunHandlers() in Pre HV DISC Failed"))
            return 0;
        if (!klConSuppressed(op, "Suppressing HVDISC function ")) {
            if (!LastHolder(op, &held) && !held) return 0;
            if (!held && LockShared() != NULL) {
                klConUnit* last = NULL;
                if (!OthersHold(c)) {
                    klDynHVDISC(&c->hvhConn, &op->cc, &op->reason);
                    made = 1;
                    /* the handle is gone: its entry and unit go before the handlers after
                       it, so that a connect there given the same handle starts afresh */
                    if (op->cc != HVCC_FAILED) last = RemoveEntry(c, 0);
                }
                UnlockShared();
                if (last != NULL) Retire(last, 0);
            }
        }
        ok = klConPoint(op, KLIP_POST_HVDISC, &p, "klTzPolRunHandlers() in Post HV DISC Failed");
        ok = ok && klConMapResult(kConnRows, op->cc, op->reason, op->status);
    }
    if (!made) DropEntry(c, 1);
    if (ok) c->hvhConn = -1;
    return ok;
}

int klTzConClose(KLHCON hCon, KLHPOL hPol, KLERRCODE* status) {
    klObjFrame f;
    klTzConnection* c = (klTzConnection*)klObjEnter(&f, &klConKind, "klTzConClose", hCon, status);
    klConOp op;
    if (c != NULL) {
        klConOpStart(&op, c, hCon, hPol, f.status, KLIP_CONNECTION_CLOSE, "CLC     ");
        if (!klConObjectPoint(&op, "klTzPolRunHandlers() in Connection Close Failed",
                              "Suppressing KLIP_CONNECTION_CLOSE function ")) {
        } else if (c->hvhConn == -1) {
            KLTR_TEXT("Connection not open");
            klErrSet(f.status, KL_ERR_CONNECTION_NOT_OPEN, 0);
        } else if (CloseQmgr(&op)) {
            Disconnect(&op);
        }
    }
    return klObjLeave(&f);
}
