// promptmode: switches interactive login on or off (the product's registry value
// interactivelogon, which the interceptors read when they start). Exits 0 when the value was
// written, 1 otherwise.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/getregval.h"
#include "tools/tsxrcfg/common/cfg_tool.h"
#include "trace/tsxr_svc.h"
#include "util/login/tsxr_ilogin.h"

#define LOGINSWITCH_MSG_USAGE TSXR_XRT(2403)
#define LOGINSWITCH_MSG_ON_FAILED TSXR_XRT(2404)   // KLXDT2404E
#define LOGINSWITCH_MSG_OFF_FAILED TSXR_XRT(2405)  // KLXDT2405E

namespace {

int loginswitch_set(const char *value, tsxr_u32 failed_id) {
  if (tsxr_reg_set_string(TSXR_PRODUCT_KEY, TSXR_ILOGIN_SWITCH, value) == 1) return 0;
  TSXR_LOG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, TSXR_SEV_ERROR, failed_id, "");
  return 1;
}

int loginswitch_set_on() { return loginswitch_set("1", LOGINSWITCH_MSG_ON_FAILED); }
int loginswitch_set_off() { return loginswitch_set("0", LOGINSWITCH_MSG_OFF_FAILED); }

int loginswitch_main(int argc, char **argv) {
  // The message library converts its texts for this code set.
  setenv("QEV_CODESET", "DOS", 1);
  if (cfg_init_serviceability() != 0) {
    printf("Can't initialize serviceability\n");
    return 1;
  }
  if (argc >= 2 && strcmp(argv[1], "on") == 0) return loginswitch_set_on();
  if (argc >= 2 && strcmp(argv[1], "off") == 0) return loginswitch_set_off();
  TSXR_LOG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, TSXR_SEV_ERROR, LOGINSWITCH_MSG_USAGE, "");
  return 1;
}

}  // namespace

int main(int argc, char **argv) { return loginswitch_main(argc, argv); }
