// The certificate mapping library: settings from the runtime's and the product's files, one
// binding to the user registry, and one search per certificate DN not found in the cache.
#include "util/mapping/tsxr_map.h"

#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "accessmgr/uvr.h"
#include "common/tsxr.h"
#include "common/tsxr_proto.h"
#include "common/tsxr_secret.h"
#include "config/cfgvalue.h"
#include "config/settings_file.h"
#include "config/stanza.h"
#include "config/tsxr_compat.h"
#include "trace/tsxr_svc.h"
#include "util/mapping/tsxr_map_cache.h"

namespace {

enum SettingFile { kLdapConf = 0, kTsConf = 1, kProductConf = 2 };

struct Setting {
  const char *stanza;
  const char *key;
  SettingFile file;
  const char *fallback;
  bool required;
  size_t width;          // field width, terminator included
  const char *reg_name;  // registry value under the runtime key for runtime levels 1 and 2
};

enum Row {
  kHost,
  kPort,
  kSslEnabled,
  kSslKeyfile,
  kSslKeyfileDn,
  kSslKeyfilePwd,
  kSslPort,
  kEnabled,
  kBindDn,
  kBindPwd,
  kSslKeyfileRt,
  kSslStashRt,
  kLocalDomain,
  kTsxrPort,
  kCacheInterval,
  kRowCount
};

const Setting kSettings[kRowCount] = {
    {"ldap", "host", kProductConf, "", true, 128, "LdapHost"},
    {"ldap", "port", kProductConf, "389", true, 8, "LdapPort"},
    {"ldap", "ssl-enabled", kProductConf, "nossl", false, 16, "LdapSSL"},
    {"ldap", "ssl-keyfile", kProductConf, "", false, 128, "LdapSSLKeyFile"},
    {"ldap", "ssl-keyfile-dn", kProductConf, "", false, 128, "LdapSSLKeyFileDn"},
    {"ldap", "ssl-keyfile-pwd", kProductConf, "", false, 128, "LdapSSLKeyFilePwd"},
    {"ldap", "ssl-port", kProductConf, "686", false, 8, "LdapSSLPort"},
    {"ldap", "enabled", kProductConf, "yes", true, 8, nullptr},
    {"ldap", "bind-dn", kProductConf, "", false, 128, nullptr},
    {"ldap", "bind-pwd", kProductConf, "", false, 128, nullptr},
    {"ssl", "ssl-keyfile", kTsConf, "", true, 128, nullptr},
    {"ssl", "ssl-keyfile-stash", kTsConf, "", true, 128, nullptr},
    {"ssl", "ssl-local-domain", kProductConf, "", false, 128, nullptr},
    {"tsxr", "tsxr_port", kProductConf, "", true, 24, nullptr},
    {"tsxr", "tsxr-cache-interval", kProductConf, "20000000", false, 16, nullptr},
};
constexpr int kRegistryRows = 7;  // rows 0 to 6 come from the registry at runtime levels 1 and 2
constexpr size_t kMaxBindPwd = 128;

struct MapState {
  // Set last, once everything else is: a lookup that sees it set reads the rest unlocked.
  std::atomic<bool> initialised{false};
  bool cache_in_use = false;
  bool new_binding = false;  // the registry adapter was bound by us
  bool debug = false;
  std::string values[kRowCount];
};

MapState g_state;
pthread_mutex_t g_init_lock = PTHREAD_MUTEX_INITIALIZER;

void debug_note(int line, const char *label, const char *note) {
  if (!g_state.debug) return;
  fprintf(stderr, "%s%s-%d: --DEBUG-- \n\t%s\n", label ? label : "", __FILE__, line, note ? note : "null");
}
void debug_number(int line, const char *label, unsigned long value) {
  if (!g_state.debug) return;
  fprintf(stderr, "%s%s-%d: --DEBUG-- \n\t %lx \n", label, __FILE__, line, value);
}
#define MAP_DEBUG(note) debug_note(__LINE__, nullptr, "\"" note "\"")
#define MAP_DEBUG_TEXT(label, text) debug_note(__LINE__, label ": ", text)
#define MAP_DEBUG_NUM(label, value) debug_number(__LINE__, label " : ", static_cast<unsigned long>(value))

// Stores a value in its row; a value wider than the row's field is refused. The stored bind
// password is only a placeholder for the clear one, which gets its own length check.
bool set_value(int row, const char *value) {
  if (row != kBindPwd && strlen(value) >= kSettings[row].width) return false;
  g_state.values[row] = value;
  return true;
}

int read_registry_rows() {
  for (int row = 0; row < kRegistryRows; ++row) {
    char *value = tsxr_reg_get_string(tsxr_ts_runtime_key, kSettings[row].reg_name);
    if (!value) {
      if (kSettings[row].required) {
        MAP_DEBUG_TEXT("reg_attrs[opt_idx]", kSettings[row].reg_name);
        MAP_DEBUG("Not found in conf file");
        return TSXR_MAP_CONF_ERROR;
      }
      continue;
    }
    bool stored = set_value(row, value);
    free(value);
    if (!stored) return TSXR_MAP_CONF_ERROR;
  }
  return TSXR_MAP_OK;
}

// True when a name stands at path, whatever it is (a link to nothing too).
bool name_stands_at(const char *path) {
  struct stat st;
  return path && lstat(path, &st) == 0;
}

// A file that is not there keeps its rows' defaults. One that is there but cannot be opened
// or read fails the reading: its rows would otherwise keep defaults in silence, such as the
// default domain for the search. The stanza reader names a file it cannot open; a link to
// nothing, which it takes for a missing file, is named here.
int read_file_rows(const char *paths[3], int first_row) {
  for (int file = kLdapConf; file <= kProductConf; ++file) {
    int status = STZ_NOT_FOUND;
    StzHandle *stz = paths[file] ? stzOpen(paths[file], STZ_MODE_READ, &status) : nullptr;
    if (!stz) {
      MAP_DEBUG("Cannot open conf file ");
      MAP_DEBUG_NUM("file_idx", file);
      if (status != STZ_NOT_FOUND) return TSXR_MAP_CONF_ERROR;
      if (!name_stands_at(paths[file])) continue;
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(203), "%s%d%s", paths[file], status,
               stzErrorText(status));
      return TSXR_MAP_CONF_ERROR;
    }
    int rc = TSXR_MAP_OK;
    for (int row = first_row; row < kRowCount && rc == TSXR_MAP_OK; ++row) {
      if (kSettings[row].file != file) continue;
      const char *value = nullptr;
      const SettingRead read = tsxr_settings_entry(stz, paths[file], kSettings[row].stanza, kSettings[row].key, &value);
      if (read == SettingRead::Found) {
        if (!set_value(row, value)) rc = TSXR_MAP_CONF_ERROR;
      } else if (read == SettingRead::Unreadable) {
        rc = TSXR_MAP_CONF_ERROR;
      } else if (kSettings[row].required) {
        MAP_DEBUG_TEXT("config_items[opt_idx].item.entry", kSettings[row].key);
        MAP_DEBUG("Not found in conf file");
        rc = TSXR_MAP_CONF_ERROR;
      }
    }
    stzClose(stz);
    if (rc != TSXR_MAP_OK) return rc;
  }
  return TSXR_MAP_OK;
}

