/*
 * Gives a test its own directory, starts the common services with their output sent there, and
 * reads that output back. Environment settings must come before the start.
 */
#include "common2_fixture.h"

#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "scratch.h"

void CommonTest::SetUp() {
    dir_ = kltest::scratchDir();
    // Reports and traces of this test go to its own directory.
    setenv("KLT_TRACE_PATH", dir_.c_str(), 1);
}

void CommonTest::Start() {
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    ASSERT_NE(nullptr, xhvCB);
}

void CommonTest::StartTraced() {
    setenv("KLT_TRACE", "yes", 1);
    setenv("KLT_TRACE_LEVEL", "9+", 1);
    Start();
}

// A file that cannot be opened yields an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ReadFilesEnding(const std::string& dir, const std::string& ext) {
    std::string all;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return all;
    // readdir gives no fixed order, so callers should search the joined text, not rely on its
    // sequence.
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The size test also keeps the subtraction from wrapping on short names.
        if (n.size() > ext.size() && n.substr(n.size() - ext.size()) == ext) {
            all += ReadFile(dir + "/" + n);
        }
    }
    closedir(d);
    return all;
}
