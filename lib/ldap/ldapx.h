/* The LDAP client interface as the access layer uses it: OpenLDAP's libldap (with its classic
   synchronous calls) plus a thin layer for what libldap does not have: SSL client set-up from
   a PEM key ring, SSL connections and SSL start, the local character set, the option numbers
   of the classic interface, and client result codes in the classic positive range. */
#ifndef KLT_LDAPX_H
#define KLT_LDAPX_H

#ifndef LDAP_DEPRECATED
#define LDAP_DEPRECATED 1
#endif
#include <lber.h>
#include <ldap.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Option numbers of the classic interface. ldapx_set_option maps them to libldap's. */
#define LDAPX_OPT_REFERRALS 2 /* on/off, by value */
#define LDAPX_OPT_DEREF 3
#define LDAPX_OPT_REFHOPLIMIT 5
#define LDAPX_OPT_DEBUG 6
#define LDAPX_OPT_PROTOCOL_VERSION 17
#define LDAPX_OPT_EXT_ERROR 51 /* read: extended error of the last call */
#define LDAPX_OPT_UTF8_IO 224  /* UTF-8 conversion; libldap always talks UTF-8 */

/* Classic result codes that libldap has as negative client codes or lacks. */
#define LDAPX_SSL_ALREADY_INITIALIZED 112
#define LDAPX_SSL_INITIALIZE_FAILED 113
#define LDAPX_SSL_CLIENT_INIT_NOT_CALLED 114
#define LDAPX_SSL_PARAM_ERROR 115
#define LDAPX_SSL_HANDSHAKE_FAILED 116

/* Client result of a wait for the server that ran out of time (libldap's LDAP_TIMEOUT). */
#define LDAPX_TIMEOUT 85

/* SSL failure reasons of ldap_ssl_client_init. */
#define LDAPX_SSL_REASON_NO_KEYRING 4  /* key ring file missing or unreadable */
#define LDAPX_SSL_REASON_BAD_KEYRING 5 /* key ring holds no usable certificate */

/* Option set through the classic numbers, with an int value (libldap takes the same value
   whether the classic call handed it by reference or by value). Returns 0, or -1 for an
   unknown number or a refused value. */
int ldapx_set_option(LDAP* ld, int option, int value);
/* LDAPX_OPT_EXT_ERROR: the last result code of ld (classic range), 0 when none. */
int ldapx_get_option(LDAP* ld, int option, int* out);

/* Debug level handed to libldap: the caller's level without the packet and BER dump bits, so
   a bind password cannot appear in the library's debug output. */
int ldapx_safe_debug_level(int level);

/* Client result codes of libldap (negative) in the classic range: -1 -> 81 ... -17 -> 97.
   Positive codes stay. */
int ldapx_result(int rc);
/* Text of a result code of either range; static. */
const char* ldapx_err2string(int rc);

/* SSL client set-up: keyRing is a PEM file of trusted CA certificates (NULL: the system's).
   Returns 0, LDAPX_SSL_ALREADY_INITIALIZED when set up before with the same key ring, or
   LDAPX_SSL_INITIALIZE_FAILED with a reason in *reason. */
int ldap_ssl_client_init(const char* keyRing, const char* keyRingPassword, int timeout,
                         int* reason);
/* A connection handle for ldaps://host:port that demands a server certificate trusted by the
   key ring; keyLabel, when given, is a PEM file with the client certificate and its key.
   Nothing is sent until the first operation. NULL on failure. */
LDAP* ldap_ssl_init(const char* host, int port, const char* keyLabel);
/* Starts SSL on an opened connection: StartTLS under version 3, SSL from the first byte
   (ldaps) on the connection opened by ldap_open under version 2. 0, the server's own result
   when it refuses StartTLS, or LDAPX_SSL_HANDSHAKE_FAILED when no secure session could be
   made (the server's certificate not trusted, no TLS spoken there). */
int ldap_ssl_start(LDAP* ld, const char* keyRing, const char* keyRingPassword,
                   const char* keyLabel);
/* Time limit of one connection. ldapx_guard sets it on a connection handle before anything is
   sent: connecting, the TLS handshake and every later wait for the server (an answer, room to
   write) take at most `seconds` each; a wait that runs out fails its call and sets timedOut.
   connected is set once the TCP connection stands. The record must outlive the handle.
   Writes never raise SIGPIPE. Returns 0, or -1 when an option is refused. */
typedef struct LdapxGuard {
    int seconds;
    int connected;
    int timedOut;
    struct ldap_conncb cb;
} LdapxGuard;
int ldapx_guard(LDAP* ld, LdapxGuard* guard);

/* Local character set for conversions: UTF-8 (any spelling) is accepted with 0, libldap
   converting nothing; any other name is refused with LDAP_PARAM_ERROR. */
int ldap_set_iconv_local_charset(const char* charset);

#ifdef __cplusplus
}
#endif
#endif
