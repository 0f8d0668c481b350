#include "util/stubs/orsk_daemon_link.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <thread>

#include "common/tsxr_port_file.h"
#include "util/stubs/orsk_socket_util.h"

namespace {

// A link unused for this long may have been closed by the daemon as idle.
constexpr std::chrono::seconds kIdleLink{1};

}  // namespace

void DaemonLink::set_port_file(const std::string &path) {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  port_file_ = path;
}

bool DaemonLink::has_port_file() {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  return !port_file_.empty();
}

void DaemonLink::close(bool shutdown_first) {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  // A shutdown would end the connection for the process that made it as well.
  forget_inherited_socket();
  if (shutdown_first && sock_ != ORSK_NO_SOCKET) {
    orsk_sock_shutdown_send(sock_);
    orsk_sock_shutdown_recv(sock_);
  }
  drop_socket();
  port_file_.clear();
}

void DaemonLink::forget_inherited_socket() {
  if (sock_ != ORSK_NO_SOCKET && connected_by_ != getpid()) {
    ::close(sock_);
    sock_ = ORSK_NO_SOCKET;
  }
}

void DaemonLink::after_fork_in_child() {
  // Only the forking thread goes on in the child: a lock another thread held is never let go.
  new (&mutex_) std::timed_mutex;
  forget_inherited_socket();
}

void DaemonLink::drop_socket() {
  if (sock_ != ORSK_NO_SOCKET) {
    orsk_sock_close(sock_);
    sock_ = ORSK_NO_SOCKET;
  }
}

tsxr_u32 DaemonLink::connect() {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  return connect_locked();
}

tsxr_u32 DaemonLink::connect_locked() {
  forget_inherited_socket();
  drop_socket();
  long port = 0;
  uid_t daemon_user = 0;
  PortFileRead read =
      port_file_.empty() ? PortFileRead::kUnreadable : tsxr_read_port_file(port_file_, &port, &daemon_user);
  if (read == PortFileRead::kUnreadable) {
    report(reports_.port_file_unreadable);
    return ORSK_PORT_FILE_UNREADABLE;
  }
  if (read == PortFileRead::kInvalid) {
    if (reports_.port_invalid) reports_.port_invalid(port);
    return ORSK_PORT_INVALID;
  }
  int sock = ORSK_NO_SOCKET;
  if (orsk_sock_connect_within(ORSK_LOOPBACK_ADDR, (uint16_t)port, (int)limits_.connect_ms, &sock) != 0) {
    report(reports_.connect_failed);
    return ORSK_CONNECT_FAILED;
  }
  // Any local user may listen on a port the daemon left: only a listener of the user that
  // wrote the port file is the daemon. Nothing is sent to another one.
  uid_t listener = 0;
  if (orsk_sock_peer_uid(sock, &listener) != 0 || listener != daemon_user) {
    orsk_sock_close(sock);
    report(reports_.connect_failed);
    return ORSK_CONNECT_FAILED;
  }
  sock_ = sock;
  connected_by_ = getpid();
  ++serial_;
  last_used_ = std::chrono::steady_clock::now();
  return 0;
}

bool DaemonLink::receive_exactly(unsigned char *at, unsigned size) {
  unsigned done = 0;
  while (done < size) {
    if (orsk_sock_wait_readable(sock_, (int)limits_.reply_ms) != 1) return false;
    unsigned got = 0;
    if (orsk_sock_recv(sock_, at + done, size - done, &got) != 0 || got == 0) return false;
    done += got;
  }
  return true;
}

