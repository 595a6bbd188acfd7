/* A service filled from the repository's definition of its service point; publishers and
   subscribers through the service points they reference. Names reserved for the system
   default objects must not come out of the repository. */
#include <string.h>

#include "klsrv.h"

#define REF_LEN 258

static int Reserved(const char* name) {
    return strncmp(name, "SYSTEM.", 7) == 0 || strncmp(name, "KLT.SYSTEM.", 11) == 0;
}

/* A publisher's or subscriber's reference of the given name type; 0 ends the update. */
static int Reference(klTzService* srv, KLHRPS tree, int nameType, char ref[REF_LEN],
                     KLERRCODE* status) {
    int objType = srv->type == KLSRV_TYPE_PUBLISHER ? KLRPS_PUBLISHER : KLRPS_SUBSCRIBER;
    int32_t notFound = srv->type == KLSRV_TYPE_PUBLISHER ? KL_ERR_RPS_PUBLISHER_NOT_FOUND
                                                         : KL_ERR_RPS_SUBS_NOT_FOUND;
    KLERRCODE priv;
    int32_t len = 0;
    memset(ref, 0, REF_LEN);
    int ok = klRpsGetObjectName(tree, 0, -1, srv->name.value, objType, nameType, 0, REF_LEN - 1,
                                &len, ref, &priv);
    klErrSet(status, priv.code, priv.secondary); /* with a directory's own result */
    if (priv.code == notFound) return 0;
    if (priv.code != KL_ERR_OK && !ok) {
        KLTR_TEXT("klRpsGetObjectName failed.");
        return 0;
    }
    if (Reserved(ref)) {
        klErrSet(status, KL_ERR_RESERVED_NAME_IN_REPOS, 0);
        KLTR_TEXT("Reserved name %s found in repos.", ref);
        return 0;
    }
    return 1;
}

/* The names that do not fit the definition type are emptied. */
static int TrimNames(KLHSRV hFill) {
    klTzService* filled = klTzSrvFromHandle(hFill);
    if (filled == NULL) {
        xhv_xcsPRBX("klTzSrvUpdateFromRepos", 1, 0, 0, "KL_GET_PSRV failed", "", "");
        KLTR_TEXT("KL_GET_PSRV failed.");
        return 0;
    }
    if (filled->defnType == KLSRV_DEFN_PREDEFINED) {
        klObjSlotSet(&filled->modelQName, "", 0, filled->modelQName.flag);
        klObjSlotSet(&filled->dynPrefix, "", 0, filled->dynPrefix.flag);
    } else {
        klObjSlotSet(&filled->qName, "", 0, filled->qName.flag);
    }
    return 1;
}

static int32_t NotInRepos(const klTzService* srv, int secondPass, int32_t code) {
    if (srv->type == KLSRV_TYPE_PUBLISHER) return KL_ERR_PUB_SDR_NOT_IN_REPOS;
    if (srv->type == KLSRV_TYPE_SUBSCRIBER)
        return secondPass ? KL_ERR_SUB_RCV_NOT_IN_REPOS : KL_ERR_SUB_SDR_NOT_IN_REPOS;
    return code;
}

/* One fill pass; 0 ends the update. */
static int Fill(klTzService* srv, KLHRPS tree, const char* lookup, KLHSRV hFill, int secondPass,
                KLERRCODE* status) {
    KLERRCODE priv;
    int ok = klRpsUpdateObject(tree, 0, -1, lookup, KLRPS_SERVICE, hFill, &priv);
    if (priv.code == KL_ERR_RPS_SERVICE_NOT_FOUND) {
        /* A publisher's or subscriber's service point that the repository does not hold (a
           directory whose entry was deleted) warns as a sender's or receiver's does; one that
           names none keeps the defaults without a warning. */
        int named = lookup[0] != '\0';
        int sends = srv->type == KLSRV_TYPE_SENDER || srv->type == KLSRV_TYPE_PUBLISHER ||
                    (srv->type == KLSRV_TYPE_SUBSCRIBER && !secondPass);
        int receives =
            srv->type == KLSRV_TYPE_RECEIVER || (srv->type == KLSRV_TYPE_SUBSCRIBER && secondPass);
        if (named && sends) klErrSet(status, KL_ERR_SENDER_NOT_IN_REPOS, 0);
        if (named && receives) klErrSet(status, KL_ERR_RECEIVER_NOT_IN_REPOS, 0);
    } else if (priv.code == KL_ERR_OK) {
        if (!TrimNames(hFill)) {
            klErrSet(status, KL_ERR_UNEXPECTED_ERR, 0);
            return 0;
        }
    } else if (priv.code == KL_ERR_LDAP_ERR) {
        klErrSet(status, priv.code, priv.secondary); /* the directory failed: said as such */
        KLTR_TEXT("klRpsUpdateObject failed.");
        return 0;
    } else {
        klErrSet(status, NotInRepos(srv, secondPass, priv.code), 0);
        if (!ok) {
            KLTR_TEXT("klRpsUpdateObject failed.");
            return 0;
        }
    }
    if (Reserved(lookup)) {
        klErrSet(status, KL_ERR_RESERVED_NAME_IN_REPOS, 0);
        KLTR_TEXT("Reserved name %s found in repos.", lookup);
        return 0;
    }
    if (srv->type == KLSRV_TYPE_PUBLISHER || srv->type == KLSRV_TYPE_SUBSCRIBER) {
        klTzService* filled = klTzSrvFromHandle(hFill);
        if (filled == srv && srv->sndType == KLSRV_SND_NATIVE) srv->sndType = KLSRV_SND_HVRFH;
    }
    return 1;
}

int klTzSrvUpdateFromRepos(KLHSRV hSrv, KLHRPS tree, KLERRCODE* status) {
    klObjFrame f;
    klTzService* srv =
        (klTzService*)klObjEnter(&f, &klSrvKind, "klTzSrvUpdateFromRepos", hSrv, status);
    if (srv == NULL) return klObjLeave(&f);
    char sender[REF_LEN], receiver[REF_LEN];
    int pubSub = srv->type == KLSRV_TYPE_PUBLISHER || srv->type == KLSRV_TYPE_SUBSCRIBER;
    if (pubSub && !Reference(srv, tree, KLRPS_SENDER, sender, f.status)) return klObjLeave(&f);
    if (srv->type == KLSRV_TYPE_SUBSCRIBER &&
        !Reference(srv, tree, KLRPS_RECEIVER, receiver, f.status))
        return klObjLeave(&f);
    char own[KL_SLOT_MAX + 1];
    memcpy(own, srv->name.value, sizeof own);
    if (!Fill(srv, tree, pubSub ? sender : own, hSrv, 0, f.status)) return klObjLeave(&f);
    if (srv->type == KLSRV_TYPE_SUBSCRIBER) Fill(srv, tree, receiver, srv->hSubRcv, 1, f.status);
    return klObjLeave(&f);
}