int load_settings() {
  for (int row = 0; row < kRowCount; ++row) g_state.values[row] = kSettings[row].fallback;
  if (tsxr_find_ts_runtime() != 0) {
    MAP_DEBUG("Cannot determine if TS is installed.");
    return TSXR_MAP_TS_NOT_FOUND;
  }
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (!install) {
    MAP_DEBUG("TSXR not installed");
    return TSXR_MAP_TS_NOT_FOUND;
  }
  std::string product_conf = std::string(install) + "/etc/tsxrazn.conf";
  free(install);

  int first_row = 0;
  if (tsxr_ts_runtime_level <= TSXR_TS_LEVEL_BASE_38) {
    if (int rc = read_registry_rows(); rc != TSXR_MAP_OK) return rc;
    first_row = kRegistryRows;
  }
  const char *paths[3] = {tsxr_ldap_conf_path, tsxr_ts_conf_path, product_conf.c_str()};
  if (int rc = read_file_rows(paths, first_row); rc != TSXR_MAP_OK) return rc;

  // The settings file keeps the bind password concealed; the administration API reveals it.
  char *clear = nullptr;
  if (tsxr_cfg_get_value(product_conf.c_str(), "ldap", "bind-pwd", &clear) != 0) {
    MAP_DEBUG("Error in getting unobfuscated ldap password.");
    return static_cast<int>(TSXR_MAP_BIND_PWD_UNREADABLE);
  }
  size_t clear_len = strlen(clear);
  if (clear_len > kMaxBindPwd) {
    tsxr_wipe_free(clear);
    return TSXR_MAP_UVR_NOT_ENABLED;
  }
  g_state.values[kBindPwd].assign(clear, clear_len);
  tsxr_wipe_free(clear);
  return TSXR_MAP_OK;
}

