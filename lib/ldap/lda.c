/* LDAP access layer: connection and bind, root entry and base, repository container, search,
   classification of entries, delete, disconnection, and the exit-code mapping. */
#include "lda.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "ldapriv.h"

/* Typed view of the state's connection; it may be NULL, so functions that can run unconnected test
   s->ld first. */
#define LD(s) ((LDAP*)(s)->ld)

/* Passing NULL to a %s conversion is undefined, so optional texts go through this before they
   reach LdaReport. */
static const char* orNull(const char* t) { return t ? t : "NULL"; }

/* Object classes of the six item types, indexed by type. */
static const char* const kClassOfType[8] = {NULL,
                                            NULL,
                                            "ostrel-KelPolicy",
                                            "ostrel-KelServicePoint",
                                            "ostrel-KelPolicyHandler",
                                            "ostrel-KelSubscriber",
                                            "ostrel-KelPublisher",
                                            "ostrel-KelDistributionList"};

/* Search filters indexed by item type 0 to 7; type 1 is a presence test on the id. Each is a
   complete parenthesised filter, so searchImpl can send it alone or place it inside an "(&...)". */
static const char* const kTypeFilter[8] = {"(objectclass=*)",
                                           "(ostrel-KelID=*)",
                                           "(objectclass=ostrel-KelPolicy)",
                                           "(objectclass=ostrel-KelServicePoint)",
                                           "(objectclass=ostrel-KelPolicyHandler)",
                                           "(objectclass=ostrel-KelSubscriber)",
                                           "(objectclass=ostrel-KelPublisher)",
                                           "(objectclass=ostrel-KelDistributionList)"};

/* The attribute sub-entries of a policy, by object class. (A substring assertion on
   objectClass matches nothing on most servers, so the classes are named one by one.) */
#define LDA_SUBENTRY_FILTER                                                                  \
    "(|(objectclass=ostrel-KelPublishAttributes)(objectclass=ostrel-KelSubscribeAttributes)" \
    "(objectclass=ostrel-KelReceiveAttributes)(objectclass=ostrel-KelSendAttributes))"

/* Joins two texts in a new buffer that the caller frees; NULL when memory runs out. Neither
   argument may be NULL. */
static char* concat(const char* a, const char* b) {
    size_t la = strlen(a), lb = strlen(b);
    char* r = malloc(la + lb + 1);
    if (r) {
        memcpy(r, a, la);
        /* lb + 1 takes the terminating NUL of b along. */
        memcpy(r + la, b, lb + 1);
    }
    return r;
}

/* For a fresh or already disconnected state only: the memset overwrites owned pointers such as
   defaultBase without freeing them. The host set here is a string literal, so it must be neither
   written to nor freed. */
void LdaStateDefaults(LdaState* s) {
    memset(s, 0, sizeof *s);
    s->host = (char*)"localhost";
    s->hopLimit = 10;
    s->port = 389;
    s->referrals = 1;
    s->version = 3;
    s->updateMode = 1;
    s->cimSchema = 1;
}

/* Turns an LDAP result code into the tool's exit code by ranges, for example 32 (no such object)
   gives 12, 49 (invalid credentials) gives 14 and 81 (server down) gives 16. Anything not listed
   ends as 99, a value the bind code relies on to recognise an unmapped failure and put a more
   specific code in its place. */
int MapLdapError(int rc) {
    if (rc == 0 || rc == 112) return 0;
    if (rc == 1 || rc == 2 || (rc >= 16 && rc <= 21) || rc == 32 || rc == 33 ||
        (rc >= 64 && rc <= 70))
        return 12;
    if (rc == 7 || rc == 8 || rc == 50) return 26;
    if (rc == 34) return 15;
    if (rc == 48 || rc == 49) return 14;
    if ((rc >= 51 && rc <= 54) || rc == 81) return 16;
    if (rc == 90 || rc == 99) return 1;
    if (rc == 96) return 11;
    if (rc == 97) return 24;
    if (rc == 98) return 25;
    if (rc == LDAPX_TIMEOUT) return 27;
    if (rc >= 113 && rc <= 115) return 6;
    if (rc == 116 || rc == 117) return 10;
    if (rc == 118) return 9;
    if (rc == 119) return 2;
    if (rc == 120) return 3;
    if ((rc >= 160 && rc <= 163) || (rc >= 176 && rc <= 178) || (rc >= 192 && rc <= 196)) return 20;
    if (rc == 208) return 7;
    return 99;
}

