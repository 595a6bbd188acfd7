/* Read side of the directory access library: a state from a directory repository name, and
   directory entries turned back into item records. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ldapriv.h"

#define LD(s) ((LDAP*)(s)->ld)

/* ---- items -------------------------------------------------------------------------- */

LdaItem* LdaNewItem(int type) {
    /* A size of 0 means the type has no record here and gives NULL. The calloc matters beyond
       empty texts: the chains start as NULL and the counts as 0, which fillInvocations,
       fillMembers and LdaFreeItemData rely on. */
    size_t size = LdaItemSize(type);
    if (size == 0) return NULL;
    LdaItem* item = calloc(1, size);
    /* A policy gets its own eye-catcher; the other kinds share the service one, so the eye-catcher
       alone does not tell those kinds apart. */
    if (item)
        memcpy(item->eyeCatcher, type == LDA_TYPE_POLICY ? LDA_EYE_POLICY : LDA_EYE_SERVICE,
               LDA_EYE_LEN);
    return item;
}

/* Frees a record from LdaNewItem together with the chain it owns. The type must be the one the
   record was made with, since it alone decides which cast is used and so which chain is walked.
   Policies own invocations and distribution lists own service points; for another kind only the
   record itself is freed. NULL is accepted, and the result is 0 in each case. */
int LdaFreeItemData(int type, LdaItem* item) {
    if (item == NULL) return 0;
    if (type == LDA_TYPE_POLICY) {
        LdaInvocation* n = ((LdaPolicyItem*)item)->invocations;
        while (n) {
            /* The link is read before the node is freed, because it lies inside the node. */
            LdaInvocation* next = n->next;
            free(n);
            n = next;
        }
    } else if (type == LDA_TYPE_DISTLIST) {
        LdaServicePointRef* n = ((LdaDistListItem*)item)->servicePoints;
        while (n) {
            LdaServicePointRef* next = n->next;
            free(n);
            n = next;
        }
    }
    free(item);
    return 0;
}

/* Attribute of an entry kind -> text field of its record. Kinds are item types, and for the
   sub-entries of a policy the kinds below. */
enum { SUB_PUBLISH = 100, SUB_SUBSCRIBE, SUB_RECEIVE, SUB_SEND };

/* One rule for turning an attribute into a field. Kind is part of the key because the same
   attribute can occur under two kinds: ostrel-KelImplicitOpen fills a receive field under
   SUB_RECEIVE and a send field under SUB_SEND. */
typedef struct AttrMap {
    int kind;
    const char* attr;
    /* Place and size of the field in its record. fillMapped writes through these without knowing
       the record's type, so the kind of a row must agree with the structure its offset was taken
       from. */
    size_t offset, width;
} AttrMap;

/* By hand: clang-format takes a macro's brace initialiser for a block (versions differ). */
/* clang-format off */
#define P(attr, field) {LDA_TYPE_POLICY, attr, offsetof(LdaPolicyItem, field), sizeof(((LdaPolicyItem*)0)->field)}
/* Sub-entries have no record of their own: the offset is taken in LdaPolicyItem whatever the kind,
   so fillPolicySettings passes the policy record with a SUB_ kind. */
#define S(kind, attr, field) {kind, attr, offsetof(LdaPolicyItem, field), sizeof(((LdaPolicyItem*)0)->field)}
#define SV(attr, field) {LDA_TYPE_SERVICE, attr, offsetof(LdaServiceItem, field), sizeof(((LdaServiceItem*)0)->field)}
#define H(attr, field) {LDA_TYPE_POLICY_HANDLER, attr, offsetof(LdaPolicyHandlerItem, field), sizeof(((LdaPolicyHandlerItem*)0)->field)}
#define SB(attr, field) {LDA_TYPE_SUBSCRIBER, attr, offsetof(LdaSubscriberItem, field), sizeof(((LdaSubscriberItem*)0)->field)}
#define PB(attr, field) {LDA_TYPE_PUBLISHER, attr, offsetof(LdaPublisherItem, field), sizeof(((LdaPublisherItem*)0)->field)}
/* clang-format on */