const char *or_null(const std::string &s) { return s.empty() ? nullptr : s.c_str(); }

int bind_registry() {
  bool ssl = g_state.values[kSslEnabled].rfind("ssl", 0) == 0;
  int port = atoi(g_state.values[ssl ? kSslPort : kPort].c_str());
  MAP_DEBUG_TEXT("host", g_state.values[kHost].c_str());
  MAP_DEBUG_NUM("port", port);
  if (uvr_enabled() != 0) return TSXR_MAP_UVR_NOT_ENABLED;
  MAP_DEBUG("Initializing the Registry");
  uvr_handle_t handle = 0;
  int rc = uvr_rgy_init(g_state.values[kHost].c_str(), port, or_null(g_state.values[kBindDn]),
                        g_state.values[kBindPwd].c_str(), ssl ? or_null(g_state.values[kSslKeyfile]) : nullptr,
                        ssl ? or_null(g_state.values[kSslKeyfilePwd]) : nullptr,
                        ssl ? or_null(g_state.values[kSslKeyfileDn]) : nullptr, &handle);
  MAP_DEBUG_NUM("uvr_rc", rc);
  if (rc == UVR_RC_OK) {
    MAP_DEBUG("uvr new initialization");
    g_state.new_binding = true;
    return TSXR_MAP_OK;
  }
  if (rc == UVR_RC_ALREADY_INITIALIZED) {
    MAP_DEBUG("uvr has already been initialized");
    return TSXR_MAP_OK;
  }
  MAP_DEBUG("could not connect to the server");
  MAP_DEBUG_TEXT("host", g_state.values[kHost].c_str());
  MAP_DEBUG_NUM("port", port);
  return TSXR_MAP_UVR_NO_CONNECTION;
}

void forget_bind_password() { tsxr_wipe(g_state.values[kBindPwd]); }

// The library keeps a serviceability state of its own (it exports nothing but its five
// calls): the catalog alone, so that what it and the stanza reader log carries its text. The
// records go to standard error; no routing is read.
void register_catalog() {
  static bool registered = false;
  if (registered) return;
  int status = 0;
  tsxr_svc_define_messages(&status);
  registered = true;
}

int init_locked(int use_cache) {
  if (g_state.initialised) return TSXR_MAP_OK;
  register_catalog();
  int rc = load_settings();
  if (rc == TSXR_MAP_OK) rc = bind_registry();
  forget_bind_password();
  if (rc != TSXR_MAP_OK) {
    MAP_DEBUG("map init failed");
    MAP_DEBUG_NUM("rc", rc);
    return rc;
  }
  if (use_cache) {
    tsxr_map_cache_init();
    g_state.cache_in_use = true;
  }
  g_state.initialised = true;
  return TSXR_MAP_OK;
}

std::string search_base() {
  const std::string &domain = g_state.values[kLocalDomain];
  if (domain.empty() || strcasecmp(domain.c_str(), "default") == 0) return "cn=Users,secauthority=default";
  return "cn=Users,secAuthority=" + domain + ",cn=subDomains,secauthority=default";
}

}  // namespace

