/* A policy-handler library for tests: one state per klPhlCreate name, set by the init
   parameters ("reg=1,1011;null=5;cc=1/7") or through the phtCtl* functions; every call is
   journalled. Built as phtest.so and as variants without one entry point (PHT_NO_CREATE,
   PHT_NO_INIT, PHT_NO_DELETE). It resolves klLibRegisterFunction and klLibTraceText from the
   program that loads it. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "hvqi.h"
#include "phtest.h"

/* Plays back scripted behaviour as a policy handler. The control functions and the init parameters
   fill a State found by name; klPhlCreate hands that State out as the handler context,
   klPhlInitialize registers Handler at the listed points, and Handler answers with the PhtPoint
   stored for the point it is called at. A control call may come before create, since both look the
   state up by name. Calls are logged in slots taken with an atomic counter, while hooks live in a
   table of their own under hookMutex. */
#define PHT_EXPORT __attribute__((visibility("default")))
#define PHT_STATES 16
#define PHT_JOURNAL 512

/* The address of an entry is the handler context the host keeps, so entries are never moved;
   phtCtlForget clears them in place. */
typedef struct State {
    char name[40];
    int used;
    int createNull, createCc, createReason;
    /* Points are kept as given, either index or handler value. Those in nullPoints are registered
       after those in regPoints, and the results follow that order. */
    int regPoints[PHT_MAX_REG], nReg, nullPoints[PHT_MAX_REG], nNull;
    int initCc, initReason;
    /* Each of the two lists holds at most PHT_MAX_REG points, so one initialize can give 2 *
       PHT_MAX_REG results. */
    int regCc[2 * PHT_MAX_REG], regReason[2 * PHT_MAX_REG], regRc[2 * PHT_MAX_REG], nResults;
    /* Indexed by KLIP_INDEX of the point, not by the handler value: 1001 is found at 16. */
    PhtPoint points[KLIP_COUNT];
    int deleteCc, deleteReason, deleteClears, deletes;
} State;

static State states[PHT_STATES];
static PhtCall journal[PHT_JOURNAL];
/* The next free slot. It can pass PHT_JOURNAL for a moment while Log turns a call away, so readers
   must cap it. */
static int journalCount;

/* With make 0 an unknown name gives NULL; with make 1 it takes the first unused entry. Names must
   fit in 39 characters, as the stored copy is cut there and the search compares whole strings. */
static State* Find(const char* name, int make) {
    for (int i = 0; i < PHT_STATES; i++)
        if (states[i].used && strcmp(states[i].name, name) == 0) return &states[i];
    for (int i = 0; make && i < PHT_STATES; i++) {
        if (!states[i].used) {
            memset(&states[i], 0, sizeof states[i]);
            states[i].used = 1;
            snprintf(states[i].name, sizeof states[i].name, "%s", name);
            /* The cleared entry would make the handler return 0, so a point that no test has
               scripted is set to answer 1. */
            for (int p = 0; p < KLIP_COUNT; p++) states[i].points[p].result = 1;
            return &states[i];
        }
    }
    return NULL;
}

/* An entry of the journal, taken whole by the calling thread: handlers of several threads
   write at once. */
static PhtCall* Log(const char* what, const State* s) {
    /* The add returns the old count, which gives each thread a slot of its own without a lock. */
    int i = __atomic_fetch_add(&journalCount, 1, __ATOMIC_ACQ_REL);
    if (i >= PHT_JOURNAL) {
        /* Puts the count back to the limit so that it does not climb with each further call. The
           caller gets NULL and goes on without an entry. */
        __atomic_store_n(&journalCount, PHT_JOURNAL, __ATOMIC_RELEASE);
        return NULL;
    }
    PhtCall* c = &journal[i];
    /* The slot is counted before it is filled, so the journal should be read once the handlers
       have returned. The zeros also end the fixed-length ids copied in later. */
    memset(c, 0, sizeof *c);
    snprintf(c->what, sizeof c->what, "%s", what);
    if (s) snprintf(c->handler, sizeof c->handler, "%s", s->name);
    return c;
}

/* ---- control ---------------------------------------------------------------------------- */

PHT_EXPORT void phtCtlReset(void) { __atomic_store_n(&journalCount, 0, __ATOMIC_RELEASE); }

PHT_EXPORT void phtCtlCreate(const char* name, int returnNull, int cc, int reason) {
    State* s = Find(name, 1);
    s->createNull = returnNull;
    s->createCc = cc;
    s->createReason = reason;
}

