// The trace frame of kltclass methods, and the label a failing call leaves on its object.
#include "kltcframe.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

namespace kltc {

namespace {

// The lock of the kept method texts. Only a failing call takes it, for the moment it copies
// its label. A fork takes it before the process forks and gives it back on both sides, so
// that the child never finds it held by a thread it does not have.
std::mutex methodLock;

void beforeFork() { methodLock.lock(); }
void afterFork() { methodLock.unlock(); }

__attribute__((constructor)) void methodLockAttach() {
    pthread_atfork(beforeFork, afterFork, afterFork);
}

} // namespace

void keepMethod(KlString& field, const char* label) {
    std::lock_guard<std::mutex> held(methodLock);
    field = label;
}

KlString keptMethod(const KlString& field) {
    std::lock_guard<std::mutex> held(methodLock);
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
