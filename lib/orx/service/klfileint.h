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
