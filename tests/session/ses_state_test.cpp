// A session's last error, its properties and handle synonyms, and the frame's handle check.
#include "ses_fixture.h"

using namespace sestest;

namespace {

// Drives a session through short call sequences and reads back its stored error, then checks its
// integer properties, its handle synonyms and the refusal of bad session handles. run applies one
// step, and lastError reads the result as completion code, reason and secondary code. The stored
// error stays through later successful calls until it is cleared or a failure replaces it. Reading
// does not change it, so a test can look at it repeatedly.
struct LastError {
    KLLONG cc, rr, secondary;
};

// Length 0 and a null buffer ask for the codes alone. The text length must still be written, going
// from -1 to 0.
LastError lastError(KLHSES h) {
    LastError e{-1, -1, -1};
    KLLONG len = -1;
    EXPECT_TRUE(klSesGetLastError(h, 0, &len, nullptr, &e.secondary, &e.cc, &e.rr));
    EXPECT_EQ(0, len);
    return e;
}

// One step of a call sequence on a session.
enum Step { FAIL_LOOKUP, WARN, FAIL_SET, OK_CALL, CLEAR, SET_OK, SET_UNKNOWN, TZ_FAIL };

// The results of the calls themselves are ignored, because the cases compare the error stored in
// the session.
void run(KLHSES h, Step s) {
    KLLONG cc, rr;
    switch (s) {
        case FAIL_LOOKUP: klSesGetSenderHandle(h, const_cast<char*>("NONE"), &cc, &rr); break;
        case WARN: klSesSetLastError(h, KL_ERR_CLOSE_SESSION_ERR); break;
        case FAIL_SET: klSesSetLastError(h, KL_ERR_INVALID_SENDER_NAME); break;
        case OK_CALL:
            klSesGetSenderHandle(h, const_cast<char*>("SYSTEM.DEFAULT.SENDER"), &cc, &rr);
            break;
        case CLEAR: klSesClearErrorCodes(h, &cc, &rr); break;
        case SET_OK: klSesSetLastError(h, KL_ERR_OK); break;
        // An unknown code is stored as a failure with reason 1.
        case SET_UNKNOWN: klSesSetLastError(h, 0x0104ABCD); break;
        // Brings 2033 as secondary code, so that a following step shows whether it is kept or
        // dropped.
        case TZ_FAIL: klTzSesSetLastError(h, KLERRCODE{1, KL_ERR_HALVERN_ERR, 2033, 0x40}); break;
    }
}

// A failure replaces what is stored, a warning does not replace a failure, and success changes
// nothing. After TZ_FAIL, for example, WARN leaves 2, 49, 2033, while FAIL_SET gives 2, 3, 0.
TEST(SesLastError, CallSequences) {
    dataDir();
    struct Case {
        std::vector<Step> steps;
        LastError expect;
    } cases[] = {
        {{}, {0, 0, 0}},
        {{FAIL_LOOKUP, OK_CALL, OK_CALL}, {2, 18, 0}},
        {{FAIL_LOOKUP, CLEAR}, {0, 0, 0}},
        {{WARN}, {1, 72, 0}},
        {{WARN, FAIL_LOOKUP}, {2, 18, 0}},
        {{FAIL_LOOKUP, WARN}, {2, 18, 0}},
        {{FAIL_SET, FAIL_LOOKUP}, {2, 18, 0}},
        {{FAIL_LOOKUP, FAIL_SET}, {2, 3, 0}},
        {{WARN, SET_OK}, {1, 72, 0}},
        {{TZ_FAIL}, {2, 49, 2033}},
        {{TZ_FAIL, WARN}, {2, 49, 2033}},
        {{TZ_FAIL, FAIL_SET}, {2, 3, 0}}, // a new failure never keeps the old secondary
        {{SET_UNKNOWN}, {2, 1, 0}},
    };
    for (const auto& c : cases) {
        // Each case needs a new session, which starts at 0, 0, 0 as the first row shows; an
        // earlier error would otherwise carry over.
        KLHSES h = newSession();
        for (Step s : c.steps) run(h, s);
        LastError e = lastError(h);
        EXPECT_EQ(c.expect.cc, e.cc) << c.steps.size();
        EXPECT_EQ(c.expect.rr, e.rr) << c.steps.size();
        EXPECT_EQ(c.expect.secondary, e.secondary) << c.steps.size();
        LastError again = lastError(h); // reading changes nothing
        EXPECT_EQ(e.rr, again.rr);
        KLLONG cc, rr;
        klSesDelete(&h, &cc, &rr);
    }
}

TEST(SesLastError, BufferIsNeverWrittenAndBadHandlesReport14) {
    dataDir();
    KLHSES h = newSession();
    run(h, FAIL_LOOKUP);
    // Covers a negative, zero, tiny and exact buffer length. The buffer is filled with x, so that
    // even a lone terminator would show.
    for (KLLONG len : {-5, 0, 1, 64}) {
        char buf[64];
        memset(buf, 'x', sizeof buf);
        KLLONG textLen = -1, sec = -1, cc = -1, rr = -1;
        EXPECT_TRUE(klSesGetLastError(h, len, &textLen, buf, &sec, &cc, &rr));
        EXPECT_EQ(std::string(64, 'x'), std::string(buf, 64));
        EXPECT_EQ(0, textLen);
        EXPECT_EQ(18, rr);
    }
    EXPECT_TRUE(klSesGetLastError(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    // A handle of another type and the value next to a live handle are refused like 0 and -1. The
    // codes are still written, and the secondary code is set to 0.
    for (KLHSES bad : {0, -1, KL_HANDLE(KL_HTYPE_SERVICE, 0), h + 1}) {
        KLLONG cc = -1, rr = -1, sec = -1, textLen = -1;
        EXPECT_FALSE(klSesGetLastError(bad, 10, &textLen, nullptr, &sec, &cc, &rr));
        EXPECT_EQ(2, cc);
        EXPECT_EQ(14, rr);
        EXPECT_EQ(0, sec);
        EXPECT_FALSE(klSesClearErrorCodes(bad, &cc, &rr));
        EXPECT_EQ(14, rr);
        EXPECT_FALSE(klSesSetLastError(bad, KL_ERR_UNEXPECTED_ERR));
        EXPECT_FALSE(klTzSesSetLastError(bad, KLERRCODE{1, KL_ERR_UNEXPECTED_ERR, 0, 2}));
    }
    EXPECT_EQ(18, lastError(h).rr); // untouched by the calls on bad handles
    KLLONG cc, rr;
    klSesDelete(&h, &cc, &rr);
}

TEST(SesServices, PropertiesAndAccessors) {
    dataDir();
    KLHSES h = newSession();
    // Preset to an error with secondary code 7, so that a successful call has to overwrite both.
    KLERRCODE st = {1, KL_ERR_UNEXPECTED_ERR, 7, 0};
    int ids[] = {KLSES_INT_OPEN, KLSES_INT_DFT_CCSID, KLSES_INT_CON_TRP_TYPE};
    int values[] = {-1, -1, -1};
    EXPECT_TRUE(klTzSesGetIntProps(h, 0, 3, ids, values, &st));
    EXPECT_EQ((KLERRCODE{1, KL_ERR_OK, 0, 2}).code, st.code);
    EXPECT_EQ(0, st.secondary);
    EXPECT_EQ(0, values[0]);
    EXPECT_EQ(0, values[1]);
    // A session that was never opened reports 4 as its transport type and 0 as its character set.
    EXPECT_EQ(4, values[2]);
    // On a valid session -1 means no connection; 0 is the answer for a bad session handle, as
    // checked below.
    EXPECT_EQ(-1, klTzSesGetConnectionHandle(h, &st));
    EXPECT_EQ(0, klTzSesGetOpenPolicyHandle(h, &st));
    EXPECT_EQ(KL_ERR_OK, st.code);

    // Ids are handled in order up to the first unknown one. Here 1 sets out[0] to 0, 7 ends the
    // call and is reported as secondary code, and 2 is not reached, so out[1] and out[2] keep -1.
    int mixed[] = {1, 7, 2}, out[] = {-1, -1, -1};
    EXPECT_FALSE(klTzSesGetIntProps(h, 0, 3, mixed, out, &st));
    EXPECT_EQ(KL_ERR_PROPERTY_ID_ERR, st.code);
    EXPECT_EQ(7, st.secondary);
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(-1, out[1]);
    EXPECT_EQ(-1, out[2]);
    EXPECT_EQ(1, lastError(h).rr); // stored as the session's last error
    // A null id array is refused even for a count of 0, while a null value array is refused only
    // when there is something to write.
    EXPECT_FALSE(klTzSesGetIntProps(h, 0, 0, nullptr, nullptr, &st));
    EXPECT_EQ(KL_ERR_NULL_POINTER, st.code);
    EXPECT_FALSE(klTzSesGetIntProps(h, 0, 1, ids, nullptr, &st));
    EXPECT_TRUE(klTzSesGetIntProps(h, 0, 0, ids, nullptr, &st));

    KLHSES dead = newSession("DEAD");
    KLLONG cc, rr;
    klSesDelete(&dead, &cc, &rr);
    for (KLHSES bad : {0, -1, dead}) {
        EXPECT_FALSE(klTzSesGetIntProps(bad, 0, 1, ids, values, &st));
        EXPECT_EQ(KL_ERR_SESSION_HANDLE_ERR, st.code);
        EXPECT_EQ(0, klTzSesGetConnectionHandle(bad, &st));
        EXPECT_EQ(0, klTzSesGetOpenPolicyHandle(bad, &st));
        EXPECT_EQ(0, klTzSesRemapHandle(bad, KLH_DEFAULT_POLICY, &st));
        EXPECT_EQ(KL_ERR_SESSION_HANDLE_ERR, st.code);
        // The status pointer may be null even when the call fails.
        EXPECT_EQ(0, klTzSesRemapHandle(bad, 5, nullptr));
    }
    klSesDelete(&h, &cc, &rr);
}

TEST(SesServices, Synonyms) {
    dataDir();
    KLHSES h = newSession();
    struct Row {
        int synonym;
        int32_t (*get)(KLHSES, const char*, KLLONG*, KLLONG*);
        const char* name;
    } rows[] = {
        {KLH_DEFAULT_SENDER, klSesGetSenderHandle, "SYSTEM.DEFAULT.SENDER"},
        {KLH_DEFAULT_PUBLISHER, klSesGetPublisherHandle, "SYSTEM.DEFAULT.PUBLISHER"},
        {KLH_DEFAULT_SUBSCRIBER, klSesGetSubscriberHandle, "SYSTEM.DEFAULT.SUBSCRIBER"},
        {KLH_DEFAULT_RESPONSE_SENDER, klSesGetSenderHandle, "SYSTEM.DEFAULT.RESPONSE.SENDER"},
        {KLH_DEFAULT_RECEIVER, klSesGetReceiverHandle, "SYSTEM.DEFAULT.RECEIVER"},
        {KLH_DEFAULT_POLICY, klSesGetPolicyHandle, "SYSTEM.DEFAULT.POLICY"},
        {KLH_SYNCPOINT_POLICY, klSesGetPolicyHandle, "SYSTEM.DEFAULT.SYNCPOINT.POLICY"},
        {KLH_DEFAULT_SEND_MESSAGE, klSesGetMessageHandle, "SYSTEM.DEFAULT.SEND.MESSAGE"},
        {KLH_DEFAULT_RECEIVE_MESSAGE, klSesGetMessageHandle, "SYSTEM.DEFAULT.RECEIVE.MESSAGE"},
    };
    // A synonym has to map to the same handle that a lookup of the default's name returns.
    for (const auto& r : rows) {
        KLLONG cc, rr;
        int32_t real = r.get(h, const_cast<char*>(r.name), &cc, &rr);
        EXPECT_GT(real, 0) << r.name;
        EXPECT_EQ(real, klTzSesRemapHandle(h, r.synonym, nullptr)) << r.name;
    }
    int32_t sender = klTzSesRemapHandle(h, KLH_DEFAULT_SENDER, nullptr);
    // Values that are not synonyms come back unchanged, real handles and 12345 alike, so a
    // remapped value is no proof that an object exists.
    for (int v : {0, -1, -11, 12345, sender}) EXPECT_EQ(v, klTzSesRemapHandle(h, v, nullptr));
    KLLONG cc, rr;
    klSesDelete(&h, &cc, &rr);
}

} // namespace
