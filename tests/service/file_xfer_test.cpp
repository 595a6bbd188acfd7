// Files sent and received end to end through the queue-manager stand-in: through a sender and
// through a distribution list, with the queue manager's groups and with simulated groups.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kldst.h"
#include "klfile.h"
#include "klsgp.h"
#include "rcv_fixture.h"

namespace {

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 7 + i / 251);
    return s;
}

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

enum Route { SENDER_GROUPS, SENDER_SIMULATED, LIST_GROUPS, LIST_SIMULATED };

struct Xfer {
    Route route;
    size_t size;
};
void PrintTo(const Xfer& x, std::ostream* os) {
    static const char* names[] = {"sender", "sender_simulated", "list", "list_simulated"};
    *os << names[x.route] << "_" << x.size;
}

class FileXferTest : public RcvTest {
  public:
    KLHMSG tmpl = 0, rmsg = 0;
    KLHDST dst = 0;

    void SetUp() override {
        RcvTest::SetUp();
        defineQ("Q2");
        tmpl = newMessage("FILE.TMPL");
        setMsgStr(tmpl, KLMSG_STR_FORMAT, "        "); // binary
        rmsg = newMessage("FILE.RCV");
    }
    void TearDown() override {
        if (dst != 0) klTzDstDelete(&dst, &st);
        RcvTest::TearDown();
    }

    // A queue's maximum message length changed, its other attributes kept.
    static void maxLength(const std::string& queue, int32_t length) {
        HVQMQATTRS a;
        ASSERT_EQ(0, hvqmCtlQueueAttrs(nullptr, queue.c_str(), &a));
        a.maxMsgLength = length;
        ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, queue.c_str(), &a, 1));
    }
    std::string writeInput(size_t size) {
        std::string path = dir + "/in.bin";
        std::ofstream(path, std::ios::binary) << pattern(size);
        return path;
    }
    // A list of senders on the given queues, opened.
    void makeList(const std::vector<std::string>& queues, int simulated) {
        dst = klTzDstCreate(0, -1, "FILE.LIST", &st);
        ASSERT_NE(0, dst);
        ASSERT_TRUE(klTzDstSetSessionHandle(dst, ses, &st));
        for (const auto& q : queues) {
            KLHSRV h = service(KLSRV_TYPE_SENDER, "M." + q, q);
            ASSERT_TRUE(setInt(h, KLSRV_INT_SIMGRP, simulated));
            ASSERT_TRUE(klTzDstAddSender(dst, h, &st));
        }
        ASSERT_TRUE(klTzDstOpen(dst, pol, &st)) << std::hex << st.code;
    }
    bool receiveFile(KLHSRV r, const std::string& out) {
        return klFileReceive(ses, r, pol, 0, -1, (char*)out.c_str(), rmsg, 0, &st);
    }
};

class FileRouteTest : public FileXferTest, public ::testing::WithParamInterface<Xfer> {};

