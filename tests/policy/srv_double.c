/* Test double of the service layer's property operations, for test programs that link the
   repository (which applies service points through them) and for the property access by
   object kind: a few services that a test creates by hand, with integer properties 101..109
   and string properties 1001..1011, checked handles and folded last errors. */
#include <string.h>

#include "klcommon.h"
#include "srv_double.h"

/* Keeps a small static table of services and offers the property calls on them. srvDoubleCreate
   fills a slot and returns a handle to it; srvDoubleSetOpen switches whether sets are refused.
   Each property call goes through Enter, which resets the status and resolves the handle, and ends
   in Leave, which folds the status into the service's last error and turns it into the return
   value. */
#define SRV_MAX 16

/* Properties are indexed by id minus a base, so index 0 of ints, strs and lens belongs to no id. A
   string holds up to 512 characters plus a terminator. */
typedef struct {
    int       live;
    int       open;
    int       ints[10];          /* 101..109 by id - 100 */
    char      strs[12][513];     /* 1001..1011 by id - 1000 */
    int       lens[12];
    KLERRCODE lastError;
} SrvDouble;

static SrvDouble services[SRV_MAX];

static SrvDouble* Find(KLHSRV h) {
    if (h <= 0 || KL_HANDLE_TYPE(h) != KL_HTYPE_SERVICE) return NULL;
    int i = KL_HANDLE_INDEX(h);
    return i < SRV_MAX && services[i].live ? &services[i] : NULL;
}

KLHSRV srvDoubleCreate(const char* name) {
    /* Starts at 1, so slot 0 is never handed out and 15 services fit. */
    for (int i = 1; i < SRV_MAX; i++) {
        if (!services[i].live) {
            memset(&services[i], 0, sizeof services[i]);
            services[i].live = 1;
            services[i].lens[1] = (int)strlen(name);
            /* The name is stored as property 1001 without a length check, so callers must keep it
               within 512 characters. */
            memcpy(services[i].strs[1], name, (size_t)services[i].lens[1]);
            klErrReset(&services[i].lastError, KL_COMP_SERVICE);
            return KL_HANDLE(KL_HTYPE_SERVICE, i);
        }
    }
    return 0;
}

void srvDoubleSetOpen(KLHSRV h, int open) {
    SrvDouble* s = Find(h);
    if (s) s->open = open;
}

static int Leave(SrvDouble* s, KLERRCODE* status) {
    /* With an unresolved handle there is no record to fold into, and the error reaches only the
       caller's status. */
    if (s) klErrFold(&s->lastError, status);
    return klErrOk(status);
}

static SrvDouble* Enter(KLHSRV h, KLERRCODE* status) {
    klErrReset(status, KL_COMP_SERVICE);
    SrvDouble* s = Find(h);
    if (!s) klErrSet(status, KL_ERR_SERVICE_HANDLE_ERR, 0);
    return s;
}

int klTzSrvSetIntProps(KLHSRV h, int count, int ids[], int values[], KLERRCODE* status) {
    SrvDouble* s = Enter(h, status);
    /* Checks the whole call before the second loop stores anything: ids 101 and 110 fail on 110
       and leave 101 unchanged. The open check sits inside the loop, so count 0 succeeds even on an
       open service. */
    for (int i = 0; s && i < count; i++) {
        if (ids[i] < 101 || ids[i] > 109) { klErrSet(status, KL_ERR_SRV_INT_PROP_ID_ERR, ids[i]); break; }
        if (s->open) { klErrSet(status, KL_ERR_SET_PROP_SRV_OPEN, 0); break; }
    }
    for (int i = 0; s && klErrOk(status) && i < count; i++) s->ints[ids[i] - 100] = values[i];
    return Leave(s, status);
}

int klTzSrvGetIntProps(KLHSRV h, int count, int ids[], int values[], KLERRCODE* status) {
    SrvDouble* s = Enter(h, status);
    for (int i = 0; s && i < count; i++) {
        if (ids[i] < 101 || ids[i] > 109) { klErrSet(status, KL_ERR_SRV_INT_PROP_ID_ERR, ids[i]); break; }
        /* Written as the loop goes, so values before an unknown id are already filled when the
           call fails. */
        values[i] = s->ints[ids[i] - 100];
    }
    return Leave(s, status);
}

int klTzSrvSetStringProp(KLHSRV h, int id, int length, char* value, KLERRCODE* status) {
    SrvDouble* s = Enter(h, status);
    if (!s) return Leave(s, status);
    /* A null value with length -1 keeps the -1, but is reported as a pointer error because that
       check comes before the length check. */
    if (length == -1 && value) length = (int)strlen(value);
    if (s->open) klErrSet(status, KL_ERR_SET_PROP_SRV_OPEN, 0);
    else if (id == 1001) klErrSet(status, KL_ERR_SET_NAME_INVALID, 0);
    else if (id < 1002 || id > 1011) klErrSet(status, KL_ERR_SRV_STR_PROP_ID_ERR, id);
    else if (!value) klErrSet(status, KL_ERR_Q_NAME_PTR_ERR, 0);
    else if (length < 0 || length > 512) klErrSet(status, KL_ERR_Q_NAME_LEN_ERR, 0);
    else {
        /* Clears the whole entry first, so a shorter value leaves no tail of the longer one and
           stays terminated. */
        memset(s->strs[id - 1000], 0, 513);
        memcpy(s->strs[id - 1000], value, (size_t)length);
        s->lens[id - 1000] = length;
    }
    return Leave(s, status);
}

int klTzSrvGetStringProp(KLHSRV h, int id, int buffLen, int* pLength, char* buffer,
                         KLERRCODE* status) {
    SrvDouble* s = Enter(h, status);
    if (!s) return Leave(s, status);
    /* Buffer length 0 asks for the length alone. Otherwise the exact bytes are copied without a
       terminator, so callers must use the returned length. */
    if (id < 1001 || id > 1011) {
        klErrSet(status, KL_ERR_SRV_STR_PROP_ID_ERR, id);
    } else if (buffLen != 0 && buffLen < s->lens[id - 1000]) {
        klErrSet(status, KL_ERR_Q_NAME_BUFFER_LEN_ERR, 0);
    } else if (buffLen != 0) {
        memcpy(buffer, s->strs[id - 1000], (size_t)s->lens[id - 1000]);
    }
    /* Set even on failure: a 10-character value with a 4-byte buffer gives the error and length
       10. An unknown id reads lens[0], which stays 0. */
    if (s && pLength) *pLength = s->lens[id >= 1001 && id <= 1011 ? id - 1000 : 0];
    return Leave(s, status);
}
