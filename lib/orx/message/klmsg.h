/* The message object: its record, handle, common frame, properties, elements and the
   operations of the message layer. The data region and header hooks (klTzMsgWriteBytes ...
   klTzMsgUpdated) and the RFH/RFH2 code live in their own files of this area. */
#ifndef KLT_KLMSG_H
#define KLT_KLMSG_H

#include <stdint.h>

#include "klt.h"
#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Types of the common services used by pointer only. */
struct KLCONVRT;
struct klUHashTable;
struct klUStr;
struct klIdxTable;

/* A buffer replaced while an engine had the message pinned, kept until the last unpin. */
struct klMsgRetired {
    struct klMsgRetired* next;
    unsigned char* buffer;
};

#include "klsescb.h" /* klTzSesGetIntProps */

/* ---- record ------------------------------------------------------------------------- */
#define KLMSG_EYECATCHER "ORX MESSAGE V1.0    " /* 20 bytes, no NUL */
#define KLMSG_EYECATCHER_LEN 20
#define KLMSG_MAX_NAME_LEN 526 /* longest name create accepts (stored cut to 512) */
#define KLMSG_DEFAULT_FORMAT "HVSTR   "
#define KLMSG_BUFFER_SIZE 5120      /* buffer of a new or reset message */
#define KLMSG_HEADER_ROOM 1024      /* bytes kept in front of the data region */
#define KLMSG_KEEP_BUFFER_MAX 10240 /* reset and receive keep (and clear) buffers up to this */
#define KLMSG_MAX_LEN 999999999     /* the most data a message carries (KL_ERR_DATA_LEN_ERR) */
#define KLMSG_SCRATCH_SIZE 1024
#define KLMSG_LITERAL_CCSID 850
#define KLMSG_UNICODE_CCSID 1200
#define KLMSG_HANDLE_TAG 0x03000000

typedef struct klTzMessage {
    char eyeCatcher[KLMSG_EYECATCHER_LEN];
    StringSlot name;            /* 1001, read only */
    StringSlot applOrgData;     /* 50 */
    StringSlot applIdData;      /* 51 */
    StringSlot format;          /* 1002 */
    StringSlot applName;        /* 52 */
    StringSlot userId;          /* 53 */
    StringSlot sendDate;        /* 54 */
    StringSlot sendTime;        /* 55 */
    StringSlot acctToken;       /* 56 */
    StringSlot correlId;        /* 1003 */
    StringSlot msgId;           /* 1004 */
    StringSlot groupId;         /* 1005 */
    int32_t backoutCount;       /* 101 */
    int32_t ccsid;              /* 102: CCSID of the data */
    int32_t msgDataLen;         /* 103: bytes of data in the data region */
    int32_t msgLen;             /* 104: headers plus data (after a get: bytes received) */
    int32_t originalLen;        /* 105 */
    int32_t dataOffset;         /* 106: read and write position in the data region */
    int32_t headerLen;          /* bytes of headers immediately in front of data */
    int32_t intEncoding;        /* 107 */
    int32_t decEncoding;        /* 108 */
    int32_t floatEncoding;      /* 109 */
    int32_t expiry;             /* 110 */
    int32_t feedback;           /* 111 */
    int32_t msgType;            /* 112 */
    int32_t seqNo;              /* 113 */
    int32_t persistent;         /* 114 */
    int32_t priority;           /* 115 */
    int32_t roException;        /* 116 */
    int32_t roExpiry;           /* 117 */
    int32_t roCoa;              /* 118 */
    int32_t roCod;              /* 119 */
    int32_t roPan;              /* 122 */
    int32_t roNan;              /* 123 */
    int32_t roNewMsgId;         /* 124 */
    int32_t roCopyMsgId;        /* 120 */
    int32_t roDiscard;          /* 121 */
    int32_t segments;           /* 125 */
    int32_t inGroup;            /* 126: group status */
    int32_t hasContext;         /* 1 */
    int32_t applType;           /* 2 */
    int32_t applCodePage;       /* CCSID of application strings in RFH headers */
    int32_t elementCcsid;       /* 127: CCSID of kind-2 element strings; 0: converters not set up */
    int32_t literalCcsid;       /* always 850 */
    struct KLCONVRT* cnvToAppl; /* UTF-16 -> applCodePage */
    struct KLCONVRT* cnvElemToU; /* elementCcsid -> UTF-16 */
    struct KLCONVRT* cnvLitToU;  /* 850 -> UTF-16 */
    struct KLCONVRT* cnvUToElem; /* UTF-16 -> elementCcsid */
    struct KLCONVRT* cnvUToLit;  /* UTF-16 -> 850 */
    unsigned char* buffer;       /* the message buffer (tag "Message Buffer") */
    int32_t bufferSize;
    int32_t bufferPins;           /* engines holding a pointer into the buffer (klTzMsgPinBuffer) */
    int32_t bytePins;             /* of them, those that read its bytes (klTzMsgPinBytes) */
    struct klMsgRetired* retired; /* buffers replaced while pinned, freed at the last unpin */
    unsigned char* data;          /* start of the data region inside buffer; NULL while receiving */
    int32_t dataCapacity;         /* bytes from data to the end of buffer */
    struct klUHashTable* elements;      /* element list; NULL until the first element */
    struct klUHashTable* savedElements; /* copy kept by klTzMsgSaveElements */
    KLHSES session;                     /* owning session; 0 when none was recorded */
    int32_t userContext;                /* 128 */
    void* nameScratch; /* 1024-byte UTF-16 scratch areas of the element operations */
    void* valueScratch;
    void* typeScratch;
    KLERRCODE lastError; /* component 0x80 */
} klTzMessage;

