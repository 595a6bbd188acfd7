// Fixture of the service tests: a private queue store, a real session opened on the
// queue-manager stand-in (its default policy pol, its connection con, its default send
// message msg), and handler functions registered in-process at chosen points of the policy.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hvqm_fixture.h"
#include "klsrv.h"
#include "session_env.h"

namespace srvtest {

// What one handler call saw; the queue-call records are copied at the call.
struct Seen {
    int point = 0; // handler value (1001... for queue-call points)
    int objPoint = 0;
    std::string ctxId, parmsId, custParms;
    HVOD od{};
    int32_t options = 0; // open or close options
    HVMD md{};
    HVPMO pmo{};
    klIpContext ctx{};
};

// The handler's action at a point: may change the records, set *suppress, *cc and *rc.
using Action =
    std::function<void(int point, klIpContext*, klIpParms*, int* suppress, int* cc, int* rc)>;

struct Handlers {
    std::vector<Seen> seen;
    Action act;
};

inline Handlers& handlers() {
    static Handlers h;
    return h;
}

extern "C" inline int srvTestHandler(void*, int, char*, int point, int custLen, char* cust, int,
                                     char*, int objPoint, klIpContext* ctx, klIpParms* parms,
                                     int* suppress, int* cc, int* rc) {
    Seen s;
    s.point = point;
    s.objPoint = objPoint;
    s.ctxId.assign(ctx->hdr.strucId, 8);
    s.ctx = *ctx;
    if (cust != nullptr) s.custParms.assign(cust, custLen);
    if (parms != nullptr) {
        s.parmsId.assign(parms->hdr.strucId, 8);
        if (s.parmsId == "PHOP    ") {
            s.od = *(HVOD*)parms->open.pObjectDescriptor;
            s.options = *parms->open.pOptions;
        } else if (s.parmsId == "PHCL    ") {
            s.options = *parms->close.pOptions;
        } else if (s.parmsId == "PHPT    ") {
            s.md = *(HVMD*)parms->put.pDescriptor;
            s.pmo = *(HVPMO*)parms->put.pPutOptions;
        }
    }
    handlers().seen.push_back(s);
    if (handlers().act) handlers().act(point, ctx, parms, suppress, cc, rc);
    return 1;
}

inline KLERRCODE ok() { return KLERRCODE{1, KL_ERR_OK, 0, KL_COMP_SERVICE}; }

// Journal entries of one call kind since the fixture's mark.
inline std::vector<HVQMJOURNAL> journal(const char* call, int32_t after = 0) {
    std::vector<HVQMJOURNAL> all(512), out;
    int32_t n = hvqmCtlJournalRead(after, all.data(), (int32_t)all.size());
    for (int32_t i = 0; i < n; i++)
        if (strcmp(all[i].call, call) == 0) out.push_back(all[i]);
    return out;
}

inline std::string field(const void* p, size_t n) {
    std::string s((const char*)p, strnlen((const char*)p, n));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class SrvTest : public HvqmTest {
  public:
    KLHSES ses = 0;
    KLHPOL pol = 0;
    KLHCON con = 0;
    KLHMSG msg = 0;
    KLHLIB lib = 0;
    HCONN hconn = 0;
    KLERRCODE st{};

    void SetUp() override {
        HvqmTest::SetUp();
        ASSERT_EQ(InitCommonServices("KLT", "0", ""), 0);
        handlers() = Handlers{};
        kltest::sessionFiles(dir);
        ses = kltest::createSession(dir);
        ASSERT_NE(0, ses);
        pol = klTzSesRemapHandle(ses, KLH_DEFAULT_POLICY, &st); // opens it, and policy 0
        ASSERT_NE(0, pol);
        setPol(KLPOL_INT_RETRY_INTERVAL, 1);
        msg = klTzSesRemapHandle(ses, KLH_DEFAULT_SEND_MESSAGE, &st); // sends of message 0
        ASSERT_NE(0, msg);
        openSession();
    }

    // The session goes, and with it its connection: the next test of the process connects
    // afresh, to its own store.
    void TearDown() override { kltest::deleteSession(&ses); }

    // Opens the session on the stand-in's default queue manager with its default policy;
    // con and hconn are its connection. The journal starts after the open's own calls.
    void openSession() {
        ASSERT_TRUE(kltest::openSession(ses, 1208));
        con = klTzSesGetConnectionHandle(ses, &st);
        ASSERT_NE(0, con);
        hconn = klTzConGetHvhConn(con, ses, &st);
        hvqmCtlJournalClear();
    }
    // Closes the session: its connection object is gone until the next open.
    void closeSession() {
        ASSERT_TRUE(kltest::closeSession(ses));
        con = 0;
        hconn = 0;
    }

    // The queue manager reports this platform (1: simulated groups) from the next connect;
    // the session's connection is opened again to learn it.
    void usePlatform(int platform) {
        ASSERT_TRUE(klTzConClose(con, pol, &st)) << std::hex << st.code;
        ASSERT_EQ(0, hvqmCtlDefineQmgr(HVQM_DEFAULT_QMGR, 1208, platform));
        ASSERT_TRUE(klTzConOpen(con, pol, &st)) << std::hex << st.code;
        hconn = klTzConGetHvhConn(con, ses, &st);
        hvqmCtlJournalClear();
    }

    KLHMSG newMessage(const char* name) {
        KLHMSG m = klTzMsgCreate(0, -1, name, &st);
        EXPECT_NE(0, m);
        klTzMsgSetSessionHandle(m, ses, &st);
        return m;
    }

    KLHSRV service(int type, const std::string& name, const std::string& queue = "") {
        KLHSRV h = klTzSrvCreate(type, -1, name.c_str(), &st);
        EXPECT_NE(0, h) << std::hex << st.code;
        klTzSrvSetSessionHandle(h, ses, &st);
        if (!queue.empty()) setStr(h, KLSRV_STR_Q_NAME, queue);
        return h;
    }
    static klTzService* rec(KLHSRV h) { return klTzSrvFromHandle(h); }

    void setPol(int id, int v) {
        KLERRCODE s;
        ASSERT_TRUE(klTzPolSetIntProps(pol, 1, &id, &v, &s)) << id << " " << std::hex << s.code;
    }
    void setPolStr(int id, const std::string& v) {
        KLERRCODE s;
        ASSERT_TRUE(klTzPolSetStringProp(pol, id, (int)v.size(), (char*)v.c_str(), &s)) << id;
    }
    bool setInt(KLHSRV h, int id, int v) { return klTzSrvSetIntProps(h, 1, &id, &v, &st); }
    int getInt(KLHSRV h, int id) {
        int v = 0x5A5A5A5A;
        EXPECT_TRUE(klTzSrvGetIntProps(h, 1, &id, &v, &st)) << id;
        return v;
    }
    bool setStr(KLHSRV h, int id, const std::string& v) {
        return klTzSrvSetStringProp(h, id, (int)v.size(), (char*)v.c_str(), &st);
    }
    std::string getStr(KLHSRV h, int id) {
        char buf[600];
        int len = -1;
        EXPECT_TRUE(klTzSrvGetStringProp(h, id, sizeof buf, &len, buf, &st)) << id;
        return std::string(buf, len > 0 ? len : 0);
    }
    void setMsgInt(KLHMSG m, int id, int v) {
        KLERRCODE s;
        ASSERT_TRUE(klTzMsgSetIntProps(m, 1, &id, &v, &s)) << id;
    }
    int msgInt(KLHMSG m, int id) {
        KLERRCODE s;
        int v = 0;
        EXPECT_TRUE(klTzMsgGetIntProps(m, 1, &id, &v, &s)) << id;
        return v;
    }
    std::string msgStr(KLHMSG m, int id) {
        KLERRCODE s;
        char buf[600];
        int len = 0;
        EXPECT_TRUE(klTzMsgGetStringProp(m, id, sizeof buf, &len, buf, &s)) << id;
        return std::string(buf, len);
    }
    void setMsgStr(KLHMSG m, int id, const std::string& v) {
        KLERRCODE s;
        ASSERT_TRUE(klTzMsgSetStringProp(m, id, (int)v.size(), v.c_str(), &s)) << id;
    }
    void addElement(KLHMSG m, const char* name, const char* value) {
        KLERRCODE s;
        ASSERT_TRUE(klTzMsgAddElement(m, -1, name, KLELEM_KIND_LITERAL, -1, value,
                                      KLELEM_KIND_LITERAL, 0, nullptr, KLELEM_KIND_LITERAL, &s));
    }
    int elementCount(KLHMSG m) {
        KLERRCODE s;
        int n = -1;
        klTzMsgGetElementCount(m, &n, &s);
        return n;
    }

    // Handler functions of this process at the given points (indexes 0..41) of the policy.
    void handle(std::initializer_list<int> points, Action act = nullptr) {
        handlers().act = act;
        KLERRCODE s;
        if (lib == 0) lib = klTzLibCreate(0, -1, (char*)"SRV.HANDLERS", &s);
        for (int p : points) {
            int cc = 0, rc = 0;
            klLibRegisterFunction(lib, p, srvTestHandler, &cc, &rc);
        }
        klTzPolicy* p = (klTzPolicy*)klObjResolve(&klPolKind, pol, nullptr);
        if (p->invList == nullptr) {
            KLLIBINV* e = (KLLIBINV*)klMalloc("KLLIBINV", sizeof(KLLIBINV));
            memset(e, 0, sizeof *e);
            memcpy(e->strucId, "LBIN    ", 8);
            e->version = 1;
            e->hLib = lib;
            p->invList = e;
        }
        klTzLibGetSupportedFunctions(lib, p->usedFlags, &s);
    }

    void defineModel(const std::string& name, int32_t defn = HVQDT_TEMPORARY_DYNAMIC) {
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        a.queueType = HVQT_MODEL;
        a.definitionType = defn;
        ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, name.c_str(), &a, 1));
    }
    static int32_t depth(const std::string& q) {
        int32_t total = -1, avail = -1;
        hvqmCtlQueueDepth(nullptr, q.c_str(), &total, &avail);
        return total;
    }

