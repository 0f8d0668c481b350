/* Records of the XR API: message descriptor, object descriptor, get- and
   put-message options, connect and begin options, distribution-list records,
   the message headers that may lead a message's data, and the dead-letter header.
   Integers are in the writer's encoding (native: XRENC_NATIVE); character fields
   are blank- or NUL-padded and carry no terminator. */
#ifndef XRC_RECORDS_H
#define XRC_RECORDS_H

#include <string.h>

#include "xrc_base.h"

/* ---- Message descriptor ---- */

#define XRMD_STRUC_ID "MD  "
#define XRMD_VERSION_1 1
#define XRMD_VERSION_2 2
#define XRMD_LENGTH_1 324
#define XRMD_LENGTH_2 364

typedef struct XRMD {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 Report;
  XRINT32 MsgType;
  XRINT32 Expiry;
  XRINT32 Feedback;
  XRINT32 Encoding;
  XRINT32 CodedCharSetId; /* 0 or -2: the queue manager's */
  XRCHAR Format[XR_FORMAT_LENGTH];
  XRINT32 Priority;
  XRINT32 Persistence;
  XRBYTE MsgId[XR_MSG_ID_LENGTH];
  XRBYTE CorrelId[XR_CORREL_ID_LENGTH];
  XRINT32 BackoutCount;
  XRCHAR ReplyToQ[XR_NAME_LENGTH];
  XRCHAR ReplyToQMgr[XR_NAME_LENGTH];
  XRCHAR UserIdentifier[XR_USER_ID_LENGTH];
  XRBYTE AccountingToken[XR_ACCOUNTING_TOKEN_LENGTH];
  XRCHAR ApplIdentityData[XR_APPL_IDENTITY_DATA_LENGTH];
  XRINT32 PutApplType;
  XRCHAR PutApplName[XR_APPL_NAME_LENGTH];
  XRCHAR PutDate[XR_PUT_DATE_LENGTH];
  XRCHAR PutTime[XR_PUT_TIME_LENGTH];
  XRCHAR ApplOriginData[XR_APPL_ORIGIN_DATA_LENGTH];
  /* Version 2 */
  XRBYTE GroupId[XR_GROUP_ID_LENGTH];
  XRINT32 MsgSeqNumber;
  XRINT32 Offset;
  XRINT32 MsgFlags;
  XRINT32 OriginalLength;
} XRMD;

XRC_LAYOUT(sizeof(XRMD) == XRMD_LENGTH_2);
XRC_LAYOUT(offsetof(XRMD, Encoding) == 24);
XRC_LAYOUT(offsetof(XRMD, Format) == 32);
XRC_LAYOUT(offsetof(XRMD, MsgId) == 48);
XRC_LAYOUT(offsetof(XRMD, ReplyToQ) == 100);
XRC_LAYOUT(offsetof(XRMD, PutApplType) == 272);
XRC_LAYOUT(offsetof(XRMD, GroupId) == XRMD_LENGTH_1);

/* ---- Object descriptor ---- */

#define XROD_STRUC_ID "OD  "
#define XROD_VERSION_1 1
#define XROD_VERSION_2 2
#define XROD_VERSION_3 3

/* One object record of a distribution list. */
typedef struct XROR {
  XRCHAR ObjectName[XR_NAME_LENGTH];
  XRCHAR ObjectQMgrName[XR_NAME_LENGTH];
} XROR;

/* One response record of a distribution list. */
typedef struct XRRR {
  XRINT32 CompCode;
  XRINT32 Reason;
} XRRR;

typedef struct XROD {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 ObjectType;
  XRCHAR ObjectName[XR_NAME_LENGTH];
  XRCHAR ObjectQMgrName[XR_NAME_LENGTH];
  XRCHAR DynamicQName[XR_NAME_LENGTH];
  XRCHAR AlternateUserId[XR_USER_ID_LENGTH];
  /* Version 2: distribution lists; records at ObjectRecOffset from the descriptor's
     start when ObjectRecPtr is NULL, likewise for the response records. */
  XRINT32 RecsPresent;
  XRINT32 KnownDestCount;
  XRINT32 UnknownDestCount;
  XRINT32 InvalidDestCount;
  XRINT32 ObjectRecOffset;
  XRINT32 ResponseRecOffset;
  XROR *ObjectRecPtr;
  XRRR *ResponseRecPtr;
  /* Version 3 */
  XRBYTE AlternateSecurityId[XR_SECURITY_ID_LENGTH];
  XRCHAR ResolvedQName[XR_NAME_LENGTH];
  XRCHAR ResolvedQMgrName[XR_NAME_LENGTH];
} XROD;

