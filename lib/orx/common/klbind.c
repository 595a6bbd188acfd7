/* Dynamic loading and the choice, load and resolution of the binding library. */
#include <string.h>

#include "klbind.h"

/* Binds the process to one queue-manager library at run time. A preference is recorded once in
   klLIBControl, the load turns it into a module handle there, and the resolution looks up each
   queue call in that module and fills klHvEntryTable. The order matters: the load records an
   automatic preference itself when none was set, but the resolution relies on the handle the load
   left behind. The choice, the handles and the table are shared by all threads and are changed
   under the global lock. */
klLibControlRec klLIBControl; /* all zero at process start */
void* klHvEntryTable[KL_SLOT_COUNT];
/* Built from the same rows as enum klHvSlot, so name i belongs to slot i of klHvEntryTable; the
   resolution loop depends on that match. */
const char* const klHvEntryNames[KL_SLOT_COUNT] = {
#define KL_QCALL(call, before, after) #call,
#include "klqcalls.def"
#undef KL_QCALL
};

#define KL_LIB_SERVER "HVSRV.DLL"
#define KL_LIB_CLIENT "HVCLI32.DLL"

/* The two binding libraries are loaded at most once each and kept for the process. */
static void* klHvServerModule;
static void* klHvClientModule;
static char klLibAutomatic[1] = "";

int32_t klLoadLibrary(const char* fileName, void** pModule, int unused) {
    (void)unused;
    KLTR_ENTRY("klLoadLibrary");
    int32_t code = KL_ERR_LOAD_FAILED;
    void* m = klPcLoadLibrary(fileName);
    if (pModule != NULL) *pModule = m;
    if (m != NULL) {
        KLTR_TEXT("Successful load [%s]", fileName);
        code = KL_ERR_OK;
    }
    KLTR_EXIT("klLoadLibrary", code);
    return code;
}

/* On a failed lookup *pProc is overwritten with NULL, so a stale address never survives, and a
   first-failure report is written; probe 1 means no place for the result, probe 2 a missing entry. */
int32_t klQueryProcAddr(void* module, const char* entryName, void** pProc) {
    KLTR_ENTRY("klQueryProcAddr");
    int32_t code = KL_ERR_PROC_NOT_FOUND;
    const char* name = entryName ? entryName : "";
    if (pProc == NULL) {
        xhv_xcsPRBX("klQueryProcAddr", 1, KL_ERR_PROC_NOT_FOUND, 0, name, "pProcAddr was NULL", "");
    } else {
        *pProc = klPcGetProcAddress(module, entryName);
        if (*pProc != NULL) {
            KLTR_TEXT("Found [%s]", name);
            code = KL_ERR_OK;
        } else {
            xhv_xcsPRBX("klQueryProcAddr", 2, KL_ERR_PROC_NOT_FOUND, 0, name, "", "");
        }
    }
    KLTR_EXIT("klQueryProcAddr", code);
    return code;
}

/* The first recorded preference wins; later calls return 1 and change nothing. A NULL preference
   records nothing, so a later call can still choose. */
int klSetTransportPreference(const char* preference) {
    KLTR_ENTRY("klSetTransportPreference()");
    int result = 1;
    int32_t code = KL_ERR_OK;
    klLockGlobal();
    if (klLIBControl.preferenceSet == 1) {
        KLTR_TEXT("klLIBControl has already been initialised");
    } else if (preference == NULL) {
        /* nothing to record; the choice stays open */
        result = 0;
        code = KL_ERR_UNEXPECTED_ERR;
    } else {
        /* The name is either static storage or a klMalloc copy, so libraryName must not be freed
           without telling the two apart. */
        char* name = NULL;
        if (strcmp(preference, "HVSERVER") == 0) {
            name = (char*)KL_LIB_SERVER;
            KLTR_TEXT("Halvern preference set to SERVER");
        } else if (strcmp(preference, "HVCLIENT") == 0) {
            name = (char*)KL_LIB_CLIENT;
            KLTR_TEXT("Halvern preference set to CLIENT");
        } else if (strcmp(preference, "HVAUTO") == 0) {
            name = klLibAutomatic;
            KLTR_TEXT("Halvern preference set to AUTO");
        } else {
            KLTR_TEXT("Non-Halvern library [%s]", preference);
            size_t len = strlen(preference);
            name = (char*)klMalloc("klSetTransportPreference()", len + 1);
            if (name != NULL) {
                memcpy(name, preference, len + 1);
            } else {
                result = 0;
                code = KL_ERR_INSUFFICIENT_MEMORY;
            }
        }
        klLIBControl.libraryName = name;
        /* Set even when the copy failed and the name is NULL: the later HVAUTO default is then
           ignored and the load fails, instead of quietly taking another library than the one asked
           for. */
        klLIBControl.preferenceSet = 1;
        klLIBControl.loadResult = 0;
        klLIBControl.loadTried = 0;
        klLIBControl.entryPoints = NULL;
        klLIBControl.module = NULL;
    }
    klUnlockGlobal("klSetTransportPreference()");
    KLTR_EXIT("klSetTransportPreference()", code);
    return result;
}