TEST_P(FileRouteTest, FileArrivesIdentical) {
    const Xfer& x = GetParam();
    int simulated = x.route == SENDER_SIMULATED || x.route == LIST_SIMULATED;
    bool list = x.route == LIST_GROUPS || x.route == LIST_SIMULATED;
    if (simulated) usePlatform(1);
    setPol(KLPOL_INT_SEGMENT, 1); // whole chunks of 0x3FF000 where groups are real
    std::string in = writeInput(x.size);
    KLHSRV snd = 0;
    if (list) {
        makeList({"Q1", "Q2"}, simulated);
    } else {
        snd = service(KLSRV_TYPE_SENDER, "FILE.SND", "Q1");
        ASSERT_TRUE(setInt(snd, KLSRV_INT_SIMGRP, simulated));
    }
    ASSERT_TRUE(klFileSend(ses, snd, dst, pol, -1, (char*)in.c_str(), tmpl, 0, &st))
        << std::hex << st.code << " " << std::dec << st.secondary;
    EXPECT_EQ(KL_ERR_OK, st.code);
    // a sender of simulated groups keeps 4096 bytes of the queue's maximum (4 MiB) for
    // headers, which leaves whole chunks of 0x3FF000 too
    size_t chunk = KLFILE_CHUNK_MAX;
    size_t chunks = x.size == 0 ? 1 : (x.size + chunk - 1) / chunk;
    EXPECT_EQ((int32_t)chunks, depth("Q1"));
    std::vector<std::pair<KLHSRV, std::string>> receivers = {{rcv, "Q1"}};
    if (list) receivers.push_back({service(KLSRV_TYPE_RECEIVER, "FILE.RCV2", "Q2"), "Q2"});
    for (auto& r : receivers) {
        SCOPED_TRACE(r.second);
        ASSERT_TRUE(setInt(r.first, KLSRV_INT_SIMGRP, simulated));
        std::string out = dir + "/out." + r.second;
        ASSERT_TRUE(receiveFile(r.first, out))
            << std::hex << st.code << " " << std::dec << st.secondary;
        EXPECT_EQ(KL_ERR_OK, st.code) << std::hex << st.code;
        std::string got = readAll(out);
        EXPECT_EQ(x.size, got.size());
        EXPECT_TRUE(got == pattern(x.size));
        EXPECT_EQ(0, depth(r.second));
    }
}

std::vector<Xfer> routes() {
    std::vector<Xfer> all;
    for (Route r : {SENDER_GROUPS, SENDER_SIMULATED, LIST_GROUPS, LIST_SIMULATED})
        for (size_t size : {(size_t)0, (size_t)1, (size_t)0x3FF000, (size_t)0x3FF001})
            all.push_back({r, size});
    return all;
}
INSTANTIATE_TEST_SUITE_P(Routes, FileRouteTest, ::testing::ValuesIn(routes()),
                         [](const auto& info) {
                             std::stringstream s;
                             PrintTo(info.param, &s);
                             return s.str();
                         });

// Without segmentation, the queue's maximum message length sets the chunk size.
TEST_F(FileXferTest, ChunksFollowTheQueuesMaximumLength) {
    struct Case {
        int32_t maxLength;
        size_t size;
        int32_t chunks;
    } cases[] = {{4096, 3000, 3}, {100000, 95904 * 2 + 1, 3}};
    setPol(KLPOL_INT_SEGMENT, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxLength);
        maxLength("Q1", c.maxLength);
        KLHSRV snd = service(KLSRV_TYPE_SENDER, "FILE.SND." + std::to_string(c.maxLength), "Q1");
        ASSERT_TRUE(klTzSrvOpen(snd, pol, &st)) << std::hex << st.code;
        std::string in = writeInput(c.size);
        KLHMSG tmpl = newMessage("FILE.TMPL"); // the last chunk stays in a template
        setMsgStr(tmpl, KLMSG_STR_FORMAT, "        ");
        ASSERT_TRUE(klFileSend(ses, snd, 0, pol, -1, (char*)in.c_str(), tmpl, 0, &st))
            << std::hex << st.code << " " << std::dec << st.secondary;
        EXPECT_EQ(c.chunks, depth("Q1"));
        std::string out = dir + "/out." + std::to_string(c.maxLength);
        ASSERT_TRUE(receiveFile(rcv, out)) << std::hex << st.code;
        EXPECT_TRUE(readAll(out) == pattern(c.size));
        klTzSrvDelete(&snd, &st);
    }
}