#define XROD_LENGTH_1 offsetof(XROD, RecsPresent)
#define XROD_LENGTH_2 offsetof(XROD, AlternateSecurityId)
#define XROD_LENGTH_3 sizeof(XROD)

XRC_LAYOUT(offsetof(XROD, ObjectName) == 12);
XRC_LAYOUT(XROD_LENGTH_1 == 168);
XRC_LAYOUT(offsetof(XROD, ObjectRecPtr) % sizeof(void *) == 0);
XRC_LAYOUT(sizeof(XROR) == 96 && sizeof(XRRR) == 8);

/* ---- Get-message options ---- */

#define XRGMO_STRUC_ID "GMO "
#define XRGMO_VERSION_1 1
#define XRGMO_VERSION_2 2
#define XRGMO_VERSION_3 3
#define XRGMO_LENGTH_1 72
#define XRGMO_LENGTH_2 80
#define XRGMO_LENGTH_3 100

typedef struct XRGMO {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 Options;
  XRINT32 WaitInterval;
  XRINT32 Signal1;
  XRINT32 Signal2;
  XRCHAR ResolvedQName[XR_NAME_LENGTH];
  /* Version 2 */
  XRINT32 MatchOptions;
  XRCHAR GroupStatus;
  XRCHAR SegmentStatus;
  XRCHAR Segmentation;
  XRCHAR Reserved1;
  /* Version 3 */
  XRBYTE MsgToken[XR_MSG_TOKEN_LENGTH];
  XRINT32 ReturnedLength;
} XRGMO;

XRC_LAYOUT(sizeof(XRGMO) == XRGMO_LENGTH_3);
XRC_LAYOUT(offsetof(XRGMO, MatchOptions) == XRGMO_LENGTH_1);
XRC_LAYOUT(offsetof(XRGMO, MsgToken) == XRGMO_LENGTH_2);

/* ---- Put-message options ---- */

#define XRPMO_STRUC_ID "PMO "
#define XRPMO_VERSION_1 1
#define XRPMO_VERSION_2 2

typedef struct XrPutMsgOptions {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 Options;
  XRINT32 Timeout;
  XRHOBJ Context;
  XRINT32 KnownDestCount;
  XRINT32 UnknownDestCount;
  XRINT32 InvalidDestCount;
  XRCHAR ResolvedQName[XR_NAME_LENGTH];
  XRCHAR ResolvedQMgrName[XR_NAME_LENGTH];
  /* Version 2: put-message and response records, found like those of XROD. */
  XRINT32 RecsPresent;
  XRINT32 PutMsgRecFields; /* XRPMRF_* */
  XRINT32 PutMsgRecOffset;
  XRINT32 ResponseRecOffset;
  void *PutMsgRecPtr;
  XRRR *ResponseRecPtr;
} XrPutMsgOptions;

#define XRPMO_LENGTH_1 offsetof(XrPutMsgOptions, RecsPresent)
#define XRPMO_LENGTH_2 sizeof(XrPutMsgOptions)

XRC_LAYOUT(XRPMO_LENGTH_1 == 128);
XRC_LAYOUT(offsetof(XrPutMsgOptions, PutMsgRecPtr) % sizeof(void *) == 0);

/* Sizes of the fields of a put-message record. */
#define XRPMR_MSG_ID_LENGTH 24
#define XRPMR_CORREL_ID_LENGTH 24
#define XRPMR_GROUP_ID_LENGTH 24
#define XRPMR_FEEDBACK_LENGTH 4
#define XRPMR_ACCOUNTING_TOKEN_LENGTH 32

/* ---- Connect options ---- */

#define XRCNO_STRUC_ID "CNO "
#define XRCNO_VERSION_1 1
#define XRCNO_VERSION_2 2

typedef struct XRCNO {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 Options; /* XRCNO_* */
  /* Version 2: client channel definition, at the offset when the pointer is NULL. */
  XRINT32 ClientConnOffset;
  void *ClientConnPtr;
} XRCNO;

