// The checks of what lies on this machine and of the servers it talks to: the configuration
// state file, the daemon, the administrator's login with the object-space checks it opens,
// the domain, and the PKI directory.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "common/getregval.h"
#include "common/tsxr_daemon_lock.h"
#include "config/stanza.h"
#include "config/tsxr_ldap.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "tools/tsxrcfg/common/cfg_swap.h"
#include "tools/tsxrcfg/nstate/cfg_state.h"
#include "tools/zchk/objsp.h"
#include "tools/zchk/zchk.h"
#include "util/version/tsxr_version.h"

namespace {

bool same(const char *value, const char *expected) { return value && strcasecmp(value, expected) == 0; }

// Reports one component's state: the finding for "config", "enabled" and anything else.
struct StateReport {
  const char *key;
  int config_level;
  tsxr_u32 config;
  tsxr_u32 enabled;  // 0: "enabled" is no state of this entry
  tsxr_u32 other;
};

}  // namespace

void checker_check_state_file(void) {
  int status = 0;
  StzHandle *file = stzOpen(g_zchk.state_file.c_str(), STZ_MODE_READ, &status);
  if (!file) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3530));
    checker_report(ZCHK_FINDING, TSXR_ZHK(3536));
    checker_report(ZCHK_INFO, TSXR_ZHK(3726));
    checker_report(ZCHK_INFO, TSXR_ZHK(3729));
    checker_report(ZCHK_INFO, TSXR_ZHK(3730));
    return;
  }
  if (!stzMoveStanza(file, "tsxr")) {
    checker_report(ZCHK_FINDING, CFG_STATE_NO_STANZA);
    stzClose(file);
    return;
  }
  if (stzCountEntries(file) <= 4) {
    checker_report(ZCHK_FINDING, CFG_STATE_NO_ENTRIES);
    stzClose(file);
    return;
  }
  const StateReport reports[] = {
      {.key = "tlsenroll", .config_level = ZCHK_INFO, .config = TSXR_ZHK(3532), .other = TSXR_ZHK(3536)},
      {.key = "server",
       .config_level = ZCHK_FINDING,
       .config = TSXR_ZHK(3537),
       .enabled = TSXR_ZHK(3533),
       .other = TSXR_ZHK(3726)},
      {.key = "cclient",
       .config_level = ZCHK_FINDING,
       .config = TSXR_ZHK(3731),
       .enabled = TSXR_ZHK(3727),
       .other = TSXR_ZHK(3729)},
      {.key = "jclient",
       .config_level = ZCHK_FINDING,
       .config = TSXR_ZHK(3732),
       .enabled = TSXR_ZHK(3728),
       .other = TSXR_ZHK(3730)},
  };
  for (const auto &r : reports) {
    if (!stzMoveEntry(file, "tsxr", r.key)) {
      checker_report(ZCHK_FINDING, CFG_STATE_NO_ENTRIES);
      break;
    }
    const char *value = stzEntryValue(file);
    if (same(value, "config"))
      checker_report(r.config_level, r.config);
    else if (r.enabled && same(value, "enabled"))
      checker_report(ZCHK_INFO, r.enabled);
    else  // the SSL registration missing is a finding; an unconfigured component is not
      checker_report(r.enabled ? ZCHK_INFO : ZCHK_FINDING, r.other);
  }
  stzClose(file);
}

void checker_check_library_swaps(void) {
  char *file_path = tsxr_reg_get_string(TSXR_XR_VERSION_KEY, "FilePath");
  const std::string middleware = file_path ? file_path : "";
  free(file_path);
  if (middleware.empty()) return;
  const struct {
    const char *library;  // under <FilePath>
    const char *record;   // dllswap's registry value
  } swaps[] = {{"lib/libxrm.so.1", CFG_SWAP_SERVER_VALUE}, {"lib/libxric32.so.1", CFG_SWAP_CLIENT_VALUE}};
  for (const auto &swap : swaps) {
    const std::string library = middleware + "/" + swap.library;
    if (cfg_swap_state(library, swap.record) != CfgSwapState::interrupted) continue;
    char *value = tsxr_reg_get_string(TSXR_PRODUCT_KEY, swap.record);
    const std::string recorded = value ? value : "(none)";
    free(value);
    const bool interceptor = cfg_is_interceptor_library(library) == 1;
    checker_report(ZCHK_FINDING, TSXR_ZHK(3827), cfg_printable(library).c_str(),
                   interceptor ? "the interceptor" : "the middleware's own library", swap.record,
                   cfg_printable(recorded).c_str());
  }
}

