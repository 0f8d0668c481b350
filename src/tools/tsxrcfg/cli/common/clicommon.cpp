// Printing, the run's log, the registry paths, the help test and the option parser.
#include "tools/tsxrcfg/cli/common/clicommon.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "common/getregval.h"
#include "config/tsxr_compat.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "tools/tsxrcfg/common/cfg_secret.h"
#include "tools/tsxrcfg/common/cfg_tool.h"
#include "ts_svc.h"
#include "xfile.h"

CliRun cli_run;

CliOption cli_switch(const char *name) {
  CliOption o;
  o.name = name;
  o.flag = true;
  return o;
}

CliOption cli_option(const char *name, const char *default_value) {
  CliOption o;
  o.name = name;
  o.value = default_value;
  return o;
}

std::string CliRun::value(const char *name) const {
  for (const auto &o : options)
    if (strcmp(o.name, name) == 0 && o.given) return o.value;
  return "";
}

std::string CliRun::value_or_default(const char *name) const {
  for (const auto &o : options)
    if (strcmp(o.name, name) == 0) return o.value;
  return "";
}

bool CliRun::given(const char *name) const {
  for (const auto &o : options)
    if (strcmp(o.name, name) == 0) return o.given;
  return false;
}

// --- Printing -------------------------------------------------------------------------------

std::string cli_text(tsxr_u32 id, const std::vector<std::string> &args) {
  int status = 0;
  char *text = nullptr;
  auto arg = [&args](size_t i) { return i < args.size() ? args[i].c_str() : ""; };
  switch (args.size()) {
    case 0:
      text = ts_sprintf(id, &status, "");
      break;
    case 1:
      text = ts_sprintf(id, &status, "%s", arg(0));
      break;
    case 2:
      text = ts_sprintf(id, &status, "%s%s", arg(0), arg(1));
      break;
    case 3:
      text = ts_sprintf(id, &status, "%s%s%s", arg(0), arg(1), arg(2));
      break;
    default:
      text = ts_sprintf(id, &status, "%s%s%s%s", arg(0), arg(1), arg(2), arg(3));
      break;
  }
  if (!text) return cfg_msg_text(id);
  std::string out = text;
  ts_free(text);
  return out;
}

void cli_print(tsxr_u32 id, const std::vector<std::string> &args) {
  std::string text = cli_text(id, args);
  if (text.empty() || text.back() != '\n') text += '\n';
  fputs(text.c_str(), stdout);
  fflush(stdout);
}

void cli_print_usage(const CliRun &run) { cli_print(run.program->usage_id); }

// --- The run's log --------------------------------------------------------------------------

void cli_open_log_file(CliRun &run, const std::string &path) {
  if (run.log_fd >= 0) return;
  // The log folder may be one that others may write: a name planted there is never followed,
  // and a run as root puts its own log in its place.
  run.log_fd = xfile_open_reclaiming(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0640);
  if (run.log_fd < 0) {
    const std::string why = strerror(errno);
    fprintf(stderr, "%s\n", cli_text(CLI_MSG_NO_LOG, {cfg_printable(path), why}).c_str());
    fflush(stderr);
  }
}

void cli_close_log_file(CliRun &run) {
  if (run.log_fd >= 0) close(run.log_fd);
  run.log_fd = -1;
}

void cli_log_line(const CliRun &run, const std::string &text) {
  if (run.log_fd < 0) return;
  char stamp[256] = "";
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "\n%x - %X\n", &local);
  // One write per line, so that the lines of commands run meanwhile never split it.
  std::string line = std::string(stamp) + text + "\n";
  ssize_t n = write(run.log_fd, line.data(), line.size());
  (void)n;
}

// --- Steps of the flow ----------------------------------------------------------------------

int cli_check_help_request(int argc, char **argv) {
  static const char *const kHelp[] = {"?", "-?", "-u", "-us", "-usa", "-usag", "-usage", "-h", "-he", "-hel", "-help"};
  if (argc < 2) return 0;
  for (int i = 0; i < argc; ++i)
    for (const char *h : kHelp)
      if (strcmp(argv[i], h) == 0) return 0;
  return 1;
}

