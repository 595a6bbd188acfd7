// The main flows of the C object interface with one allocation failing, for every allocation
// the flow makes (sampled when there are many, see alloc_sweep.h): each run ends in success or
// with completion 2 and reason 16 (or a warning the flow goes on from), leaks nothing, leaves
// each queue holding whole messages or none, and the same flow then succeeds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "hvqm_fixture.h"
#include "hvqmctl.h"
#include "klmsg.h"
#include "klt.h"

using allocsweep::Outcome;

namespace {

constexpr const char* kQmgr = "QM.API";
const char* const kQueues[] = {"Q.API.1",     "Q.API.2",      "Q.API.3",
                               "Q.API.REPLY", "Q.API.BROKER", "Q.API.SUBQ"};

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// What a flow works on, made afresh in each child.
struct World {
    std::string dir;
    KLHSES ses = 0, server = 0;
    KLHPOL wait = 0, nowait = 0;
    KLHSRV snd = 0, rcv = 0, replyRcv = 0, srvRcv = 0, resp = 0, pub = 0, sub = 0;
    KLHMSG out = 0, in = 0, cmd = 0, srvIn = 0, srvOut = 0;
    KLHDST dst = 0;
    KLLONG cc = 0, rr = 0;

    // The store with the queue manager and the queues of klt2.xml.
    void store() {
        ASSERT_EQ(0, hvqmCtlEmptyStore());
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, 3));
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        for (const char* q : kQueues) ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, q, &a, 1));
    }
    KLHSES create(const char* name, const char* repository = "klt2.xml") {
        KLSESPATHS p = {const_cast<char*>(dir.c_str()), const_cast<char*>(repository),
                        const_cast<char*>("klthost.xml"), nullptr};
        return klSessCreateX(const_cast<char*>(name), &p, &cc, &rr);
    }
    KLHSES opened(const char* name) {
        KLHSES h = create(name);
        EXPECT_NE(0, h) << cc << "/" << rr;
        EXPECT_EQ(1, klSesOpen(h, 0, &cc, &rr)) << cc << "/" << rr;
        return h;
    }
    // Objects of a session; a failure to make one is a failure of the set-up.
    template <typename F>
    int32_t made(F make, KLHSES s, const char* name) {
        int32_t h = make(s, const_cast<char*>(name), &cc, &rr);
        EXPECT_NE(0, h) << name << " " << cc << "/" << rr;
        return h;
    }
    KLHSRV sender(const char* n, KLHSES s = 0) { return made(klSesCreateSender, s ? s : ses, n); }
    KLHSRV receiver(const char* n, KLHSES s = 0) {
        return made(klSesCreateReceiver, s ? s : ses, n);
    }
    KLHMSG message(const char* n, KLHSES s = 0) { return made(klSesCreateMessage, s ? s : ses, n); }
    KLHPOL policy(const char* n, KLHSES s = 0) { return made(klSesCreatePolicy, s ? s : ses, n); }

    void element(KLHMSG m, const char* name, const std::string& value) {
        KLERRCODE st;
        ASSERT_EQ(1,
                  klTzMsgAddElement(m, -1, name, KLELEM_KIND_CCSID, (int)value.size(), value.data(),
                                    KLELEM_KIND_CCSID, 0, nullptr, KLELEM_KIND_CCSID, &st));
    }
    static KLLONG elements(KLHMSG m) {
        KLLONG n = -1;
        klMsgGetElementCount(m, &n, nullptr, nullptr);
        return n;
    }
    // A warning that decoding the received headers left on the message itself, as the
    // flow's outcome.
    static void decodeWarning(KLHMSG m, Outcome& o) {
        KLLONG sec = 0, cc = 0, rr = 0;
        klMsgGetLastError(m, 0, nullptr, nullptr, &sec, &cc, &rr);
        if (cc == 1) o.note(1, cc, rr);
    }
    // The received data: after a warning the headers that could not be decoded may lead it.
    static bool received(KLHMSG m, const Outcome& o, const std::string& want) {
        std::string d = data(m);
        return o.cc == 0 ? d == want
                         : d.size() >= want.size() &&
                               d.compare(d.size() - want.size(), want.size(), want) == 0;
    }
    static std::string data(KLHMSG m) {
        KLLONG len = 0, got = 0;
        klMsgGetDataLength(m, &len, nullptr, nullptr);
        std::string s((size_t)len, '\0');
        klMsgSetDataOffset(m, 0, nullptr, nullptr);
        if (len > 0) klMsgReadBytes(m, len, &got, (unsigned char*)&s[0], nullptr, nullptr);
        return s;
    }
    // The outcome of a call that has just returned, with the codes it left in cc and rr.
    void step(Outcome& o, int result) { o.note(result, cc, rr); }
    static int32_t depth(const char* queue) {
        int32_t total = -1;
        hvqmCtlQueueDepth(kQmgr, queue, &total, nullptr);
        return total;
    }
    int send(KLHSRV s, const std::string& d, KLHMSG m, KLHSRV response = 0, KLHMSG request = 0) {
        return klSndSend(s, 0, response, request, (KLLONG)d.size(), (unsigned char*)d.data(), m,
                         &cc, &rr);
    }
    // Every message left on the queue, taken off through a receiver of the session.
    std::vector<std::string> drain(const char* servicePoint) {
        std::vector<std::string> got;
        KLHSRV r = klSesGetReceiverHandle(ses, const_cast<char*>(servicePoint), &cc, &rr);
        if (r == 0) r = receiver(servicePoint);
        KLHMSG m = klSesGetMessageHandle(ses, const_cast<char*>("DRAIN"), &cc, &rr);
        if (m == 0) m = message("DRAIN");
        while (klRcvReceive(r, nowait, 0, 0, nullptr, nullptr, m, 0, &cc, &rr))
            got.push_back(data(m));
        EXPECT_EQ(35, rr) << "draining " << servicePoint;
        return got;
    }
    // The queue behind the service point holds nothing but whole copies of `whole`, and at
    // least `least` of them.
    void onlyWhole(const char* servicePoint, const std::string& whole, size_t least = 0) {
        std::vector<std::string> got = drain(servicePoint);
        EXPECT_LE(least, got.size()) << servicePoint;
        for (const std::string& g : got) {
            EXPECT_TRUE(g == whole) << servicePoint << ": " << g.size();
        }
    }
};