PHT_EXPORT void phtCtlRegister(const char* name, const int* points, int n, const int* nulls,
                               int nNull) {
    State* s = Find(name, 1);
    /* Takes effect at the next klPhlInitialize, and only for a list that its parameters do not
       give themselves. Points past PHT_MAX_REG are dropped. */
    s->nReg = n < PHT_MAX_REG ? n : PHT_MAX_REG;
    memcpy(s->regPoints, points, sizeof(int) * (size_t)s->nReg);
    s->nNull = nNull < PHT_MAX_REG ? nNull : PHT_MAX_REG;
    if (nulls) memcpy(s->nullPoints, nulls, sizeof(int) * (size_t)s->nNull);
}

PHT_EXPORT void phtCtlInitResult(const char* name, int cc, int reason) {
    State* s = Find(name, 1);
    s->initCc = cc;
    s->initReason = reason;
}

/* Copies at most max results and returns how many; an unknown name gives 0 and is not created. */
PHT_EXPORT int phtCtlRegisterResults(const char* name, int* cc, int* reason, int* rc, int max) {
    State* s = Find(name, 0);
    int n = s ? (s->nResults < max ? s->nResults : max) : 0;
    for (int i = 0; i < n; i++) {
        cc[i] = s->regCc[i];
        reason[i] = s->regReason[i];
        rc[i] = s->regRc[i];
    }
    return n;
}

/* Replaces the whole behaviour of the point, so fields left at 0 switch off what an earlier call
   set. An index out of range is ignored. */
PHT_EXPORT void phtCtlPoint(const char* name, int index, const PhtPoint* behaviour) {
    State* s = Find(name, 1);
    if (index >= 0 && index < KLIP_COUNT) s->points[index] = *behaviour;
}

PHT_EXPORT void phtCtlDelete(const char* name, int cc, int reason, int clears) {
    State* s = Find(name, 1);
    s->deleteCc = cc;
    s->deleteReason = reason;
    s->deleteClears = clears;
}

PHT_EXPORT int phtCtlDeleteCount(const char* name) {
    State* s = Find(name, 0);
    return s ? s->deletes : 0;
}

PHT_EXPORT int phtCtlJournalCount(void) {
    int n = __atomic_load_n(&journalCount, __ATOMIC_ACQUIRE);
    return n < PHT_JOURNAL ? n : PHT_JOURNAL;
}

PHT_EXPORT int phtCtlJournal(int i, PhtCall* out) {
    if (i < 0 || i >= phtCtlJournalCount()) return 0;
    *out = journal[i];
    return 1;
}

/* ---- hooks: a handler that blocks until released, or calls back into the test ----------- */

typedef struct Hook {
    char name[40];
    int index;
    int block;
    PhtCallback fn;
    void* arg;
} Hook;

static Hook hooks[PHT_STATES];
static pthread_mutex_t hookMutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t hookCond = PTHREAD_COND_INITIALIZER;
/* hookReleases only grows: a blocked handler waits for it to differ from the value it saw on
   entry. */
static int hookWaiting, hookReleases;

/* The hook of a state's point; made in a free slot when asked, a slot whose hook neither
   blocks nor calls back being free (a program that runs many tests in one process arms and
   disarms more hooks than there are slots). */
static Hook* FindHook(const char* name, int index, int make) {
    for (int i = 0; i < PHT_STATES; i++)
        if (hooks[i].name[0] && hooks[i].index == index && strcmp(hooks[i].name, name) == 0)
            return &hooks[i];
    for (int i = 0; make && i < PHT_STATES; i++) {
        if (!hooks[i].name[0] || (!hooks[i].block && hooks[i].fn == NULL)) {
            memset(&hooks[i], 0, sizeof hooks[i]);
            snprintf(hooks[i].name, sizeof hooks[i].name, "%s", name);
            hooks[i].index = index;
            return &hooks[i];
        }
    }
    return NULL;
}

/* Turning the block off does not wake a handler that is already waiting; that takes phtCtlRelease. */
PHT_EXPORT void phtCtlBlock(const char* name, int index, int on) {
    pthread_mutex_lock(&hookMutex);
    FindHook(name, index, 1)->block = on;
    pthread_mutex_unlock(&hookMutex);
}

/* A NULL fn disarms the callback. arg must stay valid for handlers already under way, which call
   fn after they have let go of the lock. */
