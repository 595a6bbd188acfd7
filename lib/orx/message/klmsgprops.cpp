/* Message properties: integer properties in batches, string properties one at a time. */
#include <limits.h>
#include <stddef.h>
#include <string.h>

#include "klmsg.h"
#include "klmsgint.h"

namespace {

/* id, field, lowest and highest accepted value, code of a bad value, code of a get into a
   NULL value array */
#define KLMSG_INT_PROPS(X)                                                                   \
    X(KLMSG_INT_HAS_CONTEXT, hasContext, 0, 1, PROPERTY_VALUE_INVALID, NULL_POINTER)         \
    X(KLMSG_INT_APPL_TYPE, applType, -1, 999999999, PROPERTY_VALUE_INVALID, NULL_POINTER)    \
    X(KLMSG_INT_BACKOUT_COUNT, backoutCount, 0, 999999999, COUNT_ERR, COUNT_PTR_ERR)         \
    X(KLMSG_INT_CCSID, ccsid, -2, 999999999, CCSID_ERR, CCSID_PTR_ERR)                       \
    X(KLMSG_INT_MSG_DATA_LEN, msgDataLen, 0, 999999999, MSG_LEN_ERR, DATA_LEN_PTR_ERR)       \
    X(KLMSG_INT_MSG_LEN, msgLen, 0, 999999999, MSG_LEN_ERR, MSG_LEN_PTR_ERR)                 \
    X(KLMSG_INT_ORIGINAL_LEN, originalLen, -1, 999999999, MSG_LEN_ERR, MSG_LEN_PTR_ERR)      \
    X(KLMSG_INT_DATA_OFFSET, dataOffset, 0, 999999999, DATA_OFFSET_ERR, DATA_OFFSET_PTR_ERR) \
    X(KLMSG_INT_INT_ENCODING, intEncoding, 0, 4, ENC_VALUE_INVALID, ENCODING_PTR_ERR)        \
    X(KLMSG_INT_DEC_ENCODING, decEncoding, 0, 4, ENC_VALUE_INVALID, ENCODING_PTR_ERR)        \
    X(KLMSG_INT_FLOAT_ENCODING, floatEncoding, 0, 4, ENC_VALUE_INVALID, ENCODING_PTR_ERR)    \
    X(KLMSG_INT_EXPIRY, expiry, -1, 999999999, EXPIRY_ERR, EXPIRY_PTR_ERR)                   \
    X(KLMSG_INT_FB, feedback, 0, 999999999, REPORT_CODE_ERR, REPORT_CODE_PTR_ERR)            \
    X(KLMSG_INT_MSG_TYPE, msgType, 0, 999999999, MSG_TYPE_ERR, MSG_TYPE_PTR_ERR)             \
    X(KLMSG_INT_SEQ_NO, seqNo, 1, 999999999, SEQ_NO_ERR, SEQ_NO_PTR_ERR)                     \
    X(KLMSG_INT_PERSISTENT, persistent, 0, 1, PERSISTENCE_ERR, PERSISTENCE_PTR_ERR)          \
    X(KLMSG_INT_PRIORITY, priority, 0, 999999999, PRIORITY_ERR, PRIORITY_PTR_ERR)            \
    X(KLMSG_INT_RO_EXCEPTION, roException, 0, 3, REPORT_OPTION_ERR, REPORT_OPTION_PTR_ERR)   \
    X(KLMSG_INT_RO_EXPIRY, roExpiry, 0, 3, REPORT_OPTION_ERR, REPORT_OPTION_PTR_ERR)         \
    X(KLMSG_INT_RO_COA, roCoa, 0, 3, REPORT_OPTION_ERR, REPORT_OPTION_PTR_ERR)               \
    X(KLMSG_INT_RO_COD, roCod, 0, 3, REPORT_OPTION_ERR, REPORT_OPTION_PTR_ERR)               \
    X(KLMSG_INT_RO_COPY_MSG_ID, roCopyMsgId, 0, 1, REPORT_OPTION_ERR, REPORT_OPTION_PTR_ERR) \
    X(KLMSG_INT_RO_DISCARD, roDiscard, 0, 1, REPORT_OPTION_ERR, REPORT_OPTION_PTR_ERR)       \
    X(KLMSG_INT_RO_PAN, roPan, 0, 1, REPORT_OPTION_ERR, REPORT_OPTION_PTR_ERR)               \
    X(KLMSG_INT_RO_NAN, roNan, 0, 1, REPORT_OPTION_ERR, REPORT_OPTION_PTR_ERR)               \
    X(KLMSG_INT_RO_NEW_MSG_ID, roNewMsgId, 0, 1, REPORT_OPTION_ERR, REPORT_OPTION_PTR_ERR)   \
    X(KLMSG_INT_SEGMENTS, segments, 0, 1, SEGMENT_ERR, SEGMENT_PTR_ERR)                      \
    X(KLMSG_INT_IN_GROUP, inGroup, 0, 7, GROUP_STATUS_ERR, GROUP_STATUS_PTR_ERR)             \
    X(KLMSG_INT_APPL_CCSID, elementCcsid, 0, 999999999, CCSID_ERR, CCSID_PTR_ERR)            \
    X(KLMSG_INT_USER_CONTEXT, userContext, INT_MIN, INT_MAX, OK, HANDLE_PTR_ERR)

// Describes one integer property, so that get and set need no code of their own for each id. The
// bounds lo and hi are both accepted values. The field at offset is read and written as an int32_t
// and must have that type.
struct IntProp {
    int id;
    const char* name;
    size_t offset;
    int lo, hi;
    int32_t badCode, nullCode;
};

// Each row of the list becomes one entry, with the id's spelling as its name for the trace. The
// seqNo row yields bounds 1 and 999999999 and the codes KL_ERR_SEQ_NO_ERR and
// KL_ERR_SEQ_NO_PTR_ERR. The userContext row spans the whole int range, so its bad-value code
// KL_ERR_OK is not reached.
const IntProp kIntProps[] = {
#define X(id, field, lo, hi, bad, null) \
    {id, #id, offsetof(klTzMessage, field), lo, hi, KL_ERR_##bad, KL_ERR_##null},
    KLMSG_INT_PROPS(X)
#undef X
};

/* The entry of a property table with that id, or NULL. */
template <class Prop, size_t N>
const Prop* FindProp(const Prop (&table)[N], int id) {
    // A linear search in which the first match wins, so an id must appear once per table. The
    // array's size comes from the template argument and needs no end marker.
    for (const Prop& p : table)
        if (p.id == id) return &p;
    return NULL;
}

/* The message field that a property table entry names. */
template <class Field, class Prop>
Field* FieldOf(klTzMessage* msg, const Prop* p) {
    // The cast is unchecked: Field has to be the true type of the member whose offset the entry
    // holds. IntField and Slot fix that type for their tables, so a caller cannot mix them up.
    return (Field*)((char*)msg + p->offset);
}

const IntProp* FindIntProp(int id) { return FindProp(kIntProps, id); }
int32_t* IntField(klTzMessage* msg, const IntProp* p) { return FieldOf<int32_t>(msg, p); }

/* id, slot, most bytes a set accepts (format and correlation id: when the transport type is
   4), and the codes: value NULL on set, length pointer NULL on get, buffer NULL on get, value
   longer than the buffer, length outside the limit on set */
#define KLMSG_STR_PROPS(X)                                                                         \
    X(KLOBJ_STR_NAME, name, 0, NULL_POINTER, NAME_LEN_PTR_ERR, NAME_BUFFER_PTR_ERR,                \
      NAME_BUFFER_LEN_ERR, SET_NAME_INVALID)                                                       \
    X(KLMSG_STR_FORMAT, format, 512, FMT_PTR_ERR, FMT_LEN_PTR_ERR, FMT_BUFF_PTR_ERR,               \
      FMT_BUFF_LEN_ERR, FMT_LEN_ERR)                                                               \
    X(KLMSG_STR_CORREL_ID, correlId, 512, COR_ID_PTR_ERR, COR_ID_LEN_PTR_ERR, COR_ID_BUFF_PTR_ERR, \
      COR_ID_BUFF_LEN_ERR, COR_ID_LEN_ERR)                                                         \
    X(KLMSG_STR_MSG_ID, msgId, 512, MSG_ID_PTR_ERR, MSG_ID_LEN_PTR_ERR, MSG_ID_BUFF_PTR_ERR,       \
      MSG_ID_BUFF_LEN_ERR, MSG_ID_LEN_ERR)                                                         \
    X(KLMSG_STR_GROUP_ID, groupId, 512, GROUP_ID_PTR_ERR, GROUP_ID_LEN_PTR_ERR,                    \
      GROUP_ID_BUFF_PTR_ERR, GROUP_ID_BUFF_LEN_ERR, GROUP_ID_LEN_ERR)                              \
    X(KLMSG_STR_APPL_ORG_DATA, applOrgData, 512, NULL_POINTER, NULL_POINTER, NULL_POINTER,         \
      LENGTH_ERR, LENGTH_ERR)                                                                      \
    X(KLMSG_STR_APPL_ID_DATA, applIdData, 512, NULL_POINTER, NULL_POINTER, NULL_POINTER,           \
      LENGTH_ERR, LENGTH_ERR)                                                                      \
    X(KLMSG_STR_APPL_NAME, applName, 512, NULL_POINTER, NULL_POINTER, NULL_POINTER, LENGTH_ERR,    \
      LENGTH_ERR)                                                                                  \
    X(KLMSG_STR_USER_ID, userId, 512, NULL_POINTER, NULL_POINTER, NULL_POINTER, LENGTH_ERR,        \
      LENGTH_ERR)                                                                                  \
    X(KLMSG_STR_SEND_DATE, sendDate, 512, NULL_POINTER, NULL_POINTER, NULL_POINTER, LENGTH_ERR,    \
      LENGTH_ERR)                                                                                  \
    X(KLMSG_STR_SEND_TIME, sendTime, 512, NULL_POINTER, NULL_POINTER, NULL_POINTER, LENGTH_ERR,    \
      LENGTH_ERR)                                                                                  \
    X(KLMSG_STR_ACCT_TOKEN, acctToken, 512, NULL_POINTER, NULL_POINTER, NULL_POINTER, LENGTH_ERR,  \
      LENGTH_ERR)

// Describes one string property, including a separate error code for each way a get or set can
// fail, since the codes differ between properties. The limit must not exceed the size of the
// slot's value array, because the set checks a length against nothing else before copying.
struct StrProp {
    int id;
    const char* name;
    size_t offset;
    int limit;
    int32_t setNullCode, lenPtrCode, bufPtrCode, bufLenCode, lenCode;
};

// Built like kIntProps. The name property is listed for the sake of the get; its limit of 0 has no
// effect, because the set refuses that id before it looks at lengths.
const StrProp kStrProps[] = {
#define X(id, slot, limit, setNull, lenPtr, bufPtr, bufLen, len) \
    {id,                                                         \
     #id,                                                        \
     offsetof(klTzMessage, slot),                                \
     limit,                                                      \
     KL_ERR_##setNull,                                           \
     KL_ERR_##lenPtr,                                            \
     KL_ERR_##bufPtr,                                            \
     KL_ERR_##bufLen,                                            \
     KL_ERR_##len},
    KLMSG_STR_PROPS(X)
#undef X
};

const StrProp* FindStrProp(int id) { return FindProp(kStrProps, id); }
StringSlot* Slot(klTzMessage* msg, const StrProp* p) { return FieldOf<StringSlot>(msg, p); }

} // namespace

// Sets a batch of properties as a whole: either every pair is accepted or the message keeps its
// former values. Pairs are handled in order, so when an id occurs twice the later value stays. A
// propCount of 0 or less changes nothing, yet both arrays must still be given.
int klTzMsgSetIntProps(KLHMSG hMsg, int propCount, int* aPropIds, int* aProps, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgSetIntProps");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        if (aPropIds == NULL || aProps == NULL) {
            KLTR_TEXT("[%s] - [%s]: null pointer", "klTzMsgSetIntProps",
                      aPropIds == NULL ? "aPropIds" : "aProps");
            klErrSet(status, KL_ERR_NULL_POINTER, 0);
        } else {
            // The first pair may be read for the trace only when there is one; otherwise just the
            // pointers are shown.
            if (propCount > 0)
                KLTR_TEXT("propCount: %d, aPropIds[0]: %d, aProps[0]: %d", propCount, aPropIds[0],
                          aProps[0]);
            else
                KLTR_TEXT("propCount: %d, aPropIds: %p, aProps: %p", propCount, (void*)aPropIds,
                          (void*)aProps);
            /* work on the record, restoring the copy when any pair is refused */
            klTzMessage saved = *msg;
            // Each value is stored before the next pair is looked at. With priority 5 followed by
            // sequence number 0, the priority is written first, then 0 falls below the lower bound
            // of 1, the loop ends with KL_ERR_SEQ_NO_ERR, and the copy brings the old priority
            // back.
            for (int i = 0; i < propCount; i++) {
                const IntProp* p = FindIntProp(aPropIds[i]);
                if (p == NULL) {
                    KLTR_TEXT("Unknown property identifier ID[0x%x]", (unsigned)aPropIds[i]);
                    klErrSet(status, KL_ERR_MSG_INT_PROP_ID_ERR, 0);
                    break;
                }
                if (aProps[i] < p->lo || aProps[i] > p->hi) {
                    KLTR_TEXT("[%s] value [%d] out of range", p->name, aProps[i]);
                    klErrSet(status, p->badCode, 0);
                    break;
                }
                *IntField(msg, p) = aProps[i];
                KLTR_TEXT("[%s] set to [0x%x]", p->name, (unsigned)aProps[i]);
            }
            // The status code is the only sign that a pair was refused, so every way out of the
            // loop on an error has to set it. Copying the whole record back is possible because
            // the loop changes integer fields alone; no pointer in it was freed or replaced
            // meanwhile.
            if (status->code != KL_ERR_OK) *msg = saved;
        }
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgSetIntProps", status->code);
    return rc;
}

// Reads a batch of properties in order. Unlike the set it does not work as a whole: when an id is
// unknown, the values before it have already been written to aProps and those from it onward are
// untouched.
int klTzMsgGetIntProps(KLHMSG hMsg, int propCount, int* aPropIds, int* aProps, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgGetIntProps");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        if (aPropIds == NULL) {
            KLTR_TEXT("[%s] - [%s]: null pointer", "klTzMsgGetIntProps", "aPropIds");
            klErrSet(status, KL_ERR_NULL_POINTER, 0);
        } else if (propCount != 0 && aProps == NULL) {
            KLTR_TEXT("klTzMsgGetIntProps pointer error");
            // The code for a missing value array depends on the property asked for, and the first
            // id stands for the batch. A NULL aProps with sequence number first gives
            // KL_ERR_SEQ_NO_PTR_ERR; an unknown first id or a negative count gives the general
            // code.
            const IntProp* p = propCount > 0 ? FindIntProp(aPropIds[0]) : NULL;
            klErrSet(status, p ? p->nullCode : KL_ERR_NULL_POINTER, 0);
        } else {
            for (int i = 0; i < propCount; i++) {
                const IntProp* p = FindIntProp(aPropIds[i]);
                if (p == NULL) {
                    KLTR_TEXT("Unknown property identifier ID[0x%x]", (unsigned)aPropIds[i]);
                    // The unknown id is passed along as klErrSet's third argument, where the set
                    // passes 0.
                    klErrSet(status, KL_ERR_MSG_INT_PROP_ID_ERR, aPropIds[i]);
                    break;
                }
                aProps[i] = *IntField(msg, p);
                KLTR_TEXT("get [%s] as [0x%x]", p->name, (unsigned)aProps[i]);
            }
        }
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgGetIntProps", status->code);
    return rc;
}