// The objects one run of a flow makes, by kind; deleted in reverse order at the end of the
// run, whatever happened, so that the next run starts from the same session.
enum Kind { SENDER, RECEIVER, MESSAGE, DISTLIST, PUBLISHER, SUBSCRIBER };
struct KindCalls {
    int32_t (*create)(KLHSES, const char*, KLLONG*, KLLONG*);
    int (*remove)(KLHSES, int32_t*, KLLONG*, KLLONG*);
};
const KindCalls kKinds[] = {
    {klSesCreateSender, klSesDeleteSender},       {klSesCreateReceiver, klSesDeleteReceiver},
    {klSesCreateMessage, klSesDeleteMessage},     {klSesCreateDistList, klSesDeleteDistList},
    {klSesCreatePublisher, klSesDeletePublisher}, {klSesCreateSubscriber, klSesDeleteSubscriber}};

class FlowRun {
  public:
    FlowRun(World& w, Outcome& o) : w(w), o(o) {}
    ~FlowRun() {
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            KLLONG cc = 0, rr = 0;
            int done = kKinds[it->kind].remove(it->ses, &it->handle, &cc, &rr);
            o.note(done, cc, rr);
        }
    }
    // An object of the session (0: the world's own); 0 when it could not be made.
    int32_t make(Kind kind, const char* name, KLHSES ses = 0) {
        if (!o.ok) return 0;
        KLLONG cc = 0, rr = 0;
        ses = ses ? ses : w.ses;
        int32_t h = kKinds[kind].create(ses, const_cast<char*>(name), &cc, &rr);
        // a warning here (a name the repository does not define) is not the flow's outcome
        o.note(h != 0 && cc != 2, cc == 1 ? 0 : cc, cc == 1 ? 0 : rr);
        if (h != 0) made.push_back({kind, ses, h});
        return o.ok ? h : 0;
    }
    // An element added to a message through the message layer.
    void element(KLHMSG m, const char* name, const std::string& value) {
        if (!o.ok) return;
        KLERRCODE st;
        int ok = klTzMsgAddElement(m, -1, name, KLELEM_KIND_CCSID, (int)value.size(), value.data(),
                                   KLELEM_KIND_CCSID, 0, nullptr, KLELEM_KIND_CCSID, &st);
        KLERRI info;
        memset(&info, 0, sizeof info);
        klErrTranslate(st, &info);
        o.note(ok, info.completion, info.reason);
    }
    bool ok() const { return o.ok; }

  private:
    struct Made {
        Kind kind;
        KLHSES ses;
        int32_t handle;
    };
    World& w;
    Outcome& o;
    std::vector<Made> made;
};