PHT_EXPORT void phtCtlCallback(const char* name, int index, PhtCallback fn, void* arg) {
    pthread_mutex_lock(&hookMutex);
    Hook* h = FindHook(name, index, 1);
    h->fn = fn;
    h->arg = arg;
    pthread_mutex_unlock(&hookMutex);
}

/* States and journal are cleared without a lock, so no handler should be running. hookWaiting and
   hookReleases are kept, because a handler still blocked compares with the one and counts down the
   other. */
PHT_EXPORT void phtCtlForget(void) {
    memset(states, 0, sizeof states);
    journalCount = 0;
    pthread_mutex_lock(&hookMutex);
    memset(hooks, 0, sizeof hooks);
    pthread_mutex_unlock(&hookMutex);
}

PHT_EXPORT int phtCtlWaiting(void) {
    pthread_mutex_lock(&hookMutex);
    int n = hookWaiting;
    pthread_mutex_unlock(&hookMutex);
    return n;
}

/* Frees all the handlers waiting now. A release is not saved up: a handler that blocks afterwards
   waits for the next one. */
PHT_EXPORT void phtCtlRelease(void) {
    pthread_mutex_lock(&hookMutex);
    hookReleases++;
    pthread_cond_broadcast(&hookCond);
    pthread_mutex_unlock(&hookMutex);
}

/* A blocking handler waits for the next release, four minutes at most so that a broken test
   cannot hang (the tests that block one take seconds as built, ten times that under a
   sanitizer on a loaded machine); then the callback runs, outside the hook lock. */
static void RunHooks(const char* name, int index) {
    pthread_mutex_lock(&hookMutex);
    Hook* h = FindHook(name, index, 0);
    /* Copied before the wait, which gives up the mutex and so lets the slot be cleared or reused. */
    PhtCallback fn = h ? h->fn : NULL;
    void* arg = h ? h->arg : NULL;
    if (h && h->block) {
        struct timespec until;
        /* A condition variable made with the static initializer measures its deadline on the
           realtime clock. */
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 240;
        int seen = hookReleases;
        hookWaiting++;
        /* The count guards against wake-ups without a release: with seen at 4 the loop goes on
           until it reads 5, or until the timed wait returns an error such as the timeout. */
        while (hookReleases == seen && pthread_cond_timedwait(&hookCond, &hookMutex, &until) == 0) {
        }
        hookWaiting--;
    }
    pthread_mutex_unlock(&hookMutex);
    /* The callback may itself use the hook functions, which would deadlock if hookMutex were still
       held. */
    if (fn) fn(arg);
}

/* ---- the handler ------------------------------------------------------------------------ */

/* The values behind a queue-call record's pointers: connection handle, completion, reason. */
static void RecordParms(PhtCall* c, klIpParms* p) {
    memcpy(c->parmsId, p->hdr.strucId, 8);
    c->parmsVersion = p->hdr.version;
    int32_t *ph = NULL, *pcc = NULL, *prs = NULL;
    if (memcmp(p->hdr.strucId, "PHCX", 4) == 0) {
        const HVCNO* cno = (const HVCNO*)p->connx.pConnectOptions;
        memcpy(c->qmName, p->connx.pQueueManagerName, 48);
        c->p1 = p->connx.pQueueManagerName;
        c->cnoVersion = cno->Version;
        c->cnoOptions = cno->Options;
        /* ClientConnPtr is not part of a version 1 structure, so the version has to be tested
           before the field is read. */
        if (cno->Version >= HVCNO_VERSION_2 && cno->ClientConnPtr != NULL) {
            memcpy(c->cdChannel, cno->ClientConnPtr->ChannelName, 20);
            memcpy(c->cdConnName, cno->ClientConnPtr->ConnectionName, 264);
            c->cdVersion = cno->ClientConnPtr->Version;
        }
        ph = p->connx.pHconn, pcc = p->connx.pCompletionCode, prs = p->connx.pReason;
    } else if (memcmp(p->hdr.strucId, "PHIN", 4) == 0) {
        ph = p->inq.pHconn, pcc = p->inq.pCompletionCode, prs = p->inq.pReason;
    } else if (memcmp(p->hdr.strucId, "PHOP", 4) == 0) {
        ph = p->open.pHconn, pcc = p->open.pCompletionCode, prs = p->open.pReason;
    } else if (memcmp(p->hdr.strucId, "PHCL", 4) == 0) {
        ph = p->close.pHconn, pcc = p->close.pCompletionCode, prs = p->close.pReason;
    } else if (memcmp(p->hdr.strucId, "PHBG", 4) == 0) {
        ph = p->begin.pHconn, pcc = p->begin.pCompletionCode, prs = p->begin.pReason;
    } else { /* PHDS, PHCM, PHBK: connection handle, completion, reason */
        ph = p->disc.pHconn, pcc = p->disc.pCompletionCode, prs = p->disc.pReason;
    }
    /* PHCX has already stored its name pointer here; for the other records the first pointer is
       pHconn. */
    if (c->p1 == NULL) c->p1 = ph;
    c->hconn = ph ? *ph : 0;
    c->cc = pcc ? *pcc : 0;
    c->reason = prs ? *prs : 0;
}

