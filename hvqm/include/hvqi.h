/* Queue interface: the records, constants and calls of the queue manager, shared by the core
   library (which fills and reads the records and calls through its binding) and by the local
   queue manager in hvqm/ (which implements the calls).

   Integer fields are int32_t. Records that hold pointers (connect options, object descriptor
   version 2 and up, put options version 2) keep their field order with native pointers, so
   their sizes on 64-bit are larger than their 32-bit layouts; code uses the field names, never
   byte offsets. Character fields are fixed width, padded with NUL or blanks, not terminated
   when full.

   Values that the library's own behaviour relies on are fixed; the others (reasons and
   selectors the library does not tell apart, option bits it never sets) follow the same
   numbering scheme and are listed here so that the queue manager and the tests agree. */
#ifndef HVQI_H
#define HVQI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t HCONN; /* connection handle */
typedef int32_t HOBJ;  /* object handle */

#define HVHC_UNUSABLE_HCONN (-1)
#define HVHO_UNUSABLE_HOBJ (-1)
#define HVHO_NONE 0

/* ---- lengths ------------------------------------------------------------------------ */
#define HV_Q_NAME_LENGTH 48
#define HV_Q_MGR_NAME_LENGTH 48
#define HV_MSG_ID_LENGTH 24
#define HV_CORREL_ID_LENGTH 24
#define HV_GROUP_ID_LENGTH 24
#define HV_FORMAT_LENGTH 8
#define HV_USER_ID_LENGTH 12
#define HV_ACCOUNTING_TOKEN_LENGTH 32
#define HV_APPL_IDENTITY_DATA_LENGTH 32
#define HV_PUT_APPL_NAME_LENGTH 28
#define HV_PUT_DATE_LENGTH 8
#define HV_PUT_TIME_LENGTH 8
#define HV_APPL_ORIGIN_DATA_LENGTH 4
#define HV_MSG_TOKEN_LENGTH 16
#define HV_CHANNEL_NAME_LENGTH 20
#define HV_CONN_NAME_LENGTH 264
#define HV_Q_DESC_LENGTH 64
#define HV_Q_MGR_DESC_LENGTH 64
#define HV_CREATION_DATE_LENGTH 12
#define HV_CREATION_TIME_LENGTH 8

/* ---- completion codes --------------------------------------------------------------- */
#define HVCC_OK 0
#define HVCC_WARNING 1
#define HVCC_FAILED 2
#define HVCC_UNKNOWN (-1)

