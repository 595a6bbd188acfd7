// Whole-file reading and copying for tests, benchmarks and fuzz drivers (no
// test framework).
#pragma once
#include <fstream>
#include <sstream>
#include <string>

namespace kltest {

// The file's whole content; "" when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Writes the content of from into to (replacing it); false when either file
// fails.
inline bool copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from);
    std::ofstream out(to);
    std::stringstream text;
    text << in.rdbuf();
    return in && out << text.str();
}

} // namespace kltest
