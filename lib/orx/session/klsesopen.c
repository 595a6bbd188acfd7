/* Session open: the policy, the connection definition the repository gives it, the
   queue-manager name through the host file, and the session's connection object. A call
   that fails leaves the session closed without a connection object. */
#include <stdio.h>
#include <string.h>

#include "klpol.h"
#include "klsesint.h"

#define SES_DEFAULT_CONNECTION "defaultConnection"
#define SES_QM_BUFFER 514
#define SES_POLICY_NAME 258

/* Folds the status block of the last call into the call code, secondary reason 0. */
static void fold(klSesFrame* f) { klErrSet(&f->result, f->work.code, 0); }

int klSesResolvePolicy(klSesFrame* f, klTzSession* s, KLHPOL* pPol) {
    KL_ASSERT_HELD(f->hold.lock, "klSesResolvePolicy");
    KLHPOL h = *pPol != 0 ? *pPol : s->hDefault[KLSES_DFT_POLICY];
    if (h == 0) h = KLH_DEFAULT_POLICY;
    if (h == KLH_DEFAULT_POLICY || h == KLH_SYNCPOINT_POLICY) {
        h = klTzSesRemapHandle(f->handle, h, &f->work);
        if (f->work.code != KL_ERR_OK) fold(f);
        if (!klErrOk(&f->work)) return 0;
    }
    *pPol = h;
    return 1;
}

int klSesCheckPolicy(klSesFrame* f, KLHPOL hPol) {
    int ids[1] = {0};
    int ok = klTzPolGetIntProps(hPol, 0, ids, NULL, &f->work);
    fold(f);
    if (!ok) KLTR_TEXT("Policy handle must be invalid");
    return ok;
}

static void initDefinition(ConnDefn* d) {
    memset(d, 0, sizeof *d);
    memcpy(d->strucId, KLRPS_CONNDEFN_ID, 8);
    d->version = 1;
    d->nameLen = (int32_t)strlen(SES_DEFAULT_CONNECTION);
    memcpy(d->name, SES_DEFAULT_CONNECTION, (size_t)d->nameLen);
    d->connType = 1;
}

/* The repository's connection definition of the policy, when it has one; 0 ends the call. */
static int readDefinition(klSesFrame* f, klTzSession* s, KLHPOL hPol, const char* polName,
                          ConnDefn* d) {
    int32_t count = 0, len = (int32_t)strlen(polName);
    if (s->pRpsTree == NULL || hPol == s->hDefault[KLSES_DFT_POLICY]) return 1;
    int ok = klRpsGetCount(s->pRpsTree, 0, len, polName, KLRPS_POLICY, 1, &count, &f->work);
    if (f->work.code == KL_ERR_RPS_POLICY_NOT_FOUND) return 1;
    if (f->work.code != KL_ERR_OK) fold(f);
    if (!ok) return 0;
    if (count > 1) {
        KLTR_TEXT("Connection count %d > 1 in policy [%s]", (int)count, polName);
        klErrSet(&f->result, KL_ERR_UNEXPECTED_ERR, 0);
        return 0;
    }
    if (count == 0) return 1;
    ok = klRpsGetConnectionDefn(s->pRpsTree, 0, len, polName, 0, 0, d, &f->work);
    if (f->work.code != KL_ERR_OK) fold(f);
    return ok;
}

/* A text field of the definition as a C string of at most max bytes. */
static void copyField(char* out, size_t size, const char* field, size_t fieldSize) {
    size_t n = strnlen(field, fieldSize);
    if (n >= size) n = size - 1;
    memcpy(out, field, n);
    out[n] = 0;
}

/* The connection name (empty stands for the default) and the queue-manager name; 0 ends. */
static int mapQueueManager(klSesFrame* f, klTzSession* s, const ConnDefn* d, char* conn,
                           char qm[SES_QM_BUFFER]) {
    copyField(conn, sizeof d->name, d->name, sizeof d->name);
    memset(qm, 0, SES_QM_BUFFER);
    if (d->connMode == 1) {
        copyField(qm, SES_QM_BUFFER, conn, sizeof d->name);
        KLTR_TEXT("Using connection name [%s] as real queue manager name", qm);
        return 1;
    }
    if (conn[0] == 0) strcpy(conn, SES_DEFAULT_CONNECTION);
    if (!s->localHostActive) {
        KLTR_TEXT("Connection name [%s] defaulted to [%s]", conn, qm);
        return 1;
    }
    int32_t len = 0;
    const char* host = s->pLocalHostName;
    int ok = klRpsMapHostName(s->pRpsTree, 0, 0, (int32_t)strlen(host), host, (int32_t)strlen(conn),
                              conn, SES_QM_BUFFER, &len, qm, &f->work);
    if (!ok) {
        KLTR_TEXT("klHstMapHostName returned error [%d]; hostfile: [%s]", (int)f->work.code, host);
        fold(f);
        return 0;
    }
    if (f->work.code != KL_ERR_OK) fold(f);
    KLTR_TEXT("Connection name [%s] mapped to queue manager name [%s]", conn, qm);
    return 1;
}

