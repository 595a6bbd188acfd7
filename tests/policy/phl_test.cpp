// Policy handlers through the test handler library loaded with dlopen: registration, the
// arguments handlers see, the running of a policy's handlers, suppress and failure at the
// connection's points, the handler trace service, close and delete of the library object.
#include <string.h>

#include "../common/first_start.h"
#include "pol_ses_fixture.h"

using namespace poltest;

namespace {

// Runs policies whose handlers come from phtest.so and checks what the library does with their
// answers. A test calls start with the init parameters of A and B and the policy definitions,
// scripts the handlers through pht, then opens connections or runs the handlers directly. It
// compares error codes with two journals: the handler calls in pht and the queue calls from
// calls(). SetUp puts the environment in place before InitCommonServices, and TearDown closes what
// openCon collected before it deletes the session.
class Phl : public ::testing::Test {
  protected:
    std::string dir;
    Handlers h;
    Pht pht;
    KLHPOL pol = 0;
    // Holds each handle openCon made, including those whose open failed, so that TearDown deletes
    // them all.
    std::vector<KLHCON> cons;
    void SetUp() override {
        pht.forget();
        dir = kltest::scratchDir();
        setenv("HVQM_DATA_PATH", dir.c_str(), 1);
        setenv("KLT_TRACE", "ON", 1);
        setenv("KLT_TRACE_PATH", dir.c_str(), 1);
        ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
        hvqmCtlDefineQmgr("QM1", 1208, 3);
    }
    // Handlers A and B from phtest.so; policies name them as given.
    void start(const std::string& regA, const std::string& regB, const std::string& policies) {
        // GONE is defined for each test but its library does not exist; it matters only to a
        // policy that names it.
        h.start(dir, handlerXml("A", "phtest", regA) + handlerXml("B", "phtest", regB) +
                         handlerXml("GONE", "nosuchlib", "") + policies);
    }
    // Returns the handle whether or not the open worked; expectOk false makes a successful open a
    // test failure.
    KLHCON openCon(KLHPOL p, bool expectOk = true) {
        KLERRCODE s;
        KLHCON c = klTzConCreate(0, -1, (char*)"QM1", &s);
        int id = KLCON_INT_TRP_TYPE, v = 2;
        klTzConSetIntProps(c, 1, &id, &v, &s);
        EXPECT_EQ(expectOk, klTzConOpen(c, p, &s) != 0) << std::hex << s.code;
        cons.push_back(c);
        return c;
    }
    // The connections close with handlers that answer as new ones, and the session goes with
    // its handler libraries: the next test connects afresh.
    void TearDown() override {
        // Has to come first: a pre-disconnect handler still scripted to fail would make
        // klTzConClose fail here as well.
        pht.forget();
        KLERRCODE s;
        for (KLHCON c : cons) {
            klTzConClose(c, pol, &s);
            klTzConDelete(&c, &s);
        }
        KLLONG cc, rr;
        if (h.ses != 0) klSesDelete(&h.ses, &cc, &rr);
    }
    std::string trace() {
        char name[64];
        // Pads the process number to five digits: 42 gives KLT00042.TRC.
        snprintf(name, sizeof name, "/KLT%5.5d.TRC", klProcessNumber());
        return readAll(dir + name);
    }
};

TEST_F(Phl, RegistrationAnswersByPoint) {
    // Handler values from 1000 up share slots with the indexes from 15 up, so 1001 takes 16 and
    // the 16 after it is a duplicate, as is 1026 after 41. The points 999, 42, 1027 and -1 lie
    // outside both ranges.
    start("reg=1001,16,1000,41,1026,999,42,1027,-1,24;null=999,3", "", policyXml("P", {{"A", ""}}));
    pol = h.policy("P");
    int cc[32], reason[32], rc[32];
    int n = pht.fn<int (*)(const char*, int*, int*, int*, int)>("phtCtlRegisterResults")(
        "A", cc, reason, rc, 32);
    ASSERT_EQ(12, n);
    // 151 answers a point already taken, 150 one that does not exist, 149 a NULL function. The
    // NULL at 999 gives 149 and not 150, so the function is judged before the point.
    const int expect[12] = {0, 151, 0, 0, 151, 150, 150, 150, 150, 0, 149, 149};
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(expect[i], reason[i]) << i;
        EXPECT_EQ(expect[i] ? 2 : 0, cc[i]) << i;
        EXPECT_EQ(expect[i] == 0, rc[i] != 0) << i;
    }
    KLERRCODE s;
    // Asked by index, although 16 and 15 were registered as 1001 and 1000. Point 3 below was named
    // only with a NULL function and so stays unused.
    for (int point : {16, 15, 41, 24}) EXPECT_EQ(1, klTzPolInvPointUsed(pol, point, &s)) << point;
    EXPECT_EQ(0, klTzPolInvPointUsed(pol, 3, &s));
    for (int point : {42, -1}) {
        EXPECT_EQ(0, klTzPolInvPointUsed(pol, point, &s));
        EXPECT_EQ(KL_ERR_INVOCATION_POINT_ERR, s.code);
    }
    // A handle that is no library, also a policy handle over the library's index.
    KLHLIB lib = h.library("A");
    for (int bad : {0, -1, pol, KL_HANDLE(KL_HTYPE_POLICY, KL_HANDLE_INDEX(lib)),
                    KL_HANDLE(KL_HTYPE_SERVICE, KL_HANDLE_INDEX(lib))}) {
        int c = -1, r = -1;
        // The function is not NULL and 5 is a valid point, so only the handle can be the cause of
        // the failure.
        EXPECT_FALSE(klLibRegisterFunction(bad, 5, (klPhlFunction)0x1, &c, &r));
        EXPECT_EQ(2, c);
    }
}

