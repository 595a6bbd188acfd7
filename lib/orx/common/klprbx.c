/* First-failure symptom reports: a boxed block appended to "<S><process>.PRB", followed by
   the calling thread's function stack and the in-core ring. */
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kltrace_int.h"

/* Longest text of a report line, newline not counted. prbAdd keeps prbLength at or below 79, so
   the newline of prbEnd lands at index 79 at most, inside the 81 bytes of prbLine. */
#define PRB_WIDTH 79

static FILE* prbFile;
static char prbLine[PRB_WIDTH + 2];
static int prbLength;
/* Set under prbLock while a report is being written; a call that finds it set writes nothing and
   still returns 0. */
static int prbBusy;

/* Guards the report state above. Taken inside the trace lock, so that a report made before
   the common services started (no trace lock yet) and one made after never write at once. */
static klLock prbLock = KL_LOCK_INITIALIZER(KL_RANK_REPORT, "the report lock");

klLock* xhvPrbLock(void) { return &prbLock; }

/* A forked child is another process: its first report opens a file under its own number. */
static void prbForget(void) {
    /* prbEnd leaves nothing buffered between lines, so closing the inherited stream does not write
       the parent's text a second time. */
    if (prbFile != NULL) fclose(prbFile);
    prbFile = NULL;
    /* The thread that was writing a report in the parent may not exist in the child; a flag left
       set would suppress the child's reports for good. */
    prbBusy = 0;
}

__attribute__((constructor)) static void prbAttach(void) { pthread_atfork(NULL, NULL, prbForget); }

static void prbAdd(const char* s, size_t n) {
    /* What does not fit is dropped silently: with 70 characters pending and n = 20, room is 9 and
       9 are copied. */
    size_t room = (size_t)(PRB_WIDTH - prbLength);
    if (n > room) n = room;
    memcpy(prbLine + prbLength, s, n);
    prbLength += (int)n;
}

static void prbAddZ(const char* s) { prbAdd(s, strlen(s)); }

static void prbEnd(void) {
    prbLine[prbLength++] = '\n';
    fwrite(prbLine, 1, (size_t)prbLength, prbFile);
    /* Flushed line by line, so that the lines already written reach the file even if the process
       dies during the report. */
    fflush(prbFile);
    prbLength = 0;
}

static void prbText(const char* s) {
    prbAddZ(s);
    prbEnd();
}

/* A full-width line: `edge` at both ends, `fill` between. */
static void prbRule(char edge, char fill) {
    char b[PRB_WIDTH + 1];
    b[0] = edge;
    memset(b + 1, fill, PRB_WIDTH - 2);
    b[PRB_WIDTH - 1] = edge;
    b[PRB_WIDTH] = '\0';
    prbText(b);
}

static void prbBorder(void) { prbRule('+', '-'); }
static void prbBlank(void) { prbRule('|', ' '); }

/* "| " + text cut to 75 characters, blanks up to column 78, "|". */
static void prbBox(const char* label, const char* text, size_t maxText) {
    char b[PRB_WIDTH + 1];
    char t[160];
    /* A NULL text prints as empty. The labels of the report fields take 21 characters, so the cut
       to 75 below leaves 54 for the value, even where maxText is 59. */
    snprintf(t, sizeof t, "%s%.*s", label, (int)maxText, text ? text : "");
    snprintf(b, sizeof b, "| %-76.75s|", t);
    prbText(b);
}

/* In the trace directory, else in the current one. The report file is private to its owner,
   and a name that holds a link or a file of another is not written (klPcOpenPrivateFile). */
static void prbOpen(const char* s, int32_t process) {
    char name[32], full[256];
    /* The process number is padded to five digits but not cut: 1234 gives "01234", 123456 stays
       whole. */
    snprintf(name, sizeof name, "%s%5.5d.PRB", s, process);
    const char* dir = NULL;
    xhvControlBlock* cb = klCB();
    /* The control block's trace path wins; the environment is asked only when that path is empty
       and there is a prefix, "ABC" giving ABC_TRACE_PATH. */
    if (cb != NULL && cb->tracePath[0] != '\0') {
        dir = cb->tracePath;
    } else if (s[0] != '\0') {
        char env[32];
        snprintf(env, sizeof env, "%s_TRACE_PATH", s);
        dir = getenv(env);
    }
    if (dir != NULL && *dir != '\0') {
        size_t n = strlen(dir);
        const char* sep = (dir[n - 1] == '/' || dir[n - 1] == '\\') ? "" : "/";
        int len = snprintf(full, sizeof full, "%s%s%s", dir, sep, name);
        /* snprintf returns the length the whole name needs, so 256 or more means that full was
           cut; such a name is not opened, as it would be a different file. */
        if (len > 0 && len <= 255) prbFile = klPcOpenPrivateFile(full, 0);
    }
    /* Also reached when the open in the trace directory failed. If this one fails too, prbFile
       stays NULL, the report is dropped and the next one tries again. */
    if (prbFile == NULL) prbFile = klPcOpenPrivateFile(name, 0);
}

static void prbStackSection(xhvControlBlock* cb) {
    prbText("");
    xhvThreadStack* st = cb ? xhvtrThreadRecord(cb) : NULL;
    if (st == NULL) {
        prbText("No Function Stack Stored");
    } else if (xhvtrStackDepth(st) == 0) {
        prbText("No Entries in Function Stack");
    } else {
        prbText("  Stored Function Stack");
        prbText("  =====================");
        prbText("");
        int32_t depth = xhvtrStackDepth(st);
        /* Keeps i within the stored slots when the depth is greater than their number. */
        int n = depth < XHV_STACK_SLOTS ? depth : XHV_STACK_SLOTS;
        char name[XHV_NAME_SIZE];
        for (int i = 0; i < n; i++) {
            xhvtrStackName(st, i, name);
            prbText(name);
        }
    }
}

