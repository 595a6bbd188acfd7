/* Test control of the local queue manager (hvqmctl.h). */
#include <string.h>

#include "calls.h"

namespace hvqm {

// A null or empty name stands for the default queue manager, so the entry points that pass their
// argument through here take either.
static std::string qmgrOf(const char* qmgr) {
    return (qmgr && *qmgr) ? std::string(qmgr) : defaultQmgrName();
}

// Overwrites only the settings a define may change. The id, the queue manager, the name and
// deftype stay as they are in the row, so the same helper serves a row just loaded for replacement
// and a new one. Flags are folded to 0 or 1: an inhibitGet of 5 is stored as 1. Expects attributes
// that checkAttrs has passed.
static void toRow(const HVQMQATTRS* a, QueueRow& q) {
    q.qtype = a->queueType;
    q.modelDeftype = a->definitionType;
    q.maxDepth = a->maxDepth;
    q.maxMsgLength = a->maxMsgLength;
    q.backoutThreshold = a->backoutThreshold;
    q.boqName = std::string(a->backoutRequeueQName, strnlen(a->backoutRequeueQName, 48));
    q.getInhibited = a->inhibitGet ? 1 : 0;
    q.putInhibited = a->inhibitPut ? 1 : 0;
    q.shareable = a->shareable ? 1 : 0;
    q.defInput = a->defInputOpenOption;
    q.defPersistence = a->defPersistence ? 1 : 0;
    q.defPriority = a->defPriority;
    // The text need not be terminated: the length search stops after 64 bytes.
    q.descr = std::string(a->description, strnlen(a->description, 64));
}

// Returns 0 or the reason of the first rule broken. It needs neither the store nor a lock, so a
// bad definition is turned away before any transaction starts.
static int32_t checkAttrs(const HVQMQATTRS* a) {
    if (!a) return HVRC_OPTIONS_ERROR;
    if (a->queueType != HVQT_LOCAL && a->queueType != HVQT_MODEL) return HVRC_OPTIONS_ERROR;
    // The definition type is checked for a model queue only. For a local queue any value passes,
    // and toRow still stores it as modelDeftype.
    if (a->queueType == HVQT_MODEL && a->definitionType != HVQDT_TEMPORARY_DYNAMIC &&
        a->definitionType != HVQDT_PERMANENT_DYNAMIC)
        return HVRC_OPTIONS_ERROR;
    if (a->maxDepth < 0 || a->maxMsgLength < 0 || a->backoutThreshold < 0)
        return HVRC_OPTIONS_ERROR;
    if (a->defPriority < 0 || a->defPriority > HVPRI_MAXIMUM) return HVRC_PRIORITY_ERROR;
    if (a->defInputOpenOption != HVOO_INPUT_SHARED && a->defInputOpenOption != HVOO_INPUT_EXCLUSIVE)
        return HVRC_OPTIONS_ERROR;
    size_t bl = strnlen(a->backoutRequeueQName, sizeof a->backoutRequeueQName);
    // A length equal to the array size means that no terminator was found, so the name is refused
    // before a string is built from it. An empty name is accepted and skips the name check below.
    if (bl == sizeof a->backoutRequeueQName) return HVRC_OBJECT_NAME_ERROR;
    if (bl && !validName(std::string(a->backoutRequeueQName, bl))) return HVRC_OBJECT_NAME_ERROR;
    return 0;
}

/* Runs a control action under the engine lock with the store open. */
template <class F>
static int32_t control(F f) {
    // The lock is held until the action has returned and is not recursive, so an action must not
    // call control again; a second step has to follow as a control call of its own, as in
    // hvqmCtlDefineQueue. Where E.mu is needed too, it is taken inside this lock, as
    // hvqmCtlEmptyStore does; the opposite order elsewhere could deadlock.
    std::lock_guard<std::mutex> lk(E.smu);
    int32_t r = openStore();
    if (r) return r;
    // An exception from the action unwinds its transaction and statement objects first, then
    // becomes a reason code, so the exported functions report it like any other failure.
    try {
        return f();
    } catch (const DbError& e) {
        return dbReason(e);
    } catch (...) {
        return HVRC_UNEXPECTED_ERROR;
    }
}

/* Records an injection: into the next `remaining` calls of a kind, or into the `nth`. */
static int32_t addInjection(const char* call, int32_t remaining, int32_t nth, int32_t cc,
                            int32_t rc, bool perform) {
    // One of the two counts has to be positive. The exported callers set one and pass 0 for the
    // other, so a zero or negative count from outside ends here.
    if (!call || (remaining <= 0 && nth <= 0)) return HVRC_OPTIONS_ERROR;
    std::lock_guard<std::mutex> lk(E.mu);
    Injection in;
    in.call = call;
    in.remaining = remaining;
    in.nth = nth;
    in.cc = cc;
    in.rc = rc;
    in.perform = perform;
    E.injections.push_back(in);
    // Kept equal to the size of the list: whatever changes the list must set this too, under the
    // same lock, as hvqmCtlInjectClear does.
    E.injectionCount = (int)E.injections.size();
    return 0;
}

} // namespace hvqm

