// The middleware's API-exit definitions: each must be complete, the product's exit defined
// once under its name and entry function, loadable and in its default place, no other exit
// may use the product's module or run before it, and each queue manager is told whether the
// product's exit is enabled for it, and whether the product's server library serves it too.
#include "tools/zchk/kiro_axe_zchk.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <vector>

#include "common/getregval.h"
#include "common/tsxr_interposer_mark.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "tools/zchk/parse_xr_config.h"
#include "tools/zchk/zchk.h"
#include "trace/tsxr_msgs.h"
#include "util/version/tsxr_version.h"
#include "xreg.h"

namespace {

constexpr const char *kExitName = "kiro_axe";
constexpr const char *kExitFunction = "kiro_axe_init";
constexpr const char *kExitModule = "kiro_axe.so";
constexpr const char *kComponentsKey = TSXR_XR_VERSION_KEY "\\Components";

struct ExitRecord {
  std::string name;
  unsigned long sequence;
  bool product;  // the product's own exit
  std::string location;
};

// The records a sequence check takes its first exit from.
enum class FirstFrom { all_records, current_qmgr };

// The run's exit records, oldest first; the current queue manager's are the newest.
struct ExitCheck {
  std::vector<ExitRecord> records;
  size_t qmgr_first = 0;  // index of the current queue manager's first record
  int product = -1;       // index of the product's exit, or -1
  bool below_53 = false;  // the installed middleware is older than 5.3.0.0
  bool load_failed = false;
  std::string expected_module;
  // The middleware's server library when it is the product's: the queue managers'
  // applications are then protected through it, without an API exit.
  std::string server_library;
};

ExitCheck g_exits;

std::string location_text(const char *qmgr) {
  const char *text = tsxr_msg_text(qmgr ? TSXR_ZHK(3819) : TSXR_ZHK(3818));
  if (!text) return "";
  char buffer[2048];
  snprintf(buffer, sizeof buffer, text, qmgr ? qmgr : "");
  return buffer;
}

std::string expected_module_path() {
  char *install = tsxr_reg_get_string(TSXR_PRODUCT_KEY, TSXR_INSTALL_PATH_VALUE);
  if (!install) return kExitModule;
  std::string path = install;
  free(install);
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path + "/lib/" + kExitModule;
}

// The middleware's server library when the file carries the mark of the product's server
// library, else empty.
std::string protecting_server_library() {
  char *file_path = tsxr_reg_get_string(TSXR_XR_VERSION_KEY, "FilePath");
  if (!file_path) return std::string();
  const std::string path = std::string(file_path) + "/lib/libxrm.so.1";
  free(file_path);
  char route[32] = "";
  const bool ours = tsxr_library_interposer(path.c_str(), route, sizeof route) == 1 && strcmp(route, "secxrm") == 0;
  return ours ? path : std::string();
}

void report_load_error(const char *path, const std::string &error) {
  const std::string text = checker_bounded_text(cfg_printable(std::string(path)) + ": " + error);
  checker_report(ZCHK_FINDING, TSXR_ZHK(3805), text.c_str());
}

// A test that could not be made says nothing of the module: neither that it loads nor that it
// does not.
void report_load_not_tested(const char *path, const std::string &why) {
  checker_report(ZCHK_FINDING, TSXR_ZHK(3826), checker_bounded_text(cfg_printable(std::string(path))).c_str(),
                 checker_bounded_text(why).c_str());
}

void check_definition(const char *qmgr, const std::string &default_path, const ExitDefinition &def) {
  ExitCheck &run = g_exits;
  std::string location = location_text(qmgr);
  const char *shown_name = def.name ? def.name->c_str() : "<unknown>";
  const std::pair<const char *, const std::optional<std::string> *> fields[] = {
      {"Name", &def.name}, {"Function", &def.function}, {"Module", &def.module}, {"Sequence", &def.sequence}};
  for (const auto &[field, value] : fields)
    if (!*value) {
      checker_report(ZCHK_FINDING, TSXR_ZHK(3800), field, shown_name, location.c_str());
      return;
    }
  unsigned long sequence = 0;
  if (!checker_parse_exit_sequence(def.sequence->c_str(), &sequence)) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3801), def.sequence->c_str(), shown_name, location.c_str());
    return;
  }
  const std::string &name = *def.name, &function = *def.function, &module = *def.module;
  bool product = function == kExitFunction || name == kExitName;
  if (product && run.below_53) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3811), location.c_str());
    return;
  }
  std::string module_path =
      !checker_is_absolute_path(module.c_str()) && !default_path.empty() ? default_path + "/" + module : module;
  if (product) {
    bool known = run.product >= 0;
    if (known)
      checker_report(ZCHK_FINDING, TSXR_ZHK(3802), location.c_str(),
                     run.records[static_cast<size_t>(run.product)].location.c_str());
    else if (!qmgr)
      checker_report(ZCHK_INFO, TSXR_ZHK(3814));
    else
      checker_report(ZCHK_INFO, TSXR_ZHK(3815), qmgr);
    if (name != kExitName) checker_report(ZCHK_FINDING, TSXR_ZHK(3803), kExitName, name.c_str(), location.c_str());
    if (function != kExitFunction)
      checker_report(ZCHK_INFO, TSXR_ZHK(3804), kExitFunction, function.c_str(), location.c_str());
    bool loaded = false;
    if (!known && !run.load_failed) {
      std::string error;
      ZchkLoadTest test;
      test.qmgr = qmgr;
      test.helper = g_zchk.load_helper;
      const ZchkLoad result = checker_try_load_exit(module_path.c_str(), function.c_str(), &error, test);
      loaded = result == ZchkLoad::loaded;
      if (result == ZchkLoad::not_tested) {
        report_load_not_tested(module_path.c_str(), error);
      } else if (!loaded) {
        report_load_error(module_path.c_str(), error);
        run.load_failed = true;
      }
    }
    if (!run.load_failed) {
      if (loaded) checker_report(ZCHK_INFO, TSXR_ZHK(3816));
      if (strcasecmp(module.c_str(), run.expected_module.c_str()) != 0)
        checker_report(ZCHK_FINDING, TSXR_ZHK(3806), module.c_str(), run.expected_module.c_str(), location.c_str());
    }
  } else if (strcasecmp(module.c_str(), kExitModule) == 0) {
    checker_report(ZCHK_FINDING, TSXR_ZHK(3808), name.c_str(), kExitName, kExitFunction, location.c_str());
  }
  run.records.push_back(ExitRecord{.name = name, .sequence = sequence, .product = product, .location = location});
  if (product && run.product < 0) run.product = static_cast<int>(run.records.size() - 1);
}

