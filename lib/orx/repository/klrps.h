/* Repository interface of the core library: the klRps* functions through which the session,
   policy, service, distribution-list and library layers reach a repository (an XML file or a
   directory), the records a policy's connection definition and handler invocations leave it
   in, and the host-file lookup. Internal to the library. */
#ifndef KLT_KLRPS_H
#define KLT_KLRPS_H

#include "klcommon.h"

#ifdef __cplusplus
class CRpsTree;
typedef CRpsTree* KLHRPS; /* a repository tree; NULL when there is none */
extern "C" {
#else
typedef struct CRpsTree* KLHRPS;
#endif

/* Object, item and name types of the repository calls. */
#define KLRPS_CONNECTION 1 /* a policy's connection definition */
#define KLRPS_POLICY 2
#define KLRPS_PUBLISHER 3
#define KLRPS_RECEIVER 4 /* a subscriber's receiver */
#define KLRPS_SENDER 5   /* a distribution list's service, a publisher's or subscriber's sender */
#define KLRPS_SERVICE 6
#define KLRPS_SUBSCRIBER 7
#define KLRPS_DISTLIST 8
#define KLRPS_HANDLER_LIST 9 /* the list of policy handlers */
#define KLRPS_POLICY_HANDLER 10
#define KLRPS_INVOCATION 11 /* a policy's handler invocations */

/* Longest name a repository call accepts, in bytes. */
#define KLRPS_MAX_NAME 256

/* Connection definition of a policy. The caller sets strucId, version and its defaults. */
typedef struct ConnDefn {
    char strucId[8]; /* "CODF    " */
    int32_t version; /* 1 */
    int32_t nameLen;
    char name[260];   /* connection name, UTF-8, at most 258 bytes */
    int32_t connType; /* Auto 1, Client 2, Server 3 */
    int32_t connMode; /* Real 1, Logical 0 */
    int32_t trusted;  /* Normal 0, Trusted 1 */
    int32_t chanNameLen;
    char chanName[260]; /* client channel name */
    int32_t svrAdrLen;
    char svrAdr[260]; /* client TCP server address */
} ConnDefn;
#define KLRPS_CONNDEFN_ID "CODF    "

/* One policy-handler invocation of a policy; the policy layer chains them. */
typedef struct KLLIBINV {
    char strucId[8];        /* "LBIN    " */
    int32_t version;        /* 1 */
    int32_t reserved;       /* 0 */
    int32_t handlerNameLen; /* -1 from the caller, then the length of handlerName */
    char handlerName[260];
    int32_t parmsLen; /* -1 from the caller, then the length of parms */
    char parms[516];
    KLHLIB hLib;           /* the caller's; not touched here */
    struct KLLIBINV* next; /* the caller's; not touched here */
} KLLIBINV;
#define KLRPS_LIBINV_ID "LBIN    "

/* Every function takes a status block, sets it to {1, KL_ERR_OK, 0, KL_COMP_REPOSITORY} on
   entry and returns 1 while its level is below failed. Names come with a length; -1 means
   NUL-terminated, and a length outside 0..256 is refused. */
KLHRPS klRpsCreate(KLHSES hSes, int32_t reserved1, int32_t reserved2, int32_t sesNameLen,
                   const char* sesName, int32_t reposLen, const char* repos, int32_t hostLen,
                   const char* host, KLERRCODE* status);
int klRpsOpen(KLHRPS tree, int32_t reserved1, int32_t reserved2, int32_t reposLen,
              const char* repos, int32_t hostLen, const char* host, KLERRCODE* status);
int klRpsDelete(KLHRPS* pTree, int32_t reserved, KLERRCODE* status);
int klRpsGetCount(KLHRPS tree, int32_t reserved, int32_t nameLen, const char* name,
                  int32_t objectType, int32_t itemType, int32_t* pCount, KLERRCODE* status);
int klRpsGetObjectName(KLHRPS tree, int32_t reserved, int32_t nameLen, const char* name,
                       int32_t objectType, int32_t nameType, int32_t index, int32_t buffLen,
                       int32_t* pLen, char* buff, KLERRCODE* status);
int klRpsGetConnectionDefn(KLHRPS tree, int32_t reserved, int32_t nameLen, const char* policyName,
                           int32_t notRead, int32_t index, ConnDefn* defn, KLERRCODE* status);
int klRpsGetLibraryInv(KLHRPS tree, int32_t reserved, int32_t nameLen, const char* policyName,
                       int32_t index, KLLIBINV* inv, KLERRCODE* status);
int klRpsGetIsOpen(KLHRPS tree, int32_t reserved, int32_t* pIsOpen, KLERRCODE* status);
int klRpsUpdateObject(KLHRPS tree, int32_t reserved, int32_t nameLen, const char* name,
                      int32_t objectType, int32_t hObject, KLERRCODE* status);
/* 1 when the name selects the directory tree: at least 5 bytes, "ldap:" or "LDAP:". */
int klRpsIsLdapName(int32_t length, const char* name);
/* The queue-manager name that the host file gives for a connection name. */
int klRpsMapHostName(KLHRPS tree, int32_t reserved1, int32_t reserved2, int32_t hostFileLen,
                     const char* hostFile, int32_t nameLen, const char* connName, int32_t buffLen,
                     int32_t* pLen, char* buff, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