namespace {

// A registry string, or "" when it is missing.
std::string registry_string(const char *key, const char *name) {
  char *text = key ? tsxr_reg_get_string(key, name) : nullptr;
  std::string out = text ? text : "";
  free(text);
  return out;
}

}  // namespace

tsxr_u32 cli_get_install_paths(CliRun &run) {
  run.file_path = registry_string(CLI_XR_KEY, "FilePath");
  if (run.file_path.empty()) return CLI_MSG_NO_XR_SERVER;
  run.runtime_path = registry_string(tsxr_ts_runtime_key, "Path");
  if (run.runtime_path.empty()) return CLI_MSG_NO_RUNTIME_PATH;
  run.install_path = registry_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (run.install_path.empty()) return CLI_MSG_NO_INSTALL_PATH;
  return 0;
}

namespace {

// Index of the first row whose name starts with the whole of arg; -1 when none does.
int find_row(const std::vector<CliOption> &rows, const char *arg) {
  size_t len = strlen(arg);
  for (size_t i = 0; i < rows.size(); ++i)
    if (strncmp(rows[i].name, arg, len) == 0) return static_cast<int>(i);
  return -1;
}

// Number of the first verb that starts with the whole of value; -1 when none does.
int find_verb(const std::vector<const char *> &verbs, const std::string &value) {
  for (size_t i = 0; i < verbs.size(); ++i)
    if (strncmp(verbs[i], value.c_str(), value.size()) == 0) return static_cast<int>(i) + 1;
  return -1;
}

}  // namespace

int cli_parse_options(CliRun &run) {
  auto &rows = run.options;
  for (int i = 1; i < run.argc; ++i) {
    const char *arg = run.argv[i];
    int row = find_row(rows, arg);
    if (row < 0) {
      cli_print(CLI_MSG_OPTION_NOT_VALID, {cfg_masked_argument(run.argc, run.argv, i)});
      return 1;
    }
    CliOption &o = rows[static_cast<size_t>(row)];
    o.present = true;
    if (o.flag) {
      if (run.action != CLI_ACTION_NONE) {
        cli_print(CLI_MSG_CHECK_USAGE);
        cli_print_usage(run);
        return 1;
      }
      run.action = row;
      continue;
    }
    if (i + 1 >= run.argc || run.argv[i + 1][0] == '-') {
      if (!o.value_optional) {
        cli_print(CLI_MSG_NO_VALUE, {arg});
        return 1;
      }
      continue;  // present without a value
    }
    std::string value = run.argv[++i];
    if (row == 0) {  // -action <verb>
      int verb = find_verb(run.program->verbs, value);
      if (verb < 0) {
        cli_print(CLI_MSG_OPTION_NOT_VALID, {value});
        return 1;
      }
      run.action = verb;
    }
    if (o.given) {
      cli_print(CLI_MSG_GIVEN_TWICE, {arg});
      return 1;
    }
    o.given = true;
    o.value = std::move(value);
  }
  // A password option without its value takes the secret from elsewhere; what no program
  // could take is refused here, before any runs.
  for (auto &o : rows) {
    if (o.present && !o.given && cfg_is_secret_option(o.name) && cfg_secret_read(o.name, &o.value)) o.given = true;
    if (!o.given || !cfg_is_secret_option(o.name)) continue;
    if (const std::string fault = cfg_secret_fault(o.value); !fault.empty()) {
      cli_print(CLI_MSG_BAD_PASSWORD, {o.name, fault});
      return 1;
    }
  }
  for (auto &o : rows) o.satisfied = o.given || o.optional;
  for (const auto &o : rows) {
    if (!o.satisfied) {
      cli_print(CLI_MSG_OPTION_REQUIRED, {o.name});
      return 1;
    }
  }
  return 0;
}

int cli_require_options(const CliRun &run, const std::vector<const char *> &names) {
  for (const char *name : names) {
    if (!run.given(name)) {
      cli_print(CLI_MSG_OPTION_MISSING, {name});
      return 1;
    }
  }
  return 0;
}

int cli_check_no_options(const CliRun &run) {
  if (run.argc < 4) return 0;
  cli_print(CLI_MSG_CHECK_USAGE);
  cli_print_usage(run);
  return 1;
}
