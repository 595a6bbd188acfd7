/* The repository interface: its calling frame, the choice of tree, and the process cache. */
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

#include "kltrdepth.h"
#include "rps_test.h"
#include "rpstree.h"

namespace {

// Lengths stand before their strings in this interface, and -1 means that the string is
// NUL-terminated. Only the repository name takes a length from the caller, so a test can pass a
// prefix of a longer text; the session and host names are measured.
KLHRPS create(const std::string& repos, const std::string& host, KLERRCODE* st, int reposLen = -1) {
    return klRpsCreate(0, 0, 0, -1, "SES", reposLen, repos.c_str(), -1, host.c_str(), st);
}

TEST(RpsApi, EveryCallChecksTheTree) {
    // Zero bytes with a tree's size and alignment, on which no constructor has run: memory that
    // may be read through the handle but is not a tree. The null handle beside it covers the other
    // way of being wrong.
    alignas(CRpsTree) char foreign[sizeof(CRpsTree)] = {};
    std::vector<KLHRPS> bad = {nullptr, reinterpret_cast<KLHRPS>(foreign)};
    for (KLHRPS t : bad) {
        KLERRCODE st;
        int32_t n = 0;
        char buf[8];
        ConnDefn d;
        KLLIBINV inv;
        // The lambdas capture by reference, so klRpsDelete receives the address of the loop's own
        // t and the list is built again for each bad handle. The remaining arguments are plausible
        // fillers, because the handle has to be refused before they matter.
        const std::vector<std::function<int()>> calls = {
            [&] { return klRpsOpen(t, 0, 0, -1, "x", -1, "y", &st); },
            [&] { return klRpsDelete(&t, 0, &st); },
            [&] { return klRpsGetCount(t, 0, -1, "x", 9, 10, &n, &st); },
            [&] { return klRpsGetObjectName(t, 0, -1, "x", 9, 10, 0, 7, &n, buf, &st); },
            [&] { return klRpsGetConnectionDefn(t, 0, -1, "x", 0, 0, &d, &st); },
            [&] { return klRpsGetLibraryInv(t, 0, -1, "x", 0, &inv, &st); },
            [&] { return klRpsGetIsOpen(t, 0, &n, &st); },
            [&] { return klRpsUpdateObject(t, 0, -1, "x", 2, 0, &st); },
        };
        for (size_t i = 0; i < calls.size(); i++) {
            EXPECT_EQ(0, calls[i]()) << i;
            EXPECT_EQ(KL_ERR_RPS_HANDLE_ERR, st.code) << i;
            EXPECT_EQ(KL_COMP_REPOSITORY, st.component);
        }
    }
    // Above, klRpsDelete was given a pointer to a bad handle; here the pointer to the handle is
    // itself null, and the same code is expected.
    KLHRPS* none = nullptr;
    KLERRCODE st;
    EXPECT_FALSE(klRpsDelete(none, 0, &st));
    EXPECT_EQ(KL_ERR_RPS_HANDLE_ERR, st.code);
}

// The tree is valid and the last argument is a null status block in each call, so that block is
// the reason to refuse even klRpsCreate and klRpsGetIsOpen, which would otherwise succeed. A
// refused call must also leave the trace depth as it found it.
TEST(RpsApi, WithoutAStatusBlockEveryEntryHasItsExit) {
    KLERRCODE st;
    KLHRPS t = create("r", "h", &st);
    ASSERT_NE(nullptr, t);
    int32_t n = 0;
    char buf[8];
    ConnDefn d;
    KLLIBINV inv;
    const std::vector<std::function<int()>> calls = {
        [&] { return klRpsOpen(t, 0, 0, -1, "x", -1, "y", nullptr); },
        [&] { return klRpsDelete(&t, 0, nullptr); },
        [&] { return klRpsGetCount(t, 0, -1, "x", 9, 10, &n, nullptr); },
        [&] { return klRpsGetObjectName(t, 0, -1, "x", 9, 10, 0, 7, &n, buf, nullptr); },
        [&] { return klRpsGetConnectionDefn(t, 0, -1, "x", 0, 0, &d, nullptr); },
        [&] { return klRpsGetLibraryInv(t, 0, -1, "x", 0, &inv, nullptr); },
        [&] { return klRpsGetIsOpen(t, 0, &n, nullptr); },
        [&] { return klRpsUpdateObject(t, 0, -1, "x", 2, 0, nullptr); },
        [&] { return klRpsCreate(0, 0, 0, -1, "S", -1, "r", -1, "h", nullptr) != nullptr; },
    };
    // Sampled once, after the tree is created and before the loop. A call that enters the trace
    // and returns without leaving it shifts the depth at its own index and at those after it, so
    // the first failing index names the culprit.
    const int32_t depth = klTraceDepth();
    ASSERT_GE(depth, 0);
    for (size_t i = 0; i < calls.size(); i++) {
        EXPECT_EQ(0, calls[i]()) << i;
        EXPECT_EQ(depth, klTraceDepth()) << i;
    }
    // The refused klRpsDelete in the loop must not have destroyed the tree: the same call with a
    // status block still finds it and succeeds.
    EXPECT_TRUE(klRpsDelete(&t, 0, &st));
}

TEST(RpsApi, LengthChecksAndNotOpen) {
    KLERRCODE st;
    std::string s256(256, 's'), s257(257, 's');
    // The session name may have 256 bytes and no more. The 256 is given explicitly here, while the
    // next call passes -1 for 257 bytes, so a measured length is held to the same limit.
    KLHRPS t = klRpsCreate(0, 0, 0, 256, s256.c_str(), -1, "r", -1, "h", &st);
    EXPECT_NE(nullptr, t);
    EXPECT_EQ(nullptr, klRpsCreate(0, 0, 0, -1, s257.c_str(), -1, "r", -1, "h", &st));
    EXPECT_EQ(KL_ERR_SES_NAME_LEN_ERR, st.code);

    int32_t n = 0;
    // The tree exists but no file has been loaded into it, and this is reported before the name is
    // looked up.
    EXPECT_FALSE(klRpsGetCount(t, 0, -1, "P", 9, 10, &n, &st));
    EXPECT_EQ(KL_ERR_RPS_NOT_OPEN, st.code);
    EXPECT_FALSE(klRpsOpen(t, 0, 0, 257, s257.c_str(), -1, "h", &st));
    EXPECT_EQ(KL_ERR_RPS_FILENAME_LENGTH_ERR, st.code);
    // Only -1 asks for the string to be measured; another negative length, such as -2, is a length
    // error.
    EXPECT_FALSE(klRpsOpen(t, 0, 0, -1, "r", -2, "h", &st));
    EXPECT_EQ(KL_ERR_HST_FILENAME_LENGTH_ERR, st.code);
    EXPECT_STREQ("r", t->getReposName()); /* stored before the host name failed */

    std::string full = scratch() + "/full.xml";
    // The two failed opens above leave the tree usable: the same handle can now be opened with
    // good names.
    ASSERT_TRUE(klRpsOpen(t, 0, 0, -1, full.c_str(), -1, "h", &st));
    EXPECT_FALSE(klRpsGetCount(t, 0, 257, s257.c_str(), 9, 10, &n, &st));
    EXPECT_EQ(KL_ERR_RPS_NAME_LENGTH_ERR, st.code);
    // POL.W0 is in the file, so the unsupported count type is what gets refused; the next call has
    // a name that is not there and gets the not-found code instead.
    EXPECT_FALSE(klRpsGetCount(t, 0, -1, "POL.W0", 2, 5, &n, &st));
    EXPECT_EQ(KL_ERR_RPS_UNKNOWN_COUNT_TYPE, st.code);
    EXPECT_FALSE(klRpsGetCount(t, 0, -1, "NOPE", 2, 11, &n, &st));
    EXPECT_EQ(KL_ERR_RPS_POLICY_NOT_FOUND, st.code);
    EXPECT_FALSE(klRpsUpdateObject(t, 0, -1, "SP.0", 5, 0, &st));
    EXPECT_EQ(KL_ERR_RPS_UNKNOWN_OBJECT_TYPE, st.code);
    // The object type selects which not-found code comes back for one and the same unknown name.
    // The handle passed is 0, so these codes also show that the name is looked up before the
    // handle is used.
    const struct {
        int type;
        int32_t code;
    } missing[] = {{2, KL_ERR_RPS_POLICY_NOT_FOUND},
                   {6, KL_ERR_RPS_SERVICE_NOT_FOUND},
                   {10, KL_ERR_RPS_LIBRARY_NOT_FOUND}};
    for (const auto& m : missing) EXPECT_EQ(m.code, updateObject(t, "NOPE", m.type, 0));
    /* A name given by length is used as its first bytes. */
    EXPECT_TRUE(klRpsGetCount(t, 0, 4, "DL.1 and more", 8, 5, &n, &st));
    // Four of the thirteen bytes are used, giving "DL.1", whose list has three senders. The bytes
    // after the given length must not take part in the lookup.
    EXPECT_EQ(3, n);
    /* Missing output arguments are refused, not written through. */
    EXPECT_FALSE(klRpsGetCount(t, 0, -1, "DL.1", 8, 5, nullptr, &st));
    EXPECT_EQ(KL_ERR_NULL_POINTER, st.code);
    releaseTree(t);
}

TEST(RpsApi, DirectoryNames) {
    // A directory name starts with "ldap:" wholly in lower or wholly in upper case, and the colon
    // must lie within the given length. So "ldap:x" with length 6 qualifies, while with length 4
    // only "ldap" is seen and the answer is 0. Nothing needs to follow the colon.
    const struct {
        const char* name;
        int len;
        int want;
    } names[] = {
        {"ldap:x", 6, 1}, {"LDAP:x", 6, 1}, {"Ldap:x", 6, 0},
        {"ldap:", 5, 1},  {"ldap:x", 4, 0}, {"ldap", 4, 0},
    };
    for (const auto& n : names)
        EXPECT_EQ(n.want, klRpsIsLdapName(n.len, n.name)) << n.name << " " << n.len;

    KLERRCODE st;
    /* With an explicit length "ldap:" asks for the directory tree, not available here. */
    EXPECT_EQ(nullptr, create("ldap://127.0.0.1/o=x", "h", &st, 20));
    EXPECT_EQ(KL_ERR_LDAP_LIBRARY_NOT_FOUND, st.code);
    EXPECT_EQ(nullptr, create("LDAP://127.0.0.1/o=x", "h", &st, 20));
    /* NUL-terminated, cut to four bytes, or "Ldap:": an XML tree. */
    for (int len : {-1, 4}) {
        // The text is the same as in the refused call above and only the length differs, so the
        // length alone decides which kind of tree is asked for.
        KLHRPS t = create("ldap://127.0.0.1/o=x", "h", &st, len);
        EXPECT_NE(nullptr, t);
        releaseTree(t);
    }
    // The length 6 covers the whole name, colon included, so it is the mixed case that makes this
    // an XML tree.
    KLHRPS t = create("Ldap:x", "h", &st, 6);
    EXPECT_NE(nullptr, t);
    releaseTree(t);
}

// The cache and its use count belong to the process and outlive a test. The tests compare the
// count with absolute numbers, so each must release all the trees it opened, or the next one
// starts from a wrong count.
class RpsCache : public ::testing::Test {
  protected:
    // Both copies are made afresh for each test, since some tests touch or rewrite them. They have
    // equal contents, and one path is a prefix of the other, so only a comparison of whole names
    // tells them apart.
    void SetUp() override {
        repos = scratch() + "/klt.xml";
        copyFile(fixture("full.xml"), repos);
        copyFile(fixture("full.xml"), repos + ".old");
        host = scratch() + "/klthost.xml";
    }
    std::string repos, host;
};

TEST_F(RpsCache, SameNamesShareOneTree) {
    KLHRPS a = openTree(repos, host);
    KLHRPS b = openTree(repos, host);
    EXPECT_EQ(a, b);
    // Each open of the shared tree counts as one use, and each release takes one back; the tree
    // stays in the cache at zero.
    EXPECT_EQ(2, rpsCacheUseCount());
    int32_t isOpen = 0;
    KLERRCODE st;
    klRpsGetIsOpen(b, 0, &isOpen, &st);
    EXPECT_EQ(1, isOpen); /* handed out loaded */
    // The address is kept for two comparisons: with the caller's pointer after its release, and
    // with the tree handed out after both users have gone.
    KLHRPS kept = a;
    releaseTree(a);
    EXPECT_EQ(kept, a); /* the caller's pointer is left alone */
    releaseTree(b);
    EXPECT_EQ(0, rpsCacheUseCount());
    KLHRPS c = openTree(repos, host); /* unheld, still cached and loaded */
    EXPECT_EQ(kept, c);
    EXPECT_EQ(1, rpsCacheUseCount());
    releaseTree(c);
}

TEST_F(RpsCache, WholeNamesAreCompared) {
    KLHRPS old = openTree(repos + ".old", host);
    KLHRPS cur = openTree(repos, host); /* "klt.xml" is not "klt.xml.old" */
    EXPECT_NE(old, cur);
    KLHRPS cur2 = openTree(repos, host); /* the private tree is not cached */
    EXPECT_NE(cur, cur2);
    EXPECT_EQ(1, rpsCacheUseCount());
    KLERRCODE st;
    // The length is one short, so the name ends in "klt.xm". It is a prefix of the cached name
    // too, and must be compared as cut, not as the longer string behind the pointer.
    KLHRPS shorter =
        klRpsCreate(0, 0, 0, -1, "S", (int)repos.size() - 1, repos.c_str(), -1, host.c_str(), &st);
    EXPECT_NE(old, shorter);
    // Four trees are released but the count only drops from 1 to 0: the three private ones were
    // never part of it.
    for (KLHRPS t : {cur, cur2, shorter, old}) releaseTree(t);
    EXPECT_EQ(0, rpsCacheUseCount());
    /* The host file name counts too. */
    KLHRPS again = openTree(repos + ".old", host);
    // The entry stayed in the cache with no users, so the same names find it again. It is then
    // held, and the open with another host name below has to get a private tree.
    EXPECT_EQ(old, again);
    KLHRPS otherHost = openTree(repos + ".old", host + ".x");
    EXPECT_NE(old, otherHost);
    releaseTree(otherHost);
    releaseTree(again);
}

TEST_F(RpsCache, ChangedFilesDefeatTheCache) {
    KLHRPS a = openTree(repos, host);
    // The names stay the same, so the changed file is the only thing that can keep the held tree
    // from being handed out again.
    touch(repos, 5);
    KLHRPS b = openTree(repos, host);
    EXPECT_NE(a, b); /* a private tree: a is still held */
    EXPECT_EQ(1, rpsCacheUseCount());
    releaseTree(b);
    touch(host, 7);
    KLHRPS c = openTree(repos, host);
    EXPECT_NE(a, c);
    releaseTree(c);
    releaseTree(a);
}

TEST_F(RpsCache, RewriteWithTheSameTimeIsReadAgain) {
    KLHRPS a = openTree(repos, host);
    // Released first, so that the cache entry is unheld when the file changes and may be replaced.
    releaseTree(a);
    struct stat before;
    ASSERT_EQ(0, stat(repos.c_str(), &before));
    writeFile(repos,
              "<?xml version=\"1.0\"?>\n<!DOCTYPE Repository SYSTEM \"klt.dtd\">\n"
              "<Repository><ServicePoint xmi.label=\"ONLY\" xmi.id=\"only\"/></Repository>\n");
    // The first entry sets the access time and the second the modification time. utimensat takes
    // nanoseconds, so the old modification time is restored exactly and cannot reveal the rewrite.
    struct timespec times[2] = {before.st_mtim, before.st_mtim};
    ASSERT_EQ(0, utimensat(AT_FDCWD, repos.c_str(), times, 0));
    KLHRPS b = openTree(repos, host);
    // The proof is in the content, not in the pointer: a new tree may be built at the address of a
    // destroyed one, so a and b could be equal even after a fresh load. The rewritten text defines
    // ONLY.
    EXPECT_EQ(KL_ERR_OK, updateObject(b, "ONLY", KLRPS_SERVICE, fakeCreate(KL_HTYPE_SERVICE)));
    releaseTree(b);
}

TEST_F(RpsCache, UnheldCacheIsReplacedHeldCacheIsNot) {
    KLHRPS a = openTree(repos, host);
    KLHRPS a2 = openTree(repos, host);
    // The cached tree has two users and cannot be displaced, so this open gets a tree of its own
    // and the cache keeps the first repository.
    KLHRPS other = openTree(repos + ".old", host);
    EXPECT_NE(a, other);
    releaseTree(other); /* private: destroyed */
    releaseTree(a);
    releaseTree(a2);
    EXPECT_EQ(0, rpsCacheUseCount());
    KLHRPS b = openTree(repos + ".old", host); /* replaces the unheld cache */
    EXPECT_EQ(1, rpsCacheUseCount());
    // Sharing shows that the replacement really became the cache entry: a private tree would not
    // be handed out twice.
    KLHRPS b2 = openTree(repos + ".old", host);
    EXPECT_EQ(b, b2);
    EXPECT_EQ(2, rpsCacheUseCount());
    releaseTree(b);
    releaseTree(b2);
}

TEST_F(RpsCache, MissingHostFileIsNeverCurrent) {
    KLHRPS a = openTree(repos, scratch() + "/no-host.xml");
    // The names match and the first tree is still held, yet it is not shared: without a host file
    // there is nothing to show that the cached state is current.
    KLHRPS b = openTree(repos, scratch() + "/no-host.xml");
    EXPECT_NE(a, b);
    releaseTree(b);
    releaseTree(a);
}

} // namespace
