/* Defines local queues in the store of the local queue manager (HVQM_DATA_PATH, else
   <prefix>/klt/hvqm), the queues that a repository's service points name; the queue manager
   (-m, else HVQM) comes into being with its first queue. A queue that exists already is kept
   as it is. Queues named after -b are also read by the publish/subscribe broker. Prints the
   store and what became of each queue; a queue that cannot be defined is reported with what
   to do and the rest are defined all the same, and the exit code is then 1. A command line
   that cannot be taken defines nothing: the usage, and exit code 2; every name is checked
   before the first queue is defined, and one that is none is said, quoted. A queue that
   exists is never reported as not defined: when the store cannot be read, whether it exists
   is not known, and that is what is said. -t and -q give the queues named a backout threshold
   and a backout queue (the backout queue itself is defined too, as a plain queue, and is none
   of the queues named); a queue that exists keeps its own, and when they differ from those
   asked for that is said.

   usage: hvqmdef [-m qmgr] [-t threshold] [-q backout-queue] queue... [-b queue...] */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hvqmctl.h"

static int usage(void) {
    fprintf(stderr,
            "usage: hvqmdef [-m qmgr] [-t threshold] [-q backout-queue] queue... [-b queue...]\n");
    return 2;
}

/* The characters of a name, as the queue manager takes them. */
static const char kNameChars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/%";

/* A queue or queue manager name: 1 to 48 of kNameChars (so never an option). */
static int nameArg(const char* s) {
    size_t len = strlen(s);
    return len > 0 && len <= 48 && strspn(s, kNameChars) == len;
}

/* A name that is none: said quoted as a shell takes it back ('a b', '' for an empty one, a
   quote as '\''), then the usage. */
static int badName(const char* s) {
    fputs("hvqmdef: '", stderr);
    for (; *s != '\0'; s++) {
        if (*s == '\'')
            fputs("'\\''", stderr);
        else
            fputc(*s, stderr);
    }
    fputs(
        "' is no name: a name is 1 to 48 of the characters A-Z a-z 0-9 . _ / %; nothing was "
        "defined\n",
        stderr);
    return usage();
}

/* A backout threshold: 0 to 999999999 in decimal digits; -1 when it is anything else. */
static long thresholdArg(const char* s) {
    size_t len = strlen(s);
    if (len == 0 || len > 9 || strspn(s, "0123456789") != len) return -1;
    return strtol(s, NULL, 10);
}

/* The store's directory as the queue manager finds it: HVQM_DATA_PATH, else klt/hvqm in the
   directory above the one that holds the binding library. */
static const char* storeDir(char* buf, size_t size) {
    const char* env = getenv(HVQM_DATA_PATH_ENV);
    if (env != NULL && *env != '\0') return env;
    Dl_info info;
    char lib[PATH_MAX];
    if (!dladdr((void*)&hvqmCtlDefineQueue, &info) || info.dli_fname == NULL ||
        realpath(info.dli_fname, lib) == NULL)
        return "?";
    snprintf(buf, size, "%s/klt/hvqm", dirname(dirname(lib)));
    return buf;
}

/* A queue that could not be defined: the queue manager's reason, and what to do about it. */
static void failed(const char* queue, const char* what, int32_t rc, const char* dir) {
    static int storeSaid = 0, fullSaid = 0;
    fflush(stdout); /* the lines in the order they were made */
    fprintf(stderr, "hvqmdef: %s: %sreason %d\n", queue, what, (int)rc);
    if (rc == HVRC_Q_MGR_NOT_AVAILABLE && !storeSaid++)
        fprintf(stderr,
                "  what to do: the store %s must be a directory you can write: "
                "export HVQM_DATA_PATH=$HOME/hvqm, and run the programs with it too\n",
                dir);
    if (rc == HVRC_STORAGE_MEDIUM_FULL && !fullSaid++)
        fprintf(stderr, "  what to do: the disk that holds the store %s is full: make room on it\n",
                dir);
    if (rc == HVRC_OBJECT_NAME_ERROR || rc == HVRC_Q_MGR_NAME_ERROR)
        fprintf(stderr, "  what to do: a name is 1 to 48 of the characters A-Z a-z 0-9 . _ / %%\n");
}

