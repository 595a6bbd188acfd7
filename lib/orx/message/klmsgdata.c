/* The message's data region and the hooks through which the send and receive engines move a
   message to and from the queue manager: write and read, assembly of headers in front of the
   data for a put, the receive buffer, and the decoding of RFH and RFH2 headers after a get. */
#include <stdlib.h>
#include <string.h>

#include "klalloc.h"
#include "klmsg.h"
#include "klhdr.h"

#define KLMSG_GROWTH 4096

static int formatIs(const klTzMessage* m, const char* name) {
    return memcmp(m->format.value, name, KLHDR_FORMAT_LEN) == 0;
}

static void nextFromMsg(const klTzMessage* m, klHdrNext* next) {
    next->intEncoding = m->intEncoding;
    next->decEncoding = m->decEncoding;
    next->floatEncoding = m->floatEncoding;
    next->ccsid = m->ccsid != 0 ? m->ccsid : m->applCodePage;
    memcpy(next->format, m->format.value, KLHDR_FORMAT_LEN); /* NULs fill a shorter value */
}

static void nextToMsg(klTzMessage* m, const klHdrNext* next) {
    m->ccsid = next->ccsid;
    memset(m->format.value, 0, sizeof m->format.value);
    memcpy(m->format.value, next->format, KLHDR_FORMAT_LEN);
    m->format.length = KLHDR_FORMAT_LEN;
    m->intEncoding = next->intEncoding;
    m->decEncoding = next->decEncoding;
    m->floatEncoding = next->floatEncoding;
}

int32_t BuildMsgRFH(klTzMessage* msg, void** pHeader, int32_t* pHeaderLength) {
    klHdrNext next;
    nextFromMsg(msg, &next);
    return klRfhBuild(msg->elements, msg->cnvToAppl, &next, pHeader, pHeaderLength);
}

int32_t BuildMsgRFH2(klTzMessage* msg, void** pHeader, int32_t* pHeaderLength) {
    klHdrNext next;
    nextFromMsg(msg, &next);
    return klRfh2Build(msg->elements, &next, pHeader, pHeaderLength);
}

static int32_t ensureList(klTzMessage* msg) {
    if (msg->elements == NULL) msg->elements = klUListCreate();
    return msg->elements == NULL ? KL_ERR_INSUFFICIENT_MEMORY : KL_ERR_OK;
}

int32_t DecodeMsgRFH(klTzMessage* msg, const void* header, int32_t available) {
    int32_t rc = ensureList(msg);
    klHdrNext next;
    if (rc == KL_ERR_OK) rc = klRfhDecode(msg->elements, msg->ccsid, header, available, &next);
    if (rc == KL_ERR_OK) nextToMsg(msg, &next);
    return rc;
}

int32_t DecodeMsgRFH2(klTzMessage* msg, const void* header, int32_t available) {
    int32_t rc = ensureList(msg);
    klHdrNext next;
    if (rc == KL_ERR_OK) rc = klRfh2Decode(msg->elements, header, available, &next);
    if (rc == KL_ERR_OK) nextToMsg(msg, &next);
    return rc;
}

/* Grows the data region to hold at least `needed` bytes, by the larger of 4096 bytes and what
   is missing; a region that holds them already moves to a new buffer of its size (while the
   buffer is pinned). 1024 bytes stay in front of the data (more when the headers already
   there need it), and those headers move along so that a later prepend still finds them. The
   new part of the region is zeroed. Nothing changes when memory runs out. */
static int32_t growData(klTzMessage* m, int64_t needed) {
    int64_t growth = needed - m->dataCapacity;
    if (growth <= 0)
        growth = 0;
    else if (growth < KLMSG_GROWTH)
        growth = KLMSG_GROWTH;
    int64_t capacity = m->dataCapacity + growth;
    int32_t front = m->headerLen > KLMSG_HEADER_ROOM ? m->headerLen : KLMSG_HEADER_ROOM;
    if (capacity + front > INT32_MAX) return KL_ERR_INSUFFICIENT_MEMORY;
    size_t size = (size_t)(capacity + front);
    int32_t curFront = (int32_t)(m->data - m->buffer);
    unsigned char* nb;
    if (curFront == front && m->bufferPins == 0) {
        /* same layout: the heap may extend the block in place instead of copying it */
        nb = (unsigned char*)klRealloc("Message Buffer", m->buffer, size);
        if (nb == NULL) return KL_ERR_INSUFFICIENT_MEMORY;
    } else {
        nb = (unsigned char*)klMalloc("Message Buffer", size);
        if (nb == NULL) return KL_ERR_INSUFFICIENT_MEMORY;
        memcpy(nb + front - m->headerLen, m->data - m->headerLen, (size_t)m->headerLen);
        memcpy(nb + front, m->data, (size_t)m->dataCapacity);
        if (!klMsgFreeBuffer(m, m->buffer)) {
            klFree("Message Buffer", nb);
            return KL_ERR_INSUFFICIENT_MEMORY;
        }
    }
    memset(nb + front + m->dataCapacity, 0, (size_t)growth);
    m->buffer = nb;
    m->data = nb + front;
    m->dataCapacity = (int32_t)capacity;
    m->bufferSize = (int32_t)size;
    return KL_ERR_OK;
}

