// Receiver and policy properties, distribution lists.
#include <string>

#include "api2_fixture.h"

using namespace apitest;

namespace {

using ApiRcvProps = Api2Test;

// The 600 bytes hold the longest name set in these tests, 512 characters. The string is built from
// buf and len, so a name with a zero byte inside comes back whole, and "?" tells a failed call
// from an empty name.
std::string queueName(KLHSRV h) {
    char buf[600];
    KLLONG len = -77;
    if (!klRcvGetQueueName(h, sizeof buf, &len, buf, nullptr, nullptr)) return "?";
    return std::string(buf, len);
}
// The result code is not looked at: v starts at -77, so a call that writes nothing yields a value
// that none of the expected types should match.
KLLONG defnType(KLHSRV h) {
    KLLONG v = -77;
    klRcvGetDefnType(h, &v, nullptr, nullptr);
    return v;
}

TEST_F(ApiRcvProps, DefinitionTypes) {
    KLHSRV fresh = receiver("RX"), pre = receiver("SP.PRE"), dyn = receiver("SP.DYN");
    EXPECT_EQ(KLSRV_DEFN_UNKNOWN, defnType(fresh));
    EXPECT_EQ("RX", queueName(fresh));
    EXPECT_EQ(KLSRV_DEFN_PREDEFINED, defnType(pre));
    EXPECT_EQ(KLSRV_DEFN_PERM_DYNAMIC, defnType(dyn));
    ASSERT_EQ(1, klRcvOpen(pre, 0, &c.cc, &c.rr)) << c;
    EXPECT_EQ(KLSRV_DEFN_PREDEFINED, defnType(pre));
    EXPECT_EQ("Q.API.2", queueName(pre));
    ASSERT_EQ(1, klRcvOpen(dyn, 0, &c.cc, &c.rr)) << c;
    // Read after the open, because the open replaces SP.DYN's name with a generated one. The later
    // comparison needs this exact text, as only its prefix is known beforehand.
    std::string generated = queueName(dyn);
    EXPECT_EQ(KLSRV_DEFN_TEMP_DYNAMIC, defnType(dyn));
    EXPECT_EQ(0u, generated.find("API.TMP.")) << generated;
    EXPECT_EQ(std::string::npos, generated.find(' '));
    ASSERT_EQ(1, klRcvClose(dyn, 0, &c.cc, &c.rr)) << c;
    // Closing undoes neither change: the receiver keeps the temporary dynamic type and the
    // generated name it got on open.
    EXPECT_EQ(KLSRV_DEFN_TEMP_DYNAMIC, defnType(dyn));
    EXPECT_EQ(generated, queueName(dyn));
    KLLONG v = -77;
    EXPECT_EQ(0, klRcvGetDefnType(fresh, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 102), c);
    // A policy's handle is refused as a receiver's with 2/12, and v must still hold its starting
    // -77 afterwards.
    EXPECT_EQ(0, klRcvGetDefnType(wait, &v, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 12), c);
    EXPECT_EQ(-77, v);
}

// The rows run in order on one receiver, and each checks the name left behind. A refused row
// therefore expects the name of the last accepted one: after the 512 N's are set, the four
// refusals that follow must all still read back 512 N's.
TEST_F(ApiRcvProps, SetQueueName) {
    KLHSRV r = receiver("RX");
    std::string n512(512, 'N');
    struct Row {
        KLLONG len;
        const char* name;
        Codes codes;
        std::string after;
    } rows[] = {
        {-1, "Q.API.1", C(0, 0), "Q.API.1"},
        {512, n512.c_str(), C(0, 0), n512},
        {513, n512.c_str(), C(2, 94), n512},
        {-2, "X", C(2, 94), n512},
        {0, nullptr, C(2, 95), n512},
        {3, nullptr, C(2, 95), n512},
        {0, "X", C(0, 0), ""},
        {4, "A\0 B", C(0, 0), std::string("A\0 B", 4)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.len);
        // The left side is a bool, so success has to return exactly 1 and failure exactly 0.
        // Length -1 takes the name up to its terminator, while a length of 0 or more is taken as
        // given: 4 keeps the zero byte inside "A\0 B", and 0 empties the name.
        EXPECT_EQ(row.codes.cc == 0, klRcvSetQueueName(r, row.len, (char*)row.name, &c.cc, &c.rr));
        EXPECT_EQ(row.codes, c);
        EXPECT_EQ(row.after, queueName(r));
    }
    // 48 is the longest name that opens; the length is checked on open, not on set.
    std::string n49(49, 'Q');
    ASSERT_EQ(1, klRcvSetQueueName(r, -1, (char*)n49.c_str(), &c.cc, &c.rr));
    EXPECT_EQ(0, klRcvOpen(r, 0, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 94), c);
    KLHSRV open = receiver("SP.Q1");
    ASSERT_EQ(1, klRcvOpen(open, 0, &c.cc, &c.rr));
    // An open receiver refuses a new name with 2/32. The same call goes through once the receiver
    // is closed, which shows that the state and not the name was the reason.
    EXPECT_EQ(0, klRcvSetQueueName(open, -1, (char*)"Q.API.2", &c.cc, &c.rr));
    EXPECT_EQ(C(2, 32), c);
    klRcvClose(open, 0, nullptr, nullptr);
    EXPECT_EQ(1, klRcvSetQueueName(open, -1, (char*)"Q.API.2", &c.cc, &c.rr));
    EXPECT_EQ("Q.API.2", queueName(open));
}

TEST_F(ApiRcvProps, GetQueueName) {
    KLHSRV r = receiver("RX");
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    KLLONG len = -77;
    // Buffer length 0 with a null buffer asks for the length alone: "RX" gives 2.
    EXPECT_EQ(1, klRcvGetQueueName(r, 0, &len, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(2, len);
    // A buffer of exactly the name's length is enough. No terminator is written then, so the third
    // byte stays '#', and the length pointer may be null.
    EXPECT_EQ(1, klRcvGetQueueName(r, 2, nullptr, buf, &c.cc, &c.rr));
    EXPECT_EQ("RX##", std::string(buf, 4));
    // With a buffer too short (1) or a negative length, the name's full length is still reported,
    // so a caller can size its buffer from the failed call, but not a byte of the buffer is
    // written.
    for (KLLONG bl : {1, -1}) {
        len = -77;
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(0, klRcvGetQueueName(r, bl, &len, buf, &c.cc, &c.rr));
        EXPECT_EQ(C(2, 98), c);
        EXPECT_EQ(2, len);
        EXPECT_EQ('#', buf[0]);
    }
    // Reset so that the 2/96 refusal below can be seen to leave len alone, unlike the 2/98 refusal
    // above, which reports the length.
    len = -77;
    EXPECT_EQ(0, klRcvGetQueueName(r, 0, nullptr, buf, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 97), c);
    EXPECT_EQ(0, klRcvGetQueueName(r, 4, &len, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 96), c);
    EXPECT_EQ(-77, len);
    // One byte more than the name needs: the terminator is added as the third byte, and the fourth
    // is still '#' from the last fill.
    EXPECT_EQ(1, klRcvGetQueueName(r, 3, &len, buf, &c.cc, &c.rr));
    EXPECT_EQ(std::string("RX\0#", 4), std::string(buf, 4));
}

TEST_F(ApiRcvProps, WaitTime) {
    struct Row {
        KLHPOL h;
        int rc;
        Codes codes;
        KLLONG value;
    } rows[] = {
        {policy("P.NEW"), 1, C(0, 0), -1},
        {policy("POL.W5000"), 1, C(0, 0), 5000},
        {wait, 1, C(0, 0), 300},
        {KLH_DEFAULT_POLICY, 0, C(2, 422), -77},
        {KLH_SYNCPOINT_POLICY, 0, C(2, 422), -77},
        {receiver("RX"), 0, C(2, 11), -77},
        {0, 0, C(2, 11), -77},
    };
    // Refused rows expect -77, the starting value, so a refusal must not write the output. The two
    // predefined policy handles get 2/422, while a handle of another kind and 0 get 2/11.
    for (const auto& r : rows) {
        KLLONG v = -77;
        EXPECT_EQ(r.rc, klPolGetWaitTime(r.h, &v, &c.cc, &c.rr)) << r.h;
        EXPECT_EQ(r.codes, c) << r.h;
        EXPECT_EQ(r.value, v) << r.h;
    }
    EXPECT_EQ(0, klPolGetWaitTime(wait, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 99), c);
}

// ---- distribution lists --------------------------------------------------------------------

class ApiDst : public Api2Test {
  protected:
    bool traced() const override { return true; }
    std::string memberName(KLHSRV s) {
        char buf[64];
        KLLONG len = 0;
        if (!klSndGetName(s, sizeof buf, &len, buf, nullptr, nullptr)) return "?";
        return std::string(buf, len);
    }
};

TEST_F(ApiDst, CountAndMembers) {
    KLHDST dl = distList("DL.THREE");
    KLLONG n = -77;
    EXPECT_EQ(1, klDstGetSenderCount(dl, &n, &c.cc, &c.rr));
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ(3, n);
    EXPECT_EQ(0, klDstGetSenderCount(dl, nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 118), c);
    const char* names[] = {"SP.Q1", "SP.Q2", "SP.Q3"};
    // The indexes are out of order and partly repeated, so the answer has to depend on the index
    // alone and not on the previous call.
    for (int i : {2, 0, 1, 1, 2}) {
        KLHSRV s = klDstGetSenderHandle(dl, i, &c.cc, &c.rr);
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ(names[i], memberName(s)) << i;
    }
    // Valid indexes of the three members are 0 to 2, so 3 is the first one past the end.
    for (KLLONG bad : {3, -1}) {
        EXPECT_EQ(0, klDstGetSenderHandle(dl, bad, &c.cc, &c.rr));
        EXPECT_EQ(C(2, 58), c);
        LastError e;
        klDstGetLastError(dl, 0, nullptr, nullptr, &e.secondary, &e.cc, &e.rr);
        EXPECT_EQ(58, e.rr);
        // The refusal is also kept as the list's own last error. Clearing it makes the second pass
        // prove that its own call stored the 58, not the first one's.
        klDstClearErrorCodes(dl, nullptr, nullptr);
    }
    EXPECT_NE(0, klDstGetSenderHandle(dl, 0, nullptr, nullptr));
}

// Every handle takes the global lock, none is screened: 0 and -6 are the list's handle error.
TEST_F(ApiDst, SenderHandleTakesOnlyTheGlobalLock) {
    std::string before = trace();
    if (before.empty()) GTEST_SKIP() << kltest::kTraceOfAnEarlierTest;
    for (int32_t h : {0, -6}) {
        EXPECT_EQ(0, klDstGetSenderHandle(h, 0, &c.cc, &c.rr));
        EXPECT_EQ(C(2, 12), c);
    }
    // Only what was added after the first reading is searched, since earlier calls may have
    // written the same texts. The texts must match the trace letter by letter, spelling included.
    std::string lines = trace().substr(before.size());
    EXPECT_EQ(std::string::npos, lines.find("Detected a NULL handle"));
    EXPECT_EQ(std::string::npos, lines.find("Handle synonym"));
    EXPECT_NE(std::string::npos, lines.find("klLOCK_SESSION getting gobal lock")) << lines;
    EXPECT_NE(std::string::npos, lines.find("klUNLOCK_GLOBAL() 0"));
}

// Runs once with a list put in a single call and once with one put per member: the journal must
// show 1 or 3 puts, while the members' queues get the same result either way.
TEST_F(ApiDst, SendToEveryMember) {
    for (int dists : {1, 0}) {
        SCOPED_TRACE(dists);
        KLHSES s = 0;
        KLHDST dl = listSession(dists, &s);
        Codes k;
        std::string d = "to all " + std::to_string(dists);
        // Taken after the session and list are made, so that only the puts of the send below are
        // counted.
        int32_t mark = journalEnd();
        ASSERT_EQ(1,
                  klDstSend(dl, 0, 0, (KLLONG)d.size(), (unsigned char*)d.data(), 0, &c.cc, &c.rr))
            << c;
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ(dists ? 1 : 3, journalled("HVPUT", mark));
        for (const char* sp : {"SP.Q1", "SP.Q2", "SP.Q3"}) {
            KLHSRV r = klSesCreateReceiver(s, (char*)sp, &k.cc, &k.rr);
            KLHPOL w = klSesCreatePolicy(s, (char*)"POL.WAIT", &k.cc, &k.rr);
            EXPECT_EQ(d, receive(r, w)) << sp;
            // A second receive finds nothing, so each queue got exactly one copy.
            EXPECT_EQ("", receive(r, w)) << sp;
        }
        klSesDelete(&s, nullptr, nullptr);
    }
}

TEST_F(ApiDst, OneMemberPutInhibited) {
    HVQMQATTRS a;
    ASSERT_EQ(0, hvqmCtlQueueAttrs(kQmgr, "Q.API.2", &a));
    // The attributes are read first and only this one is changed, so the queue is defined again
    // with its other settings as they were.
    a.inhibitPut = 1;
    ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, "Q.API.2", &a, 1));
    KLHDST dl = distList("DL.THREE");
    // A partly failed send still returns 1. The warning 1/119 says that some member failed, and
    // the reason, here 113, is found only on that member.
    EXPECT_EQ(1, klDstSend(dl, 0, 0, 1, (unsigned char*)"x", 0, &c.cc, &c.rr));
    EXPECT_EQ(C(1, 119), c);
    EXPECT_EQ(1, depth("Q.API.1"));
    EXPECT_EQ(0, depth("Q.API.2"));
    EXPECT_EQ(1, depth("Q.API.3"));
    LastError e;
    klSndGetLastError(klDstGetSenderHandle(dl, 1, nullptr, nullptr), 0, nullptr, nullptr,
                      &e.secondary, &e.cc, &e.rr);
    EXPECT_EQ(113, e.rr);
}

// The recipe the codes page gives for 119: clear each member's errors, send, read each
// member: exactly the members the send did not reach hold a failure. A send changes only the
// members that failed, so one that an earlier send failed and this one reached reads as failed
// until cleared.
TEST_F(ApiDst, ClearedMembersNameExactlyThoseThatFailed) {
    const char* queues[] = {"Q.API.1", "Q.API.2", "Q.API.3"};
    auto setFull = [&](int i, bool full) {
        HVQMQATTRS a;
        ASSERT_EQ(0, hvqmCtlQueueAttrs(kQmgr, queues[i], &a));
        // A maximum depth of 0 makes even an empty queue full, so no messages have to be put
        // first.
        a.maxDepth = full ? 0 : 5000;
        ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, queues[i], &a, 1));
    };
    for (int dists : {1, 0}) {
        SCOPED_TRACE(dists);
        KLHSES s = 0;
        KLHDST dl = listSession(dists, &s);
        KLHSRV m[3];
        for (int i = 0; i < 3; i++) m[i] = klDstGetSenderHandle(dl, i, nullptr, nullptr);
        // One send: the list's codes, the members whose last error is a failure (each 2/114)
        // and those whose queue the message did not reach.
        struct Outcome {
            Codes list;
            std::string failed, missed;
        };
        // Members are named by their number from 1, so "13" means indexes 0 and 2. A missed member
        // is one whose queue depth did not change, which is measured apart from the error codes.
        // The checks inside must be EXPECT, because ASSERT does not compile in a function that
        // returns a value.
        auto sendOnce = [&](bool clear) {
            Outcome o;
            int32_t before[3];
            for (int i = 0; i < 3; i++) {
                before[i] = depth(queues[i]);
                if (clear) {
                    EXPECT_EQ(1, klSndClearErrorCodes(m[i], nullptr, nullptr));
                }
            }
            klDstSend(dl, 0, 0, 1, (unsigned char*)"x", 0, &o.list.cc, &o.list.rr);
            for (int i = 0; i < 3; i++) {
                LastError e;
                klSndGetLastError(m[i], 0, nullptr, nullptr, &e.secondary, &e.cc, &e.rr);
                if (e.cc == 2) {
                    EXPECT_EQ(114, e.rr) << i;
                    o.failed += std::to_string(i + 1);
                }
                if (depth(queues[i]) == before[i]) o.missed += std::to_string(i + 1);
            }
            return o;
        };
        struct Step {
            int full; // the member whose queue is full, 0 for none
            bool clear;
            Codes list;
            const char* failed;
            const char* missed;
        } steps[] = {
            {1, true, C(1, 119), "1", "1"},
            {3, false, C(1, 119), "13", "3"}, // member 1 keeps the first send's failure
            {3, true, C(1, 119), "3", "3"},
            {0, false, C(0, 0), "3", ""},
            {0, true, C(0, 0), "", ""},
        };
        for (const Step& st : steps) {
            SCOPED_TRACE(std::to_string(st.full) + (st.clear ? " cleared" : ""));
            // All three queues are set at every step, which also lifts the limit of the step
            // before. The steps depend on their order: the fourth fills no queue and clears
            // nothing, so member 3 still shows the failure of the third although the message
            // reached it.
            for (int i = 0; i < 3; i++) setFull(i, st.full == i + 1);
            Outcome o = sendOnce(st.clear);
            EXPECT_EQ(st.list, o.list);
            EXPECT_EQ(st.failed, o.failed);
            EXPECT_EQ(st.missed, o.missed);
        }
        klSesDelete(&s, nullptr, nullptr);
    }
}