/* The default branch still splits by range: a reason of 12 gives 4, while 17 gives 6. Reason 16
   has its own case and gives 2. */
int MapSSLError(int reason) {
    switch (reason) {
        case 0: return 0;
        case 1:
        case 2:
        case 3:
        case 6:
        case 7:
        case 8:
        case 16:
        case 119: return 2;
        case 4:
        case 120: return 3;
        case 5: return 1;
        case 105: return 5;
        default: return (reason >= 9 && reason <= 15) ? 4 : 6;
    }
}

/* ---- connect ------------------------------------------------------------------------ */

static int bindFailed(LdaState* s, int rc, int unmapped) {
    /* Maps what LdaFail returns and not rc itself, because LdaFail may replace the code with the
       time-out code. The caller's unmapped value stands in for 99 only: with unmapped 19, code 49
       still gives 14, but 80 gives 19. */
    int m = MapLdapError(LdaFail(s, rc));
    return m == 99 ? unmapped : m;
}

/* A connection handle with the state's time limit on it; NULL when either cannot be had. */
static LDAP* guarded(LdaState* s, LDAP* ld) {
    LdaPrivate* p = ld ? LdaPrivateOf(s) : NULL;
    /* Clears what an earlier connection left behind; handshakeFailed reads these flags later and
       must see only this attempt. */
    if (p != NULL) p->guard.connected = p->guard.timedOut = 0;
    if (p == NULL || ldapx_guard(ld, &p->guard) != 0) {
        /* The handle is released here, so a caller that gets NULL has nothing to unbind. */
        if (ld) ldap_unbind(ld);
        return NULL;
    }
    return ld;
}

/* The connection stood and the first request over SSL found the server gone: the secure
   session could not be made (a certificate not trusted, no TLS spoken on that port). */
static int handshakeFailed(LdaState* s, int rc) {
    const LdaPrivate* p = s->urlDesc;
    /* A wait that ran out is excluded, so that a slow server is reported as a time-out and not as
       a failed handshake. */
    return s->ssl && rc == 81 && p != NULL && p->guard.connected && !p->guard.timedOut;
}

/* Runs in a fixed order: SSL environment (version 3), handle with time limit, options, character
   set, TLS start (version 2), bind, root entry. Failures before the handle is stored in s->ld
   leave the state unconnected; later ones return with s->ld still set, and LdaDisc has to release
   it. */
