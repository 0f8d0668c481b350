// Loopback TCP sockets between the interceptors and the policy daemon.
#include "util/stubs/orsk_socket_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "trace/tsxr_svc.h"

namespace {

constexpr int kSendBufferSize = 8192;

// A socket created here that failed a later step; errno survives the close.
void close_keeping_errno(int sock) {
  int saved = errno;
  close(sock);
  errno = saved;
}

void log_create_failed(int err) {
  TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_SOCK_CREATE_FAILED, "%d", err);
}

bool set_int_option(int sock, int level, int name, int value) {
  return setsockopt(sock, level, name, &value, sizeof value) == 0;
}

// TCP_NODELAY and the send buffer size, shared by listening and connecting sockets.
bool set_stream_options(int sock) {
  return set_int_option(sock, IPPROTO_TCP, TCP_NODELAY, 1) &&
         set_int_option(sock, SOL_SOCKET, SO_SNDBUF, kSendBufferSize);
}

sockaddr_in ipv4_address(tsxr_u32 addr, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(addr);
  sa.sin_port = htons(port);
  return sa;
}

// Errors that accept(2) reports for a connection that failed before it was taken;
// the listener must go on waiting rather than end.
bool accept_error_is_transient(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Waits for events on sock for at most limit_ms (negative: no limit), going on after a
// signal with the time that is left. poll's result: 0 when the time passed.
int poll_within(int sock, short events, int limit_ms) {
  pollfd pfd{sock, events, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms < 0 ? 0 : limit_ms);
  for (;;) {
    int wait_ms = -1;
    if (limit_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    int rc = poll(&pfd, 1, wait_ms);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

// A connect in progress (interrupted, or on a non-blocking socket): waits for its outcome.
bool finish_connect(int sock, int limit_ms) {
  int rc = poll_within(sock, POLLOUT, limit_ms);
  if (rc == 0) errno = ETIMEDOUT;
  int err = 0;
  socklen_t len = sizeof err;
  if (rc <= 0 || getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  errno = err;
  return err == 0;
}

bool set_blocking(int sock, bool blocking) {
  int flags = fcntl(sock, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(sock, F_SETFL, flags) == 0;
}

bool is_listening(int sock) {
  int listening = 0;
  socklen_t len = sizeof listening;
  return getsockopt(sock, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening;
}

tsxr_u32 shutdown_socket(int sock, int how) { return shutdown(sock, how) == 0 ? 0 : ORSK_SOCK_CLOSE_FAILED; }

}  // namespace

extern "C" tsxr_u32 orsk_sock_listen_local(uint16_t port, int *sock) {
  return orsk_sock_listen(port, sock, ORSK_LISTEN_BACKLOG);
}

extern "C" tsxr_u32 orsk_sock_listen(uint16_t port, int *sock, int backlog) {
  // The caller must never find a closed descriptor here after a failure.
  *sock = ORSK_NO_SOCKET;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    log_create_failed(errno);
    return ORSK_SOCK_CREATE_FAILED;
  }
  if (!set_int_option(s, SOL_SOCKET, SO_REUSEADDR, 1) || !set_stream_options(s)) {
    log_create_failed(errno);
    close_keeping_errno(s);
    return ORSK_SOCK_CREATE_FAILED;
  }
  sockaddr_in sa = ipv4_address(ORSK_LOOPBACK_ADDR, port);
  if (bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    TSXR_LOG(tsxr_svc_handle_xrm, TSXR_XRM_SUB_UTILITY, TSXR_SEV_ERROR, ORSK_SOCK_BIND_FAILED, "%d%d", (int)port,
             errno);
    close_keeping_errno(s);
    return ORSK_SOCK_BIND_FAILED;
  }
  if (listen(s, backlog) != 0) {
    log_create_failed(errno);
    close_keeping_errno(s);
    return ORSK_SOCK_CREATE_FAILED;
  }
  *sock = s;
  return 0;
}

extern "C" tsxr_u32 orsk_sock_connect(tsxr_u32 addr, uint16_t port, int *sock) {
  return orsk_sock_connect_within(addr, port, -1, sock);
}

extern "C" tsxr_u32 orsk_sock_connect_within(tsxr_u32 addr, uint16_t port, int limit_ms, int *sock) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (limit_ms >= 0 ? SOCK_NONBLOCK : 0), 0);
  if (s < 0) {
    log_create_failed(errno);
    return ORSK_SOCK_CREATE_FAILED;
  }
  if (!set_stream_options(s)) {
    log_create_failed(errno);
    close_keeping_errno(s);
    return ORSK_SOCK_CREATE_FAILED;
  }
  sockaddr_in sa = ipv4_address(addr, port);
  bool connected = connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 ||
                   ((errno == EINTR || errno == EINPROGRESS) && finish_connect(s, limit_ms));
  // The connection is used with blocking calls, as every socket here is.
  if (connected && limit_ms >= 0 && !set_blocking(s, true)) connected = false;
  if (!connected) {
    // The callers retry and report a refused connection themselves.
    close_keeping_errno(s);
    return ORSK_SOCK_CONNECT_FAILED;
  }
  *sock = s;
  return 0;
}

extern "C" int orsk_sock_wait_readable(int sock, int limit_ms) {
  int rc = poll_within(sock, POLLIN, limit_ms);
  return rc < 0 ? -1 : rc > 0 ? 1 : 0;
}

extern "C" tsxr_u32 orsk_sock_accept(int listen_sock, int *sock) {
  int s;
  do {
    s = accept4(listen_sock, nullptr, nullptr, SOCK_CLOEXEC);
  } while (s < 0 && accept_error_is_transient(errno));
  *sock = s;
  // Descriptor 0 is a valid connection when standard input was closed.
  return s >= 0 ? 0 : ORSK_SOCK_CREATE_FAILED;
}

extern "C" tsxr_u32 orsk_sock_recv(int sock, void *buffer, unsigned size, unsigned *count) {
  ssize_t n;
  do {
    n = recv(sock, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *count = 0;
    return ORSK_SOCK_READ_FAILED;
  }
  *count = static_cast<unsigned>(n);
  return 0;
}

extern "C" tsxr_u32 orsk_sock_recv_all(int sock, void *buffer, unsigned size, unsigned *count) {
  unsigned total = 0;
  char *at = static_cast<char *>(buffer);
  while (total < size) {
    unsigned got = 0;
    tsxr_u32 status = orsk_sock_recv(sock, at + total, size - total, &got);
    if (status != 0) {
      *count = 0;
      return status;
    }
    if (got == 0) break;
    total += got;
  }
  *count = total;
  return 0;
}

extern "C" tsxr_u32 orsk_sock_send(int sock, const void *data, unsigned size, int *count) {
  *count = 0;
  if (size > INT_MAX) return ORSK_SOCK_WRITE_FAILED;
  const char *at = static_cast<const char *>(data);
  unsigned sent = 0;
  while (sent < size) {
    // A peer that has gone away must fail the send, not kill the process with SIGPIPE.
    ssize_t n = send(sock, at + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ORSK_SOCK_WRITE_FAILED;
    }
    sent += static_cast<unsigned>(n);
  }
  *count = static_cast<int>(sent);
  return 0;
}

extern "C" tsxr_u32 orsk_sock_shutdown_send(int sock) { return shutdown_socket(sock, SHUT_WR); }

extern "C" tsxr_u32 orsk_sock_shutdown_recv(int sock) { return shutdown_socket(sock, SHUT_RD); }

extern "C" tsxr_u32 orsk_sock_close(int sock) {
  // Closing alone does not wake a thread blocked in accept on Linux; shutting down does.
  if (is_listening(sock)) shutdown(sock, SHUT_RDWR);
  // The descriptor is gone even when close reports EINTR; never close it twice.
  if (close(sock) != 0 && errno != EINTR) return ORSK_SOCK_CLOSE_FAILED;
  return 0;
}

namespace {

constexpr unsigned char kTcpNewSynRecv = 12;  // a request socket of a listener
// How long the listener of a new connection may take to accept it before its owner counts as
// unknown.
constexpr std::chrono::seconds kAcceptWait{2};

// A connection in its listener's queue: a request, or established but not yet accepted.
bool awaits_accept(const inet_diag_msg &found) {
  return found.idiag_state == kTcpNewSynRecv ||
         (found.idiag_inode == 0 && (found.idiag_state == TCP_SYN_RECV || found.idiag_state == TCP_ESTABLISHED));
}

// Asks the kernel for the one TCP socket whose own end is (src) and whose other end is (dst).
int diag_socket_uid(const sockaddr_in &src, const sockaddr_in &dst, uid_t *uid) {
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return -1;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = 1;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  query.request.id.idiag_sport = src.sin_port;
  query.request.id.idiag_dport = dst.sin_port;
  query.request.id.idiag_src[0] = src.sin_addr.s_addr;
  query.request.id.idiag_dst[0] = dst.sin_addr.s_addr;
  query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl, &query, sizeof query, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
    close_keeping_errno(nl);
    return -1;
  }
  alignas(nlmsghdr) char answer[8192];
  ssize_t n;
  do {
    n = recv(nl, answer, sizeof answer, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    close_keeping_errno(nl);
    return -1;
  }
  close(nl);
  int result = -1;
  errno = ENOENT;
  size_t left = static_cast<size_t>(n);
  for (auto *msg = reinterpret_cast<nlmsghdr *>(answer); NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
    if (msg->nlmsg_type == NLMSG_ERROR) {
      const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(msg));
      if (msg->nlmsg_len >= NLMSG_LENGTH(sizeof *error) && error->error != 0) errno = -error->error;
      break;
    }
    if (msg->nlmsg_type != SOCK_DIAG_BY_FAMILY || msg->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(msg));
    if (found->id.idiag_sport != src.sin_port || found->id.idiag_dport != dst.sin_port ||
        found->id.idiag_src[0] != src.sin_addr.s_addr || found->id.idiag_dst[0] != dst.sin_addr.s_addr)
      continue;
    // Only a socket a process holds (one with an inode) has an owner. A connection its listener
    // has not taken yet is waited for; every other end without one (time-wait, closed, left
    // behind by a process that closed it) is no one's, whatever user the kernel reports.
    if (awaits_accept(*found)) {
      errno = EAGAIN;
      break;
    }
    if (found->idiag_state == TCP_TIME_WAIT || found->idiag_inode == 0) break;
    *uid = found->idiag_uid;
    result = 0;
    break;
  }
  return result;
}

}  // namespace

extern "C" int orsk_sock_peer_uid(int sock, uid_t *uid) {
  sockaddr_in local{}, remote{};
  socklen_t local_size = sizeof local, remote_size = sizeof remote;
  if (getsockname(sock, reinterpret_cast<sockaddr *>(&local), &local_size) != 0 ||
      getpeername(sock, reinterpret_cast<sockaddr *>(&remote), &remote_size) != 0)
    return -1;
  if (local.sin_family != AF_INET || remote.sin_family != AF_INET || ntohl(remote.sin_addr.s_addr) >> 24 != 127) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  // The other end is the socket whose own address is our peer's and whose peer is us. Right
  // after a connect the listener's side waits in its queue until the listener takes it; a
  // request sent meanwhile would wait there as well.
  const auto deadline = std::chrono::steady_clock::now() + kAcceptWait;
  for (;;) {
    if (diag_socket_uid(remote, local, uid) == 0) return 0;
    if (errno != EAGAIN) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return -1;
    }
    usleep(1000);
  }
}
