#include "orsk_xr_original.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "getregval.h"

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
  void *module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char *text = dlerror();
    *error = ENOEXEC;
    *why = text ? text : "cannot be loaded";
  }
  return module;
}

int orsk_xr_same_library(const void *own, const void *entry) {
  Dl_info own_info{}, entry_info{};
  if (dladdr(own, &own_info) == 0 || dladdr(entry, &entry_info) == 0) return 0;
  return own_info.dli_fbase == entry_info.dli_fbase;
}
