/* The SQLite store of the local queue manager: opening and checking the file, the schema,
   recovery of dead processes' units of work, and the queue and queue-manager rows. */
#include <dlfcn.h>
#include <sched.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <stddef.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "store.h"

namespace hvqm {

/* fork(): the process's own locks are taken before it forks, in their order (the store, the
   connections and handles, the changes, the batches and their sleepers, the journal, the
   once-said notes), so that the child finds none of them held by a thread it does not have,
   in particular none of SQLite's; both sides give them back, the child starts its condition
   variables afresh (they count the parent's sleeping threads), and it reopens the store at
   its first connect (checked without a getpid call on every call). A connection's own lock
   is not taken: the child uses none of its parent's connections.

   The handlers are registered at the first opening of the store (forkHandlersOwn), for
   programs that call this library directly. A library that loads the binding takes them over
   first (hvqmForkHandlers) and runs them after its own locks, which its connects hold while
   they wait for these: then they are never registered, or, registered before the hand-over
   (a program that used the binding directly first), do nothing from then on. gForkState says
   so (kDriven) and counts the forks whose registered handlers took the locks before the
   hand-over (the library waits for them before it connects). A handler run twice for one fork
   (registered and run by the library) takes and gives back the locks once: tForkHeld is the
   forking thread's. */
static const uint32_t kDriven = 1u << 31;
static std::atomic<uint32_t> gForkState{0};
static thread_local bool tForkHeld = false; /* this thread's fork holds the locks */
static thread_local bool tForkOwn = false;  /* ... counted in gForkState */

static void forkPrepare() {
    if (tForkHeld) return;
    E.smu.lock();
    E.mu.lock();
    E.waitMu.lock();
    E.batchMu.lock();
    E.batchSleepMu.lock();
    E.journalMu.lock();
    noteLock().lock();
    tForkHeld = true;
}

/* False when this thread's fork did not take them (or gave them back already). */
static bool forkGiveBack() {
    if (!tForkHeld) return false;
    noteLock().unlock();
    E.journalMu.unlock();
    E.batchSleepMu.unlock();
    E.batchMu.unlock();
    E.waitMu.unlock();
    E.mu.unlock();
    E.smu.unlock();
    tForkHeld = false;
    if (tForkOwn) gForkState.fetch_sub(1);
    tForkOwn = false;
    return true;
}

static void forkParent() { forkGiveBack(); }

static void forkChild() {
    /* the parent's batch, if one was between two transactions, has no thread here */
    E.batching = false;
    E.batchSleepers = 0;
    E.batchSpinners = 0;
    E.pending.clear();
    E.running.clear();
    /* A condition variable counts the threads asleep on it, and a broadcast waits until those
       it wakes have taken note: the parent's sleepers are not in the child, so the child's
       first broadcast would wait for ever. Both start afresh (their mutexes are held here). */
    new (&E.cv) std::condition_variable();
    new (&E.batchCv) std::condition_variable();
    if (!forkGiveBack()) return; /* plain mutexes: the forking thread unlocks them here too */
    gForkState &= kDriven;       /* the forks of the parent's other threads are not this one's */
    E.forked = true;
    liveForked();
    turnsForked();
}

static int forkBusy() { return (gForkState.load() & ~kDriven) != 0; }

/* The registered prepare handler: nothing once a library runs the handlers. */
static void forkPrepareOwn() {
    if (tForkHeld) return;
    uint32_t s = gForkState.load();
    do {
        if (s & kDriven) return;
    } while (!gForkState.compare_exchange_weak(s, s + 1));
    tForkOwn = true;
    forkPrepare();
}

static void forkHandlersOwn() {
    static std::atomic<bool> registered{false};
    if (!(gForkState.load() & kDriven) && !registered.exchange(true))
        pthread_atfork(forkPrepareOwn, forkParent, forkChild);
}

/* Never destroyed: a call on another thread may still run while the process exits. */
Engine& E = *new Engine();

static const int32_t kAppId = 0x48565131; /* "HVQ1": marks a file as this store */
static const int32_t kSchemaVersion = 9;

HVQM_EXPORT const HVFORKHANDLERS* hvqmForkHandlers() {
    static const HVFORKHANDLERS handlers = {forkPrepare, forkParent, forkChild, forkBusy};
    gForkState |= kDriven;
    return &handlers;
}

int64_t nowMs(bool roundUp) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000 + (ts.tv_nsec + (roundUp ? 999999 : 0)) / 1000000;
}

int64_t monoMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* ---- statements and transactions -------------------------------------------------- */

Stmt::Stmt(sqlite3* db, const char* sql) {
    auto it = E.stmts.find(sql);
    if (it != E.stmts.end()) {
        s_ = it->second;
    } else {
        int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
        if (rc != SQLITE_OK) throw DbError{rc};
        E.stmts[sql] = s_;
    }
}
Stmt::~Stmt() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
}
Stmt& Stmt::bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), (int)v.size(), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bindBlob(int i, const void* p, int n) {
    sqlite3_bind_blob(s_, i, n ? p : "", n, SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bindNull(int i) {
    sqlite3_bind_null(s_, i);
    return *this;
}
bool Stmt::step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError{sqlite3_extended_errcode(sqlite3_db_handle(s_)) & 0xFF};
}
std::string Stmt::str(int c) const {
    const unsigned char* t = sqlite3_column_text(s_, c);
    return t ? std::string((const char*)t, sqlite3_column_bytes(s_, c)) : std::string();
}

static void exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(E.db, sql, nullptr, nullptr, &err);
    sqlite3_free(err);
    if (rc != SQLITE_OK) throw DbError{rc};
}

/* Persistent work is synced at commit (FULL); everything else is only written (NORMAL), which
   in WAL mode survives a crash of the process but not of the machine. */
