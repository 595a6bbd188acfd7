// Where a session finds its repository, local host file and handler directory.
#include <sys/stat.h>

#include <functional>

#include "ses_fixture.h"

using namespace sestest;

namespace {

// Checks how a session works out the places of its repository, host file and handler directory.
// The table test calls klActivateFiles directly on an empty session record: a case prepares files
// in two directories and fills four strings, these become the path record, and the names left in
// the session record are compared with the expected ones. Two directories are used to tell what
// comes from the data path from what is found beside a named file. The last test goes through
// klSessCreateX to see a failure reach the caller.
struct Layout {
    std::string dir;   // data directory: klthost.xml and klt.dtd
    std::string other; // an empty directory
};

struct Result {
    int ok;
    int32_t code;
    klTzSession s;
};

// The record starts zeroed, so a name that was not set reads as null, and the code starts as
// KL_ERR_OK, so a success that leaves it alone still compares equal.
Result activate(const KLSESPATHS& p) {
    Result r{};
    r.code = KL_ERR_OK;
    r.ok = klActivateFiles(&r.s, &p, &r.code);
    return r;
}

// No session deletion sees this record, so its names are freed here, after failed activations as
// well.
void release(Result& r) {
    klFree("Session", r.s.pRepositoryName);
    klFree("Session", r.s.pLocalHostName);
    klFree("Session", r.s.pPolHandlerPath);
}

std::string str(const char* p) { return p ? p : "(null)"; }

struct FileCase {
    const char* what;
    // Prepares files and the path record (strings kept in the case's own storage).
    std::function<void(Layout&, std::vector<std::string>&)> setup;
    int32_t code; // KL_ERR_OK or the failure
    int repositoryActive;
    std::string repository; // "$D" stands for the data directory, "$O" for the other
    std::string host;
    std::string handlers;
};

// With dir /tmp/t, "$D/klt.xml" becomes "/tmp/t/klt.xml". The search restarts at the front after a
// replacement, so the directory names must not contain the markers themselves.
std::string expand(std::string s, const Layout& l) {
    for (size_t at; (at = s.find("$D")) != std::string::npos;) s.replace(at, 2, l.dir);
    for (size_t at; (at = s.find("$O")) != std::string::npos;) s.replace(at, 2, l.other);
    return s;
}

// Members of the path record: data path, repository, host, handlers ("" = absent).
void paths(std::vector<std::string>& m, std::string d, std::string r, std::string h,
           std::string x) {
    // The order must match member(0) to member(3) in the table test.
    m = {d, r, h, x};
}

TEST(SesFiles, Table) {
    // The default repository may be missing: its name is still filled in and it is marked
    // inactive. A repository file named by the path record or KLT_REPOSITORY must exist. The case
    // with both nothere.xml and nohost.xml expects the repository's code, so the repository is
    // looked at before the host file.
    const FileCase cases[] = {
        {"defaults, no repository file",
         [](Layout& l, auto& m) { paths(m, l.dir, "", "", l.other); }, KL_ERR_OK, 0, "$D/klt.xml",
         "$D/klthost.xml", "$O/"},
        {"data path with its separator is not doubled",
         [](Layout& l, auto& m) { paths(m, l.dir + "/", "", "", l.other + "/"); }, KL_ERR_OK, 0,
         "$D/klt.xml", "$D/klthost.xml", "$O/"},
        {"default repository present",
         [](Layout& l, auto& m) {
             copyFile(fixture("klt.xml"), l.dir + "/klt.xml");
             paths(m, l.dir, "", "", l.other);
         },
         KL_ERR_OK, 1, "$D/klt.xml", "$D/klthost.xml", "$O/"},
        {"default repository without its dtd",
         [](Layout& l, auto& m) {
             // The host file is named in the data directory, where its dtd is present, so the dtd
             // error can come from the repository alone.
             copyFile(fixture("klt.xml"), l.other + "/klt.xml");
             copyFile(fixture("klthost.xml"), l.other + "/klthost.xml");
             paths(m, l.other, "", l.dir + "/klthost.xml", l.other);
         },
         KL_ERR_DTD_NOT_FOUND, 0, "", "", ""},
        {"named repository missing",
         [](Layout& l, auto& m) { paths(m, l.dir, "nothere.xml", "nohost.xml", l.other); },
         KL_ERR_REPOSITORY_NOT_FOUND, 0, "", "", ""},
        {"repository from the environment missing",
         [](Layout& l, auto& m) {
             setenv("KLT_REPOSITORY", "gone.xml", 1);
             paths(m, l.dir, "", "", l.other);
         },
         KL_ERR_REPOSITORY_NOT_FOUND, 0, "", "", ""},
        {"directory names", [](Layout& l, auto& m) { paths(m, l.dir, "ldap:x", "", l.other); },
         KL_ERR_OK, 1, "ldap:x", "$D/klthost.xml", "$O/"},
        {"upper-case directory name",
         [](Layout& l, auto& m) { paths(m, l.dir, "LDAP:o=x", "", l.other); }, KL_ERR_OK, 1,
         "LDAP:o=x", "$D/klthost.xml", "$O/"},
        {"mixed case is a file name",
         [](Layout& l, auto& m) { paths(m, l.dir, "Ldap:x", "", l.other); },
         KL_ERR_REPOSITORY_NOT_FOUND, 0, "", "", ""},
        {"repository in another directory, dtd beside it",
         [](Layout& l, auto& m) {
             copyFile(fixture("klt.xml"), l.other + "/r.xml");
             copyFile(fixture("klt.dtd"), l.other + "/klt.dtd");
             paths(m, l.dir, l.other + "/r.xml", "", l.other);
         },
         KL_ERR_OK, 1, "$O/r.xml", "$D/klthost.xml", "$O/"},
        {"host file missing", [](Layout& l, auto& m) { paths(m, l.other, "", "", l.other); },
         KL_ERR_LOCAL_HOST_NOT_FOUND, 0, "", "", ""},
        {"host file without its dtd",
         [](Layout& l, auto& m) {
             // The data directory holds a klt.dtd, but the dtd is looked for beside the host file,
             // so the case fails.
             copyFile(fixture("klthost.xml"), l.other + "/h.xml");
             paths(m, l.dir, "", l.other + "/h.xml", l.other);
         },
         KL_ERR_DTD_NOT_FOUND, 0, "", "", ""},
        {"host file from the environment",
         [](Layout& l, auto& m) {
             copyFile(fixture("klthost.xml"), l.dir + "/env.xml");
             setenv("KLT_HOST", "env.xml", 1);
             paths(m, l.dir, "", "", l.other);
         },
         KL_ERR_OK, 0, "$D/klt.xml", "$D/env.xml", "$O/"},
        {"data path from the environment",
         [](Layout& l, auto& m) {
             setenv("KLT_DATA_PATH", l.dir.c_str(), 1);
             paths(m, "", "", "", l.other);
         },
         KL_ERR_OK, 0, "$D/klt.xml", "$D/klthost.xml", "$O/"},
        {"repository name over 256 characters",
         [](Layout& l, auto& m) { paths(m, l.dir, std::string(257, 'r'), "", l.other); },
         KL_ERR_REPOSITORY_NOT_FOUND, 0, "", "", ""},
        {"host name over 256 characters",
         [](Layout& l, auto& m) { paths(m, l.dir, "", std::string(257, 'h'), l.other); },
         KL_ERR_LOCAL_HOST_NOT_FOUND, 0, "", "", ""},
        {"data path over 255 characters: nothing is joined to it",
         [](Layout& l, auto& m) { paths(m, std::string(256, 'd'), "", "", l.other); },
         KL_ERR_LOCAL_HOST_NOT_FOUND, 0, "", "", ""},
        {"handler directory over 255 characters",
         [](Layout& l, auto& m) { paths(m, l.dir, "", "", std::string(256, 'x')); },
         KL_ERR_LIBRARY_NOT_FOUND, 0, "", "", ""},
        {"dtd name over 256 characters",
         [](Layout& l, auto& m) {
             // The directory comes to exactly 250 characters: with "/h.xml" the host file has 256
             // and is within the limit, with "/klt.dtd" the dtd has 258 and is over it. The dtd is
             // copied there, so its length is what fails. The subtraction needs l.other to be
             // shorter than 249 characters.
             std::string deep = l.other + "/" + std::string(250 - l.other.size() - 1, 'k');
             mkdir(deep.c_str(), 0777);
             copyFile(fixture("klthost.xml"), deep + "/h.xml");
             copyFile(fixture("klt.dtd"), deep + "/klt.dtd");
             paths(m, l.dir, "", deep + "/h.xml", l.other);
         },
         KL_ERR_DTD_NOT_FOUND, 0, "", "", ""},
    };
    for (const auto& c : cases) {
        Layout l;
        l.dir = dataDir();
        // Emptied and made again for each case, so that files copied by an earlier case cannot
        // satisfy a later one.
        l.other = l.dir + ".other";
        (void)system(("rm -rf '" + l.other + "'").c_str());
        mkdir(l.other.c_str(), 0777);
        std::vector<std::string> m;
        c.setup(l, m);
        // An empty string stands for an absent member and becomes null. The pointers lead into m,
        // so m must stay unchanged while p is in use.
        auto member = [&](int i) {
            return m[i].empty() ? nullptr : const_cast<char*>(m[i].c_str());
        };
        KLSESPATHS p = {member(0), member(1), member(2), member(3)};
        Result r = activate(p);
        EXPECT_EQ(c.code == KL_ERR_OK, r.ok) << c.what;
        EXPECT_EQ(c.code, r.code) << c.what;
        if (r.ok) {
            EXPECT_EQ(c.repositoryActive, r.s.repositoryActive) << c.what;
            EXPECT_EQ(expand(c.repository, l), str(r.s.pRepositoryName)) << c.what;
            EXPECT_EQ(expand(c.host, l), str(r.s.pLocalHostName)) << c.what;
            EXPECT_EQ(1, r.s.localHostActive) << c.what;
            EXPECT_EQ(expand(c.handlers, l), str(r.s.pPolHandlerPath)) << c.what;
        } else {
            // Whichever step failed, the record must hold no handler directory.
            EXPECT_EQ(nullptr, r.s.pPolHandlerPath) << c.what;
        }
        release(r);
        // The variables belong to the process and would otherwise steer the next case.
        unsetenv("KLT_REPOSITORY");
        unsetenv("KLT_HOST");
    }
}

// A name holding a backslash is used as it is (relative to the working directory here) and
// its dtd is looked for beside it; a name without separators is joined to the data path.
TEST(SesFiles, BackslashSeparates) {
    std::string dir = dataDir();
    std::string work = dir + ".work";
    mkdir(work.c_str(), 0777);
    // The repository name is opened relative to the working directory, so the process has to move
    // there first.
    ASSERT_EQ(0, chdir(work.c_str()));
    // On Unix a backslash is an ordinary character in a file name, so this makes one file in work
    // and needs no directory named sub.
    copyFile(fixture("klt.xml"), work + "/sub\\rep.xml");
    copyFile(fixture("klt.dtd"), work + "/sub\\klt.dtd");
    KLSESPATHS p = {const_cast<char*>(dir.c_str()), const_cast<char*>("sub\\rep.xml"), nullptr,
                    const_cast<char*>("hd\\")};
    Result r = activate(p);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(1, r.s.repositoryActive);
    EXPECT_STREQ("sub\\rep.xml", r.s.pRepositoryName);
    EXPECT_STREQ("hd\\", r.s.pPolHandlerPath); // ends in a separator already
    release(r);
}

// Failures in the files step fail the creation and leave nothing.
TEST(SesFiles, CreationFailsWithTheFilesCode) {
    std::string dir = dataDir();
    KLSESPATHS p = {const_cast<char*>(dir.c_str()), const_cast<char*>("missing.xml"), nullptr,
                    nullptr};
    KLLONG cc, rr;
    EXPECT_EQ(0, klSessCreateX(const_cast<char*>("F"), &p, &cc, &rr));
    EXPECT_EQ(2, cc);
    EXPECT_EQ(418, rr);
    EXPECT_EQ(0, liveServices());
}

} // namespace
