/*
 * Reads and writes the middleware's configuration and status in the registry, and derives keys and
 * file paths from queue manager names. The reg_ functions take paths relative to kXrRootKey and
 * open and close the key within each call, so no handle is kept and no value is cached: a change
 * is seen at the next read. On top of them sit the installation folder, the running flags and the
 * ordered list of API exits. A value that cannot be read counts as absent, which most callers turn
 * into an empty text or a false.
 */
#include "qm_config.h"

#include "xreg.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace xrm {
namespace {

std::string full_path(const std::string &subpath) {
  // An empty subpath means the root key itself, without a trailing backslash.
  return subpath.empty() ? std::string(kXrRootKey) : std::string(kXrRootKey) + "\\" + subpath;
}

std::string qm_config_key(const std::string &qm) { return "Configuration\\QueueManager\\" + mapped_qm_name(qm); }
std::string qm_status_key(const std::string &qm) {
  return "Status\\QueueManager\\" + mapped_qm_name(qm) + "\\QueueManagerStatus";
}

// Reads a text value of an absolute key path.
std::optional<std::string> read_text(const std::string &path, const char *value) {
  xreg_key *key = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, path.c_str(), XREG_ACCESS_READ, &key) != XREG_OK) return std::nullopt;
  uint32_t type = 0;
  size_t size = 0;
  std::optional<std::string> result;
  // The first call passes no buffer and asks only for type and size; values that are not text are
  // refused before anything is allocated.
  if (xreg_get_value(key, value, &type, nullptr, &size) == XREG_OK && (type == XREG_SZ || type == XREG_EXPAND_SZ)) {
    std::string text(size, '\0');
    if (xreg_get_value(key, value, &type, text.data(), &size) == XREG_OK) {
      // The size may count the terminating NUL that reg_set_string stores: "Running" is written as
      // 8 bytes and must come back as 7 characters to compare equal.
      text.resize(size);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      result = text;
    }
  }
  xreg_close_key(key);
  return result;
}

bool equals_nocase(const std::string &text, const char *other) {
  size_t n = 0;
  for (; other[n]; ++n) {
    if (n >= text.size() || std::tolower((unsigned char)text[n]) != std::tolower((unsigned char)other[n])) return false;
  }
  // All of other has matched by now; text must not go on beyond it.
  return n == text.size();
}

// Sequence numbers as the checker reads them: decimal, hex after "0x", octal after "0".
std::optional<long> parse_sequence(const std::string &text) {
  // Empty text needs its own test, because strtol would return 0 for it with end at the
  // terminator, which looks like a valid number.
  if (text.empty() || text[0] == '-') return std::nullopt;
  // strtol sets errno on overflow but does not clear it, so an old error would spoil the check
  // below.
  errno = 0;
  char *end = nullptr;
  // Base 0 picks the radix from the prefix: "10" gives 10, "0x10" gives 16 and "010" gives 8. "08"
  // is refused, as the octal parse stops at the 8.
  long value = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value < 0) return std::nullopt;
  return value;
}

void read_definitions(const std::string &list_key, const std::string &default_path, bool global,
                      std::vector<std::pair<ExitDefinition, bool>> *out, std::vector<std::string> *problems) {
  for (const std::string &sub : reg_subkeys(list_key)) {
    const std::string key = list_key + "\\" + sub;
    auto name = reg_get_string(key, "Name");
    auto function = reg_get_string(key, "Function");
    auto module = reg_get_string(key, "Module");
    auto sequence = reg_get_string(key, "Sequence");
    // An incomplete definition is reported, if the caller passed a list, and skipped; the others
    // still load.
    if (!name || !function || !module || !sequence) {
      if (problems) problems->push_back("API exit " + sub + " lacks Name, Function, Module or Sequence");
      continue;
    }
    auto number = parse_sequence(*sequence);
    if (!number) {
      if (problems) problems->push_back("API exit " + *name + " has the invalid sequence '" + *sequence + "'");
      continue;
    }
    ExitDefinition def;
    def.name = *name;
    def.function = *function;
    def.module = *module;
    // A relative module is placed under the default path: "audit" with "/opt/exits" becomes
    // "/opt/exits/audit". Absolute paths, and modules without a default path, stay as they are.
    if (!def.module.empty() && def.module[0] != '/' && !default_path.empty())
      def.module = default_path + "/" + def.module;
    // Data is optional, so its absence is no problem to report.
    def.data = reg_get_string(key, "Data").value_or("");
    def.sequence = *number;
    out->emplace_back(std::move(def), global);
  }
}

}  // namespace

// Makes a name usable as one registry key and one folder: "QM.A/1" becomes "QM!A&1". Without this
// the slash would split the folder path.
std::string mapped_qm_name(const std::string &name) {
  std::string out = name;
  for (char &c : out) {
    if (c == '.')
      c = '!';
    else if (c == '/')
      c = '&';
  }
  return out;
}

// Restores a name only if it held no '!' or '&' before mapping, since each of these turns into '.'
// or '/'.
std::string unmapped_qm_name(const std::string &mapped) {
  std::string out = mapped;
  for (char &c : out) {
    if (c == '!')
      c = '.';
    else if (c == '&')
      c = '/';
  }
  return out;
}

std::optional<std::string> reg_get_string(const std::string &subpath, const char *value) {
  return read_text(full_path(subpath), value);
}