static const AttrMap kAttrs[] = {
    P("ostrel-KelConnectionName", InitializationAttributes_connectionName),
    P("ostrel-KelConnectionMode", InitializationAttributes_connectionMode),
    P("ostrel-KelConnectionType", InitializationAttributes_connectionType),
    P("ostrel-KelClientChannel", InitializationAttributes_clientChannelName),
    P("ostrel-KelClientTCPServerAddress", InitializationAttributes_clientTCPServerAddress),
    P("ostrel-KelTrustedOption", InitializationAttributes_trustedOption),
    P("ostrel-KelSyncpoint", GeneralAttributes_syncpoint),
    P("ostrel-KelMessageContext", GeneralAttributes_messageContext),

    S(SUB_PUBLISH, "ostrel-KelRetain", PublishAttributes_retain),
    S(SUB_PUBLISH, "ostrel-KelOthersOnly", PublishAttributes_pubToOthersOnly),
    S(SUB_PUBLISH, "ostrel-KelSuppressReg", PublishAttributes_suppressReg),
    S(SUB_PUBLISH, "ostrel-KelPubLocal", PublishAttributes_pubLocal),
    S(SUB_PUBLISH, "ostrel-KelDirect", PublishAttributes_direct),
    S(SUB_PUBLISH, "ostrel-KelAnonymous", PublishAttributes_anonymousReg),
    S(SUB_PUBLISH, "ostrel-KelCorrelAsId", PublishAttributes_useCorrelIdAsId),

    S(SUB_SUBSCRIBE, "ostrel-KelSubLocal", SubscribeAttributes_subLocal),
    S(SUB_SUBSCRIBE, "ostrel-KelNewPubsOnly", SubscribeAttributes_newPubsOnly),
    S(SUB_SUBSCRIBE, "ostrel-KelPubOnReqOnly", SubscribeAttributes_pubOnReqOnly),
    S(SUB_SUBSCRIBE, "ostrel-KelInformIfRet", SubscribeAttributes_informIfRet),
    S(SUB_SUBSCRIBE, "ostrel-KelUnsubAll", SubscribeAttributes_unsubscribeAll),
    S(SUB_SUBSCRIBE, "ostrel-KelAnonymous", SubscribeAttributes_anonymousReg),
    S(SUB_SUBSCRIBE, "ostrel-KelCorrelAsId", SubscribeAttributes_useCorrelIdAsId),
    S(SUB_SUBSCRIBE, "ostrel-KelDeliveryPersistence", SubscribeAttributes_deliveryPersistence),
    S(SUB_SUBSCRIBE, "ostrel-KelSubscriptionPoint", SubscribeAttributes_subscriptionPoint),

    S(SUB_RECEIVE, "ostrel-KelImplicitOpen", ReceiveAttributes_implicitOpen),
    S(SUB_RECEIVE, "ostrel-KelLeaveOpen", ReceiveAttributes_leaveOpen),
    S(SUB_RECEIVE, "ostrel-KelCloseDelete", ReceiveAttributes_closeDelete),
    S(SUB_RECEIVE, "ostrel-KelWaitInterval", ReceiveAttributes_waitInterval),
    S(SUB_RECEIVE, "ostrel-KelWaitIntervalReadOnly", ReceiveAttributes_waitIntervalReadonly),
    S(SUB_RECEIVE, "ostrel-KelConvert", ReceiveAttributes_convert),
    S(SUB_RECEIVE, "ostrel-KelWaitForWholeGroup", ReceiveAttributes_waitForWholeGroup),
    S(SUB_RECEIVE, "ostrel-KelHandlePoisonMessage", ReceiveAttributes_handlePoisonMessage),
    S(SUB_RECEIVE, "ostrel-KelAcceptTruncatedMsg", ReceiveAttributes_acceptTruncatedMessages),
    S(SUB_RECEIVE, "ostrel-KelOpenShared", ReceiveAttributes_openShared),
    S(SUB_RECEIVE, "ostrel-KelFileDisposition", ReceiveAttributes_fileDisposition),

    S(SUB_SEND, "ostrel-KelImplicitOpen", SendAttributes_implicitOpen),
    S(SUB_SEND, "ostrel-KelLeaveOpen", SendAttributes_leaveOpen),
    S(SUB_SEND, "ostrel-KelPriority", SendAttributes_priority),
    S(SUB_SEND, "ostrel-KelPersistence", SendAttributes_persistence),
    S(SUB_SEND, "ostrel-KelExpiry", SendAttributes_expiry),
    S(SUB_SEND, "ostrel-KelRetryCount", SendAttributes_retryCount),
    S(SUB_SEND, "ostrel-KelRetryInterval", SendAttributes_retryInterval),
    S(SUB_SEND, "ostrel-KelNewCorrelId", SendAttributes_newCorrelId),
    S(SUB_SEND, "ostrel-KelResponseCorrelId", SendAttributes_responseCorrelId),
    S(SUB_SEND, "ostrel-KelExceptionAction", SendAttributes_exceptionAction),
    S(SUB_SEND, "ostrel-KelReportData", SendAttributes_reportData),
    S(SUB_SEND, "ostrel-KelReportTypeException", SendAttributes_reportTypeException),
    S(SUB_SEND, "ostrel-KelReportTypeCOA", SendAttributes_reportTypeCOA),
    S(SUB_SEND, "ostrel-KelReportTypeCOD", SendAttributes_reportTypeCOD),
    S(SUB_SEND, "ostrel-KelReportTypeExpiry", SendAttributes_reportTypeExpiry),
    S(SUB_SEND, "ostrel-KelSegmentation", SendAttributes_segmentation),
    S(SUB_SEND, "ostrel-KelSplitFile", SendAttributes_splitFile),
    S(SUB_SEND, "ostrel-KelFileRecordLength", SendAttributes_fileRecordLength),
    S(SUB_SEND, "ostrel-KelBindOnOpen", SendAttributes_bindOnOpen),
    S(SUB_SEND, "ostrel-KelApplicationGroup", SendAttributes_applicationGroup),

    SV("ostrel-KelServiceType", ServicePoint_serviceType),
    SV("ostrel-KelDefinitionType", ServicePoint_definitionType),
    SV("ostrel-KelModelQName", ServicePoint_modelQueueName),
    SV("ostrel-KelDynamicQueuePrefix", ServicePoint_dynamicQueuePrefix),
    SV("ostrel-KelDefaultFormat", ServicePoint_defaultFormat),
    SV("ostrel-KelEncoding", ServicePoint_encoding),
    SV("ostrel-KelSimulatedGroupSupport", ServicePoint_simulatedGroupSupport),
    SV("ostrel-KelDefaultMCDDomain", ServicePoint_defaultMCDDomain),
    SV("ostrel-KelDefaultMCDFormat", ServicePoint_defaultMCDFormat),
    SV("ostrel-KelDefaultMCDSet", ServicePoint_defaultMCDSet),
    SV("ostrel-KelDefaultMCDType", ServicePoint_defaultMCDType),
    SV("ostrel-KelCustomParameters", ServicePoint_customParameters),
    SV("ostrel-KelQName", ServicePoint_queueName),
    SV("ostrel-KelQMgrName", ServicePoint_queueMgrName),
    SV("ostrel-KelCcsid", ServicePoint_CCSID),

    H("ostrel-KelLibrary", PolicyHandler_library),
    H("ostrel-KelInitParms", PolicyHandler_initialParameters),

    SB("ostrel-KelReceiverRefID", receiverRef),
    SB("ostrel-KelReceiverRefName", receiverName),
    SB("ostrel-KelSenderRefID", senderRef),
    SB("ostrel-KelSenderRefName", senderName),

    PB("ostrel-KelSenderRefID", senderRef),
    PB("ostrel-KelSenderRefName", senderName),
};

