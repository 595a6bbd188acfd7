// Objects a session creates by name are filled from its repository: the XML file, and the
// same file loaded into a directory server with kltldup. Names the repository does not
// define give the type's code (a list fails and leaves nothing), names beginning
// "KLT.SYSTEM." and messages are never looked up.
#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <ldap.h>
#include <sys/stat.h>
#include <time.h>

#include "ldatestutil.h"
#include "ldup_run.h"
#include "ses_fixture.h"
#include "slapdfix.h"

using namespace sestest;

namespace {

int polInt(KLHPOL h, int id) {
    int v = -1;
    KLERRCODE st;
    return klTzPolGetIntProps(h, 1, &id, &v, &st) ? v : -1;
}

int32_t create(KLHSES h, CreateFn fn, const char* name, Codes* c) {
    return fn(h, name, &c->cc, &c->rr);
}

// The checks, whichever store the session's repository lives in. A directory holds a
// list's service points newest first, as kltldup stores them: the members come reversed.
void definedObjectsComeFilled(KLHSES h, bool newestFirst) {
    Codes c;
    KLHPOL pol = create(h, klSesCreatePolicy, "POL.A", &c);
    EXPECT_EQ(0, c.cc) << c.rr;
    EXPECT_EQ(7, polInt(pol, KLPOL_INT_PRIORITY));
    EXPECT_EQ(4, polInt(pol, KLPOL_INT_RETRY_COUNT));

    KLHSRV snd = create(h, klSesCreateSender, "SND.A", &c);
    EXPECT_EQ(0, c.cc) << c.rr;
    EXPECT_EQ("Q.SEND.A", srvString(snd, KLSRV_STR_Q_NAME));
    EXPECT_EQ(1208, srvInt(snd, KLSRV_INT_CCSID));
    EXPECT_EQ(KLSRV_TYPE_SENDER, srvInt(snd, KLSRV_INT_TYPE));
    EXPECT_EQ(KLSRV_DEFN_PREDEFINED, srvInt(snd, KLSRV_INT_DEFN_TYPE));
    // A dynamic service point keeps its model queue and prefix, its queue name is emptied.
    KLHSRV rcv = create(h, klSesCreateReceiver, "RCV.A", &c);
    EXPECT_EQ(0, c.cc) << c.rr;
    EXPECT_EQ("", srvString(rcv, KLSRV_STR_Q_NAME));
    EXPECT_EQ("MODEL.RCV", srvString(rcv, KLSRV_STR_MODEL_Q_NAME));
    EXPECT_EQ("RCV.*", srvString(rcv, KLSRV_STR_DYNAMIC_PREFIX));

    // The list's members are senders made from the service points it references, filled as
    // the service points define them.
    int lists = liveLists(), services = liveServices();
    KLHDST dl = create(h, klSesCreateDistList, "DL.A", &c);
    EXPECT_EQ(0, c.cc) << c.rr;
    int members = -1;
    KLERRCODE st;
    EXPECT_TRUE(klTzDstGetSenderCount(dl, &members, &st));
    ASSERT_EQ(2, members);
    const char* queues[] = {"Q.SEND.A", "Q.RECEIVE.A"};
    for (int i = 0; i < 2; i++) {
        KLHSRV m = klTzDstGetSenderHandle(dl, newestFirst ? 1 - i : i, &st);
        EXPECT_EQ(queues[i], srvString(m, KLSRV_STR_Q_NAME)) << i;
        EXPECT_EQ(KLSRV_TYPE_SENDER, srvInt(m, KLSRV_INT_TYPE)) << i;
    }
    EXPECT_EQ(lists + 1, liveLists());
    EXPECT_EQ(services + 2, liveServices());
    EXPECT_TRUE(klSesDeleteDistList(h, &dl, &c.cc, &c.rr));
    EXPECT_EQ(services, liveServices()); // the members go with the list

    // Publishers and subscribers through the service points they reference.
    KLHSRV pub = create(h, klSesCreatePublisher, "PUB.A", &c);
    EXPECT_EQ(0, c.cc) << c.rr;
    EXPECT_EQ("Q.SEND.A", srvString(pub, KLSRV_STR_Q_NAME));
    EXPECT_EQ(KLSRV_SND_HVRFH, srvInt(pub, KLSRV_INT_SND_TYPE));
    KLHSRV sub = create(h, klSesCreateSubscriber, "SUB.A", &c);
    EXPECT_EQ(0, c.cc) << c.rr;
    EXPECT_EQ("Q.SEND.A", srvString(sub, KLSRV_STR_Q_NAME));
    KLHSRV subRcv = srvInt(sub, KLSRV_INT_SUB_RCV_HANDLE);
    EXPECT_EQ("MODEL.RCV", srvString(subRcv, KLSRV_STR_MODEL_Q_NAME));
    EXPECT_EQ("SUB.A.RECEIVER", srvString(subRcv, 1001));
}

void undefinedNamesAndNamesNeverLookedUp(KLHSES h) {
    struct Case {
        const char* what;
        CreateFn create;
        CreateFn get;
        const char* name;
        KLLONG cc, rr;
    } cases[] = {
        {"policy", klSesCreatePolicy, klSesGetPolicyHandle, "POL.NONE", 1, 405},
        {"sender", klSesCreateSender, klSesGetSenderHandle, "SND.NONE", 1, 406},
        {"receiver", klSesCreateReceiver, klSesGetReceiverHandle, "RCV.NONE", 1, 407},
        {"publisher", klSesCreatePublisher, klSesGetPublisherHandle, "PUB.NONE", 1, 409},
        {"subscriber", klSesCreateSubscriber, klSesGetSubscriberHandle, "SUB.NONE", 1, 410},
        {"list", klSesCreateDistList, klSesGetDistListHandle, "DL.NONE", 2, 408},
        {"blank list", klSesCreateDistList, klSesGetDistListHandle, "", 2, 408},
        {"message", klSesCreateMessage, klSesGetMessageHandle, "MSG.NONE", 0, 0},
        {"policy KLT.SYSTEM.", klSesCreatePolicy, klSesGetPolicyHandle, "KLT.SYSTEM.P", 0, 0},
        {"sender KLT.SYSTEM.", klSesCreateSender, klSesGetSenderHandle, "KLT.SYSTEM.S", 0, 0},
        {"subscriber KLT.SYSTEM.", klSesCreateSubscriber, klSesGetSubscriberHandle,
         "KLT.SYSTEM.SUB", 0, 0},
        {"blank publisher", klSesCreatePublisher, klSesGetPublisherHandle, "", 0, 0},
        {"list KLT.SYSTEM.", klSesCreateDistList, klSesGetDistListHandle, "KLT.SYSTEM.DL", 0, 0},
    };
    int lists = liveLists();
    for (const auto& c : cases) {
        Codes got;
        int32_t obj = create(h, c.create, c.name, &got);
        EXPECT_EQ(c.cc, got.cc) << c.what;
        EXPECT_EQ(c.rr, got.rr) << c.what;
        EXPECT_EQ(c.cc != 2, obj != 0) << c.what;
        const char* dflt = c.create == klSesCreateDistList ? "DEFAULT.DISTRIBUTION.LIST.NAME"
                                                           : "KLT.SYSTEM.PUBLISHER";
        Codes look;
        int32_t found = create(h, c.get, *c.name ? c.name : dflt, &look);
        EXPECT_EQ(c.cc != 2 ? obj : 0, found) << c.what;
    }
    EXPECT_EQ(lists + 1, liveLists()); // only the KLT.SYSTEM. list lives
}

// A session whose repository is the fixture's XML file.
KLHSES xmlSession() {
    std::string dir = dataDir();
    copyFile(fixture("klt.xml"), dir + "/klt.xml");
    KLHSES h = newSession();
    EXPECT_EQ(1, record(h)->repositoryActive);
    return h;
}

void drop(KLHSES h) {
    KLLONG cc, rr;
    EXPECT_TRUE(klSesDelete(&h, &cc, &rr));
}

void deleteSession(KLHSES h) {
    KLLONG cc, rr;
    EXPECT_TRUE(klSesDelete(&h, &cc, &rr));
    EXPECT_EQ(0, liveServices());
    EXPECT_EQ(0, liveLists());
    EXPECT_EQ(0, livePolicies());
}

TEST(SesFilled, XmlRepository) {
    KLHSES h = xmlSession();
    definedObjectsComeFilled(h, false);
    undefinedNamesAndNamesNeverLookedUp(h);
    deleteSession(h);
}

// The same repository file loaded into a private directory server with kltldup; the
// session reads it through kltldap.so, loaded by the session's library loader.
class SesDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        KLT_SKIP_WITHOUT_SLAPD();
        dir = dataDir();
        copyFile(fixture("klt.xml"), dir + "/klt.xml");
        if (idleTimeout > 0) fx.setIdleTimeout(idleTimeout);
        ASSERT_TRUE(fx.start()) << fx.error();
        ToolRun r = runTool({"-h", fx.host(), "-p", std::to_string(fx.port()), "-D", fx.bindDn(),
                             "-w", fx.password(), "-f", dir + "/klt.xml"});
        ASSERT_EQ(0, r.exitCode) << r.out << r.err;
        setenv("KLT_INSTALLED_PATH", KLT_BUILD_DIR, 1);
        repos = ldaRepositoryName(fx);
    }
    KLHSES session() {
        Codes c;
        KLHSES h = session(repos, &c);
        EXPECT_EQ(0, c.cc) << c.rr;
        EXPECT_NE(0, h);
        if (h != 0) {
            EXPECT_EQ(1, record(h)->repositoryActive);
        }
        return h;
    }
    // A session of the directory that the name gives, with its codes.
    KLHSES session(const std::string& name, Codes* c) {
        std::string host = dir + "/klthost.xml";
        KLSESPATHS p = {str(dir), str(name), str(host), nullptr};
        return klSessCreateX(const_cast<char*>("SES"), &p, &c->cc, &c->rr);
    }
    // Deletes the entry of a repository object from the directory, as an administrator does.
    void deleteEntry(const std::string& id) {
        LDAP* ld = fx.adminSession();
        ASSERT_NE(nullptr, ld);
        std::string dn = "ostrel-KelID=" + id + ",cn=KELInfo," + fx.suffix();
        EXPECT_EQ(LDAP_SUCCESS, ldap_delete_ext_s(ld, dn.c_str(), nullptr, nullptr)) << dn;
        ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
    int idleTimeout = 0; // seconds after which slapd closes an idle connection; 0: never
    SlapdFixture fx;
    std::string dir, repos;
};

