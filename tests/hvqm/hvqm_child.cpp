/* Helper process of the queue manager tests. Uses the store named by HVQM_DATA_PATH; run as
   the user HVQM_CHILD_UID names when that is set and it runs as root. <t> below is the
   monotonic clock in milliseconds, to tell the order of events between processes.
     hvqm_child wait <ms> [how...] waits on queue Q1 (<ms> -1: without limit) and prints
                                   "ready <t>", then "got <data> <t>" or "rc <reason> <t>"; how:
                                   browse (browses the first message), logical (gets in logical
                                   order), whole (only whole groups), correl=<text> (the
                                   correlation id <text>), times=<n> (n gets in a row)
     hvqm_child work <n> <m>       commits n persistent puts to Q1, then, in a new unit of
                                   work, puts m more and gets one message from Q2, makes a
                                   temporary dynamic queue from MODEL.T, prints "ready <its
                                   name>" and waits to be killed
     hvqm_child loop <ms> <queue>  for <ms>: units of work of 5 persistent puts to <queue>, then
                                   of 5 gets; prints "units <n> failed <calls> longest <ms>"
     hvqm_child hold               opens Q1 and prints "ready"; then for each line of its input:
                                   "putget <data>" puts <data> to Q1 and gets a message from it,
                                   printing "got <data>" or "rc <reason>"; "put <data>" puts it,
                                   printing "put <t>" or "rc <reason>"; "take" gets a message
                                   under syncpoint, printing "took <data>" or "rc <reason>";
                                   "commit" commits, printing "commit <cc>/<reason>"; "nowake"
                                   switches the wake-up of waiting gets off, as if the process
                                   died between each commit and its wake-up; "cut" cuts
                                   the turn file short under the process's mapping and
                                   touches the mapping past its end with an atomic
                                   read-modify-write, printing "cut"
     hvqm_child produce <name> <ms> for <ms>: puts "<name>:<n>" to Q1, n from 0, each put that
                                   finds the queue full again after 1 ms; prints "produced <n>
                                   failed <calls> longest <ms>"
     hvqm_child consume <wait>     gets from Q1 with a wait of <wait> ms until its input says
                                   "stop", then without a wait until the queue is empty; prints
                                   "m <data>" for each message, then "consumed <n> failed
                                   <calls> longest <ms beyond the wait>"
     hvqm_child monitor            counts the messages of Q1 every millisecond until its input
                                   says "stop"; prints "first <depth>" at once, "most <depth>"
                                   at the end */
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "hvqi.h"
#include "hvqmctl.h"

static HCONN hc;

static HOBJ openQ(const char* name, int32_t opts) {
    HVOD od = HVOD_DEFAULT;
    memcpy(od.ObjectName, name, strnlen(name, sizeof od.ObjectName));
    HOBJ ho = 0;
    int32_t cc, rc;
    HVOPEN(hc, &od, opts, &ho, &cc, &rc);
    if (cc != HVCC_OK) {
        printf("open %s rc %d\n", name, rc);
        fflush(stdout);
        exit(2);
    }
    return ho;
}

static void putMsg(HOBJ ho, int i, int32_t opts) {
    HVMD md = HVMD_DEFAULT;
    md.Persistence = HVPER_PERSISTENT;
    HVPMO pmo = HVPMO_DEFAULT;
    pmo.Options = opts;
    char data[32];
    int n = snprintf(data, sizeof data, "msg-%d", i);
    int32_t cc, rc;
    HVPUT(hc, ho, &md, &pmo, n, data, &cc, &rc);
    if (cc != HVCC_OK) {
        printf("put rc %d\n", rc);
        fflush(stdout);
        exit(3);
    }
}

