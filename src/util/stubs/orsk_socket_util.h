// Loopback TCP sockets between the interceptors and the policy daemon.
//
// Every operation returns 0 or a catalog message id and hands its results back
// through pointers. Sockets are blocking, close-on-exec stream sockets; -1 means
// no socket. Addresses and ports are given in host byte order.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include "common/tsxr.h"

#define ORSK_NO_SOCKET (-1)
#define ORSK_LOOPBACK_ADDR 0x7f000001u  // 127.0.0.1
#define ORSK_LISTEN_BACKLOG 1024

// Statuses (component xrm).
#define ORSK_SOCK_CREATE_FAILED TSXR_XRM(1816)   // 0x34d8c718, also a failed option or listen
#define ORSK_SOCK_BIND_FAILED TSXR_XRM(1817)     // 0x34d8c719: the port is taken
#define ORSK_SOCK_CONNECT_FAILED TSXR_XRM(1818)  // 0x34d8c71a
#define ORSK_SOCK_READ_FAILED TSXR_XRM(1822)     // 0x34d8c71e
#define ORSK_SOCK_WRITE_FAILED TSXR_XRM(1823)    // 0x34d8c71f
#define ORSK_SOCK_CLOSE_FAILED TSXR_XRM(1824)    // 0x34d8c720

#ifdef __cplusplus
extern "C" {
#endif

// A listening socket on 127.0.0.1:port with a backlog of ORSK_LISTEN_BACKLOG.
tsxr_u32 orsk_sock_listen_local(uint16_t port, int *sock);
// A listening socket on 127.0.0.1:port. ORSK_SOCK_BIND_FAILED means the port is taken.
tsxr_u32 orsk_sock_listen(uint16_t port, int *sock, int backlog);
// A connection to addr:port; *sock is set only on success.
tsxr_u32 orsk_sock_connect(tsxr_u32 addr, uint16_t port, int *sock);
// The same, giving up after limit_ms milliseconds (a negative limit waits as long as the
// system does).
tsxr_u32 orsk_sock_connect_within(tsxr_u32 addr, uint16_t port, int limit_ms, int *sock);
// Waits until sock has bytes to read or the peer closed: 1, or 0 when limit_ms passed first
// (a negative limit waits for ever); -1 on an error.
int orsk_sock_wait_readable(int sock, int limit_ms);
// One accepted connection. Fails once the listening socket is shut down or closed.
tsxr_u32 orsk_sock_accept(int listen_sock, int *sock);
// One receive of at most size bytes; *count 0 when the peer has closed.
tsxr_u32 orsk_sock_recv(int sock, void *buffer, unsigned size, unsigned *count);
// Receives until size bytes are in or the peer closes; *count the bytes received.
tsxr_u32 orsk_sock_recv_all(int sock, void *buffer, unsigned size, unsigned *count);
// Sends all size bytes; *count the bytes sent, 0 on failure.
tsxr_u32 orsk_sock_send(int sock, const void *data, unsigned size, int *count);
tsxr_u32 orsk_sock_shutdown_send(int sock);
// Also wakes a thread blocked in accept on a listening socket.
tsxr_u32 orsk_sock_shutdown_recv(int sock);
// Closes the socket; a listening socket is shut down first so that a blocked accept returns.
tsxr_u32 orsk_sock_close(int sock);
// The operating-system user that owns the other end of a loopback TCP connection, as the
// kernel's socket diagnostics know it: the connecting process's user for a connection a
// listener accepted, the listening process's user for a connection made to a listener.
// Only an end that a process holds has an owner: an end closed, left behind by its process
// or in time-wait fails with ENOENT, whatever user the kernel gives it; a connection its
// listener has not accepted within two seconds fails with ETIMEDOUT.
// 0, or -1 with errno.
int orsk_sock_peer_uid(int sock, uid_t *uid);

#ifdef __cplusplus
}
#endif
