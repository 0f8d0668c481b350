/*
 * Tests the administrator's credentials by opening an oxadmin context and deleting it again,
 * keeping just the outcome. The reasons for a failure go to the run's log, while the printed
 * message names the domain.
 */
#include "tools/tsxrcfg/cli/common/cli_login.h"

#include <string.h>

#include "accessmgr/oxadmin.h"

std::string cli_shown_domain(const CliRun &run) { return run.given("-domain") ? run.value("-domain") : "Default"; }

tsxr_u32 cli_check_admin_login(const CliRun &run) {
  oxadmin_context ctx = nullptr;
  oxadmin_response resp = nullptr;
  const std::string admin = run.value("-admin_id"), domain = run.value("-domain");
  std::string password = run.value("-admin_pwd");
  const bool ok = oxadmin_context_createdefault2(admin.c_str(), password.c_str(), domain.c_str(), &ctx, &resp);
  // Wipes this local copy on success and failure alike; unlike a plain memset, explicit_bzero is
  // not optimised away.
  explicit_bzero(password.data(), password.size());
  if (!ok) {
    std::string reason = "The login of " + admin + " to the policy server failed";
    // Without a response object the log line simply carries no reasons.
    for (unsigned long i = 0; resp && i < oxadmin_response_getcount(resp); ++i) {
      const char *text = oxadmin_response_getmessage(resp, i);
      reason += std::string(": ") + (text ? text : "");
    }
    cli_log_line(run, reason + ".");
  }
  if (ctx) oxadmin_context_delete(ctx, nullptr);
  oxadmin_free(ctx);
  oxadmin_free(resp);
  if (ok) return 0;
  cli_print(CLI_MSG_LOGIN_FAILED, {cli_shown_domain(run)});
  return CLI_MSG_LOGIN_FAILED;
}
