// The exports' shape: every export initialises first with its own completion and reason codes
// (its last two arguments) and returns at once when that fails; then the secured exports take
// the original's entry in an exempt process and their secured verb otherwise, the others
// always the original's entry.
#pragma once

#include <tuple>

#include "cclient/cclient.h"
#include "util/route/orsk_sysprog.h"

// Initialises for an export called with args; false when the call must end now (its codes
// then say 2/2109). Codes the caller gave no room for go to local ones.
template <typename... A>
bool tsxr_client_ready(A... args) {
  auto all = std::make_tuple(args...);
  constexpr size_t n = sizeof...(A);
  XRINT32 cc = 0, rc = 0;
  XRINT32 *pcc = std::get<n - 2>(all) ? std::get<n - 2>(all) : &cc;
  XRINT32 *prc = std::get<n - 1>(all) ? std::get<n - 1>(all) : &rc;
  tsxr_client_init(pcc, prc);
  return *pcc == XRCC_OK;
}

#define CCLIENT_SECURED_EXPORT(name, argc, ...)          \
  extern "C" void name(ORSK_XR_PARAMS_##argc(name)) {    \
    if (!tsxr_client_ready(ORSK_XR_ARGS_##argc)) return; \
    if (is_system_program() == 1)                        \
      tsxr_client_original()->name(ORSK_XR_ARGS_##argc); \
    else                                                 \
      __VA_ARGS__;                                       \
  }

#define CCLIENT_PASSED_EXPORT(name, argc)                                                          \
  extern "C" void name(ORSK_XR_PARAMS_##argc(name)) {                                              \
    if (tsxr_client_ready(ORSK_XR_ARGS_##argc)) tsxr_client_original()->name(ORSK_XR_ARGS_##argc); \
  }
