/* File send: a local file travels as one group of messages through a sender or a distribution
   list, chunk by chunk (physical) or record by record (logical). */
#include <string.h>

#include "kldst.h"
#include "klfileint.h"
#include "klmsg.h"
#include "klpol.h"
#include "klsescb.h"
#include "klsrv.h"

#define READ_BUFFER_TAG "File read buffer"
#define MISSED_TAG "List members missed"

klFile* klFileOpen(KLHPOL policy, KLHMSG message, int nameLen, char* name, int forReceive,
                   int* pSplit, KLERRCODE* status) {
    int ids[3] = {KLPOL_INT_FILE_DISP, KLPOL_INT_SPLIT_LOGICAL, KLPOL_INT_FILE_RCD_LEN};
    int v[3] = {0, 0, 0};
    KLERRCODE priv;
    if (!klTzPolGetIntProps(policy, 3, ids, v, &priv)) {
        KLTR_ENTRY("klFileOpen");
        klErrReset(status, KL_COMP_CALL);
        klErrSet(status, priv.code, priv.secondary);
        KLTR_EXIT("klFileOpen", status->code);
        return NULL;
    }
    return klFileOpenWith(v[0], v[1], v[2], message, nameLen, name, forReceive, pSplit, status);
}

/* Synonyms through the session: 0 becomes dflt; the listed synonyms are resolved. */
int klFileResolve(KLHSES ses, int32_t* h, int32_t dflt, int32_t syn1, int32_t syn2,
                  KLERRCODE* status) {
    if (*h == 0) *h = dflt;
    if (*h != syn1 && *h != syn2) return 1;
    KLERRCODE priv;
    *h = klTzSesRemapHandle(ses, *h, &priv);
    if (!klErrOk(&priv) || *h == 0) {
        klErrSet(status, klErrOk(&priv) ? KL_ERR_UNEXPECTED_ERR : priv.code, 0);
        return 0;
    }
    return 1;
}

/* A file name as the caller gave it: *pLen the length, 0 for none (receive only). */
int klFileCheckName(int* pLen, const char* name, int forReceive, KLERRCODE* status) {
    if (forReceive && (*pLen == 0 || (*pLen == -1 && name == NULL))) {
        *pLen = 0;
        return 1;
    }
    if (name == NULL) {
        KLTR_TEXT("pFileName is NULL");
        klErrSet(status, KL_ERR_INV_FILE_NAME_PTR, 0);
        return 0;
    }
    if (*pLen == -1)
        *pLen = (int)strlen(name);
    else if (*pLen > 0 && memchr(name, 0, (size_t)*pLen) != NULL) {
        KLTR_TEXT("Filename has embedded null");
        klErrSet(status, KL_ERR_INV_FILE_NAME_LEN, 0);
        return 0;
    }
    if (*pLen < 0 || (*pLen == 0 && !forReceive)) {
        KLTR_TEXT(forReceive ? "Filename length is < 0" : "Filename length is <= 0");
        klErrSet(status, KL_ERR_INV_FILE_NAME_LEN, 0);
        return 0;
    }
    return 1;
}

/* A warning that stopped a transfer part way is a failure: the file is only partly moved. */
void klFilePartialIsInvalid(KLERRCODE* status, int moved, int complete) {
    if (moved && !complete && KL_ERR_LEVEL(status->code) == KL_LEVEL_WARNING)
        klErrReplace(status, KL_ERR_FILE_TRANSFER_INVALID, status->secondary);
}

/* ---- send ------------------------------------------------------------------------------- */

typedef struct SendState {
    KLHSRV hSrv;
    KLHDST hDst;
    KLHPOL hPol;
    KLHMSG hMsg;
    int logical;
    int segment, maxLen, simGrp, closed; /* the policy's segmentation, the sender's limits */
    int chunk;
    int closeAfter; /* the sender was opened for the send and is closed after it */
    int done;       /* the file's last chunk went */
    int started;    /* a chunk went: the group is open until its last one goes */
    int stateSaved;
    int skipped; /* a handler skipped the file's first chunk: nothing was sent */
    klFile* file;
    char* buffer;
    klFileMsgState state;
    unsigned char* missed; /* a list's members the last chunk did not reach */
    int members;
} SendState;

