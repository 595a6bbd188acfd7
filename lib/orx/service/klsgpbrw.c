/* Simulated message groups, receive side: the wait until a whole group is on the queue,
   found by browsing the queue through two extra object handles, one for the groups' first
   messages and one for their members. */
#include <string.h>

#include "klbind.h"
#include "klnames.h"
#include "klsgpbrw.h"

/* How often the wait for a whole group looks again, in milliseconds. */
#define WHOLE_GROUP_POLL 50

/* The records every call of one check shares. */
typedef struct Browse {
    int32_t hconn;
    KLHPOL hPol;
    klTzService* srv;
    klIpContext ctx;
    KLERRCODE* status;
    const char* after; /* the group the check goes on after (16 bytes), or NULL */
    int64_t deadline;  /* when the wait ends, on the monotonic clock; -1 without limit */
} Browse;

static int RunPoint(Browse* b, int point, klIpParms* p, int* suppress, const char* failText) {
    if (klSrvRcvPoint(b->srv, b->hPol, point, KLIP_RECEIVER_RECEIVE, &b->ctx, p, suppress,
                      b->status))
        return 1;
    KLTR_TEXT("%s", failText);
    return 0;
}

int klDXROpenRcvrForBrowse(int32_t hconn, char* qmName, char* qName, int32_t* hobj, KLHPOL hPol,
                           klTzService* srv, klIpContext ctx, KLERRCODE* status) {
    KLTR_ENTRY("klDXROpenRcvrForBrowse");
    klErrReset(status, KL_COMP_SERVICE);
    Browse b = {hconn, hPol, srv, ctx, status, NULL, -1};
    HVOD od = HVOD_DEFAULT;
    /* Fixed fields, zeroed by the default. The open of the service checked that its names fit
       (one opened from a model queue keeps no queue name: this open fails on that). */
    memcpy(od.ObjectName, qName, strnlen(qName, sizeof od.ObjectName));
    memcpy(od.ObjectQMgrName, qmName, strnlen(qmName, sizeof od.ObjectQMgrName));
    int32_t options = HVOO_BROWSE, cc = HVCC_OK, rc = 0;
    int suppress = 0;
    klIpParms p;
    klIpOpenRecord(&p, &b.hconn, &od, &options, hobj, &cc, &rc);
    if (!RunPoint(&b, KLIP_PRE_HVOPEN, &p, &suppress, "klTzPolRunHandlers() in Pre HV OPEN Failed"))
        goto out;
    if (suppress == 1)
        KLTR_TEXT("Suppressing HVOPEN function ");
    else
        klDynHVOPEN(b.hconn, &od, options, hobj, &cc, &rc);
    if (cc == HVCC_WARNING)
        klErrSet(status, KL_ERR_HALVERN_WARNING, rc);
    else if (cc != HVCC_OK)
        klErrSet(status, KL_ERR_HALVERN_ERR, rc);
    suppress = 0;
    RunPoint(&b, KLIP_POST_HVOPEN, &p, &suppress, "klTzPolRunHandlers() in Post HV OPEN Failed");
out:
    KLTR_EXIT("klDXROpenRcvrForBrowse", status->code);
    return klErrOk(status);
}

/* One browse of at most the extension's length, its points around it. The buffer is
   cleared first, so that nothing of an earlier browse is read as this one's. */
static int BrowseOne(Browse* b, int32_t hobj, HVMD* md, HVGMO* gmo, unsigned char* buf,
                     int32_t* dataLen, int32_t* cc, int32_t* rc) {
    int32_t len = HVMDE_LENGTH_2;
    void* pBuf = buf;
    int suppress = 0;
    klIpParms p;
    memset(buf, 0, HVMDE_LENGTH_2);
    memset(&p, 0, sizeof p);
    memcpy(p.get.strucId, "PHGT    ", 8);
    p.get.version = 1;
    p.get.pHconn = &b->hconn;
    p.get.pHobj = &hobj;
    p.get.pDescriptor = md;
    p.get.pGetOptions = gmo;
    p.get.pBufferLength = &len;
    p.get.ppBuffer = &pBuf;
    p.get.pDataLength = dataLen;
    p.get.pCompletionCode = cc;
    p.get.pReason = rc;
    *dataLen = 0;
    *cc = HVCC_FAILED;
    *rc = HVRC_NO_MSG_AVAILABLE;
    if (!RunPoint(b, KLIP_PRE_HVGET, &p, &suppress, "klTzPolRunHandlers() in Pre HV Get Failed"))
        return 0;
    int made = suppress != 1;
    if (!made)
        KLTR_TEXT("Suppressing HVGET function ");
    else
        klDynHVGET(b->hconn, hobj, md, gmo, len, pBuf, dataLen, cc, rc);
    int found = made && *cc != HVCC_FAILED;
    int32_t gotRc = *rc;
    suppress = 0;
    int ok =
        RunPoint(b, KLIP_POST_HVGET, &p, &suppress, "klTzPolRunHandlers() in Post HV Get Failed");
    /* The searches go by what the queue manager found: a browse that found nothing, or was
       not made, stays one that found nothing whatever a handler answers, so that no answer
       keeps a search going for ever. */
    if (!found && *cc != HVCC_FAILED) {
        *cc = HVCC_FAILED;
        *rc = made ? gotRc : HVRC_NO_MSG_AVAILABLE;
        *dataLen = 0;
    }
    return ok;
}

