// Real sessions for the tests of the object layers (session_open.h with test checks): a fresh
// directory of the test's own that holds the stand-in's queue store and the session's data
// (the dtd, the host file hvqmhost.xml and the repository open.xml), sessions created there,
// and opens on a queue manager that reports the CCSID the test asks for.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "../hvqm/hvqm_fixture.h"
#include "klses.h"
#include "klt.h"
#include "session_open.h"

namespace kltest {

// Copies a file of tests/fixtures/session into dir.
inline void copySessionFixture(const std::string& name, const std::string& dir) {
    ASSERT_TRUE(copySessionFile(name, dir)) << dir << "/" << name;
}

// Puts the session files into dir and clears the session environment variables.
inline void sessionFiles(const std::string& dir) {
    ASSERT_TRUE(prepareSessionDir(dir)) << dir;
    copySessionFixture("open.xml", dir);
}

// The test's fresh directory: the queue store and the session files.
inline std::string sessionDir() {
    std::string dir = hvqmTestDir();
    sessionFiles(dir);
    return dir;
}

// A closed session of the directory; open.xml is its repository when asked for.
inline KLHSES createSession(const std::string& dir, bool repository = false,
                            const char* name = "TEST.SESSION") {
    KLLONG cc = -1, rr = -1;
    KLHSES h = newSession(dir, repository, name, &cc, &rr);
    EXPECT_NE(0, h) << cc << "/" << rr;
    EXPECT_NE(2, cc) << rr;
    return h;
}

// Opens the session with its default policy on the stand-in's default queue manager, which
// reports ccsid from then on (transport type 3). A session that is open is closed first.
inline bool openSession(KLHSES h, int ccsid = 1208, KLHPOL policy = 0) {
    KLLONG cc = -1, rr = -1;
    int ids[1] = {KLSES_INT_OPEN}, open = 0;
    KLERRCODE st;
    if (klTzSesGetIntProps(h, 0, 1, ids, &open, &st) && open == 1) klSesClose(h, 0, &cc, &rr);
    EXPECT_EQ(0, hvqmCtlDefineQmgr(HVQM_DEFAULT_QMGR, ccsid, HVPL_UNIX));
    klSesOpen(h, policy, &cc, &rr);
    EXPECT_EQ(0, cc) << rr;
    return cc == 0;
}

inline bool closeSession(KLHSES h) {
    KLLONG cc = -1, rr = -1;
    klSesClose(h, 0, &cc, &rr);
    EXPECT_EQ(0, cc) << rr;
    return cc == 0;
}

inline void deleteSession(KLHSES* h) {
    KLLONG cc = -1, rr = -1;
    if (*h != 0) klSesDelete(h, &cc, &rr);
}

} // namespace kltest
