// The settings file tsxrazn.conf: read, reported, and the PKI directory derived from it.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "common/tsxr_secret.h"
#include "config/cfgvalue.h"
#include "config/stanza.h"
#include "tools/zchk/zchk.h"

namespace {

using Value = ZchkSettings::Value;

// Whether a missing entry is reported (as information: the checker cannot tell more).
enum class Missing { reported, allowed };

// Ties one stanza and key to the member that receives the value, so reading and wiping both run
// over the same table. A field of ZchkSettings without a row here would be neither filled by
// checker_read_config nor cleared by checker_free_config.
struct SettingRow {
  const char *stanza;
  const char *key;
  Value ZchkSettings::*value;
  Missing missing;
};

// The row order is also the order in which missing entries are reported. An allowed row may still
// matter later: a missing ssl-keyfile of the ldap stanza passes silently here, but
// checker_report_settings makes it a finding once SSL is enabled.
constexpr SettingRow kSettingRows[] = {
    {"tsxr", "tsxr_port", &ZchkSettings::tsxr_port, Missing::reported},
    {"tsxr", "tsxr-cache-interval", &ZchkSettings::cache_interval, Missing::reported},
    {"tsxr", "acceleratorid", &ZchkSettings::accelerator_id, Missing::allowed},
    {"aznapi-configuration", "mode", &ZchkSettings::azn_mode, Missing::reported},
    {"aznapi-configuration", "auditlog", &ZchkSettings::auditlog, Missing::reported},
    {"aznapi-configuration", "db-file", &ZchkSettings::db_file, Missing::reported},
    {"aznapi-configuration", "azn-server-name", &ZchkSettings::azn_server_name, Missing::reported},
    {"aznapi-configuration", "ts-user-name", &ZchkSettings::ts_user_name, Missing::reported},
    {"ssl", "ssl-keyfile", &ZchkSettings::ssl_keyfile, Missing::reported},
    {"ssl", "ssl-keyfile-stash", &ZchkSettings::ssl_keyfile_stash, Missing::reported},
    {"ssl", "ssl-v3-timeout", &ZchkSettings::ssl_v3_timeout, Missing::reported},
    {"ssl", "ssl-pwd-life", &ZchkSettings::ssl_pwd_life, Missing::reported},
    {"ssl", "authn-type", &ZchkSettings::authn_type, Missing::reported},
    {"ssl", "ssl-local-domain", &ZchkSettings::ssl_local_domain, Missing::reported},
    {"ldap", "enabled", &ZchkSettings::ldap_enabled, Missing::reported},
    {"ldap", "host", &ZchkSettings::ldap_host, Missing::reported},
    {"ldap", "port", &ZchkSettings::ldap_port, Missing::reported},
    {"ldap", "bind-dn", &ZchkSettings::ldap_bind_dn, Missing::reported},
    {"ldap", "ssl-port", &ZchkSettings::ldap_ssl_port, Missing::allowed},
    {"ldap", "ssl-enabled", &ZchkSettings::ldap_ssl_enabled, Missing::allowed},
    {"ldap", "ssl-keyfile", &ZchkSettings::ldap_ssl_keyfile, Missing::allowed},
    {"ldap", "ssl-keyfile-pwd", &ZchkSettings::ldap_ssl_keyfile_pwd, Missing::allowed},
    {"ldap", "ssl-keyfile-dn", &ZchkSettings::ldap_ssl_keyfile_dn, Missing::allowed},
    {"pkildap", "host", &ZchkSettings::pki_host, Missing::allowed},
    {"pkildap", "port", &ZchkSettings::pki_port, Missing::allowed},
    {"pkildap", "bind-dn", &ZchkSettings::pki_bind_dn, Missing::allowed},
    {"pkildap", "bind-pwd", &ZchkSettings::pki_bind_pwd, Missing::allowed},
    {"pkildap", "ssl-enabled", &ZchkSettings::pki_ssl_enabled, Missing::allowed},
    {"pkildap", "ssl-port", &ZchkSettings::pki_ssl_port, Missing::allowed},
    {"pkildap", "ssl-keyfile", &ZchkSettings::pki_ssl_keyfile, Missing::allowed},
    {"pkildap", "ssl-keyfile-pwd", &ZchkSettings::pki_ssl_keyfile_pwd, Missing::allowed},
    {"pkildap", "ssl-keyfile-dn", &ZchkSettings::pki_ssl_keyfile_dn, Missing::allowed},
    {"manager", "master-host", &ZchkSettings::master_host, Missing::reported},
    {"manager", "master-port", &ZchkSettings::master_port, Missing::reported},
    {"manager", "management-domain", &ZchkSettings::management_domain, Missing::reported},
};

// The value's text for a report; "" when the entry is missing.
const char *text(const Value &value) { return value ? value->c_str() : ""; }

// Only the word yes counts, in upper or lower case. A missing entry, an empty one and a text such
// as "true" all mean no.
bool is_yes(const Value &value) { return value && strcasecmp(value->c_str(), "Yes") == 0; }

// The characters are overwritten before reset(), which by itself would release the string and
// leave them in memory.
void wipe(Value &value) {
  if (value) tsxr_wipe(*value);
  value.reset();
}

// The clear form of the PKI directory's bind password: the runtime alone knows how a
// concealed value is revealed. Empty when there is none.
std::string pki_bind_password(const Value &stored) {
  // The stored text serves only to show that an entry exists. The password itself is read again
  // from the settings file below.
  if (!stored) return "";
  char *clear = nullptr;
  // A failed read is not reported here and gives the same empty result as a missing entry.
  if (tsxr_cfg_get_value(g_zchk.settings_file.c_str(), "pkildap", "bind-pwd", &clear) != 0 || !clear) return "";
  std::string password = clear;
  // The copy above has to be made first, since the buffer is gone after this call. The copy ends
  // up in g_zchk.pki.bind_pwd, which checker_free_config wipes.
  tsxr_wipe_free(clear);
  return password;
}

}  // namespace

