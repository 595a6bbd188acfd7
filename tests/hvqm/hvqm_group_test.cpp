/* Local queue manager: message groups put and got in logical order. */
#include <sqlite3.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "hvqm_fixture.h"

using namespace std::chrono;

static const int32_t kLogical =
    HVGMO_LOGICAL_ORDER | HVGMO_COMPLETE_MSG | HVGMO_ALL_SEGMENTS_AVAILABLE;

class HvqmGroupTest : public HvqmTest {
  protected:
    HCONN hc = 0;
    void SetUp() override {
        HvqmTest::SetUp();
        defineQ("Q1");
        hc = connect();
    }
    void TearDown() override {
        if (hc) disconnect(hc);
    }
    /* A put of a version-2 descriptor with message flags; md receives what was written back. */
    static Rc putFlags(HCONN c, HOBJ ho, const std::string& data, int32_t flags,
                       int32_t opts = HVPMO_NO_SYNCPOINT | HVPMO_LOGICAL_ORDER,
                       HVMD* md = nullptr) {
        HVMD local = HVMD_DEFAULT;
        HVMD* m = md ? md : &local;
        m->Version = HVMD_VERSION_2;
        m->MsgFlags = flags;
        return put(c, ho, data, m, opts);
    }
    /* A get with a version-2 descriptor and get options; returns data, or the reason. */
    std::string getData(HOBJ ho, int32_t opts, char* status = nullptr, int32_t wait = 0) {
        HVMD md = HVMD_DEFAULT;
        md.Version = HVMD_VERSION_2;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Version = HVGMO_VERSION_2;
        gmo.Options = opts | (wait ? HVGMO_WAIT : 0);
        gmo.WaitInterval = wait;
        char buf[64];
        int32_t len = 0;
        Rc r;
        HVGET(hc, ho, &md, &gmo, sizeof buf, buf, &len, &r.cc, &r.rc);
        if (status) *status = gmo.GroupStatus;
        if (!(r == OK())) return "rc " + std::to_string(r.rc);
        return std::string(buf, len);
    }
};

TEST_F(HvqmGroupTest, LogicalOrderPutsShareOneGroupAndGetsWaitForTheWholeGroup) {
    HVMD mds[3];
    std::atomic<bool> committing{false};
    std::thread producer([&] {
        HCONN pc = connect();
        HOBJ out = openOk(pc, "Q1", HVOO_OUTPUT);
        for (int i = 0; i < 3; i++) mds[i] = HVMD_DEFAULT;
        EXPECT_EQ(OK(), putFlags(pc, out, "1", HVMF_MSG_IN_GROUP, HVPMO_LOGICAL_ORDER, &mds[0]));
        EXPECT_EQ(OK(), putFlags(pc, out, "2", HVMF_MSG_IN_GROUP, HVPMO_LOGICAL_ORDER, &mds[1]));
        EXPECT_EQ(OK(), putFlags(pc, out, "3", HVMF_LAST_MSG_IN_GROUP,
                                 HVPMO_LOGICAL_ORDER | HVPMO_SYNCPOINT, &mds[2]));
        std::this_thread::sleep_for(milliseconds(150));
        committing = true;
        Rc r;
        HVCMIT(pc, &r.cc, &r.rc);
        EXPECT_EQ(OK(), r);
        disconnect(pc);
    });
    HOBJ in = openOk(hc, "Q1", HVOO_INPUT_SHARED);
    std::this_thread::sleep_for(milliseconds(50));
    char st[3];
    EXPECT_EQ("1", getData(in, kLogical | HVGMO_ALL_MSGS_AVAILABLE, &st[0], 60000));
    // The group is whole only once its last message is committed: the get waited for that.
    EXPECT_TRUE(committing.load());
    producer.join();
    EXPECT_EQ("2", getData(in, kLogical | HVGMO_ALL_MSGS_AVAILABLE, &st[1]));
    EXPECT_EQ("3", getData(in, kLogical | HVGMO_ALL_MSGS_AVAILABLE, &st[2]));
    EXPECT_EQ(std::string("GGL"), std::string(st, 3));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(0, memcmp(mds[0].GroupId, mds[i].GroupId, 24)) << i;
        EXPECT_EQ(i + 1, mds[i].MsgSeqNumber);
    }
    EXPECT_FALSE(mds[0].GroupId[0] == 0 && mds[0].GroupId[1] == 0);
}