/* A browsed message that starts with a whole extension in ASCII. */
static int IsMember(const unsigned char* buf, int32_t dataLen, int32_t cc) {
    return cc != HVCC_FAILED && dataLen >= HVMDE_LENGTH_2 && memcmp(buf, HVMDE_STRUC_ID, 4) == 0;
}

/* Browses member seq of the group by its id: 1 when it is there, its extension in buf and its
   descriptor in mmd. */
static int Member(Browse* b, int32_t hobj, SimGrpContext* group, int seq, HVMD* mmd,
                  unsigned char* buf) {
    HVMD md = HVMD_DEFAULT;
    HVGMO mg = HVGMO_DEFAULT;
    KLERRCODE priv;
    int32_t dataLen, cc, rc;
    mg.Options = HVGMO_BROWSE_FIRST | HVGMO_ACCEPT_TRUNCATED_MSG;
    mg.MatchOptions = HVMO_MATCH_MSG_ID;
    klDXRBuildMsgId(&md, group, seq, &priv);
    *mmd = md;
    return BrowseOne(b, hobj, mmd, &mg, buf, &dataLen, &cc, &rc) && cc != HVCC_FAILED &&
           IsMember(buf, dataLen, cc);
}

/* A browsed member that carries the last-in-group flag (the caller's records untouched). */
static int IsLast(const HVMD* mmd, unsigned char* buf) {
    HVMD md = *mmd;
    HVGMO g = HVGMO_DEFAULT;
    return klDXRCheckLastInGroup(&md, *mmd, buf, &g);
}

/* Whether the members behind a first message make a whole group; 1 when they do (the
   caller's descriptor then selects it). The member numbers are looked up by id, eight times
   further each time until one is missing or the last, then halving to the last one there: a
   group that is still coming costs a few browses, however many members it has on the queue.
   Only a group found ending is walked member by member, for a gap. */
static int GroupComplete(Browse* b, int32_t hobj, const unsigned char* first, HVMD* md,
                         HVGMO* gmo) {
    SimGrpContext group;
    memset(&group, 0, sizeof group);
    memcpy(group.groupId, first + 32, KLSGP_GROUP_ID_LEN);
    unsigned char buf[HVMDE_LENGTH_2], last[HVMDE_LENGTH_2];
    HVMD mmd, lastMd;
    int there = 1, missing = 0, ends = 0; /* known there, known missing; `there` is the last */
    while (!ends && (missing == 0 || missing - there > 1)) {
        int seq = missing != 0                ? there + (missing - there) / 2
                  : there < INT32_MAX / 8 - 1 ? (there == 1 ? 2 : there * 8)
                                              : INT32_MAX;
        if (!Member(b, hobj, &group, seq, &mmd, buf)) {
            missing = seq;
            continue;
        }
        there = seq;
        ends = IsLast(&mmd, buf);
        if (ends) {
            lastMd = mmd;
            memcpy(last, buf, sizeof last);
        } else if (seq == INT32_MAX) {
            return 0;
        }
    }
    if (!ends) return 0; /* the last number there is not the group's last */
    for (int seq = 2; seq < there; seq++)
        if (!Member(b, hobj, &group, seq, &mmd, buf)) return 0;
    return klDXRCheckLastInGroup(md, lastMd, last, gmo);
}

static void CloseHandle(Browse* b, int32_t* hobj) {
    int32_t options = 0, cc = 0, rc = 0;
    int suppress = 0;
    klIpParms p;
    klIpCloseRecord(&p, &b->hconn, hobj, &options, &cc, &rc);
    if (!RunPoint(b, KLIP_PRE_HVCLOSE, &p, &suppress,
                  "klTzPolRunHandlers() in Pre HV Close Failed"))
        return;
    if (suppress == 1)
        KLTR_TEXT("Suppressing HVCLOSE function ");
    else
        klDynHVCLOSE(b->hconn, hobj, options, &cc, &rc);
    suppress = 0;
    RunPoint(b, KLIP_POST_HVCLOSE, &p, &suppress, "klTzPolRunHandlers() in Post HV Close Failed");
}

