/* Local queue manager: distribution lists opened with object records and put to with
   put-message records, answered per destination. */
#include <stddef.h>

#include <vector>

#include "hvqm_fixture.h"

namespace {

/* A list open's records, kept together so that offsets from the descriptor reach them. */
struct ListOd {
    HVOD od = HVOD_DEFAULT;
    // Room for four destinations: the constructor takes the count from dests without checking it,
    // so a longer list would write past ors.
    HVOR ors[4];
    HVRR rrs[4];
    explicit ListOd(const std::vector<std::pair<std::string, std::string>>& dests) {
        memset(ors, 0, sizeof ors);
        // The preset -9/-9 is a value no check here expects, so a record that reads 0/0 was filled
        // in by the call and not left over.
        for (auto& r : rrs) r = HVRR{-9, -9};
        od.Version = HVOD_VERSION_2;
        od.RecsPresent = (int32_t)dests.size();
        // These pointers lead into this same object, so a copied ListOd would still point at the
        // records of the one it was copied from. Pass it by reference, as openList does.
        od.ObjectRecPtr = ors;
        od.ResponseRecPtr = rrs;
        for (size_t i = 0; i < dests.size(); i++) {
            // Only the characters are copied; the zeros set above pad the rest of each name.
            memcpy(ors[i].ObjectName, dests[i].first.data(), dests[i].first.size());
            memcpy(ors[i].ObjectQMgrName, dests[i].second.data(), dests[i].second.size());
        }
    }
};

/* A list put's records. */
struct ListPmo {
    HVPMO pmo = HVPMO_DEFAULT;
    HVPMR pmrs[4];
    HVRR rrs[4];
    explicit ListPmo(int n, int32_t opts = HVPMO_NO_SYNCPOINT) {
        memset(pmrs, 0, sizeof pmrs);
        for (auto& r : rrs) r = HVRR{-9, -9};
        pmo.Version = HVPMO_VERSION_2;
        pmo.Options = opts;
        pmo.RecsPresent = n;
        // These bits make the put use MsgId and CorrelId from each record instead of those in the
        // one descriptor.
        pmo.PutMsgRecFields = HVPMRF_MSG_ID | HVPMRF_CORREL_ID;
        pmo.PutMsgRecPtr = pmrs;
        pmo.ResponseRecPtr = rrs;
        // Each record gets a correlation id of its own: 24 times 'a' for record 0, 24 times 'c'
        // for record 2. MsgId stays all zeros, so what a test finds there later was written by the
        // put.
        for (int i = 0; i < n; i++) memset(pmrs[i].CorrelId, 'a' + i, 24);
    }
};

bool same(const HVRR& r, int32_t cc, int32_t rc) { return r.CompCode == cc && r.Reason == rc; }

} // namespace

class HvqmListTest : public HvqmTest {
  protected:
    HCONN hc = 0;
    void SetUp() override {
        HvqmTest::SetUp();
        for (const char* q : {"Q1", "Q2", "Q3"}) defineQ(q);
        hc = connect();
    }
    void TearDown() override { disconnect(hc); }
    Rc openList(ListOd& l, HOBJ* ho, int32_t opts = HVOO_OUTPUT) {
        Rc r;
        HVOPEN(hc, &l.od, opts, ho, &r.cc, &r.rc);
        return r;
    }
    // Without md the put works on a local descriptor, and whatever it writes back there is lost. A
    // test that needs those values passes its own.
    Rc putList(HOBJ ho, ListPmo& p, HVMD* md = nullptr) {
        HVMD local = HVMD_DEFAULT;
        Rc r;
        HVPUT(hc, ho, md ? md : &local, &p.pmo, 4, (void*)"list", &r.cc, &r.rc);
        return r;
    }
    int32_t depth(const char* q) {
        // Starts at -1 so that a failed query cannot pass for an empty queue.
        int32_t total = -1;
        EXPECT_EQ(0, hvqmCtlQueueDepth(nullptr, q, nullptr, &total));
        return total;
    }
};