TEST_F(HvqmGroupTest, InterleavedGroupsComeOutGroupByGroupAndUngroupedMessagesStay) {
    HOBJ a = openOk(hc, "Q1", HVOO_OUTPUT), b = openOk(hc, "Q1", HVOO_OUTPUT);
    HOBJ u = openOk(hc, "Q1", HVOO_OUTPUT);
    ASSERT_EQ(OK(), putFlags(hc, a, "A1", HVMF_MSG_IN_GROUP));
    ASSERT_EQ(OK(), putFlags(hc, b, "B1", HVMF_MSG_IN_GROUP));
    ASSERT_EQ(OK(), put(hc, u, "U"));
    ASSERT_EQ(OK(), putFlags(hc, a, "A2", HVMF_MSG_IN_GROUP));
    ASSERT_EQ(OK(), putFlags(hc, b, "B2", HVMF_MSG_IN_GROUP));
    ASSERT_EQ(OK(), putFlags(hc, a, "A3", HVMF_LAST_MSG_IN_GROUP));
    ASSERT_EQ(OK(), putFlags(hc, b, "B3", HVMF_LAST_MSG_IN_GROUP));
    const std::vector<std::string> order = {"A1", "A2", "A3", "B1", "B2", "B3", "U"};
    HOBJ in = openOk(hc, "Q1", HVOO_INPUT_SHARED | HVOO_BROWSE);
    std::vector<std::string> browsed, got;
    for (size_t i = 0; i <= order.size(); i++)
        browsed.push_back(getData(in, kLogical | (i ? HVGMO_BROWSE_NEXT : HVGMO_BROWSE_FIRST)));
    // a browse first from the middle of a group starts again at the queue's first message
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ("A1", getData(in, kLogical | HVGMO_BROWSE_FIRST));
        EXPECT_EQ("A2", getData(in, kLogical | HVGMO_BROWSE_NEXT));
    }
    for (size_t i = 0; i <= order.size(); i++)
        got.push_back(getData(in, kLogical | HVGMO_ALL_MSGS_AVAILABLE));
    std::vector<std::string> expected = order;
    expected.push_back("rc " + std::to_string(HVRC_NO_MSG_AVAILABLE));
    EXPECT_EQ(expected, browsed);
    EXPECT_EQ(expected, got);
}

TEST_F(HvqmGroupTest, GroupRulesOfPutAndClose) {
    HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
    ASSERT_EQ(OK(), putFlags(hc, out, "g1", HVMF_MSG_IN_GROUP));
    EXPECT_EQ(R(HVCC_FAILED, HVRC_INCOMPLETE_GROUP),
              put(hc, out, "loose", nullptr, HVPMO_LOGICAL_ORDER));
    EXPECT_EQ(R(HVCC_WARNING, HVRC_INCOMPLETE_GROUP), close(hc, &out));
    EXPECT_EQ(HVHO_UNUSABLE_HOBJ, out);
    out = openOk(hc, "Q1", HVOO_OUTPUT);
    struct Case {
        const char* what;
        int32_t flags, seq, offset;
        Rc rc;
    } cases[] = {
        {"sequence number 0", HVMF_MSG_IN_GROUP, 0, 0, R(2, HVRC_MSG_SEQ_NUMBER_ERROR)},
        {"segment", HVMF_SEGMENT, 1, 0, R(2, HVRC_MD_ERROR)},
        {"last segment", HVMF_LAST_SEGMENT, 1, 0, R(2, HVRC_MD_ERROR)},
        {"offset", HVMF_MSG_IN_GROUP, 1, 100, R(2, HVRC_MD_ERROR)},
        {"unknown flag", 0x100, 1, 0, R(2, HVRC_MSG_FLAGS_ERROR)},
    };
    for (const Case& c : cases) {
        HVMD md = HVMD_DEFAULT;
        md.MsgSeqNumber = c.seq;
        md.Offset = c.offset;
        EXPECT_EQ(c.rc, putFlags(hc, out, "x", c.flags, HVPMO_NO_SYNCPOINT, &md)) << c.what;
    }
    int32_t total = -1;
    hvqmCtlQueueDepth(nullptr, "Q1", &total, nullptr);
    EXPECT_EQ(1, total);
}

