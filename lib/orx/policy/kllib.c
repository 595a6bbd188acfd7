/* The policy-handler library object: name, file name and initial parameters, the three entry
   points and the handler's context, the function registered for each invocation point; and
   the two services handler libraries call back, klLibRegisterFunction and klLibTraceText. */
#include <stddef.h>
#include <string.h>

#include "klpol.h"

/* Builds the policy-handler library object on the generic object layer: klLibKind describes the
   record, and most entry points open a frame on the handle, work on the record only if one came
   back, and close the frame with klObjLeave on each path. A handler fills the slots of functions
   through klLibRegisterFunction; klTzLibRunFunction later calls a slot with the library's
   handlerContext. Deleting the object goes through LibRelease to klTzLibClose, which calls the
   handler's delete entry. The outcomes of these handler calls reach the caller's codes through
   HandlerCode. */
klIdxTable* klLibTable = NULL;

/* The initializer is positional, so its order must follow klObjKind. The generic code reaches
   name, sessionHandle and lastError through the offsets given here, not by field name. */
const klObjKind klLibKind = {"LIB",
                             "KLHLIB",
                             KL_HTYPE_LIBRARY,
                             KL_COMP_LIBRARY,
                             KLLIB_EYECATCHER,
                             "Library",
                             KL_ERR_UNEXPECTED_ERR,
                             KL_ERR_LIB_NAME_LEN_ERR,
                             &klLibTable,
                             sizeof(klTzLibrary),
                             offsetof(klTzLibrary, name),
                             offsetof(klTzLibrary, sessionHandle),
                             offsetof(klTzLibrary, lastError),
                             "klTzLibClearErrorCodes",
                             "Library name error - name length [%d]",
                             "Memory alloc failed",
                             NULL,
                             "Library object created [%ld]",
                             "Invalid handle pointer (%p).",
                             NULL};

static const klStrProp kLibStrs[] = {
    {KLLIB_STR_FILENAME, "KLLIB_STR_FILENAME", offsetof(klTzLibrary, fileName), KL_ERR_NULL_POINTER,
     KL_ERR_LENGTH_ERR, 0, 0, 0},
    {KLLIB_STR_INITPARMS, "KLLIB_STR_INITPARMS", offsetof(klTzLibrary, initParms),
     KL_ERR_NULL_POINTER, KL_ERR_LENGTH_ERR, 0, 0, 0},
};

static const klStrPropTable kLibStrTable = {kLibStrs,
                                            2,
                                            KL_ERR_PROPERTY_ID_ERR,
                                            1,
                                            KL_ERR_NULL_POINTER,
                                            0,
                                            0,
                                            0,
                                            "[klTzLibSetStringProp] - [pProp]: null pointer",
                                            "set library string property error - ID[%x]",
                                            NULL,
                                            NULL,
                                            NULL};

/* Opens no frame and passes no status, so the returned pointer is all a caller gets, and there is
   no klObjLeave to pair with it. */
klTzLibrary* klTzLibFromHandle(KLHLIB hLib) {
    return (klTzLibrary*)klObjResolve(&klLibKind, hLib, NULL);
}

KLHLIB klTzLibCreate(int reserved, int nameLen, char* name, KLERRCODE* status) {
    return klObjCreate(&klLibKind, "klTzLibCreate", nameLen, name, status);
}

/* Callback of klObjDelete. What the handler's delete entry reports stays in priv, and the result
   is 1 whatever it was, so a failing handler does not show in the status of the delete. */
static int LibRelease(int32_t handle, void* rec, KLERRCODE* status) {
    KLERRCODE priv;
    klTzLibClose(handle, 0, &priv);
    return 1;
}

int klTzLibDelete(KLHLIB* pHandle, KLERRCODE* status) {
    return klObjDelete(&klLibKind, "klTzLibDelete", pHandle, status, LibRelease);
}

int klTzLibSetSessionHandle(KLHLIB hLib, KLHSES session, KLERRCODE* status) {
    return klObjSetSessionHandle(&klLibKind, "klTzLibSetSessionHandle", hLib, session, status);
}

int klTzLibSetStringProp(KLHLIB hLib, int id, int length, char* value, KLERRCODE* status) {
    klObjFrame f;
    klTzLibrary* lib = (klTzLibrary*)klObjEnterEx(&f, &klLibKind, "klTzLibSetStringProp", hLib,
                                                  status, KL_ERR_LIBRARY_HANDLE_ERR);
    if (lib != NULL) klObjSetString(&kLibStrTable, lib, id, length, value, f.status);
    return klObjLeave(&f);
}

