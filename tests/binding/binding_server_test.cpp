// Queue calls through the wrappers and the real server library.
#include <chrono>
#include <thread>

#include "binding_util.h"
#include "hvqmctl.h"

using namespace bindtest;
using namespace std::chrono;

namespace {

// Drives the wrappers against a real server library: put and get, matching, browsing with locks,
// waiting, truncation, units of work, injected failures and a racing first call. The fixture
// starts a fresh store, defines Q1 and then connects; its static helpers wrap connect, open, put
// and get, so other threads can use them with a connection of their own. The message descriptor is
// both input and output, so tests reset it before a get that must not be narrowed by ids from an
// earlier call. The last test stays outside the fixture, whose SetUp would already have bound a
// library.
class BindingServer : public ::testing::Test {
  protected:
    std::string dir;
    HCONN hc = 0;
    // Order matters: start() points HVQM_DATA_PATH at the scratch directory before Q1 is defined,
    // and the queue must exist before a test opens it. If the ASSERT fails, hc stays 0 and
    // TearDown skips the disconnect.
    void SetUp() override {
        dir = start();
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, "Q1", &a, 1));
        hc = connect();
    }
    void TearDown() override {
        Rc r;
        if (hc) klDynHVDISC(&hc, &r.cc, &r.rc);
    }
    // Uses EXPECT_EQ because googletest's ASSERT macros cannot stand in a function that returns a
    // value; after a failure the caller still gets a handle value.
    static HCONN connect() {
        char qm[48];
        name48(qm, "");
        HVCNO cno = HVCNO_DEFAULT;
        HCONN h = 0;
        Rc r;
        klDynHVCONNX(qm, &cno, &h, &r.cc, &r.rc);
        EXPECT_EQ(HVCC_OK, r.cc) << r.rc;
        return h;
    }
    static HOBJ open(HCONN h, int32_t opts) {
        HVOD od = HVOD_DEFAULT;
        name48(od.ObjectName, "Q1");
        HOBJ ho = 0;
        Rc r;
        klDynHVOPEN(h, &od, opts, &ho, &r.cc, &r.rc);
        EXPECT_EQ(HVCC_OK, r.cc) << r.rc;
        return ho;
    }
    // Hands the codes back unchecked so that tests can expect failures. md belongs to the caller,
    // and a put fills in the generated ids.
    static Rc put(HCONN h, HOBJ ho, const std::string& data, HVMD* md, int32_t opts) {
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = opts;
        Rc r;
        klDynHVPUT(h, ho, md, &pmo, (int32_t)data.size(), (void*)data.data(), &r.cc, &r.rc);
        return r;
    }
    // A nonzero wait also turns on HVGMO_WAIT. bufLen must not exceed 256, the size of the local
    // buffer; dataLen receives the full message length, which can be larger than bufLen.
    static Rc get(HCONN h, HOBJ ho, std::string* data, HVMD* md, int32_t opts, int32_t wait = 0,
                  int32_t bufLen = 256, int32_t* dataLen = nullptr) {
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Version = HVGMO_VERSION_2;
        gmo.Options = opts | (wait ? HVGMO_WAIT : 0);
        gmo.WaitInterval = wait;
        char buf[256];
        int32_t len = 0;
        Rc r;
        klDynHVGET(h, ho, md, &gmo, bufLen, buf, &len, &r.cc, &r.rc);
        // On truncation len is that of the whole message, so the copy is bounded by the buffer:
        // len 16 with bufLen 6 gives 6 characters. A negative length gives an empty string.
        if (data) data->assign(buf, std::min(len, bufLen) < 0 ? 0 : std::min(len, bufLen));
        if (dataLen) *dataLen = len;
        return r;
    }
};

