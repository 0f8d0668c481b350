// The one way to the policy daemon: the port file, a loopback connection with bounded
// connect and reply times to a listener of the port file's owner, and the exchange of one
// request frame for its whole reply with reconnect-and-resend. The interceptors' transport
// (orsk_calls) and the daemon's own control options (tsxrd -update, -dump) each keep one link
// and say how its events are logged.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>

#include "util/stubs/orsk_calls.h"

// How the owner of a link reports its events; each may be NULL.
struct DaemonLinkReports {
  void (*port_file_unreadable)();
  void (*port_invalid)(long port);
  void (*connect_failed)();
  void (*send_failed)();     // after the last retry
  void (*receive_failed)();  // after the last retry, a broken reply or a reply too late
  void (*no_memory)();
  void (*retrying)(const char *debug_line);
};

struct DaemonLinkLimits {
  int retries;              // reconnect-and-resend attempts after a failed send or no reply
  bool resend_when_closed;  // a connection closed before any reply byte is retried too
  unsigned retry_pause_ms;  // pause before each; the link is not held meanwhile
  unsigned connect_ms;      // longest wait for a connection
  unsigned reply_ms;        // longest wait for the link and then for each part of a reply
};

class DaemonLink {
 public:
  DaemonLink(const DaemonLinkReports &reports, const DaemonLinkLimits &limits) : reports_(reports), limits_(limits) {}
  DaemonLink(const DaemonLink &) = delete;
  DaemonLink &operator=(const DaemonLink &) = delete;

  void set_port_file(const std::string &path);
  bool has_port_file();
  // Closes the connection (shutting it down first when asked) and forgets the port file.
  void close(bool shutdown_first);
  DaemonLinkLimits &limits() { return limits_; }
  // In a child just forked: the link's lock is free again and the parent's connection is left
  // to the parent; the next exchange connects anew.
  void after_fork_in_child();

  // (Re)connects to 127.0.0.1 at the port in the port file; the old socket is closed first. A
  // listener of another user than the port file's owner is not the daemon: ORSK_CONNECT_FAILED,
  // as when nothing listens. 0, ORSK_PORT_FILE_UNREADABLE, ORSK_PORT_INVALID or
  // ORSK_CONNECT_FAILED.
  tsxr_u32 connect();

  // Sends one request frame and reads its whole reply into *reply. A reply longer than
  // reply->length is put into a new heap buffer (malloc) that replaces reply's pointer and
  // length; the caller frees it; a reply that states more than TSXRD_MAX_FRAME_LENGTH fails
  // with ORSK_RECEIVE_FAILED before anything is allocated. Without a connection the call
  // connects first and sends on the new connection; it fails with ORSK_CONNECT_FAILED when it
  // cannot, or cannot have the link within the reply time. A reply that does not come
  // within the reply time fails the exchange with ORSK_RECEIVE_FAILED and drops the
  // connection: a silent daemon is treated like an absent one.
  //
  // With only_on (not 0) the request goes on that connection alone: when the link holds
  // another one, or none, or would have to make a new one to send it, nothing more is sent and
  // the exchange fails with ORSK_CONNECTION_CHANGED, unlogged. *replied_on, when given,
  // receives the connection the reply came on.
  tsxr_u32 exchange(ServerBuffer *request, ServerBuffer *reply, tsxr_u64 only_on = 0, tsxr_u64 *replied_on = nullptr);

  // The connection this process's link holds: a number that a new connection never repeats,
  // 0 when it holds none of its own. What the daemon hands out on a connection (a credentials
  // handle) is good on that connection only.
  tsxr_u64 connection();

 private:
  enum class Received { kComplete, kRetry, kFailed };
  tsxr_u32 connect_locked();
  void drop_socket();
  // Closes this process's copy of a connection another process made (a fork's parent), without
  // a shutdown that would end it for that process too.
  void forget_inherited_socket();
  Received receive_reply(ServerBuffer *reply, tsxr_u32 *result);
  bool receive_exactly(unsigned char *at, unsigned size);
  void report(void (*event)()) {
    if (event) event();
  }

  DaemonLinkReports reports_;
  DaemonLinkLimits limits_;
  std::timed_mutex mutex_;
  int sock_ = -1;
  pid_t connected_by_ = 0;  // the process that made the connection
  tsxr_u64 serial_ = 0;     // the connection's number
  std::string port_file_;
  std::chrono::steady_clock::time_point last_used_{};  // connected or last reply
};