int klTransportServes(int transportType) {
    if (transportType != 1 && transportType != 2) return 1; /* auto: whichever is in use */
    const char* wanted = transportType == 1 ? KL_LIB_CLIENT : KL_LIB_SERVER;
    const char* other = transportType == 1 ? KL_LIB_SERVER : KL_LIB_CLIENT;
    klLockGlobal();
    const char* name = klLIBControl.libraryName;
    int automatic = name != NULL && name[0] == '\0';
    /* Released before klDynLoadBinding, which must be called with none of the locks a fork takes. */
    klUnlockGlobal("klTransportServes");
    /* the automatic choice is made by the load: made now, so that it is known */
    if (automatic) klDynLoadBinding();
    klLockGlobal();
    int serves = 1;
    if (name != NULL && strcmp(name, other) == 0) {
        serves = 0;
    } else if (automatic && klLIBControl.module != NULL) {
        /* Compares handles, since an automatic name does not tell which library was loaded. For
           type 1 after the server library loaded, klHvClientModule is not the module in use, so
           the answer is 0. If nothing could be loaded, the answer stays 1. */
        void* module = transportType == 1 ? klHvClientModule : klHvServerModule;
        serves = klLIBControl.module == module;
    }
    klUnlockGlobal("klTransportServes");
    if (!serves) KLTR_TEXT("The process connects through another binding than [%s]", wanted);
    return serves;
}

/* Loads a binding library once into its cached handle. */
static int32_t klLoadCached(const char* name, void** cache) {
    /* A failed load leaves the cache NULL, so the next call tries again. */
    if (*cache != NULL) return KL_ERR_OK;
    return klLoadLibrary(name, cache, 0);
}

int klLoadTransportLibrary(void) {
    KLTR_ENTRY("klLoadTransportLibrary()");
    if (klLIBControl.libraryName == NULL) {
        KLTR_TEXT("setTransportPreference() not previously called; set DEFAULT");
        klSetTransportPreference("HVAUTO");
    }
    klLockGlobal();
    int32_t code = KL_ERR_OK;
    int result = 0;
    void* module = NULL;
    /* Read under the lock, because another thread may have recorded its preference first, and that
       one counts. */
    const char* name = klLIBControl.libraryName;
    if (name == NULL) {
        /* marked set but the name could not be kept: nothing is loaded */
        code = KL_ERR_LOAD_FAILED;
    } else if (strcmp(name, KL_LIB_SERVER) == 0) {
        KLTR_TEXT("About to load [%s]", KL_LIB_SERVER);
        code = klLoadCached(KL_LIB_SERVER, &klHvServerModule);
        module = klHvServerModule;
    } else if (strcmp(name, KL_LIB_CLIENT) == 0) {
        KLTR_TEXT("About to load [%s]", KL_LIB_CLIENT);
        code = klLoadCached(KL_LIB_CLIENT, &klHvClientModule);
        module = klHvClientModule;
    } else if (name[0] != '\0') {
        KLTR_TEXT("About to load [%s]", name);
        code = klLoadLibrary(name, &module, 0);
    } else {
        KLTR_TEXT("Defaulting behaviour, about to load [%s]", KL_LIB_SERVER);
        code = klLoadCached(KL_LIB_SERVER, &klHvServerModule);
        module = klHvServerModule;
        /* The client library is tried only when the server library fails to load; its code and
           handle then replace the server's, so only a failure of both is returned. */
        if (code != KL_ERR_OK) {
            KLTR_TEXT("Defaulting behaviour, about to load [%s]", KL_LIB_CLIENT);
            code = klLoadCached(KL_LIB_CLIENT, &klHvClientModule);
            module = klHvClientModule;
        }
    }
    if (code == KL_ERR_OK) {
        klLIBControl.module = module;
        result = 1;
    }
    klUnlockGlobal("klLoadTransportLibrary()");
    KLTR_EXIT("klLoadTransportLibrary()", code);
    return result;
}

int klGetTransportEPs(klLibControlRec* control) {
    KLTR_ENTRY("klGetTransportEPs()");
    klLockGlobal();
    int result = 1;
    const char* name = control->libraryName ? control->libraryName : "";
    if (control->libraryName != NULL &&
        (strcmp(name, KL_LIB_SERVER) == 0 || strcmp(name, KL_LIB_CLIENT) == 0 || name[0] == '\0')) {
        for (int i = 0; i < KL_SLOT_COUNT; i++) {
            /* The loop goes on after a missing entry, so the other calls are still resolved; the
               missing one keeps a NULL slot and makes the result 0. */
            if (klQueryProcAddr(control->module, klHvEntryNames[i], &klHvEntryTable[i]) !=
                KL_ERR_OK)
                result = 0;
        }
        control->entryPoints = klHvEntryTable;
        /* a binding that hands its fork handling over runs it after the library's locks */
        HVFORKHANDLERS_FN* fork =
            (HVFORKHANDLERS_FN*)klPcGetProcAddress(control->module, HV_FORK_HANDLERS_ENTRY);
        /* The entry is optional: it is looked up without klQueryProcAddr, so a binding that lacks
           it causes no failure report and leaves the result alone. */
        if (fork != NULL) klForkAddBinding(fork());
    } else {
        KLTR_TEXT("Don't know the entry points for library [%s]", name);
        xhv_xcsPRBX("klGetTransportEPs()", 1, 0, 0, "unknown transport library", name, "");
    }
    klUnlockGlobal("klGetTransportEPs()");
    KLTR_EXIT("klGetTransportEPs()", KL_ERR_OK);
    return result;
}