// Stores a string property in its fixed slot. A length of -1 means zero-terminated text, and a
// length of 0 empties the property and permits a NULL pointer. The session is asked first because
// its transport type decides how long a format or correlation id may be; if that call fails,
// nothing is stored.
int klTzMsgSetStringProp(KLHMSG hMsg, int propId, int propLen, const char* pProp,
                         KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgSetStringProp");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        KLTR_TEXT("propid: %d, propLen: %d, pProp: %p", propId, propLen, (const void*)pProp);
        int ids[1] = {KLSES_INT_CON_TRP_TYPE};
        int transport[1] = {4};
        KLERRCODE ses;
        int sesOk = klTzSesGetIntProps(msg->session, 0, 1, ids, transport, &ses);
        // The session's code is passed on whenever it is not KL_ERR_OK, while the decision to go
        // on rests on the return value in sesOk.
        if (ses.code != KL_ERR_OK) klErrSet(status, ses.code, 0);
        const StrProp* p = FindStrProp(propId);
        if (!sesOk) {
            KLTR_TEXT("klTzSesGetIntProps error");
        } else if (propId == KLOBJ_STR_NAME) {
            // The name can be read with klTzMsgGetStringProp but not set here, whatever value is
            // given.
            klErrSet(status, KL_ERR_SET_NAME_INVALID, 0);
        } else if (pProp == NULL && propLen != 0) {
            // A NULL with -1 is caught here as well, before strnlen would read through it. p may
            // still be NULL at this point, hence the general code for an unknown id.
            KLTR_TEXT("klTzMsgSetStringProp buff ptr error (propId: 0x%x)", (unsigned)propId);
            klErrSet(status, p ? p->setNullCode : KL_ERR_NULL_POINTER, 0);
        } else {
            // At most KL_SLOT_MAX + 1 bytes are looked at, so text without a terminator is not
            // read any further than that.
            int len = propLen == -1 ? (int)strnlen(pProp, KL_SLOT_MAX + 1) : propLen;
            // Transport type 4 lifts the two tighter limits. A correlation id of 30 bytes is
            // refused for any other type because 30 > 24, but accepted for type 4, where the
            // table's 512 applies. A format has 8 as its tighter limit.
            if (transport[0] != 4 && propId == KLMSG_STR_CORREL_ID && len > 24) {
                klErrSet(status, KL_ERR_COR_ID_LEN_ERR, 0);
            } else if (transport[0] != 4 && propId == KLMSG_STR_FORMAT && len > 8) {
                klErrSet(status, KL_ERR_FMT_LEN_ERR, 0);
            } else if (p == NULL) {
                KLTR_TEXT("Unknown property identifier ID[0x%x]", (unsigned)propId);
                // Unknown ids are reported only after the pointer check, so an unknown id with a
                // NULL pointer and a non-zero length gives the pointer error.
                klErrSet(status, KL_ERR_MSG_STR_PROP_ID_ERR, 0);
            } else if (len < 0 || len > p->limit) {
                // Negative lengths other than -1 end up here, with the same code as a length above
                // the limit.
                KLTR_TEXT("[%s] length [%d] invalid", p->name, len);
                klErrSet(status, p->lenCode, 0);
            } else {
                StringSlot* slot = Slot(msg, p);
                // The whole slot is cleared so that nothing of a longer former value remains:
                // after ABCDEF, setting XY leaves XY followed by zeros and a length of 2. The
                // value may contain zero bytes, so the length and not a terminator tells where it
                // ends.
                memset(slot->value, 0, sizeof slot->value);
                if (len > 0) memcpy(slot->value, pProp, (size_t)len);
                slot->length = len;
                KLTR_TEXT("[%s] set to [%s]", p->name, slot->value);
            }
        }
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgSetStringProp", status->code);
    return rc;
}

