// One binding per process: a session connects through the binding its policy names, the server
// binding HVSRV.so or the client binding HVCLI32.so. The process connects through the one its
// first open chose; a later session whose policy names the other one is refused (2/156) and
// stays closed, instead of being connected through the binding in use, and an Auto policy takes
// the binding in use. Each test runs in a process of its own.
#include <dlfcn.h>

#include "klsesint.h"
#include "ses_conn_fixture.h"

using namespace sesconn;

namespace {

// The connects that the client binding journalled (the fixture's journal is the server
// binding's).
std::vector<HVQMJOURNAL> clientConnects() {
    std::vector<HVQMJOURNAL> out;
    void* lib = dlopen("HVCLI32.so", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) return out;
    auto read = (decltype(&hvqmCtlJournalRead))dlsym(lib, "hvqmCtlJournalRead");
    HVQMJOURNAL j[64];
    int n = read != nullptr ? read(0, j, 64) : 0;
    for (int i = 0; i < n; i++)
        if (strcmp(j[i].call, "HVCONNX") == 0) out.push_back(j[i]);
    return out;
}

class SesBinding : public SesConn {
  protected:
    // The open of a session under the named policy of the fixture's repository.
    Codes openUnder(KLHSES* h, const char* sesName, const char* policyName) {
        *h = session(true, sesName);
        return open(*h, policy(*h, policyName));
    }
    static void expectRefused(KLHSES h, const Codes& c) {
        EXPECT_TRUE(is(c, 2, 156)) << c;
        EXPECT_EQ((std::vector<KLLONG>{2, 156, 0}), lastError(h));
        EXPECT_EQ(0, klSesFind(h)->isOpen);
        EXPECT_EQ(-1, klSesFind(h)->hSesConnection);
    }
};

TEST_F(SesBinding, ServerSessionFirstThenAClientSessionIsRefused) {
    KLHSES server, client, automatic;
    ASSERT_TRUE(is(openUnder(&server, "SERVER", "OPEN.SERVER"), 0, 0));
    EXPECT_EQ(1, count(calls(), "HVCONNX"));
    EXPECT_EQ(nullptr, dlopen("HVCLI32.so", RTLD_NOW | RTLD_NOLOAD));
    hvqmCtlJournalClear();
    Codes refused = openUnder(&client, "CLIENT", "OPEN.CLIENT");
    expectRefused(client, refused);
    EXPECT_EQ(0, count(calls(), "HVCONNX")); // nothing went through the server binding
    EXPECT_TRUE(is(openUnder(&automatic, "AUTO", "OPEN.AUTO"), 0, 0));
    EXPECT_EQ(1, count(calls(), "HVCONNX"));
    for (KLHSES* h : {&server, &client, &automatic}) EXPECT_TRUE(is(remove(h), 0, 0));
}

TEST_F(SesBinding, ClientSessionFirstThenAServerSessionIsRefused) {
    KLHSES client, server, automatic;
    ASSERT_TRUE(is(openUnder(&client, "CLIENT", "OPEN.CLIENT"), 0, 0));
    // through the client binding, which took the channel definition
    std::vector<HVQMJOURNAL> j = clientConnects();
    ASSERT_EQ(1u, j.size());
    EXPECT_STREQ("QM.LOGICAL", j[0].object);
    EXPECT_NE(nullptr, strstr(j[0].detail, "version=2 channel=CHL.ONE conname=host(1414)"))
        << j[0].detail;
    EXPECT_EQ(0, count(calls(), "HVCONNX"));
    Codes refused = openUnder(&server, "SERVER", "OPEN.SERVER");
    expectRefused(server, refused);
    EXPECT_EQ(1u, clientConnects().size());
    EXPECT_TRUE(is(openUnder(&automatic, "AUTO", "OPEN.AUTO"), 0, 0));
    EXPECT_EQ(2u, clientConnects().size());
    EXPECT_EQ(0, count(calls(), "HVCONNX"));
    for (KLHSES* h : {&client, &server, &automatic}) EXPECT_TRUE(is(remove(h), 0, 0));
}

} // namespace