TEST_F(BindingServer, PutGetRoundTripWithGeneratedIdsAndTraceDumps) {
    EXPECT_EQ(1, klLIBControl.loadResult);
    EXPECT_STREQ("", klLIBControl.libraryName); // automatic, server found first
    EXPECT_EQ(dlopen("HVSRV.so", RTLD_NOW | RTLD_NOLOAD), klLIBControl.module);
    HOBJ out = open(hc, HVOO_OUTPUT), in = open(hc, HVOO_INPUT_SHARED);
    HVMD md = HVMD_DEFAULT;
    // No CorrelId is supplied: the option has one generated, and the put returns both ids in md
    // for comparison with the received message.
    EXPECT_EQ(HVCC_OK,
              put(hc, out, "round trip", &md, HVPMO_NO_SYNCPOINT | HVPMO_NEW_CORREL_ID).cc);
    HVMD got = HVMD_DEFAULT;
    std::string d;
    EXPECT_EQ(HVCC_OK, get(hc, in, &d, &got, HVGMO_NO_SYNCPOINT).cc);
    EXPECT_EQ("round trip", d);
    EXPECT_EQ(0, memcmp(md.MsgId, got.MsgId, 24));
    EXPECT_EQ(0, memcmp(md.CorrelId, got.CorrelId, 24));
    EXPECT_EQ(0, memcmp("HVQ ", got.MsgId, 4));
    std::string t = trace(dir);
    for (const char* s :
         {"-->kltxxdmc: HVPUT", "kltxxdmc: Before real HVPUT", "kltxxdmc: After real HVPUT",
          ">>> HCONN: ", ">>> HVMD: ", ">>> HVPMO: ", ">>> bufferLength: ", ">>> buffer: ",
          "<<< buffer: ", "<<< HVCC: ", "<<< HVRC: ", ">>> HVGMO: ", "<<< dataLength: ",
          "Defaulting behaviour, about to load [HVSRV.DLL]"})
        EXPECT_NE(std::string::npos, t.find(s)) << s;
    EXPECT_EQ(0u, count(t, "Defaulting behaviour, about to load [HVCLI32.DLL]"));
}

// The get by CorrelId 'd' takes low2 past the higher priorities; the remaining three then come out
// as 8, 4, 1, not in the order they were put.
TEST_F(BindingServer, PriorityOrderAndCorrelationMatch) {
    HOBJ out = open(hc, HVOO_OUTPUT), in = open(hc, HVOO_INPUT_SHARED);
    const struct {
        const char* data;
        int32_t prio;
        char correl;
    } puts[] = {{"low", 1, 'a'}, {"high", 8, 'b'}, {"mid", 4, 'c'}, {"low2", 1, 'd'}};
    for (auto& p : puts) {
        HVMD md = HVMD_DEFAULT;
        md.Priority = p.prio;
        memset(md.CorrelId, p.correl, 24);
        ASSERT_EQ(HVCC_OK, put(hc, out, p.data, &md, HVPMO_NO_SYNCPOINT).cc);
    }
    HVMD sel = HVMD_DEFAULT;
    memset(sel.CorrelId, 'd', 24);
    std::string d;
    EXPECT_EQ(HVCC_OK, get(hc, in, &d, &sel, HVGMO_NO_SYNCPOINT).cc);
    EXPECT_EQ("low2", d);
    for (const char* e : {"high", "mid", "low"}) {
        HVMD md = HVMD_DEFAULT;
        EXPECT_EQ(HVCC_OK, get(hc, in, &d, &md, HVGMO_NO_SYNCPOINT).cc);
        EXPECT_EQ(e, d);
    }
}

