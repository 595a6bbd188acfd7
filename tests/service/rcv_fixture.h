// Fixture of the receive tests: the service fixture (store, open session double, policy,
// connection, in-process handlers) with a short wait, a receiver on Q1 (backout threshold 2,
// requeue queue DEAD.Q), and short forms of puts and receives.
#ifndef KLT_TEST_RCV_FIXTURE_H
#define KLT_TEST_RCV_FIXTURE_H

#include <string>

#include "klbind.h"
#include "klsrvrcv.h"
#include "srv_fixture.h"

using srvtest::journal;

class RcvTest : public srvtest::SrvTest {
  public:
    using SrvTest::msg;
    using SrvTest::newMessage;
    using SrvTest::pol;
    using SrvTest::setPol;
    using SrvTest::st;
    KLHSRV rcv = 0;

    void SetUp() override {
        SrvTest::SetUp();
        defineQ("Q1", [](HVQMQATTRS& a) {
            a.backoutThreshold = 2;
            strcpy(a.backoutRequeueQName, "DEAD.Q");
        });
        defineQ("DEAD.Q");
        defineQ("REPLY.Q");
        setPol(KLPOL_INT_WAIT_INTERVAL, 50);
        rcv = service(KLSRV_TYPE_RECEIVER, "Q1");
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
    // A receiver on a queue of its own, defined afresh.
    KLHSRV freshReceiver(const std::string& q, int type = KLSRV_TYPE_RECEIVER) {
        defineQ(q);
        return service(type, q);
    }
    // A put-one on the session's connection (one thread shares one connection).
    void putMsg(const std::string& q, const std::string& data, HVMD* md = nullptr,
                int32_t opts = HVPMO_NO_SYNCPOINT) {
        HVOD od = HVOD_DEFAULT;
        setName(od.ObjectName, 48, q);
        HVMD local = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = opts;
        Rc r;
        klDynHVPUT1(hconn, &od, md ? md : &local, &pmo, (int32_t)data.size(), (void*)data.data(),
                    &r.cc, &r.rc);
        ASSERT_EQ(OK(), r);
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
    // A receive of Q1 into the message's own buffer.
    bool receive(KLHPOL p = 0, KLHMSG sel = 0, KLHSRV resp = 0) {
        return klTzSrvReceive(rcv, p ? p : pol, sel, 0, nullptr, nullptr, msg, resp, &st);
    }
};

#endif
