/* A policy from the repository: the definition's values, then its handler invocations in
   repository order, each bound to the session's handler library of that name, and the used
   flags of every point one of those libraries serves. */
#include <string.h>

#include "klpol.h"
#include "klsescb.h"

/* One invocation: read into the template, linked at the end of the list, bound to its
   library, the library's points added to the used flags. 1 to go on. */
static int AddInvocation(klTzPolicy* p, KLHRPS tree, int index, KLLIBINV* tmpl, KLLIBINV** pTail,
                         KLERRCODE* work, KLERRCODE* status) {
    int ok = klRpsGetLibraryInv(tree, 0, -1, p->name.value, index, tmpl, work);
    klErrMerge(status, work);
    if (!ok) {
        KLTR_TEXT("klRpsGetPolicyHandlerInv failed.");
        return 0;
    }
    KLLIBINV* e = (KLLIBINV*)klMalloc("KLLIBINV", sizeof(KLLIBINV));
    if (e == NULL) {
        KLTR_TEXT("memory alloc failed");
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    memcpy(e, tmpl, sizeof *e);
    *pTail = e;
    e->hLib = klSesGetLibraryHandle(p->session, e->handlerName, work);
    klErrMerge(status, work);
    if (e->hLib == 0) {
        KLTR_TEXT("klSetGetLibaryHandle failed.");
        return 0;
    }
    ok = klTzLibGetSupportedFunctions(e->hLib, p->usedFlags, work);
    klErrMerge(status, work);
    if (!ok) KLTR_TEXT("klTzLibGetSupportedFunctions failed.");
    return ok;
}

/* The definition's values and invocations; the list is emptied when a repository, library
   or handler step leaves a work code other than ok. */
static void Update(klTzPolicy* p, KLHPOL hPol, KLHRPS tree, KLERRCODE* status) {
    KLERRCODE work = {1, KL_ERR_OK, 0, KL_COMP_POLICY};
    KLLIBINV tmpl;
    memset(&tmpl, 0, sizeof tmpl);
    memcpy(tmpl.strucId, KLRPS_LIBINV_ID, 8);
    tmpl.version = 1;
    tmpl.handlerNameLen = -1;
    tmpl.parmsLen = -1;
    /* a repeated update starts from an empty list */
    klPolFreeInvList(p);
    int ok = klRpsUpdateObject(tree, 0, -1, p->name.value, KLRPS_POLICY, hPol, &work);
    if (work.code == KL_ERR_RPS_POLICY_NOT_FOUND) {
        klErrSet(status, KL_ERR_POLICY_NOT_IN_REPOS, 0);
        return;
    }
    klErrSet(status, work.code, work.secondary); /* with a directory's own result */
    if (!ok) KLTR_TEXT("klRpsUpdateObject failed.");
    int32_t count = 0;
    if (ok) {
        ok = klRpsGetCount(tree, 0, -1, p->name.value, KLRPS_POLICY, KLRPS_INVOCATION, &count,
                           &work);
        klErrMerge(status, &work);
        if (!ok) KLTR_TEXT("klRpsGetCount failed.");
    }
    KLLIBINV** tail = &p->invList;
    for (int32_t i = 0; ok && i < count; i++) {
        ok = AddInvocation(p, tree, i, &tmpl, tail, &work, status);
        if (*tail != NULL) tail = &(*tail)->next;
    }
    if (work.code != KL_ERR_OK) klPolFreeInvList(p);
}

int klTzPolUpdateFromRepos(KLHPOL hPol, KLHRPS tree, KLERRCODE* status) {
    klObjFrame f;
    klTzPolicy* p = (klTzPolicy*)klObjEnter(&f, &klPolKind, "klTzPolUpdateFromRepos", hPol, status);
    if (p != NULL) Update(p, hPol, tree, f.status);
    return klObjLeave(&f);
}
