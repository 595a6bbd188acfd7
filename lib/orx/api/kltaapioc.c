/* The one-call functions: sessions started and ended, units of work, and the send, receive,
   browse, publish and subscribe operations that name their objects instead of holding their
   handles.

   Every operation runs one frame: the session handle checked (completion 2, reason 14 and
   nothing else done when it names no live session), the session's lock taken for the whole
   call, the named objects found in the session or created there, one object-level call, the
   last error of the object it went through copied into the session, the objects this very
   call created deleted again when it failed, the lock released. Each session or object call
   writes the latest codes; the caller receives the worst of them (see worst()). */
#include <string.h>

#include "kldst.h"
#include "klmsg.h"
#include "klsesint.h"
#include "klsrv.h"
#include "kltaapi.h"

/* Reasons with which the session's lookups report a name they do not hold, and the
   warning of a sender made from defaults. */
#define OC_RR_SERVICE_NOT_FOUND 18
#define OC_RR_MESSAGE_NOT_FOUND 19
#define OC_RR_POLICY_NOT_FOUND 20
#define OC_RR_SENDER_DEFAULTS 406

/* ---- kinds of named objects ------------------------------------------------------------- */
enum { OC_SND, OC_DST, OC_RCV, OC_PUB, OC_SUB, OC_POL, OC_MSG };

typedef int32_t (*ocNamed)(KLHSES, const char*, KLLONG*, KLLONG*);
typedef int (*ocDelete)(KLHSES, int32_t*, KLLONG*, KLLONG*);
typedef struct ocKind {
    ocNamed find, create;
    ocDelete drop;
    KLLONG notFound;
} ocKind;

static const ocKind ocKinds[] = {
    [OC_SND] = {klSesGetSenderHandle, klSesCreateSender, klSesDeleteSender,
                OC_RR_SERVICE_NOT_FOUND},
    [OC_DST] = {klSesGetDistListHandle, klSesCreateDistList, klSesDeleteDistList,
                OC_RR_SERVICE_NOT_FOUND},
    [OC_RCV] = {klSesGetReceiverHandle, klSesCreateReceiver, klSesDeleteReceiver,
                OC_RR_SERVICE_NOT_FOUND},
    [OC_PUB] = {klSesGetPublisherHandle, klSesCreatePublisher, klSesDeletePublisher,
                OC_RR_SERVICE_NOT_FOUND},
    [OC_SUB] = {klSesGetSubscriberHandle, klSesCreateSubscriber, klSesDeleteSubscriber,
                OC_RR_SERVICE_NOT_FOUND},
    [OC_POL] = {klSesGetPolicyHandle, klSesCreatePolicy, klSesDeletePolicy, OC_RR_POLICY_NOT_FOUND},
    [OC_MSG] = {klSesGetMessageHandle, klSesCreateMessage, klSesDeleteMessage,
                OC_RR_MESSAGE_NOT_FOUND},
};

/* How an object of an operation is resolved. */
enum {
    OC_GET,            /* found or created; no name: the kind's default object */
    OC_OPTIONAL,       /* found or created when named; no name: absent (handle 0) */
    OC_ANSWER,         /* OC_GET, but a sender made from defaults does not warn */
    OC_SENDER_OR_LIST, /* a sender, or a distribution list in the next slot */
    OC_LIST            /* the list slot of OC_SENDER_OR_LIST */
};

typedef struct ocObj {
    int kind, rule;
    int32_t synonym; /* the default object when no name is given */
    const char* name;
    int32_t h;       /* the object, 0 when unresolved or absent */
    int32_t created; /* the object when this call created it, else 0 */
} ocObj;

/* By hand: clang-format takes a macro's brace initialiser for a block (versions differ). */
/* clang-format off */
#define OC_OBJ(kind, rule, synonym, name) {kind, rule, synonym, name, 0, 0}
/* clang-format on */
#define OC_SENDER(name) \
    OC_OBJ(OC_SND, OC_SENDER_OR_LIST, KLH_DEFAULT_SENDER, name), OC_OBJ(OC_DST, OC_LIST, 0, NULL)
#define OC_POLICY(name) OC_OBJ(OC_POL, OC_GET, KLH_DEFAULT_POLICY, name)

