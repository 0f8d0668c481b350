// The daemon's side of the protocol (tsxr_proto.h): the per-connection reply buffer and the
// helpers every handler uses to read its arguments and build its reply.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include "common/tsxr.h"
#include "common/tsxr_proto.h"

// The output buffer of one connection; its size is its capacity.
struct ReplyBuffer {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(TSXRD_BUFFER_SIZE);
  tsxr_u32 capacity() const { return static_cast<tsxr_u32>(bytes.size()); }
};

// Who sent a request: the connection it came on (0: none, a direct call) and the operating-system
// user at the other end, when the kernel could tell it.
struct PeerInfo {
  tsxr_u64 connection = 0;
  bool uid_known = false;
  uid_t uid = 0;
};

// A received request frame: the bytes, the length the reader checked against its header, and
// its sender (none: an anonymous one).
struct Frame {
  const unsigned char *bytes;
  tsxr_u32 length;
  const PeerInfo *peer = nullptr;
  tsxr_u32 code() const;
  const PeerInfo &sender() const;
};

// A handler: 0 when it wrote a reply, whatever the request's outcome; otherwise a status and
// no reply. TSXRD_BAD_FRAME means the arguments do not fit the frame.
using RequestHandler = tsxr_u32 (*)(const Frame &frame, ReplyBuffer *reply);

// Reads the arguments of a frame in order, from offset 20, never past the frame.
class FrameArgs {
 public:
  explicit FrameArgs(const Frame &frame) : frame_(frame), offset_(TSXRDH_LENGTH) {}
  // The next argument; false when its length word or bytes lie beyond the frame.
  bool next(const unsigned char **data, tsxr_u32 *length);
  // The next argument as a text: NULL for length 0; false when it is not NUL-terminated
  // within its length or lies beyond the frame.
  bool next_text(const char **text);

 private:
  const Frame &frame_;
  tsxr_u32 offset_;
};

// One result argument of a reply.
struct ReplyArg {
  const void *data;
  tsxr_u32 length;
};

// Writes a reply {code, argc = 1 + results, status, results...}: grows the buffer to exactly
// the reply's size when it is smaller, zero-fills it over its capacity, writes the arguments
// and the header last.
void tsxrd_write_reply(ReplyBuffer *reply, tsxr_u32 code, tsxr_u32 status, const ReplyArg *results = nullptr,
                       size_t result_count = 0);

// Length of the reply held in the buffer: its header's total_length when the buffer starts
// with the magic and the length fits the buffer, else 0 (the handler wrote no reply).
tsxr_u32 tsxrd_reply_length(const ReplyBuffer &reply);