TEST_F(HvqmGroupTest, OutsideLogicalOrderTheCallersGroupFieldsStayAndCanBeMatched) {
    HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
    HVMD named = HVMD_DEFAULT;
    memset(named.GroupId, 'G', 24);
    named.MsgSeqNumber = 5;
    ASSERT_EQ(OK(), putFlags(hc, out, "five", HVMF_MSG_IN_GROUP, HVPMO_NO_SYNCPOINT, &named));
    HVMD fresh = HVMD_DEFAULT;
    fresh.MsgSeqNumber = 2;
    ASSERT_EQ(OK(), putFlags(hc, out, "two", HVMF_LAST_MSG_IN_GROUP, HVPMO_NO_SYNCPOINT, &fresh));
    unsigned char zero[24] = {0};
    EXPECT_NE(0, memcmp(fresh.GroupId, zero, 24));
    EXPECT_EQ(2, fresh.MsgSeqNumber);
    HOBJ in = openOk(hc, "Q1", HVOO_INPUT_SHARED);
    /* match by group id and number */
    HVMD sel = HVMD_DEFAULT;
    sel.Version = HVMD_VERSION_2;
    memcpy(sel.GroupId, fresh.GroupId, 24);
    sel.MsgSeqNumber = 2;
    HVGMO gmo = HVGMO_DEFAULT;
    gmo.Version = HVGMO_VERSION_2;
    gmo.MatchOptions = HVMO_MATCH_GROUP_ID | HVMO_MATCH_MSG_SEQ_NUMBER;
    char buf[16];
    int32_t len = 0;
    Rc r;
    HVGET(hc, in, &sel, &gmo, sizeof buf, buf, &len, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    EXPECT_EQ("two", std::string(buf, len));
    EXPECT_EQ(HVGS_LAST_MSG_IN_GROUP, gmo.GroupStatus);
    HVMD got = HVMD_DEFAULT;
    got.Version = HVMD_VERSION_2;
    EXPECT_EQ(OK(), get(hc, in, nullptr, &got));
    EXPECT_EQ(0, memcmp(named.GroupId, got.GroupId, 24));
    EXPECT_EQ(5, got.MsgSeqNumber);
}

/* A group whose members lie on the queue out of their numbers' order (put by the caller's own
   numbers out of order, or a later member at a higher priority) is browsed and got in logical
   order all the same: the next member is found by its number, wherever it lies. */
TEST_F(HvqmGroupTest, MembersLyingOutOfOrderAreBrowsedAndGotInOrder) {
    struct Row {
        const char* what;
        int seqs[3];  /* the order the members are put in */
        int prios[3]; /* the priority of members 1, 2 and 3 */
    };
    const Row kRows[] = {
        {"put in order", {1, 2, 3}, {0, 0, 0}},
        {"second put first", {2, 1, 3}, {0, 0, 0}},
        {"put last to first", {3, 2, 1}, {0, 0, 0}},
        {"second at a higher priority", {1, 2, 3}, {0, 9, 0}},
    };
    HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
    HOBJ in = openOk(hc, "Q1", HVOO_INPUT_SHARED | HVOO_BROWSE);
    char id = 'A';
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        for (int seq : row.seqs) {
            HVMD md = HVMD_DEFAULT;
            memset(md.GroupId, id, 24);
            md.MsgSeqNumber = seq;
            md.Priority = row.prios[seq - 1];
            ASSERT_EQ(OK(), putFlags(hc, out, std::to_string(seq),
                                     seq == 3 ? HVMF_LAST_MSG_IN_GROUP : HVMF_MSG_IN_GROUP,
                                     HVPMO_NO_SYNCPOINT, &md));
        }
        id++;
        std::string browsed, got;
        for (int i = 0; i < 3; i++)
            browsed += getData(in, kLogical | (i ? HVGMO_BROWSE_NEXT : HVGMO_BROWSE_FIRST)) + " ";
        for (int i = 0; i < 3; i++) got += getData(in, kLogical | HVGMO_NO_SYNCPOINT) + " ";
        EXPECT_EQ("1 2 3 ", browsed);
        EXPECT_EQ("1 2 3 ", got);
    }
}