static int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* Writers in several processes: every call is timed and must succeed. */
static int loop(int ms, const char* queue) {
    HOBJ out = openQ(queue, HVOO_OUTPUT);
    HOBJ in = openQ(queue, HVOO_INPUT_SHARED);
    long units = 0, failed = 0;
    int64_t longest = 0, end = nowMs() + ms;
    while (nowMs() < end) {
        int32_t cc, rc;
        for (int step = 0; step < 12; step++) {
            int64_t t0 = nowMs();
            if (step < 5) {
                HVMD md = HVMD_DEFAULT;
                md.Persistence = HVPER_PERSISTENT;
                HVPMO pmo = HVPMO_DEFAULT;
                pmo.Options = HVPMO_SYNCPOINT;
                HVPUT(hc, out, &md, &pmo, 5, (void*)"turns", &cc, &rc);
            } else if (step != 5 && step < 11) {
                HVMD md = HVMD_DEFAULT;
                HVGMO gmo = HVGMO_DEFAULT;
                gmo.Options = HVGMO_SYNCPOINT;
                char buf[16];
                int32_t len;
                HVGET(hc, in, &md, &gmo, sizeof buf, buf, &len, &cc, &rc);
            } else {
                HVCMIT(hc, &cc, &rc);
            }
            if (cc != HVCC_OK) failed++;
            if (nowMs() - t0 > longest) longest = nowMs() - t0;
        }
        units += 2;
    }
    printf("units %ld failed %ld longest %ld\n", units, failed, (long)longest);
    fflush(stdout);
    return 0;
}

/* Cuts the turn file short under this process's mapping of it, then draws a ticket in that
   mapping with an atomic read-modify-write, as the store's calls do: a touch past the end of
   the file at a moment of the test's choosing. "cut", or what went wrong. */
static const char* cutTurnFile(void) {
    const char* dir = getenv(HVQM_DATA_PATH_ENV);
    const char name[] = "/" HVQM_STORE_FILE ".turn";
    char path[1024], line[1200];
    snprintf(path, sizeof path, "%s%s", dir ? dir : ".", name);
    unsigned long at = 0;
    FILE* maps = fopen("/proc/self/maps", "r");
    while (maps && at == 0 && fgets(line, sizeof line, maps)) {
        line[strcspn(line, "\n")] = 0;
        size_t n = strlen(line), k = strlen(name);
        if (n >= k && strcmp(line + n - k, name) == 0 && sscanf(line, "%lx-", &at) != 1) at = 0;
    }
    if (maps) fclose(maps);
    if (at == 0) return "cut: the turn file is not mapped";
    if (truncate(path, 0) != 0) return "cut: cannot truncate";
    __atomic_fetch_add((uint32_t*)at + 3, 1, __ATOMIC_SEQ_CST); /* its next ticket */
    return "cut";
}

/* Works on the store when told to, between times holding it open and doing nothing. */
static int hold(void) {
    HOBJ out = openQ("Q1", HVOO_OUTPUT);
    HOBJ in = openQ("Q1", HVOO_INPUT_SHARED);
    printf("ready\n");
    fflush(stdout);
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = 0;
        int32_t cc = HVCC_OK, rc = 0, len = 0;
        if (strcmp(line, "nowake") == 0) {
            hvqmCtlSetFeature(HVQM_FEATURE_WAKE_UP, 0);
            continue;
        }
        if (strcmp(line, "cut") == 0) {
            printf("%s\n", cutTurnFile());
            fflush(stdout);
            continue;
        }
        if (strcmp(line, "take") == 0 || strcmp(line, "commit") == 0) {
            if (line[0] == 'c') {
                HVCMIT(hc, &cc, &rc);
                printf("commit %d/%d\n", cc, rc);
            } else {
                HVMD got = HVMD_DEFAULT;
                HVGMO gmo = HVGMO_DEFAULT;
                gmo.Options = HVGMO_SYNCPOINT;
                char buf[256];
                HVGET(hc, in, &got, &gmo, sizeof buf, buf, &len, &cc, &rc);
                if (cc == HVCC_OK)
                    printf("took %.*s\n", (int)len, buf);
                else
                    printf("rc %d\n", rc);
            }
            fflush(stdout);
            continue;
        }
        char* data = strchr(line, ' ');
        if (!data) continue;
        data++;
        HVMD md = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = HVPMO_NO_SYNCPOINT;
        HVPUT(hc, out, &md, &pmo, (int32_t)strlen(data), data, &cc, &rc);
        if (cc == HVCC_OK && strncmp(line, "put ", 4) == 0) {
            printf("put %lld\n", (long long)nowMs());
        } else if (cc == HVCC_OK) {
            HVMD got = HVMD_DEFAULT;
            HVGMO gmo = HVGMO_DEFAULT;
            gmo.Options = HVGMO_NO_SYNCPOINT;
            char buf[256];
            HVGET(hc, in, &got, &gmo, sizeof buf, buf, &len, &cc, &rc);
            if (cc == HVCC_OK) printf("got %.*s\n", (int)len, buf);
        }
        if (cc != HVCC_OK) printf("rc %d\n", rc);
        fflush(stdout);
    }
    int32_t cc, rc;
    HVDISC(&hc, &cc, &rc);
    return 0;
}