static int connectImpl(LdaState* s) {
    LDAP* ld = NULL;
    int rc;
    if (s->ssl && s->version == 3) {
        /* The environment is consulted only when no key ring was given. The text belongs to the
           environment, so nothing may free keyRing on the strength of this assignment. */
        if (s->keyRing == NULL) s->keyRing = getenv("SSL_KEYRING");
        LdaReport(s, "ldap_ssl_client_init( %s, %s, 0, &failureReasonCode )", orNull(s->keyRing),
                  s->keyRingPassword ? "****" : "NULL");
        int reason = 0;
        rc = ldap_ssl_client_init(s->keyRing, s->keyRingPassword, 0, &reason);
        /* An SSL library already initialised by an earlier connection counts as success, which
           lets one process connect more than once. */
        if (rc != 0 && rc != LDAPX_SSL_ALREADY_INITIALIZED) {
            LdaFail(s, rc);
            /* The SSL reason is the more precise cause and wins when there is one; LdaFail has
               still recorded rc in lastRc. */
            return reason != 0 ? MapSSLError(reason) : MapLdapError(rc);
        }
    }

    if (s->version == 3 && s->ssl) {
        LdaReport(s, "ldap_ssl_init( %s, %d, %s )", orNull(s->host), s->port, orNull(s->keyLabel));
        ld = guarded(s, ldap_ssl_init(s->host, s->port, s->keyLabel));
        if (ld == NULL) {
            int ext = 0;
            /* There is no handle to ask at this point, so the extended error is read with NULL. */
            ldapx_get_option(NULL, LDAPX_OPT_EXT_ERROR, &ext);
            LdaReport(s, "ldap_ssl_init failed. The extended error is %d", ext);
            return 6;
        }
    } else if (s->version == 3) {
        LdaReport(s, "ldap_init(%s, %d)", orNull(s->host), s->port);
        ld = guarded(s, ldap_init(s->host, s->port));
        if (ld == NULL) {
            LdaReport(s, "ldap_init failed");
            return 17;
        }
    } else {
        LdaReport(s, "ldap_open( %s, %d )", orNull(s->host), s->port);
        /* ldap_open: the handle, its time limit, then the connection */
        ld = guarded(s, ldap_init(s->host, s->port));
        /* ldap_init does not contact the server. Connecting explicitly lets an unreachable server
           fail here with 18 and not at the bind. */
        if (ld != NULL && ldap_connect(ld) != LDAP_SUCCESS) {
            ldap_unbind(ld);
            ld = NULL;
        }
        if (ld == NULL) {
            LdaReport(s, "ldap_open failed");
            return 18;
        }
    }
    /* From here on the state owns the connection. */
    s->ld = ld;

    /* These options must be set before the bind, which is the first LDAP operation sent and has to
       use the chosen protocol version. */
    ldapx_set_option(ld, LDAPX_OPT_PROTOCOL_VERSION, s->version);
    ldapx_set_option(ld, LDAPX_OPT_DEBUG, s->debug); /* never with packet dumps */
    ldapx_set_option(ld, LDAPX_OPT_DEREF, s->deref);
    ldapx_set_option(ld, LDAPX_OPT_REFHOPLIMIT, s->hopLimit);
    ldapx_set_option(ld, LDAPX_OPT_REFERRALS, s->referrals);

    if (s->charset) {
        if (ldap_set_iconv_local_charset(s->charset) != 0) {
            LdaReport(s, "unsupported charset %s", s->charset);
            return 8;
        }
        ldapx_set_option(ld, LDAPX_OPT_UTF8_IO, 0);
    }

    /* Version 2 has a plain connection at this point. TLS must start before the bind below, or the
       password would travel unencrypted. */
    if (s->ssl && s->version == 2) {
        if (s->keyRing == NULL) s->keyRing = getenv("SSL_KEYRING");
        LdaReport(s, "ldap_ssl_start(pLda->ld, %s, %s, %s)", orNull(s->keyRing),
                  s->keyRingPassword ? "****" : "NULL", orNull(s->keyLabel));
        rc = ldap_ssl_start(ld, s->keyRing, s->keyRingPassword, s->keyLabel);
        if (rc != 0) return MapLdapError(LdaFail(s, rc));
    }

    if (s->version == 3 && s->mechanism == NULL) {
        LdaReport(s, "ldap_simple_bind(pLda->ld, %s, '%s')", orNull(s->bindDn), "****");
        rc = ldapx_result(ldap_simple_bind_s(ld, s->bindDn, s->password ? s->password : ""));
        /* The code is replaced before LdaFail sees it, so lastRc, the reported text and the exit
           code all describe the handshake and not a lost server. */
        if (handshakeFailed(s, rc)) rc = LDAPX_SSL_HANDSHAKE_FAILED;
        if (rc != 0) {
            rc = LdaFail(s, rc);
            if (s->ssl) {
                int ext = 0;
                ldapx_get_option(ld, LDAPX_OPT_EXT_ERROR, &ext);
                LdaReport(s, "Attempted communication over SSL");
                LdaReport(s, "The extended error is %d", ext);
            }
            int m = MapLdapError(rc);
            /* Same rule as bindFailed, written out because the SSL lines are reported between
               recording the failure and mapping it. */
            return m == 99 ? 19 : m;
        }
    } else if (s->version == 3) {
        LdaReport(s, "ldap_sasl_bind_s. mech = %s", s->mechanism);
        struct berval* serverCred = NULL;
        /* These two mechanisms take the identity from outside the request, so neither DN nor
           password is passed. Any other mechanism gets the password as its single credential,
           empty when none is set. */
        if (strcmp(s->mechanism, "EXTERNAL") == 0 || strcmp(s->mechanism, "GSSAPI") == 0) {
            rc = ldap_sasl_bind_s(ld, NULL, s->mechanism, NULL, NULL, NULL, &serverCred);
        } else {
            struct berval cred;
            cred.bv_val = s->password ? s->password : (char*)"";
            cred.bv_len = strlen(cred.bv_val);
            rc = ldap_sasl_bind_s(ld, s->bindDn, s->mechanism, &cred, NULL, NULL, &serverCred);
        }
        /* The library allocates the server's credentials; they are not used, but must be freed
           whether or not the bind succeeded. */
        if (serverCred) ber_bvfree(serverCred);
        rc = ldapx_result(rc);
        if (handshakeFailed(s, rc)) rc = LDAPX_SSL_HANDSHAKE_FAILED;
        if (rc != 0) return bindFailed(s, rc, 20);
    } else {
        LdaReport(s, "ldap_bind_s(pLda->ld, %s, '%s', %d)", orNull(s->bindDn), "****",
                  (int)LDAP_AUTH_SIMPLE);
        rc = ldapx_result(
            ldap_bind_s(ld, s->bindDn, s->password ? s->password : "", LDAP_AUTH_SIMPLE));
        if (rc != 0) return bindFailed(s, rc, 19);
    }
    /* A successful bind is not yet success: without a usable base the connect as a whole returns
       22. */
    return LdaGetDirInfo(s);
}