int checker_pid_file_held(void) {
  // The daemon runs when the process that holds its lock file, which only root may open, is
  // the one its pid file names. Anyone may open the pid file and lock it: that lock tells
  // nothing. The files are left as they are.
  DaemonProbe probe = tsxrd_probe_daemon(g_zchk.pid_file);
  if (probe.lock_fd >= 0) close(probe.lock_fd);
  if (probe.named < 0) return 1;
  return tsxrd_runs_as_named(probe) ? 0 : 2;
}

int checker_read_daemon_port(tsxr_u32 *port) {
  FILE *file = fopen(g_zchk.port_file.c_str(), "re");
  if (!file) return 1;
  unsigned long value = 0;
  int read = fscanf(file, "%lu", &value);
  fclose(file);
  if (read != 1 || value > 65535) return 1;
  *port = static_cast<tsxr_u32>(value);
  return 0;
}

void checker_check_daemon(void) {
  int held = checker_pid_file_held();
  if (held != 0) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3528));
    return;
  }
  checker_report(ZCHK_INFO, TSXR_ZHK(3527));
  tsxr_u32 port = 0;
  if (checker_read_daemon_port(&port) == 0) checker_report(ZCHK_INFO, TSXR_ZHK(3529), static_cast<int>(port));
}

void checker_check_domain(void) {
  const std::string configured = g_zchk.settings.ssl_local_domain.value_or("");
  if (g_zchk.domain_given && g_zchk.domain != configured)
    checker_report(ZCHK_FINDING, TSXR_ZHK(3723), g_zchk.domain.c_str(), configured.c_str());
  else
    checker_report(ZCHK_INFO, TSXR_ZHK(3725), configured.c_str());
}

void checker_check_login_and_objects(void) {
  ZchkRun &run = g_zchk;
  if (run.login_state == ZCHK_LOGIN_NONE) return;
  std::string domain = run.domain_given ? run.domain : run.settings.ssl_local_domain.value_or("");
  oxadmin_context ctx = nullptr;
  oxadmin_response resp = nullptr;
  if (oxadmin_context_createdefault2(run.admin_id.c_str(), run.admin_pwd.c_str(), domain.c_str(), &ctx, &resp)) {
    if (run.login_state == ZCHK_LOGIN_VERIFIED) {
      checker_check_domain();
      checker_check_object_space(ctx);
    }
    run.login_state = ZCHK_LOGIN_VERIFIED;
  } else {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3538));
    checker_print_response(resp);
    checker_report(ZCHK_FINDING, TSXR_ZHK(3539));
    run.login_state = ZCHK_LOGIN_NONE;
  }
  if (ctx) oxadmin_context_delete(ctx, nullptr);
  oxadmin_free(ctx);
  oxadmin_free(resp);
}

int checker_check_pki_ldap(void) {
  const ZchkPkiDirectory &pki = g_zchk.pki;
  // The user directory's bind password is not among the settings the checker reads: it
  // cannot bind there, and says so rather than nothing.
  if (pki.is_user_directory) {
    checker_report(ZCHK_INFO, TSXR_ZHK(3554));
    return 1;
  }
  if (pki.host.empty() || (pki.ssl && pki.keyfile.empty())) return 1;
  if (pki.bind_dn.empty() || pki.bind_pwd.empty()) return 1;
  // The directory client verifies the server's certificate against the key file's CA
  // certificates and limits the connect and each operation in time.
  LdapServerConfig server{};
  server.host = pki.host.c_str();
  server.port = pki.port.c_str();
  server.ssl = pki.ssl ? 1 : 0;
  server.keyfile = pki.keyfile.c_str();
  server.keyfile_dn = pki.keyfile_dn.c_str();
  server.keyfile_pwd = pki.keyfile_pwd.c_str();
  server.ssl_port = pki.ssl_port.c_str();
  server.bind_dn = pki.bind_dn.c_str();
  server.bind_pwd = pki.bind_pwd.c_str();
  if (tsxr_pki_ldap_init(&server) != 0) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3551), pki.host.c_str());
    tsxr_pki_ldap_shutdown();
    return 1;
  }
  int rc = connect_pki_ldap_server();
  tsxr_pki_ldap_shutdown();
  if (rc == 0) return 0;
  // Over SSL, a session that ends before the bind (an unknown CA, no server) is an SSL
  // connection that could not be set up; a refused bind is a failed connection.
  bool ssl_refused = pki.ssl && rc == TSXR_LDAP_SERVER_DOWN;
  checker_report(ZCHK_FINDING, ssl_refused ? TSXR_ZHK(3551) : TSXR_ZHK(3552), pki.host.c_str());
  return 1;
}
