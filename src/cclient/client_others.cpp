// The exports that always go to the original's entry (the calls the hooks do not secure, and
// the middleware's conversion services for applications that call them), and the
// standard-convention names of the exports (<name>std_<bytes>), each calling the plain export
// of the same name so that both take the same route.
#include "cclient/client_exports.h"

CCLIENT_PASSED_EXPORT(XRINQ, 10)
CCLIENT_PASSED_EXPORT(XRBACK, 3)
CCLIENT_PASSED_EXPORT(XRCMIT, 3)
CCLIENT_PASSED_EXPORT(XRBEGIN, 4)
CCLIENT_PASSED_EXPORT(zrtXRCONNX, 5)
CCLIENT_PASSED_EXPORT(XRSET, 10)
CCLIENT_PASSED_EXPORT(xrAddInquiry, 4)
CCLIENT_PASSED_EXPORT(xrAddInteger, 5)
CCLIENT_PASSED_EXPORT(xrAddString, 6)
CCLIENT_PASSED_EXPORT(xrBagToBuffer, 7)
CCLIENT_PASSED_EXPORT(xrBufferToBag, 6)
CCLIENT_PASSED_EXPORT(xrClearBag, 3)
CCLIENT_PASSED_EXPORT(xrCountItems, 5)
CCLIENT_PASSED_EXPORT(xrCreateBag, 4)
CCLIENT_PASSED_EXPORT(xrDeleteBag, 3)
CCLIENT_PASSED_EXPORT(xrDeleteItem, 5)
CCLIENT_PASSED_EXPORT(xrExecute, 9)
CCLIENT_PASSED_EXPORT(xrGetBag, 7)
CCLIENT_PASSED_EXPORT(xrInquireBag, 6)
CCLIENT_PASSED_EXPORT(xrInquireInteger, 6)
CCLIENT_PASSED_EXPORT(xrInquireItemInfo, 7)
CCLIENT_PASSED_EXPORT(xrInquireString, 9)
CCLIENT_PASSED_EXPORT(xrPad, 5)
CCLIENT_PASSED_EXPORT(xrPutBag, 7)
CCLIENT_PASSED_EXPORT(xrSetInteger, 6)
CCLIENT_PASSED_EXPORT(xrSetString, 7)
CCLIENT_PASSED_EXPORT(xrTrim, 5)
CCLIENT_PASSED_EXPORT(xrTruncateBag, 4)
CCLIENT_PASSED_EXPORT(XRXCNVC, 11)

// The data-conversion call reports through its exit parameters.
extern "C" void XRXDX(ORSK_XR_PARAMS_6(XRXDX)) {
  XRINT32 cc = 0, rc = 0;
  tsxr_client_init(&cc, &rc);
  if (cc == XRCC_OK) return tsxr_client_original()->XRXDX(ORSK_XR_ARGS_6);
  if (a0) {
    a0->CompCode = cc;
    a0->Reason = rc;
    a0->ExitResponse = XRXDR_CONVERSION_FAILED;
  }
}

#define ALIAS(name, argc) ORSK_XR_DEFINE_STD_ALIAS(name, argc)
#define NO_ALIAS(name, argc)
#define ORSK_XR_API(order, name, argc, alias) alias(name, argc)
#define ORSK_XR_SERVICE(order, name, argc)
#include "util/xr/orsk_xr_entries.def"
