/* The native call frame of kltJava: handles, texts, byte arrays and holders between the Java
   objects and the core library, the status object, and a first-failure report for every JNI
   step that fails. Every JNI call that can raise an exception is followed by a check, which
   describes and clears what is pending; class and string references are deleted as soon as
   they have served, so that a native never holds more than a few local references. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kltjframe.h"

#define TO_NATIVE "toNativeBytes"
#define TO_NATIVE_SIG "(Ljava/lang/String;)[B"
#define FROM_NATIVE "fromNativeBytes"
#define FROM_NATIVE_SIG "([B)Ljava/lang/String;"
#define STRING_SIG "Ljava/lang/String;"
#define TEXT_CCSID "textCcsid"
#define TEXT_CCSID_SIG "()I"

void kjTraceInt(kjFrame* f, const char* format, int value) {
    char line[128];
    snprintf(line, sizeof line, format, value);
    klExtTraceText(KJ_MASK, line);
}

/* Describes and clears a pending exception; 1 when there was one. */
static int clearException(JNIEnv* env) {
    if (!(*env)->ExceptionCheck(env)) return 0;
    (*env)->ExceptionDescribe(env);
    (*env)->ExceptionClear(env);
    return 1;
}

/* A failed JNI step: completion 2 with the bridge reason, one first-failure report. */
static void fail(kjFrame* f, int probe, int reason, const char* c1, const char* c2,
                 const char* c3) {
    clearException(f->env);
    f->cc = 2;
    f->rr = reason;
    klExtPRBX(KJ_MASK, f->label, probe, reason, 2, c1, c2, c3);
}

static void dropRef(JNIEnv* env, jobject ref) {
    if (ref != NULL) (*env)->DeleteLocalRef(env, ref);
}

/* The completion and reason of an internal code. */
static void setCodes(kjFrame* f, int32_t code) {
    KLERRCODE st = {1, code, 0, 0};
    KLERRI info;
    memset(&info, 0, sizeof info);
    memcpy(info.id, "KLERRI\0\0", 8);
    info.version = 1;
    info.length = (int32_t)sizeof info;
    klErrTranslate(st, &info);
    f->cc = info.completion;
    f->rr = info.reason;
}

void kjRefuse(kjFrame* f, int32_t code) {
    setCodes(f, code);
    f->ok = 0;
}

static void start(kjFrame* f, JNIEnv* env, jobject self, const char* label) {
    memset(f, 0, offsetof(kjFrame, text));
    f->env = env;
    f->self = self;
    f->label = label;
    f->labelLength = (int)strlen(label);
    f->ok = 1;
}

/* ---- inputs ------------------------------------------------------------------------------ */
static KLLONG readHandle(kjFrame* f, jobject obj) {
    JNIEnv* env = f->env;
    jclass cls = (*env)->GetObjectClass(env, obj);
    if (cls == NULL) {
        fail(f, 117, KJ_CLASS_MISSING, "Unknown base CLASS", "", "");
        f->ok = 0;
        return 0;
    }
    jfieldID id = (*env)->GetFieldID(env, cls, "handle_", "I");
    dropRef(env, cls);
    if (id == NULL) {
        fail(f, 118, KJ_FIELD_MISSING, "Unknown FIELD", "handle_", "I");
        f->ok = 0;
        return 0;
    }
    KLLONG h = (*env)->GetIntField(env, obj, id);
    kjTraceInt(f, "[KlNative] getHandle[%d]", h);
    return h;
}

KLLONG kjHandle(kjFrame* f, jobject obj) { return f->ok && obj != NULL ? readHandle(f, obj) : 0; }

int kjEnter(kjFrame* f, JNIEnv* env, jobject self, const char* label) {
    start(f, env, self, label);
    klExtTraceEntry(KJ_MASK, label, f->labelLength);
    f->h = readHandle(f, self);
    return f->ok;
}

void kjTraceStart(kjFrame* f, JNIEnv* env, jobject self, const char* label) {
    start(f, env, self, label);
}

/* A text that the code page texts cross in cannot hold (toNativeBytes threw a character
   coding exception) is the caller's input, not a failure of the bridge: the call is refused
   with the code page's reason, without a report. 1 when so, the exception cleared. */
static int unencodable(kjFrame* f) {
    JNIEnv* env = f->env;
    jthrowable e = (*env)->ExceptionOccurred(env);
    if (e == NULL) return 0;
    (*env)->ExceptionClear(env);
    jclass coding = (*env)->FindClass(env, "java/nio/charset/CharacterCodingException");
    int is = coding != NULL && (*env)->IsInstanceOf(env, e, coding);
    if (coding == NULL) (*env)->ExceptionClear(env);
    dropRef(env, coding);
    if (!is) {
        (*env)->Throw(env, e); /* described and cleared with the report as before */
        dropRef(env, e);
        return 0;
    }
    dropRef(env, e);
    klExtTraceText(KJ_MASK, "Text holds a character its code page cannot hold");
    kjRefuse(f, KL_ERR_CODEPAGE_NOT_SUPPORTED);
    return 1;
}

