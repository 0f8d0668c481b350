// The port file: the daemon writes the loopback port it listens on, as decimal text, into
// <install>/ipc/TSXRdaemon.port; every client reads it there.
#pragma once

#include <sys/types.h>

#include <string>

#define TSXR_PORT_FILE_FOLDER "ipc"
#define TSXR_PORT_FILE_NAME "TSXRdaemon.port"

// <install>/ipc/TSXRdaemon.port.
std::string tsxr_port_file_path(const std::string &install);

enum class PortFileRead { kOk, kUnreadable, kInvalid };

// Reads the port from the file, opened safely (no link, no FIFO). The file counts only when
// it and every folder above it belong to root or to the installation's owner (the owner of
// <install>) and none may be replaced by anyone else (tsxr_path_guard_failure); else, as for a
// file that is missing, kUnreadable: the daemon counts as absent. kInvalid (with *port the
// number read, 0 when there was none) for anything outside 1 to 65535. *owner, when asked,
// receives the user owning the file read: the daemon's user, whom a listener on that port
// must belong to.
PortFileRead tsxr_read_port_file(const std::string &path, long *port, uid_t *owner = nullptr);
