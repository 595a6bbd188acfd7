// The receive engine against the local queue manager: argument refusals, get options, buffer
// modes, outcomes, implicit open and close, browsing.
#include <functional>

#include "rcv_fixture.h"

namespace {

// ---- refusals: nothing reaches the queue manager -------------------------------------------

struct Refusal {
    // Becomes the generated test's name suffix, so it must be unique in the table and hold just
    // letters, digits and underscores, as googletest requires.
    const char* what;
    // Takes the fixture as a parameter because the table is built at static initialisation, before
    // any handle exists; the test passes itself in when it runs.
    std::function<int(RcvTest*, KLERRCODE*)> call;
    // Expected twice: in the error block of the call and as the last error kept on the receiver.
    int32_t code;
};
// Found by googletest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

// At namespace scope so that the captureless lambdas of the table can name them. The calls need
// somewhere valid to point at; no case checks what is left here.
char area[64];
int len;

// The helpers are public because the table's lambdas reach them by casting RcvTest* down to this
// class. The cast holds as long as the table is run by this suite's own TEST_P, which passes its
// own object.
class RcvRefusalTest : public RcvTest, public ::testing::WithParamInterface<Refusal> {
  public:
    // Starts from a real sender, so the handle itself is acceptable and the overwritten definition
    // type is the one thing left to refuse. Setup errors go to st, apart from the error block the
    // case examines.
    KLHSRV senderOfType(int defnType) {
        KLHSRV s = service(KLSRV_TYPE_SENDER, "REPLY.Q");
        int id = KLSRV_INT_DEFN_TYPE;
        EXPECT_TRUE(klTzSrvSetIntProps(s, 1, &id, &defnType, &st));
        return s;
    }
    // The caller supplies just the option bits; the 64 is the size of area and has to follow it if
    // that changes.
    int browseUnderSyncpoint(int options, KLERRCODE* s) {
        setPol(KLPOL_INT_SYNCPOINT, 1);
        return klTzSrvBrowse(rcv, pol, options, 0, 64, &len, area, msg, 0, s);
    }
    // A new-message-id flag of 0 asks for selection by message id, so the 30 characters have to go
    // into a 24-byte descriptor field. With the flag at 1 the id would not be used for matching
    // and the case would lose its point.
    KLHMSG selectionWithLongId() {
        KLHMSG sel = newMessage("SEL");
        int id = KLMSG_INT_RO_NEW_MSG_ID, zero = 0;
        klTzMsgSetIntProps(sel, 1, &id, &zero, &st);
        klTzMsgSetStringProp(sel, KLMSG_STR_MSG_ID, 30, std::string(30, 'x').c_str(), &st);
        return sel;
    }
};

// Every entry breaks one rule and keeps its other arguments usable, so the code can be traced to
// that rule. A new entry should do the same, since the order in which the engine checks its
// arguments would otherwise decide the result.
const Refusal kRefusals[] = {
    {"negative_length",
     [](RcvTest* t, KLERRCODE* s) {
         return klTzSrvReceive(t->rcv, t->pol, 0, -1, &len, area, t->msg, 0, s);
     },
     KL_ERR_NEGATIVE_RCV_BUFF_LEN},
    {"length_without_data",
     [](RcvTest* t, KLERRCODE* s) {
         // Length 10 promises an area that is not there. Length 0 with a null area is a different,
         // valid request: it receives into the message's own buffer.
         return klTzSrvReceive(t->rcv, t->pol, 0, 10, &len, nullptr, t->msg, 0, s);
     },
     KL_ERR_INV_RCV_DATA_PTR},
    {"browse_0",
     [](RcvTest* t, KLERRCODE* s) {
         return klTzSrvBrowse(t->rcv, t->pol, 0, 0, 64, &len, area, t->msg, 0, s);
     },
     KL_ERR_BROWSE_OPTIONS_INVALID},
    {"browse_lock_alone",
     [](RcvTest* t, KLERRCODE* s) {
         // Lock modifies a browse position and names none itself, so it needs a partner such as
         // KLBRW_NEXT.
         return klTzSrvBrowse(t->rcv, t->pol, KLBRW_LOCK, 0, 64, &len, area, t->msg, 0, s);
     },
     KL_ERR_BROWSE_OPTIONS_INVALID},
    {"browse_first_next",
     [](RcvTest* t, KLERRCODE* s) {
         // Two positions at once contradict each other, as they do in the next case.
         return klTzSrvBrowse(t->rcv, t->pol, KLBRW_FIRST | KLBRW_NEXT, 0, 64, &len, area, t->msg,
                              0, s);
     },
     KL_ERR_BROWSE_OPTIONS_INVALID},
    {"browse_next_current",
     [](RcvTest* t, KLERRCODE* s) {
         return klTzSrvBrowse(t->rcv, t->pol, KLBRW_NEXT | KLBRW_CURRENT, 0, 64, &len, area, t->msg,
                              0, s);
     },
     KL_ERR_BROWSE_OPTIONS_INVALID},
    {"browse_unlock_lock",
     [](RcvTest* t, KLERRCODE* s) {
         // Unlock stands alone: it addresses the lock already held and returns no message.
         return klTzSrvBrowse(t->rcv, t->pol, KLBRW_UNLOCK | KLBRW_LOCK, 0, 64, &len, area, t->msg,
                              0, s);
     },
     KL_ERR_BROWSE_OPTIONS_INVALID},
    {"browse_receive_current_and_first",
     [](RcvTest* t, KLERRCODE* s) {
         // Receiving under the cursor takes the position as it is, so it cannot be joined with a
         // move to the first message.
         return klTzSrvBrowse(t->rcv, t->pol, KLBRW_RECEIVE_CURRENT | KLBRW_FIRST, 0, 64, &len,
                              area, t->msg, 0, s);
     },
     KL_ERR_BROWSE_OPTIONS_INVALID},
    // a bit that is no browse option, under a syncpoint policy: without a position bit the
    // browse would have been a get outside the unit of work
    {"browse_unknown_bit_64",
     [](RcvTest* t, KLERRCODE* s) { return ((RcvRefusalTest*)t)->browseUnderSyncpoint(64, s); },
     KL_ERR_BROWSE_OPTIONS_INVALID},
    {"browse_unknown_bit_128",
     [](RcvTest* t, KLERRCODE* s) { return ((RcvRefusalTest*)t)->browseUnderSyncpoint(128, s); },
     KL_ERR_BROWSE_OPTIONS_INVALID},
    {"browse_unknown_bit_256_with_next",
     [](RcvTest* t, KLERRCODE* s) {
         // A valid position bit is present here, so the refusal can come from the unknown bit
         // alone and not from a missing position.
         return ((RcvRefusalTest*)t)->browseUnderSyncpoint(256 | KLBRW_NEXT, s);
     },
     KL_ERR_BROWSE_OPTIONS_INVALID},
    {"receive_with_browse_options",
     [](RcvTest* t, KLERRCODE* s) {
         // Calls the engine's inner function because klTzSrvReceive has no parameter for browse
         // options; the mismatch of mode and options can be produced just at this level.
         return Receive(t->rcv, KLSRV_RCV_RECEIVE, t->pol, KLBRW_FIRST, 0, 64, &len, area, t->msg,
                        0, s);
     },
     KL_ERR_UNEXPECTED_ERR},
    {"predefined_response_service",
     [](RcvTest* t, KLERRCODE* s) {
         KLHSRV resp = ((RcvRefusalTest*)t)->senderOfType(KLSRV_DEFN_PREDEFINED);
         return klTzSrvReceive(t->rcv, t->pol, 0, 64, &len, area, t->msg, resp, s);
     },
     KL_ERR_SENDER_USAGE_ERR},
    {"response_service_not_a_service",
     [](RcvTest* t, KLERRCODE* s) {
         // The message handle is live but of the wrong kind, which tests the kind of handle and
         // not merely its existence.
         return klTzSrvReceive(t->rcv, t->pol, 0, 64, &len, area, t->msg, t->msg, s);
     },
     KL_ERR_RESP_SENDER_HANDLE_ERR},
    {"receive_message_deleted",
     [](RcvTest* t, KLERRCODE* s) {
         // The delete gets the address of the copy h, so gone keeps the old handle value whatever
         // happens to h.
         KLHMSG gone = t->newMessage("GONE"), h = gone;
         klTzMsgDelete(&h, s);
         return klTzSrvReceive(t->rcv, t->pol, 0, 64, &len, area, gone, 0, s);
     },
     KL_ERR_MESSAGE_HANDLE_ERR},
    {"selection_id_too_long",
     [](RcvTest* t, KLERRCODE* s) {
         // The receive message and the area are in order here, so the over-long id in the
         // selection message is what stops the call.
         KLHMSG sel = ((RcvRefusalTest*)t)->selectionWithLongId();
         return klTzSrvReceive(t->rcv, t->pol, sel, 64, &len, area, t->msg, 0, s);
     },
     KL_ERR_MSG_ID_BUFF_LEN_ERR},
};

// A message is waiting and the queue is opened beforehand, so a call that slipped past the checks
// would succeed and show up as an HVGET in the journal and a depth of 0. Clearing the journal
// after the open keeps the setup calls out of the evidence.
TEST_P(RcvRefusalTest, RefusedBeforeAnyGet) {
    putMsg("Q1", "waiting");
    ASSERT_TRUE(klTzSrvOpen(rcv, pol, &st)) << std::hex << st.code;
    hvqmCtlJournalClear();
    KLERRCODE s{};
    EXPECT_FALSE(GetParam().call(this, &s));
    EXPECT_EQ(GetParam().code, s.code) << std::hex << s.code;
    // Zero because no queue manager reason is involved; the engine decided by itself.
    EXPECT_EQ(0, s.secondary);
    EXPECT_TRUE(journal("HVGET").empty());
    EXPECT_EQ(1, depth("Q1"));
    KLERRCODE last{};
    // The refusal must also be recorded on the service, where callers that passed no error block
    // can find it.
    klTzSrvGetLastError(rcv, &last);
    EXPECT_EQ(GetParam().code, last.code);
}

INSTANTIATE_TEST_SUITE_P(Cases, RcvRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.what); });

