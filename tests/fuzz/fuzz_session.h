// The fuzz targets' session: created once in a scratch directory under the working directory
// and opened on the stand-in's default queue manager, which reports UTF-8. Any failure
// aborts: a target without its session would fuzz nothing.
#pragma once
#include <stdlib.h>

#include "session_open.h"

inline KLHSES fuzzSession() {
    char dir[] = "fuzzses.XXXXXX";
    if (mkdtemp(dir) == nullptr || !kltest::prepareSessionDir(dir)) abort();
    KLHSES ses = kltest::openedSession(dir, "FUZZ.SESSION");
    if (ses == 0) abort();
    return ses;
}
