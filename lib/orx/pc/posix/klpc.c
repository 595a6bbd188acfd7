/* Platform layer on POSIX: mutexes, thread and process ids, time, sleep, program name,
   private files, code page of the locale, dynamic loading and the registry stand-in. */
#define _GNU_SOURCE
#include "klpc.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

/* ---- mutex ----------------------------------------------------------------------- */
void klPcMutexInit(klMutex* m) { pthread_mutex_init(m, NULL); }
void klPcMutexLock(klMutex* m) { pthread_mutex_lock(m); }
int klPcMutexTryLock(klMutex* m) { return pthread_mutex_trylock(m) == 0; }
void klPcMutexUnlock(klMutex* m) { pthread_mutex_unlock(m); }
void klPcCondInit(klCond* c) { pthread_cond_init(c, NULL); }
void klPcCondWait(klCond* c, klMutex* m) { pthread_cond_wait(c, m); }
void klPcCondSignal(klCond* c) { pthread_cond_signal(c); }
void klPcCondDestroy(klCond* c) { pthread_cond_destroy(c); }

/* ---- thread and process ids ------------------------------------------------------- */
/* The kernel thread id, cached per thread; a forked child's thread gets it afresh. Every lock
   acquire and release reads it: initial-exec, so that this is one load (see klCB). */
static __thread pid_t klPcCachedTid __attribute__((tls_model("initial-exec")));
static pthread_once_t klPcForkOnce = PTHREAD_ONCE_INIT;

static void klPcForgetTid(void) { klPcCachedTid = 0; }
static void klPcRegisterFork(void) { pthread_atfork(NULL, NULL, klPcForgetTid); }

static pid_t klPcTid(void) {
    pid_t t = klPcCachedTid;
    if (t == 0) {
        pthread_once(&klPcForkOnce, klPcRegisterFork);
        t = (pid_t)syscall(SYS_gettid);
        klPcCachedTid = t;
    }
    return t;
}

klThreadId klPcThreadId(void) { return (klThreadId)(uint32_t)klPcTid(); }
int32_t klPcThreadSysId(void) { return (int32_t)klPcTid(); }
int32_t klPcProcessId(void) { return (int32_t)getpid(); }

/* ---- time ------------------------------------------------------------------------ */
void klPcLocalTime(klPcTime* t) {
    struct timespec ts;
    struct tm tm;
    clock_gettime(CLOCK_REALTIME, &ts);
    localtime_r(&ts.tv_sec, &tm);
    t->year = tm.tm_year + 1900;
    t->month = tm.tm_mon + 1;
    t->day = tm.tm_mday;
    t->hour = tm.tm_hour;
    t->minute = tm.tm_min;
    t->second = tm.tm_sec;
    t->millisecond = (int)(ts.tv_nsec / 1000000);
    t->weekday = tm.tm_wday;
}

void klPcUtcNow(int64_t* seconds, int* milliseconds) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (seconds) *seconds = (int64_t)ts.tv_sec;
    if (milliseconds) *milliseconds = (int)(ts.tv_nsec / 1000000);
}

int64_t klPcMonotonicMs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int64_t klPcMonotonicUs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* The coarse clock is a read of memory the kernel updates at each tick: no system call. */
#ifdef CLOCK_MONOTONIC_COARSE
#define KL_COARSE_CLOCK CLOCK_MONOTONIC_COARSE
#else
#define KL_COARSE_CLOCK CLOCK_MONOTONIC
#endif