// Fails only when the file cannot be opened, and the main sequence then ends the run. Missing
// entries leave the result at 0 and their fields untouched, so later code must test each value
// before using it.
int checker_read_config(void) {
  const std::string &path = g_zchk.settings_file;
  int status = 0;
  StzHandle *file = stzOpen(path.c_str(), STZ_MODE_READ, &status);
  if (!file) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3504), path.c_str());
    return 1;
  }
  for (const SettingRow &row : kSettingRows) {
    if (stzMoveEntry(file, row.stanza, row.key)) {
      // An entry without a value is stored as an empty text, so it still counts as present and
      // differs from a missing one.
      const char *value = stzEntryValue(file);
      g_zchk.settings.*row.value = value ? value : "";
    } else if (row.missing == Missing::reported) {
      checker_report(ZCHK_INFO, TSXR_ZHK(3505), row.key, row.stanza, path.c_str());
    }
  }
  stzClose(file);
  return 0;
}

// Clears every setting of the table, not just the passwords, then the derived PKI directory. Its
// two secrets must be wiped before the assignment below, which drops the strings without clearing
// them.
void checker_free_config(void) {
  for (const SettingRow &row : kSettingRows) wipe(g_zchk.settings.*row.value);
  for (std::string *secret : {&g_zchk.pki.bind_pwd, &g_zchk.pki.keyfile_pwd}) tsxr_wipe(*secret);
  g_zchk.pki = ZchkPkiDirectory{};
}

