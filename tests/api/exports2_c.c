/* The exports of messages, send and receive, publish/subscribe and lists, each taken into a
   pointer of its own type from a C program that includes klt.h alone: a missing or mistyped
   declaration, or a name the library does not export unmangled, fails the build. */
#include "klt.h"

/* Takes the address of library functions into pointers whose types spell out the expected
   signatures, so the compiler compares the declarations and the linker has to find the names.
   Functions of one shape share a typedef and an array, and the others get a pointer of their own.
   None of them is called; the program then counts the entries and returns 0 when the total is the
   expected one. */
typedef int (*IntOut)(int32_t, KLLONG*, KLLONG*, KLLONG*);
typedef int (*IntIn)(int32_t, KLLONG, KLLONG*, KLLONG*);
typedef int (*StrSet)(KLHMSG, KLLONG, char*, KLLONG*, KLLONG*);
typedef int (*StrGet)(KLHMSG, KLLONG, KLLONG*, char*, KLLONG*, KLLONG*);
typedef int (*IdSet)(KLHMSG, KLLONG, unsigned char*, KLLONG*, KLLONG*);
typedef int (*IdGet)(KLHMSG, KLLONG, KLLONG*, unsigned char*, KLLONG*, KLLONG*);
typedef int (*Command)(KLHSRV, KLHPOL, KLHSRV, KLHMSG, KLLONG*, KLLONG*);
/* The first parameter is plain int32_t because the type serves both klSndSendFile and
   klDstSendFile, whose first handles are of different kinds. */
typedef int (*FileSend)(int32_t, KLHPOL, KLLONG, KLLONG, char*, KLLONG, char*, KLHMSG, KLLONG*,
                        KLLONG*);

int main(void) {
    IntOut outs[] = {klMsgGetDataLength, klMsgGetDataOffset, klMsgGetType, klMsgGetReportCode,
                     klMsgGetGroupStatus, klMsgGetElementCount, klRcvGetDefnType,
                     klPolGetWaitTime, klDstGetSenderCount};
    /* Grouping goes by signature, not by purpose: klMsgReset and klMsgDeleteElement fit here
       because they too take a handle and one number. */
    IntIn ins[] = {klMsgSetDataOffset, klMsgSetType, klMsgSetReportCode, klMsgSetGroupStatus,
                   klMsgReset, klMsgDeleteElement};
    StrSet strSets[] = {klMsgSetFormat, klRcvSetQueueName};
    StrGet strGets[] = {klMsgGetFormat, klRcvGetQueueName};
    IdSet idSets[] = {klMsgSetCorrelId, klMsgWriteBytes};
    IdGet idGets[] = {klMsgGetMsgId, klMsgGetCorrelId, klMsgReadBytes};
    Command commands[] = {klPubPublish, klSubSubscribe, klSubUnsubscribe};
    FileSend fileSends[] = {klSndSendFile, klDstSendFile};
    int (*subOpenClose[])(KLHSRV, KLHPOL, KLLONG*, KLLONG*) = {klSubOpen, klSubClose};
    int (*namedCount)(KLHMSG, KLLONG, char*, KLLONG*, KLLONG*, KLLONG*) =
        klMsgGetNamedElementCount;
    int (*namedDelete)(KLHMSG, KLLONG, KLLONG, char*, KLLONG*, KLLONG*) =
        klMsgDeleteNamedElement;
    int (*sndSend)(KLHSRV, KLHPOL, KLHSRV, KLHMSG, KLLONG, unsigned char*, KLHMSG, KLLONG*,
                   KLLONG*) = klSndSend;
    int (*rcvReceive)(KLHSRV, KLHPOL, KLHMSG, KLLONG, KLLONG*, unsigned char*, KLHMSG, KLHSRV,
                      KLLONG*, KLLONG*) = klRcvReceive;
    int (*rcvReceiveFile)(KLHSRV, KLHPOL, KLLONG, KLHMSG, KLLONG, char*, KLLONG, char*, KLHMSG,
                          KLLONG*, KLLONG*) = klRcvReceiveFile;
    int (*browseSelect)(KLHSRV, KLHPOL, KLLONG, KLHMSG, KLLONG, KLLONG*, unsigned char*, KLHMSG,
                        KLHSRV, KLLONG*, KLLONG*) = klRcvBrowseSelect;
    int (*browse)(KLHSRV, KLHPOL, KLLONG, KLLONG, KLLONG*, unsigned char*, KLHMSG, KLHSRV,
                  KLLONG*, KLLONG*) = klRcvBrowse;
    int (*dstSend)(KLHDST, KLHPOL, KLHSRV, KLLONG, unsigned char*, KLHMSG, KLLONG*, KLLONG*) =
        klDstSend;
    /* The one entry that returns a handle instead of an int, so it fits none of the types above. */
    KLHSRV (*senderHandle)(KLHDST, KLLONG, KLLONG*, KLLONG*) = klDstGetSenderHandle;
    /* The arrays give 9 + 6 + 2 + 2 + 2 + 3 + 3 + 2 + 2 = 31 entries. */
    unsigned n = sizeof outs / sizeof *outs + sizeof ins / sizeof *ins +
                 sizeof strSets / sizeof *strSets + sizeof strGets / sizeof *strGets +
                 sizeof idSets / sizeof *idSets + sizeof idGets / sizeof *idGets +
                 sizeof commands / sizeof *commands + sizeof fileSends / sizeof *fileSends +
                 sizeof subOpenClose / sizeof *subOpenClose;
    /* Each comparison yields 1 for a pointer that is not null, so the nine single pointers bring
       31 up to 40. */
    n += (namedCount != 0) + (namedDelete != 0) + (sndSend != 0) + (rcvReceive != 0) +
         (rcvReceiveFile != 0) + (browseSelect != 0) + (browse != 0) + (dstSend != 0) +
         (senderHandle != 0);
    /* The total is written by hand: adding or removing an entry above means changing 40 as well,
       or the program exits with 1. */
    return n == 40 ? 0 : 1;
}