/* ---- reasons ------------------------------------------------------------------------ */
#define HVRC_NONE 0
#define HVRC_ALREADY_CONNECTED 2002
#define HVRC_BACKED_OUT 2003
#define HVRC_BUFFER_ERROR 2004
#define HVRC_BUFFER_LENGTH_ERROR 2005
#define HVRC_CHAR_ATTR_LENGTH_ERROR 2006
#define HVRC_CHAR_ATTRS_ERROR 2007
#define HVRC_CHAR_ATTRS_TOO_SHORT 2008
#define HVRC_CONNECTION_BROKEN 2009
#define HVRC_DATA_LENGTH_ERROR 2010
#define HVRC_ENVIRONMENT_ERROR 2012
#define HVRC_EXPIRY_ERROR 2013
#define HVRC_GET_INHIBITED 2016
#define HVRC_HCONN_ERROR 2018
#define HVRC_HOBJ_ERROR 2019
#define HVRC_INT_ATTR_COUNT_ERROR 2021
#define HVRC_INT_ATTR_COUNT_TOO_SMALL 2022
#define HVRC_INT_ATTRS_ARRAY_ERROR 2023
#define HVRC_SYNCPOINT_LIMIT_REACHED 2024
#define HVRC_MD_ERROR 2026
#define HVRC_MSG_TOO_BIG_FOR_Q 2030
#define HVRC_MSG_TOO_BIG_FOR_Q_MGR 2031
#define HVRC_NO_MSG_AVAILABLE 2033
#define HVRC_NO_MSG_UNDER_CURSOR 2034
#define HVRC_NOT_AUTHORIZED 2035
#define HVRC_NOT_OPEN_FOR_BROWSE 2036
#define HVRC_NOT_OPEN_FOR_INPUT 2037
#define HVRC_NOT_OPEN_FOR_INQUIRE 2038
#define HVRC_NOT_OPEN_FOR_OUTPUT 2039
#define HVRC_NOT_OPEN_FOR_SET 2040
#define HVRC_OBJECT_IN_USE 2042
#define HVRC_OBJECT_TYPE_ERROR 2043
#define HVRC_OD_ERROR 2044
#define HVRC_OPTION_NOT_VALID_FOR_TYPE 2045
#define HVRC_OPTIONS_ERROR 2046
#define HVRC_PERSISTENCE_ERROR 2047
#define HVRC_PERSISTENT_NOT_ALLOWED 2048
#define HVRC_PRIORITY_EXCEEDS_MAXIMUM 2049
#define HVRC_PRIORITY_ERROR 2050
#define HVRC_PUT_INHIBITED 2051
#define HVRC_Q_DELETED 2052
#define HVRC_Q_FULL 2053
#define HVRC_Q_NOT_EMPTY 2055
#define HVRC_Q_SPACE_NOT_AVAILABLE 2056
#define HVRC_Q_MGR_NAME_ERROR 2058
#define HVRC_Q_MGR_NOT_AVAILABLE 2059
#define HVRC_SELECTOR_COUNT_ERROR 2065
#define HVRC_SELECTOR_LIMIT_EXCEEDED 2066
#define HVRC_SELECTOR_ERROR 2067
#define HVRC_SELECTOR_NOT_FOR_TYPE 2068
#define HVRC_STORAGE_NOT_AVAILABLE 2071
#define HVRC_TRUNCATED_MSG_ACCEPTED 2079
#define HVRC_TRUNCATED_MSG_FAILED 2080
#define HVRC_UNKNOWN_OBJECT_NAME 2085
#define HVRC_UNKNOWN_REMOTE_Q_MGR 2087
#define HVRC_WAIT_INTERVAL_ERROR 2090
#define HVRC_CONTEXT_HANDLE_ERROR 2097
#define HVRC_OBJECT_ALREADY_EXISTS 2100
#define HVRC_ANOTHER_Q_MGR_CONNECTED 2103
#define HVRC_FORMAT_ERROR 2110
#define HVRC_SOURCE_CCSID_ERROR 2111
#define HVRC_SOURCE_INTEGER_ENC_ERROR 2112
#define HVRC_SOURCE_DECIMAL_ENC_ERROR 2113
#define HVRC_SOURCE_FLOAT_ENC_ERROR 2114
#define HVRC_TARGET_CCSID_ERROR 2115
#define HVRC_TARGET_INTEGER_ENC_ERROR 2116
#define HVRC_TARGET_DECIMAL_ENC_ERROR 2117
#define HVRC_TARGET_FLOAT_ENC_ERROR 2118
#define HVRC_NOT_CONVERTED 2119
#define HVRC_CONVERTED_MSG_TOO_BIG 2120
#define HVRC_NO_EXTERNAL_PARTICIPANTS 2121
#define HVRC_UOW_IN_PROGRESS 2128
#define HVRC_BO_ERROR 2134
#define HVRC_MULTIPLE_REASONS 2136
#define HVRC_CNO_ERROR 2139
#define HVRC_OBJECT_NAME_ERROR 2152
#define HVRC_RECS_PRESENT_ERROR 2154
#define HVRC_OBJECT_RECORDS_ERROR 2155
#define HVRC_RESPONSE_RECORDS_ERROR 2156
#define HVRC_PUT_MSG_RECORDS_ERROR 2158
#define HVRC_Q_MGR_QUIESCING 2161
#define HVRC_Q_MGR_STOPPING 2162
#define HVRC_PMO_ERROR 2173
#define HVRC_PMO_RECORD_FLAGS_ERROR 2178
#define HVRC_GMO_ERROR 2186
#define HVRC_STORAGE_MEDIUM_FULL 2192
#define HVRC_UNEXPECTED_ERROR 2195
#define HVRC_CONNECTION_QUIESCING 2202
#define HVRC_CONNECTION_STOPPING 2203
#define HVRC_NO_MSG_LOCKED 2209
#define HVRC_CONNECTION_NOT_AUTHORIZED 2217
#define HVRC_INCOMPLETE_GROUP 2241
#define HVRC_MATCH_OPTIONS_ERROR 2247
#define HVRC_MSG_FLAGS_ERROR 2249
#define HVRC_MSG_SEQ_NUMBER_ERROR 2250
#define HVRC_WRONG_MD_VERSION 2257
#define HVRC_CLIENT_CONN_ERROR 2278
#define HVRC_LIBRARY_LOAD_ERROR 6000 /* the binding's own: library or entry missing */

