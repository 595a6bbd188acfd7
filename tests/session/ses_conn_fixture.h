// Helpers of the tests of open, close and units of work: a private queue store, a data
// directory with the open tests' repository and host file, sessions made in it, the
// stand-in's journal and the journalling test handler library.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../hvqm/hvqm_fixture.h"
#include "klt.h"
#include "phtest.h"

namespace sesconn {

struct Codes {
    KLLONG cc = -1, rr = -1;
};
inline std::ostream& operator<<(std::ostream& o, const Codes& c) {
    return o << c.cc << "/" << c.rr;
}
inline bool is(const Codes& c, KLLONG cc, KLLONG rr) { return c.cc == cc && c.rr == rr; }

inline void copyFixture(const std::string& name, const std::string& dir) {
    std::ifstream in(std::string(KLT_FIXTURES) + "/session/" + name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// The journalled calls since the last clear.
inline std::vector<HVQMJOURNAL> journal() { return hvqmJournal(); }
inline std::vector<std::string> calls() { return hvqmJournalCalls(); }
inline int count(const std::vector<std::string>& v, const std::string& what) {
    int n = 0;
    for (auto& s : v) n += s == what;
    return n;
}
// The first journalled call of a kind; an empty record when there is none.
inline HVQMJOURNAL first(const char* call) {
    for (auto& j : journal())
        if (strcmp(j.call, call) == 0) return j;
    HVQMJOURNAL none;
    memset(&none, 0, sizeof none);
    return none;
}

// The control functions of the journalling handler library the repository names.
struct Pht {
    void* lib = nullptr;
    template <class F>
    F fn(const char* name) {
        if (!lib) lib = dlopen(PHT_DIR "/phtest.so", RTLD_NOW | RTLD_LOCAL);
        return lib ? (F)dlsym(lib, name) : nullptr;
    }
    // The invocation points the handler saw, in order.
    std::vector<int> points() {
        std::vector<int> out;
        int n = fn<int (*)()>("phtCtlJournalCount")();
        auto get = fn<int (*)(int, PhtCall*)>("phtCtlJournal");
        for (int i = 0; i < n; i++) {
            PhtCall c;
            get(i, &c);
            if (std::string(c.what) == "point") out.push_back(c.point);
        }
        return out;
    }
    void reset() { fn<void (*)()>("phtCtlReset")(); }
    // The times the library's delete entry was called.
    int deletes() {
        int n = fn<int (*)()>("phtCtlJournalCount")(), deletes = 0;
        auto get = fn<int (*)(int, PhtCall*)>("phtCtlJournal");
        for (int i = 0; i < n; i++) {
            PhtCall c;
            get(i, &c);
            deletes += std::string(c.what) == "delete";
        }
        return deletes;
    }
};

class SesConn : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        dir = hvqmTestDir();
        setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
        unsetenv("KLT_DATA_PATH");
        unsetenv("KLT_REPOSITORY");
        unsetenv("KLT_HOST");
        for (const char* f : {"open.xml", "openhost.xml", "klt.dtd"}) copyFixture(f, dir);
        // the queue managers that the host file and the repository name, defined as hvqmdef
        // -m defines them
        for (const char* qm : {"QM.DEFAULT", "QM.LOGICAL", "QM.SYNC", "QM.REAL"})
            ASSERT_EQ(0, hvqmCtlDefineQmgr(qm, 1208, HVPL_UNIX)) << qm;
        hvqmCtlJournalClear();
        hvqmCtlInjectClear();
    }

    // A session of the data directory, with the open tests' repository or without one.
    KLHSES session(bool repository = true, const char* name = "SES") {
        KLSESPATHS p = {const_cast<char*>(dir.c_str()),
                        repository ? const_cast<char*>("open.xml") : nullptr,
                        const_cast<char*>("openhost.xml"), const_cast<char*>(PHT_DIR)};
        Codes c;
        KLHSES h = klSessCreateX(const_cast<char*>(name), &p, &c.cc, &c.rr);
        EXPECT_NE(2, c.cc) << c;
        EXPECT_NE(0, h);
        return h;
    }
    static KLHPOL policy(KLHSES h, const char* name) {
        Codes c;
        KLHPOL p = klSesCreatePolicy(h, const_cast<char*>(name), &c.cc, &c.rr);
        EXPECT_NE(0, p) << name << " " << c;
        return p;
    }
    static Codes open(KLHSES h, KLHPOL p) {
        Codes c;
        klSesOpen(h, p, &c.cc, &c.rr);
        return c;
    }
    static Codes close(KLHSES h, KLHPOL p = 0) {
        Codes c;
        klSesClose(h, p, &c.cc, &c.rr);
        return c;
    }
    static Codes remove(KLHSES* h) {
        Codes c;
        klSesDelete(h, &c.cc, &c.rr);
        return c;
    }
    // The session's last error: completion, reason and secondary reason.
    static std::vector<KLLONG> lastError(KLHSES h) {
        KLLONG cc = -1, rr = -1, secondary = -1, len = 0;
        klSesGetLastError(h, 0, &len, nullptr, &secondary, &cc, &rr);
        return {cc, rr, secondary};
    }
};

} // namespace sesconn
