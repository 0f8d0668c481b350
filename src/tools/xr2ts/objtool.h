// The skeleton that the two object-space tools (xr2ts, tsxrcfg0) share: their option
// tables, the action words, the help test, the runtime settings read, the login to the
// policy server and the printing of its responses.
#pragma once

#include <string>
#include <vector>

#include "accessmgr/oxadmin.h"
#include "common/tsxr.h"

// Catalog ids both tools log (component xrt).
#define OBJTOOL_MSG_NO_INSTALL_PATH TSXR_XRT(0x961)
#define OBJTOOL_MSG_COMMAND_INVALID TSXR_XRT(0x96a)
#define OBJTOOL_MSG_CONF_READ TSXR_XRT(0x96b)
#define OBJTOOL_MSG_VALIDATION_FAILED TSXR_XRT(0x96d)
#define OBJTOOL_MSG_CANNOT_OPEN TSXR_XRT(0x96f)
#define OBJTOOL_MSG_NO_ENTRY TSXR_XRT(0x970)
#define OBJTOOL_MSG_BAD_COMMAND_LINE TSXR_XRT(0x971)
#define OBJTOOL_MSG_VALUE_MISSING TSXR_XRT(0x972)
#define OBJTOOL_MSG_GIVEN_TWICE TSXR_XRT(0x973)
#define OBJTOOL_MSG_OPTION_MISSING TSXR_XRT(0x974)
#define OBJTOOL_MSG_NO_ACTION TSXR_XRT(0x97b)
#define OBJTOOL_MSG_UNCONFIG_OK TSXR_XRT(0x97d)
#define OBJTOOL_MSG_UNCONFIG_FAILED TSXR_XRT(0x97e)
#define OBJTOOL_MSG_CONFIG_OK TSXR_XRT(0x97f)
#define OBJTOOL_MSG_CONFIG_FAILED TSXR_XRT(0x980)
#define OBJTOOL_MSG_NO_QMGR_LIST TSXR_XRT(0x984)
#define OBJTOOL_MSG_NO_MEMORY TSXR_XRT(0x831)
#define OBJTOOL_MSG_BAD_PASSWORD TSXR_XRT(2118)  // KLXDT2118E

// The failure code of a failed login to the policy server (KLXDT2400E): the tools exit with
// it, and their starter shows its text.
#define OBJTOOL_LOGIN_FAILED TSXR_XRT(0x960)

// Text the tools print when their start-up fails.
#define OBJTOOL_TEXT_NO_SERVICEABILITY "Cannot initialize serviceability.\n"

// The object space and the container of the queue managers.
#define OBJTOOL_BASE_OBJECT "/TSXR"
#define OBJTOOL_QUEUE_CONTAINER "/TSXR/Queue"
#define OBJTOOL_OBJECT_TYPE 10

// Logs a catalog message of component xrt, sub-component cfg.
#define OBJTOOL_LOG(sev, id, argtypes, ...) \
  TSXR_LOG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, (sev), (id), (argtypes), ##__VA_ARGS__)

// One row of a tool's option table.
struct ObjtoolOption {
  const char *name;            // as typed, "-admin"
  const char *label;           // named in messages; the attribute name of an attribute row
  std::string value;           // the default until a value is given
  bool takes_value = true;     // false for action words and flags
  bool value_optional = true;  // a missing value at the end of the line is not an error
  bool optional = true;        // the option may be left out
  bool attribute = false;      // tsxrcfg0: the value is written as an attribute of /TSXR
  bool secret = false;         // a password: without a value on the command line (given
                               // alone, or left out) it is read as cfg_secret_read reads it
  bool present = false;        // a secret row given alone, its value to be read
  bool given = false;
  bool satisfied = false;
};

// How an argument picks its row.
enum class ObjtoolMatch {
  argument_prefix_of_name,  // xr2ts: "-e" is -existsqm, "" is the first row
  name_prefix_of_argument,  // tsxrcfg0: "-configure" is -config
};

