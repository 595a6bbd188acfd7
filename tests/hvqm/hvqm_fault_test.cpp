// The store under a failing or full disk: the call that meets the fault fails with a reason,
// the store file stays sound, committed messages survive and uncommitted ones never appear.
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "hvqm_fixture.h"

namespace {

enum class Op { Put, Get, Commit };

struct FaultCase {
    const char* what;
    Op op;
    int32_t fault;
    int32_t reason;
};

class HvqmStoreFault : public HvqmTest {
  protected:
    void TearDown() override { hvqmCtlStoreFault(0, 0, 0); }

    // PRAGMA integrity_check of the store file, read on a connection of its own.
    std::string integrity() const {
        sqlite3* db = nullptr;
        std::string path = dir + "/" + HVQM_STORE_FILE, out = "cannot open";
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            out = "cannot check";
            if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK) {
                out.clear();
                while (sqlite3_step(s) == SQLITE_ROW)
                    out += reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            }
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return out;
    }

    static Rc putPersistent(HCONN hc, HOBJ ho, const std::string& data,
                            int32_t opts = HVPMO_NO_SYNCPOINT) {
        HVMD md = HVMD_DEFAULT;
        md.Persistence = HVPER_PERSISTENT;
        return put(hc, ho, data, &md, opts);
    }

    // Every message a get returns now, in order.
    static std::vector<std::string> drain(HCONN hc, HOBJ ho) {
        std::vector<std::string> got;
        std::string data;
        while (get(hc, ho, &data) == OK()) got.push_back(data);
        return got;
    }
};

TEST_F(HvqmStoreFault, CallMeetingTheFaultFailsAndTheStoreKeepsWhatWasCommitted) {
    const FaultCase cases[] = {
        {"put, write error", Op::Put, HVQM_FAULT_WRITE, HVRC_Q_MGR_NOT_AVAILABLE},
        {"put, sync error", Op::Put, HVQM_FAULT_SYNC, HVRC_Q_MGR_NOT_AVAILABLE},
        {"put, disk full", Op::Put, HVQM_FAULT_FULL, HVRC_STORAGE_MEDIUM_FULL},
        {"get, write error", Op::Get, HVQM_FAULT_WRITE, HVRC_Q_MGR_NOT_AVAILABLE},
        {"get, disk full", Op::Get, HVQM_FAULT_FULL, HVRC_STORAGE_MEDIUM_FULL},
        {"commit, write error", Op::Commit, HVQM_FAULT_WRITE, HVRC_Q_MGR_NOT_AVAILABLE},
        {"commit, sync error", Op::Commit, HVQM_FAULT_SYNC, HVRC_Q_MGR_NOT_AVAILABLE},
        {"commit, disk full", Op::Commit, HVQM_FAULT_FULL, HVRC_STORAGE_MEDIUM_FULL},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        defineQ("FAULT.Q");
        HCONN hc = connect();
        HOBJ ho = openOk(hc, "FAULT.Q", HVOO_OUTPUT | HVOO_INPUT_SHARED);
        ASSERT_EQ(OK(), putPersistent(hc, ho, "kept-1"));
        ASSERT_EQ(OK(), putPersistent(hc, ho, "kept-2"));
        if (c.op == Op::Commit) {
            ASSERT_EQ(OK(), putPersistent(hc, ho, "open", HVPMO_SYNCPOINT));
        }

        ASSERT_EQ(0, hvqmCtlStoreFault(c.fault, 1, -1));
        Rc r;
        std::string data;
        if (c.op == Op::Put) r = putPersistent(hc, ho, "lost");
        if (c.op == Op::Get) r = get(hc, ho, &data);
        if (c.op == Op::Commit) HVCMIT(hc, &r.cc, &r.rc);
        ASSERT_EQ(0, hvqmCtlStoreFault(0, 0, 0));
        EXPECT_EQ(R(HVCC_FAILED, c.reason), r);

        EXPECT_EQ("ok", integrity());
        // The unit of work that could not be committed is still open: its message stays
        // unseen until it is backed out.
        EXPECT_EQ((std::vector<std::string>{"kept-1", "kept-2"}), drain(hc, ho));
        HVBACK(hc, &r.cc, &r.rc);
        EXPECT_EQ(OK(), r);
        EXPECT_TRUE(drain(hc, ho).empty());
        EXPECT_EQ(OK(), close(hc, &ho));
        disconnect(hc);
        ASSERT_EQ(0, hvqmCtlDeleteQueue(nullptr, "FAULT.Q"));
    }
}

