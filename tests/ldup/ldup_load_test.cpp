// kltldup against a private slapd: what a load writes, what a reload and a changed file
// change, what -X deletes, and the exit codes of directory failures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ldup_dir.h"
#include "ldup_run.h"
#include "scratch.h"
#include "slapdfix.h"

namespace {

const std::string kBase = "cn=KELInfo,dc=example,dc=com";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

void replaceOnce(std::string& s, const std::string& from, const std::string& to) {
    size_t at = s.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    s.replace(at, from.size(), to);
}

class LdupLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        KLT_SKIP_WITHOUT_SLAPD();
        if (maxSize > 0) fx.setMaxSize(maxSize);
        ASSERT_TRUE(fx.start()) << fx.error();
        dir = kltest::scratchDir();
        std::string cmd = "cp '" KLT_FIXTURES "/repository/full.xml' '" KLT_FIXTURES
                          "/repository/klt.dtd' '" +
                          dir + "/'";
        ASSERT_EQ(0, system(cmd.c_str())) << cmd;
        full = dir + "/full.xml";
    }

    std::vector<std::string> connectArgs() const {
        return {"-h", fx.host(),   "-p", std::to_string(fx.port()),
                "-D", fx.bindDn(), "-w", fx.password()};
    }

    ToolRun load(const std::string& file, std::vector<std::string> extra = {},
                 const std::vector<std::pair<std::string, std::string>>& env = {},
                 int timeoutSeconds = 60) {
        std::vector<std::string> args = connectArgs();
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-f", file});
        return runTool(args, env, KLTLDUP_PATH, timeoutSeconds);
    }

    ToolRun removeAll(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = connectArgs();
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("-X");
        return runTool(args);
    }

    std::string dump() const { return ldupDump(fx, kBase); }

    // A file holding the given text, with the document type definition beside it.
    std::string variant(const std::string& name, const std::string& text) {
        writeFile(dir + "/" + name, text);
        return dir + "/" + name;
    }

    long maxSize = 0; // bytes the server's database may hold; 0: the fixture's own
    SlapdFixture fx;
    std::string dir, full;
};

std::string repository(const std::string& body);

// The golden file is what a load of the shared full repository fixture must give. After a
// deliberate change of the schema or the fixture, KLT_LDUP_WRITE_GOLDEN=1 rewrites it, to be
// reviewed by hand.
TEST_F(LdupLoad, FullRepositoryGivesTheGoldenEntries) {
    ToolRun r = load(full);
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    if (getenv("KLT_LDUP_WRITE_GOLDEN")) writeFile(KLT_LDUP_GOLDEN "/full.ldif", dump());
    std::string golden = readFile(KLT_LDUP_GOLDEN "/full.ldif");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(golden, dump());
}

// Values of the paired lists stand newest first, the later element of the file first.
TEST_F(LdupLoad, ListValuesStandInReverseFileOrder) {
    ASSERT_EQ(0, load(full).exitCode);
    std::vector<std::string> members, memberNames, invocations, handlerRefs;
    auto take = [](const std::string& line, const std::string& attr, std::vector<std::string>& to) {
        if (line.rfind(attr + ": ", 0) == 0) to.push_back(line.substr(attr.size() + 2));
    };
    for (auto& e : ldupEntries(fx, kBase, false)) {
        for (auto& l : e.second) {
            if (e.first == "ostrel-KelID=dl1," + kBase) {
                take(l, "ostrel-KelServicePointIDs", members);
                take(l, "ostrel-KelServicePoints", memberNames);
            }
            if (e.first == "ostrel-KelID=pol0," + kBase) {
                take(l, "ostrel-KelHandlerInvocation", invocations);
                take(l, "ostrel-KelHandlerRef", handlerRefs);
            }
        }
    }
    // The values at one position of a pair belong to one element of the file.
    EXPECT_EQ((std::vector<std::string>{"sp1", "|sp3", "sp0"}), members);
    EXPECT_EQ((std::vector<std::string>{"SP.1", "SP.3", "SP.0"}), memberNames);
    EXPECT_EQ((std::vector<std::string>{"PH.2;", "PH.1;first=1"}), invocations);
    EXPECT_EQ((std::vector<std::string>{"ph2", "ph1"}), handlerRefs);
}