TEST_F(HvqmListTest, OpenAndPutAnswerPerDestinationAndEachMessageHasItsRecordsIds) {
    ListOd l({{"Q1", ""}, {"NOPE", ""}, {"Q3", "HVQM"}});
    HOBJ ho = 0;
    // One bad name out of three gives a warning, not a failure: the handle is usable and the good
    // destinations stay open.
    EXPECT_EQ(R(HVCC_WARNING, HVRC_MULTIPLE_REASONS), openList(l, &ho));
    EXPECT_TRUE(same(l.rrs[0], 0, 0) && same(l.rrs[1], 2, HVRC_UNKNOWN_OBJECT_NAME) &&
                same(l.rrs[2], 0, 0));
    EXPECT_EQ(2, l.od.KnownDestCount);
    EXPECT_EQ(1, l.od.InvalidDestCount);

    ListPmo p(3);
    // The destination that failed to open keeps its place, so the put still takes three records,
    // and record 1 repeats the reason from the open.
    EXPECT_EQ(R(HVCC_WARNING, HVRC_MULTIPLE_REASONS), putList(ho, p));
    EXPECT_TRUE(same(p.rrs[0], 0, 0) && same(p.rrs[1], 2, HVRC_UNKNOWN_OBJECT_NAME) &&
                same(p.rrs[2], 0, 0));
    EXPECT_NE(0, memcmp(p.pmrs[0].MsgId, p.pmrs[2].MsgId, 24));
    HOBJ in1 = openOk(hc, "Q1", HVOO_INPUT_SHARED), in3 = openOk(hc, "Q3", HVOO_INPUT_SHARED);
    // Index 1 is left out because NOPE has no queue to read from.
    for (int i : {0, 2}) {
        HVMD got = HVMD_DEFAULT;
        std::string data;
        EXPECT_EQ(OK(), get(hc, i == 0 ? in1 : in3, &data, &got));
        EXPECT_EQ("list", data);
        EXPECT_EQ(0, memcmp(got.MsgId, p.pmrs[i].MsgId, 24)) << i;
        EXPECT_EQ(0, memcmp(got.CorrelId, p.pmrs[i].CorrelId, 24)) << i;
    }
    /* without record fields every destination takes the descriptor's ids */
    ListPmo q(3);
    // With no field bits set a null record pointer is accepted; with bits set it is refused, as a
    // case in BadRecordsGiveTheirReasons shows.
    q.pmo.PutMsgRecFields = 0;
    q.pmo.PutMsgRecPtr = nullptr;
    HVMD md = HVMD_DEFAULT;
    memset(md.CorrelId, 'z', 24);
    EXPECT_EQ(R(HVCC_WARNING, HVRC_MULTIPLE_REASONS), putList(ho, q, &md));
    HVMD got = HVMD_DEFAULT;
    // Q3 is read because it is the last destination, the one whose new id ends up in md. The loop
    // above already took its first message, so this get returns the second.
    EXPECT_EQ(OK(), get(hc, in3, nullptr, &got));
    EXPECT_EQ(0, memcmp(got.CorrelId, md.CorrelId, 24));
    EXPECT_EQ(0, memcmp(got.MsgId, md.MsgId, 24)); /* the last new id is written back */
    EXPECT_EQ(OK(), close(hc, &ho));
}