/* ---- the frame -------------------------------------------------------------------------- */
typedef struct ocCall {
    const char* fn;
    KLHSES ses;
    KLLONG cc, rr;           /* latest codes */
    KLLONG worstCc, worstRr; /* what the caller receives */
    klSesHold hold;          /* the session lock held, or none */
    klLock* global;          /* the global lock held in its place, or NULL */
} ocCall;

static void ocStart(ocCall* c, const char* fn, KLHSES ses) {
    memset(c, 0, sizeof *c);
    c->fn = fn;
    c->ses = ses;
}

/* The highest completion met, with the reason of the first call that reached it: a later
   failure never replaces an earlier one, and a warning never replaces a failure. */
static void worst(ocCall* c) {
    if (c->cc > c->worstCc && c->worstCc < KLCC_FAILED) {
        c->worstCc = c->cc;
        c->worstRr = c->rr;
    }
}

/* Entry trace, session check, session lock. 0 when the handle names no live session: 2/14,
   nothing locked; or when the session went away after the check: 2/14 under the global lock,
   which ocLeave releases. Such a call goes no further: its steps would take the lock of a
   session made meanwhile at the handle's index while holding the global lock, the reverse of
   the order in which a session's creator takes them, and the two threads could wait on each
   other; against the session that went away, every step would answer 2/14. */
static int ocEnter(ocCall* c, const char* fn, KLHSES ses) {
    ocStart(c, fn, ses);
    klTraceFrame(0, fn, (int)strlen(fn), 0);
    int live = klSesFind(ses) != NULL;
    if (live && !klSesLockSession(ses, &c->hold)) {
        KLTR_TEXT("klLOCK_SESSION getting gobal lock");
        c->global = klLockGlobalRecord();
        live = 0;
    }
    if (!live) {
        c->worstCc = KLCC_FAILED;
        c->worstRr = 14; /* KL_ERR_SESSION_HANDLE_ERR */
    }
    return live;
}

/* Release, codes out, exit trace; the result. */
static int ocLeave(ocCall* c, int result, KLLONG* pCompCode, KLLONG* pReason) {
    klSesUnlockSession(&c->hold, c->fn);
    if (c->global != NULL) klUnlockGlobalRecord(c->global, c->fn);
    c->global = NULL;
    if (pReason != NULL) *pReason = c->worstRr;
    if (pCompCode != NULL) *pCompCode = c->worstCc;
    klTraceFrame(1, c->fn, (int)strlen(c->fn), c->worstRr);
    return result;
}

/* Deletes, in the given order of slots (NULL: as resolved), what this call created. */
static void dropCreated(ocCall* c, ocObj* o, int n, const int* order) {
    for (int i = 0; i < n; i++) {
        ocObj* x = &o[order != NULL ? order[i] : i];
        if (x->created != 0) ocKinds[x->kind].drop(c->ses, &x->created, NULL, NULL);
        x->created = 0;
    }
}

static int ocFinish(ocCall* c, ocObj* o, int n, const int* order, int result, KLLONG* pCompCode,
                    KLLONG* pReason) {
    if (!result) dropCreated(c, o, n, order);
    return ocLeave(c, result != 0, pCompCode, pReason);
}

/* ---- resolving objects ------------------------------------------------------------------ */
static int noName(const char* name) { return name == NULL || name[0] == '\0'; }

/* Get-or-create of one object; 1 when the step leaves an object, or an absent optional
   one. */
static int getOrCreate(ocCall* c, ocObj* o) {
    const ocKind* k = &ocKinds[o->kind];
    if (noName(o->name)) {
        c->cc = c->rr = 0;
        o->h = o->rule == OC_OPTIONAL ? 0 : klTzSesRemapHandle(c->ses, o->synonym, NULL);
        return 1;
    }
    o->h = k->find(c->ses, o->name, &c->cc, &c->rr);
    if (o->h == 0 && c->rr == k->notFound)
        o->h = o->created = k->create(c->ses, o->name, &c->cc, &c->rr);
    if (o->rule == OC_ANSWER && c->cc == KLCC_WARNING && c->rr == OC_RR_SENDER_DEFAULTS)
        c->cc = c->rr = 0;
    worst(c);
    return o->h != 0;
}

/* A sender made from defaults whose name the repository defines as a distribution list:
   the list takes its place. */
