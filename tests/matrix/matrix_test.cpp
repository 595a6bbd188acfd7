// Every export of the table called with bad handles: 0, -1, each synonym, a live handle of
// another kind, the handle of a deleted object and one past the table. Each call gives the
// code of its family's frame, writes nothing outside the caller's buffers and nothing the
// caller was not due, and leaves the thread's trace depth where it found it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "api_fixture.h"
#include "matrix.h"

namespace {

using namespace matrix;

struct BadHandle {
    std::string what;
    int32_t value;
};

bool synonymRefused(int32_t h) { return h <= KLH_DEFAULT_RESPONSE_SENDER && h >= -10; }

// The reason of each kind's handle error in the object frame.
KLLONG kindReason(Kind k) {
    switch (k) {
        case Kind::MSG: return 13;
        case Kind::POL: return 11;
        case Kind::CON: return 337;
        case Kind::SES: return 14;
        default: return 12; // services and distribution lists
    }
}

bool isSetLastError(const Export& e) { return e.args.size() == 2 && e.args[1] == L; }
bool isGetLastError(const Export& e) {
    return std::string(e.name).find("GetLastError") != std::string::npos;
}

// What a bad handle gives: the result, and the codes (-1: none to write).
struct Want {
    long result;
    KLLONG cc, rr;
};

Want want(const Export& e, int32_t h) {
    if (isSetLastError(e)) return {0, -1, -1};
    if (e.kind == Kind::SES) return {0, 2, 14};
    // The object frame refuses the synonyms -5 to -10 before any lookup; the member lookup of
    // a list runs no synonym screen.
    const std::string name = e.name;
    if (synonymRefused(h) && name != "klDstGetSenderHandle") return {0, 2, 422};
    // The file functions hand any other bad handle to the file layer with no session, which
    // cannot resolve the policy and message 0 these calls give.
    const bool file =
        name == "klSndSendFile" || name == "klRcvReceiveFile" || name == "klDstSendFile";
    if (file && h != 0 && h != -1) return {0, 2, 14};
    return {0, 2, kindReason(e.kind)};
}

// The out-parameters a bad handle still writes: the last-error queries report "no text" and
// secondary reason 0 past the synonym screen (the object ones also end the text buffer with a
// NUL); the topic and filter reads always write the length they found, 0 here.
bool dueWrite(const Export& e, std::size_t arg, int32_t h, const Call& c, std::string* why) {
    const Role r = e.args[arg];
    const std::string name = e.name;
    if (isGetLastError(e) && (e.kind == Kind::SES || !synonymRefused(h))) {
        if (r == PL) return c.out[arg].int32() == 0 || (*why = "not 0", false);
        if (r == SO && e.kind != Kind::SES) {
            const Guarded& b = c.out[arg];
            for (std::size_t i = 0; i + 1 < b.size(); i++)
                if (b.bytes[kGuard + i] != kFill) return *why = "text written", false;
            return b.bytes[kGuard + b.size() - 1] == 0 || (*why = "no NUL at the end", false);
        }
    }
    if ((name == "klMsgGetTopic" || name == "klMsgGetFilter") && r == PL)
        return c.out[arg].int32() == 0 || (*why = "not 0", false);
    *why = "written";
    return false;
}

class Matrix : public apitest::ApiTest {
  protected:
    std::map<Kind, int32_t> live;          // a live object of each kind
    std::map<Kind, int32_t> deleted;       // the handle an object of the kind had before its delete
    std::map<std::string, int32_t> firsts; // a live object for each prefix of function names
    KLHPOL noWait = 0;                     // a policy whose receives do not wait

    void SetUp() override {
        setenv("KLT_TRACE_LEVEL", "99+", 1);
        prepare(true);
        session();
        openSession();
        live[Kind::SES] = ses;
        live[Kind::SRV] = sender("SND.Q1");
        live[Kind::DST] = distList("DL.TWO");
        live[Kind::MSG] = message("MATRIX.MSG");
        live[Kind::POL] = policy("MATRIX.POL");
        KLLONG cc, rr, hcon = 0;
        ASSERT_EQ(1, klSndOpen(live[Kind::SRV], 0, &cc, &rr));
        ASSERT_EQ(1, klxSrvGetIntProp(live[Kind::SRV], KLSRV_INT_HCON, &hcon, &cc, &rr));
        live[Kind::CON] = hcon;
        ASSERT_EQ(KL_HTYPE_CONNECTION, KL_HANDLE_TYPE(hcon));
        noWait = policy("MATRIX.NOWAIT");
        ASSERT_EQ(1, klPolSetWaitTime(noWait, 0, &cc, &rr));
        firsts = {{"klSes", ses},
                  {"klSnd", live[Kind::SRV]},
                  {"klRcv", receiver("SP.Q1")},
                  {"klPub", publisher("PUB.P1")},
                  {"klSub", subscriber("SUB.S1")},
                  {"klDst", live[Kind::DST]}};
        makeDeleted();
    }

