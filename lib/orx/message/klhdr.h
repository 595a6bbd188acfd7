/* RFH and RFH2 headers: the fixed parts, the name/value string of RFH, the XML folders of RFH2
   and their parser. The codecs work on element lists and plain buffers; the message layer
   (klmsgdata.c) wires them to the message record. */
#ifndef KLT_KLHDR_H
#define KLT_KLHDR_H

#include "klcommon.h"
#include "klconv.h"
#include "kltables.h"
#include "hvqi.h" /* format names HVFMT_RF_HEADER and HVFMT_RF_HEADER_2 */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- layout of the fixed parts -------------------------------------------------------- */
#define KLHDR_RFH_FIXED_LEN 32
#define KLHDR_RFH2_FIXED_LEN 36
#define KLHDR_RFH_VERSION 1
#define KLHDR_RFH2_VERSION 2
#define KLHDR_OFF_STRUCID 0
#define KLHDR_OFF_VERSION 4
#define KLHDR_OFF_STRUCLENGTH 8
#define KLHDR_OFF_ENCODING 12
#define KLHDR_OFF_CCSID 16
#define KLHDR_OFF_FORMAT 20
#define KLHDR_OFF_FLAGS 28
#define KLHDR_OFF_NVCCSID 32
#define KLHDR_FORMAT_LEN 8

/* Deepest nesting of elements that the folder parser accepts in a received folder. */
#define KLHDR_MAX_FOLDER_DEPTH 64

/* What a fixed part says about the part that follows it: encodings (message property
   values: 0 normal, 1 reversed, 2 mainframe float, 4 undefined), CCSID and format. */
typedef struct klHdrNext {
    int32_t intEncoding;
    int32_t decEncoding;
    int32_t floatEncoding;
    int32_t ccsid;
    char format[KLHDR_FORMAT_LEN];
} klHdrNext;

/* Encoding word from the three property values, and back. */
int32_t klHdrBuildEncoding(int32_t intEnc, int32_t decEnc, int32_t floatEnc);
void klHdrSplitEncoding(int32_t encoding, int32_t* intEnc, int32_t* decEnc, int32_t* floatEnc);

/* Unaligned native-order 32-bit access to header bytes. */
int32_t klHdrGetInt(const void* at);
void klHdrPutInt(void* at, int32_t value);

/* 1 when the 4 bytes are "RFH " in ASCII or in EBCDIC. */
int klHdrStrucIdOk(const void* at);

/* Fills the fixed part common to both headers (StrucLength left 0). */
void klHdrFillFixed(unsigned char* hdr, int32_t version, const klHdrNext* next);
/* Checks the fixed part of a received header (`fixedLength` bytes, `version`) against the
   `available` bytes: KL_ERR_OK with *pStrucLength, else KL_ERR_HEADER_TRUNCATED or
   KL_ERR_HEADER_INVALID (both warnings). */
int32_t klHdrCheckFixed(const unsigned char* h, int32_t available, int32_t fixedLength,
                        int32_t version, int32_t* pStrucLength);
/* Reads Encoding, CodedCharSetId and Format of a fixed part. */
void klHdrReadNext(const unsigned char* hdr, klHdrNext* next);

/* ---- UTF-16 constants and search helpers ---------------------------------------------- */
typedef struct klWConst {
    const UChar* text;
    int32_t length;
} klWConst;
extern klWConst klwHVPSCommand, klwHVPS, klwMcdDot, klwPsc, klwMcd, klwUsr, klwString, klwDt,
    klwRegOpts, klwDelOpts, klwPubOpts, klwRegOpt, klwDelOpt, klwPubOpt, klwCompletion, klwCompCode,
    klwOk, klwWarning, klwError, klwZero, klwOne, klwTwo, klwLt, klwGt, klwQuot, klwApos, klwAmp,
    klwEndTagOpen;
/* Sets the process-wide UTF-16 constants; harmless to call again. */
void InitWideConstants(void);

int32_t klXMLwfind(const UChar* text, const UChar* pattern, int32_t textLength,
                   int32_t patternLength);
int32_t klXMLwfcpy(const UChar* source, UChar* target, int32_t count, int32_t room);
UChar* klXMLwflcat(const UChar* a, const UChar* b, int32_t lengthA, int32_t lengthB);
int32_t RecChr(const UChar* pattern, const UChar* text, UChar** pCopy, int32_t patternLength,
               int32_t textLength, int32_t* pLength);
/* Trace text with one "%s" filled from a UTF-16 text (shown up to 256 characters). */
void klHdrTraceW(const char* fmt, const UChar* text, int32_t length);
/* A new buffer holding count code units of text (at least one unit allocated), or NULL. */
UChar* klWDup(const UChar* text, int32_t count, const char* tag);

