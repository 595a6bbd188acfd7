/* klt: messaging client library, C interface.
   Handles are 32-bit integers: the object type in bits 24 to 30 over an index. */
#ifndef KLT_H
#define KLT_H

#include <stdint.h>

#if defined(__GNUC__)
#define KLT_API __attribute__((visibility("default")))
#else
#define KLT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t KLLONG;
typedef int32_t KLHSES;   /* session, type 1 */
typedef int32_t KLHPOL;   /* policy, type 2 */
typedef int32_t KLHMSG;   /* message, type 3 */
typedef int32_t KLHSRV;   /* service, type 4 */
typedef int32_t KLHDST;   /* distribution list, type 5 */
typedef int32_t KLHLIB;   /* policy-handler library, type 7 */
typedef int32_t KLHCON;   /* connection, type 8 */

#define KL_HTYPE_SESSION    1
#define KL_HTYPE_POLICY     2
#define KL_HTYPE_MESSAGE    3
#define KL_HTYPE_SERVICE    4
#define KL_HTYPE_DISTLIST   5
#define KL_HTYPE_LIBRARY    7
#define KL_HTYPE_CONNECTION 8
#define KL_HANDLE(type, index) ((int32_t)(((type) << 24) | (index)))
#define KL_HANDLE_TYPE(h)      (((h) >> 24) & 0x7F)
#define KL_HANDLE_INDEX(h)     ((h) & 0x00FFFFFF)

/* Completion codes. */
#define KLCC_OK       0
#define KLCC_WARNING  1
#define KLCC_FAILED   2

/* ---- common services: trace and first-failure reports for extensions ---- */
KLT_API int  InitCommonServices(const char* component, const char* traceLevelText,
                                const char* tracePathText);
KLT_API int  klExtTraceOpen(const char* traceLevelText, const char* tracePathText);
KLT_API void klExtTraceEntry(int mask, const char* functionName, int nameLen);
KLT_API void klExtTraceExit(int mask, const char* functionName, int nameLen, int rc);
KLT_API void klExtTraceText(int mask, const char* text);
KLT_API void klExtTraceClose(void);
KLT_API int  klExtPRBX(int mask, const char* functionName, int probeId, int majorCode,
                       int minorCode, const char* comment1, const char* comment2,
                       const char* comment3);
KLT_API void xhvtr_entry(const char* functionName, int nameLen);
KLT_API void xhvtr_exit(const char* functionName, int nameLen, int rc);
KLT_API void xhvtr_text(const char* text);

/* ---- messages: property ids ---- */

/* ---- repository ---- */

#ifdef __cplusplus
}
#endif
#endif
