/* Code pages: the system code page and conversion-table tree fixed at start-up, converters
   between a CCSID and UTF-16, and the translation of header format names. */
#ifndef KLT_KLCONV_H
#define KLT_KLCONV_H

#include "klcommon.h"

#ifdef __cplusplus
extern "C" {
#endif

/* CCSIDs that name UTF-16; a converter always has UTF-16 (native code units) on one side. */
#define KL_CCSID_UTF16 1200
#define KL_CCSID_UTF16_ALT1 13488
#define KL_CCSID_UTF16_ALT2 17584
#define KL_CCSID_IS_UTF16(c) \
    ((c) == KL_CCSID_UTF16 || (c) == KL_CCSID_UTF16_ALT1 || (c) == KL_CCSID_UTF16_ALT2)

/* One entry of the conversion-table tree read from "KLTICCS.TBL", one per distinct key. */
typedef struct klConvTableEntry {
    int32_t key; /* field 1 */
    int32_t field3;
    int32_t field2;
    int32_t field5;
    int32_t field4;
    int32_t field6;
    struct klConvTableEntry* left;  /* smaller keys */
    struct klConvTableEntry* right; /* greater keys */
    char field3Text[5];             /* "%04lx" of field 3 */
    char field2Text[5];             /* "%04lx" of field 2 */
} klConvTableEntry;

int ObtainSystemCp(void);
int xhv_xxxInitialize(void);
/* The entry with that key in a conversion-table tree, or NULL. */
const klConvTableEntry* klConvTableFind(const klConvTableEntry* root, int32_t key);

#define KLCONV_FROM_UTF16 0 /* UTF-16 into the other CCSID */
#define KLCONV_TO_UTF16 1   /* the other CCSID into UTF-16 */

typedef struct KLCONVRT {
    void* converter; /* the ICU converter for the other CCSID */
    int32_t direction;
} KLCONVRT;

/* Lengths are in bytes on both sides, UTF-16 data included. Every call converts one whole
   string and leaves the converter reset for the next. */
KLCONVRT* klOpenConverter(int32_t fromCCSID, int32_t toCCSID, KLERRCODE* status);
int klConvert(KLCONVRT* converter, const void* source, int32_t sourceLength, int32_t* zeroed,
              void* target, int32_t targetLength, int32_t* outLength, KLERRCODE* status);
int klCloseConverter(KLCONVRT* converter, KLERRCODE* status);

/* Translates length characters of a format name from one single-byte code page to another;
   the code of the result is always KL_ERR_OK. */
KLERRCODE klDXRXlateFormat(const char* source, char* target, int32_t fromCCSID, int32_t toCCSID,
                           int32_t length);
/* 1 when the CCSID names an EBCDIC code page. */
int klCcsidIsEbcdic(int32_t ccsid);

#ifdef __cplusplus
}
#endif
#endif
