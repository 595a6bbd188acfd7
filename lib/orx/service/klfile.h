/* File-transfer handle: ties a local file to the messages that carry it. The sending side
   reads the file chunk by chunk (physical transfer, each chunk described by the "KEL.FILE.*"
   and "KEL.META.*" elements) or record by record (logical transfer); the receiving side checks
   each chunk's elements and writes its data where it belongs. Every operation resets the status
   block it is given to {1, KL_ERR_OK, 0, 0}; BOOL results are 1 while the block has not failed.
   These operations run no object frame: each writes its own entry line and leaves through one
   `out:` label that writes the exit line with the block's code, so that no path skips it (the
   simulated-group and get-option steps of the receive side do the same). */
#ifndef KLT_KLFILE_H
#define KLT_KLFILE_H

#include <stdint.h>
#include <stdio.h>

#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KLFILE_EYECATCHER "KLFH"
#define KLFILE_CHUNK_MAX 0x3FF000 /* largest physical chunk */
#define KLFILE_NAME_MAX 4096      /* longest name taken from a received message */

/* File modes. */
#define KLFILE_MODE_READ 0
#define KLFILE_MODE_REPLACE 1
#define KLFILE_MODE_NEW 2
#define KLFILE_MODE_APPEND 3

/* Element names of a physical chunk, in the order they are added. */
#define KLFILE_ELEM_TRANSFER "KEL.FILE.TRANSFER"
#define KLFILE_ELEM_START "KEL.META.STARTOFFSET"
#define KLFILE_ELEM_END "KEL.META.ENDOFFSET"
#define KLFILE_ELEM_EOF "KEL.META.ENDOFFILE"
#define KLFILE_ELEM_FORMAT "KEL.META.FORMAT"
#define KLFILE_ELEM_RECORDLEN "KEL.META.RECORDLEN"
#define KLFILE_ELEM_BLOCKSIZE "KEL.META.BLOCKSIZE"
#define KLFILE_ELEM_NAME "KEL.META.NAME"

/* Where a received file is written until it is whole (klfilework.c). */
typedef struct klFileTarget klFileTarget;

typedef struct klFile {
    char eyeCatcher[4]; /* "KLFH", no terminator */
    int32_t version;    /* 1 */
    int32_t nameLen;
    char* pName; /* nameLen bytes and a NUL; NULL when nameLen is 0 */
    int32_t isOpen;
    int32_t complete;    /* sending: end of file reached; receiving: end-of-file of last chunk */
    int32_t endOffset;   /* offset after the last chunk (receiving: the next chunk's start) */
    int32_t startOffset; /* start offset of the last chunk */
    int32_t mode;        /* KLFILE_MODE_* */
    int32_t disposition; /* receiving: the policy's KLPOL_INT_FILE_DISP the mode came from */
    int32_t text;        /* 1 text file, 0 binary */
    int32_t split;       /* 1 logical transfer (one record a message), 0 physical */
    int32_t recordLen;   /* fixed record length of a logical transfer, else 0 */
    FILE* handle;
    int32_t metaFormat;
    int32_t metaRecordLen;
    int32_t metaBlockSize;
    int64_t openSize;     /* sending: the file's size when it was opened */
    klFileTarget* target; /* receiving: the work file and the name it is to take */
} klFile;

/* What a file send keeps of the template message across chunks. */
typedef struct klFileMsgState {
    int32_t count; /* 2 */
    int32_t ids[2];
    int32_t values[2];
    int32_t correlIdLen;
    char correlId[24];
    int32_t formatLen;
    char format[8];
} klFileMsgState;

/* Opens a handle for sending (forReceive 0) or receiving (1) with the policy's file
   disposition, logical split and record length; NULL on failure. */
klFile* klFileOpen(KLHPOL policy, KLHMSG message, int nameLen, char* name, int forReceive,
                   int* pSplit, KLERRCODE* status);
/* klFileOpen with the policy's three file values already read: disposition
   (KLPOL_INT_FILE_DISP), logical split (KLPOL_INT_SPLIT_LOGICAL) and record length
   (KLPOL_INT_FILE_RCD_LEN). */
klFile* klFileOpenWith(int disposition, int splitLogical, int recordLength, KLHMSG message,
                       int nameLen, const char* name, int forReceive, int* pSplit,
                       KLERRCODE* status);
