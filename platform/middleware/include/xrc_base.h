/* Basic types and constants of the XR API: handles, completion and reason codes,
   options, selectors, object types and format names. */
#ifndef XRC_BASE_H
#define XRC_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define XRC_LAYOUT(cond) static_assert(cond, #cond)
#else
#define XRC_LAYOUT(cond) _Static_assert(cond, #cond)
#endif

typedef int32_t XRINT32;
typedef uint32_t XRUINT32;
typedef uint8_t XRBYTE;
typedef char XRCHAR;

typedef XRINT32 XRHCONN; /* connection handle */
typedef XRINT32 XRHOBJ;  /* object handle */
typedef XRINT32 XRHBAG;  /* administration bag handle */
typedef void *XRHCONFIG; /* exit configuration handle, opaque to the exit */

/* Lengths of the fixed-width character and byte fields. */
#define XR_NAME_LENGTH 48 /* queue, queue-manager and model-queue names */
#define XR_FORMAT_LENGTH 8
#define XR_STRUC_ID_LENGTH 4
#define XR_MSG_ID_LENGTH 24
#define XR_CORREL_ID_LENGTH 24
#define XR_GROUP_ID_LENGTH 24
#define XR_ACCOUNTING_TOKEN_LENGTH 32
#define XR_USER_ID_LENGTH 12
#define XR_APPL_IDENTITY_DATA_LENGTH 32
#define XR_APPL_NAME_LENGTH 28
#define XR_APPL_ORIGIN_DATA_LENGTH 4
#define XR_PUT_DATE_LENGTH 8
#define XR_PUT_TIME_LENGTH 8
#define XR_MSG_TOKEN_LENGTH 16
#define XR_SECURITY_ID_LENGTH 40
#define XR_EXIT_USER_AREA_LENGTH 16
#define XR_EXIT_DATA_LENGTH 32
#define XR_CHANNEL_NAME_LENGTH 20
#define XR_SSL_CIPHER_SPEC_LENGTH 32

/* Completion codes. */
#define XRCC_OK 0
#define XRCC_WARNING 1
#define XRCC_FAILED 2

/* Reason codes. */
#define XRRC_NONE 0
#define XRRC_ALREADY_CONNECTED 2002
#define XRRC_BUFFER_LENGTH_ERROR 2005
#define XRRC_HCONN_ERROR 2018
#define XRRC_HOBJ_ERROR 2019
#define XRRC_NO_MSG_AVAILABLE 2033
#define XRRC_NO_MSG_UNDER_CURSOR 2034
#define XRRC_NOT_AUTHORIZED 2035
#define XRRC_Q_MGR_NAME_ERROR 2058
#define XRRC_SECURITY_ERROR 2063
#define XRRC_TRUNCATED_MSG_ACCEPTED 2079
#define XRRC_TRUNCATED_MSG_FAILED 2080
#define XRRC_UNKNOWN_OBJECT_NAME 2085
#define XRRC_RESOURCE_PROBLEM 2102
#define XRRC_SUPPRESSED_BY_EXIT 2109
#define XRRC_FORMAT_ERROR 2110
#define XRRC_NOT_CONVERTED 2119
#define XRRC_CONVERTED_MSG_TOO_BIG 2120
#define XRRC_OBJECT_NAME_ERROR 2194
#define XRRC_UNEXPECTED_ERROR 2195
#define XRRC_CALL_IN_PROGRESS 2219
#define XRRC_CMD_SERVER_NOT_AVAILABLE 2322
#define XRRC_API_EXIT_ERROR 2374
#define XRRC_COMMAND_FAILED 3008        /* administration command failed */
#define XRRC_OBJECT_ALREADY_EXISTS 4001 /* reason inside a nested response bag */

/* Object types. */
#define XROT_Q 1
#define XROT_Q_MGR 5

/* Queue types (integer attribute XRIA_Q_TYPE). */
#define XRQT_LOCAL 1
#define XRQT_MODEL 2
#define XRQT_ALIAS 3
#define XRQT_REMOTE 6
#define XRQT_CLUSTER 7

