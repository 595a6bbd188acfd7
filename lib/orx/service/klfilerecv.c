/* File receive: a receiver takes the messages of one file's group and writes the file. */
#include <string.h>

#include "klfileint.h"
#include "klmsg.h"
#include "klpol.h"
#include "klsescb.h"
#include "klsrvrcv.h"

#define WRITE_BUFFER_TAG "File write buffer"

/* ---- receive ---------------------------------------------------------------------------- */

typedef struct RecvState {
    KLHSRV hSrv;
    KLHPOL hPol;
    KLHMSG hSel;
    KLHMSG hMsg;
    int nameLen;
    char* name;
    int disposition; /* KLPOL_INT_FILE_DISP, read for a receive without a name */
    klFile* file;
    klFileTarget* target; /* the file's place, reserved before its first message is taken */
    char* buffer;
    int moved;
    KLERRCODE poison; /* the first warning of a chunk that was written all the same */
} RecvState;

/* Each handle is tested by reading none of its properties. */
static int HandlesUsable(RecvState* r, KLERRCODE* status) {
    KLERRCODE priv;
    int id = 0, v = 0;
    if (!klTzPolGetIntProps(r->hPol, 0, &id, &v, &priv)) {
        KLTR_TEXT("klTzPolGetIntProps() failed");
    } else if (!klTzMsgGetIntProps(r->hMsg, 0, &id, &v, &priv) ||
               (r->hSel != 0 && !klTzMsgGetIntProps(r->hSel, 0, &id, &v, &priv))) {
        KLTR_TEXT("klTzMsgGetIntProps() failed");
    } else {
        return 1;
    }
    klErrSet(status, priv.code, 0);
    return 0;
}

/* A name the caller gave is checked, and its work file taken, before the first get: a file
   that cannot be written leaves the message on the queue, and no other receive writes the
   name until this one is done with it. */
static int TargetUsable(void* arg, KLERRCODE* status) {
    RecvState* r = (RecvState*)arg;
    KLERRCODE priv;
    int id = KLPOL_INT_FILE_DISP, disposition = 0;
    if (!klTzPolGetIntProps(r->hPol, 1, &id, &disposition, &priv)) {
        KLTR_TEXT("klTzPolGetIntProps() failed");
        klErrSet(status, priv.code, 0);
        return 0;
    }
    klFileUnreserve(&r->target);
    klFileReserve(disposition, r->nameLen, r->name, &r->target, &priv);
    klErrSet(status, priv.code, priv.secondary);
    return priv.code == KL_ERR_OK;
}

/* Without a name the file's name travels with its first message: it is checked, and its work
   file taken, on the very message the get is about to take (the engine browses it, locked
   against other receivers, into the receive message), as a name the caller gives is before
   the get: a name that leaves nothing to write under, or a file that cannot be written (or
   exists, or is being received by another receive, under disposition New), takes nothing. A
   message that is no file chunk is left to the receive, which reports it. */
static int ReceivedNameUsable(void* arg, KLERRCODE* status) {
    RecvState* r = (RecvState*)arg;
    KLERRCODE priv;
    klFileUnreserve(&r->target);
    if (klFileReserveReceived(r->disposition, r->hMsg, &r->target, &priv)) return 1;
    KLTR_TEXT("The file the first message names cannot be written; nothing taken");
    klErrSet(status, priv.code, priv.secondary);
    return 0;
}

/* The check of a receive's first message: of the name given, or of the name the message
   brings. 0 when the policy cannot be read. */
static int FirstCheck(RecvState* r, klSrvGetCheck* check, KLERRCODE* status) {
    KLERRCODE priv;
    int id = KLPOL_INT_FILE_DISP;
    *check = NULL;
    if (r->nameLen > 0) {
        *check = TargetUsable;
    } else if (!klTzPolGetIntProps(r->hPol, 1, &id, &r->disposition, &priv)) {
        KLTR_TEXT("klTzPolGetIntProps() failed");
        klErrSet(status, priv.code, 0);
        return 0;
    } else {
        *check = ReceivedNameUsable;
    }
    return 1;
}

/* Warnings of a chunk that was delivered all the same (received again after a back-out, a
   handler's warning): its chunk is written and the transfer goes on. */
static int DeliveredWarning(int32_t code) {
    return code == KL_ERR_BACKOUT_REQUEUE_ERR || code == KL_ERR_BACKOUT_LIM_ERR ||
           code == KL_ERR_GRP_BACKOUT_LIM_ERR || code == KL_ERR_POLICY_HANDLER_WARNING;
}

/* The group's first (or only) message opens the local file; a file still open from an
   earlier first message is closed first. */
static int OpenAtFirst(RecvState* r, KLERRCODE* status) {
    KLERRCODE priv;
    r->hSel = 0;
    if (r->file != NULL) {
        klFileClose(&r->file, &priv);
        klErrSet(status, priv.code, priv.secondary);
    }
    if (r->target != NULL)
        r->file = klFileOpenTarget(&r->target, r->hMsg, &priv);
    else
        r->file = klFileOpen(r->hPol, r->hMsg, r->nameLen, r->name, 1, NULL, &priv);
    klErrSet(status, priv.code, priv.secondary);
    return r->file != NULL;
}

/* The receive of one message, or of none when a handler skipped it: nothing taken yet ends
   the receive as the handler left it; a file begun stays incomplete. 0 ends the loop. */
