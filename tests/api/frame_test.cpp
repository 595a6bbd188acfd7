// The frame over every exported object function: refused synonyms, handle 0, handles that
// name no live object of the kind (before any session, and in a session), any service in the
// service members, and the trace lines of each path.
#include <climits>
#include <vector>

#include "api_exports.h"

using namespace apitest;

namespace {

bool isSynonym(int32_t h) { return h <= -5 && h >= -10; }

// What every export gives for a handle that names no live object of its kind.
void expectRefused(const Export& e, int32_t h, const Outcome& o) {
    SCOPED_TRACE(std::string(e.name) + " with handle " + std::to_string(h));
    EXPECT_EQ(0, o.rc);
    if (e.shape == SETLAST) {
        EXPECT_EQ(C(-1, -1), o.codes);
        return;
    }
    bool synonym = isSynonym(h);
    EXPECT_EQ(C(2, synonym ? 422 : handleReason(e.kind)), o.codes);
    EXPECT_EQ(-77, o.value);
    if (e.shape == NAME) {
        EXPECT_EQ(-77, o.length);
        EXPECT_TRUE(o.bufferUntouched());
    }
    if (e.shape == GETLAST) {
        // A refused synonym writes completion and reason alone.
        EXPECT_EQ(synonym ? -77 : 0, o.secondary);
        EXPECT_EQ(synonym ? -77 : 0, o.length);
        EXPECT_EQ(synonym ? '#' : '\0', o.buffer[sizeof o.buffer - 1]);
        EXPECT_EQ('#', o.buffer[0]);
    }
}

int32_t tagOf(Kind k) {
    switch (k) {
        case SRV: return KL_HTYPE_SERVICE;
        case DST: return KL_HTYPE_DISTLIST;
        case MSG: return KL_HTYPE_MESSAGE;
        case POL: return KL_HTYPE_POLICY;
    }
    return 0;
}

// Handles that name no object of any kind: 0, -1 .. -11, the extremes, the kind's type bits
// over indexes that no table holds.
std::vector<int32_t> deadHandles(Kind k) {
    std::vector<int32_t> hs = {0,
                               INT_MIN,
                               INT_MAX,
                               KL_HANDLE(tagOf(k), 0xFFFFFF),
                               KL_HANDLE(tagOf(k), 70000),
                               KL_HANDLE(0x7F, 1),
                               0x00000001};
    for (int32_t h = -1; h >= -11; h--) hs.push_back(h);
    return hs;
}

TEST(ApiFrameNoSession, EveryExportRefusesEveryHandleBeforeTheCommonServicesExist) {
    for (const Export& e : kExports)
        for (int32_t h : deadHandles(e.kind)) expectRefused(e, h, callExport(e, h));
}

class ApiFrame : public ApiTest {
  protected:
    // A live object of every kind, and one of every kind deleted again.
    int32_t live[4] = {}, deleted[4] = {};
    void SetUp() override {
        ApiTest::SetUp();
        session();
        live[SRV] = sender("SND.Q1");
        live[DST] = distList("DL.TWO");
        live[MSG] = message("MSG.A");
        live[POL] = policy("POL.DELETE");
        int32_t h;
        deleted[SRV] = h = sender("SND.GONE");
        klSesDeleteSender(ses, &h, nullptr, nullptr);
        deleted[DST] = h = distList("DL.ONE");
        klSesDeleteDistList(ses, &h, nullptr, nullptr);
        deleted[MSG] = h = message("MSG.GONE");
        klSesDeleteMessage(ses, &h, nullptr, nullptr);
        deleted[POL] = h = policy("POL.GONE");
        klSesDeletePolicy(ses, &h, nullptr, nullptr);
    }
};

TEST_F(ApiFrame, EveryExportRefusesHandlesThatNameNoLiveObjectOfItsKind) {
    for (const Export& e : kExports) {
        std::vector<int32_t> hs = deadHandles(e.kind);
        hs.push_back(deleted[e.kind]);
        for (int k = SRV; k <= POL; k++)
            if (k != e.kind) hs.push_back(live[k]);
        for (int32_t h : hs) expectRefused(e, h, callExport(e, h));
    }
}

TEST_F(ApiFrame, ServiceMembersTakeTheHandleOfAnyService) {
    KLHSRV services[] = {receiver("RCV.DYN"), publisher("PUB.P1"), subscriber("SUB.S1")};
    for (KLHSRV h : services) {
        for (const Export& e : kExports) {
            if (e.kind != SRV || e.shape == POLICY) continue;
            SCOPED_TRACE(e.name);
            Outcome o = callExport(e, h);
            EXPECT_EQ(1, o.rc);
            if (e.shape != GETLAST && e.shape != SETLAST) {
                EXPECT_EQ(C(0, 0), o.codes);
            }
        }
    }
}

TEST_F(ApiFrame, NullCodePointersAreSkipped) {
    KLHSRV h = live[SRV];
    EXPECT_EQ(1, klSndClearErrorCodes(h, nullptr, nullptr));
    KLLONG value = -1;
    EXPECT_EQ(1, klSndGetCCSID(h, &value, nullptr, nullptr));
    EXPECT_EQ(500, value);
    EXPECT_EQ(0, klSndGetCCSID(h, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, klSndClearErrorCodes(-6, nullptr, nullptr));
    EXPECT_EQ(0, klPolClearErrorCodes(0, nullptr, nullptr));
}

class ApiFrameTrace : public ApiTest {
  protected:
    void SetUp() override {
        prepare(true);
        session();
        if (trace().empty()) GTEST_SKIP() << kltest::kTraceOfAnEarlierTest;
    }
};

// The text lines of the frame's paths, each once, in order.
TEST_F(ApiFrameTrace, EachPathWritesItsLines) {
    struct Case {
        int32_t handle;
        std::vector<std::string> lines;
        Codes codes;
    } cases[] = {
        {-7, {"Handle synonym [-7] is invalid"}, C(2, 422)},
        {0, {"Detected a NULL handle"}, C(2, 11)},
        {-1,
         {"klLOCK_SESSION getting gobal lock", "klLOCK_GLOBAL() 0", "klUNLOCK_GLOBAL() 0"},
         C(2, 11)},
    };
    for (const Case& c : cases) {
        std::string before = trace();
        Codes got;
        EXPECT_EQ(0, klPolClearErrorCodes(c.handle, &got.cc, &got.rr));
        EXPECT_EQ(c.codes, got);
        std::string added = trace().substr(before.size());
        size_t at = 0;
        for (const std::string& l : c.lines) {
            size_t found = added.find(l, at);
            EXPECT_NE(std::string::npos, found) << c.handle << ": " << l << "\n" << added;
            if (found != std::string::npos) at = found + l.size();
        }
        for (const char* other : {"Handle synonym", "Detected a NULL handle", "klLOCK_GLOBAL"}) {
            bool expected = false;
            for (const std::string& l : c.lines) expected |= l.find(other) == 0;
            if (!expected) {
                EXPECT_EQ(std::string::npos, added.find(other)) << c.handle << added;
            }
        }
    }
}

// The store looks the session up before its entry line; the query and the store trace their
// own exit codes.
TEST_F(ApiFrameTrace, StoreLooksUpTheSessionBeforeItsEntryLine) {
    KLHSRV h = sender("SND.Q1");
    std::string before = trace();
    EXPECT_EQ(1, klSndSetLastError(h, KL_ERR_HALVERN_WARNING));
    std::string added = trace().substr(before.size());
    size_t getter = added.find("klTzSrvGetSessionHandle");
    size_t entry = added.find("klSndSetLastError");
    ASSERT_NE(std::string::npos, getter) << added;
    ASSERT_NE(std::string::npos, entry) << added;
    EXPECT_LT(getter, entry);
}

} // namespace
