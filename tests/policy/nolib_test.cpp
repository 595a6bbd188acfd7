// Without a binding library every queue call answers 2/6000.
#include <string.h>

#include "con_fixture.h"
#include "klbind.h"

using namespace poltest;

// Names a binding library that does not exist, then opens a connection and checks that the open
// fails with the wrapper's reason 6000 as secondary code and that the object holds no connection
// handle.
TEST(ConNoLibrary, OpenFailsWithTheWrappersReason) {
    ASSERT_EQ(0, InitCommonServices("KLT", nullptr, nullptr));
    ASSERT_EQ(1, klSetTransportPreference("NO.SUCH.BINDING.DLL")); // the first choice stands
    KLERRCODE s;
    KLHPOL pol = klTzPolCreate(0, -1, (char*)"POL", &s);
    KLHCON h = klTzConCreate(0, -1, (char*)"QM1", &s);
    int id = KLCON_INT_TRP_TYPE, v = 2;
    klTzConSetIntProps(h, 1, &id, &v, &s);
    EXPECT_FALSE(klTzConOpen(h, pol, &s));
    EXPECT_EQ(KL_ERR_HALVERN_ERR, s.code);
    EXPECT_EQ(6000, s.secondary);
    EXPECT_EQ(-1, klTzConGetHvhConn(h, 0, &s));
}
