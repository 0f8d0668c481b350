// libFuzzer target: the daemon's reader of map.conf over any bytes. A read either takes every
// user line whole or leaves the users as they were; a user id, profile or key label never
// holds a NUL or a line end, and never exceeds a line.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/orsk_config.h"
#include "config/orsk_config_internal.h"

namespace {

std::filesystem::path g_map;
ConfigSettings g_settings;

bool clean(const std::string &field) {
  return field.size() <= 255 && field.find('\0') == std::string::npos && field.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char pattern[] = "/tmp/map-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) abort();
  std::filesystem::path install = pattern;
  std::filesystem::create_directories(install / "etc");
  g_map = install / "etc" / "map.conf";
  std::ofstream(g_map) << "keep,/keys/keep,keep-key\n";
  orsk_settings_record_defaults(&g_settings);
  g_settings.host_name = "fuzzhost";
  // Every file written has settled: each input is read, not waited for.
  orsk_config_set_map_clock([] { return timespec{time(nullptr) + 86400, 0}; });
  if (orsk_config_cache_init(&g_settings, install.c_str()) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  HostCacheEntry *host = orsk_config_cache.hosts.empty() ? nullptr : orsk_config_cache.hosts[0].get();
  if (!host) abort();
  const size_t before = host->users.size();
  const std::string first = before ? host->users[0].userid : "";
  std::ofstream(g_map, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), size);
  int rc = orsk_config_load_map_file("fuzzhost");
  for (const UserCacheEntry &user : host->users)
    if (!clean(user.userid) || !clean(user.userprof) || !clean(user.userkey)) abort();
  // Refused: the users before stay.
  if (rc != 0 && (host->users.size() != before || (before && host->users[0].userid != first))) abort();
  return 0;
}