// Every pair of which exactly one is the product's exit, the first taken from the current
// queue manager's records (or from all), the second from the records before it.
void check_sequence(FirstFrom first_from) {
  const auto &records = g_exits.records;
  size_t first_begin = first_from == FirstFrom::current_qmgr ? g_exits.qmgr_first : 0;
  for (size_t i = records.size(); i-- > first_begin;) {
    for (size_t j = i; j-- > 0;) {
      const ExitRecord &a = records[i], &b = records[j];
      if (a.product == b.product) continue;
      const ExitRecord &product = a.product ? a : b, &other = a.product ? b : a;
      if (product.sequence >= other.sequence)
        checker_report(ZCHK_FINDING, TSXR_ZHK(3809), other.name.c_str(), other.location.c_str(),
                       product.location.c_str());
    }
  }
}

void check_qmgr_exits(XrExitConfig &config, const QmgrExitConfig &qmgr) {
  ExitCheck &run = g_exits;
  run.qmgr_first = run.records.size();
  ExitDefinition def;
  while (config.read_qmgr_definition(&def)) check_definition(qmgr.name.c_str(), qmgr.default_path, def);
  check_sequence(FirstFrom::current_qmgr);
  // The exit (its own or the global one) and the server library in one process would each
  // protect every message.
  if (run.product >= 0 && !run.server_library.empty())
    checker_report(ZCHK_FINDING, TSXR_ZHK(3825), qmgr.name.c_str(), cfg_printable(run.server_library).c_str());
  if (run.product >= 0 && static_cast<size_t>(run.product) >= run.qmgr_first)
    run.product = -1;  // the next queue manager starts without it
  else if (run.product < 0 && !run.below_53 && !run.server_library.empty())
    checker_report(ZCHK_INFO, TSXR_ZHK(3824), qmgr.name.c_str(), cfg_printable(run.server_library).c_str());
  else if (run.product < 0 && !run.below_53)
    checker_report(ZCHK_FINDING, TSXR_ZHK(3817), qmgr.name.c_str());
  run.records.resize(run.qmgr_first);
}

}  // namespace

std::string checker_bounded_text(std::string text) {
  if (text.size() <= kCheckerTextMax) return text;
  size_t cut = kCheckerTextMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

int checker_is_absolute_path(const char *path) { return path && path[0] == '/' ? 1 : 0; }

bool checker_parse_exit_sequence(const char *text, unsigned long *out) {
  if (!text || !*text || strchr(text, '-') || strchr(text, '+')) return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long value = strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFFull) return false;
  *out = static_cast<unsigned long>(value);
  return true;
}

int checker_xr_server_missing(void) {
  xreg_key *key = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, kComponentsKey, XREG_ACCESS_READ, &key) != XREG_OK) return 0;
  xreg_close_key(key);
  char *server = tsxr_reg_get_string(kComponentsKey, "Server");
  bool installed = server && strcmp(server, "Installed") == 0;
  free(server);
  return installed ? 0 : 1;
}

void checker_check_api_exits(void) {
  if (checker_xr_server_missing()) return;
  g_exits = ExitCheck{};
  XrVersion installed{};
  if (!orsk_util_get_xr_version(&installed)) {
    checker_report(ZCHK_FINDING, TSXR_XRT(2090));
    return;
  }
  const XrVersion level_53 = {5, 3, 0, 0};
  g_exits.below_53 = orsk_util_version_compare(&installed, &level_53) < 0;
  g_exits.expected_module = expected_module_path();
  g_exits.server_library = protecting_server_library();
  XrExitConfig config;
  if (!config.open()) return;
  ExitDefinition def;
  while (config.read_global_definition(&def)) check_definition(nullptr, config.default_path(), def);
  check_sequence(FirstFrom::all_records);
  QmgrExitConfig qmgr;
  while (config.read_qmgr_exits(&qmgr)) check_qmgr_exits(config, qmgr);
  g_exits = ExitCheck{};
}