// Reports the settings and fills g_zchk.pki on the way, so it has to run after checker_read_config
// and before the check of the PKI directory.
void checker_report_settings(void) {
  const ZchkSettings &s = g_zchk.settings;
  ZchkPkiDirectory &pki = g_zchk.pki;
  pki = ZchkPkiDirectory{};
  if (s.tsxr_port) checker_report(ZCHK_INFO, TSXR_ZHK(3506), text(s.tsxr_port));
  if (s.cache_interval) checker_report(ZCHK_INFO, TSXR_ZHK(3507), text(s.cache_interval));
  if (s.accelerator_id)
    checker_report(ZCHK_INFO, TSXR_ZHK(3508), text(s.accelerator_id));
  else
    checker_report(ZCHK_INFO, TSXR_ZHK(3509));
  // These two lines are reported even when the entry is missing, then with an empty text.
  checker_report(ZCHK_INFO, TSXR_ZHK(3525), text(s.auditlog));
  checker_report(ZCHK_INFO, TSXR_ZHK(3724), text(s.ssl_local_domain));

  // Without a PKI directory of its own, the user directory stores the certificates.
  pki.is_user_directory = !s.pki_host;
  bool user_ssl = false;
  // Lets the user directory's branch report and copy in one pass: with a separate PKI directory
  // the copy does nothing. A missing value leaves the target empty.
  auto copy = [&](std::string &to, const Value &value) {
    if (pki.is_user_directory && value) to = *value;
  };
  if (is_yes(s.ldap_enabled)) {
    checker_report(ZCHK_INFO, TSXR_ZHK(3510));
    if (s.ldap_host) checker_report(ZCHK_INFO, TSXR_ZHK(3514), text(s.ldap_host));
    copy(pki.host, s.ldap_host);
    if (s.ldap_port) checker_report(ZCHK_INFO, TSXR_ZHK(3515), text(s.ldap_port));
    // The default applies only to a missing entry. An entry that is present but empty stays empty,
    // and the default itself is not reported.
    copy(pki.port, s.ldap_port.value_or("389"));
    copy(pki.bind_dn, s.ldap_bind_dn);
    if (is_yes(s.ldap_ssl_enabled)) {
      checker_report(ZCHK_INFO, TSXR_ZHK(3512));
      // A missing key file is a finding but does not stop the branch: SSL stays noted as enabled
      // and the key file name stays empty.
      if (s.ldap_ssl_keyfile)
        checker_report(ZCHK_INFO, TSXR_ZHK(3516), text(s.ldap_ssl_keyfile));
      else
        checker_report(ZCHK_FINDING, TSXR_ZHK(3517));
      copy(pki.keyfile, s.ldap_ssl_keyfile);
      if (s.ldap_ssl_keyfile_dn) {
        checker_report(ZCHK_INFO, TSXR_ZHK(3518));
        checker_report(ZCHK_INFO, TSXR_ZHK(3519), text(s.ldap_ssl_keyfile_dn));
      } else {
        checker_report(ZCHK_INFO, TSXR_ZHK(3520));
      }
      copy(pki.keyfile_dn, s.ldap_ssl_keyfile_dn);
      if (s.ldap_ssl_port) checker_report(ZCHK_INFO, TSXR_ZHK(3521), text(s.ldap_ssl_port));
      copy(pki.ssl_port, s.ldap_ssl_port);
      copy(pki.keyfile_pwd, s.ldap_ssl_keyfile_pwd);
      user_ssl = true;
      if (pki.is_user_directory) pki.ssl = true;
    } else {
      checker_report(ZCHK_INFO, TSXR_ZHK(3513));
    }
  } else {
    // Nothing is copied in this case, so without a pkildap host the PKI directory keeps its empty
    // host and port.
    checker_report(ZCHK_FINDING, TSXR_ZHK(3511));
  }

  if (pki.is_user_directory) {
    checker_report(ZCHK_INFO, TSXR_ZHK(3540));
  } else {
    checker_report(ZCHK_INFO, TSXR_ZHK(3543), text(s.pki_host));
    // The host can be read without a test because this branch is taken only when the entry exists.
    // An empty host entry also leads here, with an empty name.
    pki.host = *s.pki_host;
    if (s.pki_port) checker_report(ZCHK_INFO, TSXR_ZHK(3544), text(s.pki_port));
    pki.port = s.pki_port.value_or("389");
    if (s.pki_bind_dn) {
      checker_report(ZCHK_INFO, TSXR_ZHK(3545), text(s.pki_bind_dn));
      pki.bind_dn = *s.pki_bind_dn;
      if (!s.pki_bind_pwd) checker_report(ZCHK_FINDING, TSXR_ZHK(3550));
    } else {
      checker_report(ZCHK_FINDING, TSXR_ZHK(3550));
    }
    pki.bind_pwd = pki_bind_password(s.pki_bind_pwd);
    if (is_yes(s.pki_ssl_enabled)) {
      // user_ssl is set only in the user directory's SSL branch, so this is reported just when
      // both directories use SSL.
      if (user_ssl) checker_report(ZCHK_FINDING, TSXR_ZHK(3721));
      checker_report(ZCHK_INFO, TSXR_ZHK(3541));
      if (s.pki_ssl_keyfile) {
        checker_report(ZCHK_INFO, TSXR_ZHK(3546), text(s.pki_ssl_keyfile));
        pki.keyfile = *s.pki_ssl_keyfile;
      } else {
        checker_report(ZCHK_FINDING, TSXR_ZHK(3547));
      }
      if (s.pki_ssl_port) checker_report(ZCHK_INFO, TSXR_ZHK(3549), text(s.pki_ssl_port));
      // The default 636 is filled in only with SSL enabled; otherwise the SSL port stays empty.
      pki.ssl_port = s.pki_ssl_port.value_or("636");
      if (s.pki_ssl_keyfile_dn) {
        checker_report(ZCHK_INFO, TSXR_ZHK(3548), text(s.pki_ssl_keyfile_dn));
        pki.keyfile_dn = *s.pki_ssl_keyfile_dn;
      }
      if (s.pki_ssl_keyfile_pwd) pki.keyfile_pwd = *s.pki_ssl_keyfile_pwd;
      pki.ssl = true;
    } else {
      checker_report(ZCHK_INFO, TSXR_ZHK(3542));
    }
  }

  // A missing master-host shows up twice: as information when the file is read, and as a finding
  // here.
  if (s.master_host)
    checker_report(ZCHK_INFO, TSXR_ZHK(3523), text(s.master_host));
  else
    checker_report(ZCHK_FINDING, TSXR_ZHK(3524));
}
