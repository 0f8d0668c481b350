/* Exit interfaces of the XR API: the API exit (parameters, context, hook shapes and
   their registration through XRXEP), the channel exit and the data-conversion exit. */
#ifndef XRC_EXITS_H
#define XRC_EXITS_H

#include "xrc_records.h"

/* ---- API exit ---- */

#define XRXP_STRUC_ID "AXP "
#define XRXP_VERSION_1 1

/* Exit parameters, one area per connection, kept by the queue manager between calls. */
typedef struct XrExitParms {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 ExitReason;    /* XRXR_BEFORE, XRXR_AFTER */
  XRINT32 Function;      /* XRXF_* of the call */
  XRINT32 ExitResponse;  /* XRXCC_* */
  XRINT32 ExitResponse2; /* XRXR2_* */
  XRINT32 Feedback;
  XRINT32 Reserved;
  /* Belongs to the exit; the exit keeps a pointer to its connection state here. */
  XRBYTE ExitUserArea[XR_EXIT_USER_AREA_LENGTH];
  XRCHAR ExitData[XR_EXIT_DATA_LENGTH]; /* from the exit's definition */
  XRCHAR QMgrName[XR_NAME_LENGTH];
  XRHCONFIG Hconfig; /* handed back to XRXEP */
} XrExitParms;

XRC_LAYOUT(offsetof(XrExitParms, ExitUserArea) % sizeof(void *) == 0);
XRC_LAYOUT(XR_EXIT_USER_AREA_LENGTH >= sizeof(void *));

/* Exit reasons of the API exit. */
#define XRXR_BEFORE 1
#define XRXR_AFTER 2

/* Exit responses. */
#define XRXCC_OK 0
#define XRXCC_SUPPRESS_FUNCTION (-1)
#define XRXCC_SKIP_FUNCTION (-2)
#define XRXR2_DEFAULT_CONTINUATION 0
#define XRXR2_SUPPRESS_CHAIN 16

/* Function ids of the calls a hook is registered for. */
#define XRXF_CONN 3
#define XRXF_CONNX 4
#define XRXF_DISC 5
#define XRXF_OPEN 6
#define XRXF_CLOSE 7
#define XRXF_PUT1 8
#define XRXF_PUT 9
#define XRXF_GET 10
#define XRXF_DATA_CONV_ON_GET 11

#define XRXC_STRUC_ID "AXC "
#define XRXC_VERSION_1 1

/* Exit context: where the queue manager runs the exit. */
typedef struct XrExitContext {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 Environment; /* XRXE_* */
  XRINT32 Reserved;
} XrExitContext;

#define XRXE_OTHER 0
#define XRXE_MCA 1         /* channel agent */
#define XRXE_MCA_SVRCONN 2 /* server-connection channel agent */

/* Hook shapes: each takes one pointer to every argument of the call up to the
   completion code, the connect hooks the queue-manager name itself. */
typedef void XR_INIT_EXIT(XrExitParms *pExitParms, XrExitContext *pExitContext, XRINT32 *pCompCode, XRINT32 *pReason);
typedef void XR_CONNX_EXIT(XrExitParms *pExitParms, XrExitContext *pExitContext, XRCHAR *pQMgrName,
                           XRCNO **ppConnectOpts, XRHCONN **ppHconn, XRINT32 *pCompCode, XRINT32 *pReason);
typedef void XR_DISC_EXIT(XrExitParms *pExitParms, XrExitContext *pExitContext, XRHCONN **ppHconn, XRINT32 *pCompCode,
                          XRINT32 *pReason);
typedef void XR_OPEN_EXIT(XrExitParms *pExitParms, XrExitContext *pExitContext, XRHCONN *pHconn, XROD **ppObjDesc,
                          XRINT32 *pOptions, XRHOBJ **ppHobj, XRINT32 *pCompCode, XRINT32 *pReason);
typedef void XR_CLOSE_EXIT(XrExitParms *pExitParms, XrExitContext *pExitContext, XRHCONN *pHconn, XRHOBJ **ppHobj,
                           XRINT32 *pOptions, XRINT32 *pCompCode, XRINT32 *pReason);
typedef void XR_PUT_EXIT(XrExitParms *pExitParms, XrExitContext *pExitContext, XRHCONN *pHconn, XRHOBJ *pHobj,
                         XRMD **ppMsgDesc, XrPutMsgOptions **ppPutMsgOpts, XRINT32 *pBufferLength, void **ppBuffer,
                         XRINT32 *pCompCode, XRINT32 *pReason);