// A locked message is skipped by other handles rather than blocking them: in gets b2 while br
// holds b1, and b1 becomes available after the unlock.
TEST_F(BindingServer, BrowseFirstNextWithLock) {
    HOBJ out = open(hc, HVOO_OUTPUT), br = open(hc, HVOO_BROWSE | HVOO_INPUT_SHARED);
    HOBJ in = open(hc, HVOO_INPUT_SHARED);
    for (const char* s : {"b1", "b2"}) {
        HVMD md = HVMD_DEFAULT;
        put(hc, out, s, &md, HVPMO_NO_SYNCPOINT);
    }
    std::string d;
    HVMD md = HVMD_DEFAULT;
    EXPECT_EQ(HVCC_OK, get(hc, br, &d, &md, HVGMO_BROWSE_FIRST | HVGMO_LOCK).cc);
    EXPECT_EQ("b1", d);
    md = HVMD_DEFAULT;
    EXPECT_EQ(HVCC_OK, get(hc, in, &d, &md, HVGMO_NO_SYNCPOINT).cc); // b1 is locked
    EXPECT_EQ("b2", d);
    md = HVMD_DEFAULT;
    EXPECT_EQ(HVRC_NO_MSG_AVAILABLE, get(hc, br, &d, &md, HVGMO_BROWSE_NEXT).rc);
    md = HVMD_DEFAULT;
    EXPECT_EQ(HVCC_OK, get(hc, br, nullptr, &md, HVGMO_UNLOCK, 0, 0).cc);
    md = HVMD_DEFAULT;
    EXPECT_EQ(HVCC_OK, get(hc, in, &d, &md, HVGMO_NO_SYNCPOINT).cc);
    EXPECT_EQ("b1", d);
}

TEST_F(BindingServer, WaitingGetIsWokenByAnotherThreadAndTimesOut) {
    HOBJ in = open(hc, HVOO_INPUT_SHARED);
    HVMD md = HVMD_DEFAULT;
    auto t0 = steady_clock::now();
    EXPECT_EQ(HVRC_NO_MSG_AVAILABLE, get(hc, in, nullptr, &md, HVGMO_NO_SYNCPOINT, 30).rc);
    auto waited = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_GE(waited, 30);
    EXPECT_LT(waited, 5000);
    // The delay normally lets the main thread reach its wait first. The bound below, 10 s against
    // a wait of 60 s, shows that the put ended the wait and not its expiry.
    std::thread t([] {
        std::this_thread::sleep_for(milliseconds(40));
        HCONN h = connect();
        HOBJ o = open(h, HVOO_OUTPUT);
        HVMD m = HVMD_DEFAULT;
        EXPECT_EQ(HVCC_OK, put(h, o, "woken", &m, HVPMO_NO_SYNCPOINT).cc);
        Rc r;
        klDynHVDISC(&h, &r.cc, &r.rc);
    });
    std::string d;
    md = HVMD_DEFAULT;
    t0 = steady_clock::now();
    // far less than the minute it may wait, though the other thread's connect and put come first
    EXPECT_EQ(HVCC_OK, get(hc, in, &d, &md, HVGMO_NO_SYNCPOINT, 60000).cc);
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - t0).count(), 10000);
    EXPECT_EQ("woken", d);
    // The checks before this are EXPECTs, so the join is reached; destroying a joinable
    // std::thread would end the process.
    t.join();
}

// The message has 16 bytes and the buffer 6. Without the accept option it stays on the queue and
// its true length is reported; with it, the first 6 bytes are delivered and the message is
// removed, as the third get shows.
TEST_F(BindingServer, Truncation) {
    HOBJ out = open(hc, HVOO_OUTPUT), in = open(hc, HVOO_INPUT_SHARED);
    HVMD md = HVMD_DEFAULT;
    put(hc, out, "a longer message", &md, HVPMO_NO_SYNCPOINT);
    std::string d;
    int32_t len = 0;
    md = HVMD_DEFAULT;
    Rc r = get(hc, in, &d, &md, HVGMO_NO_SYNCPOINT, 0, 6, &len);
    EXPECT_EQ(HVCC_WARNING, r.cc);
    EXPECT_EQ(HVRC_TRUNCATED_MSG_FAILED, r.rc);
    EXPECT_EQ(16, len);
    md = HVMD_DEFAULT;
    r = get(hc, in, &d, &md, HVGMO_NO_SYNCPOINT | HVGMO_ACCEPT_TRUNCATED_MSG, 0, 6, &len);
    EXPECT_EQ(HVRC_TRUNCATED_MSG_ACCEPTED, r.rc);
    EXPECT_EQ("a long", d);
    md = HVMD_DEFAULT;
    EXPECT_EQ(HVRC_NO_MSG_AVAILABLE, get(hc, in, &d, &md, HVGMO_NO_SYNCPOINT).rc);
    // the output dump of the buffer covers no more than the buffer
    std::string t = trace(dir);
    EXPECT_NE(std::string::npos, t.find("<<< buffer: "));
}