/* Opens browse handles h[from] to h[n - 1] on the receiver's queue: 1 when all are open. A
   failed open stops it with its code; so does an open that a handler left without a handle,
   said as a missing connection handle when `strict`. */
static int OpenBrowse(Browse* b, char* qmName, char* qName, int32_t* h, int from, int n,
                      int strict) {
    for (int i = from; i < n; i++) {
        KLERRCODE priv;
        klDXROpenRcvrForBrowse(b->hconn, qmName, qName, &h[i], b->hPol, b->srv, b->ctx, &priv);
        klErrSet(b->status, priv.code, 0);
        if (priv.code != KL_ERR_OK) return 0;
        if (h[i] == 0) {
            if (strict) klErrSet(b->status, KL_ERR_NO_CONNECTION_HANDLE, 0);
            return 0;
        }
    }
    return 1;
}

static void CloseBrowse(Browse* b, int32_t* h, int from, int n) {
    for (int i = from; i < n; i++)
        if (h[i] != 0) CloseHandle(b, &h[i]);
}

/* Options and descriptor of the first-message browse: first (0x50) or next (0x60). */
static void FirstBrowse(HVMD* fmd, HVGMO* fg, int next, int matchOptions) {
    HVMD md = HVMD_DEFAULT;
    HVGMO g = HVGMO_DEFAULT;
    KLERRCODE priv;
    *fmd = md;
    *fg = g;
    fg->Options = (next ? HVGMO_BROWSE_NEXT : HVGMO_BROWSE_FIRST) | HVGMO_ACCEPT_TRUNCATED_MSG;
    fg->WaitInterval = 0;
    fg->MatchOptions = matchOptions;
    klDXRBuildMsgId(fmd, NULL, 1, &priv);
}

/* Puts the cursor of a handle on the first message of a group: a browse next goes on after
   it. 1 when it is there. */
static int OnGroupFirst(Browse* b, int32_t hobj, const char* groupId) {
    HVMD fmd;
    HVGMO fg;
    unsigned char buf[HVMDE_LENGTH_2];
    int32_t dataLen, cc, rc;
    FirstBrowse(&fmd, &fg, 0, HVMO_MATCH_MSG_ID | HVMO_MATCH_CORREL_ID);
    memcpy(fmd.CorrelId, groupId, KLSGP_GROUP_ID_LEN);
    return BrowseOne(b, hobj, &fmd, &fg, buf, &dataLen, &cc, &rc) && cc != HVCC_FAILED;
}

/* The first-message browse from the queue's first group, or from the one after the group
   the check goes on after (from the first when that group is gone). */
static void StartBrowse(Browse* b, int32_t h1, HVMD* fmd, HVGMO* fg) {
    if (b->after != NULL && OnGroupFirst(b, h1, b->after))
        FirstBrowse(fmd, fg, 1, HVMO_MATCH_MSG_ID | HVMO_MATCH_CORREL_ID);
    else
        FirstBrowse(fmd, fg, 0, HVMO_MATCH_MSG_ID);
}

/* No further first message: the wait is over (0), or after a short sleep the browse starts
   over, so that a group completed meanwhile is found soon. */
static int NoFirstMessage(Browse* b, int32_t h1, HVMD* fmd, HVGMO* fg) {
    int64_t now = klPcMonotonicMs();
    if (b->deadline >= 0 && now >= b->deadline) return 0;
    int64_t step = WHOLE_GROUP_POLL;
    if (b->deadline >= 0 && b->deadline - now < step) step = b->deadline - now;
    xhvSleep((int)step);
    StartBrowse(b, h1, fmd, fg);
    return 1;
}

/* The browse loop over the groups' first messages; 1 when a whole group was found. */
static int FindGroup(Browse* b, int32_t h1, int32_t h2, HVMD* md, HVGMO* gmo) {
    HVMD fmd;
    HVGMO fg;
    unsigned char buf[HVMDE_LENGTH_2];
    int32_t dataLen, cc = HVCC_OK, rc = 0;
    StartBrowse(b, h1, &fmd, &fg);
    for (;;) {
        if (!BrowseOne(b, h1, &fmd, &fg, buf, &dataLen, &cc, &rc)) return 0;
        if (IsMember(buf, dataLen, cc)) {
            KLTR_TEXT("Got A First Message ");
            if (klDXRCheckLastInGroup(md, fmd, buf, gmo) || GroupComplete(b, h2, buf, md, gmo))
                return 1;
        }
        if (cc == HVCC_FAILED && rc == HVRC_NO_MSG_AVAILABLE) {
            if (!NoFirstMessage(b, h1, &fmd, &fg)) return 0;
        } else if (cc == HVCC_FAILED) {
            return 0;
        } else {
            KLTR_TEXT("Reset Outer options ");
            FirstBrowse(&fmd, &fg, 1, HVMO_MATCH_MSG_ID | HVMO_MATCH_CORREL_ID);
        }
    }
}

