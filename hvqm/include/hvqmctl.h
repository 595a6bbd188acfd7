/* Test control of the local queue manager. Exported by HVSRV.so and HVCLI32.so only; the
   core library never calls these. Every function returns 0 on success and a queue-interface
   reason (hvqi.h) on failure. A NULL or empty queue-manager name means the default queue
   manager. Injections, feature switches and the journal belong to the calling process; queue
   definitions live in the store and are seen by every process that shares it. */
#ifndef HVQMCTL_H
#define HVQMCTL_H

#include <stdint.h>

#include "hvqi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Store directory: the environment variable HVQM_DATA_PATH, else "<dir>/klt/hvqm" where
   <dir> is the directory above the one that holds the loaded binding library. The store is
   the file "hvqm.db" in that directory. */
#define HVQM_DATA_PATH_ENV "HVQM_DATA_PATH"
#define HVQM_STORE_FILE "hvqm.db"
#define HVQM_DEFAULT_QMGR "HVQM"
#define HVQM_DEFAULT_DLQ "SYSTEM.DEAD.LETTER.QUEUE"

typedef struct HVQMQATTRS {
    int32_t queueType;      /* HVQT_LOCAL or HVQT_MODEL */
    int32_t definitionType; /* model queues: HVQDT_TEMPORARY_DYNAMIC or _PERMANENT_DYNAMIC */
    int32_t maxDepth;
    int32_t maxMsgLength;
    int32_t backoutThreshold;
    char backoutRequeueQName[49];
    int32_t inhibitGet;
    int32_t inhibitPut;
    int32_t shareable;
    int32_t defInputOpenOption; /* HVOO_INPUT_SHARED or HVOO_INPUT_EXCLUSIVE */
    int32_t defPersistence;
    int32_t defPriority;
    char description[65];
} HVQMQATTRS;

/* Fills the defaults: local queue, depth 5000, length 4 MiB, threshold 0, shareable,
   shared input, not persistent, priority 0. */
void hvqmCtlDefaultAttrs(HVQMQATTRS* attrs);
/* Defines a queue (replace 0: fails with HVRC_OBJECT_ALREADY_EXISTS when it exists) or
   replaces its attributes (replace 1). */
int32_t hvqmCtlDefineQueue(const char* qmgr, const char* name, const HVQMQATTRS* attrs,
                           int32_t replace);
/* Deletes a queue and its messages. */
int32_t hvqmCtlDeleteQueue(const char* qmgr, const char* name);
/* Reads a queue's attributes. */
int32_t hvqmCtlQueueAttrs(const char* qmgr, const char* name, HVQMQATTRS* attrs);
/* Number of messages on a queue: all rows, and those that a get could return now. */
int32_t hvqmCtlQueueDepth(const char* qmgr, const char* name, int32_t* total, int32_t* available);
/* Creates the queue manager when absent, or changes its CCSID and platform. */
int32_t hvqmCtlDefineQmgr(const char* qmgr, int32_t ccsid, int32_t platform);
/* Removes every queue manager, queue and message from the store. Open units of work of this
   process are marked backed out; their commit reports HVRC_BACKED_OUT. */
int32_t hvqmCtlEmptyStore(void);

/* Injection: the next `count` calls of the kind ("HVPUT", "HVGET", ... as the call's name)
   made by this process fail with compCode and reason without being performed. */
int32_t hvqmCtlInjectNext(const char* call, int32_t count, int32_t compCode, int32_t reason);
/* Injection: only the nth call of the kind from now (1 = the next one). */
int32_t hvqmCtlInjectNth(const char* call, int32_t nth, int32_t compCode, int32_t reason);
/* Injection after the call: the next `count` calls of the kind (or only the nth) are
   performed as usual and then answer compCode and reason instead of their own outcome; what
   the call did (a connection made, a handle returned, a message put) stays done. */
int32_t hvqmCtlInjectAfterNext(const char* call, int32_t count, int32_t compCode, int32_t reason);
int32_t hvqmCtlInjectAfterNth(const char* call, int32_t nth, int32_t compCode, int32_t reason);
/* Removes every pending injection. */
int32_t hvqmCtlInjectClear(void);

/* Feature switches, on by default where the feature exists. */
#define HVQM_FEATURE_DIST_LISTS 1
#define HVQM_FEATURE_GROUPS 2
#define HVQM_FEATURE_BROKER 3 /* off: commands wait on their queues (hvqmCtlBrokerRun) */
#define HVQM_FEATURE_MD_V2 4  /* off: a version-2 descriptor gives HVRC_WRONG_MD_VERSION */
#define HVQM_FEATURE_WAKE_UP \
    5 /* off: this process's changes wake no waiting get (as when
                                       it dies between a commit and the wake-up); waiting gets
                                       find them at their next look, within a second */
int32_t hvqmCtlSetFeature(int32_t feature, int32_t on);

/* ---- publish/subscribe broker ----------------------------------------------------------
   The broker reads the command messages (RFH or RFH2 header, "Publish", "RegSub",
   "DeregSub") put to the queues marked for it. A command is processed when it becomes
   visible (a put outside syncpoint, a commit) by the process that made it so, in arrival
   order, each in its own transaction; subscriptions, retained publications and the messages
   kept for queues that had no room live in the store. */
#define HVQM_MAX_TOPIC_LENGTH 1024 /* bytes (UTF-8) of a topic, filter or subscription point */

/* Marks (on 1) or unmarks (on 0) a queue as one the broker reads. */
int32_t hvqmCtlBrokerQueue(const char* qmgr, const char* queue, int32_t on);
/* Places the messages the broker keeps for queues that could not take them, as far as
   there is room now, then processes the commands waiting on the broker queues of a queue
   manager (also when the broker feature is switched off); *processed (may be NULL) receives
   the number of commands. A message that can go neither to its queue nor to the dead-letter
   queue is kept for its queue; its command is done all the same. */