/* ---- handle and common frame ---------------------------------------------------------- */
/* The process-wide message index table; created by the first klTzMsgCreate. */
extern struct klIdxTable* msgTable;

/* The live record of a handle (type 3, entry in msgTable, eye-catcher), or NULL. */
klTzMessage* klTzMsgFromHandle(KLHMSG hMsg);
/* The same, held until klTzMsgRelease (see the holds of kltables.h): for an operation that
   keeps the message, or a pointer into its buffer, across calls that may run policy
   handlers. klTzMsgRelease(NULL) does nothing. */
klTzMessage* klTzMsgHold(KLHMSG hMsg);
void klTzMsgRelease(klTzMessage* msg);
/* An engine that keeps a pointer into a held message's buffer across calls that may run
   policy handlers pins the buffer: one that the message replaces meanwhile (a handler writes
   to the message or resets it) stays allocated until the last pin goes. The caller holds
   the message's session lock; NULL does nothing. */
void klTzMsgPinBuffer(klTzMessage* msg);
void klTzMsgUnpinBuffer(klTzMessage* msg);
/* The same for an engine that reads the bytes it assembled there (a put), pinned once they
   are assembled: while they are pinned the message never changes its buffer in place (a
   reset, a buffer allocated for a message, a write over its data, headers put in front of it
   give it a new one), so the engine reads what it assembled. */
void klTzMsgPinBytes(klTzMessage* msg);
void klTzMsgUnpinBytes(klTzMessage* msg);
/* A buffer the message no longer uses: freed, or kept while the buffer is pinned, in a list
   node of its own (the engine that pinned it still reads or writes every byte of it). 0 when
   there is no memory for the node: the buffer is left as it was, the caller's to keep. */
int klMsgFreeBuffer(klTzMessage* msg, unsigned char* buffer);
/* Frees the buffers kept while the message was pinned. */
void klMsgFreeRetired(klTzMessage* msg);

/* The session recorded in the live message of a handle, 0 when there is none; no trace. A
   live message is left held (*held 1) until klTzMsgReleaseHandle. */
KLHSES klTzMsgOwner(KLHMSG hMsg, int* held);
void klTzMsgReleaseHandle(KLHMSG hMsg);

/* Start of the common frame, after the caller's entry trace: resets the status block to
   {1, KL_ERR_OK, 0, 0x80}, validates the handle (trace and KL_ERR_MESSAGE_HANDLE_ERR when
   invalid, then NULL) and traces the record's address. */
klTzMessage* klTzMsgFrameBegin(KLHMSG hMsg, KLERRCODE* status);
/* End of the common frame, before the caller's exit trace: folds the status block into the
   record's last error and releases the record (when msg is not NULL); returns 1 while the
   block has not failed. Begin holds the record until then, so that no delete frees it. */
int klTzMsgFrameEnd(klTzMessage* msg, KLERRCODE* status);

/* ---- message object -------------------------------------------------------------------- */
KLHMSG klTzMsgCreate(int reserved, int nameLen, const char* name, KLERRCODE* status);
int klTzMsgReset(KLHMSG hMsg, int options, KLERRCODE* status);
int klTzMsgDelete(KLHMSG* pHandle, KLERRCODE* status);
int klTzMsgGetLastError(KLHMSG hMsg, KLERRCODE* out);
int klTzMsgSetLastError(KLHMSG hMsg, KLERRCODE error);
int klTzMsgClearErrorCodes(KLHMSG hMsg, KLERRCODE* status);
int klTzMsgSetSessionHandle(KLHMSG hMsg, KLHSES session, KLERRCODE* status);
int klTzMsgGetSessionHandle(KLHMSG hMsg, KLHSES* pSession, KLERRCODE* status);
void FreeMsgMemory(klTzMessage* msg);