    // Objects made and deleted last, so that no later creation takes their index again.
    void makeDeleted() {
        KLLONG cc, rr;
        KLHSES s = newSession("MATRIX.GONE");
        deleted[Kind::SES] = s;
        ASSERT_EQ(1, klSesDelete(&s, &cc, &rr));
        int32_t h = sender("MATRIX.GONE");
        deleted[Kind::SRV] = h;
        ASSERT_EQ(1, klSesDeleteSender(ses, &h, &cc, &rr));
        h = distList("DL.ONE");
        deleted[Kind::DST] = h;
        ASSERT_EQ(1, klSesDeleteDistList(ses, &h, &cc, &rr));
        h = message("MATRIX.GONE");
        deleted[Kind::MSG] = h;
        ASSERT_EQ(1, klSesDeleteMessage(ses, &h, &cc, &rr));
        h = policy("MATRIX.GONE");
        deleted[Kind::POL] = h;
        ASSERT_EQ(1, klSesDeletePolicy(ses, &h, &cc, &rr));
    }

    static int typeOf(Kind k) {
        switch (k) {
            case Kind::SES: return KL_HTYPE_SESSION;
            case Kind::SRV: return KL_HTYPE_SERVICE;
            case Kind::DST: return KL_HTYPE_DISTLIST;
            case Kind::MSG: return KL_HTYPE_MESSAGE;
            case Kind::POL: return KL_HTYPE_POLICY;
            case Kind::CON: return KL_HTYPE_CONNECTION;
            default: return KL_HTYPE_LIBRARY;
        }
    }