int32_t hvqmCtlBrokerRun(const char* qmgr, int32_t* processed);

/* Subscription options as kept by the broker. */
#define HVQM_SUB_INFORM_IF_RET 0x01
#define HVQM_SUB_NEW_PUBS_ONLY 0x02
#define HVQM_SUB_PUB_ON_REQ_ONLY 0x04
#define HVQM_SUB_CORREL_AS_ID 0x08
#define HVQM_SUB_LOCAL 0x10
#define HVQM_SUB_ANON 0x20
/* Persistence of the publications a subscription receives. */
#define HVQM_SUB_NON_PERS 0
#define HVQM_SUB_PERS 1
#define HVQM_SUB_PERS_AS_QUEUE 2
#define HVQM_SUB_PERS_AS_PUB 3

typedef struct HVQMSUB {
    char topic[HVQM_MAX_TOPIC_LENGTH + 1];
    char subPoint[HVQM_MAX_TOPIC_LENGTH + 1];
    char filter[HVQM_MAX_TOPIC_LENGTH + 1];
    char queue[49];
    char qmgr[49];
    unsigned char correlId[24];
    int32_t options;     /* HVQM_SUB_ bits */
    int32_t persistence; /* HVQM_SUB_NON_PERS ... */
} HVQMSUB;
/* Copies up to max subscriptions of a queue manager (by topic, then queue); *count receives
   how many there are in all. */
int32_t hvqmCtlSubscriptions(const char* qmgr, HVQMSUB* out, int32_t max, int32_t* count);

typedef struct HVQMRETAINED {
    char topic[HVQM_MAX_TOPIC_LENGTH + 1];
    char subPoint[HVQM_MAX_TOPIC_LENGTH + 1];
    int32_t length; /* bytes of the retained message, header included */
} HVQMRETAINED;
int32_t hvqmCtlRetained(const char* qmgr, HVQMRETAINED* out, int32_t max, int32_t* count);

/* Copy of the last client channel definition that HVCONNX received (connect options version 2
   with a definition), in either binding, whatever the call's outcome. HVRC_NO_MSG_AVAILABLE
   when none was received in this process. Each binding library keeps its own copy. */
int32_t hvqmCtlLastClientConn(HVCD* out);

/* ---- store faults ----------------------------------------------------------------------
   The disk under the store failing, as this process sees it: from the nth operation of the
   kind on (1 = the next), `count` operations (-1: all until cleared) fail. Fault 0 clears. A
   call that meets a fault fails with the reason the store error gives. */
#define HVQM_FAULT_WRITE 1 /* a write to the store or its journal fails (I/O error) */
#define HVQM_FAULT_SYNC 2  /* a sync of the store or its journal fails (I/O error) */
#define HVQM_FAULT_FULL 3  /* a write that makes a file longer fails: the disk is full */
int32_t hvqmCtlStoreFault(int32_t fault, int32_t nth, int32_t count);
/* The syncs of the store's files this process has made (a sync that failed is not counted). */
int32_t hvqmCtlStoreSyncs(int64_t* syncs);
/* The process kills itself (SIGKILL) at its nth write or sync of the store's files from now
   (1 = the next), before the operation: a crash at that moment. 0 never. */
int32_t hvqmCtlStoreKillAt(int32_t nth);
/* The same with another signal, taken with its default action (SIGABRT, SIGSEGV: as an abort
   or a segmentation fault in the call would end the process). */
int32_t hvqmCtlStoreSignalAt(int32_t nth, int32_t signal);
/* On (1): this process's changes of the queues' shared states after its commits (a depth
   lowered by its gets, numbers reserved) wait, as if the process stopped after each commit;
   off (0): they are made now, where they still apply. */
int32_t hvqmCtlHoldQueueStates(int32_t on);
/* A function this process calls at points of its opening of the store (NULL: none): after it
   made a new store file, before it lets go of what a removed file left beside it
   (HVQM_OPEN_MADE), and after SQLite opened the file, before the process takes it for its store
   (HVQM_OPEN_OPENED). Called with the process's store lock held (and at HVQM_OPEN_MADE the
   directory's, which other processes' opening waits for): it must not call this library or
   fork. */
#define HVQM_OPEN_MADE 1
#define HVQM_OPEN_OPENED 2
typedef void (*HVQMOPENHOOK)(int32_t point);
int32_t hvqmCtlStoreOpenHook(HVQMOPENHOOK hook);

/* Journal of this process's calls, oldest first. */
typedef struct HVQMJOURNAL {
    int32_t seq;  /* from 1 */
    char call[8]; /* "HVPUT" ... NUL-terminated */
    int32_t hconn;
    int32_t hobj;
    int32_t options;
    int32_t length; /* buffer or data length where the call has one */
    int32_t compCode;
    int32_t reason;
    char object[49];  /* queue or queue-manager name where the call has one */
    char detail[160]; /* call-specific: "version=<connect options version>" and the
                                   channel definition (HVCONNX), ids and "md=<descriptor
                                   version>" (HVPUT, HVPUT1, HVGET), selectors (HVINQ, HVSET);
                                   " injected" is added when an injection answered */
} HVQMJOURNAL;
/* Copies up to max entries with seq > afterSeq into out; returns the number copied. */
int32_t hvqmCtlJournalRead(int32_t afterSeq, HVQMJOURNAL* out, int32_t max);
int32_t hvqmCtlJournalClear(void);

#ifdef __cplusplus
}
#endif
#endif