// Tries a live handle of another kind (the message) and then 0, the latter through the file
// variant, so both entry points are covered.
TEST_F(RcvTest, BadServiceHandleLeavesNoTrace) {
    EXPECT_FALSE(klTzSrvReceive(msg, pol, 0, 0, nullptr, nullptr, msg, 0, &st));
    EXPECT_EQ(KL_ERR_SERVICE_HANDLE_ERR, st.code);
    EXPECT_FALSE(klTzSrvReceiveFile(0, pol, 0, msg, 0, &st));
    EXPECT_EQ(KL_ERR_SERVICE_HANDLE_ERR, st.code);
}

// ---- get options ---------------------------------------------------------------------------

struct GmoCase {
    const char* what;
    // The mode and browse bits are handed to buildHVGMO as they stand; brw is 0 outside browse
    // mode.
    int mode, brw;
    // Pairs of property id and value, applied in order on top of the fixture's policy. An empty
    // list leaves its defaults in force.
    std::vector<std::pair<int, int>> policy;
    // groupUsable is written into the service record, while simulated goes in as an argument.
    int groupUsable, simulated;
    // Group options land in one of two places: in options when the queue manager handles them, in
    // simOptions when groups are simulated.
    int32_t options, simOptions;
};
void PrintTo(const GmoCase& c, std::ostream* os) { *os << c.what; }

