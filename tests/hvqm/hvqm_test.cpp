/* Local queue manager: calls made directly on HVSRV.so. */
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "hvqm_fixture.h"

using namespace std::chrono;

// Input is opened shared, so a test can hold several reading handles on one queue at a time; the
// test of exclusive input spells out its options instead. Tests that need one handle for both
// directions join the two constants with an or.
static const int32_t kIn = HVOO_INPUT_SHARED | HVOO_FAIL_IF_QUIESCING;
static const int32_t kOut = HVOO_OUTPUT | HVOO_FAIL_IF_QUIESCING;

/* ---- connect ------------------------------------------------------------------------ */

TEST_F(HvqmTest, ConnectTwiceOnOneThreadGivesTheSameHandleWith2002) {
    // Both queue managers are defined, so the connect to QM2 below can only fail because the
    // thread is connected already, and not because the store lacks the name.
    defineQmgr("QM1");
    defineQmgr("QM2");
    HCONN a = connect("QM1");
    EXPECT_NE(0, a);
    EXPECT_NE(-1, a);
    char name[48];
    setName(name, 48, "QM1");
    // Starts at 0, so that finding it equal to a shows that the call filled in the handle although
    // it ended with a warning.
    HCONN b = 0;
    Rc r;
    HVCONN(name, &b, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_WARNING, HVRC_ALREADY_CONNECTED), r);
    EXPECT_EQ(a, b);
    setName(name, 48, "QM2");
    HVCONN(name, &b, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_ANOTHER_Q_MGR_CONNECTED), r);
    /* another thread gets its own connection */
    HCONN other = 0;
    // The first connection is still open while the thread has its own, so two different numbers
    // mean two connections at the same time. The join comes before the comparison because the
    // thread writes the variable.
    std::thread([&] {
        other = connect("QM1");
        disconnect(other);
    }).join();
    EXPECT_NE(a, other);
    // HVDISC overwrites the handle it is given, so a copy is handed over and a keeps the old
    // number for the second disconnect. One disconnect ends the connection although HVCONN was
    // called twice: the call that gave 2002 is not counted.
    HCONN d = a;
    HVDISC(&d, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    EXPECT_EQ(HVHC_UNUSABLE_HCONN, d);
    HVDISC(&a, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_HCONN_ERROR), r);
}

/* A connect to a queue manager that the store does not hold (a misspelt name) fails with the
   name error and says on stderr which ones the store holds, where a misspelt name comes from
   and how to define one; the store
   gets no second queue manager. */
TEST_F(HvqmTest, ConnectToAQueueManagerTheStoreDoesNotHoldFails) {
    // Makes the store with its default queue manager, so the connects below find a store that is
    // sound and merely lacks the name; the note on stderr lists what this definition made.
    defineQ("Q1");
    char name[48];
    setName(name, 48, "HVQN");
    // The second round shows that the note is written once for a name: the same failure again
    // gives the same reason and leaves stderr empty.
    for (int i = 0; i < 2; i++) {
        std::string err = hvqmStderrOf([&] {
            HCONN hc = 0;
            Rc r;
            HVCONN(name, &hc, &r.cc, &r.rc);
            EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_MGR_NAME_ERROR), r);
        });
        EXPECT_EQ(i ? ""
                    : "hvqm: " + dir + "/" + HVQM_STORE_FILE +
                          ": no queue manager HVQN in this store (it holds HVQM); if the name"
                          " is misspelt, mend it where it came from (the host file, klthost.xml,"
                          " maps connection names to queue managers); else define it with its"
                          " queues: hvqmdef -m HVQN QUEUE...\n",
                  err);
    }
    // The control interface must not know HVQN either, which shows that the failed connects made
    // nothing; the default queue manager still answers and still accepts a connect.
    HVQMQATTRS a;
    EXPECT_EQ(HVRC_UNKNOWN_OBJECT_NAME, hvqmCtlQueueAttrs("HVQN", HVQM_DEFAULT_DLQ, &a));
    EXPECT_EQ(0, hvqmCtlQueueAttrs(HVQM_DEFAULT_QMGR, HVQM_DEFAULT_DLQ, &a));
    disconnect(connect());
}

/* A queue manager comes into being with the first queue defined for it (hvqmdef -m). */
TEST_F(HvqmTest, NewQueueManagerHasItsAttributes) {
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    // With 0 as the last argument an existing queue of that name would be refused and not
    // replaced, so the result 0 also shows that the queue is new.
    ASSERT_EQ(0, hvqmCtlDefineQueue("QM.A", "Q1", &a, 0));
    HCONN hc = connect("QM.A");
    HOBJ qm = 0;
    HVOD od = HVOD_DEFAULT;
    od.ObjectType = HVOT_Q_MGR;
    Rc r;
    HVOPEN(hc, &od, HVOO_INQUIRE, &qm, &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    // Character and integer selectors may be mixed. Each kind fills its own array in the order
    // asked: the two names go to chars at 0 and 48, while the character set, platform and list
    // support go to ints[0], ints[1] and ints[2].
    int32_t sel[] = {HVCA_Q_MGR_NAME, HVCA_DEAD_LETTER_Q_NAME, HVIA_CODED_CHAR_SET_ID,
                     HVIA_PLATFORM, HVIA_DIST_LISTS};
    // Preset to a value that none of the checks below expects, so an element the call leaves out
    // shows up.
    int32_t ints[3] = {-5, -5, -5};
    char chars[96];
    HVINQ(hc, qm, 5, sel, 3, ints, 96, chars, &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    EXPECT_EQ("QM.A", nameOf(chars, 48));
    EXPECT_EQ(HVQM_DEFAULT_DLQ, nameOf(chars + 48, 48));
    // Names come back padded with blanks and without a terminator: QM.A takes four bytes and the
    // other 44 up to chars[47] are blanks.
    EXPECT_EQ(' ', chars[47]);
    EXPECT_EQ(1208, ints[0]);
    EXPECT_EQ(HVPL_UNIX, ints[1]);
    EXPECT_EQ(HVDL_SUPPORTED, ints[2]);
    // The feature is switched while the connection and the object handle are open. The next
    // inquiry through the same handle gives the new value, so it is not a value remembered from
    // the open.
    ASSERT_EQ(0, hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, 0));
    HVINQ(hc, qm, 5, sel, 3, ints, 96, chars, &r.cc, &r.rc);
    EXPECT_EQ(HVDL_NOT_SUPPORTED, ints[2]);
    disconnect(hc);
}

TEST_F(HvqmTest, FileThatIsNotAStoreFailsConnectAndStaysUntouched) {
    std::string path = dir + "/" + HVQM_STORE_FILE;
    const std::string text = "this is not a queue store, just text that must survive\n";
    { std::ofstream(path) << text; }
    char name[48] = {0};
    // A value that is neither 0 nor a handle the test was given: finding 77 afterwards shows that
    // a failed connect does not write the handle.
    HCONN h = 77;
    Rc r;
    HVCONN(name, &h, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_MGR_NOT_AVAILABLE), r);
    EXPECT_EQ(77, h);
    std::stringstream ss;
    ss << std::ifstream(path).rdbuf();
    EXPECT_EQ(text, ss.str());
}

// The file is a proper SQLite database this time, but with somebody else's table in it. Both ways
// to the store, a connect and a definition, must refuse it without adding tables of their own.
TEST_F(HvqmTest, ForeignDatabaseIsRefusedAndKept) {
    std::string path = dir + "/" + HVQM_STORE_FILE;
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(db, "CREATE TABLE mine(x); INSERT INTO mine VALUES(42)", 0, 0, 0));
    // Closed before the connect, so that the refusal cannot come from a lock or an open handle of
    // the test itself.
    sqlite3_close(db);
    char name[48] = {0};
    HCONN h = 0;
    Rc r;
    HVCONN(name, &h, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_MGR_NOT_AVAILABLE), r);
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    EXPECT_EQ(HVRC_Q_MGR_NOT_AVAILABLE, hvqmCtlDefineQueue(nullptr, "Q", &a, 0));
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    sqlite3_stmt* st = nullptr;
    // sqlite_master has one row for each table, index, view or trigger, so a count of 1 means that
    // only the table mine is there and the store's layout was not added.
    ASSERT_EQ(SQLITE_OK,
              sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(st));
    EXPECT_EQ(1, sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(HvqmTest, StoreThatCannotBeOpenedFailsConnect) {
    std::string path = dir + "/" + HVQM_STORE_FILE;
    // A directory at the store's path cannot be opened as a database file by anyone, root
    // included, so this case needs no file permissions.
    ASSERT_EQ(0, mkdir(path.c_str(), 0700));
    char name[48] = {0};
    HCONN h = 0;
    Rc r;
    HVCONN(name, &h, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_MGR_NOT_AVAILABLE), r);
}

/* Sets or clears the immutable flag of a file; false when the file system refuses. */
static bool setImmutable(const std::string& path, bool on) {
    // A descriptor open for reading is enough for the flag calls, so this also works on a file
    // that cannot be written, which is the state the flag has to be cleared from.
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // Only the one bit is changed and the other flags go back as they were read. When reading them
    // fails, the && below skips the second ioctl, so flags that were never read are not written.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

TEST_F(HvqmTest, StoreThatCannotBeWrittenFailsConnectAndStaysUntouched) {
    /* a data path that cannot be made */
    std::string blocker = dir + "/file";
    { std::ofstream(blocker) << "x"; }
    // The path leads through a regular file, so the directory for the store cannot be made, not
    // even by root.
    setenv(HVQM_DATA_PATH_ENV, (blocker + "/store").c_str(), 1);
    char name[48] = {0};
    HCONN h = 77;
    Rc r;
    HVCONN(name, &h, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_MGR_NOT_AVAILABLE), r);
    EXPECT_EQ(77, h);

    /* a store file that may be read but not written */
    setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
    std::string path = dir + "/" + HVQM_STORE_FILE;
    { std::ofstream f(path); }
    ASSERT_EQ(0, chmod(path.c_str(), 0400));
    bool immutable = false;
    // Root may write a file whatever its mode says, so 0400 alone would prove nothing for it; the
    // immutable flag stops root too. Where the file system refuses the flag, the test is skipped,
    // with nothing set that would need undoing.
    if (geteuid() == 0) {
        immutable = setImmutable(path, true);
        if (!immutable) GTEST_SKIP() << "the file system cannot make a file read-only for root";
    }
    // An immutable file cannot be deleted, so the flag must come off on every way out, also when
    // an ASSERT below returns early; the destructor sees to that. For other users than root
    // immutable is false and it does nothing.
    struct Restore {
        std::string p;
        bool on;
        ~Restore() {
            if (on) setImmutable(p, false);
        }
    } restore{path, immutable};
    HVCONN(name, &h, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_MGR_NOT_AVAILABLE), r);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    // SQLite takes an empty file for a new, empty database, so this is a file the store could have
    // been set up in. It must still be empty after the refusal.
    EXPECT_EQ(0, st.st_size);
}

/* ---- bad arguments ------------------------------------------------------------------ */

