// The secured exports: the verbs the exit's hooks secure.
#include "cclient/client_exports.h"

// Each line defines an exported C function that initialises first and then takes one of two
// routes. When is_system_program() is 1, the original's entry gets the arguments unchanged.
// Otherwise the expression written here runs; the connects share SEC_XRCONN_XRCONNX, whose first
// argument is 1 for XRCONNX and 0 otherwise.
CCLIENT_SECURED_EXPORT(XROPEN, 6, orsk_xr_with_codes(SEC_XROPEN, a0, a1, a2, a3, a4, a5))
CCLIENT_SECURED_EXPORT(XRGET, 9, orsk_xr_with_codes(SEC_XRGET, a0, a1, a2, a3, a4, a5, a6, a7, a8))
CCLIENT_SECURED_EXPORT(XRPUT, 8, orsk_xr_with_codes(SEC_XRPUT, a0, a1, a2, a3, a4, a5, a6, a7))
CCLIENT_SECURED_EXPORT(XRCLOSE, 5, orsk_xr_with_codes(SEC_XRCLOSE, a0, a1, a2, a3, a4))
CCLIENT_SECURED_EXPORT(XRCONN, 4, orsk_xr_with_codes(SEC_XRCONN_XRCONNX, 0, a0, (XRCNO *)nullptr, a1, a2, a3))
CCLIENT_SECURED_EXPORT(XRCONNX, 5, orsk_xr_with_codes(SEC_XRCONN_XRCONNX, 1, a0, a1, a2, a3, a4))
CCLIENT_SECURED_EXPORT(XRDISC, 3, orsk_xr_with_codes(tsxr_client_disc, a0, a1, a2))
CCLIENT_SECURED_EXPORT(XRPUT1, 8, orsk_xr_with_codes(SEC_XRPUT1, a0, a1, a2, a3, a4, a5, a6, a7))
CCLIENT_SECURED_EXPORT(zrtXRCONN, 4, orsk_xr_with_codes(SEC_XRCONN_XRCONNX, 0, a0, (XRCNO *)nullptr, a1, a2, a3))