// A back-out that the full disk refuses leaves its unit to be backed out: whatever ends the
// unit next (a commit, which says that it backed the unit out; a back-out, tried again; a
// disconnect, which would commit an open unit), the unit's put is never delivered and the
// message its get took is back on the queue.
TEST_F(HvqmStoreFault, UnitWhoseBackOutFailedIsBackedOutByWhatEndsItNext) {
    enum class End { Commit, Backout, Disconnect };
    const struct {
        const char* what;
        End end;
        Rc rc;
    } cases[] = {
        {"commit", End::Commit, R(HVCC_WARNING, HVRC_BACKED_OUT)},
        {"back-out again", End::Backout, OK()},
        {"disconnect", End::Disconnect, OK()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        defineQ("FAULT.Q");
        HCONN hc = connect();
        HOBJ ho = openOk(hc, "FAULT.Q", HVOO_OUTPUT | HVOO_INPUT_SHARED);
        ASSERT_EQ(OK(), putPersistent(hc, ho, "taken"));
        std::string data;
        ASSERT_EQ(OK(), get(hc, ho, &data, nullptr, HVGMO_SYNCPOINT));
        ASSERT_EQ(OK(), putPersistent(hc, ho, "backed out", HVPMO_SYNCPOINT));

        ASSERT_EQ(0, hvqmCtlStoreFault(HVQM_FAULT_FULL, 1, -1));
        Rc r;
        HVBACK(hc, &r.cc, &r.rc);
        ASSERT_EQ(0, hvqmCtlStoreFault(0, 0, 0));
        EXPECT_EQ(R(HVCC_FAILED, HVRC_STORAGE_MEDIUM_FULL), r);

        r = Rc();
        if (c.end == End::Commit) HVCMIT(hc, &r.cc, &r.rc);
        if (c.end == End::Backout) HVBACK(hc, &r.cc, &r.rc);
        if (c.end == End::Disconnect) {
            disconnect(hc);
            r = OK();
            hc = connect();
            ho = openOk(hc, "FAULT.Q", HVOO_OUTPUT | HVOO_INPUT_SHARED);
        }
        EXPECT_EQ(c.rc, r);
        EXPECT_EQ(std::vector<std::string>{"taken"}, drain(hc, ho));
        HVCMIT(hc, &r.cc, &r.rc);
        EXPECT_EQ(OK(), r) << "the unit after it starts afresh";
        EXPECT_EQ("ok", integrity());
        EXPECT_EQ(OK(), close(hc, &ho));
        disconnect(hc);
        ASSERT_EQ(0, hvqmCtlDeleteQueue(nullptr, "FAULT.Q"));
    }
}

// A full disk is said on stderr, once, naming the store: a full queue gives the library's
// caller the same reason and is not said, so the line tells the two apart.
TEST_F(HvqmStoreFault, FullDiskIsSaidOnceOnStderr) {
    defineQ("FAULT.Q");
    HCONN hc = connect();
    HOBJ ho = openOk(hc, "FAULT.Q", HVOO_OUTPUT);
    ASSERT_EQ(0, hvqmCtlStoreFault(HVQM_FAULT_FULL, 1, -1));
    for (int i = 0; i < 2; i++) {
        std::string err = hvqmStderrOf([&] {
            EXPECT_EQ(R(HVCC_FAILED, HVRC_STORAGE_MEDIUM_FULL), putPersistent(hc, ho, "lost"));
        });
        EXPECT_EQ(i ? ""
                    : "hvqm: " + dir + "/" + HVQM_STORE_FILE +
                          ": the disk that holds the store is full; calls that write to it fail"
                          " with 2192 until there is room\n",
                  err);
    }
    ASSERT_EQ(0, hvqmCtlStoreFault(0, 0, 0));
    disconnect(hc);
}

// A fault that passes lets the call after it work as before.
TEST_F(HvqmStoreFault, FaultOfTheNthWriteOnlyAndBadArguments) {
    defineQ("FAULT.Q");
    HCONN hc = connect();
    HOBJ ho = openOk(hc, "FAULT.Q", HVOO_OUTPUT | HVOO_INPUT_SHARED);
    ASSERT_EQ(0, hvqmCtlStoreFault(HVQM_FAULT_WRITE, 1, 1));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_MGR_NOT_AVAILABLE), putPersistent(hc, ho, "lost"));
    EXPECT_EQ(OK(), putPersistent(hc, ho, "stored"));
    EXPECT_EQ(std::vector<std::string>{"stored"}, drain(hc, ho));
    for (auto bad : {std::vector<int32_t>{-1, 1, 1},
                     {4, 1, 1},
                     {HVQM_FAULT_WRITE, 0, 1},
                     {HVQM_FAULT_SYNC, 1, 0},
                     {HVQM_FAULT_FULL, 1, -2}})
        EXPECT_EQ(HVRC_OPTIONS_ERROR, hvqmCtlStoreFault(bad[0], bad[1], bad[2]));
    disconnect(hc);
}