// Receives that write nothing, as the receive reports them; each case on a queue of its own.
// Where the caller names a file that cannot be written, the receive says so before it takes a
// message: the file stays on the queue for a receive under a usable name.
TEST_F(FileXferTest, ReceiveRefusals) {
    enum Output { NONE, FILE, DIRECTORY };
    struct Case {
        const char* name;
        int splitLogical, disposition;
        Output output;
        const char* out;
        bool ok;
        int32_t code, secondary;
        bool staysQueued;
    } cases[] = {
        {"logical transfer", 1, 1, NONE, "logical.txt", true, KL_ERR_NOT_A_FILE, 0, false},
        {"missing directory", 0, 1, NONE, "none/out.txt", false, KL_ERR_FILE_NOT_FOUND, ENOENT,
         true},
        {"a file inside a file", 0, 1, FILE, "exists.txt/out.txt", false, KL_ERR_FILE_NOT_FOUND,
         ENOTDIR, true},
        {"new onto an existing file", 0, 0, FILE, "exists.txt", true, KL_ERR_FILE_EXISTS, 0, true},
        {"replacing a directory", 0, 1, DIRECTORY, "adir", false, KL_ERR_FILE_NOT_FOUND, EISDIR,
         true},
    };
    std::string in = dir + "/text.txt";
    std::ofstream(in) << "line one\nline two\n";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string q = "FQ" + std::to_string(n++);
        setPol(KLPOL_INT_SPLIT_LOGICAL, c.splitLogical);
        setPol(KLPOL_INT_FILE_DISP, c.disposition);
        std::string out = dir + "/" + c.out, exists = dir + "/exists.txt";
        unlink(exists.c_str());
        if (c.output == FILE) std::ofstream(exists) << "kept";
        if (c.output == DIRECTORY) {
            ASSERT_EQ(0, mkdir(out.c_str(), 0777));
        }
        KLHMSG t = newMessage("FILE.TEXT");
        setMsgStr(t, KLMSG_STR_FORMAT, "HVSTR   ");
        KLHSRV snd = service(KLSRV_TYPE_SENDER, q + ".S", q);
        KLHSRV r = freshReceiver(q);
        ASSERT_TRUE(klFileSend(ses, snd, 0, pol, -1, (char*)in.c_str(), t, 0, &st))
            << std::hex << st.code;
        int32_t sent = depth(q);
        EXPECT_EQ(c.ok, (bool)receiveFile(r, out));
        EXPECT_EQ(c.code, st.code) << std::hex << st.code;
        EXPECT_EQ(c.secondary, st.secondary);
        EXPECT_EQ(c.output == FILE ? "kept" : "", readAll(exists));
        if (c.output == NONE) {
            EXPECT_EQ("", readAll(out));
        }
        EXPECT_EQ(c.staysQueued ? sent : sent - 1, depth(q));
        if (!c.staysQueued) continue;
        setPol(KLPOL_INT_FILE_DISP, 1);
        std::string good = dir + "/" + q + ".txt";
        EXPECT_TRUE(receiveFile(r, good)) << std::hex << st.code;
        EXPECT_EQ(KL_ERR_OK, st.code) << std::hex << st.code;
        EXPECT_EQ(readAll(in), readAll(good));
        EXPECT_EQ(0, depth(q));
    }
}

// A receive without a name under disposition New looks at the first message before it takes
// it; with simulated groups the look leaves the group's context to the gets of the file.
TEST_F(FileXferTest, UnnamedReceiveUnderNewWithSimulatedGroups) {
    usePlatform(1);
    setPol(KLPOL_INT_SEGMENT, 0);
    maxLength("Q1", 8192);
    KLHSRV snd = service(KLSRV_TYPE_SENDER, "FILE.SND", "Q1");
    ASSERT_TRUE(setInt(snd, KLSRV_INT_SIMGRP, 1));
    ASSERT_TRUE(setInt(rcv, KLSRV_INT_SIMGRP, 1));
    std::string in = writeInput(10000), out = dir + "/out/in.bin";
    ASSERT_TRUE(klFileSend(ses, snd, 0, pol, -1, (char*)in.c_str(), tmpl, 0, &st))
        << std::hex << st.code;
    ASSERT_EQ(3, depth("Q1"));
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, mkdir((dir + "/out").c_str(), 0777));
    ASSERT_EQ(0, chdir((dir + "/out").c_str()));
    std::ofstream(out) << "kept";
    setPol(KLPOL_INT_FILE_DISP, 0);
    EXPECT_TRUE(klFileReceive(ses, rcv, pol, 0, 0, nullptr, rmsg, 0, &st));
    EXPECT_EQ(KL_ERR_FILE_EXISTS, st.code) << std::hex << st.code;
    EXPECT_EQ("kept", readAll(out));
    EXPECT_EQ(3, depth("Q1"));
    unlink(out.c_str());
    EXPECT_TRUE(klFileReceive(ses, rcv, pol, 0, 0, nullptr, rmsg, 0, &st)) << std::hex << st.code;
    EXPECT_EQ(KL_ERR_OK, st.code) << std::hex << st.code;
    EXPECT_TRUE(readAll(out) == pattern(10000));
    EXPECT_EQ(0, depth("Q1"));
    ASSERT_EQ(0, chdir(cwd));
}

