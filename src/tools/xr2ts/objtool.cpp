// The skeleton of the object-space tools: start, help, action words, option tables, the
// runtime settings, the login and the responses of the administration interface.
#include "tools/xr2ts/objtool.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "config/stanza.h"
#include "config/tsxr_compat.h"
#include "tools/tsxrcfg/common/cfg_secret.h"
#include "tools/tsxrcfg/common/cfg_tool.h"
#include "trace/tsxr_msgs.h"
#include "trace/tsxr_svc.h"

namespace {

// Turns a tool's command line into a filled option table and wraps the administration session the
// tool then works in. Help and action words are compared whole and without the table, while
// options are matched by prefix against its rows. Parsing walks the arguments first, then reads
// the secrets, then looks for missing options. takes_next is shared by the parser and the count of
// lone secrets, so both agree on which arguments are values. ObjtoolSession passes one response
// handle to its calls, so a response has to be examined before the next call.
const char *const kHelpWords[] = {"?", "-?", "-u", "-us", "-usa", "-usag", "-usage", "-h", "-he", "-hel", "-help"};
const char *const kConfigWords[] = {"-config", "-con", "-conf"};
const char *const kUnconfigWords[] = {"-unconf", "-unconfig"};

bool is_one_of(const char *arg, const char *const *words, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (strcmp(arg, words[i]) == 0) return true;
  return false;
}

// The two rules differ in whose length limits the comparison. With a row "-admin", "-ad" fits
// under the first rule and "-administrator" under the second. An empty argument compares zero
// characters under the first rule and so fits every row.
bool matches(const ObjtoolOption &row, const char *arg, ObjtoolMatch match) {
  size_t len = strlen(arg);
  if (match == ObjtoolMatch::argument_prefix_of_name) return strncmp(row.name, arg, len) == 0;
  return strncmp(arg, row.name, strlen(row.name)) == 0;
}

// The first row arg picks; nullptr when none does.
template <class Table>
auto row_of(Table &table, const char *arg, ObjtoolMatch match) -> decltype(&table[0]) {
  // Table order settles ambiguity: a row whose name is a prefix of another's can hide it if it
  // comes first.
  for (auto &candidate : table)
    if (matches(candidate, arg, match)) return &candidate;
  return nullptr;
}

// Whether argument i, which picked row, takes the next argument as its value. A password is
// taken from the command line only when a value follows; alone, it is read from elsewhere.
bool takes_next(const ObjtoolOption &row, int i, int argc, const char *const *argv) {
  if (!row.takes_value || i + 1 >= argc) return false;
  // In "-password -admin" the second word stays an option, so a password that begins with '-'
  // cannot be given on the command line. A row that is not secret would take "-admin" as its
  // value.
  return !row.secret || argv[i + 1][0] != '-';
}

// A secret row given alone: read as every tool reads a password; logs KLXDT2118E for one that
// no program could take. False when it was refused.
bool read_secret(ObjtoolOption &row) {
  // A value from the command line is kept and only checked below. When nothing can be read, the
  // row stays not given and true is returned; the missing-option test then decides by
  // row.optional.
  if (!row.given) row.given = cfg_secret_read(row.name, &row.value);
  if (!row.given) return true;
  if (const std::string fault = cfg_secret_fault(row.value); !fault.empty()) {
    OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_BAD_PASSWORD, "%s%s", row.name, fault.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool objtool_start(int argc, const char *const *argv, tsxr_u32 usage_id) {
  if (cfg_init_serviceability() != 0) {
    printf(OBJTOOL_TEXT_NO_SERVICEABILITY);
    return false;
  }
  // From here on failures are logged, which needs the serviceability set up above; its own failure
  // could only be printed.
  if (tsxr_find_ts_runtime() != 0) {
    OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_NO_INSTALL_PATH, "");
    return false;
  }
  if (objtool_help_requested(argc, argv)) {
    objtool_print_usage(usage_id);
    tsxr_free_ts_runtime();
    return false;
  }
  return true;
}

bool objtool_help_requested(int argc, const char *const *argv) {
  if (argc < 2) return true;
  for (int i = 0; i < argc; ++i)
    if (is_one_of(argv[i], kHelpWords, std::size(kHelpWords))) return true;
  return false;
}

// Values are not told apart from options here: a queue manager named "-conf" would select config.
// With several action words, the leftmost wins.
ObjtoolAction objtool_parse_action(int argc, const char *const *argv, ObjtoolVerbs verbs) {
  for (int i = 0; i < argc; ++i) {
    if (is_one_of(argv[i], kConfigWords, std::size(kConfigWords))) return ObjtoolAction::config;
    if (is_one_of(argv[i], kUnconfigWords, std::size(kUnconfigWords))) return ObjtoolAction::unconfig;
    if (verbs == ObjtoolVerbs::with_existsqm && strcmp(argv[i], "-existsqm") == 0) return ObjtoolAction::existsqm;
  }
  return ObjtoolAction::none;
}

int objtool_parse_options(int argc, const char *const *argv, std::vector<ObjtoolOption> &table, ObjtoolMatch match) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    ObjtoolOption *row = row_of(table, arg, match);
    if (!row) {
      OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_BAD_COMMAND_LINE, "");
      return 1;
    }
    const char *value = nullptr;
    if (takes_next(*row, i, argc, argv)) {
      value = argv[++i];
    } else if (row->takes_value && !row->secret && !row->value_optional) {
      OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_VALUE_MISSING, "%s", arg);
      return 1;
    }
    // present counts as well as given: in "-password -password x" the first is marked present, and
    // the second, which takes x, is refused.
    if (row->given || row->present) {
      OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_GIVEN_TWICE, "%s", arg);
      return 1;
    }
    if (row->secret && !value) {
      // Reading waits until the whole line is parsed, so a faulty line is reported before a
      // password is asked for.
      row->present = true;
      continue;
    }
    // A value-optional row at the end of the line counts as given but keeps its default value.
    row->given = true;
    if (value) row->value = value;
  }
  // This covers secret rows missing from the command line too, not just those marked present.
  for (auto &row : table)
    if (row.secret && !read_secret(row)) return 1;
  for (auto &row : table) row.satisfied = row.given || row.optional;
  for (auto &row : table)
    if (!row.satisfied) {
      OBJTOOL_LOG(TSXR_SEV_ERROR, OBJTOOL_MSG_OPTION_MISSING, "%s", row.label);
      return 1;
    }
  return 0;
}