/* Open options. */
#define XROO_INPUT_AS_Q_DEF 0x0001
#define XROO_INPUT_SHARED 0x0002
#define XROO_INPUT_EXCLUSIVE 0x0004
#define XROO_BROWSE 0x0008
#define XROO_OUTPUT 0x0010
#define XROO_INQUIRE 0x0020
#define XROO_PASS_IDENTITY_CONTEXT 0x0100
#define XROO_PASS_ALL_CONTEXT 0x0200
#define XROO_SET_IDENTITY_CONTEXT 0x0400
#define XROO_SET_ALL_CONTEXT 0x0800
#define XROO_FAIL_IF_QUIESCING 0x2000
#define XROO_BIND_ON_OPEN 0x4000

/* Close options. */
#define XRCO_NONE 0

/* Get-message options and match options. */
#define XRGMO_NONE 0x0000
#define XRGMO_WAIT 0x0001
#define XRGMO_SYNCPOINT 0x0002
#define XRGMO_BROWSE_NEXT 0x0020
#define XRGMO_ACCEPT_TRUNCATED_MSG 0x0040
#define XRGMO_CONVERT 0x4000
#define XRMO_NONE 0x0000
#define XRMO_MATCH_MSG_ID 0x0001

/* Put-message options (the context options share the open options' values). */
#define XRPMO_NONE 0x0000
#define XRPMO_SYNCPOINT 0x0002
#define XRPMO_PASS_IDENTITY_CONTEXT 0x0100
#define XRPMO_PASS_ALL_CONTEXT 0x0200
#define XRPMO_SET_IDENTITY_CONTEXT 0x0400
#define XRPMO_SET_ALL_CONTEXT 0x0800

/* Fields of a put-message record, selected by PutMsgRecFields; a record holds the
   selected fields packed in bit order. */
#define XRPMRF_MSG_ID 0x0001
#define XRPMRF_CORREL_ID 0x0002
#define XRPMRF_GROUP_ID 0x0004
#define XRPMRF_FEEDBACK 0x0008
#define XRPMRF_ACCOUNTING_TOKEN 0x0010

/* Connect options (XRCNO Options). */
#define XRCNO_NONE 0x0000
#define XRCNO_HANDLE_SHARE_BLOCK 0x0040
#define XRCNO_HANDLE_SHARE_NO_BLOCK 0x0080

/* Message descriptor values. */
#define XRMT_DATAGRAM 8
#define XREI_UNLIMITED (-1)
#define XRENC_NATIVE 546
#define XRENC_INTEGER_MASK 0x0000000F /* the integer part of an encoding */
#define XRENC_INTEGER_REVERSED 0x00000002
#define XRCCSI_Q_MGR 0      /* the queue manager's character set */
#define XRCCSI_INHERIT (-2) /* the character set of the structure before */
#define XRPRI_PRIORITY_AS_Q_DEF (-1)
#define XRPER_NOT_PERSISTENT 0
#define XRPER_PERSISTENT 1
#define XRPER_PERSISTENCE_AS_Q_DEF 2
#define XRWI_UNLIMITED (-1)

/* Put-application types (XRMD PutApplType). */
#define XRAT_UNKNOWN (-1)
#define XRAT_NO_CONTEXT 0
#define XRAT_DOS 5
#define XRAT_UNIX 6
#define XRAT_QMGR 7
#define XRAT_WINDOWS 9
#define XRAT_WINDOWS_NT 11
#define XRAT_VMS 12
#define XRAT_GUARDIAN 13
#define XRAT_VOS 14
#define XRAT_BROKER 26
#define XRAT_JAVA 28
#define XRAT_DQM 29

/* Integer attribute selectors. */
#define XRIA_CODED_CHAR_SET_ID 2
#define XRIA_USAGE 12
#define XRIA_Q_TYPE 20

/* Character attribute selectors (48 characters each). */
#define XRCA_COMMAND_INPUT_Q_NAME 2003
#define XRCA_DEAD_LETTER_Q_NAME 2006
#define XRCA_Q_MGR_NAME 2015
#define XRCA_Q_NAME 2016
#define XRCA_REMOTE_Q_MGR_NAME 2017
#define XRCA_REMOTE_Q_NAME 2018
#define XRCA_XMIT_Q_NAME 2025
#define XRCA_REPOSITORY_NAME 2035

/* Character-conversion options of XRXCNVC. */
#define XRDCC_DEFAULT_CONVERSION 0x0002

