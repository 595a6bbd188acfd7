// The trace frame of kltclass methods.
#include "kltcframe.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

namespace kltc {

namespace {

// The locks of the kept method texts, one chosen by the text's address: no call that succeeds
// takes one, and objects seldom wait for each other's failures. A fork takes them all before
// the process forks and gives them back on both sides, so that the child finds none held by a
// thread it does not have.
constexpr size_t kMethodLocks = 64;
std::mutex methodLocks[kMethodLocks];

std::mutex& methodLock(const KlString& field) {
    return methodLocks[((uintptr_t)&field >> 4) % kMethodLocks];
}

void beforeFork() {
    for (std::mutex& m : methodLocks) m.lock();
}

void afterFork() {
    for (size_t i = kMethodLocks; i-- > 0;) methodLocks[i].unlock();
}

__attribute__((constructor)) void methodLocksAttach() {
    pthread_atfork(beforeFork, afterFork, afterFork);
}

} // namespace

void keepMethod(KlString& field, const char* label) {
    std::lock_guard<std::mutex> held(methodLock(field));
    field = label;
}

KlString keptMethod(const KlString& field) {
    std::lock_guard<std::mutex> held(methodLock(field));
    return KlString(field);
}

void traceLine(const char* format, ...) {
    char line[600];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    xhvtr_text(line);
}

void destructorTrace(const char* label, const char* className, const void* object) {
    Frame f(label);
    f.exitWith(KL_ERR_OK);
    f.destroyed(className, object);
}

Frame::Frame(const char* l) : label(l) { xhvtr_entry(label, (int)strlen(label)); }

Frame::~Frame() {
    if (exitLine) xhvtr_exit(label, (int)strlen(label), fixedExit ? exitCode : rc);
}

void Frame::in(const char* name, const char* text) {
    traceLine(">>>incoming>>>%s: %.64s", name, text ? text : "(null)");
}

void Frame::in(const char* name, long value) {
    traceLine(">>>incoming>>>%s: %d", name, (int)value);
}

void Frame::ref(const char* name, const void* address) {
    traceLine(">>>incoming>>>%s: %lx", name, (unsigned long)address);
}

void Frame::returned(const char* name, long value) {
    traceLine("%s <<<returned<<<%s: %d", label, name, (int)value);
}

void Frame::returned(const char* name, const char* text) {
    traceLine("%s <<<returned<<<%s: %.64s", label, name, text ? text : "(null)");
}

void Frame::constructed(const char* className, const void* object) {
    traceLine(" !! CONSTRUCTOR !! %s object at %lx", className, (unsigned long)object);
}

void Frame::destroyed(const char* className, const void* object) {
    traceLine("  >>>%s::destructor>>> for %lx", className, (unsigned long)object);
}

} // namespace kltc
