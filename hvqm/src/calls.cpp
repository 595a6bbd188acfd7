/* The 13 queue calls of the local queue manager. Each call checks its records, runs as one
   short SQLite transaction and answers with a completion code and a reason. Units of work
   are recorded in the message rows they touch (put_uow, get_uow), never held open in
   SQLite, so one connection's unit of work never blocks another's calls. */
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "calls.h"

namespace hvqm {

static const int64_t kLookMs = 1000; /* a sleeping get's own look at the store */

bool groupsOn() { return E.featGroups; }
bool distListsOn() { return E.featDistLists; }
bool brokerOn() { return E.featBroker; }

static uint64_t threadToken() {
    static std::atomic<uint64_t> next{1};
    thread_local uint64_t token = next++;
    return token;
}

/* ---- call frame: locks, injection, journal ----------------------------------------- */

/* A call holds its connection's lock while it works (other threads' calls on other connections
   go on), and the store's for the whole call unless it is a put or a get, which hand their
   transactions to runBatched and take the store lock for their looks only. */
struct Frame {
    int32_t* cc;
    int32_t* rc;
    std::shared_ptr<Conn> held;         /* kept while its lock is held (a disconnect frees it) */
    std::unique_lock<std::mutex> conn;  /* the connection's lock */
    std::unique_lock<std::mutex> store; /* the store's, when the call holds it throughout */
    HVQMJOURNAL j{};
    bool noted = false;      /* an injection answered: the journal says so */
    bool overridden = false; /* an injection after the call answers `over` */
    Res over;
    Frame(const char* name, int32_t* c, int32_t* r) : cc(c), rc(r) {
        snprintf(j.call, sizeof j.call, "%s", name);
    }
    /* The injection for this kind of call that fires now, if any; the other pending ones of
       the kind count this call too. Under the engine lock. */
    bool fire(Injection& hit) {
        bool found = false;
        for (size_t i = 0; i < E.injections.size();) {
            Injection& in = E.injections[i];
            bool now = false, drop = false;
            if (in.call == j.call) {
                if (in.nth > 0) {
                    now = drop = --in.nth == 0;
                } else if (!found) {
                    now = true;
                    drop = --in.remaining <= 0;
                }
            }
            if (now && !found) {
                hit = in;
                found = true;
            }
            if (drop)
                E.injections.erase(E.injections.begin() + i);
            else
                i++;
        }
        E.injectionCount = (int)E.injections.size();
        return found;
    }
    /* True when an injection answers instead of the call; an injection after the call is
       kept for done(). */
    bool injected(Res& out) {
        Injection in;
        if (E.injectionCount == 0) return false;
        {
            std::lock_guard<std::mutex> lk(E.mu);
            if (!fire(in)) return false;
        }
        noted = true;
        if (in.perform) {
            overridden = true;
            over = Res{in.cc, in.rc};
            return false;
        }
        out = Res{in.cc, in.rc};
        return true;
    }
    void done(Res r) {
        if (overridden) r = over;
        if (noted) {
            size_t n = strnlen(j.detail, sizeof j.detail - 1);
            snprintf(j.detail + n, sizeof j.detail - n, "%sinjected", n ? " " : "");
        }
        *cc = r.cc;
        *rc = r.rc;
        j.compCode = r.cc;
        j.reason = r.rc;
        std::lock_guard<Spin> lk(E.journalMu);
        j.seq = ++E.journalSeq;
        E.journal.push_back(j);
        if (E.journal.size() > 10000) E.journal.pop_front();
    }
};

static Res guarded(const std::function<Res()>& f) {
    try {
        return f();
    } catch (const DbError& e) {
        return fail(dbReason(e));
    } catch (const std::bad_alloc&) {
        return fail(HVRC_STORAGE_NOT_AVAILABLE);
    } catch (...) {
        return fail(HVRC_UNEXPECTED_ERROR);
    }
}

static Res findConn(HCONN h, std::shared_ptr<Conn>& c) {
    std::lock_guard<std::mutex> lk(E.mu);
    if (E.forked) return fail(HVRC_HCONN_ERROR);
    auto it = E.conns.find(h);
    if (it == E.conns.end() || it->second->closed) return fail(HVRC_HCONN_ERROR);
    c = it->second;
    return okRes();
}

static Res findObj(Conn& c, HOBJ h, std::shared_ptr<Obj>& o) {
    auto it = c.objs.find(h);
    if (it == c.objs.end() || it->second->closed) return fail(HVRC_HOBJ_ERROR);
    o = it->second;
    return okRes();
}

/* The connection of a call, locked (and the store with it, unless `batched`); its handle is
   journalled whatever the outcome. */
static Res callConn(Frame& f, HCONN h, std::shared_ptr<Conn>& c, bool batched = false) {
    f.j.hconn = h;
    Res r = findConn(h, c);
    if (!r.ok()) return r;
    f.held = c;
    f.conn = std::unique_lock<std::mutex>(c->mu);
    if (c->closed) return fail(HVRC_HCONN_ERROR); /* ended by another thread meanwhile */
    if (!batched) f.store = std::unique_lock<std::mutex>(E.smu);
    /* its store's file lost (looked at with the store held: a connect of another thread may
       open the new one meanwhile; a batched call's job looks again) */
    if (c->lost) return fail(HVRC_CONNECTION_BROKEN);
    return r;
}

/* The connection and the open handle of a call; the object's name is journalled. */
static Res callObj(Frame& f, HCONN h, const HOBJ* ph, std::shared_ptr<Conn>& c,
                   std::shared_ptr<Obj>& o, bool batched = false) {
    if (ph) f.j.hobj = *ph;
    Res r = callConn(f, h, c, batched);
    if (!r.ok()) return r;
    if (!ph) return fail(HVRC_HOBJ_ERROR);
    if (!(r = findObj(*c, *ph, o)).ok()) return r;
    snprintf(f.j.object, sizeof f.j.object, "%s", o->name.c_str());
    return r;
}

bool strucIs(const char* p, const char* id) { return memcmp(p, id, 4) == 0; }

/* ---- connect and disconnect ------------------------------------------------------- */

/* The client channel definition of connect options version 2, by pointer or offset. */
static const HVCD* clientConn(const HVCNO* cno) {
    if (cno->Version < HVCNO_VERSION_2) return nullptr;
    if (cno->ClientConnPtr) return cno->ClientConnPtr;
    if (cno->ClientConnOffset > 0) return (const HVCD*)((const char*)cno + cno->ClientConnOffset);
    return nullptr;
}

/* What HVCONNX received, journalled and kept whatever the call's outcome (also when an
   injection answers): the options' version and a copy of the channel definition. */
static void noteConnect(Frame& f, const HVCNO* cno) {
    if (!cno || !strucIs(cno->StrucId, HVCNO_STRUC_ID)) return;
    f.j.options = cno->Options;
    snprintf(f.j.detail, sizeof f.j.detail, "version=%d", cno->Version);
    if (cno->Version != HVCNO_VERSION_2) return;
    if (const HVCD* cd = clientConn(cno)) {
        std::lock_guard<std::mutex> lk(E.mu);
        E.lastCd = *cd;
        E.haveCd = true;
    }
}

/* A connect to a queue manager the store does not hold: said on stderr with the ones it holds,
   where a misspelt name comes from, and how to define one; queue managers are made only by defining their queues (hvqmdef) or
   by the test control. */
static int32_t unknownQmgr(const std::string& qm) {
    std::string held;
    Stmt s(E.db, "SELECT name FROM qmgr ORDER BY name");
    while (s.step()) held += (held.empty() ? "" : ", ") + s.str(0);
    noteOnce(E.path + ": no queue manager " + qm + " in this store (it holds " +
             (held.empty() ? std::string("none") : held) +
             "); if the name is misspelt, mend it where it came from (the host file,"
             " klthost.xml, maps connection names to queue managers); else define it with its"
             " queues: hvqmdef -m " +
             qm + " QUEUE...");
    return HVRC_Q_MGR_NAME_ERROR;
}

static Res doConnx(Frame& f, char* qmName, HVCNO* cno, HCONN* ph, bool client) {
    if (!qmName) return fail(HVRC_Q_MGR_NAME_ERROR);
    std::string qm = fieldStr(qmName, HV_Q_MGR_NAME_LENGTH);
    if (qm.empty()) qm = defaultQmgrName();
    snprintf(f.j.object, sizeof f.j.object, "%s", qm.c_str());
    if (!validName(qm)) return fail(HVRC_Q_MGR_NAME_ERROR);
    if (!cno || !strucIs(cno->StrucId, HVCNO_STRUC_ID) || cno->Version < HVCNO_VERSION_1 ||
        cno->Version > HVCNO_VERSION_2)
        return fail(HVRC_CNO_ERROR);
    f.j.options = cno->Options;
    if (cno->Options & ~HVCNO_FASTPATH_BINDING) return fail(HVRC_OPTIONS_ERROR);
    if (!ph) return fail(HVRC_HCONN_ERROR);
    const HVCD* cd = clientConn(cno);
    if (cd && client) {
        if (cd->ChannelType != HVCHT_CLNTCONN || cd->Version < 1)
            return fail(HVRC_CLIENT_CONN_ERROR);
        size_t n = strnlen(f.j.detail, sizeof f.j.detail - 1);
        snprintf(f.j.detail + n, sizeof f.j.detail - n, "%schannel=%s conname=%s transport=%d",
                 n ? " " : "", fieldStr(cd->ChannelName, HV_CHANNEL_NAME_LENGTH).c_str(),
                 fieldStr(cd->ConnectionName, 120).c_str(), cd->TransportType);
    }
    std::lock_guard<std::mutex> st(E.smu);
    int32_t r = openStore();
    if (r) return fail(r);
    uint64_t tok = threadToken();
    {
        std::lock_guard<std::mutex> lk(E.mu);
        auto t = E.byThread.find(tok);
        auto c = t == E.byThread.end() ? E.conns.end() : E.conns.find(t->second);
        if (c != E.conns.end() && !c->second->closed && !c->second->lost) {
            if (c->second->qmgr != qm) return fail(HVRC_ANOTHER_Q_MGR_CONNECTED);
            *ph = c->second->hconn;
            f.j.hconn = *ph;
            return warn(HVRC_ALREADY_CONNECTED);
        }
    }
    recoverDead();
    brokerResume(qm);
    auto c = std::make_shared<Conn>();
    {
        Txn tx(true, false);
        QmgrRow m;
        if (!loadQmgr(qm, m)) return fail(unknownQmgr(qm));
        Stmt(E.db, "INSERT INTO conn(pid, pstart, qmgr, live) VALUES(?1, ?2, ?3, ?4)")
            .bind(1, E.pid)
            .bind(2, E.pstart)
            .bind(3, qm)
            .bind(4, liveKey())
            .run();
        c->id = sqlite3_last_insert_rowid(E.db);
        c->ccsid = m.ccsid;
        tx.commit();
    }
    c->qmgr = qm;
    c->thread = tok;
    std::lock_guard<std::mutex> lk(E.mu);
    do {
        c->hconn = E.nextHconn++;
    } while (c->hconn == 0 || c->hconn == -1 || E.conns.count(c->hconn));
    E.conns[c->hconn] = c;
    E.byThread[tok] = c->hconn;
    *ph = c->hconn;
    f.j.hconn = c->hconn;
    return okRes();
}

/* Removes the rows of an open handle inside the caller's transaction: its lock, its open
   record and a temporary dynamic queue it made. */
static void closeRows(Conn& c, Obj& o) {
    if (o.type != HVOT_Q) return;
    if (o.lockedId) unlockRow(o, lockOwner(c, o));
    Stmt(E.db, "DELETE FROM opens WHERE conn = ?1 AND hobj = ?2")
        .bind(1, c.id)
        .bind(2, o.hobj)
        .run();
    if (o.tempOwner) deleteQueue(o.qid);
}

/* Commits a unit of work's rows; true when its takes made room on a queue the broker keeps
   messages for (marked in the commit's transaction). */
static bool commitRows(Conn& c) {
    bool room = keptRoomOfUnit(c.id, false);
    Stmt(E.db, "UPDATE msg SET put_uow = 0 WHERE put_uow = ?1 AND put_uow <> 0")
        .bind(1, c.id)
        .run();
    /* a group whose last message the unit took can no longer be whole (see get.cpp) */
    Stmt(E.db,
         "DELETE FROM gone WHERE EXISTS (SELECT 1 FROM msg m WHERE m.get_uow = ?1 AND"
         " m.q = gone.q AND m.grp = gone.grp AND (m.gflags & 16) <> 0)")
        .bind(1, c.id)
        .run();
    Stmt(E.db, "DELETE FROM msg WHERE get_uow = ?1 AND get_uow <> 0").bind(1, c.id).run();
    return room;
}

/* The group positions of the gets a backout puts back, into the store inside its
   transaction. */
static void storeBackedOutGroups(Conn& c) {
    for (auto& o : c.objs)
        if (o.second->uowGrpSaved && o.second->type == HVOT_Q)
            storeGetGroup(c, *o.second, o.second->uowGrp);
}

/* The end of a unit of work; a backout puts each handle back to the group positions, of
   its gets and of its puts, it had when the unit began. */
static void resetUow(Conn& c, bool backedOut) {
    for (auto& o : c.objs) {
        Obj& h = *o.second;
        if (backedOut && h.uowGrpSaved) h.getGrp = h.uowGrp;
        if (backedOut && h.uowPutGrpSaved) h.putGrp = h.uowPutGrp;
        h.uowGrpSaved = h.uowPutGrpSaved = false;
    }
    c.uowBegun = false;
    c.uncommitted = 0;
    c.uowPersistent = false;
    c.uowBackedOut = false;
    c.uowBroker = false;
    c.uowWake.clear();
}

/* The end of a unit of work, as resetUow, waking the gets that what it put or took may
   release. */
static void endUow(Conn& c, bool backedOut) {
    std::set<int64_t> wake;
    wake.swap(c.uowWake);
    resetUow(c, backedOut);
    notifyChanges(wake);
}

/* Commits or backs out a unit of work's rows inside the caller's transaction; true when a
   broker run is due: the unit put to a broker queue and is committed, or its end made room on
   a queue the broker keeps messages for. */
static bool endUowRows(Conn& c, bool backedOut) {
    return backedOut ? backoutUow(c.id) : (commitRows(c) || c.uowBroker);
}

/* The connection's handles and its own, let go in the process. */
static void forgetConn(Conn& c, HCONN* ph) {
    for (auto& o : c.objs) o.second->closed = true;
    c.objs.clear();
    c.closed = true;
    {
        std::lock_guard<std::mutex> lk(E.mu);
        E.conns.erase(c.hconn);
        auto t = E.byThread.find(c.thread);
        if (t != E.byThread.end() && t->second == c.hconn) E.byThread.erase(t);
    }
    *ph = HVHC_UNUSABLE_HCONN;
}

static Res doDisc(Frame& f, HCONN* ph) {
    if (!ph) return fail(HVRC_HCONN_ERROR);
    std::shared_ptr<Conn> c;
    Res r = callConn(f, *ph, c);
    /* a connection whose store's file was lost: broken, and let go */
    if (c && c->lost && f.conn.owns_lock()) forgetConn(*c, ph);
    if (!r.ok()) return r;
    /* A normal disconnect commits the open unit of work, and starts the broker run its
       commit calls for. */
    bool pump = false;
    try {
        Txn tx(true, c->uowPersistent && !c->uowBackedOut);
        for (auto& o : c->objs) closeRows(*c, *o.second);
        pump = endUowRows(*c, c->uowBackedOut);
        Stmt(E.db, "DELETE FROM conn WHERE id = ?1").bind(1, c->id).run();
        tx.commit();
    } catch (const DbError& e) {
        if (e.rc == kStoreLost) forgetConn(*c, ph);
        throw;
    }
    forgetConn(*c, ph);
    notifyChange();
    if (pump) brokerPump(c->qmgr);
    return okRes();
}

/* ---- open and close --------------------------------------------------------------- */

static const int32_t kOpenKnown =
    HVOO_INPUT_AS_Q_DEF | HVOO_INPUT_SHARED | HVOO_INPUT_EXCLUSIVE | HVOO_BROWSE | HVOO_OUTPUT |
    HVOO_INQUIRE | HVOO_SET | HVOO_SAVE_ALL_CONTEXT | HVOO_PASS_IDENTITY_CONTEXT |
    HVOO_PASS_ALL_CONTEXT | HVOO_SET_IDENTITY_CONTEXT | HVOO_SET_ALL_CONTEXT |
    HVOO_FAIL_IF_QUIESCING | HVOO_BIND_ON_OPEN | HVOO_BIND_NOT_FIXED;
static const int32_t kInputBits = HVOO_INPUT_AS_Q_DEF | HVOO_INPUT_SHARED | HVOO_INPUT_EXCLUSIVE;

static int bits(int32_t v) { return __builtin_popcount((uint32_t)v); }

static Res checkOd(const HVOD* od) {
    if (!od || !strucIs(od->StrucId, HVOD_STRUC_ID) || od->Version < HVOD_VERSION_1 ||
        od->Version > HVOD_VERSION_3)
        return fail(HVRC_OD_ERROR);
    return okRes();
}

/* The connection of a call that names its object by a descriptor (HVOPEN, HVPUT1): as
   callConn, then the descriptor checked and the object's name journalled. */
static Res callConnOd(Frame& f, HCONN hc, const HVOD* od, std::shared_ptr<Conn>& c) {
    Res r = callConn(f, hc, c);
    if (!r.ok()) return r;
    if (!(r = checkOd(od)).ok()) return r;
    snprintf(f.j.object, sizeof f.j.object, "%s", fieldStr(od->ObjectName, 48).c_str());
    return r;
}

static Res checkOpenOptions(int32_t type, int32_t opts) {
    if (opts & ~kOpenKnown) return fail(HVRC_OPTIONS_ERROR);
    if (bits(opts & kInputBits) > 1) return fail(HVRC_OPTIONS_ERROR);
    if ((opts & HVOO_BIND_ON_OPEN) && (opts & HVOO_BIND_NOT_FIXED)) return fail(HVRC_OPTIONS_ERROR);
    if (!(opts & (kInputBits | HVOO_BROWSE | HVOO_OUTPUT | HVOO_INQUIRE | HVOO_SET)))
        return fail(HVRC_OPTIONS_ERROR);
    if (type == HVOT_Q_MGR) {
        if (opts &
            ~(HVOO_INQUIRE | HVOO_FAIL_IF_QUIESCING | HVOO_BIND_ON_OPEN | HVOO_BIND_NOT_FIXED))
            return fail(HVRC_OPTION_NOT_VALID_FOR_TYPE);
        return okRes();
    }
    if ((opts & HVOO_SAVE_ALL_CONTEXT) && !(opts & kInputBits)) return fail(HVRC_OPTIONS_ERROR);
    if ((opts & (HVOO_PASS_IDENTITY_CONTEXT | HVOO_PASS_ALL_CONTEXT | HVOO_SET_IDENTITY_CONTEXT |
                 HVOO_SET_ALL_CONTEXT)) &&
        !(opts & HVOO_OUTPUT))
        return fail(HVRC_OPTIONS_ERROR);
    return okRes();
}

/* Name of a dynamic queue from its pattern: "PREFIX*" gets a unique suffix, a name without
   '*' is used as it is. */
static std::string dynamicName(const std::string& pattern, int attempt) {
    size_t star = pattern.find('*');
    if (star == std::string::npos) return pattern;
    std::string prefix = pattern.substr(0, star);
    if (prefix.empty()) prefix = "HVQ.";
    uint64_t n;
    memcpy(&n, E.nonce, 8);
    n += (++E.idCounter) * 0x9E3779B97F4A7C15ull + (uint64_t)attempt;
    char sfx[24];
    snprintf(sfx, sizeof sfx, "%016llX", (unsigned long long)n);
    std::string suffix = sfx;
    if (prefix.size() >= 48) return prefix.substr(0, 48);
    if (prefix.size() + suffix.size() > 48)
        suffix = suffix.substr(suffix.size() - (48 - prefix.size()));
    return prefix + suffix;
}

/* The rows of an open, inside the caller's transaction: the queue is found (or a dynamic
   queue made from a model), shareability checked and the open recorded. */
static Res openRows(Conn& c, HVOD* od, int32_t opts, Obj& o) {
    o.options = opts;
    o.type = od->ObjectType;
    std::string qmName = fieldStr(od->ObjectQMgrName, HV_Q_MGR_NAME_LENGTH);
    if (!qmName.empty() && qmName != c.qmgr) return fail(HVRC_UNKNOWN_REMOTE_Q_MGR);
    std::string name = fieldStr(od->ObjectName, HV_Q_NAME_LENGTH);
    if (o.type == HVOT_Q_MGR) {
        if (!name.empty() && name != c.qmgr) return fail(HVRC_UNKNOWN_OBJECT_NAME);
        o.name = c.qmgr;
        return okRes();
    }
    if (name.empty() || !validName(name)) return fail(HVRC_OBJECT_NAME_ERROR);
    QueueRow q;
    if (!findQueue(c.qmgr, name, q)) return fail(HVRC_UNKNOWN_OBJECT_NAME);
    if (q.qtype == HVQT_MODEL) {
        std::string pattern = fieldStr(od->DynamicQName, HV_Q_NAME_LENGTH);
        QueueRow d = q;
        d.qtype = HVQT_LOCAL;
        d.deftype = q.modelDeftype == HVQDT_PERMANENT_DYNAMIC ? HVQDT_PERMANENT_DYNAMIC
                                                              : HVQDT_TEMPORARY_DYNAMIC;
        bool temp = d.deftype == HVQDT_TEMPORARY_DYNAMIC;
        d.ownerConn = temp ? c.id : 0;
        d.ownerHobj = temp ? o.hobj : 0;
        int64_t id = 0;
        for (int attempt = 0; attempt < 8 && !id; attempt++) {
            d.name = dynamicName(pattern, attempt);
            if (!validName(d.name)) return fail(HVRC_OBJECT_NAME_ERROR);
            id = insertQueue(d);
            if (!id && pattern.find('*') == std::string::npos)
                return fail(HVRC_OBJECT_ALREADY_EXISTS);
        }
        if (!id) return fail(HVRC_OBJECT_ALREADY_EXISTS);
        /* read back: the new queue has a slot of its own, where its messages are */
        if (!loadQueue(id, q)) return fail(HVRC_UNEXPECTED_ERROR);
        o.tempOwner = temp;
        strField(od->ObjectName, HV_Q_NAME_LENGTH, q.name, ' ');
    }
    o.qid = q.id;
    o.base = q.base;
    o.name = q.name;
    o.defPersist = q.defPersistence;
    int32_t mode = 0;
    if (opts & kInputBits) {
        bool excl = (opts & HVOO_INPUT_EXCLUSIVE) ||
                    ((opts & HVOO_INPUT_AS_Q_DEF) && q.defInput == HVOO_INPUT_EXCLUSIVE) ||
                    !q.shareable;
        mode = excl ? 3 : 1;
        Stmt s(E.db, "SELECT mode FROM opens WHERE q = ?1 AND (mode & 1) <> 0");
        s.bind(1, q.id);
        while (s.step()) {
            if (excl || (s.i32(0) & 2)) return fail(HVRC_OBJECT_IN_USE);
        }
    }
    if (opts & HVOO_OUTPUT) mode |= 4;
    Stmt(E.db, "INSERT OR REPLACE INTO opens(conn, hobj, q, mode) VALUES(?1, ?2, ?3, ?4)")
        .bind(1, c.id)
        .bind(2, o.hobj)
        .bind(3, q.id)
        .bind(4, mode)
        .run();
    if (od->Version >= HVOD_VERSION_3) {
        strField(od->ResolvedQName, HV_Q_NAME_LENGTH, q.name, ' ');
        strField(od->ResolvedQMgrName, HV_Q_MGR_NAME_LENGTH, c.qmgr, ' ');
    }
    return okRes();
}

/* A handle that none of the connection's open handles holds: the numbers wrap, and a handle
   kept open across the wrap must not be replaced. */
static HOBJ newHobj(const Conn& c) {
    std::lock_guard<std::mutex> lk(E.mu);
    HOBJ h;
    do {
        h = E.nextHobj++;
        if (E.nextHobj > 0xFFFFFF) E.nextHobj = 101;
    } while (h == 0 || h == -1 || c.objs.count(h));
    return h;
}

static Res doOpen(Frame& f, HCONN hc, HVOD* od, int32_t opts, HOBJ* ph) {
    f.j.options = opts;
    std::shared_ptr<Conn> c;
    Res r = callConnOd(f, hc, od, c);
    if (!r.ok()) return r;
    if (!ph) return fail(HVRC_HOBJ_ERROR);
    if (od->ObjectType != HVOT_Q && od->ObjectType != HVOT_Q_MGR)
        return fail(HVRC_OBJECT_TYPE_ERROR);
    if (!(r = checkOpenOptions(od->ObjectType, opts)).ok()) return r;
    bool list = od->Version >= HVOD_VERSION_2 && od->RecsPresent != 0;
    if (list && (!distListsOn() || od->RecsPresent < 0)) return fail(HVRC_RECS_PRESENT_ERROR);
    auto o = std::make_shared<Obj>();
    o->hobj = newHobj(*c);
    if (list) {
        std::string detail;
        r = openList(*c, od, opts, *o, detail);
        snprintf(f.j.detail, sizeof f.j.detail, "%s", detail.c_str());
    } else {
        Txn tx(true, false);
        r = openRows(*c, od, opts, *o);
        if (r.ok()) tx.commit();
    }
    if (r.failed()) return r;
    c->objs[o->hobj] = o;
    *ph = o->hobj;
    f.j.hobj = o->hobj;
    snprintf(f.j.object, sizeof f.j.object, "%s", o->name.c_str());
    return r;
}

static Res doClose(Frame& f, HCONN hc, HOBJ* ph, int32_t opts) {
    f.j.options = opts;
    std::shared_ptr<Conn> c;
    std::shared_ptr<Obj> o;
    Res r = callObj(f, hc, ph, c, o);
    if (!r.ok()) return r;
    if (opts != HVCO_NONE && opts != HVCO_DELETE && opts != HVCO_DELETE_PURGE)
        return fail(HVRC_OPTIONS_ERROR);
    if (o->type == HVOT_Q_MGR && opts != HVCO_NONE) return fail(HVRC_OPTION_NOT_VALID_FOR_TYPE);
    {
        Txn tx(true, false);
        QueueRow q;
        bool exists = o->type == HVOT_Q && loadQueue(o->qid, q);
        if (exists && !o->tempOwner && opts != HVCO_NONE) {
            if (q.deftype == HVQDT_PREDEFINED) return fail(HVRC_OPTION_NOT_VALID_FOR_TYPE);
            if (q.deftype == HVQDT_PERMANENT_DYNAMIC) {
                if (opts == HVCO_DELETE && queueDepth(q) > 0) return fail(HVRC_Q_NOT_EMPTY);
            }
        }
        closeRows(*c, *o);
        if (exists && !o->tempOwner && opts != HVCO_NONE && q.deftype == HVQDT_PERMANENT_DYNAMIC)
            deleteQueue(o->qid);
        tx.commit();
    }
    o->closed = true;
    c->objs.erase(o->hobj);
    *ph = HVHO_UNUSABLE_HOBJ;
    notifyChange(o->qid);
    /* closed all the same; the group being put stays incomplete */
    return o->putGrp.active ? warn(HVRC_INCOMPLETE_GROUP) : okRes();
}

/* ---- put -------------------------------------------------------------------------- */

static std::string groupDetail(const HVMD& s) {
    if (!(s.MsgFlags & (HVMF_MSG_IN_GROUP | HVMF_LAST_MSG_IN_GROUP))) return "";
    return " grp=" + hex(s.GroupId, HV_GROUP_ID_LENGTH) + " seq=" + std::to_string(s.MsgSeqNumber) +
           ((s.MsgFlags & HVMF_LAST_MSG_IN_GROUP) ? " last" : "");
}

/* A put to one queue inside the caller's transaction. */
static Res putQueue(Conn& c, Obj& o, HVPMO* pmo, PutMsg& m, PutResult& done, std::string& detail) {
    if (pmo->Version >= HVPMO_VERSION_2 && pmo->RecsPresent != 0)
        return fail(HVRC_RECS_PRESENT_ERROR);
    if (m.uow && c.uncommitted >= kMaxUncommitted) return fail(HVRC_SYNCPOINT_LIMIT_REACHED);
    newIds(m.s, pmo->Options);
    Placed where;
    Res r = placeMsg(o.qid, m, where);
    if (r.failed()) return r;
    done.add(where, m.s);
    strField(pmo->ResolvedQName, HV_Q_NAME_LENGTH, where.queue, ' ');
    strField(pmo->ResolvedQMgrName, HV_Q_MGR_NAME_LENGTH, c.qmgr, ' ');
    pmo->KnownDestCount = 1;
    pmo->UnknownDestCount = pmo->InvalidDestCount = 0;
    detail = "msgid=" + hex(m.s.MsgId, HV_MSG_ID_LENGTH) + " prio=" + std::to_string(where.prio) +
             " pers=" + std::to_string(where.persist) + (m.uow ? " syncpoint" : "");
    return r;
}

/* A put on an open handle (a queue or a list) inside the caller's transaction; the caller's
   descriptor and the handle's group state change only when something was placed. */
static Res putOnObj(Conn& c, Obj& o, HVMD* md, HVPMO* pmo, int32_t len, void* buf, PutResult& done,
                    std::string& detail) {
    PutMsg m;
    m.len = len;
    m.buf = buf;
    GroupPos next;
    Res r = prepareMsg(c, o, md, pmo, m, next);
    if (!r.ok()) return r;
    bool list = !o.dests.empty();
    r = list ? putList(c, o, md, pmo, m, done, detail) : putQueue(c, o, pmo, m, done, detail);
    detail += groupDetail(m.s) + " md=" + std::to_string(md->Version);
    if (!done.placed) return r;
    writeBack(md, m.s, list && pmo->Version >= HVPMO_VERSION_2 ? pmo->PutMsgRecFields : 0);
    if (m.uow && !o.uowPutGrpSaved) {
        o.uowPutGrp = o.putGrp;
        o.uowPutGrpSaved = true;
    }
    o.putGrp = next;
    return r;
}

/* Whether a put of this persistence to the handle's queues is stored persistently; for a
   queue by its default as it was at the open (the put checks it again). */
static bool persistentPut(const Obj& o, int32_t asked) {
    if (!o.dests.empty()) return listPersistent(o, asked);
    return resolvePersistence(asked, o.defPersist) != 0;
}

/* The queues given a message wake their waiting gets at the commit of the put, or when the
   unit of work ends; commands put to the broker's queues outside syncpoint are processed now. */
static void afterPut(Frame& f, Conn& c, bool syncpoint, const PutResult& done) {
    if (syncpoint) {
        c.uncommitted += done.placed;
        if (done.persistent) c.uowPersistent = true;
        c.uowBroker = c.uowBroker || done.broker;
        c.uowWake.insert(done.wake.begin(), done.wake.end());
        return;
    }
    std::unique_lock<std::mutex> st(E.smu, std::defer_lock);
    if (!f.store.owns_lock()) {
        if (!done.broker) return; /* the batch woke the queues' gets */
        st.lock();
    } else {
        notifyChanges(done.wake);
    }
    if (done.broker) brokerPump(c.qmgr);
}

/* A put in a write transaction shared with other threads' calls; `redo` when it was undone
   because it placed a persistent message outside syncpoint in a transaction that is not synced
   (the queue's default became persistent since the open). The store's failure is thrown. */
static Res putBatched(Frame& f, Conn& c, Obj& o, HVMD* md, HVPMO* pmo, int32_t len, void* buf,
                      bool full, PutResult& done, bool& redo) {
    bool syncpoint = (pmo->Options & HVPMO_SYNCPOINT) != 0;
    std::string detail;
    Res r;
    Job j;
    j.full = full;
    j.atomic = !o.dests.empty() || (!syncpoint && !full);
    j.body = [&] {
        if (c.lost) throw DbError{kStoreLost};
        r = putOnObj(c, o, md, pmo, len, buf, done, detail);
        j.redo = done.placed && !syncpoint && !full && done.persistent;
        if (done.placed && !syncpoint) j.wake.swap(done.wake);
    };
    runBatched(j);
    snprintf(f.j.detail, sizeof f.j.detail, "%s", detail.c_str());
    if (j.err) throw DbError{j.err};
    redo = j.redo;
    return r;
}

static Res doPut(Frame& f, HCONN hc, HOBJ ho, HVMD* md, HVPMO* pmo, int32_t len, void* buf) {
    f.j.length = len;
    std::shared_ptr<Conn> c;
    std::shared_ptr<Obj> o;
    Res r = callObj(f, hc, &ho, c, o, true);
    if (!r.ok()) return r;
    if (pmo && strucIs(pmo->StrucId, HVPMO_STRUC_ID)) f.j.options = pmo->Options;
    if (!(r = checkPut(md, pmo, len, buf)).ok()) return r;
    if (o->type != HVOT_Q || !(o->options & HVOO_OUTPUT)) return fail(HVRC_NOT_OPEN_FOR_OUTPUT);
    bool syncpoint = (pmo->Options & HVPMO_SYNCPOINT) != 0;
    bool full = !syncpoint && persistentPut(*o, md->Persistence);
    /* the caller's descriptor is as long as its version says */
    size_t mdLen = md->Version >= HVMD_VERSION_2 ? sizeof(HVMD) : HVMD_LENGTH_1;
    HVMD callerMd;
    memcpy(&callerMd, md, mdLen);
    GroupPos callerGrp = o->putGrp;
    PutResult done;
    try {
        /* the queue's default became persistent since the open: put again, synced */
        for (bool redo = true; redo; full = true) {
            memcpy(md, &callerMd, mdLen);
            o->putGrp = callerGrp;
            done = PutResult();
            r = putBatched(f, *c, *o, md, pmo, len, buf, full, done, redo);
        }
    } catch (const DbError&) {
        /* the store kept nothing: neither does the handle's group nor the caller's descriptor */
        memcpy(md, &callerMd, mdLen);
        o->putGrp = callerGrp;
        throw;
    }
    if (done.placed) afterPut(f, *c, syncpoint, done);
    return r;
}

static int32_t put1OpenOptions(int32_t putOpts) {
    switch (putOpts & (HVPMO_SET_ALL_CONTEXT | HVPMO_SET_IDENTITY_CONTEXT | HVPMO_PASS_ALL_CONTEXT |
                       HVPMO_PASS_IDENTITY_CONTEXT)) {
        case HVPMO_SET_ALL_CONTEXT: return HVOO_OUTPUT | HVOO_SET_ALL_CONTEXT;
        case HVPMO_SET_IDENTITY_CONTEXT: return HVOO_OUTPUT | HVOO_SET_IDENTITY_CONTEXT;
        case HVPMO_PASS_ALL_CONTEXT: return HVOO_OUTPUT | HVOO_PASS_ALL_CONTEXT;
        case HVPMO_PASS_IDENTITY_CONTEXT: return HVOO_OUTPUT | HVOO_PASS_IDENTITY_CONTEXT;
    }
    return HVOO_OUTPUT;
}

/* Whether an HVPUT1 stores persistently: "as queue" needs the queue's default before the
   transaction chooses its sync mode (a model queue's is that of the queue it makes); a list
   is taken as persistent then. */
static bool persistentPut1(const Conn& c, const HVOD* od, const HVMD* md, bool list) {
    if (md->Persistence != HVPER_PERSISTENCE_AS_Q_DEF || list)
        return md->Persistence != HVPER_NOT_PERSISTENT;
    QueueRow q;
    return findQueue(c.qmgr, fieldStr(od->ObjectName, HV_Q_NAME_LENGTH), q) && q.defPersistence;
}

static Res doPut1(Frame& f, HCONN hc, HVOD* od, HVMD* md, HVPMO* pmo, int32_t len, void* buf) {
    f.j.length = len;
    std::shared_ptr<Conn> c;
    Res r = callConnOd(f, hc, od, c);
    if (!r.ok()) return r;
    if (pmo && strucIs(pmo->StrucId, HVPMO_STRUC_ID)) f.j.options = pmo->Options;
    if (od->ObjectType != HVOT_Q) return fail(HVRC_OBJECT_TYPE_ERROR);
    bool list = od->Version >= HVOD_VERSION_2 && od->RecsPresent != 0;
    if (list && (!distListsOn() || od->RecsPresent < 0)) return fail(HVRC_RECS_PRESENT_ERROR);
    if (!(r = checkPut(md, pmo, len, buf)).ok()) return r;
    bool syncpoint = (pmo->Options & HVPMO_SYNCPOINT) != 0;
    Obj o;
    o.hobj = newHobj(*c);
    PutResult done;
    std::string detail;
    {
        Txn tx(true, !syncpoint && persistentPut1(*c, od, md, list));
        int32_t opts = put1OpenOptions(pmo->Options);
        r = list ? openList(*c, od, opts, o, detail) : openRows(*c, od, opts, o);
        if (r.failed()) return r;
        detail.clear();
        r = putOnObj(*c, o, md, pmo, len, buf, done, detail);
        snprintf(f.j.detail, sizeof f.j.detail, "%s", detail.c_str());
        closeRows(*c, o);
        if (!done.placed) return r;
        tx.commit();
    }
    afterPut(f, *c, syncpoint, done);
    if (!list) snprintf(f.j.object, sizeof f.j.object, "%s", o.name.c_str());
    return r;
}

/* ---- get -------------------------------------------------------------------------- */

static const int32_t kGetKnown =
    HVGMO_WAIT | HVGMO_SYNCPOINT | HVGMO_NO_SYNCPOINT | HVGMO_BROWSE_FIRST | HVGMO_BROWSE_NEXT |
    HVGMO_ACCEPT_TRUNCATED_MSG | HVGMO_MSG_UNDER_CURSOR | HVGMO_LOCK | HVGMO_UNLOCK |
    HVGMO_BROWSE_MSG_UNDER_CURSOR | HVGMO_FAIL_IF_QUIESCING | HVGMO_CONVERT | HVGMO_LOGICAL_ORDER |
    HVGMO_COMPLETE_MSG | HVGMO_ALL_MSGS_AVAILABLE | HVGMO_ALL_SEGMENTS_AVAILABLE;

static Res checkGet(const GetArgs& a, const Obj& o) {
    int32_t opts = a.opts;
    if (opts & ~kGetKnown) return fail(HVRC_OPTIONS_ERROR);
    if ((opts & HVGMO_WAIT) && a.gmo->WaitInterval < -1) return fail(HVRC_WAIT_INTERVAL_ERROR);
    if (opts & HVGMO_UNLOCK) {
        if (opts & ~(HVGMO_UNLOCK | HVGMO_FAIL_IF_QUIESCING)) return fail(HVRC_OPTIONS_ERROR);
        if (!(o.options & HVOO_BROWSE)) return fail(HVRC_NOT_OPEN_FOR_BROWSE);
        return okRes();
    }
    int32_t browse = opts & kBrowseBits;
    if (bits(browse) > 1) return fail(HVRC_OPTIONS_ERROR);
    if (browse && (opts & HVGMO_MSG_UNDER_CURSOR)) return fail(HVRC_OPTIONS_ERROR);
    if ((opts & HVGMO_LOCK) && !browse) return fail(HVRC_OPTIONS_ERROR);
    if ((opts & HVGMO_SYNCPOINT) && (opts & HVGMO_NO_SYNCPOINT)) return fail(HVRC_OPTIONS_ERROR);
    if (browse && (opts & (HVGMO_SYNCPOINT | HVGMO_NO_SYNCPOINT))) return fail(HVRC_OPTIONS_ERROR);
    if (!groupsOn() && (opts & (HVGMO_LOGICAL_ORDER | HVGMO_ALL_MSGS_AVAILABLE)))
        return fail(HVRC_OPTIONS_ERROR);
    if (a.match & ~(HVMO_MATCH_MSG_ID | HVMO_MATCH_CORREL_ID | HVMO_MATCH_GROUP_ID |
                    HVMO_MATCH_MSG_SEQ_NUMBER | HVMO_MATCH_OFFSET | HVMO_MATCH_MSG_TOKEN))
        return fail(HVRC_MATCH_OPTIONS_ERROR);
    if (!groupsOn() &&
        (a.match & (HVMO_MATCH_GROUP_ID | HVMO_MATCH_MSG_SEQ_NUMBER | HVMO_MATCH_OFFSET)))
        return fail(HVRC_MATCH_OPTIONS_ERROR);
    if ((a.match & HVMO_MATCH_MSG_TOKEN) && a.gmo->Version < HVGMO_VERSION_3)
        return fail(HVRC_MATCH_OPTIONS_ERROR);
    if (o.type != HVOT_Q) return fail(browse ? HVRC_NOT_OPEN_FOR_BROWSE : HVRC_NOT_OPEN_FOR_INPUT);
    if (browse && !(o.options & HVOO_BROWSE)) return fail(HVRC_NOT_OPEN_FOR_BROWSE);
    if (!browse && !(o.options & kInputBits)) return fail(HVRC_NOT_OPEN_FOR_INPUT);
    return okRes();
}

static Res doUnlock(Conn& c, Obj& o, int32_t* dataLen) {
    *dataLen = 0;
    if (!o.lockedId) return warn(HVRC_NO_MSG_LOCKED);
    std::lock_guard<std::mutex> st(E.smu);
    {
        Txn tx(true, false);
        unlockRow(o, lockOwner(c, o));
        tx.commit();
    }
    o.lockedId = 0;
    notifyChange(o.qid);
    return okRes();
}

/* Where a waiting get stood before it last looked: the changes of this process and those of
   every process that may release it (the turn file's counter of its wake key). */
using Clock = std::chrono::steady_clock;
struct Mark {
    int64_t key;
    uint64_t seq;
    ChangeMark shared;
};
static Mark markNow(int64_t key) {
    std::lock_guard<std::mutex> st(E.smu);
    return Mark{key, E.changeSeq.load(), changeMark(key)};
}

static bool changedSince(const Mark& m) {
    Mark now = markNow(m.key);
    return now.seq != m.seq || now.shared.gen != m.shared.gen || now.shared.value != m.shared.value;
}

/* Waits for a change of this process, at most until `until`, with the connection let go. */
static void waitHere(Frame& f, const Mark& m, Clock::time_point until) {
    f.conn.unlock();
    {
        std::unique_lock<std::mutex> w(E.waitMu);
        E.cv.wait_until(w, until, [&] { return E.changeSeq.load() != m.seq; });
    }
    f.conn.lock();
}

/* What processes that ended left behind: their units of work backed out, and the broker
   run a commit of theirs called for made. Under the store lock. */
static void afterDeadProcesses(const Conn& c) {
    std::lock_guard<std::mutex> st(E.smu);
    recoverDead();
    brokerResume(c.qmgr);
}

/* Sleeps until a change that may release the get or until the deadline, with the connection
   let go; then the get looks again. Woken through the turn file's counter, or where that
   cannot be used by this process's changes and every kPollMs. Once a second it looks anyway,
   after backing out the work of dead processes and making the broker runs they left: also a
   commit whose process died before it could wake anyone, or start its broker run, is found
   so. */
static Res sleepUntilChange(Frame& f, Conn& c, Obj& o, const Mark& m, Clock::time_point deadline) {
    for (;;) {
        Clock::time_point now = Clock::now();
        if (now >= deadline) return okRes();
        int64_t toLook = std::max<int64_t>(0, E.lastRecovery + kLookMs - monoMs());
        Clock::time_point until = std::min(deadline, now + std::chrono::milliseconds(toLook));
        bool polling = !changeWait(f.conn, m.shared, until);
        if (polling) waitHere(f, m, std::min(until, now + std::chrono::milliseconds(kPollMs)));
        if (c.closed || c.lost) return fail(HVRC_CONNECTION_BROKEN);
        if (o.closed) return fail(HVRC_HOBJ_ERROR);
        bool look = monoMs() - E.lastRecovery >= kLookMs;
        if (look) afterDeadProcesses(c);
        if (look || polling || changedSince(m)) return okRes();
    }
}

static Res doGet(Frame& f, HCONN hc, HOBJ ho, HVMD* md, HVGMO* gmo, int32_t bufLen, void* buf,
                 int32_t* dataLen) {
    f.j.length = bufLen;
    std::shared_ptr<Conn> c;
    std::shared_ptr<Obj> o;
    Res r = callObj(f, hc, &ho, c, o, true);
    if (!r.ok()) return r;
    if (!(r = checkMd(md)).ok()) return r;
    if (!gmo || !strucIs(gmo->StrucId, HVGMO_STRUC_ID) || gmo->Version < HVGMO_VERSION_1 ||
        gmo->Version > HVGMO_VERSION_3)
        return fail(HVRC_GMO_ERROR);
    f.j.options = gmo->Options;
    if (bufLen < 0) return fail(HVRC_BUFFER_LENGTH_ERROR);
    if (bufLen > 0 && !buf) return fail(HVRC_BUFFER_ERROR);
    if (!dataLen) return fail(HVRC_DATA_LENGTH_ERROR);
    GetArgs a{md,
              gmo,
              bufLen,
              buf,
              dataLen,
              gmo->Options,
              gmo->Version >= HVGMO_VERSION_2 ? gmo->MatchOptions
                                              : (HVMO_MATCH_MSG_ID | HVMO_MATCH_CORREL_ID)};
    if (!(r = checkGet(a, *o)).ok()) return r;
    if (a.opts & HVGMO_UNLOCK) return doUnlock(*c, *o, dataLen);
    /* a browse from the first message starts the logical order afresh, out of any group */
    if (a.opts & HVGMO_BROWSE_FIRST) {
        o->browseGrp = GroupPos();
        o->browsedIds.clear();
    }
    indexSelection(*o, a);
    /* the work of dead processes is backed out once a second, for gets that do not wait too */
    if (monoMs() - E.lastRecovery >= kLookMs) afterDeadProcesses(*c);

    bool wait = (a.opts & HVGMO_WAIT) != 0;
    Clock::time_point deadline =
        Clock::now() +
        std::chrono::milliseconds(
            wait ? (gmo->WaitInterval < 0 ? (int64_t)1 << 40 : gmo->WaitInterval) : 0);
    std::string detail;
    /* the first look takes the message at once, unless the handle's last get waited (a reply
       is seldom there as soon as its request went): a look that finds nothing takes no writer's
       turn; a waiting get's later looks write only when there is something to take */
    for (int round = 0;; round++) {
        Mark m = wait ? markNow(waitKey(*o, a)) : Mark{};
        r = tryGet(*c, *o, a, round > 0 || (wait && o->waited), detail);
        if (round == 0) o->waited = r.rc == HVRC_NO_MSG_AVAILABLE;
        if (r.rc != HVRC_NO_MSG_AVAILABLE || !wait || Clock::now() >= deadline) break;
        Res w = sleepUntilChange(f, *c, *o, m, deadline);
        if (!w.ok()) return w;
    }
    if (r.cc != HVCC_FAILED) snprintf(f.j.detail, sizeof f.j.detail, "%s", detail.c_str());
    if (r.cc != HVCC_FAILED) f.j.length = *dataLen;
    return r;
}

/* ---- inquire and set -------------------------------------------------------------- */

enum Applies { FOR_QUEUE = 1, FOR_QMGR = 2 };
struct Selector {
    int32_t sel;
    int applies;
    int32_t charLen; /* 0 for integer selectors */
};
static const Selector kSelectors[] = {
    {HVIA_CODED_CHAR_SET_ID, FOR_QMGR, 0},
    {HVIA_CURRENT_Q_DEPTH, FOR_QUEUE, 0},
    {HVIA_DEF_INPUT_OPEN_OPTION, FOR_QUEUE, 0},
    {HVIA_DEF_PERSISTENCE, FOR_QUEUE, 0},
    {HVIA_DEF_PRIORITY, FOR_QUEUE, 0},
    {HVIA_DEFINITION_TYPE, FOR_QUEUE, 0},
    {HVIA_INHIBIT_GET, FOR_QUEUE, 0},
    {HVIA_INHIBIT_PUT, FOR_QUEUE, 0},
    {HVIA_MAX_HANDLES, FOR_QMGR, 0},
    {HVIA_MAX_MSG_LENGTH, FOR_QUEUE | FOR_QMGR, 0},
    {HVIA_MAX_PRIORITY, FOR_QMGR, 0},
    {HVIA_MAX_Q_DEPTH, FOR_QUEUE, 0},
    {HVIA_MSG_DELIVERY_SEQUENCE, FOR_QUEUE, 0},
    {HVIA_OPEN_INPUT_COUNT, FOR_QUEUE, 0},
    {HVIA_OPEN_OUTPUT_COUNT, FOR_QUEUE, 0},
    {HVIA_Q_TYPE, FOR_QUEUE, 0},
    {HVIA_BACKOUT_THRESHOLD, FOR_QUEUE, 0},
    {HVIA_SHAREABILITY, FOR_QUEUE, 0},
    {HVIA_SYNCPOINT, FOR_QMGR, 0},
    {HVIA_COMMAND_LEVEL, FOR_QMGR, 0},
    {HVIA_PLATFORM, FOR_QMGR, 0},
    {HVIA_MAX_UNCOMMITTED_MSGS, FOR_QMGR, 0},
    {HVIA_DIST_LISTS, FOR_QMGR, 0},
    {HVCA_CREATION_DATE, FOR_QUEUE | FOR_QMGR, HV_CREATION_DATE_LENGTH},
    {HVCA_CREATION_TIME, FOR_QUEUE | FOR_QMGR, HV_CREATION_TIME_LENGTH},
    {HVCA_DEAD_LETTER_Q_NAME, FOR_QMGR, HV_Q_NAME_LENGTH},
    {HVCA_Q_DESC, FOR_QUEUE, HV_Q_DESC_LENGTH},
    {HVCA_Q_MGR_DESC, FOR_QMGR, HV_Q_MGR_DESC_LENGTH},
    {HVCA_Q_MGR_NAME, FOR_QMGR, HV_Q_MGR_NAME_LENGTH},
    {HVCA_Q_NAME, FOR_QUEUE, HV_Q_NAME_LENGTH},
    {HVCA_BACKOUT_REQ_Q_NAME, FOR_QUEUE, HV_Q_NAME_LENGTH},
};

static const Selector* findSelector(int32_t sel) {
    for (const Selector& s : kSelectors)
        if (s.sel == sel) return &s;
    return nullptr;
}

static int32_t countOpens(int64_t q, int bit) {
    Stmt s(E.db, "SELECT count(*) FROM opens WHERE q = ?1 AND (mode & ?2) <> 0");
    s.bind(1, q).bind(2, bit);
    return s.step() ? s.i32(0) : 0;
}

static int32_t intValue(int32_t sel, const QueueRow* q, const QmgrRow* m) {
    if (m) {
        switch (sel) {
            case HVIA_CODED_CHAR_SET_ID: return m->ccsid;
            case HVIA_MAX_HANDLES: return 256;
            case HVIA_MAX_MSG_LENGTH: return kQmgrMaxMsgLength;
            case HVIA_MAX_PRIORITY: return HVPRI_MAXIMUM;
            case HVIA_SYNCPOINT: return HVSP_AVAILABLE;
            case HVIA_COMMAND_LEVEL: return 100;
            case HVIA_PLATFORM: return m->platform;
            case HVIA_MAX_UNCOMMITTED_MSGS: return kMaxUncommitted;
            case HVIA_DIST_LISTS: return distListsOn() ? HVDL_SUPPORTED : HVDL_NOT_SUPPORTED;
        }
        return HVIAV_NOT_APPLICABLE;
    }
    switch (sel) {
        case HVIA_CURRENT_Q_DEPTH: return queueDepth(*q);
        case HVIA_DEF_INPUT_OPEN_OPTION: return q->defInput;
        case HVIA_DEF_PERSISTENCE: return q->defPersistence;
        case HVIA_DEF_PRIORITY: return q->defPriority;
        case HVIA_DEFINITION_TYPE: return q->deftype;
        case HVIA_INHIBIT_GET: return q->getInhibited;
        case HVIA_INHIBIT_PUT: return q->putInhibited;
        case HVIA_MAX_MSG_LENGTH: return q->maxMsgLength;
        case HVIA_MAX_Q_DEPTH: return q->maxDepth;
        case HVIA_MSG_DELIVERY_SEQUENCE: return HVMDS_PRIORITY;
        case HVIA_OPEN_INPUT_COUNT: return countOpens(q->id, 1);
        case HVIA_OPEN_OUTPUT_COUNT: return countOpens(q->id, 4);
        case HVIA_Q_TYPE: return q->qtype;
        case HVIA_BACKOUT_THRESHOLD: return q->backoutThreshold;
        case HVIA_SHAREABILITY: return q->shareable;
    }
    return HVIAV_NOT_APPLICABLE;
}

static std::string charValue(int32_t sel, const QueueRow* q, const QmgrRow* m) {
    switch (sel) {
        case HVCA_CREATION_DATE: return m ? m->cdate : q->cdate;
        case HVCA_CREATION_TIME: return m ? m->ctime : q->ctime;
        case HVCA_DEAD_LETTER_Q_NAME: return m->dlq;
        case HVCA_Q_DESC: return q->descr;
        case HVCA_Q_MGR_DESC: return m->descr;
        case HVCA_Q_MGR_NAME: return m->name;
        case HVCA_Q_NAME: return q->name;
        case HVCA_BACKOUT_REQ_Q_NAME: return q->boqName;
    }
    return "";
}

/* Sets a queue's get or put inhibition inside the caller's transaction; true when put is
   allowed on a queue the broker keeps messages for: room may have come there. */
static bool setInhibit(const QueueRow& q, int32_t sel, int32_t v) {
    if (sel == HVIA_INHIBIT_GET)
        Stmt(E.db, "UPDATE queue SET get_inh = ?2 WHERE id = ?1").bind(1, q.id).bind(2, v).run();
    else
        Stmt(E.db, "UPDATE queue SET put_inh = ?2 WHERE id = ?1").bind(1, q.id).bind(2, v).run();
    queuesTouched();
    return sel == HVIA_INHIBIT_PUT && v == 0 && keptRoom(q.id);
}

static Res doInqSet(Frame& f, bool set, HCONN hc, HOBJ ho, int32_t selCount, int32_t* sels,
                    int32_t intCount, int32_t* ints, int32_t charLen, char* chars) {
    f.j.length = charLen;
    std::shared_ptr<Conn> c;
    std::shared_ptr<Obj> o;
    Res r = callObj(f, hc, &ho, c, o);
    if (!r.ok()) return r;
    if (selCount < 0 || selCount > HV_MAX_SELECTOR_COUNT || (selCount > 0 && !sels))
        return fail(HVRC_SELECTOR_COUNT_ERROR);
    if (intCount < 0) return fail(HVRC_INT_ATTR_COUNT_ERROR);
    if (intCount > 0 && !ints) return fail(HVRC_INT_ATTRS_ARRAY_ERROR);
    if (charLen < 0) return fail(HVRC_CHAR_ATTR_LENGTH_ERROR);
    if (charLen > 0 && !chars) return fail(HVRC_CHAR_ATTRS_ERROR);
    std::string list;
    for (int i = 0; i < selCount && i < 12; i++)
        list += (i ? "," : "sel=") + std::to_string(sels[i]);
    snprintf(f.j.detail, sizeof f.j.detail, "%s", list.c_str());
    if (!set && !(o->options & HVOO_INQUIRE)) return fail(HVRC_NOT_OPEN_FOR_INQUIRE);
    if (set && !(o->options & HVOO_SET)) return fail(HVRC_NOT_OPEN_FOR_SET);
    int applies = o->type == HVOT_Q_MGR ? FOR_QMGR : FOR_QUEUE;
    for (int i = 0; i < selCount; i++) {
        const Selector* s = findSelector(sels[i]);
        if (!s) return fail(HVRC_SELECTOR_ERROR);
        if (set &&
            !(applies == FOR_QUEUE && (s->sel == HVIA_INHIBIT_GET || s->sel == HVIA_INHIBIT_PUT)))
            return fail(HVRC_SELECTOR_ERROR);
    }
    /* ended before the broker run a set may call for, which takes turns of its own */
    std::optional<Txn> tx;
    tx.emplace(set, false);
    QueueRow q;
    QmgrRow m;
    if (applies == FOR_QUEUE) {
        if (!loadQueue(o->qid, q)) return fail(HVRC_Q_DELETED);
    } else if (!loadQmgr(c->qmgr, m)) {
        return fail(HVRC_Q_MGR_NOT_AVAILABLE);
    }
    Res res;
    bool room = false;
    auto note = [&res](int32_t rc) {
        if (res.ok()) res = warn(rc);
    };
    int intIdx = 0, charPos = 0;
    for (int i = 0; i < selCount; i++) {
        const Selector* s = findSelector(sels[i]);
        if (s->charLen == 0) {
            if (intIdx >= intCount) {
                note(HVRC_INT_ATTR_COUNT_TOO_SMALL);
                continue;
            }
            if (set) {
                room = setInhibit(q, s->sel, ints[intIdx] ? 1 : 0) || room;
            } else if (!(s->applies & applies)) {
                ints[intIdx] = HVIAV_NOT_APPLICABLE;
                note(HVRC_SELECTOR_NOT_FOR_TYPE);
            } else {
                ints[intIdx] = intValue(s->sel, applies == FOR_QUEUE ? &q : nullptr,
                                        applies == FOR_QMGR ? &m : nullptr);
            }
            intIdx++;
        } else {
            if (charPos + s->charLen > charLen) {
                note(HVRC_CHAR_ATTRS_TOO_SHORT);
                continue;
            }
            if (!set) {
                std::string v;
                if (!(s->applies & applies))
                    note(HVRC_SELECTOR_NOT_FOR_TYPE);
                else
                    v = charValue(s->sel, applies == FOR_QUEUE ? &q : nullptr,
                                  applies == FOR_QMGR ? &m : nullptr);
                strField(chars + charPos, s->charLen, v, ' ');
            }
            charPos += s->charLen;
        }
    }
    tx->commit();
    tx.reset();
    if (set) notifyChange(o->qid);
    if (room) brokerPump(c->qmgr);
    return res;
}

/* ---- units of work ---------------------------------------------------------------- */

static Res doBegin(Frame& f, HCONN hc, HVBO* bo) {
    std::shared_ptr<Conn> c;
    Res r = callConn(f, hc, c);
    if (!r.ok()) return r;
    if (bo) {
        if (!strucIs(bo->StrucId, HVBO_STRUC_ID) || bo->Version != HVBO_VERSION_1)
            return fail(HVRC_BO_ERROR);
        f.j.options = bo->Options;
        if (bo->Options != 0) return fail(HVRC_OPTIONS_ERROR);
    }
    if (c->uowBegun || c->uncommitted > 0) return fail(HVRC_UOW_IN_PROGRESS);
    c->uowBegun = true;
    return okRes();
}

static Res doBack(Frame& f, HCONN hc) {
    std::shared_ptr<Conn> c;
    Res r = callConn(f, hc, c);
    if (!r.ok()) return r;
    /* Marked first: a back-out that fails (a full disk) leaves the unit to be backed out, by
       the next back-out, or by a commit, which says so, or by the disconnect. */
    c->uowBackedOut = true;
    bool room = false;
    {
        Txn tx(true, false);
        room = backoutUow(c->id);
        storeBackedOutGroups(*c);
        tx.commit();
    }
    endUow(*c, true);
    if (room) brokerPump(c->qmgr);
    return okRes();
}

static Res doCmit(Frame& f, HCONN hc) {
    std::shared_ptr<Conn> c;
    Res r = callConn(f, hc, c);
    if (!r.ok()) return r;
    bool alive = false;
    {
        Stmt s(E.db, "SELECT 1 FROM conn WHERE id = ?1");
        s.bind(1, c->id);
        alive = s.step();
    }
    bool backedOut = c->uowBackedOut || (!alive && c->uncommitted > 0);
    bool pump = false;
    {
        Txn tx(true, c->uowPersistent && !backedOut);
        pump = endUowRows(*c, backedOut);
        if (backedOut) storeBackedOutGroups(*c);
        if (!alive) {
            /* the store was emptied under this connection: record it again */
            Stmt(
                E.db,
                "INSERT OR IGNORE INTO conn(id, pid, pstart, qmgr, live) VALUES(?1, ?2, 0, ?3, ?4)")
                .bind(1, c->id)
                .bind(2, E.pid)
                .bind(3, c->qmgr)
                .bind(4, liveKey())
                .run();
            ensureQmgr(c->qmgr);
        }
        tx.commit();
    }
    endUow(*c, backedOut);
    if (pump) brokerPump(c->qmgr);
    return backedOut ? warn(HVRC_BACKED_OUT) : okRes();
}

} // namespace hvqm