// Read the values as differences. 0x7E005 less 0x6005 is 0x78000, the group bits, and 0x20000
// among them goes when WAIT_WHOLE_GROUP is 0, leaving 0x58000. Simulated groups keep 0x6005 and
// report 0x28000 or 0x8000 separately. Syncpoint adds 0x2 for receive-current but nothing for a
// plain browse. Unlock is 0x400 alone, whatever the policy says. With CONVERT 0 a receive loses
// 0x4000, yet file mode keeps it.
const GmoCase kGmoCases[] = {
    {"default_receive", KLSRV_RCV_RECEIVE, 0, {}, 1, 0, 0x7E005, 0},
    {"default_after_fallback", KLSRV_RCV_RECEIVE, 0, {}, 0, 0, 0x6005, 0},
    {"lock_next",
     KLSRV_RCV_BROWSE,
     KLBRW_LOCK | KLBRW_NEXT,
     {},
     1,
     0,
     0x2001 | 0x20 | 0x200 | 0x4000 | 0x78000,
     0},
    {"first_under_syncpoint",
     KLSRV_RCV_BROWSE,
     KLBRW_FIRST,
     {{KLPOL_INT_SYNCPOINT, 1}},
     0,
     0,
     0x2001 | 0x10 | 0x4000,
     0},
    {"current", KLSRV_RCV_BROWSE, KLBRW_CURRENT, {}, 0, 0, 0x2001 | 0x800 | 0x4000, 0},
    {"unlock", KLSRV_RCV_BROWSE, KLBRW_UNLOCK, {{KLPOL_INT_ACCEPT_TRUNCATED, 1}}, 1, 0, 0x400, 0},
    {"receive_current_syncpoint",
     KLSRV_RCV_BROWSE,
     KLBRW_RECEIVE_CURRENT,
     {{KLPOL_INT_SYNCPOINT, 1}},
     1,
     0,
     0x2001 | 0x100 | 0x2 | 0x4000 | 0x78000,
     0},
    {"file_without_convert", KLSRV_RCV_FILE, 0, {{KLPOL_INT_CONVERT, 0}}, 0, 0, 0x2005 | 0x4000, 0},
    {"truncation_no_whole_group",
     KLSRV_RCV_RECEIVE,
     0,
     {{KLPOL_INT_ACCEPT_TRUNCATED, 1}, {KLPOL_INT_WAIT_WHOLE_GROUP, 0}, {KLPOL_INT_CONVERT, 0}},
     1,
     0,
     0x2005 | 0x40 | 0x58000,
     0},
    {"simulated_groups", KLSRV_RCV_RECEIVE, 0, {}, 1, 1, 0x6005, 0x28000},
    {"simulated_no_whole_group",
     KLSRV_RCV_RECEIVE,
     0,
     {{KLPOL_INT_WAIT_WHOLE_GROUP, 0}},
     1,
     1,
     0x6005,
     0x8000},
};

class RcvGmoTest : public RcvTest, public ::testing::WithParamInterface<GmoCase> {};

