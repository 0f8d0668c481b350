// The configuration state file: load, save, old-format conversion, lock and predicates.
#include "tools/tsxrcfg/nstate/cfg_state.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/tsxr_path_guard.h"
#include "config/stanza.h"
#include "tools/tsxrcfg/common/cfg_fault.h"
#include "tools/tsxrcfg/common/cfg_lock.h"
#include "tools/tsxrcfg/common/cfg_printable.h"
#include "tools/tsxrcfg/common/cfg_tool.h"
#include "trace/tsxr_svc.h"
#include "xfile.h"

CfgState cfg_state;

namespace {

std::string g_path;
CfgFileLock g_lock;
std::vector<std::string> g_write_failure;  // file, step, reason of the last failed write

const char *const kCurrentKeys[] = {"version", "tlsenroll", "server", "cclient", "jclient"};
const char *const kOldKeys[] = {"tsxrcfg0", "tlsenroll", "dllswap"};

template <size_t N>
bool is_one_of(const char *key, const char *const (&keys)[N]) {
  for (const char *k : keys)
    if (strcasecmp(key, k) == 0) return true;
  return false;
}

struct Stanza {
  StzHandle *handle = nullptr;
  ~Stanza() {
    if (handle) stzClose(handle);
  }
};

// The value of key in the current stanza (first entry of that key), or NULL.
const char *entry_value(StzHandle *stz, const char *key) {
  return stzMoveEntryInStanza(stz, key) ? stzEntryValue(stz) : nullptr;
}

CfgCompState component_state(const char *value) {
  if (strcasecmp(value, "config") == 0) return CFG_STATE_CONFIG;
  if (strcasecmp(value, "enabled") == 0) return CFG_STATE_ENABLED;
  return CFG_STATE_UNCONFIG;
}

const char *component_text(CfgCompState state) {
  return state == CFG_STATE_CONFIG ? "config" : state == CFG_STATE_ENABLED ? "enabled" : "unconfig";
}

bool yes(const char *value) { return value && strcasecmp(value, "yes") == 0; }

// Appends every key of the current stanza that is none of keys to list.
template <size_t N>
tsxr_u32 collect_qmgrs(StzHandle *stz, const char *const (&keys)[N], std::vector<std::string> *list) {
  list->clear();
  for (stzMoveFirstEntry(stz); stz->entry; stzMoveNextEntry(stz)) {
    if (is_one_of(stz->entry, keys)) continue;
    // A file written before each queue manager had one entry may name one twice.
    if (std::find(list->begin(), list->end(), stz->entry) != list->end()) continue;
    try {
      list->emplace_back(stz->entry);
    } catch (const std::bad_alloc &) {
      return CFG_STATE_NO_MEMORY;
    }
  }
  return 0;
}

// Reads the current format from the stanza [tsxr] into *out.
tsxr_u32 read_current(StzHandle *stz, CfgState *out) {
  if (stzCountEntries(stz) < 5) return CFG_STATE_NO_ENTRIES;
  const char *tls = entry_value(stz, "tlsenroll");
  if (!tls) return CFG_STATE_NO_ENTRIES;
  out->tlsenroll = strcasecmp(tls, "config") == 0 ? 1 : 0;
  CfgCompState *states[] = {&out->server, &out->cclient, &out->jclient};
  const char *keys[] = {"server", "cclient", "jclient"};
  for (int i = 0; i < 3; ++i) {
    const char *value = entry_value(stz, keys[i]);
    if (!value) return CFG_STATE_NO_ENTRIES;
    *states[i] = component_state(value);
  }
  out->version = 1;
  return collect_qmgrs(stz, kCurrentKeys, &out->qmgrs);
}

// Converts the old format (tsxrcfg0, tlsenroll and dllswap "yes" or not, every other key a
// queue manager) into *out.
tsxr_u32 read_old(StzHandle *stz, CfgState *out) {
  if (stzCountEntries(stz) <= 2) return CFG_STATE_NO_ENTRIES;
  out->tlsenroll = yes(entry_value(stz, "tlsenroll")) ? 1 : 0;
  bool swapped = yes(entry_value(stz, "dllswap"));
  tsxr_u32 rc = collect_qmgrs(stz, kOldKeys, &out->qmgrs);
  if (rc != 0) return rc;
  // The libraries swapped: enabled; registered and some queue manager: configured.
  if (swapped)
    out->server = CFG_STATE_ENABLED;
  else if (out->tlsenroll && !out->qmgrs.empty())
    out->server = CFG_STATE_CONFIG;
  else
    out->server = CFG_STATE_UNCONFIG;
  out->cclient = CFG_STATE_UNCONFIG;
  out->jclient = CFG_STATE_UNCONFIG;
  out->version = 1;
  return 0;
}

std::string folder_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Why the state file's folder or a folder above it is refused, empty when none is: each
// must be root's (or this user's) and writable by no one else, so that nobody else can
// plant or swap a name there.
std::string folder_failure(const std::string &path) {
  std::string failure = tsxr_path_guard_failure(folder_of(path), geteuid());
  if (!failure.empty())
    TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "state file folder refused: %s", failure.c_str());
  return failure;
}

