// klSendFile when the reset of its message fails: the call ends before anything is sent, so
// that a retry sends the file once. The reset fails for want of a new data buffer: this
// program's malloc refuses one allocation of that size on request.
#include <malloc.h>

#include <atomic>
#include <fstream>
#include <string>

#include "one_fixture.h"

extern "C" void* __libc_malloc(size_t size);

namespace {
std::atomic<size_t> refuseSize{0};
}

extern "C" void* malloc(size_t size) {
    size_t want = refuseSize.load();
    if (want != 0 && size == want && refuseSize.compare_exchange_strong(want, 0)) return nullptr;
    return __libc_malloc(size);
}

using namespace apitest;

namespace {

TEST_F(OneTest, SendFileEndsWhenTheResetFails) {
    std::string file = dir + "/once.txt";
    std::ofstream(file) << "once\n";
    // A message whose buffer grew past what a reset keeps, so the reset needs a new one.
    std::string big(20000, 'b');
    ASSERT_EQ(1, klMsgWriteBytes(message("FILE.MSG"), (KLLONG)big.size(), (unsigned char*)&big[0],
                                 &c.cc, &c.rr))
        << c;
    clearJournal();
    refuseSize = 5120;
    EXPECT_EQ(0, klSendFile(ses, (char*)"SP.Q1", nullptr, 0, 0, nullptr, -1, (char*)file.c_str(),
                            (char*)"FILE.MSG", &c.cc, &c.rr));
    ASSERT_EQ(0u, refuseSize.load()) << "the reset did not allocate";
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

}  // namespace