// Opens one connection and compares the journal entries with what the open must have passed: first
// the object-level point, then the connect and the inquiries with their records.
TEST_F(Phl, HandlerSeesTheConnectionsArguments) {
    start("reg=1011,1017,1", "", policyXml("P", {{"A", "parmsOfA"}}));
    pol = h.policy("P");
    KLHCON c = openCon(pol);
    auto points = pht.points();
    ASSERT_GE(points.size(), 6u); // 1, 1011, four inquiries
    EXPECT_EQ(1, points[0].point);
    EXPECT_FALSE(points[0].hasParms);
    const PhtCall& x = points[1];
    EXPECT_EQ(1011, x.point);
    EXPECT_STREQ("Halvern", x.transportName);
    EXPECT_EQ(8, x.transportNameLen);
    EXPECT_TRUE(x.custParmsNull);
    EXPECT_EQ(0, x.custParmsLen);
    EXPECT_STREQ("parmsOfA", x.parms);
    EXPECT_EQ(8, x.parmsLen);
    EXPECT_EQ(1, x.objectPoint);
    EXPECT_STREQ("OPC     ", x.ctxId);
    EXPECT_EQ(1, x.ctxVersion);
    EXPECT_EQ(c, x.ctxH1);
    EXPECT_EQ(pol, x.ctxH2);
    EXPECT_STREQ("PHCX    ", x.parmsId);
    // Comparing four characters takes in the byte after QM1, so the name must be filled with zeros
    // and not blanks.
    EXPECT_EQ(0, strncmp(x.qmName, "QM1", 4));
    EXPECT_EQ(1, x.cnoVersion);
    auto* rec = (klTzConnection*)klObjResolve(&klConKind, c, nullptr);
    const PhtCall& inq = points[2];
    EXPECT_EQ(1017, inq.point);
    EXPECT_STREQ("PHIN    ", inq.parmsId);
    EXPECT_EQ((void*)&rec->hvhConn, inq.p1); // the record's own field
    // The handler saw the same value the record holds after the open, so the connection handle was
    // in place before the first inquiry.
    EXPECT_EQ(rec->hvhConn, inq.hconn);
}

