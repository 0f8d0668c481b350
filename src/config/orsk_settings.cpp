/*
 * Settings travel as text from the registry and the files into a SniffValues block, are checked
 * there, and end up in a ConfigSettings record of pointers and small integers. The check must come
 * before the assignment, because it puts the clear bind passwords into the buffers and refuses
 * values that the assignment would take without question. The record points into the block, so the
 * block must stay in place and unchanged while the record is used. Both need their defaults
 * beforehand, as absent optional entries and skipped branches leave them standing.
 */
#include "config/orsk_settings.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "common/getregval.h"
#include "config/cfgvalue.h"
#include "config/settings_file.h"
#include "config/stanza.h"
#include "config/tsxr_compat.h"
#include "trace/tsxr_svc.h"

SniffValues sniff_values;
ConfigSettings orsk_config_settings;

namespace {

// The first rows come from the registry under the runtime key on runtime levels 1 and 2.
const char *const kRegistryNames[] = {"LdapHost",         "LdapPort",          "LdapSSL",    "LdapSSLKeyFile",
                                      "LdapSSLKeyFileDn", "LdapSSLKeyFilePwd", "LdapSSLPort"};
// Name i here and row i of orsk_settings_table must mean the same setting; inserting a row in one
// place alone would send values to the wrong buffers.
const int kRegistryRows = sizeof kRegistryNames / sizeof kRegistryNames[0];

bool old_runtime() {
  return tsxr_ts_runtime_level == TSXR_TS_LEVEL_BASE_37 || tsxr_ts_runtime_level == TSXR_TS_LEVEL_BASE_38;
}

// strncpy writes no terminator when text has width - 1 or more characters, hence the explicit one.
// Longer text is cut off silently, so this serves only the built-in defaults; configured values go
// through store.
void set(char *buffer, size_t width, const char *text) {
  strncpy(buffer, text, width - 1);
  buffer[width - 1] = '\0';
}
#define SET(field, text) set((field), sizeof(field), (text))

#define LOG_ERROR(id, ...) TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, (id), __VA_ARGS__)

// Copies text into the row's buffer; false (nothing written, logged with the key, stanza and
// where the value came from) when it does not fit.
bool store(const SettingsItem &row, const char *text, const char *source) {
  // The terminator needs a byte too: ldap_port has 8, so 7 characters fit, and 7 is the limit the
  // message gives. The text itself, possibly a password, stays out of the message.
  if (strlen(text) >= row.width) {
    LOG_ERROR(TSXR_XRD(234), "%s%s%s%d", row.key, row.stanza, source, static_cast<int>(row.width - 1));
    return false;
  }
  strcpy(row.value, text);
  return true;
}

void trace(const char *text) { TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, "%s", text); }

// Any other text, in whatever spelling, turns SSL on.
bool is_nossl(const char *value) { return strcasecmp(value, "nossl") == 0; }

// Fetches a stanza's clear bind password into its buffer; false on any failure.
bool fetch_clear_password(SniffValues *values, const char *stanza, char *buffer, size_t width,
                          const char *failure_trace) {
  char *clear = nullptr;
  if (tsxr_cfg_get_value(values->files[ORSK_FILE_TSXRAZN_CONF], stanza, "bind-pwd", &clear) != 0) {
    trace(failure_trace);
    return false;
  }
  size_t length = strlen(clear);
  // A 128-byte buffer takes 127 characters at most. A longer password is not copied, and the check
  // that asked for it fails.
  bool fits = length < width;
  if (fits) memcpy(buffer, clear, length + 1);
  memset(clear, 0, length);
  free(clear);
  return fits;
}

}  // namespace