extern "C" int tsxr_map_init(int use_cache) {
  if (getenv("TSXR_MAP_DEBUG")) g_state.debug = true;
  pthread_mutex_lock(&g_init_lock);
  int rc = init_locked(use_cache);
  pthread_mutex_unlock(&g_init_lock);
  return rc;
}

extern "C" int tsxrd_map_cert_get_user(const char *domain, const char *extra1, const char *extra2, const char *cert_dn,
                                       char **user) {
  if (!g_state.initialised && tsxr_map_init(1) != TSXR_MAP_OK) return TSXR_MAP_UVR_INIT_FAILED;
  // No DN, or one longer than any real one: nothing to ask the directory.
  if (!cert_dn || strnlen(cert_dn, TSXRD_MAX_DN_LENGTH + 1) > TSXRD_MAX_DN_LENGTH) return TSXR_MAP_INVALID_CERT_DN;
  if (!user || !*user) {
    MAP_DEBUG("return buffer is NULL");
    return TSXR_MAP_NO_MEMORY;
  }
  if (!domain) domain = "default";

  if (g_state.cache_in_use &&
      tsxr_map_cache_get(domain, extra1, extra2, cert_dn, user, TSXR_MAP_USER_BUFSIZE) == TSXR_MAP_CACHE_HIT) {
    MAP_DEBUG("found in cache");
    MAP_DEBUG_TEXT("*user", *user);
    return TSXR_MAP_OK;
  }

  std::string base = search_base();
  char *quoted = ox_mbs_nopatquote(cert_dn);
  if (!quoted) return TSXR_MAP_NO_MEMORY;
  std::string filter = std::string("(&(|(objectClass=secMap)(objectClass=secUser))(secCertDN=") + quoted + "))";
  free(quoted);
  MAP_DEBUG_TEXT("base", base.c_str());
  MAP_DEBUG_TEXT("filter", filter.c_str());

  char sec_dn_attr[] = "secDN";
  char *attrs[] = {sec_dn_attr, nullptr};
  uvr_entries *entries = nullptr;
  // A search that fails tells nothing about the DN: the directory could not be asked (11).
  // One that finds no entry, or an entry without a user, says the DN has no user (13).
  int rc = TSXR_MAP_USER_NOT_FOUND;
  if (uvr_search(base.c_str(), UVR_SCOPE_ONELEVEL, filter.c_str(), attrs, 0, &entries) != UVR_RC_OK) {
    MAP_DEBUG("directory search failed");
    rc = TSXR_MAP_NO_SEC_DN;
  } else {
    int count = uvr_count_entries(entries);
    if (count > 1) {
      rc = TSXR_MAP_MULTIPLE_DNS;
    } else if (count == 1) {
      char *value = nullptr;
      if (uvr_get_attr_first_value(uvr_first_entry(entries), "secDN", &value) != UVR_RC_OK || !value) {
        MAP_DEBUG("ldap no such attribute");
      } else if (strlen(value) >= TSXR_MAP_USER_BUFSIZE) {
        rc = TSXR_MAP_NO_MEMORY;  // the caller's buffer cannot hold it
      } else {
        memcpy(*user, value, strlen(value) + 1);
        tsxr_map_cache_put(domain, value, extra1, extra2, cert_dn);
        MAP_DEBUG_TEXT("*user", *user);
        rc = TSXR_MAP_OK;
      }
      uvr_free(value);
    }
  }
  uvr_free_entries(entries);
  return rc;
}

extern "C" int tsxr_map_cert_set_user(const char *, const char *, const char *, const char *, const char *) {
  return TSXR_MAP_NOT_IMPLEMENTED;
}

extern "C" void tsxr_map_free_user(char **user) {
  if (!user || !*user) return;
  free(*user);
  *user = nullptr;
}

extern "C" void tsxr_map_shutdown(void) {
  pthread_mutex_lock(&g_init_lock);
  if (g_state.cache_in_use) {
    tsxr_map_cache_shutdown();
    g_state.cache_in_use = false;
  }
  // Only a binding this library made is ours to end.
  if (g_state.new_binding) {
    uvr_reg_unbind();
    g_state.new_binding = false;
  }
  tsxr_free_ts_runtime();
  pthread_mutex_unlock(&g_init_lock);
}
