/* Session creation, teardown and deletion. */
#include <stdio.h>
#include <string.h>

#include "klnames.h"
#include "klsesint.h"
#include "klsesobj.h"

static const char sesDefaultName[] = "DEFAULT.SESSION.NAME";
#define SES_Q_NAME 1002 /* a service's queue name */

/* Name rules of a session; the name to use, or NULL with the code set. */
static const char* checkSessionName(KLERRCODE* result, const char* name) {
    name = name != NULL ? name : "";
    size_t len = strlen(name);
    int32_t code = KL_ERR_OK;
    if (len > KLSES_MAX_NAME) {
        code = KL_ERR_SES_NAME_LEN_ERR;
    } else if (klCheckAllBlanks(name, (int)len)) {
        KLTR_TEXT("Session name is empty; defaulting to [%s]", sesDefaultName);
        name = sesDefaultName;
    } else if (strncmp(name, "SYSTEM.", 7) == 0 || !klCheckValidName(name, (int)len, 1, 1)) {
        code = KL_ERR_INVALID_SESSION_NAME;
    }
    klErrSet(result, code, 0);
    return code == KL_ERR_OK ? name : NULL;
}

static klTzSession* newRecord(const char* name) {
    klTzSession* s = (klTzSession*)klMalloc("Session", sizeof(klTzSession));
    if (s == NULL) {
        KLTR_TEXT("klMalloc %d failed.", (int)sizeof(klTzSession));
        return NULL;
    }
    memset(s, 0, sizeof *s);
    memcpy(s->strucId, KLSES_EYECATCHER, 20);
    size_t len = strlen(name);
    s->name.length = (int32_t)(len > KL_SLOT_MAX ? KL_SLOT_MAX : len);
    memcpy(s->name.value, name, (size_t)s->name.length);
    s->name.flag = 1;
    KLTR_TEXT("Session name is: %s", s->name.value);
    s->hSesConnection = -1;
    s->conTrpType = 4;
    s->forkGeneration = klForkGeneration;
    return s;
}

/* Lock record and handle; 0 when either cannot be had (the record is then freed). The lock
   is held through hold from before the handle exists. */
static KLHSES registerRecord(klTzSession* s, klSesHold* hold) {
    int32_t index = -1;
    s->pLock = klSesTakeLock(hold);
    if (s->pLock != NULL) index = klIdxTableAddEntry(&klSesTable, s, 1);
    if (index != -1) {
        hold->record = s;
        hold->session = KL_HANDLE(KL_HTYPE_SESSION, index);
        klIdxOwnerSession = hold->session;
        klLockOwnSession(hold->session);
        return hold->session;
    }
    KLTR_TEXT("KL_MAKE_KLHSES failed.");
    KLTR_TEXT("Deleting session on error.");
    if (s->pLock != NULL) klSesGiveLock(hold);
    klFree("Session", s);
    return 0;
}

static int makeTables(klTzSession* s) {
    for (int k = 0; k < KLSES_KINDS; k++) {
        s->tables[k] = klHashTableCreate();
        if (s->tables[k] == NULL) {
            KLTR_TEXT("Error creating hash table.");
            return 0;
        }
    }
    return 1;
}

/* The default sender, receiver, publisher and subscriber send to queues of their names. */
static void setDefaultQueueNames(klSesFrame* f, klTzSession* s) {
    static const struct {
        int8_t field;
        const char* name;
    } queues[] = {{KLSES_DFT_SENDER, "SYSTEM.DEFAULT.SENDER"},
                  {KLSES_DFT_RECEIVER, "SYSTEM.DEFAULT.RECEIVER"},
                  {KLSES_DFT_PUBLISHER, "SYSTEM.DEFAULT.PUBLISHER"},
                  {KLSES_DFT_SUBSCRIBER, "SYSTEM.DEFAULT.SUBSCRIBER"}};
    for (size_t i = 0; i < sizeof queues / sizeof queues[0]; i++) {
        klTzSrvSetStringProp(s->hDefault[(int)queues[i].field], SES_Q_NAME,
                             (int)strlen(queues[i].name), (char*)queues[i].name, &f->work);
        klErrSet(&f->result, f->work.code, SES_Q_NAME);
    }
}

