// Helpers of the connection and handler tests: a private queue store, tracing into a scratch
// directory, the stand-in's journal, a repository whose policies name the test handlers.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "../hvqm/hvqm_fixture.h"
#include "pol_fixture.h"
#include "phtest.h"
#include "klses.h"
#include "scratch.h"
#include "session_open.h"

namespace poltest {

inline std::string readAll(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The calls journalled since the last clear, as "CALL" or "CALL detail" strings.
inline std::vector<HVQMJOURNAL> journal() { return hvqmJournal(); }
inline std::vector<std::string> calls() { return hvqmJournalCalls(); }

// The control functions of the loaded test handler library.
struct Pht {
    void* lib = nullptr;
    template <class F>
    F fn(const char* name) {
        if (!lib) lib = dlopen(PHT_DIR "/phtest.so", RTLD_NOW | RTLD_LOCAL);
        return lib ? (F)dlsym(lib, name) : nullptr;
    }
    void point(const char* handler, int index, const PhtPoint& b) {
        fn<void (*)(const char*, int, const PhtPoint*)>("phtCtlPoint")(handler, index, &b);
    }
    std::vector<PhtCall> calls() {
        std::vector<PhtCall> out;
        int n = fn<int (*)()>("phtCtlJournalCount")();
        auto get = fn<int (*)(int, PhtCall*)>("phtCtlJournal");
        for (int i = 0; i < n; i++) {
            PhtCall c;
            get(i, &c);
            out.push_back(c);
        }
        return out;
    }
    std::vector<PhtCall> points() {
        std::vector<PhtCall> out;
        for (auto& c : calls())
            if (std::string(c.what) == "point") out.push_back(c);
        return out;
    }
    void reset() { fn<void (*)()>("phtCtlReset")(); }
    void forget() { fn<void (*)()>("phtCtlForget")(); }
};

// A repository of the given elements beside a copy of the document type, and a host file.
inline void writeRepository(const std::string& dir, const std::string& body) {
    std::string dtd = readAll(std::string(KLT_FIXTURES) + "/repository/klt.dtd");
    std::ofstream(dir + "/klt.dtd") << dtd;
    std::ofstream(dir + "/klt.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                       "<!DOCTYPE Repository SYSTEM \"klt.dtd\">\n<Repository>\n"
                                    << body << "\n</Repository>\n";
    std::ofstream(dir + "/klthost.xml")
        << readAll(std::string(KLT_FIXTURES) + "/repository/klthost.xml");
}

// XML of a handler definition and of a policy naming handlers (name, parameters).
inline std::string handlerXml(const std::string& name, const std::string& file,
                              const std::string& init) {
    return "<PolicyHandler xmi.label=\"" + name + "\" xmi.id=\"h" + name +
           "\">"
           "<PolicyHandler_library value=\"" +
           file + "\"/>" +
           (init.empty() ? "" : "<PolicyHandler_initialParameters value=\"" + init + "\"/>") +
           "</PolicyHandler>";
}
inline std::string policyXml(const std::string& name,
                             const std::vector<std::pair<std::string, std::string>>& handlers,
                             const std::string& settings = "") {
    std::string x = "<Policy xmi.label=\"" + name + "\" xmi.id=\"p" + name + "\">" + settings;
    for (auto& h : handlers)
        x += "<InvocationDefinition><InvocationDefinition_HandlerRef title=\"" + h.first +
             "\" href=\"h" + h.first + "\"/>" +
             (h.second.empty() ? ""
                               : "<InvocationDefinition_parameters value=\"" + h.second + "\"/>") +
             "</InvocationDefinition>";
    return x + "</Policy>";
}

} // namespace poltest