TEST_F(HvqmTest, BadRecordsAndArgumentsGiveTheirReasons) {
    defineQ("Q1");
    HCONN hc = connect();
    // Open for input, output and browsing, so that a case is refused for the argument it spoils
    // and not for the way the queue was opened. Inquire and set are left out on purpose: the last
    // two cases expect to be refused for just that.
    HOBJ in = openOk(hc, "Q1", kIn | HVOO_OUTPUT | HVOO_BROWSE);
    HVMD md = HVMD_DEFAULT;
    HVPMO pmo = HVPMO_DEFAULT;
    HVGMO gmo = HVGMO_DEFAULT;
    HVOD od = HVOD_DEFAULT;
    setName(od.ObjectName, 48, "Q1");
    char buf[16] = "x";
    int32_t len = 0;
    HOBJ ho = 0;
    struct Case {
        const char* what;
        // A case that needs a bad record spoils one field of its own copy; the records captured by
        // reference stay valid for the cases after it. The calls run in the loop below, so the
        // captured variables must outlive the table.
        std::function<void(Rc&)> call;
        int32_t rc;
    } cases[] = {
        {"bad connection handle", [&](Rc& r) { HVPUT(12345, in, &md, &pmo, 1, buf, &r.cc, &r.rc); },
         HVRC_HCONN_ERROR},
        {"bad object handle", [&](Rc& r) { HVPUT(hc, 999999, &md, &pmo, 1, buf, &r.cc, &r.rc); },
         HVRC_HOBJ_ERROR},
        {"md eye-catcher",
         [&](Rc& r) {
             // An eye-catcher is four bytes filled up with blanks and has no terminator, hence
             // memcpy of exactly four.
             HVMD m = md;
             memcpy(m.StrucId, "XX  ", 4);
             HVPUT(hc, in, &m, &pmo, 1, buf, &r.cc, &r.rc);
         },
         HVRC_MD_ERROR},
        {"md version",
         [&](Rc& r) {
             HVMD m = md;
             m.Version = 3;
             HVPUT(hc, in, &m, &pmo, 1, buf, &r.cc, &r.rc);
         },
         HVRC_MD_ERROR},
        {"md null", [&](Rc& r) { HVPUT(hc, in, nullptr, &pmo, 1, buf, &r.cc, &r.rc); },
         HVRC_MD_ERROR},
        {"pmo eye-catcher",
         [&](Rc& r) {
             HVPMO p = pmo;
             memcpy(p.StrucId, "PMX ", 4);
             HVPUT(hc, in, &md, &p, 1, buf, &r.cc, &r.rc);
         },
         HVRC_PMO_ERROR},
        {"pmo null", [&](Rc& r) { HVPUT(hc, in, &md, nullptr, 1, buf, &r.cc, &r.rc); },
         HVRC_PMO_ERROR},
        {"put length negative", [&](Rc& r) { HVPUT(hc, in, &md, &pmo, -1, buf, &r.cc, &r.rc); },
         HVRC_BUFFER_LENGTH_ERROR},
        {"put buffer null", [&](Rc& r) { HVPUT(hc, in, &md, &pmo, 4, nullptr, &r.cc, &r.rc); },
         HVRC_BUFFER_ERROR},
        {"put both syncpoint options",
         [&](Rc& r) {
             HVPMO p = pmo;
             p.Options = HVPMO_SYNCPOINT | HVPMO_NO_SYNCPOINT;
             HVPUT(hc, in, &md, &p, 1, buf, &r.cc, &r.rc);
         },
         HVRC_OPTIONS_ERROR},
        {"priority below -1",
         [&](Rc& r) {
             // -1 is a valid priority that stands for the queue's default (see
             // GetTakesPriorityThenArrivalOrder), so -2 is the first value below the range.
             HVMD m = md;
             m.Priority = -2;
             HVPUT(hc, in, &m, &pmo, 1, buf, &r.cc, &r.rc);
         },
         HVRC_PRIORITY_ERROR},
        {"persistence 3",
         [&](Rc& r) {
             HVMD m = md;
             m.Persistence = 3;
             HVPUT(hc, in, &m, &pmo, 1, buf, &r.cc, &r.rc);
         },
         HVRC_PERSISTENCE_ERROR},
        {"expiry 0",
         [&](Rc& r) {
             // Expiry counts tenths of a second. 0 is an error of the put and not a message that
             // has expired already.
             HVMD m = md;
             m.Expiry = 0;
             HVPUT(hc, in, &m, &pmo, 1, buf, &r.cc, &r.rc);
         },
         HVRC_EXPIRY_ERROR},
        {"gmo eye-catcher",
         [&](Rc& r) {
             HVGMO g = gmo;
             memcpy(g.StrucId, "GMX ", 4);
             HVGET(hc, in, &md, &g, 16, buf, &len, &r.cc, &r.rc);
         },
         HVRC_GMO_ERROR},
        {"gmo version 4",
         [&](Rc& r) {
             HVGMO g = gmo;
             g.Version = 4;
             HVGET(hc, in, &md, &g, 16, buf, &len, &r.cc, &r.rc);
         },
         HVRC_GMO_ERROR},
        {"get length negative",
         [&](Rc& r) { HVGET(hc, in, &md, &gmo, -1, buf, &len, &r.cc, &r.rc); },
         HVRC_BUFFER_LENGTH_ERROR},
        {"get buffer null",
         [&](Rc& r) { HVGET(hc, in, &md, &gmo, 16, nullptr, &len, &r.cc, &r.rc); },
         HVRC_BUFFER_ERROR},
        {"get data length null",
         [&](Rc& r) { HVGET(hc, in, &md, &gmo, 16, buf, nullptr, &r.cc, &r.rc); },
         HVRC_DATA_LENGTH_ERROR},
        {"wait interval -2",
         [&](Rc& r) {
             HVGMO g = gmo;
             // The interval is spoilt together with the wait option, so that the get is one that
             // would use it.
             g.Options = HVGMO_WAIT;
             g.WaitInterval = -2;
             HVGET(hc, in, &md, &g, 16, buf, &len, &r.cc, &r.rc);
         },
         HVRC_WAIT_INTERVAL_ERROR},
        {"two browse positions",
         [&](Rc& r) {
             // Each option names a place to browse from, and a get can have only one.
             HVGMO g = gmo;
             g.Options = HVGMO_BROWSE_FIRST | HVGMO_BROWSE_NEXT;
             HVGET(hc, in, &md, &g, 16, buf, &len, &r.cc, &r.rc);
         },
         HVRC_OPTIONS_ERROR},
        {"lock without browse",
         [&](Rc& r) {
             // A lock can only be asked for together with a browse, as the tests with HVGMO_LOCK
             // below do; on a get that removes the message it is refused.
             HVGMO g = gmo;
             g.Options = HVGMO_LOCK;
             HVGET(hc, in, &md, &g, 16, buf, &len, &r.cc, &r.rc);
         },
         HVRC_OPTIONS_ERROR},
        {"unknown match option",
         [&](Rc& r) {
             HVGMO g = gmo;
             // The version is raised together with the field, so that the match options are part
             // of the record the call reads.
             g.Version = 2;
             g.MatchOptions = 0x4000;
             HVGET(hc, in, &md, &g, 16, buf, &len, &r.cc, &r.rc);
         },
         HVRC_MATCH_OPTIONS_ERROR},
        {"od eye-catcher",
         [&](Rc& r) {
             HVOD o = od;
             memcpy(o.StrucId, "OX  ", 4);
             HVOPEN(hc, &o, kIn, &ho, &r.cc, &r.rc);
         },
         HVRC_OD_ERROR},
        {"od null", [&](Rc& r) { HVOPEN(hc, nullptr, kIn, &ho, &r.cc, &r.rc); }, HVRC_OD_ERROR},
        {"object type",
         [&](Rc& r) {
             HVOD o = od;
             o.ObjectType = 8;
             HVOPEN(hc, &o, kIn, &ho, &r.cc, &r.rc);
         },
         HVRC_OBJECT_TYPE_ERROR},
        {"no open option",
         [&](Rc& r) { HVOPEN(hc, &od, HVOO_FAIL_IF_QUIESCING, &ho, &r.cc, &r.rc); },
         HVRC_OPTIONS_ERROR},
        {"two input options",
         [&](Rc& r) {
             HVOPEN(hc, &od, HVOO_INPUT_SHARED | HVOO_INPUT_EXCLUSIVE, &ho, &r.cc, &r.rc);
         },
         HVRC_OPTIONS_ERROR},
        {"unknown queue",
         [&](Rc& r) {
             HVOD o = od;
             setName(o.ObjectName, 48, "NO.SUCH.Q");
             HVOPEN(hc, &o, kIn, &ho, &r.cc, &r.rc);
         },
         HVRC_UNKNOWN_OBJECT_NAME},
        {"name with a blank",
         [&](Rc& r) {
             HVOD o = od;
             // A blank inside a name makes it malformed, which has a reason of its own, unlike
             // NO.SUCH.Q above, which is well formed but not defined.
             setName(o.ObjectName, 48, "A B");
             HVOPEN(hc, &o, kIn, &ho, &r.cc, &r.rc);
         },
         HVRC_OBJECT_NAME_ERROR},
        {"remote queue manager",
         [&](Rc& r) {
             HVOD o = od;
             // The descriptor may name the queue manager the connection is for, as
             // NamesOfFullLengthAreReadWithoutATerminator does; another name would mean a remote
             // queue, and that is refused.
             setName(o.ObjectQMgrName, 48, "FAR.AWAY");
             HVOPEN(hc, &o, kIn, &ho, &r.cc, &r.rc);
         },
         HVRC_UNKNOWN_REMOTE_Q_MGR},
        {"close option 7",
         [&](Rc& r) {
             // The close gets a copy of the handle, because the cases that follow still use in. A
             // refused close must also leave the queue open for them.
             HOBJ h = in;
             HVCLOSE(hc, &h, 7, &r.cc, &r.rc);
         },
         HVRC_OPTIONS_ERROR},
        {"close of a predefined queue with delete",
         [&](Rc& r) {
             HOBJ h = in;
             // Deleting at close is for dynamic queues. The queue stays open after the refusal:
             // the inquire case below still gets the reason for a missing open option and not the
             // one for a bad handle.
             HVCLOSE(hc, &h, HVCO_DELETE, &r.cc, &r.rc);
         },
         HVRC_OPTION_NOT_VALID_FOR_TYPE},
        {"begin options eye-catcher",
         [&](Rc& r) {
             HVBO bo = HVBO_DEFAULT;
             memcpy(bo.StrucId, "BX  ", 4);
             HVBEGIN(hc, &bo, &r.cc, &r.rc);
         },
         HVRC_BO_ERROR},
        {"connect options eye-catcher",
         [&](Rc& r) {
             HVCNO cno = HVCNO_DEFAULT;
             cno.Version = 9;
             char n[48] = {0};
             HCONN h;
             HVCONNX(n, &cno, &h, &r.cc, &r.rc);
         },
         HVRC_CNO_ERROR},
        {"connect name null",
         [&](Rc& r) {
             HCONN h;
             HVCONN(nullptr, &h, &r.cc, &r.rc);
         },
         HVRC_Q_MGR_NAME_ERROR},
        {"inquire selector count",
         [&](Rc& r) { HVINQ(hc, in, -1, nullptr, 0, nullptr, 0, nullptr, &r.cc, &r.rc); },
         HVRC_SELECTOR_COUNT_ERROR},
        {"inquire not opened for it",
         [&](Rc& r) {
             // The selector and the array are in order, so the missing HVOO_INQUIRE at the open is
             // the one thing left to refuse.
             int32_t s = HVIA_MAX_Q_DEPTH, v;
             HVINQ(hc, in, 1, &s, 1, &v, 0, nullptr, &r.cc, &r.rc);
         },
         HVRC_NOT_OPEN_FOR_INQUIRE},
        {"set not opened for it",
         [&](Rc& r) {
             int32_t s = HVIA_INHIBIT_PUT, v = 1;
             HVSET(hc, in, 1, &s, 1, &v, 0, nullptr, &r.cc, &r.rc);
         },
         HVRC_NOT_OPEN_FOR_SET},
    };
    for (auto& c : cases) {
        Rc r;
        c.call(r);
        // The case's label goes into the message because all cases fail on this same line.
        EXPECT_EQ(R(HVCC_FAILED, c.rc), r) << c.what;
    }
    /* a call without completion or reason address does nothing and does not crash */
    int32_t cc = -3;
    HVPUT(hc, in, &md, &pmo, 1, buf, &cc, nullptr);
    EXPECT_EQ(-3, cc);
    disconnect(hc);
}

