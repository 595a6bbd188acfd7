/* Recording fake of libklt.so for tests that check exact argument passing. A program links
   libkltfake.so before the libraries that call klt: its definitions of the C interface then
   take the place of the real ones. Every faked call is recorded as one text, its in-arguments
   in order (out-parameters left out): integers in decimal, NULL pointers as NULL, texts in
   double quotes with bytes outside 0x20..0x7E as \xHH, other pointers as "ptr", for instance
     klSndSend(67108865,0,0,0,0,NULL,50331649)
     klSesCreateSender(16777217,"SND.A")
   A call does what its script says (completion and reason code, the integer it stores through
   its out-parameter or returns as a handle, the text or bytes it copies out); unscripted calls
   succeed with value 0, the empty text and, for create calls, a fresh handle of the type.
   Callable from C (the Java bridge's tests use it too). */
#ifndef KLTFAKE_H
#define KLTFAKE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KLTFAKE_API __attribute__((visibility("default")))
#else
#define KLTFAKE_API
#endif

/* Forgets every script and every recorded call. */
KLTFAKE_API void klFakeReset(void);
/* Scripts the next unscripted call of the function fn (scripts of one function are used in
   the order given). textLen -1: text is NUL-terminated; text NULL: nothing copied out. A text
   copied into a caller's buffer fills it up to its length, with a NUL only when room is left. */
KLTFAKE_API void klFakeScript(const char* fn, int32_t compCode, int32_t reason, int32_t value,
                              const char* text, int32_t textLen);
/* Number of calls recorded, and the text of call i (from 0; "" when out of range). */
KLTFAKE_API int32_t klFakeCallCount(void);
KLTFAKE_API const char* klFakeCall(int32_t i);

#ifdef __cplusplus
}
#endif
#endif
