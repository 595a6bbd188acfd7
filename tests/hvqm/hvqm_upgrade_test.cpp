/* Stores made by earlier versions of the queue manager: each opens, is brought to the current
   version in place with every message, and a process killed at any write of that upgrade
   leaves a store that opens with every message. The old stores are written here with SQLite
   directly, as those versions laid them out. */
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hvqm_fixture.h"

namespace {

/* The tables of version 1; version 2 added message groups, broker queues, subscriptions and
   retained publications; version 3 kept the newest message id in the queue row. */
const char* kSchema1 =
    "CREATE TABLE qmgr(name TEXT PRIMARY KEY, ccsid INT, platform INT, dlq TEXT, descr TEXT,"
    " cdate TEXT, ctime TEXT);"
    "CREATE TABLE queue(id INTEGER PRIMARY KEY AUTOINCREMENT, qmgr TEXT NOT NULL,"
    " name TEXT NOT NULL, qtype INT, deftype INT, model_deftype INT, maxdepth INT, maxmsgl INT,"
    " bothresh INT, boqname TEXT, get_inh INT, put_inh INT, shareable INT, definput INT,"
    " defpersist INT, defprio INT, descr TEXT, owner_conn INT DEFAULT 0,"
    " owner_hobj INT DEFAULT 0, cdate TEXT, ctime TEXT, depth INT DEFAULT 0,"
    " UNIQUE(qmgr, name));"
    "CREATE TABLE msg(id INTEGER PRIMARY KEY AUTOINCREMENT, q INT NOT NULL, prio INT,"
    " persist INT, expire_at INT, msgid BLOB, correlid BLOB, md BLOB, data BLOB,"
    " put_uow INT DEFAULT 0, get_uow INT DEFAULT 0, lock_owner INT DEFAULT 0,"
    " backout INT DEFAULT 0);"
    "CREATE INDEX msg_order ON msg(q, prio DESC, id);"
    "CREATE INDEX msg_msgid ON msg(q, msgid);"
    "CREATE INDEX msg_correlid ON msg(q, correlid);"
    "CREATE INDEX msg_put_uow ON msg(put_uow) WHERE put_uow <> 0;"
    "CREATE INDEX msg_get_uow ON msg(get_uow) WHERE get_uow <> 0;"
    "CREATE INDEX msg_lock ON msg(lock_owner) WHERE lock_owner <> 0;"
    "CREATE INDEX msg_expiry ON msg(q, expire_at) WHERE expire_at IS NOT NULL;"
    "CREATE TRIGGER msg_ins AFTER INSERT ON msg BEGIN"
    " UPDATE queue SET depth = depth + 1 WHERE id = new.q; END;"
    "CREATE TRIGGER msg_del AFTER DELETE ON msg BEGIN"
    " UPDATE queue SET depth = depth - 1 WHERE id = old.q; END;"
    "CREATE TABLE conn(id INTEGER PRIMARY KEY AUTOINCREMENT, pid INT, pstart INT, qmgr TEXT);"
    "CREATE TABLE opens(conn INT, hobj INT, q INT, mode INT, PRIMARY KEY(conn, hobj));"
    "CREATE INDEX opens_q ON opens(q);";
const char* kSchema2 =
    "ALTER TABLE msg ADD COLUMN grp BLOB; ALTER TABLE msg ADD COLUMN seq INT DEFAULT 0;"
    "ALTER TABLE msg ADD COLUMN gflags INT DEFAULT 0;"
    "ALTER TABLE queue ADD COLUMN broker INT DEFAULT 0;"
    "CREATE INDEX msg_group ON msg(q, grp, seq) WHERE grp IS NOT NULL;"
    "CREATE TABLE sub(id INTEGER PRIMARY KEY, qmgr TEXT, topic TEXT, subpoint TEXT, dq TEXT,"
    " dqmgr TEXT, correlid BLOB, opts INT, persist INT, filter TEXT,"
    " UNIQUE(qmgr, topic, subpoint, dq, dqmgr, correlid));"
    "CREATE TABLE retained(qmgr TEXT, topic TEXT, subpoint TEXT, md BLOB, data BLOB,"
    " PRIMARY KEY(qmgr, topic, subpoint));";
const char* kSchema3 =
    "ALTER TABLE queue ADD COLUMN last_id INT DEFAULT 0;"
    "DROP TRIGGER msg_ins;"
    "CREATE TRIGGER msg_ins AFTER INSERT ON msg BEGIN"
    " UPDATE queue SET depth = depth + 1, last_id = new.id WHERE id = new.q; END;"
    "DROP INDEX msg_correlid;"
    "CREATE INDEX msg_correlid ON msg(q, correlid) WHERE correlid IS NOT NULL;";

/* Version 4 made the message table again: a message's rowid is its queue's slot (bits 43 up),
   10 - priority (bits 39-42) and its number in the queue; each queue has a row of its own at
   the start of its range, kept by triggers (depth, newest number, version of the queue row). */
const char* kSchema4 =
    "CREATE TABLE qmgr(name TEXT PRIMARY KEY, ccsid INT, platform INT, dlq TEXT, descr TEXT,"
    " cdate TEXT, ctime TEXT);"
    "CREATE TABLE queue(id INTEGER PRIMARY KEY AUTOINCREMENT, qmgr TEXT NOT NULL,"
    " name TEXT NOT NULL, qtype INT, deftype INT, model_deftype INT, maxdepth INT, maxmsgl INT,"
    " bothresh INT, boqname TEXT, get_inh INT, put_inh INT, shareable INT, definput INT,"
    " defpersist INT, defprio INT, descr TEXT, owner_conn INT DEFAULT 0,"
    " owner_hobj INT DEFAULT 0, cdate TEXT, ctime TEXT, broker INT DEFAULT 0, ix INT DEFAULT 0,"
    " slot INT, UNIQUE(qmgr, name));"
    "CREATE UNIQUE INDEX queue_slot ON queue(slot);"
    "CREATE TABLE msg(id INTEGER PRIMARY KEY, q INT NOT NULL, prio INT,"
    " put_uow INT DEFAULT 0, get_uow INT DEFAULT 0, lock_owner INT DEFAULT 0,"
    " backout INT DEFAULT 0, persist INT, expire_at INT, msgid BLOB, correlid BLOB, grp BLOB,"
    " seq INT DEFAULT 0, gflags INT DEFAULT 0, depth INT, last_id INT, qver INT, md BLOB,"
    " data BLOB);"
    "CREATE INDEX msg_msgid ON msg(q, msgid) WHERE msgid IS NOT NULL;"
    "CREATE INDEX msg_correlid ON msg(q, correlid) WHERE correlid IS NOT NULL;"
    "CREATE INDEX msg_put_uow ON msg(put_uow) WHERE put_uow <> 0;"
    "CREATE INDEX msg_get_uow ON msg(get_uow) WHERE get_uow <> 0;"
    "CREATE INDEX msg_lock ON msg(lock_owner) WHERE lock_owner <> 0;"
    "CREATE INDEX msg_expiry ON msg(q, expire_at) WHERE expire_at IS NOT NULL;"
    "CREATE INDEX msg_group ON msg(q, grp, seq) WHERE grp IS NOT NULL;"
    "CREATE TRIGGER msg_ins AFTER INSERT ON msg WHEN new.depth IS NULL BEGIN UPDATE msg SET"
    " depth = depth + 1, last_id = max(last_id, new.id & 549755813887)"
    " WHERE id = (new.id >> 43) << 43; END;"
    "CREATE TRIGGER msg_del AFTER DELETE ON msg WHEN old.depth IS NULL BEGIN UPDATE msg SET"
    " depth = depth - 1 WHERE id = (old.id >> 43) << 43; END;"
    "CREATE TRIGGER queue_ins AFTER INSERT ON queue BEGIN INSERT INTO msg(id, q, depth,"
    " last_id, qver) VALUES(new.slot << 43, new.id, 0, 0, 0); END;"
    "CREATE TRIGGER queue_upd AFTER UPDATE ON queue BEGIN UPDATE msg SET qver = qver + 1"
    " WHERE id = new.slot << 43; END;"
    "CREATE TABLE conn(id INTEGER PRIMARY KEY AUTOINCREMENT, pid INT, pstart INT, qmgr TEXT);"
    "CREATE TABLE opens(conn INT, hobj INT, q INT, mode INT, PRIMARY KEY(conn, hobj));"
    "CREATE INDEX opens_q ON opens(q);"
    "CREATE TABLE sub(id INTEGER PRIMARY KEY, qmgr TEXT, topic TEXT, subpoint TEXT, dq TEXT,"
    " dqmgr TEXT, correlid BLOB, opts INT, persist INT, filter TEXT,"
    " UNIQUE(qmgr, topic, subpoint, dq, dqmgr, correlid));"
    "CREATE TABLE retained(qmgr TEXT, topic TEXT, subpoint TEXT, md BLOB, data BLOB,"
    " PRIMARY KEY(qmgr, topic, subpoint));";

/* The messages of the old store, put in this order to Q1: data, priority, correlation id. */
struct OldMsg {
    const char* data;
    int32_t prio;
    const char* correl;
};
const OldMsg kOld[] = {{"low-1", 0, ""},
                       {"high-1", 5, "REPLY.A"},
                       {"low-2", 0, ""},
                       {"high-2", 5, ""},
                       {"low-3", 0, "REPLY.B"}};
/* In the order a get takes them. */
const std::vector<std::string> kTaken = {"high-1", "high-2", "low-1", "low-2", "low-3"};
/* The newest id the queue ever had in the old store (later messages were taken). */
const int64_t kLastId = 100;

class HvqmUpgrade : public HvqmTest {
  protected:
    /* The schema version this queue manager makes and brings older stores to. */
    static constexpr const char* kCurrent = "9";