int klTzLibClearErrorCodes(KLHLIB hLib, KLERRCODE* status) {
    return klObjClearErrorCodes(&klLibKind, "klTzLibClearErrorCodes", hLib, status);
}

int klTzLibUpdateFromRepos(KLHLIB hLib, KLHRPS tree, KLERRCODE* status) {
    klObjFrame f;
    klTzLibrary* lib =
        (klTzLibrary*)klObjEnter(&f, &klLibKind, "klTzLibUpdateFromRepos", hLib, status);
    if (lib != NULL) {
        KLERRCODE priv;
        /* The private status starts out reset, so the test below sees only what this update
           reported. */
        klErrReset(&priv, KL_COMP_LIBRARY);
        klRpsUpdateObject(tree, 0, -1, lib->name.value, KLRPS_POLICY_HANDLER, hLib, &priv);
        if (priv.code != KL_ERR_OK) {
            klErrSet(f.status, priv.code, priv.secondary); /* with a directory's own result */
            KLTR_TEXT("klRpsUpdateObject failed.");
        }
    }
    return klObjLeave(&f);
}

/* The code of a handler's completion: 0 none, 1 the warning, any other the failure. */
static int32_t HandlerCode(int completion) {
    if (completion == 0) return KL_ERR_OK;
    /* Negative values count as failures as well: 2 and -1 both give KL_ERR_POLICY_HANDLER_ERR. */
    return completion == 1 ? KL_ERR_POLICY_HANDLER_WARNING : KL_ERR_POLICY_HANDLER_ERR;
}

/* A library without a delete entry skips the handler call. Otherwise the completion code decides
   what is merged into the status, while a return value of 0 is only traced. */
int klTzLibClose(KLHLIB hLib, int reserved, KLERRCODE* status) {
    klObjFrame f;
    klTzLibrary* lib = (klTzLibrary*)klObjEnter(&f, &klLibKind, "klTzLibClose", hLib, status);
    if (lib != NULL && lib->deleteEntry != NULL) {
        /* Both start at 0, so a handler that writes neither counts as completed without error. */
        int cc = 0, reason = 0;
        klLockEnterUserCode();
        int rc = lib->deleteEntry(&lib->handlerContext, &cc, &reason);
        klLockLeaveUserCode();
        if (rc == 0) KLTR_TEXT("klPhlDelete() failed.");
        KLERRCODE handler = {1, HandlerCode(cc), 0, KL_COMP_LIBRARY};
        klErrMerge(f.status, &handler);
    }
    return klObjLeave(&f);
}

/* Here point is the zero-based slot in functions; the handler is given KLIP_VALUE(point) instead,
   the numbering it registered with. An empty slot is no error: nothing is called, and the status
   and pSuppress are left as they were. */
int klTzLibRunFunction(KLHLIB hLib, int transportNameLen, char* transportName, int point,
                       int custParmsLen, char* custParms, int objectPoint, klIpContext* pContext,
                       klIpParms* pParms, int parmsLen, char* parms, int* pSuppress,
                       KLERRCODE* status) {
    klObjFrame f;
    klTzLibrary* lib = (klTzLibrary*)klObjEnter(&f, &klLibKind, "klTzLibRunFunction", hLib, status);
    /* The range has to be tested first, because the next branch already reads functions[point]. */
    if (lib != NULL && (point < 0 || point >= KLIP_COUNT)) {
        KLTR_TEXT("Invalid invocation point");
        klErrSet(f.status, KL_ERR_UNEXPECTED_ERR, 0);
    } else if (lib != NULL && lib->functions[point] != NULL) {
        int value = KLIP_VALUE(point), cc = 0, reason = 0;
        klLockEnterUserCode();
        int rc = lib->functions[point](lib->handlerContext, transportNameLen, transportName, value,
                                       custParmsLen, custParms, parmsLen, parms, objectPoint,
                                       pContext, pParms, pSuppress, &cc, &reason);
        klLockLeaveUserCode();
        int32_t code = HandlerCode(cc);
        /* A completion of 1 with reason 7 sets the handler warning with 7 as its secondary value.
           A completion of 0 sets nothing, even if the handler gave a reason. */
        if (code != KL_ERR_OK) klErrSet(f.status, code, reason);
        if (rc == 0)
            KLTR_TEXT("Function invoked at [%ld] failed, error [%ld], primary err [%ld]",
                      (long)value, (long)code, (long)reason);
    }
    return klObjLeave(&f);
}

