// Whether a daemon runs. The running daemon holds an exclusive lock on ipc/TSXRdaemon.lock, a
// file of its own user with mode 0600 that holds its pid: no one else can open the file, so no
// one else can hold its lock. The pid file beside it is for everyone to read (and to lock: a
// lock on it tells nothing); a user who cannot open the lock file judges by the process the
// pid file names.
#pragma once

#include <string>

#define TSXRD_LOCK_FILE_NAME "TSXRdaemon.lock"

// The lock file in the folder of the pid file.
std::string tsxrd_lock_file_path(const std::string &pid_path);

// Opens the lock file for reading and writing (created when create is set), never through a
// link or into another user's file, with mode 0600 whatever it had. -1 with errno.
int tsxrd_open_lock_file(const std::string &path, bool create);

// The decimal number at the start of the open file; 0 when there is none.
long tsxrd_read_number(int fd);

enum class DaemonState { not_running, crashed, running };

struct DaemonProbe {
  DaemonState state = DaemonState::not_running;
  long pid = 0;      // the running daemon's, or the one a crashed daemon left in the pid file
  long named = -1;   // the number in the pid file: 0 when it holds none, -1 when there is none
  int lock_fd = -1;  // crashed or not running, as the lock file's user: the lock, held until
                     // the caller closes it, so that no daemon starts meanwhile
};

// Looks at the lock file (as the daemon's user) or at the process the pid file names (as
// anyone else). No pid file is not_running; a pid file without a running daemon is crashed.
DaemonProbe tsxrd_probe_daemon(const std::string &pid_path);

// True when the probe found a daemon running that is the process its pid file names: for the
// daemon's user, the process that holds the lock file, which only that user may open.
bool tsxrd_runs_as_named(const DaemonProbe &probe);