static void listInstead(ocCall* c, ocObj* snd, ocObj* dst) {
    KLLONG cc = 0, rr = 0;
    KLHDST list = klSesCreateDistList(c->ses, snd->name, &cc, &rr);
    if (list == 0) return;
    klSesDeleteSender(c->ses, &snd->created, NULL, NULL);
    snd->h = snd->created = 0;
    dst->h = dst->created = list;
    c->cc = cc;
    c->rr = rr;
}

/* A sender of the name, else a list of the name, else a new sender (or list). */
static int senderOrList(ocCall* c, ocObj* snd, ocObj* dst) {
    if (noName(snd->name)) return getOrCreate(c, snd);
    snd->h = klSesGetSenderHandle(c->ses, snd->name, &c->cc, &c->rr);
    if (snd->h == 0 && c->rr == OC_RR_SERVICE_NOT_FOUND)
        dst->h = klSesGetDistListHandle(c->ses, snd->name, &c->cc, &c->rr);
    if (snd->h == 0 && dst->h == 0 && c->rr == OC_RR_SERVICE_NOT_FOUND) {
        snd->h = snd->created = klSesCreateSender(c->ses, snd->name, &c->cc, &c->rr);
        if (snd->h != 0 && c->rr == OC_RR_SENDER_DEFAULTS) listInstead(c, snd, dst);
    }
    worst(c);
    return snd->h != 0 || dst->h != 0;
}

/* Resolves the objects in order; 0 at the first one that stays unresolved. */
static int resolve(ocCall* c, ocObj* o, int n) {
    for (int i = 0; i < n; i++) {
        if (o[i].rule == OC_LIST) continue;
        int ok = o[i].rule == OC_SENDER_OR_LIST ? senderOrList(c, &o[i], &o[i + 1])
                                                : getOrCreate(c, &o[i]);
        if (!ok) return 0;
    }
    return 1;
}

/* ---- after the object-level call ---------------------------------------------------------- */
/* The last error of the object the call went through becomes the session's (a stored
   failure is kept against a warning, an OK code changes nothing). */
static void copyLastError(ocCall* c, int kind, int32_t h) {
    KLERRCODE e;
    int got = kind == OC_DST   ? klTzDstGetLastError(h, &e)
              : kind == OC_MSG ? klTzMsgGetLastError(h, &e)
                               : klTzSrvGetLastError(h, &e);
    if (got) klTzSesSetLastError(c->ses, e);
}

static int called(ocCall* c, int kind, int32_t h, int ok) {
    worst(c);
    copyLastError(c, kind, h);
    return ok != 0;
}

/* ---- sessions and units of work ----------------------------------------------------------- */
KLT_API KLHSES klInitialize(const char* sessionName, const char* policyName, KLLONG* pCompCode,
                            KLLONG* pReason) {
    ocCall c;
    ocObj pol = OC_POLICY(policyName);
    ocStart(&c, "klInitialize", 0);
    c.ses = klSesCreate(sessionName, &c.cc, &c.rr);
    klTraceFrame(0, c.fn, (int)strlen(c.fn), 0);
    worst(&c);
    int ok = c.ses != 0 && getOrCreate(&c, &pol);
    if (ok) {
        ok = klSesOpen(c.ses, pol.h, &c.cc, &c.rr);
        worst(&c);
    }
    if (!ok) {
        if (pol.created != 0) klSesDeletePolicy(c.ses, &pol.created, NULL, NULL);
        if (c.ses != 0) klSesDelete(&c.ses, NULL, NULL);
        c.ses = 0;
    }
    KLHSES made = c.ses;
    ocLeave(&c, 0, pCompCode, pReason);
    return made;
}

/* The reserved argument is never read. klSesDelete checks the handle and locks. */
KLT_API int klTerminate(KLHSES* pSession, void* reserved, KLLONG* pCompCode, KLLONG* pReason) {
    (void)reserved;
    KLLONG cc = KLCC_FAILED, rr = 0;
    klTraceFrame(0, "klTerminate", (int)strlen("klTerminate"), 0);
    int ok = klSesDelete(pSession, &cc, &rr);
    if (pCompCode != NULL) *pCompCode = cc;
    if (pReason != NULL) *pReason = rr;
    klTraceFrame(1, "klTerminate", (int)strlen("klTerminate"), rr);
    return ok;
}

/* The policy is found or created and the session call made under the session's lock, so
   that two threads naming one new policy cannot both create it. */
