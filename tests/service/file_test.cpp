// File-transfer handle: files read into chunk and record messages and written back from them,
// the transfer elements, dispositions, received names and metadata that do not fit.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "klfile.h"
#include "klmsg.h"
#include "session_env.h"
#include "testutil.h"

namespace {

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)(i * 7 + i / 251);
    return s;
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(0, InitCommonServices("KLT", "0", ""));
        ses = kltest::createSession(kltest::sessionDir());
        ASSERT_TRUE(kltest::openSession(ses, 1208));
        dir = kltest::scratchDir("cwd"); // apart from the session's files
        ASSERT_EQ(0, chdir(dir.c_str()));
        msg = klTzMsgCreate(0, -1, "FILEMSG", &st);
        ASSERT_NE(0, msg);
        ASSERT_TRUE(klTzMsgSetSessionHandle(msg, ses, &st));
    }
    void TearDown() override {
        klFileNamedWorkFiles(0);
        klTzMsgDelete(&msg, &st);
        kltest::deleteSession(&ses);
        if (chdir("/") != 0) {}
    }

    void setFormat(const char* f) {
        ASSERT_TRUE(klTzMsgSetStringProp(msg, KLMSG_STR_FORMAT, 8, f, &st));
    }
    void reset() { ASSERT_TRUE(klTzMsgReset(msg, 0, &st)); }
    void rewind() {
        int id = KLMSG_INT_DATA_OFFSET, v = 0;
        ASSERT_TRUE(klTzMsgSetIntProps(msg, 1, &id, &v, &st));
    }
    std::string data() {
        int ids[1] = {KLMSG_INT_MSG_DATA_LEN}, len = 0, n = 0;
        klTzMsgGetIntProps(msg, 1, ids, &len, &st);
        rewind();
        std::string out(len, '\0');
        if (len > 0) klTzMsgReadBytes(msg, len, &n, out.data(), &st);
        return out.substr(0, n);
    }
    std::string element(const char* name) {
        char v[8192];
        int len = -1, tl = 0;
        if (!klTzMsgGetNamedElement(msg, 0, -1, name, KLELEM_KIND_CCSID, sizeof v, 0, &len, v,
                                    KLELEM_KIND_CCSID, &tl, nullptr, KLELEM_KIND_CCSID, &st))
            return "<missing>";
        return std::string(v, len);
    }
    void addElement(const std::string& name, const std::string& value) {
        ASSERT_TRUE(klTzMsgAddElement(msg, -1, name.c_str(), KLELEM_KIND_CCSID, (int)value.size(),
                                      value.data(), KLELEM_KIND_CCSID, 0, nullptr,
                                      KLELEM_KIND_CCSID, &st));
    }
    // A received chunk made by hand: data and the eight elements, some replaced or left out.
    void chunk(const std::string& body, int start, bool eof, const std::string& name,
               std::map<std::string, std::string> over = {}) {
        reset();
        setFormat("        ");
        if (!body.empty()) {
            ASSERT_TRUE(klTzMsgWriteBytes(msg, (int)body.size(), body.data(), &st));
        }
        rewind();
        char b[3][16];
        snprintf(b[0], 16, "%#010X", start);
        snprintf(b[1], 16, "%#010X", start + (int)body.size());
        snprintf(b[2], 16, "%#010X", eof ? 1 : 0);
        std::vector<std::pair<std::string, std::string>> els = {
            {"KEL.FILE.TRANSFER", "0X00000001"},  {"KEL.META.STARTOFFSET", b[0]},
            {"KEL.META.ENDOFFSET", b[1]},         {"KEL.META.ENDOFFILE", b[2]},
            {"KEL.META.FORMAT", "0X00000001"},    {"KEL.META.RECORDLEN", "0000000000"},
            {"KEL.META.BLOCKSIZE", "0000000000"}, {"KEL.META.NAME", name}};
        for (auto& e : els) {
            auto it = over.find(e.first);
            if (it == over.end())
                addElement(e.first, e.second);
            else if (it->second != "<missing>")
                addElement(e.first, it->second);
        }
    }
    klFile* openSend(const std::string& path, int split = 0, int rcdLen = 0) {
        int s = -1;
        return klFileOpenWith(0, split, rcdLen, msg, -1, path.c_str(), 0, &s, &st);
    }
    klFile* openReceive(int disp, const std::string& path) {
        return klFileOpenWith(disp, 0, 0, msg, (int)path.size(),
                              path.empty() ? nullptr : path.data(), 1, nullptr, &st);
    }
    // Sends src chunk by chunk and writes each chunk into dst; returns the number of chunks.
    int copy(const std::string& src, const std::string& dst, int chunkSize, int disp = 1) {
        std::vector<char> buf(chunkSize);
        klFile* in = openSend(src);
        EXPECT_NE(nullptr, in) << std::hex << st.code;
        klFile* out = nullptr;
        int chunks = 0;
        while (in != nullptr) {
            reset();
            setFormat("        ");
            EXPECT_TRUE(klFileRead(in, msg, chunkSize, buf.data(), &st));
            EXPECT_EQ(KL_ERR_OK, st.code);
            chunks++;
            rewind();
            if (out == nullptr) out = openReceive(disp, dst);
            EXPECT_NE(nullptr, out) << std::hex << st.code;
            if (out == nullptr) break;
            EXPECT_TRUE(klFileWrite(out, msg, KLFILE_CHUNK_MAX, buf.data(), &st));
            EXPECT_EQ(KL_ERR_OK, st.code) << std::hex << st.code;
            if (klFileComplete(in, &st)) break;
        }
        EXPECT_EQ(1, klFileComplete(out, &st));
        EXPECT_TRUE(klFileClose(&out, &st));
        EXPECT_TRUE(klFileClose(&in, &st));
        EXPECT_EQ(KL_ERR_OK, st.code);
        return chunks;
    }

    std::string dir;
    KLHSES ses = 0;
    KLHMSG msg = 0;
    KLERRCODE st{};
};

