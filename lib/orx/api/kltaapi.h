/* The frame of the exported object functions of the C interface. Every export is a few
   lines between klApiEnter and one of the leave routines:

       klApiFrame f;
       int rc = klApiEnter(&f, "klSndOpen", KLTA_SRV, h) ? klTzSrvOpen(h, pol, &f.st) : 0;
       return klApiLeave(&f, rc, pCompCode, pReason);

   klApiEnter writes the entry trace, refuses the handle synonyms -5 .. -10 (0: make no
   object call), lets handle 0 through without a lock, and otherwise finds the object's
   session and takes its lock, or the global lock when there is none (or it went away while
   the thread waited). Once the lock is held, the handle must still name an object of that
   session (or none, under the global lock): a handle whose object was deleted meanwhile and
   whose index went to an object of another session is looked up again, and one that names
   an object of a session whose lock the frame could not take (the session named went away,
   and the index went to a new session's object) is answered with the kind's handle error
   without an object call; the object found so stays held until the frame leaves, so that the object layer's own holds on it within the
   call are nested ones. klApiLeave folds a code other than KL_ERR_OK into the object's last
   error, translates it into the out-parameters, releases the object and exactly the lock
   taken and writes the exit trace. The object call gets the frame's status block f.st.
   fn is the export's name, a constant of the library. */
#ifndef KLT_KLTAAPI_H
#define KLT_KLTAAPI_H

#include "klcommon.h"
#include "klses.h"
#include "klsrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Object kinds of the frame, in the order of the kind table. */
enum klApiKindId { KLTA_SRV, KLTA_DST, KLTA_MSG, KLTA_POL, KLTA_CON, KLTA_KINDS };

typedef struct klApiKind {
    int32_t tag;         /* handle type, bits 24..30 */
    int32_t component;   /* status component of the kind's object layer */
    int32_t handleError; /* what the object layer reports for a handle it does not know */
    int (*getSession)(int32_t h, KLHSES* pSession, KLERRCODE* status);
    int (*setLastError)(int32_t h, KLERRCODE error);
    /* the session of the live object, 0 for none, the object held when *held is 1; no trace */
    KLHSES (*owner)(int32_t h, int* held);
    void (*release)(int32_t h); /* lets go of the hold that owner took */
} klApiKind;

extern const klApiKind klApiKinds[KLTA_KINDS];

typedef struct klApiFrame {
    const char* fn;
    int fnLength;
    const klApiKind* kind;
    int32_t handle;
    int refused;          /* a handle synonym: no object call, no lock */
    KLERRCODE st;         /* the object call's status block */
    KLHSES session;       /* the owning session the object layer named, or 0 */
    klSesHold hold;       /* the session lock held, or none */
    klLock* global;       /* the global lock held (the record taken), or NULL */
    int held;             /* 1: the object is held until the frame leaves */
    int respFrame;        /* 1: the call names a response service (klApiEnterResp) */
    klSrvResp* resp;      /* the prepared copy of another session's response service, or NULL */
    klSrvResp* outerResp; /* the thread's copy before this call, back when it leaves */
} klApiFrame;

/* Steps up to the lock; 1 when the object call is to be made. */
int klApiEnter(klApiFrame* f, const char* fn, int kind, int32_t handle);
/* Fold, translation, out-parameters, release, exit trace; the object call's result as 1 or
   0 (0 after a refused synonym). */
int klApiLeave(klApiFrame* f, int result, int32_t* pCompCode, int32_t* pReason);

/* klApiEnter for a call that names a response service: one of another session is prepared
   under that session's lock, into r, before the call takes its own (see klsrv.h); mode is
   KLSRV_RESP_SEND or KLSRV_RESP_RECEIVE. klApiLeave hands a receive's delivery to it under
   that lock again, after the call's own is released, and stores a failure of that step in
   the call's codes only (the object's last error is folded before). */
int klApiEnterResp(klApiFrame* f, const char* fn, int kind, int32_t handle, KLHSRV hResp, int mode,
                   klSrvResp* r);

/* A frame that screens no handle: entry trace, the owning session's lock (the global lock for
   every handle without a live owner, 0 and the synonyms included). 1 when the object call is
   to be made: 0 when the object belongs to a session whose lock the frame could not take. */
int klApiEnterAny(klApiFrame* f, const char* fn, int kind, int32_t handle);
/* klApiLeave without the fold into the object's last error. */
int klApiLeaveKept(klApiFrame* f, int result, int32_t* pCompCode, int32_t* pReason);

/* The last-error query: no fold; out-parameters in the order secondary, reason, completion,
   text length (0), the buffer's last byte (NUL); a refused synonym writes only completion and
   reason. The exit trace carries 0 for a live object. */
int klApiLeaveQuery(klApiFrame* f, int result, int32_t buffLen, int32_t* pTextLen, char* text,
                    int32_t* pSecondary, int32_t* pCompCode, int32_t* pReason);

/* The last-error store: the session looked up before the entry trace, no synonym or NULL
   screen, so every handle reaches the lock step; klApiLeaveStore releases and traces the
   setter's result as the exit code. 1 when the setter is to be called, as klApiEnterAny. */
