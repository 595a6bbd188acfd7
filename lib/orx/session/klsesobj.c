/* Objects a session owns by name: the kinds and their object-layer calls, creation, lookup
   and deletion (one body each, driven by the kind), the subscriber with its receiver, the
   system default objects and the deletion of every object with the session. */
#include <stdio.h>
#include <string.h>

#include "klnames.h"
#include "klsesint.h"
#include "klsesobj.h"

/* ---- kinds ------------------------------------------------------------------------------- */
/* Uniform forms of the object-layer calls; the name is only read. */
static int32_t polCreate(int32_t a, int32_t len, const char* n, KLERRCODE* st) {
    /* The first parameter exists only to fit the shared signature; kinds that are not services
       have 0 as their create argument in klSesKinds anyway. */
    return klTzPolCreate(0, len, (char*)n, st);
}
static int polSession(int32_t h, KLHSES s, KLERRCODE* st) {
    return klTzPolSetSessionHandle(h, s, st);
}
static int polUpdate(int32_t h, KLHRPS t, KLERRCODE* st) {
    return klTzPolUpdateFromRepos(h, t, st);
}
static int polDelete(int32_t* h, KLERRCODE* st) { return klTzPolDelete(h, st); }

static int32_t msgCreate(int32_t a, int32_t len, const char* n, KLERRCODE* st) {
    return klTzMsgCreate(0, len, n, st);
}
static int msgSession(int32_t h, KLHSES s, KLERRCODE* st) {
    return klTzMsgSetSessionHandle(h, s, st);
}
static int msgDelete(int32_t* h, KLERRCODE* st) { return klTzMsgDelete(h, st); }

/* The one create wrapper that uses its first argument: sender, receiver, publisher and subscriber
   share these service calls and differ only in the type number passed, such as 2 for a sender. */
static int32_t srvCreate(int32_t type, int32_t len, const char* n, KLERRCODE* st) {
    return klTzSrvCreate(type, len, (char*)n, st);
}
static int srvSession(int32_t h, KLHSES s, KLERRCODE* st) {
    return klTzSrvSetSessionHandle(h, s, st);
}
static int srvUpdate(int32_t h, KLHRPS t, KLERRCODE* st) {
    return klTzSrvUpdateFromRepos(h, t, st);
}
static int srvDelete(int32_t* h, KLERRCODE* st) { return klTzSrvDelete(h, st); }

static int32_t dstCreate(int32_t a, int32_t len, const char* n, KLERRCODE* st) {
    return klTzDstCreate(0, len, (char*)n, st);
}
static int dstSession(int32_t h, KLHSES s, KLERRCODE* st) {
    return klTzDstSetSessionHandle(h, s, st);
}
static int dstUpdate(int32_t h, KLHRPS t, KLERRCODE* st) {
    return klTzDstUpdateFromRepos(h, t, st);
}
static int dstDelete(int32_t* h, KLERRCODE* st) { return klTzDstDelete(h, st); }

static int32_t libCreate(int32_t a, int32_t len, const char* n, KLERRCODE* st) {
    return klTzLibCreate(0, len, (char*)n, st);
}
static int libSession(int32_t h, KLHSES s, KLERRCODE* st) {
    return klTzLibSetSessionHandle(h, s, st);
}
static int libUpdate(int32_t h, KLHRPS t, KLERRCODE* st) {
    return klTzLibUpdateFromRepos(h, t, st);
}
static int libDelete(int32_t* h, KLERRCODE* st) { return klTzLibDelete(h, st); }

/* Stands for the last four initialisers of a row, so the order must stay create, owner, repository
   update, delete. */
#define SRV_CALLS srvCreate, srvSession, srvUpdate, srvDelete
/* Indexed by kind, as s->tables is, so a kind's row and its name table always go together. Two
   NULL entries steer the shared code: a kind without an update call (messages) is never filled
   from the repository, and a kind without a default name (libraries) refuses a blank name instead
   of replacing it. */