TEST_F(FileTest, FilesTravelInChunksUnchanged) {
    struct Case {
        size_t size;
        int chunk, chunks;
    } cases[] = {{0, KLFILE_CHUNK_MAX, 1},        {1, KLFILE_CHUNK_MAX, 1},
                 {0x3FF000, KLFILE_CHUNK_MAX, 1}, {0x3FF001, KLFILE_CHUNK_MAX, 2},
                 {95904 * 3, 95904, 3},           {1025, 1024, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string content = pattern(c.size);
        writeFile("src.bin", content);
        unlink("dst.bin");
        EXPECT_EQ(c.chunks, copy("src.bin", "dst.bin", c.chunk));
        EXPECT_TRUE(readAll("dst.bin") == content);
    }
}

TEST_F(FileTest, ChunkCarriesTheTransferElements) {
    writeFile("ten.bin", "0123456789");
    setFormat("        ");
    klFile* f = openSend("ten.bin");
    ASSERT_NE(nullptr, f);
    char buf[64];
    ASSERT_TRUE(klFileRead(f, msg, sizeof buf, buf, &st));
    const std::pair<const char*, const char*> want[] = {
        {"KEL.FILE.TRANSFER", "0X00000001"},  {"KEL.META.STARTOFFSET", "0000000000"},
        {"KEL.META.ENDOFFSET", "0X0000000A"}, {"KEL.META.ENDOFFILE", "0X00000001"},
        {"KEL.META.FORMAT", "0X00000001"},    {"KEL.META.RECORDLEN", "0000000000"},
        {"KEL.META.BLOCKSIZE", "0000000000"}, {"KEL.META.NAME", "ten.bin"}};
    for (auto& w : want) EXPECT_EQ(w.second, element(w.first)) << w.first;
    int n = -1;
    ASSERT_TRUE(klTzMsgGetElementCount(msg, &n, &st));
    EXPECT_EQ(8, n);
    EXPECT_EQ("0123456789", data());
    EXPECT_TRUE(klFileClose(&f, &st));
    EXPECT_EQ(nullptr, f);
}

TEST_F(FileTest, LogicalTransferGivesOneMessagePerRecord) {
    struct Case {
        const char* name;
        const char* format;
        std::string content;
        int rcdLen, bufLen;
        std::vector<std::string> records;
    } cases[] = {
        {"lines", "HVSTR   ", "a\nbb\n\nccc", 0, 64, {"a", "bb", "", "ccc"}},
        {"trailing newline", "HVSTR   ", "a\nbb\n", 0, 64, {"a", "bb"}},
        {"long line", "HVSTR   ", "abcdefghij\nk", 0, 4, {"abcdefghij", "k"}},
        {"binary whole", "        ", "a\nb\nc", 0, 64, {"a\nb\nc"}},
        {"fixed length", "HVSTR   ", "abcdefghij", 4, 64, {"abcd", "efgh", "ij"}},
        {"other format", "HVXYZ   ", "xy\nz", 0, 64, {"xy\nz"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("rec.txt", c.content);
        reset();
        setFormat(c.format);
        int split = -1;
        klFile* f = klFileOpenWith(0, 1, c.rcdLen, msg, -1, "rec.txt", 0, &split, &st);
        ASSERT_NE(nullptr, f) << std::hex << st.code;
        EXPECT_EQ(1, split);
        std::vector<char> buf(c.bufLen);
        std::vector<std::string> got;
        while (!klFileComplete(f, &st) && got.size() < 10) {
            reset();
            ASSERT_TRUE(klFileRead(f, msg, c.bufLen, buf.data(), &st));
            got.push_back(data());
            int n = -1;
            klTzMsgGetElementCount(msg, &n, &st);
            EXPECT_EQ(0, n); // records carry no transfer elements
        }
        EXPECT_EQ(c.records, got);
        EXPECT_TRUE(klFileClose(&f, &st));
    }
}

TEST_F(FileTest, OpenRefusesWhatItCannotUse) {
    writeFile("x.bin", "x");
    struct Case {
        const char* name;
        int disp, split, forReceive;
        const char* format;
        const char* path;
        int32_t code;
    } cases[] = {
        {"physical other format", 0, 0, 0, "HVXYZ   ", "x.bin", KL_ERR_FILE_MSG_FMT_ERR},
        {"split 2", 0, 2, 0, "        ", "x.bin", KL_ERR_UNEXPECTED_ERR},
        {"missing file", 0, 0, 0, "        ", "none.bin", KL_ERR_FILE_NOT_FOUND},
        {"missing directory", 0, 0, 0, "        ", "no/x.bin", KL_ERR_FILE_NOT_FOUND},
        {"disposition 3", 3, 0, 1, "        ", "y.bin", KL_ERR_UNEXPECTED_ERR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.forReceive)
            chunk("y", 0, true, "y.bin");
        else
            reset(), setFormat(c.format);
        EXPECT_EQ(nullptr,
                  klFileOpenWith(c.disp, c.split, 0, msg, -1, c.path, c.forReceive, nullptr, &st));
        EXPECT_EQ(c.code, st.code);
    }
    EXPECT_EQ(nullptr, klFileOpenWith(0, 0, 0, msg, 3, nullptr, 0, nullptr, &st));
    EXPECT_EQ(KL_ERR_NULL_POINTER, st.code);
}

TEST_F(FileTest, DispositionsNewReplaceAppend) {
    struct Case {
        const char* name;
        int disp;
        bool unreadable;
        int32_t openCode;
        std::string after;
    } cases[] = {
        {"new onto existing", 0, false, KL_ERR_FILE_EXISTS, "old"},
        {"new onto unreadable", 0, true, KL_ERR_FILE_EXISTS, "old"},
        {"replace", 1, false, KL_ERR_OK, "fresh"},
        {"append", 2, false, KL_ERR_OK, "oldfresh"},
        {"replace onto unreadable", 1, true, KL_ERR_OK, "fresh"},
        {"append onto unreadable", 2, true, KL_ERR_FILE_NOT_FOUND, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // root reads a file whatever its mode: nothing refuses the join there
        if (c.unreadable && c.disp == 2 && geteuid() == 0) continue;
        writeFile("d.txt", "old");
        chmod("d.txt", c.unreadable ? 0200 : 0644);
        chunk("fresh", 0, true, "ignored");
        klFile* f = openReceive(c.disp, "d.txt");
        EXPECT_EQ(c.openCode, st.code);
        if (f != nullptr) {
            EXPECT_TRUE(klFileWrite(f, msg, 64, nullptr, &st));
            EXPECT_TRUE(klFileClose(&f, &st));
            EXPECT_EQ(KL_ERR_OK, st.code);
            struct stat sb;
            ASSERT_EQ(0, stat("d.txt", &sb));
            EXPECT_EQ(c.unreadable ? 0200u : 0644u, sb.st_mode & 0777); // the old file's mode
        }
        chmod("d.txt", 0644);
        EXPECT_EQ(c.after, readAll("d.txt"));
    }
    chunk("new", 0, true, "n.txt");
    klFile* f = openReceive(0, "n.txt");
    ASSERT_NE(nullptr, f);
    EXPECT_TRUE(klFileWrite(f, msg, 64, nullptr, &st));
    EXPECT_TRUE(klFileClose(&f, &st));
    EXPECT_EQ("new", readAll("n.txt"));
}

// The names in the current directory, sorted.
std::vector<std::string> names() {
    std::vector<std::string> out;
    if (DIR* d = opendir(".")) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A received file takes its final name when its last chunk is written, by the disposition's
// rules as they apply then: until then the name holds what it held (an append, written in
// place, adds to the file's end, after what others append meanwhile); a name taken meanwhile
// by another program (a file under New, a directory) fails the last write, the data kept as
// ".<name>.kltpart", as does a receive closed before its last chunk. The same where the file
// system makes no unnamed work files (and where it also cannot rename without replacing): no
// other file is left, files beside the name are not touched, and a new file has the mode the
// umask gives.
TEST_F(FileTest, ReceivedFileTakesItsNameWhenWhole) {
    enum Meanwhile { NOTHING, APPENDED, FILE_MADE, DIRECTORY_MADE, CLOSED };
    struct Case {
        const char* name;
        int disp;
        const char* before; // nullptr: no file at the name
        Meanwhile meanwhile;
        int32_t code, secondary;
        std::string after; // at the name
    } cases[] = {
        {"new", 0, nullptr, NOTHING, KL_ERR_OK, 0, "abcdef"},
        {"replace", 1, "old", NOTHING, KL_ERR_OK, 0, "abcdef"},
        {"replace onto nothing", 1, nullptr, NOTHING, KL_ERR_OK, 0, "abcdef"},
        {"append", 2, "old", APPENDED, KL_ERR_OK, 0, "oldabc+def"},
        {"append to nothing", 2, nullptr, NOTHING, KL_ERR_OK, 0, "abcdef"},
        {"new, a file made meanwhile", 0, nullptr, FILE_MADE, KL_ERR_FILE_TRUNCATED, EEXIST,
         "other"},
        {"replace, a directory made meanwhile", 1, "old", DIRECTORY_MADE, KL_ERR_FILE_TRUNCATED,
         EISDIR, ""},
        {"new, closed part way", 0, nullptr, CLOSED, KL_ERR_FILE_TRUNCATED, 0, ""},
        {"replace, closed part way", 1, "old", CLOSED, KL_ERR_FILE_TRUNCATED, 0, "old"},
    };
    const char* kinds[] = {"unnamed work file", "named work file",
                           "named work file, no rename without replacing"};
    mode_t mask = umask(022);
    umask(mask);
    for (int kind = 0; kind < 3; kind++)
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kinds[kind]) + ": " + c.name);
            klFileNamedWorkFiles(kind);
            writeFile(".t.bin.kltnew", "beside");
            if (c.before != nullptr) {
                writeFile("t.bin", c.before);
                chmod("t.bin", 0640);
            }
            chunk("abc", 0, false, "t.bin");
            klFile* f = openReceive(c.disp, "t.bin");
            ASSERT_NE(nullptr, f) << std::hex << st.code;
            ASSERT_TRUE(klFileWrite(f, msg, 64, nullptr, &st));
            if (c.disp != 2) { // an append is written in place
                EXPECT_EQ(c.before != nullptr ? c.before : "", readAll("t.bin"));
            }
            EXPECT_EQ(c.before != nullptr, kltest::exists("t.bin"));
            if (c.meanwhile == APPENDED) std::ofstream("t.bin", std::ios::app) << "+";
            if (c.meanwhile == FILE_MADE) writeFile("t.bin", "other");
            if (c.meanwhile == DIRECTORY_MADE) unlink("t.bin"), mkdir("t.bin", 0777);
            if (c.meanwhile != CLOSED) {
                chunk("def", 3, true, "t.bin");
                klFileWrite(f, msg, 64, nullptr, &st);
                EXPECT_EQ(c.code, st.code) << std::hex << st.code;
                EXPECT_EQ(c.secondary, st.secondary);
                EXPECT_EQ(c.code == KL_ERR_OK, klFileComplete(f, &st));
            }
            klFileClose(&f, &st);
            klFileNamedWorkFiles(0);
            if (c.meanwhile == CLOSED) {
                EXPECT_EQ(KL_ERR_FILE_TRUNCATED, st.code);
            }
            struct stat sb;
            if (c.meanwhile == DIRECTORY_MADE)
                EXPECT_TRUE(stat("t.bin", &sb) == 0 && S_ISDIR(sb.st_mode));
            else if (c.after.empty())
                EXPECT_FALSE(kltest::exists("t.bin"));
            else
                EXPECT_EQ(c.after, readAll("t.bin"));
            std::string kept = c.meanwhile == CLOSED ? "abc" : "abcdef";
            EXPECT_EQ(c.code == KL_ERR_OK ? "" : kept, readAll(".t.bin.kltpart"));
            if (c.code == KL_ERR_OK && stat("t.bin", &sb) == 0) {
                // the replaced file's permissions, else a new file's
                EXPECT_EQ(c.before != nullptr ? 0640u : 0666u & ~mask, sb.st_mode & 0777);
            }
            std::vector<std::string> left = {".t.bin.kltnew", "t.bin"};
            if (c.code != KL_ERR_OK) left.insert(left.begin() + 1, ".t.bin.kltpart");
            if (c.after.empty() && c.meanwhile != DIRECTORY_MADE) left.pop_back();
            EXPECT_EQ(left, names());
            EXPECT_EQ("beside", readAll(".t.bin.kltnew"));
            rmdir("t.bin"), unlink("t.bin"), unlink(".t.bin.kltpart"), unlink(".t.bin.kltnew");
        }
}

// An append whose file is removed or replaced at its name before its last chunk fails (144,
// secondary ENOENT or EEXIST) instead of answering success for data nobody can reach; the file
// it wrote to is cut back to its old length.
TEST_F(FileTest, AppendWhoseFileLeftItsNameFails) {
    struct Case {
        const char* name;
        bool replaced;
        int32_t secondary;
        const char* after;
    } cases[] = {
        {"the file removed meanwhile", false, ENOENT, nullptr},
        {"the file replaced meanwhile", true, EEXIST, "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("t.bin", "old");
        chunk("abc", 0, false, "t.bin");
        klFile* f = openReceive(2, "t.bin");
        ASSERT_NE(nullptr, f) << std::hex << st.code;
        ASSERT_TRUE(klFileWrite(f, msg, 64, nullptr, &st));
        link("t.bin", "was.bin");
        unlink("t.bin");
        if (c.replaced) writeFile("t.bin", "other");
        chunk("def", 3, true, "t.bin");
        klFileWrite(f, msg, 64, nullptr, &st);
        EXPECT_EQ(KL_ERR_FILE_TRUNCATED, st.code) << std::hex << st.code;
        EXPECT_EQ(c.secondary, st.secondary);
        EXPECT_FALSE(klFileComplete(f, &st));
        klFileClose(&f, &st);
        if (c.after == nullptr)
            EXPECT_FALSE(kltest::exists("t.bin"));
        else
            EXPECT_EQ(c.after, readAll("t.bin"));
        EXPECT_EQ("", readAll(".t.bin.kltpart"));
        EXPECT_EQ("old", readAll("was.bin")); // the file written to, cut back
        unlink("was.bin"), unlink("t.bin");
    }
}

// One receive at a time writes a name: a second one is refused before it takes anything,
// under New as a file that exists, and makes no file to tell. A file at the work name a
// receive once used is someone's file: a receive leaves it alone. A name too long for the
// kept name's suffix is received all the same.
TEST_F(FileTest, OneReceiveAtATimeWritesAName) {
    for (int disp : {0, 1, 2}) {
        SCOPED_TRACE(disp);
        klFileTarget *first = nullptr, *second = nullptr;
        ASSERT_TRUE(klFileReserve(disp, 5, "n.bin", &first, &st)) << std::hex << st.code;
        EXPECT_FALSE(klFileReserve(disp, 5, "n.bin", &second, &st));
        EXPECT_EQ(disp == 0 ? KL_ERR_FILE_EXISTS : KL_ERR_FILE_NOT_FOUND, st.code);
        EXPECT_EQ(disp == 0 ? 0 : EBUSY, st.secondary);
        EXPECT_EQ(nullptr, second);
        klFileUnreserve(&first);
        ASSERT_TRUE(klFileReserve(disp, 5, "n.bin", &second, &st)) << std::hex << st.code;
        klFileUnreserve(&second);
        EXPECT_FALSE(kltest::exists("n.bin"));
        EXPECT_FALSE(kltest::exists(".n.bin.kltpart"));
    }
    writeFile(".k.bin.kltpart", "a file of that name");
    chunk("fresh", 0, true, "k.bin");
    klFile* f = openReceive(0, "k.bin");
    ASSERT_NE(nullptr, f) << std::hex << st.code;
    EXPECT_TRUE(klFileWrite(f, msg, 64, nullptr, &st));
    EXPECT_TRUE(klFileClose(&f, &st));
    EXPECT_EQ("fresh", readAll("k.bin"));
    EXPECT_EQ("a file of that name", readAll(".k.bin.kltpart"));
    std::string longName(250, 'l');
    chunk("long", 0, true, longName);
    f = openReceive(1, longName);
    ASSERT_NE(nullptr, f) << std::hex << st.code;
    EXPECT_TRUE(klFileWrite(f, msg, 64, nullptr, &st));
    EXPECT_TRUE(klFileClose(&f, &st));
    EXPECT_EQ("long", readAll(longName));
}

// Two receives at once, one writing x, the other a file whose name is the one x's work file
// once had: each file is whole under its own name, under every disposition of the second.
TEST_F(FileTest, ReceiveUnderAWorkFileNameLeavesTheOtherReceiveAlone) {
    for (int disp : {0, 1, 2}) {
        SCOPED_TRACE(disp);
        chunk("first half ", 0, false, "x.bin");
        klFile* a = openReceive(1, "x.bin");
        ASSERT_NE(nullptr, a) << std::hex << st.code;
        ASSERT_TRUE(klFileWrite(a, msg, 64, nullptr, &st));
        chunk("other file", 0, true, ".x.bin.kltpart");
        klFile* b = openReceive(disp, ".x.bin.kltpart");
        ASSERT_NE(nullptr, b) << std::hex << st.code;
        EXPECT_TRUE(klFileWrite(b, msg, 64, nullptr, &st));
        EXPECT_TRUE(klFileClose(&b, &st));
        chunk("second half", 11, true, "x.bin");
        EXPECT_TRUE(klFileWrite(a, msg, 64, nullptr, &st));
        EXPECT_TRUE(klFileClose(&a, &st));
        EXPECT_EQ("first half second half", readAll("x.bin"));
        EXPECT_EQ("other file", readAll(".x.bin.kltpart"));
        unlink("x.bin"), unlink(".x.bin.kltpart");
    }
}

TEST_F(FileTest, ReceivedNameIsReducedToItsLastComponent) {
    std::string deep;
    while (deep.size() < 295) deep += "x/";
    struct Case {
        std::string sent, written; // written "": refused, nothing written
    } cases[] = {{"a.txt", "a.txt"},
                 {"../b.txt", "b.txt"},
                 {"/tmp/x/c.txt", "c.txt"},
                 {"d\\e.txt", "e.txt"},
                 {"..", ""},
                 {".", ""},
                 {"f/", ""},
                 {deep + "g.txt", "g.txt"},
                 {std::string(5000, 'h'), ""},
                 {std::string("i\0j", 3), ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent.substr(0, 40));
        chunk("body", 0, true, c.sent);
        klFile* f = openReceive(0, "");
        if (c.written.empty()) {
            EXPECT_EQ(nullptr, f);
            EXPECT_EQ(KL_ERR_NOT_A_FILE, st.code);
            continue;
        }
        ASSERT_NE(nullptr, f) << std::hex << st.code;
        EXPECT_TRUE(klFileWrite(f, msg, 64, nullptr, &st));
        EXPECT_TRUE(klFileClose(&f, &st));
        EXPECT_EQ("body", readAll(dir + "/" + c.written));
    }
    EXPECT_EQ(0, system(("test $(ls -A '" + dir + "' | wc -l) -eq 5").c_str()));
}

TEST_F(FileTest, ChunksThatDoNotFitAreNotWritten) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> over;
        int start;
        bool opens; // the first chunk is refused by the open already
    } cases[] = {
        {"no transfer element", {{"KEL.FILE.TRANSFER", "<missing>"}}, 0, false},
        {"version 2", {{"KEL.FILE.TRANSFER", "0X00000002"}}, 0, false},
        {"version not hex", {{"KEL.FILE.TRANSFER", "one"}}, 0, false},
        {"format missing", {{"KEL.META.FORMAT", "<missing>"}}, 0, false},
        {"start not hex", {{"KEL.META.STARTOFFSET", "0X0000000G"}}, 0, true},
        {"start prefix only", {{"KEL.META.STARTOFFSET", "0x"}}, 0, true},
        {"end too long", {{"KEL.META.ENDOFFSET", "0X000000004444"}}, 0, true},
        {"end out of range", {{"KEL.META.ENDOFFSET", "0XFFFFFFFF"}}, 0, true},
        {"end missing", {{"KEL.META.ENDOFFSET", "<missing>"}}, 0, true},
        {"eof 2", {{"KEL.META.ENDOFFILE", "0X00000002"}}, 0, true},
        {"end not start plus data", {{"KEL.META.ENDOFFSET", "0X00000009"}}, 0, true},
        {"out of order", {}, 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unlink("c.bin");
        chunk("data", c.start, true, "c.bin", c.over);
        klFile* f = openReceive(1, "c.bin");
        EXPECT_EQ(c.opens, f != nullptr);
        if (f != nullptr) {
            EXPECT_TRUE(klFileWrite(f, msg, 64, nullptr, &st));
            EXPECT_EQ(KL_ERR_NOT_A_FILE, st.code);
            EXPECT_EQ(0, klFileComplete(f, &st));
            EXPECT_TRUE(klFileClose(&f, &st));
            EXPECT_EQ(KL_ERR_FILE_TRUNCATED, st.code);
            EXPECT_EQ("", readAll("c.bin"));
        } else {
            EXPECT_EQ(KL_ERR_NOT_A_FILE, st.code);
            EXPECT_FALSE(kltest::exists("c.bin"));
        }
    }
}

TEST_F(FileTest, RepeatedChunkIsRefusedAndTheFileKept) {
    chunk("abc", 0, false, "r.bin");
    klFile* f = openReceive(1, "r.bin");
    ASSERT_NE(nullptr, f);
    ASSERT_TRUE(klFileWrite(f, msg, 64, nullptr, &st));
    EXPECT_EQ(KL_ERR_OK, st.code);
    chunk("abc", 0, false, "r.bin");
    EXPECT_TRUE(klFileWrite(f, msg, 64, nullptr, &st));
    EXPECT_EQ(KL_ERR_NOT_A_FILE, st.code);
    chunk("def", 3, true, "r.bin");
    EXPECT_TRUE(klFileWrite(f, msg, 2, nullptr, &st)); // a buffer smaller than the data
    EXPECT_EQ(1, klFileComplete(f, &st));
    EXPECT_TRUE(klFileClose(&f, &st));
    EXPECT_EQ(KL_ERR_OK, st.code);
    EXPECT_EQ("abcdef", readAll("r.bin"));
}

// A write that fails part way (a file size limit) is a truncation: the message's data offset
// says how much of the chunk reached the file, which is the work file; nothing is under the
// file's name.
TEST_F(FileTest, WriteFailingMidFileIsATruncation) {
    pid_t pid = fork();
    ASSERT_NE(-1, pid);
    if (pid == 0) {
        // a child's sessions are its own: one, and the message in it
        ses = kltest::createSession(kltest::sessionDir());
        msg = klTzMsgCreate(0, -1, "FILEMSG", &st);
        if (!kltest::openSession(ses, 1208) || msg == 0 || !klTzMsgSetSessionHandle(msg, ses, &st))
            _exit(2);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &rl);
        chunk(pattern(4000), 0, true, "big.bin");
        klFile* f = openReceive(1, "big.bin");
        int ok = f != nullptr && klFileWrite(f, msg, 1024, nullptr, &st) &&
                 st.code == KL_ERR_FILE_TRUNCATED && st.secondary == EFBIG &&
                 klFileComplete(f, &st) == 0;
        int id = KLMSG_INT_DATA_OFFSET, offset = -1;
        klTzMsgGetIntProps(msg, 1, &id, &offset, &st);
        klFileClose(&f, &st);
        _exit(ok && st.code == KL_ERR_FILE_TRUNCATED ? (offset == 1000 ? 0 : 3) : 1);
    }
    int ws = 0;
    ASSERT_EQ(pid, waitpid(pid, &ws, 0));
    EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << ws;
    EXPECT_FALSE(kltest::exists("big.bin"));
    EXPECT_EQ(1000u, readAll(".big.bin.kltpart").size());
}

TEST_F(FileTest, HandlesUsedWronglyAreUnexpected) {
    klFile bogus{};
    char buf[8];
    int n = 0, done = 0;
    for (klFile* f : {(klFile*)nullptr, &bogus}) {
        EXPECT_FALSE(klFileRead(f, msg, 8, buf, &st));
        EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, st.code);
        EXPECT_FALSE(klFileWrite(f, msg, 8, buf, &st));
        EXPECT_FALSE(klFileReadX(f, 8, &n, buf, &st));
        EXPECT_FALSE(klFileReadRecord(f, 8, &n, buf, &done, &st));
        EXPECT_FALSE(klFileWriteX(f, 8, &n, buf, &st));
        EXPECT_EQ(0, klFileComplete(f, &st));
        EXPECT_FALSE(klFileClose(&f, &st));
        EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, st.code);
    }
    EXPECT_FALSE(klFileClose(nullptr, &st));
    EXPECT_EQ(KL_ERR_NULL_POINTER, st.code);
    writeFile("w.bin", "w");
    setFormat("        ");
    klFile* f = openSend("w.bin");
    ASSERT_NE(nullptr, f);
    EXPECT_FALSE(klFileWriteX(f, 1, &n, buf, &st)); // opened for reading
    EXPECT_EQ(KL_ERR_UNEXPECTED_ERR, st.code);
    ASSERT_TRUE(klFileRead(f, msg, 8, buf, &st));
    EXPECT_FALSE(klFileRead(f, msg, 8, buf, &st)); // already complete
    EXPECT_TRUE(klFileClose(&f, &st));
}

