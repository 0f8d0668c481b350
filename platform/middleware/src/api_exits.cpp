/*
 * Runs user-supplied hooks around the calls made on a connection. For a new connection,
 * prepare_exits loads each configured module and calls its entry point, which can add hooks
 * through register_hook; attach_exits then files the finished chain under the connection handle.
 * Around a call, run_before walks the chain forwards and returns a ChainRun, which run_after and
 * run_data_conversion need to know how far it got. One mutex guards the module table, the set of
 * valid configuration handles and the connection map, and it is released before a hook or entry
 * point is called.
 */
#include "api_exits.h"

#include "api_core.h"
#include "qm_config.h"

#include <dlfcn.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace xrm {
namespace {

thread_local int t_exit_depth = 0;
// Empty until set_exit_environment is called on this thread; new connections then report
// XRXE_OTHER.
thread_local std::optional<XRINT32> t_environment;

std::mutex g_mutex;
std::map<std::string, void *> g_modules;          // path -> handle, never unloaded
std::set<const ExitInstance *> g_live_instances;  // valid configuration handles
std::map<XRHCONN, std::shared_ptr<ConnectionExits>> g_by_connection;

// Marks the thread as running a hook for as long as it lives.
struct InsideExit {
  // A counter rather than a flag, so when hooks nest, leaving the inner one still leaves the
  // thread marked as inside the outer one.
  InsideExit() { ++t_exit_depth; }
  ~InsideExit() { --t_exit_depth; }
};

// Only the program itself sets it: an environment variable would let any user make the
// exits believe they run in a channel agent, where they let every call pass.
XRINT32 environment_for_new_connection() { return t_environment.value_or(XRXE_OTHER); }

// Loads a module once per process; modules stay loaded, as hooks may be called at any time.
void *load_module(const std::string &path, std::string *error) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_modules.find(path);
  if (it != g_modules.end()) return it->second;
  // RTLD_NOW makes a module with unresolved symbols fail here instead of in the middle of a later
  // call. A failure is not stored, so the next connection tries the load again.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    *error = dlerror();
    return nullptr;
  }
  g_modules[path] = handle;
  return handle;
}

void call_hook_guarded(const HookCall &call, XRPFN entry, ExitInstance &exit, XRINT32 reason, XRINT32 function) {
  exit.parms.ExitReason = reason;
  exit.parms.Function = function;
  // The responses are reset before each hook, so one that leaves them alone means "continue" and
  // an answer from an earlier call is not taken for its own.
  exit.parms.ExitResponse = XRXCC_OK;
  exit.parms.ExitResponse2 = XRXR2_DEFAULT_CONTINUATION;
  InsideExit inside;
  call(entry, exit);
}

}  // namespace

XRPFN ExitInstance::find(XRINT32 reason, XRINT32 function) const {
  for (const auto &hook : hooks) {
    if (hook.first.first == reason && hook.first.second == function) return hook.second;
  }
  return nullptr;
}

ConnectionExits::~ConnectionExits() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const auto &exit : exits) g_live_instances.erase(exit.get());
}

// Returns 0 and fills *out only if every definition loads and initialises; otherwise it returns
// XRRC_API_EXIT_ERROR, leaves *out untouched, and the partly built chain is destroyed, which also
// withdraws its configuration handles.
XRINT32 prepare_exits(const std::string &qm, std::shared_ptr<ConnectionExits> *out) {
  auto chain = std::make_shared<ConnectionExits>();
  const XRINT32 environment = environment_for_new_connection();
  std::vector<std::string> problems;
  for (const ExitDefinition &def : exit_definitions(qm, &problems)) {
    std::string error;
    // Only absolute paths are loaded; dlopen would look for a bare file name along the library
    // search path.
    void *module = def.module.empty() || def.module[0] != '/' ? nullptr : load_module(def.module, &error);
    void *entry = module ? dlsym(module, def.function.c_str()) : nullptr;
    if (!entry) {
      std::fprintf(stderr, "xrm: API exit %s (%s in %s) cannot be loaded: %s\n", def.name.c_str(), def.function.c_str(),
                   def.module.c_str(), error.empty() ? "no such function" : error.c_str());
      return XRRC_API_EXIT_ERROR;
    }
    auto exit = std::make_unique<ExitInstance>();
    std::memset(&exit->parms, 0, sizeof exit->parms);
    std::memcpy(exit->parms.StrucId, XRXP_STRUC_ID, 4);
    exit->parms.Version = XRXP_VERSION_1;
    set_field(exit->parms.ExitData, XR_EXIT_DATA_LENGTH, def.data);
    set_field(exit->parms.QMgrName, XR_NAME_LENGTH, qm);
    // The handle is the instance's own address, which stays the same when the unique_ptr is moved
    // into the chain below.
    exit->parms.Hconfig = exit.get();
    std::memset(&exit->context, 0, sizeof exit->context);
    std::memcpy(exit->context.StrucId, XRXC_STRUC_ID, 4);
    exit->context.Version = XRXC_VERSION_1;
    exit->context.Environment = environment;
    {
      // Must come before the entry point runs, because register_hook rejects handles that are not
      // in this set. The lock ends with this block, since register_hook takes it too.
      std::lock_guard<std::mutex> lock(g_mutex);
      g_live_instances.insert(exit.get());
    }
    ExitInstance &ref = *exit;
    chain->exits.push_back(std::move(exit));

    XRINT32 cc = XRCC_OK, rc = XRRC_NONE;
    auto init = reinterpret_cast<XR_INIT_EXIT *>(entry);
    {
      InsideExit inside;
      init(&ref.parms, &ref.context, &cc, &rc);
    }
    if (cc == XRCC_FAILED) return XRRC_API_EXIT_ERROR;
  }
  for (const std::string &problem : problems) std::fprintf(stderr, "xrm: %s\n", problem.c_str());
  *out = chain;
  return 0;
}

