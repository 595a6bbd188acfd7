/*
 * Sets up the repository tests and wraps the klRps calls they make. Common services start once,
 * before the first test. After that, scratch() gives the directory in which writeRepo and openTree
 * work, and the tree from openTree goes through the query wrappers until releaseTree. The wrappers
 * ignore the calls' return values and hand back the status code, so a test can expect a failure as
 * easily as a success.
 */
#include "rps_test.h"

#include <fstream>
#include <sstream>
#include <sys/time.h>
#include <time.h>

#include "scratch.h"

/* The parser library keeps a few bytes of every document it stops reading at a fatal error;
   leak checks of sanitizer builds leave that to it. */
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // Matched against the frames of the leak's stack; the namespace carries the library's version,
    // so another xercesc version needs another pattern.
    return "leak:xercesc_3_2::XMLScanner::scanProlog\n";
}

namespace {
// Registered during static initialization and owned by googletest; a fatal failure in SetUp keeps
// the tests from running.
class RpsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        InitCommonServices("KLT", nullptr, nullptr);
        ASSERT_NE(nullptr, xhvCB);
    }
};
::testing::Environment* const rpsEnvironment =
    ::testing::AddGlobalTestEnvironment(new RpsEnvironment);
} // namespace

std::string fixture(const std::string& name) {
    return std::string(KLT_FIXTURES) + "/repository/" + name;
}

void copyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    ASSERT_TRUE(in.good()) << from;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string scratch() {
    static std::string filled; /* the directory that has its copies */
    std::string dir = kltest::scratchDir();
    // Copies once per directory, so later calls within a test keep any changes it made to the
    // fixtures.
    if (dir == filled) return dir;
    for (const char* f : {"klt.dtd", "full.xml", "klthost.xml"})
        copyFile(fixture(f), dir + "/" + f);
    filled = dir;
    return dir;
}

std::string writeRepo(const std::string& name, const std::string& body) {
    std::string path = scratch() + "/" + name;
    // The relative system id finds the klt.dtd that scratch() put beside the file. The body goes
    // in unescaped.
    writeFile(path,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE Repository SYSTEM \"klt.dtd\">\n<Repository>\n" +
                  body + "\n</Repository>\n");
    return path;
}

void touch(const std::string& path, int delta) {
    struct timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec += delta;
    tv[1] = tv[0];
    ASSERT_EQ(0, utimes(path.c_str(), tv));
}

KLHRPS openTree(const std::string& repos, const std::string& host) {
    KLERRCODE st;
    std::string h = host.empty() ? scratch() + "/klthost.xml" : host;
    KLHRPS t = klRpsCreate(0, 0, 0, -1, "SESSION", -1, repos.c_str(), -1, h.c_str(), &st);
    EXPECT_NE(nullptr, t) << std::hex << st.code;
    if (!t) return nullptr;
    // The create may already have opened the tree; only a closed one is opened here.
    int32_t isOpen = 0;
    EXPECT_TRUE(klRpsGetIsOpen(t, 0, &isOpen, &st));
    if (!isOpen) {
        EXPECT_TRUE(klRpsOpen(t, 0, 0, -1, repos.c_str(), -1, h.c_str(), &st))
            << std::hex << st.code;
    }
    return t;
}

void releaseTree(KLHRPS tree) {
    KLERRCODE st;
    EXPECT_TRUE(klRpsDelete(&tree, 0, &st));
}

int32_t objectName(KLHRPS tree, const std::string& name, int objectType, int nameType, int index,
                   std::string* out, int buffLen) {
    KLERRCODE st;
    // One byte more than the length passed, filled with a non-zero pattern so that unwritten bytes
    // show up in the result.
    std::string buf((size_t)buffLen + 1, '\x7f');
    int32_t len = -5;
    klRpsGetObjectName(tree, 0, -1, name.c_str(), objectType, nameType, index, buffLen, &len,
                       &buf[0], &st);
    // Any other code, a warning included, leaves the caller an empty string.
    if (out) *out = st.code == KL_ERR_OK ? std::string(buf.c_str(), (size_t)len) : std::string();
    return st.code;
}

int32_t updateObject(KLHRPS tree, const std::string& name, int objectType, int32_t handle) {
    KLERRCODE st;
    klRpsUpdateObject(tree, 0, -1, name.c_str(), objectType, handle, &st);
    return st.code;
}

int32_t countOf(KLHRPS tree, const std::string& name, int objectType, int itemType,
                int32_t* count) {
    KLERRCODE st;
    klRpsGetCount(tree, 0, -1, name.c_str(), objectType, itemType, count, &st);
    return st.code;
}
