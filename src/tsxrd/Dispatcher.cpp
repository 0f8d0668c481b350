#include "Dispatcher.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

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
    {ORSK_COMP_TEST, ztsxr_test_handler},
    {ORSK_COMP_AUDIT, zorsk_audit_handler},
    {ORSK_COMP_AZN, zorsk_azn_handler},
    {ORSK_COMP_CONFIG, zorsk_config_handler},
    {ORSK_COMP_MAP, ztsxr_map_handler},
    {ORSK_COMP_CMD, ztsxr_cmd_handler},
};

using Clock = std::chrono::steady_clock;

enum class Recv { ok, closed, timed_out };

// Receives exactly size bytes by the deadline (none: no time limit).
Recv recv_exact(int sock, unsigned char *buffer, size_t size, const Clock::time_point *deadline) {
  size_t got = 0;
  while (got < size) {
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return Recv::timed_out;
      wait_ms = static_cast<int>(left);
    }
    pollfd pfd{sock, POLLIN, 0};
    int ready = poll(&pfd, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Recv::closed;
    }
    if (ready == 0) return Recv::timed_out;
    ssize_t n = recv(sock, buffer + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Recv::closed;
    got += static_cast<size_t>(n);
  }
  return Recv::ok;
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
  unsigned char sink[4096];
  auto deadline = Clock::now() + std::chrono::milliseconds(limits.frame_timeout_ms);
  while (recv_exact(sock, sink, 1, &deadline) == Recv::ok) {
    ssize_t n;
    do n = recv(sock, sink, sizeof sink, MSG_DONTWAIT);
    while (n > 0);
  }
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

// Reads one whole frame into input, which grows to the frame's length and never shrinks.
FrameResult read_frame(int sock, std::vector<unsigned char> &input, const ConnectionLimits &limits) {
  FrameResult result;
  unsigned char *in = input.data();
  // An idle client holds a connection slot: it has the idle limit to begin a frame.
  const auto idle_deadline = Clock::now() + std::chrono::milliseconds(limits.idle_timeout_ms);
  Recv first = recv_exact(sock, in, 1, limits.idle_timeout_ms > 0 ? &idle_deadline : nullptr);
  if (first != Recv::ok) {
    if (first == Recv::timed_out)
      TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 3, "connection idle for %d ms, closed",
                 limits.idle_timeout_ms);
    result.closed = true;
    return result;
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

  Recv r = recv_exact(sock, in + 1, 3, &deadline);
  if (r != Recv::ok) return incomplete(r);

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

  r = recv_exact(sock, in + 4, header_length - 4, &deadline);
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

  if (input.size() < total) {
    input.resize(total);
    in = input.data();
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nAllocated larger buffer of size %u", __FILE__,
               __LINE__, total);
  }
  r = recv_exact(sock, in + header_length, total - header_length, &deadline);
  if (r != Recv::ok) return incomplete(r);
  result.complete = true;
  result.length = total;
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
  std::vector<unsigned char> input(TSXRD_BUFFER_SIZE);
  ReplyBuffer reply;
  for (;;) {
    FrameResult frame = read_frame(sock, input, limits);
    if (frame.closed) return;
    if (!frame.complete) {
      refuse_frame(sock, frame.code, frame.refusal, limits);
      return;
    }

    memset(reply.bytes.data(), 0, reply.bytes.size());
    tsxr_u32 length = 0;
    tsxr_u32 status = 0;
    if (frame.kind == FrameKind::daemon) {
      status = dispatch_request(Frame{input.data(), frame.length}, &reply);
      length = tsxrd_reply_length(reply);
    } else if (tsxrd_jclient_server) {
      length = tsxrd_jclient_server(input.data() + KIROJH_LENGTH, frame.length - KIROJH_LENGTH, &reply);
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
