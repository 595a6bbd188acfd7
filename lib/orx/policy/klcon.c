/* The connection object: its record, property tables, create and delete, last error and
   session handle. Open and close are in klconopen.c, units of work in klconuow.c. */
#include <stddef.h>
#include <string.h>

#include "klconint.h"
#include "klsescb.h"

/* Binds the connection record to the generic object layer: property tables and klConKind supply
   field offsets, starting values, ranges and error codes, and the functions here hand them to the
   klObj calls. Functions that touch the record themselves resolve the handle with klObjEnter or
   klObjEnterLookup, skip their work when that gives NULL, and finish with klObjLeave. Two fields
   carry the open state, hvhConn for the queue manager's connection handle and hvhObj for the
   object opened through it, with -1 meaning none. The property setters consult hvhObj, while
   delete and klTzConGetHvhConn look at hvhConn. */
klIdxTable* klConTable = NULL;

/* Expands to two initialisers, so a row that uses it still fills both the low and the high
   position. */
#define ANY 1, 0 /* low > high: any value */

/* Rows are positional: after the offset come the starting value, then the lowest and highest value
   allowed. hvhObj and hvhConn must start at -1, because 0 would pass the != -1 tests and make a
   new connection look open. The transport type starts at 0, outside its range of 1 to 4, so 0
   means that none was chosen. */
static const klIntProp kConInts[] = {
    {KLCON_INT_PLATFORM, "KLCON_INT_PLATFORM", offsetof(klTzConnection, platform), 0, ANY, 0,
     KL_ERR_NULL_POINTER, 1, 0},
    {KLCON_INT_TRP_TYPE, "KLCON_INT_TRP_TYPE", offsetof(klTzConnection, transportType), 0, 1, 4,
     KL_ERR_TRP_TYPE_ERR, KL_ERR_TRP_TYPE_PTR_ERR, 0, 0},
    {KLCON_INT_CCSID, "KLCON_INT_CCSID", offsetof(klTzConnection, ccsid), 0, 0, 999999999,
     KL_ERR_CCSID_ERR, KL_ERR_CCSID_PTR_ERR, 0, 0},
    {KLCON_INT_DST_SUPPORT, "KLCON_INT_DST_SUPPORT", offsetof(klTzConnection, distListSupport), 0,
     0, 1, KL_ERR_DST_SUPPORT_ERR, KL_ERR_DST_SUPPORT_PTR_ERR, 0, 0},
    {KLCON_INT_TRUSTED, "KLCON_INT_TRUSTED", offsetof(klTzConnection, trusted), 0, 0, 1,
     KL_ERR_TRUSTED_ERR, KL_ERR_TRUSTED_PTR_ERR, 0, 0},
    {KLCON_INT_HVHOBJ, "KLCON_INT_HVHOBJ", offsetof(klTzConnection, hvhObj), -1, ANY, 0,
     KL_ERR_HANDLE_PTR_ERR, 0, 0},
    {KLCON_INT_HVHCON, "KLCON_INT_HVHCON", offsetof(klTzConnection, hvhConn), -1, ANY, 0,
     KL_ERR_HANDLE_PTR_ERR, 0, 0},
    {KLCON_INT_USER_CONTEXT, "KLCON_INT_USER_CONTEXT", offsetof(klTzConnection, userContext), 0,
     ANY, 0, KL_ERR_HANDLE_PTR_ERR, 0, 1},
};

/* The row count is computed from the array, so a row added to kConInts is picked up without a
   change here. */
static const klIntPropTable kConIntTable = {kConInts,
                                            (int32_t)(sizeof kConInts / sizeof kConInts[0]),
                                            KL_ERR_CON_INT_PROP_ID_ERR,
                                            1,
                                            KL_ERR_CON_PROPID_NULL,
                                            "Unknown property identifier ID[0x%x]",
                                            "Unknown property identifier ID[0x%x]",
                                            "klTzConGetIntProps pointer error",
                                            0,
                                            KL_ERR_SET_PROP_CON_OPEN,
                                            "Set integer property (%d) invalid if open"};