int klTzLibGetSupportedFunctions(KLHLIB hLib, int usedFlags[KLIP_COUNT], KLERRCODE* status) {
    klObjFrame f;
    klTzLibrary* lib =
        (klTzLibrary*)klObjEnter(&f, &klLibKind, "klTzLibGetSupportedFunctions", hLib, status);
    f.fold = 0;
    if (lib != NULL && usedFlags == NULL) {
        klErrSet(f.status, KL_ERR_NULL_POINTER, 0);
    } else if (lib != NULL) {
        /* Flags are only raised, never cleared, so one array passed over several libraries gathers
           the union of their points. With flags 0, 1, 0 and functions in the first two slots the
           result is 1, 1, 0. The caller must therefore initialise the array before the first call. */
        for (int i = 0; i < KLIP_COUNT; i++)
            if (usedFlags[i] == 0 && lib->functions[i] != NULL) usedFlags[i] = 1;
    }
    return klObjLeave(&f);
}

/* ---- services for handler libraries --------------------------------------------------- */

KLT_API int klLibRegisterFunction(KLHLIB hLib, int invocationPoint, klPhlFunction fn,
                                  int* pCompletionCode, int* pReason) {
    klObjFrame f;
    KLERRCODE status;
    klTzLibrary* lib = (klTzLibrary*)klObjEnterEx(&f, &klLibKind, "klLibRegisterFunction", hLib,
                                                  &status, KL_ERR_LIBRARY_HANDLE_ERR);
    /* Turns the handler's numbering into the slot index. It is range-checked below before
       functions is read with it. */
    int index = KLIP_INDEX(invocationPoint);
    if (lib != NULL && fn == NULL) {
        KLTR_TEXT("Null function pointer [%d]", invocationPoint);
        klErrSet(&status, KL_ERR_FUNCTION_PTR_NULL, 0);
    } else if (lib != NULL && (index < 0 || index >= KLIP_COUNT)) {
        KLTR_TEXT("Invalid invocation point [%d]", invocationPoint);
        klErrSet(&status, KL_ERR_INVOCATION_POINT_ERR, 0);
    } else if (lib != NULL && lib->functions[index] != NULL) {
        /* The first registration stands. Since a null function is refused as well, this call can
           neither replace nor empty a slot. */
        KLTR_TEXT("Function already registered at this invocation point [%d]", invocationPoint);
        klErrSet(&status, KL_ERR_DUPLICATE_FUNCTION_ERR, 0);
    } else if (lib != NULL) {
        lib->functions[index] = fn;
    }
    klObjLeave(&f);
    KLERRI info;
    klErrInitInfo(&info);
    klErrTranslate(status, &info);
    if (pCompletionCode != NULL) *pCompletionCode = info.completion;
    if (pReason != NULL) *pReason = info.reason;
    /* Only KLCC_FAILED gives 0; a warning still counts as registered. The outcome is returned even
       when both output pointers are null. */
    return info.completion != KLCC_FAILED;
}

#define KLPHL_PREFIX "### PHL ### "
/* The prefix takes 12 characters; with 115 of text and the terminator that is exactly the 128
   bytes of line. Raising the limit or lengthening the prefix needs a larger buffer, or snprintf
   cuts the text. */
#define KLPHL_TEXT_MAX 115

KLT_API int klLibTraceText(int type, int length, const char* text, int reserved, const int* pCode) {
    char line[128];
    size_t n = 0;
    if (text != NULL) {
        /* a length from the handler bounds the read: the text need not be terminated */
        size_t limit = length >= 0 && length < KLPHL_TEXT_MAX ? (size_t)length : KLPHL_TEXT_MAX;
        /* Stops at a terminator or at the limit, whichever comes first: "abc" with length 200
           gives 3, and length 0 gives an empty text. A negative length falls back to the limit of
           115. */
        n = strnlen(text, limit);
    }
    /* The precision n keeps snprintf from reading past the bounded part of an unterminated text. */
    snprintf(line, sizeof line, "%s%.*s", KLPHL_PREFIX, (int)n, text != NULL ? text : "");
    /* A handler's entries and exits are the user's own, as an application's are: written under
       user tracing too. Its text lines follow the library's rule. */
    if (type == KLPHL_TRACE_ENTRY) {
        xhvtr_entry(line, (int)strlen(line));
    } else if (type == KLPHL_TRACE_EXIT) {
        /* Without a code pointer the exit is recorded with 0. */
        xhvtr_exit(line, (int)strlen(line), pCode != NULL ? *pCode : 0);
    } else {
        /* Takes any type other than entry and exit. The line is passed as an argument, not as the
           format, so percent signs in a handler's text are not interpreted. */
        KLTR_TEXT("[%s]", line);
    }
    return 1;
}