/* The queue's maximum message length is known once the sender is open: a closed sender that
   the policy opens on use is opened for the whole send (and closed after it unless the policy
   leaves it open), so that the first chunk is cut to the queue's maximum too. The maximum is
   then read again; a sender the policy does not open is left to the send, which reports it. */
static int OpenForMaximum(SendState* s, KLERRCODE* status) {
    int ids[2] = {KLPOL_INT_SND_IMPL_OPEN, KLPOL_INT_SND_LEAVE_OPEN}, v[2] = {0, 0};
    int id = KLSRV_INT_MAX_MSG_LEN;
    KLERRCODE priv;
    if (!klTzPolGetIntProps(s->hPol, 2, ids, v, &priv)) {
        KLTR_TEXT("klTzPolGetIntProps() failed");
        klErrSet(status, priv.code, 0);
        return 0;
    }
    if (v[0] != 1) return 1;
    KLTR_TEXT("Opening the sender for the queue's maximum message length");
    int opened = klTzSrvOpen(s->hSrv, s->hPol, &priv);
    klErrSet(status, priv.code, priv.secondary);
    if (!opened) return 0;
    s->closeAfter = v[1] == 0;
    if (!klTzSrvGetIntProps(s->hSrv, 1, &id, &s->maxLen, &priv)) {
        KLTR_TEXT("klTzSrvGetIntProps() failed");
        klErrSet(status, priv.code, 0);
        return 0;
    }
    return 1;
}

/* A sender opened for the send is closed again; a close that fails is a warning, as after a
   send that opened the queue itself. */
static void CloseAfter(SendState* s, KLERRCODE* status) {
    KLERRCODE priv;
    if (!s->closeAfter) return;
    if (klTzSrvClose(s->hSrv, s->hPol, &priv)) {
        klErrSet(status, priv.code, priv.secondary);
    } else {
        KLTR_TEXT("Cannot close Service");
        klErrSet(status, KL_ERR_UNEXPECTED_SEND_ERR, 0);
    }
}

/* A sender's maximum message length, simulated-groups flag and queue handle (-1: closed). */
static int SenderLimits(KLHSRV h, int v[3], KLERRCODE* status) {
    int ids[3] = {KLSRV_INT_MAX_MSG_LEN, KLSRV_INT_SIMGRP, KLSRV_INT_HVHOBJ};
    KLERRCODE priv;
    if (klTzSrvGetIntProps(h, 3, ids, v, &priv)) return 1;
    KLTR_TEXT("klTzSrvGetIntProps() failed");
    klErrSet(status, priv.code, 0);
    return 0;
}

/* A list member's maximum message length; one not open (a list opened as one list has its
   members closed) is opened to learn it and closed again. 0 for a member that cannot be
   opened, which the send then reports. */
static int MemberMaximum(SendState* s, KLHSRV h) {
    int ids[2] = {KLSRV_INT_MAX_MSG_LEN, KLSRV_INT_HVHOBJ}, v[2] = {0, 0};
    KLERRCODE priv;
    if (!klTzSrvGetIntProps(h, 2, ids, v, &priv)) return 0;
    if (v[1] != -1) return v[0];
    KLTR_TEXT("Opening a member for its queue's maximum message length");
    if (!klTzSrvOpen(h, s->hPol, &priv)) return 0;
    if (!klTzSrvGetIntProps(h, 1, ids, v, &priv)) v[0] = 0;
    klTzSrvClose(h, s->hPol, &priv);
    return v[0];
}

/* 1 when the list is open, or the policy opens it on use: its send can reach the members. */
static int ListUsable(SendState* s) {
    int id = KLDST_INT_IS_OPEN, open = 0, implId = KLPOL_INT_SND_IMPL_OPEN, impl = 0;
    KLERRCODE priv;
    return (klTzDstGetIntProps(s->hDst, 1, &id, &open, &priv) && open == 1) ||
           (klTzPolGetIntProps(s->hPol, 1, &implId, &impl, &priv) && impl == 1);
}

/* A list's maximum message length: the smallest of its members', so that every member that
   can take a chunk takes each; the default for a list that its send will find closed. */
