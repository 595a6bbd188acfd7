// The property functions for handlers, called from the test's thread (the same frame as from
// a handler): handle screens and errors per object kind, ids passed to the object layer as
// they are, names read only, the read-only wait interval bypassed, NULL code pointers.
#include <cstdint>
#include <cstring>

#include "ext_fixture.h"

using namespace apitest;

namespace {

enum Kind { POL, CON, SRV, MSG };
enum Form { STRGET, STRSET, INTGET, INTSET };

struct XProp {
    const char* name;
    Kind kind;
    Form form;
    void (*fn)(void);
};

const XProp kXProps[] = {
#define KLTA_XPROP(name, kind, form, call) \
    {#name, kind, form, reinterpret_cast<void (*)(void)>(&name)},
#include "kltaapx.def"
#undef KLTA_XPROP
};

// What one call gave back; value, length and buffer start as sentinels so that a write shows.
struct Out {
    int rc = -1;
    Codes c;
    KLLONG value = -77, len = -77;
    char buf[520];
    Out() { std::memset(buf, 'Z', sizeof buf); }
    bool untouched() const {
        for (char ch : buf)
            if (ch != 'Z') return false;
        return value == -77 && len == -77;
    }
};

using StrGet = int (*)(int32_t, KLLONG, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*);
using StrSet = int (*)(int32_t, KLLONG, KLLONG, char*, KLLONG*, KLLONG*);
using IntGet = int (*)(int32_t, KLLONG, KLLONG*, KLLONG*, KLLONG*);
using IntSet = int (*)(int32_t, KLLONG, KLLONG, KLLONG*, KLLONG*);

// One call of any member: a get into the sentinels, a set of "abc" or of setValue.
Out call(const XProp& x, int32_t h, KLLONG id, KLLONG setValue = 0, bool codes = true) {
    Out o;
    KLLONG* cc = codes ? &o.c.cc : nullptr;
    KLLONG* rr = codes ? &o.c.rr : nullptr;
    switch (x.form) {
        case STRGET:
            o.rc = reinterpret_cast<StrGet>(x.fn)(h, id, sizeof o.buf, &o.len, o.buf, cc, rr);
            break;
        case STRSET: o.rc = reinterpret_cast<StrSet>(x.fn)(h, id, 3, (char*)"abc", cc, rr); break;
        case INTGET: o.rc = reinterpret_cast<IntGet>(x.fn)(h, id, &o.value, cc, rr); break;
        case INTSET: o.rc = reinterpret_cast<IntSet>(x.fn)(h, id, setValue, cc, rr); break;
    }
    return o;
}

// An id every kind knows for each form: the name to read, a user context to set.
KLLONG knownId(Kind k, Form f) {
    if (f == STRGET) return 1001;
    if (f == STRSET) return k == POL ? KLPOL_STR_APPL_GROUP : k == MSG ? KLMSG_STR_FORMAT : 1002;
    static const KLLONG context[] = {KLPOL_INT_USER_CONTEXT, KLCON_INT_USER_CONTEXT,
                                     KLSRV_INT_USER_CONTEXT, KLMSG_INT_USER_CONTEXT};
    return context[k];
}

const KLLONG kHandleReason[] = {11, 337, 12, 13};

class ExtProp : public ExtTest {
  protected:
    KLHPOL pol = 0;
    KLHSRV snd = 0;
    KLHMSG msg = 0;
    KLHCON con = 0;

    void SetUp() override {
        ExtTest::SetUp();
        ses = extSession();
        openSession();
        objects(ses, &pol, &snd, &msg, &con);
    }
    // A policy, an opened sender, a message and the session's connection (from the sender).
    void objects(KLHSES s, KLHPOL* p, KLHSRV* sn, KLHMSG* m, KLHCON* cn) {
        Codes k;
        *p = klSesCreatePolicy(s, (char*)"POL.WAIT", &k.cc, &k.rr);
        *sn = klSesCreateSender(s, (char*)"SND.Q1", &k.cc, &k.rr);
        *m = klSesCreateMessage(s, (char*)"M1", &k.cc, &k.rr);
        ASSERT_EQ(1, klSndOpen(*sn, *p, &k.cc, &k.rr)) << k;
        *cn = srvInt(*sn, KLSRV_INT_HCON);
        ASSERT_EQ(KL_HTYPE_CONNECTION, KL_HANDLE_TYPE(*cn));
    }
    int32_t live(Kind k) const {
        const int32_t h[] = {pol, con, snd, msg};
        return h[k];
    }
};

TEST_F(ExtProp, SynonymsFiveToTenAreRefusedByEveryMember) {
    for (const XProp& x : kXProps)
        for (int32_t h = -10; h <= -5; h++) {
            Out o = call(x, h, knownId(x.kind, x.form), 9);
            EXPECT_EQ(0, o.rc) << x.name << " " << h;
            EXPECT_EQ(C(2, 422), o.c) << x.name << " " << h;
            EXPECT_TRUE(o.untouched()) << x.name << " " << h;
        }
}

TEST_F(ExtProp, InvalidHandlesGetTheKindsHandleError) {
    // objects of a second session, then that session deleted: all four handles are dead
    KLHSES other = extSession("EXT2");
    ASSERT_EQ(1, klSesOpen(other, 0, &c.cc, &c.rr)) << c;
    KLHPOL dPol;
    KLHSRV dSnd;
    KLHMSG dMsg;
    KLHCON dCon;
    objects(other, &dPol, &dSnd, &dMsg, &dCon);
    ASSERT_EQ(1, klSesDelete(&other, &c.cc, &c.rr)) << c;
    const int32_t deleted[] = {dPol, dCon, dSnd, dMsg};
    for (const XProp& x : kXProps) {
        int32_t otherType = x.kind == MSG ? pol : msg;
        for (int32_t h : {0, -1, -2, -3, -4, -11, otherType, deleted[x.kind]}) {
            Out o = call(x, h, knownId(x.kind, x.form), 9);
            EXPECT_EQ(0, o.rc) << x.name << " " << h;
            EXPECT_EQ(C(2, kHandleReason[x.kind]), o.c) << x.name << " " << h;
            EXPECT_TRUE(o.untouched()) << x.name << " " << h;
        }
    }
}

// The object's last error as its kind's query reports it (connections have none exported).
Codes lastError(Kind k, int32_t h) {
    Codes l;
    KLLONG textLen = 0, secondary = 0;
    if (k == POL) klPolGetLastError(h, 0, &textLen, nullptr, &secondary, &l.cc, &l.rr);
    if (k == SRV) klSndGetLastError(h, 0, &textLen, nullptr, &secondary, &l.cc, &l.rr);
    if (k == MSG) klMsgGetLastError(h, 0, &textLen, nullptr, &secondary, &l.cc, &l.rr);
    return l;
}

TEST_F(ExtProp, UnknownIdsAreTheObjectLayersToRefuse) {
    // {int reason, string reason} per kind
    const KLLONG reasons[][2] = {{332, 333}, {328, 329}, {334, 335}, {330, 331}};
    // an open connection or service refuses any set before it looks at the id: the service's
    // sets run once it is closed (the connection's at its open, in the handler tests)
    for (bool open : {true, false}) {
        if (!open) {
            ASSERT_EQ(1, klSndClose(snd, 0, &c.cc, &c.rr)) << c;
        }
        for (const XProp& x : kXProps) {
            bool set = x.form == STRSET || x.form == INTSET;
            if (open == (set && (x.kind == CON || x.kind == SRV)) || (!open && x.kind == CON))
                continue;
            KLLONG want = reasons[x.kind][x.form == STRGET || x.form == STRSET];
            Out o = call(x, live(x.kind), 9999, 1);
            EXPECT_EQ(0, o.rc) << x.name;
            EXPECT_EQ(C(2, want), o.c) << x.name;
            if (x.kind != CON) {
                EXPECT_EQ(C(2, want), lastError(x.kind, live(x.kind))) << x.name;
            }
        }
    }
}

TEST_F(ExtProp, NamesAreReadForEveryKindAndSetForNone) {
    const char* names[] = {"POL.WAIT", nullptr, "SND.Q1", "M1"};
    for (const XProp& x : kXProps) {
        if (x.form == STRGET) {
            Out o = call(x, live(x.kind), 1001);
            EXPECT_EQ(1, o.rc) << x.name << " " << o.c;
            if (names[x.kind] != nullptr) {
                EXPECT_EQ(names[x.kind], std::string(o.buf, o.len)) << x.name;
            } else {
                EXPECT_GT(o.len, 0) << x.name;
            }
        } else if (x.form == STRSET) {
            Out o = call(x, live(x.kind), 1001);
            EXPECT_EQ(0, o.rc) << x.name;
            EXPECT_EQ(C(2, 297), o.c) << x.name;
        }
    }
}

TEST_F(ExtProp, PropertiesNoObjectFunctionOffersAreReachable) {
    Codes k;
    KLLONG v = -77;
    EXPECT_EQ(1, klxPolSetIntProp(pol, KLPOL_INT_USER_CONTEXT, 41, &k.cc, &k.rr)) << k;
    EXPECT_EQ(41, polInt(pol, KLPOL_INT_USER_CONTEXT));
    EXPECT_EQ(1, klxMsgGetIntProp(msg, KLMSG_INT_BACKOUT_COUNT, &v, &k.cc, &k.rr)) << k;
    EXPECT_EQ(0, v);
    EXPECT_NE(-1, srvInt(snd, KLSRV_INT_HVHOBJ)); // the open queue's object handle
    EXPECT_EQ(1, klxSrvGetStringProp(snd, KLSRV_STR_Q_NAME, 0, &v, nullptr, &k.cc, &k.rr)) << k;
    EXPECT_EQ(7, v); // "Q.API.1": the length alone for a buffer length of 0

    // an open connection takes its user context only, an open service likewise
    EXPECT_EQ(1, klxConSetIntProp(con, KLCON_INT_USER_CONTEXT, 5, &k.cc, &k.rr)) << k;
    EXPECT_EQ(5, conInt(con, KLCON_INT_USER_CONTEXT));
    EXPECT_EQ(0, klxConSetIntProp(con, KLCON_INT_TRUSTED, 1, &k.cc, &k.rr));
    EXPECT_EQ(C(2, 336), k);
    EXPECT_EQ(1, klxSrvSetIntProp(snd, KLSRV_INT_USER_CONTEXT, 6, &k.cc, &k.rr)) << k;
    EXPECT_EQ(0, klxSrvSetStringProp(snd, KLSRV_STR_Q_NAME, -1, (char*)"Q.API.2", &k.cc, &k.rr));
    EXPECT_EQ(2, k.cc);
}

TEST_F(ExtProp, ReadOnlyWaitIntervalIsSetAllTheSame) {
    KLHPOL ro = policy("POL.RO");
    ASSERT_EQ(1, polInt(ro, KLPOL_INT_WAIT_INTERVAL_RO));
    EXPECT_EQ(1, klxPolSetIntProp(ro, KLPOL_INT_WAIT_INTERVAL, 1234, &c.cc, &c.rr)) << c;
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(1234, polInt(ro, KLPOL_INT_WAIT_INTERVAL));
    // the object layer's own range still holds
    EXPECT_EQ(0, klxPolSetIntProp(ro, KLPOL_INT_WAIT_INTERVAL, -2, &c.cc, &c.rr));
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(1234, polInt(ro, KLPOL_INT_WAIT_INTERVAL));
}

// A handler may pass any length: bad ones fail without a copy, and a get never writes more
// than the buffer length it was given.
TEST_F(ExtProp, AnyStringLengthFromAHandler) {
    for (KLLONG len : {-2, -100, 513, 100000, INT32_MIN}) {
        EXPECT_EQ(0,
                  klxMsgSetStringProp(msg, KLMSG_STR_FORMAT, len, (char*)"HVSTR   ", &c.cc, &c.rr))
            << len;
        EXPECT_EQ(2, c.cc) << len;
        EXPECT_EQ(0, klxPolSetStringProp(pol, KLPOL_STR_APPL_GROUP, len, (char*)"g", &c.cc, &c.rr))
            << len;
        EXPECT_EQ(2, c.cc) << len;
    }
    for (KLLONG buffLen : {-1, -100, 3}) { // below the name's length: nothing copied
        char buf[8];
        std::memset(buf, 'Z', sizeof buf);
        KLLONG len = -77;
        EXPECT_EQ(0, klxSrvGetStringProp(snd, 1001, buffLen, &len, buf, &c.cc, &c.rr)) << buffLen;
        EXPECT_EQ(2, c.cc) << buffLen;
        EXPECT_EQ(std::string(8, 'Z'), std::string(buf, 8)) << buffLen;
        EXPECT_EQ(6, len) << buffLen; // "SND.Q1"
    }
    char exact[6];
    KLLONG len = 0;
    EXPECT_EQ(1, klxSrvGetStringProp(snd, 1001, 6, &len, exact, &c.cc, &c.rr)) << c;
    EXPECT_EQ("SND.Q1", std::string(exact, 6)); // as long as the buffer: no NUL after it
}

TEST_F(ExtProp, NullCodePointersLeaveTheResultAlone) {
    for (const XProp& x : kXProps) {
        // open connections and services refuse string sets: a failure without codes
        int want = x.form == STRSET && (x.kind == CON || x.kind == SRV) ? 0 : 1;
        Out ok = call(x, live(x.kind), knownId(x.kind, x.form), 9, false);
        EXPECT_EQ(want, ok.rc) << x.name;
        EXPECT_EQ(C(-1, -1), ok.c) << x.name;
        Out bad = call(x, live(x.kind), 9999, 9, false);
        EXPECT_EQ(0, bad.rc) << x.name;
        EXPECT_EQ(0, call(x, -7, 1001, 9, false).rc) << x.name;
    }
    EXPECT_EQ(9, polInt(pol, KLPOL_INT_USER_CONTEXT));
    EXPECT_EQ(9, msgInt(msg, KLMSG_INT_USER_CONTEXT));
}

} // namespace