#define XRCNO_LENGTH_1 offsetof(XRCNO, ClientConnOffset)
#define XRCNO_LENGTH_2 sizeof(XRCNO)

/* ---- Begin options ---- */

#define XRBO_STRUC_ID "BO  "
#define XRBO_VERSION_1 1

typedef struct XRBO {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 Options;
} XRBO;

/* ---- Message headers of the chain ----
   Every chain header carries, after its structure id and version, its full length
   and the encoding, character set and format of what follows it. */

typedef struct XrChainHeader {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 StrucLength;
  XRINT32 Encoding;
  XRINT32 CodedCharSetId;
  XRCHAR Format[XR_FORMAT_LENGTH];
} XrChainHeader;

XRC_LAYOUT(offsetof(XrChainHeader, StrucLength) == 8);
XRC_LAYOUT(offsetof(XrChainHeader, Encoding) == 12);
XRC_LAYOUT(offsetof(XrChainHeader, CodedCharSetId) == 16);
XRC_LAYOUT(offsetof(XrChainHeader, Format) == 20);
XRC_LAYOUT(sizeof(XrChainHeader) == 28);

typedef struct XrMsgDescExtension { /* "XRHMDE  " */
  XrChainHeader Chain;
  XRINT32 Flags;
  XRBYTE GroupId[XR_GROUP_ID_LENGTH];
  XRINT32 MsgSeqNumber;
  XRINT32 Offset;
  XRINT32 MsgFlags;
  XRINT32 OriginalLength;
} XrMsgDescExtension;
XRC_LAYOUT(sizeof(XrMsgDescExtension) == 72);

typedef struct XrWorkInfoHeader { /* "XRHWIH  " */
  XrChainHeader Chain;
  XRINT32 Flags;
  XRINT32 ServiceNameCCSID;
  XRCHAR ServiceName[28];
  XRINT32 ItemCount;
  XRBYTE Reserved1[4];
  XRINT32 ItemLength;
  XRBYTE MsgToken[XR_MSG_TOKEN_LENGTH];
  XRBYTE Reserved2[28];
} XrWorkInfoHeader;
XRC_LAYOUT(sizeof(XrWorkInfoHeader) == 120);
XRC_LAYOUT(offsetof(XrWorkInfoHeader, ItemCount) == 64);
XRC_LAYOUT(offsetof(XrWorkInfoHeader, ItemLength) == 72);

typedef struct XrRulesFormatHeader { /* "XRHRF   ", name/value data follows */
  XrChainHeader Chain;
  XRINT32 Flags;
} XrRulesFormatHeader;
XRC_LAYOUT(sizeof(XrRulesFormatHeader) == 32);

typedef struct XrRulesFormatHeader2 { /* "XRHRF2  ", name/value items follow */
  XrChainHeader Chain;
  XRINT32 Flags;
  XRINT32 NameValueCCSID;
} XrRulesFormatHeader2;
XRC_LAYOUT(sizeof(XrRulesFormatHeader2) == 36);

typedef struct XrReferenceMsgHeader { /* "XRHREF  " */
  XrChainHeader Chain;
  XRINT32 Flags;
  XRCHAR DestFormat[XR_FORMAT_LENGTH];
  XRBYTE Reserved[24];
  XRINT32 SrcEnvLength;
  XRINT32 SrcEnvOffset;
  XRINT32 SrcNameLength;
  XRINT32 SrcNameOffset;
  XRINT32 DestEnvLength;
  XRINT32 DestEnvOffset;
  XRINT32 DestNameLength;
  XRINT32 DestNameOffset;
  XRINT32 DataLogicalLength;
  XRINT32 DataLogicalOffset;
  XRINT32 DataLogicalOffset2;
} XrReferenceMsgHeader;
XRC_LAYOUT(sizeof(XrReferenceMsgHeader) == 108);
XRC_LAYOUT(offsetof(XrReferenceMsgHeader, SrcEnvLength) == 64);

typedef struct XrBridgeInfoHeader { /* "XRQFM   " */
  XrChainHeader Chain;
  XRINT32 Flags;
  XRCHAR Names[4][8];
  XRBYTE Reserved[20];
} XrBridgeInfoHeader;
XRC_LAYOUT(sizeof(XrBridgeInfoHeader) == 84);