    /* Upgrades of a store of the version, each killed at its next write in turn until one
       ends; how many were killed. */
    int upgradeKilledAtEachWrite(int version);

    std::string storePath() const { return dir + "/" + HVQM_STORE_FILE; }

    static std::string exec(sqlite3* db, const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
        std::string e = err ? err : "?";
        sqlite3_free(err);
        return e;
    }

    /* A store of the given version, as it made them, with the messages of kOld on Q1. */
    void makeOldStore(int version) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(storePath().c_str(), &db));
        std::string sql = std::string(
                              "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
                              " BEGIN; PRAGMA application_id=") +
                          std::to_string(0x48565131) +
                          "; PRAGMA user_version=" + std::to_string(version) + ";" +
                          (version >= 4 ? kSchema4 : kSchema1);
        if (version == 2 || version == 3) sql += kSchema2;
        if (version == 3) sql += kSchema3;
        /* version 5: no triggers, the store's id; version 6: the connections' process keys;
           version 7: the group of each open handle's gets; version 8: the broker's kept messages */
        if (version >= 5)
            sql +=
                "DROP TRIGGER msg_ins; DROP TRIGGER msg_del; DROP TRIGGER queue_upd;"
                " CREATE TABLE store(id INT); INSERT INTO store VALUES(random());";
        if (version >= 6) sql += "ALTER TABLE conn ADD COLUMN live INT DEFAULT 0;";
        if (version >= 7) sql += "ALTER TABLE opens ADD COLUMN grp BLOB;";
        if (version >= 8)
            sql +=
                "ALTER TABLE queue ADD COLUMN kept INT DEFAULT 0; CREATE TABLE kept(id INTEGER"
                " PRIMARY KEY, qmgr TEXT, dq TEXT, copy INT, correlid BLOB, md BLOB, data BLOB);"
                " CREATE INDEX kept_dq ON kept(qmgr, dq);";
        sql +=
            "INSERT INTO qmgr VALUES('HVQM', 1208, 3, 'SYSTEM.DEAD.LETTER.QUEUE', 'old',"
            " '2020-01-01', '00.00.00');";
        for (const char* q : {"SYSTEM.DEAD.LETTER.QUEUE", "Q1"})
            sql += std::string(
                       "INSERT INTO queue(qmgr, name, qtype, deftype, model_deftype,"
                       " maxdepth, maxmsgl, bothresh, boqname, get_inh, put_inh,"
                       " shareable, definput, defpersist, defprio, descr") +
                   (version >= 4 ? ", slot" : "") + ") VALUES('HVQM', '" + q +
                   "', 1, 1, 2, 5000, 4194304, 0, '', 0, 0, 1, 2, 0, 0, ''" +
                   (version >= 4 ? ", (SELECT count(*) + 1 FROM queue)" : "") + ");";
        ASSERT_EQ("", exec(db, sql));
        sqlite3_stmt* ins = nullptr;
        /* version 4: Q1's slot is 2, the ids are only stored for queues that select by them */
        const char* insSql = version >= 4
                                 ? "INSERT INTO msg(id, q, prio, persist, md, data) VALUES((2 << "
                                   "43) | ((10 - ?1) << 39)"
                                   " | ?6, 2, ?1, 1, ?4, ?5)"
                                 : "INSERT INTO msg(q, prio, persist, msgid, correlid, md, data)"
                                   " VALUES(2, ?1, 1, ?2, ?3, ?4, ?5)";
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, insSql, -1, &ins, nullptr));
        int n = 0;
        for (const OldMsg& m : kOld) {
            HVMD md = HVMD_DEFAULT;
            md.Priority = m.prio;
            md.Persistence = HVPER_PERSISTENT;
            snprintf((char*)md.MsgId, sizeof md.MsgId, "OLD.%d", ++n);
            strncpy((char*)md.CorrelId, m.correl, sizeof md.CorrelId);
            sqlite3_bind_int(ins, 1, m.prio);
            sqlite3_bind_blob(ins, 2, md.MsgId, 24, SQLITE_TRANSIENT);
            if (*m.correl)
                sqlite3_bind_blob(ins, 3, md.CorrelId, 24, SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(ins, 3);
            sqlite3_bind_blob(ins, 4, &md, sizeof md, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 5, m.data, -1, SQLITE_TRANSIENT);
            if (version >= 4) sqlite3_bind_int(ins, 6, n);
            ASSERT_EQ(SQLITE_DONE, sqlite3_step(ins));
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        /* messages up to kLastId were put and taken */
        std::string seq = version >= 4
                              ? ""
                              : "UPDATE sqlite_sequence SET seq = " + std::to_string(kLastId) +
                                    " WHERE name = 'msg';";
        if (version == 3) seq += "UPDATE queue SET last_id = " + std::to_string(kLastId) + ";";
        if (version >= 4)
            seq += "UPDATE msg SET last_id = " + std::to_string(kLastId) + " WHERE id = 2 << 43;";
        seq += "COMMIT";
        ASSERT_EQ("", exec(db, seq));
        sqlite3_close(db);
    }

    std::string schemaVersion() const {
        sqlite3* db = nullptr;
        std::string v = "?";
        if (sqlite3_open_v2(storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                v = std::to_string(sqlite3_column_int(s, 0));
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return v;
    }

    /* Everything the old store held, as the queue manager gives it now: the depth, a get by
       correlation id, then the rest in priority and arrival order; a message put now sorts
       after the old ones and has an id above every id the queue had. "" when all is well. */
    static std::string checkMessages() {
        int32_t total = -1;
        if (hvqmCtlQueueDepth(nullptr, "Q1", &total, nullptr) != 0 || total != 5)
            return "depth " + std::to_string(total);
        HCONN hc = connect();
        HOBJ q = openOk(hc, "Q1", HVOO_INPUT_SHARED | HVOO_OUTPUT | HVOO_BROWSE);
        std::string data, out;
        HVMD md = HVMD_DEFAULT;
        strncpy((char*)md.CorrelId, "REPLY.B", sizeof md.CorrelId);
        if (!(get(hc, q, &data, &md) == OK()) || data != "low-3") out = "by correlid: " + data;
        HVMD lowPrio = HVMD_DEFAULT;
        lowPrio.Priority = 5;
        if (!(put(hc, q, "new", &lowPrio) == OK())) out += " put failed";
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Options = HVGMO_BROWSE_FIRST;
        HVMD bmd = HVMD_DEFAULT;
        char buf[64];
        int32_t len = 0;
        Rc r;
        std::vector<std::string> seen;
        for (;;) {
            HVGET(hc, q, &bmd, &gmo, sizeof buf, buf, &len, &r.cc, &r.rc);
            if (!(r == OK())) break;
            seen.emplace_back(buf, len);
            gmo.Options = HVGMO_BROWSE_NEXT;
            bmd = HVMD_DEFAULT;
        }
        std::vector<std::string> want = {"high-1", "high-2", "new", "low-1", "low-2"};
        if (seen != want) out += " browsed " + std::to_string(seen.size()) + " messages";
        for (const std::string& w : want) {
            if (!(get(hc, q, &data) == OK()) || data != w) out += " got " + data + " for " + w;
        }
        disconnect(hc);
        return out;
    }
};

TEST_F(HvqmUpgrade, StoreOfEachEarlierVersionOpensWithItsMessages) {
    for (int version : {1, 2, 3, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE("version " + std::to_string(version));
        dir = hvqmTestDir() + "/v" + std::to_string(version);
        ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
        setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
        makeOldStore(version);
        EXPECT_EQ("", hvqmInChild([] { return checkMessages(); }));
        EXPECT_EQ(kCurrent, schemaVersion());
        /* ids go on above the newest the old store ever gave */
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(storePath().c_str(), &db));
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db,
                                                "SELECT last_id FROM msg m JOIN queue q"
                                                " ON m.id = q.slot << 43 WHERE q.name = 'Q1'",
                                                -1, &s, 0));
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(s));
        EXPECT_GT(sqlite3_column_int64(s, 0), kLastId);
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
}

