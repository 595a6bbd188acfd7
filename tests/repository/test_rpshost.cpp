/* Host file: connection names to queue-manager names. */
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "../common/child_reap.h"
#include "rps_test.h"

namespace {

// A result with the marks mapName planted beforehand: a len of -7 or a 'Q' in the buffer means
// that the call did not write there.
struct Mapped {
    int ok;
    int32_t code;
    int32_t len;
    std::string buff; /* the whole buffer, buffLen + 1 bytes */
};

Mapped mapName(const std::string& file, const std::string& conn, int32_t buffLen = 64,
               int32_t fileLen = -1, int32_t nameLen = -1) {
    Mapped m;
    // One byte more than the length passed to the call. It must keep its 'Q', so a write past the
    // stated end shows in the result.
    m.buff.assign((size_t)buffLen + 1, 'Q');
    m.len = -7;
    KLERRCODE st;
    m.ok = klRpsMapHostName(nullptr, 0, 0, fileLen, file.c_str(), nameLen, conn.c_str(), buffLen,
                            &m.len, &m.buff[0], &st);
    m.code = st.code;
    // Checked for each mapping, successful or not: the status block is filled in on both paths.
    EXPECT_EQ(KL_COMP_REPOSITORY, st.component);
    EXPECT_EQ(0, st.secondary);
    return m;
}

// The tests ask this after lookups that succeed and lookups that fail, because a path that returns
// with the lock still held would block later users of it.
bool globalLockFree() { return xhvCB->globalLock.count == 0 && xhvCB->globalLock.owner == 0; }

TEST(HostFile, MapsFromTheFirstElementOnly) {
    const std::string hosts = fixture("klthost.xml");
    const struct {
        const char* conn;
        int32_t code;
        const char* want;
    } cases[] = {
        {"CONNECTIONNAME.0", KL_ERR_OK, "QM.ZERO"},  /* nested element, first one */
        {"connectionname.0", KL_ERR_OK, "QM.lower"}, /* exact case */
        {"ConnectionName.0", KL_ERR_HST_CONN_NAME_NOT_FOUND, ""},
        {"CONN.SECOND", KL_ERR_HST_CONN_NAME_NOT_FOUND, ""}, /* only in the second element */
        {"CONN.EMPTY", KL_ERR_OK, ""},
        {"CONN.EURO", KL_ERR_OK, "QM.\xe2\x82\xac"},
        {"CONN", KL_ERR_HST_CONN_NAME_NOT_FOUND, ""},
    };
    // A connection name that the element lacks still clears the output: the buffer reads as empty
    // and len becomes 0. That is the same output as for CONN.EMPTY, so only the code tells an
    // empty value from a missing one.
    for (const auto& c : cases) {
        Mapped m = mapName(hosts, c.conn);
        EXPECT_EQ(c.code, m.code) << c.conn;
        EXPECT_EQ(c.code == KL_ERR_OK, m.ok == 1) << c.conn;
        EXPECT_STREQ(c.want, m.buff.c_str()) << c.conn;
        // The length is in bytes, not characters: the euro sign takes three bytes in UTF-8, so
        // CONN.EURO gives 6.
        EXPECT_EQ((int32_t)strlen(c.want), m.len) << c.conn;
        EXPECT_TRUE(globalLockFree());
    }
}

TEST(HostFile, BufferLengths) {
    const std::string hosts = fixture("klthost.xml");
    // QM.ZERO has seven bytes and needs an eighth for its terminator, so 8 is the smallest length
    // that works. The ninth byte lies outside it and keeps its mark.
    Mapped fits = mapName(hosts, "CONNECTIONNAME.0", 8);
    EXPECT_EQ(KL_ERR_OK, fits.code);
    EXPECT_EQ(std::string("QM.ZERO\0", 8) + "Q", fits.buff);
    /* The value alone fills the buffer: no room for its terminator. */
    Mapped exact = mapName(hosts, "CONNECTIONNAME.0", 7);
    EXPECT_EQ(KL_ERR_HST_BUFF_LEN_TOO_SMALL, exact.code);
    EXPECT_EQ(std::string(7, '\0') + "Q", exact.buff); /* zeroed, the byte after untouched */
    EXPECT_EQ(0, exact.len);

    // The values have 1023 and 1024 bytes, and 1100 would hold either. The second is therefore
    // refused by a limit on the value itself, with another code than a short buffer gets.
    std::string big = scratch() + "/big.xml";
    writeFile(big, "<h><queueManagerNames C1=\"" + std::string(1023, 'v') + "\" C2=\"" +
                       std::string(1024, 'v') + "\"/></h>");
    EXPECT_EQ(KL_ERR_OK, mapName(big, "C1", 1100).code);
    Mapped tooBig = mapName(big, "C2", 1100);
    EXPECT_EQ(KL_ERR_HST_CONVERSION_ERR, tooBig.code);
    EXPECT_EQ(std::string(1100, '\0'), tooBig.buff.substr(0, 1100));
    EXPECT_EQ(0, tooBig.len);
}

TEST(HostFile, NameLengths) {
    const std::string hosts = fixture("klthost.xml");
    std::string n256(256, 'n'), n257(257, 'n');
    // 256 bytes pass the length check and the lookup goes on to find no such name; one byte more
    // is refused before any output is written.
    EXPECT_EQ(KL_ERR_HST_CONN_NAME_NOT_FOUND, mapName(hosts, n256).code);
    Mapped m = mapName(hosts, n257);
    EXPECT_EQ(KL_ERR_HST_NAME_LENGTH_ERR, m.code);
    EXPECT_EQ(-7, m.len); /* nothing touched */
    EXPECT_EQ(KL_ERR_HST_NAME_LENGTH_ERR, mapName(hosts, "x", 64, -1, -3).code);
    // The slash counts: this path has 257 bytes and fails on its length. The next has 256, gets
    // past that check and fails because there is no such file to parse.
    std::string f257 = "/" + std::string(256, 'f');
    EXPECT_EQ(KL_ERR_HST_FILENAME_LENGTH_ERR, mapName(f257, "x").code);
    std::string f256 = "/" + std::string(255, 'f');
    EXPECT_EQ(KL_ERR_HST_FILE_PARSE_ERR, mapName(f256, "x").code);
    /* Given by length, a name is its first bytes. */
    EXPECT_EQ(KL_ERR_OK, mapName(hosts, "CONN.EMPTYXYZ", 64, -1, 10).code);
    EXPECT_TRUE(globalLockFree());
}

TEST(HostFile, BadFiles) {
    // The first file is well-formed but lacks the element; the second leaves the element unclosed,
    // so it cannot be parsed at all.
    std::string noElement = scratch() + "/none.xml", broken = scratch() + "/broken.xml";
    writeFile(noElement, "<hosts><other CONN=\"QM\"/></hosts>");
    writeFile(broken, "<hosts><queueManagerNames CONN=\"QM\"></hosts>");
    const struct {
        std::string file;
        int32_t code;
    } cases[] = {
        {scratch() + "/missing.xml", KL_ERR_HST_FILE_PARSE_ERR},
        {broken, KL_ERR_HST_FILE_PARSE_ERR},
        {noElement, KL_ERR_HST_CONN_NAME_NOT_FOUND},
        {fixture("full.xml"), KL_ERR_HST_CONN_NAME_NOT_FOUND},
    };
    for (const auto& c : cases) {
        Mapped m = mapName(c.file, "CONN");
        EXPECT_EQ(c.code, m.code) << c.file;
        EXPECT_EQ(0, m.ok);
        // In all these cases the length keeps its mark. This holds even for the not-found code,
        // which clears the output when the element exists but lacks the name; here there is no
        // element to search.
        EXPECT_EQ(-7, m.len);
        EXPECT_TRUE(globalLockFree()) << c.file;
    }
    KLERRCODE st;
    int32_t len;
    // The name exists, so the null buffer is the reason for the refusal, and the lock must be free
    // after this exit too.
    EXPECT_EQ(0, klRpsMapHostName(nullptr, 0, 0, -1, fixture("klthost.xml").c_str(), -1,
                                  "CONN.EMPTY", 8, &len, nullptr, &st));
    EXPECT_EQ(KL_ERR_NULL_POINTER, st.code);
    EXPECT_TRUE(globalLockFree());
}

/* The parser that reads a host file has locks of its own, which a thread reading one holds
   for moments: a child forked meanwhile must still read host files, so a fork waits for the
   readers. The children only exit under a sanitizer, whose allocator a child may find locked
   by another thread (the parent's side still races the readers). */
TEST(HostFile, ChildForkedWhileThreadsReadHostFilesReadsOneItself) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    const bool childReads = false;
#else
    const bool childReads = true;
#endif
    const std::string hosts = fixture("klthost.xml");
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++)
        readers.emplace_back([&] {
            // Each reader maps the same name again and again, which keeps the parser's locks busy
            // while the main thread forks. A wrong result is counted, not asserted, and the total
            // is checked after the join.
            while (!done)
                if (std::string(mapName(hosts, "CONN.EURO").buff.c_str()) != "QM.\xe2\x82\xac")
                    wrong++;
        });
    for (int k = 0; k < 40; k++) {
        // The pause cycles through 0, 1, 2 and 3 milliseconds, so the forks fall at different
        // moments of the readers' work.
        usleep(1000 * (k % 4));
        pid_t child = fork();
        if (child == 0) {
            // Only the forking thread exists in the child. A lock that a reader held at the fork
            // would never be released there, and this read would hang.
            bool ok = !childReads ||
                      std::string(mapName(hosts, "CONNECTIONNAME.0").buff.c_str()) == "QM.ZERO";
            // _exit ends the child without running the exit handlers and stream flushes it
            // inherited from the parent; the exit status carries the verdict.
            _exit(ok ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        // Waits for a limited time, so that a hung child becomes a failure naming the fork instead
        // of a hung test.
        int status = hvqmReap(child, 10000);
        ASSERT_NE(-1, status) << "fork " << k << ": the child hung reading the host file";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << k;
    }
    // Must come before the joins, since the readers loop until they see it.
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(0, wrong.load());
}

} // namespace