TEST_F(Phl, RunningStopsAtAFailureOrASuppress) {
    // B has no function at 9, which lets the cases tell a handler that answers from one that is
    // passed over.
    start("reg=8,9", "reg=8",
          policyXml("AB", {{"A", ""}, {"B", ""}}) + policyXml("BA", {{"B", ""}, {"A", ""}}));
    KLHPOL ab = h.policy("AB"), ba = h.policy("BA");
    klIpContext ctx;
    memset(&ctx, 0, sizeof ctx);
    struct {
        KLHPOL pol;
        int point;
        PhtPoint a, b;
        bool rc;
        int32_t code;
        int calls, suppress;
    } cases[] = {
        {ab, 8, {1, 0, 0, 1}, {0, 0, 0, 1}, true, KL_ERR_OK, 1, 1},
        {ab, 8, {0, 1, 7, 1}, {0, 0, 0, 1}, true, KL_ERR_OK, 2, 0},
        {ab, 8, {0, 2, 7, 1}, {0, 0, 0, 1}, false, KL_ERR_POLICY_HANDLER_ERR, 1, 0},
        {ab, 8, {0, 0, 0, 0}, {0, 1, 9, 1}, true, KL_ERR_POLICY_HANDLER_WARNING, 2, 0},
        {ba, 9, {0, 1, 7, 1}, {0, 0, 0, 1}, true, KL_ERR_POLICY_HANDLER_WARNING, 1, 0},
        {ab, 9, {0, 1, 7, 1}, {0, 0, 0, 1}, true, KL_ERR_OK, 1, 0}, // B has no function at 9
        {ab, 8, {2, 0, 0, 1}, {0, 0, 0, 1}, true, KL_ERR_OK, 2, 2}, // only 1 suppresses
    };
    // A completion code of 2 or a suppress of 1 ends the run. Otherwise the last handler decides
    // the code: a warning from A is replaced by OK when B follows, even where B has no function,
    // yet it stands in BA, where A comes last. A result of 0 alone neither fails nor stops the
    // run.
    for (auto& c : cases) {
        pht.point("A", c.point, c.a);
        pht.point("B", c.point, c.b);
        // Comes after the scripting and before the run, so that points() counts the calls of this
        // case alone.
        pht.reset();
        int suppress = 0;
        KLERRCODE s;
        EXPECT_EQ(c.rc, klTzPolRunHandlers(c.pol, 8, (char*)"Halvern", c.point, 0, nullptr, 8, &ctx,
                                           nullptr, &suppress, &s) != 0);
        EXPECT_EQ(c.code, s.code);
        EXPECT_EQ((int)c.calls, (int)pht.points().size());
        EXPECT_EQ(c.suppress, suppress);
    }
    KLERRCODE s;
    int suppress = 0;
    // Handle 0 means no policy: there is nothing to run and the call succeeds.
    EXPECT_TRUE(
        klTzPolRunHandlers(0, 8, (char*)"Halvern", 8, 0, nullptr, 8, &ctx, nullptr, &suppress, &s));
    // A policy missing from the repository still yields a handle, one with no function at any
    // point.
    KLHPOL none = h.policy("NOT.DEFINED", KL_ERR_POLICY_NOT_IN_REPOS);
    for (int p = 0; p < KLIP_COUNT; p++) EXPECT_EQ(0, klTzPolInvPointUsed(none, p, &s));
}

