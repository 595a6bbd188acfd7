// Binding with no binding library on the search path, and with libraries it does not know.
#include "binding_util.h"

using namespace bindtest;

// Exercises the wrappers and the loader beneath them when no usable queue library can be bound.
// The first queue call triggers one load attempt, its outcome stays in klLIBControl, and later
// calls fail from that stored result with reason 6000. The checks read that state, the return
// codes, the trace and the report file, which separates a library that is absent (no report) from
// one that loads but has unknown entries (report written). The tests that look at klLIBControl
// need it untouched when they begin, because a preference and a load outcome are taken once.
TEST(BindingNoLibrary, EveryCallFailsWith6000AfterOneLoadAttempt) {
    std::string dir = start();
    char qm[48];
    name48(qm, "QM");
    // Arbitrary marker values: failing calls get the addresses of both handles, and the checks
    // after the loop show that neither was changed.
    HCONN hc = 4711;
    HOBJ ho = 815;
    Rc r;
    HVCNO cno = HVCNO_DEFAULT;
    klDynHVCONNX(qm, &cno, &hc, &r.cc, &r.rc);
    EXPECT_EQ(HVCC_FAILED, r.cc);
    EXPECT_EQ(HVRC_LIBRARY_LOAD_ERROR, r.rc);
    EXPECT_EQ(4711, hc); // out-handles keep what the caller put there
    EXPECT_EQ(1, klLIBControl.loadTried);
    EXPECT_EQ(0, klLIBControl.loadResult);
    EXPECT_STREQ("", klLIBControl.libraryName);

    HVOD od = HVOD_DEFAULT;
    HVMD md = HVMD_DEFAULT;
    HVPMO pmo = HVPMO_DEFAULT;
    HVGMO gmo = HVGMO_DEFAULT;
    HVBO bo = HVBO_DEFAULT;
    char buf[8] = {0};
    int32_t len = 0, sel = 0, ia = 0;
    // one row per wrapper: each must answer 2 / 6000
    struct Call {
        const char* name;
        std::function<void(Rc&)> f;
    } calls[] = {
        {"BACK", [&](Rc& x) { klDynHVBACK(hc, &x.cc, &x.rc); }},
        {"BEGIN", [&](Rc& x) { klDynHVBEGIN(hc, &bo, &x.cc, &x.rc); }},
        {"CLOSE", [&](Rc& x) { klDynHVCLOSE(hc, &ho, 0, &x.cc, &x.rc); }},
        {"CMIT", [&](Rc& x) { klDynHVCMIT(hc, &x.cc, &x.rc); }},
        {"CONN", [&](Rc& x) { klDynHVCONN(qm, &hc, &x.cc, &x.rc); }},
        {"CONNX", [&](Rc& x) { klDynHVCONNX(qm, &cno, &hc, &x.cc, &x.rc); }},
        {"DISC", [&](Rc& x) { klDynHVDISC(&hc, &x.cc, &x.rc); }},
        {"GET", [&](Rc& x) { klDynHVGET(hc, ho, &md, &gmo, 8, buf, &len, &x.cc, &x.rc); }},
        {"INQ", [&](Rc& x) { klDynHVINQ(hc, ho, 1, &sel, 1, &ia, 0, nullptr, &x.cc, &x.rc); }},
        {"OPEN", [&](Rc& x) { klDynHVOPEN(hc, &od, 0x20, &ho, &x.cc, &x.rc); }},
        {"PUT", [&](Rc& x) { klDynHVPUT(hc, ho, &md, &pmo, 8, buf, &x.cc, &x.rc); }},
        {"PUT1", [&](Rc& x) { klDynHVPUT1(hc, &od, &md, &pmo, 8, buf, &x.cc, &x.rc); }},
        {"SET", [&](Rc& x) { klDynHVSET(hc, ho, 1, &sel, 1, &ia, 0, nullptr, &x.cc, &x.rc); }},
    };
    for (auto& c : calls) {
        // Rc starts at -9 / -9, so a wrapper that returned without setting its codes would fail
        // here too.
        Rc x;
        c.f(x);
        EXPECT_EQ(HVCC_FAILED, x.cc) << c.name;
        EXPECT_EQ(HVRC_LIBRARY_LOAD_ERROR, x.rc) << c.name;
    }
    EXPECT_EQ(4711, hc);
    EXPECT_EQ(815, ho);
    std::string t = trace(dir);
    // Server and client are tried once each, though 14 calls were made: the connect at the top and
    // the 13 rows.
    EXPECT_EQ(1u, count(t, "Defaulting behaviour, about to load [HVSRV.DLL]"));
    EXPECT_EQ(1u, count(t, "Defaulting behaviour, about to load [HVCLI32.DLL]"));
    EXPECT_EQ(1u, count(t, "klLoadTransportLibrary() (rc = KL_ERR_LOAD_FAILED)"));
    EXPECT_EQ(1u, count(t, "setTransportPreference() not previously called; set DEFAULT"));
    // The run of blanks inside the message differs between wrappers, so each spelling is counted
    // apart: 1 + 1 + 12 = 14, one line for each call made, HVCONNX being called twice.
    EXPECT_EQ(1u, count(t,
                        "kltxxdmc: HVRC_LIBRARY_LOAD_ERROR since LIBRARY was                       "
                        "   not found"));
    EXPECT_EQ(
        1u, count(t, "kltxxdmc: HVRC_LIBRARY_LOAD_ERROR since LIBRARY was              not found"));
    EXPECT_EQ(
        12u,
        count(t, "kltxxdmc: HVRC_LIBRARY_LOAD_ERROR since LIBRARY was not              found"));
    // This text precedes a call into the real library, so none may appear.
    EXPECT_EQ(0u, count(t, "Before real"));
    EXPECT_NE(std::string::npos, t.find("-->kltxxdmc: HVPUT"));
    EXPECT_NE(std::string::npos, t.find(">>> Queue Manager Name: "));
    // no report for a library that is simply not there
    EXPECT_FALSE(kltest::exists(kltest::reportFileName(dir)));
}