/* Copies the last value of an attribute into a text field of the record. */
static void copyLast(char* field, size_t width, char** values) {
    /* Each value is written to the same field in turn, so the last one stays. With a NULL array or
       no values the field keeps what it had, which in a new record is zeros. */
    for (int i = 0; values && values[i]; i++)
        LdaSlotCopy(field, width, values[i], strlen(values[i]));
}

/* Handles the three attributes whose fields sit in the common LdaItem head, which is why they have
   no rows in kAttrs. Names are compared without regard to case, as LDAP attribute names are
   case-insensitive. */
static void fillHead(LdaItem* item, const char* attr, char** values) {
    if (strcasecmp(attr, "ostrel-KelName") == 0)
        copyLast(item->name, sizeof item->name, values);
    else if (strcasecmp(attr, "ostrel-KelID") == 0)
        copyLast(item->id, sizeof item->id, values);
    else if (strcasecmp(attr, "description") == 0)
        copyLast(item->description, sizeof item->description, values);
}

/* Looks for the row with this kind and attribute and copies into the field it describes. An
   attribute without a row is passed over silently, so getItemImpl can offer it names such as
   objectClass or those fillHead has already taken. */
static void fillMapped(void* record, int kind, const char* attr, char** values) {
    for (size_t i = 0; i < sizeof kAttrs / sizeof kAttrs[0]; i++)
        if (kAttrs[i].kind == kind && strcasecmp(kAttrs[i].attr, attr) == 0) {
            copyLast((char*)record + kAttrs[i].offset, kAttrs[i].width, values);
            return;
        }
}

