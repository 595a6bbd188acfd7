// Policy-handler libraries of a session: one table over the handler variants built next to
// the tests (tests/session/handlers), unsafe file names, the once-per-session rule, and a
// handler that waits inside one session while another session works.
#include <dlfcn.h>

#include <thread>

#include "ses_fixture.h"

using namespace sestest;

namespace {

// Requests policy-handler libraries through sessions and compares the returned handle, the error
// code, the session's library table and the handler's own call counters. handlerSession builds a
// session over handlers.xml, get asks it for a library under the session lock, and counts and
// inTable read back what the request left behind. The counters live in the loaded library, so
// sessions of one process add to the same ones. The tests expect absolute numbers, such as no
// creation of phok, so they rely on counters that no earlier test has moved.
struct Counts {
    int creates = 0, inits = 0, deletes = 0, traceOn = -1, nullDeletes = 0;
};

// The call counts of a handler variant; all 0 when the library was never loaded.
Counts counts(const char* variant) {
    Counts c;
    std::string path = std::string(KLT_HANDLERS) + "/" + variant + ".so";
    // RTLD_NOLOAD yields a handle only for a library that is already loaded, so reading the counts
    // never loads a variant itself. A successful dlopen still adds a reference, which the dlclose
    // below gives back.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return c;
    auto fn = (void (*)(int*, int*, int*, int*, int*))dlsym(lib, "sesphCounts");
    fn(&c.creates, &c.inits, &c.deletes, &c.traceOn, &c.nullDeletes);
    dlclose(lib);
    return c;
}

KLHSES handlerSession(const std::string& dir) {
    copyFile(fixture("handlers.xml"), dir + "/klt.xml");
    // The struct points into dir without copying it, so dir must outlive the create call. The
    // first path holds the klt.xml copied above, the last one the handler libraries.
    KLSESPATHS p = {const_cast<char*>(dir.c_str()), nullptr, nullptr,
                    const_cast<char*>(KLT_HANDLERS)};
    KLLONG cc = -1, rr = -1;
    KLHSES h = klSessCreateX(const_cast<char*>("HANDLERS"), &p, &cc, &rr);
    EXPECT_EQ(0, cc) << rr;
    EXPECT_EQ(1, record(h)->repositoryActive);
    return h;
}

KLHLIB get(KLHSES h, const char* name, KLERRCODE* st) {
    klSesHold hold; // the policy layer calls in with the session lock held
    EXPECT_TRUE(klSesLockSession(h, &hold));
    KLHLIB lib = klSesGetLibraryHandle(h, const_cast<char*>(name), st);
    klSesUnlockSession(&hold, "test");
    return lib;
}

// Counts the entries under one name: 0 means removed or never added, and 2 would reveal a double
// entry.
int inTable(KLHSES h, const char* name) {
    int32_t n = 0;
    klHashTableNamedElementCount(record(h)->tables[KLSES_LIBRARY], name, &n);
    return n;
}

// The rows share one session and run in order, and the checks after the loop build on the state
// they leave. PH.NULLCTX, for example, is created once, never initialized and deleted once with a
// null instance, and its name is gone from the table. PH.FAIL also yields no handle, but its name
// stays.
TEST(SesLibraries, Variants) {
    std::string dir = dataDir();
    KLHSES h = handlerSession(dir);
    struct Case {
        const char* handler;
        const char* variant;
        bool handle;
        int32_t code, secondary;
        int creates, inits, deletes, nullDeletes;
        int stays; // the name is still in the library table
    } cases[] = {
        {"PH.OK", "phok", true, KL_ERR_OK, 0, 1, 1, 0, 0, 1},
        {"PH.WARN", "phwarn", true, KL_ERR_POLICY_HANDLER_WARNING, 77, 1, 1, 0, 0, 1},
        {"PH.FAIL", "phfail", false, KL_ERR_POLICY_HANDLER_ERR, 77, 1, 1, 0, 0, 1},
        {"PH.NULLCTX", "phnullctx", false, KL_ERR_POLICY_HANDLER_ERR, 0, 1, 0, 1, 1, 0},
        {"PH.INIT0", "phinit0", false, KL_ERR_POLICY_HANDLER_ERR, 0, 1, 1, 1, 0, 0},
        {"PH.INITWARN0", "phinitwarn0", false, KL_ERR_POLICY_HANDLER_ERR, 88, 1, 1, 1, 0, 0},
        {"PH.INITFAIL0", "phinitfail0", false, KL_ERR_POLICY_HANDLER_ERR, 88, 1, 1, 1, 0, 0},
        {"PH.NOINIT", "phnoinit", false, KL_ERR_PROC_NOT_FOUND, 0, 0, 0, 1, 1, 0},
        {"PH.NOCREATE", "phnocreate", false, KL_ERR_PROC_NOT_FOUND, 0, 0, 0, 0, 0, 0},
        {"PH.MISSING", "phmissing", false, KL_ERR_LIBRARY_NOT_FOUND, 0, 0, 0, 0, 0, 0},
        {"PH.UNDEFINED", "none", false, KL_ERR_INSUFFICIENT_MEMORY, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        KLERRCODE st;
        KLHLIB lib = get(h, c.handler, &st);
        EXPECT_EQ(c.handle, lib != 0) << c.handler;
        EXPECT_EQ(c.code, st.code) << c.handler << std::hex << " 0x" << st.code;
        EXPECT_EQ(c.secondary, st.secondary) << c.handler;
        Counts n = counts(c.variant);
        EXPECT_EQ(c.creates, n.creates) << c.handler;
        EXPECT_EQ(c.inits, n.inits) << c.handler;
        EXPECT_EQ(c.deletes, n.deletes) << c.handler;
        EXPECT_EQ(c.nullDeletes, n.nullDeletes) << c.handler;
        EXPECT_EQ(c.stays, inTable(h, c.handler)) << c.handler;
    }
    // A library that failed after its instance was made is ready: the next request answers
    // at once, with no new call of the handler.
    KLERRCODE st;
    EXPECT_NE(0, get(h, "PH.FAIL", &st));
    EXPECT_EQ(KL_ERR_OK, st.code);
    EXPECT_EQ(1, counts("phfail").creates);
    // A library that was removed is tried again from the start.
    EXPECT_EQ(0, get(h, "PH.NOINIT", &st));
    // The table run already caused one delete, so 2 shows that this request went through loading
    // and cleanup again.
    EXPECT_EQ(2, counts("phnoinit").deletes);
    EXPECT_EQ(0, get(h, nullptr, &st));
    EXPECT_EQ(KL_ERR_INVALID_LIBRARY_NAME, st.code);
    // Called directly because get expects to lock the session, which handle 0 does not allow.
    EXPECT_EQ(0, klSesGetLibraryHandle(0, const_cast<char*>("PH.OK"), &st));
    EXPECT_EQ(KL_ERR_SESSION_HANDLE_ERR, st.code);
    KLLONG cc, rr;
    klSesDelete(&h, &cc, &rr);
    EXPECT_EQ(1, counts("phok").deletes); // the session's deletion ends the instance
}

// File names from the repository must stay inside the handler directory.
TEST(SesLibraries, UnsafeAndDoubledNamesLoadNothing) {
    std::string dir = dataDir();
    KLHSES h = handlerSession(dir);
    for (const char* name : {"PH.UP", "PH.ABS", "PH.BACK", "PH.DOTDOT", "PH.DOUBLED"}) {
        KLERRCODE st;
        EXPECT_EQ(0, get(h, name, &st)) << name;
        EXPECT_EQ(KL_ERR_LIBRARY_NOT_FOUND, st.code) << name;
        EXPECT_EQ(0, inTable(h, name)) << name;
    }
    EXPECT_EQ(0, counts("phok").creates); // nothing was loaded
    KLLONG cc, rr;
    klSesDelete(&h, &cc, &rr);
}

// Both sessions use the same loaded library, so the shared create count goes from 1 to 2 while
// each session gets its own handle. A repeat in one session returns the first handle and leaves
// the count at 1.
TEST(SesLibraries, OncePerSessionAndHandler) {
    std::string dir = dataDir();
    // Tracing starts before a handler is loaded, since the test looks for the load message and
    // expects the handler to have seen tracing on.
    kltest::startTracing(dir);
    KLHSES a = handlerSession(dir), b = handlerSession(dir);
    KLERRCODE st;
    KLHLIB first = get(a, "PH.OK", &st);
    EXPECT_NE(0, first);
    EXPECT_EQ(first, get(a, "PH.OK", &st));
    EXPECT_EQ(1, counts("phok").creates);
    KLHLIB other = get(b, "PH.OK", &st);
    EXPECT_NE(first, other);
    EXPECT_EQ(2, counts("phok").creates);
    EXPECT_EQ(2, counts("phok").inits);
    EXPECT_EQ(1, counts("phok").traceOn);
    std::string trace = kltest::readFile(kltest::traceFileName(dir));
    EXPECT_NE(std::string::npos,
              trace.find("Using Policy Library " + std::string(KLT_HANDLERS) + "/phok.dll"));
    KLLONG cc, rr;
    klSesDelete(&a, &cc, &rr);
    klSesDelete(&b, &cc, &rr);
}

TEST(SesLibraries, LoaderResolvesInOrderAndStopsAtAMissingName) {
    dataDir();
    std::string path = std::string(KLT_HANDLERS) + "/phnoinit.dll";
    char* names[] = {const_cast<char*>("klPhlCreate"), const_cast<char*>("klPhlDelete"),
                     const_cast<char*>("klPhlInitialize"), const_cast<char*>("klPhlCreate")};
    // The preset 1 and 2 tell a slot set to null from one never reached: klPhlInitialize is
    // missing, so slot 2 becomes null and slot 3 keeps its 2.
    KLFARPROC procs[4] = {nullptr, nullptr, (KLFARPROC)1, (KLFARPROC)2};
    KLERRCODE st = {1, KL_ERR_OK, 5, 2};
    InitCommonServices("KLT", nullptr, nullptr);
    EXPECT_FALSE(klSesLoadLibrary(0, 0, 0, const_cast<char*>(path.c_str()), 4, names, procs, &st));
    EXPECT_EQ(KL_ERR_PROC_NOT_FOUND, st.code);
    EXPECT_EQ(0, st.secondary);
    EXPECT_NE(nullptr, procs[0]);
    EXPECT_NE(nullptr, procs[1]);
    EXPECT_EQ(nullptr, procs[2]);
    EXPECT_EQ((KLFARPROC)2, procs[3]); // not touched
    // With a count of 0 no name is resolved, so loading the file alone decides the result. The
    // missing file below fails with the same count.
    EXPECT_TRUE(klSesLoadLibrary(0, 0, 0, const_cast<char*>(path.c_str()), 0, names, procs, &st));
    std::string missing = std::string(KLT_HANDLERS) + "/none.so";
    EXPECT_FALSE(
        klSesLoadLibrary(0, 0, 0, const_cast<char*>(missing.c_str()), 0, names, procs, &st));
    EXPECT_EQ(KL_ERR_LOAD_FAILED, st.code);
}

// A handler that waits inside one session's lock holds up no other session.
TEST(SesLibraries, AWaitingHandlerHoldsUpNoOtherSession) {
    std::string dir = dataDir();
    KLHSES a = handlerSession(dir), b = handlerSession(dir);
    std::thread waiter([&] {
        KLERRCODE st;
        EXPECT_NE(0, get(a, "PH.WAIT", &st));
    });
    std::string path = std::string(KLT_HANDLERS) + "/phwait.so";
    void* lib = nullptr;
    // Polling with RTLD_NOLOAD leaves the loading to the waiter thread. A loaded library is not
    // yet a waiting handler, hence the second poll on sesphWaiting.
    for (int i = 0; i < 6000 && lib == nullptr; i++) { // a minute at most
        lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (lib == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(nullptr, lib);
    auto waiting = (int (*)())dlsym(lib, "sesphWaiting");
    auto release = (void (*)())dlsym(lib, "sesphRelease");
    for (int i = 0; i < 6000 && !waiting(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting());
    KLLONG cc = -1, rr = -1;
    // From here to release the handler still holds the lock of session a. If these calls on b
    // needed that lock, the test would hang, because the release comes after them on this same
    // thread.
    EXPECT_TRUE(klSesClearErrorCodes(b, &cc, &rr));
    KLERRCODE st;
    EXPECT_NE(0, get(b, "PH.OK", &st));
    KLHPOL pol = klSesCreatePolicy(b, const_cast<char*>("P"), &cc, &rr);
    EXPECT_NE(0, pol);
    release();
    // The waiter still works on session a, so it has to end before a is deleted.
    waiter.join();
    dlclose(lib);
    klSesDelete(&a, &cc, &rr);
    klSesDelete(&b, &cc, &rr);
}

} // namespace