// A commit as the very first call starts the load just as a connect does, and the load does not
// depend on tracing.
TEST(BindingNoLibrary, TracingOffStillLoadsOnceAndWritesNothing) {
    std::string dir = start(false);
    Rc r;
    klDynHVCMIT(1, &r.cc, &r.rc);
    EXPECT_EQ(HVRC_LIBRARY_LOAD_ERROR, r.rc);
    EXPECT_EQ(1, klLIBControl.loadTried);
    EXPECT_FALSE(kltest::exists(kltest::traceFileName(dir)));
}

TEST(BindingNoLibrary, LoadAndLookupOperations) {
    std::string dir = start();
    // Not null beforehand, so the check below proves that a failed load clears the handle.
    void* m = (void*)1;
    EXPECT_EQ(KL_ERR_LOAD_FAILED, klLoadLibrary("NOSUCHLIB.DLL", &m, 0));
    EXPECT_EQ(nullptr, m);
    EXPECT_EQ(KL_ERR_OK, klLoadLibrary("libm.so.6", &m, 1));
    ASSERT_NE(nullptr, m);
    void* p = nullptr;
    EXPECT_EQ(KL_ERR_OK, klQueryProcAddr(m, "cos", &p));
    EXPECT_NE(nullptr, p);
    // p still holds the address of cos from the lookup above; a failed lookup has to reset it to
    // null.
    EXPECT_EQ(KL_ERR_PROC_NOT_FOUND, klQueryProcAddr(m, "no_such_entry", &p));
    EXPECT_EQ(nullptr, p);
    // A null output pointer yields the same code as an unknown name; the report text tells the two
    // apart.
    EXPECT_EQ(KL_ERR_PROC_NOT_FOUND, klQueryProcAddr(m, "cos", nullptr));
    std::string t = trace(dir);
    EXPECT_NE(std::string::npos, t.find("Successful load [libm.so.6]"));
    EXPECT_NE(std::string::npos, t.find("Found [cos]"));
    std::string prb = kltest::readFile(kltest::reportFileName(dir));
    EXPECT_NE(std::string::npos, prb.find("pProcAddr was NULL"));
    EXPECT_NE(std::string::npos, prb.find("no_such_entry"));
}

// The first preference wins. Both calls return 1, so the return value does not say whether the
// name was taken; libraryName does.
TEST(BindingNoLibrary, PreferenceIsRecordedOnceAndNamesCompareExactly) {
    std::string dir = start();
    EXPECT_EQ(1, klSetTransportPreference("hvclient")); // not "HVCLIENT": a library name
    EXPECT_STREQ("hvclient", klLIBControl.libraryName);
    EXPECT_EQ(1, klSetTransportPreference("HVSERVER"));
    EXPECT_STREQ("hvclient", klLIBControl.libraryName);
    std::string t = trace(dir);
    EXPECT_NE(std::string::npos, t.find("Non-Halvern library [hvclient]"));
    EXPECT_NE(std::string::npos, t.find("klLIBControl has already been initialised"));
    Rc r;
    klDynHVBACK(1, &r.cc, &r.rc);
    EXPECT_EQ(HVRC_LIBRARY_LOAD_ERROR, r.rc);
    // Read again, because the load happens in the queue call, after t was taken.
    EXPECT_NE(std::string::npos, trace(dir).find("About to load [hvclient]"));
}