using namespace hvqm;

// The result passes checkAttrs as it stands. What is not set below stays zero: get and put
// allowed, priority 0, no backout queue. The definition type is filled although the queue is
// local, so a caller who changes only queueType to model still has a valid combination.
HVQM_EXPORT void hvqmCtlDefaultAttrs(HVQMQATTRS* a) {
    if (!a) return;
    memset(a, 0, sizeof *a);
    a->queueType = HVQT_LOCAL;
    a->definitionType = HVQDT_TEMPORARY_DYNAMIC;
    a->maxDepth = 5000;
    a->maxMsgLength = 4194304;
    a->shareable = 1;
    a->defInputOpenOption = HVOO_INPUT_SHARED;
}

// Works in two steps under separate holds of the engine lock: the definition in one transaction,
// then, if needed, a broker run after the commit, since brokerPump has to run outside any
// transaction. Other calls may get in between the two.
HVQM_EXPORT int32_t hvqmCtlDefineQueue(const char* qmgr, const char* name, const HVQMQATTRS* attrs,
                                       int32_t replace) {
    if (!name || !validName(name) || (qmgr && *qmgr && !validName(qmgr)))
        return HVRC_OBJECT_NAME_ERROR;
    int32_t bad = checkAttrs(attrs);
    if (bad) return bad;
    std::string qm = qmgrOf(qmgr);
    bool room = false;
    int32_t rc = control([&]() -> int32_t {
        Txn t(true, false);
        ensureQmgr(qm);
        QueueRow q;
        bool exists = findQueue(qm, name, q);
        // Leaves before the commit, so a refused define commits nothing.
        if (exists && !replace) return HVRC_OBJECT_ALREADY_EXISTS;
        if (exists) {
            // The loaded row keeps its id, and messages refer to their queue by that id, so they
            // stay with the redefined queue. The broker flag is not among the updated columns and
            // also survives.
            toRow(attrs, q);
            Stmt(E.db,
                 "UPDATE queue SET qtype=?2, model_deftype=?3, maxdepth=?4, maxmsgl=?5,"
                 " bothresh=?6, boqname=?7, get_inh=?8, put_inh=?9, shareable=?10,"
                 " definput=?11, defpersist=?12, defprio=?13, descr=?14 WHERE id=?1")
                .bind(1, q.id)
                .bind(2, q.qtype)
                .bind(3, q.modelDeftype)
                .bind(4, q.maxDepth)
                .bind(5, q.maxMsgLength)
                .bind(6, q.backoutThreshold)
                .bind(7, q.boqName)
                .bind(8, q.getInhibited)
                .bind(9, q.putInhibited)
                .bind(10, q.shareable)
                .bind(11, q.defInput)
                .bind(12, q.defPersistence)
                .bind(13, q.defPriority)
                .bind(14, q.descr)
                .run();
            // Needed after changing queue rows by direct SQL, and made before the commit;
            // hvqmCtlBrokerQueue does the same.
            queuesTouched();
        } else {
            q.qmgr = qm;
            q.name = name;
            toRow(attrs, q);
            insertQueue(q);
        }
        /* marked in the define's transaction: a process that ends before its broker run
           leaves the run to the next connect, get or run */
        room = brokerQueueDefined(qm, name);
        t.commit();
        // Comes after the commit, so that whoever reacts to the change finds the new definition in
        // the store.
        notifyChange();
        return 0;
    });
    /* the messages the broker keeps that the queue may take find room now */
    return rc || !room ? rc : control([&]() -> int32_t {
        brokerPump(qm);
        return 0;
    });
}

