/* Shared helpers of the local queue manager tests: a private store per test and short forms
   of the queue calls. */
#ifndef HVQM_FIXTURE_H
#define HVQM_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "hvqi.h"
#include "hvqmctl.h"

/* The stand-in's controls as a new process has them: no injection or store fault pending,
   every feature on, an empty journal. */
inline void hvqmResetControls() {
    hvqmCtlInjectClear();
    hvqmCtlStoreFault(0, 0, 0);
    for (int32_t f : {HVQM_FEATURE_DIST_LISTS, HVQM_FEATURE_GROUPS, HVQM_FEATURE_BROKER,
                      HVQM_FEATURE_MD_V2})
        hvqmCtlSetFeature(f, 1);
    hvqmCtlJournalClear();
}

/* Creates "$KLT_TEST_TMP/<suite>.<test>" afresh, for the test's store and files, and resets
   the stand-in's controls that an earlier test of the process may have left set. */
inline std::string hvqmTestDir() {
    hvqmResetControls();
    const char* base = getenv("KLT_TEST_TMP");
    std::string root = base ? base : "/tmp/klt-test";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = root + "/" + info->test_suite_name() + "." + info->name();
    std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot make " << dir;
    return dir;
}

struct Rc {
    int32_t cc = -9, rc = -9;
};
inline bool operator==(const Rc& a, const Rc& b) { return a.cc == b.cc && a.rc == b.rc; }
inline std::ostream& operator<<(std::ostream& o, const Rc& r) {
    return o << "{cc " << r.cc << ", rc " << r.rc << "}";
}
inline Rc R(int32_t cc, int32_t rc) { Rc r; r.cc = cc; r.rc = rc; return r; }
inline Rc OK() { return R(HVCC_OK, HVRC_NONE); }

inline void setName(char* field, int n, const std::string& s) {
    memset(field, 0, n);
    memcpy(field, s.data(), s.size() < (size_t)n ? s.size() : n);
}
inline std::string nameOf(const char* field, int n) {
    std::string s(field, strnlen(field, n));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class HvqmTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = hvqmTestDir();
        setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
    }

    static void defineQ(const std::string& name, void (*tweak)(HVQMQATTRS&) = nullptr) {
        HVQMQATTRS a;
        hvqmCtlDefaultAttrs(&a);
        if (tweak) tweak(a);
        ASSERT_EQ(0, hvqmCtlDefineQueue(nullptr, name.c_str(), &a, 1));
    }

    static HCONN connect(const char* qm = "") {
        char name[48];
        setName(name, 48, qm);
        HCONN h = 0;
        Rc r;
        HVCONN(name, &h, &r.cc, &r.rc);
        EXPECT_EQ(OK(), r);
        return h;
    }
    static void disconnect(HCONN h) {
        Rc r;
        HVDISC(&h, &r.cc, &r.rc);
        EXPECT_EQ(OK(), r);
    }
    static Rc open(HCONN hc, const std::string& name, int32_t opts, HOBJ* ho,
                   HVOD* odOut = nullptr, const char* dyn = nullptr) {
        HVOD od = HVOD_DEFAULT;
        setName(od.ObjectName, 48, name);
        if (dyn) setName(od.DynamicQName, 48, dyn);
        Rc r;
        HVOPEN(hc, &od, opts, ho, &r.cc, &r.rc);
        if (odOut) *odOut = od;
        return r;
    }
    static HOBJ openOk(HCONN hc, const std::string& name, int32_t opts) {
        HOBJ ho = 0;
        EXPECT_EQ(OK(), open(hc, name, opts, &ho));
        return ho;
    }
    static Rc close(HCONN hc, HOBJ* ho, int32_t opts = HVCO_NONE) {
        Rc r;
        HVCLOSE(hc, ho, opts, &r.cc, &r.rc);
        return r;
    }
    static Rc put(HCONN hc, HOBJ ho, const std::string& data, HVMD* md = nullptr,
                  int32_t pmoOpts = HVPMO_NO_SYNCPOINT) {
        HVMD local = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = pmoOpts;
        Rc r;
        HVPUT(hc, ho, md ? md : &local, &pmo, (int32_t)data.size(), (void*)data.data(), &r.cc, &r.rc);
        return r;
    }
    /* A get into a 1 KiB buffer; data receives what was returned. */
    static Rc get(HCONN hc, HOBJ ho, std::string* data, HVMD* md = nullptr,
                  int32_t opts = HVGMO_NO_SYNCPOINT, int32_t wait = 0, int32_t bufLen = 1024,
                  int32_t* dataLen = nullptr) {
        HVMD local = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Version = HVGMO_VERSION_2;
        gmo.Options = opts | (wait ? HVGMO_WAIT : 0);
        gmo.WaitInterval = wait;
        char buf[1024];
        int32_t len = -1;
        Rc r;
        HVGET(hc, ho, md ? md : &local, &gmo, bufLen, buf, &len, &r.cc, &r.rc);
        if (data) data->assign(buf, len < 0 ? 0 : (len < bufLen ? len : bufLen));
        if (dataLen) *dataLen = len;
        return r;
    }
};

/* The stand-in's journalled calls since the last clear, oldest first (at most max). */
inline std::vector<HVQMJOURNAL> hvqmJournal(int32_t max = 512) {
    std::vector<HVQMJOURNAL> out((size_t)max);
    out.resize((size_t)hvqmCtlJournalRead(0, out.data(), max));
    return out;
}

/* The names of those calls. */
inline std::vector<std::string> hvqmJournalCalls() {
    std::vector<std::string> out;
    for (const HVQMJOURNAL& j : hvqmJournal()) out.push_back(j.call);
    return out;
}

#endif