const klSesKindInfo klSesKinds[KLSES_KINDS] = {
    [KLSES_POLICY] = {"POLICY", "KLT.SYSTEM.POLICY", 0, KL_ERR_INVALID_POLICY_NAME,
                      KL_ERR_POLICY_NOT_FOUND, KL_ERR_POLICY_NOT_UNIQUE, polCreate, polSession,
                      polUpdate, polDelete},
    [KLSES_MESSAGE] = {"MESSAGE", "DEFAULT.MESSAGE.NAME", 0, KL_ERR_INVALID_MESSAGE_NAME,
                       KL_ERR_MESSAGE_NOT_FOUND, KL_ERR_MESSAGE_NOT_UNIQUE, msgCreate, msgSession,
                       NULL, msgDelete},
    [KLSES_SENDER] = {"SENDER", "KLT.SYSTEM.SENDER", 2, KL_ERR_INVALID_SENDER_NAME,
                      KL_ERR_SENDER_NOT_FOUND, KL_ERR_SENDER_NOT_UNIQUE, SRV_CALLS},
    [KLSES_RECEIVER] = {"RECEIVER", "KLT.SYSTEM.RECEIVER", 1, KL_ERR_INVALID_RECEIVER_NAME,
                        KL_ERR_RECEIVER_NOT_FOUND, KL_ERR_RECEIVER_NOT_UNIQUE, SRV_CALLS},
    [KLSES_DISTLIST] = {"DISTRIBUTION LIST", "DEFAULT.DISTRIBUTION.LIST.NAME", 0,
                        KL_ERR_INVALID_DISTLIST_NAME, KL_ERR_DISTLIST_NOT_FOUND,
                        KL_ERR_DISTLIST_NOT_UNIQUE, dstCreate, dstSession, dstUpdate, dstDelete},
    [KLSES_PUBLISHER] = {"PUBLISHER", "KLT.SYSTEM.PUBLISHER", 4, KL_ERR_INVALID_PUBLISHER_NAME,
                         KL_ERR_PUBLISHER_NOT_FOUND, KL_ERR_PUBLISHER_NOT_UNIQUE, SRV_CALLS},
    [KLSES_SUBSCRIBER] = {"SUBSCRIBER", "KLT.SYSTEM.SUBSCRIBER", 5, KL_ERR_INVALID_SUBSCRIBER_NAME,
                          KL_ERR_SUBSCRIBER_NOT_FOUND, KL_ERR_SUBSCRIBER_NOT_UNIQUE, SRV_CALLS},
    [KLSES_LIBRARY] = {"LIBRARY", NULL, 0, KL_ERR_INVALID_LIBRARY_NAME, KL_ERR_LIBRARY_NOT_FOUND, 0,
                       libCreate, libSession, libUpdate, libDelete},
};

/* Service types of a subscriber and of its receiver. */
#define SES_SUBSCRIBER 5
/* Differs from the type 1 of KLSES_RECEIVER. A receiver of this type is entered in no name table;
   it is reached only through the handle its subscriber holds. */
#define SES_SUB_RECEIVER 6

/* A name shorter than the prefix does not match, because strncmp stops at its terminator; a name
   equal to the prefix does. */
static int hasPrefix(const char* name, const char* prefix) {
    return strncmp(name, prefix, strlen(prefix)) == 0;
}

/* Objects with these names are never filled from the repository. */
static int fromRepository(const klTzSession* s, const char* name) {
    /* The KLT.SYSTEM defaults of klSesKinds are therefore never looked up, while
       DEFAULT.DISTRIBUTION.LIST.NAME is when the repository is active. */
    return s->repositoryActive && !hasPrefix(name, "KLT.SYSTEM.");
}

