/*
 * Locates the installed runtime through the registry and publishes its key, level and two
 * configuration paths in process-wide variables. The search tries the current runtime first, then
 * the older ones, and works on local copies that are stored only when all of them could be made. A
 * level other than TSXR_TS_LEVEL_NONE marks the result as present and turns later searches into
 * no-ops, until the free function resets it.
 */
#include "config/tsxr_compat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
int tsxr_ts_runtime_level = TSXR_TS_LEVEL_NONE;
char *tsxr_ts_runtime_key = nullptr;
char *tsxr_ts_conf_path = nullptr;
char *tsxr_ldap_conf_path = nullptr;
}

namespace {

const char kPathValue[] = "Path";

struct OlderRuntime {
  const char *key;
  int level;
};

// Searched in this order, and the first key with a Path value wins.
const OlderRuntime kOlderRuntimes[] = {
    {TSXR_TS_RUNTIME_KEY_39, TSXR_TS_LEVEL_CURRENT},
    {TSXR_TS_BASE_KEY_38, TSXR_TS_LEVEL_BASE_38},
    {TSXR_TS_BASE_KEY_37, TSXR_TS_LEVEL_BASE_37},
};

// The current runtime's major version: MajorVersion, else Version up to its first '.'.
char *major_version() {
  char *version = tsxr_reg_get_string(TSXR_TS_RUNTIME_KEY, "MajorVersion");
  if (version != nullptr) return version;
  version = tsxr_reg_get_string(TSXR_TS_RUNTIME_KEY, "Version");
  if (version != nullptr) {
    // A Version of 6.1 is cut to 6 in place.
    char *dot = strchr(version, '.');
    if (dot != nullptr) *dot = '\0';
  }
  return version;
}

char *concat(const char *a, const char *b) {
  size_t la = strlen(a), lb = strlen(b);
  auto *out = static_cast<char *>(malloc(la + lb + 1));
  if (out != nullptr) {
    memcpy(out, a, la);
    // The extra byte copies the terminator of b.
    memcpy(out + la, b, lb + 1);
  }
  return out;
}

// A configuration file path, or NULL when it would not fit a path buffer.
char *config_path(const char *install, const char *dir, const char *file) {
  char buf[TSXR_PATH_MAX];
  int n = snprintf(buf, sizeof buf, "%s/%s/%s", install, dir, file);
  // snprintf returns the full length it needed, so a result equal to the buffer size already means
  // truncation.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return nullptr;
  return strdup(buf);
}

}  // namespace

extern "C" {

int tsxr_find_ts_runtime(void) {
  if (tsxr_ts_runtime_level != TSXR_TS_LEVEL_NONE) return 0;

  int level = TSXR_TS_LEVEL_NONE;
  char *key = nullptr;
  char *install = tsxr_reg_get_string(TSXR_TS_RUNTIME_KEY, kPathValue);
  if (install != nullptr) {
    // The current runtime without a version is not taken for an older one.
    char *version = major_version();
    if (version == nullptr) {
      free(install);
      return 1;
    }
    // The base key ends in a backslash, so the version becomes the last key component.
    key = concat(TSXR_TS_RUNTIME_KEY, version);
    free(version);
    level = TSXR_TS_LEVEL_CURRENT;
  } else {
    for (const auto &older : kOlderRuntimes) {
      install = tsxr_reg_get_string(older.key, kPathValue);
      if (install != nullptr) {
        key = strdup(older.key);
        level = older.level;
        break;
      }
    }
    if (install == nullptr) return 1;
  }

  const char *dir = level == TSXR_TS_LEVEL_BASE_37 ? "lib" : "etc";
  char *ts_conf = config_path(install, dir, "ts.conf");
  char *ldap_conf = config_path(install, dir, "ldap.conf");
  free(install);
  // Any failed allocation or overlong path discards everything, leaving the globals untouched so
  // that a later call can search again.
  if (key == nullptr || ts_conf == nullptr || ldap_conf == nullptr) {
    free(key);
    free(ts_conf);
    free(ldap_conf);
    return 1;
  }
  tsxr_ts_runtime_key = key;
  tsxr_ts_conf_path = ts_conf;
  tsxr_ldap_conf_path = ldap_conf;
  tsxr_ts_runtime_level = level;
  return 0;
}

void tsxr_free_ts_runtime(void) {
  free(tsxr_ts_runtime_key);
  free(tsxr_ts_conf_path);
  free(tsxr_ldap_conf_path);
  tsxr_ts_runtime_key = nullptr;
  tsxr_ts_conf_path = nullptr;
  tsxr_ldap_conf_path = nullptr;
  tsxr_ts_runtime_level = TSXR_TS_LEVEL_NONE;
}

}  // extern "C"