    std::vector<BadHandle> badHandles(Kind k) {
        std::vector<BadHandle> v = {{"0", 0}, {"-1", -1}};
        for (int32_t s = -2; s >= -10; s--) v.push_back({"synonym " + std::to_string(s), s});
        const Kind other = k == Kind::POL || k == Kind::SES || k == Kind::CON ? Kind::MSG
                           : k == Kind::MSG                                   ? Kind::POL
                                                                              : Kind::MSG;
        v.push_back({"another kind's", live[other]});
        if (k == Kind::DST) v.push_back({"a service's", live[Kind::SRV]});
        if (k == Kind::SRV) v.push_back({"a list's", live[Kind::DST]});
        if (deleted.count(k)) v.push_back({"deleted", deleted[k]});
        v.push_back({"past the table", KL_HANDLE(typeOf(k), 0x00FFFFFF)});
        v.push_back({"just past the used part", KL_HANDLE(typeOf(k), 4096)});
        return v;
    }
};

TEST_F(Matrix, BadHandlesGiveTheFrameCodeAndWriteNothingElse) {
    for (const Export& e : exports()) {
        if (e.kind == Kind::NONE || e.kind == Kind::LIB) continue;
        for (const BadHandle& b : badHandles(e.kind)) {
            SCOPED_TRACE(std::string(e.name) + " with " + b.what + " handle " +
                         std::to_string(b.value));
            Given g;
            g.handle = b.value;
            Call c(e, g);
            c.run();
            const Want w = want(e, b.value);
            EXPECT_EQ(w.result, c.result);
            EXPECT_EQ(w.cc, c.code(CC));
            EXPECT_EQ(w.rr, c.code(RR));
            EXPECT_EQ("", c.outsideWrites());
            EXPECT_LE(0, c.depthBefore);
            EXPECT_EQ(c.depthBefore, c.depthAfter);
            for (std::size_t i = 0; i < e.args.size(); i++) {
                const Role r = e.args[i];
                std::string why;
                if (r == CC || r == RR || c.out[i].untouched()) continue;
                if (!dueWrite(e, i, b.value, c, &why))
                    ADD_FAILURE() << "argument " << i + 1 << " " << why;
            }
            for (const Guarded& eb : c.elemBuffers) EXPECT_TRUE(eb.untouched());
        }
    }
}

// The handles beside the first (the policy, service and message arguments of the open, close,
// send, receive, browse, publish and subscribe calls), each in turn given a handle that names
// no object of its kind (deleted, past the table, another kind's object) while the first is a
// live object of the call's own kind, the other policies one that does not wait and the other
// services and messages 0. The call is refused with its argument's handle error (a receive's
// service is the response sender, a send's or subscription's the response receiver) and
// writes nothing outside the caller's buffers; the trace depth stays where it was.
TEST_F(Matrix, BadHandlesBesideTheFirst) {
    const std::map<Role, Kind> kindOf = {{HP, Kind::POL}, {HS, Kind::SRV}, {HM, Kind::MSG}};
    bool any = false;
    for (const Export& e : exports()) {
        const auto first = firsts.find(std::string(e.name).substr(0, 5));
        if (first == firsts.end()) continue;
        for (std::size_t j = 1; j < e.args.size(); j++) {
            const auto k = kindOf.find(e.args[j]);
            if (k == kindOf.end()) continue;
            for (const BadHandle& b : badHandles(k->second)) {
                if (b.value >= -10 && b.value <= 0) continue; // 0, -1, synonyms: defaults
                SCOPED_TRACE(std::string(e.name) + " argument " + std::to_string(j + 1) + " with " +
                             b.what + " handle " + std::to_string(b.value));
                any = true;
                Call c(e, Given{});
                c.args[0] = first->second;
                for (std::size_t i = 1; i < e.args.size(); i++)
                    if (e.args[i] == HP) c.args[i] = noWait;
                c.args[j] = b.value;
                c.run();
                const bool receive = std::string(e.name).compare(0, 5, "klRcv") == 0;
                const KLLONG reason = e.args[j] != HS ? kindReason(k->second)
                                      : receive       ? 107 // KL_ERR_RESP_SENDER_HANDLE_ERR
                                                      : 108;      // KL_ERR_RESP_RCVR_HANDLE_ERR
                EXPECT_EQ(0, c.result);
                EXPECT_EQ(2, c.code(CC));
                EXPECT_EQ(reason, c.code(RR));
                EXPECT_EQ("", c.outsideWrites());
                EXPECT_EQ(c.depthBefore, c.depthAfter);
            }
        }
    }
    EXPECT_TRUE(any);
}

// The deletions of a session's objects with a live session and a handle variable that names
// nothing of the function's type in it: the type's not-found code, the variable untouched.
TEST_F(Matrix, DeletionsOfHandlesTheSessionDoesNotHold) {
    const struct {
        const char* name;
        Kind kind;
        KLLONG reason;
    } deletions[] = {
        {"klSesDeletePolicy", Kind::POL, 20},     {"klSesDeleteMessage", Kind::MSG, 19},
        {"klSesDeleteSender", Kind::SRV, 18},     {"klSesDeleteReceiver", Kind::SRV, 18},
        {"klSesDeleteDistList", Kind::DST, 18},   {"klSesDeletePublisher", Kind::SRV, 18},
        {"klSesDeleteSubscriber", Kind::SRV, 18},
    };
    for (const auto& d : deletions) {
        const Export* e = nullptr;
        for (const Export& x : exports())
            if (x.name == std::string(d.name)) e = &x;
        ASSERT_NE(nullptr, e) << d.name;
        for (const BadHandle& b : badHandles(d.kind)) {
            SCOPED_TRACE(std::string(d.name) + " of " + b.what + " handle " +
                         std::to_string(b.value));
            Given g;
            g.handle = b.value;
            Call c(*e, g);
            c.args[0] = ses;
            c.run();
            EXPECT_EQ(0, c.result);
            EXPECT_EQ(2, c.code(CC));
            EXPECT_EQ(d.reason, c.code(RR));
            EXPECT_TRUE(c.out[1].untouched()) << "the handle variable changed";
            EXPECT_EQ("", c.outsideWrites());
            EXPECT_EQ(c.depthBefore, c.depthAfter);
        }
    }
}

} // namespace
