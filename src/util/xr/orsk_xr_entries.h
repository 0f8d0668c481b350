// The middleware entry points the interceptor core calls, one table for every route. The API
// exit fills it from the middleware library it is loaded into (orsk_xr_linked_entries); the
// interposer libraries bind it by name from the original library they load
// (orsk_xr_bind_entries), so that no call of theirs re-enters themselves. The entries, their
// order and their argument counts come from orsk_xr_entries.def.
#pragma once

#include <stddef.h>

#include <tuple>

#include "xrc.h"

struct OrskXrEntries {
#define ORSK_XR_API(order, name, argc, alias) decltype(&::name) name;
#define ORSK_XR_SERVICE(order, name, argc) decltype(&::name) name;
#include "util/xr/orsk_xr_entries.def"
#undef ORSK_XR_API
#undef ORSK_XR_SERVICE
};

// Number of entries: the exported API entries, and all of them with the services.
#define ORSK_XR_API_COUNT 37
#define ORSK_XR_ENTRY_COUNT 39

// Copies the table; set once during process initialisation, before any call uses it.
void orsk_xr_set_entries(const OrskXrEntries *entries);
// The table; an entry not set is NULL, and the core's calls through it then fail with
// completion code 2 and reason 2195.
const OrskXrEntries *orsk_xr_entries(void);

// Calls a table entry; its last two arguments are the completion code and the reason. An
// entry not set fails with 2/2195.
template <typename Entry, typename... Args>
void orsk_xr_call(Entry entry, Args... args) {
  if (entry) return entry(args...);
  auto arguments = std::forward_as_tuple(args...);
  *std::get<sizeof...(Args) - 2>(arguments) = XRCC_FAILED;
  *std::get<sizeof...(Args) - 1>(arguments) = XRRC_UNEXPECTED_ERROR;
}

// Looks the entries up by name in module (a dlopen handle) in binding order and stores them.
// 0 when all were found; otherwise the order (1-based) of the first name not found, whose
// entry and all later ones stay as they were.
int orsk_xr_bind_entries(void *module, OrskXrEntries *entries);
// The name of the entry of that order, or NULL.
const char *orsk_xr_entry_name(int order);

// The table of the middleware library this program is linked with.
inline OrskXrEntries orsk_xr_linked_entries() {
  OrskXrEntries entries;
#define ORSK_XR_API(order, name, argc, alias) entries.name = &::name;
#define ORSK_XR_SERVICE(order, name, argc) entries.name = &::name;
#include "util/xr/orsk_xr_entries.def"
#undef ORSK_XR_API
#undef ORSK_XR_SERVICE
  return entries;
}
