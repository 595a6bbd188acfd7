/* Local queue manager: injections after the call, what HVCONNX received, the context a put
   takes from the caller, and the descriptor version in the journal. */
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "hvqm_fixture.h"

// Reads from index 0 into room for 256 entries, then cuts the vector to the number the read
// returned. So j.size() is the count of recorded calls, and tests assert it before they index.
static std::vector<HVQMJOURNAL> journal() {
    std::vector<HVQMJOURNAL> j(256);
    j.resize(hvqmCtlJournalRead(0, j.data(), (int32_t)j.size()));
    return j;
}

// Matches a part only, because a detail can also hold text that differs from run to run, such as a
// message id.
static bool has(const char* detail, const char* part) { return strstr(detail, part) != nullptr; }

/* ---- queue depth ---------------------------------------------------------------------- */

/* The depth and the available count come from one look at the store: while another process
   puts and takes messages, never more are available than there are. */
TEST_F(HvqmTest, QueueDepthNeverCountsMoreAvailableThanThereAre) {
    defineQ("Q1");
    // The child makes its own connection after the fork, and the parent makes none: it reads the
    // depth through the control call alone.
    pid_t pid = fork();
    if (pid == 0) {
        HCONN hc = connect();
        HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT), in = openOk(hc, "Q1", HVOO_INPUT_SHARED);
        // Each put is followed by a get, so the depth keeps moving between 0 and 1. That makes the
        // parent likely to look in the middle of a change.
        for (int64_t end = hvqmMonoMs() + 1500; hvqmMonoMs() < end;) {
            put(hc, out, "m");
            get(hc, in, nullptr);
        }
        // Leaves without running the parent's exit handlers or flushing its copied output buffers
        // a second time.
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0, reads = 0, over = 0;
    // waitpid answers 0 while the child runs, so reading lasts exactly as long as the writing. The
    // call that ends the loop also reaps the child and fills in status.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        int32_t total = -1, available = -1;
        ASSERT_EQ(0, hvqmCtlQueueDepth(nullptr, "Q1", &total, &available));
        // Adds 1 for a read that contradicts itself, for example total 0 with available 1, which
        // two separate looks at the store could give.
        over += available > total;
        reads++;
    }
    EXPECT_EQ(0, over) << "reads of more available than there are, of " << reads;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

/* ---- injection after the call ------------------------------------------------------- */

