/* Defines local queues in the store of the local queue manager (HVQM_DATA_PATH, else
   <prefix>/klt/hvqm), the queues that a repository's service points name. A queue that
   exists already is kept as it is. Queues named after -b are also read by the
   publish/subscribe broker.

   usage: hvqmdef [-m qmgr] queue... [-b queue...] */
#include <stdio.h>
#include <string.h>

#include "hvqmctl.h"

static int usage(void) {
    fprintf(stderr, "usage: hvqmdef [-m qmgr] queue... [-b queue...]\n");
    return 2;
}

int main(int argc, char** argv) {
    const char* qmgr = NULL;
    int first = 1, broker = 0, defined = 0;
    if (argc > 2 && strcmp(argv[1], "-m") == 0) {
        qmgr = argv[2];
        first = 3;
    }
    if (first >= argc) return usage();
    HVQMQATTRS attrs;
    hvqmCtlDefaultAttrs(&attrs);
    for (int i = first; i < argc; i++) {
        if (strcmp(argv[i], "-b") == 0) {
            broker = 1;
            continue;
        }
        size_t len = strlen(argv[i]);
        if (len == 0 || len > 48 || argv[i][0] == '-') return usage();
        int32_t rc = hvqmCtlDefineQueue(qmgr, argv[i], &attrs, 0);
        if (rc != 0 && rc != HVRC_OBJECT_ALREADY_EXISTS) {
            fprintf(stderr, "hvqmdef: %s: reason %d\n", argv[i], (int)rc);
            return 1;
        }
        if (broker && (rc = hvqmCtlBrokerQueue(qmgr, argv[i], 1)) != 0) {
            fprintf(stderr, "hvqmdef: %s: broker queue: reason %d\n", argv[i], (int)rc);
            return 1;
        }
        defined++;
    }
    return defined > 0 ? 0 : usage();
}