TEST_F(SesDirectory, SameObjectsAsTheXmlFile) {
    KLHSES h = session();
    ASSERT_NE(0, h);
    definedObjectsComeFilled(h, true);
    undefinedNamesAndNamesNeverLookedUp(h);
    deleteSession(h);
}

} // namespace

namespace {

// A server that restarted, or one that closed the idle connection, is no fault: the next read
// connects again and binds as before, in the session that met it and in new ones.
TEST_F(SesDirectory, ReadsAgainAfterTheServerRestarted) {
    KLHSES h = session();
    ASSERT_NE(0, h);
    Codes c;
    create(h, klSesCreatePolicy, "POL.A", &c);
    ASSERT_EQ(0, c.cc) << c.rr;
    ASSERT_TRUE(fx.restart()) << fx.error();
    KLHSRV snd = create(h, klSesCreateSender, "SND.A", &c);
    EXPECT_EQ(0, c.cc) << c.rr;
    EXPECT_EQ("Q.SEND.A", srvString(snd, KLSRV_STR_Q_NAME));
    deleteSession(h);
    KLHSES again = session();
    ASSERT_NE(0, again);
    KLHSRV rcv = create(again, klSesCreateReceiver, "RCV.A", &c);
    EXPECT_EQ(0, c.cc) << c.rr;
    EXPECT_EQ("MODEL.RCV", srvString(rcv, KLSRV_STR_MODEL_Q_NAME));
    deleteSession(again);
}

class SesDirectoryIdle : public SesDirectory {
  public:
    SesDirectoryIdle() { idleTimeout = 1; }
};

TEST_F(SesDirectoryIdle, ReadsAgainAfterTheServerClosedTheIdleConnection) {
    KLHSES h = session();
    ASSERT_NE(0, h);
    Codes c;
    create(h, klSesCreatePolicy, "POL.A", &c);
    ASSERT_EQ(0, c.cc) << c.rr;
    ASSERT_TRUE(fx.awaitLog("closed (idletimeout)", 60)) << "slapd closed no idle connection";
    KLHSRV snd = create(h, klSesCreateSender, "SND.A", &c);
    EXPECT_EQ(0, c.cc) << c.rr;
    EXPECT_EQ("Q.SEND.A", srvString(snd, KLSRV_STR_Q_NAME));
    deleteSession(h);
}

// klSesCreate answers 425 when it is the session that connects: the first of the process for
// that directory. A session that shares the open directory with one made before meets a
// server that went away at the first object it reads.
TEST_F(SesDirectory, CreateAnswers425WhenItConnectsAndLaterSessionsAtTheirFirstRead) {
    KLHSES first = session();
    ASSERT_NE(0, first);
    fx.stop();
    Codes c;
    KLHSES later = session(repos, &c);
    EXPECT_EQ(0, c.cc) << c.rr;
    ASSERT_NE(0, later);
    create(later, klSesCreatePolicy, "POL.A", &c);
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(425, c.rr);
    drop(later);
    drop(first);

    // another directory name, kept short (a long build path must not push it over the
    // longest repository name): a session of its own connects, and fails
    KLHSES down = session("ldap://127.0.0.1:" + std::to_string(fx.port()) + "/????x-timeout=5", &c);
    EXPECT_EQ(0, down);
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(425, c.rr);
}

// A process reads a definition from the directory once and keeps it; a host file that changed
// makes the next session read the directory afresh (the way the docs give to make a running
// process see a changed directory).
TEST_F(SesDirectory, ChangedDefinitionIsReadAfterTheHostFileChanged) {
    KLHSES first = session();
    ASSERT_NE(0, first);
    Codes c;
    EXPECT_EQ(7, polInt(create(first, klSesCreatePolicy, "POL.A", &c), KLPOL_INT_PRIORITY));
    LDAP* ld = fx.adminSession();
    ASSERT_NE(nullptr, ld);
    std::string dn = "settingID=Send attributes,ostrel-KelID=pola,cn=KELInfo," + fx.suffix();
    char* values[] = {const_cast<char*>("3"), nullptr};
    LDAPMod mod = {LDAP_MOD_REPLACE, const_cast<char*>("ostrel-KelPriority"), {values}};
    LDAPMod* mods[] = {&mod, nullptr};
    ASSERT_EQ(LDAP_SUCCESS, ldap_modify_ext_s(ld, dn.c_str(), mods, nullptr, nullptr));
    ldap_unbind_ext_s(ld, nullptr, nullptr);

    KLHSES second = session();
    ASSERT_NE(0, second);
    EXPECT_EQ(7, polInt(create(second, klSesCreatePolicy, "POL.A", &c), KLPOL_INT_PRIORITY));
    struct timespec later[2] = {{time(nullptr) + 10, 0}, {time(nullptr) + 10, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dir + "/klthost.xml").c_str(), later, 0));
    KLHSES third = session();
    ASSERT_NE(0, third);
    EXPECT_EQ(3, polInt(create(third, klSesCreatePolicy, "POL.A", &c), KLPOL_INT_PRIORITY));
    drop(third);
    drop(second);
    drop(first);
}