/* Null pointers where a call needs data or returns a handle. */
TEST_F(HvqmTest, NullPointersGiveTheirReasons) {
    defineQ("Q1");
    HCONN hc = connect();
    // Opened for inquiry, so that the HVINQ cases get as far as the check of their arrays.
    HOBJ q = openOk(hc, "Q1", kIn | HVOO_INQUIRE);
    HVOD od = HVOD_DEFAULT;
    setName(od.ObjectName, 48, "Q1");
    // The integer selector comes first and the character selector second, so a case chooses by its
    // count: 1 asks for the depth alone and needs only ints, while 2 asks for the name as well and
    // needs 48 bytes of characters. With a count of 1 a missing character array would not matter.
    int32_t sel[2] = {HVIA_MAX_Q_DEPTH, HVCA_Q_NAME}, ints[1];
    char chars[48];
    struct Case {
        const char* what;
        std::function<void(Rc&)> call;
        int32_t rc;
    } cases[] = {
        {"connect handle",
         [&](Rc& r) {
             char n[48] = {0};
             HVCONN(n, nullptr, &r.cc, &r.rc);
         },
         HVRC_HCONN_ERROR},
        {"disconnect handle", [&](Rc& r) { HVDISC(nullptr, &r.cc, &r.rc); }, HVRC_HCONN_ERROR},
        {"open handle", [&](Rc& r) { HVOPEN(hc, &od, kIn, nullptr, &r.cc, &r.rc); },
         HVRC_HOBJ_ERROR},
        {"close handle", [&](Rc& r) { HVCLOSE(hc, nullptr, HVCO_NONE, &r.cc, &r.rc); },
         HVRC_HOBJ_ERROR},
        {"gmo",
         [&](Rc& r) {
             HVMD md = HVMD_DEFAULT;
             int32_t len;
             HVGET(hc, q, &md, nullptr, 8, chars, &len, &r.cc, &r.rc);
         },
         HVRC_GMO_ERROR},
        {"get md",
         [&](Rc& r) {
             HVGMO g = HVGMO_DEFAULT;
             int32_t len;
             HVGET(hc, q, nullptr, &g, 8, chars, &len, &r.cc, &r.rc);
         },
         HVRC_MD_ERROR},
        {"put1 od",
         [&](Rc& r) {
             HVMD md = HVMD_DEFAULT;
             HVPMO p = HVPMO_DEFAULT;
             HVPUT1(hc, nullptr, &md, &p, 1, chars, &r.cc, &r.rc);
         },
         HVRC_OD_ERROR},
        {"selectors", [&](Rc& r) { HVINQ(hc, q, 1, nullptr, 1, ints, 0, nullptr, &r.cc, &r.rc); },
         HVRC_SELECTOR_COUNT_ERROR},
        {"integer attributes",
         [&](Rc& r) { HVINQ(hc, q, 1, sel, 1, nullptr, 0, nullptr, &r.cc, &r.rc); },
         HVRC_INT_ATTRS_ARRAY_ERROR},
        {"character attributes",
         [&](Rc& r) { HVINQ(hc, q, 2, sel, 1, ints, 48, nullptr, &r.cc, &r.rc); },
         HVRC_CHAR_ATTRS_ERROR},
        {"negative integer count",
         [&](Rc& r) { HVINQ(hc, q, 1, sel, -1, ints, 0, nullptr, &r.cc, &r.rc); },
         HVRC_INT_ATTR_COUNT_ERROR},
        {"negative character length",
         [&](Rc& r) { HVINQ(hc, q, 2, sel, 1, ints, -1, chars, &r.cc, &r.rc); },
         HVRC_CHAR_ATTR_LENGTH_ERROR},
    };
    for (auto& c : cases) {
        Rc r;
        c.call(r);
        EXPECT_EQ(R(HVCC_FAILED, c.rc), r) << c.what;
    }
    disconnect(hc);
}

/* Every record is checked for its eye-catcher and its version, in every call that takes it. */
TEST_F(HvqmTest, EveryRecordIsCheckedForEyeCatcherAndVersion) {
    defineQ("Q1");
    HCONN hc = connect();
    // Open in both directions, so that each put and get of the table reaches the check of its
    // records.
    HOBJ q = openOk(hc, "Q1", kIn | kOut);
    char buf[16] = "x";
    int32_t len = 0;
    HOBJ ho = 0;
    struct Case {
        const char* what;
        std::function<void(Rc&)> call;
        int32_t rc;
    };
    // The with... helpers each build one case's call: it makes default records, lets spoil change
    // the one under test and calls. The helper's own parameters are copied into the returned
    // lambda, since they are gone once the helper returns; q, buf and len live as long as the
    // table and can be captured by reference.
    auto withMd = [&](void (*spoil)(HVMD&), bool onGet) {
        return [=, &q, &buf, &len](Rc& r) {
            HVMD md = HVMD_DEFAULT;
            spoil(md);
            HVPMO pmo = HVPMO_DEFAULT;
            HVGMO gmo = HVGMO_DEFAULT;
            if (onGet)
                HVGET(hc, q, &md, &gmo, 16, buf, &len, &r.cc, &r.rc);
            else
                HVPUT(hc, q, &md, &pmo, 1, buf, &r.cc, &r.rc);
        };
    };
    // The same put options go through HVPUT on the open handle or through HVPUT1, which opens the
    // queue by name itself, so the record has to be checked on both ways.
    auto withPmo = [&](void (*spoil)(HVPMO&), bool put1) {
        return [=, &q, &buf](Rc& r) {
            HVMD md = HVMD_DEFAULT;
            HVPMO pmo = HVPMO_DEFAULT;
            spoil(pmo);
            HVOD od = HVOD_DEFAULT;
            setName(od.ObjectName, 48, "Q1");
            if (put1)
                HVPUT1(hc, &od, &md, &pmo, 1, buf, &r.cc, &r.rc);
            else
                HVPUT(hc, q, &md, &pmo, 1, buf, &r.cc, &r.rc);
        };
    };
    auto withGmo = [&](void (*spoil)(HVGMO&)) {
        return [=, &q, &buf, &len](Rc& r) {
            HVMD md = HVMD_DEFAULT;
            HVGMO gmo = HVGMO_DEFAULT;
            spoil(gmo);
            HVGET(hc, q, &md, &gmo, 16, buf, &len, &r.cc, &r.rc);
        };
    };
    auto withOd = [&](void (*spoil)(HVOD&), bool put1) {
        return [=, &buf, &ho](Rc& r) {
            HVOD od = HVOD_DEFAULT;
            // The name is set before spoil runs, so the descriptor is a good one except for the
            // spoilt field and an unknown queue cannot be the reason.
            setName(od.ObjectName, 48, "Q1");
            spoil(od);
            HVMD md = HVMD_DEFAULT;
            HVPMO pmo = HVPMO_DEFAULT;
            if (put1)
                HVPUT1(hc, &od, &md, &pmo, 1, buf, &r.cc, &r.rc);
            else
                HVOPEN(hc, &od, kIn, &ho, &r.cc, &r.rc);
        };
    };
    auto withBo = [&](void (*spoil)(HVBO&)) {
        return [=](Rc& r) {
            HVBO bo = HVBO_DEFAULT;
            spoil(bo);
            HVBEGIN(hc, &bo, &r.cc, &r.rc);
        };
    };
    // This thread is connected already, so a good record would end in the warning for that. The
    // table expects the record's own error, which therefore has to be found first.
    auto withCno = [&](void (*spoil)(HVCNO&)) {
        return [=](Rc& r) {
            HVCNO cno = HVCNO_DEFAULT;
            spoil(cno);
            char n[48] = {0};
            HCONN h = 0;
            HVCONNX(n, &cno, &h, &r.cc, &r.rc);
        };
    };
    // Versions are tried at the ends of the accepted range: 0 for each record, and the first value
    // too high, which is 3 for put options, 4 for an object descriptor and 2 for begin options.
    // The high ends of the message descriptor (3) and the get options (4) are in
    // BadRecordsAndArgumentsGiveTheirReasons.
    Case cases[] = {
        {"get md eye-catcher", withMd([](HVMD& m) { memcpy(m.StrucId, "DM  ", 4); }, true),
         HVRC_MD_ERROR},
        {"get md version 0", withMd([](HVMD& m) { m.Version = 0; }, true), HVRC_MD_ERROR},
        {"put md version 0", withMd([](HVMD& m) { m.Version = 0; }, false), HVRC_MD_ERROR},
        {"put md lower-case eye-catcher",
         withMd([](HVMD& m) { memcpy(m.StrucId, "md  ", 4); }, false), HVRC_MD_ERROR},
        {"put pmo version 0", withPmo([](HVPMO& p) { p.Version = 0; }, false), HVRC_PMO_ERROR},
        {"put pmo version 3", withPmo([](HVPMO& p) { p.Version = 3; }, false), HVRC_PMO_ERROR},
        {"put1 pmo eye-catcher", withPmo([](HVPMO& p) { memcpy(p.StrucId, "OMP ", 4); }, true),
         HVRC_PMO_ERROR},
        {"put1 pmo version 3", withPmo([](HVPMO& p) { p.Version = 3; }, true), HVRC_PMO_ERROR},
        {"gmo version 0", withGmo([](HVGMO& g) { g.Version = 0; }), HVRC_GMO_ERROR},
        {"open od version 0", withOd([](HVOD& o) { o.Version = 0; }, false), HVRC_OD_ERROR},
        {"open od version 4", withOd([](HVOD& o) { o.Version = 4; }, false), HVRC_OD_ERROR},
        {"put1 od eye-catcher", withOd([](HVOD& o) { memcpy(o.StrucId, "DO  ", 4); }, true),
         HVRC_OD_ERROR},
        {"put1 od version 4", withOd([](HVOD& o) { o.Version = 4; }, true), HVRC_OD_ERROR},
        {"bo version 2", withBo([](HVBO& b) { b.Version = 2; }), HVRC_BO_ERROR},
        {"bo version 0", withBo([](HVBO& b) { b.Version = 0; }), HVRC_BO_ERROR},
        {"cno eye-catcher", withCno([](HVCNO& c) { memcpy(c.StrucId, "CON ", 4); }),
         HVRC_CNO_ERROR},
        {"cno version 0", withCno([](HVCNO& c) { c.Version = 0; }), HVRC_CNO_ERROR},
    };
    for (auto& c : cases) {
        Rc r;
        c.call(r);
        EXPECT_EQ(R(HVCC_FAILED, c.rc), r) << c.what;
    }
    Rc r;
    char n[48] = {0};
    HCONN h = 0;
    HVCONNX(n, nullptr, &h, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_CNO_ERROR), r);
    /* nothing of the refused calls reached the queue */
    int32_t total = -1;
    // The depth starts at -1 here, so the 0 expected below must have been written by the call.
    hvqmCtlQueueDepth(nullptr, "Q1", &total, nullptr);
    EXPECT_EQ(0, total);
    disconnect(hc);
}