int objtool_secrets_given_alone(int argc, const char *const *argv, const std::vector<ObjtoolOption> &table,
                                ObjtoolMatch match) {
  int alone = 0;
  for (int i = 1; i < argc; ++i) {
    const ObjtoolOption *row = row_of(table, argv[i], match);
    // An unknown argument is passed over silently here; objtool_parse_options is the one that logs
    // it.
    if (!row) continue;
    // Skipping the value keeps the count right: in "-admin -password" the second word is the value
    // of -admin and not a lone secret.
    if (takes_next(*row, i, argc, argv))
      ++i;
    else if (row->secret)
      ++alone;
  }
  return alone;
}

ObjtoolOption &objtool_option(std::vector<ObjtoolOption> &table, const char *name) {
  for (auto &row : table)
    if (strcmp(row.name, name) == 0) return row;
  std::abort();  // a name of the tool's own table: a programming error
}

void objtool_check_runtime_conf(const char *path) {
  struct Row {
    const char *stanza, *key;
  } const rows[] = {
      {"ssl", "ssl-keyfile"},   {"ssl", "ssl-keyfile-stash"}, {"ssl", "ssl-keyfile-pwd"},
      {"manager", "master-dn"}, {"manager", "master-host"},   {"manager", "master-port"},
  };
  const char *shown = path ? path : "";
  int status = 0;
  StzHandle *file = path ? stzOpen(path, STZ_MODE_READ, &status) : nullptr;
  if (!file) {
    OBJTOOL_LOG(TSXR_SEV_WARNING, OBJTOOL_MSG_CANNOT_OPEN, "%s", shown);
    return;
  }
  for (const Row &row : rows)
    if (stzMoveEntry(file, row.stanza, row.key) != 1)
      OBJTOOL_LOG(TSXR_SEV_INFO, OBJTOOL_MSG_NO_ENTRY, "%s%s%s", row.key, row.stanza, shown);
  stzClose(file);
}