// One flow of the table: set-up (not armed), the flow, and what must hold after a run.
struct Flow {
    const char* name;
    std::function<void(World&)> setup;
    std::function<void(World&, FlowRun&, Outcome&)> run;
    std::function<void(World&, const Outcome&)> after;
    std::vector<std::pair<KLLONG, KLLONG>> tolerated;
};

void PrintTo(const Flow& f, std::ostream* os) { *os << f.name; }

const std::string kData = "alloc sweep payload";
const std::string kLong(700, 'v'); // an element value converted outside the scratch areas

void sessionWithWait(World& w) {
    w.ses = w.opened("ALLOC");
    w.wait = w.policy("POL.WAIT");
    w.nowait = w.policy("POL.NOWAIT");
}

void sessionLife(World& w, FlowRun&, Outcome& o) {
    KLHSES h = w.create("LIFE");
    o.note(h != 0 && w.cc != 2, w.cc, w.rr);
    if (h == 0) return;
    if (o.ok) w.step(o, klSesOpen(h, 0, &w.cc, &w.rr));
    if (o.ok) w.step(o, klSesClose(h, 0, &w.cc, &w.rr));
    w.step(o, klSesDelete(&h, &w.cc, &w.rr));
    EXPECT_EQ(-1, h) << "the session was not deleted";
}

// A second repository file read while the first is cached, and its definitions looked up.
void repositoryLoad(World& w, FlowRun&, Outcome& o) {
    KLHSES h = w.create("RPS");
    o.note(h != 0 && w.cc != 2, w.cc, w.rr);
    if (h == 0) return;
    {
        FlowRun objects(w, o);
        for (auto d :
             {std::make_pair(SENDER, "SP.DYN"), std::make_pair(DISTLIST, "DL.THREE"),
              std::make_pair(PUBLISHER, "PUB.RFH2"), std::make_pair(SUBSCRIBER, "SUB.RFH2")})
            objects.make(d.first, d.second, h);
        KLHPOL pol = klSesCreatePolicy(h, const_cast<char*>("POL.RETRY"), &w.cc, &w.rr);
        if (o.ok) o.note(pol != 0 && w.cc != 2, w.cc, w.rr);
    }
    w.step(o, klSesDelete(&h, &w.cc, &w.rr));
    EXPECT_EQ(-1, h);
}

void sendOne(World& w, FlowRun& r, Outcome& o) {
    KLHSRV snd = r.make(SENDER, "SP.Q1");
    KLHMSG out = r.make(MESSAGE, "OUT");
    if (r.ok()) w.step(o, w.send(snd, kData, out));
}

void receiveOne(World& w, FlowRun& r, Outcome& o) {
    KLHSRV rcv = r.make(RECEIVER, "SP.Q1");
    KLHMSG in = r.make(MESSAGE, "IN");
    if (!r.ok()) return;
    std::string buf(256, '\0');
    KLLONG len = -1;
    w.step(o, klRcvReceive(rcv, w.wait, 0, (KLLONG)buf.size(), &len, (unsigned char*)&buf[0], in, 0,
                           &w.cc, &w.rr));
    if (o.ok) {
        EXPECT_EQ(kData, buf.substr(0, (size_t)len));
    }
}