// Loading and resolving are separate steps: libm.so.6 loads, so loadResult is 1, but its name is
// not one with known entry points, so entryPoints stays null and the caller gets the same 2 / 6000
// as for an absent library.
TEST(BindingNoLibrary, UnknownLibraryIsLoadedButItsEntriesAreNeverResolved) {
    std::string dir = start();
    ASSERT_EQ(1, klSetTransportPreference("libm.so.6"));
    Rc r;
    klDynHVCMIT(1, &r.cc, &r.rc);
    EXPECT_EQ(HVCC_FAILED, r.cc);
    EXPECT_EQ(HVRC_LIBRARY_LOAD_ERROR, r.rc);
    EXPECT_EQ(1, klLIBControl.loadResult);
    EXPECT_EQ(nullptr, klLIBControl.entryPoints);
    std::string t = trace(dir);
    EXPECT_NE(std::string::npos, t.find("Don't know the entry points for library [libm.so.6]"));
    EXPECT_NE(std::string::npos, t.find("kltxxdmc: HVRC_LIBRARY_LOAD_ERROR but LIBRARY found ..."));
    EXPECT_NE(std::string::npos, t.find("          means HVCMIT entry not established"));
    std::string prb = kltest::readFile(kltest::reportFileName(dir));
    EXPECT_NE(std::string::npos, prb.find("unknown transport library"));
}

