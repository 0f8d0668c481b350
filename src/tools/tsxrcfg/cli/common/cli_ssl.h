// The machine's SSL registration with the policy server, shared by the three interceptors: the
// first configured component makes it, the last unconfigured one removes it. It is done by the
// access-management runtime's tools tsconf and tlsenroll, under the runtime's Path.
#pragma once

#include "tools/tsxrcfg/cli/common/clicommon.h"
#include "tools/tsxrcfg/nstate/cfg_state.h"

#define CLI_MSG_SSL_CONFIGURED TSXR_XRT(2014)
#define CLI_MSG_SSL_CONFIG_FAILED TSXR_XRT(2015)  // KLXDT2015E
#define CLI_MSG_SSL_UNCONFIGURED TSXR_XRT(2016)
#define CLI_MSG_SSL_UNCONFIG_FAILED TSXR_XRT(2017)  // KLXDT2017E
#define CLI_MSG_NO_AZN_TEMPLATE TSXR_XRT(2008)      // KLXDT2008E
#define CLI_MSG_ENTRY_NOT_SET TSXR_XRT(2105)        // KLXDT2105E
#define CLI_MSG_COPY_FAILED TSXR_XRT(2106)          // KLXDT2106E
#define CLI_MSG_CANNOT_READ TSXR_XRT(2415)          // KLXDT2415W
#define CLI_MSG_NO_ENTRY TSXR_XRT(2416)             // KLXDT2416I
#define CLI_MSG_OPTION_NOT_USED TSXR_XRT(2523)      // KLXDT2523W
#define CLI_MSG_SSL_CONFIG_SKIPPED TSXR_XRT(2539)
#define CLI_MSG_SSL_UNCONFIG_SKIPPED TSXR_XRT(2540)
#define CLI_MSG_NO_GROUP_READ TSXR_XRT(2857)  // KLXDT2857W

// The application name of the registration and the port its listener is told.
#define CLI_SSL_APPLICATION "tsxrazn"
#define CLI_SSL_LISTEN_PORT "9898"

// How a configurator passes -domain to tlsenroll.
enum class CliDomainPart {
  o_unless_default,  // " -o <domain>" unless the domain is "default" in any case
  o_always,          // " -o <domain>" whenever -domain was given
  domain_always,     // " -domain <domain>" whenever -domain was given
};

struct CliSslRules {
  CliDomainPart enrol;
  CliDomainPart remove;
  // The component's own configure work takes -policysvr too (the JMS interceptor's JREs), so a
  // configure that finds the registration in place still uses it.
  bool configure_takes_policy_server = false;
};

// Makes the registration: settings file and mapping file from their templates, the user
// registry from the runtime's configuration, the tsconf edits, the enrolment, and read
// access for the middleware group to the stash. 0; 1 after a printed failure;
// CLI_MSG_NO_AZN_TEMPLATE (not printed); or the non-zero exit code of tlsenroll.
int cli_ssl_config(const CliRun &run, const CliSslRules &rules);
// Removes it: the exit code of tlsenroll -unconfig (0 success).
int cli_ssl_unconfig(const CliRun &run, const CliSslRules &rules);

// What of the registration is on this machine: none of it; part of it, as an enrolment or a
// removal cut short leaves it (the key database, or the settings file's entries naming the key
// files, without the stash); or a whole one, known by the stash file that an enrolment leaves
// (<install>/keytab/tsxrazn.sth).
enum class CliRegistration { none, partial, whole };
CliRegistration cli_ssl_registration_found(const CliRun &run);

// The SSL step of a configure action: registers unless the registration is in place (then
// reports -policysvr as not used, unless the component's own work takes it; the administrator
// and the domain serve the run's login). 0, or the status that fails the action.
tsxr_u32 cli_ssl_configure_step(const CliRun &run, const CliSslRules &rules);

// First SSL step of an unconfigure action: while another component keeps the registration,
// reports -policysvr as not used.
void cli_ssl_keep_step(const CliRun &run);

// Last SSL step of an unconfigure action: when component is the last configured one and the
// registration is in place, removes it and sets it and *component_state to unconfig (without
// a registration, only *component_state). 0, or the status that fails the action.
tsxr_u32 cli_ssl_unconfigure_step(const CliRun &run, const CliSslRules &rules, int component,
                                  CfgCompState *component_state);
