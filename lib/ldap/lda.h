/* LDAP access layer: the session state every directory operation carries, connection and
   bind, the root entry and the repository base, the repository container, search and walk of
   a result, delete, disconnection and the mapping of LDAP and SSL results to exit codes.
   The same layer is the directory access library kltldap (entry points marked LDA_API). */
#ifndef KLT_LDA_H
#define KLT_LDA_H

#include <stdint.h>
#include "ldaitem.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LDA_API __attribute__((visibility("default")))

struct ldap;    /* libldap's connection (LDAP) */
struct ldapmsg; /* libldap's result message and entry (LDAPMessage) */

/* Session state. Texts not marked owned belong to whoever set them (the tool's command line,
   or kltldap's LdaInit, which keeps them in urlDesc). */
typedef struct LdaPrivate LdaPrivate;
typedef struct LdaState {
    char* bindDn;     /* bind DN or NULL */
    char* password;   /* bind password; never shown in a line, a trace or output */
    char* host;       /* server host name */
    char* mechanism;  /* SASL mechanism; NULL means a simple bind */
    int32_t hopLimit; /* referral hop limit */
    int32_t port;
    int32_t referrals;     /* 1 follow referrals, 0 not */
    int32_t deref;         /* alias dereferencing */
    struct ldap* ld;       /* the connection; NULL while not connected */
    int32_t version;       /* protocol version, 2 or 3 */
    int32_t debug;         /* library debug level (packet dumps are never switched on) */
    char* charset;         /* local character set or NULL */
    int32_t ssl;           /* 1 = SSL */
    char* keyRing;         /* PEM file of trusted CA certificates, or NULL */
    char* keyRingPassword; /* never shown */
    char* keyLabel;        /* PEM file holding the client certificate and key, or NULL */
    char* base;            /* DN of the repository container */
    int32_t updateMode;
    char* defaultBase;       /* owned: the base chosen from the server */
    int32_t cimSchema;       /* write and expect the CIM classes and attributes */
    int32_t activeDirectory; /* the server is Active Directory */
    int32_t reserved;        /* marks urlDesc as the layer's (ldapriv.h) */
    int32_t verbose;         /* print the text lines */
    int32_t lastRc;          /* last failing LDAP result code */
    const char* lastError;   /* the library's text for lastRc (not owned) */
    LdaPrivate* urlDesc;     /* owned: the parsed name and the connection's time limit */
} LdaState;

/* Result of LdaSearch; owned by the caller until LdaFreeSearchResults. */
typedef struct LdaSearchList {
    int32_t count;           /* entries returned */
    int32_t type;            /* item type of the current entry, 0 none of the six */
    char id[516];            /* "ostrel-KelID" of the current entry, empty when none */
    struct ldapmsg* result;  /* the search result message (owned) */
    struct ldapmsg* current; /* the current entry; NULL after the last */
} LdaSearchList;

/* Seconds a state's connection waits at most for the server, each time it waits (connecting,
   the TLS handshake, every answer), unless its repository name sets another limit. */
#define LDA_TIME_LIMIT_DEFAULT 30
/* Largest limit a repository name may set. */
#define LDA_TIME_LIMIT_MAX 3600

/* Start values of a state (host "localhost", port 389, hop limit 10, referrals 1, version 3,
   update mode 1, CIM schema 1, everything else 0/NULL). */
void LdaStateDefaults(LdaState* s);
/* Frees what the layer keeps of a state (the parsed name, the time limit) and clears the
   fields that point into it; the state must not be connected (ldaread.c). */
void LdaFreeUrlInfo(LdaState* s);

int LdaConnect(LdaState* s) LDA_API;
int LdaGetDirInfo(LdaState* s);
int LdaCreateRepos(LdaState* s);
/* type 0..7; name may be NULL or empty; subtree 1 searches the whole subtree, 0 one level.
   *out is NULL when nothing was found (also when the base does not exist). */
int LdaSearch(LdaState* s, int type, const char* name, int subtree, LdaSearchList** out) LDA_API;
int LdaSetNextSearchItem(LdaState* s, LdaSearchList* list);
int LdaSetEntry(LdaState* s, LdaSearchList* list, struct ldapmsg* entry);
int LdaDeleteSearchItem(LdaState* s, LdaSearchList* list);
int LdaFreeSearchResults(LdaState* s, LdaSearchList* list) LDA_API;
int LdaDisc(LdaState* s) LDA_API;
int MapLdapError(int rc);
int MapSSLError(int reason);

/* Read side of kltldap. LdaInit fills a state from a directory repository name
   ("ldap://host:port/base?...?...?...?extensions", scheme in any case). LdaGetSearchItem turns
   the list's current entry into a freshly allocated item (NULL when the list has none);
   LdaFreeItemData frees an item of that type with its lists. */
int LdaInit(LdaState* s, const char* repositoryName) LDA_API;
int LdaGetSearchItem(LdaState* s, LdaSearchList* list, LdaItem** out) LDA_API;
int LdaFreeItemData(int type, LdaItem* item) LDA_API;

/* A zeroed item of a type, with its eye-catcher; NULL for a type without a record. */
LdaItem* LdaNewItem(int type);

/* ---- text lines, failure record and trace --------------------------------------------- */
/* Reports a text line (at most 1024 bytes, longer values cut): to the trace and, with
   verbose, to standard output followed by a newline. Never pass a password. */
void LdaReport(const LdaState* s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Stores rc in lastRc and the library's text in lastError, reports "ldap returned error: %s".
   A call whose wait for the server ran out is stored as a time-out (LDAPX_TIMEOUT, 85).
   Returns the code stored. */
int LdaFail(LdaState* s, int rc);

/* Where the layer's trace goes. The loader tool points these at its common services; kltldap
   finds the core library's extension trace in the process, when there is one. Any may be NULL. */
typedef struct LdaTraceHooks {
    void (*entry)(const char* name, int nameLen);
    void (*exit)(const char* name, int nameLen, int rc);
    void (*text)(const char* text);
} LdaTraceHooks;
void LdaSetTraceHooks(const LdaTraceHooks* hooks);
void LdaTraceEntry(const char* name);
void LdaTraceExit(const char* name, int rc);

/* Appends value to a search filter as RFC 4515 escaped assertion text ('*', '(', ')' and '\'
   as \2a, \28, \29, \5c). Returns 0, or -1 when it does not fit (dst is then left as it
   was). */
int LdaFilterEscape(char* dst, size_t size, const char* value);

#ifdef __cplusplus
}
#endif
#endif
