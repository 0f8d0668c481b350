// SSL registration with the policy server through tsconf and tlsenroll.
#include "tools/tsxrcfg/cli/common/cli_ssl.h"

#include <grp.h>
#include <strings.h>
#include <unistd.h>

#include <memory>

#include "config/stanza.h"
#include "config/tsxr_compat.h"
#include "tools/tsxrcfg/cli/common/cli_component.h"
#include "tools/tsxrcfg/common/cfg_files.h"
#include "tools/tsxrcfg/common/cfg_secret.h"

namespace {

// The stanza file that the settings of the authorization client live in.
std::string azn_conf(const CliRun &run) { return run.install_path + "/etc/tsxrazn.conf"; }

// Prints a failure and writes the same text to the log.
void report(const CliRun &run, tsxr_u32 id, const std::vector<std::string> &args) {
  cli_print(id, args);
  cli_log_line(run, cli_text(id, args));
}

bool is_default_domain(const std::string &domain) { return strcasecmp(domain.c_str(), "default") == 0; }

// The domain part of a tlsenroll command line under a rule.
void add_domain_part(const CliRun &run, CliDomainPart rule, std::vector<std::string> *argv) {
  // Without -domain no rule adds anything. With "-domain Default", o_unless_default adds nothing,
  // o_always adds "-o Default" and domain_always adds "-domain Default".
  if (!run.given("-domain")) return;
  std::string domain = run.value("-domain");
  if (rule == CliDomainPart::o_unless_default && is_default_domain(domain)) return;
  argv->push_back(rule == CliDomainPart::domain_always ? "-domain" : "-o");
  argv->push_back(domain);
}

// The policy server as host:port:rank, when it was given.
void add_policy_server_part(const CliRun &run, std::vector<std::string> *argv) {
  if (!run.given("-policysvr")) return;
  argv->push_back("-policysvr");
  // The option's value is host:port and the rank is fixed at 1, so "ps:7000" goes out as
  // "ps:7000:1".
  argv->push_back(run.value("-policysvr") + ":1");
}

// The administrator's password reaches tlsenroll over the hand-over pipe, never its argv.
std::vector<CfgSecret> admin_password(const CliRun &run) { return {{"-P", run.value("-admin_pwd")}}; }

// Creates <install>/etc/tsxrazn.conf from its template when it is missing. 0, 1 after a
// printed failure, or CLI_MSG_NO_AZN_TEMPLATE.
int make_azn_conf(const CliRun &run) {
  const std::string target = azn_conf(run);
  // A settings file that is already there is kept as it stands; cli_ssl_config then edits its
  // entries in place.
  if (access(target.c_str(), F_OK) == 0) return 0;
  // The first template that opens as a file of its own is the one copied, through the same
  // descriptor.
  std::string from;
  int in = -1;
  for (const char *dir : {"/etc/", "/lib/"}) {
    from = run.install_path + dir + "tsxrazn.conf.template";
    // The loop stops with from naming the template that opened, which the failure message below
    // needs. When neither folder has one, in stays negative.
    if ((in = cfg_open_source(from)) >= 0) break;
  }
  // Returned unprinted; cli_ssl_config passes it on, and cli_ssl_configure_step turns it into the
  // failure of the whole step.
  if (in < 0) return static_cast<int>(CLI_MSG_NO_AZN_TEMPLATE);
  const bool copied = cfg_copy_from(in, target, CfgCopyMode::keep_existing, CFG_SETTINGS_MODE);
  // Closed before the result is looked at, so that the failure path releases the descriptor too.
  close(in);
  if (!copied) {
    report(run, CLI_MSG_COPY_FAILED, {from, target});
    return 1;
  }
  return 0;
}

// Reads the user registry from the runtime's configuration: the type must be LDAP, and its
// host and port must be there. false after a printed failure.
bool read_user_registry(const CliRun &run, std::string *host, std::string *port) {
  // The path may be null when no runtime was found, and a std::string in the messages must not be
  // built from null.
  const char *ts_conf = tsxr_ts_conf_path ? tsxr_ts_conf_path : "";
  int status = 0;
  // The handle closes itself on every return below; for a null one the deleter is not called.
  std::unique_ptr<StzHandle, decltype(&stzClose)> file(stzOpen(ts_conf, STZ_MODE_READ, &status), &stzClose);
  if (!file) {
    report(run, CLI_MSG_CANNOT_READ, {ts_conf});
    return false;
  }
  auto entry = [&](const char *key, std::string *value) {
    // Moving to the entry comes first, since the value is read from where the handle then stands.
    // A missing entry leaves *value untouched.
    if (stzMoveEntry(file.get(), "tsrte", key) != 1) return false;
    *value = stzEntryValue(file.get());
    return true;
  };
  std::string type;
  const char *missing = nullptr;
  // The chain stops at the first entry that fails, so one message is printed at most. A type other
  // than LDAP is reported like a missing one: both name user-reg-type.
  if (!entry("user-reg-type", &type) || strcasecmp(type.c_str(), "ldap") != 0)
    missing = "user-reg-type";
  else if (!entry("user-reg-host", host))
    missing = "user-reg-host";
  else if (!entry("user-reg-hostport", port))
    missing = "user-reg-hostport";
  if (missing) report(run, CLI_MSG_NO_ENTRY, {missing, "tsrte", ts_conf});
  return missing == nullptr;
}

}  // namespace

