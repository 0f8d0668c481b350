// The settings file tsxrazn.conf: read, reported, and the PKI directory derived from it.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "common/tsxr_secret.h"
#include "config/cfgvalue.h"
#include "config/stanza.h"
#include "tools/tsxrcfg/common/cfgfile.h"
#include "tools/zchk/zchk.h"

namespace {

constexpr size_t kSettingRows = 35;

// Every setting is a text; the optional ones may be missing without a finding.
void settings_table(ZchkSettings &s, CfgItem rows[kSettingRows]) {
  const CfgItem table[kSettingRows] = {
      {CFG_ITEM_TEXT, "tsxr", "tsxr_port", &s.tsxr_port, 0},
      {CFG_ITEM_TEXT, "tsxr", "tsxr-cache-interval", &s.cache_interval, 0},
      {CFG_ITEM_TEXT, "tsxr", "acceleratorid", &s.accelerator_id, 1},
      {CFG_ITEM_TEXT, "aznapi-configuration", "mode", &s.azn_mode, 0},
      {CFG_ITEM_TEXT, "aznapi-configuration", "auditlog", &s.auditlog, 0},
      {CFG_ITEM_TEXT, "aznapi-configuration", "db-file", &s.db_file, 0},
      {CFG_ITEM_TEXT, "aznapi-configuration", "azn-server-name", &s.azn_server_name, 0},
      {CFG_ITEM_TEXT, "aznapi-configuration", "ts-user-name", &s.ts_user_name, 0},
      {CFG_ITEM_TEXT, "ssl", "ssl-keyfile", &s.ssl_keyfile, 0},
      {CFG_ITEM_TEXT, "ssl", "ssl-keyfile-stash", &s.ssl_keyfile_stash, 0},
      {CFG_ITEM_TEXT, "ssl", "ssl-v3-timeout", &s.ssl_v3_timeout, 0},
      {CFG_ITEM_TEXT, "ssl", "ssl-pwd-life", &s.ssl_pwd_life, 0},
      {CFG_ITEM_TEXT, "ssl", "authn-type", &s.authn_type, 0},
      {CFG_ITEM_TEXT, "ssl", "ssl-local-domain", &s.ssl_local_domain, 0},
      {CFG_ITEM_TEXT, "ldap", "enabled", &s.ldap_enabled, 0},
      {CFG_ITEM_TEXT, "ldap", "host", &s.ldap_host, 0},
      {CFG_ITEM_TEXT, "ldap", "port", &s.ldap_port, 0},
      {CFG_ITEM_TEXT, "ldap", "bind-dn", &s.ldap_bind_dn, 0},
      {CFG_ITEM_TEXT, "ldap", "ssl-port", &s.ldap_ssl_port, 1},
      {CFG_ITEM_TEXT, "ldap", "ssl-enabled", &s.ldap_ssl_enabled, 1},
      {CFG_ITEM_TEXT, "ldap", "ssl-keyfile", &s.ldap_ssl_keyfile, 1},
      {CFG_ITEM_TEXT, "ldap", "ssl-keyfile-pwd", &s.ldap_ssl_keyfile_pwd, 1},
      {CFG_ITEM_TEXT, "ldap", "ssl-keyfile-dn", &s.ldap_ssl_keyfile_dn, 1},
      {CFG_ITEM_TEXT, "pkildap", "host", &s.pki_host, 1},
      {CFG_ITEM_TEXT, "pkildap", "port", &s.pki_port, 1},
      {CFG_ITEM_TEXT, "pkildap", "bind-dn", &s.pki_bind_dn, 1},
      {CFG_ITEM_TEXT, "pkildap", "bind-pwd", &s.pki_bind_pwd, 1},
      {CFG_ITEM_TEXT, "pkildap", "ssl-enabled", &s.pki_ssl_enabled, 1},
      {CFG_ITEM_TEXT, "pkildap", "ssl-port", &s.pki_ssl_port, 1},
      {CFG_ITEM_TEXT, "pkildap", "ssl-keyfile", &s.pki_ssl_keyfile, 1},
      {CFG_ITEM_TEXT, "pkildap", "ssl-keyfile-pwd", &s.pki_ssl_keyfile_pwd, 1},
      {CFG_ITEM_TEXT, "pkildap", "ssl-keyfile-dn", &s.pki_ssl_keyfile_dn, 1},
      {CFG_ITEM_TEXT, "manager", "master-host", &s.master_host, 0},
      {CFG_ITEM_TEXT, "manager", "master-port", &s.master_port, 0},
      {CFG_ITEM_TEXT, "manager", "management-domain", &s.management_domain, 0},
  };
  for (size_t i = 0; i < kSettingRows; ++i) rows[i] = table[i];
}

bool is_yes(const char *value) { return value && strcasecmp(value, "Yes") == 0; }

// The clear form of the PKI directory's bind password: the runtime alone knows how a
// concealed value is revealed. Empty when there is none.
std::string pki_bind_password(const char *stored) {
  if (!stored) return "";
  char *clear = nullptr;
  if (tsxr_cfg_get_value(g_zchk.settings_file.c_str(), "pkildap", "bind-pwd", &clear) != 0 || !clear) return "";
  std::string password = clear;
  tsxr_wipe_free(clear);
  return password;
}

}  // namespace

