/* What the access layer keeps of a state beyond its fields: the texts LdaInit parsed from a
   directory repository name, and the time limit of the state's connection. Kept in the
   state's urlDesc and recognised by LDA_PRIVATE_MARK in its reserved word. */
#ifndef KLT_LDAPRIV_H
#define KLT_LDAPRIV_H

#include "lda.h"
#include "ldapx.h"

#define LDA_PRIVATE_MARK 0x4C444149 /* "LDAI" */

struct LdaPrivate {
    LDAPURLDesc* lud; /* the parsed name (LdaInit) */
    char* host;
    char* base;
    char* bindDn;
    char* password;
    char* mechanism;
    char* keyRing;
    char* keyLabel;
    LdapxGuard guard; /* the time limit of the connection */
};

/* The state's block, made (with the default time limit) when it has none; NULL when it
   cannot be made. */
LdaPrivate* LdaPrivateOf(LdaState* s);

/* The result of a failed call as the layer records it: a wait that ran out of time is a
   time-out, whatever libldap made of it. */
int LdaResultOf(LdaState* s, int rc);

#endif