TEST_F(HvqmGroupTest, BackoutRestoresTheGroupPosition) {
    HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
    for (int i = 1; i <= 3; i++)
        ASSERT_EQ(OK(), putFlags(hc, out, std::to_string(i),
                                 i == 3 ? HVMF_LAST_MSG_IN_GROUP : HVMF_MSG_IN_GROUP));
    HOBJ in = openOk(hc, "Q1", HVOO_INPUT_SHARED);
    EXPECT_EQ("1", getData(in, kLogical | HVGMO_SYNCPOINT));
    EXPECT_EQ("2", getData(in, kLogical | HVGMO_SYNCPOINT));
    Rc r;
    HVBACK(hc, &r.cc, &r.rc);
    EXPECT_EQ(OK(), r);
    EXPECT_EQ("1", getData(in, kLogical | HVGMO_SYNCPOINT));
    HVCMIT(hc, &r.cc, &r.rc);
    EXPECT_EQ("2", getData(in, kLogical));
    EXPECT_EQ("3", getData(in, kLogical));
}

/* A backout puts the putting handle back where its unit of work began: a group begun in the
   unit backed out is begun afresh, one that a commit left open goes on after its last
   committed message. Either way the group is whole, numbered from 1 without a gap. */
TEST_F(HvqmGroupTest, BackoutRestoresThePutPosition) {
    using Units = std::vector<std::vector<std::string>>;
    struct Case {
        const char* what;
        bool firstCommitted;               /* "a1" put and committed first */
        Units backedOut;                   /* then units put and backed out, one by one */
        std::vector<std::string> then;     /* then put and committed, the last one last */
        std::vector<std::string> expected; /* the group got in logical order */
    } cases[] = {
        {"group begun in the unit", false, {{"a1", "a2"}}, {"b1", "b2", "b3"}, {"b1", "b2", "b3"}},
        {"group begun before the unit", true, {{"a2"}}, {"a2", "a3"}, {"a1", "a2", "a3"}},
        {"two units backed out", true, {{"a2", "a3"}, {"a2"}}, {"a2", "a3"}, {"a1", "a2", "a3"}},
    };
    HOBJ in = openOk(hc, "Q1", HVOO_INPUT_SHARED);
    const int32_t sync = HVPMO_SYNCPOINT | HVPMO_LOGICAL_ORDER;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HOBJ out = openOk(hc, "Q1", HVOO_OUTPUT);
        Rc r;
        if (c.firstCommitted) {
            ASSERT_EQ(OK(), putFlags(hc, out, "a1", HVMF_MSG_IN_GROUP, sync));
            HVCMIT(hc, &r.cc, &r.rc);
            ASSERT_EQ(OK(), r);
        }
        for (const auto& unit : c.backedOut) {
            for (const std::string& d : unit)
                ASSERT_EQ(OK(), putFlags(hc, out, d, HVMF_MSG_IN_GROUP, sync));
            HVBACK(hc, &r.cc, &r.rc);
            ASSERT_EQ(OK(), r);
        }
        HVMD first = HVMD_DEFAULT;
        for (size_t i = 0; i < c.then.size(); i++) {
            HVMD md = HVMD_DEFAULT;
            bool last = i + 1 == c.then.size();
            ASSERT_EQ(OK(), putFlags(hc, out, c.then[i],
                                     last ? HVMF_LAST_MSG_IN_GROUP : HVMF_MSG_IN_GROUP, sync, &md));
            if (i == 0) first = md;
        }
        HVCMIT(hc, &r.cc, &r.rc);
        ASSERT_EQ(OK(), r);
        EXPECT_EQ(c.firstCommitted ? 2 : 1, first.MsgSeqNumber);
        std::vector<std::string> got;
        std::string status;
        for (size_t i = 0; i <= c.expected.size(); i++) {
            char s = ' ';
            got.push_back(getData(in, kLogical | HVGMO_ALL_MSGS_AVAILABLE, &s));
            if (i < c.expected.size()) status += s;
        }
        std::vector<std::string> expected = c.expected;
        expected.push_back("rc " + std::to_string(HVRC_NO_MSG_AVAILABLE));
        EXPECT_EQ(expected, got);
        EXPECT_EQ(std::string(c.expected.size() - 1, 'G') + "L", status);
        EXPECT_EQ(OK(), close(hc, &out));
    }
}

