/* The frame every native of kltJava runs: entry and exit trace under "kltJava: <C function>",
   handles read from the Java objects' handle_ fields, texts converted by the Java objects'
   own toNativeBytes and fromNativeBytes, one call of the core library, write-back of results
   into holder objects and the status object, and a first-failure report (completion 2, reason
   500, 501 or 502) for every JNI step that fails. No native leaves a Java exception pending.

   The natives themselves are rows of kltjava.def; each class's source file expands the rows
   of its own class through KJN (and KJT for the tracer). */
#ifndef KLTJFRAME_H
#define KLTJFRAME_H

#include <jni.h>

#include "klt.h"

#define KJ_MASK 4096

/* Bridge reasons, always with completion 2. */
#define KJ_FIELD_MISSING 500 /* a field was missing or held nothing */
#define KJ_METHOD_FAILED 501 /* a method was missing, returned nothing, or no array was made */
#define KJ_CLASS_MISSING 502 /* an object's class was not obtained */

#define KJ_TEXTS 5
#define KJ_HANDLES 4
#define KJ_NAME_BUFFER 512
#define KJ_ERROR_BUFFER 513

/* One converted input text: the array toNativeBytes returned and its pinned elements. */
typedef struct kjText {
    jbyteArray array;
    jbyte* bytes;
    char* copy;   /* the bytes with a NUL appended, when the array had none at its end */
    char* p;      /* the C string handed to the core (NULL: no text) */
    jsize length; /* the array's length less its trailing NUL */
} kjInText;

/* One input byte array. */
typedef struct kjBytes {
    jbyteArray array;
    jbyte* bytes;
    jsize length;
} kjBytes;

typedef struct kjFrame {
    JNIEnv* env;
    jobject self;
    const char* label;
    int labelLength;
    KLLONG cc, rr;        /* completion and reason: the C call's, or the bridge's */
    int ok;               /* cleared by the first failed input */
    int stop;             /* tracer: a missing text ends the native without a report */
    int wbFailed;         /* a write-back failed: later ones are skipped */
    int rc;               /* the C function's result */
    KLHSES h;             /* handle of this */
    KLLONG o[KJ_HANDLES]; /* handles of object arguments */
    KLLONG v[2];          /* int results of the C call */
    kjInText t[KJ_TEXTS];
    kjBytes b;
    unsigned char* readBuffer;
    KLSESPATHS paths;
    char text[KJ_ERROR_BUFFER]; /* name, id or error text returned by the core */
    char elem[3][KJ_ERROR_BUFFER];
    char elemName[KJ_NAME_BUFFER + 1];
    int64_t block[16]; /* element block of the element natives */
} kjFrame;

/* Entry trace and the handle of this; 0 when the handle could not be read. */
int kjEnter(kjFrame* f, JNIEnv* env, jobject self, const char* label);
/* Releases the inputs, writes the status object, exit trace. */
void kjLeave(kjFrame* f, jobject status);
/* The tracer's reduced frame: no handle, no status, no entry or exit trace. */
void kjTraceStart(kjFrame* f, JNIEnv* env, jobject self, const char* label);
void kjRelease(kjFrame* f);

/* Inputs (each does nothing once an earlier input failed). */
KLLONG kjHandle(kjFrame* f, jobject obj);
void kjText(kjFrame* f, int i, jobject obj, const char* field);
void kjTraceText(kjFrame* f, int i, jobject obj);
void kjBytesIn(kjFrame* f, jbyteArray array);
KLSESPATHS* kjPaths(kjFrame* f);
/* One trace line with one number ("[KlNative] getHandle[%d]" and the like). */
void kjTraceInt(kjFrame* f, const char* format, int value);
/* The error-text buffer, cleared. */
char* kjErrorBuffer(kjFrame* f);
/* A check of the bridge's own before the call: refuses with the internal code's codes. */
void kjRefuse(kjFrame* f, int32_t code);
/* The read buffer of _klMsgReadBytes after the checks of length and array. */
unsigned char* kjReadBuffer(kjFrame* f, KLLONG readLength, jbyteArray data);
/* Element natives, topics and filters: the message's element CCSID set to the Java side's. */
void kjElementCcsid(kjFrame* f);
/* Element natives: the block for an add (texts 0..2) or for a get (three buffers). */
void kjElementTexts(kjFrame* f, jobject element);
void* kjElementIn(kjFrame* f);
void* kjElementOut(kjFrame* f);
/* The name of _klMsgGetNamedElement, cut to 512 bytes. */
void kjElementName(kjFrame* f, jobject name);
KLLONG kjElementNameLength(kjFrame* f);

/* Lengths of a converted text: up to its first NUL, or the array's length less 1. */
KLLONG kjLength(kjFrame* f, int i);
KLLONG kjArrayLength(kjFrame* f, int i);

/* Write-back (each does nothing after a failed write-back). */
void kjIntOut(kjFrame* f, jobject holder, KLLONG value);
void kjTextOut(kjFrame* f, jobject obj, const char* field, const char* text, int max);
void kjLastError(kjFrame* f, jobject status);
void kjSetLastError(kjFrame* f, int32_t handleError);
void kjIdOut(kjFrame* f, jbyteArray array, jobject holder, int32_t shortCode);
void kjBytesOut(kjFrame* f, jbyteArray array, const unsigned char* data, KLLONG length);
void kjElementBack(kjFrame* f, jobject element);

/* ---- the rows ----------------------------------------------------------------------------
   KJN(class, native, label, (Java parameters), inputs, (C call), write-back)
     class      KlNative<class>; native: the Java name without its underscore, with the long
                JNI suffix for overloads; label: the C function of the trace label
     inputs     statements over the frame f run in order; a failed one stops the rest
     C call     its result goes to f.rc; made only when every input succeeded
     write-back statements run after the call
   KJT(native, (Java parameters), inputs, core call): a tracer native. */
#define KJ_PARAMS(...) , ##__VA_ARGS__
#define KJ_NAME(cls, native) Java_com_ostrel_hv_klt_KlNative##cls##__1##native

#define KJ_DEFINE(cls, native, label, params, inputs, call, writeback)                       \
    JNIEXPORT void JNICALL KJ_NAME(cls, native)(JNIEnv * env, jobject self KJ_PARAMS params, \
                                                jobject st) {                                \
        kjFrame f;                                                                           \
        if (kjEnter(&f, env, self, "kltJava: " #label)) {                                    \
            inputs;                                                                          \
            if (f.ok) {                                                                      \
                f.rc = (int)call;                                                            \
                writeback;                                                                   \
            }                                                                                \
        }                                                                                    \
        kjLeave(&f, st);                                                                     \
    }

#define KJ_DEFINE_TRACE(native, params, inputs, call)                                             \
    JNIEXPORT void JNICALL KJ_NAME(Tracer, native)(JNIEnv * env, jobject self KJ_PARAMS params) { \
        kjFrame f;                                                                                \
        kjTraceStart(&f, env, self, "kltJava: " #native);                                         \
        inputs;                                                                                   \
        if (f.ok && !f.stop) call;                                                                \
        kjRelease(&f);                                                                            \
    }

#endif
