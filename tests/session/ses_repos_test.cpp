// Sessions on an XML repository: the shared cached tree, a repository that does not parse.
#include "ses_fixture.h"

using namespace sestest;

namespace {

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

} // namespace
