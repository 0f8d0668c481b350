#include "Dispatcher.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "AuditHandler.h"
#include "AuthznHandler.h"
#include "ConfigHandler.h"
#include "JClientHandler.h"
#include "orsk_socket_util.h"
#include "tsxr_dsp.h"
#include "tsxr_svc.h"

JClientServer tsxrd_jclient_server = tsxrd_serve_jclient;

namespace {

struct ComponentEntry {
  tsxr_u32 component;
  RequestHandler handler;
};

// Component dispatch. Handlers of further components register here.
const ComponentEntry kComponents[] = {
    {ORSK_COMP_TEST, ztsxr_test_handler}, {ORSK_COMP_AUDIT, zorsk_audit_handler},
    {ORSK_COMP_AZN, zorsk_azn_handler},   {ORSK_COMP_CONFIG, zorsk_config_handler},
    {ORSK_COMP_MAP, ztsxr_map_handler},   {ORSK_COMP_CMD, ztsxr_cmd_handler},
};

using Clock = std::chrono::steady_clock;

enum class Recv { ok, closed, timed_out };

// What has been read from a connection: the frame being read at the front, then whatever the
// client sent after it, kept for the next frame. Grows to the longest frame, never shrinks.
struct Input {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(TSXRD_BUFFER_SIZE);
  size_t have = 0;   // bytes held from the front
  size_t frame = 0;  // length of the frame served last, dropped by the next read
};

// Reads until the input holds at least need bytes (need <= its capacity), by the deadline,
// taking whatever else has arrived too. What has arrived already is taken without a poll;
// the poll only waits for more.
Recv fill(int sock, Input &input, size_t need, const Clock::time_point &deadline) {
  while (input.have < need) {
    ssize_t n = recv(sock, input.bytes.data() + input.have, input.bytes.size() - input.have, MSG_DONTWAIT);
    if (n > 0) {
      input.have += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return Recv::closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Recv::closed;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Recv::timed_out;
    pollfd pfd{sock, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return Recv::closed;
    if (ready == 0) return Recv::timed_out;
  }
  return Recv::ok;
}

// Waits for the start of a frame and takes up to size bytes of it; how many, or 0 when the
// client closed or stayed idle beyond idle_ms (0: no limit), since an idle client holds a
// connection slot. With socket_timeout the socket's own receive timeout bounds the wait
// (see limit_idle_wait), so the wait is one blocking read; else a poll does.
size_t recv_first(int sock, unsigned char *buffer, size_t size, int idle_ms, bool socket_timeout) {
  const bool poll_first = idle_ms > 0 && !socket_timeout;
  for (;;) {
    ssize_t n = recv(sock, buffer, size, poll_first ? MSG_DONTWAIT : 0);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return 0;
    int ready = 0;
    if (poll_first) {
      pollfd pfd{sock, POLLIN, 0};
      ready = poll(&pfd, 1, idle_ms);
      if (ready < 0 && errno != EINTR) return 0;
    }
    if (ready == 0) {
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 3, "connection idle for %d ms, closed", idle_ms);
      return 0;
    }
  }
}

// Makes the socket's receive timeout idle_ms; false when there is no limit or the socket
// refuses it.
bool limit_idle_wait(int sock, int idle_ms) {
  if (idle_ms <= 0) return false;
  timeval tv{idle_ms / 1000, static_cast<suseconds_t>(idle_ms % 1000) * 1000};
  return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool send_all(int sock, const unsigned char *data, tsxr_u32 size) {
  int sent = 0;
  return orsk_sock_send(sock, data, size, &sent) == 0 && sent == static_cast<int>(size);
}

#define LOG_UTIL_ERROR(id) TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, (id), "")

// The reply to a request that got none from its handler, or to a refused frame: a short
// frame carrying the status, so the client's next read starts at a frame boundary.
void send_status_frame(int sock, tsxr_u32 code, tsxr_u32 status) {
  ReplyBuffer reply;
  tsxrd_write_reply(&reply, code, status);
  send_all(sock, reply.bytes.data(), tsxrd_reply_length(reply));
}

// After a refused frame: the error reply goes out, then whatever the client still sends is
// read and dropped until it closes (or the time limit), so that closing does not reset the
// connection and lose the reply.
void refuse_frame(int sock, tsxr_u32 code, tsxr_u32 status, const ConnectionLimits &limits) {
  send_status_frame(sock, code, status);
  shutdown(sock, SHUT_WR);
  Input sink;
  auto deadline = Clock::now() + std::chrono::milliseconds(limits.frame_timeout_ms);
  while (fill(sock, sink, 1, deadline) == Recv::ok) sink.have = 0;
}

enum class FrameKind { daemon, jclient };

struct FrameResult {
  bool complete = false;  // a whole frame is in the input buffer
  bool closed = false;    // the client closed or the socket failed: end quietly
  tsxr_u32 refusal = 0;   // otherwise the status of the refusal
  tsxr_u32 code = 0;
  FrameKind kind = FrameKind::daemon;
  tsxr_u32 length = 0;
};

// Reads one whole frame to the front of the input, after dropping the frame served last.
FrameResult read_frame(int sock, Input &input, const ConnectionLimits &limits, bool socket_timeout) {
  FrameResult result;
  if (input.frame) {
    memmove(input.bytes.data(), input.bytes.data() + input.frame, input.have - input.frame);
    input.have -= input.frame;
    input.frame = 0;
  }
  if (input.have == 0) {
    input.have = recv_first(sock, input.bytes.data(), input.bytes.size(), limits.idle_timeout_ms, socket_timeout);
    if (input.have == 0) {
      result.closed = true;
      return result;
    }
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(limits.frame_timeout_ms);
  // A client that closes mid-frame ends quietly; one that stalls is refused.
  auto incomplete = [&](Recv r) {
    if (r == Recv::closed) {
      result.closed = true;
    } else {
      LOG_UTIL_ERROR(TSXRD_BAD_FRAME);
      result.refusal = TSXRD_BAD_FRAME;
    }
    return result;
  };

  Recv r = fill(sock, input, 4, deadline);
  if (r != Recv::ok) return incomplete(r);
  unsigned char *in = input.bytes.data();

  tsxr_u32 header_length;
  if (tsxrd_magic_is(in, TSXRDH_MAGIC)) {
    result.kind = FrameKind::daemon;
    header_length = TSXRDH_LENGTH;
  } else if (tsxrd_magic_is(in, KIROJH_MAGIC)) {
    result.kind = FrameKind::jclient;
    header_length = KIROJH_LENGTH;
  } else {
    LOG_UTIL_ERROR(TSXRD_NOT_TSXR);
    tsxr_dump_buffer(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, in, 4);
    result.refusal = TSXRD_NOT_TSXR;
    return result;
  }

  r = fill(sock, input, header_length, deadline);
  if (r != Recv::ok) return incomplete(r);

  tsxr_u32 total;
  if (result.kind == FrameKind::daemon) {
    result.code = tsxrd_get_u32(in, offsetof(TsxrdHeader, code));
    total = tsxrd_get_u32(in, offsetof(TsxrdHeader, total_length));
    if (total < TSXRDH_LENGTH || total > limits.max_frame) total = 0;
  } else {
    // Version and body length arrive in network order; they are kept in host order.
    tsxr_u32 version = ntohl(tsxrd_get_u32(in, 4));
    tsxr_u32 body = ntohl(tsxrd_get_u32(in, 8));
    tsxrd_put_u32(in, 4, version);
    tsxrd_put_u32(in, 8, body);
    total = body <= limits.max_frame - KIROJH_LENGTH ? body + KIROJH_LENGTH : 0;
  }
  if (total == 0) {
    LOG_UTIL_ERROR(TSXRD_BAD_FRAME);
    result.refusal = TSXRD_BAD_FRAME;
    return result;
  }

  if (input.bytes.size() < total) {
    input.bytes.resize(total);
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nAllocated larger buffer of size %u", __FILE__,
               __LINE__, total);
  }
  r = fill(sock, input, total, deadline);
  if (r != Recv::ok) return incomplete(r);
  result.complete = true;
  result.length = total;
  input.frame = total;
  return result;
}

}  // namespace

tsxr_u32 tsxrd_invalid_command(tsxr_u32 code) {
  TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CMD, TSXR_SEV_ERROR, TSXRD_INVALID_COMMAND, "%d", static_cast<int>(code));
  return TSXRD_INVALID_COMMAND;
}

tsxr_u32 dispatch_request(const Frame &frame, ReplyBuffer *reply) {
  const tsxr_u32 component = ORSK_COMPONENT(frame.code());
  tsxr_u32 status = TSXRD_INVALID_COMPONENT;
  const ComponentEntry *entry = nullptr;
  for (const auto &candidate : kComponents)
    if (candidate.component == component) entry = &candidate;
  if (entry) {
    status = entry->handler(frame, reply);
  } else {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CMD, TSXR_SEV_ERROR, TSXRD_INVALID_COMPONENT, "%d",
             static_cast<int>(component));
  }
  if (status != 0) {
    TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_CMD, TSXR_SEV_ERROR, TSXR_XRD(308), "%d%x", static_cast<int>(component),
             status);
    tsxr_dump_buffer(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, frame.bytes, frame.length);
  }
  return status;
}