typedef int (*ocUnitCall)(KLHSES, KLHPOL, KLLONG*, KLLONG*);
static int unitOfWork(const char* fn, ocUnitCall call, KLHSES ses, const char* policyName,
                      KLLONG* pCompCode, KLLONG* pReason) {
    ocCall c;
    ocObj pol = OC_POLICY(policyName);
    int ok = 0;
    if (ocEnter(&c, fn, ses) && getOrCreate(&c, &pol)) {
        ok = call(ses, pol.h, &c.cc, &c.rr);
        worst(&c);
    }
    return ocFinish(&c, &pol, 1, NULL, ok, pCompCode, pReason);
}

KLT_API int klBegin(KLHSES hSes, const char* policyName, KLLONG* pCompCode, KLLONG* pReason) {
    return unitOfWork("klBegin", klSesBegin, hSes, policyName, pCompCode, pReason);
}

KLT_API int klCommit(KLHSES hSes, const char* policyName, KLLONG* pCompCode, KLLONG* pReason) {
    return unitOfWork("klCommit", klSesCommit, hSes, policyName, pCompCode, pReason);
}

KLT_API int klBackout(KLHSES hSes, const char* policyName, KLLONG* pCompCode, KLLONG* pReason) {
    return unitOfWork("klBackout", klSesRollback, hSes, policyName, pCompCode, pReason);
}

/* ---- sends -------------------------------------------------------------------------------- */
/* One message through the sender, or the list, of the first two slots. */
static int sendThrough(ocCall* c, const ocObj* sol, KLHPOL pol, KLHSRV rcv, KLLONG len,
                       const unsigned char* data, KLHMSG msg) {
    if (sol[0].h != 0)
        return called(c, OC_SND, sol[0].h,
                      klSndSend(sol[0].h, pol, rcv, 0, len, data, msg, &c->cc, &c->rr));
    return called(c, OC_DST, sol[1].h,
                  klDstSend(sol[1].h, pol, rcv, len, data, msg, &c->cc, &c->rr));
}

KLT_API int klSendMsg(KLHSES hSes, const char* senderName, const char* policyName,
                      KLLONG dataLength, const unsigned char* data, const char* messageName,
                      KLLONG* pCompCode, KLLONG* pReason) {
    ocCall c;
    ocObj o[] = {OC_SENDER(senderName), OC_POLICY(policyName),
                 OC_OBJ(OC_MSG, OC_GET, KLH_DEFAULT_SEND_MESSAGE, messageName)};
    int ok = ocEnter(&c, "klSendMsg", hSes) && resolve(&c, o, 4) &&
             sendThrough(&c, o, o[2].h, 0, dataLength, data, o[3].h);
    return ocFinish(&c, o, 4, NULL, ok, pCompCode, pReason);
}

KLT_API int klSendRequest(KLHSES hSes, const char* senderName, const char* policyName,
                          const char* receiverName, KLLONG dataLength, const unsigned char* data,
                          const char* messageName, KLLONG* pCompCode, KLLONG* pReason) {
    ocCall c;
    ocObj o[] = {OC_SENDER(senderName), OC_POLICY(policyName),
                 OC_OBJ(OC_RCV, OC_GET, KLH_DEFAULT_RECEIVER, receiverName),
                 OC_OBJ(OC_MSG, OC_GET, KLH_DEFAULT_SEND_MESSAGE, messageName)};
    int ok = ocEnter(&c, "klSendRequest", hSes) && resolve(&c, o, 5) &&
             sendThrough(&c, o, o[2].h, o[3].h, dataLength, data, o[4].h);
    return ocFinish(&c, o, 5, NULL, ok, pCompCode, pReason);
}

KLT_API int klSendResponse(KLHSES hSes, const char* senderName, const char* policyName,
                           const char* receivedMessageName, KLLONG dataLength,
                           const unsigned char* data, const char* messageName, KLLONG* pCompCode,
                           KLLONG* pReason) {
    ocCall c;
    ocObj o[] = {OC_OBJ(OC_SND, OC_GET, KLH_DEFAULT_RESPONSE_SENDER, senderName),
                 OC_POLICY(policyName),
                 OC_OBJ(OC_MSG, OC_GET, KLH_DEFAULT_RECEIVE_MESSAGE, receivedMessageName),
                 OC_OBJ(OC_MSG, OC_GET, KLH_DEFAULT_SEND_MESSAGE, messageName)};
    int ok = ocEnter(&c, "klSendResponse", hSes) && resolve(&c, o, 4) &&
             called(&c, OC_SND, o[0].h,
                    klSndSend(o[0].h, o[1].h, 0, o[2].h, dataLength, data, o[3].h, &c.cc, &c.rr));
    return ocFinish(&c, o, 4, NULL, ok, pCompCode, pReason);
}

