// The administrator's login to the policy server. An action that takes the administrator's
// password tries it before it changes anything: a mistyped password ends the run with nothing
// changed, whatever step would have needed it first.
#pragma once

#include <string>

#include "tools/tsxrcfg/cli/common/clicommon.h"

#define CLI_MSG_LOGIN_FAILED TSXR_XRT(2400)  // KLXDT2400E

// The domain as the messages name it: the -domain value, else "Default".
std::string cli_shown_domain(const CliRun &run);

// Logs in as -admin_id with -admin_pwd in the -domain given (the default domain otherwise)
// through the access-management runtime's administration interface, and logs out again. 0, or
// CLI_MSG_LOGIN_FAILED after printing it; the runtime's reason goes to the run's log.
tsxr_u32 cli_check_admin_login(const CliRun &run);
