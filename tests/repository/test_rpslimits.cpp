/* What the reader accepts: a host file up to its size, entity values and attribute counts up
   to their limits, one more refused as a file that cannot be read; a FIFO or a directory in
   place of a file is refused at once. */
#include <sys/stat.h>
#include <unistd.h>

#include "rps_test.h"
#include "rpsread.h"

namespace {

int32_t limitsMap(const std::string& file, const char* conn, std::string* qm = nullptr) {
    char buff[1100];
    int32_t len = 0;
    KLERRCODE st;
    klRpsMapHostName(nullptr, 0, 0, -1, file.c_str(), -1, conn, (int32_t)sizeof buff - 1, &len,
                     buff, &st);
    if (qm) *qm = st.code == KL_ERR_OK ? std::string(buff, (size_t)len) : "";
    return st.code;
}

std::string limitsAttrs(int n) {
    std::string a;
    for (int i = 0; i < n; i++) a += " a" + std::to_string(i) + "=\"\"";
    return a;
}

TEST(RpsLimits, HostFileUpToEachLimit) {
    const std::string names = "<h><queueManagerNames C=\"QM\"";
    const std::string doc = names + "/></h>";
    /* A comment fills the file up to a size. */
    auto sized = [&](size_t size) {
        std::string head = "<!--", tail = "-->" + doc;
        return head + std::string(size - head.size() - tail.size(), ' ') + tail;
    };
    auto entity = [&](size_t chars) {
        return "<!DOCTYPE h [<!ENTITY e \"" + std::string(chars, 'v') + "\">]>" + names +
               " E=\"&e;\"/></h>";
    };
    const struct {
        const char* what;
        std::string text;
        const char* conn;
        int32_t code;
    } cases[] = {
        {"file of the limit", sized(rpsHostFileLimits.documentBytes), "C", KL_ERR_OK},
        {"one byte more", sized(rpsHostFileLimits.documentBytes + 1), "C",
         KL_ERR_HST_FILE_PARSE_ERR},
        /* Read whole; too long a name for the conversion buffer. */
        {"entity value of the limit", entity(RPS_ENTITY_VALUE_CHARS), "E",
         KL_ERR_HST_CONVERSION_ERR},
        {"one character more", entity(RPS_ENTITY_VALUE_CHARS + 1), "E", KL_ERR_HST_FILE_PARSE_ERR},
        {"attributes of the limit", names + limitsAttrs(RPS_ELEMENT_ATTRIBUTES - 1) + "/></h>", "C",
         KL_ERR_OK},
        {"one attribute more", names + limitsAttrs(RPS_ELEMENT_ATTRIBUTES) + "/></h>", "C",
         KL_ERR_HST_FILE_PARSE_ERR},
    };
    for (const auto& c : cases) {
        std::string file = scratch() + "/limits.xml";
        writeFile(file, c.text);
        std::string qm;
        EXPECT_EQ(c.code, limitsMap(file, c.conn, &qm)) << c.what;
        if (c.code == KL_ERR_OK) {
            EXPECT_EQ("QM", qm) << c.what;
        }
    }
}

TEST(RpsLimits, FifoAndDirectoryAreRefusedAtOnce) {
    const std::string fifo = scratch() + "/fifo.xml", dir = scratch() + "/dir.xml";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    for (const std::string& name : {fifo, dir}) {
        EXPECT_EQ(KL_ERR_HST_FILE_PARSE_ERR, limitsMap(name, "C")) << name;
        KLERRCODE st;
        KLHRPS tree = klRpsCreate(0, 0, 0, -1, "S", -1, name.c_str(), -1, "", &st);
        ASSERT_NE(nullptr, tree);
        EXPECT_FALSE(klRpsOpen(tree, 0, 0, -1, name.c_str(), -1, "", &st)) << name;
        EXPECT_EQ(KL_ERR_RPS_XML_FATAL_ERROR, st.code) << name;
        releaseTree(tree);
    }
}

} // namespace