HVQM_EXPORT int32_t hvqmCtlDeleteQueue(const char* qmgr, const char* name) {
    if (!name) return HVRC_OBJECT_NAME_ERROR;
    return control([&]() -> int32_t {
        Txn t(true, false);
        QueueRow q;
        // The name is not checked for form here: one that no queue carries is simply not found.
        if (!findQueue(qmgrOf(qmgr), name, q)) return HVRC_UNKNOWN_OBJECT_NAME;
        deleteQueue(q.id);
        t.commit();
        notifyChange();
        return 0;
    });
}

HVQM_EXPORT int32_t hvqmCtlQueueAttrs(const char* qmgr, const char* name, HVQMQATTRS* a) {
    if (!name || !a) return HVRC_OBJECT_NAME_ERROR;
    return control([&]() -> int32_t {
        QueueRow q;
        if (!findQueue(qmgrOf(qmgr), name, q)) return HVRC_UNKNOWN_OBJECT_NAME;
        // Cleared only once the queue is found, so the caller's structure is untouched when the
        // name is unknown.
        memset(a, 0, sizeof *a);
        a->queueType = q.qtype;
        // One field reports two things: for a model the type its definition asks for, for other
        // queues the type of the queue itself. A definitionType given when defining a local queue
        // is therefore not what is read back here.
        a->definitionType = q.qtype == HVQT_MODEL ? q.modelDeftype : q.deftype;
        a->maxDepth = q.maxDepth;
        a->maxMsgLength = q.maxMsgLength;
        a->backoutThreshold = q.backoutThreshold;
        snprintf(a->backoutRequeueQName, sizeof a->backoutRequeueQName, "%s", q.boqName.c_str());
        a->inhibitGet = q.getInhibited;
        a->inhibitPut = q.putInhibited;
        a->shareable = q.shareable;
        a->defInputOpenOption = q.defInput;
        a->defPersistence = q.defPersistence;
        a->defPriority = q.defPriority;
        snprintf(a->description, sizeof a->description, "%s", q.descr.c_str());
        return 0;
    });
}

HVQM_EXPORT int32_t hvqmCtlQueueDepth(const char* qmgr, const char* name, int32_t* total,
                                      int32_t* available) {
    if (!name) return HVRC_OBJECT_NAME_ERROR;
    return control([&]() -> int32_t {
        /* both counts from one snapshot: never more available than there are */
        Txn t(false, false);
        QueueRow q;
        if (!findQueue(qmgrOf(qmgr), name, q)) return HVRC_UNKNOWN_OBJECT_NAME;
        if (total) *total = queueDepth(q);
        if (available) {
            // Available means in no unit of work, neither put nor got, not locked and not expired;
            // a message whose expiry equals the current time no longer counts. The id bounds
            // confine the search to the queue's own range, both ends excluded: with a base of 1000
            // and a span of 100, ids 1001 to 1099.
            Stmt s(E.db,
                   "SELECT count(*) FROM msg WHERE id > ?3 AND id < ?4 AND q = ?1"
                   " AND put_uow = 0 AND get_uow = 0"
                   " AND lock_owner = 0 AND (expire_at IS NULL OR expire_at > ?2)");
            s.bind(1, q.id).bind(2, nowMs()).bind(3, q.base).bind(4, q.base + kSlotSpan);
            *available = s.step() ? s.i32(0) : 0;
        }
        return 0;
    });
}

HVQM_EXPORT int32_t hvqmCtlDefineQmgr(const char* qmgr, int32_t ccsid, int32_t platform) {
    if (qmgr && *qmgr && !validName(qmgr)) return HVRC_Q_MGR_NAME_ERROR;
    return control([&]() -> int32_t {
        Txn t(true, false);
        std::string qm = qmgrOf(qmgr);
        // The update below changes nothing when the row is missing, so the queue manager has to
        // exist first. Calling again for an existing one replaces its ccsid and platform, which
        // are stored unchecked.
        ensureQmgr(qm);
        Stmt(E.db, "UPDATE qmgr SET ccsid = ?2, platform = ?3 WHERE name = ?1")
            .bind(1, qm)
            .bind(2, ccsid)
            .bind(3, platform)
            .run();
        t.commit();
        return 0;
    });
}

