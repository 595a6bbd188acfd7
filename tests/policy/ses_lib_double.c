/* Test double of the session layer's klSesGetLibraryHandle: per session and handler name one
   library object, created, filled from the session's repository tree (or given the handler
   name as its file name when the test set no tree), loaded from "<dir>/<file name>.so", its
   three entries resolved, klPhlCreate called and, when it made a context, klPhlInitialize. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "klpol.h"
#include "klses.h"
#include "ses_lib_double.h"

/* Hands out handler libraries per session and name from a fixed static table.
   klSesGetLibraryHandle checks the session and the name, looks the library up, lets Make create
   and record it when absent, and lets Bind load it and call its entries while it has no context. A
   test calls sesDoubleSetHandlers beforehand, because Make reads the tree and Bind the directory
   stored there. sesDoubleLibrary only looks up and creates nothing. */
#define LIB_SESSIONS 8
#define LIB_NAMES 8

/* Session 0 marks a free slot. names[i] belongs to libs[i], and a zero handle there marks a free
   pair; 260 bytes hold the longest accepted name of 256 characters and its terminator. */
typedef struct {
    KLHSES session;
    char   dir[512];
    KLHRPS tree;
    char   names[LIB_NAMES][260];
    KLHLIB libs[LIB_NAMES];
} LibSession;

static LibSession libSessions[LIB_SESSIONS];

static LibSession* Find(KLHSES h, int make) {
    for (int i = 0; i < LIB_SESSIONS; i++)
        if (libSessions[i].session == h) return &libSessions[i];
    /* Claims a free slot only after the whole table was searched, so a session cannot end up with
       two. The result is NULL when nothing matches and no slot may be or can be claimed. */
    for (int i = 0; make && i < LIB_SESSIONS; i++) {
        if (libSessions[i].session == 0) {
            libSessions[i].session = h;
            return &libSessions[i];
        }
    }
    return NULL;
}

void sesDoubleSetHandlers(KLHSES h, const char* dir, KLHRPS tree) {
    LibSession* s = Find(h, 1);
    snprintf(s->dir, sizeof s->dir, "%s", dir ? dir : "");
    s->tree = tree;
}

KLHLIB sesDoubleLibrary(KLHSES h, const char* handlerName) {
    LibSession* s = Find(h, 0);
    for (int i = 0; s && i < LIB_NAMES; i++)
        if (s->libs[i] != 0 && strcmp(s->names[i], handlerName) == 0) return s->libs[i];
    return 0;
}

static void HandlerResult(KLERRCODE* status, int cc, int reason) {
    /* A cc of 0 leaves the status untouched, 1 becomes a warning and any other value an error. */
    if (cc == 1) klErrSet(status, KL_ERR_POLICY_HANDLER_WARNING, reason);
    else if (cc != 0) klErrSet(status, KL_ERR_POLICY_HANDLER_ERR, reason);
}

/* Loads the library once, then calls create and, with a context, initialize. */
static void Bind(LibSession* s, KLHLIB hLib, const char* name, KLERRCODE* status) {
    klTzLibrary* lib = klTzLibFromHandle(hLib);
    /* The module stays in the library object, so later calls skip loading and symbol lookup. After
       a failed dlopen it is still NULL and the next request tries again. */
    if (lib->module == NULL) {
        char path[1100];
        snprintf(path, sizeof path, "%s/%s.so", s->dir, lib->fileName.value);
        lib->module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (lib->module == NULL) {
            klErrSet(status, KL_ERR_LIBRARY_NOT_FOUND, 0);
            return;
        }
        lib->createEntry = (klPhlCreateFn)dlsym(lib->module, KLPHL_CREATE_ENTRY);
        lib->deleteEntry = (klPhlDeleteFn)dlsym(lib->module, KLPHL_DELETE_ENTRY);
        lib->initializeEntry = (klPhlInitializeFn)dlsym(lib->module, KLPHL_INITIALIZE_ENTRY);
    }
    /* Stands outside the loading block so that a module lacking an entry is also refused on later
       calls, when it is already loaded. */
    if (!lib->createEntry || !lib->deleteEntry || !lib->initializeEntry) {
        klErrSet(status, KL_ERR_POLICY_HANDLER_ERR, 0);
        return;
    }
    int cc = 0, reason = 0;
    lib->handlerContext = lib->createEntry(0, (int)strlen(name), (char*)name, &cc, &reason);
    HandlerResult(status, cc, reason);
    if (lib->handlerContext == NULL || !klErrOk(status)) return;
    /* Cleared so that the result of create is not reported a second time as that of initialize. */
    cc = reason = 0;
    lib->initializeEntry(lib->handlerContext, hLib, lib->initParms.length, lib->initParms.value,
                         KL_TRACE_TEXTS() ? 1 : 0, &cc, &reason);
    HandlerResult(status, cc, reason);
}

/* A new library object for the name: created, owned, filled; 0 when a step fails. */
static KLHLIB Make(LibSession* s, KLHSES session, char* name, KLERRCODE* status) {
    /* Takes the results of the side calls, so that deleting the library after a failure does not
       overwrite the cause in status. */
    KLERRCODE own;
    KLHLIB hLib = klTzLibCreate(0, -1, name, status);
    if (hLib == 0) return 0;
    klTzLibSetSessionHandle(hLib, session, &own);
    if (s->tree != NULL) klTzLibUpdateFromRepos(hLib, s->tree, status);
    else klTzLibSetStringProp(hLib, KLLIB_STR_FILENAME, -1, name, status);
    if (!klErrOk(status)) {
        klTzLibDelete(&hLib, &own);
        return 0;
    }
    /* Recorded only once filled, so a lookup does not find a library whose setup failed. */
    for (int i = 0; i < LIB_NAMES; i++) {
        if (s->libs[i] == 0) {
            s->libs[i] = hLib;
            snprintf(s->names[i], sizeof s->names[i], "%s", name);
            break;
        }
    }
    return hLib;
}

KLHLIB klSesGetLibraryHandle(KLHSES session, char* handlerName, KLERRCODE* status) {
    int none[1];
    /* With count 0 nothing is read; the call serves only to check the session handle, and none
       supplies non-null arrays. */
    if (!klTzSesGetIntProps(session, 0, 0, none, none, status)) return 0;
    klErrReset(status, KL_COMP_SESSION);
    if (handlerName == NULL || handlerName[0] == 0 || strlen(handlerName) > 256) {
        klErrSet(status, KL_ERR_INVALID_LIBRARY_NAME, 0);
        return 0;
    }
    LibSession* s = Find(session, 1);
    KLHLIB hLib = sesDoubleLibrary(session, handlerName);
    if (hLib == 0) hLib = Make(s, session, handlerName, status);
    /* A library whose create call made no context is bound again on each request, so its create
       entry runs each time. */
    if (hLib != 0 && klTzLibFromHandle(hLib)->handlerContext == NULL)
        Bind(s, hLib, handlerName, status);
    /* A failed bind returns 0, but the library object stays in the table and sesDoubleLibrary
       still finds it. */
    return klErrOk(status) ? hLib : 0;
}