static void prbIncoreSection(xhvControlBlock* cb) {
    prbText("");
    xhvIncoreCopy entries[XHV_INCORE_ENTRIES];
    int count = xhvtrCollectIncore(cb, entries);
    if (count < 0) {
        prbText("No Incore trace table found");
        return;
    }
    if (count == 0) {
        prbText("No trace entries found in Incore trace table");
        return;
    }
    prbText("  Incore trace entries");
    prbText("  ====================");
    prbText("");
    for (int i = 0; i < count; i++) {
        const xhvIncoreCopy* e = &entries[i];
        char line[160];
        snprintf(line, sizeof line, "(%5.5d)%s%s", e->threadNumber, e->kind ? " <-- " : " --> ",
                 e->name);
        prbAddZ(line);
        /* Only exits carry a return code. The line shares the 79-character limit: a name of 60
           characters makes 7 + 5 + 60 = 72, " (rc = " fills the rest, and the code itself is lost. */
        if (e->kind) {
            char rc[80];
            int n = 0;
            xhvFormatRc(rc, &n, e->code);
            prbAddZ(" (rc = ");
            prbAdd(rc, (size_t)n);
            prbAddZ(")");
        }
        prbEnd();
    }
}

static void prbWrite(xhvControlBlock* cb, const char* s, const char* fn, int probe, int major,
                     int minor, const char* c1, const char* c2, const char* c3) {
    KL_ASSERT_HELD(&prbLock, "prbWrite");
    char text[128], date[64];
    prbLength = 0;
    prbBorder();
    prbBlank();
    snprintf(text, sizeof text, "%s First Failure Symptom Report", s);
    prbBox("", text, 75);
    size_t n = strlen(text);
    /* Overwrites the title but not its terminator, so the underline is exactly as long: 32 signs
       for a three-letter prefix. */
    memset(text, '=', n);
    prbBox("", text, 75);
    prbBlank();
    time_t now = time(NULL);
    struct tm tm;
    localtime_r(&now, &tm);
    strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &tm);
    prbBox("Date/Time         :- ", date, 75);
    prbBox("Code Level        :- ", XHV_CODE_LEVEL_TEXT, 75);
    int32_t thread = klThreadNumber();
    /* A thread number of 0 leaves the line out of the report. */
    if (thread != 0) {
        snprintf(text, sizeof text, "%5.5d", thread);
        prbBox("Thread Id         :- ", text, 75);
    }
    prbBox("Function Name     :- ", fn, 59);
    snprintf(text, sizeof text, "%s%d", s, probe);
    prbBox("Probe Id          :- ", text, 75);
    prbBox("Build Date        :- ", XHV_BUILD_DATE, 75);
    int len = 0;
    xhvFormatRc(text, &len, major);
    prbBox("Major Errorcode   :- ", text, 75);
    xhvFormatRc(text, &len, minor);
    prbBox("Minor Errorcode   :- ", text, 75);
    prbBox("Comment1          :- ", c1, 59);
    prbBox("Comment2          :- ", c2, 59);
    prbBox("Comment3          :- ", c3, 59);
    prbBlank();
    prbBorder();
    prbStackSection(cb);
    prbIncoreSection(cb);
    prbText("");
    prbBorder();
    prbBlank();
    prbBox("", "End of First Failure Symptom Report", 75);
    prbBlank();
    prbBorder();
}

int xhv_xcsPRBX(const char* functionName, int probeId, int majorCode, int minorCode,
                const char* comment1, const char* comment2, const char* comment3) {
    /* Read once, so that the block whose trace lock is taken is the one whose lock is released;
       NULL means that only prbLock is taken. */
    xhvControlBlock* cb = klCB();
    /* the thread's trace record taken first: giving back an old block's takes that trace lock */
    if (cb != NULL) xhvtrThreadRecord(cb);
    if (cb != NULL) klLockAcquire(&cb->traceLock);
    klLockAcquire(&prbLock);
    if (!prbBusy) {
        prbBusy = 1;
        char s[5] = "";
        /* The precision stops after four characters, which fits s and needs no terminator in
           componentName within them. Without a control block the prefix stays empty. */
        if (cb != NULL) snprintf(s, sizeof s, "%.4s", cb->componentName);
        /* The file stays open for later reports, so the first successful open fixes its name and
           directory: if that came before there was a control block, later reports go to the file
           without a prefix too. */
        if (prbFile == NULL) prbOpen(s, klProcessNumber());
        if (prbFile != NULL)
            prbWrite(cb, s, functionName ? functionName : "", probeId, majorCode, minorCode,
                     comment1, comment2, comment3);
        prbBusy = 0;
    }
    /* Released in the reverse order of taking, the report lock being the inner one. */
    klLockRelease(&prbLock, "xhv_xcsPRBX");
    if (cb != NULL) klLockRelease(&cb->traceLock, "xhv_xcsPRBX");
    return 0;
}

int klExtPRBX(int mask, const char* functionName, int probeId, int majorCode, int minorCode,
              const char* comment1, const char* comment2, const char* comment3) {
    return xhv_xcsPRBX(functionName, probeId, majorCode, minorCode, comment1, comment2, comment3);
}