enum class ObjtoolAction { none, config, unconfig, existsqm };

// The start both tools run: the tool start-up (its failure printed), the location of the
// access-management runtime (its failure logged), the help test (the usage printed). False
// when the tool ends there, with exit code 1.
bool objtool_start(int argc, const char *const *argv, tsxr_u32 usage_id);

// The help test: no argument after the program name, or any argument (the program name
// and option values included) equal to a help word.
bool objtool_help_requested(int argc, const char *const *argv);

// The action words a tool knows: config and unconfig, and for xr2ts "-existsqm" as well.
enum class ObjtoolVerbs { config_unconfig, with_existsqm };

// The first argument, program name included, that is one of the tool's action words decides
// the action. ObjtoolAction::none when there is none.
ObjtoolAction objtool_parse_action(int argc, const char *const *argv, ObjtoolVerbs verbs);

// Matches the arguments after the program name against the table, takes the values and
// marks the rows given: a value-taking row takes the next argument, whatever it looks like,
// but a secret row only one that is no option (one that does not begin with '-'). A secret
// row without its value on the command line (given alone, or left out) reads it as every tool
// does (cfg_secret_read: the starter's hand-over, else standard input, without echo at a
// terminal); one that no program could be handed (a NUL byte, too long) is refused
// (KLXDT2118E). 0, or 1 after logging the fault (0x34d93971 to 0x34d93974, KLXDT2118E).
int objtool_parse_options(int argc, const char *const *argv, std::vector<ObjtoolOption> &table, ObjtoolMatch match);

// How many secret rows the arguments give alone, without a value, as objtool_parse_options
// reads them: a tool that takes an action word and option-value pairs counts each as a pair.
int objtool_secrets_given_alone(int argc, const char *const *argv, const std::vector<ObjtoolOption> &table,
                                ObjtoolMatch match);

// The row named name (e.g. "-qm"), which must exist.
ObjtoolOption &objtool_option(std::vector<ObjtoolOption> &table, const char *name);

// Looks for the six runtime settings both tools expect in the stanza file at path, logging a
// file that does not open (0x34d9396f) and each missing entry (0x34d93970). Neither tool uses
// their values. Never fails.
void objtool_check_runtime_conf(const char *path);

// Prints each message of a failed response on its own line on standard output.
void objtool_print_response(oxadmin_response resp);

// Prints the catalog text id (the usage) on standard output, without a newline.
void objtool_print_usage(tsxr_u32 id);

// The login domain: "/DomainLocal/" when none is given or it is exactly "Default".
std::string objtool_login_domain(const std::string &domain, bool given);

// A queue or queue-manager name as the last component of an object name: '/' becomes '?',
// so a name never adds levels to the object space.
std::string objtool_object_name_form(const std::string &name);

// True when a name equals another ignoring case (the object space's rule).
bool objtool_same_name(const std::string &a, const std::string &b);

// An administration context with its response, deleted (a failure printed) and freed when
// the session ends.
class ObjtoolSession {
 public:
  ObjtoolSession() = default;
  ~ObjtoolSession();
  ObjtoolSession(const ObjtoolSession &) = delete;
  ObjtoolSession &operator=(const ObjtoolSession &) = delete;

  // Logs in; false after printing the response.
  bool login(const std::string &admin, const std::string &password, const std::string &domain);
  // Deletes the context now; a failure is printed.
  void close();

  oxadmin_context context() const { return ctx_; }
  oxadmin_response *response() { return &resp_; }
  oxadmin_response last_response() const { return resp_; }
  // True when the last call failed with reason "exists".
  bool last_exists() const;

  // Children of an object (last name components); false when the list failed.
  bool children(const std::string &object, std::vector<std::string> *names);
  // The values of an attribute of an object; false when the object cannot be read (the
  // response printed). An attribute without value gives an empty list.
  bool attribute_values(const std::string &object, const char *key, std::vector<std::string> *values);

 private:
  oxadmin_context ctx_ = nullptr;
  oxadmin_response resp_ = nullptr;
};
