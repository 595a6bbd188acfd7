/* Thin layer over libldap for the calls and codes of the classic LDAP client interface that
   libldap lacks. */
#include "ldapx.h"

#include <ctype.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Debug bits of libldap that dump protocol bytes (and so a bind password). */
#define LDAPX_DEBUG_PACKETS 0x0002
#define LDAPX_DEBUG_BER 0x0010
#define LDAPX_DEBUG_DUMP_BITS (LDAPX_DEBUG_PACKETS | LDAPX_DEBUG_BER)

/* SSL client state set by ldap_ssl_client_init; one per process. */
static int g_sslReady;
static char g_keyRing[1024];

int ldapx_safe_debug_level(int level) { return level & ~LDAPX_DEBUG_DUMP_BITS; }

int ldapx_set_option(LDAP* ld, int option, int value) {
    int rc;
    switch (option) {
        case LDAPX_OPT_PROTOCOL_VERSION:
            rc = ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &value);
            break;
        case LDAPX_OPT_DEBUG: {
            /* libldap writes its debug output by the process-wide level */
            int level = ldapx_safe_debug_level(value);
            rc = ldap_set_option(ld, LDAP_OPT_DEBUG_LEVEL, &level);
            if (rc == LDAP_OPT_SUCCESS) rc = ldap_set_option(NULL, LDAP_OPT_DEBUG_LEVEL, &level);
            break;
        }
        case LDAPX_OPT_DEREF: rc = ldap_set_option(ld, LDAP_OPT_DEREF, &value); break;
        case LDAPX_OPT_REFHOPLIMIT: rc = ldap_set_option(ld, LDAP_OPT_REFHOPLIMIT, &value); break;
        case LDAPX_OPT_REFERRALS:
            rc = ldap_set_option(ld, LDAP_OPT_REFERRALS, value ? LDAP_OPT_ON : LDAP_OPT_OFF);
            break;
        case LDAPX_OPT_UTF8_IO:
            return 0; /* libldap hands UTF-8 through unchanged in both directions */
        default: return -1;
    }
    return rc == LDAP_OPT_SUCCESS ? 0 : -1;
}

int ldapx_get_option(LDAP* ld, int option, int* out) {
    if (out == NULL || option != LDAPX_OPT_EXT_ERROR) return -1;
    int rc = 0;
    *out = 0;
    if (ld != NULL && ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &rc) != LDAP_OPT_SUCCESS) return -1;
    *out = ldapx_result(rc);
    return 0;
}

int ldapx_result(int rc) {
    if (rc >= 0) return rc;
    if (rc >= LDAP_REFERRAL_LIMIT_EXCEEDED) return 80 - rc; /* -1..-17 -> 81..97 */
    if (rc == LDAP_X_CONNECTING) return 80 - LDAP_CONNECT_ERROR;
    return rc;
}

const char* ldapx_err2string(int rc) {
    switch (rc) {
        case LDAPX_SSL_ALREADY_INITIALIZED: return "SSL already initialized";
        case LDAPX_SSL_INITIALIZE_FAILED: return "SSL initialization failed";
        case LDAPX_SSL_CLIENT_INIT_NOT_CALLED: return "SSL client initialization not called";
        case LDAPX_SSL_PARAM_ERROR: return "SSL parameter error";
        case LDAPX_SSL_HANDSHAKE_FAILED: return "SSL handshake failed";
        case LDAPX_TIMEOUT: return "Timed out: the server did not answer in time";
        default: break;
    }
    if (rc >= 81 && rc <= 97) return ldap_err2string(80 - rc);
    return ldap_err2string(rc);
}

/* Largest key ring read: far more than any bundle of CA certificates. */
#define LDAPX_KEYRING_MAX (16L * 1024 * 1024)

/* 0 when the key ring is a readable regular file of bounded size holding at least one PEM
   certificate, else the failure reason. A device, a pipe or a directory named as the key
   ring would otherwise be read without end, here or by the TLS library. */