/* ---- properties ------------------------------------------------------------------------ */
int klTzMsgSetIntProps(KLHMSG hMsg, int propCount, int* aPropIds, int* aProps, KLERRCODE* status);
int klTzMsgGetIntProps(KLHMSG hMsg, int propCount, int* aPropIds, int* aProps, KLERRCODE* status);
int klTzMsgSetStringProp(KLHMSG hMsg, int propId, int propLen, const char* pProp,
                         KLERRCODE* status);
int klTzMsgGetStringProp(KLHMSG hMsg, int propId, int buffLen, int* pPropLen, char* pProp,
                         KLERRCODE* status);

/* ---- elements -------------------------------------------------------------------------- */
#define KLELEM_KIND_UNICODE 1 /* UTF-16, lengths in code units */
#define KLELEM_KIND_CCSID 2   /* text in the message's element CCSID, lengths in bytes */
#define KLELEM_KIND_LITERAL 3 /* library literal in CCSID 850, lengths in bytes */

int klTzMsgSetElementCCSID(KLHMSG hMsg, int ccsid, KLERRCODE* status);
int klTzMsgGetElementCCSID(KLHMSG hMsg, int* pCcsid, KLERRCODE* status);
int klTzMsgAddElement(KLHMSG hMsg, int nameLen, const void* name, int nameKind, int valueLen,
                      const void* value, int valueKind, int typeLen, const void* type, int typeKind,
                      KLERRCODE* status);
int klTzMsgGetElementCount(KLHMSG hMsg, int* pCount, KLERRCODE* status);
int klTzMsgGetElement(KLHMSG hMsg, int index, int nameBuffLen, int valueBuffLen, int typeBuffLen,
                      int* pNameLen, void* name, int nameKind, int* pValueLen, void* value,
                      int valueKind, int* pTypeLen, void* type, int typeKind, KLERRCODE* status);
int klTzMsgDeleteElement(KLHMSG hMsg, int index, KLERRCODE* status);
int klTzMsgGetNamedElementCount(KLHMSG hMsg, int nameLen, const void* name, int nameKind,
                                int* pCount, KLERRCODE* status);
int klTzMsgGetNamedElement(KLHMSG hMsg, int occurrence, int nameLen, const void* name, int nameKind,
                           int valueBuffLen, int typeBuffLen, int* pValueLen, void* value,
                           int valueKind, int* pTypeLen, void* type, int typeKind,
                           KLERRCODE* status);
int klTzMsgDeleteNamedElement(KLHMSG hMsg, int occurrence, int nameLen, const void* name,
                              int nameKind, KLERRCODE* status);
int klTzMsgSaveElements(KLHMSG hMsg, KLERRCODE* status);
int klTzMsgRestoreElements(KLHMSG hMsg, KLERRCODE* status);

/* Internal: each returns an internal code. */
/* Opens the converters from the owning session's default CCSID; when the element CCSID was
   already recorded (property 127) it opens the missing converters for it instead. */
int32_t InitConverters(klTzMessage* msg);
/* A caller's string into UTF-16 (*out: text and length in code units). *pAllocated = 1 when
   out->text is a new buffer (tag "TargetString") that the caller frees. */
int32_t CheckandConvert(klTzMessage* msg, const void* string, int length, int kind,
                        struct klUStr* out, void* scratch, int* pAllocated);
/* A UTF-16 string (length in code units) into the caller's buffer in the caller's kind. */
int32_t CheckandConvertback(klTzMessage* msg, const void* text, int length, int buffLen,
                            void* buffer, int* pOutLen, int kind, void* scratch);

/* ---- data region and header hooks (defined in this area's data file) ---------------------- */
int klTzMsgWriteBytes(KLHMSG hMsg, int length, const void* bytes, KLERRCODE* status);
int klTzMsgReadBytes(KLHMSG hMsg, int maxLength, int* pReadLength, void* readBuffer,
                     KLERRCODE* status);
int klTzMsgGetBuffAddress(KLHMSG hMsg, int options, int dataLen, const void* dataBytes, int hdrLen,
                          const void* hdrBytes, void** pMessage, KLERRCODE* status);
int klTzMsgAllocateMem(KLHMSG hMsg, int size, int* pBufferSize, void** pBuffer, KLERRCODE* status);
int klTzMsgUpdated(KLHMSG hMsg, int length, const void* msgBytes, KLERRCODE* status);
#ifdef __cplusplus
}
#endif
#endif
