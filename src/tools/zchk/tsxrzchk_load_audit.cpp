// The audit library of the load test's helper (load_helper.h): the helper's loader asks it for
// every name it is about to look for. Until the helper loads the probe, it lets the loader go its
// way (the helper's own libraries); from then on it answers the names of the helper's pairs with
// the paths of their descriptors and every other name with nothing, so that the loader never
// searches a folder. It is built without the C library, so that the loader has nothing to look
// for on its account either.
#include <link.h>
#include <stdint.h>

#include "tools/zchk/load_helper.h"

namespace {

char **g_argv = nullptr;
int g_argc = 0;
bool g_armed = false;

bool same(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The loader calls a library's start-up functions with the program's arguments.
__attribute__((constructor)) void take_arguments(int argc, char **argv, char **) {
  g_argc = argc;
  g_argv = argv;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned int la_version(unsigned int version) {
  return version < LAV_CURRENT ? version : LAV_CURRENT;
}

__attribute__((visibility("default"))) char *la_objsearch(const char *name, uintptr_t *, unsigned int flag) {
  if (!g_armed) {
    if (flag != LA_SER_ORIG || !same(name, zchk_load::kAuditProbe)) return const_cast<char *>(name);
    g_armed = true;
    return const_cast<char *>(zchk_load::kAuditPath);
  }
  if (flag != LA_SER_ORIG || !g_argv) return nullptr;
  for (int i = zchk_load::kFirstPair; i + 1 < g_argc; i += 2)
    if (same(g_argv[i], name)) return g_argv[i + 1];
  return nullptr;
}

}  // extern "C"