typedef struct XrTriggerMessage { /* "XRTRIG  ", ends the chain */
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRCHAR QName[XR_NAME_LENGTH];
  XRCHAR ProcessName[XR_NAME_LENGTH];
  XRCHAR TriggerData[64];
  XRINT32 ApplType;
  XRCHAR ApplId[256];
  XRCHAR EnvData[128];
  XRCHAR UserData[128];
} XrTriggerMessage;
XRC_LAYOUT(sizeof(XrTriggerMessage) == 684);
XRC_LAYOUT(offsetof(XrTriggerMessage, ApplType) == 168);

/* ---- Dead-letter header ("XRDEAD  ") ---- */

#define XRDLH_STRUC_ID "DLH "
#define XRDLH_VERSION_1 1

typedef struct XrDeadLetterHeader {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 Reason;
  XRCHAR DestQName[XR_NAME_LENGTH];
  XRCHAR DestQMgrName[XR_NAME_LENGTH];
  XRINT32 Encoding;
  XRINT32 CodedCharSetId;
  XRCHAR Format[XR_FORMAT_LENGTH];
  XRINT32 PutApplType;
  XRCHAR PutApplName[XR_APPL_NAME_LENGTH];
  XRCHAR PutDate[XR_PUT_DATE_LENGTH];
  XRCHAR PutTime[XR_PUT_TIME_LENGTH];
} XrDeadLetterHeader;

#define XRDLH_LENGTH 172
XRC_LAYOUT(sizeof(XrDeadLetterHeader) == XRDLH_LENGTH);
XRC_LAYOUT(offsetof(XrDeadLetterHeader, DestQMgrName) == 60);
XRC_LAYOUT(offsetof(XrDeadLetterHeader, Encoding) == 108);
XRC_LAYOUT(offsetof(XrDeadLetterHeader, Format) == 116);
XRC_LAYOUT(offsetof(XrDeadLetterHeader, PutApplName) == 128);
XRC_LAYOUT(offsetof(XrDeadLetterHeader, PutTime) == 164);

/* ---- Default values ----
   Each sets a record to the middleware's defaults at the given version: zeros
   except the fields below; names stay NUL-padded. */

static inline void xr_init_md(XRMD *md, XRINT32 version) {
  memset(md, 0, sizeof *md);
  memcpy(md->StrucId, XRMD_STRUC_ID, 4);
  md->Version = version;
  md->MsgType = XRMT_DATAGRAM;
  md->Expiry = XREI_UNLIMITED;
  md->Encoding = XRENC_NATIVE;
  md->CodedCharSetId = XRCCSI_Q_MGR;
  memcpy(md->Format, XRFMT_NONE, XR_FORMAT_LENGTH);
  md->Priority = XRPRI_PRIORITY_AS_Q_DEF;
  md->Persistence = XRPER_PERSISTENCE_AS_Q_DEF;
  md->PutApplType = XRAT_NO_CONTEXT;
  md->OriginalLength = -1;
}

static inline void xr_init_od(XROD *od, XRINT32 version) {
  memset(od, 0, sizeof *od);
  memcpy(od->StrucId, XROD_STRUC_ID, 4);
  od->Version = version;
  od->ObjectType = XROT_Q;
  memcpy(od->DynamicQName, XR_DEFAULT_DYNAMIC_Q_NAME, sizeof XR_DEFAULT_DYNAMIC_Q_NAME - 1);
}

static inline void xr_init_gmo(XRGMO *gmo, XRINT32 version) {
  memset(gmo, 0, sizeof *gmo);
  memcpy(gmo->StrucId, XRGMO_STRUC_ID, 4);
  gmo->Version = version;
  gmo->GroupStatus = ' ';
  gmo->SegmentStatus = ' ';
  gmo->Segmentation = ' ';
  gmo->Reserved1 = ' ';
}

static inline void xr_init_pmo(XrPutMsgOptions *pmo, XRINT32 version) {
  memset(pmo, 0, sizeof *pmo);
  memcpy(pmo->StrucId, XRPMO_STRUC_ID, 4);
  pmo->Version = version;
  pmo->Timeout = -1;
}

static inline void xr_init_cno(XRCNO *cno, XRINT32 version) {
  memset(cno, 0, sizeof *cno);
  memcpy(cno->StrucId, XRCNO_STRUC_ID, 4);
  cno->Version = version;
}

#endif
