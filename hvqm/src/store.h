/* Internal declarations of the local queue manager: the process-wide engine state, the
   SQLite store and the helpers shared by the call implementations. */
#ifndef HVQM_STORE_H
#define HVQM_STORE_H

#include <sqlite3.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "hvqi.h"
#include "hvqmctl.h"

#define HVQM_EXPORT extern "C" __attribute__((visibility("default")))

namespace hvqm {

/* A failed SQLite call: the statement's result code. Thrown by the store helpers and turned
   into a reason at the entry of each call. */
struct DbError {
    int rc;
};
/* The rc of a DbError when the store's file no longer has its name (removed, or another file
   put in its place): the process's connections are broken (HVRC_CONNECTION_BROKEN). */
static const int kStoreLost = 0x7F0000 | SQLITE_NOTFOUND;

/* Result of a call: completion code and reason. */
struct Res {
    int32_t cc = HVCC_OK;
    int32_t rc = HVRC_NONE;
    bool ok() const { return cc == HVCC_OK; }
    bool failed() const { return cc == HVCC_FAILED; }
};
inline Res fail(int32_t rc) { return Res{HVCC_FAILED, rc}; }
inline Res warn(int32_t rc) { return Res{HVCC_WARNING, rc}; }
inline Res okRes() { return Res{}; }

struct QueueRow {
    int64_t id = 0;
    std::string qmgr, name;
    int32_t qtype = HVQT_LOCAL, deftype = HVQDT_PREDEFINED, modelDeftype = HVQDT_TEMPORARY_DYNAMIC;
    int32_t maxDepth = 5000, maxMsgLength = 4194304, backoutThreshold = 0;
    std::string boqName, descr, cdate, ctime;
    int32_t getInhibited = 0, putInhibited = 0, shareable = 1;
    int32_t defInput = HVOO_INPUT_SHARED, defPersistence = 0, defPriority = 0;
    int64_t ownerConn = 0;
    int32_t ownerHobj = 0;
    int32_t depth = 0;  /* counted where asked for (queueDepth) */
    int32_t broker = 0; /* the broker reads its commands from this queue */
    int32_t kept = 0;   /* the broker keeps messages for it: kKeptNone, kKeptWaiting, kKeptRoom */
    int32_t ix = 0;     /* ids of its messages indexed: kIxMsgId, kIxCorrelId */
    int64_t base = 0;   /* rowid of its own row; its messages' follow (see msgRowid) */
};
static const int32_t kIxMsgId = 1, kIxCorrelId = 2;
/* A queue's mark of the messages the broker keeps for want of room (queue.kept): none; some,
   with no room since they were last tried; some, and room may have come since, so a broker
   run is due (the one started by whatever made the room or, when that process ended first,
   the next connect, get or run of any process). */
static const int32_t kKeptNone = 0, kKeptWaiting = 1, kKeptRoom = 2;
/* A message's rowid: its queue's base (slot << 43), 10 - priority and its number in the
   queue, so that rowid order is the order a get takes messages in. */
static const int64_t kSlotSpan = (int64_t)1 << 43;
static const int64_t kMaxNumber = ((int64_t)1 << 39) - 1;
inline int64_t msgRowid(int64_t base, int32_t prio, int64_t number) {
    return base | ((int64_t)(10 - prio) << 39) | number;
}

struct QmgrRow {
    std::string name, dlq, descr, cdate, ctime;
    int32_t ccsid = 1208, platform = HVPL_UNIX;
};

/* Position in a message group: the group being put or read in logical order and its next
   sequence number; for browsing also the group's first message, where the search for the
   next group goes on. */
struct GroupPos {
    bool active = false;
    unsigned char id[24] = {0};
    int32_t seq = 0;     /* last number put, or next number to read */
    int64_t firstId = 0; /* 0: no group browsed yet */
};

/* One destination of a distribution list: its queue, or why it did not open. */
struct Dest {
    int64_t qid = 0;
    std::string name;
    int32_t cc = HVCC_OK, rc = HVRC_NONE;
    int32_t defPersist = 0; /* the queue's default persistence when it was opened */
};

struct Obj {
    HOBJ hobj = 0;
    int32_t type = HVOT_Q;
    int32_t options = 0;
    int64_t qid = 0;        /* queue row; 0 for the queue-manager object */
    int64_t base = 0;       /* the rowid range of its messages starts after this */
    std::string name;       /* queue name as opened (the dynamic queue's own name) */
    int32_t defPersist = 0; /* the queue's default persistence when it was opened */
    bool tempOwner = false; /* made a temporary dynamic queue: deleted at close */
    bool closed = false;
    /* browse cursor */
    bool cursorValid = false;
    int64_t cursorId = 0;
    int64_t lockedId = 0; /* message locked by this handle, 0 none */
    bool waited = false;  /* its last get found no message at its first look */
    /* context saved by the last get with save-all-context */
    bool savedCtx = false;
    HVMD ctx{};
    std::vector<Dest> dests; /* a distribution list: one per destination */
    GroupPos putGrp;         /* group being put in logical order */
    GroupPos getGrp;         /* group being got in logical order */
    GroupPos browseGrp;      /* group being browsed in logical order */
    /* the messages of groups a browse in logical order returned since it started from the
       first message (row ids): never returned again, when what is left of their group starts
       afresh (its first message taken or expired under the cursor) */
    std::set<int64_t> browsedIds;
    size_t browsedKeep = 0;   /* how many it keeps before it forgets those no longer there */
    bool uowGrpSaved = false; /* getGrp at the start of the unit of work, for a backout */
    GroupPos uowGrp;
    bool uowPutGrpSaved = false; /* putGrp at the start of the unit of work, for a backout */
    GroupPos uowPutGrp;
};

struct Conn {
    std::mutex mu; /* held by the call working on the connection (not while a get
                                   sleeps) */
    HCONN hconn = 0;
    int64_t id = 0; /* conn row; also the unit-of-work id in message rows */
    std::string qmgr;
    int32_t ccsid = 1208; /* the queue manager's, as at the connect */
    uint64_t thread = 0;  /* token of the connecting thread */
    std::map<HOBJ, std::shared_ptr<Obj>> objs;
    std::atomic<bool> closed{false};
    /* its store's file lost its name under it: every call answers HVRC_CONNECTION_BROKEN,
       a disconnect lets the handle go */
    std::atomic<bool> lost{false};
    bool uowBegun = false;   /* global unit of work started by HVBEGIN */
    int32_t uncommitted = 0; /* rows touched by the open unit of work */
    bool uowPersistent = false;
    /* the unit is to be backed out (the queue manager backed it out, or a back-out of the
       program's failed): a commit backs out what is left and says 2003 */
    std::atomic<bool> uowBackedOut{false};
    bool uowBroker = false;    /* its commit starts a broker run: it put to a broker queue */
    std::set<int64_t> uowWake; /* wake keys of what it put and took: its end may release gets */
};

struct Injection {
    std::string call;
    int32_t remaining = 0; /* next-N mode: calls left */
    int32_t nth = 0;       /* nth mode: calls to skip before the one that fails */
    int32_t cc = 0, rc = 0;
    bool perform = false; /* the call runs, then answers cc/rc instead of its own */
};

/* Cached prepared statement, reset on scope exit. */
class Stmt {
  public:
    Stmt(sqlite3* db, const char* sql);
    ~Stmt();
    Stmt& bind(int i, int64_t v);
    Stmt& bind(int i, const std::string& v);
    Stmt& bindBlob(int i, const void* p, int n);
    Stmt& bindNull(int i);
    bool step(); /* true: a row; false: done */
    void run() {
        while (step()) {}
    }
    int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
    int32_t i32(int c) const { return sqlite3_column_int(s_, c); }
    std::string str(int c) const;
    const void* blob(int c) const { return sqlite3_column_blob(s_, c); }
    int bytes(int c) const { return sqlite3_column_bytes(s_, c); }
    bool isNull(int c) const { return sqlite3_column_type(s_, c) == SQLITE_NULL; }

