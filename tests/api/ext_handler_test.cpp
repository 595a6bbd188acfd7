// The extension functions called by a handler library at its points, on the operation's
// thread inside the operation's session lock: the connection at its open and later, the
// service's connection handle, a priority and a header changed before the put, the message
// functions, and another thread that waits until the operation ends.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "ext_fixture.h"

using namespace apitest;

namespace {

constexpr auto kNoBlock = std::chrono::seconds(20);

class ExtHandler : public ExtTest {
  protected:
    KLHPOL ext = 0, wait = 0;
    KLHSRV snd = 0, rcv = 0;
    KLHMSG out = 0, in = 0;

    // The session opened under the handler's policy, so that the connection's open runs it.
    void SetUp() override {
        ExtTest::SetUp();
        ses = extSession();
    }
    void open() {
        ext = policy("POL.EXT");
        wait = policy("POL.WAIT");
        openSession(ext);
        snd = sender("SND.Q1");
        rcv = receiver("SND.Q1");
        out = message("OUT");
        in = message("IN");
    }
    // One send of the message's own data under the handler's policy, on another thread so
    // that a call that blocks fails the test instead of hanging it.
    int sendBody(const std::string& body) {
        klMsgReset(out, 0, nullptr, nullptr);
        klMsgWriteBytes(out, (KLLONG)body.size(), (unsigned char*)body.data(), nullptr, nullptr);
        auto f = std::async(std::launch::async, [this] {
            return klSndSend(snd, ext, 0, 0, 0, nullptr, out, &c.cc, &c.rr);
        });
        if (f.wait_for(kNoBlock) != std::future_status::ready) {
            ADD_FAILURE() << "the send did not end";
            std::abort();
        }
        return f.get();
    }
    std::string receive() {
        std::string buf(4096, '\0');
        KLLONG len = 0;
        Codes k;
        if (!klRcvReceive(rcv, wait, 0, (KLLONG)buf.size(), &len, (unsigned char*)&buf[0], in, 0,
                          &k.cc, &k.rr))
            return "<" + std::to_string(k.rr) + ">";
        return buf.substr(0, len);
    }
};

TEST_F(ExtHandler, ConnectionTakesSetsAtItsOpenOnlyItsUserContextLater) {
    KLHCON con = 0;
    Codes openSet, sendSet, sendContext, unknownInt, unknownStr;
    KLLONG hconAtSend = -1;
    onPoint = [&](const Point& p) {
        if (p.value == KLIP_CONNECTION_OPEN) {
            con = p.context->con.hCon;
            klxConSetIntProp(con, KLCON_INT_TRUSTED, 1, &openSet.cc, &openSet.rr);
            klxConSetIntProp(con, 9999, 1, &unknownInt.cc, &unknownInt.rr);
            klxConSetStringProp(con, 9999, 1, (char*)"x", &unknownStr.cc, &unknownStr.rr);
        } else if (p.value == KLIP_SENDER_SEND) {
            klxConSetIntProp(con, KLCON_INT_TRUSTED, 0, &sendSet.cc, &sendSet.rr);
            klxConSetIntProp(con, KLCON_INT_USER_CONTEXT, 12, &sendContext.cc, &sendContext.rr);
            hconAtSend = srvInt(p.context->send.hSrv, KLSRV_INT_HCON);
        }
        return 1;
    };
    open();
    ASSERT_EQ(KL_HTYPE_CONNECTION, KL_HANDLE_TYPE(con));
    EXPECT_EQ(C(0, 0), openSet);
    EXPECT_EQ(C(2, 328), unknownInt); // ids the connection does not know, while it may change
    EXPECT_EQ(C(2, 329), unknownStr);
    EXPECT_EQ(1, conInt(con, KLCON_INT_TRUSTED));

    ASSERT_EQ(1, klSndOpen(snd, ext, &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, sendBody("x")) << c;
    EXPECT_EQ(C(2, 336), sendSet); // open: KL_ERR_SET_PROP_CON_OPEN
    EXPECT_EQ(C(0, 0), sendContext);
    EXPECT_EQ(1, conInt(con, KLCON_INT_TRUSTED));
    EXPECT_EQ(12, conInt(con, KLCON_INT_USER_CONTEXT));
    EXPECT_EQ(con, hconAtSend); // the service's connection is the one opened at point 1
}

TEST_F(ExtHandler, PrioritySetAtTheSendIsThePuts) {
    Codes set;
    onPoint = [&](const Point& p) {
        if (p.value == KLIP_SENDER_SEND)
            klxPolSetIntProp(p.context->send.hPol, KLPOL_INT_PRIORITY, 7, &set.cc, &set.rr);
        return 1;
    };
    open();
    ASSERT_NE(7, polInt(ext, KLPOL_INT_PRIORITY));
    ASSERT_EQ(1, sendBody("prio")) << c;
    EXPECT_EQ(C(0, 0), set);
    EXPECT_EQ("prio", receive());
    EXPECT_EQ(7, msgInt(in, KLMSG_INT_PRIORITY));
}

// Before the put the handler puts a header of its own in front of the assembled message and
// has the put take the new start and length.
TEST_F(ExtHandler, HeaderPrependedBeforeThePutArrivesFirst) {
    Codes assembled, length;
    onPoint = [&](const Point& p) {
        if (p.value != KLIP_PRE_HVPUT) return 1;
        unsigned char* start = nullptr;
        KLLONG len = 0;
        KLHMSG m = p.context->send.hMsg;
        if (klxMsgAssemble(m, 4, 0, nullptr, 6, (unsigned char*)"HEADER", &start, &assembled.cc,
                           &assembled.rr) &&
            klxMsgGetIntProp(m, KLMSG_INT_MSG_LEN, &len, &length.cc, &length.rr)) {
            *p.parms->put.ppBuffer = start;
            *p.parms->put.pBufferLength = len;
        }
        return 1;
    };
    open();
    ASSERT_EQ(1, sendBody("body")) << c;
    EXPECT_EQ(C(0, 0), assembled);
    EXPECT_EQ(C(0, 0), length);
    EXPECT_EQ("HEADERbody", receive());
}

// The property functions' answers inside the handler, at the send, for the objects the
// send's context names: the same as from the test's thread.
TEST_F(ExtHandler, PropertyAnswersInsideTheHandler) {
    struct Edge {
        const char* what;
        Codes got, want;
    };
    std::vector<Edge> edges;
    KLLONG untouched = -77, waitAfter = -1;
    KLHPOL ro = 0;
    onPoint = [&](const Point& p) {
        if (p.value != KLIP_SENDER_SEND) return 1;
        const klIpSendContext& s = p.context->send;
        KLHCON con = (KLHCON)srvInt(s.hSrv, KLSRV_INT_HCON);
        auto check = [&](const char* what, Codes want, auto call) {
            Codes got;
            call(&got.cc, &got.rr);
            edges.push_back({what, got, want});
        };
        check("policy synonym", C(2, 422),
              [&](KLLONG* cc, KLLONG* rr) { klxPolSetIntProp(-7, KLPOL_INT_PRIORITY, 9, cc, rr); });
        check("service synonym -2", C(2, 12), [&](KLLONG* cc, KLLONG* rr) {
            klxSrvGetIntProp(-2, KLSRV_INT_TYPE, &untouched, cc, rr);
        });
        check("message handle 0", C(2, 13), [&](KLLONG* cc, KLLONG* rr) {
            klxMsgGetIntProp(0, KLMSG_INT_PRIORITY, &untouched, cc, rr);
        });
        check("policy as connection", C(2, 337), [&](KLLONG* cc, KLLONG* rr) {
            klxConGetIntProp(s.hPol, KLCON_INT_USER_CONTEXT, &untouched, cc, rr);
        });
        check("unknown connection id", C(2, 328),
              [&](KLLONG* cc, KLLONG* rr) { klxConGetIntProp(con, 9999, &untouched, cc, rr); });
        check("policy name", C(2, 297), [&](KLLONG* cc, KLLONG* rr) {
            klxPolSetStringProp(s.hPol, 1001, -1, (char*)"NEW", cc, rr);
        });
        check("read-only wait interval", C(0, 0), [&](KLLONG* cc, KLLONG* rr) {
            klxPolSetIntProp(ro, KLPOL_INT_WAIT_INTERVAL, 4321, cc, rr);
        });
        waitAfter = polInt(ro, KLPOL_INT_WAIT_INTERVAL);
        return 1;
    };
    open();
    ro = policy("POL.RO");
    ASSERT_EQ(1, klSndOpen(snd, ext, &c.cc, &c.rr)) << c;
    ASSERT_EQ(1, sendBody("e")) << c;
    ASSERT_EQ(7u, edges.size());
    for (const Edge& e : edges) EXPECT_EQ(e.want, e.got) << e.what;
    EXPECT_EQ(-77, untouched);
    EXPECT_EQ(4321, waitAfter);
}

// The message functions inside the handler, on messages of the session that runs it: the
// same answers as from the test's thread.
TEST_F(ExtHandler, MessageFunctionsInsideTheHandler) {
    Allocations a;
    Codes badOption, nullStart, bigHeader;
    std::string built;
    onPoint = [&](const Point& p) {
        if (p.value != KLIP_SENDER_SEND) return 1;
        KLHMSG scratch = klSesCreateMessage(ses, (char*)"SCRATCH", nullptr, nullptr);
        a = allocateSequence(scratch);
        unsigned char* start = nullptr;
        klxMsgAssemble(scratch, 3, 0, nullptr, 0, nullptr, &start, &badOption.cc, &badOption.rr);
        klxMsgAssemble(scratch, 0, 0, nullptr, 0, nullptr, nullptr, &nullStart.cc, &nullStart.rr);
        std::string hdr(1025, 'H');
        KLHMSG fresh = klSesCreateMessage(ses, (char*)"FRESH", nullptr, nullptr);
        klMsgWriteBytes(fresh, 4, (unsigned char*)"DATA", nullptr, nullptr);
        if (klxMsgAssemble(fresh, 0, 4, (unsigned char*)"MORE", (KLLONG)hdr.size(),
                           (unsigned char*)hdr.data(), &start, &bigHeader.cc, &bigHeader.rr))
            built.assign((char*)start, (size_t)msgInt(fresh, KLMSG_INT_MSG_LEN));
        return 1;
    };
    open();
    ASSERT_EQ(1, sendBody("m")) << c;
    expectAllocations(a);
    EXPECT_EQ(C(2, 1), badOption);
    EXPECT_EQ(C(2, 1), nullStart);
    EXPECT_EQ(C(0, 0), bigHeader);
    EXPECT_EQ(std::string(1025, 'H') + "DATAMORE", built);
}

// A call from another thread on an object of the same session waits until the operation
// that runs the handler has ended; the handler's own calls go through meanwhile.
TEST_F(ExtHandler, AnotherThreadWaitsForTheOperation) {
    std::atomic<bool> done{false};
    bool doneDuringHandler = true;
    Codes own, other;
    std::thread t;
    onPoint = [&](const Point& p) {
        if (p.value != KLIP_SENDER_SEND) return 1;
        KLHMSG m = p.context->send.hMsg;
        t = std::thread([&, m] {
            KLLONG v = 0;
            klxMsgGetIntProp(m, KLMSG_INT_USER_CONTEXT, &v, &other.cc, &other.rr);
            done = true;
        });
        klxMsgSetIntProp(m, KLMSG_INT_USER_CONTEXT, 3, &own.cc, &own.rr);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        doneDuringHandler = done;
        return 1;
    };
    open();
    ASSERT_EQ(1, sendBody("w")) << c;
    t.join();
    EXPECT_FALSE(doneDuringHandler);
    EXPECT_TRUE(done);
    EXPECT_EQ(C(0, 0), own);
    EXPECT_EQ(C(0, 0), other);
    EXPECT_EQ(3, msgInt(out, KLMSG_INT_USER_CONTEXT));
}

// A handler at the queue manager's connect or disconnect calls the library on another
// session while a thread of that session connects or disconnects it: both end. The handler
// holds its own session's lock only; the other thread holds the other session's and waits for
// nothing the handler holds.
TEST_F(ExtHandler, HandlerCallsAnotherSessionThatConnectsOrDisconnectsMeanwhile) {
    ext = policy("POL.EXT");
    for (int point : {KLIP_PRE_HVCONNX, KLIP_PRE_HVDISC}) {
        bool connecting = point == KLIP_PRE_HVCONNX;
        SCOPED_TRACE(connecting ? "connect" : "disconnect");
        KLHSES other = newSession("OTHER");
        if (!connecting) {
            // each session connected on a thread of its own, so that they hold two handles
            ASSERT_EQ(1, klSesOpen(other, 0, &c.cc, &c.rr)) << c;
            std::thread([&] { klSesOpen(ses, ext, &c.cc, &c.rr); }).join();
            ASSERT_EQ(C(0, 0), c);
        }
        bool fired = false;
        Codes theirs, named;
        std::thread t;
        onPoint = [&](const Point& p) {
            if (p.value != point || fired) return 1;
            fired = true;
            t = std::thread([&] {
                if (connecting)
                    klSesOpen(other, 0, &theirs.cc, &theirs.rr);
                else
                    klSesClose(other, 0, &theirs.cc, &theirs.rr);
            });
            // meanwhile the thread takes its session's lock and goes on to the queue manager
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            char name[32];
            KLLONG len = 0;
            klSesGetName(other, sizeof name, &len, name, &named.cc, &named.rr);
            return 1;
        };
        auto op = std::async(std::launch::async, [&] {
            Codes k;
            return connecting ? klSesOpen(ses, ext, &k.cc, &k.rr)
                              : klSesClose(ses, ext, &k.cc, &k.rr);
        });
        if (op.wait_for(kNoBlock) != std::future_status::ready) {
            ADD_FAILURE() << "the handler and the other session's thread wait for each other";
            std::abort();
        }
        EXPECT_EQ(1, op.get());
        if (t.joinable()) t.join();
        EXPECT_TRUE(fired);
        EXPECT_EQ(C(0, 0), theirs);
        EXPECT_EQ(C(0, 0), named);
        onPoint = nullptr;
        if (connecting) klSesClose(ses, ext, nullptr, nullptr);
        klSesDelete(&other, nullptr, nullptr);
    }
}

} // namespace