// Sessions created at the same moment on several threads share the process's one tree of the
// directory: each reads objects of its own, and once the server has stopped every object that
// any of them read is served to all of them.
TEST_F(SesDirectory, SessionsMadeAtOnceShareWhatEachOfThemRead) {
    const int kThreads = 4, kEach = 3;
    auto named = [](const char* kind, int t, int k) {
        return std::string(kind) + "." + std::to_string(t) + "." + std::to_string(k);
    };
    std::string body;
    for (int t = 0; t < kThreads; t++)
        for (int k = 0; k < kEach; k++)
            body += "<Policy xmi.label=\"" + named("POL", t, k) + "\" xmi.id=\"p" +
                    named("", t, k) + "\"><SendAttributes><SendAttributes_priority value=\"" +
                    std::to_string((t + k) % 10) + "\"/></SendAttributes></Policy>\n" +
                    "<ServicePoint xmi.label=\"" + named("SP", t, k) + "\" xmi.id=\"s" +
                    named("", t, k) + "\"><ServicePoint_definitionType value=\"Predefined\"/>" +
                    "<ServicePoint_queueName value=\"" + named("Q", t, k) + "\"/></ServicePoint>\n";
    writeFile(dir + "/many.xml",
              "<?xml version=\"1.0\"?>\n<!DOCTYPE Repository SYSTEM "
              "\"klt.dtd\">\n<Repository>\n" +
                  body + "</Repository>\n");
    ToolRun r = runTool({"-h", fx.host(), "-p", std::to_string(fx.port()), "-D", fx.bindDn(), "-w",
                         fx.password(), "-f", dir + "/many.xml"});
    ASSERT_EQ(0, r.exitCode) << r.out << r.err;

    // Each object read in a session of its own, then deleted there, so that every session can
    // make it again below.
    auto read = [&](KLHSES h, int t, int k) {
        Codes c;
        KLHPOL pol = create(h, klSesCreatePolicy, named("POL", t, k).c_str(), &c);
        EXPECT_EQ(0, c.cc) << named("POL", t, k) << " " << c.rr;
        EXPECT_EQ((t + k) % 10, polInt(pol, KLPOL_INT_PRIORITY)) << named("POL", t, k);
        KLHSRV snd = create(h, klSesCreateSender, named("SP", t, k).c_str(), &c);
        EXPECT_EQ(0, c.cc) << named("SP", t, k) << " " << c.rr;
        EXPECT_EQ(named("Q", t, k), srvString(snd, KLSRV_STR_Q_NAME));
        klSesDeletePolicy(h, &pol, &c.cc, &c.rr);
        klSesDeleteSender(h, &snd, &c.cc, &c.rr);
    };
    std::vector<KLHSES> sessions(kThreads, 0);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            waiting--;
            while (waiting > 0) std::this_thread::yield(); // the sessions are made at once
            Codes c;
            sessions[t] = session(repos, &c);
            EXPECT_EQ(0, c.cc) << c.rr;
            for (int k = 0; k < kEach && sessions[t] != 0; k++) read(sessions[t], t, k);
        });
    for (std::thread& t : threads) t.join();
    fx.stop();
    for (KLHSES h : sessions) {
        if (h == 0) continue;
        for (int t = 0; t < kThreads; t++)
            for (int k = 0; k < kEach; k++) read(h, t, k);
        drop(h);
    }
}