void requestReply(World& w, FlowRun& r, Outcome& o) {
    KLHSRV snd = r.make(SENDER, "SP.Q1");
    KLHSRV replyRcv = r.make(RECEIVER, "SP.REPLY");
    KLHMSG req = r.make(MESSAGE, "REQ");
    KLHMSG reply = r.make(MESSAGE, "REPLY");
    KLHSRV srvRcv = r.make(RECEIVER, "SP.Q1", w.server);
    KLHSRV resp = r.make(SENDER, "RESPONDER", w.server);
    KLHMSG srvIn = r.make(MESSAGE, "IN", w.server);
    KLHMSG srvOut = r.make(MESSAGE, "OUT", w.server);
    if (!r.ok()) return;
    w.step(o, w.send(snd, "request", req, replyRcv));
    if (o.ok) {
        w.step(o, klRcvReceive(srvRcv, w.wait, 0, 0, nullptr, nullptr, srvIn, resp, &w.cc, &w.rr));
    }
    if (o.ok) w.step(o, w.send(resp, "reply", srvOut, 0, srvIn));
    if (o.ok) {
        w.step(o, klRcvReceive(replyRcv, w.wait, req, 0, nullptr, nullptr, reply, 0, &w.cc, &w.rr));
    }
    if (o.ok) {
        EXPECT_EQ("reply", World::data(reply));
    }
}

void publishSubscribe(World& w, FlowRun& r, Outcome& o) {
    KLHSRV pub = r.make(PUBLISHER, "PUB.RFH2");
    KLHSRV sub = r.make(SUBSCRIBER, "SUB.RFH2");
    KLHSRV subq = r.make(RECEIVER, "SP.SUBQ");
    KLHMSG cmd = r.make(MESSAGE, "CMD");
    KLHMSG out = r.make(MESSAGE, "PUBMSG");
    KLHMSG in = r.make(MESSAGE, "IN");
    r.element(cmd, "HVPSTopic", "alloc/news");
    r.element(out, "HVPSTopic", "alloc/news");
    if (!r.ok()) return;
    w.step(o,
           klMsgWriteBytes(out, (KLLONG)kData.size(), (unsigned char*)kData.data(), &w.cc, &w.rr));
    if (o.ok) w.step(o, klSubSubscribe(sub, 0, 0, cmd, &w.cc, &w.rr));
    if (o.ok) w.step(o, klPubPublish(pub, 0, 0, out, &w.cc, &w.rr));
    if (o.ok) {
        w.step(o, klRcvReceive(subq, w.wait, 0, 0, nullptr, nullptr, in, 0, &w.cc, &w.rr));
    }
    if (o.ok) World::decodeWarning(in, o);
    if (o.ok) {
        EXPECT_TRUE(World::received(in, o, kData)) << World::data(in);
    }
    if (o.ok) w.step(o, klSubUnsubscribe(sub, 0, 0, cmd, &w.cc, &w.rr));
}

void fileSendReceive(World& w, FlowRun& r, Outcome& o) {
    KLHSRV snd = r.make(SENDER, "SP.Q1");
    KLHSRV rcv = r.make(RECEIVER, "SP.Q1");
    KLHMSG out = r.make(MESSAGE, "FILE");
    KLHMSG in = r.make(MESSAGE, "FILEIN");
    if (!r.ok()) return;
    w.step(o, klSndSendFile(snd, w.wait, 0, 0, nullptr, -1, (char*)"in.dat", out, &w.cc, &w.rr));
    if (o.ok) {
        w.step(o, klRcvReceiveFile(rcv, w.wait, 0, 0, 0, nullptr, -1, (char*)"out.dat", in, &w.cc,
                                   &w.rr));
    }
    // A chunk whose headers cannot be decoded after its get ends the receive with warning
    // 67; what the file then holds is not checked (see the notes of this sweep).
    if (o.ok && !(o.cc == 1 && o.rr == 67)) {
        EXPECT_TRUE(readAll("in.dat") == readAll("out.dat"));
    }
    unlink("out.dat");
}