/* Reasons of the publish/subscribe broker, in its replies ("HVPSReason" / psc "Reason") and
   in the Feedback of commands and publications it puts to the dead-letter queue. */
#define HVRCPS_NONE 0
#define HVRCPS_BAD_HEADER 3001     /* no RFH or RFH2 the broker can read */
#define HVRCPS_BAD_CCSID 3002      /* a CCSID without a converter */
#define HVRCPS_BAD_NAME_VALUE 3003 /* malformed name/value string or folder */
#define HVRCPS_NO_COMMAND 3004
#define HVRCPS_UNKNOWN_COMMAND 3005
#define HVRCPS_UNKNOWN_OPTION 3006
#define HVRCPS_NO_TOPIC 3007
#define HVRCPS_TOO_LONG 3008        /* topic, filter or subscription point */
#define HVRCPS_BAD_QUEUE 3009       /* subscriber queue bad, unknown or not local */
#define HVRCPS_REMOTE_Q_MGR 3010    /* subscriber on another queue manager */
#define HVRCPS_NOT_REGISTERED 3011  /* deregistration of no subscription */
#define HVRCPS_NO_IDENTITY 3012     /* no queue to name the subscriber */
#define HVRCPS_DELIVERY_FAILED 3013 /* reply or publication not placed */

/* ---- object types, queue types, definition types ------------------------------------ */
#define HVOT_Q 1
#define HVOT_Q_MGR 5

#define HVQT_LOCAL 1
#define HVQT_MODEL 2

#define HVQDT_PREDEFINED 1
#define HVQDT_PERMANENT_DYNAMIC 2
#define HVQDT_TEMPORARY_DYNAMIC 3

#define HVQA_GET_ALLOWED 0
#define HVQA_GET_INHIBITED 1
#define HVQA_PUT_ALLOWED 0
#define HVQA_PUT_INHIBITED 1
#define HVQA_NOT_SHAREABLE 0
#define HVQA_SHAREABLE 1

#define HVMDS_PRIORITY 0
#define HVMDS_FIFO 1

#define HVDL_NOT_SUPPORTED 0
#define HVDL_SUPPORTED 1

#define HVPL_SIMULATED_GROUPS 1 /* platform value for which the library simulates groups */
#define HVPL_UNIX 3

#define HVSP_AVAILABLE 1

/* ---- open options ------------------------------------------------------------------- */
#define HVOO_INPUT_AS_Q_DEF 0x00000001
#define HVOO_INPUT_SHARED 0x00000002
#define HVOO_INPUT_EXCLUSIVE 0x00000004
#define HVOO_BROWSE 0x00000008
#define HVOO_OUTPUT 0x00000010
#define HVOO_INQUIRE 0x00000020
#define HVOO_SET 0x00000040
#define HVOO_SAVE_ALL_CONTEXT 0x00000080
#define HVOO_PASS_IDENTITY_CONTEXT 0x00000100
#define HVOO_PASS_ALL_CONTEXT 0x00000200
#define HVOO_SET_IDENTITY_CONTEXT 0x00000400
#define HVOO_SET_ALL_CONTEXT 0x00000800
#define HVOO_FAIL_IF_QUIESCING 0x00002000
#define HVOO_BIND_ON_OPEN 0x00004000
#define HVOO_BIND_NOT_FIXED 0x00008000

/* ---- close options ------------------------------------------------------------------ */
#define HVCO_NONE 0
#define HVCO_DELETE 1
#define HVCO_DELETE_PURGE 2

/* ---- connect options ---------------------------------------------------------------- */
#define HVCNO_STANDARD_BINDING 0x00000000
#define HVCNO_FASTPATH_BINDING 0x00000001 /* trusted binding */

/* ---- put-message options ------------------------------------------------------------ */
#define HVPMO_NONE 0x00000000
#define HVPMO_SYNCPOINT 0x00000002
#define HVPMO_NO_SYNCPOINT 0x00000004
#define HVPMO_DEFAULT_CONTEXT 0x00000020
#define HVPMO_NEW_MSG_ID 0x00000040
#define HVPMO_NEW_CORREL_ID 0x00000080
#define HVPMO_PASS_IDENTITY_CONTEXT 0x00000100
#define HVPMO_PASS_ALL_CONTEXT 0x00000200
#define HVPMO_SET_IDENTITY_CONTEXT 0x00000400
#define HVPMO_SET_ALL_CONTEXT 0x00000800
#define HVPMO_FAIL_IF_QUIESCING 0x00002000
#define HVPMO_NO_CONTEXT 0x00004000
#define HVPMO_LOGICAL_ORDER 0x00008000