int64_t klPcCoarseMs(void) {
    struct timespec ts;
    clock_gettime(KL_COARSE_CLOCK, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Asked of the system once: the tick does not change while the system runs. */
int klPcCoarseTickMs(void) {
    static int tick;
    int t = __atomic_load_n(&tick, __ATOMIC_RELAXED);
    if (t > 0) return t;
    struct timespec res;
    int64_t ms = clock_getres(KL_COARSE_CLOCK, &res) != 0
                     ? 10
                     : ((int64_t)res.tv_sec * 1000000000 + res.tv_nsec + 999999) / 1000000;
    t = ms < 1 ? 1 : ms > 1000 ? 1000 : (int)ms;
    __atomic_store_n(&tick, t, __ATOMIC_RELAXED);
    return t;
}

/* ---- random numbers ------------------------------------------------------------------ */

/* splitmix64: spreads every bit of x over the result. */
static uint64_t klPcMix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t klPcRandom64(void) {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) == (ssize_t)sizeof r) return r;
    struct timespec real, mono;
    clock_gettime(CLOCK_REALTIME, &real);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    static uint64_t calls;
    uint64_t n = __atomic_add_fetch(&calls, 1, __ATOMIC_RELAXED);
    return klPcMix(klPcMix((uint64_t)real.tv_sec * 1000000000u + (uint64_t)real.tv_nsec) ^
                   klPcMix((uint64_t)mono.tv_sec * 1000000000u + (uint64_t)mono.tv_nsec) ^
                   klPcMix(((uint64_t)getpid() << 32) ^ n ^ (uint64_t)(uintptr_t)&r));
}