/* The message is reset first, so that nothing set on it earlier travels with the file; a
   reset that fails ends the call before anything is sent (a retry then sends once). */
static int sendFile(ocCall* c, const ocObj* o, KLLONG options, KLLONG nameLength,
                    const char* name) {
    KLHMSG msg = o[3].h;
    int reset = klMsgReset(msg, 0, &c->cc, &c->rr);
    if (!reset) return called(c, OC_MSG, msg, 0);
    worst(c);
    if (o[0].h != 0)
        return called(
            c, OC_SND, o[0].h,
            klSndSendFile(o[0].h, o[2].h, options, 0, NULL, nameLength, name, msg, &c->cc, &c->rr));
    return called(
        c, OC_DST, o[1].h,
        klDstSendFile(o[1].h, o[2].h, options, 0, NULL, nameLength, name, msg, &c->cc, &c->rr));
}

KLT_API int klSendFile(KLHSES hSes, const char* senderName, const char* policyName, KLLONG options,
                       KLLONG directoryLength, const char* directory, KLLONG fileNameLength,
                       const char* fileName, const char* messageName, KLLONG* pCompCode,
                       KLLONG* pReason) {
    ocCall c;
    ocObj o[] = {OC_SENDER(senderName), OC_POLICY(policyName),
                 OC_OBJ(OC_MSG, OC_GET, KLH_DEFAULT_SEND_MESSAGE, messageName)};
    (void)directoryLength;
    (void)directory;
    int ok = ocEnter(&c, "klSendFile", hSes) && resolve(&c, o, 4) &&
             sendFile(&c, o, options, fileNameLength, fileName);
    return ocFinish(&c, o, 4, NULL, ok, pCompCode, pReason);
}

/* ---- receives and browse ------------------------------------------------------------------ */
/* Receiver, policy, receive message, then a selection message or a sender. */
#define OC_RECEIVE_OBJS(receiverName, policyName, receiveName)                         \
    OC_OBJ(OC_RCV, OC_GET, KLH_DEFAULT_RECEIVER, receiverName), OC_POLICY(policyName), \
        OC_OBJ(OC_MSG, OC_GET, KLH_DEFAULT_RECEIVE_MESSAGE, receiveName)

/* Receive and file receive delete the selection message before the receive message. */
static const int ocSelectionOrder[] = {0, 1, 3, 2};

KLT_API int klReceiveMsg(KLHSES hSes, const char* receiverName, const char* policyName,
                         const char* selectionMessageName, KLLONG buffLen, KLLONG* pDataLength,
                         unsigned char* data, const char* receiveMessageName, KLLONG* pCompCode,
                         KLLONG* pReason) {
    ocCall c;
    ocObj o[] = {OC_RECEIVE_OBJS(receiverName, policyName, receiveMessageName),
                 OC_OBJ(OC_MSG, OC_OPTIONAL, 0, selectionMessageName)};
    int ok = ocEnter(&c, "klReceiveMsg", hSes) && resolve(&c, o, 4) &&
             called(&c, OC_RCV, o[0].h,
                    klRcvReceive(o[0].h, o[1].h, o[3].h, buffLen, pDataLength, data, o[2].h, 0,
                                 &c.cc, &c.rr));
    return ocFinish(&c, o, 4, ocSelectionOrder, ok, pCompCode, pReason);
}

/* The sender takes the request's reply-to destination; one made from defaults is what a
   responder expects, so its warning is not reported. */
KLT_API int klReceiveRequest(KLHSES hSes, const char* receiverName, const char* policyName,
                             KLLONG buffLen, KLLONG* pDataLength, unsigned char* data,
                             const char* receiveMessageName, const char* senderName,
                             KLLONG* pCompCode, KLLONG* pReason) {
    ocCall c;
    ocObj o[] = {OC_RECEIVE_OBJS(receiverName, policyName, receiveMessageName),
                 OC_OBJ(OC_SND, OC_ANSWER, KLH_DEFAULT_RESPONSE_SENDER, senderName)};
    int ok = ocEnter(&c, "klReceiveRequest", hSes) && resolve(&c, o, 4) &&
             called(&c, OC_RCV, o[0].h,
                    klRcvReceive(o[0].h, o[1].h, 0, buffLen, pDataLength, data, o[2].h, o[3].h,
                                 &c.cc, &c.rr));
    return ocFinish(&c, o, 4, NULL, ok, pCompCode, pReason);
}