// A publisher, a subscriber or a list whose service point the directory no longer holds warns
// as a sender does (406, 407), or fails as a list that cannot be made (408), instead of coming
// with the defaults and no word.
TEST_F(SesDirectory, ObjectsWhoseServicePointWasDeletedSayIt) {
    deleteEntry("snda");
    deleteEntry("rcva");
    KLHSES h = session();
    ASSERT_NE(0, h);
    struct {
        const char* what;
        CreateFn create;
        const char* name;
        KLLONG cc, rr;
    } cases[] = {
        {"sender", klSesCreateSender, "SND.A", 1, 406},
        {"publisher", klSesCreatePublisher, "PUB.A", 1, 406},
        {"subscriber", klSesCreateSubscriber, "SUB.A", 1, 406},
        {"list", klSesCreateDistList, "DL.A", 2, 408},
    };
    for (const auto& k : cases) {
        Codes c;
        create(h, k.create, k.name, &c);
        EXPECT_EQ(k.cc, c.cc) << k.what;
        EXPECT_EQ(k.rr, c.rr) << k.what;
    }
    deleteSession(h);
}

} // namespace

namespace {

const auto kGuard = std::chrono::seconds(30); // far above every limit the tests set

// A server that accepts and never answers: the session's creation answers 425 within the time
// limit of the directory name, not after the server's patience.
TEST_F(SesDirectory, StalledServerAnswers425WithinTheTimeLimitOfTheName) {
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    Codes c;
    auto started = std::chrono::steady_clock::now();
    KLHSES h =
        session("ldap://127.0.0.1:" + std::to_string(silent.port()) + "/????x-timeout=1", &c);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kGuard);
    EXPECT_EQ(0, h);
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(425, c.rr);