static int32_t writeBytes(klTzMessage* m, int length, const void* bytes) {
    if (length == 0) return KL_ERR_OK;
    if (length < 0 || (int64_t)m->dataOffset + length > KLMSG_MAX_LEN) return KL_ERR_DATA_LEN_ERR;
    if (bytes == NULL) return KL_ERR_DATA_PTR_ERR;
    if (m->data == NULL) return KL_ERR_NULL_POINTER;
    int64_t end = (int64_t)m->dataOffset + length;
    /* a put reads the bytes it assembled while they are pinned: a write over them goes to a
       new buffer, so that it changes the message, not the put */
    if (end > m->dataCapacity || (m->bytePins > 0 && m->dataOffset < m->msgDataLen)) {
        int32_t rc = growData(m, end);
        if (rc != KL_ERR_OK) return rc;
    }
    /* a write that starts past the data never leaves unwritten bytes in front of it */
    if (m->dataOffset > m->msgDataLen)
        memset(m->data + m->msgDataLen, 0, (size_t)(m->dataOffset - m->msgDataLen));
    memcpy(m->data + m->dataOffset, bytes, (size_t)length);
    m->dataOffset = (int32_t)end;
    if (m->dataOffset > m->msgDataLen) m->msgDataLen = m->dataOffset;
    KLTR_TEXT("MessageDataLength[%ld]", (long)m->msgDataLen);
    return KL_ERR_OK;
}

int klTzMsgWriteBytes(KLHMSG hMsg, int length, const void* bytes, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgWriteBytes");
    klTzMessage* m = klTzMsgFrameBegin(hMsg, status);
    if (m != NULL) {
        int32_t rc = writeBytes(m, length, bytes);
        if (rc != KL_ERR_OK) klErrSet(status, rc, 0);
    }
    int ok = klTzMsgFrameEnd(m, status);
    KLTR_EXIT("klTzMsgWriteBytes", status->code);
    return ok;
}

int klTzMsgReadBytes(KLHMSG hMsg, int maxLength, int* pReadLength, void* readBuffer,
                     KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgReadBytes");
    klTzMessage* m = klTzMsgFrameBegin(hMsg, status);
    if (m != NULL) {
        /* reads never go past the data region, whatever the data length was set to */
        int32_t end = m->data == NULL                   ? 0
                      : m->msgDataLen < m->dataCapacity ? m->msgDataLen
                                                        : m->dataCapacity;
        if (maxLength < 0) {
            klErrSet(status, KL_ERR_DATA_BUFF_LEN_ERR, 0);
        } else if (maxLength == 0) {
            if (pReadLength != NULL) *pReadLength = 0;
        } else if (readBuffer == NULL) {
            klErrSet(status, KL_ERR_DATA_BUFF_PTR_ERR, 0);
        } else if (m->dataOffset >= end) {
            KLTR_TEXT("dataOffset[%ld] messageDatalength[%ld]", (long)m->dataOffset,
                      (long)m->msgDataLen);
            klErrSet(status, KL_ERR_READ_OFFSET_ERR, 0);
        } else {
            int32_t n = end - m->dataOffset;
            if (maxLength < n) n = maxLength;
            memcpy(readBuffer, m->data + m->dataOffset, (size_t)n);
            m->dataOffset += n;
            if (pReadLength != NULL) *pReadLength = n;
        }
    }
    int ok = klTzMsgFrameEnd(m, status);
    KLTR_EXIT("klTzMsgReadBytes", status->code);
    return ok;
}

/* Puts `total` bytes (a caller's header then a built one) in front of the data: in the room
   there when it fits, else in a new buffer of exactly headers and data. While a put reads
   the bytes it assembled (pinned) there, the headers go to a new buffer too. */