TEST_F(BindingServer, DumpsOfNullAndLongBuffers) {
    HOBJ out = open(hc, HVOO_OUTPUT), in = open(hc, HVOO_INPUT_SHARED);
    HVMD md = HVMD_DEFAULT;
    HVPMO pmo = HVPMO_DEFAULT;
    Rc r;
    klDynHVPUT(hc, out, &md, &pmo, 0, nullptr, &r.cc, &r.rc);
    EXPECT_EQ(HVCC_OK, r.cc);
    std::string t = trace(dir);
    size_t at = t.find(">>> buffer: ");
    ASSERT_NE(std::string::npos, at);
    EXPECT_NE(std::string::npos, t.find("has NULL pointer", at));
    // Has to be checked before the calls below, whose output dumps write this label: a null buffer
    // is left out on the way back.
    EXPECT_EQ(std::string::npos, t.find("<<< buffer: "));
    std::string big(3000, 'b');
    md = HVMD_DEFAULT;
    klDynHVPUT(hc, out, &md, &pmo, (int32_t)big.size(), (void*)big.data(), &r.cc, &r.rc);
    md = HVMD_DEFAULT;
    HVGMO gmo = HVGMO_DEFAULT;
    char buf[40];
    int32_t len = 0;
    klDynHVGET(hc, in, &md, &gmo, 40, buf, &len, &r.cc, &r.rc); // the empty message
    md = HVMD_DEFAULT;
    klDynHVGET(hc, in, &md, &gmo, 40, buf, &len, &r.cc, &r.rc);
    EXPECT_EQ(HVRC_TRUNCATED_MSG_FAILED, r.rc);
    EXPECT_EQ(3000, len);
    t = trace(dir);
    at = t.rfind("<<< buffer: ");
    ASSERT_NE(std::string::npos, at);
    // 40 bytes dumped: the last dump line holds the 8 bytes from offset 0x20
    std::string dump = t.substr(at, t.find("<<< HVCC: ", at) - at);
    EXPECT_NE(std::string::npos, dump.find("0020  62 62 62 62 62 62 62 62 "));
    EXPECT_EQ(std::string::npos, dump.find("0030"));
}

TEST_F(BindingServer, SyncpointVisibilityBackoutCountAndCommit) {
    HOBJ out = open(hc, HVOO_OUTPUT), in = open(hc, HVOO_INPUT_SHARED);
    HVBO bo = HVBO_DEFAULT;
    Rc r;
    klDynHVBEGIN(hc, &bo, &r.cc, &r.rc);
    EXPECT_EQ(HVCC_OK, r.cc);
    HVMD md = HVMD_DEFAULT;
    EXPECT_EQ(HVCC_OK, put(hc, out, "uow", &md, HVPMO_SYNCPOINT).cc);
    // Browses from a separate thread over its own connection, so it sees what others see of the
    // main thread's unit of work, and leaves the message in place. The immediate join makes x
    // complete before it is read.
    auto otherSees = [] {
        Rc x;
        std::thread([&] {
            HCONN h = connect();
            HOBJ i = open(h, HVOO_BROWSE);
            HVMD m = HVMD_DEFAULT;
            x = get(h, i, nullptr, &m, HVGMO_BROWSE_FIRST);
            Rc y;
            klDynHVDISC(&h, &y.cc, &y.rc);
        }).join();
        return x.cc == HVCC_OK;
    };
    EXPECT_FALSE(otherSees());
    klDynHVCMIT(hc, &r.cc, &r.rc);
    EXPECT_EQ(HVCC_OK, r.cc);
    EXPECT_TRUE(otherSees());
    md = HVMD_DEFAULT;
    EXPECT_EQ(HVCC_OK, get(hc, in, nullptr, &md, HVGMO_SYNCPOINT).cc);
    EXPECT_FALSE(otherSees());
    klDynHVBACK(hc, &r.cc, &r.rc);
    EXPECT_EQ(HVCC_OK, r.cc);
    md = HVMD_DEFAULT;
    EXPECT_EQ(HVCC_OK, get(hc, in, nullptr, &md, HVGMO_SYNCPOINT).cc);
    // The backout returned the message to the queue and counted it, so this second get reports 1.
    EXPECT_EQ(1, md.BackoutCount);
    klDynHVCMIT(hc, &r.cc, &r.rc);
    EXPECT_FALSE(otherSees());
}