bool folder_guarded(const std::string &path) { return folder_failure(path).empty(); }

// Opens the file and moves to [tsxr]: 0, CFG_STATE_OPEN_FAILED or CFG_STATE_NO_STANZA;
// *missing when the file does not exist.
tsxr_u32 open_stanza(Stanza *stz, bool *missing) {
  int open_status = 0;
  *missing = false;
  if (!folder_guarded(g_path)) return CFG_STATE_OPEN_FAILED;
  stz->handle = stzOpen(g_path.c_str(), STZ_MODE_READ, &open_status);
  if (!stz->handle) {
    *missing = open_status == STZ_NOT_FOUND;
    return CFG_STATE_OPEN_FAILED;
  }
  return stzMoveStanza(stz->handle, "tsxr") ? 0 : CFG_STATE_NO_STANZA;
}

// True when name can stand as an entry key and read back the same: visible characters
// only, none of the stanza syntax.
bool usable_key(const std::string &name) {
  if (name.empty() || name.size() > 200 || is_one_of(name.c_str(), kCurrentKeys)) return false;
  for (char ch : name)
    if (!isgraph(static_cast<unsigned char>(ch)) || strchr("=#[]:", ch)) return false;
  return true;
}

// The file's text: the five keys in their order, then one entry per queue manager.
std::string state_text(const CfgState &state) {
  std::string text = "[tsxr]\nversion = 1\n";
  text += std::string("tlsenroll = ") + (state.tlsenroll == 1 ? "config" : "unconfig") + "\n";
  text += std::string("server = ") + component_text(state.server) + "\n";
  text += std::string("cclient = ") + component_text(state.cclient) + "\n";
  text += std::string("jclient = ") + component_text(state.jclient) + "\n";
  for (const auto &name : state.qmgrs) {
    if (usable_key(name))
      text += name + " = config\n";
    else
      TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "queue manager %s not kept in the state file", name.c_str());
  }
  return text;
}

// Writes text as the file at path (what names it in a failure's step and in the fault points):
// a new file beside it, on disk before it is renamed over the old one, so that a reader (or a
// run after a crash) finds the old file or the new one.
tsxr_u32 write_beside_state(const std::string &path, const std::string &text, const char *what) {
  auto failed = [&path](const char *step, const std::string &reason) {
    g_write_failure = {cfg_printable(path), step, cfg_printable(reason)};
    TSXR_DEBUG(tsxr_svc_handle_xrt, TSXR_XRT_SUB_CFG, 1, "state file %s not written: %s failed: %s", path.c_str(),
               step, reason.c_str());
    return CFG_STATE_WRITE_FAILED;
  };
  const std::string refused = folder_failure(path);
  if (!refused.empty()) return failed("checking its folder", refused);
  XfileReplacement file(path, 0644);
  if (file.fd() < 0) return failed("creating its new copy beside it", strerror(errno));
  bool written = file.write(text.data(), text.size());
  const int write_error = errno;
  cfg_fault_point((std::string(what) + " written").c_str());
  // A new copy not committed is removed when file goes.
  if (!written) return failed("writing its new copy", strerror(write_error));
  if (!file.commit()) return failed("saving its new copy to disk in its place", strerror(errno));
  cfg_fault_point((std::string(what) + " saved").c_str());
  return 0;
}