/* Which fields a put-message record holds. */
#define HVPMRF_MSG_ID 0x00000001
#define HVPMRF_CORREL_ID 0x00000002

/* ---- get-message options ------------------------------------------------------------ */
#define HVGMO_NONE 0x00000000
#define HVGMO_WAIT 0x00000001
#define HVGMO_SYNCPOINT 0x00000002
#define HVGMO_NO_SYNCPOINT 0x00000004
#define HVGMO_BROWSE_FIRST 0x00000010
#define HVGMO_BROWSE_NEXT 0x00000020
#define HVGMO_ACCEPT_TRUNCATED_MSG 0x00000040
#define HVGMO_MSG_UNDER_CURSOR 0x00000100
#define HVGMO_LOCK 0x00000200
#define HVGMO_UNLOCK 0x00000400
#define HVGMO_BROWSE_MSG_UNDER_CURSOR 0x00000800
#define HVGMO_FAIL_IF_QUIESCING 0x00002000
#define HVGMO_CONVERT 0x00004000
#define HVGMO_LOGICAL_ORDER 0x00008000
#define HVGMO_COMPLETE_MSG 0x00010000
#define HVGMO_ALL_MSGS_AVAILABLE 0x00020000
#define HVGMO_ALL_SEGMENTS_AVAILABLE 0x00040000

#define HVWI_UNLIMITED (-1)

/* Match options. */
#define HVMO_NONE 0x00000000
#define HVMO_MATCH_MSG_ID 0x00000001
#define HVMO_MATCH_CORREL_ID 0x00000002
#define HVMO_MATCH_GROUP_ID 0x00000004
#define HVMO_MATCH_MSG_SEQ_NUMBER 0x00000008
#define HVMO_MATCH_OFFSET 0x00000010
#define HVMO_MATCH_MSG_TOKEN 0x00000020

/* Group and segment status characters. */
#define HVGS_NOT_IN_GROUP ' '
#define HVGS_MSG_IN_GROUP 'G'
#define HVGS_LAST_MSG_IN_GROUP 'L'
#define HVSS_NOT_A_SEGMENT ' '
#define HVSEG_INHIBITED ' '

/* ---- message descriptor values ------------------------------------------------------ */
#define HVMT_REQUEST 1
#define HVMT_REPLY 2
#define HVMT_REPORT 4
#define HVMT_DATAGRAM 8

#define HVEI_UNLIMITED (-1)

#define HVFB_NONE 0

#define HVENC_NATIVE 0x00000222

#define HVCCSI_Q_MGR 0
#define HVCCSI_INHERIT (-2)

#define HVPRI_PRIORITY_AS_Q_DEF (-1)
#define HVPRI_MAXIMUM 9

#define HVPER_NOT_PERSISTENT 0
#define HVPER_PERSISTENT 1
#define HVPER_PERSISTENCE_AS_Q_DEF 2

#define HVOL_UNDEFINED (-1)

/* Message flags. */
#define HVMF_NONE 0x00000000
#define HVMF_SEGMENTATION_ALLOWED 0x00000001
#define HVMF_SEGMENT 0x00000002
#define HVMF_LAST_SEGMENT 0x00000004
#define HVMF_MSG_IN_GROUP 0x00000008
#define HVMF_LAST_MSG_IN_GROUP 0x00000010

/* Report options. */
#define HVRO_NONE 0x00000000
#define HVRO_PAN 0x00000001
#define HVRO_NAN 0x00000002
#define HVRO_PASS_CORREL_ID 0x00000040
#define HVRO_PASS_MSG_ID 0x00000080
#define HVRO_COA 0x00000100
#define HVRO_COA_WITH_DATA 0x00000300
#define HVRO_COA_WITH_FULL_DATA 0x00000700
#define HVRO_COD 0x00000800
#define HVRO_COD_WITH_DATA 0x00001800
#define HVRO_COD_WITH_FULL_DATA 0x00003800
#define HVRO_EXPIRATION 0x00200000
#define HVRO_EXPIRATION_WITH_DATA 0x00600000
#define HVRO_EXPIRATION_WITH_FULL_DATA 0x00E00000
#define HVRO_EXCEPTION 0x01000000
#define HVRO_EXCEPTION_WITH_DATA 0x03000000
#define HVRO_EXCEPTION_WITH_FULL_DATA 0x07000000
#define HVRO_DISCARD_MSG 0x08000000