// Calls the builder directly on an unopened receiver, so the options are checked without a get
// taking place.
TEST_P(RcvGmoTest, OptionsFromPolicyAndBrowseOptions) {
    const GmoCase& c = GetParam();
    // Replaces the fixture's 50 so that the check below proves the interval comes from the policy.
    // An unlimited wait cannot hang here because nothing is received.
    setPol(pol, KLPOL_INT_WAIT_INTERVAL, -1);
    for (auto& p : c.policy) setPol(pol, p.first, p.second);
    // Set by hand to stand for a service that has, or has not, already fallen back from group
    // options.
    rec(rcv)->groupGmoUsable = c.groupUsable;
    HVGMO gmo = HVGMO_DEFAULT;
    int sim = 0;
    ASSERT_TRUE(buildHVGMO(rcv, rec(rcv), c.simulated, c.mode, c.brw, pol, &gmo, &sim, &st))
        << std::hex << st.code;
    EXPECT_EQ(c.options, gmo.Options) << std::hex << gmo.Options;
    EXPECT_EQ(c.simOptions, sim) << std::hex << sim;
    // These three hold for all cases: neither browse bits nor a fallback changes the version, the
    // interval or the match options.
    EXPECT_EQ(2, gmo.Version);
    EXPECT_EQ(-1, gmo.WaitInterval);
    EXPECT_EQ(3, gmo.MatchOptions);
}

INSTANTIATE_TEST_SUITE_P(Cases, RcvGmoTest, ::testing::ValuesIn(kGmoCases),
                         [](const auto& info) { return std::string(info.param.what); });

// Selection: ids as the selection message's report flags say, conversion target.
TEST_F(RcvTest, SelectionFillsTheDescriptor) {
    KLHMSG sel = newMessage("SEL");
    // Exactly 24 characters, the size of the descriptor fields, and different letters so that
    // swapped ids would be noticed.
    std::string mid(24, 'M'), cid(24, 'C');
    klTzMsgSetStringProp(sel, KLMSG_STR_MSG_ID, 24, mid.data(), &st);
    klTzMsgSetStringProp(sel, KLMSG_STR_CORREL_ID, 24, cid.data(), &st);
    // The order fixes the columns of values below: two report flags, the character set, then
    // integer, decimal and float encoding.
    int ids[] = {KLMSG_INT_RO_NEW_MSG_ID, KLMSG_INT_RO_COPY_MSG_ID, KLMSG_INT_CCSID,
                 KLMSG_INT_INT_ENCODING,  KLMSG_INT_DEC_ENCODING,   KLMSG_INT_FLOAT_ENCODING};
    struct {
        // New-id 0 selects by message id and copy-id 1 selects by correlation id, independently:
        // {0, 1} matches on both, {1, 0} on neither. The encodings become hex digits with float
        // highest: 1, 1, 2 gives 0x322, since 0 maps to 1, 1 to 2, 2 to 3, and 3 to 0.
        int values[6];
        // With conversion off the target is ignored: the third case asks for 819 and still expects
        // character set 0.
        int convert;
        bool byMsgId, byCorrelId;
        int32_t encoding, ccsid;
    } cases[] = {
        {{1, 0, 819, 0, 0, 0}, 1, false, false, 0x111, 819},
        {{0, 0, 819, 1, 1, 2}, 1, true, false, 0x322, 819},
        {{1, 1, 819, 1, 1, 1}, 0, false, true, 0x222, 0},
        {{0, 1, 500, 3, 3, 3}, 1, true, true, 0x000, 500},
    };
    for (auto& c : cases) {
        // The same selection message serves all cases, so all six properties are written each
        // time; one left out would carry over from the case before.
        ASSERT_TRUE(klTzMsgSetIntProps(sel, 6, ids, c.values, &st)) << std::hex << st.code;
        HVGMO gmo = HVGMO_DEFAULT;
        // The builder reads the conversion wish from the get options, so these have to be settled
        // before the descriptor is built.
        gmo.Options = c.convert ? HVGMO_CONVERT : 0;
        HVMD md = HVMD_DEFAULT;
        ASSERT_TRUE(buildHVMDReceive(rec(rcv), 0, sel, &gmo, &md, &st));
        EXPECT_EQ(2, md.Version);
        // An id that is not selected stays 24 zero bytes. The explicit length matters, as the
        // comparison must go beyond the first NUL.
        EXPECT_EQ(c.byMsgId ? mid : std::string(24, '\0'), std::string((char*)md.MsgId, 24));
        EXPECT_EQ(c.byCorrelId ? cid : std::string(24, '\0'), std::string((char*)md.CorrelId, 24));
        EXPECT_EQ(c.encoding, md.Encoding) << std::hex << md.Encoding;
        EXPECT_EQ(c.ccsid, md.CodedCharSetId);
    }
    // Done last because the mark stays on the service record. Without a selection message the
    // encoding is the default 0x222.
    rec(rcv)->mdVersion1Only = 1;
    HVGMO gmo = HVGMO_DEFAULT;
    HVMD md = HVMD_DEFAULT;
    ASSERT_TRUE(buildHVMDReceive(rec(rcv), 0, 0, &gmo, &md, &st));
    EXPECT_EQ(1, md.Version);
    EXPECT_EQ(0x222, md.Encoding);
}