static void setSync(bool full) {
    int want = full ? 2 : 1;
    if (E.curSync == want) return;
    exec(full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
    E.curSync = want;
}

/* Statements kept prepared: a call's transaction is a few steps, not a parse each. */
/* The store's file removed or replaced under the process: nothing more is read from or written
   to it, its connections are broken (a connect opens the store the name holds now). Said once
   on stderr. Under the store lock. */
static void storeLost() {
    /* its close must not move the log into the lost file and remove the log and shared
       memory by name: those names may be a new store's by then */
    sqlite3_db_config(E.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    noteOnce(E.path +
             ": the store file was removed or replaced while this process used it; its"
             " connections are broken (2009), and what the removed file held is lost");
    std::lock_guard<std::mutex> lk(E.mu);
    for (auto& c : E.conns) c.second->lost = true;
}

/* Whether the file SQLite opened as the store no longer has its name (removed, or another
   file at the name): SQLite compares what the name holds with its own open file, one stat. */
static bool storeMoved() {
    int moved = 0;
    return E.db &&
           sqlite3_file_control(E.db, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved;
}

static bool gOpening = false; /* the store being opened: a file lost now is opened again */

Txn::Txn(bool write, bool fullSync) : write_(write) {
    if (storeMoved()) {
        if (!gOpening) storeLost();
        throw DbError{kStoreLost};
    }
    setSync(fullSync);
    if (write) turnTake();
    try {
        Stmt(E.db, write ? "BEGIN IMMEDIATE" : "BEGIN").run();
    } catch (const DbError&) {
        if (write) turnGive();
        throw;
    }
    turnsTxnBegun();
}
Txn::~Txn() {
    if (!done_) {
        try {
            Stmt(E.db, "ROLLBACK").run();
        } catch (const DbError&) {
            /* nothing was open any more */
        }
        if (write_) sharedRolledBack();
    }
    if (write_) turnGive();
}
void Txn::commit() {
    Stmt(E.db, "COMMIT").run();
    done_ = true;
    if (write_) sharedCommitted();
}

int32_t dbReason(const DbError& e) {
    if (e.rc == kStoreLost) return HVRC_CONNECTION_BROKEN;
    switch (e.rc & 0xFF) {
        case SQLITE_FULL:
            /* said, as a full queue is not: the library gives both the same reason */
            noteOnce(E.path +
                     ": the disk that holds the store is full; calls that write to it"
                     " fail with 2192 until there is room");
            return HVRC_STORAGE_MEDIUM_FULL;
        case SQLITE_NOMEM: return HVRC_STORAGE_NOT_AVAILABLE;
        case SQLITE_NOTADB:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_CORRUPT:
        case SQLITE_IOERR:
        case SQLITE_PERM: return HVRC_Q_MGR_NOT_AVAILABLE;
        default: return HVRC_UNEXPECTED_ERROR;
    }
}

/* ---- helpers ---------------------------------------------------------------------- */

std::string fieldStr(const char* f, int n) {
    int len = 0;
    while (len < n && f[len] != '\0') len++;
    while (len > 0 && f[len - 1] == ' ') len--;
    return std::string(f, len);
}

void strField(char* f, int n, const std::string& s, char pad) {
    int len = (int)s.size() < n ? (int)s.size() : n;
    memcpy(f, s.data(), len);
    memset(f + len, pad, n - len);
}

bool validName(const std::string& s) {
    if (s.empty() || s.size() > 48) return false;
    for (char c : s) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '/' || c == '%'))
            return false;
    }
    return true;
}

std::string hex(const unsigned char* p, int n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s(2 * (size_t)n, '0');
    for (int i = 0; i < n; i++) {
        s[2 * i] = d[p[i] >> 4];
        s[2 * i + 1] = d[p[i] & 15];
    }
    return s;
}