static int keyRingReason(const char* path) {
    FILE* f = fopen(path, "r");
    if (f == NULL) return LDAPX_SSL_REASON_NO_KEYRING;
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > LDAPX_KEYRING_MAX) {
        fclose(f);
        return LDAPX_SSL_REASON_NO_KEYRING;
    }
    char line[256];
    int found = 0;
    long read = 0;
    while (!found && read < LDAPX_KEYRING_MAX && fgets(line, sizeof line, f) != NULL) {
        found = strncmp(line, "-----BEGIN CERTIFICATE-----", 27) == 0;
        read += (long)strlen(line);
    }
    fclose(f);
    return found ? 0 : LDAPX_SSL_REASON_BAD_KEYRING;
}

int ldap_ssl_client_init(const char* keyRing, const char* keyRingPassword, int timeout,
                         int* reason) {
    (void)keyRingPassword; /* PEM key rings are not encrypted; the password is not used */
    (void)timeout;
    if (reason) *reason = 0;
    const char* ring = keyRing ? keyRing : "";
    if (ring[0] != '\0') {
        if (strlen(ring) >= sizeof g_keyRing) {
            if (reason) *reason = LDAPX_SSL_REASON_NO_KEYRING;
            return LDAPX_SSL_INITIALIZE_FAILED;
        }
        int why = keyRingReason(ring);
        if (why != 0) {
            if (reason) *reason = why;
            return LDAPX_SSL_INITIALIZE_FAILED;
        }
    }
    if (g_sslReady && strcmp(g_keyRing, ring) == 0) return LDAPX_SSL_ALREADY_INITIALIZED;
    snprintf(g_keyRing, sizeof g_keyRing, "%s", ring);
    g_sslReady = 1;
    return 0;
}

/* Trust and client-certificate options of one connection; a fresh TLS context carries them. */
static int setTlsOptions(LDAP* ld, const char* keyRing, const char* keyLabel) {
    const char* ring = keyRing && keyRing[0] ? keyRing : (g_keyRing[0] ? g_keyRing : NULL);
    int demand = LDAP_OPT_X_TLS_DEMAND, server = 0;
    if (ring && ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, ring) != LDAP_OPT_SUCCESS) return -1;
    if (ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS) return -1;
    if (keyLabel && keyLabel[0]) {
        if (ldap_set_option(ld, LDAP_OPT_X_TLS_CERTFILE, keyLabel) != LDAP_OPT_SUCCESS ||
            ldap_set_option(ld, LDAP_OPT_X_TLS_KEYFILE, keyLabel) != LDAP_OPT_SUCCESS)
            return -1;
    }
    return ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &server) == LDAP_OPT_SUCCESS ? 0 : -1;
}

/* Host names go into a URL: letters, digits, '.', '-', '_' and, for IPv6, ':'. */
static int hostIsPlain(const char* host) {
    if (host == NULL || host[0] == '\0') return 0;
    for (const char* p = host; *p; p++)
        if (!isalnum((unsigned char)*p) && !strchr(".-_:", *p)) return 0;
    return 1;
}

LDAP* ldap_ssl_init(const char* host, int port, const char* keyLabel) {
    if (!hostIsPlain(host) || port <= 0 || port > 65535) return NULL;
    char url[600];
    if (strchr(host, ':'))
        snprintf(url, sizeof url, "ldaps://[%s]:%d", host, port);
    else
        snprintf(url, sizeof url, "ldaps://%s:%d", host, port);
    LDAP* ld = NULL;
    if (ldap_initialize(&ld, url) != LDAP_SUCCESS) return NULL;
    if (setTlsOptions(ld, NULL, keyLabel) != 0) {
        ldap_unbind_ext(ld, NULL, NULL);
        return NULL;
    }
    return ld;
}

int ldap_ssl_start(LDAP* ld, const char* keyRing, const char* keyRingPassword,
                   const char* keyLabel) {
    (void)keyRingPassword;
    if (ld == NULL) return LDAP_PARAM_ERROR;
    if (keyRing && keyRing[0] && keyRingReason(keyRing) != 0) return LDAPX_SSL_INITIALIZE_FAILED;
    if (setTlsOptions(ld, keyRing, keyLabel) != 0) return LDAPX_SSL_PARAM_ERROR;
    int version = LDAP_VERSION3;
    ldap_get_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    int rc = version >= LDAP_VERSION3 ? ldap_start_tls_s(ld, NULL, NULL) : ldap_install_tls(ld);
    /* A server's own answer (it refused StartTLS) stays; the client's codes mean that no
       secure session could be made on the connection. */
    return rc < 0 ? LDAPX_SSL_HANDSHAKE_FAILED : rc;
}

