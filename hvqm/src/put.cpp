/* Putting a message: the checks of a put, the descriptor as stored (context and group fields)
   and its placing on a queue. Shared by HVPUT, HVPUT1, distribution lists and the broker. */
#include <string.h>
#include <time.h>

#include "calls.h"

namespace hvqm {

static const int32_t kPutKnown = HVPMO_SYNCPOINT | HVPMO_NO_SYNCPOINT | HVPMO_DEFAULT_CONTEXT |
                                 HVPMO_NEW_MSG_ID | HVPMO_NEW_CORREL_ID |
                                 HVPMO_PASS_IDENTITY_CONTEXT | HVPMO_PASS_ALL_CONTEXT |
                                 HVPMO_SET_IDENTITY_CONTEXT | HVPMO_SET_ALL_CONTEXT |
                                 HVPMO_FAIL_IF_QUIESCING | HVPMO_NO_CONTEXT | HVPMO_LOGICAL_ORDER;
static const int32_t kCtxBits = HVPMO_DEFAULT_CONTEXT | HVPMO_PASS_IDENTITY_CONTEXT |
                                HVPMO_PASS_ALL_CONTEXT | HVPMO_SET_IDENTITY_CONTEXT |
                                HVPMO_SET_ALL_CONTEXT | HVPMO_NO_CONTEXT;
/* Report messages are never sent: a put that asks for one is refused rather than left to wait
   for a report that never comes. The options that only say how a report or reply is made
   (pass ids, discard, PAN and NAN) ask for nothing and are kept with the message. */
static const int32_t kReportsAsked = HVRO_COA_WITH_FULL_DATA | HVRO_COD_WITH_FULL_DATA |
                                     HVRO_EXPIRATION_WITH_FULL_DATA | HVRO_EXCEPTION_WITH_FULL_DATA;
static const int32_t kGroupFlags = HVMF_MSG_IN_GROUP | HVMF_LAST_MSG_IN_GROUP;
static const int32_t kSegmentFlags = HVMF_SEGMENT | HVMF_LAST_SEGMENT;

Res checkMd(const HVMD* md) {
    if (!md || !strucIs(md->StrucId, HVMD_STRUC_ID) || md->Version < HVMD_VERSION_1 ||
        md->Version > HVMD_VERSION_2)
        return fail(HVRC_MD_ERROR);
    if (md->Version == HVMD_VERSION_2 && !E.featMdV2) return fail(HVRC_WRONG_MD_VERSION);
    return okRes();
}

/* Group and segment fields of a version-2 descriptor. */
static Res checkGroupFields(const HVMD* md) {
    if (md->Version < HVMD_VERSION_2) return okRes();
    int32_t flags = md->MsgFlags;
    if (!groupsOn()) return (flags & ~HVMF_SEGMENTATION_ALLOWED) ? fail(HVRC_MD_ERROR) : okRes();
    if ((flags & kSegmentFlags) || md->Offset != 0) return fail(HVRC_MD_ERROR);
    if (flags & ~(HVMF_SEGMENTATION_ALLOWED | kGroupFlags)) return fail(HVRC_MSG_FLAGS_ERROR);
    if ((flags & kGroupFlags) && md->MsgSeqNumber < 1) return fail(HVRC_MSG_SEQ_NUMBER_ERROR);
    return okRes();
}

Res checkPut(const HVMD* md, const HVPMO* pmo, int32_t len, const void* buf) {
    Res r = checkMd(md);
    if (!r.ok()) return r;
    if (!pmo || !strucIs(pmo->StrucId, HVPMO_STRUC_ID) || pmo->Version < HVPMO_VERSION_1 ||
        pmo->Version > HVPMO_VERSION_2)
        return fail(HVRC_PMO_ERROR);
    int32_t opts = pmo->Options;
    if (opts & ~kPutKnown) return fail(HVRC_OPTIONS_ERROR);
    if ((opts & HVPMO_SYNCPOINT) && (opts & HVPMO_NO_SYNCPOINT)) return fail(HVRC_OPTIONS_ERROR);
    if (__builtin_popcount((uint32_t)(opts & kCtxBits)) > 1) return fail(HVRC_OPTIONS_ERROR);
    if (pmo->Version >= HVPMO_VERSION_2 && pmo->RecsPresent != 0 && !distListsOn())
        return fail(HVRC_RECS_PRESENT_ERROR);
    if (len < 0) return fail(HVRC_BUFFER_LENGTH_ERROR);
    if (len > 0 && !buf) return fail(HVRC_BUFFER_ERROR);
    if (len > kQmgrMaxMsgLength) return fail(HVRC_MSG_TOO_BIG_FOR_Q_MGR);
    if (md->Persistence < 0 || md->Persistence > 2) return fail(HVRC_PERSISTENCE_ERROR);
    if (md->Priority < -1) return fail(HVRC_PRIORITY_ERROR);
    if (md->Expiry == 0 || md->Expiry < -1) return fail(HVRC_EXPIRY_ERROR);
    if (md->Report & kReportsAsked) return fail(HVRC_OPTIONS_ERROR);
    return checkGroupFields(md);
}

/* ---- context ------------------------------------------------------------------------ */

void fillIdentity(HVMD& s, bool none) {
    strField(s.UserIdentifier, HV_USER_ID_LENGTH, none ? "" : E.userId, ' ');
    memset(s.AccountingToken, 0, sizeof s.AccountingToken);
    memset(s.ApplIdentityData, ' ', sizeof s.ApplIdentityData);
}

void fillOrigin(HVMD& s, bool none) {
    s.PutApplType = none ? HVAT_NO_CONTEXT : HVAT_UNIX;
    strField(s.PutApplName, HV_PUT_APPL_NAME_LENGTH, none ? "" : E.applName, ' ');
    memset(s.ApplOriginData, ' ', sizeof s.ApplOriginData);
    if (none) {
        memset(s.PutDate, ' ', 8);
        memset(s.PutTime, ' ', 8);
        return;
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    gmtime_r(&ts.tv_sec, &tm);
    char b[32];
    snprintf(b, sizeof b, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    memcpy(s.PutDate, b, 8);
    snprintf(b, sizeof b, "%02d%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec,
             (int)(ts.tv_nsec / 10000000));
    memcpy(s.PutTime, b, 8);
}

static void copyIdentity(HVMD& to, const HVMD& from) {
    memcpy(to.UserIdentifier, from.UserIdentifier, sizeof to.UserIdentifier);
    memcpy(to.AccountingToken, from.AccountingToken, sizeof to.AccountingToken);
    memcpy(to.ApplIdentityData, from.ApplIdentityData, sizeof to.ApplIdentityData);
}

static void copyOrigin(HVMD& to, const HVMD& from) {
    to.PutApplType = from.PutApplType;
    memcpy(to.PutApplName, from.PutApplName, sizeof to.PutApplName);
    memcpy(to.PutDate, from.PutDate, sizeof to.PutDate);
    memcpy(to.PutTime, from.PutTime, sizeof to.PutTime);
    memcpy(to.ApplOriginData, from.ApplOriginData, sizeof to.ApplOriginData);
}

/* Open options of which the handle needs one for the put's context option: setting all
   context allows everything, setting identity or passing all allows passing identity. */
static int32_t contextOpenNeeded(int32_t putOpts) {
    if (putOpts & HVPMO_SET_ALL_CONTEXT) return HVOO_SET_ALL_CONTEXT;
    if (putOpts & HVPMO_SET_IDENTITY_CONTEXT)
        return HVOO_SET_IDENTITY_CONTEXT | HVOO_SET_ALL_CONTEXT;
    if (putOpts & HVPMO_PASS_ALL_CONTEXT) return HVOO_PASS_ALL_CONTEXT | HVOO_SET_ALL_CONTEXT;
    if (putOpts & HVPMO_PASS_IDENTITY_CONTEXT)
        return HVOO_PASS_IDENTITY_CONTEXT | HVOO_PASS_ALL_CONTEXT | HVOO_SET_IDENTITY_CONTEXT |
               HVOO_SET_ALL_CONTEXT;
    return ~0;
}

/* The context fields of the stored descriptor; the caller's only with a set option. */
static Res fillContext(Conn& c, const Obj& o, const HVPMO* pmo, HVMD& s) {
    int32_t opts = pmo->Options;
    if (!(o.options & contextOpenNeeded(opts))) return fail(HVRC_OPTIONS_ERROR);
    const HVMD* passed = nullptr;
    if ((opts & (HVPMO_PASS_IDENTITY_CONTEXT | HVPMO_PASS_ALL_CONTEXT)) && pmo->Context != 0) {
        auto it = c.objs.find(pmo->Context);
        if (it == c.objs.end() || it->second->closed) return fail(HVRC_CONTEXT_HANDLE_ERROR);
        if (it->second->savedCtx) passed = &it->second->ctx;
    }
    if (opts & HVPMO_NO_CONTEXT) {
        fillIdentity(s, true);
        fillOrigin(s, true);
    } else if (opts & HVPMO_SET_ALL_CONTEXT) {
        /* everything as the caller gave it */
    } else if (opts & HVPMO_SET_IDENTITY_CONTEXT) {
        fillOrigin(s, false);
    } else if ((opts & HVPMO_PASS_ALL_CONTEXT) && passed) {
        copyIdentity(s, *passed);
        copyOrigin(s, *passed);
    } else if ((opts & HVPMO_PASS_IDENTITY_CONTEXT) && passed) {
        copyIdentity(s, *passed);
        fillOrigin(s, false);
    } else {
        fillIdentity(s, false);
        fillOrigin(s, false);
    }
    return okRes();
}

/* ---- groups ------------------------------------------------------------------------- */

/* Group fields of the stored descriptor. In logical order the handle keeps the group: a
   group message starts or continues it, the last one ends it, and an ungrouped message may
   not come in between. Otherwise the caller's id (a new one when zero) and number stay. */
static Res fillGroup(const Obj& o, const HVMD* md, int32_t opts, HVMD& s, GroupPos& next) {
    next = o.putGrp;
    int32_t flags = md->Version >= HVMD_VERSION_2 ? md->MsgFlags : 0;
    bool inGroup = (flags & kGroupFlags) != 0;
    if (!(opts & HVPMO_LOGICAL_ORDER) || !groupsOn()) {
        if (inGroup && isZero(s.GroupId, HV_GROUP_ID_LENGTH)) newId(s.GroupId);
        if (inGroup) s.MsgFlags |= HVMF_MSG_IN_GROUP;
        return okRes();
    }
    if (!inGroup) return next.active ? fail(HVRC_INCOMPLETE_GROUP) : okRes();
    if (!next.active) {
        newId(next.id);
        next.seq = 0;
        next.active = true;
    }
    memcpy(s.GroupId, next.id, HV_GROUP_ID_LENGTH);
    s.MsgSeqNumber = ++next.seq;
    s.Offset = 0;
    s.MsgFlags |= HVMF_MSG_IN_GROUP;
    if (flags & HVMF_LAST_MSG_IN_GROUP) next.active = false;
    return okRes();
}

/* The descriptor extension that a sender which simulates groups puts in front of its data
   (format HVHMDE, "MDE " first, in ASCII or EBCDIC). A queue manager that keeps groups itself
   (any platform but the one where the library simulates them) takes the extension's group
   fields, and the format, encoding and CCSID of what follows, into the stored descriptor and
   keeps only what follows as the data: a receiver that does not simulate groups gets the
   message as sent, in its group. False when the message carries none. */
static bool takeExtension(const Conn& c, PutMsg& m) {
    static const unsigned char ebcdicMde[4] = {0xD4, 0xC4, 0xC5, 0x40};
    const unsigned char* b = (const unsigned char*)m.buf;
    if (memcmp(m.s.Format, HVFMT_MD_EXTENSION, 8) != 0 || m.len < HVMDE_LENGTH_2 || !b ||
        (memcmp(b, HVMDE_STRUC_ID, 4) != 0 && memcmp(b, ebcdicMde, 4) != 0))
        return false;
    QmgrRow q;
    if (loadQmgr(c.qmgr, q) && q.platform == HVPL_SIMULATED_GROUPS) return false;
    bool native = (m.s.Encoding & 0xF) == (HVENC_NATIVE & 0xF);
    auto field = [&](int offset) {
        uint32_t v;
        memcpy(&v, b + offset, 4);
        return (int32_t)(native ? v : __builtin_bswap32(v));
    };
    int32_t ccsid = field(16);
    m.s.Encoding = field(12);
    if (ccsid != HVCCSI_INHERIT) m.s.CodedCharSetId = ccsid;
    memcpy(m.s.Format, b + 20, 8);
    memcpy(m.s.GroupId, b + 32, HV_GROUP_ID_LENGTH);
    m.s.MsgSeqNumber = field(56);
    m.s.Offset = 0;
    m.s.MsgFlags = (m.s.MsgFlags & ~kGroupFlags) | (field(64) & kGroupFlags);
    m.buf = b + HVMDE_LENGTH_2;
    m.len -= HVMDE_LENGTH_2;
    return true;
}

Res prepareMsg(Conn& c, const Obj& o, HVMD* md, const HVPMO* pmo, PutMsg& m, GroupPos& next) {
    m.s = HVMD_DEFAULT;
    memcpy(&m.s, md, md->Version >= HVMD_VERSION_2 ? sizeof(HVMD) : HVMD_LENGTH_1);
    m.s.Version = HVMD_VERSION_2;
    m.s.BackoutCount = 0;
    bool syncpoint = (pmo->Options & HVPMO_SYNCPOINT) != 0;
    m.uow = syncpoint ? c.id : 0;
    Res r = fillContext(c, o, pmo, m.s);
    if (!r.ok()) return r;
    if (!takeExtension(c, m)) return fillGroup(o, md, pmo->Options, m.s, next);
    /* the extension's group, as a put that keeps the caller's group id and number */
    next = o.putGrp;
    if ((m.s.MsgFlags & kGroupFlags) && m.s.MsgSeqNumber < 1)
        return fail(HVRC_MSG_SEQ_NUMBER_ERROR);
    if (m.s.MsgFlags & kGroupFlags) m.s.MsgFlags |= HVMF_MSG_IN_GROUP;
    return okRes();
}

void newIds(HVMD& s, int32_t opts) {
    if ((opts & HVPMO_NEW_MSG_ID) || isZero(s.MsgId, HV_MSG_ID_LENGTH)) newId(s.MsgId);
    if (opts & HVPMO_NEW_CORREL_ID) newId(s.CorrelId);
}

void writeBack(HVMD* md, const HVMD& s, int32_t idsInRecords) {
    if (!(idsInRecords & HVPMRF_MSG_ID)) memcpy(md->MsgId, s.MsgId, HV_MSG_ID_LENGTH);
    if (!(idsInRecords & HVPMRF_CORREL_ID)) memcpy(md->CorrelId, s.CorrelId, HV_CORREL_ID_LENGTH);
    copyIdentity(*md, s);
    copyOrigin(*md, s);
    if (md->Version >= HVMD_VERSION_2 && (s.MsgFlags & kGroupFlags)) {
        memcpy(md->GroupId, s.GroupId, HV_GROUP_ID_LENGTH);
        md->MsgSeqNumber = s.MsgSeqNumber;
        md->Offset = s.Offset;
    }
}

/* ---- placing ------------------------------------------------------------------------ */

int32_t resolvePersistence(int32_t asked, int32_t queueDefault) {
    return asked == HVPER_PERSISTENCE_AS_Q_DEF ? (queueDefault ? 1 : 0) : asked;
}

/* Why a queue refuses a message of this length and persistence, its depth aside; 0 when it
   takes it. */
static int32_t refusal(const QueueRow& q, int32_t len, int32_t persist) {
    if (q.qtype != HVQT_LOCAL) return HVRC_OBJECT_TYPE_ERROR;
    if (q.putInhibited) return HVRC_PUT_INHIBITED;
    if (len > q.maxMsgLength) return HVRC_MSG_TOO_BIG_FOR_Q;
    if (persist == HVPER_PERSISTENT && q.deftype == HVQDT_TEMPORARY_DYNAMIC)
        return HVRC_PERSISTENT_NOT_ALLOWED;
    return 0;
}

/* The descriptor as the queue stores the message (priority and persistence resolved), or why
   the queue refuses it, its depth aside. */
static Res settle(const QueueRow& q, const PutMsg& m, HVMD& s, Placed& out) {
    int32_t persist = resolvePersistence(m.s.Persistence, q.defPersistence);
    if (int32_t why = refusal(q, m.len, persist)) return fail(why);
    Res res;
    int32_t prio = m.s.Priority == HVPRI_PRIORITY_AS_Q_DEF ? q.defPriority : m.s.Priority;
    if (prio > HVPRI_MAXIMUM) {
        prio = HVPRI_MAXIMUM;
        res = warn(HVRC_PRIORITY_EXCEEDS_MAXIMUM);
    }
    s = m.s;
    s.Priority = out.prio = prio;
    s.Persistence = out.persist = persist;
    out.queue = q.name;
    out.broker = q.broker != 0;
    return res;
}

/* The message's columns ?1 to ?12 of the inserts below. The ids are stored beside the
   descriptor only where a get selects by them. */
static void bindMsg(Stmt& ins, int64_t qid, const QueueRow& q, const HVMD& s, const PutMsg& m) {
    bool grouped = (s.MsgFlags & kGroupFlags) != 0;
    ins.bind(1, qid).bind(2, s.Priority).bind(3, s.Persistence);
    /* rounded up, so that a message never expires before its interval has passed */
    if (s.Expiry > 0)
        ins.bind(4, nowMs(true) + (int64_t)s.Expiry * 100);
    else
        ins.bindNull(4);
    if (q.ix & kIxMsgId) ins.bindBlob(5, s.MsgId, HV_MSG_ID_LENGTH);
    if ((q.ix & kIxCorrelId) && !isZero(s.CorrelId, HV_CORREL_ID_LENGTH))
        ins.bindBlob(6, s.CorrelId, HV_CORREL_ID_LENGTH);
    ins.bindBlob(7, &s, sizeof s).bindBlob(8, m.buf, m.len).bind(9, m.uow);
    if (grouped)
        ins.bindBlob(10, s.GroupId, HV_GROUP_ID_LENGTH);
    else
        ins.bindNull(10);
    ins.bind(11, grouped ? s.MsgSeqNumber : 0).bind(12, s.MsgFlags);
}

#define MSG_INSERT                                                                \
    "INSERT INTO msg(id, q, prio, persist, expire_at, msgid, correlid, md, data," \
    " put_uow, grp, seq, gflags)"

static void insertMsg(int64_t qid, const QueueRow& q, const HVMD& s, const PutMsg& m,
                      int64_t number) {
    Stmt ins(E.db, MSG_INSERT " VALUES(?13, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    bindMsg(ins, qid, q, s, m);
    ins.bind(13, msgRowid(q.base, s.Priority, number));
    ins.run();
}

Res placeMsg(int64_t qid, const PutMsg& m, Placed& out) {
    out.qid = qid;
    const QueueRow* q = queueNow(qid);
    if (!q) return fail(HVRC_Q_DELETED);
    HVMD s;
    Res res = settle(*q, m, s, out);
    if (res.failed()) return res;
    /* Numbers ascend within a queue, also after its newest message was taken: a browse cursor
       or a message token never meets a reused id. */
    int64_t number = admitMessage(*q, s.Priority);
    if (!number) return fail(HVRC_Q_FULL);
    insertMsg(qid, *q, s, m, number);
    if (out.persist == HVPER_PERSISTENT) E.persistPlaced++;
    return res;
}

} // namespace hvqm