/* Appends a decoded element to a list; a NULL type appends a name/value element (type
   "string"). KL_ERR_OK, or KL_ERR_INSUFFICIENT_MEMORY / KL_ERR_HASH_TABLE_ERR with the list
   unchanged. */
int32_t klHdrAddElement(klUHashTable* list, const UChar* name, int32_t nameLength,
                        const UChar* value, int32_t valueLength, const UChar* type,
                        int32_t typeLength);

/* ---- RFH ------------------------------------------------------------------------------- */
/* A growing UTF-16 work buffer; capacity and used in bytes. */
typedef struct klWBuf {
    UChar* text;
    int32_t capacity;
    int32_t used;
    const char* tag;
} klWBuf;

/* Moves the contents into a new block of `capacity` bytes allocated with `tag` (which the
   buffer keeps); KL_ERR_INSUFFICIENT_MEMORY leaves the buffer as it was. */
int32_t klWBufMove(klWBuf* buf, int64_t capacity, const char* tag);
/* Appends one code unit; the room must have been made. */
static inline void klWBufPut(klWBuf* buf, UChar c) {
    buf->text[buf->used / 2] = c;
    buf->used += 2;
}
/* 0 when an element's name or value claims code units without a buffer. */
int klHdrElementOk(const klUHashElement* e);

int32_t EncodeString(const UChar* token, int32_t length, klWBuf* buf);
int32_t NextNameValuePair(const UChar** pCursor, int32_t* pRemaining, const UChar** pName,
                          int32_t* pNameLength, const UChar** pValue, int32_t* pValueLength);
int32_t DecodeString(UChar* token, int32_t* pLength);

/* Builds a whole RFH from the list (removing its first "HVPSCommand" element); the string is
   converted through toAppl. On KL_ERR_OK *pHeader is a klMalloc'd header of *pLength bytes. */
int32_t klRfhBuild(klUHashTable* elements, KLCONVRT* toAppl, const klHdrNext* next, void** pHeader,
                   int32_t* pLength);
/* Decodes one RFH of at most `available` bytes whose string is in stringCcsid; appends its
   pairs to the list and, with KL_ERR_OK, fills *next. */
int32_t klRfhDecode(klUHashTable* elements, int32_t stringCcsid, const void* header,
                    int32_t available, klHdrNext* next);

/* ---- RFH2 ------------------------------------------------------------------------------ */
typedef klWBuf klXmlBuf;

int32_t openFolder(klXmlBuf* buf, const UChar* name, int32_t nameLength);
int32_t closeFolder(klXmlBuf* buf, const UChar* name, int32_t nameLength);
int32_t GenerateNTV(klXmlBuf* buf, const UChar* name, int32_t nameLength, const UChar* type,
                    int32_t typeLength, const UChar* value, int32_t valueLength);
UChar* AppendXmlChars(klXmlBuf* buf, const UChar* chars, int32_t count, int escape);
int32_t klParseElemData(klXmlBuf* buf, UChar c);
int32_t XmlEscapeSize(UChar c);
int32_t klXmlMemCheck(klXmlBuf* buf, int32_t unitsToCome);

int32_t klRfh2Build(klUHashTable* elements, const klHdrNext* next, void** pHeader,
                    int32_t* pLength);
int32_t klRfh2Decode(klUHashTable* elements, const void* header, int32_t available,
                     klHdrNext* next);

/* ---- RFH2 folder parser ---------------------------------------------------------------- */
/* Parses one folder, appending its elements to the list. */
int32_t getFolder(klUHashTable* elements, const UChar* text, int32_t length);
int32_t NTVparse(const UChar* text, int32_t length, klUHashTable* elements, const UChar* folder,
                 int32_t folderLength, int depth);
int32_t convertAndAddToHashTable(klUHashTable* elements, int32_t elementCcsid, const UChar* name,
                                 const UChar* type, const UChar* value, int32_t nameLength,
                                 int32_t typeLength, int32_t valueLength, const UChar* folder,
                                 int32_t folderLength);
int32_t cnvSpecialChars(UChar* value, int32_t* pValueLength, const UChar* entity,
                        int32_t entityLength);

/* ---- the message layer's entry points into the codecs (klmsgdata.c) -------------------- */
struct klTzMessage;
int32_t BuildMsgRFH(struct klTzMessage* msg, void** pHeader, int32_t* pHeaderLength);
int32_t BuildMsgRFH2(struct klTzMessage* msg, void** pHeader, int32_t* pHeaderLength);
int32_t DecodeMsgRFH(struct klTzMessage* msg, const void* header, int32_t available);
int32_t DecodeMsgRFH2(struct klTzMessage* msg, const void* header, int32_t available);

#ifdef __cplusplus
}
#endif
#endif