int checker_read_config(void) {
  const std::string &path = g_zchk.settings_file;
  int status = 0;
  StzHandle *file = stzOpen(path.c_str(), STZ_MODE_READ, &status);
  if (!file) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3504), path.c_str());
    return 1;
  }
  CfgItem rows[kSettingRows];
  settings_table(g_zchk.settings, rows);
  for (const auto &row : rows) {
    if (stzMoveEntry(file, row.stanza, row.key)) {
      const char *value = stzEntryValue(file);
      cfg_convert_item_value(row, value ? value : "");
    } else if (!row.optional) {
      checker_report(ZCHK_INFO, TSXR_ZHK(3505), row.key, row.stanza, path.c_str());
    }
  }
  stzClose(file);
  return 0;
}

void checker_free_config(void) {
  CfgItem rows[kSettingRows];
  settings_table(g_zchk.settings, rows);
  for (const auto &row : rows) {
    char *&text = *static_cast<char **>(row.dest);
    tsxr_wipe_free(text);
    text = nullptr;
  }
  for (std::string *secret : {&g_zchk.pki.bind_pwd, &g_zchk.pki.keyfile_pwd}) tsxr_wipe(*secret);
  g_zchk.pki = ZchkPkiDirectory{};
}

void checker_report_settings(void) {
  const ZchkSettings &s = g_zchk.settings;
  ZchkPkiDirectory &pki = g_zchk.pki;
  pki = ZchkPkiDirectory{};
  if (s.tsxr_port) checker_report(ZCHK_INFO, TSXR_ZHK(3506), s.tsxr_port);
  if (s.cache_interval) checker_report(ZCHK_INFO, TSXR_ZHK(3507), s.cache_interval);
  if (s.accelerator_id)
    checker_report(ZCHK_INFO, TSXR_ZHK(3508), s.accelerator_id);
  else
    checker_report(ZCHK_INFO, TSXR_ZHK(3509));
  checker_report(ZCHK_INFO, TSXR_ZHK(3525), s.auditlog ? s.auditlog : "");
  checker_report(ZCHK_INFO, TSXR_ZHK(3724), s.ssl_local_domain ? s.ssl_local_domain : "");

  // Without a PKI directory of its own, the user directory stores the certificates.
  pki.is_user_directory = s.pki_host == nullptr;
  bool user_ssl = false;
  auto copy = [&](std::string &to, const char *value) {
    if (pki.is_user_directory && value) to = value;
  };
  if (is_yes(s.ldap_enabled)) {
    checker_report(ZCHK_INFO, TSXR_ZHK(3510));
    if (s.ldap_host) checker_report(ZCHK_INFO, TSXR_ZHK(3514), s.ldap_host);
    copy(pki.host, s.ldap_host);
    if (s.ldap_port) checker_report(ZCHK_INFO, TSXR_ZHK(3515), s.ldap_port);
    copy(pki.port, s.ldap_port ? s.ldap_port : "389");
    copy(pki.bind_dn, s.ldap_bind_dn);
    if (is_yes(s.ldap_ssl_enabled)) {
      checker_report(ZCHK_INFO, TSXR_ZHK(3512));
      if (s.ldap_ssl_keyfile)
        checker_report(ZCHK_INFO, TSXR_ZHK(3516), s.ldap_ssl_keyfile);
      else
        checker_report(ZCHK_FINDING, TSXR_ZHK(3517));
      copy(pki.keyfile, s.ldap_ssl_keyfile);
      if (s.ldap_ssl_keyfile_dn) {
        checker_report(ZCHK_INFO, TSXR_ZHK(3518));
        checker_report(ZCHK_INFO, TSXR_ZHK(3519), s.ldap_ssl_keyfile_dn);
      } else {
        checker_report(ZCHK_INFO, TSXR_ZHK(3520));
      }
      copy(pki.keyfile_dn, s.ldap_ssl_keyfile_dn);
      if (s.ldap_ssl_port) checker_report(ZCHK_INFO, TSXR_ZHK(3521), s.ldap_ssl_port);
      copy(pki.ssl_port, s.ldap_ssl_port);
      copy(pki.keyfile_pwd, s.ldap_ssl_keyfile_pwd);
      user_ssl = true;
      if (pki.is_user_directory) pki.ssl = true;
    } else {
      checker_report(ZCHK_INFO, TSXR_ZHK(3513));
    }
  } else {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3511));
  }

  if (pki.is_user_directory) {
    checker_report(ZCHK_INFO, TSXR_ZHK(3540));
  } else {
    checker_report(ZCHK_INFO, TSXR_ZHK(3543), s.pki_host);
    pki.host = s.pki_host;
    if (s.pki_port) checker_report(ZCHK_INFO, TSXR_ZHK(3544), s.pki_port);
    pki.port = s.pki_port ? s.pki_port : "389";
    if (s.pki_bind_dn) {
      checker_report(ZCHK_INFO, TSXR_ZHK(3545), s.pki_bind_dn);
      pki.bind_dn = s.pki_bind_dn;
      if (!s.pki_bind_pwd) checker_report(ZCHK_FINDING, TSXR_ZHK(3550));
    } else {
      checker_report(ZCHK_FINDING, TSXR_ZHK(3550));
    }
    pki.bind_pwd = pki_bind_password(s.pki_bind_pwd);
    if (is_yes(s.pki_ssl_enabled)) {
      if (user_ssl) checker_report(ZCHK_FINDING, TSXR_ZHK(3721));
      checker_report(ZCHK_INFO, TSXR_ZHK(3541));
      if (s.pki_ssl_keyfile) {
        checker_report(ZCHK_INFO, TSXR_ZHK(3546), s.pki_ssl_keyfile);
        pki.keyfile = s.pki_ssl_keyfile;
      } else {
        checker_report(ZCHK_FINDING, TSXR_ZHK(3547));
      }
      if (s.pki_ssl_port) checker_report(ZCHK_INFO, TSXR_ZHK(3549), s.pki_ssl_port);
      pki.ssl_port = s.pki_ssl_port ? s.pki_ssl_port : "636";
      if (s.pki_ssl_keyfile_dn) {
        checker_report(ZCHK_INFO, TSXR_ZHK(3548), s.pki_ssl_keyfile_dn);
        pki.keyfile_dn = s.pki_ssl_keyfile_dn;
      }
      if (s.pki_ssl_keyfile_pwd) pki.keyfile_pwd = s.pki_ssl_keyfile_pwd;
      pki.ssl = true;
    } else {
      checker_report(ZCHK_INFO, TSXR_ZHK(3542));
    }
  }

  if (s.master_host)
    checker_report(ZCHK_INFO, TSXR_ZHK(3523), s.master_host);
  else
    checker_report(ZCHK_FINDING, TSXR_ZHK(3524));
}