std::optional<uint32_t> reg_get_dword(const std::string &subpath, const char *value) {
  xreg_key *key = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, full_path(subpath).c_str(), XREG_ACCESS_READ, &key) != XREG_OK)
    return std::nullopt;
  unsigned char data[4];
  size_t size = sizeof data;
  uint32_t type = 0, number = 0;
  std::optional<uint32_t> result;
  // The stored type goes to the decoder with the bytes; if either call fails, the result stays
  // empty.
  if (xreg_get_value(key, value, &type, data, &size) == XREG_OK &&
      xreg_dword_decode(type, data, size, &number) == XREG_OK)
    result = number;
  xreg_close_key(key);
  return result;
}

bool reg_set_string(const std::string &subpath, const char *value, const std::string &text) {
  xreg_key *key = nullptr;
  if (xreg_create_key(XREG_LOCAL_MACHINE, full_path(subpath).c_str(), &key) != XREG_OK) return false;
  // The size includes the terminating NUL, which read_text strips again.
  bool ok = xreg_set_value(key, value, XREG_SZ, text.c_str(), text.size() + 1) == XREG_OK;
  xreg_close_key(key);
  return ok;
}

bool reg_set_dword(const std::string &subpath, const char *value, uint32_t number) {
  xreg_key *key = nullptr;
  if (xreg_create_key(XREG_LOCAL_MACHINE, full_path(subpath).c_str(), &key) != XREG_OK) return false;
  unsigned char data[4];
  xreg_dword_encode(XREG_DWORD, number, data);
  bool ok = xreg_set_value(key, value, XREG_DWORD, data, sizeof data) == XREG_OK;
  xreg_close_key(key);
  return ok;
}

bool reg_delete_key(const std::string &subpath) {
  int rc = xreg_delete_key(XREG_LOCAL_MACHINE, full_path(subpath).c_str());
  // A key that is already gone counts as deleted, so a repeated delete succeeds.
  return rc == XREG_OK || rc == XREG_ERR_NOT_FOUND;
}

std::vector<std::string> reg_subkeys(const std::string &subpath) {
  std::vector<std::string> names;
  xreg_key *key = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, full_path(subpath).c_str(), XREG_ACCESS_READ, &key) != XREG_OK) return names;
  for (uint32_t i = 0;; ++i) {
    char name[XREG_MAX_KEY_NAME + 1];
    // Set again in each round, because the call replaces it with the length of the name it found.
    size_t size = sizeof name;
    // Any result other than OK ends the list, the end of the subkeys included.
    if (xreg_enum_subkey(key, i, name, &size) != XREG_OK) break;
    names.emplace_back(name, size);
  }
  xreg_close_key(key);
  return names;
}

std::string install_dir() {
  std::string dir = reg_get_string("", "FilePath").value_or("");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string qm_data_dir(const std::string &qm) { return install_dir() + "/qmgrs/" + mapped_qm_name(qm); }

std::string qm_db_path(const std::string &qm) { return qm_data_dir(qm) + "/qm.db"; }

bool qm_defined(const std::string &qm) {
  // The stored name must be equal, not just present: "A.B" and "A!B" map to the same key.
  return !qm.empty() && reg_get_string(qm_config_key(qm), "Name").value_or("") == qm;
}

std::string default_qm() { return reg_get_string("Configuration\\DefaultQueueManager", "Name").value_or(""); }

std::vector<std::string> defined_qms() {
  std::vector<std::string> names;
  for (const std::string &sub : reg_subkeys("Configuration\\QueueManager")) {
    // The real name is read from the key instead of being unmapped from the key's name; a key
    // without Name is left out.
    if (auto name = reg_get_string("Configuration\\QueueManager\\" + sub, "Name")) names.push_back(*name);
  }
  return names;
}

bool qm_running(const std::string &qm) {
  auto status = reg_get_string(qm_status_key(qm), "CurrentStatus");
  // Case does not matter here, and a missing status means not running.
  return status && equals_nocase(*status, "running");
}

bool command_server_running(const std::string &qm) {
  return reg_get_string(qm_status_key(qm), "CommandServer").value_or("") == "Running";
}

bool set_qm_running(const std::string &qm, bool running) {
  return reg_set_string(qm_status_key(qm), "CurrentStatus", running ? "Running" : "Ended normally");
}

bool set_command_server_running(const std::string &qm, bool running) {
  return reg_set_string(qm_status_key(qm), "CommandServer", running ? "Running" : "Stopped");
}

std::vector<ExitDefinition> exit_definitions(const std::string &qm, std::vector<std::string> *problems) {
  const std::string global_path = reg_get_string("Configuration\\ClientExitPath", "ExitsDefaultPath").value_or("");
  const std::string qm_key = qm_config_key(qm);
  // A queue manager without an exit path of its own uses the common one.
  const std::string local_path = reg_get_string(qm_key + "\\ExitPath", "ExitsDefaultPath").value_or(global_path);

  std::vector<std::pair<ExitDefinition, bool>> found;
  read_definitions("Configuration\\ApiExitCommon", global_path, true, &found, problems);
  read_definitions(qm_key + "\\ApiExitLocal", local_path, false, &found, problems);
  // Exits run through by ascending sequence, and the stable sort keeps common ones ahead of local
  // ones on a tie: common 100 with local 50 and 100 gives local 50, common 100, local 100.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto &a, const auto &b) { return a.first.sequence < b.first.sequence; });
  std::vector<ExitDefinition> defs;
  for (auto &entry : found) defs.push_back(std::move(entry.first));
  return defs;
}

}  // namespace xrm