/* Takes over a repository call's code with its secondary (a directory's own result); 0 when
   the call failed. */
static int repositoryStep(klSesFrame* f, int ok, const char* what) {
    if (f->work.code == KL_ERR_OK) return 1;
    klErrSet(&f->result, f->work.code, f->work.secondary);
    KLTR_TEXT(ok ? "%s returned warning %d." : "%s returned error %d.", what, f->work.code);
    return ok;
}

/* The session's files and, with a repository, its tree: created, or shared and loaded. */
static void openRepository(klSesFrame* f, klTzSession* s, const char* name,
                           const KLSESPATHS* paths) {
    int32_t code = KL_ERR_OK;
    int32_t isOpen = 0;
    if (!klActivateFiles(s, paths, &code)) {
        klErrSet(&f->result, code, 0);
        return;
    }
    s->pRpsTree = NULL;
    if (!s->repositoryActive) return;
    KLTR_TEXT("Using repository.");
    int32_t repLen = (int32_t)strlen(s->pRepositoryName),
            hostLen = (int32_t)strlen(s->pLocalHostName);
    s->pRpsTree = klRpsCreate(f->handle, 0, 0, (int32_t)strlen(name), name, repLen,
                              s->pRepositoryName, hostLen, s->pLocalHostName, &f->work);
    if (!repositoryStep(f, s->pRpsTree != NULL, "klRpsCreate")) return;
    int ok = klRpsGetIsOpen(s->pRpsTree, 0, &isOpen, &f->work);
    if (!repositoryStep(f, ok, "klRpsGetIsOpen") || isOpen) return;
    ok = klRpsOpen(s->pRpsTree, 0, 0, repLen, s->pRepositoryName, hostLen, s->pLocalHostName,
                   &f->work);
    repositoryStep(f, ok, "klRpsOpen");
}

