/* Directory item records: one repository object (policy, service point, distribution list,
   publisher, subscriber, policy handler) as the loader tool builds it from the repository file
   and as the directory access library kltldap hands it to the core library's directory tree.

   Every text slot holds NUL-terminated UTF-8; a slot of width W receives at most W-2 bytes of
   text. A record is zeroed before it is filled. Records hold native pointers; no field of a
   record overlaps another. The field order follows the record layout of the directory format;
   code addresses fields by name only. */
#ifndef KLT_LDAITEM_H
#define KLT_LDAITEM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Item types of the directory side; also the types of the directory search list. */
enum {
    LDA_TYPE_ANY = 0, /* search: any entry */
    LDA_TYPE_ID = 1,  /* search: any entry with an "ostrel-KelID" */
    LDA_TYPE_POLICY = 2,
    LDA_TYPE_SERVICE = 3,
    LDA_TYPE_POLICY_HANDLER = 4,
    LDA_TYPE_SUBSCRIBER = 5,
    LDA_TYPE_PUBLISHER = 6,
    LDA_TYPE_DISTLIST = 7
};

#define LDA_EYE_LEN 20
#define LDA_NAME_LEN 258
#define LDA_ID_LEN 514
#define LDA_SLOT_LEN 514

#define LDA_EYE_POLICY "ORX POLICY V1.0     " /* 20 characters, no NUL in the record */
#define LDA_EYE_SERVICE "ORX SERVICE V1.0    "

/* Common head of every kind. */
typedef struct LdaItem {
    char eyeCatcher[LDA_EYE_LEN];   /* LDA_EYE_POLICY or LDA_EYE_SERVICE, not NUL-terminated */
    char name[LDA_NAME_LEN];        /* "xmi.label" */
    char id[LDA_ID_LEN];            /* "xmi.id" */
    char description[LDA_SLOT_LEN]; /* "shortDescription", empty when absent */
} LdaItem;

/* ---- policy ------------------------------------------------------------------------ */
/* The 55 policy settings, each named by its repository element, in record order. The first
   six stand before a reserved area, the others after it. */
#define LDA_POLICY_SLOTS_INIT(X)                  \
    X(InitializationAttributes_connectionName)    \
    X(InitializationAttributes_connectionMode)    \
    X(InitializationAttributes_connectionType)    \
    X(InitializationAttributes_trustedOption)     \
    X(InitializationAttributes_clientChannelName) \
    X(InitializationAttributes_clientTCPServerAddress)

#define LDA_POLICY_SLOTS_REST(X)                 \
    X(GeneralAttributes_syncpoint)               \
    X(GeneralAttributes_messageContext)          \
    X(SendAttributes_implicitOpen)               \
    X(SendAttributes_leaveOpen)                  \
    X(SendAttributes_priority)                   \
    X(SendAttributes_persistence)                \
    X(SendAttributes_expiry)                     \
    X(SendAttributes_retryCount)                 \
    X(SendAttributes_retryInterval)              \
    X(SendAttributes_newCorrelId)                \
    X(SendAttributes_responseCorrelId)           \
    X(SendAttributes_exceptionAction)            \
    X(SendAttributes_reportData)                 \
    X(SendAttributes_reportTypeException)        \
    X(SendAttributes_reportTypeCOA)              \
    X(SendAttributes_reportTypeCOD)              \
    X(SendAttributes_reportTypeExpiry)           \
    X(SendAttributes_segmentation)               \
    X(SendAttributes_splitFile)                  \
    X(SendAttributes_bindOnOpen)                 \
    X(SendAttributes_fileRecordLength)           \
    X(SendAttributes_applicationGroup)           \
    X(ReceiveAttributes_implicitOpen)            \
    X(ReceiveAttributes_leaveOpen)               \
    X(ReceiveAttributes_closeDelete)             \
    X(ReceiveAttributes_waitInterval)            \
    X(ReceiveAttributes_waitIntervalReadonly)    \
    X(ReceiveAttributes_convert)                 \
    X(ReceiveAttributes_waitForWholeGroup)       \
    X(ReceiveAttributes_handlePoisonMessage)     \
    X(ReceiveAttributes_acceptTruncatedMessages) \
    X(ReceiveAttributes_openShared)              \
    X(ReceiveAttributes_fileDisposition)         \
    X(PublishAttributes_retain)                  \
    X(PublishAttributes_pubToOthersOnly)         \
    X(PublishAttributes_suppressReg)             \
    X(PublishAttributes_pubLocal)                \
    X(PublishAttributes_direct)                  \
    X(PublishAttributes_anonymousReg)            \
    X(PublishAttributes_useCorrelIdAsId)         \
    X(SubscribeAttributes_subLocal)              \
    X(SubscribeAttributes_newPubsOnly)           \
    X(SubscribeAttributes_pubOnReqOnly)          \
    X(SubscribeAttributes_informIfRet)           \
    X(SubscribeAttributes_unsubscribeAll)        \
    X(SubscribeAttributes_anonymousReg)          \
    X(SubscribeAttributes_useCorrelIdAsId)       \
    X(SubscribeAttributes_deliveryPersistence)   \
    X(SubscribeAttributes_subscriptionPoint)