/* Names that fill their whole 48-character field, with no terminator. */
TEST_F(HvqmTest, NamesOfFullLengthAreReadWithoutATerminator) {
    // 44 + 4 and 45 + 3 characters make exactly 48, the width of a name field; the asserts below
    // guard the sums, since every memcpy of 48 bytes here relies on them.
    const std::string qname = std::string(44, 'Q') + ".END";
    const std::string qmname = std::string(45, 'M') + ".QM";
    ASSERT_EQ(48u, qname.size());
    ASSERT_EQ(48u, qmname.size());
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    ASSERT_EQ(0, hvqmCtlDefineQueue(qmname.c_str(), qname.c_str(), &a, 0));
    // The same attributes serve for a model queue, which the dynamic names further down are made
    // from.
    a.queueType = HVQT_MODEL;
    ASSERT_EQ(0, hvqmCtlDefineQueue(qmname.c_str(), "MODEL", &a, 0));
    char name[48];
    // No zero byte follows the name inside the field, so code that looked for one would read past
    // its end and find no such queue manager.
    memcpy(name, qmname.data(), 48);
    HCONN hc = 0;
    Rc r;
    HVCONN(name, &hc, &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    HVOD od = HVOD_DEFAULT;
    memcpy(od.ObjectName, qname.data(), 48);
    // The full 48 characters of the connection's own queue manager must be recognised as such; a
    // comparison that went wrong would make this a remote queue and fail the open.
    memcpy(od.ObjectQMgrName, qmname.data(), 48);
    HOBJ q = 0;
    HVOPEN(hc, &od, kIn | kOut | HVOO_INQUIRE, &q, &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    EXPECT_EQ(0, memcmp(od.ObjectName, qname.data(), 48));
    EXPECT_EQ(OK(), put(hc, q, "full"));
    std::string d;
    EXPECT_EQ(OK(), get(hc, q, &d));
    EXPECT_EQ("full", d);
    int32_t sel = HVCA_Q_NAME;
    char chars[48];
    HVINQ(hc, q, 1, &sel, 0, nullptr, 48, chars, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    EXPECT_EQ(qname, std::string(chars, 48));
    /* a dynamic name whose prefix leaves room for one character of the suffix */
    const std::string prefix = std::string(47, 'D');
    HOBJ dq = 0;
    HVOD dod;
    ASSERT_EQ(OK(), open(hc, "MODEL", kIn, &dq, &dod, (prefix + "*").c_str()));
    // The prefix and the '*' fill the field: 47 + 1 = 48. The made suffix takes the place of the
    // '*' and is cut to the one byte at index 47, which must not be left blank.
    std::string made(dod.ObjectName, 48);
    EXPECT_EQ(prefix, made.substr(0, 47));
    EXPECT_NE(' ', made[47]);
    /* a 48-character dynamic name without '*' is taken as it is */
    const std::string fixed = std::string(48, 'F');
    HVOD fod = HVOD_DEFAULT;
    setName(fod.ObjectName, 48, "MODEL");
    memcpy(fod.DynamicQName, fixed.data(), 48);
    HOBJ fq = 0;
    HVOPEN(hc, &fod, kIn, &fq, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    // The made queue's name comes back in ObjectName, where the model's name was, again with all
    // 48 bytes in use.
    EXPECT_EQ(fixed, std::string(fod.ObjectName, 48));
    disconnect(hc);
}

/* ---- put and get -------------------------------------------------------------------- */

TEST_F(HvqmTest, PutGetRoundTripFillsIdsAndContext) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut), in = openOk(hc, "Q1", kIn);
    HVMD md = HVMD_DEFAULT;
    memcpy(md.Format, HVFMT_STRING, 8);
    // HVPMO_NEW_CORREL_ID makes the put generate a correlation id besides the message id; both
    // come back in md, which is what the get is compared with below.
    EXPECT_EQ(OK(), put(hc, out, "hello", &md, HVPMO_NO_SYNCPOINT | HVPMO_NEW_CORREL_ID));
    EXPECT_EQ(0, memcmp(md.MsgId, "HVQ ", 4));
    // A sample of three bytes is enough to tell a generated id from the zeros the descriptor
    // starts with.
    EXPECT_FALSE(md.CorrelId[0] == 0 && md.CorrelId[5] == 0 && md.CorrelId[12] == 0);
    EXPECT_EQ(HVAT_UNIX, md.PutApplType);
    EXPECT_NE(' ', md.PutDate[0]);
    HVMD got = HVMD_DEFAULT;
    // The caller chooses the version of the descriptor it gets: it is still 2 after the get, and
    // the sequence number, which a version-2 descriptor has, is filled in with 1 for a message
    // that is in no group.
    got.Version = HVMD_VERSION_2;
    std::string data;
    EXPECT_EQ(OK(), get(hc, in, &data, &got));
    EXPECT_EQ("hello", data);
    EXPECT_EQ(0, memcmp(md.MsgId, got.MsgId, 24));
    EXPECT_EQ(0, memcmp(md.CorrelId, got.CorrelId, 24));
    EXPECT_EQ(0, memcmp(HVFMT_STRING, got.Format, 8));
    EXPECT_EQ(0, memcmp(md.PutDate, got.PutDate, 8));
    EXPECT_EQ(0, memcmp(md.PutApplName, got.PutApplName, 28));
    EXPECT_EQ("hvqm_tests", nameOf(got.PutApplName, 28));
    EXPECT_EQ(0, got.Priority); /* the queue's default */
    EXPECT_EQ(0, got.Persistence);
    EXPECT_EQ(HVMD_VERSION_2, got.Version);
    EXPECT_EQ(1, got.MsgSeqNumber);
    /* two puts never share a message id */
    HVMD a = HVMD_DEFAULT, b = HVMD_DEFAULT;
    put(hc, out, "a", &a);
    put(hc, out, "b", &b);
    EXPECT_NE(0, memcmp(a.MsgId, b.MsgId, 24));
    // Each handle is open for one direction only, so using it for the other is refused.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NOT_OPEN_FOR_OUTPUT), put(hc, in, "x"));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NOT_OPEN_FOR_INPUT), get(hc, out, nullptr));
    disconnect(hc);
}

TEST_F(HvqmTest, GetTakesPriorityThenArrivalOrder) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut), in = openOk(hc, "Q1", kIn);
    const struct {
        const char* data;
        int32_t prio;
    } puts[] = {{"p0-a", 0}, {"p5-a", 5}, {"p0-b", 0}, {"p9", 9}, {"p5-b", 5}, {"pq", -1}};
    for (auto& p : puts) {
        HVMD md = HVMD_DEFAULT;
        md.Priority = p.prio;
        ASSERT_EQ(OK(), put(hc, out, p.data, &md));
    }
    // A priority over the maximum of 9 is lowered to it and the put ends with a warning, but the
    // message is on the queue: it is got below as p12.
    HVMD over = HVMD_DEFAULT;
    over.Priority = 12;
    EXPECT_EQ(R(HVCC_WARNING, HVRC_PRIORITY_EXCEEDS_MAXIMUM), put(hc, out, "p12", &over));
    // The order traced: p9 and the lowered p12 share priority 9 and p9 came first; then p5-a
    // before p5-b; then priority 0 with p0-a, p0-b and pq, which was put with -1 and so has the
    // queue's default of 0.
    const char* expect[] = {"p9", "p12", "p5-a", "p5-b", "p0-a", "p0-b", "pq"};
    for (const char* e : expect) {
        std::string d;
        EXPECT_EQ(OK(), get(hc, in, &d));
        EXPECT_EQ(e, d);
    }
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, in, nullptr));
    disconnect(hc);
}

/* Selection by ids, also with the group options a receive of the library passes: the ids are
   indexed from the first get that selects by them, messages put before it included. */
TEST_F(HvqmTest, GetMatchesMessageAndCorrelationIds) {
    const int32_t kLogical = HVGMO_LOGICAL_ORDER | HVGMO_COMPLETE_MSG;
    const struct {
        const char* queue;
        int32_t opts;
    } cases[] = {
        {"PLAIN", HVGMO_NO_SYNCPOINT},
        {"LOGICAL", HVGMO_NO_SYNCPOINT | kLogical},
        {"WHOLE.GROUPS", HVGMO_NO_SYNCPOINT | kLogical | HVGMO_ALL_MSGS_AVAILABLE},
    };
    // Each set of options has its own queue, so in every round the first get by id meets messages
    // put before any such get on that queue.
    for (const auto& c : cases) defineQ(c.queue);
    HCONN hc = connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue);
        HOBJ out = openOk(hc, c.queue, kOut), in = openOk(hc, c.queue, kIn);
        HVMD m[3];
        for (int i = 0; i < 3; i++) {
            m[i] = HVMD_DEFAULT;
            // The three messages get the correlation ids aaa..., bbb... and ccc...; their message
            // ids are made by the put and kept in m for the selections below.
            memset(m[i].CorrelId, 'a' + i, 24);
            ASSERT_EQ(OK(), put(hc, out, std::string(1, (char)('0' + i)), &m[i]));
        }
        std::string d;
        // A default descriptor selects by nothing, so only the field set here counts. It picks
        // "2", the last message put, which shows that the get does not just take the head of the
        // queue.
        HVMD sel = HVMD_DEFAULT;
        memset(sel.CorrelId, 'c', 24);
        EXPECT_EQ(OK(), get(hc, in, &d, &sel, c.opts));
        EXPECT_EQ("2", d);
        // The get has filled sel with the ids of the message it returned, and these would narrow
        // the next selection, so it is reset before each new one.
        sel = HVMD_DEFAULT;
        memcpy(sel.MsgId, m[1].MsgId, 24);
        EXPECT_EQ(OK(), get(hc, in, &d, &sel, c.opts));
        EXPECT_EQ("1", d);
        sel = HVMD_DEFAULT;
        memcpy(sel.MsgId, m[0].MsgId, 24);
        // When both ids are given, both must match: the message id is that of "0" but the
        // correlation id zzz... is not, so nothing is found. With aaa... put in its place the same
        // descriptor gets the message.
        memset(sel.CorrelId, 'z', 24);
        EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, in, &d, &sel, c.opts));
        memset(sel.CorrelId, 'a', 24);
        EXPECT_EQ(OK(), get(hc, in, &d, &sel, c.opts));
        EXPECT_EQ("0", d);
    }
    disconnect(hc);
}

TEST_F(HvqmTest, TruncationAcceptedRemovesTheMessageOtherwiseItStays) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut), in = openOk(hc, "Q1", kIn);
    put(hc, out, "0123456789");
    std::string d;
    int32_t len = 0;
    // With a buffer of 4 for 10 bytes the get returns the first 4 and the full length 10, and
    // leaves the message on the queue, as the next calls show.
    EXPECT_EQ(R(HVCC_WARNING, HVRC_TRUNCATED_MSG_FAILED),
              get(hc, in, &d, nullptr, HVGMO_NO_SYNCPOINT, 0, 4, &len));
    EXPECT_EQ("0123", d);
    EXPECT_EQ(10, len);
    // A buffer of 0 is a way to ask for the length alone: it is reported as 10 and the message
    // stays once more.
    EXPECT_EQ(R(HVCC_WARNING, HVRC_TRUNCATED_MSG_FAILED),
              get(hc, in, &d, nullptr, HVGMO_NO_SYNCPOINT, 0, 0, &len));
    EXPECT_EQ(10, len);
    // With the accept option the same short get counts as done: the other 6 bytes are lost and the
    // message is gone, so the get after it finds nothing.
    EXPECT_EQ(
        R(HVCC_WARNING, HVRC_TRUNCATED_MSG_ACCEPTED),
        get(hc, in, &d, nullptr, HVGMO_NO_SYNCPOINT | HVGMO_ACCEPT_TRUNCATED_MSG, 0, 4, &len));
    EXPECT_EQ("0123", d);
    EXPECT_EQ(10, len);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, in, nullptr));
    disconnect(hc);
}

/* Data are never converted: a get that asks for a CCSID or encoding other than the message's
   takes it as it is and says so with 1/2119; CCSID 0 is the queue manager's (1208) on either
   side, and an encoding part of 0 asks for nothing. */
