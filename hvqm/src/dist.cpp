/* Distribution lists: one open handle for several destination queues, answered per
   destination in response records, and a put that places one message on each destination in
   one transaction. */
#include <string.h>

#include "calls.h"

namespace hvqm {

/* A record array given by pointer, else by offset from the start of its owner. */
template <class T, class Owner>
static T* records(Owner* owner, T* ptr, int32_t offset) {
    if (ptr) return ptr;
    if (offset > 0) return (T*)((char*)owner + offset);
    return nullptr;
}

/* One destination of a list open: 0 or its reason. */
static int32_t openDest(const Conn& c, const HVOR& r, Dest& d) {
    std::string qm = fieldStr(r.ObjectQMgrName, HV_Q_MGR_NAME_LENGTH);
    d.name = fieldStr(r.ObjectName, HV_Q_NAME_LENGTH);
    if (!qm.empty() && qm != c.qmgr) return HVRC_UNKNOWN_REMOTE_Q_MGR;
    if (d.name.empty() || !validName(d.name)) return HVRC_OBJECT_NAME_ERROR;
    QueueRow q;
    if (!findQueue(c.qmgr, d.name, q)) return HVRC_UNKNOWN_OBJECT_NAME;
    if (q.qtype != HVQT_LOCAL) return HVRC_OBJECT_TYPE_ERROR;
    d.qid = q.id;
    d.defPersist = q.defPersistence;
    return 0;
}

/* The answer of a call from its destinations' answers: all alike, that answer; else 2136,
   a warning when one of them succeeded. */
static Res overall(const std::vector<Res>& each) {
    bool alike = true, anyDone = false;
    for (const Res& r : each) {
        alike = alike && r.cc == each[0].cc && r.rc == each[0].rc;
        anyDone = anyDone || !r.failed();
    }
    if (each.empty() || alike) return each.empty() ? okRes() : each[0];
    return Res{anyDone ? HVCC_WARNING : HVCC_FAILED, HVRC_MULTIPLE_REASONS};
}

static void noteDest(std::string& detail, const std::string& name, const Res& r) {
    detail += (detail.empty() ? "dests=" : ",") + name + ":" + std::to_string(r.cc) + "/" +
              std::to_string(r.rc);
}

static const int32_t kListOpenOptions =
    HVOO_OUTPUT | HVOO_FAIL_IF_QUIESCING | HVOO_PASS_IDENTITY_CONTEXT | HVOO_PASS_ALL_CONTEXT |
    HVOO_SET_IDENTITY_CONTEXT | HVOO_SET_ALL_CONTEXT | HVOO_BIND_ON_OPEN | HVOO_BIND_NOT_FIXED;

Res openList(const Conn& c, HVOD* od, int32_t opts, Obj& o, std::string& detail) {
    if (od->ObjectType != HVOT_Q) return fail(HVRC_OBJECT_TYPE_ERROR);
    if ((opts & ~kListOpenOptions) || !(opts & HVOO_OUTPUT))
        return fail(HVRC_OPTION_NOT_VALID_FOR_TYPE);
    const HVOR* ors = records(od, od->ObjectRecPtr, od->ObjectRecOffset);
    if (!ors) return fail(HVRC_OBJECT_RECORDS_ERROR);
    HVRR* rrs = records(od, od->ResponseRecPtr, od->ResponseRecOffset);
    std::vector<Res> each;
    o.options = opts;
    o.dests.assign(od->RecsPresent, Dest());
    od->KnownDestCount = od->UnknownDestCount = od->InvalidDestCount = 0;
    for (int32_t i = 0; i < od->RecsPresent; i++) {
        Dest& d = o.dests[i];
        int32_t why = openDest(c, ors[i], d);
        Res r = why ? fail(why) : okRes();
        d.cc = r.cc;
        d.rc = r.rc;
        (why ? od->InvalidDestCount : od->KnownDestCount)++;
        if (rrs) rrs[i] = HVRR{r.cc, r.rc};
        each.push_back(r);
        noteDest(detail, d.name, r);
    }
    return overall(each);
}

bool listPersistent(const Obj& o, int32_t asked) {
    for (const Dest& d : o.dests) {
        if (d.qid && resolvePersistence(asked, d.defPersist)) return true;
    }
    return false;
}

/* The ids of one destination: from its put-message record where the fields say so, else the
   descriptor's; new ones as the options ask. */
static void destIds(const HVPMO* pmo, const HVPMR* rec, const HVMD* md, HVMD& s) {
    bool recMsgId = rec && (pmo->PutMsgRecFields & HVPMRF_MSG_ID);
    bool recCorrel = rec && (pmo->PutMsgRecFields & HVPMRF_CORREL_ID);
    memcpy(s.MsgId, recMsgId ? rec->MsgId : md->MsgId, HV_MSG_ID_LENGTH);
    memcpy(s.CorrelId, recCorrel ? rec->CorrelId : md->CorrelId, HV_CORREL_ID_LENGTH);
    newIds(s, pmo->Options);
}

/* The put-message and response records of a list put, checked against the list. */
static Res listRecords(const Obj& o, HVPMO* pmo, HVPMR** pmrs, HVRR** rrs) {
    *pmrs = nullptr;
    *rrs = nullptr;
    if (pmo->Version < HVPMO_VERSION_2 || pmo->RecsPresent == 0) return okRes();
    if (pmo->RecsPresent != (int32_t)o.dests.size()) return fail(HVRC_RECS_PRESENT_ERROR);
    if (pmo->PutMsgRecFields & ~(HVPMRF_MSG_ID | HVPMRF_CORREL_ID))
        return fail(HVRC_PMO_RECORD_FLAGS_ERROR);
    *pmrs = records(pmo, pmo->PutMsgRecPtr, pmo->PutMsgRecOffset);
    if (pmo->PutMsgRecFields && !*pmrs) return fail(HVRC_PUT_MSG_RECORDS_ERROR);
    *rrs = records(pmo, pmo->ResponseRecPtr, pmo->ResponseRecOffset);
    return okRes();
}

Res putList(Conn& c, Obj& o, HVMD* md, HVPMO* pmo, PutMsg& m, PutResult& done,
            std::string& detail) {
    HVPMR* pmrs;
    HVRR* rrs;
    Res r = listRecords(o, pmo, &pmrs, &rrs);
    if (!r.ok()) return r;
    if (m.uow && c.uncommitted + (int32_t)o.dests.size() > kMaxUncommitted)
        return fail(HVRC_SYNCPOINT_LIMIT_REACHED);
    std::vector<Res> each;
    pmo->KnownDestCount = pmo->UnknownDestCount = pmo->InvalidDestCount = 0;
    for (size_t i = 0; i < o.dests.size(); i++) {
        const Dest& d = o.dests[i];
        HVPMR* rec = pmrs ? &pmrs[i] : nullptr;
        Res one = Res{d.cc, d.rc};
        Placed where;
        if (d.qid) {
            destIds(pmo, rec, md, m.s);
            one = placeMsg(d.qid, m, where);
        }
        if (!one.failed()) {
            done.add(where, m.s);
            if (rec && (pmo->PutMsgRecFields & HVPMRF_MSG_ID)) memcpy(rec->MsgId, m.s.MsgId, 24);
            if (rec && (pmo->PutMsgRecFields & HVPMRF_CORREL_ID))
                memcpy(rec->CorrelId, m.s.CorrelId, 24);
        }
        (one.failed() ? pmo->InvalidDestCount : pmo->KnownDestCount)++;
        if (rrs) rrs[i] = HVRR{one.cc, one.rc};
        each.push_back(one);
        noteDest(detail, d.name, one);
    }
    return overall(each);
}

} // namespace hvqm