    // A session made while the server answered reads its first object from a server that
    // stopped answering: 425 within the limit; the server going on, the read succeeds.
    h = session(repos + ",x-timeout=1", &c);
    ASSERT_NE(0, h) << c.rr;
    fx.pause();
    started = std::chrono::steady_clock::now();
    create(h, klSesCreatePolicy, "POL.A", &c);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kGuard);
    EXPECT_EQ(2, c.cc);
    EXPECT_EQ(425, c.rr);
    KLLONG textLen = 0, secondary = 0;
    char text[8];
    klSesGetLastError(h, sizeof text, &textLen, text, &secondary, &c.cc, &c.rr);
    EXPECT_EQ(27, secondary); // the time-out's own: no answer within the limit
    fx.resume();
    create(h, klSesCreateSender, "SND.A", &c);
    EXPECT_EQ(0, c.cc) << c.rr;
    deleteSession(h);
}

// While a thread waits for a directory that does not answer, another thread's sessions of a
// repository file are made, and their objects, without waiting for it: the wait holds no lock
// they need. The directory thread's limit (120 s) is never reached: the server lets it go
// once the other thread is done, or when the other thread stays held up far too long.
TEST_F(SesDirectory, StalledDirectoryHoldsUpNoSessionOfARepositoryFile) {
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    std::atomic<bool> directoryDone{false}, fileDone{false};
    Codes dirCodes;
    std::thread waiting([&] {
        KLHSES h = session(
            "ldap://127.0.0.1:" + std::to_string(silent.port()) + "/????x-timeout=120", &dirCodes);
        EXPECT_EQ(0, h);
        directoryDone = true;
    });
    ASSERT_TRUE(silent.awaitRequest(30)) << "the directory session sent nothing";
    bool doneFirst = false;
    std::thread file([&] {
        Codes c;
        std::string repository = dir + "/klt.xml", host = dir + "/klthost.xml";
        KLSESPATHS p = {str(dir), str(repository), str(host), nullptr};
        KLHSES h = klSessCreateX(const_cast<char*>("FILE"), &p, &c.cc, &c.rr);
        EXPECT_EQ(0, c.cc) << c.rr;
        create(h, klSesCreateSender, "SND.A", &c);
        EXPECT_EQ(0, c.cc) << c.rr;
        create(h, klSesCreatePolicy, "POL.A", &c);
        EXPECT_EQ(0, c.cc) << c.rr;
        drop(h);
        doneFirst = !directoryDone;
        fileDone = true;
    });
    auto until = std::chrono::steady_clock::now() + kGuard;
    while (!fileDone && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fileDone) << "the file session waited for the directory";
    silent.closeAll(); // the server goes away: the directory thread ends
    waiting.join();
    file.join();
    EXPECT_TRUE(doneFirst);
    EXPECT_EQ(2, dirCodes.cc);
    EXPECT_EQ(425, dirCodes.rr);
}

} // namespace
