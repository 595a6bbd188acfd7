// The export table against the library and the public headers: libklt.so exports exactly the
// table's functions and nothing else, and the headers declare exactly them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "exports.h"

namespace {

std::set<std::string> tableNames() {
    std::set<std::string> names;
    for (const matrix::Export& e : matrix::exports()) {
        EXPECT_TRUE(names.insert(e.name).second) << e.name << " stands twice in the table";
        EXPECT_EQ(e.arity, e.args.size()) << e.name << ": roles and prototype differ";
    }
    return names;
}

// Every symbol a shared library exports (nm -D --defined-only), with its nm type letter.
std::map<std::string, char> exported(const std::string& lib) {
    std::map<std::string, char> symbols;
    FILE* p = popen(("nm -D --defined-only " + lib).c_str(), "r");
    if (p == nullptr) return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        char type = 0;
        char name[4000];
        if (std::sscanf(line, "%*s %c %3999s", &type, name) == 2) symbols[name] = type;
    }
    pclose(p);
    return symbols;
}

// The functions that a header declares exported (KLT_API).
std::set<std::string> declared(const std::string& header) {
    std::ifstream f(header);
    std::stringstream s;
    s << f.rdbuf();
    std::string text = std::regex_replace(s.str(), std::regex(R"(/\*[\s\S]*?\*/)"), " ");
    text = std::regex_replace(text, std::regex(R"((^|\n)#[^\n]*)"), "\n");
    std::set<std::string> names;
    std::regex decl(R"(KLT_API\s+[^;(]*?\b(\w+)\s*\()");
    for (std::sregex_iterator i(text.begin(), text.end(), decl), end; i != end; ++i)
        names.insert((*i)[1]);
    return names;
}

std::string diff(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const std::string& n : a)
        if (!b.count(n)) out += " " + n;
    return out;
}

// Nothing else: no weak template copy of the C++ library, no data.
TEST(Exports, LibraryExportsExactlyTheTable) {
    std::set<std::string> table = tableNames(), lib;
    std::string notFunctions;
    for (const auto& [name, type] : exported(KLT_LIB)) {
        lib.insert(name);
        if (type != 'T') notFunctions += " " + name + " (" + type + ")";
    }
    ASSERT_FALSE(lib.empty());
    EXPECT_EQ("", diff(lib, table)) << "exported but not in lib/orx/api/kltexports.def";
    EXPECT_EQ("", diff(table, lib)) << "in the table but not exported";
    EXPECT_EQ("", notFunctions) << "exported, but not as a function of the library's own";
}

TEST(Exports, HeadersDeclareExactlyTheTable) {
    std::set<std::string> table = tableNames();
    std::set<std::string> headers = declared(KLT_INCLUDE "/klt.h");
    for (const std::string& n : declared(KLT_INCLUDE "/klphl.h")) headers.insert(n);
    EXPECT_EQ("", diff(headers, table)) << "declared but not in the table";
    EXPECT_EQ("", diff(table, headers)) << "in the table but declared by no header";
}

} // namespace