/* Put application type filled by the queue manager for this platform. */
#define HVAT_NO_CONTEXT 0
#define HVAT_UNIX 6

/* Format names. */
#define HVFMT_NONE "        "
#define HVFMT_STRING "HVSTR   "
#define HVFMT_RF_HEADER "HVHRF   "
#define HVFMT_RF_HEADER_2 "HVHRF2  "
#define HVFMT_MD_EXTENSION "HVHMDE  "

/* ---- inquiry selectors -------------------------------------------------------------- */
#define HVIA_FIRST 1
#define HVIA_CODED_CHAR_SET_ID 2
#define HVIA_CURRENT_Q_DEPTH 3
#define HVIA_DEF_INPUT_OPEN_OPTION 4
#define HVIA_DEF_PERSISTENCE 5
#define HVIA_DEF_PRIORITY 6
#define HVIA_DEFINITION_TYPE 7
#define HVIA_INHIBIT_GET 9
#define HVIA_INHIBIT_PUT 10
#define HVIA_MAX_HANDLES 11
#define HVIA_MAX_MSG_LENGTH 13
#define HVIA_MAX_PRIORITY 14
#define HVIA_MAX_Q_DEPTH 15
#define HVIA_MSG_DELIVERY_SEQUENCE 16
#define HVIA_OPEN_INPUT_COUNT 17
#define HVIA_OPEN_OUTPUT_COUNT 18
#define HVIA_Q_TYPE 20
#define HVIA_BACKOUT_THRESHOLD 22
#define HVIA_SHAREABILITY 23
#define HVIA_SYNCPOINT 30
#define HVIA_COMMAND_LEVEL 31
#define HVIA_PLATFORM 32
#define HVIA_MAX_UNCOMMITTED_MSGS 33
#define HVIA_DIST_LISTS 34
#define HVIA_LAST 2000

#define HVCA_FIRST 2001
#define HVCA_CREATION_DATE 2004
#define HVCA_CREATION_TIME 2005
#define HVCA_DEAD_LETTER_Q_NAME 2006
#define HVCA_Q_DESC 2013
#define HVCA_Q_MGR_DESC 2014
#define HVCA_Q_MGR_NAME 2015
#define HVCA_Q_NAME 2016
#define HVCA_BACKOUT_REQ_Q_NAME 2019
#define HVCA_LAST 4000

#define HVIAV_NOT_APPLICABLE (-1)
#define HV_MAX_SELECTOR_COUNT 256

/* ---- client channel definition values ----------------------------------------------- */
#define HVCHT_CLNTCONN 6
#define HVXPT_TCP 2
#define HVCD_VERSION_6 6
#define HVCD_LENGTH_6 1648

/* ---- records ------------------------------------------------------------------------ */

/* Message descriptor; version 1 ends after ApplOriginData, version 2 holds the group fields. */
#define HVMD_STRUC_ID "MD  "
#define HVMD_VERSION_1 1
#define HVMD_VERSION_2 2
#define HVMD_LENGTH_1 324
#define HVMD_LENGTH_2 364
typedef struct HVMD {
    char StrucId[4];
    int32_t Version;
    int32_t Report;
    int32_t MsgType;
    int32_t Expiry; /* tenths of a second, -1 unlimited */
    int32_t Feedback;
    int32_t Encoding;
    int32_t CodedCharSetId;
    char Format[8];
    int32_t Priority;
    int32_t Persistence;
    unsigned char MsgId[24];
    unsigned char CorrelId[24];
    int32_t BackoutCount;
    char ReplyToQ[48];
    char ReplyToQMgr[48];
    char UserIdentifier[12];
    unsigned char AccountingToken[32];
    char ApplIdentityData[32];
    int32_t PutApplType;
    char PutApplName[28];
    char PutDate[8]; /* YYYYMMDD */
    char PutTime[8]; /* HHMMSSTH, UTC */
    char ApplOriginData[4];
    unsigned char GroupId[24]; /* version 2 from here */
    int32_t MsgSeqNumber;
    int32_t Offset;
    int32_t MsgFlags;
    int32_t OriginalLength;
} HVMD;

