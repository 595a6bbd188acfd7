/* Shorthands of the rows of kltjava.def, for the class sources that expand them; included
   last, right before the table. */
#ifndef KLTJROWS_H
#define KLTJROWS_H

#include "kltjframe.h"

#define H(i, obj) f.o[i] = kjHandle(&f, obj)    /* handle of an object argument */
#define T(i, obj) kjText(&f, i, obj, "value_")  /* text of a KlString argument */
#define TT(i, obj) kjTraceText(&f, i, obj)      /* tracer text */
#define ECCSID kjElementCcsid(&f)               /* element CCSID: the Java side's */
#define S(i) f.t[i].p                           /* the C string of text i */
#define LEN(i) kjLength(&f, i)                  /* its bytes before the first NUL */
#define ALEN(i) kjArrayLength(&f, i)            /* its array's length less 1 */
#define CC &f.cc, &f.rr                         /* completion and reason */
#define NAMEBUF KJ_NAME_BUFFER, &f.v[0], f.text /* 512-byte name buffer */
#define ERRBUF KJ_ERROR_BUFFER, &f.v[0], kjErrorBuffer(&f), &f.v[1]
#define NONE ((void)0)
/* Write-back rules: each a whole statement. */
#define IF_OK(stmt)          \
    do {                     \
        if (f.rc == 1) stmt; \
    } while (0) /* only after exactly TRUE */
#define INT_OK(holder) IF_OK(kjIntOut(&f, holder, f.v[0]))
#define INT_ALWAYS(holder) kjIntOut(&f, holder, f.v[0])
#define NAME_OK(obj) IF_OK(kjTextOut(&f, obj, "value_", f.text, KJ_NAME_BUFFER))
#define HANDLE_OUT(holder)                         \
    do {                                           \
        if (f.rc != 0) kjIntOut(&f, holder, f.rc); \
    } while (0)
#define LAST_OUT kjLastError(&f, st)
#define SETLAST_OUT(code) kjSetLastError(&f, code)

/* Only the rows of the class the including source is for. */
#define KJ_ONLY_Session(x)
#define KJ_ONLY_Policy(x)
#define KJ_ONLY_Sender(x)
#define KJ_ONLY_Message(x)
#define KJ_ONLY_Publisher(x)
#define KJ_ONLY_Receiver(x)
#define KJ_ONLY_Subscriber(x)
#define KJ_ONLY_DistributionList(x)
#define KJ_ONLY_Tracer(x)
#define KJN(cls, ...) KJ_ONLY_##cls(KJ_DEFINE(cls, __VA_ARGS__))
#define KJT(...) KJ_ONLY_Tracer(KJ_DEFINE_TRACE(__VA_ARGS__))

#endif
