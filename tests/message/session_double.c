/* Answers klTzSesGetIntProps as the session layer does: handle check (type 1, table entry,
   eye-catcher), ids 1 (open), 2 (default CCSID) and 3 (transport type). */
#include <string.h>

#include "klmsg.h"
#include "session_double.h"

/* Keeps up to 16 fake sessions in a static table and answers session queries from it.
   sesDoubleCreate claims a free slot by stamping the eye-catcher and packs the slot index into the
   handle; later calls that take a handle pass it to Find, which gives back the slot or NULL.
   Synonyms and connections live in side arrays under the same index. The state is static, so it
   outlasts a single test. */
#define SES_EYECATCHER "ORX SESSION V1.0    "
#define SES_MAX 16

typedef struct {
    /* Exactly 20 characters with no room for a terminating NUL, which is why the code compares and
       copies 20 bytes instead of using string functions. */
    char      eyeCatcher[20];
    int       open;
    int       dftCcsid;
    int       transport;
    KLERRCODE lastError;
    KLHPOL    openPolicy;
} SesDouble;

static SesDouble sessions[SES_MAX];
static int calls;

static SesDouble* Find(KLHSES h) {
    if (h <= 0 || KL_HANDLE_TYPE(h) != KL_HTYPE_SESSION) return NULL;
    int index = KL_HANDLE_INDEX(h);
    /* The range test comes first so that memcmp does not read beyond the table; the eye-catcher
       then tells a slot in use from a free one. */
    if (index >= SES_MAX || memcmp(sessions[index].eyeCatcher, SES_EYECATCHER, 20) != 0)
        return NULL;
    return &sessions[index];
}

KLHSES sesDoubleCreate(void) {
    for (int i = 0; i < SES_MAX; i++) {
        /* Static storage starts as zeros and sesDoubleDelete zeros a slot again, so a zero first
           byte marks a free one. */
        if (sessions[i].eyeCatcher[0] == 0) {
            memcpy(sessions[i].eyeCatcher, SES_EYECATCHER, 20);
            sessions[i].open = 0;
            sessions[i].dftCcsid = 0;
            sessions[i].transport = 4;
            sessions[i].openPolicy = 0;
            klErrReset(&sessions[i].lastError, KL_COMP_SESSION);
            return KL_HANDLE(KL_HTYPE_SESSION, i);
        }
    }
    return 0;
}

void sesDoubleOpen(KLHSES h, int dftCcsid, int transport) {
    SesDouble* s = Find(h);
    if (s) { s->open = 1; s->dftCcsid = dftCcsid; s->transport = transport; }
}

void sesDoubleClose(KLHSES h) {
    SesDouble* s = Find(h);
    if (s) { s->open = 0; s->transport = 4; }
}

void sesDoubleDelete(KLHSES h) {
    SesDouble* s = Find(h);
    if (s) memset(s, 0, sizeof *s);
}

int sesDoubleCalls(void) { return calls; }

int klTzSesGetIntProps(KLHSES session, int reserved, int count, int ids[], int values[],
                       KLERRCODE* status) {
    calls++;
    klErrReset(status, KL_COMP_SESSION);
    SesDouble* s = Find(session);
    if (s == NULL) {
        klErrSet(status, KL_ERR_SESSION_HANDLE_ERR, 0);
    } else if (ids == NULL || (values == NULL && count != 0)) {
        klErrSet(status, KL_ERR_NULL_POINTER, 0);
    } else {
        for (int i = 0; i < count; i++) {
            /* Values are written as the loop goes: with ids {1, 9, 2} values[0] is filled, the
               status is given 9, and values[1] and values[2] stay as they were. */
            if (ids[i] == 1) values[i] = s->open;
            else if (ids[i] == 2) values[i] = s->dftCcsid;
            else if (ids[i] == 3) values[i] = s->transport;
            else { klErrSet(status, KL_ERR_PROPERTY_ID_ERR, ids[i]); break; }
        }
    }
    if (s) klErrFold(&s->lastError, status);
    return klErrOk(status);
}

/* ---- services: handle synonyms and the session's connection ---------------------------- */
static int synonyms[SES_MAX][9];   /* -2 .. -10 */
static KLHCON connections[SES_MAX];

void sesDoubleSetSynonym(KLHSES h, int synonym, int handle) {
    /* -synonym - 2 maps -2 to column 0 and -10 to column 8; a synonym outside that range, or an
       unknown session, is dropped silently. */
    if (Find(h) && synonym <= -2 && synonym >= -10) synonyms[KL_HANDLE_INDEX(h)][-synonym - 2] = handle;
}

void sesDoubleSetConnection(KLHSES h, KLHCON hCon) {
    if (Find(h)) connections[KL_HANDLE_INDEX(h)] = hCon;
}

int klTzSesRemapHandle(KLHSES session, int handle, KLERRCODE* status) {
    if (status) klErrReset(status, KL_COMP_SESSION);
    if (Find(session) == NULL) {
        if (status) klErrSet(status, KL_ERR_SESSION_HANDLE_ERR, 0);
        return 0;
    }
    /* Values outside -10 .. -2, including 0 and -1, are ordinary handles and come back unchanged,
       but the session is checked first: with a bad one even those give 0. */
    if (handle > -2 || handle < -10) return handle;
    return synonyms[KL_HANDLE_INDEX(session)][-handle - 2];
}

KLHCON klTzSesGetConnectionHandle(KLHSES session, KLERRCODE* status) {
    if (status) klErrReset(status, KL_COMP_SESSION);
    if (Find(session) == NULL) {
        if (status) klErrSet(status, KL_ERR_SESSION_HANDLE_ERR, 0);
        return 0;
    }
    return connections[KL_HANDLE_INDEX(session)];
}

/* ---- the policy a session was opened with --------------------------------------------- */

void sesDoubleSetOpenPolicy(KLHSES h, KLHPOL policy) {
    SesDouble* s = Find(h);
    if (s) s->openPolicy = policy;
}

KLHPOL klTzSesGetOpenPolicyHandle(KLHSES session, KLERRCODE* status) {
    klErrReset(status, KL_COMP_SESSION);
    SesDouble* s = Find(session);
    if (s == NULL) klErrSet(status, KL_ERR_SESSION_HANDLE_ERR, 0);
    /* 0 means either no policy or a bad session; the status tells the two apart. */
    return s ? s->openPolicy : 0;
}