TEST_F(FileTest, MessageStateSurvivesAReset) {
    setFormat("        ");
    ASSERT_TRUE(klTzMsgSetStringProp(msg, KLMSG_STR_CORREL_ID, 5, "CORR1", &st));
    int ids[2] = {KLMSG_INT_CCSID, KLMSG_INT_INT_ENCODING}, vals[2] = {819, 2};
    ASSERT_TRUE(klTzMsgSetIntProps(msg, 2, ids, vals, &st));
    klFileMsgState s;
    ASSERT_TRUE(klFileSaveMsgState(msg, &s, &st));
    reset();
    ASSERT_TRUE(klFileRestoreMsgState(msg, &s, &st));
    int got[2] = {0, 0};
    ASSERT_TRUE(klTzMsgGetIntProps(msg, 2, ids, got, &st));
    EXPECT_EQ(819, got[0]);
    EXPECT_EQ(2, got[1]);
    char v[32];
    int len = 0;
    ASSERT_TRUE(klTzMsgGetStringProp(msg, KLMSG_STR_FORMAT, sizeof v, &len, v, &st));
    EXPECT_EQ("        ", std::string(v, len));
    EXPECT_FALSE(klFileSaveMsgState(msg, nullptr, &st));
    EXPECT_EQ(KL_ERR_NULL_POINTER, st.code);
}

} // namespace