HVQM_EXPORT int32_t hvqmCtlEmptyStore(void) {
    return control([&]() -> int32_t {
        Txn t(true, true);
        Stmt(E.db, "DELETE FROM msg").run();
        Stmt(E.db, "DELETE FROM opens").run();
        Stmt(E.db, "DELETE FROM queue").run();
        Stmt(E.db, "DELETE FROM qmgr").run();
        Stmt(E.db, "DELETE FROM conn").run();
        Stmt(E.db, "DELETE FROM kept").run();
        Stmt(E.db, "DELETE FROM gone").run();
        allQueuesDeleted();
        t.commit();
        // The connections in memory outlive the rows. One with uncommitted work, or a unit of work
        // begun, has lost what that work rested on, so it is marked as backed out; idle
        // connections are left alone.
        std::lock_guard<std::mutex> lk(E.mu);
        for (auto& c : E.conns) {
            if (c.second->uncommitted > 0 || c.second->uowBegun) c.second->uowBackedOut = true;
        }
        notifyChange();
        return 0;
    });
}

HVQM_EXPORT int32_t hvqmCtlInjectNext(const char* call, int32_t count, int32_t compCode,
                                      int32_t reason) {
    return addInjection(call, count, 0, compCode, reason, false);
}

// Passes 0 for the remaining count, so an nth of 2 is recorded as remaining 0, nth 2.
HVQM_EXPORT int32_t hvqmCtlInjectNth(const char* call, int32_t nth, int32_t compCode,
                                     int32_t reason) {
    return addInjection(call, 0, nth, compCode, reason, false);
}

// Differs from hvqmCtlInjectNext only in the perform flag recorded with the injection.
HVQM_EXPORT int32_t hvqmCtlInjectAfterNext(const char* call, int32_t count, int32_t compCode,
                                           int32_t reason) {
    return addInjection(call, count, 0, compCode, reason, true);
}

HVQM_EXPORT int32_t hvqmCtlInjectAfterNth(const char* call, int32_t nth, int32_t compCode,
                                          int32_t reason) {
    return addInjection(call, 0, nth, compCode, reason, true);
}

HVQM_EXPORT int32_t hvqmCtlLastClientConn(HVCD* out) {
    if (!out) return HVRC_CLIENT_CONN_ERROR;
    std::lock_guard<std::mutex> lk(E.mu);
    // The no-message reason is used here for "no client connection definition recorded yet"; the
    // output is then left unwritten.
    if (!E.haveCd) return HVRC_NO_MSG_AVAILABLE;
    *out = E.lastCd;
    return 0;
}

HVQM_EXPORT int32_t hvqmCtlInjectClear(void) {
    std::lock_guard<std::mutex> lk(E.mu);
    E.injections.clear();
    E.injectionCount = 0;
    return 0;
}

// Takes E.mu and not the store lock, so a switch can change while another thread's control action
// is running. An unknown feature changes nothing.
HVQM_EXPORT int32_t hvqmCtlSetFeature(int32_t feature, int32_t on) {
    std::lock_guard<std::mutex> lk(E.mu);
    if (feature == HVQM_FEATURE_DIST_LISTS)
        E.featDistLists = on != 0;
    else if (feature == HVQM_FEATURE_GROUPS)
        E.featGroups = on != 0;
    else if (feature == HVQM_FEATURE_BROKER)
        E.featBroker = on != 0;
    else if (feature == HVQM_FEATURE_MD_V2)
        E.featMdV2 = on != 0;
    else if (feature == HVQM_FEATURE_WAKE_UP)
        E.featWakeUp = on != 0;
    else
        return HVRC_OPTIONS_ERROR;
    return 0;
}

// Returns a number of entries, not a reason, and 0 when there is no room to fill. Passing the last
// seq received as the next afterSeq pages through the journal, given entries in ascending order:
// with entries 1 to 5, afterSeq 2 and max 2 give 3 and 4, then afterSeq 4 gives 5.
HVQM_EXPORT int32_t hvqmCtlJournalRead(int32_t afterSeq, HVQMJOURNAL* out, int32_t max) {
    if (!out || max <= 0) return 0;
    std::lock_guard<Spin> lk(E.journalMu);
    int32_t n = 0;
    for (const HVQMJOURNAL& j : E.journal) {
        if (j.seq <= afterSeq) continue;
        if (n >= max) break;
        out[n++] = j;
    }
    return n;
}

