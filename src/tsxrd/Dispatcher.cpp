#include "tsxrd/Dispatcher.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>

#include "trace/tsxr_dsp.h"
#include "trace/tsxr_svc.h"
#include "tsxrd/AuditHandler.h"
#include "tsxrd/AuthznHandler.h"
#include "tsxrd/ConfigHandler.h"
#include "tsxrd/JClientHandler.h"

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

using Clock = ConnectionClock;
constexpr Clock::time_point kNone{};

// Input and output buffers that grew beyond this for a long frame or reply go back to their
// first size once it is done, so that idle connections hold little memory.
constexpr size_t kKeptBuffer = 64 * 1024;

#define LOG_UTIL_ERROR(id) TSXR_LOG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, TSXR_SEV_ERROR, (id), "")

Clock::duration millis(int ms) { return std::chrono::milliseconds(ms); }

// The reply buffer of the serving thread, reused from request to request.
ReplyBuffer &thread_reply() {
  thread_local ReplyBuffer reply;
  return reply;
}

// Names the peer's user to the log for as long as the thread serves the connection: what the
// requests of one user cause is logged once per message and minute.
class ClientRecords {
 public:
  explicit ClientRecords(const PeerInfo &peer) {
    ts_svc_set_client(peer.uid_known ? static_cast<int64_t>(peer.uid) : TS_SVC_UNKNOWN_CLIENT);
  }
  ~ClientRecords() { ts_svc_set_client(TS_SVC_NO_CLIENT); }
  ClientRecords(const ClientRecords &) = delete;
  ClientRecords &operator=(const ClientRecords &) = delete;
};

}  // namespace

struct ClientConnection::FrameCheck {
  enum State { need_more, complete, refused } state = need_more;
  bool jclient = false;
  tsxr_u32 code = 0;    // request code, once the header is in (daemon protocol)
  tsxr_u32 status = 0;  // of a refusal
  tsxr_u32 total = 0;   // frame length, once the header is in
};

ClientConnection::ClientConnection(int sock, const ConnectionLimits &limits, const PeerInfo &peer, BufferBudget *budget)
    : sock_(sock), limits_(limits), peer_(peer), in_(TSXRD_BUFFER_SIZE), last_active_(Clock::now()), budget_(budget) {}

ClientConnection::~ClientConnection() {
  if (budget_) budget_->give_back(charged_);
}

bool ClientConnection::reserve(size_t extra) {
  if (!budget_ || extra == 0) return true;
  room_mark_ = budget_->give_backs();
  if (!budget_->try_take(extra)) return false;
  charged_ += extra;
  return true;
}

void ClientConnection::settle() {
  if (!budget_) return;
  // A first buffer each way is every connection's; the rest is counted.
  auto beyond_first = [](size_t capacity) { return capacity - std::min<size_t>(capacity, TSXRD_BUFFER_SIZE); };
  const size_t held = beyond_first(in_.capacity()) + beyond_first(out_.capacity());
  if (held > charged_)
    budget_->take(held - charged_);
  else
    budget_->give_back(charged_ - held);
  charged_ = held;
}

ClientConnection::FrameCheck ClientConnection::check_frame() {
  FrameCheck f;
  if (have_ < 4) return f;
  const unsigned char *in = in_.data();
  tsxr_u32 header_length;
  if (tsxrd_magic_is(in, TSXRDH_MAGIC)) {
    header_length = TSXRDH_LENGTH;
  } else if (tsxrd_magic_is(in, KIROJH_MAGIC)) {
    f.jclient = true;
    header_length = KIROJH_LENGTH;
  } else {
    LOG_UTIL_ERROR(TSXRD_NOT_TSXR);
    tsxr_dump_buffer(tsxr_svc_handle_klx, TSXR_KLX_SUB_DEBUG, 1, in, 4);
    f.state = FrameCheck::refused;
    f.status = TSXRD_NOT_TSXR;
    return f;
  }
  if (have_ < header_length) return f;
  if (f.jclient) {
    // The body length arrives in network order.
    tsxr_u32 body = ntohl(tsxrd_get_u32(in, 8));
    f.total = body <= limits_.max_frame - KIROJH_LENGTH ? body + KIROJH_LENGTH : 0;
  } else {
    f.code = tsxrd_get_u32(in, offsetof(TsxrdHeader, code));
    f.total = tsxrd_get_u32(in, offsetof(TsxrdHeader, total_length));
    if (f.total < TSXRDH_LENGTH || f.total > limits_.max_frame) f.total = 0;
  }
  if (f.total == 0) {
    LOG_UTIL_ERROR(TSXRD_BAD_FRAME);
    f.state = FrameCheck::refused;
    f.status = TSXRD_BAD_FRAME;
    return f;
  }
  needed_ = f.total;
  if (have_ >= f.total) f.state = FrameCheck::complete;
  return f;
}