extern "C" {

int orsk_settings_parse_interval(const char *text, int64_t *seconds) {
  if (!text || !*text) return 0;
  int64_t value = 0;
  for (const char *p = text; *p; ++p) {
    // Signs, spaces and units are refused, and *seconds stays as it was.
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    // Tested after every digit, so value is at most 2147483647 before the next step, and ten times
    // that plus 9 fits an int64_t. 2147483648 is refused at its last digit.
    if (value > ORSK_CACHE_INTERVAL_MAX) return 0;
  }
  *seconds = value;
  return 1;
}

void orsk_settings_defaults(SniffValues *v) {
  // This empties the file paths too, so they have to be filled in between this call and
  // orsk_config_read_settings.
  memset(v, 0, sizeof *v);
  SET(v->ldap_port, "389");
  SET(v->ldap_ssl_enabled, "nossl");
  SET(v->ldap_ssl_port, "686");
  SET(v->ldap_enabled, "yes");
  SET(v->pki_port, "389");
  SET(v->pki_ssl_enabled, "nossl");
  SET(v->pki_ssl_port, "686");
  SET(v->cache_interval, "20000000");
}

void orsk_settings_record_defaults(ConfigSettings *s) {
  // Positional, so the order has to follow the fields of LdapServerConfig. The host starts null
  // and stays so for a server that the assignment skips.
  static const LdapServerConfig initial_server = {nullptr, "443", 0,       nullptr, nullptr,
                                                  nullptr, "636", "tansy", "tansy"};
  memset(s, 0, sizeof *s);
  s->registry_type = 0;
  s->azn_config_file = "etc/tsxr_azn.conf";
  s->entitlement_service_id = "azn_ent_ext_attr";
  s->host_name = "UNKNOWN";
  s->port_range = "0";
  s->cache_interval = "20000000";
  s->pkcs11_library = "";
  s->pkcs11_token_label = "";
  s->pkcs11_token_pin = "";
  s->pkcs11_secondary_kdb = "";
  s->ybc_mode = 1;
  s->rsa_blinding = 1;
  s->ldap = initial_server;
  s->pki = initial_server;
}

void orsk_settings_table(SniffValues *v, SettingsItem rows[ORSK_SETTINGS_ROWS]) {
#define ROW(stanza, key, field, optional, file) \
  { 0, stanza, key, v->field, sizeof v->field, optional, file }
  // The last two arguments are the optional flag and the file index: 0, 2 on the first row means
  // required and read from files[2]. The first seven rows must keep the order of kRegistryNames.
  const SettingsItem table[ORSK_SETTINGS_ROWS] = {
      ROW("ldap", "host", ldap_host, 0, 2),
      ROW("ldap", "port", ldap_port, 0, 2),
      ROW("ldap", "ssl-enabled", ldap_ssl_enabled, 1, 2),
      ROW("ldap", "ssl-keyfile", ldap_ssl_keyfile, 1, 2),
      ROW("ldap", "ssl-keyfile-dn", ldap_ssl_keyfile_dn, 1, 2),
      ROW("ldap", "ssl-keyfile-pwd", ldap_ssl_keyfile_pwd, 1, 2),
      ROW("ldap", "ssl-port", ldap_ssl_port, 1, 2),
      ROW("ldap", "enabled", ldap_enabled, 0, 2),
      ROW("ldap", "bind-dn", ldap_bind_dn, 0, 2),
      ROW("ldap", "bind-pwd", ldap_bind_pwd, 1, 2),
      ROW("pkildap", "host", pki_host, 1, 2),
      ROW("pkildap", "port", pki_port, 1, 2),
      ROW("pkildap", "ssl-enabled", pki_ssl_enabled, 1, 2),
      ROW("pkildap", "ssl-keyfile", pki_ssl_keyfile, 1, 2),
      ROW("pkildap", "ssl-keyfile-dn", pki_ssl_keyfile_dn, 1, 2),
      ROW("pkildap", "ssl-keyfile-pwd", pki_ssl_keyfile_pwd, 1, 2),
      ROW("pkildap", "ssl-port", pki_ssl_port, 1, 2),
      ROW("pkildap", "bind-dn", pki_bind_dn, 1, 2),
      ROW("pkildap", "bind-pwd", pki_bind_pwd, 1, 2),
      ROW("ssl", "ssl-keyfile", ssl_keyfile, 0, 1),
      ROW("ssl", "ssl-keyfile", ssl_keyfile, 0, 1),
      ROW("ssl", "ssl-keyfile-stash", ssl_keyfile_stash, 0, 1),
      ROW("tsxr", "tsxr_port", tsxr_port, 0, 2),
      ROW("tsxr", "tsxr-cache-interval", cache_interval, 1, 2),
      ROW("tsxr", "acceleratorid", accelerator_id, 1, 2),
      ROW("tsxr", "pkcs11-shared-library", pkcs11_library, 1, 2),
      ROW("tsxr", "pkcs11-token-label", pkcs11_token_label, 1, 2),
      ROW("tsxr", "pkcs11-token-pin", pkcs11_token_pin, 1, 2),
      ROW("tsxr", "pkcs11-secondary-kdb", pkcs11_secondary_kdb, 1, 2),
      ROW("tsxr", "YBC-mode", ybc_mode, 1, 2),
      ROW("tsxr", "RSA-blinding", rsa_blinding, 1, 2),
  };
#undef ROW
  memcpy(rows, table, sizeof table);
}

int orsk_config_read_settings(SniffValues *values) {
  SettingsItem rows[ORSK_SETTINGS_ROWS];
  orsk_settings_table(values, rows);

  int first_file_row = 0;
  if (old_runtime()) {
    // Rows 0 to 6 now belong to the registry alone: the file loop starts at row 7 and does not
    // look for these keys.
    first_file_row = kRegistryRows;
    for (int i = 0; i < kRegistryRows; ++i) {
      char *text = tsxr_reg_get_string(tsxr_ts_runtime_key, kRegistryNames[i]);
      if (!text) {
        // Host and port are the required ones; a missing LdapSSL, for instance, leaves "nossl".
        if (!rows[i].optional) {
          LOG_ERROR(TSXR_XRD(200), "%s", kRegistryNames[i]);
          return 1;
        }
        continue;
      }
      std::string source = std::string("registry key ") + tsxr_ts_runtime_key;
      // The result is acted on only after text is freed, so a value that does not fit does not
      // leave it allocated.
      bool stored = store(rows[i], text, source.c_str());
      memset(text, 0, strlen(text));
      free(text);
      if (!stored) return 1;
    }
  }

  for (int file = 0; file < ORSK_FILE_COUNT; ++file) {
    const char *path = values->files[file];
    if (!path[0]) continue;
    int status = 0;
    StzHandle *stz = stzOpen(path, STZ_MODE_READ, &status);
    if (!stz) {
      // A missing file keeps its defaults; the check finds what is missing. One that is there
      // but cannot be opened (no regular file, no access) stops the reading: nothing else
      // opens it after this.
      TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CONFIG, TSXR_SEV_ERROR, TSXR_XRD(203), "%s%d%s", path, status,
               stzErrorText(status));
      if (status == STZ_NOT_FOUND) continue;
      return 1;
    }
    for (int i = first_file_row; i < ORSK_SETTINGS_ROWS; ++i) {
      if (rows[i].file_index != file) continue;
      const char *entry = nullptr;
      const SettingRead read = tsxr_settings_entry(stz, path, rows[i].stanza, rows[i].key, &entry);
      if (read == SettingRead::Found) {
        if (!store(rows[i], entry, path)) {
          stzClose(stz);
          return 1;
        }
      } else if (read == SettingRead::Unreadable) {
        // A file that cannot be read to its end is reported as it is, not as missing entries.
        stzClose(stz);
        return 1;
      } else if (!rows[i].optional) {
        // A default does not excuse a required entry once its file is open: a missing [ldap]
        // enabled fails here although the buffer holds "yes". An absent optional entry passes
        // silently and keeps its default.
        LOG_ERROR(TSXR_XRD(220), "%s%s%s", rows[i].key, rows[i].stanza, path);
        stzClose(stz);
        return 1;
      }
    }
    stzClose(stz);
  }
  return 0;
}