bool isZero(const unsigned char* p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

/* 24 bytes: "HVQ ", the process nonce, a counter and the time; unique across processes. The
   counter is stored most significant byte first, so that one process's ids ascend and their
   index grows at its end. */
void newId(unsigned char out[24]) {
    uint64_t c = ++E.idCounter;
    uint32_t t = (uint32_t)time(nullptr);
    memcpy(out, "HVQ ", 4);
    memcpy(out + 4, E.nonce, 8);
    for (int i = 0; i < 8; i++) out[12 + i] = (unsigned char)(c >> (56 - 8 * i));
    memcpy(out + 20, &t, 4);
}

std::string defaultQmgrName() { return HVQM_DEFAULT_QMGR; }

/* ---- opening the store ------------------------------------------------------------ */

/* Directory above the one that holds this library, + "/klt/hvqm". */
static std::string defaultDataPath() {
    Dl_info info;
    if (dladdr((void*)&defaultDataPath, &info) && info.dli_fname) {
        std::string p = info.dli_fname;
        char* a = strdup(p.c_str());
        std::string dir = dirname(a);
        free(a);
        a = strdup(dir.c_str());
        std::string up = dirname(a);
        free(a);
        return up + "/klt/hvqm";
    }
    return "/tmp/klt/hvqm";
}

static int mkdirs(const std::string& dir) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        cur = dir.substr(0, pos);
        if (cur.empty()) continue;
        if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

ssize_t readSmallFile(const char* path, char* buf, size_t size) {
    buf[0] = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = read(fd, buf, size - 1);
    close(fd);
    buf[n > 0 ? n : 0] = 0;
    return n;
}

/* State letter and start time of a process from /proc; false when it cannot be read. */
static bool processStat(int pid, char* state, int64_t* start) {
    char path[64], buf[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    if (readSmallFile(path, buf, sizeof buf) <= 0) return false;
    char* p = strrchr(buf, ')');
    if (!p || p[1] != ' ' || !p[2]) return false;
    *state = p[2];
    /* fields after the command: state is field 3, start time field 22 */
    int field = 2;
    for (char* s = p + 1; *s; s++) {
        if (*s == ' ') {
            field++;
            if (field == 22) {
                *start = strtoll(s + 1, nullptr, 10);
                return true;
            }
        }
    }
    return false;
}

int64_t processStart(int pid) {
    char state;
    int64_t start;
    return processStat(pid, &state, &start) ? start : -1;
}

/* A process that has ended but was not yet reaped (a zombie) holds no work any more. */
bool processAlive(int pid, int64_t start) {
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0 && errno == ESRCH) return false;
    char state;
    int64_t s;
    if (!processStat(pid, &state, &s)) return true;
    if (state == 'Z' || state == 'X') return false;
    return start <= 0 || s == start;
}

/* What version 2 added: message groups, broker queues, subscriptions and retained
   publications. A version-1 store gets the columns first (upgrade below). */
#define kSchema2                                                                              \
    "CREATE INDEX IF NOT EXISTS msg_group ON msg(q, grp, seq) WHERE grp IS NOT NULL;"         \
    "CREATE TABLE IF NOT EXISTS sub(id INTEGER PRIMARY KEY, qmgr TEXT, topic TEXT,"           \
    " subpoint TEXT, dq TEXT, dqmgr TEXT, correlid BLOB, opts INT, persist INT, filter TEXT," \
    " UNIQUE(qmgr, topic, subpoint, dq, dqmgr, correlid));"                                   \
    "CREATE TABLE IF NOT EXISTS retained(qmgr TEXT, topic TEXT, subpoint TEXT, md BLOB,"      \
    " data BLOB, PRIMARY KEY(qmgr, topic, subpoint));"
static const char* kUpgrade1 =
    "ALTER TABLE msg ADD COLUMN grp BLOB; ALTER TABLE msg ADD COLUMN seq INT DEFAULT 0;"
    "ALTER TABLE msg ADD COLUMN gflags INT DEFAULT 0;"
    "ALTER TABLE queue ADD COLUMN broker INT DEFAULT 0;" kSchema2;
/* What version 3 changed: the newest message id kept in the queue row (last_id) rather than
   in sqlite_sequence. */
static const char* kUpgrade2 =
    "UPDATE queue SET last_id = (SELECT coalesce(max(seq), 0) FROM sqlite_sequence"
    " WHERE name = 'msg');";

/* Version 4 kept messages in the order a get takes them: a message's rowid is the queue's slot
   (bits 43 up), 10 - priority (bits 39-42) and its number in the queue (bits 0-38, ascending,
   never reused), so no index orders the messages. Each queue has a row of its own at the start
   of its range (number 0). Message and correlation ids are indexed only for the queues where a
   get selected by them (queue.ix). Version 5 keeps the queue's own row as it is (its depth
   column no longer used, qver the tag of the queue's state that holds: see shared.cpp) with
   last_id the numbers given or reserved, written by puts rather than triggers, and a random id
   of the store. Version 6 records with each connection the key of its process (see live.cpp). */
#define kMsg5                                                                                  \
    "CREATE TABLE msg(id INTEGER PRIMARY KEY, q INT NOT NULL, prio INT,"                       \
    " put_uow INT DEFAULT 0, get_uow INT DEFAULT 0, lock_owner INT DEFAULT 0,"                 \
    " backout INT DEFAULT 0, persist INT, expire_at INT, msgid BLOB, correlid BLOB, grp BLOB," \
    " seq INT DEFAULT 0, gflags INT DEFAULT 0, depth INT, last_id INT, qver INT, md BLOB,"     \
    " data BLOB);"                                                                             \
    "CREATE INDEX msg_msgid ON msg(q, msgid) WHERE msgid IS NOT NULL;"                         \
    "CREATE INDEX msg_correlid ON msg(q, correlid) WHERE correlid IS NOT NULL;"                \
    "CREATE INDEX msg_put_uow ON msg(put_uow) WHERE put_uow <> 0;"                             \
    "CREATE INDEX msg_get_uow ON msg(get_uow) WHERE get_uow <> 0;"                             \
    "CREATE INDEX msg_lock ON msg(lock_owner) WHERE lock_owner <> 0;"                          \
    "CREATE INDEX msg_expiry ON msg(q, expire_at) WHERE expire_at IS NOT NULL;"                \
    "CREATE INDEX msg_group ON msg(q, grp, seq) WHERE grp IS NOT NULL;"                        \
    "CREATE TRIGGER queue_ins AFTER INSERT ON queue BEGIN INSERT INTO msg(id, q, depth,"       \
    " last_id, qver) VALUES(new.slot << 43, new.id, 0, 0, 0); END;"
#define kStoreId "CREATE TABLE store(id INT); INSERT INTO store VALUES(random());"
/* From version 3: the message table made again in the new order, its rows copied (their ids
   kept as their numbers), the queues' own rows made with their newest number. One
   transaction, like every step of an upgrade: a process killed in it leaves the store as it
   was. */
static const char* kUpgrade3 =
    "DROP TRIGGER IF EXISTS msg_ins; DROP TRIGGER IF EXISTS msg_del;"
    "DROP INDEX IF EXISTS msg_order; DROP INDEX IF EXISTS msg_msgid;"
    "DROP INDEX IF EXISTS msg_correlid; DROP INDEX IF EXISTS msg_put_uow;"
    "DROP INDEX IF EXISTS msg_get_uow; DROP INDEX IF EXISTS msg_lock;"
    "DROP INDEX IF EXISTS msg_expiry; DROP INDEX IF EXISTS msg_group;"
    "ALTER TABLE msg RENAME TO msg3;"
    "ALTER TABLE queue ADD COLUMN ix INT DEFAULT 0; ALTER TABLE queue ADD COLUMN slot INT;"
    "UPDATE queue SET slot = id; CREATE UNIQUE INDEX queue_slot ON queue(slot);" kMsg5
    "INSERT INTO msg(id, q, depth, last_id, qver) SELECT slot << 43, id, 0, last_id, 0"
    " FROM queue;"
    "INSERT INTO msg(id, q, prio, put_uow, get_uow, lock_owner, backout, persist, expire_at,"
    " grp, seq, gflags, md, data) SELECT (u.slot << 43) | ((10 - min(max(m.prio, 0), 9)) << 39)"
    " | m.id, m.q, min(max(m.prio, 0), 9), m.put_uow, m.get_uow, m.lock_owner, m.backout,"
    " m.persist, m.expire_at, m.grp, m.seq, m.gflags, m.md, m.data FROM msg3 m"
    " JOIN queue u ON u.id = m.q;"
    "DROP TABLE msg3;"
    "ALTER TABLE queue DROP COLUMN depth; ALTER TABLE queue DROP COLUMN last_id;";
/* From version 4: the triggers that kept each queue's depth, newest number and row version
   on every put and get dropped (last_id holds the newest number, as a reservation now). */
static const char* kUpgrade4 =
    "DROP TRIGGER IF EXISTS msg_ins; DROP TRIGGER IF EXISTS msg_del;"
    "DROP TRIGGER IF EXISTS queue_upd;" kStoreId;
/* From version 5: the process's key of each connection; rows of older processes have none
   (0) and are told alive by their process id and start time, as then. */
static const char* kUpgrade5 = "ALTER TABLE conn ADD COLUMN live INT DEFAULT 0;";
/* From version 6: the group each open handle's gets are in (see get.cpp). */
static const char* kUpgrade6 = "ALTER TABLE opens ADD COLUMN grp BLOB;";
/* Version 8: the broker's messages kept for queues that could not take them (and the
   queues' mark of them). */
#define kKept                                                                                \
    "CREATE TABLE kept(id INTEGER PRIMARY KEY, qmgr TEXT, dq TEXT, copy INT, correlid BLOB," \
    " md BLOB, data BLOB);"                                                                  \
    "CREATE INDEX kept_dq ON kept(qmgr, dq);"
static const char* kUpgrade7 = "ALTER TABLE queue ADD COLUMN kept INT DEFAULT 0;" kKept;
/* Version 9: the numbers of a group's messages that expired and were removed before the rest
   of their group was put (see get.cpp), so that the rest still counts as a whole group. */
#define kGone "CREATE TABLE gone(q INT, grp BLOB, seq INT, PRIMARY KEY(q, grp, seq)) WITHOUT ROWID;"

static const char* kSchema =
    "CREATE TABLE qmgr(name TEXT PRIMARY KEY, ccsid INT, platform INT,"
    " dlq TEXT, descr TEXT, cdate TEXT, ctime TEXT);"
    "CREATE TABLE queue(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " qmgr TEXT NOT NULL, name TEXT NOT NULL, qtype INT, deftype INT, model_deftype INT,"
    " maxdepth INT, maxmsgl INT, bothresh INT, boqname TEXT, get_inh INT, put_inh INT,"
    " shareable INT, definput INT, defpersist INT, defprio INT, descr TEXT,"
    " owner_conn INT DEFAULT 0, owner_hobj INT DEFAULT 0, cdate TEXT, ctime TEXT,"
    " broker INT DEFAULT 0, ix INT DEFAULT 0, slot INT, kept INT DEFAULT 0,"
    " UNIQUE(qmgr, name));"
    "CREATE UNIQUE INDEX queue_slot ON queue(slot);" kMsg5 kStoreId kKept kGone
    "CREATE TABLE conn(id INTEGER PRIMARY KEY AUTOINCREMENT, pid INT, pstart INT, qmgr TEXT,"
    " live INT DEFAULT 0);"
    "CREATE TABLE opens(conn INT, hobj INT, q INT, mode INT, grp BLOB,"
    " PRIMARY KEY(conn, hobj));"
    "CREATE INDEX opens_q ON opens(q);"
    "CREATE TABLE sub(id INTEGER PRIMARY KEY, qmgr TEXT, topic TEXT, subpoint TEXT, dq TEXT,"
    " dqmgr TEXT, correlid BLOB, opts INT, persist INT, filter TEXT,"
    " UNIQUE(qmgr, topic, subpoint, dq, dqmgr, correlid));"
    "CREATE TABLE retained(qmgr TEXT, topic TEXT, subpoint TEXT, md BLOB, data BLOB,"
    " PRIMARY KEY(qmgr, topic, subpoint));";

static void closeDb() {
    for (auto& s : E.stmts) sqlite3_finalize(s.second);
    E.stmts.clear();
    E.queues.clear();
    sharedReset();
    if (E.db) sqlite3_close_v2(E.db);
    E.db = nullptr;
    liveClose();
    turnsClose();
    E.curSync = -1;
}

static void processInit() {
    E.pid = getpid();
    E.pstart = processStart(E.pid);
    if (getrandom(E.nonce, sizeof E.nonce, 0) != (ssize_t)sizeof E.nonce) {
        uint64_t v = (uint64_t)nowMs() ^ ((uint64_t)E.pid << 32);
        memcpy(E.nonce, &v, 8);
    }
    char name[64] = "";
    struct passwd pw, *res = nullptr;
    char buf[1024];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res) {
        snprintf(name, sizeof name, "%s", pw.pw_name);
    }
    E.userId = name;
    char exe[512];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string app = "hvqm";
    if (n > 0) {
        exe[n] = 0;
        const char* b = strrchr(exe, '/');
        app = b ? b + 1 : exe;
    }
    if (app.size() > 28) app = app.substr(app.size() - 28);
    E.applName = app;
}

