// Helpers of the C object interface tests: a scratch directory per test with the repository
// of fixtures/api, the queue-manager stand-in's store in it, sessions made there, the trace
// file, and the control functions of the test handler library phtest.so.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/file_text.h"
#include "../common/first_start.h"
#include "../hvqm/hvqm_fixture.h" // hvqmTestDir: the test's own directory
#include "hvqmctl.h"
#include "klt.h"
#include "phtest.h"

namespace apitest {

constexpr const char* kQmgr = "QM.API";

using kltest::copyFile;
using kltest::readFile;

// A number from the environment (a long run of a model check), else `dflt`.
inline long envOr(const char* name, long dflt) {
    const char* v = getenv(name);
    return v != nullptr && *v != '\0' ? strtol(v, nullptr, 10) : dflt;
}

// Completion and reason codes of one call; -1 until written.
struct Codes {
    KLLONG cc = -1, rr = -1;
};
inline bool operator==(const Codes& a, const Codes& b) { return a.cc == b.cc && a.rr == b.rr; }
inline std::ostream& operator<<(std::ostream& o, const Codes& c) {
    return o << "{" << c.cc << ", " << c.rr << "}";
}
inline Codes C(KLLONG cc, KLLONG rr) {
    Codes c;
    c.cc = cc;
    c.rr = rr;
    return c;
}

// A receive or a browse into `buf` as "<text>/<group status>", with its codes after a warning,
// or its codes alone when it found nothing.
inline std::string receivedAs(KLHMSG in, int ok, const Codes& c, const unsigned char* buf,
                              KLLONG len) {
    std::ostringstream s;
    if (!ok || c.rr == 35) {
        s << c;
        return s.str();
    }
    KLLONG status = -1;
    klMsgGetGroupStatus(in, &status, nullptr, nullptr);
    s << std::string((const char*)buf, (size_t)len) << "/" << status;
    if (c.cc != 0) s << c;
    return s.str();
}

// Last error of an object as the query reports it.
struct LastError {
    int rc = -1;
    KLLONG cc = -1, rr = -1, secondary = -1;
};

// The control functions of phtest.so, found in the loaded library.
struct Pht {
    void* lib = nullptr;
    template <typename F>
    F fn(const char* name) {
        if (lib == nullptr) lib = dlopen(PHT_DIR "/phtest.so", RTLD_NOW | RTLD_GLOBAL);
        return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
    }
    void point(int index, const PhtPoint& b) {
        fn<decltype(&phtCtlPoint)>("phtCtlPoint")("PH.API", index, &b);
    }
    void block(int index, int on) {
        fn<decltype(&phtCtlBlock)>("phtCtlBlock")("PH.API", index, on);
    }
    void callback(int index, PhtCallback cb, void* arg) {
        fn<decltype(&phtCtlCallback)>("phtCtlCallback")("PH.API", index, cb, arg);
    }
    int waiting() { return fn<decltype(&phtCtlWaiting)>("phtCtlWaiting")(); }
    void release() { fn<decltype(&phtCtlRelease)>("phtCtlRelease")(); }
};

class ApiTest : public ::testing::Test {
  protected:
    std::string dir;
    KLHSES ses = 0;
    Pht pht;

    // Scratch directory, store and queues; trace on when asked (before the first session).
    void prepare(bool trace) {
        dir = hvqmTestDir();
        setenv("HVQM_DATA_PATH", dir.c_str(), 1);
        if (trace) {
            setenv("KLT_TRACE", "ON", 1);
            setenv("KLT_TRACE_PATH", dir.c_str(), 1);
        }
        ASSERT_EQ(0, hvqmCtlDefineQmgr(kQmgr, 819, 3));
        for (const char* q : {"Q.API.1", "Q.API.2"}) defineQueue(q, false);
        defineQueue("Q.API.MODEL", true);
        std::string fx = KLT_FIXTURES;
        copyFile(fx + "/api/klthost.xml", dir + "/klthost.xml");
        copyFile(fx + "/repository/klt.dtd", dir + "/klt.dtd");
    }
    void SetUp() override { prepare(false); }
    void TearDown() override {
        if (ses != 0) klSesDelete(&ses, nullptr, nullptr);
    }

