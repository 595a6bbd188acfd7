/* Publish/subscribe broker of the local queue manager. It takes the command messages from
   the queues marked for it, oldest first on each queue, one transaction each: a publication goes to every
   subscription of its topic and subscription point, a registration or deregistration changes
   the subscriptions, and a request is answered on its reply-to queue. What cannot be
   delivered goes to the dead-letter queue; what cannot go there either is kept for the queue
   it was for, in the store, and placed there by a later run, in its order, once there is room:
   no other queue, subscriber or command waits for it. */
#include <string.h>

#include <algorithm>

#include "calls.h"
#include "psparse.h"

namespace hvqm {

/* A command message taken from a broker queue. */
struct Pending {
    int64_t id = 0;
    HVMD md = HVMD_DEFAULT;
    std::string data;
    bool persistent = false;
};

/* Who a subscription belongs to: the queue publications go to, and the correlation id they
   carry under "CorrelAsId" (zero otherwise). */
struct Identity {
    std::string queue, qmgr;
    unsigned char correl[24] = {0};
};

/* ---- placing the broker's own messages ---------------------------------------------------- */

/* Places a message on a local queue by name; the reason when it cannot. */
static int32_t deliver(const std::string& qmgr, const std::string& queue, HVMD md,
                       const std::string& data) {
    QueueRow q;
    if (queue.empty() || !findQueue(qmgr, queue, q)) return HVRC_UNKNOWN_OBJECT_NAME;
    PutMsg m;
    m.s = md;
    m.s.Version = HVMD_VERSION_2;
    m.s.BackoutCount = 0;
    newId(m.s.MsgId);
    m.len = (int32_t)data.size();
    m.buf = data.data();
    Placed where;
    Res r = placeMsg(q.id, m, where);
    if (r.failed()) return r.rc;
    messageWakes(q.id, m.s, E.placed); /* only the gets it may release wake, as for a put */
    return 0;
}

/* Where a message of the broker went: its queue, the dead-letter queue (with the reason its
   queue refused it as Feedback), or the store, kept for its queue. */
enum class Went { Queue, DeadLetter, Kept };

/* What a kept message is for: its queue (empty for a message only the dead-letter queue
   takes: a failing command without a reply-to queue, a reply to another queue manager) and,
   for a publication's copy, the subscriber it goes to. */
struct Target {
    std::string queue;
    bool copy = false;
    unsigned char correl[24] = {0};
};

/* What stderr says of a queue that refused a message. */
static std::string refusal(const std::string& queue, int32_t why) {
    if (why == HVRC_Q_FULL) return queue + " is full";
    if (why == HVRC_UNKNOWN_OBJECT_NAME) return queue + " is not defined";
    return queue + " refuses it with reason " + std::to_string(why);
}

static std::string keptNote(const std::string& queue, int32_t why, const std::string& dlq,
                            int32_t dlqWhy) {
    std::string d = dlq.empty() ? "the queue manager has no dead-letter queue"
                                : refusal("the dead-letter queue " + dlq, dlqWhy);
    if (queue.empty())
        return "broker: a message for the dead-letter queue (reason " + std::to_string(why) +
               ") is kept for a later run: " + d;
    return "broker: messages for " + queue + " are kept for a later run: " + refusal(queue, why) +
           ", and " + d;
}

static std::string dlqOf(const std::string& qmgr) {
    QmgrRow m;
    return loadQmgr(qmgr, m) ? m.dlq : "";
}

static bool anyKept(const std::string& qmgr, const std::string& queue) {
    Stmt s(E.db, "SELECT 1 FROM kept WHERE qmgr = ?1 AND dq = ?2 LIMIT 1");
    s.bind(1, qmgr).bind(2, queue);
    return s.step();
}

static bool anyKeptAtAll(const std::string& qmgr) {
    Stmt s(E.db, "SELECT 1 FROM kept WHERE qmgr = ?1 LIMIT 1");
    s.bind(1, qmgr);
    return s.step();
}

/* Whether messages are kept that the queue may take: those for it, and for the dead-letter
   queue those for any queue (it takes what their queues refuse). */
static bool keptFor(const std::string& qmgr, const std::string& queue) {
    return queue == dlqOf(qmgr) ? anyKeptAtAll(qmgr) : anyKept(qmgr, queue);
}

/* A queue's mark (kKept...), -1 when the queue is not defined. */
static int32_t markOf(const std::string& qmgr, const std::string& queue) {
    Stmt s(E.db, "SELECT kept FROM queue WHERE qmgr = ?1 AND name = ?2");
    s.bind(1, qmgr).bind(2, queue);
    return s.step() ? s.i32(0) : -1;
}

static void setMark(const std::string& qmgr, const std::string& queue, int32_t mark) {
    Stmt(E.db, "UPDATE queue SET kept = ?3 WHERE qmgr = ?1 AND name = ?2")
        .bind(1, qmgr)
        .bind(2, queue)
        .bind(3, mark)
        .run();
}

/* A queue's mark as what is kept that it may take says: kKeptWaiting while there is some,
   kKeptNone once there is none. A mark that room may have come (kKeptRoom) stays while there
   is some, unless `tried`: then those messages were tried just now and wait for the next
   room. Whether a get must start a run (mark or none) is read by every process again. */
static void settleMark(const std::string& qmgr, const std::string& queue, bool tried) {
    int32_t now = queue.empty() ? -1 : markOf(qmgr, queue);
    if (now < 0) return;
    int32_t want = !keptFor(qmgr, queue)        ? kKeptNone
                   : now == kKeptRoom && !tried ? kKeptRoom
                                                : kKeptWaiting;
    if (want == now) return;
    setMark(qmgr, queue, want);
    if ((want == kKeptNone) != (now == kKeptNone)) queuesTouched();
}

/* Whether the messages kept for a queue may find room now: not while the mark that governs
   them (their queue's; the dead-letter queue's for a queue not defined, or for messages only
   it takes) says no room came since they were last tried. */
static bool worthTrying(const std::string& qmgr, const std::string& queue) {
    int32_t mark = queue.empty() ? -1 : markOf(qmgr, queue);
    if (mark < 0) mark = markOf(qmgr, dlqOf(qmgr));
    return mark != kKeptWaiting;
}

static void keep(const std::string& qmgr, const Target& t, const HVMD& md,
                 const std::string& data) {
    Stmt(E.db,
         "INSERT INTO kept(qmgr, dq, copy, correlid, md, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, qmgr)
        .bind(2, t.queue)
        .bind(3, t.copy ? 1 : 0)
        .bindBlob(4, t.correl, 24)
        .bindBlob(5, &md, sizeof md)
        .bindBlob(6, data.data(), (int)data.size())
        .run();
    if (md.Persistence != HVPER_NOT_PERSISTENT) E.persistPlaced++; /* synced as one placed */
    /* its queue and the dead-letter queue now have a kept message they may take: a mark of
       none becomes kKeptWaiting, as settleMark would make it; one of room stays */
    Stmt(E.db, "UPDATE queue SET kept = ?4 WHERE qmgr = ?1 AND name IN (?2, ?3) AND kept = ?5")
        .bind(1, qmgr)
        .bind(2, t.queue)
        .bind(3, dlqOf(qmgr))
        .bind(4, kKeptWaiting)
        .bind(5, kKeptNone)
        .run();
    if (sqlite3_changes(E.db) > 0) queuesTouched();
}

/* Its queue first, then the dead-letter queue; 0 when it went to one of them, else the
   dead-letter queue's reason, with `why` the queue's. */
static int32_t placeOnce(const std::string& qmgr, const std::string& queue, HVMD md,
                         const std::string& data, int32_t& why, std::string& dlq) {
    why = md.Feedback;
    if (!queue.empty()) {
        if (!(why = deliver(qmgr, queue, md, data))) return 0;
        md.Feedback = why;
    }
    dlq = dlqOf(qmgr);
    return deliver(qmgr, dlq, md, data);
}

/* The messages kept for a queue, oldest first, each placed as it would be now; true when
   none is left. One that still finds no room stops the rest, which keep their order: they
   are read one at a time, so that a long backlog costs a try no more than a short one. */
static bool flushKept(const std::string& qmgr, const std::string& queue) {
    bool left = false;
    while (!left) {
        int64_t id = 0;
        HVMD md = HVMD_DEFAULT;
        std::string data;
        {
            Stmt s(E.db,
                   "SELECT id, md, data FROM kept WHERE qmgr = ?1 AND dq = ?2 ORDER BY id LIMIT 1");
            s.bind(1, qmgr).bind(2, queue);
            if (!s.step()) break;
            id = s.i64(0);
            memcpy(&md, s.blob(1), s.bytes(1) < (int)sizeof md ? s.bytes(1) : (int)sizeof md);
            data.assign((const char*)s.blob(2), s.bytes(2));
        }
        int32_t why = 0;
        std::string dlq;
        left = placeOnce(qmgr, queue, md, data, why, dlq) != 0;
        if (!left) Stmt(E.db, "DELETE FROM kept WHERE id = ?1").bind(1, id).run();
    }
    settleMark(qmgr, queue, true);
    settleMark(qmgr, dlqOf(qmgr), false);
    return !left;
}

/* Places a message the broker made: behind the messages kept for its queue, so that a queue
   receives the broker's messages in their order. */
static Went place(const std::string& qmgr, const Target& t, HVMD md, const std::string& data) {
    if (!anyKept(qmgr, t.queue) || (worthTrying(qmgr, t.queue) && flushKept(qmgr, t.queue))) {
        int32_t why = 0;
        std::string dlq;
        int32_t dlqWhy = placeOnce(qmgr, t.queue, md, data, why, dlq);
        if (!dlqWhy) return why && !t.queue.empty() ? Went::DeadLetter : Went::Queue;
        noteOnce(keptNote(t.queue, why, dlq, dlqWhy));
    }
    keep(qmgr, t, md, data);
    return Went::Kept;
}

/* The queues messages are kept for, by name ("" for the dead-letter queue alone), one index
   step each: the first (`dq` empty and `first`), then the next after `dq`; false after the
   last. */
static bool nextKeptQueue(const std::string& qmgr, std::string& dq, bool first) {
    Stmt s(E.db, first ? "SELECT dq FROM kept WHERE qmgr = ?1 ORDER BY dq LIMIT 1"
                       : "SELECT dq FROM kept WHERE qmgr = ?1 AND dq > ?2 ORDER BY dq LIMIT 1");
    s.bind(1, qmgr);
    if (!first) s.bind(2, dq);
    if (!s.step()) return false;
    dq = s.str(0);
    return true;
}

/* The messages kept for the queues where room may have come (marked kKeptRoom), placed as far
   as there is room now. Room on the dead-letter queue may take what any queue refused: then
   every queue's are tried. */
static void flushMarked(const std::string& qmgr) {
    std::vector<std::string> marked;
    {
        Stmt s(E.db, "SELECT name FROM queue WHERE qmgr = ?1 AND kept = ?2");
        s.bind(1, qmgr).bind(2, kKeptRoom);
        while (s.step()) marked.push_back(s.str(0));
    }
    std::string dlq = dlqOf(qmgr);
    bool all = std::find(marked.begin(), marked.end(), dlq) != marked.end();
    if (all) {
        marked.clear();
        std::string dq;
        for (bool first = true; nextKeptQueue(qmgr, dq, first); first = false) marked.push_back(dq);
    }
    for (const std::string& q : marked) flushKept(qmgr, q);
    if (all) settleMark(qmgr, dlq, true);
}

/* A message the broker could not deliver to `queue`: on the dead-letter queue with the
   reason in Feedback, or kept for the dead-letter queue. */
static void deadLetter(const std::string& qmgr, HVMD md, const std::string& data, int32_t why) {
    md.Feedback = why;
    place(qmgr, Target(), md, data);
}

/* ---- replies ------------------------------------------------------------------------------ */

static void putInt(std::string& s, size_t at, int32_t v) { memcpy(&s[at], &v, 4); }

/* The fixed part of an RFH or RFH2 header describing no data behind it. */
static std::string fixedPart(PsForm form) {
    std::string h(form == PS_RFH ? 32 : 36, '\0');
    memcpy(&h[0], "RFH ", 4);
    putInt(h, 4, form == PS_RFH ? 1 : 2);
    putInt(h, 12, HVENC_NATIVE);
    putInt(h, 16, 1208);
    memcpy(&h[20], HVFMT_NONE, 8);
    if (form == PS_RFH2) putInt(h, 32, 1200);
    return h;
}

/* Text padded with blanks (in its encoding) to a multiple of 4 bytes. */
static std::string padded(const std::string& text, bool utf16) {
    std::string t = text;
    const std::string blank = utf16 ? std::string("\x20\x00", 2) : std::string(" ");
    while (t.size() % 4) t += blank;
    return t;
}

/* The completion of a reply: ok, a warning for a publication some of whose copies did not
   reach their subscribers' queues (HVRCPS_DELIVERY_FAILED), else an error. */
static int completion(int32_t why) { return why == 0 ? 0 : why == HVRCPS_DELIVERY_FAILED ? 1 : 2; }

static std::string replyHeader(PsForm form, int32_t why) {
    static const char* kWords[] = {"ok", "warning", "error"};
    std::string h = fixedPart(form);
    std::string reason = std::to_string(why);
    if (form == PS_RFH) {
        h += padded(
            "HVPSCompCode " + std::to_string(completion(why)) + " HVPSReason " + reason + " ",
            false);
    } else {
        std::string folder;
        psEncode("<psc><Completion>" + std::string(kWords[completion(why)]) +
                     "</Completion><Reason>" + reason + "</Reason></psc>",
                 1200, folder);
        folder = padded(folder, true);
        std::string len(4, '\0');
        putInt(len, 0, (int32_t)folder.size());
        h += len + folder;
    }
    putInt(h, 8, (int32_t)h.size());
    return h;
}

static bool wantsReply(const HVMD& md) {
    return md.MsgType == HVMT_REQUEST && !psName(std::string(md.ReplyToQ, 48)).empty();
}

/* The answer to a request: completion and reason in the form of its command. */
static void reply(const std::string& qmgr, const HVMD& req, PsForm form, int32_t why) {
    if (form == PS_NONE) form = PS_RFH;
    HVMD md = HVMD_DEFAULT;
    md.MsgType = HVMT_REPLY;
    md.Persistence = req.Persistence;
    md.Priority = req.Priority;
    md.CodedCharSetId = 1208;
    memcpy(md.Format, form == PS_RFH ? HVFMT_RF_HEADER : HVFMT_RF_HEADER_2, 8);
    memcpy(md.CorrelId, (req.Report & HVRO_PASS_CORREL_ID) ? req.CorrelId : req.MsgId, 24);
    fillIdentity(md, false);
    fillOrigin(md, false);
    std::string rq = psName(std::string(req.ReplyToQ, 48));
    std::string rqm = psName(std::string(req.ReplyToQMgr, 48));
    std::string data = replyHeader(form, why);
    if (!rqm.empty() && rqm != qmgr) {
        deadLetter(qmgr, md, data, HVRC_UNKNOWN_REMOTE_Q_MGR);
    } else {
        Target t;
        t.queue = rq;
        place(qmgr, t, md, data);
    }
}

/* ---- subscriptions ------------------------------------------------------------------------ */

struct OptWord {
    const char* word;
    int32_t bit;
};
static const OptWord kRegOpts[] = {
    {"InformIfRet", HVQM_SUB_INFORM_IF_RET},
    {"NewPubsOnly", HVQM_SUB_NEW_PUBS_ONLY},
    {"PubOnReqOnly", HVQM_SUB_PUB_ON_REQ_ONLY},
    {"CorrelAsId", HVQM_SUB_CORREL_AS_ID},
    {"Local", HVQM_SUB_LOCAL},
    {"Anon", HVQM_SUB_ANON},
    {"DirectReq", 0},
};
static const OptWord kPersWords[] = {
    {"NonPers", HVQM_SUB_NON_PERS},
    {"Pers", HVQM_SUB_PERS},
    {"PersAsQueue", HVQM_SUB_PERS_AS_QUEUE},
    {"PersAsPub", HVQM_SUB_PERS_AS_PUB},
};

/* Registration options and persistence word of a subscription. */
static int32_t subOptions(const PsCommand& c, int32_t& opts, int32_t& persist) {
    opts = 0;
    persist = HVQM_SUB_PERS_AS_PUB;
    for (const std::string& w : c.regOpts) {
        bool known = false;
        for (const OptWord& o : kRegOpts)
            if (w == o.word) {
                opts |= o.bit;
                known = true;
            }
        for (const OptWord& o : kPersWords)
            if (w == o.word) {
                persist = o.bit;
                known = true;
            }
        if (!known) return HVRCPS_UNKNOWN_OPTION;
    }
    return c.pubOpts.empty() ? 0 : HVRCPS_UNKNOWN_OPTION;
}

/* The subscriber: the command's queue, else the reply-to queue, which must be a local queue
   of this queue manager. A deregistration names it only: its queue may be gone since. */
static int32_t identity(const std::string& qmgr, const PsCommand& c, const HVMD& md,
                        bool correlAsId, bool registration, Identity& id) {
    id.queue = !c.qname.empty() ? c.qname : psName(std::string(md.ReplyToQ, 48));
    id.qmgr = !c.qname.empty() ? c.qmgrName : psName(std::string(md.ReplyToQMgr, 48));
    if (id.queue.empty()) return HVRCPS_NO_IDENTITY;
    if (id.qmgr.empty()) id.qmgr = qmgr;
    if (id.qmgr != qmgr) return HVRCPS_REMOTE_Q_MGR;
    QueueRow q;
    if (!validName(id.queue)) return HVRCPS_BAD_QUEUE;
    if (registration && (!findQueue(qmgr, id.queue, q) || q.qtype != HVQT_LOCAL))
        return HVRCPS_BAD_QUEUE;
    if (correlAsId) memcpy(id.correl, md.CorrelId, 24);
    return 0;
}

static int32_t checkLengths(const PsCommand& c) {
    if (c.subPoint.size() > HVQM_MAX_TOPIC_LENGTH) return HVRCPS_TOO_LONG;
    for (const auto* list : {&c.topics, &c.filters})
        for (const std::string& t : *list)
            if (t.size() > HVQM_MAX_TOPIC_LENGTH) return HVRCPS_TOO_LONG;
    for (const std::string& t : c.topics)
        if (t.empty()) return HVRCPS_NO_TOPIC;
    return c.topics.empty() ? HVRCPS_NO_TOPIC : 0;
}

/* ---- publications ------------------------------------------------------------------------- */

/* A retained publication as a subscriber that asked to be told receives it: "IsRetainedPub"
   added to its command header, in the header's own form and text encoding. */
static std::string markRetained(const std::string& data, const PsCommand& c) {
    std::string text, add;
    if (c.form == PS_RFH) {
        if (!psEncode(" HVPSPubOpts IsRetainedPub ", c.textCcsid, add)) return data;
    } else {
        if (!psEncode("<psc><PubOpt>IsRetainedPub</PubOpt></psc>", c.textCcsid, text)) return data;
        text = padded(text, c.textCcsid == 1200 || c.textCcsid == 13488 || c.textCcsid == 17584);
        add.assign(4, '\0');
        putInt(add, 0, (int32_t)text.size());
        add += text;
    }
    std::string out = data.substr(0, c.headerLength) + add + data.substr(c.headerLength);
    putInt(out, 8, c.headerLength + (int32_t)add.size());
    return out;
}

struct Subscription {
    Identity id;
    int32_t opts = 0, persist = HVQM_SUB_PERS_AS_PUB;
};

/* A publication to one subscriber; true when it reached the subscriber's queue. */
static bool publishTo(const std::string& qmgr, const Subscription& s, const HVMD& pub,
                      const std::string& data) {
    HVMD md = pub;
    md.MsgType = HVMT_DATAGRAM;
    md.Report = HVRO_NONE;
    memset(md.CorrelId, 0, 24);
    if (s.opts & HVQM_SUB_CORREL_AS_ID) memcpy(md.CorrelId, s.id.correl, 24);
    if (s.persist == HVQM_SUB_PERS)
        md.Persistence = HVPER_PERSISTENT;
    else if (s.persist == HVQM_SUB_NON_PERS)
        md.Persistence = HVPER_NOT_PERSISTENT;
    else if (s.persist == HVQM_SUB_PERS_AS_QUEUE)
        md.Persistence = HVPER_PERSISTENCE_AS_Q_DEF;
    Target t;
    t.queue = s.id.queue;
    t.copy = true;
    memcpy(t.correl, s.id.correl, 24);
    return place(qmgr, t, md, data) == Went::Queue;
}

static void readSub(Stmt& s, Subscription& sub) {
    sub.id.queue = s.str(0);
    sub.id.qmgr = s.str(1);
    if (s.bytes(2) == 24) memcpy(sub.id.correl, s.blob(2), 24);
    sub.opts = s.i32(3);
    sub.persist = s.i32(4);
}

static bool sameSubscriber(const Identity& a, const Identity& b) {
    return a.queue == b.queue && a.qmgr == b.qmgr && memcmp(a.correl, b.correl, 24) == 0;
}

/* Publications are matched by exact topic and subscription point; filters are kept with the
   subscription but not evaluated. The subscriptions of a topic join those of the earlier
   topics unless their subscriber is there already: a publication reaches each subscriber
   once, carrying all its topics in its header. */
static void collectSubs(const std::string& qmgr, const std::string& topic, const PsCommand& c,
                        const HVMD& md, bool othersOnly, std::vector<Subscription>& subs) {
    std::string pubQ = psName(std::string(md.ReplyToQ, 48));
    std::string pubQm = psName(std::string(md.ReplyToQMgr, 48));
    if (pubQm.empty()) pubQm = qmgr;
    Stmt s(E.db,
           "SELECT dq, dqmgr, correlid, opts, persist FROM sub WHERE qmgr = ?1"
           " AND topic = ?2 AND subpoint = ?3 ORDER BY id");
    s.bind(1, qmgr).bind(2, topic).bind(3, c.subPoint);
    while (s.step()) {
        Subscription sub;
        readSub(s, sub);
        if (othersOnly && sub.id.queue == pubQ && sub.id.qmgr == pubQm) continue;
        bool known = false;
        for (const Subscription& other : subs) known = known || sameSubscriber(other.id, sub.id);
        if (!known) subs.push_back(sub);
    }
}

/* `missed` counts the copies that did not reach their subscriber's queue. */
static int32_t publish(const std::string& qmgr, const PsCommand& c, const HVMD& md,
                       const std::string& data, int& missed) {
    static const char* kPubWords[] = {"RetainPub", "OtherSubsOnly", "CorrelAsId", "Local", "NoReg"};
    bool retain = false, othersOnly = false;
    for (const std::string& w : c.pubOpts) {
        bool known = false;
        for (const char* k : kPubWords) known = known || w == k;
        if (!known) return HVRCPS_UNKNOWN_OPTION;
        retain = retain || w == "RetainPub";
        othersOnly = othersOnly || w == "OtherSubsOnly";
    }
    int32_t o, p;
    PsCommand regOnly = c;
    regOnly.pubOpts.clear();
    if (subOptions(regOnly, o, p)) return HVRCPS_UNKNOWN_OPTION;
    if (int32_t why = checkLengths(c)) return why;
    std::vector<Subscription> subs;
    for (const std::string& topic : c.topics) {
        if (retain)
            Stmt(E.db,
                 "INSERT OR REPLACE INTO retained(qmgr, topic, subpoint, md, data)"
                 " VALUES(?1, ?2, ?3, ?4, ?5)")
                .bind(1, qmgr)
                .bind(2, topic)
                .bind(3, c.subPoint)
                .bindBlob(4, &md, sizeof md)
                .bindBlob(5, data.data(), (int)data.size())
                .run();
        collectSubs(qmgr, topic, c, md, othersOnly, subs);
    }
    for (const Subscription& sub : subs) missed += publishTo(qmgr, sub, md, data) ? 0 : 1;
    return 0;
}

/* The retained publication of a topic to a new subscriber; false when it did not reach the
   subscriber's queue. */
static bool sendRetained(const std::string& qmgr, const std::string& topic,
                         const std::string& subPoint, const Subscription& sub) {
    HVMD md = HVMD_DEFAULT;
    std::string data;
    {
        Stmt s(E.db,
               "SELECT md, data FROM retained WHERE qmgr = ?1 AND topic = ?2 AND subpoint = ?3");
        s.bind(1, qmgr).bind(2, topic).bind(3, subPoint);
        if (!s.step()) return true;
        memcpy(&md, s.blob(0), s.bytes(0) < (int)sizeof md ? s.bytes(0) : (int)sizeof md);
        data.assign((const char*)s.blob(1), s.bytes(1));
    }
    if (sub.opts & HVQM_SUB_INFORM_IF_RET) {
        PsCommand c;
        if (psDecode(md.Format, md.CodedCharSetId, data.data(), (int32_t)data.size(), c) == 0)
            data = markRetained(data, c);
    }
    return publishTo(qmgr, sub, md, data);
}

static int32_t regSub(const std::string& qmgr, const PsCommand& c, const HVMD& md, int& missed) {
    Subscription sub;
    if (int32_t why = subOptions(c, sub.opts, sub.persist)) return why;
    if (int32_t why = checkLengths(c)) return why;
    if (int32_t why = identity(qmgr, c, md, sub.opts & HVQM_SUB_CORREL_AS_ID, true, sub.id))
        return why;
    std::string filter = c.filters.empty() ? "" : c.filters[0];
    for (const std::string& topic : c.topics) {
        Stmt(E.db,
             "INSERT INTO sub(qmgr, topic, subpoint, dq, dqmgr, correlid, opts, persist,"
             " filter) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(qmgr, topic,"
             " subpoint, dq, dqmgr, correlid) DO UPDATE SET opts = ?7, persist = ?8,"
             " filter = ?9")
            .bind(1, qmgr)
            .bind(2, topic)
            .bind(3, c.subPoint)
            .bind(4, sub.id.queue)
            .bind(5, sub.id.qmgr)
            .bindBlob(6, sub.id.correl, 24)
            .bind(7, sub.opts)
            .bind(8, sub.persist)
            .bind(9, filter)
            .run();
    }
    if (sub.opts & (HVQM_SUB_NEW_PUBS_ONLY | HVQM_SUB_PUB_ON_REQ_ONLY)) return 0;
    for (const std::string& topic : c.topics)
        missed += sendRetained(qmgr, topic, c.subPoint, sub) ? 0 : 1;
    return 0;
}

static bool hasSub(const std::string& qmgr, const std::string& topic, const std::string& sp,
                   const Identity& id) {
    Stmt s(E.db,
           "SELECT 1 FROM sub WHERE qmgr = ?1 AND topic = ?2 AND subpoint = ?3 AND dq = ?4"
           " AND dqmgr = ?5 AND correlid = ?6");
    s.bind(1, qmgr)
        .bind(2, topic)
        .bind(3, sp)
        .bind(4, id.queue)
        .bind(5, id.qmgr)
        .bindBlob(6, id.correl, 24);
    return s.step();
}

/* The copies kept for a subscriber go with its last subscription. */
static void dropKeptCopies(const std::string& qmgr, const Identity& id) {
    Stmt(E.db,
         "DELETE FROM kept WHERE qmgr = ?1 AND dq = ?2 AND copy <> 0 AND correlid = ?3"
         " AND NOT EXISTS (SELECT 1 FROM sub WHERE qmgr = ?1 AND dq = ?2 AND dqmgr = ?4"
         " AND correlid = ?3)")
        .bind(1, qmgr)
        .bind(2, id.queue)
        .bindBlob(3, id.correl, 24)
        .bind(4, id.qmgr)
        .run();
    if (sqlite3_changes(E.db) == 0) return;
    settleMark(qmgr, id.queue, false);
    settleMark(qmgr, dlqOf(qmgr), false);
}

static int32_t deregSub(const std::string& qmgr, const PsCommand& c, const HVMD& md) {
    bool all = false, correl = false;
    for (const std::string& w : c.regOpts) {
        if (w == "DeregAll")
            all = true;
        else if (w == "CorrelAsId")
            correl = true;
        else if (w != "Local" && w != "Anon")
            return HVRCPS_UNKNOWN_OPTION;
    }
    if (!c.pubOpts.empty()) return HVRCPS_UNKNOWN_OPTION;
    Identity id;
    if (int32_t why = identity(qmgr, c, md, correl, false, id)) return why;
    if (all) {
        Stmt(E.db, "DELETE FROM sub WHERE qmgr = ?1 AND dq = ?2 AND dqmgr = ?3 AND correlid = ?4")
            .bind(1, qmgr)
            .bind(2, id.queue)
            .bind(3, id.qmgr)
            .bindBlob(4, id.correl, 24)
            .run();
        dropKeptCopies(qmgr, id);
        return 0;
    }
    if (int32_t why = checkLengths(c)) return why;
    for (const std::string& topic : c.topics)
        if (!hasSub(qmgr, topic, c.subPoint, id)) return HVRCPS_NOT_REGISTERED;
    for (const std::string& topic : c.topics)
        Stmt(E.db,
             "DELETE FROM sub WHERE qmgr = ?1 AND topic = ?2 AND subpoint = ?3 AND dq = ?4"
             " AND dqmgr = ?5 AND correlid = ?6")
            .bind(1, qmgr)
            .bind(2, topic)
            .bind(3, c.subPoint)
            .bind(4, id.queue)
            .bind(5, id.qmgr)
            .bindBlob(6, id.correl, 24)
            .run();
    dropKeptCopies(qmgr, id);
    return 0;
}

/* ---- the loop ----------------------------------------------------------------------------- */

static int32_t execute(const std::string& qmgr, const PsCommand& c, const Pending& p, int& missed) {
    if (c.command.empty()) return HVRCPS_NO_COMMAND;
    if (c.command == "Publish") return publish(qmgr, c, p.md, p.data, missed);
    if (c.command == "RegSub") return regSub(qmgr, c, p.md, missed);
    if (c.command == "DeregSub") return deregSub(qmgr, c, p.md);
    return HVRCPS_UNKNOWN_COMMAND;
}

/* One command inside its transaction. A failing command changes no subscription: its
   changes are rolled back to a savepoint before the reply is put. A command whose copies did
   not all reach their subscribers' queues is answered with the warning
   HVRCPS_DELIVERY_FAILED. */
static void process(const std::string& qmgr, const Pending& p) {
    PsCommand c;
    int missed = 0;
    int32_t why =
        psDecode(p.md.Format, p.md.CodedCharSetId, p.data.data(), (int32_t)p.data.size(), c);
    Stmt(E.db, "SAVEPOINT cmd").run();
    if (!why) why = execute(qmgr, c, p, missed);
    Stmt(E.db, why ? "ROLLBACK TO cmd" : "RELEASE cmd").run();
    if (why) Stmt(E.db, "RELEASE cmd").run();
    if (wantsReply(p.md))
        reply(qmgr, p.md, c.form, why ? why : missed ? HVRCPS_DELIVERY_FAILED : 0);
    else if (why)
        deadLetter(qmgr, p.md, p.data, why);
}

/* The commands waiting on the broker queues of queue manager ?1 at time ?2. */
#define VISIBLE_COMMANDS                                                                      \
    " FROM msg m JOIN queue q ON m.id > q.slot << 43 AND m.id < (q.slot + 1) << 43"           \
    " WHERE q.qmgr = ?1 AND q.broker <> 0 AND m.q = q.id AND m.put_uow = 0 AND m.get_uow = 0" \
    " AND m.lock_owner = 0 AND (m.expire_at IS NULL OR m.expire_at > ?2)"

/* The oldest command waiting on a broker queue of the queue manager, taken off its queue. */
static bool takeNext(const std::string& qmgr, Pending& p) {
    {
        Stmt s(E.db, "SELECT m.id, m.md, m.data, m.persist" VISIBLE_COMMANDS
                     " ORDER BY q.id, m.id & ?3 LIMIT 1");
        s.bind(1, qmgr).bind(2, nowMs()).bind(3, kMaxNumber);
        if (!s.step()) return false;
        p.id = s.i64(0);
        memcpy(&p.md, s.blob(1), s.bytes(1) < (int)sizeof p.md ? s.bytes(1) : (int)sizeof p.md);
        p.data.assign((const char*)s.blob(2), s.bytes(2));
        p.persistent = s.i32(3) == HVPER_PERSISTENT;
    }
    Stmt(E.db, "DELETE FROM msg WHERE id = ?1").bind(1, p.id).run();
    return true;
}

/* Runs a step of the broker in a transaction of its own, synced only when the step's command
   or something it placed or kept is persistent: it runs again synced then. The step returns
   false when it found nothing to do (and the transaction is left). */
template <class F>
static bool inTxn(F step) {
    for (bool full = false;; full = true) {
        Txn tx(true, full);
        uint64_t placed = E.persistPlaced;
        bool persistent = false;
        if (!step(persistent)) return false;
        if (full || (!persistent && placed == E.persistPlaced)) {
            tx.commit();
            return true;
        }
        E.placed.clear(); /* placed again by the synced run */
    }
}

/* Whether room may have come where messages are kept (a queue marked kKeptRoom). */
static bool roomMarked(const std::string& qmgr) {
    Stmt s(E.db, "SELECT 1 FROM queue WHERE qmgr = ?1 AND kept = ?2 LIMIT 1");
    s.bind(1, qmgr).bind(2, kKeptRoom);
    return s.step();
}

/* A run places the messages kept for want of room first, where room may have come, then
   processes the commands. Each command's publications and replies wake the gets waiting for
   them as soon as it is committed. */
int32_t brokerRun(const std::string& qmgr) {
    int32_t n = 0;
    bool marked = false;
    {
        Txn tx(false, false);
        marked = roomMarked(qmgr);
    }
    if (marked) {
        inTxn([&](bool&) {
            flushMarked(qmgr);
            return true;
        });
        notifyChanges(E.placed);
        E.placed.clear();
    }
    while (inTxn([&](bool& persistent) {
        Pending p;
        if (!takeNext(qmgr, p)) return false;
        persistent = p.persistent;
        process(qmgr, p);
        return true;
    })) {
        n++;
        notifyChanges(E.placed);
        E.placed.clear();
    }
    return n;
}

void brokerPump(const std::string& qmgr) {
    if (!brokerOn()) return;
    try {
        brokerRun(qmgr);
    } catch (const DbError&) {
        /* the commands stay on their queues, the kept messages in the store, for the next
           run */
        E.placed.clear();
    }
}

/* Work a process left to the broker when it ended between a commit and its run: commands
   visible on a broker queue, room marked where messages are kept. */
void brokerResume(const std::string& qmgr) {
    if (!brokerOn()) return;
    try {
        Txn tx(false, false);
        Stmt s(E.db, "SELECT 1" VISIBLE_COMMANDS " LIMIT 1");
        s.bind(1, qmgr).bind(2, nowMs());
        if (!roomMarked(qmgr) && !s.step()) return;
    } catch (const DbError&) {
        return; /* found again by the next look */
    }
    brokerPump(qmgr);
}

bool brokerQueueDefined(const std::string& qmgr, const std::string& queue) {
    if (!keptFor(qmgr, queue)) return false;
    setMark(qmgr, queue, kKeptRoom);
    queuesTouched();
    return true;
}

} // namespace hvqm