static int ListMaximum(SendState* s) {
    int max = KLFILE_CHUNK_MAX + 4096;
    KLERRCODE priv;
    if (!ListUsable(s)) return max;
    for (int i = 0; i < s->members; i++) {
        KLHSRV h = klTzDstGetSenderHandle(s->hDst, i, &priv);
        int m = h != 0 ? MemberMaximum(s, h) : 0;
        if (m > 0 && m < max) max = m;
    }
    return max;
}

/* A list uses simulated groups when any of its members does. */
static int ListSimGrp(SendState* s, KLERRCODE* status) {
    int v[3] = {0, 0, 0};
    KLERRCODE priv;
    for (int i = 0; i < s->members; i++) {
        KLHSRV h = klTzDstGetSenderHandle(s->hDst, i, &priv);
        if (h == 0) continue;
        if (!SenderLimits(h, v, status)) return 0;
        if (v[1] == 1) s->simGrp = 1;
    }
    return 1;
}

/* The policy's segmentation and the sender's (or the list's) limits. */
static int Limits(SendState* s, KLERRCODE* status) {
    int id = KLPOL_INT_SEGMENT, v[3] = {0, 0, 0};
    KLERRCODE priv;
    if (!klTzPolGetIntProps(s->hPol, 1, &id, &s->segment, &priv)) {
        KLTR_TEXT("klTzPolGetIntProps() failed");
        klErrSet(status, priv.code, 0);
        return 0;
    }
    if (s->hSrv == 0) return 1; /* a list's, from its members, once the file is open */
    if (!SenderLimits(s->hSrv, v, status)) return 0;
    s->maxLen = v[0];
    s->simGrp = v[1];
    s->closed = v[2] == -1;
    return 1;
}

/* Chunk size: the largest chunk, or without segmentation (or with simulated groups) the
   queue's maximum less 4096 (a list's: the smallest of its members'), at least 1024. */
static int ChunkSize(SendState* s, KLERRCODE* status) {
    s->chunk = KLFILE_CHUNK_MAX;
    if (s->hSrv == 0 && !ListSimGrp(s, status)) return 0;
    if (s->segment == 0 || s->simGrp == 1) {
        if (s->hSrv == 0)
            s->maxLen = ListMaximum(s);
        else if (s->closed && !OpenForMaximum(s, status))
            return 0;
        int m = s->maxLen - 4096;
        if (m < KLFILE_CHUNK_MAX) s->chunk = m < 1024 ? 1024 : m;
    }
    return 1;
}

/* The template message must hold neither data nor elements. */
static int MessageEmpty(KLHMSG hMsg, KLERRCODE* status) {
    int id = KLMSG_INT_MSG_DATA_LEN, len = 0, count = 0;
    KLERRCODE priv;
    if (!klTzMsgGetIntProps(hMsg, 1, &id, &len, &priv)) {
        KLTR_TEXT("klTzMsgGetIntProps() failed");
    } else if (!klTzMsgGetElementCount(hMsg, &count, &priv)) {
        KLTR_TEXT("klTzMsgGetElementCount() failed");
    } else if (len > 0 || count > 0) {
        KLTR_TEXT(len > 0 ? "Message contains data" : "Message contains elements");
        klErrSet(status, KL_ERR_DATA_SOURCE_NOT_UNIQUE, 0);
        return 0;
    } else {
        return 1;
    }
    klErrSet(status, priv.code, 0);
    return 0;
}

/* One chunk into the template message, marked with its group position; 0 on any code. A
   file that cannot be read to its end fails the send with the error number: nothing was sent
   when it is the first chunk, else the chunks before it were. */