/* By hand: clang-format takes a macro's brace initialiser for a block (versions differ). */
/* clang-format off */
#define HVMD_DEFAULT { {'M','D',' ',' '}, HVMD_VERSION_1, HVRO_NONE, HVMT_DATAGRAM, \
    HVEI_UNLIMITED, HVFB_NONE, HVENC_NATIVE, HVCCSI_Q_MGR, {' ',' ',' ',' ',' ',' ',' ',' '}, \
    HVPRI_PRIORITY_AS_Q_DEF, HVPER_PERSISTENCE_AS_Q_DEF, {0}, {0}, 0, {0}, {0}, {0}, {0}, {0}, \
    0, {0}, {0}, {0}, {0}, {0}, 1, 0, HVMF_NONE, HVOL_UNDEFINED }
/* clang-format on */

/* Descriptor extension, carried at the front of the data (format "HVHMDE  "). */
#define HVMDE_STRUC_ID "MDE "
#define HVMDE_VERSION_2 2
#define HVMDE_LENGTH_2 72
typedef struct HVMDE {
    char StrucId[4];
    int32_t Version;
    int32_t StrucLength;
    int32_t Encoding;
    int32_t CodedCharSetId;
    char Format[8];
    int32_t Flags;
    unsigned char GroupId[24];
    int32_t MsgSeqNumber;
    int32_t Offset;
    int32_t MsgFlags;
    int32_t OriginalLength;
} HVMDE;

/* By hand: clang-format takes a macro's brace initialiser for a block (versions differ). */
/* clang-format off */
#define HVMDE_DEFAULT { {'M','D','E',' '}, HVMDE_VERSION_2, HVMDE_LENGTH_2, HVENC_NATIVE, \
    HVCCSI_Q_MGR, {' ',' ',' ',' ',' ',' ',' ',' '}, 0, {0}, 1, 0, HVMF_NONE, HVOL_UNDEFINED }
/* clang-format on */

/* Object record of a distribution-list open, one per destination. */
typedef struct HVOR {
    char ObjectName[48];
    char ObjectQMgrName[48];
} HVOR;

/* Response record, one per destination. */
typedef struct HVRR {
    int32_t CompCode;
    int32_t Reason;
} HVRR;

/* Put-message record of a distribution-list put, one per destination. */
typedef struct HVPMR {
    unsigned char MsgId[24];
    unsigned char CorrelId[24];
} HVPMR;

/* Object descriptor; version 1 ends after AlternateUserId, version 2 after ResponseRecPtr,
   version 3 after ResolvedQMgrName. */
#define HVOD_STRUC_ID "OD  "
#define HVOD_VERSION_1 1
#define HVOD_VERSION_2 2
#define HVOD_VERSION_3 3
typedef struct HVOD {
    char StrucId[4];
    int32_t Version;
    int32_t ObjectType;
    char ObjectName[48];
    char ObjectQMgrName[48];
    char DynamicQName[48];
    char AlternateUserId[12];
    int32_t RecsPresent; /* version 2 from here */
    int32_t KnownDestCount;
    int32_t UnknownDestCount;
    int32_t InvalidDestCount;
    int32_t ObjectRecOffset;
    int32_t ResponseRecOffset;
    HVOR* ObjectRecPtr;
    HVRR* ResponseRecPtr;
    unsigned char AlternateSecurityId[40]; /* version 3 from here */
    char ResolvedQName[48];
    char ResolvedQMgrName[48];
} HVOD;

/* By hand: clang-format takes a macro's brace initialiser for a block (versions differ). */
/* clang-format off */
#define HVOD_DEFAULT { {'O','D',' ',' '}, HVOD_VERSION_1, HVOT_Q, {0}, {0}, \
    {'H','V','X','.','*'}, {0}, 0, 0, 0, 0, 0, 0, 0, 0, {0}, {0}, {0} }
/* clang-format on */

/* Put-message options; version 2 adds the distribution-list records. */
#define HVPMO_STRUC_ID "PMO "
#define HVPMO_VERSION_1 1
#define HVPMO_VERSION_2 2
typedef struct HVPMO {
    char StrucId[4];
    int32_t Version;
    int32_t Options;
    int32_t Timeout;
    HOBJ Context;
    int32_t KnownDestCount;
    int32_t UnknownDestCount;
    int32_t InvalidDestCount;
    char ResolvedQName[48];
    char ResolvedQMgrName[48];
    int32_t RecsPresent; /* version 2 from here */
    int32_t PutMsgRecFields;
    int32_t PutMsgRecOffset;
    int32_t ResponseRecOffset;
    HVPMR* PutMsgRecPtr;
    HVRR* ResponseRecPtr;
} HVPMO;