/* The String in obj's field as the array toNativeBytes made of it; NULL after a report. */
static jbyteArray toNative(kjFrame* f, jobject obj, const char* field) {
    JNIEnv* env = f->env;
    jclass oc = (*env)->GetObjectClass(env, obj);
    jclass sc = (*env)->GetObjectClass(env, f->self);
    jfieldID fid = NULL;
    jmethodID mid = NULL;
    if (oc == NULL || sc == NULL) {
        fail(f, 107, KJ_CLASS_MISSING, "Unknown CLASS", "", "");
    } else if ((fid = (*env)->GetFieldID(env, oc, field, STRING_SIG)) == NULL) {
        fail(f, 108, KJ_FIELD_MISSING, "Unknown String FIELD", field, "");
    } else if ((mid = (*env)->GetMethodID(env, sc, TO_NATIVE, TO_NATIVE_SIG)) == NULL) {
        fail(f, 109, KJ_METHOD_FAILED, "Unknown METHOD", TO_NATIVE, TO_NATIVE_SIG);
    }
    dropRef(env, oc);
    dropRef(env, sc);
    if (mid == NULL) return NULL;
    jobject str = (*env)->GetObjectField(env, obj, fid);
    if (str == NULL) {
        fail(f, 110, KJ_FIELD_MISSING, "GetObjectField failed", "", "");
        return NULL;
    }
    jbyteArray array = (jbyteArray)(*env)->CallObjectMethod(env, f->self, mid, str);
    dropRef(env, str);
    if (unencodable(f)) {
        dropRef(env, array);
        return NULL;
    }
    if ((*env)->ExceptionCheck(env) || array == NULL) {
        dropRef(env, array);
        fail(f, 111, KJ_METHOD_FAILED, "METHOD call failed", TO_NATIVE, TO_NATIVE_SIG);
        return NULL;
    }
    return array;
}

/* Pins the array's bytes as text i; an array without a NUL at its end is copied with one,
   so that the core never reads past it. */
static int pinText(kjFrame* f, int i, jbyteArray array) {
    JNIEnv* env = f->env;
    kjInText* t = &f->t[i];
    jsize n = (*env)->GetArrayLength(env, array);
    t->array = array;
    t->bytes = (*env)->GetByteArrayElements(env, array, NULL);
    if (t->bytes == NULL) {
        fail(f, 111, KJ_METHOD_FAILED, "GetByteArrayElements failed", TO_NATIVE, TO_NATIVE_SIG);
        return 0;
    }
    if (n > 0 && t->bytes[n - 1] == 0) {
        t->p = (char*)t->bytes;
        t->length = n - 1;
        return 1;
    }
    t->copy = malloc((size_t)n + 1);
    if (t->copy == NULL) {
        kjRefuse(f, KL_ERR_INSUFFICIENT_MEMORY);
        return 0;
    }
    memcpy(t->copy, t->bytes, (size_t)n);
    t->copy[n] = 0;
    t->p = t->copy;
    t->length = n;
    return 1;
}

void kjText(kjFrame* f, int i, jobject obj, const char* field) {
    if (!f->ok || obj == NULL) return;
    jbyteArray array = toNative(f, obj, field);
    if (array == NULL || !pinText(f, i, array)) f->ok = 0;
}

void kjTraceText(kjFrame* f, int i, jobject obj) {
    if (!f->ok || f->stop) return;
    if (obj == NULL)
        f->stop = 1;
    else
        kjText(f, i, obj, "value_");
}

KLLONG kjLength(kjFrame* f, int i) { return f->t[i].p ? (KLLONG)strlen(f->t[i].p) : 0; }

KLLONG kjArrayLength(kjFrame* f, int i) { return f->t[i].p ? (KLLONG)f->t[i].length : 0; }

void kjBytesIn(kjFrame* f, jbyteArray array) {
    JNIEnv* env = f->env;
    if (!f->ok || array == NULL) return;
    f->b.length = (*env)->GetArrayLength(env, array);
    f->b.bytes = (*env)->GetByteArrayElements(env, array, NULL);
    if (f->b.bytes == NULL && (f->b.length > 0 || (*env)->ExceptionCheck(env))) {
        fail(f, 111, KJ_METHOD_FAILED, "GetByteArrayElements failed", "", "");
        f->ok = 0;
        return;
    }
    f->b.array = array;
}

