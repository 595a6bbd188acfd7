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
void klFileTake(KLERRCODE* status, const KLERRCODE* inner);
/* Copies nameLen bytes of name into the handle's own block; 0 when memory runs out. */
int klFileSetName(klFile* file, const char* name, int nameLen);
void klFileRelease(klFile* file);

#ifdef __cplusplus
}
#endif
#endif
