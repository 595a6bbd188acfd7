/* Pieces of the queue calls shared between their files: placing a message on a queue,
   distribution lists, message groups and the broker. All run under the engine lock, inside
   the caller's transaction where they touch the store. */
#ifndef HVQM_CALLS_H
#define HVQM_CALLS_H

#include "store.h"

namespace hvqm {

static const int32_t kMaxUncommitted = 10000;
static const int32_t kQmgrMaxMsgLength = 104857600;

bool groupsOn();
bool distListsOn();
bool strucIs(const char* p, const char* id);

/* A message ready to be placed: the descriptor as stored (context, ids and group fields
   filled; Priority and Persistence as the caller asked), its data and its unit of work. */
struct PutMsg {
    HVMD s = HVMD_DEFAULT;
    int32_t len = 0;
    const void* buf = nullptr;
    int64_t uow = 0; /* connection id under syncpoint, else 0 */
};
/* Where a message went: priority and persistence as resolved for its queue. */
struct Placed {
    int64_t qid = 0;
    int32_t prio = 0, persist = 0;
    std::string queue;
    bool broker = false; /* the queue is read by the broker */
};
/* What a put placed in all. */
struct PutResult {
    int32_t placed = 0;
    bool persistent = false;
    bool broker = false;
    std::set<int64_t> wake; /* the gets its messages may release (wake keys) */
    void add(const Placed& p, const HVMD& s) {
        placed++;
        persistent = persistent || p.persist == HVPER_PERSISTENT;
        broker = broker || p.broker;
        messageWakes(p.qid, s, wake);
    }
};

/* Places a message on a queue inside the caller's transaction; checks what the queue allows.
   A warning (priority above the maximum) still places it. */
Res placeMsg(int64_t qid, const PutMsg& m, Placed& out);
/* Persistence of a message on a queue: "as queue definition" resolved. */
int32_t resolvePersistence(int32_t asked, int32_t queueDefault);

/* Put-message options and descriptor checks that need no store; `list` when the handle is a
   distribution list. */
Res checkPut(const HVMD* md, const HVPMO* pmo, int32_t len, const void* buf);
Res checkMd(const HVMD* md);
/* The stored descriptor of a put: the caller's fields, context as the options and the handle
   allow, group fields from the handle's group state (the new state in `next`). */
Res prepareMsg(Conn& c, const Obj& o, HVMD* md, const HVPMO* pmo, PutMsg& m, GroupPos& next);
/* The queue manager's identity and origin context (none: the empty context). */
void fillIdentity(HVMD& s, bool none);
void fillOrigin(HVMD& s, bool none);
/* A new message id when the options ask for one or the descriptor's is zero, a new
   correlation id when the options ask for one. */
void newIds(HVMD& s, int32_t opts);
/* Copies what a put gives back (ids, context, group fields) into the caller's descriptor;
   ids that a list's put-message records carry (HVPMRF_ bits) stay as they are. */
void writeBack(HVMD* md, const HVMD& s, int32_t idsInRecords);

/* Distribution lists. */
Res openList(const Conn& c, HVOD* od, int32_t opts, Obj& o, std::string& detail);
Res putList(Conn& c, Obj& o, HVMD* md, HVPMO* pmo, PutMsg& m, PutResult& done, std::string& detail);
/* True when one of the list's destinations would store the message persistently (by the
   defaults the queues had at the open; the put checks again). */
bool listPersistent(const Obj& o, int32_t asked);

/* Gets. */
static const int32_t kBrowseBits =
    HVGMO_BROWSE_FIRST | HVGMO_BROWSE_NEXT | HVGMO_BROWSE_MSG_UNDER_CURSOR;
struct GetArgs {
    HVMD* md;
    HVGMO* gmo;
    int32_t bufLen;
    void* buf;
    int32_t* dataLen;
    int32_t opts;
    int32_t match;
};
/* One attempt of a get in a write transaction (shared with other threads' calls), after a
   look without one when `look`; HVRC_NO_MSG_AVAILABLE when nothing matches now. Takes the
   store lock; the caller holds the connection's. */
Res tryGet(Conn& c, Obj& o, GetArgs& a, bool look, std::string& detail);
/* The changes a waiting get sleeps until (a wake key): those that may release a get that
   selects by its ids, or any get of its queue. */
int64_t waitKey(Obj& o, const GetArgs& a);
/* The ids (kIxMsgId, kIxCorrelId) a get selects by. */
int32_t idsSelected(const GetArgs& a);
/* Has the queue index the ids the get selects by, from now on (once per queue). Takes the
   store lock. */
void indexSelection(const Obj& o, const GetArgs& a);
/* Lock owner value of a handle; releasing the lock of the message the handle locked if
   `owner` holds it. */
int64_t lockOwner(const Conn& c, const Obj& o);
void unlockRow(const Obj& o, int64_t owner);
/* Records in the store the group a handle's gets are in (pos, none when it is not active). */
void storeGetGroup(const Conn& c, const Obj& o, const GroupPos& pos);

/* Broker: places the messages it keeps for want of room where room may have come, and
   processes the pending commands of a queue manager, each in its own transaction. Runs
   outside any transaction, under the store lock. */
void brokerPump(const std::string& qmgr);
int32_t brokerRun(const std::string& qmgr); /* also when switched off; returns the count */
/* A run when a process that ended left work to the broker (commands visible, room marked
   where messages are kept): made at a connect and by gets, when they back out the work of
   dead processes. */
void brokerResume(const std::string& qmgr);
/* A queue defined, or defined again, inside the define's transaction: marked kKeptRoom when
   messages are kept that it may take. True when it was: a run follows the commit. */
bool brokerQueueDefined(const std::string& qmgr, const std::string& queue);
bool brokerOn();

} // namespace hvqm

#endif