/* A member of a group that expires before it is received strands nothing: a receiver takes
   the rest of the group in order, whether it waits for whole groups or not, and passes over
   the member that expired (a group whose last member expired ends with the last one left);
   a browse in logical order shows the same. Then nothing is left on the queue, and the
   receiver goes on to the next message. */
TEST_F(HvqmGroupTest, AMemberThatExpiresStrandsNothingOfItsGroup) {
    struct Case {
        const char* queue;
        int expires;             /* the member of five that expires */
        int before;              /* members got before it is put */
        bool whole;              /* the receiver waits for whole groups */
        std::string got, status; /* the members got, one digit each, and their group states */
        HOBJ out = 0, in = 0;
    } cases[] = {
        {"MIDDLE.WHOLE", 3, 0, true, "1245", "GGGL"},
        {"MIDDLE", 3, 0, false, "1245", "GGGL"},
        {"MIDDLE.IN.GROUP", 3, 2, false, "1245", "GGGL"},
        {"FIRST.WHOLE", 1, 0, true, "2345", "GGGL"},
        {"FIRST", 1, 0, false, "2345", "GGGL"},
        {"LAST.WHOLE", 5, 0, true, "1234", "GGGG"},
        {"LAST", 5, 0, false, "1234", "GGGG"},
        {"LAST.IN.GROUP", 5, 4, false, "1234", "GGGG"},
    };
    const std::string none = "rc " + std::to_string(HVRC_NO_MSG_AVAILABLE);
    auto opts = [](const Case& c) { return kLogical | (c.whole ? HVGMO_ALL_MSGS_AVAILABLE : 0); };
    /* what the receiver gets until none is left, and the group states */
    auto receive = [&](Case& c, int32_t how, std::string& got, std::string& status) {
        for (int i = 0; i < 6; i++) {
            char st = ' ';
            std::string d = getData(c.in, opts(c) | how, &st);
            if (d == none) return;
            got += d;
            status += st;
            how = how ? HVGMO_BROWSE_NEXT : 0;
        }
    };
    for (Case& c : cases) {
        defineQ(c.queue);
        c.out = openOk(hc, c.queue, HVOO_OUTPUT);
        c.in = openOk(hc, c.queue, HVOO_INPUT_SHARED | HVOO_BROWSE);
        std::string got, status;
        for (int seq = 1; seq <= 5; seq++) {
            HVMD md = HVMD_DEFAULT;
            md.Expiry = seq == c.expires ? 1 : HVEI_UNLIMITED; /* a tenth of a second */
            ASSERT_EQ(OK(), putFlags(hc, c.out, std::to_string(seq),
                                     seq == 5 ? HVMF_LAST_MSG_IN_GROUP : HVMF_MSG_IN_GROUP,
                                     HVPMO_NO_SYNCPOINT | HVPMO_LOGICAL_ORDER, &md));
            if (seq == c.before) receive(c, 0, got, status);
        }
        EXPECT_EQ(c.got.substr(0, c.before), got) << c.queue;
    }
    std::this_thread::sleep_for(milliseconds(150));
    for (Case& c : cases) {
        SCOPED_TRACE(c.queue);
        std::string got, status, browsed, browsedStatus;
        if (!c.before) {
            receive(c, HVGMO_BROWSE_FIRST, browsed, browsedStatus);
            EXPECT_EQ(c.got, browsed);
            EXPECT_EQ(c.status, browsedStatus);
        }
        receive(c, 0, got, status);
        EXPECT_EQ(c.got.substr(c.before), got);
        EXPECT_EQ(c.status.substr(c.before), status);
    }
    /* the expired members go with the next gets' sweep of their queues */
    std::this_thread::sleep_for(milliseconds(150));
    for (Case& c : cases) {
        SCOPED_TRACE(c.queue);
        EXPECT_EQ(none, getData(c.in, opts(c)));
        int32_t total = -1;
        hvqmCtlQueueDepth(nullptr, c.queue, &total, nullptr);
        EXPECT_EQ(0, total);
        ASSERT_EQ(OK(), put(hc, c.out, "next"));
        EXPECT_EQ("next", getData(c.in, opts(c)));
    }
}

