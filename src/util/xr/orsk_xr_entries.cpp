#include "util/xr/orsk_xr_entries.h"

#include <dlfcn.h>

namespace {

OrskXrEntries g_entries = {};

const char *const kNames[ORSK_XR_ENTRY_COUNT] = {
#define ORSK_XR_API(order, name, argc, alias) #name,
#define ORSK_XR_SERVICE(order, name, argc) #name,
#include "util/xr/orsk_xr_entries.def"
#undef ORSK_XR_API
#undef ORSK_XR_SERVICE
};

}  // namespace

void orsk_xr_set_entries(const OrskXrEntries *entries) { g_entries = entries ? *entries : OrskXrEntries{}; }

const OrskXrEntries *orsk_xr_entries(void) { return &g_entries; }

const char *orsk_xr_entry_name(int order) {
  return order >= 1 && order <= ORSK_XR_ENTRY_COUNT ? kNames[order - 1] : nullptr;
}

int orsk_xr_bind_entries(void *module, OrskXrEntries *entries) {
#define ORSK_XR_BIND(order, name)                                       \
  {                                                                     \
    void *address = dlsym(module, #name);                               \
    if (address == nullptr) return order;                               \
    entries->name = reinterpret_cast<decltype(entries->name)>(address); \
  }
#define ORSK_XR_API(order, name, argc, alias) ORSK_XR_BIND(order, name)
#define ORSK_XR_SERVICE(order, name, argc) ORSK_XR_BIND(order, name)
#include "util/xr/orsk_xr_entries.def"
#undef ORSK_XR_API
#undef ORSK_XR_SERVICE
#undef ORSK_XR_BIND
  return 0;
}