/* When this fails, s->ld tells the caller what is left: NULL means no connection remains,
   otherwise LdaDisc is still needed. */
int LdaConnect(LdaState* s) {
    LdaTraceEntry("LdaConnect");
    int rc = connectImpl(s);
    /* without a connection the layer keeps nothing but a parsed name */
    if (s->ld == NULL && s->reserved == LDA_PRIVATE_MARK && s->urlDesc != NULL &&
        s->urlDesc->lud == NULL)
        LdaFreeUrlInfo(s);
    LdaTraceExit("LdaConnect", rc);
    return rc;
}

/* ---- root entry and base ------------------------------------------------------------ */

static int isSchemaOrLocalhost(const char* dn) {
    return strcasecmp(dn, "cn=schema") == 0 || strcasecmp(dn, "cn=localhost") == 0;
}

/* Reads the root entry to recognise the server type and, when the caller gave no base, to choose
   one. A base set beforehand is never replaced. */
static int dirInfoImpl(LdaState* s) {
    char* attrs[] = {(char*)"defaultNamingContext", (char*)"namingContexts",
                     (char*)"OstrelDirectoryVersion", (char*)"dsServiceName", NULL};
    LDAPMessage* res = NULL;
    LdaReport(s, "Getting root DSE");
    /* An empty DN with base scope addresses the root entry itself. Only the four listed attributes
       are requested, by name. */
    int rc =
        ldapx_result(ldap_search_s(LD(s), "", LDAP_SCOPE_BASE, "(objectclass=*)", attrs, 0, &res));
    if (rc != 0) {
        if (res) ldap_msgfree(res);
        return bindFailed(s, rc, 23);
    }
    char** contexts = NULL;
    for (LDAPMessage* e = ldap_first_entry(LD(s), res); e; e = ldap_next_entry(LD(s), e)) {
        BerElement* ber = NULL;
        for (char* a = ldap_first_attribute(LD(s), e, &ber); a;
             a = ldap_next_attribute(LD(s), e, ber)) {
            if (strcasecmp(a, "defaultNamingContext") == 0 && s->base == NULL) {
                char** v = ldap_get_values(LD(s), e, a);
                /* Only the first value is used; once defaultBase is set, later values are passed
                   over, so no allocated text is lost. */
                for (int i = 0; v && v[i]; i++)
                    if (s->defaultBase == NULL) s->defaultBase = concat("cn=KELInfo,", v[i]);
                if (v) ldap_value_free(v);
            } else if (strcasecmp(a, "namingContexts") == 0) {
                /* Frees the list from an earlier occurrence before it is replaced. */
                if (contexts) ldap_value_free(contexts);
                contexts = ldap_get_values(LD(s), e, a);
            } else if (strcasecmp(a, "OstrelDirectoryVersion") == 0) {
                s->cimSchema = 1;
                LdaReport(s, "Identified Ostrel server");
            } else if (strcasecmp(a, "dsServiceName") == 0) {
                /* This attribute marks Active Directory, where the CIM classes are switched off.
                   That also disables the namingContexts fallback below, leaving
                   defaultNamingContext as the source of a default base. */
                s->activeDirectory = 1;
                s->cimSchema = 0;
                LdaReport(s, "Identified MS Active Directory");
            }
            ldap_memfree(a);
        }
        /* The second argument is 0 because the element's buffer belongs to the search result,
           which is freed separately. */
        if (ber) ber_free(ber, 0);
    }
    if (s->base == NULL) {
        /* Takes the first naming context that is neither schema nor localhost: "cn=schema"
           followed by "o=example" gives "cn=KELInfo,o=example". */
        if (s->defaultBase == NULL && s->cimSchema && contexts) {
            for (int i = 0; contexts[i]; i++)
                if (!isSchemaOrLocalhost(contexts[i])) {
                    s->defaultBase = concat("cn=KELInfo,", contexts[i]);
                    break;
                }
        }
        /* base now shares the pointer owned by defaultBase. LdaDisc compares the two pointers to
           tell a chosen base from one the caller supplied. */
        s->base = s->defaultBase;
        LdaReport(s, "Using default base: %s", orNull(s->base));
    }
    if (contexts) ldap_value_free(contexts);
    ldap_msgfree(res);
    /* Covers both a server that offers no usable context and a failed allocation in concat. */
    return s->base == NULL ? 22 : 0;
}