/* Writes the point's completion, reason or connection handle through the record. */
static void WriteThrough(const PhtPoint* b, klIpParms* p) {
    /* Points such as 1 are called without a record, so there is nothing to write to. */
    if (p == NULL) return;
    /* Starts from the layout of PHDS, which PHCM and PHBK are read with too. The tests below
       replace the completion and reason pointers; pHconn is replaced for PHCX alone, whose record
       begins with the name. */
    int32_t *ph = p->disc.pHconn, *pcc = p->disc.pCompletionCode, *prs = p->disc.pReason;
    if (memcmp(p->hdr.strucId, "PHBG", 4) == 0)
        pcc = p->begin.pCompletionCode, prs = p->begin.pReason;
    if (memcmp(p->hdr.strucId, "PHCX", 4) == 0)
        ph = p->connx.pHconn, pcc = p->connx.pCompletionCode, prs = p->connx.pReason;
    if (memcmp(p->hdr.strucId, "PHCL", 4) == 0)
        pcc = p->close.pCompletionCode, prs = p->close.pReason;
    if (memcmp(p->hdr.strucId, "PHOP", 4) == 0)
        pcc = p->open.pCompletionCode, prs = p->open.pReason;
    if (memcmp(p->hdr.strucId, "PHIN", 4) == 0) pcc = p->inq.pCompletionCode, prs = p->inq.pReason;
    if (memcmp(p->hdr.strucId, "PHGT", 4) == 0) pcc = p->get.pCompletionCode, prs = p->get.pReason;
    if (b->setCall) *pcc = b->callCc, *prs = b->callReason;
    if (b->setHconn) *ph = b->hconn;
}

/* One function serves every point of every state: the context tells which state, the invocation
   point which behaviour. It is marked unused because klPhlInitialize, the one place that refers to
   it, is left out under PHT_NO_INIT. */
__attribute__((unused)) static int Handler(void* handlerContext, int transportNameLen,
                                           char* transportName, int invocationPoint,
                                           int custParmsLen, char* custParms, int parmsLen,
                                           char* parms, int objectPoint, klIpContext* pContext,
                                           klIpParms* pParms, int* pSuppress, int* pCompletionCode,
                                           int* pReason) {
    State* s = (State*)handlerContext;
    /* Comes before Log, so a blocked handler is not yet in the journal, and calls made by a
       callback are logged ahead of this one. */
    RunHooks(s->name, KLIP_INDEX(invocationPoint));
    PhtCall* c = Log("point", s);
    const PhtPoint* b = &s->points[KLIP_INDEX(invocationPoint)];
    if (c) {
        c->transportNameLen = transportNameLen;
        snprintf(c->transportName, sizeof c->transportName, "%s",
                 transportName ? transportName : "");
        c->point = invocationPoint;
        c->custParmsLen = custParmsLen;
        c->custParmsNull = custParms == NULL;
        c->parmsLen = parmsLen;
        /* The precision keeps the read within parmsLen, as the text need not end in a zero byte; a
           negative length counts as 0. */
        if (parms) snprintf(c->parms, sizeof c->parms, "%.*s", parmsLen > 0 ? parmsLen : 0, parms);
        c->objectPoint = objectPoint;
        c->context = handlerContext;
        c->pContext = pContext;
        memcpy(c->ctxId, pContext->hdr.strucId, 8);
        c->ctxVersion = pContext->hdr.version;
        c->ctxH1 = pContext->con.hCon;
        c->ctxH2 = pContext->con.hPol;
        c->suppressIn = *pSuppress;
        c->hasParms = pParms != NULL;
        /* Must run before WriteThrough, so that the entry shows the values the handler found and
           not the ones it leaves. */
        if (pParms) RecordParms(c, pParms);
    }
    WriteThrough(b, pParms);
    /* A 0 leaves *pSuppress as it was found; it does not clear it. */
    if (b->suppress) *pSuppress = b->suppress;
    if (b->trace) {
        int code = 77;
        klLibTraceText(b->traceType, b->traceLen, b->traceText[0] ? (char*)b->traceText : NULL, 0,
                       &code);
    }
    *pCompletionCode = b->cc;
    *pReason = b->reason;
    return b->result;
}