int klApiEnterStore(klApiFrame* f, const char* fn, int kind, int32_t handle);
int klApiLeaveStore(klApiFrame* f, int result);

/* ---- the exports of kltaapi.def, one definition per shape ------------------------------- */
#define KLTA_SHAPE_CLEAR(name, kind, call, id)                               \
    KLT_API int name(int32_t h, KLLONG* pCompCode, KLLONG* pReason) {        \
        klApiFrame f;                                                        \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h) ? call(h, &f.st) : 0; \
        return klApiLeave(&f, rc, pCompCode, pReason);                       \
    }

#define KLTA_SHAPE_GETLAST(name, kind, call, id)                                                \
    KLT_API int name(int32_t h, KLLONG buffLen, KLLONG* pTextLength, char* text,                \
                     KLLONG* pSecondaryReason, KLLONG* pCompCode, KLLONG* pReason) {            \
        klApiFrame f;                                                                           \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h) ? call(h, &f.st) : 0;                    \
        return klApiLeaveQuery(&f, rc, buffLen, pTextLength, text, pSecondaryReason, pCompCode, \
                               pReason);                                                        \
    }

#define KLTA_SHAPE_SETLAST(name, kind, call, id)             \
    KLT_API int name(int32_t h, KLLONG code) {               \
        klApiFrame f;                                        \
        int go = klApiEnterStore(&f, #name, KLTA_##kind, h); \
        klErrReplace(&f.st, code, f.st.secondary);           \
        return klApiLeaveStore(&f, go && call(h, f.st));     \
    }

#define KLTA_SHAPE_POLICY(name, kind, call, id)                                       \
    KLT_API int name(int32_t h, KLHPOL hPolicy, KLLONG* pCompCode, KLLONG* pReason) { \
        klApiFrame f;                                                                 \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h) ? call(h, hPolicy, &f.st) : 0; \
        return klApiLeave(&f, rc, pCompCode, pReason);                                \
    }

/* A text or byte string of the object: T is char or unsigned char, id the property. */
#define KLTA_SHAPE_TEXTSET(name, kind, call, id, T)                               \
    KLT_API int name(int32_t h, KLLONG length, const T* value, KLLONG* pCompCode, \
                     KLLONG* pReason) {                                           \
        klApiFrame f;                                                             \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h)                            \
                     ? call(h, id, length, (const char*)value, &f.st)             \
                     : 0;                                                         \
        return klApiLeave(&f, rc, pCompCode, pReason);                            \
    }
#define KLTA_SHAPE_TEXTGET(name, kind, call, id, T)                                            \
    KLT_API int name(int32_t h, KLLONG buffLen, KLLONG* pLength, T* buffer, KLLONG* pCompCode, \
                     KLLONG* pReason) {                                                        \
        klApiFrame f;                                                                          \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h)                                         \
                     ? call(h, id, buffLen, pLength, (char*)buffer, &f.st)                     \
                     : 0;                                                                      \
        return klApiLeave(&f, rc, pCompCode, pReason);                                         \
    }

#define KLTA_SHAPE_NAME(name, kind, call, id) \
    KLTA_SHAPE_TEXTGET(name, kind, call, KLOBJ_STR_NAME, char)

#define KLTA_SHAPE_INTGET(name, kind, call, id)                                              \
    KLT_API int name(int32_t h, KLLONG* pValue, KLLONG* pCompCode, KLLONG* pReason) {        \
        klApiFrame f;                                                                        \
        int ids[1] = {id};                                                                   \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h) ? call(h, 1, ids, pValue, &f.st) : 0; \
        return klApiLeave(&f, rc, pCompCode, pReason);                                       \
    }

#define KLTA_SHAPE_INTSET(name, kind, call, id)                                              \
    KLT_API int name(int32_t h, KLLONG value, KLLONG* pCompCode, KLLONG* pReason) {          \
        klApiFrame f;                                                                        \
        int ids[1] = {id};                                                                   \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h) ? call(h, 1, ids, &value, &f.st) : 0; \
        return klApiLeave(&f, rc, pCompCode, pReason);                                       \
    }

#define KLTA_SHAPE_VALGET(name, kind, call, id)                                       \
    KLT_API int name(int32_t h, KLLONG* pValue, KLLONG* pCompCode, KLLONG* pReason) { \
        klApiFrame f;                                                                 \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h) ? call(h, pValue, &f.st) : 0;  \
        return klApiLeave(&f, rc, pCompCode, pReason);                                \
    }

#define KLTA_SHAPE_VALSET(name, kind, call, id)                                     \
    KLT_API int name(int32_t h, KLLONG value, KLLONG* pCompCode, KLLONG* pReason) { \
        klApiFrame f;                                                               \
        int rc = klApiEnter(&f, #name, KLTA_##kind, h) ? call(h, value, &f.st) : 0; \
        return klApiLeave(&f, rc, pCompCode, pReason);                              \
    }

#ifdef __cplusplus
}
#endif
#endif