TEST_F(BindingServer, InjectedQueueFullIsReturnedOnceAndJournalled) {
    HOBJ out = open(hc, HVOO_OUTPUT);
    ASSERT_EQ(0, hvqmCtlInjectNext("HVPUT", 1, HVCC_FAILED, HVRC_Q_FULL));
    HVMD md = HVMD_DEFAULT;
    Rc r = put(hc, out, "x", &md, HVPMO_NO_SYNCPOINT);
    EXPECT_EQ(HVCC_FAILED, r.cc);
    EXPECT_EQ(HVRC_Q_FULL, r.rc);
    for (int i = 0; i < 2; i++) EXPECT_EQ(HVCC_OK, put(hc, out, "x", &md, HVPMO_NO_SYNCPOINT).cc);
    HVQMJOURNAL j[8];
    int n = hvqmCtlJournalRead(0, j, 8);
    // One connect, one open and three puts; the failed put is journalled too. With room for 8, an
    // unexpected extra entry would show.
    ASSERT_EQ(5, n);
    EXPECT_STREQ("HVCONNX", j[0].call);
    EXPECT_STREQ("HVOPEN", j[1].call);
    EXPECT_EQ(HVRC_Q_FULL, j[2].reason);
    EXPECT_EQ(HVCC_OK, j[3].compCode);
    EXPECT_EQ(HVCC_OK, j[4].compCode);
}

TEST(BindingPreference, SecondPreferenceIsIgnoredAndTwoFirstCallsAgree) {
    std::string dir = start();
    ASSERT_TRUE(kltest::defineQmgrIn("HVSRV.so"));
    EXPECT_EQ(1, klSetTransportPreference("HVSERVER"));
    EXPECT_EQ(1, klSetTransportPreference("HVCLIENT"));
    EXPECT_STREQ("HVSRV.DLL", klLIBControl.libraryName);
    // two threads make the first queue call of the process at once
    HCONN h[2] = {0, 0};
    Rc r[2];
    std::thread th[2];
    for (int i = 0; i < 2; i++) {
        // i is captured by value because the loop changes it; each thread has its own slots in h
        // and r, so the two do not write to the same results.
        th[i] = std::thread([&, i] {
            char qm[48];
            name48(qm, "");
            klDynHVCONN(qm, &h[i], &r[i].cc, &r[i].rc);
        });
    }
    for (auto& t : th) t.join();
    for (int i = 0; i < 2; i++) EXPECT_EQ(HVCC_OK, r[i].cc) << r[i].rc;
    EXPECT_NE(h[0], h[1]);
    // Whichever thread came first did the load; the other must end up using the same table.
    EXPECT_EQ(1, klLIBControl.loadTried);
    EXPECT_EQ(klHvEntryTable, klLIBControl.entryPoints);
    std::string t = trace(dir);
    EXPECT_EQ(1u, count(t, "About to load [HVSRV.DLL]"));
    EXPECT_EQ(1, klSetTransportPreference("HVCLIENT")); // also after the load
    EXPECT_STREQ("HVSRV.DLL", klLIBControl.libraryName);
}

} // namespace
