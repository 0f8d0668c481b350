// Secured get: the exit's get hooks around the middleware's get, which never converts (what it
// reads may be a protected message only the after hook can read); then the conversion the
// caller asked for, when the core finds it needed, done here on the unprotected message.
#include <algorithm>

#include "axe/kiro_axe.h"
#include "cclient/axe_emu.h"
#include "cclient/client_dataconv.h"
#include "util/protect/orsk_walk.h"

void SEC_XRGET(XRHCONN Hconn, XRHOBJ Hobj, XRMD *pMsgDesc, XRGMO *pGetMsgOpts, XRINT32 BufferLength, void *pBuffer,
               XRINT32 *pDataLength, XRINT32 *pCompCode, XRINT32 *pReason) {
  XRMD *md = pMsgDesc;
  XRGMO *gmo = pGetMsgOpts;
  void *buffer = pBuffer;
  XRINT32 *data_length = pDataLength;
  // The conversion the caller asks for: its options and the target it set in its descriptor.
  const XRINT32 options = pGetMsgOpts ? pGetMsgOpts->Options : 0;
  const XRINT32 requested_encoding = pMsgDesc ? pMsgDesc->Encoding : 0;
  const XRINT32 requested_ccsid = pMsgDesc ? pMsgDesc->CodedCharSetId : 0;
  XRINT32 qmgr_ccsid = 0;
  auto hook = [&](XR_GET_EXIT *fn) {
    return [&, fn](XrExitParms *parms) {
      fn(parms, nullptr, &Hconn, &Hobj, &md, &gmo, &BufferLength, &buffer, &data_length, pCompCode, pReason);
    };
  };
  auto after = [&](XrExitParms *parms) {
    hook(kiro_axe_get_after)(parms);
    if (const AxeConnState *state = kiro_axe_state(parms)) qmgr_ccsid = state->qmgr_ccsid;
  };
  auto call = [&](XrExitParms *) {
    if (gmo) gmo->Options &= ~XRGMO_CONVERT;
    orsk_xr_entries()->XRGET(Hconn, Hobj, md, gmo, BufferLength, buffer, data_length, pCompCode, pReason);
    if (gmo && (options & XRGMO_CONVERT)) gmo->Options |= XRGMO_CONVERT;
  };
  tsxr_client_run_secured(Hconn, pCompCode, pReason, hook(kiro_axe_get_before), call, after);
  // Only a message delivered whole is converted, as the middleware converts: one that did
  // not fit is left as read, with the middleware's codes and length (and stays on its queue
  // unless truncation was accepted).
  if (*pCompCode == XRCC_FAILED || !(options & XRGMO_CONVERT) || !pMsgDesc || !pDataLength || !pBuffer ||
      *pDataLength > BufferLength)
    return;
  const XRINT32 input_length = std::max<XRINT32>(0, *pDataLength);
  unsigned char *message = static_cast<unsigned char *>(pBuffer);
  if (!orsk_received_needs_conversion(Hconn, qmgr_ccsid, pMsgDesc, message, input_length, requested_encoding,
                                      requested_ccsid))
    return;
  XRINT32 converted = BufferLength;
  if (convert_data(qmgr_ccsid, requested_encoding, requested_ccsid, pMsgDesc, message, input_length, message,
                   &converted) != 0) {
    // The message has left its queue: it is delivered as it arrived, with a warning.
    *pCompCode = XRCC_WARNING;
    *pReason = XRRC_FORMAT_ERROR;
    return;
  }
  *pDataLength += converted - input_length;
  if (converted > BufferLength && *pCompCode == XRCC_OK) {
    *pCompCode = XRCC_WARNING;
    *pReason = XRRC_CONVERTED_MSG_TOO_BIG;
  }
}