  private:
    sqlite3_stmt* s_;
};

/* One short SQLite transaction; rolled back unless committed. Only under the store lock. */
class Txn {
  public:
    Txn(bool write, bool fullSync);
    ~Txn();
    void commit();

  private:
    bool done_ = false;
    bool write_;
};

/* A lock held for a few instructions by threads that often come at once: a waiter spins,
   yielding now and then, instead of sleeping and being woken. */
class Spin {
  public:
    void lock() {
        for (int i = 0; flag_.exchange(true, std::memory_order_acquire); i++) {
            while (flag_.load(std::memory_order_relaxed)) relax(i++);
        }
    }
    void unlock() { flag_.store(false, std::memory_order_release); }
    static void relax(int i); /* a pause, or a yield every so often */
  private:
    std::atomic<bool> flag_{false};
};

/* Work of one call in a write transaction, handed to runBatched: the calls of several threads
   that wait for the store at once share one transaction. A body that fails (throws) after a
   change has it undone only when it is `atomic`; the others change nothing before they fail.
   The sync of a transaction is chosen before it begins (SQLite cannot change it inside one). */
struct Job {
    std::function<void()> body;
    bool full = false;      /* the transaction is synced at its commit */
    bool atomic = false;    /* its changes stand or fall together */
    bool redo = false;      /* set by an atomic body: undo, to be made again (synced) */
    std::set<int64_t> wake; /* wake keys of the gets the commit may release */
    int err = 0;            /* SQLite's code when the job or its commit failed */
    std::atomic<bool> done{false};
};

struct Engine {
    /* Lock order: a connection's mu, then smu, then mu; mu is held only briefly. */
    std::mutex mu;                      /* connections, handles, injections, features */
    Spin journalMu;                     /* the journal */
    std::atomic<int> injectionCount{0}; /* injections.size(), read without mu */
    std::mutex smu;                     /* the store: the SQLite handle and everything below it */
    std::mutex waitMu;                  /* with cv: changes made in this process */
    std::condition_variable cv;         /* a change that may release a waiting get */
    std::atomic<uint64_t> changeSeq{0}; /* bumped with every notify */
    /* the batches of runBatched; a job's thread that sleeps until its batch is done takes
       batchSleepMu before it lets batchMu go, and the batch's end takes it to wake them */
    Spin batchMu;
    std::mutex batchSleepMu;
    std::condition_variable batchCv;
    std::vector<Job*> pending, running;
    std::atomic<bool> batching{false};
    int batchSleepers = 0;
    std::atomic<int> batchSpinners{0}; /* threads spinning in the wait (see cpuToSpare) */
    sqlite3* db = nullptr;
    std::map<const char*, sqlite3_stmt*> stmts; /* keyed by the SQL literal */
    std::map<int64_t, QueueRow> queues;         /* rows read since the queues last changed */
    uint64_t queuesStamp = 0;                   /* queuesStamp() when they were read */
    int pid = 0;
    int64_t pstart = 0;         /* this process's start time (see processStart) */
    bool forked = false;        /* set in a child after fork: the store must be reopened */
    uint64_t persistPlaced = 0; /* persistent messages placed, for choosing the sync */
    int curSync = -1;           /* current PRAGMA synchronous */
    std::string path;
    std::map<HCONN, std::shared_ptr<Conn>> conns;
    std::map<uint64_t, HCONN> byThread;
    HCONN nextHconn = 0x01000001;
    HOBJ nextHobj = 101;
    std::atomic<uint64_t> idCounter{0};
    unsigned char nonce[8] = {0};
    std::string userId, applName;
    std::atomic<bool> featDistLists{true}, featGroups{true}, featBroker{true}, featMdV2{true};
    std::atomic<bool> featWakeUp{true}; /* changes wake waiting gets through the turn file */
    std::vector<Injection> injections;
    std::deque<HVQMJOURNAL> journal;
    bool haveCd = false; /* a client channel definition was received */
    HVCD lastCd{};
    int32_t journalSeq = 0;
    std::atomic<int64_t> lastRecovery{0}; /* monoMs() of the last recovery */
    std::set<int64_t> placed; /* wake keys of what the broker placed since it last woke them */
};

extern Engine& E;

/* Store */
int32_t openStore(); /* 0 or a reason; opens lazily, reopens after fork;
                                           under the store lock */
void recoverDead();  /* backs out the work of connections of dead processes */
/* Which waiting gets a change may release: a queue's id (> 0) stands for every get waiting on
   the queue, wakeKey(queue, id, correl) (< 0) for the gets of the queue that select a message
   by that message id or correlation id (and the few other ids that share its way: a queue's
   ids have kIdWays, the first half for message ids), wakeKey(queue, nullptr, false) for those
   that select none. A change that releases only some gets of a queue wakes only those: the
   replies to requesters that share a queue, each taking its own by its id, wake one each. */
static const int kIdWays = 64;
int64_t wakeKey(int64_t qid, const unsigned char* id, bool correl);
/* The queue and way (kIdWays: the gets that select no id) of a key of wakeKey. */
inline void wakeKeyParts(int64_t key, int64_t* qid, int* way) {
    int64_t v = -key - 1;
    *qid = v / (kIdWays + 1);
    *way = (int)(v % (kIdWays + 1));
}
/* The keys of the gets a message of the queue may release once it is there, added to `keys`:
   those that select none of its ids or one of them; for a message of a group every get of the
   queue (it may complete its group, or start what is left of one). */
void messageWakes(int64_t qid, const HVMD& md, std::set<int64_t>& keys);
/* A change that may release the gets of a key (0: every get), made visible by a committed
   transaction. */
void notifyChange(int64_t key = 0);
void notifyChanges(const std::set<int64_t>& keys);
int64_t nowMs(bool roundUp = false); /* wall clock, milliseconds; shared with other processes */
int64_t monoMs();                    /* monotonic clock, for intervals within the process */
int64_t processStart(int pid);       /* start time of a process, -1 unknown */
/* Reads a small file (of /proc) whole into `buf`, ended by a zero byte: its length, -1 when
   it cannot be read. */
ssize_t readSmallFile(const char* path, char* buf, size_t size);
/* Whether a waiter may spin: only while the machine has a CPU to spare for it. */
bool cpuToSpare();
bool processAlive(int pid, int64_t start);
/* Processes that have the store open (live.cpp): each holds a byte of the store's file locked,
   at its key, for as long as it has the store open. liveOpen takes this process's key (0, or
   HVRC_Q_MGR_NOT_AVAILABLE when the file cannot be locked) and tells whether no other process
   has the store open; liveClose lets it go, once SQLite has closed the file. */
int32_t liveOpen(const std::string& path, bool* alone);
void liveClose();
int64_t liveKey();
/* Whether the store's file still has its name: the name holds the very file this process
   opened (one stat). True while the store is not open. */
bool liveSameFile();
bool liveHeld(int64_t key); /* a process that has this store open holds the key */
void liveForked();          /* in a child after fork: the parent's key is not this one's */
/* Writers' turns between processes (wlock.cpp): opened with the store (0, also when writers
   must go without turns, or HVRC_Q_MGR_NOT_AVAILABLE when the name holds something that is not
   this user's own file); a write transaction takes the turn before it begins and gives it
   when it ends. */
int32_t turnsOpen(const std::string& path);
void turnsClose();
void turnsForked(); /* in a child after fork: the gets asleep on a mapping are not its own */
/* The store the turn file keeps queue states of: this one, by its id (see shared.cpp). */
void turnsBind(uint64_t store);
/* Drops the queue states the file keeps, inside the caller's write transaction: a process that
   opens the store when no other has it open does, as they were kept for the store file as it
   was when some process last had it open, which a restored or copied one is not. */
void turnsForget();
/* A transaction began: the turn file is checked again before its states are used. */
void turnsTxnBegun();
void turnTake();
void turnGive();
/* Waiting gets (wlock.cpp): counters in the turn file, one for each of kWakeSlots groups of
   queues, and as many for the gets that select by an id, that every change which may release
   a get waiting on one of those (its wake key) bumps (notifyChange), in any process; gets sleep
   on their key's. */
struct ChangeMark {
    uint64_t gen; /* which opening of the file the value is of */
    int slot;
    uint32_t value;
};
ChangeMark changeMark(int64_t key);
void changeBump(int64_t key); /* 0: every counter */
/* Sleeps, with `lk` (the caller's connection) let go, until the counter moves from the mark or
   until `until`; false at once when the file cannot be used: the caller then looks for changes
   itself every kPollMs. Takes the store lock; changeMark and changeBump need it held. */
bool changeWait(std::unique_lock<std::mutex>& lk, const ChangeMark& m,
                std::chrono::steady_clock::time_point until);
static const int kPollMs = 10;
/* Files beside the store (files.cpp): opened for reading and writing only when the name holds
   this user's own regular file with one name (never through a link; anything else is Foreign,
   said once on stderr), made with mode 0600 when absent and `create`; an own file that others
   could read or write is made private. */
enum class OwnFile { Ok, Absent, Foreign, Failed };
OwnFile openOwnFile(const char* path, bool create, int* fd);
/* The same check of a name without opening the file for use (closing such a handle would drop
   the locks SQLite holds on it): 0, or HVRC_Q_MGR_NOT_AVAILABLE. */
int32_t checkOwnFile(const std::string& path, bool create, bool* made = nullptr);
/* Writes "hvqm: <text>" to stderr, once per text in the life of the process. */
void noteOnce(const std::string& text);
std::mutex& noteLock(); /* noteOnce's, taken before a fork */
/* Name of the VFS that checks the store's files and injects store faults (fault.cpp); NULL:
   the default VFS. */
const char* faultVfsName();
/* Runs the job under the store lock inside a write transaction, maybe shared with other
   threads' jobs; returns when it is committed or undone (err set when the store failed). */
void runBatched(Job& j);
bool loadQueue(int64_t id, QueueRow& q);
/* The queue's row as last read, inside the caller's transaction: read again when a queue was
   changed since (or always, without a usable turn file). Null when the queue is gone; its
   depth is not counted. Valid until the store lock is let go. */
const QueueRow* queueNow(int64_t id);
/* Queue states shared by the processes (shared.cpp), inside the caller's write transaction.
   Room for a message on the queue: the number it takes, 0 when the queue is full (its maximum
   depth reached or its numbers used up). */
int64_t admitMessage(const QueueRow& q, int32_t prio);
/* `n` messages of the queue removed by the transaction. */
void messagesRemoved(int64_t qid, int32_t n);
/* The queue's messages, counted. */
int32_t queueDepth(const QueueRow& q);
/* The queue deleted; every queue deleted; a queue's row changed (every process reads the
   queues' rows again). */
void queueDeleted(int64_t qid);
void allQueuesDeleted();
void queuesTouched();
/* A number that moves whenever a queue's row changes; false when there is none (without a
   usable turn file), and rows must be read every time. */
bool queuesStamp(uint64_t* stamp);
/* The end of a write transaction (Txn): after its commit the shared states follow what it
   did, rolled back they forget it; a job's part of it (from sharedMark) undone. */
void sharedCommitted();
void sharedRolledBack();
/* A test's: on, the committed changes wait (as if the process stopped after each commit);
   off, they are made. Under the store lock. */
void sharedHold(bool on);
size_t sharedMark();
void sharedUndo(size_t mark);
/* The store closed: what this process knew of the states is dropped. */
void sharedReset();
/* Indexes the message or correlation ids (kIxMsgId, kIxCorrelId) of a queue's messages from now
   on, inside the caller's write transaction. */
void indexIds(int64_t qid, int32_t which);
bool findQueue(const std::string& qmgr, const std::string& name, QueueRow& q);
bool loadQmgr(const std::string& name, QmgrRow& m);
void ensureQmgr(const std::string& name);
int64_t insertQueue(const QueueRow& q); /* 0 when the name exists */
void deleteQueue(int64_t id);
/* Backs out a unit of work inside the caller's write transaction; true when that made room on
   a queue the broker keeps messages for (see keptRoom). */
bool backoutUow(int64_t connId);
/* Room may have come, inside the caller's write transaction, on a queue (`qid`) or on the
   queues a unit of work took from (`puts`: put to): those the broker keeps messages for are
   marked kKeptRoom. True when there was one: the caller starts a broker run after its
   commit. */
bool keptRoom(int64_t qid);
bool keptRoomOfUnit(int64_t connId, bool puts);
int32_t dbReason(const DbError& e);

/* Helpers */
std::string fieldStr(const char* f, int n); /* up to NUL, trailing blanks cut */
void strField(char* f, int n, const std::string& s, char pad);
bool validName(const std::string& s);
std::string hex(const unsigned char* p, int n);
void newId(unsigned char out[24]);
bool isZero(const unsigned char* p, int n);
std::string defaultQmgrName();

} // namespace hvqm

#endif