void listSend(World& w, FlowRun& r, Outcome& o) {
    KLHDST dst = r.make(DISTLIST, "DL.THREE");
    KLHMSG out = r.make(MESSAGE, "OUT");
    if (!r.ok()) return;
    w.step(o, klDstSend(dst, 0, 0, (KLLONG)kData.size(), (unsigned char*)kData.data(), out, &w.cc,
                        &w.rr));
}

// A message with three elements through a header-building service point and back.
void headerRoundTrip(World& w, FlowRun& r, Outcome& o, const char* servicePoint) {
    KLHSRV snd = r.make(SENDER, servicePoint);
    KLHSRV rcv = r.make(RECEIVER, servicePoint);
    KLHMSG out = r.make(MESSAGE, "OUT");
    KLHMSG in = r.make(MESSAGE, "IN");
    r.element(out, "Colour", "blue");
    r.element(out, "Size", "12");
    r.element(out, "Long", kLong);
    if (!r.ok()) return;
    w.step(o, w.send(snd, kData, out));
    if (o.ok) {
        w.step(o, klRcvReceive(rcv, w.wait, 0, 0, nullptr, nullptr, in, 0, &w.cc, &w.rr));
    }
    if (o.ok) World::decodeWarning(in, o);
    if (o.ok) {
        EXPECT_TRUE(World::received(in, o, kData)) << World::data(in);
    }
    if (o.ok && o.cc == 0) {
        EXPECT_EQ(3, World::elements(in));
    }
}

// Decoding a header with too little memory for a name or value is reported as a malformed
// header, a warning: the message is received all the same.
const std::vector<std::pair<KLLONG, KLLONG>> kHeaderWarnings = {{1, 138}, {1, 61}, {1, 62}};

std::vector<Flow> flows() {
    auto onlyWhole = [](const char* sp) {
        return [sp](World& w, const Outcome&) { w.onlyWhole(sp, kData); };
    };
    return {
        {"SessionLife", [](World&) {}, sessionLife, nullptr, {}},
        {"RepositoryLoad",
         [](World& w) {
             w.server = w.create("FIRST", "klt.xml"); // its tree stays cached
             EXPECT_NE(0, w.server);
         },
         repositoryLoad,
         nullptr,
         {}},
        {"Send", sessionWithWait, sendOne, onlyWhole("SP.Q1"), {}},
        {"Receive",
         [](World& w) {
             sessionWithWait(w);
             w.snd = w.sender("SP.Q1");
             w.out = w.message("OUT");
             ASSERT_EQ(1, w.send(w.snd, kData, w.out));
         },
         receiveOne,
         [](World& w, const Outcome& o) {
             // a failed receive leaves the message where it was
             std::vector<std::string> left = w.drain("SP.Q1");
             EXPECT_EQ(o.ok ? 0u : 1u, left.size());
             for (const std::string& s : left) EXPECT_EQ(kData, s);
             EXPECT_EQ(1, w.send(w.snd, kData, w.out));
         },
         {}},
        {"RequestReply",
         [](World& w) {
             sessionWithWait(w);
             w.server = w.opened("SERVER");
         },
         requestReply,
         [](World& w, const Outcome&) {
             w.onlyWhole("SP.Q1", "request");
             w.onlyWhole("SP.REPLY", "reply");
         },
         {}},
        {"PublishSubscribe",
         [](World& w) {
             ASSERT_EQ(0, hvqmCtlBrokerQueue(kQmgr, "Q.API.BROKER", 1));
             sessionWithWait(w);
         },
         publishSubscribe,
         [](World& w, const Outcome& o) {
             int32_t n = -1;
             HVQMSUB s;
             hvqmCtlSubscriptions(kQmgr, &s, 1, &n);
             if (n > 0) { // left by a run that failed after subscribing: taken back
                 KLHSRV sub = w.made(klSesCreateSubscriber, w.ses, "SUB.RFH2");
                 KLHMSG cmd = w.message("UNSUB");
                 w.element(cmd, "HVPSTopic", "alloc/news");
                 EXPECT_EQ(1, klSubUnsubscribe(sub, 0, 0, cmd, &w.cc, &w.rr));
                 klSesDeleteSubscriber(w.ses, &sub, nullptr, nullptr);
                 klSesDeleteMessage(w.ses, &cmd, nullptr, nullptr);
                 hvqmCtlSubscriptions(kQmgr, &s, 1, &n);
                 EXPECT_FALSE(o.ok && o.cc == 0) << "a subscription outlived a clean run";
             }
             EXPECT_EQ(0, n);
             w.onlyWhole("SP.SUBQ", kData);
         },
         kHeaderWarnings},
        {"FileSendReceive",
         [](World& w) {
             sessionWithWait(w);
             std::string work = w.dir + "/work";
             mkdir(work.c_str(), 0777);
             ASSERT_EQ(0, chdir(work.c_str()));
             std::string body(10000, '\0');
             for (size_t i = 0; i < body.size(); i++) body[i] = (char)(i * 31);
             std::ofstream("in.dat", std::ios::binary) << body;
         },
         fileSendReceive,
         [](World& w, const Outcome&) {
             std::vector<std::string> left = w.drain("SP.Q1");
             EXPECT_GE(1u, left.size());
         },
         {}},
        {"DistListSend",
         sessionWithWait,
         listSend,
         [](World& w, const Outcome& o) {
             for (const char* sp : {"SP.Q1", "SP.Q2", "SP.Q3"}) w.onlyWhole(sp, kData);
         },
         {}},
        {"RfhBuildDecode", sessionWithWait,
         [](World& w, FlowRun& r, Outcome& o) { headerRoundTrip(w, r, o, "SP.BRK1"); },
         onlyWhole("SP.BRK1"), kHeaderWarnings},
        {"Rfh2BuildDecode", sessionWithWait,
         [](World& w, FlowRun& r, Outcome& o) { headerRoundTrip(w, r, o, "SP.BRK2"); },
         onlyWhole("SP.BRK2"), kHeaderWarnings},
    };
}