#define LDA_POLICY_SLOTS(X) LDA_POLICY_SLOTS_INIT(X) LDA_POLICY_SLOTS_REST(X)

/* One InvocationDefinition of a policy; the list holds the newest first. */
typedef struct LdaInvocation {
    char handlerName[514]; /* "title" of InvocationDefinition_HandlerRef */
    char parameters[514];  /* "value" of InvocationDefinition_parameters */
    char handlerRef[516];  /* "href" of InvocationDefinition_HandlerRef */
    struct LdaInvocation* next;
} LdaInvocation;

#define LDA_SLOT_FIELD(n) char n[LDA_SLOT_LEN];
typedef struct LdaPolicyItem {
    LdaItem head;
    LDA_POLICY_SLOTS_INIT(LDA_SLOT_FIELD)
    char reserved[516];
    LDA_POLICY_SLOTS_REST(LDA_SLOT_FIELD)
    int32_t invocationCount;
    LdaInvocation* invocations; /* first node or NULL */
} LdaPolicyItem;

/* ---- service point ----------------------------------------------------------------- */
/* Setting elements with their slot widths, in record order. */
#define LDA_SERVICE_SLOTS(X)                   \
    X(ServicePoint_serviceType, 514)           \
    X(ServicePoint_definitionType, 514)        \
    X(ServicePoint_queueName, 258)             \
    X(ServicePoint_queueMgrName, 258)          \
    X(ServicePoint_modelQueueName, 258)        \
    X(ServicePoint_dynamicQueuePrefix, 514)    \
    X(ServicePoint_defaultFormat, 514)         \
    X(ServicePoint_CCSID, 514)                 \
    X(ServicePoint_encoding, 514)              \
    X(ServicePoint_simulatedGroupSupport, 514) \
    X(ServicePoint_defaultMCDDomain, 514)      \
    X(ServicePoint_defaultMCDSet, 514)         \
    X(ServicePoint_defaultMCDType, 514)        \
    X(ServicePoint_defaultMCDFormat, 514)      \
    X(ServicePoint_customParameters, 514)

#define LDA_WIDE_FIELD(n, w) char n[w];
typedef struct LdaServiceItem {
    LdaItem head;
    LDA_SERVICE_SLOTS(LDA_WIDE_FIELD)
    char reserved[516];
} LdaServiceItem;

/* ---- distribution list ------------------------------------------------------------- */
typedef struct LdaServicePointRef {
    char title[258]; /* the service point's name */
    char href[514];  /* its id reference */
    struct LdaServicePointRef* next;
} LdaServicePointRef;

typedef struct LdaDistListItem {
    LdaItem head;
    char reserved[518];
    int32_t servicePointCount;
    LdaServicePointRef* servicePoints; /* first node (newest) or NULL */
} LdaDistListItem;

/* ---- publisher, subscriber --------------------------------------------------------- */
typedef struct LdaPublisherItem {
    LdaItem head;
    char senderName[258]; /* "title" of Publisher_SenderRef */
    char senderRef[514];  /* "href" of Publisher_SenderRef */
    char reserved[258];
} LdaPublisherItem;

typedef struct LdaSubscriberItem {
    LdaItem head;
    char senderName[258];   /* "title" of Subscriber_SenderRef */
    char senderRef[514];    /* "href" of Subscriber_SenderRef (full width, own field) */
    char receiverName[258]; /* "title" of Subscriber_ReceiverRef */
    char receiverRef[514];  /* "href" of Subscriber_ReceiverRef */
    char reserved[258];
} LdaSubscriberItem;

/* ---- policy handler ---------------------------------------------------------------- */
typedef struct LdaPolicyHandlerItem {
    LdaItem head;
    char PolicyHandler_library[514];
    char PolicyHandler_initialParameters[514];
    char reserved[514];
} LdaPolicyHandlerItem;

/* Size of the record of an item type; 0 for a type that has no record. */
static inline size_t LdaItemSize(int type) {
    switch (type) {
        case LDA_TYPE_POLICY: return sizeof(LdaPolicyItem);
        case LDA_TYPE_SERVICE: return sizeof(LdaServiceItem);
        case LDA_TYPE_POLICY_HANDLER: return sizeof(LdaPolicyHandlerItem);
        case LDA_TYPE_SUBSCRIBER: return sizeof(LdaSubscriberItem);
        case LDA_TYPE_PUBLISHER: return sizeof(LdaPublisherItem);
        case LDA_TYPE_DISTLIST: return sizeof(LdaDistListItem);
        default: return 0;
    }
}

/* Copies text into a slot of the given width: at most width-2 bytes, cut at the last whole
   UTF-8 character, always NUL-terminated. Returns 1 when the text was cut, else 0. */
static inline int LdaSlotCopy(char* slot, size_t width, const char* text, size_t len) {
    size_t max = width >= 2 ? width - 2 : 0, n = len;
    int cut = 0;
    if (n > max) {
        n = max;
        while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--; /* not inside a character */
        cut = 1;
    }
    for (size_t i = 0; i < n; i++) slot[i] = text[i];
    slot[n] = '\0';
    return cut;
}
#define LDA_SLOT_SET(field, text, len) LdaSlotCopy((field), sizeof(field), (text), (len))

#ifdef __cplusplus
}
#endif
#endif