static int PrepareChunk(SendState* s, int n, int* pDone, KLERRCODE* status) {
    KLERRCODE priv;
    int id = KLMSG_INT_IN_GROUP, group;
    klTzMsgReset(s->hMsg, 0, &priv);
    if (priv.code == KL_ERR_OK) klFileRestoreMsgState(s->hMsg, &s->state, &priv);
    if (priv.code == KL_ERR_OK) klFileRead(s->file, s->hMsg, s->chunk, s->buffer, &priv);
    if (priv.code == KL_ERR_FILESYSTEM_ERR) {
        KLTR_TEXT("File cannot be read, errno %d, chunk %d", (int)priv.secondary, n);
        klErrSet(status, n == 1 ? KL_ERR_FILE_NOT_FOUND : KL_ERR_FILE_TRANSFER_INVALID,
                 priv.secondary);
        return 0;
    }
    if (priv.code == KL_ERR_OK) {
        *pDone = klFileComplete(s->file, &priv);
        group = n == 1 ? (*pDone ? 7 : 3) : (*pDone ? 5 : 1);
    }
    if (priv.code == KL_ERR_OK) klTzMsgSetIntProps(s->hMsg, 1, &id, &group, &priv);
    if (priv.code != KL_ERR_OK) klErrSet(status, priv.code, 0);
    return priv.code == KL_ERR_OK;
}

/* The list's members for the send, and room for what each chunk missed. */
static int Members(SendState* s, KLERRCODE* status) {
    int id = KLDST_INT_SDR_CNT;
    KLERRCODE priv;
    if (s->hDst == 0) return 1;
    if (!klTzDstGetIntProps(s->hDst, 1, &id, &s->members, &priv)) {
        KLTR_TEXT("klTzDstGetIntProps() failed");
        klErrSet(status, priv.code, 0);
        return 0;
    }
    if (s->members > 0 && (s->missed = (unsigned char*)klMalloc(MISSED_TAG, s->members)) == NULL) {
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return 0;
    }
    return 1;
}

/* A list's send that stopped at chunk n (sent: the chunk went to the members it reached):
   each member that holds part of the file, some chunks but not the last, says so in its
   last error (KL_ERR_FILE_TRANSFER_INVALID); a member that holds none keeps its own
   failure, one that holds the whole file what it had. */
static void MarkPartial(SendState* s, int n, int sent, int done) {
    for (int i = 0; s->hDst != 0 && i < s->members; i++) {
        int took = sent && !s->missed[i];
        if (n - 1 + took == 0 || (took && done)) continue;
        KLERRCODE priv, partial;
        KLHSRV h = klTzDstGetSenderHandle(s->hDst, i, &priv);
        klErrReset(&partial, KL_COMP_DISTLIST);
        klErrSet(&partial, KL_ERR_FILE_TRANSFER_INVALID, 0);
        KLTR_TEXT("Member %d holds part of the file", i);
        if (h != 0) klTzSrvSetLastError(h, partial);
    }
}

/* The puts made so far through the sender or the list. */
static uint32_t PutsMade(const SendState* s) {
    return s->hSrv != 0 ? klTzSrvPutsMade(s->hSrv) : klTzDstPutsMade(s->hDst);
}

/* The chunks, each through the send engine (the handler points of a send run for each). A
   handler's warning goes on; a chunk that a handler skipped (no put made) ends the send: as
   skipped when it is the first, nothing sent; as a failure later, the file having a hole. */
static void SendChunks(SendState* s, KLERRCODE* status) {
    KLERRCODE priv, warned;
    klErrReset(&warned, KL_COMP_CALL);
    for (int n = 1; !s->done; n++) {
        int done = 0;
        if (!PrepareChunk(s, n, &done, status)) {
            MarkPartial(s, n, 0, 0);
            return;
        }
        uint32_t before = PutsMade(s);
        if (s->hSrv != 0)
            klTzSrvSendFile(s->hSrv, s->hPol, s->hMsg, s->logical, &priv);
        else
            klTzDstSendFile(s->hDst, s->hPol, s->hMsg, s->logical, s->missed, s->members, &priv);
        int went = PutsMade(s) != before;
        if (went && priv.code == KL_ERR_POLICY_HANDLER_WARNING) {
            klErrSet(&warned, priv.code, priv.secondary);
        } else if (priv.code != KL_ERR_OK) {
            klErrSet(status, priv.code, priv.secondary);
            klFilePartialIsInvalid(status, s->started || went, done);
            /* a list whose members answered differently warns without a secondary reason: the
               failure a partly moved file makes of it names that warning (119) */
            if (priv.code == KL_ERR_MULTIPLE_REASONS &&
                status->code == KL_ERR_FILE_TRANSFER_INVALID)
                status->secondary = klErrReasonOf(priv.code);
            MarkPartial(s, n, 1, done);
            s->started |= went;
            return;
        }
        if (!went) {
            KLTR_TEXT("A handler skipped the send of chunk %d", n);
            if (n > 1) klErrSet(status, KL_ERR_FILE_TRANSFER_INVALID, 0);
            s->skipped = n == 1;
            MarkPartial(s, n, 0, 0);
            return;
        }
        s->started = 1;
        s->done = done;
    }
    klErrSet(status, warned.code, warned.secondary);
}

