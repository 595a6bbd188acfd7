// Objects of a session with an active XML repository: names the repository does not define
// are created with their defaults and the type's warning (a distribution list fails), names
// beginning "KLT.SYSTEM." and messages are never looked up.
#include "ses_fixture.h"

using namespace sestest;

namespace {

typedef CreateFn GetFn;

TEST(SesRepository, UndefinedNamesAndNamesNeverLookedUp) {
    std::string dir = dataDir();
    copyFile(fixture("klt.xml"), dir + "/klt.xml");
    KLHSES h = newSession();
    ASSERT_EQ(1, record(h)->repositoryActive);
    ASSERT_NE(nullptr, record(h)->pRpsTree);
    struct Case {
        const char* what;
        CreateFn create;
        GetFn get;
        const char* name;
        KLLONG cc, rr;
    } cases[] = {
        {"policy", klSesCreatePolicy, klSesGetPolicyHandle, "POL.NONE", 1, 405},
        {"sender", klSesCreateSender, klSesGetSenderHandle, "SND.NONE", 1, 406},
        {"receiver", klSesCreateReceiver, klSesGetReceiverHandle, "RCV.NONE", 1, 407},
        {"publisher", klSesCreatePublisher, klSesGetPublisherHandle, "PUB.NONE", 1, 409},
        {"subscriber", klSesCreateSubscriber, klSesGetSubscriberHandle, "SUB.NONE", 1, 410},
        {"list", klSesCreateDistList, klSesGetDistListHandle, "DL.NONE", 2, 408},
        {"blank list", klSesCreateDistList, klSesGetDistListHandle, "", 2, 408},
        {"message", klSesCreateMessage, klSesGetMessageHandle, "MSG.NONE", 0, 0},
        {"policy KLT.SYSTEM.", klSesCreatePolicy, klSesGetPolicyHandle, "KLT.SYSTEM.P", 0, 0},
        {"sender KLT.SYSTEM.", klSesCreateSender, klSesGetSenderHandle, "KLT.SYSTEM.S", 0, 0},
        {"subscriber KLT.SYSTEM.", klSesCreateSubscriber, klSesGetSubscriberHandle,
         "KLT.SYSTEM.SUB", 0, 0},
        {"blank publisher", klSesCreatePublisher, klSesGetPublisherHandle, "", 0, 0},
        {"list KLT.SYSTEM.", klSesCreateDistList, klSesGetDistListHandle, "KLT.SYSTEM.DL", 0, 0},
    };
    for (const auto& c : cases) {
        KLLONG cc = -1, rr = -1;
        int32_t obj = c.create(h, const_cast<char*>(c.name), &cc, &rr);
        EXPECT_EQ(c.cc, cc) << c.what;
        EXPECT_EQ(c.rr, rr) << c.what;
        EXPECT_EQ(c.cc != 2, obj != 0) << c.what;
        KLLONG lc, lr;
        const char* dflt = c.create == klSesCreateDistList ? "DEFAULT.DISTRIBUTION.LIST.NAME"
                                                           : "KLT.SYSTEM.PUBLISHER";
        int32_t found = c.get(h, const_cast<char*>(*c.name ? c.name : dflt), &lc, &lr);
        EXPECT_EQ(c.cc != 2 ? obj : 0, found) << c.what;
    }
    EXPECT_EQ(1, liveLists());   // only the KLT.SYSTEM. list lives
    KLLONG cc, rr;
    EXPECT_TRUE(klSesDelete(&h, &cc, &rr));
    EXPECT_EQ(0, liveServices());
    EXPECT_EQ(0, livePolicies());
}

// A second session on the same repository and host file shares the cached tree, loaded
// already; deleting one leaves the other's tree usable.
TEST(SesRepository, SharedTree) {
    std::string dir = dataDir();
    copyFile(fixture("klt.xml"), dir + "/klt.xml");
    KLHSES a = newSession("A"), b = newSession("B");
    EXPECT_EQ(record(a)->pRpsTree, record(b)->pRpsTree);
    KLLONG cc, rr;
    klSesDelete(&a, &cc, &rr);
    EXPECT_NE(0, klSesCreateSender(b, const_cast<char*>("SND.X"), &cc, &rr));
    EXPECT_EQ(406, rr);
    klSesDelete(&b, &cc, &rr);
}

// Creation with a repository that does not parse fails and leaves nothing.
TEST(SesRepository, CreationFailsOnABrokenRepository) {
    std::string dir = dataDir();
    sestest::writeFile(dir + "/klt.xml", "<Repository><Policy></Repository>");
    KLLONG cc, rr;
    EXPECT_EQ(0, klSesCreate(const_cast<char*>("BROKEN"), &cc, &rr));
    EXPECT_EQ(2, cc);
    EXPECT_EQ(0, liveServices());
    EXPECT_EQ(0, livePolicies());
}

}  // namespace