void klPcSleep(int milliseconds) {
    if (milliseconds <= 0) return;
    struct timespec ts = {milliseconds / 1000, (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void klPcYield(void) { sched_yield(); }

/* ---- program name ------------------------------------------------------------------ */
int klPcModuleFileName(char* buffer, size_t size) {
    if (buffer == NULL || size == 0) return 0;
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        buffer[0] = '\0';
        return 0;
    }
    path[n] = '\0';
    if ((size_t)n >= size) n = (ssize_t)size - 1; /* cut, as a fixed buffer would */
    memcpy(buffer, path, (size_t)n);
    buffer[n] = '\0';
    return (int)n;
}

/* ---- private files ---------------------------------------------------------------- */
/* The name is checked through the opened descriptor, so nothing can be swapped in between.
   O_NONBLOCK keeps a FIFO planted at the name from holding the open up; it is cleared again. */
FILE* klPcOpenPrivateFile(const char* name, int readable) {
    int fd = open(name,
                  (readable ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                      O_NOCTTY | O_NONBLOCK,
                  0600);
    if (fd < 0) return NULL;
    struct stat st;
    int ok = fstat(fd, &st) == 0;
    if (ok && (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1)) {
        ok = 0;
        errno = EPERM;
    }
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, st.st_mode & 0700) == 0;
    if (ok) ok = fcntl(fd, F_SETFL, O_APPEND) == 0;
    FILE* f = ok ? fdopen(fd, readable ? "a+" : "a") : NULL;
    if (f == NULL) {
        int err = errno;
        close(fd);
        errno = err;
    }
    return f;
}

/* ---- code page of the locale -------------------------------------------------------- */
static const struct {
    const char* charset;
    int ccsid;
} klPcCharsets[] = {
    {"UTF-8", 1208},      {"UTF8", 1208},      {"ANSI_X3.4-1968", 819}, {"ASCII", 819},
    {"US-ASCII", 819},    {"ISO-8859-1", 819}, {"ISO8859-1", 819},      {"ISO-8859-2", 912},
    {"ISO-8859-5", 915},  {"ISO-8859-7", 813}, {"ISO-8859-8", 916},     {"ISO-8859-9", 920},
    {"ISO-8859-15", 923}, {"ISO8859-15", 923}, {"CP1252", 1252},        {"CP1251", 1251},
    {"KOI8-R", 878},      {"EUC-JP", 954},     {"SHIFT_JIS", 943},      {"EUC-KR", 970},
    {"GB2312", 1383},     {"GBK", 1386},       {"GB18030", 5488},       {"BIG5", 950},
    {"BIG5-HKSCS", 1375},
};

static int klPcCcsidOfCharset(const char* cs) {
    if (cs == NULL) return 0;
    for (size_t i = 0; i < sizeof klPcCharsets / sizeof klPcCharsets[0]; i++)
        if (strcasecmp(cs, klPcCharsets[i].charset) == 0) return klPcCharsets[i].ccsid;
    return 0;
}

/* The character set of the user's locale (from LC_ALL, LC_CTYPE, LANG), without changing
   the process's own locale. A locale that is not installed counts by the name it has. */
int klPcConsoleCodePage(void) {
    int ccsid = 0;
    locale_t loc = newlocale(LC_CTYPE_MASK, "", (locale_t)0);
    if (loc != (locale_t)0) {
        ccsid = klPcCcsidOfCharset(nl_langinfo_l(CODESET, loc));
        freelocale(loc);
        return ccsid;
    }
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (int i = 0; i < 3; i++) {
        const char* v = getenv(names[i]);
        if (v == NULL || *v == '\0') continue;
        const char* dot = strchr(v, '.');
        if (dot == NULL) return 819; /* a plain "C"-like locale */
        char cs[64];
        size_t n = strcspn(dot + 1, "@");
        if (n >= sizeof cs) return 0;
        memcpy(cs, dot + 1, n);
        cs[n] = '\0';
        if (strcasecmp(cs, "utf8") == 0) return 1208;
        return klPcCcsidOfCharset(cs);
    }
    return 819;
}

/* ---- dynamic loading ------------------------------------------------------------------ */
void* klPcLoadLibrary(const char* name) {
    if (name == NULL || *name == '\0') return NULL;
    size_t n = strlen(name);
    if (n >= 4 && strcasecmp(name + n - 4, ".dll") == 0) {
        char so[PATH_MAX]; /* n - 4 + 3 + 1 bytes; longer names cannot load */
        if (n >= sizeof so) return NULL;
        memcpy(so, name, n - 4);
        memcpy(so + n - 4, ".so", 4);
        return dlopen(so, RTLD_NOW | RTLD_NODELETE);
    }
    return dlopen(name, RTLD_NOW | RTLD_NODELETE);
}

void* klPcGetProcAddress(void* library, const char* name) {
    if (library == NULL || name == NULL) return NULL;
    return dlsym(library, name);
}

/* ---- registry stand-in ----------------------------------------------------------------- */
/* Keys compare without regard to case, '/' and '\' alike. */
static int klPcSameKey(const char* a, const char* b) {
    for (;; a++, b++) {
        char x = *a == '/' ? '\\' : *a, y = *b == '/' ? '\\' : *b;
        if (x >= 'a' && x <= 'z') x = (char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (char)(y - 32);
        if (x != y) return 0;
        if (x == '\0') return 1;
    }
}

/* Directory above the one that holds `file`, into out. */
static int klPcParentOfDir(const char* file, char* out, size_t size) {
    char real[PATH_MAX];
    if (realpath(file, real) == NULL) return 0;
    for (int up = 0; up < 2; up++) {
        char* slash = strrchr(real, '/');
        if (slash == NULL) return 0;
        if (slash == real) {
            real[1] = '\0';
            break;
        }
        *slash = '\0';
    }
    if (strlen(real) + 1 > size) return 0;
    strcpy(out, real);
    return 1;
}

static int klPcInstalledPath(char* buffer, size_t size) {
    const char* env = getenv("KLT_INSTALLED_PATH");
    if (env != NULL && *env != '\0') {
        if (strlen(env) + 1 > size) return 0;
        strcpy(buffer, env);
        return 1;
    }
    Dl_info info;
    if (dladdr((void*)&klPcInstalledPath, &info) != 0 && info.dli_fname != NULL) {
        const char* base = strrchr(info.dli_fname, '/');
        base = base ? base + 1 : info.dli_fname;
        if (strncmp(base, "libklt.so", 9) == 0)
            return klPcParentOfDir(info.dli_fname, buffer, size);
    }
    /* Linked into a program rather than loaded from libklt.so. */
    return klPcParentOfDir("/proc/self/exe", buffer, size);
}

int klPcRegistryRead(const char* key, const char* value, char* buffer, size_t size) {
    if (key == NULL || value == NULL || buffer == NULL || size == 0) return 0;
    if (klPcSameKey(key, "SOFTWARE\\Ostrel\\Halvern KEL") && strcasecmp(value, "FilePath") == 0)
        return klPcInstalledPath(buffer, size);
    if (klPcSameKey(key, "SYSTEM\\CURRENTCONTROLSET\\CONTROL\\NLS\\CODEPAGE") &&
        strcasecmp(value, "OEMCP") == 0) {
        int cp = klPcConsoleCodePage();
        if (cp == 0) return 0;
        int n = snprintf(buffer, size, "%d", cp);
        return n > 0 && (size_t)n < size;
    }
    return 0;
}
