// Tool start-up, administrator check and catalog texts.
#include "tools/tsxrcfg/common/cfg_tool.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "common/getregval.h"
#include "config/tsxr_compat.h"
#include "trace/tsxr_svc.h"

namespace {

std::string g_install_path;
std::string g_routing_path;
char *g_last_text = nullptr;

// The administration interface of this tool and of the programs it starts works on the
// access-management runtime's configuration, whose policy store the daemon reads too, unless
// TSXR_AM_CONFIG names another. The runtime's location is not kept for the tool.
void point_admin_api_at_runtime() {
  if (getenv("TSXR_AM_CONFIG")) return;
  bool located_before = tsxr_ts_runtime_level != TSXR_TS_LEVEL_NONE;
  if (tsxr_find_ts_runtime() == 0 && tsxr_ts_conf_path) setenv("TSXR_AM_CONFIG", tsxr_ts_conf_path, 0);
  if (!located_before) tsxr_free_ts_runtime();
}

}  // namespace

int cfg_init_serviceability(const char *missing_text, FILE *stream) {
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (!install || !*install) {
    free(install);
    if (missing_text && stream) {
      fputs(missing_text, stream);
      fflush(stream);
    }
    return 1;
  }
  g_install_path = install;
  free(install);
  // Programs started from here on inherit the install path.
  setenv("TSXRDIR", g_install_path.c_str(), 1);
  point_admin_api_at_runtime();
  g_routing_path = g_install_path + "/etc/tsxr_routing";
  int status = 0;
  tsxr_svc_init(g_routing_path.c_str(), &status);
  return status == 0 ? 0 : 1;
}

const char *cfg_install_path() { return g_install_path.c_str(); }

const char *cfg_routing_path() { return g_routing_path.c_str(); }

int cfg_is_admin() { return geteuid() == 0 ? 1 : 0; }

const char *cfg_msg_text(tsxr_u32 id) {
  if (g_last_text) ts_free(g_last_text);
  int status = 0;
  g_last_text = ts_msg_get_msg(id, &status);
  if (status != 0 || !g_last_text) {
    if (g_last_text) ts_free(g_last_text);
    g_last_text = nullptr;
    return CFG_TEXT_NO_MESSAGE;
  }
  return g_last_text;
}
