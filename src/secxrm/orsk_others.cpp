// The exports that always go to the original's entry: the calls this library does not secure
// (zrtXRCONNX included, never secured), and the exit registration and conversion services
// that API exits and conversion exits linked against the server library call.
#include "secxrm/secxrm.h"

SECXRM_PASSED_EXPORT(XRINQ, 10)
SECXRM_PASSED_EXPORT(XRBACK, 3)
SECXRM_PASSED_EXPORT(XRCMIT, 3)
SECXRM_PASSED_EXPORT(XRBEGIN, 4)
SECXRM_PASSED_EXPORT(zrtXRCONNX, 5)
SECXRM_PASSED_EXPORT(XRSET, 10)
SECXRM_PASSED_EXPORT(xrAddInquiry, 4)
SECXRM_PASSED_EXPORT(xrAddInteger, 5)
SECXRM_PASSED_EXPORT(xrAddString, 6)
SECXRM_PASSED_EXPORT(xrBagToBuffer, 7)
SECXRM_PASSED_EXPORT(xrBufferToBag, 6)
SECXRM_PASSED_EXPORT(xrClearBag, 3)
SECXRM_PASSED_EXPORT(xrCountItems, 5)
SECXRM_PASSED_EXPORT(xrCreateBag, 4)
SECXRM_PASSED_EXPORT(xrDeleteBag, 3)
SECXRM_PASSED_EXPORT(xrDeleteItem, 5)
SECXRM_PASSED_EXPORT(xrExecute, 9)
SECXRM_PASSED_EXPORT(xrGetBag, 7)
SECXRM_PASSED_EXPORT(xrInquireBag, 6)
SECXRM_PASSED_EXPORT(xrInquireInteger, 6)
SECXRM_PASSED_EXPORT(xrInquireItemInfo, 7)
SECXRM_PASSED_EXPORT(xrInquireString, 9)
SECXRM_PASSED_EXPORT(xrPad, 5)
SECXRM_PASSED_EXPORT(xrPutBag, 7)
SECXRM_PASSED_EXPORT(xrSetInteger, 6)
SECXRM_PASSED_EXPORT(xrSetString, 7)
SECXRM_PASSED_EXPORT(xrTrim, 5)
SECXRM_PASSED_EXPORT(xrTruncateBag, 4)
SECXRM_PASSED_EXPORT(XRXCNVC, 11)
SECXRM_PASSED_EXPORT(XRXDX, 6)

// An API exit that the original loads registers its hooks with the original.
extern "C" void XRXEP(XRHCONFIG Hconfig, XRINT32 ExitReason, XRINT32 Function, XRPFN EntryPoint, void *pExitOpts,
                      XRINT32 *pCompCode, XRINT32 *pReason) {
  secxrm_init();
  if (auto original = secxrm_original_xrxep()) {
    original(Hconfig, ExitReason, Function, EntryPoint, pExitOpts, pCompCode, pReason);
    return;
  }
  *pCompCode = XRCC_FAILED;
  *pReason = XRRC_UNEXPECTED_ERROR;
}

extern "C" void xrmSetExitEnvironment(XRINT32 Environment) {
  secxrm_init();
  if (auto original = secxrm_original_set_exit_environment()) original(Environment);
}