/* By hand: clang-format takes a macro's brace initialiser for a block (versions differ). */
/* clang-format off */
#define CON_STR(id, field, stem, lenErr, buffPtr, lenPtr, buffLen)                              \
    {id, #id, offsetof(klTzConnection, field), KL_ERR_##stem##_PTR_ERR, lenErr, buffPtr, lenPtr, \
     buffLen}
/* clang-format on */

static const klStrProp kConStrs[] = {
    {KLOBJ_NAME_ID, "name", offsetof(klTzConnection, name), 0, 0, KL_ERR_NAME_BUFFER_PTR_ERR,
     KL_ERR_NAME_LEN_PTR_ERR, KL_ERR_NAME_BUFFER_LEN_ERR},
    CON_STR(KLCON_STR_MGR_NAME, mgrName, MGR_NAME, KL_ERR_Q_MGR_NAME_LEN_ERR,
            KL_ERR_MGR_NAME_BUFF_PTR_ERR, KL_ERR_MGR_NAME_LEN_PTR_ERR,
            KL_ERR_MGR_NAME_BUFF_LEN_ERR),
    CON_STR(KLCON_STR_REAL_MGR_NAME, realMgrName, MGR_NAME, KL_ERR_Q_MGR_NAME_LEN_ERR,
            KL_ERR_MGR_NAME_BUFF_PTR_ERR, KL_ERR_MGR_NAME_LEN_PTR_ERR,
            KL_ERR_MGR_NAME_BUFF_LEN_ERR),
    CON_STR(KLCON_STR_CLIENT_CHL_NAME, clientChannelName, CHL_NAME, KL_ERR_CHL_NAME_LEN_ERR,
            KL_ERR_CHL_NAME_BUFF_PTR_ERR, KL_ERR_CHL_NAME_LEN_PTR_ERR,
            KL_ERR_CHL_NAME_BUFF_LEN_ERR),
    CON_STR(KLCON_STR_SERVER_TCP_ADDR, serverTcpAddr, TCP_ADDR, KL_ERR_TCP_ADDR_LEN_ERR,
            KL_ERR_TCP_ADDR_BUFF_PTR_ERR, KL_ERR_TCP_ADDR_LEN_PTR_ERR,
            KL_ERR_TCP_ADDR_BUFF_LEN_ERR),
};

static const klStrPropTable kConStrTable = {kConStrs,
                                            (int32_t)(sizeof kConStrs / sizeof kConStrs[0]),
                                            KL_ERR_CON_STR_PROP_ID_ERR,
                                            1,
                                            KL_ERR_NULL_POINTER,
                                            KL_ERR_NULL_POINTER,
                                            KL_ERR_NULL_POINTER,
                                            1,
                                            "klTzConSetStringProp buff ptr error (propId: 0x%x)",
                                            "Unknown property identifier ID[0x%x]",
                                            NULL,
                                            "klTzConGetStringProp pointer error",
                                            "Unknown property identifier ID[0x%x]"};

/* Reached through klConKind when an object gets its starting values. It reads the name, so the
   name must already be in the record. */
static void ConDefaults(void* rec) {
    klTzConnection* c = (klTzConnection*)rec;
    klObjIntDefaults(&kConIntTable, c);
    /* 0 is a valid index in the shared handle table, so "no entry" has to be -1; a zero here would
       let a drop remove another connection's entry. */
    c->sharedIndex = -1;
    /* The queue manager's name starts out as the object's own name, so a connection created as
       "QM1" connects to QM1 unless KLCON_STR_MGR_NAME is set before the open. */
    klObjSlotSet(&c->mgrName, c->name.value, c->name.length, 1);
}

/* The offsets let the generic layer reach the name, session and last error without knowing the
   record's type; a field that moves within the struct needs no change here. */
