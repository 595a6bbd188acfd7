/* Fixture of the message tests: common services started, one real session (closed) in a
   directory of the test's own, and one message recorded in it. open(ccsid) opens the session
   on the stand-in's queue manager that reports that CCSID; close() closes it. */
#ifndef KLT_TEST_MSG_FIXTURE_H
#define KLT_TEST_MSG_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "klmsg.h"
#include "session_env.h"

class MsgTest : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_EQ(InitCommonServices("KLT", "0", ""), 0);
        dir = kltest::sessionDir();
        ses = kltest::createSession(dir);
        ASSERT_NE(ses, 0);
        msg = klTzMsgCreate(0, -1, "MSG1", &st);
        ASSERT_NE(msg, 0) << std::hex << st.code;
        ASSERT_TRUE(klTzMsgSetSessionHandle(msg, ses, &st));
    }
    void TearDown() override {
        if (msg > 0) klTzMsgDelete(&msg, &st);
        kltest::deleteSession(&ses);
    }
    void open(int ccsid) { ASSERT_TRUE(kltest::openSession(ses, ccsid)); }
    void close() { ASSERT_TRUE(kltest::closeSession(ses)); }
    klTzMessage* rec() { return klTzMsgFromHandle(msg); }
    int getInt(int id) {
        int v = 0x5A5A5A5A;
        EXPECT_TRUE(klTzMsgGetIntProps(msg, 1, &id, &v, &st)) << id;
        return v;
    }
    bool setInt(int id, int value) { return klTzMsgSetIntProps(msg, 1, &id, &value, &st); }
    std::string getStr(int id) {
        char buf[600];
        int len = -1;
        EXPECT_TRUE(klTzMsgGetStringProp(msg, id, sizeof buf, &len, buf, &st)) << id;
        return std::string(buf, len > 0 ? len : 0);
    }
    bool setStr(int id, const std::string& v) {
        return klTzMsgSetStringProp(msg, id, (int)v.size(), v.data(), &st);
    }

    std::string dir;
    KLHSES ses = 0;
    KLHMSG msg = 0;
    KLERRCODE st{};
};

#endif