tsxr_u32 write_state(const std::string &path, const CfgState &state) {
  return write_beside_state(path, state_text(state), "state");
}

const char *component_key(int component) {
  switch (component) {
    case CFG_COMP_SERVER:
      return "server";
    case CFG_COMP_CLIENT:
      return "cclient";
    default:
      return "jclient";
  }
}

// The mark of a configure of component under way: configuring-<key> beside the state file.
std::string configuring_mark(int component) {
  return folder_of(cfg_state_path()) + "/configuring-" + component_key(component);
}

}  // namespace

void cfg_state_set_path(const std::string &path) { g_path = path; }

const std::string &cfg_state_path() {
  if (g_path.empty() && *cfg_install_path())
    g_path = std::string(cfg_install_path()) + "/.configure/" CFG_STATE_FILE_NAME;
  return g_path;
}

tsxr_u32 cfg_state_load() {
  if (cfg_state_path().empty()) return CFG_STATE_OPEN_FAILED;
  Stanza stz;
  bool missing = false;
  tsxr_u32 rc = open_stanza(&stz, &missing);
  if (missing) {
    // Nothing configured yet; the file is written by the first save.
    cfg_state = CfgState();
    return 0;
  }
  if (rc != 0) return rc;
  CfgState loaded;
  bool old_format = !stzMoveEntryInStanza(stz.handle, "version");
  rc = old_format ? read_old(stz.handle, &loaded) : read_current(stz.handle, &loaded);
  if (rc != 0) return rc;
  cfg_state = std::move(loaded);
  // Only a configurator's run (which holds the lock) rewrites the file.
  if (old_format && cfg_state_locked()) return cfg_state_save();
  return 0;
}

tsxr_u32 cfg_state_save() {
  if (cfg_state_path().empty()) return CFG_STATE_OPEN_FAILED;
  return cfg_state_write_file(g_path);
}

tsxr_u32 cfg_state_write_file(const std::string &path) { return write_state(path, cfg_state); }

std::vector<std::string> cfg_state_status_args(tsxr_u32 status) {
  return status == CFG_STATE_WRITE_FAILED ? g_write_failure : std::vector<std::string>{};
}

int cfg_state_create_default() {
  if (cfg_state_path().empty()) return 0;
  return write_state(g_path, CfgState()) == 0 ? 1 : 0;
}

tsxr_u32 cfg_state_migrate_old() {
  if (cfg_state_path().empty()) return CFG_STATE_OPEN_FAILED;
  Stanza stz;
  bool missing = false;
  tsxr_u32 rc = open_stanza(&stz, &missing);
  if (rc != 0) return rc;
  CfgState converted;
  rc = read_old(stz.handle, &converted);
  if (rc != 0) return rc;
  cfg_state = std::move(converted);
  return cfg_state_save();
}

int cfg_state_delete_file() {
  if (cfg_state_path().empty()) return 0;
  return unlink(g_path.c_str()) == 0 || errno == ENOENT ? 1 : 0;
}

tsxr_u32 cfg_state_lock(int wait_ms) {
  if (g_lock.held()) return 0;
  if (cfg_state_path().empty()) return CFG_STATE_OPEN_FAILED;
  if (!folder_guarded(g_path)) return CFG_STATE_OPEN_FAILED;
  switch (g_lock.acquire(g_path + ".lock", wait_ms)) {
    case CfgFileLock::Result::ok:
      break;
    case CfgFileLock::Result::busy:
      return CFG_STATE_BUSY;
    case CfgFileLock::Result::failed:
      return CFG_STATE_OPEN_FAILED;
  }
  // Every save holds the lock: a new file found beside the state file (or a configure mark) was
  // left by a run that was killed while it saved.
  cfg_remove_stale_replacements(g_path);
  for (int component : {CFG_COMP_SERVER, CFG_COMP_CLIENT, CFG_COMP_JMS})
    cfg_remove_stale_replacements(configuring_mark(component));
  return 0;
}

void cfg_state_unlock() { g_lock.release(); }

bool cfg_state_locked() { return g_lock.held(); }

tsxr_u32 cfg_state_mark_configuring(int component) {
  if (cfg_state_path().empty()) return CFG_STATE_OPEN_FAILED;
  return write_beside_state(configuring_mark(component),
                            std::string("A configure of ") + component_key(component) + " is under way.\n",
                            "configure mark");
}