void tsxrd_serve_connection(int sock, const ConnectionLimits &limits) {
  const bool socket_timeout = limit_idle_wait(sock, limits.idle_timeout_ms);
  Input input;
  ReplyBuffer reply;
  for (;;) {
    FrameResult frame = read_frame(sock, input, limits, socket_timeout);
    if (frame.closed) return;
    if (!frame.complete) {
      refuse_frame(sock, frame.code, frame.refusal, limits);
      return;
    }

    memset(reply.bytes.data(), 0, reply.bytes.size());
    tsxr_u32 length = 0;
    tsxr_u32 status = 0;
    if (frame.kind == FrameKind::daemon) {
      status = dispatch_request(Frame{input.bytes.data(), frame.length}, &reply);
      length = tsxrd_reply_length(reply);
    } else if (tsxrd_jclient_server) {
      length = tsxrd_jclient_server(input.bytes.data() + KIROJH_LENGTH, frame.length - KIROJH_LENGTH, &reply);
      if (length > reply.capacity()) length = 0;
    } else {
      LOG_UTIL_ERROR(TSXRD_NOT_TSXR);
      refuse_frame(sock, 0, TSXRD_NOT_TSXR, limits);
      return;
    }

    if (status == TSXRD_BAD_FRAME) {
      refuse_frame(sock, frame.code, status, limits);
      return;
    }
    bool sent;
    if (length) {
      sent = send_all(sock, reply.bytes.data(), length);
    } else {
      // The handler wrote no reply: a short frame carries its status.
      ReplyBuffer refusal;
      tsxrd_write_reply(&refusal, frame.code, status ? status : TSXRD_INVALID_COMMAND);
      sent = send_all(sock, refusal.bytes.data(), tsxrd_reply_length(refusal));
    }
    if (!sent) {
      LOG_UTIL_ERROR(TSXR_XRD(438));
      return;
    }
  }
}