// The order matters: the settings file must exist before tsconf edits it, and the edits must be in
// it before tlsenroll reads it with -f. A failure undoes nothing done earlier. cfg_state is left
// alone here; cli_ssl_configure_step records the outcome.
int cli_ssl_config(const CliRun &run, const CliSslRules &rules) {
  const std::string etc = run.install_path + "/etc/";
  if (access((etc + "map.conf").c_str(), F_OK) != 0 && cfg_copy_config_template("map.conf", "map.conf.template") != 0) {
    report(run, CLI_MSG_COPY_FAILED, {etc + "map.conf.template", etc + "map.conf"});
    return 1;
  }
  // Carries both failures of make_azn_conf: 1, already printed, and CLI_MSG_NO_AZN_TEMPLATE, not
  // printed.
  if (int rc = make_azn_conf(run)) return rc;
  std::string host, port;
  if (!read_user_registry(run, &host, &port)) return 1;

  const std::string conf = azn_conf(run);
  const std::string tsconf = run.runtime_path + "/sbin/tsconf";
  // Each row becomes one run of tsconf, for instance "tsconf -f <conf> setentry ldap port <port>".
  struct Edit {
    const char *command, *stanza, *key;
    std::string value;
  };
  const Edit edits[] = {
      {"setentry", "ldap", "host", host},
      {"setentry", "ldap", "port", port},
      {"addentry", "aznapi-entitlement-services", "AZN_ENT_EXT_ATTR", "azn_ent_ext_attr"},
      {"setentry", "aznapi-configuration", "auditlog", run.install_path + "/audit/audit.log"},
      {"setentry", "aznapi-configuration", "db-file", run.install_path + "/db/tsxrazn.db"},
  };
  for (const auto &e : edits) {
    // Non-zero covers a tsconf that failed and, as -1, one that could not be run. The first
    // failure ends the work, with the rows before it already written.
    if (cli_run_logged(run, {tsconf, "-f", conf, e.command, e.stanza, e.key, e.value}) != 0) {
      report(run, CLI_MSG_ENTRY_NOT_SET, {e.key, conf});
      return 1;
    }
  }

  // "-P" stands here without a value: the password travels separately, and cli_run_logged writes a
  // mask after this option in the log.
  std::vector<std::string> enrol = {run.runtime_path + "/bin/tlsenroll",
                                    "-config",
                                    "-f",
                                    conf,
                                    "-d",
                                    run.install_path + "/keytab",
                                    "-n",
                                    CLI_SSL_APPLICATION,
                                    "-s",
                                    "local",
                                    "-S",
                                    "-",
                                    "-A",
                                    run.value("-admin_id"),
                                    "-P",
                                    "-l",
                                    "yes",
                                    "-r",
                                    CLI_SSL_LISTEN_PORT};
  add_policy_server_part(run, &enrol);
  add_domain_part(run, rules.enrol, &enrol);
  // The result is kept and not returned at once, because the stash is dealt with below even after
  // a failed enrolment.
  int rc = cli_run_logged(run, enrol, admin_password(run));

  // Whatever the enrolment gave: the middleware's processes read the stash, and only read it.
  const std::string stash = run.install_path + "/keytab/" CLI_SSL_APPLICATION ".sth";
  // An enrolment that failed early may have left no stash, and then there is nothing to grant.
  if (access(stash.c_str(), F_OK) == 0) {
    const struct group *xrm = getgrnam(CFG_XRM_GROUP);
    // A missing group or a refused grant is only reported; rc stays as tlsenroll gave it, so the
    // registration still counts as made.
    if (!xrm || !cfg_add_file_ace(stash.c_str(), xrm->gr_gid, ACL_READ)) report(run, CLI_MSG_NO_GROUP_READ, {stash});
  }
  return rc;
}

