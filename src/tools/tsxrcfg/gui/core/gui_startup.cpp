/*
 * Fills one GuiStartup from the registry: the middleware's level and parts, then the runtime's and
 * the product's paths. gui_read_startup works in a fixed order and returns at the first finding
 * that ends start-up, so after a nonzero result the structure may be only partly filled. The level
 * gate has to run before the JMS test, which picks its registry key by the release the gate
 * recorded.
 */
#include "tools/tsxrcfg/gui/core/gui_startup.h"

#include <stdlib.h>
#include <strings.h>

#include <memory>

#include "config/tsxr_compat.h"

namespace {

// A registry text as a string; false when it is missing.
bool reg_text(const char *key, const char *name, std::string *value) {
  // The returned string is owned here and released with free on every return.
  std::unique_ptr<char, decltype(&free)> text(tsxr_reg_get_string(key, name), free);
  if (!text) return false;
  *value = text.get();
  return true;
}

}  // namespace

bool gui_middleware_level(tsxr_u32 version, tsxr_u32 release, GuiStartup *s) {
  // For example, 6.1 is recorded as 5.30 with API-exit mode on, 5.25 stays 5.25 with it off, and
  // 5.20 is refused with s untouched.
  if (version >= 6) {
    s->api_exit_mode = true;
    s->version = 5;
    s->release = 30;
    return true;
  }
  if (version < 5 || release < 21) return false;
  s->version = 5;
  s->release = release;
  s->api_exit_mode = release >= 30;
  return true;
}

tsxr_u32 gui_read_startup(GuiStartup *s) {
  if (tsxr_find_ts_runtime() != 0) return TSXR_XRT(2401);
  if (!reg_text(GUI_XR_KEY, "FilePath", &s->middleware_path)) return TSXR_XRT(2090);
  int error_version = 0, error_release = 0;
  tsxr_u32 version = tsxr_reg_get_dword(GUI_XR_KEY, "XRServerVersion", &error_version);
  tsxr_u32 release = tsxr_reg_get_dword(GUI_XR_KEY, "XRServerRelease", &error_release);
  if (error_version || error_release || !gui_middleware_level(version, release, s)) return TSXR_XRT(2090);

  s->server_installed = cfg_xr_component_installed("Server");
  s->client_installed = cfg_xr_component_installed("Local Clients\\Windows NT Client");
  // Before 5.30, Java messaging came as a product extension of its own.
  s->jms_installed =
      s->release < 30 ? cfg_reg_key_exists(GUI_XR_JMS_EXTENSION_KEY) : cfg_xr_component_installed("JavaMsg");

  // The current runtime keeps its Path beside its versioned key, older ones under theirs.
  const char *runtime_key = tsxr_ts_runtime_level == TSXR_TS_LEVEL_CURRENT ? TSXR_TS_RUNTIME_KEY : tsxr_ts_runtime_key;
  if (!runtime_key || !reg_text(runtime_key, "Path", &s->runtime_path)) return TSXR_XRT(2089);
  std::string configured;
  // A missing Configured value passes; only "no", in any letter case, ends start-up.
  if (reg_text(runtime_key, "Configured", &configured) && strcasecmp(configured.c_str(), "no") == 0)
    return TSXR_XRT(2002);
  if (!reg_text(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE, &s->install_path)) return TSXR_XRT(2091);
  // The Java runtime is optional: without it the path is emptied and start-up still succeeds.
  if (!reg_text(GUI_JAVA_RUNTIME_KEY, TSXR_INSTALL_PATH_VALUE, &s->java_runtime_path)) s->java_runtime_path.clear();
  return 0;
}