/* Invocations in value order: "handler name;parameters" paired with the handler references. */
static int fillInvocations(LdaPolicyItem* p, char** calls, char** refs) {
    /* Points at the link to fill next: first the head in the record, later the next field of the
       newest node. Appending this way keeps the order of the values without walking the chain
       again. */
    LdaInvocation** tail = &p->invocations;
    int nrefs = 0;
    while (refs && refs[nrefs]) nrefs++;
    for (int i = 0; calls && calls[i]; i++) {
        LdaInvocation* n = calloc(1, sizeof *n);
        /* Nodes made so far are already linked into the record, so nothing is released here;
           getItemImpl frees them with the item. */
        if (n == NULL) return -1;
        /* The split is at the first semicolon, so "H1;a=1;b=2" gives the handler name "H1" and the
           parameters "a=1;b=2". A value without a semicolon is all name, and its parameters stay
           zero. */
        const char* semi = strchr(calls[i], ';');
        size_t nameLen = semi ? (size_t)(semi - calls[i]) : strlen(calls[i]);
        LDA_SLOT_SET(n->handlerName, calls[i], nameLen);
        if (semi) LDA_SLOT_SET(n->parameters, semi + 1, strlen(semi + 1));
        /* With three calls and two references the third node keeps an empty handlerRef. References
           beyond the number of calls are dropped, as the loop runs over the calls. */
        if (i < nrefs) LDA_SLOT_SET(n->handlerRef, refs[i], strlen(refs[i]));
        *tail = n;
        tail = &n->next;
        p->invocationCount++;
    }
    return 0;
}

/* Members in value order: ids paired with names by position. */
static int fillMembers(LdaDistListItem* d, char** ids, char** names) {
    LdaServicePointRef** tail = &d->servicePoints;
    int ni = 0, nn = 0;
    while (ids && ids[ni]) ni++;
    while (names && names[nn]) nn++;
    /* Runs to the longer of the two lists, unlike fillInvocations: three ids and two names give
       three nodes, the third with an href and an empty title. */
    for (int i = 0; i < (ni > nn ? ni : nn); i++) {
        LdaServicePointRef* n = calloc(1, sizeof *n);
        if (n == NULL) return -1;
        if (i < nn) LDA_SLOT_SET(n->title, names[i], strlen(names[i]));
        if (i < ni) LDA_SLOT_SET(n->href, ids[i], strlen(ids[i]));
        *tail = n;
        tail = &n->next;
        d->servicePointCount++;
    }
    return 0;
}

/* Finds the kind of settings a sub-entry holds from its objectClass values, or 0 when none of the
   four names is among them. The order of names must follow the SUB_ enum, because the index is
   added to SUB_PUBLISH: index 2, the receive class, gives 102, which is SUB_RECEIVE. */
static int subentryKind(LDAP* ld, LDAPMessage* e) {
    static const char* const names[] = {"ostrel-KelPublishAttributes",
                                        "ostrel-KelSubscribeAttributes",
                                        "ostrel-KelReceiveAttributes", "ostrel-KelSendAttributes"};
    int kind = 0;
    char** v = ldap_get_values(ld, e, "objectClass");
    for (int i = 0; v && v[i] && !kind; i++)
        for (int k = 0; k < 4; k++)
            if (strcasecmp(v[i], names[k]) == 0) kind = SUB_PUBLISH + k;
    if (v) ldap_value_free(v);
    return kind;
}