TEST_F(HvqmTest, InjectionAfterTheCallPerformsItThenAnswersTheGivenCodes) {
    defineQ("Q1");
    /* connect: the connection is made and usable although the answer is a warning */
    ASSERT_EQ(0, hvqmCtlInjectAfterNext("HVCONN", 1, HVCC_WARNING, HVRC_ALREADY_CONNECTED));
    char qm[48] = {0};
    HCONN hc = 0;
    Rc r;
    // Called directly rather than through connect(), which hands back only the handle, so that the
    // injected codes can be compared.
    HVCONN(qm, &hc, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_WARNING, HVRC_ALREADY_CONNECTED), r);
    // hc started at 0, so another value shows that the call itself ran before its answer was
    // replaced.
    ASSERT_NE(0, hc);
    HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);

    /* put: the message is on the queue although the answer is a failure */
    ASSERT_EQ(0, hvqmCtlInjectAfterNth("HVPUT", 2, HVCC_FAILED, HVRC_Q_FULL));
    // The 2 counts puts from the moment of injecting: "a" is the first and passes, "b" is the
    // second and gets the failure, and "c" shows that the injection is used up.
    EXPECT_EQ(OK(), put(hc, out, "a"));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_FULL), put(hc, out, "b"));
    EXPECT_EQ(OK(), put(hc, out, "c"));
    int32_t total = 0;
    ASSERT_EQ(0, hvqmCtlQueueDepth(nullptr, "Q1", &total, nullptr));
    EXPECT_EQ(3, total);

    /* an injection instead of the call and one after it, pending together */
    ASSERT_EQ(0, hvqmCtlInjectNext("HVPUT", 1, HVCC_FAILED, HVRC_PUT_INHIBITED));
    // Both injections count from the same next put. "d" is answered without being performed, yet
    // still counts as the first, so "e" is the second and is performed before its warning.
    ASSERT_EQ(0, hvqmCtlInjectAfterNth("HVPUT", 2, HVCC_WARNING, HVRC_PRIORITY_EXCEEDS_MAXIMUM));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_PUT_INHIBITED), put(hc, out, "d"));
    EXPECT_EQ(R(HVCC_WARNING, HVRC_PRIORITY_EXCEEDS_MAXIMUM), put(hc, out, "e"));
    ASSERT_EQ(0, hvqmCtlQueueDepth(nullptr, "Q1", &total, nullptr));
    // The three messages from before plus "e"; "d" never reached the queue.
    EXPECT_EQ(4, total);

    /* disconnect: the connection ends although the answer is a warning */
    ASSERT_EQ(0, hvqmCtlInjectAfterNext("HVDISC", 1, HVCC_WARNING, HVRC_CONNECTION_BROKEN));
    // HVDISC overwrites the handle it is given. Passing a copy keeps the old value in hc, so the
    // put of "f" can show that the connection itself has ended, not just that the variable was
    // reset.
    HCONN d = hc;
    HVDISC(&d, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_WARNING, HVRC_CONNECTION_BROKEN), r);
    EXPECT_EQ(HVHC_UNUSABLE_HCONN, d);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_HCONN_ERROR), put(hc, out, "f"));

    std::vector<HVQMJOURNAL> j = journal();
    // In order: HVCONN, HVOPEN, the puts "a" to "e" at 2 to 6, HVDISC at 7 and the refused put "f"
    // at 8. Control calls leave no entry.
    ASSERT_EQ(9u, j.size());
    EXPECT_STREQ("HVCONN", j[0].call);
    EXPECT_STREQ("injected", j[0].detail);
    // "b" was performed, so its entry has a message id as well as the mark; "d" at 5 was not, and
    // has the mark alone.
    EXPECT_TRUE(has(j[3].detail, "msgid=") && has(j[3].detail, " injected")) << j[3].detail;
    EXPECT_STREQ("injected", j[5].detail);
    EXPECT_EQ(HVRC_PRIORITY_EXCEEDS_MAXIMUM, j[6].reason);
    EXPECT_EQ(HVRC_CONNECTION_BROKEN, j[7].reason);
    // A count of 0 and a null call name are both refused with a reason code instead of being
    // stored.
    EXPECT_EQ(HVRC_OPTIONS_ERROR, hvqmCtlInjectAfterNext("HVPUT", 0, 2, 2053));
    EXPECT_EQ(HVRC_OPTIONS_ERROR, hvqmCtlInjectAfterNth(nullptr, 1, 2, 2053));
}

/* ---- what HVCONNX received ---------------------------------------------------------- */

static HVCD channel(const char* name, const char* conname) {
    HVCD cd;
    // Gives every field not set below a known value, since the tests compare whole structures byte
    // by byte.
    memset(&cd, 0, sizeof cd);
    memset(cd.ChannelName, ' ', sizeof cd.ChannelName);
    memcpy(cd.ChannelName, name, strlen(name));
    cd.Version = HVCD_VERSION_6;
    cd.ChannelType = HVCHT_CLNTCONN;
    cd.TransportType = HVXPT_TCP;
    memset(cd.ConnectionName, ' ', sizeof cd.ConnectionName);
    memcpy(cd.ConnectionName, conname, strlen(conname));
    cd.StrucLength = HVCD_LENGTH_6;
    return cd;
}