using namespace hvqm;

/* ---- exported calls --------------------------------------------------------------- */

#ifdef HVQM_CLIENT
static const bool kClient = true;
#else
static const bool kClient = false;
#endif

/* Steps a call may add to its frame: `first` runs before anything else, whatever answers;
   `instead` runs when an injection answered in place of the body. */
struct NoFirst {
    void operator()(Frame&) const {}
};
struct NoInstead {
    void operator()(Frame&, const Res&) const {}
};

/* The frame of an exported call: no status pointers, no call; an injection answers instead
   of the body; the outcome is stored and journalled. */
template <class Body, class First = NoFirst, class Instead = NoInstead>
static void runCall(const char* name, int32_t* pCompCode, int32_t* pReason, Body body,
                    First first = {}, Instead instead = {}) {
    if (!pCompCode || !pReason) return;
    Frame f(name, pCompCode, pReason);
    first(f);
    Res r;
    if (!f.injected(r))
        r = guarded([&] { return body(f); });
    else
        instead(f, r);
    f.done(r);
}

HVQM_EXPORT void HVCONNX(char* pQMgrName, HVCNO* pConnectOpts, HCONN* pHconn, int32_t* pCompCode,
                         int32_t* pReason) {
    runCall(
        "HVCONNX", pCompCode, pReason,
        [&](Frame& f) { return doConnx(f, pQMgrName, pConnectOpts, pHconn, kClient); },
        [&](Frame& f) { noteConnect(f, pConnectOpts); });
}