typedef void XR_PUT1_EXIT(XrExitParms *pExitParms, XrExitContext *pExitContext, XRHCONN *pHconn, XROD **ppObjDesc,
                          XRMD **ppMsgDesc, XrPutMsgOptions **ppPutMsgOpts, XRINT32 *pBufferLength, void **ppBuffer,
                          XRINT32 *pCompCode, XRINT32 *pReason);
typedef void XR_GET_EXIT(XrExitParms *pExitParms, XrExitContext *pExitContext, XRHCONN *pHconn, XRHOBJ *pHobj,
                         XRMD **ppMsgDesc, XRGMO **ppGetMsgOpts, XRINT32 *pBufferLength, void **ppBuffer,
                         XRINT32 **ppDataLength, XRINT32 *pCompCode, XRINT32 *pReason);

/* Any hook, as XRXEP takes it; cast to the shape of its function id when called. */
typedef void (*XRPFN)(void);

/* ---- Channel exit ---- */

#define XRCXP_STRUC_ID "CXP "
#define XRCXP_VERSION_1 1

typedef struct XrChannelExitParms {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 ExitId;
  XRINT32 ExitReason;   /* XRXR_INIT ... */
  XRINT32 ExitResponse; /* XRXCC_OK, or XRXCC_SUPPRESS_FUNCTION to end the channel */
  XRINT32 ExitResponse2;
  XRINT32 Feedback;
  XRINT32 Reserved;
  XRBYTE ExitUserArea[XR_EXIT_USER_AREA_LENGTH];
  XRCHAR ExitData[XR_EXIT_DATA_LENGTH];
} XrChannelExitParms;

XRC_LAYOUT(offsetof(XrChannelExitParms, ExitReason) == 12);
XRC_LAYOUT(offsetof(XrChannelExitParms, ExitResponse) == 16);

/* Channel-exit reasons. */
#define XRXR_INIT 11
#define XRXR_TERM 12
#define XRXR_MSG 13
#define XRXR_XMIT 14
#define XRXR_SEC_MSG 15
#define XRXR_INIT_SEC 16
#define XRXR_RETRY 17
#define XRXR_AUTO_CLUSSDR 18
#define XRXR_AUTO_RECEIVER 19
#define XRXR_AUTO_SVRCONN 27
#define XRXR_AUTO_CLUSRCVR 28

#define XRCD_VERSION_1 1

/* SSL client authentication of a channel. */
#define XRSCA_REQUIRED 0
#define XRSCA_OPTIONAL 1

/* Channel definition. The peer name pointer takes 8 bytes here, so the length and
   client-authentication fields follow it at 1688 and 1692. */
typedef struct XrChannelDefinition {
  XRCHAR ChannelName[XR_CHANNEL_NAME_LENGTH];
  XRINT32 Version;
  XRINT32 ChannelType;
  XRINT32 TransportType;
  XRCHAR Desc[64];
  XRCHAR QMgrName[XR_NAME_LENGTH];
  XRBYTE Reserved1[1504];
  XRCHAR SSLCipherSpec[XR_SSL_CIPHER_SPEC_LENGTH];
  const XRCHAR *SSLPeerNamePtr; /* the peer certificate's DN, not terminated */
  XRINT32 SSLPeerNameLength;
  XRINT32 SSLClientAuth; /* XRSCA_* */
} XrChannelDefinition;

XRC_LAYOUT(offsetof(XrChannelDefinition, QMgrName) == 96);
XRC_LAYOUT(offsetof(XrChannelDefinition, SSLCipherSpec) == 1648);
XRC_LAYOUT(offsetof(XrChannelDefinition, SSLPeerNamePtr) == 1680);

/* The seven arguments of a channel exit. */
typedef void XR_CHANNEL_EXIT(XrChannelExitParms *pChannelExitParms, XrChannelDefinition *pChannelDef,
                             XRINT32 *pDataLength, XRINT32 *pAgentBufferLength, void *pAgentBuffer,
                             XRINT32 *pExitBufferLength, void **ppExitBufferAddr);

/* ---- Data-conversion exit ---- */

#define XRDXP_STRUC_ID "DXP "
#define XRDXP_VERSION_1 1

typedef struct XrDataConvExitParms {
  XRCHAR StrucId[4];
  XRINT32 Version;
  XRINT32 ExitOptions;
  XRINT32 AppOptions;     /* the caller's get options */
  XRINT32 Encoding;       /* requested */
  XRINT32 CodedCharSetId; /* requested */
  XRINT32 DataLength;
  XRINT32 CompCode;
  XRINT32 Reason;
  XRINT32 ExitResponse;
  XRHCONN Hconn;
} XrDataConvExitParms;

#define XRXDR_OK 0
#define XRXDR_CONVERSION_FAILED 1

#endif
