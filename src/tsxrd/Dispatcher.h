// Serving client connections: reading whole frames without waiting for them, routing
// daemon-protocol requests to the switch of their component, and sending the replies.
#pragma once

#include <chrono>
#include <vector>

#include "tsxrd/buffer_budget.h"
#include "tsxrd/daemon_proto.h"

// Bounds applied to the connections.
struct ConnectionLimits {
  tsxr_u32 max_frame = 1u << 20;    // longest frame accepted, header included
  int frame_timeout_ms = 30000;     // time allowed for the rest of a frame once it has begun, and
                                    // for a reply to drain
  unsigned max_connections = 4096;  // open at once; beyond, the longest-idle connection of the
                                    // user holding the most is closed
  unsigned max_per_user = 1024;     // open at once for one peer user; beyond, that user's
                                    // longest-idle connection is closed
  int idle_timeout_ms = 300000;     // a connection with no frame begun for this long is closed
                                    // (clients reconnect); 0 or less: never
  unsigned workers = 0;             // threads that serve frames; 0: sixteen per core, 16 to 256.
                                    // A quarter of them is kept for users no worker serves; the
                                    // rest go round the users that have work.
  // Bytes that the connections of one peer user may hold in their buffers; beyond, a connection
  // whose input needs more waits.
  size_t max_user_buffers = 64u << 20;
};

using ConnectionClock = std::chrono::steady_clock;

// One client connection's protocol state, driven by whichever thread holds it: advance reads
// what has arrived without waiting, serves each whole frame and sends its reply; what cannot
// be sent at once is kept for the next advance. Refused frames get an error reply, then the
// connection reads and drops what the client still sends until it closes, so that the close
// does not reset the connection and lose the reply. Nothing is read while a reply waits to
// be sent. What the buffers hold beyond a first kilobyte each way is counted in the budget, when
// there is one: a frame that needs a larger input buffer than the budget has room for waits
// (Wait::room).
class ClientConnection {
 public:
  // room: the input needs a larger buffer than the budget has room for now; advance again once
  // the budget has given back (room_mark tells since when) or the deadline has come.
  enum class Wait { read, write, close, room };

  // sock stays the caller's to close; budget, when given, outlives the connection.
  ClientConnection(int sock, const ConnectionLimits &limits, const PeerInfo &peer, BufferBudget *budget = nullptr);
  ~ClientConnection();
  ClientConnection(const ClientConnection &) = delete;
  ClientConnection &operator=(const ClientConnection &) = delete;

  // Does what can be done now, including what a passed deadline calls for.
  Wait advance(ConnectionClock::time_point now);
  // After advance asked to wait for reading: waits for input as long as the socket's receive
  // timeout allows. True when some came or the client closed (advance then has work to do).
  bool await_input();
  // When advance has something to do without the socket's help: the rest of a frame is
  // overdue, a reply has not drained, the connection has been idle too long.
  ConnectionClock::time_point deadline() const;
  // When the connection last had a frame served or begun: the longest-idle one goes first.
  ConnectionClock::time_point last_active() const { return last_active_; }
  const PeerInfo &peer() const { return peer_; }
  int sock() const { return sock_; }
  // The budget's give-backs when the input last found no room.
  uint64_t room_mark() const { return room_mark_; }
  // Gives back what the buffers hold beyond their first size when nothing is in them: for a
  // connection that waits for its next request.
  void trim();

 private:
  enum class Phase { serving, refusing, draining, closed };
  enum class Received { data, nothing, closed, no_room };
  struct FrameCheck;

  bool flush(ConnectionClock::time_point now);
  FrameCheck check_frame();
  void serve(const FrameCheck &frame, ConnectionClock::time_point now);
  // Replies to the frame with status in its client's framing and ends the connection.
  void refuse(const FrameCheck &frame, tsxr_u32 status);
  // Reads what has arrived into the input, growing it as far as the budget allows.
  Received receive();
  void drop_served_frame();
  // Puts a reply built in reply behind what waits to be sent.
  void queue_reply(ReplyBuffer &reply, tsxr_u32 length);
  // Takes room for extra bytes of buffer from the budget; false when there is none.
  bool reserve(size_t extra);
  // Brings what the budget counts for this connection in line with its buffers.
  void settle();

  int sock_;
  ConnectionLimits limits_;
  PeerInfo peer_;
  Phase phase_ = Phase::serving;
  std::vector<unsigned char> in_;  // the frame being read at the front, then what came after it
  size_t have_ = 0;
  size_t served_ = 0;               // length of the frame being served, at the front
  bool replied_ = false;            // a reply went out and nothing came after its request
  size_t needed_ = 0;               // length of the frame being read, once its header is in
  std::vector<unsigned char> out_;  // reply bytes not sent yet
  size_t out_sent_ = 0;
  ConnectionClock::time_point frame_begun_{};   // first byte of the frame being read, or epoch
  ConnectionClock::time_point output_begun_{};  // the reply being drained, or epoch
  ConnectionClock::time_point drain_until_{};
  ConnectionClock::time_point last_active_;
  BufferBudget *budget_ = nullptr;
  size_t charged_ = 0;  // bytes the budget counts for this connection
  uint64_t room_mark_ = 0;
};

// Serves requests on sock until the client closes, stays idle too long, a frame is malformed
// or a send fails, waiting for the socket in between. The caller owns the socket and closes it
// afterwards.
void tsxrd_serve_connection(int sock, const ConnectionLimits &limits, const PeerInfo &peer = PeerInfo{});

// Routes one daemon-protocol request to the switch of its component; the switch's status.
tsxr_u32 dispatch_request(const Frame &frame, ReplyBuffer *reply);

// Component switches (code & 0xFFFF00). The audit (0x200), authorization (0x400) and
// configuration (0x800) switches join the table in Dispatcher.cpp.
tsxr_u32 ztsxr_test_handler(const Frame &frame, ReplyBuffer *reply);
tsxr_u32 ztsxr_map_handler(const Frame &frame, ReplyBuffer *reply);
tsxr_u32 ztsxr_cmd_handler(const Frame &frame, ReplyBuffer *reply);

// Logs KLXDD0301E for a code that its component does not know; returns its id.
tsxr_u32 tsxrd_invalid_command(tsxr_u32 code);