/* Producers, consumers and a watcher of the depth of one queue, for the tests of what users do
   to the store's files while processes run: every call timed, every message accounted for. */
static int produce(const char* name, int ms) {
    HOBJ out = openQ("Q1", HVOO_OUTPUT);
    long n = 0, failed = 0;
    int64_t longest = 0, end = nowMs() + ms;
    while (nowMs() < end) {
        char data[64];
        int len = snprintf(data, sizeof data, "%s:%ld", name, n);
        HVMD md = HVMD_DEFAULT;
        HVPMO pmo = HVPMO_DEFAULT;
        pmo.Options = HVPMO_NO_SYNCPOINT;
        int32_t cc, rc;
        int64_t t0 = nowMs();
        HVPUT(hc, out, &md, &pmo, len, data, &cc, &rc);
        int64_t took = nowMs() - t0;
        if (took > longest) longest = took;
        if (cc == HVCC_OK) {
            n++;
        } else if (rc == HVRC_Q_FULL) {
            usleep(1000);
        } else {
            failed++;
            printf("rc %d\n", rc);
        }
    }
    printf("produced %ld failed %ld longest %lld\n", n, failed, (long long)longest);
    fflush(stdout);
    return 0;
}

/* True once the input says "stop" (or ends). */
static bool told(void) {
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char line[64];
    return !fgets(line, sizeof line, stdin) || strncmp(line, "stop", 4) == 0;
}

static int consume(int wait) {
    setvbuf(stdout, nullptr, _IOLBF, 0); /* whole lines between the notes on stderr */
    HOBJ in = openQ("Q1", HVOO_INPUT_SHARED);
    long n = 0, failed = 0;
    int64_t longest = 0;
    for (bool draining = false;;) {
        draining = draining || told();
        HVMD md = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Options = HVGMO_NO_SYNCPOINT | (draining ? 0 : HVGMO_WAIT);
        gmo.WaitInterval = draining ? 0 : wait;
        char buf[64];
        int32_t cc, rc, len = 0;
        int64_t t0 = nowMs();
        HVGET(hc, in, &md, &gmo, sizeof buf, buf, &len, &cc, &rc);
        int64_t beyond = nowMs() - t0 - (draining ? 0 : wait);
        if (beyond > longest) longest = beyond;
        if (cc == HVCC_OK) {
            printf("m %.*s\n", (int)len, buf);
            n++;
        } else if (rc != HVRC_NO_MSG_AVAILABLE) {
            failed++;
            printf("rc %d\n", rc);
        } else if (draining) {
            break;
        }
    }
    printf("consumed %ld failed %ld longest %lld\n", n, failed, (long long)longest);
    fflush(stdout);
    return 0;
}

static int monitor(void) {
    int32_t depth = -1, most = -1;
    hvqmCtlQueueDepth(nullptr, "Q1", &depth, nullptr);
    printf("first %d\n", depth);
    fflush(stdout);
    while (!told()) {
        if (hvqmCtlQueueDepth(nullptr, "Q1", &depth, nullptr) == 0 && depth > most) most = depth;
        usleep(1000);
    }
    printf("most %d\n", most);
    fflush(stdout);
    return 0;
}