tsxr_u32 orsk_config_verify_sniff_values(SniffValues *v) {
  const tsxr_u32 failed = ORSK_SETTINGS_NOT_INITIALIZED;

  // Has to precede the test for empty values, which must see the clear password; until now the
  // buffer holds what the table brought in. The ldap checks apply whatever ldap_enabled says.
  if (!fetch_clear_password(v, "ldap", v->ldap_bind_pwd, sizeof v->ldap_bind_pwd,
                            "Error in getting unobfuscated ldap password."))
    return failed;

  if (!v->ldap_host[0] || !v->ldap_ssl_enabled[0] || !v->ldap_bind_dn[0] || !v->ldap_bind_pwd[0]) {
    LOG_ERROR(failed, "");
    if (!v->ldap_host[0]) trace("LDAP host name is missing from TS configuration.");
    if (!v->ldap_bind_dn[0]) trace("LDAP bind DN is missing from TS configuration.");
    if (!v->ldap_bind_pwd[0]) trace("LDAP bind DN password is missing from TS configuration.");
    return failed;
  }
  if (!is_nossl(v->ldap_ssl_enabled) && !v->ldap_ssl_keyfile[0]) {
    LOG_ERROR(failed, "");
    trace("LDAP SSL is enabled, but LDAP SSL Keyfile is missing from TS configuration.");
    return failed;
  }

  // The PKI directory is optional as a whole: an empty host skips its checks, the password fetch
  // included.
  if (v->pki_host[0]) {
    if (!fetch_clear_password(v, "pkildap", v->pki_bind_pwd, sizeof v->pki_bind_pwd,
                              "Error in getting unobfuscated PKI ldap password."))
      return failed;
    if (!v->pki_ssl_enabled[0] || !v->pki_bind_dn[0] || !v->pki_bind_pwd[0]) {
      LOG_ERROR(failed, "");
      if (!v->pki_bind_dn[0]) trace("PKI LDAP bind DN is missing from tsxrazn.conf.");
      if (!v->pki_bind_pwd[0]) trace("PKI LDAP bind DN password is missing from tsxrazn.conf.");
      return failed;
    }
    if (!is_nossl(v->pki_ssl_enabled) && !v->pki_ssl_keyfile[0]) {
      LOG_ERROR(failed, "");
      trace("PKI LDAP SSL is enabled, but SSL Keyfile is missing from tsxrazn.conf.");
      return failed;
    }
  }

  if (!v->ssl_keyfile[0] || !v->ssl_keyfile_stash[0]) {
    LOG_ERROR(failed, "");
    if (!v->ssl_keyfile[0]) trace("TS MTS SSL keyfile is missing from TS configuration.");
    if (!v->ssl_keyfile_stash[0]) trace("TS MTS SSL keyfile password stash is missing from TS configuration.");
    return failed;
  }

  int64_t seconds;
  // Only the validity counts here; seconds is dropped and the record keeps the text. An empty
  // entry is refused, while an absent one passes with the default of 20000000.
  if (!orsk_settings_parse_interval(v->cache_interval, &seconds)) {
    LOG_ERROR(TSXR_XRD(235), "%s%s%s%s%d", v->cache_interval, "tsxr-cache-interval", "tsxr",
              v->files[ORSK_FILE_TSXRAZN_CONF], ORSK_CACHE_INTERVAL_MAX);
    return failed;
  }

  // Empty passes and means no accelerator. Any other text must be one of the two names, in upper
  // or lower case.
  if (v->accelerator_id[0] && strcasecmp(v->accelerator_id, "NCIPHER_NF") != 0 &&
      strcasecmp(v->accelerator_id, "RAINBOW_CS") != 0) {
    TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1,
               "Hardware accelerator ID %s is not valid. Use either NCIPHER_NF or RAINBOW_CS.", v->accelerator_id);
    return failed;
  }

  // Optional; only their absence is traced, never a value.
  const struct {
    const char *value;
    const char *name;
  } pkcs11[] = {{v->pkcs11_library, "pkcs11-shared-library"},
                {v->pkcs11_token_label, "pkcs11-token-id"},
                {v->pkcs11_token_pin, "pkcs11-token-pin"},
                {v->pkcs11_secondary_kdb, "pkcs11-secondary-kdb"}};
  for (const auto &item : pkcs11)
    if (!item.value[0])
      TSXR_DEBUG(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 9, "%s : %d\n%s value is missing from configuration.",
                 __FILE__, __LINE__, item.name);
  return 0;
}