KLT_API int klBrowseMsg(KLHSES hSes, const char* receiverName, const char* policyName,
                        KLLONG browseOptions, KLLONG buffLen, KLLONG* pDataLength,
                        unsigned char* data, const char* receiveMessageName, const char* senderName,
                        KLLONG* pCompCode, KLLONG* pReason) {
    ocCall c;
    ocObj o[] = {OC_RECEIVE_OBJS(receiverName, policyName, receiveMessageName),
                 OC_OBJ(OC_SND, OC_OPTIONAL, 0, senderName)};
    int ok = ocEnter(&c, "klBrowseMsg", hSes) && resolve(&c, o, 4) &&
             called(&c, OC_RCV, o[0].h,
                    klRcvBrowse(o[0].h, o[1].h, browseOptions, buffLen, pDataLength, data, o[2].h,
                                o[3].h, &c.cc, &c.rr));
    return ocFinish(&c, o, 4, NULL, ok, pCompCode, pReason);
}

KLT_API int klReceiveFile(KLHSES hSes, const char* receiverName, const char* policyName,
                          KLLONG options, const char* selectionMessageName, KLLONG directoryLength,
                          const char* directory, KLLONG fileNameLength, const char* fileName,
                          const char* receiveMessageName, KLLONG* pCompCode, KLLONG* pReason) {
    ocCall c;
    ocObj o[] = {OC_RECEIVE_OBJS(receiverName, policyName, receiveMessageName),
                 OC_OBJ(OC_MSG, OC_OPTIONAL, 0, selectionMessageName)};
    (void)directoryLength;
    (void)directory;
    int ok = ocEnter(&c, "klReceiveFile", hSes) && resolve(&c, o, 4) &&
             called(&c, OC_RCV, o[0].h,
                    klRcvReceiveFile(o[0].h, o[1].h, options, o[3].h, 0, NULL, fileNameLength,
                                     fileName, o[2].h, &c.cc, &c.rr));
    return ocFinish(&c, o, 4, ocSelectionOrder, ok, pCompCode, pReason);
}

/* ---- publish and subscribe ---------------------------------------------------------------- */
/* A topic or filter the call adds to the message for its command: the count before the add
   is its index, by which it is removed again afterwards. */
typedef struct ocAdded {
    KLLONG count;
    int added;
} ocAdded;

/* A message call before the object-level call: worst code and last error as any call's. */
static int messageCall(ocCall* c, KLHMSG m, int ok) { return called(c, OC_MSG, m, ok); }

/* The call's data replaces the message's for the publish (NULL: the message's own). */
static int putData(ocCall* c, KLHMSG m, KLLONG length, const unsigned char* data) {
    if (data == NULL) return 1;
    return messageCall(c, m, klMsgReset(m, 1, &c->cc, &c->rr)) &&
           messageCall(c, m, klMsgWriteBytes(m, length, data, &c->cc, &c->rr));
}

static int addTopic(ocCall* c, KLHMSG m, KLLONG length, const char* topic, ocAdded* t) {
    if (length == 0) return 1;
    if (!messageCall(c, m, klMsgGetTopicCount(m, &t->count, &c->cc, &c->rr))) return 0;
    t->added = messageCall(c, m, klMsgAddTopic(m, length, topic, &c->cc, &c->rr));
    return t->added;
}

static int addFilter(ocCall* c, KLHMSG m, KLLONG length, const char* filter, ocAdded* f) {
    if (length == 0) return 1;
    if (!messageCall(c, m, klMsgGetFilterCount(m, &f->count, &c->cc, &c->rr))) return 0;
    f->added = messageCall(c, m, klMsgAddFilter(m, length, filter, &c->cc, &c->rr));
    return f->added;
}

#define OC_RESPONSE_RECEIVER(name) OC_OBJ(OC_RCV, OC_OPTIONAL, 0, name)

