// Helpers of the directory tests (tests/ldap, tests/ldup): a state aimed at the fixture's
// server, capture of the access layer's trace lines, a directory repository name for the
// fixture's server, and kltldap.so's entry points resolved by name.
#ifndef KLT_TESTS_LDATESTUTIL_H
#define KLT_TESTS_LDATESTUTIL_H

#include <dlfcn.h>

#include <fstream>
#include <string>
#include <vector>

#include "lda.h"
#include "slapdfix.h"

// Owns the texts a state points at.
struct TestState {
    LdaState s;
    std::string host, bindDn, password, base, keyRing;
    explicit TestState(const SlapdFixture& fx, int version = 3) {
        LdaStateDefaults(&s);
        host = fx.host();
        bindDn = fx.bindDn();
        password = fx.password();
        s.host = &host[0];
        s.port = fx.port();
        s.bindDn = &bindDn[0];
        s.password = &password[0];
        s.version = version;
    }
    void useSsl(const SlapdFixture& fx) {
        keyRing = fx.caFile();
        s.ssl = 1;
        s.port = fx.ldapsPort();
        s.keyRing = &keyRing[0];
    }
    void setBase(const std::string& b) {
        base = b;
        s.base = &base[0];
    }
    ~TestState() {
        if (s.ld) LdaDisc(&s);
    }
    LdaState* operator->() { return &s; }
    LdaState* get() { return &s; }
};

// Collects the trace lines of the layer while it lives.
class TraceCapture {
  public:
    TraceCapture() {
        current() = this;
        LdaTraceHooks h = {&entry, &exit, &text};
        LdaSetTraceHooks(&h);
    }
    ~TraceCapture() {
        LdaSetTraceHooks(nullptr);
        current() = nullptr;
    }
    std::vector<std::string> lines, calls;
    bool has(const std::string& line) const {
        for (auto& l : lines)
            if (l == line) return true;
        return false;
    }
    bool anyContains(const std::string& part) const {
        for (auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

  private:
    static TraceCapture*& current() {
        static TraceCapture* c = nullptr;
        return c;
    }
    static void entry(const char* n, int len) {
        current()->calls.push_back(std::string(n, len) + " entry");
    }
    static void exit(const char* n, int len, int rc) {
        current()->calls.push_back(std::string(n, len) + " exit " + std::to_string(rc));
    }
    static void text(const char* t) { current()->lines.push_back(t); }
};

// A directory repository name for the fixture's server that binds as its administrator with
// the password read from a file (written beside the fixture's data).
inline std::string ldaRepositoryName(const SlapdFixture& fx, const std::string& scheme = "ldap") {
    std::string pwFile = fx.dir() + "/bind.pw";
    std::ofstream(pwFile) << fx.password() << "\n";
    return scheme + "://127.0.0.1:" + std::to_string(fx.port()) +
           "/????bindname=cn=admin%2cdc=example%2cdc=com,x-bindpwfile=" + pwFile;
}

// kltldap.so loaded as the core library loads it: the seven entry points by name.
struct KltldapLib {
    void* lib = nullptr;
    int (*init)(LdaState*, const char*) = nullptr;
    int (*connect)(LdaState*) = nullptr;
    int (*search)(LdaState*, int, const char*, int, LdaSearchList**) = nullptr;
    int (*getItem)(LdaState*, LdaSearchList*, LdaItem**) = nullptr;
    int (*freeItem)(int, LdaItem*) = nullptr;
    int (*freeList)(LdaState*, LdaSearchList*) = nullptr;
    int (*disc)(LdaState*) = nullptr;
    // Empty when the library and every entry point were found, else what is missing.
    std::string load(const char* path) {
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return dlerror();
        bool all = resolve(init, "LdaInit") & resolve(connect, "LdaConnect") &
                   resolve(search, "LdaSearch") & resolve(getItem, "LdaGetSearchItem") &
                   resolve(freeItem, "LdaFreeItemData") &
                   resolve(freeList, "LdaFreeSearchResults") & resolve(disc, "LdaDisc");
        return all ? "" : "an entry point is missing";
    }

  private:
    template <class F>
    bool resolve(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
        return f != nullptr;
    }
};

#endif