TEST_F(HvqmTest, ConversionAskedForAndNotMadeWarnsWith2119) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut), in = openOk(hc, "Q1", kIn | HVOO_BROWSE);
    const Rc notConverted = R(HVCC_WARNING, HVRC_NOT_CONVERTED);
    // Both sides are resolved before they are compared: a message with CCSID 0 asked for in 1208
    // agrees, while 819 asked for with 0 is 819 against 1208 and warns. The encoding is compared
    // part by part: 0x221 and 0x322 each differ from 0x222 in one hex digit, and that is enough.
    const struct {
        const char* label;
        int32_t ccsid, encoding;       /* the message's */
        int32_t askCcsid, askEncoding; /* the get's descriptor */
        int32_t opts;
        Rc want;
    } cases[] = {
        {"same", 819, 0x222, 819, 0x222, HVGMO_CONVERT, OK()},
        {"CCSID 0 is the queue manager's", 0, 0x222, 1208, 0x222, HVGMO_CONVERT, OK()},
        {"asked 0", 1208, 0x222, 0, 0x222, HVGMO_CONVERT, OK()},
        {"another CCSID", 819, 0x222, 1208, 0x222, HVGMO_CONVERT, notConverted},
        {"asked 0, message 819", 819, 0x222, 0, 0x222, HVGMO_CONVERT, notConverted},
        {"integers", 819, 0x221, 819, 0x222, HVGMO_CONVERT, notConverted},
        {"floating point", 819, 0x322, 819, 0x222, HVGMO_CONVERT, notConverted},
        {"no encoding asked", 819, 0x111, 819, 0, HVGMO_CONVERT, OK()},
        {"no conversion asked", 819, 0x111, 1208, 0x222, 0, OK()},
        {"browsed", 819, 0x222, 12345, 0x222, HVGMO_CONVERT | HVGMO_BROWSE_FIRST, notConverted},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        HVMD md = HVMD_DEFAULT;
        md.CodedCharSetId = k.ccsid;
        md.Encoding = k.encoding;
        // The last byte is an accented letter in CCSID 819 and not valid text in 1208, so a
        // conversion could not leave the data as they are; the same bytes must come back in every
        // case.
        ASSERT_EQ(OK(), put(hc, out, "caf\xe9", &md));
        HVMD got = HVMD_DEFAULT;
        got.CodedCharSetId = k.askCcsid;
        got.Encoding = k.askEncoding;
        std::string data;
        // A browse leaves the message on the queue, so that case takes no syncpoint option and
        // needs a real get afterwards; otherwise the next round would find the old message.
        bool browse = (k.opts & HVGMO_BROWSE_FIRST) != 0;
        EXPECT_EQ(k.want, get(hc, in, &data, &got, k.opts | (browse ? 0 : HVGMO_NO_SYNCPOINT)));
        EXPECT_EQ("caf\xe9", data);
        // The descriptor returns what the putter gave and not what the get asked for: a CCSID put
        // as 0 comes back as 0 and not as 1208.
        EXPECT_EQ(k.ccsid, got.CodedCharSetId);
        EXPECT_EQ(k.encoding, got.Encoding);
        if (browse) {
            EXPECT_EQ(OK(), get(hc, in, nullptr));
        }
    }
    // An empty queue shows that the gets that ended with the warning removed their messages too.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, in, nullptr));
    disconnect(hc);
}

/* Report messages are never made: a put that asks for one fails with 2046 and puts nothing,
   through HVPUT and HVPUT1; the options that ask for no report stay with the message. */
TEST_F(HvqmTest, PutsThatAskForReportsAreRefused) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut), in = openOk(hc, "Q1", kIn);
    // Each kind of report in its three forms, and one value that mixes a refused option with two
    // that are allowed alone: one refused bit is enough.
    const int32_t refused[] = {HVRO_COA,
                               HVRO_COA_WITH_DATA,
                               HVRO_COA_WITH_FULL_DATA,
                               HVRO_COD,
                               HVRO_COD_WITH_DATA,
                               HVRO_COD_WITH_FULL_DATA,
                               HVRO_EXPIRATION,
                               HVRO_EXPIRATION_WITH_DATA,
                               HVRO_EXPIRATION_WITH_FULL_DATA,
                               HVRO_EXCEPTION,
                               HVRO_EXCEPTION_WITH_DATA,
                               HVRO_EXCEPTION_WITH_FULL_DATA,
                               HVRO_EXCEPTION | HVRO_DISCARD_MSG | HVRO_PASS_CORREL_ID};
    for (int32_t report : refused) {
        SCOPED_TRACE(report);
        HVMD md = HVMD_DEFAULT;
        md.Report = report;
        EXPECT_EQ(R(HVCC_FAILED, HVRC_OPTIONS_ERROR), put(hc, out, "r", &md));
        HVOD od = HVOD_DEFAULT;
        setName(od.ObjectName, 48, "Q1");
        HVPMO pmo = HVPMO_DEFAULT;
        Rc r;
        HVPUT1(hc, &od, &md, &pmo, 1, (void*)"r", &r.cc, &r.rc);
        EXPECT_EQ(R(HVCC_FAILED, HVRC_OPTIONS_ERROR), r);
    }
    // Of the 26 refused puts, 13 values through two calls each, none may have left a message.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, in, nullptr));
    const int32_t kept =
        HVRO_PAN | HVRO_NAN | HVRO_PASS_CORREL_ID | HVRO_PASS_MSG_ID | HVRO_DISCARD_MSG;
    HVMD md = HVMD_DEFAULT;
    md.Report = kept;
    EXPECT_EQ(OK(), put(hc, out, "k", &md));
    HVMD got = HVMD_DEFAULT;
    EXPECT_EQ(OK(), get(hc, in, nullptr, &got));
    EXPECT_EQ(kept, got.Report);
    disconnect(hc);
}

TEST_F(HvqmTest, BrowseWithCursorLockAndUnlock) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut);
    // Both browse handles belong to one connection, so the test shows that a lock hides the
    // message from other handles and not just from other connections.
    HOBJ br = openOk(hc, "Q1", HVOO_BROWSE | kIn);
    HOBJ other = openOk(hc, "Q1", HVOO_BROWSE | kIn);
    for (const char* s : {"m1", "m2", "m3"}) put(hc, out, s);
    std::string d;
    // Nothing has been browsed on this handle yet, so its cursor stands on no message.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_UNDER_CURSOR),
              get(hc, br, &d, nullptr, HVGMO_BROWSE_MSG_UNDER_CURSOR));
    EXPECT_EQ(OK(), get(hc, br, &d, nullptr, HVGMO_BROWSE_FIRST));
    EXPECT_EQ("m1", d);
    EXPECT_EQ(OK(), get(hc, br, &d, nullptr, HVGMO_BROWSE_NEXT | HVGMO_LOCK));
    EXPECT_EQ("m2", d);
    // The handle that holds the lock still sees the message itself.
    EXPECT_EQ(OK(), get(hc, br, &d, nullptr, HVGMO_BROWSE_MSG_UNDER_CURSOR));
    EXPECT_EQ("m2", d);
    /* the locked message is hidden from every other handle */
    EXPECT_EQ(OK(), get(hc, other, &d, nullptr, HVGMO_BROWSE_FIRST));
    EXPECT_EQ("m1", d);
    EXPECT_EQ(OK(), get(hc, other, &d, nullptr, HVGMO_BROWSE_NEXT));
    EXPECT_EQ("m3", d);
    // Browsing on without HVGMO_LOCK moves the cursor to m3 but keeps the lock on m2: the unlock
    // below still finds one to release and succeeds.
    EXPECT_EQ(OK(), get(hc, br, &d, nullptr, HVGMO_BROWSE_NEXT));
    EXPECT_EQ("m3", d);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, br, &d, nullptr, HVGMO_BROWSE_NEXT));
    // Preset to 5 so that the 0 afterwards is seen to be written: an unlock returns no data.
    int32_t len = 5;
    EXPECT_EQ(OK(), get(hc, br, nullptr, nullptr, HVGMO_UNLOCK, 0, 0, &len));
    EXPECT_EQ(0, len);
    // The lock is gone by now, so the same call gives a warning and not a failure.
    EXPECT_EQ(R(HVCC_WARNING, HVRC_NO_MSG_LOCKED),
              get(hc, br, nullptr, nullptr, HVGMO_UNLOCK, 0, 0));
    EXPECT_EQ(OK(), get(hc, other, &d, nullptr, HVGMO_BROWSE_FIRST));
    EXPECT_EQ(OK(), get(hc, other, &d, nullptr, HVGMO_BROWSE_NEXT));
    EXPECT_EQ("m2", d);
    /* destructive get of the message under the cursor */
    EXPECT_EQ(OK(), get(hc, other, &d, nullptr, HVGMO_MSG_UNDER_CURSOR | HVGMO_NO_SYNCPOINT));
    EXPECT_EQ("m2", d);
    // The get took m2 from under the cursor, so the cursor stands on no message until the next
    // browse.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_UNDER_CURSOR),
              get(hc, other, &d, nullptr, HVGMO_MSG_UNDER_CURSOR));
    int32_t total = 0, avail = 0;
    EXPECT_EQ(0, hvqmCtlQueueDepth(nullptr, "Q1", &total, &avail));
    // m2 was removed from the middle; m1 and m3 are left.
    EXPECT_EQ(2, total);
    disconnect(hc);
}

TEST_F(HvqmTest, LockUnderTheCursorAndMovingTheLock) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut);
    HOBJ br = openOk(hc, "Q1", HVOO_BROWSE), other = openOk(hc, "Q1", HVOO_BROWSE);
    for (const char* m : {"m1", "m2"}) put(hc, out, m);
    std::string d;
    // Joins what the other handle can see from the head to the end of the queue, for example m1m2.
    // It starts with a browse of the first message each time, so earlier calls do not matter, and
    // stops at the first answer that is not OK. It overwrites d, so d is checked before it is
    // called.
    auto otherSees = [&] {
        std::string all;
        for (int32_t o = HVGMO_BROWSE_FIRST; get(hc, other, &d, nullptr, o).cc == HVCC_OK;
             o = HVGMO_BROWSE_NEXT)
            all += d;
        return all;
    };
    /* a plain browse, then a lock of the message under the cursor */
    EXPECT_EQ(OK(), get(hc, br, &d, nullptr, HVGMO_BROWSE_FIRST));
    // The cursor need not move for the lock: the message browsed without one is read again and
    // locked where it is.
    EXPECT_EQ(OK(), get(hc, br, &d, nullptr, HVGMO_BROWSE_MSG_UNDER_CURSOR | HVGMO_LOCK));
    EXPECT_EQ("m1", d);
    EXPECT_EQ("m2", otherSees());
    /* locking the next message releases the first */
    EXPECT_EQ(OK(), get(hc, br, &d, nullptr, HVGMO_BROWSE_NEXT | HVGMO_LOCK));
    EXPECT_EQ("m2", d);
    EXPECT_EQ("m1", otherSees());
    EXPECT_EQ(OK(), get(hc, br, nullptr, nullptr, HVGMO_UNLOCK, 0, 0));
    EXPECT_EQ("m1m2", otherSees());
    disconnect(hc);
}

TEST_F(HvqmTest, LocksAreReleasedWhenTheHandleClosesOrTheConnectionEnds) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut), in = openOk(hc, "Q1", kIn);
    HOBJ br = openOk(hc, "Q1", HVOO_BROWSE);
    put(hc, out, "m1");
    std::string d;
    EXPECT_EQ(OK(), get(hc, br, &d, nullptr, HVGMO_BROWSE_FIRST | HVGMO_LOCK));
    // The only message is locked by the browsing handle, so for a get the queue is empty.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, in, nullptr));
    EXPECT_EQ(OK(), close(hc, &br));
    EXPECT_EQ(OK(), get(hc, in, &d));
    EXPECT_EQ("m1", d);
    /* a lock held by a connection that ends */
    put(hc, out, "m2");
    // The thread has a connection of its own and disconnects without closing the handle, so the
    // end of the connection alone must release the lock. The join makes sure that it has ended
    // before the get below.
    std::thread([] {
        HCONN h = connect();
        HOBJ b = openOk(h, "Q1", HVOO_BROWSE);
        std::string x;
        EXPECT_EQ(OK(), get(h, b, &x, nullptr, HVGMO_BROWSE_FIRST | HVGMO_LOCK));
        EXPECT_EQ("m2", x);
        disconnect(h);
    }).join();
    EXPECT_EQ(OK(), get(hc, in, &d));
    EXPECT_EQ("m2", d);
    disconnect(hc);
}