KLT_API int klPublish(KLHSES hSes, const char* publisherName, const char* policyName,
                      const char* responseReceiverName, KLLONG topicLength, const char* topic,
                      KLLONG dataLength, const unsigned char* data, const char* messageName,
                      KLLONG* pCompCode, KLLONG* pReason) {
    ocCall c;
    ocAdded t = {0, 0};
    ocObj o[] = {OC_OBJ(OC_PUB, OC_GET, KLH_DEFAULT_PUBLISHER, publisherName),
                 OC_POLICY(policyName),
                 OC_OBJ(OC_MSG, OC_GET, KLH_DEFAULT_SEND_MESSAGE, messageName),
                 OC_RESPONSE_RECEIVER(responseReceiverName)};
    int ok = 0;
    if (ocEnter(&c, "klPublish", hSes)) {
        KLHMSG m = resolve(&c, o, 4) ? o[2].h : 0;
        ok = m != 0 && putData(&c, m, dataLength, data) &&
             addTopic(&c, m, topicLength, topic, &t) &&
             called(&c, OC_PUB, o[0].h, klPubPublish(o[0].h, o[1].h, o[3].h, m, &c.cc, &c.rr));
        if (t.added) klMsgDeleteTopic(m, t.count, NULL, NULL);
        if (data != NULL && o[2].h != 0) klMsgReset(o[2].h, 1, NULL, NULL);
    }
    return ocFinish(&c, o, 4, NULL, ok, pCompCode, pReason);
}

/* Subscribe and unsubscribe: the subscriber, its policy, the message, a response
   receiver; the call's topic and filter are in the message only for the command. */
typedef int (*ocSubCall)(KLHSRV, KLHPOL, KLHSRV, KLHMSG, KLLONG*, KLLONG*);
static const int ocSubscriptionOrder[] = {0, 1, 3, 2};

static int subscription(const char* fn, ocSubCall call, KLHSES hSes, const char* subscriberName,
                        const char* policyName, const char* responseReceiverName,
                        KLLONG topicLength, const char* topic, KLLONG filterLength,
                        const char* filter, const char* messageName, KLLONG* pCompCode,
                        KLLONG* pReason) {
    ocCall c;
    ocAdded t = {0, 0}, f = {0, 0};
    ocObj o[] = {OC_OBJ(OC_SUB, OC_GET, KLH_DEFAULT_SUBSCRIBER, subscriberName),
                 OC_POLICY(policyName),
                 OC_OBJ(OC_MSG, OC_GET, KLH_DEFAULT_SEND_MESSAGE, messageName),
                 OC_RESPONSE_RECEIVER(responseReceiverName)};
    int ok = 0;
    if (ocEnter(&c, fn, hSes)) {
        KLHMSG m = resolve(&c, o, 4) ? o[2].h : 0;
        ok = m != 0 && addTopic(&c, m, topicLength, topic, &t) &&
             addFilter(&c, m, filterLength, filter, &f) &&
             called(&c, OC_SUB, o[0].h, call(o[0].h, o[1].h, o[3].h, m, &c.cc, &c.rr));
        if (t.added) klMsgDeleteTopic(m, t.count, NULL, NULL);
        if (f.added) klMsgDeleteFilter(m, f.count, NULL, NULL);
    }
    return ocFinish(&c, o, 4, ocSubscriptionOrder, ok, pCompCode, pReason);
}

KLT_API int klSubscribe(KLHSES hSes, const char* subscriberName, const char* policyName,
                        const char* responseReceiverName, KLLONG topicLength, const char* topic,
                        KLLONG filterLength, const char* filter, const char* messageName,
                        KLLONG* pCompCode, KLLONG* pReason) {
    return subscription("klSubscribe", klSubSubscribe, hSes, subscriberName, policyName,
                        responseReceiverName, topicLength, topic, filterLength, filter, messageName,
                        pCompCode, pReason);
}

KLT_API int klUnsubscribe(KLHSES hSes, const char* subscriberName, const char* policyName,
                          const char* responseReceiverName, KLLONG topicLength, const char* topic,
                          KLLONG filterLength, const char* filter, const char* messageName,
                          KLLONG* pCompCode, KLLONG* pReason) {
    return subscription("klUnsubscribe", klSubUnsubscribe, hSes, subscriberName, policyName,
                        responseReceiverName, topicLength, topic, filterLength, filter, messageName,
                        pCompCode, pReason);
}

/* A warning of the call's own (an internal code): latest and worst codes, and the session's
   last error. */