bool cfg_state_configuring(int component) {
  if (cfg_state_path().empty() || !folder_guarded(g_path)) return false;
  struct stat st {};
  return lstat(configuring_mark(component).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void cfg_state_unmark_configuring(int component) {
  if (!cfg_state_path().empty()) unlink(configuring_mark(component).c_str());
}

void cfg_state_clear_qmgrs() {
  cfg_state.qmgrs.clear();
  cfg_state.qmgrs.shrink_to_fit();
}

tsxr_u32 cfg_state_add_qmgr(const char *name) {
  if (!name) return CFG_STATE_NO_MEMORY;
  // One entry per queue manager: a queue manager deleted (and so kept) and added again is there.
  if (std::find(cfg_state.qmgrs.begin(), cfg_state.qmgrs.end(), name) != cfg_state.qmgrs.end()) return 0;
  try {
    cfg_state.qmgrs.emplace_back(name);
  } catch (const std::bad_alloc &) {
    return CFG_STATE_NO_MEMORY;
  }
  return 0;
}

int cfg_state_find_qmgr(const char *name) {
  if (!name) return -1;
  for (size_t i = 0; i < cfg_state.qmgrs.size(); ++i)
    if (strcasecmp(cfg_state.qmgrs[i].c_str(), name) == 0) return static_cast<int>(i);
  return -1;
}

void cfg_state_remove_qmgr(const char *name) {
  int index = cfg_state_find_qmgr(name);
  if (index < 0) return;
  cfg_state.qmgrs.erase(cfg_state.qmgrs.begin() + index);
  if (cfg_state.qmgrs.empty()) cfg_state_clear_qmgrs();
}

namespace {

bool valid_component(int component) { return component >= CFG_COMP_SERVER && component <= CFG_COMP_JMS; }

CfgCompState state_of(int component) {
  switch (component) {
    case CFG_COMP_SERVER:
      return cfg_state.server;
    case CFG_COMP_CLIENT:
      return cfg_state.cclient;
    default:
      return cfg_state.jclient;
  }
}

// The states of the two components other than component.
void others(int component, CfgCompState *a, CfgCompState *b) {
  int first = component == CFG_COMP_SERVER ? CFG_COMP_CLIENT : CFG_COMP_SERVER;
  int second = component == CFG_COMP_JMS ? CFG_COMP_CLIENT : CFG_COMP_JMS;
  *a = state_of(first);
  *b = state_of(second);
}

bool in_place(CfgCompState s) { return s == CFG_STATE_CONFIG || s == CFG_STATE_ENABLED; }

}  // namespace

int cfg_state_is_configured(int component) {
  return valid_component(component) && cfg_state.tlsenroll == 1 && in_place(state_of(component)) ? 1 : 0;
}

int cfg_state_is_enabled(int component) {
  return valid_component(component) && state_of(component) == CFG_STATE_ENABLED ? 1 : 0;
}

int cfg_state_is_only_enabled(int component) {
  if (!cfg_state_is_enabled(component)) return 0;
  CfgCompState a, b;
  others(component, &a, &b);
  return a != CFG_STATE_ENABLED && b != CFG_STATE_ENABLED ? 1 : 0;
}

int cfg_state_none_enabled(int component) {
  if (!valid_component(component)) return 0;
  return cfg_state.server != CFG_STATE_ENABLED && cfg_state.cclient != CFG_STATE_ENABLED &&
                 cfg_state.jclient != CFG_STATE_ENABLED
             ? 1
             : 0;
}

int cfg_state_is_last_configured(int component) {
  if (!valid_component(component) || state_of(component) == CFG_STATE_ENABLED) return 0;
  CfgCompState a, b;
  others(component, &a, &b);
  return a == CFG_STATE_UNCONFIG && b == CFG_STATE_UNCONFIG ? 1 : 0;
}

int cfg_state_ssl_unconfigured() { return cfg_state.tlsenroll == 0 ? 1 : 0; }

int cfg_state_fewer_than_two_configured() {
  int count = in_place(cfg_state.server) + in_place(cfg_state.cclient) + in_place(cfg_state.jclient);
  return count < 2 ? 1 : 0;
}
