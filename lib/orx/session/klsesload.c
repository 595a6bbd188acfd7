/* Loading a library and resolving its entry points, for policy-handler libraries and the
   directory access library. Nothing is ever unloaded. */
#include <string.h>

#include "klbind.h"
#include "klsesint.h"

/* Loads the library at path and fills procs with one entry point per name in entryNames, in the
   same order, ending with 0 and a code in status at the first failure. */
#define SES_PATH_MAX 512

int klSesLoadLibrary(KLHSES session, int32_t reserved, int32_t pathLen, char* path, int32_t count,
                     char** entryNames, KLFARPROC* procs, KLERRCODE* status) {
    static const char fn[] = "klSesLoadLibrary";
    void* module = NULL;
    KLTR_ENTRY(fn);
    klErrReplace(status, KL_ERR_OK, 0);
    int32_t rc = KL_ERR_LOAD_FAILED;
    /* A null path, or one over 512 bytes, never reaches the loader and keeps KL_ERR_LOAD_FAILED;
       strnlen reads at most 513 bytes to decide. */
    if (path != NULL && strnlen(path, SES_PATH_MAX + 1) <= SES_PATH_MAX)
        rc = klLoadLibrary(path, &module, 0);
    if (rc != KL_ERR_OK) {
        KLTR_TEXT("Failed to load library [%s]", path ? path : "");
        klErrSet(status, rc, 0);
        KLTR_EXIT(fn, rc);
        return 0;
    }
    for (int32_t i = 0; i < count; i++) {
        void* proc = NULL;
        rc = klQueryProcAddr(module, entryNames[i], &proc);
        /* Stored before rc is tested: a failure at index 2 has written procs 0 to 2 and left the
           later ones as they were. */
        procs[i] = (KLFARPROC)proc;
        if (rc != KL_ERR_OK) {
            KLTR_TEXT("Failed to find[%s] in library [%s]", entryNames[i], path);
            klErrSet(status, rc, 0);
            KLTR_EXIT(fn, rc);
            return 0;
        }
    }
    KLTR_EXIT(fn, KL_ERR_OK);
    return 1;
}