TEST_F(HvqmTest, WaitingGetIsWokenByAnotherThreadsPutAndTimesOutWith2033) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ in = openOk(hc, "Q1", kIn);
    /* never before the interval has passed; the upper bound only allows for a loaded machine */
    auto t0 = steady_clock::now();
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE),
              get(hc, in, nullptr, nullptr, HVGMO_NO_SYNCPOINT, 60));
    auto waited = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_GE(waited, 60);
    EXPECT_LT(waited, 5000);
    /* far less than the minute the get may wait, though the other thread's connect and put
       come first */
    std::thread putter([] {
        // Gives the main thread time to be waiting before the put comes. Should the put come first
        // all the same, the get finds the message at once and the test still passes.
        std::this_thread::sleep_for(milliseconds(50));
        HCONN h = connect();
        HOBJ o = openOk(h, "Q1", kOut);
        EXPECT_EQ(OK(), put(h, o, "wake"));
        disconnect(h);
    });
    std::string d;
    t0 = steady_clock::now();
    EXPECT_EQ(OK(), get(hc, in, &d, nullptr, HVGMO_NO_SYNCPOINT, 60000));
    // A get that was not woken would return after its full 60 s, so the limit of 10 s tells the
    // two apart and leaves room for a slow machine.
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 10000);
    EXPECT_EQ("wake", d);
    putter.join();
    disconnect(hc);
}

/* ---- units of work ------------------------------------------------------------------ */

TEST_F(HvqmTest, SyncpointPutIsInvisibleUntilCommit) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut);
    HVBO bo = HVBO_DEFAULT;
    Rc r;
    HVBEGIN(hc, &bo, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    // A unit of work can be begun once; the second call must leave the first one open, since the
    // put below goes into it.
    HVBEGIN(hc, &bo, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_UOW_IN_PROGRESS), r);
    EXPECT_EQ(OK(), put(hc, out, "u1", nullptr, HVPMO_SYNCPOINT));
    Rc seen;
    // The message is looked for through a connection of another thread, which has no part in the
    // unit of work. The join makes seen safe to read and ends that connection before the commit.
    std::thread([&] {
        HCONN h = connect();
        HOBJ i = openOk(h, "Q1", kIn);
        seen = get(h, i, nullptr);
        disconnect(h);
    }).join();
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), seen);
    HVCMIT(hc, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    std::string d;
    std::thread([&] {
        HCONN h = connect();
        HOBJ i = openOk(h, "Q1", kIn);
        seen = get(h, i, &d);
        disconnect(h);
    }).join();
    EXPECT_EQ(OK(), seen);
    EXPECT_EQ("u1", d);
    disconnect(hc);
}

TEST_F(HvqmTest, BackoutRestoresGotMessagesWithRaisedCountAndDropsPuts) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut), in = openOk(hc, "Q1", kIn);
    put(hc, out, "keep");
    HVMD md = HVMD_DEFAULT;
    // The get inside the unit holds the message back without removing it for good; its count is 0
    // because it has not been backed out before.
    EXPECT_EQ(OK(), get(hc, in, nullptr, &md, HVGMO_SYNCPOINT));
    EXPECT_EQ(0, md.BackoutCount);
    EXPECT_EQ(OK(), put(hc, out, "drop", nullptr, HVPMO_SYNCPOINT));
    // Not even the connection that owns the unit can get either message: "keep" is taken by the
    // unit and "drop" has not been committed.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, in, nullptr));
    Rc r;
    HVBACK(hc, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    // The backout above raised the count to 1, which round 1 reads; the backout at the end of
    // round 1 makes it 2 for round 2.
    for (int round = 1; round <= 2; round++) {
        // The get before has filled in the message's ids, so the descriptor is reset to select by
        // nothing.
        md = HVMD_DEFAULT;
        std::string d;
        EXPECT_EQ(OK(), get(hc, in, &d, &md, HVGMO_SYNCPOINT));
        EXPECT_EQ("keep", d);
        EXPECT_EQ(round, md.BackoutCount);
        HVBACK(hc, &r.cc, &r.rc);
    }
    int32_t total = 0;
    // After the last backout "keep" is on the queue again, and "drop" never came back, so the
    // total is 1.
    hvqmCtlQueueDepth(nullptr, "Q1", &total, nullptr);
    EXPECT_EQ(1, total);
    disconnect(hc);
}

TEST_F(HvqmTest, CommitReports2003WhenTheUnitWasBackedOut) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut);
    EXPECT_EQ(OK(), put(hc, out, "u", nullptr, HVPMO_SYNCPOINT));
    // Emptying the store from outside the connection takes away the message of its open unit, so
    // there is nothing left to commit.
    ASSERT_EQ(0, hvqmCtlEmptyStore());
    Rc r;
    HVCMIT(hc, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_WARNING, HVRC_BACKED_OUT), r);
    // The loss is reported by one commit only; after it the connection has no open unit and a
    // commit is plain success again.
    HVCMIT(hc, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    disconnect(hc);
}

TEST_F(HvqmTest, DisconnectCommitsTheOpenUnitOfWork) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut);
    put(hc, out, "u", nullptr, HVPMO_SYNCPOINT);
    disconnect(hc);
    int32_t avail = 0;
    // The available count is asked for and not the total, because an uncommitted put must not be
    // taken for a committed one.
    hvqmCtlQueueDepth(nullptr, "Q1", nullptr, &avail);
    EXPECT_EQ(1, avail);
}

/* ---- dynamic queues ----------------------------------------------------------------- */

TEST_F(HvqmTest, DynamicQueuesFromModels) {
    // The two models differ in their definition type: a queue made from the first vanishes when it
    // is closed, and one made from the second stays until it is deleted.
    defineQ("MODEL.T", [](HVQMQATTRS& a) {
        a.queueType = HVQT_MODEL;
        a.definitionType = HVQDT_TEMPORARY_DYNAMIC;
    });
    defineQ("MODEL.P", [](HVQMQATTRS& a) {
        a.queueType = HVQT_MODEL;
        a.definitionType = HVQDT_PERMANENT_DYNAMIC;
    });
    defineQ("LOCAL.Q");
    HCONN hc = connect();
    HVOD od;
    HOBJ t = 0, p = 0, l = 0;
    // Opening a model makes a new queue and opens that one. Its name comes back in the descriptor,
    // with a made suffix in place of the '*', and later opens have to use that name.
    ASSERT_EQ(OK(), open(hc, "MODEL.T", kIn | HVOO_INQUIRE, &t, &od, "KLT.*"));
    std::string tname = nameOf(od.ObjectName, 48);
    EXPECT_EQ(0u, tname.find("KLT."));
    EXPECT_GT(tname.size(), 4u);
    int32_t sel = HVIA_DEFINITION_TYPE, v = 0;
    Rc r;
    HVINQ(hc, t, 1, &sel, 1, &v, 0, nullptr, &r.cc, &r.rc);
    EXPECT_EQ(HVQDT_TEMPORARY_DYNAMIC, v);
    HVMD pmd = HVMD_DEFAULT;
    // A temporary queue does not take persistent messages; the same put with a default descriptor
    // is accepted below.
    pmd.Persistence = HVPER_PERSISTENT;
    HOBJ tout = openOk(hc, tname, kOut);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_PERSISTENT_NOT_ALLOWED), put(hc, tout, "x", &pmd));
    /* the handle that made the queue gets what another handle put on it */
    EXPECT_EQ(OK(), put(hc, tout, "y"));
    std::string got;
    EXPECT_EQ(OK(), get(hc, t, &got));
    EXPECT_EQ("y", got);
    // The second handle is closed before the one that made the queue, so that nothing has the
    // queue open when its disappearance is checked.
    close(hc, &tout);
    EXPECT_EQ(OK(), close(hc, &t));
    EXPECT_EQ(HVRC_UNKNOWN_OBJECT_NAME,
              hvqmCtlQueueDepth(nullptr, tname.c_str(), nullptr, nullptr));

    // A '*' alone leaves the whole name to be made up; it must not come out as the model's own
    // name.
    ASSERT_EQ(OK(), open(hc, "MODEL.P", kIn | kOut, &p, &od, "*"));
    std::string pname = nameOf(od.ObjectName, 48);
    EXPECT_NE("MODEL.P", pname);
    put(hc, p, "x");
    int32_t total = -1;
    EXPECT_EQ(0, hvqmCtlQueueDepth(nullptr, pname.c_str(), &total, nullptr));
    EXPECT_EQ(1, total) << "what the handle that made the queue put is on the queue";
    // HVCO_DELETE refuses a queue with a message on it and leaves the handle open, as the plain
    // close after it shows. That close keeps the queue, since it is a permanent one.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_NOT_EMPTY), close(hc, &p, HVCO_DELETE));
    EXPECT_EQ(OK(), close(hc, &p));
    EXPECT_EQ(0, hvqmCtlQueueDepth(nullptr, pname.c_str(), nullptr, nullptr));
    // Once made, the queue is opened by its own name like a predefined one. The message "x" is
    // still on it, so the close has to purge it to be able to delete the queue.
    ASSERT_EQ(OK(), open(hc, pname, kIn, &p));
    EXPECT_EQ(OK(), close(hc, &p, HVCO_DELETE_PURGE));
    EXPECT_EQ(HVRC_UNKNOWN_OBJECT_NAME,
              hvqmCtlQueueDepth(nullptr, pname.c_str(), nullptr, nullptr));

    /* an explicit name without '*' is used as it is, once */
    ASSERT_EQ(OK(), open(hc, "MODEL.P", kIn, &p, &od, "MY.DYN.Q"));
    EXPECT_EQ("MY.DYN.Q", nameOf(od.ObjectName, 48));
    // The name is in use by the queue opened just above, and p still has it open: a second queue
    // of the same name is refused, and the existing one is not opened instead.
    HOBJ p2;
    EXPECT_EQ(R(HVCC_FAILED, HVRC_OBJECT_ALREADY_EXISTS),
              open(hc, "MODEL.P", kIn, &p2, nullptr, "MY.DYN.Q"));

    /* a local queue's name comes back untouched */
    HVOD lod = HVOD_DEFAULT;
    setName(lod.ObjectName, 48, "LOCAL.Q");
    HVOPEN(hc, &lod, kIn, &l, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    // LOCAL.Q takes bytes 0 to 6, so byte 7 is still the zero from before the open; a name written
    // back by the call would have put a blank there.
    EXPECT_EQ(0, lod.ObjectName[7]);
    /* temporary queues vanish at disconnect too */
    ASSERT_EQ(OK(), open(hc, "MODEL.T", kIn, &t, &od, "TMP.*"));
    tname = nameOf(od.ObjectName, 48);
    disconnect(hc);
    EXPECT_EQ(HVRC_UNKNOWN_OBJECT_NAME,
              hvqmCtlQueueDepth(nullptr, tname.c_str(), nullptr, nullptr));
}

/* ---- attributes, inquiry, expiry ---------------------------------------------------- */