HVQM_EXPORT void HVCONN(char* pQMgrName, HCONN* pHconn, int32_t* pCompCode, int32_t* pReason) {
    runCall("HVCONN", pCompCode, pReason, [&](Frame& f) {
        HVCNO cno = HVCNO_DEFAULT;
        return doConnx(f, pQMgrName, &cno, pHconn, kClient);
    });
}

HVQM_EXPORT void HVDISC(HCONN* pHconn, int32_t* pCompCode, int32_t* pReason) {
    runCall("HVDISC", pCompCode, pReason, [&](Frame& f) { return doDisc(f, pHconn); });
}

HVQM_EXPORT void HVOPEN(HCONN hConn, HVOD* pObjDesc, int32_t options, HOBJ* pHobj,
                        int32_t* pCompCode, int32_t* pReason) {
    runCall("HVOPEN", pCompCode, pReason,
            [&](Frame& f) { return doOpen(f, hConn, pObjDesc, options, pHobj); });
}

HVQM_EXPORT void HVCLOSE(HCONN hConn, HOBJ* pHobj, int32_t options, int32_t* pCompCode,
                         int32_t* pReason) {
    runCall("HVCLOSE", pCompCode, pReason,
            [&](Frame& f) { return doClose(f, hConn, pHobj, options); });
}

