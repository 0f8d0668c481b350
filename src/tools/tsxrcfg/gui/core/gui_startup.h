// What the GUI finds at start-up: the middleware's level and installed parts, the
// access-management runtime, the product and its Java runtime.
#pragma once

#include <string>

#include "common/tsxr.h"
#include "tools/tsxrcfg/common/cfg_xr.h"

#define GUI_XR_KEY CFG_XR_KEY
#define GUI_XR_COMPONENTS_KEY CFG_XR_COMPONENTS_KEY
#define GUI_XR_JMS_EXTENSION_KEY CFG_XR_JMS_EXTENSION_KEY
#define GUI_JAVA_RUNTIME_KEY "SOFTWARE\\Kestova\\Norvane Kestova Tessaral for Verolune Java Runtime\\5.1"

struct GuiStartup {
  std::string middleware_path;
  std::string runtime_path;
  std::string install_path;
  std::string java_runtime_path;  // empty when the product's Java runtime is missing
  bool api_exit_mode = true;
  tsxr_u32 version = 5;
  tsxr_u32 release = 30;
  bool server_installed = false;
  bool client_installed = false;
  bool jms_installed = false;
};

// The middleware level gate. false when the level is below 5.21; otherwise the recorded
// version and release (version 6 and later are recorded as 5.30) and the API-exit mode.
bool gui_middleware_level(tsxr_u32 version, tsxr_u32 release, GuiStartup *s);

// Reads everything. 0, or the catalog id that ends start-up: KLXDT2401E (the runtime is
// not located; logged, not shown), KLXDT2090W, KLXDT2089W, KLXDT2002W or KLXDT2091W.
tsxr_u32 gui_read_startup(GuiStartup *s);