/* The messages of the store's table of expired group numbers, read beside the queue manager. */
static int64_t goneRows(const std::string& dir) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2((dir + "/" + HVQM_STORE_FILE).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM gone", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return n;
}

/* A group whose first member expired, and was removed, before the rest of it was put is still
   whole: the rest goes to a receiver of whole groups in order, whether a plain get or the
   receiver's own look (it waits, in a thread of its own) removed the member, and nothing is
   left of the group. */
TEST_F(HvqmGroupTest, AGroupWhoseFirstMemberExpiredBeforeTheRestIsPutIsWhole) {
    for (bool waiting : {false, true}) {
        const char* q = waiting ? "WAITING" : "PLAIN";
        SCOPED_TRACE(q);
        defineQ(q);
        HOBJ out = openOk(hc, q, HVOO_OUTPUT);
        HVMD md = HVMD_DEFAULT;
        md.Expiry = 1; /* a tenth of a second */
        ASSERT_EQ(OK(), putFlags(hc, out, "1", HVMF_MSG_IN_GROUP,
                                 HVPMO_NO_SYNCPOINT | HVPMO_LOGICAL_ORDER, &md));
        std::string got;
        std::thread receiver;
        if (waiting)
            receiver = std::thread([&] {
                HCONN rc = connect();
                HOBJ in = openOk(rc, q, HVOO_INPUT_SHARED);
                for (int i = 0; i < 3; i++) {
                    std::string d;
                    HVMD gmd = HVMD_DEFAULT;
                    gmd.Version = HVMD_VERSION_2;
                    Rc r =
                        get(rc, in, &d, &gmd, kLogical | HVGMO_ALL_MSGS_AVAILABLE, i ? 0 : 60000);
                    got += r == OK() ? d : "rc " + std::to_string(r.rc);
                }
                disconnect(rc);
            });
        else {
            std::this_thread::sleep_for(milliseconds(150));
            HOBJ plain = openOk(hc, q, HVOO_INPUT_SHARED);
            EXPECT_EQ("rc " + std::to_string(HVRC_NO_MSG_AVAILABLE), getData(plain, 0));
        }
        /* the expired member is gone from the queue before the rest comes */
        int32_t total = -1;
        for (int i = 0; i < 2000 && total != 0; i++) {
            std::this_thread::sleep_for(milliseconds(10));
            ASSERT_EQ(0, hvqmCtlQueueDepth(nullptr, q, &total, nullptr));
        }
        ASSERT_EQ(0, total);
        ASSERT_EQ(OK(), putFlags(hc, out, "2", HVMF_MSG_IN_GROUP,
                                 HVPMO_NO_SYNCPOINT | HVPMO_LOGICAL_ORDER));
        ASSERT_EQ(OK(), putFlags(hc, out, "3", HVMF_LAST_MSG_IN_GROUP,
                                 HVPMO_NO_SYNCPOINT | HVPMO_LOGICAL_ORDER));
        if (waiting) {
            receiver.join();
        } else {
            HOBJ in = openOk(hc, q, HVOO_INPUT_SHARED);
            for (int i = 0; i < 3; i++) got += getData(in, kLogical | HVGMO_ALL_MSGS_AVAILABLE);
        }
        EXPECT_EQ("23rc " + std::to_string(HVRC_NO_MSG_AVAILABLE), got);
        ASSERT_EQ(0, hvqmCtlQueueDepth(nullptr, q, &total, nullptr));
        EXPECT_EQ(0, total);
    }
    EXPECT_EQ(0, goneRows(dir)) << "numbers of groups that ended are kept";
}