// Takes connections through open, begin, commit and close while A suppresses, warns or fails. The
// steps build on each other, since a behaviour stays in force until the point is scripted again.
TEST_F(Phl, SuppressAndFailureAtTheConnectionsPoints) {
    start("reg=1,3,5,1007,1008,1013", "", policyXml("P", {{"A", ""}}));
    pol = h.policy("P");
    KLERRCODE s;
    // Object-level suppress: no queue call, success, not connected.
    pht.point("A", 1, {1, 0, 0, 1});
    hvqmCtlJournalClear();
    KLHCON c = openCon(pol);
    EXPECT_TRUE(calls().empty());
    // -1 is what a connection without a queue manager handle answers, so the suppressed open did
    // succeed without connecting.
    EXPECT_EQ(-1, klTzConGetHvhConn(c, 0, &s));
    pht.reset();
    EXPECT_FALSE(klTzConBegin(c, pol, &s)); // not open: no handler runs
    EXPECT_EQ(KL_ERR_CONNECTION_NOT_OPEN, s.code);
    EXPECT_TRUE(pht.points().empty());
    // A failing handler ends the open with its code.
    pht.point("A", 1, {0, 2, 33, 1});
    c = openCon(pol, false);
    PhtPoint ok{0, 0, 0, 1};
    pht.point("A", 1, ok);
    // Point 1 had to be set back to a plain success first; the commit below needs a connection
    // that is really open.
    c = openCon(pol);
    // Pre-commit suppress with 2/2012 written through the record: the post point still runs.
    PhtPoint pre{1, 0, 0, 1, 1, 2, 2012};
    pht.point("A", KLIP_INDEX(KLIP_PRE_HVCMIT), pre);
    pht.reset();
    hvqmCtlJournalClear();
    // The handler itself reported success, so the failure can only come from the 2/2012 it wrote
    // in place of the call's answer.
    EXPECT_FALSE(klTzConCommit(c, pol, &s));
    EXPECT_EQ(KL_ERR_COMMIT_INVALID, s.code);
    EXPECT_TRUE(calls().empty());
    auto pts = pht.points();
    ASSERT_EQ(3u, pts.size());
    EXPECT_EQ(KLIP_POST_HVCMIT, pts[2].point);
    // The post handler reads what the pre handler wrote, so both were given the same completion
    // and reason.
    EXPECT_EQ(2012, pts[2].reason);
    // An object-level warning with suppress: TRUE with the warning.
    pht.point("A", 3, {1, 1, 4, 1});
    EXPECT_TRUE(klTzConBegin(c, pol, &s));
    EXPECT_EQ(KL_ERR_POLICY_HANDLER_WARNING, s.code);
    // The reason given by the handler, 4, is passed on as the secondary code.
    EXPECT_EQ(4, s.secondary);
    // A failing pre-disconnect handler leaves the connection as it was.
    pht.point("A", KLIP_INDEX(KLIP_PRE_HVDISC), PhtPoint{0, 2, 5, 1, 0, 0, 0, 0, 0, 0, 0, 0, {0}});
    EXPECT_FALSE(klTzConClose(c, pol, &s));
    EXPECT_EQ(KL_ERR_POLICY_HANDLER_ERR, s.code);
    EXPECT_NE(-1, klTzConGetHvhConn(c, 0, &s));
}

// Covers how klLibTraceText finds the end of its text: by a terminator, by the length, or by its
// own limit.
TEST_F(Phl, TraceTextLines) {
    start("reg=5", "", policyXml("P", {{"A", ""}}));
    // Tracing may already have been set up by an earlier test of the process, and then this
    // directory has no file to look at.
    if (trace().empty()) GTEST_SKIP() << kltest::kTraceOfAnEarlierTest;
    pol = h.policy("P");
    std::string long200(200, 't');
    PhtPoint b{0, 0, 0, 1};
    b.trace = 1;
    b.traceType = 3;
    // A length of -1 leaves the end to the terminator. traceText holds 199 of the 200 letters,
    // still well over the 115 that reach the trace.
    b.traceLen = -1;
    snprintf(b.traceText, sizeof b.traceText, "%s", long200.c_str());
    pht.point("A", 5, b);
    klIpContext ctx;
    memset(&ctx, 0, sizeof ctx);
    int suppress = 0;
    KLERRCODE s;
    klTzPolRunHandlers(pol, 8, (char*)"Halvern", 5, 0, nullptr, 5, &ctx, nullptr, &suppress, &s);
    // The length runs past the text, yet the line must end at the terminator, as "abc".
    b.traceLen = 5;
    snprintf(b.traceText, sizeof b.traceText, "abc");
    pht.point("A", 5, b);
    klTzPolRunHandlers(pol, 8, (char*)"Halvern", 5, 0, nullptr, 5, &ctx, nullptr, &suppress, &s);
    // With no terminator, only the length of 2 can end the text, so "xy" is expected.
    char unterminated[4] = {'x', 'y', 'z', 'w'};
    EXPECT_TRUE(klLibTraceText(3, 2, unterminated, 0, nullptr));
    EXPECT_TRUE(klLibTraceText(3, 0, nullptr, 0, nullptr));
    EXPECT_TRUE(klLibTraceText(2, 3, (char*)"end", 0, nullptr));
    std::string t = trace();
    EXPECT_NE(std::string::npos, t.find("[### PHL ### " + std::string(115, 't') + "]"));
    // Together with the line above this fixes the limit: 115 letters are written and a 116th is
    // not.
    EXPECT_EQ(std::string::npos, t.find("### PHL ### " + std::string(116, 't')));
    EXPECT_NE(std::string::npos, t.find("[### PHL ### abc]"));
    EXPECT_NE(std::string::npos, t.find("[### PHL ### xy]"));
    EXPECT_NE(std::string::npos, t.find("[### PHL ### ]"));
}