/* The send, receive, publish and subscribe settings from the policy's sub-entries. */
static int fillPolicySettings(LdaState* s, LdaPolicyItem* p, LDAPMessage* entry) {
    /* The sub-entries are looked up by the policy's own DN. Without one there is nothing to search
       under, and the policy is returned without these settings. */
    char* dn = ldap_get_dn(LD(s), entry);
    if (dn == NULL) return 0;
    LDAPMessage* res = NULL;
    /* One level below the policy, with all user attributes. The code is brought into the classic
       range before it is tested or recorded; server codes such as LDAP_NO_SUCH_OBJECT are positive
       and pass through unchanged. */
    int rc = ldapx_result(
        ldap_search_s(LD(s), dn, LDAP_SCOPE_ONELEVEL, "(objectclass=*)", NULL, 0, &res));
    ldap_memfree(dn);
    if (rc != 0) {
        /* A failed search can still hand back a result message, which has to be freed as well. */
        if (res) ldap_msgfree(res);
        /* A missing object counts as a policy without settings, not as a failure. */
        if (rc == LDAP_NO_SUCH_OBJECT) return 0;
        return MapLdapError(LdaFail(s, rc));
    }
    for (LDAPMessage* e = ldap_first_entry(LD(s), res); e; e = ldap_next_entry(LD(s), e)) {
        int kind = subentryKind(LD(s), e);
        /* Children that are not one of the four settings classes are skipped, so they cannot write
           into the policy's fields. */
        if (!kind) continue;
        BerElement* ber = NULL;
        for (char* a = ldap_first_attribute(LD(s), e, &ber); a;
             a = ldap_next_attribute(LD(s), e, ber)) {
            char** v = ldap_get_values(LD(s), e, a);
            fillMapped(p, kind, a, v);
            if (v) ldap_value_free(v);
            ldap_memfree(a);
        }
        /* The 0 keeps ber_free from releasing the buffer, which belongs to the result message. */
        if (ber) ber_free(ber, 0);
    }
    ldap_msgfree(res);
    return 0;
}

/* Builds the record for the list's current entry without moving the list on. *out is set only on
   full success, and the item then belongs to the caller, who releases it with LdaFreeItemData and
   the same type. A result of 0 with *out NULL means there was no item to give; a non-zero result
   means that a chain could not be allocated or that the search for the policy's settings failed. */
static int getItemImpl(LdaState* s, LdaSearchList* list, LdaItem** out) {
    *out = NULL;
    if (list == NULL || list->current == NULL || s->ld == NULL) return 0;
    int type = list->type;
    LdaItem* item = LdaNewItem(type);
    if (item == NULL) return 0; /* an entry of none of the six kinds gives no item */
    LDAPMessage* e = list->current;
    char **calls = NULL, **refs = NULL, **ids = NULL, **names = NULL;
    BerElement* ber = NULL;
    for (char* a = ldap_first_attribute(LD(s), e, &ber); a;
         a = ldap_next_attribute(LD(s), e, ber)) {
        char** v = ldap_get_values(LD(s), e, a);
        /* Set for the four value arrays that are needed in pairs. Attributes may arrive in either
           order, so these arrays are held until the loop has ended and only then matched by
           position; the rest are used and freed at once. */
        int kept = 0;
        if (type == LDA_TYPE_POLICY && strcasecmp(a, "ostrel-KelHandlerInvocation") == 0)
            calls = v, kept = 1;
        else if (type == LDA_TYPE_POLICY && strcasecmp(a, "ostrel-KelHandlerRef") == 0)
            refs = v, kept = 1;
        else if (type == LDA_TYPE_DISTLIST && strcasecmp(a, "ostrel-KelServicePointIDs") == 0)
            ids = v, kept = 1;
        else if (type == LDA_TYPE_DISTLIST && strcasecmp(a, "ostrel-KelServicePoints") == 0)
            names = v, kept = 1;
        else {
            fillHead(item, a, v);
            fillMapped(item, type, a, v);
        }
        if (v && !kept) ldap_value_free(v);
        ldap_memfree(a);
    }
    if (ber) ber_free(ber, 0);
    int rc = 0;
    /* The chains are built after the loop, when both arrays of a pair are known. The sub-entry
       search also runs here, once the walk over the entry's attributes is done, and is skipped if
       the invocations failed. */
    if (type == LDA_TYPE_POLICY) {
        if (fillInvocations((LdaPolicyItem*)item, calls, refs) != 0) rc = 1;
        if (rc == 0) rc = fillPolicySettings(s, (LdaPolicyItem*)item, e);
    } else if (type == LDA_TYPE_DISTLIST) {
        if (fillMembers((LdaDistListItem*)item, ids, names) != 0) rc = 1;
    }
    if (calls) ldap_value_free(calls);
    if (refs) ldap_value_free(refs);
    if (ids) ldap_value_free(ids);
    if (names) ldap_value_free(names);
    if (rc != 0) {
        /* Also frees a partly built chain, since its nodes were linked in as they were made. */
        LdaFreeItemData(type, item);
        return rc;
    }
    *out = item;
    return 0;
}

