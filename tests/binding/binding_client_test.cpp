// Binding with only the client library on the search path.
#include "binding_util.h"
#include "hvqmctl.h"

using namespace bindtest;

// Makes a connect with no transport preference set and only the client library to be found, so the
// automatic choice falls through from the failed server load to the client. That one connect
// drives the load, fills klHvEntryTable and produces the journal entry and trace lines that the
// checks then read. A second connect, through the library already bound, covers a rejected channel
// definition.
TEST(BindingClientOnly, AutomaticChoiceBindsTheClientLibrary) {
    std::string dir = start();
    ASSERT_TRUE(kltest::defineQmgrIn("HVCLI32.so"));
    char qm[48];
    name48(qm, "");
    HVCD cd;
    memset(&cd, 0, sizeof cd);
    // Copies 11 characters without a terminator; the memset above supplies the zeros.
    memcpy(cd.ChannelName, "KLT.CHANNEL", 11);
    cd.Version = HVCD_VERSION_6;
    cd.ChannelType = HVCHT_CLNTCONN;
    cd.TransportType = HVXPT_TCP;
    cd.StrucLength = HVCD_LENGTH_6;
    strcpy(cd.ConnectionName, "127.0.0.1(1414)");
    HVCNO cno = HVCNO_DEFAULT;
    cno.Version = HVCNO_VERSION_2;
    cno.ClientConnPtr = &cd;
    HCONN hc = -1;
    Rc r;
    klDynHVCONNX(qm, &cno, &hc, &r.cc, &r.rc);
    ASSERT_EQ(HVCC_OK, r.cc) << r.rc;
    // RTLD_NOLOAD only yields a handle for a library already resident, so the test cannot satisfy
    // its own check by loading it.
    void* client = dlopen("HVCLI32.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, client);
    EXPECT_EQ(client, klLIBControl.module);
    EXPECT_EQ(nullptr, dlopen("HVSRV.so", RTLD_NOW | RTLD_NOLOAD));
    EXPECT_EQ(dlsym(client, "HVPUT"), klHvEntryTable[KL_SLOT_HVPUT]);
    auto read = (decltype(&hvqmCtlJournalRead))dlsym(client, "hvqmCtlJournalRead");
    ASSERT_NE(nullptr, read);
    HVQMJOURNAL j[4];
    ASSERT_EQ(1, read(0, j, 4));
    EXPECT_STREQ("HVCONNX", j[0].call);
    EXPECT_NE(nullptr, strstr(j[0].detail, "channel=KLT.CHANNEL"));
    EXPECT_NE(nullptr, strstr(j[0].detail, "conname=127.0.0.1(1414)"));
    std::string t = trace(dir);
    EXPECT_NE(std::string::npos, t.find("Defaulting behaviour, about to load [HVCLI32.DLL]"));
    EXPECT_NE(std::string::npos, t.find("klLoadTransportLibrary() (rc = KL_ERR_OK)"));
    EXPECT_FALSE(kltest::exists(kltest::reportFileName(dir))); // the failed server load is no fault
    klDynHVDISC(&hc, &r.cc, &r.rc);
    EXPECT_EQ(HVCC_OK, r.cc);
    cd.ChannelType = 1; // not a client-connection channel
    klDynHVCONNX(qm, &cno, &hc, &r.cc, &r.rc);
    EXPECT_EQ(HVCC_FAILED, r.cc);
    EXPECT_EQ(HVRC_CLIENT_CONN_ERROR, r.rc);
}