static int ReceiveChunk(RecvState* r, KLERRCODE* status) {
    KLERRCODE priv;
    klSrvGetCheck check = NULL;
    int delivered = 0;
    if (r->file == NULL && !FirstCheck(r, &check, status)) return 0;
    klTzSrvReceiveFileChecked(r->hSrv, r->hPol, r->hSel, r->hMsg, check,
                              check == ReceivedNameUsable, r, &delivered, &priv);
    if (!delivered) klFileUnreserve(&r->target); /* nothing taken: the place goes too */
    if (delivered && DeliveredWarning(priv.code)) {
        KLTR_TEXT("Chunk delivered with a warning; it is written");
        if (r->poison.code == KL_ERR_OK) r->poison = priv;
        return 1;
    }
    if (priv.code != KL_ERR_OK) {
        klErrSet(status, priv.code, priv.secondary);
        return 0;
    }
    if (delivered) return 1;
    KLTR_TEXT("A handler skipped the receive of a chunk");
    if (r->file != NULL) klErrSet(status, KL_ERR_FILE_TRANSFER_INVALID, 0);
    return 0;
}

/* One message: receive, open at the first, write. 0 ends the loop. A message that does not
   start a file, met first, is not written: it stays in the receive message. A write that
   fails fails the transfer with the error number. */
static int ReceiveOne(RecvState* r, KLERRCODE* status) {
    KLERRCODE priv;
    int id = KLMSG_INT_IN_GROUP, group = 0;
    if (!ReceiveChunk(r, status)) return 0;
    if (!klTzMsgGetIntProps(r->hMsg, 1, &id, &group, &priv)) {
        klErrSet(status, priv.code, 0);
        return 0;
    }
    int first = (group & 2) || group == 0;
    if (r->file == NULL && !first) {
        KLTR_TEXT("The message does not start a file (group status %d)", group);
        klErrSet(status, KL_ERR_FILE_MSG_FMT_ERR, 0);
        return 0;
    }
    if (first && !OpenAtFirst(r, status)) return 0;
    klFileWrite(r->file, r->hMsg, KLFILE_CHUNK_MAX, r->buffer, &priv);
    if (priv.code == KL_ERR_FILE_TRUNCATED) {
        KLTR_TEXT("The file cannot be written, errno %d", (int)priv.secondary);
        klErrSet(status, KL_ERR_FILE_TRANSFER_INVALID, priv.secondary);
        return 0;
    }
    if (priv.code != KL_ERR_OK) {
        klErrSet(status, priv.code, priv.secondary);
        return 0;
    }
    r->moved = 1;
    if ((group & 4) || group == 0) return 0;
    int complete = klFileComplete(r->file, &priv);
    if (!klErrOk(&priv)) klErrSet(status, priv.code, priv.secondary);
    return klErrOk(&priv) && !complete;
}

static void ReceiveFile(RecvState* r, KLERRCODE* status) {
    KLERRCODE priv;
    if (!HandlesUsable(r, status) || !klFileCheckName(&r->nameLen, r->name, 1, status)) return;
    if ((r->buffer = (char*)klMalloc(WRITE_BUFFER_TAG, KLFILE_CHUNK_MAX)) == NULL) {
        klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
        return;
    }
    while (ReceiveOne(r, status)) {}
    klFileUnreserve(&r->target); /* a message taken that opened no file */
    if (r->file != NULL) {
        int complete = r->file->complete;
        if (r->moved && status->code == KL_ERR_NO_MSG_AVAILABLE) {
            /* the file's next message did not come within the wait */
            klErrReplace(status, KL_ERR_FILE_TRUNCATED, 0);
        } else {
            klFilePartialIsInvalid(status, r->moved, complete);
        }
        klFileClose(&r->file, &priv);
        klErrSet(status, priv.code, priv.secondary);
    }
    /* the file whole (or stopped by something else, which then stands) */
    klErrSet(status, r->poison.code, r->poison.secondary);
}

int klFileReceive(KLHSES session, KLHSRV receiver, KLHPOL policy, KLHMSG selection, int nameLen,
                  char* fileName, KLHMSG message, int options, KLERRCODE* status) {
    KLTR_ENTRY("klFileReceive");
    klErrReset(status, KL_COMP_CALL);
    RecvState r;
    memset(&r, 0, sizeof r);
    klErrReset(&r.poison, KL_COMP_CALL);
    r.hSrv = receiver;
    r.hPol = policy;
    r.hSel = selection;
    r.hMsg = message;
    (void)options; /* the receive does not use it */
    r.nameLen = nameLen;
    r.name = fileName;
    if (klFileResolve(session, &r.hPol, KLH_DEFAULT_POLICY, KLH_DEFAULT_POLICY,
                      KLH_SYNCPOINT_POLICY, status) &&
        klFileResolve(session, &r.hMsg, KLH_DEFAULT_RECEIVE_MESSAGE, KLH_DEFAULT_SEND_MESSAGE,
                      KLH_DEFAULT_RECEIVE_MESSAGE, status) &&
        (r.hSel == 0 || klFileResolve(session, &r.hSel, 0, KLH_DEFAULT_SEND_MESSAGE,
                                      KLH_DEFAULT_RECEIVE_MESSAGE, status)) &&
        klSrvOwnMessage(session, r.hMsg, status) &&
        (r.hSel == 0 || klSrvOwnMessage(session, r.hSel, status)))
        ReceiveFile(&r, status);
    if (r.buffer != NULL) klFree(WRITE_BUFFER_TAG, r.buffer);
    /* A local file that cannot be opened fails the receive, as it fails a send. */
    KLTR_EXIT("klFileReceive", status->code);
    return klErrOk(status);
}