// A queue manager with group support takes the group options; one that refuses them makes the
// service fall back once and stay there.
TEST_F(RcvTest, GroupOptionsOrTheirFallback) {
    struct {
        int groups;
        // The options expected for each HVGET in turn. Without group support the first receive
        // needs two gets, 0x7E005 refused and 0x6005 accepted; the second starts at 0x6005, giving
        // three entries for two messages.
        std::vector<int32_t> options;
        int usable;
    } cases[] = {{1, {0x7E005, 0x7E005}, 1}, {0, {0x7E005, 0x6005, 0x6005}, 0}};
    for (auto& c : cases) {
        hvqmCtlSetFeature(HVQM_FEATURE_GROUPS, c.groups);
        std::string q = "QG" + std::to_string(c.groups);
        // A new service for each case, because the fallback is remembered on the service record
        // and would spoil the other case.
        KLHSRV s = freshReceiver(q);
        putMsg(q, "one");
        putMsg(q, "two");
        hvqmCtlJournalClear();
        ASSERT_TRUE(klTzSrvReceive(s, pol, 0, 0, nullptr, nullptr, msg, 0, &st))
            << std::hex << st.code;
        EXPECT_EQ("one", data(msg));
        ASSERT_TRUE(klTzSrvReceive(s, pol, 0, 0, nullptr, nullptr, msg, 0, &st))
            << std::hex << st.code;
        EXPECT_EQ("two", data(msg));
        auto gets = journal("HVGET");
        ASSERT_EQ(c.options.size(), gets.size());
        for (size_t i = 0; i < gets.size(); i++) EXPECT_EQ(c.options[i], gets[i].options) << i;
        EXPECT_EQ(c.usable, rec(s)->groupGmoUsable);
        // Falling back gives up group options and the version 2 descriptor together, so the two
        // marks are opposites here.
        EXPECT_EQ(1 - c.usable, rec(s)->mdVersion1Only);
    }
}

// The first refusal is cured by going down to descriptor version 1. The second meets a service
// already there, with nothing lower to try, so it has to surface instead of looping.
TEST_F(RcvTest, DescriptorVersionRefusalRetriedOnce) {
    putMsg("Q1", "one");
    hvqmCtlInjectNext("HVGET", 1, HVCC_FAILED, HVRC_WRONG_MD_VERSION);
    ASSERT_TRUE(receive()) << std::hex << st.code;
    EXPECT_EQ("one", data(msg));
    auto gets = journal("HVGET");
    ASSERT_EQ(2u, gets.size());
    EXPECT_NE(nullptr, strstr(gets[1].detail, "md=1")) << gets[1].detail;
    // The retry drops the group bits as well, 0x7E005 becoming 0x6005.
    EXPECT_EQ(0x6005, gets[1].options);
    EXPECT_EQ(1, rec(rcv)->mdVersion1Only);

    putMsg("Q1", "two");
    hvqmCtlJournalClear();
    // Injected for one call just as before; what differs is the state the service kept from the
    // first half.
    hvqmCtlInjectNext("HVGET", 1, HVCC_FAILED, HVRC_WRONG_MD_VERSION);
    EXPECT_FALSE(receive());
    EXPECT_EQ(KL_ERR_HALVERN_ERR, st.code);
    EXPECT_EQ(HVRC_WRONG_MD_VERSION, st.secondary);
    // A single get shows that no retry was attempted, and the depth below shows the message was
    // not lost.
    EXPECT_EQ(1u, journal("HVGET").size());
    EXPECT_EQ(1, depth("Q1"));
}

// ---- buffer modes --------------------------------------------------------------------------

TEST_F(RcvTest, LengthQueryLeavesTheMessage) {
    setPol(pol, KLPOL_INT_ACCEPT_TRUNCATED, 1); // a length query never takes the message
    putMsg("Q1", std::string(500, 'q'));
    // A non-null area with length 0 asks for the length. With a null area the same call would
    // receive into the message's own buffer.
    char dummy[4];
    int n = -1;
    ASSERT_TRUE(klTzSrvReceive(rcv, pol, 0, 0, &n, dummy, msg, 0, &st)) << std::hex << st.code;
    EXPECT_EQ(KL_ERR_OK, st.code);
    EXPECT_EQ(500, n);
    EXPECT_EQ(1, depth("Q1"));
    // A length query with nowhere to put the length is refused, and the message must survive that
    // too.
    EXPECT_FALSE(klTzSrvReceive(rcv, pol, 0, 0, nullptr, dummy, msg, 0, &st));
    EXPECT_EQ(KL_ERR_INV_RCV_BUF_LEN, st.code);
    EXPECT_EQ(1, depth("Q1"));
    // The policy accepts truncation, but with a zero-length buffer that option would let the get
    // remove the message and discard its data, so the engine has to leave it out.
    for (auto& g : journal("HVGET")) EXPECT_EQ(0, g.options & HVGMO_ACCEPT_TRUNCATED_MSG);
}

