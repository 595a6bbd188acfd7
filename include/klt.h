/* klt: messaging client library, C interface.

   Conventions of every function below; a function's own comment says where it differs.
   - Handles: 32-bit integers, the object type in bits 24 to 30 over an index (KL_HANDLE);
     0 names no object. A session creates its objects and deletes them; a delete sets the
     caller's handle to -1. The synonyms KLH_* (-2 .. -10) stand for a session's system
     default objects where a function accepts them.
   - Who frees what: the library owns its objects until their delete (deleting a session
     deletes everything it made). Texts, data, buffers and blocks the caller passes stay the
     caller's: the library reads or writes them during the call only. Memory that an
     extension function hands out belongs to the message (klxMsgAssemble, klxMsgAllocateMem).
   - Codes: *pCompCode receives the completion (KLCC_OK 0, KLCC_WARNING 1, KLCC_FAILED 2),
     *pReason the reason; either pointer may be NULL. Each reason is listed with its
     completion in docs/reference/codes.md; any call may also fail with reason 1, an
     internal failure whose code the trace names. A failure or warning of a call on an object
     is kept as the object's last error (the *GetLastError functions report it). Its
     secondary reason is the queue manager's own reason where the library passes it on, as
     behind reasons 49 and 50; a reason the library gives for several of the queue
     manager's carries 0, so reason 114 is a full queue (2053) or a queue manager out of
     space (2056, 2192) alike.
   - Results: an int result is 1 for completion 0 or 1 and 0 for completion 2 (BOOL); a
     handle result is 0 on failure.
   - NULL: a read-only text may be NULL where a default exists (an object's name, a one-call
     function's object names). No call follows a NULL pointer: where NULL has no meaning the
     call fails (completion 2) or leaves that output out.
   - Buffers and lengths: a text or byte string passed in goes with its length in bytes,
     -1 for NUL-terminated where the function allows it; a buffer passed out goes with its
     size, the call writes the length of what it holds, and a shorter buffer fails untouched
     or cut as the function says (a size of 0 asks for the length alone where allowed).
   - CCSIDs: object names and other texts pass as bytes, unconverted. Element names, values
     and types (topics and filters too) cross in the message's element CCSID, which starts as
     the session's default CCSID (the queue manager's: 1208 with the local queue manager):
     element calls need an open session (reason 57 otherwise). klMsgSetElementCCSID changes
     it, and a reset of the message (klMsgReset with options 0, and every receive into it)
     sets it back to the session's default. A message's CCSID (klMsgSetCCSID, 0 until set:
     the queue manager's) and encodings say how its data are encoded; a send puts them in the
     message's descriptor, whatever the sender's service point gives (klSndGetCCSID).
   - Status block (KLERRCODE): the internal code behind a completion and reason, as policy
     handlers and the extension functions see it; klErrTranslate turns it into them.
   - Threads: any thread may call any function; the calls on the objects of one session run
     one at a time under the session's lock, which a release hands to the thread first in
     line when it has been first for a millisecond or the call ending held the lock for a
     few milliseconds or more. A receive holds it for its whole wait: a thread that sends
     through the same session meanwhile waits until the receive ends (with nothing, when no
     message came before), and goes next, so give a thread that receives with a wait a
     session of its own. */
#ifndef KLT_H
#define KLT_H

#include <stdint.h>

#include "klterrs.h" /* KL_ERR_*: internal codes, generated from the library's code table */

#if defined(__GNUC__)
#define KLT_API __attribute__((visibility("default")))
#else
#define KLT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t KLLONG;
typedef int32_t KLHSES; /* session, type 1 */
typedef int32_t KLHPOL; /* policy, type 2 */
typedef int32_t KLHMSG; /* message, type 3 */
typedef int32_t KLHSRV; /* service, type 4 */
typedef int32_t KLHDST; /* distribution list, type 5 */
typedef int32_t KLHLIB; /* policy-handler library, type 7 */
typedef int32_t KLHCON; /* connection, type 8 */

#define KL_HTYPE_SESSION 1
#define KL_HTYPE_POLICY 2
#define KL_HTYPE_MESSAGE 3
#define KL_HTYPE_SERVICE 4
#define KL_HTYPE_DISTLIST 5
#define KL_HTYPE_LIBRARY 7
#define KL_HTYPE_CONNECTION 8
#define KL_HANDLE(type, index) ((int32_t)(((type) << 24) | (index)))
#define KL_HANDLE_TYPE(h) (((h) >> 24) & 0x7F)
/* clang-format takes (h) for a cast and would write ((h)&0x00FFFFFF). */
/* clang-format off */
#define KL_HANDLE_INDEX(h)     ((h) & 0x00FFFFFF)
/* clang-format on */

/* Completion codes. */
#define KLCC_OK 0
#define KLCC_WARNING 1
#define KLCC_FAILED 2

/* ---- status block and the translation of internal codes ---- */
/* Status block: {version 1, internal code, secondary (queue-manager) reason, component}. */
typedef struct KLERRCODE {
    int32_t version;
    int32_t code;
    int32_t secondary;
    int32_t component;
} KLERRCODE;

/* Error-information record that klErrTranslate fills: completion code (by the code's level),
   reason and secondary reason. */
typedef struct KLERRI {
    char id[8];      /* "KLERRI\0\0" */
    int32_t version; /* 1 */
    int32_t length;  /* sizeof(KLERRI) */
    int32_t textBufferLength;
    int32_t secondary;
    int32_t reason;
    int32_t completion;
    int32_t textLength;
    char* text;
} KLERRI;

/* Writes the completion, reason and secondary reason of a status block into *info: the
   completion by the code's level (ok and informational 0, warning 1, failure 2; internal
   failures and unknown codes 2 with reason 1), the reason from the code table, the secondary
   reason as the block holds it. No other field of the record is written; a NULL info does
   nothing.
   Codes: none. */
KLT_API void klErrTranslate(KLERRCODE status, KLERRI* info);

/* ---- common services: trace and first-failure reports for extensions ----
   These have no completion and reason codes; the mask arguments are not examined. */
/* Start the common services (locks, trace, code pages) once per component name and process;
   a later call with the same name changes nothing. A trace level text other than NULL and
   "0" ("1" to "9", "+" or "-" after it: text lines always or never) switches the trace on,
   written into the trace directory text; KLT_TRACE_LEVEL and KLT_TRACE_PATH win over the
   texts, and KLT_TRACE switches the trace on too (docs/reference/environment.md).
   klExtTraceOpen does it for the component "KLT". The result is 0 when the services run,
   else the common services' own code (xecS_E_NONE: no memory; xecX_S_REQUEST_FAILED: the
   conversion tables of KLT_XLAT_PATH could not be read).
   Codes: none. */
KLT_API int InitCommonServices(const char* component, const char* traceLevelText,
                               const char* tracePathText);
KLT_API int klExtTraceOpen(const char* traceLevelText, const char* tracePathText);

/* Trace lines while the trace is on: an entry line and an exit line with a code for a
   function name of nameLen characters, and a text line (at most 500 characters). The
   klExt forms write nothing while the trace is restricted to user calls (KLT_TRACE=U...);
   klExtTraceClose does nothing, the trace staying open until the process ends.
   Codes: none. */
KLT_API void klExtTraceEntry(int mask, const char* functionName, int nameLen);
KLT_API void klExtTraceExit(int mask, const char* functionName, int nameLen, int rc);
KLT_API void klExtTraceText(int mask, const char* text);
KLT_API void klExtTraceClose(void);
KLT_API void xhvtr_entry(const char* functionName, int nameLen);
KLT_API void xhvtr_exit(const char* functionName, int nameLen, int rc);
KLT_API void xhvtr_text(const char* text);

/* Writes one first-failure report ("KLTnnnnn.PRB" in the trace directory, else the current
   directory) naming the function, the probe, the two codes and the three comments.
   Codes: none. */
KLT_API int klExtPRBX(int mask, const char* functionName, int probeId, int majorCode, int minorCode,
                      const char* comment1, const char* comment2, const char* comment3);

/* ---- messages: property ids ---- */
#ifndef KLOBJ_STR_NAME
#define KLOBJ_STR_NAME 1001 /* every object's name, read only */
#endif
#define KLMSG_INT_HAS_CONTEXT 1
#define KLMSG_INT_APPL_TYPE 2
#define KLMSG_INT_BACKOUT_COUNT 101
#define KLMSG_INT_CCSID 102
#define KLMSG_INT_MSG_DATA_LEN 103
#define KLMSG_INT_MSG_LEN 104
#define KLMSG_INT_ORIGINAL_LEN 105
#define KLMSG_INT_DATA_OFFSET 106
#define KLMSG_INT_INT_ENCODING 107
#define KLMSG_INT_DEC_ENCODING 108
#define KLMSG_INT_FLOAT_ENCODING 109
#define KLMSG_INT_EXPIRY 110
#define KLMSG_INT_FB 111
#define KLMSG_INT_MSG_TYPE 112
#define KLMSG_INT_SEQ_NO 113
#define KLMSG_INT_PERSISTENT 114
#define KLMSG_INT_PRIORITY 115
#define KLMSG_INT_RO_EXCEPTION 116
#define KLMSG_INT_RO_EXPIRY 117
#define KLMSG_INT_RO_COA 118
#define KLMSG_INT_RO_COD 119
#define KLMSG_INT_RO_COPY_MSG_ID 120
#define KLMSG_INT_RO_DISCARD 121
#define KLMSG_INT_RO_PAN 122
#define KLMSG_INT_RO_NAN 123
#define KLMSG_INT_RO_NEW_MSG_ID 124
#define KLMSG_INT_SEGMENTS 125
#define KLMSG_INT_IN_GROUP 126
#define KLMSG_INT_APPL_CCSID 127
#define KLMSG_INT_USER_CONTEXT 128
#define KLMSG_STR_APPL_ORG_DATA 50
#define KLMSG_STR_APPL_ID_DATA 51
#define KLMSG_STR_APPL_NAME 52
#define KLMSG_STR_USER_ID 53
#define KLMSG_STR_SEND_DATE 54
#define KLMSG_STR_SEND_TIME 55
#define KLMSG_STR_ACCT_TOKEN 56
#define KLMSG_STR_FORMAT 1002
#define KLMSG_STR_CORREL_ID 1003
#define KLMSG_STR_MSG_ID 1004
#define KLMSG_STR_GROUP_ID 1005

/* ---- receivers: browse options (bit values) ---- */
#define KLBRW_UNLOCK 0x01          /* release the lock; stands alone */
#define KLBRW_LOCK 0x02            /* lock the browsed message; with one of the next three */
#define KLBRW_FIRST 0x04           /* browse the first message */
#define KLBRW_NEXT 0x08            /* browse the message after the cursor */
#define KLBRW_CURRENT 0x10         /* browse the message under the cursor again */
#define KLBRW_RECEIVE_CURRENT 0x20 /* remove the message under the cursor; stands alone */

/* ---- sessions: handle synonyms for a session's system default objects ---- */
#define KLH_DEFAULT_SENDER (-2)
#define KLH_DEFAULT_PUBLISHER (-3)
#define KLH_DEFAULT_SUBSCRIBER (-4)
#define KLH_DEFAULT_RESPONSE_SENDER (-5)
#define KLH_DEFAULT_RECEIVER (-6)
#define KLH_DEFAULT_POLICY (-7)
#define KLH_SYNCPOINT_POLICY (-8)
#define KLH_DEFAULT_SEND_MESSAGE (-9)
#define KLH_DEFAULT_RECEIVE_MESSAGE (-10)

/* ---- sessions: integer property ids ---- */
#define KLSES_INT_OPEN 1         /* 1 while the session is open */
#define KLSES_INT_DFT_CCSID 2    /* the queue manager's CCSID once open */
#define KLSES_INT_CON_TRP_TYPE 3 /* transport type of the connection; 4 until open */

/* ---- sessions: creation, objects, last error ---- */
/* Paths of a session's files; a member that is NULL or empty takes its default. */
typedef struct KLSESPATHS {
    const char* dataPath;       /* directory of the repository and local host files */
    const char* repositoryFile; /* repository file, or a name beginning "ldap:" or "LDAP:" */
    const char* localHostFile;  /* local host file */
    const char* polHandlerPath; /* directory of the policy-handler libraries */
} KLSESPATHS;

