// The tests' scratch directories (scratch.h).
#include "scratch.h"

#include <errno.h> // program_invocation_short_name
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace kltest {
namespace {

std::string root() {
    const char* set = std::getenv("KLT_TEST_TMP");
    if (set != nullptr && *set != '\0') return set;
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/klt-test/" +
           program_invocation_short_name;
}

// The directory's name for what runs now; *run tells one run of a test from the next
// (--gtest_repeat).
std::string currentName(std::string* run) {
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    std::string name = "global";
    if (const ::testing::TestInfo* test = unit->current_test_info()) {
        name = std::string(test->test_suite_name()) + "." + test->name();
        *run = std::to_string(test->result()->start_timestamp());
    } else if (const ::testing::TestSuite* suite = unit->current_test_suite()) {
        name = suite->name();
    }
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

void makeEmpty(const std::string& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ec) std::filesystem::create_directories(dir, ec);
    if (ec) ADD_FAILURE() << "cannot make the scratch directory " << dir << ": " << ec.message();
}

} // namespace

std::string scratchDir(const std::string& sub) {
    static std::mutex lock;
    static std::string made; // the directory made last and the run it was made for
    std::lock_guard<std::mutex> hold(lock);
    std::string run;
    std::string dir = root() + "/" + currentName(&run);
    if (made != dir + "\n" + run) {
        makeEmpty(dir);
        made = dir + "\n" + run;
    }
    if (sub.empty()) return dir;
    makeEmpty(dir + "/" + sub);
    return dir + "/" + sub;
}

} // namespace kltest
