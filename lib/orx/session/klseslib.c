/* Policy-handler libraries of a session: one library object per handler name, found in the
   session's library table or created from the repository's handler definition, loaded from
   "<handler directory><file name>.dll" (a ".so" on this platform), and brought to life by
   the handler's klPhlCreate and klPhlInitialize. */
#include <string.h>

#include "klsesint.h"
#include "klsesobj.h"

#define SES_FILE_MAX 255 /* longest handler file name */

/* The handler's file name must be a plain name: it comes from the repository or directory
   and must not reach outside the handler directory. */
static int plainFileName(const char* name) {
    return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           strpbrk(name, "/\\") == NULL && strlen(name) <= SES_FILE_MAX;
}

/* The file-name string becomes the path of the library file. 0 when the name is refused or
   the path does not fit the string. */
static int composePath(klTzSession* s, klTzLibrary* lib) {
    char file[KL_SLOT_MAX + 2];
    int32_t len = lib->fileName.length;
    if (len < 0 || len > KL_SLOT_MAX) len = 0;
    memcpy(file, lib->fileName.value, (size_t)len);
    file[len] = '\0';
    if (!plainFileName(file) || strlen(file) != (size_t)len) {
        KLTR_TEXT("Library file name [%s] refused", file);
        return 0;
    }
    size_t dirLen = strlen(s->pPolHandlerPath);
    if (dirLen + (size_t)len + 4 > KL_SLOT_MAX) {
        KLTR_TEXT("Library path for [%s] too long", file);
        return 0;
    }
    char path[KL_SLOT_MAX + 1];
    memcpy(path, s->pPolHandlerPath, dirLen);
    memcpy(path + dirLen, file, (size_t)len);
    memcpy(path + dirLen + (size_t)len, ".dll", 5);
    klObjSlotSet(&lib->fileName, path, (int32_t)strlen(path), lib->fileName.flag);
    KLTR_TEXT("Using Policy Library %s", path);
    return 1;
}

/* A handler's completion code into the caller's block, with the handler's reason. A handler
   that failed without saying so is a failure all the same. */
static void handlerCode(KLERRCODE* st, int completion, int reason, int failed) {
    if (completion == 1 && !failed)
        klErrSet(st, KL_ERR_POLICY_HANDLER_WARNING, reason);
    else if (completion != 0 || failed)
        klErrSet(st, KL_ERR_POLICY_HANDLER_ERR, reason);
}

/* Load, resolve, create, initialise. 1 when the library is ready. */
static int startHandler(klSesFrame* f, klTzLibrary* lib, KLHLIB h, const char* name,
                        KLERRCODE* st) {
    static char* entries[] = {KLPHL_CREATE_ENTRY, KLPHL_DELETE_ENTRY, KLPHL_INITIALIZE_ENTRY};
    KLFARPROC procs[3] = {(KLFARPROC)lib->createEntry, (KLFARPROC)lib->deleteEntry,
                          (KLFARPROC)lib->initializeEntry};
    KLERRCODE local = {1, KL_ERR_OK, 0, KL_COMP_SESSION};
    int ok = klSesLoadLibrary(f->handle, 0, lib->fileName.length, lib->fileName.value, 3, entries,
                              procs, &local);
    lib->createEntry = (klPhlCreateFn)procs[0];
    lib->deleteEntry = (klPhlDeleteFn)procs[1];
    lib->initializeEntry = (klPhlInitializeFn)procs[2];
    klErrRename(&local, KL_ERR_LOAD_FAILED, KL_ERR_LIBRARY_NOT_FOUND);
    klErrSet(st, local.code, 0);
    if (!ok) {
        KLTR_TEXT("klSesLoadLibrary() failed.");
        return 0;
    }
    int cc = 0, rr = 0;
    klLockEnterUserCode();
    lib->handlerContext = lib->createEntry(0, (int)strlen(name), (char*)name, &cc, &rr);
    klLockLeaveUserCode();
    handlerCode(st, cc, rr, lib->handlerContext == NULL);
    if (lib->handlerContext == NULL) {
        KLTR_TEXT("klPhlCreate() failed.");
        return 0;
    }
    cc = rr = 0;
    xhvControlBlock* cb = klCB();
    int traceOn = cb != NULL && cb->traceActive ? 1 : 0;
    klLockEnterUserCode();
    int done = lib->initializeEntry(lib->handlerContext, h, lib->initParms.length,
                                    lib->initParms.value, traceOn, &cc, &rr);
    klLockLeaveUserCode();
    handlerCode(st, cc, rr, done == 0);
    if (done == 0) KLTR_TEXT("klPhlInitialize() failed.");
    return done != 0;
}

static KLHLIB libraryHandle(klSesFrame* f, klTzSession* s, const char* name, KLERRCODE* st) {
    int32_t h = 0;
    int created = 0;
    if (name == NULL) {
        KLTR_TEXT("Invalid object name");
        klErrSet(st, KL_ERR_INVALID_LIBRARY_NAME, 0);
        return 0;
    }
    if (!klHashTableGetHandle(s->tables[KLSES_LIBRARY], name, 0, &h)) {
        KLLONG cc = 0, rr = 0;
        h = klSesCreateLibrary(f->handle, (char*)name, &cc, &rr);
        if (cc != 0 && h == 0) {
            KLTR_TEXT("klSesCreateLibrary failed.");
            klErrSet(st, KL_ERR_INSUFFICIENT_MEMORY, 0);
            return 0;
        }
        created = 1;
    }
    /* held while the handler's own entry points run, which may call back into the session */
    klTzLibrary* lib = (klTzLibrary*)klObjHold(&klLibKind, h);
    int ready = lib != NULL && (!created || composePath(s, lib));
    if (!ready) klErrSet(st, lib != NULL ? KL_ERR_LIBRARY_NOT_FOUND : KL_ERR_UNEXPECTED_ERR, 0);
    int started = ready && (lib->handlerContext != NULL || startHandler(f, lib, h, name, st));
    if (lib != NULL) klObjRelease(&klLibKind, h);
    if (started) return h;
    if (created) klSesDeleteLibrary(f->handle, &h, NULL, NULL);
    return 0;
}

KLHLIB klSesGetLibraryHandle(KLHSES session, char* handlerName, KLERRCODE* status) {
    static const char fn[] = "klSesGetLibraryHandle";
    klSesFrame f;
    KLHLIB h = 0;
    klTzSession* s = klSesEnter(&f, fn, session);
    klErrReset(status, KL_COMP_SESSION);
    if (s == NULL)
        klErrSet(status, KL_ERR_SESSION_HANDLE_ERR, 0);
    else
        h = libraryHandle(&f, s, handlerName, status);
    klSesUnlockSession(&f.hold, fn);
    KLTR_EXIT(fn, status->code);
    return klErrOk(status) ? h : 0;
}
