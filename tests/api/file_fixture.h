// Files on queues of their own, defined by the real hvqmdef where a test wants the queues a
// user would have: a session over klt2.xml, a policy under syncpoint and one without, both
// with a short wait, and a working directory for the files received without a name.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "api2_fixture.h"

namespace apitest {

class FileTest : public Api2Test {
  protected:
    KLHPOL sync = 0, plain = 0;
    KLHMSG fm = 0; // the file messages; a file send leaves its last chunk in it
    std::string work;

    void SetUp() override {
        Api2Test::SetUp();
        sync = policyOf("FILE.SYNC", 1);
        plain = policyOf("FILE.PLAIN", 0);
        fm = message("FILE");
        work = dir + "/work";
        mkdir(work.c_str(), 0777);
        ASSERT_EQ(0, chdir(work.c_str()));
    }

    // A policy the repository does not define, with syncpoint on or off and a short wait.
    KLHPOL policyOf(const char* name, int syncpoint) {
        KLHPOL p = policy(name);
        Codes k;
        EXPECT_EQ(1, klxPolSetIntProp(p, KLPOL_INT_SYNCPOINT, syncpoint, &k.cc, &k.rr)) << k;
        EXPECT_EQ(1, klPolSetWaitTime(p, 300, &k.cc, &k.rr)) << k;
        return p;
    }
    void setPol(KLHPOL p, int id, int value) {
        Codes k;
        EXPECT_EQ(1, klxPolSetIntProp(p, id, value, &k.cc, &k.rr)) << id << " " << k;
    }

    // The queue-definition tool, as a user runs it, on the tests' queue manager.
    static void hvqmdef(const std::string& args) {
        std::string cmd = std::string(HVQMDEF) + " -m " + kQmgr + " " + args + " >/dev/null";
        ASSERT_EQ(0, std::system(cmd.c_str())) << cmd;
    }
    // A queue's maximum message length, changed through the test control.
    static void maxLength(const char* queue, int32_t length) {
        HVQMQATTRS a;
        ASSERT_EQ(0, hvqmCtlQueueAttrs(kQmgr, queue, &a));
        a.maxMsgLength = length;
        ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, queue, &a, 1));
    }

    // A sender and a receiver named after their queue (made from defaults, not yet open).
    KLHSRV senderOn(const std::string& q) {
        Codes k;
        KLHSRV h = klSesCreateSender(ses, (char*)q.c_str(), &k.cc, &k.rr);
        EXPECT_NE(0, h) << k;
        return h;
    }
    KLHSRV receiverOn(const std::string& q) {
        Codes k;
        KLHSRV h = klSesCreateReceiver(ses, (char*)q.c_str(), &k.cc, &k.rr);
        EXPECT_NE(0, h) << k;
        return h;
    }

    static std::string pattern(size_t size) {
        std::string s(size, '\0');
        for (size_t i = 0; i < size; i++) s[i] = (char)(i * 31 + i / 4096);
        return s;
    }
    static void make(const std::string& path, size_t size) {
        std::ofstream(path, std::ios::binary) << pattern(size);
    }
    int sendFile(KLHSRV s, KLHPOL p, const std::string& name) {
        klMsgReset(fm, 0, nullptr, nullptr);
        return klSndSendFile(s, p, 0, 0, nullptr, -1, (char*)name.c_str(), fm, &c.cc, &c.rr);
    }
    // A file receive under the name given, or without one ("").
    int receiveFile(KLHSRV r, KLHPOL p, const std::string& name, KLHMSG into = 0) {
        return klRcvReceiveFile(r, p, 0, 0, 0, nullptr, name.empty() ? 0 : -1,
                                name.empty() ? nullptr : (char*)name.c_str(), into, &c.cc, &c.rr);
    }
    static LastError lastError(KLHSRV h) {
        LastError e;
        klSndGetLastError(h, 0, nullptr, nullptr, &e.secondary, &e.cc, &e.rr);
        return e;
    }
};

} // namespace apitest
