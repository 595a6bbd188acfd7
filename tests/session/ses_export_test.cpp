// Open, units of work, close and the object closes through libklt.so alone: the exports
// exist, the library needs no symbol of its own from outside, and a flow runs on them.
#include <stdio.h>

#include <set>

#include "ses_conn_fixture.h"

using namespace sesconn;

namespace {

// Checks the built library from outside: nm lists its dynamic symbols, then the exported calls are
// run on bad handles and through one whole flow. This function keeps the last blank-separated
// field of a line, so a leading address and type letter are dropped and "U name" gives name. If nm
// cannot run, the set stays empty and the test of the defined names fails.
std::set<std::string> symbols(const char* options) {
    std::set<std::string> out;
    std::string cmd = std::string("nm -D ") + options + " '" + KLT_LIB + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        size_t blank = s.rfind(' ');
        out.insert(blank == std::string::npos ? s : s.substr(blank + 1));
    }
    if (p) pclose(p);
    return out;
}

TEST(SesExports, SessionAndCloseCallsAreExportedAndNothingOfOurOwnIsMissing) {
    std::set<std::string> defined = symbols("--defined-only");
    for (const char* name :
         {"klSesOpen", "klSesClose", "klSesBegin", "klSesCommit", "klSesRollback", "klSndClose",
          "klRcvClose", "klPubClose", "klDstClose", "klSubClose"})
        EXPECT_EQ(1u, defined.count(name)) << name;
    EXPECT_EQ(0u, defined.count("klApiFrame"));
    EXPECT_EQ(0u, defined.count("klSesResolvePolicy"));
    // With position 0, rfind can match only at the start, so this is a prefix test for the
    // library's own families of names.
    for (const std::string& u : symbols("--undefined-only"))
        EXPECT_FALSE(u.rfind("kl", 0) == 0 || u.rfind("xhv", 0) == 0 || u.rfind("HV", 0) == 0) << u;
}

class SesExport : public SesConn {};

TEST_F(SesExport, ObjectClosesRefuseBadHandlesAndClosedObjects) {
    KLHSES h = session(false);
    Codes c;
    KLHSRV snd = klSesCreateSender(h, (char*)"Q.ANY", &c.cc, &c.rr);
    KLHSRV sub = klSesCreateSubscriber(h, (char*)"SUB", &c.cc, &c.rr);
    KLHDST dst = 0;
    using Close = int (*)(int32_t, KLHPOL, KLLONG*, KLLONG*);
    // Code 12 answers a handle the call does not take, such as a sender passed to klDstClose, and
    // 56 an object that is not open. klRcvClose on snd gives 56, so it accepts a sender's handle
    // and stops at the open state.
    struct {
        Close fn;
        int32_t handle;
        KLLONG rr;
    } cases[] = {
        {klSndClose, -6, 422}, {klRcvClose, -10, 422}, {klSubClose, -5, 422}, {klSndClose, 0, 12},
        {klPubClose, -2, 12},  {klDstClose, 0, 12},    {klDstClose, snd, 12}, {klSndClose, snd, 56},
        {klRcvClose, snd, 56}, {klSubClose, sub, 56},  {klSubClose, -4, 12},  {klDstClose, dst, 12},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.handle) + " " + std::to_string(k.rr));
        EXPECT_FALSE(k.fn(k.handle, 0, &c.cc, &c.rr));
        EXPECT_TRUE(is(c, 2, k.rr)) << c;
        // The codes are optional: with null pointers the call must still return false.
        EXPECT_FALSE(k.fn(k.handle, 0, nullptr, nullptr));
    }
    // The sender is not open either, yet the answer is 2/11 and not 56: the policy is checked
    // first.
    EXPECT_FALSE(klSndClose(snd, KLH_DEFAULT_RECEIVER, &c.cc, &c.rr));
    EXPECT_TRUE(is(c, 2, 11)) << c;
    remove(&h);
}

TEST_F(SesExport, AFlowOnTheExports) {
    KLHSES h = session();
    Codes c;
    KLHPOL p = klSesCreatePolicy(h, (char*)"OPEN.LOGICAL", &c.cc, &c.rr);
    EXPECT_TRUE(klSesOpen(h, p, &c.cc, &c.rr)) << c;
    EXPECT_STREQ("QM.LOGICAL", first("HVCONNX").object);
    EXPECT_TRUE(klSesBegin(h, 0, &c.cc, &c.rr)) << c;
    EXPECT_TRUE(klSesCommit(h, KLH_SYNCPOINT_POLICY, &c.cc, &c.rr)) << c;
    EXPECT_TRUE(klSesRollback(h, KLH_DEFAULT_POLICY, &c.cc, &c.rr)) << c;
    EXPECT_TRUE(klSesClose(h, p, &c.cc, &c.rr)) << c;
    std::vector<std::string> seen; // the open's inquiries left out
    for (const std::string& call : calls())
        if (call != "HVINQ") seen.push_back(call);
    // The flow opens no queue, so HVOPEN and HVCLOSE belong to the session's own queue manager
    // object.
    EXPECT_EQ((std::vector<std::string>{"HVCONNX", "HVOPEN", "HVBEGIN", "HVCMIT", "HVBACK",
                                        "HVCLOSE", "HVDISC"}),
              seen);
    EXPECT_FALSE(klSesCommit(h, 0, &c.cc, &c.rr));
    EXPECT_TRUE(is(c, 2, 57)) << c;
    EXPECT_TRUE(is(remove(&h), 0, 0));
}

} // namespace
