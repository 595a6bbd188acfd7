// A real session opened on the queue-manager stand-in, for programs with or without a test
// framework (fuzz targets, benchmarks, tests): the dtd and the host file hvqmhost.xml of
// tests/fixtures/session (every connection goes to the stand-in's default queue manager)
// copied into a data directory, the stand-in's store in the same directory, the session
// created there and opened with its default policy.
#pragma once
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "file_text.h"

#include "hvqmctl.h"
#include "klt.h"

namespace kltest {

// Copies tests/fixtures/session/<name> into dir; false when it cannot.
inline bool copySessionFile(const std::string& name, const std::string& dir) {
    return copyFile(std::string(KLT_FIXTURES) + "/session/" + name, dir + "/" + name);
}

// Makes dir (when absent) the store and the data directory of sessions; false on failure.
inline bool prepareSessionDir(const std::string& dir) {
    mkdir(dir.c_str(), 0777);
    setenv(HVQM_DATA_PATH_ENV, dir.c_str(), 1);
    unsetenv("KLT_DATA_PATH");
    unsetenv("KLT_REPOSITORY");
    unsetenv("KLT_HOST");
    return copySessionFile("klt.dtd", dir) && copySessionFile("hvqmhost.xml", dir);
}

// A closed session of the directory, with open.xml as its repository when asked (that file
// copied there first); 0 when the creation failed. cc and rr get its codes.
inline KLHSES newSession(const std::string& dir, bool repository, const char* name, KLLONG* cc,
                         KLLONG* rr) {
    KLSESPATHS p = {const_cast<char*>(dir.c_str()),
                    repository ? const_cast<char*>("open.xml") : nullptr,
                    const_cast<char*>("hvqmhost.xml"), nullptr};
    return klSessCreateX(const_cast<char*>(name), &p, cc, rr);
}

// Defines a queue manager (blank: the default) in the store, as hvqmdef does, through the test
// control of the binding library `lib` (loaded by name, as the library loads it); false when
// it cannot.
inline bool defineQmgrIn(const char* lib, const char* qm = "") {
    typedef int32_t DefineQmgr(const char*, int32_t, int32_t);
    void* h = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
    auto define = h ? (DefineQmgr*)dlsym(h, "hvqmCtlDefineQmgr") : nullptr;
    return define != nullptr && define(qm, 1208, HVPL_UNIX) == 0;
}

// A session of a prepared directory, opened with its default policy on the stand-in's default
// queue manager (defined first); 0 on any failure.
inline KLHSES openedSession(const std::string& dir, const char* name) {
    KLLONG cc = -1, rr = -1;
    KLHSES h = newSession(dir, false, name, &cc, &rr);
    if (h == 0 || cc == 2 || !defineQmgrIn("HVSRV.so")) return 0;
    klSesOpen(h, 0, &cc, &rr);
    return cc == 0 ? h : 0;
}

// The benchmarks' session: store and data directory $HVQM_DATA_PATH, else ./hvqm-bench;
// aborts when the session cannot be had.
inline KLHSES benchSession() {
    if (!getenv(HVQM_DATA_PATH_ENV)) setenv(HVQM_DATA_PATH_ENV, "./hvqm-bench", 1);
    std::string dir = getenv(HVQM_DATA_PATH_ENV);
    KLHSES h = prepareSessionDir(dir) ? openedSession(dir, "BENCH.SESSION") : 0;
    if (h == 0) abort();
    return h;
}

} // namespace kltest