static int32_t placePrefix(klTzMessage* m, const void* hdr, int32_t hdrLen, const void* built,
                           int32_t builtLen, unsigned char** pStart) {
    int64_t total = (int64_t)hdrLen + builtLen;
    if (total == 0) {
        m->headerLen = 0;
        *pStart = m->data;
        return KL_ERR_OK;
    }
    if (total <= m->data - m->buffer && m->bytePins == 0) {
        unsigned char* start = m->data - total;
        if (hdrLen > 0) memcpy(start, hdr, (size_t)hdrLen);
        if (builtLen > 0) memcpy(start + hdrLen, built, (size_t)builtLen);
        m->headerLen = (int32_t)total;
        *pStart = start;
        return KL_ERR_OK;
    }
    if (total + m->msgDataLen > INT32_MAX) return KL_ERR_INSUFFICIENT_MEMORY;
    int64_t bytes = total + m->msgDataLen;
    unsigned char* nb = (unsigned char*)klMalloc("Message Buffer", (size_t)bytes);
    if (nb == NULL) return KL_ERR_INSUFFICIENT_MEMORY;
    if (hdrLen > 0) memcpy(nb, hdr, (size_t)hdrLen);
    if (builtLen > 0) memcpy(nb + hdrLen, built, (size_t)builtLen);
    memcpy(nb + total, m->data, (size_t)m->msgDataLen);
    if (!klMsgFreeBuffer(m, m->buffer)) {
        klFree("Message Buffer", nb);
        return KL_ERR_INSUFFICIENT_MEMORY;
    }
    m->buffer = nb;
    m->data = nb + total;
    m->dataCapacity = m->msgDataLen;
    m->bufferSize = (int32_t)(total + m->msgDataLen);
    m->headerLen = (int32_t)total;
    *pStart = nb;
    return KL_ERR_OK;
}

/* Puts a caller's header in front of the headers already in front of the data, in a new
   buffer when there is no room or a put reads the bytes there (pinned). */
static int32_t prependHeader(klTzMessage* m, const void* hdr, int32_t hdrLen,
                             unsigned char** pStart) {
    int64_t room = (m->data - m->buffer) - m->headerLen;
    if (room > hdrLen && m->bytePins == 0) {
        unsigned char* start = m->data - m->headerLen - hdrLen;
        if (hdrLen > 0) memcpy(start, hdr, (size_t)hdrLen);
        m->headerLen += hdrLen;
        *pStart = start;
        return KL_ERR_OK;
    }
    int64_t size = (int64_t)hdrLen + m->headerLen + m->msgDataLen;
    if (size > INT32_MAX) return KL_ERR_INSUFFICIENT_MEMORY;
    unsigned char* nb = (unsigned char*)klMalloc("Message Buffer", (size_t)(size > 0 ? size : 1));
    if (nb == NULL) return KL_ERR_INSUFFICIENT_MEMORY;
    if (hdrLen > 0) memcpy(nb, hdr, (size_t)hdrLen);
    memcpy(nb + hdrLen, m->data - m->headerLen, (size_t)(m->headerLen + m->msgDataLen));
    if (!klMsgFreeBuffer(m, m->buffer)) {
        klFree("Message Buffer", nb);
        return KL_ERR_INSUFFICIENT_MEMORY;
    }
    m->headerLen += hdrLen;
    m->buffer = nb;
    m->data = nb + m->headerLen;
    m->dataCapacity = m->msgDataLen;
    m->bufferSize = m->headerLen + m->msgDataLen;
    *pStart = nb;
    return KL_ERR_OK;
}