/* By hand: clang-format takes a macro's brace initialiser for a block (versions differ). */
/* clang-format off */
#define HVPMO_DEFAULT { {'P','M','O',' '}, HVPMO_VERSION_1, HVPMO_NONE, -1, 0, 0, 0, 0, \
    {0}, {0}, 0, 0, 0, 0, 0, 0 }
/* clang-format on */

/* Get-message options; version 2 adds match options and group status, version 3 the
   message token and the returned length. 100 bytes. */
#define HVGMO_STRUC_ID "GMO "
#define HVGMO_VERSION_1 1
#define HVGMO_VERSION_2 2
#define HVGMO_VERSION_3 3
typedef struct HVGMO {
    char StrucId[4];
    int32_t Version;
    int32_t Options;
    int32_t WaitInterval; /* milliseconds, -1 unlimited */
    int32_t Signal1;
    int32_t Signal2;
    char ResolvedQName[48];
    int32_t MatchOptions; /* version 2 from here */
    char GroupStatus;
    char SegmentStatus;
    char Segmentation;
    char Reserved1;
    unsigned char MsgToken[16]; /* version 3 from here */
    int32_t ReturnedLength;
} HVGMO;

/* By hand: clang-format takes a macro's brace initialiser for a block (versions differ). */
/* clang-format off */
#define HVGMO_DEFAULT { {'G','M','O',' '}, HVGMO_VERSION_1, HVGMO_NONE, 0, 0, 0, {0}, \
    (HVMO_MATCH_MSG_ID | HVMO_MATCH_CORREL_ID), ' ', ' ', ' ', ' ', {0}, -1 }
/* clang-format on */

/* Client channel definition, version 6 (1648 bytes). Areas the library leaves zero are
   kept as byte arrays. */
typedef struct HVCD {
    char ChannelName[20];
    int32_t Version;
    int32_t ChannelType;
    int32_t TransportType;
    char DescriptiveNames[272]; /* description, queue manager, transmission queue, ... */
    int32_t BatchSize;
    int32_t DiscInterval;
    int32_t ShortRetryCount;
    int32_t ShortRetryInterval;
    int32_t LongRetryCount;
    int32_t LongRetryInterval;
    char ExitNames[512];
    int32_t SeqNumberWrap;
    int32_t MaxMsgLength;
    int32_t PutAuthority;
    int32_t DataConversion;
    char UserDataAndIds[164];
    int32_t MCAType;
    char ConnectionName[264];
    char RemoteIdsAndRetryExit[184];
    int32_t MsgRetryCount;
    int32_t MsgRetryInterval;
    int32_t HeartbeatInterval;
    int32_t BatchInterval;
    int32_t NonPersistentMsgSpeed;
    int32_t StrucLength;
    int32_t ExitNameLength;
    int32_t ExitDataLength;
    char ExitListArea[144];
} HVCD;

/* Connect options; version 2 carries a client channel definition. */
#define HVCNO_STRUC_ID "CNO "
#define HVCNO_VERSION_1 1
#define HVCNO_VERSION_2 2
typedef struct HVCNO {
    char StrucId[4];
    int32_t Version;
    int32_t Options;
    int32_t ClientConnOffset;
    HVCD* ClientConnPtr;
} HVCNO;

/* By hand: clang-format takes a macro's brace initialiser for a block (versions differ). */
/* clang-format off */
#define HVCNO_DEFAULT { {'C','N','O',' '}, HVCNO_VERSION_1, HVCNO_STANDARD_BINDING, 0, 0 }
/* clang-format on */

/* Begin options. */
#define HVBO_STRUC_ID "BO  "
#define HVBO_VERSION_1 1
typedef struct HVBO {
    char StrucId[4];
    int32_t Version;
    int32_t Options;
} HVBO;

/* By hand: clang-format takes a macro's brace initialiser for a block (versions differ). */
/* clang-format off */
#define HVBO_DEFAULT { {'B','O',' ',' '}, HVBO_VERSION_1, 0 }
/* clang-format on */

