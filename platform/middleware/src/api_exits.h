// API exits: definitions from the registry, modules loaded once per process, hooks registered
// through XRXEP per connection, and the before/after chains around each verb.
#pragma once

#include "xrc.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace xrm {

// One exit of one connection: its parameter area (user area included) lives as long as the
// connection, so hooks find what they left there.
struct ExitInstance {
  XrExitParms parms;
  XrExitContext context;
  std::vector<std::pair<std::pair<XRINT32, XRINT32>, XRPFN>> hooks;  // (reason, function) -> entry
  XRPFN find(XRINT32 reason, XRINT32 function) const;
};

struct ConnectionExits {
  std::vector<std::unique_ptr<ExitInstance>> exits;
  ~ConnectionExits();
};

// What a before chain decided.
struct ChainRun {
  size_t ran = 0;           // exits whose before hooks were offered the call
  bool skip = false;        // an exit asked to skip the verb
  bool suppressed = false;  // an exit suppressed the verb (completion 2, reason 2109)
};

using HookCall = std::function<void(XRPFN, ExitInstance &)>;

// Loads the queue manager's exits for a new connection and runs their initialisation
// functions. Returns 0, or the reason that fails the connect.
XRINT32 prepare_exits(const std::string &qm, std::shared_ptr<ConnectionExits> *out);

// Before hooks in sequence order, after hooks in reverse order of those that ran.
ChainRun run_before(ConnectionExits &exits, XRINT32 function, const HookCall &call);
void run_after(ConnectionExits &exits, XRINT32 function, const ChainRun &run, const HookCall &call);
// The before hook of data conversion on get, for the exits that ran.
void run_data_conversion(ConnectionExits &exits, const ChainRun &run, const HookCall &call);

void attach_exits(XRHCONN hconn, std::shared_ptr<ConnectionExits> exits);
std::shared_ptr<ConnectionExits> exits_of(XRHCONN hconn);
void detach_exits(XRHCONN hconn);

// True while this thread runs a hook: calls an exit makes pass by the hooks.
bool inside_exit();

// Environment that the exit context of the next connections of this thread reports.
void set_exit_environment(XRINT32 environment);

// XRXEP.
void register_hook(XRHCONFIG hconfig, XRINT32 reason, XRINT32 function, XRPFN entry, XRINT32 *cc, XRINT32 *rc);

}  // namespace xrm