int klTzMsgGetBuffAddress(KLHMSG hMsg, int options, int dataLen, const void* dataBytes, int hdrLen,
                          const void* hdrBytes, void** pMessage, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgGetBuffAddress");
    klTzMessage* m = klTzMsgFrameBegin(hMsg, status);
    void* built = NULL;
    int32_t builtLen = 0;
    while (m != NULL) { /* runs once; break ends the operation */
        int32_t rc = KL_ERR_OK;
        unsigned char* start = NULL;
        if (options != 0 && options != 1 && options != 2 && options != 4) {
            KLTR_TEXT("Internal error - options set incorrectly");
            klErrSet(status, KL_ERR_INVALID_OPTION, 0);
            break;
        }
        if ((dataLen != 0 && dataBytes == NULL) || (hdrLen != 0 && hdrBytes == NULL) ||
            pMessage == NULL) {
            klErrSet(status, KL_ERR_NULL_POINTER, 0);
            break;
        }
        if (hdrLen < 0) {
            klErrSet(status, KL_ERR_DATA_LEN_ERR, 0);
            break;
        }
        if (dataLen != 0 && (rc = writeBytes(m, dataLen, dataBytes)) != KL_ERR_OK) {
            klErrSet(status, rc, 0);
            break;
        }
        if (m->data == NULL) {
            klErrSet(status, KL_ERR_NULL_POINTER, 0);
            break;
        }
        /* a data length set beyond the region is covered with zeros before it is sent */
        if (m->msgDataLen > m->dataCapacity && (rc = growData(m, m->msgDataLen)) != KL_ERR_OK) {
            klErrSet(status, rc, 0);
            break;
        }
        if (options == 4) {
            rc = prependHeader(m, hdrBytes, hdrLen, &start);
        } else {
            if (options == 0 && m->elements != NULL) {
                KLTR_TEXT("Internal error - unexpected elements");
                klErrSet(status, KL_ERR_INVALID_OPTION, 0);
                break;
            }
            if (options == 1 && m->elements != NULL) {
                if (formatIs(m, HVFMT_RF_HEADER))
                    rc = KL_ERR_RFH_ALREADY_EXISTS;
                else
                    rc = BuildMsgRFH(m, &built, &builtLen);
            } else if (options == 2 && m->elements != NULL) {
                rc = BuildMsgRFH2(m, &built, &builtLen);
            }
            if (rc == KL_ERR_OK) rc = placePrefix(m, hdrBytes, hdrLen, built, builtLen, &start);
        }
        if (rc != KL_ERR_OK) {
            klErrSet(status, rc, 0);
            break;
        }
        m->msgLen = m->msgDataLen + m->headerLen;
        *pMessage = start;
        break;
    }
    if (built != NULL) klFree("Message Header", built);
    int ok = klTzMsgFrameEnd(m, status);
    KLTR_EXIT("klTzMsgGetBuffAddress", status->code);
    return ok;
}

int klMsgFreeBuffer(klTzMessage* m, unsigned char* buffer) {
    if (buffer == NULL) return 1;
    if (m->bufferPins == 0) {
        klFree("Message Buffer", buffer);
        return 1;
    }
    struct klMsgRetired* node =
        (struct klMsgRetired*)klMalloc("Message Buffer", sizeof(struct klMsgRetired));
    if (node == NULL) return 0;
    KLTR_TEXT("Message buffer %p kept while an engine uses it", (void*)buffer);
    node->buffer = buffer;
    node->next = m->retired;
    m->retired = node;
    return 1;
}

void klMsgFreeRetired(klTzMessage* m) {
    while (m->retired != NULL) {
        struct klMsgRetired* node = m->retired;
        m->retired = node->next;
        klFree("Message Buffer", node->buffer);
        klFree("Message Buffer", node);
    }
}

void klTzMsgPinBuffer(klTzMessage* m) {
    if (m != NULL) m->bufferPins++;
}

void klTzMsgUnpinBuffer(klTzMessage* m) {
    if (m == NULL || m->bufferPins <= 0 || --m->bufferPins > 0) return;
    klMsgFreeRetired(m);
}

void klTzMsgPinBytes(klTzMessage* m) {
    if (m == NULL) return;
    m->bytePins++;
    klTzMsgPinBuffer(m);
}

void klTzMsgUnpinBytes(klTzMessage* m) {
    if (m == NULL || m->bytePins <= 0) return;
    m->bytePins--;
    klTzMsgUnpinBuffer(m);
}

/* 0 when there is no memory to keep a pinned buffer: nothing changes then. */
static int dropBuffer(klTzMessage* m) {
    if (!klMsgFreeBuffer(m, m->buffer)) return 0;
    m->buffer = NULL;
    m->data = NULL;
    m->bufferSize = m->dataCapacity = m->dataOffset = m->msgDataLen = m->headerLen = 0;
    m->msgLen = 0;
    return 1;
}

