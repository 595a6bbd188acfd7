// The fuzz targets' session: created once in a scratch directory under the working directory
// (the dtd and the host file of the object-layer tests copied there, the stand-in's queue
// store beside them) and opened on the stand-in's default queue manager, which reports
// UTF-8. Any failure aborts: a target without its session would fuzz nothing.
#pragma once
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "klt.h"

inline KLHSES fuzzSession() {
    char dir[] = "fuzzses.XXXXXX";
    if (mkdtemp(dir) == nullptr) abort();
    for (const char* name : {"klt.dtd", "hvqmhost.xml"}) {
        std::ifstream in(std::string(KLT_FIXTURES) + "/session/" + name);
        std::ofstream out(std::string(dir) + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        if (!in || !(out << text.str())) abort();
    }
    setenv("HVQM_DATA_PATH", dir, 1);
    KLSESPATHS paths = {dir, nullptr, const_cast<char*>("hvqmhost.xml"), nullptr};
    KLLONG cc = -1, rr = -1;
    KLHSES ses = klSessCreateX(const_cast<char*>("FUZZ.SESSION"), &paths, &cc, &rr);
    if (ses == 0 || cc == 2) abort();
    klSesOpen(ses, 0, &cc, &rr);
    if (cc != 0) abort();
    return ses;
}