// The data directory of the flows: the store's and the session's files.
std::string worldDir() {
    std::string dir = hvqmTestDir();
    setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
    std::string fx = KLT_FIXTURES;
    for (const char* f : {"api/klthost.xml", "api/klt.xml", "api/klt2.xml", "repository/klt.dtd"}) {
        std::string name = std::string(f).substr(std::string(f).find('/') + 1);
        std::ofstream(dir + "/" + name) << readAll(fx + "/" + f);
    }
    return dir;
}

class AllocFlow : public ::testing::TestWithParam<Flow> {
  protected:
    std::string dir;
    void SetUp() override { dir = worldDir(); }
};

TEST_P(AllocFlow, EveryFailedAllocationIsReportedAndTheFlowThenSucceeds) {
    const Flow& f = GetParam();
    allocsweep::Sweep sweep;
    sweep.child = [&](long n, int fd) {
        World w;
        w.dir = dir;
        w.store();
        f.setup(w);
        if (w.nowait == 0 && w.ses != 0) w.nowait = w.policy("POL.NOWAIT");
        if (::testing::Test::HasFailure()) return;
        auto once = [&] {
            Outcome o;
            {
                FlowRun r(w, o);
                f.run(w, r, o);
            }
            return o;
        };
        Outcome o = allocsweep::armed(n, fd, once, f.tolerated);
        if (f.after) f.after(w, o);
        Outcome again = once();
        EXPECT_TRUE(again.ok && again.cc == 0)
            << "the flow after the failure: " << again.cc << "/" << again.rr;
        if (f.after) f.after(w, again);
        for (KLHSES* s : {&w.server, &w.ses})
            if (*s != 0) {
                EXPECT_EQ(1, klSesDelete(s, &w.cc, &w.rr));
            }
    };
    sweep.run();
}

INSTANTIATE_TEST_SUITE_P(Flows, AllocFlow, ::testing::ValuesIn(flows()),
                         [](const ::testing::TestParamInfo<Flow>& i) { return i.param.name; });

// The descriptors the process holds open.
int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    for (dirent* e = d ? readdir(d) : nullptr; e != nullptr; e = readdir(d))
        n += e->d_name[0] != '.';
    if (d) closedir(d);
    return n - 1; /* the directory's own */
}