/* One of the processes that start together: defines a queue of its own, connects, puts to it
   and gets from it. "" when every call succeeded. */
std::string startOne(int i) {
    std::string name = "T" + std::to_string(i);
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    if (int32_t rc = hvqmCtlDefineQueue(nullptr, name.c_str(), &a, 0))
        return "define " + std::to_string(rc);
    HCONN hc = 0;
    Rc r;
    HVCONN((char*)"", &hc, &r.cc, &r.rc);
    if (!(r == OK())) return "connect " + std::to_string(r.rc);
    HVOD od = HVOD_DEFAULT;
    setName(od.ObjectName, 48, name);
    HOBJ q = 0;
    HVOPEN(hc, &od, HVOO_INPUT_SHARED | HVOO_OUTPUT, &q, &r.cc, &r.rc);
    if (!(r == OK())) return "open " + std::to_string(r.rc);
    HVMD md = HVMD_DEFAULT;
    HVPMO pmo = HVPMO_DEFAULT;
    HVPUT(hc, q, &md, &pmo, 1, (void*)"x", &r.cc, &r.rc);
    if (!(r == OK())) return "put " + std::to_string(r.rc);
    HVGMO gmo = HVGMO_DEFAULT;
    char buf[8];
    int32_t len = 0;
    md = HVMD_DEFAULT;
    HVGET(hc, q, &md, &gmo, sizeof buf, buf, &len, &r.cc, &r.rc);
    if (!(r == OK())) return "get " + std::to_string(r.rc);
    HVDISC(&hc, &r.cc, &r.rc);
    return r == OK() ? "" : "disconnect " + std::to_string(r.rc);
}