/* ---- creation ---------------------------------------------------------------------------- */
/* Name rules of the families; the name to use, or NULL with the invalid-name code set. */
static const char* checkObjectName(klSesFrame* f, const klSesKindInfo* k, const char* name) {
    if (name == NULL || klCheckAllBlanks(name, (int)strlen(name))) {
        if (k->defaultName == NULL) {
            KLTR_TEXT("Name is invalid and there is no default.");
            klErrSet(&f->result, k->invalidName, 0);
            return NULL;
        }
        /* The default goes through the same length, prefix and character checks below as a name
           from the caller. */
        name = k->defaultName;
        KLTR_TEXT("Name is empty; defaulting to [%s]", name);
    }
    size_t len = strlen(name);
    int ok = len <= KLSES_OBJ_NAME_MAX;
    if (!ok) KLTR_TEXT("Name Length is invalid");
    /* The chain stops at the first failed test, so klCheckValidName never sees a name that is too
       long. SYSTEM. is kept for the objects made by klSesCreateDefaults, which does not pass
       through here; the test looks only at the start, so KLT.SYSTEM.POLICY passes it. */
    ok = ok && !hasPrefix(name, "SYSTEM.") && klCheckValidName(name, (int)len, 0, 0);
    if (!ok) klErrSet(&f->result, k->invalidName, 0);
    return ok ? name : NULL;
}

