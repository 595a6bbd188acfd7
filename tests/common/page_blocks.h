// The fenced blocks of one language on a documentation page, in the page's order, for the
// tests that run a page's examples as they stand.
#pragma once
#include <fstream>
#include <string>
#include <vector>

namespace kltest {

// The text of every block that opens with "```<language>" and closes with "```", each line
// ending in '\n'; none when the page cannot be read.
inline std::vector<std::string> pageBlocks(const std::string& page, const std::string& language) {
    std::ifstream in(page);
    std::vector<std::string> blocks;
    std::string line, block;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line == "```" + language) {
            inside = true;
            block.clear();
        } else if (inside && line == "```") {
            inside = false;
            blocks.push_back(block);
        } else if (inside) {
            block += line + "\n";
        }
    }
    return blocks;
}

} // namespace kltest