int ldap_set_iconv_local_charset(const char* charset) {
    if (charset == NULL) return LDAP_PARAM_ERROR;
    if (strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0 ||
        strcasecmp(charset, "ISO-10646-UTF-8") == 0)
        return 0;
    return LDAP_PARAM_ERROR;
}

/* ---- the time limit of a connection -------------------------------------------------------
   libldap bounds the TCP connect (network timeout) and its waits for a result (API timeout),
   but not the TLS handshake, which with a network timeout set even spins on a server that
   never answers. So once the TCP connection stands (the connect callback) the network timeout
   is dropped, which leaves the socket blocking, and a layer below TLS bounds every wait on the
   socket. */

/* Waits until the socket is ready for events, at most the guard's time; 0 when it ran out. */
static int guardWait(Sockbuf_IO_Desc* d, short events) {
    LdapxGuard* g = d->sbiod_pvt;
    int fd = -1;
    ber_sockbuf_ctrl(d->sbiod_sb, LBER_SB_OPT_GET_FD, &fd);
    struct timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += g->seconds;
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long left = (long)(end.tv_sec - now.tv_sec) * 1000 + (end.tv_nsec - now.tv_nsec) / 1000000;
        struct pollfd p = {fd, events, 0};
        int n = left > 0 ? poll(&p, 1, (int)left) : 0;
        if (n > 0) return 1;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1; /* the call below reports the socket's failure */
        g->timedOut = 1;
        errno = ETIMEDOUT;
        return 0;
    }
}

static int guardSetup(Sockbuf_IO_Desc* d, void* arg) {
    d->sbiod_pvt = arg;
    return 0;
}
static int guardRemove(Sockbuf_IO_Desc* d) {
    (void)d;
    return 0;
}
static int guardCtrl(Sockbuf_IO_Desc* d, int opt, void* arg) {
    return LBER_SBIOD_CTRL_NEXT(d, opt, arg);
}
static ber_slen_t guardRead(Sockbuf_IO_Desc* d, void* buf, ber_len_t len) {
    return guardWait(d, POLLIN) ? LBER_SBIOD_READ_NEXT(d, buf, len) : -1;
}
/* Written here rather than by the layer below: a peer that has gone makes send fail with
   EPIPE instead of stopping the process with SIGPIPE. */
static ber_slen_t guardWrite(Sockbuf_IO_Desc* d, void* buf, ber_len_t len) {
    if (!guardWait(d, POLLOUT)) return -1;
    int fd = -1;
    ber_sockbuf_ctrl(d->sbiod_sb, LBER_SB_OPT_GET_FD, &fd);
    return send(fd, buf, len, MSG_NOSIGNAL);
}
static int guardClose(Sockbuf_IO_Desc* d) {
    (void)d;
    return 0;
}
static Sockbuf_IO guardIo = {guardSetup, guardRemove, guardCtrl, guardRead, guardWrite, guardClose};

static int guardAdd(LDAP* ld, Sockbuf* sb, LDAPURLDesc* srv, struct sockaddr* addr,
                    struct ldap_conncb* ctx) {
    (void)srv;
    (void)addr;
    LdapxGuard* g = ctx->lc_arg;
    g->connected = 1;
    ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, NULL);
    /* between the socket (provider) and TLS (transport) */
    return ber_sockbuf_add_io(sb, &guardIo, LBER_SBIOD_LEVEL_PROVIDER + 5, g) == 0 ? 0 : -1;
}

static void guardDel(LDAP* ld, Sockbuf* sb, struct ldap_conncb* ctx) {
    (void)ld;
    (void)sb;
    (void)ctx;
}

int ldapx_guard(LDAP* ld, LdapxGuard* g) {
    if (ld == NULL || g == NULL || g->seconds <= 0) return -1;
    struct timeval limit = {g->seconds, 0};
    g->cb.lc_add = guardAdd;
    g->cb.lc_del = guardDel;
    g->cb.lc_arg = g;
    if (ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit) != LDAP_OPT_SUCCESS ||
        ldap_set_option(ld, LDAP_OPT_CONNECT_CB, &g->cb) != LDAP_OPT_SUCCESS)
        return -1;
    return 0;
}