// A real limit on file size (the process's RLIMIT_FSIZE, SIGXFSZ ignored): a child puts
// messages until the disk refuses one. Every put it was told succeeded is found afterwards,
// intact, and nothing else.
TEST_F(HvqmStoreFault, FileSizeLimitStopsPutsWithoutLosingCommittedOnes) {
    defineQ("FULL.Q");
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {1 << 20, 1 << 20};
        int32_t result[3] = {0, -1, -1}; // puts that succeeded, cc and reason of the failure
        if (setrlimit(RLIMIT_FSIZE, &lim) == 0) {
            HCONN hc = 0;
            HVCONN((char*)"", &hc, &result[1], &result[2]);
            HOBJ ho = 0;
            HVOD od = HVOD_DEFAULT;
            setName(od.ObjectName, 48, "FULL.Q");
            HVOPEN(hc, &od, HVOO_OUTPUT, &ho, &result[1], &result[2]);
            std::string body(16000, 'm');
            while (result[0] < 1000) {
                Rc r = putPersistent(hc, ho, std::to_string(result[0]) + body);
                result[1] = r.cc;
                result[2] = r.rc;
                if (!(r == OK())) break;
                result[0]++;
            }
        }
        if (write(fds[1], result, sizeof result) != (ssize_t)sizeof result) _exit(2);
        _exit(0);
    }
    ::close(fds[1]);
    int32_t result[3] = {0, 0, 0};
    ASSERT_EQ((ssize_t)sizeof result, read(fds[0], result, sizeof result));
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_GT(result[0], 0);
    ASSERT_LT(result[0], 1000) << "the limit never stopped a put";
    EXPECT_EQ(HVCC_FAILED, result[1]);
    EXPECT_TRUE(result[2] == HVRC_STORAGE_MEDIUM_FULL || result[2] == HVRC_Q_MGR_NOT_AVAILABLE)
        << result[2];

    EXPECT_EQ("ok", integrity());
    HCONN hc = connect();
    HOBJ ho = openOk(hc, "FULL.Q", HVOO_INPUT_SHARED);
    for (int32_t i = 0; i < result[0]; i++) {
        HVMD md = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Options = HVGMO_NO_SYNCPOINT;
        std::vector<char> buf(20000);
        int32_t len = 0;
        Rc r;
        HVGET(hc, ho, &md, &gmo, (int32_t)buf.size(), buf.data(), &len, &r.cc, &r.rc);
        ASSERT_EQ(OK(), r) << i;
        EXPECT_EQ(std::to_string(i) + std::string(16000, 'm'), std::string(buf.data(), len));
    }
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, ho, nullptr));
    disconnect(hc);
}

// What a machine crash cannot take: a put of a persistent message outside syncpoint, and the
// commit of a unit of work that holds one, return only after the store was synced; puts of
// non-persistent messages and puts inside a unit of work are not synced.
TEST_F(HvqmStoreFault, PersistentWorkIsSyncedBeforeItsCallReturns) {
    defineQ("SYNC.Q");
    HCONN hc = connect();
    HOBJ ho = openOk(hc, "SYNC.Q", HVOO_OUTPUT);
    struct Case {
        const char* what;
        std::function<void()> call;
        bool synced;
    } cases[] = {
        {"persistent put", [&] { EXPECT_EQ(OK(), putPersistent(hc, ho, "p")); }, true},
        {"non-persistent put", [&] { EXPECT_EQ(OK(), put(hc, ho, "n")); }, false},
        {"persistent put in a unit of work",
         [&] { EXPECT_EQ(OK(), putPersistent(hc, ho, "u", HVPMO_SYNCPOINT)); }, false},
        {"its commit",
         [&] {
             Rc r;
             HVCMIT(hc, &r.cc, &r.rc);
             EXPECT_EQ(OK(), r);
         },
         true},
        {"put as the queue's default, made persistent after the open",
         [&] {
             HVQMQATTRS a;
             hvqmCtlDefaultAttrs(&a);
             a.defPersistence = 1;
             ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, "SYNC.Q", &a, 1));
             HVMD md = HVMD_DEFAULT;
             md.Persistence = HVPER_PERSISTENCE_AS_Q_DEF;
             EXPECT_EQ(OK(), put(hc, ho, "d", &md));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t before = 0, after = 0;
        hvqmCtlStoreSyncs(&before);
        c.call();
        hvqmCtlStoreSyncs(&after);
        if (c.synced)
            EXPECT_GT(after, before);
        else
            EXPECT_EQ(after, before);
    }
    disconnect(hc);
}

} // namespace