ChainRun run_before(ConnectionExits &exits, XRINT32 function, const HookCall &call) {
  ChainRun run;
  for (auto &exit : exits.exits) {
    // Counts instances reached, with or without a hook for this function. If the second of three
    // asks to skip, ran is 2, and run_after visits index 1, then 0, but not the third.
    ++run.ran;
    XRPFN entry = exit->find(XRXR_BEFORE, function);
    if (!entry) continue;
    call_hook_guarded(call, entry, *exit, XRXR_BEFORE, function);
    if (exit->parms.ExitResponse == XRXCC_SKIP_FUNCTION) run.skip = true;
    if (exit->parms.ExitResponse == XRXCC_SUPPRESS_FUNCTION) run.suppressed = true;
    if (exit->parms.ExitResponse2 == XRXR2_SUPPRESS_CHAIN || run.skip || run.suppressed) break;
  }
  return run;
}

void run_after(ConnectionExits &exits, XRINT32 function, const ChainRun &run, const HookCall &call) {
  // Walks backwards so the hooks nest: the first instance before the call is the last one after
  // it.
  for (size_t i = run.ran; i-- > 0;) {
    ExitInstance &exit = *exits.exits[i];
    if (XRPFN entry = exit.find(XRXR_AFTER, function)) call_hook_guarded(call, entry, exit, XRXR_AFTER, function);
  }
}

void run_data_conversion(ConnectionExits &exits, const ChainRun &run, const HookCall &call) {
  for (size_t i = 0; i < run.ran; ++i) {
    ExitInstance &exit = *exits.exits[i];
    if (XRPFN entry = exit.find(XRXR_BEFORE, XRXF_DATA_CONV_ON_GET))
      call_hook_guarded(call, entry, exit, XRXR_BEFORE, XRXF_DATA_CONV_ON_GET);
  }
}

void attach_exits(XRHCONN hconn, std::shared_ptr<ConnectionExits> exits) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_by_connection[hconn] = std::move(exits);
}

// The caller shares ownership, so a chain in use outlives a detach_exits on another thread.
std::shared_ptr<ConnectionExits> exits_of(XRHCONN hconn) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_by_connection.find(hconn);
  return it == g_by_connection.end() ? nullptr : it->second;
}

void detach_exits(XRHCONN hconn) {
  std::shared_ptr<ConnectionExits> gone;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_by_connection.find(hconn);
    if (it == g_by_connection.end()) return;
    gone = std::move(it->second);
    g_by_connection.erase(it);
  }
  // Released outside the lock: its destructor takes it.
}

bool inside_exit() { return t_exit_depth > 0; }

// Affects only the calling thread, and only chains prepared afterwards, as prepare_exits copies
// the value into each context.
void set_exit_environment(XRINT32 environment) { t_environment = environment; }

// Each reason and function pair holds at most one hook per instance: registering again replaces
// the old entry, and a null entry just removes it. Both cc and rc may be null.
void register_hook(XRHCONFIG hconfig, XRINT32 reason, XRINT32 function, XRPFN entry, XRINT32 *cc, XRINT32 *rc) {
  auto fail = [&](XRINT32 reason_code) {
    if (cc) *cc = XRCC_FAILED;
    if (rc) *rc = reason_code;
  };
  if (reason != XRXR_BEFORE && reason != XRXR_AFTER) return fail(XRRC_EXIT_REASON_ERROR);
  if (function < XRXF_CONN || function > XRXF_DATA_CONV_ON_GET) return fail(XRRC_FUNCTION_ERROR);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto *exit = static_cast<ExitInstance *>(hconfig);
  // The pointer is looked up in the live set before it is dereferenced, so a handle whose chain is
  // gone gives XRRC_HCONFIG_ERROR.
  if (!exit || !g_live_instances.count(exit)) return fail(XRRC_HCONFIG_ERROR);
  auto &hooks = exit->hooks;
  for (auto it = hooks.begin(); it != hooks.end(); ++it) {
    if (it->first == std::make_pair(reason, function)) {
      hooks.erase(it);
      break;
    }
  }
  if (entry) hooks.push_back({{reason, function}, entry});
  if (cc) *cc = XRCC_OK;
  if (rc) *rc = XRRC_NONE;
}

}  // namespace xrm
