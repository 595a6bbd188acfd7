/* Defines local queues in the store of the local queue manager (HVQM_DATA_PATH, else
   <prefix>/klt/hvqm), the queues that a repository's service points name. A queue that
   exists already is kept as it is. Queues named after -b are also read by the
   publish/subscribe broker. Prints the store and what became of each queue.

   usage: hvqmdef [-m qmgr] queue... [-b queue...] */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libgen.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "hvqmctl.h"

static int usage(void) {
    fprintf(stderr, "usage: hvqmdef [-m qmgr] queue... [-b queue...]\n");
    return 2;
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

/* A reason of the queue manager, and what to do when its store cannot be opened. */
static int failed(const char* queue, const char* what, int32_t rc, const char* dir) {
    fprintf(stderr, "hvqmdef: %s: %sreason %d\n", queue, what, (int)rc);
    if (rc == HVRC_Q_MGR_NOT_AVAILABLE)
        fprintf(stderr,
                "  what to do: the store %s must be a directory you can write: "
                "export HVQM_DATA_PATH=$HOME/hvqm, and run the programs with it too\n",
                dir);
    return 1;
}

int main(int argc, char** argv) {
    const char* qmgr = NULL;
    int first = 1, broker = 0;
    if (argc > 2 && strcmp(argv[1], "-m") == 0) {
        qmgr = argv[2];
        first = 3;
    }
    int queues = 0;
    for (int i = first; i < argc; i++) {
        size_t len = strlen(argv[i]);
        if (strcmp(argv[i], "-b") == 0) continue;
        if (len == 0 || len > 48 || argv[i][0] == '-') return usage();
        queues++;
    }
    if (queues == 0) return usage();
    char buf[PATH_MAX + 16];
    const char* dir = storeDir(buf, sizeof buf);
    printf("hvqmdef: queue manager %s, store %s\n", qmgr != NULL ? qmgr : HVQM_DEFAULT_QMGR, dir);
    fflush(stdout); /* before a failure's lines on stderr */
    HVQMQATTRS attrs;
    hvqmCtlDefaultAttrs(&attrs);
    for (int i = first; i < argc; i++) {
        if (strcmp(argv[i], "-b") == 0) {
            broker = 1;
            continue;
        }
        int32_t rc = hvqmCtlDefineQueue(qmgr, argv[i], &attrs, 0);
        if (rc != 0 && rc != HVRC_OBJECT_ALREADY_EXISTS) return failed(argv[i], "", rc, dir);
        int32_t brc = broker ? hvqmCtlBrokerQueue(qmgr, argv[i], 1) : 0;
        if (brc != 0) return failed(argv[i], "broker queue: ", brc, dir);
        printf("  %s %s%s%s\n", rc == 0 ? "defined" : "kept   ", argv[i],
               rc == 0 ? "" : " (it exists)", broker ? ", read by the broker" : "");
    }
    return 0;
}
