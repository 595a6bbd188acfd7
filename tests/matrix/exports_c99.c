/* Every row of the export table taken into a pointer of the type its signature says, in strict
   C99 with the public headers alone: a row whose roles disagree with the declaration, or a
   name no header declares, does not compile. */
#include "klphl.h"
#include "klt.h"

#define RI int
#define RV void
#define H int32_t
#define PH int32_t*
#define HP int32_t
#define HS int32_t
#define HM int32_t
#define L KLLONG
#define N KLLONG
#define BL KLLONG
#define PL KLLONG*
#define S const char*
#define SO char*
#define B const unsigned char*
#define BO unsigned char*
#define PB unsigned char**
#define E const KLELEM*
#define EO KLELEM*
#define PA const KLSESPATHS*
#define V void*
#define VD void
#define CC KLLONG*
#define RR KLLONG*
#define I int
#define CS const char*
#define PI const int*
#define FN klPhlFunction
#define EC KLERRCODE
#define EI KLERRI*

#define KLT_LIST(...) __VA_ARGS__
#define KLT_TYPED(name, ...) KLT_TYPED_(name, __VA_ARGS__)
#define KLT_TYPED_(name, result, ...)     \
    {                                     \
        result (*p)(__VA_ARGS__) = &name; \
        missing += p == 0;                \
    }
#define KLT_EXPORT(name, kind, family, signature) KLT_TYPED(name, KLT_LIST signature)

int main(void) {
    int missing = 0;
#include "kltexports.def"
    return missing != 0;
}