int LdaGetDirInfo(LdaState* s) {
    LdaTraceEntry("LdaGetDirInfo");
    int rc = dirInfoImpl(s);
    LdaTraceExit("LdaGetDirInfo", rc);
    return rc;
}

/* ---- repository container ----------------------------------------------------------- */

static int createReposImpl(LdaState* s) {
    /* Needs a base, so it has to run after LdaConnect or with one set by the caller. */
    if (s->ld == NULL || s->base == NULL) return 22;
    char* attrs[] = {(char*)"objectClass", NULL};
    LDAPMessage* res = NULL;
    /* An existence probe: base scope on the container itself, asking for attribute names without
       values. */
    int rc = ldapx_result(
        ldap_search_s(LD(s), s->base, LDAP_SCOPE_BASE, "(objectclass=*)", attrs, 1, &res));
    if (res) ldap_msgfree(res);
    if (rc == 0) return 0;
    /* Only "no such object" leads to creation. Any other failure says nothing about whether the
       container exists and is returned. */
    if (rc != LDAP_NO_SUCH_OBJECT) return MapLdapError(LdaFail(s, rc));
    LdaReport(s, "Creating repository container");
    char* copy = strdup(s->base);
    if (copy == NULL) return 1;
    /* Cuts the value out of the first name component: "cn=KELInfo,o=example" gives "KELInfo",
       which becomes the entry's cn. A base without "=" and a following "," is refused with 22, so
       a single component is not accepted. */
    char* eq = strchr(copy, '=');
    char* comma = eq ? strchr(eq + 1, ',') : NULL;
    if (eq == NULL || comma == NULL) {
        LdaReport(s, "Invalid base ");
        free(copy);
        return 22;
    }
    *comma = '\0';
    char* cnVals[] = {eq + 1, NULL};
    /* Without the CIM schema the second element is NULL and ends the list early, leaving
       "container" as the only class. */
    char* ocVals[] = {(char*)"container", s->cimSchema ? (char*)"top" : NULL, NULL};
    LDAPMod cn = {LDAP_MOD_ADD, (char*)"cn", {cnVals}};
    LDAPMod oc = {LDAP_MOD_ADD, (char*)"objectClass", {ocVals}};
    LDAPMod* mods[] = {&cn, &oc, NULL};
    rc = ldapx_result(ldap_add_s(LD(s), s->base, mods));
    /* cnVals points into copy, so it can be freed only after the add request. */
    free(copy);
    return rc != 0 ? MapLdapError(LdaFail(s, rc)) : 0;
}

int LdaCreateRepos(LdaState* s) {
    LdaTraceEntry("LdaCreateRepos");
    int rc = createReposImpl(s);
    LdaTraceExit("LdaCreateRepos", rc);
    return rc;
}

/* ---- search and walk ---------------------------------------------------------------- */

