// Sends, receives and browse through the one-call functions: request and response across two
// processes, the reply-to sender of a received request, files, browse.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "one_fixture.h"

extern char** environ;

using namespace apitest;

namespace {

// Runs the responder program: how it ended ("exit 0" when it answered). It takes a second or
// two under a sanitizer, ten times that on a loaded machine; it is killed after a minute.
std::string runResponder() {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(ONE_RESPONDER), nullptr};
    if (posix_spawn(&pid, ONE_RESPONDER, nullptr, nullptr, argv, environ) != 0)
        return "not started";
    const int timeoutMs = 60000;
    return hvqmEnded(hvqmReap(pid, timeoutMs), timeoutMs);
}

TEST_F(OneTest, RequestAndResponseAcrossProcesses) {
    std::string req = "question";
    ASSERT_EQ(1,
              klSendRequest(ses, (char*)"SP.DFTRCV", nullptr, (char*)"SP.REPLY", (KLLONG)req.size(),
                            (unsigned char*)req.data(), (char*)"REQ", &c.cc, &c.rr))
        << c;
    EXPECT_EQ(C(0, 0), c);
    EXPECT_NE(0, lookup(RCV, "SP.REPLY"));
    ASSERT_EQ("exit 0", runResponder());
    EXPECT_EQ("re:question", receiveMsg("SP.REPLY", "POL.LONG", "ANSWER"));
    EXPECT_EQ(C(0, 0), c);
}

// Without a receiver name the request names the session's default receiver for the answer.
TEST_F(OneTest, RequestToDefaultReceiver) {
    ASSERT_EQ(1, klSendRequest(ses, (char*)"SP.Q1", nullptr, nullptr, 1, (unsigned char*)"q",
                               nullptr, &c.cc, &c.rr))
        << c;
    KLLONG len = 0;
    unsigned char buf[8];
    ASSERT_EQ(1, klReceiveRequest(ses, (char*)"SP.Q1", (char*)"POL.WAIT", 8, &len, buf, nullptr,
                                  nullptr, &c.cc, &c.rr))
        << c;
    ASSERT_EQ(1, klSendResponse(ses, nullptr, nullptr, nullptr, 1, (unsigned char*)"a", nullptr,
                                &c.cc, &c.rr))
        << c;
    EXPECT_EQ(1, depth("SYSTEM.DEFAULT.RECEIVER"));
}