ClientConnection::Received ClientConnection::receive() {
  if (have_ == in_.size()) {
    // The buffer grows with what arrives, not with what a header announces.
    if (needed_ <= in_.size()) return Received::nothing;
    const size_t size = std::min(needed_, 2 * in_.size());
    if (!reserve(size > in_.capacity() ? size - in_.capacity() : 0)) return Received::no_room;
    in_.resize(size);
    settle();
    TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_INIT, 9, "%s : %d\nAllocated larger buffer of size %zu", __FILE__,
               __LINE__, in_.size());
  }
  for (;;) {
    ssize_t n = recv(sock_, in_.data() + have_, in_.size() - have_, MSG_DONTWAIT);
    if (n > 0) {
      have_ += static_cast<size_t>(n);
      return Received::data;
    }
    if (n == 0) return Received::closed;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? Received::nothing : Received::closed;
  }
}

bool ClientConnection::await_input() {
  if (phase_ != Phase::serving || served_ || have_ == in_.size()) return false;
  for (;;) {
    ssize_t n = recv(sock_, in_.data() + have_, in_.size() - have_, 0);
    if (n > 0) {
      have_ += static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // Closed by the client (advance finds that again), or nothing came in time.
    return n == 0;
  }
}

void ClientConnection::drop_served_frame() {
  memmove(in_.data(), in_.data() + served_, have_ - served_);
  have_ -= served_;
  served_ = 0;
  needed_ = 0;
  if (in_.size() > kKeptBuffer && have_ <= TSXRD_BUFFER_SIZE) {
    in_.resize(TSXRD_BUFFER_SIZE);
    in_.shrink_to_fit();
    settle();
  }
}

bool ClientConnection::flush(Clock::time_point now) {
  while (out_sent_ < out_.size()) {
    ssize_t n = send(sock_, out_.data() + out_sent_, out_.size() - out_sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      out_sent_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (output_begun_ == kNone) output_begun_ = now;
      return true;
    }
    return false;
  }
  out_sent_ = 0;
  output_begun_ = kNone;
  if (out_.capacity() > kKeptBuffer) {
    out_.clear();
    out_.shrink_to_fit();
    settle();
  }
  out_.clear();
  return true;
}

void ClientConnection::trim() {
  if (have_ == 0 && in_.capacity() > TSXRD_BUFFER_SIZE) {
    in_.resize(TSXRD_BUFFER_SIZE);
    in_.shrink_to_fit();
  }
  if (out_.empty() && out_.capacity() > TSXRD_BUFFER_SIZE) out_.shrink_to_fit();
  settle();
}

void ClientConnection::queue_reply(ReplyBuffer &reply, tsxr_u32 length) {
  if (out_.empty() && reply.bytes.size() > kKeptBuffer) {
    // A long reply changes hands rather than being copied; the thread's buffer starts small again.
    reply.bytes.resize(length);
    out_.swap(reply.bytes);
    reply.bytes.assign(TSXRD_BUFFER_SIZE, 0);
  } else {
    out_.insert(out_.end(), reply.bytes.data(), reply.bytes.data() + length);
    if (reply.bytes.size() > kKeptBuffer) std::vector<unsigned char>(TSXRD_BUFFER_SIZE).swap(reply.bytes);
  }
  settle();
}

void ClientConnection::refuse(const FrameCheck &frame, tsxr_u32 status) {
  // A JMS client reads a reply in its own framing.
  ReplyBuffer reply;
  tsxr_u32 length;
  if (frame.jclient) {
    length = tsxrd_jclient_refusal(status, &reply);
  } else {
    tsxrd_write_reply(&reply, frame.code, status);
    length = tsxrd_reply_length(reply);
  }
  queue_reply(reply, length);
  phase_ = Phase::refusing;
}

void ClientConnection::serve(const FrameCheck &frame, Clock::time_point now) {
  ReplyBuffer &reply = thread_reply();
  memset(reply.bytes.data(), 0, reply.bytes.size());
  served_ = frame.total;
  last_active_ = now;
  frame_begun_ = kNone;
  tsxr_u32 length = 0;
  if (frame.jclient) {
    length = tsxrd_serve_jclient(in_.data() + KIROJH_LENGTH, frame.total - KIROJH_LENGTH, &reply, peer_);
    if (length > reply.capacity()) length = 0;
    if (length == 0) length = tsxrd_jclient_refusal(TSXRD_INVALID_COMMAND, &reply);
  } else {
    tsxr_u32 status = dispatch_request(Frame{in_.data(), frame.total, &peer_}, &reply);
    if (status == TSXRD_BAD_FRAME) {
      refuse(frame, status);
      return;
    }
    length = tsxrd_reply_length(reply);
    if (length == 0) {
      // The handler wrote no reply: a short frame carries its status.
      tsxrd_write_reply(&reply, frame.code, status ? status : TSXRD_INVALID_COMMAND);
      length = tsxrd_reply_length(reply);
    }
  }
  queue_reply(reply, length);
}

ClientConnection::Wait ClientConnection::advance(Clock::time_point now) {
  ClientRecords records(peer_);
  for (;;) {
    if (phase_ == Phase::closed) return Wait::close;
    if (!out_.empty()) {
      if (!flush(now)) {
        LOG_UTIL_ERROR(TSXR_XRD(438));
        phase_ = Phase::closed;
        continue;
      }
      if (!out_.empty()) {
        if (now - output_begun_ < millis(limits_.frame_timeout_ms)) return Wait::write;
        phase_ = Phase::closed;  // the client does not read its replies
        continue;
      }
    }
    if (phase_ == Phase::refusing) {
      shutdown(sock_, SHUT_WR);
      phase_ = Phase::draining;
      drain_until_ = now + millis(limits_.frame_timeout_ms);
      // What is drained is dropped: the first buffer is enough for it.
      have_ = served_ = needed_ = 0;
      in_.resize(TSXRD_BUFFER_SIZE);
      in_.shrink_to_fit();
      settle();
    }
    if (phase_ == Phase::draining) {
      Received got;
      do {
        have_ = served_ = 0;
      } while ((got = receive()) == Received::data);
      if (got == Received::closed || now >= drain_until_) {
        phase_ = Phase::closed;
        continue;
      }
      return Wait::read;
    }

    const bool replied = replied_;
    replied_ = false;
    // A client sends its next request only once it has the reply: nothing more to read yet.
    if (replied && have_ == 0) return Wait::read;
    FrameCheck frame = check_frame();
    if (frame.state == FrameCheck::complete) {
      serve(frame, now);
      // The request is done with: its buffer goes before the reply is sent.
      if (phase_ == Phase::serving) {
        drop_served_frame();
        replied_ = true;
      }
      continue;
    }
    if (frame.state == FrameCheck::refused) {
      refuse(frame, frame.status);
      continue;
    }
    const Received got = receive();
    if (got == Received::data) continue;
    if (got == Received::closed) {
      // The client closed, also in the middle of a frame: the connection ends quietly.
      phase_ = Phase::closed;
      continue;
    }
    if (have_ == 0) {
      if (limits_.idle_timeout_ms > 0 && now - last_active_ >= millis(limits_.idle_timeout_ms)) {
        TSXR_DEBUG(tsxr_svc_handle_xrd, TSXR_XRD_SUB_UTIL, 3, "connection idle for %d ms, closed",
                   limits_.idle_timeout_ms);
        phase_ = Phase::closed;
        continue;
      }
      return Wait::read;
    }
    if (frame_begun_ == kNone) {
      frame_begun_ = now;
      last_active_ = now;
    } else if (now - frame_begun_ >= millis(limits_.frame_timeout_ms)) {
      // A client that stalls in the middle of a frame is refused.
      LOG_UTIL_ERROR(TSXRD_BAD_FRAME);
      refuse(frame, TSXRD_BAD_FRAME);
      continue;
    }
    return got == Received::no_room ? Wait::room : Wait::read;
  }
}

Clock::time_point ClientConnection::deadline() const {
  if (phase_ == Phase::closed) return kNone;
  if (!out_.empty() && output_begun_ != kNone) return output_begun_ + millis(limits_.frame_timeout_ms);
  if (phase_ == Phase::draining) return drain_until_;
  if (have_ > served_ && frame_begun_ != kNone) return frame_begun_ + millis(limits_.frame_timeout_ms);
  if (limits_.idle_timeout_ms > 0) return last_active_ + millis(limits_.idle_timeout_ms);
  return Clock::time_point::max();
}

void tsxrd_serve_connection(int sock, const ConnectionLimits &limits, const PeerInfo &peer) {
  ClientConnection connection(sock, limits, peer);
  for (;;) {
    const Clock::time_point now = Clock::now();
    const ClientConnection::Wait wait = connection.advance(now);
    if (wait == ClientConnection::Wait::close) return;
    const Clock::time_point deadline = connection.deadline();
    int timeout = -1;
    if (deadline != Clock::time_point::max()) {
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      timeout = static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
    }
    pollfd pfd{sock, static_cast<short>(wait == ClientConnection::Wait::read ? POLLIN : POLLOUT), 0};
    if (poll(&pfd, 1, timeout) < 0 && errno != EINTR) return;
  }
}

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
