// Last errors of every kind through the exports: the store's fold rule read back by the query,
// clearing, a failure recorded by a call, the query's text-buffer rules.
#include <cstring>
#include <vector>

#include "api_exports.h"

using namespace apitest;

namespace {

// The clear, query and store exports of one family ("klSnd", ...).
struct Family {
    const char* prefix;
    const Export *clear = nullptr, *query = nullptr, *store = nullptr;
};

std::vector<Family> families() {
    std::vector<Family> out;
    for (const char* p : {"klSnd", "klRcv", "klDst", "klPub", "klSub", "klMsg", "klPol"}) {
        Family f{p};
        for (const Export& e : kExports) {
            if (std::strncmp(e.name, p, 5) != 0) continue;
            if (e.shape == CLEAR) f.clear = &e;
            if (e.shape == GETLAST) f.query = &e;
            if (e.shape == SETLAST) f.store = &e;
        }
        out.push_back(f);
    }
    return out;
}

class ApiLastError : public ApiTest {
  protected:
    int32_t objectOf(const char* prefix) {
        std::string p = prefix;
        if (p == "klSnd") return sender("SND.Q1");
        if (p == "klRcv") return receiver("RCV.DYN");
        if (p == "klDst") return distList("DL.TWO");
        if (p == "klPub") return publisher("PUB.P1");
        if (p == "klSub") return subscriber("SUB.S1");
        if (p == "klMsg") return message("MSG.A");
        return policy("POL.DELETE");
    }
    static LastError query(const Export& e, int32_t h) {
        Outcome o = callExport(e, h);
        LastError l;
        l.rc = o.rc;
        l.cc = o.codes.cc;
        l.rr = o.codes.rr;
        l.secondary = o.secondary;
        return l;
    }
    void SetUp() override {
        ApiTest::SetUp();
        session();
    }
};

constexpr int32_t kFailA = KL_ERR_HALVERN_ERR;       // 2, 49
constexpr int32_t kFailB = KL_ERR_POLICY_HANDLE_ERR; // 2, 11
constexpr int32_t kWarnA = KL_ERR_HALVERN_WARNING;   // 1, 50
constexpr int32_t kWarnB = KL_ERR_MULTIPLE_REASONS;  // 1, 119
constexpr int32_t kInternal = KL_ERR_UNEXPECTED_ERR; // level 5: 2, 1

// (stored, new) -> what the query reports afterwards.
TEST_F(ApiLastError, StoreFoldsByLevelAndQueryReportsIt) {
    struct Case {
        int32_t stored, added;
        Codes expect;
    } cases[] = {
        {KL_ERR_OK, kWarnA, C(1, 50)},
        {kWarnA, kWarnB, C(1, 119)},
        {kWarnA, kFailA, C(2, 49)},
        {kFailA, kWarnA, C(2, 49)},
        {kFailA, kFailB, C(2, 11)},
        {kFailA, KL_ERR_OK, C(2, 49)},
        {kFailA, 0, C(2, 49)},
        {kFailA, kInternal, C(2, 1)},
        {kInternal, kFailB, C(2, 11)},
        {kWarnA, KL_ERR_OK, C(1, 50)},
        {KL_ERR_OK, KL_ERR_DST_INVALID_INDEX, C(2, 58)},
        {kFailA, 0x01020001, C(2, 49)},
        {kWarnA, 0x01020001, C(2, 1)},
    };
    for (const Family& f : families()) {
        int32_t h = objectOf(f.prefix);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.prefix) + " stored " + std::to_string(c.stored) + " new " +
                         std::to_string(c.added));
            Outcome cleared = callExport(*f.clear, h);
            EXPECT_EQ(1, cleared.rc);
            EXPECT_EQ(1, callExport(*f.store, h, c.stored).rc);
            EXPECT_EQ(1, callExport(*f.store, h, c.added).rc);
            LastError l = query(*f.query, h);
            EXPECT_EQ(1, l.rc);
            EXPECT_EQ(c.expect, C(l.cc, l.rr));
            EXPECT_EQ(0, l.secondary);
            // A query changes nothing: a second one reads the same.
            LastError again = query(*f.query, h);
            EXPECT_EQ(C(l.cc, l.rr), C(again.cc, again.rr));
        }
        callExport(*f.clear, h);
        LastError l = query(*f.query, h);
        EXPECT_EQ(C(0, 0), C(l.cc, l.rr)) << f.prefix;
    }
}