// The message's own buffer grows until the message fits; the selection holds on every round.
// A grown buffer up to 10240 bytes is kept for the next receive, a larger one is not.
TEST_F(RcvTest, MessageBufferGrowsAndSelectionHolds) {
    struct {
        // Gets expected in round 0 and round 1. A body of 8000 needs one get to learn the size and
        // one to fetch; the grown buffer is kept, so round 1 needs one. A body of 20000 exceeds
        // 10240, so both rounds need two.
        int size, firstGets, nextGets;
    } cases[] = {{8000, 2, 1}, {20000, 2, 2}};
    // Settles the fallback in advance; otherwise the first receive would spend an extra get on
    // refused group options and upset the counts.
    hvqmCtlSetFeature(HVQM_FEATURE_GROUPS, 0);
    rec(rcv)->groupGmoUsable = 0;
    for (auto& c : cases) {
        KLHMSG sel = newMessage("SEL");
        for (int round = 0; round < 2; round++) {
            // The letter changes with the round, so bytes left in a reused buffer cannot pass for
            // the new message.
            std::string body(c.size, (char)('a' + round));
            HVMD md = HVMD_DEFAULT;
            // Put first, so a repeat get that lost the selection would return the decoy instead of
            // the body.
            putMsg("Q1", "decoy");
            putMsg("Q1", body, &md);
            int id = KLMSG_INT_RO_NEW_MSG_ID, zero = 0;
            klTzMsgSetIntProps(sel, 1, &id, &zero, &st);
            // The put filled in md.MsgId, so this has to follow putMsg.
            klTzMsgSetStringProp(sel, KLMSG_STR_MSG_ID, 24, (char*)md.MsgId, &st);
            hvqmCtlJournalClear();
            ASSERT_TRUE(receive(0, sel)) << std::hex << st.code;
            EXPECT_EQ(body, data(msg));
            EXPECT_EQ(round ? c.nextGets : c.firstGets, (int)journal("HVGET").size()) << c.size;
            EXPECT_EQ(1, depth("Q1"));
            // Empties the queue for the next round and shows that the selection does not linger on
            // the service.
            ASSERT_TRUE(receive()) << std::hex << st.code;
            EXPECT_EQ("decoy", data(msg));
        }
    }
}

TEST_F(RcvTest, CallerAreaShorterThanTheMessage) {
    struct {
        int accept;
        int32_t code;
        // Messages left on the queue: accepting truncation consumes the message along with its
        // lost tail, refusing leaves it there.
        int left;
    } cases[] = {{1, KL_ERR_TRUNCATED_MSG_ACCEPTED, 0}, {0, KL_ERR_INV_RCV_BUF_LEN, 1}};
    for (auto& c : cases) {
        setPol(pol, KLPOL_INT_ACCEPT_TRUNCATED, c.accept);
        std::string body(300, 'z');
        // Marks the first and last byte that fit into the 100-byte area, so a copy that is shifted
        // or one byte short is caught.
        body[0] = 'A';
        body[99] = 'B';
        std::string q = "QT" + std::to_string(c.accept);
        KLHSRV s = freshReceiver(q);
        putMsg(q, body);
        char area[100];
        int n = -1;
        klTzSrvReceive(s, pol, 0, sizeof area, &n, area, msg, 0, &st);
        EXPECT_EQ(c.code, st.code) << std::hex << st.code;
        // The full length is reported in both cases, not the 100 bytes copied, so a caller can
        // size a second attempt.
        EXPECT_EQ(300, n);
        // The area is filled even when the call reports an error.
        EXPECT_EQ(body.substr(0, 100), std::string(area, 100));
        EXPECT_EQ(c.left, depth(q));
    }
}

