/* Public interface of the XR API: records, constants and the calls of the server
   and client libraries, plus the exit registration and the conversion services.
   Every call reports through its last two arguments, completion code and reason. */
#ifndef XRC_H
#define XRC_H

#include "xrc_bags.h"
#include "xrc_base.h"
#include "xrc_exits.h"
#include "xrc_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Connections ---- */
void XRCONN(XRCHAR *pQMgrName, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);
void XRCONNX(XRCHAR *pQMgrName, XRCNO *pConnectOpts, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);
void XRDISC(XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);
/* Alternate connect entries of the libraries, same arguments as XRCONN and XRCONNX. */
void zrtXRCONN(XRCHAR *pQMgrName, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);
void zrtXRCONNX(XRCHAR *pQMgrName, XRCNO *pConnectOpts, XRHCONN *pHconn, XRINT32 *pCompCode, XRINT32 *pReason);

/* ---- Objects and messages ---- */
void XROPEN(XRHCONN Hconn, XROD *pObjDesc, XRINT32 Options, XRHOBJ *pHobj, XRINT32 *pCompCode, XRINT32 *pReason);
void XRCLOSE(XRHCONN Hconn, XRHOBJ *pHobj, XRINT32 Options, XRINT32 *pCompCode, XRINT32 *pReason);
void XRPUT(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
           void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason);
void XRPUT1(XRHCONN Hconn, XROD *pObjDesc, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
            void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason);
void XRGET(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XRGMO *pGetMsgOpts, XRINT32 BufferLength, void *pBuffer,
           XRINT32 *pDataLength, XRINT32 *pCompCode, XRINT32 *pReason);
void XRINQ(XRHCONN Hconn, XRHOBJ Hobj, XRINT32 SelectorCount, XRINT32 *pSelectors, XRINT32 IntAttrCount,
           XRINT32 *pIntAttrs, XRINT32 CharAttrLength, XRCHAR *pCharAttrs, XRINT32 *pCompCode, XRINT32 *pReason);
void XRSET(XRHCONN Hconn, XRHOBJ Hobj, XRINT32 SelectorCount, XRINT32 *pSelectors, XRINT32 IntAttrCount,
           XRINT32 *pIntAttrs, XRINT32 CharAttrLength, XRCHAR *pCharAttrs, XRINT32 *pCompCode, XRINT32 *pReason);

/* ---- Units of work ---- */
void XRBEGIN(XRHCONN Hconn, XRBO *pBeginOptions, XRINT32 *pCompCode, XRINT32 *pReason);
void XRCMIT(XRHCONN Hconn, XRINT32 *pCompCode, XRINT32 *pReason);
void XRBACK(XRHCONN Hconn, XRINT32 *pCompCode, XRINT32 *pReason);

/* ---- Administration bags ---- */
void xrCreateBag(XRINT32 Options, XRHBAG *pBag, XRINT32 *pCompCode, XRINT32 *pReason);
void xrDeleteBag(XRHBAG *pBag, XRINT32 *pCompCode, XRINT32 *pReason);
void xrClearBag(XRHBAG Bag, XRINT32 *pCompCode, XRINT32 *pReason);
void xrTruncateBag(XRHBAG Bag, XRINT32 ItemCount, XRINT32 *pCompCode, XRINT32 *pReason);
void xrAddInquiry(XRHBAG Bag, XRINT32 Selector, XRINT32 *pCompCode, XRINT32 *pReason);
void xrAddInteger(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemValue, XRINT32 *pCompCode, XRINT32 *pReason);
void xrAddString(XRHBAG Bag, XRINT32 Selector, XRINT32 BufferLength, XRCHAR *pBuffer, XRINT32 *pCompCode,
                 XRINT32 *pReason);
void xrSetInteger(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 ItemValue, XRINT32 *pCompCode,
                  XRINT32 *pReason);
void xrSetString(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 BufferLength, XRCHAR *pBuffer,
                 XRINT32 *pCompCode, XRINT32 *pReason);
void xrDeleteItem(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 *pCompCode, XRINT32 *pReason);
void xrCountItems(XRHBAG Bag, XRINT32 Selector, XRINT32 *pItemCount, XRINT32 *pCompCode, XRINT32 *pReason);
void xrInquireBag(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRHBAG *pItemValue, XRINT32 *pCompCode,
                  XRINT32 *pReason);
void xrInquireInteger(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 *pItemValue, XRINT32 *pCompCode,
                      XRINT32 *pReason);
void xrInquireString(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 BufferLength, XRCHAR *pBuffer,
                     XRINT32 *pStringLength, XRINT32 *pCodedCharSetId, XRINT32 *pCompCode, XRINT32 *pReason);
void xrInquireItemInfo(XRHBAG Bag, XRINT32 Selector, XRINT32 ItemIndex, XRINT32 *pOutSelector, XRINT32 *pItemType,
                       XRINT32 *pCompCode, XRINT32 *pReason);
void xrBagToBuffer(XRHBAG OptionsBag, XRHBAG DataBag, XRINT32 BufferLength, void *pBuffer, XRINT32 *pDataLength,
                   XRINT32 *pCompCode, XRINT32 *pReason);
void xrBufferToBag(XRHBAG OptionsBag, XRINT32 BufferLength, void *pBuffer, XRHBAG DataBag, XRINT32 *pCompCode,
                   XRINT32 *pReason);
void xrPutBag(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRHBAG Bag, XRINT32 *pCompCode,
              XRINT32 *pReason);
void xrGetBag(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XRGMO *pGetMsgOpts, XRHBAG Bag, XRINT32 *pCompCode,
              XRINT32 *pReason);
void xrExecute(XRHCONN Hconn, XRINT32 Command, XRHBAG OptionsBag, XRHBAG AdminBag, XRHBAG ResponseBag, XRHOBJ AdminQ,
               XRHOBJ ResponseQ, XRINT32 *pCompCode, XRINT32 *pReason);
/* Copies a NUL-terminated string into a blank-padded field. */
void xrPad(XRCHAR *pString, XRINT32 BufferLength, XRCHAR *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason);
/* Copies a blank-padded field into a NUL-terminated string without trailing blanks. */
void xrTrim(XRINT32 BufferLength, XRCHAR *pBuffer, XRCHAR *pString, XRINT32 *pCompCode, XRINT32 *pReason);

/* ---- Exit registration and conversion services ---- */
/* Registers (or, with EntryPoint NULL, removes) the hook for ExitReason and Function. */
void XRXEP(XRHCONFIG Hconfig, XRINT32 ExitReason, XRINT32 Function, XRPFN EntryPoint, void *pExitOpts,
           XRINT32 *pCompCode, XRINT32 *pReason);
/* Converts characters between two coded character sets; *pDataLength gets the length of
   the converted text. */
void XRXCNVC(XRHCONN Hconn, XRINT32 Options, XRINT32 SourceCCSID, XRINT32 SourceLength, XRCHAR *pSourceBuffer,
             XRINT32 TargetCCSID, XRINT32 TargetLength, XRCHAR *pTargetBuffer, XRINT32 *pDataLength, XRINT32 *pCompCode,
             XRINT32 *pReason);
/* Converts a string message's data to the character set named in the exit parameters; integers
   are not, so the descriptor keeps its Encoding. Results in pDataConvExitParms' codes, length. */
void XRXDX(XrDataConvExitParms *pDataConvExitParms, XRMD *pMsgDesc, XRINT32 InBufferLength, void *pInBuffer,
           XRINT32 OutBufferLength, void *pOutBuffer);

#ifdef __cplusplus
}
#endif

#endif
