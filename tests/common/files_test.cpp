// The trace file and the first-failure report file are created for their owner alone
// (mode 0600 whatever the umask) and never through a symbolic link: something else planted at
// the name is left as it is, the trace stays off, and the report goes to the current
// directory instead.
#include <sys/stat.h>
#include <sys/types.h>

#include "testutil.h"

using namespace kltest;

namespace {

enum class Plant {
    Nothing,
    Symlink,
    DanglingSymlink,
    HardLink,
    Fifo,
    Directory,
    ForeignFile,
    OwnOpenFile
};
enum class Name { Trace, Report };

struct FilesCase {
    Plant plant;
    Name name;
    mode_t mask;
};

const char* plantName(Plant p) {
    switch (p) {
        case Plant::Nothing: return "Nothing";
        case Plant::Symlink: return "Symlink";
        case Plant::DanglingSymlink: return "DanglingSymlink";
        case Plant::HardLink: return "HardLink";
        case Plant::Fifo: return "Fifo";
        case Plant::Directory: return "Directory";
        case Plant::ForeignFile: return "ForeignFile";
        case Plant::OwnOpenFile: return "OwnOpenFile";
    }
    return "?";
}

// Whether the library writes the file found at the name: its own file that it may make private.
bool written(Plant p) { return p == Plant::Nothing || p == Plant::OwnOpenFile; }

void writeFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Puts the plant at path; target is the file a link points at (outside the directory).
void plantAt(Plant p, const std::string& path, const std::string& target) {
    switch (p) {
        case Plant::Nothing: break;
        case Plant::Symlink: ASSERT_EQ(0, symlink(target.c_str(), path.c_str())); break;
        case Plant::DanglingSymlink:
            ASSERT_EQ(0, symlink((target + ".new").c_str(), path.c_str()));
            break;
        case Plant::HardLink: ASSERT_EQ(0, link(target.c_str(), path.c_str())); break;
        case Plant::Fifo: ASSERT_EQ(0, mkfifo(path.c_str(), 0666)); break;
        case Plant::Directory: ASSERT_EQ(0, mkdir(path.c_str(), 0777)); break;
        case Plant::ForeignFile:
            writeFileText(path, "FOREIGN\n");
            ASSERT_EQ(0, chown(path.c_str(), 65534, 65534));
            break;
        case Plant::OwnOpenFile:
            writeFileText(path, "EARLIER\n");
            ASSERT_EQ(0, chmod(path.c_str(), 0666));
            break;
    }
}

void PrintTo(const FilesCase& c, std::ostream* os) {
    *os << plantName(c.plant)
        << (c.name == Name::Trace ? " at the trace file" : " at the report file") << ", umask 0"
        << std::oct << c.mask << std::dec;
}

class PlantedFiles : public ::testing::TestWithParam<FilesCase> {};

TEST_P(PlantedFiles, AreNeverFollowedOrShared) {
    const FilesCase c = GetParam();
    if (c.plant == Plant::ForeignFile && geteuid() != 0)
        GTEST_SKIP() << "only root can leave a file of another user";
    umask(c.mask);
    std::string dir = scratchDir(), cwd = dir + "/cwd", outside = dir + "/outside";
    ASSERT_EQ(0, mkdir(cwd.c_str(), 0700));
    ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
    ASSERT_EQ(0, chdir(cwd.c_str()));
    const std::string target = outside + "/target", trc = traceFileName(dir),
                      prb = reportFileName(dir);
    writeFileText(target, "TARGET\n");
    ASSERT_EQ(0, chmod(target.c_str(), 0644));
    const std::string planted = c.name == Name::Trace ? trc : prb;
    plantAt(c.plant, planted, target);

    clearTraceEnv();
    setenv("KLT_TRACE_PATH", dir.c_str(), 1);
    if (c.name == Name::Trace) setenv("KLT_TRACE", "ON", 1);
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    if (c.name == Name::Trace) {
        EXPECT_EQ(written(c.plant), xhvCB->traceActive != 0);
    } else {
        xhv_xcsPRBX("klTzPlanted", 1, 0, 0, "planted", "", "");
    }

    // The link's target and whatever else stood at the name are as they were.
    EXPECT_EQ("TARGET\n", readFile(target));
    EXPECT_EQ(0644u, modeOf(target));
    EXPECT_FALSE(exists(target + ".new"));
    if (c.plant == Plant::ForeignFile) {
        EXPECT_EQ("FOREIGN\n", readFile(planted));
    }
    // What the library wrote is its owner's alone.
    const std::string report = c.name == Name::Report && !written(c.plant)
                                   ? cwd + "/KLT" + number5(klProcessNumber()) + ".PRB"
                                   : prb;
    if (written(c.plant)) {
        EXPECT_EQ(0600u, modeOf(planted));
    }
    if (c.plant == Plant::OwnOpenFile) {
        EXPECT_EQ(0u, readFile(planted).find("EARLIER\n"));
    }
    if (c.name == Name::Trace && written(c.plant)) {
        EXPECT_NE(std::string::npos, readFile(trc).find("Trace for program "));
    } else {
        // The trace file that could not be had is reported; so is the report's own probe.
        EXPECT_EQ(0600u, modeOf(report));
        EXPECT_NE(std::string::npos,
                  readFile(report).find(c.name == Name::Trace ? "Unable to open trace file"
                                                              : "klTzPlanted"));
    }
}

std::vector<FilesCase> filesCases() {
    std::vector<FilesCase> out;
    for (Plant p : {Plant::Nothing, Plant::Symlink, Plant::DanglingSymlink, Plant::HardLink,
                    Plant::Fifo, Plant::Directory, Plant::ForeignFile, Plant::OwnOpenFile})
        for (Name n : {Name::Trace, Name::Report})
            for (mode_t m : {022, 0}) out.push_back({p, n, m});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedFiles, ::testing::ValuesIn(filesCases()),
                         [](const ::testing::TestParamInfo<FilesCase>& i) {
                             return std::string(plantName(i.param.plant)) +
                                    (i.param.name == Name::Trace ? "AtTrace" : "AtReport") +
                                    (i.param.mask ? "Umask022" : "Umask000");
                         });

} // namespace
