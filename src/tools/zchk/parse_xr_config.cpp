/*
 * Walks the API-exit definitions in the registry by subkey index, opening and closing a key for
 * each read, so no handle is kept between calls. open must come first: it sets the default folder
 * and the global list that the other calls use. read_qmgr_exits then points the local list at the
 * queue manager it returns, so that manager's definitions have to be read before the next one is
 * asked for.
 */
#include "tools/zchk/parse_xr_config.h"

#include <stdlib.h>

#include "util/version/tsxr_version.h"
#include "xreg.h"

namespace {

const std::string kConfigKey = std::string(TSXR_XR_VERSION_KEY) + "\\Configuration";
constexpr size_t kValueRoom = 16384;  // bytes of a value, terminator included
constexpr size_t kSubkeyRoom = 256;   // characters of a subkey name

bool key_exists(const std::string &path) {
  xreg_key *key = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, path.c_str(), XREG_ACCESS_READ, &key) != XREG_OK) return false;
  xreg_close_key(key);
  return true;
}

// A text value; empty when the key or value is missing, of another type or too long.
std::optional<std::string> read_string(const std::string &path, const char *name) {
  xreg_key *key = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, path.c_str(), XREG_ACCESS_READ, &key) != XREG_OK) return std::nullopt;
  uint32_t type = 0;
  void *data = nullptr;
  size_t size = 0;
  std::optional<std::string> text;
  if (xreg_get_value_alloc(key, name, &type, &data, &size) == XREG_OK && (type == XREG_SZ || type == XREG_EXPAND_SZ) &&
      size <= kValueRoom)
    text = std::string(static_cast<const char *>(data));
  // data starts as null, so this is harmless when nothing was fetched, and it also releases a
  // value refused for its type or size.
  free(data);
  xreg_close_key(key);
  return text;
}

// The name of the subkey at index; false past the end or when it cannot be read.
bool subkey_at(const std::string &path, uint32_t index, std::string *name) {
  xreg_key *key = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, path.c_str(), XREG_ACCESS_READ, &key) != XREG_OK) return false;
  char buffer[kSubkeyRoom];
  // Passed in as the room in the buffer and used afterwards as the length of the name.
  size_t size = sizeof buffer;
  bool ok = xreg_enum_subkey(key, index, buffer, &size) == XREG_OK;
  xreg_close_key(key);
  if (ok) name->assign(buffer, size);
  return ok;
}

}  // namespace

bool XrExitConfig::open() {
  if (!key_exists(kConfigKey)) return false;
  std::string exit_path = kConfigKey + "\\ClientExitPath";
  default_path_ = read_string(exit_path, "ExitsDefaultPath").value_or("");
  // A new list starts at index 0, so opening again restarts the walk.
  global_ = DefinitionList{.path = kConfigKey + "\\ApiExitCommon"};
  local_ = DefinitionList{};
  next_qmgr_ = 0;
  return true;
}

bool XrExitConfig::read_definition(DefinitionList &list, ExitDefinition *out) {
  std::string subkey;
  // The index advances even when the subkey cannot be read, so a further call tries the one after
  // it.
  if (list.path.empty() || !subkey_at(list.path, list.next++, &subkey)) return false;
  std::string path = list.path + "\\" + subkey;
  out->name = read_string(path, "Name");
  out->function = read_string(path, "Function");
  out->module = read_string(path, "Module");
  out->sequence = read_string(path, "Sequence");
  out->data = read_string(path, "Data");
  return true;
}

bool XrExitConfig::read_qmgr_exits(QmgrExitConfig *out) {
  std::string qmgrs = kConfigKey + "\\QueueManager", subkey;
  // Cleared before the lookup, so that after a false no definitions of the previous queue manager
  // are left to read.
  local_ = DefinitionList{};
  if (!subkey_at(qmgrs, next_qmgr_++, &subkey)) return false;
  std::string path = qmgrs + "\\" + subkey;
  // The subkey stands in only for a missing or unreadable Name; an empty one is kept as it is.
  out->name = read_string(path, "Name").value_or(subkey);
  out->default_path = read_string(path + "\\ExitPath", "ExitsDefaultPath").value_or(default_path_);
  local_ = DefinitionList{.path = path + "\\ApiExitLocal"};
  return true;
}
