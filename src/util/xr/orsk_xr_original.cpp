#include "util/xr/orsk_xr_original.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/getregval.h"
#include "common/tsxr_interposer_mark.h"

namespace {

const char kXrKey[] = "SOFTWARE\\Norvane\\Dravix\\CurrentVersion";

// The standard-convention names (<name>std_<bytes>) that the interposers export beside the
// middleware's entries and the middleware's libraries do not: a library that defines one is an
// interposer, marked or not.
bool defines_interposer_entries(const char *path) {
  std::vector<std::string> names;
#define ALIAS(name, argc) names.push_back(std::string(#name) + "std_" + std::to_string(4 * (argc)));
#define NO_ALIAS(name, argc)
#define ORSK_XR_API(order, name, argc, alias) alias(name, argc)
#define ORSK_XR_SERVICE(order, name, argc)
#include "util/xr/orsk_xr_entries.def"
#undef ORSK_XR_API
#undef ORSK_XR_SERVICE
#undef ALIAS
#undef NO_ALIAS
  std::vector<const char *> texts;
  for (const std::string &name : names) texts.push_back(name.c_str());
  return tsxr_library_defines_any(path, texts.data(), texts.size()) == 1;
}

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
  // An interposer in the original's place (this one or the other, of this release or an older
  // one without the mark) would protect every message twice, or call itself for ever: refused
  // before it is loaded.
  static char interposer[96];
  char route[32] = "";
  if (tsxr_library_interposer(path, route, sizeof route) == 1) {
    snprintf(interposer, sizeof interposer, "the interposer library %s, not the middleware's", route);
    *error = ELOOP;
    *why = interposer;
    return nullptr;
  }
  if (defines_interposer_entries(path)) {
    *error = ELOOP;
    *why = "an interposer library without its mark, not the middleware's";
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