/* Processes that start together on a store that does not exist yet, and on a store of version
   4 that each of them would upgrade: one makes or upgrades it, the others wait for it and find
   it done; every call of every one succeeds. Eight processes, twenty times each. */
TEST_F(HvqmUpgrade, ProcessesStartingTogetherOnANewOrAnOlderStoreAllSucceed) {
    const int kProcs = 8, kRounds = 20;
    std::string base = dir;
    for (int version : {0, 4}) {
        for (int round = 0; round < kRounds; round++) {
            SCOPED_TRACE((version ? "version 4, round " : "new store, round ") +
                         std::to_string(round));
            dir = base + "/" + std::to_string(version) + "." + std::to_string(round);
            ASSERT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
            setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
            if (version) makeOldStore(version);
            EXPECT_EQ(std::vector<std::string>(kProcs, ""), hvqmTogether(kProcs, startOne));
            EXPECT_EQ(kCurrent, schemaVersion());
            if (version) {
                EXPECT_EQ("", hvqmInChild([] { return checkMessages(); }));
            }
        }
    }
    dir = base;
}

/* A store of a schema above this queue manager's (made by a newer one) is refused with 2059 and
   a line on stderr that names both schemas; the store file is left as it was, and so is its
   write-ahead log when the newer queue manager left changes in it, and no file is made beside
   it for the queue manager. */
