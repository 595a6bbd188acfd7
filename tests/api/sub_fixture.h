// Sessions over the repository of the subscriber-receiver, topic, element-block and encoding
// tests (sub.xml, on the queues of Api2Test), and the element block built field by field.
#pragma once
#include <cstring>
#include <string>

#include "api2_fixture.h"

namespace apitest {

class SubApiTest : public Api2Test {
  protected:
    void SetUp() override {
        Api2Test::SetUp();
        klSesDelete(&ses, nullptr, nullptr);
        ses = subSession("SUB");
        wait = policy("POL.SUB.WAIT");
    }

    // A session over sub.xml, opened unless asked not to be.
    KLHSES subSession(const char* name, bool open = true) {
        KLHSES h = newSession(name, "api/sub.xml");
        Codes o;
        if (open) {
            EXPECT_EQ(1, klSesOpen(h, 0, &o.cc, &o.rr)) << o;
        }
        return h;
    }

    // A message handle left by a delete (-1).
    KLHMSG deletedMessage() {
        KLHMSG h = message("GONE");
        Codes k;
        EXPECT_EQ(1, klSesDeleteMessage(ses, &h, &k.cc, &k.rr)) << k;
        return h;
    }

    // The last error of an object as its query reports it.
    template <typename F>
    static Codes lastOf(F query, int32_t h) {
        Codes l;
        KLLONG secondary = 0, textLength = 0;
        query(h, 0, &textLength, nullptr, &secondary, &l.cc, &l.rr);
        return l;
    }
};

// An element block; the buffers the test points it at stay the test's.
inline KLELEM elemBlock() {
    KLELEM e;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.strucId, KLELEM_STRUC_ID, sizeof e.strucId);
    e.version = KLELEM_VERSION_1;
    return e;
}

// A block for an add of NUL-terminated texts (type NULL: "string").
inline KLELEM addBlock(const char* name, const char* value, const char* type = nullptr) {
    KLELEM e = elemBlock();
    e.nameLength = e.valueLength = e.typeLength = -1;
    e.pName = const_cast<char*>(name);
    e.pValue = const_cast<char*>(value);
    e.pType = const_cast<char*>(type);
    return e;
}

} // namespace apitest
