// Repository and host files that an attacker or a careless administrator could leave, read
// through klSessCreateX and klSesOpen. Each gives its code in a child process that runs under
// an address-space limit of 1 GiB; nothing outside the document and the klt.dtd beside it is
// read, over the network least of all; the parser running out of memory anywhere in a load
// gives the load's code, and no exception leaves the library.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "session_env.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve far more address space than the limit for their shadow memory.
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
constexpr rlim_t kAddressSpace = 1ull << 30;

struct Codes {
    KLLONG cc = -1, rr = -1;
};

struct ChildRun {
    Codes codes;       // {-1, -1}: the child died without a result
    bool hung = false; // killed after two minutes
    double seconds = 0;
    long maxRssKb = 0;
};

// Runs body in a child process, under the address-space limit where the build allows one.
ChildRun runLimited(const std::function<Codes()>& body) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    fflush(stdout);
    fflush(stderr);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (kLimitAddressSpace) {
            rlimit lim = {kAddressSpace, kAddressSpace};
            setrlimit(RLIMIT_AS, &lim);
        }
        Codes c = body();
        ssize_t n = write(fds[1], &c, sizeof c);
        _exit(n == (ssize_t)sizeof c ? 0 : 1);
    }
    close(fds[1]);
    pollfd p = {fds[0], POLLIN, 0};
    if (poll(&p, 1, 120000) == 0) {
        run.hung = true;
        kill(pid, SIGKILL);
    } else if (read(fds[0], &run.codes, sizeof run.codes) != (ssize_t)sizeof run.codes) {
        run.codes = Codes();
    }
    close(fds[0]);
    int status;
    rusage usage = {};
    wait4(pid, &status, 0, &usage);
    run.maxRssKb = usage.ru_maxrss;
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    run.seconds = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
    return run;
}

// A listening socket on the loopback that counts as touched once anyone connects.
class Listener {
  public:
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(0, bind(fd, (sockaddr*)&a, sizeof a));
        EXPECT_EQ(0, listen(fd, 8));
        getsockname(fd, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    bool connected() const {
        pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    std::string url(const char* file) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + file;
    }

  private:
    int fd;
    int port = 0;
};

enum class Kind { Text, Big, Directory, Fifo, NoDtd };

struct DocCase {
    std::string name;
    std::string text;
    long rr; // 0: the document loads (opens)
    Kind kind = Kind::Text;
    const char* receiver = ""; // a service point of a document that loads, and its queue
    const char* queue = "";
};

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    EXPECT_TRUE(out.good()) << path;
}

const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string repositoryDoc(const std::string& subset, const std::string& body,
                          const std::string& doctype = "SYSTEM \"klt.dtd\"") {
    return kXmlHead + ("<!DOCTYPE Repository " + doctype) +
           (subset.empty() ? "" : " [" + subset + "]") + ">\n<Repository>" + body +
           "</Repository>\n";
}

std::string hostDoc(const std::string& subset, const std::string& body) {
    return kXmlHead + ("<!DOCTYPE hosts" + (subset.empty() ? "" : " [" + subset + "]")) +
           ">\n<hosts>" + body + "</hosts>\n";
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * (size_t)n);
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// Ten levels of ten references each: 10^9 expansions of "lol".
std::string laughs() {
    std::string s = "<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 10; i++)
        s += "<!ENTITY l" + std::to_string(i) + " \"" +
             repeat("&l" + std::to_string(i - 1) + ";", 10) + "\">";
    return s;
}

// The files outside: what an entity or another document type would bring in.
const char kCanaryQueue[] = "CANARY.QUEUE";

// The service point whose queue name the canary would give.
std::string canarySp(const std::string& queue) {
    return "<ServicePoint xmi.label=\"CANARY.SP\" xmi.id=\"c\"><ServicePoint_definitionType "
           "value=\"Predefined\"/>"
           "<ServicePoint_queueName value=\"" +
           queue + "\"/></ServicePoint>";
}
const std::string kSpUsingQ = canarySp("&q;");