    static void defineQueue(const char* name, bool permanentModel) {
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        if (permanentModel) {
            a.queueType = HVQT_MODEL;
            a.definitionType = HVQDT_PERMANENT_DYNAMIC;
        }
        ASSERT_EQ(0, hvqmCtlDefineQueue(kQmgr, name, &a, 1));
    }

    // A session over a repository file of the fixtures (copied beside its dtd).
    KLHSES newSession(const char* name = "API", const char* repository = "api/klt.xml") {
        std::string fx = KLT_FIXTURES;
        std::string file = std::string(repository);
        file = file.substr(file.rfind('/') + 1);
        copyFile(fx + "/" + repository, dir + "/" + file);
        KLSESPATHS paths = {const_cast<char*>(dir.c_str()), const_cast<char*>(file.c_str()),
                            const_cast<char*>("klthost.xml"), const_cast<char*>(PHT_DIR)};
        Codes c;
        KLHSES h = klSessCreateX(const_cast<char*>(name), &paths, &c.cc, &c.rr);
        EXPECT_EQ(C(0, 0), c);
        return h;
    }
    void session() { ses = newSession(); }

    // Objects of the session by name.
    KLHSRV sender(const char* n) { return made(klSesCreateSender(ses, (char*)n, &c_.cc, &c_.rr)); }
    KLHSRV receiver(const char* n) {
        return made(klSesCreateReceiver(ses, (char*)n, &c_.cc, &c_.rr));
    }
    KLHSRV publisher(const char* n) {
        return made(klSesCreatePublisher(ses, (char*)n, &c_.cc, &c_.rr));
    }
    KLHSRV subscriber(const char* n) {
        return made(klSesCreateSubscriber(ses, (char*)n, &c_.cc, &c_.rr));
    }
    KLHDST distList(const char* n) {
        return made(klSesCreateDistList(ses, (char*)n, &c_.cc, &c_.rr));
    }
    KLHMSG message(const char* n) {
        return made(klSesCreateMessage(ses, (char*)n, &c_.cc, &c_.rr));
    }
    KLHPOL policy(const char* n) { return made(klSesCreatePolicy(ses, (char*)n, &c_.cc, &c_.rr)); }

    // The session opened under a policy (0: its default policy).
    void openSession(KLHPOL pol = 0) {
        Codes c;
        ASSERT_EQ(1, klSesOpen(ses, pol, &c.cc, &c.rr)) << c;
    }

    // The stand-in's calls since the last clear, oldest first.
    static std::vector<HVQMJOURNAL> journal() { return hvqmJournal(); }
    // The calls of one kind in the journal, as "object cc/reason options" lines.
    static std::vector<std::string> calls(const char* kind) {
        std::vector<std::string> out;
        for (const HVQMJOURNAL& j : journal())
            if (std::string(j.call) == kind)
                out.push_back(std::string(j.object) + " " + std::to_string(j.compCode) + "/" +
                              std::to_string(j.reason) + " " + std::to_string(j.options));
        return out;
    }

    std::string trace() const { return readFile(tracePath()); }
    // What the trace holds past its first `from` bytes: the lines written since trace().size()
    // was `from`, read without reading the whole file again.
    std::string traceSince(size_t from) const {
        std::ifstream f(tracePath());
        f.seekg((std::streamoff)from);
        std::stringstream s;
        if (f) s << f.rdbuf();
        return s.str();
    }
    size_t traceSize() const {
        std::ifstream f(tracePath(), std::ios::ate);
        return f ? (size_t)f.tellg() : 0;
    }

  private:
    Codes c_;
    std::string tracePath() const {
        char name[32];
        std::snprintf(name, sizeof name, "/KLT%5.5d.TRC", (int)(getpid() % 100000));
        return dir + name;
    }
    int32_t made(int32_t h) {
        EXPECT_NE(0, h) << c_;
        return h;
    }
};

} // namespace apitest