HVQM_EXPORT void HVPUT(HCONN hConn, HOBJ hObj, HVMD* pMsgDesc, HVPMO* pPutMsgOpts,
                       int32_t bufferLength, void* pBuffer, int32_t* pCompCode, int32_t* pReason) {
    runCall("HVPUT", pCompCode, pReason, [&](Frame& f) {
        return doPut(f, hConn, hObj, pMsgDesc, pPutMsgOpts, bufferLength, pBuffer);
    });
}

HVQM_EXPORT void HVPUT1(HCONN hConn, HVOD* pObjDesc, HVMD* pMsgDesc, HVPMO* pPutMsgOpts,
                        int32_t bufferLength, void* pBuffer, int32_t* pCompCode, int32_t* pReason) {
    runCall("HVPUT1", pCompCode, pReason, [&](Frame& f) {
        return doPut1(f, hConn, pObjDesc, pMsgDesc, pPutMsgOpts, bufferLength, pBuffer);
    });
}

HVQM_EXPORT void HVGET(HCONN hConn, HOBJ hObj, HVMD* pMsgDesc, HVGMO* pGetMsgOpts,
                       int32_t bufferLength, void* pBuffer, int32_t* pDataLength,
                       int32_t* pCompCode, int32_t* pReason) {
    runCall("HVGET", pCompCode, pReason, [&](Frame& f) {
        return doGet(f, hConn, hObj, pMsgDesc, pGetMsgOpts, bufferLength, pBuffer, pDataLength);
    });
}