class AllocOpen : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override { dir = worldDir(); }
};

// A session open that runs out of memory (the host file's parser included) answers 2/16, not the
// host file's 404, and takes nothing with it: the host file's descriptor and every block go back
// (the leak check of the sanitizer builds sees the child), however often it is retried, and the
// session opens once there is memory again.
TEST_F(AllocOpen, OpenThatRunsOutOfMemoryLeavesNothingBehind) {
    allocsweep::Sweep sweep;
    sweep.child = [&](long n, int fd) {
        World w;
        w.dir = dir;
        w.store();
        KLHSES h = w.create("OPEN");
        ASSERT_NE(0, h) << w.cc << "/" << w.rr;
        // once through first: the store and what the first connect keeps are then open
        ASSERT_EQ(1, klSesOpen(h, 0, &w.cc, &w.rr)) << w.cc << "/" << w.rr;
        ASSERT_EQ(1, klSesClose(h, 0, &w.cc, &w.rr));
        const int before = openDescriptors();
        for (int round = 0; round < 3; round++) {
            Outcome o = allocsweep::armed(n, round == 0 ? fd : -1, [&] {
                Outcome o;
                w.step(o, klSesOpen(h, 0, &w.cc, &w.rr));
                return o;
            });
            if (o.ok) {
                EXPECT_EQ(1, klSesClose(h, 0, &w.cc, &w.rr));
            }
            EXPECT_EQ(before, openDescriptors()) << "after round " << round;
        }
        EXPECT_EQ(1, klSesOpen(h, 0, &w.cc, &w.rr)) << w.cc << "/" << w.rr;
        EXPECT_EQ(1, klSesDelete(&h, &w.cc, &w.rr));
    };
    sweep.run();
}

// With no descriptor left, a session's creation and open say so (2/155), not that the host file
// or the repository is missing (402, 418) or unreadable (404); once descriptors are free the
// same calls succeed, and none of the failed ones kept one.
TEST_F(AllocOpen, NoDescriptorLeftIsSaidAsSuch) {
    int status = allocsweep::inChild([&] {
        World w;
        w.dir = dir;
        w.store();
        KLHSES opened = w.create("OPENED");
        ASSERT_NE(0, opened);
        ASSERT_EQ(1, klSesOpen(opened, 0, &w.cc, &w.rr)) << w.cc << "/" << w.rr;
        ASSERT_EQ(1, klSesClose(opened, 0, &w.cc, &w.rr));
        const int before = openDescriptors();
        // every descriptor below a limit a little above those in use taken
        struct rlimit lim;
        ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
        int highest = 0;
        for (int fd = 0; fd < 4096; fd++)
            if (fcntl(fd, F_GETFD) != -1) highest = fd;
        rlimit low = {(rlim_t)highest + 9, lim.rlim_max};
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
        std::vector<int> taken;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        ASSERT_EQ(EMFILE, errno);
        for (int round = 0; round < 3; round++) {
            EXPECT_EQ(0, w.create("NOFD"));
            EXPECT_EQ(2, w.cc);
            EXPECT_EQ(155, w.rr);
            EXPECT_EQ(0, klSesOpen(opened, 0, &w.cc, &w.rr));
            EXPECT_EQ(2, w.cc);
            EXPECT_EQ(155, w.rr);
        }
        for (int fd : taken) close(fd);
        EXPECT_EQ(before, openDescriptors());
        KLHSES h = w.create("NOFD");
        EXPECT_NE(0, h) << w.cc << "/" << w.rr;
        EXPECT_EQ(1, klSesOpen(opened, 0, &w.cc, &w.rr)) << w.cc << "/" << w.rr;
        EXPECT_EQ(1, klSesDelete(&opened, &w.cc, &w.rr));
        if (h != 0) {
            EXPECT_EQ(1, klSesDelete(&h, &w.cc, &w.rr));
        }
    });
    EXPECT_EQ(0, status) << allocsweep::describe(status);
}

} // namespace