// A new sender for the reply-to: klReceiveRequest does not warn about it, klBrowseMsg does;
// klSendResponse finds it; a sender name is never taken for a list here.
TEST_F(OneTest, ReplyToSenders) {
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(1, klSendRequest(ses, (char*)"SP.Q1", nullptr, (char*)"SP.REPLY", 3,
                                   (unsigned char*)"req", nullptr, &c.cc, &c.rr))
            << c;
    }
    KLLONG len = 0;
    unsigned char buf[8];
    ASSERT_EQ(1, klBrowseMsg(ses, (char*)"SP.Q1", (char*)"POL.WAIT", KLBRW_LOCK | KLBRW_FIRST, 8,
                             &len, buf, (char*)"BROWSED", (char*)"ANSWER.B", &c.cc, &c.rr))
        << c;
    EXPECT_EQ(C(1, 406), c);
    EXPECT_EQ(2, depth("Q.ONE.1"));
    ASSERT_EQ(1, klBrowseMsg(ses, (char*)"SP.Q1", (char*)"POL.WAIT", KLBRW_UNLOCK, 8, &len, buf,
                             (char*)"BROWSED", nullptr, &c.cc, &c.rr))
        << c;
    ASSERT_EQ(1, klReceiveRequest(ses, (char*)"SP.Q1", (char*)"POL.WAIT", 8, &len, buf,
                                  (char*)"GOT", (char*)"ANSWER.R", &c.cc, &c.rr))
        << c;
    EXPECT_EQ(C(0, 0), c);
    EXPECT_NE(0, lookup(SND, "ANSWER.R"));
    ASSERT_EQ(1, klSendResponse(ses, (char*)"ANSWER.R", nullptr, (char*)"GOT", 3,
                                (unsigned char*)"ans", nullptr, &c.cc, &c.rr))
        << c;
    EXPECT_EQ(C(0, 0), c);
    EXPECT_EQ("ans", receiveMsg("SP.REPLY"));
    // A new sender the repository does not define is made from defaults (warning 406); such a
    // sender cannot answer (70): the failure replaces the warning and the sender is gone.
    EXPECT_EQ(0, klSendResponse(ses, (char*)"Q.ONE.2", nullptr, (char*)"GOT", 3,
                                (unsigned char*)"ans", nullptr, &c.cc, &c.rr));
    EXPECT_EQ(C(2, 70), c);
    EXPECT_EQ(18, missing(SND, "Q.ONE.2"));
    EXPECT_EQ(18, missing(DST, "Q.ONE.2"));
    // A name the repository defines only as a list is still a sender here.
    klReceiveRequest(ses, (char*)"SP.Q1", (char*)"POL.WAIT", 8, &len, buf, (char*)"GOT",
                     (char*)"DL.ONLY", &c.cc, &c.rr);
    EXPECT_NE(0, lookup(SND, "DL.ONLY"));
    EXPECT_EQ(18, missing(DST, "DL.ONLY"));
    // Browse with a sender name that cannot be resolved: nothing browsed, objects dropped.
    EXPECT_EQ(0, klBrowseMsg(ses, (char*)"SP.Q2", (char*)"POL.NOWAIT", KLBRW_LOCK | KLBRW_FIRST, 8,
                             &len, buf, (char*)"NEW.B", (char*)"BAD NAME", &c.cc, &c.rr));
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(18, missing(RCV, "SP.Q2"));
    EXPECT_EQ(19, missing(MSG, "NEW.B"));
}

// klSendResponse with a received-message name the session does not hold: an empty message
// is made and passed as the request; when the send fails it is deleted again.
TEST_F(OneTest, ResponseToUnknownRequest) {
    EXPECT_EQ(0, klSendResponse(ses, (char*)"SP.Q1", (char*)"POL.NOIMPL", (char*)"NO.REQUEST", 1,
                                (unsigned char*)"a", (char*)"OUT", &c.cc, &c.rr));
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(19, missing(MSG, "NO.REQUEST"));
    EXPECT_EQ(19, missing(MSG, "OUT"));
    EXPECT_EQ(18, missing(SND, "SP.Q1"));
}

// klSendFile resets the message first, so what was set on it does not travel with the file;
// the directory is ignored.
TEST_F(OneTest, SendFileDropsEarlierProperties) {
    std::string file = dir + "/payload.txt";
    std::ofstream(file) << "file contents\n";
    KLHMSG m = message("FILE.MSG");
    ASSERT_EQ(1, klMsgSetCorrelId(m, 6, (unsigned char*)"CORREL", nullptr, nullptr));
    ASSERT_EQ(1, klMsgSetFormat(m, -1, (char*)"MYFMT", nullptr, nullptr));
    ASSERT_EQ(1, klSendFile(ses, (char*)"SP.Q1", nullptr, 0, 9, (char*)"/no/where", -1,
                            (char*)file.c_str(), (char*)"FILE.MSG", &c.cc, &c.rr))
        << c;
    EXPECT_EQ(C(0, 0), c);
    KLHMSG in = message("IN");
    KLHSRV rcv = receiver("SP.Q1");
    KLHPOL wait = policy("POL.WAIT");
    ASSERT_EQ(1, klRcvReceive(rcv, wait, 0, 0, nullptr, nullptr, in, 0, &c.cc, &c.rr)) << c;
    unsigned char correl[24] = {0};
    KLLONG len = 0;
    klMsgGetCorrelId(in, 24, &len, correl, nullptr, nullptr);
    EXPECT_NE(0, std::string((char*)correl, 6).compare("CORREL"));
    char format[16] = {0};
    klMsgGetFormat(in, 16, &len, format, nullptr, nullptr);
    EXPECT_NE("MYFMT", std::string(format, len > 0 ? len : 0).substr(0, 5));
}