/* Traced entry point around getItemImpl. A NULL out gives 1, and the exit trace is written on that
   path too. */
int LdaGetSearchItem(LdaState* s, LdaSearchList* list, LdaItem** out) {
    LdaTraceEntry("LdaGetSearchItem");
    int rc = out ? getItemImpl(s, list, out) : 1;
    LdaTraceExit("LdaGetSearchItem", rc);
    return rc;
}

/* ---- state from a repository name ---------------------------------------------------- */

static void freeSecret(char* p) {
    /* explicit_bzero is used because a plain memset just before free may be optimised away. The
       text must still end in its NUL, as strlen sets how much is wiped. */
    if (p) {
        explicit_bzero(p, strlen(p));
        free(p);
    }
}

LdaPrivate* LdaPrivateOf(LdaState* s) {
    /* The block counts as the layer's own only when the mark and the pointer are both there.
       Otherwise urlDesc is overwritten without being freed. */
    if (s->reserved == LDA_PRIVATE_MARK && s->urlDesc != NULL) return s->urlDesc;
    LdaPrivate* u = calloc(1, sizeof *u);
    if (u == NULL) return NULL;
    u->guard.seconds = LDA_TIME_LIMIT_DEFAULT;
    s->urlDesc = u;
    s->reserved = LDA_PRIVATE_MARK;
    return u;
}

/* guardWait raises timedOut inside libldap's I/O, where only a general failure comes back. With
   the flag up, a code such as 81 is returned as 85 (LDAPX_TIMEOUT) and the flag is cleared, so a
   later failure for another reason keeps its own code. States without a private block get their
   code back unchanged. */
int LdaResultOf(LdaState* s, int rc) {
    if (rc == 0 || s->reserved != LDA_PRIVATE_MARK || s->urlDesc == NULL) return rc;
    LdapxGuard* g = &s->urlDesc->guard;
    if (!g->timedOut) return rc;
    g->timedOut = 0; /* taken into this failure; the next call starts afresh */
    return LDAPX_TIMEOUT;
}

/* Releases the private block and what it owns. The connection must be unbound first, since libldap
   holds a pointer to the callback record in the block's guard. A second call does nothing, because
   the mark and the pointer are cleared at the end. */
void LdaFreeUrlInfo(LdaState* s) {
    if (s->reserved != LDA_PRIVATE_MARK || s->urlDesc == NULL) return;
    LdaPrivate* u = s->urlDesc;
    /* A field is cleared only while it still points into the block. One that the caller has since
       set to a text of its own is left alone and not freed. */
    if (s->host == u->host) s->host = NULL;
    if (s->base == u->base) s->base = NULL;
    if (s->bindDn == u->bindDn) s->bindDn = NULL;
    if (s->password == u->password) s->password = NULL;
    if (s->mechanism == u->mechanism) s->mechanism = NULL;
    if (s->keyRing == u->keyRing) s->keyRing = NULL;
    if (s->keyLabel == u->keyLabel) s->keyLabel = NULL;
    if (u->lud) ldap_free_urldesc(u->lud);
    free(u->host);
    free(u->base);
    free(u->bindDn);
    freeSecret(u->password);
    free(u->mechanism);
    free(u->keyRing);
    free(u->keyLabel);
    free(u);
    s->urlDesc = NULL;
    s->reserved = 0;
}

