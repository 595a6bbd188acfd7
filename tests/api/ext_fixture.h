// Helpers of the extension-function tests: sessions over fixtures/api/ext.xml that find their
// handler libraries in the installation's handler directory (no directory given), the test
// handler library klxhandler.so loaded there, and a way to run a function inside a handler.
#pragma once
#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <string>

#include "api_fixture.h"
#include "klxhandler.h"

namespace apitest {

// The handler's view of one point: its value, context record and queue-call record.
struct Point {
    int value;
    klIpContext* context;
    klIpParms* parms;
};

class ExtTest : public ApiTest {
  protected:
    Codes c;
    // Called at every point the handler library registered; the handler's result.
    std::function<int(const Point&)> onPoint;

    void SetUp() override {
        prepare(false);
        installCallback(this);
    }
    void TearDown() override {
        installCallback(nullptr);
        ApiTest::TearDown();
    }

    // A closed session over ext.xml with the installation's handler directory.
    KLHSES extSession(const char* name = "EXT") {
        std::string fx = KLT_FIXTURES;
        copyFile(fx + "/api/ext.xml", dir + "/ext.xml");
        KLSESPATHS paths = {const_cast<char*>(dir.c_str()), const_cast<char*>("ext.xml"),
                            const_cast<char*>("klthost.xml"), nullptr};
        Codes k;
        KLHSES h = klSessCreateX(const_cast<char*>(name), &paths, &k.cc, &k.rr);
        EXPECT_EQ(C(0, 0), k);
        return h;
    }

    // One int property of any kind through the extension functions, or -99 when the call
    // failed.
    template <typename Get>
    static KLLONG intProp(Get get, int32_t h, KLLONG id) {
        KLLONG v = -99;
        return get(h, id, &v, nullptr, nullptr) ? v : -99;
    }
    static KLLONG srvInt(KLHSRV h, KLLONG id) { return intProp(klxSrvGetIntProp, h, id); }
    static KLLONG msgInt(KLHMSG h, KLLONG id) { return intProp(klxMsgGetIntProp, h, id); }
    static KLLONG polInt(KLHPOL h, KLLONG id) { return intProp(klxPolGetIntProp, h, id); }
    static KLLONG conInt(KLHCON h, KLLONG id) { return intProp(klxConGetIntProp, h, id); }

    // The allocation sequence of a receive buffer: sizes 8000, 100, 20000, 100 asked for;
    // what came back, whether the second kept the first's buffer (cleared) and the message
    // length after the last.
    struct Allocations {
        int rc[4] = {-1, -1, -1, -1};
        KLLONG size[4] = {-1, -1, -1, -1};
        unsigned char* buffer[4] = {};
        bool clearedOnReuse = false;
        KLLONG msgLen = -1, dataLen = -1;
    };
    static Allocations allocateSequence(KLHMSG m) {
        Allocations a;
        const KLLONG asked[] = {8000, 100, 20000, 100};
        for (int i = 0; i < 4; i++) {
            a.rc[i] = klxMsgAllocateMem(m, asked[i], &a.size[i], &a.buffer[i], nullptr, nullptr);
            if (a.rc[i] != 1) return a;
            if (i == 0) std::memset(a.buffer[0], 0xAB, (size_t)a.size[0]);
            if (i == 1) {
                a.clearedOnReuse = true;
                for (KLLONG k = 0; k < a.size[1]; k++) a.clearedOnReuse &= a.buffer[1][k] == 0;
            }
        }
        a.msgLen = msgInt(m, KLMSG_INT_MSG_LEN);
        a.dataLen = msgInt(m, KLMSG_INT_MSG_DATA_LEN);
        return a;
    }
    static void expectAllocations(const Allocations& a) {
        for (int i = 0; i < 4; i++) EXPECT_EQ(1, a.rc[i]) << i;
        EXPECT_EQ(8000, a.size[0]);
        EXPECT_EQ(8000, a.size[1]);
        EXPECT_EQ(20000, a.size[2]);
        EXPECT_EQ(5120, a.size[3]);
        EXPECT_EQ(a.buffer[0], a.buffer[1]);
        EXPECT_TRUE(a.clearedOnReuse);
        EXPECT_EQ(100, a.msgLen);
        EXPECT_EQ(0, a.dataLen);
    }

  private:
    static int trampoline(void* arg, int point, klIpContext* context, klIpParms* parms,
                          int* pSuppress, int* pCompletionCode, int* pReason) {
        (void)pSuppress, (void)pCompletionCode, (void)pReason;
        auto* self = static_cast<ExtTest*>(arg);
        return self->onPoint ? self->onPoint(Point{point, context, parms}) : 1;
    }
    // The library as the session loaded it: the same file, so the same copy.
    static void installCallback(ExtTest* self) {
        void* lib = dlopen(KLXH_PATH, RTLD_NOW);
        ASSERT_NE(nullptr, lib) << dlerror();
        auto set = reinterpret_cast<KlxhSetCallbackFn>(dlsym(lib, KLXH_SET_CALLBACK));
        ASSERT_NE(nullptr, set);
        set(self ? trampoline : nullptr, self);
    }
};

} // namespace apitest