void objtool_print_response(oxadmin_response resp) {
  if (!resp || oxadmin_response_getok(resp)) return;
  unsigned long count = oxadmin_response_getcount(resp);
  for (unsigned long i = 0; i < count; ++i) {
    const char *text = oxadmin_response_getmessage(resp, i);
    printf("%s\n", text ? text : "");
  }
}

void objtool_print_usage(tsxr_u32 id) {
  const char *text = tsxr_msg_text(id);
  // fputs prints the text as it is; as a printf format, a '%' in it would be interpreted.
  fputs(text ? text : "", stdout);
}

std::string objtool_login_domain(const std::string &domain, bool given) {
  return given && domain != "Default" ? domain : "/DomainLocal/";
}

std::string objtool_object_name_form(const std::string &name) {
  std::string out = name;
  // The mapping cannot be reversed: "A/B" and "A?B" both give "A?B".
  for (char &c : out)
    if (c == '/') c = '?';
  return out;
}

bool objtool_same_name(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

ObjtoolSession::~ObjtoolSession() {
  // Closing comes before the free because it still fills and may print resp_.
  close();
  oxadmin_free(resp_);
}

bool ObjtoolSession::login(const std::string &admin, const std::string &password, const std::string &domain) {
  if (oxadmin_context_createdefault2(admin.c_str(), password.c_str(), domain.c_str(), &ctx_, &resp_)) return true;
  objtool_print_response(resp_);
  return false;
}

void ObjtoolSession::close() {
  // Makes a second call do nothing, so the destructor may follow an explicit close().
  if (!ctx_) return;
  if (!oxadmin_context_delete(ctx_, &resp_)) objtool_print_response(resp_);
  oxadmin_free(ctx_);
  ctx_ = nullptr;
}

bool ObjtoolSession::last_exists() const { return oxadmin_response_getreason(resp_) == OXADMIN_REASON_EXISTS; }

namespace {

// Copies a string list of the administration API and frees it.
std::vector<std::string> take_strings(char **list, unsigned long count) {
  std::vector<std::string> out;
  // A null entry becomes an empty string, so the result keeps the length and order of the list. A
  // null list gives an empty result whatever count says.
  for (unsigned long i = 0; list && i < count; ++i) out.emplace_back(list[i] ? list[i] : "");
  oxadmin_free(list);
  return out;
}

}  // namespace

bool ObjtoolSession::children(const std::string &object, std::vector<std::string> *names) {
  unsigned long count = 0;
  char **list = nullptr;
  bool ok = oxadmin_protobj_list2(ctx_, object.c_str(), &count, &list, &resp_);
  *names = take_strings(ok ? list : nullptr, count);
  // On success take_strings has already freed the list; on failure it was handed nullptr, so the
  // list is freed here. *names is then empty.
  if (!ok) oxadmin_free(list);
  return ok;
}

bool ObjtoolSession::attribute_values(const std::string &object, const char *key, std::vector<std::string> *values) {
  values->clear();
  oxadmin_protobj obj = nullptr;
  if (!oxadmin_protobj_get(ctx_, object.c_str(), &obj, &resp_)) {
    objtool_print_response(resp_);
    return false;
  }
  unsigned long count = 0;
  char **list = nullptr;
  // A failed attribute read is not an error: the values stay empty and the result is still true.
  if (oxadmin_protobj_attrget(obj, key, &count, &list)) *values = take_strings(list, count);
  oxadmin_free(obj);
  return true;
}
