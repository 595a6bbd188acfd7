// Helpers of the policy tests that run on a real session: a session whose repository is a
// file of the given elements and whose handler libraries come from the test library
// directory; policies created and filled as the session's families do it.
#pragma once
#include "con_fixture.h"
#include "klsesint.h"

namespace poltest {

struct Handlers {
    KLHSES ses = 0;
    KLHRPS tree = nullptr;
    void start(const std::string& dir, const std::string& body) {
        writeRepository(dir, body);
        std::string repos = dir + "/klt.xml", host = dir + "/klthost.xml";
        KLSESPATHS p = {(char*)dir.c_str(), (char*)repos.c_str(), (char*)host.c_str(),
                        (char*)PHT_DIR};
        KLLONG cc = -1, rr = -1;
        ses = klSessCreateX((char*)"SES", &p, &cc, &rr);
        ASSERT_EQ(0, cc) << rr;
        tree = klSesFind(ses)->pRpsTree;
    }
    KLHPOL policy(const std::string& name, int32_t expect = KL_ERR_OK) {
        KLERRCODE s;
        KLHPOL p = klTzPolCreate(0, -1, (char*)name.c_str(), &s);
        klTzPolSetSessionHandle(p, ses, &s);
        klTzPolUpdateFromRepos(p, tree, &s);
        EXPECT_EQ(expect, s.code) << name << std::hex << " " << s.code;
        return p;
    }
    // The library object the session keeps for a handler name, 0 when none.
    KLHLIB library(const char* handlerName) {
        int32_t h = 0;
        klTzSession* s = klSesFind(ses);
        return s && klHashTableGetHandle(s->tables[KLSES_LIBRARY], handlerName, 0, &h) ? h : 0;
    }
};

} // namespace poltest