/* ---- entry points ---------------------------------------------------------------------- */

/* "reg=1,1011;null=5;cc=1/7" */
__attribute__((unused)) static void ParseInitParms(State* s, int len, const char* text) {
    /* strtok writes into its input, so it works on a copy. The sample above gives regPoints 1 and
       1011, nullPoints 5, initCc 1 and initReason 7; a key that is absent leaves what the control
       functions set. */
    char buf[520];
    snprintf(buf, sizeof buf, "%.*s", len > 0 ? len : 0, text ? text : "");
    for (char* tok = strtok(buf, ";"); tok; tok = strtok(NULL, ";")) {
        int* list = NULL;
        int* n = NULL;
        if (strncmp(tok, "reg=", 4) == 0) list = s->regPoints, n = &s->nReg;
        if (strncmp(tok, "null=", 5) == 0) list = s->nullPoints, n = &s->nNull;
        if (strncmp(tok, "cc=", 3) == 0) sscanf(tok + 3, "%d/%d", &s->initCc, &s->initReason);
        if (list == NULL) continue;
        *n = 0;
        /* Each round stops at a comma and steps over it: "1,1011" yields 1, then ",1011" yields
           1011. An empty list such as "reg=" registers nothing. */
        for (char* v = strchr(tok, '=') + 1; v && *v && *n < PHT_MAX_REG; v = strchr(v, ',')) {
            if (*v == ',') v++;
            list[(*n)++] = atoi(v);
        }
    }
}

#ifndef PHT_NO_CREATE
/* Creating the same name twice gives the same State, so both contexts share their script and
   counts. The call is journalled even when it answers NULL. */
PHT_EXPORT void* klPhlCreate(int reserved, int nameLen, char* name, int* pCompletionCode,
                             int* pReason) {
    char key[40];
    snprintf(key, sizeof key, "%.*s", nameLen, name);
    State* s = Find(key, 1);
    PhtCall* c = Log("create", s);
    if (c) c->parmsLen = nameLen;
    *pCompletionCode = s->createCc;
    *pReason = s->createReason;
    return s->createNull ? NULL : s;
}
#endif

#ifndef PHT_NO_INIT
PHT_EXPORT int klPhlInitialize(void* handlerContext, KLHLIB hLib, int initParmsLen, char* initParms,
                               int traceOn, int* pCompletionCode, int* pReason) {
    State* s = (State*)handlerContext;
    PhtCall* c = Log("init", s);
    if (c) {
        c->hLib = hLib;
        c->initParmsLen = initParmsLen;
        c->traceOn = traceOn;
        snprintf(c->parms, sizeof c->parms, "%.*s", initParmsLen, initParms ? initParms : "");
    }
    ParseInitParms(s, initParmsLen, initParms);
    /* Starts again so that phtCtlRegisterResults reports this initialize alone. */
    s->nResults = 0;
    for (int i = 0; i < s->nReg + s->nNull; i++) {
        /* With 10 points in regPoints, i = 10 is the first entry of nullPoints. */
        int point = i < s->nReg ? s->regPoints[i] : s->nullPoints[i - s->nReg];
        int k = s->nResults++;
        /* A refused registration is recorded and the loop goes on; neither it nor the result of
           initialize is affected. */
        s->regRc[k] = klLibRegisterFunction(hLib, point, i < s->nReg ? Handler : NULL, &s->regCc[k],
                                            &s->regReason[k]);
    }
    *pCompletionCode = s->initCc;
    *pReason = s->initReason;
    return 1;
}
#endif

#ifndef PHT_NO_DELETE
PHT_EXPORT int klPhlDelete(void** pHandlerContext, int* pCompletionCode, int* pReason) {
    State* s = (State*)*pHandlerContext;
    PhtCall* c = Log("delete", s);
    if (c) c->context = *pHandlerContext;
    *pCompletionCode = 0;
    *pReason = 0;
    /* A context cleared by an earlier delete arrives as NULL. The call is in the journal, without
       a handler name, but counts for no state. */
    if (s == NULL) return 1;
    s->deletes++;
    *pCompletionCode = s->deleteCc;
    *pReason = s->deleteReason;
    if (s->deleteClears) *pHandlerContext = NULL;
    return 1;
}
#endif