TEST_F(HvqmTest, QueueAttributesAreEnforced) {
    defineQ("SMALL", [](HVQMQATTRS& a) {
        a.maxDepth = 2;
        a.maxMsgLength = 8;
    });
    defineQ("NOPUT", [](HVQMQATTRS& a) { a.inhibitPut = 1; });
    defineQ("NOGET", [](HVQMQATTRS& a) { a.inhibitGet = 1; });
    HCONN hc = connect();
    HOBJ s = openOk(hc, "SMALL", kOut | kIn | HVOO_SET | HVOO_INQUIRE);
    // Nine bytes against a maximum of eight. The refused message takes no room: the next two puts
    // still fit into the depth of 2.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_MSG_TOO_BIG_FOR_Q), put(hc, s, "123456789"));
    EXPECT_EQ(OK(), put(hc, s, "1"));
    // A put that is not yet committed counts towards the depth as well, so the third put finds the
    // queue full.
    EXPECT_EQ(OK(), put(hc, s, "2", nullptr, HVPMO_SYNCPOINT));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_FULL), put(hc, s, "3"));
    // Inhibited queues can be opened; the refusal comes with the put or the get itself.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_PUT_INHIBITED), put(hc, openOk(hc, "NOPUT", kOut), "x"));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_GET_INHIBITED), get(hc, openOk(hc, "NOGET", kIn), nullptr));
    int32_t sel[] = {HVIA_INHIBIT_GET};
    int32_t one = 1;
    Rc r;
    // The attribute is set through an open handle and applies to that handle at once. The
    // committed message "1" is there to be got, so the refusal below is not for an empty queue.
    HVSET(hc, s, 1, sel, 1, &one, 0, nullptr, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_GET_INHIBITED), get(hc, s, nullptr));
    /* exclusive input */
    defineQ("EXCL");
    HOBJ x = openOk(hc, "EXCL", HVOO_INPUT_EXCLUSIVE);
    HOBJ y;
    // Exclusive means exclusive to the handle: another open for input is refused on the same
    // connection too, until the first handle is closed.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_OBJECT_IN_USE), open(hc, "EXCL", HVOO_INPUT_SHARED, &y));
    close(hc, &x);
    EXPECT_EQ(OK(), open(hc, "EXCL", HVOO_INPUT_SHARED, &y));
    disconnect(hc);
}

TEST_F(HvqmTest, InquiryOfAQueue) {
    defineQ("Q1", [](HVQMQATTRS& a) {
        a.backoutThreshold = 3;
        strcpy(a.backoutRequeueQName, "BO.Q");
        a.maxMsgLength = 1000;
    });
    HCONN hc = connect();
    HOBJ q = openOk(hc, "Q1", kIn | HVOO_INQUIRE);
    // Three integers and one name. The integers land in ints in this order: the threshold 3, the
    // length 1000 and the definition type.
    int32_t sel[] = {HVIA_BACKOUT_THRESHOLD, HVIA_MAX_MSG_LENGTH, HVIA_DEFINITION_TYPE,
                     HVCA_BACKOUT_REQ_Q_NAME};
    int32_t ints[3];
    char chars[48];
    Rc r;
    HVINQ(hc, q, 4, sel, 3, ints, 48, chars, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    EXPECT_EQ(3, ints[0]);
    EXPECT_EQ(1000, ints[1]);
    EXPECT_EQ(HVQDT_PREDEFINED, ints[2]);
    EXPECT_EQ("BO.Q", nameOf(chars, 48));
    // The platform belongs to the queue manager and not to a queue. It gives a warning and a
    // marker in its own place, while the depth asked for beside it is still answered in ints[1].
    int32_t qm[] = {HVIA_PLATFORM, HVIA_CURRENT_Q_DEPTH};
    HVINQ(hc, q, 2, qm, 2, ints, 0, nullptr, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_WARNING, HVRC_SELECTOR_NOT_FOR_TYPE), r);
    EXPECT_EQ(HVIAV_NOT_APPLICABLE, ints[0]);
    EXPECT_EQ(0, ints[1]);
    // A number that is no selector at all fails the call, unlike a known one that does not apply
    // to the object.
    int32_t bad[] = {1999};
    HVINQ(hc, q, 1, bad, 1, ints, 0, nullptr, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_SELECTOR_ERROR), r);
    // Three integer selectors with room for two give a warning. The call after it has room for all
    // the integers but only 10 of the 48 bytes the name needs, and warns with a reason of its own.
    HVINQ(hc, q, 4, sel, 2, ints, 48, chars, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_WARNING, HVRC_INT_ATTR_COUNT_TOO_SMALL), r);
    HVINQ(hc, q, 4, sel, 3, ints, 10, chars, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_WARNING, HVRC_CHAR_ATTRS_TOO_SHORT), r);
    disconnect(hc);
}

TEST_F(HvqmTest, ExpiredMessagesAreNeverReturned) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut), in = openOk(hc, "Q1", kIn);
    HVMD md = HVMD_DEFAULT;
    md.Expiry = 1; /* a tenth of a second */
    put(hc, out, "short", &md);
    md = HVMD_DEFAULT;
    // 600 tenths are a minute. After the sleep of 150 ms about 598 should be left; the lower bound
    // of 500 allows for 10 s of delay on a loaded machine.
    md.Expiry = 600;
    put(hc, out, "long", &md);
    std::this_thread::sleep_for(milliseconds(150));
    HVMD got = HVMD_DEFAULT;
    std::string d;
    // The expired message was put first and would be at the head, so getting "long" shows that it
    // was passed over.
    EXPECT_EQ(OK(), get(hc, in, &d, &got));
    EXPECT_EQ("long", d);
    EXPECT_GT(got.Expiry, 500);
    EXPECT_LE(got.Expiry, 600);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, in, nullptr));
    disconnect(hc);
}

TEST_F(HvqmTest, SelectorsAnObjectDoesNotSupportGive2067Or2068) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ q = openOk(hc, "Q1", HVOO_INQUIRE);
    HVOD od = HVOD_DEFAULT;
    od.ObjectType = HVOT_Q_MGR;
    HOBJ qm = 0;
    Rc r;
    HVOPEN(hc, &od, HVOO_INQUIRE, &qm, &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    struct Case {
        const char* what;
        HOBJ* obj;
        // A selector that does not apply keeps its place in the result: the maximum depth and the
        // platform asked of the queue manager give the marker first and the platform second, not
        // the platform alone.
        std::vector<int32_t> sels;
        Rc want;
        std::vector<int32_t> ints; /* expected integers; character values checked below */
    } cases[] = {
        {"queue selector on the queue manager",
         &qm,
         {HVIA_MAX_Q_DEPTH, HVIA_PLATFORM},
         R(HVCC_WARNING, HVRC_SELECTOR_NOT_FOR_TYPE),
         {HVIAV_NOT_APPLICABLE, HVPL_UNIX}},
        {"list support on a queue",
         &q,
         {HVIA_DIST_LISTS, HVIA_MAX_Q_DEPTH},
         R(HVCC_WARNING, HVRC_SELECTOR_NOT_FOR_TYPE),
         {HVIAV_NOT_APPLICABLE, 5000}},
        {"queue name on the queue manager",
         &qm,
         {HVCA_Q_NAME},
         R(HVCC_WARNING, HVRC_SELECTOR_NOT_FOR_TYPE),
         {}},
        {"unknown integer selector",
         &qm,
         {HVIA_PLATFORM, 35},
         R(HVCC_FAILED, HVRC_SELECTOR_ERROR),
         {}},
        {"unknown character selector", &q, {2999}, R(HVCC_FAILED, HVRC_SELECTOR_ERROR), {}},
        {"negative selector", &q, {-7}, R(HVCC_FAILED, HVRC_SELECTOR_ERROR), {}},
    };
    for (auto& c : cases) {
        // Both arrays are filled with values no answer uses, so that results left unwritten show.
        int32_t ints[4] = {-9, -9, -9, -9};
        char chars[48];
        memset(chars, 'x', sizeof chars);
        HVINQ(hc, *c.obj, (int32_t)c.sels.size(), c.sels.data(), 4, ints, 48, chars, &r.cc, &r.rc);
        EXPECT_EQ(c.want, r) << c.what;
        for (size_t i = 0; i < c.ints.size(); i++)
            EXPECT_EQ(c.ints[i], ints[i]) << c.what << " " << i;
        // A name that does not apply comes back as 48 blanks, so every x from above must have been
        // overwritten.
        if (c.sels[0] == HVCA_Q_NAME) {
            EXPECT_EQ(std::string(48, ' '), std::string(chars, 48)) << c.what;
        }
    }
    /* a set of a selector that cannot be set */
    HOBJ s = openOk(hc, "Q1", HVOO_SET);
    int32_t sel = HVIA_MAX_Q_DEPTH, v = 1;
    // The maximum depth can be inquired but not set through the call interface, although the
    // handle is open for set.
    HVSET(hc, s, 1, &sel, 1, &v, 0, nullptr, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_SELECTOR_ERROR), r);
    disconnect(hc);
}

TEST_F(HvqmTest, ExpiredMessagesAreNeitherBrowsedNorCounted) {
    defineQ("Q1");
    HCONN hc = connect();
    // The handle is not open for input, so the expired messages cannot have been removed by a get.
    HOBJ q = openOk(hc, "Q1", kOut | HVOO_BROWSE | HVOO_INQUIRE);
    HVMD md = HVMD_DEFAULT;
    md.Expiry = 1;
    put(hc, q, "gone", &md);
    md = HVMD_DEFAULT;
    md.Expiry = 2;
    // The second message comes through a unit of work, so that expiry is checked for a committed
    // put as well as for a direct one.
    put(hc, q, "gone too", &md, HVPMO_SYNCPOINT);
    Rc r;
    HVCMIT(hc, &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    put(hc, q, "stays");
    // Longer than both lifetimes, which are 100 ms and 200 ms.
    std::this_thread::sleep_for(milliseconds(300));
    int32_t avail = -1;
    // The available count leaves out expired messages already before any browse has passed over
    // them.
    hvqmCtlQueueDepth(nullptr, "Q1", nullptr, &avail);
    EXPECT_EQ(1, avail);
    std::string d;
    EXPECT_EQ(OK(), get(hc, q, &d, nullptr, HVGMO_BROWSE_FIRST));
    EXPECT_EQ("stays", d);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_NO_MSG_AVAILABLE), get(hc, q, &d, nullptr, HVGMO_BROWSE_NEXT));
    /* the browse removed them: the depth no longer holds them */
    int32_t sel = HVIA_CURRENT_Q_DEPTH, depth = -1;
    HVINQ(hc, q, 1, &sel, 1, &depth, 0, nullptr, &r.cc, &r.rc);
    EXPECT_EQ(1, depth);
    disconnect(hc);
}

