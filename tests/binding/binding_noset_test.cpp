// Binding to a server library that lacks HVSET.
#include "binding_util.h"

using namespace bindtest;

// Shows that one entry absent from a loaded library costs only the calls that need it. The connect
// binds the table with a null slot for HVSET; HVSET and HVINQ are then called with the same handle
// and selector, so the missing entry is what separates failure from success. Trace and report must
// name HVSET.
TEST(BindingWithoutSet, OnlyTheMissingEntryFails) {
    std::string dir = start();
    ASSERT_TRUE(kltest::defineQmgrIn("HVSRV.so"));
    char qm[48];
    name48(qm, "");
    HCONN hc = 0;
    Rc r;
    klDynHVCONN(qm, &hc, &r.cc, &r.rc);
    ASSERT_EQ(HVCC_OK, r.cc) << r.rc;
    EXPECT_EQ(nullptr, klHvEntryTable[KL_SLOT_HVSET]);
    for (int i = 0; i < KL_SLOT_HVSET; i++)
        EXPECT_NE(nullptr, klHvEntryTable[i]) << klHvEntryNames[i];
    HVOD od = HVOD_DEFAULT;
    od.ObjectType = HVOT_Q_MGR;
    HOBJ ho = 0;
    klDynHVOPEN(hc, &od, HVOO_INQUIRE, &ho, &r.cc, &r.rc);
    ASSERT_EQ(HVCC_OK, r.cc);
    int32_t sel = HVIA_PLATFORM, v = 0;
    klDynHVSET(hc, ho, 1, &sel, 1, &v, 0, nullptr, &r.cc, &r.rc);
    EXPECT_EQ(HVCC_FAILED, r.cc);
    EXPECT_EQ(HVRC_LIBRARY_LOAD_ERROR, r.rc);
    klDynHVINQ(hc, ho, 1, &sel, 1, &v, 0, nullptr, &r.cc, &r.rc);
    EXPECT_EQ(HVCC_OK, r.cc);
    EXPECT_EQ(HVPL_UNIX, v);
    std::string t = trace(dir);
    // Counted once although several wrappers ran: the calls whose slots are filled do not log it.
    EXPECT_EQ(1u, count(t, "kltxxdmc: HVRC_LIBRARY_LOAD_ERROR but LIBRARY found ..."));
    EXPECT_EQ(1u, count(t, "          means HVSET entry not established"));
    EXPECT_NE(std::string::npos, t.find(">>> HOBJ:\n")); // the set and inquire labels
    EXPECT_NE(std::string::npos, t.find("<<< HOBJ:\n"));
    std::string prb = kltest::readFile(kltest::reportFileName(dir));
    EXPECT_NE(std::string::npos, prb.find("HVSET"));
    klDynHVDISC(&hc, &r.cc, &r.rc);
}
