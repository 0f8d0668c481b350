// The secured verbs of an interposer library: what its exports of the same names call in a
// process that is not exempt, with exactly the middleware's arguments. Each interposer (the
// server library secxrm, the client library secxric32) defines them over the core.
#pragma once

#include "xrc.h"

void SEC_XROPEN(XRHCONN Hconn, XROD *pObjDesc, XRINT32 Options, XRHOBJ *pHobj, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRCLOSE(XRHCONN Hconn, XRHOBJ *pHobj, XRINT32 Options, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRPUT(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
               void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRPUT1(XRHCONN Hconn, XROD *pObjDesc, XRMD *pMsgDesc, XrPutMsgOptions *pPutMsgOpts, XRINT32 BufferLength,
                void *pBuffer, XRINT32 *pCompCode, XRINT32 *pReason);
void SEC_XRGET(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XRGMO *pGetMsgOpts, XRINT32 BufferLength, void *pBuffer,
               XRINT32 *pDataLength, XRINT32 *pCompCode, XRINT32 *pReason);