void writeOutside(const std::string& dir) {
    std::string out = dir + "/outside";
    mkdir(out.c_str(), 0755);
    std::string dtd = kltest::readFile(std::string(KLT_FIXTURES) + "/session/klt.dtd");
    ASSERT_FALSE(dtd.empty());
    const std::string entity = "<!ENTITY q \"" + std::string(kCanaryQueue) + "\">\n";
    writeText(out + "/canary.ent", entity);
    writeText(out + "/canary.dtd", entity + dtd);
    writeText(out + "/klt.dtd", entity + dtd);
    writeText(out + "/canary.xml", canarySp(kCanaryQueue));
    writeText(out + "/canary-host.xml", "<queueManagerNames defaultConnection=\"CANARY.QM\"/>");
}

// The case's own directory with the session files: the document (or what stands in its
// place), the dtd and the host file of the stand-in.
std::string caseDir(const std::string& dir, size_t i, const DocCase& c, const char* file) {
    std::string d = dir + "/case" + std::to_string(i);
    mkdir(d.c_str(), 0755);
    if (c.kind != Kind::NoDtd) kltest::copySessionFixture("klt.dtd", d);
    kltest::copySessionFixture("hvqmhost.xml", d);
    std::string path = d + "/" + file;
    switch (c.kind) {
        case Kind::Directory: EXPECT_EQ(0, mkdir(path.c_str(), 0755)); break;
        case Kind::Fifo: EXPECT_EQ(0, mkfifo(path.c_str(), 0600)); break; // nobody ever writes it
        case Kind::Big: // 100 MB, most of it a hole
            writeText(path, c.text);
            EXPECT_EQ(0, truncate(path.c_str(), 100 << 20));
            break;
        default: writeText(path, c.text); break;
    }
    return d;
}

void expectRun(const DocCase& c, const ChildRun& run) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(c.rr == 0 ? 0 : 2, run.codes.cc);
    EXPECT_EQ(c.rr, run.codes.rr); // -2: loaded, but the service point is not as written
    printf("  %-44s cc %ld rr %ld  %.2f s  %ld MiB\n", c.name.c_str(), (long)run.codes.cc,
           (long)run.codes.rr, run.seconds, run.maxRssKb / 1024);
}

