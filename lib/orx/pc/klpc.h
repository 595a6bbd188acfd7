/* Platform layer: the one place that includes system headers for locks, thread and process
   ids, local time, sleep, numbers unique on the machine, module file name, private files,
   code pages, dynamic loading and registry reads. */
#ifndef KLT_KLPC_H
#define KLT_KLPC_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef pthread_mutex_t klMutex;
typedef pthread_cond_t klCond;
typedef uint64_t klThreadId; /* full thread identity; 0 means none */

void klPcMutexInit(klMutex* m);
void klPcMutexLock(klMutex* m);
int klPcMutexTryLock(klMutex* m); /* 1 when taken without waiting */
void klPcMutexUnlock(klMutex* m);
void klPcCondInit(klCond* c);
void klPcCondWait(klCond* c, klMutex* m); /* m held; held again on return */
void klPcCondSignal(klCond* c);
void klPcCondDestroy(klCond* c);
klThreadId klPcThreadId(void); /* full identity of the calling thread, never 0 */
int32_t klPcThreadSysId(void); /* the system's thread id as a signed 32-bit value */
int32_t klPcProcessId(void);

/* Local time broken down, with milliseconds. */
typedef struct klPcTime {
    int year, month, day, hour, minute, second, millisecond, weekday; /* weekday 0 = Sunday */
} klPcTime;
void klPcLocalTime(klPcTime* t);
/* Seconds since 1970-01-01 UTC and the milliseconds within that second. */
void klPcUtcNow(int64_t* seconds, int* milliseconds);
void klPcSleep(int milliseconds);
/* Milliseconds on a clock that never goes back (for waits). */
int64_t klPcMonotonicMs(void);
/* The same clock in microseconds. */
int64_t klPcMonotonicUs(void);
/* The same clock in milliseconds, read cheaply but only to within klPcCoarseTickMs() (a few
   milliseconds: it moves on in ticks of that size). */
int64_t klPcCoarseMs(void);
int klPcCoarseTickMs(void); /* at least 1 */
/* 64 bits from the system's source of random numbers; where it gives none, bits mixed from
   the clocks, the process id and a count of the calls. */
uint64_t klPcRandom64(void);
/* Lets another thread run. */
void klPcYield(void);

/* 1 when p points into the read-only part (code and constants) of the module that holds
   this code: such data lasts as long as the module, and modules are never unloaded. The
   bounds are the linker's: the module's first byte and its dynamic section, which follows
   the constants (symbols a module without them leaves at 0, and then nothing counts). */
extern const char __ehdr_start[] __attribute__((weak, visibility("hidden")));
extern const char _DYNAMIC[] __attribute__((weak, visibility("hidden")));
static inline int klPcLasting(const void* p) {
    uintptr_t a = (uintptr_t)p;
    return a >= (uintptr_t)__ehdr_start && a < (uintptr_t)_DYNAMIC;
}

/* File name of the running program, or 0 when the system gives none. */
int klPcModuleFileName(char* buffer, size_t size);
/* Console code page; 0 when there is none. */
int klPcConsoleCodePage(void);

/* Opens a file of the library's own (trace, first-failure report) for appending, and for
   reading too when readable is not 0, creating it with access for its owner only whatever the
   umask. A symbolic link at the name is never followed, and a name that holds anything but a
   regular file of the calling user with one link is refused (errno EPERM); such a file that
   others may read or write is made private first. NULL with errno set when refused or failed. */
FILE* klPcOpenPrivateFile(const char* name, int readable);

/* Dynamic loading: a name ending in ".dll" (any case) is loaded with ".so" in its place. */
void* klPcLoadLibrary(const char* name);
void* klPcGetProcAddress(void* library, const char* name);

/* Registry stand-in. "FilePath" under "SOFTWARE\Ostrel\Halvern KEL" gives the directory above
   the one that holds the loaded libklt.so; "OEMCP" gives the CCSID of the locale's character
   set. Returns 1 and the value as text, or 0 when the value cannot be read or does not fit. */
int klPcRegistryRead(const char* key, const char* value, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
#endif