TEST_F(HvqmUpgrade, StoreOfANewerSchemaIsRefusedAndLeftAsItWas) {
    std::string base = dir;
    for (bool inLog : {false, true}) {
        SCOPED_TRACE(inLog ? "the newer schema in the store's log" : "the store file alone");
        dir = base + (inLog ? "/log" : "/file");
        ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
        setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
        makeOldStore(4);
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open(storePath().c_str(), &db));
        /* closed without moving the log into the store file, as a process that ended does */
        if (inLog) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        ASSERT_EQ("", exec(db, "PRAGMA user_version=10"));
        sqlite3_close(db);
        std::string log = storePath() + "-wal";
        std::string before = hvqmReadFile(storePath()), logBefore = hvqmReadFile(log);
        EXPECT_EQ(inLog, !logBefore.empty());
        std::string err = hvqmStderrOf([] {
            HCONN hc = 0;
            Rc r;
            HVCONN((char*)"", &hc, &r.cc, &r.rc);
            EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_MGR_NOT_AVAILABLE), r);
            HVQMQATTRS a;
            hvqmCtlDefaultAttrs(&a);
            EXPECT_EQ(HVRC_Q_MGR_NOT_AVAILABLE, hvqmCtlDefineQueue(nullptr, "NEW", &a, 0));
        });
        EXPECT_EQ("hvqm: " + storePath() +
                      ": store of schema 10, made by a newer queue manager; this one knows schemas"
                      " up to " +
                      kCurrent + "; not used\n",
                  err);
        EXPECT_TRUE(before == hvqmReadFile(storePath()));
        EXPECT_TRUE(logBefore == hvqmReadFile(log));
        EXPECT_EQ("10", schemaVersion());
        EXPECT_NE(0, access((storePath() + ".turn").c_str(), F_OK));
    }
    dir = base;
}

