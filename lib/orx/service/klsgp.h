/* Simulated message groups: groups carried as plain messages for queue managers without group
   support. Each message starts with the 72-byte descriptor extension (format "HVHMDE  "), its
   message id is made from the group id and its sequence number, the first message of every
   group carries one fixed id, and all messages of a group share the group id as correlation id.
   Send and receive keep their progress in the service's SimGrpContext. */
#ifndef KLT_KLSGP_H
#define KLT_KLSGP_H

#include <stdint.h>

#include "hvqi.h"
#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KLSGP_CONTEXT_TAG "SimGrp context"
#define KLSGP_GROUP_ID_LEN 16
#define KLSGP_STAMP_LEN 12  /* MMDDHHMMSSTH */
#define KLSGP_STAMP_AREA 20 /* stamps used for waiting live in zeroed areas of this size */

typedef struct SimGrpContext {
    char groupId[KLSGP_GROUP_ID_LEN];
    int32_t sequence;    /* send: last message prepared; receive: last received or asked for */
    int32_t persistence; /* send: persistence of the group's first descriptor */
    int32_t priority;    /* send: priority of the group's first descriptor before it became 9 */
} SimGrpContext;

/* Byte images of the ids: EBCDIC "HVZ ", "FIRST GRPMESSAGE" and "MDE ". */
extern const unsigned char klSgpEbcdicPrefix[4];
extern const unsigned char klSgpEbcdicFirst[16];
extern const unsigned char klSgpEbcdicMde[4];

int32_t klSwap32(int32_t value);

/* Send side. */
int klDXRPrepGroupMsg(SimGrpContext** context, char* queueManagerName, HVMD* descriptor,
                      HVMDE* extension, HVPMO* putOptions, KLERRCODE* status);
int klDXRGenerateUnique(SimGrpContext* context, char* queueManagerName, KLERRCODE* status);
int klDXRBuildMsgId(HVMD* descriptor, SimGrpContext* context, int sequence, KLERRCODE* status);

/* Receive side. */
int klDXRReceiveGroupMsgId(SimGrpContext* context, HVMD* descriptor, HVMDE* extension,
                           KLERRCODE* status);
int klDXRCheckLastInGroup(HVMD* descriptor, HVMD browsed, void* buffer, HVGMO* options);
/* The group id (KLSGP_GROUP_ID_LEN bytes into groupId) of a message whose data starts with an
   extension, as the context of a receive takes it; 0 when it has none. */
int klDXRGroupIdOf(const HVMD* descriptor, const void* buffer, int length, char* groupId);
int klDXRGetHvmdeFromMsg(SimGrpContext** context, HVMD* descriptor, HVMDE* extension, void* buffer,
                         int length, int defaultCcsid, KLERRCODE* status);

/* Releases a context (NULL is fine); a service frees the one it holds when it is deleted. */
void klDXRFreeContext(SimGrpContext** context);

/* The extension (extLen bytes) and the caller's data (dataLen bytes) of a member sent with data
   of the call, in a new area of the send's own (freed with klFree and KLSGP_SEND_AREA_TAG):
   the message stays as a send without the extension leaves it, empty, so that the group's
   next member can be sent through it with data of the call again. NULL without memory. */
#define KLSGP_SEND_AREA_TAG "Sim group send area"
void* klDXRSendArea(const void* extension, int32_t extLen, const void* data, int32_t dataLen);

/* The group id and sequence number of the extension written again into the extension in
   front of the data of a message (one of len bytes that starts with "MDE "), as the
   extension record now holds them; nothing for data without one. */
void klDXRStampExtension(void* data, int32_t len, const HVMDE* extension);

/* Time stamps MMDDHHMMSSTH (UTC) and the accounting of a whole-group wait. */
int klDXRGetPelcorTime(char* stamp);
int klDXRCheckExpired(char* start, char* end, int* remainingWait);
int klDXRCheckTimeRemainingAndSleep(char* start, int* remainingWait, HVGMO* options);

#ifdef __cplusplus
}
#endif
#endif
