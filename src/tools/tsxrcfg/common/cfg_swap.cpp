#include "cfg_swap.h"

#include <stdlib.h>
#include <string.h>

#include "getregval.h"
#include "tsxr.h"
#include "tsxr_interposer_mark.h"

int cfg_is_interceptor_library(const std::string &path) { return tsxr_library_interposer(path.c_str(), nullptr, 0); }

CfgSwapState cfg_swap_state(const std::string &library_path, const char *registry_value) {
  int interceptor = cfg_is_interceptor_library(library_path);
  if (interceptor < 0) return CfgSwapState::unknown;
  char *value = tsxr_reg_get_string(TSXR_PRODUCT_KEY, registry_value);
  bool recorded = value && strcmp(value, "yes") == 0;
  free(value);
  if (interceptor == 1) return recorded ? CfgSwapState::in_place : CfgSwapState::interrupted;
  return recorded ? CfgSwapState::interrupted : CfgSwapState::not_in_place;
}
