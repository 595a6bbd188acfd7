// Every export of the table called from C++ the way a caller writes it: texts as string
// literals, data, element blocks, paths and codes as const objects. Compiled only, with
// -Werror -Wwrite-strings -pedantic, by each C++ compiler at hand: a read-only parameter that
// is not const does not compile. The class library's header is compiled with it.
#include "klphl.h"
#include "klt.h"
#include "kltclass.h"

namespace {

KLLONG value = 0, cc = 0, rr = 0;
int32_t handle = 0;
char text[8];
unsigned char bytes[8];
unsigned char* start = nullptr;
KLELEM block{};
KLERRCODE status{};
KLERRI info{};

const unsigned char kData[] = {'d', 'a', 't', 'a'};
const KLELEM kElement{};
const KLSESPATHS kPaths = {"data", "klt.xml", "klthost.xml", "handlers"};
const int kCode = 0;

int handler(void*, int, char*, int, int, char*, int, char*, int, klIpContext*, klIpParms*, int*,
            int*, int*) {
    return 1;
}

} // namespace

// The argument of each role.
#define ARG_H 0
#define ARG_PH &handle
#define ARG_HP 0
#define ARG_HS 0
#define ARG_HM 0
#define ARG_L 0
#define ARG_N -1
#define ARG_BL 8
#define ARG_PL &value
#define ARG_S "text"
#define ARG_SO text
#define ARG_B kData
#define ARG_BO bytes
#define ARG_PB &start
#define ARG_E &kElement
#define ARG_EO &block
#define ARG_PA &kPaths
#define ARG_V nullptr
#define ARG_VD
#define ARG_CC &cc
#define ARG_RR &rr
#define ARG_I 0
#define ARG_CS "trace text"
#define ARG_PI &kCode
#define ARG_FN handler
#define ARG_EC status
#define ARG_EI &info

// The arguments of a signature: its roles after the result, each made into its argument.
#define LIT_A1(r) ARG_##r
#define LIT_A2(r, ...) ARG_##r, LIT_A1(__VA_ARGS__)
#define LIT_A3(r, ...) ARG_##r, LIT_A2(__VA_ARGS__)
#define LIT_A4(r, ...) ARG_##r, LIT_A3(__VA_ARGS__)
#define LIT_A5(r, ...) ARG_##r, LIT_A4(__VA_ARGS__)
#define LIT_A6(r, ...) ARG_##r, LIT_A5(__VA_ARGS__)
#define LIT_A7(r, ...) ARG_##r, LIT_A6(__VA_ARGS__)
#define LIT_A8(r, ...) ARG_##r, LIT_A7(__VA_ARGS__)
#define LIT_A9(r, ...) ARG_##r, LIT_A8(__VA_ARGS__)
#define LIT_A10(r, ...) ARG_##r, LIT_A9(__VA_ARGS__)
#define LIT_A11(r, ...) ARG_##r, LIT_A10(__VA_ARGS__)
#define LIT_A12(r, ...) ARG_##r, LIT_A11(__VA_ARGS__)
#define LIT_A13(r, ...) ARG_##r, LIT_A12(__VA_ARGS__)
#define LIT_A14(r, ...) ARG_##r, LIT_A13(__VA_ARGS__)
#define LIT_A15(r, ...) ARG_##r, LIT_A14(__VA_ARGS__)
#define LIT_A16(r, ...) ARG_##r, LIT_A15(__VA_ARGS__)
#define LIT_COUNT(...) \
    LIT_NTH(__VA_ARGS__, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define LIT_NTH(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, n, ...) n
#define LIT_CAT(a, b) LIT_CAT_(a, b)
#define LIT_CAT_(a, b) a##b
#define LIT_ARGS(...) LIT_CAT(LIT_A, LIT_COUNT(__VA_ARGS__))(__VA_ARGS__)
#define LIT_LIST(...) __VA_ARGS__
#define LIT_CALL(...) LIT_CALL_(__VA_ARGS__)
#define LIT_CALL_(name, result, ...) name(LIT_ARGS(__VA_ARGS__));
#define KLT_EXPORT(name, kind, family, signature) LIT_CALL(name, LIT_LIST signature)

int main() {
#include "kltexports.def"
    return 0;
}
