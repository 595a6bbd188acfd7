/* Session close: every open sender, receiver, distribution list, publisher and subscriber is
   closed through its exported close, then the connection is closed and deleted. The objects
   stay in the session; the session can be opened again. The exported closes are a crossing up
   the layer map (docs/design.md): each writes its own entry and exit lines, takes the object's
   session lock and keeps a failure as the object's last error, which the object layer's
   closes do not. */
#include <stdio.h>
#include <string.h>

#include "kldst.h"
#include "klsrv.h"
#include "klsesint.h"

typedef int (*klSesCloseFn)(int32_t handle, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason);

/* The walks in their order; the first-failure probe of walk i is 7 + i. */
static const struct {
    int8_t kind;
    klSesCloseFn close;
} sesWalks[] = {
    {KLSES_SENDER, klSndClose},    {KLSES_RECEIVER, klRcvClose},   {KLSES_DISTLIST, klDstClose},
    {KLSES_PUBLISHER, klPubClose}, {KLSES_SUBSCRIBER, klSubClose},
};

static int serviceOpen(int32_t h) {
    KLERRCODE st;
    int ids[1] = {KLSRV_INT_HVHOBJ}, value = -1;
    return klTzSrvGetIntProps(h, 1, ids, &value, &st) && value != -1;
}

/* 1 when the object's open state can be read and says open; a subscriber also when only its
   receiver is open (a receive opened it). */
static int objectOpen(int kind, int32_t h) {
    KLERRCODE st;
    int value = 0;
    if (kind == KLSES_DISTLIST) {
        int ids[1] = {KLDST_INT_IS_OPEN};
        return klTzDstGetIntProps(h, 1, ids, &value, &st) && value == 1;
    }
    KLHSRV hRcv = 0;
    return serviceOpen(h) ||
           (kind == KLSES_SUBSCRIBER && klTzSrvGetSubReceiverHandle(h, &hRcv, &st) && hRcv != 0 &&
            serviceOpen(hRcv));
}

/* Closes the open objects of one table with policy 0; nothing reaches the call code. */
static void closeTable(klTzSession* s, size_t walk) {
    int kind = sesWalks[walk].kind;
    klHashTable* t = s->tables[kind];
    for (int32_t i = 0; t != NULL && i < t->elementCount; i++) {
        klHashElement* e = NULL;
        if (!klHashTableGetElement(t, i, &e) || e == NULL) {
            char comment[80];
            snprintf(comment, sizeof comment, "Unexpected NULL handle on hashTable[%s]",
                     klSesKinds[kind].label);
            xhv_xcsPRBX("klSesClose", (int)(7 + walk), 0, 0, comment, "", "");
            continue;
        }
        if (objectOpen(kind, e->value)) sesWalks[walk].close(e->value, 0, NULL, NULL);
    }
}

/* What the closes left open (a handler failed a close), or an open in progress opened (a
   handler of that open closed the session), is closed without handler points through the
   connection the session drops: none keeps a connection object that is gone, whose handle a
   connection of another session may take, and no queue handle stays open under a connection
   that another session of the thread keeps. */
static void forgetOpen(klTzSession* s, KLHSES hSes) {
    KLERRCODE st;
    HCONN hconn = klTzConGetHvhConn(s->hSesConnection, hSes, &st);
    if (hconn == -1) hconn = 0;
    for (size_t w = 0; w < sizeof sesWalks / sizeof sesWalks[0]; w++) {
        int kind = sesWalks[w].kind;
        klHashTable* t = s->tables[kind];
        for (int32_t i = 0; t != NULL && i < t->elementCount; i++) {
            klHashElement* e = NULL;
            if (!klHashTableGetElement(t, i, &e) || e == NULL) continue;
            if (kind == KLSES_DISTLIST)
                klTzDstForgetOpen(e->value, s->hSesConnection, hconn);
            else
                klTzSrvForgetOpen(e->value, s->hSesConnection, hconn);
        }
    }
}

void klSesDropConnection(klSesFrame* f, klTzSession* s, KLHPOL hPol) {
    KL_ASSERT_HELD(f->hold.lock, "klSesDropConnection");
    int ids[1] = {KLCON_INT_HVHOBJ}, hObj = -1;
    int ok = klTzConGetIntProps(s->hSesConnection, 1, ids, &hObj, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    if (ok && hObj != -1) {
        ok = klTzConClose(s->hSesConnection, hPol, &f->work);
        klErrSet(&f->result, f->work.code, 0);
        if (!ok) KLTR_TEXT("klTzConClose error.");
    }
    ok = klTzConDelete(&s->hSesConnection, &f->work);
    klErrSet(&f->result, f->work.code, 0);
    if (!ok) KLTR_TEXT("klTzConDelete error.");
    s->isOpen = 0;
}

static void closeBody(klSesFrame* f, klTzSession* s, KLHPOL hPol) {
    if (!klSesResolvePolicy(f, s, &hPol) || !klSesCheckPolicy(f, hPol)) return;
    if (!s->isOpen) {
        KLTR_TEXT("Session is already closed.");
        klErrSet(&f->result, KL_ERR_SESSION_ALREADY_CLOSED, 0);
        return;
    }
    for (size_t w = 0; w < sizeof sesWalks / sizeof sesWalks[0]; w++) closeTable(s, w);
    forgetOpen(s, f->handle);
    /* The disconnect ends the unit of work (committed, or backed out when its back-out had
       failed). Where another session of this thread still holds the connection handle there
       is no disconnect: the unit goes on in that session, and the services closed here hear of
       its end, commit or back-out, as that session's do. */
    klSesDropConnection(f, s, hPol);
}

int klSesClose(KLHSES hSes, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason) {
    klSesFrame f;
    klTzSession* s = klSesEnter(&f, "klSesClose", hSes);
    if (s != NULL) closeBody(&f, s, hPol);
    return klSesLeave(&f, 1, pCompCode, pReason);
}