std::vector<DocCase> repositoryCases(const std::string& dir, const Listener& net) {
    const std::string abs = dir + "/outside/";
    const std::string sp =
        "<ServicePoint xmi.label=\"S\" xmi.id=\"s\"><ServicePoint_definitionType "
        "value=\"Predefined\"/>"
        "<ServicePoint_queueName value=\"";
    std::vector<DocCase> cases = {
        {"internal entity (control)", repositoryDoc("<!ENTITY q \"CANARY.QUEUE\">", kSpUsingQ), 0,
         Kind::Text, "CANARY.SP", kCanaryQueue},
        {"nesting depth 100,000",
         repositoryDoc("", repeat("<Folder>", 100000) +
                               "<ServicePoint xmi.label=\"DEEP.SP\" "
                               "xmi.id=\"d\"><ServicePoint_definitionType value=\"Predefined\"/>"
                               "<ServicePoint_queueName value=\"DEEP.Q\"/></ServicePoint>" +
                               repeat("</Folder>", 100000)),
         0, Kind::Text, "DEEP.SP", "DEEP.Q"},
        {"100 MB", repositoryDoc("", "<!--"), 416, Kind::Big},
        {"billion laughs", repositoryDoc(laughs(), sp + "&l9;\"/></ServicePoint>"), 416},
        {"100,000-character entity 9,000 times",
         repositoryDoc("<!ENTITY e \"" + std::string(100000, 'x') + "\">",
                       sp + repeat("&e;", 9000) + "\"/></ServicePoint>"),
         416},
        // Within the limits: 8 million characters, taken in.
        {"4,096-character entity 2,000 times",
         repositoryDoc(
             "<!ENTITY e \"" + std::string(4096, 'x') + "\">",
             "<Folder name=\"" + repeat("&e;", 2000) + "\"/>" + sp + "Q\"/></ServicePoint>"),
         0, Kind::Text, "S", "Q"},
        {"4,000-character default on 100,000 elements",
         repositoryDoc("<!ATTLIST Folder name CDATA \"" + std::string(4000, 'x') + "\">",
                       repeat("<Folder/>", 100000)),
         416},
        {"2,000 attributes on one element",
         repositoryDoc(
             "", "<Folder" +
                     [] {
                         std::string a;
                         for (int i = 0; i < 2000; i++) a += " a" + std::to_string(i) + "=\"\"";
                         return a;
                     }() +
                     "/>"),
         416},
        {"invalid UTF-8",
         repositoryDoc("", "<ServicePoint xmi.label=\"BAD\xC3\x28\" xmi.id=\"b\"/>"), 416},
        {"document type missing", repositoryDoc("", "<ServicePoint xmi.label=\"S\" xmi.id=\"s\"/>"),
         424, Kind::NoDtd},
        {"a directory", "", 416, Kind::Directory},
        {"a FIFO", "", 416, Kind::Fifo},
        {"general entity, relative",
         repositoryDoc("<!ENTITY c SYSTEM \"outside/canary.xml\">", "&c;"), 416},
        {"general entity, absolute",
         repositoryDoc("<!ENTITY c SYSTEM \"" + abs + "canary.xml\">", "&c;"), 416},
        {"general entity, file:",
         repositoryDoc("<!ENTITY c SYSTEM \"file://" + abs + "canary.xml\">", "&c;"), 416},
        {"general entity, http:",
         repositoryDoc("<!ENTITY c SYSTEM \"" + net.url("canary.xml") + "\">", "&c;"), 416},
        {"parameter entity, relative",
         repositoryDoc("<!ENTITY % c SYSTEM \"outside/canary.ent\"> %c;", kSpUsingQ), 416},
        {"parameter entity, file:",
         repositoryDoc("<!ENTITY % c SYSTEM \"file://" + abs + "canary.ent\"> %c;", kSpUsingQ),
         416},
        {"parameter entity, http:",
         repositoryDoc("<!ENTITY % c SYSTEM \"" + net.url("canary.ent") + "\"> %c;", kSpUsingQ),
         416},
        {"parameter entity naming klt.dtd elsewhere",
         repositoryDoc("<!ENTITY % c SYSTEM \"outside/klt.dtd\"> %c;", kSpUsingQ), 416},
        {"another document type", repositoryDoc("", kSpUsingQ, "SYSTEM \"outside/canary.dtd\""),
         416},
        {"klt.dtd of another directory", repositoryDoc("", kSpUsingQ, "SYSTEM \"outside/klt.dtd\""),
         416},
        {"klt.dtd by absolute path", repositoryDoc("", kSpUsingQ, "SYSTEM \"" + abs + "klt.dtd\""),
         416},
        {"document type by public id",
         repositoryDoc("", kSpUsingQ, "PUBLIC \"-//x//y\" \"outside/canary.dtd\""), 416},
        {"document type, file:",
         repositoryDoc("", kSpUsingQ, "SYSTEM \"file://" + abs + "canary.dtd\""), 416},
        {"document type, http:",
         repositoryDoc("", kSpUsingQ, "SYSTEM \"" + net.url("klt.dtd") + "\""), 416},
    };
    return cases;
}

// The session of the case's repository; rr -2 when it loaded but its service point does not
// have the queue the document gives it.
Codes createWithRepository(const std::string& d, const DocCase& c) {
    KLSESPATHS paths = {const_cast<char*>(d.c_str()), const_cast<char*>("hostile.xml"),
                        const_cast<char*>("hvqmhost.xml"), nullptr};
    Codes r;
    KLHSES h = klSessCreateX(const_cast<char*>("HOSTILE"), &paths, &r.cc, &r.rr);
    if (h == 0 || r.cc != 0) return r;
    KLLONG cc, rr, len = 0;
    char queue[64] = "";
    KLHSRV rcv = klSesCreateReceiver(h, const_cast<char*>(c.receiver), &cc, &rr);
    if (rcv == 0 || !klRcvGetQueueName(rcv, sizeof queue - 1, &len, queue, &cc, &rr) ||
        std::string(queue, (size_t)len) != c.queue)
        r.rr = -2;
    klSesDelete(&h, &cc, &rr);
    return r;
}