/* Format names, eight characters, blank-padded, no terminator needed. */
#define XRFMT_NONE "        "
#define XRFMT_STRING "XRSTR   "
#define XRFMT_DEAD_LETTER_HEADER "XRDEAD  "
#define XRFMT_MD_EXTENSION "XRHMDE  "
#define XRFMT_WORK_INFO_HEADER "XRHWIH  "
#define XRFMT_RF_HEADER "XRHRF   "
#define XRFMT_RF_HEADER_2 "XRHRF2  "
#define XRFMT_REF_MSG_HEADER "XRHREF  "
#define XRFMT_BRIDGE_INFO_HEADER "XRQFM   "
#define XRFMT_TRIGGER "XRTRIG  "

/* Default dynamic queue name of an object descriptor. */
#define XR_DEFAULT_DYNAMIC_Q_NAME "AXR.*"
#define XR_DEAD_LETTER_Q_NAME "SYSTEM.DEAD.LETTER.QUEUE"

/* ---- Further codes, options and selectors of the queue-manager layer ---- */
#define XRRC_BUFFER_ERROR 2004
#define XRRC_CHAR_ATTR_LENGTH_ERROR 2006
#define XRRC_DATA_LENGTH_ERROR 2010
#define XRRC_INT_ATTR_COUNT_ERROR 2021
#define XRRC_MD_ERROR 2026
#define XRRC_MSG_TOO_BIG_FOR_Q 2030
#define XRRC_NOT_OPEN_FOR_BROWSE 2036
#define XRRC_NOT_OPEN_FOR_INPUT 2037
#define XRRC_NOT_OPEN_FOR_INQUIRE 2038
#define XRRC_NOT_OPEN_FOR_OUTPUT 2039
#define XRRC_OBJECT_IN_USE 2042
#define XRRC_OD_ERROR 2044
#define XRRC_OPTION_NOT_VALID_FOR_TYPE 2045
#define XRRC_OPTIONS_ERROR 2046
#define XRRC_Q_FULL 2053
#define XRRC_Q_NOT_EMPTY 2055
#define XRRC_Q_MGR_NOT_AVAILABLE 2059
#define XRRC_SELECTOR_COUNT_ERROR 2065
#define XRRC_SELECTOR_ERROR 2067
#define XRRC_UNKNOWN_ALIAS_BASE_Q 2082
#define XRRC_UNKNOWN_REMOTE_Q_MGR 2087
#define XRRC_OBJECT_EXISTS 2100
#define XRRC_SOURCE_CCSID_ERROR 2111
#define XRRC_TARGET_CCSID_ERROR 2115
#define XRRC_SOURCE_LENGTH_ERROR 2143
#define XRRC_TARGET_LENGTH_ERROR 2144
#define XRRC_Q_MGR_STOPPING 2162
#define XRRC_PMO_ERROR 2173
#define XRRC_GMO_ERROR 2186
#define XRRC_CONVERTED_STRING_TOO_BIG 2190
#define XRRC_UOW_IN_PROGRESS 2128
#define XRRC_HCONFIG_ERROR 2280
#define XRRC_FUNCTION_ERROR 2281
#define XRRC_SELECTOR_WRONG_TYPE 2299
#define XRRC_INDEX_NOT_PRESENT 2306
#define XRRC_STRING_TRUNCATED 2307
#define XRRC_SELECTOR_NOT_PRESENT 2309
#define XRRC_HBAG_ERROR 2320
#define XRRC_EXIT_REASON_ERROR 2377

#define XRHC_UNUSABLE_HCONN (-1)
#define XRHO_UNUSABLE_HOBJ (-1)

#define XRGMO_NO_SYNCPOINT 0x0004
#define XRGMO_BROWSE_FIRST 0x0010
#define XRGMO_MSG_UNDER_CURSOR 0x0100
#define XRGMO_BROWSE_MSG_UNDER_CURSOR 0x0800
#define XRMO_MATCH_CORREL_ID 0x0002
#define XRPMO_NO_SYNCPOINT 0x0004
#define XRPMO_NEW_MSG_ID 0x0040
#define XRCO_DELETE 0x0001
#define XRCO_DELETE_PURGE 0x0002

#define XRIA_CURRENT_Q_DEPTH 3
#define XRIA_DEFINITION_TYPE 7
#define XRIA_MAX_MSG_LENGTH 13
#define XRIA_MAX_Q_DEPTH 15
#define XRIA_COMMAND_LEVEL 31
#define XRIA_PLATFORM 32
#define XRCA_BASE_Q_NAME 2002

#define XRQDT_PREDEFINED 1
#define XRQDT_PERMANENT_DYNAMIC 2
#define XRQDT_TEMPORARY_DYNAMIC 3
#define XRPL_UNIX 3

#endif