// A code that is no internal code at all is stored by its level bits: 0xFFFFFFFF is a
// failure, and the query reports the completion code an unknown level translates to.
TEST_F(ApiLastError, AnyIntIsStoredByItsLevel) {
    KLHSRV h = sender("SND.Q1");
    klSndClearErrorCodes(h, nullptr, nullptr);
    EXPECT_EQ(1, klSndSetLastError(h, (KLLONG)0xFFFFFFFF));
    EXPECT_EQ(1, klSndSetLastError(h, kWarnA)); // a warning does not replace it
    LastError l = query(exportNamed("klSndGetLastError"), h);
    EXPECT_EQ(C(2, 1), C(l.cc, l.rr));
}

TEST_F(ApiLastError, StoreOnASynonymStoresNothing) {
    KLHSRV rcv = klSesGetReceiverHandle(ses, (char*)"SYSTEM.DEFAULT.RECEIVER", nullptr, nullptr);
    ASSERT_NE(0, rcv);
    klRcvClearErrorCodes(rcv, nullptr, nullptr);
    EXPECT_EQ(0, klRcvSetLastError(KLH_DEFAULT_RECEIVER, kFailA));
    EXPECT_EQ(0, klRcvSetLastError(0, kFailA));
    KLLONG cc = -1, rr = -1, sec = -1;
    EXPECT_EQ(1, klRcvGetLastError(rcv, 0, nullptr, nullptr, &sec, &cc, &rr));
    EXPECT_EQ(C(0, 0), C(cc, rr));
}

// A failing call records its code; a later successful call leaves it in place.
TEST_F(ApiLastError, CallsRecordFailuresAndSuccessLeavesThem) {
    KLHSRV h = sender("SND.Q1");
    klSndClearErrorCodes(h, nullptr, nullptr);
    Codes c;
    EXPECT_EQ(0, klSndGetEncoding(h, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 101), c);
    KLLONG value = -1;
    EXPECT_EQ(1, klSndGetCCSID(h, &value, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    KLLONG sec = -1;
    EXPECT_EQ(1, klSndGetLastError(h, 0, nullptr, nullptr, &sec, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 101), c);
    EXPECT_EQ(0, sec);
}

// Only the last byte of the caller's buffer is ever written, and only for buffLen above 0.
TEST_F(ApiLastError, QueryWritesTheBuffersLastByteOnly) {
    KLHPOL h = policy("POL.DELETE");
    struct Case {
        KLLONG buffLen;
        bool nullText;
        int lastWritten; // index of the byte that becomes NUL, -1 for none
    } cases[] = {{0, false, -1}, {-1, false, -1}, {-512, false, -1},
                 {1, false, 0},  {16, false, 15}, {16, true, -1}};
    for (const Case& c : cases) {
        char text[16];
        std::memset(text, 'x', sizeof text);
        KLLONG len = -1;
        Codes codes;
        EXPECT_EQ(1, klPolGetLastError(h, c.buffLen, &len, c.nullText ? nullptr : text, nullptr,
                                       &codes.cc, &codes.rr));
        EXPECT_EQ(0, len);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(i == c.lastWritten ? '\0' : 'x', text[i]) << c.buffLen << " byte " << i;
    }
    char zeros[512] = {};
    EXPECT_EQ(1, klPolGetLastError(h, 512, nullptr, zeros, nullptr, nullptr, nullptr));
    EXPECT_STREQ("", zeros);
    // All four integer pointers NULL: the result still tells a live object from none.
    EXPECT_EQ(1,
              klMsgGetLastError(message("MSG.A"), 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, klMsgGetLastError(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
}

} // namespace
