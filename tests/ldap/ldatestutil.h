// Helpers of the directory tests: a state aimed at the fixture's server, and capture of the
// layer's text lines (trace and printed).
#ifndef KLT_TESTS_LDATESTUTIL_H
#define KLT_TESTS_LDATESTUTIL_H

#include <string>
#include <vector>

#include "lda.h"
#include "slapdfix.h"

// Owns the texts a state points at.
struct TestState {
    LdaState s;
    // The state holds bare pointers into these strings. Assigning a new text may move its buffer,
    // so the matching pointer in s must be set again afterwards.
    std::string host, bindDn, password, base, keyRing;
    explicit TestState(const SlapdFixture& fx, int version = 3) {
        // Defaults come first; run later, they could overwrite the fields set below.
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
        // Runs before the strings are destroyed, so the state's pointers are still valid during
        // the disconnect.
        if (s.ld) LdaDisc(&s);
    }
    LdaState* operator->() { return &s; }
    LdaState* get() { return &s; }
};

// Collects the trace lines of the layer while it lives.
class TraceCapture {
public:
    TraceCapture() {
        // Set before the hooks are installed, since they use this pointer without a check. Only
        // one capture may live at a time.
        current() = this;
        LdaTraceHooks h = {&entry, &exit, &text};
        LdaSetTraceHooks(&h);
    }
    ~TraceCapture() {
        // Hooks go first, so that no call meets the cleared pointer.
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
    static void entry(const char* n, int len) { current()->calls.push_back(std::string(n, len) + " entry"); }
    // The name comes with its length, which is used instead of relying on a terminator.
    static void exit(const char* n, int len, int rc) {
        current()->calls.push_back(std::string(n, len) + " exit " + std::to_string(rc));
    }
    static void text(const char* t) { current()->lines.push_back(t); }
};

#endif
