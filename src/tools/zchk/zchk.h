// The configuration checker tsxrzchk: verifies an installation without changing it and
// reports every finding as a catalog message, on the console and in the checker's log.
//
// One run, one thread: all state below is process-wide for the run.
#pragma once

#include <stdio.h>

#include <optional>
#include <string>

#include "common/tsxr.h"

// Report levels: findings (console and log, counted) and information (log; console too
// with -verbose).
enum { ZCHK_FINDING = 0, ZCHK_INFO = 1 };

// Exit statuses of the checker.
enum {
  ZCHK_EXIT_DONE = 1,  // every check ran; findings are in the count
  ZCHK_EXIT_NO_SERVICEABILITY = 3,
  ZCHK_EXIT_HELP = 4,
  ZCHK_EXIT_BAD_OPTIONS = 5,
  ZCHK_EXIT_NOT_INSTALLED = 6,   // not an administrator, runtime or a registry value missing
  ZCHK_EXIT_NOT_CONFIGURED = 7,  // the access-management runtime says it is not configured
  ZCHK_EXIT_NO_SETTINGS = 8,     // tsxrazn.conf cannot be opened
};

// Login state: no object-space checks, an administrator is known, the login was verified.
enum { ZCHK_LOGIN_NONE = 0, ZCHK_LOGIN_KNOWN = 1, ZCHK_LOGIN_VERIFIED = 2 };

// The values of tsxrazn.conf that the checker reads; none when the entry is missing.
struct ZchkSettings {
  using Value = std::optional<std::string>;
  Value tsxr_port, cache_interval, accelerator_id;
  Value azn_mode, auditlog, db_file, azn_server_name, ts_user_name;
  Value ssl_keyfile, ssl_keyfile_stash, ssl_v3_timeout, ssl_pwd_life, authn_type, ssl_local_domain;
  Value ldap_enabled, ldap_host, ldap_port, ldap_bind_dn, ldap_ssl_port, ldap_ssl_enabled, ldap_ssl_keyfile,
      ldap_ssl_keyfile_pwd, ldap_ssl_keyfile_dn;
  Value pki_host, pki_port, pki_bind_dn, pki_bind_pwd, pki_ssl_enabled, pki_ssl_port, pki_ssl_keyfile,
      pki_ssl_keyfile_pwd, pki_ssl_keyfile_dn;
  Value master_host, master_port, management_domain;
};

// The PKI directory as the settings report derives it.
struct ZchkPkiDirectory {
  std::string host, port, bind_dn, bind_pwd, ssl_port, keyfile, keyfile_pwd, keyfile_dn;
  bool ssl = false;
  bool is_user_directory = false;  // no [pkildap] host: the user directory serves
};

struct ZchkRun {
  FILE *out = stdout;   // the console
  FILE *log = nullptr;  // the checker's log, when it could be opened
  bool verbose = false;
  bool counting = false;  // the finish prints the count once the log step was reached
  int count = 0;          // findings reported at level 0
  int login_state = ZCHK_LOGIN_NONE;
  // Options.
  std::string admin_id, admin_pwd, domain;
  bool admin_id_given = false, admin_pwd_given = false, domain_given = false;
  // Paths.
  std::string install, settings_file, mapping_file, log_file, state_file, pid_file, port_file;
  // The load test's helper program; empty: the one beside the running program.
  std::string load_helper;
  ZchkSettings settings{};
  ZchkPkiDirectory pki;
};

extern ZchkRun g_zchk;

// Core.
int checker_main(int argc, char **argv);
// With a message id: the catalog text formatted with the arguments that follow. With id 0:
// the next argument is a ready text, shown and logged at either level and never counted.
void checker_report(int level, tsxr_u32 id, ...);
int checker_open_log(void);
void checker_close_log(void);
void checker_log_write(const char *text);
int checker_is_help_request(int argc, char **argv);
void checker_print_usage(void);
int checker_parse_options(int argc, char **argv);
void checker_get_admin_password(FILE *input);
std::string checker_read_password(FILE *input);
void checker_finish(void);

// Settings and local checks.
int checker_read_config(void);
void checker_report_settings(void);
void checker_free_config(void);
void checker_check_state_file(void);
// Each middleware library an interceptor is swapped in for against dllswap's record of the
// swap: a disagreement (a swap cut short) is a finding.
void checker_check_library_swaps(void);
void checker_check_daemon(void);
void checker_check_login_and_objects(void);
void checker_check_domain(void);
int checker_check_pki_ldap(void);
int checker_pid_file_held(void);
int checker_read_daemon_port(tsxr_u32 *port);

// Mapping file and key databases.
int checker_read_mapping_file(const char *path);
void checker_report_mappings(void);
void checker_free_mappings(void);
void checker_check_key_databases(const char *path);

// API-exit definitions.
void checker_check_api_exits(void);
