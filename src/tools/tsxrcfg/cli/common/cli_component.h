// The configure and unconfigure actions of an interceptor component as far as its state and
// the shared SSL registration go. Enabling after a configure, and disabling an enabled
// component before its unconfigure, are steps of the component's own (the library swap and
// the daemon service); a component without them stops at config.
#pragma once

#include "cfg_state.h"
#include "cli_ssl.h"
#include "clicommon.h"

#define CLI_MSG_LIBRARY_IN_USE TSXR_XRT(2101)  // KLXDT2101W

struct CliComponentRules {
  int component;                       // CFG_COMP_SERVER, CFG_COMP_CLIENT
  CfgCompState CfgState::*state;       // its field of the state
  tsxr_u32 configured_not_enabled_id;  // configure of a configured, not enabled component
  tsxr_u32 configured_enabled_id;      // configure of an enabled component
  tsxr_u32 not_configured_id;          // unconfigure of an unconfigured component
  tsxr_u32 unconfigured_id;            // success of an unconfigure
  bool disable_before_ssl_report;      // unconfigure disables before the kept-registration report
  CliSslRules ssl;
  // Whether the watched library may be in use now (server in API-exit mode: always).
  bool (*library_may_be_in_use)(const CliRun &run);
  CliStep enable_after_config;         // nullptr: the component stays at config
  CliStep disable_for_unconfig;        // nullptr: an enabled component cannot be unconfigured yet
};

// 0 on success, else the status that failed the action (its message printed).
tsxr_u32 cli_component_configure(CliRun &run, const CliComponentRules &rules);
tsxr_u32 cli_component_unconfigure(CliRun &run, const CliComponentRules &rules);

// cfg_state_save; a failure's text is printed. 0 or the status.
tsxr_u32 cli_save_state();
