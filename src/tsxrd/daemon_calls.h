// The control client: sends the cache update and configuration dump requests to the running
// daemon on its loopback port, found through the port file.
#pragma once

#include <stddef.h>

#include "tsxr.h"

// Statuses of the control client (component xrm, as the interceptors' transport uses them).
#define DAEMON_PORT_FILE_FAILED TSXR_XRM(1104)  // 0x34d8c450
#define DAEMON_PORT_INVALID TSXR_XRM(1105)      // 0x34d8c451
#define DAEMON_CONNECT_FAILED TSXR_XRM(1818)    // 0x34d8c71a
#define DAEMON_RECV_FAILED TSXR_XRM(1827)       // 0x34d8c723
#define DAEMON_SEND_FAILED TSXR_XRM(1828)       // 0x34d8c724
#define DAEMON_REQUEST_TOO_LONG TSXR_XRM(1005)  // 0x34d8c3ed

// True once the install path and the port file path are known (done once, kept).
bool daemon_client_init();
// (Re)connects through the port file; 0 or a status.
tsxr_u32 daemon_connect();
// Sends the request and receives one reply frame of at most size bytes, retrying three
// times one second apart after reconnecting; 0 or a status.
tsxr_u32 daemon_call(const void *request, size_t length, unsigned char *reply, size_t size);
// Closes the socket and forgets the port file path; 0.
tsxr_u32 daemon_disconnect();

// Request 0x2001: the reply's status, or a failure status.
tsxr_u32 send_cache_update();
// Request 0x2002 naming path: the reply's status, or a failure status.
tsxr_u32 send_config_dump(const char *path);
