// klSendFile when the reset of its message fails: the call ends before anything is sent, so
// that a retry sends the file once. The reset fails for want of a new data buffer: this
// program links the static areas, whose allocation-failure switch refuses it.
#include <fstream>
#include <string>

#include "klalloc.h"
#include "one_fixture.h"

using namespace apitest;

namespace {

TEST_F(OneTest, SendFileEndsWhenTheResetFails) {
    std::string file = dir + "/once.txt";
    std::ofstream(file) << "once\n";
    // A message whose buffer grew past what a reset keeps, so the reset needs a new one; the
    // sender held already, so that the new buffer is the call's first allocation.
    std::string big(20000, 'b');
    ASSERT_EQ(1, klMsgWriteBytes(message("FILE.MSG"), (KLLONG)big.size(), (unsigned char*)&big[0],
                                 &c.cc, &c.rr))
        << c;
    ASSERT_NE(0, sender("SP.Q1"));
    clearJournal();
    klAllocFailAt(1);
    EXPECT_EQ(0, klSendFile(ses, (char*)"SP.Q1", nullptr, 0, 0, nullptr, -1, (char*)file.c_str(),
                            (char*)"FILE.MSG", &c.cc, &c.rr));
    const char* failed = klAllocFailedTag();
    klAllocFailAt(0);
    ASSERT_STREQ("Message Buffer", failed ? failed : "") << "the reset did not allocate first";
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(0, calls("HVPUT"));
    EXPECT_EQ(0, depth("Q.ONE.1"));
    EXPECT_EQ(c, sessionLastError());
    // The retry sends it once.
    ASSERT_EQ(1, klSendFile(ses, (char*)"SP.Q1", nullptr, 0, 0, nullptr, -1, (char*)file.c_str(),
                            (char*)"FILE.MSG", &c.cc, &c.rr))
        << c;
    EXPECT_EQ(1, depth("Q.ONE.1"));
}

} // namespace