/* The number of the member a browsed extension carries. */
static int32_t MemberNumber(const HVMD* browsed, const unsigned char* buf) {
    int32_t v;
    memcpy(&v, buf + 56, 4);
    return (browsed->Encoding & 0xF) == (HVENC_NATIVE & 0xF) ? v : klSwap32(v);
}

/* The lowest number among the members of the group groupId on the queue (0 when none is
   there any more), browsed through the handle h by their correlation id, the group's id. */
static int32_t LowestMember(Browse* b, int32_t h, const char* groupId) {
    unsigned char buf[HVMDE_LENGTH_2];
    int32_t dataLen, cc = HVCC_OK, rc = 0, lowest = 0;
    for (int next = 0;; next = 1) {
        HVMD gmd = HVMD_DEFAULT;
        HVGMO g = HVGMO_DEFAULT;
        g.Options = (next ? HVGMO_BROWSE_NEXT : HVGMO_BROWSE_FIRST) | HVGMO_ACCEPT_TRUNCATED_MSG;
        g.MatchOptions = HVMO_MATCH_CORREL_ID;
        memcpy(gmd.CorrelId, groupId, KLSGP_GROUP_ID_LEN);
        if (!BrowseOne(b, h, &gmd, &g, buf, &dataLen, &cc, &rc) || cc == HVCC_FAILED) return lowest;
        int32_t seq = IsMember(buf, dataLen, cc) ? MemberNumber(&gmd, buf) : 0;
        if (seq > 0 && (lowest == 0 || seq < lowest)) lowest = seq;
    }
}

/* Browses in queue order for a member whose group's first message is not on the queue (first
   messages go ahead of members, and a receive found none). A group whose first message came
   after that receive looked is taken from its first; any other from its lowest number. */
static int FindRest(Browse* b, int32_t h, int32_t hGroup, HVMD* md, HVGMO* gmo) {
    unsigned char buf[HVMDE_LENGTH_2];
    int32_t dataLen, cc = HVCC_OK, rc = 0;
    for (int next = 0;; next = 1) {
        HVMD fmd = HVMD_DEFAULT;
        HVGMO fg = HVGMO_DEFAULT;
        fg.Options = (next ? HVGMO_BROWSE_NEXT : HVGMO_BROWSE_FIRST) | HVGMO_ACCEPT_TRUNCATED_MSG;
        fg.MatchOptions = 0;
        if (!BrowseOne(b, h, &fmd, &fg, buf, &dataLen, &cc, &rc) || cc == HVCC_FAILED) return 0;
        int32_t seq = IsMember(buf, dataLen, cc) ? MemberNumber(&fmd, buf) : 0;
        if (seq < 2) continue;
        SimGrpContext group;
        KLERRCODE priv;
        memset(&group, 0, sizeof group);
        memcpy(group.groupId, buf + 32, KLSGP_GROUP_ID_LEN);
        int32_t lowest = LowestMember(b, hGroup, group.groupId);
        if (lowest == 0) continue; /* the whole group went meanwhile */
        if (lowest > 1 && klSrvGroupHeld(b->srv, group.groupId)) {
            KLTR_TEXT("Group %.16s: another receiver is in its middle", group.groupId);
            continue;
        }
        if (lowest == 1)
            KLTR_TEXT("Group %.16s has its first message again", group.groupId);
        else
            KLTR_TEXT("Rest of group %.16s from number %d", group.groupId, (int)lowest);
        klDXRBuildMsgId(md, &group, lowest, &priv);
        memset(md->CorrelId, 0, sizeof md->CorrelId);
        memcpy(md->CorrelId, group.groupId, KLSGP_GROUP_ID_LEN);
        gmo->MatchOptions = HVMO_MATCH_MSG_ID | HVMO_MATCH_CORREL_ID;
        return 1;
    }
}