// A member whose queue was not defined when the list was opened: a list put once for every
// member repeats that member's open reason, also once the queue is defined, until the list is
// opened again; sent member by member it is opened by its next send.
TEST_F(ApiDst, MemberQueueDefinedAfterTheOpen) {
    for (int dists : {1, 0}) {
        SCOPED_TRACE(dists);
        // Deleted in each pass, because the pass before defined it again.
        ASSERT_EQ(0, hvqmCtlDeleteQueue(kQmgr, "Q.API.2"));
        KLHSES s = 0;
        KLHDST dl = listSession(dists, &s);
        KLHSRV m2 = klDstGetSenderHandle(dl, 1, nullptr, nullptr);
        ASSERT_EQ(1, klDstOpen(dl, 0, &c.cc, &c.rr));
        EXPECT_EQ(C(1, 119), c);
        defineQueue("Q.API.2", false);
        // Q.API.1 keeps the messages of the earlier pass, so its count is checked against this
        // starting depth. Q.API.2 is made anew and is checked from 0.
        int32_t q1 = depth("Q.API.1");
        // The open left its failure on this member. Without the clear, the error read after the
        // send could be the open's and would prove nothing about the send.
        klSndClearErrorCodes(m2, nullptr, nullptr);
        EXPECT_EQ(1, klDstSend(dl, 0, 0, 1, (unsigned char*)"x", 0, &c.cc, &c.rr));
        LastError e;
        klSndGetLastError(m2, 0, nullptr, nullptr, &e.secondary, &e.cc, &e.rr);
        if (dists) {
            EXPECT_EQ(C(1, 119), c);
            EXPECT_EQ(2, e.cc);
            EXPECT_EQ(49, e.rr);
            EXPECT_EQ(2085, e.secondary);
            EXPECT_EQ(0, depth("Q.API.2"));
            ASSERT_EQ(1, klDstClose(dl, 0, &c.cc, &c.rr)) << c;
            ASSERT_EQ(1, klDstOpen(dl, 0, &c.cc, &c.rr)) << c;
            EXPECT_EQ(C(0, 0), c);
            EXPECT_EQ(1, klDstSend(dl, 0, 0, 1, (unsigned char*)"x", 0, &c.cc, &c.rr));
        } else {
            EXPECT_EQ(0, e.cc);
        }
        // The codes are those of the last send in either mode: the one after reopening for a
        // single put, the only one otherwise. Hence Q.API.1 grows by 2 or by 1, while Q.API.2
        // holds one message in both.
        EXPECT_EQ(C(0, 0), c);
        EXPECT_EQ(1, depth("Q.API.2"));
        EXPECT_EQ(q1 + (dists ? 2 : 1), depth("Q.API.1")) << "every send reached the others";
        klSesDelete(&s, nullptr, nullptr);
    }
}

TEST_F(ApiDst, SendRefusals) {
    KLHDST dl = distList("DL.THREE");
    struct Row {
        int32_t h;
        KLHPOL pol;
        Codes codes;
    } rows[] = {
        {-5, 0, C(2, 422)},
        {-10, 0, C(2, 422)},
        {-2, 0, C(2, 12)},
        {-4, 0, C(2, 12)},
        {0, 0, C(2, 12)},
        {wait, 0, C(2, 12)},
        {dl, policy("POL.NOIMPL"), C(2, 60)},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(0, klDstSend(r.h, r.pol, 0, 1, (unsigned char*)"x", 0, &c.cc, &c.rr)) << r.h;
        EXPECT_EQ(r.codes, c) << r.h;
    }
    // The last row has a usable list and is refused for its policy alone, so the empty queue shows
    // that the refusal comes before anything is put to the first member.
    EXPECT_EQ(0, depth("Q.API.1"));
}

} // namespace
