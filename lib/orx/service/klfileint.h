/* Helpers shared by the file-transfer sources. */
#ifndef KLT_KLFILEINT_H
#define KLT_KLFILEINT_H

#include "klfile.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 for a live handle; otherwise the text "Invalid klFile pointer" and KL_ERR_UNEXPECTED_ERR. */
int klFileValid(klFile* file, KLERRCODE* status);
/* A callee's code and secondary into the caller's block by the storing rule. */
void klFileTake(KLERRCODE* status, const KLERRCODE* priv);
/* Copies nameLen bytes of name into the handle's own block; 0 when memory runs out. */
int klFileSetName(klFile* file, const char* name, int nameLen);
void klFileRelease(klFile* file);

/* A name that holds neither a regular file nor a directory (a device, a pipe, a socket):
   nothing is read from or written to it. Reported with secondary 0. */
#define KLFILE_NOT_REGULAR (-1)

/* The file a received file is written into (klfilework.c), owned by the receive that reserved
   it. Its stream: a descriptor of it in an unbuffered stream of that mode, which owns that
   descriptor; NULL (errno set) when none can be made. */
FILE* klFileTargetStream(klFileTarget* target, const char* mode);
/* klFileOpenTarget's open: a receiving handle under the name given (NUL-terminated). */
klFile* klFileOpenInto(int disposition, KLHMSG message, const char* name, klFileTarget** target,
                       KLERRCODE* status);
/* A chunk is written: an append's record on its file moves to the file's new end (where a
   receive killed now would have left it). 0 or the error number. */
int klFileTargetWritten(klFileTarget* target);
/* The file whole: it takes the target's final name by the disposition's rules as they apply
   now: a new file takes only a name that holds nothing; a replaced one keeps the owner, group
   (where the process may give them) and permissions of the file it replaces; an append
   written in place is done. 0 or the error number; the data are kept as a failed receive
   keeps them when the name cannot be taken. */
int klFileTargetCommit(klFileTarget* target);
/* Releases a target whose file did not take its name (its stream closed before): an append
   is cut back, a work file with data kept under ".<name>.kltpart" when that name is free. */
void klFileTargetClose(klFileTarget** target);

/* File send and receive. A handle synonym through the session: 0 becomes dflt, syn1 and syn2
   are resolved; 0 when that failed (the code is stored). */
int klFileResolve(KLHSES session, int32_t* handle, int32_t dflt, int32_t syn1, int32_t syn2,
                  KLERRCODE* status);
/* A file name as the caller gave it: *pLen its length, 0 for none (receive only). */
int klFileCheckName(int* pLen, const char* name, int forReceive, KLERRCODE* status);
/* A warning that stopped a transfer after data moved and before the file's end becomes
   KL_ERR_FILE_TRANSFER_INVALID, keeping its secondary. */
void klFilePartialIsInvalid(KLERRCODE* status, int moved, int complete);

#ifdef __cplusplus
}
#endif
#endif