// Reads the whole reply. The daemon closing the connection before any reply byte, or a
// receive error, asks for a reconnect and resend; a reply that does not come in time, or
// anything that leaves the stream in an unknown state, drops the socket so that the next
// exchange starts on a clean one.
DaemonLink::Received DaemonLink::receive_reply(ServerBuffer *reply, tsxr_u32 *result) {
  *result = ORSK_RECEIVE_FAILED;
  unsigned char *buffer = reply->data;
  unsigned first_size = reply->length < ORSK_SERVER_BUFFER_SIZE ? reply->length : ORSK_SERVER_BUFFER_SIZE;
  if (orsk_sock_wait_readable(sock_, (int)limits_.reply_ms) != 1) {
    drop_socket();
    return Received::kFailed;
  }
  unsigned count = 0;
  tsxr_u32 received = orsk_sock_recv(sock_, buffer, first_size, &count);
  if (received != 0 || count == 0) {
    drop_socket();
    bool closed = received == 0;
    return closed && !limits_.resend_when_closed ? Received::kFailed : Received::kRetry;
  }
  if (count < TSXRDH_LENGTH) {
    if (!receive_exactly(buffer + count, TSXRDH_LENGTH - count)) {
      drop_socket();
      return Received::kFailed;
    }
    count = TSXRDH_LENGTH;
  }
  tsxr_u32 total_length = tsxrd_get_u32(buffer, TSXRDH_TOTAL_LENGTH_OFFSET);
  if (!tsxrd_magic_is(buffer, TSXRDH_MAGIC) || total_length < TSXRDH_LENGTH || total_length > TSXRD_MAX_FRAME_LENGTH) {
    drop_socket();
    return Received::kFailed;
  }
  if (total_length > reply->length) {
    auto *larger = static_cast<unsigned char *>(calloc(total_length, 1));
    if (larger == nullptr) {
      drop_socket();
      report(reports_.no_memory);
      *result = ORSK_NO_MEMORY;
      return Received::kFailed;
    }
    memcpy(larger, buffer, count);
    reply->data = larger;
    reply->length = total_length;
    buffer = larger;
  }
  if (count < total_length && !receive_exactly(buffer + count, total_length - count)) {
    drop_socket();
    return Received::kFailed;
  }
  *result = 0;
  return Received::kComplete;
}

tsxr_u64 DaemonLink::connection() {
  std::lock_guard<std::timed_mutex> lock(mutex_);
  forget_inherited_socket();
  return sock_ == ORSK_NO_SOCKET ? 0 : serial_;
}

tsxr_u32 DaemonLink::exchange(ServerBuffer *request, ServerBuffer *reply, tsxr_u64 only_on, tsxr_u64 *replied_on) {
  std::unique_lock<std::timed_mutex> lock(mutex_, std::defer_lock);
  // Waiting for another thread's exchange is bounded like waiting for a reply.
  if (!lock.try_lock_for(std::chrono::milliseconds(limits_.reply_ms))) {
    report(reports_.connect_failed);
    return ORSK_CONNECT_FAILED;
  }
  // A connection made before a fork is the parent's: the child makes its own, so that no
  // process ever reads another's reply.
  forget_inherited_socket();
  const auto elsewhere = [&] { return only_on != 0 && (sock_ == ORSK_NO_SOCKET || serial_ != only_on); };
  if (elsewhere()) return ORSK_CONNECTION_CHANGED;
  // Without a connection (the daemon was away), one is made and the request goes on it.
  if (sock_ == ORSK_NO_SOCKET && connect_locked() != 0) {
    if (reports_.retrying) reports_.retrying("socket is not initialized\n");
    return ORSK_CONNECT_FAILED;
  }
  int allowance = limits_.retries;
  // The daemon closes connections that stay idle; a link unused for a while that fails at
  // once is reconnected without the pause.
  const bool idle = std::chrono::steady_clock::now() - last_used_ >= kIdleLink;
  // The pause before a retry is taken without the link, so other threads go on meanwhile.
  auto pause_and_reconnect = [&]() -> bool {
    const bool pause = !(idle && allowance == limits_.retries);
    --allowance;
    lock.unlock();
    if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(limits_.retry_pause_ms));
    if (!lock.try_lock_for(std::chrono::milliseconds(limits_.reply_ms))) return false;
    connect_locked();
    return true;
  };
  for (;;) {
    if (elsewhere()) return ORSK_CONNECTION_CHANGED;
    int sent = 0;
    if (sock_ == ORSK_NO_SOCKET || orsk_sock_send(sock_, request->data, request->length, &sent) != 0) {
      if (allowance == 0) {
        report(reports_.send_failed);
        return ORSK_SEND_FAILED;
      }
      if (reports_.retrying) reports_.retrying("retrying to write ...\n");
      if (!pause_and_reconnect()) return ORSK_SEND_FAILED;
      continue;
    }
    tsxr_u32 result = 0;
    Received outcome = receive_reply(reply, &result);
    if (outcome == Received::kRetry) {
      if (allowance == 0) {
        report(reports_.receive_failed);
        return ORSK_RECEIVE_FAILED;
      }
      if (reports_.retrying) reports_.retrying("retrying to read ...\n");
      if (!pause_and_reconnect()) return ORSK_RECEIVE_FAILED;
      continue;
    }
    if (outcome == Received::kFailed && result == ORSK_RECEIVE_FAILED) report(reports_.receive_failed);
    if (outcome == Received::kComplete) {
      last_used_ = std::chrono::steady_clock::now();
      if (replied_on) *replied_on = serial_;
    }
    return result;
  }
}