/* ---- the 13 queue calls ------------------------------------------------------------- */
typedef void HVBACK_FN(HCONN hConn, int32_t* pCompCode, int32_t* pReason);
typedef void HVBEGIN_FN(HCONN hConn, HVBO* pBeginOptions, int32_t* pCompCode, int32_t* pReason);
typedef void HVCLOSE_FN(HCONN hConn, HOBJ* pHobj, int32_t options, int32_t* pCompCode,
                        int32_t* pReason);
typedef void HVCMIT_FN(HCONN hConn, int32_t* pCompCode, int32_t* pReason);
typedef void HVCONN_FN(char* pQMgrName, HCONN* pHconn, int32_t* pCompCode, int32_t* pReason);
typedef void HVCONNX_FN(char* pQMgrName, HVCNO* pConnectOpts, HCONN* pHconn, int32_t* pCompCode,
                        int32_t* pReason);
typedef void HVDISC_FN(HCONN* pHconn, int32_t* pCompCode, int32_t* pReason);
typedef void HVGET_FN(HCONN hConn, HOBJ hObj, HVMD* pMsgDesc, HVGMO* pGetMsgOpts,
                      int32_t bufferLength, void* pBuffer, int32_t* pDataLength, int32_t* pCompCode,
                      int32_t* pReason);
typedef void HVINQ_FN(HCONN hConn, HOBJ hObj, int32_t selectorCount, int32_t* pSelectors,
                      int32_t intAttrCount, int32_t* pIntAttrs, int32_t charAttrLength,
                      char* pCharAttrs, int32_t* pCompCode, int32_t* pReason);
typedef void HVOPEN_FN(HCONN hConn, HVOD* pObjDesc, int32_t options, HOBJ* pHobj,
                       int32_t* pCompCode, int32_t* pReason);
typedef void HVPUT_FN(HCONN hConn, HOBJ hObj, HVMD* pMsgDesc, HVPMO* pPutMsgOpts,
                      int32_t bufferLength, void* pBuffer, int32_t* pCompCode, int32_t* pReason);
typedef void HVPUT1_FN(HCONN hConn, HVOD* pObjDesc, HVMD* pMsgDesc, HVPMO* pPutMsgOpts,
                       int32_t bufferLength, void* pBuffer, int32_t* pCompCode, int32_t* pReason);
typedef void HVSET_FN(HCONN hConn, HOBJ hObj, int32_t selectorCount, int32_t* pSelectors,
                      int32_t intAttrCount, int32_t* pIntAttrs, int32_t charAttrLength,
                      char* pCharAttrs, int32_t* pCompCode, int32_t* pReason);

/* Declarations for programs that link a binding library directly (the core library never
   does: it resolves these names at run time). */
HVBACK_FN HVBACK;
HVBEGIN_FN HVBEGIN;
HVCLOSE_FN HVCLOSE;
HVCMIT_FN HVCMIT;
HVCONN_FN HVCONN;
HVCONNX_FN HVCONNX;
HVDISC_FN HVDISC;
HVGET_FN HVGET;
HVINQ_FN HVINQ;
HVOPEN_FN HVOPEN;
HVPUT_FN HVPUT;
HVPUT1_FN HVPUT1;
HVSET_FN HVSET;

/* ---- fork: the binding's handlers, run by the library that loaded it ----------------------
   The binding keeps locks of its own, which a fork must take after the locks of the library
   that calls it (a connect holds the library's connection-handle lock while it waits for the
   binding's). Fork handlers that the binding registered itself would run before the
   library's (the newest run first), so a library that loads the binding asks it for its
   handlers, once, before its first call, and runs them itself after it has taken its own
   locks; the binding then registers none of its own (those are for programs that call it
   directly), or, where it had, they do nothing from then on.
   Each handler may be run more than once for one fork (the registration and the library both
   reach it): the second run does nothing. `busy` is 1 while a fork that began before the
   hand-over still holds the binding's locks: the library connects only once it is 0. */
typedef struct HVFORKHANDLERS {
    void (*prepare)(void);
    void (*parent)(void);
    void (*child)(void);
    int (*busy)(void);
} HVFORKHANDLERS;
typedef const HVFORKHANDLERS* HVFORKHANDLERS_FN(void);
#define HV_FORK_HANDLERS_ENTRY "hvqmForkHandlers"

#ifdef __cplusplus
}
#endif
#endif