TEST_F(HvqmTest, ConnectOptionsVersionIsJournalledAndTheChannelDefinitionKept) {
    defineQmgr();
    HVCD none;
    EXPECT_EQ(HVRC_NO_MSG_AVAILABLE, hvqmCtlLastClientConn(&none));
    char qm[48] = {0};
    HVCNO cno = HVCNO_DEFAULT;
    HCONN hc = 0;
    Rc r;
    HVCONNX(qm, &cno, &hc, &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    disconnect(hc);
    /* the server binding keeps the definition too, also when an injection answers */
    HVCD cd = channel("SRV.CHL", "host(1414)");
    // cno is reused for the client binding further down, which changes only the pointer; version
    // and options stay as set here.
    cno.Version = HVCNO_VERSION_2;
    cno.Options = HVCNO_FASTPATH_BINDING;
    cno.ClientConnPtr = &cd;
    ASSERT_EQ(0, hvqmCtlInjectNext("HVCONNX", 1, HVCC_FAILED, HVRC_Q_MGR_NOT_AVAILABLE));
    HVCONNX(qm, &cno, &hc, &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_MGR_NOT_AVAILABLE), r);
    HVCD got;
    ASSERT_EQ(0, hvqmCtlLastClientConn(&got));
    EXPECT_EQ(0, memcmp(&cd, &got, sizeof cd));
    std::vector<HVQMJOURNAL> j = journal();
    // HVCONNX, the HVDISC of disconnect(), and the injected HVCONNX, which is recorded although no
    // connection was made.
    ASSERT_EQ(3u, j.size());
    EXPECT_STREQ("version=1", j[0].detail);
    EXPECT_STREQ("version=2 injected", j[2].detail);
    EXPECT_EQ(HVCNO_FASTPATH_BINDING, j[2].options);

    /* the client binding: its own journal and copy */
    void* cli = dlopen(HVQM_CLIENT_PATH, RTLD_NOW | RTLD_LOCAL);
    // RTLD_LOCAL keeps the client library's functions, which have the same names, out of the
    // global scope. Direct calls therefore still reach the server binding, and the client's are
    // reached only through the pointers from dlsym.
    ASSERT_NE(nullptr, cli) << dlerror();
    auto connx = (HVCONNX_FN*)dlsym(cli, "HVCONNX");
    auto disc = (HVDISC_FN*)dlsym(cli, "HVDISC");
    auto read = (decltype(&hvqmCtlJournalRead))dlsym(cli, "hvqmCtlJournalRead");
    auto last = (decltype(&hvqmCtlLastClientConn))dlsym(cli, "hvqmCtlLastClientConn");
    auto clear = (decltype(&hvqmCtlJournalClear))dlsym(cli, "hvqmCtlJournalClear");
    ASSERT_TRUE(connx && disc && read && last && clear);
    clear(); /* calls of an earlier test of the process */
    // Expects clear() to drop the kept definition along with the entries. It also shows that the
    // definition just kept by the server binding is not visible here.
    EXPECT_EQ(HVRC_NO_MSG_AVAILABLE, last(&got));
    HVCD cd2 = channel("CLI.CHL", "10.0.0.1(1415)");
    cno.ClientConnPtr = &cd2;
    connx(qm, &cno, &hc, &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    disc(&hc, &r.cc, &r.rc);
    ASSERT_EQ(0, last(&got));
    EXPECT_EQ(0, memcmp(&cd2, &got, sizeof cd2));
    // Room for more than the two expected entries, so that a surplus one would show in the count.
    HVQMJOURNAL cj[4];
    ASSERT_EQ(2, read(0, cj, 4));
    EXPECT_STREQ("version=2 channel=CLI.CHL conname=10.0.0.1(1415) transport=2", cj[0].detail);
}

/* ---- context taken from the caller -------------------------------------------------- */

TEST_F(HvqmTest, ContextFieldsComeFromTheCallerOnlyWithSetContextOnAHandleOpenedForIt) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ in = openOk(hc, "Q1", HVOO_INPUT_SHARED);
    // Whose context the message should carry: QMGR nothing from the caller, IDENTITY the caller's
    // user identifier only, ALL also the application name and put date.
    enum Ctx { QMGR, IDENTITY, ALL };
    struct Case {
        bool put1;
        int32_t openOpts; /* HVPUT only */
        int32_t putOpts;
        Rc rc;
        // Checked only when rc is OK; a refused put leaves no message to look at.
        Ctx taken;
    } cases[] = {
        {false, 0, HVPMO_NONE, OK(), QMGR},
        {false, 0, HVPMO_DEFAULT_CONTEXT, OK(), QMGR},
        {false, 0, HVPMO_SET_IDENTITY_CONTEXT, R(2, HVRC_OPTIONS_ERROR), QMGR},
        {false, 0, HVPMO_SET_ALL_CONTEXT, R(2, HVRC_OPTIONS_ERROR), QMGR},
        {false, 0, HVPMO_PASS_IDENTITY_CONTEXT, R(2, HVRC_OPTIONS_ERROR), QMGR},
        {false, 0, HVPMO_PASS_ALL_CONTEXT, R(2, HVRC_OPTIONS_ERROR), QMGR},
        {false, HVOO_PASS_IDENTITY_CONTEXT, HVPMO_PASS_ALL_CONTEXT, R(2, HVRC_OPTIONS_ERROR), QMGR},
        {false, HVOO_SET_IDENTITY_CONTEXT, HVPMO_SET_ALL_CONTEXT, R(2, HVRC_OPTIONS_ERROR), QMGR},
        {false, HVOO_PASS_ALL_CONTEXT, HVPMO_PASS_IDENTITY_CONTEXT, OK(), QMGR},
        {false, HVOO_PASS_ALL_CONTEXT, HVPMO_PASS_ALL_CONTEXT, OK(), QMGR},
        {false, HVOO_SET_ALL_CONTEXT, HVPMO_NONE, OK(), QMGR},
        {false, HVOO_SET_IDENTITY_CONTEXT, HVPMO_SET_IDENTITY_CONTEXT, OK(), IDENTITY},
        {false, HVOO_SET_ALL_CONTEXT, HVPMO_SET_IDENTITY_CONTEXT, OK(), IDENTITY},
        {false, HVOO_SET_ALL_CONTEXT, HVPMO_SET_ALL_CONTEXT, OK(), ALL},
        {true, 0, HVPMO_NONE, OK(), QMGR},
        {true, 0, HVPMO_PASS_ALL_CONTEXT, OK(), QMGR},
        {true, 0, HVPMO_SET_IDENTITY_CONTEXT, OK(), IDENTITY},
        {true, 0, HVPMO_SET_ALL_CONTEXT, OK(), ALL},
    };
    // Each accepted put is followed by a get, so the queue is empty again for the next case and
    // the message read is the one just put.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.put1 ? "HVPUT1" : "HVPUT") + " open " +
                     std::to_string(c.openOpts) + " put " + std::to_string(c.putOpts));
        HVMD md = HVMD_DEFAULT;
        setName(md.UserIdentifier, 12, "intruder");
        setName(md.PutApplName, 28, "FAKEAPP");
        memcpy(md.PutDate, "19990101", 8);
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = c.putOpts | HVPMO_NO_SYNCPOINT;
        Rc r;
        if (c.put1) {
            HVOD od = HVOD_DEFAULT;
            setName(od.ObjectName, 48, "Q1");
            HVPUT1(hc, &od, &md, &pmo, 1, (void*)"x", &r.cc, &r.rc);
        } else {
            // Context rights belong to the open handle, so each case opens its own with the
            // options under test.
            HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT | c.openOpts);
            HVPUT(hc, out, &md, &pmo, 1, (void*)"x", &r.cc, &r.rc);
            close(hc, &out);
        }
        EXPECT_EQ(c.rc, r);
        if (!(r == OK())) continue;
        HVMD got = HVMD_DEFAULT;
        ASSERT_EQ(OK(), get(hc, in, nullptr, &got));
        // Each line compares two truths, so a field wrongly taken fails as well as one wrongly
        // ignored. An IDENTITY case must give true for the user, then false for application and
        // date.
        EXPECT_EQ(c.taken != QMGR, nameOf(got.UserIdentifier, 12) == "intruder");
        EXPECT_EQ(c.taken == ALL, nameOf(got.PutApplName, 28) == "FAKEAPP");
        EXPECT_EQ(c.taken == ALL, memcmp(got.PutDate, "19990101", 8) == 0);
    }
    disconnect(hc);
}