// Under user tracing (KLT_TRACE beginning with U) a handler's entry and exit lines are written,
// as the application's own are; its text lines, like the library's, are not.
TEST(PhlUserTracing, HandlerEntriesAndExitsAreWritten) {
    std::string dir = kltest::scratchDir();
    setenv("KLT_TRACE", "U", 1);
    setenv("KLT_TRACE_PATH", dir.c_str(), 1);
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    // The services keep the trace setting they first started with, so a process that began without
    // user tracing cannot run this test.
    if (!xhvCB->userTracing) GTEST_SKIP() << kltest::kTraceOfAnEarlierTest;
    int code = 0;
    // Type 1 writes the entry line, type 2 the exit line with the value of code as rc, and type 3
    // plain text.
    EXPECT_TRUE(klLibTraceText(1, -1, (char*)"handlerStep", 0, nullptr));
    EXPECT_TRUE(klLibTraceText(3, -1, (char*)"handler text", 0, nullptr));
    EXPECT_TRUE(klLibTraceText(2, -1, (char*)"handlerStep", 0, &code));
    char name[64];
    snprintf(name, sizeof name, "/KLT%5.5d.TRC", klProcessNumber());
    std::string t = readAll(dir + name);
    EXPECT_NE(std::string::npos, t.find("   -->### PHL ### handlerStep\n")) << t;
    EXPECT_NE(std::string::npos, t.find("   <--### PHL ### handlerStep (rc = 0)\n")) << t;
    EXPECT_EQ(std::string::npos, t.find("handler text")) << t;
}

// Both klTzLibClose and klTzLibDelete call klPhlDelete. A keeps its context and is counted twice;
// B clears it the first time, so its second call arrives with NULL.
TEST_F(Phl, CloseAndDeleteCallDeleteTwiceUnlessTheContextWasCleared) {
    start("reg=5", "reg=5", policyXml("P", {{"A", ""}, {"B", ""}}));
    pol = h.policy("P");
    pht.fn<void (*)(const char*, int, int, int)>("phtCtlDelete")("B", 0, 0, 1);
    auto count = pht.fn<int (*)(const char*)>("phtCtlDeleteCount");
    for (const char* name : {"A", "B"}) {
        KLHLIB lib = h.library(name);
        KLERRCODE s;
        EXPECT_TRUE(klTzLibClose(lib, 0, &s));
        EXPECT_TRUE(klTzLibDelete(&lib, &s));
        EXPECT_EQ(-1, lib);
    }
    EXPECT_EQ(2, count("A"));
    EXPECT_EQ(1, count("B")); // the second call saw the cleared context
    int deletes = 0;
    for (auto& c : pht.calls())
        if (std::string(c.what) == "delete" && std::string(c.handler).empty()) deletes++;
    EXPECT_EQ(1, deletes);
}

TEST_F(Phl, AMissingLibraryOrEntryFailsTheUpdate) {
    // A comes first and loads, so the failure at GONE happens when the policy already has an
    // entry.
    start("reg=5", "", policyXml("OK.THEN.GONE", {{"A", ""}, {"GONE", ""}}));
    pol = h.policy("OK.THEN.GONE", KL_ERR_LIBRARY_NOT_FOUND);
    // The handle still resolves after the failed update, which makes it possible to look at the
    // record itself.
    auto* rec = (klTzPolicy*)klObjResolve(&klPolKind, pol, nullptr);
    EXPECT_EQ(nullptr, rec->invList); // the first entry went too
}

} // namespace
