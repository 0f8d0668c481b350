#include "util/xr/orsk_xr_original.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "common/getregval.h"
#include "common/tsxr_interposer_mark.h"

namespace {

const char kXrKey[] = "SOFTWARE\\Norvane\\Dravix\\CurrentVersion";

}  // namespace

void *orsk_xr_load_original(const char *file, char *path, size_t path_size, int *error, const char **why) {
  char *xr_path = tsxr_reg_get_string(kXrKey, "FilePath");
  if (!xr_path || !xr_path[0]) {
    free(xr_path);
    snprintf(path, path_size, "%s", file);
    *error = ENOENT;
    *why = "the middleware's FilePath is not in the registry";
    return nullptr;
  }
  const int length = snprintf(path, path_size, "%s/lib/%s", xr_path, file);
  free(xr_path);
  if (length < 0 || (size_t)length >= path_size) {
    *error = ENAMETOOLONG;
    *why = "the path is too long";
    return nullptr;
  }
  if (access(path, F_OK) != 0) {
    *error = errno;
    *why = "no such file";
    return nullptr;
  }
  // An interposer in the original's place (this one or the other) would protect every message
  // twice, or call itself for ever: refused before it is loaded.
  static char interposer[96];
  char route[32] = "";
  if (tsxr_library_interposer(path, route, sizeof route) == 1) {
    snprintf(interposer, sizeof interposer, "the interposer library %s, not the middleware's", route);
    *error = ELOOP;
    *why = interposer;
    return nullptr;
  }
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char *text = dlerror();
    *error = ENOEXEC;
    *why = text ? text : "cannot be loaded";
  }
  return module;
}
