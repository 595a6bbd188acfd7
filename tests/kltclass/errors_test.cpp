// Failing and warning calls through libklt.so: what the exceptions carry, how they are
// caught, and the last errors left behind.
#include <functional>
#include <string>

#include "cls_fixture.h"

using namespace clstest;

namespace {

// Objects whose core handles died with their session stay reachable here.
KlMessage* stale = nullptr;

// Provokes failures and warnings on receivers, messages, sessions, policies, a distribution list
// and the factory, and checks them from three sides: the exception thrown, the base types that
// catch it, and the last error kept in the object. The tables pair a call with its expected
// outcome, so a new case is usually one more row. Objects come from the fixture's helpers, which
// delete them at the end, except where a test needs a session of its own.
class ClsErrors : public ClsTest {};

TEST_F(ClsErrors, FailingCalls) {
    KlPolicy* noImplicit = policy("POL.NOIMPL");
    KlReceiver* rcv = receiver("SP.Q1");
    KlReceiver* opened = receiver("SP.Q2");
    // The explicit open matters to the rows below: browsing gets past the open state to its own
    // error 15, and changing the queue name is refused with 32.
    opened->open();
    KlDistributionList* dl = list("DL.THREE");
    KlMessage* m = message("M");
    // Created but not opened, so that the rollback row meets reason 57.
    KlSession* closed = factory->createSession("CLOSED");
    KlSession* gone = openSession("GONE");
    // Made directly and not through the message helper, which would record it for deletion after
    // its session is gone. The C++ object outlives deleteSession, but its calls then fail with
    // reason 13.
    stale = gone->createMessage("STALE");
    factory->deleteSession(&gone);
    struct Row {
        std::function<void()> call;
        Thrown expect;
        KlObject* source;
    } rows[] = {
        {[&] { rcv->receive(*m, *noImplicit); },
         T("KlReceiver", "receive", "klRcvReceive failed", 2, 60), rcv},
        {[&] { opened->browse(*m, 0); }, T("KlReceiver", "browse", "klRcvBrowse failed", 2, 15),
         opened},
        {[&] { opened->browse(*m, KLBRW_LOCK, *m); },
         T("KlReceiver", "browse", "klRcvBrowseSelect failed", 2, 15), opened},
        {[&] { rcv->setQueueName(nullptr); },
         T("KlReceiver", "setQueueName", "klRcvSetQueueName failed", 2, 95), rcv},
        {[&] { opened->setQueueName("Q.OTHER"); },
         T("KlReceiver", "setQueueName", "klRcvSetQueueName failed", 2, 32), opened},
        {[&] { dl->sendFile(*m, nullptr); },
         T("KlDistributionList", "sendFile", "klDstSendFile failed", 2, 137), dl},
        {[&] { dl->sendFile(*m, ""); },
         T("KlDistributionList", "sendFile", "klDstSendFile failed", 2, 136), dl},
        {[&] { closed->rollback(); }, T("KlSession", "rollback", "klSesRollback", 2, 57), closed},
        {[&] { stale->getMessageId(); },
         T("KlMessage", "getMessageId", "klMsgGetMessageId failed", 2, 13), stale},
        {[&] { m->readBytes(5); }, T("KlMessage", "readBytes", "klMsgReadBytes failed", 2, 73), m},
        {[&] { m->readBytes(-1); }, T("KlMessage", "readBytes", "klMsgReadBytes failed", 2, 122),
         m},
        {[&] { factory->setTraceLevel(10); },
         T("KlSessionFactory", "setTraceLevel", "Incorrect trace level", 2, 400), factory.get()},
        {[&] { factory->setTraceLevel(-1); },
         T("KlSessionFactory", "setTraceLevel", "Incorrect trace level", 2, 400), factory.get()},
    };
    // Each call runs twice, first for the details of the exception and then for its base type. A
    // row must therefore fail the same way again and may not change what later rows rely on.
    for (const Row& r : rows) {
        try {
            r.call();
            ADD_FAILURE() << "no exception: " << r.expect;
        } catch (const KlErrorException& e) {
            EXPECT_EQ(r.expect, thrown(e));
            // The source is compared by address: the exception must point at the very object the
            // call was made on.
            EXPECT_EQ(r.source, e.getSource()) << r.expect;
        }
        bool caught = false;
        try {
            r.call();
        } catch (const KlIStatus&) {
            caught = true;
        }
        EXPECT_TRUE(caught) << r.expect;
    }
    // Both refused trace levels, 10 and -1, must have left the level at 0.
    EXPECT_EQ(0, factory->getTraceLevel());
    factory->deleteSession(&closed);
}

TEST_F(ClsErrors, LastErrorsAfterFailures) {
    KlPolicy* noImplicit = policy("POL.NOIMPL");
    KlReceiver* rcv = receiver("SP.Q1");
    KlMessage* m = message("M");
    EXPECT_THROW(rcv->receive(*m, *noImplicit), KlErrorException);
    // Reading and clearing through the base class must reach the same state as through the
    // receiver itself. The stored status has codes but an empty text, unlike the exception.
    KlObject* base = rcv;
    for (KlStatus s : {rcv->getLastErrorStatus(), base->getLastErrorStatus()}) {
        EXPECT_EQ(2, s.getCompletionCode());
        EXPECT_EQ(60, s.getReasonCode());
        EXPECT_EQ("", str(s.getStatusText()));
    }
    base->clearErrorCodes();
    EXPECT_EQ(0, rcv->getLastErrorStatus().getCompletionCode());
    // An opened receiver receives under the same policy.
    sender("SP.Q1")->send(*message("OUT", "x"));
    // The same policy gave reason 60 while the receiver was closed; the explicit open is what
    // makes this receive work.
    rcv->open();
    rcv->receive(*m, *noImplicit);
    EXPECT_EQ("x", data(*m));

    KlPolicy* readOnly = policy("POL.RO");
    EXPECT_EQ(300, readOnly->getWaitTime());
    // A successful getter leaves completion code 0 behind.
    KlStatus none = readOnly->getLastErrorStatus();
    EXPECT_EQ(0, none.getCompletionCode());
}

// A report code read from a message that is no report warns (141): returned with warnings 0
// or 2, thrown as KlWarningException with 1, which no KlErrorException handler catches.
TEST_F(ClsErrors, WarningOfGetReportCode) {
    KlMessage* m = message("M");
    // Type 8 makes the code's reading a warning. Type 4, set at the end with warnings still
    // enabled, returns the same 5 without one.
    m->setType(8);
    m->setReportCode(5);
    for (long w : {0L, 2L}) {
        m->enableWarnings(w);
        EXPECT_EQ(5, m->getReportCode());
    }
    m->enableWarnings(1);
    bool warned = false;
    try {
        // The inner handler would take the exception first if warnings were derived from
        // KlErrorException, so reaching the outer one shows that the two types are separate.
        try {
            m->getReportCode();
        } catch (const KlErrorException&) {
            ADD_FAILURE() << "caught as an error";
        }
    } catch (const KlWarningException& e) {
        warned = true;
        EXPECT_EQ(T("KlMessage", "getReportCode", "klMsgGetReportCode failed", 1, 141), thrown(e));
    }
    EXPECT_TRUE(warned);
    try {
        m->getReportCode();
    } catch (const KlException& e) {
        EXPECT_EQ(1, e.getCompletionCode());
    }
    m->setType(4);
    EXPECT_EQ(5, m->getReportCode());
}

// A handler for std::exception catches a failed call; its text names the call, its codes and
// the queue manager's reason where the queue manager gave one.
TEST_F(ClsErrors, CaughtAsStdException) {
    KlReceiver* undefined = receiver("SP.Q1");
    // The name is replaced while the receiver is closed, as an open one refuses it. The queue is
    // not defined, so the open fails with the queue manager's 2085.
    undefined->setQueueName("Q.CLS.UNDEFINED");
    KlReceiver* rcv = receiver("SP.Q2");
    KlMessage* m = message("M");
    struct Row {
        std::function<void()> call;
        std::string what;
    } rows[] = {
        {[&] { undefined->open(); },
         "KlReceiver::open: klRcvOpen failed (completion 2, reason 49, queue manager reason 2085)"},
        {[&] { rcv->browse(*m, 0); },
         "KlReceiver::browse: klRcvBrowse failed (completion 2, reason 15)"},
    };
    // Catching by reference to std::exception still gives the full text. The second row has no
    // queue manager reason, and its text ends after the reason code.
    for (const Row& r : rows) {
        std::string what = "nothing thrown";
        try {
            r.call();
        } catch (const std::exception& e) {
            what = e.what();
        }
        EXPECT_EQ(r.what, what);
    }
}

} // namespace