/* Gets from Q1 with a wait, as the arguments after the interval ask. */
static int waitOn(int argc, char** argv) {
    HVGMO gmo = HVGMO_DEFAULT;
    gmo.Version = HVGMO_VERSION_2;
    gmo.Options = HVGMO_WAIT | HVGMO_NO_SYNCPOINT;
    gmo.WaitInterval = atoi(argv[2]);
    int32_t opens = HVOO_INPUT_SHARED, times = 1;
    const char* correl = NULL;
    for (int i = 3; i < argc; i++) {
        if (strcmp(argv[i], "browse") == 0) {
            gmo.Options = HVGMO_WAIT | HVGMO_BROWSE_FIRST;
            opens = HVOO_BROWSE;
        } else if (strcmp(argv[i], "logical") == 0) {
            gmo.Options |= HVGMO_LOGICAL_ORDER;
        } else if (strcmp(argv[i], "whole") == 0) {
            gmo.Options |= HVGMO_ALL_MSGS_AVAILABLE;
        } else if (strncmp(argv[i], "correl=", 7) == 0) {
            correl = argv[i] + 7;
            gmo.MatchOptions = HVMO_MATCH_CORREL_ID;
        } else if (strncmp(argv[i], "times=", 6) == 0) {
            times = atoi(argv[i] + 6);
        }
    }
    HOBJ in = openQ("Q1", opens);
    printf("ready %lld\n", (long long)nowMs());
    fflush(stdout);
    for (int i = 0; i < times; i++) {
        HVMD md = HVMD_DEFAULT;
        if (correl) memcpy(md.CorrelId, correl, strnlen(correl, sizeof md.CorrelId));
        char buf[256];
        int32_t cc, rc, len = 0;
        HVGET(hc, in, &md, &gmo, sizeof buf - 1, buf, &len, &cc, &rc);
        if (cc == HVCC_OK)
            printf("got %.*s %lld\n", (int)len, buf, (long long)nowMs());
        else
            printf("rc %d %lld\n", rc, (long long)nowMs());
        fflush(stdout);
    }
    int32_t cc, rc;
    HVDISC(&hc, &cc, &rc);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const char* uid = getenv("HVQM_CHILD_UID");
    if (uid && geteuid() == 0 && (setgid((gid_t)atoi(uid)) != 0 || setuid((uid_t)atoi(uid)) != 0))
        return 3;
    char qm[48] = {0};
    int32_t cc, rc;
    HVCONN(qm, &hc, &cc, &rc);
    if (cc != HVCC_OK) {
        printf("connect rc %d\n", rc);
        return 2;
    }
    if (strcmp(argv[1], "hold") == 0) return hold();
    if (strcmp(argv[1], "produce") == 0 && argc >= 4) return produce(argv[2], atoi(argv[3]));
    if (strcmp(argv[1], "consume") == 0 && argc >= 3) return consume(atoi(argv[2]));
    if (strcmp(argv[1], "monitor") == 0) return monitor();
    if (strcmp(argv[1], "wait") == 0 && argc >= 3) return waitOn(argc, argv);
    if (strcmp(argv[1], "loop") == 0 && argc >= 4) return loop(atoi(argv[2]), argv[3]);
    if (strcmp(argv[1], "work") == 0 && argc >= 4) {
        int n = atoi(argv[2]), m = atoi(argv[3]);
        HOBJ out = openQ("Q1", HVOO_OUTPUT);
        HOBJ in = openQ("Q2", HVOO_INPUT_SHARED);
        for (int i = 0; i < n; i++) putMsg(out, i, HVPMO_SYNCPOINT);
        HVCMIT(hc, &cc, &rc);
        if (cc != HVCC_OK) {
            printf("commit rc %d\n", rc);
            return 4;
        }
        for (int i = 0; i < m; i++) putMsg(out, n + i, HVPMO_SYNCPOINT);
        HVMD md = HVMD_DEFAULT;
        HVGMO gmo = HVGMO_DEFAULT;
        gmo.Options = HVGMO_SYNCPOINT;
        char buf[64];
        int32_t len = 0;
        HVGET(hc, in, &md, &gmo, sizeof buf, buf, &len, &cc, &rc);
        if (cc != HVCC_OK) {
            printf("get rc %d\n", rc);
            return 5;
        }
        /* a temporary dynamic queue that must vanish with the process */
        HVOD od = HVOD_DEFAULT;
        strncpy(od.ObjectName, "MODEL.T", 48);
        strncpy(od.DynamicQName, "CHILD.*", 48);
        HOBJ tmp = 0;
        HVOPEN(hc, &od, HVOO_INPUT_SHARED, &tmp, &cc, &rc);
        if (cc != HVCC_OK) {
            printf("model rc %d\n", rc);
            return 6;
        }
        printf("ready %.48s\n", od.ObjectName);
        fflush(stdout);
        for (;;) pause();
    }
    return 1;
}