// The domain goes by rules.remove, which may differ from the rule used to enrol. The state is not
// touched: cli_ssl_unconfigure_step changes it once this has returned 0.
int cli_ssl_unconfig(const CliRun &run, const CliSslRules &rules) {
  std::vector<std::string> remove = {run.runtime_path + "/bin/tlsenroll",
                                     "-unconfig",
                                     "-f",
                                     azn_conf(run),
                                     "-n",
                                     CLI_SSL_APPLICATION,
                                     "-A",
                                     run.value("-admin_id"),
                                     "-P"};
  add_policy_server_part(run, &remove);
  add_domain_part(run, rules.remove, &remove);
  return cli_run_logged(run, remove, admin_password(run));
}

CliRegistration cli_ssl_registration_found(const CliRun &run) {
  const std::string keytab = run.install_path + "/keytab/" CLI_SSL_APPLICATION;
  // The stash is asked for first because it alone decides for whole; the key database counts only
  // when the stash is missing.
  if (access((keytab + ".sth").c_str(), F_OK) == 0) return CliRegistration::whole;
  if (access((keytab + ".kdb").c_str(), F_OK) == 0) return CliRegistration::partial;
  int status = 0;
  std::unique_ptr<StzHandle, decltype(&stzClose)> conf(stzOpen(azn_conf(run).c_str(), STZ_MODE_READ, &status),
                                                       &stzClose);
  // One of the two entries is enough for partial. A settings file that cannot be opened names
  // nothing and gives none.
  const bool named = conf && (stzMoveEntry(conf.get(), "ssl", "ssl-keyfile") == 1 ||
                              stzMoveEntry(conf.get(), "ssl", "ssl-keyfile-stash") == 1);
  return named ? CliRegistration::partial : CliRegistration::none;
}

tsxr_u32 cli_ssl_configure_step(const CliRun &run, const CliSslRules &rules) {
  // The flag comes from the loaded state and is shared by the components, so the second one
  // configured takes this branch and runs neither tsconf nor tlsenroll.
  if (cfg_state.tlsenroll) {
    // Only what the run leaves unused is named: the administrator and the domain served its
    // login.
    if (run.given("-policysvr") && !rules.configure_takes_policy_server)
      cli_print(CLI_MSG_OPTION_NOT_USED, {"-policysvr"});
    cli_print(CLI_MSG_SSL_CONFIG_SKIPPED);
    return 0;
  }
  // Every non-zero result becomes the same status: an exit code of 3 from tlsenroll, say, also
  // returns CLI_MSG_SSL_CONFIG_FAILED.
  if (cli_ssl_config(run, rules) != 0) {
    cfg_state.tlsenroll = 0;
    cli_print(CLI_MSG_SSL_CONFIG_FAILED);
    return CLI_MSG_SSL_CONFIG_FAILED;
  }
  cfg_state.tlsenroll = 1;
  // The flag is set before the save so that the save includes it. The registration exists whatever
  // the save gives, so it is announced either way, while the save's status decides the action.
  tsxr_u32 status = cli_save_state();
  cli_print(CLI_MSG_SSL_CONFIGURED);
  return status;
}

void cli_ssl_keep_step(const CliRun &run) {
  // With fewer than two components configured, cli_ssl_unconfigure_step may go on to remove the
  // registration and use -policysvr, so nothing is reported as unused.
  if (cfg_state_fewer_than_two_configured()) return;
  if (run.given("-policysvr")) cli_print(CLI_MSG_OPTION_NOT_USED, {"-policysvr"});
  cli_print(CLI_MSG_SSL_UNCONFIG_SKIPPED);
}

tsxr_u32 cli_ssl_unconfigure_step(const CliRun &run, const CliSslRules &rules, int component,
                                  CfgCompState *component_state) {
  // While another component is configured the registration must stay. *component_state is not
  // changed here either.
  if (!cfg_state_is_last_configured(component)) return 0;
  if (!cfg_state.tlsenroll) {
    // No registration to remove: the component leaves config all the same.
    if (*component_state == CFG_STATE_UNCONFIG) return 0;
    *component_state = CFG_STATE_UNCONFIG;
    // Saved only when the component's state really changed.
    return cli_save_state();
  }
  // A failed removal leaves the flag and *component_state as they were, so a later run finds the
  // registration still recorded and tries again.
  if (cli_ssl_unconfig(run, rules) != 0) {
    cli_print(CLI_MSG_SSL_UNCONFIG_FAILED);
    return CLI_MSG_SSL_UNCONFIG_FAILED;
  }
  // Both values change before the one save, so that the file never records a removed registration
  // beside a component still configured. The cleanup of the run also needs both to be unconfigured
  // before it deletes the state file.
  cfg_state.tlsenroll = 0;
  *component_state = CFG_STATE_UNCONFIG;
  if (tsxr_u32 status = cli_save_state()) return status;
  cli_print(CLI_MSG_SSL_UNCONFIGURED);
  return 0;
}
