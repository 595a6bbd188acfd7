// Every export called on live objects with NULL for each pointer it takes, and with negative,
// zero and short lengths, each buffer exactly as long as its length says: never a crash, no
// write outside a caller's buffer, the trace depth unchanged, and where the code is given for
// the case, that code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "api_fixture.h"
#include "matrix.h"

namespace {

using namespace matrix;

// The reason a NULL at an argument (from 0, the handle) gives, on a live object.
struct NullCase {
    const char* name;
    std::size_t arg;
    KLLONG reason;
};

const NullCase kNullCases[] = {
    {"klSesDelete", 0, 14},
    {"klTerminate", 0, 14},
    {"klSndGetName", 3, 91},
    {"klRcvGetName", 3, 91},
    {"klDstGetName", 3, 91},
    {"klPubGetName", 3, 91},
    {"klSubGetName", 3, 91},
    {"klMsgGetName", 3, 91},
    {"klPolGetName", 3, 91},
    {"klSndGetEncoding", 1, 101},
    {"klPubGetEncoding", 1, 101},
    {"klSubGetEncoding", 1, 101},
    {"klMsgGetEncoding", 1, 101},
    {"klSndGetCCSID", 1, 100},
    {"klPubGetCCSID", 1, 100},
    {"klSubGetCCSID", 1, 100},
    {"klMsgGetCCSID", 1, 100},
    {"klMsgGetElementCCSID", 1, 100},
    {"klMsgGetDataLength", 1, 104},
    {"klMsgGetDataOffset", 1, 106},
    {"klMsgGetType", 1, 131},
    {"klMsgGetReportCode", 1, 130},
    {"klMsgGetGroupStatus", 1, 105},
    {"klMsgSetFormat", 2, 87},
    {"klMsgSetCorrelId", 2, 82},
    {"klMsgGetFormat", 3, 88},
    {"klMsgGetCorrelId", 3, 84},
    {"klMsgGetMsgId", 3, 79},
    {"klMsgWriteBytes", 2, 121},
    {"klMsgReadBytes", 3, 123},
    {"klMsgGetElementCount", 1, 39},
    {"klMsgGetNamedElementCount", 3, 39},
    {"klMsgGetNamedElementCount", 2, 45},
    {"klMsgDeleteNamedElement", 3, 45},
    {"klMsgGetNamedElement", 3, 45},
    {"klMsgGetNamedElement", 4, 43},
    {"klMsgAddElement", 1, 43},
    {"klMsgGetElement", 2, 43},
    {"klMsgGetTopicCount", 1, 39},
    {"klMsgGetFilterCount", 1, 39},
    {"klMsgAddTopic", 2, 46},
    {"klMsgAddFilter", 2, 46},
    {"klRcvGetDefnType", 1, 102},
    {"klSubGetDefnType", 1, 102},
    {"klPolGetWaitTime", 1, 99},
    {"klRcvSetQueueName", 2, 95},
    {"klSubSetQueueName", 2, 95},
    {"klRcvGetQueueName", 3, 96},
    {"klSubGetQueueName", 3, 96},
    {"klSndSend", 5, 30},
    {"klRcvReceive", 5, 28},
    {"klSndSendFile", 6, 137},
    {"klRcvReceiveFile", 7, 137},
    {"klDstSendFile", 6, 137},
    {"klDstGetSenderCount", 1, 118},
    {"klxMsgAllocateMem", 2, 1},
    {"klxMsgAllocateMem", 3, 1},
    {"klxMsgAssemble", 3, 1},
    {"klxMsgAssemble", 5, 1},
    {"klxMsgAssemble", 6, 1},
};

bool isPointer(Role r) {
    switch (r) {
        case PH:
        case PL:
        case S:
        case SO:
        case B:
        case BO:
        case PB:
        case E:
        case EO:
        case PA:
        case PI:
        case CS:
        case EI: return true;
        default: return false;
    }
}

class Args : public apitest::ApiTest {
  protected:
    std::map<std::string, int32_t> live; // by the family prefix of the export's name
    KLHPOL noWait = 0;                   // a policy that never waits for a message

    void SetUp() override {
        setenv("KLT_TRACE_LEVEL", "99+", 1);
        prepare(true);
        session();
        openSession();
        live["klSes"] = live["klBegin"] = ses;
        live["klSnd"] = sender("SND.Q1");
        live["klRcv"] = receiver("SND.Q2");
        live["klPub"] = publisher("PUB.P1");
        live["klSub"] = subscriber("SUB.S1");
        live["klDst"] = distList("DL.TWO");
        live["klMsg"] = message("MATRIX.MSG");
        live["klPol"] = policy("MATRIX.POL");
        noWait = policy("MATRIX.NOWAIT");
        KLLONG cc, rr, hcon = 0;
        ASSERT_EQ(1, klPolSetWaitTime(noWait, 0, &cc, &rr));
        ASSERT_EQ(1, klSndOpen(live["klSnd"], noWait, &cc, &rr));
        ASSERT_EQ(1, klxSrvGetIntProp(live["klSnd"], KLSRV_INT_HCON, &hcon, &cc, &rr));
        live["klxCon"] = hcon;
        live["klxPol"] = live["klPol"];
        live["klxSrv"] = live["klSnd"];
        live["klxMsg"] = live["klMsg"];
    }