static void warn(ocCall* c, int32_t code) {
    KLERRCODE e = {1, code, 0, 0};
    c->cc = KLCC_WARNING;
    c->rr = klErrReasonOf(code);
    worst(c);
    klTzSesSetLastError(c->ses, e);
}

/* A read of the received publication. One that succeeds hands the message's last error to
   the session; one that fails becomes the warning "unexpected receive error" (67) and ends
   the read-out, the publication staying in the receive message. */
static int readOut(ocCall* c, KLHMSG m, int ok) {
    if (ok) return called(c, OC_MSG, m, 1);
    warn(c, KL_ERR_UNEXPECTED_RECEIVE_ERR);
    return 0;
}

/* Data longer than the caller's buffer is cut to it and reported as a truncation the call
   accepted (1/71); the rest stays unread in the receive message. */
static int readData(ocCall* c, KLHMSG m, KLLONG buffLen, KLLONG* pDataLength, unsigned char* data) {
    KLLONG length = 0;
    if (!readOut(c, m, klMsgGetDataLength(m, &length, &c->cc, &c->rr))) return 0;
    if (length <= 0) return 1;
    if (!readOut(c, m, klMsgReadBytes(m, buffLen, pDataLength, data, &c->cc, &c->rr))) return 0;
    if (length > buffLen) warn(c, KL_ERR_TRUNCATED_MSG_ACCEPTED);
    return 1;
}

typedef struct ocPublication {
    KLLONG topicBuffLen, dataBuffLen;
    KLLONG *pTopicCount, *pTopicLength, *pDataLength;
    char* topic;
    unsigned char* data;
} ocPublication;

static int readPublication(ocCall* c, KLHMSG m, const ocPublication* p) {
    if (p->pTopicCount != NULL) {
        if (!readOut(c, m, klMsgGetTopicCount(m, p->pTopicCount, &c->cc, &c->rr))) return 0;
        if (p->topic != NULL && *p->pTopicCount > 0 &&
            !readOut(
                c, m,
                klMsgGetTopic(m, 0, p->topicBuffLen, p->pTopicLength, p->topic, &c->cc, &c->rr)))
            return 0;
    }
    return p->data == NULL || readData(c, m, p->dataBuffLen, p->pDataLength, p->data);
}

static void zeroLengths(const ocPublication* p) {
    if (p->pTopicCount != NULL) *p->pTopicCount = 0;
    if (p->pTopicLength != NULL) *p->pTopicLength = 0;
    if (p->pDataLength != NULL) *p->pDataLength = 0;
}

/* A selection message named but not resolved goes to the receive as -1, which it refuses
   before any queue call. Once a publication was received nothing is deleted, also when its
   read-out fails: the publication stays in the receive message. */
KLT_API int klReceivePublication(KLHSES hSes, const char* subscriberName, const char* policyName,
                                 const char* selectionMessageName, KLLONG topicBuffLen,
                                 KLLONG dataBuffLen, KLLONG* pTopicCount, KLLONG* pTopicLength,
                                 char* topic, KLLONG* pDataLength, unsigned char* data,
                                 const char* receiveMessageName, KLLONG* pCompCode,
                                 KLLONG* pReason) {
    ocCall c;
    ocPublication p = {topicBuffLen, dataBuffLen, pTopicCount, pTopicLength,
                       pDataLength,  topic,       data};
    ocObj o[] = {OC_OBJ(OC_SUB, OC_GET, KLH_DEFAULT_SUBSCRIBER, subscriberName),
                 OC_POLICY(policyName),
                 OC_OBJ(OC_MSG, OC_GET, KLH_DEFAULT_RECEIVE_MESSAGE, receiveMessageName),
                 OC_OBJ(OC_MSG, OC_OPTIONAL, 0, selectionMessageName)};
    int ok = 0;
    if (ocEnter(&c, "klReceivePublication", hSes)) {
        int resolved = resolve(&c, o, 3);
        KLHMSG selection = resolved && getOrCreate(&c, &o[3]) ? o[3].h : -1;
        zeroLengths(&p);
        int received =
            resolved && called(&c, OC_SUB, o[0].h,
                               klSubReceive(o[0].h, o[1].h, selection, o[2].h, &c.cc, &c.rr));
        ok = received && readPublication(&c, o[2].h, &p);
        for (int i = 0; received && i < 4; i++) o[i].created = 0;
    }
    return ocFinish(&c, o, 4, NULL, ok, pCompCode, pReason);
}
