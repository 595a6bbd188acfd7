/* Test control of the queue-manager stand-in for the Java tests: queue managers, queues,
   broker queues and depths, through the stand-in's own control functions. */
#include <jni.h>

#include "hvqmctl.h"

#define STORE(name) Java_kltbindtest_Store_##name

/* Runs op on the two texts as modified UTF-8 (the tests use ASCII names only). */
static jint withNames(JNIEnv* env, jstring a, jstring b,
                      jint (*op)(const char*, const char*, void*), void* arg) {
    const char* x = a ? (*env)->GetStringUTFChars(env, a, NULL) : NULL;
    const char* y = b ? (*env)->GetStringUTFChars(env, b, NULL) : NULL;
    jint rc = (a && !x) || (b && !y) ? -1 : op(x, y, arg);
    if (x) (*env)->ReleaseStringUTFChars(env, a, x);
    if (y) (*env)->ReleaseStringUTFChars(env, b, y);
    return rc;
}

static jint defineQmgr(const char* qmgr, const char* unused, void* arg) {
    return hvqmCtlDefineQmgr(qmgr, 1208, 3);
}

static jint setQmgrCcsid(const char* qmgr, const char* unused, void* arg) {
    return hvqmCtlDefineQmgr(qmgr, *(const jint*)arg, 3);
}

static jint defineQueue(const char* qmgr, const char* name, void* arg) {
    HVQMQATTRS a;
    hvqmCtlDefaultAttrs(&a);
    return hvqmCtlDefineQueue(qmgr, name, &a, 1);
}

static jint brokerQueue(const char* qmgr, const char* name, void* arg) {
    return hvqmCtlBrokerQueue(qmgr, name, 1);
}

static jint depth(const char* qmgr, const char* name, void* arg) {
    int32_t total = -1, available = -1;
    return hvqmCtlQueueDepth(qmgr, name, &total, &available) == 0 ? total : -1;
}

JNIEXPORT jint JNICALL STORE(defineQmgr)(JNIEnv* env, jclass c, jstring qmgr) {
    return withNames(env, qmgr, NULL, defineQmgr, NULL);
}

JNIEXPORT jint JNICALL STORE(setQmgrCcsid)(JNIEnv* env, jclass c, jstring qmgr, jint ccsid) {
    return withNames(env, qmgr, NULL, setQmgrCcsid, &ccsid);
}

JNIEXPORT jint JNICALL STORE(defineQueue)(JNIEnv* env, jclass c, jstring qmgr, jstring name) {
    return withNames(env, qmgr, name, defineQueue, NULL);
}

JNIEXPORT jint JNICALL STORE(brokerQueue)(JNIEnv* env, jclass c, jstring qmgr, jstring name) {
    return withNames(env, qmgr, name, brokerQueue, NULL);
}

JNIEXPORT jint JNICALL STORE(depth)(JNIEnv* env, jclass c, jstring qmgr, jstring name) {
    return withNames(env, qmgr, name, depth, NULL);
}

/* ---- the recording fake of libklt.so, when the JVM runs with it preloaded ---- */
#include <dlfcn.h>

#define FAKE(name) Java_kltbindtest_Fake_##name

static void* fakeFn(const char* name) { return dlsym(RTLD_DEFAULT, name); }

JNIEXPORT jboolean JNICALL FAKE(present)(JNIEnv* env, jclass c) {
    return fakeFn("klFakeReset") != NULL;
}

JNIEXPORT void JNICALL FAKE(reset)(JNIEnv* env, jclass c) {
    void (*reset)(void) = (void (*)(void))fakeFn("klFakeReset");
    if (reset) reset();
}

JNIEXPORT jint JNICALL FAKE(count)(JNIEnv* env, jclass c) {
    typedef int32_t CountFn(void);
    CountFn* count = (CountFn*)fakeFn("klFakeCallCount");
    return count ? count() : -1;
}

/* Call i as recorded (ASCII: the fake escapes every other byte). */
JNIEXPORT jstring JNICALL FAKE(call)(JNIEnv* env, jclass c, jint i) {
    const char* (*call)(int32_t) = (const char* (*)(int32_t))fakeFn("klFakeCall");
    return (*env)->NewStringUTF(env, call ? call(i) : "");
}
