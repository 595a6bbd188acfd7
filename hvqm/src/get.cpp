/* One attempt of a get: finding the message (by cursor, token, ids, or group and number in
   logical order), taking it (a browse moves the cursor, a get removes it or marks it for the
   unit of work) and filling the caller's records. */
#include <string.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "calls.h"

namespace hvqm {

int64_t lockOwner(const Conn& c, const Obj& o) { return (c.id << 24) | (o.hobj & 0xFFFFFF); }

void unlockRow(const Obj& o, int64_t owner) {
    Stmt(E.db, "UPDATE msg SET lock_owner = 0 WHERE id = ?1 AND lock_owner = ?2")
        .bind(1, o.lockedId)
        .bind(2, owner)
        .run();
}

/* A message found, its data already copied into the caller's buffer. */
struct MsgRow {
    int64_t id = 0;
    int32_t prio = 0, len = 0, copied = 0, backout = 0, persist = 0;
    int64_t expireAt = 0;
    HVMD md = HVMD_DEFAULT;
    bool leftGroup = false; /* the get's group ended first: what was left of it expired */
};

#define MSG_COLS "id, prio, md, data, backout, expire_at, persist"
/* The queue's messages are the rowids after ?14 (its own row's, or where a browse goes on) and
   before the next slot's (?15), in the order a get takes them: a search starts where it may
   find its message, never at the queue's head. */
#define MSG_VISIBLE                                                                             \
    " id > ?14 AND id < ?15 AND q = ?1 AND put_uow = 0 AND get_uow = 0 AND (lock_owner = 0 OR " \
    "lock_owner = ?2)"                                                                          \
    " AND (expire_at IS NULL OR expire_at > ?3)"
#define MSG_ORDER " ORDER BY id LIMIT 1"
#define MSG_SELECT "SELECT " MSG_COLS " FROM msg "
/* A group whose messages 1 to the last are all there and committed, or expired and removed
   before the rest of their group was put (table gone, see sweepExpired). */
#define GROUP_COMPLETE                                                                         \
    " EXISTS (SELECT 1 FROM msg l WHERE l.q = msg.q AND l.grp = msg.grp"                       \
    " AND (l.gflags & 16) <> 0 AND l.put_uow = 0 AND l.seq = (SELECT count(*) FROM msg g"      \
    " WHERE g.q = msg.q AND g.grp = msg.grp AND g.put_uow = 0 AND g.get_uow = 0 AND g.seq <= " \
    "l.seq) + (SELECT count(*) FROM gone n WHERE n.q = msg.q AND n.grp = msg.grp AND"          \
    " n.seq <= l.seq AND NOT EXISTS (SELECT 1 FROM msg h WHERE h.q = msg.q AND"                \
    " h.grp = msg.grp AND h.seq = n.seq)))"

static const char* kById = MSG_SELECT "WHERE" MSG_VISIBLE " AND id = ?6";
#define UNEXPIRED(t) " (" t ".expire_at IS NULL OR " t ".expire_at > ?3)"
/* The next message of the group a get is in (?9, its next number ?10): the group's first
   message from that number on that has not expired, when the numbers before it are all there,
   expired (the queue keeps the expired messages of a group while the group is read, see
   sweepExpired): a message that expired is passed over, one not there yet is waited for. */
static const char* kNextInGroup =
    MSG_SELECT "WHERE" MSG_VISIBLE " AND grp = ?9 AND seq = (SELECT x.seq FROM msg x WHERE"
               " x.q = ?1 AND x.grp = ?9 AND x.seq >= ?10 AND" UNEXPIRED("x") " ORDER BY x.seq"
               " LIMIT 1) AND seq - ?10 = (SELECT count(*) FROM msg y WHERE y.q = ?1 AND"
               " y.grp = ?9 AND y.seq >= ?10 AND y.seq < msg.seq)" MSG_ORDER;
/* A message that now starts what is left of its group: the group's first message is gone
   (taken by a handle that is no longer in the group, or by a process that ended, or expired)
   and no message of a lower number is on the queue, in any state, but expired, nor is a
   handle's gets in that group (opens.grp): the rest of a half-taken group is taken in order,
   never a part of a group another receiver is in the middle of. */
#define GROUP_REST \
    " (NOT EXISTS (SELECT 1 FROM msg g WHERE g.q = msg.q AND g.grp = msg.grp AND g.seq <" \
    " msg.seq AND" UNEXPIRED("g") ") AND NOT EXISTS (SELECT 1 FROM opens p WHERE"         \
    " p.q = msg.q AND p.grp = msg.grp))"
/* What the group options can ask: group id, number, first of a group (or of what is left of
   one), whole group. */
#define GROUP_OPTIONS                                              \
    " AND (?9 IS NULL OR grp = ?9) AND (?10 IS NULL OR seq = ?10)" \
    " AND (?11 IS NULL OR grp IS NULL OR seq = 1 OR" GROUP_REST    \
    ")"                                                            \
    " AND (?12 IS NULL OR grp IS NULL OR" GROUP_COMPLETE ")"
/* The searches by the ids a get selects by, indexed by the kIxMsgId and kIxCorrelId bits
   (none, message id, correlation id, both): one that selects reads the ids' index, so that it
   costs the same on a long queue as on a short one; `extra` adds conditions. */
#define BY_NONE(extra) MSG_SELECT "WHERE" MSG_VISIBLE extra MSG_ORDER
#define BY_MSGID(extra) \
    MSG_SELECT "INDEXED BY msg_msgid WHERE" MSG_VISIBLE " AND msgid = ?7" extra MSG_ORDER
#define BY_CORRELID(extra) \
    MSG_SELECT "INDEXED BY msg_correlid WHERE" MSG_VISIBLE " AND correlid = ?8" extra MSG_ORDER
#define BY_BOTH(extra)                                  \
    MSG_SELECT "INDEXED BY msg_msgid WHERE" MSG_VISIBLE \
               " AND msgid = ?7 AND correlid = ?8" extra MSG_ORDER
static const char* const kPlain[4] = {BY_NONE(""), BY_MSGID(""), BY_CORRELID(""), BY_BOTH("")};
static const char* const kGrouped[4] = {BY_NONE(GROUP_OPTIONS), BY_MSGID(GROUP_OPTIONS),
                                        BY_CORRELID(GROUP_OPTIONS), BY_BOTH(GROUP_OPTIONS)};

static bool browsing(const GetArgs& a) { return (a.opts & kBrowseBits) != 0; }
static bool logical(const GetArgs& a) { return (a.opts & HVGMO_LOGICAL_ORDER) != 0; }
/* The group position this get follows: the handle's for gets, the cursor's for browsing. */
static GroupPos& position(Obj& o, const GetArgs& a) { return browsing(a) ? o.browseGrp : o.getGrp; }

static const unsigned char* matchId(const GetArgs& a, int32_t bit, const unsigned char* id) {
    return (a.match & bit) && !isZero(id, 24) ? id : nullptr;
}

/* The statement that finds the message, with what it needs bound; `pos` is the group position
   the get follows. */
static const char* chooseQuery(const GroupPos& pos, const GetArgs& a, bool underCursor,
                               bool token) {
    if (underCursor || token) return kById;
    if (logical(a) && pos.active) return kNextInGroup;
    bool grouped = logical(a) || (a.opts & HVGMO_ALL_MSGS_AVAILABLE) ||
                   (a.match & (HVMO_MATCH_GROUP_ID | HVMO_MATCH_MSG_SEQ_NUMBER));
    return (grouped ? kGrouped : kPlain)[idsSelected(a)];
}

/* Where the search starts: after the queue's own row, or for a browse after the cursor, or in
   logical order after the first message of the last group (or ungrouped message) browsed. The
   next message of a group is found by its number, wherever it lies (a later member may lie
   before the first: put at a higher priority, or numbered by the caller out of order). */
static int64_t searchFrom(const Obj& o, const GetArgs& a, const GroupPos& pos) {
    if (!(a.opts & HVGMO_BROWSE_NEXT) || !o.cursorValid || (logical(a) && pos.active))
        return o.base;
    return logical(a) && pos.firstId ? pos.firstId : o.cursorId;
}

static void bindSelection(Stmt& s, const GroupPos& pos, const GetArgs& a) {
    if (const unsigned char* mid = matchId(a, HVMO_MATCH_MSG_ID, a.md->MsgId))
        s.bindBlob(7, mid, 24);
    if (const unsigned char* cid = matchId(a, HVMO_MATCH_CORREL_ID, a.md->CorrelId))
        s.bindBlob(8, cid, 24);
    if (logical(a) && pos.active) {
        s.bindBlob(9, pos.id, 24).bind(10, pos.seq);
        return;
    }
    if ((a.match & HVMO_MATCH_GROUP_ID) && !logical(a)) s.bindBlob(9, a.md->GroupId, 24);
    if ((a.match & HVMO_MATCH_MSG_SEQ_NUMBER) && !logical(a)) s.bind(10, a.md->MsgSeqNumber);
    if (logical(a)) s.bind(11, 1);
    if (a.opts & HVGMO_ALL_MSGS_AVAILABLE) s.bind(12, 1);
}

/* The message a search found (MSG_COLS), its data copied into the caller's buffer. */
static Res readMsg(const Stmt& s, const GetArgs& a, MsgRow& m) {
    m.id = s.i64(0);
    m.prio = s.i32(1);
    memcpy(&m.md, s.blob(2), s.bytes(2) < (int)sizeof m.md ? s.bytes(2) : (int)sizeof m.md);
    m.len = s.bytes(3);
    m.backout = s.i32(4);
    m.expireAt = s.isNull(5) ? 0 : s.i64(5);
    m.persist = s.i32(6);
    m.copied = m.len < a.bufLen ? m.len : a.bufLen;
    if (m.copied > 0) memcpy(a.buf, s.blob(3), m.copied);
    return okRes();
}

/* Whether the rest of the group a get is in has expired up to the group's last message, which
   is there, expired, with every number from the get's next one: the group has ended. */
static bool groupExpired(const Obj& o, const GroupPos& pos, int64_t now) {
    Stmt s(E.db,
           "SELECT 1 FROM msg l WHERE l.q = ?1 AND l.grp = ?2 AND l.seq >= ?3"
           " AND (l.gflags & 16) <> 0 AND l.expire_at <= ?4 AND l.seq - ?3 + 1 ="
           " (SELECT count(*) FROM msg y WHERE y.q = ?1 AND y.grp = ?2 AND y.seq >= ?3"
           " AND y.seq <= l.seq AND y.expire_at <= ?4) LIMIT 1");
    return s.bind(1, o.qid).bindBlob(2, pos.id, 24).bind(3, pos.seq).bind(4, now).step();
}

/* A search for the message of a token. */
static bool byToken(const GetArgs& a) {
    return (a.match & HVMO_MATCH_MSG_TOKEN) && !isZero(a.gmo->MsgToken, 16);
}

/* A browse in logical order that looks for its next group passes over the messages of groups
   it returned already: what is left of a group starts afresh once its first message is gone,
   but the cursor has returned it. Only those very messages: a new group that reuses the id of
   one it went into is browsed as any other. */
static bool browsedAlready(const Obj& o, const GetArgs& a, const GroupPos& pos, const MsgRow& m) {
    if (!browsing(a) || !logical(a) || pos.active || o.browsedIds.empty()) return false;
    if (!(m.md.MsgFlags & (HVMF_MSG_IN_GROUP | HVMF_LAST_MSG_IN_GROUP))) return false;
    return o.browsedIds.count(m.id) != 0;
}

/* The browsed messages kept are those still on the queue: the set stays as small as what is
   left, forgotten once it doubled. */
static void forgetBrowsed(Obj& o) {
    if (o.browsedIds.size() <= std::max<size_t>(o.browsedKeep, 256)) return;
    for (auto it = o.browsedIds.begin(); it != o.browsedIds.end();) {
        Stmt s(E.db, "SELECT 1 FROM msg WHERE id = ?1");
        bool there = s.bind(1, *it).step();
        it = there ? std::next(it) : o.browsedIds.erase(it);
    }
    o.browsedKeep = 2 * o.browsedIds.size();
}

/* Finds the message a get would take now; its data is copied into the caller's buffer. A get in
   a group whose rest expired (m.leftGroup) looks as one outside any group. */
static Res findMsg(Conn& c, Obj& o, const GetArgs& a, int64_t now, MsgRow& m) {
    bool underCursor = (a.opts & (HVGMO_MSG_UNDER_CURSOR | HVGMO_BROWSE_MSG_UNDER_CURSOR)) != 0;
    if (underCursor && !o.cursorValid) return fail(HVRC_NO_MSG_UNDER_CURSOR);
    bool token = byToken(a);
    if ((a.match & HVMO_MATCH_OFFSET) && a.md->Offset != 0) return fail(HVRC_NO_MSG_AVAILABLE);
    GroupPos pos = position(o, a);
    int64_t from = underCursor || token ? o.base : searchFrom(o, a, pos);
    for (;;) {
        Stmt s(E.db, chooseQuery(pos, a, underCursor, token));
        s.bind(1, o.qid)
            .bind(2, lockOwner(c, o))
            .bind(3, now)
            .bind(14, from)
            .bind(15, o.base + kSlotSpan);
        if (underCursor) s.bind(6, o.cursorId);
        if (token) {
            int64_t id;
            memcpy(&id, a.gmo->MsgToken, 8);
            s.bind(6, id);
        }
        if (!underCursor && !token) bindSelection(s, pos, a);
        if (s.step()) {
            readMsg(s, a, m);
            if (underCursor || token || !browsedAlready(o, a, pos, m)) return okRes();
            from = m.id;
            continue;
        }
        if (underCursor) return fail(HVRC_NO_MSG_UNDER_CURSOR);
        if (!logical(a) || !pos.active || token || !groupExpired(o, pos, now))
            return fail(HVRC_NO_MSG_AVAILABLE);
        pos.active = false;
        m.leftGroup = true;
    }
}

/* Truncation: accepted (the message is taken), or not (it stays where it is). */
static Res truncation(const GetArgs& a, const MsgRow& m, bool& take) {
    take = true;
    if (m.len <= a.bufLen) return okRes();
    if (a.opts & HVGMO_ACCEPT_TRUNCATED_MSG) return warn(HVRC_TRUNCATED_MSG_ACCEPTED);
    take = false;
    return warn(HVRC_TRUNCATED_MSG_FAILED);
}

/* The rows of taking a message: a browse moves the cursor (and the lock), a get removes the
   message or marks it for the unit of work. */
static Res takeRows(Conn& c, Obj& o, const GetArgs& a, const MsgRow& m, bool syncpoint,
                    std::set<int64_t>& wake) {
    if (browsing(a)) {
        if (!(a.opts & HVGMO_LOCK)) return okRes();
        int64_t me = lockOwner(c, o);
        /* the message the lock moves off is free again for every get of the queue */
        if (o.lockedId && o.lockedId != m.id) {
            unlockRow(o, me);
            wake.insert(o.qid);
        }
        Stmt(E.db, "UPDATE msg SET lock_owner = ?2 WHERE id = ?1").bind(1, m.id).bind(2, me).run();
        return okRes();
    }
    if (syncpoint && c.uncommitted >= kMaxUncommitted) return fail(HVRC_SYNCPOINT_LIMIT_REACHED);
    if (syncpoint)
        Stmt(E.db, "UPDATE msg SET get_uow = ?2, lock_owner = 0 WHERE id = ?1")
            .bind(1, m.id)
            .bind(2, c.id)
            .run();
    else
        Stmt(E.db, "DELETE FROM msg WHERE id = ?1").bind(1, m.id).run();
    if (syncpoint) return okRes();
    messagesRemoved(o.qid, 1);
    /* the group's last message taken: the group can no longer be whole */
    if (m.md.MsgFlags & HVMF_LAST_MSG_IN_GROUP)
        Stmt(E.db, "DELETE FROM gone WHERE q = ?1 AND grp = ?2")
            .bind(1, o.qid)
            .bindBlob(2, m.md.GroupId, 24)
            .run();
    /* a message of a group gone may start what is left of its group for another get */
    if (m.md.MsgFlags & (HVMF_MSG_IN_GROUP | HVMF_LAST_MSG_IN_GROUP)) wake.insert(o.qid);
    return okRes();
}

/* The group position after taking a message in logical order. */
static void followGroup(GroupPos& pos, const MsgRow& m) {
    bool grouped = (m.md.MsgFlags & (HVMF_MSG_IN_GROUP | HVMF_LAST_MSG_IN_GROUP)) != 0;
    if (!pos.active) pos.firstId = m.id;
    pos.active = grouped && !(m.md.MsgFlags & HVMF_LAST_MSG_IN_GROUP);
    if (!pos.active) return;
    memcpy(pos.id, m.md.GroupId, 24);
    pos.seq = m.md.MsgSeqNumber + 1;
}

/* In-memory state after the commit: cursor, lock, unit of work, saved context, group. */
static void afterTake(Conn& c, Obj& o, const GetArgs& a, const MsgRow& m, bool syncpoint) {
    if (browsing(a)) {
        o.cursorValid = true;
        o.cursorId = m.id;
        if (a.opts & HVGMO_LOCK) o.lockedId = m.id;
        /* a browse again of a message the cursor returned (under the cursor, or by its token)
           leaves the cursor's place in the logical order where it was */
        bool again = (a.opts & HVGMO_BROWSE_MSG_UNDER_CURSOR) ||
                     (byToken(a) && o.browsedIds.count(m.id) != 0);
        if (!logical(a) || again) return;
        followGroup(o.browseGrp, m);
        if (m.md.MsgFlags & (HVMF_MSG_IN_GROUP | HVMF_LAST_MSG_IN_GROUP)) o.browsedIds.insert(m.id);
        return;
    }
    if (o.lockedId == m.id) o.lockedId = 0;
    if (syncpoint) {
        c.uncommitted++;
        messageWakes(o.qid, m.md, c.uowWake); /* a backout puts the message back */
        if (m.persist) c.uowPersistent = true;
        if (!o.uowGrpSaved) o.uowGrp = o.getGrp;
        o.uowGrpSaved = true;
    }
    if (logical(a)) followGroup(o.getGrp, m);
    if (o.options & HVOO_SAVE_ALL_CONTEXT) {
        o.ctx = m.md;
        o.savedCtx = true;
    }
}

static char groupStatus(const HVMD& md) {
    if (md.MsgFlags & HVMF_LAST_MSG_IN_GROUP) return HVGS_LAST_MSG_IN_GROUP;
    return (md.MsgFlags & HVMF_MSG_IN_GROUP) ? HVGS_MSG_IN_GROUP : HVGS_NOT_IN_GROUP;
}

/* The caller's descriptor and get options from the message. */
static void fillOutputs(GetArgs& a, const Obj& o, const MsgRow& m, int64_t now) {
    HVMD out = m.md;
    out.BackoutCount = m.backout;
    if (m.expireAt) {
        int64_t left = (m.expireAt - now + 99) / 100;
        if (left > out.Expiry) left = out.Expiry; /* the put's rounding up */
        out.Expiry = (int32_t)(left > 0 ? left : 1);
    }
    int32_t keepVersion = a.md->Version;
    memcpy(a.md, &out, keepVersion >= HVMD_VERSION_2 ? sizeof(HVMD) : HVMD_LENGTH_1);
    memcpy(a.md->StrucId, HVMD_STRUC_ID, 4);
    a.md->Version = keepVersion;
    *a.dataLen = m.len;
    strField(a.gmo->ResolvedQName, HV_Q_NAME_LENGTH, o.name, ' ');
    if (a.gmo->Version >= HVGMO_VERSION_2) {
        a.gmo->GroupStatus = groupStatus(m.md);
        a.gmo->SegmentStatus = HVSS_NOT_A_SEGMENT;
        a.gmo->Segmentation = HVSEG_INHIBITED;
    }
    if (a.gmo->Version >= HVGMO_VERSION_3) {
        memset(a.gmo->MsgToken, 0, sizeof a.gmo->MsgToken);
        memcpy(a.gmo->MsgToken, &m.id, 8);
        a.gmo->ReturnedLength = m.copied;
    }
}

static std::string getDetail(const GetArgs& a, const MsgRow& m, bool syncpoint) {
    std::string d = "msgid=" + hex(m.md.MsgId, HV_MSG_ID_LENGTH) +
                    " backout=" + std::to_string(m.backout) + (syncpoint ? " syncpoint" : "") +
                    (browsing(a) ? " browse" : "");
    if (m.md.MsgFlags & (HVMF_MSG_IN_GROUP | HVMF_LAST_MSG_IN_GROUP))
        d += " grp=" + hex(m.md.GroupId, 24) + " seq=" + std::to_string(m.md.MsgSeqNumber);
    return d + " md=" + std::to_string(a.md->Version);
}

/* The expired messages of a queue that a get removes: all but those of a group that is still
   being read (a message of it that has not expired is on the queue, in any state, or a
   handle's gets are in it), which show what the group lost (see kNextInGroup). */
#define EXPIRED                                                                              \
    " FROM msg WHERE q = ?1 AND expire_at IS NOT NULL AND expire_at <= ?2"                   \
    " AND put_uow = 0 AND get_uow = 0 AND lock_owner = 0 AND (grp IS NULL OR NOT (EXISTS"    \
    " (SELECT 1 FROM msg g WHERE g.q = msg.q AND g.grp = msg.grp AND (g.expire_at IS NULL"   \
    " OR g.expire_at > ?2)) OR EXISTS (SELECT 1 FROM opens p WHERE p.q = msg.q AND p.grp = " \
    "msg.grp)))"

/* Whether a get has anything to do now (a message, an expired one to remove, an error to
   give), read without the writers' turn: a look that finds nothing, as most looks of a waiting
   get do, writes nothing and keeps no writer waiting. */
static bool anythingToDo(Conn& c, Obj& o, const GetArgs& a, int64_t now) {
    if (c.lost) throw DbError{kStoreLost}; /* its store's file lost: another may be open now */
    Txn tx(false, false);
    const QueueRow* q = queueNow(o.qid);
    if (!q || q->getInhibited) return true;
    if (Stmt(E.db, "SELECT 1" EXPIRED " LIMIT 1").bind(1, o.qid).bind(2, now).step()) return true;
    GetArgs probe = a;
    probe.bufLen = 0;
    MsgRow m;
    return findMsg(c, o, probe, now, m).rc != HVRC_NO_MSG_AVAILABLE || m.leftGroup;
}

/* The numbers of the expired messages of a group whose last message is not on the queue yet,
   remembered as they are removed (table gone): the rest of the group, put later, still counts
   as whole (GROUP_COMPLETE). A group that ends expired (its last message removed with the
   rest) is forgotten, as is one whose last message is taken. */
static void rememberExpired(int64_t qid, int64_t now) {
    if (!Stmt(E.db, "SELECT 1" EXPIRED " AND grp IS NOT NULL LIMIT 1")
             .bind(1, qid)
             .bind(2, now)
             .step())
        return;
    Stmt(E.db, "INSERT OR IGNORE INTO gone(q, grp, seq) SELECT q, grp, seq" EXPIRED
               " AND grp IS NOT NULL AND NOT EXISTS (SELECT 1 FROM msg l WHERE l.q = msg.q AND"
               " l.grp = msg.grp AND (l.gflags & 16) <> 0)")
        .bind(1, qid)
        .bind(2, now)
        .run();
    Stmt(E.db,
         "DELETE FROM gone WHERE q = ?1 AND grp IN (SELECT grp" EXPIRED " AND (gflags & 16) <> 0)")
        .bind(1, qid)
        .bind(2, now)
        .run();
}

/* Expired messages are never returned; a get removes those of its queue at most every
   kSweepMs in a process, so that they leave the queue's depth soon without a delete on every
   get. Under the store lock. */
static const int64_t kSweepMs = 100;
static int32_t sweepExpired(int64_t qid, int64_t now) {
    static std::map<int64_t, int64_t>* swept = new std::map<int64_t, int64_t>();
    int64_t& last = (*swept)[qid];
    if (now >= last && now - last < kSweepMs) return 0;
    if (swept->size() > 4096) swept->clear();
    (*swept)[qid] = now;
    rememberExpired(qid, now);
    Stmt(E.db, "DELETE" EXPIRED).bind(1, qid).bind(2, now).run();
    int32_t n = sqlite3_changes(E.db);
    messagesRemoved(qid, n);
    return n;
}

/* Whether a get asks for a conversion that this queue manager does not make: with
   HVGMO_CONVERT, a message whose CCSID, or a part of whose encoding (integers, decimals,
   floating point), differs from what the caller's descriptor asks. CCSID 0 stands for the
   queue manager's on either side; a negative CCSID and an encoding part of 0 ask for nothing.
   Data are never converted: such a get delivers them as they are, with a warning. */
static bool notConverted(const Conn& c, const GetArgs& a, const HVMD& m) {
    if (!(a.opts & HVGMO_CONVERT)) return false;
    int32_t asked = a.md->CodedCharSetId, has = m.CodedCharSetId;
    if (asked == 0) asked = c.ccsid;
    if (has == 0) has = c.ccsid;
    if (asked >= 0 && asked != has) return true;
    for (int32_t part : {0xF, 0xF0, 0xF00}) {
        int32_t want = a.md->Encoding & part;
        if (want != 0 && want != (m.Encoding & part)) return true;
    }
    return false;
}

/* What a get's transaction found and did, finished by the caller after the commit. */
struct Taken {
    Res r;
    MsgRow m;
    bool take = false;
    bool room = false;      /* room made on a queue the broker keeps messages for: a run is due */
    std::set<int64_t> wake; /* the gets its commit may release (wake keys) */
};

/* The group a handle's gets are in, as the store keeps it for other handles (GROUP_REST). */
void storeGetGroup(const Conn& c, const Obj& o, const GroupPos& pos) {
    Stmt s(E.db, "UPDATE opens SET grp = ?3 WHERE conn = ?1 AND hobj = ?2");
    s.bind(1, c.id).bind(2, o.hobj);
    if (pos.active) s.bindBlob(3, pos.id, 24);
    s.run();
}

/* A get in logical order that enters, leaves or changes its group records it: by taking the
   message, or as the rest of its group expired. */
static void recordGetGroup(const Conn& c, const Obj& o, const GetArgs& a, const MsgRow& m,
                           bool taken) {
    if (browsing(a) || !logical(a)) return;
    GroupPos next = m.leftGroup ? GroupPos() : o.getGrp;
    if (taken) followGroup(next, m);
    if (next.active == o.getGrp.active &&
        (!next.active || memcmp(next.id, o.getGrp.id, sizeof next.id) == 0))
        return;
    storeGetGroup(c, o, next);
}

/* The get's transaction: expired messages removed, the message found and taken. */
static void takeInTxn(Conn& c, Obj& o, GetArgs& a, bool syncpoint, int64_t now, Taken& t) {
    if (c.lost) throw DbError{kStoreLost};
    const QueueRow* q = queueNow(o.qid);
    if (!q)
        t.r = fail(HVRC_Q_DELETED);
    else if (q->getInhibited)
        t.r = fail(HVRC_GET_INHIBITED);
    if (t.r.failed()) return;
    /* room made on a queue the broker keeps messages for (expired messages removed, a
       message taken outside syncpoint; a unit of work's takes at its end) is marked in this
       transaction */
    bool kept = q->kept != kKeptNone;
    if (sweepExpired(o.qid, now) > 0 && kept) t.room = keptRoom(o.qid);
    if (browsing(a)) forgetBrowsed(o);
    t.r = findMsg(c, o, a, now, t.m);
    if (t.r.ok()) t.r = truncation(a, t.m, t.take);
    if (t.take) {
        Res r = takeRows(c, o, a, t.m, syncpoint, t.wake);
        t.take = r.ok();
        if (!r.ok()) t.r = r;
    }
    if (t.take && kept && !browsing(a) && !syncpoint) t.room = keptRoom(o.qid) || t.room;
    recordGetGroup(c, o, a, t.m, t.take);
    if (t.take && t.r.ok() && notConverted(c, a, t.m.md)) t.r = warn(HVRC_NOT_CONVERTED);
}

Res tryGet(Conn& c, Obj& o, GetArgs& a, bool look, std::string& detail) {
    bool syncpoint = !browsing(a) && (a.opts & HVGMO_SYNCPOINT);
    int64_t now = nowMs();
    if (look) {
        std::lock_guard<std::mutex> st(E.smu);
        if (!anythingToDo(c, o, a, now)) return fail(HVRC_NO_MSG_AVAILABLE);
    }
    Taken t;
    Job j;
    j.body = [&] {
        takeInTxn(c, o, a, syncpoint, now, t);
        j.wake.swap(t.wake);
    };
    runBatched(j);
    if (j.err) throw DbError{j.err};
    if (t.m.leftGroup) position(o, a).active = false;
    /* the broker places what it keeps for the queue now that there is room */
    if (t.room) {
        std::lock_guard<std::mutex> st(E.smu);
        brokerPump(c.qmgr);
    }
    if (t.r.failed()) return t.r;
    if (t.take) afterTake(c, o, a, t.m, syncpoint);
    fillOutputs(a, o, t.m, now);
    detail = getDetail(a, t.m, syncpoint);
    return t.r;
}

int64_t waitKey(Obj& o, const GetArgs& a) {
    if (logical(a) && position(o, a).active) return wakeKey(o.qid, nullptr, false);
    if (const unsigned char* id = matchId(a, HVMO_MATCH_CORREL_ID, a.md->CorrelId))
        return wakeKey(o.qid, id, true);
    return wakeKey(o.qid, matchId(a, HVMO_MATCH_MSG_ID, a.md->MsgId), false);
}

int32_t idsSelected(const GetArgs& a) {
    int32_t bits = 0;
    if (matchId(a, HVMO_MATCH_MSG_ID, a.md->MsgId)) bits |= kIxMsgId;
    if (matchId(a, HVMO_MATCH_CORREL_ID, a.md->CorrelId)) bits |= kIxCorrelId;
    return bits;
}

void indexSelection(const Obj& o, const GetArgs& a) {
    int32_t want = idsSelected(a);
    if (!want) return;
    std::lock_guard<std::mutex> st(E.smu);
    auto it = E.queues.find(o.qid);
    if (it != E.queues.end() && (it->second.ix & want) == want) return;
    Txn tx(true, false);
    const QueueRow* q = queueNow(o.qid);
    if (!q || (q->ix & want) == want) return;
    indexIds(o.qid, want & ~q->ix);
    tx.commit();
}

} // namespace hvqm
