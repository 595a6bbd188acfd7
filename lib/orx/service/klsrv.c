/* The service object on the object-layer frame: its kind, its property tables (from
   klsrvprops.def), create, delete, the property accessors and the links to the session, the
   distribution list, the next member sender, the subscriber's receiver and the simulated-group
   context. */
#include <stddef.h>
#include <string.h>

#include "klsescb.h"
#include "klsgp.h"
#include "klsrv.h"

/* Fits services into the shared object layer: klSrvKind tells the klObj routines where a record
   keeps its name, session and last error, and two row tables tie property ids to record fields. An
   accessor enters through klObjEnter, touches the record only when that returned one, and answers
   with the result of klObjLeave. The state that steers much of this is hObj, where -1 means
   closed: an open service refuses string property changes and is closed before it is deleted.
   Create runs in two stages, since SrvDefaults fills the record before the service type is stored
   in it. */
klIdxTable* klSrvTable = NULL;

/* Each row ties a property id to the byte offset of its field, so a new integer property needs a
   field in klTzService and a line in the .def file, not new accessor code. The #id column keeps
   the identifier's spelling as text. */
static const klIntProp srvIntRows[] = {
#define SRV_INT(id, field, dflt, low, high, setErr, ptrErr, ro, whileOpen) \
    {id, #id, offsetof(klTzService, field), dflt, low, high, setErr, ptrErr, ro, whileOpen},
#include "klsrvprops.def"
#undef SRV_INT
};

/* The initialiser is positional, so its entries must keep the order of klIntPropTable's members.
   The row count is derived from the array and follows the .def file by itself. */
static const klIntPropTable srvInts = {srvIntRows,
                                       (int32_t)(sizeof srvIntRows / sizeof srvIntRows[0]),
                                       KL_ERR_SRV_INT_PROP_ID_ERR,
                                       0,
                                       KL_ERR_SRV_PROPID_NULL,
                                       "Unknown property identifier ID[0x%x]",
                                       "Unknown property identifier ID[0x%x]",
                                       "klTzSrvGetIntProps pointer error",
                                       0,
                                       KL_ERR_SET_PROP_SRV_OPEN,
                                       "Set integer property (%d) invalid if open"};

static const klStrProp srvStrRows[] = {
#define SRV_STR(id, field, nullErr, lenErr, buffPtrErr, lenPtrErr, buffLenErr) \
    {id, #id, offsetof(klTzService, field), nullErr, lenErr, buffPtrErr, lenPtrErr, buffLenErr},
#include "klsrvprops.def"
#undef SRV_STR
};

/* Positional like srvInts. Setting and getting have separate texts here, and the three equal
   KL_ERR_NULL_POINTER entries are separate members, so none of them can be dropped as a duplicate. */
static const klStrPropTable srvStrs = {srvStrRows,
                                       (int32_t)(sizeof srvStrRows / sizeof srvStrRows[0]),
                                       KL_ERR_SRV_STR_PROP_ID_ERR,
                                       0,
                                       KL_ERR_NULL_POINTER,
                                       KL_ERR_NULL_POINTER,
                                       KL_ERR_NULL_POINTER,
                                       1,
                                       "klTzSrvSetStringProp buff ptr error (propId: 0x%x)",
                                       "Unknown property identifier ID[0x%x]",
                                       "klTzSrvGetStringProp buff ptr NULL (propid: 0x%x)",
                                       "klTzSrvGetStringProp len pointer error (propId: 0x%x)",
                                       "Unknown property identifier ID[0x%x]"};

/* Defaults of a new record; the name slot is already filled. The type and the send type that
   follows from it are set by create. */
static void SrvDefaults(void* p) {
    /* Works on a record whose name slot is set but whose type is not, so nothing here may depend
       on the type. */
    klTzService* srv = (klTzService*)p;
    klObjIntDefaults(&srvInts, srv);
    /* Marks the slot of each string property through the same rows the accessors use, so a
       property added to the .def file is covered without a change here. */
    for (size_t i = 0; i < sizeof srvStrRows / sizeof srvStrRows[0]; i++)
        KLOBJ_FIELD(srv, srvStrRows[i].offset, StringSlot)->flag = 1;
    /* Set by hand because the backout queue name comes from the open's inquiry and is not listed
       in the record as a string property. */
    srv->backoutQName.flag = 1;
    /* The queue name starts as a copy of the service name: a service created as ORDERS has the
       queue name ORDERS, length 6, until the property is set. */
    klObjSlotSet(&srv->qName, srv->name.value, srv->name.length, 1);
    /* The length 8 counts the three trailing blanks of the format name. Here and for the prefix
       below, the literal length must change together with its macro. */
    klObjSlotSet(&srv->dftFormat, KLSRV_DEFAULT_FORMAT, 8, 1);
    klObjSlotSet(&srv->dynPrefix, KLSRV_DEFAULT_PREFIX, 5, 1);
    /* Group options are taken as usable until the queue manager refuses them, which clears this. */
    srv->groupGmoUsable = 1;
}

/* Positional as well. The three offsets let the shared routines reach the name, session and last
   error without knowing klTzService. The sender's name-length code is only a starting value, which
   create replaces in its own copy. */
const klObjKind klSrvKind = {"SRV",
                             "KLHSRV",
                             KL_HTYPE_SERVICE,
                             KL_COMP_SERVICE,
                             KLSRV_EYECATCHER,
                             KLSRV_ALLOC_TAG,
                             KL_ERR_SERVICE_HANDLE_ERR,
                             KL_ERR_SDR_NAME_LEN_ERR,
                             &klSrvTable,
                             sizeof(klTzService),
                             offsetof(klTzService, name),
                             offsetof(klTzService, hSes),
                             offsetof(klTzService, lastError),
                             "klTzSrvClearErrorCodes",
                             NULL,
                             "Memory alloc failed",
                             NULL,
                             "Service object created 0x%lX",
                             "Invalid handle pointer (%p).",
                             SrvDefaults};

klTzService* klTzSrvFromHandle(KLHSRV hSrv) {
    return (klTzService*)klObjResolve(&klSrvKind, hSrv, NULL);
}

/* A type without a case of its own gets the distribution-list sender's code, so a new service type
   needs a case here to report its own. */
static int32_t NameLenError(int type) {
    switch (type) {
        case KLSRV_TYPE_RECEIVER: return KL_ERR_RCV_NAME_LEN_ERR;
        case KLSRV_TYPE_SENDER: return KL_ERR_SDR_NAME_LEN_ERR;
        case KLSRV_TYPE_PUBLISHER: return KL_ERR_PUB_SDR_NAME_LEN_ERR;
        case KLSRV_TYPE_SUBSCRIBER: return KL_ERR_SUB_SDR_NAME_LEN_ERR;
        case KLSRV_TYPE_SUB_RECEIVER: return KL_ERR_SUB_RCV_NAME_LEN_ERR;
        default: return KL_ERR_DSTLST_SND_NAME_LEN_ERR;
    }
}

KLHSRV klTzSrvCreate(int serviceType, int nameLen, const char* name, KLERRCODE* status) {
    /* The name-length code depends on the type: a copy of the kind carries it. */
    klObjKind kind = klSrvKind;
    /* Only the local copy is changed. klSrvKind is shared and const, and creations of different
       types must not see each other's code. */
    kind.nameLenError = NameLenError(serviceType);
    kind.nameLenText = NULL;
    if (name != NULL) {
        /* A length of -1 means a null-terminated name. The scan stops one past the limit, so a
           longer name yields KL_SLOT_MAX + 1 and fails the test below without being read to its
           end. */
        int32_t len = nameLen == -1 ? (int32_t)strnlen(name, KL_SLOT_MAX + 1) : nameLen;
        /* The unsigned cast lets two comparisons cover negative lengths too: -5 becomes 4294967291
           and exceeds the limit, while 0 fails the first test. This block only traces; the refusal
           is left to klObjCreate, which gets the original arguments. */
        if ((uint32_t)len < 1 || (uint32_t)len > KL_SLOT_MAX)
            KLTR_TEXT("Service name error - name length [%ld], name [%.512s]", (long)len, name);
    }
    KLHSRV h = klObjCreate(&kind, "klTzSrvCreate", nameLen, name, status);
    klTzService* srv = h != 0 ? klTzSrvFromHandle(h) : NULL;
    if (srv != NULL) {
        srv->type = serviceType;
        /* A range test, so it relies on the constants from KLSRV_TYPE_PUBLISHER to
           KLSRV_TYPE_SUB_RECEIVER being adjacent in value. A type inserted between them would get
           the KLSRV_SND_HVRFH send type as well. */
        srv->sndType = serviceType >= KLSRV_TYPE_PUBLISHER && serviceType <= KLSRV_TYPE_SUB_RECEIVER
                           ? KLSRV_SND_HVRFH
                           : KLSRV_SND_NATIVE;
    }
    return h;
}

/* An open service is closed with its session's open policy before it goes; without that
   policy the service stays. */
static int SrvRelease(int32_t handle, void* rec, KLERRCODE* status) {
    /* Runs as the callback of klObjDelete; 0 refuses the delete and 1 lets it go on. The refusal
       comes before any group state is dropped, so a service that stays keeps its unit of work and
       contexts. */
    klTzService* srv = (klTzService*)rec;
    if (srv->hObj != -1) {
        KLERRCODE priv;
        KLHPOL hPol = klTzSesGetOpenPolicyHandle(srv->hSes, &priv);
        if (hPol == 0) {
            KLTR_TEXT("klTzSesGetOpenPolicy() failed");
            klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
            return 0;
        }
        /* The close reports into priv, so its outcome neither reaches the caller's status nor
           stops the delete. */
        klTzSrvClose(handle, hPol, &priv);
    }
    /* Lets go of the state tied to this record: its part in a unit of work, its simulated group
       and its browse position. The services named by hNext and hSubRcv are not deleted here. */
    klSrvUowLeave(srv);
    klSrvSetGroup(srv, NULL);
    klSrvForgetBrowse(srv);
    return 1;
}

/* The three fields describe one position and are reset together. A group id left behind would make
   the next browse go on from a group of the queue that was closed. */
void klSrvForgetBrowse(klTzService* srv) {
    klDXRFreeContext(&srv->simGrpBrowse);
    memset(srv->simGrpBrowseAfter, 0, sizeof srv->simGrpBrowseAfter);
    srv->simGrpBrowseOff = 0;
}

int klSrvOwnMessage(KLHSES ses, KLHMSG h, KLERRCODE* status) {
    int held = 0;
    KLHSES owner = klTzMsgOwner(h, &held);
    /* The owner lookup may leave a hold on the message, reported in held. Only the session number
       is needed, so the hold is given back at once, before any return. */
    if (held) klTzMsgReleaseHandle(h);
    /* With session 5 calling, a message of session 7 is refused and one of session 5 passes. An
       owner of 0 or a calling session of 0 or less passes too. */
    if (owner == 0 || ses <= 0 || owner == ses) return 1; /* no session: the call's own check */
    KLTR_TEXT("Message 0x%X is another session's", (unsigned)h);
    klErrSet(status, KL_ERR_MESSAGE_HANDLE_ERR, 0);
    return 0;
}

/* Meant to be read before and after a send: 7 and then 8 means a put was made, 7 and 7 that none
   was. A handle that resolves to no record also gives 0. */
uint32_t klTzSrvPutsMade(KLHSRV hSrv) {
    klTzService* srv = klTzSrvFromHandle(hSrv);
    return srv != NULL ? srv->putsMade : 0;
}

void klTzSrvEndGroup(KLHSRV hSrv, KLHPOL hPol, int started) {
    klTzService* srv = klTzSrvFromHandle(hSrv);
    if (srv == NULL) return;
    /* A simulated group exists only in the service's context, so dropping that is enough and the
       queue stays open. */
    if (srv->simGrp == 1) {
        if (srv->simGrpContext != NULL) KLTR_TEXT("Simulated group of a failed send ended");
        klSrvSetGroup(srv, NULL);
        return;
    }
    /* With no put made, or the queue already closed, the queue manager holds no group under this
       handle. */
    if (!started || srv->hObj == -1) return;
    /* the queue manager keeps the group with the handle: a new handle starts afresh */
    KLERRCODE priv;
    KLTR_TEXT("Group of a failed send ended: the queue is opened again");
    klTzSrvClose(hSrv, hPol, &priv);
    /* The handle is resolved again because srv is not relied on across the close. The queue is
       opened only if the close really left it closed; otherwise the old handle stays in use. Both
       outcomes go to priv, as the caller is already handling a failed send. */
    if (klTzSrvFromHandle(hSrv) != NULL && klTzSrvFromHandle(hSrv)->hObj == -1)
        klTzSrvOpen(hSrv, hPol, &priv);
}

int klTzSrvDelete(KLHSRV* pSrv, KLERRCODE* status) {
    return klObjDelete(&klSrvKind, "klTzSrvDelete", pSrv, status, SrvRelease);
}

int klTzSrvSetIntProps(KLHSRV hSrv, int count, int ids[], int values[], KLERRCODE* status) {
    static const char fn[] = "klTzSrvSetIntProps";
    klObjFrame f;
    klTzService* srv = (klTzService*)klObjEnter(&f, &klSrvKind, fn, hSrv, status);
    /* Checked only once the handle is good, so a bad handle is reported ahead of a null array.
       When both arrays are null, the trace names aPropIds. */
    if (srv != NULL && (ids == NULL || values == NULL)) {
        KLTR_TEXT("[%s] - [%s]: null pointer", fn, ids == NULL ? "aPropIds" : "aProps");
        klErrSet(f.status, KL_ERR_NULL_POINTER, 0);
    } else if (srv != NULL) {
        /* The open state is passed in as a flag, since the shared routine does not know that hObj
           is what tells it. */
        klObjSetInts(&srvInts, srv, count, ids, values, srv->hObj != -1, f.status);
    }
    return klObjLeave(&f);
}

int klTzSrvGetIntProps(KLHSRV hSrv, int count, int ids[], int values[], KLERRCODE* status) {
    klObjFrame f;
    klTzService* srv = (klTzService*)klObjEnter(&f, &klSrvKind, "klTzSrvGetIntProps", hSrv, status);
    if (srv != NULL) klObjGetInts(&srvInts, srv, count, ids, values, f.status);
    return klObjLeave(&f);
}

int klTzSrvSetStringProp(KLHSRV hSrv, int id, int length, const char* value, KLERRCODE* status) {
    klObjFrame f;
    klTzService* srv =
        (klTzService*)klObjEnter(&f, &klSrvKind, "klTzSrvSetStringProp", hSrv, status);
    /* The name is let through to klObjSetString even while open, so it gets that routine's own
       answer instead of the open error. The test comes before the id lookup: on an open service an
       unknown id also gets KL_ERR_SET_PROP_SRV_OPEN. */
    if (srv != NULL && id != KLOBJ_NAME_ID && srv->hObj != -1) {
        KLTR_TEXT("Set istring property (%d) invalid if open", id);
        klErrSet(f.status, KL_ERR_SET_PROP_SRV_OPEN, 0);
    } else if (srv != NULL) {
        klObjSetString(&srvStrs, srv, id, length, value, f.status);
    }
    return klObjLeave(&f);
}

int klTzSrvGetStringProp(KLHSRV hSrv, int id, int buffLen, int* pLength, char* buffer,
                         KLERRCODE* status) {
    klObjFrame f;
    klTzService* srv =
        (klTzService*)klObjEnter(&f, &klSrvKind, "klTzSrvGetStringProp", hSrv, status);
    if (srv != NULL) klObjGetString(&srvStrs, srv, id, buffLen, pLength, buffer, f.status);
    return klObjLeave(&f);
}

int klTzSrvSetSessionHandle(KLHSRV hSrv, KLHSES hSes, KLERRCODE* status) {
    return klObjSetSessionHandle(&klSrvKind, "klTzSrvSetSessionHandle", hSrv, hSes, status);
}

int klTzSrvGetSessionHandle(KLHSRV hSrv, KLHSES* pSes, KLERRCODE* status) {
    return klObjGetSessionHandle(&klSrvKind, "klTzSrvGetSessionHandle", hSrv, pSes, status, 1,
                                 NULL);
}

int klTzSrvGetLastError(KLHSRV hSrv, KLERRCODE* out) {
    return klObjGetLastError(&klSrvKind, "klTzSrvGetLastError", hSrv, out);
}

int klTzSrvSetLastError(KLHSRV hSrv, KLERRCODE error) {
    return klObjSetLastError(&klSrvKind, "klTzSrvSetLastError", hSrv, error);
}

int klTzSrvClearErrorCodes(KLHSRV hSrv, KLERRCODE* status) {
    return klObjClearErrorCodes(&klSrvKind, "klTzSrvClearErrorCodes", hSrv, status);
}

int32_t klTzSrvGetHvhObj(KLHSRV hSrv, KLERRCODE* status) {
    klObjFrame f;
    klTzService* srv = (klTzService*)klObjEnter(&f, &klSrvKind, "klTzSrvGetHvhObj", hSrv, status);
    /* Two values mean no queue: 0 for a failed handle check and -1 for a valid but closed service.
       The value is copied before klObjLeave, after which the record is not touched. */
    int32_t hObj = srv != NULL ? srv->hObj : 0;
    klObjLeave(&f);
    return hObj;
}

/* The link accessors: one field each, in or out, under the whole frame. */
static int Link(const char* fn, KLHSRV hSrv, size_t offset, size_t size, const void* in, void* out,
                KLERRCODE* status) {
    /* The direction follows from which pointer is given: in copies to the field, out copies from
       it, and in wins if both are set. Setters pass the address of their argument, so the
       null-pointer error arises only for a getter given a null result pointer. */
    klObjFrame f;
    klTzService* srv = (klTzService*)klObjEnter(&f, &klSrvKind, fn, hSrv, status);
    if (srv != NULL && in == NULL && out == NULL) {
        KLTR_TEXT("%s: null pointer", fn);
        klErrSet(f.status, KL_ERR_NULL_POINTER, 0);
    } else if (srv != NULL) {
        /* The offset is in bytes, hence the char pointer. Nothing checks size against the field,
           so the macros below must supply a matching type. */
        char* field = (char*)srv + offset;
        if (in != NULL)
            memcpy(field, in, size);
        else
            memcpy(out, field, size);
    }
    return klObjLeave(&f);
}

/* The size is that of the argument, not of the field, so the two types must be the same. The
   argument must be a variable, as its address is taken, and the calling function must have a
   parameter named status. */
#define LINK_IN(fn, h, field, v) \
    Link(fn, h, offsetof(klTzService, field), sizeof(v), &(v), NULL, status)
/* sizeof does not evaluate its operand, so a null p reaches Link and is reported there instead of
   being dereferenced. */
#define LINK_OUT(fn, h, field, p) \
    Link(fn, h, offsetof(klTzService, field), sizeof(*(p)), NULL, (p), status)

int klTzSrvSetDistListHandle(KLHSRV hSrv, KLHDST hDst, KLERRCODE* status) {
    return LINK_IN("klTzSrvSetDistListHandle", hSrv, hDst, hDst);
}
int klTzSrvSetNextServiceHandle(KLHSRV hSrv, KLHSRV hNext, KLERRCODE* status) {
    return LINK_IN("klTzSrvSetNextServiceHandle", hSrv, hNext, hNext);
}
int klTzSrvGetNextServiceHandle(KLHSRV hSrv, KLHSRV* pNext, KLERRCODE* status) {
    return LINK_OUT("klTzSrvGetNextServiceHandle", hSrv, hNext, pNext);
}
/* Stores the pointer itself, and a null context is stored like any other value. The context it
   replaces is not freed here; klSrvSetGroup is the routine that replaces and frees. */
int klTzSrvSetSimGrpContextHandle(KLHSRV hSrv, SimGrpContext* context, KLERRCODE* status) {
    return LINK_IN("klTzSrvSetSimGrpContextHandle", hSrv, simGrpContext, context);
}
/* Gives out the service's own pointer, not a copy, so it is good only until the service's group
   context is replaced or dropped. */
int klTzSrvGetSimGrpContextHandle(KLHSRV hSrv, SimGrpContext** pContext, KLERRCODE* status) {
    return LINK_OUT("klTzSrvGetSimGrpContextHandle", hSrv, simGrpContext, pContext);
}
/* The link goes one way: the subscriber's record changes and the receiver's does not. */
int klTzSrvSetSubReceiverHandle(KLHSRV hSrv, KLHSRV hRcv, KLERRCODE* status) {
    return LINK_IN("klTzSrvSetSubReceiverHandle", hSrv, hSubRcv, hRcv);
}
int klTzSrvGetSubReceiverHandle(KLHSRV hSrv, KLHSRV* pRcv, KLERRCODE* status) {
    return LINK_OUT("klTzSrvGetSubReceiverHandle", hSrv, hSubRcv, pRcv);
}