TEST_F(HvqmListTest, OverallAnswerFollowsTheDestinations) {
    struct Case {
        const char* what;
        void (*tweakQ2)(HVQMQATTRS&);
        void (*tweakQ3)(HVQMQATTRS&);
        Rc rc;
        // The reasons expected for Q2 and Q3. Zero means the message was placed; any other value
        // also implies completion code 2 in that record.
        int32_t rc2, rc3;
    } cases[] = {
        {"all well", nullptr, nullptr, OK(), 0, 0},
        {"one full", [](HVQMQATTRS& a) { a.maxDepth = 0; }, nullptr, R(1, HVRC_MULTIPLE_REASONS),
         HVRC_Q_FULL, 0},
        {"one put-inhibited", [](HVQMQATTRS& a) { a.inhibitPut = 1; }, nullptr,
         R(1, HVRC_MULTIPLE_REASONS), HVRC_PUT_INHIBITED, 0},
        {"two fail differently", [](HVQMQATTRS& a) { a.maxDepth = 0; },
         [](HVQMQATTRS& a) { a.inhibitPut = 1; }, R(1, HVRC_MULTIPLE_REASONS), HVRC_Q_FULL,
         HVRC_PUT_INHIBITED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both queues are defined anew in each round, so a depth of 0 or an inhibited put from the
        // case before does not carry over.
        defineQ("Q2", c.tweakQ2);
        defineQ("Q3", c.tweakQ3);
        ListOd l({{"Q1", ""}, {"Q2", ""}, {"Q3", ""}});
        HOBJ ho = 0;
        // A full or put-inhibited queue still opens; the refusal comes only from the put.
        ASSERT_EQ(OK(), openList(l, &ho));
        ListPmo p(3);
        EXPECT_EQ(c.rc, putList(ho, p));
        EXPECT_EQ(c.rc2, p.rrs[1].Reason);
        EXPECT_EQ(c.rc3, p.rrs[2].Reason);
        EXPECT_EQ(c.rc2 ? 2 : 0, p.rrs[1].CompCode);
        close(hc, &ho);
    }
    /* every destination full: the common reason, nothing placed */
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    a.maxDepth = 0;
    for (const char* q : {"Q1", "Q2", "Q3"}) ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, q, &a, 1));
    ListOd l({{"Q1", ""}, {"Q2", ""}, {"Q3", ""}});
    HOBJ ho = 0;
    ASSERT_EQ(OK(), openList(l, &ho));
    ListPmo p(3);
    // With the same reason everywhere and no message placed, the put fails with that reason
    // itself. In the cases above Q1 still took its message, which makes the answer a warning with
    // the multiple-reasons code.
    EXPECT_EQ(R(HVCC_FAILED, HVRC_Q_FULL), putList(ho, p));
    /* every destination unknown: the open fails with the common reason */
    ListOd bad({{"X1", ""}, {"X2", ""}});
    HOBJ none = 0;
    EXPECT_EQ(R(HVCC_FAILED, HVRC_UNKNOWN_OBJECT_NAME), openList(bad, &none));
    EXPECT_EQ(0, none);
}