static int searchImpl(LdaState* s, int type, const char* name, int subtree, LdaSearchList** out) {
    char filter[1000];
    const char* tf = (type >= 0 && type <= 7) ? kTypeFilter[type] : "";
    *out = NULL;
    if (s->ld == NULL) return MapLdapError(LdaFail(s, 81)); /* not connected: as a server down */
    if (name && name[0]) {
        /* The name is an assertion value: escaped, it cannot change the filter. */
        snprintf(filter, sizeof filter, "(&(ostrel-KelName=");
        /* Builds a conjunction of name and type. Type 2 with the name "A*" gives
           "(&(ostrel-KelName=A\2a)(objectclass=ostrel-KelPolicy))", so the star is matched
           literally. */
        if (LdaFilterEscape(filter, sizeof filter, name) != 0 ||
            strlen(filter) + 1 + strlen(tf) + 1 >= sizeof filter) {
            LdaReport(s, "Search name too long for the filter");
            return MapLdapError(LdaFail(s, 80 - LDAP_FILTER_ERROR));
        }
        /* These appends are not bounded themselves; the length test above has already reserved
           room for both brackets, the type filter and the NUL. */
        strcat(filter, ")");
        strcat(filter, tf);
        strcat(filter, ")");
    } else {
        snprintf(filter, sizeof filter, "%s", tf);
    }
    int scope = subtree ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_ONELEVEL;
    LdaReport(s, "ldap_search_s(pLda->ld,%s,%ld,%s,NULL,0, &result)", orNull(s->base), (long)scope,
              filter);
    LDAPMessage* res = NULL;
    int rc =
        ldapx_result(ldap_search_s(LD(s), s->base ? s->base : "", scope, filter, NULL, 0, &res));
    if (rc == 0) {
        LdaSearchList* list = calloc(1, sizeof *list);
        if (list == NULL) {
            ldap_msgfree(res);
            return 1;
        }
        /* A search that succeeds without entries still hands out a list, with count 0 and current
           NULL, which the caller must free. Callers should test current as well as the list
           pointer. */
        list->count = ldap_count_entries(LD(s), res);
        list->result = res;
        LdaSetEntry(s, list, ldap_first_entry(LD(s), res));
        *out = list;
        return 0;
    }
    if (res) ldap_msgfree(res);
    /* A base that does not exist is not an error: the result is 0 and *out stays NULL. */
    if (rc == LDAP_NO_SUCH_OBJECT) return 0;
    return MapLdapError(LdaFail(s, rc));
}

int LdaSearch(LdaState* s, int type, const char* name, int subtree, LdaSearchList** out) {
    LdaTraceEntry("LdaSearch");
    int rc = searchImpl(s, type, name, subtree, out);
    LdaTraceExit("LdaSearch", rc);
    return rc;
}

/* Makes entry the current one and derives type and id from its attributes. Both are reset first,
   so an entry lacking them, or a NULL entry, does not keep the previous entry's values. */
int LdaSetEntry(LdaState* s, LdaSearchList* list, struct ldapmsg* entry) {
    LdaTraceEntry("LdaSetEntry");
    list->type = 0;
    list->id[0] = '\0';
    if (entry) {
        int seenClass = 0, seenId = 0;
        BerElement* ber = NULL;
        for (char* a = ldap_first_attribute(LD(s), entry, &ber); a;
             a = ldap_next_attribute(LD(s), entry, ber)) {
            if (strcasecmp(a, "objectClass") == 0) {
                seenClass = 1;
                char** v = ldap_get_values(LD(s), entry, a);
                /* An entry carries several classes, such as "top", beside its own. Values are
                   tried in turn until one matches a class of the six item types; without a match
                   the type stays 0. */
                for (int i = 0; v && v[i] && list->type == 0; i++)
                    for (int t = LDA_TYPE_POLICY; t <= LDA_TYPE_DISTLIST; t++)
                        if (strcasecmp(v[i], kClassOfType[t]) == 0) {
                            list->type = t;
                            break;
                        }
                if (v) ldap_value_free(v);
            } else if (strcasecmp(a, "ostrel-KelID") == 0) {
                seenId = 1;
                char** v = ldap_get_values(LD(s), entry, a);
                for (int i = 0; v && v[i]; i++)
                    LdaSlotCopy(list->id, sizeof list->id + 1, v[i], strlen(v[i])); /* 515 bytes */
                if (v) ldap_value_free(v);
            }
            ldap_memfree(a);
            /* Stops once both attributes were seen, whatever their order; the attribute name has
               been freed by then. */
            if (seenClass && seenId) break;
        }
        if (ber) ber_free(ber, 0);
        LdaReport(s, "Type = %ld, ID = %s", (long)list->type, list->id);
    }
    /* The entry is part of list->result and is never freed alone; it becomes invalid with
       LdaFreeSearchResults. */
    list->current = entry;
    LdaTraceExit("LdaSetEntry", 0);
    return 0;
}