int orsk_config_assign_sniff_values(SniffValues *v, ConfigSettings *s) {
  s->registry_type = strcasecmp(v->ldap_enabled, "yes") == 0 ? 0 : 1;

  // With another registry type the ldap part keeps the contents it had, so those must come from
  // orsk_settings_record_defaults.
  if (s->registry_type == 0) {
    LdapServerConfig &ldap = s->ldap;
    ldap.host = v->ldap_host;
    ldap.port = v->ldap_port;
    ldap.bind_dn = v->ldap_bind_dn;
    ldap.bind_pwd = v->ldap_bind_pwd;
    ldap.ssl = !is_nossl(v->ldap_ssl_enabled);
    // Without SSL the key fields and ssl_port keep their earlier contents, so readers must look at
    // ssl first.
    if (ldap.ssl) {
      ldap.keyfile = v->ldap_ssl_keyfile;
      ldap.keyfile_dn = v->ldap_ssl_keyfile_dn;
      ldap.keyfile_pwd = v->ldap_ssl_keyfile_pwd;
      ldap.ssl_port = v->ldap_ssl_port;
    }
  }
  // Same test as in the check, so the PKI fields are taken over only when they were checked.
  if (v->pki_host[0]) {
    LdapServerConfig &pki = s->pki;
    pki.host = v->pki_host;
    pki.port = v->pki_port;
    pki.bind_dn = v->pki_bind_dn;
    pki.bind_pwd = v->pki_bind_pwd;
    pki.ssl = !is_nossl(v->pki_ssl_enabled);
    if (pki.ssl) {
      pki.keyfile = v->pki_ssl_keyfile;
      pki.keyfile_dn = v->pki_ssl_keyfile_dn;
      pki.keyfile_pwd = v->pki_ssl_keyfile_pwd;
      pki.ssl_port = v->pki_ssl_port;
    }
  }

  s->ssl_keyfile = v->ssl_keyfile;
  s->ssl_keyfile_stash = v->ssl_keyfile_stash;
  s->port_range = v->tsxr_port;
  s->cache_interval = v->cache_interval;
  s->pkcs11_library = v->pkcs11_library;
  s->pkcs11_token_label = v->pkcs11_token_label;
  s->pkcs11_token_pin = v->pkcs11_token_pin;
  s->pkcs11_secondary_kdb = v->pkcs11_secondary_kdb;

  // After the check only an empty id can reach the last branch.
  if (strcasecmp(v->accelerator_id, "NCIPHER_NF") == 0)
    s->accelerator_id = ORSK_ACCEL_NCIPHER_NF;
  else if (strcasecmp(v->accelerator_id, "RAINBOW_CS") == 0)
    s->accelerator_id = ORSK_ACCEL_RAINBOW_CS;
  else
    s->accelerator_id = ORSK_ACCEL_NONE;

  // An empty buffer, the state of both when no entry exists, gives ybc_mode 0 and rsa_blinding 1.
  // The 1 that orsk_settings_record_defaults puts in ybc_mode does not survive this.
  s->ybc_mode = strcasecmp(v->ybc_mode, "on") == 0 ? 1 : 0;
  s->rsa_blinding = strcasecmp(v->rsa_blinding, "off") == 0 ? 0 : 1;
  return 0;
}

}  // extern "C"