/* The first line of a password file, without its line end. */
static char* readPasswordFile(const char* path) {
    FILE* f = fopen(path, "r");
    if (f == NULL) return NULL;
    char buf[1024];
    char* r = NULL;
    /* An empty file yields NULL, which makes LdaInit fail, while an empty first line yields an
       empty password. */
    if (fgets(buf, sizeof buf, f)) {
        buf[strcspn(buf, "\r\n")] = '\0';
        r = strdup(buf);
    }
    /* The stack copy is wiped whether or not a line was read; the returned copy is wiped later by
       freeSecret. */
    explicit_bzero(buf, sizeof buf);
    fclose(f);
    return r;
}

/* Trace of the core library's extension services when kltldap is loaded into its process. */
static void (*g_extEntry)(int, const char*, int);
static void (*g_extExit)(int, const char*, int, int);
static void (*g_extText)(int, const char*);
/* These adapt the hooks' signatures to the core functions, which take one more leading argument.
   They call through the pointers unchecked, so each may be installed only when its lookup
   succeeded. */
static void extEntry(const char* n, int l) { g_extEntry(0, n, l); }
static void extExit(const char* n, int l, int rc) { g_extExit(0, n, l, rc); }
static void extText(const char* t) { g_extText(0, t); }

static void hookCoreTrace(void) {
    static int done;
    if (done) return;
    /* Set before the lookup, so it is tried once per process whatever it finds. */
    done = 1;
    *(void**)&g_extEntry = dlsym(RTLD_DEFAULT, "klExtTraceEntry");
    *(void**)&g_extExit = dlsym(RTLD_DEFAULT, "klExtTraceExit");
    *(void**)&g_extText = dlsym(RTLD_DEFAULT, "klExtTraceText");
    LdaTraceHooks h = {g_extEntry ? extEntry : NULL, g_extExit ? extExit : NULL,
                       g_extText ? extText : NULL};
    /* When none of the three functions is found, hooks that were set earlier stay in place. */
    if (h.entry || h.exit || h.text) LdaSetTraceHooks(&h);
}

/* The time limit of an "x-timeout" value: whole seconds, 1 to LDA_TIME_LIMIT_MAX; 0 when the
   value is none of these. */
static int timeLimit(const char* val) {
    char* end = NULL;
    long v = strtol(val, &end, 10);
    /* The whole text must be a number: "30s" stops at the 's' and gives 0, and an empty value
       leaves end at val and gives 0 too. The range is checked on the long, before the cast to int. */
    return end != val && *end == '\0' && v >= 1 && v <= LDA_TIME_LIMIT_MAX ? (int)v : 0;
}

/* An extension's name as the trace may show it: a value could be a secret, and so could a
   text without '=' that is no extension name at all. */
static void reportUnknown(const LdaState* s, const char* ext, size_t nlen) {
    /* Only 1 to 32 letters, digits, '-' and '.' are shown: "x-foo" is named in the trace, "my
       word" is not because of its space. The value after '=' is never passed on. */
    int plain = nlen > 0 && nlen <= 32;
    for (size_t i = 0; plain && i < nlen; i++)
        plain = isalnum((unsigned char)ext[i]) || ext[i] == '-' || ext[i] == '.';
    if (plain)
        LdaReport(s, "Unknown extension %.*s of the directory name ignored", (int)nlen, ext);
    else
        LdaReport(s, "An unknown extension of the directory name ignored (its text not shown)");
}

/* Applies one URL extension ("name=value", '!' marking a critical one). 0, or -1 when a
   critical extension is unknown or a value is unusable. */