HVQM_EXPORT void HVINQ(HCONN hConn, HOBJ hObj, int32_t selectorCount, int32_t* pSelectors,
                       int32_t intAttrCount, int32_t* pIntAttrs, int32_t charAttrLength,
                       char* pCharAttrs, int32_t* pCompCode, int32_t* pReason) {
    runCall("HVINQ", pCompCode, pReason, [&](Frame& f) {
        return doInqSet(f, false, hConn, hObj, selectorCount, pSelectors, intAttrCount, pIntAttrs,
                        charAttrLength, pCharAttrs);
    });
}

#ifndef HVQM_NO_HVSET
HVQM_EXPORT void HVSET(HCONN hConn, HOBJ hObj, int32_t selectorCount, int32_t* pSelectors,
                       int32_t intAttrCount, int32_t* pIntAttrs, int32_t charAttrLength,
                       char* pCharAttrs, int32_t* pCompCode, int32_t* pReason) {
    runCall("HVSET", pCompCode, pReason, [&](Frame& f) {
        return doInqSet(f, true, hConn, hObj, selectorCount, pSelectors, intAttrCount, pIntAttrs,
                        charAttrLength, pCharAttrs);
    });
}
#endif

HVQM_EXPORT void HVBEGIN(HCONN hConn, HVBO* pBeginOptions, int32_t* pCompCode, int32_t* pReason) {
    runCall("HVBEGIN", pCompCode, pReason,
            [&](Frame& f) { return doBegin(f, hConn, pBeginOptions); });
}

HVQM_EXPORT void HVCMIT(HCONN hConn, int32_t* pCompCode, int32_t* pReason) {
    runCall(
        "HVCMIT", pCompCode, pReason, [&](Frame& f) { return doCmit(f, hConn); }, NoFirst{},
        [&](Frame& f, const Res& r) {
            /* an injected "backed out" really backs the unit out */
            if (r.rc == HVRC_BACKED_OUT) guarded([&] { return doBack(f, hConn); });
        });
}

HVQM_EXPORT void HVBACK(HCONN hConn, int32_t* pCompCode, int32_t* pReason) {
    runCall("HVBACK", pCompCode, pReason, [&](Frame& f) { return doBack(f, hConn); });
}
