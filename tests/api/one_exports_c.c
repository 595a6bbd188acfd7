/* The one-call functions taken into pointers of their own types by a C99 program that
   includes klt.h alone; linking against libklt.so shows them exported under their C names. */
#include <stddef.h>

#include "klt.h"

/* Checks the one-call signatures mostly at compile time: each pointer type spells out a parameter
   list, and initialising it from the klt.h declaration draws a diagnostic if the two differ. main
   then compares the pointers with NULL and exits 0 when none is null. No function is called, so no
   session or queue is needed. */
typedef KLHSES (*InitializeFn)(char*, char*, KLLONG*, KLLONG*);
/* Takes the session handle by address, unlike the calls below, so the call can overwrite it; the
   frame test finds -1 there afterwards. */
typedef int (*TerminateFn)(KLHSES*, void*, KLLONG*, KLLONG*);
typedef int (*UnitFn)(KLHSES, char*, KLLONG*, KLLONG*);
typedef int (*SendMsgFn)(KLHSES, char*, char*, KLLONG, unsigned char*, char*, KLLONG*, KLLONG*);
typedef int (*SendRequestFn)(KLHSES, char*, char*, char*, KLLONG, unsigned char*, char*, KLLONG*,
                             KLLONG*);
typedef int (*SendFileFn)(KLHSES, char*, char*, KLLONG, KLLONG, char*, KLLONG, char*, char*,
                          KLLONG*, KLLONG*);
typedef int (*ReceiveMsgFn)(KLHSES, char*, char*, char*, KLLONG, KLLONG*, unsigned char*, char*,
                            KLLONG*, KLLONG*);
typedef int (*ReceiveRequestFn)(KLHSES, char*, char*, KLLONG, KLLONG*, unsigned char*, char*,
                                char*, KLLONG*, KLLONG*);
/* The parameters of ReceiveRequestFn with one more KLLONG before the buffer length, for browse
   options such as KLBRW_FIRST. */
typedef int (*BrowseFn)(KLHSES, char*, char*, KLLONG, KLLONG, KLLONG*, unsigned char*, char*,
                        char*, KLLONG*, KLLONG*);
typedef int (*PublishFn)(KLHSES, char*, char*, char*, KLLONG, char*, KLLONG, unsigned char*,
                         char*, KLLONG*, KLLONG*);
typedef int (*SubscribeFn)(KLHSES, char*, char*, char*, KLLONG, char*, KLLONG, char*, char*,
                           KLLONG*, KLLONG*);
typedef int (*ReceivePublicationFn)(KLHSES, char*, char*, char*, KLLONG, KLLONG, KLLONG*,
                                    KLLONG*, char*, KLLONG*, unsigned char*, char*, KLLONG*,
                                    KLLONG*);
typedef int (*ReceiveFileFn)(KLHSES, char*, char*, KLLONG, char*, KLLONG, char*, KLLONG, char*,
                             char*, KLLONG*, KLLONG*);

int main(void) {
    InitializeFn init = klInitialize;
    TerminateFn term = klTerminate;
    /* Functions of one signature share an array; a new entry also needs the loop bound below
       raised, or it goes unchecked. */
    UnitFn units[] = {klBegin, klCommit, klBackout};
    SendMsgFn sendMsg = klSendMsg;
    SendRequestFn sends[] = {klSendRequest, klSendResponse};
    SendFileFn sendFile = klSendFile;
    ReceiveMsgFn receiveMsg = klReceiveMsg;
    ReceiveRequestFn receiveRequest = klReceiveRequest;
    BrowseFn browse = klBrowseMsg;
    ReceiveFileFn receiveFile = klReceiveFile;
    PublishFn publish = klPublish;
    SubscribeFn subscriptions[] = {klSubscribe, klUnsubscribe};
    ReceivePublicationFn receivePublication = klReceivePublication;
    /* Starts at 0 or 1, however many of these are null. */
    int missing = init == NULL || term == NULL || sendMsg == NULL || sendFile == NULL ||
                  receiveMsg == NULL || receiveRequest == NULL || browse == NULL ||
                  receiveFile == NULL || publish == NULL || receivePublication == NULL;
    unsigned i;
    for (i = 0; i < 3; i++) missing += units[i] == NULL;
    /* Both arrays have two entries, so one index serves both; a pair adds at most 1, which makes
       the total a flag, not a count. */
    for (i = 0; i < 2; i++) missing += sends[i] == NULL || subscriptions[i] == NULL;
    return missing != 0;
}