TEST_F(RcvTest, SelectionByIdsAsTheReportFlagsSay) {
    struct {
        int newId, copyId;
        // The flags choose which ids of the second message are matched. {0, 0} uses the message
        // id, {1, 1} the correlation id, {0, 1} both; {1, 0} uses neither, so the oldest message
        // comes back although the ids are set.
        const char* expect;
    } cases[] = {{0, 0, "second"}, {1, 1, "second"}, {0, 1, "second"}, {1, 0, "first"}};
    for (auto& c : cases) {
        // The position in the array numbers the queues, QS0 to QS3, so a message left by one case
        // cannot be picked up by another.
        std::string q = "QS" + std::to_string(&c - cases);
        KLHSRV s = freshReceiver(q);
        HVMD a = HVMD_DEFAULT, b = HVMD_DEFAULT;
        memset(a.CorrelId, 'a', 24);
        memset(b.CorrelId, 'b', 24);
        // Passing the descriptors lets the put return the generated message ids, which the
        // selection and the final check rely on.
        putMsg(q, "first", &a);
        putMsg(q, "second", &b);
        KLHMSG sel = newMessage("SEL");
        int ids[] = {KLMSG_INT_RO_NEW_MSG_ID, KLMSG_INT_RO_COPY_MSG_ID};
        int values[] = {c.newId, c.copyId};
        klTzMsgSetIntProps(sel, 2, ids, values, &st);
        klTzMsgSetStringProp(sel, KLMSG_STR_MSG_ID, 24, (char*)b.MsgId, &st);
        klTzMsgSetStringProp(sel, KLMSG_STR_CORREL_ID, 24, (char*)b.CorrelId, &st);
        ASSERT_TRUE(klTzSrvReceive(s, pol, sel, 0, nullptr, nullptr, msg, 0, &st))
            << std::hex << st.code;
        EXPECT_EQ(c.expect, data(msg));
        EXPECT_EQ(std::string((char*)(strcmp(c.expect, "first") ? b.MsgId : a.MsgId), 24),
                  msgStr(msg, KLMSG_STR_MSG_ID));
    }
}

// A header the message cannot decode (big-endian integers) keeps the data as it came.
TEST_F(RcvTest, UndecodableHeaderKeepsTheData) {
    // Keeps the queue manager from converting the data, so the message itself has to deal with the
    // foreign encoding.
    setPol(KLPOL_INT_CONVERT, 0);
    HVMD md = HVMD_DEFAULT;
    // The format field is eight characters padded with blanks and has no terminator, hence memcpy.
    memcpy(md.Format, "HVHRF2  ", 8);
    md.Encoding = 0x111;
    putMsg("Q1", "RFH not really", &md);
    ASSERT_TRUE(receive()) << std::hex << st.code;
    EXPECT_EQ("RFH not really", data(msg));
    // The encoding must still describe the bytes as they came: 0 is the property value for the
    // integer digit 1 of 0x111.
    EXPECT_EQ(0, msgInt(msg, KLMSG_INT_INT_ENCODING));
}

// ---- outcomes --------------------------------------------------------------------------------

struct OutcomeCase {
    int32_t cc, reason;
    // The secondary code carries the queue manager's reason just for the two general codes; a
    // specific code already says what happened, so it is 0.
    int32_t code, secondary;
};
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.cc << "/" << c.reason; }

class RcvOutcomeTest : public RcvTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Q1 stays empty and the outcome is injected, so the mapping is tested without a real message or
// failure.
TEST_P(RcvOutcomeTest, QueueManagerOutcomeBecomesTheCode) {
    const OutcomeCase& c = GetParam();
    // Asks for the implicitly opened queue to be closed again, which makes the difference between
    // failure and warning visible in hObj.
    setPol(pol, KLPOL_INT_RCV_LEAVE_OPEN, 0);
    hvqmCtlInjectNext("HVGET", 1, c.cc, c.reason);
    char area[64];
    int n = -1;
    int ok = klTzSrvReceive(rcv, pol, 0, sizeof area, &n, area, msg, 0, &st);
    EXPECT_EQ(c.code, st.code) << std::hex << st.code;
    EXPECT_EQ(c.secondary, st.secondary);
    // A warning counts as success for the return value, so callers have to look at the code to
    // notice it.
    EXPECT_EQ(c.cc != HVCC_FAILED, ok != 0);
    // an implicitly opened queue stays open after a failed get and is closed after a warning
    EXPECT_EQ(c.cc == HVCC_FAILED, rec(rcv)->hObj != -1);
    // The starting -1 tells an untouched length from a written one: failure leaves it alone, a
    // warning stores 0.
    EXPECT_EQ(c.cc == HVCC_FAILED ? -1 : 0, n);
}