/* A process killed before each write or sync of the upgrade in turn (as kill -9 or a crash at
   that moment would): the store it leaves opens, with the old version or the new, and holds
   every message. From version 3 (the message table made again) and from version 4 (the
   triggers dropped). */
TEST_F(HvqmUpgrade, UpgradeKilledAtAnyWriteLeavesAStoreThatOpensWithEveryMessage) {
    for (int version : {3, 4}) {
        SCOPED_TRACE("version " + std::to_string(version));
        EXPECT_GT(upgradeKilledAtEachWrite(version), 3);
    }
}

int HvqmUpgrade::upgradeKilledAtEachWrite(int version) {
    std::string base = dir;
    int killed = 0;
    bool finished = false;
    for (int nth = 1; nth <= 400 && !finished; nth++) {
        SCOPED_TRACE("killed at write " + std::to_string(nth));
        dir = base + "/" + std::to_string(version) + "." + std::to_string(nth);
        EXPECT_EQ(0, system(("mkdir -p '" + dir + "'").c_str()));
        setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
        makeOldStore(version);
        pid_t pid = fork();
        if (pid == 0) {
            hvqmCtlStoreKillAt(nth);
            HCONN hc = 0;
            Rc r;
            HVCONN((char*)"", &hc, &r.cc, &r.rc);
            _exit(r == OK() ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(pid, waitpid(pid, &status, 0));
        finished = WIFEXITED(status);
        if (!finished) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            killed++;
            std::string v = schemaVersion();
            EXPECT_TRUE(v == std::to_string(version) || v == kCurrent) << v;
        } else {
            EXPECT_EQ(0, WEXITSTATUS(status));
        }
        EXPECT_EQ("", hvqmInChild([] { return checkMessages(); }));
        EXPECT_EQ(kCurrent, schemaVersion());
        if (system(("rm -rf '" + dir + "'").c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }
    dir = base;
    EXPECT_TRUE(finished) << "the upgrade never ended";
    return killed;
}

} // namespace
