// Queue-manager status as the middleware records it.
#include "tools/tsxrcfg/common/cfg_qmgr.h"

#include <stdlib.h>
#include <strings.h>

#include "common/getregval.h"
#include "xreg.h"

std::string cfg_qmgr_key_name(const std::string &qmgr) {
  std::string mapped = qmgr;
  for (char &ch : mapped) {
    if (ch == '.')
      ch = '!';
    else if (ch == '/')
      ch = '&';
  }
  return mapped;
}

bool cfg_qmgr_status_names(std::vector<std::string> *names) {
  names->clear();
  xreg_key *key = nullptr;
  if (xreg_open_key(XREG_LOCAL_MACHINE, CFG_QMGR_STATUS_KEY, XREG_ACCESS_READ, &key) != XREG_OK) return false;
  std::string buffer(256, '\0');
  for (uint32_t index = 0;;) {
    size_t size = buffer.size();
    int rc = xreg_enum_subkey(key, index, buffer.data(), &size);
    if (rc == XREG_ERR_MORE_DATA && size > buffer.size()) {
      buffer.resize(size);  // the same index again with room for its name
      continue;
    }
    if (rc != XREG_OK) break;
    names->emplace_back(buffer.data(), size);
    ++index;
  }
  xreg_close_key(key);
  return true;
}

namespace {

// True when the status key has a subkey named exactly name.
bool status_key_lists(const std::string &name) {
  std::vector<std::string> names;
  if (!cfg_qmgr_status_names(&names)) return false;
  for (const auto &listed : names)
    if (listed == name) return true;
  return false;
}

}  // namespace

int cfg_qmgr_is_running(const char *qmgr) {
  if (!qmgr || !*qmgr) return -1;
  // A separator would name another key.
  for (const char *p = qmgr; *p; ++p)
    if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20) return -1;
  std::string mapped = cfg_qmgr_key_name(qmgr);
  std::string key = std::string(CFG_QMGR_STATUS_KEY) + mapped + "\\QueueManagerStatus";
  char *status = tsxr_reg_get_string(key.c_str(), "CurrentStatus");
  if (!status) return -1;
  // Key names match without regard to case; the queue manager's own name must match exactly.
  int result = !status_key_lists(mapped) ? -1 : strcasecmp(status, "running") == 0 ? 1 : 0;
  free(status);
  return result;
}
