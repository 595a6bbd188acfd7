// Test double of the session service that loads a library and resolves entry points: it
// behaves as the directory tree relies on (status code and secondary set, failure texts,
// slots before a missing name stay filled, nothing unloaded).
#include "rpsldatree.h"

extern "C" int klSesLoadLibrary(KLHSES, int32_t, int32_t, char* path, int32_t count,
                                char** entryNames, KLFARPROC* procs, KLERRCODE* status) {
    status->code = KL_ERR_OK;
    status->secondary = 0;
    void* lib = klPcLoadLibrary(path);
    if (lib == nullptr) {
        KLTR_TEXT("Failed to load library [%s]", path);
        status->code = KL_ERR_LOAD_FAILED;
        return 0;
    }
    for (int i = 0; i < count; i++) {
        void* p = klPcGetProcAddress(lib, entryNames[i]);
        if (p == nullptr) {
            KLTR_TEXT("Failed to find[%s] in library [%s]", entryNames[i], path);
            status->code = KL_ERR_PROC_NOT_FOUND;
            return 0;
        }
        procs[i] = reinterpret_cast<KLFARPROC>(p);
    }
    return 1;
}
