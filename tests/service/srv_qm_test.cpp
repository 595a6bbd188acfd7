// The queue-manager reason table: what each completion and reason becomes for opens, puts
// and gets, and that a stored failure is never replaced.
#include <gtest/gtest.h>

#include "klsrv.h"

namespace {

// use names the call the answer came from; code and secondary are the expected translation.
struct QmCase {
    int use;
    int32_t cc, reason;
    int32_t code, secondary;
};

// The same reason can translate differently by use. 2033 means no message for a get but is a
// general error for a put, 2051 has its own code for a put but not for an open, and warning 2241
// is an incomplete group for a put alone. Rows with a general code keep the reason as secondary;
// the others leave it 0.
const QmCase qmCases[] = {
    {KLQM_PUT, 0, 0, KL_ERR_OK, 0},
    {KLQM_PUT, 1, 2241, KL_ERR_INCOMPLETE_GROUP, 0},
    {KLQM_PUT, 1, 2079, KL_ERR_HALVERN_WARNING, 2079},
    {KLQM_PUT, 2, 2035, KL_ERR_NOT_AUTHORIZED, 0},
    {KLQM_PUT, 2, 2217, KL_ERR_NOT_AUTHORIZED, 0},
    {KLQM_PUT, 2, 2059, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
    {KLQM_PUT, 2, 2203, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
    {KLQM_PUT, 2, 2051, KL_ERR_SEND_DISABLED, 0},
    {KLQM_PUT, 2, 2053, KL_ERR_SERVICE_FULL, 0},
    {KLQM_PUT, 2, 2056, KL_ERR_SERVICE_FULL, 0},
    {KLQM_PUT, 2, 2192, KL_ERR_SERVICE_FULL, 0},
    {KLQM_PUT, 2, 2042, KL_ERR_HALVERN_ERR, 2042},
    {KLQM_PUT, 2, 2033, KL_ERR_HALVERN_ERR, 2033},
    {KLQM_OPEN, 2, 2035, KL_ERR_NOT_AUTHORIZED, 0},
    {KLQM_OPEN, 2, 2162, KL_ERR_TRANSPORT_NOT_AVAIL, 0},
    {KLQM_OPEN, 2, 2051, KL_ERR_HALVERN_ERR, 2051},
    {KLQM_OPEN, 1, 2241, KL_ERR_HALVERN_WARNING, 2241},
    {KLQM_GET, 2, 2033, KL_ERR_NO_MSG_AVAILABLE, 0},
    {KLQM_GET, 2, 2016, KL_ERR_RECEIVE_DISABLED, 0},
    {KLQM_GET, 1, 2115, KL_ERR_NOT_CONVERTED, 0},
    {KLQM_GET, 1, 2079, KL_ERR_TRUNCATED_MSG_ACCEPTED, 0},
    {KLQM_GET, 2, 2053, KL_ERR_HALVERN_ERR, 2053},
};

TEST(SrvQmReasons, EachOutcomeBecomesItsCode) {
    for (const QmCase& c : qmCases) {
        KLERRCODE s;
        // A reset before each row is essential, because a failure stored by an earlier row would
        // not be replaced.
        klErrReset(&s, KL_COMP_SERVICE);
        EXPECT_EQ(c.code, klSrvQmOutcome(c.use, c.cc, c.reason, &s)) << c.use << " " << c.reason;
        EXPECT_EQ(c.code, s.code) << c.use << " " << c.reason;
        EXPECT_EQ(c.secondary, s.secondary) << c.use << " " << c.reason;
    }
}

// Checks precedence: a stored failure survives a later failure, the first of two warnings stays
// (2100, not 2101), and a failure displaces a warning together with its secondary code.
TEST(SrvQmReasons, StoredFailureStandsAndWarningWaitsBehindWarning) {
    KLERRCODE s;
    klErrReset(&s, KL_COMP_SERVICE);
    klErrSet(&s, KL_ERR_SESSION_NOT_OPEN, 0);
    klSrvQmOutcome(KLQM_PUT, 2, 2053, &s);
    EXPECT_EQ(KL_ERR_SESSION_NOT_OPEN, s.code);
    klErrReset(&s, KL_COMP_SERVICE);
    klSrvQmOutcome(KLQM_PUT, 1, 2100, &s);
    klSrvQmOutcome(KLQM_PUT, 1, 2101, &s);
    EXPECT_EQ(KL_ERR_HALVERN_WARNING, s.code);
    EXPECT_EQ(2100, s.secondary);
    klSrvQmOutcome(KLQM_PUT, 1, 2241, &s); // a failure replaces the warning
    EXPECT_EQ(KL_ERR_INCOMPLETE_GROUP, s.code);
    EXPECT_EQ(0, s.secondary);
}

} // namespace