const klObjKind klConKind = {"CON",
                             "KLHCON",
                             KL_HTYPE_CONNECTION,
                             KL_COMP_CONNECTION,
                             KLCON_EYECATCHER,
                             "Connection",
                             KL_ERR_CONNECTION_HANDLE_ERR,
                             KL_ERR_CON_NAME_LEN_ERR,
                             &klConTable,
                             sizeof(klTzConnection),
                             offsetof(klTzConnection, name),
                             offsetof(klTzConnection, sessionHandle),
                             offsetof(klTzConnection, lastError),
                             "klTzConClearErrorCodes",
                             NULL,
                             NULL,
                             NULL,
                             NULL,
                             NULL,
                             ConDefaults};

/* Makes no connection: the new object has hvhConn at -1 until klTzConOpen succeeds in connecting.
   The reserved argument is ignored. */
KLHCON klTzConCreate(int reserved, int nameLen, char* name, KLERRCODE* status) {
    return klObjCreate(&klConKind, "klTzConCreate", nameLen, name, status);
}

/* A connected connection is closed under the session's open policy first; without one the
   object is kept. The shared entry goes whatever the close did, so that objects sharing the
   connection handle still disconnect it. */
static int ConRelease(int32_t handle, void* rec, KLERRCODE* status) {
    klTzConnection* c = (klTzConnection*)rec;
    /* Without a connection handle there is nothing to disconnect and no policy is needed, so the
       delete may go on. */
    if (c->hvhConn == -1) return 1;
    /* The close raises its handler points under a policy, and a delete is given none, so the
       session's is used. */
    KLHPOL pol = klTzSesGetOpenPolicyHandle(c->sessionHandle, status);
    if (pol == 0) {
        KLTR_TEXT("klTzSesGetOpenPolicy() failed");
        klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
        return 0;
    }
    /* The result is not tested: a failed close leaves its code in status, and the delete still
       goes on. */
    klTzConClose(handle, pol, status);
    /* Has to follow the close, since it reads hvhConn to learn whether the handle stayed
       connected. After a successful close sharedIndex is already -1 and this does nothing. */
    klConDropShared(c);
    return 1;
}

int klTzConDelete(KLHCON* pHandle, KLERRCODE* status) {
    /* ConRelease decides whether the object goes: its 0 keeps the object, its 1 lets the delete
       finish. */
    return klObjDelete(&klConKind, "klTzConDelete", pHandle, status, ConRelease);
}

int klTzConSetIntProps(KLHCON hCon, int count, int ids[], int values[], KLERRCODE* status) {
    klObjFrame f;
    klTzConnection* c =
        (klTzConnection*)klObjEnter(&f, &klConKind, "klTzConSetIntProps", hCon, status);
    if (c != NULL) {
        /* The first id and value are read for the trace only once the count and both pointers are
           known to be usable; otherwise the pointers themselves are traced. Either way the
           arguments go on to klObjSetInts. */
        if (count < 1 || ids == NULL || values == NULL)
            KLTR_TEXT("propCount: %d, aPropIds: %p, aProps: %p", count, (void*)ids, (void*)values);
        else
            KLTR_TEXT("propCount: %d, aPropIds[0]: %d, aProps[0]: %d", count, ids[0], values[0]);
        /* "Open" is judged by hvhObj, which klTzConOpen sets only after the queue-manager object
           was opened, not by hvhConn. */
        klObjSetInts(&kConIntTable, c, count, ids, values, c->hvhObj != -1, f.status);
    }
    return klObjLeave(&f);
}

/* After a complete open the CCSID, platform and distribution-list values read here are those the
   queue manager reported, which replace earlier settings. */
int klTzConGetIntProps(KLHCON hCon, int count, int ids[], int values[], KLERRCODE* status) {
    klObjFrame f;
    klTzConnection* c =
        (klTzConnection*)klObjEnter(&f, &klConKind, "klTzConGetIntProps", hCon, status);
    if (c != NULL) klObjGetInts(&kConIntTable, c, count, ids, values, f.status);
    return klObjLeave(&f);
}