// The dump labels of every wrapper, in and out, in their order; the failure path dumps the
// same items as a real call.
TEST(BindingNoLibrary, EveryWrapperDumpsItsItemsInOrder) {
    std::string dir = start();
    char qm[48];
    name48(qm, "QM");
    HCONN hc = 1;
    HOBJ ho = 2;
    HVCNO cno = HVCNO_DEFAULT;
    HVOD od = HVOD_DEFAULT;
    HVMD md = HVMD_DEFAULT;
    HVPMO pmo = HVPMO_DEFAULT;
    HVGMO gmo = HVGMO_DEFAULT;
    HVBO bo = HVBO_DEFAULT;
    char buf[8] = {0}, chars[8] = {0};
    int32_t len = 0, sel = 1, ia = 0;
    Rc r;
    const std::vector<std::string> cc = {"<<< HVCC: ", "<<< HVRC: "};
    // Takes its list by value and appends the two code labels, which close the output of each
    // wrapper.
    auto with = [&](std::vector<std::string> v) {
        v.insert(v.end(), cc.begin(), cc.end());
        return v;
    };
    // HVINQ and HVSET share these labels; HOBJ has no blank after its colon here, unlike in the
    // other wrappers.
    const std::vector<std::string> inqIn = {
        ">>> HCONN: ",        ">>> HOBJ:",      ">>> selectorCount: ",  ">>> selectors: ",
        ">>> intAttrCount: ", ">>> intAttrs: ", ">>> charAttrLength: ", ">>> charAttrs: "};
    // The handle label is a parameter because HVINQ writes it with a trailing blank and HVSET
    // without one.
    auto inqOut = [&](const char* hobj) {
        return with({"<<< HCONN: ", hobj,
                     "<<< selectorCount: ", "<<< selectors: ", "<<< intAttrCount: ",
                     "<<< intAttrs: ", "<<< charAttrLength: ", "<<< charAttrs: "});
    };
    // in and out hold the labels in the order written, which need not match between the two:
    // HVCLOSE has HOBJ before options on entry and after it on exit.
    struct Case {
        const char* call;
        std::function<void()> f;
        std::vector<std::string> in, out;
    } cases[] = {
        {"HVBACK", [&] { klDynHVBACK(hc, &r.cc, &r.rc); }, {">>> HCONN: "}, with({"<<< HCONN: "})},
        {"HVBEGIN",
         [&] { klDynHVBEGIN(hc, &bo, &r.cc, &r.rc); },
         {">>> HCONN: ", ">>> options: "},
         with({"<<< HCONN: ", "<<< options: "})},
        {"HVCLOSE",
         [&] { klDynHVCLOSE(hc, &ho, 0, &r.cc, &r.rc); },
         {">>> HCONN: ", ">>> HOBJ: ", ">>> options: "},
         with({"<<< HCONN: ", "<<< options: ", "<<< HOBJ: "})},
        {"HVCMIT", [&] { klDynHVCMIT(hc, &r.cc, &r.rc); }, {">>> HCONN: "}, with({"<<< HCONN: "})},
        {"HVCONN",
         [&] { klDynHVCONN(qm, &hc, &r.cc, &r.rc); },
         {">>> Queue Manager Name: "},
         with({"<<< Queue Manager Name: ", "<<< HCONN: "})},
        {"HVCONNX",
         [&] { klDynHVCONNX(qm, &cno, &hc, &r.cc, &r.rc); },
         {">>> Queue Manager Name: "},
         with({"<<< Queue Manager Name: ", "<<< options: ", "<<< HCONN: "})},
        {"HVDISC", [&] { klDynHVDISC(&hc, &r.cc, &r.rc); }, {">>> HCONN: "}, with({"<<< HCONN: "})},
        {"HVGET",
         [&] { klDynHVGET(hc, ho, &md, &gmo, 8, buf, &len, &r.cc, &r.rc); },
         {">>> HCONN: ", ">>> HOBJ: ", ">>> HVMD: ", ">>> HVGMO: ", ">>> bufferLength: ",
          ">>> dataLength: "},
         with({"<<< HCONN: ", "<<< HOBJ: ", "<<< HVMD: ", "<<< HVGMO: ", "<<< bufferLength: ",
               "<<< dataLength: ", "<<< buffer: "})},
        {"HVINQ", [&] { klDynHVINQ(hc, ho, 1, &sel, 1, &ia, 8, chars, &r.cc, &r.rc); }, inqIn,
         inqOut("<<< HOBJ: ")},
        {"HVOPEN",
         [&] { klDynHVOPEN(hc, &od, 0x20, &ho, &r.cc, &r.rc); },
         {">>> HCONN: ", ">>> HOBJ: ", ">>> HVOD: ", ">>> options: "},
         with({"<<< HCONN: ", "<<< HOBJ: ", "<<< HVOD: ", "<<< options: "})},
        {"HVPUT",
         [&] { klDynHVPUT(hc, ho, &md, &pmo, 8, buf, &r.cc, &r.rc); },
         {">>> HCONN: ", ">>> HOBJ: ", ">>> HVMD: ", ">>> HVPMO: ", ">>> bufferLength: ",
          ">>> buffer: "},
         with({"<<< HCONN: ", "<<< HOBJ: ", "<<< HVMD: ", "<<< HVPMO: ", "<<< bufferLength: ",
               "<<< buffer: "})},
        {"HVPUT1",
         [&] { klDynHVPUT1(hc, &od, &md, &pmo, 8, buf, &r.cc, &r.rc); },
         {">>> HCONN: ", ">>> HVOD: ", ">>> HVMD: ", ">>> HVPMO: ", ">>> bufferLength: ",
          ">>> buffer: "},
         with({"<<< HCONN: ", "<<< HVOD: ", "<<< HVMD: ", "<<< HVPMO: ", "<<< bufferLength: ",
               "<<< buffer: "})},
        {"HVSET", [&] { klDynHVSET(hc, ho, 1, &sel, 1, &ia, 8, chars, &r.cc, &r.rc); }, inqIn,
         inqOut("<<< HOBJ:")},
    };
    // All calls run first and the trace is read once; since each wrapper is called a single time,
    // its name is enough to find its block.
    for (auto& c : cases) c.f();
    // the labels written between a wrapper's entry and exit lines
    std::vector<std::string> lines = kltest::lines(trace(dir));
    for (auto& c : cases) {
        std::string entry = std::string("-->kltxxdmc: ") + c.call;
        std::string exit = std::string("<--kltxxdmc: ") + c.call + " (rc = (6000)";
        std::vector<std::string> labels;
        bool inside = false;
        for (const std::string& l : lines) {
            size_t at = l.find(entry);
            // Without the length test, HVCONN would also match the entry line of HVCONNX, and
            // HVPUT that of HVPUT1.
            if (at != std::string::npos && l.size() == at + entry.size()) {
                inside = true;
                continue;
            }
            if (!inside) continue;
            if (l.find(exit) != std::string::npos) break;
            // Drops whatever the trace puts before the marker but keeps the rest of the line, so a
            // value printed behind a label would break the comparison.
            size_t p = l.find(">>> ");
            if (p == std::string::npos) p = l.find("<<< ");
            if (p != std::string::npos) labels.push_back(l.substr(p));
        }
        // Compared as one sequence, so a missing, extra or swapped label fails.
        std::vector<std::string> want = c.in;
        want.insert(want.end(), c.out.begin(), c.out.end());
        EXPECT_EQ(want, labels) << c.call;
    }
}