static bool hasColumn(const char* table, const char* column) {
    Stmt s(E.db, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    s.bind(1, std::string(table)).bind(2, std::string(column));
    return s.step();
}

/* What the file holds: this store's marks and version, and whether it holds anything; read at
   once (another process may be making the store). */
struct Found {
    int32_t appId = 0, version = 0;
    int64_t objects = 0;
    bool empty() const { return appId == 0 && objects == 0; }
};
static Found found() {
    Found f;
    Stmt s(E.db,
           "SELECT (SELECT application_id FROM pragma_application_id),"
           " (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)");
    if (s.step()) {
        f.appId = s.i32(0);
        f.version = s.i32(1);
        f.objects = s.i64(2);
    }
    return f;
}

/* Anything but this store, or this store made by a newer queue manager: never written. */
static void refuseForeign(const Found& f) {
    if (f.appId != kAppId && !f.empty()) throw DbError{SQLITE_NOTADB};
    if (f.appId == kAppId && f.version > kSchemaVersion) {
        noteOnce(E.path + ": store of schema " + std::to_string(f.version) +
                 ", made by a newer queue manager; this one knows schemas up to " +
                 std::to_string(kSchemaVersion) + "; not used");
        throw DbError{SQLITE_NOTADB};
    }
}

/* Makes a new store, or brings one of an older version up to this one (its rows kept), in one
   transaction that reads what the file holds again under the write lock: of processes that
   start together, one does it and the others, which waited for its lock, find it done. */
static void makeOrUpgrade() {
    Txn t(true, true);
    Found f = found();
    refuseForeign(f);
    if (f.empty()) {
        exec(kSchema);
        char sql[96];
        snprintf(sql, sizeof sql, "PRAGMA application_id=%d; PRAGMA user_version=%d", kAppId,
                 kSchemaVersion);
        exec(sql);
    } else if (f.version < kSchemaVersion) {
        int32_t version = f.version;
        if (version < 2) exec(kUpgrade1);
        if (version < 4 && !hasColumn("queue", "last_id"))
            exec("ALTER TABLE queue ADD COLUMN last_id INT DEFAULT 0");
        if (version < 3) exec(kUpgrade2);
        if (version < 4) exec(kUpgrade3);
        if (version < 5) exec(kUpgrade4);
        if (version < 6) exec(kUpgrade5);
        if (version < 7) exec(kUpgrade6);
        if (version < 8) exec(kUpgrade7);
        exec(kGone);
        char sql[64];
        snprintf(sql, sizeof sql, "PRAGMA user_version=%d", kSchemaVersion);
        exec(sql);
    }
    t.commit();
}

/* The store goes over to the write-ahead log (once; every later open finds it there). The
   switch is a write that needs the file to itself for a moment: it takes the writers' turn,
   reads the file first (a process that switched meanwhile holds the file shared for as long as
   it has it open, and the read finds the log), and a process that still meets another one
   making or switching the store (SQLite does not wait there) tries again. */
static void walMode() {
    for (int64_t until = monoMs() + 10000;; usleep(1000)) {
        std::string mode;
        turnTake();
        try {
            Stmt(E.db, "SELECT count(*) FROM sqlite_master").run();
            Stmt s(E.db, "PRAGMA journal_mode=WAL");
            mode = s.step() ? s.str(0) : "";
        } catch (const DbError& e) {
            turnGive();
            if (e.rc != SQLITE_BUSY || monoMs() >= until) throw;
            continue;
        }
        turnGive();
        if (mode != "wal") throw DbError{SQLITE_READONLY};
        return;
    }
}

/* The directory of the store, as the environment names it now. */
static std::string dataDir() {
    const char* env = getenv(HVQM_DATA_PATH_ENV);
    return (env && *env) ? std::string(env) : defaultDataPath();
}

static bool anyConnection() {
    std::lock_guard<std::mutex> lk(E.mu);
    return !E.conns.empty();
}

/* The store's directory locked (flock) while a process looks at the store's name, makes a new
   file there and lets go of what a removed one left beside it, and SQLite opens the file: no
   process opens a file another made before that clean-up, which would remove its log. Held for
   a few calls; a lock not had within 10 s (a forked child holding its parent's) is done
   without, as is one of a directory that cannot be read. */
class DirLock {
  public:
    explicit DirLock(const std::string& dir)
        : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        for (int64_t until = monoMs() + 10000; fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0;
             usleep(1000)) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || monoMs() >= until) release();
        }
    }
    ~DirLock() { release(); }
    void release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

