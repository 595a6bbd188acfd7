// Named objects of a session, internals: handle synonyms of deleted defaults, the
// subscriber's receiver.
#include "ses_fixture.h"

using namespace sestest;

namespace {

class SesOwned : public SesObjects {};

// A default deleted by its real handle leaves no synonym on a handle that the next object
// of its type would receive.
TEST_F(SesOwned, DefaultDeletedByRealHandleLosesItsSynonym) {
    for (const auto& f : families) {
        if (f.synonym == 0) continue;
        int32_t real, found;
        ASSERT_EQ(0, lookup(f, f.systemName, &real));
        int32_t copy = real;
        EXPECT_EQ(0, del(f, &copy)) << f.label;
        EXPECT_EQ(f.notFoundReason, lookup(f, f.systemName, &found));
        KLERRCODE st;
        EXPECT_EQ(-1, klTzSesRemapHandle(ses, f.synonym, &st)) << f.label;
        int32_t next = create(f, "NEXT");
        EXPECT_EQ(real, next) << f.label; // the freed handle value is reused
        EXPECT_EQ(-1, klTzSesRemapHandle(ses, f.synonym, &st));
    }
}

TEST_F(SesOwned, SubscriberOwnsItsReceiver) {
    std::string name(256, 'S');
    KLLONG cc, rr;
    int32_t sub = klSesCreateSubscriber(ses, str(name), &cc, &rr);
    ASSERT_NE(0, sub);
    int ids[] = {107}, values[] = {0};
    KLERRCODE st;
    ASSERT_TRUE(klTzSrvGetIntProps(sub, 1, ids, values, &st));
    int32_t rcv = values[0];
    EXPECT_EQ(KL_HTYPE_SERVICE, KL_HANDLE_TYPE(rcv));
    EXPECT_EQ(6, srvInt(rcv, KLSRV_INT_TYPE));
    EXPECT_EQ(name.substr(0, 247) + ".RECEIVER", srvString(rcv, 1001));
    int32_t found;
    EXPECT_EQ(18, lookup(families[F_RECEIVER], srvString(rcv, 1001).c_str(), &found));
    int32_t copy = rcv;
    EXPECT_EQ(18, del(families[F_RECEIVER], &copy)); // the receiver is in no table
    EXPECT_EQ(18,
              del(families[F_PUBLISHER], &copy)); // a publisher's delete does not find it either
    EXPECT_TRUE(klSesDeleteSubscriber(ses, &sub, &cc, &rr));
    EXPECT_EQ(-1, sub);
    EXPECT_FALSE(klTzSrvGetIntProps(rcv, 1, ids, values, &st)); // gone with it
    // "SYSTEM." is refused before any default; an empty name is not.
    EXPECT_EQ(0, klSesCreateSubscriber(ses, str("SYSTEM.ABC"), &cc, &rr));
    EXPECT_EQ(6, rr);
}

} // namespace