// Copies a string property out, or reports only its length when buffLen is 0. In that case
// pPropLen is required; with a real buffer it may be NULL.
int klTzMsgGetStringProp(KLHMSG hMsg, int propId, int buffLen, int* pPropLen, char* pProp,
                         KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgGetStringProp");
    klTzMessage* msg = klTzMsgFrameBegin(hMsg, status);
    if (msg != NULL) {
        KLTR_TEXT("propId: %d, buffLen: %d, pPropLen: %p, pProp: %p", propId, buffLen,
                  (void*)pPropLen, (void*)pProp);
        const StrProp* p = FindStrProp(propId);
        // The pointer checks come before the id is judged, so an unknown id with a missing pointer
        // reports the pointer, with the general code in place of the property's own.
        if (buffLen == 0 && pPropLen == NULL) {
            KLTR_TEXT("klTzMsgGetStringProp len pointer error (propId: 0x%x)", (unsigned)propId);
            klErrSet(status, p ? p->lenPtrCode : KL_ERR_NULL_POINTER, 0);
        } else if (buffLen > 0 && pProp == NULL) {
            KLTR_TEXT("klTzMsgGetStringProp buff ptr NULL (propid: 0x%x)", (unsigned)propId);
            klErrSet(status, p ? p->bufPtrCode : KL_ERR_NULL_POINTER, 0);
        } else if (p == NULL) {
            KLTR_TEXT("Unknown property identifier ID[0x%x]", (unsigned)propId);
            klErrSet(status, KL_ERR_MSG_STR_PROP_ID_ERR, 0);
        } else {
            StringSlot* slot = Slot(msg, p);
            int len = slot->length;
            if (buffLen == 0) {
                /* length query */
            } else if (len > buffLen) {
                KLTR_TEXT("propId[0x%x] exceeds buffLen[%ld]", (unsigned)propId, (long)buffLen);
                klErrSet(status, p->bufLenCode, 0);
            } else {
                // The rest of the buffer is zeroed up to KL_SLOT_MAX + 2 bytes and left alone
                // beyond that. A value of 5 bytes in a buffer of 8 is followed by three zeros; in
                // a buffer of 5 it has no terminator, and the caller needs the length.
                memset(pProp, 0, (size_t)(buffLen < KL_SLOT_MAX + 2 ? buffLen : KL_SLOT_MAX + 2));
                memcpy(pProp, slot->value, (size_t)len);
            }
            // Written even when the buffer was too short, so the caller can read the needed size
            // from the failed call and repeat it with a larger buffer.
            if (pPropLen != NULL) *pPropLen = len;
        }
    }
    int rc = klTzMsgFrameEnd(msg, status);
    KLTR_EXIT("klTzMsgGetStringProp", status->code);
    return rc;
}