/* A browse in logical order returns each message once, and skips none, when a group's first
   message it returned is taken, expires or is taken and backed out under it, in the group or
   after it: what is left of the group starts afresh for gets, not for the browse. A new group
   that reuses the id of one it returned is browsed as any other, and a message it returned can
   be browsed again under the cursor or by its token without moving its place. */
TEST_F(HvqmGroupTest, ALogicalBrowseReturnsEachMessageOnceWhateverBecomesOfAGroupsFirst) {
    struct Case {
        const char* what;
        int browsedFirst;                  /* messages browsed before the change */
        std::function<void(Case&)> change; /* nullptr: g1 expires */
        bool backout;                      /* backed out after one more browse */
        const char* expect;                /* and then none */
        HOBJ out = 0, in = 0, other = 0;
        HVMD g1 = HVMD_DEFAULT; /* its group id as put */
        std::string browsed;
    };
    const std::string none = "rc " + std::to_string(HVRC_NO_MSG_AVAILABLE);
    auto takeFirst = [&](int32_t opts) {
        return [&, opts](Case& c) { EXPECT_EQ(OK(), get(hc, c.other, nullptr, nullptr, opts)); };
    };
    /* the group taken whole, then a new one with its id, and a message after it */
    auto reuse = [&](Case& c) {
        for (int i = 0; i < 3; i++) getData(c.other, kLogical);
        for (int i = 1; i <= 3; i++) {
            HVMD md = HVMD_DEFAULT;
            memcpy(md.GroupId, c.g1.GroupId, sizeof md.GroupId);
            md.MsgSeqNumber = i;
            ASSERT_EQ(OK(), putFlags(hc, c.out, "h" + std::to_string(i),
                                     i < 3 ? HVMF_MSG_IN_GROUP : HVMF_LAST_MSG_IN_GROUP,
                                     HVPMO_NO_SYNCPOINT, &md));
        }
        ASSERT_EQ(OK(), put(hc, c.out, "w"));
    };
    auto underCursor = [&](Case& c) {
        c.browsed += " " + getData(c.in, kLogical | HVGMO_BROWSE_MSG_UNDER_CURSOR);
    };
    /* the token of the message under the cursor, then a browse on in logical order by it */
    auto byToken = [&](Case& c) {
        HVMD md = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Version = HVGMO_VERSION_3;
        gmo.Options = HVGMO_BROWSE_MSG_UNDER_CURSOR;
        char buf[64];
        int32_t len = 0;
        Rc r;
        HVGET(hc, c.in, &md, &gmo, sizeof buf, buf, &len, &r.cc, &r.rc);
        ASSERT_EQ(OK(), r);
        HVGMO next = HVGMO_DEFAULT;
        next.Version = HVGMO_VERSION_3;
        next.Options = kLogical | HVGMO_BROWSE_NEXT;
        next.MatchOptions = HVMO_MATCH_MSG_TOKEN;
        memcpy(next.MsgToken, gmo.MsgToken, sizeof next.MsgToken);
        md = HVMD_DEFAULT;
        md.Version = HVMD_VERSION_2;
        HVGET(hc, c.in, &md, &next, sizeof buf, buf, &len, &r.cc, &r.rc);
        c.browsed += " " + (r == OK() ? std::string(buf, len) : "rc " + std::to_string(r.rc));
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, int first, std::function<void(Case&)> change, bool backout,
                   const char* expect = "g1 g2 g3 u v") {
        cases.push_back({what, first, change, backout, expect, 0, 0, 0, HVMD_DEFAULT, ""});
    };
    for (int first : {1, 4}) {
        add("taken", first, takeFirst(HVGMO_NO_SYNCPOINT), false);
        add("expired", first, nullptr, false);
        add("backed out", first, takeFirst(HVGMO_SYNCPOINT), true);
    }
    add("its group id reused", 6, reuse, false, "g1 g2 g3 u v rc 2033 h1 h2 h3 w");
    add("browsed again under the cursor", 3, underCursor, false, "g1 g2 g3 g3 u v");
    add("browsed again by its token", 3, byToken, false, "g1 g2 g3 g3 u v");
    auto browse = [&](Case& c, int n) {
        for (int i = 0; i < n; i++) {
            int32_t how = c.browsed.empty() ? HVGMO_BROWSE_FIRST : HVGMO_BROWSE_NEXT;
            std::string d = getData(c.in, kLogical | how);
            c.browsed += (c.browsed.empty() ? "" : " ") + d;
            if (d == none) return;
        }
    };
    /* put order g1, u, g2, g3 (last), v; g1 expires in a second when the case says so */
    int n = 0;
    for (Case& c : cases) {
        std::string q = "Q" + std::to_string(n++);
        defineQ(q);
        c.out = openOk(hc, q, HVOO_OUTPUT);
        c.in = openOk(hc, q, HVOO_BROWSE);
        c.other = openOk(hc, q, HVOO_INPUT_SHARED);
        if (!c.change) c.g1.Expiry = 10;
        const int32_t lo = HVPMO_NO_SYNCPOINT | HVPMO_LOGICAL_ORDER;
        ASSERT_EQ(OK(), putFlags(hc, c.out, "g1", HVMF_MSG_IN_GROUP, lo, &c.g1));
        ASSERT_EQ(OK(), put(hc, c.out, "u"));
        ASSERT_EQ(OK(), putFlags(hc, c.out, "g2", HVMF_MSG_IN_GROUP, lo));
        ASSERT_EQ(OK(), putFlags(hc, c.out, "g3", HVMF_LAST_MSG_IN_GROUP, lo));
        ASSERT_EQ(OK(), put(hc, c.out, "v"));
        browse(c, c.browsedFirst);
    }
    std::this_thread::sleep_for(milliseconds(1100)); /* g1 of the expiring cases expired */
    for (Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " after " + std::to_string(c.browsedFirst));
        if (c.change) c.change(c);
        browse(c, 1);
        if (c.backout) {
            Rc r;
            HVBACK(hc, &r.cc, &r.rc);
            EXPECT_EQ(OK(), r);
        }
        browse(c, 6);
        EXPECT_EQ(std::string(c.expect) + " " + none, c.browsed);
    }
}