int klDXRFindGroupRest(int32_t hconn, char* qmName, char* qName, HVMD* md, HVGMO* gmo, KLHPOL hPol,
                       klTzService* srv, klIpContext ctx, KLERRCODE* status) {
    KLTR_ENTRY("klDXRFindGroupRest");
    klErrReset(status, KL_COMP_SERVICE);
    Browse b = {hconn, hPol, srv, ctx, status, NULL, -1};
    int32_t h[2] = {0, 0};
    int found = OpenBrowse(&b, qmName, qName, h, 0, 2, 0) && FindRest(&b, h[0], h[1], md, gmo);
    CloseBrowse(&b, h, 0, 2);
    KLTR_EXIT("klDXRFindGroupRest", status->code);
    return found;
}

int klDXRWaitForMessage(int32_t hconn, char* qmName, char* qName, const HVMD* md,
                        int32_t matchOptions, int* remaining, KLHPOL hPol, klTzService* srv,
                        klIpContext ctx, KLERRCODE* status) {
    KLTR_ENTRY("klDXRWaitForMessage");
    klErrReset(status, KL_COMP_SERVICE);
    Browse b = {hconn, hPol, srv, ctx, status, NULL, -1};
    int32_t h = 0;
    int found = 0;
    if (OpenBrowse(&b, qmName, qName, &h, 0, 1, 0)) {
        HVMD bmd = *md;
        HVGMO g = HVGMO_DEFAULT;
        unsigned char buf[HVMDE_LENGTH_2];
        int32_t dataLen, cc, rc;
        int64_t start = klPcMonotonicMs();
        g.Options = HVGMO_BROWSE_FIRST | HVGMO_WAIT | HVGMO_ACCEPT_TRUNCATED_MSG;
        g.WaitInterval = *remaining;
        g.MatchOptions = matchOptions;
        found = BrowseOne(&b, h, &bmd, &g, buf, &dataLen, &cc, &rc) && cc != HVCC_FAILED;
        if (*remaining > 0) {
            int64_t left = *remaining - (klPcMonotonicMs() - start);
            *remaining = left > 0 ? (int)left : 0;
        }
        KLTR_TEXT("A message %s; %d ms of the wait left", found ? "came" : "did not come",
                  *remaining);
    }
    CloseBrowse(&b, &h, 0, 1);
    KLTR_EXIT("klDXRWaitForMessage", status->code);
    return found;
}

int klDXRBrowseGroupFirst(int32_t hconn, int32_t hobj, const char* groupId, KLHPOL hPol,
                          klTzService* srv, klIpContext ctx, KLERRCODE* status) {
    KLTR_ENTRY("klDXRBrowseGroupFirst");
    klErrReset(status, KL_COMP_SERVICE);
    Browse b = {hconn, hPol, srv, ctx, status, NULL, -1};
    int found = OnGroupFirst(&b, hobj, groupId);
    KLTR_TEXT("First message of group %.16s %s", groupId, found ? "found" : "gone");
    KLTR_EXIT("klDXRBrowseGroupFirst", status->code);
    return found;
}

int klDXRCheckAllMsgsAvailAfter(int32_t hconn, char* qmName, char* qName, const char* after,
                                HVMD* md, HVGMO* gmo, int* expired, int* remaining, KLHPOL hPol,
                                klTzService* srv, klIpContext ctx, KLERRCODE* status) {
    KLTR_ENTRY("klDXRCheckAllMsgsAvailAfter");
    klErrReset(status, KL_COMP_SERVICE);
    KLTR_TEXT("Wait Interval %d", (int)gmo->WaitInterval);
    int64_t start = klPcMonotonicMs();
    Browse b = {hconn, hPol, srv, ctx, status, after, *remaining < 0 ? -1 : start + *remaining};
    /* A receiver that holds a browse lock sees the message it locked through its own handle
       alone: its first messages are browsed there (the handle's browse goes on from its
       group afterwards). */
    int own = srv->browseLocked && srv->hObj != -1;
    int32_t h[2] = {own ? srv->hObj : 0, 0};
    int opened = OpenBrowse(&b, qmName, qName, h, own, 2, 1), found = 0;
    if (own) srv->simGrpBrowseOff = 1;
    if (opened) found = FindGroup(&b, h[0], h[1], md, gmo);
    CloseBrowse(&b, h, own, 2);
    if (opened && !found) klErrSet(status, KL_ERR_NO_MSG_AVAILABLE, 0);
    if (b.deadline >= 0) {
        int64_t left = b.deadline - klPcMonotonicMs();
        *remaining = left > 0 ? (int)left : 0;
        *expired = left <= 0;
    }
    KLTR_EXIT("klDXRCheckAllMsgsAvailAfter", status->code);
    return klErrOk(status);
}