/* Whether a queue exists after its define answered *rc: 1 it does (*rc 0: defined now, else
   HVRC_OBJECT_ALREADY_EXISTS: kept), 0 it does not, -1 not known, the store could not be read
   (*rc becomes the reason). A define fails as a whole on a store it cannot open, as when
   opening it means a write (the work of a program that ended without disconnecting is backed
   out then) and the disk is full: a queue that exists is not to be reported as not defined. */
static int exists(const char* qmgr, const char* queue, int32_t* rc) {
    if (*rc == 0 || *rc == HVRC_OBJECT_ALREADY_EXISTS) return 1;
    if (*rc == HVRC_OBJECT_NAME_ERROR || *rc == HVRC_Q_MGR_NAME_ERROR) return 0;
    HVQMQATTRS now;
    int32_t arc = hvqmCtlQueueAttrs(qmgr, queue, &now);
    if (arc == HVRC_UNKNOWN_OBJECT_NAME) return 0;
    *rc = arc == 0 ? HVRC_OBJECT_ALREADY_EXISTS : arc;
    return arc == 0 ? 1 : -1;
}

/* Appends " name" to a list of names. */
static void note(char* list, size_t size, const char* name) {
    size_t n = strlen(list);
    snprintf(list + n, size - n, " %s", name);
}

/* The backout attributes asked for, as a queue line shows them: ", backout threshold T" and
   ", backout queue Q" (none: no name), each only when asked for. */
static void backoutText(char* out, size_t size, long threshold, const char* bq, int32_t t,
                        const char* q) {
    size_t n = 0;
    out[0] = '\0';
    if (threshold >= 0) n += (size_t)snprintf(out, size, ", backout threshold %d", (int)t);
    if (bq != NULL && n < size)
        snprintf(out + n, size - n, ", backout queue %s", q[0] != '\0' ? q : "none");
}

/* What a queue line says of the backout attributes: those of the queue, and, when a queue
   that exists kept others, the ones asked for. */
static void backoutNote(char* out, size_t size, long threshold, const char* bq,
                        const HVQMQATTRS* now) {
    char asked[128];
    backoutText(out, size, threshold, bq, now->backoutThreshold, now->backoutRequeueQName);
    if ((threshold < 0 || now->backoutThreshold == threshold) &&
        (bq == NULL || strcmp(now->backoutRequeueQName, bq) == 0))
        return;
    backoutText(asked, sizeof asked, threshold, bq, (int32_t)threshold, bq != NULL ? bq : "");
    size_t n = strlen(out);
    snprintf(out + n, size - n, " (not those asked for:%s)", asked + 1);
}

