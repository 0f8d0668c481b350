// The library swapper.
#include "libswap.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cfg_files.h"
#include "cfg_qmgr.h"
#include "cfg_tool.h"
#include "getregval.h"
#include "ts_svc.h"

namespace {

// Prints a catalog text with up to three texts for its %s, ending its line.
void print(tsxr_u32 id, const char *a = nullptr, const char *b = nullptr, const char *c = nullptr) {
  if (c)
    ts_printf(id, "%s%s%s", a, b, c);
  else if (b)
    ts_printf(id, "%s%s", a, b);
  else if (a)
    ts_printf(id, "%s", a);
  else
    ts_printf(id, "");
  fputs("\n", stdout);
  fflush(stdout);
}

std::string folder_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The library exists and may be replaced: a file writable to us in a folder writable to us
// (the swap replaces it through its folder).
bool replaceable(const std::string &path) {
  return access(path.c_str(), W_OK) == 0 && access(folder_of(path).c_str(), W_OK | X_OK) == 0;
}

bool record_state(const LibswapTarget &target, const char *value) {
  return tsxr_reg_set_string(TSXR_PRODUCT_KEY, target.state_value, value) == 1;
}

// Puts the interceptor (or the saved library) in place and records "yes" (or "no"). When the
// record fails, the library that was in place goes back, so that the registry tells the truth.
// 1 ok, 0 after printing why.
int swap_and_record(const LibswapTarget &t, bool interceptor) {
  struct Side {
    const std::string &file;
    tsxr_u32 failed_id;
  };
  const Side in{interceptor ? t.interceptor_path : t.saved_path,
                interceptor ? LIBSWAP_MSG_SWAP_IN_FAILED : LIBSWAP_MSG_SWAP_BACK_FAILED};
  const Side out{interceptor ? t.saved_path : t.interceptor_path,
                 interceptor ? LIBSWAP_MSG_SWAP_BACK_FAILED : LIBSWAP_MSG_SWAP_IN_FAILED};
  const char *library = t.library_path.c_str();
  if (!cfg_copy_file(in.file, t.library_path, CfgCopyMode::replace)) {
    print(in.failed_id, in.file.c_str(), library, library);
    return 0;
  }
  if (record_state(t, interceptor ? "yes" : "no")) return 1;
  print(LIBSWAP_MSG_STATE_NOT_SET, t.state_value);
  if (!cfg_copy_file(out.file, t.library_path, CfgCopyMode::replace))
    print(out.failed_id, out.file.c_str(), library, library);
  return 0;
}

}  // namespace

LibswapTarget libswap_target(const char *word) {
  LibswapTarget t;
  if (word && strcmp(word, "cclient") == 0) {
    t.state_value = LIBSWAP_CLIENT_VALUE;
    t.library = "libxric32.so.1";
    t.saved = "liborigxric32.so.1";
    t.interceptor = "libsecxric32.so.1";
  } else {
    t.state_value = LIBSWAP_SERVER_VALUE;
    t.library = "libxrm.so.1";
    t.saved = "liborigxrm.so.1";
    t.interceptor = "libsecxrm.so.1";
  }
  return t;
}

int libswap_build_paths(LibswapTarget *target) {
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  char *xr = install && *install ? tsxr_reg_get_string(CFG_XR_KEY, "FilePath") : nullptr;
  bool ok = install && *install && xr && *xr;
  if (ok) {
    target->library_path = std::string(xr) + "/lib/" + target->library;
    target->saved_path = std::string(xr) + "/lib/" + target->saved;
    target->interceptor_path = std::string(install) + "/lib/" + target->interceptor;
  } else if (!install || !*install) {
    print(LIBSWAP_MSG_NOT_INSTALLED);
  } else {
    print(LIBSWAP_MSG_NO_XR_PATH, CFG_XR_KEY);
  }
  free(install);
  free(xr);
  if (!ok) print(LIBSWAP_MSG_NO_INSTALLATION);
  return ok ? 1 : 0;
}

int libswap_read_state(const LibswapTarget &target) {
  char *value = tsxr_reg_get_string(TSXR_PRODUCT_KEY, target.state_value);
  int state = !value ? -1 : strcmp(value, "yes") == 0 ? 1 : 0;
  free(value);
  return state;
}

int libswap_install(const LibswapTarget &t) {
  int state = libswap_read_state(t);
  if (state != 0) {
    // Never twice: a second swap would save the interceptor over the middleware's library.
    print(state < 0 ? LIBSWAP_MSG_NOT_INSTALLED : LIBSWAP_MSG_ALREADY_SWAPPED);
    return 0;
  }
  if (!replaceable(t.library_path)) {
    print(LIBSWAP_MSG_NOT_WRITABLE, t.library_path.c_str());
    return 0;
  }
  if (access(t.interceptor_path.c_str(), R_OK) != 0) {
    print(LIBSWAP_MSG_NO_INTERCEPTOR);
    return 0;
  }
  if (!cfg_copy_file(t.library_path, t.saved_path, CfgCopyMode::replace)) {
    print(LIBSWAP_MSG_SAVE_FAILED, t.library_path.c_str(), t.saved_path.c_str());
    return 0;
  }
  return swap_and_record(t, true);
}

int libswap_restore(const LibswapTarget &t) {
  int state = libswap_read_state(t);
  if (state != 1) {
    print(state < 0 ? LIBSWAP_MSG_NOT_INSTALLED : LIBSWAP_MSG_NOT_ENABLED);
    return 0;
  }
  if (!replaceable(t.library_path)) {
    print(LIBSWAP_MSG_NOT_WRITABLE, t.library_path.c_str());
    return 0;
  }
  return swap_and_record(t, false);
}

int libswap_main(int argc, char **argv) {
  if (cfg_init_serviceability(CFG_TEXT_NO_INSTALL_PATH_DLLSWAP, stderr) != 0) {
    printf("Can't initialize serviceability.\n");
    return 1;
  }
  if (argc < 3 || strcmp(argv[1], "?") == 0) {
    print(LIBSWAP_MSG_USAGE);
    return 1;
  }
  LibswapTarget target = libswap_target(argv[2]);
  if (!libswap_build_paths(&target)) return 1;
  if (strcmp(argv[1], "-config") == 0) {
    if (!libswap_install(target)) {
      print(LIBSWAP_MSG_ENABLE_FAILED);
      return 1;
    }
    print(LIBSWAP_MSG_ENABLED);
  } else if (strcmp(argv[1], "-unconfig") == 0) {
    if (!libswap_restore(target)) {
      print(LIBSWAP_MSG_DISABLE_FAILED);
      return 1;
    }
    print(LIBSWAP_MSG_DISABLED);
  }
  return 0;
}