static int applyExtension(LdaState* s, LdaPrivate* u, const char* ext) {
    int critical = ext[0] == '!';
    if (critical) ext++;
    /* The first '=' ends the name, so "!bindname=cn=admin" is critical, with the name "bindname"
       and the value "cn=admin". Without '=' the value is empty. */
    const char* eq = strchr(ext, '=');
    size_t nlen = eq ? (size_t)(eq - ext) : strlen(ext);
    const char* val = eq ? eq + 1 : "";
#define IS(name) (nlen == strlen(name) && strncasecmp(ext, name, nlen) == 0)
    if (IS("bindname")) {
        /* An extension may be given twice, so the earlier text is freed first and the last one
           counts. State and block share one copy, which the block owns. */
        free(u->bindDn);
        s->bindDn = u->bindDn = strdup(val);
    } else if (IS("x-bindpwfile")) {
        freeSecret(u->password);
        s->password = u->password = readPasswordFile(val);
        if (s->password == NULL) return -1;
    } else if (IS("x-version")) {
        int v = atoi(val);
        if (v != 2 && v != 3) return -1;
        s->version = v;
    } else if (IS("x-ssl")) {
        /* A bare "x-ssl" or a non-zero number turns SSL on, and "x-ssl=0" turns it off. */
        s->ssl = (val[0] == '\0' || atoi(val) != 0);
    } else if (IS("x-cafile")) {
        free(u->keyRing);
        s->keyRing = u->keyRing = strdup(val);
    } else if (IS("x-certfile")) {
        free(u->keyLabel);
        s->keyLabel = u->keyLabel = strdup(val);
    } else if (IS("x-mech")) {
        free(u->mechanism);
        s->mechanism = u->mechanism = strdup(val);
    } else if (IS("x-debug")) {
        s->debug = atoi(val);
    } else if (IS("x-timeout")) {
        u->guard.seconds = timeLimit(val);
        /* An unusable limit is refused even without '!', as ldapx_guard accepts only a positive
           number of seconds. */
        if (u->guard.seconds == 0) return -1;
    } else if (critical) {
        return -1;
    } else {
        reportUnknown(s, ext, nlen);
    }
#undef IS
    return 0;
}

/* Rebuilds the state from a name. It reads ld, reserved and urlDesc before setting anything, so
   these must hold valid values even on a first call. After a failure the private block can remain
   attached with what was parsed so far; LdaFreeUrlInfo or the next LdaInit releases it. */
static int initImpl(LdaState* s, const char* name) {
    if (s->ld != NULL) ldap_unbind(LD(s)); /* the connection's guard is freed below */
    /* Finds the old block through the state's own fields, so it has to run before they are set
       afresh. */
    LdaFreeUrlInfo(s);
    LdaStateDefaults(s);
    if (name == NULL || strncasecmp(name, "ldap://", 7) != 0) return 1;
    char* url = strdup(name);
    if (url == NULL) return 1;
    for (int i = 0; i < 4; i++) url[i] = (char)tolower((unsigned char)url[i]);
    LdaPrivate* u = LdaPrivateOf(s);
    if (u == NULL) {
        free(url);
        return 1;
    }
    int rc = ldap_url_parse(url, &u->lud);
    free(url);
    if (rc != LDAP_URL_SUCCESS) return 1;
    /* The extensions go before the port, because x-ssl decides which default port applies below. */
    for (char** e = u->lud->lud_exts; e && *e; e++)
        if (applyExtension(s, u, *e) != 0) return 1;
    if (u->lud->lud_host && u->lud->lud_host[0]) s->host = u->host = strdup(u->lud->lud_host);
    /* A port above 0 from the parsed name wins; otherwise it is 636 with SSL and 389 without. */
    s->port = u->lud->lud_port > 0 ? u->lud->lud_port : (s->ssl ? 636 : 389);
    if (u->lud->lud_dn && u->lud->lud_dn[0]) s->base = u->base = strdup(u->lud->lud_dn);
    return 0;
}

int LdaInit(LdaState* s, const char* repositoryName) {
    /* Comes before the first trace call, so that this call's own entry already reaches the core
       library's trace. */
    hookCoreTrace();
    LdaTraceEntry("LdaInit");
    int rc = s ? initImpl(s, repositoryName) : 1;
    LdaTraceExit("LdaInit", rc);
    return rc;
}
