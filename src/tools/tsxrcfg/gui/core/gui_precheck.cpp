#include "tools/tsxrcfg/gui/core/gui_precheck.h"

#include "tools/tsxrcfg/common/cfg_process.h"
#include "util/version/tsxr_version.h"

namespace {

constexpr tsxr_u32 kServerLibraryInUse = TSXR_XRT(2101);
constexpr tsxr_u32 kClientLibraryInUse = TSXR_XRT(2841);

std::string library(const ConfigureFacts &f, const char *relative) { return f.middleware_path + "/" + relative; }

}  // namespace

bool gui_configure_prechecks(GuiComponent c, const ConfigureFacts &f, GuiDialogs *dialogs) {
  if (c == GuiComponent::server) {
    // From 5.3.0.0 on the middleware takes the product as an API exit: its library is not
    // replaced, so nobody needs to stop using it.
    if (!f.level_5300) {
      const std::string server_library = library(f, GUI_XR_SERVER_LIBRARY);
      const tsxr_u32 in_use = f.module_in_use(server_library.c_str());
      if (in_use == 1) {
        dialogs->show_error({kServerLibraryInUse, {}});
        return false;
      }
      if (in_use != 0) {
        // A refused library path is named.
        dialogs->show_error({in_use, cfg_module_path_refused(in_use) ? std::vector<std::string>{server_library}
                                                                     : std::vector<std::string>{}});
        return false;
      }
    }
    if (f.debug) dialogs->show_debug(f.level_5300 ? GUI_DEBUG_NO_SWAP : GUI_DEBUG_LIBRARY_FREE);
  } else if (c == GuiComponent::client) {
    // A failed walk counts as a library nobody uses.
    if (f.module_in_use(library(f, GUI_XR_CLIENT_LIBRARY).c_str()) == 1) {
      dialogs->show_error({kClientLibraryInUse, {}});
      return false;
    }
  }
  if (const tsxr_u32 rc = f.load_state()) {
    dialogs->show_error({rc, {}});
    return false;
  }
  return true;
}

bool gui_xr_level_5300() {
  XrVersion level{0, 0, 0, 0};
  if (!orsk_util_get_xr_version(&level)) level = {0, 0, 0, 0};
  const XrVersion floor{5, 3, 0, 0};
  return orsk_util_version_compare(&level, &floor) >= 0;
}