KLSESPATHS* kjPaths(kjFrame* f) {
    const char** member[4] = {&f->paths.dataPath, &f->paths.repositoryFile, &f->paths.localHostFile,
                              &f->paths.polHandlerPath};
    for (int i = 0; i < 4; i++) {
        char* p = f->t[i + 1].p;
        *member[i] = p != NULL && p[0] != 0 ? p : NULL;
    }
    return &f->paths;
}

char* kjErrorBuffer(kjFrame* f) {
    memset(f->text, 0, sizeof f->text);
    return f->text;
}

unsigned char* kjReadBuffer(kjFrame* f, KLLONG readLength, jbyteArray data) {
    JNIEnv* env = f->env;
    if (!f->ok) return NULL;
    if (readLength > 0 && data == NULL) {
        kjRefuse(f, KL_ERR_DATA_BUFF_PTR_ERR);
    } else if (readLength > 0 && readLength > (*env)->GetArrayLength(env, data)) {
        kjRefuse(f, KL_ERR_DATA_BUFF_LEN_ERR);
    } else if ((f->readBuffer = malloc(readLength > 0 ? (size_t)readLength : 1)) == NULL) {
        kjRefuse(f, KL_ERR_INSUFFICIENT_MEMORY);
    }
    return f->readBuffer;
}

/* The message's element CCSID set to the CCSID of the code page the Java side converts texts
   in (its textCcsid), so that element names, values and types, topics and filters cross whole
   whatever the session's default CCSID. Run after the texts were converted; a code page the
   library cannot convert fails the call with the library's codes. */
void kjElementCcsid(kjFrame* f) {
    JNIEnv* env = f->env;
    if (!f->ok) return;
    jclass sc = (*env)->GetObjectClass(env, f->self);
    jmethodID mid = sc != NULL ? (*env)->GetMethodID(env, sc, TEXT_CCSID, TEXT_CCSID_SIG) : NULL;
    dropRef(env, sc);
    if (mid == NULL) {
        fail(f, 121, KJ_METHOD_FAILED, "Unknown METHOD", TEXT_CCSID, TEXT_CCSID_SIG);
        f->ok = 0;
        return;
    }
    jint ccsid = (*env)->CallIntMethod(env, f->self, mid);
    if ((*env)->ExceptionCheck(env)) {
        fail(f, 122, KJ_METHOD_FAILED, "METHOD call failed", TEXT_CCSID, TEXT_CCSID_SIG);
        f->ok = 0;
        return;
    }
    if (!klMsgSetElementCCSID(f->h, ccsid, &f->cc, &f->rr)) f->ok = 0;
}

/* ---- write-back ---------------------------------------------------------------------------- */
/* An int field of obj; 0 after a report. */
static int setInt(kjFrame* f, jobject obj, const char* field, KLLONG value) {
    JNIEnv* env = f->env;
    jclass cls = (*env)->GetObjectClass(env, obj);
    if (cls == NULL) {
        fail(f, 103, KJ_CLASS_MISSING, "Unknown CLASS", "", "");
        f->wbFailed = 1;
        return 0;
    }
    jfieldID id = (*env)->GetFieldID(env, cls, field, "I");
    dropRef(env, cls);
    if (id == NULL) {
        fail(f, 104, KJ_FIELD_MISSING, "Unknown Integer FIELD", field, "");
        f->wbFailed = 1;
        return 0;
    }
    kjTraceInt(f, "[KlNative] setInt[%d]", value);
    (*env)->SetIntField(env, obj, id, value);
    return 1;
}

void kjIntOut(kjFrame* f, jobject holder, KLLONG value) {
    if (!f->wbFailed && holder != NULL) setInt(f, holder, "value_", value);
}

/* The String fromNativeBytes makes of the bytes; NULL after a report. */
static jobject fromNative(kjFrame* f, jmethodID mid, const char* text, jsize n) {
    JNIEnv* env = f->env;
    jbyteArray array = (*env)->NewByteArray(env, n);
    if (array == NULL) {
        fail(f, 115, KJ_METHOD_FAILED, "NewByteArray failed", FROM_NATIVE, FROM_NATIVE_SIG);
        return NULL;
    }
    (*env)->SetByteArrayRegion(env, array, 0, n, (const jbyte*)text);
    clearException(env);
    jobject str = (*env)->CallObjectMethod(env, f->self, mid, array);
    dropRef(env, array);
    if ((*env)->ExceptionCheck(env) || str == NULL) {
        dropRef(env, str);
        fail(f, 116, KJ_METHOD_FAILED, "METHOD call failed", FROM_NATIVE, FROM_NATIVE_SIG);
        return NULL;
    }
    return str;
}

