// The control client: sends the cache update and configuration dump requests to the running
// daemon over the daemon link (orsk_daemon_link.h), one connection per request.
#pragma once

#include <stddef.h>

#include "common/tsxr.h"
#include "util/stubs/orsk_calls.h"

// Statuses of the control client: the link's, and a request too long for one buffer.
#define DAEMON_PORT_FILE_FAILED ORSK_PORT_FILE_UNREADABLE
#define DAEMON_PORT_INVALID ORSK_PORT_INVALID
#define DAEMON_CONNECT_FAILED ORSK_CONNECT_FAILED
#define DAEMON_RECV_FAILED ORSK_RECEIVE_FAILED
#define DAEMON_SEND_FAILED ORSK_SEND_FAILED
#define DAEMON_REQUEST_TOO_LONG ORSK_MEMORY_CORRUPTION

// Closes the socket and forgets the port file path; 0.
tsxr_u32 daemon_disconnect();

// Request 0x2001: the reply's status, or a failure status.
tsxr_u32 send_cache_update();
// Request 0x2002 naming path: the reply's status, or a failure status.
tsxr_u32 send_config_dump(const char *path);