int klTzMsgAllocateMem(KLHMSG hMsg, int size, int* pBufferSize, void** pBuffer, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgAllocateMem");
    klTzMessage* m = klTzMsgFrameBegin(hMsg, status);
    if (m != NULL) {
        if (pBufferSize == NULL || pBuffer == NULL) {
            klErrSet(status, KL_ERR_NULL_POINTER, 0);
        } else if (size < 0) {
            klErrSet(status, KL_ERR_DATA_LEN_ERR, 0);
        } else {
            int ok = 1;
            if (m->buffer != NULL && m->bufferSize >= size &&
                m->bufferSize <= KLMSG_KEEP_BUFFER_MAX && m->bytePins == 0) {
                memset(m->buffer, 0, (size_t)m->bufferSize);
            } else {
                /* the new buffer first: when memory runs out the message keeps the old one */
                int32_t n = size > KLMSG_BUFFER_SIZE ? size : KLMSG_BUFFER_SIZE;
                unsigned char* nb = (unsigned char*)klMalloc("Message Buffer", (size_t)n);
                if (nb != NULL && !dropBuffer(m)) {
                    klFree("Message Buffer", nb);
                    nb = NULL;
                }
                if (nb == NULL) {
                    klErrSet(status, KL_ERR_INSUFFICIENT_MEMORY, 0);
                    ok = 0;
                } else {
                    memset(nb, 0, (size_t)n); /* a short receive leaves no stale bytes */
                    m->buffer = nb;
                    m->bufferSize = n;
                }
            }
            if (ok) {
                m->data = NULL;
                m->dataCapacity = m->dataOffset = m->headerLen = m->msgDataLen = 0;
                m->msgLen = size;
                *pBuffer = m->buffer;
                *pBufferSize = m->bufferSize;
            }
        }
    }
    int ok = klTzMsgFrameEnd(m, status);
    KLTR_EXIT("klTzMsgAllocateMem", status->code);
    return ok;
}

int klTzMsgUpdated(KLHMSG hMsg, int length, const void* msgBytes, KLERRCODE* status) {
    KLTR_ENTRY("klTzMsgUpdated");
    klTzMessage* m = klTzMsgFrameBegin(hMsg, status);
    if (m != NULL) {
        if (m->elements != NULL) {
            klUHashTableDelete(m->elements);
            m->elements = NULL;
        }
        int own = msgBytes == NULL;
        const unsigned char* bytes = own ? m->buffer : (const unsigned char*)msgBytes;
        /* decoding never reads past the received bytes or the buffer that holds them */
        int32_t available = own ? (m->msgLen < m->bufferSize ? m->msgLen : m->bufferSize) : length;
        if (bytes == NULL || available < 0) available = 0;
        int32_t consumed = 0;
        if (formatIs(m, HVFMT_RF_HEADER) || formatIs(m, HVFMT_RF_HEADER_2)) {
            int32_t rc = KL_ERR_OK;
            /* without converters nothing is decoded, but the received bytes stay readable
               as data, headers included, as after a failed decode: the get has taken the
               message off its queue */
            if (m->elementCcsid == 0 && (rc = InitConverters(m)) != KL_ERR_OK) {
                klErrSet(status, rc, 0);
            } else if (m->intEncoding == 0) {
                KLTR_TEXT("Integer encoding is not native %x", (unsigned)m->intEncoding);
                KLTR_TEXT("Header could not be decoded");
                klErrSet(status, KL_ERR_HEADER_INVALID, 0);
            } else {
                const unsigned char* cursor = bytes;
                int32_t left = available;
                for (;;) {
                    int rfh2 = formatIs(m, HVFMT_RF_HEADER_2);
                    if (!rfh2 && !formatIs(m, HVFMT_RF_HEADER)) break;
                    rc = rfh2 ? DecodeMsgRFH2(m, cursor, left) : DecodeMsgRFH(m, cursor, left);
                    if (rc != KL_ERR_OK) {
                        klErrSet(status, rc, 0);
                        consumed = 0;
                        break;
                    }
                    int32_t strucLength = klHdrGetInt(cursor + KLHDR_OFF_STRUCLENGTH);
                    cursor += strucLength;
                    consumed += strucLength;
                    left -= strucLength;
                }
            }
        }
        if (own) {
            m->data = m->buffer == NULL ? NULL : m->buffer + consumed;
            m->dataCapacity = m->bufferSize - consumed;
            m->headerLen = consumed;
            m->msgDataLen = m->msgLen - consumed;
            m->dataOffset = 0;
        } else {
            m->data = m->buffer;
            m->dataCapacity = m->bufferSize;
            m->headerLen = 0;
            m->msgDataLen = 0;
            m->dataOffset = 0;
        }
    }
    int ok = klTzMsgFrameEnd(m, status);
    KLTR_EXIT("klTzMsgUpdated", status->code);
    return ok;
}
