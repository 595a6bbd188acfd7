/* Text lines, failure record and trace of the access layer. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ldapriv.h"

/* Sends entry, exit and text events to one set of optional hooks shared by all states. LdaFail
   records a failure in the state and reports it through LdaReport, which feeds the text hook and,
   for a verbose state, stdout. LdaFilterEscape stands apart and uses no hooks. */
static LdaTraceHooks g_hooks;

void LdaSetTraceHooks(const LdaTraceHooks* hooks) {
    /* The table is copied, so the caller's may go away; null clears every hook. */
    if (hooks)
        g_hooks = *hooks;
    else
        memset(&g_hooks, 0, sizeof g_hooks);
}

void LdaTraceEntry(const char* name) {
    if (g_hooks.entry) g_hooks.entry(name, (int)strlen(name));
}

void LdaTraceExit(const char* name, int rc) {
    if (g_hooks.exit) g_hooks.exit(name, (int)strlen(name), rc);
}

void LdaReport(const LdaState* s, const char* fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap); /* longer lines are cut */
    va_end(ap);
    if (g_hooks.text) g_hooks.text(line);
    if (s && s->verbose) {
        fputs(line, stdout); /* the line as text, not as a format */
        fputc('\n', stdout);
    }
}

int LdaFail(LdaState* s, int rc) {
    /* The message and the return value come from the mapped code, not from rc. */
    s->lastRc = LdaResultOf(s, rc);
    s->lastError = ldapx_err2string(s->lastRc);
    LdaReport(s, "ldap returned error: %s", s->lastError ? s->lastError : "");
    return s->lastRc;
}

/* Appends to dst, which must already hold a terminated string. */
int LdaFilterEscape(char* dst, size_t size, const char* value) {
    size_t len = strlen(dst), start = len;
    for (const unsigned char* p = (const unsigned char*)value; *p; p++) {
        const char* esc = NULL;
        switch (*p) {
            case '*': esc = "\\2a"; break;
            case '(': esc = "\\28"; break;
            case ')': esc = "\\29"; break;
            case '\\': esc = "\\5c"; break;
            default: break;
        }
        size_t n = esc ? 3 : 1;
        /* Equality fails too, keeping a byte for the terminator: with size 8 and "(cn=a" in dst,
           "*" needs 5 + 3 = 8 and is refused. */
        if (len + n >= size) {
            /* Drops the partly appended value, leaving the caller's prefix intact. */
            dst[start] = '\0';
            return -1;
        }
        if (esc)
            memcpy(dst + len, esc, 3);
        else
            dst[len] = (char)*p;
        len += n;
    }
    dst[len] = '\0';
    return 0;
}
