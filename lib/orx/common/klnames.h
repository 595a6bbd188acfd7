/* Name checks, put date and time, sleep, and the default names of the files and directories
   the library uses. None of these sets an internal code: each returns 1 or 0. */
#ifndef KLT_KLNAMES_H
#define KLT_KLNAMES_H

#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the buffers the path functions write; holds every value they accept. */
#define KL_PATH_BUFFER_SIZE 260
/* Longest environment value the path functions take. */
#define KL_PATH_ENV_MAX 256

void xhvSleep(int milliseconds);
/* date: YYYYMMDD, time: HHMMSSTH of now in UTC, eight characters each, no terminators. */
int xhvQueryPutDateTime(char date[8], char time[8]);
/* The same for a given time: seconds since 1970-01-01 UTC and the milliseconds within. */
void klFormatPutDateTime(int64_t seconds, int milliseconds, char date[8], char time[8]);

int klCheckValidName(const char* name, int length, int blankNameAllowed, int wildCardAllowed);
int klCheckAllBlanks(const char* name, int length);

/* buffer: KL_PATH_BUFFER_SIZE characters. */
int klGetLocalHostFileName(char* buffer, int* isDefault);
int klGetRepositoryName(char* buffer, int* isDefault);
int klGetDataPath(char* buffer, int* isDefault);
int klGetPolHandlerPath(char* buffer, int* isDefault);
int klGetInstalledPath(char* buffer);

/* A file or repository name as a trace line shows it: a directory repository name ("ldap:" in
   any case) with its extensions' values left out, since one may hold a password ("=..." in
   place of each value; a text that looks like no extension name is left out whole); any other
   name as it is. Returns buffer. */
const char* klTraceName(const char* name, char* buffer, size_t size);

#ifdef __cplusplus
}
#endif
#endif