std::atomic<HVQMOPENHOOK> gOpenHook{nullptr};

static void openPoint(int32_t point) {
    if (HVQMOPENHOOK hook = gOpenHook.load()) hook(point);
}

static const int32_t kReopen = -1; /* openFile: the file lost its name meanwhile */

/* Opens the store file at E.path. */
static int32_t openFile(const std::string& dir) {
    /* A new store file is made private to its owner before SQLite writes anything; a link
       or a file that is not this user's own is never opened (SQLite would follow a link). */
    DirLock lock(dir);
    bool made = false;
    if (int32_t r = checkOwnFile(E.path, true, &made)) return r;
    if (made) openPoint(HVQM_OPEN_MADE);
    /* A store file made now: a log, shared memory or journal found beside it are those of a
       file removed while processes used it (they still hold them): SQLite would read them into
       the new store, or share them with those processes. Their names are let go, when they
       hold this user's own files (anything else refuses the store, untouched, as before). */
    for (const char* side : {"-wal", "-shm", "-journal"}) {
        std::string name = E.path + side;
        struct stat st;
        if (made && lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == geteuid() && st.st_nlink == 1)
            unlink(name.c_str());
    }
    if (sqlite3_open_v2(E.path.c_str(), &E.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        faultVfsName()) != SQLITE_OK) {
        closeDb();
        return HVRC_Q_MGR_NOT_AVAILABLE;
    }
    lock.release();
    openPoint(HVQM_OPEN_OPENED);
    sqlite3_busy_timeout(E.db, 10000);
    /* A larger cache. Checkpoints as often as SQLite's default: a page written again and again
       (a short queue's) has as many frames in the log as writes since the last checkpoint, and
       every lookup of it walks them in the log's index. */
    sqlite3_exec(E.db, "PRAGMA cache_size=-16000; PRAGMA wal_autocheckpoint=1000", nullptr, nullptr,
                 nullptr);
    try {
        /* Refuse anything that is not this store, or a newer one: nothing is written to it,
           and neither the lock nor the turn file is taken, before this check; a store refused
           keeps its write-ahead log as it is (SQLite would move it into the file at the close). */
        sqlite3_db_config(E.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        Found f = found();
        refuseForeign(f);
        sqlite3_db_config(E.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
        if (sqlite3_db_readonly(E.db, "main") == 1) throw DbError{SQLITE_READONLY};
        bool alone = false;
        if (liveOpen(E.path, &alone) != 0) throw DbError{SQLITE_CANTOPEN};
        /* the file SQLite opened, and the one whose lock says this process uses it, are the
           one the name holds: not a file removed or replaced while they were opened */
        if (storeMoved() || !liveSameFile()) throw DbError{kStoreLost};
        if (turnsOpen(E.path + ".turn") != 0) throw DbError{SQLITE_CANTOPEN};
        /* A new store is made before it goes over to the write-ahead log: a store file without
           pages beside a log is taken by SQLite for one whose log is stale, and the log of the
           process making it would be removed under it. */
        if (f.appId != kAppId || f.version != kSchemaVersion) makeOrUpgrade();
        walMode();
        /* no other process has the store open: the turn file's states are not this store
           file's as it is now (it may have been restored or copied since) */
        if (alone) {
            Txn t(true, false);
            turnsForget();
            t.commit();
        }
        {
            Stmt s(E.db, "SELECT id FROM store");
            turnsBind(s.step() ? (uint64_t)s.i64(0) : 0);
        }
        recoverDead();
    } catch (const DbError& e) {
        /* a lost file is closed without moving its log into it or removing the names of the
           log and shared memory: they may be the new store's by then */
        if (e.rc == kStoreLost)
            sqlite3_db_config(E.db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        closeDb();
        return e.rc == kStoreLost ? kReopen : dbReason(e);
    }
    return 0;
}

int32_t openStore() {
    forkHandlersOwn();
    /* a child whose fork handlers did not run (a fork that began while a program loaded this
       library itself): told by its process id, so that it never takes its parent's key,
       handle or connections for its own */
    if (E.db && !E.forked && E.pid != getpid()) {
        E.forked = true;
        liveForked();
        turnsForked();
    }
    if (E.db && !E.forked && storeMoved()) {
        /* the store's file lost its name: the store the name holds now is opened */
        storeLost();
        closeDb();
    }
    if (E.db && !E.forked) {
        /* The store stays while the process has a connection. Without one, a data path
           changed since the open (as tests do, one directory per case) takes the store
           found there. */
        if (anyConnection() || dataDir() + "/" + HVQM_STORE_FILE == E.path) return 0;
        closeDb();
    }
    E.forked = false;
    if (E.db) {
        /* A child after fork: the parent's handle must not be used or closed here. */
        E.db = nullptr;
        E.stmts.clear();
        E.queues.clear();
        sharedReset();
        std::lock_guard<std::mutex> lk(E.mu);
        E.conns.clear();
        E.byThread.clear();
        E.curSync = -1;
    }
    processInit();
    std::string dir = dataDir();
    if (mkdirs(dir) != 0) return HVRC_Q_MGR_NOT_AVAILABLE;
    E.path = dir + "/" + HVQM_STORE_FILE;
    /* a file that lost its name while it was opened: the name is opened again */
    for (int attempt = 0;; attempt++) {
        gOpening = true;
        int32_t r = openFile(dir);
        gOpening = false;
        if (r != kReopen) return r;
        if (attempt == 8) return HVRC_Q_MGR_NOT_AVAILABLE;
    }
}

int64_t wakeKey(int64_t qid, const unsigned char* id, bool correl) {
    uint32_t h = 2166136261u;
    for (int i = 0; id && i < 24; i++) h = (h ^ id[i]) * 16777619u;
    int way = id ? (correl ? kIdWays / 2 : 0) + (int)(h % (kIdWays / 2)) : kIdWays;
    return -(qid * (kIdWays + 1) + way) - 1;
}

void messageWakes(int64_t qid, const HVMD& md, std::set<int64_t>& keys) {
    if (md.MsgFlags & (HVMF_MSG_IN_GROUP | HVMF_LAST_MSG_IN_GROUP)) {
        keys.insert(qid);
        return;
    }
    keys.insert(wakeKey(qid, nullptr, false));
    keys.insert(wakeKey(qid, md.MsgId, false));
    if (!isZero(md.CorrelId, HV_CORREL_ID_LENGTH)) keys.insert(wakeKey(qid, md.CorrelId, true));
}

/* The gets of this process that wait for changes look again, whatever the keys. */
static void notifyHere() {
    {
        std::lock_guard<std::mutex> lk(E.waitMu);
        E.changeSeq++;
    }
    E.cv.notify_all();
}

void notifyChange(int64_t key) {
    notifyHere();
    changeBump(key);
}

/* ---- batches -------------------------------------------------------------------------- */

/* One job of a batch. A job whose changes must stand or fall together (`atomic`) has a
   savepoint of its own when it shares the transaction; the others make no change they would
   undo. False when the job asks to be made again (its changes undone). Throws when the
   transaction itself is gone. */
static bool runJob(Job& j, bool shared) {
    bool savepoint = shared && j.atomic;
    if (savepoint) Stmt(E.db, "SAVEPOINT job").run();
    size_t mark = sharedMark();
    try {
        j.body();
    } catch (const DbError& e) {
        j.err = e.rc;
    } catch (const std::bad_alloc&) {
        j.err = SQLITE_NOMEM;
    } catch (...) {
        j.err = SQLITE_ERROR;
    }
    /* an I/O error may have rolled the whole transaction back */
    if (sqlite3_get_autocommit(E.db)) throw DbError{j.err ? j.err : SQLITE_ABORT};
    if (j.err && !shared) throw DbError{j.err};
    bool undo = j.err || j.redo;
    if (!savepoint) return !undo; /* a failed statement itself changed nothing */
    if (undo) Stmt(E.db, "ROLLBACK TO job").run();
    if (undo) sharedUndo(mark);
    Stmt(E.db, "RELEASE job").run();
    return !undo;
}

/* The jobs of a batch in one transaction, synced when one of them asks for it. A job alone
   that asks to be made again has the transaction rolled back. */
static void runBatch(const std::vector<Job*>& batch) {
    bool full = false, shared = batch.size() > 1, kept = false;
    for (Job* j : batch) full = full || j->full;
    try {
        Txn tx(true, full);
        for (Job* j : batch) kept = runJob(*j, shared) || kept;
        if (!kept) return;
        tx.commit();
    } catch (const DbError& e) {
        for (Job* j : batch) {
            if (!j->err) j->err = e.rc;
        }
        return;
    }
    std::set<int64_t> wake;
    for (Job* j : batch) {
        if (!j->err && !j->redo) wake.insert(j->wake.begin(), j->wake.end());
    }
    notifyChanges(wake);
}

static int64_t monoUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

void Spin::relax(int i) {
    if (i % 64 == 63) {
        sched_yield();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/* A waiter that spins takes a CPU: worth it only while another CPU runs what it waits for.
   When more tasks are runnable on the machine than this process has CPUs, a spinner takes the
   CPU from the very holder it waits for, and every hand-over waits for the scheduler instead:
   on a machine kept busy by other work, writers that spun passed the turn ten times slower than
   writers that slept. Read from /proc/loadavg (tasks runnable now) at most every 10 ms; when it
   cannot be read, waiters spin as before. This process's own threads spinning in runBatched's
   wait are not counted: they yield the CPU every 64 turns, to the batch they wait for too. */
bool cpuToSpare() {
    static std::atomic<int64_t> checked{INT64_MIN / 2};
    static std::atomic<bool> spare{true};
    int64_t now = monoMs(), at = checked.load();
    if (now - at < 10 || !checked.compare_exchange_strong(at, now)) return spare.load();
    cpu_set_t cpus;
    int mine = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    char buf[128];
    int runnable = 0;
    if (readSmallFile("/proc/loadavg", buf, sizeof buf) > 0)
        sscanf(buf, "%*s %*s %*s %d/", &runnable);
    spare.store(runnable - E.batchSpinners.load() <= mine);
    return spare.load();
}

/* The first thread to find no batch running runs everything waiting, its own job too, and
   goes on running what the other threads hand in meanwhile for up to kStickyUs: the store's
   working set (SQLite's pages and statements) then stays in one core's cache instead of moving
   to another core with every transaction, which costs more than the transaction. The others
   wait until their job is done or the store is free again, spinning first while a CPU is to
   spare: a batch takes a few tens of microseconds, less than sleeping and being woken. */
void runBatched(Job& j) {
    static const int kSpins = 20000;
    static const int64_t kStickyUs = 300;
    std::unique_lock<Spin> lk(E.batchMu);
    E.pending.push_back(&j);
    while (!j.done) {
        if (E.batching) {
            lk.unlock();
            E.batchSpinners++;
            for (int i = 0; i < kSpins && !j.done && E.batching && (i % 64 || cpuToSpare()); i++)
                Spin::relax(i);
            E.batchSpinners--;
            lk.lock();
            if (j.done || !E.batching) continue;
            E.batchSleepers++;
            {
                std::unique_lock<std::mutex> sleep(E.batchSleepMu);
                lk.unlock();
                E.batchCv.wait(sleep, [&] { return j.done || !E.batching; });
            }
            lk.lock();
            E.batchSleepers--;
            continue;
        }
        E.batching = true;
        int64_t until = monoUs() + kStickyUs;
        std::vector<Job*>& batch = E.running;
        do {
            batch.swap(E.pending);
            lk.unlock();
            {
                std::lock_guard<std::mutex> st(E.smu);
                runBatch(batch);
            }
            lk.lock();
            for (Job* b : batch) b->done = true;
            batch.clear();
        } while (!E.pending.empty() && monoUs() < until);
        E.batching = false;
        if (E.batchSleepers) {
            std::lock_guard<std::mutex> sleep(E.batchSleepMu);
            E.batchCv.notify_all();
        }
    }
}

void notifyChanges(const std::set<int64_t>& keys) {
    if (keys.empty()) return;
    notifyHere();
    for (int64_t k : keys) changeBump(k);
}

/* ---- units of work and recovery --------------------------------------------------- */

bool keptRoom(int64_t qid) {
    Stmt(E.db, "UPDATE queue SET kept = ?2 WHERE id = ?1 AND kept <> ?3")
        .bind(1, qid)
        .bind(2, kKeptRoom)
        .bind(3, kKeptNone)
        .run();
    return sqlite3_changes(E.db) > 0;
}

bool keptRoomOfUnit(int64_t connId, bool puts) {
    Stmt(E.db, puts ? "UPDATE queue SET kept = ?2 WHERE kept <> ?3 AND id IN"
                      " (SELECT q FROM msg WHERE put_uow = ?1 AND put_uow <> 0)"
                    : "UPDATE queue SET kept = ?2 WHERE kept <> ?3 AND id IN"
                      " (SELECT q FROM msg WHERE get_uow = ?1 AND get_uow <> 0)")
        .bind(1, connId)
        .bind(2, kKeptRoom)
        .bind(3, kKeptNone)
        .run();
    return sqlite3_changes(E.db) > 0;
}

bool backoutUow(int64_t connId) {
    bool room = keptRoomOfUnit(connId, true);
    Stmt(E.db, "DELETE FROM msg WHERE put_uow = ?1 AND put_uow <> 0").bind(1, connId).run();
    Stmt(E.db,
         "UPDATE msg SET get_uow = 0, backout = backout + 1 WHERE get_uow = ?1 AND get_uow <> 0")
        .bind(1, connId)
        .run();
    return room;
}

static void releaseConnRows(int64_t connId) {
    backoutUow(connId);
    Stmt(E.db,
         "UPDATE msg SET lock_owner = 0 WHERE lock_owner >= ?1 AND lock_owner < ?2"
         " AND lock_owner <> 0")
        .bind(1, connId << 24)
        .bind(2, (connId + 1) << 24)
        .run();
    std::vector<int64_t> temps;
    {
        Stmt s(E.db, "SELECT id FROM queue WHERE owner_conn = ?1");
        s.bind(1, connId);
        while (s.step()) temps.push_back(s.i64(0));
    }
    for (int64_t q : temps) deleteQueue(q);
    Stmt(E.db, "DELETE FROM opens WHERE conn = ?1").bind(1, connId).run();
    Stmt(E.db, "DELETE FROM conn WHERE id = ?1").bind(1, connId).run();
}

/* Whether the process of a connection row still has this store open: by its key, or for a
   row of an older queue manager (no key) by its process id and start time. A row with this
   process's key that is none of its connections belongs to a process that died with the same
   key (this process backs those out when it opens the store, before it has rows of its own). */
static bool rowAlive(int64_t id, int pid, int64_t start, int64_t key,
                     const std::set<int64_t>& mine) {
    if (key != 0 && key == liveKey()) return mine.count(id) != 0;
    if (key != 0) return liveHeld(key);
    if (pid == E.pid) return start <= 0 || E.pstart < 0 || start == E.pstart;
    return processAlive(pid, start);
}

/* Connections whose process is gone: their units of work are backed out, their locks and
   open handles released and their temporary dynamic queues deleted. */
void recoverDead() {
    E.lastRecovery = monoMs();
    std::set<int64_t> mine;
    {
        std::lock_guard<std::mutex> lk(E.mu);
        for (auto& c : E.conns) {
            if (!c.second->lost) mine.insert(c.second->id);
        }
    }
    std::vector<int64_t> dead;
    {
        Stmt s(E.db, "SELECT id, pid, pstart, live FROM conn");
        while (s.step()) {
            if (!rowAlive(s.i64(0), s.i32(1), s.i64(2), s.i64(3), mine)) dead.push_back(s.i64(0));
        }
    }
    if (dead.empty()) return;
    Txn t(true, false);
    for (int64_t id : dead) releaseConnRows(id);
    t.commit();
    notifyChange();
}

/* ---- queue and queue-manager rows ------------------------------------------------- */

#define QUEUE_COLS                                                                             \
    "id, qmgr, name, qtype, deftype, model_deftype, maxdepth, maxmsgl, bothresh,"              \
    " boqname, get_inh, put_inh, shareable, definput, defpersist, defprio, descr, owner_conn," \
    " owner_hobj, cdate, ctime, broker, ix, slot, kept"

static void readQueue(Stmt& s, QueueRow& q) {
    q.id = s.i64(0);
    q.qmgr = s.str(1);
    q.name = s.str(2);
    q.qtype = s.i32(3);
    q.deftype = s.i32(4);
    q.modelDeftype = s.i32(5);
    q.maxDepth = s.i32(6);
    q.maxMsgLength = s.i32(7);
    q.backoutThreshold = s.i32(8);
    q.boqName = s.str(9);
    q.getInhibited = s.i32(10);
    q.putInhibited = s.i32(11);
    q.shareable = s.i32(12);
    q.defInput = s.i32(13);
    q.defPersistence = s.i32(14);
    q.defPriority = s.i32(15);
    q.descr = s.str(16);
    q.ownerConn = s.i64(17);
    q.ownerHobj = s.i32(18);
    q.cdate = s.str(19);
    q.ctime = s.str(20);
    q.broker = s.i32(21);
    q.ix = s.i32(22);
    q.base = s.i64(23) << 43;
    q.kept = s.i32(24);
}

bool loadQueue(int64_t id, QueueRow& q) {
    Stmt s(E.db, "SELECT " QUEUE_COLS " FROM queue WHERE id = ?1");
    s.bind(1, id);
    if (!s.step()) return false;
    readQueue(s, q);
    return true;
}

const QueueRow* queueNow(int64_t id) {
    uint64_t stamp = 0;
    bool shared = queuesStamp(&stamp);
    if (!shared || stamp != E.queuesStamp) {
        E.queues.clear();
        E.queuesStamp = stamp;
    }
    auto it = E.queues.find(id);
    if (it != E.queues.end()) return &it->second;
    QueueRow q;
    if (!loadQueue(id, q)) return nullptr;
    if (E.queues.size() > 4096) E.queues.clear();
    QueueRow& cached = E.queues[id];
    cached = std::move(q);
    return &cached;
}

void indexIds(int64_t qid, int32_t which) {
    Stmt(E.db, "UPDATE queue SET ix = ix | ?2 WHERE id = ?1").bind(1, qid).bind(2, which).run();
    queuesTouched();
    QueueRow q;
    if (!loadQueue(qid, q)) return;
    if (which & kIxMsgId) {
        Stmt(E.db, "UPDATE msg SET msgid = substr(md, ?3, 24) WHERE id > ?1 AND id < ?2")
            .bind(1, q.base)
            .bind(2, q.base + kSlotSpan)
            .bind(3, (int64_t)offsetof(HVMD, MsgId) + 1)
            .run();
    }
    if (which & kIxCorrelId) {
        Stmt(E.db,
             "UPDATE msg SET correlid = nullif(substr(md, ?3, 24), zeroblob(24))"
             " WHERE id > ?1 AND id < ?2")
            .bind(1, q.base)
            .bind(2, q.base + kSlotSpan)
            .bind(3, (int64_t)offsetof(HVMD, CorrelId) + 1)
            .run();
    }
}

bool findQueue(const std::string& qmgr, const std::string& name, QueueRow& q) {
    int64_t id = 0;
    {
        Stmt s(E.db, "SELECT id FROM queue WHERE qmgr = ?1 AND name = ?2");
        s.bind(1, qmgr).bind(2, name);
        if (!s.step()) return false;
        id = s.i64(0);
    }
    return loadQueue(id, q);
}

static void dateTime(std::string& d, std::string& t) {
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    char b[32];
    strftime(b, sizeof b, "%Y-%m-%d", &tm);
    d = b;
    strftime(b, sizeof b, "%H.%M.%S", &tm);
    t = b;
}

int64_t insertQueue(const QueueRow& q) {
    std::string d, t;
    dateTime(d, t);
    /* the lowest slot no queue has */
    Stmt s(E.db,
           "INSERT OR IGNORE INTO queue(qmgr, name, qtype, deftype, model_deftype,"
           " maxdepth, maxmsgl, bothresh, boqname, get_inh, put_inh, shareable, definput,"
           " defpersist, defprio, descr, owner_conn, owner_hobj, cdate, ctime, slot)"
           " VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,"
           " CASE WHEN NOT EXISTS (SELECT 1 FROM queue WHERE slot = 1) THEN 1"
           " ELSE (SELECT min(a.slot) + 1 FROM queue a WHERE NOT EXISTS"
           " (SELECT 1 FROM queue b WHERE b.slot = a.slot + 1)) END)");
    s.bind(1, q.qmgr)
        .bind(2, q.name)
        .bind(3, q.qtype)
        .bind(4, q.deftype)
        .bind(5, q.modelDeftype)
        .bind(6, q.maxDepth)
        .bind(7, q.maxMsgLength)
        .bind(8, q.backoutThreshold)
        .bind(9, q.boqName)
        .bind(10, q.getInhibited)
        .bind(11, q.putInhibited)
        .bind(12, q.shareable)
        .bind(13, q.defInput)
        .bind(14, q.defPersistence)
        .bind(15, q.defPriority)
        .bind(16, q.descr)
        .bind(17, q.ownerConn)
        .bind(18, q.ownerHobj)
        .bind(19, d)
        .bind(20, t);
    s.run();
    if (sqlite3_changes(E.db) == 0) return 0;
    return sqlite3_last_insert_rowid(E.db);
}

void deleteQueue(int64_t id) {
    QueueRow q;
    if (loadQueue(id, q))
        Stmt(E.db, "DELETE FROM msg WHERE id >= ?1 AND id < ?2")
            .bind(1, q.base)
            .bind(2, q.base + kSlotSpan)
            .run();
    Stmt(E.db, "DELETE FROM opens WHERE q = ?1").bind(1, id).run();
    Stmt(E.db, "DELETE FROM gone WHERE q = ?1").bind(1, id).run();
    Stmt(E.db, "DELETE FROM queue WHERE id = ?1").bind(1, id).run();
    queueDeleted(id);
}

bool loadQmgr(const std::string& name, QmgrRow& m) {
    Stmt s(E.db,
           "SELECT name, ccsid, platform, dlq, descr, cdate, ctime FROM qmgr WHERE name = ?1");
    s.bind(1, name);
    if (!s.step()) return false;
    m.name = s.str(0);
    m.ccsid = s.i32(1);
    m.platform = s.i32(2);
    m.dlq = s.str(3);
    m.descr = s.str(4);
    m.cdate = s.str(5);
    m.ctime = s.str(6);
    return true;
}

/* A queue manager is made on first use, with its dead-letter queue and a default model
   queue. Runs inside the caller's write transaction. */
void ensureQmgr(const std::string& name) {
    QmgrRow m;
    if (loadQmgr(name, m)) return;
    std::string d, t;
    dateTime(d, t);
    Stmt(E.db,
         "INSERT INTO qmgr(name, ccsid, platform, dlq, descr, cdate, ctime)"
         " VALUES(?1, 1208, ?2, ?3, 'local queue manager', ?4, ?5)")
        .bind(1, name)
        .bind(2, HVPL_UNIX)
        .bind(3, std::string(HVQM_DEFAULT_DLQ))
        .bind(4, d)
        .bind(5, t)
        .run();
    QueueRow q;
    q.qmgr = name;
    q.name = HVQM_DEFAULT_DLQ;
    q.maxDepth = 999999999;
    insertQueue(q);
    QueueRow mq;
    mq.qmgr = name;
    mq.name = "SYSTEM.DEFAULT.MODEL.QUEUE";
    mq.qtype = HVQT_MODEL;
    mq.modelDeftype = HVQDT_TEMPORARY_DYNAMIC;
    insertQueue(mq);
}

} // namespace hvqm

HVQM_EXPORT int32_t hvqmCtlStoreOpenHook(HVQMOPENHOOK hook) {
    hvqm::gOpenHook.store(hook);
    return 0;
}