/* Creates a session: checks the name (NULL or blank: "DEFAULT.SESSION.NAME"; at most 526
   characters; not beginning "SYSTEM."), starts the common services, makes the session's
   system default objects and finds its files: the repository (read now), the host file (read
   by klSesOpen) and the handler directory, from pPaths (klSessCreateX; NULL or a NULL member:
   the default) or from the environment and the defaults (klSesCreate). The result is the
   session's handle; a failure leaves no session behind. The session is closed until klSesOpen.
   A session belongs to the process, not to the thread that made it: it stays, with what it
   holds (about 100 KB with only its default objects, more for each object it made, and its
   connection while open), until it is deleted, also when that thread has ended.
   Codes: KL_ERR_SES_NAME_LEN_ERR, KL_ERR_INVALID_SESSION_NAME, KL_ERR_REPOSITORY_NOT_FOUND,
   KL_ERR_LOCAL_HOST_NOT_FOUND, KL_ERR_DTD_NOT_FOUND, KL_ERR_LIBRARY_NOT_FOUND,
   KL_ERR_RPS_XML_WARNING, KL_ERR_RPS_XML_ERROR, KL_ERR_RPS_XML_FATAL_ERROR,
   KL_ERR_RPS_FILE_PARSE_ERR, KL_ERR_RPS_FILENAME_LENGTH_ERR, KL_ERR_HST_FILENAME_LENGTH_ERR,
   KL_ERR_LDAP_ERR, KL_ERR_LDAP_LIBRARY_NOT_FOUND, KL_ERR_INSUFFICIENT_MEMORY,
   KL_ERR_NO_FILE_DESCRIPTOR. */
KLT_API KLHSES klSesCreate(const char* name, KLLONG* pCompCode, KLLONG* pReason);
KLT_API KLHSES klSessCreateX(const char* name, const KLSESPATHS* pPaths, KLLONG* pCompCode,
                             KLLONG* pReason);

/* Creates an object of the session by name and returns its handle. A NULL or blank name
   takes the kind's default name; a name beginning "SYSTEM." is refused. A policy, service
   point or list the repository defines by that name gives its settings; any other name gets
   the defaults and a warning (a name beginning "KLT.SYSTEM." is never looked up; messages
   have no definitions). The create never looks for an
   object of the same name: a second one makes the name ambiguous for the Get...Handle
   functions. A subscriber comes with its receiver (named after it with ".RECEIVER"), a
   distribution list with a sender for each of its members.
   Codes: KL_ERR_SESSION_HANDLE_ERR, KL_ERR_INVALID_POLICY_NAME, KL_ERR_INVALID_MESSAGE_NAME,
   KL_ERR_INVALID_SENDER_NAME, KL_ERR_INVALID_RECEIVER_NAME, KL_ERR_INVALID_DISTLIST_NAME,
   KL_ERR_INVALID_PUBLISHER_NAME, KL_ERR_INVALID_SUBSCRIBER_NAME, KL_ERR_POLICY_NOT_IN_REPOS,
   KL_ERR_SENDER_NOT_IN_REPOS, KL_ERR_RECEIVER_NOT_IN_REPOS, KL_ERR_RPS_DISTLIST_NOT_FOUND,
   KL_ERR_RPS_PUBLISHER_NOT_FOUND, KL_ERR_RPS_SUBS_NOT_FOUND, KL_ERR_RESERVED_NAME_IN_REPOS,
   KL_ERR_RPS_UNRESOLVED_SRV_REF, KL_ERR_LDAP_ERR, KL_ERR_INSUFFICIENT_MEMORY. */
KLT_API KLHPOL klSesCreatePolicy(KLHSES hSes, const char* name, KLLONG* pCompCode, KLLONG* pReason);
KLT_API KLHMSG klSesCreateMessage(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                  KLLONG* pReason);
KLT_API KLHSRV klSesCreateSender(KLHSES hSes, const char* name, KLLONG* pCompCode, KLLONG* pReason);
KLT_API KLHSRV klSesCreateReceiver(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                   KLLONG* pReason);
KLT_API KLHDST klSesCreateDistList(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                   KLLONG* pReason);
KLT_API KLHSRV klSesCreatePublisher(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                    KLLONG* pReason);
KLT_API KLHSRV klSesCreateSubscriber(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                     KLLONG* pReason);

/* The handle of the session's object of that name (exact, letter case included), 0 when the
   session holds none of the kind (or more than one). A NULL name is refused.
   Codes: KL_ERR_SESSION_HANDLE_ERR, KL_ERR_POLICY_NOT_FOUND, KL_ERR_MESSAGE_NOT_FOUND,
   KL_ERR_SENDER_NOT_FOUND, KL_ERR_RECEIVER_NOT_FOUND, KL_ERR_DISTLIST_NOT_FOUND,
   KL_ERR_PUBLISHER_NOT_FOUND, KL_ERR_SUBSCRIBER_NOT_FOUND, KL_ERR_POLICY_NOT_UNIQUE,
   KL_ERR_MESSAGE_NOT_UNIQUE, KL_ERR_SENDER_NOT_UNIQUE, KL_ERR_RECEIVER_NOT_UNIQUE,
   KL_ERR_DISTLIST_NOT_UNIQUE, KL_ERR_PUBLISHER_NOT_UNIQUE, KL_ERR_SUBSCRIBER_NOT_UNIQUE,
   KL_ERR_INVALID_POLICY_NAME, KL_ERR_INVALID_MESSAGE_NAME, KL_ERR_INVALID_SENDER_NAME,
   KL_ERR_INVALID_RECEIVER_NAME, KL_ERR_INVALID_DISTLIST_NAME, KL_ERR_INVALID_PUBLISHER_NAME,
   KL_ERR_INVALID_SUBSCRIBER_NAME. */
KLT_API KLHPOL klSesGetPolicyHandle(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                    KLLONG* pReason);
KLT_API KLHMSG klSesGetMessageHandle(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                     KLLONG* pReason);
KLT_API KLHSRV klSesGetSenderHandle(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                    KLLONG* pReason);
KLT_API KLHSRV klSesGetReceiverHandle(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                      KLLONG* pReason);
KLT_API KLHDST klSesGetDistListHandle(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                      KLLONG* pReason);
KLT_API KLHSRV klSesGetPublisherHandle(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                       KLLONG* pReason);
KLT_API KLHSRV klSesGetSubscriberHandle(KLHSES hSes, const char* name, KLLONG* pCompCode,
                                        KLLONG* pReason);

/* Deletes the session (closing it first when it is open, under its open policy, which ends its
   unit of work as klSesClose says; trouble in that close is a warning) with every object it
   made, or one object of the session (a
   sender is closed first; a subscriber's receiver and a list's member senders go with it;
   the policy the session was opened with stays, and its delete succeeds). *pSession or
   *pHandle becomes -1; a failure leaves it as it was. A delete made from inside a call that
   still works on what it names, on the same thread (a policy handler's call), is refused
   with the handle error of what it names (2/14 for a session) and changes nothing; the
   caller deletes it once that call has returned.
   Codes: KL_ERR_SESSION_HANDLE_ERR, KL_ERR_CLOSE_SESSION_ERR, KL_ERR_POLICY_NOT_FOUND,
   KL_ERR_MESSAGE_NOT_FOUND, KL_ERR_SENDER_NOT_FOUND, KL_ERR_RECEIVER_NOT_FOUND,
   KL_ERR_DISTLIST_NOT_FOUND, KL_ERR_PUBLISHER_NOT_FOUND, KL_ERR_SUBSCRIBER_NOT_FOUND,
   KL_ERR_POLICY_HANDLE_ERR, KL_ERR_MESSAGE_HANDLE_ERR, KL_ERR_SERVICE_HANDLE_ERR,
   KL_ERR_DISTLIST_HANDLE_ERR, KL_ERR_HALVERN_ERR, KL_ERR_HALVERN_WARNING. */