std::vector<DocCase> hostCases(const std::string& dir, const Listener& net) {
    const std::string abs = dir + "/outside/";
    const std::string names = "<queueManagerNames defaultConnection=\"";
    std::vector<DocCase> cases = {
        {"internal entity (control)", hostDoc("<!ENTITY q \"HVQM\">", names + "&q;\"/>"), 0},
        {"nesting depth 100,000",
         hostDoc("", repeat("<a>", 100000) + names + "HVQM\"/>" + repeat("</a>", 100000)), 0},
        {"document type named, not there",
         kXmlHead + std::string("<!DOCTYPE hosts SYSTEM \"no-such.dtd\"><hosts>") + names +
             "HVQM\"/></hosts>",
         0},
        {"klt.dtd missing", hostDoc("", names + "HVQM\"/>"), 424, Kind::NoDtd},
        {"100 MB", hostDoc("", "<!--"), 404, Kind::Big},
        {"billion laughs", hostDoc(laughs(), names + "&l9;\"/>"), 404},
        {"100,000-character entity 9,000 times",
         hostDoc("<!ENTITY e \"" + std::string(100000, 'x') + "\">",
                 names + repeat("&e;", 9000) + "\"/>"),
         404},
        {"4,096-character entity 2,000 times",
         hostDoc("<!ENTITY e \"" + std::string(4096, 'x') + "\">",
                 names + "HVQM\" other=\"" + repeat("&e;", 2000) + "\"/>"),
         0},
        {"4,000-character default on 100,000 elements",
         hostDoc("<!ATTLIST a b CDATA \"" + std::string(4000, 'x') + "\">",
                 repeat("<a/>", 100000) + names + "HVQM\"/>"),
         404},
        {"2,000 attributes on one element",
         hostDoc(
             "", names + "HVQM\"" +
                     [] {
                         std::string a;
                         for (int i = 0; i < 2000; i++) a += " a" + std::to_string(i) + "=\"\"";
                         return a;
                     }() +
                     "/>"),
         404},
        {"invalid UTF-8", hostDoc("", names + "HV\xC3\x28QM\"/>"), 404},
        {"a directory", "", 404, Kind::Directory},
        {"a FIFO", "", 404, Kind::Fifo},
        {"general entity, relative",
         hostDoc("<!ENTITY c SYSTEM \"outside/canary-host.xml\">", "&c;"), 404},
        {"general entity, file:",
         hostDoc("<!ENTITY c SYSTEM \"file://" + abs + "canary-host.xml\">", "&c;"), 404},
        {"general entity, http:",
         hostDoc("<!ENTITY c SYSTEM \"" + net.url("canary-host.xml") + "\">", "&c;"), 404},
        {"parameter entity, relative",
         hostDoc("<!ENTITY % c SYSTEM \"outside/canary.ent\"> %c;", names + "&q;\"/>"), 404},
        {"parameter entity, http:",
         hostDoc("<!ENTITY % c SYSTEM \"" + net.url("canary.ent") + "\"> %c;", names + "&q;\"/>"),
         404},
        {"parameter entity naming klt.dtd",
         hostDoc("<!ENTITY % c SYSTEM \"klt.dtd\"> %c;", names + "HVQM\"/>"), 404},
        // Not read: its entity stays unknown, the name empty, so the default queue manager.
        {"another document type",
         kXmlHead + std::string("<!DOCTYPE hosts SYSTEM \"outside/canary.dtd\"><hosts>") + names +
             "&q;\"/></hosts>",
         0},
    };
    return cases;
}

// Opens a session whose host file is the case's document with the default policy, whose
// connection is "defaultConnection".
Codes openWithHostFile(const std::string& d, const DocCase&) {
    EXPECT_EQ(0, hvqmCtlDefineQmgr(HVQM_DEFAULT_QMGR, 1208, HVPL_UNIX));
    KLSESPATHS paths = {const_cast<char*>(d.c_str()), nullptr, const_cast<char*>("hostile.xml"),
                        nullptr};
    Codes r;
    KLHSES h = klSessCreateX(const_cast<char*>("HOSTILE"), &paths, &r.cc, &r.rr);
    if (h == 0 || r.cc == 2) return r;
    klSesOpen(h, 0, &r.cc, &r.rr);
    KLLONG cc, rr;
    if (r.cc == 0) klSesClose(h, 0, &cc, &rr);
    klSesDelete(&h, &cc, &rr);
    return r;
}