/* ---- descriptor version in the journal ---------------------------------------------- */

TEST_F(HvqmTest, JournalOfPutsAndGetsNamesTheDescriptorVersion) {
    defineQ("Q1");
    HCONN hc = connect();
    HOBJ ho = openOk(hc, "Q1", HVOO_OUTPUT | HVOO_INPUT_SHARED);
    HVMD v1 = HVMD_DEFAULT;
    HVMD v2 = HVMD_DEFAULT;
    v2.Version = HVMD_VERSION_2;
    EXPECT_EQ(OK(), put(hc, ho, "a", &v1));
    HVOD od = HVOD_DEFAULT;
    setName(od.ObjectName, 48, "Q1");
    HVPMO pmo = HVPMO_DEFAULT;
    Rc r;
    HVPUT1(hc, &od, &v2, &pmo, 1, (void*)"b", &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    HVMD g2 = HVMD_DEFAULT;
    g2.Version = HVMD_VERSION_2;
    // The versions are crossed on purpose: "a" was put with version 1 and is read with version 2,
    // and "b" the other way round. The entries must name the descriptor of the call, not that of
    // the message's put.
    EXPECT_EQ(OK(), get(hc, ho, nullptr, &g2));
    HVMD g1 = HVMD_DEFAULT;
    EXPECT_EQ(OK(), get(hc, ho, nullptr, &g1));
    std::vector<HVQMJOURNAL> j = journal();
    // Connect, open, put, HVPUT1, then two gets. HVPUT1 makes a single entry, and the journal is
    // read before disconnect() can add another.
    ASSERT_EQ(6u, j.size());
    EXPECT_TRUE(has(j[2].detail, " md=1")) << j[2].detail;
    EXPECT_TRUE(has(j[3].detail, " md=2")) << j[3].detail;
    EXPECT_TRUE(has(j[4].detail, " md=2")) << j[4].detail;
    EXPECT_TRUE(has(j[5].detail, " md=1")) << j[5].detail;
    disconnect(hc);
}