int klTzConSetStringProp(KLHCON hCon, int id, int length, const char* value, KLERRCODE* status) {
    klObjFrame f;
    klTzConnection* c =
        (klTzConnection*)klObjEnter(&f, &klConKind, "klTzConSetStringProp", hCon, status);
    /* The object's name may change while open because the connect reads mgrName instead; the other
       string properties are refused. */
    if (c != NULL && id != KLOBJ_NAME_ID && c->hvhObj != -1) {
        KLTR_TEXT("Set istring property (%d) invalid if open", id);
        klErrSet(f.status, KL_ERR_SET_PROP_CON_OPEN, 0);
    } else if (c != NULL) {
        klObjSetString(&kConStrTable, c, id, length, value, f.status);
    }
    return klObjLeave(&f);
}

/* KLCON_STR_MGR_NAME gives the name asked for, KLCON_STR_REAL_MGR_NAME the one the queue manager
   returned during the open. */
int klTzConGetStringProp(KLHCON hCon, int id, int buffLen, int* pLength, char* buffer,
                         KLERRCODE* status) {
    klObjFrame f;
    klTzConnection* c =
        (klTzConnection*)klObjEnter(&f, &klConKind, "klTzConGetStringProp", hCon, status);
    if (c != NULL) klObjGetString(&kConStrTable, c, id, buffLen, pLength, buffer, f.status);
    return klObjLeave(&f);
}

int klTzConSetLastError(KLHCON hCon, KLERRCODE error) {
    return klObjSetLastError(&klConKind, "klTzConSetLastError", hCon, error);
}

int klTzConClearErrorCodes(KLHCON hCon, KLERRCODE* status) {
    return klObjClearErrorCodes(&klConKind, "klTzConClearErrorCodes", hCon, status);
}

/* One hold of the record: a connection that is gone, or another session's, gives no handle;
   the lock of the session it belongs to is the caller's to hold. */
int klTzConGetHvhConn(KLHCON hCon, KLHSES hSes, KLERRCODE* status) {
    klObjFrame f;
    klTzConnection* c =
        (klTzConnection*)klObjEnterLookup(&f, &klConKind, "klTzConGetHvhConn", hCon, status);
    f.fold = 0;
    /* 0 reports a refusal or an unknown connection. A connection that is not open gives -1
       instead, the resting value of hvhConn, so callers have to tell both from a handle. */
    int hconn = 0;
    KLHSES owner = c != NULL ? *KLOBJ_FIELD(c, klConKind.sessionOffset, KLHSES) : 0;
    /* An owner of 0 means that no session was assigned, and any session may then read the handle.
       With owner 5, a call for session 7 is refused and one for session 5 succeeds. */
    if (c != NULL && owner != 0 && owner != hSes) {
        KLTR_TEXT("Connection 0x%X is session 0x%X's, not 0x%X's", (unsigned)hCon, (unsigned)owner,
                  (unsigned)hSes);
        klErrSet(f.status, KL_ERR_CONNECTION_HANDLE_ERR, 0);
    } else if (c != NULL) {
        KL_ASSERT_SESSION(owner, "klTzConGetHvhConn");
        hconn = c->hvhConn;
    }
    klObjLeave(&f);
    /* The handle was copied out while the record was held, so the record is not touched after
       klObjLeave. */
    return hconn;
}

/* The session stored here is the one klTzConGetHvhConn checks against and whose open policy a
   delete closes under. */
int klTzConSetSessionHandle(KLHCON hCon, KLHSES session, KLERRCODE* status) {
    return klObjSetSessionHandle(&klConKind, "klTzConSetSessionHandle", hCon, session, status);
}

int klTzConGetSessionHandle(KLHCON hCon, KLHSES* pSession, KLERRCODE* status) {
    return klObjGetSessionHandle(&klConKind, "klTzConGetSessionHandle", hCon, pSession, status, 0,
                                 NULL);
}