TEST_F(LdupLoad, ReloadingTheSameFileChangesNothing) {
    ASSERT_EQ(0, load(full).exitCode);
    std::string first = dump();
    ToolRun r = load(full, {"-v"});
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ(first, dump());
    // Every entry exists, so each is modified with replace (2), none added (0) or deleted.
    EXPECT_TRUE(contains(r.out, "op: 2. ostrel-KelName - POL.W0\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "op: 0.")) << r.out;
    EXPECT_FALSE(contains(r.out, "Deleting: ")) << r.out;
}

TEST_F(LdupLoad, ChangedFileReplacesDeletesAndRemovesAStalePolicy) {
    ASSERT_EQ(0, load(full).exitCode);
    std::string text = readFile(full);
    // A changed value, a value left out, and a whole policy gone from the file.
    replaceOnce(text, "<SendAttributes_priority value=\"AsTransport\"/>",
                "<SendAttributes_priority value=\"7\"/>");
    replaceOnce(text, "<InitializationAttributes_clientChannelName value=\"CLIENTCHANNELNAME.0\"/>",
                "");
    size_t second = text.find("<Policy ", text.find("<Policy ") + 1);
    ASSERT_NE(std::string::npos, second);
    size_t idAt = text.find("xmi.id=\"", second) + 8;
    std::string goneId = text.substr(idAt, text.find('"', idAt) - idAt);
    text.erase(second, text.find("</Policy>", second) + 9 - second);
    std::string changed = variant("changed.xml", text);

    std::string goneDn = "ostrel-KelID=" + goneId + "," + kBase;
    std::string before = dump();
    ASSERT_TRUE(contains(before, "dn: settingID=Send attributes," + goneDn + "\n"));

    ToolRun r = load(changed, {"-v"});
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_TRUE(contains(r.out, "op: 2. ostrel-KelPriority - 7\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Deleting: settingID=Send attributes," + goneDn + "\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "Deleting: " + goneDn + "\n")) << r.out;

    std::string after = dump();
    EXPECT_TRUE(contains(after, "ostrel-KelPriority: 7\n"));
    EXPECT_FALSE(contains(after, "ostrel-KelClientChannel: CLIENTCHANNELNAME.0\n"));
    EXPECT_FALSE(contains(after, goneDn)) << "the stale policy or one of its settings is left";

    // Loading the changed file again changes nothing more.
    ASSERT_EQ(0, load(changed).exitCode);
    EXPECT_EQ(after, dump());
}

TEST_F(LdupLoad, DeleteModeEmptiesTheBase) {
    ASSERT_EQ(0, load(full).exitCode);
    ToolRun r = removeAll({"-v"});
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_TRUE(contains(r.out, "Delete requested\n"));
    auto entries = ldupEntries(fx, kBase);
    ASSERT_EQ(1u, entries.size()) << dump(); // the container alone
    EXPECT_EQ(kBase, entries[0].first);
    // Nothing left to delete: a second run succeeds and deletes nothing.
    r = removeAll({"-v"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_FALSE(contains(r.out, "Deleting: ")) << r.out;
}

TEST_F(LdupLoad, FileWithoutObjectsEndsWith111AndDeletesNothing) {
    ASSERT_EQ(0, load(full).exitCode);
    std::string before = dump();
    std::string empty =
        variant("empty.xml",
                "<?xml version=\"1.0\"?>\n<!DOCTYPE Repository SYSTEM \"klt.dtd\">\n"
                "<Repository version=\"1\"/>\n");
    ToolRun r = load(empty, {"-v"});
    EXPECT_EQ(111, r.exitCode) << r.out;
    EXPECT_TRUE(contains(r.out, "No KEL information changed\n")) << r.out;
    EXPECT_EQ(before, dump());
}

// A directory that fails the run ends it with the mapped code and one line on standard error
// that names the directory's result and its usual cause, with -v or without. Exit 16 stands
// for a server that is down, busy, unavailable or unwilling to perform.
const std::string kNotTrusted =
    ": the secure session could not be made: the server's certificate is not signed by a CA of "
    "the CA file (-K or SSL_KEYRING), or the server speaks no TLS there";

TEST_F(LdupLoad, DirectoryFailuresEndWithTheirCodes) {
    const std::string port = std::to_string(fx.port()), ldaps = std::to_string(fx.ldapsPort());
    const std::string otherCa = dir + "/other-ca.crt"; // a CA that signed nothing of the server's
    std::string made =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout '" +
        dir + "/other-ca.key' -out '" + otherCa +
        "' -days 2 -subj '/CN=another CA' > /dev/null 2>&1";
    ASSERT_EQ(0, system(made.c_str()));
    struct {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string line; // the start of the line on standard error
    } cases[] = {
        // Nothing listens on port 1: the bind meets a server that is down (81).
        {"unreachable server",
         {"-h", "127.0.0.1", "-p", "1"},
         16,
         "kltldup: cannot connect to the directory at 127.0.0.1:1: exit 16, LDAP result 81 "
         "(Can't contact LDAP server): is the server running at that host and port?"},
        {"bind DN without a password",
         {"-h", "127.0.0.1", "-p", port, "-D", fx.bindDn()},
         16,
         "kltldup: cannot connect to the directory at 127.0.0.1:" + port + " as " + fx.bindDn() +
             ": exit 16, LDAP result 53 (Server is unwilling to perform): a bind DN without a "
             "password is refused; give it with -y, -W or -w"},
        {"wrong password",
         {"-h", "127.0.0.1", "-p", port, "-D", fx.bindDn(), "-w", "not-the-password"},
         14,
         "kltldup: cannot connect to the directory at 127.0.0.1:" + port + " as " + fx.bindDn() +
             ": exit 14, LDAP result 49 (Invalid credentials): check the bind DN (-D) and its "
             "password (-y, -W or -w)"},
        // A CA file that does not hold the server's CA: the secure session cannot be made,
        // under either version.
        {"certificate not trusted",
         {"-h", "127.0.0.1", "-p", ldaps, "-Z", "-K", otherCa},
         10,
         "kltldup: cannot connect to the directory at 127.0.0.1:" + ldaps +
             ": exit 10, LDAP result 116 (SSL handshake failed)" + kNotTrusted},
        {"certificate not trusted, version 2",
         {"-h", "127.0.0.1", "-p", ldaps, "-Z", "-V", "2", "-K", otherCa},
         10,
         "kltldup: cannot connect to the directory at 127.0.0.1:" + ldaps +
             ": exit 10, LDAP result 116 (SSL handshake failed)" + kNotTrusted},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool verbose : {false, true}) {
            std::vector<std::string> args = c.args;
            if (verbose) args.push_back("-v");
            args.insert(args.end(), {"-f", full});
            ToolRun r = runTool(args);
            EXPECT_EQ(c.exitCode, r.exitCode) << r.out;
            EXPECT_EQ(c.line + "\n", r.err);
            if (!verbose) {
                EXPECT_EQ("", r.out);
            }
        }
    }
}

TEST_F(LdupLoad, ContainerFailureGivesTheSameCodeWithAndWithoutVerbose) {
    struct {
        const char* base;
        int exitCode;
    } cases[] = {
        {"cn=KELInfo", 22},                              // no comma: refused, nothing added
        {"cn=KELInfo,ou=missing,dc=example,dc=com", 12}, // parent missing: the add fails (32)
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.base);
        ToolRun quiet = load(full, {"-b", c.base});
        ToolRun verbose = load(full, {"-v", "-b", c.base});
        EXPECT_EQ(c.exitCode, quiet.exitCode) << quiet.out;
        EXPECT_EQ(c.exitCode, verbose.exitCode) << verbose.out;
        EXPECT_TRUE(contains(verbose.out, "Missing or invalid base \n")) << verbose.out;
        std::string line = std::string(
                               "kltldup: cannot find or make the container of the "
                               "entries ") +
                           c.base + ": exit " + std::to_string(c.exitCode);
        EXPECT_EQ(0u, quiet.err.find(line)) << quiet.err;
        EXPECT_EQ(quiet.err, verbose.err);
    }
}

TEST_F(LdupLoad, PasswordNeverAppearsWithVerboseDebugAndTrace) {
    std::vector<std::pair<std::string, std::string>> env = {{"LDAP_DEBUG", "-1"},
                                                            {"KLT_TRACE", "yes"},
                                                            {"KLT_TRACE_LEVEL", "9+"},
                                                            {"KLT_TRACE_PATH", dir}};
    ToolRun r = load(full, {"-v"}, env);
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_TRUE(contains(r.out, "Adding policy: POL.W0\n"));
    EXPECT_FALSE(contains(r.out, fx.password()));
    EXPECT_FALSE(contains(r.err, fx.password()));
    r = removeAll({"-v", "-d", "-1"});
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_FALSE(contains(r.out + r.err, fx.password()));
    std::string cmd = "cat '" + dir + "'/*.TRC > '" + dir + "/trace.txt'";
    ASSERT_EQ(0, system(cmd.c_str()));
    std::string trace = readFile(dir + "/trace.txt");
    EXPECT_TRUE(contains(trace, "password = ****"));
    EXPECT_FALSE(contains(trace, fx.password()));
}

TEST_F(LdupLoad, FailedSettingIsReportedAndFailsTheRunWhileTheRestIsWritten) {
    ASSERT_EQ(0, load(full).exitCode);
    // The send setting of the first policy is replaced by an entry of another setting class,
    // which cannot hold send attributes: its modify fails on the next load.
    std::string policyDn = "ostrel-KelID=pol0," + kBase;
    LDAP* ld = fx.adminSession();
    ASSERT_NE(nullptr, ld);
    std::string sendDn = "settingID=Send attributes," + policyDn;
    ASSERT_EQ(LDAP_SUCCESS, ldap_delete_ext_s(ld, sendDn.c_str(), nullptr, nullptr));
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    ASSERT_TRUE(
        fx.addLdif("dn: " + sendDn +
                   "\nobjectClass: ostrel-KelPublishAttributes\nsettingID: Send attributes\n"
                   "description: intruder\n"));
    ToolRun r = load(full, {"-v"});
    EXPECT_NE(0, r.exitCode) << r.out;
    EXPECT_TRUE(contains(r.out, "Adding send attributes for policy: POL.W0\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "ldap returned error: ")) << r.out;
    // The objects after the first policy were still written.
    EXPECT_TRUE(contains(r.out, "Adding subscriber: ")) << r.out;
}

TEST_F(LdupLoad, StaleEntryThatCannotBeDeletedFailsTheRunAfterTheOthersGo) {
    ASSERT_EQ(0, load(full).exitCode);
    // Two stale service points; one has a child entry of its own, so it cannot be deleted.
    ASSERT_TRUE(fx.addLdif(
        "dn: ostrel-KelID=staleA," + kBase +
        "\nobjectClass: ostrel-KelServicePoint\nostrel-KelID: staleA\nostrel-KelName: A\n\n"
        "dn: ostrel-KelID=staleB," +
        kBase +
        "\nobjectClass: ostrel-KelServicePoint\nostrel-KelID: staleB\nostrel-KelName: B\n\n"
        "dn: ostrel-KelID=child,ostrel-KelID=staleA," +
        kBase + "\nobjectClass: ostrel-KelServicePoint\nostrel-KelID: child\nostrel-KelName: C\n"));
    ToolRun r = load(full, {"-v"});
    EXPECT_EQ(12, r.exitCode) << r.out; // not allowed on a non-leaf entry (66)
    EXPECT_TRUE(contains(r.out, "ldap returned error: ")) << r.out;
    std::string after = dump();
    EXPECT_FALSE(contains(after, "dn: ostrel-KelID=staleB," + kBase + "\n"));
    EXPECT_TRUE(contains(after, "dn: ostrel-KelID=staleA," + kBase + "\n"));
}

} // namespace

namespace {

std::string repository(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE Repository SYSTEM \"klt.dtd\">\n"
           "<Repository version=\"1\">\n" +
           body + "</Repository>\n";
}

TEST_F(LdupLoad, ObjectWithoutLabelStopsTheWalkAndNothingIsDeleted) {
    ASSERT_EQ(0, load(full).exitCode);
    std::string file =
        variant("nolabel.xml", repository("<ServicePoint xmi.label=\"FIRST\" xmi.id=\"first\"/>\n"
                                          "<ServicePoint xmi.label=\"\" xmi.id=\"unnamed\"/>\n"
                                          "<ServicePoint xmi.label=\"LAST\" xmi.id=\"last\"/>\n"));
    ToolRun r = load(file);
    EXPECT_EQ(101, r.exitCode);
    std::string after = dump();
    EXPECT_TRUE(contains(after, "dn: ostrel-KelID=first," + kBase + "\n"));
    EXPECT_FALSE(contains(after, "ostrel-KelID=unnamed,"));
    EXPECT_FALSE(contains(after, "ostrel-KelID=last,"));
    // The entries of the earlier load are all still there: no stale deletion ran.
    EXPECT_TRUE(contains(after, "dn: ostrel-KelID=pol0," + kBase + "\n"));
}

TEST_F(LdupLoad, FileThatIsNotWellFormedDeletesNothing) {
    ASSERT_EQ(0, load(full).exitCode);
    std::string before = dump();
    // Cut off in the middle: a parser gives at most the objects before the cut, and the
    // entries of all the others would go as stale.
    std::string text = readFile(full);
    std::string file = variant("cut.xml", text.substr(0, text.find("<ServicePoint ") + 20));
    ToolRun r = load(file, {"-v"});
    EXPECT_EQ(101, r.exitCode) << r.out;
    EXPECT_TRUE(contains(r.out, "Error parsing repository file \n")) << r.out;
    EXPECT_FALSE(contains(r.out, "Connecting to directory")) << r.out;
    EXPECT_EQ(before, dump());
}

TEST_F(LdupLoad, StaleEntriesAreThoseWhoseKindDoesNotHoldTheirId) {
    ASSERT_EQ(0, load(full).exitCode);
    ASSERT_TRUE(fx.addLdif(
        // A publisher entry whose id is a service point's in the file.
        "dn: cn=wrongKind," + kBase +
        "\nobjectClass: ostrel-KelPublisher\nostrel-KelID: sp0\nostrel-KelName: X\ncn: "
        "wrongKind\n\n"
        // An entry of none of the six classes that holds an id.
        "dn: cn=otherClass," +
        kBase +
        "\nobjectClass: container\nobjectClass: extensibleObject\ncn: otherClass\n"
        "ostrel-KelID: sp1\n\n"
        // Deeper down: not searched.
        "dn: ostrel-KelID=deep,ostrel-KelID=sp0," +
        kBase + "\nobjectClass: ostrel-KelServicePoint\nostrel-KelID: deep\nostrel-KelName: D\n"));
    ToolRun r = load(full);
    EXPECT_EQ(0, r.exitCode) << r.out;
    std::string after = dump();
    EXPECT_FALSE(contains(after, "dn: cn=wrongKind,"));
    EXPECT_FALSE(contains(after, "dn: cn=otherClass,"));
    EXPECT_TRUE(contains(after, "dn: ostrel-KelID=deep,"));
    EXPECT_TRUE(contains(after, "dn: ostrel-KelID=sp0," + kBase + "\n"));
}

TEST_F(LdupLoad, IdsEscapedAndValuesWrittenAsTheyAre) {
    std::string file = variant(
        "odd.xml", repository("<ServicePoint xmi.label=\"ODD\" xmi.id=\"a,b+c;d&lt;e&gt;\\&quot;\" "
                              "shortDescription=\"100% %s sure\">\n"
                              "  <ServicePoint xmi.label=\"INNER\" xmi.id=\"inner\"/>\n"
                              "</ServicePoint>\n"));
    ToolRun r = load(file, {"-v"});
    ASSERT_EQ(0, r.exitCode) << r.out;
    // A percent sign in a value is printed as it is.
    EXPECT_TRUE(contains(r.out, "op: 0. description - 100% %s sure\n")) << r.out;
    std::string after = dump();
    EXPECT_TRUE(contains(after, "ostrel-KelID: a,b+c;d<e>\\\"\n")) << after;
    EXPECT_TRUE(contains(after, "ostrel-KelName: ODD\n")) << after;
    EXPECT_TRUE(contains(after, "caption: 100% %s sure\n"));
    // An object inside another object is not an object of its own.
    EXPECT_FALSE(contains(after, "ostrel-KelID: inner"));

    // The escaped id finds its entry again: a reload deletes nothing.
    r = load(file, {"-v"});
    EXPECT_EQ(0, r.exitCode) << r.out;
    EXPECT_FALSE(contains(r.out, "Deleting: ")) << r.out;
    EXPECT_EQ(after, dump());
    EXPECT_EQ(0, removeAll().exitCode);
    EXPECT_EQ(1u, ldupEntries(fx, kBase).size()) << dump();
}

// What the directory cannot hold as the file gives it refuses the whole file, before anything
// is written or deleted, with one line naming the objects: ids are the entries' names and the
// directory compares them, and names of one kind, without regard to case; a name, id or value
// longer than its place in an entry would be cut.
TEST_F(LdupLoad, FileTheDirectoryCannotHoldIsRefusedWhole) {
    ASSERT_EQ(0, load(full).exitCode);
    const std::string before = dump();
    const std::string custom =
        "<ServicePoint_customParameters value=\"" + std::string(513, 'c') + "\"/>";
    struct {
        const char* what;
        std::string body;
        std::string line; // what the line on standard error says, "" when the file loads
    } cases[] = {
        {"ids differing in case",
         "<ServicePoint xmi.label=\"A\" xmi.id=\"caseid\"/>\n"
         "<Policy xmi.label=\"P\" xmi.id=\"CASEID\"/>\n",
         "ServicePoint \"A\" (id \"caseid\") and Policy \"P\" (id \"CASEID\"): ids that differ "
         "only in case"},
        {"one id twice",
         "<ServicePoint xmi.label=\"A\" xmi.id=\"twice\"/>\n"
         "<PolicyHandler xmi.label=\"H\" xmi.id=\"twice\"/>\n",
         "ServicePoint \"A\" (id \"twice\") and PolicyHandler \"H\" (id \"twice\"): two objects "
         "with one id"},
        {"names of one kind differing in case",
         "<ServicePoint xmi.label=\"CASEID.A\" xmi.id=\"a1\"/>\n"
         "<ServicePoint xmi.label=\"caseid.a\" xmi.id=\"a2\"/>\n",
         "ServicePoint \"CASEID.A\" (id \"a1\") and ServicePoint \"caseid.a\" (id \"a2\"): names "
         "that differ only in case"},
        {"a name longer than 256 bytes",
         "<ServicePoint xmi.label=\"" + std::string(257, 'L') + "\" xmi.id=\"long\"/>\n",
         "(id \"long\"): the name is longer than 256 bytes"},
        {"custom parameters longer than 512 bytes",
         "<ServicePoint xmi.label=\"SP\" xmi.id=\"sp\">" + custom + "</ServicePoint>\n",
         "ServicePoint \"SP\" (id \"sp\"): the value of ServicePoint_customParameters is longer "
         "than 512 bytes"},
        {"a queue name longer than 256 bytes",
         "<ServicePoint xmi.label=\"SP\" xmi.id=\"sp\"><ServicePoint_queueName value=\"" +
             std::string(257, 'q') + "\"/></ServicePoint>\n",
         "the value of ServicePoint_queueName is longer than 256 bytes"},
        {"ids differing in Unicode form",
         "<ServicePoint xmi.label=\"A\" xmi.id=\"caf\xC3\xA9\"/>\n"
         "<Policy xmi.label=\"P\" xmi.id=\"cafe\xCC\x81\"/>\n",
         "ServicePoint \"A\" (id \"caf\xC3\xA9\") and Policy \"P\" (id \"cafe\xCC\x81\"): ids "
         "that differ only in case or in Unicode form"},
        {"ids differing in compatibility form",
         "<ServicePoint xmi.label=\"A\" xmi.id=\"\xEF\xAC\x81x\"/>\n"
         "<Policy xmi.label=\"P\" xmi.id=\"FIX\"/>\n",
         "ids that differ only in case or in Unicode form"},
        {"names of one kind differing in Unicode form",
         "<ServicePoint xmi.label=\"CAF\xC3\x89\" xmi.id=\"u1\"/>\n"
         "<ServicePoint xmi.label=\"cafe\xCC\x81\" xmi.id=\"u2\"/>\n",
         "names that differ only in case or in Unicode form"},
        {"names of two kinds differing in case",
         "<ServicePoint xmi.label=\"MIXED\" xmi.id=\"m1\"/>\n"
         "<Policy xmi.label=\"mixed\" xmi.id=\"m2\"/>\n",
         ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ToolRun r = load(variant("refused.xml", repository(c.body)), {"-v"});
        if (c.line.empty()) {
            EXPECT_EQ(0, r.exitCode) << r.out << r.err;
            continue;
        }
        EXPECT_EQ(101, r.exitCode) << r.out;
        EXPECT_TRUE(contains(r.err, c.line)) << r.err;
        EXPECT_TRUE(contains(r.err, "; nothing was loaded: exit 101\n")) << r.err;
        EXPECT_FALSE(contains(r.out, "Connecting to directory")) << r.out;
        EXPECT_EQ(before, dump());
    }
}

// Of two objects of one kind and one name the first in the file counts, in the file and in the
// directory: the later one is not written, and after their order is swapped a reload leaves the
// directory with the new first one.
TEST_F(LdupLoad, OfTwoObjectsOfOneNameTheFirstInTheFileCountsAfterEveryLoad) {
    const std::string one =
                          "<ServicePoint xmi.label=\"DUP\" xmi.id=\"d1\">"
                          "<ServicePoint_queueName value=\"Q.ONE\"/></ServicePoint>\n",
                      two =
                          "<ServicePoint xmi.label=\"DUP\" xmi.id=\"d2\">"
                          "<ServicePoint_queueName value=\"Q.TWO\"/></ServicePoint>\n";
    struct {
        std::string body, kept, gone;
    } loads[] = {{one + two, "d1", "d2"}, {two + one, "d2", "d1"}};
    for (auto& l : loads) {
        SCOPED_TRACE(l.kept);
        ToolRun r = load(variant("dup.xml", repository(l.body)), {"-v"});
        ASSERT_EQ(0, r.exitCode) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Skipping ServicePoint DUP (id " + l.gone + ")")) << r.out;
        std::string after = dump();
        EXPECT_TRUE(contains(after, "dn: ostrel-KelID=" + l.kept + "," + kBase + "\n")) << after;
        EXPECT_FALSE(contains(after, "ostrel-KelID=" + l.gone + ",")) << after;
        EXPECT_TRUE(contains(after, l.kept == "d1" ? "Q.ONE" : "Q.TWO")) << after;
    }
}

// A server whose database fills up part way refuses the rest (LDAP result 80): the load ends with
// the code of a refused request, not the command line's 99, and says how many of the file's
// objects were written.
class LdupLoadFull : public LdupLoad {
  public:
    LdupLoadFull() { maxSize = 131072; }
};

TEST_F(LdupLoadFull, LoadTheServerStopsPartWaySaysHowFarItCame) {
    const int kObjects = 100;
    std::string body;
    for (int i = 0; i < kObjects; i++)
        body += "<ServicePoint xmi.label=\"SP." + std::to_string(i) + "\" xmi.id=\"sp" +
                std::to_string(i) + "\"><ServicePoint_queueName value=\"Q." + std::to_string(i) +
                "\"/></ServicePoint>\n";
    ToolRun r = load(variant("many.xml", repository(body)));
    EXPECT_EQ(12, r.exitCode) << r.out << r.err;
    const size_t written = ldupEntries(fx, kBase).size() - 1; // the container is no object
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, (size_t)kObjects);
    EXPECT_EQ(0u, r.err.find("kltldup: cannot write the entries (" + std::to_string(written) +
                             " of the file's 100 objects were written): exit 12, LDAP result 80"))
        << r.err;
}

// The bind password from a file (-y) or typed at a prompt (-W): a load without the password
// on the command line, where any user of the machine could read it.
TEST_F(LdupLoad, PasswordFromAFileOrAPrompt) {
    const std::string pwFile = dir + "/bind.pw";
    writeFile(pwFile, fx.password() + "\n");
    const std::vector<std::string> bind = {"-h", fx.host(),  "-p", std::to_string(fx.port()),
                                           "-D", fx.bindDn()};
    writeFile(dir + "/empty.pw", "");
    writeFile(dir + "/blank.pw", "\nsecond line\n");
    struct {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int exitCode;
        std::string err;
    } cases[] = {
        {"password file", {"-y", pwFile}, "", 0, ""},
        {"prompt", {"-W"}, fx.password() + "\n", 0, ""},
        {"password file missing",
         {"-y", dir + "/absent.pw"},
         "",
         101,
         "kltldup: cannot read the password file " + dir +
             "/absent.pw, or it is empty: exit 101\n"},
        {"password file a directory",
         {"-y", dir},
         "",
         101,
         "kltldup: cannot read the password file " + dir + ", or it is empty: exit 101\n"},
        {"password file empty",
         {"-y", dir + "/empty.pw"},
         "",
         101,
         "kltldup: cannot read the password file " + dir + "/empty.pw, or it is empty: exit 101\n"},
        {"password file with an empty first line",
         {"-y", dir + "/blank.pw"},
         "",
         101,
         "kltldup: cannot read the password file " + dir + "/blank.pw, or it is empty: exit 101\n"},
        {"two ways at once", {"-y", pwFile, "-W"}, "", 99, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = bind;
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-f", full});
        ToolRun r = runTool(args, {}, KLTLDUP_PATH, 60, c.input);
        EXPECT_EQ(c.exitCode, r.exitCode) << r.out << r.err;
        EXPECT_EQ(0u, r.err.find(c.err)) << r.err;
        EXPECT_FALSE(contains(r.out + r.err, fx.password()));
        if (c.exitCode == 0) {
            EXPECT_TRUE(contains(dump(), "dn: ostrel-KelID=pol0," + kBase + "\n"));
            EXPECT_EQ(0, removeAll().exitCode);
        }
    }
}

} // namespace

namespace {

TEST_F(LdupLoad, LoadsOverEveryKindOfConnection) {
    const std::string ldaps = std::to_string(fx.ldapsPort());
    const std::string alt = "cn=Alt,dc=example,dc=com";
    struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> env;
        std::string base;
    } cases[] = {
        {"version 2", {"-V", "2"}, {}, kBase},
        {"ldaps with the key ring given", {"-Z", "-p", ldaps, "-K", fx.caFile()}, {}, kBase},
        {"ldaps with the key ring from SSL_KEYRING",
         {"-Z", "-p", ldaps},
         {{"SSL_KEYRING", fx.caFile()}},
         kBase},
        {"base given", {"-b", alt}, {}, alt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = connectArgs();
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> loadArgs = args;
        loadArgs.insert(loadArgs.end(), {"-f", full});
        ToolRun r = runTool(loadArgs, c.env);
        ASSERT_EQ(0, r.exitCode) << r.out;
        EXPECT_TRUE(contains(ldupDump(fx, c.base), "dn: ostrel-KelID=pol0," + c.base + "\n"));
        args.push_back("-X");
        ASSERT_EQ(0, runTool(args, c.env).exitCode);
        EXPECT_EQ(1u, ldupEntries(fx, c.base).size());
    }
}

TEST_F(LdupLoad, NewLabelReachesTheEntryAndItsSettings) {
    ASSERT_EQ(0, load(full).exitCode);
    std::string text = readFile(full);
    replaceOnce(text, "xmi.label=\"POL.W0\"", "xmi.label=\"POL.RENAMED\"");
    ASSERT_EQ(0, load(variant("renamed.xml", text)).exitCode);
    auto entries = ldupEntries(fx, "ostrel-KelID=pol0," + kBase);
    ASSERT_EQ(5u, entries.size());
    for (auto& e : entries) {
        bool renamed = false;
        for (auto& l : e.second)
            renamed =
                renamed || l == "description: POL.RENAMED" || l == "ostrel-KelName: POL.RENAMED";
        EXPECT_TRUE(renamed) << e.first;
    }
}

} // namespace

namespace {

// Deep nesting of folders around an object: the walk neither runs out of stack nor misses the
// object.
TEST_F(LdupLoad, DeeplyNestedObjectIsWritten) {
    const int depth = 200000;
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<Folder>";
        close += "</Folder>";
    }
    std::string file = variant(
        "deep.xml",
        repository(open + "<ServicePoint xmi.label=\"DEEP\" xmi.id=\"deep\"/>" + close + "\n"));
    // A second or two as built; under a sanitizer on a busy machine up to a minute. The bound
    // only ends a run that hangs (ctest gives this test more time: tests/ldup/CMakeLists.txt).
    ToolRun r = load(file, {}, {}, 480);
    EXPECT_EQ(0, r.exitCode) << r.ended << "\n" << r.out << r.err;
    EXPECT_TRUE(contains(dump(), "dn: ostrel-KelID=deep," + kBase + "\n"));
}

} // namespace

namespace {

// What a verbose run prints: the summary of the options, then one line per step, in order.
TEST_F(LdupLoad, VerboseRunsNameTheirStepsInOrder) {
    auto inOrder = [](const std::string& out, const std::vector<std::string>& lines) {
        size_t at = 0;
        for (const std::string& l : lines) {
            size_t found = out.find(l, at);
            if (found == std::string::npos) return "missing or out of order: " + l;
            at = found + l.size();
        }
        return std::string();
    };
    const std::string port = std::to_string(fx.port());
    ToolRun r = load(full, {"-v"});
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ(
        "", inOrder(r.out,
                    {"binddn : " + fx.bindDn() + " \n", "ldaphost: " + fx.host() + " \n",
                     "mech: NULL \n", "ldapport: " + port + " \n", "ldapversion: 3 \n", "ssl: 0 \n",
                     "keyfile: NULL \n", "keyfile_dn: NULL \n", "base: NULL \n",
                     "repository file: " + full + " \n", "Parsing repository file \n",
                     "Connecting to directory \n", "Using default base: " + kBase + "\n",
                     "Checking or creating base container \n", "Creating or modifying entries \n",
                     "Adding policy: POL.W0\n", "Deleting requested or obsolete entries \n",
                     "Disconnecting from directory \n"}))
        << r.out;
    EXPECT_FALSE(contains(r.out, "Delete requested")) << r.out;

    r = removeAll({"-v"});
    ASSERT_EQ(0, r.exitCode) << r.out;
    EXPECT_EQ("",
              inOrder(r.out, {"base: NULL \n", "Delete requested\n", "Connecting to directory \n",
                              "Deleting requested or obsolete entries \n",
                              "Deleting: ", "Disconnecting from directory \n"}))
        << r.out;
    for (const char* step : {"repository file: ", "Parsing repository file", "Checking or creating",
                             "Creating or modifying"})
        EXPECT_FALSE(contains(r.out, step)) << step;
}

} // namespace
