#include "util/xr/orsk_xr_entries.h"

#include <dlfcn.h>
#include <link.h>

namespace {

OrskXrEntries g_entries = {};

const char *const kNames[ORSK_XR_ENTRY_COUNT] = {
#define ORSK_XR_API(order, name, argc, alias) #name,
#define ORSK_XR_SERVICE(order, name, argc) #name,
#include "util/xr/orsk_xr_entries.def"
#undef ORSK_XR_API
#undef ORSK_XR_SERVICE
};

// The loaded object that holds address; nullptr when none does.
const link_map *object_of(const void *address) {
  Dl_info info;
  void *object = nullptr;
  if (dladdr1(address, &info, &object, RTLD_DL_LINKMAP) == 0) return nullptr;
  return static_cast<const link_map *>(object);
}

}  // namespace

void orsk_xr_set_entries(const OrskXrEntries *entries) { g_entries = entries ? *entries : OrskXrEntries{}; }

const OrskXrEntries *orsk_xr_entries(void) { return &g_entries; }

const char *orsk_xr_entry_name(int order) {
  return order >= 1 && order <= ORSK_XR_ENTRY_COUNT ? kNames[order - 1] : nullptr;
}

int orsk_xr_bind_entries(void *module, OrskXrEntries *entries) {
  // Only what the module defines itself: a name found among its dependencies (the library
  // doing the binding, say) is not the original's, and that library is never its own original.
  link_map *own = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &own) != 0) own = nullptr;
  const link_map *self = object_of(reinterpret_cast<const void *>(&orsk_xr_bind_entries));
#define ORSK_XR_BIND(order, name)                                                     \
  {                                                                                   \
    void *address = dlsym(module, #name);                                             \
    if (address == nullptr || object_of(address) != own || own == self) return order; \
    entries->name = reinterpret_cast<decltype(entries->name)>(address);               \
  }
#define ORSK_XR_API(order, name, argc, alias) ORSK_XR_BIND(order, name)
#define ORSK_XR_SERVICE(order, name, argc) ORSK_XR_BIND(order, name)
#include "util/xr/orsk_xr_entries.def"
#undef ORSK_XR_API
#undef ORSK_XR_SERVICE
#undef ORSK_XR_BIND
  return 0;
}