int klFileClose(klFile** pFile, KLERRCODE* status);
int klFileRead(klFile* file, KLHMSG message, int bufferLen, char* buffer, KLERRCODE* status);
int klFileWrite(klFile* file, KLHMSG message, int bufferLen, char* buffer, KLERRCODE* status);
int klFileComplete(klFile* file, KLERRCODE* status);
int klFileSaveMsgState(KLHMSG message, klFileMsgState* state, KLERRCODE* status);
int klFileRestoreMsgState(KLHMSG message, klFileMsgState* state, KLERRCODE* status);
int klFileReadMetaData(klFile* file, KLHMSG message, KLERRCODE* status);
int klFileWriteMetaData(klFile* file, KLHMSG message, KLERRCODE* status);
int klFileInquireMetaData(klFile* file, KLERRCODE* status);
int klFileOpenX(klFile* file, KLERRCODE* status);
int klFileCloseX(klFile* file, KLERRCODE* status);
int klFileReadX(klFile* file, int length, int* pRead, char* buffer, KLERRCODE* status);
int klFileReadRecord(klFile* file, int maxLen, int* pRead, char* buffer, int* pRecordDone,
                     KLERRCODE* status);
int klFileWriteX(klFile* file, int length, int* pWritten, char* buffer, KLERRCODE* status);
int klFileCompleteX(klFile* file, KLERRCODE* status);
/* Read-failure switch for tests: from now on, the nth read of klFileReadX in the process
   (1 = the next one) fails with the error number err, once, as a read of the disk would; 0
   switches it off. Reached by tests that link the static area libraries. */
void klFileReadFailAt(long n, int err);
/* The same for the writes of klFileWriteX, as a full disk (ENOSPC) or a failing one (EIO)
   would fail them. */
void klFileWriteFailAt(long n, int err);
/* Work-file switch for tests: kind 1 makes a received file's work file as on a file system
   without unnamed files (under a name of its own), 2 as on one that also cannot rename
   without replacing (a network file system); 0 as the file system makes it. */
void klFileNamedWorkFiles(int kind);
/* A received file under New or Overwrite is written into an unnamed file in its target's
   directory and takes its final name when its last chunk is written, by the disposition's
   rules as they apply then: the final name only ever holds a whole file. An Append writes in
   place at the end of the file at the name, which records its old length until the file is
   whole (a receive that fails, or the next receive of the name after one that was killed,
   cuts it back). One receive at a time writes a name (a lock on the name that the process's
   end lets go).
   klFileReserve is what a receive under a name the caller gave does before it takes a
   message: the file's directory must be there, writable and on a file system with room
   left; an existing file must be a regular file (not a symbolic link, which is never
   followed) that may be written (and read, for an append), that a replace may rename over,
   and under disposition 0 (new) no file of that name may exist; then the place is taken.
   Codes as the open would give them: KL_ERR_FILE_NOT_FOUND with the error number (0 for a
   name that holds a device, a pipe or a socket; EBUSY while another receive writes the name;
   EPERM for a file a replace may not rename over), or the warning KL_ERR_FILE_EXISTS (also
   for a new file that another receive is writing); 1 with *target set when neither. */
int klFileReserve(int disposition, int nameLen, const char* name, klFileTarget** target,
                  KLERRCODE* status);
/* klFileReserve for the name a received first message carries ("KEL.META.NAME", reduced to
   its last component as a receive without a name writes it). A file chunk whose name leaves
   nothing to write under (empty, ".", "..", a directory's name) is refused with
   KL_ERR_FILE_NOT_FOUND and EINVAL, one whose name is too long with ENAMETOOLONG; 1 and no
   target for a message that is no file chunk, which the receive itself then reports. */
int klFileReserveReceived(int disposition, KLHMSG message, klFileTarget** target,
                          KLERRCODE* status);
/* Lets a target go that no handle took over: nothing of it is kept. */
void klFileUnreserve(klFileTarget** target);
/* klFileOpenWith for receiving into a reserved target (its name, its disposition): the
   handle takes the target over. *target is NULL afterwards, also when the open fails (the
   target is then let go). */
klFile* klFileOpenTarget(klFileTarget** target, KLHMSG message, KLERRCODE* status);

/* File send and receive: the file travels as one group of messages through a sender (or,
   with sender 0, a distribution list) and is written back by a receiver. A receive without a
   name (length 0, or -1 with NULL) writes the last component of the sender's name into the
   current directory. */
int klFileSend(KLHSES session, KLHSRV sender, KLHDST list, KLHPOL policy, int nameLen,
               char* fileName, KLHMSG message, int options, KLERRCODE* status);
int klFileReceive(KLHSES session, KLHSRV receiver, KLHPOL policy, KLHMSG selection, int nameLen,
                  char* fileName, KLHMSG message, int options, KLERRCODE* status);

#ifdef __cplusplus
}
#endif
#endif