// Another receiver takes a file's first message while a receive without a name under
// disposition New is under way: as it looks at the first message, or once it has looked at
// it and is about to take it. The receive checks the name of the message it takes: it takes
// the file it looked at (locked against the other receiver) or, when that one went before the
// look, checks the next and takes nothing when that file exists. Both group kinds.
TEST_F(FileXferTest, UnnamedReceiveUnderNewChecksTheMessageItTakes) {
    enum Moment { AT_THE_LOOK, AT_THE_GET };
    struct Case {
        const char* name;
        int simulated;
        Moment moment;
    } cases[] = {
        {"groups, taken at the look", 0, AT_THE_LOOK},
        {"groups, taken at the get", 0, AT_THE_GET},
        {"simulated, taken at the look", 1, AT_THE_LOOK},
        {"simulated, taken at the get", 1, AT_THE_GET},
    };
    usePlatform(1);
    setPol(KLPOL_INT_SEGMENT, 0);
    setPol(KLPOL_INT_FILE_DISP, 0);
    // a simulated group taken meanwhile is waited for, and the wait left looks for the next
    setPol(KLPOL_INT_WAIT_INTERVAL, 1000);
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    std::string outDir = dir + "/out", a = dir + "/a.bin", b = dir + "/b.bin";
    ASSERT_EQ(0, mkdir(outDir.c_str(), 0777));
    ASSERT_EQ(0, chdir(outDir.c_str()));
    std::ofstream(a, std::ios::binary) << pattern(10000);
    std::ofstream(b, std::ios::binary) << pattern(9000);
    const Case* now = nullptr;
    std::string queue;
    bool taken = false;
    // the other receiver takes the first message of the first group it can take whole
    handle({30}, [&](int, klIpContext*, klIpParms* p, int*, int*, int*) {
        int32_t opts = ((HVGMO*)p->get.pGetOptions)->Options;
        bool look = (opts & HVGMO_LOCK) != 0;
        bool get = (opts & (HVGMO_BROWSE_FIRST | HVGMO_BROWSE_NEXT | HVGMO_UNLOCK)) == 0;
        if (taken || now == nullptr || !(now->moment == AT_THE_LOOK ? look : get)) return;
        taken = true;
        HOBJ ho = openOk(hconn, queue, HVOO_INPUT_SHARED);
        HVMD md = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Version = HVGMO_VERSION_2;
        gmo.Options = HVGMO_NO_SYNCPOINT | HVGMO_ACCEPT_TRUNCATED_MSG;
        if (now->simulated) {
            KLERRCODE s;
            klDXRBuildMsgId(&md, nullptr, 1, &s);
            gmo.MatchOptions = HVMO_MATCH_MSG_ID;
        } else {
            gmo.Options |= HVGMO_LOGICAL_ORDER | HVGMO_ALL_MSGS_AVAILABLE;
            gmo.MatchOptions = HVMO_NONE;
        }
        char buf[16];
        int32_t len = 0;
        Rc r;
        HVGET(hconn, ho, &md, &gmo, sizeof buf, buf, &len, &r.cc, &r.rc);
        EXPECT_EQ(HVCC_WARNING, r.cc) << r.rc; // cut to the buffer, taken all the same
        close(hconn, &ho);
    });
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queue = "FN" + std::to_string(n++);
        KLHSRV r = freshReceiver(queue);
        maxLength(queue, 8192); // chunks of 4096 bytes: three of each file
        KLHSRV snd = service(KLSRV_TYPE_SENDER, queue + ".S", queue);
        ASSERT_TRUE(setInt(snd, KLSRV_INT_SIMGRP, c.simulated));
        ASSERT_TRUE(setInt(r, KLSRV_INT_SIMGRP, c.simulated));
        for (const std::string& in : {a, b}) {
            KLHMSG t = newMessage("FILE.TMPL"); // a file send leaves its last chunk in it
            setMsgStr(t, KLMSG_STR_FORMAT, "        ");
            ASSERT_TRUE(klFileSend(ses, snd, 0, pol, -1, (char*)in.c_str(), t, 0, &st))
                << std::hex << st.code;
            klTzMsgDelete(&t, &st);
        }
        ASSERT_EQ(6, depth(queue));
        unlink((outDir + "/a.bin").c_str());
        std::ofstream(outDir + "/b.bin") << "kept";
        now = &c;
        taken = false;
        bool ok = klFileReceive(ses, r, pol, 0, 0, nullptr, rmsg, 0, &st);
        now = nullptr;
        EXPECT_TRUE(taken);
        EXPECT_EQ("kept", readAll(outDir + "/b.bin"));
        if (c.moment == AT_THE_LOOK) {
            // a.bin's first message went to the other receiver; b.bin exists
            EXPECT_TRUE(ok);
            EXPECT_EQ(KL_ERR_FILE_EXISTS, st.code) << std::hex << st.code;
            EXPECT_EQ(0u, readAll(outDir + "/a.bin").size());
            EXPECT_EQ(5, depth(queue));
            EXPECT_EQ(0u, data(rmsg).size()); // the message looked at is not left in it
        } else {
            // a.bin was locked: the other receiver took b.bin's first message
            EXPECT_TRUE(ok) << std::hex << st.code;
            EXPECT_EQ(KL_ERR_OK, st.code) << std::hex << st.code;
            EXPECT_TRUE(readAll(outDir + "/a.bin") == pattern(10000));
            EXPECT_EQ(2, depth(queue));
        }
    }
    ASSERT_EQ(0, chdir(cwd));
}