// Runs each case in a directory and a child process of its own; none reaches the listener.
void runCases(std::vector<DocCase> (*make)(const std::string&, const Listener&),
              Codes (*body)(const std::string&, const DocCase&)) {
    std::string dir = kltest::sessionDir();
    writeOutside(dir);
    Listener net;
    std::vector<DocCase> cases = make(dir, net);
    for (size_t i = 0; i < cases.size(); i++) {
        std::string d = caseDir(dir, i, cases[i], "hostile.xml");
        expectRun(cases[i], runLimited([&] { return body(d, cases[i]); }));
    }
    EXPECT_FALSE(net.connected());
}

TEST(HostileFiles, RepositoriesGiveTheirCodeAndReadNothingOutside) {
    runCases(repositoryCases, createWithRepository);
}

TEST(HostileFiles, HostFilesGiveTheirCodeAndReadNothingOutside) {
    runCases(hostCases, openWithHostFile);
}

// The XML platform's memory manager for the sweep below: in the armed run, the Nth request of
// at least 256 bytes fails as the platform's own manager fails when the system has no more
// memory. Those are the document's heap blocks and the parser's buffers, the requests that
// fail when memory runs out in the middle of a load. (The parser library itself does not
// survive every failed request of a few bytes while it builds a grammar; the reader's limits
// keep a load well away from running out.)
class FailingXmlMemory : public xercesc::MemoryManager {
  public:
    xercesc::MemoryManager* getExceptionMemoryManager() override { return this; }
    void* allocate(XMLSize_t size) override {
        if (armed && size >= 256 && ++count == failAt) throw xercesc::OutOfMemoryException();
        return ::operator new(size);
    }
    void deallocate(void* p) override { ::operator delete(p); }
    void arm(long n) { // n 0: count only
        count = 0;
        failAt = n;
        armed = true;
    }
    void disarm() { armed = false; }
    long requests() const { return count; }

  private:
    bool armed = false;
    long count = 0, failAt = 0;
};

// A session's repository load with each of those requests failing in turn: the creation
// fails with the repository's load code (or out of memory), and the next creation loads the
// repository whole.
TEST(HostileFiles, ParserOutOfMemoryAnywhereInALoadGivesItsCode) {
    if (xercesc::XMLPlatformUtils::fgMemoryManager != nullptr)
        GTEST_SKIP() << "the XML platform runs already; run this test in a process of its own";
    static FailingXmlMemory memory;
    xercesc::XMLPlatformUtils::Initialize(xercesc::XMLUni::fgXercescDefaultLocale, nullptr, nullptr,
                                          &memory);
    std::string dir = kltest::sessionDir();
    kltest::copySessionFixture("klt.xml", dir);
    KLSESPATHS paths = {const_cast<char*>(dir.c_str()), const_cast<char*>("klt.xml"),
                        const_cast<char*>("hvqmhost.xml"), nullptr};
    // The creation with request n failing (0: none); true when the repository loaded whole.
    // The file looks changed each time, so that no tree loaded before serves it.
    const std::string file = dir + "/klt.xml";
    long stamp = 1000000;
    auto create = [&](long n, KLLONG* cc, KLLONG* rr) {
        timespec times[2] = {{stamp, 0}, {stamp, 0}};
        stamp++;
        EXPECT_EQ(0, utimensat(AT_FDCWD, file.c_str(), times, 0));
        memory.arm(n);
        KLHSES h = klSessCreateX(const_cast<char*>("OOM"), &paths, cc, rr);
        memory.disarm();
        if (h == 0) return false;
        KLLONG c, r;
        KLHPOL pol = klSesCreatePolicy(h, const_cast<char*>("POL.A"), &c, &r);
        bool whole = pol != 0 && c == 0;
        klSesDelete(&h, &c, &r);
        return whole;
    };
    KLLONG cc, rr;
    ASSERT_TRUE(create(0, &cc, &rr)) << cc << "/" << rr;
    long total = memory.requests();
    ASSERT_GT(total, 20);
    printf("  %ld requests of the parser's memory to sweep\n", total);
    int failed = 0;
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE("request " + std::to_string(n) + " of " + std::to_string(total));
        if (!create(n, &cc, &rr)) {
            failed++;
            EXPECT_EQ(2, cc);
            EXPECT_TRUE(rr == 416 || rr == 16) << rr;
        }
        ASSERT_TRUE(create(0, &cc, &rr)) << cc << "/" << rr;
    }
    EXPECT_GT(failed, 0);
}

} // namespace