/* A send that stopped part way leaves no group open: the next file is a group of its own. */
static void EndGroup(SendState* s) {
    if (s->done) return;
    int started = s->started && !s->closeAfter; /* a close after the send ends it too */
    if (s->hSrv != 0)
        klTzSrvEndGroup(s->hSrv, s->hPol, started);
    else
        klTzDstEndGroup(s->hDst, s->hPol, started);
}

static void SendFile(SendState* s, int nameLen, char* fileName, KLERRCODE* status) {
    KLERRCODE priv;
    if (!Limits(s, status) || !MessageEmpty(s->hMsg, status) ||
        !klFileCheckName(&nameLen, fileName, 0, status) || !Members(s, status))
        return;
    s->file = klFileOpen(s->hPol, s->hMsg, nameLen, fileName, 0, &s->logical, &priv);
    klErrSet(status, priv.code, priv.secondary);
    if (s->file == NULL) return;
    if (!ChunkSize(s, status)) {
        /* the sender could not be opened: nothing sent */
    } else if ((s->buffer = (char*)klMalloc(READ_BUFFER_TAG, (size_t)s->chunk)) == NULL) {
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
    } else if (!klFileSaveMsgState(s->hMsg, &s->state, &priv)) {
        klErrSet(status, priv.code, 0);
    } else {
        s->stateSaved = 1;
        SendChunks(s, status);
        EndGroup(s);
    }
    klFileClose(&s->file, &priv);
    /* a file skipped as a whole is not one left unfinished */
    if (!s->skipped || priv.code != KL_ERR_FILE_TRUNCATED)
        klErrSet(status, priv.code, priv.secondary);
}

/* The session's default message goes back to what it was before the send, empty, for the
   sends after it; a message of the program's keeps the last chunk sent. */
static void LeaveDefaultMessage(KLHSES session, SendState* s) {
    KLERRCODE priv;
    if (!s->stateSaved ||
        (klTzSesRemapHandle(session, KLH_DEFAULT_SEND_MESSAGE, &priv) != s->hMsg &&
         klTzSesRemapHandle(session, KLH_DEFAULT_RECEIVE_MESSAGE, &priv) != s->hMsg))
        return;
    KLTR_TEXT("The default message emptied again");
    if (klTzMsgReset(s->hMsg, 0, &priv)) klFileRestoreMsgState(s->hMsg, &s->state, &priv);
}

int klFileSend(KLHSES session, KLHSRV sender, KLHDST list, KLHPOL policy, int nameLen,
               char* fileName, KLHMSG message, int options, KLERRCODE* status) {
    KLTR_ENTRY("klFileSend");
    klErrReset(status, KL_COMP_CALL);
    SendState s;
    memset(&s, 0, sizeof s);
    s.hSrv = sender;
    s.hDst = sender != 0 ? 0 : list;
    s.hPol = policy;
    s.hMsg = message;
    if (klFileResolve(session, &s.hPol, KLH_DEFAULT_POLICY, KLH_DEFAULT_POLICY,
                      KLH_SYNCPOINT_POLICY, status) &&
        klFileResolve(session, &s.hMsg, KLH_DEFAULT_SEND_MESSAGE, KLH_DEFAULT_SEND_MESSAGE,
                      KLH_DEFAULT_RECEIVE_MESSAGE, status) &&
        klSrvOwnMessage(session, s.hMsg, status))
        SendFile(&s, nameLen, fileName, status);
    CloseAfter(&s, status);
    LeaveDefaultMessage(session, &s);
    if (s.buffer != NULL) klFree(READ_BUFFER_TAG, s.buffer);
    if (s.missed != NULL) klFree(MISSED_TAG, s.missed);
    KLTR_EXIT("klFileSend", status->code);
    return klErrOk(status);
}