    // The live object an export works on; 0 when it takes none or none is at hand.
    int32_t objectFor(const Export& e) {
        if (e.kind == Kind::SES) return ses;
        const std::string name = e.name;
        for (const char* p : {"klxCon", "klxPol", "klxSrv", "klxMsg", "klSnd", "klRcv", "klPub",
                              "klSub", "klDst", "klMsg", "klPol"})
            if (name.rfind(p, 0) == 0) return live[p];
        return 0;
    }

    // Calls that would end the session, wait, or change the trace itself stay out.
    static bool callable(const Export& e) {
        if (e.family == Family::CS) return false;
        if (e.family == Family::ONE) return std::string(e.name) == "klTerminate";
        return e.kind != Kind::NONE || e.family == Family::PHL;
    }

    // The call with the given arguments, the other handles the no-wait policy and none;
    // checked for what holds of every call.
    void check(Call& c) {
        for (std::size_t i = 0; i < c.e.args.size(); i++)
            if (c.e.args[i] == HP && c.args[i] == 0) c.args[i] = noWait;
        c.run();
        EXPECT_EQ("", c.outsideWrites());
        EXPECT_EQ(c.depthBefore, c.depthAfter);
    }
};

TEST_F(Args, NullForEachPointer) {
    std::size_t met = 0;
    for (const Export& e : exports()) {
        if (!callable(e)) continue;
        for (std::size_t i = 0; i < e.args.size(); i++) {
            if (!isPointer(e.args[i])) continue;
            SCOPED_TRACE(std::string(e.name) + " with NULL argument " + std::to_string(i));
            Given g;
            g.handle = objectFor(e);
            g.nullPointerAt = true;
            g.nullArg = i;
            Call c(e, g);
            check(c);
            for (const NullCase& n : kNullCases) {
                if (e.name != std::string(n.name) || n.arg != i) continue;
                met++;
                EXPECT_EQ(0, c.result);
                EXPECT_EQ(2, c.code(CC));
                EXPECT_EQ(n.reason, c.code(RR));
            }
        }
    }
    EXPECT_EQ(sizeof kNullCases / sizeof kNullCases[0], met) << "a case names no call made";
}

TEST_F(Args, NullCodePointersChangeNothingButTheCodes) {
    for (const Export& e : exports()) {
        if (!callable(e) || e.kind == Kind::NONE) continue;
        SCOPED_TRACE(e.name);
        Given g;
        g.handle = -7; // refused before any object is touched, whatever the family
        Call with(e, g), without(e, g);
        check(with);
        for (std::size_t i = 0; i < e.args.size(); i++)
            if (e.args[i] == CC || e.args[i] == RR) without.args[i] = 0;
        check(without);
        EXPECT_EQ(with.result, without.result);
    }
}

// The reason a length gives, on the live objects of the fixture (whose names are longer than
// two bytes).
struct LengthCase {
    const char* name;
    KLLONG length;
    KLLONG reason;
};

const LengthCase kLengthCases[] = {
    {"klSndGetName", 1, 93},   {"klSndGetName", 2, 93},       {"klDstGetName", 2, 93},
    {"klMsgGetName", 2, 93},   {"klPolGetName", 2, 93},       {"klRcvReceive", -1, 147},
    {"klRcvReceive", -2, 147}, {"klSubGetQueueName", -1, 98},
};

// Lengths: every buffer and input exactly as long as its length says (none for a length of 0
// or below), so that any byte written or read past it shows.
TEST_F(Args, NegativeZeroAndShortLengths) {
    for (const Export& e : exports()) {
        if (!callable(e)) continue;
        bool sized = false;
        for (Role r : e.args) sized = sized || r == BL || r == N;
        if (!sized) continue;
        for (KLLONG length : {-2, -1, 0, 1, 2}) {
            SCOPED_TRACE(std::string(e.name) + " with length " + std::to_string(length));
            Given g;
            g.handle = objectFor(e);
            g.length = length;
            g.bufferLength = length;
            g.room = length > 0 ? length : 0;
            Call c(e, g);
            check(c);
            for (const LengthCase& l : kLengthCases) {
                if (e.name != std::string(l.name) || l.length != length) continue;
                EXPECT_EQ(2, c.code(CC));
                EXPECT_EQ(l.reason, c.code(RR));
            }
        }
    }
}

} // namespace