TEST_F(HvqmListTest, UnderSyncpointNothingIsSeenBeforeCommitOrAfterBackout) {
    ListOd l({{"Q1", ""}, {"Q2", ""}});
    HOBJ ho = 0;
    ASSERT_EQ(OK(), openList(l, &ho));
    ListPmo p(2, HVPMO_SYNCPOINT);
    EXPECT_EQ(OK(), putList(ho, p));
    EXPECT_EQ(0, depth("Q1") + depth("Q2"));
    Rc r;
    HVCMIT(hc, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    // One message on each queue. The second put would make it 4 if the back-out did not discard
    // it.
    EXPECT_EQ(2, depth("Q1") + depth("Q2"));
    EXPECT_EQ(OK(), putList(ho, p));
    HVBACK(hc, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    EXPECT_EQ(2, depth("Q1") + depth("Q2"));
}

TEST_F(HvqmListTest, Put1ToAListAnswersPerDestination) {
    ListOd l({{"Q1", ""}, {"Q2", "ELSEWHERE"}});
    ListPmo p(2);
    HVMD md = HVMD_DEFAULT;
    Rc r;
    // No handle is involved: the call opens the list and puts to it, so a destination that cannot
    // be opened is reported in both the object's and the put's response records.
    HVPUT1(hc, &l.od, &md, &p.pmo, 4, (void*)"list", &r.cc, &r.rc);
    EXPECT_EQ(R(HVCC_WARNING, HVRC_MULTIPLE_REASONS), r);
    EXPECT_TRUE(same(l.rrs[1], 2, HVRC_UNKNOWN_REMOTE_Q_MGR));
    EXPECT_TRUE(same(p.rrs[0], 0, 0) && same(p.rrs[1], 2, HVRC_UNKNOWN_REMOTE_Q_MGR));
    EXPECT_EQ(1, depth("Q1"));
    HVQMJOURNAL j[8];
    int n = hvqmCtlJournalRead(0, j, 8);
    ASSERT_EQ(2, n);
    // The journal lists each destination as name:completion/reason, so Q1:0/0 took the message and
    // Q2:2/2087 carries the answer checked in its records above.
    EXPECT_NE(nullptr, strstr(j[1].detail, "dests=Q1:0/0,Q2:2/2087")) << j[1].detail;
}

TEST_F(HvqmListTest, BadRecordsGiveTheirReasons) {
    HOBJ plain = openOk(hc, "Q1", HVOO_OUTPUT);
    struct Case {
        const char* what;
        void (*tweakOd)(ListOd&);
        int32_t openOpts;
        void (*tweakPmo)(ListPmo&);
        // putRc is not looked at where openRc is a failure, so those rows just hold OK() there.
        Rc openRc, putRc;
    } cases[] = {
        {"negative record count", [](ListOd& l) { l.od.RecsPresent = -1; }, HVOO_OUTPUT, nullptr,
         R(2, HVRC_RECS_PRESENT_ERROR), OK()},
        {"no object records", [](ListOd& l) { l.od.ObjectRecPtr = nullptr; }, HVOO_OUTPUT, nullptr,
         R(2, HVRC_OBJECT_RECORDS_ERROR), OK()},
        {"input on a list", nullptr, HVOO_OUTPUT | HVOO_INPUT_SHARED, nullptr,
         R(2, HVRC_OPTION_NOT_VALID_FOR_TYPE), OK()},
        {"inquire on a list", nullptr, HVOO_OUTPUT | HVOO_INQUIRE, nullptr,
         R(2, HVRC_OPTION_NOT_VALID_FOR_TYPE), OK()},
        {"put records fewer than destinations", nullptr, HVOO_OUTPUT,
         [](ListPmo& p) { p.pmo.RecsPresent = 1; }, OK(), R(2, HVRC_RECS_PRESENT_ERROR)},
        {"unknown record field bit", nullptr, HVOO_OUTPUT,
         [](ListPmo& p) { p.pmo.PutMsgRecFields = 4; }, OK(), R(2, HVRC_PMO_RECORD_FLAGS_ERROR)},
        {"record fields without records", nullptr, HVOO_OUTPUT,
         [](ListPmo& p) { p.pmo.PutMsgRecPtr = nullptr; }, OK(), R(2, HVRC_PUT_MSG_RECORDS_ERROR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListOd l({{"Q1", ""}, {"Q2", ""}});
        if (c.tweakOd) c.tweakOd(l);
        HOBJ ho = 0;
        EXPECT_EQ(c.openRc, openList(l, &ho, c.openOpts));
        // Goes by the expected answer: where the open should fail there is no handle to put to or
        // close.
        if (!(c.openRc == OK())) continue;
        ListPmo p(2);
        if (c.tweakPmo) c.tweakPmo(p);
        EXPECT_EQ(c.putRc, putList(ho, p));
        close(hc, &ho);
    }
    ListPmo p(2);
    // The same two records suit a list of two; here they are refused because the handle is for a
    // single queue.
    EXPECT_EQ(R(2, HVRC_RECS_PRESENT_ERROR), putList(plain, p));
    // Refused puts leave nothing behind, not even on Q1 when one record was given for two
    // destinations.
    EXPECT_EQ(0, depth("Q1") + depth("Q2"));
}

TEST_F(HvqmListTest, RecordsByOffsetAndNamesOfFullLength) {
    std::string longName(48, 'L');
    defineQ(longName);
    struct {
        HVOD od;
        HVOR ors[2];
        HVRR rrs[2];
    } area;
    HVOD od = HVOD_DEFAULT;
    area.od = od;
    area.od.Version = HVOD_VERSION_2;
    area.od.RecsPresent = 2;
    // Offsets count from the start of the descriptor. As od is the first member of area, the
    // offset within area is the same number; a member placed before od would break that.
    area.od.ObjectRecOffset = offsetof(decltype(area), ors);
    area.od.ResponseRecOffset = offsetof(decltype(area), rrs);
    memset(area.ors, 0, sizeof area.ors);
    memcpy(area.ors[0].ObjectName, longName.data(), 48); /* no terminator */
    memcpy(area.ors[1].ObjectName, "Q1", 2);
    HOBJ ho = 0;
    Rc r;
    HVOPEN(hc, &area.od, HVOO_OUTPUT, &ho, &r.cc, &r.rc);
    ASSERT_EQ(OK(), r);
    EXPECT_TRUE(same(area.rrs[0], 0, 0) && same(area.rrs[1], 0, 0));
    // Only the open finds its records by offset; this put still uses pointers.
    ListPmo p(2);
    EXPECT_EQ(OK(), putList(ho, p));
    EXPECT_EQ(1, depth(longName.c_str()));
}