/* Transport type of the connection from the definition's connection type. */
static int transportType(int32_t connType) {
    switch (connType) {
        case 2: return 1;  /* client */
        case 3: return 2;  /* server */
        default: return 3; /* auto */
    }
}

/* Sets a string property of the connection; the copy's own length is passed. */
static int setText(klSesFrame* f, KLHCON h, int id, const char* field, size_t fieldSize) {
    char copy[SES_QM_BUFFER];
    copyField(copy, sizeof copy, field, fieldSize);
    int ok = klTzConSetStringProp(h, id, (int)strlen(copy), copy, &f->work);
    fold(f);
    return ok;
}

/* Owner and properties of the new connection object; 0 when one of them was refused. */
static int configure(klSesFrame* f, KLHCON h, const ConnDefn* d, const char* qm) {
    int ids[1] = {KLCON_INT_TRP_TYPE}, values[1] = {transportType(d->connType)};
    int all = klTzConSetSessionHandle(h, f->handle, &f->work);
    fold(f);
    if (!all) KLTR_TEXT("klTzConSetSessionHandle error.");
    all &= setText(f, h, KLCON_STR_MGR_NAME, qm, SES_QM_BUFFER);
    all &= klTzConSetIntProps(h, 1, ids, values, &f->work);
    fold(f);
    ids[0] = KLCON_INT_TRUSTED;
    values[0] = d->trusted == 1;
    all &= klTzConSetIntProps(h, 1, ids, values, &f->work);
    fold(f);
    if (d->chanNameLen != 0)
        all &= setText(f, h, KLCON_STR_CLIENT_CHL_NAME, d->chanName, sizeof d->chanName);
    if (d->svrAdrLen != 0)
        all &= setText(f, h, KLCON_STR_SERVER_TCP_ADDR, d->svrAdr, sizeof d->svrAdr);
    return all;
}

/* Deletes the connection object of an open that did not get through; handle -1. */
static void dropUnopened(klTzSession* s) {
    KLERRCODE priv;
    klTzConDelete(&s->hSesConnection, &priv);
    s->hSesConnection = -1;
}

/* Reads a connection property into a session field; 0 when the read failed. */
static int readBack(klSesFrame* f, klTzSession* s, int id, int32_t* field) {
    int ids[1] = {id};
    int ok = klTzConGetIntProps(s->hSesConnection, 1, ids, field, &f->work);
    fold(f);
    if (!ok) KLTR_TEXT("klTzConGetIntProps error");
    return ok;
}

static void openConnection(klSesFrame* f, klTzSession* s, KLHPOL hPol, const ConnDefn* d,
                           char* conn, const char* qm) {
    if (conn[0] == 0) strcpy(conn, SES_DEFAULT_CONNECTION);
    s->hSesConnection = klTzConCreate(0, (int)strlen(conn), (char*)conn, &f->work);
    if (s->hSesConnection == 0) KLTR_TEXT("klTzConCreate error.");
    fold(f);
    if (!klErrOk(&f->result)) return;
    if (!configure(f, s->hSesConnection, d, qm)) {
        KLTR_TEXT("Connection settings refused; not connecting.");
        dropUnopened(s);
        return;
    }
    int ok = klTzConOpen(s->hSesConnection, hPol, &f->work);
    klErrSet(&f->result, f->work.code, f->work.secondary);
    if (!ok) {
        KLTR_TEXT("klTzConOpen error.");
        dropUnopened(s);
        return;
    }
    s->isOpen = 1;
    if (readBack(f, s, KLCON_INT_TRP_TYPE, &s->conTrpType) &&
        readBack(f, s, KLCON_INT_CCSID, &s->dftCCSID))
        return;
    klSesDropConnection(f, s, hPol);
}

static void openBody(klSesFrame* f, klTzSession* s, KLHPOL hPol) {
    char polName[SES_POLICY_NAME + 2] = {0};
    char conn[sizeof((ConnDefn*)0)->name + 20], qm[SES_QM_BUFFER];
    int len = 0;
    ConnDefn d;
    if (!klSesResolvePolicy(f, s, &hPol)) return;
    int ok = klTzPolGetStringProp(hPol, KLOBJ_NAME_ID, SES_POLICY_NAME, &len, polName, &f->work);
    fold(f);
    if (!ok) {
        KLTR_TEXT("Problem getting policy name");
        return;
    }
    if (s->isOpen) {
        KLTR_TEXT("Session is already open.");
        klErrSet(&f->result, KL_ERR_SESSION_ALREADY_OPEN, 0);
        return;
    }
    /* Recorded only now: a refused open must not replace the policy of an open session. */
    s->hSesOpenPolicy = hPol;
    initDefinition(&d);
    if (readDefinition(f, s, hPol, polName, &d) && mapQueueManager(f, s, &d, conn, qm))
        openConnection(f, s, hPol, &d, conn, qm);
}

int klSesOpen(KLHSES hSes, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason) {
    klSesFrame f;
    klTzSession* s = klSesEnter(&f, "klSesOpen", hSes);
    if (s != NULL) openBody(&f, s, hPol);
    return klSesLeave(&f, 1, pCompCode, pReason);
}