// Reasons without a code of their own follow the completion code: 2019 with 2 becomes
// KL_ERR_HALVERN_ERR, 2121 with 1 becomes KL_ERR_HALVERN_WARNING, each keeping the reason as
// secondary.
const OutcomeCase kOutcomes[] = {
    {2, 2033, KL_ERR_NO_MSG_AVAILABLE, 0},       {2, 2016, KL_ERR_RECEIVE_DISABLED, 0},
    {2, 2035, KL_ERR_NOT_AUTHORIZED, 0},         {2, 2217, KL_ERR_NOT_AUTHORIZED, 0},
    {2, 2059, KL_ERR_TRANSPORT_NOT_AVAIL, 0},    {2, 2161, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
    {2, 2162, KL_ERR_TRANSPORT_NOT_AVAIL, 0},    {2, 2202, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
    {2, 2203, KL_ERR_TRANSPORT_NOT_AVAIL, 0},    {2, 2019, KL_ERR_HALVERN_ERR, 2019},
    {2, 2053, KL_ERR_HALVERN_ERR, 2053},         {1, 2110, KL_ERR_NOT_CONVERTED, 0},
    {1, 2115, KL_ERR_NOT_CONVERTED, 0},          {1, 2120, KL_ERR_NOT_CONVERTED, 0},
    {1, 2079, KL_ERR_TRUNCATED_MSG_ACCEPTED, 0}, {1, 2121, KL_ERR_HALVERN_WARNING, 2121},
    {1, 2109, KL_ERR_HALVERN_WARNING, 2109},
};

INSTANTIATE_TEST_SUITE_P(Cases, RcvOutcomeTest, ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) {
                             // Test names must be unique, so a pair of completion code and reason
                             // may appear once in the table.
                             return "cc" + std::to_string(info.param.cc) + "_" +
                                    std::to_string(info.param.reason);
                         });

// ---- implicit open and close, browsing ---------------------------------------------------------

TEST_F(RcvTest, ImplicitOpenAndClose) {
    struct {
        int type, implOpen, leaveOpen;
        bool put;
        int32_t code;
        // Leave-open 0 closes the queue after success, but with no message available it stays
        // open, ready for another try. Without implicit open nothing is opened, and the code
        // depends on the service type.
        bool openAfter;
    } cases[] = {
        {KLSRV_TYPE_RECEIVER, 1, 0, true, KL_ERR_OK, false},
        {KLSRV_TYPE_RECEIVER, 1, 1, true, KL_ERR_OK, true},
        {KLSRV_TYPE_RECEIVER, 1, 0, false, KL_ERR_NO_MSG_AVAILABLE, true},
        {KLSRV_TYPE_RECEIVER, 0, 0, true, KL_ERR_RECEIVER_NOT_OPEN, false},
        {KLSRV_TYPE_SUB_RECEIVER, 0, 1, true, KL_ERR_SUBSCRIBER_NOT_OPEN, false},
    };
    for (auto& c : cases) {
        KLHSRV s = freshReceiver("QI" + std::to_string(&c - cases), c.type);
        // The policy is shared by all cases, so both properties are set every time.
        setPol(pol, KLPOL_INT_RCV_IMPL_OPEN, c.implOpen);
        setPol(pol, KLPOL_INT_RCV_LEAVE_OPEN, c.leaveOpen);
        if (c.put) putMsg("QI" + std::to_string(&c - cases), "m");
        hvqmCtlJournalClear();
        klTzSrvReceive(s, pol, 0, 0, nullptr, nullptr, msg, 0, &st);
        EXPECT_EQ(c.code, st.code) << std::hex << st.code;
        EXPECT_EQ(c.openAfter, rec(s)->hObj != -1);
        // No HVOPEN when implicit open is off: the refusal comes before the queue manager is
        // asked.
        EXPECT_EQ(c.implOpen ? 1u : 0u, journal("HVOPEN").size());
        // Closes what the leave-open and no-message cases leave behind.
        if (rec(s)->hObj != -1) klTzSrvClose(s, pol, &st);
    }
}

TEST_F(RcvTest, BrowseWithCursorAndLock) {
    putMsg("Q1", "first");
    putMsg("Q1", "second");
    ASSERT_TRUE(klTzSrvOpen(rcv, pol, &st));
    char area[64];
    int n = 0;
    // Clears the area and length first, so each step returns what its own call delivered. A length
    // of 0 or below yields an empty string.
    auto browse = [&](int brw) {
        memset(area, 0, sizeof area);
        n = -1;
        klTzSrvBrowse(rcv, pol, brw, 0, sizeof area, &n, area, msg, 0, &st);
        return std::string(area, n > 0 ? n : 0);
    };
    EXPECT_EQ("first", browse(KLBRW_FIRST));
    // Moves the cursor to the second message and locks it; the browse after it reads the same
    // message again, which shows that KLBRW_CURRENT does not move the cursor.
    EXPECT_EQ("second", browse(KLBRW_NEXT | KLBRW_LOCK));
    EXPECT_EQ("second", browse(KLBRW_CURRENT));
    // Unlocking delivers no data, so success shows as KL_ERR_OK with length 0, and both messages
    // are still there.
    EXPECT_EQ("", browse(KLBRW_UNLOCK));
    EXPECT_EQ(KL_ERR_OK, st.code);
    EXPECT_EQ(0, n);
    EXPECT_EQ(2, depth("Q1"));
    // The cursor stands on the second message, so it goes back to the first before the receive
    // under the cursor takes that one and the depth drops from 2 to 1.
    EXPECT_EQ("first", browse(KLBRW_FIRST));
    EXPECT_EQ("first", browse(KLBRW_RECEIVE_CURRENT));
    EXPECT_EQ(1, depth("Q1"));
    ASSERT_TRUE(receive());
    EXPECT_EQ("second", data(msg));
    int unlocks = 0;
    // Compares the whole option word, so an unlock combined with any other get option would not be
    // counted.
    for (auto& g : journal("HVGET")) unlocks += g.options == HVGMO_UNLOCK;
    EXPECT_EQ(1, unlocks);
}

} // namespace