HVQM_EXPORT int32_t hvqmCtlJournalClear(void) {
    std::lock_guard<Spin> lk(E.journalMu);
    E.journal.clear();
    return 0;
}

// Only sets the flag on the queue's row; no broker run is started from here.
HVQM_EXPORT int32_t hvqmCtlBrokerQueue(const char* qmgr, const char* queue, int32_t on) {
    if (!queue) return HVRC_OBJECT_NAME_ERROR;
    return control([&]() -> int32_t {
        Txn t(true, false);
        QueueRow q;
        if (!findQueue(qmgrOf(qmgr), queue, q)) return HVRC_UNKNOWN_OBJECT_NAME;
        Stmt(E.db, "UPDATE queue SET broker = ?2 WHERE id = ?1")
            .bind(1, q.id)
            .bind(2, on ? 1 : 0)
            .run();
        queuesTouched();
        t.commit();
        return 0;
    });
}

HVQM_EXPORT int32_t hvqmCtlBrokerRun(const char* qmgr, int32_t* processed) {
    return control([&]() -> int32_t {
        // Called without a transaction around it, because the broker uses its own for each
        // command. The count is written only when the run returns normally.
        int32_t n = brokerRun(qmgrOf(qmgr));
        if (processed) *processed = n;
        return 0;
    });
}

// Cuts the text to fit and terminates it: a room of 48 holds at most 47 characters. The room must
// be the size of the target array.
static void copyText(char* to, size_t room, const std::string& from) {
    snprintf(to, room, "%s", from.c_str());
}

/* A listing of a queue manager's rows (the query's ?1 is its name): each row filled into the
   caller's array while there is room (cleared first), all of them counted. */
template <class Row, class Fill>
static int32_t listRows(const char* qmgr, const char* sql, Row* out, int32_t max, int32_t* count,
                        Fill fill) {
    return control([&]() -> int32_t {
        Stmt s(E.db, sql);
        s.bind(1, qmgrOf(qmgr));
        int32_t n = 0;
        for (; s.step(); n++) {
            // Goes on stepping when the array is full or null, so the count is of all rows, not of
            // those filled: 5 rows with a max of 3 fill three and report 5. A first call with a
            // null array can thus size the second.
            if (!out || n >= max) continue;
            memset(&out[n], 0, sizeof out[n]);
            fill(out[n], s);
        }
        if (count) *count = n;
        return 0;
    });
}

HVQM_EXPORT int32_t hvqmCtlSubscriptions(const char* qmgr, HVQMSUB* out, int32_t max,
                                         int32_t* count) {
    // The column order is fixed by the indexes 0 to 7 in the fill below; change both together. The
    // id comes last in the sort to settle equal topics and queues.
    const char* sql =
        "SELECT topic, subpoint, filter, dq, dqmgr, correlid, opts, persist FROM sub"
        " WHERE qmgr = ?1 ORDER BY topic, dq, id";
    return listRows(qmgr, sql, out, max, count, [](HVQMSUB& o, Stmt& s) {
        copyText(o.topic, sizeof o.topic, s.str(0));
        copyText(o.subPoint, sizeof o.subPoint, s.str(1));
        copyText(o.filter, sizeof o.filter, s.str(2));
        copyText(o.queue, sizeof o.queue, s.str(3));
        copyText(o.qmgr, sizeof o.qmgr, s.str(4));
        // Copied only at its full length of 24 bytes; otherwise the field keeps the zeros listRows
        // put there.
        if (s.bytes(5) == 24) memcpy(o.correlId, s.blob(5), 24);
        o.options = s.i32(6);
        o.persistence = s.i32(7);
    });
}

HVQM_EXPORT int32_t hvqmCtlRetained(const char* qmgr, HVQMRETAINED* out, int32_t max,
                                    int32_t* count) {
    // Reports the length of the retained data only, so a listing does not copy the data itself.
    const char* sql =
        "SELECT topic, subpoint, length(data) FROM retained WHERE qmgr = ?1"
        " ORDER BY topic, subpoint";
    return listRows(qmgr, sql, out, max, count, [](HVQMRETAINED& o, Stmt& s) {
        copyText(o.topic, sizeof o.topic, s.str(0));
        copyText(o.subPoint, sizeof o.subPoint, s.str(1));
        o.length = s.i32(2);
    });
}