    // Gets the next message of a queue through the session's connection (no wait).
    Rc getFrom(const std::string& q, std::string* data, HVMD* md) {
        HOBJ ho = 0;
        Rc r = open(hconn, q, HVOO_INPUT_SHARED, &ho);
        if (!(r == OK())) return r;
        HVMD local = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Version = HVGMO_VERSION_2;
        gmo.Options = HVGMO_NO_SYNCPOINT;
        gmo.MatchOptions = HVMO_NONE;
        std::vector<char> buf(1 << 21);
        int32_t len = 0;
        HVGET(hconn, ho, md ? md : &local, &gmo, (int32_t)buf.size(), buf.data(), &len, &r.cc,
              &r.rc);
        if (data) data->assign(buf.data(), len > 0 ? len : 0);
        Rc c;
        HVCLOSE(hconn, &ho, HVCO_NONE, &c.cc, &c.rc);
        return r;
    }

    // A message got from a queue, its headers decoded into elements (name, value).
    struct Got {
        Rc r;
        HVMD md = HVMD_DEFAULT;
        std::string raw;
        std::vector<std::pair<std::string, std::string>> elements;
        std::string data; // what follows the headers
        std::string format() const { return std::string(md.Format, 8); }
        int count(const std::string& name) const {
            int n = 0;
            for (const auto& e : elements) n += e.first == name;
            return n;
        }
    };
    Got receive(const std::string& q) {
        Got g;
        g.r = getFrom(q, &g.raw, &g.md);
        if (!(g.r == OK())) return g;
        KLHMSG m = newMessage("SRV.GOT");
        KLERRCODE s;
        klTzMsgSetStringProp(m, KLMSG_STR_FORMAT, 8, g.md.Format, &s);
        int id = KLMSG_INT_CCSID, ccsid = g.md.CodedCharSetId;
        klTzMsgSetIntProps(m, 1, &id, &ccsid, &s);
        if (!klTzMsgUpdated(m, (int)g.raw.size(), (void*)g.raw.data(), &s))
            ADD_FAILURE() << std::hex << s.code << " " << g.format();
        int n = elementCount(m);
        for (int i = 0; i < n; i++) {
            char name[600], value[600], type[64];
            int nl = 0, vl = 0, tl = 0;
            klTzMsgGetElement(m, i, sizeof name, sizeof value, sizeof type, &nl, name,
                              KLELEM_KIND_LITERAL, &vl, value, KLELEM_KIND_LITERAL, &tl, type,
                              KLELEM_KIND_LITERAL, &s);
            g.elements.emplace_back(std::string(name, nl), std::string(value, vl));
        }
        size_t headers = 0;
        if (g.format() == "HVHRF   " || g.format() == "HVHRF2  ") {
            // RFH and RFH2 keep their length at offset 8
            int32_t len = 0;
            memcpy(&len, g.raw.data() + 8, 4);
            headers = (size_t)len;
        }
        g.data = g.raw.substr(headers < g.raw.size() ? headers : g.raw.size());
        klTzMsgDelete(&m, &s);
        return g;
    }
};

} // namespace srvtest