// A file sent and received by name; the receive's directory is ignored.
TEST_F(OneTest, FileRoundTrip) {
    std::string file = dir + "/sent.txt";
    std::ofstream(file) << "round trip\n";
    ASSERT_EQ(1, klSendFile(ses, (char*)"SP.Q2", nullptr, 0, 0, nullptr, -1, (char*)file.c_str(),
                            nullptr, &c.cc, &c.rr))
        << c;
    std::string target = dir + "/received.txt";
    ASSERT_EQ(1, klReceiveFile(ses, (char*)"SP.Q2", (char*)"POL.WAIT", 0, nullptr, 3, (char*)"/tmp",
                               -1, (char*)target.c_str(), (char*)"FILE.IN", &c.cc, &c.rr))
        << c;
    EXPECT_EQ("round trip\n", readFile(target));
    // Nothing waiting: FALSE, the objects this call created gone.
    std::string never = dir + "/never.txt";
    EXPECT_EQ(0, klReceiveFile(ses, (char*)"SP.Q1", (char*)"POL.NOWAIT", 0, (char*)"SEL.F", 0,
                               nullptr, -1, (char*)never.c_str(), (char*)"FILE.IN2", &c.cc, &c.rr));
    EXPECT_EQ(C(2, 35), c);
    EXPECT_EQ(19, missing(MSG, "SEL.F"));
    EXPECT_EQ(19, missing(MSG, "FILE.IN2"));
}

// Without a file name of its own the receive writes under the sent name's base name, in the
// current directory, whatever path the sender gave.
TEST_F(OneTest, ReceivedFileWithoutNameStaysInTheCurrentDirectory) {
    std::string work = dir + "/work";
    mkdir(work.c_str(), 0777);
    ASSERT_EQ(0, chdir(work.c_str()));
    std::ofstream(dir + "/outside.txt") << "peer file\n";
    ASSERT_EQ(1, klSendFile(ses, (char*)"SP.Q1", nullptr, 0, 0, nullptr, -1,
                            (char*)"../outside.txt", nullptr, &c.cc, &c.rr))
        << c;
    ASSERT_EQ(0, unlink((dir + "/outside.txt").c_str()));
    ASSERT_EQ(1, klReceiveFile(ses, (char*)"SP.Q1", (char*)"POL.WAIT", 0, nullptr, 0, nullptr, 0,
                               nullptr, nullptr, &c.cc, &c.rr))
        << c;
    EXPECT_EQ("peer file\n", readFile(work + "/outside.txt"));
    EXPECT_NE(0, access((dir + "/outside.txt").c_str(), F_OK));
}

// A selection message picks the message with its correlation id.
TEST_F(OneTest, ReceiveBySelection) {
    KLHMSG a = message("SEND.A");
    ASSERT_EQ(1, klMsgSetCorrelId(a, 4, (unsigned char*)"AAAA", nullptr, nullptr));
    KLHMSG b = message("SEND.B");
    ASSERT_EQ(1, klMsgSetCorrelId(b, 4, (unsigned char*)"BBBB", nullptr, nullptr));
    ASSERT_EQ(1, sendMsg("SP.Q1", nullptr, "first", "SEND.A")) << c;
    ASSERT_EQ(1, sendMsg("SP.Q1", nullptr, "second", "SEND.B")) << c;
    KLHMSG sel = message("SEL");
    ASSERT_EQ(1, klMsgSetCorrelId(sel, 4, (unsigned char*)"BBBB", nullptr, nullptr));
    EXPECT_EQ("second", receiveMsg("SP.Q1", "POL.WAIT", nullptr, "SEL"));
    EXPECT_EQ("first", receiveMsg("SP.Q1", "POL.WAIT", nullptr, nullptr));
}

} // namespace