KLT_API int klSesDelete(KLHSES* pSession, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesDeletePolicy(KLHSES hSes, KLHPOL* pHandle, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesDeleteMessage(KLHSES hSes, KLHMSG* pHandle, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesDeleteSender(KLHSES hSes, KLHSRV* pHandle, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesDeleteReceiver(KLHSES hSes, KLHSRV* pHandle, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesDeleteDistList(KLHSES hSes, KLHDST* pHandle, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesDeletePublisher(KLHSES hSes, KLHSRV* pHandle, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesDeleteSubscriber(KLHSES hSes, KLHSRV* pHandle, KLLONG* pCompCode, KLLONG* pReason);

/* The session's last error: the latest failure, else the latest warning, since the last
   clear; the one-call functions copy the last error of the object they went through into
   it. klSesGetLastError reports it as completion, reason and secondary (queue-manager)
   reason; *pTextLength becomes 0 and the text buffer is never written; its result says
   whether the handle named a live session. klSesSetLastError records a KL_ERR_* code (a
   warning does not replace a stored failure; secondary reason 0) and returns 1 when the
   handle named a live session.
   Codes: KL_ERR_SESSION_HANDLE_ERR. */
KLT_API int klSesClearErrorCodes(KLHSES hSes, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesGetLastError(KLHSES hSes, KLLONG bufferLength, KLLONG* pTextLength, char* buffer,
                              KLLONG* pSecondary, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesSetLastError(KLHSES hSes, KLLONG code);

/* The session's name (buffer rules of klSndGetName and its family): buffLen 0 gives the
   length alone; a shorter buffer fails untouched (reason 93).
   Codes: KL_ERR_SESSION_HANDLE_ERR, KL_ERR_NAME_BUFFER_LEN_ERR, KL_ERR_NAME_BUFFER_PTR_ERR,
   KL_ERR_NAME_LEN_PTR_ERR. */
KLT_API int klSesGetName(KLHSES hSes, KLLONG buffLen, KLLONG* pNameLength, char* name,
                         KLLONG* pCompCode, KLLONG* pReason);

/* ---- sessions: connection and units of work ----
   The policy of each call may be 0 (the session's SYSTEM.DEFAULT.POLICY), KLH_DEFAULT_POLICY,
   KLH_SYNCPOINT_POLICY or a policy handle; the queue manager's reason of a failure it
   reports (reason 49, or 50 for a warning) is the secondary reason of the session's last
   error.
   Codes: KL_ERR_SESSION_HANDLE_ERR, KL_ERR_POLICY_HANDLE_ERR, KL_ERR_HALVERN_ERR,
   KL_ERR_HALVERN_WARNING, KL_ERR_TRANSPORT_NOT_AVAIL, KL_ERR_POLICY_HANDLER_WARNING. */
/* klSesOpen connects the session to a queue manager: the one the policy's connection
   definition names, through the host file (or, for a definition that names the queue
   manager itself, that one), and remembers the policy as the session's open policy, under
   which it is closed when it is deleted. klSesClose closes every open sender, receiver,
   list, publisher and subscriber of the session (a subscriber's receiver too, also one that a
   receive opened) under the session's SYSTEM.DEFAULT.POLICY (the close points run that
   policy's handlers: none unless the repository gives it some), then the connection under the
   policy given. The disconnect commits the session's open unit of work, or backs it out when
   a back-out of it failed: before the handlers of the disconnect run, so whether they fail
   it, skip it or open another session, that unit is never committed. When this back-out fails
   again the close fails with its reason (49, the queue manager's reason as secondary;
   klSesDelete warns, 72) and the connection stays with its unit marked, held by no session.
   The library then backs that unit out, and ends its connection, at the first of: the next
   klSesOpen that connects a session, on any thread (before it connects; an open refused
   before that, such as one of a session already open, releases nothing), the next
   klSesDelete of any session (after its close), and the end of any thread that opened a session; its messages
   are available again from then on. Should that back-out fail again, the unit stays marked
   for the next of them (a session opened meanwhile on the connection's own thread shares the
   connection and so takes the unit over: its commit backs it out, warning 111, as does its
   close); none of its work is ever committed. While another session opened on the same
   thread is still open there is no disconnect, and the unit goes on in that session, marked
   or not (below): the close then commits nothing, and a back-out through the other session,
   or the end of the process, backs the closed session's work out. So a program commits
   (klSesCommit) before it closes or deletes a session whose work must stay. A process that
   ends without closing its sessions gets its open units of work backed out by the queue
   manager.
   The session's policy-handler libraries stay loaded for its next open: their delete entry
   runs when the session is deleted.
   A process connects through one binding, the one its first open chose (reason 156 in
   docs/reference/codes.md): an open whose policy names the other one is refused.
   Codes: KL_ERR_SESSION_ALREADY_OPEN, KL_ERR_SESSION_ALREADY_CLOSED,
   KL_ERR_HST_CONN_NAME_NOT_FOUND, KL_ERR_HST_FILE_PARSE_ERR, KL_ERR_HST_CONVERSION_ERR,
   KL_ERR_Q_MGR_NAME_LEN_ERR, KL_ERR_NOT_AUTHORIZED, KL_ERR_BACKED_OUT,
   KL_ERR_BACKOUT_INVALID, KL_ERR_LIBRARY_NOT_FOUND, KL_ERR_INSUFFICIENT_MEMORY,
   KL_ERR_NO_FILE_DESCRIPTOR, KL_ERR_BINDING_IN_USE. */
KLT_API int klSesOpen(KLHSES hSes, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesClose(KLHSES hSes, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason);

/* Begin, commit and back out a unit of work on the session's connection; the sends and
   receives that a policy with syncpoint on made since the last commit or back-out belong to
   it. A commit the queue manager backed out instead warns (reason 111). A back-out that fails,
   whether the queue manager or a policy handler failed it, leaves the unit marked: no later
   commit, close or delete commits it (a commit backs it out and warns with reason 111; a
   close or delete backs it out as klSesClose says). A
   handler that asks to skip the commit or the back-out (or its queue call) gets 0/0 with
   nothing done: the unit stays open with its messages, for a later commit or back-out. The
   sessions opened on one thread share one connection to the queue manager, and so one unit of
   work, also when they are used from other threads: a commit or back-out through one of them
   ends the unit of all, their simulated message groups included, without waiting for calls in
   progress on the others. A session closed while another session of its thread is still open
   does not disconnect: the unit goes on, and its end, commit or back-out, reaches the closed
   session's simulated groups too. A call in progress lands wholly in one unit: a send or
   receive under syncpoint belongs to the unit that is open when its message is put or taken,
   and a receive that waits takes its message in the unit that is open when the message comes,
   whichever thread ends units meanwhile. A back-out puts every sender's and receiver's group
   back where it stood when the unit began: the sender's next messages go on with that group,
   whatever group the program meant them for, and the receiver receives the group's messages
   again from there, each saying that it was backed out. So a group whose first messages a
   commit of another thread took, and whose rest a back-out took, is completed by the sender's
   next messages, up to its next last message; send or receive a group wholly under syncpoint
   or wholly outside it, or a back-out leaves it out of order.
   Codes: KL_ERR_SESSION_NOT_OPEN, KL_ERR_BEGIN_INVALID, KL_ERR_COMMIT_INVALID,
   KL_ERR_BACKOUT_INVALID, KL_ERR_BACKED_OUT. */
KLT_API int klSesBegin(KLHSES hSes, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesCommit(KLHSES hSes, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSesRollback(KLHSES hSes, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason);

/* ---- subscribers: close ---- */
/* Closes the subscriber's queue and then its receiver's under the policy, resolved in the
   object's session as for the session calls; a receiver that a receive opened while the
   subscriber stayed closed is closed alone. Given another service than a subscriber it fails
   with its handle error (12) and closes nothing. It runs the frame of the object functions
   below.
   Codes: KL_ERR_PRIMARY_HANDLE_ERR, KL_ERR_SERVICE_HANDLE_ERR, KL_ERR_POLICY_HANDLE_ERR,
   KL_ERR_ALREADY_CLOSED, KL_ERR_HALVERN_ERR, KL_ERR_HALVERN_WARNING. */
KLT_API int klSubClose(KLHSRV hSrv, KLHPOL hPol, KLLONG* pCompCode, KLLONG* pReason);

/* ---- objects: error codes, open and close, names, CCSIDs ----
   Every function below takes the object's handle first and runs one frame: the handle
   synonyms -5 .. -10 are refused (completion 2, reason 422) before any lock; handle 0 and
   every handle that names no live object of the kind give the kind's handle error (reason 12
   for services and distribution lists, 13 for messages, 11 for policies). The four service
   families (Snd, Rcv, Pub, Sub) accept the handle of any service. A failure or warning
   becomes the object's last error: a failure replaces what is stored, a warning replaces
   only success or a warning. pCompCode and pReason may be NULL. The int result is exactly 1
   (completion 0 or 1) or 0 (completion 2).
   Codes: KL_ERR_PRIMARY_HANDLE_ERR, KL_ERR_SERVICE_HANDLE_ERR, KL_ERR_DISTLIST_HANDLE_ERR,
   KL_ERR_MESSAGE_HANDLE_ERR, KL_ERR_POLICY_HANDLE_ERR. */
/* Resets the object's last error to success.
   Codes: none. */
KLT_API int klSndClearErrorCodes(KLHSRV hSender, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klRcvClearErrorCodes(KLHSRV hReceiver, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klDstClearErrorCodes(KLHDST hDistList, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klPubClearErrorCodes(KLHSRV hPublisher, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSubClearErrorCodes(KLHSRV hSubscriber, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgClearErrorCodes(KLHMSG hMessage, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klPolClearErrorCodes(KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason);

/* The object's last error as completion, reason and secondary (queue-manager) reason. The
   result says whether the handle named a live object. No text exists: *pTextLength is 0 and
   only text[buffLen - 1] is written (NUL). A NULL out-pointer is left out.
   Codes: none. */
KLT_API int klSndGetLastError(KLHSRV hSender, KLLONG buffLen, KLLONG* pTextLength, char* text,
                              KLLONG* pSecondaryReason, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klRcvGetLastError(KLHSRV hReceiver, KLLONG buffLen, KLLONG* pTextLength, char* text,
                              KLLONG* pSecondaryReason, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klDstGetLastError(KLHDST hDistList, KLLONG buffLen, KLLONG* pTextLength, char* text,
                              KLLONG* pSecondaryReason, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klPubGetLastError(KLHSRV hPublisher, KLLONG buffLen, KLLONG* pTextLength, char* text,
                              KLLONG* pSecondaryReason, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSubGetLastError(KLHSRV hSubscriber, KLLONG buffLen, KLLONG* pTextLength, char* text,
                              KLLONG* pSecondaryReason, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klPolGetLastError(KLHPOL hPolicy, KLLONG buffLen, KLLONG* pTextLength, char* text,
                              KLLONG* pSecondaryReason, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgGetLastError(KLHMSG hMessage, KLLONG buffLen, KLLONG* pTextLength, char* text,
                              KLLONG* pSecondaryReason, KLLONG* pCompCode, KLLONG* pReason);

/* Records a KL_ERR_* code as the object's last error (secondary reason 0) by the rule above;
   1 when the handle names a live object, whether or not the code was let in. These take no
   code out-parameters and refuse no synonym: a handle that names no live object gives 0.
   Codes: none. */
KLT_API int klSndSetLastError(KLHSRV hSender, KLLONG code);
KLT_API int klRcvSetLastError(KLHSRV hReceiver, KLLONG code);
KLT_API int klDstSetLastError(KLHDST hDistList, KLLONG code);
KLT_API int klPubSetLastError(KLHSRV hPublisher, KLLONG code);
KLT_API int klSubSetLastError(KLHSRV hSubscriber, KLLONG code);
KLT_API int klPolSetLastError(KLHPOL hPolicy, KLLONG code);
KLT_API int klMsgSetLastError(KLHMSG hMessage, KLLONG code);

/* Open and close under a policy: 0 and KLH_DEFAULT_POLICY select the session's default
   policy, KLH_SYNCPOINT_POLICY its syncpoint policy. An open needs an open session; the
   queue manager's reason of a failed open (2085: the queue is not defined) is the secondary
   reason of the object's last error. A list opened in part warns (reason 119); each failing
   member keeps its own code.
   Codes: KL_ERR_ALREADY_OPEN, KL_ERR_DST_ALREADY_OPEN, KL_ERR_ALREADY_CLOSED,
   KL_ERR_SESSION_NOT_OPEN, KL_ERR_Q_DEFN_TYPE_ERR, KL_ERR_MULTIPLE_REASONS,
   KL_ERR_NOT_AUTHORIZED, KL_ERR_TRANSPORT_NOT_AVAIL, KL_ERR_HALVERN_ERR,
   KL_ERR_HALVERN_WARNING, KL_ERR_POLICY_HANDLER_WARNING. */
KLT_API int klSndOpen(KLHSRV hSender, KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klRcvOpen(KLHSRV hReceiver, KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klPubOpen(KLHSRV hPublisher, KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klDstOpen(KLHDST hDistList, KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSndClose(KLHSRV hSender, KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klRcvClose(KLHSRV hReceiver, KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klPubClose(KLHSRV hPublisher, KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klDstClose(KLHDST hDistList, KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason);

/* The object's name. buffLen 0 asks for the length alone (pNameLength then required); a
   buffer shorter than the name is refused untouched (reason 93); otherwise the first
   min(buffLen, 514) bytes are cleared and the name copied, so it ends in a NUL whenever
   buffLen exceeds its length. *pNameLength receives the length (no terminator counted).
   Codes: KL_ERR_NAME_BUFFER_LEN_ERR, KL_ERR_NAME_BUFFER_PTR_ERR, KL_ERR_NAME_LEN_PTR_ERR. */
KLT_API int klSndGetName(KLHSRV hSender, KLLONG buffLen, KLLONG* pNameLength, char* name,
                         KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klRcvGetName(KLHSRV hReceiver, KLLONG buffLen, KLLONG* pNameLength, char* name,
                         KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klDstGetName(KLHDST hDistList, KLLONG buffLen, KLLONG* pNameLength, char* name,
                         KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klPubGetName(KLHSRV hPublisher, KLLONG buffLen, KLLONG* pNameLength, char* name,
                         KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSubGetName(KLHSRV hSubscriber, KLLONG buffLen, KLLONG* pNameLength, char* name,
                         KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgGetName(KLHMSG hMessage, KLLONG buffLen, KLLONG* pNameLength, char* name,
                         KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klPolGetName(KLHPOL hPolicy, KLLONG buffLen, KLLONG* pNameLength, char* name,
                         KLLONG* pCompCode, KLLONG* pReason);

/* The encoding (KLSRV_INT_ENCODING: KLENC_NORMAL .. KLENC_UNSPECIFIED) and CCSID
   (KLSRV_INT_CCSID) of a service, as its service point defines them. They are the service
   point's settings only: a send describes its data with the message's CCSID and encodings
   (klMsgSetCCSID, klMsgSetEncoding), and a receive asks for the selection message's.
   Codes: KL_ERR_ENCODING_PTR_ERR, KL_ERR_CCSID_PTR_ERR. */
KLT_API int klSndGetEncoding(KLHSRV hSender, KLLONG* pEncoding, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klPubGetEncoding(KLHSRV hPublisher, KLLONG* pEncoding, KLLONG* pCompCode,
                             KLLONG* pReason);
KLT_API int klSubGetEncoding(KLHSRV hSubscriber, KLLONG* pEncoding, KLLONG* pCompCode,
                             KLLONG* pReason);
KLT_API int klSndGetCCSID(KLHSRV hSender, KLLONG* pCcsid, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klPubGetCCSID(KLHSRV hPublisher, KLLONG* pCcsid, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSubGetCCSID(KLHSRV hSubscriber, KLLONG* pCcsid, KLLONG* pCompCode, KLLONG* pReason);

/* A message's CCSID (-2 .. 999999999) and the CCSID in which element names, values and types
   pass this interface (set up from the session's default CCSID once the session is open;
   the element CCSID functions need an open session). A send gives the descriptor the
   message's CCSID (0: the queue manager's) and encodings; a message sent with an RFH or RFH2
   header has the session's default CCSID and the native encoding in its descriptor, which
   describe the header, and the header carries the message's for the data (its CCSID 0: the
   session's default, 1208 with the local queue manager). Element CCSID 1200 (13488, 17584)
   is UTF-16 big-endian at this interface, in whole code units (an odd length fails with
   reason 45, 46 or 142); an RFH2 header carries element texts as UTF-16 in the machine's
   byte order (little-endian here) with NameValueCCSID 1200, whatever the element CCSID.
   Codes: KL_ERR_CCSID_ERR, KL_ERR_CCSID_PTR_ERR, KL_ERR_CODEPAGE_NOT_SUPPORTED,
   KL_ERR_SESSION_NOT_OPEN. */
KLT_API int klMsgSetCCSID(KLHMSG hMessage, KLLONG ccsid, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgGetCCSID(KLHMSG hMessage, KLLONG* pCcsid, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgSetElementCCSID(KLHMSG hMessage, KLLONG ccsid, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgGetElementCCSID(KLHMSG hMessage, KLLONG* pCcsid, KLLONG* pCompCode,
                                 KLLONG* pReason);

/* ---- messages, send and receive, publish/subscribe, distribution lists ----
   The frame above holds for each: handle first, pCompCode and pReason last (either NULL),
   1 for success or a warning, 0 for failure.
   Codes: KL_ERR_PRIMARY_HANDLE_ERR, KL_ERR_SERVICE_HANDLE_ERR, KL_ERR_DISTLIST_HANDLE_ERR,
   KL_ERR_MESSAGE_HANDLE_ERR, KL_ERR_POLICY_HANDLE_ERR. */
/* Integer properties of a message: the data length (the data the message holds, its headers
   excluded; 0 after a receive into the caller's buffer, which holds no data in the message),
   the data offset at which the next read or write starts, the message type (default 8, a datagram; 4 a
   report), the report (feedback) code and the group status (bits: 1 in a group, 2 first, 4
   last; 0 .. 7). klMsgGetReportCode warns (reason 141) when the message type is not a
   report (4) and still delivers the code.
   Codes: KL_ERR_DATA_LEN_PTR_ERR, KL_ERR_DATA_OFFSET_ERR, KL_ERR_DATA_OFFSET_PTR_ERR,
   KL_ERR_MSG_TYPE_ERR, KL_ERR_MSG_TYPE_PTR_ERR, KL_ERR_REPORT_CODE_ERR,
   KL_ERR_REPORT_CODE_PTR_ERR, KL_ERR_MSG_TYPE_NOT_REPORT, KL_ERR_GROUP_STATUS_ERR,
   KL_ERR_GROUP_STATUS_PTR_ERR. */
KLT_API int klMsgGetDataLength(KLHMSG hMessage, KLLONG* pLength, KLLONG* pCompCode,
                               KLLONG* pReason);
KLT_API int klMsgGetDataOffset(KLHMSG hMessage, KLLONG* pOffset, KLLONG* pCompCode,
                               KLLONG* pReason);
KLT_API int klMsgSetDataOffset(KLHMSG hMessage, KLLONG offset, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgGetType(KLHMSG hMessage, KLLONG* pType, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgSetType(KLHMSG hMessage, KLLONG type, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgSetReportCode(KLHMSG hMessage, KLLONG feedback, KLLONG* pCompCode,
                               KLLONG* pReason);
KLT_API int klMsgGetReportCode(KLHMSG hMessage, KLLONG* pFeedback, KLLONG* pCompCode,
                               KLLONG* pReason);
KLT_API int klMsgGetGroupStatus(KLHMSG hMessage, KLLONG* pStatus, KLLONG* pCompCode,
                                KLLONG* pReason);
KLT_API int klMsgSetGroupStatus(KLHMSG hMessage, KLLONG status, KLLONG* pCompCode, KLLONG* pReason);

/* Format, correlation id and message id: byte strings with a length (-1: NUL-terminated on a
   set). A get with buffLen 0 gives the length alone; a buffer exactly as long as the value
   gets no terminator; a shorter one is left untouched and the length still delivered. A
   format holds at most 8 characters and a correlation id 24 bytes (512 each while the
   session's transport type is 4, none, as before it is opened); a correlation id of length
   0 empties it.
   Codes: KL_ERR_FMT_LEN_ERR, KL_ERR_FMT_PTR_ERR, KL_ERR_FMT_BUFF_LEN_ERR,
   KL_ERR_FMT_BUFF_PTR_ERR, KL_ERR_FMT_LEN_PTR_ERR, KL_ERR_COR_ID_LEN_ERR,
   KL_ERR_COR_ID_PTR_ERR, KL_ERR_COR_ID_BUFF_LEN_ERR, KL_ERR_COR_ID_BUFF_PTR_ERR,
   KL_ERR_COR_ID_LEN_PTR_ERR, KL_ERR_MSG_ID_BUFF_LEN_ERR, KL_ERR_MSG_ID_BUFF_PTR_ERR,
   KL_ERR_MSG_ID_LEN_PTR_ERR. */
KLT_API int klMsgSetFormat(KLHMSG hMessage, KLLONG length, const char* format, KLLONG* pCompCode,
                           KLLONG* pReason);
KLT_API int klMsgGetFormat(KLHMSG hMessage, KLLONG buffLen, KLLONG* pLength, char* format,
                           KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgGetMsgId(KLHMSG hMessage, KLLONG buffLen, KLLONG* pLength, unsigned char* msgId,
                          KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgGetCorrelId(KLHMSG hMessage, KLLONG buffLen, KLLONG* pLength,
                             unsigned char* correlId, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgSetCorrelId(KLHMSG hMessage, KLLONG length, const unsigned char* correlId,
                             KLLONG* pCompCode, KLLONG* pReason);

/* Data at the data offset (one cursor for reads and writes). klMsgWriteBytes copies the
   bytes at the offset, moves it past them and makes the data at least that long (length 0
   writes nothing); klMsgReadBytes copies up to readLength bytes from the offset into the
   buffer, moves the offset past them and writes their count (readLength 0 reads nothing; an
   offset at the end fails with reason 73). klMsgReset with options 0 returns the message to
   its defaults (elements deleted, name kept); any other value empties only the data.
   Codes: KL_ERR_DATA_LEN_ERR, KL_ERR_DATA_PTR_ERR, KL_ERR_DATA_BUFF_LEN_ERR,
   KL_ERR_DATA_BUFF_PTR_ERR, KL_ERR_READ_OFFSET_ERR, KL_ERR_INSUFFICIENT_MEMORY. */
KLT_API int klMsgReset(KLHMSG hMessage, KLLONG options, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgWriteBytes(KLHMSG hMessage, KLLONG length, const unsigned char* data,
                            KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgReadBytes(KLHMSG hMessage, KLLONG readLength, KLLONG* pDataLength,
                           unsigned char* data, KLLONG* pCompCode, KLLONG* pReason);

/* A message's elements by index (from 0, in the order of addition; topics and filters count
   too) and by name: the count, and the delete of one. Names are bytes in the element CCSID
   (-1: NUL-terminated), compared exactly.
   Codes: KL_ERR_ELEM_COUNT_PTR_ERR, KL_ERR_ELEM_INDEX_ERR, KL_ERR_ELEM_NOT_FOUND,
   KL_ERR_ELEM_NAME_ERR, KL_ERR_CODEPAGE_NOT_SUPPORTED, KL_ERR_SESSION_NOT_OPEN. */
KLT_API int klMsgGetElementCount(KLHMSG hMessage, KLLONG* pCount, KLLONG* pCompCode,
                                 KLLONG* pReason);
KLT_API int klMsgDeleteElement(KLHMSG hMessage, KLLONG index, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgGetNamedElementCount(KLHMSG hMessage, KLLONG nameLength, const char* name,
                                      KLLONG* pCount, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgDeleteNamedElement(KLHMSG hMessage, KLLONG index, KLLONG nameLength,
                                    const char* name, KLLONG* pCompCode, KLLONG* pReason);

/* A receiver's definition type (KLSRV_DEFN_*) and queue name, which may be set only while
   it is closed (a dynamic queue's name is the one the queue manager gave it once open).
   Codes: KL_ERR_DEFN_TYPE_PTR_ERR, KL_ERR_Q_NAME_PTR_ERR, KL_ERR_Q_NAME_LEN_ERR,
   KL_ERR_Q_NAME_BUFFER_PTR_ERR, KL_ERR_Q_NAME_LEN_PTR_ERR, KL_ERR_Q_NAME_BUFFER_LEN_ERR,
   KL_ERR_SET_PROP_SRV_OPEN. */
KLT_API int klRcvGetDefnType(KLHSRV hReceiver, KLLONG* pType, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klRcvSetQueueName(KLHSRV hReceiver, KLLONG length, const char* queueName,
                              KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klRcvGetQueueName(KLHSRV hReceiver, KLLONG buffLen, KLLONG* pLength, char* queueName,
                              KLLONG* pCompCode, KLLONG* pReason);

/* A policy's wait interval in milliseconds (-1: no limit), as klPolSetWaitTime sets it.
   Codes: KL_ERR_WAIT_TIME_PTR_ERR. */
KLT_API int klPolGetWaitTime(KLHPOL hPolicy, KLLONG* pWaitTime, KLLONG* pCompCode, KLLONG* pReason);

/* Sends. Policy 0: the session's default policy; message 0: the session's default send message;
   response receiver 0: none, else its queue is the reply-to destination; received message 0:
   none, else the request being answered. The reply then takes from the request, in place of
   the policy's: its expiry (what was left of it when it was received: a request sent with an
   expiry gives its reply one, whatever the responder's policy says), priority and
   persistence; as correlation id the request's message id, or its correlation id when the
   requester's policy said so (SendAttributes_responseCorrelId CorrelID); and the request's
   message id, when the request asked for that, else a new one. The send message's own
   properties stay as they were. klSndSend takes its data from the call (dataLength, data) or from the
   message, not from both; the message and correlation ids of the put come back in the send
   message. klSndSendFile sends the named file as one message or more (the directory arguments
   are not used), each with a chunk of at most 0x3FF000 bytes of the file. Where the policy does
   not segment, and with simulated groups whether it segments or not, a chunk is the queue's
   maximum message length less 4096 bytes when that is smaller, but never smaller than 1024
   bytes (a closed sender is opened first to learn that maximum). Only a regular file is sent:
   a directory, a device or a pipe fails the send with reason 134 (secondary 21 for a
   directory, else 0). A file that cannot be read to its end fails the send, the system's error
   number as secondary reason: reason 134 when nothing was sent (a first read that failed),
   else 144; so does a file that changes size while it is sent (secondary 0). A put before the
   last message that warns (its message went) also stops the send with 144, the warning's
   reason as secondary; one that fails gives its own reason. The messages sent before stay on
   the queue outside a unit of work (a group whose last message never comes), and a back-out
   removes them under syncpoint; the sender's group ends with the failure, and the next file
   through it is a group of its own. The handler points of a send run for each message of a
   file: a handler's warning goes on (the call then warns, reason 153); one that skips the
   send of the first message skips the file (nothing is sent, completion 0), one that skips a
   later message fails the send with 144. With message 0 the session's default send message is
   left as it was, empty; a message of the program's holds the last message sent.
   A closed sender is opened first when the policy says so, else the call fails
   (reason 60); a policy handler that closes the session while that open runs fails the call
   as on a closed session (57), the sender left closed. A handler that fails after the put
   (KLIP_POST_HVPUT) does not undo it: the send completes and warns that the message went
   (68, the handler's reason as secondary). A handler before the put that writes to the
   message or resets it changes the message, not the put: the put sends the bytes the send
   assembled, unless the handler points the put at others through its record. A failure of the queue manager's that the library has no code of its own for
   gives reason 49 (a warning 50), the queue manager's reason being the secondary reason of the
   sender's last error (2030: the message is longer than the queue takes). A full queue (2053)
   and a queue manager out of space (2056, 2192) both give reason 114 with secondary 0, after
   the policy's retries for a full queue: docs/reference/codes.md says how to tell them apart.
   A message with elements goes with the header its service point names (RFH, RFH2); an
   element name or value that the header cannot carry fails the send before anything is put
   (reason 45 for a name, 46 for a value: in an RFH header a NUL, or a character that the
   queue manager's code page lacks; an RFH2 header carries every text). Report options of the
   policy (report types) are refused by the local queue manager, which sends no reports:
   reason 49 with the queue manager reason 2046, nothing put.
   Codes: KL_ERR_SENDER_NOT_OPEN, KL_ERR_SESSION_NOT_OPEN, KL_ERR_DATA_SOURCE_NOT_UNIQUE,
   KL_ERR_INV_SND_DATA_LEN, KL_ERR_INV_SND_DATA_PTR, KL_ERR_RESP_RCVR_HANDLE_ERR,
   KL_ERR_NO_RESP_HANDLE, KL_ERR_SENDER_USAGE_ERR, KL_ERR_SEND_DISABLED, KL_ERR_SERVICE_FULL,
   KL_ERR_ELEM_NAME_ERR, KL_ERR_ELEM_VALUE_ERR,
   KL_ERR_INCOMPLETE_GROUP, KL_ERR_NOT_AUTHORIZED, KL_ERR_TRANSPORT_NOT_AVAIL,
   KL_ERR_HALVERN_ERR, KL_ERR_HALVERN_WARNING, KL_ERR_UNEXPECTED_SEND_ERR,
   KL_ERR_POLICY_HANDLER_WARNING, KL_ERR_FILE_NOT_FOUND, KL_ERR_INV_FILE_NAME_LEN,
   KL_ERR_INV_FILE_NAME_PTR, KL_ERR_NOT_A_FILE, KL_ERR_FILESYSTEM_ERR,
   KL_ERR_FILE_TRANSFER_INVALID, KL_ERR_INSUFFICIENT_MEMORY. */
KLT_API int klSndSend(KLHSRV hSender, KLHPOL hPolicy, KLHSRV hResponseReceiver,
                      KLHMSG hReceivedMessage, KLLONG dataLength, const unsigned char* data,
                      KLHMSG hSendMessage, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSndSendFile(KLHSRV hSender, KLHPOL hPolicy, KLLONG options, KLLONG directoryLength,
                          const char* directory, KLLONG fileNameLength, const char* fileName,
                          KLHMSG hMessage, KLLONG* pCompCode, KLLONG* pReason);

/* Receives and browse. Policy 0: the session's default policy; receive message 0: the
   session's default receive message; selection message 0: the next message, else the one
   the selection message identifies; response sender 0: none, else it is pointed at the
   message's reply-to destination (a message without one warns, reason 55). The receive
   message is reset first (klMsgReset with options 0) and then holds the message's
   descriptor values and the elements of its RFH or RFH2 headers. With a buffer (buffLen
   above 0) the message goes into the caller's buffer as it came, headers first, and its
   whole length into *pDataLength, headers included; the receive message then holds no
   data (data length 0). To have the data alone, receive
   without a buffer (buffLen 0, data and pDataLength NULL): the receive message holds them,
   headers left out, for klMsgGetDataLength and klMsgReadBytes. A header that cannot be
   read (reasons 44, 61, 62, 138, 139; also every header of a message whose descriptor says
   its integers are big-endian, encoding 0x111: 62) leaves the receive's completion and
   reason as they are: the header's fault is the receive message's last error
   (klMsgGetLastError: a warning, completion 1, but for 139, a header in a code page the
   library cannot convert, which is a failure, 2/139),
   its elements are those read before the fault, and its data are the message's bytes as
   they came, headers included. With ReceiveAttributes_convert Yes (the default) the receive
   asks for the selection message's CCSID and encodings (without one: the queue manager's
   CCSID and the native encoding); a message in another warns (reason 115) and comes as it
   is, as the local queue manager converts nothing. A buffLen of 0 does one of three things:
   - NULL data and a NULL pDataLength: the message is taken, its data in the receive message
     only;
   - a pDataLength (data NULL or not): the length query. The call completes with 0, sets
     *pDataLength to the message's length and leaves the message on the queue, also under a
     policy that accepts truncated messages; only a message of 0 bytes fits, and is taken. A
     loop that receives until a failure must not count it as a message received: it would
     meet the same message again and again;
   - data and a NULL pDataLength: the call fails (reason 29) and leaves the message there,
     also under a policy that accepts truncated messages; only a message of 0 bytes fits,
     and is taken with completion 0.

   A closed receiver is opened first when the policy says so, else the call fails (reason
   60; a policy handler that closes the session while that open runs fails the call with 57,
   the receiver left closed); with no message within the policy's wait interval it fails
   with reason 35. A handler that skips the get (at KLIP_PRE_HVGET, or at KLIP_POST_HVGET
   after a get that took nothing: the look of a file receive without a name, a message longer
   than the buffer, a get that found no message) makes the call take nothing and deliver
   nothing, and make no further get or wait: it completes with 0 (the handler's warning, or
   the answer it gave the get through its record, taken as the queue manager's). After a get
   that failed it fails as the get did (no message: reason 35) unless that answer is a
   failure of its own: no message is never success. Unanswered, a message longer than the
   caller's area fails the call with reason 29, as without the skip, its length not given.
   klRcvBrowse and klRcvBrowseSelect browse under the options KLBRW_*, removing nothing but
   with KLBRW_RECEIVE_CURRENT; options with any other bit are refused (reason 15).
   klRcvReceiveFile receives the messages of one file send and writes the file under the
   given name or, with none, the name that travelled with it, confined to a base name (the
   directory arguments are not used). Every check that can refuse the file is made before a
   message is taken, and then nothing is taken: under the disposition New a file of that name
   already there (reason 129); a name too long, one that leaves nothing to write under, a
   symbolic link (never followed), a directory or a device at the name, a directory that
   cannot be written or a file system without room (reason 134). Without a name, the receive
   first browses the message it is about to take through the receiver, locked against other
   receivers, and checks the name it carries; it then takes that very message, or nothing,
   and lets the lock go whatever happens (a message gone meanwhile is looked for again). A
   browse of that receiver afterwards does not go on where it stood: start it again with
   KLBRW_FIRST. Under New and Overwrite the file is written into an unnamed file in its
   directory and takes its name only when its last message is written, by the disposition as
   it applies then (New: a name that holds nothing; Overwrite: the file replaced, whose
   owner, group, where the process may give them, and permissions it keeps; a replace that
   could not rename over the file, another user's in a sticky directory, is refused before
   anything is taken, reason 134 with secondary 1). Append writes in place at the file's end
   (its inode, owner, permissions and other names stay); a record on the file (an extended
   attribute, "user.klt.append": the file's device and inode, old length and the length
   written up to) stays until the file is whole, and an append whose file was removed or
   replaced at its name meanwhile fails at its end (reason 144, secondary 2 or 17). The name
   never holds part of a received file but as said here: a receive that stops before the
   file's end, by a failure or a warning, cuts an append back to the file's old length, and
   keeps what it wrote of a new or replacing file under ".NAME.kltpart" beside it when that
   name is free (the program removes it; a receive never removes, empties or renames over a
   file it did not make). A receive killed part way leaves nothing of a new or replacing file
   (a replace killed between the file's two names leaves it whole as ".NAME.XXXXXXXX.kltnew",
   which the program or its user removes: the library cannot know it is its own). An append
   killed part way stays until the next Append receive of the name takes its first message,
   which cuts it back only when the file is the one recorded and ends where the killed
   receive had written up to; otherwise (the file appended to since, a kill in the midst of a
   message's write, a file system without extended attributes) the part stays for good, its
   record removed. New and Overwrite, and a receive that takes nothing, cut nothing back. On a file system that makes no unnamed files (NFS, some FUSE and older overlay file
   systems) a new or replacing file is written instead under a name the receive makes for
   itself, ".NAME.XXXXXXXX.kltnew" beside it, readable by its owner only until it takes its
   final name the same way; a receive that fails removes it (keeping what it wrote as
   above), but one killed part way leaves it there, partly written (the program removes
   it). Under
   syncpoint a back-out leaves every message on the queue. One receive at a time writes a
   name: another one meanwhile takes nothing (reason 129 under New, else 134 with secondary
   16). A write that fails fails the receive (reason 144, the system's error number as
   secondary; the data offset of the receive message is at the first byte that did not reach
   the file), and so does a name that another program takes meanwhile (a file under New,
   secondary 17; a directory, 21), the whole file then kept as a failed receive keeps it. A
   file receive that fails with reason 140 has taken the message: its data are in the
   receive message; so does one that meets a message that does not start a file, the rest of
   a group whose first messages another receive took. A file whose next message does not
   come within the wait warns with 133. The handler points of a receive run for each message: one that skips the
   receive of the first takes nothing (completion 0), one that skips a later one fails the
   receive with 144.

   A receive that waits for no whole group takes, in order, what is left of a group whose
   first message is gone with its receiver (closed, or its process ended), never the rest of
   a group another receiver of the queue manager's groups is in the middle of. A receiver in
   the middle of a group waits for the group's next message: one whose last message never
   comes leaves the group when it is closed. A message of the queue manager's groups that
   expires before it is received strands nothing of its group: receives pass over it, whether
   they wait for whole groups or not. A group that lost a message so counts as whole once its
   other messages are there; a receiver in the middle of it goes on with the group's next
   message; what is left of a group whose first messages expired is taken as the rest of a
   group; and a group whose last message expired ends with the last one left, whose group
   status says first or middle, never last: the receiver's next receive takes a message
   outside that group. The expired message is never received; the local queue manager keeps
   it on the queue, counted in the queue's depth, until the rest of its group has been
   received. A simulated group cannot tell a member that expired from one not sent or not
   committed yet: a receiver in the middle of the group waits for that member, and a receive
   that waits for whole groups never takes the group. A program frees it with a receive that
   waits for no whole group: it takes the members before the one that expired, and once its
   receiver is closed (klRcvClose), what is left of the group, as the rest of a group whose
   first message is gone.

   A message received again after a back-out, its backout count above its queue's backout
   threshold (a queue that gives none counts any back-out), is delivered with its data and a
   warning: reason 65 when the policy's handlePoisonMessage (Yes by default) also put a copy
   to the queue's backout queue in the unit of work, 64 when no copy could be put (the queue
   names no backout queue, or itself), 117 for a message of a group of two or more whatever
   the policy says (a group of one, status 7, counts as a message outside a group).
   handlePoisonMessage No leaves out 64 and 65; a threshold above the back-outs a program
   makes leaves out all three. klRcvReceiveFile writes such messages too: the file is whole
   and the call returns the warning.
   Codes: KL_ERR_NO_MSG_AVAILABLE, KL_ERR_RECEIVER_NOT_OPEN, KL_ERR_SESSION_NOT_OPEN,
   KL_ERR_INV_RCV_BUF_LEN, KL_ERR_INV_RCV_DATA_PTR, KL_ERR_NEGATIVE_RCV_BUFF_LEN,
   KL_ERR_TRUNCATED_MSG_ACCEPTED, KL_ERR_NOT_CONVERTED, KL_ERR_RECEIVE_DISABLED,
   KL_ERR_NO_REPLY_TO_INFO, KL_ERR_RESP_SENDER_HANDLE_ERR, KL_ERR_SENDER_USAGE_ERR,
   KL_ERR_BROWSE_OPTIONS_INVALID, KL_ERR_BACKOUT_LIM_ERR, KL_ERR_BACKOUT_REQUEUE_ERR,
   KL_ERR_GRP_BACKOUT_LIM_ERR, KL_ERR_INCOMPLETE_GROUP, KL_ERR_NOT_AUTHORIZED,
   KL_ERR_TRANSPORT_NOT_AVAIL, KL_ERR_HALVERN_ERR, KL_ERR_HALVERN_WARNING,
   KL_ERR_UNEXPECTED_RECEIVE_ERR, KL_ERR_POLICY_HANDLER_WARNING, KL_ERR_INV_FILE_NAME_LEN,
   KL_ERR_INV_FILE_NAME_PTR, KL_ERR_FILE_EXISTS, KL_ERR_FILESYSTEM_ERR,
   KL_ERR_FILE_FORMAT_CONVERTED, KL_ERR_FILE_TRUNCATED, KL_ERR_NOT_A_FILE,
   KL_ERR_FILE_MSG_FMT_ERR, KL_ERR_FILE_TRANSFER_INVALID, KL_ERR_FILE_NOT_FOUND,
   KL_ERR_FILE_NOT_WRITTEN, KL_ERR_INSUFFICIENT_MEMORY. */
KLT_API int klRcvReceive(KLHSRV hReceiver, KLHPOL hPolicy, KLHMSG hSelectionMessage, KLLONG buffLen,
                         KLLONG* pDataLength, unsigned char* data, KLHMSG hReceiveMessage,
                         KLHSRV hResponseSender, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klRcvReceiveFile(KLHSRV hReceiver, KLHPOL hPolicy, KLLONG options,
                             KLHMSG hSelectionMessage, KLLONG directoryLength,
                             const char* directory, KLLONG fileNameLength, const char* fileName,
                             KLHMSG hReceiveMessage, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klRcvBrowseSelect(KLHSRV hReceiver, KLHPOL hPolicy, KLLONG options,
                              KLHMSG hSelectionMessage, KLLONG buffLen, KLLONG* pDataLength,
                              unsigned char* data, KLHMSG hReceiveMessage, KLHSRV hResponseSender,
                              KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klRcvBrowse(KLHSRV hReceiver, KLHPOL hPolicy, KLLONG options, KLLONG buffLen,
                        KLLONG* pDataLength, unsigned char* data, KLHMSG hReceiveMessage,
                        KLHSRV hResponseSender, KLLONG* pCompCode, KLLONG* pReason);

/* Publish/subscribe through the broker: the message's "HVPSTopic" elements (and, for a
   subscription, its "HVPSFilter" elements) name what the command is about; the command goes to
   the publisher's or subscriber's queue, responses to the response receiver when one is given.
   A subscription made through a subscriber of service type HVRFH2 or Halvern_Integrator_V2
   whose policy names a subscription point (SubscribeAttributes_subscriptionPoint) receives only
   publications sent to that point; klPubPublish and klPublish send none, so such a subscription
   receives nothing from them. klPubPublish given another service than a publisher, and the
   subscriber calls given another service than a subscriber, fail with its handle error (12)
   and change nothing: no queue is opened or closed, no command put. klSubSubscribe opens a
   closed subscriber with its receiver when the policy says so, the receiver unless a receive
   opened it already; klSubUnsubscribe opens the subscriber only, so that a subscriber whose
   receiver's queue is gone can still unsubscribe. klSubOpen opens a subscriber and then its
   receiver (closing the subscriber again when the receiver fails; a receiver that a receive
   opened gives reason 33: close the subscriber first); klSubClose is above. The local queue
   manager's broker answers a request with a reply on the response receiver (hvqm/README.md).
   Codes: KL_ERR_PUBLISHER_NOT_OPEN, KL_ERR_SUBSCRIBER_NOT_OPEN, KL_ERR_SESSION_NOT_OPEN,
   KL_ERR_COMMAND_ALREADY_EXISTS, KL_ERR_RESP_RCVR_HANDLE_ERR, KL_ERR_ALREADY_OPEN,
   KL_ERR_SEND_DISABLED, KL_ERR_SERVICE_FULL, KL_ERR_NOT_AUTHORIZED,
   KL_ERR_TRANSPORT_NOT_AVAIL, KL_ERR_HALVERN_ERR, KL_ERR_HALVERN_WARNING,
   KL_ERR_UNEXPECTED_SEND_ERR, KL_ERR_ELEM_NAME_ERR, KL_ERR_ELEM_VALUE_ERR. */
KLT_API int klPubPublish(KLHSRV hPublisher, KLHPOL hPolicy, KLHSRV hResponseReceiver,
                         KLHMSG hMessage, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSubSubscribe(KLHSRV hSubscriber, KLHPOL hPolicy, KLHSRV hResponseReceiver,
                           KLHMSG hMessage, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSubUnsubscribe(KLHSRV hSubscriber, KLHPOL hPolicy, KLHSRV hResponseReceiver,
                             KLHMSG hMessage, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSubOpen(KLHSRV hSubscriber, KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason);

/* Distribution lists: a send to every member of the list (from the call's data, or with
   length 0 and NULL data the message's), in one put when the queue manager takes the list as
   a whole, else member by member; a list whose members differ in simulated groups
   (ServicePoint_simulatedGroupSupport) member by member, each as its own service point asks.
   klDstSendFile sends a file as klSndSendFile does, and one that fails part way ends the
   list's group as it ends a sender's. Where the policy does not segment, or a member
   simulates groups, its chunks are cut to the smallest maximum message length of the
   members (less 4096 bytes, at least 1024; a member not open, as in a list opened as one
   list, is opened to learn it and closed again), so that every member receives the file
   whole. A send that reached some members and not others warns
   (reason 119); each member that failed keeps its own code as its last error, and a member
   that succeeded keeps the last error it had, an earlier failure too: clear each member's
   errors (klSndClearErrorCodes) before the send for its last errors to name exactly the
   members that failed. 119 comes before any other warning of the send (a policy handler's,
   153; a handler that failed after the put, 68): that one goes into the last error of each
   member the send reached. The message that reached a member never leaves a failure in its
   last error: a handler that failed after the put, or failed the member's open (which its
   send then made again), leaves 68 there. A send that reached no member fails: with the code one put to one of
   the queues gives when every member failed alike (2/114 when every queue is full, 2/49 with
   2085 when none is defined), no member then holding a reason in one put (sent member by
   member, each holds its own); with 2/49 and the queue manager reason 2136 when they failed
   differently, each member holding its own. In one put, a member whose queue was not defined
   when the list was opened keeps failing with 2085, also once the queue is defined, until the
   list is closed and opened again; the other members receive every send meanwhile. A file
   sent through a list stops at a chunk that did not reach every member, or at a read that
   fails: each member that then holds part of the file, some chunks but not the last, has 144
   as its last error, a member that got none keeps its own failure, and one that got the whole
   file what it had. The send fails with 144 (secondary reason 119 when the chunk reached some
   members and not others; a chunk that reached none gives its own code), or, when only the
   last chunk missed some members, warns with 119.
   klDstGetSenderCount gives the number of members; klDstGetSenderHandle returns the member
   sender at index (from 0, in the list's order), 0 on failure. klDstGetSenderHandle runs
   under the list's session lock (the global lock when the handle names no live list),
   refuses no handle synonym and keeps no last error of its own.
   Codes: KL_ERR_SENDER_NOT_OPEN, KL_ERR_SESSION_NOT_OPEN, KL_ERR_DATA_SOURCE_NOT_UNIQUE,
   KL_ERR_INV_SND_DATA_LEN, KL_ERR_INV_SND_DATA_PTR, KL_ERR_RESP_RCVR_HANDLE_ERR,
   KL_ERR_MULTIPLE_REASONS, KL_ERR_INCOMPLETE_GROUP, KL_ERR_SERVICE_FULL,
   KL_ERR_SEND_DISABLED, KL_ERR_NOT_AUTHORIZED, KL_ERR_HALVERN_ERR,
   KL_ERR_HALVERN_WARNING, KL_ERR_UNEXPECTED_SEND_ERR, KL_ERR_POLICY_HANDLER_WARNING,
   KL_ERR_FILE_NOT_FOUND, KL_ERR_INV_FILE_NAME_LEN,
   KL_ERR_INV_FILE_NAME_PTR, KL_ERR_FILE_TRANSFER_INVALID, KL_ERR_SDR_CNT_PTR_ERR,
   KL_ERR_DST_INVALID_INDEX, KL_ERR_ELEM_NAME_ERR, KL_ERR_ELEM_VALUE_ERR. */
KLT_API int klDstSend(KLHDST hDistList, KLHPOL hPolicy, KLHSRV hResponseReceiver, KLLONG dataLength,
                      const unsigned char* data, KLHMSG hMessage, KLLONG* pCompCode,
                      KLLONG* pReason);
KLT_API int klDstSendFile(KLHDST hDistList, KLHPOL hPolicy, KLLONG options, KLLONG directoryLength,
                          const char* directory, KLLONG fileNameLength, const char* fileName,
                          KLHMSG hMessage, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klDstGetSenderCount(KLHDST hDistList, KLLONG* pCount, KLLONG* pCompCode,
                                KLLONG* pReason);
KLT_API KLHSRV klDstGetSenderHandle(KLHDST hDistList, KLLONG index, KLLONG* pCompCode,
                                    KLLONG* pReason);

/* ---- services: property ids, service types, definition types, send types ---- */
#define KLSRV_INT_SIMGRP 1      /* simulated message groups, 0 or 1 */
#define KLSRV_INT_MAX_MSG_LEN 2 /* read only: the queue's maximum message length */
#define KLSRV_INT_TYPE 101
#define KLSRV_INT_SND_TYPE 102
#define KLSRV_INT_DEFN_TYPE 103
#define KLSRV_INT_ENCODING 104
#define KLSRV_INT_CCSID 105
#define KLSRV_INT_NEXT_SND_HANDLE 106
#define KLSRV_INT_SUB_RCV_HANDLE 107
#define KLSRV_INT_HVHOBJ 108
#define KLSRV_INT_USER_CONTEXT 109 /* settable also while open */
#define KLSRV_INT_HCON 110         /* read only */
#define KLSRV_STR_Q_NAME 1002
#define KLSRV_STR_MGR_NAME 1003
#define KLSRV_STR_MODEL_Q_NAME 1004
#define KLSRV_STR_DFT_MSG_FORMAT 1005
#define KLSRV_STR_DYNAMIC_PREFIX 1006
#define KLSRV_STR_MCD_DOMAIN 1007
#define KLSRV_STR_MCD_SET 1008
#define KLSRV_STR_MCD_TYPE 1009
#define KLSRV_STR_MCD_FORMAT 1010
#define KLSRV_STR_CUST_PARMS 1011

#define KLSRV_TYPE_RECEIVER 1
#define KLSRV_TYPE_SENDER 2
#define KLSRV_TYPE_PUBLISHER 4
#define KLSRV_TYPE_SUBSCRIBER 5
#define KLSRV_TYPE_SUB_RECEIVER 6

#define KLSRV_DEFN_UNKNOWN 0
#define KLSRV_DEFN_RESPONSE 1
#define KLSRV_DEFN_TEMP_DYNAMIC 2
#define KLSRV_DEFN_PERM_DYNAMIC 3
#define KLSRV_DEFN_PREDEFINED 4

#define KLSRV_SND_NATIVE 1        /* "Native" */
#define KLSRV_SND_INTEGRATOR_V1 2 /* "Halvern_Integrator_V1" */
#define KLSRV_SND_INTEGRATOR_V2 3 /* "Halvern_Integrator_V2" */
#define KLSRV_SND_HVRFH 4         /* "HVRFH" */
#define KLSRV_SND_HVRFH2 5        /* "HVRFH2" */

#define KLSRV_ENC_UNSPECIFIED 4

/* ---- distribution lists: integer property ids (all read only) ---- */
#define KLDST_INT_IS_OPEN 1002 /* 1 while the list is open */
#define KLDST_INT_SDR_CNT 1003 /* number of member senders */

/* ---- policies: property ids and value words ---- */
#define KLPOL_INT_SYNCPOINT 101
#define KLPOL_INT_CONTEXT 102
#define KLPOL_INT_SND_IMPL_OPEN 103
#define KLPOL_INT_SND_LEAVE_OPEN 104
#define KLPOL_INT_PRIORITY 105
#define KLPOL_INT_PERSISTENCE 106
#define KLPOL_INT_EXPIRY 107
#define KLPOL_INT_RETRY_COUNT 108
#define KLPOL_INT_RETRY_INTERVAL 109
#define KLPOL_INT_REPORT_DATA 110
#define KLPOL_INT_RO_EXCEPTION 111
#define KLPOL_INT_RO_EXPIRY 112
#define KLPOL_INT_RO_COA 113
#define KLPOL_INT_RO_COD 114
#define KLPOL_INT_RO_COPY_MSG_ID 115
#define KLPOL_INT_RO_DISCARD 116
#define KLPOL_INT_NEW_CORREL_ID 117
#define KLPOL_INT_SEGMENT 118
#define KLPOL_INT_SPLIT_LOGICAL 119
#define KLPOL_INT_FILE_RCD_LEN 120
#define KLPOL_INT_BIND_ON_OPEN 121
#define KLPOL_INT_RCV_IMPL_OPEN 122
#define KLPOL_INT_RCV_LEAVE_OPEN 123
#define KLPOL_INT_CLOSE_DELETE 124
#define KLPOL_INT_WAIT_INTERVAL 125
#define KLPOL_INT_WAIT_INTERVAL_RO 126
#define KLPOL_INT_CONVERT 127
#define KLPOL_INT_WAIT_WHOLE_GROUP 128
#define KLPOL_INT_HANDLE_POISON_MSG 129
#define KLPOL_INT_ACCEPT_TRUNCATED 130
#define KLPOL_INT_SHARED 131
#define KLPOL_INT_FILE_DISP 132
#define KLPOL_INT_RETAIN_PUBS 133
#define KLPOL_INT_PUB_OTHERS_ONLY 134
#define KLPOL_INT_SUPPRESS_REG 135
#define KLPOL_INT_PUB_LOCAL 136
#define KLPOL_INT_ACCEPT_DIRECT 137
#define KLPOL_INT_PUB_ANON 138
#define KLPOL_INT_PUB_USE_CORREL_ID 139
#define KLPOL_INT_SUB_LOCAL 140
#define KLPOL_INT_NEW_PUBS_ONLY 141
#define KLPOL_INT_PUB_ON_REQ 142
#define KLPOL_INT_INFORM_IF_RET 143
#define KLPOL_INT_REMOVE_ALL_SUBS 144
#define KLPOL_INT_SUB_ANON 145
#define KLPOL_INT_SUB_USE_CORREL_ID 146
#define KLPOL_INT_DLY_PERSISTENCE 147
#define KLPOL_INT_USER_CONTEXT 148
#define KLPOL_STR_APPL_GROUP 1002
#define KLPOL_STR_SUBS_POINT 1003

#define KLPOL_NO 0
#define KLPOL_YES 1
#define KLPOL_CONTEXT_NONE 1
#define KLPOL_CONTEXT_AS_TRP 2
#define KLPOL_CONTEXT_PASS_ID 3
#define KLPOL_CONTEXT_PASS_ALL 4
#define KLPOL_PERSISTENCE_AS_TRP (-1)
#define KLPOL_PERSISTENCE_NO 0
#define KLPOL_PERSISTENCE_YES 1
#define KLPOL_REPORT_DATA_NO 1
#define KLPOL_REPORT_DATA_YES 2
#define KLPOL_REPORT_DATA_FULL 3
#define KLPOL_BIND_ON_OPEN_AS_TRP (-1)
#define KLPOL_BIND_ON_OPEN_NO 0
#define KLPOL_BIND_ON_OPEN_YES 1
#define KLPOL_CLOSE_DELETE_YES 1
#define KLPOL_CLOSE_DELETE_PURGE 2

/* ---- connections: property ids ---- */
#define KLCON_INT_PLATFORM 1   /* read only */
#define KLCON_INT_TRP_TYPE 101 /* 1 client, 2 server, 3 auto, 4 none */
#define KLCON_INT_CCSID 102
#define KLCON_INT_DST_SUPPORT 103
#define KLCON_INT_TRUSTED 104
#define KLCON_INT_HVHOBJ 105
#define KLCON_INT_HVHCON 106
#define KLCON_INT_USER_CONTEXT 107
#define KLCON_STR_MGR_NAME 1002
#define KLCON_STR_REAL_MGR_NAME 1003
#define KLCON_STR_CLIENT_CHL_NAME 1004
#define KLCON_STR_SERVER_TCP_ADDR 1005

/* ---- policy-handler libraries: string property ids ---- */
#define KLLIB_STR_FILENAME 5002
#define KLLIB_STR_INITPARMS 5003

/* ---- subscribers' receivers, topics and filters, element blocks, encodings ----
   These run the frame of the object functions above.
   Codes: KL_ERR_PRIMARY_HANDLE_ERR, KL_ERR_SERVICE_HANDLE_ERR, KL_ERR_MESSAGE_HANDLE_ERR,
   KL_ERR_POLICY_HANDLE_ERR. */
/* A subscriber's receiver: the queue on which its publications arrive, reached through the
   subscriber's handle (the receiver synonym -6 is refused with reason 422; -4 and any handle
   that is no subscriber fail with reason 12 and change nothing). klSubSetQueueName works only while the receiver
   is closed. klSubReceive takes one message into the receive message (0: the session's
   default receive message) under the policy (0: the session's default policy); a selection
   message of 0 selects nothing. The data stays in the receive message; a failure is kept as
   the subscriber's last error.
   Codes: KL_ERR_DEFN_TYPE_PTR_ERR, KL_ERR_Q_NAME_PTR_ERR, KL_ERR_Q_NAME_LEN_ERR,
   KL_ERR_Q_NAME_BUFFER_PTR_ERR, KL_ERR_Q_NAME_LEN_PTR_ERR, KL_ERR_Q_NAME_BUFFER_LEN_ERR,
   KL_ERR_SET_PROP_SRV_OPEN, KL_ERR_NO_MSG_AVAILABLE, KL_ERR_SUBSCRIBER_NOT_OPEN,
   KL_ERR_SESSION_NOT_OPEN, KL_ERR_TRUNCATED_MSG_ACCEPTED, KL_ERR_NOT_CONVERTED,
   KL_ERR_RECEIVE_DISABLED, KL_ERR_HEADER_INVALID, KL_ERR_HALVERN_ERR,
   KL_ERR_HALVERN_WARNING. */
KLT_API int klSubGetQueueName(KLHSRV hSubscriber, KLLONG buffLen, KLLONG* pLength, char* queueName,
                              KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSubSetQueueName(KLHSRV hSubscriber, KLLONG length, const char* queueName,
                              KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSubGetDefnType(KLHSRV hSubscriber, KLLONG* pType, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSubReceive(KLHSRV hSubscriber, KLHPOL hPolicy, KLHMSG hSelectionMessage,
                         KLHMSG hReceiveMessage, KLLONG* pCompCode, KLLONG* pReason);

/* The element block: an element's name, value and type across this interface, as text in the
   message's element CCSID with lengths in bytes. On an add, a length of -1 means
   NUL-terminated and pType NULL means the type "string"; the buffer lengths are read by the
   reads alone. A read with a buffer length of 0 gives the length alone; a buffer exactly as
   long as the text gets no terminator, a longer one up to 4 zero bytes after it; a shorter
   one fails and keeps its length field. The block and its buffers stay the caller's. */
#define KLELEM_STRUC_ID "ELEM    " /* 8 characters, no terminator */
#define KLELEM_VERSION_1 1
typedef struct KLELEM {
    char strucId[8];
    int32_t version;
    int32_t reserved[3]; /* never examined */
    int32_t nameBuffLen;
    int32_t nameLength;
    char* pName;
    int32_t valueBuffLen;
    int32_t valueLength;
    char* pValue;
    int32_t typeBuffLen;
    int32_t typeLength;
    char* pType;
} KLELEM;

/* klMsgAddElement appends an element (its options are not examined); klMsgGetElement reads
   the element at index (from 0, in the order of addition) into the block's buffers and
   lengths; klMsgGetNamedElement reads the index-th element whose name equals the given one,
   letter case included; its name buffer receives that name, and a nameBuffLen of 0 with a
   buffer given is too small (no size query). A name or value that is NULL or empty, or a
   type that is empty, is refused on an add, and so is an odd length in a UTF-16 element
   CCSID. Texts are converted without failing: bytes that are not valid in the element CCSID
   (invalid UTF-8 in 1208) are added as U+FFFD, and a character that the element CCSID lacks
   is read back as that code page's substitution character (0x1A in 819, 0x3F in 37, U+FFFD
   in 1208), completion 0 either way. An element that the header of a send cannot carry
   fails the send (reasons 45, 46).
   Codes: KL_ERR_ELEM_PTR_ERR, KL_ERR_ELEM_STRUCID_ERR, KL_ERR_ELEM_VERSION_ERR,
   KL_ERR_ELEM_NAME_ERR, KL_ERR_ELEM_VALUE_ERR, KL_ERR_ELEM_TYPE_ERR, KL_ERR_ELEM_INDEX_ERR,
   KL_ERR_ELEM_NOT_FOUND, KL_ERR_ELEM_NAME_BUFF_SIZE_ERR, KL_ERR_ELEM_NAME_BUFF_PTR_ERR,
   KL_ERR_ELEM_VAL_BUFF_SIZE_ERR, KL_ERR_ELEM_VAL_BUFF_PTR_ERR, KL_ERR_ELEM_TYPE_BUFF_SIZE_ERR,
   KL_ERR_ELEM_TYPE_BUFF_PTR_ERR, KL_ERR_CODEPAGE_NOT_SUPPORTED, KL_ERR_SESSION_NOT_OPEN,
   KL_ERR_INSUFFICIENT_MEMORY. */
KLT_API int klMsgAddElement(KLHMSG hMessage, const KLELEM* pElem, KLLONG options, KLLONG* pCompCode,
                            KLLONG* pReason);
KLT_API int klMsgGetElement(KLHMSG hMessage, KLLONG index, KLELEM* pElem, KLLONG* pCompCode,
                            KLLONG* pReason);
KLT_API int klMsgGetNamedElement(KLHMSG hMessage, KLLONG index, KLLONG nameLength, const char* name,
                                 KLELEM* pElem, KLLONG* pCompCode, KLLONG* pReason);

/* Topics and filters: the elements named "HVPSTopic" and "HVPSFilter", numbered from 0 apart
   from each other and from the other elements; texts in the element CCSID (-1:
   NUL-terminated on an add), converted as element values are. These run the element calls,
   whose codes they pass on. The
   length out-parameters are written whatever the result (0 when the text did not fit).
   Codes: KL_ERR_ELEM_COUNT_PTR_ERR, KL_ERR_ELEM_VALUE_ERR, KL_ERR_ELEM_INDEX_ERR,
   KL_ERR_ELEM_NOT_FOUND, KL_ERR_ELEM_VAL_BUFF_SIZE_ERR, KL_ERR_ELEM_VAL_BUFF_PTR_ERR,
   KL_ERR_CODEPAGE_NOT_SUPPORTED, KL_ERR_SESSION_NOT_OPEN, KL_ERR_INSUFFICIENT_MEMORY. */
KLT_API int klMsgGetTopicCount(KLHMSG hMessage, KLLONG* pCount, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgGetTopic(KLHMSG hMessage, KLLONG index, KLLONG buffLen, KLLONG* pTopicLength,
                          char* topic, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgAddTopic(KLHMSG hMessage, KLLONG topicLength, const char* topic, KLLONG* pCompCode,
                          KLLONG* pReason);
KLT_API int klMsgDeleteTopic(KLHMSG hMessage, KLLONG index, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgGetFilterCount(KLHMSG hMessage, KLLONG* pCount, KLLONG* pCompCode,
                                KLLONG* pReason);
KLT_API int klMsgGetFilter(KLHMSG hMessage, KLLONG index, KLLONG buffLen, KLLONG* pFilterLength,
                           char* filter, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgAddFilter(KLHMSG hMessage, KLLONG filterLength, const char* filter,
                           KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgDeleteFilter(KLHMSG hMessage, KLLONG index, KLLONG* pCompCode, KLLONG* pReason);

/* Encodings of a message as one value, numbered as a service's KLSRV_INT_ENCODING; the
   message keeps three parts (KLMSG_INT_INT_ENCODING, _DEC_, _FLOAT_: 0 normal, 1 reversed,
   2 Dextra floating point, 4 undefined). klMsgGetEncoding warns with reason 51 when parts are
   undefined and with reason 52 (value KLENC_UNSPECIFIED) when they belong to no encoding.
   Codes: KL_ERR_ENC_VALUE_INVALID, KL_ERR_ENCODING_PTR_ERR, KL_ERR_ENCODING_INCOMPLETE,
   KL_ERR_ENCODING_MIXED. */
#define KLENC_NORMAL 0
#define KLENC_REVERSED 1
#define KLENC_NORMAL_DEXTRA_FLOAT 2
#define KLENC_REVERSED_DEXTRA_FLOAT 3
#define KLENC_UNSPECIFIED 4
KLT_API int klMsgSetEncoding(KLHMSG hMessage, KLLONG encoding, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klMsgGetEncoding(KLHMSG hMessage, KLLONG* pEncoding, KLLONG* pCompCode,
                             KLLONG* pReason);

/* A policy's wait interval in milliseconds (-1: no limit, up to 999999999); refused with
   reason 17 when the policy marks it read only (KLPOL_INT_WAIT_INTERVAL_RO).
   Codes: KL_ERR_WAIT_TIME_ERR, KL_ERR_WAIT_TIME_READ_ONLY. */
KLT_API int klPolSetWaitTime(KLHPOL hPolicy, KLLONG milliseconds, KLLONG* pCompCode,
                             KLLONG* pReason);

/* ---- one-call functions: sessions, units of work, send, receive, publish/subscribe ----
   Each takes objects by name: a NULL or empty name selects the session's system default
   object of the kind (none for the optional ones: a selection message, a browse sender, a
   publish/subscribe response receiver). A named object the session does not hold is
   created there; objects a failed call created are deleted again, those of a successful call
   stay. One completion and one reason code come back for the whole call: the highest
   completion met, with the reason of the first call that reached it; the codes are those of
   the session and object functions the call makes (klSesGet...Handle, klSesCreate...,
   klSndSend, klRcvReceive and so on), and the last error of the object the call went
   through becomes the session's. An invalid session handle gives completion 2, reason 14,
   with nothing done. Code pointers may be NULL.
   Codes: KL_ERR_SESSION_HANDLE_ERR, KL_ERR_POLICY_NOT_IN_REPOS, KL_ERR_SENDER_NOT_IN_REPOS,
   KL_ERR_RECEIVER_NOT_IN_REPOS, KL_ERR_RPS_PUBLISHER_NOT_FOUND, KL_ERR_RPS_SUBS_NOT_FOUND,
   KL_ERR_INVALID_POLICY_NAME, KL_ERR_INVALID_MESSAGE_NAME, KL_ERR_INVALID_SENDER_NAME,
   KL_ERR_INVALID_RECEIVER_NAME, KL_ERR_INVALID_PUBLISHER_NAME,
   KL_ERR_INVALID_SUBSCRIBER_NAME, KL_ERR_SESSION_NOT_OPEN, KL_ERR_LDAP_ERR, KL_ERR_HALVERN_ERR,
   KL_ERR_HALVERN_WARNING. */
/* klInitialize creates a session of the name (klSesCreate), finds or creates the named
   policy in it and opens the session under that policy (klSesOpen); the result is the
   session's handle, 0 when a step failed, which leaves no session behind. klTerminate
   deletes the session as klSesDelete does; the reserved argument is not read.
   Codes: KL_ERR_SES_NAME_LEN_ERR, KL_ERR_INVALID_SESSION_NAME, KL_ERR_REPOSITORY_NOT_FOUND,
   KL_ERR_LOCAL_HOST_NOT_FOUND, KL_ERR_LDAP_ERR, KL_ERR_HST_CONN_NAME_NOT_FOUND,
   KL_ERR_NOT_AUTHORIZED, KL_ERR_TRANSPORT_NOT_AVAIL, KL_ERR_CLOSE_SESSION_ERR. */
KLT_API KLHSES klInitialize(const char* sessionName, const char* policyName, KLLONG* pCompCode,
                            KLLONG* pReason);
KLT_API int klTerminate(KLHSES* pSession, void* reserved, KLLONG* pCompCode, KLLONG* pReason);

/* Units of work as klSesBegin, klSesCommit and klSesRollback, under the named policy (found
   or created in the session under the session's lock).
   Codes: KL_ERR_BEGIN_INVALID, KL_ERR_COMMIT_INVALID, KL_ERR_BACKOUT_INVALID,
   KL_ERR_BACKED_OUT, KL_ERR_TRANSPORT_NOT_AVAIL. */
KLT_API int klBegin(KLHSES hSes, const char* policyName, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klCommit(KLHSES hSes, const char* policyName, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klBackout(KLHSES hSes, const char* policyName, KLLONG* pCompCode, KLLONG* pReason);

/* Sends, as klSndSend (klDstSend, klSndSendFile, klDstSendFile): klSendMsg sends the data
   through the sender under the policy in the named message; klSendRequest names the
   receiver whose queue takes the reply; klSendResponse answers the received message (the
   request) through the sender, which its receive pointed at the request's reply-to
   destination; klSendFile resets the message and sends the file (the directory arguments
   are not used). A sender name the session or repository knows only as a distribution list
   sends through that list (not klSendResponse).
   Codes: KL_ERR_SENDER_NOT_OPEN, KL_ERR_DATA_SOURCE_NOT_UNIQUE, KL_ERR_INV_SND_DATA_LEN,
   KL_ERR_INV_SND_DATA_PTR, KL_ERR_NO_RESP_HANDLE, KL_ERR_SERVICE_FULL, KL_ERR_SEND_DISABLED,
   KL_ERR_MULTIPLE_REASONS, KL_ERR_NOT_AUTHORIZED, KL_ERR_TRANSPORT_NOT_AVAIL,
   KL_ERR_FILE_NOT_FOUND, KL_ERR_INV_FILE_NAME_LEN, KL_ERR_INV_FILE_NAME_PTR,
   KL_ERR_ELEM_NAME_ERR, KL_ERR_ELEM_VALUE_ERR. */
KLT_API int klSendMsg(KLHSES hSes, const char* senderName, const char* policyName,
                      KLLONG dataLength, const unsigned char* data, const char* messageName,
                      KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSendRequest(KLHSES hSes, const char* senderName, const char* policyName,
                          const char* receiverName, KLLONG dataLength, const unsigned char* data,
                          const char* messageName, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSendResponse(KLHSES hSes, const char* senderName, const char* policyName,
                           const char* receivedMessageName, KLLONG dataLength,
                           const unsigned char* data, const char* messageName, KLLONG* pCompCode,
                           KLLONG* pReason);
KLT_API int klSendFile(KLHSES hSes, const char* senderName, const char* policyName, KLLONG options,
                       KLLONG directoryLength, const char* directory, KLLONG fileNameLength,
                       const char* fileName, const char* messageName, KLLONG* pCompCode,
                       KLLONG* pReason);

/* Receives and browse, as klRcvReceive, klRcvBrowse and klRcvReceiveFile (the caller's
   buffer takes the message headers first, the receive message then holding no data; a
   header's fault is the receive message's last error): klReceiveMsg takes the next message (or
   the one the selection message identifies) into the named receive message and the caller's
   buffer; klReceiveRequest also points the named sender at
   the request's reply-to destination, for klSendResponse (a sender made from defaults does
   not warn); klBrowseMsg browses under the options KLBRW_*; klReceiveFile writes the file
   (the directory arguments are not used).
   Codes: KL_ERR_NO_MSG_AVAILABLE, KL_ERR_RECEIVER_NOT_OPEN, KL_ERR_INV_RCV_BUF_LEN,
   KL_ERR_INV_RCV_DATA_PTR, KL_ERR_NEGATIVE_RCV_BUFF_LEN, KL_ERR_TRUNCATED_MSG_ACCEPTED,
   KL_ERR_NO_REPLY_TO_INFO, KL_ERR_BROWSE_OPTIONS_INVALID, KL_ERR_NOT_CONVERTED,
   KL_ERR_RECEIVE_DISABLED, KL_ERR_TRANSPORT_NOT_AVAIL, KL_ERR_INV_FILE_NAME_LEN,
   KL_ERR_INV_FILE_NAME_PTR, KL_ERR_FILE_EXISTS, KL_ERR_FILESYSTEM_ERR, KL_ERR_NOT_A_FILE,
   KL_ERR_BACKOUT_LIM_ERR, KL_ERR_BACKOUT_REQUEUE_ERR, KL_ERR_GRP_BACKOUT_LIM_ERR. */
KLT_API int klReceiveMsg(KLHSES hSes, const char* receiverName, const char* policyName,
                         const char* selectionMessageName, KLLONG buffLen, KLLONG* pDataLength,
                         unsigned char* data, const char* receiveMessageName, KLLONG* pCompCode,
                         KLLONG* pReason);
KLT_API int klReceiveRequest(KLHSES hSes, const char* receiverName, const char* policyName,
                             KLLONG buffLen, KLLONG* pDataLength, unsigned char* data,
                             const char* receiveMessageName, const char* senderName,
                             KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klBrowseMsg(KLHSES hSes, const char* receiverName, const char* policyName,
                        KLLONG browseOptions, KLLONG buffLen, KLLONG* pDataLength,
                        unsigned char* data, const char* receiveMessageName, const char* senderName,
                        KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klReceiveFile(KLHSES hSes, const char* receiverName, const char* policyName,
                          KLLONG options, const char* selectionMessageName, KLLONG directoryLength,
                          const char* directory, KLLONG fileNameLength, const char* fileName,
                          const char* receiveMessageName, KLLONG* pCompCode, KLLONG* pReason);

/* Publish/subscribe, as klPubPublish, klSubSubscribe, klSubUnsubscribe and klSubReceive.
   Topic length 0 (filter length 0): none from the call; -1: NUL-terminated. The named
   message keeps its own topics and filters; a publish with data leaves it with none.
   klReceivePublication hands back the topic count, the first topic and the data (data
   longer than the buffer is cut: completion 1, reason 71); a read of the received
   publication that fails warns with reason 67, the publication staying in the receive
   message.
   Codes: KL_ERR_PUBLISHER_NOT_OPEN, KL_ERR_SUBSCRIBER_NOT_OPEN, KL_ERR_COMMAND_ALREADY_EXISTS,
   KL_ERR_ELEM_VALUE_ERR, KL_ERR_NO_MSG_AVAILABLE, KL_ERR_TRUNCATED_MSG_ACCEPTED,
   KL_ERR_UNEXPECTED_RECEIVE_ERR, KL_ERR_ELEM_VAL_BUFF_SIZE_ERR, KL_ERR_SERVICE_FULL,
   KL_ERR_TRANSPORT_NOT_AVAIL. */
KLT_API int klPublish(KLHSES hSes, const char* publisherName, const char* policyName,
                      const char* responseReceiverName, KLLONG topicLength, const char* topic,
                      KLLONG dataLength, const unsigned char* data, const char* messageName,
                      KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klSubscribe(KLHSES hSes, const char* subscriberName, const char* policyName,
                        const char* responseReceiverName, KLLONG topicLength, const char* topic,
                        KLLONG filterLength, const char* filter, const char* messageName,
                        KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klUnsubscribe(KLHSES hSes, const char* subscriberName, const char* policyName,
                          const char* responseReceiverName, KLLONG topicLength, const char* topic,
                          KLLONG filterLength, const char* filter, const char* messageName,
                          KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klReceivePublication(KLHSES hSes, const char* subscriberName, const char* policyName,
                                 const char* selectionMessageName, KLLONG topicBuffLen,
                                 KLLONG dataBuffLen, KLLONG* pTopicCount, KLLONG* pTopicLength,
                                 char* topic, KLLONG* pDataLength, unsigned char* data,
                                 const char* receiveMessageName, KLLONG* pCompCode,
                                 KLLONG* pReason);

/* ---- extension functions for policy handlers (also declared in klphl.h) ----
   They run the frame of the object functions, connections (reason 337 for a handle that
   names none) included.
   Codes: KL_ERR_PRIMARY_HANDLE_ERR, KL_ERR_POLICY_HANDLE_ERR, KL_ERR_CONNECTION_HANDLE_ERR,
   KL_ERR_SERVICE_HANDLE_ERR, KL_ERR_MESSAGE_HANDLE_ERR. */
/* Any property of a policy, connection, service or message by id (KLPOL_*, KLCON_*,
   KLSRV_*, KLMSG_*): the object decides which ids exist, which are read only and which may
   change in its present state; a wait interval is set whatever its read-only flag says.
   String get: buffLen 0 asks for the length only; a value as long as the buffer gets no NUL.
   String set: propLen -1 for a NUL-terminated value. Connection handles reach a handler in
   the context of the connection open and close points and as KLSRV_INT_HCON. A value out
   of the property's range gives the property's own code (docs/reference/settings.md gives
   the ranges).
   Codes: KL_ERR_POL_INT_PROP_ID_ERR, KL_ERR_POL_STR_PROP_ID_ERR, KL_ERR_CON_INT_PROP_ID_ERR,
   KL_ERR_CON_STR_PROP_ID_ERR, KL_ERR_SRV_INT_PROP_ID_ERR, KL_ERR_SRV_STR_PROP_ID_ERR,
   KL_ERR_MSG_INT_PROP_ID_ERR, KL_ERR_MSG_STR_PROP_ID_ERR, KL_ERR_SET_PROP_SRV_OPEN,
   KL_ERR_SET_PROP_CON_OPEN, KL_ERR_SET_NAME_INVALID, KL_ERR_NAME_BUFFER_LEN_ERR,
   KL_ERR_NULL_POINTER. */
KLT_API int klxPolGetStringProp(KLHPOL hPol, KLLONG propId, KLLONG buffLen, KLLONG* pPropLen,
                                char* pProp, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klxPolSetStringProp(KLHPOL hPol, KLLONG propId, KLLONG propLen, const char* pProp,
                                KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klxPolGetIntProp(KLHPOL hPol, KLLONG propId, KLLONG* pValue, KLLONG* pCompCode,
                             KLLONG* pReason);
KLT_API int klxPolSetIntProp(KLHPOL hPol, KLLONG propId, KLLONG value, KLLONG* pCompCode,
                             KLLONG* pReason);
KLT_API int klxConGetStringProp(KLHCON hCon, KLLONG propId, KLLONG buffLen, KLLONG* pPropLen,
                                char* pProp, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klxConSetStringProp(KLHCON hCon, KLLONG propId, KLLONG propLen, const char* pProp,
                                KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klxConGetIntProp(KLHCON hCon, KLLONG propId, KLLONG* pValue, KLLONG* pCompCode,
                             KLLONG* pReason);
KLT_API int klxConSetIntProp(KLHCON hCon, KLLONG propId, KLLONG value, KLLONG* pCompCode,
                             KLLONG* pReason);
KLT_API int klxSrvGetStringProp(KLHSRV hSrv, KLLONG propId, KLLONG buffLen, KLLONG* pPropLen,
                                char* pProp, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klxSrvSetStringProp(KLHSRV hSrv, KLLONG propId, KLLONG propLen, const char* pProp,
                                KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klxSrvGetIntProp(KLHSRV hSrv, KLLONG propId, KLLONG* pValue, KLLONG* pCompCode,
                             KLLONG* pReason);
KLT_API int klxSrvSetIntProp(KLHSRV hSrv, KLLONG propId, KLLONG value, KLLONG* pCompCode,
                             KLLONG* pReason);
KLT_API int klxMsgGetStringProp(KLHMSG hMsg, KLLONG propId, KLLONG buffLen, KLLONG* pPropLen,
                                char* pProp, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klxMsgSetStringProp(KLHMSG hMsg, KLLONG propId, KLLONG propLen, const char* pProp,
                                KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klxMsgGetIntProp(KLHMSG hMsg, KLLONG propId, KLLONG* pValue, KLLONG* pCompCode,
                             KLLONG* pReason);
KLT_API int klxMsgSetIntProp(KLHMSG hMsg, KLLONG propId, KLLONG value, KLLONG* pCompCode,
                             KLLONG* pReason);

/* A message's bytes around a queue call that a handler makes or redirects.
   klxMsgAssemble: options 0 no header built, 1 an RFH built from the elements, 2 an RFH2,
   4 the caller's header put in front of what the message holds (1024 bytes of headers fit
   in front of the data without moving it). *ppMsgStart receives the first byte of the
   assembled message, KLMSG_INT_MSG_LEN its length.
   klxMsgAllocateMem: a buffer for a message of size bytes (at least 5120; one of up to
   10240 bytes is kept and cleared); a failed allocation keeps the message's buffer.
   klxMsgUpdated: the received bytes decoded (buffer NULL: the message's own buffer, of
   KLMSG_INT_MSG_LEN bytes, never read past its end); RFH and RFH2 headers become elements
   and properties.
   The memory handed out is the message's, valid until the next call that may give it a new
   buffer. A NULL out-pointer gives KL_ERR_NULL_POINTER and changes nothing.
   Codes: KL_ERR_NULL_POINTER, KL_ERR_INVALID_OPTION, KL_ERR_DATA_LEN_ERR,
   KL_ERR_INSUFFICIENT_MEMORY, KL_ERR_HEADER_INVALID, KL_ERR_HEADER_TRUNCATED,
   KL_ERR_RFH2_FORMAT_ERR, KL_ERR_PAIR_STRING_ERR, KL_ERR_CODEPAGE_NOT_SUPPORTED. */
KLT_API int klxMsgAssemble(KLHMSG hMsg, KLLONG options, KLLONG dataLen, const unsigned char* data,
                           KLLONG headerLen, const unsigned char* header,
                           unsigned char** ppMsgStart, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klxMsgAllocateMem(KLHMSG hMsg, KLLONG size, KLLONG* pBufferSize,
                              unsigned char** ppBuffer, KLLONG* pCompCode, KLLONG* pReason);
KLT_API int klxMsgUpdated(KLHMSG hMsg, KLLONG length, const unsigned char* buffer,
                          KLLONG* pCompCode, KLLONG* pReason);

/* ---- repository ---- */

#ifdef __cplusplus
}
#endif
#endif
