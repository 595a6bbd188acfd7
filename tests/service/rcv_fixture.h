// Fixture of the receive tests: a private queue store, a session double that is open with a
// real connection to the local queue manager, a policy with a short wait, a receiver on Q1, a
// receive message, and short forms of puts, journal reads and receives.
#ifndef KLT_TEST_RCV_FIXTURE_H
#define KLT_TEST_RCV_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../hvqm/hvqm_fixture.h"
#include "../message/session_double.h"
#include "klbind.h"
#include "klpol.h"
#include "klsrvrcv.h"

class RcvTest : public HvqmTest {
protected:
    KLHSES ses = 0;
    KLHCON con = 0;
    KLHPOL pol = 0;
    KLHSRV rcv = 0;
    KLHMSG msg = 0;
    KLERRCODE st{};

    void SetUp() override {
        HvqmTest::SetUp();
        ASSERT_EQ(0, InitCommonServices("KLT", "0", ""));
        klSetTransportPreference("HVSERVER");
        defineQ("Q1", [](HVQMQATTRS& a) {
            a.backoutThreshold = 2;
            strcpy(a.backoutRequeueQName, "DEAD.Q");
        });
        defineQ("DEAD.Q");
        defineQ("REPLY.Q");
        ses = sesDoubleCreate();
        pol = newPolicy("P");
        con = klTzConCreate(0, -1, (char*)"CON", &st);
        ASSERT_NE(0, con) << std::hex << st.code;
        ASSERT_TRUE(klTzConSetSessionHandle(con, ses, &st));
        ASSERT_TRUE(klTzConOpen(con, pol, &st)) << std::hex << st.code;
        sesDoubleOpen(ses, 1208, 2);
        sesDoubleSetConnection(ses, con);
        rcv = newService(KLSRV_TYPE_RECEIVER, "Q1");
        msg = newMessage("RCV");
        hvqmCtlJournalClear();
    }

    KLHPOL newPolicy(const char* name) {
        KLHPOL p = klTzPolCreate(0, -1, (char*)name, &st);
        EXPECT_NE(0, p) << std::hex << st.code;
        klTzPolSetSessionHandle(p, ses, &st);
        setPol(p, KLPOL_INT_WAIT_INTERVAL, 50);
        return p;
    }
    void setPol(KLHPOL p, int id, int value) {
        EXPECT_TRUE(klTzPolSetIntProps(p, 1, &id, &value, &st)) << id << " " << std::hex << st.code;
    }
    KLHSRV newService(int type, const char* queue) {
        KLHSRV s = klTzSrvCreate(type, -1, queue, &st);
        EXPECT_NE(0, s) << std::hex << st.code;
        EXPECT_TRUE(klTzSrvSetSessionHandle(s, ses, &st));
        return s;
    }
    KLHMSG newMessage(const char* name) {
        KLHMSG m = klTzMsgCreate(0, -1, name, &st);
        EXPECT_NE(0, m) << std::hex << st.code;
        klTzMsgSetSessionHandle(m, ses, &st);
        return m;
    }
    // A receiver on a queue of its own, defined afresh.
    KLHSRV freshReceiver(const std::string& q, int type = KLSRV_TYPE_RECEIVER) {
        defineQ(q);
        return newService(type, q.c_str());
    }
    klTzService* srvRec(KLHSRV s) { return klTzSrvFromHandle(s); }

    HCONN hconn() { return klTzConGetHvhConn(con, &st); }
    // A put-one on the library's own connection (the same thread shares one connection).
    void putMsg(const std::string& q, const std::string& data, HVMD* md = nullptr,
                int32_t opts = HVPMO_NO_SYNCPOINT) {
        HVOD od = HVOD_DEFAULT;
        setName(od.ObjectName, 48, q);
        HVMD local = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = opts;
        Rc r;
        klDynHVPUT1(hconn(), &od, md ? md : &local, &pmo, (int32_t)data.size(),
                    (void*)data.data(), &r.cc, &r.rc);
        ASSERT_EQ(OK(), r);
    }
    static int32_t depth(const std::string& q) {
        int32_t total = -1, available = -1;
        EXPECT_EQ(0, hvqmCtlQueueDepth(nullptr, q.c_str(), &total, &available));
        return total;
    }
    // The journal's entries of one call kind since the last clear.
    static std::vector<HVQMJOURNAL> calls(const char* kind) {
        std::vector<HVQMJOURNAL> all(256), out;
        int n = hvqmCtlJournalRead(0, all.data(), (int32_t)all.size());
        for (int i = 0; i < n; i++)
            if (strcmp(all[i].call, kind) == 0) out.push_back(all[i]);
        return out;
    }
    // The receive message's data.
    std::string data(KLHMSG m) {
        std::string out(70000, '\0');
        int len = 0;
        KLERRCODE s;
        klTzMsgReadBytes(m, (int)out.size(), &len, &out[0], &s);
        out.resize(len > 0 ? len : 0);
        return out;
    }
    int msgInt(KLHMSG m, int id) {
        int v = -99;
        KLERRCODE s;
        EXPECT_TRUE(klTzMsgGetIntProps(m, 1, &id, &v, &s)) << id;
        return v;
    }
    std::string msgStr(KLHMSG m, int id) {
        char buf[600];
        int len = 0;
        KLERRCODE s;
        EXPECT_TRUE(klTzMsgGetStringProp(m, id, sizeof buf, &len, buf, &s)) << id;
        return std::string(buf, len > 0 ? len : 0);
    }
    // A receive into the message's own buffer.
    bool receive(KLHPOL p = 0, KLHMSG sel = 0, KLHSRV resp = 0) {
        return klTzSrvReceive(rcv, p ? p : pol, sel, 0, nullptr, nullptr, msg, resp, &st);
    }
};

#endif