int main(int argc, char** argv) {
    const char* qmgr = NULL;
    const char* bq = NULL;
    long threshold = -1;
    int first = 1, broker = 0;
    /* -m, -t and -q, each once, before the queues */
    for (; first + 1 < argc; first += 2) {
        const char* opt = argv[first];
        const char* value = argv[first + 1];
        if (strcmp(opt, "-m") == 0 && qmgr == NULL) {
            if (!nameArg(value)) return value[0] == '-' ? usage() : badName(value);
            qmgr = value;
        } else if (strcmp(opt, "-t") == 0 && threshold < 0) {
            if ((threshold = thresholdArg(value)) < 0) return usage();
        } else if (strcmp(opt, "-q") == 0 && bq == NULL) {
            if (!nameArg(value)) return value[0] == '-' ? usage() : badName(value);
            bq = value;
        } else {
            break;
        }
    }
    int queues = 0, bqNamed = 0;
    for (int i = first; i < argc; i++) {
        if (strcmp(argv[i], "-b") == 0) continue;
        if (!nameArg(argv[i])) return argv[i][0] == '-' ? usage() : badName(argv[i]);
        if (bq != NULL && strcmp(argv[i], bq) == 0) bqNamed = 1;
        queues++;
    }
    if (queues == 0) return usage();
    if (bqNamed) {
        /* a message backed out too often would be put back where it came from */
        fprintf(stderr, "hvqmdef: %s cannot be its own backout queue\n", bq);
        return usage();
    }
    char buf[PATH_MAX + 16];
    const char* dir = storeDir(buf, sizeof buf);
    printf("hvqmdef: queue manager %s, store %s\n", qmgr != NULL ? qmgr : HVQM_DEFAULT_QMGR, dir);
    fflush(stdout); /* before a failure's lines on stderr */
    HVQMQATTRS plain, attrs;
    hvqmCtlDefaultAttrs(&plain);
    attrs = plain;
    if (threshold >= 0) attrs.backoutThreshold = (int32_t)threshold;
    if (bq != NULL) snprintf(attrs.backoutRequeueQName, sizeof attrs.backoutRequeueQName, "%s", bq);
    /* the names not defined, those not known to be, those kept or defined that the broker
       was not given; again: all of them, with -b before the first broker queue */
    char notDefined[4096] = "", notKnown[4096] = "", notBroker[4096] = "", again[4096] = "";
    int againBroker = 0;
    /* the backout queue first, a plain queue */
    for (int i = bq != NULL ? first - 1 : first; i < argc; i++) {
        const char* name = i < first ? bq : argv[i];
        const HVQMQATTRS* asked = i < first ? &plain : &attrs;
        if (strcmp(name, "-b") == 0) {
            broker = 1;
            continue;
        }
        int32_t rc = hvqmCtlDefineQueue(qmgr, name, asked, 0);
        int there = exists(qmgr, name, &rc);
        int32_t brc = there == 1 && broker ? hvqmCtlBrokerQueue(qmgr, name, 1) : 0;
        if (there != 1 || brc != 0) {
            failed(name, there == 1 ? "broker queue: " : "", there == 1 ? brc : rc, dir);
            char* list = there == 1 ? notBroker : there == 0 ? notDefined : notKnown;
            note(list, sizeof notDefined, name);
            if (i < first) continue; /* -q defines it again */
            if (broker && !againBroker++) note(again, sizeof again, "-b");
            note(again, sizeof again, name);
            continue;
        }
        /* a queue kept says how full it is: a send that failed with reason 114 was a full
           queue when it holds its maximum */
        char held[96] = "", backout[256] = "";
        HVQMQATTRS now;
        int32_t depth = 0;
        int known = hvqmCtlQueueAttrs(qmgr, name, &now) == 0;
        if (rc != 0 && known && hvqmCtlQueueDepth(qmgr, name, &depth, NULL) == 0)
            snprintf(held, sizeof held, "; %d of at most %d messages", (int)depth,
                     (int)now.maxDepth);
        /* a queue named takes the backout attributes asked for, or keeps its own */
        if (known && asked == &attrs) backoutNote(backout, sizeof backout, threshold, bq, &now);
        printf("  %s %s%s%s%s%s%s\n", rc == 0 ? "defined" : "kept   ", name,
               rc == 0 ? "" : " (it exists", held, rc == 0 ? "" : ")", backout,
               broker ? ", read by the broker" : "");
        fflush(stdout); /* before what the next queue's define says on stderr */
    }
    if (notDefined[0] == '\0' && notKnown[0] == '\0' && notBroker[0] == '\0') return 0;
    fflush(stdout);
    if (notDefined[0] != '\0') fprintf(stderr, "hvqmdef: not defined:%s\n", notDefined);
    if (notKnown[0] != '\0')
        fprintf(stderr, "hvqmdef: not known whether defined (the store could not be read):%s\n",
                notKnown);
    if (notBroker[0] != '\0') fprintf(stderr, "hvqmdef: not given to the broker:%s\n", notBroker);
    /* the queues named again with -t and -q, which define the backout queue too; the backout
       queue alone when it is all that failed */
    char options[128] = "";
    if (again[0] == '\0') {
        note(again, sizeof again, bq);
    } else {
        if (threshold >= 0) snprintf(options, sizeof options, " -t %ld", threshold);
        if (bq != NULL) {
            note(options, sizeof options, "-q");
            note(options, sizeof options, bq);
        }
    }
    fprintf(stderr,
            "  what to do: mend what is said above, then define those again: hvqmdef%s%s%s%s\n",
            qmgr != NULL ? " -m " : "", qmgr != NULL ? qmgr : "", options, again);
    return 1;
}