TEST_F(HvqmTest, Put1AndContextPassing) {
    defineQ("Q1");
    defineQ("Q2");
    HCONN hc = connect();
    HVOD od = HVOD_DEFAULT;
    setName(od.ObjectName, 48, "Q1");
    HVMD md = HVMD_DEFAULT;
    memset(md.UserIdentifier, 0, 12);
    memcpy(md.UserIdentifier, "someone", 7);
    memcpy(md.ApplOriginData, "ORIG", 4);
    HVPMO pmo = HVPMO_DEFAULT;
    // With this option the put takes the user and the origin data from the descriptor as they are
    // given, so they can be recognised further on.
    pmo.Options = HVPMO_SET_ALL_CONTEXT;
    Rc r;
    HVPUT1(hc, &od, &md, &pmo, 3, (void*)"abc", &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    EXPECT_EQ("Q1", nameOf(pmo.ResolvedQName, 48));
    // The input handle must be opened to save the context and the output handle to pass it on. The
    // get then stores the message's context with the handle in, so it has to come before the put
    // that names that handle.
    HOBJ in = openOk(hc, "Q1", kIn | HVOO_SAVE_ALL_CONTEXT);
    HOBJ out = openOk(hc, "Q2", kOut | HVOO_PASS_ALL_CONTEXT);
    HVMD got = HVMD_DEFAULT;
    EXPECT_EQ(OK(), get(hc, in, nullptr, &got));
    EXPECT_EQ("someone", nameOf(got.UserIdentifier, 12));
    HVMD md2 = HVMD_DEFAULT;
    HVPMO pass = HVPMO_DEFAULT;
    pass.Options = HVPMO_PASS_ALL_CONTEXT;
    pass.Context = in;
    HVPUT(hc, out, &md2, &pass, 1, (void*)"z", &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    // The passed context also comes back in the putter's descriptor, which was a default one
    // before the call.
    EXPECT_EQ("someone", nameOf(md2.UserIdentifier, 12));
    EXPECT_EQ(0, memcmp("ORIG", md2.ApplOriginData, 4));
    // A number that is no open handle is refused by a reason of its own and not as a bad object
    // handle.
    pass.Context = 424242;
    HVPUT(hc, out, &md2, &pass, 1, (void*)"z", &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_CONTEXT_HANDLE_ERROR), r);
    disconnect(hc);
}

/* ---- features switched off --------------------------------------------------------- */

TEST_F(HvqmTest, GroupAndListOptionsSwitchedOffAreAnsweredAsNotSupported) {
    ASSERT_EQ(0, hvqmCtlSetFeature(HVQM_FEATURE_DIST_LISTS, 0));
    ASSERT_EQ(0, hvqmCtlSetFeature(HVQM_FEATURE_GROUPS, 0));
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ in = openOk(hc, "Q1", kIn | kOut);
    put(hc, in, "x");
    // The refused options are those of the next get with 0x78000 added. The refusal leaves the one
    // message on the queue, so the next get can take it.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_OPTIONS_ERROR), get(hc, in, nullptr, nullptr, 0x7E005));
    EXPECT_EQ(OK(), get(hc, in, nullptr, nullptr, 0x6005));
    HVMD md = HVMD_DEFAULT;
    md.Version = HVMD_VERSION_2;
    md.MsgFlags = HVMF_MSG_IN_GROUP;
    EXPECT_EQ(R(HVCC_FAILED, HVRC_MD_ERROR), put(hc, in, "g", &md));
    // With groups off only the group flag is refused. Permission to segment and the logical order
    // option are still accepted.
    md.MsgFlags = HVMF_SEGMENTATION_ALLOWED;
    EXPECT_EQ(OK(), put(hc, in, "s", &md, HVPMO_NO_SYNCPOINT | HVPMO_LOGICAL_ORDER));
    HVOR recs[2] = {};
    HVRR resp[2] = {};
    HVOD od = HVOD_DEFAULT;
    od.Version = HVOD_VERSION_2;
    od.RecsPresent = 2;
    od.ObjectRecPtr = recs;
    od.ResponseRecPtr = resp;
    HOBJ ho;
    Rc r;
    HVOPEN(hc, &od, HVOO_OUTPUT, &ho, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_RECS_PRESENT_ERROR), r);
    /* version-2 descriptors switched off */
    ASSERT_EQ(0, hvqmCtlSetFeature(HVQM_FEATURE_MD_V2, 0));
    // Clears the flags so that the version is the only thing left to refuse.
    md.MsgFlags = 0;
    EXPECT_EQ(R(HVCC_FAILED, HVRC_WRONG_MD_VERSION), put(hc, in, "v2", &md));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_WRONG_MD_VERSION), get(hc, in, nullptr, &md));
    // A default descriptor has version 1 and still goes through on the same connection, which was
    // open before the feature was switched off.
    HVMD v1 = HVMD_DEFAULT;
    EXPECT_EQ(OK(), put(hc, in, "v1", &v1));
    disconnect(hc);
}

/* ---- test control ------------------------------------------------------------------- */

TEST_F(HvqmTest, InjectionFailsTheChosenCallsAndTheJournalShowsThem) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", kOut);
    // The injected failure takes the place of the real put: the queue has room, yet the call
    // answers Q_FULL. It is used up by that one call.
    ASSERT_EQ(0, hvqmCtlInjectNext("HVPUT", 1, HVCC_FAILED, HVRC_Q_FULL));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_FULL), put(hc, out, "a"));
    EXPECT_EQ(OK(), put(hc, out, "b"));
    EXPECT_EQ(OK(), put(hc, out, "c"));
    // The count starts at the injection and not at the connect: "d" is the first put after it and
    // works, "e" is the second and fails, and "f" works again.
    ASSERT_EQ(0, hvqmCtlInjectNth("HVPUT", 2, HVCC_FAILED, HVRC_PUT_INHIBITED));
    EXPECT_EQ(OK(), put(hc, out, "d"));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_PUT_INHIBITED), put(hc, out, "e"));
    EXPECT_EQ(OK(), put(hc, out, "f"));
    int32_t total = 0;
    hvqmCtlQueueDepth(nullptr, "Q1", &total, nullptr);
    // Six puts less the two injected failures: b, c, d and f are on the queue.
    EXPECT_EQ(4, total);
    HVQMJOURNAL j[32];
    // The puts a to f are entries 2 to 7, so the failures of a and e are in j[2] and j[6]. Calls
    // of the control interface have no entries.
    int n = hvqmCtlJournalRead(0, j, 32);
    ASSERT_EQ(8, n); /* connect, open, six puts */
    EXPECT_STREQ("HVCONN", j[0].call);
    EXPECT_STREQ("HVOPEN", j[1].call);
    EXPECT_STREQ("Q1", j[1].object);
    EXPECT_STREQ("HVPUT", j[2].call);
    EXPECT_EQ(HVRC_Q_FULL, j[2].reason);
    EXPECT_STREQ("injected", j[2].detail);
    EXPECT_EQ(HVCC_OK, j[3].compCode);
    EXPECT_EQ(1, j[3].length);
    EXPECT_EQ(0, strncmp(j[3].detail, "msgid=", 6));
    EXPECT_EQ(HVRC_PUT_INHIBITED, j[6].reason);
    // Reading from a sequence number gives the entries after it: behind j[5], the put of "d", come
    // only e and f.
    EXPECT_EQ(2, hvqmCtlJournalRead(j[5].seq, j, 32));
    disconnect(hc);
}

TEST_F(HvqmTest, ControlChecksItsArguments) {
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    // A name may have 48 characters: 49 are refused here, while 48 are accepted below and then
    // refused a second time as already there.
    EXPECT_EQ(HVRC_OBJECT_NAME_ERROR,
              hvqmCtlDefineQueue(nullptr, std::string(49, 'A').c_str(), &a, 0));
    EXPECT_EQ(HVRC_OBJECT_NAME_ERROR, hvqmCtlDefineQueue(nullptr, "BAD NAME", &a, 0));
    EXPECT_EQ(0, hvqmCtlDefineQueue(nullptr, std::string(48, 'A').c_str(), &a, 0));
    EXPECT_EQ(HVRC_OBJECT_ALREADY_EXISTS,
              hvqmCtlDefineQueue(nullptr, std::string(48, 'A').c_str(), &a, 0));
    // Priorities end at 9, so 10 is the first value too high.
    a.defPriority = 10;
    EXPECT_EQ(HVRC_PRIORITY_ERROR, hvqmCtlDefineQueue(nullptr, "Q", &a, 0));
    // The defaults are loaded again because the bad priority would otherwise be refused first.
    hvqmCtlDefaultAttrs(&a);
    a.queueType = HVQT_MODEL;
    a.definitionType = 7;
    EXPECT_EQ(HVRC_OPTIONS_ERROR, hvqmCtlDefineQueue(nullptr, "M", &a, 0));
    EXPECT_EQ(HVRC_UNKNOWN_OBJECT_NAME, hvqmCtlDeleteQueue(nullptr, "NONE"));
    EXPECT_EQ(HVRC_OPTIONS_ERROR, hvqmCtlInjectNext("HVPUT", 0, 2, 2053));
    EXPECT_EQ(HVRC_OPTIONS_ERROR, hvqmCtlSetFeature(99, 1));
}

/* ---- the client binding ------------------------------------------------------------- */

TEST_F(HvqmTest, ClientBindingReachesTheSameStore) {
    defineQ("Q1");
    // RTLD_LOCAL keeps the client library's symbols from being used for others. It exports calls
    // of the same names as the server binding, so they are reached only through the pointers
    // below, which hide the fixture's open in this test.
    void* cli = dlopen(HVQM_CLIENT_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, cli) << dlerror();
    auto connx = (HVCONNX_FN*)dlsym(cli, "HVCONNX");
    auto open = (HVOPEN_FN*)dlsym(cli, "HVOPEN");
    auto putc = (HVPUT_FN*)dlsym(cli, "HVPUT");
    auto disc = (HVDISC_FN*)dlsym(cli, "HVDISC");
    ASSERT_TRUE(connx && open && putc && disc);
    char qm[48] = {0};
    HVCNO cno = HVCNO_DEFAULT;
    HCONN ch = 0;
    HOBJ co = 0;
    Rc r;
    connx(qm, &cno, &ch, &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    HVOD od = HVOD_DEFAULT;
    setName(od.ObjectName, 48, "Q1");
    open(ch, &od, HVOO_OUTPUT, &co, &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    HVMD md = HVMD_DEFAULT;
    HVPMO pmo = HVPMO_DEFAULT;
    putc(ch, co, &md, &pmo, 6, (void*)"client", &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    // This happens while the client's connection is still open on the same thread; one binding
    // does not find the other's connection already there.
    HCONN hc = connect(); /* the server binding keeps its own connections */
    std::string d;
    EXPECT_EQ(OK(), get(hc, openOk(hc, "Q1", kIn), &d));
    EXPECT_EQ("client", d);
    disconnect(hc);
    disc(&ch, &r.cc, &r.rc); /* the client binding's connection too */
    EXPECT_EQ(OK(), r);
}

/* A put "as queue definition" follows the queue's default persistence even when it changed
   after the open; the group being put in logical order advances once per put. */
TEST_F(HvqmTest, PutAsQueueDefinitionFollowsADefaultChangedAfterTheOpen) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
    HOBJ in = openOk(hc, "Q1", HVOO_INPUT_SHARED);
    // Each round redefines Q1 while both handles stay open: first persistent by default, then with
    // the plain defaults, where persistence is 0.
    for (int32_t persistent : {1, 0}) {
        // A lambda without captures turned into a plain function pointer, so that the choice below
        // can be between it and a null pointer.
        void (*persist)(HVQMQATTRS&) = [](HVQMQATTRS& a) { a.defPersistence = 1; };
        defineQ("Q1", persistent ? persist : nullptr);
        HVMD md = HVMD_DEFAULT;
        md.Version = HVMD_VERSION_2;
        md.MsgFlags = HVMF_MSG_IN_GROUP;
        ASSERT_EQ(OK(), put(hc, out, "g", &md, HVPMO_NO_SYNCPOINT | HVPMO_LOGICAL_ORDER));
        // Round one puts message 1 of the group and round two message 2. A put that had to start
        // over because of the changed definition must not have moved the number on twice.
        EXPECT_EQ(persistent ? 1 : 2, md.MsgSeqNumber);
        HVMD got = HVMD_DEFAULT;
        ASSERT_EQ(OK(), get(hc, in, nullptr, &got));
        EXPECT_EQ(persistent, got.Persistence);
    }
    // The last message ends the group, so that the handle is not left in the middle of one at the
    // disconnect.
    HVMD last = HVMD_DEFAULT;
    last.Version = HVMD_VERSION_2;
    last.MsgFlags = HVMF_LAST_MSG_IN_GROUP;
    EXPECT_EQ(OK(), put(hc, out, "end", &last, HVPMO_NO_SYNCPOINT | HVPMO_LOGICAL_ORDER));
    disconnect(hc);
}
