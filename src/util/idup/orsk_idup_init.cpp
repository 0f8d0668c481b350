// Binding of the IDUP mechanism library.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/getregval.h"
#include "trace/tsxr_svc.h"
#include "util/idup/orsk_idup.h"
#include "util/login/tsxr_ilogin.h"

// Takes the toolkit's install path from the registry, loads the mechanism library beneath it and
// looks up each entry point by name. The results gather in a local table that replaces this global
// only after a successful load, so a failed call leaves earlier bindings untouched.
IdupEntryTable orsk_idup_table;

namespace {
// The library's path: absolute, under the toolkit's install tree, never searched for.
std::string library_path(const char *library_name, std::string *problem) {
  char *install = tsxr_reg_get_string(TSXR_TOOLKIT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (install == nullptr || install[0] != '/') {
    free(install);
    *problem = "the toolkit's install path is missing from the registry or not absolute";
    // The empty path tells orsk_idup_init to skip dlopen and report the problem text.
    return "";
  }
  std::string path = std::string(install) + "/lib/" + library_name;
  free(install);
  return path;
}
}  // namespace

int orsk_idup_init(void) {
  IdupEntryTable table = {};
  table.toolkit_version = ORSK_IDUP_TOOLKIT_VERSION;
  table.library_name = table.toolkit_version == 6 ? ORSK_IDUP_LIBRARY_V6 : ORSK_IDUP_LIBRARY_V7;
  std::string problem;
  std::string path = library_path(table.library_name, &problem);
  void *handle = nullptr;
  if (!path.empty()) {
    // RTLD_NOW makes unresolved functions fail here, not at first call; RTLD_LOCAL keeps the
    // library's symbols out of later loads' lookups.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char *error = dlerror();
      // Copied at once, because a later dl call may overwrite dlerror's text.
      problem = std::string(error ? error : "unknown error").substr(0, 1023);
    }
  }
  if (handle == nullptr) {
    const char *shown = path.empty() ? table.library_name : path.c_str();
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_AXESPECIFIC, TSXR_SEV_ERROR, TSXR_XRM(1901), "%s%s", shown,
             problem.c_str());
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "Unable to load %s, reason = [%s]", shown, problem.c_str());
    return 0;
  }
// A missing name gives NULL without failing the bind, so test an entry before calling it.
#define ORSK_IDUP_BIND(name) table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, #name));
  ORSK_IDUP_ENTRY_POINTS(ORSK_IDUP_BIND)
#undef ORSK_IDUP_BIND
  orsk_idup_table = table;
  return 1;
}