int LdaSetNextSearchItem(LdaState* s, LdaSearchList* list) {
    LdaTraceEntry("LdaSetNextSearchItem");
    /* Past the last entry current becomes NULL, and further calls keep it NULL, so a loop can
       simply test current. */
    LdaSetEntry(s, list, list->current ? ldap_next_entry(LD(s), list->current) : NULL);
    LdaTraceExit("LdaSetNextSearchItem", 0);
    return 0;
}

/* A refused delete is only reported: it is not returned and does not change lastRc, so the caller
   goes on with its next entry. */
static void deleteReported(LdaState* s, const char* dn) {
    LdaReport(s, "Deleting: %s", dn);
    int rc = ldapx_result(ldap_delete_s(LD(s), dn));
    if (rc != 0) LdaReport(s, "ldap returned error: %s", ldapx_err2string(rc));
}

static int deleteImpl(LdaState* s, LdaSearchList* list) {
    /* Having nothing to delete counts as success. */
    if (list == NULL || list->current == NULL || s->ld == NULL) return 0;
    char* dn = ldap_get_dn(LD(s), list->current);
    if (dn == NULL) return 0;
    /* An LDAP server does not delete an entry that still has children, so a policy's sub-entries
       must go before the policy itself. */
    if (list->type == LDA_TYPE_POLICY) {
        /* Active Directory is searched by a name pattern on cn, other servers by the four object
           classes. */
        const char* filter = s->activeDirectory ? "(cn=*Attributes)" : LDA_SUBENTRY_FILTER;
        char* attrs[] = {(char*)"objectClass", NULL};
        LDAPMessage* res = NULL;
        LdaReport(s, "ldap_search_s(pLda->ld,%s,%ld,%s,req_attrs,1, &result)", dn, 1L, filter);
        int rc =
            ldapx_result(ldap_search_s(LD(s), dn, LDAP_SCOPE_ONELEVEL, filter, attrs, 1, &res));
        if (rc != 0) {
            if (res) ldap_msgfree(res);
            ldap_memfree(dn);
            /* When the sub-entries cannot be listed, the policy is left in place and the failure
               is returned. */
            return MapLdapError(LdaFail(s, rc));
        }
        for (LDAPMessage* e = ldap_first_entry(LD(s), res); e; e = ldap_next_entry(LD(s), e)) {
            char* sub = ldap_get_dn(LD(s), e);
            if (sub) {
                deleteReported(s, sub);
                ldap_memfree(sub);
            }
        }
        ldap_msgfree(res);
    }
    /* Deletes on the server only. The list still holds its copy of the entry, so
       LdaSetNextSearchItem can continue from it. */
    deleteReported(s, dn);
    ldap_memfree(dn);
    return 0;
}

int LdaDeleteSearchItem(LdaState* s, LdaSearchList* list) {
    LdaTraceEntry("LdaDeleteSearchItem");
    int rc = deleteImpl(s, list);
    LdaTraceExit("LdaDeleteSearchItem", rc);
    return rc;
}

/* Accepts NULL, so callers can pass on what LdaSearch left when the base did not exist. */
int LdaFreeSearchResults(LdaState* s, LdaSearchList* list) {
    LdaTraceEntry("LdaFreeSearchResults");
    if (list) {
        if (list->result) ldap_msgfree(list->result);
        free(list);
    }
    LdaTraceExit("LdaFreeSearchResults", 0);
    return 0;
}

/* Clears the state even when the unbind fails; that failure only shows as 21. A second call finds
   no connection and no default base left to release. */
int LdaDisc(LdaState* s) {
    LdaTraceEntry("LdaDisc");
    int rc = 0;
    if (s->ld) {
        if (ldap_unbind(LD(s)) != 0) rc = 21;
        s->ld = NULL;
    }
    /* Must come before the free: a base chosen from the server would otherwise dangle. A base
       supplied by the caller differs from defaultBase and is kept for the next connect. */
    if (s->base == s->defaultBase) s->base = NULL;
    free(s->defaultBase);
    s->defaultBase = NULL;
    /* Comes after the unbind because the connection's time limit lives in this structure. */
    LdaFreeUrlInfo(s);
    LdaTraceExit("LdaDisc", rc);
    return rc;
}