/* Owner, repository and name table of a new object; 0 when it must be deleted again. */
static int attachObject(klSesFrame* f, klTzSession* s, int kind, int32_t h, const char* name) {
    const klSesKindInfo* k = &klSesKinds[kind];
    /* The steps run owner, repository, name table. Registration comes last so that a name can be
       found only once its object is complete, and so that a failure in any step leaves no table
       entry to take back; the caller then has only the object to delete. */
    int ok = k->setSession(h, f->handle, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    if (!ok) {
        KLTR_TEXT("Set object session Handle failed.");
        return 0;
    }
    /* The NULL test must stay: messages have no update call. */
    if (k->update != NULL && fromRepository(s, name)) {
        ok = k->update(h, s->pRpsTree, &f->work);
        klErrSet(&f->result, f->work.code, f->work.secondary); /* a directory's own result */
        if (!ok) {
            KLTR_TEXT("Update object from repository failed.");
            return 0;
        }
    }
    if (!klHashTableAddHandle(s->tables[kind], name, h)) {
        KLTR_TEXT("klHashTableAddHandle failed.");
        klErrSet(&f->result, KL_ERR_HASH_TABLE_ERR, 0);
        return 0;
    }
    return 1;
}

/* Creates an object of any kind but a subscriber from the exports, and returns its handle or 0
   with the reason in f->result. The caller must already hold the session lock through the frame,
   as createExport does by way of klSesEnter. */
int32_t klSesCreateObject(klSesFrame* f, klTzSession* s, int kind, const char* name) {
    KL_ASSERT_HELD(f->hold.lock, "klSesCreateObject");
    const klSesKindInfo* k = &klSesKinds[kind];
    name = checkObjectName(f, k, name);
    if (name == NULL) return 0;
    int32_t h = k->create(k->createArg, (int32_t)strlen(name), name, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    /* A handle that arrives together with a code other than OK is kept: the code is already
       recorded in f->result and the object is attached as usual. */
    if (f->work.code != KL_ERR_OK && h == 0) {
        KLTR_TEXT("TZA Object creation failed.");
        return 0;
    }
    if (attachObject(f, s, kind, h, name)) return h;
    /* The delete reports into f->work only and is not folded into f->result, so the caller still
       sees why attaching failed, not how the clean-up went. */
    k->destroy(&h, &f->work);
    return 0;
}

/* ---- subscriber and its receiver --------------------------------------------------------- */
static void dropPair(int32_t hSub, int32_t hRcv) {
    KLERRCODE st;
    if (hSub != 0) klTzSrvDelete(&hSub, &st);
    if (hRcv != 0) klTzSrvDelete(&hRcv, &st);
}

/* Subscriber name rules: the reserved prefix is tested before the default is chosen. */
static const char* checkSubscriberName(klSesFrame* f, const char* name) {
    if (name != NULL && !klCheckAllBlanks(name, (int)strlen(name))) {
        /* A refused name becomes NULL and passes through the tests below, each of which skips
           NULL, to the single place that sets the invalid-name code. */
        if (hasPrefix(name, "SYSTEM.")) name = NULL;
    } else {
        name = klSesKinds[KLSES_SUBSCRIBER].defaultName;
        KLTR_TEXT("Name is empty; defaulting to [%s]", name);
    }
    if (name != NULL && strlen(name) > KLSES_OBJ_NAME_MAX) {
        KLTR_TEXT("Name Length is invalid");
        name = NULL;
    }
    if (name != NULL && !klCheckValidName(name, (int)strlen(name), 0, 0)) name = NULL;
    if (name == NULL) klErrSet(&f->result, KL_ERR_INVALID_SUBSCRIBER_NAME, 0);
    return name;
}

/* The receiver of a subscriber: created, owned by the session and linked. 0 on failure (the
   receiver is then gone again). */
static int32_t makeSubReceiver(klSesFrame* f, int32_t hSub, const char* rname, const char* e1,
                               const char* e2, const char* e3) {
    /* The handle alone decides whether creation worked; a code that comes with a valid handle is
       recorded and the work goes on. */
    int32_t hRcv = klTzSrvCreate(SES_SUB_RECEIVER, (int)strlen(rname), (char*)rname, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    if (hRcv == 0) {
        /* An empty e1 means no trace text for this step, as klSesCreateDefaults asks for. */
        if (*e1) KLTR_TEXT("%s", e1);
        return 0;
    }
    int ok = klTzSrvSetSessionHandle(hRcv, f->handle, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    if (!ok) KLTR_TEXT("%s", e2);
    /* The link is made only after the session owns the receiver; a failure in either step leads to
       the same deletion below. */
    if (ok) {
        ok = klTzSrvSetSubReceiverHandle(hSub, hRcv, &f->work);
        klErrSet(&f->result, f->work.code, 0);
        if (!ok) KLTR_TEXT("%s", e3);
    }
    if (ok) return hRcv;
    dropPair(0, hRcv);
    return 0;
}

/* Builds the pair in the order subscriber, owner, receiver, repository, name table. Only the
   subscriber is registered and returned, so from then on the receiver's handle has to be fetched
   from the subscriber. As with other kinds, the table entry comes last, so a failure before it
   leaves nothing to unregister. */
static int32_t createSubscriber(klSesFrame* f, klTzSession* s, const char* name) {
    name = checkSubscriberName(f, name);
    if (name == NULL) return 0;
    size_t len = strlen(name);
    int32_t hSub = klTzSrvCreate(SES_SUBSCRIBER, (int)len, (char*)name, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    if (hSub == 0) {
        KLTR_TEXT("klTzSrvCreate (subscriber) error.");
        return 0;
    }
    int ok = klTzSrvSetSessionHandle(hSub, f->handle, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    if (!ok) KLTR_TEXT("Set object session Handle failed.");
    char rname[KLSES_OBJ_NAME_MAX + 1] = {0};
    /* At most 247 bytes of the name are kept: with the 9 of .RECEIVER a 250-byte name gives a
       receiver name of 256 bytes plus the terminator. The limit depends on KLSES_OBJ_NAME_MAX,
       which sizes the buffer, and must change with it. memcpy copies no terminator; the zeroed
       buffer supplies the one strcat needs. */
    memcpy(rname, name, len > 247 ? 247 : len);
    strcat(rname, ".RECEIVER");
    int32_t hRcv = ok ? makeSubReceiver(f, hSub, rname, "klTzSrvCreate (subReceiver) error.",
                                        "Set object session Handle failed.",
                                        "klTzSrvSetSubReceiverHandle error")
                      : 0;
    /* hRcv is 0 both when the subscriber got no owner and when the receiver failed, so this one
       test covers all the steps so far. */
    ok = hRcv != 0;
    /* The subscriber's full name decides here, not the shortened receiver name, and only the
       subscriber is filled from the repository. */
    if (ok && fromRepository(s, name)) {
        ok = klTzSrvUpdateFromRepos(hSub, s->pRpsTree, &f->work);
        klErrSet(&f->result, f->work.code, f->work.secondary);
        if (!ok) KLTR_TEXT("Update subscriber from repository failed.");
    }
    if (ok && !klHashTableAddHandle(s->tables[KLSES_SUBSCRIBER], name, hSub)) {
        KLTR_TEXT("klHashTableAssHandle error.");
        klErrSet(&f->result, KL_ERR_HASH_TABLE_ERR, 0);
        ok = 0;
    }
    if (ok) return hSub;
    /* If makeSubReceiver failed it has already deleted its receiver and returned 0, so only the
       subscriber is deleted here. */
    dropPair(hSub, hRcv);
    return 0;
}

/* ---- lookup ------------------------------------------------------------------------------ */
static int32_t lookupObject(klSesFrame* f, klTzSession* s, int kind, const char* name) {
    const klSesKindInfo* k = &klSesKinds[kind];
    int32_t count = 0, h = 0;
    if (name == NULL) {
        KLTR_TEXT("Invalid object name");
        klErrSet(&f->result, k->invalidName, 0);
        return 0;
    }
    klHashTableNamedElementCount(s->tables[kind], name, &count);
    /* With two or more entries of one name there is no telling which handle is meant, so none is
       returned. A count of 0 is not handled here; it goes on to the lookup below, which gives the
       not-found code. */
    if (count >= 2) {
        KLTR_TEXT("Duplicate names in hash table.");
        klErrSet(&f->result, k->notUnique, 0);
        return 0;
    }
    if (!klHashTableGetHandle(s->tables[kind], name, 0, &h)) {
        KLTR_TEXT("klHashTableGetHandle failed.");
        klErrSet(&f->result, k->notFound, 0);
        return 0;
    }
    return h;
}

/* ---- deletion ---------------------------------------------------------------------------- */
void klSesForgetDefault(klTzSession* s, int32_t handle) {
    for (int i = 0; i < KLSES_DEFAULTS; i++)
        if (s->hDefault[i] == handle) s->hDefault[i] = -1;
}

/* 1 when the handle is in the kind's table; otherwise the kind's not-found code. */
static int registered(klSesFrame* f, klTzSession* s, int kind, const int32_t* pHandle) {
    /* Only the table of the given kind is searched, so a sender's handle passed to the policy
       delete is refused before the object layer sees it. A null pointer gets the same not-found
       code. */
    if (pHandle != NULL && klHashTableHoldsHandle(s->tables[kind], *pHandle)) return 1;
    KLTR_TEXT("klHashTableClearElementByHandle failed.");
    klErrSet(&f->result, klSesKinds[kind].notFound, 0);
    return 0;
}

/* The name leaves the table only once the object layer has freed the object: an object it
   refused to delete stays reachable by name, closable and deleted with the session. */
static void unregister(klTzSession* s, int kind, int32_t handle) {
    klHashTableClearElementByHandle(s->tables[kind], handle);
    klSesForgetDefault(s, handle);
}

/* Deletes one registered object of any kind but a subscriber, whose receiver needs
   deleteSubscriber. The caller must hold the session lock. On return *pHandle is -1 if the object
   was freed. */
void klSesDeleteObject(klSesFrame* f, klTzSession* s, int kind, int32_t* pHandle) {
    KL_ASSERT_HELD(f->hold.lock, "klSesDeleteObject");
    /* The policy the session was opened with stays (0 before the first open). */
    if (kind == KLSES_POLICY && pHandle != NULL && *pHandle == s->hSesOpenPolicy) return;
    if (!registered(f, s, kind, pHandle)) return;
    /* Saved because the delete call overwrites *pHandle: for handle 7 the variable then holds -1,
       but the table and the default fields still have to be searched for 7. */
    int32_t h = *pHandle;
    int ok = klSesKinds[kind].destroy(pHandle, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    if (!ok) KLTR_TEXT("klTzObjDelete failed.");
    /* The handle, not the return value, shows whether the object is gone; any other value than -1
       keeps the table entry. */
    if (*pHandle == -1) unregister(s, kind, h);
}

/* Deletes the pair, subscriber first. If the subscriber cannot be deleted, the receiver is not
   touched, so the pair stays whole and registered and the call can be repeated. */
static void deleteSubscriber(klSesFrame* f, klTzSession* s, int32_t* pHandle) {
    if (!registered(f, s, KLSES_SUBSCRIBER, pHandle)) return;
    int32_t h = *pHandle, hRcv = 0;
    /* The receiver's handle has to be read now; once the subscriber is deleted there is nothing
       left to ask for it. */
    int ok = klTzSrvGetSubReceiverHandle(h, &hRcv, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    if (!ok) {
        KLTR_TEXT("klTzSrvGetSubReceiverHandle error.");
        return;
    }
    ok = klTzSrvDelete(pHandle, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    if (!ok || *pHandle != -1) {
        KLTR_TEXT("klTzSrvDelete error.");
        return;
    }
    /* Done before the receiver is deleted, so that a failure there cannot leave the table naming a
       subscriber that no longer exists. */
    unregister(s, KLSES_SUBSCRIBER, h);
    ok = klTzSrvDelete(&hRcv, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    if (!ok) KLTR_TEXT("klTzSrvDelete error.");
}

/* ---- exported families ------------------------------------------------------------------- */
static int32_t createExport(const char* fn, int kind, KLHSES hSes, const char* name,
                            KLLONG* pCompCode, KLLONG* pReason) {
    klSesFrame f;
    int32_t h = 0;
    klTzSession* s = klSesEnter(&f, fn, hSes);
    /* Subscribers branch off here because they need a second object; the other kinds are handled
       by their row in klSesKinds. */
    if (s != NULL)
        h = kind == KLSES_SUBSCRIBER ? createSubscriber(&f, s, name)
                                     : klSesCreateObject(&f, s, kind, name);
    /* The handle is returned only when klSesLeave reports success for the whole call; otherwise
       the caller gets 0. */
    return klSesLeave(&f, 1, pCompCode, pReason) ? h : 0;
}

static int32_t lookupExport(const char* fn, int kind, KLHSES hSes, const char* name,
                            KLLONG* pCompCode, KLLONG* pReason) {
    klSesFrame f;
    int32_t h = 0;
    klTzSession* s = klSesEnter(&f, fn, hSes);
    if (s != NULL) h = lookupObject(&f, s, kind, name);
    return klSesLeave(&f, 1, pCompCode, pReason) ? h : 0;
}

/* Common body of the delete exports. pHandle goes through unchecked, since registered refuses a
   null pointer, and the variable it points to is updated by the object layer's delete. */
static int deleteExport(const char* fn, int kind, KLHSES hSes, int32_t* pHandle, KLLONG* pCompCode,
                        KLLONG* pReason) {
    klSesFrame f;
    klTzSession* s = klSesEnter(&f, fn, hSes);
    if (s != NULL && kind == KLSES_SUBSCRIBER)
        deleteSubscriber(&f, s, pHandle);
    else if (s != NULL)
        klSesDeleteObject(&f, s, kind, pHandle);
    return klSesLeave(&f, 1, pCompCode, pReason);
}

/* Each entry of klsesfam.def expands to a create, a lookup and a delete export. Name is pasted
   into the function names and also turned into the text for klSesEnter, so the two cannot drift
   apart: an entry named Sender would give klSesCreateSender, klSesGetSenderHandle and
   klSesDeleteSender. Type must be compatible with int32_t, because pHandle is passed on as a
   pointer to one. */
#define KLSES_FAMILY(Name, kind, Type)                                                          \
    Type klSesCreate##Name(KLHSES hSes, const char* name, KLLONG* pCompCode, KLLONG* pReason) { \
        return createExport("klSesCreate" #Name, kind, hSes, name, pCompCode, pReason);         \
    }                                                                                           \
    Type klSesGet##Name##Handle(KLHSES hSes, const char* name, KLLONG* pCompCode,               \
                                KLLONG* pReason) {                                              \
        return lookupExport("klSesGet" #Name "Handle", kind, hSes, name, pCompCode, pReason);   \
    }                                                                                           \
    int klSesDelete##Name(KLHSES hSes, Type* pHandle, KLLONG* pCompCode, KLLONG* pReason) {     \
        return deleteExport("klSesDelete" #Name, kind, hSes, pHandle, pCompCode, pReason);      \
    }
#include "klsesfam.def"
#undef KLSES_FAMILY

/* Takes the same path as the macro's create functions, but with a name parameter that is not
   const. A null or blank name fails here, because libraries have no default name. */
KLHLIB klSesCreateLibrary(KLHSES hSes, char* name, KLLONG* pCompCode, KLLONG* pReason) {
    return createExport("klSesCreateLibrary", KLSES_LIBRARY, hSes, name, pCompCode, pReason);
}

int klSesDeleteLibrary(KLHSES hSes, KLHLIB* pHandle, KLLONG* pCompCode, KLLONG* pReason) {
    return deleteExport("klSesDeleteLibrary", KLSES_LIBRARY, hSes, pHandle, pCompCode, pReason);
}

/* ---- system default objects -------------------------------------------------------------- */
#define DFT_SUB_RECEIVER (-1)
/* The order of the rows matters. The default subscriber must come before its receiver, which is
   linked to the handle stored by the subscriber's row, and the syncpoint policy must stay last,
   because klSesCreateDefaults takes its handle as proof that all rows succeeded. */
static const struct {
    const char* name;
    int8_t kind; /* DFT_SUB_RECEIVER: the default subscriber's receiver */
    /* Index into s->hDefault. The -1 of the receiver row is never used as an index, since that row
       takes the other branch. */
    int8_t field;
} sesDefaults[] = {
    {"SYSTEM.DEFAULT.SENDER", KLSES_SENDER, KLSES_DFT_SENDER},
    {"SYSTEM.DEFAULT.RESPONSE.SENDER", KLSES_SENDER, KLSES_DFT_RESPONSE_SENDER},
    {"SYSTEM.DEFAULT.RECEIVER", KLSES_RECEIVER, KLSES_DFT_RECEIVER},
    {"SYSTEM.DEFAULT.PUBLISHER", KLSES_PUBLISHER, KLSES_DFT_PUBLISHER},
    {"SYSTEM.DEFAULT.SUBSCRIBER", KLSES_SUBSCRIBER, KLSES_DFT_SUBSCRIBER},
    {"SYSTEM.DEFAULT.SUBSCRIBER.RECEIVER", DFT_SUB_RECEIVER, -1},
    {"SYSTEM.DEFAULT.SEND.MESSAGE", KLSES_MESSAGE, KLSES_DFT_SEND_MESSAGE},
    {"SYSTEM.DEFAULT.RECEIVE.MESSAGE", KLSES_MESSAGE, KLSES_DFT_RECEIVE_MESSAGE},
    {"SYSTEM.DEFAULT.POLICY", KLSES_POLICY, KLSES_DFT_POLICY},
    {"SYSTEM.DEFAULT.SYNCPOINT.POLICY", KLSES_POLICY, KLSES_SYNCPOINT_POLICY},
};

/* Creates, assigns and registers one default object. It skips checkObjectName, which would refuse
   the SYSTEM. prefix, and never consults the repository. If creation itself fails, the code stays
   in f->work for klSesCreateDefaults to record. */
static int32_t makeDefault(klSesFrame* f, klTzSession* s, int kind, const char* name) {
    const klSesKindInfo* k = &klSesKinds[kind];
    int32_t h = k->create(k->createArg, (int32_t)strlen(name), name, &f->work);
    if (h != 0) {
        int ok = k->setSession(h, f->handle, &f->work);
        klErrSet(&f->result, f->work.code, 0);
        if (!ok) KLTR_TEXT("Set object session Handle failed.");
        h = ok ? h : 0;
    }
    if (h != 0 && !klHashTableAddHandle(s->tables[kind], name, h)) {
        k->destroy(&h, &f->work);
        KLTR_TEXT(kind == KLSES_POLICY ? "klHashTableAddHandle (hPol) failed."
                                       : "klHashTableAddHandle failed.");
        klErrSet(&f->result, KL_ERR_HASH_TABLE_ERR, 0);
        h = 0;
    }
    return h;
}

int klSesCreateDefaults(klSesFrame* f, klTzSession* s, KLHSES hSes) {
    KL_ASSERT_HELD(f->hold.lock, "klSesCreateDefaults");
    /* Starts at 1 only to let the loop begin; afterwards it is the last handle made, and a 0 ends
       the loop so that no later row is tried. */
    int32_t h = 1;
    for (size_t i = 0; i < sizeof sesDefaults / sizeof sesDefaults[0] && h != 0; i++) {
        const char* name = sesDefaults[i].name;
        if (sesDefaults[i].kind == DFT_SUB_RECEIVER) {
            /* The returned handle only controls the loop; the subscriber keeps the link, so no
               default field is needed. */
            h = makeSubReceiver(f, s->hDefault[KLSES_DFT_SUBSCRIBER], name, "",
                                "Set obj session Handle failed.",
                                "klTzSrvSetSubReceiverHandle error.");
        } else {
            h = makeDefault(f, s, sesDefaults[i].kind, name);
            /* Stored even when it is 0, which is how a failure in the last row is noticed below. */
            s->hDefault[(int)sesDefaults[i].field] = h;
        }
    }
    /* After an early stop this field has not been written, so the test relies on it being 0 before
       the call. */
    if (s->hDefault[KLSES_SYNCPOINT_POLICY] != 0) return 1;
    KLTR_TEXT("Error creating system default objects.");
    klErrSet(&f->result, f->work.code, 0);
    return 0;
}

/* ---- deletion with the session ----------------------------------------------------------- */
static const int8_t teardownOrder[] = {KLSES_MESSAGE,  KLSES_SENDER,    KLSES_RECEIVER,
                                       KLSES_DISTLIST, KLSES_PUBLISHER, KLSES_SUBSCRIBER,
                                       KLSES_POLICY,   KLSES_LIBRARY};

/* Every element's object is deleted (a subscriber's receiver first); elements are walked
   chain by chain, so the walk costs one pass however many objects there are. */
void klSesDeleteTables(klTzSession* s, KLERRCODE* result, KLERRCODE* work) {
    /* Works from the session and two status blocks instead of a frame, so the lock is checked on
       the session itself. Codes are collected in result while work is overwritten by each call. */
    KL_ASSERT_HELD(s->pLock, "klSesDeleteTables");
    /* sizeof gives the number of entries only because they are one byte each; a wider element type
       would need a division. */
    for (size_t i = 0; i < sizeof teardownOrder; i++) {
        int kind = teardownOrder[i];
        klHashTable* t = s->tables[kind];
        /* A table that was never made, or was already deleted and set to NULL below, is passed
           over, so calling this again does no harm. */
        if (t == NULL) continue;
        for (int slot = 0; slot < KL_HASH_SLOTS; slot++) {
            /* Going on to e->next after the delete works because the object layer is given only
               the element's value; the elements themselves stay until klHashTableDelete. */
            for (klHashElement* e = t->slots[slot]; e != NULL; e = e->next) {
                int32_t hRcv = 0;
                /* The receiver is in no table, so this is the only point at which the walk can
                   reach it. If its handle cannot be read, the subscriber is still deleted. */
                if (kind == KLSES_SUBSCRIBER &&
                    klTzSrvGetSubReceiverHandle(e->value, &hRcv, work)) {
                    klTzSrvDelete(&hRcv, work);
                    klErrSet(result, work->code, 0);
                }
                /* A refused delete does not stop the walk: its code goes into result and the next
                   element follows, since the table is dropped in any case. */
                klSesKinds[kind].destroy(&e->value, work);
                klErrSet(result, work->code, 0);
            }
        }
        klHashTableDelete(t);
        s->tables[kind] = NULL;
    }
}