// A warning that stops a transfer after data was written and before the file's end: the
// receive fails, with the warning's reason as secondary; what was written stays in the work
// file, and nothing is under the file's name.
TEST_F(FileXferTest, WarningPartWayIsAnInvalidTransfer) {
    setPol(KLPOL_INT_SEGMENT, 0);
    maxLength("Q1", 4096);
    KLHSRV snd = service(KLSRV_TYPE_SENDER, "FILE.SND", "Q1");
    ASSERT_TRUE(klTzSrvOpen(snd, pol, &st));
    std::string in = writeInput(3000);
    ASSERT_TRUE(klFileSend(ses, snd, 0, pol, -1, (char*)in.c_str(), tmpl, 0, &st));
    ASSERT_EQ(3, depth("Q1"));
    hvqmCtlInjectAfterNth("HVGET", 2, HVCC_WARNING, 2124);
    std::string out = dir + "/partial.bin";
    EXPECT_FALSE(receiveFile(rcv, out));
    EXPECT_EQ(KL_ERR_FILE_TRANSFER_INVALID, st.code) << std::hex << st.code;
    EXPECT_EQ(2124, st.secondary);
    EXPECT_NE(0, access(out.c_str(), F_OK));
    EXPECT_TRUE(readAll(dir + "/.partial.bin.kltpart") == pattern(1024));
}

} // namespace