/* Everything after the record has its handle. */
static void buildSession(klSesFrame* f, klTzSession* s, const char* name, const KLSESPATHS* paths) {
    klErrReset(&s->lastError, KL_COMP_SESSION);
    if (!makeTables(s)) {
        klErrSet(&f->result, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return;
    }
    if (!klSesCreateDefaults(f, s, f->handle)) return;
    setDefaultQueueNames(f, s);
    if (klErrOk(&f->result)) openRepository(f, s, name, paths);
}

KLHSES klSessCreateX(const char* name, const KLSESPATHS* pPaths, KLLONG* pCompCode,
                     KLLONG* pReason) {
    static const KLSESPATHS noPaths = {NULL, NULL, NULL, NULL};
    klSesFrame f;
    klTzSession* s = NULL;
    if (InitCommonServices("KLT", NULL, NULL) != 0) {
        printf("KLCC_FAILED: klInitCommonServices.\n");
        klErrReset(&f.result, KL_COMP_SESSION);
        klErrSet(&f.result, KL_ERR_INSUFFICIENT_MEMORY, 0);
        f.fn = "klSessCreateX";
        klSesLeaveUnlocked(&f, pCompCode, pReason);
        return 0;
    }
    klSesFrameStart(&f, "klSessCreateX");
    const char* use = checkSessionName(&f.result, name);
    if (use != NULL) s = newRecord(use);
    if (use != NULL && s == NULL) klErrSet(&f.result, KL_ERR_INSUFFICIENT_MEMORY, 0);
    if (s != NULL) f.handle = registerRecord(s, &f.hold);
    if (s != NULL && f.handle == 0) klErrSet(&f.result, KL_ERR_INSUFFICIENT_MEMORY, 0);
    if (f.handle != 0) {
        buildSession(&f, s, use, pPaths != NULL ? pPaths : &noPaths);
        klErrFold(&s->lastError, &f.result);
    }
    if (f.handle != 0 && !klErrOk(&f.result)) {
        KLHSES doomed = f.handle;
        KLERRCODE result = f.result, work = f.work;
        KLTR_TEXT("Deleting session on error.");
        klSesTeardown(s, &f.hold, &result, &work, &doomed);
    }
    KLHSES h = f.handle;
    return klSesLeave(&f, 0, pCompCode, pReason) ? h : 0;
}

KLHSES klSesCreate(const char* name, KLLONG* pCompCode, KLLONG* pReason) {
    return klSessCreateX(name, NULL, pCompCode, pReason);
}

/* ---- teardown ---------------------------------------------------------------------------- */
void klSesTeardown(klTzSession* s, klSesHold* hold, KLERRCODE* result, KLERRCODE* work,
                   KLHSES* pSession) {
    KL_ASSERT_HELD(hold->lock, "klSesTeardown");
    klSesDeleteTables(s, result, work);
    /* Handle checks read the eye-catcher under the index table's lock. */
    klIdxTableLock(klSesTable);
    memset(s->strucId, 0, sizeof s->strucId);
    klIdxTableUnlock(klSesTable);
    klSesGiveLock(hold);
    if (s->pRpsTree != NULL) {
        KLERRCODE priv;
        klRpsDelete(&s->pRpsTree, 0, &priv);
        klErrSet(result, priv.code, 0);
    }
    if (s->pPolHandlerPath != NULL) klFree("Session", s->pPolHandlerPath);
    if (s->pRepositoryName != NULL) klFree("Session", s->pRepositoryName);
    if (s->pLocalHostName != NULL) klFree("Session", s->pLocalHostName);
    /* lookups of other threads that still read the record are waited for */
    klIdxTableClose(klSesTable, KL_HANDLE_INDEX(*pSession), 0);
    if (klIdxTableDeleteIndex(klSesTable, KL_HANDLE_INDEX(*pSession), 1) != -1) {
        KLTR_TEXT("KL_DELETE_KLHSES failed.");
        xhv_xcsPRBX("klSesDelete", 9, 0, 0, "KL_DELETE_KLHSES failed", "", "");
        klErrSet(result, KL_ERR_UNEXPECTED_ERR, 0);
    }
    klFree("Session", s);
    *pSession = -1;
}

/* An open session is closed under its open policy before it goes; trouble in the close is
   a warning. 0 when there is no open policy to close with (nothing is deleted then). */
static int closeFirst(klSesFrame* f, klTzSession* s, KLHSES hSes) {
    KLLONG cc = 0, reason = 0;
    if (s->hSesOpenPolicy == 0) {
        KLTR_TEXT("hSesOpenPolicy is NULL");
        klErrSet(&f->result, KL_ERR_UNEXPECTED_ERR, 0);
        return 0;
    }
    int ok = klSesClose(hSes, s->hSesOpenPolicy, &cc, &reason);
    if (cc != KLCC_OK) klErrSet(&f->result, KL_ERR_CLOSE_SESSION_ERR, 0);
    if (!ok) KLTR_TEXT("klSesClose error.");
    return 1;
}

int klSesDelete(KLHSES* pSession, KLLONG* pCompCode, KLLONG* pReason) {
    klSesFrame f;
    if (pSession == NULL) {
        klSesFrameStart(&f, "klSesDelete");
        KLTR_TEXT("Invalid handle pointer 0x%X", 0u);
        klErrSet(&f.result, KL_ERR_SESSION_HANDLE_ERR, 0);
        return klSesLeaveUnlocked(&f, pCompCode, pReason);
    }
    klTzSession* s = klSesEnter(&f, "klSesDelete", *pSession);
    if (s != NULL && f.hold.lock->count > 1) {
        /* A call on this session runs further out on this thread (a policy handler's caller):
           the session stays until that call is done. */
        KLTR_TEXT("Session %p is in use", (void*)s);
        klErrSet(&f.result, KL_ERR_SESSION_HANDLE_ERR, 0);
        s = NULL;
    }
    if (s != NULL && s->isOpen && !closeFirst(&f, s, *pSession)) s = NULL;
    /* a unit that a failed close of this session (now, or before) left marked is backed out
       now, with any other that no session holds any more */
    if (s != NULL) klTzConReleaseKept();
    if (s != NULL) klSesTeardown(s, &f.hold, &f.result, &f.work, pSession);
    return klSesLeave(&f, 0, pCompCode, pReason);
}
