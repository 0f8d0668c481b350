// The configuration state file <install>/.configure/TSXRRTEConfigured: stanza [tsxr] with the
// state of the SSL registration and of the three interceptors.
//
// One CfgState per process. A tool sets the path, loads, changes fields and saves. Loading
// never creates or changes the file. Saving writes a new file in the same folder and renames
// it over the old one, so a reader sees the old or the new file, never a part. A configurator
// holds cfg_state_lock() for its whole run; taking it removes the new file of a save that was
// killed part-way.
#pragma once

#include <string>
#include <vector>

#include "common/tsxr.h"

enum CfgCompState : tsxr_u32 {
  CFG_STATE_UNCONFIG = 0,
  CFG_STATE_CONFIG = 1,
  CFG_STATE_ENABLED = 2,
  CFG_STATE_UNDECIDED = 3,  // only inside the old-format conversion
};

enum CfgComponent : tsxr_i32 {
  CFG_COMP_SERVER = 1,
  CFG_COMP_CLIENT = 2,
  CFG_COMP_JMS = 3,
};

struct CfgState {
  tsxr_u32 version = 1;
  tsxr_u32 tlsenroll = 0;  // 1: the SSL registration is in place
  CfgCompState server = CFG_STATE_UNCONFIG;
  CfgCompState cclient = CFG_STATE_UNCONFIG;
  CfgCompState jclient = CFG_STATE_UNCONFIG;
  std::vector<std::string> qmgrs;  // queue-manager entries of the file, in file order
};

// The process's state.
extern CfgState cfg_state;

// Statuses (catalog ids of component xrt).
#define CFG_STATE_OPEN_FAILED TSXR_XRT(2094)
#define CFG_STATE_NO_STANZA TSXR_XRT(2095)
#define CFG_STATE_NO_ENTRIES TSXR_XRT(2096)
#define CFG_STATE_NO_MEMORY TSXR_XRT(2097)
#define CFG_STATE_BUSY TSXR_XRT(2112)  // another configuration program holds the lock
// The file could not be written (KLXDT2123E: the file, the step, the system's reason);
// the file is as it was.
#define CFG_STATE_WRITE_FAILED TSXR_XRT(2123)

// File name under <install>/.configure.
#define CFG_STATE_FILE_NAME "TSXRRTEConfigured"

// Sets the state file's path; the default is <install>/.configure/TSXRRTEConfigured with the
// install path of the tool start-up.
void cfg_state_set_path(const std::string &path);
const std::string &cfg_state_path();

// Reads the file into cfg_state. A missing file gives the default state (everything
// unconfigured) and 0. An old-format file is converted in memory, and saved in the current
// format when this process holds the lock. 0, or one of the statuses above.
tsxr_u32 cfg_state_load();

// cfg_state_write_file on the path.
tsxr_u32 cfg_state_save();

// Writes cfg_state to path (the folder must exist). 0 or CFG_STATE_WRITE_FAILED.
tsxr_u32 cfg_state_write_file(const std::string &path);

// The arguments of a status's text: for CFG_STATE_WRITE_FAILED, the file, the step that
// failed and the system's reason of the last failed write; for any other status none.
std::vector<std::string> cfg_state_status_args(tsxr_u32 status);

// Writes the default file (everything unconfigured) to the path; cfg_state is not touched.
// 1 written, 0 failure.
int cfg_state_create_default();

// Converts the old-format file at the path into cfg_state and saves it in the current
// format. 0, CFG_STATE_OPEN_FAILED, CFG_STATE_NO_STANZA, CFG_STATE_NO_ENTRIES or
// CFG_STATE_WRITE_FAILED.
tsxr_u32 cfg_state_migrate_old();

// Removes the state file (after an unconfigure that left every component unconfigured).
// 1 removed or absent, 0 failure.
int cfg_state_delete_file();

// Takes the state lock (a lock file beside the state file, root's alone), waiting up to wait_ms
// for another tool's run to end. 0; CFG_STATE_BUSY when another run held it for the whole
// wait; CFG_STATE_OPEN_FAILED when the lock file cannot be opened. The lock lasts until
// cfg_state_unlock or the end of the process.
tsxr_u32 cfg_state_lock(int wait_ms = 30000);
void cfg_state_unlock();
bool cfg_state_locked();

// A configure of a component under way, marked beside the state file from just before
// configure records the component configured until it has enabled it. It tells a configure cut
// short from a component configured and then disabled, so that the rerun of configure finishes
// what the cut one began. Any other action on the component ends the mark.
// Marks it: 0 or CFG_STATE_WRITE_FAILED (cfg_state_status_args).
tsxr_u32 cfg_state_mark_configuring(int component);
// true when the component is marked.
bool cfg_state_configuring(int component);
// Removes the mark (a component without one is left as it is).
void cfg_state_unmark_configuring(int component);

// The queue-manager list.
void cfg_state_clear_qmgrs();
tsxr_u32 cfg_state_add_qmgr(const char *name);  // 0 or CFG_STATE_NO_MEMORY; a name listed stays once
void cfg_state_remove_qmgr(const char *name);   // first equal without regard to case
int cfg_state_find_qmgr(const char *name);      // its index, or -1

// Predicates; a component outside 1 to 3 gives 0.
int cfg_state_is_configured(int component);  // tlsenroll and the component config or enabled
int cfg_state_is_enabled(int component);
int cfg_state_is_only_enabled(int component);     // enabled, and neither other one is
int cfg_state_none_enabled(int component);        // no component at all is enabled
int cfg_state_is_last_configured(int component);  // not enabled, both others unconfig
int cfg_state_ssl_unconfigured();                 // tlsenroll is 0
int cfg_state_fewer_than_two_configured();
