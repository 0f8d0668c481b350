// The checks a configure task makes before its wizard: the middleware library in use by
// running processes (the server library only below middleware level 5.3.0.0, the client
// library at every level), the debug switch's note, and the state file's load.
#pragma once

#include <functional>
#include <string>

#include "tools/tsxrcfg/gui/core/gui_dialogs.h"
#include "tools/tsxrcfg/gui/core/gui_tasks.h"

// The libraries, under the middleware's path.
#define GUI_XR_SERVER_LIBRARY "lib/libxrm.so.1"
#define GUI_XR_CLIENT_LIBRARY "lib/libxric32.so.1"

// The debug switch's notes before the server wizard.
#define GUI_DEBUG_LIBRARY_FREE "XRM.dll is not loaded in the system..."
#define GUI_DEBUG_NO_SWAP "XR is 5.3 or later - no need to replace xrm.dll"

struct ConfigureFacts {
  std::string middleware_path;
  bool debug = false;      // the debug switch file was there at start-up
  bool level_5300 = true;  // the middleware is level 5.3.0.0 or later
  // cfg_module_in_use: 1 in use, 0 not, CFG_MODULE_WALK_FAILED when the walk failed.
  std::function<tsxr_u32(const char *)> module_in_use;
  // cfg_state_load: 0, or the catalog id of the failure.
  std::function<tsxr_u32()> load_state;
};

// true: the wizard may start. Otherwise the reason was shown.
bool gui_configure_prechecks(GuiComponent c, const ConfigureFacts &facts, GuiDialogs *dialogs);

// The installed middleware level is 5.3.0.0 or later; a level that cannot be read counts
// as 0.0.0.0.
bool gui_xr_level_5300();
