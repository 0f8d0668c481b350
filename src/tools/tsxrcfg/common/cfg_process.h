// Running programs and finding the processes that have a library loaded.
//
// Programs start from an argument vector (never through a shell) with the caller's
// environment and directory; the child gets descriptors 0 to 2 and nothing else (plus the
// secret hand-over pipe when secrets are given).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/tsxr.h"
#include "tools/tsxrcfg/common/cfg_secret.h"

// The child's standard streams: each given descriptor, else the caller's own.
struct CfgRunIo {
  const int *input = nullptr;
  const int *output = nullptr;
  const int *error = nullptr;
};

// Status of a failed process walk (text "Error in checking for XRM.dll.").
#define CFG_MODULE_WALK_FAILED TSXR_XRT(2100)

// How long cfg_kill_module_users waits for the processes it asked to stop.
constexpr int CFG_KILL_WAIT_MS = 10000;

// Starts argv[0] (a path) with argv; its pid, or -1 with errno when it cannot be started.
pid_t cfg_start_process(const std::vector<std::string> &argv, const CfgRunIo &io = {},
                        const std::vector<CfgSecret> &secrets = {});

// Runs argv to its end. 1 when it ran and ended: *exit_code is its exit status (1 when a
// signal ended it). 0 with errno when it cannot be started or waited for (an empty argv, or
// no exit_code, runs nothing). A tool's status goes through cfg_tool_exit_code.
int cfg_run_and_wait(const std::vector<std::string> &argv, int *exit_code, const CfgRunIo &io = {},
                     const std::vector<CfgSecret> &secrets = {});

// Waits for a started child. 1 and its exit status (1 after a signal), or 0.
int cfg_wait_process(pid_t pid, int *exit_code);

// Status for a library path whose last name is a symbolic link (text KLXDT2122E, with the
// path): a library is looked for only at its own path, so a link there, whatever it leads
// to, is refused and no process is looked for or ended.
#define CFG_MODULE_IS_LINK TSXR_XRT(2122)

// Status for a library path that does not lead to a file of this process's own view of the
// file system inside the folder it must lie in (text KLXDT2124E, with the path): its way runs
// through a link of /proc into another process's view, or leaves that folder (a link out of
// it, an absolute one included, or ".." above it), or the file lies on a mount another mount
// namespace made. No process is looked for or ended, and nothing is written or removed there.
#define CFG_MODULE_OUTSIDE_OWN_VIEW TSXR_XRT(2124)

// True for a status that refuses the library's path (CFG_MODULE_IS_LINK,
// CFG_MODULE_OUTSIDE_OWN_VIEW): it is said with the path, and nothing is ended.
bool cfg_module_path_refused(tsxr_u32 status);

// The folder of a middleware's library, opened once beneath the folder it must lie in (the
// middleware's folder <FilePath>) and judged from that descriptor: whatever is put at the
// folder's path afterwards (a link to another folder, exchanged in and out in a loop), each
// later look at or change of a file in it is made in the folder judged, through at().
class CfgLibraryFolder {
 public:
  CfgLibraryFolder() = default;
  // The folder of library (within/<rest>/<name>), rest resolved from within without leaving it:
  // no link that leads out of it (an absolute one included), no ".." above it, no link of
  // /proc; and on a mount of this process's own.
  CfgLibraryFolder(const std::string &library, const std::string &within);
  ~CfgLibraryFolder();
  CfgLibraryFolder(const CfgLibraryFolder &) = delete;
  CfgLibraryFolder &operator=(const CfgLibraryFolder &) = delete;

  // 0 when the folder was opened and lies in within, CFG_MODULE_OUTSIDE_OWN_VIEW when it does
  // not, CFG_MODULE_WALK_FAILED when it cannot be opened (none there).
  tsxr_u32 status() const { return status_; }
  bool opened() const { return status_ == 0; }
  // The path that names the file at path (a path in this folder as it was given: its folder
  // the same text) through the descriptor, "/proc/self/fd/<n>/<name>", for what takes a path;
  // messages show path itself. "" (which names nothing) when the folder is not open or path
  // lies in another folder.
  std::string at(const std::string &path) const;
  // The last name of path when path lies in this folder as given, else "".
  std::string name_of(const std::string &path) const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  tsxr_u32 status_ = CFG_MODULE_WALK_FAILED;
  std::string folder_;  // the folder's path as given, with its closing '/'
};

// The functions below take the folder the library lies in when it must lie in one (the
// middleware's folder for its libraries; nullptr: anywhere). path is then a path in that
// folder, and the file is looked for there, not at the path, which stands in messages; a
// folder that is not open is its status.

// 0 when path leads to a regular file of this process's own view (its last name no link),
// else CFG_MODULE_IS_LINK, CFG_MODULE_OUTSIDE_OWN_VIEW or CFG_MODULE_WALK_FAILED (a path that
// cannot be examined or is no regular file). Nothing is walked.
tsxr_u32 cfg_module_path_status(const char *path, const CfgLibraryFolder *folder = nullptr);

// True when something stands at path (a symbolic link too, which is not followed).
bool cfg_module_present(const char *path);

// 1 when some process has the library at path mapped (the same device and inode, not a
// file of the same name), 0 when none has, CFG_MODULE_IS_LINK for a link at path,
// CFG_MODULE_OUTSIDE_OWN_VIEW for a file outside this process's view, CFG_MODULE_WALK_FAILED
// when the process list cannot be read (also for a path that cannot be examined or is no
// regular file).
tsxr_u32 cfg_module_in_use(const char *path, const CfgLibraryFolder *folder = nullptr);

// The ids of the processes that have the library at path mapped; false when the process
// list cannot be read or path is no regular file of its own (a link, or a file outside this
// process's view, included).
bool cfg_module_users(const char *path, std::vector<pid_t> *pids, const CfgLibraryFolder *folder = nullptr);

// A process that cfg_kill_module_users ended: its pid, its program and the user it ran as, as
// an administrator may read them (cfg_printable).
struct CfgEndedProcess {
  pid_t pid = 0;
  std::string program;
  std::string user;
};

// Ends the processes that have the library at path mapped, never this process or process
// 1: asks each to stop (SIGTERM), waits up to wait_ms for them, then kills (SIGKILL) those
// still there; each step is traced with its pid. Each process asked to stop is added to
// *ended when ended is given. 0 when the walk completed, CFG_MODULE_IS_LINK or
// CFG_MODULE_OUTSIDE_OWN_VIEW (nothing ended) for a refused path, CFG_MODULE_WALK_FAILED when
// the walk failed.
tsxr_u32 cfg_kill_module_users(const char *path, int wait_ms = CFG_KILL_WAIT_MS,
                               std::vector<CfgEndedProcess> *ended = nullptr,
                               const CfgLibraryFolder *folder = nullptr);
