// Writes the seed corpus of the file-transfer fuzz target: well-formed chunks (first, middle,
// last, empty), names with directories, and data that starts with a simulated-group extension.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hvqi.h"

// Builds six seeds in the given directory: chunk joins the header fields and body with 0xFF
// separators, and put writes a selector byte followed by that string to seedN. An unopenable file
// ends the program, so the corpus has no silent gaps.
static void put(const std::string& dir, int n, unsigned char sel, const std::string& fields) {
    std::string path = dir + "/seed" + std::to_string(n);
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    fputc(sel, f);
    fwrite(fields.data(), 1, fields.size(), f);
    fclose(f);
}

// The second number is start plus body length: start 4 with "late" gives 0X00000004 and
// 0X00000008. The # flag adds no prefix to zero, so 0 becomes 0000000000, like the literals below.
static std::string chunk(int start, const std::string& body, int eof, const std::string& name) {
    char v[3][16];
    snprintf(v[0], 16, "%#010X", start);
    snprintf(v[1], 16, "%#010X", start + (int)body.size());
    snprintf(v[2], 16, "%#010X", eof);
    std::string s = "0X00000001\xFF";
    for (auto& x : v) s += std::string(x) + "\xFF";
    return s +
           "0X00000001\xFF"
           "0000000000\xFF"
           "0000000000\xFF" +
           name + "\xFF" + body;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <dir>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    HVMDE e = HVMDE_DEFAULT;
    memcpy(e.GroupId, "VKEL121314151617", 16);
    e.MsgFlags = HVMF_MSG_IN_GROUP;
    // The explicit length keeps the structure's zero bytes in the string.
    std::string ext((const char*)&e, sizeof e);
    int n = 0;
    put(dir, n++, 0, chunk(0, "hello", 1, "a.txt"));
    put(dir, n++, 0, chunk(0, "", 1, "dir/b.bin"));
    put(dir, n++, 0, chunk(4, "late", 0, "..\\c"));
    put(dir, n++, 0, chunk(0, ext + "data", 0, "g.bin"));
    put(dir, n++, 0x80, chunk(0, ext, 1, "h"));
    put(dir, n++, 0x01, chunk(0, "x", 1, std::string(300, 'n')));
    return 0;
}
