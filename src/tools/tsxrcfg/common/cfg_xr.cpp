/*
 * Answers yes-or-no questions about the local machine's registry; a key that cannot be opened
 * gives the same false as an absent one.
 */
#include "tools/tsxrcfg/common/cfg_xr.h"

#include <stdlib.h>
#include <strings.h>

#include "common/getregval.h"
#include "xreg.h"

bool cfg_reg_key_exists(const char *key) {
  xreg_key *k = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, key, XREG_ACCESS_READ, &k) != XREG_OK) return false;
  xreg_close_key(k);
  return true;
}

bool cfg_xr_component_installed(const char *value_name) {
  char *value = tsxr_reg_get_string(CFG_XR_COMPONENTS_KEY, value_name);
  // A null value must not reach strcasecmp.
  const bool installed = value && strcasecmp(value, "installed") == 0;
  free(value);
  return installed;
}