void kjTextOut(kjFrame* f, jobject obj, const char* field, const char* text, int max) {
    JNIEnv* env = f->env;
    if (f->wbFailed || obj == NULL || f->self == NULL) return;
    jclass oc = (*env)->GetObjectClass(env, obj);
    jclass sc = (*env)->GetObjectClass(env, f->self);
    jfieldID fid = NULL;
    jmethodID mid = NULL;
    if (oc == NULL || sc == NULL) {
        fail(f, 112, KJ_CLASS_MISSING, "Unknown CLASS", "", "");
    } else if ((fid = (*env)->GetFieldID(env, oc, field, STRING_SIG)) == NULL) {
        fail(f, 113, KJ_FIELD_MISSING, "Unknown String FIELD", field, "");
    } else if ((mid = (*env)->GetMethodID(env, sc, FROM_NATIVE, FROM_NATIVE_SIG)) == NULL) {
        fail(f, 114, KJ_METHOD_FAILED, "Unknown METHOD", FROM_NATIVE, FROM_NATIVE_SIG);
    }
    dropRef(env, oc);
    dropRef(env, sc);
    /* A name that fills its buffer has no NUL: the text is bounded by the buffer. */
    jobject str = mid != NULL ? fromNative(f, mid, text, (jsize)strnlen(text, (size_t)max)) : NULL;
    if (str == NULL) {
        f->wbFailed = 1;
        return;
    }
    (*env)->SetObjectField(env, obj, fid, str);
    dropRef(env, str);
}

void kjLastError(kjFrame* f, jobject status) {
    if (status != NULL && setInt(f, status, "reasonCode2_", f->v[1]))
        kjTextOut(f, status, "statusText_", f->text, KJ_ERROR_BUFFER - 1);
}

void kjSetLastError(kjFrame* f, int32_t handleError) {
    if (f->rc == 0) setCodes(f, handleError);
}

void kjBytesOut(kjFrame* f, jbyteArray array, const unsigned char* data, KLLONG length) {
    JNIEnv* env = f->env;
    if (f->wbFailed || array == NULL || length <= 0) return;
    jsize n = (*env)->GetArrayLength(env, array);
    (*env)->SetByteArrayRegion(env, array, 0, length < n ? length : n, (const jbyte*)data);
    clearException(env);
}

/* An id of the core's 512-byte buffer: bytes and length, or, for an array shorter than the
   id, the length alone and the short buffer's code. */
void kjIdOut(kjFrame* f, jbyteArray array, jobject holder, int32_t shortCode) {
    JNIEnv* env = f->env;
    KLLONG length = f->v[0] < KJ_NAME_BUFFER ? f->v[0] : KJ_NAME_BUFFER;
    if (array != NULL && length > (*env)->GetArrayLength(env, array)) {
        kjIntOut(f, holder, f->v[0]);
        if (!f->wbFailed) setCodes(f, shortCode);
        return;
    }
    kjBytesOut(f, array, (const unsigned char*)f->text, length);
    kjIntOut(f, holder, f->v[0]);
}

/* ---- end ------------------------------------------------------------------------------------ */
void kjRelease(kjFrame* f) {
    JNIEnv* env = f->env;
    for (int i = 0; i < KJ_TEXTS; i++) {
        kjInText* t = &f->t[i];
        if (t->bytes != NULL) (*env)->ReleaseByteArrayElements(env, t->array, t->bytes, JNI_ABORT);
        dropRef(env, t->array);
        free(t->copy);
    }
    if (f->b.bytes != NULL) (*env)->ReleaseByteArrayElements(env, f->b.array, f->b.bytes, 0);
    free(f->readBuffer);
}

static void writeStatus(kjFrame* f, jobject status) {
    JNIEnv* env = f->env;
    jclass cls = status != NULL ? (*env)->GetObjectClass(env, status) : NULL;
    if (cls == NULL) {
        fail(f, 117, KJ_CLASS_MISSING, "Unknown KlStatus CLASS", "", "");
        return;
    }
    jfieldID reason = (*env)->GetFieldID(env, cls, "reasonCode_", "I");
    if (reason == NULL)
        fail(f, 119, KJ_FIELD_MISSING, "Unknown Integer FIELD", "reasonCode_", "I");
    else
        (*env)->SetIntField(env, status, reason, f->rr);
    jfieldID completion = (*env)->GetFieldID(env, cls, "completionCode_", "I");
    if (completion == NULL)
        fail(f, 120, KJ_FIELD_MISSING, "Unknown Integer FIELD", "completionCode_", "I");
    else
        (*env)->SetIntField(env, status, completion, f->cc);
    dropRef(env, cls);
}

void kjLeave(kjFrame* f, jobject status) {
    kjRelease(f);
    writeStatus(f, status);
    klExtTraceExit(KJ_MASK, f->label, f->labelLength, f->rr);
}
