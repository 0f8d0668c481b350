// The interceptor's end of the daemon connection: one loopback socket per process, found
// through the port file the daemon publishes, carrying one request frame and its reply at a
// time under a process-wide mutex.
#pragma once

#include "common/tsxr.h"
#include "common/tsxr_proto.h"

#ifdef __cplusplus
extern "C" {
#endif

// One side of an exchange: a buffer and the bytes it holds (request) or its size (reply).
typedef struct ServerBuffer {
  tsxr_u32 length;
  unsigned char *data;
} ServerBuffer;

// Replies up to this size land in the caller's buffer; longer ones get a heap buffer.
#define ORSK_SERVER_BUFFER_SIZE TSXRD_BUFFER_SIZE

// Statuses of the transport and of the stubs (component xrm).
#define ORSK_NO_MEMORY TSXR_XRM(1000)             // 0x34d8c3e8
#define ORSK_MEMORY_CORRUPTION TSXR_XRM(1005)     // 0x34d8c3ed: request too long
#define ORSK_PORT_FILE_UNREADABLE TSXR_XRM(1104)  // 0x34d8c450
#define ORSK_PORT_INVALID TSXR_XRM(1105)          // 0x34d8c451
#define ORSK_CONNECT_FAILED TSXR_XRM(1818)        // 0x34d8c71a
#define ORSK_RECEIVE_FAILED TSXR_XRM(1827)        // 0x34d8c723
#define ORSK_SEND_FAILED TSXR_XRM(1828)           // 0x34d8c724
#define ORSK_CALL_FAILED TSXR_XRM(1829)           // 0x34d8c725
// Internal, never logged: an exchange bound to one connection found the link on another.
#define ORSK_CONNECTION_CHANGED TSXR_XRM(1899)

// Whether a request's status says its answer could not be had: the daemon could not be
// reached or gave no whole reply (the transport's failures above, after the link's retries;
// the stubs answer ORSK_CALL_FAILED for them), or it could not reach the user directory for it
// (TSXRD_UNDECIDED). Such an answer decides
// nothing: the call it belongs to is left undecided, never refused.
int orsk_not_asked(tsxr_u32 status);

// Reads the install path and builds the port-file path. 0 ready, 1 install path missing.
int orsk_calls_init(void);

// (Re)connects to 127.0.0.1 at the port in the port file, to a listener of the user owning
// that file; the old socket is closed first. 0, ORSK_PORT_FILE_UNREADABLE, ORSK_PORT_INVALID
// or ORSK_CONNECT_FAILED.
tsxr_u32 orsk_connect_server(void);
// The same at an interceptor's start, which goes on without the daemon: logs KLXDM1819E with
// the status, or KLXDM1820I, under the given sub-component of component xrm.
tsxr_u32 orsk_connect_server_at_start(int subcomponent);

// Sends one request frame and reads its whole reply into *reply. A reply longer than
// reply->length is put into a new heap buffer (malloc) that replaces reply's pointer and
// length; the caller frees it. Without a connection the call connects first (the daemon is
// back) and sends on the new connection, or fails with ORSK_CONNECT_FAILED.
tsxr_u32 orsk_call_server(ServerBuffer *request, ServerBuffer *reply);

// The same on one connection only (only_on, when not 0; see DaemonLink::exchange): fails with
// ORSK_CONNECTION_CHANGED when the link holds another; *replied_on (when not NULL) receives
// the connection the reply came on.
tsxr_u32 orsk_call_server_on(ServerBuffer *request, ServerBuffer *reply, tsxr_u64 only_on, tsxr_u64 *replied_on);
// The connection the process's link holds (a number never repeated), 0 when none.
tsxr_u64 orsk_server_connection(void);

// Closes the connection and frees the port-file path. 0.
int orsk_calls_term(void);

#ifdef __cplusplus
}
#endif
